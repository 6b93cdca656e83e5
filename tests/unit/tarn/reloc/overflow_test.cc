/*
 * Tests the value arithmetic under the relocation engine: the overflow check by itself, the byte
 * size of a howto, and the patching of one field. The patching call joins value, old field and
 * mask, stores the result and returns the verdict of the check, so those tests look at both status
 * and bytes.
 */
#include <gtest/gtest.h>

#include "reloc_fixture.h"

namespace {

struct overflow_case {
  tarn_overflow_mode how;
  unsigned bitsize;
  unsigned rightshift;
  uint32_t value;
  tarn_reloc_status expected;
};

// Signed 16-bit fields take -0x8000 to 0x7fff. A bitfield takes a value whose bits above the field
// are all zero or all one, so 0xffff8000 passes and 0x18000 does not. The value is given
// unshifted: 0x80000000 shifted by 16 becomes 0x8000, which is negative in the 16 address bits
// left, and passes.
const overflow_case overflow_cases[] = {
    {TARN_OVERFLOW_SIGNED,   16, 0,  0x00007fff, TARN_RSTAT_OK},
    {TARN_OVERFLOW_SIGNED,   16, 0,  0x00008000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_SIGNED,   16, 0,  0xffff8000, TARN_RSTAT_OK},
    {TARN_OVERFLOW_SIGNED,   16, 0,  0xffff7fff, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_SIGNED,   26, 0,  0x01fffffc, TARN_RSTAT_OK},
    {TARN_OVERFLOW_SIGNED,   26, 0,  0x02000000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_SIGNED,   26, 0,  0xfe000000, TARN_RSTAT_OK},
    {TARN_OVERFLOW_SIGNED,   26, 0,  0xfdfffffc, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_SIGNED,   16, 16, 0x80000000, TARN_RSTAT_OK},
    {TARN_OVERFLOW_UNSIGNED, 16, 0,  0x0000ffff, TARN_RSTAT_OK},
    {TARN_OVERFLOW_UNSIGNED, 16, 0,  0x00010000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_UNSIGNED, 16, 0,  0xffff8000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_BITFIELD, 16, 0,  0xffff8000, TARN_RSTAT_OK},
    {TARN_OVERFLOW_BITFIELD, 16, 0,  0x0000ffff, TARN_RSTAT_OK},
    {TARN_OVERFLOW_BITFIELD, 16, 0,  0x00018000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_BITFIELD, 16, 0,  0x00010000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_BITFIELD, 16, 0,  0xfffe0000, TARN_RSTAT_OVERFLOW},
    {TARN_OVERFLOW_BITFIELD, 32, 0,  0xffffffff, TARN_RSTAT_OK},
    {TARN_OVERFLOW_BITFIELD, 16, 16, 0xffff0000, TARN_RSTAT_OK},
    {TARN_OVERFLOW_NONE,     16, 0,  0xffffffff, TARN_RSTAT_OK},
};

TEST(RelocOverflow, CheckAtTheBoundaries) {
  for (const overflow_case &c : overflow_cases)
    EXPECT_EQ(tarn_check_overflow(c.how, c.bitsize, c.rightshift, 32, c.value), c.expected)
        << "mode " << c.how << " bits " << c.bitsize << " shift " << c.rightshift << " value 0x"
        << std::hex << c.value;
}

TEST(RelocOverflow, FieldSizesInBytes) {
  // The size is a code, not a byte count: 2 and -2 both mean four bytes, and 3 means no field.
  const struct {
    int size;
    unsigned bytes;
  } sizes[] = {{0, 1}, {1, 2}, {2, 4}, {-2, 4}, {3, 0}, {4, 8}, {8, 16}};
  for (const auto &s : sizes) {
    tarn_reloc_howto howto = make_howto(s.size, 8, TARN_OVERFLOW_NONE, 0xff);
    EXPECT_EQ(tarn_get_reloc_size(&howto), s.bytes) << s.size;
  }
}

TEST(RelocOverflow, BranchFieldKeepsOpcodeAndLinkBits) {
  reloc_fixture f;
  tarn_reloc_howto rel24 = make_howto(TARN_RELOC_SIZE_4, 26, TARN_OVERFLOW_SIGNED, 0x3fffffc, true);
  tarn_put_be32(0xffffffff, f.contents.data());
  // This call gets no section, so it cannot subtract the place even for a pc-relative howto; the
  // value 0 just clears the masked bits.
  EXPECT_EQ(_tarn_relocate_contents(&rel24, &f.input, 0, f.contents.data()), TARN_RSTAT_OK);
  EXPECT_EQ(f.word(0), 0xfc000003u);

  tarn_put_be32(0x48000001, f.contents.data());  // "bl" with the link bit
  EXPECT_EQ(_tarn_relocate_contents(&rel24, &f.input, 0xfffffff0, f.contents.data()),
            TARN_RSTAT_OK);
  // -16 masked is 0x3fffff0, which joins 0x48000001 to give 0x4bfffff1.
  EXPECT_EQ(f.word(0), 0x4bfffff1u);
}

TEST(RelocOverflow, OverflowingValueIsReportedAndStillWritten) {
  reloc_fixture f;
  tarn_reloc_howto sign16 = make_howto(TARN_RELOC_SIZE_2, 16, TARN_OVERFLOW_SIGNED, 0xffff);
  tarn_reloc_howto unsigned16 = make_howto(TARN_RELOC_SIZE_2, 16, TARN_OVERFLOW_UNSIGNED, 0xffff);
  // 0x8000 is one too many for a signed half and 0xffff8000 is -0x8000, yet both store the same
  // bytes, so only the status tells them apart.
  EXPECT_EQ(_tarn_relocate_contents(&sign16, &f.input, 0x8000, f.contents.data()),
            TARN_RSTAT_OVERFLOW);
  EXPECT_EQ(f.half(0), 0x8000);
  EXPECT_EQ(_tarn_relocate_contents(&sign16, &f.input, 0xffff8000, f.contents.data() + 2),
            TARN_RSTAT_OK);
  EXPECT_EQ(f.half(2), 0x8000);
  EXPECT_EQ(_tarn_relocate_contents(&unsigned16, &f.input, 0x10000, f.contents.data() + 4),
            TARN_RSTAT_OVERFLOW);
  EXPECT_EQ(f.half(4), 0x0000);
}

TEST(RelocOverflow, InPlaceAddendJoinsTheOverflowTest) {
  reloc_fixture f;
  // A 16-bit field holding its own addend: 0x7000 + 0x1000 passes the
  // value test alone but not with the addend.
  tarn_reloc_howto inplace = make_howto(TARN_RELOC_SIZE_2, 16, TARN_OVERFLOW_SIGNED, 0xffff);
  inplace.partial_inplace = true;
  inplace.src_mask = 0xffff;
  tarn_put_be16(0x7000, f.contents.data());
  EXPECT_EQ(_tarn_relocate_contents(&inplace, &f.input, 0x1000, f.contents.data()),
            TARN_RSTAT_OVERFLOW);
  EXPECT_EQ(f.half(0), 0x8000);
  // The old field is sign-extended before the sum: -16 + 0x20 is 0x10, where an unsigned 0xfff0
  // would give 0x10010 and overflow.
  tarn_put_be16(0xfff0, f.contents.data());  // -16
  EXPECT_EQ(_tarn_relocate_contents(&inplace, &f.input, 0x20, f.contents.data()), TARN_RSTAT_OK);
  EXPECT_EQ(f.half(0), 0x0010);
}

TEST(RelocOverflow, NegatedSizeSubtractsTheValue) {
  reloc_fixture f;
  tarn_reloc_howto minus32 = make_howto(TARN_RELOC_SIZE_4_NEGATED, 32, TARN_OVERFLOW_NONE,
                                        0xffffffff);
  // The old word has to be read for the subtraction 0x10 - 3; without a source mask it would count
  // as 0.
  minus32.src_mask = 0xffffffff;
  tarn_put_be32(0x10, f.contents.data());
  EXPECT_EQ(_tarn_relocate_contents(&minus32, &f.input, 3, f.contents.data()), TARN_RSTAT_OK);
  EXPECT_EQ(f.word(0), 0xdu);
}

}  // namespace
