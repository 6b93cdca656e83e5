// Sections: the standard sections, the name table, making and finding
// sections, and bounded access to their contents.
#include "tarn/section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/hash.h"
#include "tarn/linker.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

namespace {

// The section record lives inside its name-table entry.
struct section_entry {
  // root must stay the first member, because the table deals in pointers to it and section_of
  // casts them back to the whole entry.
  tarn_hash_entry root;
  tarn_section section;
};

// Valid only for entries allocated with room for a section_entry, as _tarn_section_entry_new does
// when it is given no entry.
tarn_section *section_of(tarn_hash_entry *entry) {
  return &reinterpret_cast<section_entry *>(entry)->section;
}

tarn_symbol common_symbol = {nullptr, "*COM*", 0, TARN_SYM_SECTION, &tarn_common_section, nullptr};
tarn_symbol undefined_symbol = {nullptr, "*UND*", 0, TARN_SYM_SECTION, &tarn_undefined_section,
                                nullptr};
tarn_symbol absolute_symbol = {nullptr, "*ABS*", 0, TARN_SYM_SECTION, &tarn_absolute_section,
                               nullptr};
tarn_symbol indirect_symbol = {nullptr, "*IND*", 0, TARN_SYM_SECTION, &tarn_indirect_section,
                               nullptr};

// Ids of ordinary sections follow those of the standard sections with room
// to spare.
int next_section_id = 16;

constexpr const char *standard_names[] = {"*ABS*", "*COM*", "*UND*", "*IND*"};

bool is_standard_name(const char *name) {
  for (const char *standard : standard_names)
    if (strcmp(name, standard) == 0) return true;
  return false;
}

// True means the caller must give up, with the error already recorded. Section layout is frozen
// once contents have been written, so making and resizing sections both ask here first.
bool refuse_after_output_begun(const tarn_descriptor *descriptor) {
  if (!descriptor->output_begun) return false;
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return true;
}

// A checked range [offset, offset + count) of a section of the given size;
// the sum is formed wide so that it cannot wrap.
bool range_fits(uint32_t size, uint32_t offset, uint32_t count) {
  // With size 0xFFFFFFFF and offset and count both 0x80000000, the first two tests pass and a
  // 32-bit sum would wrap to 0. The 64-bit sum is 0x100000000 and is refused. An empty range at
  // offset == size fits.
  return offset <= size && count <= size && uint64_t{offset} + count <= size;
}

}  // namespace

// The section is its own output section and has its symbol wired both ways. The owner is not named
// and so stays null, which is how tarn_exclude_section_from_output recognises an output that
// belongs to no descriptor.
#define TARN_STANDARD_SECTION(object, section_name, section_id, section_flags, section_symbol) \
  tarn_section object = {.name = section_name,                                             \
                         .id = section_id,                                                 \
                         .flags = section_flags,                                           \
                         .state = TARN_SEC_STATE_GC_KEPT,                                  \
                         .output_section = &object,                                        \
                         .symbol = &section_symbol,                                        \
                         .symbol_ref = &object.symbol}

TARN_STANDARD_SECTION(tarn_common_section, "*COM*", 0, TARN_SEC_IS_COMMON, common_symbol);
TARN_STANDARD_SECTION(tarn_undefined_section, "*UND*", 1, 0, undefined_symbol);
TARN_STANDARD_SECTION(tarn_absolute_section, "*ABS*", 2, 0, absolute_symbol);
TARN_STANDARD_SECTION(tarn_indirect_section, "*IND*", 3, 0, indirect_symbol);

// An entry passed in was allocated by the caller, which may have made it larger to hold more than
// a section_entry; only a null one is allocated here, from the table's pool.
tarn_hash_entry *_tarn_section_entry_new(tarn_hash_entry *entry, tarn_hash_table *table,
                                         const char *key) {
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(section_entry)));
    if (!entry) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, key);
  // The zeroed name marks the entry as holding no section yet, which lookups and the making
  // functions test for. The zeroed next pointer ends the list once the section is appended.
  if (entry) memset(section_of(entry), 0, sizeof(tarn_section));
  return entry;
}

// Completes a zeroed section whose name the caller has already set, since the symbol takes its
// name from it. The id and index are provisional until the end: on failure neither counter has
// moved, and the next section gets the same numbers.
tarn_section *_tarn_init_new_section(tarn_descriptor *descriptor, tarn_section *section) {
  section->id = next_section_id;
  section->index = descriptor->section_count;
  section->owner = descriptor;

  tarn_symbol *symbol = descriptor->target->make_empty_symbol(descriptor);
  if (!symbol) return nullptr;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->section = section;
  symbol->flags = TARN_SYM_SECTION;
  section->symbol = symbol;
  section->symbol_ref = &section->symbol;

  // The hook sees the id, index, owner and symbol filled in, but the section is not in the
  // descriptor's list yet, so a refusal needs no unlinking.
  if (!descriptor->target->new_section_hook(descriptor, section)) return nullptr;

  // Only a section that is complete takes an id and a place in the list.
  ++next_section_id;
  ++descriptor->section_count;
  *descriptor->section_tail = section;
  // The tail is the address of the last next field, or of the list head when the list is empty, so
  // appending needs neither a walk nor a special case.
  descriptor->section_tail = &section->next;
  return section;
}

// Forgets the sections without freeing them: their entries are merely unhooked from the buckets.
// next_section_id is left alone, so sections made afterwards still get fresh ids.
void tarn_reset_section_list(tarn_descriptor *descriptor) {
  descriptor->sections = nullptr;
  descriptor->section_tail = &descriptor->sections;
  descriptor->section_count = 0;
  tarn_hash_table &table = descriptor->section_table;
  if (table.buckets) memset(table.buckets, 0, table.bucket_count * sizeof(tarn_hash_entry *));
}

tarn_section *tarn_find_section(tarn_descriptor *descriptor, const char *name) {
  tarn_hash_entry *entry = tarn_hash_lookup(&descriptor->section_table, name, false, false);
  if (!entry) return nullptr;
  // An entry whose section could not be completed holds no section.
  tarn_section *section = section_of(entry);
  return section->name ? section : nullptr;
}

// Returns a newly allocated "templ.N" that no section found by name has. For ".text" with *counter
// at 3 and ".text.3" taken, the result is ".text.4" and *counter becomes 5. The name is not
// reserved, so without a counter a second call before the section is made gives the same answer.
char *tarn_get_unique_section_name(tarn_descriptor *descriptor, const char *templ,
                                   int *counter) {
  // The 8 extra bytes hold the dot, up to six digits and the terminator, which is why the loop
  // must stop before 1000000.
  size_t size = strlen(templ) + 8;
  char *name = static_cast<char *>(tarn_checked_malloc(size));
  if (!name) return nullptr;
  int number = counter ? *counter : 1;
  for (;; ++number) {
    if (number >= 1000000) TARN_FATAL();
    snprintf(name, size, "%s.%d", templ, number);
    if (!tarn_find_section(descriptor, name)) break;
  }
  if (counter) *counter = number + 1;
  return name;
}

// The standard sections are shared between descriptors, so they are returned as they are and never
// join this descriptor's list or count.
tarn_section *tarn_make_section_or_standard(tarn_descriptor *descriptor, const char *name) {
  if (refuse_after_output_begun(descriptor)) return nullptr;
  if (strcmp(name, "*ABS*") == 0) return &tarn_absolute_section;
  if (strcmp(name, "*COM*") == 0) return &tarn_common_section;
  if (strcmp(name, "*UND*") == 0) return &tarn_undefined_section;
  if (strcmp(name, "*IND*") == 0) return &tarn_indirect_section;
  return tarn_make_section(descriptor, name);
}

// Asking again for a name returns the section made before, not a new one. A standard name gives
// null with no error recorded here.
tarn_section *tarn_make_section(tarn_descriptor *descriptor, const char *name) {
  if (refuse_after_output_begun(descriptor)) return nullptr;
  if (is_standard_name(name)) return nullptr;
  tarn_hash_entry *entry = tarn_hash_lookup(&descriptor->section_table, name, true, false);
  if (!entry) return nullptr;
  tarn_section *section = section_of(entry);
  if (section->name) return section;  // made before
  // The pointer itself is kept, so the string must live as long as the section.
  section->name = name;
  if (_tarn_init_new_section(descriptor, section)) return section;
  section->name = nullptr;  // the entry stays empty for a later attempt
  return nullptr;
}

// Unlike tarn_make_section, this accepts standard names and makes a further section when the name
// is taken. The first of a name lives in the table entry; later ones are reached through the
// section list.
tarn_section *tarn_make_section_always(tarn_descriptor *descriptor, const char *name) {
  if (refuse_after_output_begun(descriptor)) return nullptr;
  tarn_hash_entry *entry = tarn_hash_lookup(&descriptor->section_table, name, true, false);
  if (!entry) return nullptr;
  tarn_section *section = section_of(entry);
  // Lookups by name keep finding the first section of that name.
  if (section->name) return tarn_make_section_apart(descriptor, name);
  section->name = name;
  if (_tarn_init_new_section(descriptor, section)) return section;
  section->name = nullptr;
  return nullptr;
}

// The section bypasses the name table, so tarn_find_section cannot return it. The pool memory must
// come zeroed, because the list relies on a null next.
tarn_section *tarn_make_section_apart(tarn_descriptor *descriptor, const char *name) {
  if (refuse_after_output_begun(descriptor)) return nullptr;
  auto *section = static_cast<tarn_section *>(tarn_pool_zalloc(descriptor, sizeof(tarn_section)));
  if (!section) return nullptr;
  section->name = name;
  return _tarn_init_new_section(descriptor, section);
}

bool tarn_set_section_flags(tarn_descriptor *, tarn_section *section, uint32_t flags) {
  section->flags = flags;
  return true;
}

// The next pointer is read after fn returns, so sections that fn appends are visited too. A list
// that disagrees with section_count is a fatal internal error.
void tarn_map_over_sections(tarn_descriptor *descriptor,
                            void (*fn)(tarn_descriptor *descriptor, tarn_section *section,
                                       void *data),
                            void *data) {
  int visited = 0;
  for (tarn_section *section = descriptor->sections; section; section = section->next) {
    fn(descriptor, section, data);
    ++visited;
  }
  if (visited != descriptor->section_count) TARN_FATAL();
}

// Must come before the contents are written, since tarn_set_section_contents checks its range
// against the size.
bool tarn_set_section_size(tarn_descriptor *descriptor, tarn_section *section, uint32_t size) {
  if (refuse_after_output_begun(descriptor)) return false;
  section->raw_size = size;
  section->cooked_size = size;
  return true;
}

bool tarn_set_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                               const void *buffer, uint32_t offset, uint32_t count) {
  if (!(section->flags & TARN_SEC_HAS_CONTENTS)) {
    tarn_record_error(TARN_ERR_NO_CONTENTS);
    return false;
  }
  if (!range_fits(tarn_section_size(section), offset, count)) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  switch (descriptor->direction) {
    case TARN_DIR_NONE:
    case TARN_DIR_READ:
      tarn_record_error(TARN_ERR_INVALID_OPERATION);
      return false;
    case TARN_DIR_BOTH:
      // A descriptor open both ways counts as begun even if the write below fails; one open for
      // writing only is marked after the target succeeds.
      descriptor->output_begun = true;
      break;
    case TARN_DIR_WRITE:
      break;
  }
  // Keeps the in-memory copy in step with the output. A caller that edited that copy in place
  // passes its own address, and there is nothing to copy.
  if (section->contents && buffer != section->contents + offset && count != 0)
    memcpy(section->contents + offset, buffer, count);
  if (!descriptor->target->set_section_contents(descriptor, section, buffer, offset, count))
    return false;
  descriptor->output_begun = true;
  return true;
}

bool tarn_read_section_contents(tarn_descriptor *descriptor, tarn_section *section, void *buffer,
                                uint32_t offset, uint32_t count) {
  // Tested before the range, so a zero-filled section yields zeros for whatever offset and count
  // are asked.
  if (section->flags & TARN_SEC_ZERO_FILLED) {
    memset(buffer, 0, count);
    return true;
  }
  if (!range_fits(section->raw_size, offset, count)) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  if (count == 0) return true;
  // Here the range has been checked, so a section without contents reads as zeros only within its
  // raw size.
  if (!(section->flags & TARN_SEC_HAS_CONTENTS)) {
    memset(buffer, 0, count);
    return true;
  }
  if (section->flags & TARN_SEC_IN_MEMORY) {
    memcpy(buffer, section->contents + offset, count);
    return true;
  }
  return descriptor->target->get_section_contents(descriptor, section, buffer, offset, count);
}

bool _tarn_section_fits_file(tarn_descriptor *descriptor, const tarn_section *section) {
  if (!(section->flags & TARN_SEC_HAS_CONTENTS) || (section->flags & TARN_SEC_IN_MEMORY))
    return true;
  // A negative size is taken as 0; converted directly to unsigned it would become huge and let
  // every section pass.
  uint64_t file_size = uint64_t(std::max(tarn_io_size(descriptor), 0L));
  // The sum is 64 bits wide and cannot wrap. Position 0x100, origin 0x40 and raw size 0x20 need a
  // file of at least 0x160 bytes.
  if (uint64_t(section->file_position) + descriptor->origin + section->raw_size <= file_size)
    return true;
  tarn_record_error(TARN_ERR_TRUNCATED);
  return false;
}

bool _tarn_sections_fit_file(tarn_descriptor *descriptor) {
  for (const tarn_section *s = descriptor->sections; s; s = s->next)
    if (!_tarn_section_fits_file(descriptor, s)) return false;
  return true;
}

bool _tarn_generic_discard_group(tarn_descriptor *, tarn_section *) { return true; }

// The input sections of each output section, in input and section order,
// each list with the position of its first section that may still go to
// the output. Exclusion is for good, so that position only moves forward
// and the exclusions of one link walk each list once.
struct tarn_output_section_inputs {
  struct members {
    std::vector<tarn_section *> sections;
    // Sections before this position were excluded or sent elsewhere when the scan passed them.
    size_t first_live = 0;
  };
  const tarn_descriptor *output = nullptr;
  int output_section_count = 0;  // of the output when gathered
  std::unordered_map<const tarn_section *, members> of;
};

namespace {

// The inputs are mapped to their output sections before any of their
// sections is excluded; an output whose section count changed since the
// lists were taken has been mapped again.
tarn_output_section_inputs &output_section_inputs(tarn_link_info *info,
                                                  const tarn_section *output) {
  // The index is kept in the link info and reused while the output and its section count are the
  // same. A rebuild replaces the object, so a returned reference must not be held across calls.
  // The output must have an owner.
  std::shared_ptr<tarn_output_section_inputs> &index = info->output_section_inputs;
  if (index && index->output == output->owner &&
      index->output_section_count == output->owner->section_count)
    return *index;
  index = std::make_shared<tarn_output_section_inputs>();
  index->output = output->owner;
  index->output_section_count = output->owner->section_count;
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next)
    for (tarn_section *s = input->sections; s; s = s->next)
      if (s->output_section && s->output_section->owner == output->owner)
        index->of[s->output_section].sections.push_back(s);
  return *index;
}

}  // namespace

// Excludes an input section, and its output section too once no live input remains. With inputs A,
// B and C, excluding B stops the scan at A; excluding A moves it past A and B to C; excluding C
// runs it off the end and the output is flagged.
void tarn_exclude_section_from_output(tarn_link_info *info, tarn_section *section) {
  // Set before the scan, which would otherwise count this very section as live.
  section->flags |= TARN_SEC_EXCLUDE;
  tarn_section *output = section->output_section;
  if (!output || !output->owner) return;
  tarn_output_section_inputs &index = output_section_inputs(info, output);
  auto found = index.of.find(output);
  if (found != index.of.end()) {
    tarn_output_section_inputs::members &members = found->second;
    for (; members.first_live < members.sections.size(); ++members.first_live) {
      const tarn_section *s = members.sections[members.first_live];
      // The mapping is compared again because a section may have been given another output since
      // the lists were gathered.
      if (s->output_section == output && !(s->flags & TARN_SEC_EXCLUDE)) return;
    }
  }
  // Also reached when no input was gathered for this output.
  output->flags |= TARN_SEC_EXCLUDE;
}
