// Pooled allocation: many small blocks handed out quickly from large chunks
// and freed all at once, or everything after a given block. Every object-file
// descriptor owns one pool. The pool never prints and never exits; failure is
// a null result that the caller turns into its own error.
#pragma once

#include <cstddef>

// Every chunk begins with this header. A small chunk has a null saved
// position; a large chunk (one block of its own) saves the pool's next free
// byte at the moment it was made, which is never null and marks it as large.
struct chunk_pool_chunk {
  chunk_pool_chunk *next;     // older chunk
  char *saved_position;
};

struct chunk_pool {
  char *next_free;            // next free byte of the current small chunk
  size_t bytes_left;          // bytes left in it
  chunk_pool_chunk *chunks;   // newest first
};

chunk_pool *chunk_pool_create();
void *chunk_pool_alloc(chunk_pool *pool, size_t size);
void chunk_pool_free_all(chunk_pool *pool);
// Frees `block` and everything allocated after it; the next allocation of a
// small block reuses its address. A block from no chunk of the pool aborts.
void chunk_pool_free_back_to(chunk_pool *pool, void *block);
