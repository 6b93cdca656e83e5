// The operand table and the insert and extract routines of the operands whose
// fields are not a plain shifted value.
#include "opcodes/ppc.h"

#include "util/intl.h"

namespace {

const char *op_(const char *text) { return dgettext("opcodes", text); }

uint32_t field(uint32_t insn, int shift) { return (insn >> shift) & 0x1f; }

int64_t sign_extend(uint32_t value, int bits) {
  uint32_t sign = 1u << (bits - 1);
  return static_cast<int64_t>(static_cast<int32_t>((value ^ sign) - sign));
}

// The fake operands fill a field from another field of the same word, so the
// source text names a register once ("crset 5", "mr 3,4").
uint32_t insert_ba_from_bt(uint32_t insn, int64_t, uint32_t, const char **) {
  return insn | (field(insn, 21) << 16);
}
int64_t extract_ba_from_bt(uint32_t insn, uint32_t, int *invalid) {
  if (invalid && field(insn, 21) != field(insn, 16)) *invalid = 1;
  return 0;
}
uint32_t insert_bb_from_ba(uint32_t insn, int64_t, uint32_t, const char **) {
  return insn | (field(insn, 16) << 11);
}
int64_t extract_bb_from_ba(uint32_t insn, uint32_t, int *invalid) {
  if (invalid && field(insn, 16) != field(insn, 11)) *invalid = 1;
  return 0;
}
uint32_t insert_rb_from_rs(uint32_t insn, int64_t, uint32_t, const char **) {
  return insn | (field(insn, 21) << 11);
}
int64_t extract_rb_from_rs(uint32_t insn, uint32_t, int *invalid) {
  if (invalid && field(insn, 21) != field(insn, 11)) *invalid = 1;
  return 0;
}

// A 16-bit branch displacement is a word offset: the two low bits belong to
// the AA and LK bits and are dropped.
uint32_t insert_bd(uint32_t insn, int64_t value, uint32_t, const char **) {
  return insn | (static_cast<uint32_t>(value) & 0xfffc);
}
int64_t extract_bd(uint32_t insn, uint32_t, int *) { return sign_extend(insn & 0xfffc, 16); }

// The hint of a "-" or "+" branch. The POWER4 encoding has two hint bits, a
// and t, whose place depends on whether BO tests the condition register
// (0x800000 set, 0x2000000 clear) or only decrements the count register; the
// older encoding has the single y bit, whose meaning flips with the sign of
// the displacement.
uint32_t insert_bd_minus(uint32_t insn, int64_t value, uint32_t cpu, const char **message) {
  if (cpu & PPC_CPU_POWER4) {
    if ((insn & 0x2800000) == 0x800000)
      insn |= 0x400000;
    else if ((insn & 0x2800000) == 0x2000000)
      insn |= 0x1000000;
  } else if (value & 0x8000) {
    insn |= 0x200000;
  }
  return insert_bd(insn, value, cpu, message);
}
int64_t extract_bd_minus(uint32_t insn, uint32_t, int *) { return sign_extend(insn & 0xfffc, 16); }

uint32_t insert_bd_plus(uint32_t insn, int64_t value, uint32_t cpu, const char **message) {
  if (cpu & PPC_CPU_POWER4) {
    if ((insn & 0x2800000) == 0x800000)
      insn |= 0x600000;
    else if ((insn & 0x2800000) == 0x2000000)
      insn |= 0x1200000;
  } else if (static_cast<int16_t>(value & 0xffff) >= 0) {
    insn |= 0x200000;
  }
  return insert_bd(insn, value, cpu, message);
}
int64_t extract_bd_plus(uint32_t insn, uint32_t, int *) { return sign_extend(insn & 0xfffc, 16); }

// The architecture reserves some BO values; which ones depends on the hint
// encoding in use.
bool valid_bo(int64_t value, uint32_t cpu) {
  if (!(cpu & PPC_CPU_POWER4)) {
    switch (value & 0x14) {
      case 0x4: return (value & 0x2) == 0;
      case 0x10: return (value & 0x8) == 0;
      case 0x14: return value == 0x14;
      default: return true;
    }
  }
  if ((value & 0x14) == 0) return (value & 0x1) == 0;
  if ((value & 0x14) == 0x14) return value == 0x14;
  return true;
}

uint32_t insert_bo(uint32_t insn, int64_t value, uint32_t cpu, const char **message) {
  if (!valid_bo(value, cpu)) *message = op_("invalid conditional option");
  return insn | ((static_cast<uint32_t>(value) & 0x1f) << 21);
}
int64_t extract_bo(uint32_t insn, uint32_t cpu, int *invalid) {
  int64_t value = field(insn, 21);
  if (invalid && !valid_bo(value, cpu)) *invalid = 1;
  return value;
}

// A "+" or "-" suffix sets the hint itself, so the BO value must leave the
// hint bit clear.
uint32_t insert_bo_hinted(uint32_t insn, int64_t value, uint32_t cpu, const char **message) {
  if (!valid_bo(value, cpu))
    *message = op_("invalid conditional option");
  else if (value & 1)
    *message = op_("attempt to set y bit when using + or - modifier");
  return insn | ((static_cast<uint32_t>(value) & 0x1f) << 21);
}
int64_t extract_bo_hinted(uint32_t insn, uint32_t cpu, int *invalid) {
  int64_t value = field(insn, 21);
  if (invalid && !valid_bo(value, cpu)) *invalid = 1;
  return value & 0x1e;
}

uint32_t insert_li(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value & 3) *message = op_("ignoring least significant bits in branch offset");
  return insn | (static_cast<uint32_t>(value) & 0x3fffffc);
}
int64_t extract_li(uint32_t insn, uint32_t, int *) { return sign_extend(insn & 0x3fffffc, 26); }

// DS-form displacements are word multiples; the low two bits hold the
// extended opcode.
uint32_t insert_ds(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value & 3) *message = op_("offset not a multiple of 4");
  return insn | (static_cast<uint32_t>(value) & 0xfffc);
}
int64_t extract_ds(uint32_t insn, uint32_t, int *) { return sign_extend(insn & 0xfffc, 16); }

// Book E 64's DE form keeps a 12-bit displacement above a 4-bit extended
// opcode; DES is the same field counting words.
uint32_t insert_de(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value < -2048 || value > 2047) *message = op_("offset not between -2048 and 2047");
  return insn | ((static_cast<uint32_t>(value) & 0xfff) << 4);
}
int64_t extract_de(uint32_t insn, uint32_t, int *) { return (insn & 0xfff0) >> 4; }

uint32_t insert_des(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value < -8192 || value > 8191)
    *message = op_("offset not between -8192 and 8191");
  else if (value & 3)
    *message = op_("offset not a multiple of 4");
  return insn | ((static_cast<uint32_t>(value) << 2) & 0xfff0);
}
int64_t extract_des(uint32_t insn, uint32_t, int *) { return sign_extend((insn & 0xfff0) >> 2, 14); }

// A 32-bit mask written as one operand of a rotate: it must be one run of
// ones, possibly wrapping around from bit 31 to bit 0, which MB and ME
// describe.
uint32_t insert_mask32(uint32_t insn, int64_t value, uint32_t, const char **message) {
  uint32_t mask = static_cast<uint32_t>(value);
  if (mask == 0) {
    *message = op_("illegal bitmask");
    return insn;
  }
  int mb = 0, me = 32, changes = 0;
  uint32_t previous = mask & 1;
  for (int i = 0; i < 32; ++i) {
    uint32_t bit = (mask >> (31 - i)) & 1;
    if (bit == previous) continue;
    if (bit)
      mb = i;
    else
      me = i;
    ++changes;
    previous = bit;
  }
  if (me == 0) me = 32;
  if (!(changes == 2 || (changes == 0 && previous == 1))) *message = op_("illegal bitmask");
  return insn | (static_cast<uint32_t>(mb) << 6) | (static_cast<uint32_t>(me - 1) << 1);
}
int64_t extract_mask32(uint32_t insn, uint32_t, int *invalid) {
  if (invalid) *invalid = 1;
  uint32_t mb = (insn >> 6) & 0x1f, me = (insn >> 1) & 0x1f;
  if (mb == me + 1) return 0xffffffff;
  uint32_t from_mb = 0xffffffffu >> mb, to_me = 0xffffffffu << (31 - me);
  return mb <= me ? (from_mb & to_me) : (from_mb | to_me);
}

// The 6-bit fields of the 64-bit rotates keep their high bit apart from the
// low five.
uint32_t insert_mb64(uint32_t insn, int64_t value, uint32_t, const char **) {
  uint32_t v = static_cast<uint32_t>(value);
  return insn | ((v & 0x1f) << 6) | (v & 0x20);
}
int64_t extract_mb64(uint32_t insn, uint32_t, int *) { return ((insn >> 6) & 0x1f) | (insn & 0x20); }

uint32_t insert_sh64(uint32_t insn, int64_t value, uint32_t, const char **) {
  uint32_t v = static_cast<uint32_t>(value);
  return insn | ((v & 0x1f) << 11) | ((v & 0x20) >> 4);
}
int64_t extract_sh64(uint32_t insn, uint32_t, int *) { return ((insn >> 11) & 0x1f) | ((insn & 0x2) << 4); }

// A string move of 32 bytes stores a count of 0.
uint32_t insert_nb(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value < 0 || value > 32) *message = op_("value out of range");
  return insn | ((static_cast<uint32_t>(value) & 0x1f) << 11);
}
int64_t extract_nb(uint32_t insn, uint32_t, int *) {
  int64_t value = (insn >> 11) & 0x1f;
  return value == 0 ? 32 : value;
}

// "subi" and friends add the negated immediate.
uint32_t insert_negate(uint32_t insn, int64_t value, uint32_t, const char **) {
  return insn | (static_cast<uint32_t>(-value) & 0xffff);
}
int64_t extract_negate(uint32_t insn, uint32_t, int *invalid) {
  if (invalid) *invalid = 1;
  return -sign_extend(insn & 0xffff, 16);
}

uint32_t insert_ra(uint32_t insn, int64_t value) {
  return insn | ((static_cast<uint32_t>(value) & 0x1f) << 16);
}
int64_t extract_ra(uint32_t insn, uint32_t, int *) { return field(insn, 16); }

// An update form writes the address back into RA, so RA may be neither 0 nor,
// for a load, the register loaded.
uint32_t insert_ra_load_update(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value == 0 || static_cast<uint32_t>(value) == field(insn, 21))
    *message = "invalid register operand when updating";
  return insert_ra(insn, value);
}

// A load multiple fills registers RT to 31 and must not overwrite its base.
uint32_t insert_ra_load_multiple(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value >= field(insn, 21)) *message = op_("index register in load range");
  return insert_ra(insn, value);
}

uint32_t insert_ra_store_update(uint32_t insn, int64_t value, uint32_t, const char **message) {
  if (value == 0) *message = op_("invalid register operand when updating");
  return insert_ra(insn, value);
}

// The 10-bit register number of mfspr and its kin is stored with its two
// 5-bit halves swapped.
uint32_t insert_spr(uint32_t insn, int64_t value, uint32_t, const char **) {
  uint32_t v = static_cast<uint32_t>(value);
  return insn | ((v & 0x1f) << 16) | ((v & 0x3e0) << 6);
}
int64_t extract_spr(uint32_t insn, uint32_t, int *) { return ((insn >> 16) & 0x1f) | ((insn >> 6) & 0x3e0); }

// "mftb" without a register number reads the time base, 268.
constexpr int64_t time_base = 268;
uint32_t insert_tbr(uint32_t insn, int64_t value, uint32_t cpu, const char **message) {
  return insert_spr(insn, value == 0 ? time_base : value, cpu, message);
}
int64_t extract_tbr(uint32_t insn, uint32_t cpu, int *invalid) {
  int64_t value = extract_spr(insn, cpu, invalid);
  return value == time_base ? 0 : value;
}

// The signal-processing loads and stores take a displacement counted in
// units of the access, five bits of it.
// The message texts come marked for the catalogue and are looked up here.
uint32_t insert_scaled(uint32_t insn, int64_t value, const char **message, int64_t unit,
                       const char *not_multiple, const char *too_big, int shift) {
  if (value & (unit - 1)) *message = op_(not_multiple);
  if (value > 31 * unit) *message = op_(too_big);
  return insn | ((static_cast<uint32_t>(value) & (31 * unit)) << shift);
}
uint32_t insert_ev_uimm2(uint32_t insn, int64_t value, uint32_t, const char **message) {
  return insert_scaled(insn, value, message, 2, N_("offset not a multiple of 2"), N_("offset greater than 62"), 10);
}
uint32_t insert_ev_uimm4(uint32_t insn, int64_t value, uint32_t, const char **message) {
  return insert_scaled(insn, value, message, 4, N_("offset not a multiple of 4"), N_("offset greater than 124"), 9);
}
uint32_t insert_ev_uimm8(uint32_t insn, int64_t value, uint32_t, const char **message) {
  return insert_scaled(insn, value, message, 8, N_("offset not a multiple of 8"), N_("offset greater than 248"), 8);
}
int64_t extract_ev_uimm2(uint32_t insn, uint32_t, int *) { return (insn >> 10) & 0x3e; }
int64_t extract_ev_uimm4(uint32_t insn, uint32_t, int *) { return (insn >> 9) & 0x7c; }
int64_t extract_ev_uimm8(uint32_t insn, uint32_t, int *) { return (insn >> 8) & 0xf8; }

// Flag words of the operand rows.
constexpr uint32_t S = PPC_OPERAND_SIGNED, SU = PPC_OPERAND_SIGNED_OR_UNSIGNED, FAKE = PPC_OPERAND_FAKE,
                   PAR = PPC_OPERAND_PARENS, CR = PPC_OPERAND_CR, GPR = PPC_OPERAND_GPR,
                   FPR = PPC_OPERAND_FPR, REL = PPC_OPERAND_RELATIVE, ABS = PPC_OPERAND_ABSOLUTE,
                   OPT = PPC_OPERAND_OPTIONAL, NEXT = PPC_OPERAND_NEXT, NEG = PPC_OPERAND_NEGATIVE,
                   VR = PPC_OPERAND_VR, DSF = PPC_OPERAND_DS;

}  // namespace

extern const ppc_operand_entry ppc_operands[] = {
  // bits shift  insert                   extract                  flags
  {  0,  0, nullptr,                 nullptr,                 0 },                 // (end of list)
  {  5, 16, nullptr,                 nullptr,                 CR },                // BA
  {  5, 16, insert_ba_from_bt,       extract_ba_from_bt,      FAKE },              // BA_FROM_BT
  {  5, 11, nullptr,                 nullptr,                 CR },                // BB
  {  5, 11, insert_bb_from_ba,       extract_bb_from_ba,      FAKE },              // BB_FROM_BA
  { 16,  0, insert_bd,               extract_bd,              S | REL },           // BD
  { 16,  0, insert_bd,               extract_bd,              S | ABS },           // BD_ABS
  { 16,  0, insert_bd_minus,         extract_bd_minus,        S | REL },           // BD_MINUS
  { 16,  0, insert_bd_minus,         extract_bd_minus,        S | ABS },           // BD_ABS_MINUS
  { 16,  0, insert_bd_plus,          extract_bd_plus,         S | REL },           // BD_PLUS
  { 16,  0, insert_bd_plus,          extract_bd_plus,         S | ABS },           // BD_ABS_PLUS
  {  3, 23, nullptr,                 nullptr,                 CR },                // BF
  {  3, 23, nullptr,                 nullptr,                 CR | OPT },          // BF_OPT
  {  3, 18, nullptr,                 nullptr,                 CR },                // BFA
  {  5, 16, nullptr,                 nullptr,                 CR },                // BI
  {  5, 21, insert_bo,               extract_bo,              0 },                 // BO
  {  5, 21, insert_bo_hinted,        extract_bo_hinted,       0 },                 // BO_HINTED
  {  5, 21, nullptr,                 nullptr,                 CR },                // BT
  {  3, 18, nullptr,                 nullptr,                 CR | OPT },          // CR_OPT
  {  5,  6, nullptr,                 nullptr,                 0 },                 // CRB6
  {  3, 23, nullptr,                 nullptr,                 CR },                // CRFD
  {  3,  0, nullptr,                 nullptr,                 CR },                // CRFS
  {  5, 21, nullptr,                 nullptr,                 OPT },               // CT
  { 16,  0, nullptr,                 nullptr,                 S | PAR },           // D
  { 14,  0, insert_de,               extract_de,              S | PAR },           // DE
  { 14,  0, insert_des,              extract_des,             S | PAR },           // DES
  { 16,  0, insert_ds,               extract_ds,              S | PAR | DSF },     // DS
  {  1, 15, nullptr,                 nullptr,                 0 },                 // E
  {  4, 12, nullptr,                 nullptr,                 0 },                 // FL1
  {  3,  2, nullptr,                 nullptr,                 0 },                 // FL2
  {  8, 17, nullptr,                 nullptr,                 0 },                 // FLM
  {  5, 16, nullptr,                 nullptr,                 FPR },               // FRA
  {  5, 11, nullptr,                 nullptr,                 FPR },               // FRB
  {  5,  6, nullptr,                 nullptr,                 FPR },               // FRC
  {  5, 21, nullptr,                 nullptr,                 FPR },               // FRT
  {  8, 12, nullptr,                 nullptr,                 0 },                 // FXM
  {  1, 21, nullptr,                 nullptr,                 OPT },               // L
  {  7,  5, nullptr,                 nullptr,                 0 },                 // LEV
  { 26,  0, insert_li,               extract_li,              S | REL },           // LI
  { 26,  0, insert_li,               extract_li,              S | ABS },           // LI_ABS
  {  2, 21, nullptr,                 nullptr,                 OPT },               // L_SYNC
  {  5,  6, nullptr,                 nullptr,                 0 },                 // MB
  {  5,  1, nullptr,                 nullptr,                 0 },                 // ME
  {  5,  6, nullptr,                 nullptr,                 OPT | NEXT },        // MB_OR_MASK
  { 32,  0, insert_mask32,           extract_mask32,          0 },                 // MASK32
  {  6,  5, insert_mb64,             extract_mb64,            0 },                 // MB64
  {  5, 21, nullptr,                 nullptr,                 0 },                 // MO
  {  6, 11, insert_nb,               extract_nb,              0 },                 // NB
  { 16,  0, insert_negate,           extract_negate,          S | NEG },           // SI_NEG
  {  5, 16, nullptr,                 nullptr,                 GPR },               // RA
  {  5, 16, insert_ra_load_update,   extract_ra,              GPR },               // RA_LOAD_UPDATE
  {  5, 16, insert_ra_load_multiple, extract_ra,              GPR },               // RA_LOAD_MULTIPLE
  {  5, 16, insert_ra_store_update,  extract_ra,              GPR },               // RA_STORE_UPDATE
  {  5, 11, nullptr,                 nullptr,                 GPR },               // RB
  {  5,  1, insert_rb_from_rs,       extract_rb_from_rs,      FAKE },              // RB_FROM_RS
  {  5, 21, nullptr,                 nullptr,                 GPR },               // RT
  {  5, 11, nullptr,                 nullptr,                 0 },                 // SH
  {  6,  1, insert_sh64,             extract_sh64,            0 },                 // SH64
  { 16,  0, nullptr,                 nullptr,                 S },                 // SI
  { 16,  0, nullptr,                 nullptr,                 S | SU },            // SI_OR_UI
  { 10, 11, insert_spr,              extract_spr,             0 },                 // SPR
  {  2, 17, nullptr,                 nullptr,                 0 },                 // SPR_BAT
  {  2, 16, nullptr,                 nullptr,                 0 },                 // SPR_SPRG
  {  4, 16, nullptr,                 nullptr,                 0 },                 // SR
  {  2, 21, nullptr,                 nullptr,                 0 },                 // STRM
  { 14,  2, nullptr,                 nullptr,                 0 },                 // SV
  { 10, 11, insert_tbr,              extract_tbr,             OPT },               // TBR
  {  5, 21, nullptr,                 nullptr,                 0 },                 // TO
  {  4, 12, nullptr,                 nullptr,                 0 },                 // U
  { 16,  0, nullptr,                 nullptr,                 0 },                 // UI
  {  5, 16, nullptr,                 nullptr,                 VR },                // VA
  {  5, 11, nullptr,                 nullptr,                 VR },                // VB
  {  5,  6, nullptr,                 nullptr,                 VR },                // VC
  {  5, 21, nullptr,                 nullptr,                 VR },                // VD
  {  5, 16, nullptr,                 nullptr,                 S },                 // SIMM
  {  5, 16, nullptr,                 nullptr,                 0 },                 // UIMM
  {  4,  6, nullptr,                 nullptr,                 0 },                 // SHB
  {  5, 11, nullptr,                 nullptr,                 0 },                 // EV_UIMM
  { 32, 11, insert_ev_uimm2,         extract_ev_uimm2,        PAR },               // EV_UIMM2
  { 32, 11, insert_ev_uimm4,         extract_ev_uimm4,        PAR },               // EV_UIMM4
  { 32, 11, insert_ev_uimm8,         extract_ev_uimm8,        PAR },               // EV_UIMM8
  {  3, 11, nullptr,                 nullptr,                 0 },                 // WS
  {  1, 16, nullptr,                 nullptr,                 OPT },               // L_MTMSRD
};

extern const int ppc_num_operands = sizeof ppc_operands / sizeof ppc_operands[0];

bool ppc_operand_range(const ppc_operand_entry &operand, int64_t *min, int64_t *max) {
  if (operand.bits == 32) return false;
  int64_t span = int64_t{1} << operand.bits;
  if (operand.flags & PPC_OPERAND_SIGNED) {
    *min = -span / 2;
    *max = (operand.flags & PPC_OPERAND_SIGNED_OR_UNSIGNED) ? span - 1 : span / 2 - 1;
  } else {
    *min = 0;
    *max = span - 1;
  }
  return true;
}
