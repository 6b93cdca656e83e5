// Making fix-ups: the record of a value that cannot be stored yet, at a
// place in a frag, kept on the current frchain (or, once the frchains are
// joined for writing, on the section) until the object writer settles it
// or turns it into a relocation.
#include <cstdint>
#include <cstring>

#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "util/intl.h"

// Gathers a value's symbols, offset and relocation code into one record and appends it to a list
// in order of creation. fix_from_symbol and fix_from_expr only sort out the operands; allocation,
// source position and linking happen in fix_new_internal. That function also reads global state,
// so call it while the current section, frchain and expr_dot_offset still belong to the operand
// being recorded.
int fixups_made;

fix *fix_new_internal(frag *f, int32_t where, int size, symbol *add_symbol, symbol *subtract_symbol,
                      int32_t offset, int pcrel, int code) {
  // fx_size is a single byte: 256 would be stored as 0.
  if (size < 0 || size > 255) {
    msg_error(_("field fx_size too small to hold %d"), size);
    msg_internal_abort("write", __LINE__, "fix_new_internal");
  }
  ++fixups_made;
  auto *fixup = static_cast<fix *>(notes_alloc(sizeof(fix)));
  // Zeroing also leaves next null, which ends the list once this record is appended.
  memset(fixup, 0, sizeof *fixup);
  fixup->fx_size = static_cast<uint8_t>(size);
  fixup->flags = pcrel ? FIX_PCREL : 0;
  fixup->frag_of = f;
  fixup->where = where;
  fixup->add_symbol = add_symbol;
  fixup->subtract_symbol = subtract_symbol;
  fixup->offset = offset;
  fixup->dot_value = expr_dot_offset;
  fixup->code = code;
  input_current_location(&fixup->file, &fixup->line);

  fix **first;
  fix **last;
  if (frchains_joined) {
    section_info *info = section_info_of(current_section);
    first = &info->first_fix;
    last = &info->last_fix;
  } else {
    first = &current_frchain->first_fix;
    last = &current_frchain->last_fix;
  }
  // Only the head tells whether the list is empty; the tail is not read until a first record
  // exists.
  if (*first == nullptr)
    *first = fixup;
  else
    (*last)->next = fixup;
  *last = fixup;
  return fixup;
}

fix *fix_from_symbol(frag *f, int32_t where, int size, symbol *sym, int32_t offset, int pcrel, int code) {
  return fix_new_internal(f, where, size, sym, nullptr, offset, pcrel, code);
}

fix *fix_from_expr(frag *f, int32_t where, int size, expression *e, int pcrel, int code) {
  switch (e->op) {
    case op_absent:
      return fix_new_internal(f, where, size, nullptr, nullptr, 0, pcrel, code);
    case op_constant:
      return fix_new_internal(f, where, size, nullptr, nullptr, e->number, pcrel, code);
    case op_symbol:
      return fix_new_internal(f, where, size, e->add_symbol, nullptr, e->number, pcrel, code);
    // The caller's code is ignored here.
    case op_rva:
      return fix_new_internal(f, where, size, e->add_symbol, nullptr, e->number, pcrel, TARN_RELOC_RVA);
    // For -sym + 4 the symbol goes in the subtract slot and the offset is 4.
    case op_uminus:
      return fix_new_internal(f, where, size, nullptr, e->add_symbol, e->number, pcrel, code);
    case op_subtract:
      return fix_new_internal(f, where, size, e->add_symbol, e->op_symbol, e->number, pcrel, code);
    // No record is made or counted, so callers must expect null.
    case op_register:
      msg_error("%s", _("register value used as expression"));
      return nullptr;
    // Other operations, such as a * b, do not fit add - subtract + offset, so one symbol stands
    // for the whole expression and the offset is 0.
    default:
      return fix_new_internal(f, where, size, expr_make_symbol(e), nullptr, 0, pcrel, code);
  }
}
