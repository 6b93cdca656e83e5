// The PowerPC ELF back end: the relocation types of the 32-bit PowerPC ELF
// ABI with their descriptions, and the mapping of the library's relocation
// codes onto them.
#pragma once

#include <cstdint>
#include <span>

#include "tarn/reloc.h"

// PowerPC ELF relocation types.
enum ppc_reloc_type : unsigned {
  R_PPC_NONE = 0,
  R_PPC_ADDR32 = 1,
  R_PPC_ADDR24 = 2,
  R_PPC_ADDR16 = 3,
  R_PPC_ADDR16_LO = 4,
  R_PPC_ADDR16_HI = 5,
  R_PPC_ADDR16_HA = 6,
  R_PPC_ADDR14 = 7,
  R_PPC_ADDR14_BRTAKEN = 8,
  R_PPC_ADDR14_BRNTAKEN = 9,
  R_PPC_REL24 = 10,
  R_PPC_REL14 = 11,
  R_PPC_REL14_BRTAKEN = 12,
  R_PPC_REL14_BRNTAKEN = 13,
  R_PPC_GOT16 = 14,
  R_PPC_GOT16_LO = 15,
  R_PPC_GOT16_HI = 16,
  R_PPC_GOT16_HA = 17,
  R_PPC_PLTREL24 = 18,
  R_PPC_COPY = 19,
  R_PPC_GLOB_DAT = 20,
  R_PPC_JMP_SLOT = 21,
  R_PPC_RELATIVE = 22,
  R_PPC_LOCAL24PC = 23,
  R_PPC_UADDR32 = 24,
  R_PPC_UADDR16 = 25,
  R_PPC_REL32 = 26,
  R_PPC_PLT32 = 27,
  R_PPC_PLTREL32 = 28,
  R_PPC_PLT16_LO = 29,
  R_PPC_PLT16_HI = 30,
  R_PPC_PLT16_HA = 31,
  R_PPC_SDAREL16 = 32,
  R_PPC_SECTOFF = 33,
  R_PPC_SECTOFF_LO = 34,
  R_PPC_SECTOFF_HI = 35,
  R_PPC_SECTOFF_HA = 36,
  R_PPC_TLS = 67,
  R_PPC_DTPMOD32 = 68,
  R_PPC_TPREL16 = 69,
  R_PPC_TPREL16_LO = 70,
  R_PPC_TPREL16_HI = 71,
  R_PPC_TPREL16_HA = 72,
  R_PPC_TPREL32 = 73,
  R_PPC_DTPREL16 = 74,
  R_PPC_DTPREL16_LO = 75,
  R_PPC_DTPREL16_HI = 76,
  R_PPC_DTPREL16_HA = 77,
  R_PPC_DTPREL32 = 78,
  R_PPC_GOT_TLSGD16 = 79,
  R_PPC_GOT_TLSGD16_LO = 80,
  R_PPC_GOT_TLSGD16_HI = 81,
  R_PPC_GOT_TLSGD16_HA = 82,
  R_PPC_GOT_TLSLD16 = 83,
  R_PPC_GOT_TLSLD16_LO = 84,
  R_PPC_GOT_TLSLD16_HI = 85,
  R_PPC_GOT_TLSLD16_HA = 86,
  R_PPC_GOT_TPREL16 = 87,
  R_PPC_GOT_TPREL16_LO = 88,
  R_PPC_GOT_TPREL16_HI = 89,
  R_PPC_GOT_TPREL16_HA = 90,
  R_PPC_GOT_DTPREL16 = 91,
  R_PPC_GOT_DTPREL16_LO = 92,
  R_PPC_GOT_DTPREL16_HI = 93,
  R_PPC_GOT_DTPREL16_HA = 94,
  R_PPC_EMB_NADDR32 = 101,
  R_PPC_EMB_NADDR16 = 102,
  R_PPC_EMB_NADDR16_LO = 103,
  R_PPC_EMB_NADDR16_HI = 104,
  R_PPC_EMB_NADDR16_HA = 105,
  R_PPC_EMB_SDAI16 = 106,
  R_PPC_EMB_SDA2I16 = 107,
  R_PPC_EMB_SDA2REL = 108,
  R_PPC_EMB_SDA21 = 109,
  R_PPC_EMB_MRKREF = 110,
  R_PPC_EMB_RELSEC16 = 111,
  R_PPC_EMB_RELST_LO = 112,
  R_PPC_EMB_RELST_HI = 113,
  R_PPC_EMB_RELST_HA = 114,
  R_PPC_EMB_BIT_FLD = 115,
  R_PPC_EMB_RELSDA = 116,
  R_PPC_GNU_VTINHERIT = 253,
  R_PPC_GNU_VTENTRY = 254,
  R_PPC_TOC16 = 255,
};
constexpr unsigned PPC_RELOC_TYPE_COUNT = 256;

// Classes of dynamic relocations, the order in which they are sorted.
enum ppc_dynamic_reloc_class : int {
  PPC_RELOC_CLASS_NORMAL = 0,
  PPC_RELOC_CLASS_RELATIVE = 1,
  PPC_RELOC_CLASS_PLT = 2,
  PPC_RELOC_CLASS_COPY = 3,
};

// Every relocation type the library knows, in table order.
std::span<const tarn_reloc_howto> ppc_elf_howto_rows();

// Builds the index by type number; every lookup below builds it first when
// it is still empty.
void ppc_elf_howto_init();
// The howto of a type number, or null for a type without a row.
const tarn_reloc_howto *ppc_elf_howto_for_type(unsigned type);
// The lookup_howto slot: code is a tarn_reloc_code.
const tarn_reloc_howto *ppc_elf_howto_for_code(tarn_descriptor *descriptor, int code);
// The howto of a RELA record's info word (its type in the low 8 bits), as
// the entry read from it gets it.
void ppc_elf_set_howto_from_info(tarn_reloc_entry *entry, uint32_t info);
// The class of a dynamic relocation by its info word.
ppc_dynamic_reloc_class ppc_elf_dynamic_reloc_class_of(uint32_t info);

// Special functions for relocations applied by the generic engine.
tarn_reloc_status ppc_elf_ha_adjust_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                          tarn_symbol *symbol, uint8_t *data,
                                          tarn_section *input_section, tarn_descriptor *output,
                                          const char **message);
tarn_reloc_status ppc_elf_refuse_tls_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                           tarn_symbol *symbol, uint8_t *data,
                                           tarn_section *input_section, tarn_descriptor *output,
                                           const char **message);

// The generic ELF special function: a relocatable link only moves an entry
// whose value needs no change in place; everything else is left to the
// engine.
tarn_reloc_status tarn_elf_generic_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                         tarn_symbol *symbol, uint8_t *data,
                                         tarn_section *input_section, tarn_descriptor *output,
                                         const char **message);

// ---------------------------------------------------------------------------
// The "elf32-powerpc" and "elf32-powerpcle" vectors and their back-end
// hooks that are not about relocation.

struct tarn_elf_backend;
struct tarn_elf_internal_reloc;
struct tarn_elf_note;
struct tarn_elf_section_header;
struct tarn_link_info;

// e_flags bits.
constexpr uint32_t EF_PPC_EMB = 0x80000000;
constexpr uint32_t EF_PPC_RELOCATABLE = 0x00010000;
constexpr uint32_t EF_PPC_RELOCATABLE_LIB = 0x00008000;

constexpr uint32_t SHF_EXCLUDE = 0x80000000;
constexpr uint32_t SHT_ORDERED = 0x7fffffff;

extern const tarn_elf_backend ppc_elf_backend;

// The rela_to_howto and reloc_class hooks.
void ppc_elf_howto_for_rela(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                            const tarn_elf_internal_reloc *internal);
int ppc_elf_dynamic_reloc_class(const tarn_elf_internal_reloc *internal);

bool ppc_elf_set_flags(tarn_descriptor *descriptor, uint32_t flags);
bool ppc_elf_merge_flags(tarn_descriptor *input, tarn_descriptor *output);
bool ppc_elf_object_check(tarn_descriptor *descriptor);
bool ppc_elf_section_from_header(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                                 const char *name);
bool ppc_elf_fake_section_header(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                                 tarn_section *section);
int ppc_elf_extra_program_headers(tarn_descriptor *descriptor);
// Notes of a core file: the process status (signal, pid, the ".reg"
// registers) and the process information (program and command line).
bool ppc_elf_core_status_note(tarn_descriptor *descriptor, tarn_elf_note *note);
bool ppc_elf_core_process_note(tarn_descriptor *descriptor, tarn_elf_note *note);

// The APU information carried in ".PPC.EMB.apuinfo" sections: one
// process-wide list of distinct values, newest first.
void apu_list_clear();
void apu_list_insert(uint32_t value);
unsigned apu_list_count();
uint32_t apu_list_value(unsigned i);
void apu_list_free();
void ppc_elf_collect_apuinfo(tarn_descriptor *output, tarn_link_info *info);
bool ppc_elf_skip_apuinfo_contents(tarn_descriptor *output, tarn_section *section,
                                   uint8_t *contents);
void ppc_elf_write_apuinfo(tarn_descriptor *output, bool linker_output);

// The linker's "mpc860c0" workaround: sets the prediction bit of forward
// conditional branches near the end of each page.
bool ppc_elf_mpc860c0_relax(tarn_descriptor *descriptor, tarn_section *section,
                            tarn_link_info *info, bool *again);
// The rewrite of one section's contents, given the offsets of words that
// carry relocations (sorted ascending) and the window in bytes; true when
// a word changed.
bool ppc_elf_mpc860c0_rewrite(uint8_t *contents, uint32_t size, uint32_t address,
                              const uint32_t *reloc_offsets, unsigned reloc_count,
                              uint32_t window, bool big_endian);
