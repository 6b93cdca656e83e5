// The library's chained string hash table and the output string tables.
#include "tarn/hash.h"

#include <cstdlib>
#include <cstring>

#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/chunk-pool.h"
#include "util/string-hash.h"

namespace {

char *copy_key(tarn_hash_table *table, const char *key) {
  size_t length = strlen(key) + 1;
  char *copy = static_cast<char *>(tarn_hash_pool_alloc(table, length));
  if (copy) memcpy(copy, key, length);
  return copy;
}

tarn_hash_entry *string_table_entry_new(tarn_hash_entry *entry, tarn_hash_table *table,
                                        const char *key) {
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(tarn_string_table_entry)));
    if (!entry) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, key);
  auto *string = reinterpret_cast<tarn_string_table_entry *>(entry);
  string->offset = TARN_STRING_NOT_PLACED;
  string->next_out = nullptr;
  return entry;
}

tarn_string_table *string_table_create(bool prefixed) {
  auto *table = static_cast<tarn_string_table *>(tarn_checked_zalloc(sizeof(tarn_string_table)));
  if (!table) return nullptr;
  if (!tarn_hash_table_init(&table->table, string_table_entry_new)) {
    free(table);
    return nullptr;
  }
  // An object names each symbol here: the buckets follow the names, so
  // that a file of half a million symbols costs no more per name than one.
  table->table.grows = true;
  table->prefixed = prefixed;
  return table;
}

// About twice the buckets once they hold one entry each on average; the
// old array stays in the pool. Without memory the table keeps its size.
void grow(tarn_hash_table *table) {
  unsigned count = table->bucket_count * 2 + 1;
  size_t bytes = count * sizeof(tarn_hash_entry *);
  auto **buckets = static_cast<tarn_hash_entry **>(chunk_pool_alloc(table->pool, bytes));
  if (!buckets) return;
  memset(buckets, 0, bytes);
  for (unsigned i = 0; i < table->bucket_count; ++i) {
    for (tarn_hash_entry *e = table->buckets[i]; e;) {
      tarn_hash_entry *next = e->next;
      e->next = buckets[e->hash % count];
      buckets[e->hash % count] = e;
      e = next;
    }
  }
  table->buckets = buckets;
  table->bucket_count = count;
}

constexpr unsigned INDEX_MIN_BITS = 12;  // the first index has 4096 slots

unsigned index_slots(const tarn_hash_table *table) { return 1u << (32 - table->index_shift); }

// Fibonacci hashing: the top bits of the product, so that keys whose
// hashes differ only in their high bits still part.
unsigned index_slot(const tarn_hash_table *table, uint32_t h) {
  return (h * 0x9E3779B1u) >> table->index_shift;
}

void index_insert(tarn_hash_table *table, tarn_hash_entry *entry) {
  unsigned mask = index_slots(table) - 1;
  unsigned i = index_slot(table, entry->hash);
  while (table->index[i]) i = (i + 1) & mask;
  table->index[i] = entry;
}

// Makes the index anew with four slots an entry; the old array stays in
// the pool. Without memory the table goes on without one.
void build_index(tarn_hash_table *table) {
  unsigned bits = INDEX_MIN_BITS;
  while (bits < 31 && (1ull << bits) < 4ull * table->entry_count) ++bits;
  size_t bytes = (size_t{1} << bits) * sizeof(tarn_hash_entry *);
  table->index = static_cast<tarn_hash_entry **>(chunk_pool_alloc(table->pool, bytes));
  if (!table->index) return;
  memset(table->index, 0, bytes);
  table->index_shift = 32 - bits;
  for (unsigned i = 0; i < table->bucket_count; ++i)
    for (tarn_hash_entry *e = table->buckets[i]; e; e = e->next) index_insert(table, e);
}

// Keeps the index of a table that does not grow beside its new entry, at
// most one entry in two slots, so that a miss soon meets an empty one.
void index_added(tarn_hash_table *table, tarn_hash_entry *entry) {
  if (table->index && 2ull * table->entry_count <= index_slots(table))
    index_insert(table, entry);
  else if (table->entry_count > table->bucket_count)
    build_index(table);
}

void index_replace(tarn_hash_table *table, tarn_hash_entry *old_entry,
                   tarn_hash_entry *new_entry) {
  unsigned mask = index_slots(table) - 1;
  unsigned i = index_slot(table, old_entry->hash);
  while (table->index[i] != old_entry) i = (i + 1) & mask;
  table->index[i] = new_entry;
}

tarn_hash_entry *index_find(const tarn_hash_table *table, const char *key, uint32_t h) {
  unsigned mask = index_slots(table) - 1;
  for (unsigned i = index_slot(table, h); tarn_hash_entry *e = table->index[i]; i = (i + 1) & mask)
    if (e->hash == h && strcmp(e->key, key) == 0) return e;
  return nullptr;
}

// A lazily made table gets its pool with its first entry.
bool ensure_pool(tarn_hash_table *table) {
  if (table->pool) return true;
  table->pool = chunk_pool_create();
  if (table->pool) return true;
  tarn_record_error(TARN_ERR_NO_MEMORY);
  return false;
}

}  // namespace

uint32_t tarn_hash_string(const char *key) {
  uint32_t h = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  uint32_t length = 0;
  for (; *p; ++p, ++length) {
    uint32_t c = *p;
    h += c + (c << 17);
    h ^= h >> 2;
  }
  h += length + (length << 17);
  h ^= h >> 2;
  return h;
}

bool tarn_hash_table_init_sized(tarn_hash_table *table, tarn_hash_entry_constructor constructor,
                                unsigned bucket_count) {
  table->pool = chunk_pool_create();
  if (!table->pool) {
    tarn_record_error(TARN_ERR_NO_MEMORY);
    return false;
  }
  table->buckets = nullptr;
  table->bucket_count = bucket_count;
  table->new_entry = constructor;
  table->grows = false;
  table->entry_count = 0;
  table->index = nullptr;
  table->index_shift = 0;
  return true;
}

// The bucket array comes from the pool with the first entry: many tables
// (the section table a failed format probe sets aside, for one) never get
// one, and zeroing thousands of buckets for each costs more than the probe.
bool tarn_hash_table_ensure_buckets(tarn_hash_table *table) {
  if (table->buckets) return true;
  size_t bytes = table->bucket_count * sizeof(tarn_hash_entry *);
  table->buckets = static_cast<tarn_hash_entry **>(chunk_pool_alloc(table->pool, bytes));
  if (!table->buckets) {
    tarn_record_error(TARN_ERR_NO_MEMORY);
    return false;
  }
  memset(table->buckets, 0, bytes);
  return true;
}

void tarn_hash_table_init_lazy(tarn_hash_table *table, tarn_hash_entry_constructor constructor,
                               unsigned bucket_count) {
  table->pool = nullptr;
  table->buckets = nullptr;
  table->bucket_count = bucket_count;
  table->new_entry = constructor;
  table->grows = false;
  table->entry_count = 0;
  table->index = nullptr;
  table->index_shift = 0;
}

bool tarn_hash_table_init(tarn_hash_table *table, tarn_hash_entry_constructor constructor) {
  return tarn_hash_table_init_sized(table, constructor, TARN_HASH_DEFAULT_BUCKETS);
}

void tarn_hash_table_release(tarn_hash_table *table) {
  if (table->pool) chunk_pool_free_all(table->pool);
  table->pool = nullptr;
  table->buckets = nullptr;
  table->bucket_count = 0;
  table->index = nullptr;
}

tarn_hash_entry *tarn_hash_lookup(tarn_hash_table *table, const char *key, bool create,
                                  bool copy) {
  uint32_t h = table->grows ? spread_string_hash(key) : tarn_hash_string(key);
  unsigned bucket = h % table->bucket_count;
  if (table->index) {
    if (tarn_hash_entry *e = index_find(table, key, h)) return e;
  } else if (table->buckets) {
    for (tarn_hash_entry *e = table->buckets[bucket]; e; e = e->next)
      if (e->hash == h && strcmp(e->key, key) == 0) return e;
  }
  if (!create || !ensure_pool(table) || !tarn_hash_table_ensure_buckets(table)) return nullptr;

  tarn_hash_entry *entry = table->new_entry(nullptr, table, key);
  if (!entry) return nullptr;
  if (copy) {
    key = copy_key(table, key);
    if (!key) return nullptr;
  }
  entry->key = key;
  entry->hash = h;
  entry->next = table->buckets[bucket];
  table->buckets[bucket] = entry;
  ++table->entry_count;
  if (!table->grows)
    index_added(table, entry);
  else if (table->entry_count > table->bucket_count)
    grow(table);
  return entry;
}

void tarn_hash_replace(tarn_hash_table *table, tarn_hash_entry *old_entry,
                       tarn_hash_entry *new_entry) {
  if (!table->buckets) TARN_FATAL();
  for (tarn_hash_entry **link = &table->buckets[old_entry->hash % table->bucket_count]; *link;
       link = &(*link)->next) {
    if (*link == old_entry) {
      *link = new_entry;
      if (table->index) index_replace(table, old_entry, new_entry);
      return;
    }
  }
  TARN_FATAL();
}

tarn_hash_entry *tarn_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                     const char *key) {
  if (!entry)
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(tarn_hash_entry)));
  return entry;
}

void *tarn_hash_pool_alloc(tarn_hash_table *table, unsigned long size) {
  if (!ensure_pool(table)) return nullptr;
  void *block = chunk_pool_alloc(table->pool, size);
  if (!block && size != 0) tarn_record_error(TARN_ERR_NO_MEMORY);
  return block;
}

void tarn_hash_for_each(tarn_hash_table *table, bool (*fn)(tarn_hash_entry *entry, void *data),
                        void *data) {
  if (!table->buckets) return;
  for (unsigned i = 0; i < table->bucket_count; ++i)
    for (tarn_hash_entry *e = table->buckets[i]; e; e = e->next)
      if (!fn(e, data)) return;
}

tarn_string_table *_tarn_string_table_create() { return string_table_create(false); }
tarn_string_table *_tarn_string_table_create_prefixed() { return string_table_create(true); }

void _tarn_string_table_free(tarn_string_table *table) {
  if (!table) return;
  tarn_hash_table_release(&table->table);
  free(table);
}

uint32_t _tarn_string_table_add(tarn_string_table *table, const char *text, bool hash,
                                bool copy) {
  tarn_string_table_entry *entry;
  if (hash) {
    entry = reinterpret_cast<tarn_string_table_entry *>(
        tarn_hash_lookup(&table->table, text, true, copy));
    if (!entry) return TARN_STRING_NOT_PLACED;
  } else {
    // Unhashed strings are never looked up again, so they stay out of the
    // buckets and every addition gets its own place.
    tarn_hash_entry *bare = string_table_entry_new(nullptr, &table->table, text);
    if (!bare) return TARN_STRING_NOT_PLACED;
    if (copy) {
      text = copy_key(&table->table, text);
      if (!text) return TARN_STRING_NOT_PLACED;
    }
    bare->key = text;
    bare->next = nullptr;
    entry = reinterpret_cast<tarn_string_table_entry *>(bare);
  }

  if (entry->offset == TARN_STRING_NOT_PLACED) {
    uint32_t length = static_cast<uint32_t>(strlen(text)) + 1;
    if (table->prefixed) table->size += 2;  // the offset points past the length
    entry->offset = table->size;
    table->size += length;
    if (table->last)
      table->last->next_out = entry;
    else
      table->first = entry;
    table->last = entry;
  }
  return entry->offset;
}

uint32_t _tarn_string_table_size(tarn_string_table *table) { return table->size; }

bool _tarn_string_table_write(tarn_descriptor *descriptor, tarn_string_table *table) {
  for (tarn_string_table_entry *e = table->first; e; e = e->next_out) {
    size_t length = strlen(e->root.key) + 1;
    if (table->prefixed) {
      unsigned char prefix[2];
      descriptor->target->put16(static_cast<uint16_t>(length), prefix);
      if (tarn_io_write(prefix, 2, descriptor) != 2) return false;
    }
    if (tarn_io_write(e->root.key, length, descriptor) != length) return false;
  }
  return true;
}
