// The per-file driver: reads the input, captures pages, applies the
// container's ordering rules and hands each page to its stream's handlers.
// Every finding goes to the sink the caller gives; nothing about one scan is
// global, so scans with different sinks may run on different threads.
#ifndef KORRIN_SCAN_SCAN_FILE_H_
#define KORRIN_SCAN_SCAN_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>

#include "ogg/page_sync.h"
#include "report/sink.h"
#include "scan/content_magic.h"
#include "scan/read_ahead.h"

namespace korrin {

// The synchroniser is fed this many bytes at a time, whatever size the
// underlying reads have; the text report's approximate hole offsets are
// counted in these chunks.
inline constexpr int32_t read_chunk_size = 4500;
// The size of one read from the file: a whole number of chunks, so only the
// last read of the input can leave part of a chunk.
inline constexpr int32_t read_block_size = 29 * read_chunk_size;

// Reads a file in large blocks straight into the synchroniser's room and
// commits them in chunks of read_chunk_size bytes, as if each chunk had been
// read on its own: a chunk is short only at the end of the input or at a
// read error.
struct input_reader {
  std::FILE* file = nullptr;
  // Read with read(2) when file is null: a stream of the C library would
  // take the library's process-wide list lock at its opening and closing.
  int descriptor = -1;
  const char* name = nullptr;   // for the read-error message
  report_sink* sink = nullptr;  // receives the hole and read findings; not owned
  // Bytes read into the synchroniser's buffer just past its data_end and not
  // yet committed to it.
  int32_t pending = 0;
  int32_t at_end = 0;      // the file reported end of input
  int32_t read_error = 0;  // errno of a failed read, 0 if none
  int32_t error_reported = 0;
  int32_t out_of_memory = 0;  // the synchroniser could not grow; reading stopped
  // Where the blocks come from when the file is read ahead: the readers,
  // and the block the synchroniser reads from (given back at the next).
  read_ahead* ahead = nullptr;
  read_ahead_slot* ahead_slot = nullptr;
  // The input's first bytes, up to content_head_limit, for content_of when
  // no page is found.
  unsigned char head[content_head_limit] = {};
  int32_t head_size = 0;
};

inline constexpr int32_t read_ahead_max_block_chunks = 232;  // about 1 MB

// How a scan reads its input. The report is the same whatever they are.
struct scan_options {
  // Threads that read a regular file ahead of the scan (read_ahead.h); 0
  // reads it in turn on the scan's own thread.
  int32_t read_ahead_threads = 0;
  // Smaller files are read in turn: starting the threads would cost more
  // than they save.
  int64_t read_ahead_min_size = int64_t{16} << 20;
  // The size of the blocks read ahead, in chunks, at most
  // read_ahead_max_block_chunks: twice a block read in turn, so that fewer
  // pages cross from one block to the next and the scan's thread checks
  // fewer itself. Tests make it small, so that small files span many blocks.
  int32_t read_ahead_block_chunks = 2 * read_block_size / read_chunk_size;
  // A fold the readers take of every packet piece of the pages they read
  // ahead, handed to the streams with each page (page_view::piece_folds) and
  // combined into each packet's (packet_view::fold), for a consumer that
  // would otherwise read every byte of its packets on the scan's thread.
  // Null takes none. Not owned; it must outlive the scan. The readers take
  // them once a stream asks (stream_record::wants_piece_folds), or from the
  // first block on with piece_folds_at_once, as tests do, whose files are
  // shorter than what the readers read ahead.
  const piece_folding* piece_folds = nullptr;
  int32_t piece_folds_at_once = 0;
};

// The options for a program that scans one file at a time: reading ahead on
// as many threads as the process may run on processors beside the scan's
// own, at least two and at most four; in turn otherwise (one reader beside
// the scan is slower than none).
scan_options scan_options_for_one_file();

// Reports one hole to sink: bytes skipped bytes from the exact offset, with
// approximate_offset (the bytes committed when it was found) in its text, as
// korrin prints it. A null sink is ignored. read_next_page reports every hole
// through it; a stage that holds holes back may report them again with it.
// A sink that takes page reports is told of the hole first.
void report_hole(report_sink* sink, int64_t offset, int32_t bytes, int64_t approximate_offset);

// Reports that memory ran out while the input was read: found (of code
// file_out_of_memory, placed where the shortage met the scan) with the
// file's name. A null sink is ignored.
void report_out_of_memory(report_sink* sink, const finding& found, const char* name);

// Fills page with the next captured page and returns 1, or returns 0 at the
// end of the input (or when memory ran out). Reports to reader->sink each
// hole (its exact first byte and length, and *bytes_read, the bytes committed
// so far, as the approximate offset of the text), and a read error once,
// when everything before it has been processed. *bytes_read grows by every
// chunk committed. The page stays valid until the next call (which may move
// the synchroniser's bytes) or until sync is released.
int32_t read_next_page(input_reader* reader, page_sync* sync, page_view* page, int64_t* bytes_read);

// Scans the file at path and reports it to sink: report_begin_file (opened 0
// or 1), an open-error finding when the file cannot be opened, the scan's
// findings and stream ends, and report_end_file in every case. The outcome
// (sink->file_flawed and the file_report) reaches the caller through the
// sink. A null sink scans without reporting. The options say how the file is
// read (in turn without them); the report is the same either way.
void scan_file(const char* path, report_sink* sink);
void scan_file(const char* path, report_sink* sink, const scan_options& options);

// Scans an already-open input as scan_file does after opening it, from
// report_begin_file (opened 1) to report_end_file; name is used in the
// report. Does not close file.
void scan_stream(std::FILE* file, const char* name, report_sink* sink);

// Scans the input open on descriptor fd as scan_stream does, reading it with
// read(2) (a read cut short by a signal is taken up again), so that scans on
// many threads at once share no lock of the C library. The report is the
// one scan_stream gives for the same bytes. Does not close fd. A regular
// file read ahead (see the options) is read with pread(2) from the
// descriptor's offset on, which it leaves where it was.
void scan_descriptor(int fd, const char* name, report_sink* sink);
void scan_descriptor(int fd, const char* name, report_sink* sink, const scan_options& options);

// Reports a file that could not be opened, as scan_file does: report_begin_file
// (opened 0), the open-error finding with the text of error (an errno value),
// and report_end_file.
void scan_unopened(const char* path, int32_t error, report_sink* sink);

}  // namespace korrin

#endif  // KORRIN_SCAN_SCAN_FILE_H_
