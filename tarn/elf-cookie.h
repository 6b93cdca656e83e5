// What the exception-frame and stabs editors are handed about one ELF
// input: its relocations sorted by offset with a cursor, its local symbols
// and its symbol entries, so that the test of whether the relocation at an
// offset refers to a discarded section can be answered.
#pragma once

#include <cstdint>

struct tarn_descriptor;
struct tarn_elf_internal_reloc;
struct tarn_elf_internal_symbol;
struct tarn_elf_link_hash_entry;

struct tarn_elf_reloc_cookie {
  tarn_elf_internal_reloc *first;
  tarn_elf_internal_reloc *current;
  tarn_elf_internal_reloc *end;
  tarn_elf_internal_symbol *local_symbols;
  tarn_descriptor *input;
  unsigned local_count;
  unsigned first_external;  // index of the first symbol with a link entry
  tarn_elf_link_hash_entry **symbol_entries;
  bool not_split;  // the symbol table does not keep its locals first
};

// Whether the relocation at the offset refers to a symbol of a discarded
// section. The editors ask for offsets in increasing order.
using tarn_elf_discarded_test = bool (*)(uint32_t offset, tarn_elf_reloc_cookie *cookie);
