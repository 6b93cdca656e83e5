// The PowerPC encoder: one statement into one instruction word and the
// fix-ups of the operands not yet known. Operands are read with the core's
// expression parser; register names, condition-register names and "@"
// relocation suffixes are the target's own additions to the operand syntax.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "anvil/config/tc-ppc.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "opcodes/ppc.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "util/intl.h"

namespace {

// Turns one statement into a 32-bit word by walking the operand list of its opcode entry.
// md_assemble splits off the mnemonic, parses the operands through the shared input_cursor, puts
// known values in with ppc_insert_operand and queues the others, which become fix-ups once the
// word is stored. A mnemonic found only among the macros is expanded to text and goes through
// md_assemble again. The suffix parser serves constants, whose halves are folded at once, and
// symbols, where it picks the relocation code. The opcode and macro tables must be filled before
// the first statement arrives.
struct ppc_register_name {
  const char *name;
  int value;
};

// Sorted by a case-insensitive byte comparison, for binary search.
constexpr ppc_register_name register_names[] = {
    {"cr.0",  0},
    {"cr.1",  1},
    {"cr.2",  2},
    {"cr.3",  3},
    {"cr.4",  4},
    {"cr.5",  5},
    {"cr.6",  6},
    {"cr.7",  7},
    {"cr0",   0},
    {"cr1",   1},
    {"cr2",   2},
    {"cr3",   3},
    {"cr4",   4},
    {"cr5",   5},
    {"cr6",   6},
    {"cr7",   7},
    {"ctr",   9},
    {"dar",   19},
    {"dec",   22},
    {"dsisr", 18},
    {"f.0",   0},
    {"f.1",   1},
    {"f.10",  10},
    {"f.11",  11},
    {"f.12",  12},
    {"f.13",  13},
    {"f.14",  14},
    {"f.15",  15},
    {"f.16",  16},
    {"f.17",  17},
    {"f.18",  18},
    {"f.19",  19},
    {"f.2",   2},
    {"f.20",  20},
    {"f.21",  21},
    {"f.22",  22},
    {"f.23",  23},
    {"f.24",  24},
    {"f.25",  25},
    {"f.26",  26},
    {"f.27",  27},
    {"f.28",  28},
    {"f.29",  29},
    {"f.3",   3},
    {"f.30",  30},
    {"f.31",  31},
    {"f.4",   4},
    {"f.5",   5},
    {"f.6",   6},
    {"f.7",   7},
    {"f.8",   8},
    {"f.9",   9},
    {"f0",    0},
    {"f1",    1},
    {"f10",   10},
    {"f11",   11},
    {"f12",   12},
    {"f13",   13},
    {"f14",   14},
    {"f15",   15},
    {"f16",   16},
    {"f17",   17},
    {"f18",   18},
    {"f19",   19},
    {"f2",    2},
    {"f20",   20},
    {"f21",   21},
    {"f22",   22},
    {"f23",   23},
    {"f24",   24},
    {"f25",   25},
    {"f26",   26},
    {"f27",   27},
    {"f28",   28},
    {"f29",   29},
    {"f3",    3},
    {"f30",   30},
    {"f31",   31},
    {"f4",    4},
    {"f5",    5},
    {"f6",    6},
    {"f7",    7},
    {"f8",    8},
    {"f9",    9},
    {"fpscr", 0},
    {"lr",    8},
    {"pmr",   0},
    {"r.0",   0},
    {"r.1",   1},
    {"r.10",  10},
    {"r.11",  11},
    {"r.12",  12},
    {"r.13",  13},
    {"r.14",  14},
    {"r.15",  15},
    {"r.16",  16},
    {"r.17",  17},
    {"r.18",  18},
    {"r.19",  19},
    {"r.2",   2},
    {"r.20",  20},
    {"r.21",  21},
    {"r.22",  22},
    {"r.23",  23},
    {"r.24",  24},
    {"r.25",  25},
    {"r.26",  26},
    {"r.27",  27},
    {"r.28",  28},
    {"r.29",  29},
    {"r.3",   3},
    {"r.30",  30},
    {"r.31",  31},
    {"r.4",   4},
    {"r.5",   5},
    {"r.6",   6},
    {"r.7",   7},
    {"r.8",   8},
    {"r.9",   9},
    {"r.sp",  1},
    {"r.toc", 2},
    {"r0",    0},
    {"r1",    1},
    {"r10",   10},
    {"r11",   11},
    {"r12",   12},
    {"r13",   13},
    {"r14",   14},
    {"r15",   15},
    {"r16",   16},
    {"r17",   17},
    {"r18",   18},
    {"r19",   19},
    {"r2",    2},
    {"r20",   20},
    {"r21",   21},
    {"r22",   22},
    {"r23",   23},
    {"r24",   24},
    {"r25",   25},
    {"r26",   26},
    {"r27",   27},
    {"r28",   28},
    {"r29",   29},
    {"r3",    3},
    {"r30",   30},
    {"r31",   31},
    {"r4",    4},
    {"r5",    5},
    {"r6",    6},
    {"r7",    7},
    {"r8",    8},
    {"r9",    9},
    {"rtoc",  2},
    {"sdr1",  25},
    {"sp",    1},
    {"srr0",  26},
    {"srr1",  27},
    {"v.0",   0},
    {"v.1",   1},
    {"v.10",  10},
    {"v.11",  11},
    {"v.12",  12},
    {"v.13",  13},
    {"v.14",  14},
    {"v.15",  15},
    {"v.16",  16},
    {"v.17",  17},
    {"v.18",  18},
    {"v.19",  19},
    {"v.2",   2},
    {"v.20",  20},
    {"v.21",  21},
    {"v.22",  22},
    {"v.23",  23},
    {"v.24",  24},
    {"v.25",  25},
    {"v.26",  26},
    {"v.27",  27},
    {"v.28",  28},
    {"v.29",  29},
    {"v.3",   3},
    {"v.30",  30},
    {"v.31",  31},
    {"v.4",   4},
    {"v.5",   5},
    {"v.6",   6},
    {"v.7",   7},
    {"v.8",   8},
    {"v.9",   9},
    {"v0",    0},
    {"v1",    1},
    {"v10",   10},
    {"v11",   11},
    {"v12",   12},
    {"v13",   13},
    {"v14",   14},
    {"v15",   15},
    {"v16",   16},
    {"v17",   17},
    {"v18",   18},
    {"v19",   19},
    {"v2",    2},
    {"v20",   20},
    {"v21",   21},
    {"v22",   22},
    {"v23",   23},
    {"v24",   24},
    {"v25",   25},
    {"v26",   26},
    {"v27",   27},
    {"v28",   28},
    {"v29",   29},
    {"v3",    3},
    {"v30",   30},
    {"v31",   31},
    {"v4",    4},
    {"v5",    5},
    {"v6",    6},
    {"v7",    7},
    {"v8",    8},
    {"v9",    9},
    {"xer",   1},
};

// Must stay sorted like the register table, since register_lookup searches both. A condition bit
// is written as four times the field plus the bit, so 4*cr1+eq evaluates to 4*1+2 = 6. The names
// so and un both give bit 3.
constexpr ppc_register_name cr_names[] = {
    {"cr0", 0}, {"cr1", 1}, {"cr2", 2}, {"cr3", 3}, {"cr4", 4}, {"cr5", 5}, {"cr6", 6},
    {"cr7", 7}, {"eq", 2},  {"gt", 1},  {"lt", 0},  {"so", 3},  {"un", 3},
};

// The length must equal the number of characters in suffix, because the parser compares it with
// the length it read before comparing bytes. A length of 0 ends the table, so no real row may have
// it.
struct ppc_reloc_suffix {
  const char *suffix;
  int length;
  int code;
  bool only_64bit;
};

// Searched in order; the 64-bit rows are never taken, this assembler making
// 32-bit objects only.
constexpr ppc_reloc_suffix reloc_suffixes[] = {
    {"l",               1, TARN_RELOC_LO16,                     false},
    {"h",               1, TARN_RELOC_HI16,                     false},
    {"ha",              2, TARN_RELOC_HI16_S,                   false},
    {"brtaken",         7, TARN_RELOC_PPC_B16_BRTAKEN,          false},
    {"brntaken",        8, TARN_RELOC_PPC_B16_BRNTAKEN,         false},
    {"got",             3, TARN_RELOC_16_GOTOFF,                false},
    {"got@l",           5, TARN_RELOC_LO16_GOTOFF,              false},
    {"got@h",           5, TARN_RELOC_HI16_GOTOFF,              false},
    {"got@ha",          6, TARN_RELOC_HI16_S_GOTOFF,            false},
    {"fixup",           5, TARN_RELOC_CTOR,                     false},
    {"plt",             3, TARN_RELOC_24_PLT_PCREL,             false},
    {"pltrel24",        8, TARN_RELOC_24_PLT_PCREL,             false},
    {"copy",            4, TARN_RELOC_PPC_COPY,                 false},
    {"globdat",         7, TARN_RELOC_PPC_GLOB_DAT,             false},
    {"local24pc",       9, TARN_RELOC_PPC_LOCAL24PC,            false},
    {"local",           5, TARN_RELOC_PPC_LOCAL24PC,            false},
    {"pltrel",          6, TARN_RELOC_32_PLT_PCREL,             false},
    {"plt@l",           5, TARN_RELOC_LO16_PLTOFF,              false},
    {"plt@h",           5, TARN_RELOC_HI16_PLTOFF,              false},
    {"plt@ha",          6, TARN_RELOC_HI16_S_PLTOFF,            false},
    {"sdarel",          6, TARN_RELOC_GPREL16,                  false},
    {"sectoff",         7, TARN_RELOC_16_BASEREL,               false},
    {"sectoff@l",       9, TARN_RELOC_LO16_BASEREL,             false},
    {"sectoff@h",       9, TARN_RELOC_HI16_BASEREL,             false},
    {"sectoff@ha",     10, TARN_RELOC_HI16_S_BASEREL,           false},
    {"naddr",           5, TARN_RELOC_PPC_EMB_NADDR32,          false},
    {"naddr16",         7, TARN_RELOC_PPC_EMB_NADDR16,          false},
    {"naddr@l",         7, TARN_RELOC_PPC_EMB_NADDR16_LO,       false},
    {"naddr@h",         7, TARN_RELOC_PPC_EMB_NADDR16_HI,       false},
    {"naddr@ha",        8, TARN_RELOC_PPC_EMB_NADDR16_HA,       false},
    {"sdai16",          6, TARN_RELOC_PPC_EMB_SDAI16,           false},
    {"sda2rel",         7, TARN_RELOC_PPC_EMB_SDA2REL,          false},
    {"sda2i16",         7, TARN_RELOC_PPC_EMB_SDA2I16,          false},
    {"sda21",           5, TARN_RELOC_PPC_EMB_SDA21,            false},
    {"mrkref",          6, TARN_RELOC_PPC_EMB_MRKREF,           false},
    {"relsect",         7, TARN_RELOC_PPC_EMB_RELSEC16,         false},
    {"relsect@l",       9, TARN_RELOC_PPC_EMB_RELST_LO,         false},
    {"relsect@h",       9, TARN_RELOC_PPC_EMB_RELST_HI,         false},
    {"relsect@ha",     10, TARN_RELOC_PPC_EMB_RELST_HA,         false},
    {"bitfld",          6, TARN_RELOC_PPC_EMB_BIT_FLD,          false},
    {"relsda",          6, TARN_RELOC_PPC_EMB_RELSDA,           false},
    {"xgot",            4, TARN_RELOC_PPC_TOC16,                false},
    {"tls",             3, TARN_RELOC_PPC_TLS,                  false},
    {"dtpmod",          6, TARN_RELOC_PPC_DTPMOD,               false},
    {"dtprel",          6, TARN_RELOC_PPC_DTPREL,               false},
    {"dtprel@l",        8, TARN_RELOC_PPC_DTPREL16_LO,          false},
    {"dtprel@h",        8, TARN_RELOC_PPC_DTPREL16_HI,          false},
    {"dtprel@ha",       9, TARN_RELOC_PPC_DTPREL16_HA,          false},
    {"tprel",           5, TARN_RELOC_PPC_TPREL,                false},
    {"tprel@l",         7, TARN_RELOC_PPC_TPREL16_LO,           false},
    {"tprel@h",         7, TARN_RELOC_PPC_TPREL16_HI,           false},
    {"tprel@ha",        8, TARN_RELOC_PPC_TPREL16_HA,           false},
    {"got@tlsgd",       9, TARN_RELOC_PPC_GOT_TLSGD16,          false},
    {"got@tlsgd@l",    11, TARN_RELOC_PPC_GOT_TLSGD16_LO,       false},
    {"got@tlsgd@h",    11, TARN_RELOC_PPC_GOT_TLSGD16_HI,       false},
    {"got@tlsgd@ha",   12, TARN_RELOC_PPC_GOT_TLSGD16_HA,       false},
    {"got@tlsld",       9, TARN_RELOC_PPC_GOT_TLSLD16,          false},
    {"got@tlsld@l",    11, TARN_RELOC_PPC_GOT_TLSLD16_LO,       false},
    {"got@tlsld@h",    11, TARN_RELOC_PPC_GOT_TLSLD16_HI,       false},
    {"got@tlsld@ha",   12, TARN_RELOC_PPC_GOT_TLSLD16_HA,       false},
    {"got@dtprel",     10, TARN_RELOC_PPC_GOT_DTPREL16,         false},
    {"got@dtprel@l",   12, TARN_RELOC_PPC_GOT_DTPREL16_LO,      false},
    {"got@dtprel@h",   12, TARN_RELOC_PPC_GOT_DTPREL16_HI,      false},
    {"got@dtprel@ha",  13, TARN_RELOC_PPC_GOT_DTPREL16_HA,      false},
    {"got@tprel",       9, TARN_RELOC_PPC_GOT_TPREL16,          false},
    {"got@tprel@l",    11, TARN_RELOC_PPC_GOT_TPREL16_LO,       false},
    {"got@tprel@h",    11, TARN_RELOC_PPC_GOT_TPREL16_HI,       false},
    {"got@tprel@ha",   12, TARN_RELOC_PPC_GOT_TPREL16_HA,       false},
    {"higher",          6, TARN_RELOC_PPC64_HIGHER,             true},
    {"highera",         7, TARN_RELOC_PPC64_HIGHER_S,           true},
    {"highest",         7, TARN_RELOC_PPC64_HIGHEST,            true},
    {"highesta",        8, TARN_RELOC_PPC64_HIGHEST_S,          true},
    {"tocbase",         7, TARN_RELOC_PPC64_TOC,                true},
    {"toc",             3, TARN_RELOC_PPC_TOC16,                true},
    {"toc@l",           5, TARN_RELOC_PPC64_TOC16_LO,           true},
    {"toc@h",           5, TARN_RELOC_PPC64_TOC16_HI,           true},
    {"toc@ha",          6, TARN_RELOC_PPC64_TOC16_HA,           true},
    {"dtprel@higher",  13, TARN_RELOC_PPC64_DTPREL16_HIGHER,    true},
    {"dtprel@highera", 14, TARN_RELOC_PPC64_DTPREL16_HIGHERA,   true},
    {"dtprel@highest", 14, TARN_RELOC_PPC64_DTPREL16_HIGHEST,   true},
    {"dtprel@highesta",15, TARN_RELOC_PPC64_DTPREL16_HIGHESTA,  true},
    {"tprel@higher",   12, TARN_RELOC_PPC64_TPREL16_HIGHER,     true},
    {"tprel@highera",  13, TARN_RELOC_PPC64_TPREL16_HIGHERA,    true},
    {"tprel@highest",  13, TARN_RELOC_PPC64_TPREL16_HIGHEST,    true},
    {"tprel@highesta", 14, TARN_RELOC_PPC64_TPREL16_HIGHESTA,   true},
    {nullptr,           0, TARN_RELOC_UNUSED,                   false},
};

// Binary search over the half-open range from low to high, ignoring case; a row out of order would
// silently not be found. Looking up "gt" in cr_names visits rows 6 (cr6), 10 (lt), 8 (eq) and 9,
// which gives 1. An unknown name gives -1, which is distinct from the table values because they
// start at 0.
template <size_t N>
int register_lookup(const ppc_register_name (&table)[N], const char *name) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    size_t middle = (low + high) / 2;
    int order = strcasecmp(name, table[middle].name);
    if (order == 0) return table[middle].value;
    if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return -1;
}

// On only while an operand with the cr flag is parsed, so that "eq" and its
// kin are ordinary symbols everywhere else.
bool cr_operand;

// One entry per distinct pair, kept in the order of first use: the APU number in the upper half,
// the version in the lower half.
std::vector<uint32_t> apu_list;

// An operand whose value is still open. With code TARN_RELOC_UNUSED the source had no suffix and
// opindex decides how the field is filled; otherwise code decides and opindex is not consulted.
struct pending_fixup {
  expression exp;
  int opindex;
  int code;
};
constexpr int MAX_PENDING_FIXUPS = 5;

// Covers the four plain GOT codes only. The TLS forms such as got@tlsgd have codes of their own
// and do not match, so they do not cause the warning about a constant before the suffix.
bool is_got_code(int code) {
  return code == TARN_RELOC_16_GOTOFF || code == TARN_RELOC_LO16_GOTOFF || code == TARN_RELOC_HI16_GOTOFF ||
         code == TARN_RELOC_HI16_S_GOTOFF;
}

// Suffix rows such as "brtaken" name the pc-relative branch code, but the same suffix may stand on
// an absolute branch. This maps the code to its absolute partner and passes anything else through
// unchanged.
int absolute_branch_code(int code) {
  switch (code) {
    case TARN_RELOC_PPC_B26: return TARN_RELOC_PPC_BA26;
    case TARN_RELOC_PPC_B16: return TARN_RELOC_PPC_BA16;
    case TARN_RELOC_PPC_B16_BRTAKEN: return TARN_RELOC_PPC_BA16_BRTAKEN;
    case TARN_RELOC_PPC_B16_BRNTAKEN: return TARN_RELOC_PPC_BA16_BRNTAKEN;
    default: return code;
  }
}

// The default case is the adjusted high half. It adds 0x8000 first because the low half is later
// added as a signed number. For 0x12348000 the low half is 0x8000, the high half 0x1234 and the
// adjusted one 0x1235; 0x12350000 minus 0x8000 gives the address back.
int64_t fold_half(int code, int64_t value) {
  switch (code) {
    case TARN_RELOC_LO16: return value & 0xffff;
    case TARN_RELOC_HI16: return (value >> 16) & 0xffff;
    default: return ((value + 0x8000) >> 16) & 0xffff;
  }
}

// Splits the operand text in place at its commas, builds the expansion from the macro's format and
// assembles the result. A wrong operand count is reported and nothing is emitted. Empty text means
// no operands, not one empty operand.
void expand_macro(const ppc_macro_entry *macro, char *operands) {
  std::vector<const char *> args;
  char *p = operands;
  if (*p != '\0') {
    args.push_back(p);
    // Splitting stops at ten pieces, and the tenth keeps any commas that follow it.
    while ((p = strchr(p, ',')) != nullptr && args.size() < 10) {
      *p++ = '\0';
      args.push_back(p);
    }
  }
  if (args.size() != macro->operand_count) {
    msg_error("%s", _("wrong number of operands"));
    return;
  }
  std::string expansion;
  for (const char *f = macro->format; *f; ++f) {
    if (*f == '%' && isdigit(static_cast<unsigned char>(f[1]))) {
      char *end;
      unsigned long n = strtoul(f + 1, &end, 10);
      // A number with no matching operand expands to nothing. The step back to end - 1 allows for
      // the loop's own increment, so the character after the digits is still copied.
      if (n < args.size()) expansion += args[n];
      f = end - 1;
    } else {
      expansion += *f;
    }
  }
  // md_assemble writes a terminator after the mnemonic, so it needs a writable, zero-ended buffer
  // of its own. The buffer lives only until this call returns.
  std::vector<char> text(expansion.begin(), expansion.end());
  text.push_back('\0');
  md_assemble(text.data());
}

// The number of operands written: commas inside parentheses count too.
int source_operand_count(const char *text) {
  if (*text == '\0') return 0;
  int count = 1;
  for (; *text; ++text)
    if (*text == ',') ++count;
  return count;
}

// Ties an opcode flag to the APU number recorded when an instruction carrying that flag is
// assembled.
struct apu_mark {
  uint32_t flag;
  unsigned apu;
};
constexpr apu_mark apu_marks[] = {
    {PPC_CPU_SPE, 0x100},        {PPC_CPU_ISEL, 0x40},       {PPC_CPU_EFS, 0x101},
    {PPC_CPU_BRANCH_LOCK, 0x102}, {PPC_CPU_PMR, 0x41},        {PPC_CPU_CACHE_LOCK, 0x43},
    {PPC_CPU_MACHINE_CHECK, 0x42},
};
// Must hold the same flags as the rows of apu_marks. A flag added only to the table would go
// unrecorded whenever the selected processor has none of the others.
constexpr uint32_t APU_CPU_FLAGS = PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRANCH_LOCK |
                                   PPC_CPU_PMR | PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK;

// Called after the instruction word is in the frag, with where as the word's offset in it. Without
// a suffix the fix-up covers the whole word and carries the operand's index as its code, so the
// field can be filled when the value is known.
void emit_pending_fixup(const pending_fixup &pending, frag *f, int32_t where) {
  // A copy, because fix_from_expr takes a pointer to a modifiable expression and the pending entry
  // is constant.
  expression exp = pending.exp;
  if (pending.code == TARN_RELOC_UNUSED) {
    bool relative = (ppc_operands[pending.opindex].flags & PPC_OPERAND_RELATIVE) != 0;
    fix_from_expr(f, where, 4, &exp, relative, fix_operand_code(pending.opindex));
    return;
  }
  const tarn_reloc_howto *howto =
      tarn_lookup_howto(output_descriptor, static_cast<tarn_reloc_code>(pending.code));
  // The suffix table names embedded-ABI codes the object format has no
  // relocation for; the source is wrong, not the assembler.
  if (howto == nullptr) {
    msg_error(_("%s relocation not supported by object file format"),
              ppc_relocation_display_name(pending.code).c_str());
    return;
  }
  unsigned size = tarn_get_reloc_size(howto);
  if (size < 1 || size > 4) msg_internal_abort("config/tc-ppc", 2616, "md_assemble");
  // A relocation smaller than the word applies to its low-order bytes. A two-byte one therefore
  // starts at where + 2 on a big-endian target and at where on a little-endian one.
  int32_t offset = where + (target_big_endian ? 4 - static_cast<int32_t>(size) : 0);
  fix *fixup = fix_from_expr(f, offset, static_cast<int>(size), &exp, howto->pc_relative, pending.code);
  if (fixup != nullptr && ppc_reloc_skips_overflow_check(pending.code))
    fixup->flags |= FIX_NO_OVERFLOW;
}

}  // namespace

uint32_t ppc_cpu;
// Non-zero lets a bare name such as r3 be read as a register. With zero only the form with a
// percent sign is, and r3 is left to the expression parser.
int ppc_allow_register_names;
string_hash_table *ppc_opcode_hash;
string_hash_table *ppc_macro_hash;

// Adds an entry unless the same number and version are already listed; number 0x40 with version 1
// becomes 0x00400001. The same number with another version is a separate entry.
void ppc_record_apu(unsigned apu, unsigned version) {
  uint32_t entry = (static_cast<uint32_t>(apu) << 16) | version;
  for (uint32_t present : apu_list)
    if (present == entry) return;
  if (apu_list.size() == apu_list.capacity()) apu_list.reserve(apu_list.size() + 4);
  apu_list.push_back(entry);
}

size_t ppc_apu_count() { return apu_list.size(); }
// The index must be below ppc_apu_count(); it is not checked here.
uint32_t ppc_apu_entry(size_t index) { return apu_list[index]; }

// Reads a register name at input_cursor. On success the cursor stands after the name and e is an
// op_register holding its number. On failure the cursor is back where it was and e is untouched,
// so the caller can parse the same text as an ordinary expression.
bool ppc_register_name_operand(expression *e) {
  char *start = input_cursor;
  char *name = input_cursor;
  // The percent sign is stepped over only when a letter follows; it also makes the name count as a
  // register while bare names are switched off.
  if (name[0] == '%' && isalpha(static_cast<unsigned char>(name[1])))
    name = ++input_cursor;
  else if (!ppc_allow_register_names || !isalpha(static_cast<unsigned char>(name[0])))
    return false;
  // The name is ended in place for the lookup, so the character overwritten at the cursor has to
  // be put back on both outcomes before anything else reads the text.
  char saved = terminate_symbol_name();
  int value = register_lookup(register_names, name);
  *input_cursor = saved;
  if (value < 0) {
    input_cursor = start;
    return false;
  }
  *e = {};
  e->op = op_register;
  e->number = value;
  return true;
}

// Reports a known suffix at the cursor and steps over it, so that parsing can go on behind it.
// Text that is no known suffix gives false, leaves the cursor alone and produces no message.
bool md_skip_misplaced_suffix() {
  if (*input_cursor != '@') return false;
  char *end = input_cursor + 1;
  while (isalnum(static_cast<unsigned char>(*end)) || *end == '@') ++end;
  // The suffix alone, so that nothing after it is read as its addend.
  std::string suffix(input_cursor, end);
  char *position = suffix.data();
  expression scratch = {};
  if (ppc_parse_reloc_suffix(&position, &scratch) == TARN_RELOC_UNUSED) return false;
  msg_error(_("relocation suffix `%s' is not accepted inside parentheses"), suffix.c_str());
  input_cursor = end;
  return true;
}

// Gives condition names a constant value while md_assemble has cr_operand set, and returns 0
// otherwise, which leaves the name to be treated as a symbol. Because the result is a plain
// constant, it can take part in arithmetic such as 4*cr1+eq.
int md_parse_cr_name(const char *name, expression *result) {
  if (!cr_operand) return 0;
  int value = register_lookup(cr_names, name);
  if (value < 0) return 0;
  *result = {};
  result->op = op_constant;
  result->number = value;
  return 1;
}

// Several suffixes can share one code, and the first 32-bit row wins, so the order of rows decides
// the name shown in messages: TARN_RELOC_24_PLT_PCREL is shown as "plt" and not "pltrel24".
// Returns null for a code without such a row.
const char *ppc_reloc_suffix_name(int code) {
  for (const ppc_reloc_suffix *row = reloc_suffixes; row->length != 0; ++row)
    if (row->code == code && !row->only_64bit) return row->suffix;
  return nullptr;
}

// The overflow check would refuse the halves of an address: their fields
// hold the part of the value the suffix selects, whatever the rest is.
bool ppc_reloc_skips_overflow_check(int code) {
  switch (code) {
    case TARN_RELOC_16_GOTOFF:
    case TARN_RELOC_PPC_TOC16:
    case TARN_RELOC_LO16:
    case TARN_RELOC_HI16:
    case TARN_RELOC_HI16_S:
    case TARN_RELOC_PPC64_HIGHER:
    case TARN_RELOC_PPC64_HIGHER_S:
    case TARN_RELOC_PPC64_HIGHEST:
    case TARN_RELOC_PPC64_HIGHEST_S: return true;
    default: return false;
  }
}

// Handles l, h and ha on a number that is already known. With any other suffix, or none, it
// returns false and leaves *position and *value as they were, so the caller finds the suffix still
// unread.
bool ppc_fold_half_suffix(char **position, expression *e, int64_t *value) {
  char *p = *position;
  int code = ppc_parse_reloc_suffix(&p, e);
  if (code != TARN_RELOC_LO16 && code != TARN_RELOC_HI16 && code != TARN_RELOC_HI16_S) return false;
  *value = fold_half(code, *value);
  *position = p;
  return true;
}

// Reads a suffix at *position, ignoring case, and returns its code. When it returns
// TARN_RELOC_UNUSED, *position has not moved. On success *position stands after the suffix and
// after a constant addend if there was one, and that addend has been added to e->number.
int ppc_parse_reloc_suffix(char **position, expression *e) {
  char *str = *position;
  if (*str != '@') return TARN_RELOC_UNUSED;
  // Holds at most 19 characters and the terminator. The longest row has 15, so text cut off at 19
  // cannot match one.
  char word[20];
  int length = 0;
  for (++str; (isalnum(static_cast<unsigned char>(*str)) || *str == '@') && length < 19; ++str)
    word[length++] = static_cast<char>(tolower(static_cast<unsigned char>(*str)));
  word[length] = '\0';
  const ppc_reloc_suffix *row = reloc_suffixes;
  // The whole length has to agree, so "got@l" cannot be taken for "got" whatever the order of the
  // rows. A lone "@" gives length 0 and matches nothing.
  for (; row->length != 0; ++row)
    if (row->suffix[0] == word[0] && row->length == length && memcmp(row->suffix, word, length) == 0) break;
  if (row->length == 0 || row->only_64bit) return TARN_RELOC_UNUSED;
  if (is_got_code(row->code) && e->number != 0)
    msg_warning("%s", _("identifier+constant@got means identifier@got+constant"));
  // In foo@l+4 the 4 belongs to the symbol's offset, so it is read here and added to e->number. If
  // what follows the sign is not a constant, str stays at the sign and the caller meets it as
  // unread text.
  if (*str == '-' || *str == '+') {
    char *hold = input_cursor;
    input_cursor = str;
    expression addend;
    expression_parse(&addend);
    if (addend.op == op_constant) {
      e->number += addend.number;
      str = input_cursor;
    }
    // The caller may have passed input_cursor itself as the position. In that case the assignment
    // below sets the cursor, and otherwise the borrowed cursor is handed back.
    if (position != &input_cursor) input_cursor = hold;
  }
  *position = str;
  return row->code;
}

// Checks value against the operand's range and puts it into word. It serves both parsing, with a
// null file so that messages go to the current line, and later fix-up resolution, with the stored
// file and line. A value out of range is reported, yet a word is still returned.
uint32_t ppc_insert_operand(uint32_t word, const ppc_operand_entry &operand, int64_t value, const char *file,
                            unsigned line) {
  int64_t min;
  int64_t max;
  if (ppc_operand_range(operand, &min, &max)) {
    // An operand marked negative is checked with its sign turned round, and the message shows that
    // number. What is inserted below is the value as passed in.
    int64_t test = (operand.flags & PPC_OPERAND_NEGATIVE) ? -value : value;
    if (test < min || test > max) {
      char text[FORMAT_LONG_SIZE];
      format_long_value(text, static_cast<long>(test));
      const char *format = _("operand out of range (%s not between %ld and %ld)");
      if (file != nullptr)
        msg_error_at(file, line, format, text, static_cast<long>(min), static_cast<long>(max));
      else
        msg_error(format, text, static_cast<long>(min), static_cast<long>(max));
    }
  }
  // Operands with an insert function lay out their own bits and may refuse a value through
  // message; bits and shift are not used for them here.
  if (operand.insert != nullptr) {
    const char *message = nullptr;
    word = operand.insert(word, value, ppc_cpu, &message);
    if (message != nullptr) {
      if (file != nullptr)
        msg_error_at(file, line, "%s", _(message));
      else
        msg_error("%s", _(message));
    }
    return word;
  }
  // Shifting a 32-bit one by 32 is undefined in C++, hence the separate case for a full-width
  // field. For 16 bits the mask is 0xffff, which turns -4 into 0xfffc.
  uint32_t mask = operand.bits >= 32 ? 0xffffffffu : (1u << operand.bits) - 1;
  // The value is only OR-ed in, so the field must still be zero in word; bits set there earlier
  // would mix with the new ones.
  return word | ((static_cast<uint32_t>(value) & mask) << operand.shift);
}

// Assembles one statement, whose buffer is modified. An unknown mnemonic is reported and emits
// nothing, whereas an operand error still leads to a word being emitted.
void md_assemble(char *statement) {
  char *str = statement;
  while (*str && !isspace(static_cast<unsigned char>(*str))) ++str;
  if (*str != '\0') *str++ = '\0';

  auto *opcode = static_cast<const ppc_opcode_entry *>(hash_lookup(ppc_opcode_hash, statement));
  if (opcode == nullptr) {
    auto *macro = static_cast<const ppc_macro_entry *>(hash_lookup(ppc_macro_hash, statement));
    if (macro == nullptr)
      msg_error(_("Unrecognized opcode: `%s'"), statement);
    else
      expand_macro(macro, str);
    return;
  }

  uint32_t insn = opcode->opcode;
  while (isspace(static_cast<unsigned char>(*str))) ++str;

  // Optional operands are left out all together or not at all. If an entry has three operands that
  // are read from the text, one of them optional, then "r3,0" counts 2 against 3 and the optional
  // one is skipped. Fake operands never appear in the text and are not counted.
  bool skip_optional = false;
  for (const unsigned char *index = opcode->operands; *index != 0; ++index) {
    if (ppc_operands[*index].flags & PPC_OPERAND_OPTIONAL) {
      int expected = 0;
      for (const unsigned char *i = opcode->operands; *i != 0; ++i)
        if (!(ppc_operands[*i].flags & PPC_OPERAND_FAKE)) ++expected;
      skip_optional = source_operand_count(str) < expected;
      break;
    }
  }

  pending_fixup fixups[MAX_PENDING_FIXUPS];
  int fixup_count = 0;
  // The operands are parsed by pointing input_cursor into this statement, which can be the
  // temporary buffer of a macro expansion. The reader's own position is put back after each
  // operand so that the cursor never stays in that buffer.
  char *hold = input_cursor;
  bool previous_parens = false;
  int next_opindex = 0;
  for (const unsigned char *index = opcode->operands; *index != 0; ++index) {
    // A skipped operand may have named its successor in the operand table; that index then
    // replaces the one listed here, for this round only.
    int opindex = next_opindex != 0 ? next_opindex : *index;
    next_opindex = 0;
    const ppc_operand_entry &operand = ppc_operands[opindex];

    // Takes no text from the statement. Its insert function runs with 0 and derives its bits from
    // the word built so far, so it depends on its place in the list.
    if (operand.flags & PPC_OPERAND_FAKE) {
      if (operand.insert != nullptr) {
        const char *message = nullptr;
        insn = operand.insert(insn, 0, ppc_cpu, &message);
        if (message != nullptr) msg_error("%s", _(message));
      }
      continue;
    }
    if ((operand.flags & PPC_OPERAND_OPTIONAL) && skip_optional) {
      // A skipped operand counts as 0. Without an insert function nothing needs doing, as the
      // field is left as the opcode entry has it.
      if (operand.insert != nullptr) {
        const char *message = nullptr;
        insn = operand.insert(insn, 0, ppc_cpu, &message);
        if (message != nullptr) msg_error("%s", _(message));
      }
      if (operand.flags & PPC_OPERAND_NEXT) next_opindex = opindex + 1;
      continue;
    }

    expression ex;
    input_cursor = str;
    // Registers are tried first, as the expression parser would otherwise see the name. The name
    // has to be the whole operand: in r3+1 the text left at the plus sign fails the separator
    // check below.
    if (!ppc_register_name_operand(&ex)) {
      cr_operand = (operand.flags & PPC_OPERAND_CR) != 0;
      expression_parse(&ex);
      cr_operand = false;
    }
    str = input_cursor;
    input_cursor = hold;

    if (ex.op == op_illegal) {
      msg_error("%s", _("illegal operand"));
    } else if (ex.op == op_absent) {
      msg_error("%s", _("missing operand"));
    } else if (ex.op == op_register) {
      insn = ppc_insert_operand(insn, operand, ex.number, nullptr, 0);
    } else if (ex.op == op_constant) {
      // An operand is the signed 32-bit number itself: 1-9 and ~0 are
      // negative, whatever the unsigned mark says about widening data.
      int64_t value = ex.number;
      // A folded half lies between 0 and 0xffff, which a signed field would refuse in its upper
      // part. Read as a signed halfword, 0xffff becomes -1 and fits.
      if (ppc_fold_half_suffix(&str, &ex, &value) &&
          ((operand.flags & PPC_OPERAND_SIGNED) || !expr_is_unsigned(ex)))
        value = static_cast<int16_t>(value);
      insn = ppc_insert_operand(insn, operand, value, nullptr, 0);
    } else {
      int code = ppc_parse_reloc_suffix(&str, &ex);
      if (code != TARN_RELOC_UNUSED) {
        // Here the register field is filled at once with 2, and the fix-up is queued as well to
        // mark the instruction for the relocation.
        if (code == TARN_RELOC_PPC_TLS) insn = ppc_insert_operand(insn, operand, 2, nullptr, 0);
        // The suffix table gives the full-word codes for plain dtprel and tprel. An instruction
        // operand needs the halfword forms, so they are exchanged here and not in the parser.
        if (code == TARN_RELOC_PPC_DTPREL) code = TARN_RELOC_PPC_DTPREL16;
        if (code == TARN_RELOC_PPC_TPREL) code = TARN_RELOC_PPC_TPREL16;
        if (operand.flags & PPC_OPERAND_ABSOLUTE) code = absolute_branch_code(code);
      }
      // Tested before the store, so that a sixth open operand ends in the fatal error and not in a
      // write past the array.
      if (fixup_count == MAX_PENDING_FIXUPS) msg_fatal("%s", _("too many fixups"));
      fixups[fixup_count++] = {ex, opindex, code};
    }

    // What must follow depends on this operand and the one before. In "r3,4(r1)" the r3 is
    // followed by a comma, the 4 by an opening parenthesis and r1 by the closing one. The end of
    // the text is accepted only in place of a comma.
    char separator = previous_parens                           ? ')'
                     : (operand.flags & PPC_OPERAND_PARENS) != 0 ? '('
                                                                 : ',';
    previous_parens = (operand.flags & PPC_OPERAND_PARENS) != 0;
    if (*str != separator && !(separator == ',' && *str == '\0')) {
      msg_error(_("syntax error; found `%c' but expected `%c'"), *str, separator);
      // The remaining operands are given up, but the word and the fix-ups queued so far are still
      // emitted below.
      break;
    }
    if (*str != '\0') ++str;
  }

  while (isspace(static_cast<unsigned char>(*str))) ++str;
  if (*str != '\0') msg_error(_("junk at end of line: `%s'"), str);

  if (ppc_cpu & APU_CPU_FLAGS)
    for (const apu_mark &mark : apu_marks)
      if (opcode->flags & mark.flag) ppc_record_apu(mark.apu, 1);

  // A section that holds code starts at a word boundary wherever it is
  // placed, even without an alignment directive in the source.
  section_raise_alignment(current_section, 2);
  // The frag is read only after the bytes are reserved, so that p and f->bytes() refer to the same
  // buffer when the offset is taken.
  uint8_t *p = frag_reserve(4);
  md_store_number(reinterpret_cast<char *>(p), insn, 4);
  dwarf2_record_insn_line(4);
  frag *f = current_frag;
  auto where = static_cast<int32_t>(p - f->bytes());
  for (int i = 0; i < fixup_count; ++i) emit_pending_fixup(fixups[i], f, where);
}
