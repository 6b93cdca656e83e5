// Open-addressing hash tables: one array of slots holding pointers to the
// caller's elements, found by double hashing, sized from a fixed list of
// primes. The caller supplies hashing and equality.
#pragma once

#include <cstddef>
#include <cstdint>

using open_hash_value = uint32_t;
using open_hash_fn = open_hash_value (*)(const void *element);
using open_hash_equal_fn = int (*)(const void *in_table, const void *sought);
using open_hash_delete_fn = void (*)(void *element);
using open_hash_alloc_fn = void *(*)(size_t count, size_t size);
using open_hash_free_fn = void (*)(void *block);
using open_hash_alloc_arg_fn = void *(*)(void *argument, size_t count, size_t size);
using open_hash_free_arg_fn = void (*)(void *argument, void *block);
using open_hash_callback = int (*)(void **slot, void *info);

// A slot holds null (empty), this marker (a removed element) or an element.
inline void *const open_hash_deleted_entry = reinterpret_cast<void *>(1);

struct open_hash_table {
  open_hash_fn hash;
  open_hash_equal_fn equal;
  open_hash_delete_fn delete_element;   // or null
  void **slots;
  size_t size;                          // always a prime of the table list
  size_t element_count;                 // live elements and unswept markers
  size_t deleted_count;
  unsigned searches;
  unsigned collisions;
  open_hash_alloc_fn allocate;
  open_hash_free_fn free_block;         // or null
  void *argument;
  open_hash_alloc_arg_fn allocate_with_arg;
  open_hash_free_arg_fn free_with_arg;
};

size_t next_table_prime(size_t n);

open_hash_table *open_hash_create(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                  open_hash_delete_fn delete_element, open_hash_alloc_fn allocate,
                                  open_hash_free_fn free_block);
open_hash_table *open_hash_create_with_arg(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                           open_hash_delete_fn delete_element, void *argument,
                                           open_hash_alloc_arg_fn allocate, open_hash_free_arg_fn free_block);
void open_hash_set_functions_with_arg(open_hash_table *table, open_hash_fn hash, open_hash_equal_fn equal,
                                      open_hash_delete_fn delete_element, void *argument,
                                      open_hash_alloc_arg_fn allocate, open_hash_free_arg_fn free_block);
// Allocates with calloc_or_die: never null.
open_hash_table *open_hash_create_or_die(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                         open_hash_delete_fn delete_element);
// Allocates with the C library: null when memory runs out.
open_hash_table *open_hash_try_create(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                      open_hash_delete_fn delete_element);

void open_hash_delete(open_hash_table *table);
void open_hash_empty(open_hash_table *table);

void *open_hash_find_with_hash(open_hash_table *table, const void *element, open_hash_value hash);
void *open_hash_find(open_hash_table *table, const void *element);
// The slot of an equal element; when there is none, null, or with `insert`
// an empty slot now counted as used, which the caller fills. Null also when
// growing the table for an insertion fails.
void **open_hash_find_slot_with_hash(open_hash_table *table, const void *element, open_hash_value hash,
                                     int insert);
void **open_hash_find_slot(open_hash_table *table, const void *element, int insert);
void open_hash_remove(open_hash_table *table, const void *element);
void open_hash_clear_slot(open_hash_table *table, void **slot);
// Rebuilds the slot array for the live elements; 0 when allocation fails.
int open_hash_expand(open_hash_table *table);

void open_hash_traverse_noresize(open_hash_table *table, open_hash_callback callback, void *info);
void open_hash_traverse(open_hash_table *table, open_hash_callback callback, void *info);

size_t open_hash_size(const open_hash_table *table);
size_t open_hash_element_count(const open_hash_table *table);
double open_hash_collision_ratio(const open_hash_table *table);

open_hash_value hash_pointer(const void *p);
int equal_pointers(const void *a, const void *b);
open_hash_value hash_string(const void *s);
