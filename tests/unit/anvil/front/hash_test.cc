#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "anvil/hash.h"

namespace {

// Names that differ only in their digits get different values, so that a
// source of numbered labels does not fill a few chains.
TEST(StringHash, NumberedNamesSpread) {
  EXPECT_EQ(hash_string_value(""), 0x811c9dc5u);
  EXPECT_EQ(hash_string_value("abc"), 0x1a47e90bu);
  std::set<uint32_t> values;
  for (int i = 0; i < 100000; ++i) values.insert(hash_string_value(("sym" + std::to_string(i)).c_str()));
  EXPECT_GT(values.size(), 99990u);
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

// Far more keys than the first buckets: every key stays found with its
// value through the growth, the walk meets each once, deletion still works.
TEST(StringHash, GrowsWithItsEntries) {
  std::vector<std::string> keys;
  for (int i = 0; i < 50000; ++i) keys.push_back("sym" + std::to_string(i));
  string_hash_table *t = hash_create();
  for (std::string &key : keys) ASSERT_EQ(hash_add(t, key.c_str(), &key), nullptr);
  for (std::string &key : keys) ASSERT_EQ(hash_lookup(t, key.c_str()), &key);
  static size_t visits;
  visits = 0;
  hash_walk(t, [](const char *, void *) { ++visits; });
  EXPECT_EQ(visits, keys.size());
  EXPECT_EQ(hash_delete(t, "sym123"), &keys[123]);
  EXPECT_EQ(hash_lookup(t, "sym123"), nullptr);
  EXPECT_EQ(hash_lookup(t, "sym124"), &keys[124]);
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
