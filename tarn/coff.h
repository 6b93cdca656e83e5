// The COFF family as XCOFF uses it: the file records in memory form, the
// loaded symbol table, the canonical COFF symbol, the per-section and
// per-descriptor private records, and the XCOFF back-end record through
// which the generic COFF code takes every size, codec and hook.
//
// The generic COFF code (coffgen.cc: symbol and string tables, symbol
// writing; coffcode.cc: recognition, sections, relocations, the object
// writer) never names an XCOFF record layout itself; coff-rs6000.cc fills
// the back-end record and the vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

struct tarn_string_table;
struct tarn_stab_search_info;

// The user-data word of an output symbol that got no table entry.
constexpr uintptr_t COFF_UNWRITTEN_SYMBOL = UINTPTR_MAX;

// Storage classes.
constexpr uint8_t C_NULL = 0;
constexpr uint8_t C_EXT = 2;
constexpr uint8_t C_STAT = 3;
constexpr uint8_t C_FILE = 103;
constexpr uint8_t C_HIDEXT = 107;
constexpr uint8_t C_BINCL = 108;
constexpr uint8_t C_EINCL = 109;
constexpr uint8_t C_BSTAT = 143;
constexpr uint8_t C_WEAKEXT = 127;      // weak external of other COFF formats
constexpr uint8_t C_AIX_WEAKEXT = 111;  // weak external of XCOFF, with a csect entry
constexpr uint8_t C_BLOCK = 100;
constexpr uint8_t C_FCN = 101;

// The classes of XCOFF's external symbols, strong and weak.
inline bool xcoff_is_external_class(unsigned storage_class) {
  return storage_class == C_EXT || storage_class == C_AIX_WEAKEXT;
}
// The classes whose last auxiliary entry is a csect entry.
inline bool xcoff_has_csect_entry(unsigned storage_class) {
  return xcoff_is_external_class(storage_class) || storage_class == C_HIDEXT;
}

// Csect types: the low 3 bits of a csect entry's type byte.
constexpr uint8_t XTY_ER = 0;
constexpr uint8_t XTY_SD = 1;
constexpr uint8_t XTY_LD = 2;
constexpr uint8_t XTY_CM = 3;

// Storage-mapping classes used by name.
constexpr uint8_t XMC_PR = 0;
constexpr uint8_t XMC_RO = 1;
constexpr uint8_t XMC_RW = 5;
constexpr uint8_t XMC_BS = 9;
constexpr uint8_t XMC_GL = 6;
constexpr uint8_t XMC_TC0 = 15;
constexpr uint8_t XMC_TD = 16;

// Section numbers of symbols.
constexpr int16_t N_DEBUG = -2;
constexpr int16_t N_ABS = -1;
constexpr int16_t N_UNDEF = 0;

// File-header flags.
constexpr uint16_t F_RELFLG = 0x1;
constexpr uint16_t F_EXEC = 0x2;
constexpr uint16_t F_LNNO = 0x4;
constexpr uint16_t F_LSYMS = 0x8;
constexpr uint16_t F_AR16WR = 0x100;
constexpr uint16_t F_AR32W = 0x200;
constexpr uint16_t F_DYNLOAD = 0x1000;
constexpr uint16_t F_SHROBJ = 0x2000;

// Section types.
constexpr uint32_t STYP_NOLOAD = 0x2;
constexpr uint32_t STYP_PAD = 0x8;
constexpr uint32_t STYP_DWARF = 0x10;  // the subtype lies in the high half
constexpr uint32_t STYP_TEXT = 0x20;
constexpr uint32_t STYP_DATA = 0x40;
constexpr uint32_t STYP_BSS = 0x80;
constexpr uint32_t STYP_EXCEPT = 0x100;
constexpr uint32_t STYP_INFO = 0x200;
constexpr uint32_t STYP_LOADER = 0x1000;
constexpr uint32_t STYP_DEBUG = 0x2000;
constexpr uint32_t STYP_TYPCHK = 0x4000;
constexpr uint32_t STYP_OVRFLO = 0x8000;

// Counts from this value on do not fit a section header.
constexpr unsigned XCOFF_COUNT_OVERFLOW = 0xffff;

struct coff_file_header {
  uint16_t magic;
  uint16_t section_count;  // overflow headers included
  uint32_t time_stamp;
  uint32_t symbol_table_position;
  uint32_t entry_count;
  uint16_t aux_header_size;
  uint16_t flags;
};

struct coff_aux_header {
  uint16_t magic;
  uint16_t version;
  uint32_t text_size;
  uint32_t data_size;
  uint32_t bss_size;
  uint32_t entry;
  uint32_t text_start;
  uint32_t data_start;
  uint32_t toc_anchor;
  uint16_t entry_section;
  uint16_t text_section;
  uint16_t data_section;
  uint16_t toc_section;
  uint16_t loader_section;
  uint16_t bss_section;
  uint16_t text_align_power;
  uint16_t data_align_power;
  uint16_t module_type;
  uint16_t cpu_type;
  uint32_t max_stack;
  uint32_t max_data;
};

struct coff_section_header {
  char name[8];
  uint32_t physical_address;
  uint32_t virtual_address;
  uint32_t size;
  uint32_t contents_position;
  uint32_t reloc_position;
  uint32_t line_position;
  uint32_t reloc_count;  // 16 bits on file
  uint32_t line_count;   // 16 bits on file
  uint32_t type;
};

struct coff_table_entry;
struct coff_symbol_record;

// A symbol entry. On file the name is 8 inline bytes, or a zero word and
// an offset; once the table is loaded `text` holds the resolved name.
struct coff_syment {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } ref;
  } name;
  const char *text;              // resolved name (loaded tables)
  coff_symbol_record *symbol;    // the canonical symbol built from this entry
  uint32_t value;
  int16_t section_number;
  uint16_t flags;  // 0 when read
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};

struct coff_auxent {
  union {
    struct {
      uint32_t length;  // or, for XTY_LD, the containing csect's index
      uint32_t parm_hash;
      uint16_t parm_hash_section;
      uint8_t type_byte;  // csect type in the low 3 bits, alignment power above
      uint8_t smclass;
      uint32_t stab;
      uint16_t stab_section;
    } csect;
    struct {
      char inline_name[14];
      uint32_t offset;  // when the first 4 name bytes are zero
    } file;
    struct {
      uint32_t length;
      uint16_t reloc_count;
      uint16_t line_count;
    } section;
    struct {
      uint32_t tag_index;
      union {
        struct {
          uint16_t line;
          uint16_t size;
        } line_size;
        uint32_t function_size;
      } misc;
      union {
        struct {
          uint32_t line_pointer;
          uint32_t end_index;
        } function;
        uint16_t dimensions[4];
      } fcnary;
      uint16_t tv_index;
    } sym;
  } x;
};

// Link flags of a table entry: which index fields hold a link (an index of
// the same loaded table, turned back into an output index when written).
constexpr uint8_t COFF_LINK_VALUE = 0x1;
constexpr uint8_t COFF_LINK_TAG = 0x2;
constexpr uint8_t COFF_LINK_END = 0x4;
constexpr uint8_t COFF_LINK_CSECT_LENGTH = 0x8;
constexpr uint8_t COFF_LINE_INDEX = 0x10;  // the value is a line-number index

struct coff_table_entry {
  uint32_t write_index;
  uint8_t link_flags;
  union {
    coff_syment symbol;
    coff_auxent aux;
  } u;
};

using coff_line_record = tarn_line_record;

struct coff_symbol_record {
  tarn_symbol symbol;
  coff_table_entry *entry;  // the symbol entry, its auxiliary entries after it
  coff_line_record *lines;
  bool lines_written;
};

// A relocation entry in memory: 16 bits of type, 8 of size.
struct coff_reloc {
  uint32_t address;
  int32_t symbol_index;
  uint8_t size;  // bits 0-4: field width - 1; bit 7: signed
  uint16_t type;
};

struct coff_line_entry {
  uint32_t address_or_index;  // a symbol index when line is 0
  uint16_t line;
};

struct xcoff_loader_header {
  uint32_t version;
  uint32_t symbol_count;
  uint32_t reloc_count;
  uint32_t import_table_length;
  uint32_t import_file_count;
  uint32_t import_table_offset;
  uint32_t string_table_length;
  uint32_t string_table_offset;
};

struct xcoff_loader_symbol {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } ref;
  } name;
  uint32_t value;
  int16_t section_number;
  uint8_t type_byte;
  uint8_t smclass;
  uint32_t import_file;
  uint32_t parm_check;
};

struct xcoff_loader_reloc {
  uint32_t address;
  uint32_t symbol_index;
  uint16_t type;
  int16_t section_number;
};

// The nearest-line cache of a section.
struct coff_line_cache {
  uint32_t offset;
  unsigned index;
  const char *function;
  unsigned line_base;
};

struct xcoff_csect_record;  // the XCOFF linker's csect of an input section

struct coff_section_record {
  coff_reloc *relocs;
  bool keep_relocs;
  uint8_t *contents;
  bool keep_contents;
  coff_line_cache line_cache;
  uint32_t input_type;  // the type word read, kept when copied to XCOFF
  bool has_input_type;
  uint32_t line_cursor;  // output: where the next function's line entries go
  xcoff_csect_record *xcoff;
};

struct xcoff_object_record {
  // COFF part.
  coff_symbol_record *symbols;
  uint32_t *symbol_map;  // entry index -> canonical symbol number (UINT32_MAX: none)
  uint32_t entry_table_size;
  uint32_t symbol_table_position;
  coff_table_entry *entry_table;
  uint32_t entry_count;
  uint32_t relocation_base;
  unsigned base_type_mask;
  unsigned base_type_shift;
  unsigned derived_type_mask;
  unsigned derived_type_shift;
  unsigned symbol_entry_size;
  unsigned aux_entry_size;
  unsigned line_entry_size;
  unsigned char *raw_symbols;
  bool keep_raw_symbols;
  char *string_table;
  uint32_t string_table_size;
  bool keep_string_table;
  bool pe;
  tarn_link_hash_entry **link_hash_entries;
  tarn_stab_search_info *stab_cache;
  void *dwarf2_cache;
  uint32_t time_stamp;
  // XCOFF part.
  bool xcoff64;
  bool full_aux_header;
  uint32_t toc_anchor;
  uint16_t toc_section_number;
  uint16_t entry_section_number;
  uint16_t text_align_power;
  uint16_t data_align_power;
  uint16_t module_type;
  int16_t cpu_type;  // -1: not known
  uint32_t max_data;
  uint32_t max_stack;
  tarn_section **csects;
  long *debug_indices;
  unsigned import_file_id;
  // The linker placed relocations, line numbers and symbols itself; the
  // object writer keeps their positions.
  bool linked_layout;
};

constexpr uint32_t COFF_NO_SYMBOL = 0xffffffff;

// Flags of an XCOFF link symbol.
constexpr uint32_t XCOFF_LINK_REFERENCED = 0x1;
constexpr uint32_t XCOFF_LINK_DEFINED = 0x2;
constexpr uint32_t XCOFF_LINK_DEFINED_DYNAMIC = 0x4;
constexpr uint32_t XCOFF_LINK_NEEDS_LOADER_RELOC = 0x8;
constexpr uint32_t XCOFF_LINK_ENTRY = 0x10;
constexpr uint32_t XCOFF_LINK_CALLED = 0x20;
constexpr uint32_t XCOFF_LINK_HAS_TOC_ENTRY = 0x40;
constexpr uint32_t XCOFF_LINK_IMPORTED = 0x80;
constexpr uint32_t XCOFF_LINK_EXPORTED = 0x100;
constexpr uint32_t XCOFF_LINK_LOADER_SYMBOL_BUILT = 0x200;
constexpr uint32_t XCOFF_LINK_KEPT = 0x400;
constexpr uint32_t XCOFF_LINK_HAS_SIZE = 0x800;
constexpr uint32_t XCOFF_LINK_DESCRIPTOR = 0x1000;

// A symbol of an XCOFF link's hash table.
struct xcoff_link_hash_entry {
  tarn_link_hash_entry root;
  long output_index;
  tarn_section *toc_section;
  long toc_offset;
  xcoff_link_hash_entry *descriptor;
  xcoff_loader_symbol *loader_symbol;
  long loader_index;
  uint32_t flags;
  uint8_t storage_class;  // the storage-mapping class of its csect
};

struct xcoff_loader_state;  // the loader-building state of the XCOFF linker

// The back-end record: sizes, codecs and hooks of one COFF-family format.
struct xcoff_backend {
  void (*decode_aux_entry)(tarn_descriptor *, const void *, unsigned type, unsigned storage_class,
                           unsigned index, unsigned count, coff_auxent *);
  void (*decode_symbol)(tarn_descriptor *, const void *, coff_syment *);
  void (*decode_line)(tarn_descriptor *, const void *, coff_line_entry *);
  unsigned (*encode_aux_entry)(tarn_descriptor *, const coff_auxent *, unsigned type,
                               unsigned storage_class, unsigned index, unsigned count, void *);
  unsigned (*encode_symbol)(tarn_descriptor *, const coff_syment *, void *);
  unsigned (*encode_line)(tarn_descriptor *, const coff_line_entry *, void *);
  unsigned (*encode_reloc)(tarn_descriptor *, const coff_reloc *, void *);
  unsigned (*encode_file_header)(tarn_descriptor *, const coff_file_header *, void *);
  unsigned (*encode_aux_header)(tarn_descriptor *, const coff_aux_header *, void *);
  unsigned (*encode_section_header)(tarn_descriptor *, const coff_section_header *, void *);
  unsigned file_header_size;
  unsigned aux_header_size;
  unsigned section_header_size;
  unsigned symbol_size;
  unsigned aux_entry_size;
  unsigned reloc_size;
  unsigned line_size;
  unsigned file_name_length;
  bool long_file_names;
  bool long_section_names;
  unsigned default_section_alignment_power;
  bool force_names_to_string_table;
  unsigned debug_string_prefix_length;
  void (*decode_file_header)(tarn_descriptor *, const void *, coff_file_header *);
  void (*decode_aux_header)(tarn_descriptor *, const void *, coff_aux_header *);
  void (*decode_section_header)(tarn_descriptor *, const void *, coff_section_header *);
  void (*decode_reloc)(tarn_descriptor *, const void *, coff_reloc *);
  bool (*magic_ok)(tarn_descriptor *, const coff_file_header *);
  bool (*arch_from_headers)(tarn_descriptor *, const coff_file_header *);
  xcoff_object_record *(*object_record_from_headers)(tarn_descriptor *, const coff_file_header *,
                                                     const coff_aux_header *);
  bool (*section_flags_from_type)(tarn_descriptor *, const coff_section_header *, const char *name,
                                  tarn_section *, uint32_t *flags);
  void (*take_overflow_header)(tarn_descriptor *, tarn_section *, const coff_section_header *);
  bool (*read_canonical_symbols)(tarn_descriptor *);
  bool (*name_in_debug)(tarn_descriptor *, const coff_syment *);
  bool (*link_aux_entry)(tarn_descriptor *, coff_table_entry *table, coff_table_entry *symbol,
                         unsigned index, coff_table_entry *aux);
  bool (*print_aux_entry)(tarn_descriptor *, FILE *, coff_table_entry *table,
                          coff_table_entry *symbol, coff_table_entry *aux, unsigned index);
  void (*reloc16_extra_cases)();
  int (*reloc16_estimate)();
  void *symbol_classification;  // none: the symbol reader asks coff_symbol_scope
  bool (*compute_section_file_positions)(tarn_descriptor *);
  void *start_final_link;  // none
  bool (*relocate_section)(tarn_descriptor *output, tarn_link_info *, tarn_descriptor *input,
                           tarn_section *, uint8_t *contents, coff_reloc *relocs,
                           coff_syment *symbols, tarn_section **sections);
  const tarn_reloc_howto *(*howto_of_reloc)(tarn_descriptor *, tarn_section *, const coff_reloc *);
  void *adjust_symbol_index;  // none
  bool (*add_one_symbol)(tarn_link_info *, tarn_descriptor *, const char *, uint32_t,
                         tarn_section *, uint32_t, const char *, bool, bool,
                         tarn_link_hash_entry **);
  bool (*output_begun)(tarn_descriptor *);
  bool (*final_link_postscript)(tarn_descriptor *, tarn_link_info *);
  unsigned file_magic;
  tarn_architecture default_arch;
  unsigned default_mach;
  void (*decode_loader_header)(tarn_descriptor *, const void *, xcoff_loader_header *);
  void (*encode_loader_header)(tarn_descriptor *, const xcoff_loader_header *, void *);
  void (*decode_loader_symbol)(tarn_descriptor *, const void *, xcoff_loader_symbol *);
  void (*encode_loader_symbol)(tarn_descriptor *, const xcoff_loader_symbol *, void *);
  void (*decode_loader_reloc)(tarn_descriptor *, const void *, xcoff_loader_reloc *);
  void (*encode_loader_reloc)(tarn_descriptor *, const xcoff_loader_reloc *, void *);
  unsigned loader_header_size;
  unsigned loader_symbol_size;
  unsigned loader_reloc_size;
  unsigned function_descriptor_size;
  unsigned small_aux_header_size;
  unsigned loader_version;
  bool (*store_symbol_name)(tarn_descriptor *, tarn_string_table *, coff_syment *, const char *);
  bool (*store_loader_name)(tarn_descriptor *, xcoff_loader_state *, xcoff_loader_symbol *,
                            const char *);
  const tarn_reloc_howto *loader_reloc_howto;
  tarn_section *(*csect_section)(tarn_descriptor *, const coff_auxent *, const char *name);
  bool (*line_count_overflows)(tarn_descriptor *, unsigned long);
  bool (*reloc_count_overflows)(tarn_descriptor *, unsigned long);
  uint32_t (*loader_symbols_offset)(tarn_descriptor *, const xcoff_loader_header *);
  uint32_t (*loader_relocs_offset)(tarn_descriptor *, const xcoff_loader_header *);
  const uint32_t *glue_code;
  unsigned glue_size;
  unsigned run_time_init_size;
  bool (*build_run_time_init)(tarn_descriptor *, const char *init, const char *fini, bool loader);
};

// The loader-name store works on this part of the XCOFF linker's state.
struct xcoff_loader_state {
  bool failed;
  char *strings;
  size_t strings_used;
  size_t strings_capacity;
};

inline const xcoff_backend &coff_backend(const tarn_descriptor *descriptor) {
  return *static_cast<const xcoff_backend *>(descriptor->target->back_end);
}
inline xcoff_object_record *xcoff_record(const tarn_descriptor *descriptor) {
  return static_cast<xcoff_object_record *>(descriptor->private_data);
}

// --- coff-rs6000.cc ----------------------------------------------------------
bool xcoff_new_object_record(tarn_descriptor *descriptor);
uint32_t xcoff_section_type_from_flags(const char *name, uint32_t flags);
bool xcoff_name_in_debug(tarn_descriptor *descriptor, const coff_syment *symbol);
bool xcoff_link_csect_entry(tarn_descriptor *descriptor, coff_table_entry *table,
                            coff_table_entry *symbol, unsigned index, coff_table_entry *aux);
bool xcoff_print_csect_entry(tarn_descriptor *descriptor, FILE *stream, coff_table_entry *table,
                             coff_table_entry *symbol, coff_table_entry *aux, unsigned index);
const tarn_reloc_howto *xcoff_howto_for_code(tarn_descriptor *descriptor, int code);
void xcoff_rtype2howto(tarn_reloc_entry *entry, const coff_reloc *reloc);
// The row for a relocation's type and size byte, or null.
const tarn_reloc_howto *xcoff_rtype_howto(const coff_reloc *reloc);
const tarn_reloc_howto *xcoff_howto_of_reloc(tarn_descriptor *descriptor, tarn_section *section,
                                             const coff_reloc *reloc);
extern const tarn_reloc_howto xcoff_loader_howto;
// The XCOFF row that writes a relocation of this description, or null.
const tarn_reloc_howto *xcoff_row_of_howto(const tarn_reloc_howto *howto);
bool xcoff_ppc_relocate_section(tarn_descriptor *output, tarn_link_info *info,
                                tarn_descriptor *input, tarn_section *section, uint8_t *contents,
                                coff_reloc *relocs, coff_syment *symbols,
                                tarn_section **sections);
extern const tarn_reloc_howto xcoff_howto_table[31];
// The four overflow checkers, by overflow rule; true for overflow.
bool xcoff_overflow_check(tarn_descriptor *input, int rule, uint32_t field, uint32_t value,
                          const tarn_reloc_howto *howto);
// The word after a branch to `target_is_glue` (true: global linkage or
// "._ptrgl"), rewritten; the word itself when nothing changes.
uint32_t xcoff_branch_follower(uint32_t word, bool target_is_glue);

// --- coffgen.cc: reading ------------------------------------------------------
const tarn_target_vector *coff_probe_object(tarn_descriptor *descriptor);
const tarn_target_vector *coff_accept_headers(tarn_descriptor *descriptor, unsigned section_count,
                                              const coff_file_header *file,
                                              const coff_aux_header *aux);
tarn_section *coff_section_by_number(tarn_descriptor *descriptor, int number);
char *coff_load_string_table(tarn_descriptor *descriptor);
// The raw symbol entries, read once into the object record; released again
// unless the record says to keep them.
bool coff_load_raw_symbols(tarn_descriptor *descriptor);
bool coff_release_raw_tables(tarn_descriptor *descriptor);
coff_table_entry *coff_load_symbol_entries(tarn_descriptor *descriptor);
const char *coff_entry_name(tarn_descriptor *descriptor, const coff_syment *symbol, char *buffer);
coff_symbol_record *coff_symbol_of(tarn_descriptor *descriptor, tarn_symbol *symbol);
coff_section_record *coff_section_record_of(tarn_descriptor *descriptor, tarn_section *section);
void *coff_read_block(tarn_descriptor *descriptor, uint32_t position, uint32_t size);
long coff_symbol_array_size(tarn_descriptor *descriptor);
long coff_fill_symbol_array(tarn_descriptor *descriptor, tarn_symbol **array);
tarn_symbol *coff_new_symbol(tarn_descriptor *descriptor);
tarn_symbol *coff_new_debug_symbol(tarn_descriptor *descriptor, void *data, unsigned long size);
void coff_symbol_summary(tarn_descriptor *descriptor, tarn_symbol *symbol, tarn_symbol_info *info);
void coff_print_symbol_entry(tarn_descriptor *descriptor, FILE *stream, tarn_symbol *symbol,
                             tarn_print_symbol_style style);
tarn_line_record *coff_symbol_lines(tarn_descriptor *descriptor, tarn_symbol *symbol);
bool coff_nearest_line(tarn_descriptor *descriptor, tarn_section *section, tarn_symbol **symbols,
                       uint32_t offset, const char **file, const char **function, unsigned *line);
coff_reloc *coff_load_internal_relocs(tarn_descriptor *descriptor, tarn_section *section,
                                      bool cache, void *raw, bool private_copy,
                                      coff_reloc *decoded);

// --- coffcode.cc: canonical symbols, relocations, the object writer ----------
bool coff_read_canonical_symbols(tarn_descriptor *descriptor);
enum coff_scope { COFF_SCOPE_GLOBAL, COFF_SCOPE_COMMON, COFF_SCOPE_UNDEFINED, COFF_SCOPE_LOCAL };
coff_scope coff_symbol_scope(tarn_descriptor *descriptor, const coff_syment *symbol);
bool coff_read_line_table(tarn_descriptor *descriptor, tarn_section *section);
long coff_reloc_array_size(tarn_descriptor *descriptor, tarn_section *section);
long coff_fill_reloc_array(tarn_descriptor *descriptor, tarn_section *section,
                           tarn_reloc_entry **array, tarn_symbol **symbols);
bool coff_write_relocs(tarn_descriptor *output, unsigned first_undefined);
bool coff_compute_section_file_positions(tarn_descriptor *descriptor);
bool coff_write_object_contents(tarn_descriptor *descriptor);
bool xcoff_write_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                  const void *buffer, uint32_t offset, uint32_t count);
bool xcoff_set_arch_mach(tarn_descriptor *descriptor, tarn_architecture arch, unsigned mach);
bool xcoff_copy_private_data(tarn_descriptor *input, tarn_descriptor *output);
bool xcoff_copy_private_section_data(tarn_descriptor *input, tarn_section *input_section,
                                     tarn_descriptor *output, tarn_section *output_section);
bool xcoff_build_run_time_init(tarn_descriptor *descriptor, const char *init, const char *fini,
                               bool loader);

// --- coffgen.cc: writing -------------------------------------------------------
unsigned coff_count_line_entries(tarn_descriptor *descriptor);
bool coff_order_output_symbols(tarn_descriptor *descriptor, unsigned *first_undefined);
void coff_set_output_value(tarn_descriptor *descriptor, tarn_symbol *symbol, coff_syment *entry);
// The value a symbol without an XCOFF record of the output is written with.
uint32_t coff_foreign_symbol_value(const tarn_symbol *symbol);
// The csects of each converted section without contents (".bss"), by their
// offsets: the section's own csect symbol and one csect for each symbol
// defined in it, which a label in a csect without contents cannot be.
using coff_csect_starts =
    std::unordered_map<const tarn_section *, std::vector<std::pair<uint32_t, tarn_symbol *>>>;
coff_csect_starts coff_split_csects(tarn_descriptor *descriptor);
// The csect of those that holds the offset, or null.
tarn_symbol *coff_csect_at(const coff_csect_starts &starts, const tarn_section *section,
                           uint32_t offset);
void coff_links_to_indices(tarn_descriptor *descriptor);
bool coff_write_symbols(tarn_descriptor *descriptor);
bool coff_write_line_entries(tarn_descriptor *descriptor);

// Public: the decoded entries behind a COFF symbol, for the COFF debugging
// reader. True, or false with "Invalid operation".
bool tarn_coff_get_syment(tarn_descriptor *descriptor, tarn_symbol *symbol, coff_syment *out);
bool tarn_coff_get_auxent(tarn_descriptor *descriptor, tarn_symbol *symbol, int index,
                          coff_auxent *out);
