/*
 * Stores equal constants and strings from a link's input sections once, and lets a string share
 * the end of a longer one. tarn_merge_section_add copies like sections into groups;
 * tarn_merge_section_groups then cuts each copy into entities, looks them up in the group's hash
 * table and lays out the survivors along the first-seen list. That step must come before anything
 * uses the cooked sizes, writes a section or maps an offset. Hash keys point into the copied
 * contents, so the copies must outlive the tables.
 */
#include "tarn/merge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

constexpr uint32_t HASH_STEP = 0x20001;

// The sum wraps modulo 2^32. The step is 2^17 + 1, so a byte enters h both at the bottom and 17
// bits up. From h = 0 the byte 1 gives 0x20001, and 0x20001 ^ 0x8000 = 0x28001.
inline uint32_t hash_byte(uint32_t h, unsigned char c) {
  h += c * HASH_STEP;
  return h ^ (h >> 2);
}

// Looks at a whole character of `size` bytes: in a string of two-byte characters a single zero
// byte may be half of a letter and must not end the string.
bool is_zero_character(const unsigned char *p, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}

// The entity hash and the entity's length in bytes.
uint32_t entity_hash(const merge_table *table, const unsigned char *bytes, uint32_t &length) {
  uint32_t h = 0;
  uint32_t size = table->entity_size;
  if (!table->strings) {
    for (uint32_t i = 0; i < size; ++i) h = hash_byte(h, bytes[i]);
    length = size;
    return h;
  }
  // n counts the characters before the terminator, while length includes it: "abc" has n = 3 and
  // length 4 with one-byte characters, 8 with two-byte ones. The loop has no bound of its own and
  // relies on the zero characters that follow each copied section.
  uint32_t n = 0;
  for (const unsigned char *p = bytes; !is_zero_character(p, size); p += size, ++n)
    for (uint32_t i = 0; i < size; ++i) h = hash_byte(h, p[i]);
  h += n * HASH_STEP;
  h ^= h >> 2;
  length = (n + 1) * size;
  return h;
}

// Takes room for the whole merge_entry before the base constructor sets up its leading part. The
// null section_info matters later: merge_table_add reads it as "not yet on the first-seen list".
tarn_hash_entry *merge_new_entry(tarn_hash_entry *entry, tarn_hash_table *table, const char *key) {
  if (!entry)
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(merge_entry)));
  if (!entry) return nullptr;
  entry = tarn_hash_new_entry(entry, table, key);
  if (!entry) return nullptr;
  merge_entry *m = reinterpret_cast<merge_entry *>(entry);
  m->length = 0;
  m->alignment = 0;
  m->u.index = 0;
  m->section_info = nullptr;
  m->next = nullptr;
  return entry;
}

merge_table *merge_table_create(tarn_descriptor *input, uint32_t entity_size, bool strings) {
  auto *table = static_cast<merge_table *>(tarn_pool_zalloc(input, sizeof(merge_table)));
  if (!table) return nullptr;
  // The buckets must exist from the start, since merge_hash_lookup divides by bucket_count and
  // indexes the array directly.
  if (!tarn_hash_table_init(&table->table, merge_new_entry) ||
      !tarn_hash_table_ensure_buckets(&table->table))
    return nullptr;
  table->entity_size = entity_size;
  table->strings = strings;
  return table;
}

// Walks the chains itself and compares by length and memcmp, because an entity may contain zero
// bytes. A new entry keeps the pointer to `bytes` and no copy. Asking with alignment 0 accepts any
// live entry and so never retires one, which makes the lookup harmless to a finished layout.
merge_entry *merge_hash_lookup(merge_table *table, const unsigned char *bytes, uint32_t alignment,
                               bool create) {
  uint32_t length;
  uint32_t h = entity_hash(table, bytes, length);
  unsigned bucket = h % table->table.bucket_count;
  for (tarn_hash_entry *e = table->table.buckets[bucket]; e; e = e->next) {
    merge_entry *m = reinterpret_cast<merge_entry *>(e);
    if (e->hash != h || m->length != length || memcmp(e->key, bytes, length) != 0) continue;
    if (m->alignment >= alignment) return m;
    // Needed with a stricter alignment than it was stored with: a new,
    // aligned copy takes its place.
    m->length = 0;
    // Length 0 keeps the retired entry from matching again, as an entity is at least one character
    // long; alignment 0 keeps it out of the layout. It stays in its chain and on the first-seen
    // list for now.
    m->alignment = 0;
    break;
  }
  if (!create) return nullptr;
  tarn_hash_entry *e =
      table->table.new_entry(nullptr, &table->table, reinterpret_cast<const char *>(bytes));
  if (!e) return nullptr;
  merge_entry *m = reinterpret_cast<merge_entry *>(e);
  e->key = reinterpret_cast<const char *>(bytes);
  e->hash = h;
  m->length = length;
  m->alignment = alignment;
  m->u.entity_size = table->entity_size;
  e->next = table->table.buckets[bucket];
  table->table.buckets[bucket] = e;
  return m;
}

// Rehashes the entries into four times the buckets. Chain order does not
// matter here: a key has at most one live entry, and the output follows
// the first-seen list.
bool grow_buckets(merge_table *table) {
  tarn_hash_table &t = table->table;
  unsigned count = t.bucket_count * 4 + 1;
  auto *buckets =
      static_cast<tarn_hash_entry **>(tarn_hash_pool_alloc(&t, count * sizeof(tarn_hash_entry *)));
  if (!buckets) return false;
  memset(buckets, 0, count * sizeof(tarn_hash_entry *));
  for (unsigned i = 0; i < t.bucket_count; ++i) {
    for (tarn_hash_entry *e = t.buckets[i], *next; e; e = next) {
      next = e->next;
      e->next = buckets[e->hash % count];
      buckets[e->hash % count] = e;
    }
  }
  t.buckets = buckets;
  t.bucket_count = count;
  return true;
}

// Only a new entry is appended to the list, and it belongs to the section that showed it first.
// Sections are recorded one after another, so each section's entries form one run on the list;
// assign_offsets and merge_emit_entries depend on that.
merge_entry *merge_table_add(merge_table *table, const unsigned char *bytes, uint32_t alignment,
                             merge_section_info *info) {
  merge_entry *m = merge_hash_lookup(table, bytes, alignment, true);
  if (!m) return nullptr;
  if (!m->section_info) {
    // Growth starts above two entries per bucket, retired ones included because they still
    // lengthen the chains. The new entry is already in its chain and is rehashed with the rest.
    // From 2^28 entries on, the buckets stay as they are.
    if (++table->count > 2 * table->table.bucket_count && table->count < (1u << 28) &&
        !grow_buckets(table))
      return nullptr;
    m->section_info = info;
    if (table->last)
      table->last->next = m;
    else
      table->first = m;
    table->last = m;
  }
  return m;
}

using recorded_entities = std::vector<std::pair<uint32_t, merge_entry *>>;

// Cuts the section into entities and notes each one with its offset. The offsets come out strictly
// ascending, which the binary search in recorded_entity needs.
bool record_entities_of(merge_section_info *info, recorded_entities &recorded) {
  merge_table *table = info->table;
  tarn_section *section = info->section;
  uint32_t size = section->raw_size;
  uint32_t section_alignment = uint32_t(1) << section->alignment_power;
  uint32_t char_size = table->entity_size;
  if (!table->strings) {
    for (uint32_t offset = 0; offset < size; offset += char_size) {
      // Alignment 1 is enough for constants: entity_size_fits admitted only sizes that are
      // multiples of the section alignment, so entities packed from offset 0 stay aligned.
      merge_entry *m = merge_table_add(table, info->contents + offset, 1, info);
      if (!m) return false;
      recorded.emplace_back(offset, m);
    }
    return true;
  }
  bool empty_added = false;
  uint32_t offset = 0;
  while (offset < size) {
    // The lowest set bit of the offset is the alignment the string really has. With a section
    // alignment of 8, offset 12 gives 4 and offset 16 gives 16, cut down to 8; offset 0 has no set
    // bit and takes 8.
    uint32_t alignment = offset & -offset;
    if (offset == 0 || alignment > section_alignment) alignment = section_alignment;
    merge_entry *m = merge_table_add(table, info->contents + offset, alignment, info);
    if (!m) return false;
    recorded.emplace_back(offset, m);
    offset += m->length;
    // Zero characters after a string are padding, except that the first one on a section alignment
    // boundary is kept as an empty string, once per section. With alignment 4, "ab" and six zero
    // bytes record "ab" at 0 and an empty string at 4; offsets 3 and 5 to 7 record nothing.
    for (; offset < size && is_zero_character(info->contents + offset, char_size);
         offset += char_size) {
      if (empty_added || (offset & (section_alignment - 1)) != 0) continue;
      merge_entry *empty = merge_table_add(table, info->contents + offset, section_alignment, info);
      if (!empty) return false;
      recorded.emplace_back(offset, empty);
      empty_added = true;
    }
  }
  return true;
}

bool record_entities(merge_section_info *info) {
  recorded_entities recorded;
  if (!record_entities_of(info, recorded)) return false;
  tarn_hash_table *t = &info->table->table;
  uint32_t count = uint32_t(recorded.size());
  info->entity_offsets = static_cast<uint32_t *>(tarn_hash_pool_alloc(t, count * sizeof(uint32_t)));
  info->entities =
      static_cast<merge_entry **>(tarn_hash_pool_alloc(t, count * sizeof(merge_entry *)));
  if (count != 0 && (!info->entity_offsets || !info->entities)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    info->entity_offsets[i] = recorded[i].first;
    info->entities[i] = recorded[i].second;
  }
  info->entity_count = count;
  return true;
}

// The entity recorded at `start` while it still holds its bytes (one that
// a stricter copy retired has none), or null.
merge_entry *recorded_entity(const merge_section_info *info, uint32_t start) {
  const uint32_t *begin = info->entity_offsets;
  const uint32_t *end = begin + info->entity_count;
  const uint32_t *at = std::lower_bound(begin, end, start);
  if (at == end || *at != start) return nullptr;
  merge_entry *m = info->entities[at - begin];
  return m->length != 0 ? m : nullptr;
}

// One failure undoes the whole list, sections already recorded included. With their info pointers
// null, the writer does nothing for them and the offset mapping just adds offset and addend.
bool merge_record_section(merge_section_info *list, merge_section_info *info) {
  if (record_entities(info)) return true;
  for (merge_section_info *s = list; s; s = s->next) *s->pointer_to_info = nullptr;
  return false;
}

// Equal lengths are ordered by their bytes, and live entries differ in one or the other, so the
// result does not depend on how qsort treats ties.
int merge_compare_length_desc(const void *a, const void *b) {
  const merge_entry *x = *static_cast<merge_entry *const *>(a);
  const merge_entry *y = *static_cast<merge_entry *const *>(b);
  if (x->length != y->length) return x->length > y->length ? -1 : 1;
  return memcmp(x->root.key, y->root.key, x->length);
}

const unsigned char *key_bytes(const merge_entry *m) {
  return reinterpret_cast<const unsigned char *>(m->root.key);
}

// Points at the terminator, since length counts it; the text lies just before.
const unsigned char *text_end(const merge_entry *m, uint32_t char_size) {
  return key_bytes(m) + m->length - char_size;
}

// Whether a's text read backwards from its terminator sorts before b's.
// In this order every string comes right before the strings it ends.
bool tail_before(const merge_entry *a, const merge_entry *b, uint32_t char_size) {
  const unsigned char *x = text_end(a, char_size), *y = text_end(b, char_size);
  uint32_t common = (a->length < b->length ? a->length : b->length) - char_size;
  // Index 1 is the last byte of the text. The cast comes before the minus because negating a
  // uint32_t would wrap to a large positive index. The order runs "bc", "abc", "xbc".
  for (uint32_t i = 1; i <= common; ++i)
    if (x[-int64_t(i)] != y[-int64_t(i)]) return x[-int64_t(i)] < y[-int64_t(i)];
  return a->length < b->length;
}

bool ends_with(const merge_entry *longer, const merge_entry *shorter, uint32_t char_size) {
  uint32_t text = shorter->length - char_size;
  if (longer->length <= shorter->length) return false;
  return memcmp(text_end(longer, char_size) - text, text_end(shorter, char_size) - text, text) == 0;
}

// Whether `shorter` can be stored at the end of `longer`, at an offset its
// alignment allows.
bool can_hold(const merge_entry *longer, const merge_entry *shorter) {
  // Alignments are powers of two, so a longer string at least as aligned leaves only the distance
  // to check. "abcdef" (length 7) holds "def" (length 4) at distance 3, which suits alignment 1
  // but not 2 or 4.
  if (longer->alignment < shorter->alignment) return false;
  return (longer->length - shorter->length) % shorter->alignment == 0;
}

// `live` is sorted by decreasing length. Each string, taken in that order,
// becomes a suffix of the first earlier string still stored whole that
// ends with it and can hold it; otherwise it is stored whole. (Looking the
// candidates up by their last four, or for shorter strings their last one,
// characters finds the same string: within one key the candidates come in
// that order.) The strings a string ends follow it in the tail order, so
// the candidates are one run there, and all such runs together are no
// longer than the texts.
void find_suffixes(merge_table *table, std::vector<merge_entry *> &live) {
  uint32_t char_size = table->entity_size;
  size_t count = live.size();
  while (count > 0 && live[count - 1]->length <= char_size) --count;
  // Sorted on the last eight bytes first, read backwards and padded with
  // zeros: a smaller key is a string earlier in the tail order, and equal
  // keys are told apart by the strings themselves.
  std::vector<std::pair<uint64_t, uint32_t>> keyed(count);
  // The last byte of the text lands in the top byte of the key: one-byte "abc" gives
  // 0x6362610000000000.
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *end = text_end(live[i], char_size);
    uint32_t text = live[i]->length - char_size;
    uint64_t key = 0;
    for (uint32_t k = 1; k <= 8; ++k) key = key << 8 | (k <= text ? end[-int64_t(k)] : 0);
    keyed[i] = {key, i};
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
    if (a.first != b.first) return a.first < b.first;
    return tail_before(live[a.second], live[b.second], char_size);
  });
  std::vector<uint32_t> by_tail(count), tail_position(count);
  for (uint32_t p = 0; p < count; ++p) {
    by_tail[p] = keyed[p].second;
    tail_position[keyed[p].second] = p;
  }

  // Going from long to short settles every longer string first, and alignment 0 marks those
  // already turned into suffixes. With "abc", "bc" and "c" at alignment 1, "bc" goes into "abc";
  // "c" passes over "bc" and also takes "abc". So u.suffix leads straight to a string stored
  // whole.
  for (uint32_t i = 0; i < count; ++i) {
    merge_entry *m = live[i];
    uint32_t best = UINT32_MAX;
    for (uint32_t p = tail_position[i] + 1; p < count; ++p) {
      uint32_t candidate = by_tail[p];
      merge_entry *longer = live[candidate];
      if (!ends_with(longer, m, char_size)) break;
      if (candidate < best && longer->alignment != 0 && can_hold(longer, m)) best = candidate;
    }
    if (best == UINT32_MAX) continue;
    m->u.suffix = live[best];
    m->alignment = 0;
  }
}

// Offsets along the first-seen list, each holding section's share
// starting at 0; each section's size becomes its share's size.
void assign_offsets(merge_table *table) {
  merge_section_info *current = nullptr;
  uint32_t size = 0;
  for (merge_entry *m = table->first; m; m = m->next) {
    // Retired entries and suffixes take no room. Skipping them also preserves u.suffix, which
    // shares its storage with u.index.
    if (m->alignment == 0) continue;
    if (m->section_info != current) {
      if (current) current->section->cooked_size = size;
      current = m->section_info;
      current->first_entry = m;
      size = 0;
    }
    // Rounds up to the entry's alignment: size 5 with alignment 4 becomes (5 + 3) / 4 * 4 = 8.
    size = (size + m->alignment - 1) / m->alignment * m->alignment;
    m->u.index = size;
    size += m->length;
  }
  if (current) current->section->cooked_size = size;
}

void merge_strings_by_suffix(merge_table *table) {
  std::vector<merge_entry *> live;
  for (merge_entry *m = table->first; m; m = m->next)
    if (m->alignment != 0) live.push_back(m);
  qsort(live.data(), live.size(), sizeof live[0], merge_compare_length_desc);
  find_suffixes(table, live);

  // Must run before the loop below, which derives each suffix's place from the index of its longer
  // string. The loop leaves only strings stored whole on the list, as the writer expects.
  assign_offsets(table);
  merge_entry **link = &table->first;
  table->last = nullptr;
  while (merge_entry *m = *link) {
    if (m->alignment != 0) {
      table->last = m;
      link = &m->next;
      continue;
    }
    *link = m->next;
    // A retired entry just drops off the list; its stricter copy has an entry of its own.
    if (m->length == 0) continue;
    // Read u.suffix before u.index overwrites it. If "abc" (length 4) lies at 8, "bc" (length 3)
    // gets 8 + (4 - 3) = 9, in the section that holds "abc".
    merge_entry *longer = m->u.suffix;
    m->section_info = longer->section_info;
    m->alignment = longer->alignment;
    m->u.index = longer->u.index + (longer->length - m->length);
  }
}

// Writes from the current file position, which the caller must have set to the start of the
// section's share. The run ends at the first entry of another section, and gaps left by alignment
// are filled with zeros.
bool merge_emit_entries(tarn_descriptor *output, tarn_section *section, merge_entry *first) {
  merge_section_info *info = first->section_info;
  size_t pad_size = size_t(1) << section->output_section->alignment_power;
  std::vector<unsigned char> zeros(pad_size);
  uint32_t written = 0;
  for (merge_entry *m = first; m && m->section_info == info; m = m->next) {
    while (written < m->u.index) {
      size_t count = m->u.index - written;
      if (count > pad_size) count = pad_size;
      if (tarn_io_write(zeros.data(), count, output) != count) return false;
      written += uint32_t(count);
    }
    if (tarn_io_write(m->root.key, m->length, output) != m->length) return false;
    written += m->length;
  }
  return true;
}

bool entity_size_fits(const tarn_section *section) {
  uint32_t size = section->entry_size;
  uint64_t alignment = uint64_t(1) << section->alignment_power;
  // Entities smaller than the alignment are accepted only as strings with a power-of-two character
  // size, since strings carry their own alignment. One-byte strings aligned to 8 pass; 4-byte
  // constants aligned to 8 do not.
  if (size < alignment) return (section->flags & TARN_SEC_STRINGS) && (size & (size - 1)) == 0;
  if (size > alignment) return size % alignment == 0;
  return true;
}

merge_group *find_group(merge_group *groups, const tarn_section *section) {
  const uint32_t kind = TARN_SEC_MERGE | TARN_SEC_STRINGS;
  for (merge_group *g = groups; g; g = g->next) {
    // A group without a last section has been merged already or never received a section, so a
    // later section of the same kind opens a new group.
    if (!g->last) continue;
    const tarn_section *other = g->last->section;
    if ((other->flags & kind) == (section->flags & kind) &&
        other->entry_size == section->entry_size && strcmp(other->name, section->name) == 0)
      return g;
  }
  return nullptr;
}

}  // namespace

bool tarn_merge_section_add(tarn_descriptor *input, void **link_groups, tarn_section *section,
                            void **section_info) {
  // A section that cannot take part is no error: true comes back and *section_info is left
  // untouched. One with relocations stays out because its bytes are not final yet.
  if (section->raw_size == 0 || (section->flags & TARN_SEC_EXCLUDE) ||
      !(section->flags & TARN_SEC_MERGE) || section->entry_size == 0 || section->reloc_count != 0)
    return true;
  if (!entity_size_fits(section)) return true;

  auto *groups = static_cast<merge_group *>(*link_groups);
  merge_group *group = find_group(groups, section);
  if (!group) {
    group = static_cast<merge_group *>(tarn_pool_zalloc(input, sizeof(merge_group)));
    if (!group) return false;
    group->table =
        merge_table_create(input, section->entry_size, (section->flags & TARN_SEC_STRINGS) != 0);
    if (!group->table) return false;
    group->next = groups;
    *link_groups = group;
  }

  // Two zero characters past the copy end every string, so that a string
  // the section leaves unterminated can never be read beyond its bytes.
  uint64_t size =
      uint64_t(sizeof(merge_section_info)) + section->raw_size + 2 * section->entry_size;
  auto *info = static_cast<merge_section_info *>(tarn_pool_zalloc(input, size));
  if (!info) return false;
  if (!tarn_read_section_contents(input, section, info->contents, 0, section->raw_size)) {
    *section_info = nullptr;
    return false;
  }
  info->section = section;
  info->pointer_to_info = section_info;
  info->table = group->table;
  // The list is a ring whose last element points at the first, so one pointer per group gives both
  // ends and sections keep the order in which they were added.
  if (group->last) {
    info->next = group->last->next;
    group->last->next = info;
  } else {
    info->next = info;
  }
  group->last = info;
  *section_info = info;
  return true;
}

bool tarn_merge_section_groups(tarn_descriptor *, void *link_groups,
                               void (*unmerge)(tarn_descriptor *owner, tarn_section *section)) {
  for (auto *group = static_cast<merge_group *>(link_groups); group; group = group->next) {
    if (!group->last) continue;
    merge_section_info *list = group->last->next;
    // Opens the ring so that the walks below end at null; clearing last also closes the group to
    // further sections.
    group->last->next = nullptr;
    group->last = nullptr;

    bool recorded = true;
    for (merge_section_info *info = list; info && recorded; info = info->next) {
      // A section may have been excluded since it was added. Its entities must not enter the
      // table, or others could be mapped into a section that is not written.
      if (info->section->flags & TARN_SEC_EXCLUDE) {
        *info->pointer_to_info = nullptr;
        if (unmerge) unmerge(info->section->owner, info->section);
        continue;
      }
      recorded = merge_record_section(list, info);
    }
    if (!recorded) {
      // The sections are copied whole: their merge data is gone, so the
      // link must no longer treat them as merged.
      for (merge_section_info *info = list; info; info = info->next)
        if (unmerge && !(info->section->flags & TARN_SEC_EXCLUDE))
          unmerge(info->section->owner, info->section);
      continue;
    }
    merge_table *table = group->table;
    if (table->count == 0) continue;
    if (table->strings)
      merge_strings_by_suffix(table);
    else
      assign_offsets(table);
    // A section whose entities were all first seen elsewhere, or all became suffixes, has no share
    // and shrinks to nothing.
    for (merge_section_info *info = list; info; info = info->next)
      if (!info->first_entry) info->section->cooked_size = 0;
  }
  return true;
}

bool tarn_write_merged_section(tarn_descriptor *output, tarn_section *section, void *section_info) {
  auto *info = static_cast<merge_section_info *>(section_info);
  // Nothing to write is success: either the section is not merged or its share is empty.
  if (!info || !info->first_entry) return true;
  tarn_section *out = section->output_section;
  if (tarn_io_seek(output, long(out->file_position) + section->output_offset, SEEK_SET) != 0)
    return false;
  return merge_emit_entries(output, section, info->first_entry);
}

uint32_t _tarn_merged_section_offset(tarn_descriptor *, tarn_section **section, void *section_info,
                                     uint32_t offset, int32_t addend) {
  auto *info = static_cast<merge_section_info *>(section_info);
  if (!info) return uint32_t(offset + addend);
  tarn_section *input = *section;
  merge_table *table = info->table;
  // Computed in 64 bits so that a sum below zero wraps to a huge value and is caught as out of
  // range: offset 0 with addend -4 gives 2^64 - 4.
  uint64_t position = uint64_t(offset) + int64_t(addend);
  if (position >= input->raw_size) {
    // The position just past the last byte is a valid end address and maps quietly to the end of
    // the section's share; anything further is reported first.
    if (position > input->raw_size)
      tarn_current_error_handler()(_("%s: access beyond end of merged section (%ld + %ld)"),
                                   input->owner ? input->owner->file_name : "", long(offset),
                                   long(addend));
    return info->first_entry ? input->cooked_size : 0;
  }

  uint32_t char_size = table->entity_size;
  uint32_t start = uint32_t(position);
  if (table->strings) {
    // Rounds down to a character, then steps back until the character before is a terminator. In
    // "ab", zero, "cd", zero, position 4 goes back to 3, and the result is the index of "cd" plus
    // 1.
    start -= start % char_size;
    while (start >= char_size && !is_zero_character(info->contents + start - char_size, char_size))
      start -= char_size;
  } else {
    start -= start % char_size;
  }

  merge_entry *m = recorded_entity(info, start);
  // Reached for an entity retired by a stricter copy, which is found by its bytes, and for
  // padding, which reads as an empty string and is found if the table holds one.
  if (!m) m = merge_hash_lookup(table, info->contents + start, 0, false);
  if (!m) {
    // Padding between strings holds no entity; it maps onto a terminator.
    uint32_t at = uint32_t(position) - uint32_t(position) % char_size;
    if (!table->strings || !is_zero_character(info->contents + at, char_size) || !table->first)
      _tarn_fatal_internal_error(__FILE_NAME__, __LINE__, "_tarn_merged_section_offset");
    // Any terminator will do, so the first stored string's is used. Start is set back so that the
    // return below yields index + length - char_size plus the position within the character. With
    // one-byte characters, position 7 and length 4, start is 4 and the result is index + 3.
    // Wrapping below zero cancels out in the subtraction.
    m = table->first;
    start = (uint32_t(position) / char_size + 1) * char_size - m->length;
  }
  *section = m->section_info->section;
  return m->u.index + (uint32_t(position) - start);
}

// The entries and the per-section entity arrays come from the tables' pools, so no merged section
// may be written or mapped after this.
void tarn_merge_release(void *link_groups) {
  for (auto *group = static_cast<merge_group *>(link_groups); group; group = group->next)
    if (group->table) tarn_hash_table_release(&group->table->table);
}
