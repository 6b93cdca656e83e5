// The state of one ELF final link and the operations its three files share:
// the driver (elf-final-link), the symbol output (elf-output-syms) and the
// relocation output (elf-output-relocs).
#pragma once

#include <cstdint>

#include "tarn/elf.h"
#include "tarn/error.h"

struct tarn_string_table;

// Diagnostics of the final link name it as the ELF linker.
#define ELFLINK_ASSERT(condition) \
  ((condition) ? (void)0 : _tarn_report_assertion("elflink", __LINE__))
#define ELFLINK_FATAL() _tarn_fatal_internal_error("elflink", __LINE__, __func__)

struct elf_link_output_state {
  tarn_link_info *info;
  tarn_descriptor *output;
  tarn_string_table *symbol_strings;  // ".strtab"; its first string is ""
  // Of the dynamic object; null without dynamic sections (versym may be
  // null with them).
  tarn_section *dynsym;
  tarn_section *hash;
  tarn_section *versym;
  tarn_section *first_tls_section;  // the output's first loaded thread-local section
  // Scratch buffers sized once for the largest input.
  uint8_t *contents;
  void *external_relocs;
  tarn_elf_internal_reloc *internal_relocs;
  void *external_symbols;
  void *symbol_shndx;
  tarn_elf_internal_symbol *internal_symbols;
  long *local_indices;  // output index of each local symbol, -1 until written
  tarn_section **local_sections;
  // The symbol output buffer: 16-byte external symbols, and one extended
  // index word per output symbol when the output has more than 0xff00
  // sections.
  unsigned char *symbol_buffer;
  unsigned char *shndx_buffer;
  unsigned symbols_buffered;
  unsigned symbol_buffer_capacity;
  unsigned shndx_buffer_capacity;
};

// A walk callback: an entry defined in a merged section gets the value of
// its entity's place in the output.
bool elf_link_fix_merged_symbol_value(tarn_link_hash_entry *entry, void *output);

// Shared tests of the final link.
bool elf_link_section_is_discarded(const tarn_section *section);
bool elf_link_is_shared_object(const tarn_descriptor *descriptor);
tarn_elf_link_hash_entry *elf_link_follow(tarn_elf_link_hash_entry *entry);
// The file's number for a library section slot (slots skip the reserved range).
uint32_t elf_link_file_section_index(uint32_t slot);

// Symbols (elf-output-syms).
struct elf_link_extsym_walk {
  elf_link_output_state *state;
  bool local_pass;
  bool failed;
};
bool elf_link_output_extsym(tarn_link_hash_entry *entry, void *walk);
bool elf_link_emit_symbol(elf_link_output_state *state, const char *name,
                          tarn_elf_internal_symbol *symbol, tarn_section *section);
bool elf_link_flush_symbols(elf_link_output_state *state);
bool elf_link_check_versioned_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *entry);

// Relocations (elf-output-relocs).
bool elf_link_size_reloc_header(tarn_descriptor *output, tarn_elf_section_header *header,
                                tarn_section *section);
void elf_link_adjust_relocs(tarn_descriptor *output, tarn_elf_section_header *header,
                            unsigned count, tarn_elf_link_hash_entry **entries);
// The number of relative relocations put first, 0 when nothing was sorted.
unsigned elf_link_order_dynamic_relocs(tarn_descriptor *output, tarn_link_info *info,
                                       tarn_section **sorted);
bool elf_link_output_relocs(tarn_descriptor *output, tarn_section *section,
                            tarn_elf_section_header *input_header, tarn_elf_internal_reloc *relocs);
bool elf_reloc_link_order(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                          tarn_link_order *order);
