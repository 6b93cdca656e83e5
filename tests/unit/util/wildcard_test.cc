/*
 * A table drives a single test of wildcard_match: each row holds a pattern, a text, the flags and
 * the result they must give. Many rows repeat a pattern and text under other flags, so that the
 * pair shows what a flag changes. To cover a new rule, add a row; the loop picks it up by itself.
 */
#include <gtest/gtest.h>

#include "util/wildcard.h"

namespace {

struct wildcard_case {
  const char *pattern;
  const char *text;
  // WILDCARD_ bits joined with |, or 0 for plain matching.
  int flags;
  int expected;  // 0 match, 1 no match
};

const wildcard_case cases[] = {
    // pattern        text          flags                                   result
    {"*.o",           ".x.o",       WILDCARD_PERIOD,                        1},
    {"*.o",           ".x.o",       0,                                      0},
    {".*.o",          ".x.o",       WILDCARD_PERIOD,                        0},
    {"?x",            ".x",         WILDCARD_PERIOD,                        1},
    {"[.]x",          ".x",         WILDCARD_PERIOD,                        1},
    {"a*",            "a/b",        WILDCARD_PATH,                          1},
    {"a*",            "a/b",        0,                                      0},
    {"a*",            "ab/c",       WILDCARD_PATH | WILDCARD_LEADING_DIR,   0},
    {"a",             "a/b",        WILDCARD_LEADING_DIR,                   0},
    {"a",             "ab",         WILDCARD_LEADING_DIR,                   1},
    {"a*b",           "a/b",        WILDCARD_PATH,                          1},
    {"a*/b",          "ax/b",       WILDCARD_PATH,                          0},
    {"a**/b",         "a/b",        WILDCARD_PATH,                          0},
    {"a*/*",          "ax/y/z",     WILDCARD_PATH,                          1},
    {"a?b",           "a/b",        WILDCARD_PATH,                          1},
    {"a*?b",          "ax/b",       WILDCARD_PATH,                          1},
    {"a[/]b",         "a/b",        WILDCARD_PATH,                          1},
    {"a[!x]b",        "a/b",        WILDCARD_PATH,                          1},
    {"a[!x]b",        "a/b",        0,                                      0},
    {"*/*",           "d/.h",       WILDCARD_PATH | WILDCARD_PERIOD,        1},
    {"*/.h",          "d/.h",       WILDCARD_PATH | WILDCARD_PERIOD,        0},
    {"[]a]",          "]",          0,                                      0},
    {"[]a]",          "a",          0,                                      0},
    {"[!a-c]x",       "dx",         0,                                      0},
    {"[!a-c]x",       "bx",         0,                                      1},
    {"[^a-c]x",       "dx",         0,                                      0},
    {"[a-]",          "-",          0,                                      0},
    {"[a\\]]",        "]",          0,                                      0},
    {"[a-\\z]",       "m",          0,                                      0},
    {"[abc",          "a",          0,                                      1},
    {"A?C",           "abc",        WILDCARD_CASE_FOLD,                     0},
    {"A?C",           "abc",        0,                                      1},
    {"[A-C]",         "b",          WILDCARD_CASE_FOLD,                     0},
    {"\\*",           "*",          0,                                      0},
    {"\\*",           "x",          0,                                      1},
    {"\\*",           "\\x",        WILDCARD_NO_ESCAPE,                     0},
    {".text.*",       ".text.hot",  0,                                      0},
    {"*crtbegin?.o",  "crtbeginS.o", 0,                                     0},
    {"*a*b*c",        "xaybzc",     0,                                      0},
    {"*a*b*c",        "xaybz",      0,                                      1},
    {"",              "",           0,                                      0},
    {"",              "x",          0,                                      1},
    {"?",             "",           0,                                      1},
};

TEST(WildcardMatch, Cases) {
  for (const auto &c : cases) {
    // Zero means a match, the reverse of a bool, so results are compared as numbers. A failed
    // expectation does not stop the loop, and the message names the row, since all rows share this
    // one line.
    EXPECT_EQ(wildcard_match(c.pattern, c.text, c.flags), c.expected)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" flags " << c.flags;
  }
}

}  // namespace
