/*
 * Checks linker script expressions from text to value. `source_of` parses "x = TEXT ;" with the
 * real script parser and returns the tree of the right-hand side, which is then folded with
 * `lexp_fold` or printed with `print_expression`. The result of a fold depends on the phase, the
 * output section, the location counter and global state such as the link hash table and
 * `data_segment`, so the tests set these up by hand. An expression that cannot be valued yet gives
 * an invalid result; errors that end the link are checked in a child process through
 * `EXPECT_EXIT`.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit_fixture.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"

namespace {

using knit_test::first_assignment;
using knit_test::parse_text;
using knit_test::print_expression;

class KnitExpressions : public testing::Test {
 protected:
  // The link state is global, so it is reset before every test. The program name must be set as
  // well, because it begins some of the expected messages, as in "knit: oops".
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
  }

  // The source tree of "x = TEXT ;".
  lexp_node *source_of(const std::string &text) {
    // Emptying the list first makes `first_assignment` find the statement parsed here and not one
    // from an earlier call. `statement_current` must point at the list, since the parser appends
    // there.
    list_init(&statement_root);
    statement_current = &statement_root;
    std::string script = "x = " + text + " ;";
    parse_text(SCRIPT_INPUT_SCRIPT, script.c_str());
    return first_assignment()->assign.source;
  }

  // Folds in the absolute section with the location counter at 0, so the value is not relative to
  // a section. An invalid result is recorded as a failure, but the value is still returned and the
  // test goes on.
  uint32_t value_of(const std::string &text, lexp_phase phase = PHASE_ALLOCATING) {
    lexp_result r = lexp_fold(source_of(text), abs_output_section, phase, 0, nullptr);
    EXPECT_TRUE(r.valid) << text;
    return r.value;
  }
};

struct folding_case {
  const char *text;
  uint32_t value;
};

// googletest finds this function by its name and uses it to show the parameter; without it a
// failing case would be listed as raw bytes.
void PrintTo(const folding_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }


// `KnitExpressions` already derives from `testing::Test`, so the parameter comes in through the
// interface class rather than `TestWithParam`, which would bring in a second `Test` base.
class KnitExpressionFolding : public KnitExpressions, public testing::WithParamInterface<folding_case> {};

TEST_P(KnitExpressionFolding, FoldsToTheValue) {
  EXPECT_EQ(value_of(GetParam().text), GetParam().value) << GetParam().text;
}

// Values are 32 bits wide. Division and remainder are signed and round toward zero, so -7 / 2 is
// -3, and 0x80000000 / -1 wraps to itself with remainder 0. Comparison, MIN, MAX and right shift
// are unsigned: -1 < 2 is 0 and MIN(-1, 2) is 2. Shift counts are taken modulo 32, so 7 >> 33 is 7
// >> 1 = 3. Precedence follows C: 1 == 2 < 3 compares 1 with (2 < 3), and 2 | 1 & 3 == 3 is 2 | (1
// & 1) = 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, KnitExpressionFolding,
    testing::Values(
        folding_case{"4 + 4 * 2", 12},
        folding_case{"-7 / 2", static_cast<uint32_t>(-3)},
        folding_case{"-7 % 2", static_cast<uint32_t>(-1)},
        folding_case{"0x80000000 / -1", 0x80000000u},
        folding_case{"0x80000000 % -1", 0},
        folding_case{"7 >> 33", 3},
        folding_case{"1 << 32", 1},
        folding_case{"0xffffffff >> 4", 0x0fffffffu},
        folding_case{"-1 < 2", 0},
        folding_case{"MAX(1, 2)", 2},
        folding_case{"MIN(-1, 2)", 2},
        folding_case{"MIN(3, 2)", 2},
        folding_case{"1 == 2 < 3", 1},
        folding_case{"1 - 2 - 3", static_cast<uint32_t>(-4)},
        folding_case{"1 ? 2 : 3 ? 4 : 5", 2},
        folding_case{"0 ? 2 : 0 ? 4 : 5", 5},
        folding_case{"-1 * 2", static_cast<uint32_t>(-2)},
        folding_case{"2 | 1 & 3 == 3", 2 | (1 & 1)},
        folding_case{"1 && 0 || 1", 1},
        folding_case{"~ 0 == 0xffffffff", 1},
        folding_case{"!5 + +3", 3}));

// An operator whose operands are constants becomes a number while the tree is built, so 4 + 4 * 2
// prints as 0xc without a call of `lexp_fold`; a name such as `y` keeps its operator. BLOCK yields
// the same tree as ALIGN. Operators for which the printer has no name appear by their numeric
// code, so renumbering the codes changes these expected strings.
TEST_F(KnitExpressions, ConstantPartsFoldWhenBuilt) {
  EXPECT_EQ(print_expression(source_of("4 + 4 * 2")), "0xc");
  EXPECT_EQ(print_expression(source_of("y + 1")), "(y + 0x1)");
  EXPECT_EQ(print_expression(source_of("BLOCK(8)")), print_expression(source_of("ALIGN(8)")));
  EXPECT_EQ(print_expression(source_of("MIN(a , b)")), "(a <code 314> b)");
  EXPECT_EQ(print_expression(source_of("ABSOLUTE(a)")), "<code 335> (a)");
}

// The printer puts every binary operation in parentheses, which makes the grouping visible.
// Conditionals get none, so nested ones read as a plain chain. An argument of MAX takes a whole
// conditional.
TEST_F(KnitExpressions, OperatorsGroupByTheirLevels) {
  const std::pair<const char *, const char *> cases[] = {
      {"a + b * c - d", "((a + (b * c)) - d)"},
      {"-a * b", "(- (a) * b)"},
      {"a || b ? c : d + 1", "(a || b)?c:(d + 0x1)"},
      {"a ? b ? c : d : e ? f : g", "a?b?c:d:e?f:g"},
      {"(a + b) * MAX(c , d ? 1 : 2)", "((a + b) * (c MAX_K d?0x1:0x2))"},
      {"ASSERT(a , msg) + ALIGN(4)", "(ASSERT (a, msg) + ALIGN (0x4))"},
  };
  for (const auto &[text, tree] : cases) EXPECT_EQ(print_expression(source_of(text)), tree) << text;
}

// The printer keeps its own stack: nesting far past what folding takes
// prints in full, each kind of operator as it prints alone.
TEST_F(KnitExpressions, PrintsNestingOfAnyDepth) {
  constexpr int depth = 100000;
  auto repeat = [](const std::string &text) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += text;
    return out;
  };
  // The trees are built with the node functions, without the parser, so the nesting limits of
  // parsing play no part.
  lexp_node *unary = lexp_name(NAME, "y");
  lexp_node *sum = lexp_name(NAME, "y");
  lexp_node *conditional = lexp_name(NAME, "y");
  for (int i = 0; i < depth; ++i) {
    unary = lexp_unary('-', unary);
    // The new sum takes the old one as its right operand, so all the opening parentheses come
    // before `y` and all the closing ones after it. The conditional nests in its middle operand,
    // which puts every "c?" before `y` and every ":e" after it.
    sum = lexp_binary('+', lexp_name(NAME, "a"), sum);
    conditional = lexp_ternary('?', lexp_name(NAME, "c"), conditional, lexp_name(NAME, "e"));
  }
  EXPECT_EQ(print_expression(unary), repeat("- (") + "y" + repeat(")"));
  EXPECT_EQ(print_expression(sum), repeat("(a + ") + "y" + repeat(")"));
  EXPECT_EQ(print_expression(conditional), repeat("c?") + "y" + repeat(":e"));
  // Wraps the deep sum in an assertion and a PROVIDE, so these two kinds of node also have to
  // print a deep operand and then resume with their own closing text.
  EXPECT_EQ(print_expression(lexp_provide("p", lexp_assert(sum, "m"))),
            "PROVIDE (p, ASSERT (" + repeat("(a + ") + "y" + repeat(")") + ", m))");
}

// The second case reaches zero through a computed operand, 2 - 2. The patterns are anchored at
// both ends, so any extra output would fail the test.
TEST_F(KnitExpressions, DivisionByZeroIsFatal) {
  EXPECT_EXIT(value_of("1 / 0"), testing::ExitedWithCode(1),
              "^built in linker script:1 / by zero\n$");
  EXPECT_EXIT(value_of("1 % (2 - 2)"), testing::ExitedWithCode(1),
              "^built in linker script:1 % by zero\n$");
}

// Inside an output section at 0x1000 with dot at 0x1010.
TEST_F(KnitExpressions, SectionRelativeValues) {
  tarn_section section{};
  section.name = ".text";
  section.vma = 0x1000;
  output_section_statement *text = output_section_lookup(".text");
  text->section = &section;
  // Results are offsets from the section's start: dot is 0x1010 - 0x1000 = 0x10. ABSOLUTE adds the
  // start back and moves the result to the absolute section.
  auto fold = [&](const char *expression) {
    return lexp_fold(source_of(expression), text, PHASE_ALLOCATING, 0x1010, nullptr);
  };
  lexp_result dot = fold(".");
  EXPECT_EQ(dot.value, 0x10u);
  EXPECT_EQ(dot.section, text);
  EXPECT_EQ(fold(". + 4").value, 0x14u);
  lexp_result absolute = fold("ABSOLUTE(.)");
  EXPECT_EQ(absolute.value, 0x1010u);
  EXPECT_EQ(absolute.section, abs_output_section);
  // The alignment is applied to the address, not to the offset: 0x1010 rounds up to 0x1100, which
  // is 0x100 from the section start. Alignments of 0 and 1 leave dot where it is.
  lexp_result aligned = fold("ALIGN(0x100)");
  EXPECT_EQ(aligned.value, 0x100u);
  EXPECT_EQ(aligned.section, text);
  EXPECT_EQ(fold("ALIGN(0)").value, 0x10u);
  EXPECT_EQ(fold("ALIGN(1)").value, 0x10u);
  // NEXT has a value while sections are being allocated, but not in the final phase. Its value is
  // the full address 0x1100, not an offset. Dot in turn has no value in the first phase.
  EXPECT_FALSE(lexp_fold(source_of("NEXT(0x10)"), text, PHASE_FINAL, 0x1010, nullptr).valid);
  EXPECT_EQ(lexp_fold(source_of("NEXT(0x100)"), text, PHASE_ALLOCATING, 0x1010, nullptr).value,
            0x1100u);
  EXPECT_FALSE(lexp_fold(source_of("."), text, PHASE_FIRST, 0x1010, nullptr).valid);
}

TEST_F(KnitExpressions, DataSegmentAlignInBothPhases) {
  // Folding reads and advances this global state, so the test starts from a fresh one and puts a
  // fresh one back at the end.
  data_segment = data_segment_state{};
  lexp_node *tree = source_of("DATA_SEGMENT_ALIGN(0x10000, 0x1000)");
  lexp_result first = lexp_fold(tree, abs_output_section, PHASE_ALLOCATING, 0x10234, nullptr);
  // Dot 0x10234 is rounded up to the next multiple of 0x10000, giving 0x20000, and its offset
  // within that size, 0x0234, is added back.
  EXPECT_EQ(first.value, 0x20000u + 0x0234u);
  EXPECT_EQ(data_segment.phase, SEG_ALIGN_SEEN);
  EXPECT_EQ(data_segment.base, 0x20234u);
  EXPECT_EQ(data_segment.page_size, 0x1000u);
  // A second fold in the same round is not valid until the sizing loop
  // decides to adjust.
  EXPECT_FALSE(lexp_fold(tree, abs_output_section, PHASE_ALLOCATING, 0x10234, nullptr).valid);
  lexp_node *end = source_of("DATA_SEGMENT_END(0x30000)");
  EXPECT_TRUE(lexp_fold(end, abs_output_section, PHASE_ALLOCATING, 0, nullptr).valid);
  EXPECT_EQ(data_segment.phase, SEG_END_SEEN);
  EXPECT_EQ(data_segment.end, 0x30000u);
  // The test takes the place of the sizing loop here and asks for the adjusted form.
  data_segment.phase = SEG_ADJUST;
  lexp_result adjusted = lexp_fold(tree, abs_output_section, PHASE_FINAL, 0x10234, nullptr);
  // The offset is now rounded up to the page size: 0x10234 + 0xfff = 0x11233, masked with 0xf000
  // gives 0x1000, so the result is 0x21000.
  EXPECT_EQ(adjusted.value, 0x20000u + ((0x10234u + 0xfff) & 0xf000));
  EXPECT_FALSE(lexp_fold(tree, abs_output_section, PHASE_FIRST, 0x10234, nullptr).valid);
  data_segment = data_segment_state{};
}

// A hexadecimal constant sets the pattern's length by its digits: 0x90 is one byte, 0x123 needs
// two and gets a leading zero digit, and 0x00ff keeps its zeros. A decimal number or a computed
// value such as 0x90+1 carries no digit count and becomes four bytes, highest first.
TEST_F(KnitExpressions, FillPatterns) {
  auto bytes = [&](const char *text) {
    fill_pattern *fill = lexp_get_fill(source_of(text), nullptr, "fill value", PHASE_FIRST);
    return std::vector<unsigned char>(fill->data, fill->data + fill->size);
  };
  using v = std::vector<unsigned char>;
  EXPECT_EQ(bytes("0x90"), (v{0x90}));
  EXPECT_EQ(bytes("0x123"), (v{0x01, 0x23}));
  EXPECT_EQ(bytes("0x00ff"), (v{0x00, 0xff}));
  EXPECT_EQ(bytes("255"), (v{0, 0, 0, 0xff}));
  EXPECT_EQ(bytes("0x90+1"), (v{0, 0, 0, 0x91}));
}

// Symbols of a link hash table.
class KnitSymbolExpressions : public KnitExpressions {
 protected:
  // The base setup resets the link state, so it has to run before the hash table is stored there,
  // and the output needs its target before the table is created for it.
  void SetUp() override {
    KnitExpressions::SetUp();
    output.target = &tarn_elf32_powerpc_vec;
    link_info.hash = _tarn_generic_link_hash_table_create(&output);
    ASSERT_NE(link_info.hash, nullptr);
  }
  // The pointer is cleared after the release, so a later test cannot reach the freed table through
  // the global link state.
  void TearDown() override {
    _tarn_generic_link_hash_table_free(link_info.hash);
    link_info.hash = nullptr;
  }
  tarn_link_hash_entry *entry(const char *name, tarn_link_entry_kind kind) {
    tarn_link_hash_entry *e = tarn_link_hash_lookup(link_info.hash, name, true, true, false);
    e->kind = kind;
    return e;
  }
  // Does not create a missing entry, so a null result proves that the name was not entered.
  tarn_link_hash_entry *find(const char *name) {
    return tarn_link_hash_lookup(link_info.hash, name, false, false, false);
  }
  tarn_descriptor output{};
};

// A common symbol counts as defined and a weak reference does not. A name missing from the table
// gives 0, not an error, so DEFINED(nothing) + 1 is 1. In the first phase the question has no
// valid answer yet.
TEST_F(KnitSymbolExpressions, DefinedLooksAtTheHashTable) {
  entry("strong", TARN_LINK_DEFINED)->u.defined.section = &tarn_absolute_section;
  entry("common", TARN_LINK_COMMON);
  entry("weakref", TARN_LINK_UNDEFINED_WEAK);
  EXPECT_EQ(value_of("DEFINED(strong) + 1"), 2u);
  EXPECT_EQ(value_of("DEFINED(common)"), 1u);
  EXPECT_EQ(value_of("DEFINED(weakref)"), 0u);
  EXPECT_EQ(value_of("DEFINED(nothing) + 1"), 1u);
  EXPECT_FALSE(lexp_fold(source_of("DEFINED(strong)"), abs_output_section, PHASE_FIRST, 0,
                         nullptr).valid);
}

TEST_F(KnitSymbolExpressions, ProvideDefinesOnlyReferencedSymbols) {
  entry("referenced", TARN_LINK_UNDEFINED);
  entry("weakly", TARN_LINK_UNDEFINED_WEAK);
  entry("common", TARN_LINK_COMMON);
  entry("mine", TARN_LINK_DEFINED)->u.defined.value = 7;
  // `source_of` keeps a single assignment, so this test prepares the statement lists itself and
  // parses the whole script at once.
  knit_lang_init();
  parse_text(SCRIPT_INPUT_SCRIPT,
             "PROVIDE(referenced = 0x10); PROVIDE(weakly = 0x20); PROVIDE(common = 0x30);"
             "PROVIDE(mine = 0x40); PROVIDE(absent = 0x50); plain = 0x60;");
  // Parsing alone defines nothing; symbols are entered when the assignments are folded, here in
  // script order and in the allocating phase.
  for (statement_header *s = statement_root.head; s != nullptr; s = s->next)
    if (s->kind == STATEMENT_ASSIGNMENT)
      lexp_fold(reinterpret_cast<assignment_statement *>(s)->expression, abs_output_section,
                PHASE_ALLOCATING, 0, nullptr);
  EXPECT_EQ(find("referenced")->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(find("referenced")->u.defined.value, 0x10u);
  // A weak reference is a reference: the C library finds its constructor
  // tables through weak references to provided bounds.
  EXPECT_EQ(find("weakly")->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(find("weakly")->u.defined.value, 0x20u);
  // PROVIDE replaces a common symbol but leaves the existing definition of `mine` at 7, and it
  // makes no entry for `absent`, which nothing refers to. The plain assignment needs no reference
  // and creates its symbol.
  EXPECT_EQ(find("common")->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(find("mine")->u.defined.value, 7u);
  EXPECT_EQ(find("absent"), nullptr);
  EXPECT_EQ(find("plain")->u.defined.value, 0x60u);
  // Once a PROVIDE has acted it defines its symbol again in later phases.
  lexp_node *first = first_assignment();
  EXPECT_EQ(first->node_class, NODE_PROVIDED);
  EXPECT_EQ(print_expression(first), "PROVIDE (referenced, 0x10)");
}

// While sections are being allocated an unknown name just makes the whole sum invalid, since a
// later statement may still define it. In the final phase no definition can follow, so the link
// ends.
TEST_F(KnitSymbolExpressions, UndefinedSymbolIsFatalOnlyInTheFinalPhase) {
  EXPECT_FALSE(lexp_fold(source_of("nowhere + 1"), abs_output_section, PHASE_ALLOCATING, 0,
                         nullptr).valid);
  EXPECT_EXIT(lexp_fold(source_of("nowhere + 1"), abs_output_section, PHASE_FINAL, 0, nullptr),
              testing::ExitedWithCode(1),
              "^built in linker script:1: undefined symbol `nowhere' referenced in expression\n$");
}

TEST_F(KnitExpressions, SectionFunctionsNeedAKnownPlacedSection) {
  EXPECT_EXIT(value_of("SIZEOF(.bss)"), testing::ExitedWithCode(1),
              "^knit: SIZEOF uses undefined section .bss\n$");
  // The lookup creates the missing section statement. It has no real section behind it yet, so the
  // message changes from an undefined section to a forward reference.
  output_section_lookup(".bss");
  EXPECT_EXIT(value_of("SIZEOF(.bss)"), testing::ExitedWithCode(1),
              "^knit: SIZEOF forward reference of section .bss\n$");
}

// An assertion that holds passes its value through, here 3, so it can stand inside a larger
// expression. Zero ends the link with the given text.
TEST_F(KnitExpressions, AssertFailsWithItsMessage) {
  EXPECT_EXIT(value_of("ASSERT(0, oops)"), testing::ExitedWithCode(1), "^knit: oops\n$");
  EXPECT_EQ(value_of("ASSERT(3, fine)"), 3u);
}

TEST_F(KnitExpressions, LocationCounterMovesOnlyForward) {
  tarn_section section{};
  section.name = ".data";
  section.vma = 0x2000;
  output_section_statement *data = output_section_lookup(".data");
  data->section = &section;
  knit_lang_init();
  // The statement is looked up and given its section again after `knit_lang_init`, so that the
  // folds below work on the one the initialized lists know.
  data = output_section_lookup(".data");
  data->section = &section;
  parse_text(SCRIPT_INPUT_SCRIPT, ". = 0x10;");
  uint32_t dot = 0;
  // An assignment to dot needs the last argument, through which the new location is returned. The
  // value 0x10 is relative to the section, so it means 0x2010: forward from 0x2004, but backward
  // from 0x2020, where the link ends.
  lexp_fold(first_assignment(), data, PHASE_ALLOCATING, 0x2004, &dot);
  EXPECT_EQ(dot, 0x2010u);
  EXPECT_EXIT(lexp_fold(first_assignment(), data, PHASE_ALLOCATING, 0x2020, &dot),
              testing::ExitedWithCode(1),
              "^built in linker script:1 cannot move location counter backwards "
              "\\(from 00002020 to 00002010\\)\n$");
}

}  // namespace
