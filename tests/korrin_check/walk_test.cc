// The inputs of a run: paths as given, directories walked with -r in byte
// order of names, --ext on walked files only, links and special files.
#include "korrin_check/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

TEST(CheckWalk, SortedRegularFilesOnly) {
  scratch_folder folder;
  for (const char* name : {"t/b.opus", "t/B.OGG", "t/a/z.oga", "t/a/y.txt", "t/c/d/e.opus",
                           "t/ab.opus", "t/c.ogg", "t/\xC3\xA9.opus", "other.txt"}) {
    folder.write(name, {});
  }
  const std::string t = folder.path + "/t";
  ASSERT_EQ(symlink((folder.path + "/other.txt").c_str(), (t + "/link-to-file.opus").c_str()), 0);
  ASSERT_EQ(symlink(t.c_str(), (t + "/link-to-dir").c_str()), 0);  // would loop if followed
  ASSERT_EQ(mkfifo((t + "/fifo.opus").c_str(), 0600), 0);

  check_settings settings;
  settings.recursive = 1;
  settings.paths = {t, "-", folder.path + "/other.txt"};
  const std::vector<std::string> all = {t + "/B.OGG",
                                        t + "/a/y.txt",
                                        t + "/a/z.oga",
                                        t + "/ab.opus",
                                        t + "/b.opus",
                                        t + "/c/d/e.opus",
                                        t + "/c.ogg",
                                        t + "/link-to-file.opus",
                                        t + "/\xC3\xA9.opus",
                                        "-",
                                        folder.path + "/other.txt"};
  EXPECT_EQ(expand_paths(settings), all);

  settings.extensions = {"opus", "ogg"};
  const std::vector<std::string> narrowed = {t + "/B.OGG",
                                             t + "/ab.opus",
                                             t + "/b.opus",
                                             t + "/c/d/e.opus",
                                             t + "/c.ogg",
                                             t + "/link-to-file.opus",
                                             t + "/\xC3\xA9.opus",
                                             "-",
                                             folder.path + "/other.txt"};
  EXPECT_EQ(expand_paths(settings), narrowed);

  settings.recursive = 0;
  EXPECT_EQ(expand_paths(settings), settings.paths);
}

TEST(CheckWalk, TrailingSlashAndExtensions) {
  scratch_folder folder;
  folder.write("t/x.opus", {});
  check_settings settings;
  settings.recursive = 1;
  settings.paths = {folder.path + "/t/"};
  EXPECT_EQ(expand_paths(settings), std::vector<std::string>{folder.path + "/t/x.opus"});
  EXPECT_TRUE(name_has_extension("a.OPUS", {"opus"}));
  EXPECT_TRUE(name_has_extension("a.b.oga", {"ogg", "oga"}));
  EXPECT_FALSE(name_has_extension("aopus", {"opus"}));
  EXPECT_FALSE(name_has_extension("opus", {"opus"}));
  EXPECT_FALSE(name_has_extension("a.opus.bak", {"opus"}));
  EXPECT_TRUE(name_has_extension("anything", {}));
}

}  // namespace
}  // namespace korrin::testing
