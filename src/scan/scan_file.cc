#include "scan/scan_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/report.h"
#include "ogg/page.h"
#include "scan/stream_registry.h"

namespace korrin {
namespace {

// Copies up to size bytes of input to room, reading the file in large blocks
// behind it. Like a plain read of size bytes, it comes back short only at the
// end of the input or at a read error, so chunk boundaries (and with them
// every reported offset) do not depend on how the file is read.
int32_t take_chunk(input_reader* reader, unsigned char* room, int32_t size) {
  if (reader->block == nullptr) {
    reader->block.reset(static_cast<unsigned char*>(std::aligned_alloc(64, read_block_size)));
    if (reader->block == nullptr) return 0;
  }
  int32_t taken = 0;
  while (taken < size) {
    if (reader->block_pos == reader->block_end) {
      if (reader->at_end || reader->read_error) break;
      reader->block_pos = 0;
      size_t n = std::fread(reader->block.get(), 1, read_block_size, reader->file);
      reader->block_end = static_cast<int32_t>(n);
      if (n < static_cast<size_t>(read_block_size)) {
        if (std::ferror(reader->file)) {
          reader->read_error = errno != 0 ? errno : EIO;
        } else {
          reader->at_end = 1;
        }
      }
      if (n == 0) break;
    }
    int32_t step = std::min(size - taken, reader->block_end - reader->block_pos);
    std::memcpy(room + taken, reader->block.get() + reader->block_pos, static_cast<size_t>(step));
    reader->block_pos += step;
    taken += step;
  }
  return taken;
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
    unsigned char* room = page_sync_reserve(sync, read_chunk_size);
    if (room == nullptr) {
      report_error("ERROR: Out of memory while reading \"%s\".\n", reader->name);
      return 0;
    }
    const int32_t count = take_chunk(reader, room, read_chunk_size);
    if (count == 0) {
      if (reader->read_error != 0 && !reader->error_reported) {
        report_error("Error reading input file \"%s\": %s\n", reader->name,
                     std::strerror(reader->read_error));
        reader->error_reported = 1;
      }
      (void)page_sync_commit(sync, 0);
      return 0;
    }
    (void)page_sync_commit(sync, count);
    *bytes_read += count;
  }
}

void scan_stream(std::FILE* file, const char* name) {
  std::printf("Processing file \"%s\"...\n\n", name);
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
