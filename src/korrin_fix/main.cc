// korrin-fix: repairs what can be repaired in an Ogg file's container
// without changing one audio packet, shows the plan first, and proves it.
#include <cstdio>

#include "korrin_fix/fix_program.h"

int main(int argc, char** argv) {
  korrin::fix_settings settings;
  const int32_t usage = korrin::parse_fix_options(argc, argv, &settings, stderr);
  if (usage != 0) return usage;
  const int32_t status = korrin::run_fix(settings, stdout, stderr);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the plan to standard output\n",
                 korrin::fix_program_name);
    return status == 0 ? korrin::fix_exit_unusable : status;
  }
  return status;
}
