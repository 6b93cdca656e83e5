// Merging the stabs sections of an ELF link: all strings go into one
// duplicate-free table, a header file's stabs that were already included
// with the same contents shrink to one excluded-include marker, and the
// stabs of discarded functions and variables are dropped. The rest of the
// link asks here for the new place of a `.stab` position.
#pragma once

#include <cstdint>

#include "tarn/elf-cookie.h"
#include "tarn/hash.h"

struct tarn_descriptor;
struct tarn_section;

constexpr uint32_t STAB_ENTRY_SIZE = 12;

// Stab types this code looks at.
constexpr uint8_t STAB_UNIT_HEADER = 0x00;
constexpr uint8_t STAB_FUNCTION = 0x24;
constexpr uint8_t STAB_STATIC = 0x26;
constexpr uint8_t STAB_LOCAL_COMMON = 0x28;
constexpr uint8_t STAB_BEGIN_INCLUDE = 0x82;
constexpr uint8_t STAB_END_INCLUDE = 0xa2;
constexpr uint8_t STAB_EXCLUDED_INCLUDE = 0xc2;

struct stab_include_checksum {
  stab_include_checksum *next;
  uint32_t checksum;
};

// One header file name and the checksums its include blocks had so far.
struct stab_include_entry {
  tarn_hash_entry root;
  stab_include_checksum *checksums;
};

struct stab_link_info {
  tarn_string_table *strings;  // offset 0 is ""
  tarn_hash_table includes;
  tarn_section *stabstr;  // receives the merged strings
  bool header_kept;       // the link's first unit header was seen
};

struct stab_exclude_note {
  stab_exclude_note *next;
  uint32_t offset;    // of the begin-include entry
  uint32_t checksum;  // written as its value
  uint8_t type;       // written as its type
};

struct stab_section_info {
  stab_exclude_note *excludes;
  uint32_t *cumulative_skips;  // bytes dropped before entry i; null until one is
  uint32_t string_index[];     // merged index per entry, all ones when dropped
};

constexpr uint32_t STAB_DROPPED = 0xffffffff;

// *link_info is the link's stabs state (made on the first call);
// *section_info receives the stab section's merge data.
bool tarn_stab_link_section(tarn_descriptor *input, void **link_info, tarn_section *stab,
                            tarn_section *strings, void **section_info);
bool tarn_stab_discard_entries(tarn_descriptor *input, tarn_section *stab, void *section_info,
                               tarn_elf_discarded_test discarded, tarn_elf_reloc_cookie *cookie);
bool tarn_stab_write_section(tarn_descriptor *output, void **link_info, tarn_section *stab,
                             void **section_info, uint8_t *contents);
bool tarn_stab_write_strings(tarn_descriptor *output, void **link_info);
// The new offset, or 0xffffffff (-1) for a dropped entry.
uint32_t tarn_stab_offset(tarn_descriptor *output, void **link_info, tarn_section *stab,
                          void **section_info, uint32_t offset);
