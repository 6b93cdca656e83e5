// Instruction words computed by hand from the published encodings, for what
// llvm-mc cannot judge (POWER, 601, 403/405 and 64-bit Book E mnemonics, the
// older hint encoding, mftb, a string move of 32 bytes), and the messages of
// the insert routines.
#include <gtest/gtest.h>

#include <string>

#include "opcodes/ppc.h"
#include "ppc_encode.h"

namespace {

using namespace ppc_opnd;
using ppc_test::encode_line;

constexpr uint32_t W32 = PPC_CPU_32, CLASSIC = PPC_CPU_CLASSIC;
// The 32-bit PowerPC baseline, which is also the CPU argument handed straight to the insert and
// extract routines in the later tests. It differs from power4 below in more than width: the same
// "+" or "-" branch line gives a different word under each.
constexpr uint32_t ppc = PPC_CPU_PPC | W32 | CLASSIC;
// Has the 64-bit width bit in place of W32, and POWER4, which moves hinted branches to the newer
// encoding and changes which BO values "bc" accepts.
constexpr uint32_t power4 = PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | CLASSIC;
constexpr uint32_t pwr = PPC_CPU_POWER | W32;
constexpr uint32_t pwr2 = PPC_CPU_POWER | PPC_CPU_POWER2 | W32;
constexpr uint32_t cpu601 = PPC_CPU_PPC | PPC_CPU_601 | W32 | CLASSIC;
constexpr uint32_t cpu403 = PPC_CPU_PPC | PPC_CPU_403 | W32 | CLASSIC;
// Needs both Book E bits: "lbze" encodes under this selection but finds no row under e500, which
// has PPC_CPU_BOOKE alone.
constexpr uint32_t booke64 = PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_BOOKE64 | PPC_CPU_64;
// Book E without CLASSIC. This shows in "mftb 3", which becomes a move from special register 268
// (0x7c6c42a6) here but uses the time base opcode (0x7c6c42e6) under ppc.
constexpr uint32_t e500 = PPC_CPU_PPC | PPC_CPU_BOOKE | W32 | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS |
                          PPC_CPU_BRANCH_LOCK | PPC_CPU_PMR | PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK;

// One source line, the CPU selection it is assembled under, and the exact word it must give
// without any message.
struct word_case {
  uint32_t cpu;
  const char *line;
  uint32_t word;
};

// "crset 5" folds one operand into three fields: 0x4c000242 with 5 at shifts 21, 16 and 11 is
// 0x4ca52a42. The mask 0x0000ff00 becomes MB 16 and ME 23, and the wrapping 0xff0000ff becomes MB
// 24 and ME 7. A 32-byte "lswi" stores a count of 0. For hints, ppc sets the lowest BO bit to
// reverse the prediction implied by the displacement's sign, so "blt+ 8" and "blt- -8" both set it
// and "blt- 8" does not. In power4 words two BO bits carry the hint: "bdnzlr-" has BO 24 and
// "bdnzlr+" 25, against 16 and 17 under ppc.
const word_case hand_words[] = {
    // folded fake operands, the mask operand, the time base, a 32-byte string move
    {ppc,     "crset 5",                  0x4ca52a42},
    {ppc,     "mr 3,4",                   0x7c832378},
    {ppc,     "rlwinm 3,4,0,0x0000ff00",  0x5483042e},
    {ppc,     "rlwinm 3,4,0,16,23",       0x5483042e},
    {ppc,     "rlwinm 3,4,0,0xff0000ff",  0x5483060e},
    {ppc,     "rlwinm 3,4,0,0xffffffff",  0x5483003e},
    {ppc,     "mftb 3",                   0x7c6c42e6},
    {ppc,     "mftb 3,269",               0x7c6d42e6},
    {e500,    "mftb 3",                   0x7c6c42a6},
    {ppc,     "lswi 3,4,32",              0x7c6404aa},
    {ppc,     "bdnzlr-",                  0x4e000020},
    {power4,  "bdnzlr-",                  0x4f000020},
    // the two hint encodings
    {ppc,     "bdnzlr+",                  0x4e200020},
    {power4,  "bdnzlr+",                  0x4f200020},
    {ppc,     "bltlr+",                   0x4da00020},
    {power4,  "bltlr+",                   0x4de00020},
    {ppc,     "bgectr-",                  0x4c800420},
    {power4,  "bgectr-",                  0x4cc00420},
    {ppc,     "bdnztlr+ 2",               0x4d220020},
    {ppc,     "bdnzt+ 2,8",               0x41220008},
    {ppc,     "bdnzt- 2,-8",              0x4122fff8},
    {ppc,     "blt+ 8",                   0x41a00008},
    {ppc,     "blt- -8",                  0x41a0fff8},
    {ppc,     "blt- 8",                   0x41800008},
    {power4,  "blt+ 8",                   0x41e00008},
    {ppc,     "mftbl 3",                  0x7c6c42e6},
    {ppc,     "mftbu 3",                  0x7c6d42e6},
    // POWER and 601 mnemonics
    {pwr,     "a 3,4,5",                  0x7c642814},
    {pwr,     "sf. 3,4,5",                0x7c642811},
    {pwr,     "l 3,8(4)",                 0x80640008},
    {pwr,     "stu 3,-8(4)",              0x9464fff8},
    {pwr,     "cal 3,8(4)",               0x38640008},
    {pwr,     "cau 3,4,0xffff",           0x3c64ffff},
    {pwr,     "tlgti 3,5",                0x0c230005},
    {pwr,     "oril 4,3,7",               0x60640007},
    {pwr,     "rlinm 3,4,5,6,25",         0x548329b2},
    {pwr,     "mul 3,4,5",                0x7c6428d6},
    {cpu601,  "doz 3,4,5",                0x7c642a10},
    {cpu601,  "clcs 3,4",                 0x7c640426},
    {pwr,     "abso. 3,4",                0x7c6406d1},
    {pwr,     "sle 3,4,5",                0x7c832932},
    {pwr,     "dozi 3,4,-5",              0x2464fffb},
    {pwr,     "svca 5",                   0x44000016},
    {pwr,     "svc 1,2,3",                0x4400202c},
    {pwr,     "mfmq 3",                   0x7c6002a6},
    {pwr,     "lhbrx 3,4,5",              0x7c642e2c},
    {pwr,     "sthbrx 3,4,5",             0x7c642f2c},
    {pwr2,    "lfq 1,8(4)",               0xe0240008},
    {pwr2,    "fcir 1,3",                 0xfc20181c},
    // 403/405
    {cpu403,  "macchw 3,4,5",             0x10642958},
    {cpu403,  "macchwo. 3,4,5",           0x10642d59},
    {cpu403,  "mullhwu 3,4,5",            0x10642b10},
    {cpu403,  "nmaclhws 3,4,5",           0x10642bdc},
    {cpu403,  "mtdmasr 3",                0x7c603b86},
    {cpu403,  "rfci",                     0x4c000066},
    // Book E, 64-bit Book E and e500
    {booke64, "lbze 3,16(4)",             0xe8640100},
    {booke64, "lde 3,16(4)",              0xf8640040},
    {booke64, "bce 12,2,8",               0x25820008},
    {booke64, "be 16",                    0x58000010},
    {booke64, "lwzxe 3,4,5",              0x7c64283e},
    {booke64, "stdcxe. 3,4,5",            0x7c6429bd},
    {booke64, "stfiwxe 1,4,5",            0x7c242fbe},
    {booke64, "bclre 20,0",               0x4e800022},
    {e500,    "dcbtls 1,4,5",             0x7c24294c},
    {e500,    "isellt 3,4,5",             0x7c64281e},
    {e500,    "rfmci",                    0x4c00004c},
    {e500,    "evfscfui 6,5",             0x10c02a90},
    {e500,    "mtsprg4 3",                0x7c7443a6},
    {ppc,     "mfsprg 3,2",               0x7c7242a6},
};

TEST(PpcWords, HandComputedWords) {
  for (const word_case &c : hand_words) {
    uint32_t word = 0;
    std::string message;
    // A line that finds no row ends the whole test here, so the cases after it go unchecked; a
    // wrong word or message is reported and the loop goes on.
    ASSERT_TRUE(encode_line(c.line, c.cpu, &word, &message)) << c.line;
    EXPECT_EQ(message, "") << c.line;
    EXPECT_EQ(word, c.word) << std::hex << c.line << ": " << word;
  }
}

// A false return means the selection offers no row for the line. That is distinct from a bad
// operand value, for which encode_line returns true and fills in the message.
TEST(PpcWords, RowsAreChosenByTheSelection) {
  uint32_t word;
  std::string message;
  EXPECT_FALSE(encode_line("a 3,4,5", ppc, &word, &message));        // POWER name
  EXPECT_FALSE(encode_line("add 3,4,5", pwr, &word, &message));      // PowerPC name
  EXPECT_FALSE(encode_line("ld 3,8(4)", ppc, &word, &message));      // 64-bit
  EXPECT_FALSE(encode_line("evaddw 1,2,3", ppc, &word, &message));   // e500 only
  EXPECT_FALSE(encode_line("lbze 3,16(4)", e500, &word, &message));  // 64-bit Book E only
  // One mnemonic names a different special register on each CPU. The register number is stored
  // with its low five bits at shift 16 and its high five at shift 11: 48 gives 0x100800 and 945
  // gives 0x11e800, each added to 0x7c6002a6.
  EXPECT_TRUE(encode_line("mfpid 3", e500, &word, &message));
  EXPECT_EQ(word, 0x7c700aa6u);  // Book E PID, 48
  EXPECT_TRUE(encode_line("mfpid 3", cpu403, &word, &message));
  EXPECT_EQ(word, 0x7c71eaa6u);  // 403 PID, 945
}

// The expected message is compared in full, and an empty string means the line must be accepted
// without complaint.
struct message_case {
  uint32_t cpu;
  const char *line;
  const char *message;
};

// Many cases sit in pairs on either side of a limit. "lmw 5" loads registers 5 to 31, so base 6 is
// refused and base 4 accepted. "lwzu" refuses base 0 and a base equal to its target, while "stwu"
// refuses only base 0 of the two. "lis" takes 0xffff as unsigned, "li" does not. "subi" is judged
// after negation: 32768 becomes -32768 and fits, but -32768 becomes 32768 and does not. BO 6 is
// valid only under power4 and BO 1 only under ppc.
const message_case line_messages[] = {
    {ppc,    "rlwinm 3,4,0,0",           "illegal bitmask"},
    {ppc,    "rlwinm 3,4,0,0x00ff00ff",  "illegal bitmask"},
    {ppc,    "lwzu 3,4(3)",              "invalid register operand when updating"},
    {ppc,    "lwzu 3,4(0)",              "invalid register operand when updating"},
    {ppc,    "stwu 3,4(0)",              "invalid register operand when updating"},
    {ppc,    "stwu 3,4(3)",              ""},
    {ppc,    "lmw 5,0(6)",               "index register in load range"},
    {ppc,    "lmw 5,0(4)",               ""},
    {ppc,    "lswi 3,4,33",              "value out of range"},
    {ppc,    "b 6",                      "ignoring least significant bits in branch offset"},
    {ppc,    "bc 12,2,6",                ""},
    {ppc,    "bc+ 13,2,8",               "attempt to set y bit when using + or - modifier"},
    {ppc,    "bc 22,2,8",                "invalid conditional option"},
    {ppc,    "bc 6,2,8",                 "invalid conditional option"},
    {power4, "bc 6,2,8",                 ""},
    {ppc,    "bc 1,2,8",                 ""},
    {power4, "bc 1,2,8",                 "invalid conditional option"},
    {booke64, "lbze 3,-2048(4)",         ""},
    {booke64, "lbze 3,2048(4)",          "offset not between -2048 and 2047"},
    {booke64, "lde 3,6(4)",              "offset not a multiple of 4"},
    {power4, "ld 3,6(4)",                "offset not a multiple of 4"},
    {ppc,    "lis 3,0xffff",             ""},
    {ppc,    "li 3,0xffff",              "operand out of range"},
    {ppc,    "subi 3,4,-32768",          "operand out of range"},
    {ppc,    "subi 3,4,32768",           ""},
};

TEST(PpcWords, OperandMessages) {
  for (const message_case &c : line_messages) {
    uint32_t word;
    std::string message;
    // Holds for the bad operands too, since a complaint arrives through the message and not
    // through the result.
    ASSERT_TRUE(encode_line(c.line, c.cpu, &word, &message)) << c.line;
    EXPECT_EQ(message, c.message) << c.line;
  }
  // The branch displacement loses its low bits silently.
  uint32_t word;
  std::string message;
  ASSERT_TRUE(encode_line("bc 12,2,7", ppc, &word, &message));
  // BO 12 and BI 2 give 0x41820000, and the displacement 7 is cut down to 4.
  EXPECT_EQ(word, 0x41820004u);
  // A bad mask leaves the word without MB and ME only when it is 0.
  ASSERT_TRUE(encode_line("rlwinm 3,4,0,0", ppc, &word, &message));
  // What remains is the opcode with source 4 at shift 21 and target 3 at shift 16; the shift count
  // is 0.
  EXPECT_EQ(word, 0x54830000u);
}

// Calls the insert routines directly on an empty word, so the result is the operand's own bits. A
// complaint does not stop the encoding: DES 8192 is out of range yet still gives 0x8000, the same
// bits as the valid -8192, because only twelve bits of the value divided by 4 are kept. EV_UIMM2
// 65 is both odd and too large, and the range message wins. The split fields show here as well:
// SH64 33 is 1 at shift 11 plus its high bit at 0x2, and TBR 0 stands for register 268.
TEST(PpcWords, RoutineMessages) {
  struct {
    unsigned char operand;
    int64_t value;
    const char *message;
    uint32_t field;
  } cases[] = {
      {DES,      -8192, "",                                  0x8000},
      {DES,       8192, "offset not between -8192 and 8191", 0x8000},
      {DES,       8190, "offset not a multiple of 4",        0x7ff0},
      {DE,       -2048, "",                                  0x8000},
      {EV_UIMM2,     3, "offset not a multiple of 2",        0x0800},
      {EV_UIMM2,    64, "offset greater than 62",            0x0000},
      {EV_UIMM2,    65, "offset greater than 62",            0x0000},
      {EV_UIMM4,   124, "",                                  0xf800},
      {EV_UIMM4,   128, "offset greater than 124",           0x0000},
      {EV_UIMM8,     9, "offset not a multiple of 8",        0x0800},
      {EV_UIMM8,   256, "offset greater than 248",           0x0000},
      {SI_NEG,       5, "",                                  0xfffb},
      {SH64,        33, "",                                  0x0802},
      {MB64,        40, "",                                  0x0220},
      {SPR,        287, "",                                  0x1f4000},
      {TBR,          0, "",                                  0x0c4000},
  };
  for (const auto &c : cases) {
    // Starts as null because a routine reports nothing for a good value; null is then read as the
    // empty string for the comparison.
    const char *message = nullptr;
    uint32_t word = ppc_operands[c.operand].insert(0, c.value, ppc, &message);
    EXPECT_STREQ(message ? message : "", c.message) << int(c.operand) << " " << c.value;
    EXPECT_EQ(word, c.field) << std::hex << int(c.operand) << " " << c.value << ": " << word;
  }
}

// The values sit at limits or where the stored form differs from the written one: NB 32 is stored
// as 0 and must come back as 32, and MASK32 must be rebuilt from MB 16 and ME 23. The negative
// values check that the sign is restored from the top bit of the field.
TEST(PpcWords, ExtractUndoesInsert) {
  struct {
    unsigned char operand;
    int64_t value;
  } cases[] = {{BD, -8},      {BD_PLUS, 0x7ffc}, {LI, -0x2000000}, {DS, -4},     {DE, 2047},   {DES, -8192},
               {MB64, 63},    {SH64, 33},        {NB, 32},         {NB, 7},      {SPR, 1023},  {TBR, 269},
               {EV_UIMM2, 62}, {EV_UIMM4, 8},    {EV_UIMM8, 248},  {BO, 20},     {MASK32, 0x0000ff00}};
  for (const auto &c : cases) {
    const ppc_operand_entry &op = ppc_operands[c.operand];
    const char *message = nullptr;
    uint32_t word = op.insert(0, c.value, ppc, &message);
    int invalid = 0;
    EXPECT_EQ(op.extract(word, ppc, &invalid), c.value) << int(c.operand) << " " << c.value;
  }
  // RB_FROM_RS stores one register in two fields, so a word fits it only when both agree. In the
  // first word both hold 4; in the second they hold 4 and 5, and the routine raises the flag so
  // that the word is not taken for "mr".
  int invalid = 0;
  ppc_operands[RB_FROM_RS].extract(0x7c832378, ppc, &invalid);  // mr 3,4
  EXPECT_EQ(invalid, 0);
  ppc_operands[RB_FROM_RS].extract(0x7c832b78, ppc, &invalid);  // or 3,4,5
  EXPECT_EQ(invalid, 1);
}

// These are limits of the field, which can be wider than what the insert routine accepts. NB
// allows 0 to 63 here although "lswi" with 33 is refused later, and LI reaches 0x1ffffff although
// a branch offset must be a multiple of 4. The range of SI_NEG is that of the negated value.
TEST(PpcWords, OperandRanges) {
  struct {
    unsigned char operand;
    int64_t min, max;
  } cases[] = {{SI, -32768, 32767}, {SI_OR_UI, -32768, 65535}, {UI, 0, 65535}, {SI_NEG, -32768, 32767},
               {NB, 0, 63},         {BF, 0, 7},                {SIMM, -16, 15}, {LI, -0x2000000, 0x1ffffff}};
  for (const auto &c : cases) {
    int64_t min, max;
    ASSERT_TRUE(ppc_operand_range(ppc_operands[c.operand], &min, &max)) << int(c.operand);
    EXPECT_EQ(min, c.min) << int(c.operand);
    EXPECT_EQ(max, c.max) << int(c.operand);
  }
  int64_t min, max;
  // A false return means there is no plain range to check against. For such operands the routine
  // itself is the judge, as with "illegal bitmask" and "offset greater than 248".
  EXPECT_FALSE(ppc_operand_range(ppc_operands[MASK32], &min, &max));
  EXPECT_FALSE(ppc_operand_range(ppc_operands[EV_UIMM8], &min, &max));
}

}  // namespace
