/*
 * Tests how symbols are described and handed over: class letters, values, printed flags, stab type
 * names, local labels and the output symbol table. Symbols and sections are built on the stack
 * with just the fields a case needs. The classification table pairs a section and a set of flags
 * with the expected letter, and the tests after it check that a symbol's value is added to its
 * section's address. The last test needs a descriptor from the library, because the output table
 * is accepted only in a certain state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/tarn.h"

namespace {

// Fields other than the name and flags are zero, so the address is 0 until a test sets it. The
// name is kept as a pointer and has to outlive the section.
tarn_section section_named(const char *name, uint32_t flags) {
  tarn_section s{};
  s.name = name;
  s.flags = flags;
  return s;
}

struct letter_case {
  const char *what;
  tarn_section *section;
  uint32_t flags;
  char letter;
};

TEST(TarnSymbols, ClassificationLetters) {
  // The "my..." names leave the decision to the flags. In contrast, .sdata and .debug_info lack
  // the flags for their letters, so there the name has to decide.
  tarn_section text = section_named(".text", TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS);
  tarn_section rodata = section_named(".rodata.str1.1", TARN_SEC_DATA);
  tarn_section mydata = section_named("mydata", TARN_SEC_DATA | TARN_SEC_SMALL_DATA);
  tarn_section myro = section_named("myro", TARN_SEC_DATA | TARN_SEC_READONLY);
  tarn_section mycode = section_named("mycode", TARN_SEC_CODE);
  tarn_section mybss = section_named("mybss", TARN_SEC_ALLOC);
  tarn_section mysbss = section_named("mysbss", TARN_SEC_SMALL_DATA);
  tarn_section mydebug = section_named("mydebug", TARN_SEC_HAS_CONTENTS | TARN_SEC_DEBUGGING);
  tarn_section other = section_named("other", TARN_SEC_HAS_CONTENTS);
  tarn_section sdata = section_named(".sdata", TARN_SEC_DATA);
  tarn_section scommon = section_named(".scommon", TARN_SEC_IS_COMMON);
  tarn_section debug_info = section_named(".debug_info", 0);
  const uint32_t L = TARN_SYM_LOCAL, G = TARN_SYM_GLOBAL, W = TARN_SYM_WEAK,
                 O = TARN_SYM_OBJECT, F = TARN_SYM_FUNCTION;
  // The rows also fix which property wins. An undefined symbol gives 'U' even without flags, while
  // a defined one that is neither local nor global gives '?'. Weakness comes before the section's
  // kind, so a weak function in .text gives 'W' and not 'T'. For ordinary sections the letter's
  // case shows the binding, as in 'a' and 'A', but 'C' and 'N' are uppercase for local symbols
  // too.
  const letter_case cases[] = {
      {"common",                 &tarn_common_section,    G,     'C'},
      {"section flagged common", &scommon,                L,     'C'},
      {"undefined",              &tarn_undefined_section, 0,     'U'},
      {"weak undefined object",  &tarn_undefined_section, W | O, 'v'},
      {"weak undefined",         &tarn_undefined_section, W | F, 'w'},
      {"indirect",               &tarn_indirect_section,  G,     'I'},
      {"weak object",            &text,                   W | O, 'V'},
      {"weak function",          &text,                   W | F, 'W'},
      {"neither local nor global", &text,                 0,     '?'},
      {"local absolute",         &tarn_absolute_section,  L,     'a'},
      {"global absolute",        &tarn_absolute_section,  G,     'A'},
      {"no section",             nullptr,                 L,     '?'},
      {"global text",            &text,                   G,     'T'},
      {"local rodata by prefix", &rodata,                 L,     'r'},
      {"small data by name",     &sdata,                  L,     'g'},
      {"debug by name",          &debug_info,             L,     'N'},
      {"small data by flags",    &mydata,                 G,     'G'},
      {"read-only data",         &myro,                   L,     'r'},
      {"code by flags",          &mycode,                 L,     't'},
      {"bss by flags",           &mybss,                  G,     'B'},
      {"small bss by flags",     &mysbss,                 L,     's'},
      {"debugging contents",     &mydebug,                L,     'N'},
      {"unclassifiable",         &other,                  L,     '?'},
  };
  for (const letter_case &c : cases) {
    SCOPED_TRACE(c.what);
    tarn_symbol symbol{};
    symbol.name = "sym";
    symbol.section = c.section;
    symbol.flags = c.flags;
    EXPECT_EQ(tarn_symbol_type_letter(&symbol), c.letter);
  }
}

TEST(TarnSymbols, SymbolInfoGivesUndefinedSymbolsNoValue) {
  tarn_section text = section_named(".text", TARN_SEC_CODE);
  text.vma = 0x1000;
  // Both symbols carry 0x24. The defined one is reported as 0x1000 + 0x24 = 0x1024, the undefined
  // one as 0.
  tarn_symbol defined{nullptr, "f", 0x24, TARN_SYM_GLOBAL, &text, nullptr};
  tarn_symbol undefined{nullptr, "g", 0x24, TARN_SYM_GLOBAL, &tarn_undefined_section, nullptr};
  tarn_symbol_info info{};
  tarn_fill_symbol_info(&defined, &info);
  EXPECT_EQ(info.value, 0x1024u);
  EXPECT_EQ(info.type, 'T');
  EXPECT_STREQ(info.name, "f");
  tarn_fill_symbol_info(&undefined, &info);
  EXPECT_EQ(info.value, 0u);
  EXPECT_TRUE(tarn_is_undefined_type_letter(info.type));
  EXPECT_FALSE(tarn_is_undefined_type_letter('T'));
}

// Captures the printer's output in memory. The stream has to be closed before text and size are
// read, since only a flush or close brings them up to date. The buffer belongs to the caller of
// open_memstream, so it is freed once copied.
std::string printed(const tarn_symbol &symbol) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  tarn_descriptor d{};
  d.target = &tarn_srec_vec;
  tarn_print_symbol_value_and_flags(&d, stream, &symbol);
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

TEST(TarnSymbols, FlagPrinter) {
  tarn_section text = section_named(".text", TARN_SEC_CODE);
  text.vma = 0x100;
  tarn_symbol f{nullptr, "f", 0x10, TARN_SYM_GLOBAL | TARN_SYM_FUNCTION, &text, nullptr};
  // The address 0x100 + 0x10 takes eight hex digits, then come a space and seven flag columns.
  // Unset flags print as spaces, which puts five of them between 'g' and 'F'.
  EXPECT_EQ(printed(f), "00000110 g     F");
  // Fills all seven columns at once. Local and global together print as '!', and without a section
  // the value is printed with no base added.
  tarn_symbol odd{nullptr, "x", 0, TARN_SYM_LOCAL | TARN_SYM_GLOBAL | TARN_SYM_WEAK |
                                       TARN_SYM_CONSTRUCTOR | TARN_SYM_WARNING |
                                       TARN_SYM_INDIRECT | TARN_SYM_DYNAMIC | TARN_SYM_OBJECT,
                  nullptr, nullptr};
  EXPECT_EQ(printed(odd), "00000000 !wCWIDO");
}

TEST(TarnSymbols, StabTypeNames) {
  EXPECT_STREQ(tarn_stab_type_name(0x64), "SO");
  EXPECT_STREQ(tarn_stab_type_name(0x24), "FUN");
  EXPECT_STREQ(tarn_stab_type_name(0xfe), "LENG");
  // Codes without a name give null, even right next to a known one: 0x64 is named and 0x65 is not.
  EXPECT_EQ(tarn_stab_type_name(0x65), nullptr);
  EXPECT_EQ(tarn_stab_type_name(0x0c), nullptr);
  EXPECT_EQ(tarn_stab_type_name(0x1f), nullptr);
}

TEST(TarnSymbols, LocalLabelsAndOutputSymbols) {
  tarn_descriptor *d = _tarn_new_descriptor();
  ASSERT_NE(d, nullptr);
  d->target = &tarn_elf32_powerpc_vec;
  // A local label needs both the ".L" prefix and a binding that is not global: .L2 fails by its
  // binding, L3 by its name.
  tarn_symbol local{d, ".L1", 0, TARN_SYM_LOCAL, &tarn_absolute_section, nullptr};
  tarn_symbol global{d, ".L2", 0, TARN_SYM_GLOBAL, &tarn_absolute_section, nullptr};
  tarn_symbol plain{d, "L3", 0, TARN_SYM_LOCAL, &tarn_absolute_section, nullptr};
  EXPECT_TRUE(tarn_symbol_is_local_label(d, &local));
  EXPECT_FALSE(tarn_symbol_is_local_label(d, &global));
  EXPECT_FALSE(tarn_symbol_is_local_label(d, &plain));

  // The descriptor keeps a pointer to this very array, so the array has to live as long as the
  // descriptor uses it. The closing null is not part of the count of 2.
  tarn_symbol *symbols[] = {&local, &global, nullptr};
  d->direction = TARN_DIR_WRITE;
  EXPECT_FALSE(tarn_set_output_symbols(d, symbols, 2));  // format not yet declared
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  d->format = TARN_FORMAT_OBJECT;
  EXPECT_TRUE(tarn_set_output_symbols(d, symbols, 2));
  EXPECT_EQ(d->symbols, symbols);
  EXPECT_EQ(d->symbol_count, 2);
  _tarn_free_descriptor(d);
}

}  // namespace
