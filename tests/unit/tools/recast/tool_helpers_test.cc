/*
 * Checks the helpers for mode text, address options, temporary names and output replacement. The
 * SiblingTemp fixture moves each of its tests into a fresh directory, so relative names stay
 * inside it; the current directory belongs to the whole process, so these tests cannot share a
 * process in parallel threads. The replacement tests follow one order: prepare a place, write
 * under the name it gives, install, then release.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tool-helpers.h"

namespace {

std::string mode_text(unsigned long mode) {
  char text[10];
  format_file_mode(mode, text);
  // The ten characters fill the array with no room for a NUL, so the length has to be given.
  return std::string(text, 10);
}

// A special bit takes over the execute position of its group: 0104755 shows "s" because the owner
// may execute, 0104644 shows "S" because the owner may not. The sticky bit does the same with "t"
// and "T".
TEST(ToolHelpers, FileModeText) {
  struct {
    unsigned long mode;
    const char *text;
  } cases[] = {
      {0100755, "-rwxr-xr-x"}, {0104755, "-rwsr-xr-x"}, {0101644, "-rw-r--r-T"},
      {0104644, "-rwSr--r--"}, {0102775, "-rwxrwsr-x"}, {0041777, "drwxrwxrwt"},
      {0120777, "lrwxrwxrwx"}, {0010600, "prw-------"}, {0020000, "c---------"},
      {0060000, "b---------"}, {0140000, "s---------"},
  };
  for (const auto &c : cases) EXPECT_EQ(mode_text(c.mode), c.text) << std::oct << c.mode;
}

TEST(ToolHelpers, AddressOptionsUseCNotation) {
  // The prefix picks the base: 0x10 is 16, 010 is octal 8 and 12 stays decimal. The whole text
  // must be a number, so the "k" of "12k" is fatal.
  EXPECT_EQ(parse_address_option("0x10", "--pad-to"), 16u);
  EXPECT_EQ(parse_address_option("010", "--pad-to"), 8u);
  EXPECT_EQ(parse_address_option("12", "--pad-to"), 12u);
  tool_program_name = "recast";
  EXPECT_EXIT(parse_address_option("12k", "--pad-to"), testing::ExitedWithCode(1),
              "^recast: --pad-to: bad number: 12k\n$");
}

// Temporary names are made in a scratch directory: the helper creates the
// file it names.
class SiblingTemp : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array, and dir_ is
    // set only afterwards.
    char templ[] = "/tmp/kavo-sibling-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the scratch directory before deleting it, so that the next test does not start in a
    // directory that is gone.
    ASSERT_EQ(chdir(saved_), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  static void expect_made(const char *name, const std::string &prefix) {
    ASSERT_NE(name, nullptr) << prefix;
    std::string text(name);
    // A made name is the directory prefix, "st" and six filled-in characters: for "a/" that is 2 +
    // 8 = 10 characters.
    ASSERT_EQ(text.size(), prefix.size() + 8) << text;
    EXPECT_EQ(text.substr(0, prefix.size() + 2), prefix + "st") << text;
    EXPECT_EQ(text.find("XXXXXX"), std::string::npos) << text;
    struct stat status;
    // lstat does not follow links, so a symbolic link could not pass as the regular file.
    ASSERT_EQ(lstat(name, &status), 0) << text;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
  }
  std::string dir_;
  char saved_[4096];
};

// Only "/" separates directories: a backslash and a leading drive are
// part of the name, whose temporary goes beside it.
TEST_F(SiblingTemp, NameLandsBesideTheTarget) {
  ASSERT_EQ(mkdir("dir\\sub", 0700), 0);
  ASSERT_EQ(mkdir("a", 0700), 0);
  const struct {
    const char *target, *directory;
  } cases[] = {
      {"file.o", ""}, {"dir\\sub/file.o", "dir\\sub/"}, {"c:file.o", ""},
      {"a\\b.o", ""}, {"q\\r.o", ""},                 {"a/file.o", "a/"},
  };
  for (const auto &c : cases) {
    char *made = make_sibling_temp_name(c.target);
    expect_made(made, c.directory);
    // The caller owns the name. A fatal failure in expect_made returns only from that function, so
    // this still runs.
    free(made);
  }
}

TEST_F(SiblingTemp, TwoNamesNeverCollide) {
  char *first = make_sibling_temp_name("x.o");
  // The first file still exists here, so the same target has to give a different name.
  char *second = make_sibling_temp_name("x.o");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STRNE(first, second);
  free(first);
  free(second);
  char *dir = make_sibling_temp_dir("x.o");
  ASSERT_NE(dir, nullptr);
  struct stat status;
  ASSERT_EQ(stat(dir, &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  free(dir);
}

void write_file(const char *name, const std::string &text) {
  // The temporary stream closes at the end of the statement, so the contents are written out
  // before the output is installed.
  std::ofstream(name, std::ios::binary) << text;
}

std::string read_file(const char *name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The output is written as the tools write it: prepared, written under
// the name prepare gave, then installed.
void write_output(output_place *out, const char *name, const std::string &text) {
  const char *written = prepare_output_place(out, name);
  ASSERT_NE(written, nullptr);
  write_file(written, text);
}

TEST_F(SiblingTemp, ReplacingASymlinkReplacesTheFileItLeadsTo) {
  write_file("real.o", "old");
  ASSERT_EQ(symlink("real.o", "link.o"), 0);
  output_place out;
  write_output(&out, "link.o", "new contents");
  ASSERT_EQ(install_tool_output(&out, nullptr), 0);
  release_output_place(&out);
  struct stat status;
  // lstat looks at the link itself, while reading real.o shows that the new contents reached its
  // target.
  ASSERT_EQ(lstat("link.o", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(read_file("real.o"), "new contents");
}

TEST_F(SiblingTemp, ReplacingAHardLinkKeepsBothNamesAndTheDates) {
  write_file("one.o", "old");
  ASSERT_EQ(link("one.o", "two.o"), 0);
  struct stat before;
  ASSERT_EQ(stat("one.o", &before), 0);
  output_place out;
  write_output(&out, "one.o", "fresh");
  ASSERT_EQ(install_tool_output(&out, &before), 0);
  release_output_place(&out);
  struct stat after;
  ASSERT_EQ(stat("two.o", &after), 0);
  // The same inode with two links means the contents went into the existing file. A rename over
  // one.o would have left two.o with the old contents.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(read_file("two.o"), "fresh");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(SiblingTemp, ReplacingAFileKeepsItsMode) {
  write_file("prog", "old");
  ASSERT_EQ(chmod("prog", 0751), 0);
  output_place out;
  // Set before write_output, because that call already prepares the place.
  out.keep_mode = true;
  write_output(&out, "prog", "new");
  ASSERT_EQ(install_tool_output(&out, nullptr), 0);
  release_output_place(&out);
  struct stat status;
  ASSERT_EQ(stat("prog", &status), 0);
  // A newly created file would not normally get 0751, so this mode must come from the replaced
  // one.
  EXPECT_EQ(status.st_mode & 07777, 0751u);
  EXPECT_EQ(read_file("prog"), "new");
}

TEST_F(SiblingTemp, RenameFailureIsReportedUnderTheOutputsName) {
  tool_program_name = "strip";
  ASSERT_EQ(mkdir("sub", 0777), 0);
  output_place out;
  write_output(&out, "sub/x.o", "new");
  // Moving the directory away makes the path of the temporary invalid, which forces the rename in
  // the install step to fail.
  ASSERT_EQ(rename("sub", "gone"), 0);
  testing::internal::CaptureStderr();
  EXPECT_NE(install_tool_output(&out, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "strip: sub/x.o: rename: No such file or directory\n");
  // Even a failed install gives up the temporary name, so the release that follows has none left
  // to deal with.
  EXPECT_EQ(out.temporary, nullptr);
  release_output_place(&out);
}

}  // namespace
