// The order of SORT over section names and the keys that place a sorting
// rule's sections without comparing each with every one before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knit/knitlink.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// Names of one rule whose numbers (constructor priorities, string-merge
// sizes, a number with leading zeros, one past 64 bits) meet names of the
// same first bytes that go on with a letter, a dot or nothing.
const std::vector<const char *> names = {
    "",
    ".",
    ".5",
    "..5",
    "5",
    "a.5",
    "a.50",
    "b.5",
    ".init_array",
    ".init_array.",
    ".init_array.0",
    ".init_array.00",
    ".init_array.1",
    ".init_array.01",
    ".init_array.101",
    ".init_array.0101",
    ".init_array.1000",
    ".init_array.65535",
    ".init_array.a",
    ".init_array._x",
    ".init_array.-",
    ".rodata",
    ".rodata.cst16",
    ".rodata.cst4",
    ".rodata.str1.1",
    ".rodata.str1.4",
    ".rodata.str1.16",
    ".rodata.str2.1",
    ".text.a.9",
    ".text.a.10",
    ".text.a.010",
    ".text.a.99999999999999999999",
    ".text.a.100000000000000000000",
    ".text.a.b.1",
    ".text.f.part.0",
    ".text.f.part.1",
    ".text.f.partx",
};

TEST(KnitSectionOrder, KeysOrderAsTheComparison) {
  section_key_check check;
  for (const char *name : names) EXPECT_TRUE(check.add(name)) << name;
  for (const char *a : names)
    for (const char *b : names)
      EXPECT_EQ(sign(section_name_key(a).compare(section_name_key(b))),
                sign(section_name_order(a, b)))
          << '"' << a << "\" against \"" << b << '"';
}

TEST(KnitSectionOrder, EqualNumbersTie) {
  EXPECT_EQ(section_name_order(".init_array.1", ".init_array.01"), 0);
  EXPECT_EQ(section_name_key(".init_array.1"), section_name_key(".init_array.01"));
  EXPECT_EQ(section_name_key(".init_array.0"), section_name_key(".init_array.000"));
  EXPECT_NE(section_name_key(".init_array.1"), section_name_key(".init_array.10"));
}

// A number's prefix followed by a digit in a name that does not end in a
// number: the comparison is no order there, whichever name comes first.
TEST(KnitSectionOrder, NamesWithoutAnOrderAreRefused) {
  const std::vector<std::vector<const char *>> rules = {
      {".x.2", ".x.10", ".x.1z"},
      {".x.1z", ".x.2"},
      {".text.f.part.2", ".text.f.part.10.isra.0"},
      {".text.f.part.10.isra.0", ".text.f.part.2"},
  };
  for (const auto &names : rules) {
    section_key_check check;
    bool accepted = true;
    for (const char *name : names) accepted = check.add(name) && accepted;
    EXPECT_FALSE(accepted) << names.front() << " ... " << names.back();
  }
  EXPECT_LT(section_name_order(".x.2", ".x.10"), 0);
  EXPECT_LT(section_name_order(".x.10", ".x.1z"), 0);
  EXPECT_LT(section_name_order(".x.1z", ".x.2"), 0);
}

}  // namespace
