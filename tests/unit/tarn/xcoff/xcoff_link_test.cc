// The relocation search of XCOFF intake: the first relocation at or after
// an address, in relocations sorted by address.
#include <gtest/gtest.h>

#include <vector>

#include "tarn/xcofflink.h"

namespace {

struct first_reloc_case {
  std::vector<uint32_t> addresses;
  uint32_t address;
  unsigned expected;
};

TEST(XcoffFirstRelocAt, FindsTheFirstAtOrAfterTheAddress) {
  const first_reloc_case cases[] = {
      {{}, 0, 0},                        // none: nothing read
      {{8}, 4, 0},                       // one, after the address
      {{8}, 8, 0},                       // one, at it
      {{8}, 12, 1},                      // one, before it
      {{0, 4, 8, 12}, 8, 2},             // exact
      {{0, 4, 8, 12}, 6, 2},             // between two
      {{0, 4, 8, 12}, 13, 4},            // after all
      {{0, 4, 4, 4, 8}, 4, 1},           // the first of equal addresses
      {{4, 4, 4, 4, 4, 4}, 4, 0},        // all equal
      {{0, 2, 4, 6, 8, 10, 12}, 11, 6},  // binary search past the middle
  };
  for (const first_reloc_case &c : cases) {
    std::vector<coff_reloc> relocs;
    for (uint32_t a : c.addresses) relocs.push_back({a, 0, 0x1f, 0});
    EXPECT_EQ(xcoff_first_reloc_at(relocs.empty() ? nullptr : relocs.data(),
                                   unsigned(relocs.size()), c.address),
              c.expected)
        << "address " << c.address << " among " << c.addresses.size();
  }
}

}  // namespace
