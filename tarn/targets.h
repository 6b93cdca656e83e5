// Target vectors: one constant record of operations per object-file format
// and byte order, through which the library reaches all format code; the
// target list in its search order, the default vector, lookup by name or
// triplet, and format recognition and declaration.
//
// A back end defines its vector with designated initializers and names only
// the slots it supports; every other slot keeps the generic default given
// here, so that a vector is always complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tarn/archures.h"
#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/generic-ops.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"

struct stat;
struct tarn_link_hash_table;
struct tarn_link_info;
struct tarn_link_order;
struct tarn_map_entry;

enum tarn_flavour : int {
  TARN_FLAVOUR_UNKNOWN = 0,
  TARN_FLAVOUR_AOUT = 1,  // symbol tables that carry stabs
  TARN_FLAVOUR_COFF = 2,
  TARN_FLAVOUR_ECOFF = 3,  // private record with a small-data limit and gp value
  TARN_FLAVOUR_XCOFF = 4,
  TARN_FLAVOUR_ELF = 5,
  TARN_FLAVOUR_IEEE = 6,
  TARN_FLAVOUR_TEKHEX = 9,
  TARN_FLAVOUR_SREC = 10,
  TARN_FLAVOUR_IHEX = 11,
};

enum tarn_byte_order : int {
  TARN_ENDIAN_BIG = 0,
  TARN_ENDIAN_LITTLE = 1,
  TARN_ENDIAN_UNKNOWN = 2,  // byte-oriented formats
};

struct tarn_target_vector;
using tarn_probe_fn = const tarn_target_vector *(*)(tarn_descriptor *descriptor);
using tarn_descriptor_fn = bool (*)(tarn_descriptor *descriptor);

struct tarn_target_vector {
  const char *name;
  tarn_flavour flavour = TARN_FLAVOUR_UNKNOWN;
  tarn_byte_order byte_order = TARN_ENDIAN_UNKNOWN;
  tarn_byte_order header_byte_order = TARN_ENDIAN_UNKNOWN;
  uint32_t object_flags = 0;   // descriptor flags the format accepts
  uint32_t section_flags = 0;  // section flags the format can represent
  char symbol_leading_char = 0;
  char archive_pad_char = ' ';
  unsigned char archive_name_max = 16;  // longest member name kept in the header

  // Data accessors.
  uint64_t (*get64)(const void *address) = tarn_get_be64;
  int64_t (*get_signed64)(const void *address) = tarn_get_be_signed64;
  void (*put64)(uint64_t value, void *address) = tarn_put_be64;
  uint32_t (*get32)(const void *address) = tarn_get_be32;
  int32_t (*get_signed32)(const void *address) = tarn_get_be_signed32;
  void (*put32)(uint32_t value, void *address) = tarn_put_be32;
  uint16_t (*get16)(const void *address) = tarn_get_be16;
  int16_t (*get_signed16)(const void *address) = tarn_get_be_signed16;
  void (*put16)(uint16_t value, void *address) = tarn_put_be16;
  // Header accessors.
  uint64_t (*header_get64)(const void *address) = tarn_get_be64;
  int64_t (*header_get_signed64)(const void *address) = tarn_get_be_signed64;
  void (*header_put64)(uint64_t value, void *address) = tarn_put_be64;
  uint32_t (*header_get32)(const void *address) = tarn_get_be32;
  int32_t (*header_get_signed32)(const void *address) = tarn_get_be_signed32;
  void (*header_put32)(uint32_t value, void *address) = tarn_put_be32;
  uint16_t (*header_get16)(const void *address) = tarn_get_be16;
  int16_t (*header_get_signed16)(const void *address) = tarn_get_be_signed16;
  void (*header_put16)(uint16_t value, void *address) = tarn_put_be16;

  // Indexed by tarn_format_kind. A recognizer gives the matching vector
  // (normally its own) or null with error 3, 4, 12 or another code.
  tarn_probe_fn probe_format[TARN_FORMAT_KINDS] = {
      _tarn_not_this_format, _tarn_not_this_format, _tarn_not_this_format,
      _tarn_not_this_format};
  tarn_descriptor_fn declare_format[TARN_FORMAT_KINDS] = {
      _tarn_invalid_false, _tarn_invalid_false, _tarn_invalid_false, _tarn_invalid_false};
  // Called when an output descriptor is closed.
  tarn_descriptor_fn write_file_contents[TARN_FORMAT_KINDS] = {
      _tarn_invalid_false, _tarn_invalid_false, _tarn_invalid_false, _tarn_invalid_false};

  bool (*close_and_free)(tarn_descriptor *descriptor) = _tarn_always_true;
  bool (*free_cached_data)(tarn_descriptor *descriptor) = _tarn_always_true;
  bool (*new_section_hook)(tarn_descriptor *descriptor, tarn_section *section) =
      _tarn_always_true;
  bool (*get_section_contents)(tarn_descriptor *descriptor, tarn_section *section, void *buffer,
                               uint32_t offset, uint32_t count) =
      _tarn_generic_get_section_contents;
  bool (*get_section_contents_in_window)(tarn_descriptor *descriptor, tarn_section *section,
                                         void *window, uint32_t offset, uint32_t count) =
      _tarn_generic_get_section_contents_in_window;

  bool (*copy_private_descriptor_data)(tarn_descriptor *input, tarn_descriptor *output) =
      _tarn_always_true;
  bool (*merge_private_descriptor_data)(tarn_descriptor *input, tarn_descriptor *output) =
      _tarn_always_true;
  bool (*copy_private_section_data)(tarn_descriptor *input, tarn_section *input_section,
                                    tarn_descriptor *output, tarn_section *output_section) =
      _tarn_always_true;
  bool (*copy_private_symbol_data)(tarn_descriptor *input, tarn_symbol *input_symbol,
                                   tarn_descriptor *output, tarn_symbol *output_symbol) =
      _tarn_always_true;
  bool (*set_private_flags)(tarn_descriptor *descriptor, uint32_t flags) = _tarn_always_true;
  bool (*print_private_descriptor_data)(tarn_descriptor *descriptor, FILE *stream) =
      _tarn_always_true;

  const char *(*core_failing_command)(tarn_descriptor *core) = _tarn_no_core_failing_command;
  int (*core_failing_signal)(tarn_descriptor *core) = _tarn_no_core_failing_signal;
  bool (*core_matches_executable)(tarn_descriptor *core, tarn_descriptor *executable) =
      _tarn_no_core_match;

  // Archives.
  bool (*read_symbol_map)(tarn_descriptor *archive) = _tarn_invalid_false;
  bool (*read_extended_names)(tarn_descriptor *archive) = _tarn_invalid_false;
  bool (*build_extended_names)(tarn_descriptor *archive, char **table, uint32_t *size,
                               const char **name) = _tarn_invalid_false;
  void (*truncate_arname)(tarn_descriptor *archive, const char *file_name, char *header) =
      _tarn_do_nothing;
  bool (*write_symbol_map)(tarn_descriptor *archive, uint32_t names_size, tarn_map_entry *map,
                           uint32_t count, int string_index) = _tarn_invalid_false;
  void *(*read_member_header)(tarn_descriptor *archive) = _tarn_invalid_null;
  tarn_descriptor *(*next_member)(tarn_descriptor *archive, tarn_descriptor *previous) =
      _tarn_invalid_null;
  // The member of a symbol-map entry, by the entry's index in the map.
  tarn_descriptor *(*member_at_index)(tarn_descriptor *archive, uint32_t map_index) =
      _tarn_invalid_null;
  int (*stat_member)(tarn_descriptor *member, struct stat *buffer) = _tarn_invalid_minus_one;
  bool (*update_symbol_map_timestamp)(tarn_descriptor *archive) = _tarn_invalid_false;

  // Symbols.
  long (*symtab_upper_bound)(tarn_descriptor *descriptor) = _tarn_always_zero;
  // The array ends with a null.
  long (*canonicalize_symtab)(tarn_descriptor *descriptor, tarn_symbol **array) =
      _tarn_always_zero;
  tarn_symbol *(*make_empty_symbol)(tarn_descriptor *descriptor) =
      _tarn_generic_make_empty_symbol;
  void (*print_symbol)(tarn_descriptor *descriptor, FILE *stream, tarn_symbol *symbol,
                       tarn_print_symbol_style style) = _tarn_do_nothing;
  void (*symbol_info)(tarn_descriptor *descriptor, tarn_symbol *symbol,
                      tarn_symbol_info *info) = _tarn_generic_symbol_info;
  bool (*is_local_label)(tarn_descriptor *descriptor, const char *name) =
      _tarn_generic_is_local_label;
  // True for a symbol that places a piece of its section's contents (an
  // XCOFF csect): a copy that keeps the contents must keep the symbol.
  bool (*symbol_holds_contents)(tarn_descriptor *descriptor, tarn_symbol *symbol) =
      _tarn_always_zero;
  tarn_line_record *(*get_lineno)(tarn_descriptor *descriptor, tarn_symbol *symbol) =
      _tarn_invalid_null;
  bool (*find_nearest_line)(tarn_descriptor *descriptor, tarn_section *section,
                            tarn_symbol **symbols, uint32_t offset, const char **file,
                            const char **function, unsigned *line) = _tarn_invalid_false;
  tarn_symbol *(*make_debug_symbol)(tarn_descriptor *descriptor, void *data,
                                    unsigned long size) = _tarn_invalid_null;
  long (*read_compact_symbols)(tarn_descriptor *descriptor, bool dynamic, void **array_out,
                               unsigned *element_size_out) = _tarn_generic_read_compact_symbols;
  tarn_symbol *(*compact_symbol_to_symbol)(tarn_descriptor *descriptor, bool dynamic,
                                           const void *element, tarn_symbol *spare) =
      _tarn_generic_compact_symbol;

  // Relocations.
  long (*reloc_upper_bound)(tarn_descriptor *descriptor, tarn_section *section) =
      _tarn_always_zero;
  long (*canonicalize_reloc)(tarn_descriptor *descriptor, tarn_section *section,
                             tarn_reloc_entry **array, tarn_symbol **symbols) = _tarn_always_zero;
  // code is a TARN_RELOC_* relocation code.
  const tarn_reloc_howto *(*lookup_howto)(tarn_descriptor *descriptor, int code) =
      _tarn_invalid_null;

  bool (*set_arch_mach)(tarn_descriptor *descriptor, tarn_architecture arch, unsigned mach) =
      tarn_generic_set_arch_mach;
  bool (*set_section_contents)(tarn_descriptor *descriptor, tarn_section *section,
                               const void *buffer, uint32_t offset, uint32_t count) =
      _tarn_generic_set_section_contents;

  // Linking. The link slots without a generic default here are filled by
  // the generic linker's operations where a format takes them.
  int (*header_size)(tarn_descriptor *descriptor, bool relocatable) = _tarn_always_zero;
  uint8_t *(*get_relocated_section_contents)(tarn_descriptor *output, tarn_link_info *info,
                                             tarn_link_order *order, uint8_t *buffer,
                                             bool relocatable, tarn_symbol **symbols) =
      tarn_generic_get_relocated_section_contents;
  bool (*relax_section)(tarn_descriptor *descriptor, tarn_section *section,
                        tarn_link_info *info, bool *again) = _tarn_generic_relax_section;
  tarn_link_hash_table *(*link_hash_table_create)(tarn_descriptor *output) = _tarn_invalid_null;
  void (*link_hash_table_free)(tarn_link_hash_table *table) = _tarn_do_nothing;
  bool (*link_add_symbols)(tarn_descriptor *input, tarn_link_info *info) = _tarn_invalid_false;
  void (*link_just_symbols)(tarn_section *section, tarn_link_info *info) = _tarn_do_nothing;
  bool (*final_link)(tarn_descriptor *output, tarn_link_info *info) = _tarn_invalid_false;
  bool (*link_split_section)(tarn_descriptor *descriptor, tarn_section *section) =
      _tarn_invalid_false;
  bool (*gc_sections)(tarn_descriptor *output, tarn_link_info *info) = _tarn_generic_gc_sections;
  bool (*merge_sections)(tarn_descriptor *output, tarn_link_info *info) =
      _tarn_generic_merge_sections;
  bool (*discard_group)(tarn_descriptor *descriptor, tarn_section *group) =
      _tarn_generic_discard_group;

  // Dynamic symbols and relocations.
  long (*dynamic_symtab_upper_bound)(tarn_descriptor *descriptor) = _tarn_invalid_minus_one;
  long (*canonicalize_dynamic_symtab)(tarn_descriptor *descriptor, tarn_symbol **array) =
      _tarn_invalid_minus_one;
  long (*dynamic_reloc_upper_bound)(tarn_descriptor *descriptor) = _tarn_invalid_minus_one;
  long (*canonicalize_dynamic_reloc)(tarn_descriptor *descriptor, tarn_reloc_entry **array,
                                     tarn_symbol **symbols) = _tarn_invalid_minus_one;

  const tarn_target_vector *other_endian_vector = nullptr;
  const void *back_end = nullptr;  // the format's constant back-end record
};

// The vectors of the target list, and the PowerPC XCOFF vector that stands
// in no list or table.
extern const tarn_target_vector tarn_elf32_powerpc_vec;
extern const tarn_target_vector tarn_aixcoff_rs6000_vec;
extern const tarn_target_vector tarn_elf32_powerpcle_vec;
extern const tarn_target_vector tarn_ppcboot_vec;
extern const tarn_target_vector tarn_elf32_little_vec;
extern const tarn_target_vector tarn_elf32_big_vec;
extern const tarn_target_vector tarn_srec_vec;
extern const tarn_target_vector tarn_symbolsrec_vec;
extern const tarn_target_vector tarn_tekhex_vec;
extern const tarn_target_vector tarn_binary_vec;
extern const tarn_target_vector tarn_ihex_vec;
extern const tarn_target_vector tarn_xcoff_powermac_vec;

// The target list in search order, ending with a null.
extern const tarn_target_vector *const tarn_target_list[];
constexpr int TARN_TARGET_LIST_COUNT = 11;
// Vectors preferred when recognition finds several candidates; ends with a
// null (empty in this build).
extern const tarn_target_vector *const tarn_associated_vectors[];
// Process-wide; "elf32-powerpc" until a program selects another.
extern const tarn_target_vector *tarn_default_vector;

const tarn_target_vector *_tarn_lookup_target(const char *name);
bool tarn_select_default_target(const char *name);
// A null name takes KAVOTARGET; no name or "default" the default vector.
const tarn_target_vector *tarn_resolve_target(const char *name, tarn_descriptor *descriptor);
// Names in list order, null-terminated; the caller frees the array only.
const char **tarn_list_target_names();
const tarn_target_vector *tarn_find_target_matching(
    int (*predicate)(const tarn_target_vector *vector, void *data), void *data);

// Format recognition. With candidates non-null and the answer "File format
// is ambiguous", *candidates receives the candidate names (null-terminated;
// the caller frees the array).
bool tarn_probe_format_matches(tarn_descriptor *descriptor, tarn_format_kind kind,
                               const char ***candidates);
bool tarn_probe_format(tarn_descriptor *descriptor, tarn_format_kind kind);
// The same over another null-terminated list of vectors in place of the
// target list.
bool _tarn_probe_format_over(tarn_descriptor *descriptor, tarn_format_kind kind,
                             const char ***candidates, const tarn_target_vector *const *list);
bool tarn_declare_format(tarn_descriptor *descriptor, tarn_format_kind kind);
const char *tarn_format_kind_name(tarn_format_kind kind);

// Points every data and header accessor of a vector at the little-endian
// functions; the ELF vectors are laid out big-endian and then turned.
constexpr void tarn_set_little_endian_accessors(tarn_target_vector &v) {
  v.get64 = v.header_get64 = tarn_get_le64;
  v.get_signed64 = v.header_get_signed64 = tarn_get_le_signed64;
  v.put64 = v.header_put64 = tarn_put_le64;
  v.get32 = v.header_get32 = tarn_get_le32;
  v.get_signed32 = v.header_get_signed32 = tarn_get_le_signed32;
  v.put32 = v.header_put32 = tarn_put_le32;
  v.get16 = v.header_get16 = tarn_get_le16;
  v.get_signed16 = v.header_get_signed16 = tarn_get_le_signed16;
  v.put16 = v.header_put16 = tarn_put_le16;
}
