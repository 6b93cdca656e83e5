#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/hash.h"

namespace {

TEST(StringHash, HashValuesAndBuckets) {
  EXPECT_EQ(hash_string_value(""), 0u);
  EXPECT_EQ(hash_string_value("abc"), 0x28cb346u);
  EXPECT_EQ(hash_string_value("abc") % HASH_BUCKET_COUNT, 857u);
}

TEST(StringHash, AddSetSwapLookupDelete) {
  string_hash_table *t = hash_create();
  int one = 1, two = 2, three = 3;
  EXPECT_EQ(hash_add(t, "x", &one), nullptr);
  EXPECT_STREQ(hash_add(t, "x", &two), "exists");
  EXPECT_EQ(hash_lookup(t, "x"), &one);

  // Keys compare as strings: another pointer to equal text is the same key.
  std::string copy = "x";
  EXPECT_EQ(hash_lookup(t, copy.c_str()), &one);
  EXPECT_EQ(hash_set(t, copy.c_str(), &two), nullptr);
  EXPECT_EQ(hash_lookup(t, "x"), &two);

  EXPECT_EQ(hash_swap_value(t, "missing", &three), nullptr);
  EXPECT_EQ(hash_lookup(t, "missing"), nullptr);
  EXPECT_EQ(hash_swap_value(t, "x", &three), &two);
  EXPECT_EQ(hash_lookup(t, "x"), &three);

  EXPECT_EQ(hash_delete(t, "x"), &three);
  EXPECT_EQ(hash_lookup(t, "x"), nullptr);
  EXPECT_EQ(hash_delete(t, "x"), nullptr);
  EXPECT_EQ(hash_add(t, "x", &one), nullptr);
  EXPECT_EQ(hash_lookup(t, "x"), &one);
  hash_destroy(t);
}

std::vector<std::string> walked;
void remember(const char *key, void *) { walked.push_back(key); }

// Keys that share a bucket: the walk visits each bucket from its head, and a
// hit moves its key to the head.
TEST(StringHash, WalkInBucketOrderMostRecentFirst) {
  std::vector<std::string> same_bucket;
  uint32_t target = hash_string_value("k0") % HASH_BUCKET_COUNT;
  same_bucket.push_back("k0");
  for (int i = 1; same_bucket.size() < 3; ++i) {
    std::string key = "k" + std::to_string(i);
    if (hash_string_value(key.c_str()) % HASH_BUCKET_COUNT == target)
      same_bucket.push_back(key);
  }
  string_hash_table *t = hash_create();
  for (const std::string &key : same_bucket)
    hash_add(t, key.c_str(), nullptr);
  walked.clear();
  hash_walk(t, remember);
  EXPECT_EQ(walked, (std::vector<std::string>{same_bucket[2], same_bucket[1], same_bucket[0]}));

  hash_lookup(t, same_bucket[0].c_str());
  walked.clear();
  hash_walk(t, remember);
  EXPECT_EQ(walked, (std::vector<std::string>{same_bucket[0], same_bucket[2], same_bucket[1]}));
  hash_destroy(t);
}

}  // namespace
