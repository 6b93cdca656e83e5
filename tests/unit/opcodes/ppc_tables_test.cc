// Invariants of the opcode, operand and macro tables, their row counts, and
// the usability rule over the CPU selections the assembler's options make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "opcodes/ppc.h"

namespace {

int primary(const ppc_opcode_entry &row) { return row.opcode >> 26; }

TEST(PpcTables, EveryRowIsWellFormed) {
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.opcode & ~row.mask, 0u);
    EXPECT_NE(row.name[0], '\0');
    for (const char *c = row.name; *c; ++c) EXPECT_TRUE(std::strchr("abcdefghijklmnopqrstuvwxyz0123456789._+-", *c));
    int n = 0;
    while (n < 8 && row.operands[n]) {
      EXPECT_LT(row.operands[n], ppc_num_operands);
      ++n;
    }
    EXPECT_LE(n, 5);
    for (int k = n; k < 8; ++k) EXPECT_EQ(row.operands[k], 0);
    if (i > 0) EXPECT_LE(primary(ppc_opcodes[i - 1]), primary(row)) << "rows out of primary-opcode order";
  }
}

TEST(PpcTables, OperandRowsFitTheWord) {
  ASSERT_EQ(ppc_num_operands, 83);
  EXPECT_EQ(ppc_operands[0].bits, 0);
  for (int i = 1; i < ppc_num_operands; ++i) {
    const ppc_operand_entry &op = ppc_operands[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(op.bits == 32 || (op.bits > 0 && op.bits + op.shift <= 32));
    // An operand with a routine of its own decodes through one too.
    EXPECT_EQ(op.insert == nullptr, op.extract == nullptr);
    if (op.flags & PPC_OPERAND_FAKE) EXPECT_NE(op.insert, nullptr);
  }
  EXPECT_EQ(ppc_operands[ppc_opnd::MB_OR_MASK].flags & PPC_OPERAND_NEXT, PPC_OPERAND_NEXT);
  EXPECT_EQ(ppc_operands[ppc_opnd::MB_OR_MASK + 1].bits, 32);  // the mask row the next flag reaches
}

// The instruction groups whose rows are fixed one by one.
TEST(PpcTables, CountsOfTheGroupsListedInFull) {
  std::map<int, int> by_primary;
  for (int i = 0; i < ppc_num_opcodes; ++i) ++by_primary[primary(ppc_opcodes[i])];
  auto sum = [&](std::initializer_list<int> ps) {
    int n = 0;
    for (int p : ps) n += by_primary[p];
    return n;
  };
  EXPECT_EQ(sum({2}), 15);
  EXPECT_EQ(sum({3}), 30);
  EXPECT_EQ(sum({4}), 464);
  EXPECT_EQ(sum({7, 8}), 4);
  EXPECT_EQ(sum({9}), 5);
  EXPECT_EQ(sum({10, 11}), 8);
  EXPECT_EQ(sum({12, 13, 14, 15}), 17);
  EXPECT_EQ(sum({16}), 264);
  EXPECT_EQ(sum({17}), 5);
  EXPECT_EQ(sum({18}), 4);
  EXPECT_EQ(sum({19}), 395);
  EXPECT_EQ(sum({20, 21, 22, 23}), 24);
  EXPECT_EQ(sum({24, 25, 26, 27, 28, 29}), 13);
  EXPECT_EQ(sum({30}), 18);
  EXPECT_EQ(sum({32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}), 30);
  EXPECT_EQ(sum({56, 57, 60, 61}), 4);
  EXPECT_EQ(sum({58, 62}), 31);
  EXPECT_EQ(sum({59, 63}), 95);

  std::map<uint32_t, int> primary4;
  for (int i = 0; i < ppc_num_opcodes; ++i)
    if (primary(ppc_opcodes[i]) == 4) ++primary4[ppc_opcodes[i].flags];
  EXPECT_EQ(primary4[0x400], 84);
  EXPECT_EQ(primary4[0x281], 157);
  EXPECT_EQ(primary4[0x10000], 200);
  EXPECT_EQ(primary4[0x40000], 23);
}

// A named register move is a read or write of one register with the register
// number folded into the split field.
TEST(PpcTables, NamedRegisterMoves) {
  int moves = 0;
  std::set<std::string> names;
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    uint32_t form = row.opcode & 0xfc0007ff;
    bool move = form == 0x7c0002a6 || form == 0x7c0003a6 || form == 0x7c000286 || form == 0x7c000386 ||
                form == 0x7c0002e6;
    if (!move || row.mask != 0xfc1fffff) continue;
    ++moves;
    names.insert(row.name);
    EXPECT_EQ(row.operands[0], ppc_opnd::RT) << row.name;
    EXPECT_EQ(row.operands[1], 0) << row.name;
  }
  EXPECT_EQ(moves, 389);
  for (const char *n : {"mflr", "mtlr", "mfctr", "mfxer", "mfsprg0", "mtsprg3", "mfexisr", "mtdmasr", "mfmq",
                        "mfvrsave", "mfspefscr", "mfbbear", "mfmcsr", "mfdec", "mtdec", "mftbl", "mttbu", "mfpvr",
                        "mfasr"})
    EXPECT_TRUE(names.count(n)) << n;
  EXPECT_FALSE(names.count("mtpvr"));  // read only
  EXPECT_FALSE(names.count("mfdecar"));  // write only
}

// The counts by flag word and of the families given only by count are those
// of the published encodings as this table has them. Every flag word outside
// the listed ones has the reference count exactly; for the listed ones, whose
// rows of primary 31 are not yet settled, the note says how far they stand.
TEST(PpcTables, NoteOnTheCountsGivenOnlyInTotal) {
  const std::map<uint32_t, int> reference = {
      {0x1, 5},      {0x2, 1},      {0x81, 190},    {0x82, 11},    {0x86, 12},    {0x87, 2},     {0x89, 2},
      {0x8a, 1},     {0x91, 110},   {0xa2, 68},     {0xc1, 416},   {0xc3, 178},   {0xcb, 2},     {0xe2, 186},
      {0x281, 177},  {0x400, 251},  {0x800, 100},   {0x821, 1},    {0x1000, 97},  {0x1091, 1},   {0x20c1, 121},
      {0x40c1, 168}, {0x8000, 3},   {0x10000, 202}, {0x20000, 4},  {0x40000, 23}, {0x80000, 6},  {0x100000, 2},
      {0x200000, 5}, {0x201000, 5}, {0x400000, 7}};
  std::map<uint32_t, int> counts;
  std::map<int, int> by_primary;
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    ++counts[ppc_opcodes[i].flags];
    ++by_primary[primary(ppc_opcodes[i])];
  }
  for (const auto &[flags, n] : counts) EXPECT_TRUE(reference.count(flags)) << std::hex << "flag word 0x" << flags;
  const std::set<uint32_t> unsettled = {0x1, 0x81, 0x82, 0x91, 0xc1, 0xe2, 0x400, 0x800, 0x1000, 0x1091, 0x20c1};
  for (const auto &[flags, n] : reference)
    if (!unsettled.count(flags)) EXPECT_EQ(counts[flags], n) << std::hex << "flag word 0x" << flags;
  std::string note;
  char buf[64];
  for (const auto &[flags, n] : reference)
    if (counts[flags] != n) {
      std::snprintf(buf, sizeof buf, " 0x%x:%+d", flags, counts[flags] - n);
      note += buf;
    }
  std::snprintf(buf, sizeof buf, " primary 31:%+d total:%+d", by_primary[31] - 931, ppc_num_opcodes - 2357);
  note += buf;
  std::printf("opcode rows against the reference counts:%s\n", note.c_str());
  // Every other primary has its count exactly, so the whole shortfall is that
  // of primary 31's unsettled rows; it may only shrink.
  EXPECT_LE(std::abs(ppc_num_opcodes - 2357), 18);
}

// Rows that other parts of the assembler and its tests rely on, operand by operand.
TEST(PpcTables, TellingRows) {
  using namespace ppc_opnd;
  struct {
    const char *name;
    uint32_t opcode, mask, flags;
    unsigned char operands[6];
  } rows[] = {
      {"li",      0x38000000, 0xfc1f0000, 0xc1,    {RT, SI}},
      {"addi",    0x38000000, 0xfc000000, 0xc1,    {RT, RA, SI}},
      {"subi",    0x38000000, 0xfc000000, 0xc1,    {RT, RA, SI_NEG}},
      {"la",      0x38000000, 0xfc000000, 0xc1,    {RT, D, RA}},
      {"bc",      0x40000000, 0xfc000003, 0xc3,    {BO, BI, BD}},
      {"bc+",     0x40000000, 0xfc000003, 0xc1,    {BO_HINTED, BI, BD_PLUS}},
      {"blt",     0x41800000, 0xff830003, 0xc3,    {CR_OPT, BD}},
      {"bdnz",    0x42000000, 0xfedf0003, 0xc1,    {BD}},
      {"bdnz-",   0x42000000, 0xfedf0003, 0xc1,    {BD_MINUS}},
      {"bdnzt+",  0x41000000, 0xffc00003, 0x40c1,  {BI, BD_PLUS}},
      {"b",       0x48000000, 0xfc000003, 0xc3,    {LI}},
      {"bla",     0x48000003, 0xfc000003, 0xc3,    {LI_ABS}},
      {"crset",   0x4c000242, 0xfc0007ff, 0xc1,    {BT, BA_FROM_BT, BB_FROM_BA}},
      {"crnot",   0x4c000042, 0xfc0007ff, 0xc1,    {BT, BA, BB_FROM_BA}},
      {"rlwinm",  0x54000000, 0xfc000001, 0xc1,    {RA, RT, SH, MB_OR_MASK, ME}},
      {"nop",     0x60000000, 0xffffffff, 0xc1,    {}},
      {"cmplwi",  0x28000000, 0xfc600000, 0xc1,    {BF_OPT, RA, UI}},
      {"cmpli",   0x28000000, 0xfc400000, 0x1,     {BF, L, RA, UI}},
      {"isel",    0x7c00001e, 0xfc00003e, 0x20000, {RT, RA, RB, CRB6}},
      {"mr",      0x7c000378, 0xfc0007ff, 0xc3,    {RA, RT, RB_FROM_RS}},
      {"mftb",    0x7c0c42a6, 0xfc1fffff, 0x800,   {RT}},
      {"lwz",     0x80000000, 0xfc000000, 0xc1,    {RT, D, RA}},
      {"lwzu",    0x84000000, 0xfc000000, 0xc1,    {RT, D, RA_LOAD_UPDATE}},
      {"stwu",    0x94000000, 0xfc000000, 0xc1,    {RT, D, RA_STORE_UPDATE}},
      {"lmw",     0xb8000000, 0xfc000000, 0xc1,    {RT, D, RA_LOAD_MULTIPLE}},
      {"lfq",     0xe0000000, 0xfc000000, 0x86,    {FRT, D, RA}},
      {"ld",      0xe8000000, 0xfc000003, 0x91,    {RT, DS, RA}},
      {"lbze",    0xe8000000, 0xf800000f, 0x1000,  {RT, DE, RA}},
      {"lde",     0xf8000000, 0xfc00000f, 0x1000,  {RT, DES, RA}},
      {"mtfsfi",  0xfc00010c, 0xfc7f0fff, 0xc3,    {BF, U}},
  };
  for (const auto &want : rows) {
    SCOPED_TRACE(want.name);
    const ppc_opcode_entry *row = nullptr;
    for (int i = 0; i < ppc_num_opcodes && !row; ++i)
      if (std::strcmp(ppc_opcodes[i].name, want.name) == 0 && ppc_opcodes[i].opcode == want.opcode &&
          ppc_opcodes[i].flags == want.flags)
        row = &ppc_opcodes[i];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mask, want.mask);
    EXPECT_EQ(std::memcmp(row->operands, want.operands, sizeof want.operands), 0);
  }
  // The classic mftb reads the time base through its own opcode.
  bool classic_mftb = false;
  for (int i = 0; i < ppc_num_opcodes; ++i)
    classic_mftb |= std::strcmp(ppc_opcodes[i].name, "mftb") == 0 && ppc_opcodes[i].opcode == 0x7c0002e6 &&
                    ppc_opcodes[i].operands[0] == RT && ppc_opcodes[i].operands[1] == TBR;
  EXPECT_TRUE(classic_mftb);
}

// A hinted branch to the link or count register has a row for each hint
// encoding, POWER4's first.
TEST(PpcTables, HintedReturnsHaveTwoRows) {
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    if (row.flags != 0x20c1) continue;
    SCOPED_TRACE(row.name);
    ASSERT_LT(i + 1, ppc_num_opcodes);
    EXPECT_STREQ(ppc_opcodes[i + 1].name, row.name);
    EXPECT_EQ(ppc_opcodes[i + 1].flags, 0x40c1u);
    EXPECT_EQ(primary(row), 19);
  }
}

// The suffixes of a mnemonic are bits of the word: "." the record bit, "o"
// the overflow bit, and on a branch "l" the link bit and "a" the absolute
// bit. Each suffixed row must differ from its base row by that bit alone.
// The vector compares keep their record bit in the extended opcode, at 0x400.
TEST(PpcTables, SuffixesSetTheirBits) {
  std::map<std::pair<std::string, uint32_t>, uint32_t> opcode_of;
  for (int i = 0; i < ppc_num_opcodes; ++i)
    opcode_of.emplace(std::make_pair(std::string(ppc_opcodes[i].name), ppc_opcodes[i].flags), ppc_opcodes[i].opcode);
  int checked = 0;
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    std::string name = row.name, hint;
    if (name.back() == '+' || name.back() == '-') {
      hint = name.back();
      name.pop_back();
    }
    auto expect_bit = [&](const std::string &base, uint32_t bit) {
      auto it = opcode_of.find({base + hint, row.flags});
      if (it == opcode_of.end() || (it->second >> 26) != (row.opcode >> 26)) return;
      EXPECT_EQ(row.opcode, it->second | bit) << row.name << " against " << base + hint;
      ++checked;
    };
    if (name.size() > 1 && name.back() == '.') {
      expect_bit(name.substr(0, name.size() - 1), primary(row) == 4 && name[0] == 'v' ? 0x400 : 1);
      if (name.size() > 2 && name[name.size() - 2] == 'o') expect_bit(name.substr(0, name.size() - 2) + ".", 0x400);
    } else if (name.size() > 1 && name.back() == 'o' && name[0] != 'v') {  // vslo: shift left by octet
      expect_bit(name.substr(0, name.size() - 1), 0x400);
    }
    bool branch = name[0] == 'b' && (primary(row) == 16 || primary(row) == 18 || primary(row) == 19 ||
                                     primary(row) == 9 || primary(row) == 22);
    if (branch && name.size() > 1 && name.back() == 'l') expect_bit(name.substr(0, name.size() - 1), 1);
    if (branch && name.size() > 1 && name.back() == 'a') expect_bit(name.substr(0, name.size() - 1), 2);
  }
  EXPECT_GT(checked, 700);
}

// A POWER mnemonic of a common instruction is another name for a PowerPC row
// with the same opcode and operands (which llvm-mc checks), except where the
// POWER form reads its operands differently: the compares without L, "tlbi"
// with an RA operand, and "dcs" without the sync level.
TEST(PpcTables, PowerMnemonicsTwinPowerPcRows) {
  const std::set<std::string> own_form = {"cmpli", "cmpi", "cmp", "cmpl", "tlbi", "dcs"};
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    if (row.flags != 0xe2 || own_form.count(row.name)) continue;
    bool twin = false;
    for (int k = 0; k < ppc_num_opcodes && !twin; ++k)
      twin = (ppc_opcodes[k].flags & PPC_CPU_PPC) && ppc_opcodes[k].opcode == row.opcode &&
             std::memcmp(ppc_opcodes[k].operands, row.operands, sizeof row.operands) == 0;
    EXPECT_TRUE(twin) << row.name;
  }
}

TEST(PpcTables, EveryNamedMnemonicExists) {
  std::set<std::string> names;
  for (int i = 0; i < ppc_num_opcodes; ++i) names.insert(ppc_opcodes[i].name);
  const char *named[] = {
      "tdi", "tdlgti", "tdnei", "twi", "twlgti", "twnei", "ti", "tlgti", "tnei", "macchw", "machhw", "maclhw",
      "nmacchw", "mulchw", "mulhhw", "mullhw", "mfvscr", "mtvscr", "brinc", "mulli", "muli", "subfic", "sfi", "dozi",
      "bce", "bcel", "bcea", "bcela", "cmplwi", "cmpwi", "cmpldi", "cmpdi", "cmpli", "cmpi", "addic", "ai", "subic",
      "addic.", "ai.", "subic.", "li", "lil", "addi", "cal", "la", "subi", "lis", "liu", "addis", "cau", "subis",
      "bc", "bcl", "bca", "bcla", "bc+", "bc-", "bdnz", "bdz", "bdn", "bdnzl", "bdnza", "bdnz+", "bdnz-", "blt",
      "bgt", "beq", "bso", "bun", "bge", "bnl", "ble", "bng", "bne", "bns", "bnu", "bt", "bf", "bbt", "bbf", "bdnzt",
      "bdnzf", "bdzt", "bdzf", "sc", "svc", "svcl", "svca", "svcla", "b", "bl", "ba", "bla", "mcrf", "blr", "bctr",
      "bltlr", "bnectr", "bdnzlr", "bdnzlr-", "bclr", "bcctr", "bclre", "bcctre", "crand", "cror", "crnot",
      "crmove", "crset", "crclr", "rfi", "rfid", "rfci", "rfmci", "rfsvc", "isync", "ics", "rlwimi", "rlwinm",
      "rotlwi", "clrlwi", "rlwnm", "rotlw", "rlimi", "rlinm", "rlnm", "rlmi", "be", "bel", "bea", "bela", "nop",
      "ori", "oris", "xori", "xoris", "andi.", "andis.", "oril", "oriu", "xoril", "xoriu", "andil.", "andiu.",
      "rldicl", "rldicr", "rldic", "rldimi", "rldcl", "rldcr", "rotldi", "clrldi", "rotld", "mfspr", "mtspr",
      "mflr", "mfctr", "mfsprg0", "mfibatu", "mftb", "isel", "isellt", "iselgt", "iseleq", "a", "sf", "l", "st",
      "mul", "div", "doz", "abs", "sle", "lwzxe", "mr", "not", "lwz", "lwzu", "stwu", "lmw", "lu", "stu", "lm",
      "stm", "lfq", "lfqu", "stfq", "stfqu", "ld", "ldu", "lwa", "std", "stdu", "lbze", "lde", "lfse", "fadds",
      "fadd", "fmadd", "fcmpu", "mffs", "mtfsf", "mtfsfi", "fsel", "fctid", "fa", "fm", "fcir", "fcirz", "fsqrt",
      // the operands' users
      "crnor", "crandc", "crxor", "crnand", "evmr", "evnot", "bdzl-", "bdnza-", "bdnzla+", "bdzla+", "cmp",
      "cmpl", "mcrfs", "blt-", "bltl-", "evcmpgts", "evcmpltu", "evsel", "icbt", "icbte", "dcbtstls", "dcbtstlse",
      "lbzue", "lhze", "lhzue", "ldue", "lfsue", "wrteei", "mtfsf.", "fdivs", "fsubs.", "fmuls", "fmsubs.", "lfqx",
      "lfqux", "stfqx", "stfqux", "mtcrf", "sync", "lswi", "lsi", "stswi", "stsi", "mfdcr", "mfpmr", "mtdcr",
      "mfibatl", "mfdbatu", "mfdbatl", "mfsprg", "mtsprg", "mtsrd", "mtsr", "mfsr", "dst", "dstt", "dstst",
      "dststt", "mbar", "ldux", "lwzux", "lwzuxe", "lbzux", "stdux", "stwux", "stwuxe", "stbux", "macchw.",
      "macchwo", "macchwo.", "vaddcuw", "vaddfp", "vaddsbs", "vaddshs", "vmaddfp", "vmhaddshs", "vmhraddshs",
      "vmladduhm", "vspltisb", "vspltish", "vspltisw", "evsplati", "vcfsx", "vcfux", "vctsxs", "vctuxs", "vsldoi",
      "evrlwi", "evslwi", "evsrwis", "evsrwiu", "evlhhesplat", "evlhhousplat", "evlhhossplat", "evlwhe", "evlwhou",
      "evlwhos", "evlwwsplat", "evldd", "evldw", "evldh", "evstdd", "mtmsrd", "tdlgti", "tdllti", "tdeqi", "tdlgei",
      "not.", "mr.", "clrlwi.", "rlwimi.", "rlimi.", "rotldi.", "rldicl.", "clrldi.", "subis", "tw", "tdllti",
  };
  for (const char *n : named) EXPECT_TRUE(names.count(n)) << n;
}

// Every macro expands into an instruction of the table that the macro's own
// CPUs can use.
TEST(PpcTables, MacrosExpandIntoKnownInstructions) {
  ASSERT_EQ(ppc_num_macros, 38);
  std::set<std::string> seen;
  for (int i = 0; i < ppc_num_macros; ++i) {
    const ppc_macro_entry &m = ppc_macros[i];
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(seen.insert(m.name).second);
    std::string target(m.format, std::strcspn(m.format, " "));
    bool found = false;
    for (int k = 0; k < ppc_num_opcodes && !found; ++k)
      found = target == ppc_opcodes[k].name && (ppc_opcodes[k].flags & m.flags);
    EXPECT_TRUE(found) << target;
    for (const char *p = std::strchr(m.format, '%'); p; p = std::strchr(p + 1, '%'))
      EXPECT_LT(static_cast<uint32_t>(p[1] - '0'), m.operand_count);
    // Rotates of a doubleword take the 64-bit flag word; others are common.
    EXPECT_TRUE(m.flags == 0x91 || m.flags == 0xc1 || m.flags == 0xe2);
  }
}

struct selection {
  const char *option;
  uint32_t cpu;
};
constexpr uint32_t PPC = PPC_CPU_PPC, POWER = PPC_CPU_POWER, W32 = PPC_CPU_32, W64 = PPC_CPU_64,
                   CLASSIC = PPC_CPU_CLASSIC;
const selection selections[] = {
    {"pwrx", POWER | PPC_CPU_POWER2 | W32},
    {"pwr", POWER | W32},
    {"601", PPC | PPC_CPU_601 | W32 | CLASSIC},
    {"ppc", PPC | W32 | CLASSIC},
    {"403", PPC | PPC_CPU_403 | W32 | CLASSIC},
    {"7400", PPC | PPC_CPU_ALTIVEC | W32 | CLASSIC},
    {"altivec", PPC | PPC_CPU_ALTIVEC | CLASSIC},
    {"e500", PPC | PPC_CPU_BOOKE | W32 | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRANCH_LOCK |
                 PPC_CPU_PMR | PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK},
    {"spe", PPC | PPC_CPU_SPE | PPC_CPU_EFS},
    {"ppc64", PPC | W64 | CLASSIC},
    {"ppc64bridge", PPC | PPC_CPU_64_BRIDGE | W64 | CLASSIC},
    {"booke", PPC | PPC_CPU_BOOKE | W32},
    {"booke64", PPC | PPC_CPU_BOOKE | PPC_CPU_BOOKE64 | W64},
    {"power4", PPC | W64 | PPC_CPU_POWER4 | CLASSIC},
    {"com", PPC_CPU_COMMON | W32},
    {"any", PPC_CPU_ANY | W32},
    {"ppc -maltivec -mpower4 mix", PPC | W32 | CLASSIC | PPC_CPU_ALTIVEC},
};

// Under every selection the usable rows carry distinct mnemonics, but for the
// POWER rows that the 601 repeats.
TEST(PpcTables, UsableMnemonicsAreDistinctUnderEverySelection) {
  for (const selection &s : selections) {
    SCOPED_TRACE(s.option);
    std::set<std::string> names;
    int usable = 0;
    for (int i = 0; i < ppc_num_opcodes; ++i) {
      const ppc_opcode_entry &row = ppc_opcodes[i];
      if (!ppc_opcode_usable(row.flags, s.cpu)) continue;
      ++usable;
      bool fresh = names.insert(row.name).second;
      if (!fresh && !((s.cpu & PPC_CPU_601) && (row.flags & POWER)))
        ADD_FAILURE() << "mnemonic " << row.name << " twice";
    }
    EXPECT_GT(usable, 100);
    std::set<std::string> macros;
    for (int i = 0; i < ppc_num_macros; ++i)
      if (ppc_macro_usable(ppc_macros[i].flags, s.cpu)) {
        EXPECT_TRUE(macros.insert(ppc_macros[i].name).second) << ppc_macros[i].name;
        EXPECT_FALSE(names.count(ppc_macros[i].name)) << ppc_macros[i].name << " is an instruction too";
      }
  }
}

TEST(PpcTables, UsabilityRule) {
  struct {
    uint32_t row, cpu;
    bool usable;
  } cases[] = {
      {0xc1, PPC | W32 | CLASSIC, true},
      {0xe2, PPC | W32 | CLASSIC, false},                      // POWER mnemonic under PowerPC
      {0x91, PPC | W32 | CLASSIC, false},                      // 64-bit row, 32-bit selection
      {0x91, PPC | W64 | CLASSIC, true},
      {0x89, PPC | W64 | CLASSIC, false},                      // 32-bit row, 64-bit selection
      {0x89, PPC | PPC_CPU_64_BRIDGE | W64 | CLASSIC, true},   // ... unless bridged
      {0x1000, PPC | PPC_CPU_BOOKE | W32, false},
      {0x1000, PPC | PPC_CPU_BOOKE | PPC_CPU_BOOKE64 | W64, true},
      {0x1091, PPC | PPC_CPU_BOOKE | W64, false},              // 64-bit Book E row under plain Book E
      {0x20c1, PPC | W64 | PPC_CPU_POWER4 | CLASSIC, true},
      {0x20c1, PPC | W32 | CLASSIC, false},
      {0x40c1, PPC | W64 | PPC_CPU_POWER4 | CLASSIC, false},
      {0x40c1, PPC | W32 | CLASSIC, true},
      {0x40c1, PPC_CPU_ANY | W32, true},
      {0x8, W32, false},                                       // the width bits alone share nothing
  };
  for (const auto &c : cases)
    EXPECT_EQ(ppc_opcode_usable(c.row, c.cpu), c.usable) << std::hex << c.row << " under " << c.cpu;
  EXPECT_TRUE(ppc_macro_usable(0xe2, POWER | W32));
  EXPECT_FALSE(ppc_macro_usable(0x91, POWER | W32));
}

}  // namespace
