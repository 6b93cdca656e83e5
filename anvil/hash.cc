// The assembler's string hash table.
#include "anvil/hash.h"

#include <cstdlib>
#include <cstring>

#include "anvil/messages.h"
#include "util/alloc.h"
#include "util/object-stack.h"
#include "util/string-hash.h"

namespace {

struct hash_entry {
  hash_entry *next;
  const char *key;
  uint32_t hash;
  void *value;
};

}  // namespace

// The bucket array and every entry come from the table's own object stack
// and go only with the table. The array grows with the entries, so that a
// chain stays a few entries long however many names a source defines;
// nothing the assembler prints depends on the order of the buckets.
struct string_hash_table {
  hash_entry **buckets;
  unsigned bucket_count;
  object_stack stack;
  size_t entry_count;
};

// Names that differ only in their digits (sym1, sym2, ...) must not share
// a few values: the table grows, and every lookup would compare several keys.
uint32_t hash_string_value(const char *key) { return spread_string_hash(key); }

namespace {

struct lookup_result {
  hash_entry *entry;   // null when absent
  hash_entry **bucket;
  uint32_t hash;
};

// Finds the key and moves a hit to the head of its bucket, so that names
// used often are found at once.
lookup_result hash_find(string_hash_table *table, const char *key) {
  uint32_t h = hash_string_value(key);
  hash_entry **bucket = &table->buckets[h % table->bucket_count];
  for (hash_entry **link = bucket; *link; link = &(*link)->next) {
    hash_entry *e = *link;
    if (e->hash == h && strcmp(e->key, key) == 0) {
      if (link != bucket) {
        *link = e->next;
        e->next = *bucket;
        *bucket = e;
      }
      return {e, bucket, h};
    }
  }
  return {nullptr, bucket, h};
}

hash_entry **new_buckets(string_hash_table *table, unsigned count) {
  size_t size = sizeof(hash_entry *) * count;
  auto **buckets = (hash_entry **)object_stack_alloc(&table->stack, size);
  memset(buckets, 0, size);
  return buckets;
}

// Past one entry a bucket on average, about twice the buckets (kept odd,
// so that the bucket index uses every bit of the hash). The old array stays
// in the stack: the arrays of all the steps take less than the last one.
void grow(string_hash_table *table) {
  unsigned count = table->bucket_count * 2 + 1;
  hash_entry **buckets = new_buckets(table, count);
  for (unsigned i = 0; i < table->bucket_count; ++i) {
    for (hash_entry *e = table->buckets[i]; e;) {
      hash_entry *next = e->next;
      hash_entry **head = &buckets[e->hash % count];
      e->next = *head;
      *head = e;
      e = next;
    }
  }
  table->buckets = buckets;
  table->bucket_count = count;
}

void hash_insert(string_hash_table *table, const lookup_result &where, const char *key, void *value) {
  auto *e = (hash_entry *)object_stack_alloc(&table->stack, sizeof(hash_entry));
  *e = hash_entry{*where.bucket, key, where.hash, value};
  *where.bucket = e;
  if (++table->entry_count > table->bucket_count) grow(table);
}

void free_chunk(void *chunk) { free(chunk); }

}  // namespace

string_hash_table *hash_create() {
  auto *table = (string_hash_table *)alloc_or_die(sizeof(string_hash_table));
  table->bucket_count = HASH_BUCKET_COUNT;
  table->entry_count = 0;
  object_stack_begin(&table->stack, 0, alignof(hash_entry), alloc_or_die, free_chunk);
  table->buckets = new_buckets(table, table->bucket_count);
  return table;
}

void hash_destroy(string_hash_table *table) {
  object_stack_free(&table->stack, nullptr);
  free(table);
}

const char *hash_add(string_hash_table *table, const char *key, void *value) {
  lookup_result found = hash_find(table, key);
  if (found.entry)
    return "exists";
  hash_insert(table, found, key, value);
  return nullptr;
}

const char *hash_set(string_hash_table *table, const char *key, void *value) {
  lookup_result found = hash_find(table, key);
  if (found.entry)
    found.entry->value = value;
  else
    hash_insert(table, found, key, value);
  return nullptr;
}

void *hash_swap_value(string_hash_table *table, const char *key, void *value) {
  lookup_result found = hash_find(table, key);
  if (!found.entry)
    return nullptr;
  void *old = found.entry->value;
  found.entry->value = value;
  return old;
}

void *hash_lookup(string_hash_table *table, const char *key) {
  lookup_result found = hash_find(table, key);
  return found.entry ? found.entry->value : nullptr;
}

void *hash_delete(string_hash_table *table, const char *key) {
  lookup_result found = hash_find(table, key);
  if (!found.entry)
    return nullptr;
  if (*found.bucket != found.entry)
    msg_internal_abort("hash", __LINE__, "hash_delete");
  *found.bucket = found.entry->next;
  --table->entry_count;
  return found.entry->value;
}

void hash_walk(string_hash_table *table, void (*fn)(const char *key, void *value)) {
  for (unsigned i = 0; i < table->bucket_count; ++i)
    for (hash_entry *e = table->buckets[i]; e; e = e->next)
      fn(e->key, e->value);
}

// The table keeps no counters, so there is nothing to report.
void hash_print_stats(FILE *, const char *, string_hash_table *) {}
