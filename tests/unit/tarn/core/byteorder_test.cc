/*
 * Checks how integers are moved to and from raw bytes in both byte orders, and how a
 * bounds-checked reader hands them out. The stores are compared with literal bytes or with their
 * mirror image, because a round trip alone would also pass if store and load were wrong in the
 * same way. The reader tests then cover refusal: a read that does not fit reports false, and the
 * same reader still serves the next call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tarn/tarn.h"

TEST(TarnByteOrder, SixteenBitReadsBothOrdersAndSigns) {
  // One pair serves four readings: big-endian 0xfffe is 65534, or 65534 - 65536 = -2 when signed;
  // little-endian 0xfeff is 65279, or -257 when signed.
  const unsigned char bytes[] = {0xff, 0xfe};
  EXPECT_EQ(tarn_get_be_signed16(bytes), -2);
  EXPECT_EQ(tarn_get_be16(bytes), 0xfffe);
  EXPECT_EQ(tarn_get_le16(bytes), 0xfeff);
  EXPECT_EQ(tarn_get_le_signed16(bytes), -257);
}

TEST(TarnByteOrder, ThirtyTwoBitStores) {
  unsigned char be[4], le[4];
  tarn_put_be32(0x12345678, be);
  tarn_put_le32(0x12345678, le);
  const unsigned char want_be[] = {0x12, 0x34, 0x56, 0x78};
  const unsigned char want_le[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(memcmp(be, want_be, 4), 0);
  EXPECT_EQ(memcmp(le, want_le, 4), 0);
  EXPECT_EQ(tarn_get_be_signed32(want_le), 0x78563412);
  const unsigned char minus_two[] = {0xfe, 0xff, 0xff, 0xff};
  EXPECT_EQ(tarn_get_le_signed32(minus_two), -2);
}

// 64-bit access is real: the big AIX archive layout depends on it.
TEST(TarnByteOrder, SixtyFourBitRoundTrips) {
  // The last value has its top bit set, so the signed getters must give -2 for it.
  const uint64_t values[] = {0, 1, 0x0123456789abcdefull, 0xfffffffffffffffeull};
  for (uint64_t v : values) {
    unsigned char be[8], le[8];
    tarn_put_be64(v, be);
    tarn_put_le64(v, le);
    EXPECT_EQ(tarn_get_be64(be), v);
    EXPECT_EQ(tarn_get_le64(le), v);
    EXPECT_EQ(tarn_get_be_signed64(be), static_cast<int64_t>(v));
    EXPECT_EQ(tarn_get_le_signed64(le), static_cast<int64_t>(v));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(be[i], le[7 - i]);
  }
  unsigned char be[8];
  tarn_put_be64(0x0102030405060708ull, be);
  EXPECT_EQ(be[0], 1);
  EXPECT_EQ(be[7], 8);
}

TEST(TarnByteOrder, AnyWidthOfWholeBytes) {
  unsigned char p[8] = {};
  tarn_put_bits(0x123456, p, 24, true);
  EXPECT_EQ(p[0], 0x12);
  EXPECT_EQ(p[1], 0x34);
  EXPECT_EQ(p[2], 0x56);
  EXPECT_EQ(tarn_get_bits(p, 24, true), 0x123456u);
  // Only the first three bytes take part, so the high byte 0x12 lands in p[2], not at the end of
  // the array.
  tarn_put_bits(0x123456, p, 24, false);
  EXPECT_EQ(p[0], 0x56);
  EXPECT_EQ(p[2], 0x12);
  EXPECT_EQ(tarn_get_bits(p, 24, false), 0x123456u);
  tarn_put_bits(0x1122334455667788ull, p, 64, true);
  EXPECT_EQ(tarn_get_bits(p, 64, true), 0x1122334455667788ull);
}

TEST(TarnByteOrderDeathTest, WidthNotWholeBytesIsInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char p[4] = {};
  EXPECT_EXIT(tarn_put_bits(1, p, 12, true), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(tarn_get_bits(p, 7, false), testing::ExitedWithCode(1), "internal error");
}

TEST(TarnReader, ReadsInsideAndRefusesPastTheEnd) {
  const unsigned char bytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 'a', 'b', 0, 'c'};
  tarn_reader be(bytes, sizeof bytes, true);
  tarn_reader le(bytes, sizeof bytes, false);
  uint32_t v32 = 7;
  EXPECT_TRUE(be.get_u32(1, v32));
  EXPECT_EQ(v32, 0x01020304u);
  EXPECT_TRUE(le.get_u32(1, v32));
  EXPECT_EQ(v32, 0x04030201u);

  tarn_record_error(TARN_ERR_NONE);
  v32 = 7;
  // Four bytes from offset 6 would end at 10, past the size of 9, so v32 must keep its 7.
  EXPECT_FALSE(be.get_u32(6, v32));
  EXPECT_EQ(v32, 7u);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  uint64_t v64;
  // Adding first would give 5 here and 1 in the next check, both below 9, so the bounds test must
  // not rely on a plain sum.
  EXPECT_FALSE(be.get_u64(SIZE_MAX - 2, v64));  // offset + size wraps around
  EXPECT_FALSE(be.contains(SIZE_MAX, 2));

  EXPECT_STREQ(be.cstring_at(5), "ab");
  EXPECT_EQ(be.cstring_at(8), nullptr);  // "c" has no NUL before the end
  EXPECT_EQ(be.cstring_at(9), nullptr);

  tarn_reader part = be.sub(5, 3);
  EXPECT_TRUE(part.ok());
  EXPECT_EQ(part.size(), 3u);
  tarn_reader bad = be.sub(5, 10);
  EXPECT_FALSE(bad.ok());
  uint8_t v8;
  EXPECT_FALSE(bad.get_u8(0, v8));
}

TEST(TarnReader, CursorAdvancesOnlyOnSuccess) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56};
  tarn_reader r(bytes, sizeof bytes, true);
  uint16_t v16;
  EXPECT_TRUE(r.read_u16(v16));
  EXPECT_EQ(v16, 0x1234);
  // One byte is left and two are needed; the position stays at 2, which is why skip(1) can still
  // reach the end.
  EXPECT_FALSE(r.read_u16(v16));
  EXPECT_EQ(r.position(), 2u);
  EXPECT_FALSE(r.skip(2));
  EXPECT_TRUE(r.skip(1));
  EXPECT_EQ(r.remaining(), 0u);
}
