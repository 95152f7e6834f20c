// The full-read loop: a block is filled across short reads, ends short only
// at the end of the input or at an error, reads at an offset without moving
// the descriptor, and goes on past a signal that interrupts a read.
#include "base/read_full.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace korrin {
namespace {

std::vector<unsigned char> pattern(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

// Writes bytes to a pipe in pieces of piece bytes, then closes it, so each
// read of the other end returns at most one piece.
void write_in_pieces(int fd, const std::vector<unsigned char>& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    ASSERT_EQ(write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
  }
  close(fd);
}

TEST(ReadFull, FillsTheBlockAcrossShortReads) {
  const std::vector<unsigned char> sent = pattern(10000);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{10000}}) {
    SCOPED_TRACE(piece);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer(write_in_pieces, fds[1], sent, piece);
    std::vector<unsigned char> block(6000);
    int32_t error = -1;
    EXPECT_EQ(read_full(fds[0], block.data(), 6000, read_at_position, &error), 6000);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(block, std::vector<unsigned char>(sent.begin(), sent.begin() + 6000));
    // The rest: 4000 bytes, then the end of the input.
    EXPECT_EQ(read_full(fds[0], block.data(), 6000, read_at_position, &error), 4000);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 4000),
              std::vector<unsigned char>(sent.begin() + 6000, sent.end()));
    EXPECT_EQ(read_full(fds[0], block.data(), 6000, read_at_position, &error), 0);
    EXPECT_EQ(error, 0);
    writer.join();
    close(fds[0]);
  }
}

TEST(ReadFull, ReadsAtAnOffsetWithoutMovingTheDescriptor) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const std::vector<unsigned char> bytes = pattern(5000);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 5000);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  std::vector<unsigned char> block(3000);
  int32_t error = -1;
  EXPECT_EQ(read_full(fd, block.data(), 3000, 4000, &error), 1000);  // short: the file ends
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 1000),
            std::vector<unsigned char>(bytes.begin() + 4000, bytes.end()));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
  EXPECT_EQ(read_full(fd, block.data(), 3000, read_at_position, &error), 3000);
  EXPECT_EQ(block, std::vector<unsigned char>(bytes.begin() + 100, bytes.begin() + 3100));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3100);
  std::fclose(file);
}

TEST(ReadFull, ReportsTheErrorOfAFailedRead) {
  unsigned char byte = 0;
  for (const int64_t offset : {read_at_position, int64_t{0}}) {
    SCOPED_TRACE(offset);
    int32_t error = 0;
    EXPECT_EQ(read_full(-1, &byte, 1, offset, &error), 0);
    EXPECT_EQ(error, EBADF);
  }
  // A descriptor open for writing only.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int32_t error = 0;
  EXPECT_EQ(read_full(fds[1], &byte, 1, read_at_position, &error), 0);
  EXPECT_EQ(error, EBADF);
  close(fds[0]);
  close(fds[1]);
  // Nothing asked: nothing read, no error.
  error = -1;
  EXPECT_EQ(read_full(-1, &byte, 0, read_at_position, &error), 0);
  EXPECT_EQ(error, 0);
}

std::atomic<int32_t> signals_taken{0};
void count_signal(int) { signals_taken.fetch_add(1); }

// A reader blocked on an empty pipe is sent signals whose handler does not
// restart the read, so the read fails with EINTR; the loop must ask again
// and still fill its block once the bytes come.
TEST(ReadFull, GoesOnAfterAnInterruptedRead) {
  struct sigaction action = {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::vector<unsigned char> sent = pattern(300);
  std::vector<unsigned char> block(300);
  int64_t got = -1;
  int32_t error = -1;
  std::atomic<int32_t> started{0};
  std::thread reader([&] {
    started.store(1);
    got = read_full(fds[0], block.data(), 300, read_at_position, &error);
  });
  while (started.load() == 0) std::this_thread::yield();
  // Signals until at least some have been taken, then the bytes. A signal
  // taken before the read began interrupts nothing; the result must be the
  // same either way.
  for (int i = 0; i < 200 || signals_taken.load() == 0; ++i) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  ASSERT_EQ(write(fds[1], sent.data(), 100), 100);
  for (int i = 0; i < 50; ++i) pthread_kill(reader.native_handle(), SIGUSR1);
  ASSERT_EQ(write(fds[1], sent.data() + 100, 200), 200);
  reader.join();
  EXPECT_EQ(got, 300);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(block, sent);
  close(fds[0]);
  close(fds[1]);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace korrin
