#include "util/temp-file.h"

#include <fcntl.h>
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
