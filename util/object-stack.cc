#include "util/object-stack.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t default_chunk_size = 4072;
constexpr size_t default_alignment = 8;

object_stack_chunk *call_alloc(object_stack *stack, size_t size) {
  void *chunk = (stack->flags & OBJECT_STACK_USES_ARG) ? stack->chunk_alloc.with_arg(stack->extra_arg, size)
                                                        : stack->chunk_alloc.plain(size);
  return static_cast<object_stack_chunk *>(chunk);
}

void call_free(object_stack *stack, object_stack_chunk *chunk) {
  if (stack->flags & OBJECT_STACK_USES_ARG) {
    stack->chunk_free.with_arg(stack->extra_arg, chunk);
  } else {
    stack->chunk_free.plain(chunk);
  }
}

// A chunk's addresses run from just after its start up to and including its
// limit, so that an empty object finished at the very end still belongs to it.
bool chunk_holds(const object_stack_chunk *chunk, const void *address) {
  auto start = reinterpret_cast<uintptr_t>(chunk);
  auto at = reinterpret_cast<uintptr_t>(address);
  return at > start && at <= reinterpret_cast<uintptr_t>(chunk->limit);
}

object_stack_chunk *alloc_chunk(object_stack *stack, size_t size) {
  object_stack_chunk *chunk = call_alloc(stack, size);
  if (!chunk) {
    object_stack_failure_handler();
    // A handler that returns leaves nothing to build on.
    abort();
  }
  return chunk;
}

void start(object_stack *stack, size_t chunk_size, size_t alignment) {
  if (chunk_size == 0) chunk_size = default_chunk_size;
  if (alignment == 0) alignment = default_alignment;
  // The header and a little room must fit even in a tiny chunk.
  if (chunk_size < sizeof(object_stack_chunk)) chunk_size = sizeof(object_stack_chunk);
  stack->chunk_size = chunk_size;
  stack->alignment_mask = alignment - 1;
  stack->flags &= ~(OBJECT_STACK_MAY_HOLD_EMPTY | OBJECT_STACK_ALLOC_FAILED);
  object_stack_chunk *chunk = alloc_chunk(stack, chunk_size);
  stack->chunk = chunk;
  stack->object_base = stack->next_free = chunk->contents();
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + chunk_size;
  chunk->prev = nullptr;
  stack->scratch = nullptr;
}

}  // namespace

int object_stack_exit_status = 1;

void object_stack_default_failure() {
  fputs("memory exhausted\n", stderr);
  exit(object_stack_exit_status);
}

void (*object_stack_failure_handler)() = object_stack_default_failure;

int object_stack_begin(object_stack *stack, size_t chunk_size, size_t alignment, object_stack_alloc_fn allocate,
                       object_stack_free_fn free_chunk) {
  stack->chunk_alloc.plain = allocate;
  stack->chunk_free.plain = free_chunk;
  stack->extra_arg = nullptr;
  stack->flags = 0;
  start(stack, chunk_size, alignment);
  return 1;
}

int object_stack_begin_with_arg(object_stack *stack, size_t chunk_size, size_t alignment,
                                object_stack_alloc_arg_fn allocate, object_stack_free_arg_fn free_chunk,
                                void *argument) {
  stack->chunk_alloc.with_arg = allocate;
  stack->chunk_free.with_arg = free_chunk;
  stack->extra_arg = argument;
  stack->flags = OBJECT_STACK_USES_ARG;
  start(stack, chunk_size, alignment);
  return 1;
}

void object_stack_new_chunk(object_stack *stack, size_t length) {
  object_stack_chunk *old_chunk = stack->chunk;
  size_t object_size = object_stack_object_size(stack);
  // One eighth more than needed plus a little, so that an object growing a
  // byte at a time is copied only a bounded number of times.
  size_t slack = (object_size >> 3) + 100;
  if (length > SIZE_MAX - object_size - slack) {
    // No chunk can be that large: the same as running out of memory.
    object_stack_failure_handler();
    abort();
  }
  size_t new_size = object_size + length + slack;
  if (new_size < stack->chunk_size) new_size = stack->chunk_size;

  object_stack_chunk *chunk = alloc_chunk(stack, new_size);
  stack->chunk = chunk;
  chunk->prev = old_chunk;
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + new_size;

  if (object_size) memcpy(chunk->contents(), stack->object_base, object_size);

  // An object that began at the very start of the old chunk was all it held,
  // unless an empty object may have been finished there and is referenced.
  if (stack->object_base == old_chunk->contents() && !(stack->flags & OBJECT_STACK_MAY_HOLD_EMPTY)) {
    chunk->prev = old_chunk->prev;
    call_free(stack, old_chunk);
  }
  stack->object_base = chunk->contents();
  stack->next_free = stack->object_base + object_size;
  stack->flags &= ~OBJECT_STACK_MAY_HOLD_EMPTY;
}

int object_stack_contains(const object_stack *stack, const void *address) {
  for (const object_stack_chunk *chunk = stack->chunk; chunk; chunk = chunk->prev) {
    if (chunk_holds(chunk, address)) return 1;
  }
  return 0;
}

void object_stack_free(object_stack *stack, void *object) {
  object_stack_chunk *chunk = stack->chunk;
  while (chunk && !chunk_holds(chunk, object)) {
    object_stack_chunk *prev = chunk->prev;
    call_free(stack, chunk);
    chunk = prev;
    // An object of size 0 may have been left at the start of the chunk that
    // becomes current, so it must not be freed on the next chunk change.
    stack->flags |= OBJECT_STACK_MAY_HOLD_EMPTY;
  }
  if (chunk) {
    stack->object_base = stack->next_free = static_cast<char *>(object);
    stack->chunk_limit = chunk->limit;
    stack->chunk = chunk;
  } else if (object) {
    abort();
  } else {
    stack->chunk = nullptr;
  }
}

size_t object_stack_memory_used(const object_stack *stack) {
  size_t used = 0;
  for (const object_stack_chunk *chunk = stack->chunk; chunk; chunk = chunk->prev) {
    used += static_cast<size_t>(chunk->limit - reinterpret_cast<const char *>(chunk));
  }
  return used;
}
