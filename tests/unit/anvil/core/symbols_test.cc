// Symbols: labels and their redefinition, local and dollar labels, equates,
// and the final resolution with its loop and division reports.
#include "anvil/symbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/subsegs.h"
#include "assembler-fixture.h"
#include "tarn/syms.h"

namespace {

using SymbolsTest = AssemblerTest;

// The writer sets symbols_final before it resolves every symbol.
std::string resolve_finally(symbol *sym) {
  // The flag makes the results and reports of resolution final, and it stays set after the call.
  symbols_final = 1;
  testing::internal::CaptureStderr();
  resolve_symbol_value(sym);
  // The second call has to be silent: a symbol once resolved must not report its errors again,
  // which lets callers check that a message appears once.
  resolve_symbol_value(sym);
  return testing::internal::GetCapturedStderr();
}

TEST_F(SymbolsTest, LabelsAndRedefinition) {
  // Several labels may name one place. Repeating x is accepted while frag and offset are the same
  // as before.
  std::string messages = assemble("foo: bar: .long 1\nx: x: .long 2\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("foo")), 0u);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("bar")), 0u);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("x")), 4u);
  // Now x would be at offset 8, so it is refused and keeps its old value 4.
  messages = assemble("x: .long 3\n");
  EXPECT_NE(messages.find("Error: symbol `x' is already defined"), std::string::npos);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("x")), 4u);
}

TEST_F(SymbolsTest, CommonMeetsLabel) {
  std::string messages = assemble(".comm c, 4\n.data\n.long 0\nc: .long 1\n");
  EXPECT_EQ(messages, "");
  symbol *c = symbol_lookup("c");
  // The label turns the common symbol into a defined one. The value is 4 before and after, first
  // as length and then as offset, so the section is what shows the change.
  EXPECT_EQ(S_GET_SEGMENT(c), data_section);
  EXPECT_EQ(S_GET_VALUE(c), 4u);

  // With the label in .text instead, the common symbol stays and the message names its section and
  // length.
  messages = assemble(".comm t, 4\n.text\nt:\n");
  EXPECT_NE(messages.find("Error: symbol `t' is already defined as \"*COM*\"/4"), std::string::npos) << messages;
}

TEST_F(SymbolsTest, NumericLocalLabels) {
  assemble(".data\n1: .long 1f\n1: .long 1b\n.long 1b\n1:\n");
  EXPECT_EQ(numeric_label_instance(1), 3u);
  // The second argument counts ahead of the latest instance: 0 names instance 3, 1 the one still
  // to come.
  EXPECT_EQ(std::string(numeric_label_name(1, 0)), std::string("L1\0023", 4));
  EXPECT_EQ(std::string(numeric_label_name(1, 1)), std::string("L1\0024", 4));
  // The fixups hang on the chain of the subsection in the order of the source, so the first
  // belongs to the 1f and the next to the first 1b.
  frchain *chain = section_info_of(data_section)->first_frchain;
  fix *f = chain->first_fix;
  // 1f on the first line is instance 2; the two 1b are instance 2.
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(S_GET_NAME(f->add_symbol), "L1\0022");
  ASSERT_NE(f->next, nullptr);
  EXPECT_STREQ(S_GET_NAME(f->next->add_symbol), "L1\0022");
  EXPECT_EQ(S_GET_VALUE(f->next->add_symbol), 4u);
  EXPECT_TRUE(S_IS_LOCAL(f->add_symbol));
  EXPECT_EQ(std::string(numeric_label_name(0, 0)), std::string("L\002", 2));
  EXPECT_STREQ(local_label_describe("L1\0022"), "\"1\" (instance number 2 of a fb label)");
  EXPECT_STREQ(local_label_describe("plain"), "plain");
}

TEST_F(SymbolsTest, DollarLabels) {
  // Dollar labels are named like the numeric ones but with the byte 1 in place of 2, so label 1 of
  // each kind stays distinct.
  assemble("1$: .long 1$\nlabel: .long 1$\n");
  EXPECT_EQ(dollar_label_instance(1), 1u);
  // An ordinary label ends the dollar label's scope: 1$ now names the next.
  EXPECT_FALSE(dollar_label_is_defined(1));
  EXPECT_EQ(std::string(dollar_label_name(1, 1)), std::string("L1\0012", 4));
  EXPECT_STREQ(local_label_describe("L1\0012"), "\"1\" (instance number 2 of a dollar label)");
}

// With b undefined there is no number to compute, so the equate remains b plus 4, and a counts as
// undefined like b. Both operand fields are set to b.
TEST_F(SymbolsTest, EquateToUndefinedStaysAReference) {
  assemble("a = b + 4\n");
  symbol *a = symbol_lookup("a");
  EXPECT_EQ(resolve_finally(a), "");
  expression *value = S_GET_VALUE_EXPR(a);
  EXPECT_EQ(value->op, op_symbol);
  EXPECT_EQ(value->add_symbol, symbol_lookup("b"));
  EXPECT_EQ(value->op_symbol, symbol_lookup("b"));
  EXPECT_EQ(value->number, 4);
  EXPECT_TRUE(S_IS_EQUATED_FOR_RELOC(a));
  EXPECT_EQ(S_GET_SEGMENT(a), undefined_section);
}

TEST_F(SymbolsTest, DefinitionLoopIsReportedOnce) {
  assemble("a = a + 1\n");
  std::string messages = resolve_finally(symbol_lookup("a"));
  EXPECT_NE(messages.find("Error: symbol definition loop encountered at `a'"), std::string::npos);
  // The search starts after the first "loop", so finding nothing more proves a single report
  // although the symbol was resolved twice.
  EXPECT_EQ(messages.find("loop", messages.find("loop") + 1), std::string::npos) << messages;
}

TEST_F(SymbolsTest, LoopThroughBothOperandsEnds) {
  // a reaches itself through both operands, and b and c reach each other. Resolution has to notice
  // a symbol it is already working on, or it would never return.
  assemble("a = a + a\nb = c * 2\nc = b - 1\n");
  // Before the end, resolution may be tried any number of times.
  resolve_symbol_value(symbol_lookup("a"));
  resolve_symbol_value(symbol_lookup("b"));
  std::string messages = resolve_finally(symbol_lookup("a"));
  EXPECT_NE(messages.find("Error: symbol definition loop encountered at `a'"), std::string::npos);
  messages = resolve_finally(symbol_lookup("b"));
  // No name is checked here, because the loop may be noticed at b or at c.
  EXPECT_NE(messages.find("loop encountered"), std::string::npos) << messages;
}

TEST_F(SymbolsTest, DivisionByZeroAtFinalResolution) {
  // y is not yet known when x is read, so the division is kept and fails only at final resolution,
  // where the divisor counts as 1: x is 8.
  assemble("x = 8 / y\ny = 0\nz = -1 >> 28\n");
  symbol *x = symbol_lookup("x");
  EXPECT_EQ(S_GET_VALUE_EXPR(x)->op, op_divide);
  std::string messages = resolve_finally(x);
  EXPECT_NE(messages.find("Error: division by zero when setting `x'"), std::string::npos) << messages;
  EXPECT_EQ(S_GET_VALUE(x), 8u);
  // Logical both when folded and when resolved.
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("z")), 15u);
}

TEST_F(SymbolsTest, ResolutionMatchesFolding) {
  // w is defined last, so v and u cannot be folded while parsing and go through the resolver. It
  // must follow the same rules: a logical shift gives 15, and true is -1, so u is -3 + -1 = -4.
  assemble("v = w >> 28\nu = w * 3 + (w < 0)\nw = -1\n");
  symbols_final = 1;
  EXPECT_EQ(resolve_symbol_value(symbol_lookup("v")), 15u);
  EXPECT_EQ(resolve_symbol_value(symbol_lookup("u")), static_cast<uint32_t>(-4));
}

TEST_F(SymbolsTest, BadOperationsAreReported) {
  // Neither product can be expressed: q is never defined, and d1 and t1 lie in different sections.
  assemble("p = q * 2\n.data\nd1: .long 0\n.text\nt1: .long 0\nr = d1 * t1\n");
  symbols_final = 1;
  testing::internal::CaptureStderr();
  resolve_symbol_value(symbol_lookup("p"));
  resolve_symbol_value(symbol_lookup("r"));
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: undefined symbol `q' in operation"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: invalid sections for operation on `d1' and `t1'"), std::string::npos) << messages;
}

TEST_F(SymbolsTest, ExternalAndWeakFlags) {
  assemble("s: .long 0\n");
  symbol *s = symbol_lookup("s");
  S_SET_EXTERNAL(s);
  EXPECT_TRUE(S_IS_EXTERNAL(s));
  EXPECT_FALSE(S_IS_LOCAL(s));
  // Weak and external exclude each other: setting one drops the other, and clearing external
  // leaves weak alone.
  S_SET_WEAK(s);
  EXPECT_TRUE(S_IS_WEAK(s));
  EXPECT_FALSE(S_IS_EXTERNAL(s));
  S_CLEAR_EXTERNAL(s);
  EXPECT_TRUE(S_IS_WEAK(s));
  // A weak symbol forces a relocation only when the second argument is not zero.
  EXPECT_TRUE(S_FORCES_RELOC(s, 1));
  EXPECT_FALSE(S_FORCES_RELOC(s, 0));

  symbol *sec = section_symbol(data_section);
  // Asking again returns the same symbol, so each section has one.
  EXPECT_EQ(section_symbol(data_section), sec);
  EXPECT_TRUE(S_IS_SECTION_SYMBOL(sec));
  testing::internal::CaptureStderr();
  S_SET_EXTERNAL(sec);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: section symbols are already global"),
            std::string::npos);
}

TEST_F(SymbolsTest, SectionSymbolReusesAnUndefinedName) {
  assemble(".long .data\n");
  symbol *before = symbol_lookup(".data");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(before), undefined_section);
  // The record found before (possibly a small local one) now stands for the
  // section symbol.
  symbol *sym = section_symbol(data_section);
  EXPECT_EQ(symbol_lookup(".data"), sym);
  // The old pointer is judged by what it answers, not by equality with sym, since the two may be
  // different records.
  EXPECT_EQ(S_GET_SEGMENT(before), data_section);
  EXPECT_TRUE(S_IS_SECTION_SYMBOL(before));
}

TEST_F(SymbolsTest, TheListKeepsCreationOrder) {
  assemble("one: two: three:\n");
  symbol *two = symbol_lookup("two");
  // The head and tail are passed by address, because taking out the first or last symbol has to
  // move them.
  symbol_remove(two, &symbol_list_head, &symbol_list_tail);
  verify_symbol_chain(symbol_list_head, symbol_list_tail);
  // The removed symbol keeps its links, so a walk standing on it goes on.
  EXPECT_EQ(symbol_next(two), symbol_lookup("three"));
  // The symbol goes in before the given one, so the order becomes two, one, three.
  symbol_insert(two, symbol_lookup("one"), &symbol_list_head, &symbol_list_tail);
  verify_symbol_chain_of(two);
  std::string names;
  for (symbol *s = symbol_list_head; s != nullptr; s = symbol_next(s)) names += std::string(S_GET_NAME(s)) + " ";
  EXPECT_NE(names.find("two one three"), std::string::npos) << names;
}

}  // namespace
