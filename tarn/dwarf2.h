// Nearest-line lookup from DWARF 2 debugging information (".debug_info",
// ".debug_abbrev", ".debug_line", ".debug_str"). Everything the reader
// keeps lives in the descriptor's pool and goes with it.
#pragma once

#include <cstdint>

#include "tarn/reader.h"

struct tarn_descriptor;
struct tarn_section;
struct tarn_symbol;
struct tarn_dwarf2_state;

struct tarn_dwarf2_range {
  tarn_dwarf2_range *next;
  uint32_t low;
  uint32_t high;  // exclusive
};

struct tarn_dwarf2_attr_spec {
  uint32_t name;
  uint32_t form;
};

struct tarn_dwarf2_abbrev {
  uint32_t number;
  uint32_t tag;
  uint8_t has_children;
  uint32_t attribute_count;
  tarn_dwarf2_attr_spec *attributes;
  tarn_dwarf2_abbrev *next;  // in its hash bucket
};

constexpr unsigned TARN_DWARF2_ABBREV_BUCKETS = 121;

struct tarn_dwarf2_block {
  uint32_t size;
  const uint8_t *data;
};

struct tarn_dwarf2_attribute {
  uint32_t name;
  uint32_t form;
  union {
    uint64_t number;
    const char *string;
    uint32_t address;
    tarn_dwarf2_block *block;
  } u;
};

struct tarn_dwarf2_file_entry {
  const char *name;
  uint32_t directory;  // 0: the compilation directory
  uint32_t time;
  uint32_t length;
};

struct tarn_dwarf2_line_row {
  tarn_dwarf2_line_row *lower;
  uint32_t address;
  const char *file;  // null for an empty name
  uint32_t line;
  uint32_t column;
  bool end_sequence;
};

struct tarn_dwarf2_line_table {
  tarn_descriptor *descriptor;
  uint32_t file_count;
  uint32_t directory_count;
  const char *comp_dir;
  const char **directories;
  tarn_dwarf2_file_entry *files;
  tarn_dwarf2_line_row *highest;
  tarn_dwarf2_line_row *local_head;
};

struct tarn_dwarf2_function {
  tarn_dwarf2_function *next;
  const char *name;
  uint32_t low;
  uint32_t high;
};

struct tarn_dwarf2_unit {
  tarn_dwarf2_unit *next;
  tarn_descriptor *descriptor;
  tarn_dwarf2_range ranges;  // the first; further ones follow through next
  const char *name;
  tarn_dwarf2_abbrev **abbrevs;
  bool error;  // proved unusable: never decoded again
  const char *comp_dir;
  bool has_line_program;
  uint32_t line_offset;
  uint32_t first_child;  // offsets in the concatenated ".debug_info"
  uint32_t end;
  tarn_dwarf2_line_table *lines;
  tarn_dwarf2_function *functions;  // newest first
  tarn_dwarf2_state *state;
  uint8_t address_size;
  uint8_t offset_size;
};

struct tarn_dwarf2_state {
  tarn_dwarf2_unit *units;  // newest first
  uint32_t position;        // in the concatenated ".debug_info" contents
  uint32_t info_end;
  const uint8_t *info;
  tarn_section *info_section;
  uint32_t info_section_start;
  tarn_symbol **symbols;
  const uint8_t *abbrev;
  uint32_t abbrev_size;
  const uint8_t *line;
  uint32_t line_size;
  const uint8_t *str;
  uint32_t str_size;
};

// address_size 0 means 4. *state is the caller's word for the reader's
// state (null before the first query on the descriptor).
bool _tarn_dwarf2_find_nearest_line(tarn_descriptor *descriptor, tarn_section *section,
                                    tarn_symbol **symbols, uint32_t offset, const char **file,
                                    const char **function, unsigned *line, unsigned address_size,
                                    void **state);

// LEB128 at offset with a 32-bit result; *count gets the bytes used, 0
// when the number runs off the end of the reader's span.
uint32_t _tarn_dwarf2_uleb128(const tarn_reader &reader, size_t offset, unsigned *count);
int32_t _tarn_dwarf2_sleb128(const tarn_reader &reader, size_t offset, unsigned *count);
