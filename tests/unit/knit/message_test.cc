/*
 * A format and its arguments go through format_message into a string, which is compared with the
 * expected text for each directive. Some directives take no argument and read global state, such
 * as the program name and script position, and some change it by marking the link as failed. The
 * location tests add a fake target that answers line queries from fixed offset ranges. There the
 * formatter remembers the last function between calls, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

namespace {

// The text is read after the stream is closed, when buffer and size are final. Effects of the
// message on knit_config remain after the return, and some tests call this only for them.
std::string formatted(const char *format, ...) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  va_list arguments;
  va_start(arguments, format);
  format_message(stream, format, arguments);
  va_end(arguments);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

class KnitMessages : public testing::Test {
 protected:
  // The defaults matter here: after this reset, make_executable and demangle are true, as the
  // tests expect.
  void SetUp() override {
    knit_config = knit_settings{};
    knit_config.program_name = "knit";
  }
};

// %V pads to eight digits with zeros, %v prints the bare digits, and %W aligns the number with its
// 0x prefix to the right in ten columns, so 0x1234 gets four blanks before it.
TEST_F(KnitMessages, AddressDirectives) {
  EXPECT_EQ(formatted("%V|%v|%W", 0x1234u, 0x1234u, 0x1234u), "00001234|1234|    0x1234");
  EXPECT_EQ(formatted("%v|%W", 0u, 0u), "0|       0x0");
  EXPECT_EQ(formatted("%W", 0x123456789u & 0xffffffffu), "0x23456789");
}

// An unknown directive such as %A is copied with its percent sign and consumes no argument. A
// single percent sign at the end of the format is copied too.
TEST_F(KnitMessages, PlainDirectives) {
  EXPECT_EQ(formatted("%P: %d %u %s %% %A%", -2, 7u, "x"), "knit: -2 7 x % %A%");
}

// Empty and null names give the same text. A leading dot is set aside for demangling and put back
// in front of the result.
TEST_F(KnitMessages, SymbolNames) {
  EXPECT_EQ(formatted("%T|%T", "", nullptr), "no symbol|no symbol");
  EXPECT_EQ(formatted("%T", "_ZN2ns3fooEv"), "ns::foo()");
  EXPECT_EQ(formatted("%T", "._ZN2ns3fooEv"), ".ns::foo()");
  knit_config.demangle = false;
  EXPECT_EQ(formatted("%T", "_ZN2ns3fooEv"), "_ZN2ns3fooEv");
}

TEST_F(KnitMessages, FilesAndInputStatements) {
  tarn_descriptor archive{};
  archive.file_name = "libc.a";
  tarn_descriptor member{};
  member.file_name = "printf.o";
  member.containing_archive = &archive;
  EXPECT_EQ(formatted("%B", &member), "libc.a(printf.o)");
  EXPECT_EQ(formatted("%B", &archive), "libc.a");

  input_statement library{};
  library.filename = "/usr/lib/libc.a";
  // The display name differs from the path, so both are shown. For a statement whose descriptor is
  // an archive member, the archive comes first in parentheses instead.
  library.display_name = "-lc";
  EXPECT_EQ(formatted("%I", &library), "-lc (/usr/lib/libc.a)");
  input_statement from_member{};
  from_member.filename = "printf.o";
  from_member.display_name = "printf.o";
  from_member.descriptor = &member;
  EXPECT_EQ(formatted("%I", &from_member), "(libc.a)printf.o");
}

TEST_F(KnitMessages, RelocationEntry) {
  tarn_symbol symbol{};
  symbol.name = "_ZN2ns3fooEv";
  tarn_symbol *symbols[] = {&symbol};
  tarn_reloc_howto howto{};
  howto.name = "R_PPC_REL24";
  tarn_reloc_entry entry{};
  // The entry refers to its symbol through a slot in a symbol table, hence the array with one
  // element.
  entry.symbol_ref = symbols;
  entry.addend = 0x10;
  entry.howto = &howto;
  // The name is not demangled.
  EXPECT_EQ(formatted("%R", &entry), "_ZN2ns3fooEv+0x10 (type R_PPC_REL24)");
}

TEST_F(KnitMessages, ScriptPosition) {
  script_file_name = "link.ld";
  script_line = 12;
  EXPECT_EQ(formatted("%S"), "link.ld:12");
  script_file_name = nullptr;
  EXPECT_EQ(formatted("%S"), "built in linker script:12");
  // While a --defsym expression is being parsed, its text replaces the file and line, even though
  // script_line still holds 12.
  parsing_defsym = true;
  lex_string = "a=1";
  EXPECT_EQ(formatted("%S"), "--defsym a=1");
  // SetUp resets only knit_config, so a flag left on here would change %S in later tests.
  parsing_defsym = false;
}

// An ordinary message leaves the link good and %X marks it as failed. With fatal_warnings set, a
// warning without %X does so too.
TEST_F(KnitMessages, FailedLinkAndFatalWarnings) {
  formatted("note\n");
  EXPECT_TRUE(knit_config.make_executable);
  formatted("%Xbad\n");
  EXPECT_FALSE(knit_config.make_executable);
  // Set back to true so that the checks below can see a new failure.
  knit_config.make_executable = true;
  knit_config.fatal_warnings = true;
  // Map and informational lines never fail the link; a warning does.
  char *buffer = nullptr;
  size_t size = 0;
  FILE *map = open_memstream(&buffer, &size);
  stream_msg(map, "only a map line\n");
  fclose(map);
  free(buffer);
  EXPECT_TRUE(knit_config.make_executable);
  formatted("%P: warning: a warning\n");
  EXPECT_FALSE(knit_config.make_executable);
}

// %F comes first in the format, yet the exit waits until the rest of the message has been written.
// The end anchor in each pattern proves that nothing is printed after it.
TEST_F(KnitMessages, FatalDirectiveEndsTheRunAfterTheMessage) {
  EXPECT_EXIT(error_msg("%F%P: gone %s\n", "now"), testing::ExitedWithCode(1), "^knit: gone now\n$");
  EXPECT_EXIT(knit_abort("knitlang.cc", 12, "walk"), testing::ExitedWithCode(1),
              "^knit: internal error: aborting at knitlang.cc line 12 in walk\n"
              "knit: please report this bug\n$");
}

}  // namespace

namespace {

// A target whose debugging information knows two lines of one function.
bool nearest_line(tarn_descriptor *, tarn_section *, tarn_symbol **, uint32_t offset,
                  const char **file, const char **function, unsigned *line) {
  // The answer depends on the offset alone. Below 0x80 there is a file, function and line, with a
  // new line every four bytes: 0x10 gives 12, 0x14 gives 13 and 0x20 gives 16. From 0x80 only the
  // function is set, and file and line keep what the caller put there. From 0x100 nothing is
  // found.
  if (offset >= 0x100) return false;
  if (offset >= 0x80) {  // a symbol, no line information
    *function = "start";
    return true;
  }
  *file = "foo.c";
  *function = offset < 0x20 ? "main" : "_ZN2ns3fooEv";
  *line = 12 + (offset - 0x10) / 4;
  return true;
}
// An empty symbol table still needs room for its closing null pointer.
long no_symbols_size(tarn_descriptor *) { return sizeof(void *); }
long no_symbols(tarn_descriptor *, tarn_symbol **array) {
  array[0] = nullptr;
  return 0;
}

class KnitLocations : public KnitMessages {
 protected:
  void SetUp() override {
    // The override hides the base version, so it has to be called here to reset the settings.
    KnitMessages::SetUp();
    // The real PowerPC vector is copied and only three functions are replaced, which leaves the
    // shared vector unchanged for other tests.
    target = tarn_elf32_powerpc_vec;
    target.find_nearest_line = nearest_line;
    target.symtab_upper_bound = no_symbols_size;
    target.canonicalize_symtab = no_symbols;
    object.file_name = "foo.o";
    object.target = &target;
    text.name = ".text";
  }
  tarn_target_vector target;
  tarn_descriptor object{};
  tarn_section text{};
};

// The heading appears when the function differs from the one in the last message, so 0x14 after
// 0x10 has none. The failed lookup at 0x200 clears that memory, and ns::foo() is announced again
// at 0x24.
TEST_F(KnitLocations, FunctionHeadingIsPrintedOnce) {
  EXPECT_EQ(formatted("%C: a\n", &object, &text, 0x10u),
            "foo.o(.text+0x10): In function `main':\nfoo.c:12: a\n");
  EXPECT_EQ(formatted("%C: b\n", &object, &text, 0x14u), "foo.o(.text+0x14):foo.c:13: b\n");
  EXPECT_EQ(formatted("%C: c\n", &object, &text, 0x20u),
            "foo.o(.text+0x20): In function `ns::foo()':\nfoo.c:16: c\n");
  // Without debugging information the heading is forgotten.
  EXPECT_EQ(formatted("%C\n", &object, &text, 0x200u), "foo.o(.text+0x200)\n");
  EXPECT_EQ(formatted("%C\n", &object, &text, 0x24u),
            "foo.o(.text+0x24): In function `ns::foo()':\nfoo.c:17\n");
}

// The function is known but the line is not, so the section and offset are repeated after the
// heading to keep a position on the message line.
TEST_F(KnitLocations, WithoutLineTheHeadingIsFollowedByTheOffset) {
  EXPECT_EQ(formatted("%C: undefined reference to `%T'\n", &object, &text, 0x80u, "missing"),
            "foo.o(.text+0x80): In function `start':\n"
            "foo.o(.text+0x80): undefined reference to `missing'\n");
}

// %D gives the file and line without a heading, although the function is known, and %G puts the
// function name in place of the line.
TEST_F(KnitLocations, LineAndFunctionForms) {
  EXPECT_EQ(formatted("%D", &object, &text, 0x10u), "foo.o(.text+0x10):foo.c:12");
  EXPECT_EQ(formatted("%G", &object, &text, 0x10u), "foo.o(.text+0x10):foo.c:main");
}

// The formatter reaches the input statement through user_data and stores the symbol table it reads
// there. The table stays allocated after the message, so this test frees it.
TEST_F(KnitLocations, SymbolsAreKeptOnTheInputStatement) {
  input_statement file{};
  object.user_data = &file;
  formatted("%D", &object, &text, 0x10u);
  EXPECT_NE(file.symbols, nullptr);
  free(file.symbols);
}

}  // namespace
