// The chained string hash table that every keyed table of the library
// derives from (a derived entry record begins with tarn_hash_entry and its
// constructor calls the base one), and the string tables built on it.
#pragma once

#include <cstdint>

struct chunk_pool;
struct tarn_descriptor;
struct tarn_hash_table;

struct tarn_hash_entry {
  tarn_hash_entry *next;  // next entry in the same bucket
  const char *key;
  uint32_t hash;  // full hash value of the key
};

// (entry or null, table, key) -> entry or null. Given null, a constructor
// allocates its record from the table's pool.
using tarn_hash_entry_constructor = tarn_hash_entry *(*)(tarn_hash_entry *entry,
                                                         tarn_hash_table *table,
                                                         const char *key);

struct tarn_hash_table {
  tarn_hash_entry **buckets;
  unsigned bucket_count;
  tarn_hash_entry_constructor new_entry;
  chunk_pool *pool;  // buckets, entries and copied keys
  // A table whose walks nobody reads in bucket order (an output string
  // table) may grow its buckets with its entries; it hashes with FNV-1a,
  // which spreads numbered names (sym1, sym2, ...) that the classic hash
  // gives a few values.
  bool grows;
  unsigned entry_count;
  // A table that keeps its buckets finds its keys, once the buckets hold
  // more than one entry each on average, through an open-addressed array of
  // the same entries beside them (null until then): lookups only, so that
  // the chains, and every walk of them, keep their order.
  tarn_hash_entry **index;
  unsigned index_shift;  // 32 less the log2 of the index's slots
};

constexpr unsigned TARN_HASH_DEFAULT_BUCKETS = 4051;
constexpr unsigned TARN_SECTION_TABLE_BUCKETS = 251;

uint32_t tarn_hash_string(const char *key);

bool tarn_hash_table_init_sized(tarn_hash_table *table, tarn_hash_entry_constructor constructor,
                                unsigned bucket_count);
bool tarn_hash_table_init(tarn_hash_table *table, tarn_hash_entry_constructor constructor);
// The buckets are allocated with the first entry (null until then); false
// (out of memory) when that fails.
bool tarn_hash_table_ensure_buckets(tarn_hash_table *table);
// A table whose pool and buckets are only made by its first insertion: a
// descriptor that never gets a section costs no table.
void tarn_hash_table_init_lazy(tarn_hash_table *table, tarn_hash_entry_constructor constructor,
                               unsigned bucket_count);
void tarn_hash_table_release(tarn_hash_table *table);
tarn_hash_entry *tarn_hash_lookup(tarn_hash_table *table, const char *key, bool create, bool copy);
void tarn_hash_replace(tarn_hash_table *table, tarn_hash_entry *old_entry,
                       tarn_hash_entry *new_entry);
tarn_hash_entry *tarn_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                     const char *key);
void *tarn_hash_pool_alloc(tarn_hash_table *table, unsigned long size);
// Walks buckets in index order, each chain from its head; stops at the
// first false.
void tarn_hash_for_each(tarn_hash_table *table, bool (*fn)(tarn_hash_entry *entry, void *data),
                        void *data);

// Output string sections: each string placed once at the offset of its
// first addition, written in order of placement.
struct tarn_string_table_entry {
  tarn_hash_entry root;
  uint32_t offset;  // TARN_STRING_NOT_PLACED until placed
  tarn_string_table_entry *next_out;
};

struct tarn_string_table {
  tarn_hash_table table;
  uint32_t size;  // output bytes so far
  tarn_string_table_entry *first;
  tarn_string_table_entry *last;
  bool prefixed;  // each string preceded by its 2-byte length (with the NUL)
};

constexpr uint32_t TARN_STRING_NOT_PLACED = 0xffffffff;

tarn_string_table *_tarn_string_table_create();
tarn_string_table *_tarn_string_table_create_prefixed();
void _tarn_string_table_free(tarn_string_table *table);
// The string's offset, or 0xffffffff (-1) when memory ran out.
uint32_t _tarn_string_table_add(tarn_string_table *table, const char *text, bool hash, bool copy);
uint32_t _tarn_string_table_size(tarn_string_table *table);
bool _tarn_string_table_write(tarn_descriptor *descriptor, tarn_string_table *table);
