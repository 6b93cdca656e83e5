// The assembler's string hash table: chains keyed by NUL-terminated strings
// that the caller keeps alive, starting at HASH_BUCKET_COUNT buckets and
// growing with the entries. Entries are never freed one by one; a hit moves
// its entry to the front of its chain.
#pragma once

#include <cstdint>
#include <cstdio>

struct string_hash_table;

enum { HASH_BUCKET_COUNT = 4051 };

string_hash_table *hash_create();
void hash_destroy(string_hash_table *table);
// Null on success, "exists" when the key is already present.
const char *hash_add(string_hash_table *table, const char *key, void *value);
const char *hash_set(string_hash_table *table, const char *key, void *value);
void *hash_swap_value(string_hash_table *table, const char *key, void *value);
void *hash_lookup(string_hash_table *table, const char *key);
void *hash_delete(string_hash_table *table, const char *key);
void hash_walk(string_hash_table *table, void (*fn)(const char *key, void *value));
void hash_print_stats(FILE *stream, const char *title, string_hash_table *table);

uint32_t hash_string_value(const char *key);
