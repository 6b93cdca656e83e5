/*
 * Checks how the assembler's command line parser turns words into global settings and leftover
 * operands. Each case calls parse, which puts the settings back to their defaults, builds an
 * argument vector, runs parse_assembler_options on it and returns the operands. The cases then
 * read the globals directly, so a check sees only the latest parse call. The fixture restores the
 * same defaults after each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/tc-ppc.h"

namespace {

void reset_settings() {
  listing_flags = 0;
  listing_file_name = nullptr;
  listing_lhs_width = listing_lhs_width_second = 1;
  listing_cont_lines = 4;
  listing_rhs_width = 100;
  keep_locals = mri_mode = no_warnings = fatal_warnings = 0;
  data_in_text = always_write_object = no_preprocessing = print_statistics = 0;
  strip_local_absolute = traditional_format = debug_kind = 0;
  defsym_list = nullptr;
  target_big_endian = 1;
}

// The settings are the assembler's globals; every case leaves them as the
// driver starts them.
class AnvilOptions : public testing::Test {
protected:
  void TearDown() override {
    reset_settings();
    // reset_settings leaves the output name alone, so a name set by -o lasts across parse calls
    // until this line puts the default back.
    output_file_name = "a.out";
  }
};

// Parses the words as a command line; returns the operands that remain.
std::vector<std::string> parse(std::vector<std::string> words) {
  reset_settings();
  // Static, so that a setting that points into the argument text, such as a listing file name, can
  // still be read after parse returns. The next call replaces the text.
  static std::vector<std::vector<char>> storage;
  storage.clear();
  storage.push_back({'a', 'n', 'v', 'i', 'l', '\0'});
  for (const std::string &w : words)
    storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
  static std::vector<char *> argv;
  argv.clear();
  for (auto &s : storage)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  // The closing null is in the vector but not in the count.
  int argc = (int)argv.size() - 1;
  char **vector = argv.data();
  parse_assembler_options(&argc, &vector);
  std::vector<std::string> operands;
  EXPECT_STREQ(vector[0], "anvil");
  for (int i = 1; i < argc; ++i)
    operands.push_back(vector[i]);
  EXPECT_EQ(vector[argc], nullptr);
  return operands;
}

TEST_F(AnvilOptions, ListingOptions) {
  parse({"-a"});
  EXPECT_EQ(listing_flags, 0x0b);
  parse({"-al=out.lst"});
  EXPECT_EQ(listing_flags, 0x01);
  EXPECT_STREQ(listing_file_name, "out.lst");
  parse({"-acdhlmns"});
  EXPECT_EQ(listing_flags, 0x7f);
  // -a32 belongs to the target and leaves the listing alone.
  parse({"-a32"});
  EXPECT_EQ(listing_flags, 0);
  // The second width ends up no smaller than the first: 1 is raised to 3 here, while the 5 below
  // stays, as the first width is then 1. A count that is not a number reads as 0.
  parse({"--listing-lhs-width", "3", "--listing-lhs-width2", "1", "--listing-rhs-width=80", "--listing-cont-lines", "x"});
  EXPECT_EQ(listing_lhs_width, 3);
  EXPECT_EQ(listing_lhs_width_second, 3);
  EXPECT_EQ(listing_rhs_width, 80);
  EXPECT_EQ(listing_cont_lines, 0);
  parse({"--listing-lhs-width2", "5"});
  EXPECT_EQ(listing_lhs_width_second, 5);
}

TEST_F(AnvilOptions, LongOnlyFormsAndShortLetters) {
  parse({"-mri"});
  EXPECT_EQ(mri_mode, 1);
  parse({"-M"});
  EXPECT_EQ(mri_mode, 1);
  parse({"-L"});
  EXPECT_EQ(keep_locals, 1);
  parse({"--keep-locals"});
  EXPECT_EQ(keep_locals, 1);
  parse({"-gstabs"});
  EXPECT_EQ(debug_kind, 2);
  parse({"--gdwarf2", "-Z", "-R", "-f", "--strip-local-absolute", "--traditional-format"});
  EXPECT_EQ(debug_kind, 5);
  EXPECT_EQ(always_write_object, 1);
  EXPECT_EQ(data_in_text, 1);
  EXPECT_EQ(no_preprocessing, 1);
  EXPECT_EQ(strip_local_absolute, 1);
  EXPECT_EQ(traditional_format, 1);
  // -mregnames is the target's -m with "regnames", not a long option.
  parse({"-mregnames", "-mlittle"});
  EXPECT_EQ(target_big_endian, 0);
}

TEST_F(AnvilOptions, WarningSwitchesLastOneWins) {
  parse({"-W"});
  EXPECT_EQ(no_warnings, 1);
  parse({"-W", "--fatal-warnings"});
  EXPECT_EQ(no_warnings, 0);
  EXPECT_EQ(fatal_warnings, 1);
  parse({"--fatal-warnings", "--warn"});
  EXPECT_EQ(fatal_warnings, 0);
  // Fatal warnings clear an earlier -W, but --no-warn does not clear an earlier --fatal-warnings,
  // so both flags end up set.
  parse({"--fatal-warnings", "--no-warn"});
  EXPECT_EQ(no_warnings, 1);
  EXPECT_EQ(fatal_warnings, 1);
}

TEST_F(AnvilOptions, OperandsKeepTheirOrderAndMinusIsStandardInput) {
  // The operand "-" comes back as an empty string, and -o takes its file name out of the operands.
  EXPECT_EQ(parse({"a.s", "-o", "x.o", "-", "b.s"}), (std::vector<std::string>{"a.s", "", "b.s"}));
  EXPECT_STREQ(output_file_name, "x.o");
}

TEST_F(AnvilOptions, DefsymsStackInReverseOrder) {
  // Values follow the C prefixes: 0x10 is 16 and 010 is octal 8.
  parse({"--defsym", "X=0x10", "--defsym=Y=010", "--defsym", "Z=7"});
  std::vector<std::pair<std::string, valueT>> seen;
  for (defsym_entry *e = defsym_list; e; e = e->next)
    seen.emplace_back(e->name, e->value);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, valueT>>{{"Z", 7}, {"Y", 8}, {"X", 16}}));
}

}  // namespace
