// JUnit XML for the test tabs of CI services: one testsuite for the run and
// one testcase an input, named by its path. An input whose worst finding is
// a warning holds a failure element; one with an error, or unreadable, an
// error element; each holds the input's findings as text, one line a
// finding ("OFFSET: SEVERITY: MESSAGE [CODE]", as the gcc form without the
// path), and its message attribute the counts. A clean input's testcase is
// empty.
//
// Everything is written as XML 1.0 allows it: the five characters XML
// marks up are escaped; a character XML 1.0 forbids (the control
// characters but tab, line feed and carriage return; U+FFFE and U+FFFF)
// and every byte of a sequence that is not well-formed UTF-8 is shown as
// \xHH. In an attribute, tab, line feed and carriage return are written as
// character references, which a parser keeps; in a finding's line, a line
// end inside the message becomes a blank, so each finding stays one line.
//
// The suite's counts come first in the document but are known only at the
// end, so the testcases are spooled (to a temporary file, else to memory)
// and copied out after the suite's opening. An input's testcase is made
// whole at its end; of its findings it holds the first 256 KiB of lines and
// then one line that counts the rest.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/markup_text.h"
#include "korrin_check/message_parts.h"

namespace korrin {
namespace {

inline constexpr size_t findings_text_limit = 256 * 1024;

// U+FFFE and U+FFFF are well formed but not XML characters.
bool xml_shows(uint32_t code_point) { return code_point != 0xFFFE && code_point != 0xFFFF; }

constexpr markup_rules xml_rules(int32_t in_attribute) {
  markup_rules rules = markup_base_rules();
  rules.ascii['"'] = in_attribute ? "&quot;" : nullptr;
  rules.ascii['\t'] = in_attribute ? "&#9;" : nullptr;
  rules.ascii['\n'] = in_attribute ? "&#10;" : " ";
  rules.ascii['\r'] = "&#13;";
  rules.shows = xml_shows;
  return rules;
}
constexpr markup_rules xml_text_rules = xml_rules(0);
constexpr markup_rules xml_attribute_rules = xml_rules(1);

// XML text (in_attribute 0) or an attribute's value between double quotes
// (in_attribute 1), as the header says.
void append_xml(std::string* out, std::string_view text, int32_t in_attribute) {
  append_markup(out, text, in_attribute ? xml_attribute_rules : xml_text_rules);
}

struct junit_input {
  std::string lines;  // the findings' lines, escaped; at most findings_text_limit bytes
  int64_t left_out = 0;
};

void junit_on_finding(form_input* input, const finding& found) {
  junit_input* state = form_state_of<junit_input>(&input->state);
  if (state->lines.size() >= findings_text_limit) {
    ++state->left_out;
    return;
  }
  if (!append_record(&state->lines, [&](std::string* line) {
        if (found.offset >= 0) line->append(std::to_string(found.offset) + ": ");
        line->append(severity_word(found.code->severity));
        line->append(": ");
        append_xml(line, view_of(bare_message(found.text)), 0);
        line->append(" [");
        line->append(found.code->name);
        line->append("]\n");
      })) {
    ++state->left_out;
  }
}

std::string counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The testcase's part begins with a mark, which the run takes off and
// counts: never a byte of XML, which shows no control character.
inline constexpr char mark_lead = '\x01';
inline constexpr char mark_passed = 'P';
inline constexpr char mark_failure = 'F';
inline constexpr char mark_error = 'E';

void junit_end_file(form_input* input, const file_report& file) {
  (void)file;
  junit_input* state = form_state_of<junit_input>(&input->state);
  const check_result& result = *input->result;
  const int64_t errors = result.counts[severity_error];
  const int64_t warnings = result.counts[severity_warning];
  const int32_t is_error = result.unreadable || errors > 0;
  const int32_t is_failure = !is_error && warnings > 0;
  append_record(&input->result->output, [&](std::string* out) {
    out->push_back(mark_lead);
    out->push_back(is_error ? mark_error : is_failure ? mark_failure : mark_passed);
    out->append("    <testcase classname=\"korrin-check\" name=\"");
    append_xml(out, input->path != nullptr ? input->path : "", 1);
    if (!is_error && !is_failure) {
      out->append("\"/>\n");
      return;
    }
    std::string message;
    if (result.unreadable) message = "unreadable";
    if (errors > 0) message += (message.empty() ? "" : ", ") + counted(errors, "error", "errors");
    if (warnings > 0) {
      message += (message.empty() ? "" : ", ") + counted(warnings, "warning", "warnings");
    }
    const char* element = is_error ? "error" : "failure";
    out->append("\">\n      <");
    out->append(element);
    out->append(" type=\"");
    out->append(result.unreadable ? "unreadable" : is_error ? "error" : "warning");
    out->append("\" message=\"");
    append_xml(out, message, 1);
    out->append("\">");
    out->append(state->lines);
    if (state->left_out > 0) {
      out->append("and " + counted(state->left_out, "more finding", "more findings") + "\n");
    }
    out->append("</");
    out->append(element);
    out->append(">\n    </testcase>\n");
  });
}

// The run's testcases, spooled, and its counts.
struct junit_run {
  std::FILE* spool = nullptr;
  int32_t in_memory = 0;      // no temporary file could be made
  char* memory_at = nullptr;  // then the spool's bytes
  size_t memory_size = 0;
  int64_t tests = 0;
  int64_t failures = 0;
  int64_t errors = 0;

  junit_run() = default;
  junit_run(const junit_run&) = delete;
  junit_run& operator=(const junit_run&) = delete;
  ~junit_run() {
    if (spool != nullptr) std::fclose(spool);
    std::free(memory_at);
  }
};

// A write to the spool that failed fails the run's output, as a write to
// the output itself would.
void note_spool_error(form_run* run, std::FILE* file) {
  if (run->write_error == 0 && (file == nullptr || std::ferror(file))) {
    run->write_error = errno != 0 ? errno : EIO;
  }
}

void junit_begin_run(form_run* run) {
  junit_run* state = form_state_of<junit_run>(&run->state);
  state->spool = std::tmpfile();
  if (state->spool == nullptr) {
    state->spool = open_memstream(&state->memory_at, &state->memory_size);
    state->in_memory = 1;
  }
  note_spool_error(run, state->spool);
}

void junit_write_part(form_run* run, std::string_view part) {
  junit_run* state = form_state_of<junit_run>(&run->state);
  if (part.size() >= 2 && part[0] == mark_lead) {
    ++state->tests;
    if (part[1] == mark_failure) ++state->failures;
    if (part[1] == mark_error) ++state->errors;
    part.remove_prefix(2);
  }
  if (state->spool == nullptr || part.empty()) return;
  errno = 0;
  std::fwrite(part.data(), 1, part.size(), state->spool);
  note_spool_error(run, state->spool);
}

void junit_end_run(form_run* run, int32_t status) {
  (void)status;
  junit_run* state = form_state_of<junit_run>(&run->state);
  std::fprintf(run->out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<testsuites name=\"korrin-check\" tests=\"%lld\" failures=\"%lld\" "
               "errors=\"%lld\">\n"
               "  <testsuite name=\"korrin-check\" tests=\"%lld\" failures=\"%lld\" "
               "errors=\"%lld\" skipped=\"0\">\n",
               static_cast<long long>(state->tests), static_cast<long long>(state->failures),
               static_cast<long long>(state->errors), static_cast<long long>(state->tests),
               static_cast<long long>(state->failures), static_cast<long long>(state->errors));
  if (state->spool != nullptr) {
    errno = 0;
    if (std::fflush(state->spool) != 0) note_spool_error(run, state->spool);
    if (state->in_memory) {
      std::fwrite(state->memory_at, 1, state->memory_size, run->out);
    } else {
      std::rewind(state->spool);
      char block[64 * 1024];
      for (size_t got; (got = std::fread(block, 1, sizeof block, state->spool)) > 0;) {
        std::fwrite(block, 1, got, run->out);
      }
      note_spool_error(run, state->spool);
    }
  }
  std::fputs("  </testsuite>\n</testsuites>\n", run->out);
}

}  // namespace

extern const output_form junit_form = {
    .name = "junit",
    .people_messages = 1,
    .begin_run = junit_begin_run,
    .end_run = junit_end_run,
    .write_part = junit_write_part,
    .on_finding = junit_on_finding,
    .end_file = junit_end_file,
};

}  // namespace korrin
