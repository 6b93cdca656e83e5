// Version scripts, MRI linker scripts, INCLUDE and the script search path.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "knit/knitfile.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmri.h"
#include "knit/knitver.h"
#include "knit_fixture.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "tarn/targets.h"

namespace {

using knit_test::dump_tree;
using knit_test::parse_file;
using knit_test::parse_text;
using knit_test::write_file;

// Clears the version list and the MRI state on top of the general reset, since both gather entries
// while parsing and would carry them into the next test. The program name is set because the
// expected messages begin with it.
class KnitScriptLanguages : public testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
    version_list = nullptr;
    version_count = 0;
    mri_clear();
  }
};

// Joins the patterns in list order, separated by spaces. The parser leaves a list in reverse, so
// `a; b*;` reads "b* a" here.
std::string patterns_of(const version_pattern *p) {
  std::string text;
  for (; p != nullptr; p = p->next) text += std::string(text.empty() ? "" : " ") + p->pattern;
  return text;
}

TEST_F(KnitScriptLanguages, VersionNodesAndDependencies) {
  parse_text(SCRIPT_INPUT_VERSION,
             "V1 { global: a; b*; local: *; };\n"
             "V2 { global: a; extern \"C++\" { ns*; g }; c; } V1;\n");
  ASSERT_NE(version_list, nullptr);
  version_node *v1 = version_list;
  version_node *v2 = v1->next;
  ASSERT_NE(v2, nullptr);
  EXPECT_STREQ(v1->name, "V1");
  EXPECT_EQ(v1->version_number, 1);
  EXPECT_EQ(v1->name_index, -1);
  EXPECT_EQ(patterns_of(v1->globals), "b* a");
  EXPECT_EQ(patterns_of(v1->locals), "*");
  EXPECT_EQ(v2->version_number, 2);
  EXPECT_EQ(patterns_of(v2->globals), "c g ns* a");
  ASSERT_NE(v2->dependencies, nullptr);
  EXPECT_EQ(v2->dependencies->version, v1);
  // The C++ patterns match through demangling, the C ones by the raw name.
  version_pattern *cplus = v2->globals->next->next;
  // Two steps from the head of "c g ns* a" lead to ns*. The symbol demangles to ns::foo(), which
  // that pattern matches, while its raw form begins with _Z.
  EXPECT_TRUE(cplus->match(cplus, "_ZN2ns3fooEv"));
  EXPECT_FALSE(v2->globals->match(v2->globals, "_ZN2ns3fooEv"));
  // Built by hand, to test the matcher on a pattern that goes on past the scope: ns::f* accepts
  // ns::foo() but not nx::foo().
  version_pattern scoped{nullptr, "ns::f*", version_match_cplus, 0, 0};
  EXPECT_TRUE(scoped.match(&scoped, "_ZN2ns3fooEv"));
  EXPECT_FALSE(scoped.match(&scoped, "_ZN2nx3fooEv"));
}

struct version_error_case {
  const char *script;
  const char *message;
};

// The test framework finds this function by the type's namespace and prints the script when a case
// fails. Without it, the struct would show up as raw bytes.
void PrintTo(const version_error_case &c, std::ostream *os) { *os << '"' << c.script << '"'; }


class KnitVersionErrors : public KnitScriptLanguages,
                      public testing::WithParamInterface<version_error_case> {};

// These errors do not end the process: parsing returns and the failure is recorded by clearing
// make_executable. That is why stderr is captured here, where the syntax error test further down
// expects an exit.
TEST_P(KnitVersionErrors, ReportAndFailTheLink) {
  testing::internal::CaptureStderr();
  parse_text(SCRIPT_INPUT_VERSION, GetParam().script);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
  EXPECT_FALSE(knit_config.make_executable);
}

// The anonymous tag is refused whether it comes first or second. A name that is global in one
// version and local in another is a duplicate, unlike one that is global in both, which the next
// test accepts.
INSTANTIATE_TEST_SUITE_P(
    Reports, KnitVersionErrors,
    testing::Values(
        version_error_case{"{ global: foo; local: *; }; V1 { bar; };",
                           "knit: anonymous version tag cannot be combined with other version "
                           "tags\n"},
        version_error_case{"V1 { bar; }; { global: foo; };",
                           "knit: anonymous version tag cannot be combined with other version "
                           "tags\n"},
        version_error_case{"V1 { global: a; }; V2 { local: a; };",
                           "knit: duplicate expression `a' in version information\n"},
        version_error_case{"V1 { a; }; V1 { b; };", "knit: duplicate version tag `V1'\n"},
        version_error_case{"V2 { x; } V9;", "knit: unable to find version dependency `V9'\n"},
        version_error_case{"V1 { extern \"Cobol\" { x; }; };",
                           "knit: unknown language `Cobol' in version information\n"}));

TEST_F(KnitScriptLanguages, SameGlobalInTwoVersionsIsAccepted) {
  testing::internal::CaptureStderr();
  parse_text(SCRIPT_INPUT_VERSION, "V1 { global: a; }; V2 { global: a; } V1;");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(knit_config.make_executable);
}

// The semicolon after b is missing. The text comes from memory, so the message gives "built in
// linker script" in place of a file name.
TEST_F(KnitScriptLanguages, VersionScriptSyntaxErrorNamesItsContext) {
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_VERSION, "V1 { a; b };"), testing::ExitedWithCode(1),
              "^knit:built in linker script:1: parse error in VERSION script\n$");
}

// The sections come last in the tree although LOAD and PUBLIC follow them in the script, because
// they are collected first and turned into statements at the end. ALIAS adds a second input
// pattern to .code and makes no section of its own.
TEST_F(KnitScriptLanguages, MriSectionsBecomeOutputSections) {
  parse_text(SCRIPT_INPUT_MRI,
             "SECT .code 0x1000\nSECT .data = 0x2000\nALIAS .code, .text\n"
             "ALIGN .data = 8\nPUBLIC begin 0x100\nLOAD a.o, b.o\nNAME out.x\n");
  EXPECT_EQ(dump_tree(),
            "assign begin = 0x100\n"
            "input a.o\n"
            "input b.o\n"
            "section .code addr 0x1000 region *default*\n"
            "  wild <any> (.code)\n"
            "  wild <any> (.text)\n"
            "section .data addr 0x2000 region *default*\n"
            "  wild <any> (.data)\n");
  // The alignment is stored as a power of two: ALIGN 8 becomes 3.
  EXPECT_EQ(output_section_find(".data")->section_alignment, 3);
  EXPECT_STREQ(knit_config.output_filename, "out.x");
}

// ORDER decides the sequence, and the second SECT for .text replaces the address 0x1000 by 0x3000
// without adding a section. ABSOLUTE names .text and .bss, so .data is the one printed with a
// type. No address was given for .bss, so it gets the current location.
TEST(KnitMriScripts, OrderAbsoluteAndRepeatedSections) {
  knit_test::reset_link();
  mri_clear();
  parse_text(SCRIPT_INPUT_MRI,
             "SECT .text 0x1000\nSECT .data 0x2000\nSECT .text 0x3000\nORDER .data,.text .bss\n"
             "ABSOLUTE .text, .bss\nALIAS .bss, 3\n");
  EXPECT_EQ(dump_tree(),
            "section .data addr 0x2000 type 3 region *default*\n"
            "  wild <any> (.data)\n"
            "section .text addr 0x3000 region *default*\n"
            "  wild <any> (.text)\n"
            "section .bss addr . region *default*\n"
            "  wild <any> (.bss)\n"
            "  wild <any> (3)\n");
}

TEST(KnitMriScriptsDeathTest, Mistakes) {
  // This suite does not use the fixture, so the name at the start of the messages has to be set
  // here.
  knit_config.program_name = "knit";
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_MRI, "FOO bar\n"), testing::ExitedWithCode(1),
              "^knit: unrecognised keyword in MRI style script 'FOO'\n$");
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_MRI, "FORMAT s\n"), testing::ExitedWithCode(1),
              "^knit: unknown format type s\n$");
  // The missing name is noticed when the newline is read, and by then the line count has moved on
  // to 2.
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_MRI, "SECT\n"), testing::ExitedWithCode(1),
              "^knit:built in linker script:2: parse error in MRI style script\n$");
}

TEST(KnitMriScripts, ListAndFormat) {
  knit_test::reset_link();
  mri_clear();
  // The lower-case `list` and `sect` show that keywords are accepted in either case, while the
  // format letter is not: S selects srec and s is an error above. BASE takes the place of the 0x10
  // given for the first section.
  parse_text(SCRIPT_INPUT_MRI, "list\nFORMAT S\n; a comment\nBASE 0x4000\nsect .a 0x10\n\n");
  EXPECT_STREQ(knit_config.map_file_name, "-");
  EXPECT_STREQ(knit_config.output_target, "srec");
  EXPECT_EQ(dump_tree(), "section .a addr 0x4000 region *default*\n  wild <any> (.a)\n");
}

// INCLUDE nests ten inputs deep: the top-level script and nine includes.
std::string write_chain(const std::string &stem, int includes) {
  std::string next;
  // Goes from the innermost file outwards, because each file has to name the path of the one
  // written before it. With includes = 1, the file for level 1 holds `x1 = 1;` and the file for
  // level 0 holds `x0 = 0;` and an INCLUDE of it. The path returned is that of level 0.
  for (int level = includes; level >= 0; --level) {
    std::string body = "x" + std::to_string(level) + " = " + std::to_string(level) + ";\n";
    if (!next.empty()) body += "INCLUDE " + next + "\n";
    next = write_file(stem + std::to_string(level) + ".ld", body);
  }
  return next;
}

TEST_F(KnitScriptLanguages, IncludesNestTenDeep) {
  std::string top = write_chain("nest9-", 9);
  parse_file(SCRIPT_INPUT_SCRIPT, top.c_str());
  std::string tree = dump_tree();
  EXPECT_NE(tree.find("assign x9 = 0x9\n"), std::string::npos) << tree;
  // Each include that ends must take back its level, or later scripts would reach the limit too
  // early.
  EXPECT_EQ(include_depth, 0u);
}

TEST_F(KnitScriptLanguages, EleventhIncludeIsFatal) {
  // Ten includes below the top-level script make eleven inputs, one more than the limit.
  std::string top = write_chain("nest10-", 10);
  EXPECT_EXIT(parse_file(SCRIPT_INPUT_SCRIPT, top.c_str()), testing::ExitedWithCode(1),
              "^:includes nested too deeply\n$");
}

TEST_F(KnitScriptLanguages, ScriptFilesAreFoundAlongTheSearchPath) {
  std::string found = write_file("searched.ld", "found = 1;\n");
  std::string dir = found.substr(0, found.rfind('/'));
  std::string name = found.substr(found.rfind('/') + 1);
  // Proves that the bare name is not found by chance, so the later success is due to SEARCH_DIR.
  EXPECT_EQ(find_script_file(name.c_str()), nullptr);
  // SEARCH_DIR has to come first, since INCLUDE looks for its file while the script is still being
  // parsed.
  std::string main = write_file("searching.ld", "SEARCH_DIR(" + dir + ")\nINCLUDE " + name + "\n");
  parse_file(SCRIPT_INPUT_SCRIPT, main.c_str());
  EXPECT_EQ(dump_tree(), "assign found = 0x1\n");
  // Once the included file ends, the name must be that of the including script again, so that
  // later messages point to the right file.
  EXPECT_STREQ(script_file_name, main.c_str());
}

TEST_F(KnitScriptLanguages, MissingScriptFileIsFatal) {
  EXPECT_EXIT(open_script_file("no-such-script.ld"), testing::ExitedWithCode(1),
              "^knit: cannot open linker script file no-such-script.ld: No such file or "
              "directory\n$");
}

TEST_F(KnitScriptLanguages, OutputArchitectureByName) {
  parse_text(SCRIPT_INPUT_SCRIPT, "OUTPUT_ARCH(powerpc:common)");
  EXPECT_NE(output_architecture, 0);
  EXPECT_EXIT(parse_text(SCRIPT_INPUT_SCRIPT, "OUTPUT_ARCH(vax)"), testing::ExitedWithCode(1),
              "^knit: cannot represent machine `vax'\n$");
}

}  // namespace


namespace {

TEST_F(KnitScriptLanguages, ExportsSectionsBecomeAVersion) {
  tarn_descriptor *object = _tarn_new_descriptor();
  ASSERT_NE(object, nullptr);
  object->target = &tarn_elf32_powerpc_vec;
  object->file_name = "exports.o";
  // The array holds two names, each ended by a zero byte: a, 0, b, 0. The second zero is the
  // string literal's own, so sizeof gives 4 and the last name is terminated too.
  static unsigned char contents[] = "a\0b";
  tarn_section *exports = tarn_make_section(object, ".exports");
  tarn_set_section_size(object, exports, sizeof contents);
  // The in-memory flag goes with the contents pointer: this descriptor has no file behind it from
  // which the bytes could be read.
  exports->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
  exports->contents = contents;
  input_statement *file = new_input_file("exports.o", INPUT_FILE, nullptr, false);
  file->descriptor = object;
  lang_append_to_list(&loaded_file_chain, &file->header);
  // This chain is linked through next_loaded, so its tail has to be the address of that link for
  // the next append to work.
  loaded_file_chain.tail = reinterpret_cast<statement_header **>(&file->next_loaded);

  // Each name in the section becomes a global of version V, and everything else is made local by
  // "*". The section itself is then marked as excluded, as its content has been turned into the
  // version.
  lang_do_version_exports_section("V");
  ASSERT_NE(version_list, nullptr);
  EXPECT_STREQ(version_list->name, "V");
  EXPECT_EQ(patterns_of(version_list->globals), "b a");
  EXPECT_EQ(patterns_of(version_list->locals), "*");
  EXPECT_NE(exports->flags & TARN_SEC_EXCLUDE, 0u);
}

}  // namespace
