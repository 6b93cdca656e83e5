/*
 * Checks the classic demangler against tables of mangled names and the text expected for each. Two
 * tables go through demangle_symbol, which takes a name and option bits and returns a C string or
 * null. The template cases bypass that entry point and run classic_demangler::template_name on a
 * cursor. The last test sends very long or badly counted names through four styles, bounds the
 * time each call takes, and then confirms that an ordinary name still reads correctly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "util/demangle-classic.h"
#include "util/demangle.h"

namespace {

// The returned text is owned here and must be released with free, hence the explicit deleter. A
// null result becomes "(null)", so a table row can state a refusal as its expected string.
std::string demangled(const std::string &name, int options) {
  std::unique_ptr<char, decltype(&free)> text(demangle_symbol(name.c_str(), options), free);
  return text ? text.get() : "(null)";
}

struct classic_case {
  const char *name;
  const char *expected;
};

// Argument lists need the first flag, and a const inside an argument needs the second. No style
// bit is included; each caller adds one.
constexpr int kParamsAnsi = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Style auto, parameters and ANSI qualifiers.
const classic_case auto_cases[] = {
    // Member functions, qualifiers, static members.
    {"foo__3Bari",               "Bar::foo(int)"},
    {"foo__C3Bari",              "Bar::foo(int) const"},
    {"foo__3BarCi",              "Bar::foo(int const)"},
    {"foo__S3Bari",              "Bar::foo(int) static"},
    {"foo__CV3Bari",             "Bar::foo(int) const volatile"},
    {"bar__3foo",                "foo::bar(void)"},
    {"foo__Q23Bar3Bazi",         "Bar::Baz::foo(int)"},
    {"foo__Q_2_3Bar3Bazi",       "Bar::Baz::foo(int)"},
    // Constructors, destructors.
    {"__3Foo",                   "Foo::Foo(void)"},
    {"__3Fooi",                  "Foo::Foo(int)"},
    {"_$_3Foo",                  "Foo::~Foo(void)"},
    {"_._3Foo",                  "Foo::~Foo(void)"},
    {"__Q23Foo3Bar",             "Foo::Bar::Bar(void)"},
    {"__t3Foo1Zi",               "Foo<int>::Foo(void)"},
    {"_$_t3Foo1Zi",              "Foo<int>::~Foo(void)"},
    // Arguments and back-references.
    {"foo__FiPCc",               "foo(int, char const *)"},
    {"foo__FiT0",                "foo(int, int)"},
    {"foo__FiN20",               "foo(int, int, int)"},
    {"foo__FiT1",                "(null)"},
    {"foo__3BariT1",             "Bar::foo(int, int)"},
    {"foo__Fin2",                "foo(int, int, int)"},
    {"foo__Fie",                 "foo(int,...)"},
    {"foo__Fe",                  "foo(...)"},
    {"foo__Fv",                  "foo(void)"},
    {"f__FRCt3Foo2ZiZc",         "f(Foo<int, char> const &)"},
    {"f__FUlUiUsUcScJd",         "f(unsigned long, unsigned int, unsigned short, unsigned char, "
                                 "signed char, __complex double)"},
    {"f__FI20",                  "f(int32_t)"},
    {"f__FI_40_",                "f(int64_t)"},
    {"f__FA10_i",                "f(int [10])"},
    {"f__FPA10_i",               "f(int (*)[10])"},
    {"f__FPFi_v",                "f(void (*)(int))"},
    {"f__FPM3FooFi_v",           "f(void (Foo::*)(int))"},
    {"f__FPM3FooCFi_v",          "f(void (Foo::*)(int) const)"},
    {"f__FPO3Foo_i",             "f(int (Foo::*))"},
    {"f__FPQ23Foo3Bar",          "f(Foo::Bar *)"},
    {"f__F3FooB0",               "f(Foo, Foo)"},
    {"f__FQ23Foo3BarK1",         "f(Foo::Bar, Foo::Bar)"},
    {"f__FPUcRCd",               "f(unsigned char *, double const &)"},
    // Operators.
    {"__ml__3FooRC3Foo",         "Foo::operator*(Foo const &)"},
    {"__apl__3Fooi",             "Foo::operator+=(int)"},
    {"__opi__3Foo",              "Foo::operator int(void)"},
    {"op$assign_plus__3Fooi",    "Foo::operator+=(int)"},
    {"type$PCc__3Foo",           "Foo::operator char const *(void)"},
    // Template functions: "H" arguments, "X" parameters, return type.
    {"foo__H1Zi_X01_v",          "void foo<int>(int)"},
    {"foo__H2ZiZc_X01X11_PX01",  "int * foo<int, char>(int, char)"},
    // Special names.
    {"__vt_3Foo",                "Foo virtual table"},
    {"_vt$3Foo$3Bar",            "Foo::Bar virtual table"},
    {"__vt_t3Foo1Zi",            "Foo<int> virtual table"},
    {"_GLOBAL_$I$main",          "global constructors keyed to main"},
    {"_GLOBAL_$D$foo__Fi",       "global destructors keyed to foo(int)"},
    {"_3Foo$bar",                "Foo::bar"},
    {"_Q23Foo3Bar$baz",          "Foo::Bar::baz"},
    {"_17_GLOBAL_$N$foo.cc$bar", "{anonymous}::bar"},
    {"__thunk_8_foo__3Bar",      "virtual function thunk (delta:-8) for Bar::foo(void)"},
    {"__ti3Foo",                 "Foo type_info node"},
    {"__tft3Foo1Zi",             "Foo<int> type_info function"},
    {"__ti3Foox",                "(null)"},
    {"_imp__foo__Fi",            "import stub for foo(int)"},
    // Names with "__" inside them: each separator is tried in turn.
    {"a__b__3Fooi",              "Foo::a__b(int)"},
    // Not mangled.
    {"not_mangled",              "(null)"},
    {"__not_mangled_either__",   "(null)"},
    {"main",                     "(null)"},
    {"",                         "(null)"},
};

// Back-references in this table count recorded types from 0. In foo__FiT0 entry 0 is the int just
// read, so T0 adds a second int; foo__FiT1 is refused because entry 1 does not exist. In
// foo__3BariT1 the class Bar takes entry 0, which makes the int entry 1. N20 gives two repeats of
// entry 0, and n2 repeats the previous argument twice more.
TEST(DemangleClassic, AutoStyle) {
  for (const classic_case &c : auto_cases)
    EXPECT_EQ(demangled(c.name, kParamsAnsi | DEMANGLE_STYLE_AUTO), c.expected) << c.name;
}

TEST(DemangleClassic, WithoutParametersOrAnsi) {
  EXPECT_EQ(demangled("foo__C3BarPCc", DEMANGLE_STYLE_AUTO), "Bar::foo");
  // Without the ANSI flag the const on an argument is dropped, so Ci prints as int.
  EXPECT_EQ(demangled("foo__3BarCi", DEMANGLE_PARAMS | DEMANGLE_STYLE_AUTO), "Bar::foo(int)");
  // A const that belongs to the member function itself is still printed without the ANSI flag, as
  // long as parameters are on.
  EXPECT_EQ(demangled("foo__C3Bari", DEMANGLE_PARAMS | DEMANGLE_STYLE_AUTO),
            "Bar::foo(int) const");
}

// One expected result under one style. The style is combined by OR with kParamsAnsi, so it must
// hold style bits alone.
struct styled_case {
  int style;
  const char *name;
  const char *expected;
};

// A length may cover the template part of a class name. In f__12Foo__pt__2_iFi the 12 spans
// Foo__pt__2_i, the inner 2 spans _i, and the remaining Fi is the argument list, giving
// Foo<int>::f(int). In the hp rows the length covers Foo alone and the template arguments run from
// X to the next underscore. A trailing _12 in hp, or _i in edg, is accepted but not printed.
const styled_case styled_cases[] = {
    // arm: "__ct"/"__dt", "F" before the arguments, "__pt__" templates,
    // back-references counted from 1.
    {DEMANGLE_STYLE_ARM,   "__ct__3FooFi",              "Foo::Foo(int)"},
    {DEMANGLE_STYLE_ARM,   "__dt__3FooFv",              "Foo::~Foo(void)"},
    {DEMANGLE_STYLE_ARM,   "f__3FooFiT1",               "Foo::f(int, int)"},
    {DEMANGLE_STYLE_ARM,   "f__FiT0",                   "(null)"},
    {DEMANGLE_STYLE_ARM,   "f__12Foo__pt__2_iFi",       "Foo<int>::f(int)"},
    {DEMANGLE_STYLE_ARM,   "__ct__12Foo__pt__2_iFi",    "Foo<int>::Foo(int)"},
    {DEMANGLE_STYLE_ARM,   "f__16Foo__pt__6_XiL12Fv",   "Foo<(int)12>::f(void)"},
    {DEMANGLE_STYLE_ARM,   "__vtbl__3Foo__3Bar",        "Bar::Foo virtual table"},
    {DEMANGLE_STYLE_ARM,   "__sti__foo",                "global constructors keyed to foo"},
    {DEMANGLE_STYLE_ARM,   "__std__foo",                "global destructors keyed to foo"},
    {DEMANGLE_STYLE_ARM,   "__3x",                      "x"},
    {DEMANGLE_STYLE_ARM,   "f__3Fooi",                  "(null)"},
    {DEMANGLE_STYLE_ARM,   "bar__3foo",                 "foo::bar"},
    // lucid: like arm without its templates.
    {DEMANGLE_STYLE_LUCID, "__ct__3FooFi",              "Foo::Foo(int)"},
    {DEMANGLE_STYLE_LUCID, "__2x",                      "x"},
    // hp: "X" template arguments after the class name, "_nnn" entries.
    {DEMANGLE_STYLE_HP,    "f__3FooXTi_Fi",             "Foo<int>::f(int)"},
    {DEMANGLE_STYLE_HP,    "f__3FooXSP5_Fi",            "Foo<5>::f(int)"},
    {DEMANGLE_STYLE_HP,    "f__3FooXUN5TiSM_Fi",        "Foo<-5U,int,-2147483648>::f(int)"},
    {DEMANGLE_STYLE_HP,    "f__3FooXA3bar_Fi",          "Foo<&bar>::f(int)"},
    {DEMANGLE_STYLE_HP,    "f__3FooFi_12",              "Foo::f(int)"},
    {DEMANGLE_STYLE_HP,    "f__L12_3FooFi",             "Foo::f(int)"},
    // edg: "__tm__"/"__ps__" templates, qualified names demangled piecewise.
    {DEMANGLE_STYLE_EDG,   "f__12Foo__tm__2_iFi",       "Foo<int>::f(int)"},
    {DEMANGLE_STYLE_EDG,   "f__3FooFi_i",               "Foo::f(int)"},
    {DEMANGLE_STYLE_EDG,   "f__Q2_3Foo3BarFv",          "Foo::Bar::f(void)"},
    {DEMANGLE_STYLE_EDG,   "Foo__tm__2_i",              "Foo<int>"},
    // kavo: like auto but without the "F"-then-return-type reading.
    {DEMANGLE_STYLE_KAVO,  "foo__Fi",                   "foo(int)"},
    {DEMANGLE_STYLE_KAVO,  "foo__Fi_i",                 "(null)"},
    {DEMANGLE_STYLE_AUTO,  "foo__Fi_i",                 "foo(int)"},
};

TEST(DemangleClassic, FamilyStyles) {
  // The message adds the style because a name may appear twice with different results, as
  // foo__Fi_i does for kavo and auto.
  for (const styled_case &c : styled_cases)
    EXPECT_EQ(demangled(c.name, kParamsAnsi | c.style), c.expected)
        << c.name << " style " << std::hex << c.style;
}

// Template pieces read as a type, as the class name of a signature reads
// them.
std::string template_type(const char *text, int options) {
  demangle_work work;
  work.options = options;
  classic_demangler engine(work);
  demangle_cursor c{text};
  std::string out;
  // Partial text in out is discarded on refusal. Only the return value is tested, not where the
  // cursor stopped.
  if (!engine.template_name(c, out, nullptr, true, true)) return "(null)";
  return out;
}

// A template reads as t, a counted name, the number of arguments, then the arguments. Z marks a
// type argument; a value argument gives its type first, so in t3Foo1im5 the i is int and m5 is -5.
// t3Foo2Zi is refused because it announces two arguments and holds one, and t9Foo because nine
// characters are not there. The nine-character value in RCi9foo__3Bar is itself demangled.
TEST(DemangleClassic, TemplatesAndValues) {
  const classic_case cases[] = {
      {"t3Foo1Zi",              "Foo<int>"},
      {"t3Foo1Zt3Bar1Zi",       "Foo<Bar<int> >"},
      {"t3Foo2ZiZc",            "Foo<int, char>"},
      {"t3Foo1i5",              "Foo<5>"},
      {"t3Foo1im5",             "Foo<-5>"},
      {"t3Foo1i_12_",           "Foo<12>"},
      {"t3Foo1i_m12_",          "Foo<-12>"},
      {"t3Foo1b1",              "Foo<true>"},
      {"t3Foo1b0",              "Foo<false>"},
      {"t3Foo1b2",              "(null)"},
      {"t3Foo1c97",             "Foo<'a'>"},
      {"t3Foo1cm97",            "Foo<-'a'>"},
      {"t3Foo1d1.5e3",          "Foo<1.5e3>"},
      {"t3Foo1PCc3bar",         "Foo<&bar>"},
      {"t3Foo1PCc0",            "Foo<0>"},
      {"t3Foo1RCi9foo__3Bar",   "Foo<Bar::foo(void)>"},
      {"t3Foo1iE2pl3W",         "Foo<(2 + 3)>"},
      {"t3Foo1iE2plE4mi1WW",    "Foo<(2 + (4 - 1))>"},
      {"t3Foo1z1Z3Bar",         "Foo<template <class> class Bar>"},
      {"t3Foo1z2ZZ3Bar",        "Foo<template <class, class> class Bar>"},
      {"t3Foo1iY0_0_",          "Foo<T0>"},
      {"t3Foo0",                "Foo<>"},
      {"t3Foo2Zi",              "(null)"},
      {"t9Foo",                 "(null)"},
  };
  for (const classic_case &c : cases)
    EXPECT_EQ(template_type(c.name, kParamsAnsi | DEMANGLE_STYLE_AUTO), c.expected) << c.name;
  EXPECT_EQ(template_type("t6JArray1Zi", kParamsAnsi | DEMANGLE_JAVA | DEMANGLE_STYLE_AUTO),
            "int[]");
}

// Hostile names: each is refused (or read) quickly, without a crash or
// stack overflow.
TEST(DemangleClassic, HostileNamesStopCleanly) {
  // Each P wraps the type in one more pointer, so a reader that recursed freely would go 100000
  // levels deep.
  const std::string deep_pointers = "f__F" + std::string(100000, 'P') + "i";
  const std::string deep_functions = "f__F" + std::string(20000, 'F') + "i";
  // Each round opens a template whose single argument is the next template, 5000 levels deep with
  // one int at the bottom.
  const std::string deep_templates = [] {
    std::string s = "f__F";
    for (int i = 0; i < 5000; ++i) s += "t3Foo1Z";
    return s + "i";
  }();
  // Twenty thousand expressions are opened but a single W closes, so the name is also incomplete.
  const std::string deep_expressions = "f__Ft3Foo1i" + std::string(20000, 'E') + "1W";
  // Holds 2000 double underscores, each a possible split between name and signature, so the
  // attempts must not multiply the work.
  const std::string many_splits = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "a__";
    return s + "Fi";
  }();
  // Each argument is a template over the previous one twice: the text
  // doubles at each step.
  const std::string doubling = [] {
    std::string s = "f__Ft3Foo1Zi";
    for (int i = 1; i < 60; ++i) {
      // An index above 9 takes a closing underscore: step 1 appends t3Foo2ZB0ZB0 and step 11
      // appends t3Foo2ZB10_ZB10_. After 59 steps the last argument would hold 2^59 copies of the
      // first, although the mangled name stays short, so a limit on nesting or input length alone
      // would not be enough.
      std::string previous = "B" + std::to_string(i - 1) + (i - 1 > 9 ? "_" : "");
      s += "t3Foo2Z" + previous + "Z" + previous;
    }
    return s;
  }();
  const std::string nested_thunks = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "__thunk_1_";
    return s + "f__Fi";
  }();
  // After the long names come short ones with unusable numbers: repeats with nothing before them,
  // lengths past the end of the text, values too large for an int, references to entries never
  // recorded, and bare prefixes.
  const std::string inputs[] = {
      deep_pointers,
      deep_functions,
      deep_templates,
      deep_expressions,
      many_splits,
      doubling,
      nested_thunks,
      "f__Fn2147483647_i",
      "f__FiN999999999_0",
      "f__Ft3Foo999999999_Zi",
      "f__FB999",
      "f__FK999",
      "f__FT99_",
      "f__FQ999999999_3Foo",
      "f__Ft99999999999Foo",
      "__vt_99999999999",
      "_99999999999$x",
      "__thunk_99999999999",
      "f__FI_ffffffffff_",
      "f__FX99_0_",
      "_",
      "__",
      "_$",
      "_$_",
  };
  for (const std::string &name : inputs) {
    for (int style : {DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_ARM, DEMANGLE_STYLE_HP,
                      DEMANGLE_STYLE_EDG}) {
      auto start = std::chrono::steady_clock::now();
      // The text itself is not compared here. free accepts null, so refusals and results are
      // handled alike.
      free(demangle_symbol(name.c_str(), kParamsAnsi | style));
      auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
      // The message is cut to 40 characters because a name can be over 100000 characters long.
      EXPECT_LT(seconds.count(), 5.0) << name.substr(0, 40);
    }
  }
  // For these two names a quick answer is not enough: the result has to be a refusal.
  EXPECT_EQ(demangle_symbol(deep_pointers.c_str(), kParamsAnsi | DEMANGLE_STYLE_AUTO), nullptr);
  EXPECT_EQ(demangle_symbol(doubling.c_str(), kParamsAnsi | DEMANGLE_STYLE_AUTO), nullptr);
  // A limit reached by one name does not carry over to the next.
  EXPECT_EQ(demangled("foo__3Bari", kParamsAnsi | DEMANGLE_STYLE_AUTO), "Bar::foo(int)");
}

}  // namespace
