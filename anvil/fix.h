// Fix-ups: values that cannot be stored yet, recorded against a place in a
// frag and settled or turned into relocations by the object writer.
#pragma once

#include <cstdint>

#include "tarn/reloc.h"

struct frag;
struct symbol;
struct expression;
struct tarn_section;

struct fix {
  int8_t pcrel_adjust;
  uint8_t fx_size;
  uint32_t flags;
  frag *frag_of;
  int32_t where;
  symbol *add_symbol;
  symbol *subtract_symbol;
  int32_t offset;
  int32_t dot_value;
  fix *next;
  void *bit_field;
  // Two things in one: a library relocation code, or an instruction-operand
  // fix-up, coded as TARN_RELOC_UNUSED plus the operand's index in the
  // target's operand table (the target picks the relocation when it knows
  // the field). Read it through fix_is_operand and fix_operand_index.
  int code;
  int32_t addnumber;
  const char *file;
  unsigned line;
};

constexpr uint32_t FIX_PCREL = 0x1;
constexpr uint32_t FIX_PLT = 0x2;
constexpr uint32_t FIX_DONE = 0x20;
constexpr uint32_t FIX_NO_OVERFLOW = 0x40;
constexpr uint32_t FIX_SIGNED = 0x80;

// The code of a fix-up for operand `opindex` of an instruction.
constexpr int fix_operand_code(int opindex) { return TARN_RELOC_UNUSED + opindex; }
inline bool fix_is_operand(const fix *fixup) { return fixup->code >= TARN_RELOC_UNUSED; }
inline int fix_operand_index(const fix *fixup) { return fixup->code - TARN_RELOC_UNUSED; }

extern int fixups_made;

fix *fix_new_internal(frag *f, int32_t where, int size, symbol *add_symbol, symbol *subtract_symbol,
                      int32_t offset, int pcrel, int code);
fix *fix_from_symbol(frag *f, int32_t where, int size, symbol *sym, int32_t offset, int pcrel, int code);
fix *fix_from_expr(frag *f, int32_t where, int size, expression *e, int pcrel, int code);

