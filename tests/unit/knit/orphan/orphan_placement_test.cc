/*
 * Builds a small linker script in memory, hands made-up input sections to place_orphan and checks
 * where each one lands. Placement has to keep three orders in step: the top-level statements, the
 * chain of output sections and the section list of the output descriptor. The helpers turn each of
 * these into a list of names that can be compared. A test creates its statements first and then
 * places inputs through one shared orphan_state. Much of the link is global state, so tests that
 * loop over cases run TearDown and SetUp between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitorphan.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tests/unit/knit/knit_fixture.h"
#include "tests/unit/test-tmp.h"

namespace {

constexpr uint32_t ALLOC = TARN_SEC_ALLOC;
constexpr uint32_t LOAD = TARN_SEC_LOAD;
constexpr uint32_t RO = TARN_SEC_READONLY;
constexpr uint32_t CODE = TARN_SEC_CODE;
constexpr uint32_t CONTENTS = TARN_SEC_HAS_CONTENTS;
// The kinds differ by single flags, and the tests rely on that: RODATA is TEXT without CODE, DATA
// is RODATA without RO, and BSS has neither LOAD nor CONTENTS.
constexpr uint32_t TEXT = ALLOC | LOAD | RO | CODE | CONTENTS;
constexpr uint32_t RODATA = ALLOC | LOAD | RO | CONTENTS;
constexpr uint32_t DATA = ALLOC | LOAD | CONTENTS;
constexpr uint32_t BSS = ALLOC;

// The input pass's rule, cut down to what placement relies on: the input
// section lands in the statement's output section, whose flags it joins.
void add_to_statement(statement_list *children, tarn_section *s, output_section_statement *os,
                      input_statement *file) {
  // Has to come first, because the lines below dereference os->section and a script statement may
  // not have its output section yet.
  init_output_section(os);
  auto *statement = new_statement_of<input_section_statement>(STATEMENT_INPUT_SECTION, children);
  statement->section = s;
  statement->file = file;
  s->output_section = os->section;
  // The flags are added, not assigned, so what earlier inputs brought stays when another one
  // joins.
  os->section->flags |= s->flags;
  os->section->state |= TARN_SEC_STATE_HAS_INPUT;
}

class OrphanTest : public ::testing::Test {
 protected:
  // Also called from inside the table tests, so it must bring back a complete starting state
  // itself and can't rely on a newly constructed fixture.
  void SetUp() override {
    knit_test::reset_link();
    link_info = tarn_link_info{};
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/orphan-out";
    output_ = tarn_open_for_write(path.c_str(), "elf32-powerpc");
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(tarn_declare_format(output_, TARN_FORMAT_OBJECT));
    // init_output_section is given no descriptor, so the output must be set here before a test
    // creates its first section.
    knit_config.output = output_;
    orphan_add_section = add_to_statement;
    // The state carries over from one place call to the next. When a loop starts another case, it
    // must not keep anything from the previous link.
    state_ = orphan_state{};
  }

  // Clears the global pointer to the output before the descriptor is closed, so that it does not
  // outlive what it points to.
  void TearDown() override {
    knit_config.output = nullptr;
    orphan_add_section = nullptr;
    tarn_close_without_writing(output_);
  }

  // A statement of the script; a nonzero `flags` gives it its output
  // section as mapping its inputs would have.
  output_section_statement *script_section(const char *name, uint32_t flags,
                                           lexp_node *load_base = nullptr) {
    enter_output_section(name, nullptr, 0, 0, nullptr, nullptr, load_base);
    // The statement has to be picked up while it is still open, since closing it ends its time as
    // the current one.
    output_section_statement *os = current_output_section;
    lang_close_output_section(nullptr, "*default*", nullptr, nullptr);
    // With zero flags the statement stays without an output section, like one that no input has
    // matched. That is a different case from a section whose flags are zero.
    if (flags != 0) {
      init_output_section(os);
      os->section->flags = flags;
      os->section->state |= TARN_SEC_STATE_HAS_INPUT;
    }
    return os;
  }

  // The order matters to the tests: an orphan is expected directly behind its anchor, so each
  // expected list is this one with names inserted.
  void standard_script() {
    script_section(".interp", RODATA);
    script_section(".text", TEXT);
    script_section(".rodata", RODATA);
    script_section(".data", DATA);
    script_section(".sdata", DATA | TARN_SEC_SMALL_DATA);
    script_section(".bss", BSS);
  }

  // The returned pointer stays valid while more inputs are added, because a deque does not move
  // its elements when it grows at the end. The default alignment power of 2 means 4 bytes.
  tarn_section *input(const char *name, uint32_t flags, unsigned alignment_power = 2) {
    tarn_section &s = inputs_.emplace_back();
    s.name = name;
    s.flags = flags;
    s.alignment_power = alignment_power;
    return &s;
  }

  void place(tarn_section *s) { EXPECT_TRUE(place_orphan(state_, &file_, s)); }

  // The top-level statements: "name" for output sections, "=symbol" for
  // assignments; the linker's own absolute section is left out.
  static std::vector<std::string> statements() {
    std::vector<std::string> out;
    for (statement_header *s = statement_root.head; s != nullptr; s = s->next) {
      if (s->kind == STATEMENT_OUTPUT_SECTION && s != &abs_output_section->header)
        out.push_back(reinterpret_cast<output_section_statement *>(s)->name);
      else if (s->kind == STATEMENT_ASSIGNMENT)
        out.push_back(std::string("=") +
                      reinterpret_cast<assignment_statement *>(s)->expression->assign.destination);
    }
    return out;
  }

  // Follows next_output, not the header's next, so it can disagree with statements() if placement
  // relinks just one of the two lists.
  static std::vector<std::string> chain() {
    std::vector<std::string> out;
    for (statement_header *s = output_section_chain.head; s != nullptr;) {
      auto *os = reinterpret_cast<output_section_statement *>(s);
      if (os != abs_output_section) out.push_back(os->name);
      s = reinterpret_cast<statement_header *>(os->next_output);
    }
    return out;
  }

  std::vector<std::string> output_sections() const {
    std::vector<std::string> out;
    for (tarn_section *s = output_->sections; s != nullptr; s = s->next) out.push_back(s->name);
    return out;
  }

  // Every list's tail must be where the next element goes.
  void expect_tails_right() const {
    // A tail holds the address of the null link that ends its list, or of head when the list is
    // empty. Walking link by link gives that same address. With a stale tail the next append would
    // write into the middle of the list and lose the elements behind it.
    statement_header **link = &statement_root.head;
    while (*link != nullptr) link = &(*link)->next;
    EXPECT_EQ(statement_root.tail, link);
    tarn_section **section_link = &output_->sections;
    while (*section_link != nullptr) section_link = &(*section_link)->next;
    EXPECT_EQ(output_->section_tail, section_link);
    // The chain's head is typed as a statement header although its elements are linked through
    // next_output, hence the casts here and in the comparison.
    auto **os_link = reinterpret_cast<output_section_statement **>(&output_section_chain.head);
    while (*os_link != nullptr) os_link = &(*os_link)->next_output;
    EXPECT_EQ(output_section_chain.tail, reinterpret_cast<statement_header **>(os_link));
  }

  tarn_descriptor *output_ = nullptr;
  orphan_state state_;
  input_statement file_{};
  std::deque<tarn_section> inputs_;
};

using strings = std::vector<std::string>;

// The orphan named `name` is expected directly behind the section `after`.
struct anchor_case {
  const char *name;
  uint32_t flags;
  const char *after;
};

// For .mydata the expected list is .interp, .text, .rodata, .data, .mydata, .sdata, .bss, and the
// statements, the chain and the descriptor's sections must all agree with it.
TEST_F(OrphanTest, EachKindOfSectionFollowsItsAnchorInEveryList) {
  const anchor_case cases[] = {
      {".note.foo", RODATA,                        ".interp"},
      {".mybss",    BSS,                           ".bss"},
      {".mysdata",  DATA | TARN_SEC_SMALL_DATA,    ".sdata"},
      {".mydata",   DATA,                          ".data"},
      {".myrodata", RODATA,                        ".rodata"},
      {".mytext",   TEXT,                          ".text"},
  };
  for (const anchor_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs these two once per test, not once per case. Without the extra calls, the
    // orphans of earlier cases would still be in the lists.
    TearDown();
    SetUp();
    standard_script();
    place(input(c.name, c.flags));
    strings expected = {".interp", ".text", ".rodata", ".data", ".sdata", ".bss"};
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (*it == c.after) {
        // Inserting may invalidate the iterator, so the loop has to end right here.
        expected.insert(it + 1, c.name);
        break;
      }
    }
    EXPECT_EQ(statements(), expected);
    EXPECT_EQ(chain(), expected);
    EXPECT_EQ(output_sections(), expected);
    expect_tails_right();
  }
}

TEST_F(OrphanTest, OrphansOfOneAnchorFollowEachOtherWithTheirBracketSymbols) {
  standard_script();
  // Alignment power 3 means 2^3 = 8 bytes, which is where the ALIGN(8) expected of the start
  // symbol below comes from.
  place(input("mydata", DATA, 3));
  place(input(".second", DATA));
  EXPECT_EQ(statements(), (strings{".interp", ".text", ".rodata", ".data", "=__start_mydata",
                                   "mydata", "=__stop_mydata", ".second", ".sdata", ".bss"}));
  EXPECT_EQ(chain(),
            (strings{".interp", ".text", ".rodata", ".data", "mydata", ".second", ".sdata", ".bss"}));
  EXPECT_EQ(output_sections(), chain());
  expect_tails_right();

  lexp_node *start = nullptr;
  // The first assignment in the list is __start_mydata, as the comparison of the statements above
  // has established.
  for (statement_header *s = statement_root.head; s != nullptr; s = s->next)
    if (s->kind == STATEMENT_ASSIGNMENT && start == nullptr)
      start = reinterpret_cast<assignment_statement *>(s)->expression;
  ASSERT_NE(start, nullptr);
  // The two expressions are separate trees, so their printed forms are compared, not their
  // pointers.
  EXPECT_EQ(knit_test::print_expression(start->assign.source),
            knit_test::print_expression(lexp_unary(ALIGN_K, lexp_int(8))));
}

TEST_F(OrphanTest, NoBracketSymbolsWithoutConstructors) {
  // The name would qualify for bracket symbols, so their absence comes from this option alone.
  knit_config.build_constructors = false;
  standard_script();
  place(input("mydata", DATA));
  EXPECT_EQ(statements(), (strings{".interp", ".text", ".rodata", ".data", "mydata", ".sdata",
                                   ".bss"}));
}

TEST_F(OrphanTest, JoinsASectionOfItsNameOnlyWhenAllocAndLoadAgree) {
  output_section_statement *mine = script_section(".mine", DATA);
  standard_script();
  // DATA | RO differs from the DATA of .mine in RO but agrees in ALLOC and LOAD, which is enough
  // to join.
  tarn_section *same = input(".mine", DATA | RO);
  place(same);
  EXPECT_EQ(same->output_section, mine->section);

  // BSS has ALLOC but not LOAD, so this one needs a section of its own. The name .mine is taken,
  // so it becomes .mine.1, and as zero-initialized data it goes behind .bss.
  tarn_section *unloaded = input(".mine", BSS);
  place(unloaded);
  ASSERT_NE(unloaded->output_section, nullptr);
  EXPECT_STREQ(unloaded->output_section->name, ".mine.1");
  EXPECT_EQ(statements(), (strings{".mine", ".interp", ".text", ".rodata", ".data", ".sdata",
                                   ".bss", ".mine.1"}));
}

// An address option makes the output section of its name before any input
// goes there: it has no flags yet, and the orphan joins it all the same.
TEST_F(OrphanTest, JoinsAnOutputSectionOfItsNameThatHoldsNothing) {
  output_section_statement *vectors = script_section(".vectors", 0);
  // Gives the statement a section without setting any flags or the has-input state, which
  // script_section would have done for nonzero flags.
  init_output_section(vectors);
  standard_script();
  tarn_section *s = input(".vectors", TEXT);
  place(s);
  EXPECT_EQ(s->output_section, vectors->section);
}

// The flags are equal, so without the option this input would join .mine.
TEST_F(OrphanTest, UniqueOrphansNeverJoinASectionOfTheirName) {
  knit_config.unique_orphans = true;
  output_section_statement *mine = script_section(".mine", DATA);
  standard_script();
  tarn_section *s = input(".mine", DATA);
  place(s);
  EXPECT_NE(s->output_section, mine->section);
  EXPECT_STREQ(s->output_section->name, ".mine.1");
}

// The statement foo has no section yet, so the orphan takes it over under its plain name even with
// unique_orphans set. It must stay between .bss and .last. Linking it in again behind .data, the
// anchor for such flags, would put one element into the chain twice and damage it.
TEST_F(OrphanTest, AStatementOfTheNameWithoutSectionIsNotRelinked) {
  knit_config.unique_orphans = true;
  standard_script();
  output_section_statement *foo = script_section("foo", 0);
  script_section(".last", DATA);
  tarn_section *s = input("foo", DATA);
  place(s);
  EXPECT_EQ(s->output_section, foo->section);
  EXPECT_EQ(chain(), (strings{".interp", ".text", ".rodata", ".data", ".sdata", ".bss", "foo",
                              ".last"}));
  expect_tails_right();
}

// In a final link the excluded input is assigned to the absolute section and no statement is made
// for its name. In a relocatable link the same flags lead to an ordinary placement.
TEST_F(OrphanTest, ExcludedSectionsGoToTheAbsoluteSectionInAFinalLink) {
  standard_script();
  tarn_section *s = input(".gone", DATA | TARN_SEC_EXCLUDE);
  place(s);
  EXPECT_EQ(s->output_section, &tarn_absolute_section);
  EXPECT_EQ(output_section_find(".gone"), nullptr);

  link_info.relocatable = 1;
  tarn_section *kept = input(".kept", DATA | TARN_SEC_EXCLUDE);
  place(kept);
  EXPECT_NE(output_section_find(".kept"), nullptr);
}

// The name .rela.foo also begins with .rel, so the longer prefix has to be told apart for the two
// inputs to reach different sections.
TEST_F(OrphanTest, CombrelocSendsRelocationSectionsToTheDynamicOnes) {
  output_section_statement *rel = script_section(".rel.dyn", RODATA);
  output_section_statement *rela = script_section(".rela.dyn", RODATA);
  tarn_section *a = input(".rel.foo", RODATA);
  tarn_section *b = input(".rela.foo", RODATA);
  place(a);
  place(b);
  EXPECT_EQ(a->output_section, rel->section);
  EXPECT_EQ(b->output_section, rela->section);
}

TEST_F(OrphanTest, WarningSectionsJoinTextUnlessShared) {
  output_section_statement *text = script_section(".text", TEXT);
  // Zero flags have nothing in common with TEXT, so it is the name that sends this input to .text.
  tarn_section *warning = input(".gnu.warning.foo", 0);
  place(warning);
  EXPECT_EQ(warning->output_section, text->section);

  link_info.shared = 1;
  tarn_section *shared = input(".gnu.warning.bar", 0);
  place(shared);
  EXPECT_NE(shared->output_section, text->section);
}

// With no .interp to follow, a note is placed by its flags: the writable one behind .data, the
// read-only one behind .rodata. The order of the two calls does not matter to the result.
TEST_F(OrphanTest, NotesWithoutInterpFollowTheOtherRules) {
  script_section(".text", TEXT);
  script_section(".rodata", RODATA);
  script_section(".data", DATA);
  place(input(".note.rw", DATA));
  place(input(".note.ro", RODATA));
  EXPECT_EQ(statements(), (strings{".text", ".rodata", ".note.ro", ".data", ".note.rw"}));
}

TEST_F(OrphanTest, DebuggingSectionsGoLastAtAddressZero) {
  standard_script();
  // The flags lack ALLOC, so the section takes no memory at run time. It therefore needs no place
  // among the allocated ones and gets the constant address 0.
  place(input(".debug_info", TARN_SEC_DEBUGGING | CONTENTS));
  EXPECT_EQ(statements().back(), ".debug_info");
  EXPECT_EQ(chain().back(), ".debug_info");
  output_section_statement *os = output_section_find(".debug_info");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(knit_test::print_expression(os->address),
            knit_test::print_expression(lexp_int(0)));
  expect_tails_right();
}

// The orphan's load address is the anchor's load base minus the anchor's address plus its own.
// With .data at 0x8000 and .more at 0x8010, that gives 0x1000 - 0x8000 + 0x8010 = 0x1010, so both
// are loaded as far apart as they run.
TEST_F(OrphanTest, LoadAddressKeepsTheAnchorsDistance) {
  script_section(".data", DATA, lexp_int(0x1000));
  place(input(".more", DATA));
  output_section_statement *os = output_section_find(".more");
  ASSERT_NE(os, nullptr);
  ASSERT_NE(os->load_base, nullptr);
  lexp_node *expected = lexp_binary('+', lexp_binary('-', lexp_int(0x1000), lexp_name(ADDR, ".data")),
                                    lexp_name(ADDR, ".more"));
  EXPECT_EQ(knit_test::print_expression(os->load_base), knit_test::print_expression(expected));
}

struct rel_case {
  const char *orphan;
  // The number holds the flags for script_section. Zero leaves the statement without an output
  // section, and the search passes over it. CONTENTS alone gives it a section that is not
  // allocated, and this stops the search.
  std::vector<std::pair<const char *, uint32_t>> script;
  const char *expected;
};

TEST_F(OrphanTest, RelocationAnchor) {
  const rel_case cases[] = {
      // The last allocated one wins over the kind.
      {".rela.x", {{".rel.a", RODATA}, {".rela.b", 0}, {".rel.c", RODATA}}, ".rel.c"},
      // Without allocated ones, the last of the same kind.
      {".rela.x", {{".rela.a", 0}, {".rel.b", 0}}, ".rela.a"},
      {".rel.x", {{".rela.a", 0}, {".rel.b", 0}, {".rela.c", 0}}, ".rel.b"},
      // Else the last one.
      {".rel.x", {{".rela.a", 0}}, ".rela.a"},
      // The PLT's relocations end the search, as does an unallocated section.
      {".rel.x", {{".rel.a", RODATA}, {".rela.plt", 0}, {".rel.b", RODATA}}, ".rel.a"},
      {".rel.x", {{".rel.a", 0}, {".rel.n", CONTENTS}, {".rel.b", RODATA}}, ".rel.a"},
      {".rel.x", {{".text", TEXT}}, nullptr},
  };
  for (const rel_case &c : cases) {
    SCOPED_TRACE(c.expected != nullptr ? c.expected : "none");
    TearDown();
    SetUp();
    for (const auto &[name, flags] : c.script) script_section(name, flags);
    tarn_section *s = input(c.orphan, RODATA);
    // Asks for the anchor directly, without placing the orphan, so the lists stay as the script
    // made them.
    output_section_statement *found = find_rel_anchor(s);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, c.expected);
    }
  }
}

// Here the anchor search decides the place: .rel.foo goes behind .rel.text, not to the end of the
// list.
TEST_F(OrphanTest, RelocationOrphansOfARelocatableLinkFollowTheRelocationAnchor) {
  link_info.relocatable = 1;
  script_section(".text", TEXT);
  script_section(".rel.text", RODATA);
  script_section(".data", DATA);
  place(input(".rel.foo", RODATA));
  EXPECT_EQ(statements(), (strings{".text", ".rel.text", ".rel.foo", ".data"}));
  EXPECT_EQ(output_sections(), statements());
  expect_tails_right();
}

}  // namespace
