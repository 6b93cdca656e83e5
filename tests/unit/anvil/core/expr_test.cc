// The expression parser: operator ranks, operands of every form, folding and
// what it leaves symbolic, with the messages of the error cases.
#include "anvil/expr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "anvil/config/atof-ieee.h"
#include "anvil/frags.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "assembler-fixture.h"

namespace {

// Runs the expression parser directly on a piece of text, with no directive around it. Tests that
// need labels or equates first create them through assemble, then parse against the symbols, frags
// and current section this leaves behind.
class ExprTest : public AssemblerTest {
 protected:
  // Parses one expression from `text`; returns the messages and leaves the
  // rest of the line in `rest`.
  std::string parse(const char *text, expression *e, tarn_section **section = nullptr) {
    // The added newline ends the statement, so an expression read in full leaves exactly "\n" in
    // rest. Text beyond the buffer's 255 characters would be cut off.
    snprintf(line_, sizeof line_, "%s\n", text);
    input_cursor = line_;
    // The limit stands on the terminating null, one past the newline.
    buffer_limit = line_ + strlen(line_);
    testing::internal::CaptureStderr();
    tarn_section *s = expression_parse(e);
    if (section) *section = s;
    // The remainder is copied, because the next call overwrites line_.
    rest = input_cursor;
    return testing::internal::GetCapturedStderr();
  }

  // A member rather than a local array, so that input_cursor still points at live storage after
  // parse returns.
  char line_[256];
  std::string rest;
};

struct constant_case {
  const char *text;
  int32_t value;
  const char *message;  // expected in the messages, or "" for none
  const char *rest;     // the text left unread
};

// Comparisons give -1 for true, but && and || give 1. Shifts are logical and take their count
// modulo 32: -1 >> 28 is 15, and 1 << 33 is 1 << 1 = 2. A zero divisor acts as 1 after the
// warning, so 7 / 0 is 7 and 7 % 0 is 0. A binary ! is or-not: 6 | ~0 = -1.
TEST_F(ExprTest, FoldsConstants) {
  // A leading 0 means octal, so "09" stops before the 9 and leaves it unread. 4294967295 wraps to
  // -1 in 32 bits, and a character constant is sign-extended, so 0xff is -1 too. A single = is no
  // operator and ends the expression.
  const constant_case cases[] = {
      {"2 + 3 * 4", 14, "", "\n"},
      {"1 + 2 | 4", 7, "", "\n"},
      {"(1 + 2) * 4", 12, "", "\n"},
      {"10 - 4 - 3", 3, "", "\n"},
      {"-1 >> 28", 15, "", "\n"},
      {"1 << 33", 2, "", "\n"},
      {"7 / 0", 7, "Warning: division by zero", "\n"},
      {"7 % 0", 0, "Warning: division by zero", "\n"},
      {"-7 / 2", -3, "", "\n"},
      {"6 ! 0", -1, "", "\n"},
      {"5 !! 3", 6, "", "\n"},
      {"5 ^ 3", 6, "", "\n"},
      {"3 == 3", -1, "", "\n"},
      {"3 <> 3", 0, "", "\n"},
      {"-1 < 0", -1, "", "\n"},
      {"2 >= 3", 0, "", "\n"},
      {"2 && 0", 0, "", "\n"},
      {"0 || 9", 1, "", "\n"},
      {"~0", -1, "", "\n"},
      {"!5", 0, "", "\n"},
      {"0x1f", 31, "", "\n"},
      {"0X1F", 31, "", "\n"},
      {"017", 15, "", "\n"},
      {"0b101", 5, "", "\n"},
      {"0B11", 3, "", "\n"},
      {"09", 0, "", "9\n"},
      {"4294967295", -1, "", "\n"},
      {"'A", 65, "", "\n"},
      {"-'A", -65, "", "\n"},
      {"'\xff", -1, "", "\n"},
      {"[2 + 2] * 2", 8, "", "\n"},
      {"1 +", 1, "Warning: missing operand; zero assumed", "\n"},
      {"(1 + 2", 3, "Error: missing ')'", "\n"},
      {"@", 0, "Error: bad expression", "\n"},
      {"3 = 4", 3, "", "= 4\n"},
  };
  for (const constant_case &c : cases) {
    expression e;
    std::string messages = parse(c.text, &e);
    EXPECT_EQ(e.op, op_constant) << c.text;
    EXPECT_EQ(e.number, c.value) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
    if (*c.message)
      EXPECT_NE(messages.find(c.message), std::string::npos) << c.text << ": " << messages;
    else
      EXPECT_EQ(messages, "") << c.text;
  }
}

TEST_F(ExprTest, KeepsBigNumbersAndFloats) {
  expression e;
  // A value beyond 32 bits goes to bignum_digits in 16-bit words, lowest first, with the number of
  // words in e.number: 2^32 is 0, 0, 1.
  parse("0x100000000", &e);
  EXPECT_EQ(e.op, op_big);
  EXPECT_EQ(e.number, 3);
  EXPECT_EQ(bignum_digits[0], 0);
  EXPECT_EQ(bignum_digits[1], 0);
  EXPECT_EQ(bignum_digits[2], 1);

  // Each of the four parts fills two 16-bit words, the last part lowest: 1 goes to words 0 and 1,
  // 12345678 to 2 and 3, 0 to 4 and 5, 333 to 6 and 7. Word 7 is zero and not counted, which
  // leaves 7.
  parse("0x333_0_12345678_1", &e);
  EXPECT_EQ(e.op, op_big);
  EXPECT_EQ(e.number, 7);
  EXPECT_EQ(bignum_digits[0], 1);
  EXPECT_EQ(bignum_digits[2], 0x5678);
  EXPECT_EQ(bignum_digits[3], 0x1234);
  EXPECT_EQ(bignum_digits[6], 0x333);

  std::string messages = parse("0x1_2", &e);
  EXPECT_NE(messages.find("Error: a bignum with underscores must have exactly 4 words"), std::string::npos);

  // Floats share op_big with the bignums and are told apart by a negative number: minus the
  // lower-case format letter, so 0F gives -'f'.
  for (const char *text : {"0e1.5", "0d1.5", "0r1.5", "0F1.5"}) {
    parse(text, &e);
    EXPECT_EQ(e.op, op_big) << text;
    EXPECT_EQ(e.number, -tolower(text[1])) << text;
    EXPECT_EQ(rest, "\n") << text;
  }
  // The minus is folded into the float itself, in the shared float_literal.
  parse("-0d2.5", &e);
  EXPECT_EQ(float_literal.sign, '-');

  // A sum cannot hold a float or a bignum, so such an operand becomes 0: 0 + 1 = 1.
  messages = parse("0e1.5 + 1", &e);
  EXPECT_NE(messages.find("Warning: left operand is a float; integer 0 assumed"), std::string::npos);
  EXPECT_EQ(e.op, op_constant);
  EXPECT_EQ(e.number, 1);
  messages = parse("1 + 0x100000000", &e);
  EXPECT_NE(messages.find("Warning: right operand is a bignum; integer 0 assumed"), std::string::npos);
  messages = parse("0d1e9999", &e);
  EXPECT_NE(messages.find("Error: bad floating-point constant: exponent overflow"), std::string::npos);
}

// L1 and L2 lie at offsets 0 and 4 of the same frag, so their distance is known during parsing.
TEST_F(ExprTest, LabelDifferencesFoldWithinOneFrag) {
  assemble("L1: .long 0\nL2: .long 0\n");
  expression e;
  parse("L2 - L1", &e);
  EXPECT_EQ(e.op, op_constant);
  EXPECT_EQ(e.number, 4);

  // Across frags the difference waits for the frag addresses.
  assemble(".p2align 3\nL3: .long 0\n");
  tarn_section *section;
  // The difference stays symbolic, yet its section is the absolute one: a distance within one
  // section does not depend on where the section ends up.
  parse("L3 - L1", &e, &section);
  EXPECT_EQ(e.op, op_subtract);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "L3");
  EXPECT_STREQ(S_GET_NAME(e.op_symbol), "L1");
  EXPECT_EQ(section, absolute_section);
}

TEST_F(ExprTest, SymbolsStaySymbolic) {
  expression e;
  tarn_section *section;
  // The constant is kept in e.number beside the symbol instead of making a new expression. Being
  // named in an expression also marks the symbol as used.
  parse("ext + 8", &e, &section);
  EXPECT_EQ(e.op, op_symbol);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "ext");
  EXPECT_EQ(e.number, 8);
  EXPECT_EQ(section, undefined_section);
  EXPECT_TRUE(S_IS_USED(e.add_symbol));

  // A product does not fit the form symbol plus number, so the constant 2 is wrapped in a symbol
  // of the absolute section and becomes op_symbol.
  parse("ext * 2", &e);
  EXPECT_EQ(e.op, op_multiply);
  EXPECT_EQ(S_GET_SEGMENT(e.op_symbol), absolute_section);

  parse("-ext", &e);
  EXPECT_EQ(e.op, op_uminus);
  EXPECT_EQ(e.add_symbol, symbol_lookup("ext"));

  // An equate with a known value folds like a number: 12 + 1 = 13.
  assemble("abs = 12\n");
  parse("abs + 1", &e);
  EXPECT_EQ(e.op, op_constant);
  EXPECT_EQ(e.number, 13);

  // The section name is appended to the operator's text, and the result is looked up as an
  // ordinary symbol.
  parse(".startof.(.text)", &e);
  EXPECT_EQ(e.op, op_symbol);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), ".startof..text");
  std::string messages = parse(".sizeof.(x", &e);
  EXPECT_NE(messages.find("Error: syntax error in .startof. or .sizeof."), std::string::npos);
}

// A sum of labels in two sections has no meaning and is refused while parsing; the difference is
// accepted without a message at this stage.
TEST_F(ExprTest, DifferentSectionsAreRefused) {
  assemble("t: .long 0\n.data\nd: .long 0\n");
  expression e;
  std::string messages = parse("t + d", &e);
  EXPECT_NE(messages.find("Error: operation combines symbols in different segments"), std::string::npos);
  messages = parse("t - d", &e);
  EXPECT_EQ(messages, "");
}

// The dot makes a symbol at the present offset of the current frag, here 8 after two longs.
TEST_F(ExprTest, CurrentLocation) {
  assemble(".long 1, 2\n");
  expression e;
  parse(".", &e);
  EXPECT_EQ(e.op, op_symbol);
  EXPECT_EQ(S_GET_VALUE(e.add_symbol), 8u);
  EXPECT_EQ(S_GET_FRAG(e.add_symbol), current_frag);
  parse("$", &e);
  EXPECT_EQ(e.op, op_symbol);

  // In the absolute section the location is a plain number, so the dot folds: 20 + 1 = 21.
  subseg_switch(absolute_section, 0);
  absolute_location = 20;
  parse(". + 1", &e);
  EXPECT_EQ(e.op, op_constant);
  EXPECT_EQ(e.number, 21);
}

TEST_F(ExprTest, LocalLabelReferences) {
  expression e;
  // A backward reference needs an earlier definition; without one it is reported and a constant
  // takes its place.
  std::string messages = parse("1b", &e);
  EXPECT_NE(messages.find("Error: backward ref to unknown label \"1:\""), std::string::npos);
  EXPECT_EQ(e.op, op_constant);

  // The name is L, the label number, the byte 2 and the instance. An octal escape takes at most
  // three digits, so "\0021" is the byte 2 followed by the character 1.
  parse("1f", &e);
  EXPECT_EQ(e.op, op_symbol);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "L1\0021");

  // 0b followed by a blank is label 0 backwards, not a binary number.
  assemble("0: .long 0\n");
  // Label 0 adds no digit to the name. After one definition, backwards means instance 1 and
  // forwards instance 2.
  parse("0b ", &e);
  EXPECT_EQ(e.op, op_symbol);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "L\0021");
  parse("0f", &e);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "L\0022");
}

}  // namespace
