/*
 * Mentions of symbols are recorded with add_cref, matching entries are put into a link hash table,
 * and the report or the NOCROSSREFS check then joins the two; its text is compared exactly,
 * columns included. The table of mentions and link_info.hash are global, so the fixture resets
 * them around each test. For the NOCROSSREFS check, a small fake target supplies symbols and
 * relocations from whatever current_object points to, which must be set before the check runs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "knit/knit.h"
#include "knit/knit_fixture.h"
#include "knit/knitcref.h"
#include "knit/knitlang.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

namespace {

// The buffer and size of a memory stream are final only once it is closed, hence the copy after
// fclose. The buffer comes from malloc and is freed here.
std::string report() {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  write_cref_report(stream);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// "Symbol" and 44 blanks make 50 characters, the column at which file names start in each row of
// the report.
const std::string heading = "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";

class KnitCrossReference : public testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link();
    reset_cref_table();
    output.file_name = "a.out";
    ASSERT_TRUE(_tarn_init_link_hash_table(&hash, &output, _tarn_generic_link_new_entry));
    link_info.hash = &hash;
  }
  void TearDown() override {
    reset_cref_table();
    // The global pointer is cleared before the table is released, as the table is a member that
    // ends with the test.
    link_info.hash = nullptr;
    tarn_hash_table_release(&hash.table);
  }

  // Gives the name a definition in the link hash table. add_cref alone does not do that, and the
  // report needs both: a name that was only mentioned draws a message about the missing entry.
  void define(const char *name, tarn_section *section) {
    tarn_link_hash_entry *entry = tarn_link_hash_lookup(&hash, name, true, false, false);
    ASSERT_NE(entry, nullptr);
    entry->kind = TARN_LINK_DEFINED;
    entry->u.defined.section = section;
    entry->u.defined.value = 0;
  }

  tarn_descriptor output{};
  tarn_link_hash_table hash{};
};

TEST_F(KnitCrossReference, EmptyLinkHasNoSymbols) {
  EXPECT_EQ(report(), heading + "No symbols\n");
}

// The mentions of f arrive as b, a, c, b. The definition in a.o goes first, then the others from
// newest to oldest, giving a.o, c.o, b.o. The common symbol in c.o does not rank as a definition,
// and the second mention from b.o adds no row.
TEST_F(KnitCrossReference, DefinitionsFirstThenNewestMention) {
  tarn_descriptor a{}, b{}, c{}, lib{};
  a.file_name = "a.o";
  b.file_name = "b.o";
  c.file_name = "c.o";
  lib.file_name = "libx.so";
  lib.flags = TARN_DYNAMIC;
  tarn_section out{};
  out.name = ".text";
  tarn_section text{};
  text.name = ".text";
  text.owner = &a;
  text.output_section = &out;
  // With no output section the symbol defined here is not part of the output, so "dropped" must be
  // absent from the report.
  tarn_section discarded = text;
  discarded.output_section = nullptr;
  tarn_section shared = text;
  shared.owner = &lib;
  // At 49 characters the name leaves room for exactly one blank before the file column.
  const std::string long_name(49, 'z');

  add_cref("f", &b, &tarn_undefined_section, 0);
  add_cref("f", &a, &text, 0);
  add_cref("f", &c, &tarn_common_section, 0);
  add_cref("f", &b, &tarn_undefined_section, 0);
  define("f", &text);
  // This name is deliberately not passed to define(): the report must complain on standard error
  // and still print the row.
  add_cref(long_name.c_str(), &c, &tarn_undefined_section, 0);
  add_cref("dropped", &a, &discarded, 0);
  define("dropped", &discarded);
  // A symbol mentioned by nothing but a shared library is left out. "libused" differs only in its
  // reference from b.o, which is enough to list it together with its library.
  add_cref("libonly", &lib, &shared, 0);
  define("libonly", &shared);
  add_cref("libused", &lib, &shared, 0);
  add_cref("libused", &b, &tarn_undefined_section, 0);
  define("libused", &shared);

  testing::internal::CaptureStderr();
  std::string text_out = report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "knit: symbol `" + long_name + "' missing from main hash table\n");
  const std::string files = std::string(50, ' ');
  EXPECT_EQ(text_out, heading +
                          "f" + std::string(49, ' ') + "a.o\n" + files + "c.o\n" + files + "b.o\n" +
                          "libused" + std::string(43, ' ') + "libx.so\n" + files + "b.o\n" +
                          long_name + " c.o\n");
}

// A format whose symbols and relocations come from the test's tables.
struct fake_object {
  std::vector<tarn_symbol *> symbols;
  // fake_relocs hands out pointers into this vector, so it must not grow while the check is
  // running.
  std::vector<tarn_reloc_entry> text_relocs;
  tarn_section *text;
};
fake_object *current_object;

// The size functions answer in bytes and include the closing null pointer: three symbols need room
// for four pointers. The functions that fill the array return the count without it.
long fake_symtab_size(tarn_descriptor *) {
  return static_cast<long>((current_object->symbols.size() + 1) * sizeof(tarn_symbol *));
}
long fake_symtab(tarn_descriptor *, tarn_symbol **array) {
  for (size_t i = 0; i < current_object->symbols.size(); ++i) array[i] = current_object->symbols[i];
  array[current_object->symbols.size()] = nullptr;
  return static_cast<long>(current_object->symbols.size());
}
long fake_reloc_size(tarn_descriptor *, tarn_section *section) {
  // Only the text section has relocations; for another section the answer is an empty list, which
  // still needs room for its null pointer.
  size_t count = section == current_object->text ? current_object->text_relocs.size() : 0;
  return static_cast<long>((count + 1) * sizeof(tarn_reloc_entry *));
}
long fake_relocs(tarn_descriptor *, tarn_section *section, tarn_reloc_entry **array,
                 tarn_symbol **) {
  long count = 0;
  if (section == current_object->text)
    for (tarn_reloc_entry &reloc : current_object->text_relocs) array[count++] = &reloc;
  array[count] = nullptr;
  return count;
}

const tarn_target_vector fake_vector{
  .name = "fake",
  .symtab_upper_bound = fake_symtab_size,
  .canonicalize_symtab = fake_symtab,
  .reloc_upper_bound = fake_reloc_size,
  .canonicalize_reloc = fake_relocs,
};

// Three relocations in .text cover a named symbol in the forbidden section, a symbol in the same
// section, and a section symbol. Only the second may pass without a message.
TEST_F(KnitCrossReference, NoCrossRefsReportsEveryProhibitedReference) {
  knit_test::parse_text(SCRIPT_INPUT_SCRIPT, "NOCROSSREFS(.text .data)");
  tarn_section text_out{}, data_out{};
  text_out.name = ".text";
  data_out.name = ".data";
  tarn_descriptor a{};
  a.file_name = "a.o";
  a.format = TARN_FORMAT_OBJECT;
  a.target = &fake_vector;
  tarn_section text{}, data{};
  text.name = ".text";
  text.owner = &a;
  text.output_section = &text_out;
  // The copy is made before text.next is set. Otherwise data.next would point to data itself and a
  // walk over the sections would not end.
  data = text;
  data.name = ".data";
  data.output_section = &data_out;
  text.next = &data;
  a.sections = &text;
  a.section_count = 2;

  tarn_symbol f{&a, "f", 0, 0, &data, nullptr};
  tarn_symbol g{&a, "g", 0, 0, &text, nullptr};
  tarn_symbol data_symbol{&a, ".data", 0, TARN_SYM_SECTION, &data, nullptr};
  // The symbols go in first and the relocations follow, because each relocation stores the address
  // of an element of object.symbols.
  fake_object object{{&f, &g, &data_symbol}, {}, &text};
  object.text_relocs = {
    {&object.symbols[0], 0x4, 0, nullptr},  // to f in .data: prohibited
    {&object.symbols[1], 0x8, 0, nullptr},  // to g within .text: allowed
    {&object.symbols[2], 0xc, 0, nullptr},  // to .data's section symbol: prohibited
  };
  current_object = &object;

  // The object is made to look loaded: a statement in the loaded file chain leads to the
  // descriptor, and user_data leads back to the statement.
  auto *statement = static_cast<input_statement *>(statement_alloc(sizeof(input_statement)));
  *statement = input_statement{};
  statement->header.kind = STATEMENT_INPUT_FILE;
  statement->descriptor = &a;
  a.user_data = statement;
  loaded_file_chain.head = &statement->header;

  // Only f and g are recorded as mentions. The section symbol is not, yet a reference through it
  // has to be reported as well.
  add_cref("f", &a, &data, 0);
  add_cref("g", &a, &text, 0);
  define("f", &data);
  define("g", &text);

  testing::internal::CaptureStderr();
  check_nocrossrefs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a.o(.text+0x4): prohibited cross reference from .text to `f' in .data\n"
            "a.o(.text+0xc): prohibited cross reference from .text to `.data' in .data\n");
  // The messages do not end the run; they only mark the output as not executable.
  EXPECT_FALSE(knit_config.make_executable);
  // The object is local to this test, so the global must not keep its address.
  current_object = nullptr;
}

}  // namespace
