#include "scan/scan_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/report.h"
#include "cli/standard_output.h"
#include "ogg/page.h"
#include "scan/stream_registry.h"

namespace korrin {
namespace {

// Commits the next chunk of input to the synchroniser and returns its size:
// read_chunk_size bytes, fewer only at the end of the input or at a read
// error, 0 when nothing is left, -1 when the synchroniser had no room.
//
// A block is read straight into the synchroniser's room and committed a
// chunk at a time, so the bytes are not copied on their way. Nothing moves
// the synchroniser's bytes but page_sync_reserve, and the reader reserves
// only when all it read has been committed: a read comes back short only at
// the end of the input or at an error, and a block is a whole number of
// chunks.
int32_t take_chunk(input_reader* reader, page_sync* sync) {
  static_assert(read_block_size % read_chunk_size == 0);
  if (reader->pending == 0 && !reader->at_end && !reader->read_error) {
    unsigned char* room = page_sync_reserve(sync, read_block_size);
    if (room == nullptr) return -1;
    errno = 0;
    const size_t n = std::fread(room, 1, read_block_size, reader->file);
    if (n < static_cast<size_t>(read_block_size)) {
      if (std::ferror(reader->file)) {
        reader->read_error = errno != 0 ? errno : EIO;
      } else {
        reader->at_end = 1;
      }
    }
    reader->pending = static_cast<int32_t>(n);
  }
  const int32_t count = std::min(reader->pending, read_chunk_size);
  (void)page_sync_commit(sync, count);
  reader->pending -= count;
  return count;
}

// Pages that arrive out of sequence draw one warning for the first of them;
// the stream then resynchronises on the page that broke the sequence.
void check_sequence(stream_record* record, const page_view& page) {
  const int32_t expected = record->next_sequence;
  const int32_t sequence = page_sequence(page);
  if (sequence != expected && !record->sequence_lost) {
    report_warning(
        "WARNING: sequence number gap in stream %d. Got page %ld when expecting page %ld. "
        "Indicates missing data.%s\n",
        record->stream_number, static_cast<long>(sequence), static_cast<long>(expected),
        expected == 2 ? " (normal for live streams)" : "");
  }
  record->sequence_lost = sequence != expected;
  record->next_sequence = static_cast<int32_t>(static_cast<uint32_t>(sequence) + 1u);
}

}  // namespace

int32_t read_next_page(input_reader* reader, page_sync* sync, page_view* page,
                       int64_t* bytes_read) {
  for (;;) {
    const int32_t found = page_sync_seek(sync, page);
    if (found > 0) return 1;
    if (found < 0) {
      report_warning(
          "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. Corrupted "
          "Ogg.\n",
          -found, static_cast<long long>(*bytes_read));
      continue;
    }
    const int32_t count = take_chunk(reader, sync);
    if (count < 0) {
      report_error("ERROR: Out of memory while reading \"%s\".\n", reader->name);
      return 0;
    }
    if (count == 0) {
      if (reader->read_error != 0 && !reader->error_reported) {
        report_error("Error reading input file \"%s\": %s\n", reader->name,
                     std::strerror(reader->read_error));
        reader->error_reported = 1;
      }
      return 0;
    }
    *bytes_read += count;
  }
}

void scan_stream(std::FILE* file, const char* name) {
  print_report_text("Processing file \"%s\"...\n\n", name);
  std::unique_ptr<stream_registry> registry = registry_create();
  page_sync sync;
  page_sync_init(&sync);
  input_reader reader;
  reader.file = file;
  reader.name = name;
  page_view page;
  int64_t bytes_read = 0;
  bool seen_page = false;

  while (read_next_page(&reader, &sync, &page, &bytes_read)) {
    stream_record* record = registry ? find_or_add_stream(registry.get(), page) : nullptr;
    seen_page = true;
    if (record == nullptr) {
      // Nothing more is read or printed for this file: no end-of-file
      // messages and no handler calls.
      report_error("Could not find a processor for stream, bailing\n");
      return;
    }
    if (record->ended && !record->fault_reported) {
      report_warning(
          "WARNING: illegally placed page(s) for logical stream %d\nThis indicates a corrupt Ogg "
          "file: %s.\n",
          record->stream_number,
          record->placement_fault == fault_page_after_eos
              ? "Page found for stream after EOS flag"
              : "Ogg muxing constraints violated, new stream before EOS of all previous streams");
      record->fault_reported = 1;
      if (!record->just_created) {
        // Keeps the numbering, so the next page is not taken for a gap.
        check_sequence(record, page);
        continue;
      }
    }
    if (record->just_created) {
      report_info("New logical stream (#%d, serial: %08x): type %s\n", record->stream_number,
                  record->stream_serial, record->stream_type);
      if (!record->page_bos)
        report_warning("WARNING: stream start flag not set on stream %d\n", record->stream_number);
    } else if (record->page_bos) {
      report_warning("WARNING: stream start flag found in mid-stream on stream %d\n",
                     record->stream_number);
    }
    check_sequence(record, page);
    if (record->ended) continue;
    record->on_page(record, page);
    if (record->page_eos) {
      if (record->on_end != nullptr) record->on_end(record);
      report_info("Logical stream %d ended\n", record->stream_number);
      record->ended = 1;
      record->placement_fault = fault_page_after_eos;
    }
  }
  if (!seen_page) {
    report_error("ERROR: No Ogg data found in file \"%s\".\nInput probably not Ogg.\n", name);
  }
  registry_destroy(registry.get());
  page_sync_release(&sync);
}

void scan_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    report_error("Error opening input file \"%s\": %s\n", path, std::strerror(errno));
    return;
  }
  // The reader asks for large blocks; stdio's own buffer would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  scan_stream(file, path);
  std::fclose(file);
}

}  // namespace korrin
