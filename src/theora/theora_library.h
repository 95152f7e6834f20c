// libtheora's decoder (Debian's libtheoradec.so.1), loaded the first time
// the Theora analyser needs it to read a setup header, never linked:
// Debian's build of it pulls in cairo and the X libraries, which would cost
// every run of korrin-check their loading and more address space than its
// smallest memory limits leave, for a check only Theora files need. Only
// the types and constants of its public header are compiled in.
#ifndef KORRIN_THEORA_THEORA_LIBRARY_H_
#define KORRIN_THEORA_THEORA_LIBRARY_H_

#include <theora/theoradec.h>

#include <cstdint>

namespace korrin {

// The library korrin-check loads.
inline constexpr char theora_library_file[] = "libtheoradec.so.1";

// The functions of libtheora's header reading, taken from the loaded
// library; each is set once the library is loaded.
struct theora_library {
  void (*info_init)(th_info* info) = nullptr;
  void (*info_clear)(th_info* info) = nullptr;
  void (*comment_init)(th_comment* comment) = nullptr;
  void (*comment_clear)(th_comment* comment) = nullptr;
  int (*decode_headerin)(th_info* info, th_comment* comment, th_setup_info** setup,
                         ogg_packet* packet) = nullptr;
  void (*setup_free)(th_setup_info* setup) = nullptr;
};

// What asking for the library gave.
inline constexpr int32_t theora_library_loaded = 0;
// It cannot be loaded: it is not installed (or a library it needs is not),
// or the file is no library the loader can use, or not the library
// korrin-check expects. Every later request gives the same, without trying
// again.
inline constexpr int32_t theora_library_missing = 1;
// Memory (address space) ran out loading it, or the loader failed without
// naming a missing or unusable file, as it does when memory runs out in its
// search; a later request tries again.
inline constexpr int32_t theora_library_short = 2;

struct theora_library_use {
  int32_t status = theora_library_missing;
  theora_library library;  // its functions, when loaded
  // Why it could not be loaded (the dynamic loader's message), when it
  // could not; a string ending in a 0 byte, cut to fit.
  char reason[256] = {};
};

// The library, loaded on the first request. Safe to call from many threads
// at once: one loads it while the others wait for its outcome.
theora_library_use use_theora_library();

// Makes later requests load the library called name (a file name the
// dynamic loader looks up, or a path) instead of theora_library_file, and
// forgets the outcome of earlier requests; null restores
// theora_library_file. For tests, which name a library that does not exist
// to see the analyser without libtheora; name must outlive its use. A
// library already loaded stays loaded.
void use_theora_library_named(const char* name);

}  // namespace korrin

#endif  // KORRIN_THEORA_THEORA_LIBRARY_H_
