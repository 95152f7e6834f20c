// Times commands against each other in one run: the commands are started in
// turn, RUNS times each, with standard input from /dev/null and standard
// output to OUTPUT, and for each its best and median wall time and its peak
// resident memory (from wait4) are printed as key=value pairs, followed by
// the ratios of the first command's times to the second's. With --copies N,
// each run of the first command starts N copies of it at once and lasts
// until the last one ends (its peak is the largest of theirs): what the
// machine gives to that many programs that share nothing. In the first
// command, "{copy}" in an argument stands for the copy's number (0 to N-1),
// so that the copies can share out one piece of work.
// Usage: korrin_measure [--copies N] RUNS OUTPUT COMMAND... [--vs COMMAND...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct outcome {
  double seconds = 0;
  long peak_kib = 0;
};

// Each run forks its copies first, each holding at a pipe, and times from
// their release, all at once, to the end of the last: so that the copies
// start together, and no run is charged for the forks.
outcome run_once(const std::vector<char*>& argv, const char* output, int copies = 1) {
  int release[2];
  if (pipe(release) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  for (int i = 0; i < copies; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      close(release[1]);
      char byte;
      while (read(release[0], &byte, 1) < 0) {
      }
      close(release[0]);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      // The copy's own arguments, with its number for "{copy}".
      std::vector<std::string> own;
      for (char* arg : argv) {
        if (arg == nullptr) break;
        std::string text = arg;
        for (size_t at; (at = text.find("{copy}")) != std::string::npos;)
          text.replace(at, 6, std::to_string(i));
        own.push_back(std::move(text));
      }
      std::vector<char*> own_argv;
      for (std::string& text : own) own_argv.push_back(text.data());
      own_argv.push_back(nullptr);
      execvp(own_argv[0], own_argv.data());
      _exit(127);
    }
  }
  close(release[0]);
  const auto start = std::chrono::steady_clock::now();
  close(release[1]);  // every copy reads the end of the pipe at once
  long peak = 0;
  for (int i = 0; i < copies; ++i) {
    int status = 0;
    rusage usage{};
    if (wait4(-1, &status, 0, &usage) < 0) {
      std::perror("wait4");
      std::exit(2);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 126) {
      std::fprintf(stderr, "korrin_measure: could not run %s\n", argv[0]);
      std::exit(2);
    }
    peak = std::max(peak, usage.ru_maxrss);
  }
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), peak};
}

void print_summary(const char* key, std::vector<outcome>& results, double* min, double* median) {
  std::vector<double> times;
  long peak = 0;
  for (const outcome& r : results) {
    times.push_back(r.seconds);
    peak = std::max(peak, r.peak_kib);
  }
  std::sort(times.begin(), times.end());
  *min = times.front();
  *median = times[times.size() / 2];
  std::printf("%s_min=%.6f %s_median=%.6f %s_peak_kib=%ld ", key, *min, key, *median, key, peak);
}

}  // namespace

int main(int argc, char** argv) {
  int copies = 1;
  int at = 1;
  if (argc > 2 && std::strcmp(argv[1], "--copies") == 0) {
    copies = std::atoi(argv[2]);
    at = 3;
  }
  if (argc - at < 3 || copies <= 0) {
    std::fprintf(stderr, "Usage: %s [--copies N] RUNS OUTPUT COMMAND... [--vs COMMAND...]\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[at]);
  const char* output = argv[at + 1];
  std::vector<char*> first, second;
  bool in_second = false;
  for (int i = at + 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0 && !in_second) {
      in_second = true;
      continue;
    }
    (in_second ? second : first).push_back(argv[i]);
  }
  if (runs <= 0 || first.empty() || (in_second && second.empty())) {
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  first.push_back(nullptr);
  second.push_back(nullptr);
  std::vector<outcome> first_results, second_results;
  for (int i = 0; i < runs; ++i) {
    first_results.push_back(run_once(first, output, copies));
    if (in_second) second_results.push_back(run_once(second, output));
  }
  double first_min, first_median, second_min, second_median;
  print_summary("a", first_results, &first_min, &first_median);
  if (in_second) {
    print_summary("b", second_results, &second_min, &second_median);
    std::printf("ratio_min=%.3f ratio_median=%.3f", first_min / second_min,
                first_median / second_median);
  }
  std::printf("\n");
  return 0;
}
