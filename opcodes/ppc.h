// The PowerPC instruction set as data: the opcode table, the operand table
// with the routines that put an operand's value into an instruction word,
// and the table of instruction macros. The assembler looks a mnemonic up,
// walks the row's operand list and builds the word from these rows alone.
#pragma once

#include <cstdint>

// CPU flag word. Rows, macros and the assembler's CPU selection share these
// bits; ppc_opcode_usable says how a row's word meets a selection.
constexpr uint32_t PPC_CPU_PPC = 0x1;
constexpr uint32_t PPC_CPU_POWER = 0x2;
constexpr uint32_t PPC_CPU_POWER2 = 0x4;
constexpr uint32_t PPC_CPU_32 = 0x8;
constexpr uint32_t PPC_CPU_64 = 0x10;
constexpr uint32_t PPC_CPU_601 = 0x20;
constexpr uint32_t PPC_CPU_COMMON = 0x40;
constexpr uint32_t PPC_CPU_ANY = 0x80;
constexpr uint32_t PPC_CPU_64_BRIDGE = 0x100;
constexpr uint32_t PPC_CPU_ALTIVEC = 0x200;
constexpr uint32_t PPC_CPU_403 = 0x400;
constexpr uint32_t PPC_CPU_BOOKE = 0x800;
constexpr uint32_t PPC_CPU_BOOKE64 = 0x1000;
constexpr uint32_t PPC_CPU_POWER4 = 0x2000;
constexpr uint32_t PPC_CPU_NOT_POWER4 = 0x4000;
constexpr uint32_t PPC_CPU_CLASSIC = 0x8000;
constexpr uint32_t PPC_CPU_SPE = 0x10000;
constexpr uint32_t PPC_CPU_ISEL = 0x20000;
constexpr uint32_t PPC_CPU_EFS = 0x40000;
constexpr uint32_t PPC_CPU_BRANCH_LOCK = 0x80000;
constexpr uint32_t PPC_CPU_PMR = 0x100000;
constexpr uint32_t PPC_CPU_CACHE_LOCK = 0x200000;
constexpr uint32_t PPC_CPU_MACHINE_CHECK = 0x400000;

// Operand flag word.
constexpr uint32_t PPC_OPERAND_SIGNED = 0x1;
constexpr uint32_t PPC_OPERAND_SIGNED_OR_UNSIGNED = 0x2;
constexpr uint32_t PPC_OPERAND_FAKE = 0x4;
constexpr uint32_t PPC_OPERAND_PARENS = 0x8;
constexpr uint32_t PPC_OPERAND_CR = 0x10;
constexpr uint32_t PPC_OPERAND_GPR = 0x20;
constexpr uint32_t PPC_OPERAND_FPR = 0x40;
constexpr uint32_t PPC_OPERAND_RELATIVE = 0x80;
constexpr uint32_t PPC_OPERAND_ABSOLUTE = 0x100;
constexpr uint32_t PPC_OPERAND_OPTIONAL = 0x200;
constexpr uint32_t PPC_OPERAND_NEXT = 0x400;
constexpr uint32_t PPC_OPERAND_NEGATIVE = 0x800;
constexpr uint32_t PPC_OPERAND_VR = 0x1000;
constexpr uint32_t PPC_OPERAND_DS = 0x2000;

// Puts value into the word's field and returns the new word. It never fails;
// a message left in *message is an error for the caller to report, after
// which the returned word is still used.
using ppc_insert_fn = uint32_t (*)(uint32_t insn, int64_t value, uint32_t cpu, const char **message);
// The inverse of an insert routine, for decoding; it sets *invalid when the
// word could not have been built by the insert routine.
using ppc_extract_fn = int64_t (*)(uint32_t insn, uint32_t cpu, int *invalid);

struct ppc_opcode_entry {
  const char *name;
  uint32_t opcode;  // the word with every operand field zero
  uint32_t mask;    // the bits that opcode fixes
  uint32_t flags;   // CPU flag word
  unsigned char operands[8];  // operand-table indices in source order, ended by 0
};

struct ppc_operand_entry {
  int32_t bits;   // 32: no generic range check
  int32_t shift;
  ppc_insert_fn insert;    // none: mask the value to bits, shift it, or it in
  ppc_extract_fn extract;
  uint32_t flags;
};

struct ppc_macro_entry {
  const char *name;
  uint32_t operand_count;
  uint32_t flags;
  const char *format;  // "%N" stands for the text of source operand N
};

// Indices into ppc_operands. Row 0 is the empty row that ends operand lists.
namespace ppc_opnd {
enum : unsigned char {
  NONE,
  BA, BA_FROM_BT, BB, BB_FROM_BA, BD, BD_ABS, BD_MINUS, BD_ABS_MINUS, BD_PLUS, BD_ABS_PLUS,
  BF, BF_OPT, BFA, BI, BO, BO_HINTED, BT, CR_OPT, CRB6, CRFD,
  CRFS, CT, D, DE, DES, DS, E, FL1, FL2, FLM,
  FRA, FRB, FRC, FRT, FXM, L, LEV, LI, LI_ABS, L_SYNC,
  MB, ME, MB_OR_MASK, MASK32, MB64, MO, NB, SI_NEG, RA, RA_LOAD_UPDATE,
  RA_LOAD_MULTIPLE, RA_STORE_UPDATE, RB, RB_FROM_RS, RT, SH, SH64, SI, SI_OR_UI, SPR,
  SPR_BAT, SPR_SPRG, SR, STRM, SV, TBR, TO, U, UI, VA,
  VB, VC, VD, SIMM, UIMM, SHB, EV_UIMM, EV_UIMM2, EV_UIMM4, EV_UIMM8,
  WS, L_MTMSRD,
  COUNT
};
}  // namespace ppc_opnd

extern const ppc_opcode_entry ppc_opcodes[];
extern const int ppc_num_opcodes;
extern const ppc_operand_entry ppc_operands[];
extern const int ppc_num_operands;
extern const ppc_macro_entry ppc_macros[];
extern const int ppc_num_macros;

// Whether an opcode row with these flags may be used under a CPU selection.
bool ppc_opcode_usable(uint32_t row_flags, uint32_t cpu);
// Whether a macro with these flags may be used under a CPU selection.
bool ppc_macro_usable(uint32_t macro_flags, uint32_t cpu);

// The values an operand's field accepts before any insert routine runs, for
// the caller's range check; false for a 32-bit operand, which has none. A
// negative operand's range applies to the negated value.
bool ppc_operand_range(const ppc_operand_entry &operand, int64_t *min, int64_t *max);
