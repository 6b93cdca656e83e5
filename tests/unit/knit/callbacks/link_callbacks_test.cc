/*
 * Calls the linker's callbacks directly through `cb()`, as the link would, and compares what they
 * print and which global state they change. A typical test makes objects, starts a capture of
 * stderr or the map, calls one callback several times and compares the whole text. Whether the
 * link failed is read from `knit_config.make_executable`. Some callbacks remember earlier calls,
 * so the order of calls within a test is part of what is checked. Others hand data on: to the
 * constructor sets, the cross-reference table or the loaded-file hook.
 */
#include <cstring>
#include <string>
#include <vector>

#include "callbacks_fixture.h"
#include "knit/knitcallbacks.h"
#include "knit/knitcref.h"
#include "knit/knitctor.h"
#include "knit/knitlang.h"

namespace callbacks_test {
namespace {

using LinkCallbacks = callbacks_fixture;

// In a run of seven references to `foo`, offsets 0x0 to 0x10 are printed in full, the sixth (0x14)
// becomes the "more undefined references" line and the seventh (0x18) prints nothing. The
// reference to `bar` ends the run, so `foo` at 0x40 is printed in full again.
TEST_F(LinkCallbacks, UndefinedReferencesAreCutShortPerRun) {
  tarn_descriptor *main_o = object("main.o");
  tarn_section *text = text_of(main_o);
  start_stderr();
  for (uint32_t i = 0; i < 7; ++i)
    cb().on_undefined_reference(&link_info, "foo", main_o, text, i * 4, true);
  // With a null section the message names just the file. The last argument tells whether the
  // reference is fatal, and false here does not undo the failure that the `foo` references caused.
  cb().on_undefined_reference(&link_info, "bar", main_o, nullptr, 0, false);
  cb().on_undefined_reference(&link_info, "foo", main_o, text, 0x40, true);
  EXPECT_EQ(stderr_text(),
            "main.o(.text+0x0): undefined reference to `foo'\n"
            "main.o(.text+0x4): undefined reference to `foo'\n"
            "main.o(.text+0x8): undefined reference to `foo'\n"
            "main.o(.text+0xc): undefined reference to `foo'\n"
            "main.o(.text+0x10): undefined reference to `foo'\n"
            "main.o(.text+0x14): more undefined references to `foo' follow\n"
            "main.o: undefined reference to `bar'\n"
            "main.o(.text+0x40): undefined reference to `foo'\n");
  EXPECT_FALSE(knit_config.make_executable);
}

TEST_F(LinkCallbacks, UndefinedReferenceNotFatalKeepsTheOutput) {
  tarn_descriptor *main_o = object("main.o");
  start_stderr();
  cb().on_undefined_reference(&link_info, "foo", main_o, nullptr, 0, false);
  // The text is not compared, but the call is needed to end the capture: googletest allows one
  // stderr capture at a time.
  stderr_text();
  EXPECT_TRUE(knit_config.make_executable);
}

// The repeats are not adjacent, so comparing with the last name would not be enough: the callback
// has to remember every name reported so far.
TEST_F(LinkCallbacks, WarnOnceReportsEachNameOnceInTheLink) {
  knit_config.warn_once = true;
  tarn_descriptor *a = object("a.o");
  start_stderr();
  for (const char *name : {"foo", "bar", "foo", "bar", "baz"})
    cb().on_undefined_reference(&link_info, name, a, nullptr, 0, true);
  EXPECT_EQ(stderr_text(),
            "a.o: undefined reference to `foo'\n"
            "a.o: undefined reference to `bar'\n"
            "a.o: undefined reference to `baz'\n");
}

// The new definition is printed first, then the earlier one. The first clash switches `relax` off,
// and that is why the second clash no longer prints the relaxation line. The callback returns true
// although the output is lost, so the caller can go on and report further clashes.
TEST_F(LinkCallbacks, MultipleDefinitionFailsTheLinkAndTurnsRelaxationOff) {
  tarn_descriptor *a = object("a.o");
  tarn_descriptor *b = object("b.o");
  knit_config.relax = true;
  start_stderr();
  EXPECT_TRUE(cb().on_multiple_definition(&link_info, "f", a, text_of(a), 0, b, text_of(b), 8));
  cb().on_multiple_definition(&link_info, "g", a, text_of(a), 4, b, text_of(b), 12);
  EXPECT_EQ(stderr_text(),
            "b.o(.text+0x8): multiple definition of `f'\n"
            "a.o(.text+0x0): first defined here\n"
            "knit: Disabling relaxation: it will not work with multiple definitions\n"
            "b.o(.text+0xc): multiple definition of `g'\n"
            "a.o(.text+0x4): first defined here\n");
  EXPECT_FALSE(knit_config.relax);
  EXPECT_FALSE(knit_config.make_executable);
}

TEST_F(LinkCallbacks, MultipleDefinitionInDiscardedLinkOnceCopyIsSilent) {
  tarn_descriptor *a = object("a.o");
  tarn_descriptor *b = object("b.o");
  // An output section of `tarn_absolute_section` marks the input section as discarded. Both
  // argument orders are tried, because the discarded copy can be the earlier or the newer
  // definition.
  text_of(b)->output_section = &tarn_absolute_section;
  start_stderr();
  cb().on_multiple_definition(&link_info, "f", a, text_of(a), 0, b, text_of(b), 0);
  cb().on_multiple_definition(&link_info, "f", b, text_of(b), 0, a, text_of(a), 0);
  EXPECT_EQ(stderr_text(), "");
  EXPECT_TRUE(knit_config.make_executable);
}

// The sizes matter only when both symbols are common. With 8 then 4 the new one is "overridden by
// larger common", with 4 then 8 it is "overriding smaller common", and equal sizes give "multiple
// common".
TEST_F(LinkCallbacks, MultipleCommonMessages) {
  struct row {
    tarn_link_entry_kind first_kind;
    uint32_t first_size;
    tarn_link_entry_kind new_kind;
    uint32_t new_size;
    const char *printed;
  };
  const row rows[] = {
      {TARN_LINK_COMMON, 4, TARN_LINK_DEFINED, 0,
       "new.o: warning: definition of `x' overriding common\nold.o: warning: common is here\n"},
      {TARN_LINK_DEFINED_WEAK, 0, TARN_LINK_COMMON, 4,
       "new.o: warning: common of `x' overridden by definition\nold.o: warning: defined here\n"},
      {TARN_LINK_COMMON, 8, TARN_LINK_COMMON, 4,
       "new.o: warning: common of `x' overridden by larger common\n"
       "old.o: warning: larger common is here\n"},
      {TARN_LINK_COMMON, 4, TARN_LINK_COMMON, 8,
       "new.o: warning: common of `x' overriding smaller common\n"
       "old.o: warning: smaller common is here\n"},
      {TARN_LINK_COMMON, 4, TARN_LINK_COMMON, 4,
       "new.o: warning: multiple common of `x'\nold.o: warning: previous common is here\n"},
  };
  tarn_descriptor *old_o = object("old.o");
  tarn_descriptor *new_o = object("new.o");
  knit_config.warn_common = true;
  for (const row &r : rows) {
    start_stderr();
    cb().on_multiple_common(&link_info, "x", old_o, r.first_kind, r.first_size, new_o, r.new_kind,
                            r.new_size);
    EXPECT_EQ(stderr_text(), r.printed);
  }
  start_stderr();
  // Without an old object there is no place to point at, so the second line is dropped.
  cb().on_multiple_common(&link_info, "x", nullptr, TARN_LINK_COMMON, 4, new_o, TARN_LINK_COMMON,
                          4);
  EXPECT_EQ(stderr_text(), "new.o: warning: multiple common of `x'\n");
  // With `warn_common` off even differing sizes are silent. None of the calls marks the output as
  // failed, since these messages are warnings.
  knit_config.warn_common = false;
  start_stderr();
  cb().on_multiple_common(&link_info, "x", old_o, TARN_LINK_COMMON, 4, new_o, TARN_LINK_COMMON, 8);
  EXPECT_EQ(stderr_text(), "");
  EXPECT_TRUE(knit_config.make_executable);
}

// The heading is printed once, before the first member. Member names fill a column of 30
// characters: "lib.a(foo.o)" fits, while the 34 characters of the longer one push the reason to
// the next line. `foo` has a hash entry that records `main.o` as the referencing file; "unknown"
// has no entry, so the symbol stands alone.
TEST_F(LinkCallbacks, ArchiveMemberIsLoadedAndListedInTheMap) {
  tarn_descriptor *main_o = object("main.o");
  tarn_descriptor archive{};
  archive.file_name = "lib.a";
  tarn_descriptor *foo_o = object("foo.o");
  foo_o->containing_archive = &archive;
  tarn_descriptor *long_o = object("a-rather-long-member-name.o");
  long_o->containing_archive = &archive;
  tarn_link_hash_entry *foo = entry("foo");
  foo->kind = TARN_LINK_UNDEFINED;
  foo->u.undefined.descriptor = main_o;

  // A lambda without captures can reach this vector because it is static. It therefore outlives
  // the test body and must be emptied first, or a repeated run in the same process would find the
  // old files.
  static std::vector<input_statement *> loaded;
  loaded.clear();
  callback_hooks.add_loaded_file = [](input_statement *file) { loaded.push_back(file); };
  start_map();
  EXPECT_TRUE(cb().on_archive_member_included(&link_info, foo_o, "foo"));
  EXPECT_TRUE(cb().on_archive_member_included(&link_info, long_o, "unknown"));
  EXPECT_EQ(map_text(),
            "Archive member included because of file (symbol)\n\n"
            "lib.a(foo.o)                  main.o (foo)\n"
            "lib.a(a-rather-long-member-name.o)\n"
            "                              (unknown)\n");
  ASSERT_EQ(loaded.size(), 2u);
  // The input statement takes the member's own name, not the archive's, and carries the descriptor
  // that was passed in. That descriptor already exists, so no search along the library path is
  // asked for.
  EXPECT_STREQ(loaded[0]->filename, "foo.o");
  EXPECT_STREQ(loaded[0]->display_name, "foo.o");
  EXPECT_EQ(loaded[0]->descriptor, foo_o);
  EXPECT_EQ(loaded[0]->header.kind, STATEMENT_INPUT_FILE);
  EXPECT_FALSE(loaded[0]->loaded);
  EXPECT_FALSE(loaded[0]->just_symbols);
  EXPECT_FALSE(loaded[0]->search_path);
}

// For a defined symbol the file comes from the owner of the section that defines it, whereas an
// undefined entry names its descriptor directly. The kind tells which part of `u` is valid, so
// both have to be set together.
TEST_F(LinkCallbacks, ArchiveMemberNamesTheDefiningFile) {
  tarn_descriptor *def_o = object("def.o");
  tarn_descriptor *member = object("m.o");
  tarn_link_hash_entry *bar = entry("bar");
  bar->kind = TARN_LINK_DEFINED;
  bar->u.defined.section = text_of(def_o);
  start_map();
  cb().on_archive_member_included(&link_info, member, "bar");
  EXPECT_EQ(map_text(),
            "Archive member included because of file (symbol)\n\n"
            "m.o                           def.o (bar)\n");
}

TEST_F(LinkCallbacks, WarningPointsAtTheFirstReferencingRelocation) {
  tarn_descriptor *a = object("a.o");
  tarn_symbol other{a, "other", 0, 0, &tarn_undefined_section, nullptr};
  tarn_symbol target{a, "old_api", 0, 0, &tarn_undefined_section, nullptr};
  // A relocation refers to its symbol through a pointer to a symbol pointer, so these two
  // variables must live as long as the relocations that use them.
  tarn_symbol *other_ref = &other;
  tarn_symbol *target_ref = &target;
  tarn_reloc_entry r1{}, r2{}, r3{};
  r1.symbol_ref = &other_ref;
  r1.address = 0x4;
  r2.symbol_ref = &target_ref;
  r2.address = 0x18;
  r3.symbol_ref = &target_ref;
  r3.address = 0x20;
  // The target vector takes the object's symbols and relocations from this private data, so it
  // must be filled before the warning callback searches them.
  auto *contents = static_cast<object_contents *>(a->private_data);
  contents->symbols = {&other, &target};
  contents->relocs = {&r1, &r2, &r3};

  start_stderr();
  // The search goes by symbol name: r1 at 0x4 belongs to `other` and is passed over, r2 at 0x18 is
  // the first match, and r3 at 0x20 is not reported. When nothing matches, as for "unused", just
  // the file is named. A section passed by the caller is used as it is, and without a descriptor
  // the program name stands in.
  cb().on_warning(&link_info, "old_api is deprecated", "old_api", a, nullptr, 0);
  cb().on_warning(&link_info, "never used", "unused", a, nullptr, 0);
  cb().on_warning(&link_info, "placed", "old_api", a, text_of(a), 0x8);
  cb().on_warning(&link_info, "no file", nullptr, nullptr, nullptr, 0);
  cb().on_warning(&link_info, "whole file", nullptr, a, nullptr, 0);
  // This message is recognized by its text and dropped unless `warn_multiple_gp` is set, which is
  // why it is missing from the first expected output and present in the second.
  cb().on_warning(&link_info, "using multiple gp values", nullptr, a, nullptr, 0);
  EXPECT_EQ(stderr_text(),
            "a.o(.text+0x18): old_api is deprecated\n"
            "a.o: never used\n"
            "a.o(.text+0x8): placed\n"
            "knit: no file\n"
            "a.o: whole file\n");
  knit_config.warn_multiple_gp = true;
  start_stderr();
  cb().on_warning(&link_info, "using multiple gp values", nullptr, a, nullptr, 0);
  EXPECT_EQ(stderr_text(), "a.o: using multiple gp values\n");
}

// With an input statement in `user_data`, the symbol table read for the search is kept there for
// later warnings about the same file. The array stays allocated after the call, so the test
// releases it with `free`.
TEST_F(LinkCallbacks, WarningCachesTheSymbolsInTheInputStatement) {
  tarn_descriptor *a = object("a.o");
  tarn_symbol target{a, "f", 0, 0, &tarn_undefined_section, nullptr};
  static_cast<object_contents *>(a->private_data)->symbols = {&target};
  input_statement file{};
  a->user_data = &file;
  start_stderr();
  cb().on_warning(&link_info, "w", "f", a, nullptr, 0);
  stderr_text();
  ASSERT_NE(file.symbols, nullptr);
  EXPECT_EQ(file.symbol_count, 1);
  EXPECT_EQ(file.symbols[0], &target);
  free(file.symbols);
}

// The addend is printed in hexadecimal without a prefix, so 0x10 reads "+10", and an addend of
// zero is left out. A null descriptor means the linker made the relocation itself, hence
// "generated" and no location.
TEST_F(LinkCallbacks, RelocationProblems) {
  tarn_descriptor *a = object("a.o");
  start_stderr();
  cb().on_reloc_overflow(&link_info, "far", "R_PPC_REL24", 0x10, a, text_of(a), 0x8);
  cb().on_reloc_overflow(&link_info, "far", "R_PPC_REL24", 0, nullptr, nullptr, 0);
  cb().on_dangerous_reloc(&link_info, "odd", a, text_of(a), 0xc);
  cb().on_reloc_to_unwritten_symbol(&link_info, "gone", a, text_of(a), 0x10);
  EXPECT_EQ(stderr_text(),
            "a.o(.text+0x8): relocation truncated to fit: R_PPC_REL24 far+10\n"
            "knit: generated relocation truncated to fit: R_PPC_REL24 far\n"
            "a.o(.text+0xc):dangerous relocation: odd\n"
            "a.o(.text+0x10): reloc refers to symbol `gone' which is not being output\n");
  EXPECT_FALSE(knit_config.make_executable);
}

std::string cref_report() {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  write_cref_report(stream);
  // The stream must be closed before `buffer` and `size` are read, because `open_memstream` sets
  // them on a flush or close. The buffer then belongs to the caller.
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

TEST_F(LinkCallbacks, SymbolNoticeTracesAndFeedsTheCrossReferences) {
  tarn_descriptor *a = object("a.o");
  start_stderr();
  // The undefined section makes a notice a "reference"; a real section makes it a "definition".
  // Without `cref` the notices are traced but not recorded, so the report stays empty.
  cb().on_symbol_notice(&link_info, "f", a, &tarn_undefined_section, 0);
  cb().on_symbol_notice(&link_info, "g", a, text_of(a), 4);
  EXPECT_EQ(stderr_text(), "a.o: reference to f\na.o: definition of g\n");
  EXPECT_NE(cref_report().find("No symbols"), std::string::npos);

  // "--cref" notices every symbol; only the "-y" names are traced.
  knit_config.cref = true;
  link_info.notice_all = true;
  tarn_hash_table traced{};
  ASSERT_TRUE(tarn_hash_table_init(&traced, tarn_hash_new_entry));
  // The lookup is made for its side effect of entering "g" in the table. `f` stays out of it and
  // is therefore recorded for the cross references without being traced.
  tarn_hash_lookup(&traced, "g", true, true);
  link_info.notice_hash = &traced;
  start_stderr();
  cb().on_symbol_notice(&link_info, "f", a, &tarn_undefined_section, 0);
  cb().on_symbol_notice(&link_info, "g", a, text_of(a), 4);
  EXPECT_EQ(stderr_text(), "a.o: definition of g\n");
  std::string report = cref_report();
  EXPECT_EQ(report.find("No symbols"), std::string::npos);
  EXPECT_NE(report.find("a.o"), std::string::npos);
  // The table is a local of this test, so the global link state has to drop its pointer before the
  // table is released.
  link_info.notice_hash = nullptr;
  tarn_hash_table_release(&traced);
}

// The text is formatted like `printf` and passed through as it is: no program name is put in front
// and no newline is added.
TEST_F(LinkCallbacks, ErrorSlotFormatsLibraryMessages) {
  start_stderr();
  EXPECT_TRUE(cb().on_error("%s: indirect symbol `%s' to `%s' is a loop", "a.o", "x", "y"));
  EXPECT_EQ(stderr_text(), "a.o: indirect symbol `x' to `y' is a loop");
}

// The list name is built with the symbol prefix of the input's target: `__CTOR_LIST__` gets one
// more underscore for `underscore_vector`, although the output's vector has no such prefix. The
// boolean chooses between the constructor and the destructor list.
TEST_F(LinkCallbacks, ConstructorsJoinTheListOfTheInputsTarget) {
  tarn_descriptor *a = object("a.o", &underscore_vector);
  cb().on_constructor(&link_info, true, "__GLOBAL_$I$a", a, text_of(a), 0x10);
  cb().on_constructor(&link_info, false, "__GLOBAL_$D$a", a, text_of(a), 0x20);
  // The lookup must not create the entry, or the test would find a symbol that it had made itself.
  // The entry is undefined and names `a` as the file that refers to it.
  tarn_link_hash_entry *ctors = tarn_link_hash_lookup(link_info.hash, "___CTOR_LIST__", false,
                                                      false, false);
  ASSERT_NE(ctors, nullptr);
  EXPECT_EQ(ctors->kind, TARN_LINK_UNDEFINED);
  EXPECT_EQ(ctors->u.undefined.descriptor, a);
  ASSERT_NE(tarn_link_hash_lookup(link_info.hash, "___DTOR_LIST__", false, false, false), nullptr);
  ASSERT_NE(constructor_sets, nullptr);
  // Newest set first.
  EXPECT_STREQ(tarn_link_entry_name(constructor_sets->entry), "___DTOR_LIST__");
  const constructor_set *ctor_set = constructor_sets->next;
  ASSERT_EQ(ctor_set->count, 1u);
  EXPECT_EQ(ctor_set->reloc, TARN_RELOC_CTOR);
  EXPECT_STREQ(ctor_set->elements->name, "__GLOBAL_$I$a");
  EXPECT_EQ(ctor_set->elements->value, 0x10u);
}

// Warning and building are separate switches. With building off the element is dropped and the set
// symbol stays new. With it on, the symbol becomes undefined with `a` as the referencing file, and
// the element has no name because this callback is given none.
TEST_F(LinkCallbacks, SetElementsWithoutBuildingOnlyWarn) {
  tarn_descriptor *a = object("a.o");
  tarn_link_hash_entry *set = entry("my_set");
  knit_config.warn_constructors = true;
  knit_config.build_constructors = false;
  start_stderr();
  cb().on_set_element(&link_info, set, TARN_RELOC_CTOR, a, text_of(a), 0);
  EXPECT_EQ(stderr_text(), "knit: warning: global constructor my_set used\n");
  EXPECT_EQ(constructor_sets, nullptr);
  EXPECT_EQ(set->kind, TARN_LINK_NEW);

  knit_config.warn_constructors = false;
  knit_config.build_constructors = true;
  cb().on_set_element(&link_info, set, TARN_RELOC_CTOR, a, text_of(a), 4);
  ASSERT_NE(constructor_sets, nullptr);
  EXPECT_EQ(constructor_sets->elements->name, nullptr);
  EXPECT_EQ(set->kind, TARN_LINK_UNDEFINED);
  EXPECT_EQ(set->u.undefined.descriptor, a);
}

// An unsupported relocation ends the program as soon as the constructor is seen, unlike the set
// build, which reports it and goes on. `EXPECT_EXIT` runs the call in a child process, so the exit
// does not end the test run.
TEST_F(LinkCallbacks, UnsupportedConstructorRelocationIsFatal) {
  ctor_reloc_size = -1;
  tarn_descriptor *a = object("a.o");
  EXPECT_EXIT(cb().on_constructor(&link_info, true, "_GLOBAL_.I.x", a, text_of(a), 0),
              testing::ExitedWithCode(1), "TARN backend error: TARN_RELOC_CTOR unsupported");
}

}  // namespace
}  // namespace callbacks_test
