// The ELF object-format directives and end-of-run hooks, checked on the
// library sections and symbols they leave and on their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/obj-elf.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/section.h"
#include "tarn/syms.h"

namespace {

// Reading a source and ending a run are separate steps here. assemble() returns the messages of
// the reading, while the obj_elf end-of-run hooks are called by hand and their messages taken from
// stderr.
class ElfDirectivesTest : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    // The directives start each test with no section to go back to: a .previous straight after
    // SetUp has to warn.
    obj_elf_reset_for_testing();
  }
  static tarn_section *section(const char *name) { return tarn_find_section(output_descriptor, name); }
  // A section that was not made gives an odd marker instead of 0, so that it cannot pass for a
  // section with no flags.
  static uint32_t flags_of(const char *name) {
    tarn_section *s = section(name);
    return s != nullptr ? s->flags : 0xdeadbeef;
  }
  static bool has(const std::string &messages, const char *text) { return messages.find(text) != std::string::npos; }
  // Runs the end-of-run hook on one symbol and returns what it stored through its second argument,
  // 0 if it stored nothing. Sizes given as expressions and .symver names are checked only after
  // this call.
  static int finish(symbol *sym) {
    int drop = 0;
    obj_elf_finish_symbol(sym, &drop);
    return drop;
  }
};

// Write permission is the absence of TARN_SEC_READONLY, so the letter "w" takes a flag away
// instead of adding one. Contents to load are a flag of their own: "aw" with @nobits leaves just
// RELOC and ALLOC.
constexpr uint32_t READONLY_CODE = TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_CODE;
constexpr uint32_t WRITABLE_DATA = TARN_SEC_RELOC | TARN_SEC_ALLOC | TARN_SEC_LOAD;

struct section_case {
  const char *source;
  const char *name;
  // Compared for equality, so a flag too many fails just as a missing one does.
  uint32_t flags;
  const char *message;  // a part of the messages, or "" for none
};

TEST_F(ElfDirectivesTest, SectionFlagsFromLettersWordsAndTypes) {
  // A warning does not undo the line: .sdata2 with "aw" is reported and still becomes writable,
  // and .sbss with @progbits is reported and still gets TARN_SEC_LOAD. Rows with an empty message
  // must assemble in complete silence.
  const section_case cases[] = {
      {".section .text.hot,\"ax\",@progbits", ".text.hot", READONLY_CODE, ""},
      {".section .bss.x,\"aw\",@nobits", ".bss.x", TARN_SEC_RELOC | TARN_SEC_ALLOC, ""},
      // "#" starts a comment, so attribute words reach us only unscrubbed.
      {"#NO_APP\n.section .foo,#alloc,#write", ".foo", WRITABLE_DATA, ""},
      {".section \"quoted name\",\"a\"", "quoted name", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD, ""},
      {".section .t,\"awT\",%progbits", ".t", WRITABLE_DATA | TARN_SEC_THREAD_LOCAL, ""},
      {".section .x,\"ae\"", ".x", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_EXCLUDE, ""},
      {".section .o,\"a\",@ordered", ".o", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_SORT_ENTRIES, ""},
      // The row of a special section gives what the line leaves out.
      {".section .init_array", ".init_array", WRITABLE_DATA, ""},
      {".section .tbss", ".tbss", TARN_SEC_RELOC | TARN_SEC_ALLOC | TARN_SEC_THREAD_LOCAL, ""},
      // An unknown letter is ignored: the section keeps the valid ones.
      {".section .q,\"aq\"", ".q", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD,
       "Warning: Bad .section directive: want a,e,w,x,M,S,G,T in string"},
      {".section .u,\"a\",@weird", ".u", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD,
       "Warning: unrecognized section type"},
      {"#NO_APP\n.section .w,#alloc,#bogus", ".w", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD,
       "Warning: unrecognized section attribute"},
      {".section .rodata.x,\"aw\"", ".rodata.x", WRITABLE_DATA, ""},
      {".section .sdata2,\"aw\"", ".sdata2", WRITABLE_DATA, "Warning: setting incorrect section attributes for .sdata2"},
      {".section .sbss,\"aw\",@progbits", ".sbss", WRITABLE_DATA, "Warning: setting incorrect section type for .sbss"},
      {".section .note,\"a\"", ".note", TARN_SEC_RELOC | TARN_SEC_READONLY | TARN_SEC_ALLOC | TARN_SEC_LOAD, ""},
  };
  for (const section_case &c : cases) {
    // Each row gets a fresh run, since a section left by an earlier row would make a later
    // directive of the same name a change of attributes.
    SetUp();
    // The byte lands in the section just named. Even for the @nobits row it must bring no message
    // and no further flag.
    std::string messages = assemble(std::string(c.source) + "\n.byte 1\n");
    EXPECT_EQ(flags_of(c.name), c.flags) << c.source;
    // The switch to the section takes place even when the directive drew a warning.
    EXPECT_STREQ(current_section->name, c.name) << c.source;
    if (*c.message)
      EXPECT_TRUE(has(messages, c.message)) << c.source << "\n" << messages;
    else
      EXPECT_EQ(messages, "") << c.source;
    TearDown();
  }
}

TEST_F(ElfDirectivesTest, SectionSyntaxErrors) {
  // Each message is looked for as a part of the output, so other messages beside it do not fail
  // the row. The name .m comes up twice, which is one reason for the fresh run round each row.
  const std::pair<const char *, const char *> cases[] = {
      {".section\n", "Warning: missing name"},
      {"#NO_APP\n.section .a,alloc\n", "Error: character following name is not '#'"},
      {".section .m,\"aM\",@progbits\n", "Warning: entity size for SHF_MERGE not specified"},
      {".section .m,\"aM\",@progbits,-1\n", "Warning: invalid merge entity size"},
      {".section .g,\"aG\"\n", "Warning: group name for SHF_GROUP not specified"},
      {".section .i,\"a\",@init_array\n", "Warning: unrecognized section type"},
      {".section .init_array,\"aw\",@progbits\n", "Warning: ignoring incorrect section type for .init_array"},
  };
  for (const auto &[source, message] : cases) {
    SetUp();
    EXPECT_TRUE(has(assemble(source), message)) << source;
    TearDown();
  }
  // Without an entity size a merge request is dropped, not half-kept.
  SetUp();
  assemble(".section .m,\"aMS\",@progbits\n");
  // The letters ask for both flags, so finding STRINGS alone shows that losing "M" does not take
  // "S" with it.
  EXPECT_EQ(flags_of(".m") & (TARN_SEC_MERGE | TARN_SEC_STRINGS), TARN_SEC_STRINGS);
}

TEST_F(ElfDirectivesTest, MergeableStringsAndChangedAttributes) {
  // The first description of a section holds. The later lines ask for code in .data and for an
  // entity size of 2 in the string section; both draw a warning and change nothing, so the size
  // stays 1 and .data gets no code flag.
  std::string messages = assemble(".section .rodata.str1.1,\"aMS\",@progbits,1\n"
                                  ".section .data,\"ax\"\n"
                                  ".section .rodata.str1.1,\"aMS\",@progbits,2\n");
  tarn_section *strings = section(".rodata.str1.1");
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->flags & (TARN_SEC_MERGE | TARN_SEC_STRINGS), TARN_SEC_MERGE | TARN_SEC_STRINGS);
  EXPECT_EQ(strings->entry_size, 1u);
  EXPECT_TRUE(has(messages, "Warning: ignoring changed section attributes for .data")) << messages;
  EXPECT_TRUE(has(messages, "Warning: ignoring changed section entity size for .rodata.str1.1")) << messages;
  EXPECT_EQ(flags_of(".data") & TARN_SEC_CODE, 0u);
  // Saying again what a section already is says nothing.
  SetUp();
  EXPECT_EQ(assemble(".section .text\n.section .data\n.section .bss\n"), "");
}

TEST_F(ElfDirectivesTest, SectionStackAndPrevious) {
  // .popsection brings back the previous section along with the current one. After the pop the
  // current section is .b, and .previous leads to .a, not to the .c that was pushed.
  std::string messages = assemble(".section .a\n.section .b\n.pushsection .c\n.byte 1\n.popsection\n");
  EXPECT_EQ(messages, "");
  EXPECT_STREQ(current_section->name, ".b");
  assemble(".previous\n");
  EXPECT_STREQ(current_section->name, ".a");
  // .previous swaps the two sections, so a second one returns to .b.
  assemble(".previous\n");
  EXPECT_STREQ(current_section->name, ".b");
  // Plain .data and .text record where they came from just as .section does, so .previous leads
  // from .text back to .data.
  assemble(".data\n.text\n.previous\n");
  EXPECT_EQ(current_section, data_section);
  // A change of subsection counts as a move too. .previous returns to subsection 0 of .data; had
  // the move not been recorded, it would have gone to .text.
  assemble(".subsection 2\n.byte 5\n.previous\n");
  EXPECT_EQ(current_section, data_section);
  EXPECT_EQ(current_subsection, 0u);

  SetUp();
  EXPECT_TRUE(has(assemble(".previous\n"), "Warning: .previous without corresponding .section; ignored"));
  EXPECT_TRUE(has(assemble(".popsection\n"), "Warning: .popsection without corresponding .pushsection; ignored"));
}

TEST_F(ElfDirectivesTest, GroupsAreBuiltAtTheEnd) {
  // Two sections share the COMDAT group f, and one is alone in group g, which is not COMDAT. While
  // reading, a member only notes its group's name and its link-once flag.
  std::string messages = assemble(".section .text.f,\"axG\",@progbits,f,comdat\n.byte 1\n"
                                  ".section .data.f,\"awG\",@progbits,f,comdat\n.byte 2\n"
                                  ".section .text.g,\"axG\",@progbits,g\n.byte 3\n");
  EXPECT_EQ(messages, "");
  tarn_section *member = section(".text.f");
  ASSERT_NE(member, nullptr);
  EXPECT_NE(member->flags & TARN_SEC_LINK_ONCE, 0u);
  EXPECT_STREQ(tarn_elf_section_of(member)->group.name, "f");
  EXPECT_EQ(section(".text.g")->flags & TARN_SEC_LINK_ONCE, 0u);

  // The group sections are looked up after this call, which builds them from the names noted in
  // the members.
  obj_elf_finish_file();
  tarn_section *f = section("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags & (TARN_SEC_GROUP | TARN_SEC_LINK_ONCE), TARN_SEC_GROUP | TARN_SEC_LINK_ONCE);
  // A group section holds one 4-byte flag word and a 4-byte index for each member: 4 + 2 * 4 = 12
  // for f, and 4 + 4 = 8 for g. The alignment power of 2 means 4 bytes.
  EXPECT_EQ(tarn_section_size(f), 12u);
  EXPECT_EQ(f->alignment_power, 2u);
  // The latest member comes first.
  tarn_section *first = tarn_elf_section_of(f)->next_in_group;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, ".data.f");
  // The chain runs from the group section to .data.f and on to .text.f, the reverse of the source
  // order.
  EXPECT_EQ(tarn_elf_section_of(first)->next_in_group, member);
  tarn_section *g = section("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flags & TARN_SEC_LINK_ONCE, 0u);
  EXPECT_EQ(tarn_section_size(g), 8u);

  // A symbol of the group's name gives the group section the name ".group".
  SetUp();
  assemble(".section .text.h,\"axG\",@progbits,h,comdat\nh: .byte 1\n");
  obj_elf_finish_file();
  EXPECT_EQ(section("h"), nullptr);
  tarn_section *named = section(".group");
  ASSERT_NE(named, nullptr);
  // The group is then identified by the user's own symbol h, not by a section called h.
  EXPECT_EQ(tarn_elf_section_of(named)->group.symbol, S_GET_TARNSYM(symbol_lookup("h")));

  SetUp();
  // The first member does not say comdat and the second does. The conflict is reported when the
  // group is built, not at either directive.
  assemble(".section .a,\"axG\",@progbits,k\n.section .b,\"axG\",@progbits,k,comdat\n");
  testing::internal::CaptureStderr();
  obj_elf_finish_file();
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "Warning: assuming all members of group `k' are COMDAT"));
}

TEST_F(ElfDirectivesTest, SymbolTypesSizesAndVisibility) {
  // The size of o is a plain number and can be read at once. The size of f is the expression .-f,
  // which finish() works out: one .long lies between the label and the dot, so 4.
  std::string messages = assemble(".text\nf: .long 0\n.type f,@function\n.size f,.-f\n"
                                  "o: .long 0, 0\n.type o,%object\n.size o,8\n"
                                  ".type t,STT_TLS\n.hidden f\n.protected o\n.internal t\n");
  EXPECT_EQ(messages, "");
  symbol *f = symbol_lookup("f");
  symbol *o = symbol_lookup("o");
  EXPECT_NE(S_GET_TARNSYM(f)->flags & TARN_SYM_FUNCTION, 0u);
  EXPECT_NE(S_GET_TARNSYM(o)->flags & TARN_SYM_OBJECT, 0u);
  EXPECT_NE(S_GET_TARNSYM(symbol_lookup("t"))->flags & SYM_THREAD_LOCAL_FLAG, 0u);
  EXPECT_EQ(obj_elf_get_size(o), 8u);
  EXPECT_EQ(finish(f), 0);
  EXPECT_EQ(obj_elf_get_size(f), 4u);
  // These are the ELF visibility codes: internal is 1, hidden 2 and protected 3.
  EXPECT_EQ(obj_elf_get_other(f), 2);
  EXPECT_EQ(obj_elf_get_other(o), 3);
  EXPECT_EQ(obj_elf_get_other(symbol_lookup("t")), 1);

  SetUp();
  messages = assemble("a: .long 0\n.text\nb: .long 0\n.size a,b\n.type a,@common\n.size a\n.size a,\n");
  EXPECT_TRUE(has(messages, "Error: unrecognized symbol type \"common\"")) << messages;
  EXPECT_TRUE(has(messages, "Error: expected comma after name `a' in .size directive")) << messages;
  EXPECT_TRUE(has(messages, "Error: missing expression in .size directive")) << messages;
  // The size of a is now the address of b, which does not reduce to a constant as .-f does.
  // Reading accepts it, and the error comes from the end-of-run hook.
  assemble(".size a,b\n");
  testing::internal::CaptureStderr();
  finish(symbol_lookup("a"));
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "Error: .size expression too complicated to fix up"));
}

TEST_F(ElfDirectivesTest, SymbolVersions) {
  // The three forms end differently. With @@ foo keeps its name and gains an alias that shares its
  // section and external binding; with @@@ the defined bar is itself renamed to bar@@V2; with a
  // single @ the undefined ext is renamed to ext@V3.
  std::string messages = assemble("foo: .long 0\n.globl foo\n.symver foo,foo@@V1\n"
                                  "bar: .long 0\n.symver bar,bar@@@V2\n"
                                  ".symver ext,ext@V3\n.long ext\n");
  EXPECT_EQ(messages, "");
  symbol *foo = symbol_lookup("foo");
  symbol *bar = symbol_lookup("bar");
  symbol *ext = symbol_lookup("ext");
  EXPECT_EQ(finish(foo), 0);
  symbol *alias = symbol_lookup("foo@@V1");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(alias), S_GET_SEGMENT(foo));
  EXPECT_TRUE(S_IS_EXTERNAL(alias));
  finish(bar);
  EXPECT_STREQ(S_GET_NAME(bar), "bar@@V2");
  finish(ext);
  EXPECT_STREQ(S_GET_NAME(ext), "ext@V3");

  SetUp();
  // A second .symver for w is refused, and the message names the new version before the one
  // already held.
  messages = assemble(".symver u,u@@V1\n.long u\n.symver v,v\n.symver w,w@A\n.symver w,w@B\n.symver x\n");
  EXPECT_TRUE(has(messages, "Error: missing version name in `v' for symbol `v'")) << messages;
  EXPECT_TRUE(has(messages, "Error: multiple versions [`w@B'|`w@A'] for symbol `w'")) << messages;
  EXPECT_TRUE(has(messages, "Error: expected comma after name in .symver")) << messages;
  testing::internal::CaptureStderr();
  // u is used but never defined, and @@ names a default version, which needs a definition. The
  // hook reports it and asks for the symbol to be dropped.
  EXPECT_EQ(finish(symbol_lookup("u")), 1);
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(),
                  "Error: invalid attempt to declare external version name as default in symbol `u@@V1'"));
}

TEST_F(ElfDirectivesTest, CommonSymbols) {
  // The second .comm for x cannot change the length. y was made local first, so it gets room in
  // .bss instead of becoming common, and its alignment of 4 raises the section's alignment power
  // to 2.
  std::string messages = assemble(".comm x,4,8\n.comm x,8\n.local y\n.comm y,16,4\n.comm z,2,\"bss\"\n"
                                  ".tls_common t,4,4\n");
  EXPECT_TRUE(has(messages, "Warning: length of .comm \"x\" is already 4; not changed to 8")) << messages;
  symbol *x = symbol_lookup("x");
  EXPECT_TRUE(S_IS_COMMON(x));
  EXPECT_EQ(S_GET_VALUE(x), 4u);
  EXPECT_EQ(obj_elf_get_align(x), 0u);  // the second .comm gave no alignment
  EXPECT_TRUE(S_IS_EXTERNAL(x));
  symbol *y = symbol_lookup("y");
  EXPECT_EQ(S_GET_SEGMENT(y), bss_section);
  EXPECT_EQ(obj_elf_get_size(y), 16u);
  EXPECT_FALSE(S_IS_EXTERNAL(y));
  EXPECT_EQ(bss_section->alignment_power, 2u);
  symbol *z = symbol_lookup("z");
  EXPECT_TRUE(S_IS_COMMON(z));
  // The line for z has a segment name where an alignment could stand, yet its alignment reads 2,
  // the same number as its length.
  EXPECT_EQ(obj_elf_get_align(z), 2u);
  EXPECT_NE(S_GET_TARNSYM(symbol_lookup("t"))->flags & SYM_THREAD_LOCAL_FLAG, 0u);
  EXPECT_NE(S_GET_TARNSYM(x)->flags & TARN_SYM_OBJECT, 0u);

  SetUp();
  // Each symbol has one fault, and an error does not stop the reading, so a single run yields all
  // the messages. The one for h shows the segment with its closing quotation mark but not the
  // opening one.
  messages = assemble("d: .long 0\n.comm d,4\n.comm e 4\n.comm f,-1\n.local g\n.comm g,4,3\n.comm h,4,\"text\"\n"
                      ".comm i,4,-4\n");
  EXPECT_TRUE(has(messages, "Error: symbol `d' is already defined")) << messages;
  EXPECT_TRUE(has(messages, "Error: expected comma after symbol-name")) << messages;
  EXPECT_TRUE(has(messages, "Error: .COMMon length (-1) out of range, ignored.")) << messages;
  EXPECT_TRUE(has(messages, "Error: common alignment not a power of 2")) << messages;
  EXPECT_TRUE(has(messages, "Error: bad .common segment text\"")) << messages;
  EXPECT_TRUE(has(messages, "Warning: common alignment negative; 0 assumed")) << messages;
}

TEST_F(ElfDirectivesTest, LocalWeakAndTheEndOfRunPruning) {
  // The later .local overrides .globl for a, and the comma at the end of the .weak list is
  // accepted without a message.
  std::string messages = assemble(".globl a\n.local a\n.weak b, c,\n.weak used\n.long used\n");
  EXPECT_EQ(messages, "");
  symbol *a = symbol_lookup("a");
  EXPECT_FALSE(S_IS_EXTERNAL(a));
  EXPECT_EQ(S_GET_OBJ_DATA(a)->local, 1u);
  EXPECT_TRUE(S_IS_WEAK(symbol_lookup("b")));
  EXPECT_TRUE(S_IS_WEAK(symbol_lookup("c")));
  // Drops weak symbols that nothing defines or uses: b must be gone from the list, while the .long
  // keeps its symbol in it exactly once.
  obj_elf_before_adjust();
  std::vector<std::string> names;
  for (symbol *s = symbol_list_head; s != nullptr; s = symbol_next(s)) names.push_back(S_GET_NAME(s));
  EXPECT_EQ(std::count(names.begin(), names.end(), "b"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "used"), 1);

  SetUp();
  messages = assemble(".comm wc,4\n.weak wc\n");
  testing::internal::CaptureStderr();
  // Reading lets both directives pass for wc; the clash is found when the symbol is finished.
  finish(symbol_lookup("wc"));
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "Error: symbol `wc' can not be both weak and common"));
}

TEST_F(ElfDirectivesTest, VersionNoteIdentAndDataWidths) {
  std::string messages = assemble(".version \"1.0\"\n.ident \"abc\"\n.ident \"d\", \"e\"\n"
                                  ".data\n.2byte 0x102\n.4byte 3\n.8byte 4\n.version 1\n");
  EXPECT_TRUE(has(messages, "Error: expected quoted string")) << messages;
  // The last .version fails for want of quotes and must leave the current section as it was.
  EXPECT_EQ(current_section, data_section);
  // An ELF note starts with three words, here big-endian: name length 4 ("1.0" and its NUL),
  // description length 0 and type 1. The name follows.
  EXPECT_EQ(section_bytes(section(".note")), bytes_of({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, '1', '.', '0', 0}));
  EXPECT_EQ(flags_of(".note"), TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY);
  // The section opens with a single NUL, then holds each string with its own; one .ident may give
  // several strings.
  EXPECT_EQ(section_bytes(section(".comment")), bytes_of({0, 'a', 'b', 'c', 0, 'd', 0, 'e', 0}));
  // The widths are 2 + 4 + 8 = 14 bytes with no padding, though the .4byte value starts at offset
  // 2.
  EXPECT_EQ(section_bytes(data_section), bytes_of({1, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4}));
}

TEST_F(ElfDirectivesTest, FileSymbolHeadsTheList) {
  // The label a is defined first, yet the file symbol must be put ahead of it.
  assemble("a: .long 0\n.file \"x.c\"\n");
  ASSERT_NE(symbol_list_head, nullptr);
  EXPECT_STREQ(S_GET_NAME(symbol_list_head), "x.c");
  EXPECT_NE(S_GET_TARNSYM(symbol_list_head)->flags & TARN_SYM_FILE, 0u);
  EXPECT_EQ(S_GET_SEGMENT(symbol_list_head), absolute_section);
}

}  // namespace
