// The --files-from list reader: its separators, the bytes a name may hold,
// the names it skips, and that it hands names on as it reads, before the
// list ends.
#include "korrin_check/files_from.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

void collect(void* context, std::string&& name) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::move(name));
}

// The names of list, read from a file of its bytes.
file_list_end read_list(const std::string& list, int32_t null_separated,
                        std::vector<std::string>* names) {
  scratch_folder folder;
  const std::string path = folder.write("list", bytes(list.begin(), list.end()));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const file_list_end end = read_file_list(fd, null_separated, collect, names);
  close(fd);
  return end;
}

using namespace std::string_literals;

TEST(FilesFrom, NamesAreTakenAsTheyAre) {
  const struct {
    const char* label;
    std::string list;
    int32_t null_separated;
    std::vector<std::string> names;
  } cases[] = {
      {"lines", "a.opus\nb c.opus\n", 0, {"a.opus", "b c.opus"}},
      {"last line without its end", "a\nb", 0, {"a", "b"}},
      {"a CR is a byte of the name", "a\r\nb\n", 0, {"a\r", "b"}},
      {"blank lines name nothing", "\n\na\n\n\nb\n", 0, {"a", "b"}},
      {"tabs, blanks and non-UTF-8 bytes", " x\t\xff\xfe.opus \n", 0, {" x\t\xff\xfe.opus "}},
      {"a dash is the file of that name", "-\n-x\n", 0, {"./-", "-x"}},
      {"NUL-separated, a line end in a name", "a\0b\nc\0"s, 1, {"a", "b\nc"}},
      {"NUL-separated, empty names skipped", "\0\0a\0\0"s, 1, {"a"}},
      {"NUL-separated, last name without its NUL", "a\0b"s, 1, {"a", "b"}},
      {"NUL-separated, a CR kept", "a\r\0"s, 1, {"a\r"}},
      {"empty list", "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names;
    const file_list_end end = read_list(c.list, c.null_separated, &names);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(end.names, static_cast<int64_t>(c.names.size()));
    EXPECT_EQ(end.read_error, 0);
    EXPECT_EQ(end.nul_line, 0);
  }
}

TEST(FilesFrom, NulInAListOfLinesStopsAtItsLine) {
  std::vector<std::string> names;
  const file_list_end end = read_list("a\n\nb\0c\nd\n"s, 0, &names);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  EXPECT_EQ(end.nul_line, 3);  // the blank line counts
  // A list from find -print0 given without -0: its first line.
  names.clear();
  EXPECT_EQ(read_list("x\0y\0"s, 0, &names).nul_line, 1);
  EXPECT_TRUE(names.empty());
}

// Names across the reader's 64 KiB reads, and a name too long for any
// system call, cut without holding the rest.
TEST(FilesFrom, NamesAcrossReadsAndOverlongNames) {
  std::string list;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back("folder/" + std::to_string(i) + std::string(i % 97, 'n') + ".opus");
    list += expected.back() + "\n";
  }
  list += std::string(longest_listed_name + 5000, 'x') + "\nlast\n";
  expected.push_back(std::string(longest_listed_name, 'x'));
  expected.push_back("last");
  ASSERT_GT(list.size(), size_t{3} * 64 * 1024);
  std::vector<std::string> names;
  read_list(list, 0, &names);
  EXPECT_EQ(names, expected);
}

TEST(FilesFrom, ListThatCannotBeReadSaysWhy) {
  scratch_folder folder;
  const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::string> names;
  const file_list_end end = read_file_list(fd, 0, collect, &names);
  close(fd);
  EXPECT_EQ(end.read_error, EISDIR);
  EXPECT_TRUE(names.empty());
}

// A name is handed on once its separator is read: the reader does not wait
// for the rest of the list (from a pipe whose writer waits for the name).
TEST(FilesFrom, NamesAreHandedOnAsTheListIsRead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names;
  } got;
  std::thread reader([&] {
    read_file_list(
        fds[0], 0,
        [](void* context, std::string&& name) {
          seen* s = static_cast<seen*>(context);
          std::lock_guard<std::mutex> hold(s->lock);
          s->names.push_back(std::move(name));
          s->changed.notify_all();
        },
        &got);
  });
  for (const std::string name : {"first.opus", "second.opus"}) {
    const std::string line = name + "\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::unique_lock<std::mutex> hold(got.lock);
    got.changed.wait(hold, [&] { return !got.names.empty() && got.names.back() == name; });
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got.names, (std::vector<std::string>{"first.opus", "second.opus"}));
}

}  // namespace
}  // namespace korrin::testing
