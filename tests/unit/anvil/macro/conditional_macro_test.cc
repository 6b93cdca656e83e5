// Conditional assembly, macros and repeat blocks, checked on the bytes they
// leave in ".data" and on their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/cond.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/macro.h"
#include "anvil/read.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"

namespace {

// Conditional state is cleared before a run, so that an `.if` left open by an earlier test cannot
// swallow this one's source, and cleared again before the base fixture tears down. SetUp as a
// whole also restarts the macro count, which is why the `\@` row in MacroCalls expects 0 and 1
// although earlier rows have already expanded macros.
class MacroTest : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    conditional_reset_for_testing();
    macro_module_begin(0, 0, 0, macro_expression_value);
  }
  void TearDown() override {
    conditional_reset_for_testing();
    AssemblerTest::TearDown();
  }
  // The ".data" bytes of `body` and its messages.
  std::vector<uint8_t> data_of(const std::string &body, std::string *messages) {
    *messages = assemble(".data\n" + body);
    return section_bytes(data_section);
  }
  // Bytes are compared in rows that expect an error too, which pins down what is still assembled
  // around the faulty line.
  struct source_case {
    const char *source;
    std::vector<uint8_t> bytes;
    const char *message;  // a part of the messages, or "" for none
  };
  // Rows get their own SetUp and TearDown inside the pair that the test framework already makes.
  // The first row therefore sets up twice running and the last one tears down twice, so both hooks
  // must stand being repeated.
  void check_cases(const std::vector<source_case> &cases) {
    for (const source_case &c : cases) {
      SetUp();
      std::string messages;
      std::vector<uint8_t> bytes = data_of(c.source, &messages);
      EXPECT_EQ(bytes, c.bytes) << c.source;
      // With a text, other messages may appear beside it; with "" nothing may be printed at all,
      // warnings included. The pointer is read here, so a row must not leave it null.
      if (*c.message)
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.source << "\n" << messages;
      else
        EXPECT_EQ(messages, "") << c.source;
      TearDown();
    }
  }
};

// The first true branch wins: in the second row `.elseif 1` is true as well, but only byte 1 is
// left. A symbol counts for `.ifdef` from its definition on, so the same test fails before
// `later:` and holds after it. A malformed `.ifdef` or `.ifeqs` opens no conditional, so the byte
// after it is assembled and no `.endif` is needed, while `.if x` reports its error and skips its
// text.
TEST_F(MacroTest, ConditionalForms) {
  const std::vector<source_case> cases = {
      {".if 0\n.byte 1\n.else\n.byte 2\n.endif\n", {2}, ""},
      {".if 1\n.byte 1\n.elseif 1\n.byte 2\n.else\n.byte 3\n.endif\n", {1}, ""},
      {".if 0\n.byte 1\n.elseif 0\n.byte 2\n.elseif 1\n.byte 3\n.endif\n", {3}, ""},
      {".ifeq 0\n.byte 1\n.endif\n.iflt -1\n.byte 2\n.endif\n.ifgt 0\n.byte 3\n.endif\n", {1, 2}, ""},
      {".ifle 0\n.byte 1\n.endif\n.ifge -1\n.byte 2\n.endif\n.ifne 5\n.byte 3\n.endif\n", {1, 3}, ""},
      // Skipped text is not assembled at all, but its conditionals nest.
      {".if 0\nbogus r1\n.nonsense\n.if 1\n.byte 1\n.endif\n.byte 2\n.else\n.byte 3\n.endif\n", {3}, ""},
      {".if 0\n.if 1\n.else\n.byte 1\n.endif\n.endif\n", {}, ""},
      {".ifdef later\n.byte 1\n.endif\nlater:\n.ifdef later\n.byte 2\n.endif\n", {2}, ""},
      {".ifndef nothing\n.byte 1\n.endif\n.ifnotdef nothing\n.byte 2\n.endif\n", {1, 2}, ""},
      {".ifc a,a   \n.byte 1\n.endif\n.ifc a,b\n.byte 2\n.endif\n.ifnc a,b\n.byte 3\n.endif\n", {1, 3}, ""},
      {".ifeqs \"ab\", \"ab\"\n.byte 1\n.endif\n.ifnes \"a\",\"b\"\n.byte 2\n.endif\n", {1, 2}, ""},
      {".if x\n.byte 1\n.endif\n", {}, "Error: non-constant expression in \".if\" statement"},
      {".endif\n", {}, "Error: \".endif\" without \".if\""},
      {".else\n", {}, "Error: \".else\" without matching \".if\""},
      {".elseif 1\n", {}, "Error: \".elseif\" without matching \".if\""},
      {".ifdef 1\n.byte 1\n", {1}, "Error: invalid identifier for \".ifdef\""},
      {".ifeqs \"a\"\n.byte 1\n", {1}, "Error: .ifeqs syntax error"},
      {".ifc a\n.endif\n", {}, "Error: bad format for ifc or ifnc"},
  };
  check_cases(cases);
}

// Single-quoted texts reach .ifc only in text the scrubber leaves alone.
TEST_F(MacroTest, IfcQuotedTextsKeepTheirBlanks) {
  // `#NO_APP` has to be the very first line to switch the scrubber off. The quoted 'a ' keeps its
  // blank and so differs from a, which skips byte 1; the doubled quotes are the same on both
  // sides, which keeps byte 2.
  std::string messages = assemble(
      "#NO_APP\n.data\n.ifc 'a ',a\n.byte 1\n.endif\n.ifc 'it''s','it''s'\n.byte 2\n.endif\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({2}));
}

TEST_F(MacroTest, ElseTwiceAndElseifAfterElseNameBothPlaces) {
  std::string messages = assemble(".if 0\n.else\n.else\n.endif\n");
  EXPECT_NE(messages.find("test.s:3: Error: duplicate \"else\""), std::string::npos) << messages;
  EXPECT_NE(messages.find("test.s:2: Error: here is the previous \"else\""), std::string::npos) << messages;
  EXPECT_NE(messages.find("test.s:1: Error: here is the previous \"if\""), std::string::npos) << messages;
  // A new SetUp drops the first source, so that the lines and conditionals of the second start
  // afresh.
  SetUp();
  messages = assemble(".if 0\n.else\n.elseif 1\n.endif\n");
  EXPECT_NE(messages.find("test.s:3: Error: \".elseif\" after \".else\""), std::string::npos) << messages;
}

TEST_F(MacroTest, ConditionalOpenAtTheEnd) {
  // The byte sits in the untaken `.else` part, and assembling reports nothing about the open
  // `.if`: that check is a call of its own.
  std::string messages = assemble(".data\n.if 1\n.else\n.byte 1\n");
  EXPECT_EQ(messages, "");
  // conditional_check_closed runs outside assemble, so its output has to be caught here. No SetUp
  // may come between the two, since it would clear the conditional that is still open.
  testing::internal::CaptureStderr();
  conditional_check_closed(-1);
  messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: end of file inside conditional"), std::string::npos) << messages;
  EXPECT_NE(messages.find("test.s:2: Error: here is the start of the unterminated conditional"), std::string::npos);
  EXPECT_NE(messages.find("test.s:3: Error: here is the \"else\" of the unterminated conditional"),
            std::string::npos);
  // A macro that leaves a conditional open is told at its end.
  SetUp();
  // In this case the complaint comes out of assemble itself, when the expansion of m runs out with
  // its `.if` open.
  messages = assemble(".macro m\n.if 1\n.endm\nm\n");
  EXPECT_NE(messages.find("Error: end of macro inside conditional"), std::string::npos) << messages;
}

// Calls ignore the case of a macro's name, but `.purgem M` leaves m defined and says nothing. An
// empty argument takes the default, so `m 2,` gives 2 and 7. In `\x\()0` the empty `\()` ends the
// parameter name, so 1 gives 10. Arguments are passed on as text: `down 2` calls itself with 2-1
// and then 2-1-1, whose value 0 stops the recursion. `.exitm` inside an open `.if` also drops that
// conditional, so byte 3 after the call is still assembled.
TEST_F(MacroTest, MacroCalls) {
  const std::vector<source_case> cases = {
      {".macro Foo a\n.byte \\a\n.endm\nfoo 1\nFOO 2\nFoo 3\n", {1, 2, 3}, ""},
      {".macro m a, b=7\n.byte \\a, \\b\n.endm\nm 1\nm 2,\nm 3, 4\nm 5 6\n", {1, 7, 2, 7, 3, 4, 5, 6}, ""},
      {".macro m a=1, b=2\n.byte \\a, \\b\n.endm\nm b=5\nm a=3 b=4\n", {1, 5, 3, 4}, ""},
      {".macro m\n.byte \\@\n.endm\nm\nm\n", {0, 1}, ""},
      {".macro m x\n.ascii \"\\x\"\n.endm\nm \"a b\"\n", {'a', ' ', 'b'}, ""},
      {".macro m x\n.byte \\x\\()0\n.endm\nm 1\n", {10}, ""},
      {".macro m x\n.byte &x&0, \\(1)\n.endm\nm 2\n", {20, 1}, ""},
      // A body that calls the macro again one level down.
      {".macro down n\n.byte \\n\n.if \\n\ndown \\n-1\n.endif\n.endm\ndown 2\n", {2, 1, 0}, ""},
      {".macro m a\n.byte 1\n.exitm\n.byte 2\n.endm\nm\n.byte 3\n", {1, 3}, ""},
      {".macro m a\n.if 1\n.byte 1\n.exitm\n.endif\n.endm\nm\n.byte 3\n", {1, 3}, ""},
      {".macro m\n.byte 1\n.endm\n.purgem M\nm\n.purgem m\n", {1}, ""},
      {".macro m a=1 b=2\n.endm\nm b=1 2\n", {}, "Error: can't mix positional and keyword arguments"},
      {".macro m a\n.endm\nm 1, 2\n", {}, "Error: too many positional arguments"},
      {".macro m a\n.endm\nm c=1\n", {}, "Error: macro formal argument does not exist"},
      {".macro m\n.byte 1\n", {}, "test.s:2: Error: unexpected end of file in macro definition"},
      {".macro byte\n.endm\n", {}, ""},
      {".macro .byte\n.endm\n", {}, "Warning: attempt to redefine pseudo-op `.byte' ignored"},
      {".macro m\n.byte 1\n.endm\n.purgem m\n.macro m\n.byte 2\n.endm\nm\n", {2}, ""},
      {".macro m\n.byte 1\n.endm\n.macro M\n.byte 2\n.endm\nm\n", {2}, ""},
  };
  check_cases(cases);
}

// A count of 0 drops the block, and nested blocks multiply: the inner pair of 2s appears in both
// rounds of the outer one. `.irp` without values still runs once with an empty parameter, so `9\x`
// becomes 9. A block without its end leaves no bytes, not even one copy.
TEST_F(MacroTest, RepeatAndIterationBlocks) {
  const std::vector<source_case> cases = {
      {".rept 3\n.byte 1\n.endr\n", {1, 1, 1}, ""},
      {".rept 0\n.byte 1\n.endr\n.byte 2\n", {2}, ""},
      {".rep 2\n.byte 1\n.rept 2\n.byte 2\n.endr\n.endr\n", {1, 2, 2, 1, 2, 2}, ""},
      {".irp x,1,2,3\n.byte \\x\n.endr\n", {1, 2, 3}, ""},
      {".irp x\n.byte 9\\x\n.endr\n", {9}, ""},
      {".irpc c,123\n.byte \\c\n.endr\n", {1, 2, 3}, ""},
      {".irep x,4 5\n.byte \\x\n.endr\n", {4, 5}, ""},
      {".rept 2\n.byte 1\n", {}, "Error: REPT without ENDR"},
      {".irp x,1\n.byte 1\n", {}, "Error: unexpected end of file in irp or irpc"},
      {".irp ,1\n.endr\n", {}, "Error: missing model parameter"},
      {".endr\n", {}, "Warning: .endr encountered without preceeding .rept, .irc, or .irp"},
      {".macro m\n.endm\nl: .byte 1\n.rept 1\n.byte 2\n.endr\n.byte 3\n", {1, 2, 3}, ""},
  };
  check_cases(cases);
}

TEST_F(MacroTest, MessagesInsideExpansionsNameTheCallLine) {
  std::string messages = assemble(".data\n.macro m\n.byte x+\n.endm\n\nm\n.byte 1, 2,\n");
  EXPECT_NE(messages.find("test.s:6: Warning"), std::string::npos) << messages;
  EXPECT_NE(messages.find("test.s:7:"), std::string::npos) << messages;
}

// Both stop the run: the first never ends, the second would not fit in memory.
TEST_F(MacroTest, EndlessExpansionsAreFatal) {
  // This style runs the test again in a new process up to the death statement, so the files are
  // written there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string endless = write_file("endless.s", ".macro m\nm\n.endm\nm\n");
  EXPECT_EXIT(assemble_source_file(endless.c_str()), testing::ExitedWithCode(1), "macros nested too deeply");
  std::string huge = write_file("huge.s", ".rept 0x7fffffff\n.byte 1, 2, 3\n.endr\n");
  // The 12 bytes are the body once the blanks after its commas are gone: `.byte 1,2,3` and the
  // line end. The count just fits a signed 32-bit number, but 12 times it does not.
  EXPECT_EXIT(assemble_source_file(huge.c_str()), testing::ExitedWithCode(1),
              "Fatal error: .rept count 2147483647 too large: 12 bytes to repeat");
}

// Outside an expansion there is nothing to leave, and the rest of the source
// must still be read.
TEST_F(MacroTest, ExitmOutsideAMacroKeepsTheSource) {
  std::string messages;
  EXPECT_EQ(data_of(".byte 1\n.exitm\n.byte 2\n", &messages), bytes_of({1, 2}));
  EXPECT_EQ(messages, "");
}

TEST_F(MacroTest, MriLocalNamesAreNumberedAcrossExpansions) {
  // MRI mode is global and outlives this test unless it is switched back at the end.
  macro_set_mri(1);
  string_buffer line;
  string_buffer label;
  sb_new(&line);
  sb_new(&label);
  // The name is taken from `line` because `label` is left empty.
  sb_add_string(&line, "m");
  const char *body = " LOCAL a\na:\n ENDM\n";
  std::string rest(body);
  static std::string *text = &rest;
  static size_t used;
  used = 0;
  // The reader has no captures and reaches its text through the static variables. It appends one
  // line to `out` without the line end and returns '\n', or 0 once the text is used up.
  auto reader = [](string_buffer *out) -> int {
    while (used < text->size()) {
      char c = (*text)[used++];
      if (c == '\n')
        return '\n';
      sb_add_char(out, c);
    }
    return 0;
  };
  const char *name = nullptr;
  EXPECT_EQ(macro_define(0, &line, &label, reader, &name), nullptr);
  EXPECT_STREQ(name, "m");
  std::string expansions;
  for (int i = 0; i < 2; ++i) {
    // `out` is not prepared here: a successful call hands back a buffer that the loop must
    // release.
    string_buffer out;
    const char *error = nullptr;
    ASSERT_EQ(macro_call_check("M", &out, &error), 1);
    EXPECT_EQ(error, nullptr);
    expansions.append(out.text, out.length);
    sb_release(&out);
  }
  // The `LOCAL` line leaves only its leading blank and the `ENDM` line nothing. The second
  // expansion goes on to LL0002, so that two calls do not define one label twice.
  EXPECT_EQ(expansions, " \nLL0001:\n \nLL0002:\n");
  macro_set_mri(0);
  sb_release(&line);
  sb_release(&label);
}

// The capacity is a power of two: 5 stands for 32 bytes, and 100 characters pass 64 and need 128,
// which is power 7.
TEST(StringBuffer, GrowsByPowersAndKeepsItsText) {
  string_buffer sb;
  sb_new(&sb);
  EXPECT_EQ(sb.power, 5);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    sb_add_char(&sb, 'a' + i % 26);
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(sb.power, 7);
  EXPECT_EQ(std::string(sb_terminate(&sb)), expected);
  sb_reset(&sb);
  // The blank and the tab take positions 0 and 1, so skipping white stops at the comma in 2.
  // Skipping a comma also takes the blank behind it and stops at x in 4.
  sb_add_string(&sb, " \t, x");
  EXPECT_EQ(sb_skip_white(0, &sb), 2u);
  EXPECT_EQ(sb_skip_comma(0, &sb), 4u);
  sb_name(&sb);
  // sb_name counts one more byte than the five characters that were added.
  EXPECT_EQ(sb.length, 6u);
  sb_release(&sb);
}

}  // namespace
