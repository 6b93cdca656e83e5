// The keys by whose order SORT places section names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "knit/knitlink.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

bool is_numeric(const char *digits) {
  return digits[0] != '\0' && strspn(digits, "0123456789") == strlen(digits);
}

// The order users expect of two names: byte order, except that names that
// differ only in a numeric last part go by its value.
int expected_order(const char *a, const char *b) {
  const char *dot_a = strrchr(a, '.');
  const char *dot_b = strrchr(b, '.');
  if (dot_a == nullptr || dot_b == nullptr || dot_a - a != dot_b - b ||
      strncmp(a, b, size_t(dot_a - a)) != 0 || !is_numeric(dot_a + 1) || !is_numeric(dot_b + 1))
    return strcmp(a, b);
  const char *digits_a = dot_a + 1 + strspn(dot_a + 1, "0");
  const char *digits_b = dot_b + 1 + strspn(dot_b + 1, "0");
  size_t length_a = strlen(digits_a), length_b = strlen(digits_b);
  if (length_a != length_b) return length_a < length_b ? -1 : 1;
  return strcmp(digits_a, digits_b);
}

std::vector<std::string> by_key(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return section_name_key(a.c_str()) < section_name_key(b.c_str());
  });
  return names;
}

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

TEST(KnitSectionOrder, KeysOrderAsExpected) {
  for (const char *a : names)
    for (const char *b : names)
      EXPECT_EQ(sign(section_name_key(a).compare(section_name_key(b))), sign(expected_order(a, b)))
          << '"' << a << "\" against \"" << b << '"';
}

TEST(KnitSectionOrder, EqualNumbersTie) {
  EXPECT_EQ(section_name_key(".init_array.1"), section_name_key(".init_array.01"));
  EXPECT_EQ(section_name_key(".init_array.0"), section_name_key(".init_array.000"));
  EXPECT_NE(section_name_key(".init_array.1"), section_name_key(".init_array.10"));
}

// A number's prefix followed by a digit in a name that does not end in a
// number: pair by pair the expected order is a cycle there, and the keys
// give one order whichever name comes first.
TEST(KnitSectionOrder, NamesWithoutAnOrderGoByTheKeys) {
  EXPECT_LT(expected_order(".x.2", ".x.10"), 0);
  EXPECT_LT(expected_order(".x.10", ".x.1z"), 0);
  EXPECT_LT(expected_order(".x.1z", ".x.2"), 0);
  using names = std::vector<std::string>;
  EXPECT_EQ(by_key({".x.1z", ".x.10", ".x.2"}), (names{".x.2", ".x.10", ".x.1z"}));
  EXPECT_EQ(by_key({".text.g.1z", ".text.f1", ".text.g.1", ".text.f0"}),
            (names{".text.f0", ".text.f1", ".text.g.1", ".text.g.1z"}));
  EXPECT_EQ(by_key({".text.g.constprop.0.isra.0", ".text.g.constprop.1", ".text.g.constprop.0"}),
            (names{".text.g.constprop.0", ".text.g.constprop.1", ".text.g.constprop.0.isra.0"}));
  EXPECT_EQ(by_key({".text.f.part.10.isra.0", ".text.f.part.10", ".text.f.part.2"}),
            (names{".text.f.part.2", ".text.f.part.10", ".text.f.part.10.isra.0"}));
}

// A name of many numbered parts: only its last part is a number.
TEST(KnitSectionOrder, ManyNumberedParts) {
  std::string name = ".init_array";
  for (int i = 0; i < 100000; ++i) name += ".1";
  std::string next = name.substr(0, name.size() - 1) + "2";
  std::string longer = name.substr(0, name.size() - 1) + "10";
  EXPECT_LT(section_name_key(name.c_str()), section_name_key(next.c_str()));
  EXPECT_LT(section_name_key(next.c_str()), section_name_key(longer.c_str()));
}

}  // namespace
