// The exception-frame optimiser of an ELF link: each input's `.eh_frame`
// is parsed, frame descriptions of discarded code and common information
// entries that repeat the previous kept one or lost all their users are
// dropped, every record's new offset is remembered, pointers are rewritten
// as the section is written (absolute ones made pc-relative in shared
// objects), and `.eh_frame_hdr` gets the sorted table the run-time
// unwinder searches for the frame of an address.
#pragma once

#include <cstdint>

#include "tarn/elf-cookie.h"

struct tarn_descriptor;
struct tarn_link_info;
struct tarn_section;

// Pointer encodings.
constexpr uint8_t EH_PE_OMIT = 0xff;
constexpr uint8_t EH_PE_SIGNED = 0x08;
constexpr uint8_t EH_PE_ABSOLUTE = 0x00;
constexpr uint8_t EH_PE_PCREL = 0x10;
constexpr uint8_t EH_PE_TEXTREL = 0x20;
constexpr uint8_t EH_PE_DATAREL = 0x30;
constexpr uint8_t EH_PE_ALIGNED = 0x50;
constexpr uint8_t EH_PE_INDIRECT = 0x80;

// Answers of tarn_elf_eh_frame_offset besides a new offset.
constexpr uint32_t EH_OFFSET_REMOVED = 0xffffffff;     // -1
constexpr uint32_t EH_OFFSET_NO_DYNAMIC = 0xfffffffe;  // -2: needs no run-time relocation

constexpr unsigned EH_CIE_AUGMENTATION_MAX = 20;
constexpr unsigned EH_CIE_INSTRUCTIONS_MAX = 50;

// The summary of one CIE, compared field by field.
struct eh_cie_info {
  uint32_t length;
  uint32_t id;
  uint8_t version;
  char augmentation[EH_CIE_AUGMENTATION_MAX];
  uint32_t code_alignment;
  int32_t data_alignment;
  uint32_t return_address_column;
  uint32_t augmentation_size;
  tarn_elf_link_hash_entry *personality;
  uint8_t personality_encoding;
  uint8_t lsda_encoding;
  uint8_t fde_encoding;
  uint32_t initial_instructions_size;
  bool make_relative;
  bool make_lsda_relative;
  uint8_t initial_instructions[EH_CIE_INSTRUCTIONS_MAX];
};

// Flag bits of an entry.
constexpr uint8_t EH_ENTRY_CIE = 1;
constexpr uint8_t EH_ENTRY_REMOVED = 2;
constexpr uint8_t EH_ENTRY_MAKE_RELATIVE = 4;
constexpr uint8_t EH_ENTRY_MAKE_LSDA_RELATIVE = 8;
constexpr uint8_t EH_ENTRY_PERSONALITY_PCREL = 16;

// One record of an input section.
struct eh_entry {
  uint32_t offset;
  uint32_t size;              // length + 4
  tarn_section *cie_section;  // of the CIE that replaces a removed CIE
  uint32_t new_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t lsda_offset;  // of the LSDA pointer from the initial location
  uint8_t flags;
};

// Kept as the input section's ELF section record `info`.
struct eh_section_info {
  unsigned count;
  unsigned allocated;
  eh_entry *entries;
};

struct eh_table_pair {
  uint32_t initial_location;
  uint32_t fde;
};

// What the ELF link hash table's header record does not hold: the last
// kept CIE of the link and the search table being collected. The record
// hangs on the header state's `array` word.
struct eh_hdr_state {
  eh_cie_info last_cie;
  tarn_section *last_cie_section;
  eh_table_pair *pairs;
};

uint32_t eh_pointer_width(uint8_t encoding, uint32_t pointer_size);
int eh_cie_differs(const eh_cie_info &a, const eh_cie_info &b);

bool tarn_elf_shrink_eh_frame(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                              tarn_elf_discarded_test discarded, tarn_elf_reloc_cookie *cookie);
bool tarn_elf_size_eh_frame_hdr(tarn_descriptor *output, tarn_link_info *info);
bool tarn_elf_keep_eh_frame_hdr(tarn_link_info *info);
uint32_t tarn_elf_eh_frame_offset(tarn_descriptor *output, tarn_section *section, uint32_t offset);
bool tarn_elf_write_eh_frame(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                             uint8_t *contents);
bool tarn_elf_write_eh_frame_hdr(tarn_descriptor *output, tarn_link_info *info);
// Frees the link's exception-frame state once the output is written.
void tarn_elf_eh_frame_release(tarn_link_info *info);
