// The bash completion: which words it offers after "korrin", in a folder of
// files named as Ogg files are and as other files are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string completion_path = std::string(KORRIN_TEST_DATA) + "/../../completion/korrin";

// The completion's words for the word typed so far, sorted, one per line,
// run in folder.
std::string complete(const std::string& folder, const std::string& typed) {
  const std::string script = "source '" + completion_path + "' && cd '" + folder +
                             "' && COMP_WORDS=(korrin '" + typed +
                             "') && COMP_CWORD=1 && _korrin && "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  const std::string command = "bash --norc --noprofile -c \"$KORRIN_COMPLETION_SCRIPT\"";
  setenv("KORRIN_COMPLETION_SCRIPT", script.c_str(), 1);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out = read_to_end(pipe);
  pclose(pipe);
  return out;
}

std::string folder_with(const std::string& name, const std::vector<std::string>& files) {
  const std::filesystem::path folder =
      std::filesystem::path(write_temp_file({}, name + ".marker")).parent_path() / name;
  std::filesystem::create_directories(folder / "sub");
  for (const std::string& file : files) write_temp_file({}, name + "/" + file);
  return folder.string();
}

TEST(Completion, OffersEveryOggFileNameAndFolders) {
  const std::string folder = folder_with(
      "names", {"a.opus", "b.OGG", "c.oga", "d.Ogx", "e.ogv", "f.SPX", "g.txt", "h.mp3", "iogg"});
  EXPECT_EQ(complete(folder, ""), "a.opus\nb.OGG\nc.oga\nd.Ogx\ne.ogv\nf.SPX\nsub\n");
}

TEST(Completion, OffersEveryFileWhenNoOggFileMatches) {
  const std::string folder = folder_with("others", {"g.txt", "h.mp3"});
  EXPECT_EQ(complete(folder, ""), "g.txt\nh.mp3\nsub\n");
}

TEST(Completion, OffersTheOptions) {
  const std::string folder = folder_with("options", {});
  EXPECT_EQ(complete(folder, "-"), "-V\n-h\n-q\n-v\n");
}

}  // namespace
}  // namespace korrin::testing
