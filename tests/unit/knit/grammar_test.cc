/*
 * Checks the linker-script parser by comparing a text dump of the statement tree it builds. The
 * fixture resets the link before each test, parses a script held in memory and dumps what the
 * global tree then contains. Commands that leave no statement are checked through the globals they
 * change, such as the settings, the program header list and the cross-reference lists. Scripts
 * that must be refused end the process with status 1, so those parses run inside death tests,
 * whose child process also keeps its changes to globals to itself.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit_fixture.h"

namespace {

using knit_test::dump_tree;
using knit_test::parse_text;

class KnitGrammar : public testing::Test {
 protected:
  // The program name is set after the reset because reset_link() replaces all the settings, and
  // the expected messages begin with "knit:".
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
  }
  // Parsing adds to the global tree and does not clear it, so a second call within one test
  // returns the statements of both scripts.
  std::string tree_of(const char *script) {
    parse_text(SCRIPT_INPUT_SCRIPT, script);
    return dump_tree();
  }
};

TEST_F(KnitGrammar, OutputSectionWithEveryPart) {
  // A section without a region is dumped with *default*, while .data carries every optional part.
  // The fill =0x90 becomes the single byte 90, and the address before the colon stays apart from
  // the load address given by AT.
  EXPECT_EQ(tree_of("MEMORY { ram (w) : ORIGIN = 0x8000, LENGTH = 64K }\n"
                    "SECTIONS {\n"
                    "  .text : { *(.text .rodata) }\n"
                    "  .data 0x1000 (NOLOAD) : AT (0x2000) { *(.data) } > ram :text =0x90\n"
                    "}\n"),
            "section .text region *default*\n"
            "  wild <any> (.text .rodata)\n"
            "section .data addr 0x1000 type 3 at 0x2000 region ram :text fill 90\n"
            "  wild <any> (.data)\n");
  // The region's current position starts at its origin, and the K suffix multiplies by 1024, so
  // 64K is 65536.
  memory_region *ram = memory_region_lookup("ram");
  EXPECT_EQ(ram->origin, 0x8000u);
  EXPECT_EQ(ram->current, 0x8000u);
  EXPECT_EQ(ram->length, 65536u);
  EXPECT_EQ(ram->flags, REGION_DATA);
}

TEST_F(KnitGrammar, InputSectionSpecifications) {
  // The dump shows exclusions only where they belong to a section pattern, so the EXCLUDE_FILE
  // written before the file name leaves no trace in it. An exclusion list comes out in reverse:
  // a.o b.o is dumped as b.o a.o. A file name without parentheses, like bar.o, has an empty
  // pattern list, and the numbers after "data" are the type codes stored for LONG and BYTE.
  EXPECT_EQ(tree_of("SECTIONS { .text : {\n"
                    "  foo.o(.data) KEEP(*(.init)) SORT(*.o)(.ctors)\n"
                    "  EXCLUDE_FILE(a.o) *(.text) *(EXCLUDE_FILE(a.o b.o) .text)\n"
                    "  [ .sdata .sbss ] bar.o *(SORT(.dtors.*))\n"
                    "  CONSTRUCTORS CREATE_OBJECT_SYMBOLS LONG(4) BYTE(x + 1) FILL(0x1234)\n"
                    "} }"),
            "section .text region *default*\n"
            "  wild foo.o (.data)\n"
            "  wild <any> keep (.init)\n"
            "  wild *.o sorted (.ctors)\n"
            "  wild <any> (.text)\n"
            "  wild <any> (EXCLUDE[b.o a.o] .text)\n"
            "  wild <any> (.sdata .sbss)\n"
            "  wild bar.o ()\n"
            "  wild <any> (.dtors.* sorted)\n"
            "  constructors\n"
            "  object-symbols\n"
            "  data 283 0x4\n"
            "  data 285 (x + 0x1)\n"
            "  fill 2 bytes\n");
  EXPECT_TRUE(knit_config.had_input_files);
}

// Only a literal file name such as foo.o in the test above sets had_input_files; a pattern may
// match nothing, so it leaves the flag clear.
TEST_F(KnitGrammar, WildcardFileNamesDoNotCountAsInputFiles) {
  tree_of("SECTIONS { .data : { *.o(.data) } }");
  EXPECT_FALSE(knit_config.had_input_files);
}

TEST_F(KnitGrammar, AssignmentsAndTopLevelCommands) {
  // A compound assignment is expanded while parsing: x += 4 is stored as x = (x + 0x4). ENTRY,
  // OUTPUT, OUTPUT_FORMAT and FORCE_COMMON_ALLOCATION add no statement, which is why they are
  // missing from the dump and are checked through the settings below.
  EXPECT_EQ(tree_of("x += 4; y <<= 1; PROVIDE(end = .); z = y ? 2 : w;\n"
                    "ENTRY(start) TARGET(binary) INPUT(a.o -lc) GROUP(b.o) OUTPUT(out)\n"
                    "OUTPUT_FORMAT(elf32-powerpc) FORCE_COMMON_ALLOCATION ;\n"),
            "assign x = (x + 0x4)\n"
            "assign y = (y << 0x1)\n"
            "assign PROVIDE (end, .)\n"
            "assign z = y?0x2:w\n"
            "target binary\n"
            "input a.o\n"
            "input -lc\n"
            "group\n"
            "  input b.o\n");
  EXPECT_STREQ(knit_config.entry_symbol, "start");
  EXPECT_STREQ(knit_config.output_filename, "out");
  EXPECT_STREQ(knit_config.output_target, "elf32-powerpc");
  EXPECT_TRUE(knit_config.force_common_definition);
}

TEST_F(KnitGrammar, OutputFormatFollowsTheEndianChoice) {
  // With endian choice 2 the third of the three names is taken. The later one-name OUTPUT_FORMAT
  // must not replace a target that is already chosen, so binary has no effect here.
  knit_config.endian_choice = 2;
  tree_of("OUTPUT_FORMAT(\"elf32-powerpc\", \"elf32-powerpc\", \"elf32-powerpcle\")"
          "OUTPUT_FORMAT(binary)");
  EXPECT_STREQ(knit_config.output_target, "elf32-powerpcle");
}

TEST_F(KnitGrammar, BindAndBlockKeepOnlyTheAddress) {
  // The whole expression before the colon is the address: (0x10 + 2) * 2 is 0x12 * 2, folded to
  // 0x24. In the third section the parentheses hold a type keyword instead, so a type is set and
  // no address.
  EXPECT_EQ(tree_of("SECTIONS { .a BIND(0x100) BLOCK(16) : { } .b (0x10 + 2) * 2 : { } "
                    ".c (COPY) : { } }"),
            "section .a addr 0x100 region *default*\n"
            "section .b addr 0x24 region *default*\n"
            "section .c type 2 region *default*\n");
}

TEST_F(KnitGrammar, OverlayMembersShareTheirStart) {
  // The first member takes the given addresses. The next one starts at the same run address but is
  // loaded right behind the first, and after the last member dot moves past the largest. If .ov1
  // had 0x100 bytes and .ov2 0x300, .ov2 would load at 0x4100 and dot would become 0x1300. The
  // symbol names drop the section's leading dot.
  EXPECT_EQ(tree_of("SECTIONS { OVERLAY 0x1000 : NOCROSSREFS AT (0x4000) {\n"
                    "  .ov1 { *(.ov1) } .ov2 { *(.ov2) } } }"),
            "section .ov1 addr 0x1000 at 0x4000 region *default*\n"
            "  wild <any> (.ov1)\n"
            "assign __load_start_ov1 = LOADADDR (.ov1)\n"
            "assign __load_stop_ov1 = (LOADADDR (.ov1) + SIZEOF (.ov1))\n"
            "section .ov2 addr ADDR (.ov1) at (LOADADDR (.ov1) + SIZEOF (.ov1)) region *default* "
            "then . = (ADDR (.ov1) + (SIZEOF (.ov1) MAX_K SIZEOF (.ov2)))\n"
            "  wild <any> (.ov2)\n"
            "assign __load_start_ov2 = LOADADDR (.ov2)\n"
            "assign __load_stop_ov2 = (LOADADDR (.ov2) + SIZEOF (.ov2))\n");
  // NOCROSSREFS on the overlay puts its members into one list, in script order.
  ASSERT_NE(nocrossref_lists, nullptr);
  EXPECT_STREQ(nocrossref_lists->list->name, ".ov1");
  EXPECT_STREQ(nocrossref_lists->list->next->name, ".ov2");
}

// An overlay's tail reads like an output section's, gives its members the
// regions, and leaves nothing behind for the next section.
TEST_F(KnitGrammar, OverlayTailNamesTheRegions) {
  // With a single member the expression for dot needs no maximum. The plain section .b follows to
  // show that neither ram nor rom is carried over to it.
  EXPECT_EQ(tree_of("SECTIONS { OVERLAY 0x1000 : { .ov1 { } } > ram AT > rom .b : { } }"),
            "section .ov1 addr 0x1000 region ram load-region rom "
            "then . = (ADDR (.ov1) + SIZEOF (.ov1))\n"
            "assign __load_start_ov1 = LOADADDR (.ov1)\n"
            "assign __load_stop_ov1 = (LOADADDR (.ov1) + SIZEOF (.ov1))\n"
            "section .b region *default*\n");
}

TEST_F(KnitGrammar, ProgramHeaders) {
  // A header type may be a PT_ name or a number: PT_LOAD is 1, and the literal 7 is stored as it
  // stands.
  tree_of("PHDRS { text PT_LOAD FILEHDR PHDRS ; data 7 FLAGS (6) AT (0x100) ; }");
  ASSERT_NE(phdr_list, nullptr);
  EXPECT_STREQ(phdr_list->name, "text");
  EXPECT_EQ(phdr_list->type, 1u);
  EXPECT_TRUE(phdr_list->filehdr);
  EXPECT_TRUE(phdr_list->phdrs);
  // Fatal assertions guard the pointers, because the lines after them dereference the list.
  ASSERT_NE(phdr_list->next, nullptr);
  EXPECT_EQ(phdr_list->next->type, 7u);
  EXPECT_FALSE(phdr_list->next->filehdr);
  EXPECT_NE(phdr_list->next->flags, nullptr);
  EXPECT_NE(phdr_list->next->at, nullptr);
}

TEST_F(KnitGrammar, ProgramHeaderMistakesFailTheLinkLater) {
  testing::internal::CaptureStderr();
  // FLAGS without its argument and the unknown type are each reported, and parsing goes on to the
  // end, so one run shows both messages. The failure is kept in make_executable, which must be
  // false afterwards.
  tree_of("PHDRS { text PT_LOAD FLAGS ; other PT_BOGUS ; }");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit:built in linker script:1: PHDRS syntax error at `FLAGS'\n"
            "knit:built in linker script:1: unknown phdr type `PT_BOGUS' (try integer literal)\n");
  EXPECT_FALSE(knit_config.make_executable);
}

TEST_F(KnitGrammar, RegionsResolveTheLoadRegion) {
  // A load region given alone also becomes the run region, as .b shows; .a names both and keeps
  // them apart.
  EXPECT_EQ(tree_of("SECTIONS { .a : { } > ram AT > rom .b : { } AT > rom }"),
            "section .a region ram load-region rom\n"
            "section .b region rom load-region rom\n");
}

// The token after a section name and the token after an output section's
// tail are read before the lexer mode changes back.
struct lookahead_case {
  // One script and whether the parser takes it; a refused script ends the process with status 1.
  const char *script;
  bool accepted;
};

// GoogleTest finds this overload through the argument's namespace and names a failing case by its
// script instead of printing raw bytes.
void PrintTo(const lookahead_case &c, std::ostream *os) { *os << '"' << c.script << '"'; }


class KnitGrammarLookahead : public KnitGrammar, public testing::WithParamInterface<lookahead_case> {};

TEST_P(KnitGrammarLookahead, AcceptsOrRefuses) {
  // An accepted script is parsed in the test process itself, so an unexpected parse error would
  // end the whole test program. A refused one exits in the child process of the death test.
  if (GetParam().accepted) {
    parse_text(SCRIPT_INPUT_SCRIPT, GetParam().script);
    SUCCEED();
  } else {
    EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, GetParam().script), testing::ExitedWithCode(1),
                "parse error");
  }
}

// ENTRY straight after an output section is still read in an expression mode, where it is a plain
// name, so the parse fails; placed first it is a keyword. Without spaces x=1 is one name, not an
// assignment. The last version entry in a node needs its semicolon, and a comma must separate the
// origin of a memory region from its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnitGrammarLookahead,
    testing::Values(lookahead_case{"SECTIONS { .text : { } ENTRY(start) }", false},
                    lookahead_case{"SECTIONS { .text : { } end = . ; }", true},
                    lookahead_case{"SECTIONS { ENTRY(start) .text : { } }", true},
                    lookahead_case{"x=1;", false},
                    lookahead_case{"x = 1;", true},
                    lookahead_case{"VERSION { V1 { a; b }; }", false},
                    lookahead_case{"VERSION { V1 { a; b; }; }", true},
                    lookahead_case{"MEMORY { r : ORIGIN = 0 LENGTH = 1 }", false},
                    lookahead_case{"MEMORY { r : o = 0, l = 1 }", true}));

TEST_F(KnitGrammar, SyntaxErrorsNameTheirPosition) {
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, "SECTIONS {\n  .text : { }\n  ENTRY(start)\n}"),
              testing::ExitedWithCode(1), "^knit:built in linker script:4: parse error\n$");
  std::string path = knit_test::write_file("syntax.ld", "x = 1;\n\ny = ;\n");
  EXPECT_EXIT(knit_test::parse_file(SCRIPT_INPUT_SCRIPT, path.c_str()), testing::ExitedWithCode(1),
              "^knit:" + path + ":3: parse error\n$");
  // The flag is set inside the statement so that only the child process sees it. The notice about
  // the file format must come before the parse error, and the anchored pattern allows no other
  // output.
  EXPECT_EXIT(
      {
        treating_as_script = true;
        knit_test::parse_file(SCRIPT_INPUT_SCRIPT, path.c_str());
      },
      testing::ExitedWithCode(1),
      "^knit:" + path + ": file format not recognized; treating as linker script\n" + "knit:" +
          path + ":3: parse error\n$");
}

// The grammar's stack holds 10,000 entries, one for each opened
// parenthesis or unary operator: nesting up to that depth is read, deeper
// is refused, and neither exhausts the machine stack.
TEST_F(KnitGrammar, NestingReachesTheGrammarsStackBound) {
  // 9900 levels leave room below the bound for the entries of the surrounding assignment, while
  // 10001 parentheses alone exceed it.
  std::string deep = "x = " + std::string(9900, '(') + "1" + std::string(9900, ')') + ";";
  EXPECT_EQ(tree_of(deep.c_str()), "assign x = 0x1\n");
  // An even number of minus signs cancels out, so the folded value is 1. The dump still begins
  // with x because the tree was not reset in between.
  std::string negations = "y = " + std::string(9900, '-') + "1;";
  EXPECT_EQ(tree_of(negations.c_str()), "assign x = 0x1\nassign y = 0x1\n");
  std::string script = "x = " + std::string(10001, '(') + "1" + std::string(10001, ')') + ";";
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, script.c_str()), testing::ExitedWithCode(1),
              "^knit:built in linker script:1: parser stack overflow\n$");
}

// A long sum of names stays one left-leaning tree.
TEST_F(KnitGrammar, LongSumOfNames) {
  // The parser folds 1 + 2 into the value 3, and each of the 50000 names then adds one binary node
  // on top. Following the left operands therefore takes 50000 steps and ends at that value; a
  // right-leaning tree would end after one step.
  std::string script = "x = 1 + 2";
  for (int i = 0; i < 50000; ++i) script += " + a";
  parse_text(SCRIPT_INPUT_SCRIPT, (script + ";").c_str());
  lexp_node *node = knit_test::first_assignment()->assign.source;
  int depth = 0;
  for (; node->node_class == NODE_BINARY; node = node->binary.left) ++depth;
  EXPECT_EQ(depth, 50000);
  EXPECT_EQ(node->node_class, NODE_VALUE);
  EXPECT_EQ(node->value.value, 3u);
}

TEST_F(KnitGrammar, DefsymAddsOneAssignment) {
  // The flag is a global that outlives the parse, so it is cleared again before the dump and
  // before other tests parse ordinary scripts.
  parsing_defsym = true;
  lex_string = "a=b+1";
  parse_text(SCRIPT_INPUT_DEFSYM, "a=b+1");
  parsing_defsym = false;
  EXPECT_EQ(dump_tree(), "assign a = (b + 0x1)\n");
}

TEST_F(KnitGrammar, LexerModeIsRestoredAfterAParse) {
  lex_mode before = lex_current_mode();
  // The script passes through section, expression and version modes, and its fill expression ends
  // directly at a closing brace. A push without its pop on that path would leave a different mode
  // current.
  tree_of("SECTIONS { .text : { *(.text) } > ram =0 } VERSION { V1 { a; }; }");
  EXPECT_EQ(lex_current_mode(), before);
  EXPECT_EQ(include_depth, 0u);
}

}  // namespace
