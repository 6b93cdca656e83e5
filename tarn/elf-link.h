// What the parts of the ELF link share among themselves: the symbol intake
// (link_add_symbols), the list of loaded inputs, the dynamic sections and
// the dynamic-entry append, the reader of an input section's relocations in
// internal form, section garbage collection, the linker-section pointer
// slots, GOT offsets and the pruning of ".eh_frame" and ".stab".
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/elf-cookie.h"
#include "tarn/elf.h"

struct elf_linker_section;

// ---------------------------------------------------------------------------
// Symbol intake.

// One ELF input of the link, newest first, on the table's `loaded` list.
struct tarn_elf_link_loaded {
  tarn_elf_link_loaded *next;
  tarn_descriptor *input;
};

inline tarn_elf_link_loaded *tarn_elf_loaded_inputs(tarn_elf_link_hash_table *table) {
  return static_cast<tarn_elf_link_loaded *>(table->loaded);
}

// The link_add_symbols slot of the ELF vectors: an object or shared object
// enters its symbols, an archive gives the members the link needs.
bool tarn_elf32_link_add_symbols(tarn_descriptor *input, tarn_link_info *info);
bool elf_link_add_object_symbols(tarn_descriptor *input, tarn_link_info *info);
bool elf_link_pull_archive_members(tarn_descriptor *archive, tarn_link_info *info);
// Whether the member named by the map entry defines the symbol as global
// data, which a common reference wants the member for.
struct tarn_map_entry;
bool elf_archive_member_defines_symbol(tarn_descriptor *archive, const tarn_map_entry *entry);
bool elf_symbol_is_global_data_definition(tarn_descriptor *descriptor,
                                          const tarn_elf_internal_symbol *symbol);

// Makes the link's dynamic sections in the first descriptor that needs them
// (kept as the table's dynamic object); nothing when they exist.
bool elf_link_make_dynamic_sections(tarn_descriptor *descriptor, tarn_link_info *info);
// Appends one entry to ".dynamic" of the dynamic object.
bool elf_link_append_dynamic_entry(tarn_link_info *info, int32_t tag, uint32_t value);

// ---------------------------------------------------------------------------
// Relocations in internal form.

// The section's relocations, the REL or RELA entries of both its relocation
// headers, with the back end's count of internal entries for each. Null when
// the section has none or on failure (the library error tells which). A
// caller buffer, when given, must hold them all; otherwise the array comes
// from the pool with keep (and is then cached in the section record: do not
// free it) or from the heap (free it with free()). Every entry's symbol
// index has been checked against the input's symbol table.
tarn_elf_internal_reloc *tarn_elf32_load_internal_relocs(tarn_descriptor *input,
                                                         tarn_section *section,
                                                         void *external_buffer,
                                                         tarn_elf_internal_reloc *internal_buffer,
                                                         bool keep);
// Frees an array from tarn_elf32_load_internal_relocs unless the section
// record caches it or it was the caller's buffer.
void tarn_elf32_release_internal_relocs(tarn_section *section, tarn_elf_internal_reloc *relocs,
                                        const tarn_elf_internal_reloc *caller_buffer);
// Number of internal entries tarn_elf32_load_internal_relocs gives.
unsigned tarn_elf32_internal_reloc_count(tarn_descriptor *input, tarn_section *section);

// The number of entries of the input's symbol table (the relocations' symbol
// indices must lie below it).
uint32_t tarn_elf_symbol_table_count(tarn_descriptor *input);

// The input's local symbols (the whole table when it is not split) and
// their number: the object record's cached copy, or read (*owned). Null with
// a count of 0 when there are none; null with a count on failure.
tarn_elf_internal_symbol *tarn_elf_local_symbols(tarn_descriptor *input, uint32_t *count,
                                                 bool *owned);
// Gives back what tarn_elf_local_symbols read: kept in the object record
// with keep, else freed.
void tarn_elf_keep_local_symbols(tarn_descriptor *input, tarn_elf_internal_symbol *symbols,
                                 bool owned, bool keep);

// ---------------------------------------------------------------------------
// Section garbage collection and the services of the back ends.

// The gc_sections slot of the ELF vectors.
bool tarn_elf32_sweep_unused_sections(tarn_descriptor *output, tarn_link_info *info);
// Keeps the section and every section its relocations reach.
bool elf_gc_mark_section(tarn_link_info *info, tarn_section *section,
                         decltype(tarn_elf_backend::gc_mark_hook) hook);
// Excludes every input section that is not kept.
bool elf_gc_sweep_sections(tarn_link_info *info, decltype(tarn_elf_backend::gc_sweep_hook) hook);

// The relocation scan's records of R_PPC_GNU_VTINHERIT and R_PPC_GNU_VTENTRY.
bool tarn_elf32_note_vtable_parent(tarn_descriptor *input, tarn_section *section,
                                   tarn_elf_link_hash_entry *parent, uint32_t offset);
bool tarn_elf32_note_vtable_entry(tarn_descriptor *input, tarn_section *section,
                                  tarn_elf_link_hash_entry *entry, uint32_t addend);

// Pointer slots in a linker section (small data): reserve one per symbol
// (entry, or the relocation's local symbol when entry is null) and addend,
// then fill it and get the relocation value to use.
bool tarn_elf32_reserve_section_pointer(tarn_descriptor *input, tarn_link_info *info,
                                        elf_linker_section *record, tarn_elf_link_hash_entry *entry,
                                        const tarn_elf_internal_reloc *reloc);
uint32_t tarn_elf32_fill_section_pointer(tarn_descriptor *output, tarn_descriptor *input,
                                         tarn_link_info *info, elf_linker_section *record,
                                         tarn_elf_link_hash_entry *entry, uint32_t value,
                                         const tarn_elf_internal_reloc *reloc,
                                         uint32_t relative_type);

// GOT offsets from the reference counts of the scan, locals first.
bool tarn_elf32_assign_got_offsets(tarn_descriptor *output, tarn_link_info *info);
bool tarn_elf32_final_link_with_got_offsets(tarn_descriptor *output, tarn_link_info *info);

// Drops the ".eh_frame" and ".stab" entries of discarded sections; true when
// anything was removed.
bool tarn_elf_prune_eh_frame_and_stabs(tarn_descriptor *output, tarn_link_info *info);
bool elf_reloc_target_discarded(uint32_t offset, tarn_elf_reloc_cookie *cookie);
bool elf_section_tolerates_discarded_relocs(tarn_section *section);

// Dynamic sizing before allocation (elf-size-dynamic): each symbol a
// linker-script assignment defines, then the sizing of the linker-made
// sections. interp receives ".interp" of a dynamic executable, or null.
bool tarn_elf32_record_script_symbol(tarn_descriptor *output, tarn_link_info *info,
                                     const char *name, bool provide);
bool tarn_elf32_size_dynamic_sections(tarn_descriptor *output, const char *soname,
                                      const char *run_path, const char *filter,
                                      const char *const *auxiliary_filters, tarn_link_info *info,
                                      tarn_section **interp, tarn_version_node *versions);
// The bucket count of ".hash": from the fixed list of primes by the number
// of dynamic symbols, or (under optimisation) the cheapest size for the
// symbols' hash values.
unsigned elf_hash_bucket_count_for(unsigned long symbol_count);
unsigned elf_hash_bucket_count_optimized(const std::vector<uint32_t> &values);

// The ELF final link (its own file).
bool tarn_elf32_final_link(tarn_descriptor *output, tarn_link_info *info);

// The output's thread-local segment, which the final link records as the
// table's `tls_segment` before any input is relocated.
struct tarn_elf_tls_segment {
  uint32_t start;
  uint32_t size;
  unsigned alignment_power;
};
