#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "knit/scanner.h"
#include "tools/mri-librarian.h"

namespace {

struct scan_result {
  std::string tokens;  // one word a token: a keyword's value, N, or F:text
  std::string echoed;
  int lines;
};

// The scanner runtime is shared with the linker's lexer: each scan leaves
// it released.
scan_result scan(const std::string &text) {
  FILE *input = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  char *echo_text = nullptr;
  size_t echo_size = 0;
  FILE *echo = open_memstream(&echo_text, &echo_size);
  mri_scan_stream(input, echo, false);
  scan_result result;
  for (int token = mri_lex(); token != MRI_END_OF_INPUT; token = mri_lex()) {
    if (!result.tokens.empty()) result.tokens += ' ';
    if (token == MRI_FILENAME)
      result.tokens += std::string("F:") + mri_token_text();
    else if (token == MRI_NEWLINE)
      result.tokens += 'N';
    else if (token < 256)
      result.tokens += static_cast<char>(token);
    else
      result.tokens += std::to_string(token);
  }
  result.lines = mri_script_line_count();
  yy_release_all();
  fclose(input);
  fclose(echo);
  result.echoed.assign(echo_text, echo_size);
  free(echo_text);
  return result;
}

TEST(MriLexer, TokensOfEachRule) {
  struct {
    const char *input;
    const char *tokens;
    const char *echoed;
    int lines;
  } cases[] = {
      // Keywords in one case only; mixed case or a longer run is a name.
      {"OPEN open Open OPENX", "274 274 F:Open F:OPENX", "", 0},
      {"addlib addmod clear create delete directory", "260 262 263 264 265 266", "", 0},
      {"END EXTRACT FULLDIR HELP LIST REPLACE SAVE VERBOSE", "267 268 269 270 261 272 273 258", "",
       0},
      {"dir/lib-1.a C:\\x $y_z.o", "F:dir/lib-1.a F:C:\\x F:$y_z.o", "", 0},
      {"ADDMOD a.o,b.o (c.o)\n", "262 F:a.o , F:b.o ( F:c.o ) N", "", 1},
      // A continuation counts a line but makes no token; a lone "+" is
      // echoed like any other stray character.
      {"ADDMOD a.o +\nb.o\n", "262 F:a.o F:b.o N", "", 2},
      {"a + b", "F:a F:b", "+", 0},
      {"\tSAVE\r\n#", "273 N", "\t\r#", 1},
      {"* all of it, (even) this\n; and this\nEND ; tail", "N N 267", "", 2},
      {"x*y", "F:x", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    scan_result result = scan(c.input);
    EXPECT_EQ(result.tokens, c.tokens);
    EXPECT_EQ(result.echoed, c.echoed);
    EXPECT_EQ(result.lines, c.lines);
  }
}

// A name longer than the runtime's buffer grows it instead of failing.
TEST(MriLexer, NameLongerThanTheBuffer) {
  std::string name(40000, 'n');
  scan_result result = scan("DELETE " + name + "\n");
  EXPECT_EQ(result.tokens, "265 F:" + name + " N");
}

}  // namespace
