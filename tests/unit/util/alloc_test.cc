#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"

TEST(Alloc, ZeroSizesGiveUsableBlocks) {
  char *a = static_cast<char *>(alloc_or_die(0));
  a[0] = 'x';
  char *b = static_cast<char *>(realloc_or_die(a, 0));
  b[0] = 'y';
  free(b);
  char *c = static_cast<char *>(calloc_or_die(0, 8));
  EXPECT_EQ(c[0], 0);
  free(c);
  char *d = strdup_or_die("knit");
  EXPECT_STREQ(d, "knit");
  free(d);
}

// A request the C library refuses ends the program with the report. Under
// AddressSanitizer that needs allocator_may_return_null=1, which the unit
// test program sets for itself (tests/unit/sanitizer_options.cc).
static void exhaust(const char *name) {
  if (name) alloc_set_program_name(name);
  alloc_or_die(SIZE_MAX / 2);
}

TEST(AllocDeathTest, ReportWithoutName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exhaust(nullptr), testing::ExitedWithCode(1),
              "(^|\n)\nout of memory allocating [0-9]+ bytes after a total of [0-9]+ bytes\n$");
}

TEST(AllocDeathTest, ReportWithName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exhaust("knit"), testing::ExitedWithCode(1), "(^|\n)\nknit: out of memory allocating [0-9]+ bytes");
}

static std::string exit_order;
static void handler_a() { exit_order += 'A'; }
static void handler_b() { exit_order += 'B'; }
static void handler_c() { exit_order += 'C'; }

static void register_many_and_exit() {
  // 33 handlers open a second block; they must run in exact reverse order.
  register_exit_handler(handler_a);
  for (int i = 0; i < 31; ++i) register_exit_handler(handler_b);
  register_exit_handler(handler_c);
  atexit([] { fputs(exit_order.c_str(), stderr); });
  exit_after_cleanup(3);
}

TEST(AllocDeathTest, ExitHandlersRunNewestFirstAcrossBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(register_many_and_exit(), testing::ExitedWithCode(3),
              "^CB{31}A$");
}
