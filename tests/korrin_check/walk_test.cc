// The inputs of a run: paths as given, directories walked with -r in byte
// order of names, --ext on walked files only, links and special files, trees
// deeper than the longest path.
#include "korrin_check/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

std::vector<std::string> paths_of(const std::vector<check_path>& inputs) {
  std::vector<std::string> paths;
  for (const check_path& input : inputs) paths.push_back(input.path);
  return paths;
}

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
  const std::vector<check_path> found = expand_paths(settings);
  EXPECT_EQ(paths_of(found), all);
  // How each was found, which decides how it is opened.
  for (const check_path& input : found) {
    SCOPED_TRACE(input.path);
    const input_origin origin = input.path == t + "/link-to-file.opus" ? input_origin::walked_link
                                : input.path.rfind(t, 0) == 0          ? input_origin::walked_file
                                                                       : input_origin::named;
    EXPECT_EQ(static_cast<int>(input.origin), static_cast<int>(origin));
  }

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
  EXPECT_EQ(paths_of(expand_paths(settings)), narrowed);

  settings.recursive = 0;
  EXPECT_EQ(paths_of(expand_paths(settings)), settings.paths);
}

TEST(CheckWalk, TrailingSlashAndExtensions) {
  scratch_folder folder;
  folder.write("t/x.opus", {});
  check_settings settings;
  settings.recursive = 1;
  settings.paths = {folder.path + "/t/"};
  EXPECT_EQ(paths_of(expand_paths(settings)), std::vector<std::string>{folder.path + "/t/x.opus"});
  EXPECT_TRUE(name_has_extension("a.OPUS", {"opus"}));
  EXPECT_TRUE(name_has_extension("a.b.oga", {"ogg", "oga"}));
  EXPECT_FALSE(name_has_extension("aopus", {"opus"}));
  EXPECT_FALSE(name_has_extension("opus", {"opus"}));
  EXPECT_FALSE(name_has_extension("a.opus.bak", {"opus"}));
  EXPECT_TRUE(name_has_extension("anything", {}));
}

// A link met in a walk that leads nowhere, or round in a loop, is an input
// the walk could not reach, with the reason; links to a folder or a FIFO are
// left out as those are, and --ext applies to a link's own name.
TEST(CheckWalk, LinksThatLeadNowhereAreInputsWithTheirReason) {
  scratch_folder folder;
  folder.write("t/file.opus", {});
  const std::string t = folder.path + "/t";
  ASSERT_EQ(symlink("missing.opus", (t + "/dangling.opus").c_str()), 0);
  ASSERT_EQ(symlink("loop-b.opus", (t + "/loop-a.opus").c_str()), 0);
  ASSERT_EQ(symlink("loop-a.opus", (t + "/loop-b.opus").c_str()), 0);
  ASSERT_EQ(symlink("dangling.opus", (t + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink(".", (t + "/here.opus").c_str()), 0);
  ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (t + "/to-fifo.opus").c_str()), 0);
  ASSERT_EQ(symlink("file.opus", (t + "/to-file.opus").c_str()), 0);
  const struct {
    const char* name;
    input_origin origin;
    int32_t error;
  } expected[] = {
      {"dangling.opus", input_origin::unreachable, ENOENT},
      {"dangling.txt", input_origin::unreachable, ENOENT},
      {"file.opus", input_origin::walked_file, 0},
      {"loop-a.opus", input_origin::unreachable, ELOOP},
      {"loop-b.opus", input_origin::unreachable, ELOOP},
      {"to-file.opus", input_origin::walked_link, 0},
  };
  check_settings settings;
  settings.recursive = 1;
  settings.paths = {t};
  for (const int32_t with_ext : {0, 1}) {
    SCOPED_TRACE(with_ext);
    if (with_ext) settings.extensions = {"opus"};
    const std::vector<check_path> found = expand_paths(settings);
    size_t at = 0;
    for (const auto& e : expected) {
      if (with_ext && !name_has_extension(e.name, settings.extensions)) continue;
      SCOPED_TRACE(e.name);
      ASSERT_LT(at, found.size());
      EXPECT_EQ(found[at].path, t + "/" + e.name);
      EXPECT_EQ(static_cast<int>(found[at].origin), static_cast<int>(e.origin));
      EXPECT_EQ(found[at].error, e.error);
      ++at;
    }
    EXPECT_EQ(at, found.size());
  }
}

// A tree whose paths grow longer than the system takes in one call is
// walked to the bottom, in order, and the path of each file is whole: one
// folder deep in a chain of short names (more folders than a process may
// usually hold open), one in a chain of long ones. The walk comes back up
// the chain to the files after it.
TEST(CheckWalk, TreeDeeperThanTheLongestPathIsWalkedWhole) {
  const struct {
    size_t name_size;
    int32_t depth;
  } cases[] = {{1, 2100}, {250, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_size);
    scratch_folder folder;
    folder.write("t/a.opus", clean_flac_file());
    folder.write("t/z.opus", clean_flac_file());
    const std::string t = folder.path + "/t";
    const std::string name(c.name_size, 'd');
    std::string deep = t + "/m";
    int fd = open(t.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(mkdirat(fd, "m", 0700), 0);
    for (int32_t i = -1; i < c.depth; ++i) {
      const int next = openat(fd, i < 0 ? "m" : name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      if (i >= 0) deep += "/" + name;
      if (i + 1 < c.depth) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
      }
    }
    const bytes content = clean_flac_file();
    const int file = openat(fd, "deep.opus", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    close(fd);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(file);
    deep += "/deep.opus";
    ASSERT_GT(deep.size(), size_t{PATH_MAX});

    check_settings settings;
    settings.recursive = 1;
    settings.paths = {t};
    EXPECT_EQ(paths_of(expand_paths(settings)),
              (std::vector<std::string>{t + "/a.opus", deep, t + "/z.opus"}));

    // The file at the bottom is opened and scanned: clean, like the others.
    const run_result r = run_check({"-r", "-j", "1", "t"}, folder.path);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const std::string relative = deep.substr(folder.path.size() + 1);
    EXPECT_NE(r.out.find("{\"type\":\"end\",\"path\":\"" + relative + "\",\"verdict\":\"clean\""),
              std::string::npos);
    EXPECT_EQ(r.out.find("unreadable"), std::string::npos);
  }
}

}  // namespace
}  // namespace korrin::testing
