#include <gtest/gtest.h>

#include <cstring>

#include "util/chunk-pool.h"

namespace {

struct PoolTest : testing::Test {
  chunk_pool *pool = chunk_pool_create();
  ~PoolTest() override { chunk_pool_free_all(pool); }

  char *alloc(size_t size) { return static_cast<char *>(chunk_pool_alloc(pool, size)); }
  // Fills the current chunk until only `room` bytes (a multiple of 8) remain.
  void leave_only(size_t room) {
    while (pool->bytes_left > room) alloc(pool->bytes_left - room > 256 ? 256 : pool->bytes_left - room);
  }
};

TEST_F(PoolTest, FirstChunkServes507GranulesThenOpensAnother) {
  ASSERT_NE(pool, nullptr);
  auto *first_chunk = pool->chunks;
  char *first = alloc(8);
  for (int i = 1; i < 507; ++i) {
    char *block = alloc(8);
    ASSERT_EQ(block, first + 8 * i);
  }
  EXPECT_EQ(pool->bytes_left, 0u);
  EXPECT_EQ(pool->chunks, first_chunk);
  alloc(8);
  EXPECT_NE(pool->chunks, first_chunk);
}

TEST_F(PoolTest, ZeroSizeTakesOneGranule) {
  char *a = alloc(0);
  char *b = alloc(0);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(alloc(3), a + 16);
}

// A request that fits in the current chunk is served from it whatever its
// size; one that does not fit opens a chunk of its own when it is large
// (512 bytes or more after rounding), so the rest of the current chunk is
// not wasted.
TEST_F(PoolTest, LargeRequestThatDoesNotFitGetsOwnChunk) {
  char *fitting = alloc(512);
  EXPECT_EQ(pool->next_free, fitting + 512);
  leave_only(400);
  for (size_t size : {512, 505, 4000}) {
    char *before = pool->next_free;
    char *large = alloc(size);
    memset(large, 0xab, size);
    EXPECT_EQ(pool->next_free, before) << size;
    EXPECT_EQ(pool->bytes_left, 400u) << size;
  }
  // 504 bytes is a small request: it abandons the current chunk.
  char *before = pool->next_free;
  char *small = alloc(504);
  EXPECT_NE(small, before);
  EXPECT_EQ(pool->next_free, small + 504);
  EXPECT_EQ(pool->bytes_left, 4056u - 504);
}

TEST_F(PoolTest, FreeBackToFirstBlockLeavesOnlyFirstChunk) {
  auto *first_chunk = pool->chunks;
  char *first = alloc(16);
  alloc(600);
  for (int i = 0; i < 2000; ++i) alloc(24);
  alloc(1000);
  chunk_pool_free_back_to(pool, first);
  EXPECT_EQ(pool->chunks, first_chunk);
  EXPECT_EQ(pool->chunks->next, nullptr);
  EXPECT_EQ(pool->bytes_left, 4056u);
  EXPECT_EQ(alloc(8), first);
}

TEST_F(PoolTest, FreeBackToSmallBlockKeepsOlderLargeBlocks) {
  leave_only(256);
  char *older_large = alloc(800);
  char *mark = alloc(8);
  alloc(900);  // made after the mark: freed
  alloc(8);
  chunk_pool_free_back_to(pool, mark);
  EXPECT_EQ(pool->next_free, mark);
  // The older large block is still the pool's: freeing back to it works.
  memset(older_large, 1, 800);
  chunk_pool_free_back_to(pool, older_large);
  EXPECT_EQ(pool->next_free, mark);
  EXPECT_EQ(pool->chunks->next, nullptr);
}

TEST_F(PoolTest, FreeBackToLargeBlockRestoresPositionBeforeIt) {
  leave_only(40);
  char *before = pool->next_free;
  size_t left = pool->bytes_left;
  char *large = alloc(2048);
  for (int i = 0; i < 1500; ++i) alloc(16);  // opens further small chunks
  chunk_pool_free_back_to(pool, large);
  EXPECT_EQ(pool->next_free, before);
  EXPECT_EQ(pool->bytes_left, left);
  EXPECT_EQ(pool->chunks->next, nullptr);
}

TEST_F(PoolTest, FreeBackToForeignBlockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static char foreign[16];
  EXPECT_DEATH(chunk_pool_free_back_to(pool, foreign), "");
}

TEST_F(PoolTest, RequestTooLargeIsNull) {
  EXPECT_EQ(alloc(SIZE_MAX - 3), nullptr);
  EXPECT_EQ(alloc(SIZE_MAX / 2), nullptr);
  char *before = pool->next_free;
  EXPECT_EQ(alloc(8), before);
}

}  // namespace
