/*
 * Parses small linker scripts and checks what they leave behind: the statement tree, memory
 * regions, entry symbol and program headers. The results live in the linker's global state, which
 * the fixture resets before each test; parses within one test add to the same state, and the
 * STARTUP and ENTRY tests depend on that. Fatal script errors end the process, so they run under
 * EXPECT_EXIT, which matches the exit code and stderr of a child.
 */
#include <gtest/gtest.h>

#include "knit/knitlang.h"
#include "knit_fixture.h"
#include "tarn/section.h"

namespace {

using knit_test::dump_tree;
using knit_test::parse_text;

class KnitStatementTree : public testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
  }
};

TEST_F(KnitStatementTree, DefaultRegionFollowsTheSectionFlags) {
  parse_text(SCRIPT_INPUT_SCRIPT,
             "MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 1M\n"
             "         ram (w) : ORIGIN = 0x100000, LENGTH = 1M\n"
             "         nox (!x) : ORIGIN = 0x200000, LENGTH = 1M }");
  tarn_section section{};
  // Loaded data that is neither code nor read-only matches the w of ram; read-only code, below,
  // matches the rx of rom.
  section.flags = TARN_SEC_ALLOC | TARN_SEC_LOAD;
  EXPECT_STREQ(memory_default(&section)->name, "ram");
  section.flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_CODE | TARN_SEC_READONLY;
  EXPECT_STREQ(memory_default(&section)->name, "rom");
  // Not allocated: the default region, also when read-only.
  section.flags = 0;
  EXPECT_STREQ(memory_default(&section)->name, "*default*");
  section.flags = TARN_SEC_READONLY;
  EXPECT_STREQ(memory_default(&section)->name, "*default*");
  memory_region *nox = memory_region_lookup("nox");
  // The ! turns x into an exclusion: code goes to not_flags and flags stays empty.
  EXPECT_EQ(nox->flags, 0u);
  EXPECT_EQ(nox->not_flags, REGION_CODE);
}

TEST_F(KnitStatementTree, UndeclaredRegionSpansEverything) {
  // Looking up an unknown name creates the region, with origin 0 and the largest 32-bit length; a
  // second lookup returns the same object.
  memory_region *region = memory_region_lookup("later");
  EXPECT_EQ(region->origin, 0u);
  EXPECT_EQ(region->length, 0xffffffffu);
  EXPECT_EQ(memory_region_lookup("later"), region);
}

TEST_F(KnitStatementTree, BadRegionAttributeIsFatal) {
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, "MEMORY { r (rq) : o = 0, l = 1 }"),
              testing::ExitedWithCode(1), "^knit: invalid syntax in flags\n$");
}

TEST_F(KnitStatementTree, SameNameIsOneOutputSection) {
  parse_text(SCRIPT_INPUT_SCRIPT,
             "SECTIONS { .text 0x100 : { *(.a) } .text 0x200 : { *(.b) } }");
  // The second .text adds its rule to the first statement; its address 0x200 is dropped and 0x100
  // stays.
  EXPECT_EQ(dump_tree(),
            "section .text addr 0x100 region *default*\n"
            "  wild <any> (.a)\n"
            "  wild <any> (.b)\n");
}

TEST_F(KnitStatementTree, WalkVisitsChildrenAfterTheirParent) {
  parse_text(SCRIPT_INPUT_SCRIPT, "SECTIONS { .a : { *(.a) } } GROUP(x.o) y = 1;");
  // Static because a lambda without captures cannot reach an automatic local; cleared because the
  // string outlives one run of the test.
  static std::string kinds;
  kinds.clear();
  for_each_statement([](statement_header *s) { kinds += std::to_string(s->kind) + " "; });
  // The marker input file, "*ABS*", .a with its wild rule, the group with
  // its file, the assignment.
  EXPECT_EQ(kinds, "2 0 0 4 13 2 1 ");
}

TEST_F(KnitStatementTree, StartupFileOnlyOnce) {
  parse_text(SCRIPT_INPUT_SCRIPT, "STARTUP(crt0.o)");
  EXPECT_STREQ(first_file->filename, "crt0.o");
  EXPECT_TRUE(first_file->real);
  // The first parse has already set the startup file, so another STARTUP in the same state is
  // fatal.
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, "STARTUP(crt1.o)"), testing::ExitedWithCode(1),
              "^knitmultiple STARTUP files\n$");
}

TEST_F(KnitStatementTree, EntryFromTheCommandLineStays) {
  lang_set_entry_symbol("cmdline", true);
  parse_text(SCRIPT_INPUT_SCRIPT, "ENTRY(script)");
  EXPECT_STREQ(knit_config.entry_symbol, "cmdline");
  // A further command-line name does replace the earlier one; only the script's ENTRY gives way.
  lang_set_entry_symbol("later", true);
  EXPECT_STREQ(knit_config.entry_symbol, "later");
}

TEST_F(KnitStatementTree, ProgramHeadersTakeTheirSections) {
  parse_text(SCRIPT_INPUT_SCRIPT,
             "PHDRS { text PT_LOAD ; data PT_LOAD ; }\n"
             "SECTIONS { .text : { } :text .rodata : { } .data : { } :data :NONE .bss (NOLOAD) : { }"
             " .orphan : { } :gone }");
  tarn_section sections[5]{};
  const char *names[] = {".text", ".rodata", ".data", ".bss", ".orphan"};
  for (int i = 0; i < 5; ++i) {
    sections[i].name = names[i];
    sections[i].flags = TARN_SEC_ALLOC;
    // Ties the parsed statement to a section, whose name the hook below reads from its list.
    output_section_find(names[i])->section = &sections[i];
  }
  static std::vector<std::string> recorded;
  recorded.clear();
  lang_record_phdr = [](tarn_descriptor *, uint32_t type, bool, uint32_t, bool, uint32_t, bool,
                        bool, unsigned count, tarn_section **list) {
    std::string line = std::to_string(type) + ":";
    for (unsigned i = 0; i < count; ++i) line += std::string(" ") + list[i]->name;
    recorded.push_back(line);
    return true;
  };
  testing::internal::CaptureStderr();
  lang_assign_phdrs();
  // The hook is global, so it is taken out again before other tests run.
  lang_record_phdr = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit: section `.orphan' assigned to non-existent phdr `gone'\n");
  // .rodata names no header and follows .text into the first one; .bss, marked NOLOAD, joins
  // neither.
  EXPECT_EQ(recorded, (std::vector<std::string>{"1: .text .rodata", "1: .data"}));
}

}  // namespace
