#include "util/temp-file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/alloc.h"
#include "util/concat.h"

namespace {

const char *chosen_temp_dir;

bool usable_dir(const char *dir) { return dir && access(dir, R_OK | W_OK | X_OK) == 0; }

constexpr char name_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int letter_count = sizeof name_letters - 1;
constexpr int tries = 26;
constexpr char sibling_template[] = "stXXXXXX";

// Mixed into the names across calls, so that a process making many
// temporary files does not retry the same names.
uint64_t name_seed;

}  // namespace

const char *choose_temp_dir() {
  if (chosen_temp_dir) return chosen_temp_dir;
  const char *candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"), "/tmp", "/var/tmp", "/usr/tmp", "/tmp"};
  const char *dir = ".";
  for (const char *candidate : candidates) {
    if (usable_dir(candidate)) {
      dir = candidate;
      break;
    }
  }
  chosen_temp_dir = join_strings(dir, "/", nullptr);
  return chosen_temp_dir;
}

int make_unique_file(char *name, int suffix_length) {
  size_t length = strlen(name);
  if (suffix_length < 0 || length < 6 + static_cast<size_t>(suffix_length)) return -1;
  char *letters = name + length - suffix_length - 6;
  if (strncmp(letters, "XXXXXX", 6) != 0) return -1;

  // Seeded once from the time and the process: a run making a temporary
  // for each of many members asks the system for neither again.
  static bool seeded = false;
  if (!seeded) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    name_seed += (static_cast<uint64_t>(static_cast<int64_t>(now.tv_usec)) << 16) ^
                 static_cast<uint64_t>(static_cast<int64_t>(now.tv_sec)) ^
                 static_cast<uint64_t>(static_cast<int64_t>(getpid()));
    seeded = true;
  } else {
    name_seed += 7777;
  }

  for (int attempt = 0; attempt < tries; ++attempt, name_seed += 7777) {
    uint64_t value = name_seed;
    for (int i = 0; i < 6; ++i) {
      letters[i] = name_letters[value % letter_count];
      value /= letter_count;
    }
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return fd;
  }
  name[0] = '\0';
  return -1;
}

char *create_temp_file(const char *suffix) {
  if (!suffix) suffix = "";
  char *name = join_strings(choose_temp_dir(), "ccXXXXXX", suffix, nullptr);
  int fd = make_unique_file(name, static_cast<int>(strlen(suffix)));
  if (fd == -1 || close(fd) != 0) abort();
  return name;
}

// Only "/" separates directories here: a backslash or a leading "c:" is
// part of a file's name.
char *sibling_temp_template(const char *file_name) {
  const char *slash = strrchr(file_name, '/');
  if (!slash) return strdup_or_die(sibling_template);
  size_t dir_length = static_cast<size_t>(slash - file_name) + 1;
  char *name = static_cast<char *>(alloc_or_die(dir_length + sizeof sibling_template));
  memcpy(name, file_name, dir_length);
  strcpy(name + dir_length, sibling_template);
  return name;
}

mode_t process_umask() {
  static mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

char *make_sibling_temp_file(const char *file_name, int *fd) {
  char *name = sibling_temp_template(file_name);
  int opened = make_unique_file(name, 0);
  if (opened < 0) {
    int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
  }
  // Exclusive creation made it private; it gets the mode any new file of
  // the user would have, which replacing a target sets back to the target's.
  fchmod(opened, 0666 & ~process_umask());
  *fd = opened;
  return name;
}

char *make_sibling_temp_name(const char *file_name) {
  int fd;
  char *name = make_sibling_temp_file(file_name, &fd);
  if (!name) return nullptr;
  close(fd);
  return name;
}

// --- the temporaries that die with the program -----------------------------
//
// The signal handler may interrupt any change to the list. Every change
// runs inside a temp_signals_blocked, which holds off the handled signals
// by a count of our own rather than the signal mask: a signal that comes
// meanwhile is only noted, and acted on once the count is back at 0. A
// member extracted from an archive then costs no system call for it. The
// handler only reads names copied beforehand and calls unlink and rmdir.

namespace {

// The signals that end the program by default and leave files behind. The
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) keep their own handlers.
constexpr int removal_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGXFSZ, SIGPIPE,  SIGQUIT,
                                   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

struct temp_registry {
  char **paths = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};
temp_registry registry;

// How deep the program is in temp_signals_blocked, and the signal that
// came meanwhile (0: none).
volatile sig_atomic_t held_depth = 0;
volatile sig_atomic_t held_signal = 0;

// Async-signal-safe: unlink and rmdir only.
void remove_remembered() {
  while (registry.count > 0) {
    const char *path = registry.paths[registry.count - 1];
    if (unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) rmdir(path);
    --registry.count;
  }
}

[[noreturn]] void remove_and_die(int signal_number) {
  remove_remembered();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

void on_removal_signal(int signal_number) {
  if (held_depth > 0) {
    held_signal = signal_number;
    return;
  }
  remove_and_die(signal_number);
}

void remove_at_exit() {
  temp_signals_blocked guard;
  remove_remembered();
}

// Only a signal whose action is still the default is taken over: one the
// program was started ignoring stays ignored, and one it catches itself
// keeps its handler. It is done once, before the first temporary is made:
// a hold only defers a signal that has our handler.
void install_removal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(remove_at_exit);
  struct sigaction action = {};
  action.sa_handler = on_removal_signal;
  // A signal noted while held must not fail the system call it came in.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : removal_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : removal_signals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

temp_signals_blocked::temp_signals_blocked() {
  install_removal_handlers();
  held_depth = held_depth + 1;
}

temp_signals_blocked::~temp_signals_blocked() {
  held_depth = held_depth - 1;
  if (held_depth == 0 && held_signal != 0) remove_and_die(held_signal);
}

void remember_temp_file(const char *path) {
  char *copy = strdup_or_die(path);
  temp_signals_blocked guard;
  if (registry.count == registry.capacity) {
    size_t capacity = registry.capacity ? 2 * registry.capacity : 16;
    auto **paths = static_cast<char **>(alloc_or_die(capacity * sizeof(char *)));
    if (registry.count) memcpy(paths, registry.paths, registry.count * sizeof(char *));
    char **old = registry.paths;
    registry.paths = paths;
    registry.capacity = capacity;
    free(old);
  }
  registry.paths[registry.count++] = copy;
}

void forget_temp_file(const char *path) {
  char *found = nullptr;
  {
    temp_signals_blocked guard;
    for (size_t i = registry.count; i-- > 0;) {
      if (strcmp(registry.paths[i], path) != 0) continue;
      found = registry.paths[i];
      memmove(registry.paths + i, registry.paths + i + 1,
              (registry.count - i - 1) * sizeof(char *));
      --registry.count;
      break;
    }
  }
  free(found);
}

void remove_temp_files() {
  temp_signals_blocked guard;
  size_t count = registry.count;
  char **paths = registry.paths;
  remove_remembered();
  for (size_t i = 0; i < count; ++i) free(paths[i]);
}
