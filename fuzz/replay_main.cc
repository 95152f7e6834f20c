// Runs the fuzz target once over each file named on the command line and
// over every file in each folder named, so any compiler can replay a corpus
// (or one crashing input) without libFuzzer. Returns 1 if an input could not
// be read or there was none, 0 otherwise; a crash or a sanitizer report ends
// the process on its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
      if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
        return 1;
      }
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "nothing to replay\n");
    return 1;
  }
  // A fixed order, so a failure points at the same input on every machine.
  std::sort(inputs.begin(), inputs.end());
  size_t replayed = 0;
  for (const auto& path : inputs) {
    if (replay(path)) {
      ++replayed;
    } else {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", replayed);
  return replayed == inputs.size() ? 0 : 1;
}
