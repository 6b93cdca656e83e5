/*
 * Each case hands a word list to parse() and then checks the global state that parse_knit_options
 * leaves in knit_config, link_info, the input file chain and the search list. Because that state
 * outlives a parse, SetUp puts it back to a known start, and a test that parses several command
 * lines calls SetUp between them. Errors that end the run are checked in a child process. The two
 * tests without the fixture compare return values only, one for number parsing with bounds and one
 * for the early scan of argv for an emulation name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../knit_fixture.h"
#include "knit/knitemul.h"
#include "knit/knitfile.h"
#include "knit/knitlang.h"
#include "knit/knitopts.h"
#include "tarn/hash.h"

namespace {

// Runs the option parser over "knit" followed by `args`, as the main
// program does after its start-up.
class KnitOptions : public testing::Test {
 protected:
  // Tests also call this by hand between two parses. Without it, flags and input entries of the
  // first command line would still be set when the second is checked.
  void SetUp() override {
    knit_test::reset_link();
    link_info = tarn_link_info{};
    knit_config.program_name = "knit";
    knit_config.output_filename = "a.out";
    search_head = nullptr;
    select_emulation("elf32ppc");
    emul_before_parse();
  }
  // The words and argv are members so that their text outlives the call: tests read back strings
  // that may still point into them. A further parse replaces both, so results of the previous one
  // must be checked before it.
  void parse(std::vector<std::string> args) {
    words = std::move(args);
    words.insert(words.begin(), "knit");
    argv.clear();
    // The pointers are taken only after "knit" has been inserted, since the insertion moves the
    // strings and a short string keeps its text inside the object.
    for (std::string &w : words) argv.push_back(w.data());
    // As in a real main(), argv ends with a null pointer that the count does not include.
    argv.push_back(nullptr);
    parse_knit_options(static_cast<int>(words.size()), argv.data());
  }
  // Lists the input files in command line order, skipping entries that have no file name. A
  // library gets "-l" in front, so that library "c" shows as "-lc" and can't be mistaken for a
  // file named "c".
  std::vector<std::string> inputs() {
    std::vector<std::string> names;
    // The chain is linked through next_input, not through the header's own link. The casts rely on
    // the header being the first member of input_statement.
    for (statement_header *s = input_file_chain.head; s != nullptr;
         s = reinterpret_cast<statement_header *>(
             reinterpret_cast<input_statement *>(s)->next_input)) {
      auto *file = reinterpret_cast<input_statement *>(s);
      if (file->filename != nullptr)
        names.push_back(std::string(file->is_library ? "-l" : "") + file->filename);
    }
    return names;
  }
  std::vector<std::string> search_dirs() {
    std::vector<std::string> names;
    for (search_dir *d = search_head; d != nullptr; d = d->next) names.push_back(d->name);
    return names;
  }
  std::vector<std::string> words;
  std::vector<char *> argv;
};

// After one dash, "-omagic" is -o with the value "magic" and leaves the text read-only. Only the
// form with two dashes is the option omagic, which clears text_read_only, demand_paged and
// dynamic_link.
TEST_F(KnitOptions, OutputNameAndTheTwoDashOnlyNames) {
  parse({"-omagic", "x.o"});
  EXPECT_STREQ(knit_config.output_filename, "magic");
  EXPECT_TRUE(knit_config.text_read_only);
  SetUp();
  parse({"--omagic", "--output", "prog", "x.o"});
  EXPECT_STREQ(knit_config.output_filename, "prog");
  EXPECT_FALSE(knit_config.text_read_only);
  EXPECT_FALSE(knit_config.demand_paged);
  EXPECT_FALSE(knit_config.dynamic_link);
}

// The second argument tells that the name comes from a script. The first script name replaces the
// default and blocks later script names; a command line name replaces a script name and can't be
// replaced by one afterwards.
TEST_F(KnitOptions, ScriptOutputNeverOverridesTheCommandLine) {
  set_output_name("first", true);
  set_output_name("second", true);
  EXPECT_STREQ(knit_config.output_filename, "first");
  set_output_name("cmdline", false);
  set_output_name("script", true);
  EXPECT_STREQ(knit_config.output_filename, "cmdline");
}

// Joined, separate and long spellings must all give the same kind of entry, in one chain with the
// plain files, because the position of a library among the objects matters to a link.
TEST_F(KnitOptions, LibrariesAndInputsKeepTheirOrder) {
  parse({"a.o", "-lc", "-l", "m", "--library=z", "b.o"});
  EXPECT_EQ(inputs(), (std::vector<std::string>{"a.o", "-lc", "-lm", "-lz", "b.o"}));
  EXPECT_TRUE(knit_config.had_input_files);
}

// The word after -G is consumed only if it is a number, decimal or hexadecimal. In "-G x.o" it is
// not, so -G means shared and x.o must survive as an input. With -G as the last word there is
// nothing to look at, and it means shared too.
TEST_F(KnitOptions, GWithoutANumberMeansShared) {
  parse({"-G", "8", "x.o"});
  EXPECT_EQ(knit_config.small_data_size, 8u);
  EXPECT_FALSE(link_info.shared);
  SetUp();
  parse({"-G", "0x20", "x.o"});
  EXPECT_EQ(knit_config.small_data_size, 0x20u);
  SetUp();
  parse({"-G", "x.o"});
  EXPECT_TRUE(link_info.shared);
  EXPECT_EQ(inputs(), std::vector<std::string>{"x.o"});
  SetUp();
  parse({"x.o", "-G"});
  EXPECT_TRUE(link_info.shared);
}

// Duplicates are found by comparing whole entries, not text within the joined string: the second
// "/lib" is dropped, but "/li" is kept although "/lib" begins with it. The link path is joined
// without such a check.
TEST_F(KnitOptions, RunPathsDropDuplicatesAndLinkPathsKeepThem) {
  parse({"-rpath", "/lib", "-rpath", "/usr/lib", "-rpath", "/lib", "-rpath", "/li",
         "-rpath-link", "/a", "-rpath-link", "/a"});
  EXPECT_STREQ(knit_config.rpath, "/lib:/usr/lib:/li");
  EXPECT_STREQ(knit_config.rpath_link, "/a:/a");
}

TEST_F(KnitOptions, JustSymbolsOfADirectoryIsARunPath) {
  // The file has to exist on disk, next to a real directory, because -R treats the two kinds of
  // path differently.
  std::string file = knit_test::write_file("options-just-symbols.o", "");
  parse({"-R", KAVO_TEST_TMP_DIR, "-R", file});
  EXPECT_STREQ(knit_config.rpath, KAVO_TEST_TMP_DIR);
  ASSERT_EQ(inputs(), std::vector<std::string>{file});
  // The loop has no check for the end of the chain. It relies on the assertion above, which proves
  // that an entry with a file name exists.
  auto *entry = reinterpret_cast<input_statement *>(input_file_chain.head);
  while (entry->filename == nullptr) entry = entry->next_input;
  EXPECT_TRUE(entry->just_symbols);
}

// The last -Y replaces the earlier one, so /a and /b vanish. Its directories wait until parsing is
// over, which puts /d and /e behind /f although -L/f is the later word.
TEST_F(KnitOptions, SolarisPathIsAddedAfterAllOtherOptions) {
  parse({"-Y", "P,/a::/b", "-L", "/c", "-Y", "P,/d:/e", "-L/f"});
  EXPECT_EQ(search_dirs(), (std::vector<std::string>{"/c", "/f", "/d", "/e"}));
}

TEST_F(KnitOptions, OptionalArgumentsAndTheirDefaults) {
  struct row {
    std::vector<std::string> args;
    // In the rows, ~0u is the value the split limits have when their option is not given, and a
    // window of 0 means that the mpc860c0 option is absent.
    unsigned window, split_by_reloc, split_by_file;
  };
  const row rows[] = {
      {{"--mpc860c0"}, 20, ~0u, ~0u},
      {{"--mpc860c0=10"}, 40, ~0u, ~0u},
      {{"--split-by-reloc"}, 0, 32768, ~0u},
      {{"--split-by-reloc=0x10"}, 0, 16, ~0u},
      {{"--split-by-file"}, 0, ~0u, 1},
      {{"--split-by-file=100"}, 0, ~0u, 100},
  };
  // A plain --mpc860c0 gives a window of 20, while an argument is multiplied by four, so 10 gives
  // 40. The option also turns on relaxing, hence the check that relax is set exactly when the
  // window is not zero.
  for (const row &r : rows) {
    SetUp();
    parse(r.args);
    SCOPED_TRACE(r.args[0]);
    EXPECT_EQ(link_info.mpc860c0_window, r.window);
    EXPECT_EQ(knit_config.relax, r.window != 0);
    EXPECT_EQ(knit_config.split_by_reloc, r.split_by_reloc);
    EXPECT_EQ(knit_config.split_by_file, r.split_by_file);
  }
}

// Keywords add up over several -z options. An unknown one such as foo does not stop the parse, so
// the options after it still take effect.
TEST_F(KnitOptions, ZKeywordsAndElfOptions) {
  parse({"-z", "now", "-z", "origin", "-z", "foo", "-z", "Now", "--enable-new-dtags",
         "--eh-frame-hdr", "-z", "nocombreloc", "-z", "nocopyreloc"});
  // Both now and origin set a bit in each of the two flag words: DF_BIND_NOW 0x8 and DF_ORIGIN 0x1
  // here, DF_1_NOW 0x1 and DF_1_ORIGIN 0x80 in dt_flags_1.
  EXPECT_EQ(link_info.dt_flags, 0x8u | 0x1u);
  EXPECT_EQ(link_info.dt_flags_1, 0x1u | 0x80u);
  EXPECT_TRUE(link_info.new_dtags);
  EXPECT_TRUE(link_info.eh_frame_hdr);
  EXPECT_FALSE(link_info.combreloc);
  EXPECT_TRUE(link_info.nocopyreloc);
  EXPECT_FALSE(link_info.no_undefined);
  SetUp();
  parse({"-Bgroup", "-z", "muldefs", "-z", "nodelete", "-znodlopen"});
  // The group bit 0x4 comes from -Bgroup, which sets no_undefined as well; nodelete adds 0x8 and
  // the joined form -znodlopen adds 0x40.
  EXPECT_EQ(link_info.dt_flags_1, 0x4u | 0x8u | 0x40u);
  EXPECT_TRUE(link_info.no_undefined);
  EXPECT_TRUE(link_info.allow_multiple_definition);
}

// All three options give relocatable output, but -r alone leaves constructors unbuilt, while -Ur
// and --task-link build them.
TEST_F(KnitOptions, RelocatableKindsAndStripModes) {
  parse({"-Ur", "-s", "-X"});
  EXPECT_TRUE(link_info.relocatable);
  EXPECT_TRUE(knit_config.build_constructors);
  EXPECT_EQ(link_info.strip, TARN_STRIP_ALL);
  EXPECT_EQ(link_info.discard, TARN_DISCARD_LOCAL_LABELS);
  SetUp();
  parse({"-r"});
  EXPECT_FALSE(knit_config.build_constructors);
  EXPECT_FALSE(knit_config.dynamic_link);
  SetUp();
  parse({"--task-link", "sym"});
  EXPECT_TRUE(link_info.task_link);
  EXPECT_TRUE(link_info.relocatable);
  EXPECT_TRUE(knit_config.build_constructors);
}

TEST_F(KnitOptions, TraceAndWrapNamesAreCopiedIntoTheirTables) {
  parse({"-y", "foo", "--trace-symbol=bar", "--wrap", "malloc"});
  ASSERT_NE(link_info.notice_hash, nullptr);
  EXPECT_EQ(link_info.notice_hash->bucket_count, 61u);
  EXPECT_NE(tarn_hash_lookup(link_info.notice_hash, "foo", false, false), nullptr);
  EXPECT_NE(tarn_hash_lookup(link_info.notice_hash, "bar", false, false), nullptr);
  // The lookups pass false for creation, so a probe can't add the name it looks for. Finding no
  // "malloc" here shows that wrapped names stay out of the trace table.
  EXPECT_EQ(tarn_hash_lookup(link_info.notice_hash, "malloc", false, false), nullptr);
  ASSERT_NE(link_info.wrap_hash, nullptr);
  EXPECT_NE(tarn_hash_lookup(link_info.wrap_hash, "malloc", false, false), nullptr);
}

TEST_F(KnitOptions, RetainSymbolsFileOverridesStripping) {
  // The text mixes a tab, an empty line, a leading blank and a carriage return, since names are
  // separated by any white space. The empty line must not produce an entry with an empty name.
  std::string file = knit_test::write_file("options-keep.txt", "alpha\tbeta\n\n gamma\r\n");
  testing::internal::CaptureStderr();
  parse({"-s", "--retain-symbols-file", file});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit: `-retain-symbols-file' overrides `-s' and `-S'\n");
  EXPECT_EQ(link_info.strip, TARN_STRIP_SOME);
  for (const char *name : {"alpha", "beta", "gamma"})
    EXPECT_NE(tarn_hash_lookup(link_info.keep_hash, name, false, false), nullptr) << name;
  EXPECT_EQ(tarn_hash_lookup(link_info.keep_hash, "", false, false), nullptr);
  EXPECT_TRUE(knit_config.make_executable);

  // A second file is an error that marks the link as failed but does not end the run, so the
  // override message still follows it.
  testing::internal::CaptureStderr();
  read_retain_symbols_file(file.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit: error: duplicate retain-symbols-file\n"
            "knit: `-retain-symbols-file' overrides `-s' and `-S'\n");
  EXPECT_FALSE(knit_config.make_executable);
}

// EXPECT_EXIT runs each parse in a child process, so neither the exit nor the changed state
// reaches this one, and no SetUp is needed in between. The value 11 is just above the accepted 10,
// and "10g" shows that trailing characters spoil the whole number.
TEST_F(KnitOptions, FatalOptionErrors) {
  EXPECT_EXIT(parse({"--mpc860c0=11"}), testing::ExitedWithCode(1),
              "knit: invalid argument to option \"mpc860c0\"");
  EXPECT_EXIT(parse({"--start-group", "--start-group"}), testing::ExitedWithCode(1),
              "may not nest groups");
  EXPECT_EXIT(parse({"-Ttext", "10g"}), testing::ExitedWithCode(1), "invalid hex number `10g'");
}

// The arguments after the text are the lower bound, the upper bound and the result for bad input.
// The whole text must be digits, so "3x" and "-3" fail, and a number too long for an int must be
// refused instead of wrapping into the range.
TEST(KnitBoundedDecimal, DigitsWithinTheBounds) {
  struct row {
    const char *text;
    int expected;
  };
  const row rows[] = {
      {"1", 1}, {"10", 10}, {"05", 5}, {"0", -1}, {"", -1}, {"11", -1}, {"x", -1},
      {"3x", -1}, {"-3", -1}, {"99999999999999999999", -1},
  };
  for (const row &r : rows) EXPECT_EQ(bounded_decimal(r.text, 1, 10, -1), r.expected) << r.text;
  // Empty text counts as 0, which the lower bound of 1 refuses above and the lower bound of 0
  // accepts here.
  EXPECT_EQ(bounded_decimal("", 0, 10, -1), 0);
}

// A name may be joined to -m or follow it. Words such as -mips3 and -m486 are skipped and leave
// the default in place, and two dashes never start an emulation name. With one dash, -mri-script
// is read as -m with the name "ri-script".
TEST(KnitEmulationName, LastMWinsAndMipsIsNoEmulation) {
  struct row {
    std::vector<const char *> args;
    const char *expected;
  };
  const row rows[] = {
      {{"knit", "x.o"}, "elf32ppc_fbsd"},
      {{"knit", "-m", "elf32ppc"}, "elf32ppc"},
      {{"knit", "-melf32ppc"}, "elf32ppc"},
      {{"knit", "-m", "a", "-mb"}, "b"},
      {{"knit", "-mips3", "-m486", "-mips32r2"}, "elf32ppc_fbsd"},
      {{"knit", "-mri-script", "x"}, "ri-script"},
      {{"knit", "--mpc860c0"}, "elf32ppc_fbsd"},
  };
  for (const row &r : rows) {
    std::vector<char *> argv;
    // The cast only satisfies the parameter type. The words are string literals, so the function
    // under test must not write to them.
    for (const char *a : r.args) argv.push_back(const_cast<char *>(a));
    EXPECT_STREQ(choose_emulation_name(static_cast<int>(argv.size()), argv.data()), r.expected)
        << r.args.back();
  }
}

}  // namespace
