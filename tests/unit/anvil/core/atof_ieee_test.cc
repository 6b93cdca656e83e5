// Decimal to IEEE words in software, with the rounding on the first dropped
// bit and the special values.
#include "anvil/config/atof-ieee.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anvil/expr.h"
#include "anvil/messages.h"
#include "assembler-fixture.h"

namespace {

// The expected words stand most significant first, whatever the host's byte order: two for kind
// 'f', four for kind 'd'.
struct ieee_case {
  const char *text;
  int kind;
  std::vector<uint16_t> words;
};

// Converts a writable copy of the text, cut at 127 characters. The end pointer is carried back
// into `text` by its distance from the buffer, so callers can compare it with their own literal;
// it is null when the conversion returns null.
std::vector<uint16_t> convert(const char *text, int kind, const char **end = nullptr) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, "%s", text);
  uint16_t words[IEEE_MAX_WORDS] = {};
  char *after = convert_ieee_literal(buffer, kind, words);
  if (end) *end = after ? text + (after - buffer) : nullptr;
  int count = kind == 'f' ? IEEE_SINGLE_WORDS : IEEE_DOUBLE_WORDS;
  return std::vector<uint16_t>(words, words + count);
}

// The single 1.5 has a biased exponent of 127 and a top fraction bit of one, giving 0x3fc00000.
// Subnormals count units of the smallest value: 1e-40 is about 71362 units of 2^-149, which is
// 0x000116c2.
TEST(AtofIeee, ConvertsToSingleAndDoubleWords) {
  const ieee_case cases[] = {
      {"1.5", 'f', {0x3fc0, 0x0000}},
      {"1.5", 'd', {0x3ff8, 0x0000, 0x0000, 0x0000}},
      // Rounded up on the first dropped bit.
      {"0.1", 'f', {0x3dcc, 0xcccd}},
      {"0.1", 'd', {0x3fb9, 0x9999, 0x9999, 0x999a}},
      {"1.5000", 'f', {0x3fc0, 0x0000}},
      {"-2", 'f', {0xc000, 0x0000}},
      {"123456789", 'f', {0x4ceb, 0x79a3}},
      {"3.14159265358979", 'd', {0x4009, 0x21fb, 0x5444, 0x2d11}},
      {"1e38", 'f', {0x7e96, 0x7699}},
      {"1e22", 'd', {0x4480, 0xf0cf, 0x064d, 0xd592}},
      {"0", 'f', {0x0000, 0x0000}},
      {"-0.0", 'd', {0x8000, 0x0000, 0x0000, 0x0000}},
      // Subnormal results.
      {"1e-40", 'f', {0x0001, 0x16c2}},
      {"1.4e-45", 'f', {0x0000, 0x0001}},
      {"1e-320", 'd', {0x0000, 0x0000, 0x0000, 0x07e8}},
      {"inf", 'f', {0x7f80, 0x0000}},
      {"-Infinity", 'f', {0xff80, 0x0000}},
      {"inf", 'd', {0x7ff0, 0x0000, 0x0000, 0x0000}},
      {"nan", 'f', {0x7fff, 0xffff}},
      {"NaN", 'd', {0x7fff, 0xffff, 0xffff, 0xffff}},
  };
  for (const ieee_case &c : cases) {
    EXPECT_EQ(convert(c.text, c.kind), c.words) << c.text << " as " << static_cast<char>(c.kind);
  }
}

// The second literal checks that the whole word "infinity" is consumed, not just its prefix "inf".
TEST(AtofIeee, StopsAfterTheLiteral) {
  const char *end;
  convert("2.5e1,7", 'f', &end);
  EXPECT_STREQ(end, ",7");
  convert("infinity+1", 'f', &end);
  EXPECT_STREQ(end, "+1");
}

// 3.5e38 lies just above the largest single, about 3.4028e38, while 1e9999 is far beyond it. Both
// give the same words as "nan", so the message is what tells them apart.
TEST(AtofIeee, OutOfRangeGivesTheInvalidPattern) {
  msg_reset_for_testing();
  for (const char *text : {"1e9999", "3.5e38"}) {
    testing::internal::CaptureStderr();
    // Starts non-null, so the null expected for 1e9999 must have come from the conversion.
    const char *end = "";
    std::vector<uint16_t> words = convert(text, 'f', &end);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(words, (std::vector<uint16_t>{0x7fff, 0xffff})) << text;
    EXPECT_NE(messages.find("Error: cannot create floating-point number"), std::string::npos) << messages;
    if (strcmp(text, "1e9999") == 0) EXPECT_EQ(end, nullptr);
  }
}

// A failing and then a succeeding conversion must both leave the global float_literal pointing at
// its own storage. The captured text is dropped because only the pointers matter here.
TEST(AtofIeee, ConversionLeavesTheSharedLiteralAlone) {
  flonum before = float_literal;
  testing::internal::CaptureStderr();
  convert("1e9999", 'd');
  testing::internal::GetCapturedStderr();
  convert("2.5", 'd');
  EXPECT_EQ(float_literal.low, before.low);
  EXPECT_EQ(float_literal.high, before.high);
  EXPECT_EQ(float_literal.high - float_literal.low, 19);
}

TEST(AtofIeee, PowerTablesMultiplyExactly) {
  // 10^8 from the generic conversion into a wide flonum is exact.
  // Digit 0 stands below the storage, where the leader of zero points.
  uint16_t storage[9] = {};
  // The leader starts one below `low`, which makes the digit count, leader - low + 1, zero until
  // the conversion stores something.
  flonum f = {storage + 1, storage + 8, storage, 0, '+'};
  char text[] = "100000000";
  char *p = text;
  ASSERT_EQ(atof_generic(&p, ".", "eE", &f), 0);
  int digits = static_cast<int>(f.leader - f.low) + 1;
  uint64_t value = 0;
  // Digits are 16 bits wide with the lowest first, so they are joined from the top: 100000000 is
  // 0x05f5 followed by 0xe100. A positive exponent then adds whole zero digits below them.
  for (int i = digits - 1; i >= 0; --i) value = (value << 16) | f.low[i];
  for (int i = 0; i < f.exponent; ++i) value <<= 16;
  EXPECT_EQ(value, 100000000u);
  EXPECT_EQ(*p, '\0');
}

}  // namespace
