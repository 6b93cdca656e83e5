// A fuzz target's entry function run over given inputs without libFuzzer:
// every file of each directory named on the command line (or the file
// itself), one call each, in name order. The test build replays the
// committed corpus and the inputs of earlier findings through it, so that a
// fault once found stays fixed. Each input's name is printed before it runs,
// so a sanitizer report names its input; with leak detection on, memory an
// input leaves behind is reported after that input and ends the replay.
// The fuzzing runs' limits hold here too, given with libFuzzer's flags
// before the inputs: an input that takes more than -timeout=SECONDS of CPU
// time, or after which the peak resident size is past -rss_limit_mb=MB,
// ends the replay with its name. The time and the peak of the child
// processes a target runs an input in count as the input's own: such a
// child sets the same alarm for itself (child-run.h), since interval timers
// do not pass through fork, and its peak is that of the waited-for children.
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// The CPU time an input may take, read by the targets that run it in a
// child process.
extern "C" long fuzz_replay_timeout_seconds = 0;

namespace {

namespace fs = std::filesystem;

// A named directory stands for its regular files, sorted; a named file for
// itself. False when a name is neither.
bool collect(const char *name, std::vector<fs::path> &inputs) {
  std::error_code error;
  if (fs::is_regular_file(name, error)) {
    inputs.emplace_back(name);
    return true;
  }
  if (!fs::is_directory(name, error)) return false;
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(name, error))
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  inputs.insert(inputs.end(), files.begin(), files.end());
  return !error;
}

bool read_whole(const fs::path &path, std::vector<uint8_t> &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

struct limits {
  long timeout_seconds = 0;  // CPU time of one input; 0: none
  long rss_limit_mb = 0;     // peak resident size; 0: none
};

// A libFuzzer flag of the form -NAME=NUMBER; false for any other argument.
bool limit_flag(const char *argument, limits &given) {
  struct flag {
    const char *prefix;
    long limits::*field;
  };
  static constexpr flag flags[] = {
      {"-timeout=",     &limits::timeout_seconds},
      {"-rss_limit_mb=", &limits::rss_limit_mb},
  };
  for (const flag &f : flags) {
    size_t length = strlen(f.prefix);
    if (strncmp(argument, f.prefix, length) == 0) {
      given.*f.field = strtol(argument + length, nullptr, 10);
      return true;
    }
  }
  return false;
}

// What the CPU-time alarm writes: made before the input runs, since the
// handler may only write and exit.
char timeout_message[4096];

void on_timeout(int) {
  ssize_t ignored = write(STDERR_FILENO, timeout_message, strlen(timeout_message));
  (void)ignored;
  _exit(1);
}

// Arms (or with 0 seconds disarms) the alarm for the next input.
void set_cpu_alarm(long seconds, const fs::path &input) {
  snprintf(timeout_message, sizeof timeout_message,
           "replay: %s takes more than %ld s of CPU time\n", input.c_str(), seconds);
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_PROF, &timer, nullptr);
}

long peak_rss_mb() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return std::max(self.ru_maxrss, children.ru_maxrss) / 1024;
}

// CPU seconds the waited-for children have taken so far.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool leaked() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Returns 0 at once when leak detection is off.
  return __lsan_do_recoverable_leak_check() != 0;
#endif
#endif
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s INPUT-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  limits given;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && limit_flag(argv[i], given)) continue;
    if (!collect(argv[i], inputs)) {
      fprintf(stderr, "%s: %s: no such file or directory\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  fuzz_replay_timeout_seconds = given.timeout_seconds;
  if (given.timeout_seconds > 0) signal(SIGPROF, on_timeout);
  std::vector<uint8_t> bytes;
  for (const fs::path &input : inputs) {
    if (!read_whole(input, bytes)) {
      fprintf(stderr, "%s: %s: cannot read\n", argv[0], input.c_str());
      return 2;
    }
    fprintf(stderr, "replay: %s\n", input.c_str());
    // An empty vector may hold no storage; the entry function gets a valid
    // pointer all the same, as under libFuzzer.
    static const uint8_t none = 0;
    if (given.timeout_seconds > 0) set_cpu_alarm(given.timeout_seconds, input);
    double children_before = children_cpu_seconds();
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    if (given.timeout_seconds > 0) set_cpu_alarm(0, input);
    double in_children = children_cpu_seconds() - children_before;
    if (given.timeout_seconds > 0 && in_children > double(given.timeout_seconds)) {
      fprintf(stderr, "replay: %s takes %.1f s of CPU time in child processes, past the limit of %ld s\n",
              input.c_str(), in_children, given.timeout_seconds);
      fflush(nullptr);
      _exit(1);
    }
    if (given.rss_limit_mb > 0 && peak_rss_mb() > given.rss_limit_mb) {
      fprintf(stderr, "replay: %s: peak resident size %ld MB, past the limit of %ld MB\n",
              input.c_str(), peak_rss_mb(), given.rss_limit_mb);
      fflush(nullptr);
      _exit(1);
    }
    if (leaked()) {
      // Ended here: the check at exit would report the same leak again.
      fprintf(stderr, "replay: %s leaks\n", input.c_str());
      fflush(nullptr);
      _exit(1);
    }
  }
  fprintf(stderr, "replay: %zu inputs, no fault\n", inputs.size());
  return 0;
}
