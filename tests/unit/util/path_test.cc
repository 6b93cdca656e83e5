/*
 * Tests helpers that split, resolve and re-express paths. The results of canonical_path_copy and
 * program_relative_prefix belong to the caller and are freed, while the current directory is
 * cached and must not be. Tests that need real files use TempDir, and those that change PATH or
 * the working directory put it back, since both belong to the whole process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/path.h"

namespace {

TEST(PathBaseName, PartAfterLastSlash) {
  EXPECT_STREQ(path_base_name("a/b/c.o"), "c.o");
  EXPECT_STREQ(path_base_name("c.o"), "c.o");
  EXPECT_STREQ(path_base_name("dir/"), "");
  EXPECT_STREQ(path_tail_name("/x"), "x");
  // The result points into the argument, here at offset 2, and is not a copy.
  char writable[] = "p/q";
  EXPECT_EQ(path_base_name(writable), writable + 2);
}

TEST(CanonicalPath, ResolvesOrCopies) {
  // A path that cannot be resolved comes back as written, with its ".." still in place.
  char *missing = canonical_path_copy("/no/such/dir/../file");
  EXPECT_STREQ(missing, "/no/such/dir/../file");
  free(missing);
  char *root = canonical_path_copy("/tmp/../");
  EXPECT_STREQ(root, "/");
  free(root);
}

// Turns a null result into "(null)" so that it can be compared as text, and copies the prefix
// before freeing it.
std::string relative(const char *program, const char *bin, const char *target) {
  char *prefix = program_relative_prefix(program, bin, target);
  std::string result = prefix ? prefix : "(null)";
  free(prefix);
  return result;
}

// The shared leading part of bin and target is dropped, each component left in bin becomes "..",
// and the rest of target follows. For /usr/bin and /usr/local/lib the shared part is /usr/, which
// gives "../local/lib" after the program's directory.
TEST(ProgramRelativePrefix, ReexpressesTargetBesideProgram) {
  EXPECT_EQ(relative("/opt/x/bin/prog", "/usr/local/bin", "/usr/local/lib"), "/opt/x/bin/../lib");
  EXPECT_EQ(relative("/opt/x/bin/prog", "/usr/local/bin", "/usr/local/lib/ldscripts"),
            "/opt/x/bin/../lib/ldscripts");
  EXPECT_EQ(relative("/opt/x/bin/prog", "/usr/bin", "/usr/local/lib"), "/opt/x/bin/../local/lib");
  // Components compare as written, their trailing "/" included.
  EXPECT_EQ(relative("/usr/local/bin/prog", "/usr/local/bin/", "/usr/local/lib"), "(null)");
  EXPECT_EQ(relative("/usr/local/bin/prog", "/usr/local/bin", "/usr/local/lib"), "/usr/local/bin/../lib");
  EXPECT_EQ(relative("/opt/x/bin/prog", "usr/bin", "lib"), "(null)");  // nothing shared
  EXPECT_EQ(relative(nullptr, "/usr/bin", "/usr/lib"), "(null)");
  EXPECT_EQ(relative("/p", "/usr/bin", nullptr), "(null)");
}

struct TempDir : testing::Test {
  std::string dir;
  TempDir() {
    std::string pattern = std::string(KAVO_TEST_TMP_DIR) + "/path-XXXXXX";
    dir = mkdtemp(pattern.data());
  }
  ~TempDir() override {
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
};

TEST_F(TempDir, ProgramFoundAlongPath) {
  std::string bin = dir + "/inst/bin";
  std::string program = bin + "/kavo-prog";
  ASSERT_EQ(system(("mkdir -p '" + bin + "' && touch '" + program + "' && chmod +x '" + program + "'").c_str()), 0);
  char canonical[PATH_MAX];
  // The scratch directory may be reached through symbolic links, and the prefix is expected in
  // resolved form.
  ASSERT_NE(realpath(bin.c_str(), canonical), nullptr);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The search must pass a missing directory and an empty entry, which stands for the current
  // directory, before it reaches bin.
  setenv("PATH", ("/nonexistent::" + bin).c_str(), 1);
  std::string found = relative("kavo-prog", "/usr/local/bin", "/usr/local/lib");
  // Restored before the check, so a failure does not leave the changed PATH to later tests.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(found, std::string(canonical) + "/../lib");
}

TEST_F(TempDir, CurrentDirectoryIsCachedAndMatchesDot) {
  const char *first = current_directory_path();
  ASSERT_NE(first, nullptr);
  struct stat a, b;
  ASSERT_EQ(stat(first, &a), 0);
  ASSERT_EQ(stat(".", &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // Computed once: a later change of directory does not change the answer.
  std::string remembered = first;
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(current_directory_path(), remembered);
  // Leaves the temporary directory before the fixture deletes it.
  ASSERT_EQ(chdir(here), 0);
}

}  // namespace
