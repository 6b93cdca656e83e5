#include "util/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/alloc.h"

const char *path_base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char *path_base_name(char *path) {
  char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char *canonical_path_copy(const char *path) {
  char resolved[PATH_MAX];
  return strdup(realpath(path, resolved) ? resolved : path);
}

namespace {

// A directory component keeps its trailing run of "/", so that "bin" and
// "bin/" are different components: comparisons are of paths as written.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    while (end < path.size() && path[end] == '/') ++end;
    components.push_back(path.substr(start, end - start));
    start = end;
  }
  return components;
}

// The program as the shell would find it: a name without a directory is
// looked up along PATH. No executable match keeps the name.
std::string find_on_path(const char *program) {
  const char *search = getenv("PATH");
  if (strchr(program, '/') || !search) return program;
  std::string_view entries(search);
  for (;;) {
    size_t colon = entries.find(':');
    std::string candidate(entries.substr(0, colon));
    if (candidate.empty()) candidate = ".";
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return program;
}

char *malloc_copy(const std::string &text) { return strdup(text.c_str()); }

}  // namespace

char *program_relative_prefix(const char *program, const char *bin_dir, const char *target_dir) {
  if (!program || !bin_dir || !target_dir) return nullptr;
  // The strings below use the C++ allocator, which reports exhaustion by an
  // exception; it must not leave this call, whose failure is a null result.
  try {
    char *canonical = canonical_path_copy(find_on_path(program).c_str());
    if (!canonical) return nullptr;
    std::string program_path(canonical);
    free(canonical);

    std::vector<std::string_view> program_dir = split_components(program_path);
    if (!program_dir.empty()) program_dir.pop_back();  // the file name
    std::vector<std::string_view> bin = split_components(bin_dir);
    if (program_dir.empty() || program_dir == bin) return nullptr;

    std::vector<std::string_view> target = split_components(target_dir);
    size_t shared = 0;
    while (shared < bin.size() && shared < target.size() && bin[shared] == target[shared]) ++shared;
    if (shared == 0) return nullptr;

    std::string prefix;
    for (std::string_view component : program_dir) prefix += component;
    for (size_t i = shared; i < bin.size(); ++i) prefix += "../";
    for (size_t i = shared; i < target.size(); ++i) prefix += target[i];
    return malloc_copy(prefix);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

namespace {

const char *current_directory;
int current_directory_error;

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

const char *current_directory_path() {
  if (current_directory) return current_directory;
  if (current_directory_error) {
    errno = current_directory_error;
    return nullptr;
  }
  // The shell's idea of the directory keeps the symbolic links it went
  // through, which is what the user typed; it is only trusted when it really
  // is the current directory.
  const char *pwd = getenv("PWD");
  if (pwd && pwd[0] == '/' && same_file(pwd, ".")) {
    current_directory = pwd;
    return current_directory;
  }
  size_t size = 260;
  for (;;) {
    char *buffer = static_cast<char *>(alloc_or_die(size));
    if (getcwd(buffer, size)) {
      current_directory = buffer;
      return current_directory;
    }
    int error = errno;
    free(buffer);
    if (error != ERANGE) {
      current_directory_error = error;
      errno = error;
      return nullptr;
    }
    size *= 2;
  }
}
