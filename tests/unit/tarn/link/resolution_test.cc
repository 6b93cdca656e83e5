/*
 * Checks how symbols added from successive inputs are resolved in the link hash table. Most tests
 * describe the inputs as short steps, which add_step turns into one-object additions. They then
 * look at the resulting entry, the callbacks recorded by the fixture and the messages printed. A
 * table covers the pairings of references, definitions, commons, warnings and indirect names, and
 * separate tests cover loops, wrapping, constructors and the list of undefined entries. The order
 * of the steps is part of each case, because what an entry already holds decides what a new symbol
 * does to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_fixture.h"

namespace {

using link_test::link_fixture;

// One symbol added from its own input "in<file>". Kinds: U undefined, w
// undefined weak, D defined in ".text", W weak in ".text", A absolute,
// C common of size value, I indirect from name to string, N a warning
// (text string) about name, S a set element in ".text".
struct step {
  // An index into file_names, so 0 to 3.
  int file;
  char kind;
  const char *name;
  uint32_t value = 0;
  const char *string = nullptr;
};

const char *const file_names[] = {"in0", "in1", "in2", "in3"};

// Makes a new descriptor for each step, even when two steps name the same file, so a step is
// always a separate addition. The descriptors are not put on the input list, as no final link
// follows.
bool add_step(link_fixture &f, const step &s) {
  tarn_descriptor *d = f.descriptor(file_names[s.file]);
  tarn_section *text = link_fixture::text(d);
  switch (s.kind) {
    case 'U': f.symbol(d, s.name, 0, &tarn_undefined_section); break;
    case 'w': f.symbol(d, s.name, TARN_SYM_WEAK, &tarn_undefined_section); break;
    case 'D': f.symbol(d, s.name, TARN_SYM_GLOBAL, text, s.value); break;
    case 'W': f.symbol(d, s.name, TARN_SYM_WEAK, text, s.value); break;
    case 'A': f.symbol(d, s.name, TARN_SYM_GLOBAL, &tarn_absolute_section, s.value); break;
    case 'C': f.symbol(d, s.name, TARN_SYM_GLOBAL, &tarn_common_section, s.value); break;
    case 'I':
      // An indirect symbol takes its target from the symbol right after it, so the two must be
      // made in this order.
      f.symbol(d, s.name, TARN_SYM_INDIRECT, &tarn_indirect_section);
      f.symbol(d, s.string, 0, &tarn_undefined_section);
      break;
    case 'N':
      // The warning's text is carried as the name of the first symbol, and the symbol after it
      // says which name the warning is about.
      f.symbol(d, s.string, TARN_SYM_WARNING, &tarn_undefined_section);
      f.symbol(d, s.name, 0, &tarn_undefined_section);
      break;
    case 'S': f.symbol(d, s.name, TARN_SYM_CONSTRUCTOR, text, s.value); break;
  }
  return f.add(d);
}

struct link_case {
  const char *title;
  std::vector<step> steps;
  tarn_link_entry_kind kind;  // of the entry of "a", followed
  // Left at 0 and not compared for kinds that are neither defined nor common.
  uint32_t value;             // defined: value; common: size
  std::vector<std::string> calls;
  unsigned alignment_power = 0;  // of a common
};

// Of two strong definitions the first stays and the second is reported, unless both are absolute
// and equal. Commons keep the larger size whichever comes first. A common's alignment power
// follows its size, 8 giving 3 and 16 giving 4, and stops there, so 64 gives 4 too. A warning is
// given once: with references from in2 and in3, just in2 is named, and if a reference came before
// the warning, it is reported at once against that input.
const link_case link_cases[] = {
    {"undefined then defined", {{1, 'U', "a"}, {2, 'D', "a", 0x10}}, TARN_LINK_DEFINED, 0x10, {}},
    {"defined then undefined", {{1, 'D', "a", 0x10}, {2, 'U', "a"}}, TARN_LINK_DEFINED, 0x10, {}},
    {"two strong definitions", {{1, 'D', "a", 0x10}, {2, 'D', "a", 0x20}}, TARN_LINK_DEFINED, 0x10,
     {"multiple-definition a in1:.text:0x10 in2:.text:0x20"}},
    {"equal absolute values", {{1, 'A', "a", 5}, {2, 'A', "a", 5}}, TARN_LINK_DEFINED, 5, {}},
    {"different absolute values", {{1, 'A', "a", 5}, {2, 'A', "a", 6}}, TARN_LINK_DEFINED, 5,
     {"multiple-definition a -:*ABS*:0x5 in2:*ABS*:0x6"}},
    {"weak then strong", {{1, 'W', "a", 0x10}, {2, 'D', "a", 0x20}}, TARN_LINK_DEFINED, 0x20, {}},
    {"strong then weak", {{1, 'D', "a", 0x10}, {2, 'W', "a", 0x20}}, TARN_LINK_DEFINED, 0x10, {}},
    {"weak alone", {{1, 'W', "a", 0x10}}, TARN_LINK_DEFINED_WEAK, 0x10, {}},
    {"weak reference", {{1, 'w', "a"}, {2, 'U', "a"}}, TARN_LINK_UNDEFINED, 0, {}},
    {"common then larger common", {{1, 'C', "a", 4}, {2, 'C', "a", 16}}, TARN_LINK_COMMON, 16,
     {"multiple-common a in1:common:0x4 in2:common:0x10"}, 4},
    {"larger common then common", {{1, 'C', "a", 16}, {2, 'C', "a", 4}}, TARN_LINK_COMMON, 16,
     {"multiple-common a in1:common:0x10 in2:common:0x4"}, 4},
    {"common alignment follows the size", {{1, 'C', "a", 8}}, TARN_LINK_COMMON, 8, {}, 3},
    {"common alignment stops at 16", {{1, 'C', "a", 64}}, TARN_LINK_COMMON, 64, {}, 4},
    {"common then definition", {{1, 'C', "a", 8}, {2, 'D', "a", 0x10}}, TARN_LINK_DEFINED, 0x10,
     {"multiple-common a in1:common:0x8 in2:defined:0"}},
    {"definition then common", {{1, 'D', "a", 0x10}, {2, 'C', "a", 8}}, TARN_LINK_DEFINED, 0x10,
     {"multiple-common a in1:defined:0 in2:common:0x8"}},
    {"warning before references", {{1, 'N', "a", 0, "beware"}, {2, 'U', "a"}, {3, 'U', "a"}},
     TARN_LINK_UNDEFINED, 0, {"warning 'beware' a in2"}},
    {"warning after a reference", {{1, 'U', "a"}, {2, 'N', "a", 0, "beware"}, {3, 'U', "a"}},
     TARN_LINK_UNDEFINED, 0, {"warning 'beware' a in1"}},
    {"warning reaches the definition", {{1, 'N', "a", 0, "beware"}, {2, 'D', "a", 0x10}},
     TARN_LINK_DEFINED, 0x10, {}},
    {"set element", {{1, 'S', "a", 4}}, TARN_LINK_NEW, 0, {"set-element a ctor in1:.text:0x4"}},
    {"indirect to a later definition", {{1, 'I', "a", 0, "b"}, {2, 'D', "b", 0x10}},
     TARN_LINK_DEFINED, 0x10, {}},
    {"definition through an indirect", {{1, 'U', "a"}, {2, 'I', "a", 0, "b"}, {3, 'D', "b", 8}},
     TARN_LINK_DEFINED, 8, {}},
    {"definition of an indirect name", {{1, 'I', "a", 0, "b"}, {2, 'D', "a", 0x10}},
     TARN_LINK_UNDEFINED, 0, {"multiple-definition a -:*IND*:0 in2:.text:0x10"}},
};

TEST(LinkResolution, TableOfCases) {
  for (const link_case &c : link_cases) {
    SCOPED_TRACE(c.title);
    // A new fixture for each case starts with an empty table, no calls and no printed text.
    link_fixture f;
    for (const step &s : c.steps) ASSERT_TRUE(add_step(f, s));
    // Followed, because "a" may be an indirect or warning entry. In the last case this reaches
    // "b", which is still undefined, since the definition of "a" was refused as a duplicate.
    tarn_link_hash_entry *h = f.entry("a", true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, c.kind);
    if (c.kind == TARN_LINK_DEFINED || c.kind == TARN_LINK_DEFINED_WEAK)
      EXPECT_EQ(h->u.defined.value, c.value);
    if (c.kind == TARN_LINK_COMMON) {
      EXPECT_EQ(h->u.common.size, c.value);
      EXPECT_EQ(h->u.common.record->alignment_power, c.alignment_power);
      // Commons without a section of their own are assigned to one of this name, made by the
      // linker.
      EXPECT_STREQ(h->u.common.record->section->name, "COMMON");
    }
    EXPECT_EQ(f.calls, c.calls);
    // Conflicts are reported through the callbacks, not through the library's error handler.
    EXPECT_EQ(link_test::printed(), "");
  }
}

// Head and tail being the same entry shows that "a" is the sole member, and that defining it did
// not take it off.
TEST(LinkResolution, ReferencedEntryStaysOnTheUndefinedList) {
  link_fixture f;
  ASSERT_TRUE(add_step(f, {1, 'U', "a"}));
  ASSERT_TRUE(add_step(f, {1, 'w', "b"}));
  ASSERT_TRUE(add_step(f, {2, 'D', "a", 4}));
  ASSERT_TRUE(add_step(f, {2, 'D', "c", 4}));
  ASSERT_TRUE(add_step(f, {3, 'U', "c"}));
  // The weak reference and the name defined first are not on the list;
  // the later reference only marks its entry.
  EXPECT_EQ(f.info.hash->undefined_head, f.entry("a"));
  EXPECT_EQ(f.info.hash->undefined_tail, f.entry("a"));
  // An entry pointing at itself is marked as referenced without joining the list; "b", which has
  // just a weak reference, keeps null.
  EXPECT_EQ(f.entry("c")->next_undefined, f.entry("c"));
  EXPECT_EQ(f.entry("b")->next_undefined, nullptr);
}

TEST(LinkResolution, CallbackRefusalFailsTheAddition) {
  link_fixture f;
  ASSERT_TRUE(add_step(f, {1, 'D', "a", 0x10}));
  // The first definition causes no callback, so the refusal falls on the duplicate. The addition
  // fails and the value stays 0x10.
  f.answer = false;
  EXPECT_FALSE(add_step(f, {2, 'D', "a", 0x20}));
  EXPECT_EQ(f.entry("a")->u.defined.value, 0x10u);
}

// With the option set the duplicate is passed over without a callback, and the first definition
// still wins.
TEST(LinkResolution, MultipleDefinitionsAllowed) {
  link_fixture f;
  f.info.allow_multiple_definition = 1;
  ASSERT_TRUE(add_step(f, {1, 'D', "a", 0x10}));
  ASSERT_TRUE(add_step(f, {2, 'D', "a", 0x20}));
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.entry("a")->u.defined.value, 0x10u);
}

// Just the names in notice_hash are reported, so "b" adds no line.
TEST(LinkResolution, NoticedNamesAreReported) {
  link_fixture f;
  f.info.notice_hash = f.name_table({"a"});
  ASSERT_TRUE(add_step(f, {1, 'D', "a", 0x10}));
  ASSERT_TRUE(add_step(f, {1, 'D', "b", 0x10}));
  EXPECT_EQ(f.calls, std::vector<std::string>{"notice a in1:.text:0x10"});
}

TEST(LinkResolution, IndirectLoopIsRefused) {
  link_fixture f;
  ASSERT_TRUE(add_step(f, {1, 'I', "a", 0, "b"}));
  // "a" already leads to "b", so this step would close the circle. It is refused, and the message
  // names the input that brought the second symbol.
  EXPECT_FALSE(add_step(f, {2, 'I', "b", 0, "a"}));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  EXPECT_EQ(link_test::printed(), "in2: indirect symbol `b' to `a' is a loop\n");
}

// A loop through a third name would leave lookups that follow indirect
// entries going round for ever.
TEST(LinkResolution, LongerIndirectLoopIsRefused) {
  link_fixture f;
  ASSERT_TRUE(add_step(f, {1, 'I', "a", 0, "b"}));
  ASSERT_TRUE(add_step(f, {1, 'I', "b", 0, "c"}));
  // Seeing this loop takes walking the chain from "a" through "b" to "c"; comparing the two names
  // of the new symbol would miss it.
  EXPECT_FALSE(add_step(f, {2, 'I', "c", 0, "a"}));
  EXPECT_EQ(link_test::printed(), "in2: indirect symbol `c' to `a' is a loop\n");
  // The refused symbol must leave "c" as an ordinary entry, so following it ends at once.
  EXPECT_EQ(f.entry("c", true), f.entry("c"));
}

// With no symbol after it, "b" has no target. The addition must fail instead of reading past the
// end of the table.
TEST(LinkResolution, IndirectSymbolStandingLastIsRefused) {
  link_fixture f;
  tarn_descriptor *d = f.descriptor("in1");
  f.symbol(d, "a", TARN_SYM_GLOBAL, link_fixture::text(d));
  f.symbol(d, "b", TARN_SYM_INDIRECT, &tarn_indirect_section);
  EXPECT_FALSE(f.add(d));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

// Wrapping acts on references: one to "f" goes to "__wrap_f", and one to "__real_f" goes to "f".
// The definition of "f" keeps its name, so it satisfies the "__real_f" reference, and "g", which
// is not in wrap_hash, is left alone.
TEST(LinkResolution, WrappedReferences) {
  link_fixture f;
  f.info.wrap_hash = f.name_table({"f"});
  ASSERT_TRUE(add_step(f, {1, 'U', "f"}));
  ASSERT_TRUE(add_step(f, {1, 'U', "__real_f"}));
  ASSERT_TRUE(add_step(f, {2, 'D', "f", 0x40}));
  ASSERT_TRUE(add_step(f, {2, 'U', "g"}));
  ASSERT_NE(f.entry("__wrap_f"), nullptr);
  EXPECT_EQ(f.entry("__wrap_f")->kind, TARN_LINK_UNDEFINED);
  EXPECT_EQ(f.entry("__real_f"), nullptr);
  EXPECT_EQ(f.entry("f")->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(f.entry("g")->kind, TARN_LINK_UNDEFINED);

  tarn_descriptor *d = f.descriptor("in3");
  // The wrapped lookup applies the same renaming when called directly, here without creating
  // entries.
  EXPECT_EQ(tarn_link_hash_lookup_wrapped(d, &f.info, "f", false, false, false),
            f.entry("__wrap_f"));
  EXPECT_EQ(tarn_link_hash_lookup_wrapped(d, &f.info, "__real_f", false, false, false),
            f.entry("f"));
}

TEST(LinkResolution, ConstructorsCollectedWhenAsked) {
  link_fixture f;
  tarn_descriptor *d = f.descriptor("in1");
  f.symbol(d, "_GLOBAL_$I$init", TARN_SYM_GLOBAL, link_fixture::text(d));
  f.symbol(d, "__GLOBAL_.D.fini", TARN_SYM_GLOBAL, link_fixture::text(d));
  f.symbol(d, "_GLOBAL_$X$other", TARN_SYM_GLOBAL, link_fixture::text(d));
  ASSERT_TRUE(_tarn_generic_link_add_symbols_collect(d, &f.info));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"constructor _GLOBAL_$I$init",
                                               "destructor __GLOBAL_.D.fini"}));

  // The ordinary addition does not look for such names. From here on callbacks are recorded in
  // this second fixture, which is why the calls of the first are checked above.
  link_fixture plain;
  tarn_descriptor *p = plain.descriptor("in1");
  plain.symbol(p, "_GLOBAL_$I$init", TARN_SYM_GLOBAL, link_fixture::text(p));
  ASSERT_TRUE(plain.add(p));
  EXPECT_TRUE(plain.calls.empty());
}

TEST(LinkResolution, SymbolsRememberTheirEntries) {
  link_fixture f;
  tarn_descriptor *d1 = f.descriptor("in1");
  tarn_symbol *ref = f.symbol(d1, "a", 0, &tarn_undefined_section);
  tarn_symbol *local = f.symbol(d1, "l", TARN_SYM_LOCAL, link_fixture::text(d1));
  ASSERT_TRUE(f.add(d1));
  tarn_descriptor *d2 = f.descriptor("in2");
  tarn_symbol *def = f.symbol(d2, "a", TARN_SYM_GLOBAL, link_fixture::text(d2), 4);
  ASSERT_TRUE(f.add(d2));

  // The link from symbol to entry lets later steps reach the entry without a lookup by name. A
  // local symbol takes no part in resolution, so it has neither the link nor an entry.
  EXPECT_EQ(ref->user_data, f.entry("a"));
  EXPECT_EQ(local->user_data, nullptr);
  EXPECT_EQ(f.entry("l"), nullptr);
  // The definition, not the reference, stands for the name in the output.
  EXPECT_EQ(tarn_generic_entry_of(f.entry("a"))->symbol, def);
}

}  // namespace
