// DWARF 2 line information: the advance encoding, the .file and .loc
// directives, the rows and header of .debug_line, and the compilation unit
// of the assembler's own mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"

namespace {

// Stands for an instruction: four bytes, then the row hook the encoder
// calls.
void test_insn(int) {
  uint8_t *p = frag_reserve(4);
  for (int i = 0; i < 4; ++i) p[i] = 0x60;
  dwarf2_record_insn_line(4);
  require_end_of_statement();
}

// .file and .loc come from the target's table, which the reader enters.
const pseudo_op_entry dwarf2_rows[] = {
    {"insn", test_insn, 0},
};

class Dwarf2Test : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    dwarf2_reset();
    debug_kind = DEBUG_UNSPECIFIED;
    for (const pseudo_op_entry &row : dwarf2_rows)
      hash_set(pseudo_op_hash, row.name, const_cast<pseudo_op_entry *>(&row));
  }
  void TearDown() override {
    debug_kind = DEBUG_UNSPECIFIED;
    AssemblerTest::TearDown();
  }
  static std::vector<uint8_t> bytes_named(const char *name) {
    tarn_section *section = tarn_find_section(output_descriptor, name);
    return section != nullptr ? section_bytes(section) : std::vector<uint8_t>{};
  }
  // The line program after a header whose directory and file tables take
  // `tables_size` bytes.
  static std::vector<uint8_t> rows(size_t tables_size) {
    std::vector<uint8_t> bytes = bytes_named(".debug_line");
    size_t start = 10 + 5 + 9 + tables_size;
    return start <= bytes.size() ? std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end())
                                 : std::vector<uint8_t>{};
  }
};

TEST(Dwarf2Encoding, AdvancesUseTheShortestOpcodes) {
  const struct {
    int line;
    uint32_t address;
    std::vector<uint8_t> expected;
  } cases[] = {
      {9, 0, {3, 9, 1}},
      {1, 4, {0x1e}},
      {0, 68, {253}},
      {0, 72, {8, 29}},
      {-6, 4, {3, 0x7a, 29}},
      {0, 4 * 300, {2, 0xac, 0x02, 15}},
      {20, 4 * 300, {3, 20, 2, 0xac, 0x02, 1}},
      {DWARF2_END_SEQUENCE, 68, {8, 0, 1, 1}},
      {DWARF2_END_SEQUENCE, 8, {2, 2, 0, 1, 1}},
      // A delta that is not a whole number of instructions counts the
      // whole ones.
      {1, 6, {0x1e}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dwarf2_encode_advance(c.line, c.address), c.expected) << c.line << " " << c.address;
    EXPECT_EQ(dwarf2_advance_size(c.line, c.address), static_cast<int>(c.expected.size()));
  }
  // The room a relaxable advance reserves holds any address delta.
  EXPECT_EQ(dwarf2_advance_size(0, static_cast<uint32_t>(-4)), 7);
}

TEST_F(Dwarf2Test, LocRowsMakeTheLineProgram) {
  EXPECT_EQ(assemble(".file 1 \"a.s\"\n.loc 1 10 0\n.insn\n.loc 1 11 0\n.insn\n.insn\n"), "");
  dwarf2_finish_sections();
  std::vector<uint8_t> line = bytes_named(".debug_line");
  ASSERT_GE(line.size(), 25u);
  // Version, then the header constants and standard opcode lengths.
  EXPECT_EQ(std::vector<uint8_t>(line.begin() + 4, line.begin() + 6), bytes_of({0, 2}));
  EXPECT_EQ(std::vector<uint8_t>(line.begin() + 10, line.begin() + 25),
            bytes_of({4, 1, 0xfb, 14, 10, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0}));
  // File table: "a.s", no directory, no time, no length; one row per .loc
  // (the third instruction has none), the end 8 bytes after the last row.
  std::vector<uint8_t> expected = bytes_of({'a', '.', 's', 0, 0, 0, 0, 0});
  std::vector<uint8_t> program = bytes_of({0, 5, 2, 0, 0, 0, 0, 3, 9, 1, 0x1e, 2, 2, 0, 1, 1});
  expected.insert(expected.end(), program.begin(), program.end());
  EXPECT_EQ(std::vector<uint8_t>(line.begin() + 25, line.end()), expected);
  EXPECT_EQ(tarn_find_section(output_descriptor, ".debug_info"), nullptr);
  EXPECT_EQ(tarn_find_section(output_descriptor, ".debug_line")->flags, static_cast<uint32_t>(TARN_SEC_READONLY));
}

TEST_F(Dwarf2Test, UnalignedAdvanceIsReportedOnce) {
  EXPECT_EQ(assemble(".file 1 \"a.s\"\n.loc 1 1\n.insn\n.byte 0,0\n.loc 1 2\n.insn\n.byte 0,0\n.loc 1 3\n.insn\n"), "");
  testing::internal::CaptureStderr();
  dwarf2_finish_sections();
  std::string messages = testing::internal::GetCapturedStderr();
  const std::string error = "unaligned opcodes detected in executable segment";
  size_t first = messages.find(error);
  EXPECT_NE(first, std::string::npos) << messages;
  EXPECT_EQ(messages.find(error, first + 1), std::string::npos) << messages;
  // Each 6-byte advance counts one instruction.
  EXPECT_EQ(rows(9), bytes_of({0, 5, 2, 0, 0, 0, 0, 0x0f, 0x1e, 0x1e, 2, 1, 0, 1, 1}));
}

TEST_F(Dwarf2Test, DirectiveErrorsLeaveTheStateAlone) {
  std::string messages = assemble(
      ".file 1 \"a.s\"\n.loc 0 1\n.loc 3 1\n.file 1 \"b.s\"\n.file 0 \"c.s\"\n.insn\n.loc 1 5\n.insn\n");
  EXPECT_NE(messages.find("Error: file number less than one"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: unassigned file number 3"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: file number 1 already allocated"), std::string::npos) << messages;
  dwarf2_finish_sections();
  // Only the instruction after the good .loc has a row (line 5).
  EXPECT_EQ(rows(9), bytes_of({0, 5, 2, 0, 0, 0, 0, 19, 2, 1, 0, 1, 1}));
}

TEST_F(Dwarf2Test, FileTableKeepsNumbersAndReportsGaps) {
  std::string messages = assemble(".file 3 \"c.s\"\n.file 2 \"bcd/b.s\"\n.loc 3 1\n.insn\n");
  EXPECT_EQ(messages, "");
  testing::internal::CaptureStderr();
  dwarf2_finish_sections();
  messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("unassigned file number 1"), std::string::npos) << messages;
  std::vector<uint8_t> line = bytes_named(".debug_line");
  // Directory "bcd", then entries 2 and 3 (entry 1 left out).
  std::vector<uint8_t> tables =
      bytes_of({'b', 'c', 'd', 0, 0, 'b', '.', 's', 0, 1, 0, 0, 'c', '.', 's', 0, 0, 0, 0, 0});
  ASSERT_GE(line.size(), 24 + tables.size());
  EXPECT_EQ(std::vector<uint8_t>(line.begin() + 24, line.begin() + 24 + static_cast<long>(tables.size())), tables);
}

TEST_F(Dwarf2Test, NamesSplitIntoDirectoryAndFileAfterThreeCharacters) {
  EXPECT_EQ(dwarf2_file_number("ab/x.s", 0), 1u);
  EXPECT_EQ(dwarf2_file_number("abc/x.s", 0), 2u);
  EXPECT_EQ(dwarf2_file_number("ab/x.s", 0), 1u);
  EXPECT_EQ(dwarf2_file_number("abc/x.s", 0), 2u);
  EXPECT_EQ(dwarf2_file_number("abc/y.s", 0), 3u);
  assemble("");
  dwarf2_reset();
  dwarf2_file_number("ab/x.s", 0);
  dwarf2_file_number("abc/x.s", 0);
  assemble(".loc 1 1\n.insn\n");
  dwarf2_finish_sections();
  // One directory; "ab/x.s" whole, "x.s" under directory 1.
  std::vector<uint8_t> line = bytes_named(".debug_line");
  std::vector<uint8_t> tables = bytes_of({'a', 'b', 'c', 0, 0, 'a', 'b', '/', 'x', '.', 's', 0, 0, 0, 0,
                                          'x', '.', 's', 0, 1, 0, 0, 0});
  ASSERT_GE(line.size(), 24 + tables.size());
  EXPECT_EQ(std::vector<uint8_t>(line.begin() + 24, line.begin() + 24 + static_cast<long>(tables.size())), tables);
}

TEST_F(Dwarf2Test, OwnModeMakesOneRowPerLineAndTheCompilationUnit) {
  debug_kind = DEBUG_DWARF2;
  EXPECT_EQ(assemble(".insn\n.insn ; .insn\n.insn\n"), "");
  dwarf2_finish_sections();
  // Lines 1, 2 and 3 at 0, 4 and 12; the end at 16.
  std::vector<uint8_t> program = bytes_named(".debug_line");
  std::vector<uint8_t> expected_rows = bytes_of({0, 5, 2, 0, 0, 0, 0, 0x0f, 0x1e, 0x2c, 2, 1, 0, 1, 1});
  ASSERT_GE(program.size(), expected_rows.size());
  EXPECT_EQ(std::vector<uint8_t>(program.end() - static_cast<long>(expected_rows.size()), program.end()),
            expected_rows);

  // One section with rows: low and high addresses are in the unit.
  EXPECT_EQ(bytes_named(".debug_abbrev"), bytes_of({1, 0x11, 0, 0x10, 0x06, 0x11, 0x01, 0x12, 0x01, 0x03, 0x08,
                                                    0x1b, 0x08, 0x25, 0x08, 0x13, 0x05, 0, 0, 0}));
  // 32 bytes; the 4 bytes of padding after the header wait for relaxation.
  std::vector<uint8_t> aranges = bytes_named(".debug_aranges");
  ASSERT_EQ(aranges.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(aranges.begin(), aranges.begin() + 12),
            bytes_of({0, 0, 0, 28, 0, 2, 0, 0, 0, 0, 4, 0}));
  std::vector<uint8_t> info = bytes_named(".debug_info");
  ASSERT_GT(info.size(), 11u + 12u);
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 4, info.begin() + 6), bytes_of({0, 2}));
  EXPECT_EQ(info[10], 4);
  EXPECT_EQ(info[11], 1);
  std::string text(info.begin() + 24, info.end());
  EXPECT_NE(text.find("test.s"), std::string::npos);
  EXPECT_NE(text.find("KAVO ANVIL "), std::string::npos);
  EXPECT_EQ(std::vector<uint8_t>(info.end() - 2, info.end()), bytes_of({0x80, 0x01}));
}

TEST_F(Dwarf2Test, RowsInTwoSectionsListNewestFirstWithoutAddressRange) {
  debug_kind = DEBUG_DWARF2;
  EXPECT_EQ(assemble(".insn\n.data\n.insn\n"), "");
  dwarf2_finish_sections();
  EXPECT_EQ(bytes_named(".debug_abbrev"),
            bytes_of({1, 0x11, 0, 0x10, 0x06, 0x03, 0x08, 0x1b, 0x08, 0x25, 0x08, 0x13, 0x05, 0, 0, 0}));
  EXPECT_EQ(bytes_named(".debug_aranges").size(), 36u);
}

// Rows in different frags wait for relaxation in a line-advance frag.
TEST_F(Dwarf2Test, AdvanceAcrossFragsIsRelaxed) {
  EXPECT_EQ(assemble(".file 1 \"a.s\"\n.loc 1 1\n.insn\n.space 8\n.loc 1 3\n.insn\n"), "");
  dwarf2_finish_sections();
  frag *advance = nullptr;
  for (frag *f : section_frags(tarn_find_section(output_descriptor, ".debug_line")))
    if (f->type == frag_dwarf2_line && advance == nullptr) advance = f;
  ASSERT_NE(advance, nullptr);
  EXPECT_EQ(advance->offset, 2);
  EXPECT_EQ(advance->variable_size, 7);
  // Lay the text frags out by hand as the writer would.
  uint32_t address = 0;
  for (frag *f : section_frags(text_section)) {
    f->address = address;
    address += static_cast<uint32_t>(f->fixed_size + (f->type == frag_fill ? f->offset * f->variable_size : 0));
  }
  EXPECT_EQ(dwarf2dbg_estimate_size(advance), 1);
  EXPECT_EQ(dwarf2dbg_relax_size_change(advance), 0);
  int32_t fixed = advance->fixed_size;
  dwarf2dbg_convert_frag(advance);
  EXPECT_EQ(advance->fixed_size, fixed + 1);
  EXPECT_EQ(advance->type, static_cast<uint32_t>(frag_fill));
  // Line + 2, 12 bytes (3 instructions): (2 + 5) + 10 + 14 * 3.
  EXPECT_EQ(advance->bytes()[fixed], 59);
}

}  // namespace
