// The XCOFF linker: the link hash table of an XCOFF output, symbol intake
// that splits every real section of an input into one section per csect
// (xcofflink.cc), the loader section with its imports and exports, sized
// between intake and the final link (xcoff-loader.cc), and the final link
// that writes the linked file (xcoff-final-link.cc).
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/coff.h"
#include "tarn/hash.h"
#include "tarn/linker.h"
#include "tarn/targets.h"

// More flags of an XCOFF link symbol (the first ones are in tarn/coff.h).
constexpr uint32_t XCOFF_LINK_MULTIPLY_DEFINED = 0x2000;
constexpr uint32_t XCOFF_LINK_RUNTIME_INIT = 0x4000;
constexpr uint32_t XCOFF_LINK_SYSTEM_CALL_32 = 0x8000;
constexpr uint32_t XCOFF_LINK_SYSTEM_CALL_64 = 0x10000;

// More storage-mapping classes.
constexpr uint8_t XMC_TC = 3;
constexpr uint8_t XMC_UA = 4;
constexpr uint8_t XMC_XO = 7;
constexpr uint8_t XMC_SV = 8;
constexpr uint8_t XMC_DS = 10;
constexpr uint8_t XMC_SV64 = 17;
constexpr uint8_t XMC_SV3264 = 18;

// Relocation types used by name.
constexpr uint16_t R_POS = 0;
constexpr uint16_t R_NEG = 1;
constexpr uint16_t R_TOC = 3;
constexpr uint16_t R_GL = 5;
constexpr uint16_t R_TCL = 6;
constexpr uint16_t R_BR = 10;
constexpr uint16_t R_RL = 12;
constexpr uint16_t R_RLA = 13;
constexpr uint16_t R_TRL = 18;
constexpr uint16_t R_TRLA = 19;
constexpr uint16_t R_RBR_26 = 26;

// The loader-symbol type bits besides the csect type.
constexpr uint8_t LOADER_SYMBOL_EXPORT = 0x10;
constexpr uint8_t LOADER_SYMBOL_ENTRY = 0x20;
constexpr uint8_t LOADER_SYMBOL_IMPORT = 0x40;

// The first loader symbol index after the three that stand for ".text",
// ".data" and ".bss".
constexpr long XCOFF_FIRST_LOADER_SYMBOL = 3;

// The csect a section of an input stands for, inside the real section
// that encloses it.
struct xcoff_csect_record {
  tarn_section *enclosing;
  unsigned enclosing_line_count;
  long first_symbol;  // entry index of the csect's symbol
  long last_symbol;   // entry index after its last symbol
};

// An import file of the loader section.
struct xcoff_import_file {
  xcoff_import_file *next;
  const char *path;
  const char *file;
  const char *member;
};

// A size given to a symbol that a link script sets.
struct xcoff_size_record {
  xcoff_size_record *next;
  xcoff_link_hash_entry *entry;
  uint32_t size;
};

// The csects that define these names, in this order.
constexpr const char *xcoff_special_names[6] = {"_text",  "_etext", "_data",
                                                "_edata", "_end",   "end"};

struct xcoff_link_hash_table {
  tarn_link_hash_table root;
  tarn_string_table *debug_strings;  // each string after its 2-byte length
  tarn_section *debug_section;
  tarn_section *loader_section;
  uint32_t loader_reloc_count;
  xcoff_loader_header loader_header;
  tarn_section *linkage_section;     // ".gl"
  tarn_section *toc_section;         // ".tc"
  tarn_section *descriptor_section;  // ".ds"
  xcoff_import_file *imports;
  uint32_t file_align;
  bool text_read_only;
  bool gc_done;
  xcoff_size_record *sized_symbols;
  tarn_section *special_sections[6];
  // The loader contents exist: the sizer has run. Without it the final
  // link writes no loader entries.
  bool loader_sized;
  // The ".debug" names were collected (by the sizer, or else by the final
  // link before it lays out the file).
  bool debug_collected;
};

inline xcoff_link_hash_table *xcoff_hash_table(tarn_link_info *info) {
  return reinterpret_cast<xcoff_link_hash_table *>(info->hash);
}
inline xcoff_link_hash_entry *xcoff_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<xcoff_link_hash_entry *>(entry);
}
inline const char *xcoff_entry_name(const xcoff_link_hash_entry *entry) {
  return tarn_link_entry_name(&entry->root);
}
inline bool xcoff_is_defined(const xcoff_link_hash_entry *entry) {
  return entry->root.kind == TARN_LINK_DEFINED || entry->root.kind == TARN_LINK_DEFINED_WEAK;
}
inline bool xcoff_is_undefined(const xcoff_link_hash_entry *entry) {
  return entry->root.kind == TARN_LINK_UNDEFINED || entry->root.kind == TARN_LINK_UNDEFINED_WEAK;
}
inline xcoff_csect_record *xcoff_csect_of(tarn_section *section) {
  auto *record = static_cast<coff_section_record *>(section->private_data);
  return record ? record->xcoff : nullptr;
}
// True for a section read as a DWARF section, and for the csect the link
// makes of it.
inline bool xcoff_is_dwarf_section(const tarn_section *section) {
  auto *record = static_cast<const coff_section_record *>(section->private_data);
  return record && record->has_input_type && (record->input_type & 0xffff) == STYP_DWARF;
}
// The width of a TOC entry for the format's magic; 0 for an unknown one.
inline unsigned xcoff_toc_entry_size(const tarn_descriptor *d) {
  switch (coff_backend(d).file_magic) {
    case 0x1df: return 4;
    case 0x1ef:
    case 0x1f7: return 8;
    default: return 0;
  }
}
// Looks a name up without following links, copying it when it is new.
inline xcoff_link_hash_entry *xcoff_link_lookup(tarn_link_info *info, const char *name,
                                                bool create) {
  return xcoff_entry(tarn_link_hash_lookup(info->hash, name, create, true, false));
}
// True for the relocation types that address a TOC entry.
inline bool xcoff_is_toc_reloc(uint16_t type) {
  return type == R_TOC || type == R_GL || type == R_TCL || type == R_TRL || type == R_TRLA;
}
// True for the relocation types that always need a loader relocation.
inline bool xcoff_is_address_reloc(uint16_t type) {
  return type == R_POS || type == R_NEG || type == R_RL || type == R_RLA;
}

// --- xcofflink.cc: the table and symbol intake -------------------------------------------
tarn_link_hash_table *xcoff_link_hash_table_create(tarn_descriptor *output);
void xcoff_link_hash_table_release(tarn_link_hash_table *table);
bool xcoff_link_add_symbols(tarn_descriptor *input, tarn_link_info *info);
long xcoff_dynamic_symtab_upper_bound(tarn_descriptor *descriptor);
long xcoff_canonicalize_dynamic_symtab(tarn_descriptor *descriptor, tarn_symbol **array);
long xcoff_dynamic_reloc_upper_bound(tarn_descriptor *descriptor);
long _tarn_xcoff_canonicalize_dynamic_reloc(tarn_descriptor *descriptor, tarn_reloc_entry **array,
                                            tarn_symbol **symbols);
// The relocations of a section or csect; a csect answers its slice of the
// enclosing section's relocations.
coff_reloc *xcoff_read_csect_relocs(tarn_descriptor *input, tarn_section *section, bool cache,
                                    void *external, bool private_copy, coff_reloc *internal);
// The index of the first relocation at or after address (sorted by address).
unsigned xcoff_first_reloc_at(const coff_reloc *relocs, unsigned count, uint32_t address);
bool xcoff_keep_section_contents(tarn_descriptor *descriptor, tarn_section *section);
// True when a section without contents, or whose contents lie inside the
// file; false with "File truncated" for a size the file cannot back.
bool xcoff_contents_in_file(tarn_descriptor *descriptor, const tarn_section *section);
// Count line-number entries from a file position, decoded; false with
// "File truncated" when the file is shorter.
bool xcoff_read_line_entries(tarn_descriptor *descriptor, uint32_t position, unsigned count,
                             std::vector<coff_line_entry> *out);
// The name of a loader symbol: inline or from the loader string table at
// strings (size bytes); null for an offset outside it.
const char *xcoff_loader_symbol_name(const xcoff_loader_symbol *symbol, const uint8_t *strings,
                                     uint32_t size, char inline_name[9]);

// --- xcoff-loader.cc: imports, exports and loader sizing --------------------------------
bool xcoff_link_record_set_size(tarn_descriptor *output, tarn_link_info *info,
                                tarn_link_hash_entry *entry, uint32_t size);
bool xcoff_link_import_symbol(tarn_descriptor *output, tarn_link_info *info,
                              tarn_link_hash_entry *entry, uint32_t value, const char *path,
                              const char *file, const char *member, uint32_t extra_flags);
bool xcoff_link_export_symbol(tarn_descriptor *output, tarn_link_info *info,
                              tarn_link_hash_entry *entry);
bool xcoff_link_count_reloc(tarn_descriptor *output, tarn_link_info *info, const char *name);
bool xcoff_link_record_assignment(tarn_descriptor *output, tarn_link_info *info, const char *name);
bool xcoff_link_make_rtinit(tarn_descriptor *descriptor, const char *init, const char *fini,
                            bool run_time_linking);
bool xcoff_size_loader_sections(tarn_descriptor *output, tarn_link_info *info,
                                const char *library_path, const char *entry, uint32_t file_align,
                                uint32_t max_stack, uint32_t max_data, bool gc,
                                uint16_t module_type, bool text_read_only, bool export_defineds,
                                tarn_section **special_sections, bool run_time_linking);
bool xcoff_collect_debug_strings(tarn_link_info *info);

// --- xcoff-final-link.cc -------------------------------------------------------------
bool _tarn_xcoff_tarn_final_link(tarn_descriptor *output, tarn_link_info *info);
int xcoff_header_size(tarn_descriptor *descriptor, bool relocatable);

// The link slots of both XCOFF vectors.
constexpr void xcoff_set_link_slots(tarn_target_vector &v) {
  v.header_size = xcoff_header_size;
  v.link_hash_table_create = xcoff_link_hash_table_create;
  v.link_hash_table_free = xcoff_link_hash_table_release;
  v.link_add_symbols = xcoff_link_add_symbols;
  v.final_link = _tarn_xcoff_tarn_final_link;
  v.dynamic_symtab_upper_bound = xcoff_dynamic_symtab_upper_bound;
  v.canonicalize_dynamic_symtab = xcoff_canonicalize_dynamic_symtab;
  v.dynamic_reloc_upper_bound = xcoff_dynamic_reloc_upper_bound;
  v.canonicalize_dynamic_reloc = _tarn_xcoff_canonicalize_dynamic_reloc;
}
