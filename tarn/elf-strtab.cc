/*
 * Interns strings for an ELF string table, counts references to them and lays them out so that a
 * string which ends another shares its bytes. Strings get indices as they are added; finalize then
 * drops unreferenced strings, merges suffixes and turns indices into byte offsets. After that,
 * callers trade each held reference for an offset, and write emits the bytes. A nonzero size marks
 * the second phase, and the union u in an entry changes its meaning along the way.
 */
#include "tarn/elf-strtab.h"

#include <cstdlib>
#include <cstring>

#include "tarn/generic-ops.h"
#include "tarn/tarnio.h"
#include "util/open-hash.h"

namespace {

constexpr uint32_t INITIAL_CAPACITY = 64;
// Returned by add when memory runs out; addref and delref ignore it, so a caller may pass it on
// unchecked.
constexpr uint32_t FAILED_INDEX = uint32_t(-1);

tarn_hash_entry *string_entry_new(tarn_hash_entry *entry, tarn_hash_table *table, const char *key) {
  if (!entry) {
    entry =
        static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(elf_string_table_entry)));
    if (!entry) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, key);
  if (entry) {
    auto *e = reinterpret_cast<elf_string_table_entry *>(entry);
    // Zero tells add that the string has no index yet; real lengths count the NUL and so are at
    // least 2.
    e->length = 0;
    e->refcount = 0;
    e->u.index = 0;
  }
  return entry;
}

bool index_valid(const elf_string_table *table, uint32_t index) { return index < table->count; }

// Longest first so that a string is always seen after every string it can
// end; equal lengths by their bytes so that the result does not depend on
// the hash table's order.
int elf_string_compare_length_desc(const void *a, const void *b) {
  auto *x = *static_cast<elf_string_table_entry *const *>(a);
  auto *y = *static_cast<elf_string_table_entry *const *>(b);
  if (x->length != y->length) return x->length > y->length ? -1 : 1;
  return memcmp(x->root.key, y->root.key, x->length);
}

// The four characters before the NUL, last first.
open_hash_value suffix4_hash(const elf_string_table_entry *e) {
  // Points at the NUL, so end[-1] is the last character. The string needs at least four
  // characters, which the length test in merge_suffixes ensures.
  const auto *end = reinterpret_cast<const unsigned char *>(e->root.key) + e->length - 1;
  open_hash_value h = 0;
  for (int i = 1; i <= 4; ++i) {
    h += end[-i] * 0x20001u;
    h ^= h >> 2;
  }
  return h;
}

open_hash_value suffix4_hash_element(const void *element) {
  return suffix4_hash(static_cast<const elf_string_table_entry *>(element));
}

// Equal when the entry in the table is strictly longer and ends with the
// sought one.
int elf_string_suffix4_equal(const void *in_table, const void *sought) {
  auto *longer = static_cast<const elf_string_table_entry *>(in_table);
  auto *shorter = static_cast<const elf_string_table_entry *>(sought);
  if (longer->length <= shorter->length) return 0;
  // For "printf" (length 7) and "intf" (length 5) this skips 2 characters, and 4 bytes are
  // compared.
  const char *tail = longer->root.key + (longer->length - shorter->length);
  return memcmp(tail, shorter->root.key, shorter->length - 1) == 0;
}

// Short strings are matched by walking the kept strings of the same last
// character, longest first.
elf_string_table_entry *find_short_host(elf_string_table_entry *list,
                                        const elf_string_table_entry *e) {
  for (; list; list = list->u.next_same_tail)
    if (elf_string_suffix4_equal(list, e)) return list;
  return nullptr;
}

// Expects live entries in descending length. Only strings that stay whole enter the hash table or
// the lists, so suffix_of never leads to another merged entry and finalize can resolve it in one
// step.
void merge_suffixes(elf_string_table_entry **sorted, uint32_t n) {
  elf_string_table_entry *heads[256] = {};
  elf_string_table_entry *tails[256] = {};
  open_hash_table *last4 =
      open_hash_try_create(size_t(n) * 4, suffix4_hash_element, elf_string_suffix4_equal, nullptr);
  if (!last4) return;
  for (uint32_t i = 0; i < n; ++i) {
    elf_string_table_entry *e = sorted[i];
    if (e->length > 4) {
      // If no longer string ends with e, the slot comes back empty and e takes it, as a possible
      // host for shorter strings.
      void **slot = open_hash_find_slot_with_hash(last4, e, suffix4_hash(e), 1);
      if (!slot) break;  // out of memory: the rest stay whole
      if (*slot) {
        e->u.suffix_of = static_cast<elf_string_table_entry *>(*slot);
        e->length = 0;
        continue;
      }
      *slot = e;
    } else if (elf_string_table_entry *host =
                   find_short_host(heads[uint8_t(e->root.key[e->length - 2])], e)) {
      e->u.suffix_of = host;
      e->length = 0;
      continue;
    }
    // Long strings join the lists too, since a string of one to three characters may be the end of
    // one. Appending at the tail keeps the longest first.
    uint8_t c = uint8_t(e->root.key[e->length - 2]);
    e->u.next_same_tail = nullptr;
    if (tails[c])
      tails[c]->u.next_same_tail = e;
    else
      heads[c] = e;
    tails[c] = e;
  }
  open_hash_delete(last4);
}

}  // namespace

elf_string_table *elf_string_table_create() {
  auto *table = static_cast<elf_string_table *>(tarn_checked_malloc(sizeof(elf_string_table)));
  if (!table) return nullptr;
  if (!tarn_hash_table_init(&table->table, string_entry_new)) {
    free(table);
    return nullptr;
  }
  table->count = 1;
  table->capacity = INITIAL_CAPACITY;
  table->size = 0;
  table->array = static_cast<elf_string_table_entry **>(
      tarn_checked_malloc(INITIAL_CAPACITY * sizeof(elf_string_table_entry *)));
  if (!table->array) {
    tarn_hash_table_release(&table->table);
    free(table);
    return nullptr;
  }
  table->array[0] = nullptr;
  return table;
}

void elf_string_table_free(elf_string_table *table) {
  if (!table) return;
  tarn_hash_table_release(&table->table);
  free(table->array);
  free(table);
}

uint32_t elf_string_table_add(elf_string_table *table, const char *string, bool copy) {
  if (*string == '\0') return 0;
  TARN_ASSERT(table->size == 0);
  auto *e = reinterpret_cast<elf_string_table_entry *>(
      tarn_hash_lookup(&table->table, string, true, copy));
  if (!e) return FAILED_INDEX;
  ++e->refcount;
  // A string added before keeps its index, even if its references had dropped to zero.
  if (e->length == 0) {
    if (table->count >= table->capacity) {
      uint32_t capacity = table->capacity * 2;
      auto *array = static_cast<elf_string_table_entry **>(
          tarn_checked_realloc(table->array, capacity * sizeof(elf_string_table_entry *)));
      if (!array) return FAILED_INDEX;
      table->array = array;
      table->capacity = capacity;
    }
    e->length = uint32_t(strlen(string)) + 1;
    e->u.index = table->count;
    table->array[table->count++] = e;
  }
  return e->u.index;
}

void elf_string_table_addref(elf_string_table *table, uint32_t index) {
  if (index == 0 || index == FAILED_INDEX) return;
  TARN_ASSERT(table->size == 0);
  TARN_ASSERT(index_valid(table, index));
  if (!index_valid(table, index)) return;
  ++table->array[index]->refcount;
}

void elf_string_table_delref(elf_string_table *table, uint32_t index) {
  if (index == 0 || index == FAILED_INDEX) return;
  TARN_ASSERT(table->size == 0);
  TARN_ASSERT(index_valid(table, index));
  if (!index_valid(table, index)) return;
  TARN_ASSERT(table->array[index]->refcount > 0);
  --table->array[index]->refcount;
}

void elf_string_table_clear_refs(elf_string_table *table) {
  for (uint32_t i = 1; i < table->count; ++i) table->array[i]->refcount = 0;
}

// Before finalize this is the number of indices, counting the reserved 0; afterwards it is the
// size in bytes.
uint32_t elf_string_table_size(elf_string_table *table) {
  return table->size != 0 ? table->size : table->count;
}

// Meant for use after finalize. Each call for a nonzero index uses up one reference, and write
// asserts that none remain.
uint32_t elf_string_table_offset(elf_string_table *table, uint32_t index) {
  if (index == 0) return 0;
  TARN_ASSERT(index_valid(table, index));
  if (!index_valid(table, index)) return 0;
  TARN_ASSERT(table->size != 0);
  elf_string_table_entry *e = table->array[index];
  TARN_ASSERT(e->refcount > 0);
  --e->refcount;
  return e->u.offset;
}

void elf_string_table_finalize(elf_string_table *table) {
  uint32_t live = 0;
  auto *sorted = static_cast<elf_string_table_entry **>(
      tarn_checked_malloc(size_t(table->count) * sizeof(elf_string_table_entry *)));
  for (uint32_t i = 1; i < table->count; ++i) {
    elf_string_table_entry *e = table->array[i];
    // Length 0 makes write skip the dead string, so this must happen even when the sort array
    // could not be allocated.
    if (e->refcount == 0)
      e->length = 0;
    else if (sorted)
      sorted[live++] = e;
  }
  if (sorted) {
    qsort(sorted, live, sizeof *sorted, elf_string_compare_length_desc);
    merge_suffixes(sorted, live);
    free(sorted);
  }

  // Offset 0 is the leading NUL, which serves as the empty string.
  uint32_t offset = 1;
  for (uint32_t i = 1; i < table->count; ++i) {
    elf_string_table_entry *e = table->array[i];
    if (e->refcount > 0 && e->length > 0) {
      e->u.offset = offset;
      offset += e->length;
    }
  }
  table->size = offset;

  // A separate pass, because a host may have a higher index than its suffix and must get its
  // offset first. With "printf" at offset 1 and length 7, "intf" gets 1 + (7 - 4 - 1) = 3. Merging
  // cleared the suffix's length, hence the strlen.
  for (uint32_t i = 1; i < table->count; ++i) {
    elf_string_table_entry *e = table->array[i];
    if (e->refcount > 0 && e->length == 0) {
      elf_string_table_entry *host = e->u.suffix_of;
      e->u.offset = host->u.offset + (host->length - uint32_t(strlen(e->root.key)) - 1);
    }
  }
}

bool elf_string_table_write(tarn_descriptor *output, elf_string_table *table) {
  uint32_t written = 1;
  if (tarn_io_write("", 1, output) != 1) return false;
  // Must follow the same index order as the offset pass in finalize, or strings would not land at
  // their offsets.
  for (uint32_t i = 1; i < table->count; ++i) {
    elf_string_table_entry *e = table->array[i];
    if (e->length == 0) continue;
    TARN_ASSERT(e->refcount == 0);
    if (tarn_io_write(e->root.key, e->length, output) != e->length) return false;
    written += e->length;
  }
  TARN_ASSERT(written == table->size);
  return true;
}
