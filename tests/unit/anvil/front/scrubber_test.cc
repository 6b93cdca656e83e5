/*
 * Checks the scrubber, which squeezes blanks, drops comments and turns character constants into
 * numbers before the text is read as statements. The text waits in pending_input, and feed hands
 * it over piece by piece when scrub_chars asks for more. scrub drives that loop to the end of the
 * text inside its own pushed state. The table cases run through it with several piece sizes, and
 * the last case interrupts a half-finished line with another input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "anvil/messages.h"
#include "anvil/scrubber.h"

namespace {

std::string pending_input;
size_t pending_pos;
size_t input_chunk;

size_t feed(char *buffer, size_t size) {
  // The subtraction is unsigned, so pending_pos must not pass the end of the text. With
  // input_chunk 3, "nop\n" comes as 3 bytes, then 1, then 0, which marks the end.
  size_t n = std::min({size, input_chunk, pending_input.size() - pending_pos});
  memcpy(buffer, pending_input.data() + pending_pos, n);
  pending_pos += n;
  return n;
}

// Scrubs the whole text, handing the scrubber input and output space in
// pieces of the given sizes.
std::string scrub(const std::string &text, size_t in_chunk, size_t out_chunk) {
  pending_input = text;
  pending_pos = 0;
  input_chunk = in_chunk;
  scrub_saved_state *outer = app_push();
  std::string out;
  char area[64];
  for (;;) {
    // The output space is capped by the array, so an out_chunk of 4096 really offers 64 bytes at a
    // time.
    size_t n = scrub_chars(feed, area, std::min(out_chunk, sizeof area));
    if (n == 0)
      break;
    out.append(area, n);
  }
  app_pop(outer);
  return out;
}

struct scrub_case {
  const char *in;
  const char *out;
  const char *warning;  // part of a warning expected, or null for none
};

const scrub_case scrub_cases[] = {
    {"lwz  r3 , 4 ( r1 ) # load\n",   "lwz r3,4(r1)\n",                          nullptr},
    {"foo :\n",                        "foo:\n",                                  nullptr},
    {"\t.long a , b\n",                " .long a,b\n",                            nullptr},
    {".long a  b\n",                   ".long a b\n",                             nullptr},
    {"op a \\b\n",                     "op a \\b\n",                              nullptr},
    {"a ; b\n",                        "a; b\n",                                  nullptr},
    {"# 12 \"x.s\"\n",                 "\t.appline 12\n\t.appfile \"x.s\"\n",     nullptr},
    {"# 7 \"y.s\" 1 3\nnop\n",         "\t.appline 7\n\t.appfile \"y.s\"\nnop\n", nullptr},
    {"# a comment\nnop\n",             "\nnop\n",                                 nullptr},
    {".ascii \"a#b;c  d\"\n",          ".ascii \"a#b;c  d\"\n",                   nullptr},
    {"li 3,'A'\n",                     "li 3,65\n",                               nullptr},
    {"li 3,'\\n'\n",                   "li 3,10\n",                               nullptr},
    {"li 3,'7'\n",                     "li 3,55\n",                               nullptr},
    {"li 3,'1\n",                      "li 3,49\n",                               nullptr},
    {"a /* x\ny\nz */ b\nc\n",         "a b\n\n\nc\n",                            nullptr},
    {"s \"a\\\nb\"\nc\n",              "s \"a\\nb\"\n\nc\n",                      nullptr},
    {"x \"abc",                        "x \"abc\"\n",                             "end of file in string; inserted '\"'"},
    {"nop",                            "nop\n",                                   "end of file not at end of a line; newline inserted"},
    {"nop   ",                         "nop\n",                                  "end of file not at end of a line; newline inserted"},
    {"a /* open",                      "a\n",                                    "end of file in multiline comment"},
    {"li 3,'",                         "li 3,0\n",                                "end of file after a one-character quote"},
    {"# trailing",                     "\n",                                      "end of file in comment; newline inserted"},
};

TEST(Scrubber, LinesInLinesOutWithTheirWarnings) {
  scrub_begin();
  for (const scrub_case &c : scrub_cases) {
    // The same result whether the scrubber gets everything at once or has
    // to stop and resume after every byte of input or output.
    const size_t pieces[][2] = {{4096, 4096}, {1, 4096}, {4096, 1}, {3, 2}};
    for (const auto &p : pieces) {
      // Clears the counts before every run, so that a warning from one piece size cannot satisfy
      // the check for the next.
      msg_reset_for_testing();
      testing::internal::CaptureStderr();
      std::string out = scrub(c.in, p[0], p[1]);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, c.out) << "input [" << c.in << "] pieces " << p[0] << "/" << p[1];
      if (c.warning) {
        EXPECT_GE(warnings_reported(), 1) << c.in;
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      } else {
        EXPECT_EQ(warnings_reported(), 0) << c.in << ": " << err;
      }
    }
  }
  msg_reset_for_testing();
}

TEST(Scrubber, EscapesOfCharacterConstants) {
  // A letter with no special meaning after the backslash, such as q, stands for itself.
  const int cases[][2] = {{'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}, {'\'', '\''}, {'"', '"'}, {'q', 'q'}};
  for (const auto &c : cases)
    EXPECT_EQ(scrub_escape(c[0]), c[1]) << (char)c[0];
}

// A nested input pushed in the middle of a line leaves the outer line to be
// finished after it.
TEST(Scrubber, PushAndPopKeepTheHalfScrubbedLine) {
  scrub_begin();
  pending_input = "lwz  r3 , 4 ( r1 )\n";
  pending_pos = 0;
  input_chunk = 4096;
  scrub_saved_state *outermost = app_push();
  char area[8];
  // Room for only five characters stops the scrubber inside the line, with the rest still to come.
  size_t n = scrub_chars(feed, area, 5);
  std::string outer(area, n);
  scrub_saved_state *saved = app_push();
  std::string inner = scrub("x  ,  y\n", 4096, 4096);
  app_pop(saved);
  pending_input = "";
  // The inner text left the position at 8. It must go back to 0 along with the emptied text, or
  // feed's subtraction would wrap. With nothing left to feed, the rest of the outer line can only
  // come from the state app_pop restored.
  pending_pos = 0;
  for (;;) {
    n = scrub_chars(feed, area, sizeof area);
    if (n == 0)
      break;
    outer.append(area, n);
  }
  // States are popped in the reverse order of their pushes.
  app_pop(outermost);
  // The blank after the first word stays even before a comma, whereas the one after an operand
  // goes.
  EXPECT_EQ(inner, "x ,y\n");
  EXPECT_EQ(outer, "lwz r3,4(r1)\n");
}

}  // namespace
