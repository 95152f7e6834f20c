// GitHub Actions workflow commands: an annotation a finding,
// "::error file=PATH,title=CODE::MESSAGE (offset N)" ("::warning", and
// "::notice" for info with -S info), escaped as GitHub documents it: in
// the message, % as %25, CR as %0D and LF as %0A; in a property, those and
// : as %3A and , as %2C. The message loses its lead-in (the command names
// the severity) and its final line end.
//
// GitHub shows at most 10 annotations of each kind a step, and drops the
// rest unseen. So the annotations are held to the end of the run and
// written most severe first (errors, then warnings, then notices), at most
// 10 of each kind, folds included: of a kind with more findings than that,
// the first ones are written as they are, each file's further findings of
// the kind fold into one annotation on the file ("and 37 more findings in
// this file; see the step summary"), and those of files with none written
// into one last annotation ("and 120 more findings in 14 more files; see
// the step summary"); as many are written one by one as leave room for the
// folds. Only the first 10 findings of each kind and the counts of the
// files they lie in are held, whatever the number of findings.
//
// When GITHUB_STEP_SUMMARY names a file, a Markdown summary is appended to
// it at the end of the run: the inputs by verdict, then a table of every
// warning and error written (path, code, severity, offset, message), its
// cells escaped for a Markdown table (| as \|, a line end as <br>, the
// characters HTML marks up as entities, the inline markers of Markdown
// behind a backslash, a control byte or a byte that is not UTF-8 as \xHH),
// cut at 1 MiB, GitHub's limit for a step's summary, with a line that says
// how many rows were left out. Each code in the table links to its page
// (code_pages.h, the pages --explain writes), which follows the table once
// for every code it shows; room for every page is kept within the 1 MiB. A
// summary that cannot be appended is one line on standard error; the
// annotations and the exit status stand.
//
// Each input's part is not the annotations themselves but records for the
// run to gather (see github_write_part): the file's path, each finding's
// kind, annotation and table row, and the file's verdict.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/markup_text.h"
#include "korrin_check/message_parts.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

inline constexpr size_t annotations_per_kind = 10;
inline constexpr size_t summary_limit = 1024 * 1024;
// Of the summary's bytes, what its heading, its counts and its last line
// may take; the table's rows have the rest.
inline constexpr size_t summary_frame = 4096;

// The anchor a code's page has in the summary: "korrin-" and its name with
// '.' and '_' as '-' (names are lower-case letters, digits, '.' and '_').
std::string page_anchor(const code_info& code) {
  std::string anchor = "korrin-";
  for (const char* c = code.name; *c != '\0'; ++c)
    anchor.push_back(*c == '.' || *c == '_' ? '-' : *c);
  return anchor;
}

// A code's page as the summary shows it, behind its anchor.
std::string summary_page(size_t index) {
  const code_info& code = *all_codes[index];
  return "<a name=\"" + page_anchor(code) + "\"></a>\n\n" +
         code_page_markdown(code, code_pages()[index]) + "\n";
}

// What the pages of every code take, the most the summary's pages can: the
// table's rows have what the frame and the pages leave.
size_t pages_budget() {
  static const size_t budget = [] {
    size_t total = 64;  // the pages' heading
    for (size_t i = 0; i < all_codes.size(); ++i) total += summary_page(i).size();
    return total;
  }();
  return budget;
}

// The message (property 0) or a property's value (property 1), escaped.
void append_command_text(std::string* out, std::string_view text, int32_t property) {
  for (const char c : text) {
    if (c == '%') {
      out->append("%25");
    } else if (c == '\r') {
      out->append("%0D");
    } else if (c == '\n') {
      out->append("%0A");
    } else if (property && c == ':') {
      out->append("%3A");
    } else if (property && c == ',') {
      out->append("%2C");
    } else {
      out->push_back(c);
    }
  }
}

// A cell of a Markdown table, as the header says: Markdown's own marks
// escaped with a backslash, and the backslash of a hex escape doubled.
constexpr markup_rules cell_rules() {
  markup_rules rules = markup_base_rules();
  rules.ascii['"'] = "&quot;";
  rules.ascii['\n'] = "<br>";
  rules.ascii['|'] = "\\|";
  rules.ascii['\\'] = "\\\\";
  rules.ascii['`'] = "\\`";
  rules.ascii['*'] = "\\*";
  rules.ascii['_'] = "\\_";
  rules.ascii['['] = "\\[";
  rules.ascii[']'] = "\\]";
  rules.ascii['~'] = "\\~";
  rules.ascii['$'] = "\\$";
  rules.ascii['!'] = "\\!";
  rules.hex_prefix = "\\\\x";
  return rules;
}
constexpr markup_rules markdown_cell_rules = cell_rules();

void append_cell(std::string* out, std::string_view text) {
  append_markup(out, text, markdown_cell_rules);
}

// The records of an input's part: a type byte, then its fields, each its
// length in decimal, a colon and its bytes.
inline constexpr char record_file = 'B';     // fields: the path as a property, as a cell
inline constexpr char record_finding = 'F';  // a kind byte; the annotation, the row
inline constexpr char record_verdict = 'V';  // a verdict byte

void append_field(std::string* out, std::string_view field) {
  out->append(std::to_string(field.size()));
  out->push_back(':');
  out->append(field);
}

// Kinds, by severity: info, warning, error.
constexpr const char* command_of[3] = {"notice", "warning", "error"};

std::string_view path_of(const form_input* input) {
  return input->path != nullptr ? std::string_view(input->path) : std::string_view();
}

void github_begin_file(form_input* input, const char* name, int32_t opened) {
  (void)name;
  (void)opened;
  append_record(&input->result->output, [&](std::string* out) {
    std::string property;
    append_command_text(&property, path_of(input), 1);
    std::string cell;
    append_cell(&cell, path_of(input));
    out->push_back(record_file);
    append_field(out, property);
    append_field(out, cell);
  });
}

void github_on_finding(form_input* input, const finding& found) {
  const int32_t severity = found.code->severity;
  append_record(&input->result->output, [&](std::string* out) {
    const std::string_view message = view_of(bare_message(found.text));
    std::string line = std::string("::") + command_of[severity] + " file=";
    append_command_text(&line, path_of(input), 1);
    line.append(",title=");
    append_command_text(&line, found.code->name, 1);
    line.append("::");
    append_command_text(&line, message, 0);
    if (found.offset >= 0) line.append(" (offset " + std::to_string(found.offset) + ")");
    line.push_back('\n');
    // Info goes in no row: the table lists warnings and errors.
    std::string row;
    if (severity != severity_info) {
      row.append("| ");
      append_cell(&row, path_of(input));
      row.append(" | [");
      append_cell(&row, found.code->name);
      row.append("](#" + page_anchor(*found.code) + ") | ");
      row.append(severity_word(severity));
      row.append(" | ");
      if (found.offset >= 0) row.append(std::to_string(found.offset));
      row.append(" | ");
      append_cell(&row, message);
      row.append(" |\n");
    }
    out->push_back(record_finding);
    out->push_back(static_cast<char>('0' + severity));
    append_field(out, line);
    append_field(out, row);
    append_field(out, std::to_string(all_codes_index(*found.code)));
  });
}

// Verdicts, in the summary's order.
constexpr const char* verdict_words[4] = {"clean", "warnings", "errors", "unreadable"};

void github_end_file(form_input* input, const file_report& file) {
  (void)file;
  const check_result& result = *input->result;
  const int32_t verdict = result.unreadable                     ? 3
                          : result.counts[severity_error] > 0   ? 2
                          : result.counts[severity_warning] > 0 ? 1
                                                                : 0;
  append_record(&input->result->output, [&](std::string* out) {
    out->push_back(record_verdict);
    out->push_back(static_cast<char>('0' + verdict));
  });
}

// What the run holds of one kind of annotation.
struct kind_tally {
  struct held {
    int64_t file = 0;  // the input's number in the run
    std::string line;
  };
  struct file_count {
    int64_t file = 0;
    std::string path;  // as a property
    int64_t count = 0;
  };
  std::vector<held> first;        // the first annotations_per_kind findings
  std::vector<file_count> files;  // the files they lie in, in order, with all their findings
  int64_t total = 0;
  int64_t other_findings = 0;  // in files that none of first lies in
  int64_t other_files = 0;
  int64_t last_other_file = -1;
};

struct github_run {
  kind_tally kinds[3];
  std::string carry;  // a record cut by the end of a part (none, as parts are handed on)
  int64_t file = -1;  // the current input's number
  std::string path_property;
  std::string path_cell;
  int64_t verdicts[4] = {0, 0, 0, 0};
  const char* summary_path = nullptr;  // GITHUB_STEP_SUMMARY, or null
  std::string rows;
  int64_t rows_left_out = 0;
  // The codes of the rows written, by their place in all_codes.
  std::vector<unsigned char> codes_shown = std::vector<unsigned char>(all_codes.size(), 0);
};

void count_finding(github_run* state, int32_t severity, std::string_view line, std::string_view row,
                   size_t code_index) {
  kind_tally& kind = state->kinds[severity];
  ++kind.total;
  if (kind.first.size() < annotations_per_kind) {
    kind.first.push_back(kind_tally::held{state->file, std::string(line)});
    if (kind.files.empty() || kind.files.back().file != state->file) {
      kind.files.push_back(kind_tally::file_count{state->file, state->path_property, 0});
    }
    ++kind.files.back().count;
  } else if (!kind.files.empty() && kind.files.back().file == state->file) {
    ++kind.files.back().count;
  } else {
    ++kind.other_findings;
    if (kind.last_other_file != state->file) {
      ++kind.other_files;
      kind.last_other_file = state->file;
    }
  }
  if (state->summary_path == nullptr || row.empty()) return;
  if (state->rows_left_out == 0 &&
      state->rows.size() + row.size() <= summary_limit - summary_frame - pages_budget()) {
    state->rows.append(row);
    if (code_index < state->codes_shown.size()) state->codes_shown[code_index] = 1;
  } else {
    ++state->rows_left_out;
  }
}

// Reads one field at *at; returns 0 when the part ends before it does.
int32_t take_field(std::string_view part, size_t* at, std::string_view* field) {
  size_t length = 0;
  size_t i = *at;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    length = length * 10 + static_cast<size_t>(part[i] - '0');
  }
  if (i >= part.size() || part[i] != ':' || part.size() - i - 1 < length) return 0;
  *field = part.substr(i + 1, length);
  *at = i + 1 + length;
  return 1;
}

// Takes the records of part in; returns the bytes used, which stop short
// of the end only at a record the part holds in part.
size_t take_records(github_run* state, std::string_view part) {
  size_t at = 0;
  while (at < part.size()) {
    size_t next = at + 1;
    const char type = part[at];
    if (type == record_file) {
      std::string_view property;
      std::string_view cell;
      if (!take_field(part, &next, &property) || !take_field(part, &next, &cell)) break;
      ++state->file;
      state->path_property.assign(property);
      state->path_cell.assign(cell);
    } else if (type == record_finding) {
      std::string_view line;
      std::string_view row;
      std::string_view code;
      if (next >= part.size()) break;
      const int32_t severity = part[next] - '0';
      ++next;
      if (!take_field(part, &next, &line) || !take_field(part, &next, &row) ||
          !take_field(part, &next, &code)) {
        break;
      }
      size_t code_index = 0;
      for (const char digit : code) code_index = code_index * 10 + static_cast<size_t>(digit - '0');
      if (severity >= 0 && severity <= 2) count_finding(state, severity, line, row, code_index);
    } else if (type == record_verdict) {
      if (next >= part.size()) break;
      const int32_t verdict = part[next] - '0';
      ++next;
      if (verdict >= 0 && verdict <= 3) ++state->verdicts[verdict];
    }
    at = next;
  }
  return at;
}

void github_begin_run(form_run* run) {
  github_run* state = form_state_of<github_run>(&run->state);
  const char* summary = std::getenv("GITHUB_STEP_SUMMARY");
  if (summary != nullptr && summary[0] != '\0') state->summary_path = summary;
}

void github_write_part(form_run* run, std::string_view part) {
  github_run* state = form_state_of<github_run>(&run->state);
  try {
    if (state->carry.empty()) {
      const size_t used = take_records(state, part);
      state->carry.assign(part.substr(used));
    } else {
      state->carry.append(part);
      const size_t used = take_records(state, state->carry);
      state->carry.erase(0, used);
    }
  } catch (const std::bad_alloc&) {
    // What was gathered stands; the records that did not fit are lost.
  }
}

std::string counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The annotations of one kind, as the header says.
void write_kind(std::FILE* out, const kind_tally& kind, const char* command) {
  if (kind.total <= static_cast<int64_t>(annotations_per_kind)) {
    for (const kind_tally::held& h : kind.first) std::fwrite(h.line.data(), 1, h.line.size(), out);
    return;
  }
  // The most findings written one by one that leave room for the folds.
  size_t shown = kind.first.size();
  for (; shown > 0; --shown) {
    size_t annotations = shown;
    int64_t folded = 0;
    size_t f = 0;
    for (size_t i = 0; i < kind.files.size() && kind.files[i].file <= kind.first[shown - 1].file;
         ++i, ++f) {
      int64_t in_file = 0;
      for (size_t k = 0; k < shown; ++k) in_file += kind.first[k].file == kind.files[i].file;
      if (kind.files[i].count > in_file) ++annotations;
      folded += kind.files[i].count;
    }
    if (kind.total > folded) ++annotations;
    if (annotations <= annotations_per_kind) break;
  }
  std::string lines;
  size_t k = 0;
  int64_t in_folded_files = 0;
  size_t i = 0;
  for (; i < kind.files.size() && k < shown; ++i) {
    const kind_tally::file_count& file = kind.files[i];
    int64_t in_file = 0;
    for (; k < shown && kind.first[k].file == file.file; ++k, ++in_file)
      lines += kind.first[k].line;
    in_folded_files += file.count;
    if (file.count > in_file) {
      lines += std::string("::") + command + " file=" + file.path + ",title=korrin-check::and " +
               counted(file.count - in_file, "more finding", "more findings") +
               " in this file; see the step summary\n";
    }
  }
  const int64_t rest = kind.total - in_folded_files;
  if (rest > 0) {
    const int64_t rest_files = kind.other_files + static_cast<int64_t>(kind.files.size() - i);
    lines += std::string("::") + command + " title=korrin-check::and " +
             counted(rest, "more finding", "more findings") + " in " +
             counted(rest_files, "more file", "more files") + "; see the step summary\n";
  }
  std::fwrite(lines.data(), 1, lines.size(), out);
}

void append_summary(const github_run& state) {
  std::string text = "### korrin-check\n\n| inputs | clean | warnings | errors | unreadable |\n";
  text += "|---:|---:|---:|---:|---:|\n|";
  int64_t inputs = 0;
  for (const int64_t count : state.verdicts) inputs += count;
  text += " " + std::to_string(inputs) + " |";
  for (const int64_t count : state.verdicts) text += " " + std::to_string(count) + " |";
  text += "\n\n";
  if (state.rows.empty() && state.rows_left_out == 0) {
    text += "No warning or error.\n";
  } else {
    text += "| path | code | severity | offset | message |\n|---|---|---|---:|---|\n";
    text += state.rows;
    if (state.rows_left_out > 0) {
      text += "\n" + counted(state.rows_left_out, "more row was", "more rows were") +
              " left out: a step's summary holds at most 1 MiB.\n";
    }
    text += "\n#### The codes in the table\n\n";
    for (size_t i = 0; i < state.codes_shown.size(); ++i) {
      if (state.codes_shown[i]) text += summary_page(i);
    }
  }
  text += "\n";
  const int fd = open(state.summary_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  int32_t error = fd < 0 ? errno : 0;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    std::fprintf(stderr, "%s: appending the step summary to '%s' failed: %s\n", check_program_name,
                 state.summary_path, std::strerror(error));
  }
}

void github_end_run(form_run* run, int32_t status) {
  (void)status;
  github_run* state = form_state_of<github_run>(&run->state);
  for (int32_t severity = severity_error; severity >= severity_info; --severity) {
    try {
      write_kind(run->out, state->kinds[severity], command_of[severity]);
    } catch (const std::bad_alloc&) {
      // The kind's annotations are left out: memory ran out making them.
    }
  }
  if (state->summary_path != nullptr) {
    try {
      append_summary(*state);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: appending the step summary to '%s' failed: %s\n",
                   check_program_name, state->summary_path, std::strerror(ENOMEM));
    }
  }
}

}  // namespace

extern const output_form github_form = {
    .name = "github",
    .people_messages = 1,
    .begin_run = github_begin_run,
    .end_run = github_end_run,
    .write_part = github_write_part,
    .begin_file = github_begin_file,
    .on_finding = github_on_finding,
    .end_file = github_end_file,
};

}  // namespace korrin
