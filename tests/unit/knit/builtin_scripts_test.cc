/*
 * Parses the PowerPC linker scripts and checks the statement tree each one produces. One
 * parameterised suite runs over the script kinds, using both the built-in text and a script
 * written to a file. Separate tests check how link settings select a kind and parse the files a
 * build wrote to disk. Parsing changes shared linker state, so that state is reset before each
 * script whose tree is examined.
 */
#include <gtest/gtest.h>

#include <string>

#include "knit/knitfile.h"
#include "knit/ppc-elf-scripts.h"
#include "knit_fixture.h"
#include "util/kavo-settings.h"

namespace {

using knit_test::dump_tree;

class KnitBuiltinScripts : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    knit_test::reset_link();
    knit_config.program_name = "knit";
  }
  ppc_script_kind kind() const { return static_cast<ppc_script_kind>(GetParam()); }
};

// The first statements, the data-segment step and the last section of each
// kind's tree.
TEST_P(KnitBuiltinScripts, ParsesIntoItsLayout) {
  knit_test::parse_text(SCRIPT_INPUT_SCRIPT, ppc_builtin_script(kind()));
  std::string tree = dump_tree();
  bool relocatable = kind() == PPC_SCRIPT_R || kind() == PPC_SCRIPT_UR;
  bool shared = kind() == PPC_SCRIPT_SHARED || kind() == PPC_SCRIPT_SHARED_COMBRELOC;
  bool combreloc = kind() == PPC_SCRIPT_COMBRELOC || kind() == PPC_SCRIPT_SHARED_COMBRELOC;
  // Searches the whole dump. Comparing the answer with a flag makes a check fail both when a
  // statement is missing and when it turns up in a kind that should not have it.
  auto has = [&](const std::string &text) { return tree.find(text) != std::string::npos; };

  EXPECT_STREQ(knit_config.entry_symbol, "_start");
  EXPECT_STREQ(knit_config.output_target, "elf32-powerpc");
  EXPECT_EQ(has("assign PROVIDE (__stack, 0x0)\n"), !relocatable);
  EXPECT_EQ(has("section .interp"), !shared) << tree;
  // Executables start at a fixed base plus the headers and shared objects at zero plus the
  // headers, while relocatable output sets no address.
  EXPECT_EQ(has("assign . = (0x1800000 + SIZEOF_HEADERS)\n"), !relocatable && !shared);
  EXPECT_EQ(has("assign . = (0x0 + SIZEOF_HEADERS)\n"), shared);
  EXPECT_EQ(has("section .rel.dyn"), combreloc);
  EXPECT_EQ(has("section .rela.got2"), !combreloc);
  EXPECT_EQ(has("section .text addr 0x0"), relocatable);
  EXPECT_EQ(has("section .ctors"), !relocatable);
  EXPECT_EQ(has("  constructors\n"), kind() != PPC_SCRIPT_R);
  // Moves to the next 64K page but keeps the offset within the page. From 0x1812345, ALIGN gives
  // 0x1820000 and the low bits add 0x2345, giving 0x1822345. The omagic kind leaves the location
  // where it is.
  EXPECT_EQ(has("assign . = (ALIGN (0x10000) + (. & 0xffff))\n"),
            !relocatable && kind() != PPC_SCRIPT_N_OMAGIC);
  EXPECT_EQ(has("assign . = .\n"), kind() == PPC_SCRIPT_N_OMAGIC);
  // Each start is the first byte of its array, however far that is aligned.
  for (const char *array : {"preinit", "init", "fini"})
    EXPECT_EQ(has(std::string("section .") + array + "_array") &&
                  has(std::string("assign PROVIDE (__") + array + "_array_start, (. - SIZEOF (." +
                      array + "_array)))\nassign PROVIDE (__" + array + "_array_end, .)\n"),
              !relocatable && !shared)
        << tree;
  // Priority entries first, and kept by collection.
  EXPECT_EQ(has("  wild <any> keep (.init_array.* sorted)\n"
                "  wild <any> keep (.init_array)\n"),
            !relocatable);
  EXPECT_EQ(has("  wild <any> (.fini_array)\n"), relocatable);
  EXPECT_EQ(has("  wild <any> (.text .stub .text.* .gnu.linkonce.t.*)\n"), !relocatable);
  // A relocatable link gathers just these two names here, so .text.* and link-once sections are
  // not merged into .text.
  EXPECT_EQ(has("  wild <any> (.text .stub)\n"), relocatable);
  // Stronger than the checks above: a relocatable tree may contain no assignment at all.
  EXPECT_EQ(has("assign"), !relocatable);
  EXPECT_TRUE(has("section .debug_varnames addr 0x0 region *default*\n"
                  "  wild <any> (.debug_varnames)\n"))
      << tree;
  // The expected directory comes from the configured settings, and it is looked for in the script
  // text, not in the parsed tree.
  std::string libdir = std::string("SEARCH_DIR(\"") + kavo_settings.script_libdir + "\");";
  EXPECT_EQ(std::string(ppc_builtin_script(kind())).find(libdir) != std::string::npos,
            !relocatable);
}

TEST_P(KnitBuiltinScripts, ScriptFileOfTheKindParsesToo) {
  std::string path = knit_test::write_file(
      std::string("elf32ppcsim") + ppc_script_suffix(kind()),
      ppc_script_text(kind(), "/opt/cross/powerpc-openbsd/lib"));
  knit_test::parse_file(SCRIPT_INPUT_SCRIPT, path.c_str());
  // Clears the result of the file parse, so the check below looks at the tree of the second text.
  knit_test::reset_link();
  knit_test::parse_text(SCRIPT_INPUT_SCRIPT, ppc_script_text(kind(), "/x").c_str());
  EXPECT_NE(dump_tree().find("section .data"), std::string::npos);
}

// Range excludes its end, so this relies on the kinds being numbered from 0 without gaps.
INSTANTIATE_TEST_SUITE_P(EveryKind, KnitBuiltinScripts, testing::Range(0, PPC_SCRIPT_KINDS));

TEST(KnitScriptChoice, FirstMatchingRuleWins) {
  struct row {
    ppc_script_link link;
    ppc_script_kind kind;
  };
  // relocatable, build_constructors, text_read_only, demand_paged, shared, combreloc
  const row rows[] = {
      {{false, true, true, true, false, true}, PPC_SCRIPT_COMBRELOC},
      {{false, true, true, true, false, false}, PPC_SCRIPT_DEFAULT},
      {{false, true, true, true, true, true}, PPC_SCRIPT_SHARED_COMBRELOC},
      {{false, true, true, true, true, false}, PPC_SCRIPT_SHARED},
      {{true, false, true, true, false, true}, PPC_SCRIPT_R},
      {{true, true, true, true, false, true}, PPC_SCRIPT_UR},
      {{false, true, false, true, true, true}, PPC_SCRIPT_N_OMAGIC},
      {{false, true, true, false, false, true}, PPC_SCRIPT_N_NMAGIC},
  };
  // The rows fix the precedence of the rules. Relocatable wins over combreloc, with
  // build_constructors separating UR from R. Writable text selects omagic even though that row
  // also sets shared and combreloc, and turning off demand paging selects nmagic despite
  // combreloc.
  for (const row &r : rows) EXPECT_EQ(ppc_choose_script(r.link), r.kind);
  EXPECT_STREQ(ppc_script_suffix(PPC_SCRIPT_N_OMAGIC), ".xbn");
  EXPECT_STREQ(ppc_script_suffix(PPC_SCRIPT_SHARED_COMBRELOC), ".xsc");
}

}  // namespace

namespace {

// The script files that the build wrote for each system (beside the
// programs, two levels above the test directory).
TEST(KnitScriptFiles, EveryWrittenFileParses) {
  const std::string build = std::string(KAVO_TEST_TMP_ROOT) + "/../..";
  int parsed = 0;
  for (const char *system : {"freebsd", "openbsd"}) {
    for (const char *emulation : {"elf32ppcsim", "elf32ppclinux"}) {
      for (int kind = 0; kind < PPC_SCRIPT_KINDS; ++kind) {
        std::string path = build + "/" + system + "/lib/knitscripts/" + emulation +
                           ppc_script_suffix(static_cast<ppc_script_kind>(kind));
        FILE *probe = fopen(path.c_str(), "r");
        // A build may have written scripts for some systems or emulations and not others, so an
        // absent file is passed over and not counted.
        if (probe == nullptr) continue;
        fclose(probe);
        knit_test::reset_link();
        knit_test::parse_file(SCRIPT_INPUT_SCRIPT, path.c_str());
        EXPECT_NE(dump_tree().find("section .text"), std::string::npos) << path;
        ++parsed;
      }
    }
  }
  // Finding no files at all is reported as a skip, because the remainder check below would pass
  // with a count of zero.
  if (parsed == 0) GTEST_SKIP() << "no script files were written under " << build;
  // Each system and emulation pair should have its full set of kinds; a single set with one file
  // missing leaves a remainder.
  EXPECT_EQ(parsed % PPC_SCRIPT_KINDS, 0);
}

}  // namespace
