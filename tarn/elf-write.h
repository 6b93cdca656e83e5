// Writing ELF files: laying out an output at its first write (section
// headers, numbering, the symbol table, groups, file offsets), segments and
// program headers, and the remaining operations that every ELF vector
// shares. The vectors of the ELF back ends name these in their slots.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarn/elf.h"

struct tarn_string_table;

// ---------------------------------------------------------------------------
// Objects (elf-write).

bool tarn_elf_set_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                   const void *buffer, uint32_t offset, uint32_t count);
int tarn_elf_header_size(tarn_descriptor *descriptor, bool relocatable);
bool tarn_elf_write_object(tarn_descriptor *descriptor);
bool tarn_elf_write_core(tarn_descriptor *descriptor);

// The layout step; the final link calls it with its link information
// before it writes anything.
bool _tarn_elf_compute_file_positions(tarn_descriptor *descriptor, tarn_link_info *info);
int tarn_elf_section_index(tarn_descriptor *descriptor, tarn_section *section);
uint32_t _tarn_elf_place_section_header(tarn_elf_section_header *header, uint32_t offset,
                                        bool align);
// False with "File too big" when the file would end past 4 GiB.
bool _tarn_elf_place_reloc_sections(tarn_descriptor *descriptor);
// failed points at the caller's bool.
void tarn_elf_set_group_contents(tarn_descriptor *descriptor, tarn_section *section, void *failed);
bool _tarn_elf_write_symbols(tarn_descriptor *descriptor, tarn_string_table **strings,
                             bool relocatable);
void tarn_elf_fake_section_header(tarn_descriptor *descriptor, tarn_section *section, void *failed);
bool _tarn_elf_init_reloc_header(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                                 tarn_section *section, bool rela);
bool _tarn_elf_number_sections(tarn_descriptor *descriptor);
bool _tarn_elf_map_symbols(tarn_descriptor *descriptor);
bool _tarn_elf_symbol_is_global(tarn_descriptor *descriptor, tarn_symbol *symbol);
bool _tarn_elf_prepare_headers(tarn_descriptor *descriptor);
bool _tarn_elf_place_sections(tarn_descriptor *descriptor);
uint32_t _tarn_elf_align_file_position(uint32_t offset, uint32_t alignment);

// ---------------------------------------------------------------------------
// Segments and program headers (elf-segments).

uint32_t get_program_header_size(tarn_descriptor *descriptor);
bool _tarn_elf_map_sections_to_segments(tarn_descriptor *descriptor);
bool _tarn_elf_compare_sections(const tarn_section *a, const tarn_section *b);
tarn_elf_segment_map *_tarn_elf_make_load_segment(tarn_descriptor *descriptor,
                                                  tarn_section **sections, unsigned first,
                                                  unsigned end, bool includes_headers);
bool _tarn_elf_place_segments(tarn_descriptor *descriptor);
bool tarn_elf_copy_private_section_data(tarn_descriptor *input, tarn_section *input_section,
                                        tarn_descriptor *output, tarn_section *output_section);
bool tarn_elf_copy_private_symbol_data(tarn_descriptor *input, tarn_symbol *input_symbol,
                                       tarn_descriptor *output, tarn_symbol *output_symbol);
bool copy_private_tarn_data(tarn_descriptor *input, tarn_descriptor *output);
// A program-header request of the linker, appended to an ELF output's
// segment plan; other flavours ignore it. False only when memory runs out.
bool tarn_record_phdr(tarn_descriptor *descriptor, uint32_t type, bool flags_valid,
                      uint32_t flags, bool address_valid, uint32_t address,
                      bool includes_file_header, bool includes_program_headers, unsigned count,
                      tarn_section **sections);
long tarn_elf_program_header_upper_bound(tarn_descriptor *descriptor);
int tarn_elf_get_program_headers(tarn_descriptor *descriptor, tarn_elf_program_header *buffer);

// ---------------------------------------------------------------------------
// The remaining shared operations (elf-ops).

bool tarn_elf_copy_private_descriptor_data(tarn_descriptor *input, tarn_descriptor *output);
bool tarn_elf_print_private_data(tarn_descriptor *descriptor, FILE *stream);
void tarn_elf_print_symbol(tarn_descriptor *descriptor, FILE *stream, tarn_symbol *symbol,
                           tarn_print_symbol_style how);
bool tarn_elf_close_and_free(tarn_descriptor *descriptor);
bool tarn_elf_set_arch_mach(tarn_descriptor *descriptor, tarn_architecture architecture,
                            unsigned machine);
tarn_line_record *_tarn_elf_get_lineno(tarn_descriptor *descriptor, tarn_symbol *symbol);
void _tarn_elf_no_info_to_howto(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                                const tarn_elf_internal_reloc *internal);
bool tarn_elf_discard_group(tarn_descriptor *descriptor, tarn_section *group);
bool tarn_elf_merge_sections(tarn_descriptor *output, tarn_link_info *info);
void _tarn_elf_unmerge_hook(tarn_descriptor *descriptor, tarn_section *section);
void tarn_elf_link_just_symbols(tarn_section *section, tarn_link_info *info);
bool tarn_elf32_generic_link_add_symbols(tarn_descriptor *input, tarn_link_info *info);
tarn_reloc_status tarn_elf_reloc_ok(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                                    tarn_symbol *symbol, void *data, tarn_section *input_section,
                                    tarn_descriptor *output, const char **message);
uint32_t tarn_elf_rela_local_symbol(tarn_descriptor *output, const tarn_elf_internal_symbol *symbol,
                                    tarn_section *section, tarn_elf_internal_reloc *reloc);
uint32_t tarn_elf_rel_local_symbol(tarn_descriptor *descriptor,
                                   const tarn_elf_internal_symbol *symbol, tarn_section **section,
                                   uint32_t addend);
uint32_t tarn_elf_section_offset(tarn_descriptor *descriptor, tarn_link_info *info,
                                 tarn_section *section, uint32_t offset);

// The back end of the generic "elf32-big" and "elf32-little" vectors.
extern const tarn_elf_backend tarn_elf32_generic_backend;
