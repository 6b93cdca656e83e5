#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The directory is made once per test process and handed down through the
// environment, so that the child a death test starts works in its parent's.
const char *kavo_test_tmp_dir() {
  static const std::string dir = [] {
    if (const char *inherited = getenv("KAVO_TEST_SCRATCH")) return std::string(inherited);
    mkdir(KAVO_TEST_TMP_ROOT, 0755);
    std::string path = std::string(KAVO_TEST_TMP_ROOT) + "/" + std::to_string(getpid());
    mkdir(path.c_str(), 0755);
    setenv("KAVO_TEST_SCRATCH", path.c_str(), 1);
    return path;
  }();
  return dir.c_str();
}
