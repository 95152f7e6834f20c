#include "korrin_check/form.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "korrin_check/input_digest.h"
#include "korrin_check/options.h"

namespace korrin {

// Each registered form's table, defined in its own file.
#define KORRIN_CHECK_FORM(name) extern const output_form name##_form;
#include "korrin_check/form_list.def"
#undef KORRIN_CHECK_FORM

namespace {

constexpr const output_form* registered_forms[] = {
#define KORRIN_CHECK_FORM(name) &name##_form,
#include "korrin_check/form_list.def"
#undef KORRIN_CHECK_FORM
};

}  // namespace

const std::string& content_sha256_of(form_input* input) {
  if (!input->content_digest_tried && input->descriptor >= 0) {
    input->content_digest_tried = 1;
    sha256_of_file(input->descriptor, &input->content_sha256);
  }
  return input->content_sha256;
}

form_list every_form() { return registered_forms; }

const output_form* default_form() { return registered_forms[0]; }

const output_form* find_form(form_list forms, std::string_view name) {
  for (const output_form* form : forms) {
    if (name == form->name) return form;
  }
  return nullptr;
}

std::string form_choices(form_list forms, int32_t default_marked) {
  std::string choices;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) choices += i + 1 == forms.size() ? " or " : ", ";
    if (i == 0 && default_marked) {
      // Formatted rather than appended: a short constant appended is
      // compiled into stores of immediate bytes, which scanners of the
      // binary's strings (lintian's spelling check) read as a word cut off
      // by the next instruction.
      const int size = std::snprintf(nullptr, 0, "%s (default)", forms[i]->name);
      std::string marked(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
      std::snprintf(marked.data(), marked.size(), "%s (default)", forms[i]->name);
      marked.pop_back();
      choices += marked;
    } else {
      choices += forms[i]->name;
    }
  }
  return choices;
}

namespace {

// Notes why the latest write to the run's output failed, if it did and no
// earlier one had.
void note_write(form_run* run) {
  if (run->write_error == 0 && std::ferror(run->out)) run->write_error = errno != 0 ? errno : EIO;
}

}  // namespace

void form_begin_run(form_run* run, const check_settings& settings, std::FILE* out) {
  *run = form_run{};
  run->form = settings.form;
  run->settings = &settings;
  run->out = out;
  if (run->form->begin_run != nullptr) {
    try {
      run->form->begin_run(run);
    } catch (const std::bad_alloc&) {
      run->out_of_memory = 1;
    }
  }
  note_write(run);
}

void form_write_part(form_run* run, std::string_view part) {
  if (run->out_of_memory) return;
  if (run->form->write_part != nullptr) {
    run->form->write_part(run, part);
  } else if (!part.empty()) {
    std::fwrite(part.data(), 1, part.size(), run->out);
  }
  note_write(run);
}

void form_end_run(form_run* run, int32_t status) {
  if (run->form->end_run != nullptr && !run->out_of_memory) run->form->end_run(run, status);
  note_write(run);
  run->state.reset();
}

}  // namespace korrin
