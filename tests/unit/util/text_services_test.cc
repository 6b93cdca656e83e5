/*
 * These tests exercise four small groups of helpers: the character class table, string joining,
 * errno messages and the process run time. Expected values are either spelled out or taken from
 * the C library (isalnum, tolower, strerror), so those checks compare two implementations on the
 * same input. Two tests prepare global state before they use it: the hex table is initialised and
 * the shared concat buffer is pointed at a local array.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/char-class.h"
#include "util/concat.h"
#include "util/errno-text.h"
#include "util/run-time.h"

namespace {

TEST(CharClass, ClassesFollowTheirDefinitions) {
  struct {
    int c;
    uint16_t classes;
  } cases[] = {
      {' ', CHAR_BLANK | CHAR_PRINT | CHAR_SPACE | CHAR_NVSPACE},
      {'\t', CHAR_BLANK | CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\n', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {'\r', CHAR_CONTROL | CHAR_SPACE | CHAR_VSPACE},
      {'\v', CHAR_CONTROL | CHAR_SPACE | CHAR_NVSPACE},
      {'\0', CHAR_CONTROL | CHAR_NVSPACE},
      {127, CHAR_CONTROL},
      {'7', CHAR_DIGIT | CHAR_PRINT | CHAR_XDIGIT},
      {'f', CHAR_LOWER | CHAR_PRINT | CHAR_XDIGIT | CHAR_IDSTART},
      {'G', CHAR_UPPER | CHAR_PRINT | CHAR_IDSTART},
      {'_', CHAR_PRINT | CHAR_PUNCT | CHAR_IDSTART},
      {'.', CHAR_PRINT | CHAR_PUNCT},
      {200, 0},
  };
  // The whole mask is compared, so a surplus bit fails as surely as a missing one.
  for (auto c : cases) EXPECT_EQ(char_class_table.classes[c.c], c.classes) << c.c;
  // Outside the special bits the table agrees with the C locale.
  for (int c = 0; c < 128; ++c) {
    // The C functions promise only some nonzero value for yes, hence the reduction to a bool
    // before comparing.
    EXPECT_EQ(char_is_alnum(c), isalnum(c) != 0) << c;
    EXPECT_EQ(char_is_punct(c), ispunct(c) != 0) << c;
    EXPECT_EQ(char_is_space(c), isspace(c) != 0) << c;
    EXPECT_EQ(char_to_lower(c), tolower(c)) << c;
    EXPECT_EQ(char_to_upper(c), toupper(c)) << c;
  }
  // 0xc4 is 196, the same byte that reads as -60 (196 - 256) where char is signed.
  EXPECT_EQ(char_to_lower(0xc4), 0xc4);
  EXPECT_FALSE(char_is_alpha(-60));  // a signed char above 127
}

TEST(CharClass, HexDigitValues) {
  hex_table_init();
  EXPECT_EQ(hex_digit_value['0'], 0);
  EXPECT_EQ(hex_digit_value['9'], 9);
  EXPECT_EQ(hex_digit_value['a'], 10);
  EXPECT_EQ(hex_digit_value['F'], 15);
  // 99 lies outside the digit values 0 to 15, so it can mark a byte that is no hex digit.
  EXPECT_EQ(hex_digit_value['g'], 99);
  EXPECT_EQ(hex_digit_value[0xff], 99);
  EXPECT_EQ(hex_value('c'), 12u);
}

TEST(Concat, JoinsIntoBuffersAndNewBlocks) {
  // The null pointer ends the argument list; an empty string is an ordinary part of length 0,
  // giving 2 + 0 + 3.
  EXPECT_EQ(concat_length("ab", "", "cde", nullptr), 5u);
  char buffer[8];
  EXPECT_EQ(concat_into(buffer, "ab", "cd", nullptr), buffer);
  EXPECT_STREQ(buffer, "abcd");
  char shared[8];
  concat_shared_buffer = shared;
  EXPECT_STREQ(concat_into_shared("x", "y", nullptr), "xy");

  char *joined = join_strings("lib", "c", ".a", nullptr);
  EXPECT_STREQ(joined, "libc.a");
  // The old string may be one of the parts.
  joined = rejoin_strings(joined, "-L", joined, "/", joined, nullptr);
  EXPECT_STREQ(joined, "-Llibc.a/libc.a");
  free(joined);
}

TEST(ErrnoText, KnownAndUnknownNumbers) {
  EXPECT_STREQ(errno_text(ENOENT), strerror(ENOENT));
  EXPECT_STREQ(errno_text(12345), "undocumented error #12345");
  EXPECT_STREQ(errno_text(-1), "undocumented error #-1");
}

TEST(RunTime, GrowsWithWork) {
  long before = process_run_time();
  EXPECT_GE(before, 0);
  // Being volatile keeps the increments from being optimised away.
  volatile unsigned sink = 0;
  while (process_run_time() - before < 2000) sink = sink + 1;
  EXPECT_GE(process_run_time(), before + 2000);
}

}  // namespace
