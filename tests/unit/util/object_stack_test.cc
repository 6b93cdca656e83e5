/*
 * Checks where the object stack places objects and when it opens, keeps or frees chunks. The
 * fixture routes chunk requests through logged_alloc and logged_free, which record them in
 * ChunkLog, so chunk lifetimes can be worked out from the number of requests and frees. A fixture
 * test calls begin before using the stack, or begins it with plain functions, and the destructor
 * then releases what is left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/object-stack.h"

namespace {

// Records every chunk the stack asks for and gives back, so tests can see
// which chunks it opens and frees.
struct ChunkLog {
  std::vector<size_t> sizes;
  int freed = 0;
};

void *logged_alloc(void *log, size_t size) {
  static_cast<ChunkLog *>(log)->sizes.push_back(size);
  return malloc(size);
}

void logged_free(void *log, void *chunk) {
  static_cast<ChunkLog *>(log)->freed++;
  free(chunk);
}

struct ObjectStackTest : testing::Test {
  ChunkLog log;
  // Zeroed so that chunk is null until the stack is begun; the destructor tests that.
  object_stack stack{};
  // Zero for either argument selects the default, 4072 bytes or an alignment of 8.
  void begin(size_t chunk_size = 0, size_t alignment = 0) {
    object_stack_begin_with_arg(&stack, chunk_size, alignment, logged_alloc, logged_free, &log);
  }
  ~ObjectStackTest() override {
    // Freeing null gives back all chunks, the first included. The log is still alive here, as
    // members are destroyed after this body.
    if (stack.chunk) object_stack_free(&stack, nullptr);
  }
};

TEST_F(ObjectStackTest, DefaultsAre4072ByteChunksAndAlignment8) {
  begin();
  ASSERT_EQ(log.sizes, std::vector<size_t>{4072});
  EXPECT_EQ(object_stack_memory_used(&stack), 4072u);
  char *a = static_cast<char *>(object_stack_alloc(&stack, 3));
  char *b = static_cast<char *>(object_stack_alloc(&stack, 1));
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
}

TEST_F(ObjectStackTest, GrowingObjectMovesToLargerChunkAndFreesOldOne) {
  begin();
  std::string text(4000, 'x');
  // A changing pattern shows bytes that land in the wrong place when the object moves, which a
  // single repeated letter would hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  object_stack_grow(&stack, text.data(), text.size());
  object_stack_reserve(&stack, 200);
  // The object's 4000 bytes, the 200 asked for, an eighth of the object (500) and 100 spare make
  // 4800.
  EXPECT_EQ(log.sizes.back(), 4000u + 200 + 500 + 100);
  EXPECT_EQ(log.freed, 1);  // the object was all the old chunk held
  // Reserved bytes count as part of the object though nothing was written to them, so only the
  // first 4000 are compared below.
  EXPECT_EQ(object_stack_object_size(&stack), 4200u);
  char *object = static_cast<char *>(object_stack_finish(&stack));
  EXPECT_EQ(std::string(object, 4000), text);
  EXPECT_EQ(object_stack_memory_used(&stack), 4800u);
}

TEST_F(ObjectStackTest, ChunkHoldingOtherObjectsIsKept) {
  begin();
  char *first = static_cast<char *>(object_stack_copy_with_nul(&stack, "kept", 4));
  for (int i = 0; i < 20000; ++i) object_stack_grow_byte(&stack, 'y');
  // The growing object moved several times; every chunk it left held only
  // it, except the first one.
  ASSERT_GT(log.sizes.size(), 3u);
  // Two chunks are still alive: the first, which holds "kept", and the current one. With five
  // requests that makes three frees.
  EXPECT_EQ(log.freed, static_cast<int>(log.sizes.size()) - 2);
  EXPECT_STREQ(first, "kept");
  EXPECT_TRUE(object_stack_contains(&stack, first));
  char *big = static_cast<char *>(object_stack_finish(&stack));
  EXPECT_EQ(big[0], 'y');
  EXPECT_EQ(big[19999], 'y');
}

TEST_F(ObjectStackTest, EmptyObjectKeepsItsChunkAlive) {
  begin();
  char *empty = static_cast<char *>(object_stack_finish(&stack));
  // An empty object has the same address as the next object to grow, so its chunk looks unused.
  // The flag keeps that chunk from being freed on the move.
  EXPECT_TRUE(stack.flags & OBJECT_STACK_MAY_HOLD_EMPTY);
  object_stack_reserve(&stack, 5000);
  EXPECT_EQ(log.freed, 0);
  EXPECT_TRUE(object_stack_contains(&stack, empty));
  // The new chunk holds no empty object, so the flag starts over.
  EXPECT_FALSE(stack.flags & OBJECT_STACK_MAY_HOLD_EMPTY);
}

TEST_F(ObjectStackTest, FreeBackToFirstObjectRestartsThere) {
  begin();
  char *first = static_cast<char *>(object_stack_alloc(&stack, 16));
  for (int i = 0; i < 10; ++i) object_stack_alloc(&stack, 1000);
  ASSERT_GT(log.sizes.size(), 1u);
  object_stack_free(&stack, first);
  EXPECT_EQ(log.freed, static_cast<int>(log.sizes.size()) - 1);
  EXPECT_EQ(object_stack_memory_used(&stack), 4072u);
  EXPECT_EQ(object_stack_alloc(&stack, 8), first);
}

TEST_F(ObjectStackTest, FreeOfForeignAddressAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  begin();
  static char foreign[8];
  EXPECT_DEATH(object_stack_free(&stack, foreign), "");
}

TEST_F(ObjectStackTest, FinishNearLimitStopsAtLimit) {
  begin(0, 16);
  size_t room = object_stack_room(&stack);
  // The default size 4072 is 8 more than a multiple of 16. In a chunk that starts on such a
  // multiple, an object ending 3 bytes before the limit would be rounded up to 8 bytes past it, so
  // finish has to stop at the limit.
  object_stack_reserve(&stack, room - 3);
  object_stack_finish(&stack);
  EXPECT_EQ(stack.next_free, stack.chunk_limit);
  EXPECT_EQ(object_stack_room(&stack), 0u);
}

TEST_F(ObjectStackTest, PlainFunctionsAndAlignmentFour) {
  object_stack_begin(&stack, 1000, 4, malloc, free);
  char *a = static_cast<char *>(object_stack_alloc(&stack, 1));
  char *b = static_cast<char *>(object_stack_alloc(&stack, 1));
  EXPECT_EQ(b, a + 4);
  EXPECT_EQ(object_stack_memory_used(&stack), 1000u);
}

void *refuse(size_t) { return nullptr; }

TEST(ObjectStackDeathTest, ExhaustionPrintsMemoryExhausted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  object_stack stack{};
  EXPECT_EXIT(object_stack_begin(&stack, 0, 0, refuse, free), testing::ExitedWithCode(1), "^memory exhausted\n$");
  // The refused begin ran in the child only, so the stack here still has to be begun.
  object_stack_begin(&stack, 0, 0, malloc, free);
  // The length itself fits in size_t, but adding the 100 spare bytes wraps around to a small
  // number. That has to count as exhaustion and not as a tiny request.
  EXPECT_EXIT(object_stack_reserve(&stack, SIZE_MAX - 50), testing::ExitedWithCode(1), "^memory exhausted\n$");
  object_stack_free(&stack, nullptr);
}

}  // namespace
