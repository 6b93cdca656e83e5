/*
 * Keeps a set of element pointers in one array of prime size and settles collisions by double
 * hashing. Hashing, comparing, deleting and allocating go through functions held in the table
 * record. A lookup walks a probe sequence to a match or an empty slot; an insertion hands back a
 * slot for the caller to fill and may first rebuild the array, which makes earlier slot addresses
 * stale. Removal leaves a marker that a later insertion or rebuild reclaims.
 */
#include "util/open-hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/alloc.h"

namespace {

// The largest prime below each power of two from 2^3 to 2^32.
constexpr uint32_t table_primes[] = {
    7,          13,         31,        61,        127,       251,       509,       1021,
    2039,       4093,       8191,      16381,     32749,     65521,     131071,    262139,
    524287,     1048573,    2097143,   4194301,   8388593,   16777213,  33554393,  67108859,
    134217689,  268435399,  536870909, 1073741789, 2147483647, 4294967291u,
};

// Null means empty and the marker means removed, so neither value can be stored as an element.
bool is_live(void *entry) { return entry != nullptr && entry != open_hash_deleted_entry; }

void *table_alloc(open_hash_table *table, size_t count, size_t size) {
  if (table->allocate_with_arg) return table->allocate_with_arg(table->argument, count, size);
  return table->allocate(count, size);
}

void table_free(open_hash_table *table, void *block) {
  if (table->free_block) {
    table->free_block(block);
  } else if (table->free_with_arg) {
    table->free_with_arg(table->argument, block);
  }
}

// Double hashing: the step 1 + h mod (s - 2) is never 0 and, s being prime,
// visits every slot.
struct probe {
  size_t index;
  size_t step;
  size_t size;
  // With size 7 and hash 12 the walk starts at 5 with step 1 + 12 % 5 = 3 and visits 5, 1, 4, 0,
  // 3, 6, 2.
  probe(open_hash_value hash, size_t size) : index(hash % size), step(1 + hash % (size - 2)), size(size) {}
  void next() {
    index += step;
    if (index >= size) index -= size;
  }
};

// Where a rebuild puts an element: the first empty slot of its probe
// sequence in an array that holds no markers.
void **empty_slot_for(open_hash_table *table, open_hash_value hash) {
  probe p(hash, table->size);
  for (;;) {
    void **slot = &table->slots[p.index];
    if (*slot == nullptr) return slot;
    if (*slot == open_hash_deleted_entry) abort();
    p.next();
  }
}

void delete_live_elements(open_hash_table *table) {
  if (!table->delete_element) return;
  for (size_t i = table->size; i-- > 0;) {
    if (is_live(table->slots[i])) table->delete_element(table->slots[i]);
  }
}

void init_record(open_hash_table *table, size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                 open_hash_delete_fn delete_element) {
  table->hash = hash;
  table->equal = equal;
  table->delete_element = delete_element;
  table->size = size;
}

void *plain_calloc(size_t count, size_t size) { return calloc(count, size); }
void *calloc_never_null(size_t count, size_t size) { return calloc_or_die(count, size); }
void plain_free(void *block) { free(block); }

}  // namespace

// Binary search for the first prime not below n: 0 gives 7, 31 gives 31 and 32 gives 61.
size_t next_table_prime(size_t n) {
  const uint32_t *end = table_primes + sizeof table_primes / sizeof table_primes[0];
  const uint32_t *low = table_primes;
  const uint32_t *high = end;
  while (low != high) {
    const uint32_t *mid = low + (high - low) / 2;
    if (n > *mid) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == end) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long>(n));
    abort();
  }
  return *low;
}

open_hash_table *open_hash_create(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                  open_hash_delete_fn delete_element, open_hash_alloc_fn allocate,
                                  open_hash_free_fn free_block) {
  size = next_table_prime(size);
  auto *table = static_cast<open_hash_table *>(allocate(1, sizeof(open_hash_table)));
  if (!table) return nullptr;
  // Zeroes the counters and leaves the argument-taking functions null, which table_alloc and
  // table_free test for.
  memset(table, 0, sizeof *table);
  // The array is not cleared here, so the allocator must return zeroed memory as calloc does; a
  // stray nonzero slot would be taken for an element.
  table->slots = static_cast<void **>(allocate(size, sizeof(void *)));
  if (!table->slots) {
    if (free_block) free_block(table);
    return nullptr;
  }
  init_record(table, size, hash, equal, delete_element);
  table->allocate = allocate;
  table->free_block = free_block;
  return table;
}

open_hash_table *open_hash_create_with_arg(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                           open_hash_delete_fn delete_element, void *argument,
                                           open_hash_alloc_arg_fn allocate, open_hash_free_arg_fn free_block) {
  size = next_table_prime(size);
  auto *table = static_cast<open_hash_table *>(allocate(argument, 1, sizeof(open_hash_table)));
  if (!table) return nullptr;
  memset(table, 0, sizeof *table);
  table->slots = static_cast<void **>(allocate(argument, size, sizeof(void *)));
  if (!table->slots) {
    if (free_block) free_block(argument, table);
    return nullptr;
  }
  init_record(table, size, hash, equal, delete_element);
  table->argument = argument;
  table->allocate_with_arg = allocate;
  table->free_with_arg = free_block;
  return table;
}

// Stored elements keep their slots, so unless the table is empty the new hash and equality must
// agree with the old ones.
void open_hash_set_functions_with_arg(open_hash_table *table, open_hash_fn hash, open_hash_equal_fn equal,
                                      open_hash_delete_fn delete_element, void *argument,
                                      open_hash_alloc_arg_fn allocate, open_hash_free_arg_fn free_block) {
  table->hash = hash;
  table->equal = equal;
  table->delete_element = delete_element;
  table->argument = argument;
  table->allocate_with_arg = allocate;
  table->free_with_arg = free_block;
}

open_hash_table *open_hash_create_or_die(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                         open_hash_delete_fn delete_element) {
  return open_hash_create(size, hash, equal, delete_element, calloc_never_null, plain_free);
}

open_hash_table *open_hash_try_create(size_t size, open_hash_fn hash, open_hash_equal_fn equal,
                                      open_hash_delete_fn delete_element) {
  return open_hash_create(size, hash, equal, delete_element, plain_calloc, plain_free);
}

void open_hash_delete(open_hash_table *table) {
  delete_live_elements(table);
  table_free(table, table->slots);
  table_free(table, table);
}

void open_hash_empty(open_hash_table *table) {
  delete_live_elements(table);
  memset(table->slots, 0, table->size * sizeof(void *));
}

// Moves the live elements to a fresh array without the markers. The size changes only when the
// table is over half full or, above 32 slots, under one-eighth full. With 31 slots and 24 live
// elements, 48 is rounded up to 61; with 10 live the size stays 31; with 61 slots and 7 live, 14
// is rounded up to 31.
int open_hash_expand(open_hash_table *table) {
  size_t live = table->element_count - table->deleted_count;
  size_t new_size = table->size;
  if (live * 2 > table->size || (live * 8 < table->size && table->size > 32)) new_size = next_table_prime(live * 2);

  auto *new_slots = static_cast<void **>(table_alloc(table, new_size, sizeof(void *)));
  // Nothing has changed yet, so after a failure the old array stays in use.
  if (!new_slots) return 0;
  void **old_slots = table->slots;
  size_t old_size = table->size;
  // empty_slot_for reads the array and size from the table, so both are switched before any
  // element is placed.
  table->slots = new_slots;
  table->size = new_size;
  table->element_count = live;
  table->deleted_count = 0;
  for (size_t i = 0; i < old_size; ++i) {
    // Hashes are not stored, so the hash function must accept stored elements, and an element's
    // hash must not change while it is in the table.
    if (is_live(old_slots[i])) *empty_slot_for(table, table->hash(old_slots[i])) = old_slots[i];
  }
  table_free(table, old_slots);
  return 1;
}

void *open_hash_find_with_hash(open_hash_table *table, const void *element, open_hash_value hash) {
  table->searches++;
  probe p(hash, table->size);
  for (;;) {
    void *entry = table->slots[p.index];
    if (entry == nullptr) return nullptr;
    // The stored entry is the first argument of equal and the sought element the second, which
    // matters when their types differ.
    if (entry != open_hash_deleted_entry && table->equal(entry, element)) return entry;
    table->collisions++;
    p.next();
  }
}

void *open_hash_find(open_hash_table *table, const void *element) {
  return open_hash_find_with_hash(table, element, table->hash(element));
}

// Returns the slot of a match. Without one, the result is null if insert is 0, else an empty slot
// that the caller must fill before using the table again, since it is already counted. When
// inserting, null means the rebuild failed.
void **open_hash_find_slot_with_hash(open_hash_table *table, const void *element, open_hash_value hash,
                                     int insert) {
  // Rebuilding at three-quarters occupancy, markers included, keeps probe
  // chains short and guarantees an empty slot ends every search.
  if (insert && table->size * 3 <= table->element_count * 4 && !open_hash_expand(table)) return nullptr;

  table->searches++;
  void **first_deleted = nullptr;
  probe p(hash, table->size);
  for (;;) {
    void **slot = &table->slots[p.index];
    if (*slot == nullptr) break;
    if (*slot == open_hash_deleted_entry) {
      // The marker is only remembered, because an equal element may sit further along; stopping
      // here could store a duplicate.
      if (!first_deleted) first_deleted = slot;
    } else if (table->equal(*slot, element)) {
      return slot;
    }
    table->collisions++;
    p.next();
  }
  if (!insert) return nullptr;
  table->element_count++;
  if (first_deleted) {
    *first_deleted = nullptr;
    return first_deleted;
  }
  return &table->slots[p.index];
}

void **open_hash_find_slot(open_hash_table *table, const void *element, int insert) {
  return open_hash_find_slot_with_hash(table, element, table->hash(element), insert);
}

// An absent element is ignored. The slot gets a marker rather than null, as null would end
// searches for elements placed further along the same probe sequence.
void open_hash_remove(open_hash_table *table, const void *element) {
  void **slot = open_hash_find_slot(table, element, 0);
  if (!slot) return;
  if (table->delete_element) table->delete_element(*slot);
  *slot = open_hash_deleted_entry;
  table->deleted_count++;
}

void open_hash_clear_slot(open_hash_table *table, void **slot) {
  auto at = reinterpret_cast<uintptr_t>(slot);
  auto first = reinterpret_cast<uintptr_t>(table->slots);
  // The bounds and alignment tests come first, so that *slot is read only when it lies in this
  // array.
  if (at < first || at >= first + table->size * sizeof(void *) || (at - first) % sizeof(void *) != 0 ||
      !is_live(*slot)) {
    abort();
  }
  if (table->delete_element) table->delete_element(*slot);
  *slot = open_hash_deleted_entry;
  table->deleted_count++;
}

// A callback returning 0 ends the walk. It may clear the slot it is given, but an insertion could
// rebuild the array mid-walk, so that elements are missed or met twice.
void open_hash_traverse_noresize(open_hash_table *table, open_hash_callback callback, void *info) {
  for (size_t i = 0; i < table->size; ++i) {
    if (is_live(table->slots[i]) && !callback(&table->slots[i], info)) break;
  }
}

void open_hash_traverse(open_hash_table *table, open_hash_callback callback, void *info) {
  // A sparse table is rebuilt first so that the walk does not pass over a
  // mostly empty array. A failed rebuild just walks the old one.
  if (open_hash_element_count(table) * 8 < table->size) open_hash_expand(table);
  open_hash_traverse_noresize(table, callback, info);
}

size_t open_hash_size(const open_hash_table *table) { return table->size; }

size_t open_hash_element_count(const open_hash_table *table) {
  return table->element_count - table->deleted_count;
}

// Average number of slots stepped over per search; probes made during a rebuild are not counted.
double open_hash_collision_ratio(const open_hash_table *table) {
  if (table->searches == 0) return 0.0;
  return static_cast<double>(table->collisions) / table->searches;
}

// The low three bits are alike for objects aligned to 8 bytes, so they are dropped: 0x1000 gives
// 512 and 0x1008 gives 513.
open_hash_value hash_pointer(const void *p) {
  return static_cast<open_hash_value>(reinterpret_cast<uintptr_t>(p) >> 3);
}

int equal_pointers(const void *a, const void *b) { return a == b; }

// The empty string gives 0; "st" gives 115 - 113 = 2, then 2 * 67 + 116 - 113 = 137. Unsigned
// bytes make the result independent of the signedness of plain char.
open_hash_value hash_string(const void *s) {
  open_hash_value r = 0;
  for (auto *c = static_cast<const unsigned char *>(s); *c; ++c) r = r * 67 + *c - 113;
  return r;
}
