// Running one whole tool per input in a child process, for the targets whose
// tool keeps its state for the life of the process and never frees it (the
// assembler, the linker). The child's coverage counters are copied back into
// this process, where the fuzzer reads them, and a sanitizer report, a run
// past the memory or time bound, a signal, or an output past its bound in
// the child becomes a crash here, which makes the fuzzer keep the input.
//
// Under the replay the child holds the replay's limit of CPU time itself:
// interval timers do not survive fork, so the parent's alarm never sees the
// child's work. The tools catch only the signals that remove their
// temporaries and leave SIGPROF alone, so the child's alarm holds through
// the tool's run.
#pragma once

#include <elf.h>
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#ifndef KAVO_FUZZ_REPLAY
#define KAVO_FUZZ_REPLAY 0
#endif

// The replay's limit of CPU time an input, in seconds (0: none); defined by
// the replay program only.
extern "C" __attribute__((weak)) long fuzz_replay_timeout_seconds;

namespace child_run {

constexpr int SANITIZER_FOUND_FAULT = 97;
constexpr int TOO_MUCH_MEMORY = 98;
constexpr int TOO_MUCH_TIME = 99;
constexpr long MEMORY_LIMIT_KB = 2L * 1024 * 1024;
constexpr int TIME_LIMIT_SECONDS = 20;
// An input may ask for an output of gigabytes (a section of up to 4 GiB, or
// aligned to 2 GiB), which is no fault; outputs stop at this size with a
// write error instead of filling the disk.
constexpr rlim_t OUTPUT_LIMIT_BYTES = 64 << 20;

struct state {
  uint8_t *counters = nullptr;  // the program's inline 8-bit coverage counters
  uint8_t *shared_counters = nullptr;
  size_t counter_count = 0;
  std::string scratch;
};

inline state &the() {
  static state s;
  return s;
}

inline void copy_counters_out() {
  state &s = the();
  if (s.counter_count != 0) memcpy(s.shared_counters, s.counters, s.counter_count);
}

// The counters section of this executable, found through its own section
// headers (naming the linker's start and stop symbols here would clash with
// the coverage instrumentation of this very file).
inline bool find_counters() {
  FILE *f = fopen("/proc/self/exe", "rb");
  if (f == nullptr) return false;
  Elf64_Ehdr header;
  bool found = false;
  if (fread(&header, sizeof header, 1, f) == 1 && header.e_shentsize == sizeof(Elf64_Shdr)) {
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (fseek(f, static_cast<long>(header.e_shoff), SEEK_SET) == 0 &&
        fread(sections.data(), sizeof(Elf64_Shdr), sections.size(), f) == sections.size() &&
        header.e_shstrndx < sections.size()) {
      const Elf64_Shdr &names = sections[header.e_shstrndx];
      std::vector<char> text(names.sh_size + 1, '\0');
      if (fseek(f, static_cast<long>(names.sh_offset), SEEK_SET) == 0 &&
          fread(text.data(), 1, names.sh_size, f) == names.sh_size) {
        for (const Elf64_Shdr &section : sections) {
          if (section.sh_name >= names.sh_size || strcmp(&text[section.sh_name], "__sancov_cntrs") != 0) continue;
          // The first object dl_iterate_phdr reports is the program itself.
          uintptr_t bias = 0;
          dl_iterate_phdr(
              [](dl_phdr_info *info, size_t, void *data) {
                *static_cast<uintptr_t *>(data) = info->dlpi_addr;
                return 1;
              },
              &bias);
          the().counters = reinterpret_cast<uint8_t *>(bias + section.sh_addr);
          the().counter_count = section.sh_size;
          found = true;
        }
      }
    }
  }
  fclose(f);
  return found;
}

inline const std::string &scratch() { return the().scratch; }
inline std::string scratch_file(const char *name) { return the().scratch + "/" + name; }

// The scratch directory's files, removed at exit.
inline std::vector<std::string> &scratch_names() {
  static std::vector<std::string> names;
  return names;
}

inline void remove_scratch() {
  for (const std::string &name : scratch_names()) unlink(scratch_file(name.c_str()).c_str());
  rmdir(the().scratch.c_str());
}

// Makes the scratch directory /tmp/fuzz-NAME-XXXXXX, whose files NAMES are
// removed with it at exit, and the counters' shared copy.
inline void init(const char *name, std::vector<std::string> names) {
  std::string pattern = std::string("/tmp/fuzz-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  the().scratch = pattern;
  names.push_back("stderr");
  scratch_names() = std::move(names);
  atexit(remove_scratch);
  // A replay build has no coverage counters: there is nothing to copy back.
  if (!find_counters() && !KAVO_FUZZ_REPLAY) abort();
  size_t count = the().counter_count;
  void *shared = mmap(nullptr, count ? count : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) abort();
  the().shared_counters = static_cast<uint8_t *>(shared);
}

inline void write_scratch(const char *name, const uint8_t *data, size_t size) {
  FILE *f = fopen(scratch_file(name).c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

[[noreturn]] inline void child_done() {
  copy_counters_out();
  _exit(0);
}

inline void sanitizer_died() {
  copy_counters_out();
  _exit(SANITIZER_FOUND_FAULT);
}

inline void out_of_time(int) {
  copy_counters_out();
  _exit(TOO_MUCH_TIME);
}

inline long resident_kb() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Threads do not survive fork, so the child watches itself.
inline void watch_child() {
  time_t start = time(nullptr);
  for (;;) {
    usleep(50 * 1000);
    if (resident_kb() > MEMORY_LIMIT_KB) _exit(TOO_MUCH_MEMORY);
    if (time(nullptr) - start > TIME_LIMIT_SECONDS) _exit(TOO_MUCH_TIME);
  }
}

[[noreturn]] inline void run_child(void (*body)(void *), void *argument) {
  __lsan_disable();  // the tools free nothing before they exit
  __sanitizer_set_death_callback(sanitizer_died);
  // Ends the child however the tool exits; registered last, it runs first,
  // before the exit handlers of the sanitizers.
  atexit([] { child_done(); });
  std::string log = scratch_file("stderr");
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "w", stderr))
    _exit(0);
  std::thread(watch_child).detach();
  if (&fuzz_replay_timeout_seconds != nullptr && fuzz_replay_timeout_seconds > 0) {
    signal(SIGPROF, out_of_time);
    itimerval timer{};
    timer.it_value.tv_sec = fuzz_replay_timeout_seconds;
    setitimer(ITIMER_PROF, &timer, nullptr);
  }
  struct rlimit file_size = {OUTPUT_LIMIT_BYTES, OUTPUT_LIMIT_BYTES};
  setrlimit(RLIMIT_FSIZE, &file_size);
  // Ignored, the signal stays ignored: the tools catch it only where it is not.
  signal(SIGXFSZ, SIG_IGN);
  body(argument);
  child_done();
}

inline void show_child_messages() {
  if (FILE *f = fopen(scratch_file("stderr").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) fwrite(buffer, 1, n, stderr);
    fclose(f);
  }
}

// Runs BODY(ARGUMENT) in a child and returns what went wrong there, or null.
inline const char *run(void (*body)(void *), void *argument) {
  state &s = the();
  memset(s.shared_counters, 0, s.counter_count);
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) abort();
  if (child == 0) run_child(body, argument);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  for (size_t i = 0; i < s.counter_count; ++i) s.counters[i] |= s.shared_counters[i];
  if (WIFSIGNALED(status)) return "the tool was killed by a signal";
  switch (WEXITSTATUS(status)) {
    case SANITIZER_FOUND_FAULT: return "the sanitizers found a fault";
    case TOO_MUCH_MEMORY: return "the tool took more than 2 GiB";
    case TOO_MUCH_TIME: return "the tool ran past its time limit";
    default: return nullptr;
  }
}

// The outputs' bound is what keeps a run from filling the disk: a file past
// it means the bound no longer holds.
inline bool past_output_bound(const std::string &path) {
  struct stat written;
  return stat(path.c_str(), &written) == 0 && written.st_size > static_cast<off_t>(OUTPUT_LIMIT_BYTES);
}

// Ends the run as a crash of this process, the child's messages first.
[[noreturn]] inline void report(const char *target, const char *fault) {
  show_child_messages();
  fprintf(stderr, "%s: %s\n", target, fault);
  abort();
}

}  // namespace child_run
