// Data directives: source lines against the bytes they put into .data and
// the messages they print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anvil/config/tc-ppc.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "assembler-fixture.h"
#include "tarn/reloc.h"

namespace {

using DataDirectivesTest = AssemblerTest;

// One source line with the complete contents it must leave in .data. An empty message demands that
// nothing at all is printed, not merely that no particular text is found.
struct data_case {
  const char *source;
  std::vector<uint8_t> bytes;
  const char *message;  // expected in the messages, or "" for none
};

// Integers keep their low bytes when they do not fit: -129 is 0xffffff7f, so .byte stores 0x7f and
// warns, while -1 and 255 both fit a byte and stay silent. In .fill 2, 10, 5 the size drops to 8,
// and each of the two copies holds the value in four bytes followed by four zeros, 16 bytes in
// all.
TEST_F(DataDirectivesTest, EmitsBytes) {
  // LEB128 rows carry seven bits per byte, lowest first, with the top bit set while more follow.
  // Unsigned 128 is 0x80 0x01. Signed 64 needs a second byte because bit 6 of a lone 0x40 would
  // read as the sign, which is exactly how -64 is written. Unsigned -1 is taken as 32 bits: four
  // bytes carry 28 of them and 0x0f the last four.
  const data_case cases[] = {
      {".byte 1, 2, 3", bytes_of({1, 2, 3}), ""},
      {".byte 256", bytes_of({0}), "Warning: value 0x100 truncated to 0x0"},
      {".byte -1, 255", bytes_of({0xff, 0xff}), ""},
      {".byte -129", bytes_of({0x7f}), "Warning: value 0xffffff7f truncated to 0x7f"},
      {".short -32768", bytes_of({0x80, 0x00}), ""},
      {".hword 0x1234", bytes_of({0x12, 0x34}), ""},
      {".long 0x01020304", bytes_of({1, 2, 3, 4}), ""},
      {".int -2", bytes_of({0xff, 0xff, 0xff, 0xfe}), ""},
      {".quad -1", bytes_of({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), ""},
      {".quad 0xffffffff", bytes_of({0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), ""},
      // A difference stays unsigned when it is widened; only a unary minus
      // makes the high word ones.
      {".quad 1-9", bytes_of({0, 0, 0, 0, 0xff, 0xff, 0xff, 0xf8}), ""},
      {".quad 0x123456789a", bytes_of({0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a}), ""},
      {".octa 1", bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), ""},
      {".long 0x123456789a", bytes_of({0x34, 0x56, 0x78, 0x9a}), "Warning: bignum truncated to 4 bytes"},
      {".long", {}, ""},
      {".long 1,", bytes_of({0, 0, 0, 1, 0, 0, 0, 0}), "Warning: zero assumed for missing expression"},
      {".long 0d1.5", bytes_of({0, 0, 0, 0}), "Error: floating point number invalid"},
      {".ascii \"ab\"", bytes_of({'a', 'b'}), ""},
      {".asciz \"a\\x41\\101\"", bytes_of({'a', 'A', 'A', 0}), ""},
      {".string \"\\b\\f\\n\\r\\t\\v\\8\\\"\"", bytes_of({8, 12, 10, 13, 9, 11, 8, '"', 0}), ""},
      {".ascii \"a\" \"b\", \"c\"", bytes_of({'a', 'b', 'c'}), ""},
      {".ascii <65>, \"b\"", bytes_of({65, 'b'}), ""},
      {".ascii <65", bytes_of({65}), "Error: expected <nn>"},
      {".uleb128 127", bytes_of({0x7f}), ""},
      {".uleb128 128", bytes_of({0x80, 0x01}), ""},
      {".uleb128 -1", bytes_of({0xff, 0xff, 0xff, 0xff, 0x0f}), ""},
      {".sleb128 -64", bytes_of({0x40}), ""},
      {".sleb128 -65", bytes_of({0xbf, 0x7f}), ""},
      {".sleb128 64", bytes_of({0xc0, 0x00}), ""},
      {".uleb128 0x100000000", bytes_of({0x80, 0x80, 0x80, 0x80, 0x10}), ""},
      {".float 1.5", bytes_of({0x3f, 0xc0, 0, 0}), ""},
      {".single 0f0.1, -inf", bytes_of({0x3d, 0xcc, 0xcc, 0xcd, 0xff, 0x80, 0, 0}), ""},
      {".double 1.5", bytes_of({0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), ""},
      {".double nan", bytes_of({0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), ""},
      {".float 0f:3f80_0000", bytes_of({0x3f, 0x80, 0, 0}), ""},
      {".float 0f:3f8", bytes_of({0x3f, 0x80, 0, 0}), ""},
      {".float 0f:112233445", {}, "Warning: floating point constant too large"},
      {".dc.x 1.5", {}, "Error: bad floating literal: bad call to md_atof"},
      {".dcb.s 2, 1.5", bytes_of({0x3f, 0xc0, 0, 0, 0x3f, 0xc0, 0, 0}), ""},
      {".dcb.d 1", {}, "Error: missing value"},
      {".space 3", bytes_of({0, 0, 0}), ""},
      {".skip 2, 0xaa", bytes_of({0xaa, 0xaa}), ""},
      {".space 0", {}, "Warning: .space repeat count is zero, ignored"},
      {".space -2", {}, "Warning: .space repeat count is zero, ignored"},
      {".space 4, 0x1ff", bytes_of({0xff, 0xff, 0xff, 0xff}), "Warning: value 0x1ff truncated to 0xff"},
      {".ds.w 2", bytes_of({0, 0, 0, 0}), ""},
      {".dcb.w 2, 0x102", bytes_of({1, 2, 1, 2}), ""},
      {".fill 2, 10, 5", bytes_of({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0}),
       "Warning: .fill size clamped to 8"},
      {".fill 3", bytes_of({0, 0, 0}), ""},
      {".fill 2, 2, 0x1234", bytes_of({0x12, 0x34, 0x12, 0x34}), ""},
      {".fill 0, 4, 1", {}, ""},
      {".fill -1, 4, 1", {}, "Warning: repeat < 0; .fill ignored"},
      {".fill 1, -1, 1", {}, "Warning: size negative; .fill ignored"},
  };
  for (const data_case &c : cases) {
    // Each row gets its own assembler state, so bytes from one line cannot show up in the next.
    // The TearDown at the end of the loop leaves the descriptor null, which lets the fixture's own
    // TearDown run once more after the test.
    SetUp();
    // SetUp leaves .text current, so the row has to switch to .data first.
    std::string messages = assemble(std::string(".data\n") + c.source + "\n");
    // A mismatch is recorded without leaving the test, so TearDown still runs and the remaining
    // rows are still tried.
    EXPECT_EQ(section_bytes(data_section), c.bytes) << c.source;
    if (*c.message)
      EXPECT_NE(messages.find(c.message), std::string::npos) << c.source << ": " << messages;
    else
      EXPECT_EQ(messages, "") << c.source;
    TearDown();
  }
}

TEST_F(DataDirectivesTest, LittleEndianOrder) {
  target_big_endian = 0;
  assemble(".data\n.long 0x01020304\n.quad -2\n.float 1.5\n.short 0x1234\n");
  // The byte order is a global that SetUp does not set itself, so it is put back before the check;
  // otherwise later tests in this process could assemble little-endian. In the expected bytes -2
  // becomes 0xfe and seven 0xff, and 1.5, which is 0x3fc00000, ends in 0xc0, 0x3f.
  target_big_endian = 1;
  EXPECT_EQ(section_bytes(data_section),
            bytes_of({4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0xc0, 0x3f, 0x34, 0x12}));
}

// Fixups are expected in source order, with `where` as the byte position in the frag: sym at 0,
// the constant .short at 4 with no fixup, other at 6, and a - b at 7.
TEST_F(DataDirectivesTest, SymbolicValuesBecomeFixups) {
  assemble(".data\n.long sym + 4\n.short 0\n.byte other\n.long a - b\n");
  frchain *chain = section_info_of(data_section)->first_frchain;
  // The fatal form of the check guards the dereference that follows, here and after each step
  // along the list.
  ASSERT_NE(chain, nullptr);
  fix *f = chain->first_fix;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(S_GET_NAME(f->add_symbol), "sym");
  // The addend 4 is kept in the fixup, not in the section bytes, which stay zero.
  EXPECT_EQ(f->offset, 4);
  EXPECT_EQ(f->where, 0);
  EXPECT_EQ(f->fx_size, 4);
  EXPECT_EQ(f->code, TARN_RELOC_32);
  f = f->next;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(S_GET_NAME(f->add_symbol), "other");
  EXPECT_EQ(f->where, 6);
  EXPECT_EQ(f->code, TARN_RELOC_8);
  f = f->next;
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(S_GET_NAME(f->add_symbol), "a");
  EXPECT_STREQ(S_GET_NAME(f->subtract_symbol), "b");
  EXPECT_EQ(f->next, nullptr);
  // The four values take 4 + 2 + 1 + 4 = 11 bytes, and places waiting for a fixup hold zeros.
  EXPECT_EQ(section_bytes(data_section), std::vector<uint8_t>(11, 0));
}

// After .struct the location counter moves but no bytes are stored. The label's value shows what
// was counted: 4 + 4 for the two .long values, nothing for the refused string and 8 for .space,
// making 16.
TEST_F(DataDirectivesTest, AbsoluteSectionTakesNoData) {
  std::string messages = assemble(".struct 0\n.long 0\n.long 1\n.ascii \"x\"\n.space 8\nfield:\n");
  EXPECT_NE(messages.find("Error: attempt to store value in absolute section"), std::string::npos);
  EXPECT_NE(messages.find("Error: strings must be placed into a section"), std::string::npos);
  symbol *field = symbol_lookup("field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(field), absolute_section);
  EXPECT_EQ(S_GET_VALUE(field), 16u);
}

// Location arithmetic is modulo 2^32. Passing the signed limit is no special case: 0x7fffffff + 4
// + 4 is 0x80000007. Passing the unsigned one wraps: 0xfffffffe + 2 + 1 is 1.
TEST_F(DataDirectivesTest, AbsoluteLocationWrapsAtThirtyTwoBits) {
  assemble(".offset 0x7fffffff\n.long 0\n.space 4\nhigh:\n.struct 0xfffffffe\n.short 0\n.byte 0\nlow:\n");
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("high")), 0x80000007u);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("low")), 1u);
}

// The directive is reported but not dropped: the current section changes to .text and the two
// bytes of 9 land there.
TEST_F(DataDirectivesTest, VariableFragsLeaveTheAbsoluteSection) {
  std::string messages = assemble(".struct 0\n.fill 2, 1, 9\n");
  EXPECT_NE(messages.find("Error: attempt to allocate data in absolute section"), std::string::npos);
  EXPECT_EQ(current_section, text_section);
  EXPECT_EQ(section_bytes(text_section), bytes_of({9, 9}));
}

// The symbol n is never defined, so the size cannot be known while reading and the request stays
// in a frag.
TEST_F(DataDirectivesTest, NonConstantSpaceIsAFrag) {
  std::string messages = assemble(".data\n.space n, 7\n.space n, 0x1ff\n");
  EXPECT_NE(messages.find("Error: unsupported variable size or fill value"), std::string::npos);
  std::vector<frag *> frags = section_frags(data_section);
  // Stops the test before frags[0] is read if the lines produced too few frags.
  ASSERT_GE(frags.size(), 2u);
  EXPECT_EQ(frags[0]->type, frag_space);
  // The fill byte of the first .space sits directly after the frag's fixed part.
  EXPECT_EQ(frags[0]->bytes()[frags[0]->fixed_size], 7);
}

TEST_F(DataDirectivesTest, NonConstantLeb128IsAFrag) {
  assemble(".data\n.byte 1\n.uleb128 later\n");
  std::vector<frag *> frags = section_frags(data_section);
  ASSERT_GE(frags.size(), 2u);
  EXPECT_EQ(frags[0]->type, frag_leb128);
  EXPECT_EQ(frags[0]->fixed_size, 1);
  EXPECT_EQ(frags[0]->subtype, 0u);
  EXPECT_STREQ(S_GET_NAME(frags[0]->var_symbol), "later");
}

}  // namespace
