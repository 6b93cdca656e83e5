/*
 * Feeds elements into constructor sets by hand, builds them, and compares the result as text.
 * Elements collect in the global `constructor_sets` list until `build_constructor_sets` turns them
 * into script statements on `constructor_list`, which `dump_constructors` prints. The order is
 * therefore fixed: switches such as `relocatable`, `constructors_sorted` and `ctor_reloc_size`
 * first, then the elements, then the build, then the dump. Error cases capture stderr instead and
 * look at `knit_config.make_executable`.
 */
#include <string>

#include "callbacks_fixture.h"
#include "knit/knitctor.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knit_fixture.h"

namespace callbacks_test {
namespace {

// An unlisted type gives "?", so a wrong data size shows up as a text difference in the dump
// instead of stopping it.
const char *data_type_name(int type) {
  switch (type) {
    case BYTE: return "BYTE";
    case SHORT: return "SHORT";
    case LONG: return "LONG";
    case QUAD: return "QUAD";
    case SQUAD: return "SQUAD";
    default: return "?";
  }
}

// The constructor statement list, one statement a line.
std::string dump_constructors() {
  std::string out;
  for (statement_header *s = constructor_list.head; s != nullptr; s = s->next) {
    // The kind picks the cast, which works because a statement begins with its header. A kind not
    // handled here still prints its number, so an unexpected statement cannot slip through a
    // comparison.
    switch (s->kind) {
      case STATEMENT_ASSIGNMENT:
        out += knit_test::print_expression(reinterpret_cast<assignment_statement *>(s)->expression);
        break;
      case STATEMENT_DATA: {
        auto *data = reinterpret_cast<data_statement *>(s);
        out += std::string(data_type_name(data->type)) + " " +
               knit_test::print_expression(data->expression);
        break;
      }
      case STATEMENT_RELOC: {
        auto *reloc = reinterpret_cast<reloc_statement *>(s);
        // An element added without a symbol name prints "-", which keeps the column count of the
        // line fixed.
        out += std::string("RELOC ") + reloc->section->name + " " +
               (reloc->name != nullptr ? reloc->name : "-") + " " +
               knit_test::print_expression(reloc->addend_expression);
        break;
      }
      default: out += "kind " + std::to_string(s->kind); break;
    }
    out += "\n";
  }
  return out;
}

class ConstructorSets : public callbacks_fixture {
 protected:
  // Fixes the relocation to TARN_RELOC_CTOR, so elements added this way agree in it; a test of
  // mixed relocations calls `add_set_element` directly.
  void add(tarn_link_hash_entry *set, const char *name, tarn_section *section, uint32_t value) {
    add_set_element(set, TARN_RELOC_CTOR, name, section, value);
  }
};

// The number is read as decimal and ends at the first other character, so "00100_foo" gives 100
// and "65535x" gives 65535. Zero, one or two leading underscores are accepted. The result is -1
// when the two separators differ ("_GLOBAL_.I$1"), the letter is X, no digit follows, or the name
// stops early.
TEST_F(ConstructorSets, Priority) {
  struct row {
    const char *name;
    int priority;
  };
  const row rows[] = {
      {"_GLOBAL_.I.00100_foo", 100}, {"__GLOBAL_$D$65535x", 65535}, {"GLOBAL_.I.7", 7},
      {"_GLOBAL_.I.foo", -1},        {"_GLOBAL_.I$1", -1},          {"_GLOBAL_.X.1", -1},
      {"_GLOBAL_.I.", -1},           {"_GLOBAL_", -1},              {"", -1},
      {"_GLOBL_.I.1", -1},
  };
  for (const row &r : rows) EXPECT_EQ(constructor_priority(r.name), r.priority) << r.name;
}

// Three elements give the count word 0x3, then the three addresses, then a zero word that is not
// counted. The alignment of 4 equals the size of one LONG entry.
TEST_F(ConstructorSets, SetBecomesCountElementsAndTerminator) {
  tarn_descriptor *a = object("a.o");
  tarn_link_hash_entry *set = entry("__CTOR_LIST__");
  add(set, nullptr, text_of(a), 0);
  add(set, nullptr, text_of(a), 4);
  add(set, nullptr, &tarn_absolute_section, 8);
  // Building appends to a list of its own, so the place where the script parser adds its next
  // statement has to be the same afterwards.
  statement_list *before = statement_current;
  build_constructor_sets();
  EXPECT_EQ(statement_current, before);
  EXPECT_EQ(dump_constructors(),
            ". = ALIGN (0x4)\n"
            "__CTOR_LIST__ = .\n"
            "LONG 0x3\n"
            "LONG a.o:.text+0x0\n"
            "LONG a.o:.text+0x4\n"
            "LONG *ABS*+0x8\n"
            "LONG 0x0\n");
  // A section that supplies an element is marked as kept. The absolute section is one global
  // shared by the whole program, so it must stay unmarked.
  EXPECT_NE(text_of(a)->flags & TARN_SEC_KEEP, 0u);
  EXPECT_EQ(tarn_absolute_section.flags & TARN_SEC_KEEP, 0u);

  // A second build adds nothing.
  add(set, nullptr, text_of(a), 12);
  build_constructor_sets();
  EXPECT_EQ(dump_constructors().find(".text+0xc"), std::string::npos);
}

// In a relocatable link an element stays a relocation with its section, symbol name and addend
// (.text, _GLOBAL_.D.x, 0x10), while the count and the terminator are still plain data. A
// relocation size of 2 turns these into SHORT and the alignment into 2.
TEST_F(ConstructorSets, RelocatableLinkKeepsElementsAsRelocations) {
  link_info.relocatable = true;
  ctor_reloc_size = 2;
  tarn_descriptor *a = object("a.o");
  add(entry("__DTOR_LIST__"), "_GLOBAL_.D.x", text_of(a), 0x10);
  build_constructor_sets();
  EXPECT_EQ(dump_constructors(),
            ". = ALIGN (0x2)\n"
            "__DTOR_LIST__ = .\n"
            "SHORT 0x1\n"
            "RELOC .text _GLOBAL_.D.x 0x10\n"
            "SHORT 0x0\n");
}

// Priority 65535 (offset 0x8) comes first, then 100 (offset 0x0). The two plain names both rank as
// -1 and must keep their input order, 0x4 before 0xc, so the sort has to be stable.
TEST_F(ConstructorSets, SortedByDescendingPriorityKeepingInputOrder) {
  knit_config.constructors_sorted = true;
  ctor_reloc_size = 1;
  tarn_descriptor *a = object("a.o");
  tarn_link_hash_entry *set = entry("__CTOR_LIST__");
  add(set, "_GLOBAL_.I.00100_a", text_of(a), 0x0);
  add(set, "plain_first", text_of(a), 0x4);
  add(set, "_GLOBAL_.I.65535_b", text_of(a), 0x8);
  add(set, "plain_second", text_of(a), 0xc);
  build_constructor_sets();
  EXPECT_EQ(dump_constructors(),
            ". = ALIGN (0x1)\n"
            "__CTOR_LIST__ = .\n"
            "BYTE 0x4\n"
            "BYTE a.o:.text+0x8\n"
            "BYTE a.o:.text+0x0\n"
            "BYTE a.o:.text+0x4\n"
            "BYTE a.o:.text+0xc\n"
            "BYTE 0x0\n");
}

TEST_F(ConstructorSets, DefinedSetIsNotBuiltAndOthersFollowSetOrder) {
  tarn_descriptor *a = object("a.o");
  tarn_link_hash_entry *defined = entry("defined_set");
  tarn_link_hash_entry *first = entry("first_set");
  tarn_link_hash_entry *second = entry("second_set");
  add(first, nullptr, text_of(a), 0);
  add(defined, nullptr, text_of(a), 4);
  add(second, nullptr, text_of(a), 8);
  // A weak definition is enough to count the set symbol as defined. The kind is changed after the
  // element was added, so the set exists in the list and it is the build that passes over it.
  defined->kind = TARN_LINK_DEFINED_WEAK;
  build_constructor_sets();
  std::string dump = dump_constructors();
  EXPECT_EQ(dump.find("defined_set"), std::string::npos);
  // Newest set first.
  EXPECT_LT(dump.find("second_set = ."), dump.find("first_set = ."));
}

// The first element settles the relocation and the object format of the set. Offset 4 is refused
// for its relocation and offset 8 for its target vector, while the absolute section at 12 is
// accepted with either format, which leaves a count of 2.
TEST_F(ConstructorSets, MismatchedElementsAreLeftOut) {
  tarn_descriptor *a = object("a.o");
  tarn_descriptor *b = object("b.o", &underscore_vector);
  tarn_link_hash_entry *set = entry("s");
  start_stderr();
  add(set, nullptr, text_of(a), 0);
  add_set_element(set, TARN_RELOC_32, nullptr, text_of(a), 4);
  add(set, nullptr, text_of(b), 8);
  add(set, nullptr, &tarn_absolute_section, 12);
  EXPECT_EQ(stderr_text(),
            "knit: Different relocs used in set s\n"
            "knit: Different object file formats composing set s\n");
  EXPECT_FALSE(knit_config.make_executable);
  EXPECT_EQ(constructor_sets->count, 2u);
}

// Adding the element succeeds even though the target lacks the relocation; the build finds this
// out, reports it, emits no statement for the set and marks the output as not to be made.
TEST_F(ConstructorSets, UnsupportedRelocationSkipsTheSet) {
  ctor_reloc_size = -1;
  tarn_descriptor *a = object("a.o");
  add(entry("s"), nullptr, text_of(a), 0);
  start_stderr();
  build_constructor_sets();
  EXPECT_EQ(stderr_text(), "knit: callback-test does not support reloc TARN_RELOC_CTOR for set s\n");
  EXPECT_EQ(dump_constructors(), "");
  EXPECT_FALSE(knit_config.make_executable);
}

TEST_F(ConstructorSets, MapListsEveryElement) {
  tarn_descriptor *a = object("a.o");
  add(entry("__CTOR_LIST__"), "ctor_one", text_of(a), 0);
  add(entry("a_set_name_longer_than_18"), nullptr, text_of(a), 4);
  // The map has to be open before the build, which writes the lines as it goes. Set names fill a
  // column of 20 characters; the 25 characters of the longer name do not fit, so its element moves
  // to a line of its own, indented by 20. An element without a name is shown by its place,
  // a.o(.text+0x4).
  start_map();
  build_constructor_sets();
  EXPECT_EQ(map_text(),
            "\nSet                 Symbol\n\n"
            "a_set_name_longer_than_18\n"
            "                    a.o(.text+0x4)\n"
            "__CTOR_LIST__       ctor_one\n");
}

}  // namespace
}  // namespace callbacks_test
