#include "scan/scan_file.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/read_full.h"
#include "ogg/page.h"
#include "ogg/page_sequence.h"
#include "report/values.h"
#include "scan/stream_registry.h"

namespace korrin {
namespace {

// Reads one block, or less at the end of the input or at an error (which
// set at_end or read_error), and returns the bytes read.
int32_t read_stream_block(input_reader* reader, unsigned char* room) {
  errno = 0;
  const size_t n = std::fread(room, 1, read_block_size, reader->file);
  if (n < static_cast<size_t>(read_block_size)) {
    if (std::ferror(reader->file)) {
      reader->read_error = errno != 0 ? errno : EIO;
    } else {
      reader->at_end = 1;
    }
  }
  return static_cast<int32_t>(n);
}

// As read_stream_block, from the descriptor: reads until the block is full,
// as fread does, so a pipe's short reads still give whole chunks.
int32_t read_descriptor_block(input_reader* reader, unsigned char* room) {
  int32_t error = 0;
  const auto got = static_cast<int32_t>(
      read_full(reader->descriptor, room, read_block_size, read_at_position, &error));
  if (error != 0) {
    reader->read_error = error;
  } else if (got < read_block_size) {
    reader->at_end = 1;
  }
  return got;
}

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
//
// A block read ahead is handed to the synchroniser in place, in its slot,
// and its slot given back once the synchroniser has moved on to the next
// block; the pages the reader verified are taken without their checksums
// being computed again.
int32_t take_chunk(input_reader* reader, page_sync* sync) {
  static_assert(read_block_size % read_chunk_size == 0);
  static_assert(read_ahead_headroom >= page_max_size);
  if (reader->pending == 0 && !reader->at_end && !reader->read_error && reader->ahead != nullptr) {
    read_ahead_slot* slot = read_ahead_next(reader->ahead);
    // The synchroniser asks for input only while it holds less than a page,
    // which always fits the headroom.
    (void)page_sync_continue_in(sync, slot->bytes.get(), read_ahead_headroom,
                                read_ahead_headroom + slot->size);
    page_sync_expect_verified(sync, slot->pages.get(), slot->page_count, slot->folds.get(),
                              reader->ahead->folding);
    if (reader->ahead_slot != nullptr) read_ahead_give_back(reader->ahead_slot);
    reader->ahead_slot = slot;
    reader->pending = slot->size;
    if (slot->read_error != 0) {
      reader->read_error = slot->read_error;
    } else if (slot->size < reader->ahead->block_size) {
      reader->at_end = 1;
    }
  }
  if (reader->pending == 0 && !reader->at_end && !reader->read_error) {
    unsigned char* room = page_sync_reserve(sync, read_block_size);
    if (room == nullptr) return -1;
    reader->pending = reader->file != nullptr ? read_stream_block(reader, room)
                                              : read_descriptor_block(reader, room);
  }
  const int32_t count = std::min(reader->pending, read_chunk_size);
  (void)page_sync_commit(sync, count);
  reader->pending -= count;
  if (reader->head_size < content_head_limit && count > 0) {
    const unsigned char* held = sync->region != nullptr ? sync->region : sync->buffer.get();
    const int32_t taken = std::min(count, content_head_limit - reader->head_size);
    std::memcpy(reader->head + reader->head_size, held + (sync->data_end - count),
                static_cast<size_t>(taken));
    reader->head_size += taken;
  }
  return count;
}

// Pages that arrive out of sequence draw one warning for the first of them;
// the stream then resynchronises on the page that broke the sequence.
void check_sequence(stream_record* record, const page_view& page) {
  const int32_t expected = record->next_sequence;
  const int32_t sequence = page_sequence(page);
  const int32_t broke = page_sequence_breaks(&record->next_sequence, sequence);
  if (broke && !record->sequence_lost) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("got", sequence),
                                   integer_value("expected", expected)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::ogg_sequence_gap), values),
        "WARNING: sequence number gap in stream %d. Got page %ld when expecting page %ld. "
        "Indicates missing data.%s\n",
        record->stream_number, static_cast<long>(sequence), static_cast<long>(expected),
        expected == 2 ? " (normal for live streams)" : "");
  }
  record->sequence_lost = broke;
}

// The text of an error number, written into buffer where the C library
// wants it there: strerror may share one buffer between threads, and scans
// may run on several. Either form of strerror_r is taken.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

struct error_buffer {
  char text[256] = {};
};

const char* describe_error(int32_t error, error_buffer* buffer) {
  return error_text(strerror_r(error, buffer->text, sizeof buffer->text), buffer->text);
}

// A finding about a page that belongs to no stream record.
finding lone_page_finding(const page_view& page, report_code code) {
  finding found = make_finding(code);
  found.offset = page.offset;
  found.length = int64_t{page.header_size} + page.body_size;
  found.serial = static_cast<uint32_t>(page_serial(page));
  found.has_page = 1;
  found.sequence = page_sequence(page);
  found.granule = page_granule(page);
  return found;
}

// Memory that ran out for a stream (its packets, its analysis, its typing)
// leaves it with no more packets, or none to its analysis: said once, as
// the shortage it is, so that it does not pass for a stream that holds
// nothing.
void tell_stream_shortage(stream_record* record, const page_view& page, const char* name) {
  if (!record->assembler.out_of_memory && !record->out_of_memory) return;
  record->assembler.out_of_memory = false;
  record->out_of_memory = 0;
  report_out_of_memory(record->sink, page_finding(*record, page, report_code::file_out_of_memory),
                       name);
}

// Tells a sink that takes page reports of the page just processed, with
// what its stream's handler made of it (handled 0: it went to no handler).
void tell_page(report_sink* sink, const stream_record& record, const page_view& page,
               int32_t handled) {
  page_report told;
  told.offset = page.offset;
  told.length = int64_t{page.header_size} + page.body_size;
  told.stream_number = record.stream_number;
  told.serial = static_cast<uint32_t>(page_serial(page));
  told.sequence = static_cast<uint32_t>(page_sequence(page));
  told.granule = page_granule(page);
  told.flags = page.header_at[5];
  told.body_bytes = page.body_size;
  told.handled = handled;
  // A lacing value below 255 ends a packet.
  const int32_t segments = page.header_at[26];
  for (int32_t i = 0; i < segments; ++i) told.packets_completed += page.header_at[27 + i] < 255;
  if (handled) {
    told.samples_completed = record.page_samples;
    told.packet_samples_min = record.page_packet_samples_min;
    told.packet_samples_max = record.page_packet_samples_max;
    told.sample_rate = record.page_sample_rate;
  }
  sink->on_page(sink, told);
}

// The scan between report_begin_file and report_end_file.
void scan_input(std::FILE* file, int descriptor, const char* name, report_sink* sink,
                file_report* outcome, const scan_options& options) {
  // Stopped last, after the synchroniser that reads from its slots.
  read_ahead_handle ahead;
  if (options.read_ahead_threads > 0 && options.read_ahead_block_chunks > 0 &&
      options.read_ahead_block_chunks <= read_ahead_max_block_chunks) {
    ahead = read_ahead_start(
        file != nullptr ? fileno(file) : descriptor, options.read_ahead_threads,
        options.read_ahead_block_chunks * read_chunk_size, options.read_ahead_min_size,
        options.piece_folds, options.piece_folds_at_once);
  }
  std::unique_ptr<stream_registry> registry = registry_create(sink);
  page_sync sync;
  page_sync_init(&sync);
  input_reader reader;
  reader.file = file;
  reader.descriptor = descriptor;
  reader.name = name;
  reader.sink = sink;
  reader.ahead = ahead.get();
  page_view page;
  int64_t bytes_read = 0;
  bool seen_page = false;
  // Page reports cost a sink that takes none nothing but this test.
  const bool pages_told = sink != nullptr && sink->on_page != nullptr;

  while (read_next_page(&reader, &sync, &page, &bytes_read)) {
    stream_record* record = registry ? find_or_add_stream(registry.get(), page) : nullptr;
    seen_page = true;
    // The order with the readers does not matter: each block read says of
    // each page whether it has folds.
    if (record != nullptr && record->just_created && record->wants_piece_folds && ahead)
      ahead->folds_wanted.store(1, std::memory_order_relaxed);
    if (record == nullptr) {
      // Nothing more is read or printed for this file: no end-of-file
      // messages and no handler calls.
      // Only memory that ran out leaves a page without a record.
      finding found = lone_page_finding(page, report_code::stream_no_processor);
      found.out_of_memory = 1;
      report_finding(sink, found, "Could not find a processor for stream, bailing\n");
      outcome->bytes_read = bytes_read;
      return;
    }
    if (record->ended && !record->fault_reported) {
      const report_value values[] = {integer_value("stream", record->stream_number)};
      if (record->placement_fault == fault_page_after_eos) {
        report_finding(
            sink, with_values(page_finding(*record, page, report_code::stream_after_eos), values),
            "WARNING: illegally placed page(s) for logical stream %d\nThis indicates a corrupt "
            "Ogg file: Page found for stream after EOS flag.\n",
            record->stream_number);
      } else {
        report_finding(
            sink, with_values(page_finding(*record, page, report_code::stream_muxing), values),
            "WARNING: illegally placed page(s) for logical stream %d\nThis indicates a corrupt "
            "Ogg file: Ogg muxing constraints violated, new stream before EOS of all previous "
            "streams.\n",
            record->stream_number);
      }
      record->fault_reported = 1;
      if (!record->just_created) {
        // Keeps the numbering, so the next page is not taken for a gap.
        check_sequence(record, page);
        if (pages_told) tell_page(sink, *record, page, 0);
        continue;
      }
    }
    if (record->just_created) {
      const report_value values[] = {integer_value("stream", record->stream_number),
                                     integer_value("serial", record->stream_serial),
                                     text_value("type", record->stream_type)};
      report_finding(sink,
                     with_values(page_finding(*record, page, report_code::stream_start), values),
                     "New logical stream (#%d, serial: %08x): type %s\n", record->stream_number,
                     record->stream_serial, record->stream_type);
      if (!record->page_bos) {
        report_finding(
            sink, with_values(page_finding(*record, page, report_code::stream_bos_missing), values),
            "WARNING: stream start flag not set on stream %d\n", record->stream_number);
      }
    } else if (record->page_bos) {
      const report_value values[] = {integer_value("stream", record->stream_number)};
      report_finding(
          sink,
          with_values(page_finding(*record, page, report_code::stream_bos_mid_stream), values),
          "WARNING: stream start flag found in mid-stream on stream %d\n", record->stream_number);
    }
    tell_stream_shortage(record, page, name);
    check_sequence(record, page);
    if (record->ended) {
      if (pages_told) tell_page(sink, *record, page, 0);
      continue;
    }
    record->page_samples = -1;
    record->page_packet_samples_min = -1;
    record->page_packet_samples_max = -1;
    record->page_sample_rate = 0;
    record->on_page(record, page);
    tell_stream_shortage(record, page, name);
    if (pages_told) tell_page(sink, *record, page, 1);
    if (record->page_eos) {
      finish_stream(record);
      const report_value values[] = {integer_value("stream", record->stream_number)};
      report_finding(sink,
                     with_values(page_finding(*record, page, report_code::stream_end), values),
                     "Logical stream %d ended\n", record->stream_number);
      record->ended = 1;
      record->placement_fault = fault_page_after_eos;
    }
  }
  // Without memory for the synchroniser nothing is known of what was not
  // read, so the input is not called "not Ogg".
  if (!seen_page && !reader.out_of_memory) {
    // The whole input is the finding's extent.
    finding found = make_finding(report_code::file_no_ogg);
    found.offset = 0;
    found.length = bytes_read;
    // korrin-check's sinks (those that carry a codec table) are told what
    // the input is instead; korrin's report names no content.
    const report_value values[] = {
        text_value("file", name), text_value("content", content_of(reader.head, reader.head_size))};
    found.values = values;
    found.value_count = sink != nullptr && sink->codecs != nullptr ? 2 : 1;
    report_finding(sink, found,
                   "ERROR: No Ogg data found in file \"%s\".\nInput probably not Ogg.\n", name);
  }
  registry_destroy(registry.get());
  page_sync_release(&sync);
  outcome->bytes_read = bytes_read;
  outcome->read_failed = reader.read_error != 0;
}

// An opened input's whole report: its beginning, the scan and its end.
void scan_opened(std::FILE* file, int descriptor, const char* name, report_sink* sink,
                 const scan_options& options) {
  report_begin_file(sink, name, 1);
  file_report outcome;
  outcome.opened = 1;
  scan_input(file, descriptor, name, sink, &outcome, options);
  report_end_file(sink, outcome);
}

}  // namespace

void report_hole(report_sink* sink, int64_t offset, int32_t bytes, int64_t approximate_offset) {
  if (sink != nullptr && sink->on_page != nullptr) {
    page_report told;
    told.kind = page_report_hole;
    told.offset = offset;
    told.length = bytes;
    sink->on_page(sink, told);
  }
  finding hole = make_finding(report_code::ogg_hole);
  hole.offset = offset;
  hole.length = bytes;
  const report_value values[] = {integer_value("bytes", bytes),
                                 integer_value("approximate_offset", approximate_offset)};
  report_finding(
      sink, with_values(hole, values),
      "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. Corrupted "
      "Ogg.\n",
      bytes, static_cast<long long>(approximate_offset));
}

void report_out_of_memory(report_sink* sink, const finding& found, const char* name) {
  const report_value values[] = {text_value("file", name)};
  report_finding(sink, with_values(found, values), "ERROR: Out of memory while reading \"%s\".\n",
                 name);
}

int32_t read_next_page(input_reader* reader, page_sync* sync, page_view* page,
                       int64_t* bytes_read) {
  for (;;) {
    const int32_t found = page_sync_seek(sync, page);
    if (found > 0) return 1;
    if (found < 0) {
      report_hole(reader->sink, sync->consumed + found, -found, *bytes_read);
      continue;
    }
    const int32_t count = take_chunk(reader, sync);
    if (count < 0) {
      finding found_error = make_finding(report_code::file_out_of_memory);
      found_error.offset = *bytes_read;
      report_out_of_memory(reader->sink, found_error, reader->name);
      reader->out_of_memory = 1;
      return 0;
    }
    if (count == 0) {
      if (reader->read_error != 0 && !reader->error_reported) {
        // Every byte before the failed read has been committed: the read
        // failed at this offset.
        finding failed = make_finding(report_code::file_read);
        failed.offset = *bytes_read;
        error_buffer buffer;
        const char* reason = describe_error(reader->read_error, &buffer);
        const report_value values[] = {text_value("file", reader->name),
                                       text_value("reason", reason),
                                       integer_value("errno", reader->read_error)};
        report_finding(reader->sink, with_values(failed, values),
                       "Error reading input file \"%s\": %s\n", reader->name, reason);
        reader->error_reported = 1;
      }
      return 0;
    }
    *bytes_read += count;
  }
}

void scan_stream(std::FILE* file, const char* name, report_sink* sink) {
  // The stream may hold bytes it has read ahead itself, so it is read in
  // turn through the C library.
  scan_opened(file, -1, name, sink, scan_options{});
}

void scan_descriptor(int fd, const char* name, report_sink* sink) {
  scan_descriptor(fd, name, sink, scan_options{});
}

void scan_descriptor(int fd, const char* name, report_sink* sink, const scan_options& options) {
  scan_opened(nullptr, fd, name, sink, options);
}

void scan_unopened(const char* path, int32_t error, report_sink* sink) {
  report_begin_file(sink, path, 0);
  error_buffer buffer;
  const char* reason = describe_error(error, &buffer);
  const report_value values[] = {text_value("file", path), text_value("reason", reason),
                                 integer_value("errno", error)};
  report_finding(sink, with_values(make_finding(report_code::file_open), values),
                 "Error opening input file \"%s\": %s\n", path, reason);
  report_end_file(sink, file_report{});
}

void scan_file(const char* path, report_sink* sink) { scan_file(path, sink, scan_options{}); }

void scan_file(const char* path, report_sink* sink, const scan_options& options) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    scan_unopened(path, errno, sink);
    return;
  }
  // The reader asks for large blocks; stdio's own buffer would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // Nothing has been read from the stream, so its descriptor's offset is
  // where the input begins, as reading ahead needs.
  scan_opened(file, -1, path, sink, options);
  std::fclose(file);
}

scan_options scan_options_for_one_file() {
  scan_options options;
  // The processors this process may run on, which a container or taskset
  // may make fewer than the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  options.read_ahead_threads = processors >= 3 ? std::min(processors - 1, 4) : 0;
  return options;
}

}  // namespace korrin
