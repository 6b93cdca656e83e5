// Symbols as every format presents them, their one-letter classification,
// the printer of their flags, stab type names and the generic nearest-line
// search over a descriptor's ".stab" and ".stabstr" sections.
#pragma once

#include <cstdint>
#include <cstdio>

struct tarn_descriptor;
struct tarn_section;

// Symbol flags.
constexpr uint32_t TARN_SYM_NO_FLAGS = 0x0;
constexpr uint32_t TARN_SYM_LOCAL = 0x1;
constexpr uint32_t TARN_SYM_GLOBAL = 0x2;
constexpr uint32_t TARN_SYM_DEBUGGING = 0x8;
constexpr uint32_t TARN_SYM_FUNCTION = 0x10;
constexpr uint32_t TARN_SYM_WEAK = 0x80;
constexpr uint32_t TARN_SYM_SECTION = 0x100;
constexpr uint32_t TARN_SYM_OLD_COMMON = 0x200;
constexpr uint32_t TARN_SYM_NOT_AT_END = 0x400;
constexpr uint32_t TARN_SYM_CONSTRUCTOR = 0x800;
constexpr uint32_t TARN_SYM_WARNING = 0x1000;
constexpr uint32_t TARN_SYM_INDIRECT = 0x2000;
constexpr uint32_t TARN_SYM_FILE = 0x4000;
constexpr uint32_t TARN_SYM_DYNAMIC = 0x8000;
constexpr uint32_t TARN_SYM_OBJECT = 0x10000;
constexpr uint32_t TARN_SYM_DEBUGGING_RELOC = 0x20000;
// Thread-local data, also where its section does not say so (a common).
constexpr uint32_t TARN_SYM_THREAD_LOCAL = 0x40000;

// Formats allocate larger records that begin with this one.
struct tarn_symbol {
  tarn_descriptor *owner;  // null for the standard sections' symbols
  const char *name;        // not copied
  uint32_t value;          // relative to the section's address
  uint32_t flags;
  tarn_section *section;
  void *user_data;
};

// A symbol's summary in caller storage.
struct tarn_symbol_info {
  uint32_t value;
  char type;  // the classification letter
  const char *name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
};

// One line record of a function: the first of a run names the function
// (line 0, symbol set), the others pair a line with an offset in the
// section; a record with line 0 after the first ends the run.
struct tarn_line_record {
  unsigned line;
  union {
    tarn_symbol *symbol;  // the first record of a run
    uint32_t offset;      // the others
  } u;
};

// Styles of the print_symbol slot.
enum tarn_print_symbol_style : int {
  TARN_PRINT_SYMBOL_NAME = 0,
  TARN_PRINT_SYMBOL_MORE = 1,
  TARN_PRINT_SYMBOL_ALL = 2,
};

tarn_symbol *_tarn_generic_make_empty_symbol(tarn_descriptor *descriptor);
bool tarn_symbol_is_local_label(tarn_descriptor *descriptor, const tarn_symbol *symbol);
bool _tarn_generic_is_local_label(tarn_descriptor *descriptor, const char *name);
// Gives an output object its symbol table; the array stays the caller's.
bool tarn_set_output_symbols(tarn_descriptor *descriptor, tarn_symbol **symbols, int count);

char tarn_symbol_type_letter(const tarn_symbol *symbol);
inline char tarn_symbol_type_letter(const tarn_descriptor *, const tarn_symbol *symbol) {
  return tarn_symbol_type_letter(symbol);
}
// 'U', 'v' and 'w'.
bool tarn_is_undefined_type_letter(char letter);
void tarn_fill_symbol_info(const tarn_symbol *symbol, tarn_symbol_info *info);
// The generic symbol_info slot.
void _tarn_generic_symbol_info(tarn_descriptor *descriptor, tarn_symbol *symbol,
                               tarn_symbol_info *info);
void tarn_print_symbol_value_and_flags(tarn_descriptor *descriptor, FILE *stream,
                                       const tarn_symbol *symbol);

// The generic compact-symbol slots: the compact form is the symbol
// pointer itself.
long _tarn_generic_read_compact_symbols(tarn_descriptor *descriptor, bool dynamic,
                                        void **array_out, unsigned *element_size_out);
tarn_symbol *_tarn_generic_compact_symbol(tarn_descriptor *descriptor, bool dynamic,
                                          const void *element, tarn_symbol *spare);

// The stab name without its "N_" prefix, or null.
const char *tarn_stab_type_name(int type);

// Kept by the caller between calls, one per descriptor; made in the
// descriptor's pool on the first call.
struct tarn_stab_search_info;

// False only when reading or allocation failed (or a ".stab" relocation is
// of a kind that cannot be applied); *found tells whether there is an answer.
bool _tarn_stab_find_nearest_line(tarn_descriptor *descriptor, tarn_symbol **symbols,
                                  tarn_section *section, uint32_t offset, bool *found,
                                  const char **file, const char **function, unsigned *line,
                                  tarn_stab_search_info **info);
