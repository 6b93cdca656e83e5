/*
 * Runs a getopt-style scanner over whole command lines and checks the codes it returns, the
 * messages it prints and the order in which it leaves the words. Most tests call set_args to build
 * a vector and then scan, which calls a parser until it answers -1 and folds the results into one
 * string. The scanner keeps its position, argument and error switch in globals shared by its entry
 * points, so a scan begins by setting arg_index to 0, and the environment and switch are reset for
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/options.h"

namespace {

// Target of the "flag" row: "--flag" stores 7 here and the parser returns 0 instead of 7.
int verbose_flag;

// "verbose" and "version" share "ver" but differ in result, so "--ver" is ambiguous while
// "--verbo" is not. The order of rows matters: LongIndexAndResultPointer expects "flag" at index 4
// and "entry" at 6. The row of nulls ends the table.
const long_option long_table[] = {
    {"verbose", OPTION_NO_ARGUMENT, nullptr, 'v'},
    {"version", OPTION_NO_ARGUMENT, nullptr, 'V'},
    {"output", OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
    {"color", OPTION_OPTIONAL_ARGUMENT, nullptr, 'c'},
    {"flag", OPTION_NO_ARGUMENT, &verbose_flag, 7},
    {"xyz", OPTION_NO_ARGUMENT, nullptr, 300},
    {"entry", OPTION_REQUIRED_ARGUMENT, nullptr, 'e'},
    {nullptr, 0, nullptr, 0},
};

// Scans a whole command line and records each result, its argument and the
// messages, so that one expectation covers a whole scan.
struct OptionsTest : testing::Test {
  std::vector<std::string> words;
  // Points into the strings of words, so it is stale once words changes. The parser reorders these
  // pointers, while words keeps the order given.
  std::vector<char *> argv;
  std::string messages;

  OptionsTest() {
    // This variable turns permutation off, so one inherited from the caller's environment would
    // change the expected traces.
    unsetenv("POSIXLY_CORRECT");
    opt_print_errors = 1;
  }
  ~OptionsTest() override { unsetenv("POSIXLY_CORRECT"); }

  // Pointers are taken only after the list has reached its final place: a short string may hold
  // its characters inside itself, and moving it later would leave argv dangling.
  void set_args(std::vector<std::string> list) {
    words = std::move(list);
    argv.clear();
    for (auto &word : words) argv.push_back(word.data());
    // Matches the argv[argc] == nullptr rule of main. scan takes argc from words, so this entry is
    // not counted.
    argv.push_back(nullptr);
  }

  // "code[=argument]" for each call, separated by spaces, up to -1.
  std::string scan(const char *shortopts, const long_option *longopts = nullptr, bool long_only = false) {
    // Zero makes the scanner start over. RequireOrderStopsAtFirstNonOption also depends on it to
    // have POSIXLY_CORRECT noticed when it is set between two scans.
    arg_index = 0;
    std::string trace;
    testing::internal::CaptureStderr();
    // Bounds a parser that fails to reach -1. The trace then lacks "end", so the expectation fails
    // instead of the test hanging.
    for (int guard = 0; guard < 50; ++guard) {
      int argc = static_cast<int>(words.size());
      int code = !longopts   ? parse_short_options(argc, argv.data(), shortopts)
                 : long_only ? parse_long_only_options(argc, argv.data(), shortopts, longopts, nullptr)
                             : parse_long_options(argc, argv.data(), shortopts, longopts, nullptr);
      if (!trace.empty()) trace += ' ';
      if (code == -1) {
        trace += "end";
        break;
      }
      // Codes 33 to 127 print as a character and the others as a number: 'v' gives "v", while 0, 1
      // and 300 give "0", "1" and "300".
      trace += code < 128 && code > 32 ? std::string(1, static_cast<char>(code)) : std::to_string(code);
      // A '?' is traced bare whatever opt_argument holds. A ':' would show an argument, so the
      // expected ": end" also says that there was none.
      if (opt_argument && code != '?') trace += "=" + std::string(opt_argument);
    }
    messages = testing::internal::GetCapturedStderr();
    return trace;
  }

  // Joins the words in their present order to show any permutation. Writing i + 1 < size leaves
  // out the closing null and avoids unsigned wraparound on an empty vector.
  std::string vector_now() const {
    std::string joined;
    for (size_t i = 0; i + 1 < argv.size(); ++i) joined += (i ? " " : "") + std::string(argv[i]);
    return joined;
  }
};

TEST_F(OptionsTest, PermuteMovesNonOptionsBehindOptions) {
  set_args({"prog", "a", "-x", "b"});
  EXPECT_EQ(scan("x"), "x end");
  // After a permuting scan the index stands on the first non-option, here "a" in "prog -x a b".
  EXPECT_EQ(arg_index, 2);
  EXPECT_EQ(vector_now(), "prog -x a b");

  // Options scattered among several runs of operands: the operands must keep their own order, and
  // the index ends at 5, after the program name and four options.
  set_args({"prog", "f1", "f2", "-a", "f3", "-b", "-c", "f4", "f5", "f6", "-d"});
  EXPECT_EQ(scan("abcd"), "a b c d end");
  EXPECT_EQ(vector_now(), "prog -a -b -c -d f1 f2 f3 f4 f5 f6");
  EXPECT_EQ(arg_index, 5);
}

// A leading '+' or POSIXLY_CORRECT ends the scan at the first operand, so "-y" is not reported and
// nothing moves.
TEST_F(OptionsTest, RequireOrderStopsAtFirstNonOption) {
  set_args({"prog", "-x", "a", "-y"});
  EXPECT_EQ(scan("+xy"), "x end");
  EXPECT_EQ(arg_index, 2);

  setenv("POSIXLY_CORRECT", "1", 1);
  set_args({"prog", "a", "-x"});
  EXPECT_EQ(scan("x"), "end");
  EXPECT_EQ(arg_index, 1);
  // POSIXLY_CORRECT is still set here, which changes the wording from "invalid option" to "illegal
  // option".
  set_args({"prog", "-q"});
  EXPECT_EQ(scan("x"), "? end");
  EXPECT_EQ(messages, "prog: illegal option -- q\n");
  EXPECT_EQ(opt_failed_char, 'q');
}

// A leading '-' hands back each operand in its place as code 1, with the word as its argument,
// instead of moving it.
TEST_F(OptionsTest, ReturnInOrderGivesNonOptionsAsOne) {
  set_args({"prog", "a", "-x", "b"});
  EXPECT_EQ(scan("-x"), "1=a x 1=b end");
}

// The "--" itself moves in front of "a" with the options, but "-y" after it stays an operand.
// Index 3 is therefore "a", just past "--".
TEST_F(OptionsTest, DoubleDashEndsOptions) {
  set_args({"prog", "a", "-x", "--", "-y", "b"});
  EXPECT_EQ(scan("xy"), "x end");
  EXPECT_EQ(vector_now(), "prog -x -- a -y b");
  EXPECT_EQ(arg_index, 3);
}

// In "-xofile" x takes no argument, so the cluster goes on to o, which takes the rest, "file". An
// optional argument ("d::") must be in the same word, so "-d x" leaves x as an operand. A leading
// ':', even after '+', changes the result for a missing argument to ':' but keeps the message. The
// characters ':' and ';' are syntax in the option string and do not match as letters.
TEST_F(OptionsTest, ShortOptionArguments) {
  struct {
    std::vector<std::string> args;
    const char *shortopts;
    const char *trace;
    const char *messages;
  } cases[] = {
      {{"p", "-ofile"}, "o:", "o=file end", ""},
      {{"p", "-o", "file"}, "o:", "o=file end", ""},
      {{"p", "-xofile", "-x"}, "xo:", "x o=file x end", ""},
      {{"p", "-o"}, "o:", "? end", "p: option requires an argument -- o\n"},
      {{"p", "-o"}, ":o:", ": end", "p: option requires an argument -- o\n"},
      {{"p", "-o"}, "+:o:", ": end", "p: option requires an argument -- o\n"},
      {{"p", "-ddeep", "-d", "x"}, "d::", "d=deep d end", ""},
      {{"p", "-q"}, "x", "? end", "p: invalid option -- q\n"},
      {{"p", "-:"}, "x:", "? end", "p: invalid option -- :\n"},
      {{"p", "-;"}, "W;", "? end", "p: invalid option -- ;\n"},
      {{"p", "-", "-x"}, "x", "x end", ""},
  };
  for (auto &c : cases) {
    set_args(c.args);
    EXPECT_EQ(scan(c.shortopts), c.trace) << c.args[1] << " with " << c.shortopts;
    EXPECT_EQ(messages, c.messages) << c.args[1] << " with " << c.shortopts;
  }
}

// A unique prefix is enough, and an optional argument counts only after '=', so "--color x" yields
// no argument. Ambiguous and unknown names are reported with the whole word, "=1" included, while
// an unwanted argument is reported with the full option name alone.
TEST_F(OptionsTest, LongOptions) {
  struct {
    std::vector<std::string> args;
    const char *trace;
    const char *messages;
  } cases[] = {
      {{"p", "--ver"}, "? end", "p: option `--ver' is ambiguous\n"},
      {{"p", "--ver=1"}, "? end", "p: option `--ver=1' is ambiguous\n"},
      {{"p", "--verbose"}, "v end", ""},
      {{"p", "--verbo"}, "v end", ""},
      {{"p", "--out=a.o", "--out", "b.o", "--output=c.o"}, "o=a.o o=b.o o=c.o end", ""},
      {{"p", "--output"}, "? end", "p: option `--output' requires an argument\n"},
      {{"p", "--color", "x"}, "c end", ""},
      {{"p", "--color=auto"}, "c=auto end", ""},
      {{"p", "--verbose=yes"}, "? end", "p: option `--verbose' doesn't allow an argument\n"},
      {{"p", "--nothing=1"}, "? end", "p: unrecognized option `--nothing=1'\n"},
      {{"p", "--=1"}, "? end", "p: unrecognized option `--=1'\n"},
      {{"p", "--flag"}, "0 end", ""},
      {{"p", "--", "--verbose"}, "end", ""},
  };
  for (auto &c : cases) {
    set_args(c.args);
    EXPECT_EQ(scan("o:", long_table), c.trace) << c.args[1];
    EXPECT_EQ(messages, c.messages) << c.args[1];
  }
}

// The longer row stands first, so a search that took the first prefix match would answer 'a' for
// "--verbose". "--verbose-" fits only the longer row and does give 'a'.
TEST_F(OptionsTest, ExactNameWinsOverLongerRows) {
  const long_option table[] = {
      {"verbose-all", OPTION_NO_ARGUMENT, nullptr, 'a'},
      {"verbose", OPTION_NO_ARGUMENT, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  set_args({"p", "--verbose", "--verbose-"});
  EXPECT_EQ(scan("", table), "v a end");
}

TEST_F(OptionsTest, FailuresGiveSameResultsWithoutMessages) {
  // Four different failures in a row: an unwanted argument, an ambiguous name, an unknown letter
  // and a missing argument. Each must use up its word so that the next one is reached.
  set_args({"p", "--verbose=1", "--ver", "-q", "--output"});
  opt_print_errors = 0;
  EXPECT_EQ(scan("", long_table), "? ? ? ? end");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(opt_failed_char, 'o');

  set_args({"p", "--verbose=1"});
  scan("", long_table);
  // For a long option the failed character is the result value of the matched row, 'v' here and
  // 'o' for "--output" above.
  EXPECT_EQ(opt_failed_char, 'v');
  opt_print_errors = 1;
}

TEST_F(OptionsTest, LongIndexAndResultPointer) {
  set_args({"p", "--entry", "start", "--flag"});
  arg_index = 0;
  // Starts at a value that is no row number, so the check below shows that the parser stored one.
  int index = -1;
  verbose_flag = 0;
  EXPECT_EQ(parse_long_options(4, argv.data(), "", long_table, &index), 'e');
  EXPECT_EQ(index, 6);
  EXPECT_STREQ(opt_argument, "start");
  EXPECT_EQ(parse_long_options(4, argv.data(), "", long_table, &index), 0);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(verbose_flag, 7);
  EXPECT_EQ(parse_long_options(4, argv.data(), "", long_table, &index), -1);
}

// One dash may also begin a long name here. "-xq" matches no long name but starts with the known
// letter x, so it is read as a cluster; "-bogus" starts with an unknown letter and is reported
// whole. Messages show the dash as typed.
TEST_F(OptionsTest, LongOnlyMode) {
  struct {
    std::vector<std::string> args;
    const char *trace;
    const char *messages;
  } cases[] = {
      // A lone known letter is a short option even though "xyz" begins with x.
      {{"p", "-x"}, "x end", ""},
      {{"p", "-xyz"}, "300 end", ""},
      {{"p", "-verbose", "-out", "f"}, "v o=f end", ""},
      {{"p", "-xq"}, "x ? end", "p: invalid option -- q\n"},
      {{"p", "-bogus"}, "? end", "p: unrecognized option `-bogus'\n"},
      {{"p", "-flag=1"}, "? end", "p: option `-flag' doesn't allow an argument\n"},
      {{"p", "-ver"}, "? end", "p: option `-ver' is ambiguous\n"},
      {{"p", "--xyz"}, "300 end", ""},
      // The rest of a cluster is short options, never a long name.
      {{"p", "-xxyz"}, "x x ? ? end", "p: invalid option -- y\np: invalid option -- z\n"},
  };
  for (auto &c : cases) {
    set_args(c.args);
    EXPECT_EQ(scan("x", long_table, true), c.trace) << c.args[1];
    EXPECT_EQ(messages, c.messages) << c.args[1];
  }
}

// "W;" makes the argument of -W a long option, whose own argument may follow '=' or be the next
// word, as in "-W output b". A name found in no row falls back to plain W with its argument.
TEST_F(OptionsTest, WordAfterWSemicolonIsLongOption) {
  struct {
    std::vector<std::string> args;
    const char *trace;
    const char *messages;
  } cases[] = {
      {{"p", "-Wverbose"}, "v end", ""},
      {{"p", "-W", "out=a"}, "o=a end", ""},
      {{"p", "-W", "output", "b"}, "o=b end", ""},
      {{"p", "-W", "output"}, "? end", "p: option `output' requires an argument\n"},
      {{"p", "-Wver"}, "? end", "p: option `-W ver' is ambiguous\n"},
      {{"p", "-Wverbose=1"}, "? end", "p: option `-W verbose' doesn't allow an argument\n"},
      {{"p", "-Wcolor"}, "c end", ""},
      {{"p", "-Wunknown"}, "W=unknown end", ""},
      {{"p", "-W"}, "? end", "p: option requires an argument -- W\n"},
  };
  for (auto &c : cases) {
    set_args(c.args);
    EXPECT_EQ(scan("W;", long_table), c.trace) << c.args[1];
    EXPECT_EQ(messages, c.messages) << c.args[1];
  }
  // Without a long table there is nothing to look up, so W is an ordinary option with an argument.
  set_args({"p", "-Wverbose"});
  EXPECT_EQ(scan("W;"), "W=verbose end");
}

TEST_F(OptionsTest, RescanFromSavedIndexWithSecondTable) {
  // The linker's pattern: silence the scanner, try its main table, and on
  // failure scan the same word again with a second table.
  const long_option second[] = {{"extra", OPTION_NO_ARGUMENT, nullptr, 'E'}, {nullptr, 0, nullptr, 0}};
  set_args({"p", "--extra", "--verbose"});
  arg_index = 0;
  option_report_errors = 0;
  // Saved before the failing call, which moves past the word. Putting it back lets the second
  // table see "--extra" again.
  int saved = option_next_index;
  EXPECT_EQ(parse_long_only_options(3, argv.data(), "", long_table, nullptr), '?');
  option_next_index = saved;
  EXPECT_EQ(parse_long_options(3, argv.data(), "", second, nullptr), 'E');
  // The parsers share one position, so the main table carries on with "--verbose" after the second
  // table took "--extra".
  EXPECT_EQ(parse_long_only_options(3, argv.data(), "", long_table, nullptr), 'v');
  EXPECT_EQ(parse_long_only_options(3, argv.data(), "", long_table, nullptr), -1);
  option_report_errors = 1;
  // Compares the pointers themselves, not the text they point to.
  EXPECT_EQ(option_argument, opt_argument);
}

}  // namespace
