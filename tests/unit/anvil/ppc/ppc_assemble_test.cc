// The PowerPC encoder, options and directives: source lines against the
// words, fix-ups and messages they produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/assembler-fixture.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/fix.h"
#include "anvil/messages.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "opcodes/ppc.h"
#include "tarn/reloc.h"
#include "tarn/section.h"

namespace {

// SetUp starts with no processor flags, big-endian order and plain register names off. Tests call
// begin again to change these midway; that leaves the sections as they are, so later code is
// appended to what is already there.
class PpcTest : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    begin(0);
  }

  // The target state as the options left it, then start-up.
  static void begin(uint32_t cpu, bool big_endian = true, bool register_names = false) {
    // These globals are set first because parsing an option and md_begin both build on them.
    // Without this, a processor chosen by one test would carry over into the next.
    ppc_cpu = cpu;
    ppc_allow_register_names = register_names;
    ppc_relocatable_mode = PPC_RELOCATABLE_NONE;
    ppc_elf_flags = 0;
    md_parse_option('m', big_endian ? "big" : "little");
    md_begin();
  }

  // Reads four bytes in the byte order currently selected, so it must be called before the order
  // is changed again; the caller makes sure that the four bytes exist. The widening to uint32_t
  // comes before the shift, since a byte of 0x80 or more shifted by 24 would not fit an int.
  static uint32_t word_at(const std::vector<uint8_t> &bytes, size_t offset) {
    if (target_big_endian)
      return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
             bytes[offset + 3];
    return uint32_t{bytes[offset + 3]} << 24 | uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 1]} << 8 |
           bytes[offset];
  }

  // A section can have several chains, so the whole list is walked. The pointers still belong to
  // the assembler.
  static std::vector<fix *> fixups_of(tarn_section *section) {
    std::vector<fix *> fixups;
    for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next)
      if (chain->section == section)
        for (fix *f = chain->first_fix; f != nullptr; f = f->next) fixups.push_back(f);
    return fixups;
  }
};

struct word_case {
  const char *source;
  uint32_t word;
};

// `0x18000@ha` adds 0x8000 before taking the upper half, because the low half will be added as a
// signed number: 0x20000 gives 2. `0x8000@l` is accepted by `li`, although a plain 32768 is not.
// `extlwi 3,4,8,4` is a rotate by 4 that keeps bits 0 to 7, hence the ending 200e.
TEST_F(PpcTest, EncodesInstructions) {
  const word_case cases[] = {
      {"add 3,4,5", 0x7c642a14},
      {"add %r3,%r4,%r5", 0x7c642a14},
      {"addi 3,3,-1", 0x3863ffff},
      {"lwz 3,8(4)", 0x80640008},
      {"stwu 1,-16(1)", 0x9421fff0},
      {"cmpwi cr7,3,0", 0x2f830000},
      {"creqv 4*cr1+eq,4*cr2+gt,4*cr3+lt", 0x4cc96242},
      {"mftb 5", 0x7cac42e6},
      {"blr", 0x4e800020},
      {"extlwi 3,4,8,4", 0x5483200e},
      {"li 3,0x18000@ha", 0x38600002},
      {"li 3,0x8000@l", 0x38608000},
      {"ori 3,3,0x8000@l", 0x60638000},
      {"lis 3,0x12345678@h", 0x3c601234},
      {"vaddubm 1,2,3", 0x10221800},
      {"b .", 0x48000000},
      // Constants are signed 32-bit numbers: a negative one made with
      // operators is in range like a literal one.
      {"li 3,1-9", 0x3860fff8},
      {"li 3,~0", 0x3860ffff},
      {"li 3,0-0x8000", 0x38608000},
      {"li 3,-32768", 0x38608000},
      {"li 3,32767", 0x38607fff},
      {"lwz 3,(.-4)-.(30)", 0x807efffc},
      {"lwz 3,.-(.-8)(30)", 0x807e0008},
  };
  for (const word_case &c : cases) {
    SCOPED_TRACE(c.source);
    // The rows share one section, so each new word is found at the size the section had before it.
    std::vector<uint8_t> before = section_bytes(text_section);
    EXPECT_EQ(assemble(std::string(c.source) + "\n"), "");
    std::vector<uint8_t> bytes = section_bytes(text_section);
    // This has to stop the test, as word_at would otherwise read past the end.
    ASSERT_EQ(bytes.size(), before.size() + 4);
    EXPECT_EQ(word_at(bytes, before.size()), c.word) << std::hex << word_at(bytes, before.size());
  }
}

struct message_case {
  const char *source;
  const char *message;
};

// The limits are the first values that do not fit: 32768 on one side and 0-0x8001, which is
// -32769, on the other. `andi.` takes an unsigned field and so refuses ~0, which `li` accepts as
// -1. An offset goes after the suffix, as in `x@got+8`; the other order draws the message about
// its meaning.
TEST_F(PpcTest, ReportsOperandErrors) {
  const message_case cases[] = {
      {"addi 3,3,40000", "operand out of range (40000 not between -32768 and 32767)"},
      {"li 3,32768", "operand out of range (32768 not between -32768 and 32767)"},
      {"li 3,0-0x8001", "operand out of range (-32769 not between -32768 and 32767)"},
      {"andi. 3,3,~0", "operand out of range (-1 not between 0 and 65535)"},
      {"frob 3", "Unrecognized opcode: `frob'"},
      {"lfq 1,0(3)", "Unrecognized opcode: `lfq'"},
      {"extlwi 3,4,8", "wrong number of operands"},
      {"lwz 3,x@toc(2)", "syntax error; found `@' but expected `('"},
      {"add 3,4,higher@higher", "syntax error; found `@' but expected `,'"},
      {"add 3,4,5 6", "junk at end of line: `6'"},
      {"addi 3,3,", "missing operand"},
      {"addi 3,3,x@got+8", ""},
      {"addis 3,3,x+8@got", "identifier+constant@got means identifier@got+constant"},
  };
  for (const message_case &c : cases) {
    SCOPED_TRACE(c.source);
    // Earlier rows have reported errors, so the message state is cleared before the next one.
    msg_reset_for_testing();
    std::string messages = assemble(std::string(c.source) + "\n");
    // An empty text only rules out errors here; warnings may appear.
    if (*c.message == '\0')
      EXPECT_EQ(messages.find("Error"), std::string::npos) << messages;
    else
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

TEST_F(PpcTest, RegisterNamesWithoutPercentNeedTheOption) {
  // Without the option r3 is an ordinary symbol, so the line assembles without complaint and
  // leaves a fix-up against that name.
  EXPECT_EQ(assemble("add r3,4,5\n"), "");
  std::vector<fix *> fixups = fixups_of(text_section);
  ASSERT_EQ(fixups.size(), 1u);
  EXPECT_STREQ(S_GET_NAME(fixups[0]->add_symbol), "r3");

  begin(0, true, true);
  EXPECT_EQ(assemble("add r3,r.4,sp\n"), "");
  // The first `add` still fills bytes 0 to 3. The new word is that of `add 3,4,1`: r.4 is another
  // spelling of register 4, and sp is register 1.
  EXPECT_EQ(word_at(section_bytes(text_section), 4), 0x7c640a14u);
}

TEST_F(PpcTest, SuffixesMakeFixupsOfTheirCode) {
  // The offset may stand before or after the suffix; both spellings give 4. The fix-ups come back
  // in the order of the lines, which the indexes below rely on.
  EXPECT_EQ(assemble("addi 3,3,sym+4@l\nlis 3,sym@ha+4\nbl func\nbla func\nlwz 3,sym(2)\n"), "");
  std::vector<fix *> fixups = fixups_of(text_section);
  ASSERT_EQ(fixups.size(), 5u);
  EXPECT_EQ(fixups[0]->code, TARN_RELOC_LO16);
  // The 16-bit field is the lower half of a big-endian word, so it starts at byte 2.
  EXPECT_EQ(fixups[0]->where, 2);
  EXPECT_EQ(fixups[0]->fx_size, 2);
  EXPECT_EQ(fixups[0]->offset, 4);
  EXPECT_TRUE(fixups[0]->flags & FIX_NO_OVERFLOW);
  EXPECT_EQ(fixups[1]->code, TARN_RELOC_HI16_S);
  EXPECT_EQ(fixups[1]->offset, 4);
  // Operands without a suffix stay operand fix-ups until the writer.
  EXPECT_FALSE(fix_is_operand(fixups[0]));
  EXPECT_TRUE(fix_is_operand(fixups[2]));
  EXPECT_EQ(fix_operand_index(fixups[2]), ppc_opnd::LI);
  // `bl` and `bla` share their 24-bit field, but only the first counts from the instruction's own
  // address.
  EXPECT_TRUE(fixups[2]->flags & FIX_PCREL);
  EXPECT_EQ(fix_operand_index(fixups[3]), ppc_opnd::LI_ABS);
  EXPECT_FALSE(fixups[3]->flags & FIX_PCREL);
  EXPECT_EQ(fix_operand_index(fixups[4]), ppc_opnd::D);
}

TEST_F(PpcTest, DataSuffixesSitAtTheFieldInEitherByteOrder) {
  subseg_switch(data_section, 0);
  EXPECT_EQ(assemble(".long sym@ha\n"), "");
  // The first `.long` stays in bytes 0 to 3. In little-endian order the low half comes first, so
  // the second fix-up starts at 4 + 0, where the big-endian one started at 0 + 2.
  begin(0, false);
  EXPECT_EQ(assemble(".long sym@ha\n"), "");
  std::vector<fix *> fixups = fixups_of(data_section);
  ASSERT_EQ(fixups.size(), 2u);
  EXPECT_EQ(fixups[0]->where, 2);
  EXPECT_EQ(fixups[1]->where, 4);
  EXPECT_EQ(fixups[1]->fx_size, 2);
  EXPECT_NE(assemble(".byte x@ha\n").find("relocations do not fit in 1 bytes"), std::string::npos);
}

TEST_F(PpcTest, ByteStringsDoubleTheirQuotes) {
  subseg_switch(data_section, 0);
  // Two quotes in a row stand for one and do not end the string, so the result is four bytes.
  EXPECT_EQ(assemble(".byte \"ab\"\"c\"\n"), "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({'a', 'b', '"', 'c'}));
}

TEST_F(PpcTest, LocalCommonGoesToBss) {
  EXPECT_EQ(assemble(".lcomm buf,100,16\n"), "");
  symbol *buf = symbol_lookup("buf");
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(buf), bss_section);
  // The directive takes its alignment in bytes and the section keeps the exponent: 16 is 2 to the
  // power 4. There is none for 12.
  EXPECT_EQ(bss_section->alignment_power, 4u);
  EXPECT_NE(assemble(".lcomm b2,100,12\n").find("Common alignment not a power of 2"), std::string::npos);
}

TEST_F(PpcTest, ProcessorOptionsChooseTheRows) {
  // The SPE flags alone do not bring in `isel`; the e500 option below does.
  begin(PPC_CPU_PPC | PPC_CPU_SPE | PPC_CPU_EFS);
  EXPECT_EQ(assemble("evaddw 3,4,5\nefsadd 3,4,5\n"), "");
  EXPECT_NE(assemble("isel 3,4,5,2\n").find("Unrecognized opcode"), std::string::npos);

  // The flags of the first part are cleared, so that what follows comes from the option alone.
  ppc_cpu = 0;
  ASSERT_EQ(md_parse_option('m', "e500"), 1);
  msg_reset_for_testing();
  testing::internal::CaptureStderr();
  md_begin();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(assemble("isel 3,4,5,2\nevaddw 3,4,5\nevaddw 3,4,5\n"), "");
  // The list lives for the whole run; each entry is in it once.
  int isel = 0;
  int spe = 0;
  // `evaddw` is used twice in the last source and in the first part as well, yet its entry may be
  // counted just once.
  for (size_t i = 0; i < ppc_apu_count(); ++i) {
    isel += ppc_apu_entry(i) == 0x400001u;
    spe += ppc_apu_entry(i) == 0x1000001u;
  }
  EXPECT_EQ(isel, 1);
  EXPECT_EQ(spe, 1);

  // The 601 takes the POWER mnemonics too, with no complaint about names
  // both tables define.
  ppc_cpu = 0;
  ASSERT_EQ(md_parse_option('m', "601"), 1);
  testing::internal::CaptureStderr();
  md_begin();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(assemble("doz 3,4,5\n"), "");

  // The flags are not cleared after the 601, so the exact comparison also requires `ppc` to leave
  // nothing else of them standing, while `altivec` adds to what `ppc` set.
  ASSERT_EQ(md_parse_option('m', "ppc"), 1);
  ASSERT_EQ(md_parse_option('m', "altivec"), 1);
  EXPECT_EQ(ppc_cpu, PPC_CPU_PPC | PPC_CPU_32 | PPC_CPU_CLASSIC | PPC_CPU_ALTIVEC);
  testing::internal::CaptureStderr();
  // An option that is not known returns 0 and leaves a message, with no exit.
  EXPECT_EQ(md_parse_option('m', "foo"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid switch -mfoo"), std::string::npos);
}

}  // namespace
