// The DWARF 2 reader over hand-made sections: one small unit whose line
// program exercises the opcode arithmetic, then the same unit with one fault
// each, which must give "nothing found" (and the reader's message) and never
// a read outside the sections.
#include <gtest/gtest.h>

#include <functional>

#include "dwarf_fixture.h"
#include "tarn/dwarf2.h"

namespace {

using dwarf_test::bytes;
using dwarf_test::memory_object;
using dwarf_test::message_catcher;

// Everything the unit is made of; each fault edits one field.
struct unit_recipe {
  // The defaults describe a unit the reader accepts, so a test that edits one field knows what
  // caused the outcome. The builders below write whatever they are given and check nothing.
  unsigned version = 2;
  uint32_t abbrev_offset = 0;
  unsigned address_size = 4;
  unsigned abbrev_number = 1;
  unsigned name_form = 0x08;  // DW_FORM_string
  uint32_t strp_offset = 0;
  bool has_range = true;
  uint32_t line_offset = 0;
  // Zero keeps the computed length. Another value goes into the unit's length word as it is, while
  // the bytes that follow stay the same.
  uint32_t info_length_override = 0;
  unsigned line_range = 14;
  unsigned extended_opcode = 2;  // DW_LNE_set_address
  unsigned set_file = 2;
  // The cut is made after the length word has been computed, so the section ends before the length
  // it announces. Cutting 6 bytes removes the second copy, the last advance and the end of
  // sequence, and leaves the row at 0x10 in place.
  size_t line_cut = 0;  // bytes cut off the end of ".debug_line"
};

// The attribute order here is the layout of the entries in info_unit, whose bytes carry no tags of
// their own. A change to one of the two functions needs the same change in the other, has_range
// and name_form included.
bytes abbrev_table(const unit_recipe &r) {
  bytes b;
  b.uleb(1).uleb(0x11).u8(1);  // compile unit with children
  b.uleb(0x10).uleb(0x06);     // stmt_list, data4
  if (r.has_range) b.uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x01);
  b.uleb(0x03).uleb(r.name_form);  // name
  b.uleb(0x1b).uleb(0x08);         // comp_dir, string
  b.uleb(0).uleb(0);
  b.uleb(2).uleb(0x2e).u8(0);  // subprogram
  b.uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x01);
  b.uleb(0).uleb(0);
  b.uleb(0);
  return b;
}

// The unit length leaves out its own four bytes, so the body is built first and measured. Entry 2
// is a child of the unit's entry, and the final zero code closes that list of children.
bytes info_unit(const unit_recipe &r) {
  bytes body;
  body.u16(r.version).u32(r.abbrev_offset).u8(r.address_size);
  body.uleb(r.abbrev_number).u32(r.line_offset);
  if (r.has_range) body.u32(0).u32(0x20);
  if (r.name_form == 0x0e)
    body.u32(r.strp_offset);
  else
    body.str("u.c");
  body.str("host.:/src");
  body.uleb(2).str("fn").u32(0x10).u32(0x18);
  body.uleb(0);
  bytes unit;
  unit.u32(r.info_length_override ? r.info_length_override : static_cast<uint32_t>(body.size()));
  return unit.append(body);
}

// Opcode base 10, line base -5, line range 14, minimum instruction length 4.
bytes line_program(const unit_recipe &r) {
  bytes header;
  header.u16(2).u32(0).u8(4).u8(1).u8(static_cast<uint8_t>(-5)).u8(r.line_range).u8(10);
  // With opcode base 10 the header has to list nine operand counts, for opcodes 1 to 9. One more
  // or fewer would shift the directory and file tables behind them.
  for (unsigned len : {0, 1, 1, 1, 1, 0, 0, 0, 1}) header.u8(len);
  header.str("inc").u8(0);
  header.str("u.c").uleb(0).uleb(0).uleb(0);
  header.str("h.h").uleb(1).uleb(0).uleb(0);
  header.u8(0);
  bytes program;
  program.u8(0).u8(5).u8(r.extended_opcode).u32(0);  // address 0
  program.u8(1);                                     // copy: line 1 at 0
  // 0x4B is 75, and 75 - 10 = 65. 65 / 14 gives 4 steps of 4 bytes, which move the address from 0
  // to 16, and the remainder 9 with base -5 moves the line from 1 to 5.
  program.u8(0x4B);                                  // +16, line 5
  program.u8(4).uleb(r.set_file);                    // set_file
  program.u8(2).uleb(1);                             // address 20
  program.u8(1);                                     // copy: line 5 at 20
  program.u8(2).uleb(1);                             // address 24
  program.u8(0).u8(1).u8(1);                         // end of sequence
  bytes all;
  all.u32(static_cast<uint32_t>(header.size() + program.size())).append(header).append(program);
  all.data.resize(all.size() - r.line_cut);
  return all;
}

std::map<std::string, std::vector<uint8_t>> sections_of(const unit_recipe &r) {
  return {{".debug_abbrev", abbrev_table(r).data},
          {".debug_info", info_unit(r).data},
          {".debug_line", line_program(r).data},
          {".debug_str", bytes().str("s.c").data}};
}

struct answer {
  bool found;
  std::string file, function;
  unsigned line;
};

// The three results are read whatever the reader returns, so it has to write them on failure too.
// A null name becomes an empty string, since a std::string can't be built from null. The caller
// starts state at null and keeps it between queries on one object.
answer look_up(const memory_object &o, uint32_t address, void **state) {
  const char *file, *function;
  unsigned line;
  bool found = _tarn_dwarf2_find_nearest_line(o.descriptor(), o.text(), nullptr, address, &file,
                                              &function, &line, 0, state);
  return {found, file ? file : "", function ? function : "", line};
}

TEST(Dwarf2Sections, LineProgramArithmeticAndFunctions) {
  memory_object o(sections_of({}));
  void *state = nullptr;
  // 0x0c has no row of its own and takes the one at 0. 0x1c lies inside the unit's range, 0 to
  // 0x20, but the sequence ended at 24, which is 0x18, so the range alone must not give an answer.
  struct {
    uint32_t address;
    answer expected;
  } cases[] = {
      {0x00, {true, "/src/u.c", "", 1}},   {0x0c, {true, "/src/u.c", "", 1}},
      {0x10, {true, "/src/u.c", "fn", 5}},  // special opcode 0x4B: +16, line +4
      {0x14, {true, "inc/h.h", "fn", 5}},   // after DW_LNS_set_file 2
      {0x1c, {false, "", "", 0}},           // above the end of the sequence
  };
  for (auto &c : cases) {
    answer a = look_up(o, c.address, &state);
    EXPECT_EQ(a.found, c.expected.found) << c.address;
    EXPECT_EQ(a.file, c.expected.file) << c.address;
    EXPECT_EQ(a.function, c.expected.function) << c.address;
    EXPECT_EQ(a.line, c.expected.line) << c.address;
  }
  void *first = state;
  EXPECT_FALSE(look_up(o, 0x40, &state).found);
  EXPECT_EQ(state, first);
}

TEST(Dwarf2Sections, NoDebugInfoAnswersFalseWithOneState) {
  memory_object o({{".debug_line", line_program({}).data}});
  void *state = nullptr;
  EXPECT_FALSE(look_up(o, 0, &state).found);
  ASSERT_NE(state, nullptr);
  void *first = state;
  EXPECT_FALSE(look_up(o, 4, &state).found);
  EXPECT_EQ(state, first);
}

TEST(Dwarf2Sections, UnitWithoutHighPcIsFoundThroughItsSequences) {
  unit_recipe r;
  r.has_range = false;
  memory_object o(sections_of(r));
  void *state = nullptr;
  answer a = look_up(o, 0x10, &state);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 5u);
  EXPECT_EQ(a.function, "fn");
}

TEST(Dwarf2Sections, RefusedUnitIsSkippedAndLaterSectionsAreRead) {
  unit_recipe v3;
  v3.version = 3;
  auto sections = sections_of({});
  // The good unit is copied before .debug_info is overwritten. The map orders .debug_info ahead of
  // .gnu.linkonce.wi.x, so the section with the refused unit is created first.
  sections[".gnu.linkonce.wi.x"] = sections[".debug_info"];
  sections[".debug_info"] = info_unit(v3).data;
  memory_object o(sections);
  message_catcher messages;
  void *state = nullptr;
  answer a = look_up(o, 0x10, &state);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 5u);
  EXPECT_NE(messages.text().find("found dwarf version '3'"), std::string::npos);
}

TEST(Dwarf2Sections, MalformedSectionsFindNothing) {
  struct fault {
    const char *what;
    std::function<void(unit_recipe &)> edit;
    const char *message;  // part of the reader's message, or ""
    bool found;           // at address 0x10, where the function still answers
  } faults[] = {
      {"version 4", [](unit_recipe &r) { r.version = 4; }, "only handles version 2", false},
      {"address size 8", [](unit_recipe &r) { r.address_size = 8; },
       "can not handle sizes greater than '4'", false},
      {"address size 3", [](unit_recipe &r) { r.address_size = 3; },
       "address sizes '2', '4' and '8'", false},
      {"abbrev offset", [](unit_recipe &r) { r.abbrev_offset = 0x1000; },
       "Abbrev offset (4096) greater than or equal", false},
      {"abbrev number", [](unit_recipe &r) { r.abbrev_number = 7; },
       "Could not find abbrev number 7.", false},
      {"abbrev number 0", [](unit_recipe &r) { r.abbrev_number = 0; }, "Bad abbrev number: 0.",
       false},
      {"unknown form", [](unit_recipe &r) { r.name_form = 0x20; },
       "Invalid or unhandled FORM value: 32.", false},
      {"strp offset", [](unit_recipe &r) { r.name_form = 0x0e, r.strp_offset = 0x100; },
       "DW_FORM_strp offset (256)", true},
      {"line offset", [](unit_recipe &r) { r.line_offset = 0x1000; },
       "Line offset (4096) greater than or equal", false},
      {"line range 0", [](unit_recipe &r) { r.line_range = 0; }, "mangled line number section.",
       false},
      {"extended opcode", [](unit_recipe &r) { r.extended_opcode = 9; },
       "mangled line number section.", false},
      {"file 0", [](unit_recipe &r) { r.set_file = 0; }, "(bad file number)", true},
      {"unit length past the end", [](unit_recipe &r) { r.info_length_override = 0x7fffff00; }, "",
       true},
      {"line program cut short", [](unit_recipe &r) { r.line_cut = 6; }, "", true},
  };
  for (auto &f : faults) {
    unit_recipe r;
    f.edit(r);
    memory_object o(sections_of(r));
    message_catcher messages;
    void *state = nullptr;
    // The query stays at 0x10 even for file 0, where set_file acts only on the later row at 20.
    // Its message is still expected, so this query has to process the row at 20 too.
    answer a = look_up(o, 0x10, &state);
    EXPECT_EQ(a.found, f.found) << f.what;
    EXPECT_NE(messages.text().find(f.message), std::string::npos)
        << f.what << ": " << messages.text();
    look_up(o, 0x4, &state);  // a second query meets the same fault again
  }
}

TEST(Dwarf2Sections, FileZeroGivesUnknownName) {
  unit_recipe r;
  r.set_file = 0;
  memory_object o(sections_of(r));
  message_catcher messages;
  void *state = nullptr;
  answer a = look_up(o, 0x14, &state);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "<unknown>");
}

TEST(Dwarf2Sections, Leb128) {
  struct {
    std::vector<uint8_t> data;
    uint32_t unsigned_value;
    int32_t signed_value;
    // Bytes consumed; 0 marks a number that runs past the end of the data.
    unsigned count;
  } cases[] = {
      {{0x02}, 2, 2, 1},
      {{0x7f}, 127, -1, 1},
      {{0x80, 0x01}, 128, 128, 2},
      {{0xe5, 0x8e, 0x26}, 624485, 624485, 3},
      {{0xc0, 0xbb, 0x78}, 1973696, -123456, 3},
      {{0x80}, 0, 0, 0},  // runs off the end
  };
  for (auto &c : cases) {
    tarn_reader r(c.data.data(), c.data.size(), true);
    unsigned n;
    EXPECT_EQ(_tarn_dwarf2_uleb128(r, 0, &n), c.unsigned_value);
    EXPECT_EQ(n, c.count);
    int32_t s = _tarn_dwarf2_sleb128(r, 0, &n);
    // Bit 6 of the last byte is the sign: 0x7f is 127 unsigned and -1 signed, and c0 bb 78 is
    // 1973696 or, less 2^21, -123456. For the truncated number the signed result is not compared,
    // only its count.
    if (c.count) EXPECT_EQ(s, c.signed_value);
    EXPECT_EQ(n, c.count);
  }
}

}  // namespace
