/*
 * Exercises the output half of a generic link: the link orders queued on an output section, the
 * bytes they write, the symbols gathered for the output and the relocations that orders ask for. A
 * test makes an output section held in memory, queues fill, input or relocation orders on it and,
 * where symbols matter, adds the inputs to the hash table. It then runs either the whole final
 * link or the writer of a single order. Results are read back from the section's contents, the
 * output's symbol array, the last error and the calls recorded by the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace {

using link_test::link_fixture;
using bytes = std::vector<uint8_t>;

// An output section whose contents the writers fill in memory.
tarn_section *output_section(link_fixture &f, const char *name, uint32_t size) {
  // The buffer comes zeroed from the output's pool, so bytes that no order covers read as 0 in the
  // expected contents. The last two bytes of two_input_link rely on this.
  tarn_section *s = tarn_make_section(f.output, name);
  s->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
  s->raw_size = s->cooked_size = size;
  s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(f.output, size));
  return s;
}

bytes contents_of(const tarn_section *s) { return bytes(s->contents, s->contents + s->raw_size); }

// Both sizes are set because they have different readers: input_order takes the order's size from
// cooked_size, while the mock vector copies raw_size bytes. The data is copied into the pool of
// the section's owner, so the caller may pass a temporary.
void give_contents(link_fixture &f, tarn_section *s, const bytes &data) {
  s->raw_size = s->cooked_size = data.size();
  // Held in memory, as no file backs the fixture's inputs.
  s->flags |= TARN_SEC_IN_MEMORY;
  s->contents = static_cast<uint8_t *>(tarn_pool_alloc(s->owner, data.size()));
  std::copy(data.begin(), data.end(), s->contents);
}

// Making an order also appends it to the section's list, so the sequence of fill_order and
// input_order calls is the sequence of the list. The pattern may be shorter or longer than the
// size; the writer repeats or cuts it.
tarn_link_order *fill_order(link_fixture &f, tarn_section *s, uint32_t offset, uint32_t size,
                            const bytes &pattern) {
  tarn_link_order *order = tarn_new_link_order(f.output, s);
  order->kind = TARN_LINK_ORDER_DATA;
  order->offset = offset;
  order->size = size;
  // The extra byte keeps the request above zero for an empty pattern. It is not counted in
  // fill_size, which then stays 0 and leads to the zero fill.
  auto *copy = static_cast<uint8_t *>(tarn_pool_alloc(f.output, pattern.size() + 1));
  std::copy(pattern.begin(), pattern.end(), copy);
  order->u.data.fill = copy;
  order->u.data.fill_size = pattern.size();
  return order;
}

// Places an input section and queues the order that copies it; section and order must agree on the
// offset. Call give_contents first: the size is read from cooked_size here, and a later change
// would not reach the order.
tarn_link_order *input_order(link_fixture &f, tarn_section *out, tarn_section *in,
                             uint32_t offset) {
  // Without an output section the final link drops the symbols of a section that has contents, as
  // SymbolsOfUnplacedSectionsAreDropped checks.
  in->output_section = out;
  in->output_offset = offset;
  tarn_link_order *order = tarn_new_link_order(f.output, out);
  order->kind = TARN_LINK_ORDER_INDIRECT;
  order->offset = offset;
  order->size = in->cooked_size;
  order->u.indirect.section = in;
  return order;
}

// The fill starts at offset 2 of a 12-byte section, which leaves 10 bytes to cover. With a pattern
// of 4 and a size of 10 the writer lays down two whole copies and then the first two bytes. With a
// size of 3 it stops inside the first copy, and the 7 bytes after it stay 0.
TEST(LinkFill, PatternRepeatsOverTheSize) {
  const struct {
    bytes pattern;
    uint32_t size;
    bytes expected;  // the section from offset 2
  } cases[] = {
      {{1, 2, 3, 4}, 10, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2}},
      {{0xff}, 10, bytes(10, 0xff)},
      {{1, 2, 3, 4}, 3, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3}, 0, bytes(10, 0)},
      // An empty pattern fills with zeros.
      {{}, 10, bytes(10, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    link_fixture f;
    tarn_section *s = output_section(f, ".data", 12);
    std::fill(s->contents, s->contents + 12, 0);
    tarn_link_order *order = fill_order(f, s, 2, c.size, c.pattern);
    ASSERT_TRUE(_tarn_default_link_order(f.output, &f.info, s, order));
    // The two leading zeros stand for the bytes ahead of the order's offset, which the fill must
    // leave alone.
    bytes expected = {0, 0};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(contents_of(s), expected);
  }
}

TEST(LinkOrders, AppendedToTheSectionInOrder) {
  link_fixture f;
  tarn_section *s = output_section(f, ".data", 4);
  tarn_link_order *first = tarn_new_link_order(f.output, s);
  tarn_link_order *second = tarn_new_link_order(f.output, s);
  EXPECT_EQ(s->first_link_order, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(s->last_link_order, second);
  // A new order has no kind until its maker sets one, and the count takes relocation orders alone.
  // With the first made a symbol relocation and the second still without a kind, the result is 1.
  EXPECT_EQ(second->kind, TARN_LINK_ORDER_NONE);
  first->kind = TARN_LINK_ORDER_SYMBOL_RELOC;
  EXPECT_EQ(_tarn_count_reloc_link_orders(s->first_link_order), 1u);
}

// Two inputs, each with a ".text" and a few symbols, linked into one
// ".text" with a fill between them.
struct two_input_link {
  link_fixture f;
  // This and the next two initialisers use f, so f must stay declared first: members are built in
  // order of declaration.
  tarn_descriptor *in1 = f.input("in1");
  tarn_descriptor *in2 = f.input("in2");
  tarn_section *out = output_section(f, ".text", 12);

  // Lays out the 12 bytes as in1 at 0 to 3, the fill at 4 to 7 and in2 at 8 to 9, with 10 and 11
  // left over. Symbols come before add, which reads the lists, and contents before input_order,
  // which reads the sizes. The order of the symbol calls counts too, since tests index in2's
  // symbols and expect in1's locals in this order.
  two_input_link() {
    give_contents(f, link_fixture::text(in1), {0x11, 0x22, 0x33, 0x44});
    give_contents(f, link_fixture::text(in2), {0x55, 0x66});
    f.symbol(in1, "l1", TARN_SYM_LOCAL, link_fixture::text(in1), 1);
    f.symbol(in1, "g1", TARN_SYM_GLOBAL, link_fixture::text(in1), 2);
    f.symbol(in1, "dbg", TARN_SYM_DEBUGGING, link_fixture::text(in1), 0);
    f.symbol(in2, "g2", TARN_SYM_GLOBAL, link_fixture::text(in2), 0);
    // in2 refers to the g1 that in1 defines, which lets tests check resolution across inputs.
    // Nothing defines u, so it stays undefined to the end.
    f.symbol(in2, "g1", 0, &tarn_undefined_section);
    f.symbol(in2, "u", 0, &tarn_undefined_section);
    // gtest's ASSERT macros need a function that returns void, which a constructor is not. A
    // failed addition is therefore reported while the set-up goes on.
    EXPECT_TRUE(f.add(in1));
    EXPECT_TRUE(f.add(in2));
    input_order(f, out, link_fixture::text(in1), 0);
    fill_order(f, out, 4, 4, {0xaa, 0xbb});
    input_order(f, out, link_fixture::text(in2), 8);
  }

  std::vector<std::string> symbol_names() const {
    std::vector<std::string> names;
    for (int i = 0; i < f.output->symbol_count; ++i) names.push_back(f.output->symbols[i]->name);
    return names;
  }

  // The names of the table's entries in the order of a walk.
  std::vector<std::string> walk_order(std::initializer_list<const char *> wanted) {
    // The walk hands its callback a single data pointer, so the lambda captures nothing and
    // reaches both lists through this struct. Names not asked for are passed over.
    struct closure {
      std::vector<std::string> names;
      std::vector<std::string> wanted;
    } c{{}, {wanted.begin(), wanted.end()}};
    tarn_link_hash_walk(
        f.info.hash,
        [](tarn_link_hash_entry *h, void *data) {
          auto *c = static_cast<closure *>(data);
          std::string name = tarn_link_entry_name(h);
          if (std::find(c->wanted.begin(), c->wanted.end(), name) != c->wanted.end())
            c->names.push_back(name);
          // True keeps the walk going; stopping at the first match would lose the names after it.
          return true;
        },
        &c);
    return c.names;
  }
};

TEST(GenericFinalLink, WritesSectionsAndSymbols) {
  two_input_link l;
  ASSERT_TRUE(_tarn_generic_final_link(l.f.output, &l.f.info));
  EXPECT_EQ(contents_of(l.out),
            (bytes{0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xaa, 0xbb, 0x55, 0x66, 0, 0}));

  // Locals of the inputs in input order, then every global once, in the
  // order of the hash table, the undefined one included.
  std::vector<std::string> expected = {"l1", "dbg"};
  // Taking the order of the globals from the table itself keeps the test independent of how names
  // are hashed.
  for (const std::string &g : l.walk_order({"g1", "g2", "u"})) expected.push_back(g);
  EXPECT_EQ(l.symbol_names(), expected);
  // The array ends with a null pointer that symbol_count does not include.
  EXPECT_EQ(l.f.output->symbols[l.f.output->symbol_count], nullptr);

  // Both inputs name g1, and the entry must hold the definition from in1. Its section is still the
  // input's ".text" and its value still 2, counted from the start of that section.
  tarn_symbol *g1 = tarn_generic_entry_of(l.f.entry("g1"))->symbol;
  EXPECT_EQ(g1->section, link_fixture::text(l.in1));
  EXPECT_EQ(g1->value, 2u);
  EXPECT_TRUE(g1->flags & TARN_SYM_GLOBAL);
  // An undefined symbol does not fail this link, nor does it lead to a callback: it is written as
  // undefined.
  tarn_symbol *u = tarn_generic_entry_of(l.f.entry("u"))->symbol;
  EXPECT_EQ(u->section, &tarn_undefined_section);
  EXPECT_TRUE(l.f.calls.empty());
}

// A global the format wants in place is written there, and only there.
TEST(GenericFinalLink, GlobalWrittenInPlaceIsNotRepeated) {
  two_input_link l;
  tarn_descriptor *in3 = l.f.input("in3");
  // in3's ".text" is given no link order. With TARN_SEC_HAS_CONTENTS cleared its symbol is written
  // all the same, unlike that of the unplaced section with contents in
  // SymbolsOfUnplacedSectionsAreDropped.
  link_fixture::text(in3)->flags = TARN_SEC_ALLOC;
  l.f.symbol(in3, "here", TARN_SYM_GLOBAL | TARN_SYM_NOT_AT_END, link_fixture::text(in3));
  ASSERT_TRUE(l.f.add(in3));
  ASSERT_TRUE(_tarn_generic_final_link(l.f.output, &l.f.info));
  std::vector<std::string> names = l.symbol_names();
  ASSERT_GE(names.size(), 3u);
  // l1 and dbg of in1 take slots 0 and 1, and in2 has no local symbols, so a symbol written in
  // place for in3 lands in slot 2, ahead of the globals. The count below shows that the later pass
  // over the hash table skips it.
  EXPECT_EQ(names[2], "here");
  EXPECT_EQ(std::count(names.begin(), names.end(), "here"), 1);
}

// Written on its own, as the ELF final link does for inputs of another
// format, an input section's symbols first get their final values.
TEST(GenericFinalLink, InputOfAnotherLinkerGetsFinalSymbolValues) {
  two_input_link l;
  // The list holds in1, the fill and in2, so two steps from the head reach the order for in2. It
  // is written alone, which is why bytes 0 to 7 stay 0 below.
  tarn_link_order *order = l.out->first_link_order->next->next;
  ASSERT_TRUE(_tarn_default_link_order(l.f.output, &l.f.info, l.out, order));
  // in2's symbols were made as g2, g1, u, so slot 1 is its undefined reference to g1. After the
  // write it must give in1's section and value.
  tarn_symbol *g1 = l.in2->symbols[1];
  EXPECT_STREQ(g1->name, "g1");
  EXPECT_EQ(g1->section, link_fixture::text(l.in1));
  EXPECT_EQ(g1->value, 2u);
  EXPECT_EQ(contents_of(l.out), (bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x66, 0, 0}));
}

// Stripping the debugger's symbols removes dbg alone, while discarding all locals removes l1 but
// keeps dbg. TARN_STRIP_SOME keeps just the names in keep_hash, global or local.
TEST(GenericFinalLink, StripAndDiscardChooseTheSymbols) {
  const struct {
    tarn_strip_mode strip;
    tarn_discard_mode discard;
    std::vector<std::string> expected;  // sorted
  } cases[] = {
      {TARN_STRIP_NONE, TARN_DISCARD_NONE, {"dbg", "g1", "g2", "l1", "u"}},
      {TARN_STRIP_DEBUGGER, TARN_DISCARD_NONE, {"g1", "g2", "l1", "u"}},
      {TARN_STRIP_ALL, TARN_DISCARD_NONE, {}},
      {TARN_STRIP_NONE, TARN_DISCARD_ALL, {"dbg", "g1", "g2", "u"}},
      {TARN_STRIP_SOME, TARN_DISCARD_NONE, {"g2", "l1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "strip " << c.strip << " discard " << c.discard);
    two_input_link l;
    // The constructor has already added both inputs, so these settings act on the final link
    // alone.
    l.f.info.strip = c.strip;
    l.f.info.discard = c.discard;
    // The table is filled for each case, but the other modes must ignore it: the first case still
    // keeps dbg, g1 and u, which are not in it.
    l.f.info.keep_hash = l.f.name_table({"l1", "g2"});
    ASSERT_TRUE(_tarn_generic_final_link(l.f.output, &l.f.info));
    std::vector<std::string> names = l.symbol_names();
    // Sorted because the globals come in hash order, which the table of cases does not spell out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }
}

TEST(GenericFinalLink, SymbolsOfUnplacedSectionsAreDropped) {
  link_fixture f;
  tarn_descriptor *in = f.input("in1");
  // This section has contents but gets no input_order call, so it has no place in the output.
  tarn_section *unplaced = tarn_make_section(in, ".comment");
  unplaced->flags = TARN_SEC_HAS_CONTENTS;
  f.symbol(in, "kept", TARN_SYM_LOCAL, link_fixture::text(in));
  f.symbol(in, "dropped", TARN_SYM_LOCAL, unplaced);
  // Set so that the discard mode cannot be what removes the local symbol; the missing output
  // section must be the cause.
  f.info.discard = TARN_DISCARD_NONE;
  tarn_section *out = output_section(f, ".text", 0);
  input_order(f, out, link_fixture::text(in), 0);
  ASSERT_TRUE(f.add(in));
  ASSERT_TRUE(_tarn_generic_final_link(f.output, &f.info));
  ASSERT_EQ(f.output->symbol_count, 1);
  EXPECT_STREQ(f.output->symbols[0]->name, "kept");
}

TEST(GenericFinalLink, FileSymbolForObjectSymbolsSection) {
  two_input_link l;
  // Each input placed in this section gets a symbol named after its file, ahead of its own locals.
  // With dbg stripped the array starts in1, l1, in2, and the globals follow in hash order, so just
  // the first three slots are compared.
  l.f.info.object_symbols_section = l.out;
  l.f.info.strip = TARN_STRIP_DEBUGGER;
  ASSERT_TRUE(_tarn_generic_final_link(l.f.output, &l.f.info));
  std::vector<std::string> names = l.symbol_names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "in1");
  EXPECT_EQ(names[1], "l1");
  EXPECT_EQ(names[2], "in2");
  EXPECT_EQ(l.f.output->symbols[0]->flags, TARN_SYM_LOCAL | TARN_SYM_FILE);
}

TEST(GenericFinalLink, SymbolArrayGrowsByDoubling) {
  link_fixture f;
  tarn_symbol symbol{};
  // The caller keeps the capacity and passes its address on each call; it must start at 0 to match
  // an output without an array.
  unsigned capacity = 0;
  for (int i = 0; i < 124; ++i)
    ASSERT_TRUE(_tarn_generic_add_output_symbol(f.output, &capacity, &symbol));
  EXPECT_EQ(capacity, 124u);
  ASSERT_TRUE(_tarn_generic_add_output_symbol(f.output, &capacity, &symbol));
  EXPECT_EQ(capacity, 248u);
  EXPECT_EQ(f.output->symbol_count, 125);
  // Brings the count from 125 to 248, which fills the array exactly without growing it, so that
  // the next call has no free slot.
  for (int i = 125; i < 248; ++i)
    ASSERT_TRUE(_tarn_generic_add_output_symbol(f.output, &capacity, &symbol));
  EXPECT_EQ(capacity, 248u);
  // The terminator needs room too.
  ASSERT_TRUE(_tarn_generic_add_output_symbol(f.output, &capacity, nullptr));
  EXPECT_EQ(capacity, 496u);
  // The terminator made the array grow but is not counted as a symbol.
  EXPECT_EQ(f.output->symbol_count, 248);
  EXPECT_EQ(f.output->symbols[0], &symbol);
  EXPECT_EQ(f.output->symbols[247], &symbol);
  EXPECT_EQ(f.output->symbols[248], nullptr);
}

TEST(IndirectLinkOrder, RelocatableLinkNeedsOutputRelocations) {
  link_fixture f;
  f.info.relocatable = 1;
  tarn_descriptor *in = f.input("in1");
  give_contents(f, link_fixture::text(in), {1, 2, 3, 4});
  // One relocation on the input, while the output section has no output_relocations array to
  // receive it, is what makes the relocatable link fail.
  link_fixture::text(in)->reloc_count = 1;
  tarn_section *out = output_section(f, ".text", 4);
  tarn_link_order *order = input_order(f, out, link_fixture::text(in), 0);
  EXPECT_FALSE(default_indirect_link_order(f.output, &f.info, out, order, true));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  // Both names are that of the one mock vector, and capture_message adds the newline.
  EXPECT_EQ(link_test::printed(),
            "Attempt to do relocateable link with link-mock input and link-mock output\n");
}

// An order that claims more than its input section holds is written from a
// buffer large enough for both.
TEST(IndirectLinkOrder, OrderLargerThanItsInput) {
  link_fixture f;
  tarn_descriptor *in = f.input("in1");
  give_contents(f, link_fixture::text(in), {1, 2, 3, 4});
  tarn_section *out = output_section(f, ".text", 8);
  // With 0xee in place beforehand, zeros in bytes 4 to 7 prove that the order wrote its full size
  // and did not stop after the 4 bytes of input.
  std::fill(out->contents, out->contents + 8, 0xee);
  tarn_link_order *order = input_order(f, out, link_fixture::text(in), 0);
  // Replaces the 4 that input_order took from the section's cooked_size.
  order->size = 8;
  ASSERT_TRUE(_tarn_default_link_order(f.output, &f.info, out, order));
  EXPECT_EQ(contents_of(out), (bytes{1, 2, 3, 4, 0, 0, 0, 0}));
}

// A 32-bit relocation with partial_inplace set, so the addend is stored in the section's bytes and
// not in the relocation entry. The masks cover the whole word.
const tarn_reloc_howto addr32 = {
    .type = 1,
    .size = TARN_RELOC_SIZE_4,
    .bitsize = 32,
    .complain_on_overflow = TARN_OVERFLOW_BITFIELD,
    .name = "ADDR32",
    .partial_inplace = true,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
};

// Knows a single code; null for the others is what UnknownRelocationCode relies on.
const tarn_reloc_howto *lookup_addr32(tarn_descriptor *, int code) {
  return code == TARN_RELOC_32 ? &addr32 : nullptr;
}

// A copy of the mock vector that can look up relocations. It has static storage, so the output may
// point to it for the whole test.
constexpr tarn_target_vector reloc_vector = [] {
  tarn_target_vector v = link_test::mock_link_vector;
  v.name = "link-mock-reloc";
  v.lookup_howto = lookup_addr32;
  return v;
}();

struct reloc_link {
  link_fixture f;
  tarn_section *out = output_section(f, ".data", 8);
  // The order points at this member, so the request has to live as long as the order is in use.
  tarn_link_order_reloc request{};
  tarn_link_order *order = tarn_new_link_order(f.output, out);

  reloc_link(tarn_link_order_kind kind) {
    f.output->target = &reloc_vector;
    f.info.relocatable = 1;
    // The tests call the relocation writer directly, so the array it stores entries in must be
    // provided here. It has room for 4, and the tests store at most one.
    out->output_relocations =
        static_cast<tarn_reloc_entry **>(tarn_pool_zalloc(f.output, 4 * sizeof(void *)));
    order->kind = kind;
    order->offset = 4;
    order->size = 4;
    order->u.reloc.p = &request;
    request.reloc_code = TARN_RELOC_32;
    request.addend = 0x1234;
  }
};

// The addend 0x1234 goes into the 4 bytes at offset 4, high byte first, giving 0, 0, 0x12, 0x34,
// and the entry's own addend must be 0 or it would count twice.
TEST(RelocLinkOrder, SectionRelocationKeepsTheAddendInPlace) {
  reloc_link r(TARN_LINK_ORDER_SECTION_RELOC);
  r.request.target.section = r.out;
  ASSERT_TRUE(_tarn_generic_reloc_link_order(r.f.output, &r.f.info, r.out, r.order));
  ASSERT_EQ(r.out->reloc_count, 1u);
  tarn_reloc_entry *e = r.out->output_relocations[0];
  EXPECT_EQ(e->address, 4u);
  EXPECT_EQ(e->howto, &addr32);
  EXPECT_EQ(e->addend, 0u);
  EXPECT_EQ(contents_of(r.out), (bytes{0, 0, 0, 0, 0, 0, 0x12, 0x34}));
}

TEST(RelocLinkOrder, RelocationAgainstAnUnwrittenSymbol) {
  reloc_link r(TARN_LINK_ORDER_SYMBOL_RELOC);
  r.request.target.name = "nowhere";
  // No final link has written a symbol of this name. The callback answers true, yet the writer
  // still fails, as there is nothing to relocate against.
  EXPECT_FALSE(_tarn_generic_reloc_link_order(r.f.output, &r.f.info, r.out, r.order));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_EQ(r.f.calls, std::vector<std::string>{"unwritten nowhere"});
}

TEST(RelocLinkOrder, UnknownRelocationCode) {
  reloc_link r(TARN_LINK_ORDER_SECTION_RELOC);
  r.request.target.section = r.out;
  // lookup_addr32 gives null for this code, and the writer must turn that into an error.
  r.request.reloc_code = TARN_RELOC_16;
  EXPECT_FALSE(_tarn_generic_reloc_link_order(r.f.output, &r.f.info, r.out, r.order));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
}

}  // namespace
