// Mergeable sections of an ELF link: input sections of one name, flags and
// entity size share one table of distinct entities, each stored once in
// the output; a string that ends a longer kept string is not stored at all
// but points into the longer one. Sections are registered while an
// input's symbols are added, merged once before layout, and each kept
// input writes its share of the entities during the final link.
#pragma once

#include <cstdint>

#include "tarn/hash.h"

struct tarn_descriptor;
struct tarn_section;
struct merge_section_info;

struct merge_entry {
  tarn_hash_entry root;  // key: the entity's bytes inside its section's copy
  uint32_t length;       // with the terminating character; 0: retired
  uint32_t alignment;    // 0: stored inside another entry
  union {
    uint32_t entity_size;  // while the table is filled
    merge_entry *suffix;   // the longer entry this one ends
    uint32_t index;        // the entity's offset in its output share
  } u;
  merge_section_info *section_info;  // of the section that will hold it
  merge_entry *next;                 // first-seen order
};

struct merge_table {
  tarn_hash_table table;
  uint32_t count;
  merge_entry *first;
  merge_entry *last;
  uint32_t entity_size;
  bool strings;
};

struct merge_section_info {
  merge_section_info *next;  // circular while the group is being filled
  tarn_section *section;
  void **pointer_to_info;  // cleared when the section is linked unmerged
  merge_table *table;
  merge_entry *first_entry;  // null: the section contributes nothing
  // The entities as recorded, by increasing offset in the section, so that
  // a relocation finds its entity without hashing it again.
  uint32_t entity_count;
  uint32_t *entity_offsets;
  merge_entry **entities;
  unsigned char contents[];
};

struct merge_group {
  merge_group *next;
  merge_section_info *last;  // of the group's circular list
  merge_table *table;
};

// Registers one input section; *link_groups is the link's list of groups
// and *section_info receives the section's merge data (left null when the
// section is linked unmerged).
bool tarn_merge_section_add(tarn_descriptor *input, void **link_groups, tarn_section *section,
                            void **section_info);
// Merges every group once, before layout. The hook is told about each
// section that ends up linked unmerged.
bool tarn_merge_section_groups(tarn_descriptor *output, void *link_groups,
                               void (*unmerge)(tarn_descriptor *owner, tarn_section *section));
bool tarn_write_merged_section(tarn_descriptor *output, tarn_section *section, void *section_info);
// The position of offset + addend inside the output share; *section may
// become the input section that holds the entity.
uint32_t _tarn_merged_section_offset(tarn_descriptor *output, tarn_section **section,
                                     void *section_info, uint32_t offset, int32_t addend);
// Frees the tables of the link's groups (their records live in the inputs'
// pools).
void tarn_merge_release(void *link_groups);
