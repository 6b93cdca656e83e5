// The string table of ELF string sections (".shstrtab", ".dynstr"): strings
// are added while the output is planned and counted by their users; at
// finalisation the unreferenced ones are dropped, a string that ends
// another kept string is stored inside it, and byte offsets are assigned.
#pragma once

#include <cstdint>

#include "tarn/hash.h"

struct tarn_descriptor;

struct elf_string_table_entry {
  tarn_hash_entry root;
  // With the terminating NUL; 0 while new and for an entry dropped or
  // stored inside a longer one.
  uint32_t length;
  unsigned refcount;
  // The index before finalisation, the byte offset after it; during it the
  // longer entry this one ends, or the next kept entry of the same last
  // character.
  union {
    uint32_t index;
    uint32_t offset;
    elf_string_table_entry *suffix_of;
    elf_string_table_entry *next_same_tail;
  } u;
};

struct elf_string_table {
  tarn_hash_table table;
  uint32_t count;     // indices handed out; index 0 is the empty string
  uint32_t capacity;  // of `array`
  uint32_t size;      // final byte size, 0 until finalised
  elf_string_table_entry **array;
};

elf_string_table *elf_string_table_create();
void elf_string_table_free(elf_string_table *table);
// The string's index, or -1 (uint32_t all ones) on failure.
uint32_t elf_string_table_add(elf_string_table *table, const char *string, bool copy);
void elf_string_table_addref(elf_string_table *table, uint32_t index);
void elf_string_table_delref(elf_string_table *table, uint32_t index);
void elf_string_table_clear_refs(elf_string_table *table);
uint32_t elf_string_table_size(elf_string_table *table);
// Each call consumes one reference of the string.
uint32_t elf_string_table_offset(elf_string_table *table, uint32_t index);
void elf_string_table_finalize(elf_string_table *table);
bool elf_string_table_write(tarn_descriptor *output, elf_string_table *table);
