// XCOFF relocation: the table of relocation descriptions, the choice of a
// row for a relocation's type and size byte, the library codes the vector
// accepts, and the relocator of an XCOFF link with its per-type
// calculators and per-rule overflow checkers.
#include <cstdio>
#include <cstring>

#include "tarn/coff.h"
#include "tarn/error.h"
#include "tarn/libtarn.h"
#include "tarn/linker.h"
#include "util/intl.h"

namespace {

// Two kinds of description are used here. Lookups by type, code or shape return rows of a constant
// table, while the link builds a fresh one from each relocation's size byte.
// xcoff_ppc_relocate_section takes the relocations in turn: it fills a reloc_context, finds the
// symbol's output address, lets the type's calculator set the amount to add, checks for overflow
// and merges the sum into the field. The calculators may change the working description's masks
// and overflow rule, so they must run before the check and the merge.
constexpr tarn_overflow_mode NONE = TARN_OVERFLOW_NONE;
constexpr tarn_overflow_mode BITFIELD = TARN_OVERFLOW_BITFIELD;
constexpr tarn_overflow_mode SIGNED = TARN_OVERFLOW_SIGNED;
constexpr int S2 = TARN_RELOC_SIZE_2;
constexpr int S4 = TARN_RELOC_SIZE_4;
constexpr int S4N = TARN_RELOC_SIZE_4_NEGATED;

constexpr tarn_reloc_howto row(unsigned type, const char *name, unsigned shift, int size,
                               unsigned bits, bool pcrel, tarn_overflow_mode rule,
                               uint32_t mask, bool inplace = true) {
  return {type, shift, size, bits, pcrel, 0, rule, nullptr, name, inplace, mask, mask, false};
}
// Keeps the rows in step with the type numbers. Its zero dst_mask makes xcoff_rtype_howto skip the
// width test, so such a type yields this nameless row and not null.
constexpr tarn_reloc_howto empty(unsigned type) {
  return {type, 0, 0, 0, false, 0, NONE, nullptr, nullptr, false, 0, 0, false};
}

// Row numbers of the 16-bit forms of types 8, 26 and 24.
constexpr unsigned ROW_BA_16 = 28;
constexpr unsigned ROW_RBR_16 = 29;
constexpr unsigned ROW_RBA_16 = 30;

// Relocation types by name.
enum : unsigned {
  R_POS = 0, R_NEG = 1, R_REL = 2, R_TOC = 3, R_RTB = 4, R_GL = 5, R_TCL = 6, R_BA = 8,
  R_BR = 10, R_RL = 12, R_RLA = 13, R_REF = 15, R_TRL = 18, R_TRLA = 19, R_RRTBI = 20,
  R_RRTBA = 21, R_CAI = 22, R_CREL = 23, R_RBA = 24, R_RBAC = 25, R_RBR = 26, R_RBRC = 27,
};
constexpr unsigned LAST_TYPE = 27;

}  // namespace

// Rows 0 to 27 are indexed by relocation type and rows 28 to 30 by the ROW_ constants, so a row
// added or moved has to keep both numberings. xcoff_row_of_howto repeats the length 31 in its
// range test.
extern const tarn_reloc_howto xcoff_howto_table[31] = {
    row(0,  "R_POS",     0, S4,  32, false, BITFIELD, 0xffffffff),
    row(1,  "R_NEG",     0, S4N, 32, false, BITFIELD, 0xffffffff),
    row(2,  "R_REL",     0, S4,  32, true,  SIGNED,   0xffffffff),
    row(3,  "R_TOC",     0, S2,  16, false, BITFIELD, 0xffff),
    row(4,  "R_RTB",     1, S4,  32, false, BITFIELD, 0xffffffff),
    row(5,  "R_GL",      0, S2,  16, false, BITFIELD, 0xffff),
    row(6,  "R_TCL",     0, S2,  16, false, BITFIELD, 0xffff),
    empty(7),
    row(8,  "R_BA_26",   0, S4,  26, false, BITFIELD, 0x3fffffc),
    empty(9),
    row(10, "R_BR",      0, S4,  26, true,  SIGNED,   0x3fffffc),
    empty(11),
    row(12, "R_RL",      0, S2,  16, false, BITFIELD, 0xffff),
    row(13, "R_RLA",     0, S2,  16, false, BITFIELD, 0xffff),
    empty(14),
    row(15, "R_REF",     0, S4,  32, false, NONE,     0, false),
    empty(16),
    empty(17),
    row(18, "R_TRL",     0, S2,  16, false, BITFIELD, 0xffff),
    row(19, "R_TRLA",    0, S2,  16, false, BITFIELD, 0xffff),
    row(20, "R_RRTBI",   1, S4,  32, false, BITFIELD, 0xffffffff),
    row(21, "R_RRTBA",   1, S4,  32, false, BITFIELD, 0xffffffff),
    row(22, "R_CAI",     0, S2,  16, false, BITFIELD, 0xffff),
    row(23, "R_CREL",    0, S2,  16, false, BITFIELD, 0xffff),
    row(24, "R_RBA",     0, S4,  26, false, BITFIELD, 0x3fffffc),
    row(25, "R_RBAC",    0, S4,  32, false, BITFIELD, 0xffffffff),
    row(26, "R_RBR_26",  0, S4,  26, false, SIGNED,   0x3fffffc),
    row(27, "R_RBRC",    0, S2,  16, false, BITFIELD, 0xffff),
    row(8,  "R_BA_16",   0, S2,  16, false, BITFIELD, 0xfffc),
    row(26, "R_RBR_16",  0, S2,  16, false, SIGNED,   0xffff),
    row(24, "R_RBA_16",  0, S2,  16, false, SIGNED,   0xffff),
};

// Every relocation read from a loader section is a 32-bit R_POS.
extern const tarn_reloc_howto xcoff_loader_howto =
    row(0, "R_POS", 0, S4, 32, false, BITFIELD, 0xffffffff);

const tarn_reloc_howto *xcoff_rtype_howto(const coff_reloc *reloc) {
  unsigned index = reloc->type;
  if (index > LAST_TYPE) return nullptr;
  // The low five bits hold the field's width less one: 31 for a word, 25 for a branch, 15 for a
  // halfword. R_BA with 15 moves to row 28, whose bitsize 16 then passes the test below; R_POS
  // with 15 stays at row 0 and is refused for its 32 bits.
  unsigned bits = reloc->size & 0x1f;
  if (bits == 15) {
    if (index == R_BA) index = ROW_BA_16;
    else if (index == R_RBR) index = ROW_RBR_16;
    else if (index == R_RBA) index = ROW_RBA_16;
  }
  const tarn_reloc_howto *howto = &xcoff_howto_table[index];
  if (howto->dst_mask != 0 && howto->bitsize != bits + 1) return nullptr;
  return howto;
}

void xcoff_rtype2howto(tarn_reloc_entry *entry, const coff_reloc *reloc) {
  entry->howto = xcoff_rtype_howto(reloc);
}

const tarn_reloc_howto *xcoff_howto_of_reloc(tarn_descriptor *, tarn_section *,
                                             const coff_reloc *reloc) {
  return xcoff_rtype_howto(reloc);
}

const tarn_reloc_howto *xcoff_howto_for_code(tarn_descriptor *, int code) {
  switch (code) {
    case TARN_RELOC_32:
    case TARN_RELOC_CTOR: return &xcoff_howto_table[R_POS];
    case TARN_RELOC_PPC_B26: return &xcoff_howto_table[R_BR];
    case TARN_RELOC_PPC_BA26: return &xcoff_howto_table[R_BA];
    case TARN_RELOC_PPC_TOC16: return &xcoff_howto_table[R_TOC];
    case TARN_RELOC_PPC_BA16: return &xcoff_howto_table[ROW_BA_16];
    default: return nullptr;
  }
}

const tarn_reloc_howto *xcoff_row_of_howto(const tarn_reloc_howto *howto) {
  if ((howto >= xcoff_howto_table && howto < xcoff_howto_table + 31) || howto == &xcoff_loader_howto)
    return howto;
  // A description of another format: only the plain word and branch
  // fields have an XCOFF row that means the same.
  struct shape {
    unsigned bits;
    bool pc_relative;
    uint32_t mask;
    unsigned row;
  };
  static constexpr shape shapes[] = {
      {32, false, 0xffffffff, R_POS},
      {32, true,  0xffffffff, R_REL},
      {26, true,  0x3fffffc,  R_BR},
      {26, false, 0x3fffffc,  R_BA},
  };
  // The rows offered here add an unshifted value to a word, so a description that shifts its value
  // or places its field elsewhere has no equal among them.
  if (howto->size != TARN_RELOC_SIZE_4 || howto->rightshift != 0 || howto->bitpos != 0)
    return nullptr;
  for (const shape &s : shapes)
    if (howto->bitsize == s.bits && howto->pc_relative == s.pc_relative && howto->dst_mask == s.mask)
      return &xcoff_howto_table[s.row];
  return nullptr;
}

// --- overflow checkers ---------------------------------------------------------

namespace {

// Shifting by 32 is undefined in C++, so full width is a case of its own; 26 gives 0x3ffffff.
uint32_t low_bits(unsigned count) { return count >= 32 ? 0xffffffffu : (1u << count) - 1; }

bool xcoff_overflow_never(tarn_descriptor *, uint32_t, uint32_t, const tarn_reloc_howto *) {
  return false;
}

// A bit field may hold a value read as signed or as unsigned. What has to fit
// is the value the field ends with, the relocation plus the field: a TOC
// relocation is the move of an entry between an input's TOC and the output's,
// and may lie further below zero than the field reaches while the offset it
// leaves in the field still fits.
bool xcoff_overflow_bitfield(tarn_descriptor *input, uint32_t field, uint32_t value,
                             const tarn_reloc_howto *howto) {
  uint32_t fieldmask = low_bits(howto->bitsize);
  uint32_t signbit = (fieldmask >> 1) + 1;
  uint32_t a = value >> howto->rightshift;
  uint32_t b = (field & howto->src_mask) >> howto->bitpos;
  // Bits above the field mean a negative or large move, judged by the end result. For 16 bits,
  // value 0xffff7000 on field 0x2000 ends at 0xffff9000, which is -0x7000 and fits; on field 0 it
  // ends below -0x8000 and overflows.
  if (a & ~fieldmask) {
    uint32_t signed_b = (b & signbit) ? b | ~fieldmask : b;
    uint32_t result = value + (signed_b << howto->rightshift);
    uint32_t fill = (signbit << howto->rightshift) - 1;
    if (((result >> howto->rightshift) & ~fieldmask) != 0 && (result | fill) != 0xffffffffu)
      return true;
    a &= fieldmask;
  }
  unsigned address_bits = 32;
  if (const tarn_arch_info *arch = input ? input->arch_info : nullptr)
    address_bits = arch->bits_per_address;
  // A field that reaches the top of an address may wrap, since address arithmetic wraps the same
  // way.
  if (howto->bitsize + howto->rightshift == address_bits) return false;
  uint64_t wide = uint64_t(a) + b;
  uint32_t sum = static_cast<uint32_t>(wide);
  // A carry out of the field counts only when both parts share a sign that the sum loses: 0x8000 +
  // 0x8000 overflows in 16 bits, while 0xffff + 2 is -1 + 2 and passes.
  if ((wide >> 32) != 0 || (sum & ~fieldmask) != 0)
    return ((a ^ b) & signbit) == 0 && ((a ^ sum) & signbit) != 0;
  return false;
}

bool xcoff_overflow_signed(tarn_descriptor *, uint32_t field, uint32_t value,
                           const tarn_reloc_howto *howto) {
  uint32_t fieldmask = low_bits(howto->bitsize);
  uint32_t signbit = (fieldmask >> 1) + 1;
  uint32_t a = value >> howto->rightshift;
  uint32_t high = ~(fieldmask >> 1);
  uint32_t address_mask = 0xffffffffu >> howto->rightshift;
  // The sign bit and all bits above it must agree. The shift fills with zeros from the left, so a
  // negative value is compared with the ones that can remain, address_mask & high.
  uint32_t top = a & high;
  if (top != 0 && top != (address_mask & high)) return true;
  uint32_t b = field & howto->src_mask;
  // Extends the field's sign from the mask's highest bit: with 0xffff, 0x8000 becomes 0xffff8000.
  // The guard is needed because __builtin_clz is undefined for zero.
  if (howto->src_mask != 0) {
    uint32_t top = 0x80000000u >> __builtin_clz(howto->src_mask);
    if ((b & top) != 0) b |= ~(top - 1) & ~top;
  }
  b >>= howto->bitpos;
  uint32_t sum = a + b;
  return ((a ^ b) & signbit) == 0 && ((a ^ sum) & signbit) != 0;
}

bool xcoff_overflow_unsigned(tarn_descriptor *, uint32_t field, uint32_t value,
                             const tarn_reloc_howto *howto) {
  uint32_t fieldmask = low_bits(howto->bitsize);
  uint32_t a = value >> howto->rightshift;
  uint32_t b = (field & howto->src_mask) >> howto->bitpos;
  uint32_t sum = a + b;
  // For fields narrower than 32 bits, the sum can wrap only if one part already lies outside the
  // field, which the first two tests catch. A 32-bit field is never reported.
  return (a & ~fieldmask) || (b & ~fieldmask) || (sum & ~fieldmask);
}

using overflow_checker = bool (*)(tarn_descriptor *, uint32_t, uint32_t,
                                  const tarn_reloc_howto *);
constexpr overflow_checker overflow_checkers[] = {
    xcoff_overflow_never,
    xcoff_overflow_bitfield,
    xcoff_overflow_signed,
    xcoff_overflow_unsigned,
};

}  // namespace

bool xcoff_overflow_check(tarn_descriptor *input, int rule, uint32_t field, uint32_t value,
                          const tarn_reloc_howto *howto) {
  // A rule number outside the table counts as no overflow.
  if (rule < 0 || rule > 3) return false;
  return overflow_checkers[rule](input, field, value, howto);
}

// A call through global linkage must restore the TOC after it returns: the
// no-operation after the branch becomes a reload of r2 from 20(r1), and a
// reload after a direct call becomes a no-operation again.
uint32_t xcoff_branch_follower(uint32_t word, bool target_is_glue) {
  constexpr uint32_t reload_toc = 0x80410014;
  constexpr uint32_t nop = 0x60000000;
  if (target_is_glue)
    return (word == 0x4def7b82 || word == 0x4ffffb82 || word == nop) ? reload_toc : word;
  return word == reload_toc ? nop : word;
}

// --- the relocator -----------------------------------------------------------------

namespace {

// Carries one relocation from the symbol lookup through its calculator to the merge. It owns
// nothing, and howto points at the loop's local copy, so a calculator's changes end with that
// relocation.
struct reloc_context {
  tarn_descriptor *input;
  tarn_section *section;
  tarn_descriptor *output;
  const coff_reloc *reloc;
  const coff_syment *symbol;  // null for index -1
  xcoff_link_hash_entry *hash;
  tarn_reloc_howto *howto;  // the working description
  uint32_t value;
  // Minus the symbol's input value, because the field already contains that value.
  uint32_t addend;
  uint32_t relocation;
  uint8_t *contents;
};

uint32_t output_base(const tarn_section *s) {
  return s->output_section ? s->output_section->vma + s->output_offset : s->output_offset;
}

bool xcoff_calc_absolute(reloc_context &c) {
  // The amount the symbol moved. Input value 0x100 and output address 0x10000500 give 0x10000400,
  // and a field of 0x104 becomes 0x10000504, keeping its offset of 4.
  c.relocation = c.value + c.addend;
  return true;
}

// The field holds minus the symbol's input address (a case label minus its
// jump table, with an R_POS at the same place for the label): it moves by
// minus the symbol's move, the value plus the addend that R_POS adds.
bool xcoff_calc_negative(reloc_context &c) {
  c.relocation = 0u - (c.value + c.addend);
  return true;
}

bool xcoff_calc_relative(reloc_context &c) {
  c.howto->pc_relative = true;
  // The field holds a distance, so it changes by the symbol's move less the section's: moves of
  // 0x500 and 0x300 add 0x200, and equal moves add nothing.
  c.relocation = c.value + c.addend + c.section->vma - output_base(c.section);
  return true;
}

uint32_t toc_anchor(const tarn_descriptor *d) {
  const xcoff_object_record *r =
      d->target->flavour == TARN_FLAVOUR_XCOFF ? xcoff_record(d) : nullptr;
  return r ? r->toc_anchor : 0;
}

// The field holds an entry's offset from its input's TOC anchor, and the result is the new offset
// less the old one. An entry 8 past the input's anchor and 0x18 past the output's adds 0x10. A
// relocation without a symbol fails.
bool xcoff_calc_toc(reloc_context &c) {
  if (c.reloc->symbol_index < 0 || !c.symbol) return false;
  // Class XMC_TD keeps the value symbol_value found; another global symbol is reached through its
  // TOC entry, taken to lie at the start of toc_section.
  if (c.hash && c.hash->storage_class != XMC_TD) {
    if (!c.hash->toc_section) {
      tarn_current_error_handler()(_("%s: TOC reloc at 0x%x to symbol `%s' with no TOC entry"),
                                   tarn_file_display_name(c.input), c.reloc->address,
                                   tarn_link_entry_name(&c.hash->root));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    TARN_ASSERT(!(c.hash->flags & XCOFF_LINK_HAS_TOC_ENTRY));
    c.value = output_base(c.hash->toc_section);
  }
  c.relocation = (c.value - toc_anchor(c.output)) - (c.symbol->value - toc_anchor(c.input));
  return true;
}

void clear_low_mask_bits(tarn_reloc_howto *howto) {
  // The two lowest bits of a PowerPC branch are its absolute and link flags, not address bits, so
  // they are kept from the input: 0x3ffffff becomes 0x3fffffc.
  howto->src_mask &= ~3u;
  howto->dst_mask = howto->src_mask;
}

bool xcoff_calc_absolute_branch(reloc_context &c) {
  clear_low_mask_bits(c.howto);
  c.relocation = c.value + c.addend;
  return true;
}

bool xcoff_calc_relative_branch(reloc_context &c) {
  if (c.reloc->symbol_index < 0) return false;
  if (c.hash && (c.hash->root.kind == TARN_LINK_DEFINED ||
                 c.hash->root.kind == TARN_LINK_DEFINED_WEAK)) {
    uint32_t offset = c.reloc->address - c.section->vma;
    // The branch and the word after it take 8 bytes from offset; adding in 64 bits keeps a huge
    // offset from wrapping into range.
    if (uint64_t(offset) + 8 <= c.section->cooked_size) {
      uint8_t *next = c.contents + offset + 4;
      bool glue = c.hash->storage_class == XMC_GL ||
                  strcmp(tarn_link_entry_name(&c.hash->root), "._ptrgl") == 0;
      uint32_t word = tarn_get_be32(next);
      uint32_t rewritten = xcoff_branch_follower(word, glue);
      if (rewritten != word) tarn_put_be32(rewritten, next);
    }
  } else if (c.hash && (c.hash->root.kind == TARN_LINK_UNDEFINED ||
                        c.hash->root.kind == TARN_LINK_UNDEFINED_WEAK)) {
    // symbol_value leaves the value at 0 for such a symbol, so the distance means nothing and must
    // not be reported as an overflow.
    c.howto->complain_on_overflow = TARN_OVERFLOW_NONE;
  }
  c.howto->pc_relative = true;
  clear_low_mask_bits(c.howto);
  c.relocation = c.value + c.addend + c.section->vma - output_base(c.section);
  return true;
}

bool xcoff_calc_condition_relative(reloc_context &c) {
  // Same sum as xcoff_calc_relative_branch, but the following word is not touched and undefined
  // symbols keep their overflow check.
  c.howto->pc_relative = true;
  clear_low_mask_bits(c.howto);
  c.relocation = c.value + c.addend + c.section->vma - output_base(c.section);
  return true;
}

bool xcoff_calc_nothing(reloc_context &) { return true; }

// Also fills the slots of types without a calculation, so the indirect call through the table
// needs no null test.
bool xcoff_calc_unsupported(reloc_context &c) {
  tarn_current_error_handler()(_("%s: unsupported relocation type 0x%02x"),
                               tarn_file_display_name(c.input), c.reloc->type);
  tarn_record_error(TARN_ERR_BAD_VALUE);
  return false;
}

using calculator = bool (*)(reloc_context &);
constexpr calculator calculators[LAST_TYPE + 1] = {
    xcoff_calc_absolute,            // R_POS
    xcoff_calc_negative,            // R_NEG
    xcoff_calc_relative,            // R_REL
    xcoff_calc_toc,                 // R_TOC
    xcoff_calc_unsupported,         // R_RTB
    xcoff_calc_toc,                 // R_GL
    xcoff_calc_toc,                 // R_TCL
    xcoff_calc_unsupported,         // 7
    xcoff_calc_absolute_branch,     // R_BA
    xcoff_calc_unsupported,         // 9
    xcoff_calc_relative_branch,     // R_BR
    xcoff_calc_unsupported,         // 11
    xcoff_calc_absolute,            // R_RL
    xcoff_calc_absolute,            // R_RLA
    xcoff_calc_unsupported,         // 14
    xcoff_calc_nothing,             // R_REF
    xcoff_calc_unsupported,         // 16
    xcoff_calc_unsupported,         // 17
    xcoff_calc_toc,                 // R_TRL
    xcoff_calc_toc,                 // R_TRLA
    xcoff_calc_unsupported,         // R_RRTBI
    xcoff_calc_unsupported,         // R_RRTBA
    xcoff_calc_absolute_branch,     // R_CAI
    xcoff_calc_condition_relative,  // R_CREL
    xcoff_calc_absolute_branch,     // R_RBA
    xcoff_calc_absolute_branch,     // R_RBAC
    xcoff_calc_relative_branch,     // R_RBR
    xcoff_calc_absolute_branch,     // R_RBRC
};

// Takes width, sign rule and mask from the size byte: 0x8f gives a signed 16-bit field in two
// bytes with mask 0xffff, and 0x19 a 26-bit bit field in four bytes with mask 0x3ffffff.
tarn_reloc_howto working_howto(const coff_reloc *reloc) {
  unsigned bits = (reloc->size & 0x1f) + 1u;
  uint32_t mask = low_bits(bits);
  return {reloc->type,
          0,
          bits <= 16 ? TARN_RELOC_SIZE_2 : TARN_RELOC_SIZE_4,
          bits,
          false,
          0,
          (reloc->size & 0x80) ? TARN_OVERFLOW_SIGNED : TARN_OVERFLOW_BITFIELD,
          nullptr,
          "internal",
          true,
          mask,
          mask,
          false};
}

// The symbol's value for the relocation; false when the relocation must
// be skipped (*failed tells whether the section fails).
bool symbol_value(tarn_link_info *info, reloc_context &c, tarn_section *symbol_section,
                  bool *failed) {
  if (!c.hash) {
    // A local symbol of section ".tc0" stands for the TOC anchor itself. Others keep their place
    // in the section: 0x120 in a section at 0x100 that lands at 0x10000400 becomes 0x10000420.
    if (symbol_section && strcmp(symbol_section->name, ".tc0") == 0)
      c.value = toc_anchor(c.output);
    else if (symbol_section)
      c.value = output_base(symbol_section) + c.symbol->value - symbol_section->vma;
    return true;
  }
  tarn_link_hash_entry &root = c.hash->root;
  switch (root.kind) {
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      c.value = root.u.defined.value + output_base(root.u.defined.section);
      return true;
    case TARN_LINK_COMMON:
      if (root.u.common.record && root.u.common.record->section)
        c.value = output_base(root.u.common.record->section);
      return true;
    default:
      break;
  }
  // With one of these flags, or in a relocatable link, a missing definition is no error and the
  // relocation goes on with value 0.
  if ((c.hash->flags & (XCOFF_LINK_IMPORTED | XCOFF_LINK_DEFINED_DYNAMIC)) || info->relocatable)
    return true;
  // False from the callback fails the section; true leaves this one field as it was and the link
  // goes on.
  if (!info->callbacks->on_undefined_reference(info, tarn_link_entry_name(&root), c.input,
                                               c.section, c.reloc->address - c.section->vma,
                                               true))
    *failed = true;
  return false;
}

const char *overflow_name(reloc_context &c, char *buffer) {
  if (c.reloc->symbol_index == -1) return "*ABS*";
  if (c.hash) return tarn_link_entry_name(&c.hash->root);
  const char *name = c.symbol ? coff_entry_name(c.input, c.symbol, buffer) : nullptr;
  return name ? name : "UNKNOWN";
}

}  // namespace

bool xcoff_ppc_relocate_section(tarn_descriptor *output, tarn_link_info *info,
                                tarn_descriptor *input, tarn_section *section, uint8_t *contents,
                                coff_reloc *relocs, coff_syment *symbols,
                                tarn_section **sections) {
  xcoff_object_record *record = xcoff_record(input);
  uint32_t size = section->raw_size;
  for (unsigned i = 0; i < section->reloc_count; ++i) {
    const coff_reloc *reloc = &relocs[i];
    if (reloc->type == R_REF) continue;
    tarn_reloc_howto howto = working_howto(reloc);
    // The zeros are relied on: index -1 sets neither value nor addend, and symbol_value may leave
    // value alone.
    reloc_context c{input, section, output, reloc, nullptr, nullptr, &howto, 0, 0, 0, contents};
    tarn_section *symbol_section = nullptr;
    if (reloc->symbol_index != -1) {
      // As an unsigned number, a negative index other than -1 is huge and fails the same bound
      // test.
      auto index = static_cast<uint32_t>(reloc->symbol_index);
      if (!record || index >= record->entry_count) {
        tarn_record_error(TARN_ERR_WRONG_FORMAT);
        return false;
      }
      if (record->link_hash_entries)
        c.hash = reinterpret_cast<xcoff_link_hash_entry *>(record->link_hash_entries[index]);
      c.symbol = &symbols[index];
      c.addend = 0u - c.symbol->value;
      symbol_section = sections ? sections[index] : nullptr;
      bool failed = false;
      if (!symbol_value(info, c, symbol_section, &failed)) {
        if (failed) return false;
        continue;
      }
    }
    if (reloc->type > LAST_TYPE) return false;
    if (!calculators[reloc->type](c)) return false;

    uint32_t offset = reloc->address - section->vma;
    unsigned width = howto.size == TARN_RELOC_SIZE_2 ? 2 : 4;
    // An address below the section wraps to a large offset and is refused here. The second test
    // subtracts only once offset is known to be within size: with size 0x10, a word at 0xc passes
    // and one at 0xe does not.
    if (offset > size || width > size - offset) {
      tarn_current_error_handler()(_("%s: %s: relocation at offset 0x%lx lies outside the section"),
                                   tarn_file_display_name(input), section->name,
                                   static_cast<unsigned long>(offset));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    uint8_t *place = contents + offset;
    uint32_t field = width == 2 ? tarn_get_be16(place) : tarn_get_be32(place);
    if (xcoff_overflow_check(input, howto.complain_on_overflow, field, c.relocation, &howto)) {
      char buffer[9];
      char type[8];
      snprintf(type, sizeof type, "0x%02x", reloc->type);
      // When the callback returns true, the field is still written, cut to its mask.
      if (!info->callbacks->on_reloc_overflow(info, overflow_name(c, buffer), type, 0, input,
                                              section, offset))
        return false;
    }
    // Bits outside dst_mask survive. Branch 0x48000011 with 0x100 to add: 0x10 + 0x100 is 0x110,
    // and the kept bits 0x48000001 make it 0x48000111.
    field = (field & ~howto.dst_mask) | (((field & howto.src_mask) + c.relocation) & howto.dst_mask);
    if (width == 2)
      tarn_put_be16(static_cast<uint16_t>(field), place);
    else
      tarn_put_be32(field, place);
  }
  return true;
}
