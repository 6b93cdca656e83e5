#include "util/chunk-pool.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t granule = 8;
// A small chunk offers 4056 bytes after its header whatever the size of the
// header on this host, so that it serves the same number of blocks.
constexpr size_t small_chunk_room = 4056;
constexpr size_t small_chunk_size = sizeof(chunk_pool_chunk) + small_chunk_room;
constexpr size_t large_request = 512;

static_assert(sizeof(chunk_pool_chunk) % granule == 0);

char *chunk_start(chunk_pool_chunk *chunk) { return reinterpret_cast<char *>(chunk); }
char *chunk_contents(chunk_pool_chunk *chunk) { return chunk_start(chunk) + sizeof(chunk_pool_chunk); }
bool is_large(const chunk_pool_chunk *chunk) { return chunk->saved_position != nullptr; }

chunk_pool_chunk *new_small_chunk(chunk_pool_chunk *next) {
  auto *chunk = static_cast<chunk_pool_chunk *>(malloc(small_chunk_size));
  if (!chunk) return nullptr;
  chunk->next = next;
  chunk->saved_position = nullptr;
  return chunk;
}

size_t round_request(size_t size) {
  if (size == 0) size = 1;
  if (size > SIZE_MAX - (granule - 1)) return 0;
  return (size + granule - 1) & ~(granule - 1);
}

// Addresses are compared as integers: a block of another chunk is no pointer
// into this one, so relational pointer comparison would not be meaningful.
bool small_chunk_holds(chunk_pool_chunk *chunk, const void *block) {
  auto start = reinterpret_cast<uintptr_t>(chunk_start(chunk));
  auto address = reinterpret_cast<uintptr_t>(block);
  return address > start && address < start + small_chunk_size;
}

}  // namespace

chunk_pool *chunk_pool_create() {
  auto *pool = static_cast<chunk_pool *>(malloc(sizeof(chunk_pool)));
  if (!pool) return nullptr;
  chunk_pool_chunk *first = new_small_chunk(nullptr);
  if (!first) {
    free(pool);
    return nullptr;
  }
  pool->chunks = first;
  pool->next_free = chunk_contents(first);
  pool->bytes_left = small_chunk_room;
  return pool;
}

void *chunk_pool_alloc(chunk_pool *pool, size_t size) {
  size = round_request(size);
  if (size == 0) return nullptr;
  if (size <= pool->bytes_left) {
    char *block = pool->next_free;
    pool->next_free += size;
    pool->bytes_left -= size;
    return block;
  }
  if (size >= large_request) {
    // A large block gets a chunk of its own so that it does not waste the
    // current small chunk, which stays current.
    if (size > SIZE_MAX - sizeof(chunk_pool_chunk)) return nullptr;
    auto *chunk = static_cast<chunk_pool_chunk *>(malloc(sizeof(chunk_pool_chunk) + size));
    if (!chunk) return nullptr;
    chunk->next = pool->chunks;
    chunk->saved_position = pool->next_free;
    pool->chunks = chunk;
    return chunk_contents(chunk);
  }
  chunk_pool_chunk *chunk = new_small_chunk(pool->chunks);
  if (!chunk) return nullptr;
  pool->chunks = chunk;
  pool->next_free = chunk_contents(chunk) + size;
  pool->bytes_left = small_chunk_room - size;
  return chunk_contents(chunk);
}

void chunk_pool_free_all(chunk_pool *pool) {
  chunk_pool_chunk *chunk = pool->chunks;
  while (chunk) {
    chunk_pool_chunk *next = chunk->next;
    free(chunk);
    chunk = next;
  }
  free(pool);
}

void chunk_pool_free_back_to(chunk_pool *pool, void *block) {
  // Find the chunk that holds the block, remembering the last small chunk
  // passed on the way: every chunk up to it was opened after the block.
  chunk_pool_chunk *holder = pool->chunks;
  chunk_pool_chunk *last_small_passed = nullptr;
  for (; holder; holder = holder->next) {
    if (is_large(holder) ? chunk_contents(holder) == block : small_chunk_holds(holder, block)) break;
    if (!is_large(holder)) last_small_passed = holder;
  }
  if (!holder) abort();

  chunk_pool_chunk *chunk = pool->chunks;
  if (!is_large(holder)) {
    if (last_small_passed) {
      chunk_pool_chunk *stop = last_small_passed->next;
      while (chunk != stop) {
        chunk_pool_chunk *next = chunk->next;
        free(chunk);
        chunk = next;
      }
    }
    // Large chunks between the holder and the freed small chunks were made
    // while the holder was current; those made after the block go too.
    auto mark = reinterpret_cast<uintptr_t>(block);
    chunk_pool_chunk **link = &pool->chunks;
    *link = chunk;
    while (*link != holder) {
      chunk_pool_chunk *large = *link;
      if (reinterpret_cast<uintptr_t>(large->saved_position) > mark) {
        *link = large->next;
        free(large);
      } else {
        link = &large->next;
      }
    }
    pool->next_free = static_cast<char *>(block);
    pool->bytes_left = small_chunk_size - (pool->next_free - chunk_start(holder));
    return;
  }

  chunk_pool_chunk *stop = holder->next;
  char *saved = holder->saved_position;
  while (chunk != stop) {
    chunk_pool_chunk *next = chunk->next;
    free(chunk);
    chunk = next;
  }
  pool->chunks = stop;
  pool->next_free = saved;
  // The small chunk that was current when the large block was made is the
  // first small chunk left.
  chunk_pool_chunk *current = stop;
  while (current && is_large(current)) current = current->next;
  pool->bytes_left = current ? small_chunk_size - (saved - chunk_start(current)) : 0;
}
