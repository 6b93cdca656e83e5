// The object writer: joins each section's frag chains, relaxes the frags
// until their addresses settle, turns them into plain bytes, applies every
// fix-up whose value is known and turns the rest into relocations, chooses
// the symbol table and hands it all to the object-file library, which writes
// the file when the driver closes the output.
#include "anvil/write.h"

#include <cstring>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/directives.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/ehopt.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/messages.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Made by fixup_section at the first section that has fix-ups, and used as the symbol of a
// relocation that has none of its own. select_symbols takes it off the list even though such
// relocations mark it used.
symbol *absolute_section_symbol;
// Cleared by write_object before each round over the sections and set by relax_section_hook when a
// frag has moved since the round before.
bool any_address_changed;
// The output's symbol table; the library reads it until the file is closed.
std::vector<tarn_symbol *> output_symbols;

using section_pass = void (*)(tarn_descriptor *, tarn_section *, void *);

void for_each_section(section_pass pass, void *data = nullptr) {
  tarn_map_over_sections(output_descriptor, pass, data);
}

// The line and file in the message are those of the writer's own source, not of the assembly
// input.
[[noreturn]] void unexpected_frag(const frag *f) {
  msg_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"), static_cast<long>(f->type), __LINE__,
            __FILE__);
}

// The internal sections hold register names and expression symbols only.
void unlink_internal_section(tarn_section *internal) {
  tarn_section **link = &output_descriptor->sections;
  tarn_section *previous = nullptr;
  for (; *link != nullptr; previous = *link, link = &(*link)->next) {
    if (*link != internal) continue;
    *link = internal->next;
    // section_tail holds the address of the last next field. When the last section goes, it must
    // point into the section before it, or at the list head if the list is now empty, or a later
    // append would write through the removed section.
    if (internal->next == nullptr) output_descriptor->section_tail = previous ? &previous->next : &output_descriptor->sections;
    --output_descriptor->section_count;
    return;
  }
}

// Numbers the sections from 0 in list order, with the counter kept by the caller. It has to run
// after the internal sections are unlinked, or their numbers would leave gaps.
void section_renumber(tarn_descriptor *, tarn_section *section, void *data) {
  section->index = (*static_cast<int *>(data))++;
}

// Strings the sub-section chains of one section into a single frag list and a single fix-up list,
// and returns the last frag. Chains of one section must be neighbours, since the walk stops at the
// first chain of another section, and `first` must belong to `section`, or `last` would still be
// null at the end.
frag *chain_frchains_together_1(tarn_section *section, frchain *first) {
  section_info *info = section_info_of(section);
  frag *last = nullptr;
  for (frchain *chain = first; chain != nullptr && chain->section == section; chain = chain->next) {
    if (last != nullptr) last->next = chain->first_frag;
    last = chain->last_frag;
    if (last->type == frag_open) msg_assert_failed("write", __LINE__, "chain_frchains_together_1");
    if (chain->first_fix != nullptr) {
      if (info->first_fix == nullptr)
        info->first_fix = chain->first_fix;
      else
        info->last_fix->next = chain->first_fix;
      info->last_fix = chain->last_fix;
    }
  }
  last->next = nullptr;
  return last;
}

// From here on the first frchain spans the whole section, which is why later passes start at
// first_frag_of and follow next alone.
void frchains_join_section(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr || info->first_frchain == nullptr) return;
  info->first_frchain->last_frag = chain_frchains_together_1(section, info->first_frchain);
  frchains_joined = 1;
}

frag *first_frag_of(tarn_section *section) {
  section_info *info = section_info_of(section);
  return info != nullptr && info->first_frchain != nullptr ? info->first_frchain->first_frag : nullptr;
}

// Hangs the joined data frags behind the last text frag, so it must follow frchains_join_section.
// The data section is left without frags: relaxing skips it and size_seg gives it size 0 before
// rounding.
void merge_data_frags_into_text() {
  section_info *text = section_info_of(text_section);
  section_info *data = section_info_of(data_section);
  if (text == nullptr || data == nullptr || data->first_frchain == nullptr || text->first_frchain == nullptr) return;
  text->first_frchain->last_frag->next = data->first_frchain->first_frag;
  text->first_frchain->last_frag = data->first_frchain->last_frag;
  data->first_frchain->first_frag = nullptr;
  data->first_frchain->last_frag = nullptr;
}

// Bytes needed to bring an address up to a multiple of 2 to the given power. With power 4 the mask
// is 15, and address 0x13 gives (0x22 & ~15) - 0x13 = 13. A power of 32 or more is handled apart
// because shifting a 32-bit value that far is undefined; its mask is all ones.
uint32_t relax_alignment_padding(uint32_t address, uint32_t power) {
  uint32_t mask = (power >= 32 ? 0 : (1u << power)) - 1;
  return ((address + mask) & ~mask) - address;
}

// In an alignment frag, offset holds the power of two and subtype the most padding allowed, 0
// meaning no limit. Over the limit the alignment is dropped whole, not cut short: 13 bytes needed
// with a limit of 7 gives 0.
uint32_t alignment_padding(const frag *f, uint32_t address) {
  uint32_t padding = relax_alignment_padding(address + static_cast<uint32_t>(f->fixed_size), static_cast<uint32_t>(f->offset));
  if (f->subtype != 0 && padding > f->subtype) return 0;
  return padding;
}


// Returns how many bytes more, or fewer if negative, the frag takes than it did before this pass.
// The caller has already moved f->address; `was` is its address before the move and `stretch` the
// distance that move covered. The next frag still has its old address.
int32_t relax_frag_growth(frag *f, uint32_t was, int64_t stretch) {
  switch (f->type) {
    case frag_fill:
    // The size estimated at the start of relax_section_frags stands for all its passes; a new
    // estimate is made when the section is relaxed again in the next round.
    case frag_machine_dependent: return 0;
    case frag_align:
    case frag_align_code:
    case frag_align_test:
      // Padding absorbs movement before it. With no fixed bytes and 8-byte alignment, a frag moved
      // from 4 to 6 needs 2 bytes in place of 4, so the growth of -2 cancels a stretch of 2 and
      // the next frag stays at 8.
      return static_cast<int32_t>(alignment_padding(f, f->address)) - static_cast<int32_t>(alignment_padding(f, was));
    case frag_org: {
      int64_t target = f->offset;
      if (f->var_symbol != nullptr) target += S_GET_VALUE(f->var_symbol);
      // The next frag has not moved yet in this pass; stretch moves it.
      int64_t next_address = static_cast<int64_t>(f->next->address) + stretch;
      // Backwards means before this frag's own bytes at their new place; the
      // next frag's old address would miss an earlier .org that pushed
      // everything up in this very pass.
      int64_t end = static_cast<int64_t>(f->address) + f->fixed_size;
      if (target < end) {
        msg_error_at(f->file, f->line, "%s", _("attempt to .org backwards"));
        // An alignment to 2 to the power 0 never pads, so the frag is harmless in later passes and
        // the error is not given again.
        f->type = frag_align;
        f->subtype = 0;
        f->offset = 0;
        target = end;
      }
      // With the next frag due at 14 and a target of 32 the growth is 18; on the following pass
      // the next frag is at 32 and the growth is 0.
      return static_cast<int32_t>(target - next_address);
    }
    case frag_space: {
      if (f->var_symbol == nullptr) return 0;
      symbol *sym = f->var_symbol;
      // A count like n*4 is an expression symbol until it is resolved; the
      // resolution gives it the section of its value.
      resolve_symbol_value(sym);
      if (S_GET_SEGMENT(sym) == absolute_section && S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
        auto amount = static_cast<int32_t>(S_GET_VALUE(sym));
        // Both addresses are from before this pass, so stretch does not enter. For a frag at 100
        // with 4 fixed bytes, a count of 12 and the next frag at 104, the growth is 100 + 4 + 12 -
        // 104 = 12, and 0 once that frag has moved to 116.
        if (amount >= 0)
          return static_cast<int32_t>(was + static_cast<uint32_t>(f->fixed_size) + static_cast<uint32_t>(amount) -
                                      f->next->address);
        msg_warning_at(f->file, f->line, "%s", _(".space or .fill with negative value, ignored"));
      } else {
        msg_error_at(f->file, f->line, "%s", _(".space specifies non-absolute value"));
      }
      // Without its symbol the frag returns early in later passes, so the message comes once.
      f->var_symbol = nullptr;
      return 0;
    }
    case frag_leb128: {
      // While relaxing, offset holds the size in bytes chosen last, starting at 1. LEB128 carries
      // 7 bits a byte, so a value of 128 needs 2 bytes and the first pass returns a growth of 1.
      int size = leb128_size(resolve_symbol_value(f->var_symbol), f->subtype == 1);
      int32_t growth = size - f->offset;
      f->offset = size;
      return growth;
    }
    case frag_cfa: return ehopt_relax_advance(f);
    case frag_dwarf2_line: return dwarf2dbg_relax_size_change(f);
    default: unexpected_frag(f);
  }
}

// Addresses are 32-bit: a section that grows past 4 GiB cannot be written
// at all, and its addresses would wrap into a small wrong object.
void check_section_end(const tarn_section *section, int64_t end) {
  // The limit is 0xffffffff, so a section of exactly 4 GiB is refused too: its size would not fit
  // in 32 bits.
  if (end > int64_t{UINT32_MAX})
    msg_fatal(_("section %s is larger than the 4 GiB a 32-bit object can hold"), section->name);
}

// Lays the section out with first guesses, then repeats passes that move and resize frags until
// none changes size. The result tells whether a frag ended at another address than after the
// previous call, which write_object uses to decide on another round.
bool relax_section_frags(frag *first, tarn_section *section) {
  subseg_note_current(section, 0);
  int64_t address = 0;
  for (frag *f = first; f != nullptr; f = f->next) {
    check_section_end(section, address);
    // The marker starts clear on each frag and flips as a pass reaches it, so during a pass the
    // frags already placed differ in it from those still at their old address.
    f->flags &= ~FRAG_RELAX_MARKER;
    f->address = static_cast<uint32_t>(address);
    address += f->fixed_size;
    switch (f->type) {
      // Multiplied in 64 bits, so a huge repeat count reaches check_section_end as it is instead
      // of wrapping to a small address.
      case frag_fill: address += int64_t{f->offset} * f->variable_size; break;
      case frag_align:
      case frag_align_code:
      case frag_align_test: {
        uint32_t padding = alignment_padding(f, f->address);
        if (f->variable_size > 1 && padding % static_cast<uint32_t>(f->variable_size) != 0) {
          msg_error_at(f->file, f->line, _("alignment padding (%lu bytes) not a multiple of %ld"),
                       static_cast<unsigned long>(padding), static_cast<long>(f->variable_size));
          // After the error the padding is cut to whole patterns, for example from 6 bytes to 4
          // with a 4-byte pattern.
          padding -= padding % static_cast<uint32_t>(f->variable_size);
        }
        address += padding;
        break;
      }
      case frag_org:
      // Both begin with no gap at all; relax_frag_growth opens it once the frags have addresses to
      // measure from.
      case frag_space: break;
      case frag_machine_dependent:
        if (f->var_symbol != nullptr) resolve_symbol_value(f->var_symbol);
        address += static_cast<uint32_t>(md_estimate_size_before_relax(f, section));
        break;
      case frag_leb128:
        f->offset = 1;
        address += 1;
        break;
      case frag_cfa: address += static_cast<uint32_t>(ehopt_estimate_advance(f)); break;
      case frag_dwarf2_line: address += static_cast<uint32_t>(dwarf2dbg_estimate_size(f)); break;
      default: unexpected_frag(f);
    }
  }

  check_section_end(section, address);

  bool changed;
  do {
    changed = false;
    int64_t stretch = 0;
    for (frag *f = first; f != nullptr; f = f->next) {
      f->flags ^= FRAG_RELAX_MARKER;
      uint32_t was = f->address;
      // Checked while the sum is still 64 bits wide, before the address is narrowed.
      check_section_end(section, was + stretch + f->fixed_size);
      f->address = static_cast<uint32_t>(was + stretch);
      int32_t growth = relax_frag_growth(f, was, stretch);
      if (growth != 0) {
        // Added after the frag itself was placed, so the growth moves the frags behind it and not
        // the frag.
        stretch += growth;
        changed = true;
      }
    }
  } while (changed);

  // Each call starts again from estimates, so f->address alone cannot show a change between
  // rounds; last_address keeps the result of the previous one.
  bool moved = false;
  for (frag *f = first; f != nullptr; f = f->next)
    if (f->address != f->last_address) {
      f->last_address = f->address;
      moved = true;
    }
  return moved;
}

void relax_section_hook(tarn_descriptor *, tarn_section *section, void *) {
  if (section_info_of(section) == nullptr) return;
  if (frag *first = first_frag_of(section))
    if (relax_section_frags(first, section)) any_address_changed = true;
}

// Turns a relaxed frag into the plain form write_contents expects: fixed bytes followed by
// `offset` repeats of a pattern of variable_size bytes. Addresses must be settled, since gaps are
// measured from them.
void cvt_frag_to_fill(tarn_section *section, frag *f) {
  switch (f->type) {
    case frag_fill: return;
    case frag_align:
    case frag_align_code:
    case frag_align_test:
    case frag_org:
    case frag_space: {
      // The gap is read from the next frag's address, so a frag of these types must not be the
      // last of its section.
      auto gap = static_cast<int64_t>(f->next->address) - (static_cast<int64_t>(f->address) + f->fixed_size);
      // A gap between instructions that holds whole words is filled with the PowerPC no-op: 12
      // bytes become three copies. Other gaps keep the frag's own pattern.
      if (f->type == frag_align_code && gap != 0 && gap % 4 == 0) {
        f->variable_size = 4;
        md_store_number(reinterpret_cast<char *>(f->bytes() + f->fixed_size), 0x60000000, 4);
      }
      if (gap < 0) {
        msg_error_at(f->file, f->line, _("attempt to .org/.space backwards? (%ld)"), static_cast<long>(gap));
        f->offset = 0;
      } else {
        f->offset = static_cast<int32_t>(gap / (f->variable_size != 0 ? f->variable_size : 1));
      }
      f->type = frag_fill;
      return;
    }
    case frag_machine_dependent:
      md_convert_frag(output_descriptor, section, f);
      frag_to_fixed_fill(f);
      return;
    case frag_leb128: {
      int size = leb128_store(f->bytes() + f->fixed_size, S_GET_VALUE(f->var_symbol), f->subtype == 1);
      // The encoded number joins the fixed part. offset must then be cleared, as it still holds
      // the size found by relaxing and would now be read as a repeat count.
      f->fixed_size += size;
      f->type = frag_fill;
      f->variable_size = 0;
      f->offset = 0;
      f->var_symbol = nullptr;
      return;
    }
    case frag_cfa: eh_frame_convert_frag(f); return;
    case frag_dwarf2_line: dwarf2dbg_convert_frag(f); return;
    default: unexpected_frag(f);
  }
}

void size_seg(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr) {
    tarn_set_section_size(output_descriptor, section, 0);
    return;
  }
  subseg_note_current(section, 0);
  frag *first = first_frag_of(section);
  frag *last = nullptr;
  frag *before_last = nullptr;
  for (frag *f = first; f != nullptr; f = f->next) {
    cvt_frag_to_fill(section, f);
    before_last = last;
    last = f;
  }
  // The last frag counts with its fixed bytes alone, so a variable part there would not be in the
  // section size.
  uint32_t size = last != nullptr ? last->address + static_cast<uint32_t>(last->fixed_size) : 0;

  uint32_t flags = section->flags;
  if (size != 0 && !(info->flags & SECTION_INFO_NO_CONTENTS)) flags |= TARN_SEC_HAS_CONTENTS;
  flags &= ~TARN_SEC_RELOC;
  // This is provisional: a fix-up may still be settled without a relocation, and
  // write_section_relocs clears the flag again when none is left.
  if (info->first_fix != nullptr) flags |= TARN_SEC_RELOC;
  if (!tarn_set_section_flags(output_descriptor, section, flags)) msg_assert_failed("write", __LINE__, "size_seg");

  auto rounded = static_cast<uint32_t>(md_round_section_size(section, size));
  if (!tarn_set_section_size(output_descriptor, section, rounded)) msg_assert_failed("write", __LINE__, "size_seg");
  if (rounded > size && last != nullptr) {
    uint32_t extra = rounded - size;
    // The rounding bytes become further repeats in the frag before the last, so that frag must be
    // a fill and the extra must be a whole number of its patterns. Rounding 10 up to 12 with a
    // 1-byte pattern adds 2 repeats.
    if (before_last == nullptr || before_last->type != frag_fill ||
        (before_last->variable_size != 0 && extra % static_cast<uint32_t>(before_last->variable_size) != 0))
      msg_assert_failed("write", __LINE__, "size_seg");
    last->address = size;
    before_last->offset += static_cast<int32_t>(extra / static_cast<uint32_t>(before_last->variable_size ? before_last->variable_size : 1));
  }
}

// The symbol at the end of a chain of equates (a = b + 4, b = c + 8), with
// every constant of the chain added to *offset; the whole chain is walked
// once, before anything reads the offset, so that a relocation's addend and
// the field agree. The end is a symbol that is written: a label, a global,
// or a local label that becomes its section's symbol.
symbol *equated_base(symbol *sym, int32_t *offset) {
  // For a = b + 4 and b = c + 8, starting at offset 0, the offset becomes 4, then 12, and c is
  // returned. The sums go through unsigned so that overflow wraps instead of being undefined.
  while (S_IS_EQUATED_FOR_RELOC(sym)) {
    expression *value = S_GET_VALUE_EXPR(sym);
    // A symbol whose value names itself would keep the walk going forever.
    if (value->add_symbol == sym) break;
    *offset = static_cast<int32_t>(static_cast<uint32_t>(*offset) + static_cast<uint32_t>(value->number));
    sym = value->add_symbol;
  }
  resolve_symbol_value(sym);
  return sym;
}

// True when the relocation has to name the symbol itself; false lets adjust_reloc_syms put the
// section symbol plus an offset in its place. It needs the fix-up already moved to its equated
// base.
bool keeps_its_symbol(fix *fixup, tarn_section *section) {
  symbol *sym = fixup->add_symbol;
  if (S_IS_MRI_COMMON(sym) || S_FORCES_RELOC(sym, 1) || !md_fix_may_use_section_symbol(fixup) ||
      S_IS_SECTION_SYMBOL(sym))
    return true;
  tarn_section *symbol_section = S_GET_SEGMENT(sym);
  if (symbol_section == nullptr) msg_internal_abort("write", __LINE__, "adjust_reloc_syms");
  // A constant has no place in a section; fixup_section folds it into the field unless the target
  // demands a relocation.
  if (symbol_section == absolute_section) return true;
  // The linker keeps one copy of a link-once section and may discard this one. A reference from
  // another section by name can bind to the kept copy, while one through this section's symbol
  // would point into discarded bytes.
  if (symbol_section != section && !S_IS_LOCAL(sym) &&
      ((symbol_section->flags & TARN_SEC_LINK_ONCE) || strncmp(symbol_section->name, ".gnu.linkonce", 13) == 0))
    return true;
  // The linker moves the entries of a mergeable section one by one. A symbol at 16 with offset -4
  // would become section + 12, which lies in a different entry; with offset 0 the sum still marks
  // the symbol's own entry.
  if ((symbol_section->flags & TARN_SEC_MERGE) && (fixup->offset != 0 || fixup->subtract_symbol != nullptr))
    return true;
  return (symbol_section->flags & TARN_SEC_THREAD_LOCAL) != 0;
}

// A fix-up of an expression whose error was reported when it was resolved:
// it stores nothing and makes no relocation, which would name the
// assembler's own symbol of that expression, never written to the object.
bool drop_if_reported(fix *fixup) {
  symbol *add = fixup->add_symbol;
  symbol *subtract = fixup->subtract_symbol;
  bool reported = (add != nullptr && S_IS_ERROR_REPORTED(add)) ||
                  (subtract != nullptr && S_IS_ERROR_REPORTED(subtract));
  if (!reported) return false;
  fixup->add_symbol = nullptr;
  fixup->subtract_symbol = nullptr;
  fixup->offset = 0;
  // FIX_DONE keeps the fix-up from being applied or made a relocation, FIX_NO_OVERFLOW skips the
  // range check, and without FIX_PCREL no base is subtracted from the zero value.
  fixup->flags = (fixup->flags & ~FIX_PCREL) | FIX_DONE | FIX_NO_OVERFLOW;
  return true;
}

// Rewrites each open fix-up to the symbol its relocation will name. Both symbols are resolved
// first because resolving is what marks an error as reported, which drop_if_reported then looks
// for.
void adjust_reloc_syms(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr) return;
  for (fix *fixup = info->first_fix; fixup != nullptr; fixup = fixup->next) {
    if (fixup->flags & FIX_DONE) continue;
    if (fixup->add_symbol != nullptr) resolve_symbol_value(fixup->add_symbol);
    if (fixup->subtract_symbol != nullptr) resolve_symbol_value(fixup->subtract_symbol);
    if (drop_if_reported(fixup) || fixup->add_symbol == nullptr) continue;
    fixup->add_symbol = equated_base(fixup->add_symbol, &fixup->offset);
    if (keeps_its_symbol(fixup, section)) continue;
    tarn_section *symbol_section = S_GET_SEGMENT(fixup->add_symbol);
    // A label at 0x20 in its section, used with offset 4, becomes the section symbol with offset
    // 0x24.
    fixup->offset += static_cast<int32_t>(S_GET_VALUE(fixup->add_symbol));
    fixup->add_symbol = section_symbol(symbol_section);
  }
}

// Accepts a value when the bits above the field are all zeros or all ones. A signed field has one
// bit fewer: one byte takes -128 to 127, so 200 fails, while an unsigned byte takes -256 to 255.
// Four-byte fields are skipped, as they hold any 32-bit value.
void check_field_overflow(fix *fixup, valueT value) {
  if (fixup->bit_field != nullptr || (fixup->flags & FIX_NO_OVERFLOW) || fixup->fx_size < 1 || fixup->fx_size > 3)
    return;
  unsigned bits = 8u * fixup->fx_size - ((fixup->flags & FIX_SIGNED) ? 1 : 0);
  uint32_t mask = ~0u << bits;
  auto v = static_cast<uint32_t>(value);
  if ((v & mask) == 0 || (v & mask) == mask) return;
  char value_text[FORMAT_LONG_SIZE];
  char address_text[FORMAT_LONG_SIZE];
  format_long_value(value_text, static_cast<long>(static_cast<int32_t>(v)));
  format_long_value(address_text, static_cast<long>(static_cast<int32_t>(fixup->frag_of->address + static_cast<uint32_t>(fixup->where))));
  msg_error_at(fixup->file, fixup->line, _("value of %s too large for field of %d bytes at %s"), value_text,
               fixup->fx_size, address_text);
}

// Tries to get rid of the subtracted symbol before fixup_section handles the added one. `value` is
// what goes to the field and fixup->offset the addend of a possible relocation, so each branch
// updates both.
void resolve_difference(fix *fixup, tarn_section *section, tarn_section *add_section, valueT *value) {
  resolve_symbol_value(fixup->subtract_symbol);
  // A symbol set to a label plus a constant (compilers' .LTOC) is that
  // label here too; only its constant has no value of its own to give.
  int32_t chain = 0;
  symbol *sub = equated_base(fixup->subtract_symbol, &chain);
  *value -= static_cast<valueT>(static_cast<int64_t>(chain));
  fixup->offset = static_cast<int32_t>(static_cast<uint32_t>(fixup->offset) - static_cast<uint32_t>(chain));
  fixup->subtract_symbol = sub;
  tarn_section *sub_section = S_GET_SEGMENT(sub);
  // Two places in one section have a fixed distance, whatever the linker does. With the symbols at
  // 0x30 and 0x10 and an offset of 4 the value is 0x24 and no symbol remains.
  if (sub_section == add_section && fixup->add_symbol != nullptr && section_has_places(add_section)) {
    *value += S_GET_VALUE(fixup->add_symbol) - static_cast<valueT>(S_GET_VALUE(sub));
    fixup->offset = static_cast<int32_t>(*value);
    // The base is taken off here and the flag cleared below, so fixup_section does not subtract it
    // a second time.
    if (fixup->flags & FIX_PCREL) *value -= static_cast<valueT>(md_pcrel_base(fixup));
    fixup->add_symbol = nullptr;
    fixup->subtract_symbol = nullptr;
    fixup->flags &= ~FIX_PCREL;
  } else if (sub_section == absolute_section) {
    *value -= S_GET_VALUE(sub);
    fixup->offset = static_cast<int32_t>(*value);
    fixup->subtract_symbol = nullptr;
  } else if (sub_section == section) {
    *value -= S_GET_VALUE(sub);
    // a - b with b in this section equals a minus the current place, plus the distance from b to
    // that place. With b at 0x10 and the place at 0x18 the addend is 8 and the relocation becomes
    // PC-relative.
    fixup->offset = static_cast<int32_t>(fixup->frag_of->address + static_cast<uint32_t>(fixup->dot_value) + *value);
    // Cancels the base that fixup_section will subtract because FIX_PCREL is now set.
    if (!(fixup->flags & FIX_PCREL)) *value += static_cast<valueT>(md_pcrel_base(fixup));
    fixup->subtract_symbol = nullptr;
    // The GP-relative codes exempted below keep their subtracted symbol without a message; other
    // differences between sections have no relocation to carry them.
    fixup->flags |= FIX_PCREL;
  } else if (fixup->code != TARN_RELOC_GPREL16 && fixup->code != TARN_RELOC_GPREL32) {
    const char *add_name =
        fixup->add_symbol != nullptr ? symbol_display_name(fixup->add_symbol) : "0";
    msg_error_at(fixup->file, fixup->line, _("can't resolve `%s' {%s section} - `%s' {%s section}"),
                 add_name, add_section->name, symbol_display_name(sub), sub_section->name);
  }
}

// Works out the value of each fix-up, has the target store it and returns how many still need a
// relocation. It runs after adjust_reloc_syms, so added symbols are already the ones a relocation
// would name.
int fixup_section(fix *first, tarn_section *section) {
  if (first != nullptr && absolute_section_symbol == nullptr) absolute_section_symbol = section_symbol(absolute_section);
  int relocations = 0;
  for (fix *fixup = first; fixup != nullptr; fixup = fixup->next) {
    // Widened through a signed type so that a negative offset stays negative in valueT.
    valueT value = static_cast<valueT>(static_cast<int64_t>(fixup->offset));
    tarn_section *add_section = fixup->add_symbol != nullptr ? S_GET_SEGMENT(fixup->add_symbol) : absolute_section;
    if (fixup->subtract_symbol != nullptr) resolve_difference(fixup, section, add_section, &value);
    if (fixup->add_symbol != nullptr) {
      // A PC-relative reference within the section does not change when the section is moved. With
      // the target at 0x40 and the base at 0x10 the field gets 0x30, and the flag is cleared so
      // that the base is not subtracted again below.
      if (add_section == section && (fixup->flags & FIX_PCREL) && !(fixup->flags & FIX_PLT) && !md_force_reloc(fixup)) {
        value += S_GET_VALUE(fixup->add_symbol);
        fixup->offset = static_cast<int32_t>(value);
        value -= static_cast<valueT>(md_pcrel_base(fixup));
        fixup->add_symbol = nullptr;
        fixup->flags &= ~FIX_PCREL;
      } else if (add_section == absolute_section && !md_force_reloc(fixup)) {
        value += S_GET_VALUE(fixup->add_symbol);
        fixup->offset = static_cast<int32_t>(value);
        fixup->add_symbol = nullptr;
      }
    }
    if (fixup->flags & FIX_PCREL) {
      value -= static_cast<valueT>(md_pcrel_base(fixup));
      // The distance to a fixed address depends on where the section is loaded, so it needs a
      // relocation, here against the absolute section.
      if (!(fixup->flags & FIX_DONE) && fixup->add_symbol == nullptr) fixup->add_symbol = absolute_section_symbol;
    }
    if (!(fixup->flags & FIX_DONE)) md_apply_fix3(fixup, &value, section);
    // Tested afresh because md_apply_fix3 may have finished the fix-up.
    if (!(fixup->flags & FIX_DONE)) {
      ++relocations;
      if (fixup->add_symbol == nullptr) fixup->add_symbol = absolute_section_symbol;
      // The mark keeps local symbols in the symbol table, so the fix-ups of each section must be
      // done before select_symbols runs.
      S_MARK_USED_IN_RELOC(fixup->add_symbol);
      if (fixup->subtract_symbol != nullptr) S_MARK_USED_IN_RELOC(fixup->subtract_symbol);
    }
    check_field_overflow(fixup, value);
  }
  return relocations;
}

void fix_section(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr) return;
  fixup_section(info->first_fix, section);
}

// Decides which symbols go into the object, removing the others from the list that set_symtab then
// copies, and gives each one kept its final value. The successor is read before a symbol can be
// unlinked.
void select_symbols() {
  symbol *next;
  for (symbol *sym = symbol_list_head; sym != nullptr; sym = next) {
    next = symbol_next(sym);
    const char *name = S_GET_NAME(sym);
    const char *described = local_label_describe(name);
    // A description that is a different pointer from the name marks a generated local label; such
    // a label must have been defined.
    if (described != name && !S_IS_DEFINED(sym)) msg_error(_("local label `%s' is not defined"), described);
    resolve_symbol_value(sym);
    // An equate to another symbol is not written; adjust_reloc_syms has already pointed the
    // fix-ups at the end of its chain.
    if (S_IS_EQUATED_FOR_RELOC(sym)) {
      symbol_remove(sym, &symbol_list_head, &symbol_list_tail);
      continue;
    }
    // An undefined symbol with a value is a common symbol and the value is its size: undefined
    // with 64 becomes a 64-byte common.
    if (!S_IS_DEFINED(sym) && S_GET_VALUE(sym) != 0) S_SET_SEGMENT(sym, &tarn_common_section);
    int drop = 0;
    obj_elf_finish_symbol(sym, &drop);
    // A versioned name the format made for this symbol is the list's new
    // tail, which this walk must still reach.
    next = symbol_next(sym);
    // External symbols stay whatever the format says. Others go when the format drops them or they
    // are local, unless a relocation names them.
    if (sym == absolute_section_symbol ||
        (!S_IS_EXTERNAL(sym) && (drop || S_IS_LOCAL(sym)) && !S_IS_USED_IN_RELOC(sym))) {
      symbol_remove(sym, &symbol_list_head, &symbol_list_tail);
      continue;
    }
    if (!S_IS_RESOLVED(sym)) {
      msg_error(_("can't resolve value for symbol `%s'"), symbol_display_name(sym));
      S_MARK_RESOLVED(sym);
    }
    S_GET_TARNSYM(sym)->value = S_GET_VALUE(sym);
  }
}

// The list order becomes the table order. output_symbols must not change after this, as the
// library holds a pointer to its data, and the written mark set here is what names_written_symbol
// checks.
void set_symtab() {
  output_symbols.clear();
  for (symbol *sym = symbol_list_head; sym != nullptr; sym = symbol_next(sym)) {
    output_symbols.push_back(S_GET_TARNSYM(sym));
    S_MARK_WRITTEN(sym);
  }
  if (!tarn_set_output_symbols(output_descriptor, output_symbols.data(), static_cast<int>(output_symbols.size())))
    msg_assert_failed("write", __LINE__, "set_symtab");
  symbols_frozen = 1;
}

// The object's relocations may name only what its symbol table holds; the
// library would take the assembler's word in any other symbol for an index.
bool names_written_symbol(fix *fixup) {
  symbol *sym = fixup->add_symbol;
  if (S_IS_WRITTEN(sym) || S_IS_SECTION_SYMBOL(sym)) return true;
  // Once an error has been reported the relocation is left out without a further message.
  if (errors_reported() == 0)
    msg_error_at(fixup->file, fixup->line, _("can't emit a relocation against `%s'"),
                 symbol_display_name(sym));
  return false;
}

// Makes the library's relocation entries for the fix-ups still open. Installing one may change the
// frag's bytes in memory, so this has to come before write_contents copies them out.
void write_section_relocs(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr) return;
  std::vector<tarn_reloc_entry *> relocs;
  for (fix *fixup = info->first_fix; fixup != nullptr; fixup = fixup->next) {
    if (fixup->flags & FIX_DONE) continue;
    if (!names_written_symbol(fixup)) continue;
    tarn_reloc_entry *entry = md_make_reloc(section, fixup);
    if (entry == nullptr) continue;
    const char *message = nullptr;
    tarn_reloc_status status = tarn_install_relocation(output_descriptor, entry, fixup->frag_of->bytes(),
                                                       fixup->frag_of->address, section, &message);
    switch (status) {
      case TARN_RSTAT_OK: break;
      // An entry that fails this way is still added to the list; the error is what marks the
      // object as bad.
      case TARN_RSTAT_OVERFLOW: msg_error_at(fixup->file, fixup->line, "%s", _("relocation overflow")); break;
      case TARN_RSTAT_OUT_OF_RANGE: msg_error_at(fixup->file, fixup->line, "%s", _("relocation out of range")); break;
      default:
        msg_fatal(_("%s:%u: bad return from tarn_install_relocation: %x"), fixup->file, fixup->line,
                  static_cast<unsigned>(status));
    }
    relocs.push_back(entry);
  }
  if (relocs.empty()) {
    section->flags &= ~TARN_SEC_RELOC;
    return;
  }
  // The library keeps the array until the file is written.
  auto **array = static_cast<tarn_reloc_entry **>(notes_alloc(relocs.size() * sizeof(tarn_reloc_entry *)));
  memcpy(array, relocs.data(), relocs.size() * sizeof(tarn_reloc_entry *));
  tarn_set_section_relocs(output_descriptor, section, array, static_cast<unsigned>(relocs.size()));
}

void write_bytes(tarn_section *section, const void *bytes, uint32_t offset, uint32_t count) {
  if (count == 0) return;
  if (!tarn_set_section_contents(output_descriptor, section, bytes, offset, count)) {
    tarn_print_error(output_file_name);
    msg_perror(_("FATAL: Can't write %s"), output_file_name);
    exit_after_cleanup(1);
  }
}

// Writes the frags one after another, counting the file position itself instead of using their
// addresses. It relies on cvt_frag_to_fill having left nothing but fills.
void write_contents(tarn_descriptor *, tarn_section *section, void *) {
  section_info *info = section_info_of(section);
  if (info == nullptr || !(section->flags & TARN_SEC_HAS_CONTENTS)) return;
  uint32_t offset = 0;
  for (frag *f = first_frag_of(section); f != nullptr; f = f->next) {
    if (f->type != frag_fill || f->offset < 0) msg_assert_failed("write", __LINE__, "write_contents");
    write_bytes(section, f->bytes(), offset, static_cast<uint32_t>(f->fixed_size));
    offset += static_cast<uint32_t>(f->fixed_size);
    auto length = static_cast<uint32_t>(f->variable_size);
    auto count = static_cast<uint32_t>(f->offset);
    if (length == 0 || count == 0) continue;
    const uint8_t *pattern = f->bytes() + f->fixed_size;
    // A pattern too long for the buffer is written one repeat at a time.
    if (length > 256) {
      for (uint32_t i = 0; i < count; ++i, offset += length) write_bytes(section, pattern, offset, length);
      continue;
    }
    uint8_t buffer[256];
    // Short patterns are written in blocks of whole copies. A 4-byte pattern fits 64 times, so 100
    // repeats take two writes, of 64 and 36; a 3-byte one fits 85 times and leaves one byte of the
    // buffer unused.
    uint32_t copies = 256 / length;
    for (uint32_t i = 0; i < copies; ++i) memcpy(buffer + i * length, pattern, length);
    while (count > 0) {
      uint32_t n = count < copies ? count : copies;
      if (!tarn_set_section_contents(output_descriptor, section, buffer, offset, n * length))
        msg_fatal("%s", _("cannot write to output file"));
      offset += n * length;
      count -= n;
    }
  }
}

// With errors the run ends here, before a section is touched, unless always_write_object is set.
// Warnings alone do not stop it.
void report_counts() {
  int errors = errors_reported();
  int warnings = warnings_reported();
  if (always_write_object) {
    if (errors || warnings)
      msg_warning(_("%d error%s, %d warning%s, generating bad object file"), errors, errors == 1 ? "" : "s", warnings,
                  warnings == 1 ? "" : "s");
  } else if (errors) {
    msg_fatal(_("%d error%s, %d warning%s, no object file generated"), errors, errors == 1 ? "" : "s", warnings,
              warnings == 1 ? "" : "s");
  }
}

}  // namespace

// The vtable codes are notes to the linker and have no field value to settle, so they always need
// a relocation. Otherwise the added symbol decides, with the strict test when nothing is
// subtracted; without an added symbol the answer is 0.
int fix_needs_reloc_default(fix *fixup) {
  if (fixup->code == TARN_RELOC_VTABLE_INHERIT || fixup->code == TARN_RELOC_VTABLE_ENTRY) return 1;
  return fixup->add_symbol != nullptr && S_FORCES_RELOC(fixup->add_symbol, fixup->subtract_symbol == nullptr);
}

// Fills from the last byte back, so 0x1234 in 2 bytes is stored as 12 34. Bits that do not fit in
// n bytes are dropped silently, and n must be at least 1.
void number_to_chars_bigendian(char *buffer, valueT value, int n) {
  if (n <= 0) msg_internal_abort("write", __LINE__, "number_to_chars_bigendian");
  for (int i = n - 1; i >= 0; --i, value >>= 8) buffer[i] = static_cast<char>(value & 0xff);
}

// The same value 0x1234 in 2 bytes is stored as 34 12, with the same limits on n.
void number_to_chars_littleendian(char *buffer, valueT value, int n) {
  if (n <= 0) msg_internal_abort("write", __LINE__, "number_to_chars_littleendian");
  for (int i = 0; i < n; ++i, value >>= 8) buffer[i] = static_cast<char>(value & 0xff);
}

// Runs the passes in the one order they allow: join the chains, settle addresses, size the
// sections, resolve symbols, settle fix-ups, choose symbols, make relocations, write bytes. Each
// step reads what the one before left in the frags, fix-ups and symbols.
void write_object() {
  report_counts();

  unlink_internal_section(reg_section);
  unlink_internal_section(expr_section);
  int index = 0;
  for_each_section(section_renumber, &index);

  for_each_section(frchains_join_section);
  if (data_in_text) merge_data_frags_into_text();

  // A size in one section can depend on symbols in another that was relaxed earlier in the round,
  // so rounds go on until one moves no frag in any section.
  do {
    any_address_changed = false;
    for_each_section(relax_section_hook);
  } while (any_address_changed);

  // Set once addresses have settled and before size_seg, which already reads symbol values to
  // store the LEB128 numbers.
  symbols_final = 1;
  for_each_section(size_seg);

  // Resolved before the target and format hooks and the fix-up passes, which ask for the sections
  // and values of symbols.
  for (symbol *sym = symbol_list_head; sym != nullptr; sym = symbol_next(sym)) resolve_symbol_value(sym);
  resolve_local_symbols();

  md_symbols_before_adjust();
  obj_elf_before_adjust();

  for_each_section(adjust_reloc_syms);
  for_each_section(fix_section);

  select_symbols();
  set_symtab();

  obj_elf_finish_file();
  for_each_section(write_section_relocs);
  obj_elf_after_relocs();
  for_each_section(write_contents);
}

void write_print_statistics(FILE *stream) { fprintf(stream, "fixups: %d\n", fixups_made); }
