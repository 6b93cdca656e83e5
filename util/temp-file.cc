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

  struct timeval now;
  gettimeofday(&now, nullptr);
  name_seed += (static_cast<uint64_t>(static_cast<int64_t>(now.tv_usec)) << 16) ^
               static_cast<uint64_t>(static_cast<int64_t>(now.tv_sec)) ^
               static_cast<uint64_t>(static_cast<int64_t>(getpid()));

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

char *sibling_temp_template(const char *file_name) {
  const char *slash = strrchr(file_name, '/');
  const char *backslash = strrchr(file_name, '\\');
  if (!slash || (backslash && backslash > slash)) slash = backslash;
  if (!slash && file_name[0] != '\0' && file_name[1] == ':') slash = file_name + 1;
  if (!slash) return strdup_or_die(sibling_template);
  size_t dir_length = static_cast<size_t>(slash - file_name) + 1;
  if (*slash == ':') {
    // A bare drive: "c:" gives "c:./".
    char *name = static_cast<char *>(alloc_or_die(dir_length + 2 + sizeof sibling_template));
    memcpy(name, file_name, dir_length);
    strcpy(name + dir_length, "./");
    strcat(name, sibling_template);
    return name;
  }
  char *name = static_cast<char *>(alloc_or_die(dir_length + sizeof sibling_template));
  memcpy(name, file_name, dir_length - 1);
  name[dir_length - 1] = '/';
  strcpy(name + dir_length, sibling_template);
  return name;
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
  mode_t mask = umask(0);
  umask(mask);
  fchmod(opened, 0666 & ~mask);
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
// The signal handler may interrupt any change to the list, so every change
// runs with the handled signals blocked, and the handler only reads names
// copied beforehand and calls unlink and rmdir.

namespace {

constexpr int removal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

struct temp_registry {
  char **paths = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};
temp_registry registry;

sigset_t removal_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : removal_signals) sigaddset(&set, signal_number);
  return set;
}

// Async-signal-safe: unlink and rmdir only.
void remove_remembered() {
  while (registry.count > 0) {
    const char *path = registry.paths[registry.count - 1];
    if (unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) rmdir(path);
    --registry.count;
  }
}

void remove_and_die(int signal_number) {
  int saved = errno;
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
  errno = saved;
}

void remove_at_exit() {
  temp_signals_blocked guard;
  remove_remembered();
}

void install_removal_handlers() {
  atexit(remove_at_exit);
  struct sigaction action = {};
  action.sa_handler = remove_and_die;
  action.sa_mask = removal_signal_set();
  for (int signal_number : removal_signals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

temp_signals_blocked::temp_signals_blocked() {
  sigset_t set = removal_signal_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

temp_signals_blocked::~temp_signals_blocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void remember_temp_file(const char *path) {
  static bool installed = false;
  if (!installed) install_removal_handlers();
  installed = true;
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
