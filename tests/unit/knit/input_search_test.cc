/*
 * Checks how a library or file name is turned into an opened input by walking the list of search
 * directories. The tests write small linker scripts under library names, because the search reads
 * such a text and compares its OUTPUT_FORMAT with the output target to decide whether the file
 * fits. Directories are tried in the order they were added, and the list is global, so the fixture
 * empties it before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "knit/knitfile.h"
#include "knit/knitlang.h"
#include "knit_fixture.h"

namespace {

class KnitInputSearch : public testing::Test {
 protected:
  // The output target is what candidates are compared with. The list head is cleared so that
  // directories added by an earlier test are not searched.
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
    knit_config.output_target = "elf32-powerpc";
    search_head = nullptr;
    arch_names = nullptr;
    add_architecture_name("");
  }
  // The result of mkdir is ignored, so a directory left by an earlier run is reused. The path
  // carries the same "knit-" prefix that write_file() adds, so "search-a/libfoo.a" lands in
  // directory("a").
  std::string directory(const std::string &name) {
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/knit-search-" + name;
    mkdir(path.c_str(), 0755);
    return path;
  }
};

TEST_F(KnitInputSearch, LibrariesAreTriedInEachDirectory) {
  std::string a = directory("a");
  std::string b = directory("b");
  knit_test::write_file("search-a/libfoo.a", "OUTPUT_FORMAT(\"elf32-powerpcle\")\n");
  knit_test::write_file("search-b/libfoo.a", "/* a script */ INPUT(x.o)\n");
  // The first directory has no such file and is passed over silently, the second holds one for
  // another target and causes the notice, and the third holds a script that names no format and is
  // accepted.
  add_library_path(directory("empty").c_str(), true);
  add_library_path(a.c_str(), true);
  add_library_path(b.c_str(), true);
  input_statement *entry = new_input_file("foo", INPUT_LIBRARY, nullptr, false);
  testing::internal::CaptureStderr();
  open_input_file(entry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit: skipping incompatible " + a + "/libfoo.a when searching for -lfoo\n");
  EXPECT_EQ(std::string(entry->filename), b + "/libfoo.a");
  EXPECT_NE(entry->descriptor, nullptr);
  EXPECT_FALSE(entry->search_path);
}

TEST_F(KnitInputSearch, OutputFormatChoiceFollowsTheEndian) {
  std::string dir = directory("endian");
  knit_test::write_file(
      "search-endian/libbar.a",
      "OUTPUT_FORMAT(\"elf32-powerpc\", \"elf32-powerpc\", \"elf32-powerpcle\")\n");
  add_library_path(dir.c_str(), true);
  // Choice 2 selects the little-endian name, which differs from the output target, so the file is
  // skipped. Choice 1 selects a name equal to the target, and the same entry can then be searched
  // again.
  knit_config.endian_choice = 2;
  input_statement *entry = new_input_file("bar", INPUT_LIBRARY, nullptr, false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(search_input("", entry, "lib", ".a"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("skipping incompatible"), std::string::npos);
  knit_config.endian_choice = 1;
  EXPECT_TRUE(search_input("", entry, "lib", ".a"));
}

TEST_F(KnitInputSearch, MissingLibraryIsFatal) {
  input_statement *entry = new_input_file("nowhere", INPUT_LIBRARY, nullptr, false);
  EXPECT_EXIT(open_input_file(entry), testing::ExitedWithCode(1),
              "^knit: cannot find -lnowhere\n$");
}

TEST_F(KnitInputSearch, AbsoluteNameIsNotSearched) {
  std::string dir = directory("absolute");
  add_library_path(dir.c_str(), true);
  input_statement *entry =
      new_input_file("/no/such/dir/thing.o", INPUT_SEARCH_FILE, nullptr, false);
  // The list has a directory in it, yet the search must report that nothing was found.
  EXPECT_FALSE(search_input("", entry, "lib", ".a"));
}

TEST_F(KnitInputSearch, ScriptDirectoriesObeyNostdlib) {
  // While the flag is set, a directory is kept only if its second argument marks it as coming from
  // the command line. The leading "=" is removed from the name and recorded as sysrooted.
  only_cmdline_lib_dirs = true;
  add_library_path("/from/script", false);
  add_library_path("=/opt/lib", true);
  only_cmdline_lib_dirs = false;
  ASSERT_NE(search_head, nullptr);
  EXPECT_STREQ(search_head->name, "/opt/lib");
  EXPECT_TRUE(search_head->sysrooted);
  EXPECT_EQ(search_head->next, nullptr);
}

}  // namespace
