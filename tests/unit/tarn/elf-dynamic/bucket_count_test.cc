// The bucket count of ".hash": the fixed list by the number of dynamic
// symbols, and the cost search under optimisation against a plain
// evaluation of every candidate size.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarn/elf-link.h"

namespace {

TEST(ElfBucketCount, FixedListByDynamicSymbolCount) {
  struct row {
    unsigned long symbols;
    unsigned buckets;
  };
  constexpr row rows[] = {
      {0, 1},     {1, 1},      {2, 1},      {3, 3},          {16, 3},
      {17, 17},   {100, 97},   {1031, 1031}, {32770, 16411}, {32771, 32771},
      {40000, 32771},
  };
  for (const row &r : rows)
    EXPECT_EQ(r.buckets, elf_hash_bucket_count_for(r.symbols)) << r.symbols << " symbols";
}

// Every size from n/4 to 2n-1 costed in full; the first strictly cheapest
// wins, 2n when none is cheaper than the largest 64-bit value.
unsigned full_search(const std::vector<uint32_t> &values) {
  uint64_t n = values.size();
  unsigned result = unsigned(2 * n);
  uint64_t best = UINT64_MAX;
  for (uint64_t s = n / 4 > 1 ? n / 4 : 1; s < 2 * n; ++s) {
    std::vector<uint64_t> counts(s);
    for (uint32_t v : values) ++counts[v % s];
    uint64_t cost = 4 * (n + 2);
    for (uint64_t c : counts) cost += c * c;
    cost *= (s / 1024 + 1) * (s / 1024 + 1);
    if (cost < best) {
      best = cost;
      result = unsigned(s);
    }
  }
  return result;
}

TEST(ElfBucketCount, OptimisedChoiceIsTheFullSearchs) {
  std::mt19937 random(7);
  for (size_t n : {1u, 2u, 3u, 10u, 97u, 500u, 1500u}) {
    std::vector<uint32_t> values(n);
    for (uint32_t &v : values) v = random() & 0x0fffffff;
    EXPECT_EQ(full_search(values), elf_hash_bucket_count_optimized(values)) << n << " values";
    // Many equal values: the chains cannot be spread.
    for (size_t i = 0; i < n; i += 3) values[i] = 12345;
    EXPECT_EQ(full_search(values), elf_hash_bucket_count_optimized(values)) << n << " clustered";
  }
}

TEST(ElfBucketCount, OptimisedWithoutNamesGivesOneBucket) {
  EXPECT_EQ(1u, elf_hash_bucket_count_optimized({}));
}

TEST(ElfBucketCount, LargeSizesPayForTheirMemory) {
  // 2000 distinct values 0..1999: size 2000 would have no collisions at all
  // but pays a factor of 4, so a smaller size with short chains wins.
  std::vector<uint32_t> values(2000);
  for (uint32_t i = 0; i < 2000; ++i) values[i] = i;
  unsigned chosen = elf_hash_bucket_count_optimized(values);
  EXPECT_EQ(full_search(values), chosen);
  EXPECT_LT(chosen, 1024u);
}

}  // namespace
