// Nearest-line lookup from DWARF version 1 debugging information
// (".debug" and ".line"), and the relocated contents of one section that
// the debugging readers read their sections through.
#pragma once

#include <cstdint>

struct tarn_descriptor;
struct tarn_section;
struct tarn_symbol;

struct tarn_dwarf1_function {
  tarn_dwarf1_function *previous;
  const char *name;
  uint32_t low;
  uint32_t high;
};

struct tarn_dwarf1_line {
  uint32_t address;
  uint32_t line;
};

struct tarn_dwarf1_unit {
  tarn_dwarf1_unit *previous;
  const char *name;
  uint32_t low;
  uint32_t high;
  bool has_line_table;
  uint32_t line_table_offset;
  bool has_first_child;
  uint32_t first_child;  // ".debug" offset
  uint32_t line_count;
  tarn_dwarf1_line *lines;  // null until the unit's first query
  bool functions_collected;
  tarn_dwarf1_function *functions;  // newest first
};

// One per descriptor, made on the first query; everything lives in the
// descriptor's pool.
struct tarn_dwarf1_state {
  tarn_descriptor *descriptor;
  tarn_dwarf1_unit *units;  // newest first
  const uint8_t *debug;
  uint32_t debug_size;
  bool line_read;
  const uint8_t *line;
  uint32_t line_size;
  uint32_t next_entry;  // ".debug" offset of the next unread entry
};

// The address looked up is the section's address + offset. *state is the
// caller's word for the reader's state (null before the first query).
bool _tarn_dwarf1_find_nearest_line(tarn_descriptor *descriptor, tarn_section *section,
                                    tarn_symbol **symbols, uint32_t offset, const char **file,
                                    const char **function, unsigned *line, void **state);

tarn_dwarf1_unit *dwarf1_add_unit(tarn_dwarf1_state *state);
tarn_dwarf1_function *dwarf1_add_function(tarn_dwarf1_state *state, tarn_dwarf1_unit *unit);

// The section's contents with its own relocations applied, every section of
// the object taken as placed at its own address. A null buffer makes one of
// the section's size (heap; the caller frees it); null symbols make it read
// the object's own. Null on failure.
uint8_t *tarn_simple_get_relocated_section_contents(tarn_descriptor *descriptor,
                                                    tarn_section *section, uint8_t *buffer,
                                                    tarn_symbol **symbols);
