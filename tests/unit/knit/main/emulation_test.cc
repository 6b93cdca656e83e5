/*
 * Checks the choice of an emulation and the behaviour reached through it. select_emulation() sets
 * the current emulation, and the emul_ functions then act for that one, so each test selects
 * first. An emulation without its own handler for an operation gets a default, and the ones listed
 * here differ mainly in where their linker script comes from. Results are read from return values,
 * captured output and the global link settings, which the fixture resets before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../knit_fixture.h"
#include "knit/knitemul.h"
#include "knit/knitfile.h"
#include "knit/ppc-elf-scripts.h"
#include "tarn/archures.h"
#include "util/options.h"

namespace {

class KnitEmulation : public testing::Test {
 protected:
  // link_info is reset here as well because the script choice depends on its fields and
  // reset_link() does not assign it.
  void SetUp() override {
    knit_test::reset_link();
    link_info = tarn_link_info{};
    knit_config.program_name = "knit";
  }
  // Removing the variable here also covers a test that stops early, so the target choice of later
  // tests is not affected.
  void TearDown() override { unsetenv("KAVOTARGET"); }
};

TEST_F(KnitEmulation, ThisBuildListsItsEmulationsInOrder) {
  std::string names;
  // The table ends with a null pointer, so no count is needed. Its order matters because the
  // version text and the error message list the names in the same order.
  for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e)
    names += std::string(names.empty() ? "" : " ") + (*e)->name;
  EXPECT_EQ(names, "elf32ppc_fbsd elf32ppc elf32ppcsim");
  for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e)
    EXPECT_STREQ((*e)->target_name, "elf32-powerpc");
}

TEST_F(KnitEmulation, WeftPrefixIsDropped) {
  select_emulation("weftelf32ppc");
  EXPECT_STREQ(current_emulation->name, "elf32ppc");
  select_emulation("elf32ppcsim");
  EXPECT_STREQ(current_emulation->name, "elf32ppcsim");
  // The prefix is dropped before the lookup, so the message names foo and not the word that was
  // passed.
  EXPECT_EXIT(select_emulation("weftfoo"), testing::ExitedWithCode(1),
              "knit: unrecognised emulation mode: foo\n"
              "Supported emulations: elf32ppc_fbsd elf32ppc elf32ppcsim\n");
}

TEST_F(KnitEmulation, EmptySlotsGiveTheirDefaults) {
  select_emulation("elf32ppc");
  EXPECT_FALSE(emul_parse_args(0, nullptr));
  EXPECT_FALSE(emul_recognized_file(nullptr));
  EXPECT_FALSE(emul_unrecognized_file(nullptr));
  EXPECT_FALSE(emul_find_potential_libraries("", nullptr));
  EXPECT_FALSE(emul_handle_option(12345));
  // The address only serves as a recognizable pointer: the default must hand back the very pointer
  // it was given.
  version_pattern *pattern = reinterpret_cast<version_pattern *>(&link_info);
  EXPECT_EQ(emul_new_version_pattern(pattern), pattern);
  // These two have no result to compare; the test is that they return when the emulation has
  // nothing to do.
  emul_set_symbols();
  emul_create_output_sections();
}

TEST_F(KnitEmulation, DefaultTargetComesFromTheEnvironment) {
  select_emulation("elf32ppcsim");
  EXPECT_STREQ(emul_choose_target(0, nullptr), "elf32-powerpc");
  // The variable is read when the target is chosen, so setting it after the emulation was selected
  // still takes effect.
  setenv("KAVOTARGET", "srec", 1);
  EXPECT_STREQ(emul_choose_target(0, nullptr), "srec");
}

TEST_F(KnitEmulation, BeforeParseChoosesPowerPcAndSharedLinks) {
  select_emulation("elf32ppc_fbsd");
  // Both flags start as false so that a true value afterwards can only come from
  // emul_before_parse().
  knit_config.dynamic_link = false;
  knit_config.has_shared = false;
  emul_before_parse();
  EXPECT_EQ(output_architecture, TARN_ARCH_POWERPC);
  EXPECT_EQ(output_machine, TARN_MACH_PPC);
  EXPECT_TRUE(knit_config.dynamic_link);
  EXPECT_TRUE(knit_config.has_shared);
}

TEST_F(KnitEmulation, ScriptsAreBuiltInOrNamedFiles) {
  struct row {
    bool relocatable, constructors, text_read_only, demand_paged, shared, combreloc;
    const char *suffix;
    ppc_script_kind kind;
  };
  // The rows follow the order in which the conditions win. A relocatable link comes first, with
  // constructors deciding between .xu and .xr, even when shared is set as in the second row. Then
  // writable text gives .xbn, and read-only text without demand paging gives .xn. Only after that
  // do shared and combreloc choose among the last four.
  const row rows[] = {
      {true, true, false, false, false, true, ".xu", PPC_SCRIPT_UR},
      {true, false, false, false, true, true, ".xr", PPC_SCRIPT_R},
      {false, true, false, false, false, true, ".xbn", PPC_SCRIPT_N_OMAGIC},
      {false, true, true, false, false, true, ".xn", PPC_SCRIPT_N_NMAGIC},
      {false, true, true, true, true, true, ".xsc", PPC_SCRIPT_SHARED_COMBRELOC},
      {false, true, true, true, true, false, ".xs", PPC_SCRIPT_SHARED},
      {false, true, true, true, false, true, ".xc", PPC_SCRIPT_COMBRELOC},
      {false, true, true, true, false, false, ".x", PPC_SCRIPT_DEFAULT},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.suffix);
    link_info.relocatable = r.relocatable;
    knit_config.build_constructors = r.constructors;
    knit_config.text_read_only = r.text_read_only;
    knit_config.demand_paged = r.demand_paged;
    link_info.shared = r.shared;
    link_info.combreloc = r.combreloc;
    // The start value is neither 0 nor 1, so the check fails if the call does not store its
    // answer.
    int is_file = -1;
    select_emulation("elf32ppcsim");
    EXPECT_EQ(std::string(emul_get_script(&is_file)),
              std::string("knitscripts/elf32ppcsim") + r.suffix);
    EXPECT_EQ(is_file, 1);
    // The same settings now give the script text itself instead of a file name, and is_file must
    // change from 1 back to 0.
    select_emulation("elf32ppc_fbsd");
    EXPECT_STREQ(emul_get_script(&is_file), ppc_builtin_script(r.kind));
    EXPECT_EQ(is_file, 0);
  }
}

TEST_F(KnitEmulation, AddOptionsAppendsZAndTheLongOptions) {
  select_emulation("elf32ppc");
  // The arrays come from the heap and are passed by address because the call has to enlarge them:
  // the long options have room for two entries here and hold seven afterwards. The counts leave
  // out the terminators, so "-a" counts as 2 in a block of 3 bytes.
  char *short_options = static_cast<char *>(malloc(3));
  memcpy(short_options, "-a", 3);
  auto *long_options = static_cast<long_option *>(calloc(2, sizeof(long_option)));
  long_options[0] = {"first", 0, nullptr, 150};
  auto *two_dash = static_cast<long_option *>(calloc(1, sizeof(long_option)));
  emul_add_options(2, &short_options, 1, &long_options, 0, &two_dash);
  EXPECT_STREQ(short_options, "-az:");
  const char *names[] = {"first", "disable-new-dtags", "enable-new-dtags", "eh-frame-hdr",
                         "Bgroup", "no-tls-optimize"};
  const int codes[] = {150, 400, 401, 403, 402, 301};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(long_options[i].name, names[i]);
    EXPECT_EQ(long_options[i].value, codes[i]);
    EXPECT_EQ(long_options[i].argument_kind, 0);
  }
  // The new options follow the existing one and a zeroed entry must close the list again, or a
  // reader would run past its end. No two-dash option is added, so that list still begins with its
  // terminator.
  EXPECT_EQ(long_options[6].name, nullptr);
  EXPECT_EQ(two_dash[0].name, nullptr);
  free(short_options);
  free(long_options);
  free(two_dash);
}

TEST_F(KnitEmulation, NoticesDoNotFailTheLinkUnderFatalWarnings) {
  select_emulation("elf32ppc");
  // With fatal warnings on, a real warning would clear make_executable. The two notices go to
  // standard output and must leave it true.
  knit_config.fatal_warnings = true;
  testing::internal::CaptureStdout();
  emul_syslib("c");
  emul_hll(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SYSLIB ignored\n"), std::string::npos);
  EXPECT_NE(out.find("HLL ignored\n"), std::string::npos);
  EXPECT_TRUE(knit_config.make_executable);
}

TEST_F(KnitEmulation, VersionTexts) {
  testing::internal::CaptureStdout();
  print_version(1);
  std::string out = testing::internal::GetCapturedStdout();
  // The first line holds the version, so it is cut off before the exact comparison and only its
  // beginning is checked, by a search anchored at position 0.
  EXPECT_EQ(out.substr(out.find('\n') + 1),
            "  Supported emulations:\n   elf32ppc_fbsd\n   elf32ppc\n   elf32ppcsim\n");
  EXPECT_EQ(out.rfind("Kavo knit version ", 0), 0u);
  testing::internal::CaptureStdout();
  print_version(2);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

}  // namespace
