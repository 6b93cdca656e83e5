// The linker-made sections of a dynamically linked ELF output that every
// machine shares (the GOT, the PLT, their relocation sections, ".dynbss"),
// the dynamic symbol indices and ".dynstr" names of symbols, the final
// numbering of the dynamic symbol table, and linker sections: data
// sections the linker makes around a base symbol (small data), with the
// pointer slots kept in them.
#pragma once

#include <cstdint>

#include "tarn/elf.h"

// A local symbol that needs an entry in the dynamic symbol table.
struct elf_local_dynamic_entry {
  elf_local_dynamic_entry *next;
  tarn_descriptor *input;
  long input_index;
  long dynamic_index;  // set by the renumbering
  // The input's symbol with its name replaced by the ".dynstr" index and
  // its binding made local.
  tarn_elf_internal_symbol symbol;
};

// The kinds index the dynamic object's `linker_sections` slots.
constexpr int ELF_LINKER_SECTION_KINDS = 5;

struct elf_linker_section {
  const char *name;
  const char *reloc_name;
  const char *common_name;
  const char *symbol_name;
  tarn_section *section;
  tarn_section *common_section;
  tarn_section *reloc_section;
  tarn_elf_link_hash_entry *symbol_entry;
  uint32_t initial_size;
  uint32_t symbol_offset;
  uint32_t hole_size;
  uint32_t hole_offset;
  uint32_t max_hole_offset;
  int kind;
  bool hole_written;
  unsigned alignment;
  uint32_t flags;
};

// One pointer slot in a linker section, listed per symbol.
struct elf_linker_pointer {
  elf_linker_pointer *next;
  uint32_t offset;  // in the linker section
  int32_t addend;
  int kind;
  bool written;
};

bool elf_make_got_sections(tarn_descriptor *dynamic_object, tarn_link_info *info);
bool elf_make_dynamic_link_sections(tarn_descriptor *dynamic_object, tarn_link_info *info);

bool elf_give_dynamic_index(tarn_link_info *info, tarn_elf_link_hash_entry *entry);
bool elf_give_local_dynamic_index(tarn_link_info *info, tarn_descriptor *input, long input_index);
long elf_local_dynamic_index(tarn_link_info *info, tarn_descriptor *input, long input_index);

// The walker of the renumbering; data points at the running count.
bool elf_renumber_one_dynamic_symbol(tarn_link_hash_entry *entry, void *data);
unsigned long elf_renumber_dynamic_symbols(tarn_descriptor *output, tarn_link_info *info);

elf_linker_section *elf_make_linker_section(tarn_descriptor *input, tarn_link_info *info,
                                            int kind, const elf_linker_section *defaults);
elf_linker_pointer *elf_find_linker_pointer(elf_linker_pointer *list, int32_t addend, int kind);
bool elf_make_linker_section_relocs(tarn_descriptor *dynamic_object, elf_linker_section *record,
                                    unsigned alignment);
