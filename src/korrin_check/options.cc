/*
 * Turns the command line into one check_settings, or into a single line on err that says what is
 * wrong with it. getopt_long hands over the options one at a time. Each is offered to the input
 * options, then to the decode options, and what neither takes goes to the main switch. A bad value
 * ends the parse where it is met. Rules between options wait until all have been read, because
 * options may come in any order, and a default that depends on the form is settled after the form
 * is.
 */
#include "korrin_check/options.h"

#include <getopt.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "korrin_check/code_pages.h"
#include "korrin_check/form_paths.h"

namespace korrin {
namespace {

// The help, around its line for -f, which names the forms.
constexpr char help_head[] =
    "Usage: korrin-check [OPTIONS] PATH...\n"
    "Checks Ogg Opus files and writes every finding as data: each with a stable\n"
    "code, a severity and a byte offset. PATH is a file, a directory (with -r)\n"
    "or - for standard input.\n"
    "\n"
    "  -f, --format=FORMAT    ";
constexpr char help_tail[] =
    "  -j, --jobs=N           scan N files at once, at most one per processor\n"
    "                         (default: the processor count); the output is the\n"
    "                         same for every N\n"
    "  -r, --recursive        walk directories, names sorted\n"
    "      --ext=EXT,...      with -r, scan only files with these endings\n"
    "  -i, --include=CODE,... only these codes (a prefix such as opus.comment\n"
    "                         selects a family)\n"
    "  -e, --exclude=CODE,... all but these codes\n"
    "  -S, --severity=LEVEL   lowest severity to write: info, warning or error\n"
    "                         (default: warning; info for text)\n"
    "      --full-comments    show comments over 4 KiB whole in the stream records\n"
    "      --audio-digest     give each stream record the SHA-256 of its audio\n"
    "                         packets (audio_sha256)\n"
    "      --pages            with jsonl, a record of every page and every hole\n"
    "      --decode           also decode the audio with the codecs' libraries,\n"
    "                         and give its figures in the stream records\n"
    "      --clip-limit=N     with --decode, warn of more than N clipped samples\n"
    "      --silence-limit=SECONDS\n"
    "                         with --decode, warn of a longer silence\n"
    "      --files-from=FILE  also check the files FILE names (- for standard\n"
    "                         input), one a line, after the PATHs given\n"
    "  -0, --null             names in that list end in NUL (find -print0), and\n"
    "                         so do the paths -l writes\n"
    "  -l, --files-with-findings\n"
    "                         write only the paths of inputs with a warning or\n"
    "                         an error (or a finding at the level of -S)\n"
    "      --summary          write a summary of the run on standard error\n"
    "                         (always when it is a terminal)\n"
    "      --list-codes       every code with its severity, origin and meaning\n"
    "      --fail-on=LEVEL    the lowest severity that fails the run: warning or\n"
    "                         error (default: warning)\n"
    "      --config=FILE      read settings from FILE (default: .korrin-check.toml\n"
    "                         in this folder or the nearest above it)\n"
    "      --no-config        read no config file\n"
    "      --baseline=FILE    leave out the findings FILE holds\n"
    "      --write-baseline=FILE\n"
    "                         write the run's warnings and errors to FILE\n"
    "      --explain=CODE     the page of a code: its rule, what players do, the\n"
    "                         usual causes, the repair and the exact messages\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 nothing found, 1 the worst was a warning, 2 the worst was an\n"
    "error (with --fail-on=error, a warning leaves it 0), 3 an input could not be\n"
    "opened or read, 4 bad usage, a bad config file or a bad baseline.\n";

// Options without a letter get numbers above every char value, so none can be mistaken for a short
// option in the switches or in the test of optopt against 256.
constexpr int32_t option_ext = 1000;
constexpr int32_t option_list_codes = 1001;
constexpr int32_t option_full_comments = 1002;
// The config file's and the baseline's options.
constexpr int32_t option_config = 1100;
constexpr int32_t option_no_config = 1101;
constexpr int32_t option_fail_on = 1102;
constexpr int32_t option_baseline = 1103;
constexpr int32_t option_write_baseline = 1104;
constexpr int32_t option_files_from = 1003;
constexpr int32_t option_summary = 1004;
constexpr int32_t option_explain = 1005;
constexpr int32_t option_pages = 1006;
constexpr int32_t option_decode = 1007;
constexpr int32_t option_clip_limit = 1008;
constexpr int32_t option_silence_limit = 1009;
constexpr int32_t option_audio_digest = 1010;

// Each flag pointer is null, so getopt_long returns the last field as the option's value. An entry
// that shares its value with a letter is therefore handled by the same case as that letter. The
// entry of nulls ends the table for getopt_long.
constexpr option long_options[] = {
    {"format", required_argument, nullptr, 'f'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"ext", required_argument, nullptr, option_ext},
    {"include", required_argument, nullptr, 'i'},
    {"exclude", required_argument, nullptr, 'e'},
    {"severity", required_argument, nullptr, 'S'},
    {"list-codes", no_argument, nullptr, option_list_codes},
    {"full-comments", no_argument, nullptr, option_full_comments},
    {"audio-digest", no_argument, nullptr, option_audio_digest},
    {"pages", no_argument, nullptr, option_pages},
    {"decode", no_argument, nullptr, option_decode},
    {"clip-limit", required_argument, nullptr, option_clip_limit},
    {"silence-limit", required_argument, nullptr, option_silence_limit},
    {"config", required_argument, nullptr, option_config},
    {"no-config", no_argument, nullptr, option_no_config},
    {"fail-on", required_argument, nullptr, option_fail_on},
    {"baseline", required_argument, nullptr, option_baseline},
    {"write-baseline", required_argument, nullptr, option_write_baseline},
    {"files-from", required_argument, nullptr, option_files_from},
    {"null", no_argument, nullptr, '0'},
    {"files-with-findings", no_argument, nullptr, 'l'},
    {"summary", no_argument, nullptr, option_summary},
    {"explain", required_argument, nullptr, option_explain},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option's long name for messages: "--format" for -f and --format alike.
const char* long_name_of(int32_t option) {
  // The parameter hides the type of the same name, hence the word struct. The closing entry has no
  // name and must be skipped by that, since its value is 0.
  for (const struct option& o : long_options) {
    if (o.name != nullptr && o.val == option) return o.name;
  }
  return "?";
}

// The comma-separated items of value; an empty item makes the list bad.
int32_t split_list(const char* value, std::vector<std::string>* items) {
  // For "a,b" the first pass takes "a" and leaves "b", and the second finds no comma, takes "b"
  // and returns 0. An empty value, "a,,b" and "a," all reach an empty item and return -1. Items
  // split off before that stay in the vector, so a caller must not use it after a failure.
  std::string_view rest(value);
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos, and substr then takes all that is left.
    const std::string_view item = rest.substr(0, comma);
    if (item.empty()) return -1;
    items->emplace_back(item);
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
  }
}

// Always returns -1, so that a caller can report and fail in one return statement. The message
// uses the long name even when the letter was typed.
int32_t bad_value(std::FILE* err, int32_t option, const char* value, const char* expected) {
  std::fprintf(err, "%s: bad value '%s' for option '--%s' (%s)\n", check_program_name, value,
               long_name_of(option), expected);
  return -1;
}

// Every item must select at least one known code, so that a misspelt code
// is reported rather than silently selecting nothing.
int32_t take_codes(std::FILE* err, int32_t option, const char* value,
                   std::vector<std::string>* patterns) {
  // The list is split in full before any item is looked up, so a list with an empty item adds
  // nothing to patterns. A code that matches nothing stops the loop later, when the items before
  // it have already been added; the parse fails then, and the settings are not meant to be used.
  std::vector<std::string> items;
  if (split_list(value, &items) != 0) return bad_value(err, option, value, "a list of codes");
  for (const std::string& item : items) {
    int32_t matched = 0;
    for (const code_info* c : all_codes) matched |= pattern_selects(item, c->name);
    if (!matched) {
      std::fprintf(err, "%s: no code matches '%s' (option '--%s'); see --list-codes\n",
                   check_program_name, item.c_str(), long_name_of(option));
      return -1;
    }
    // Patterns are added to those already there, so -i a -i b selects the same as -i a,b.
    patterns->push_back(item);
  }
  return 0;
}

// The options that choose and list the inputs (--files-from, -0, -l,
// --summary). Returns 1 when option is one of them (taken, or -1 after a
// line on err for a bad value), 0 when it is not.
int32_t take_input_option(int32_t option, const char* value, check_settings* settings,
                          std::FILE* err) {
  // value is null for an option that takes none, so only a case whose option requires a value may
  // read it.
  switch (option) {
    case option_files_from:
      // An empty files_from stands for "not given" in the checks after the loop, so an empty name
      // must not get through.
      if (*value == '\0') return bad_value(err, option, value, "a file, or - for standard input");
      settings->files_from = value;
      return 1;
    case '0':
      settings->null_separated = 1;
      return 1;
    case 'l':
      settings->files_with_findings = 1;
      return 1;
    case option_summary:
      settings->summary = 1;
      return 1;
    default:
      return 0;
  }
}

// The options of the decode (--decode, --clip-limit, --silence-limit);
// a limit asks for the decode. Returns as take_input_option does.
int32_t take_decode_option(int32_t option, const char* value, check_settings* settings,
                           std::FILE* err) {
  switch (option) {
    case option_decode:
      settings->decode = 1;
      return 1;
    case option_clip_limit: {
      char* end = nullptr;
      errno = 0;
      const long long limit = std::strtoll(value, &end, 10);
      // strtoll would take leading blanks and a sign, so the first character has to be a digit;
      // this also refuses an empty value. "12x" fails because end stops at the x, and a number too
      // large for long long fails through errno, which is why errno is cleared before the call.
      if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || limit < 0)
        return bad_value(err, option, value, "a whole number of samples, 0 or more");
      settings->clip_limit = limit;
      settings->decode = 1;
      return 1;
    }
    case option_silence_limit: {
      char* end = nullptr;
      errno = 0;
      const double limit = std::strtod(value, &end);
      // Digits and a point only: no sign, exponent, hex form, inf or nan.
      const bool plain = value[std::strspn(value, "0123456789.")] == '\0';
      // The character test alone would let "1.2.3" and "." through. strtod stops at the second
      // point of the first and converts nothing of the other, so *end is not the terminating zero
      // in either case. A row of digits too long for a double sets errno.
      if (*value == '\0' || !plain || *end != '\0' || errno != 0 || !(limit >= 0))
        return bad_value(err, option, value, "a number of seconds, 0 or more");
      settings->silence_limit = limit;
      settings->decode = 1;
      return 1;
    }
    default:
      return 0;
  }
}

// The input options against the rest, once all are read: -l writes paths
// in a form of its own, and standard input is either the list or an input.
int32_t check_input_options(check_settings* settings, std::FILE* err) {
  // This comes first because it replaces the form, and the test of --pages below must see the form
  // that will really be used. The test of form_given has to come before the replacement, while
  // settings->form is still the one asked for by name.
  if (settings->files_with_findings) {
    if (settings->form_given) {
      std::fprintf(err, "%s: option '--files-with-findings' writes paths, not '--format=%s'\n",
                   check_program_name, settings->form->name);
      return -1;
    }
    if (settings->list_codes) {
      std::fprintf(err, "%s: option '--files-with-findings' does not go with '--list-codes'\n",
                   check_program_name);
      return -1;
    }
    settings->form = &files_with_findings_form;
  }
  if (settings->pages && settings->form->page_records != page_records_asked) {
    // The string built for the form's name is a temporary that lives until the whole fprintf call
    // is done, so the pointer from c_str() holds long enough. It could not be kept in a variable
    // and printed afterwards.
    std::fprintf(
        err, "%s: option '--pages' writes JSON Lines records, not '%s'\n", check_program_name,
        settings->files_with_findings ? "--files-with-findings"
                                      : ("--format=" + std::string(settings->form->name)).c_str());
    return -1;
  }
  // Only the list file is tested here; paths given as arguments are refused with --list-codes by
  // parse_check_options itself.
  if (settings->list_codes && !settings->files_from.empty()) {
    std::fprintf(err, "%s: option '--list-codes' takes no path (got '--files-from=%s')\n",
                 check_program_name, settings->files_from.c_str());
    return -1;
  }
  // Standard input can be read through only once, so its bytes cannot serve as list and as audio.
  // Only "-" counts: a list from a named file goes together with "-" as an input.
  if (settings->files_from == "-") {
    for (const std::string& path : settings->paths) {
      if (path != "-") continue;
      std::fprintf(err,
                   "%s: standard input cannot be both the list of '--files-from=-' and an "
                   "input\n",
                   check_program_name);
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Gives at least 1 on every way out, so the result can be used as a cap on jobs.
int32_t usable_processors() {
  // The processors this process may run on, which a container or taskset
  // may make fewer than the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
  // Reached when the affinity call fails, as it does where the kernel's mask is larger than
  // cpu_set_t. hardware_concurrency returns 0 when it cannot tell, which counts as one processor
  // here.
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : static_cast<int32_t>(processors > 1024 ? 1024 : processors);
}

// The result lies from 1 to the processor count, with a count below 1 taken as 1. On 8 processors
// a request for 64 gives 8, one for 3 gives 3 and one for 0 gives 1.
int32_t capped_jobs(int32_t requested, int32_t processors) {
  const int32_t cap = processors < 1 ? 1 : processors;
  return requested < 1 ? 1 : requested > cap ? cap : requested;
}

// Returns 0 when the settings are ready for a run, 1 when the help or the version was written and
// nothing is left to do, and -1 after one line on err. What settings held before is discarded, and
// after -1 it may be only partly filled. The first of forms is the default form.
int32_t parse_check_options(int argc, char** argv, check_settings* settings, std::FILE* out,
                            std::FILE* err, form_list forms) {
  *settings = check_settings{};
  if (!forms.empty()) settings->form = forms[0];
  const int32_t processors = usable_processors();
  // Asking for the largest number allowed and capping it gives the default of one job per
  // processor.
  settings->jobs = capped_jobs(1024, processors);
  // -1 marks that no -S was seen. The default belongs to the form, and -f may come after -S or -l
  // may replace the form, so it is filled in only after the loop. This relies on the severities
  // being 0 or more.
  int32_t threshold = -1;
  opterr = 0;  // every message here is one line that names the option
  optind = 0;  // full reset, so a second parse in one process starts afresh
  for (;;) {
    // The colon at the head of the letters makes getopt_long return ':' for a missing value, where
    // it would otherwise return '?' as for an unknown option. A colon after a letter means that
    // the letter takes a value.
    const int option = getopt_long(argc, argv, ":f:j:ri:e:S:hV0l", long_options, nullptr);
    if (option == -1) break;
    // 0 means the option belongs to neither helper and goes on to the switch. A negative result
    // has already been reported, so nothing more is printed for it.
    int32_t taken = take_input_option(option, optarg, settings, err);
    if (taken == 0) taken = take_decode_option(option, optarg, settings, err);
    if (taken < 0) return -1;
    if (taken > 0) continue;
    switch (option) {
      case 'f':
        settings->form_given = 1;
        settings->form = find_form(forms, optarg);
        if (settings->form == nullptr) {
          return bad_value(err, option, optarg, form_choices(forms, 0).c_str());
        }
        break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        const long jobs = std::strtol(optarg, &end, 10);
        // end == optarg catches an empty value, where *end is already zero and strtol gives no
        // error. The upper bound also keeps the number inside int32_t for the cast below.
        if (end == optarg || *end != '\0' || errno != 0 || jobs < 1 || jobs > 1024) {
          return bad_value(err, option, optarg, "a number from 1 to 1024");
        }
        settings->jobs = capped_jobs(static_cast<int32_t>(jobs), processors);
        break;
      }
      case 'r':
        settings->recursive = 1;
        break;
      case option_ext: {
        std::vector<std::string> items;
        if (split_list(optarg, &items) != 0) {
          return bad_value(err, option, optarg, "a list of file name endings");
        }
        for (std::string& item : items) {
          // ".OPUS" and "opus" both become "opus": one leading dot goes and ASCII capitals are
          // lowered, whatever the locale. front() needs an item that is not empty, which
          // split_list has made sure of. An item that was only a dot is empty after the erase and
          // is refused.
          if (item.front() == '.') item.erase(0, 1);
          if (item.empty()) return bad_value(err, option, optarg, "a list of file name endings");
          for (char& c : item) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          }
          settings->extensions.push_back(item);
        }
        break;
      }
      case 'i':
        if (take_codes(err, option, optarg, &settings->selection.includes) != 0) return -1;
        break;
      case 'e':
        if (take_codes(err, option, optarg, &settings->selection.excludes) != 0) return -1;
        break;
      case 'S':
        if (std::strcmp(optarg, "info") == 0) {
          threshold = severity_info;
        } else if (std::strcmp(optarg, "warning") == 0) {
          threshold = severity_warning;
        } else if (std::strcmp(optarg, "error") == 0) {
          threshold = severity_error;
        } else {
          return bad_value(err, option, optarg, "info, warning or error");
        }
        break;
      case option_list_codes:
        settings->list_codes = 1;
        break;
      case option_full_comments:
        settings->full_comments = 1;
        break;
      case option_audio_digest:
        settings->audio_digest = 1;
        break;
      case option_pages:
        settings->pages = 1;
        break;
      case option_config:
        if (*optarg == '\0') return bad_value(err, option, optarg, "a file name");
        settings->config_path = optarg;
        break;
      case option_no_config:
        settings->no_config = 1;
        break;
      case option_fail_on:
        if (std::strcmp(optarg, "warning") == 0) {
          settings->fail_on = severity_warning;
        } else if (std::strcmp(optarg, "error") == 0) {
          settings->fail_on = severity_error;
        } else {
          return bad_value(err, option, optarg, "warning or error");
        }
        // Lets later code tell a level chosen on the command line from the default, even when the
        // two are equal.
        settings->fail_on_given = 1;
        break;
      // One case serves both options, as they differ only in the field written. Given twice, the
      // later name replaces the earlier.
      case option_baseline:
      case option_write_baseline:
        if (*optarg == '\0') return bad_value(err, option, optarg, "a file name");
        (option == option_baseline ? settings->baseline_path : settings->write_baseline_path) =
            optarg;
        break;
      case option_explain:
        // A page is of one code, named whole: a family has no page.
        if (find_code(optarg) == nullptr) {
          std::fprintf(err, "%s: no code is called '%s' (option '--explain'); see --list-codes\n",
                       check_program_name, optarg);
          return -1;
        }
        // The option may be repeated; the codes are kept in the order given.
        settings->explain.emplace_back(optarg);
        break;
      case 'h':
        // Returns at once, so options after -h are not looked at and the checks between options do
        // not run. A bad value before it has already ended the parse.
        std::fprintf(out, "%s%s\n%s", help_head, form_choices(forms, 1).c_str(), help_tail);
        return 1;
      case 'V':
        std::fprintf(out, "%s from %s %s\n", check_program_name, check_package_name, check_version);
        return 1;
      case ':': {
        // optopt is the letter, or the long option's value; argv names it
        // as typed either way.
        const char* typed = argv[optind - 1];
        // For -f and --format alike optopt is 'f', so the leading dashes of the typed word decide.
        // "-rf" without a value is reported as "-f", and "--format" as it was typed.
        std::string name = optopt > 0 && optopt < 256 && std::strncmp(typed, "--", 2) != 0
                               ? std::string("-") + static_cast<char>(optopt)
                               : std::string(typed);
        std::fprintf(err, "%s: option '%s' needs a value\n", check_program_name, name.c_str());
        return -1;
      }
      default: {
        // An unknown option: a letter (optopt) inside a cluster, or a long
        // option spelt as typed, without any "=value".
        std::string name;
        if (optopt != 0) {
          name = std::string("-") + static_cast<char>(optopt);
        } else {
          const char* typed = argv[optind - 1];
          // "--colour=red" is reported as "--colour". Without an equals sign find returns npos and
          // the whole word is kept.
          name = std::string(typed).substr(0, std::string_view(typed).find('='));
        }
        std::fprintf(err, "%s: unknown option '%s'\n", check_program_name, name.c_str());
        return -1;
      }
    }
  }
  // getopt_long has by now moved the words that are not options behind the others, so paths may
  // stand between options on the command line. A lone "-" counts as such a word, and so does
  // everything after "--".
  for (int i = optind; i < argc; ++i) settings->paths.emplace_back(argv[i]);
  // Must run before the threshold is set: with -l it changes settings->form, and the default has
  // to come from the new one.
  if (check_input_options(settings, err) != 0) return -1;
  settings->threshold = threshold >= 0 ? threshold : settings->form->default_threshold;
  if (settings->list_codes) {
    // The code list is written in a form that lists codes, and is all the
    // run does: a path would go unchecked.
    if (settings->form_given && settings->form->write_codes == nullptr) {
      std::string listing;
      for (const output_form* f : forms) {
        if (f->write_codes == nullptr) continue;
        if (!listing.empty()) listing += " or ";
        listing += f->name;
      }
      std::fprintf(err, "%s: bad value '%s' for option '--format' with '--list-codes' (%s)\n",
                   check_program_name, settings->form->name, listing.c_str());
      return -1;
    }
    if (!settings->paths.empty()) {
      std::fprintf(err, "%s: option '--list-codes' takes no path (got '%s')\n", check_program_name,
                   settings->paths[0].c_str());
      return -1;
    }
  }
  // Stands before the test for a missing input, because a run that only explains codes has none
  // and returns 0 from here.
  if (!settings->explain.empty()) {
    // The pages are all the run does, in one form of their own.
    if (settings->list_codes || settings->form_given) {
      std::fprintf(err, "%s: option '--explain' goes without '%s'\n", check_program_name,
                   settings->list_codes ? "--list-codes" : "--format");
      return -1;
    }
    if (!settings->paths.empty() || !settings->files_from.empty()) {
      std::fprintf(err, "%s: option '--explain' takes no path (got '%s')\n", check_program_name,
                   !settings->paths.empty() ? settings->paths[0].c_str()
                                            : ("--files-from=" + settings->files_from).c_str());
      return -1;
    }
    return 0;
  }
  // A list from --files-from counts as input even without a path, and --list-codes needs neither.
  if (settings->paths.empty() && settings->files_from.empty() && !settings->list_codes) {
    std::fprintf(err, "%s: no input path given; \"%s --help\" for help\n", check_program_name,
                 check_program_name);
    return -1;
  }
  return 0;
}

}  // namespace korrin
