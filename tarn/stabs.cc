/*
 * Merges each input's stabs and strings into one link-wide string table and works out which
 * 12-byte entries stay. tarn_stab_link_section runs first for an input: it creates the shared link
 * state when there is none, records a merged string index or STAB_DROPPED for each entry, and
 * notes the include markers to patch. tarn_stab_discard_entries can then drop more entries, after
 * which tarn_stab_offset maps old positions to new ones. tarn_stab_write_section patches and
 * compacts the contents by those decisions and needs the string table still in place, so
 * tarn_stab_write_strings, which writes and frees that table, comes last.
 */
#include "tarn/stabs.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/reader.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

constexpr unsigned INCLUDE_BUCKETS = 251;

// Offsets inside a 12-byte entry.
constexpr uint32_t STRING_FIELD = 0;
constexpr uint32_t TYPE_FIELD = 4;
constexpr uint32_t DESCRIPTION_FIELD = 6;
constexpr uint32_t VALUE_FIELD = 8;

bool is_discarded(const tarn_section *section) {
  return section->output_section && tarn_is_absolute_section(section->output_section);
}

// Hash table callback that makes the entry for a new header name. The memory comes from the
// table's own pool, so releasing the table is all the cleanup the entries and their checksums
// need.
tarn_hash_entry *include_entry_new(tarn_hash_entry *entry, tarn_hash_table *table,
                                   const char *key) {
  if (!entry)
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(stab_include_entry)));
  if (!entry) return nullptr;
  entry = tarn_hash_new_entry(entry, table, key);
  if (entry) reinterpret_cast<stab_include_entry *>(entry)->checksums = nullptr;
  return entry;
}

// The state is taken from the pool of whichever input comes first, so that descriptor has to
// outlive the writing of the strings. The zeroed memory leaves header_kept false.
stab_link_info *create_link_info(tarn_descriptor *input) {
  auto *link = static_cast<stab_link_info *>(tarn_pool_zalloc(input, sizeof(stab_link_info)));
  if (!link) return nullptr;
  link->strings = _tarn_string_table_create();
  if (!link->strings) return nullptr;
  if (_tarn_string_table_add(link->strings, "", true, true) == STAB_DROPPED ||
      !tarn_hash_table_init_sized(&link->includes, include_entry_new, INCLUDE_BUCKETS)) {
    _tarn_string_table_free(link->strings);
    return nullptr;
  }
  link->stabstr = tarn_make_section_always(input, ".stabstr");
  if (!link->stabstr ||
      !tarn_set_section_flags(input, link->stabstr,
                              TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY | TARN_SEC_DEBUGGING)) {
    _tarn_string_table_free(link->strings);
    tarn_hash_table_release(&link->includes);
    return nullptr;
  }
  return link;
}

bool read_whole(tarn_descriptor *input, tarn_section *section, std::vector<uint8_t> &bytes) {
  bytes.resize(section->raw_size);
  return tarn_read_section_contents(input, section, bytes.data(), 0, section->raw_size);
}

// One unit's string: null when the index leaves the string section or the
// string is not terminated inside it.
const char *unit_string(const tarn_reader &strings, uint64_t index) {
  if (index >= strings.size()) return nullptr;
  return strings.cstring_at(size_t(index));
}

// String indexes in the entries count from the start of their unit's strings; unit_offset is where
// that start lies in the whole string section.
struct stab_walk {
  tarn_reader stabs;
  tarn_reader strings;
  uint32_t count;
  uint64_t unit_offset;
};

uint8_t type_of(const tarn_reader &stabs, uint32_t i) {
  uint8_t type = 0;
  stabs.get_u8(i * STAB_ENTRY_SIZE + TYPE_FIELD, type);
  return type;
}

uint32_t string_of(const tarn_reader &stabs, uint32_t i) {
  uint32_t index = 0;
  stabs.get_u32(i * STAB_ENTRY_SIZE + STRING_FIELD, index);
  return index;
}

// The sum of the name characters of the block's stabs at depth 0, leaving
// out the file numbers of type references, which differ between units.
uint32_t include_checksum(const stab_walk &walk, uint32_t begin) {
  // The sum wraps modulo 2^32. For a name "(12,3)" the 12 is skipped and the characters "(", ",",
  // "3" and ")" add 40 + 44 + 51 + 41 = 176, the same as for "(5,3)" in another unit.
  uint32_t sum = 0;
  int depth = 0;
  for (uint32_t j = begin + 1; j < walk.count; ++j) {
    uint8_t type = type_of(walk.stabs, j);
    if (type == STAB_UNIT_HEADER) break;
    if (type == STAB_BEGIN_INCLUDE) {
      ++depth;
      continue;
    }
    if (type == STAB_END_INCLUDE) {
      if (depth == 0) break;
      --depth;
      continue;
    }
    if (depth != 0) continue;
    const char *name = unit_string(walk.strings, walk.unit_offset + string_of(walk.stabs, j));
    for (const char *p = name; p && *p; ++p) {
      sum += uint32_t(int32_t(static_cast<signed char>(*p)));
      if (*p == '(')
        while (p[1] >= '0' && p[1] <= '9') ++p;
    }
  }
  return sum;
}

// Drops the depth-0 stabs of an include block already seen, up to and
// including its end marker.
uint32_t drop_include_block(stab_section_info *info, uint32_t count, const tarn_reader &stabs,
                            uint32_t begin) {
  uint32_t dropped = 0;
  int depth = 0;
  for (uint32_t j = begin + 1; j < count; ++j) {
    uint8_t type = type_of(stabs, j);
    if (type == STAB_END_INCLUDE) {
      if (depth == 0) {
        info->string_index[j] = STAB_DROPPED;
        ++dropped;
        break;
      }
      --depth;
    } else if (type == STAB_BEGIN_INCLUDE) {
      // Nested blocks keep their entries here because tarn_stab_link_section judges each of them
      // by its own name and checksum.
      ++depth;
    } else if (depth == 0) {
      info->string_index[j] = STAB_DROPPED;
      ++dropped;
    }
  }
  return dropped;
}

// Leaves a note for the begin-include entry whether or not it is a repeat, since both kinds get
// the checksum as their value on output. The entry itself is not dropped here: on a repeat its
// type changes to STAB_EXCLUDED_INCLUDE and only the body goes.
bool note_include(tarn_descriptor *input, stab_link_info *link, stab_section_info *info,
                  const stab_walk &walk, uint32_t i, const char *name, uint32_t &dropped) {
  uint32_t checksum = include_checksum(walk, i);
  auto *entry =
      reinterpret_cast<stab_include_entry *>(tarn_hash_lookup(&link->includes, name, true, true));
  auto *note = static_cast<stab_exclude_note *>(tarn_pool_zalloc(input, sizeof(stab_exclude_note)));
  if (!entry || !note) return false;
  note->offset = i * STAB_ENTRY_SIZE;
  note->checksum = checksum;
  note->type = STAB_BEGIN_INCLUDE;
  note->next = info->excludes;
  info->excludes = note;

  for (stab_include_checksum *c = entry->checksums; c; c = c->next) {
    if (c->checksum != checksum) continue;
    note->type = STAB_EXCLUDED_INCLUDE;
    dropped += drop_include_block(info, walk.count, walk.stabs, i);
    return true;
  }
  // One header can expand differently from unit to unit, so a name may gather several checksums,
  // and a block is a repeat when it equals any of them.
  auto *seen = static_cast<stab_include_checksum *>(
      tarn_hash_pool_alloc(&link->includes, sizeof(stab_include_checksum)));
  if (!seen) return false;
  seen->checksum = checksum;
  seen->next = entry->checksums;
  entry->checksums = seen;
  return true;
}

// Fills the table that tarn_stab_offset subtracts from. With four entries and only entry 1 dropped
// it holds 0, 0, 12, 12. A second call reuses the array and recomputes it from the start, so later
// drops are included.
bool build_skips(tarn_descriptor *input, stab_section_info *info, uint32_t count) {
  if (!info->cumulative_skips) {
    info->cumulative_skips =
        static_cast<uint32_t *>(tarn_pool_zalloc(input, uint64_t(count) * sizeof(uint32_t)));
    if (!info->cumulative_skips) return false;
  }
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    info->cumulative_skips[i] = skipped;
    if (info->string_index[i] == STAB_DROPPED) skipped += STAB_ENTRY_SIZE;
  }
  TARN_ASSERT(skipped != 0);
  return true;
}

}  // namespace

bool tarn_stab_link_section(tarn_descriptor *input, void **link_info, tarn_section *stab,
                            tarn_section *strings, void **section_info) {
  // Sections that cannot be merged are left as they are and still count as success: *section_info
  // is not set, and with a null there the write and offset functions treat the section as
  // unchanged.
  if (stab->raw_size == 0 || strings->raw_size == 0 || stab->raw_size % STAB_ENTRY_SIZE != 0 ||
      strings->reloc_count != 0 || is_discarded(stab) || is_discarded(strings))
    return true;

  auto *link = static_cast<stab_link_info *>(*link_info);
  if (!link) {
    link = create_link_info(input);
    if (!link) return false;
    *link_info = link;
  }

  uint32_t count = stab->raw_size / STAB_ENTRY_SIZE;
  // The index array shares one zeroed block with the structure. Zero is not STAB_DROPPED, so every
  // entry starts out as kept.
  auto *info = static_cast<stab_section_info *>(
      tarn_pool_zalloc(input, sizeof(stab_section_info) + uint64_t(count) * sizeof(uint32_t)));
  std::vector<uint8_t> stab_bytes, string_bytes;
  if (!info || !read_whole(input, stab, stab_bytes) || !read_whole(input, strings, string_bytes))
    return false;
  bool big = input->target->byte_order == TARN_ENDIAN_BIG;
  stab_walk walk{tarn_reader(stab_bytes.data(), stab_bytes.size(), big),
                 tarn_reader(string_bytes.data(), string_bytes.size(), big), count, 0};

  uint64_t next_unit = 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (info->string_index[i] == STAB_DROPPED) continue;
    uint8_t type = type_of(walk.stabs, i);
    if (type == STAB_UNIT_HEADER) {
      uint32_t unit_size = 0;
      walk.stabs.get_u32(i * STAB_ENTRY_SIZE + VALUE_FIELD, unit_size);
      // A header's value is the size of its unit's strings, so the units lie end to end: with
      // sizes 40 and 25 the second unit starts at 40 and a third at 65. This has to happen for a
      // header that is dropped as well, or later names would be looked up in the wrong unit.
      walk.unit_offset = next_unit;
      next_unit += unit_size;
      if (link->header_kept) {
        info->string_index[i] = STAB_DROPPED;
        ++dropped;
        continue;
      }
      link->header_kept = true;
    }

    const char *name = unit_string(walk.strings, walk.unit_offset + string_of(walk.stabs, i));
    if (!name) {
      tarn_current_error_handler()(_("%s(%s+0x%lx): Stabs entry has invalid string index."),
                                   tarn_file_display_name(input), stab->name,
                                   (unsigned long)(i * STAB_ENTRY_SIZE));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    uint32_t merged = _tarn_string_table_add(link->strings, name, true, true);
    if (merged == STAB_DROPPED) return false;
    info->string_index[i] = merged;

    if (type == STAB_BEGIN_INCLUDE && !note_include(input, link, info, walk, i, name, dropped))
      return false;
  }

  stab->cooked_size = (count - dropped) * STAB_ENTRY_SIZE;
  if (stab->cooked_size == 0) stab->flags |= TARN_SEC_EXCLUDE;
  // The merged table now holds the strings this section supplied, so the input's copy is kept out
  // of the output.
  strings->flags |= TARN_SEC_EXCLUDE;
  link->stabstr->cooked_size = _tarn_string_table_size(link->strings);
  if (dropped != 0 && !build_skips(input, info, count)) return false;
  *section_info = info;
  return true;
}

// Drops the entries of functions and variables whose sections were discarded; true means that the
// section shrank. It rereads the input bytes, so string indexes seen here are the unit's own and
// not the merged ones.
bool tarn_stab_discard_entries(tarn_descriptor *input, tarn_section *stab, void *section_info,
                               tarn_elf_discarded_test discarded, tarn_elf_reloc_cookie *cookie) {
  auto *info = static_cast<stab_section_info *>(section_info);
  if (stab->raw_size == 0 || stab->raw_size % STAB_ENTRY_SIZE != 0 || is_discarded(stab) || !info)
    return false;
  std::vector<uint8_t> bytes;
  if (!read_whole(input, stab, bytes)) return false;
  tarn_reader stabs(bytes.data(), bytes.size(), input->target->byte_order == TARN_ENDIAN_BIG);

  enum { OUTSIDE, KEEPING, DELETING } state = OUTSIDE;
  uint32_t count = stab->raw_size / STAB_ENTRY_SIZE;
  uint32_t dropped = 0;
  auto drop = [&](uint32_t i) {
    info->string_index[i] = STAB_DROPPED;
    ++dropped;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // Entries dropped earlier are already missing from cooked_size and must not be counted twice.
    if (info->string_index[i] == STAB_DROPPED) continue;
    uint8_t type = type_of(stabs, i);
    uint32_t value_offset = i * STAB_ENTRY_SIZE + VALUE_FIELD;
    if (type == STAB_FUNCTION) {
      // A function stab without a name ends the current function. It is kept only when that
      // function is kept, so one with no open function goes too.
      if (string_of(stabs, i) == 0) {
        if (state != KEEPING) drop(i);
        state = OUTSIDE;
        continue;
      }
      // The test is given the offset of the value word, which holds the address: for entry 5 that
      // is 5 * 12 + 8 = 68.
      state = discarded(value_offset, cookie) ? DELETING : KEEPING;
    }
    if (state == DELETING)
      drop(i);
    else if (state == OUTSIDE && (type == STAB_STATIC || type == STAB_LOCAL_COMMON) &&
             discarded(value_offset, cookie))
      drop(i);
  }
  if (dropped == 0) return false;
  stab->cooked_size -= dropped * STAB_ENTRY_SIZE;
  if (stab->cooked_size == 0) stab->flags |= TARN_SEC_EXCLUDE;
  build_skips(input, info, count);
  return true;
}

// Edits contents in place: first the include notes, then the surviving entries moved down over the
// dropped ones. The notes hold offsets from before the move, so the two steps cannot be swapped.
bool tarn_stab_write_section(tarn_descriptor *output, void **link_info, tarn_section *stab,
                             void **section_info, uint8_t *contents) {
  auto *info = static_cast<stab_section_info *>(*section_info);
  if (!info)
    return tarn_set_section_contents(output, stab->output_section, contents, stab->output_offset,
                                     stab->raw_size);
  auto *link = static_cast<stab_link_info *>(*link_info);
  const tarn_target_vector *target = output->target;
  uint32_t size = stab->raw_size;

  for (stab_exclude_note *note = info->excludes; note; note = note->next) {
    TARN_ASSERT(note->offset + STAB_ENTRY_SIZE <= size);
    if (note->offset + STAB_ENTRY_SIZE > size) continue;
    target->put32(note->checksum, contents + note->offset + VALUE_FIELD);
    contents[note->offset + TYPE_FIELD] = note->type;
  }

  uint32_t kept = 0;
  for (uint32_t i = 0; i < size / STAB_ENTRY_SIZE; ++i) {
    if (info->string_index[i] == STAB_DROPPED) continue;
    uint8_t *to = contents + kept;
    if (kept != i * STAB_ENTRY_SIZE) memmove(to, contents + i * STAB_ENTRY_SIZE, STAB_ENTRY_SIZE);
    target->put32(info->string_index[i], to + STRING_FIELD);
    if (to[TYPE_FIELD] == STAB_UNIT_HEADER) {
      // The one header left describes the whole output: the merged
      // strings and every stab after it.
      TARN_ASSERT(kept == 0);
      target->put32(link ? _tarn_string_table_size(link->strings) : 0, to + VALUE_FIELD);
      target->put16(uint16_t(stab->output_section->raw_size / STAB_ENTRY_SIZE - 1),
                    to + DESCRIPTION_FIELD);
    }
    kept += STAB_ENTRY_SIZE;
  }
  TARN_ASSERT(kept == stab->cooked_size);
  return tarn_set_section_contents(output, stab->output_section, contents, stab->output_offset,
                                   stab->cooked_size);
}

bool tarn_stab_write_strings(tarn_descriptor *output, void **link_info) {
  auto *link = static_cast<stab_link_info *>(*link_info);
  if (!link || !link->strings) return true;
  tarn_section *stabstr = link->stabstr;
  if (is_discarded(stabstr) || !stabstr->output_section) return true;
  uint32_t size = _tarn_string_table_size(link->strings);
  TARN_ASSERT(uint64_t(stabstr->output_offset) + size <=
              tarn_section_size(stabstr->output_section));
  if (tarn_io_seek(output, long(stabstr->output_section->file_position) + stabstr->output_offset,
                   SEEK_SET) != 0 ||
      !_tarn_string_table_write(output, link->strings))
    return false;
  _tarn_string_table_free(link->strings);
  link->strings = nullptr;
  tarn_hash_table_release(&link->includes);
  return true;
}

uint32_t tarn_stab_offset(tarn_descriptor *, void **, tarn_section *stab, void **section_info,
                          uint32_t offset) {
  auto *info = static_cast<stab_section_info *>(*section_info);
  if (!info) return offset;
  // Handles positions at or past the end before string_index is used, which has no element for
  // them. With 120 bytes shrunk to 84, offset 120 becomes 84.
  if (offset >= stab->raw_size) return offset - (stab->raw_size - stab->cooked_size);
  if (!info->cumulative_skips) return offset;
  uint32_t i = offset / STAB_ENTRY_SIZE;
  if (info->string_index[i] == STAB_DROPPED) return STAB_DROPPED;
  // The position within the entry is preserved: with one entry dropped before it, offset 32, which
  // is 8 bytes into entry 2, becomes 20.
  return offset - info->cumulative_skips[i];
}
