/*
 * Tests the making of uniquely named files and the choice of their directory. make_unique_file
 * edits the caller's template in place, and create_temp_file returns a heap name in the directory
 * that choose_temp_dir picks. That choice lasts for the life of the process, so its cases run in
 * child processes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/temp-file.h"

namespace {

TEST(MakeUniqueFile, ReplacesSixLettersBeforeSuffix) {
  std::string name = std::string(KAVO_TEST_TMP_DIR) + "/fooXXXXXX.s";
  int fd = make_unique_file(name.data(), 2);
  ASSERT_GE(fd, 0);
  close(fd);
  // Start of the six replaced letters, counted back from the end past the two characters of ".s".
  size_t stem = name.size() - 2 - 6;
  EXPECT_EQ(name.substr(name.size() - 2), ".s");
  EXPECT_EQ(name.substr(stem - 3, 3), "foo");
  for (size_t i = stem; i < stem + 6; ++i) EXPECT_TRUE(isalnum(static_cast<unsigned char>(name[i]))) << name;
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Only the owner may read or write the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // A second call makes a different file from the same template.
  std::string again = std::string(KAVO_TEST_TMP_DIR) + "/fooXXXXXX.s";
  int fd2 = make_unique_file(again.data(), 2);
  ASSERT_GE(fd2, 0);
  close(fd2);
  EXPECT_NE(again, name);
  unlink(name.c_str());
  unlink(again.c_str());
}

TEST(MakeUniqueFile, RejectsNamesWithoutSixXBeforeSuffix) {
  struct {
    const char *name;
    // With suffix length 1 the six characters before the suffix are "XXXXX.", so the name is
    // rejected. Length -1 is negative, and 7 is longer than the whole name.
    int suffix_length;
  } cases[] = {{"fooXXXX.s", 2}, {"XXXXX", 0}, {"fooXXXXXX.s", 1}, {"XXXXXX", -1}, {"XXXXXX", 7}};
  for (auto c : cases) {
    std::string name = c.name;
    EXPECT_EQ(make_unique_file(name.data(), c.suffix_length), -1) << c.name << " " << c.suffix_length;
    // A rejected template is left untouched, unlike one whose tries all fail, which is emptied.
    EXPECT_EQ(name, c.name);
  }
}

TEST(MakeUniqueFile, ClearsNameWhenEveryTryFails) {
  std::string name = "/nonexistent-dir/ccXXXXXX";
  EXPECT_EQ(make_unique_file(name.data(), 0), -1);
  EXPECT_EQ(name[0], '\0');
}

// The temporary directory is chosen once per process, so each choice is
// made in a child process of its own.
void expect_choice(const char *tmpdir, const char *tmp, const char *expected) {
  // This style runs the test program afresh for the child, so no choice made earlier in this
  // process is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (tmpdir) setenv("TMPDIR", tmpdir, 1); else unsetenv("TMPDIR");
        if (tmp) setenv("TMP", tmp, 1); else unsetenv("TMP");
        unsetenv("TEMP");
        fputs(choose_temp_dir(), stderr);
        exit(0);
      },
      testing::ExitedWithCode(0), std::string("^") + expected + "$");
}

TEST(ChooseTempDirDeathTest, FirstUsableCandidateWins) {
  std::string usable = KAVO_TEST_TMP_DIR;
  std::string locked = usable + "/locked";
  mkdir(locked.c_str(), 0500);
  // Sets the mode even if the directory already existed and mkdir failed.
  chmod(locked.c_str(), 0500);
  expect_choice(usable.c_str(), nullptr, (usable + "/").c_str());
  // TMPDIR is tried first; an unusable value falls through to TMP.
  expect_choice("/nonexistent", usable.c_str(), (usable + "/").c_str());
  // Root may write anywhere, so the unwritable case only means something
  // for other users.
  if (geteuid() != 0) expect_choice(locked.c_str(), usable.c_str(), (usable + "/").c_str());
  expect_choice(nullptr, nullptr, "/tmp/");
  rmdir(locked.c_str());
}

TEST(CreateTempFile, MakesEmptyFileInTempDir) {
  char *name = create_temp_file(".o");
  // Gives the directory used just above, because the choice is already made.
  std::string dir = choose_temp_dir();
  ASSERT_EQ(std::string(name).compare(0, dir.size(), dir), 0);
  EXPECT_EQ(std::string(name).substr(dir.size(), 2), "cc");
  EXPECT_EQ(std::string(name).substr(strlen(name) - 2), ".o");
  // The 8 is "cc" plus six unique letters, and the 2 is ".o".
  EXPECT_EQ(strlen(name), dir.size() + 8 + 2);
  EXPECT_EQ(access(name, R_OK | W_OK), 0);
  unlink(name);
  free(name);
  // A null suffix adds nothing to the name.
  char *plain = create_temp_file(nullptr);
  EXPECT_EQ(strlen(plain), dir.size() + 8);
  unlink(plain);
  free(plain);
}

}  // namespace
