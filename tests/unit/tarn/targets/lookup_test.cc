/*
 * Tests how a target name becomes a target vector and what the vectors contain. A name is either a
 * vector's own name or a configuration triplet matched against rows of patterns; the result can be
 * returned, made the default, or stored in a descriptor with the environment taken into account.
 * The default vector and the environment variable belong to the whole process, so the tests that
 * change them put them back or clear them before they end. The last two tests pin the published
 * list and the describing fields of the vectors in it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/tarn.h"

namespace {

// A name to look up and the name of the vector it must select. The row comments in the table count
// the triplet patterns in their search order.
struct triplet_case {
  const char *name;
  const char *vector;  // null: not found
};

TEST(TarnTargetLookup, ByNameAndByTripletRows) {
  const triplet_case cases[] = {
      {"elf32-powerpcle",          "elf32-powerpcle"},
      {"binary",                   "binary"},
      {"powerpc-ibm-aix5.1",       "aixcoff-rs6000"},   // row 1
      {"powerpc-ibm-aix4.3",       "aixcoff-rs6000"},   // row 2, takes row 4's vector
      {"powerpc-be-beos",          "aixcoff-rs6000"},   // row 3
      {"rs6000-ibm-aix4.3",        "aixcoff-rs6000"},   // row 4
      {"powerpc-unknown-freebsd",  "elf32-powerpc"},    // row 5, takes row 14's vector
      {"powerpc-unknown-openbsd",  "elf32-powerpc"},
      {"powerpc-unknown-linux-gnu", "elf32-powerpc"},   // row 10
      {"powerpc-wrs-vxworks",      "elf32-powerpc"},    // row 13
      {"powerpc-unknown-nto",      "elf32-powerpc"},    // row 17
      {"powerpcle-unknown-nto",    "elf32-powerpcle"},  // row 18
      {"powerpcle-unknown-eabi",   "elf32-powerpcle"},  // row 21, takes row 25's vector
      {"powerpcle-unknown-rtems",  "elf32-powerpcle"},  // row 25
      {"i386-pc-linux",            nullptr},
      {"xcoff-powermac",           nullptr},  // built, but never selectable
  };
  for (const triplet_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the error first means a bad-target code seen below was set by this lookup and not
    // left by an earlier row.
    tarn_record_error(TARN_ERR_NONE);
    const tarn_target_vector *vector = _tarn_lookup_target(c.name);
    if (!c.vector) {
      EXPECT_EQ(vector, nullptr);
      EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_TARGET);
    } else {
      ASSERT_NE(vector, nullptr);
      EXPECT_STREQ(vector->name, c.vector);
    }
  }
}

TEST(TarnTargetLookup, SelectingTheDefaultKeepsItOnFailure) {
  // The default is a global that other tests read, so it is saved here and restored on the last
  // line.
  const tarn_target_vector *saved = tarn_default_vector;
  EXPECT_TRUE(tarn_select_default_target("powerpc-unknown-openbsd"));
  EXPECT_EQ(tarn_default_vector, &tarn_elf32_powerpc_vec);
  // Moving to a second target first gives the failing call something to disturb: the default must
  // still be srec afterwards, not the PowerPC vector chosen before.
  EXPECT_TRUE(tarn_select_default_target("srec"));
  EXPECT_EQ(tarn_default_vector, &tarn_srec_vec);
  EXPECT_FALSE(tarn_select_default_target("i386-pc-linux"));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_TARGET);
  EXPECT_EQ(tarn_default_vector, &tarn_srec_vec);
  tarn_default_vector = saved;
}

// With no name given, the environment variable decides. The descriptor also records whether the
// choice was a default, which tells format recognition whether to try the target first as a named
// one.
TEST(TarnTargetLookup, ResolvingHonoursKavoTarget) {
  tarn_descriptor d{};
  setenv("KAVOTARGET", "srec", 1);
  EXPECT_EQ(tarn_resolve_target(nullptr, &d), &tarn_srec_vec);
  EXPECT_FALSE(d.target_defaulted);
  // The word "default" in the variable counts as no choice: the default vector is used and the
  // descriptor is marked as defaulted.
  setenv("KAVOTARGET", "default", 1);
  EXPECT_EQ(tarn_resolve_target(nullptr, &d), tarn_default_vector);
  EXPECT_TRUE(d.target_defaulted);
  // The variable is removed before the explicit names are tried, so it cannot affect them or a
  // later test.
  unsetenv("KAVOTARGET");
  EXPECT_EQ(tarn_resolve_target("ihex", &d), &tarn_ihex_vec);
  // The flag was true after the previous call, so an explicit name has to clear it and not just
  // leave it alone.
  EXPECT_FALSE(d.target_defaulted);
  EXPECT_EQ(tarn_resolve_target("no-such-target", &d), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_TARGET);
  // A failed lookup leaves the descriptor with the vector from the last successful call.
  EXPECT_EQ(d.target, &tarn_ihex_vec);
}

// The order matters as well as the contents, because candidates in an ambiguous recognition are
// reported in list order. The name xcoff-powermac, which the lookup refuses, is missing here too.
TEST(TarnTargetLookup, ListHoldsElevenVectorsInSearchOrder) {
  const char **names = tarn_list_target_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  // The names are copied into strings so that the array can be freed before the comparison.
  for (const char **n = names; *n; ++n) got.emplace_back(*n);
  free(names);
  const std::vector<std::string> want = {
      "elf32-powerpc", "aixcoff-rs6000", "elf32-powerpcle", "ppcboot", "elf32-little", "elf32-big",
      "srec", "symbolsrec", "tekhex", "binary", "ihex"};
  EXPECT_EQ(got, want);
}

TEST(TarnTargetLookup, VectorsCarryTheirDescribingWords) {
  // The expected fields of one vector. Data and header byte orders are separate because they can
  // differ, and twin is the vector of the same format in the opposite byte order, or null if there
  // is none.
  struct row {
    const tarn_target_vector *vector;
    tarn_flavour flavour;
    tarn_byte_order data, header;
    uint32_t object_flags, section_flags;
    char pad;
    unsigned name_max;
    const tarn_target_vector *twin;
  };
  const row rows[] = {
      {&tarn_elf32_powerpc_vec,   TARN_FLAVOUR_ELF,     TARN_ENDIAN_BIG,     TARN_ENDIAN_BIG,     0x1ff, 0xe20d027f, '/', 15, &tarn_elf32_powerpcle_vec},
      {&tarn_aixcoff_rs6000_vec,  TARN_FLAVOUR_XCOFF,   TARN_ENDIAN_BIG,     TARN_ENDIAN_BIG,     0xff,  0x267,      '/', 15, nullptr},
      {&tarn_elf32_powerpcle_vec, TARN_FLAVOUR_ELF,     TARN_ENDIAN_LITTLE,  TARN_ENDIAN_LITTLE,  0x1ff, 0xe20d027f, '/', 15, &tarn_elf32_powerpc_vec},
      {&tarn_ppcboot_vec,         TARN_FLAVOUR_UNKNOWN, TARN_ENDIAN_BIG,     TARN_ENDIAN_LITTLE,  0x2,   0x2f3,      ' ', 16, nullptr},
      {&tarn_elf32_little_vec,    TARN_FLAVOUR_ELF,     TARN_ENDIAN_LITTLE,  TARN_ENDIAN_LITTLE,  0x1ff, 0xe20d027f, '/', 15, &tarn_elf32_big_vec},
      {&tarn_elf32_big_vec,       TARN_FLAVOUR_ELF,     TARN_ENDIAN_BIG,     TARN_ENDIAN_BIG,     0x1ff, 0xe20d027f, '/', 15, &tarn_elf32_little_vec},
      {&tarn_srec_vec,            TARN_FLAVOUR_SREC,    TARN_ENDIAN_UNKNOWN, TARN_ENDIAN_UNKNOWN, 0x1bf, 0x2e7,      ' ', 16, nullptr},
      {&tarn_symbolsrec_vec,      TARN_FLAVOUR_SREC,    TARN_ENDIAN_UNKNOWN, TARN_ENDIAN_UNKNOWN, 0x1bf, 0x2e7,      ' ', 16, nullptr},
      {&tarn_tekhex_vec,          TARN_FLAVOUR_TEKHEX,  TARN_ENDIAN_UNKNOWN, TARN_ENDIAN_UNKNOWN, 0x1bf, 0x2e7,      ' ', 16, nullptr},
      {&tarn_binary_vec,          TARN_FLAVOUR_UNKNOWN, TARN_ENDIAN_UNKNOWN, TARN_ENDIAN_UNKNOWN, 0x2,   0x2f3,      ' ', 16, nullptr},
      {&tarn_ihex_vec,            TARN_FLAVOUR_IHEX,    TARN_ENDIAN_UNKNOWN, TARN_ENDIAN_UNKNOWN, 0,     0x203,      ' ', 16, nullptr},
  };
  // Twins must point at each other: the two PowerPC ELF vectors name one another, and so do the
  // two generic ELF ones. A link in one direction only would fail on one of the rows.
  for (const row &r : rows) {
    SCOPED_TRACE(r.vector->name);
    EXPECT_EQ(r.vector->flavour, r.flavour);
    EXPECT_EQ(r.vector->byte_order, r.data);
    EXPECT_EQ(r.vector->header_byte_order, r.header);
    EXPECT_EQ(r.vector->object_flags, r.object_flags);
    EXPECT_EQ(r.vector->section_flags, r.section_flags);
    EXPECT_EQ(r.vector->symbol_leading_char, 0);
    EXPECT_EQ(r.vector->archive_pad_char, r.pad);
    EXPECT_EQ(r.vector->archive_name_max, r.name_max);
    EXPECT_EQ(r.vector->other_endian_vector, r.twin);
  }
  // The byte-order accessors follow the declared orders.
  const unsigned char bytes[] = {0x12, 0x34};
  // The same two bytes read as 0x3412 in little-endian and 0x1234 in big-endian order. The ppcboot
  // vector shows both, as its data is big-endian and its header little-endian.
  EXPECT_EQ(tarn_elf32_powerpcle_vec.get16(bytes), 0x3412);
  EXPECT_EQ(tarn_ppcboot_vec.get16(bytes), 0x1234);
  EXPECT_EQ(tarn_ppcboot_vec.header_get16(bytes), 0x3412);
}

}  // namespace
