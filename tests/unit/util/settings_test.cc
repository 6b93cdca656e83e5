/*
 * Pins the target triplet, the default emulation and the list of emulations, which starts with the
 * default and ends with a null pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "util/kavo-settings.h"

// The unit tests link the freebsd settings.
TEST(Settings, FreebsdBuild) {
  EXPECT_STREQ(kavo_settings.triplet, "powerpc-unknown-freebsd");
  EXPECT_STREQ(kavo_settings.default_emulation, "elf32ppc_fbsd");
  const char *const *e = kavo_settings.emulations;
  ASSERT_STREQ(e[0], "elf32ppc_fbsd");
  ASSERT_STREQ(e[1], "elf32ppc");
  ASSERT_STREQ(e[2], "elf32ppcsim");
  EXPECT_EQ(e[3], nullptr);
}
