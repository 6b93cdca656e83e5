// The relocations of an ELF final link: each output section's relocation
// headers get their size and memory, the relocations an input emits are
// copied in, reloc link orders add their own, relocations against globals
// get the globals' final `.symtab` indices once those are known, and the
// dynamic relocations are sorted so that the relative ones come first and
// the others are grouped by symbol.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf-final-link.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "util/intl.h"

namespace {

// Fills the relocation sections of a final link. Sizing must come first: it gives a header zeroed
// contents and the section record an array of pending globals. Copied input relocations and reloc
// link orders then append at the running counts kept in that record. When the globals have their
// symbol indices, the adjusting pass patches the entries that have a pending global. Dynamic
// relocations take a separate path: they are gathered from the dynamic object's sections, sorted
// twice and written back into the same sections.
struct free_deleter {
  void operator()(void *p) const { free(p); }
};

// The back end's internal relocations per external entry, at most 3.
unsigned relocs_per_entry(const tarn_descriptor *d) {
  // Internal relocation arrays are laid out in groups of this size, so external entry i starts at
  // index i times this number.
  return tarn_elf_backend_of(d)->size_info->relocs_per_entry;
}

// The entry size alone tells the formats apart: 12 bytes with an addend, 8 without. Another size
// has no swapper and is fatal.
void swap_in(tarn_descriptor *d, unsigned entry_size, const unsigned char *external,
             tarn_elf_internal_reloc *internal) {
  const tarn_elf32_size_info *si = tarn_elf_backend_of(d)->size_info;
  if (entry_size == ELF32_RELA_SIZE)
    si->swap_reloca_in(d, external, internal);
  else if (entry_size == ELF32_REL_SIZE)
    si->swap_reloc_in(d, external, internal);
  else
    ELFLINK_FATAL();
}

void swap_out(tarn_descriptor *d, unsigned entry_size, const tarn_elf_internal_reloc *internal,
              unsigned char *external) {
  const tarn_elf32_size_info *si = tarn_elf_backend_of(d)->size_info;
  if (entry_size == ELF32_RELA_SIZE)
    si->swap_reloca_out(d, internal, external);
  else if (entry_size == ELF32_REL_SIZE)
    si->swap_reloc_out(d, internal, external);
  else
    ELFLINK_FATAL();
}

// A cooked size of zero counts as not set and falls back to the raw size.
uint32_t section_size(const tarn_section *s) {
  return s->cooked_size ? s->cooked_size : s->raw_size;
}

}  // namespace

// Takes either header of the section's record and tells by address which count belongs to it. Here
// the counts are the expected totals, but the functions that append use the same fields as fill
// positions, so they must be back at zero before the first append.
bool elf_link_size_reloc_header(tarn_descriptor *output, tarn_elf_section_header *header,
                                tarn_section *section) {
  tarn_elf_section_record *record = tarn_elf_section_of(section);
  unsigned count = header == &record->reloc_header ? record->reloc_count : record->reloc_count2;
  header->size = header->entsize * count;
  header->contents = static_cast<unsigned char *>(tarn_pool_zalloc(output, header->size));
  // Null is accepted for an empty header, because nothing will be written there.
  if (!header->contents && header->size != 0) return false;
  // Both headers share this array, so a second call keeps the one it finds. It is zeroed because
  // an empty slot means that the relocation has no global to patch.
  if (!record->reloc_entries) {
    // The section's own count is used when it is larger, so that the array is not limited to the
    // header being sized.
    size_t slots = std::max<size_t>(section->reloc_count, count);
    record->reloc_entries = static_cast<tarn_elf_link_hash_entry **>(
        tarn_checked_zalloc(sizeof(tarn_elf_link_hash_entry *) * std::max<size_t>(slots, 1)));
    if (!record->reloc_entries) return false;
  }
  return true;
}

// Appends one input section's relocations to the output header with the same entry size. The
// relocs array must hold a full group of internal relocations for each external entry of the input
// header.
bool elf_link_output_relocs(tarn_descriptor *output, tarn_section *section,
                            tarn_elf_section_header *input_header,
                            tarn_elf_internal_reloc *relocs) {
  tarn_section *target = section->output_section;
  tarn_elf_section_record *out = tarn_elf_section_of(target);
  tarn_elf_section_header *header;
  unsigned *count;
  // An output section can receive entries with and without addends; the entry size sends each kind
  // to its own header and count.
  if (out->reloc_header.entsize == input_header->entsize) {
    header = &out->reloc_header;
    count = &out->reloc_count;
  } else if (out->reloc_header2 && out->reloc_header2->entsize == input_header->entsize) {
    header = out->reloc_header2;
    count = &out->reloc_count2;
  } else {
    tarn_current_error_handler()(_("%s: relocation size mismatch in %s section %s"),
                                 tarn_file_display_name(output),
                                 tarn_file_display_name(section->owner), section->name);
    tarn_record_error(TARN_ERR_WRONG_MEMBER_FORMAT);
    return false;
  }
  unsigned entry_size = input_header->entsize;
  unsigned entries = input_header->size / entry_size;
  // The header was sized from the same counts; a hook that counted fewer
  // must not make the copy run past its contents.
  if ((uint64_t(*count) + entries) * entry_size > header->size) {
    // The room is computed in 64 bits so that it cannot wrap: 3 entries present and 2 to add at 12
    // bytes need 60. Nothing has been copied yet, so the count still matches the contents.
    ELFLINK_ASSERT(false);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  unsigned per_entry = relocs_per_entry(output);
  // Writing starts behind the entries already there: a count of 3 at 12 bytes each gives byte 36.
  unsigned char *external = header->contents + size_t(*count) * entry_size;
  for (unsigned i = 0; i < entries; ++i, external += entry_size)
    swap_out(output, entry_size, relocs + size_t(i) * per_entry, external);
  *count += entries;
  return true;
}

// Gives relocations against globals their final symbol index. The entries array runs parallel to
// the header's contents, and a null slot means that the index written earlier stands.
void elf_link_adjust_relocs(tarn_descriptor *output, tarn_elf_section_header *header,
                            unsigned count, tarn_elf_link_hash_entry **entries) {
  unsigned entry_size = header->entsize;
  if (entry_size != ELF32_REL_SIZE && entry_size != ELF32_RELA_SIZE) ELFLINK_FATAL();
  unsigned per_entry = relocs_per_entry(output);
  if (per_entry > 3) ELFLINK_FATAL();
  unsigned char *external = header->contents;
  for (unsigned i = 0; i < count; ++i, external += entry_size) {
    tarn_elf_link_hash_entry *entry = entries[i];
    if (!entry) continue;
    // A negative index means that the symbol has not been written, so the globals must have gone
    // to the symbol table before this runs.
    ELFLINK_ASSERT(entry->symbol_index >= 0);
    tarn_elf_internal_reloc reloc;
    swap_in(output, entry_size, external, &reloc);
    // Only the symbol half changes: index 9 with type 5 gives 0x905.
    reloc.info = elf32_reloc_info(uint32_t(entry->symbol_index), elf32_reloc_type(reloc.info));
    swap_out(output, entry_size, &reloc, external);
  }
}

// ---------------------------------------------------------------------------
// Sorting the dynamic relocations.

namespace {

// These are compared directly with what a back end's reloc_class hook returns, so the numbers must
// agree with those hooks.
constexpr int RELOC_CLASS_NORMAL = 0;
constexpr int RELOC_CLASS_RELATIVE = 1;
constexpr int RELOC_CLASS_PLT = 2;
constexpr int RELOC_CLASS_COPY = 3;

// One dynamic relocation during the sort. The offset_key is filled in after the first sort, for
// records that are not relative, and holds the offset of the first relocation against the same
// symbol.
struct dynamic_reloc_record {
  uint32_t offset_key;
  int reloc_class;
  tarn_elf_internal_reloc relocs[3];
};

// Order of the first sort: relative ones in front, then by symbol, then by offset. Bringing equal
// symbols together lets the caller give each run one offset_key.
bool elf_dynreloc_order_by_symbol(const dynamic_reloc_record &a, const dynamic_reloc_record &b) {
  bool a_relative = a.reloc_class == RELOC_CLASS_RELATIVE;
  bool b_relative = b.reloc_class == RELOC_CLASS_RELATIVE;
  if (a_relative != b_relative) return a_relative;
  uint32_t a_symbol = elf32_reloc_symbol(a.relocs[0].info);
  uint32_t b_symbol = elf32_reloc_symbol(b.relocs[0].info);
  if (a_symbol != b_symbol) return a_symbol < b_symbol;
  return a.relocs[0].offset < b.relocs[0].offset;
}

// Within one symbol's run ordinary relocations come first, then PLT, then copy ones. Relative ones
// share the default rank but take no part in the sort that uses it.
int class_rank(int reloc_class) {
  switch (reloc_class) {
    case RELOC_CLASS_COPY:
      return 2;
    case RELOC_CLASS_PLT:
      return 1;
    default:
      return 0;
  }
}

bool elf_dynreloc_order_by_position(const dynamic_reloc_record &a, const dynamic_reloc_record &b) {
  if (a.offset_key != b.offset_key) return a.offset_key < b.offset_key;
  int a_rank = class_rank(a.reloc_class), b_rank = class_rank(b.reloc_class);
  if (a_rank != b_rank) return a_rank < b_rank;
  return a.relocs[0].offset < b.relocs[0].offset;
}

// The dynamic object's sections whose relocations make up the output
// section, or false when they do not cover it exactly (then another writer
// put entries there and the order is left alone).
bool collect_parts(tarn_descriptor *dynamic_object, tarn_section *target,
                   std::vector<tarn_section *> &parts) {
  // Summed in 64 bits, so that large sizes cannot wrap round to a false match.
  uint64_t total = 0;
  for (tarn_section *s = dynamic_object->sections; s; s = s->next) {
    // Both flags are needed. A section in the target that lacks one is left out, so the total
    // falls short and no sort takes place.
    if ((s->flags & (TARN_SEC_HAS_CONTENTS | TARN_SEC_LINKER_CREATED)) !=
            (TARN_SEC_HAS_CONTENTS | TARN_SEC_LINKER_CREATED) ||
        s->output_section != target)
      continue;
    total += section_size(s);
    parts.push_back(s);
  }
  return total == target->raw_size;
}

}  // namespace

// Returns how many relative relocations now stand at the front. The sorted pointer is set only
// when a sort took place, which is how a caller can tell "no relative ones" from "left alone", as
// both return zero. The parts must have their contents and output offsets by now.
unsigned elf_link_order_dynamic_relocs(tarn_descriptor *output, tarn_link_info *info,
                                       tarn_section **sorted) {
  tarn_section *target = tarn_find_section(output, ".rela.dyn");
  unsigned entry_size = ELF32_RELA_SIZE;
  // The section without addends is considered only if the other is absent or empty, so one call
  // sorts at most one section.
  if (!target || target->raw_size == 0) {
    target = tarn_find_section(output, ".rel.dyn");
    entry_size = ELF32_REL_SIZE;
  }
  if (!target || target->raw_size == 0) return 0;

  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  std::vector<tarn_section *> parts;
  if (!table->dynamic_object || !collect_parts(table->dynamic_object, target, parts)) return 0;

  const tarn_elf_backend *be = tarn_elf_backend_of(output);
  unsigned per_entry = relocs_per_entry(output);
  if (per_entry > 3) ELFLINK_FATAL();
  size_t count = target->raw_size / entry_size;
  std::unique_ptr<dynamic_reloc_record, free_deleter> block(static_cast<dynamic_reloc_record *>(
      calloc(std::max<size_t>(count, 1), sizeof(dynamic_reloc_record))));
  if (!block) {
    // The entries have not been touched, so a lack of memory costs the order and not the link.
    info->callbacks->on_warning(info, _("Not enough memory to sort relocations"), nullptr, output,
                                nullptr, 0);
    return 0;
  }
  dynamic_reloc_record *records = block.get();

  // Each part's entries go to the records at the place the part has in
  // the output section.
  auto for_each_entry = [&](auto &&fn) {
    for (tarn_section *s : parts) {
      // A part at output offset 24 with 12-byte entries starts at record 2. Reading and writing
      // back use the same mapping, so each place receives the record that the sort moved to its
      // number.
      size_t first = s->output_offset / entry_size;
      size_t n = section_size(s) / entry_size;
      // The test of first comes before the subtraction, so count - first cannot wrap.
      if (!s->contents || first > count || n > count - first) continue;
      for (size_t i = 0; i < n; ++i) fn(s->contents + i * entry_size, records[first + i]);
    }
  };
  for_each_entry([&](unsigned char *external, dynamic_reloc_record &r) {
    for (unsigned j = 0; j < per_entry; ++j) swap_in(output, entry_size, external, &r.relocs[j]);
    // Without the hook everything counts as normal, and the relative prefix is then empty.
    r.reloc_class = be->reloc_class ? be->reloc_class(&r.relocs[0]) : RELOC_CLASS_NORMAL;
  });

  // A stable sort keeps records that compare equal in their input order,
  // so the output is the same on every host.
  std::stable_sort(records, records + count, elf_dynreloc_order_by_symbol);
  // The prefix found here is the return value, and the second sort starts behind it and leaves it
  // alone.
  size_t relative = 0;
  while (relative < count && records[relative].reloc_class == RELOC_CLASS_RELATIVE) ++relative;
  // Every other symbol's relocations stay together, where its first one is.
  for (size_t i = relative; i < count;) {
    // Suppose symbol 3 has an offset 0x20 and symbol 7 has 0x10 and 0x40. The keys become 0x20,
    // 0x10 and 0x10, and with equal classes the second sort gives 0x10, 0x40, 0x20.
    size_t j = i;
    uint32_t symbol = elf32_reloc_symbol(records[i].relocs[0].info);
    while (j < count && elf32_reloc_symbol(records[j].relocs[0].info) == symbol)
      records[j++].offset_key = records[i].relocs[0].offset;
    i = j;
  }
  std::stable_sort(records + relative, records + count, elf_dynreloc_order_by_position);

  for_each_entry([&](unsigned char *external, dynamic_reloc_record &r) {
    swap_out(output, entry_size, &r.relocs[0], external);
  });
  *sorted = target;
  return unsigned(relative);
}

// ---------------------------------------------------------------------------
// Reloc link orders.

bool elf_reloc_link_order(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                          tarn_link_order *order) {
  tarn_link_order_reloc *request = order->u.reloc.p;
  const tarn_reloc_howto *howto = tarn_lookup_howto(output, request->reloc_code);
  if (!howto) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  tarn_elf_section_record *record = tarn_elf_section_of(section);
  tarn_elf_link_hash_entry **slot =
      record->reloc_entries + record->reloc_count + record->reloc_count2;
  uint32_t addend = request->addend;
  uint32_t index = 0;
  const char *name;
  if (order->kind == TARN_LINK_ORDER_SECTION_RELOC) {
    tarn_section *target = request->target.section;
    name = target->name;
    // The output section's index doubles as the index of its section symbol. Index 0 is ELF's null
    // symbol, hence the assertion.
    index = uint32_t(target->output_index);
    ELFLINK_ASSERT(index != 0);
    *slot = nullptr;
  } else {
    name = request->target.name;
    tarn_link_hash_entry *h = tarn_link_hash_lookup_wrapped(output, info, name, false, false, true);
    if (h && (h->kind == TARN_LINK_DEFINED || h->kind == TARN_LINK_DEFINED_WEAK)) {
      tarn_section *defined_in = h->u.defined.section;
      tarn_section *out = defined_in->output_section;
      // A defined symbol is not named in the relocation: its output section stands in for it, so
      // no index has to be patched later.
      index = out ? uint32_t(out->output_index) : 0;
      addend += (out ? out->vma : 0) + defined_in->output_offset;
      *slot = nullptr;
    } else if (h) {
      // The symbol has no index yet. The -2 keeps is_stripped from dropping it, and the slot lets
      // elf_link_adjust_relocs put the index in; until then the entry carries index 0.
      auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(h);
      // The renumbering gives the relocation the symbol's final index.
      entry->symbol_index = -2;
      *slot = entry;
    } else {
      *slot = nullptr;
      // If the callback lets the link go on, the relocation is still written, against symbol index
      // 0.
      if (!info->callbacks->on_reloc_to_unwritten_symbol(info, name, nullptr, nullptr, 0))
        return false;
    }
  }

  // A partial-in-place howto keeps the addend in the contents as well.
  if (howto->partial_inplace && addend != 0) {
    unsigned size = tarn_get_reloc_size(howto);
    // Starts as zeros, so the bytes written to the section hold the addend alone and replace what
    // was there.
    uint8_t buffer[8] = {};
    if (size > sizeof buffer) ELFLINK_FATAL();
    switch (_tarn_relocate_contents(howto, output, addend, buffer)) {
      case TARN_RSTAT_OK:
        break;
      case TARN_RSTAT_OVERFLOW:
        if (!info->callbacks->on_reloc_overflow(info, name, howto->name, addend, nullptr, nullptr,
                                                0))
          return false;
        break;
      default:
        ELFLINK_FATAL();
    }
    if (!tarn_set_section_contents(output, section, buffer, order->offset, size)) return false;
  }

  tarn_elf_internal_reloc reloc{};
  // A relocatable link keeps offsets relative to the section, and a final one uses addresses:
  // offset 0x10 in a section at 0x8000 becomes 0x8010.
  reloc.offset = order->offset + (info->relocatable ? 0 : section->vma);
  reloc.info = elf32_reloc_info(index, howto->type);
  tarn_elf_section_header &header = record->reloc_header;
  if (uint64_t(record->reloc_count + 1) * header.entsize > header.size) {
    ELFLINK_ASSERT(false);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  unsigned char *external = header.contents + size_t(record->reloc_count) * header.entsize;
  // This format has no addend field, so the addend can only live in the contents written above.
  if (header.type == SHT_REL) {
    swap_out(output, ELF32_REL_SIZE, &reloc, external);
  } else {
    reloc.addend = int32_t(addend);
    swap_out(output, ELF32_RELA_SIZE, &reloc, external);
  }
  // Raised last, so an order that fails leaves the count as it was.
  ++record->reloc_count;
  return true;
}
