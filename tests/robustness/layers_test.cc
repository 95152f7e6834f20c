// The layers of src/ look only down. The build gives each folder of src/ an
// include folder that shows only the folders it stands on (see
// src/CMakeLists.txt); this test holds every include of every file of src/,
// headers that no layer compiles among them, to that same view, so an
// upward include fails here even in a header nothing includes yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korrin::testing {
namespace {

TEST(Layers, IncludesLookOnlyDown) {
  const std::filesystem::path src = std::filesystem::path(KORRIN_SOURCE_DIR) / "src";
  const std::filesystem::path views = std::filesystem::path(KORRIN_BUILD_DIR) / "views";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cc") continue;
    const std::string layer = entry.path().parent_path().filename().string();
    SCOPED_TRACE(entry.path().string());
    ASSERT_TRUE(std::filesystem::is_directory(views / layer))
        << "a folder of src/ that is no layer";
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const std::string lead = "#include \"";
      if (line.compare(0, lead.size(), lead) != 0) continue;
      const std::string included = line.substr(lead.size());
      const size_t slash = included.find('/');
      if (slash == std::string::npos) {
        // Only the generated version header stands outside the layers, for
        // the programs.
        EXPECT_EQ(included, "korrin_version.h\"");
        EXPECT_TRUE(layer == "korrin" || layer == "korrin_check" || layer == "korrin_fix") << line;
        continue;
      }
      EXPECT_TRUE(std::filesystem::exists(views / layer / included.substr(0, slash)))
          << line << " looks up or sideways";
    }
  }
  EXPECT_GT(files, 20);
}

}  // namespace
}  // namespace korrin::testing
