// Growing object stacks: objects allocated one after another in large
// chunks. The object being built may grow byte by byte without a known final
// size; once finished it never moves and the next object starts after it.
// Everything allocated after a given object can be freed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct object_stack_chunk {
  char *limit;                  // end of this chunk
  object_stack_chunk *prev;     // older chunk, or null
  char *contents() { return reinterpret_cast<char *>(this + 1); }
};

enum : unsigned {
  OBJECT_STACK_USES_ARG = 1,           // the chunk functions take the extra argument first
  OBJECT_STACK_MAY_HOLD_EMPTY = 2,     // the current chunk may hold an object of size 0
  OBJECT_STACK_ALLOC_FAILED = 4,
};

using object_stack_alloc_fn = void *(*)(size_t);
using object_stack_free_fn = void (*)(void *);
using object_stack_alloc_arg_fn = void *(*)(void *, size_t);
using object_stack_free_arg_fn = void (*)(void *, void *);

struct object_stack {
  size_t chunk_size;
  object_stack_chunk *chunk;
  char *object_base;
  char *next_free;
  char *chunk_limit;
  char *scratch;
  size_t alignment_mask;
  union {
    object_stack_alloc_fn plain;
    object_stack_alloc_arg_fn with_arg;
  } chunk_alloc;
  union {
    object_stack_free_fn plain;
    object_stack_free_arg_fn with_arg;
  } chunk_free;
  void *extra_arg;
  unsigned flags;
};

// Called when a chunk cannot be allocated; the default prints
// "memory exhausted" and exits with object_stack_exit_status.
extern void (*object_stack_failure_handler)();
extern int object_stack_exit_status;
[[noreturn]] void object_stack_default_failure();

int object_stack_begin(object_stack *stack, size_t chunk_size, size_t alignment, object_stack_alloc_fn allocate,
                       object_stack_free_fn free_chunk);
int object_stack_begin_with_arg(object_stack *stack, size_t chunk_size, size_t alignment,
                                object_stack_alloc_arg_fn allocate, object_stack_free_arg_fn free_chunk,
                                void *argument);
void object_stack_new_chunk(object_stack *stack, size_t length);
int object_stack_contains(const object_stack *stack, const void *address);
// Frees every object from `object` on; null frees every chunk, after which
// the stack must be begun again.
void object_stack_free(object_stack *stack, void *object);
size_t object_stack_memory_used(const object_stack *stack);

// The operations on the object being built.

inline void *object_stack_base(const object_stack *stack) { return stack->object_base; }
inline void *object_stack_next_free(const object_stack *stack) { return stack->next_free; }
inline size_t object_stack_object_size(const object_stack *stack) {
  return static_cast<size_t>(stack->next_free - stack->object_base);
}
inline size_t object_stack_room(const object_stack *stack) {
  return static_cast<size_t>(stack->chunk_limit - stack->next_free);
}

// Makes the object `length` bytes longer; the new bytes are uninitialised.
inline void object_stack_reserve(object_stack *stack, size_t length) {
  if (object_stack_room(stack) < length) object_stack_new_chunk(stack, length);
  stack->next_free += length;
}

inline void object_stack_grow(object_stack *stack, const void *data, size_t length) {
  object_stack_reserve(stack, length);
  if (length) memcpy(stack->next_free - length, data, length);
}

inline void object_stack_grow_byte(object_stack *stack, char c) {
  object_stack_reserve(stack, 1);
  stack->next_free[-1] = c;
}

// Appends `length` bytes and a NUL.
inline void object_stack_grow_with_nul(object_stack *stack, const void *data, size_t length) {
  object_stack_grow(stack, data, length);
  object_stack_grow_byte(stack, '\0');
}

// Ends the object being built and returns it; the next object starts at the
// next aligned address.
inline void *object_stack_finish(object_stack *stack) {
  if (stack->next_free == stack->object_base) stack->flags |= OBJECT_STACK_MAY_HOLD_EMPTY;
  char *object = stack->object_base;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(stack->next_free) + stack->alignment_mask) & ~stack->alignment_mask;
  if (aligned > reinterpret_cast<uintptr_t>(stack->chunk_limit)) {
    stack->next_free = stack->chunk_limit;
  } else {
    stack->next_free += aligned - reinterpret_cast<uintptr_t>(stack->next_free);
  }
  stack->object_base = stack->next_free;
  return object;
}

inline void *object_stack_alloc(object_stack *stack, size_t length) {
  object_stack_reserve(stack, length);
  return object_stack_finish(stack);
}

inline void *object_stack_copy(object_stack *stack, const void *data, size_t length) {
  object_stack_grow(stack, data, length);
  return object_stack_finish(stack);
}

// A NUL-terminated copy of `length` bytes.
inline char *object_stack_copy_with_nul(object_stack *stack, const void *data, size_t length) {
  object_stack_grow_with_nul(stack, data, length);
  return static_cast<char *>(object_stack_finish(stack));
}
