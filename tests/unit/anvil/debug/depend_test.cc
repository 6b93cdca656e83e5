// The dependency file: make quoting, wrapping and the rule written at the
// end of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "anvil/as.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/depend.h"

namespace {

// Quotes the name twice: into a memory stream for its text, then with no stream. Both runs must
// return the same length, the number of bytes written, as a caller may measure without writing.
std::string quoted(const char *name) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  int length = make_quote(stream, name);
  // The stream sets text and size when it is flushed or closed, so they are read only after this.
  // The buffer is then the caller's to free.
  fclose(stream);
  std::string result(text, size);
  free(text);
  EXPECT_EQ(length, static_cast<int>(result.size())) << name;
  EXPECT_EQ(make_quote(nullptr, name), length) << name;
  return result;
}

TEST(DependTest, NamesAreQuotedForMake) {
  const struct {
    const char *name;
    const char *expected;
  } cases[] = {
      {"plain.s", "plain.s"},      {"a b.s", "a\\ b.s"},     {"tab\tx", "tab\\\tx"}, {"$x.s", "$$x.s"},
      {"dir\\ x", "dir\\\\\\ x"}, {"end\\", "end\\\\"},     {"mid\\dle", "mid\\dle"}, {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(quoted(c.name), c.expected) << c.name;
}

class DependencyFileTest : public AssemblerTest {};

// One run's worth: the list lives for the whole process, as in a run.
TEST_F(DependencyFileTest, RuleNamesNewestFirstOnceEachAndWraps) {
  std::string rule_path = temporary_path("deps.d");
  std::string long_a(40, 'a');
  std::string long_b(40, 'b');
  dependency_start(rule_path.c_str());
  dependency_add("main.s");
  dependency_add("a.inc");
  dependency_add("main.s");
  dependency_add("a.inc");
  dependency_add("");
  dependency_add(long_a.c_str());
  // With the target, "main.o: " and one long name take 48 columns; the second would make 89, so
  // the rule wraps between them.
  dependency_add(long_b.c_str());
  const char *saved_output = output_file_name;
  output_file_name = "main.o";
  dependency_write();
  output_file_name = saved_output;

  std::ifstream in(rule_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "main.o: " + long_b + " \\\n " + long_a + " a.inc main.s\n");
  std::remove(rule_path.c_str());
}

}  // namespace
