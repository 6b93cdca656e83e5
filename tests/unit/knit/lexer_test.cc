/*
 * Checks which tokens the lexer returns for a text in each of its modes. Table rows give a mode, a
 * text and the expected tokens, which the fixture's tokens() produces by pushing the mode, reading
 * to the end and popping it. The same characters can be a number, a name or a keyword depending on
 * the mode, so many texts appear under more than one. Fatal errors and warnings are checked in
 * death tests, where the lexer may end the child process.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "knit_fixture.h"

namespace {

using knit_test::tokens;
using strings = std::vector<std::string>;

// Keywords are expected as token numbers, so a change in the order of the grammar's token
// declarations can require new numbers in these tables.
struct lex_case {
  lex_mode mode;
  const char *text;
  strings expected;
};

void PrintTo(const lex_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }


class KnitLexerModes : public testing::TestWithParam<lex_case> {};

TEST_P(KnitLexerModes, ReadsTheTokensOfItsMode) {
  const lex_case &c = GetParam();
  EXPECT_EQ(tokens(c.mode, c.text), c.expected) << c.text;
}

constexpr lex_mode E = MODE_EXPRESSION;
constexpr lex_mode S = MODE_SCRIPT;
constexpr lex_mode SE = MODE_SCRIPT_EXPRESSION;
constexpr lex_mode D = MODE_DEFSYM;
constexpr lex_mode M = MODE_MRI;

// A suffix can set the base: 101b is 4 + 1 = 5 and 17o is 8 + 7 = 15. K multiplies by 1024 after
// the digits are read, so 0x100K is 256 * 1024 = 262144 and $10k is 16 * 1024 = 16384. In
// script-expression mode a leading zero means octal, and the h suffix is not known, so 1fh splits
// into a number and a name. In script mode 1fh may be a file name and stays whole.
INSTANTIATE_TEST_SUITE_P(
    NumberForms, KnitLexerModes,
    testing::Values(
        lex_case{E, "bad", {"INT 0"}},
        lex_case{E, "cab", {"INT 0"}},
        lex_case{E, "10h", {"INT 16"}},
        lex_case{E, "101b", {"INT 5"}},
        lex_case{E, "17o", {"INT 15"}},
        lex_case{E, "$ff", {"INT 255"}},
        lex_case{E, "4K", {"INT 4096"}},
        lex_case{E, "2M", {"INT 2097152"}},
        lex_case{E, "0x", {"INT 0"}},
        lex_case{SE, "010", {"INT 8"}},
        lex_case{SE, "08", {"INT 0"}},
        lex_case{SE, "0x100", {"INT 256 big 100"}},
        lex_case{E, "0x100K", {"INT 262144"}},
        lex_case{SE, "$10k", {"INT 16384"}},
        lex_case{SE, "1fh", {"INT 1", "NAME fh"}},
        lex_case{S, "1fh 1e3 12", {"NAME 1fh", "NAME 1e3", "INT 12"}},
        lex_case{M, "10h $1f", {"INT 16", "INT 31"}}));

// SECTIONS is a keyword only where a script command can stand, and the match is case-sensitive.
// Names may contain "=" or "+" in some modes, so spaces decide: in expression mode a+b is one
// name, while a + b is three tokens. A star on its own is an operator but starts a name in *.o.
INSTANTIATE_TEST_SUITE_P(
    NamesAndKeywords, KnitLexerModes,
    testing::Values(
        lex_case{E, "SECTIONS sections", {"NAME SECTIONS", "NAME sections"}},
        lex_case{SE, "SECTIONS sections", {"token 286", "NAME sections"}},
        lex_case{S, "o org origin", {"token 321", "token 321", "NAME origin"}},
        lex_case{SE, "x=1;", {"NAME x=1", "';'"}},
        lex_case{S, "x=1;", {"NAME x=1", "';'"}},
        lex_case{E, "a+b a + b", {"NAME a+b", "NAME a", "'+'", "NAME b"}},
        lex_case{S, "*(.text) *.o", {"'*'", "'('", "NAME .text", "')'", "NAME *.o"}},
        lex_case{S, "/*x*/ a /* b */", {"NAME a"}},
        lex_case{SE, "-lc \"a b\"", {"LNAME c", "NAME a b"}},
        lex_case{SE, "a<<=b >>= c", {"NAME a", "token 264", "NAME b", "token 265", "NAME c"}},
        lex_case{E, "MAX MIN ENTRY", {"token 313", "token 314", "NAME ENTRY"}}));

// In defsym mode "=" and "+" end a name, so no spaces are needed. MRI input is read by lines: a
// "#" line vanishes together with its newline, the words after LISTING are dropped, and a star
// with text behind it drops the rest of the line, so 2*3 gives only 2. MRI keywords match in all
// upper or all lower case, which leaves Load a name.
INSTANTIATE_TEST_SUITE_P(
    DefsymAndMri, KnitLexerModes,
    testing::Values(
        lex_case{D, "a=b+1", {"NAME a", "'='", "NAME b", "'+'", "INT 1"}},
        lex_case{M, "BASE 2*3\n", {"token 344", "INT 2", "NEWLINE"}},
        lex_case{M, "# note\nload x.o\n", {"token 336", "NAME x.o", "NEWLINE"}},
        lex_case{M, "LISTING now\nend\n", {"token 333", "NEWLINE", "token 338", "NEWLINE"}},
        lex_case{M, "Load x", {"NAME Load", "NAME x"}},
        lex_case{M, "a *\n", {"NAME a", "'*'", "NEWLINE"}}));

TEST(KnitLexer, VersionModesSwitchOnBraces) {
  // A word outside the braces is a version tag and inside them a symbol pattern. The closing brace
  // must switch back, or V0 would be read as a pattern.
  EXPECT_EQ(tokens(MODE_VERSION_SCRIPT, "V1 { global: a*; local: *; } V0;\n"),
            (strings{"VERS_TAG V1", "'{'", "token 356", "':'", "VERS_IDENTIFIER a*", "';'",
                     "token 357", "':'", "VERS_IDENTIFIER *", "';'", "'}'", "VERS_TAG V0",
                     "';'"}));
  // Inner braces of an extern block keep the node mode.
  EXPECT_EQ(tokens(MODE_VERSION_SCRIPT, "{ extern \"C++\" { f; }; } # c\n;"),
            (strings{"'{'", "token 352", "NAME C++", "'{'", "VERS_IDENTIFIER f", "';'", "'}'",
                     "';'", "'}'", "';'"}));
}

TEST(KnitLexer, QuotedNameKeepsItsNewlineWithoutCountingIt) {
  script_line = 1;
  EXPECT_EQ(tokens(MODE_SCRIPT, "\"a\nb\" c"), (strings{"NAME a\nb", "NAME c"}));
}

TEST(KnitLexer, CountsLinesAcrossComments) {
  // The comment gives no token, though it spans two line breaks, and the names around it stay
  // separate.
  EXPECT_EQ(tokens(MODE_SCRIPT, "a /* one\n two\n */ b\n c"),
            (strings{"NAME a", "NAME b", "NAME c"}));
}

TEST(KnitLexerDeathTest, EndOfInputInsideACommentIsFatal) {
  // A plain TEST has no fixture to set the program name that begins the message.
  knit_config.program_name = "knit";
  EXPECT_EXIT(tokens(MODE_SCRIPT, "a /* never closed"), testing::ExitedWithCode(1),
              "^knit: EOF in comment\n$");
}

TEST(KnitLexerDeathTest, InvalidCharactersAreWarnedAbout) {
  // Checks made in the child do not reach the parent, so the comparison travels through the exit
  // status, 0 for a match and 3 otherwise. Each of the two spaces causes one warning and is
  // dropped, which leaves the three tokens counted in the last line.
  EXPECT_EXIT(
      {
        script_file_name = nullptr;
        strings got = tokens(MODE_DEFSYM, "a = 1");
        fprintf(stderr, "%zu\n", got.size());
        exit(got == (strings{"NAME a", "'='", "INT 1"}) ? 0 : 3);
      },
      testing::ExitedWithCode(0),
      "knit:built in linker script:1: ignoring invalid character ` ' in expression\n"
      "knit:built in linker script:1: ignoring invalid character ` ' in expression\n3\n");
}

TEST(KnitLexerDeathTest, InvalidCharacterOfAScriptInputIsFatal) {
  EXPECT_EXIT(
      {
        treating_as_script = true;
        script_file_name = "notes.txt";
        tokens(MODE_SCRIPT, "a \001");
      },
      testing::ExitedWithCode(1), "^notes.txt: file not recognized: File format not recognized\n$");
}

}  // namespace
