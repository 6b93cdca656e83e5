// Link orders and the generic final link: the output sections are written
// piece by piece from their link orders, and the output's symbol table is
// chosen from the inputs' symbols and the link hash table, for the formats
// without a linker of their own. The ELF final link shares the writers.
#include <cstdlib>
#include <cstring>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// The symbol array doubles from here: 124, 248, 496 and so on.
constexpr unsigned FIRST_SYMBOL_CAPACITY = 124;

// Flags that mark a symbol as one the link hash table may have decided about.
constexpr uint32_t INTERESTING_FLAGS =
    TARN_SYM_INDIRECT | TARN_SYM_WARNING | TARN_SYM_GLOBAL | TARN_SYM_CONSTRUCTOR | TARN_SYM_WEAK;

// Symbols in the undefined, common and indirect sections count even with none of the flags set.
// Ordinary local symbols fail the test and keep their own values.
bool is_interesting(const tarn_symbol *symbol) {
  return (symbol->flags & INTERESTING_FLAGS) != 0 || tarn_is_undefined_section(symbol->section) ||
         tarn_is_common_section(symbol->section) || tarn_is_indirect_section(symbol->section);
}

// Without a keep table no name counts as kept.
bool is_kept(const tarn_link_info *info, const char *name) {
  return info->keep_hash && tarn_hash_lookup(info->keep_hash, name, false, false);
}

// The entry an input symbol stands for: the one recorded when its symbols
// were added, else the one of its name.
tarn_link_hash_entry *entry_of(tarn_descriptor *input, tarn_link_info *info,
                               const tarn_symbol *symbol) {
  // A constructor symbol with no recorded entry has none at all, so callers must cope with null.
  // References go through the wrapped lookup and definitions through the plain one, so symbol
  // wrapping redirects only references.
  if (symbol->user_data) return static_cast<tarn_link_hash_entry *>(symbol->user_data);
  if (symbol->flags & TARN_SYM_CONSTRUCTOR) return nullptr;
  if (tarn_is_undefined_section(symbol->section))
    return tarn_link_hash_lookup_wrapped(input, info, symbol->name, false, false, true);
  return tarn_link_hash_lookup(info->hash, symbol->name, false, false, true);
}

// Gives an input symbol what the link decided for its name.
void resolve_input_symbol(tarn_symbol *symbol, tarn_link_hash_entry *h, bool followed) {
  // The caller must have followed indirect and warning entries to their target, because those
  // kinds are fatal here. An undefined outcome leaves the symbol untouched.
  switch (h->kind) {
    case TARN_LINK_UNDEFINED:
      break;
    case TARN_LINK_UNDEFINED_WEAK:
      symbol->flags |= TARN_SYM_WEAK;
      break;
    case TARN_LINK_DEFINED_WEAK:
      symbol->flags &= ~TARN_SYM_CONSTRUCTOR;
      symbol->flags |= TARN_SYM_WEAK;
      symbol->value = h->u.defined.value;
      symbol->section = h->u.defined.section;
      break;
    case TARN_LINK_DEFINED:
      symbol->flags &= ~TARN_SYM_CONSTRUCTOR;
      symbol->flags |= TARN_SYM_GLOBAL;
      symbol->value = h->u.defined.value;
      symbol->section = h->u.defined.section;
      break;
    case TARN_LINK_COMMON:
      // A common symbol has no address yet, so its value field carries its size.
      symbol->value = h->u.common.size;
      symbol->flags |= TARN_SYM_GLOBAL;
      TARN_ASSERT(tarn_is_common_section(symbol->section) ||
                  tarn_is_undefined_section(symbol->section));
      symbol->section = &tarn_common_section;
      break;
    case TARN_LINK_NEW:
      // A warning made before any reference stands for a new entry.
      if (followed) break;
      TARN_FATAL();
    default:
      TARN_FATAL();
  }
}

// A section the link dropped (by /DISCARD/ or as a second link-once copy)
// goes to the absolute section: its symbols have no place in the output, as
// the ELF link drops them.
bool in_dropped_section(const tarn_symbol *symbol) {
  // A symbol that was absolute from the start is not dropped; only one whose input section was
  // sent to the absolute section is. A missing section, or one with no output section, does not
  // count as dropped.
  const tarn_section *section = symbol->section;
  return section && !tarn_is_absolute_section(section) && section->output_section &&
         tarn_is_absolute_section(section->output_section);
}

bool is_local_label_to_drop(tarn_descriptor *input, tarn_link_info *info,
                            const tarn_symbol *symbol) {
  // Asked only about local symbols. The merge setting drops labels only in a final link and only
  // in mergeable sections, while a relocatable link keeps them.
  switch (info->discard) {
    case TARN_DISCARD_NONE:
      return false;
    case TARN_DISCARD_LOCAL_LABELS:
      return tarn_symbol_is_local_label(input, symbol);
    case TARN_DISCARD_ALL:
      return true;
    case TARN_DISCARD_SEC_MERGE:
      return !info->relocatable && symbol->section && (symbol->section->flags & TARN_SEC_MERGE) &&
             tarn_symbol_is_local_label(input, symbol);
  }
  TARN_FATAL();
}

bool is_written(tarn_descriptor *input, tarn_link_info *info, const tarn_symbol *symbol) {
  // The first matching rule decides, so the order matters. For globals the owner is compared
  // because the input's table may hold a symbol taken over from another input; that symbol must
  // not be written once for each input that refers to it.
  uint32_t flags = symbol->flags;
  if (info->strip == TARN_STRIP_ALL) return false;
  if (info->strip == TARN_STRIP_SOME && !is_kept(info, symbol->name)) return false;
  // Globals are written at the end from the hash table, unless the format
  // wants them in place.
  if (flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK))
    return symbol->owner == input && (flags & TARN_SYM_NOT_AT_END);
  if (tarn_is_indirect_section(symbol->section)) return false;
  // Debugging symbols need stripping to be off altogether; being on the keep list is not enough.
  if (flags & TARN_SYM_DEBUGGING) return info->strip == TARN_STRIP_NONE;
  if (tarn_is_undefined_section(symbol->section) || tarn_is_common_section(symbol->section))
    return false;
  if (flags & TARN_SYM_LOCAL) {
    // Local warning symbols are left out; other locals depend on the discard setting.
    if (flags & TARN_SYM_WARNING) return false;
    return !is_local_label_to_drop(input, info, symbol);
  }
  if (flags & TARN_SYM_CONSTRUCTOR) return true;
  // A symbol carrying none of the flags tested above is an internal error.
  TARN_FATAL();
}

// Adds at most one symbol named after the input file, placed at the start of its first section
// that goes to the chosen output section. An input with no such section gets none, and that is not
// a failure. The name is the input's own string, not a copy, so it must outlive the output's
// symbol table.
bool add_file_symbol(tarn_descriptor *output, tarn_descriptor *input, tarn_link_info *info,
                     unsigned *capacity) {
  for (tarn_section *s = input->sections; s; s = s->next) {
    if (s->output_section != info->object_symbols_section) continue;
    tarn_symbol *symbol = input->target->make_empty_symbol(input);
    if (!symbol) return false;
    symbol->name = input->file_name;
    symbol->value = 0;
    symbol->flags = TARN_SYM_LOCAL | TARN_SYM_FILE;
    symbol->section = s;
    return _tarn_generic_add_output_symbol(output, capacity, symbol);
  }
  return true;
}

// The relocations of an input section as its format reads them.
bool count_input_relocs(tarn_descriptor *input, tarn_section *section, unsigned *count) {
  // The symbols must be read first, because loading relocations takes the input's symbol table.
  // The loaded array serves only for counting and is freed again; the number is added to what the
  // caller has already counted.
  if (!_tarn_generic_link_read_symbols(input)) return false;
  long size = tarn_reloc_buffer_size(input, section);
  if (size < 0) return false;
  auto *buffer = static_cast<tarn_reloc_entry **>(tarn_checked_malloc(size));
  if (size > 0 && !buffer) return false;
  long n = size > 0 ? tarn_load_section_relocs(input, section, buffer, input->symbols) : 0;
  free(buffer);
  if (n < 0) return false;
  // The section's own count must agree, since the output array is sized from this number.
  TARN_ASSERT(static_cast<unsigned long>(n) == section->reloc_count);
  *count += static_cast<unsigned>(n);
  return true;
}

// Gives each output section an array with one slot per relocation it will receive. Two input
// sections with 3 and 5 relocations plus one relocation order need 9 slots. It must run before any
// link order is written, because writing fills the slots.
bool prepare_output_relocs(tarn_descriptor *output) {
  for (tarn_section *o = output->sections; o; o = o->next) {
    unsigned count = _tarn_count_reloc_link_orders(o->first_link_order);
    for (tarn_link_order *p = o->first_link_order; p; p = p->next) {
      if (p->kind != TARN_LINK_ORDER_INDIRECT) continue;
      tarn_section *input_section = p->u.indirect.section;
      if (!count_input_relocs(input_section->owner, input_section, &count)) return false;
    }
    // A section that will receive no relocations gets neither the array nor the flag.
    if (count == 0) continue;
    o->output_relocations = static_cast<tarn_reloc_entry **>(
        tarn_pool_alloc(output, count * sizeof(tarn_reloc_entry *)));
    if (!o->output_relocations) return false;
    o->flags |= TARN_SEC_RELOC;
    // From here on the count serves as the index of the next free slot, so it has to start at
    // zero.
    o->reloc_count = 0;
  }
  return true;
}

// Fills an area of an output section with a repeated pattern. The order's size is already in
// octets, while its offset is in addressable units and has to be scaled: offset 0x10 with two
// octets per unit becomes 0x20.
bool write_fill(tarn_descriptor *output, tarn_section *section, tarn_link_order *order) {
  TARN_ASSERT(section->flags & TARN_SEC_HAS_CONTENTS);
  uint32_t size = order->size;
  if (size == 0) return true;
  uint32_t at = order->offset * tarn_octets_per_unit(output);
  const uint8_t *fill = order->u.data.fill;
  unsigned fill_size = order->u.data.fill_size;
  // A pattern at least as long as the area is written directly, using only its first size bytes,
  // so no buffer is needed.
  if (fill_size >= size) return tarn_set_section_contents(output, section, fill, at, size);

  // An empty pattern fills with zeros rather than reading nothing.
  auto *buffer = static_cast<uint8_t *>(tarn_checked_zalloc(size));
  if (!buffer) return false;
  if (fill_size == 1) {
    memset(buffer, fill[0], size);
  } else if (fill_size > 1) {
    // With size 10 and a 4-byte pattern, copies go to 0 and 4 and the last two bytes get the start
    // of the pattern. Comparing the space left, rather than adding to done, keeps the test from
    // overflowing.
    uint32_t done = 0;
    for (; size - done >= fill_size; done += fill_size) memcpy(buffer + done, fill, fill_size);
    memcpy(buffer + done, fill, size - done);
  }
  bool ok = tarn_set_section_contents(output, section, buffer, at, size);
  free(buffer);
  return ok;
}

// Gives the input's symbols their final values before its relocations are
// applied, when the generic linker did not do it already.
bool resolve_input_symbols(tarn_descriptor *input, tarn_link_info *info) {
  // Used for inputs that did not pass through _tarn_generic_link_output_symbols. Symbols for which
  // no entry is found stay as they are.
  if (!_tarn_generic_link_read_symbols(input)) return false;
  for (int i = 0; i < input->symbol_count; ++i) {
    tarn_symbol *symbol = input->symbols[i];
    if (!is_interesting(symbol)) continue;
    tarn_link_hash_entry *h = entry_of(input, info, symbol);
    if (h) set_symbol_from_hash(symbol, h);
  }
  return true;
}

}  // namespace

// Appends to the end of the section's list, so orders are processed in the order they were made.
// The caller must set a real kind before the final link, where TARN_LINK_ORDER_NONE is fatal. The
// order lives in the output's pool and is not freed separately.
tarn_link_order *tarn_new_link_order(tarn_descriptor *output, tarn_section *section) {
  auto *order = static_cast<tarn_link_order *>(tarn_pool_zalloc(output, sizeof(tarn_link_order)));
  if (!order) return nullptr;
  order->kind = TARN_LINK_ORDER_NONE;
  if (section->last_link_order)
    section->last_link_order->next = order;
  else
    section->first_link_order = order;
  section->last_link_order = order;
  return order;
}

// Settles all symbols before any contents. Relocation orders need to know which symbols were
// written, and the indirect orders relocate against input symbols that the symbol pass has already
// given their final values.
bool _tarn_generic_final_link(tarn_descriptor *output, tarn_link_info *info) {
  // The table is rebuilt from nothing; with a capacity of zero the first addition allocates the
  // array.
  output->symbols = nullptr;
  output->symbol_count = 0;
  unsigned capacity = 0;

  // Symbols of input sections that reach no output section are not written.
  for (tarn_section *o = output->sections; o; o = o->next)
    for (tarn_link_order *p = o->first_link_order; p; p = p->next)
      if (p->kind == TARN_LINK_ORDER_INDIRECT)
        p->u.indirect.section->state |= TARN_SEC_STATE_LINKED;

  // Each input contributes its local symbols here, along with globals that its format wants in
  // place. The remaining globals follow from the hash table.
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next)
    if (!_tarn_generic_link_output_symbols(output, input, info, &capacity)) return false;

  tarn_generic_write_global_data data{output, info, &capacity};
  // The callback returns true in every case and ends the program on failure, so there is no result
  // to test.
  tarn_link_hash_walk(info->hash, _tarn_generic_link_write_global_symbol, &data);
  // Ends the array with a null pointer that symbol_count does not include.
  if (!_tarn_generic_add_output_symbol(output, &capacity, nullptr)) return false;

  if (info->relocatable && !prepare_output_relocs(output)) return false;

  for (tarn_section *o = output->sections; o; o = o->next) {
    for (tarn_link_order *p = o->first_link_order; p; p = p->next) {
      bool ok;
      switch (p->kind) {
        case TARN_LINK_ORDER_SECTION_RELOC:
        case TARN_LINK_ORDER_SYMBOL_RELOC:
          ok = _tarn_generic_reloc_link_order(output, info, o, p);
          break;
        case TARN_LINK_ORDER_INDIRECT:
          // The last argument says that the input symbols are already resolved, so they are not
          // worked out again.
          ok = default_indirect_link_order(output, info, o, p, true);
          break;
        default:
          ok = _tarn_default_link_order(output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}

// Resolves one input's symbols against the hash table and adds those that belong in the output.
// The results also stay in the input's table, where the later relocation pass uses them.
bool _tarn_generic_link_output_symbols(tarn_descriptor *output, tarn_descriptor *input,
                                       tarn_link_info *info, unsigned *capacity) {
  if (!_tarn_generic_link_read_symbols(input)) return false;
  if (info->object_symbols_section && !add_file_symbol(output, input, info, capacity)) return false;

  // Only a generic table has entries with a recorded symbol and a written mark, so
  // tarn_generic_entry_of must not be applied to entries of another kind.
  bool generic_table = info->hash->table_kind == TARN_LINK_TABLE_GENERIC;
  for (int i = 0; i < input->symbol_count; ++i) {
    tarn_symbol *symbol = input->symbols[i];
    tarn_link_hash_entry *h = nullptr;
    if (is_interesting(symbol)) {
      h = entry_of(input, info, symbol);
      bool followed = false;
      // Aliases and warnings may be chained, so this goes on to the entry that holds the real
      // outcome. Having followed a link is remembered because a new entry is acceptable only at
      // the end of a chain.
      while (h && (h->kind == TARN_LINK_INDIRECT || h->kind == TARN_LINK_WARNING)) {
        h = h->u.indirect.target;
        followed = true;
      }
      if (h) {
        // The symbol recorded for the entry may say more (it may be the
        // definition where this one is a reference).
        if (generic_table && info->hash->creator == input->target &&
            tarn_generic_entry_of(h)->symbol) {
          symbol = tarn_generic_entry_of(h)->symbol;
          // The replacement goes into the input's table too, so that relocations through this slot
          // reach the same symbol that is written.
          input->symbols[i] = symbol;
        }
        resolve_input_symbol(symbol, h, followed);
      }
    }

    // Must come after the resolution above, which may have changed the flags and section that this
    // decision rests on.
    bool write = is_written(input, info, symbol);
    // Leaves out symbols whose section has contents but is in no link order. Sections without
    // contents are exempt from this test.
    if (write && symbol->section && (symbol->section->flags & TARN_SEC_HAS_CONTENTS) &&
        !(symbol->section->state & TARN_SEC_STATE_LINKED))
      write = false;
    if (!write || in_dropped_section(symbol)) continue;
    if (!_tarn_generic_add_output_symbol(output, capacity, symbol)) return false;
    // Keeps the later walk over the hash table from writing the same symbol again. Here h is the
    // end of the chain, which is the entry the mark belongs to.
    if (h && generic_table) tarn_generic_entry_of(h)->written = true;
  }
  return true;
}

// Copies an entry's outcome into a symbol, which may be an input's own or one just made with no
// section yet. Indirect and warning entries leave it unchanged, so callers that want the target
// must follow the link themselves.
void set_symbol_from_hash(tarn_symbol *symbol, tarn_link_hash_entry *h) {
  switch (h->kind) {
    case TARN_LINK_NEW:
      // A new entry has no outcome to copy. A symbol that already has a section must then be a
      // constructor; one without becomes a constructor at absolute zero.
      if (symbol->section) {
        TARN_ASSERT(symbol->flags & TARN_SYM_CONSTRUCTOR);
      } else {
        symbol->flags |= TARN_SYM_CONSTRUCTOR;
        symbol->section = &tarn_absolute_section;
        symbol->value = 0;
      }
      break;
    case TARN_LINK_UNDEFINED:
      symbol->section = &tarn_undefined_section;
      symbol->value = 0;
      break;
    case TARN_LINK_UNDEFINED_WEAK:
      symbol->section = &tarn_undefined_section;
      symbol->value = 0;
      symbol->flags |= TARN_SYM_WEAK;
      break;
    case TARN_LINK_DEFINED_WEAK:
      symbol->flags |= TARN_SYM_WEAK;
      [[fallthrough]];
    case TARN_LINK_DEFINED:
      symbol->section = h->u.defined.section;
      symbol->value = h->u.defined.value;
      break;
    case TARN_LINK_COMMON:
      // As in resolve_input_symbol, the value of a common symbol is its size.
      symbol->value = h->u.common.size;
      if (!tarn_is_common_section(symbol->section)) {
        // A symbol made for the entry has no section yet.
        TARN_ASSERT(!symbol->section || tarn_is_undefined_section(symbol->section));
        symbol->section = &tarn_common_section;
      }
      break;
    case TARN_LINK_INDIRECT:
    case TARN_LINK_WARNING:
      break;
    default:
      TARN_FATAL();
  }
}

// Called for each hash entry after the inputs have been processed; it writes the globals that no
// input wrote in place.
bool _tarn_generic_link_write_global_symbol(tarn_link_hash_entry *h, void *data) {
  auto *d = static_cast<tarn_generic_write_global_data *>(data);
  tarn_link_info *info = d->info;
  if (h->kind == TARN_LINK_WARNING) h = h->u.indirect.target;
  tarn_generic_link_entry *g = tarn_generic_entry_of(h);
  if (g->written) return true;
  // Set before the strip tests, so an entry met both under its own name and through a warning is
  // handled once.
  g->written = true;
  const char *name = tarn_link_entry_name(h);
  if (info->strip == TARN_STRIP_ALL || (info->strip == TARN_STRIP_SOME && !is_kept(info, name)))
    return true;

  tarn_symbol *symbol = g->symbol;
  bool made = false;
  // No input symbol was recorded for the entry, so one is made in the output's format. Its flags
  // start at zero and its section comes from the entry below.
  if (!symbol) {
    symbol = d->output->target->make_empty_symbol(d->output);
    // The final link ignores the walk's result, so a failure has to end the program here.
    if (!symbol) TARN_FATAL();
    symbol->name = name;
    symbol->flags = 0;
    made = true;
  }
  set_symbol_from_hash(symbol, h);
  // Can be tested only now, because the section comes from the hash entry.
  if (in_dropped_section(symbol)) return true;
  symbol->flags |= TARN_SYM_GLOBAL;
  // An indirect name has no value of its own; a symbol made for it must
  // still lie in a section for the writers.
  if (made && !symbol->section && h->kind == TARN_LINK_INDIRECT)
    symbol->section = &tarn_indirect_section;
  if (!_tarn_generic_add_output_symbol(d->output, d->capacity, symbol)) TARN_FATAL();
  return true;
}

// Appends a symbol, or stores a null terminator without counting it. Room is checked in both
// cases: with 124 symbols in an array of 124, adding the terminator first grows it to 248. A
// symbol added after the terminator would take its slot.
bool _tarn_generic_add_output_symbol(tarn_descriptor *output, unsigned *capacity,
                                     tarn_symbol *symbol) {
  unsigned count = static_cast<unsigned>(output->symbol_count);
  if (count >= *capacity) {
    unsigned grown = *capacity == 0 ? FIRST_SYMBOL_CAPACITY : *capacity * 2;
    // From the output's pool, which outlives the array: the old array is
    // abandoned there rather than freed.
    auto *array =
        static_cast<tarn_symbol **>(tarn_pool_alloc(output, grown * sizeof(tarn_symbol *)));
    if (!array) return false;
    // Skipped for the first allocation, when there is no old array to copy from.
    if (count) memcpy(array, output->symbols, count * sizeof(tarn_symbol *));
    output->symbols = array;
    *capacity = grown;
  }
  output->symbols[count] = symbol;
  if (symbol) output->symbol_count = static_cast<int>(count + 1);
  return true;
}

// Makes one output relocation that no input section supplied, against either a section or a named
// symbol. It needs the array from prepare_output_relocs, which exists only in a relocatable link.
bool _tarn_generic_reloc_link_order(tarn_descriptor *output, tarn_link_info *info,
                                    tarn_section *section, tarn_link_order *order) {
  if (!info->relocatable || !section->output_relocations) TARN_FATAL();
  tarn_link_order_reloc *request = order->u.reloc.p;

  auto *entry = static_cast<tarn_reloc_entry *>(tarn_pool_zalloc(output, sizeof(tarn_reloc_entry)));
  if (!entry) return false;
  entry->address = order->offset;
  entry->howto = tarn_lookup_howto(output, request->reloc_code);
  if (!entry->howto) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  const char *target_name;
  if (order->kind == TARN_LINK_ORDER_SECTION_RELOC) {
    tarn_section *target = request->target.section;
    entry->symbol_ref = target->symbol_ref ? target->symbol_ref : &target->symbol;
    target_name = target->name;
  } else {
    target_name = request->target.name;
    // A relocation can refer only to a symbol that has been dealt with for the output, which is
    // why the symbol passes come first.
    tarn_link_hash_entry *h =
        tarn_link_hash_lookup_wrapped(output, info, target_name, false, false, true);
    if (!h || !tarn_generic_entry_of(h)->written) {
      // The link fails whatever the callback answers; the answer only decides whether a bad value
      // error is recorded.
      if (info->callbacks->on_reloc_to_unwritten_symbol(info, target_name, nullptr, nullptr, 0))
        tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    // Points at the entry's symbol field rather than at the symbol, so a later change to the field
    // would be seen.
    entry->symbol_ref = &tarn_generic_entry_of(h)->symbol;
  }

  unsigned field_size = tarn_get_reloc_size(entry->howto);
  // Formats that keep the addend in the section contents get it written there. Otherwise, or when
  // the field has no size, it stays in the relocation entry.
  if (entry->howto->partial_inplace && field_size != 0) {
    // The addend goes into the contents, where the format keeps it.
    unsigned size = field_size;
    // Starts at zero, so that after relocation the field holds the addend and nothing else.
    auto *buffer = static_cast<uint8_t *>(tarn_checked_zalloc(size));
    if (!buffer) return false;
    tarn_reloc_status status =
        _tarn_relocate_contents(entry->howto, output, request->addend, buffer);
    // The callback decides whether an overflow stops the link; if it returns true, the value is
    // written as it stands. Any other failure is an internal error.
    if (status == TARN_RSTAT_OVERFLOW) {
      if (!info->callbacks->on_reloc_overflow(info, target_name, entry->howto->name, 0, nullptr,
                                              nullptr, 0)) {
        free(buffer);
        return false;
      }
    } else if (status != TARN_RSTAT_OK) {
      TARN_FATAL();
    }
    bool ok = tarn_set_section_contents(output, section, buffer,
                                        order->offset * tarn_octets_per_unit(output), size);
    free(buffer);
    if (!ok) return false;
    // The addend is now in the contents; keeping it here as well would count it twice.
    entry->addend = 0;
  } else {
    entry->addend = request->addend;
  }
  // Takes the next free slot; prepare_output_relocs counted this order when it sized the array.
  section->output_relocations[section->reloc_count++] = entry;
  return true;
}

// Writes the kinds of order that need no relocation entry of their own. Passing false makes the
// indirect case resolve the input's symbols first, as the caller may not have done so. Relocation
// orders are fatal here and must be handled before.
bool _tarn_default_link_order(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                              tarn_link_order *order) {
  switch (order->kind) {
    case TARN_LINK_ORDER_INDIRECT:
      return default_indirect_link_order(output, info, section, order, false);
    case TARN_LINK_ORDER_DATA:
      return write_fill(output, section, order);
    default:
      TARN_FATAL();
  }
}

// Copies one input section into its output section, applying its relocations on the way. The
// assertions require the placement stored in the input section to agree with the order: same
// output section, same offset, same size.
bool default_indirect_link_order(tarn_descriptor *output, tarn_link_info *info,
                                 tarn_section *section, tarn_link_order *order,
                                 bool generic_linker) {
  tarn_section *input_section = order->u.indirect.section;
  tarn_descriptor *input = input_section->owner;
  TARN_ASSERT(section->flags & TARN_SEC_HAS_CONTENTS);
  TARN_ASSERT(input_section->output_section == section);
  TARN_ASSERT(input_section->output_offset == order->offset);
  TARN_ASSERT(input_section->cooked_size == order->size);
  if (order->size == 0) return true;

  // Without an array in the output section the input's relocations would have nowhere to go, so
  // the link is refused with a wrong format error instead of losing them.
  if (info->relocatable && input_section->reloc_count > 0 && !section->output_relocations) {
    tarn_current_error_handler()(_("Attempt to do relocateable link with %s input and %s output"),
                                 input->target->name, output->target->name);
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  // Has to precede the relocation below, which takes its values from the input's symbols.
  if (!generic_linker && !resolve_input_symbols(input, info)) return false;
  // Applying relocations a second time would corrupt the contents.
  if (input_section->state & TARN_SEC_STATE_RELOCATED) TARN_FATAL();

  // The order may claim more than the input section holds; the buffer
  // covers both so that neither reading nor writing leaves it.
  uint32_t size = input_section->raw_size > order->size ? input_section->raw_size : order->size;
  // Zeroed, so bytes the order claims beyond the input section are written as zeros unless the
  // format fills them.
  auto *buffer = static_cast<uint8_t *>(tarn_checked_zalloc(size));
  if (!buffer) return false;
  uint8_t *contents =
      tarn_get_relocated_contents(output, info, order, buffer, info->relocatable, input->symbols);
  // A null result means relocation failed and nothing is written. The data is taken from the
  // returned pointer, but the buffer allocated here is the one freed.
  bool ok = contents &&
            tarn_set_section_contents(output, section, contents,
                                      order->offset * tarn_octets_per_unit(output), order->size);
  free(buffer);
  return ok;
}

// Counts only relocations requested by the orders themselves. Those inside indirect input sections
// must be added by the caller, as prepare_output_relocs does.
unsigned _tarn_count_reloc_link_orders(const tarn_link_order *first) {
  unsigned count = 0;
  for (const tarn_link_order *p = first; p; p = p->next)
    if (p->kind == TARN_LINK_ORDER_SECTION_RELOC || p->kind == TARN_LINK_ORDER_SYMBOL_RELOC)
      ++count;
  return count;
}

// Never splits a section.
bool _tarn_generic_link_split_section(tarn_descriptor *, tarn_section *) { return false; }

uint8_t *tarn_get_relocated_contents(tarn_descriptor *output, tarn_link_info *info,
                                     tarn_link_order *order, uint8_t *buffer, bool relocatable,
                                     tarn_symbol **symbols) {
  // The input section's format does the work, because the relocations to apply are in its form and
  // may differ from the output's. Orders of other kinds, and sections without an owner, fall back
  // to the output's format.
  const tarn_target_vector *target = output->target;
  if (order->kind == TARN_LINK_ORDER_INDIRECT && order->u.indirect.section->owner)
    target = order->u.indirect.section->owner->target;
  return target->get_relocated_section_contents(output, info, order, buffer, relocatable, symbols);
}
