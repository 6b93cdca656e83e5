/*
 * Checks the C++ name demangler by giving it mangled names and comparing the text it returns. One
 * table of names serves two tests: the first compares it with our own output, the second feeds the
 * same names to llvm-cxxfilt, if that is installed, and allows only the differences the table
 * lists. Smaller tests cover the verbose and Java styles, bare types, and the kinds of
 * constructors and destructors. The last two build long names in code, to reach far into the
 * substitution table and to show that deep, huge or cut-off input ends in bounded time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "util/demangle.h"

namespace {

// Takes ownership of a demangler result, which has to be released with free. A null result becomes
// "(null)", so that refusals can stand in the tables as ordinary text. The string is copied before
// the buffer goes.
std::string text_of(char *text) {
  std::unique_ptr<char, decltype(&free)> owned(text, free);
  return owned ? owned.get() : "(null)";
}

// A row for both tests of the shared table. The third member may be left out, which makes it null;
// set it only where the two outputs really differ, since the comparison with llvm-cxxfilt rejects
// a needless one.
struct abi_case {
  const char *name;
  const char *expected;
  // What llvm-cxxfilt prints where its format differs from ours; null when
  // it prints the same. A name it cannot read it prints unchanged.
  const char *llvm = nullptr;
};

// Options 0.
const abi_case cases[] = {
    // Nested names, qualifiers, constructors and destructors.
    {"_ZN3Foo3barEv",                      "Foo::bar()"},
    {"_ZNK3Foo3barEv",                     "Foo::bar() const"},
    {"_ZNVK3Foo3barEv",                    "Foo::bar() volatile const",
                                           "Foo::bar() const volatile"},
    {"_ZN3FooC1Ev",                        "Foo::Foo()"},
    {"_ZN3FooC2Ei",                        "Foo::Foo(int)"},
    {"_ZN3FooD0Ev",                        "Foo::~Foo()"},
    {"_ZN3FooD1Ev",                        "Foo::~Foo()"},
    {"_ZN3FooIiEC1Ev",                     "Foo<int>::Foo()"},
    {"_ZN12_GLOBAL__N_13fooEv",            "(anonymous namespace)::foo()"},
    {"_Z3fooPN1a1bE",                      "foo(a::b*)"},
    // Special names.
    {"_ZTV3Foo",                           "vtable for Foo"},
    {"_ZTT3Foo",                           "VTT for Foo"},
    {"_ZTI3Foo",                           "typeinfo for Foo"},
    {"_ZTS3Foo",                           "typeinfo name for Foo"},
    {"_ZTIPKc",                            "typeinfo for char const*"},
    {"_ZThn8_N3Foo3barEv",                 "non-virtual thunk to Foo::bar()"},
    {"_ZTv0_n12_N3Foo3barEv",              "virtual thunk to Foo::bar()"},
    {"_ZTch0_h4_N3Foo3barEv",              "covariant return thunk to Foo::bar()"},
    {"_ZTC3Foo8_3Bar",                     "construction vtable for Bar-in-Foo"},
    {"_ZGVZ3foovE1x",                      "guard variable for foo()::x"},
    {"_ZZ3foovE1x",                        "foo()::x"},
    {"_ZZ3foovE1x_0",                      "foo()::x"},
    {"_ZZ3foovEs",                         "foo()::string literal"},
    // Substitutions, standard ones included.
    {"_ZSt4cout",                          "std::cout"},
    {"_ZNSs4sizeEv",                       "std::string::size()"},
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int> >::push_back("
                                           "int const&)"},
    {"_ZNKSt6vectorIiSaIiEE4sizeEv",       "std::vector<int, std::allocator<int> >::size() const"},
    {"_ZSt4swapIiEvRT_S1_",                "void std::swap<int>(int&, int&)"},
    {"_ZplRK3FooS1_",                      "operator+(Foo const&, Foo const&)"},
    {"_ZlsRSoRKSs",                        "operator<<(std::ostream&, std::string const&)"},
    {"_Z1fSt9exception",                   "f(std::exception)"},
    {"_Z1fSaIcE",                          "f(std::allocator<char>)"},
    {"_Z1fSbIcE",                          "f(std::basic_string<char>)"},
    {"_Z1fSi",                             "f(std::istream)"},
    {"_Z1fSo",                             "f(std::ostream)"},
    {"_Z1fSd",                             "f(std::iostream)"},
    // Operators.
    {"_ZN3FoocviEv",                       "Foo::operator int()"},
    {"_ZN3FooixEi",                        "Foo::operator[](int)"},
    {"_ZN3FooclEv",                        "Foo::operator()()"},
    {"_ZN3FooaSERKS_",                     "Foo::operator=(Foo const&)"},
    {"_ZnwjPv",                            "operator new(unsigned, void*)",
                                           "operator new(unsigned int, void*)"},
    {"_ZdlPv",                             "operator delete(void*)"},
    {"_ZltI3FooEvT_S1_",                   "void operator< <Foo>(Foo, Foo)",
                                           "void operator<<Foo>(Foo, Foo)"},
    // Templates, template arguments and expressions.
    {"_Z1fIiEvT_",                         "void f<int>(int)"},
    {"_Z1fIiEvv",                          "void f<int>()"},
    {"_ZN3FooIiE3barIcEET_S2_",            "char Foo<int>::bar<char>(char)"},
    {"_Z1fI3FooIS0_IiEEEvv",               "void f<Foo<Foo<int> > >()"},
    {"_Z1fILi5EEvv",                       "void f<5>()"},
    {"_Z1fILin3EEvv",                      "void f<-3>()"},
    {"_Z1fILb1EEvv",                       "void f<true>()"},
    {"_Z1fILl5EEvv",                       "void f<5l>()"},
    {"_Z1fILc97EEvv",                      "void f<97>()",             "void f<(char)97>()"},
    {"_Z1fILf0EEvv",                       "void f<(float)0>()",       "_Z1fILf0EEvv"},
    {"_Z1fIXplLi1ELi2EEEvv",               "void f<(1)+(2)>()",        "void f<(1) + (2)>()"},
    {"_Z1fILZ1gvEEvv",                     "void f<g()>()"},
    {"_Z1fILi1EEvPAT__i",                  "void f<1>(int (*) [1])"},
    // Types.
    {"_Z1fPKc",                            "f(char const*)"},
    {"_Z1fRKi",                            "f(int const&)"},
    {"_Z1fPVKi",                           "f(int volatile const*)",   "f(int const volatile*)"},
    {"_Z1fPPi",                            "f(int**)"},
    {"_Z1fPFilE",                          "f(int (*)(long))"},
    {"_Z1fPFvvEPFvvE",                     "f(void (*)(), void (*)())"},
    {"_Z1fPFPFivEvE",                      "f(int (*)() (*)())",       "f(int (* (*)())())"},
    {"_Z1fA10_i",                          "f(int[10])",               "f(int [10])"},
    {"_Z1fPA10_i",                         "f(int (*) [10])"},
    {"_Z1fRA10_i",                         "f(int (&) [10])"},
    {"_Z1fM3FooFivE",                      "f(int (Foo::*)())"},
    {"_Z1fM3Fooi",                         "f(int Foo::*)"},
    {"_Z1fM3FooKFivE",                     "(null)",                   "f(int (Foo::*)() const)"},
    {"_Z1fv",                              "f()"},
    {"_Z1fiz",                             "f(int, ...)"},
    {"_Z1fCd",                             "f(complex double)",        "f(double complex)"},
    {"_Z1fGd",                             "f(imaginary double)",      "f(double imaginary)"},
    {"_Z1fU3fooi",                         "f(foo int)",               "f(int foo)"},
    {"_Z1fu3foo",                          "f(foo)"},
    {"_Z1fwxyno",                          "f(wchar_t, long long, unsigned long long, __int128, "
                                           "unsigned __int128)"},
    {"_Z3fooP6JArrayIiE",                  "foo(JArray<int>*)"},
    {"_Z3fooIiE",                          "foo<int>"},
    // The characters after a complete name are not examined.
    {"_Z3fooE",                            "foo",                      "_Z3fooE"},
    // Refused.
    {"_Zx",                                "(null)"},
    {"_Z1fF",                              "(null)"},
    {"_Z1fS_",                             "(null)"},
    {"_Z1fT_",                             "(null)"},
    {"_Z1fIiEvT0_",                        "(null)"},
    {"_Z0f",                               "(null)"},
    {"_Z5abc",                             "(null)"},
    {"_ZN3FooC4Ev",                        "(null)",                   "Foo::Foo()"},
    {"_ZN3FooD3Ev",                        "(null)"},
    {"_Z1fILb2EEvv",                       "(null)"},
    {"_ZTx",                               "(null)"},
    {"_ZGx",                               "(null)"},
    {"_ZTch0_x0_1fv",                      "(null)"},
    {"_Z1fSx",                             "(null)"},
    {"_Z1fk",                              "(null)"},
    {"_Zxx",                               "(null)"},
    {"_ZN3FooE",                           "Foo"},
    {"_ZN3Foo",                            "(null)"},
    {"_ZN3Foo#",                           "(null)"},
};

// Back references in the table count the parts seen so far, with S_ for the first and S0_ for the
// second. In `_ZplRK3FooS1_` these are Foo, Foo const and Foo const&, so S1_ repeats the whole
// reference. Array bounds can be parameters too: in `_Z1fILi1EEvPAT__i` the T_ stands for 1, hence
// `int (*) [1]`.
TEST(DemangleAbi, Names) {
  for (const abi_case &c : cases)
    EXPECT_EQ(text_of(abi_demangle(c.name, 0)), c.expected) << c.name;
}

// llvm-cxxfilt reads the same scheme; its output must match ours except
// where our format differs, and those differences are the table's.
TEST(DemangleAbi, AgreesWithLlvmCxxfilt) {
  // The tool is optional: if the shell cannot run it, the test is skipped and does not fail.
  if (system("llvm-cxxfilt --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no llvm-cxxfilt";
  std::string input = std::string(KAVO_TEST_TMP_DIR) + "/demangle-abi-names.txt";
  {
    // The inner block closes the stream, which writes out all names before the command opens the
    // file.
    std::ofstream out(input);
    for (const abi_case &c : cases) out << c.name << "\n";
  }
  // Names go in one to a line and come out one to a line, which lets the results be matched by
  // position.
  std::string command = "llvm-cxxfilt < " + input;
  // A stream from popen has to be closed with pclose, which also waits for the command; fclose
  // would not do.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::vector<std::string> lines;
  char line[4096];
  // fgets returns at most 4095 characters, so a longer output line would arrive as two entries and
  // upset the count below. The names in the table stay far under that.
  while (fgets(line, sizeof line, pipe.get())) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  // One line too few or too many would shift the pairs that follow, and indexing could pass the
  // end of the table, so the test stops here.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const abi_case &c = cases[i];
    std::string ours = c.expected;
    // Where we refuse a name the tool echoes it, so `_Zx` is expected back as `_Zx`.
    if (ours == "(null)") ours = c.name;
    EXPECT_EQ(lines[i], c.llvm ? c.llvm : ours) << c.name;
    // This looks at the table and not at the tool's output: a third column equal to what would be
    // expected anyway is out of date and should be removed.
    if (c.llvm) EXPECT_NE(std::string(c.llvm), ours) << c.name << ": no longer a difference";
  }
  remove(input.c_str());
}

// Verbose output keeps what the plain form drops, such as constructor kinds and thunk offsets,
// where n marks a negative number: `v0_n12_` becomes [v:0,-12]. The number of a local entity is
// one more than the one written, so `_0` shows as #1 and a missing one as #0. Standard
// abbreviations are spelled out in full, so Ss becomes the whole basic_string.
TEST(DemangleAbi, Verbose) {
  const abi_case verbose_cases[] = {
      {"_ZN3FooC1Ev",           "Foo::Foo[in-charge]()"},
      {"_ZN3FooC2Ev",           "Foo::Foo[not-in-charge]()"},
      {"_ZN3FooC3Ev",           "Foo::Foo[allocating]()"},
      {"_ZN3FooD0Ev",           "Foo::~Foo [in-charge deleting]()"},
      {"_ZN3FooD1Ev",           "Foo::~Foo [in-charge]()"},
      {"_ZN3FooD2Ev",           "Foo::~Foo [not-in-charge]()"},
      {"_ZThn8_N3Foo3barEv",    "non-virtual thunk [nv:-8] to Foo::bar()"},
      {"_ZTv0_n12_N3Foo3barEv", "virtual thunk [v:0,-12] to Foo::bar()"},
      {"_ZTch0_h4_N3Foo3barEv", "covariant return thunk [nv:0] [nv:4] to Foo::bar()"},
      {"_ZTC3Foo8_3Bar",        "construction vtable for Bar-in-Foo 8"},
      {"_ZZ3foovE1x_0",         "foo()::x [#1]"},
      {"_ZZ3foovEs",            "foo()::string literal [#0]"},
      {"_Z1fILi5EEvv",          "void f<(int)5>()"},
      {"_Z1fILb1EEvv",          "void f<(bool)1>()"},
      {"_Z1fPFYvvE",            "f(void (*) [extern \"C\"] ())"},
      {"_Z1fSs",                "f(std::basic_string<char, std::char_traits<char>, "
                                "std::allocator<char> >)"},
      {"_Z1fSo",                "f(std::basic_ostream<char, std::char_traits<char> >)"},
      {"_ZNSd3fooEv",           "std::basic_iostream<char, std::char_traits<char> >::foo()"},
  };
  for (const abi_case &c : verbose_cases)
    EXPECT_EQ(text_of(abi_demangle(c.name, DEMANGLE_VERBOSE)), c.expected) << c.name;
  // The flag is set by each call, not kept.
  EXPECT_EQ(text_of(abi_demangle("_ZN3FooC2Ev", 0)), "Foo::Foo()");
}

TEST(DemangleAbi, BareTypesAndOtherNames) {
  // Without DEMANGLE_TYPES a name has to start with _Z. With it the text is read as a type from
  // its first character, so a plain i means int.
  EXPECT_EQ(text_of(abi_demangle("foo", 0)), "(null)");
  EXPECT_EQ(text_of(abi_demangle("i", DEMANGLE_TYPES)), "int");
  EXPECT_EQ(text_of(abi_demangle("PKc", DEMANGLE_TYPES)), "char const*");
  EXPECT_EQ(text_of(abi_demangle("St6vectorIiSaIiEE", DEMANGLE_TYPES)),
            "std::vector<int, std::allocator<int> >");
  EXPECT_EQ(text_of(abi_demangle("ix", DEMANGLE_TYPES)), "int");  // the rest is ignored
  EXPECT_EQ(text_of(abi_demangle("#", DEMANGLE_TYPES)), "(null)");
  // "_Z" alone is no mangled name and comes back as it is.
  EXPECT_EQ(text_of(abi_demangle("_Z", 0)), "_Z");
}

// Java style turns a pointer to JArray<T> into T[], also when nested, and joins names with dots.
// The basic types change as well: b, c and w are boolean, byte and char here, not bool, char and
// wchar_t.
TEST(DemangleAbi, Java) {
  EXPECT_EQ(text_of(abi_demangle_java("_Z3fooP6JArrayIiE")), "foo(int[])");
  EXPECT_EQ(text_of(abi_demangle_java("_Z1fP6JArrayIP6JArrayIiEE")), "f(int[][])");
  EXPECT_EQ(text_of(abi_demangle_java("_ZN4java4lang6Object4waitExi")),
            "java.lang.Object.wait(long, int)");
  EXPECT_EQ(text_of(abi_demangle_java("_Z1fPbcw")), "f(boolean, byte, char)");
  // A name without the prefix comes back unchanged, unlike in abi_demangle, which refuses it; a
  // mangled name that cannot be read is null in both.
  EXPECT_EQ(text_of(abi_demangle_java("foo")), "foo");
  EXPECT_EQ(text_of(abi_demangle_java("_Zx")), "(null)");
}

// Zero means "not one", so the destructor kinds are shifted up by one to keep D0 apart from it:
// D0, D1 and D2 give 1, 2 and 3, while the constructor kinds equal their digit. The parameters may
// be missing, as in `_ZN3FooC2E`, but the E that closes the nested name may not.
TEST(DemangleAbi, ConstructorAndDestructorKinds) {
  EXPECT_EQ(abi_ctor_kind("_ZN3FooC1Ev"), 1);
  EXPECT_EQ(abi_ctor_kind("_ZN3FooC2Ev"), 2);
  EXPECT_EQ(abi_ctor_kind("_ZN3FooC3Ev"), 3);
  EXPECT_EQ(abi_dtor_kind("_ZN3FooD0Ev"), 1);
  EXPECT_EQ(abi_dtor_kind("_ZN3FooD1Ev"), 2);
  EXPECT_EQ(abi_dtor_kind("_ZN3FooD2Ev"), 3);
  EXPECT_EQ(abi_ctor_kind("_Z3foov"), 0);
  EXPECT_EQ(abi_dtor_kind("_Z3foov"), 0);
  EXPECT_EQ(abi_ctor_kind("_ZN3FooC2E"), 2);
  EXPECT_EQ(abi_ctor_kind("_ZN3FooC2"), 0);
  EXPECT_EQ(abi_ctor_kind("Foo"), 0);
}

// Every distinct candidate stays in the substitution table: S9_ and beyond
// refer to the eleventh candidate and later.
TEST(DemangleAbi, SubstitutionTableGrows) {
  // The function's own name is not a candidate, so the parameter types alone fill the table and a0
  // has index 0.
  std::string name = "_Z1f";
  std::string expected = "f(";
  for (int i = 0; i < 40; ++i) {
    std::string id = "a" + std::to_string(i);
    // An identifier is written after its length: a0 becomes 2a0 and a10 becomes 3a10. All forty
    // differ, so each adds one candidate.
    name += std::to_string(id.size()) + id;
    expected += (i ? ", " : "") + id;
  }
  // Candidate 38 (a38) is written "S11_": base 36, one less than its index.
  name += "S11_";
  // Digits 11 in base 36 are 37, and one more is 38.
  expected += ", a38)";
  EXPECT_EQ(text_of(abi_demangle(name.c_str(), 0)), expected);
  // The four characters taken off are the reference just added. S13_ means 39 + 1 = 40, the first
  // index past the forty entries 0 to 39, and has to be refused.
  name.resize(name.size() - 4);
  name += "S13_";
  EXPECT_EQ(text_of(abi_demangle(name.c_str(), 0)), "(null)");
}

TEST(DemangleAbi, HostileNamesStopCleanly) {
  // These inputs nest one construct many thousands of levels deep, which would exhaust the stack
  // of a parser that recursed without a limit.
  const std::string deep_pointers = "_Z1f" + std::string(200000, 'P') + "i";
  const std::string deep_qualifiers = "_Z1f" + std::string(200000, 'K') + "i";
  // Both halves match: 20000 template openings around one int, then as many E's to close them. The
  // depth is the only unusual thing about this name.
  const std::string deep_templates = [] {
    std::string s = "_Z1f";
    for (int i = 0; i < 20000; ++i) s += "1aI";
    return s + "i" + std::string(20000, 'E');
  }();
  // Z opens a local name that an E should close, and none ever comes.
  const std::string deep_locals = [] {
    std::string s = "_Z";
    for (int i = 0; i < 20000; ++i) s += "Z1fv";
    return s;
  }();
  // Each ng is a minus sign in front of the rest of the expression, so the literal 1 lies under
  // 50000 operators.
  const std::string deep_expressions = [] {
    std::string s = "_Z1fIX";
    for (int i = 0; i < 50000; ++i) s += "ng";
    return s + "Li1EEEvv";
  }();
  // Each parameter takes the previous one twice: the text doubles at each
  // step.
  const std::string doubling = [] {
    // Digits are put in front as they are found, lowest first, so 37 gives "11". The loop body
    // runs before the test, so that 0 still gives "0".
    auto base36 = [](int n) {
      std::string digits;
      do {
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
        n /= 36;
      } while (n);
      return digits;
    };
    std::string s = "_Z1fPFv1aE";
    int candidates = 3;  // a, the function type, the pointer
    for (int i = 0; i < 60; ++i) {
      // The newest candidate has index candidates - 1, and a reference is written one lower again.
      // With three candidates this gives S1_, index 2, the pointer just made. After 60 steps the
      // full text would hold 2 to the power 60 copies of the first one, from a name of about a
      // thousand characters.
      std::string previous = "S" + base36(candidates - 2) + "_";
      s += "PFv" + previous + previous + "E";
      // A reference spelled with a letter reads as a class name and is a
      // candidate itself.
      bool letter = previous.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1) != std::string::npos;
      // A step normally adds the function type and the pointer to it. The letter search starts at
      // position 1 because the leading S would otherwise match every time. A wrong count here
      // would make later steps refer to the wrong candidate and end the doubling.
      candidates += 2 + (letter ? 2 : 0);
    }
    return s;
  }();
  // The short names after the built ones hold numbers too large for an integer or stop in the
  // middle of a construct, where a reader could run past the terminating zero.
  const std::string inputs[] = {
      deep_pointers,
      deep_qualifiers,
      deep_templates,
      deep_locals,
      deep_expressions,
      doubling,
      "_Z99999999999999999999999a",
      "_Z1fSZZZZZZZZZZZZZZZZZ_",
      "_Z1fIiEvT99999999999999999999_",
      "_ZZ3foovE1x_99999999999999999999",
      "_ZZ3foovE1x_",
      "_Z3a__U",
      "_Z5a__U4",
      "_Z6a__U41_",
      "_ZTC",
      "_ZTh",
      "_Z1fA",
      "_Z1fIL",
      "_Z1fM",
      "_ZGVNZ1fvE1bE",
  };
  for (const std::string &name : inputs) {
    auto start = std::chrono::steady_clock::now();
    // The results are not looked at in this loop, only released; free accepts the null of a
    // refused name.
    for (int options : {0, DEMANGLE_VERBOSE, DEMANGLE_TYPES})
      free(abi_demangle(name.c_str(), options));
    free(abi_demangle_java(name.c_str()));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // The limit covers all four calls for one input. It is generous, so that a slow machine passes
    // while exponential work does not. The name is cut to 40 characters to keep a failure
    // readable.
    EXPECT_LT(seconds.count(), 5.0) << name.substr(0, 40);
  }
  // Beyond being quick, these two must be refused: a shortened or partial text would not do.
  EXPECT_EQ(abi_demangle(deep_pointers.c_str(), 0), nullptr);
  EXPECT_EQ(abi_demangle(doubling.c_str(), 0), nullptr);
  // `__U41_` is a character written in hexadecimal, and 0x41 is A. The length 7 counts the escape
  // as written, not the single character it stands for.
  EXPECT_EQ(text_of(abi_demangle("_Z7a__U41_", 0)), "aA");
  // With no digits between them, `__U` stays as it is and only the closing underscore goes. Digits
  // without a closing underscore make the whole name unreadable.
  EXPECT_EQ(text_of(abi_demangle("_Z5a__U_", 0)), "a__U");
  EXPECT_EQ(text_of(abi_demangle("_Z5a__U4", 0)), "(null)");
}

}  // namespace
