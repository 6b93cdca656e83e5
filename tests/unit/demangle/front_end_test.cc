/*
 * Covers the layer that picks a demangling engine from the option bits or, when they name no
 * style, from the current style. It also checks the Ada form, the conversion of operator names in
 * both directions, the marker characters, and the small readers for counts and qualifiers. The
 * current style and the marker outlive a call, so tests that change them have to put them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "util/demangle-classic.h"
#include "util/demangle.h"

namespace {

// demangle_symbol's result as a string, "(null)" when it refuses.
std::string demangled(const char *name, int options) {
  std::unique_ptr<char, decltype(&free)> text(demangle_symbol(name, options), free);
  return text ? text.get() : "(null)";
}

// The current style is process-wide; every test leaves it at auto.
class DemangleFrontEnd : public ::testing::Test {
 protected:
  // This runs even when a test fails part way, so a style set in its middle cannot reach the next
  // test. The marker is not restored here.
  void TearDown() override { demangle_set_style(DEMANGLE_STYLE_AUTO); }
};

TEST_F(DemangleFrontEnd, StylesByNameAndValue) {
  EXPECT_EQ(demangle_style_by_name("arm"), 0x800);
  EXPECT_EQ(demangle_style_by_name("kavo-v3"), 0x4000);
  // Here -1 is the answer for a known name, while 0 means the name was not recognised. Matching
  // needs the whole name in the right case.
  EXPECT_EQ(demangle_style_by_name("none"), -1);
  EXPECT_EQ(demangle_style_by_name("ARM"), 0);
  EXPECT_EQ(demangle_style_by_name("ar"), 0);

  // An unknown value is refused with 0 and leaves the current style as it was.
  EXPECT_EQ(demangle_set_style(0x3), 0);
  EXPECT_EQ(demangle_current_style(), DEMANGLE_STYLE_AUTO);
  EXPECT_EQ(demangle_set_style(DEMANGLE_STYLE_HP), DEMANGLE_STYLE_HP);
  EXPECT_EQ(demangle_current_style(), DEMANGLE_STYLE_HP);
}

TEST_F(DemangleFrontEnd, StyleChoosesTheEngine) {
  // Auto: "_Z" names go to the "_Z" engine, the others to the classic one.
  EXPECT_EQ(demangled("_Z3fooi", 0), "foo(int)");
  EXPECT_EQ(demangled("foo__Fi", DEMANGLE_PARAMS), "foo(int)");
  // The classic engine omits the argument list unless DEMANGLE_PARAMS is given, whereas the "_Z"
  // name above prints its arguments with options 0.
  EXPECT_EQ(demangled("foo__Fi", 0), "foo");

  // Under kavo-v3 the "_Z" engine's refusal is final.
  EXPECT_EQ(demangled("foo__Fi", DEMANGLE_PARAMS | DEMANGLE_STYLE_KAVO_V3), "(null)");
  // The classic styles do not read "_Z" names.
  EXPECT_EQ(demangled("_Z3fooi", DEMANGLE_PARAMS | DEMANGLE_STYLE_KAVO), "(null)");
  // Java: names outside the scheme come back unchanged, never classic.
  EXPECT_EQ(demangled("foo__Fi", DEMANGLE_JAVA), "foo__Fi");
  EXPECT_EQ(demangled("_ZN4java4lang6Object8toStringEv", DEMANGLE_JAVA),
            "java.lang.Object.toString()");

  // Options without style bits take the current style's.
  demangle_set_style(DEMANGLE_STYLE_ARM);
  // Neither call names a style, so arm decides both: its template form is read, and the "_Z" name
  // that auto accepted is refused.
  EXPECT_EQ(demangled("f__12Foo__pt__2_iFi", DEMANGLE_PARAMS), "Foo<int>::f(int)");
  EXPECT_EQ(demangled("_Z3fooi", DEMANGLE_PARAMS), "(null)");

  // With this style the input comes back unchanged, so a non-null result does not show that the
  // name was mangled.
  demangle_set_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(demangled("_Z3fooi", 0), "_Z3fooi");
  EXPECT_EQ(demangled("not mangled", 0), "not mangled");
}

TEST_F(DemangleFrontEnd, AdaForm) {
  struct ada_case {
    const char *name;
    const char *expected;
  };
  // In pkg__proc__2 the first "__" becomes a dot and the numeric suffix is dropped, giving
  // pkg.proc; "$3" and "___XVE" are dropped the same way. A name that does not fit the scheme is
  // wrapped in angle brackets, but one already wrapped is not wrapped again.
  const ada_case cases[] = {
      {"_ada_pkg__proc",     "pkg.proc"},
      {"pkg__proc__2",       "pkg.proc"},
      {"pkg__proc$3",        "pkg.proc"},
      {"pkg__proc___XVE",    "pkg.proc"},
      {"12",                 "(null)"},
      {"Pkg",                "<Pkg>"},
      {"_pkg",               "<_pkg>"},
      {"<pkg>",              "<pkg>"},
      {"pkg___b",            "<pkg___b>"},
      {"pkg__a b",           "<pkg__a b>"},
      {"x",                  "(null)"},
      {"_ada_",              ""},
  };
  for (const ada_case &c : cases)
    EXPECT_EQ(demangled(c.name, DEMANGLE_STYLE_ADAX), c.expected) << c.name;
}

TEST_F(DemangleFrontEnd, MangleOperatorName) {
  EXPECT_STREQ(mangle_operator_name("+", 0), "plus");
  EXPECT_STREQ(mangle_operator_name("+", DEMANGLE_ANSI), "pl");
  EXPECT_STREQ(mangle_operator_name("*=", DEMANGLE_ANSI), "amu");
  EXPECT_STREQ(mangle_operator_name("*", 0), "mult");
  EXPECT_STREQ(mangle_operator_name("", 0), "nop");
  // This operator has a code in the ANSI set alone, so without the flag the lookup finds nothing.
  EXPECT_EQ(mangle_operator_name("*=", 0), nullptr);
  EXPECT_EQ(mangle_operator_name("+ ", DEMANGLE_ANSI), nullptr);
}

TEST_F(DemangleFrontEnd, DemangleOperatorName) {
  struct op_case {
    const char *opname;
    int result;
    const char *text;
  };
  const op_case cases[] = {
      {"__ml",             1, "operator*"},
      {"__apl",            1, "operator+=",},
      {"__opi",            1, "operator int"},
      {"__opPCc",          1, "operator char const *"},
      {"op$assign_plus",   1, "operator+="},
      {"op$plus",          1, "operator+"},
      {"op.mult",          1, "operator*"},
      {"type$i",           1, "operator int"},
      {"__zz",             0, ""},
      {"__mlx",            0, ""},
      {"op$nosuch",        0, ""},
      {"plain",            0, ""},
  };
  for (const op_case &c : cases) {
    // The starting text shows whether a refusal clears the output: rows with result 0 expect an
    // empty string, not "junk".
    std::string text = "junk";
    EXPECT_EQ(demangle_operator_name(c.opname, text, DEMANGLE_ANSI), c.result) << c.opname;
    EXPECT_EQ(text, c.text) << c.opname;
  }
}

TEST_F(DemangleFrontEnd, Markers) {
  EXPECT_EQ(demangled("_3Foo.bar", DEMANGLE_PARAMS), "Foo::bar");
  EXPECT_EQ(demangled("_3Foo#bar", DEMANGLE_PARAMS), "(null)");
  set_demangle_marker('#');
  EXPECT_EQ(demangled("_3Foo#bar", DEMANGLE_PARAMS), "Foo::bar");
  EXPECT_EQ(demangled("_3Foo$bar", DEMANGLE_PARAMS), "Foo::bar");  // '$' is also the third
  // The fixture restores the style but not the marker, so the test resets it. The checks above are
  // EXPECT, which continue after a failure, so this line is still reached.
  set_demangle_marker('$');
}

TEST(DemangleCounts, Forms) {
  struct count_case {
    const char *text;
    int (*read)(demangle_cursor &);
    int value;
    size_t consumed;
  };
  // Failure is -1, and the cursor still moves past what was read. 2147483647 is the largest
  // accepted count; one more overflows, yet its 10 digits are consumed. _12x fails after 3
  // characters because the closing underscore is missing.
  const count_case cases[] = {
      {"12abc",         demangle_count,                   12, 2},
      {"99999999999",   demangle_count,                   -1, 11},
      {"2147483647",    demangle_count,                   2147483647, 10},
      {"2147483648",    demangle_count,                   -1, 10},
      {"abc",           demangle_count,                   -1, 0},
      {"_12_x",         demangle_count_with_underscores,  12, 4},
      {"_12x",          demangle_count_with_underscores,  -1, 3},
      {"7x",            demangle_count_with_underscores,  7, 1},
      {"_x",            demangle_count_with_underscores,  -1, 1},
  };
  for (const count_case &c : cases) {
    demangle_cursor cur{c.text};
    EXPECT_EQ(c.read(cur), c.value) << c.text;
    EXPECT_EQ(cur.pos, c.consumed) << c.text;
  }

  struct short_case {
    const char *text;
    bool ok;
    int value;
    size_t consumed;
  };
  const short_case short_cases[] = {
      {"3x",    true,  3,  1},
      {"34x",   true,  3,  1},   // the other digits stay unread
      {"34_x",  true,  34, 3},
      {"x",     false, 0,  0},
  };
  for (const short_case &c : short_cases) {
    demangle_cursor cur{c.text};
    int value = 0;
    EXPECT_EQ(demangle_short_count(cur, value), c.ok) << c.text;
    // The output value is compared only on success; after a refusal this test makes no demand on
    // it.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cur.pos, c.consumed) << c.text;
  }
}

TEST(DemangleQualifiers, Texts) {
  EXPECT_STREQ(demangle_qualifier_text(0), "");
  EXPECT_STREQ(demangle_qualifier_text(demangle_qualifier_code('C') | demangle_qualifier_code('V')),
               "const volatile");
  // 7 sets the three lowest bits, one for each qualifier in the text.
  EXPECT_STREQ(demangle_qualifier_text(7), "const volatile __restrict");
}

}  // namespace
