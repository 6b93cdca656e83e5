// The name comparison that picks the closest target of the other byte
// order when "-EB" or "-EL" asks for one the output target is not.
#include <gtest/gtest.h>

#include "knit/knitlink.h"

namespace {

struct score_case {
  const char *candidate;
  const char *original;
  int score;
};

constexpr score_case score_cases[] = {
    {"elf32-powerpcle",  "elf32-powerpc",   13},   // "le" is no endian word: the prefix
    {"elf32-little",     "elf32-big",       60},   // equal without the words: ten times 6
    {"elf32-Little",     "ELF32-BIG",       60},   // case does not count
    {"elf32-littlearm",  "elf32-bigmips",   6},    // common prefix "elf32-"
    {"srec",             "elf32-big",       0},
};

TEST(KnitEndianTarget, ScoresNamesWithoutTheEndianWords) {
  for (const score_case &c : score_cases)
    EXPECT_EQ(endian_name_score(c.candidate, c.original), c.score)
        << c.candidate << " against " << c.original;
}

}  // namespace
