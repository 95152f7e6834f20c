#include "theora/theora_library.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace korrin {
namespace {

// Whether a library has been looked for since the name was last set, and
// what came of it; guarded by loader_mutex.
struct loader_state {
  const char* name = theora_library_file;
  int32_t tried = 0;  // a request ended loaded or missing (a shortage is tried again)
  int32_t status = theora_library_missing;
  theora_library library;
  char reason[sizeof theora_library_use::reason] = {};
};

std::mutex loader_mutex;
loader_state loader;

void set_reason(char* reason, const char* text) {
  const size_t size = sizeof theora_library_use::reason;
  std::strncpy(reason, text != nullptr ? text : "the dynamic loader gave no reason", size - 1);
  reason[size - 1] = 0;
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the dynamic loader's failure is a shortage rather than a library
// that is not there or cannot serve. The loader tells a file it did not
// find (nor one of the libraries it needs) by "No such file or directory",
// and one it cannot use by what is wrong with it; where memory or address
// space runs out it says so, names the segment it could not map, or, in
// the middle of its search, only that it could not open the file. So a
// message that names no missing or unusable file is taken as a shortage:
// the input is then told as one memory ran out for, never passed with its
// setup header unchecked for want of memory.
bool tells_of_shortage(const char* message) {
  if (message == nullptr) return true;
  const std::string_view text(message);
  if (has(text, "memory") || has(text, "allocate")) return true;
  for (const char* unusable :
       {"No such file or directory", "file too short", "invalid ELF header", "wrong ELF class",
        "ELF file", "Is a directory", "Permission denied", "undefined symbol", "not found",
        "cannot dynamically load", "only ET_DYN"}) {
    if (has(text, unusable)) return false;
  }
  return true;
}

template <typename function>
bool take(void* handle, const char* symbol, function* into) {
  void* address = dlsym(handle, symbol);
  if (address == nullptr) return false;
  *into = reinterpret_cast<function>(address);
  return true;
}

// One attempt, under loader_mutex: the library opened and its functions
// taken, or the reason it could not be.
void load(loader_state* state) {
  void* handle = dlopen(state->name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    state->status = tells_of_shortage(message) ? theora_library_short : theora_library_missing;
    set_reason(state->reason, message);
    return;
  }
  theora_library found;
  const bool whole = take(handle, "th_info_init", &found.info_init) &&
                     take(handle, "th_info_clear", &found.info_clear) &&
                     take(handle, "th_comment_init", &found.comment_init) &&
                     take(handle, "th_comment_clear", &found.comment_clear) &&
                     take(handle, "th_decode_headerin", &found.decode_headerin) &&
                     take(handle, "th_setup_free", &found.setup_free);
  if (!whole) {
    set_reason(state->reason, dlerror());
    dlclose(handle);
    state->status = theora_library_missing;
    return;
  }
  // The library stays loaded for the process's life: its functions are
  // handed out without a count of their users.
  state->library = found;
  state->status = theora_library_loaded;
}

}  // namespace

theora_library_use use_theora_library() {
  theora_library_use use;
  const std::lock_guard<std::mutex> lock(loader_mutex);
  if (!loader.tried) {
    load(&loader);
    loader.tried = loader.status != theora_library_short;
  }
  use.status = loader.status;
  if (loader.status == theora_library_loaded) {
    use.library = loader.library;
  } else {
    std::memcpy(use.reason, loader.reason, sizeof use.reason);
  }
  return use;
}

void use_theora_library_named(const char* name) {
  const std::lock_guard<std::mutex> lock(loader_mutex);
  loader.name = name != nullptr ? name : theora_library_file;
  loader.tried = 0;
}

}  // namespace korrin
