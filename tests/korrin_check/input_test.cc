// Opening a walked input: the tree may change between the walk and the open,
// and what is found there then is scanned only if it is still a regular
// file. Nothing put in its place can hold the run up or be read for ever.
#include "korrin_check/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "korrin_check/check_program.h"
#include "korrin_check/runner.h"
#include "korrin_check/walk.h"
#include "scan/scan_file.h"

namespace korrin::testing {
namespace {

// The scan korrin-check binds.
check_scanner program_scanner() {
  check_scanner scanner;
  scanner.scan_path = scan_file;
  scanner.scan_open = scan_stream;
  scanner.scan_descriptor = [](int fd, const char* name, report_sink* sink) {
    scan_descriptor(fd, name, sink);
  };
  scanner.scan_unopened = scan_unopened;
  return scanner;
}

// A walk whose every input is handed to change before the runner has it:
// the moment between the walk and the open.
struct changing_walk {
  const check_settings* settings = nullptr;
  std::function<void(const std::string& path)> change;
  void (*add)(void* to, check_path&& input) = nullptr;
  void* to = nullptr;
};

void produce_changing(const void* context, void (*add)(void* to, check_path&& input), void* to) {
  changing_walk* walk = static_cast<changing_walk*>(const_cast<void*>(context));
  walk->add = add;
  walk->to = to;
  walk_paths(
      *walk->settings,
      [](void* context, check_path&& input) {
        changing_walk* walk = static_cast<changing_walk*>(context);
        walk->change(input.path);
        walk->add(walk->to, std::move(input));
      },
      walk);
}

// Replaces path by a FIFO, a link or a folder, as rename(2) does it: at once.
void replace(const std::string& path, const std::string& kind, const std::string& elsewhere) {
  const std::string made = path + ".new";
  if (kind == "fifo") {
    ASSERT_EQ(mkfifo(made.c_str(), 0600), 0);
  } else if (kind == "folder") {
    ASSERT_EQ(mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
  } else {
    ASSERT_EQ(symlink(kind == "link to a device" ? "/dev/null" : elsewhere.c_str(), made.c_str()),
              0);
  }
  ASSERT_EQ(rename(made.c_str(), path.c_str()), 0);
}

TEST(CheckInput, WalkedFileReplacedBeforeItIsOpenedIsUnreadableWithTheReason) {
  const struct {
    const char* kind;     // what comes in place of the file
    const char* changed;  // the name that changes: the file, or the file a link leads to
    const char* reason;
  } cases[] = {
      {"fifo", "b.opus", "Not a regular file when opened (a FIFO)"},
      {"link to a file", "b.opus", "Not a regular file when opened (a symbolic link)"},
      {"link to a device", "b.opus", "Not a regular file when opened (a symbolic link)"},
      {"folder", "b.opus", "Not a regular file when opened (a directory)"},
      // A link the walk saw lead to a regular file is followed, and what it
      // leads to is held to the same rule.
      {"fifo", "target", "Not a regular file when opened (a FIFO)"},
  };
  for (const auto& c : cases) {
    for (const int32_t jobs : {1, 2}) {
      SCOPED_TRACE(std::string(c.kind) + " for " + c.changed + ", -j " + std::to_string(jobs));
      scratch_folder folder;
      folder.write("t/a.opus", clean_flac_file());
      folder.write("t/b.opus", clean_flac_file());
      folder.write("t/c.opus", clean_flac_file());
      folder.write("target", clean_flac_file());
      const std::string elsewhere = folder.write("elsewhere.opus", clean_flac_file());
      const std::string t = folder.path + "/t";
      const std::string changed_input =
          std::string(c.changed) == "target" ? t + "/link.opus" : t + "/b.opus";
      if (changed_input == t + "/link.opus") {
        ASSERT_EQ(symlink("../target", changed_input.c_str()), 0);
      }
      const std::string changed =
          std::string(c.changed) == "target" ? folder.path + "/target" : t + "/b.opus";
      std::string fifo;
      changing_walk walk;
      check_settings settings;
      settings.recursive = 1;
      settings.jobs = jobs;
      settings.threshold = severity_info;
      settings.form = find_form(every_form(), "jsonl");
      settings.paths = {t};
      walk.settings = &settings;
      walk.change = [&](const std::string& path) {
        if (path != changed_input) return;
        replace(changed, c.kind, elsewhere);
        if (std::string(c.kind) == "fifo") fifo = changed;
      };
      // Should the FIFO be opened to wait for a writer, this one comes and
      // goes at once, so that the test fails instead of hanging; once the
      // run is over, a reader of the test's own lets it go.
      std::thread writer;
      auto start_writer = [&] {
        writer = std::thread([&] {
          const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0) close(fd);
        });
      };
      if (std::string(c.kind) == "fifo") {
        walk.change = [&, inner = walk.change](const std::string& path) {
          inner(path);
          if (path == changed_input) start_writer();
        };
      }
      char* at = nullptr;
      size_t size = 0;
      std::FILE* out = open_memstream(&at, &size);
      const int32_t status =
          run_checks(settings, program_scanner(), input_producer{produce_changing, &walk, -1}, out);
      std::fclose(out);
      const std::string lines(at, size);
      std::free(at);
      if (writer.joinable()) {
        const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (release >= 0) close(release);
      }
      EXPECT_EQ(status, exit_unreadable);
      const std::string path = "\"path\":\"" + changed_input + "\"";
      EXPECT_NE(lines.find("{\"type\":\"finding\"," + path + ",\"code\":\"file.open\""),
                std::string::npos)
          << lines;
      EXPECT_NE(lines.find("\"reason\":\"" + std::string(c.reason) + "\""), std::string::npos)
          << lines;
      EXPECT_NE(lines.find("{\"type\":\"end\"," + path + ",\"verdict\":\"unreadable\""),
                std::string::npos)
          << lines;
      // The other files are scanned as ever.
      for (const char* other : {"a.opus", "c.opus"}) {
        EXPECT_NE(lines.find("{\"type\":\"end\",\"path\":\"" + t + "/" + other +
                             "\",\"verdict\":\"clean\""),
                  std::string::npos)
            << other;
      }
    }
  }
}

}  // namespace
}  // namespace korrin::testing
