// The PowerPC side of fix-up resolution: storing a known value into
// instruction and data fields, choosing the relocation for what stays
// unknown, and the hooks that decide which fix-ups keep a relocation.
#include <cstring>
#include <string>

#include "anvil/config/tc-ppc.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/messages.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "anvil/write.h"
#include "opcodes/ppc.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Resolves fix-ups against the bytes already emitted and turns those that stay open into
// relocations. md_apply_fix3 marks a fix-up without a symbol as done, then passes it to
// apply_operand_fix for an instruction field or to apply_data_fix for a relocation code. Both
// store bytes and may change the code or FIX_DONE in the fix-up, which is the state the steps
// share. md_make_reloc reads the outcome and so must run after md_apply_fix3, which leaves the
// addend in addnumber. is_tls_code tests a range and relies on the TLS codes standing together in
// the enumeration.
bool is_tls_code(int code) { return code >= TARN_RELOC_PPC_TLS && code <= TARN_RELOC_PPC64_DTPREL16_HIGHESTA; }

bool is_got_code(int code) {
  return code == TARN_RELOC_16_GOTOFF || code == TARN_RELOC_LO16_GOTOFF || code == TARN_RELOC_HI16_GOTOFF ||
         code == TARN_RELOC_HI16_S_GOTOFF;
}

bool is_section_relative_code(int code) {
  return code == TARN_RELOC_16_BASEREL || code == TARN_RELOC_LO16_BASEREL || code == TARN_RELOC_HI16_BASEREL ||
         code == TARN_RELOC_HI16_S_BASEREL;
}

// Both the pc-relative and the absolute forms count, since absolute_branch_code may have changed
// one into the other when the instruction was assembled.
bool is_branch_hint_code(int code) {
  return code == TARN_RELOC_PPC_B16_BRTAKEN || code == TARN_RELOC_PPC_B16_BRNTAKEN ||
         code == TARN_RELOC_PPC_BA16_BRTAKEN || code == TARN_RELOC_PPC_BA16_BRNTAKEN;
}

uint8_t *fix_place(fix *fixup) { return fixup->frag_of->bytes() + fixup->where; }

// Put together byte by byte, so the place needs no alignment and the order follows the target, not
// the host.
uint32_t read_word(const uint8_t *p) {
  if (target_big_endian)
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Writes n bytes of value at the fix-up's place; extra_offset moves the write inside a field wider
// than the stored part.
void store(fix *fixup, int64_t value, int n, int extra_offset = 0) {
  md_store_number(reinterpret_cast<char *>(fix_place(fixup) + extra_offset), static_cast<valueT>(value), n);
}

// Sections whose words the loader of relocatable code fixes up itself.
bool section_tolerates_relocatable(const char *name) {
  static const char *const names[] = {".got2", ".dtors", ".ctors", ".fixup", ".gcc_except_table", ".eh_frame", ".ex_shared"};
  for (const char *n : names)
    if (strcmp(name, n) == 0) return true;
  return false;
}

// In the relocatable mode a loaded section may keep an absolute word only if it was written with
// the code of the "fixup" suffix, TARN_RELOC_CTOR, and the section is neither read-only nor code.
// Resolved and pc-relative fix-ups are exempt, which is why FIX_DONE has to be settled before this
// is called.
void check_relocatable(fix *fixup, tarn_section *section) {
  if (ppc_relocatable_mode != PPC_RELOCATABLE) return;
  if ((fixup->flags & (FIX_DONE | FIX_PCREL)) != 0) return;
  int code = fixup->code;
  if (fix_is_operand(fixup) || is_got_code(code) || is_section_relative_code(code)) return;
  if ((section->flags & TARN_SEC_LOAD) == 0 || section_tolerates_relocatable(section->name)) return;
  if ((section->flags & (TARN_SEC_READONLY | TARN_SEC_CODE)) != 0 || code != TARN_RELOC_CTOR)
    msg_error_at(fixup->file, fixup->line, "%s", _("Relocation cannot be done when using -mrelocatable"));
}

// An instruction-operand fix-up: the value goes into the operand's field;
// one that stays gets the relocation of the operand's kind. False when
// nothing more is to be done.
bool apply_operand_fix(fix *fixup, int64_t value) {
  const ppc_operand_entry &operand = ppc_operands[fix_operand_index(fixup)];
  uint8_t *place = fix_place(fixup);
  // The word is rewritten even when a relocation will follow. The insertion ORs its bits in, which
  // works because md_assemble left the field of an open operand empty.
  uint32_t word = ppc_insert_operand(read_word(place), operand, value, fixup->file, fixup->line);
  md_store_number(reinterpret_cast<char *>(place), word, 4);
  if (fixup->flags & FIX_DONE) return false;

  uint32_t flags = operand.flags;
  // Width, shift and flags must all match, as a relocation exists for only a few field shapes. Any
  // other operand has to be resolved by now and is an error below.
  if ((flags & PPC_OPERAND_RELATIVE) && operand.bits == 26 && operand.shift == 0) {
    fixup->code = TARN_RELOC_PPC_B26;
  } else if ((flags & PPC_OPERAND_RELATIVE) && operand.bits == 16 && operand.shift == 0) {
    fixup->code = TARN_RELOC_PPC_B16;
  } else if ((flags & PPC_OPERAND_ABSOLUTE) && operand.bits == 26 && operand.shift == 0) {
    fixup->code = TARN_RELOC_PPC_BA26;
  } else if ((flags & PPC_OPERAND_ABSOLUTE) && operand.bits == 16 && operand.shift == 0) {
    fixup->code = TARN_RELOC_PPC_BA16;
  } else if ((flags & PPC_OPERAND_PARENS) && operand.bits == 16 && operand.shift == 0) {
    // A displacement against a symbol in .got becomes a TOC relocation; in any other section it is
    // a plain 16-bit one.
    tarn_section *section = fixup->add_symbol != nullptr ? S_GET_SEGMENT(fixup->add_symbol) : nullptr;
    bool toc = section != nullptr && section->name != nullptr && strcmp(section->name, ".got") == 0;
    fixup->code = toc ? TARN_RELOC_PPC_TOC16 : TARN_RELOC_16;
    fixup->fx_size = 2;
    // The displacement is the low half of the word, two bytes in on a big-endian target. The move
    // comes after the whole word has been read and written, since fix_place depends on where.
    if (target_big_endian) fixup->where += 2;
  } else {
    const char *file;
    unsigned line;
    if (fixup->add_symbol != nullptr && expr_symbol_source_line(fixup->add_symbol, &file, &line))
      msg_error_at(file, line, "%s", _("unresolved expression that must be resolved"));
    else
      msg_error_at(fixup->file, fixup->line, _("unsupported relocation against %s"),
                   fixup->add_symbol != nullptr ? symbol_display_name(fixup->add_symbol) : "*ABS*");
    // Marked done so that the error above is not followed by a relocation with an operand index as
    // its code.
    fixup->flags |= FIX_DONE;
    return false;
  }
  return true;
}

// A code this target has no way to store (a suffix such as "copy" on an
// instruction, "plt" on a data word): an error at the source line, and the
// fix-up makes no relocation.
void refuse_code(fix *fixup) {
  msg_error_at(fixup->file, fixup->line, _("Smelt failure, reloc value %d"), fixup->code);
  fixup->flags |= FIX_DONE;
}

// The data fields the object format has no relocation for, named by
// their width as the directive wrote them.
struct data_field_name {
  int code;
  const char *name;
};
constexpr data_field_name data_field_names[] = {
    {TARN_RELOC_64,       "64-bit"},
    {TARN_RELOC_32,       "32-bit"},
    {TARN_RELOC_16,       "16-bit"},
    {TARN_RELOC_8,        "8-bit"},
    {TARN_RELOC_64_PCREL, "64-bit pc-relative"},
    {TARN_RELOC_32_PCREL, "32-bit pc-relative"},
    {TARN_RELOC_16_PCREL, "16-bit pc-relative"},
    {TARN_RELOC_8_PCREL,  "8-bit pc-relative"},
};

// The object format has pc-relative forms of none of the halfword codes.
// The 16-bit group still stores its field and keeps its relocation; the
// others make none.
void refuse_pcrel(fix *fixup) {
  std::string name = ppc_relocation_display_name(fixup->code);
  if (fixup->add_symbol != nullptr)
    msg_error_at(fixup->file, fixup->line, _("cannot emit PC relative %s relocation against %s"),
                 name.c_str(), symbol_display_name(fixup->add_symbol));
  else
    msg_error_at(fixup->file, fixup->line, _("cannot emit PC relative %s relocation"),
                 name.c_str());
}

// Stores value in the width and half that the code asks for. A plain code on a pc-relative fix-up
// is first changed to its pc-relative partner where one exists, so that md_make_reloc looks up the
// right relocation.
void apply_data_fix(fix *fixup, int64_t value) {
  bool pcrel = (fixup->flags & FIX_PCREL) != 0;
  switch (fixup->code) {
    case TARN_RELOC_CTOR:
    case TARN_RELOC_32:
      if (pcrel) fixup->code = TARN_RELOC_32_PCREL;
      store(fixup, value, 4);
      return;
    case TARN_RELOC_RVA:
    case TARN_RELOC_32_PCREL:
    case TARN_RELOC_PPC_EMB_NADDR32: store(fixup, value, 4); return;
    case TARN_RELOC_64:
      if (pcrel) fixup->code = TARN_RELOC_64_PCREL;
      store(fixup, value, 8);
      return;
    case TARN_RELOC_64_PCREL: store(fixup, value, 8); return;
    case TARN_RELOC_LO16:
    case TARN_RELOC_16:
    case TARN_RELOC_GPREL16:
    case TARN_RELOC_16_GOT_PCREL:
    case TARN_RELOC_16_GOTOFF:
    case TARN_RELOC_LO16_GOTOFF:
    case TARN_RELOC_HI16_GOTOFF:
    case TARN_RELOC_HI16_S_GOTOFF:
    case TARN_RELOC_16_BASEREL:
    case TARN_RELOC_LO16_BASEREL:
    case TARN_RELOC_HI16_BASEREL:
    case TARN_RELOC_HI16_S_BASEREL:
    case TARN_RELOC_PPC_EMB_NADDR16:
    case TARN_RELOC_PPC_EMB_NADDR16_LO:
    case TARN_RELOC_PPC_EMB_NADDR16_HI:
    case TARN_RELOC_PPC_EMB_NADDR16_HA:
    case TARN_RELOC_PPC_EMB_SDAI16:
    case TARN_RELOC_PPC_EMB_SDA2REL:
    case TARN_RELOC_PPC_EMB_SDA2I16:
    case TARN_RELOC_PPC_EMB_RELSEC16:
    case TARN_RELOC_PPC_EMB_RELST_LO:
    case TARN_RELOC_PPC_EMB_RELST_HI:
    case TARN_RELOC_PPC_EMB_RELST_HA:
    case TARN_RELOC_PPC_EMB_RELSDA:
    case TARN_RELOC_PPC_TOC16:
    case TARN_RELOC_PPC64_TOC16_LO:
    case TARN_RELOC_PPC64_TOC16_HI:
    case TARN_RELOC_PPC64_TOC16_HA:
      if (pcrel) refuse_pcrel(fixup);
      store(fixup, value, 2);
      return;
    case TARN_RELOC_HI16:
      if (pcrel) {
        refuse_pcrel(fixup);
        fixup->flags |= FIX_DONE;
      }
      store(fixup, value >> 16, 2);
      return;
    case TARN_RELOC_HI16_S:
      if (pcrel) {
        refuse_pcrel(fixup);
        fixup->flags |= FIX_DONE;
      }
      // Adding 0x8000 makes up for a low half that will be added as a signed number: 0x18000 gives
      // 2, and 0x20000 minus 0x8000 is 0x18000 again.
      store(fixup, (value + 0x8000) >> 16, 2);
      return;
    case TARN_RELOC_PPC_EMB_SDA21:
      if (pcrel) {
        refuse_pcrel(fixup);
        fixup->flags |= FIX_DONE;
      }
      // This fix-up covers the whole instruction word, but only its low halfword takes the value,
      // so the store skips two bytes on a big-endian target.
      store(fixup, value, 2, target_big_endian ? 2 : 0);
      return;
    case TARN_RELOC_8:
      if (pcrel) {
        refuse_pcrel(fixup);
        fixup->flags |= FIX_DONE;
      }
      store(fixup, value, 1);
      return;
    case TARN_RELOC_24_PLT_PCREL:
    case TARN_RELOC_PPC_LOCAL24PC:
      // Resolved in place, the fix-up is done and no longer pc-relative; one
      // that stays must be a branch field, not a data word.
      if (!pcrel && !(fixup->flags & FIX_DONE)) {
        refuse_code(fixup);
        return;
      }
      if (fixup->flags & FIX_DONE) {
        uint8_t *place = fix_place(fixup);
        uint32_t word = read_word(place);
        if (value & 3)
          msg_error_at(fixup->file, fixup->line, "%s", _("must branch to an address a multiple of 4"));
        if (value < -0x40000000 || value > 0x3fffffff)
          msg_error_at(fixup->file, fixup->line, _("@local or @plt branch destination is too far away, %ld bytes"),
                       static_cast<long>(value));
        // The mask keeps the displacement clear of the opcode above it and of the two lowest bits,
        // which hold the instruction's own flags. A value of -8 contributes 0x3fffff8.
        word |= static_cast<uint32_t>(value) & 0x3fffffc;
        md_store_number(reinterpret_cast<char *>(place), word, 4);
      }
      return;
    case TARN_RELOC_VTABLE_INHERIT:
      // These relocations are records for the linker and change no bytes, so a done mark set
      // earlier is taken back to keep them in the output.
      fixup->flags &= ~FIX_DONE;
      if (fixup->add_symbol != nullptr && !S_IS_DEFINED(fixup->add_symbol) && !S_IS_WEAK(fixup->add_symbol))
        S_SET_WEAK(fixup->add_symbol);
      return;
    case TARN_RELOC_VTABLE_ENTRY:
    case TARN_RELOC_PPC64_TOC: fixup->flags &= ~FIX_DONE; return;
    default:
      // Nothing is stored for branch hints and TLS codes; their fields are left to the linker, and
      // md_force_reloc keeps the relocation.
      if (is_branch_hint_code(fixup->code) || is_tls_code(fixup->code)) return;
      refuse_code(fixup);
  }
}

}  // namespace

// Names a code for messages, preferring what the user wrote: TARN_RELOC_HI16 gives "@h". After
// that come the object format's own name, the width of a data field and, if nothing else fits, the
// bare number.
std::string ppc_relocation_display_name(int code) {
  if (const char *suffix = ppc_reloc_suffix_name(code)) return std::string("@") + suffix;
  if (const tarn_reloc_howto *howto = tarn_lookup_howto(output_descriptor, static_cast<tarn_reloc_code>(code)))
    return howto->name;
  for (const data_field_name &field : data_field_names)
    if (field.code == code) return field.name;
  return "reloc " + std::to_string(code);
}

// Works on the low 32 bits read as a signed number, so 0xfffffffc becomes -4 before any field is
// checked or filled.
void md_apply_fix3(fix *fixup, valueT *value_in, tarn_section *section) {
  // The caller's value stays as it was; the overflow check reads it.
  int64_t value = static_cast<int32_t>(static_cast<uint32_t>(*value_in));
  // Without a symbol the value is final. With one, a pc-relative value gets its place added back,
  // the same sum md_pcrel_base returns, because the relocation subtracts the place itself.
  if (fixup->add_symbol == nullptr)
    fixup->flags |= FIX_DONE;
  else if (fixup->flags & FIX_PCREL)
    value += static_cast<int64_t>(fixup->frag_of->address) + fixup->where;

  if (fixup->subtract_symbol != nullptr) msg_error_at(fixup->file, fixup->line, "%s", _("expression too complex"));

  if (fix_is_operand(fixup)) {
    // False means that the operand is finished, either resolved or reported, so no addend is
    // needed.
    if (!apply_operand_fix(fixup, value)) return;
  } else {
    check_relocatable(fixup, section);
    apply_data_fix(fixup, value);
  }
  // Holds the whole value even where only half was stored, so that the relocation's addend keeps
  // the carry between the halves.
  fixup->addnumber = static_cast<int32_t>(value);
}

// Builds the relocation for a fix-up that stayed open. A code the object format does not have is
// reported at the source line and gives null, which the caller must expect.
tarn_reloc_entry *md_make_reloc(tarn_section *, fix *fixup) {
  const tarn_reloc_howto *howto = tarn_lookup_howto(output_descriptor, static_cast<tarn_reloc_code>(fixup->code));
  if (howto == nullptr) {
    msg_error_at(fixup->file, fixup->line, _("%s relocation not supported by object file format"),
                 ppc_relocation_display_name(fixup->code).c_str());
    return nullptr;
  }
  // The entry and the word holding its symbol live together to the end.
  struct entry_with_symbol {
    tarn_reloc_entry entry;
    tarn_symbol *symbol;
  };
  // The entry points at the symbol word beside it, so the block must not be freed or moved while
  // the entry is in use.
  auto *block = static_cast<entry_with_symbol *>(alloc_or_die(sizeof(entry_with_symbol)));
  tarn_reloc_entry *entry = &block->entry;
  block->symbol = S_GET_TARNSYM(fixup->add_symbol);
  entry->symbol_ref = &block->symbol;
  entry->address = fixup->frag_of->address + static_cast<uint32_t>(fixup->where);
  entry->howto = howto;
  entry->addend = static_cast<uint32_t>(fixup->addnumber);
  return entry;
}

// Non-zero keeps the relocation even if the value is known. apply_data_fix stores nothing for the
// codes listed here, so dropping it would leave the field unfilled.
int md_force_reloc(fix *fixup) {
  int code = fixup->code;
  if (is_branch_hint_code(code) || code == TARN_RELOC_PPC64_TOC || is_tls_code(code)) return 1;
  return fix_needs_reloc_default(fixup);
}

// Tells whether the symbol may be replaced by its section plus an offset. The codes refused first
// depend on the symbol's own identity, such as its GOT slot or its thread-local entry. Otherwise
// pc-relative fix-ups, differences within one section and local symbols allow it.
int md_fix_may_use_section_symbol(fix *fixup) {
  int code = fixup->code;
  if (is_got_code(code) || code == TARN_RELOC_GPREL16 || code == TARN_RELOC_VTABLE_INHERIT ||
      code == TARN_RELOC_VTABLE_ENTRY || is_tls_code(code))
    return 0;
  if (fixup->flags & FIX_PCREL) return 1;
  if (fixup->subtract_symbol != nullptr && fixup->add_symbol != nullptr &&
      S_GET_SEGMENT(fixup->subtract_symbol) == S_GET_SEGMENT(fixup->add_symbol))
    return 1;
  return fixup->add_symbol != nullptr && S_IS_LOCAL(fixup->add_symbol);
}

// The address of the fix-up's own place, from which pc-relative values are counted. md_apply_fix3
// adds the same sum back, so the two must change together.
long md_pcrel_base(fix *fixup) { return static_cast<long>(fixup->frag_of->address) + fixup->where; }
