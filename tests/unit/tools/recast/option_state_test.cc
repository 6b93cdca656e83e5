/*
 * Checks how recast reads its options and the state they build: byte selection, section flags,
 * renames, redefinitions, section records and symbol files. The rename, redefinition and section
 * calls take no table argument, so what one call adds is seen by later calls in the same process.
 * Fatal cases run in a child process through EXPECT_EXIT, which keeps the exit away from the other
 * tests while still seeing the state added before it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/section.h"
#include "tools/recast.h"
#include "tools/tool-helpers.h"

namespace {

// Keeps the order of the links, so a test can see which end new names are added to; a null list
// gives an empty vector.
std::vector<std::string> names_of(const symbol_list_node *list) {
  std::vector<std::string> names;
  for (; list; list = list->next) names.emplace_back(list->name);
  return names;
}

// Each input byte equals its own index, so the kept values read as positions: byte 1 of every 4
// gives 1, 5 and 9.
TEST(RecastBytes, SelectionKeepsEveryNthByte) {
  struct {
    int byte, interleave;
    std::vector<unsigned char> kept;
  } cases[] = {
      {1, 4, {1, 5, 9}},  // 10 mod 4 = 2 > 1: the partial block still gives a byte
      {3, 4, {3, 7}},     // 10 mod 4 = 2 <= 3: it does not
      {0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, 3, {0, 3, 6, 9}},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint32_t kept = select_interleaved_bytes(bytes.data(), 10, c.byte, c.interleave);
    // The kept bytes are packed at the front of the same buffer; what lies behind them is left
    // over and must go before the comparison.
    bytes.resize(kept);
    EXPECT_EQ(bytes, c.kept) << c.byte << "/" << c.interleave;
  }
}

TEST(RecastOptions, SectionFlagWordsMatchByPrefix) {
  EXPECT_EQ(parse_section_flag_words("alloc,load"), TARN_SEC_ALLOC | TARN_SEC_LOAD);
  // Case is ignored, and "co" fits both code and contents. It yields code, which stands first in
  // the list of supported flags; "r" below likewise yields readonly, not rom.
  EXPECT_EQ(parse_section_flag_words("READONLY,cont,co"),
            TARN_SEC_READONLY | TARN_SEC_HAS_CONTENTS | TARN_SEC_CODE);
  EXPECT_EQ(parse_section_flag_words("noload,debug,data,share"),
            TARN_SEC_NEVER_LOAD | TARN_SEC_DEBUGGING | TARN_SEC_DATA | TARN_SEC_SHARED_LIBRARY);
  EXPECT_EQ(parse_section_flag_words(""), TARN_SEC_ALLOC);
  EXPECT_EQ(parse_section_flag_words("rom,r"), TARN_SEC_ROM | TARN_SEC_READONLY);
  tool_program_name = "recast";
  EXPECT_EXIT(parse_section_flag_words("alloc,bogus"), testing::ExitedWithCode(1),
              "^recast: unrecognized section flag `bogus'\nrecast: supported flags: alloc, load, "
              "noload, readonly, debug, code, data, rom, share, contents\n$");
}

TEST(RecastOptions, RenamesAndRedefinitionsRefuseConflicts) {
  rename_list_add(".a", ".b", -1);
  rename_list_add(".a", ".b", -1);  // the same rename again changes nothing
  EXPECT_EXIT(rename_list_add(".a", ".c", -1), testing::ExitedWithCode(1),
              "Multiple renames of section .a\n$");
  // The flags are part of a rename: the same two names with other flags conflict too.
  EXPECT_EXIT(rename_list_add(".a", ".b", TARN_SEC_ALLOC), testing::ExitedWithCode(1),
              "Multiple renames of section .a\n$");

  redefinition_add("old", "new");
  EXPECT_EXIT(redefinition_add("old", "other"), testing::ExitedWithCode(1),
              "--redefine-sym: Multiple redefinition of symbol \"old\"\n$");
  // Targets have to be unique as well as sources. This case relies on "new" being taken by the
  // call above.
  EXPECT_EXIT(redefinition_add("else", "new"), testing::ExitedWithCode(1),
              "--redefine-sym: Symbol \"new\" is target of more than one redefinition\n$");
}

TEST(RecastOptions, SectionRecordsAreMadeOnDemand) {
  EXPECT_EQ(section_option_find(".only-asked", false), nullptr);
  section_option_record *made = section_option_find(".only-asked", true);
  ASSERT_NE(made, nullptr);
  // The same pointer comes back, so the record made on demand was kept for later lookups.
  EXPECT_EQ(section_option_find(".only-asked", false), made);
  EXPECT_FALSE(made->used || made->remove || made->copy || made->set_flags);
}

class SymbolFile : public testing::Test {
 protected:
  // For a test that never wrote the file, unlink just fails and the result is ignored.
  void TearDown() override { unlink(name_.c_str()); }
  void write(const std::string &text) {
    FILE *file = fopen(name_.c_str(), "wb");
    // A fatal assertion here leaves only this helper; the calling test goes on.
    ASSERT_NE(file, nullptr);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
  }
  // The process id keeps test processes that run at the same time from sharing a file.
  std::string name_ = "/tmp/kavo-symbols-" + std::to_string(getpid());
};

TEST_F(SymbolFile, NamesCommentsAndLineEnds) {
  write("first\r\n  second\t# comment\n#only a comment\n\tthird\n\r\nfourth\rfifth extra\n");
  symbol_list_node *list = nullptr;
  tool_program_name = "recast";
  testing::internal::CaptureStderr();
  symbol_list_add_file(name_.c_str(), &list);
  std::string warnings = testing::internal::GetCapturedStderr();
  // The list comes out newest first, the reverse of the file.
  EXPECT_EQ(names_of(list),
            (std::vector<std::string>{"fifth", "fourth", "third", "second", "first"}));
  EXPECT_EQ(warnings, "recast: Ignoring rubbish found on line 7 of " + name_ + "\n");
}

TEST_F(SymbolFile, EmptyFileAddsNothing) {
  write("");
  symbol_list_node *list = nullptr;
  symbol_list_add_file(name_.c_str(), &list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(SymbolFile, MissingFileIsFatal) {
  symbol_list_node *list = nullptr;
  tool_program_name = "recast";
  EXPECT_EXIT(symbol_list_add_file("/nonexistent/syms", &list), testing::ExitedWithCode(1),
              "^recast: cannot stat: /nonexistent/syms: No such file or directory\n$");
}

}  // namespace
