// The PowerPC ELF link: the link table that extends the ELF one with the
// GOT, the PLT, the small-data records and the thread-local storage state,
// the per-symbol counts gathered by the relocation scan, and the hooks
// through which the ELF link reaches them (the scan, small data and TLS
// relaxation, the section relocator, the GOT sizing and filling).
#pragma once

#include <cstdint>

#include "tarn/elf.h"

struct elf_linker_section;

// The thread-local access kinds of a symbol (tls_kinds); 0 means the
// accesses stay as written.
constexpr uint8_t TLS_KIND_GD = 1;              // general dynamic: module and offset pair
constexpr uint8_t TLS_KIND_LD = 2;              // local dynamic pair
constexpr uint8_t TLS_KIND_TPREL = 4;           // initial exec: one tp-relative word
constexpr uint8_t TLS_KIND_DTPREL = 8;          // one module-relative word
constexpr uint8_t TLS_KIND_ANY = 16;            // some TLS GOT relocation seen
constexpr uint8_t TLS_KIND_TPREL_FROM_GD = 32;  // a tp-relative word in place of a GD pair

// The thread pointer and the module-relative origin lie this far past the
// start of the thread-local block.
constexpr uint32_t PPC_TP_OFFSET = 0x7000;
constexpr uint32_t PPC_DTP_OFFSET = 0x8000;

// The linker-section kinds of small data.
constexpr int PPC_SMALL_DATA_KIND = 3;   // ".sdata", r13, _SDA_BASE_
constexpr int PPC_SMALL_DATA2_KIND = 4;  // ".sdata2", r2, _SDA2_BASE_

// A format bit of an input section whose relocations include TLS GOT
// ones: the TLS relaxation pass reads only those sections.
constexpr uint8_t PPC_SEC_FORMAT_HAS_TLS_RELOC = 0x80;

// How many dynamic relocations one input section needs for one symbol.
struct ppc_dyn_reloc_count {
  ppc_dyn_reloc_count *next;
  tarn_section *section;
  uint32_t count;
  uint32_t pc_count;  // of them pc-relative
};

struct ppc_elf_link_entry {
  tarn_elf_link_hash_entry elf;
  ppc_dyn_reloc_count *dynamic_reloc_counts;
  uint8_t tls_kinds;
};

struct ppc_elf_link_table {
  tarn_elf_link_hash_table elf;
  tarn_section *got;
  tarn_section *rela_got;
  tarn_section *plt;
  tarn_section *rela_plt;
  tarn_section *dynbss;
  tarn_section *rela_bss;
  tarn_section *dynsbss;
  tarn_section *rela_sbss;
  elf_linker_section *small_data;
  elf_linker_section *small_data2;
  tarn_section *tls_section;
  ppc_elf_link_entry *tls_get_addr_entry;
  // First the reference count of the link's single local-dynamic GOT pair,
  // after sizing its GOT offset (-1: none; bit 0 marks it written).
  int tls_ld_got;
  tarn_elf_symbol_section_cache local_section_cache;
};

inline ppc_elf_link_table *ppc_link_table(tarn_link_info *info) {
  return reinterpret_cast<ppc_elf_link_table *>(info->hash);
}
inline ppc_elf_link_entry *ppc_entry(tarn_elf_link_hash_entry *entry) {
  return reinterpret_cast<ppc_elf_link_entry *>(entry);
}
// True when the link's table is a PowerPC one (made by one of the two
// PowerPC vectors).
bool ppc_elf_is_link_table(const tarn_link_info *info);

// The local GOT array of an input: one signed word per local symbol
// (reference count, later GOT offset) followed by one kinds byte each.
inline int32_t *ppc_local_got_words(tarn_descriptor *input) {
  return static_cast<int32_t *>(tarn_elf_object_of(input)->local_got);
}
inline uint8_t *ppc_local_tls_kinds(tarn_descriptor *input) {
  int32_t *words = ppc_local_got_words(input);
  if (!words) return nullptr;
  return reinterpret_cast<uint8_t *>(words + tarn_elf_object_of(input)->symtab_header.info);
}

// The link table and its entries.
tarn_hash_entry *ppc_elf_new_link_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                        const char *name);
tarn_link_hash_table *ppc_elf_create_link_table(tarn_descriptor *output);
void ppc_elf_copy_indirect_symbol(const tarn_elf_backend *back_end,
                                  tarn_elf_link_hash_entry *destination,
                                  tarn_elf_link_hash_entry *source);

// Linker-made sections.
bool ppc_elf_create_got(tarn_descriptor *dynamic_object, tarn_link_info *info);
bool ppc_elf_create_dynamic_sections(tarn_descriptor *dynamic_object, tarn_link_info *info);

// The relocation scan and its undoing by garbage collection.
bool ppc_elf_scan_relocs(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                         const tarn_elf_internal_reloc *relocs);
bool ppc_note_local_got_use(tarn_descriptor *input, const tarn_elf_section_header *symtab,
                            uint32_t symbol_index, uint8_t kinds);
void ppc_report_shared_only_reloc(tarn_descriptor *input, unsigned type);
tarn_section *ppc_elf_gc_target_section(tarn_section *section, tarn_link_info *info,
                                        tarn_elf_internal_reloc *reloc,
                                        tarn_elf_link_hash_entry *entry,
                                        tarn_elf_internal_symbol *symbol);
bool ppc_elf_gc_forget_relocs(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                              const tarn_elf_internal_reloc *relocs);

// Small data.
elf_linker_section *ppc_elf_make_small_data_record(tarn_descriptor *input, tarn_link_info *info,
                                                   int kind);
bool ppc_elf_small_common_hook(tarn_descriptor *input, tarn_link_info *info,
                               const tarn_elf_internal_symbol *symbol, const char **name,
                               uint32_t *flags, tarn_section **section, uint32_t *value);

// Thread-local storage, from the linker's before-allocation step.
bool ppc_elf_tls_init(tarn_descriptor *output, tarn_link_info *info);
bool ppc_elf_tls_optimize(tarn_descriptor *output, tarn_link_info *info);

// The section relocator.
bool ppc_elf_relocate_section(tarn_descriptor *output, tarn_link_info *info,
                              tarn_descriptor *input, tarn_section *section, uint8_t *contents,
                              tarn_elf_internal_reloc *relocs,
                              tarn_elf_internal_symbol *local_symbols,
                              tarn_section **local_sections);

// Dynamic sections: settling each dynamic symbol (PLT entry or copy
// relocation), the sizing hook, the finishing of each dynamic symbol and
// the final one (".dynamic" and the GOT header).
bool ppc_elf_settle_dynamic_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *entry);
bool ppc_elf_size_dynamic_contents(tarn_descriptor *output, tarn_link_info *info);
bool ppc_elf_emit_dynamic_symbol(tarn_descriptor *output, tarn_link_info *info,
                                 tarn_elf_link_hash_entry *entry, tarn_elf_internal_symbol *symbol);
bool ppc_elf_complete_dynamic_sections(tarn_descriptor *output, tarn_link_info *info);
