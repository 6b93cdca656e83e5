// The assembler over arbitrary source text: one whole run of anvil (reader,
// macros, expressions, PowerPC encoder, object writer) per input. The
// assembler keeps its state for the life of the process and never frees it,
// so each input is assembled in a child process. The child's coverage
// counters are copied back into this process, where the fuzzer reads them,
// and a sanitizer report, a run past the memory or time bound, or a signal
// in the child becomes a crash here, which makes the fuzzer keep the input.
#include <elf.h>
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

#include "anvil/as.h"
#include "util/alloc.h"

#ifndef KAVO_FUZZ_REPLAY
#define KAVO_FUZZ_REPLAY 0
#endif

namespace {

constexpr int SANITIZER_FOUND_FAULT = 97;
constexpr int TOO_MUCH_MEMORY = 98;
constexpr int TOO_MUCH_TIME = 99;
constexpr long MEMORY_LIMIT_KB = 2L * 1024 * 1024;
constexpr int TIME_LIMIT_SECONDS = 20;
constexpr rlim_t OBJECT_LIMIT_BYTES = 64 << 20;

uint8_t *counters;  // the program's inline 8-bit coverage counters
uint8_t *shared_counters;
size_t counter_count;
std::string scratch;

void copy_counters_out() {
  if (counter_count != 0) memcpy(shared_counters, counters, counter_count);
}

// The counters section of this executable, found through its own section
// headers (naming the linker's start and stop symbols here would clash with
// the coverage instrumentation of this very file).
bool find_counters() {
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
          counters = reinterpret_cast<uint8_t *>(bias + section.sh_addr);
          counter_count = section.sh_size;
          found = true;
        }
      }
    }
  }
  fclose(f);
  return found;
}

// The child ends here however the assembler stops (the exit handlers the
// assembler registers come after this hook only with "--statistics").
[[noreturn]] void child_done() {
  copy_counters_out();
  _exit(0);
}

void sanitizer_died() {
  copy_counters_out();
  _exit(SANITIZER_FOUND_FAULT);
}

long resident_kb() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Threads do not survive fork, so the child watches itself.
void watch_child() {
  time_t start = time(nullptr);
  for (;;) {
    usleep(50 * 1000);
    if (resident_kb() > MEMORY_LIMIT_KB) _exit(TOO_MUCH_MEMORY);
    if (time(nullptr) - start > TIME_LIMIT_SECONDS) _exit(TOO_MUCH_TIME);
  }
}

[[noreturn]] void run_child(const std::string &source, const std::string &object) {
  __lsan_disable();  // the assembler frees nothing before it exits
  __sanitizer_set_death_callback(sanitizer_died);
  exit_cleanup_hook = child_done;
  std::string log = scratch + "/stderr";
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "w", stderr))
    _exit(0);
  std::thread(watch_child).detach();
  // A source may ask for a section of up to 4 GiB, which is no fault; the
  // object stops at this size with a write error instead of filling the disk.
  struct rlimit file_size = {OBJECT_LIMIT_BYTES, OBJECT_LIMIT_BYTES};
  setrlimit(RLIMIT_FSIZE, &file_size);
  signal(SIGXFSZ, SIG_IGN);
  char name[] = "anvil";
  char output_option[] = "-o";
  std::string output = object;
  std::string input = source;
  char *argv[] = {name, output_option, output.data(), input.data(), nullptr};
  anvil_main(4, argv);
  child_done();
}

void show_child_messages() {
  std::string log = scratch + "/stderr";
  if (FILE *f = fopen(log.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) fwrite(buffer, 1, n, stderr);
    fclose(f);
  }
}

void remove_scratch() {
  for (const char *name : {"/input.s", "/input.o", "/stderr"}) unlink((scratch + name).c_str());
  rmdir(scratch.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/fuzz-anvil-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  scratch = pattern;
  atexit(remove_scratch);
  // A replay build has no coverage counters: there is nothing to copy back.
  if (!find_counters() && !KAVO_FUZZ_REPLAY) abort();
  void *shared = mmap(nullptr, counter_count ? counter_count : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) abort();
  shared_counters = static_cast<uint8_t *>(shared);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Device and process files are no source files: reading one without end
  // is what was asked for, not a fault.
  if (text.find("/dev/") != std::string::npos || text.find("/proc/") != std::string::npos) return 0;
  std::string source = scratch + "/input.s";
  std::string object = scratch + "/input.o";
  FILE *f = fopen(source.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  memset(shared_counters, 0, counter_count);
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) abort();
  if (child == 0) run_child(source, object);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  for (size_t i = 0; i < counter_count; ++i) counters[i] |= shared_counters[i];

  const char *fault = nullptr;
  if (WIFSIGNALED(status))
    fault = "the assembler was killed by a signal";
  else if (WEXITSTATUS(status) == SANITIZER_FOUND_FAULT)
    fault = "the sanitizers found a fault";
  else if (WEXITSTATUS(status) == TOO_MUCH_MEMORY)
    fault = "the assembler took more than 2 GiB";
  else if (WEXITSTATUS(status) == TOO_MUCH_TIME)
    fault = "the assembler ran for more than 20 seconds";
  // The object's bound is what keeps a run from filling the disk: one past
  // it means the bound no longer holds.
  struct stat written;
  if (fault == nullptr && stat(object.c_str(), &written) == 0 &&
      written.st_size > static_cast<off_t>(OBJECT_LIMIT_BYTES))
    fault = "the object is past its bound";
  if (fault != nullptr) {
    show_child_messages();
    fprintf(stderr, "fuzz-anvil-source: %s\n", fault);
    abort();
  }
  return 0;
}
