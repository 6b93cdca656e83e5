// Stabs records that need the reader's cooperation: .xstabs section pairs,
// function records and strings the string parser refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/hash.h"
#include "anvil/read.h"
#include "anvil/stabs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "util/object-stack.h"

namespace {

void func_start(int) {
  stabs_emit_function_start("main", "Lmain");
  require_end_of_statement();
}

void func_end(int) {
  stabs_emit_function_end("main", "Lmain");
  require_end_of_statement();
}

const pseudo_op_entry stabs_rows[] = {
    {"funcstart", func_start, 0},
    {"funcend", func_end, 0},
};

class StabsTest : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    stabs_reset();
    for (const pseudo_op_entry &row : stabs_rows)
      hash_set(pseudo_op_hash, row.name, const_cast<pseudo_op_entry *>(&row));
  }
  static std::vector<uint8_t> bytes_named(const char *name) {
    tarn_section *section = tarn_find_section(output_descriptor, name);
    return section != nullptr ? section_bytes(section) : std::vector<uint8_t>{};
  }
  static std::string strings(const char *name) {
    std::vector<uint8_t> bytes = bytes_named(name);
    return std::string(bytes.begin(), bytes.end());
  }
  // The strings of the directives: what follows the leading NUL and the
  // source file's name, which a section's header entry puts first.
  static std::string directive_strings(const char *stab_name, const char *string_name) {
    std::string all = strings(string_name);
    std::vector<uint8_t> stab = bytes_named(stab_name);
    EXPECT_GE(stab.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(stab.begin(), stab.begin() + 4), bytes_of({0, 0, 0, 1}));
    size_t name_end = all.find('\0', 1);
    EXPECT_GT(name_end, 1u) << "the header names no source file";
    return name_end == std::string::npos ? all : all.substr(name_end + 1);
  }
};

TEST_F(StabsTest, XstabsUsesOneSectionPairPerName) {
  std::string messages = assemble(
      ".xstabs \".stab.a\", \"one\",128,0,0,0\n"
      ".xstabs \".stab.a\", \"two\",128,0,0,0\n"
      ".xstabs \".stab.b\", \"three\",128,0,0,0\n"
      ".xstabs \".stab.b\" \"four\",128,0,0,0\n");
  EXPECT_NE(messages.find("Error: comma missing in .xstabs"), std::string::npos) << messages;
  // Header entry plus two entries; strings after the leading NUL.
  EXPECT_EQ(bytes_named(".stab.a").size(), 36u);
  EXPECT_EQ(directive_strings(".stab.a", ".stab.astr"), std::string("one\0two\0", 8));
  EXPECT_EQ(bytes_named(".stab.b").size(), 24u);
  EXPECT_EQ(directive_strings(".stab.b", ".stab.bstr"), std::string("three\0", 6));
}

TEST_F(StabsTest, RefusedStringMakesNoEntry) {
  std::string messages = assemble(".stabs \"a\\0b\",100,0,0,0\n.stabs \"ok\",100,0,0,0\n");
  EXPECT_NE(messages.find("this string may not contain"), std::string::npos) << messages;
  EXPECT_EQ(bytes_named(".stab").size(), 24u);
  EXPECT_EQ(directive_strings(".stab", ".stabstr"), std::string("ok\0", 3));
}

TEST_F(StabsTest, SyntaxErrorsWarnAndSkip) {
  std::string messages = assemble(".stabs \"x\" 100,0,0,0\n.stabn 68,0\n.stabd 68 0,1\n");
  EXPECT_NE(messages.find("Warning: .stabs: missing comma"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Warning: .stabn: missing comma"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Warning: .stabd: missing comma"), std::string::npos) << messages;
  EXPECT_EQ(tarn_find_section(output_descriptor, ".stab"), nullptr);
}

TEST_F(StabsTest, FunctionRecordsNameTheFunctionAndItsEnd) {
  EXPECT_EQ(assemble("Lmain:\n.funcstart\n.long 0\n.funcend\n"), "");
  std::string all = strings(".stabstr");
  EXPECT_EQ(directive_strings(".stab", ".stabstr"), std::string("void:t1=1\0main:F1\0", 18));
  auto first = static_cast<int>(all.size() - 18);
  std::vector<uint8_t> stab = bytes_named(".stab");
  ASSERT_EQ(stab.size(), 48u);
  // The void type (N_LSYM), the function at the next line (N_FUN, 3), and
  // its end with an empty string (N_FUN).
  auto entry = [](int offset, int type, int description) {
    return bytes_of({0, (offset >> 16) & 0xff, (offset >> 8) & 0xff, offset & 0xff, type, 0, 0, description});
  };
  EXPECT_EQ(std::vector<uint8_t>(stab.begin() + 12, stab.begin() + 20), entry(first, 128, 0));
  EXPECT_EQ(std::vector<uint8_t>(stab.begin() + 24, stab.begin() + 32), entry(first + 10, 36, 3));
  EXPECT_EQ(std::vector<uint8_t>(stab.begin() + 36, stab.begin() + 44), bytes_of({0, 0, 0, 0, 36, 0, 0, 0}));
}

}  // namespace

namespace {

// Once the string is in the string section its copy gives its room back:
// long records take no more notes than short ones.
TEST_F(StabsTest, StringCopyIsReleased) {
  auto notes_growth = [this](const std::string &record) {
    auto *before = static_cast<char *>(object_stack_base(notes()));
    EXPECT_EQ(assemble(record + record + record), "");
    return static_cast<char *>(object_stack_base(notes())) - before;
  };
  const std::string short_record = ".stabs \"x\",100,0,0,0\n";
  notes_growth(short_record);
  EXPECT_EQ(notes_growth(".stabs \"" + std::string(200, 'a') + "\",100,0,0,0\n"), notes_growth(short_record));
}

}  // namespace
