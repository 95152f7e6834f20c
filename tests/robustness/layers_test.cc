// The layers of src/ look only down: ogg <- report <- stream <- opus <- scan
// <- check (korrin-check's extended checks) <- cli. Each layer is a library linked only to those below, and this test
// holds every include of src/ to the same order, so a dependency that runs
// upward fails here even where the linker would let it through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace korrin::testing {
namespace {

// Rank of each layer: a file may include its own layer and those of lower rank.
const std::map<std::string, int> layer_rank = {{"ogg", 0},  {"report", 1}, {"stream", 2},
                                               {"opus", 3}, {"scan", 4},   {"check", 5},
                                               {"cli", 6}};

TEST(Layers, IncludesLookOnlyDown) {
  const std::filesystem::path src = std::filesystem::path(KORRIN_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string layer = entry.path().parent_path().filename().string();
    SCOPED_TRACE(entry.path().string());
    ASSERT_EQ(layer_rank.count(layer), 1u) << "a folder of src/ that is no layer";
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const std::string lead = "#include \"";
      if (line.compare(0, lead.size(), lead) != 0) continue;
      const std::string included = line.substr(lead.size());
      const size_t slash = included.find('/');
      if (slash == std::string::npos) {
        // Only the generated version header stands outside the layers.
        EXPECT_EQ(included, "korrin_version.h\"");
        EXPECT_EQ(layer, "cli");
        continue;
      }
      const std::string to = included.substr(0, slash);
      ASSERT_EQ(layer_rank.count(to), 1u) << line;
      EXPECT_LE(layer_rank.at(to), layer_rank.at(layer)) << line;
    }
  }
  EXPECT_GT(files, 20);
}

}  // namespace
}  // namespace korrin::testing
