/*
 * Checks the open-addressing hash table: its prime sizes, string hash, insertion, removal,
 * traversal and behaviour when memory runs out. The table stores bare pointers, so the fixture
 * keeps the strings alive in names, and removed elements are reported to the global list deleted.
 * Insertion takes two steps: open_hash_find_slot returns a slot and the caller stores the element
 * in it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/open-hash.h"

namespace {

// Nonzero means equal, the reverse of strcmp.
int equal_strings(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Global because the delete callback receives only the element. The fixture's constructor clears
// it, so each test counts from zero.
std::vector<std::string> deleted;
void record_delete(void *element) { deleted.emplace_back(static_cast<char *>(element)); }

struct OpenHashTest : testing::Test {
  // Elements are stored strings; keeping them in a vector keeps them alive.
  std::vector<std::string> names;
  open_hash_table *table = nullptr;

  OpenHashTest() {
    deleted.clear();
    // Short strings may keep their characters inside the string object, so a growing vector would
    // leave the table with dangling pointers. A test must stay within 1000 insertions.
    names.reserve(1000);
  }
  ~OpenHashTest() override {
    if (table) open_hash_delete(table);
  }
  void make(size_t size) { table = open_hash_create_or_die(size, hash_string, equal_strings, record_delete); }
  char *insert(const std::string &name) {
    names.push_back(name);
    char *element = names.back().data();
    // The 1 asks for a slot to insert into. A slot that is not null would mean an equal element is
    // already present, so this helper takes new names only.
    void **slot = open_hash_find_slot(table, element, 1);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = element;
    return element;
  }
};

TEST(OpenHashPrimes, SizesComeFromThePrimeList) {
  struct {
    // The sizes are a sparse list of primes, not the nearest ones: 8 gives 13 rather than 11, and
    // 20 gives 31 rather than 23.
    size_t request, size;
  } cases[] = {{0, 7}, {7, 7}, {8, 13}, {12, 13}, {20, 31}, {4294967290u, 4294967291u}, {4294967291u, 4294967291u}};
  for (auto c : cases) EXPECT_EQ(next_table_prime(c.request), c.size) << c.request;
}

TEST(OpenHashPrimesDeathTest, BeyondLastPrimeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(next_table_prime(4294967292u), "^Cannot find prime bigger than 4294967292\n$");
}

TEST(OpenHashStringHash, MatchesItsDefinition) {
  EXPECT_EQ(hash_string(""), 0u);
  // Each step computes h * 67 + c - 113 in unsigned 32-bit arithmetic: 97 - 113 is -16, which
  // wraps to 4294967280.
  EXPECT_EQ(hash_string("a"), 4294967280u);
  EXPECT_EQ(hash_string("ab"), (97u - 113u) * 67u + 98u - 113u);
  // The byte counts as 255 even where char is signed; as -1 it would give another hash.
  EXPECT_EQ(hash_string("\xff"), 255u - 113u);
}

TEST_F(OpenHashTest, SeventhInsertionRebuildsSevenSlotsToThirteen) {
  make(0);
  EXPECT_EQ(open_hash_size(table), 7u);
  for (int i = 0; i < 6; ++i) insert("n" + std::to_string(i));
  EXPECT_EQ(open_hash_size(table), 7u);
  insert("n6");
  // Six elements in seven slots are more than three quarters full, so the table grows before it
  // places the seventh. Twice six is 12, and the next prime in the list is 13.
  EXPECT_EQ(open_hash_size(table), 13u);
  EXPECT_EQ(open_hash_element_count(table), 7u);
  for (int i = 0; i < 7; ++i) {
    std::string key = "n" + std::to_string(i);
    char *found = static_cast<char *>(open_hash_find(table, key.c_str()));
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(key, found);
  }
  EXPECT_EQ(open_hash_find(table, "absent"), nullptr);
}

TEST_F(OpenHashTest, RemovedSlotIsReusedAndCountsStayRight) {
  make(61);
  for (int i = 0; i < 20; ++i) insert("s" + std::to_string(i));
  // With 0 the call only looks up, and an absent key gives null.
  void **slot = open_hash_find_slot(table, "s7", 0);
  ASSERT_NE(slot, nullptr);
  open_hash_remove(table, "s7");
  EXPECT_EQ(deleted, std::vector<std::string>{"s7"});
  // A marker stays behind instead of null, because a null would end the probe for elements that
  // were placed after passing this slot.
  EXPECT_EQ(*slot, open_hash_deleted_entry);
  EXPECT_EQ(open_hash_find(table, "s7"), nullptr);
  EXPECT_EQ(open_hash_element_count(table), 19u);
  open_hash_remove(table, "s7");  // absent: nothing changes
  EXPECT_EQ(open_hash_element_count(table), 19u);

  // The marker is the first reusable slot on s7's own probe path.
  EXPECT_EQ(open_hash_find_slot(table, "s7", 1), slot);
  // The returned slot is reserved but still lacks its element, so it is filled before the next
  // lookup.
  names.push_back("s7");
  *slot = names.back().data();
  EXPECT_EQ(open_hash_element_count(table), 20u);
  EXPECT_NE(open_hash_find(table, "s7"), nullptr);

  // The rest survive removals and rebuilds.
  for (int i = 0; i < 20; i += 2) open_hash_remove(table, ("s" + std::to_string(i)).c_str());
  for (int i = 20; i < 120; ++i) insert("s" + std::to_string(i));
  // Of the 20 elements ten were removed, and 100 were added: 110. The odd numbers checked next
  // were never removed in this part.
  EXPECT_EQ(open_hash_element_count(table), 110u);
  for (int i = 1; i < 120; i += 2) EXPECT_NE(open_hash_find(table, ("s" + std::to_string(i)).c_str()), nullptr);
}

TEST_F(OpenHashTest, ClearSlotRejectsEmptyDeletedAndForeignSlots) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make(7);
  insert("x");
  void **slot = open_hash_find_slot(table, "x", 0);
  open_hash_clear_slot(table, slot);
  EXPECT_EQ(open_hash_element_count(table), 0u);
  // The slot now holds the deleted marker, so it cannot be cleared twice.
  EXPECT_DEATH(open_hash_clear_slot(table, slot), "");
  void *outside = nullptr;
  EXPECT_DEATH(open_hash_clear_slot(table, &outside), "");
  // Only one slot was ever used and it holds the non-null marker, so one of the first two slots
  // must be empty.
  void **empty = table->slots[0] ? &table->slots[1] : &table->slots[0];
  EXPECT_DEATH(open_hash_clear_slot(table, empty), "");
}

// Returning 1 continues the traversal; stop_at_first returns 0 to end it after one call.
int collect(void **slot, void *info) {
  static_cast<std::vector<std::string> *>(info)->emplace_back(static_cast<char *>(*slot));
  return 1;
}

int stop_at_first(void **slot, void *info) {
  ++*static_cast<int *>(info);
  return 0;
}

TEST_F(OpenHashTest, TraverseShrinksSparseTablesFirst) {
  make(251);
  for (int i = 0; i < 10; ++i) insert("t" + std::to_string(i));
  std::vector<std::string> seen;
  open_hash_traverse(table, collect, &seen);
  // Ten elements fill less than an eighth of 251 slots, so the table is rebuilt for twice ten, and
  // 20 rounds up to 31. Slot pointers taken earlier would not survive this.
  EXPECT_EQ(open_hash_size(table), 31u);
  EXPECT_EQ(seen.size(), 10u);
  int calls = 0;
  open_hash_traverse_noresize(table, stop_at_first, &calls);
  EXPECT_EQ(calls, 1);
}

TEST_F(OpenHashTest, TraverseLeavesTablesThatAreNotSparse) {
  make(61);
  for (int i = 0; i < 8; ++i) insert("t" + std::to_string(i));
  std::vector<std::string> seen;
  open_hash_traverse(table, collect, &seen);
  // Eight elements are just over an eighth of 61 slots (8 * 8 = 64), so no rebuild takes place.
  EXPECT_EQ(open_hash_size(table), 61u);
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(OpenHashTest, EmptyAndDeleteRunDeleteFunctionOncePerElement) {
  make(7);
  insert("a");
  insert("b");
  open_hash_empty(table);
  EXPECT_EQ(deleted.size(), 2u);
  EXPECT_EQ(open_hash_find(table, "a"), nullptr);
  insert("c");
  open_hash_delete(table);
  // Keeps the fixture's destructor from deleting the table a second time.
  table = nullptr;
  // Two calls came from emptying the table and one from deleting it with "c" inside; "a" and "b"
  // are not deleted again.
  EXPECT_EQ(deleted.size(), 3u);
  EXPECT_EQ(deleted.back(), "c");
}

// An allocator that can be told to refuse, to check that a failed
// expansion leaves the table as it was.
struct Budget {
  bool refuse = false;
  int frees = 0;
};
void *budget_alloc(void *arg, size_t count, size_t size) {
  // calloc because a null slot means empty: a new array must start zeroed.
  return static_cast<Budget *>(arg)->refuse ? nullptr : calloc(count, size);
}
void budget_free(void *arg, void *block) {
  static_cast<Budget *>(arg)->frees++;
  free(block);
}

TEST(OpenHashAllocation, FailedExpansionLeavesTableUsable) {
  Budget budget;
  open_hash_table *table =
      open_hash_create_with_arg(7, hash_pointer, equal_pointers, nullptr, &budget, budget_alloc, budget_free);
  ASSERT_NE(table, nullptr);
  // Only the addresses matter, since the table hashes and compares the pointers themselves.
  static int elements[7];
  for (int i = 0; i < 6; ++i) *open_hash_find_slot(table, &elements[i], 1) = &elements[i];
  budget.refuse = true;
  // The seventh insertion needs a larger array. When that is refused the caller gets null and must
  // not store through it.
  EXPECT_EQ(open_hash_find_slot(table, &elements[6], 1), nullptr);
  EXPECT_EQ(open_hash_size(table), 7u);
  EXPECT_EQ(open_hash_element_count(table), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(open_hash_find(table, &elements[i]), &elements[i]);
  budget.refuse = false;
  // The same insertion works once memory is available, so the failure left nothing behind that
  // blocks growth.
  EXPECT_NE(open_hash_find_slot(table, &elements[6], 1), nullptr);
  EXPECT_EQ(open_hash_size(table), 13u);
  // The number of collisions depends on the addresses, so no exact ratio can be expected.
  EXPECT_GT(open_hash_collision_ratio(table), -1.0);
  open_hash_delete(table);
  EXPECT_EQ(budget.frees, 3);  // the old array, the new one and the record

  budget.refuse = true;
  // Creation with a refusing allocator also returns null and does not end the program.
  EXPECT_EQ(open_hash_create_with_arg(7, hash_pointer, equal_pointers, nullptr, &budget, budget_alloc, budget_free),
            nullptr);
}

}  // namespace
