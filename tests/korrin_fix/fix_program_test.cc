// korrin-fix as a program: its refusals and exit statuses, the plan in both
// forms (the JSON Lines read by a real JSON parser), the copy of a clean
// file, the write in place with its backup, mode and owner, and a write that
// stops after any chunk (a crash, a full disk) leaving the file whole.
#include "korrin_fix/fix_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fix/repair.h"
#include "korrin_check/check_program.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// A file that cannot be opened reads as no bytes rather than as an error, so a missing output
// shows up as a mismatch wherever the expected content is not empty.
bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the built program with cwd as its folder, so the tests name files relative to their scratch
// folder and the messages repeat those names as typed. Inside this namespace it hides
// korrin::run_fix, which the tests that fork have to call by its qualified name.
run_result run_fix(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(KORRIN_FIX_BINARY, args, cwd);
}

// The undamaged reference: tests damage a copy of it and compare the repair with it byte for byte.
// It is read from disk again on each call.
bytes stereo_clean() { return read_bytes(data_path("opus-stereo-48k-gstreamer.opus")); }

// Sorted because readdir promises no order and the results are compared as whole lists. Names that
// begin with a dot are kept, so a leftover temporary file shows whatever it is called. A subfolder
// counts by its name and is not entered; a folder that cannot be opened gives an empty list.
std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// In the rows below, status 4 answers a wrong command line, 3 a file that cannot be opened or used
// as asked, and 2 an input with no Ogg page in it.
TEST(FixProgram, RefusesWhatItCannotRepairWithItsStatus) {
  scratch_folder folder;
  // This file is repairable, so the rows that name it are refused for their options or their
  // output, not for its content.
  folder.write("tag.opus", damage_bytes_before(stereo_clean(), 300));
  folder.write("song.mp3", text("ID3\x04 not an Ogg file at all, only words"));
  ASSERT_EQ(mkdir((folder.path + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((folder.path + "/fifo").c_str(), 0644), 0);
  struct row {
    std::vector<std::string> args;
    int status;
    const char* err;  // a part of the one line on standard error
  };
  // The last two rows name the input as the output, once by the same name and once through dir/..,
  // which resolves only because dir was made above. The second also gives --force, which must not
  // get round the refusal.
  const row rows[] = {
      {{"dir"}, 3, "korrin-fix: dir is not a regular file\n"},
      {{"fifo"}, 3, "korrin-fix: fifo is not a regular file\n"},
      {{"missing.opus"}, 3, "korrin-fix: cannot open missing.opus: No such file or directory\n"},
      {{"song.mp3"}, 2, "korrin-fix: song.mp3: no Ogg page, nothing repairable\n"},
      {{}, 4, "korrin-fix: no file named\n"},
      {{"tag.opus", "song.mp3"}, 4, "korrin-fix: one file at a time\n"},
      {{"--bogus", "tag.opus"}, 4, "korrin-fix: unknown option '--bogus'\n"},
      {{"-f", "xml", "tag.opus"}, 4, "korrin-fix: unknown form 'xml' (text or jsonl)\n"},
      {{"-o", "x.opus", "--in-place", "tag.opus"},
       4,
       "korrin-fix: '-o' and '--in-place' exclude each other\n"},
      {{"--no-backup", "tag.opus"},
       4,
       "korrin-fix: '--backup' and '--no-backup' go with '--in-place'\n"},
      {{"--force", "tag.opus"}, 4, "korrin-fix: '--force' goes with '-o'\n"},
      {{"-o", "tag.opus", "tag.opus"},
       3,
       "korrin-fix: tag.opus is the input; use --in-place to replace it\n"},
      {{"-o", "./dir/../tag.opus", "--force", "tag.opus"},
       3,
       "korrin-fix: ./dir/../tag.opus is the input; use --in-place to replace it\n"},
  };
  // Taken after the fixtures are made, so an output or temporary file left by a refused run
  // changes the list.
  const std::vector<std::string> before = folder_names(folder.path);
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
    const run_result got = run_fix(r.args, folder.path);
    EXPECT_EQ(got.status, r.status);
    // Only the first line is compared, with its newline. Without a newline, find gives npos, npos
    // + 1 wraps to 0, and the empty string that results fails against the expected line.
    EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1), r.err);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(folder_names(folder.path), before);
  }
}

TEST(FixProgram, RefusesAnOutputThatExistsUnlessForced) {
  scratch_folder folder;
  const bytes damaged = damage_bytes_before(stereo_clean(), 300);
  folder.write("tag.opus", damaged);
  folder.write("out.opus", text("keep me"));
  // A hard link to the input is the input, whatever its name.
  ASSERT_EQ(link((folder.path + "/tag.opus").c_str(), (folder.path + "/same.opus").c_str()), 0);
  // The three runs go from refusal to success on the same files: without --force the existing
  // output stays, with --force the input under another name is still refused, and with --force a
  // real output is replaced.
  run_result got = run_fix({"-o", "out.opus", "tag.opus"}, folder.path);
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(got.err, "korrin-fix: out.opus exists; give --force to replace it\n");
  EXPECT_EQ(read_bytes(folder.path + "/out.opus"), text("keep me"));
  got = run_fix({"-o", "same.opus", "--force", "tag.opus"}, folder.path);
  EXPECT_EQ(got.status, 3);
  // The two names share one inode, so writing through same.opus would have changed tag.opus;
  // reading the input back shows that nothing was written.
  EXPECT_EQ(read_bytes(folder.path + "/tag.opus"), damaged);
  got = run_fix({"-o", "out.opus", "--force", "tag.opus"}, folder.path);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(read_bytes(folder.path + "/out.opus"), stereo_clean());
  EXPECT_EQ(read_bytes(folder.path + "/tag.opus"), damaged);
}

TEST(FixProgram, ADryRunShowsThePlanAndWritesNothing) {
  scratch_folder folder;
  // Two faults are put in so that the plan has two lines: the end flag is cleared first, then
  // 4,117 bytes go in front, a length with four digits that also shows the comma grouping of the
  // text form.
  const bytes damaged = damage_bytes_before(damage_clear_end_flag(stereo_clean()), 4117);
  folder.write("rec.opus", damaged);
  const run_result got = run_fix({"rec.opus"}, folder.path);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out,
            "ogg.hole at 0 (4,117 bytes): drop 4,117 bytes before the first page\n"
            "stream.eos_missing at 101,595 (836 bytes): set the end flag on page 25 of stream 1\n"
            "verdict: every finding would be repaired\n");
  EXPECT_EQ(read_bytes(folder.path + "/rec.opus"), damaged);
  EXPECT_EQ(folder_names(folder.path), std::vector<std::string>{"rec.opus"});
  // With -q even the plan is left out, so standard output is empty.
  EXPECT_EQ(run_fix({"-q", "rec.opus"}, folder.path).out, "");
}

TEST(FixProgram, WritesThePlanAndTheProofAsJsonLines) {
  scratch_folder folder;
  const bytes clean = stereo_clean();
  // Page 4, counted from 0, is repeated and then 100 bytes are put in front. The records should be
  // one for each of these two changes, one for the stream and one for the verdict.
  folder.write("rec.opus", damage_bytes_before(damage_repeat_page(clean, 4), 100));
  const run_result got = run_fix({"-f", "jsonl", "-o", "out.opus", "rec.opus"}, folder.path);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(read_bytes(folder.path + "/out.opus"), clean);
  std::istringstream lines(got.out);
  std::vector<nlohmann::json> records;
  // The parser throws on a line that is not a whole JSON value, which fails the test, so reaching
  // the checks below already proves the form of the output.
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  // An ASSERT, because the indexing below needs all four records to be there.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["code"], "ogg.hole");
  EXPECT_EQ(records[0]["offset"], 0);
  EXPECT_EQ(records[0]["length"], 100);
  EXPECT_EQ(records[0]["action"], "drop 100 bytes before the first page");
  EXPECT_EQ(records[1]["code"], "ogg.sequence_gap");
  // What is dropped is the extra copy, so the length is the size of page 4 in the clean file.
  EXPECT_EQ(records[1]["length"], page_places(clean)[4].size);
  EXPECT_EQ(records[2]["stream"], 1);
  EXPECT_EQ(records[2]["codec"], "opus");
  // Equal digests say that the repair left the audio alone; the 64 characters checked next are a
  // SHA-256 in hexadecimal, so two empty strings would not pass.
  EXPECT_EQ(records[2]["input_audio_sha256"], records[2]["output_audio_sha256"]);
  EXPECT_EQ(records[2]["input_audio_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(records[3]["verdict"], "every finding repaired");
  EXPECT_EQ(records[3]["exit"], 0);
  EXPECT_EQ(records[3]["changes"], 2);
  EXPECT_EQ(records[3]["remaining"], 0);
}

TEST(FixProgram, SaysWhatRemainsAndWhatWasLost) {
  scratch_folder folder;
  const bytes clean = stereo_clean();
  // The cut falls 100 bytes into page 12, so the rest of that page is gone and no repair can bring
  // it back. That is why the status is 1 here, where a repair without loss gives 0.
  folder.write("cut.opus", damage_cut(clean, page_places(clean)[12].offset + 100));
  const run_result got = run_fix({"-o", "out.opus", "cut.opus"}, folder.path);
  EXPECT_EQ(got.status, 1) << got.err;
  EXPECT_NE(got.out.find("lost in stream 1 at 42,422: the last page was cut short"),
            std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find("verdict: every finding repaired, but packets were lost\n"),
            std::string::npos);
  // korrin-check finds nothing left in the output.
  EXPECT_EQ(run_check({"out.opus"}, folder.path).status, 0);
}

// Header pages laid out against RFC 7845 section 3, and a flipped bit: what
// korrin-check finds in the input is gone from the output, whose audio is
// the input's.
TEST(FixProgram, LaysOutHeaderPagesAndCorrectsABitUntilKorrinCheckFindsNothing) {
  scratch_folder folder;
  const bytes clean = stereo_clean();
  // The calls run from the inside out: page 1 is merged before page 0, so the index 1 still refers
  // to the clean file's pages. The flipped bit is number 4, the one the plan must name.
  folder.write("packed.opus",
               damage_flip_bit(damage_merge_pages(damage_merge_pages(clean, 1), 0), 9, 500, 4));
  // The three findings are looked for in the input first; otherwise the status 0 for the output
  // could come from damage that was never there.
  const run_result before = run_check({"-f", "jsonl", "packed.opus"}, folder.path);
  EXPECT_NE(before.out.find("\"opus.layout.id_page_shared\""), std::string::npos);
  EXPECT_NE(before.out.find("\"opus.layout.comment_page_audio\""), std::string::npos);
  EXPECT_NE(before.out.find("\"ogg.hole\""), std::string::npos);
  const run_result got = run_fix({"-o", "out.opus", "packed.opus"}, folder.path);
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_NE(got.out.find("correct bit 4 of byte "), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("put the identification header of stream 1 alone on its first page"),
            std::string::npos)
      << got.out;
  EXPECT_EQ(run_check({"out.opus"}, folder.path).status, 0);
  // Stricter than the check before it: a file can be free of findings and still differ from the
  // one that was damaged.
  EXPECT_EQ(read_bytes(folder.path + "/out.opus"), clean);
}

// A file korrin-check finds nothing wrong in is never changed: the plan says
// so and the copy is byte for byte.
TEST(FixProgram, CopiesEveryCleanFileAsItIs) {
  // The programs run in the scratch folder, so these paths have to resolve from there; one that
  // does not is skipped below like a file with findings.
  std::vector<std::string> paths;
  for (const corpus_case& c : corpus_cases()) paths.push_back(data_path(c.name));
  for (const std::string& name : folder_names(KORRIN_FUZZ_CORPUS)) {
    paths.push_back(std::string(KORRIN_FUZZ_CORPUS) + "/" + name);
  }
  scratch_folder folder;
  int32_t clean_files = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // korrin-check decides which files count as clean, so damaged files in either folder need no
    // list of exceptions.
    if (run_check({path}, folder.path).status != 0) continue;
    ++clean_files;
    const run_result got = run_fix({"-o", "copy", path}, folder.path);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "nothing to fix; the file is copied as it is\n");
    EXPECT_EQ(read_bytes(folder.path + "/copy"), read_bytes(path));
    EXPECT_EQ(run_fix({path}, folder.path).out, "nothing to fix\n");
    // The next round writes the same name without --force, and an output that exists is refused.
    unlink((folder.path + "/copy").c_str());
  }
  // Guards against a loop that skips nearly everything and passes without testing: at least 21
  // files must have been copied.
  EXPECT_GT(clean_files, 20);
}

TEST(FixProgram, RepairsInPlaceKeepingTheBackupModeAndOwner) {
  scratch_folder folder;
  const bytes damaged = damage_bytes_after(stereo_clean(), 77);
  struct row {
    std::vector<std::string> args;
    const char* backup;  // null: none
  };
  // The default suffix, a chosen suffix, and no backup. The rows share one folder, so each has to
  // leave only f.opus behind for the next.
  const row rows[] = {
      {{"--in-place", "f.opus"}, "f.opus.orig"},
      {{"--in-place", "--backup=.bak", "f.opus"}, "f.opus.bak"},
      {{"--in-place", "--no-backup", "f.opus"}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    const std::string path = folder.write("f.opus", damaged);
    // Under the common umask of 022 a new file would get 0644, so 0640 shows that the mode was
    // carried over from the input.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const run_result got = run_fix(r.args, folder.path);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(read_bytes(path), stereo_clean());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, getuid());
    std::vector<std::string> expected{"f.opus"};
    if (r.backup != nullptr) {
      EXPECT_EQ(read_bytes(folder.path + "/" + r.backup), damaged);
      expected.push_back(r.backup);
      std::sort(expected.begin(), expected.end());
    }
    // The whole list is compared, so a temporary file left beside the repaired one fails too.
    EXPECT_EQ(folder_names(folder.path), expected);
    if (r.backup != nullptr) {
      // A backup in the way is not replaced.
      folder.write("f.opus", damaged);
      // The backup from the first run is still there, so this second run has to stop before it
      // touches the file, which is damaged again.
      EXPECT_EQ(run_fix(r.args, folder.path).status, 3);
      EXPECT_EQ(read_bytes(path), damaged);
      unlink((folder.path + "/" + r.backup).c_str());
    }
  }
}

// In place through a symbolic link: the file it leads to is repaired, the
// link stays a link, and the backup is beside the file.
TEST(FixProgram, RepairsInPlaceWhatALinkLeadsTo) {
  scratch_folder folder;
  const bytes damaged = damage_bytes_after(stereo_clean(), 77);
  folder.write("real/f.opus", damaged);
  // The target is relative to the folder of the link, which is also where the program runs.
  ASSERT_EQ(symlink("real/f.opus", (folder.path + "/link.opus").c_str()), 0);
  const run_result got = run_fix({"--in-place", "link.opus"}, folder.path);
  EXPECT_EQ(got.status, 0) << got.err;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the regular file.
  ASSERT_EQ(lstat((folder.path + "/link.opus").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_bytes(folder.path + "/real/f.opus"), stereo_clean());
  EXPECT_EQ(read_bytes(folder.path + "/real/f.opus.orig"), damaged);
  // Only the top folder is listed, so this also shows that no backup was put beside the link.
  EXPECT_EQ(folder_names(folder.path), (std::vector<std::string>{"link.opus", "real"}));
}

// The write stopped after each chunk, by a crash or a full disk: FILE is as
// it was, or repaired with its backup beside it; never half written.
TEST(FixProgram, AWriteStoppedAfterAnyChunkLeavesTheFileWhole) {
  const bytes clean = read_bytes(data_path("opus-long-3m30s-mono-6k-ffmpeg-libopus.opus"));
  const bytes damaged = damage_bytes_before(clean, 1000);
  const int64_t chunk = 16384;
  // Rounds up: 50,000 bytes would give 50,000 / 16,384 + 1 = 4. The last stop, here 65,536, always
  // lies past the end of the clean file, so the loop also covers a run that may finish, and the
  // checks accept either outcome.
  const int64_t chunks = static_cast<int64_t>(clean.size()) / chunk + 1;
  ASSERT_GT(chunks, 3);
  for (const int32_t full_disk : {0, 1}) {
    for (int64_t stop = 1; stop <= chunks; ++stop) {
      SCOPED_TRACE((full_disk ? "full disk after chunk " : "crash after chunk ") +
                   std::to_string(stop));
      scratch_folder folder;
      const std::string path = folder.write("f.opus", damaged);
      // A child for each stop, because the simulated crash ends the process and the settings for
      // chunk size and hook are globals that must not reach the other tests.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Static, so that the lambda below can read them without a capture.
        static int64_t stop_at;
        static int32_t full;
        stop_at = stop * chunk;
        full = full_disk;
        fix_chunk_size = static_cast<size_t>(chunk);
        // 0 lets the write go on, an errno value makes it fail as the system would, and -1 plays
        // the crash, for which the parent expects status 99.
        fix_after_chunk = [](int64_t written) -> int32_t {
          if (written < stop_at) return 0;
          return full ? ENOSPC : -1;
        };
        fix_settings settings;
        settings.input = path;
        settings.in_place = 1;
        settings.quiet = 1;
        std::FILE* null = std::fopen("/dev/null", "w");
        // _exit skips the exit handlers and the buffers copied from the parent, so the child
        // prints nothing of the test run a second time.
        _exit(korrin::run_fix(settings, null, null));
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      const bytes now = read_bytes(path);
      const std::vector<std::string> names = folder_names(folder.path);
      if (now == damaged) {
        // As it was: no backup made, and for a full disk no temporary file left.
        EXPECT_EQ(WEXITSTATUS(status), full_disk ? 3 : 99);
        // The names are not compared after a crash, since a process that has ended cannot remove
        // its temporary file.
        if (full_disk) {
          EXPECT_EQ(names, std::vector<std::string>{"f.opus"});
        }
      } else {
        EXPECT_EQ(now, clean);
        EXPECT_EQ(read_bytes(path + ".orig"), damaged);
      }
    }
  }
}

// A real full disk: a small tmpfs in a mount namespace of the test's own.
TEST(FixProgram, AFullFileSystemLeavesTheFileAsItWas) {
  const bytes clean = read_bytes(data_path("opus-long-3m30s-mono-6k-ffmpeg-libopus.opus"));
  const bytes damaged = damage_bytes_before(clean, 1000);
  scratch_folder folder;
  const std::string mount_point = folder.path + "/small";
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  // The namespace is entered in a child so that the test process keeps its own view of the mounts;
  // the tmpfs goes away with the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new mount namespace alone needs privilege; without it, a new user namespace is asked for
    // as well. Status 77 tells the parent to skip the test when both are refused.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    (void)mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    // Room for the damaged file and a little more, not for its repair too.
    const std::string options = "size=" + std::to_string(damaged.size() + 8192);
    // The repaired file is 1,000 bytes shorter than the damaged one but only about 8,192 bytes are
    // free beside it, so a second copy runs out of space.
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) _exit(77);
    const std::string path = mount_point + "/f.opus";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(damaged.data()),
                static_cast<std::streamsize>(damaged.size()));
      if (!out) _exit(78);
    }
    fix_settings settings;
    settings.input = path;
    settings.in_place = 1;
    settings.quiet = 1;
    std::FILE* null = std::fopen("/dev/null", "w");
    const int32_t result = korrin::run_fix(settings, null, null);
    const int32_t same = read_bytes(path) == damaged;
    const int32_t alone = folder_names(mount_point) == std::vector<std::string>{"f.opus"};
    // A failed EXPECT in the child would not reach the parent's results, so the three conditions
    // are folded into the exit status.
    _exit(result == 3 && same && alone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file that begins more streams than a repair follows is refused, with
// nothing written, so that memory stays bounded.
TEST(FixProgram, RefusesAFileOfTooManyStreams) {
  scratch_folder folder;
  bytes many;
  // The bound is inclusive, which makes one stream more than the limit: a limit of 4 would give
  // serials 1 to 5. Distinct serials make each page the start of its own stream.
  for (int32_t i = 0; i <= repair_stream_limit; ++i) {
    page_layout first;
    first.serial = static_cast<uint32_t>(i + 1);
    first.flags = first_page_flag;
    first.packets = {head_packet()};
    const bytes page = build_page(first);
    many.insert(many.end(), page.begin(), page.end());
  }
  folder.write("many.opus", many);
  const run_result got = run_fix({"-o", "out.opus", "many.opus"}, folder.path);
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(got.err, "korrin-fix: many.opus: too many streams to repair\n");
  EXPECT_EQ(folder_names(folder.path), std::vector<std::string>{"many.opus"});
}

TEST(FixProgram, ShowsItsHelpAndVersion) {
  scratch_folder folder;
  const run_result help = run_fix({"-h"}, folder.path);
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: korrin-fix [OPTIONS] FILE\n", 0), 0u);
  const run_result version = run_fix({"-V"}, folder.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("korrin-fix ", 0), 0u);
}

}  // namespace
}  // namespace korrin::testing
