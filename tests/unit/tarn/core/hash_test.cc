/*
 * Checks the chained hash table and the string table. Hash entries are made by a constructor
 * function that may extend the base entry, and lookup either finds an entry or, on request,
 * creates one through that function. The string table hands out byte offsets as strings are added,
 * and its bytes are then written to an in-memory descriptor and compared. Hash entries come from
 * their table's pool, so the tests release the table and never free an entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core-fixture.h"

namespace {

struct counted_entry {
  // The base entry must stay the first member, because pointers are cast between the two types in
  // both directions.
  tarn_hash_entry root;
  int value;
};

tarn_hash_entry *counted_new(tarn_hash_entry *entry, tarn_hash_table *table, const char *key) {
  // A null entry means that this is the outermost constructor, which must allocate its own larger
  // size; a non-null one was already allocated by a type built on top of this one. The base part
  // is then filled in before the added field.
  if (!entry) entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(counted_entry)));
  if (!entry) return nullptr;
  entry = tarn_hash_new_entry(entry, table, key);
  reinterpret_cast<counted_entry *>(entry)->value = 42;
  return entry;
}

std::string memory_contents(tarn_descriptor *d) {
  tarn_memory_buffer *m = tarn_memory_of(d);
  return std::string(reinterpret_cast<const char *>(m->data), m->size);
}

}  // namespace

TEST(TarnHash, ValuesAndBuckets) {
  EXPECT_EQ(tarn_hash_string(""), 0u);
  // Exact values are pinned, so a change to the hash function or to either bucket count fails
  // here.
  EXPECT_EQ(tarn_hash_string("a"), 0xc9a064u);
  EXPECT_EQ(tarn_hash_string("a") % TARN_HASH_DEFAULT_BUCKETS, 3485u);
  EXPECT_EQ(tarn_hash_string("a") % TARN_SECTION_TABLE_BUCKETS, 152u);
  EXPECT_EQ(tarn_hash_string("abc"), 0x28cb346u);
  EXPECT_EQ(tarn_hash_string(".text"), 0x47fcbffu);
  EXPECT_EQ(tarn_hash_string(".text") % TARN_SECTION_TABLE_BUCKETS, 176u);
}

TEST(TarnHash, LookupCreatesThroughTheConstructorChain) {
  tarn_hash_table table;
  ASSERT_TRUE(tarn_hash_table_init_sized(&table, counted_new, TARN_SECTION_TABLE_BUCKETS));
  EXPECT_EQ(tarn_hash_lookup(&table, ".text", false, false), nullptr);

  char key[] = ".data";
  tarn_hash_entry *copied = tarn_hash_lookup(&table, key, true, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(reinterpret_cast<counted_entry *>(copied)->value, 42);
  EXPECT_NE(copied->key, key);
  key[1] = 'x';  // the table's copy is not the caller's buffer
  EXPECT_EQ(tarn_hash_lookup(&table, ".data", false, false), copied);

  const char *kept = ".text";
  // Without copying, the entry holds the caller's pointer, so that string must stay alive and
  // unchanged as long as the table uses it.
  tarn_hash_entry *referenced = tarn_hash_lookup(&table, kept, true, false);
  EXPECT_EQ(referenced->key, kept);
  EXPECT_EQ(referenced->hash, tarn_hash_string(kept));
  EXPECT_EQ(tarn_hash_lookup(&table, ".text", true, false), referenced);

  // Built directly, this entry belongs to the pool but to no chain. Key, hash and next are taken
  // over so that it fits the old entry's place and leads on to whatever followed it.
  tarn_hash_entry *other = counted_new(nullptr, &table, ".text");
  other->key = referenced->key;
  other->hash = referenced->hash;
  other->next = referenced->next;
  tarn_hash_replace(&table, referenced, other);
  EXPECT_EQ(tarn_hash_lookup(&table, ".text", false, false), other);
  tarn_hash_table_release(&table);
}

TEST(TarnHash, ForEachStopsAtFirstFalse) {
  tarn_hash_table table;
  ASSERT_TRUE(tarn_hash_table_init(&table, tarn_hash_new_entry));
  for (const char *k : {"a", "b", "c", "d"}) tarn_hash_lookup(&table, k, true, false);
  int visits = 0;
  // The callback returns true at 1 and false at 2, so the walk ends after two of the four entries.
  // No visiting order is assumed.
  tarn_hash_for_each(
      &table, [](tarn_hash_entry *, void *data) { return ++*static_cast<int *>(data) < 2; }, &visits);
  EXPECT_EQ(visits, 2);
  visits = 0;
  tarn_hash_for_each(
      &table, [](tarn_hash_entry *, void *data) { return ++*static_cast<int *>(data) > 0; }, &visits);
  EXPECT_EQ(visits, 4);
  tarn_hash_table_release(&table);
}

TEST(TarnHashDeathTest, ReplacingAnEntryNotInItsChainIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tarn_hash_table table;
  ASSERT_TRUE(tarn_hash_table_init(&table, tarn_hash_new_entry));
  // The stray carries a valid hash, which selects a bucket, but it was never inserted, so the
  // search along that chain cannot find it.
  tarn_hash_entry stray{nullptr, "x", tarn_hash_string("x")};
  EXPECT_EXIT(tarn_hash_replace(&table, &stray, &stray), testing::ExitedWithCode(1),
              "internal error, aborting at hash.cc");
  tarn_hash_table_release(&table);
}

TEST(TarnStringTable, OffsetsWithAndWithoutHashing) {
  tarn_string_table *t = _tarn_string_table_create();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(_tarn_string_table_add(t, "abc", true, false), 0u);
  // Each string takes its length plus a NUL: "abc" fills 0 to 3, so "de" starts at 4 and the size
  // becomes 7.
  EXPECT_EQ(_tarn_string_table_add(t, "de", true, false), 4u);
  EXPECT_EQ(_tarn_string_table_size(t), 7u);
  EXPECT_EQ(_tarn_string_table_add(t, "abc", true, false), 0u);
  EXPECT_EQ(_tarn_string_table_size(t), 7u);
  // With hashing off no earlier copy is looked for, so "abc" is appended again at 7 and the size
  // grows to 11.
  EXPECT_EQ(_tarn_string_table_add(t, "abc", false, false), 7u);
  EXPECT_EQ(_tarn_string_table_size(t), 11u);

  tarn_descriptor *out = memory_output(&mock_big_vector);
  ASSERT_TRUE(_tarn_string_table_write(out, t));
  EXPECT_EQ(memory_contents(out), std::string("abc\0de\0abc\0", 11));
  _tarn_string_table_free(t);
  tarn_close_without_writing(out);
}

// Many more names than the first buckets: each keeps its one offset.
TEST(TarnStringTable, ManyNamesKeepTheirOffsets) {
  tarn_string_table *t = _tarn_string_table_create();
  uint32_t expected = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string name = "sym" + std::to_string(i);
    // The name dies at the end of each pass, so the table has to copy it.
    ASSERT_EQ(_tarn_string_table_add(t, name.c_str(), true, true), expected);
    expected += static_cast<uint32_t>(name.size()) + 1;
  }
  EXPECT_EQ(_tarn_string_table_add(t, "sym0", true, true), 0u);
  // The last name has 8 characters and a NUL, so it starts 9 bytes before the end.
  EXPECT_EQ(_tarn_string_table_add(t, "sym19999", true, true), expected - 9);
  EXPECT_EQ(_tarn_string_table_size(t), expected);
  _tarn_string_table_free(t);
}

TEST(TarnStringTable, PrefixedInBothByteOrders) {
  for (const tarn_target_vector *vector : {&mock_big_vector, &mock_little_vector}) {
    tarn_string_table *t = _tarn_string_table_create_prefixed();
    // A two-byte length precedes each string and the offset points past it: "abc" is at 2 and ends
    // at 6, so "de" is at 8. The length counts the NUL, giving 4 and 3.
    EXPECT_EQ(_tarn_string_table_add(t, "abc", true, true), 2u);
    EXPECT_EQ(_tarn_string_table_add(t, "de", true, true), 8u);
    EXPECT_EQ(_tarn_string_table_size(t), 11u);
    tarn_descriptor *out = memory_output(vector);
    // The table was created without a target, so the byte order of the lengths follows the
    // descriptor it is written to.
    ASSERT_TRUE(_tarn_string_table_write(out, t));
    bool big = vector == &mock_big_vector;
    std::string want = big ? std::string("\0\4abc\0\0\3de\0", 11) : std::string("\4\0abc\0\3\0de\0", 11);
    EXPECT_EQ(memory_contents(out), want) << vector->name;
    _tarn_string_table_free(t);
    tarn_close_without_writing(out);
  }
}

TEST(TarnStringTable, UnhashedCopyIsIndependentOfTheCaller) {
  tarn_string_table *t = _tarn_string_table_create();
  char name[] = "xyz";
  // Copying is separate from hashing: even an unhashed string must be duplicated when asked, or
  // the later change to 'q' would reach the output.
  EXPECT_EQ(_tarn_string_table_add(t, name, false, true), 0u);
  name[0] = 'q';
  tarn_descriptor *out = memory_output(&mock_big_vector);
  ASSERT_TRUE(_tarn_string_table_write(out, t));
  EXPECT_EQ(memory_contents(out), std::string("xyz\0", 4));
  _tarn_string_table_free(t);
  tarn_close_without_writing(out);
}
