/*
 * Tests the architecture records: finding them by name or by number, listing them, merging the
 * records of two descriptors, and setting one on a descriptor. Most checks compare printable
 * names, so they do not depend on where a record is stored. The merging tests build bare
 * descriptors holding only a target and a record, since the outcome depends on the pair of
 * records, on the target vectors and on the flag that accepts unknown architectures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tarn/tarn.h"

namespace {

struct name_case {
  const char *text;
  const char *printable;  // null: no record
};

// Several spellings lead to one record: case is ignored, the colon may be missing, and a family
// name alone, with or without its colon, gives that family's default. A bare number works too, so
// "6000" finds rs6000:6000, but an unknown number after a known family finds nothing and does not
// fall back to the default.
TEST(TarnArchitectures, FindByName) {
  const name_case cases[] = {
      {"powerpc",        "powerpc:common"},
      {"rs6000",         "rs6000:6000"},
      {"powerpc:603",    "powerpc:603"},
      {"POWERPC:603",    "powerpc:603"},
      {"powerpc603",     "powerpc:603"},
      {"powerpc:EC603e", "powerpc:EC603e"},
      {"rs6000:rs2",     "rs6000:rs2"},
      {"6000",           "rs6000:6000"},
      {"powerpc:",       "powerpc:common"},
      {"powerpc:9999",   nullptr},
      {"68020",          nullptr},  // another family's processor number
      {"m68k",           nullptr},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.text);
    const tarn_arch_info *record = tarn_find_arch_by_name(c.text);
    if (!c.printable) {
      EXPECT_EQ(record, nullptr);
    } else {
      // This has to end the test on null, because the next line reads through the record.
      ASSERT_NE(record, nullptr);
      EXPECT_STREQ(record->printable_name, c.printable);
    }
  }
}

// Machine number 0 asks for the family's default record, while a number no record carries, such as
// 7, gives null. The printable-name function turns that null into a fixed text, so its callers can
// print the result without checking.
TEST(TarnArchitectures, LookupByNumbers) {
  const tarn_arch_info *common = tarn_lookup_arch(TARN_ARCH_POWERPC, 0);
  ASSERT_NE(common, nullptr);
  EXPECT_STREQ(common->printable_name, "powerpc:common");
  EXPECT_EQ(tarn_lookup_arch(TARN_ARCH_POWERPC, 7), nullptr);
  EXPECT_STREQ(tarn_arch_mach_printable_name(TARN_ARCH_POWERPC, 7), "UNKNOWN!");
  EXPECT_STREQ(tarn_arch_mach_printable_name(TARN_ARCH_RS6000, 6002), "rs6000:rs2");
  EXPECT_EQ(tarn_lookup_arch(TARN_ARCH_POWERPC, TARN_MACH_PPC_620)->bits_per_word, 64u);
  EXPECT_EQ(tarn_arch_mach_octets_per_unit(TARN_ARCH_POWERPC, 0), 1u);
}

TEST(TarnArchitectures, NameListCoversBothFamiliesInOrder) {
  const char **names = tarn_list_arch_names();
  ASSERT_NE(names, nullptr);
  // The list ends with a null pointer, and the count leaves that out: the last of the 19 names is
  // at index 18.
  int count = 0;
  while (names[count]) ++count;
  EXPECT_EQ(count, 19);
  EXPECT_STREQ(names[0], "rs6000:6000");
  EXPECT_STREQ(names[4], "powerpc:common");
  EXPECT_STREQ(names[18], "powerpc:MPC8XX");
  // The caller owns the array alone; the names in it are not freed.
  free(names);
}

// A pair of names to merge, in argument order, and the printable name of the record that must come
// out.
struct compat_case {
  const char *first;
  const char *second;
  const char *result;  // null: incompatible
};

// Within a family the more specific record wins in either order, as 603 does over common. Across
// families the order counts: powerpc:common accepts rs6000:rs1 as its second, but rs6000:6000 as
// the first refuses powerpc:common.
TEST(TarnArchitectures, Compatibility) {
  const compat_case cases[] = {
      {"powerpc:603",      "powerpc:common", "powerpc:603"},
      {"powerpc:common",   "powerpc:603",    "powerpc:603"},
      {"powerpc:common64", "powerpc:common", nullptr},  // word sizes differ
      {"powerpc:common",   "rs6000:rs1",     "powerpc:common"},
      {"powerpc:603",      "rs6000:6000",    nullptr},
      {"rs6000:6000",      "rs6000:rs2",     "rs6000:rs2"},
      {"rs6000:6000",      "powerpc:common", nullptr},
  };
  tarn_descriptor a{}, b{};
  // Both descriptors are ELF, which keeps the special rule for XCOFF pairs out of these cases.
  a.target = b.target = &tarn_elf32_powerpc_vec;
  for (const compat_case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    a.arch_info = tarn_find_arch_by_name(c.first);
    b.arch_info = tarn_find_arch_by_name(c.second);
    ASSERT_NE(a.arch_info, nullptr);
    ASSERT_NE(b.arch_info, nullptr);
    const tarn_arch_info *result = tarn_compatible_arch(&a, &b, false);
    // A null result is replaced by a printable text, so a row that should have merged fails with a
    // readable message.
    if (!c.result)
      EXPECT_EQ(result, nullptr);
    else
      EXPECT_STREQ(result ? result->printable_name : "(null)", c.result);
  }
}

// An AIX object (RS/6000) joins an XCOFF output of "powerpc:common" whatever
// the order; for other formats the first record's rule alone decides.
TEST(TarnArchitectures, XcoffPairsCombineInEitherOrder) {
  // Only the common PowerPC record gets the extra rule. With powerpc:603 the pair still fails, and
  // two RS/6000 records merge as they do elsewhere.
  const compat_case cases[] = {
      {"rs6000:6000", "powerpc:common", "powerpc:common"},
      {"rs6000:rs2",  "powerpc:common", "powerpc:common"},
      {"rs6000:6000", "powerpc:603",    nullptr},
      {"rs6000:6000", "rs6000:rs1",     "rs6000:rs1"},
  };
  tarn_descriptor input{}, output{};
  input.target = output.target = &tarn_aixcoff_rs6000_vec;
  for (const compat_case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    input.arch_info = tarn_find_arch_by_name(c.first);
    output.arch_info = tarn_find_arch_by_name(c.second);
    const tarn_arch_info *result = tarn_compatible_arch(&input, &output, false);
    if (!c.result)
      EXPECT_EQ(result, nullptr);
    else
      EXPECT_STREQ(result ? result->printable_name : "(null)", c.result);
  }
  // Only the output changes to ELF here; the input stays XCOFF. The pair from the first row now
  // fails, so the extra rule needs more than an XCOFF input.
  output.target = &tarn_elf32_powerpc_vec;
  input.arch_info = tarn_find_arch_by_name("rs6000:6000");
  output.arch_info = tarn_find_arch_by_name("powerpc:common");
  EXPECT_EQ(tarn_compatible_arch(&input, &output, false), nullptr);
}

TEST(TarnArchitectures, UnknownArchitectureJoinsOnlyWhenAllowedOrRawBinary) {
  tarn_descriptor known{}, unknown{};
  known.target = unknown.target = &tarn_elf32_powerpc_vec;
  known.arch_info = tarn_lookup_arch(TARN_ARCH_POWERPC, 0);
  unknown.arch_info = &tarn_unknown_arch;
  EXPECT_EQ(tarn_compatible_arch(&known, &unknown, false), nullptr);
  EXPECT_EQ(tarn_compatible_arch(&known, &unknown, true), &tarn_unknown_arch);
  // Raw binary carries no architecture, so it merges even though the flag is false, and the
  // unknown record is the result.
  unknown.target = &tarn_binary_vec;
  EXPECT_EQ(tarn_compatible_arch(&unknown, &known, false), &tarn_unknown_arch);
}

TEST(TarnArchitectures, GenericSetArchMach) {
  tarn_descriptor d{};
  d.arch_info = &tarn_unknown_arch;
  // Machine 0 picks the family's default, and the descriptor then reports that record's own
  // number, 6000, instead of the 0 passed in.
  EXPECT_TRUE(tarn_generic_set_arch_mach(&d, TARN_ARCH_RS6000, 0));
  EXPECT_STREQ(tarn_arch_printable_name(&d), "rs6000:6000");
  EXPECT_EQ(tarn_descriptor_mach(&d), 6000u);
  EXPECT_FALSE(tarn_generic_set_arch_mach(&d, TARN_ARCH_POWERPC, 7));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  // A failed call does not keep the earlier RS/6000 record: the descriptor falls back to the
  // unknown one, so its architecture is lost.
  EXPECT_EQ(tarn_arch_info_of(&d), &tarn_unknown_arch);
  EXPECT_EQ(tarn_octets_per_unit(&d), 1u);
}

}  // namespace
