// Services of the ELF link that run between the intake and the final link:
// garbage collection of unreferenced input sections (with the virtual-table
// records that let unused slots go), the pointer slots of linker sections,
// GOT offsets, and the pruning of ".eh_frame" and ".stab" entries that
// describe discarded sections.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-eh-frame.h"
#include "tarn/elf-link.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/stabs.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

// Reports a failed condition without leaving the function itself, so code after a LINK_ASSERT
// tests the same condition again before it relies on it.
#define LINK_ASSERT(condition) ((condition) ? (void)0 : _tarn_report_assertion("elflink", __LINE__))

// Records the error and yields false, so that a bool function can record and return in one
// statement.
bool fail(tarn_error_code code) {
  tarn_record_error(code);
  return false;
}

// The cast holds only for entries of an ELF link table. tarn_elf32_sweep_unused_sections therefore
// checks table_kind before it walks the table.
inline tarn_elf_link_hash_entry *elf_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
}

tarn_elf_link_hash_table *elf_table_of(tarn_link_info *info) {
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
}

// u.defined may be read only for these two kinds, because u holds other data for the others, such
// as u.indirect. Callers test this before they touch the section or value.
bool is_defined(const tarn_elf_link_hash_entry *h) {
  return h->root.kind == TARN_LINK_DEFINED || h->root.kind == TARN_LINK_DEFINED_WEAK;
}

// Goes through any number of links, in contrast to past_warning, which takes one step and leaves
// an indirect entry as it is. The chain must end in an entry of another kind.
tarn_elf_link_hash_entry *follow_links(tarn_elf_link_hash_entry *entry) {
  while (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING)
    entry = elf_entry(entry->root.u.indirect.target);
  return entry;
}

// A warning entry stands for the entry it warns about.
tarn_elf_link_hash_entry *past_warning(tarn_link_hash_entry *entry) {
  if (entry->kind == TARN_LINK_WARNING) entry = entry->u.indirect.target;
  return elf_entry(entry);
}

// The private_data test matters as much as the flavour: callers go on to read the ELF object
// record of the input.
bool is_elf_object(const tarn_descriptor *d) {
  return d->target->flavour == TARN_FLAVOUR_ELF && d->format == TARN_FORMAT_OBJECT &&
         d->private_data != nullptr;
}

// The kept bit is both the verdict of the collection and the visited mark of the marking pass.
bool is_kept(const tarn_section *s) { return (s->state & TARN_SEC_STATE_GC_KEPT) != 0; }

// Some back ends expand one relocation of the file into several internal ones, so an internal
// array holds reloc_count times this number. With reloc_count 10 and 3 per entry it has 30
// elements. A zero in the back end's table counts as 1.
unsigned relocs_per_entry(const tarn_descriptor *d) {
  unsigned per = tarn_elf_backend_of(d)->size_info->relocs_per_entry;
  return per ? per : 1;
}

// The index of the input's first external symbol, and the number of its
// local symbols.
uint32_t first_external(const tarn_descriptor *input) {
  // In a split table the header's info field is the index of the first non-local symbol. In a
  // table that is not split, locals and globals are mixed, so symbol_entries starts at symbol 0.
  const tarn_elf_object_record *o = tarn_elf_object_of(input);
  return o->symtab_not_split ? 0 : o->symtab_header.info;
}
uint32_t local_count(tarn_descriptor *input) {
  const tarn_elf_object_record *o = tarn_elf_object_of(input);
  uint32_t total = tarn_elf_symbol_table_count(input);
  if (o->symtab_not_split) return total;
  // The header's info field is capped by the real number of symbols, so a header claiming 100
  // locals in a table of 40 gives 40. An unsplit table counts all its symbols here, and callers
  // must then look at the binding as well.
  return o->symtab_header.info < total ? o->symtab_header.info : total;
}

// The entry of an external symbol, or null.
tarn_elf_link_hash_entry *external_entry(tarn_descriptor *input, uint32_t index) {
  // symbol_entries has no slots for the leading locals. With a first external of 12 and 20 symbols
  // in all, index 15 is slot 3, while 11 and 20 both give null. A slot inside the range may be
  // null too, so callers check the result.
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  uint32_t first = first_external(input);
  uint32_t total = tarn_elf_symbol_table_count(input);
  if (!o->symbol_entries || index < first || index >= total) return nullptr;
  return o->symbol_entries[index - first];
}

// Local symbols read for one pass; given back to the cache or freed.
struct local_symbols {
  // owned is true when the array was read for this pass alone; it is false when the array is the
  // object's own cached copy, which must not be freed.
  tarn_elf_internal_symbol *symbols = nullptr;
  uint32_t count = 0;
  bool owned = false;
};

bool read_locals(tarn_descriptor *input, local_symbols *locals) {
  locals->symbols = tarn_elf_local_symbols(input, &locals->count, &locals->owned);
  // A null array is a failure only when there are locals to read; an input without any succeeds
  // with null.
  return locals->symbols || locals->count == 0;
}

void finish_locals(tarn_descriptor *input, tarn_link_info *info, local_symbols *locals) {
  // This call may free the array, so the pointer is cleared and no entry of it may be used
  // afterwards.
  tarn_elf_keep_local_symbols(input, locals->symbols, locals->owned, info->keep_memory);
  locals->symbols = nullptr;
}

// ---------------------------------------------------------------------------
// Virtual tables.

tarn_elf_link_hash_entry *const NO_PARENT =
    reinterpret_cast<tarn_elf_link_hash_entry *>(~uintptr_t(0));

// The used array: a done flag, then one flag per slot.
uint8_t *used_flags(const tarn_elf_link_hash_entry *h) {
  // Null until a slot use is recorded or inherited. Index 0 is the done flag, so the flag of slot
  // i is at index 1 + i.
  return static_cast<uint8_t *>(h->vtable_entries_used);
}
unsigned slot_width(const tarn_descriptor *d) {
  unsigned width = tarn_elf_backend_of(d)->size_info->file_alignment;
  return width ? width : 4;
}

// in_progress holds the entries on the current recursion path, which is what reveals a cycle of
// parents; each is taken out again once its parent is finished.
struct inherit_walk {
  unsigned width;
  std::unordered_set<tarn_elf_link_hash_entry *> in_progress;
};

// A derived table uses every slot its parent uses.
void inherit_vtable_use(tarn_elf_link_hash_entry *h, inherit_walk *walk) {
  // A null parent means that no inheritance was recorded, and NO_PARENT marks the root of a
  // hierarchy. Neither has anything to hand down, and NO_PARENT must not be dereferenced.
  tarn_elf_link_hash_entry *parent = h->vtable_parent;
  if (!parent || parent == NO_PARENT) return;
  uint8_t *used = used_flags(h);
  if (used && used[0]) return;
  // A chain of parents that comes back to itself has nothing to inherit.
  if (!walk->in_progress.insert(h).second) return;
  // The parent is brought up to date first, so that what it inherits itself is passed on and one
  // level of copying is enough here.
  inherit_vtable_use(parent, walk);
  walk->in_progress.erase(h);
  // A table with no recorded use of its own shares the parent's array instead of copying it. A
  // later visit would merge that array with itself, which changes nothing.
  if (!used) {
    h->vtable_entries_used = parent->vtable_entries_used;
    h->vtable_entries_size = parent->vtable_entries_size;
    return;
  }
  used[0] = 1;
  const uint8_t *parent_used = used_flags(parent);
  if (!parent_used) return;
  // The two tables may differ in length, so the loop stops at the shorter limit. A recorded size
  // of 16 with 4-byte slots has flags for slots 0 to 4, hence the + 1 for the array that is
  // written.
  unsigned own_slots = h->vtable_entries_size / walk->width + 1;
  unsigned slots = parent->vtable_entries_size / walk->width;
  for (unsigned i = 0; i < slots && i < own_slots; ++i)
    if (parent_used[1 + i]) used[1 + i] = 1;
}

bool elf_gc_inherit_vtable_use(tarn_link_hash_entry *entry, void *data) {
  // Returns true throughout, so that the walk reaches the whole table; inheriting has no failure
  // to report.
  inherit_vtable_use(past_warning(entry), static_cast<inherit_walk *>(data));
  return true;
}

// ok carries a failure out of the walk, since a false return from the callback only stops it.
struct drop_walk {
  unsigned width;
  bool ok;
};

// Relocations in a virtual table for slots nobody calls through are zeroed,
// so that they keep no function alive.
bool elf_gc_drop_unused_vtable_relocs(tarn_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<drop_walk *>(data);
  tarn_elf_link_hash_entry *h = past_warning(entry);
  // Only entries with a recorded parent are known to be virtual tables; the relocations of other
  // symbols stay untouched. Root tables pass this test because NO_PARENT is not null.
  if (!h->vtable_parent) return true;
  LINK_ASSERT(is_defined(h));
  if (!is_defined(h)) return true;
  tarn_section *section = h->root.u.defined.section;
  if (!section || !section->owner || !is_elf_object(section->owner)) return true;
  if (!(section->flags & TARN_SEC_RELOC) || section->reloc_count == 0) return true;
  // Asks for the relocations to be kept in memory whatever info->keep_memory says: the zeroing
  // below is done in this array, and mark_reached must later see the changed relocations, not a
  // fresh read from the file. For the same reason the array is not released here.
  tarn_elf_internal_reloc *relocs =
      tarn_elf32_load_internal_relocs(section->owner, section, nullptr, nullptr, true);
  if (!relocs) {
    walk->ok = false;
    return false;
  }
  const uint8_t *used = used_flags(h);
  uint32_t start = h->root.u.defined.value;
  // The end is computed in 64 bits, so a large value plus size cannot wrap round and hide the
  // table's relocations.
  uint64_t end = uint64_t(start) + h->size;
  unsigned total = section->reloc_count * relocs_per_entry(section->owner);
  for (unsigned i = 0; i < total; ++i) {
    tarn_elf_internal_reloc &r = relocs[i];
    if (r.offset < start || r.offset >= end) continue;
    // For a table at 0x20 with 4-byte slots, a relocation at 0x2c gives at = 12, slot 3, whose
    // flag is used[4].
    uint32_t at = r.offset - start;
    // The size test comes before the array access, as offsets beyond the recorded size have no
    // flag. A zeroed relocation has symbol index 0, which mark_reached skips, so the function it
    // named is no longer held by this slot.
    if (!used || at >= h->vtable_entries_size || !used[1 + at / walk->width])
      r = tarn_elf_internal_reloc{};
  }
  return true;
}

// ---------------------------------------------------------------------------
// Marking and sweeping.

// Marks the sections reached from the relocations of one kept section, and
// queues those of ELF inputs for the same treatment.
bool mark_reached(tarn_link_info *info, tarn_section *section,
                  decltype(tarn_elf_backend::gc_mark_hook) hook,
                  std::vector<tarn_section *> *pending) {
  tarn_descriptor *input = section->owner;
  local_symbols locals;
  // Both failure paths return false and end the whole collection. If the relocations cannot be
  // loaded, the local symbols must still be handed back first.
  if (!read_locals(input, &locals)) return false;
  tarn_elf_internal_reloc *relocs =
      tarn_elf32_load_internal_relocs(input, section, nullptr, nullptr, info->keep_memory);
  if (!relocs) {
    finish_locals(input, info, &locals);
    return false;
  }
  unsigned per = relocs_per_entry(input);
  for (unsigned i = 0; i < section->reloc_count; ++i) {
    // Only the first internal relocation of each group is looked at; the index is scaled by the
    // group size, so with 3 per entry relocation 2 is element 6.
    tarn_elf_internal_reloc *r = &relocs[size_t(i) * per];
    uint32_t index = elf32_reloc_symbol(r->info);
    // Index 0 means that the relocation has no symbol. This also passes over the virtual-table
    // relocations that elf_gc_drop_unused_vtable_relocs zeroed.
    if (index == 0) continue;
    tarn_section *reached;
    // The index alone does not settle it: in an unsplit table locals.count covers all symbols,
    // globals included, so the binding has to be checked too. The hook gets either a local symbol
    // or a hash entry, with null for the other.
    if (index < locals.count && elf_symbol_binding(locals.symbols[index].info) == STB_LOCAL) {
      reached = hook(section, info, r, nullptr, &locals.symbols[index]);
    } else {
      // A symbol the intake passed over (a local among the globals of a
      // malformed table) has no entry and keeps nothing alive.
      tarn_elf_link_hash_entry *h = external_entry(input, index);
      if (!h) continue;
      reached = hook(section, info, r, h, nullptr);
    }
    if (!reached || is_kept(reached)) continue;
    // Marked before it is queued, so a section enters the worklist at most once and sections that
    // refer to each other cannot keep the loop going.
    reached->state |= TARN_SEC_STATE_GC_KEPT;
    // A section of another format is kept but not scanned, since its relocations cannot be read as
    // ELF ones.
    if (reached->owner && is_elf_object(reached->owner)) pending->push_back(reached);
  }
  tarn_elf32_release_internal_relocs(section, relocs, nullptr);
  finish_locals(input, info, &locals);
  return true;
}

}  // namespace

// Needs the marking to be finished: whatever lacks the kept bit is excluded from the output here.
// A null hook is allowed and means only that no relocations are shown to the back end.
bool elf_gc_sweep_sections(tarn_link_info *info, decltype(tarn_elf_backend::gc_sweep_hook) hook) {
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
    if (!is_elf_object(input)) continue;
    for (tarn_section *s = input->sections; s; s = s->next) {
      // These sections are kept without being marked through elf_gc_mark_section, so what they
      // refer to is not kept on their account. Debugging data therefore does not hold unused code
      // in the link.
      if (s->flags & (TARN_SEC_LINKER_CREATED | TARN_SEC_DEBUGGING))
        s->state |= TARN_SEC_STATE_GC_KEPT;
      // A section that was already excluded is passed over, so the hook sees the relocations only
      // of sections removed by this sweep.
      if (is_kept(s) || (s->flags & TARN_SEC_EXCLUDE)) continue;
      s->flags |= TARN_SEC_EXCLUDE;
      if (!hook || !(s->flags & TARN_SEC_RELOC) || s->reloc_count == 0) continue;
      tarn_elf_internal_reloc *relocs =
          tarn_elf32_load_internal_relocs(input, s, nullptr, nullptr, info->keep_memory);
      if (!relocs) return false;
      bool ok = hook(input, info, s, relocs);
      // Released before the hook's result is tested, so that the failure path gives the
      // relocations back as well.
      tarn_elf32_release_internal_relocs(s, relocs, nullptr);
      if (!ok) return false;
    }
  }
  return true;
}

namespace {

// Entries defined in removed sections keep their old index; they are never
// output.
bool elf_gc_renumber_dynamic_symbol(tarn_link_hash_entry *entry, void *data) {
  // The entry it warns about is in the table too and is visited itself; numbering it here would
  // use up two numbers for one symbol.
  if (entry->kind == TARN_LINK_WARNING) return true;
  tarn_elf_link_hash_entry *h = elf_entry(entry);
  auto *next = static_cast<int *>(data);
  // Undefined entries, and defined ones without a section, keep a place, because no sweep can have
  // removed them. An index of -1 means not dynamic and stays so. The numbers given out are
  // consecutive, in walk order.
  if (h->dynamic_index != -1 &&
      (!is_defined(h) || !h->root.u.defined.section || is_kept(h->root.u.defined.section)))
    h->dynamic_index = (*next)++;
  return true;
}

}  // namespace

bool elf_gc_mark_section(tarn_link_info *info, tarn_section *section,
                         decltype(tarn_elf_backend::gc_mark_hook) hook) {
  // A worklist rather than recursion: chains of sections can be as long as
  // the program.
  std::vector<tarn_section *> pending{section};
  // The starting section is marked here, so callers need only test that it is not kept yet.
  section->state |= TARN_SEC_STATE_GC_KEPT;
  while (!pending.empty()) {
    tarn_section *s = pending.back();
    pending.pop_back();
    if (s->private_data) {
      // Members of a section group stay together. Only the next member is queued; when it is taken
      // from the list it queues its own successor, and the chain ends at a member already kept.
      tarn_section *next = tarn_elf_section_of(s)->next_in_group;
      if (next && !is_kept(next)) {
        next->state |= TARN_SEC_STATE_GC_KEPT;
        pending.push_back(next);
      }
    }
    // Without a hook there is no way to learn what a relocation reaches, so only the section and
    // its group are marked.
    if (hook && (s->flags & TARN_SEC_RELOC) && s->reloc_count != 0 &&
        !mark_reached(info, s, hook, &pending))
      return false;
  }
  return true;
}

// The start-up code runs the functions of these arrays, and of the older
// constructor and destructor tables (".ctors", ".dtors" and their numbered
// forms, which are plain data), without any reference to them, so they are
// roots of the collection whatever the script says.
namespace {
bool is_constructor_table(const char *name) {
  for (const char *table : {".ctors", ".dtors"}) {
    size_t length = strlen(table);
    // The character after the prefix decides: ".ctors" and ".ctors.65535" match, ".ctorsx" does
    // not. Reading name[length] is valid because the first length characters have just matched.
    if (strncmp(name, table, length) == 0 && (name[length] == '\0' || name[length] == '.'))
      return true;
  }
  return false;
}

bool is_start_up_array(const tarn_section *s) {
  // Without the private record there is no ELF section header to take the type from.
  if (!s->private_data) return false;
  uint32_t type = tarn_elf_section_of(s)->header.type;
  return type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY ||
         (s->name != nullptr && is_constructor_table(s->name));
}
}  // namespace

bool tarn_elf32_sweep_unused_sections(tarn_descriptor *output, tarn_link_info *info) {
  const tarn_elf_backend *back_end = tarn_elf_backend_of(output);
  // When collection does not apply, nothing is changed and the result is true, since skipping it
  // is no error. The table kind is tested before elf_table_of casts the table.
  if (!tarn_elf_backend_has(back_end, ELF_BE_GC_SUPPORTED) || info->relocatable ||
      info->emit_relocs || info->hash->table_kind != TARN_LINK_TABLE_ELF ||
      elf_table_of(info)->dynamic_sections_created)
    return true;

  inherit_walk inherit{slot_width(output), {}};
  // The order of the passes matters. Slot use is inherited before unused slots are dropped, or a
  // derived table would lose functions called through its parent; slots are dropped before
  // marking, or their relocations would still keep functions alive.
  tarn_link_hash_walk(info->hash, elf_gc_inherit_vtable_use, &inherit);
  drop_walk drop{slot_width(output), true};
  tarn_link_hash_walk(info->hash, elf_gc_drop_unused_vtable_relocs, &drop);
  if (!drop.ok) return false;

  // The roots are the sections flagged TARN_SEC_KEEP and the start-up arrays. A root already
  // reached from an earlier one is skipped, as its relocations have been or will be followed.
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
    if (!is_elf_object(input)) continue;
    for (tarn_section *s = input->sections; s; s = s->next)
      if ((s->flags & TARN_SEC_KEEP || is_start_up_array(s)) && !is_kept(s) &&
          !elf_gc_mark_section(info, s, back_end->gc_mark_hook))
        return false;
  }
  if (!elf_gc_sweep_sections(info, back_end->gc_sweep_hook)) return false;

  // Renumbering follows the sweep and closes the gaps left by removed symbols; the table's count
  // is then set to the numbers given out.
  int next = 0;
  tarn_link_hash_walk(info->hash, elf_gc_renumber_dynamic_symbol, &next);
  elf_table_of(info)->dynamic_symbol_count = unsigned(next);
  return true;
}

// Finds the table's own symbol by place: the relocation gives only a section and an offset, so the
// input's external symbols are searched in turn for one defined exactly there. The first match is
// taken.
bool tarn_elf32_note_vtable_parent(tarn_descriptor *input, tarn_section *section,
                                   tarn_elf_link_hash_entry *parent, uint32_t offset) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  uint32_t total = tarn_elf_symbol_table_count(input);
  uint32_t first = first_external(input);
  // A header whose first external lies beyond the table gives 0 here instead of a huge unsigned
  // difference.
  uint32_t count = first < total ? total - first : 0;
  tarn_elf_link_hash_entry *found = nullptr;
  for (uint32_t i = 0; o->symbol_entries && i < count && !found; ++i) {
    tarn_elf_link_hash_entry *h = o->symbol_entries[i];
    if (h && is_defined(h) && h->root.u.defined.section == section &&
        h->root.u.defined.value == offset)
      found = h;
  }
  if (!found) {
    tarn_current_error_handler()("%s: %s+%lu: No symbol found for INHERIT",
                                 tarn_file_display_name(input), section->name,
                                 static_cast<unsigned long>(offset));
    return fail(TARN_ERR_INVALID_OPERATION);
  }
  // A null parent is stored as NO_PARENT, so the entry still counts as a virtual table when unused
  // slots are dropped, while inheritance stops at it.
  found->vtable_parent = parent ? parent : NO_PARENT;
  return true;
}

// No virtual table comes near this many bytes; an addend beyond it comes
// from a damaged file and must not size an array.
constexpr uint32_t MAX_VTABLE_BYTES = 1u << 24;

// Records that a slot of table h is called through; addend is the byte offset of the slot. The
// array is made on the first use and replaced by a larger one when a slot lies past the recorded
// size.
bool tarn_elf32_note_vtable_entry(tarn_descriptor *input, tarn_section *,
                                  tarn_elf_link_hash_entry *h, uint32_t addend) {
  const unsigned width = slot_width(input);
  if (addend >= MAX_VTABLE_BYTES) return fail(TARN_ERR_BAD_VALUE);
  if (addend >= h->vtable_entries_size) {
    uint32_t size = h->size;
    bool undefined = h->root.kind == TARN_LINK_UNDEFINED ||
                     h->root.kind == TARN_LINK_UNDEFINED_WEAK || h->root.kind == TARN_LINK_NEW;
    // The symbol's own size is used when it is known and plausible, which usually makes one
    // allocation enough. Otherwise the size follows the addend, so the flag written below stays
    // inside the array.
    if (undefined || addend > size || size >= MAX_VTABLE_BYTES) size = addend;
    // The done flag, then slots 0 to size / width.
    size_t bytes = size_t(size / width) + 2;
    // Zeroed memory means that slots start as unused. It comes from the input's pool, so the array
    // it replaces is not freed separately.
    auto *grown = static_cast<uint8_t *>(tarn_pool_zalloc(input, bytes));
    if (!grown) return false;
    if (const uint8_t *old = used_flags(h)) {
      // The old length is worked out with the same formula as the new one, so the done flag and
      // all earlier slot flags are carried over.
      size_t old_bytes = size_t(h->vtable_entries_size / width) + 2;
      memcpy(grown, old, old_bytes < bytes ? old_bytes : bytes);
    }
    h->vtable_entries_used = grown;
    h->vtable_entries_size = size;
  }
  // With 4-byte slots, a table size of 20 gives 7 bytes and addend 8 sets index 3, the flag of
  // slot 2.
  used_flags(h)[1 + addend / width] = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Local symbols.

tarn_elf_internal_symbol *tarn_elf_local_symbols(tarn_descriptor *input, uint32_t *count,
                                                 bool *owned) {
  // Hands out the object's cached symbols if it has them, else a fresh array that the caller must
  // pass to tarn_elf_keep_local_symbols. Null with a count of 0 means that there are none; null
  // with another count means that the read failed.
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  *owned = false;
  *count = local_count(input);
  if (*count == 0) return nullptr;
  // owned stays false, so the later call to tarn_elf_keep_local_symbols leaves the cached array
  // alone.
  if (o->local_symbols) return o->local_symbols;
  tarn_elf_internal_symbol *symbols =
      tarn_elf_read_symbols_raw(input, &o->symtab_header, *count, 0, nullptr, nullptr, nullptr);
  if (!symbols) return nullptr;
  *owned = true;
  return symbols;
}

void tarn_elf_keep_local_symbols(tarn_descriptor *input, tarn_elf_internal_symbol *symbols,
                                 bool owned, bool keep) {
  // Nothing to do for the cached array, or after a read that gave none.
  if (!owned || !symbols) return;
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  if (keep && !o->local_symbols) {
    size_t bytes = sizeof(tarn_elf_internal_symbol) * local_count(input);
    auto *kept = static_cast<tarn_elf_internal_symbol *>(tarn_pool_alloc(input, bytes));
    // Caching only saves a later read, so a failed allocation is not reported; the next pass reads
    // the symbols again.
    if (kept) {
      memcpy(kept, symbols, bytes);
      o->local_symbols = kept;
    }
  }
  // The array that was read is freed even when it is kept, since the cache holds a copy in the
  // input's pool. The caller's pointer is invalid from here on.
  free(symbols);
}

// ---------------------------------------------------------------------------
// Linker-section pointers.

namespace {

constexpr uint32_t POINTER_SIZE = 4;

elf_linker_pointer **local_pointer_lists(tarn_descriptor *input) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  // Made on first use, with one list head per local symbol, zeroed so that the lists start empty.
  // An input without locals still asks for one head, so the request is not for zero bytes.
  if (!o->local_pointer_lists) {
    uint32_t count = local_count(input);
    o->local_pointer_lists =
        tarn_pool_zalloc(input, sizeof(elf_linker_pointer *) * (count ? count : 1));
  }
  return static_cast<elf_linker_pointer **>(o->local_pointer_lists);
}

// The list head for the relocation's symbol, or null.
elf_linker_pointer **pointer_list(tarn_descriptor *input, tarn_elf_link_hash_entry *h,
                                  const tarn_elf_internal_reloc *reloc) {
  // A global symbol's list hangs on its hash entry and is thus shared by all inputs, so they share
  // its pointers; local symbols have their lists in the input itself.
  if (h) return reinterpret_cast<elf_linker_pointer **>(&h->linker_section_pointer);
  elf_linker_pointer **lists = local_pointer_lists(input);
  uint32_t index = elf32_reloc_symbol(reloc->info);
  // An index past the locals has no list head; the caller then sees null.
  if (!lists || index >= local_count(input)) return nullptr;
  return &lists[index];
}

}  // namespace

// Sets aside one pointer in the linker section for a symbol, addend and kind. This only grows
// sizes and notes offsets; tarn_elf32_fill_section_pointer writes the contents later and finds the
// pointer through the same list.
bool tarn_elf32_reserve_section_pointer(tarn_descriptor *input, tarn_link_info *info,
                                        elf_linker_section *record, tarn_elf_link_hash_entry *h,
                                        const tarn_elf_internal_reloc *reloc) {
  LINK_ASSERT(record != nullptr);
  if (!record || !record->section) return false;
  elf_linker_pointer **list = pointer_list(input, h, reloc);
  if (!list) return fail(h ? TARN_ERR_NO_MEMORY : TARN_ERR_WRONG_FORMAT);
  // A second relocation with the same symbol, addend and kind shares the pointer already reserved,
  // so neither section grows again.
  if (elf_find_linker_pointer(*list, reloc->addend, record->kind)) return true;
  // A pointer to a global symbol needs the symbol in the dynamic table and, if there is a
  // relocation section, room for one relocation. A pointer to a local symbol needs that room only
  // in a shared link, where the load address is not known yet.
  if (h) {
    if (h->dynamic_index == -1 && !elf_give_dynamic_index(info, h)) return false;
    if (record->reloc_section) record->reloc_section->raw_size += ELF32_RELA_SIZE;
  } else if (info->shared) {
    LINK_ASSERT(record->reloc_section != nullptr);
    if (record->reloc_section) record->reloc_section->raw_size += ELF32_RELA_SIZE;
  }
  auto *p = static_cast<elf_linker_pointer *>(tarn_pool_zalloc(input, sizeof(elf_linker_pointer)));
  if (!p) return false;
  p->addend = reloc->addend;
  p->kind = record->kind;
  p->written = false;
  // The size so far is the offset of the new pointer: with raw_size 8 it sits at 8 and the section
  // grows to 12.
  p->offset = record->section->raw_size;
  record->section->raw_size += POINTER_SIZE;
  p->next = *list;
  *list = p;
  return true;
}

uint32_t tarn_elf32_fill_section_pointer(tarn_descriptor *output, tarn_descriptor *input,
                                         tarn_link_info *info, elf_linker_section *record,
                                         tarn_elf_link_hash_entry *h, uint32_t value,
                                         const tarn_elf_internal_reloc *reloc,
                                         uint32_t relative_type) {
  LINK_ASSERT(record != nullptr);
  // Without a usable record, or without a reserved pointer further down, the value is returned
  // unchanged.
  if (!record || !record->section) return value;
  elf_linker_pointer **list = pointer_list(input, h, reloc);
  elf_linker_pointer *p =
      list ? elf_find_linker_pointer(*list, reloc->addend, record->kind) : nullptr;
  LINK_ASSERT(p != nullptr);
  if (!p) return value;
  tarn_section *section = record->section;
  // The flag is set so that the pointer is written once, however many relocations share it. The
  // bounds test keeps the four bytes inside the section's contents.
  auto store = [&] {
    p->written = true;
    if (section->contents && uint64_t(p->offset) + POINTER_SIZE <= section->raw_size)
      output->target->put32(value + uint32_t(p->addend), section->contents + p->offset);
  };
  tarn_elf_link_hash_table *table = elf_table_of(info);
  if (h) {
    // A global symbol's pointer is filled here only if the symbol is settled in this link: there
    // are no dynamic sections, or a symbolic shared link defines it in a regular object. Otherwise
    // the slot is not written here.
    bool bind_here = !table->dynamic_sections_created ||
                     (info->shared && info->symbolic && (h->flags & ELF_LINK_REGULAR_DEFINITION));
    if (bind_here && !p->written) store();
  } else if (!p->written) {
    store();
    if (info->shared) {
      // The section is looked up by name when the record does not have it yet, and then remembered
      // for the pointers that follow.
      if (!record->reloc_section && table->dynamic_object)
        record->reloc_section = tarn_find_section(table->dynamic_object, record->reloc_name);
      tarn_section *relocs = record->reloc_section;
      LINK_ASSERT(relocs != nullptr);
      // Relocations are appended at reloc_count, within the room that
      // tarn_elf32_reserve_section_pointer set aside. One that would pass raw_size is not written
      // and not counted.
      if (relocs && relocs->contents &&
          uint64_t(relocs->reloc_count + 1) * ELF32_RELA_SIZE <= relocs->raw_size) {
        tarn_elf_internal_reloc relative{};
        relative.offset = section->output_section->vma + section->output_offset + p->offset;
        relative.info = elf32_reloc_info(0, relative_type);
        relative.addend = 0;
        tarn_elf32_swap_reloca_out(output, &relative,
                                   relocs->contents + relocs->reloc_count * ELF32_RELA_SIZE);
        ++relocs->reloc_count;
      }
    }
  }
  // The pointer's distance from the record's base, less the addend, so that adding the addend
  // gives the slot. With output_offset 0x20, p->offset 8, both record offsets 0 and addend 4 this
  // is 0x24, and 0x24 + 4 = 0x28 is where the pointer lies.
  return section->output_offset + p->offset - record->hole_offset - record->symbol_offset -
         uint32_t(p->addend);
}

// ---------------------------------------------------------------------------
// GOT offsets.

namespace {

// offset is the next free place in the GOT, carried on from the local symbols to the global ones.
struct got_walk {
  uint32_t offset;
};

bool elf_link_assign_got_offset(tarn_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<got_walk *>(data);
  tarn_elf_link_hash_entry *h = past_warning(entry);
  if (entry->kind == TARN_LINK_WARNING) return true;  // its target is walked itself
  // On entry got is a count of references; on return it is an offset, or -1 for no slot. Zero
  // cannot stand for no slot, because it can be a real offset. The walk must run only once per
  // link, as a second one would take offsets for counts.
  if (h->got > 0) {
    h->got = int(walk->offset);
    walk->offset += POINTER_SIZE;
  } else {
    h->got = -1;
  }
  return true;
}

}  // namespace

bool tarn_elf32_assign_got_offsets(tarn_descriptor *output, tarn_link_info *info) {
  const tarn_elf_backend *back_end = tarn_elf_backend_of(output);
  // With a separate section for the PLT part, offsets start at 0; otherwise they start after the
  // header. A 12-byte header gives the first symbol 12 and the next 16.
  got_walk walk{tarn_elf_backend_has(back_end, ELF_BE_GOT_PLT_SECTION) ? 0u
                                                                       : back_end->got_header_size};
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
    if (!is_elf_object(input)) continue;
    // The array of local counts is turned into offsets in place, in the same way as got for
    // globals. An input without the array has no local references to place.
    auto *counts = static_cast<int32_t *>(tarn_elf_object_of(input)->local_got);
    if (!counts) continue;
    uint32_t locals = local_count(input);
    for (uint32_t i = 0; i < locals; ++i) {
      if (counts[i] > 0) {
        counts[i] = int32_t(walk.offset);
        walk.offset += POINTER_SIZE;
      } else {
        counts[i] = -1;
      }
    }
  }
  // The globals continue from the same counter, so their slots follow the local ones without
  // overlap.
  tarn_link_hash_walk(info->hash, elf_link_assign_got_offset, &walk);
  return true;
}

bool tarn_elf32_final_link_with_got_offsets(tarn_descriptor *output, tarn_link_info *info) {
  // The offsets must be in place before the final link, which would otherwise find reference
  // counts where it expects offsets.
  return tarn_elf32_assign_got_offsets(output, info) && tarn_elf32_final_link(output, info);
}

// ---------------------------------------------------------------------------
// Pruning ".eh_frame" and ".stab".

namespace {

bool is_discarded(const tarn_section *s) {
  // A section is discarded when its output section is the absolute one, unless it is the absolute
  // section itself. Null is accepted and counts as not discarded.
  if (!s || tarn_is_absolute_section(s) || !tarn_is_absolute_section(s->output_section))
    return false;
  // For these two kinds an absolute output section does not mean that the contents are gone, so
  // references to them remain valid.
  int kind = tarn_elf_section_info_kind(s);
  return kind != ELF_INFO_MERGED && kind != ELF_INFO_SYMBOLS_ONLY;
}

bool outputs_somewhere(const tarn_section *s) {
  // Also false for a section that has not been given an output section, unlike is_discarded, which
  // tests for the absolute one.
  return s->output_section && !tarn_is_absolute_section(s->output_section);
}

// The editors copy a section whole: a size that the file cannot hold must
// not reach them.
bool contents_lie_in_file(tarn_descriptor *input, const tarn_section *s) {
  long file_size = tarn_io_size(input);
  // The sum is made in 64 bits, so a huge raw_size cannot wrap to a small number and pass. A file
  // size that cannot be found counts as a failure.
  return file_size >= 0 &&
         uint64_t(s->file_position) + s->raw_size + input->origin <= uint64_t(file_size);
}

// Runs one editor over the section's relocations (an empty range without).
bool edit_with_relocs(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                      tarn_elf_reloc_cookie *cookie, bool *removed,
                      const std::function<bool(tarn_elf_reloc_cookie *)> &editor) {
  // The result tells only whether the relocations could be loaded. What the editor did goes to
  // removed, which is set but never cleared, so one flag gathers the outcome over all inputs.
  tarn_elf_internal_reloc *relocs = nullptr;
  if ((section->flags & TARN_SEC_RELOC) && section->reloc_count != 0) {
    relocs = tarn_elf32_load_internal_relocs(input, section, nullptr, nullptr, info->keep_memory);
    if (!relocs) return false;
  }
  // Each editor starts from the first relocation, because elf_reloc_target_discarded moves current
  // forward as it goes.
  cookie->first = cookie->current = relocs;
  cookie->end = relocs ? relocs + size_t(section->reloc_count) * relocs_per_entry(input) : nullptr;
  if (editor(cookie)) *removed = true;
  tarn_elf32_release_internal_relocs(section, relocs, nullptr);
  return true;
}

}  // namespace

// True means that some section was changed. False covers nothing to do as well as a failure.
bool tarn_elf_prune_eh_frame_and_stabs(tarn_descriptor *output, tarn_link_info *info) {
  if (info->traditional_format || info->hash->creator->flavour != TARN_FLAVOUR_ELF ||
      info->hash->table_kind != TARN_LINK_TABLE_ELF)
    return false;
  const tarn_elf_backend *back_end = tarn_elf_backend_of(output);
  bool removed = false;
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
    if (!is_elf_object(input) || (input->flags & TARN_DYNAMIC)) continue;
    tarn_section *eh = tarn_find_section(input, ".eh_frame");
    // Frame data is left whole in a relocatable link, while ".stab" is still edited there.
    if (eh && (info->relocatable || eh->raw_size == 0 || !outputs_somewhere(eh))) eh = nullptr;
    tarn_section *stab = tarn_find_section(input, ".stab");
    if (stab && (stab->raw_size == 0 || !outputs_somewhere(stab) ||
                 tarn_elf_section_info_kind(stab) != ELF_INFO_STABS))
      stab = nullptr;
    for (tarn_section *s : {eh, stab})
      if (s && !contents_lie_in_file(input, s)) {
        tarn_record_error(TARN_ERR_TRUNCATED);
        return false;
      }
    // A back end with a discard_info hook needs the cookie even when the input has neither
    // section.
    if (!eh && !stab && !back_end->discard_info) continue;

    tarn_elf_object_record *o = tarn_elf_object_of(input);
    local_symbols locals;
    if (!read_locals(input, &locals)) return false;
    // One cookie serves all the editors of an input: the symbol fields are set once here, and the
    // relocation range is set anew for each section.
    tarn_elf_reloc_cookie cookie{};
    cookie.input = input;
    cookie.symbol_entries = o->symbol_entries;
    cookie.not_split = o->symtab_not_split;
    cookie.local_count = locals.count;
    cookie.first_external = first_external(input);
    cookie.local_symbols = locals.symbols;

    bool ok = true;
    // Stabs are judged through their relocations, so a section without any is left out. The
    // ".eh_frame" editor runs in either case, with an empty range if need be.
    if (stab && (stab->flags & TARN_SEC_RELOC) && stab->reloc_count != 0) {
      void *stab_info = tarn_elf_section_of(stab)->info;
      ok = edit_with_relocs(input, info, stab, &cookie, &removed, [&](tarn_elf_reloc_cookie *c) {
        return tarn_stab_discard_entries(input, stab, stab_info, elf_reloc_target_discarded, c);
      });
    }
    if (ok && eh)
      ok = edit_with_relocs(input, info, eh, &cookie, &removed, [&](tarn_elf_reloc_cookie *c) {
        return tarn_elf_shrink_eh_frame(input, info, eh, elf_reloc_target_discarded, c);
      });
    if (ok && back_end->discard_info) {
      // The range still points to relocations that have been released, so it is cleared before the
      // back end gets the cookie.
      cookie.first = cookie.current = cookie.end = nullptr;
      if (back_end->discard_info(input, &cookie, info)) removed = true;
    }
    // Comes before the test of ok, so that the local symbols are given back after a failure too.
    finish_locals(input, info, &locals);
    if (!ok) return false;
  }
  // The header table is sized once, after the frame data of all inputs has been edited.
  if (info->eh_frame_hdr && !info->relocatable && tarn_elf_size_eh_frame_hdr(output, info))
    removed = true;
  return removed;
}

// Tells an editor whether the relocation at offset points into a discarded section. Queries must
// come in rising order, since the search resumes where the last one stopped. With relocations at
// 0, 8 and 20, asking for 8 stops there, asking for 12 stops at 20 with false, and asking for 20
// then finds it.
bool elf_reloc_target_discarded(uint32_t offset, tarn_elf_reloc_cookie *cookie) {
  // For an unsplit symbol table each query searches from the start again.
  if (cookie->not_split) cookie->current = cookie->first;
  for (; cookie->current && cookie->current < cookie->end; ++cookie->current) {
    const tarn_elf_internal_reloc *r = cookie->current;
    // The relocations are taken to be sorted by offset: one beyond the place asked for means that
    // there is none for it. current stays on it for the next query.
    if (r->offset > offset) return false;
    if (r->offset != offset) continue;
    uint32_t index = elf32_reloc_symbol(r->info);
    // A relocation without a symbol counts as pointing to something removed.
    if (index == 0) return true;
    // The index test comes first, so local_symbols is read only within its count. The binding test
    // catches globals mixed in among the locals of an unsplit table.
    bool global = index >= cookie->local_count ||
                  (cookie->local_symbols &&
                   elf_symbol_binding(cookie->local_symbols[index].info) != STB_LOCAL);
    if (global) {
      if (!cookie->symbol_entries || index < cookie->first_external) return false;
      tarn_elf_link_hash_entry *h = external_entry(cookie->input, index);
      if (!h) return false;
      // The entry may be an alias or a warning, and only the entry at the end of the links tells
      // where the symbol is defined. An undefined symbol does not count as discarded.
      h = follow_links(h);
      return is_defined(h) && is_discarded(h->root.u.defined.section);
    }
    if (!cookie->local_symbols) return false;
    uint32_t shndx = cookie->local_symbols[index].shndx;
    // Undefined and reserved indices, such as those for absolute and common symbols, name no
    // section of the input that could have been discarded.
    if (shndx == SHN_UNDEF || elf_index_is_reserved(shndx)) return false;
    return is_discarded(tarn_elf_section_from_index(cookie->input, shndx));
  }
  return false;
}

// The editors above remove the entries of these two kinds that describe discarded sections, so
// relocations left over against such sections are no error there. For other sections the back end
// may decide; without an owner there is no back end to ask.
bool elf_section_tolerates_discarded_relocs(tarn_section *section) {
  int kind = tarn_elf_section_info_kind(section);
  if (kind == ELF_INFO_STABS || kind == ELF_INFO_EH_FRAME) return true;
  if (!section->owner) return false;
  const tarn_elf_backend *back_end = tarn_elf_backend_of(section->owner);
  return back_end->ignore_discarded_relocs && back_end->ignore_discarded_relocs(section);
}
