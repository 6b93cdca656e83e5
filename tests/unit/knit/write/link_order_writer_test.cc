/*
 * Builds link orders from hand-made statements and checks the list that each output section ends
 * up with. build_link_order turns one statement into an order on its output section,
 * split_sections divides a long list over cloned sections, and knit_write does the building for
 * the statement tree before it calls the target's final_link, here a recorder. No layout runs in
 * these tests, so they set output sections, offsets and sizes themselves. The fixture renews the
 * global link state, output descriptor and hash table for each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "knit/knit.h"
#include "knit/knit_fixture.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitwrite.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/targets.h"

namespace {

using bytes = std::vector<uint8_t>;

// What the test output's final link was handed, and what it answers.
struct final_link_record {
  int calls = 0;
  bool answer = true;
  // Recorded only when answer is false. Left at TARN_ERR_NONE, it plays a failure that was already
  // reported elsewhere.
  tarn_error_code error = TARN_ERR_NONE;
};
// Global because final_link is a plain function pointer with no context argument; SetUp resets it.
final_link_record final_link_seen;

bool recording_final_link(tarn_descriptor *, tarn_link_info *) {
  ++final_link_seen.calls;
  if (!final_link_seen.answer) tarn_record_error(final_link_seen.error);
  return final_link_seen.answer;
}

// Names no accessors, so the defaults of tarn_target_vector apply, and these store big-endian.
constexpr tarn_target_vector big_vector{
    .name = "write-test-big",
    .byte_order = TARN_ENDIAN_BIG,
    .final_link = recording_final_link,
};

// Must override the 32-bit and 16-bit accessors along with byte_order, since the defaults would
// still store big-endian.
constexpr tarn_target_vector little_vector{
    .name = "write-test-little",
    .byte_order = TARN_ENDIAN_LITTLE,
    .get32 = tarn_get_le32,
    .put32 = tarn_put_le32,
    .get16 = tarn_get_le16,
    .put16 = tarn_put_le16,
    .final_link = recording_final_link,
};

// A byte-oriented format: no order of its own, big-endian accessors.
constexpr tarn_target_vector unordered_vector{
    .name = "write-test-unordered",
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .final_link = recording_final_link,
};

// The four-byte size is what gives the reloc orders their expected size of 4.
const tarn_reloc_howto word_howto{.type = 1, .size = TARN_RELOC_SIZE_4, .name = "WORD"};

class LinkOrderWriter : public testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, and the output must exist before the hash table, which is created for
    // it.
    knit_test::reset_link();
    link_info = tarn_link_info{};
    final_link_seen = {};
    output = descriptor("out", &big_vector);
    input = descriptor("in.o", &big_vector);
    knit_config.output = output;
    link_info.hash = _tarn_generic_link_hash_table_create(output);
    ASSERT_NE(link_info.hash, nullptr);
  }

  // Clears the globals that refer to the descriptors, then frees every descriptor made through
  // descriptor().
  void TearDown() override {
    _tarn_generic_link_hash_table_free(link_info.hash);
    link_info.hash = nullptr;
    knit_config.output = nullptr;
    for (tarn_descriptor *d : descriptors_) _tarn_free_descriptor(d);
  }

  // The returned pointer is owned by the fixture through descriptors_; a test must not free it.
  tarn_descriptor *descriptor(const char *name, const tarn_target_vector *target) {
    tarn_descriptor *d = _tarn_new_descriptor();
    d->file_name = name;
    d->target = target;
    d->format = TARN_FORMAT_OBJECT;
    d->direction = TARN_DIR_WRITE;
    descriptors_.push_back(d);
    return d;
  }

  static tarn_section *section(tarn_descriptor *d, const char *name, uint32_t flags) {
    tarn_section *s = tarn_make_section(d, name);
    s->flags = flags;
    return s;
  }

  // An input section placed at `offset` of `out`.
  tarn_section *placed(const char *name, tarn_section *out, uint32_t offset, uint32_t size,
                       uint32_t flags = TARN_SEC_HAS_CONTENTS) {
    // Creates a new section even when the name is taken; the split tests place several sections of
    // one name in the same input.
    tarn_section *s = tarn_make_section_always(input, name);
    s->flags = flags;
    // cooked_size stays 0 here, and raw_size then decides the size of the order. A test that sets
    // cooked_size overrides it.
    s->raw_size = size;
    s->output_section = out;
    s->output_offset = offset;
    return s;
  }

  // Reads order->size bytes from the fill, so it suits only orders whose fill_size equals their
  // size. A shorter repeating fill, such as 2 bytes for an order of 10, would be read past its
  // end.
  static bytes contents(const tarn_link_order *order) {
    return bytes(order->u.data.fill, order->u.data.fill + order->size);
  }

  static std::vector<tarn_link_order *> orders(const tarn_section *s) {
    std::vector<tarn_link_order *> list;
    for (tarn_link_order *o = s->first_link_order; o != nullptr; o = o->next) list.push_back(o);
    return list;
  }

  tarn_descriptor *output;
  tarn_descriptor *input;

 private:
  std::vector<tarn_descriptor *> descriptors_;
};

TEST_F(LinkOrderWriter, DataStatementsStoreTheirBytes) {
  const struct {
    const tarn_target_vector *target;
    // Becomes knit_config.endian_choice: 1 is -EB, 2 is -EL, 0 is neither. The little-endian row
    // with 1 shows that the target's own order wins over the option.
    int endian;
    int type;
    // Holds 32 bits. SHORT and BYTE keep the low part, so 0x12345678 stores 56 78 as a big-endian
    // SHORT. QUAD widens with zeros and SQUAD with the sign bit: 0x80000001 becomes ff ff ff ff 80
    // 00 00 01.
    uint32_t value;
    bytes expected;
  } cases[] = {
      {&big_vector, 0, LONG, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {&little_vector, 1, LONG, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {&big_vector, 0, SHORT, 0x12345678, {0x56, 0x78}},
      {&little_vector, 0, SHORT, 0x1234, {0x34, 0x12}},
      {&big_vector, 0, BYTE, 0x1234, {0x34}},
      {&big_vector, 0, QUAD, 0x80000000, {0, 0, 0, 0, 0x80, 0, 0, 0}},
      {&big_vector, 0, SQUAD, 0xffffffff, bytes(8, 0xff)},
      {&big_vector, 0, SQUAD, 0x80000001, {0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 1}},
      {&little_vector, 0, SQUAD, 0xfffffffe, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {&little_vector, 0, QUAD, 0x01020304, {4, 3, 2, 1, 0, 0, 0, 0}},
      // Without a byte order of the target, "-EB" and "-EL" decide.
      {&unordered_vector, 1, LONG, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {&unordered_vector, 2, LONG, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {&unordered_vector, 2, SHORT, 0x1234, {0x34, 0x12}},
      {&unordered_vector, 2, BYTE, 0xab, {0xab}},
      {&unordered_vector, 2, QUAD, 0x01020304, {4, 3, 2, 1, 0, 0, 0, 0}},
      // The sign of SQUAD is that of the value, not of its reversed bytes.
      {&unordered_vector, 2, SQUAD, 0x00000080, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {&unordered_vector, 2, SQUAD, 0xffffff00, {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.target->name) + " type " + std::to_string(c.type) + " value " +
                 std::to_string(c.value));
    output->target = c.target;
    knit_config.endian_choice = c.endian;
    tarn_section *data = section(output, ".data", TARN_SEC_HAS_CONTENTS);
    data_statement s{};
    s.header.kind = STATEMENT_DATA;
    s.type = c.type;
    s.value = c.value;
    s.output_section = data;
    s.output_offset = 0x24;
    build_link_order(&s.header);
    // New orders go to the tail of the list, so this is the one just built, whatever earlier
    // rounds left on .data.
    tarn_link_order *order = data->last_link_order;
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->kind, TARN_LINK_ORDER_DATA);
    EXPECT_EQ(order->offset, 0x24u);
    // The whole order is literal contents.
    EXPECT_EQ(order->u.data.fill_size, order->size);
    EXPECT_EQ(contents(order), c.expected);
  }
}

TEST_F(LinkOrderWriter, UnorderedTargetFollowsTheFirstLoadedInput) {
  output->target = &unordered_vector;
  tarn_section *data = section(output, ".data", TARN_SEC_HAS_CONTENTS);
  // A loaded file without a descriptor (a marker) does not count.
  input_statement marker{};
  input_statement little{};
  input_statement big{};
  little.descriptor = descriptor("le.o", &little_vector);
  big.descriptor = descriptor("be.o", &big_vector);
  marker.next_loaded = &little;
  little.next_loaded = &big;
  // The chain runs marker, little, big. The marker is skipped and le.o decides, although be.o is
  // loaded too.
  loaded_file_chain.head = &marker.header;

  data_statement s{};
  s.header.kind = STATEMENT_DATA;
  s.type = LONG;
  s.value = 0x12345678;
  s.output_section = data;
  build_link_order(&s.header);
  EXPECT_EQ(contents(data->last_link_order), (bytes{0x78, 0x56, 0x34, 0x12}));

  // Now be.o is the first file, and the same statement yields an order in the opposite byte order.
  loaded_file_chain.head = &big.header;
  build_link_order(&s.header);
  EXPECT_EQ(contents(data->last_link_order), (bytes{0x12, 0x34, 0x56, 0x78}));
  // The chained statements are locals of this test, so the global list must let go of them before
  // they disappear.
  list_init(&loaded_file_chain);
}

TEST_F(LinkOrderWriter, RelocStatements) {
  tarn_section *text = section(output, ".text", TARN_SEC_HAS_CONTENTS);
  tarn_section *data = section(output, ".data", TARN_SEC_HAS_CONTENTS);
  tarn_section *in_data = placed(".data", data, 0x40, 0x10);
  reloc_statement by_name{};
  by_name.header.kind = STATEMENT_RELOC;
  by_name.reloc = TARN_RELOC_32;
  by_name.howto = &word_howto;
  by_name.name = "sym";
  by_name.addend_value = 3;
  by_name.output_section = text;
  by_name.output_offset = 8;
  // Copies everything from by_name; clearing the name and setting a section is what turns it into
  // a section reloc.
  reloc_statement to_input = by_name;
  to_input.name = nullptr;
  to_input.section = in_data;
  reloc_statement to_output = to_input;
  to_output.section = data;
  build_link_order(&by_name.header);
  build_link_order(&to_input.header);
  build_link_order(&to_output.header);

  auto list = orders(text);
  ASSERT_EQ(list.size(), 3u);
  for (tarn_link_order *o : list) {
    EXPECT_EQ(o->offset, 8u);
    EXPECT_EQ(o->size, 4u);
    EXPECT_EQ(o->u.reloc.p->reloc_code, TARN_RELOC_32);
  }
  EXPECT_EQ(list[0]->kind, TARN_LINK_ORDER_SYMBOL_RELOC);
  EXPECT_STREQ(list[0]->u.reloc.p->target.name, "sym");
  EXPECT_EQ(list[0]->u.reloc.p->addend, 3u);
  // An input section stands for its place in the output section.
  EXPECT_EQ(list[1]->kind, TARN_LINK_ORDER_SECTION_RELOC);
  EXPECT_EQ(list[1]->u.reloc.p->target.section, data);
  // in_data lies at 0x40 of .data, so its addend 3 becomes 0x40 + 3 = 0x43. The last statement
  // names .data itself and keeps 3.
  EXPECT_EQ(list[1]->u.reloc.p->addend, 0x43u);
  EXPECT_EQ(list[2]->u.reloc.p->target.section, data);
  EXPECT_EQ(list[2]->u.reloc.p->addend, 3u);
}

TEST_F(LinkOrderWriter, InputSections) {
  tarn_section *text = section(output, ".text", TARN_SEC_ALLOC | TARN_SEC_HAS_CONTENTS);
  // Without TARN_SEC_HAS_CONTENTS there is nothing to write, so the section placed here gets no
  // order.
  tarn_section *bss = section(output, ".bss", TARN_SEC_ALLOC);
  // Has no contents flag either, yet a loaded thread-local section still gets its order.
  tarn_section *tbss = section(output, ".tbss", TARN_SEC_LOAD | TARN_SEC_THREAD_LOCAL);
  tarn_section *code = placed(".text", text, 0x10, 0x20);
  code->cooked_size = 0x18;  // relaxed
  tarn_section *noload = placed(".noload", text, 0x28, 0x8, TARN_SEC_NEVER_LOAD);
  tarn_section *zeros = placed(".bss", bss, 0, 0x40);
  tarn_section *tls = placed(".tbss", tbss, 4, 0x4);
  tarn_section *symbols_only = placed(".sym", text, 0x30, 0x4);

  input_statement file{};
  input_statement just_symbols{};
  // Sections of such a file supply symbols but no contents, so .sym is missing from the orders of
  // .text.
  just_symbols.just_symbols = true;
  for (auto [s, f] : {std::pair{code, &file}, {noload, &file}, {zeros, &file}, {tls, &file},
                      {symbols_only, &just_symbols}}) {
    input_section_statement st{};
    st.header.kind = STATEMENT_INPUT_SECTION;
    st.section = s;
    st.file = f;
    build_link_order(&st.header);
  }

  auto list = orders(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->kind, TARN_LINK_ORDER_INDIRECT);
  EXPECT_EQ(list[0]->u.indirect.section, code);
  EXPECT_EQ(list[0]->offset, 0x10u);
  // The cooked size counts once it is set: 0x18, not the raw 0x20.
  EXPECT_EQ(list[0]->size, 0x18u);
  // A never-loaded section inside written contents becomes zeros.
  EXPECT_EQ(list[1]->kind, TARN_LINK_ORDER_DATA);
  EXPECT_EQ(list[1]->offset, 0x28u);
  EXPECT_EQ(list[1]->size, 8u);
  // One zero byte serves as a repeating fill for all eight bytes of the order.
  ASSERT_EQ(list[1]->u.data.fill_size, 1u);
  EXPECT_EQ(list[1]->u.data.fill[0], 0);
  EXPECT_TRUE(orders(bss).empty());
  ASSERT_EQ(orders(tbss).size(), 1u);
  EXPECT_EQ(orders(tbss)[0]->size, 4u);
}

TEST_F(LinkOrderWriter, PaddingOnlyWhereContentsAreWritten) {
  tarn_section *text = section(output, ".text", TARN_SEC_HAS_CONTENTS);
  tarn_section *bss = section(output, ".bss", TARN_SEC_ALLOC);
  // Allocated beyond the struct's size so that the two-byte pattern fits.
  auto *fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + 1));
  fill->size = 2;
  fill->data[0] = 0x60;
  fill->data[1] = 0x00;
  for (tarn_section *out : {text, bss}) {
    padding_statement p{};
    p.header.kind = STATEMENT_PADDING;
    p.output_offset = 6;
    p.size = 10;
    p.output_section = out;
    p.fill = fill;
    build_link_order(&p.header);
  }
  ASSERT_EQ(orders(text).size(), 1u);
  tarn_link_order *order = text->first_link_order;
  EXPECT_EQ(order->kind, TARN_LINK_ORDER_DATA);
  EXPECT_EQ(order->offset, 6u);
  EXPECT_EQ(order->size, 10u);
  // The order points at the pattern itself instead of a copy, so the pattern must stay alive for
  // as long as the order is used.
  EXPECT_EQ(order->u.data.fill, fill->data);
  EXPECT_EQ(order->u.data.fill_size, 2u);
  EXPECT_TRUE(orders(bss).empty());
}

TEST_F(LinkOrderWriter, StatementOutsideTheOutputIsAnInternalError) {
  // Has contents and a valid name, but belongs to the input descriptor, not to the output.
  tarn_section *foreign = section(input, ".data", TARN_SEC_HAS_CONTENTS);
  data_statement s{};
  s.header.kind = STATEMENT_DATA;
  s.type = LONG;
  s.output_section = foreign;
  EXPECT_EXIT(build_link_order(&s.header), testing::ExitedWithCode(1),
              "knit: internal error knitwrite.cc [0-9]+\n");
  s.output_section = nullptr;
  EXPECT_EXIT(build_link_order(&s.header), testing::ExitedWithCode(1), "internal error");
}

TEST_F(LinkOrderWriter, SplitByRelocMakesNumberedClones) {
  link_info.relocatable = true;
  // Each input carries one relocation. A second would bring the count to 2, and reaching the limit
  // is enough to split, so five inputs end up in five pieces.
  knit_config.split_by_reloc = 2;
  tarn_section *text = section(output, ".text", TARN_SEC_ALLOC | TARN_SEC_HAS_CONTENTS);
  text->vma = 0x1000;
  // Differs from the vma on purpose of the check below: a clone's lma equals its own vma and is
  // not derived from this value.
  text->lma = 0x8000;
  text->alignment_power = 2;
  // Both sizes are set, so both are divided: 0x50 becomes 0x10 for each of the five pieces.
  text->raw_size = text->cooked_size = 0x50;
  tarn_section *data = section(output, ".data", TARN_SEC_HAS_CONTENTS);
  std::vector<tarn_section *> inputs;
  for (uint32_t i = 0; i < 5; ++i) {
    tarn_section *s = placed(".text", text, i * 0x10, 0x10);
    s->reloc_count = 1;
    inputs.push_back(s);
    input_section_statement st{};
    st.header.kind = STATEMENT_INPUT_SECTION;
    st.section = s;
    build_link_order(&st.header);
  }
  // Orders of another output section are counted apart.
  input_section_statement in_data{};
  in_data.header.kind = STATEMENT_INPUT_SECTION;
  in_data.section = placed(".data", data, 0, 8);
  in_data.section->reloc_count = 1;
  build_link_order(&in_data.header);

  split_sections(output, &link_info);

  std::vector<std::string> names;
  for (tarn_section *s = output->sections; s != nullptr; s = s->next) names.push_back(s->name);
  // Clones go to the end of the output's section list, after .data, and not next to the section
  // they came from.
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".data", ".text.1", ".text.2", ".text.3",
                                             ".text.4"}));
  std::vector<tarn_section *> pieces{text};
  for (tarn_section *s = data->next; s != nullptr; s = s->next) pieces.push_back(s);
  ASSERT_EQ(pieces.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    tarn_section *piece = pieces[i];
    SCOPED_TRACE(piece->name);
    auto list = orders(piece);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->offset, 0u);
    EXPECT_EQ(list[0]->u.indirect.section, inputs[i]);
    // The input section is moved along with its order, so symbols and relocations placed through
    // it follow the piece.
    EXPECT_EQ(inputs[i]->output_section, piece);
    EXPECT_EQ(inputs[i]->output_offset, 0u);
    // A clone starts where its first order lay: the fourth piece, at offset 0x30, gets 0x1030.
    EXPECT_EQ(piece->vma, 0x1000 + i * 0x10);
    EXPECT_EQ(piece->raw_size, 0x10u);
    EXPECT_EQ(piece->cooked_size, 0x10u);
    EXPECT_EQ(piece->alignment_power, 2u);
    EXPECT_EQ(piece->flags, text->flags);
    // The first piece is .text itself, which keeps its lma; the remaining checks concern clones.
    if (i == 0) continue;
    EXPECT_EQ(piece->lma, piece->vma);
    EXPECT_EQ(piece->output_section, piece);
    // Splitting defines a symbol at the start of each clone, under the clone's name.
    tarn_link_hash_entry *h =
        tarn_link_hash_lookup(link_info.hash, piece->name, false, false, false);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, TARN_LINK_DEFINED);
    EXPECT_EQ(h->u.defined.section, piece);
    EXPECT_EQ(h->u.defined.value, 0u);
  }
  EXPECT_EQ(orders(data).size(), 1u);
}

TEST_F(LinkOrderWriter, SplitByFileCountsBytesOnly) {
  // Relocations count in relocatable links only.
  knit_config.split_by_file = 0x30;
  tarn_section *rodata = section(output, ".rodata", TARN_SEC_HAS_CONTENTS);
  // Three inputs of 0x10 and the padding of 0x100 make up 0x130.
  rodata->raw_size = 0x130;
  for (uint32_t i = 0; i < 3; ++i) {
    input_section_statement st{};
    st.header.kind = STATEMENT_INPUT_SECTION;
    st.section = placed(".rodata", rodata, i * 0x10, 0x10);
    st.section->reloc_count = 100;
    build_link_order(&st.header);
  }
  // A fill adds no bytes to the count.
  padding_statement pad{};
  pad.header.kind = STATEMENT_PADDING;
  pad.output_offset = 0x30;
  pad.size = 0x100;
  pad.output_section = rodata;
  build_link_order(&pad.header);

  split_sections(output, &link_info);
  tarn_section *clone = rodata->next;
  ASSERT_NE(clone, nullptr);
  // The base name is cut to five characters before the number is added; .text in the test above is
  // already that short.
  EXPECT_STREQ(clone->name, ".roda.1");
  EXPECT_EQ(clone->next, nullptr);
  EXPECT_EQ(orders(rodata).size(), 2u);
  EXPECT_EQ(rodata->raw_size, 0x20u);
  // Only a size that was set is divided.
  EXPECT_EQ(rodata->cooked_size, 0u);
  EXPECT_EQ(clone->cooked_size, 0u);
  auto moved = orders(clone);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]->offset, 0u);
  // Offsets are counted from the clone's start, so the padding at 0x30 moves to 0x30 - 0x20 =
  // 0x10.
  EXPECT_EQ(moved[1]->offset, 0x10u);
  EXPECT_EQ(moved[1]->kind, TARN_LINK_ORDER_DATA);
  // The third input's 0x10 plus the padding's 0x100; with the 0x20 left in .rodata this gives the
  // original 0x130.
  EXPECT_EQ(clone->raw_size, 0x110u);
  EXPECT_EQ(clone->vma, 0x20u);
}

TEST_F(LinkOrderWriter, WriteHandsTheOrdersToTheFinalLink) {
  auto *os = new_statement_of<output_section_statement>(STATEMENT_OUTPUT_SECTION, &statement_root);
  os->section = section(output, ".data", TARN_SEC_HAS_CONTENTS);
  // The child list must be initialised before the data statement is appended to it.
  list_init(&os->children);
  auto *s = new_statement_of<data_statement>(STATEMENT_DATA, &os->children);
  s->type = LONG;
  s->value = 7;
  s->output_section = os->section;
  // A stale error from before the write. knit_write has to clear it, or a final link that fails
  // without recording an error would be reported with this one.
  tarn_record_error(TARN_ERR_BAD_VALUE);
  knit_write();
  EXPECT_EQ(final_link_seen.calls, 1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NONE);
  ASSERT_EQ(orders(os->section).size(), 1u);
  EXPECT_EQ(contents(os->section->first_link_order), (bytes{0, 0, 0, 7}));
}

TEST_F(LinkOrderWriter, FailedFinalLink) {
  final_link_seen.answer = false;
  final_link_seen.error = TARN_ERR_NONREPRESENTABLE_SECTION;
  // Each EXPECT_EXIT runs knit_write in a child process, so the second call does not see orders or
  // errors left by the first.
  EXPECT_EXIT(knit_write(), testing::ExitedWithCode(1),
              "^knit: final link failed: Nonrepresentable section on output\n$");
  // Reported already where it failed: nothing more is said.
  final_link_seen.error = TARN_ERR_NONE;
  // The exit code is still 1; only the message is left out when no error is recorded.
  EXPECT_EXIT(knit_write(), testing::ExitedWithCode(1), "^$");
}

}  // namespace
