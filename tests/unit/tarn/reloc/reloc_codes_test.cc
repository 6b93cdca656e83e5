/*
 * Checks the relocation codes two ways: chosen codes against numbers and names written out by
 * hand, and the whole range through tarn_reloc_code_name. The first test walks the table, the
 * second walks the span between two table entries, and the third sweeps the codes between the two
 * special entries at 0 and 787, then asks just outside the range. The tests share no changing
 * state, so their order is free.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarn/reloc.h"

namespace {

// One row of the table: the enumerator as compiled, the number it must equal, and the text the
// name function must give for it.
struct stated_code {
  int code;
  int value;
  const char *name;
};

// Values the rest of the system relies on: the assembler keeps relocations
// for some code ranges, and object files of other tools number them alike.
const stated_code stated_codes[] = {
    {TARN_RELOC_UNINITIALIZED,          0,   "@@uninitialized@@"},
    {TARN_RELOC_32,                     2,   "TARN_RELOC_32"},
    {TARN_RELOC_16_GOTOFF,              18,  "TARN_RELOC_16_GOTOFF"},
    {TARN_RELOC_LO16_GOTOFF,            19,  "TARN_RELOC_LO16_GOTOFF"},
    {TARN_RELOC_HI16_GOTOFF,            20,  "TARN_RELOC_HI16_GOTOFF"},
    {TARN_RELOC_HI16_S_GOTOFF,          21,  "TARN_RELOC_HI16_S_GOTOFF"},
    {TARN_RELOC_GPREL16,                51,  "TARN_RELOC_GPREL16"},
    {TARN_RELOC_PPC_B26,                240, "TARN_RELOC_PPC_B26"},
    {TARN_RELOC_PPC_BA26,               241, "TARN_RELOC_PPC_BA26"},
    {TARN_RELOC_PPC_TOC16,              242, "TARN_RELOC_PPC_TOC16"},
    {TARN_RELOC_PPC_B16,                243, "TARN_RELOC_PPC_B16"},
    {TARN_RELOC_PPC_B16_BRTAKEN,        244, "TARN_RELOC_PPC_B16_BRTAKEN"},
    {TARN_RELOC_PPC_B16_BRNTAKEN,       245, "TARN_RELOC_PPC_B16_BRNTAKEN"},
    {TARN_RELOC_PPC_BA16,               246, "TARN_RELOC_PPC_BA16"},
    {TARN_RELOC_PPC_BA16_BRTAKEN,       247, "TARN_RELOC_PPC_BA16_BRTAKEN"},
    {TARN_RELOC_PPC_BA16_BRNTAKEN,      248, "TARN_RELOC_PPC_BA16_BRNTAKEN"},
    {TARN_RELOC_PPC64_TOC,              277, "TARN_RELOC_PPC64_TOC"},
    {TARN_RELOC_PPC_TLS,                293, "TARN_RELOC_PPC_TLS"},
    {TARN_RELOC_PPC64_DTPREL16_HIGHESTA, 332, "TARN_RELOC_PPC64_DTPREL16_HIGHESTA"},
    {TARN_RELOC_CTOR,                   334, "TARN_RELOC_CTOR"},
    {TARN_RELOC_VTABLE_INHERIT,         618, "TARN_RELOC_VTABLE_INHERIT"},
    {TARN_RELOC_VTABLE_ENTRY,           619, "TARN_RELOC_VTABLE_ENTRY"},
    {TARN_RELOC_UNUSED,                 787, "@@overflow: TARN_RELOC_UNUSED@@"},
};

TEST(RelocCodes, StatedValuesAndNames) {
  for (const stated_code &c : stated_codes) {
    EXPECT_EQ(c.code, c.value) << c.name;
    // The null check comes before the string comparison and ends the test, so a code without a
    // name is reported with the name expected for it.
    ASSERT_NE(tarn_reloc_code_name(c.code), nullptr) << c.name;
    EXPECT_STREQ(tarn_reloc_code_name(c.code), c.name);
  }
}

TEST(RelocCodes, ThreadLocalCodesFillTheirRange) {
  // Every code from 293 to 332 is a thread-local PowerPC code.
  for (int code = TARN_RELOC_PPC_TLS; code <= TARN_RELOC_PPC64_DTPREL16_HIGHESTA; ++code) {
    std::string name = tarn_reloc_code_name(code);
    // Searching for TPREL also accepts the names with DTPREL, which contain it, such as the last
    // code of the range.
    bool thread_local_name = name.find("TPREL") != std::string::npos ||
                             name.find("DTPMOD") != std::string::npos ||
                             name.find("TLS") != std::string::npos;
    EXPECT_TRUE(thread_local_name) << code << " " << name;
  }
}

TEST(RelocCodes, EveryCodeHasOneNameAndNothingBeyond) {
  // The count includes code 0 and the end marker: 787 + 1 = 788.
  EXPECT_EQ(TARN_RELOC_CODE_COUNT, 788);
  // Codes 0 and 787 are left out because their names begin with "@@" and would fail the prefix
  // check.
  for (int code = 1; code < TARN_RELOC_UNUSED; ++code) {
    const char *name = tarn_reloc_code_name(code);
    ASSERT_NE(name, nullptr) << code;
    // A reverse search limited to position 0 can match only at the start, which makes it a prefix
    // test.
    EXPECT_EQ(std::string(name).rfind("TARN_RELOC_", 0), 0u) << code;
    // The two names that would push the PowerPC codes off their values.
    EXPECT_STRNE(name, "TARN_RELOC_SPARC_64");
    EXPECT_STRNE(name, "TARN_RELOC_SPARC_DISP64");
  }
  EXPECT_STREQ(tarn_reloc_code_name(TARN_RELOC_XTENSA_ASM_SIMPLIFY), "TARN_RELOC_XTENSA_ASM_SIMPLIFY");
  // 788 is the first number past the end marker and -1 the last before code 0; both must give null
  // and not read outside the names.
  EXPECT_EQ(tarn_reloc_code_name(788), nullptr);
  EXPECT_EQ(tarn_reloc_code_name(-1), nullptr);
}

}  // namespace
