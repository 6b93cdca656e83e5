/*
 * These tests compare map file text character by character. The statements come from a parsed
 * script or are built by hand; section addresses and sizes are filled in directly, with no layout
 * pass. map_text then points knit_config.map_file at a memory stream while a print function runs
 * and returns the result. Numbers in the expected text can therefore be worked out from the values
 * set in each test. A statement kind the printer does not know must end the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitctor.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmap.h"
#include "knit/knit_fixture.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/section.h"

namespace {

using knit_test::parse_text;

// Runs `print` with the map going to memory and returns what it wrote.
template <typename Print>
std::string map_text(Print print) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  knit_config.map_file = stream;
  print();
  // The global is cleared before the stream is closed, so that it does not refer to a closed file.
  // The text is complete only after the close.
  knit_config.map_file = nullptr;
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string blanks(size_t count) { return std::string(count, ' '); }

class KnitLinkMap : public testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link();
    output.file_name = "a.out";
    input.file_name = "a.o";
    ASSERT_TRUE(_tarn_init_link_hash_table(&hash, &output, _tarn_generic_link_new_entry));
    link_info.hash = &hash;
  }
  void TearDown() override {
    link_info.hash = nullptr;
    tarn_hash_table_release(&hash.table);
    // One test fills this global list. It is emptied here so that its statements do not show up in
    // a later map.
    list_init(&constructor_list);
  }

  // The value is an offset within the section, not an address; the map adds the section's place in
  // the output to it.
  void define(const char *name, tarn_section *section, uint32_t value) {
    tarn_link_hash_entry *entry = tarn_link_hash_lookup(&hash, name, true, false, false);
    ASSERT_NE(entry, nullptr);
    entry->kind = TARN_LINK_DEFINED;
    entry->u.defined.section = section;
    entry->u.defined.value = value;
  }

  tarn_descriptor output{};
  tarn_descriptor input{};
  tarn_link_hash_table hash{};
};

// The three regions differ in their attributes: plain, negated and none. A region without
// attributes ends its row right after the length, with no trailing blanks. No statements are
// parsed, so the heading of the memory map is followed by nothing.
TEST_F(KnitLinkMap, MemoryConfigurationColumns) {
  parse_text(SCRIPT_INPUT_SCRIPT,
             "MEMORY { ram (rw) : ORIGIN = 0x20000, LENGTH = 0x1000\n"
             "         rom (!axrwl) : ORIGIN = 0, LENGTH = 0x100\n"
             "         any : ORIGIN = 0x400, LENGTH = 0x10 }");
  std::string text = map_text(print_map);
  EXPECT_EQ(text,
            "\nMemory Configuration\n\n"
            "Name             Origin             Length             Attributes\n"
            "ram" + blanks(14) + "0x00020000" + blanks(9) + "0x00001000" + blanks(9) + "rw\n"
            "rom" + blanks(14) + "0x00000000" + blanks(9) + "0x00000100" + blanks(8) + " !axrwl\n"
            "any" + blanks(14) + "0x00000400" + blanks(9) + "0x00000010\n"
            "\nLinker script and memory map\n\n");
}

// The script supplies the statements, and the test then attaches sections to them as a link would
// have done. Nothing is attached to .never, so only its name and its pattern appear, without an
// address or size.
TEST_F(KnitLinkMap, SectionsAssignmentsAndSymbols) {
  parse_text(SCRIPT_INPUT_SCRIPT,
             "SECTIONS {\n"
             "  .text.unlikely.x 0x100 : AT(0x8000) { *(.text) }\n"
             "  .data : { . = . + 4; here = .; gone = NEXT(8); }\n"
             "  .never : { SORT(b*)(SORT(.n) EXCLUDE_FILE(x.o) .m) }\n"
             "}");
  // This name fills all 16 columns before the address, so the map puts the address on a line of
  // its own. The short name .data is padded to column 16 instead.
  tarn_section text_out{};
  text_out.name = ".text.unlikely.x";
  text_out.vma = 0x100;
  text_out.raw_size = 0x20;
  tarn_section data_out{};
  data_out.name = ".data";
  data_out.vma = 0x200;
  data_out.raw_size = 0x10;
  output_section_find(".text.unlikely.x")->section = &text_out;
  output_section_find(".data")->section = &data_out;

  // One relaxed input section with a symbol, one long-named and one empty.
  tarn_section relaxed{};
  // With both sizes set, the map prints the cooked size 0x8 and adds a line with the raw size
  // 0x10. The address is that of the output section plus the offset, 0x100 + 0x10 = 0x110.
  relaxed.name = ".text";
  relaxed.owner = &input;
  relaxed.output_section = &text_out;
  relaxed.output_offset = 0x10;
  relaxed.raw_size = 0x10;
  relaxed.cooked_size = 0x8;
  // The copy keeps the owner and output section. A cooked size of 0 means that the section was not
  // resized, so the raw size 0x4 is printed and there is no extra line.
  tarn_section long_named = relaxed;
  long_named.name = ".text.startup.y";
  long_named.output_offset = 0x18;
  long_named.raw_size = 0x4;
  long_named.cooked_size = 0;
  // An input section of size zero gets no row at all.
  tarn_section empty = relaxed;
  empty.raw_size = 0;
  empty.cooked_size = 0;
  // Symbols are listed below the section that defines them: func at 0x110 + 4 = 0x114, and
  // elsewhere at the start of its section, 0x118.
  define("func", &relaxed, 4);
  define("elsewhere", &long_named, 0);

  output_section_statement *text = output_section_find(".text.unlikely.x");
  // The pattern *(.text) is the first child of the output section, which makes this cast valid.
  // The input sections are added as its children, where matching would have put them.
  auto *wild = reinterpret_cast<wild_statement *>(text->children.head);
  for (tarn_section *section : {&relaxed, &long_named, &empty})
    new_statement_of<input_section_statement>(STATEMENT_INPUT_SECTION, &wild->children)
        ->section = section;

  std::string map = map_text([] { print_statements(&statement_root, abs_output_section); });
  // NEXT has no value once addresses are final.
  std::string assignments[3];
  // The three children are the assignments in script order. The first moves the location from
  // 0x200 to 0x204, the second reads that value, and the third has none and prints as *undef*.
  // Their wording is taken from the expression printer, so this test checks only where it is
  // placed.
  statement_header *s = output_section_find(".data")->children.head;
  for (std::string &text : assignments) {
    text = knit_test::print_expression(reinterpret_cast<assignment_statement *>(s)->expression);
    s = s->next;
  }
  EXPECT_EQ(map,
            "\n.text.unlikely.x\n" + blanks(16) + "0x00000100       0x20 load address 0x00008000\n"
            " *(.text)\n"
            " .text" + blanks(10) + "0x00000110        0x8 a.o\n" +
            blanks(27) + "      0x10 (size before relaxing)\n" +
            blanks(16) + "0x00000114   " + blanks(13) + "func\n"
            " .text.startup.y\n" + blanks(16) + "0x00000118        0x4 a.o\n" +
            blanks(16) + "0x00000118   " + blanks(13) + "elsewhere\n"
            "\n.data" + blanks(11) + "0x00000200       0x10\n" +
            blanks(16) + "0x00000204" + blanks(16) + assignments[0] + "\n" +
            blanks(16) + "0x00000204" + blanks(16) + assignments[1] + "\n" +
            blanks(16) + "*undef*   " + blanks(16) + assignments[2] + "\n"
            "\n.never\n"
            " SORT(b*)(SORT(.n) EXCLUDE_FILE(x.o) .m)\n");
}

// The bytes follow the fixed part of the structure, so the allocation is enlarged by their number.
// The statement allocator owns the memory, and callers don't free it.
fill_pattern *pattern(std::initializer_list<unsigned char> bytes) {
  auto *fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + bytes.size()));
  fill->size = bytes.size();
  memcpy(fill->data, bytes.begin(), bytes.size());
  return fill;
}

// The expected text follows the order in which the statements are added. One statement of each
// simple kind is used, so that a change to one format shows up on its own line.
TEST_F(KnitLinkMap, SimpleStatements) {
  tarn_section out{};
  out.name = ".out";
  out.vma = 0x1000;
  statement_list list;
  list_init(&list);
  new_statement_of<target_statement>(STATEMENT_TARGET, &list)->target = "elf32-powerpc";
  new_statement_of<output_statement>(STATEMENT_OUTPUT, &list)->name = "prog";
  new_statement_of<fill_statement>(STATEMENT_FILL, &list)->fill = pattern({0xde, 0xad});
  // The statement is already on the list, so its header is carried into the new value; a blank one
  // would lose the kind and the link. The address is 0x1000 + 0x8 = 0x1008.
  auto *padding = new_statement_of<padding_statement>(STATEMENT_PADDING, &list);
  *padding = padding_statement{padding->header, 0x8, 0xc, &out, pattern({0x60, 0x00})};
  // The offset 0x14 gives address 0x1014. The expression is a plain constant, so only the value is
  // printed and not the expression beside it.
  auto *value = new_statement_of<data_statement>(STATEMENT_DATA, &list);
  *value = data_statement{value->header, LONG, lexp_int(7), 7, &out, 0x14};
  // Without an output section the offset 0x2 is printed as the address. This expression is not a
  // constant, so its text follows the value 0x3.
  auto *sum = new_statement_of<data_statement>(STATEMENT_DATA, &list);
  lexp_node *x_plus_2 = lexp_binary('+', lexp_name(NAME, "x"), lexp_int(2));
  *sum = data_statement{sum->header, SHORT, x_plus_2, 3, nullptr, 0x2};
  auto *group = new_statement_of<group_statement>(STATEMENT_GROUP, &list);
  // The inner list must be initialized before a statement can be added to it.
  list_init(&group->children);
  new_statement_of<input_statement>(STATEMENT_INPUT_FILE, &group->children)->filename = "libc.a";
  new_statement_of<statement_header>(STATEMENT_OBJECT_SYMBOLS, &list);
  // The constructor list is empty at this point, so this statement leaves no trace in the expected
  // text.
  new_statement_of<statement_header>(STATEMENT_CONSTRUCTORS, &list);

  std::string sum_text = knit_test::print_expression(sum->expression);
  std::string map = map_text([&] { print_statements(&list, abs_output_section); });
  EXPECT_EQ(map,
            "TARGET(elf32-powerpc)\n"
            "OUTPUT(prog)\n"
            " FILL mask 0xdead\n"
            " *fill*" + blanks(9) + "0x00001008        0xc 6000\n" +
            blanks(16) + "0x00001014        0x4 LONG 0x7\n" +
            blanks(16) + "0x00000002        0x2 SHORT 0x3 " + sum_text + "\n"
            "START GROUP\nLOAD libc.a\nEND GROUP\n"
            " CREATE_OBJECT_SYMBOLS\n");

  // The constructor list shows only when it holds something.
  list_init(&constructor_list);
  // The new statement is appended to the old list, which is then cut down to this one statement so
  // that earlier rows don't repeat.
  auto *only = new_statement_of<statement_header>(STATEMENT_CONSTRUCTORS, &list);
  list.head = only;
  only->next = nullptr;
  EXPECT_EQ(map_text([&] { print_statements(&list, abs_output_section); }), "");
  new_statement_of<target_statement>(STATEMENT_TARGET, &constructor_list)->target = "t";
  // The flag changes only the heading. The statements held by the constructor list are printed
  // after it.
  knit_config.constructors_sorted = true;
  EXPECT_EQ(map_text([&] { print_statements(&list, abs_output_section); }),
            " SORT (CONSTRUCTORS)\nTARGET(t)\n");
}

// The invalid kind ends the run with the internal error alone, while a number outside the known
// kinds is named first. The source line is matched as a pattern, so edits to the printer don't
// break the test.
TEST_F(KnitLinkMap, UnknownStatementIsInternalError) {
  struct {
    int kind;
    const char *output;
  } cases[] = {
    {STATEMENT_INVALID, "^knit: internal error knitmap.cc [0-9]+\n$"},
    {99,                "^Fail with 99\nknit: internal error knitmap.cc [0-9]+\n$"},
  };
  for (const auto &c : cases) {
    statement_list list;
    list_init(&list);
    new_statement_of<statement_header>(static_cast<statement_kind>(c.kind), &list);
    // The map goes to standard error so that the death test sees all of it.
    EXPECT_EXIT(
        {
          knit_config.map_file = stderr;
          print_statements(&list, abs_output_section);
        },
        testing::ExitedWithCode(1), c.output);
  }
}

}  // namespace
