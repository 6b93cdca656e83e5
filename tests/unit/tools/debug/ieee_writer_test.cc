// The IEEE-695 writer: its number and name encodings, the type slots'
// records, the section-range blocks, the ".debug" section, and a model of
// C stabs written and read back through the IEEE-695 reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/debug.h"
#include "tools/debug/ieee-reader.h"
#include "tools/debug/ieee-writer-state.h"
#include "tools/debug/ieee-writer.h"
#include "tools/debug/stabs-reader.h"
#include "tools/debug/trace-writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// Matches a contiguous run at any offset, even one that begins inside another record's operand, so
// a needle needs enough bytes to be distinctive.
bool contains(const bytes &haystack, const bytes &needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// A number below 0x80 is its own byte. A larger one is 0x80 plus the count of its value bytes,
// then those bytes, high byte first and without leading zeros, so 0x1234 becomes 0x82 0x12 0x34.
TEST(IeeeWriter, NumbersAndIds) {
  struct number_case {
    uint32_t value;
    bytes expect;
  } numbers[] = {
      {0x7f, {0x7f}},
      {0x80, {0x81, 0x80}},
      {0x1234, {0x82, 0x12, 0x34}},
      {0xffffffff, {0x84, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const number_case &c : numbers) {
    ieee_writer_state w;
    ieee_buffer_list list;
    // The writer appends to whichever list was selected last. A fresh writer and list in each
    // round leave only this call's bytes to compare.
    ieee_change_buffer(&w, &list);
    ASSERT_TRUE(ieee_write_number(&w, c.value));
    EXPECT_EQ(ieee_buffer_bytes(list), c.expect) << c.value;
  }
  // A name carries its length in front: one plain byte up to 127, 0xde and one byte from 128, 0xdf
  // and two bytes, high byte first, once one byte is too small. A length of 256 therefore gives
  // 0xdf 0x01 0x00.
  struct id_case {
    size_t length;
    bytes header;
  } ids[] = {
      {127, {0x7f}},
      {128, {0xde, 0x80}},
      {256, {0xdf, 0x01, 0x00}},
  };
  for (const id_case &c : ids) {
    ieee_writer_state w;
    ieee_buffer_list list;
    ieee_change_buffer(&w, &list);
    ASSERT_TRUE(ieee_write_id(&w, std::string(c.length, 'a').c_str()));
    bytes out = ieee_buffer_bytes(list);
    ASSERT_EQ(out.size(), c.header.size() + c.length);
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(c.header.size())), c.header) << c.length;
  }
  ieee_writer_state w;
  ieee_buffer_list list;
  ieee_change_buffer(&w, &list);
  testing::internal::CaptureStderr();
  // 65536 is the first length that two bytes cannot hold, so the name is refused.
  EXPECT_FALSE(ieee_write_id(&w, std::string(65536, 'a').c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE string length overflow: 65536\n");
  // Chunks of 490 bytes join into one run.
  for (int k = 0; k < 1000; ++k) ieee_write_byte(&w, uint8_t(k));
  bytes out = ieee_buffer_bytes(list);
  // The refused name went to the same list, so a size of exactly 1000 also shows that the failure
  // left no stray header or text behind.
  ASSERT_EQ(out.size(), 1000u);
  // Index 999 lies past two chunk boundaries, at 490 and 980, so this byte comes from the third
  // chunk. The cast reduces 999 to 231, as it did when the byte was written.
  EXPECT_EQ(out[999], uint8_t(999));
}

// Gives the slot tests a writer whose typedef and tag tables are ready for use without running a
// whole model through it. The constructor sets up both tables and the destructor releases them, so
// a test that returns early from a failed ASSERT still cleans up.
struct type_writer {
  ieee_writer_state w;
  type_writer() {
    tarn_hash_table_init(&w.typedefs, ieee_name_type_newfunc);
    tarn_hash_table_init(&w.tags, ieee_name_type_newfunc);
  }
  ~type_writer() {
    tarn_hash_table_release(&w.typedefs);
    tarn_hash_table_release(&w.tags);
  }
  // The slots pass types to each other on a stack. This reads the index on top without popping it.
  uint32_t top() { return ieee_top(&w).index; }
  bytes global() { return ieee_buffer_bytes(w.global_types); }
};

TEST(IeeeTypeWriter, BuiltinsPointersAndCaches) {
  type_writer t;
  ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
  // The built-in types have fixed indexes: 6 is the signed 4-byte integer and 7 the unsigned one.
  // A pointer to a built-in type adds 32, so 6 becomes 38, and neither step writes a record.
  EXPECT_EQ(t.top(), 6u);
  ASSERT_TRUE(ieee_pointer_type(&t.w));
  EXPECT_EQ(t.top(), 38u);
  EXPECT_TRUE(t.w.global_types.empty());
  ASSERT_TRUE(ieee_pointer_type(&t.w));
  // A pointer to index 38 has no built-in index of its own, so it takes the first free one, 256,
  // and is the first type here to need a record.
  EXPECT_EQ(t.top(), 256u);
  // NN 32 "", TY 256 0xCE 32 "P" 38.
  EXPECT_TRUE(
      contains(t.global(), {0xf0, 0x20, 0x00, 0xf2, 0x82, 0x01, 0x00, 0xce, 0x20, 'P', 38}));
  // Empties the slot so that the same chain can be built again from the integer. The remembered
  // pointer type does not depend on the stack, which is why 256 comes back below.
  ieee_pop_type(&t.w);
  ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
  ASSERT_TRUE(ieee_pointer_type(&t.w));
  ASSERT_TRUE(ieee_pointer_type(&t.w));
  EXPECT_EQ(t.top(), 256u);  // the first "P" record again
  ASSERT_TRUE(ieee_int_type(&t.w, 4, true));
  EXPECT_EQ(t.top(), 7u);

  testing::internal::CaptureStderr();
  // There is no built-in integer of 3 bytes, and the slot fails with a message instead of choosing
  // a nearby size.
  EXPECT_FALSE(ieee_int_type(&t.w, 3, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE unsupported integer type size 3\n");
}

TEST(IeeeTypeWriter, ArraysFieldsEnumsAndTypedefs) {
  type_writer t;
  // An array from 0 is a "Z" record with the element type and the count, so 0 to 9 gives 10. Other
  // lower bounds use "C" with the low bound and the high bound plus one, so 1 to 10 gives 1 and
  // 11. The size is the count times 4 bytes, but the empty range 5 to 4 still expects 4, the size
  // of one element.
  struct array_case {
    int32_t low, high;
    uint32_t size;
    bytes record;
  } arrays[] = {
      {1, 10, 40, {'C', 6, 1, 11}},
      {0, 9, 40, {'Z', 6, 10}},
      {5, 4, 4, {'C', 6, 5, 5}},
  };
  for (const array_case &c : arrays) {
    ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
    // The second integer is the index type that the range is made of, while the first stays below
    // it as the element type. The array call takes both and leaves the array on top, which the pop
    // at the end of the round removes.
    ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
    ASSERT_TRUE(ieee_range_type(&t.w, c.low, c.high));
    ASSERT_TRUE(ieee_array_type(&t.w, c.low, c.high, false));
    EXPECT_EQ(ieee_top(&t.w).size, c.size) << c.low;
    EXPECT_TRUE(contains(t.global(), c.record)) << c.low;
    ieee_pop_type(&t.w);
  }

  ASSERT_TRUE(ieee_start_struct_type(&t.w, "s", 1, true, 4));
  ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
  // Three bits at bit 3 are fewer than the 32 of the integer, which makes this a bit field. The
  // second field fills its type and needs no type of its own.
  ASSERT_TRUE(ieee_struct_field(&t.w, "bits", 3, 3, DEBUG_VISIBILITY_PUBLIC));
  ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
  ASSERT_TRUE(ieee_struct_field(&t.w, "whole", 32, 32, DEBUG_VISIBILITY_PUBLIC));
  ASSERT_TRUE(ieee_end_struct_type(&t.w));
  uint32_t s = t.top();
  bytes g = t.global();
  // The bit field's own type: 3 is its width in bits and 6 the integer it is cut from.
  EXPECT_TRUE(contains(g, {'g', 1, 3, 6}));
  // The bit field by its "g" type (the index after the structure's) with
  // the offset in bits; the whole one by its type with the offset in bytes.
  uint8_t g_type = uint8_t(s + 1);
  // The structure's size of 4 comes first, then each field with its name, type and offset. The
  // bytes 0x82 0x01 are written out here, so the field type's index has to lie between 0x100 and
  // 0x1ff. Defining more types earlier in this test could move it out of that range.
  EXPECT_TRUE(contains(g, {'S', 4, 4, 'b', 'i', 't', 's', 0x82, 0x01, g_type, 3}));
  EXPECT_TRUE(contains(g, {5, 'w', 'h', 'o', 'l', 'e', 6, 4}));
  ASSERT_TRUE(ieee_define_typedef(&t.w, "counter"));
  EXPECT_TRUE(contains(t.global(), {7, 'c', 'o', 'u', 'n', 't', 'e', 'r'}));
  // A reference by name pushes the index the typedef stands for, here the structure's own, and not
  // a new type.
  ASSERT_TRUE(ieee_typedef_ref(&t.w, "counter"));
  EXPECT_EQ(t.top(), s);
  ieee_pop_type(&t.w);

  // Calling the 4-byte integer "int" adds no bytes, because a built-in type already has that name.
  // The name then resolves to that type, index 16, and no longer to the 6 that ieee_int_type
  // pushed.
  size_t before = t.global().size();
  ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
  ASSERT_TRUE(ieee_define_typedef(&t.w, "int"));
  EXPECT_EQ(t.global().size(), before);
  ASSERT_TRUE(ieee_typedef_ref(&t.w, "int"));
  EXPECT_EQ(t.top(), 16u);
  ieee_pop_type(&t.w);

  // The null ends the list of names. The value arrays have no end mark and must be at least as
  // long as the names.
  static const char *names[] = {"a", "b", "c", nullptr};
  static const int32_t simple[] = {0, 1, 2};
  static const int32_t flags[] = {1, 2, 4};
  // Values that count up from 0 can be left out, so the "E" record holds the size and the names
  // only.
  ASSERT_TRUE(ieee_enum_type(&t.w, "e", names, simple));
  uint32_t first = t.top();
  EXPECT_TRUE(contains(t.global(), {'E', 4, 1, 'a', 1, 'b', 1, 'c'}));
  // The same tag, names and values give the earlier index again.
  ASSERT_TRUE(ieee_enum_type(&t.w, "e", names, simple));
  EXPECT_EQ(t.top(), first);
  // The values 1, 2 and 4 do not count up from 0, so the "N" record puts each value after its
  // name.
  ASSERT_TRUE(ieee_enum_type(&t.w, "f", names, flags));
  EXPECT_TRUE(contains(t.global(), {'N', 1, 'a', 1, 1, 'b', 2, 1, 'c', 4}));
}

// A descriptor with sections for the range blocks.
struct output {
  tarn_descriptor *d = _tarn_new_descriptor();
  output() {
    // No file is opened: the descriptor lives in memory, and the target and file name are set by
    // hand. The module name in the header is taken from this file name.
    d->target = &tarn_elf32_powerpc_vec;
    d->file_name = "dir/out.o";
  }
  ~output() { _tarn_free_descriptor(d); }
  // Fills in the section's fields directly. Sections are numbered from 1 in the order they are
  // made, and the range blocks refer to them by that number, so the order of these calls matters
  // to the expected results.
  void section(const char *name, uint32_t vma, uint32_t size, uint32_t flags) {
    tarn_section *s = tarn_make_section(d, name);
    s->vma = vma;
    s->raw_size = size;
    s->flags = flags;
  }
};

// One decoded range block. In the results below kind is 1 for a code section and 3 for a read-only
// one, and the range runs from low up to, but not including, low plus length.
struct range_block {
  uint32_t kind, section, low, length;
  bool operator==(const range_block &o) const {
    return kind == o.kind && section == o.section && low == o.low && length == o.length;
  }
};

// Reads back what ieee_write_number writes and moves k past it. The bytes 0x82 0x10 0x00 give a
// count of 2, a value of 0x1000 and a k that is 3 higher. k has to stand on the first byte of a
// complete number.
uint32_t number_at(const bytes &b, size_t &k) {
  if (b[k] < 0x80) return b[k++];
  unsigned n = b[k++] - 0x80;
  uint32_t v = 0;
  while (n--) v = v << 8 | b[k++];
  return v;
}

// Every BB 11 of the records.
std::vector<range_block> range_blocks(const bytes &b) {
  std::vector<range_block> out;
  for (size_t k = 0; k + 4 < b.size(); ++k) {
    // Tries each offset instead of parsing the records in between: 0xf8 opens a block, 11 is its
    // type, and the last zero is the length of an empty name.
    if (b[k] != 0xf8 || b[k + 1] != 11 || b[k + 2] != 0 || b[k + 3] != 0) continue;
    // The numbers vary in length, so each read starts where the one before stopped and the order
    // of these reads is the layout of the block. The length is the exception, as it stands after
    // the end byte.
    size_t at = k + 4;
    range_block r;
    r.kind = number_at(b, at);
    r.section = number_at(b, at);
    r.low = number_at(b, at);
    ++at;  // BE
    r.length = number_at(b, at);
    out.push_back(r);
  }
  return out;
}

TEST(IeeeWriter, AModelWithoutUnitsCoversTheSections) {
  output out;
  out.section(".text", 0x1000, 0x200, TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS);
  out.section(".rodata", 0x2000, 0x10, TARN_SEC_READONLY | TARN_SEC_HAS_CONTENTS);
  // A section without bytes gets no range block, although it comes back in no other way either:
  // only the two sections above are expected.
  out.section(".empty", 0x3000, 0, TARN_SEC_HAS_CONTENTS);
  debug_handle *h = debug_new_handle();
  bytes records;
  ASSERT_TRUE(ieee_debugging_records(out.d, h, &records));
  // The header names the module "out": the directory and the extension of "dir/out.o" are dropped.
  // The 11 further on is the length of the string that follows it.
  bytes header = {0xf8, 10, 0, 3, 'o', 'u', 't', 0, 0, 11, 'K', 'a', 'v', 'o', ' ',
                  'r', 'e', 'c', 'a', 's', 't'};
  ASSERT_GE(records.size(), header.size());
  EXPECT_EQ(bytes(records.begin(), records.begin() + long(header.size())), header);
  // 0xf9 ends a block, so the last block opened has been closed.
  EXPECT_EQ(records.back(), 0xf9);
  EXPECT_EQ(range_blocks(records),
            (std::vector<range_block>{{1, 1, 0x1000, 0x200}, {3, 2, 0x2000, 0x10}}));
  // Even without units the output has to be something the reader accepts.
  debug_handle *back = debug_new_handle();
  EXPECT_TRUE(read_ieee_debugging_info(back, out.d, records.data(), records.size()));
  debug_free_handle(back);

  output empty;
  empty.section(".text", 0x1000, 0, TARN_SEC_CODE);
  // With nothing to describe the call still succeeds. The vector holds the earlier records at this
  // point, so finding it empty also shows that old content is cleared.
  ASSERT_TRUE(ieee_debugging_records(empty.d, h, &records));
  EXPECT_TRUE(records.empty());
  debug_free_handle(h);
}

// One unit with a function from start to end in a section 0x1000..0x3000.
std::vector<range_block> blocks_for_function(uint32_t start, uint32_t end) {
  output out;
  out.section(".text", 0x1000, 0x2000, TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS);
  debug_handle *h = debug_new_handle();
  // The model accepts functions only after a file name has been set.
  debug_set_filename(h, "t.c");
  debug_record_function(h, "f", debug_make_void_type(h), true, start);
  debug_end_function(h, end);
  bytes records;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(ieee_debugging_records(out.d, h, &records));
  debug_free_handle(h);
  return range_blocks(records);
}

TEST(IeeeWriter, UncoveredAddressesGetRangeBlocksOfTheirOwn) {
  // The unit's own range comes first, and the uncovered rest of the section, 0x1800 to 0x3000,
  // follows as a second block.
  EXPECT_EQ(blocks_for_function(0x1000, 0x1800),
            (std::vector<range_block>{{1, 1, 0x1000, 0x800}, {1, 1, 0x1800, 0x1800}}));
  // A gap of 0x100 bytes at the start of the section is too small for a block of its own and stays
  // uncovered.
  EXPECT_EQ(blocks_for_function(0x1100, 0x3000),
            (std::vector<range_block>{{1, 1, 0x1100, 0x1f00}}));
  // One byte more, 0x101, and the gap is written. Its address is lower, but it still comes after
  // the unit's range.
  EXPECT_EQ(blocks_for_function(0x1101, 0x3000),
            (std::vector<range_block>{{1, 1, 0x1101, 0x1eff}, {1, 1, 0x1000, 0x101}}));
}

TEST(IeeeWriter, UnitRangesCloseTogetherMerge) {
  // Variable a ends at 0x10004 and b starts gap bytes later, so the two rounds lie on either side
  // of the largest distance that is still merged.
  for (uint32_t gap : {0x1000u, 0x1001u}) {
    output out;
    out.section(".data", 0x10000, 0x10000, TARN_SEC_HAS_CONTENTS);
    debug_handle *h = debug_new_handle();
    debug_set_filename(h, "t.c");
    debug_type *i = debug_make_int_type(h, 4, false);
    debug_record_variable(h, "a", i, DEBUG_VAR_GLOBAL, 0x10000);
    debug_record_variable(h, "b", i, DEBUG_VAR_GLOBAL, 0x10004 + gap);
    bytes records;
    ASSERT_TRUE(ieee_debugging_records(out.d, h, &records));
    debug_free_handle(h);
    std::vector<range_block> blocks = range_blocks(records);
    // Counts the blocks that start at a's address. There must be one in either round, so the
    // blocks for uncovered addresses may not describe a's bytes a second time.
    size_t in_unit = 0;
    for (const range_block &r : blocks)
      if (r.low == 0x10000) ++in_unit;
    EXPECT_EQ(in_unit, 1u) << gap;
    // A gap of 0x1000 is swallowed: 4 bytes of a, the gap and 4 bytes of b make 0x1008. With
    // 0x1001 the first block covers a alone.
    EXPECT_EQ(blocks[0].length, gap == 0x1000 ? 0x1008u : 4u) << gap;
  }
}

TEST(IeeeWriter, TheSectionIsMadeWithDebuggingFlags) {
  std::string path = std::string(KAVO_TEST_TMP_DIR) + "/ieee-out.o";
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), "elf32-powerpc");
  ASSERT_TRUE(out && tarn_declare_format(out, TARN_FORMAT_OBJECT));
  tarn_section *text = tarn_make_section(out, ".text");
  tarn_set_section_flags(out, text, TARN_SEC_CODE | TARN_SEC_ALLOC);
  // The section needs a size, since a model without units has only its sections to describe.
  tarn_set_section_size(out, text, 0x40);
  debug_handle *h = debug_new_handle();
  EXPECT_TRUE(emit_ieee_debugging_info(out, path.c_str(), h));
  tarn_section *debug = tarn_find_section(out, ".debug");
  ASSERT_NE(debug, nullptr);
  // Both bits of the mask must be set; other flags are left open.
  EXPECT_EQ(debug->flags & 0x10200u, 0x10200u);
  EXPECT_GT(tarn_section_size(debug), 0u);
  debug_free_handle(h);
  // Only the section made in memory matters here, so the descriptor is closed without producing
  // the object.
  tarn_close_without_writing(out);
}

// C stabs of the stabs reader's kind: types, a structure with its typedef,
// an array from 0, a function with a parameter, a local and lines.
const struct {
  int type;
  // The source line in N_SLINE entries and 0 in the others.
  int desc;
  // An address for the function and the statics and a frame offset for the parameter and the
  // local. Lines and brackets count from the function's start, and the unnamed N_FUN that closes
  // the function gives its size.
  uint32_t value;
  const char *string;
} c_stabs[] = {
    {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
    {N_LSYM, 0, 0, "char:t2=r2;0;127;"},
    {N_LSYM, 0, 0, "point:T3=s8x:1,0,32;y:1,32,32;;"},
    {N_LSYM, 0, 0, "point_t:t4=3"},
    {N_GSYM, 0, 0, "table:G5=ar1;0;9;1"},
    {N_STSYM, 0, 0x2000, "origin:S3"},
    {N_STSYM, 0, 0x2008, "name:S6=*2"},
    {N_FUN, 0, 0x1000, "add:F1"},
    {N_PSYM, 0, 8, "p:p4"},
    {N_SLINE, 3, 0, ""},
    {N_LSYM, 0, 16, "sum:1"},
    {N_LBRAC, 0, 4, ""},
    {N_SLINE, 4, 4, ""},
    {N_SLINE, 5, 0x10, ""},
    {N_RBRAC, 0, 0x20, ""},
    {N_FUN, 0, 0x30, ""},
};

// The calls that carry units, functions, variables, lines and types, as
// the format keeps them: a field's bit size is implied by its type; units
// (named by their modules, global types in a unit of their own) and
// parameters (variables of the function's outer block) are compared apart.
std::vector<std::string> structure_of(const std::vector<std::string> &trace) {
  std::vector<std::string> kept;
  for (const std::string &line : trace) {
    if (line == "start_unit *global*" || line.rfind("function_parameter", 0) == 0 ||
        line.rfind("variable p ", 0) == 0)
      continue;
    if (line.rfind("start_unit", 0) == 0) continue;  // compared apart
    if (line.rfind("struct_field", 0) == 0) {
      // Cuts off the last two words, the bit size and the visibility: "struct_field x 0 32 0" is
      // kept as "struct_field x 0".
      kept.push_back(line.substr(0, line.rfind(' ', line.rfind(' ') - 1)));
      continue;
    }
    // Calls that match no prefix, such as int_type, are dropped. No prefix here is the beginning
    // of another, so a line is kept once at most.
    for (const char *prefix : {"start_function", "variable", "line_number", "start_block",
                               "end_block", "array_type", "pointer_type", "start_struct"})
      if (line.rfind(prefix, 0) == 0) kept.push_back(line);
  }
  return kept;
}

TEST(IeeeWriter, ACModelSurvivesTheRoundTrip) {
  debug_handle *h = debug_new_handle();
  stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 100000);
  // The N_SO entry opens the unit, which has to exist before the other entries can add to it.
  ASSERT_TRUE(stabs_parse_entry(h, state, N_SO, 0, 0x1000, "t.c"));
  for (const auto &s : c_stabs)
    ASSERT_TRUE(stabs_parse_entry(h, state, s.type, s.desc, s.value, s.string)) << s.string;
  // The reader must be finished before the model is walked, or pending work could be missing from
  // the first trace.
  ASSERT_TRUE(stabs_finish(h, state));
  std::vector<std::string> before = trace_write(h);

  output out;
  out.section(".text", 0x1000, 0x100, TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS);
  out.section(".data", 0x2000, 0x100, TARN_SEC_HAS_CONTENTS);
  bytes records;
  ASSERT_TRUE(ieee_debugging_records(out.d, h, &records));
  debug_handle *back = debug_new_handle();
  testing::internal::CaptureStderr();
  // The result is checked only after the capture has been ended, as a failing ASSERT would leave
  // the function with stderr still captured.
  bool read = read_ieee_debugging_info(back, out.d, records.data(), records.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(read);
  std::vector<std::string> after = trace_write(back);
  std::string all;
  for (const std::string &line : after) all += line + "\n";
  EXPECT_EQ(structure_of(after), structure_of(before)) << all;
  std::vector<std::string> units;
  for (const std::string &line : after)
    if (line.rfind("start_unit", 0) == 0) units.push_back(line);
  // The unit "t.c" comes back under its module name "t", after the unit that holds the global
  // types.
  EXPECT_EQ(units, (std::vector<std::string>{"start_unit *global*", "start_unit t"}));
  // The parameter p changes its form: it goes in as a parameter at frame offset 8 and returns as a
  // local variable, kind 4, at the same offset.
  EXPECT_NE(std::find(before.begin(), before.end(), "function_parameter p 1 8"), before.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "variable p 4 8"), after.end()) << all;
  // The typedef of a structure keeps its name; "int" and "char" are the
  // built-in types' own names again.
  EXPECT_NE(std::find(after.begin(), after.end(), "define_typedef point_t"), after.end()) << all;
  debug_free_handle(back);
  debug_free_handle(h);
}


// Joins the calls with line ends, so that one search can require two calls to follow each other
// directly.
std::string trace_text(debug_handle *h) {
  std::string all;
  for (const std::string &line : trace_write(h)) all += line + "\n";
  return all;
}

TEST(IeeeWriter, ReferenceParametersAndIncludedLines) {
  output out;
  out.section(".text", 0x1000, 0x100, TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS);
  debug_handle *h = debug_new_handle();
  debug_set_filename(h, "t.c");
  debug_type *i = debug_make_int_type(h, 4, false);
  debug_record_function(h, "f", i, true, 0x1000);
  debug_record_parameter(h, "a", i, DEBUG_PARM_STACK, 8);
  debug_record_parameter(h, "b", debug_make_reference_type(h, i), DEBUG_PARM_STACK, 12);
  debug_record_line(h, 1, 0x1000);
  debug_record_line(h, 2, 0x1004);
  debug_record_line(h, 9, 0x1004);  // replaces line 2 at the same address
  // Lines recorded from here on belong to the header, until the next call switches back to the
  // unit's own file.
  debug_start_source(h, "a.h");
  debug_record_line(h, 7, 0x1008);
  debug_start_source(h, "t.c");
  debug_record_line(h, 3, 0x100c);
  debug_end_function(h, 0x1010);
  bytes records;
  ASSERT_TRUE(ieee_debugging_records(out.d, h, &records));
  // The "B" group: four records, the second parameter a reference.
  bool found = false;
  // Looks for the group at fixed distances from its first byte, which works only while the name
  // index n fits in one byte, that is, below 0x80. The loop bound keeps the furthest index, k +
  // 10, inside the records.
  for (size_t k = 0; k + 12 < records.size() && !found; ++k) {
    if (records[k] != 0xf1 || records[k + 4] != 62 || records[k + 5] != 80) continue;
    uint8_t n = records[k + 2];
    found = records[k + 6] == 4 && records[k + 7] == 0xe2 && records[k + 9] == n &&
            records[k + 10] == 'B' &&
            contains(bytes(records.begin() + long(k), records.end()), {0xe2, 0xce, n, 2});
  }
  EXPECT_TRUE(found);
  // The included file is a block of type 5 under its own name.
  EXPECT_TRUE(contains(records, {0xf8, 5, 0, 3, 'a', '.', 'h'}));

  debug_handle *back = debug_new_handle();
  testing::internal::CaptureStderr();
  bool read = read_ieee_debugging_info(back, out.d, records.data(), records.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(read);
  std::string trace = trace_text(back);
  // The trace prints addresses in decimal: 0x1000 is 4096 and 0x100c is 4108. The last entry spans
  // two calls, so the reference type must come directly before the variable that uses it.
  for (const char *line : {"line_number t.c 1 4096\n", "line_number t.c 9 4100\n",
                           "line_number a.h 7 4104\n", "line_number t.c 3 4108\n",
                           "reference_type\nvariable b 4 12\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
  EXPECT_EQ(trace.find("line_number t.c 2 "), std::string::npos) << trace;
  debug_free_handle(back);
  debug_free_handle(h);
}


// Classes are written as structures plus C++ records in the unit's
// "__XRYCPP" block, and read back as classes.
TEST(IeeeWriter, ClassesSurviveTheRoundTrip) {
  debug_handle *h = debug_new_handle();
  stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 100000);
  ASSERT_TRUE(stabs_parse_entry(h, state, N_SO, 0, 0x1000, "t.cc"));
  // S has an integer and a private static member, given by "/0" and its linker name. M has a
  // virtual method, and its closing "~%3" names type 3, M itself, as the holder of the vtable
  // pointer.
  for (const char *s : {"int:t1=r1;-2147483648;2147483647;", "S:T2=s4a:1,0,32;s:/01:_ZN1S1sE;;",
                        "M:T3=s4a:1,0,32;get::4=#3,1,-11;:_ZN1M3getEv;2A.;;~%3;"})
    ASSERT_TRUE(stabs_parse_entry(h, state, N_LSYM, 0, 0, s)) << s;
  ASSERT_TRUE(stabs_parse_entry(h, state, N_GSYM, 0, 0, "m:G3"));
  ASSERT_TRUE(stabs_parse_entry(h, state, N_GSYM, 0, 0, "s:G2"));
  ASSERT_TRUE(stabs_finish(h, state));
  output out;
  out.section(".data", 0, 0x100, TARN_SEC_HAS_CONTENTS);
  bytes records;
  ASSERT_TRUE(ieee_debugging_records(out.d, h, &records));
  // The C++ records sit in a block of type 6 whose name is 8 characters long.
  EXPECT_TRUE(contains(records, {0xf8, 6, 0, 8, '_', '_', 'X', 'R', 'Y', 'C', 'P', 'P'}));
  debug_handle *back = debug_new_handle();
  testing::internal::CaptureStderr();
  bool read = read_ieee_debugging_info(back, out.d, records.data(), records.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(read);
  debug_type *s = debug_get_real_type(back, debug_find_tagged_type(back, "S"));
  debug_type *m = debug_get_real_type(back, debug_find_tagged_type(back, "M"));
  ASSERT_TRUE(s && m);
  EXPECT_EQ(s->kind, DEBUG_KIND_CLASS);
  // The field list ends with a null pointer, so each entry is checked before it is used.
  ASSERT_NE(s->u.class_type->fields, nullptr);
  EXPECT_STREQ(s->u.class_type->fields[0]->name, "a");
  ASSERT_NE(s->u.class_type->fields[1], nullptr);
  EXPECT_TRUE(s->u.class_type->fields[1]->is_static);
  EXPECT_EQ(s->u.class_type->fields[1]->visibility, DEBUG_VISIBILITY_PRIVATE);
  ASSERT_NE(m->u.class_type->methods, nullptr);
  EXPECT_STREQ(m->u.class_type->methods[0]->name, "get");
  EXPECT_STREQ(m->u.class_type->methods[0]->variants[0]->physname, "_ZN1M3getEv");
  EXPECT_EQ(m->u.class_type->vptrbase, m);  // owns its vtable pointer
  debug_free_handle(back);
  debug_free_handle(h);
}


TEST(IeeeTypeWriter, StructuresAreWrittenOnceAndClashesGoLocal) {
  type_writer t;
  // Local types go into a block named after the module, so the writer needs a module name before a
  // clash can occur.
  t.w.modname = "t";
  // Writes the same structure "s" under the given identifier and takes it off the stack, so each
  // call starts from the same state.
  auto structure = [&](unsigned id) {
    EXPECT_TRUE(ieee_start_struct_type(&t.w, "s", id, true, 4));
    EXPECT_TRUE(ieee_int_type(&t.w, 4, false));
    EXPECT_TRUE(ieee_struct_field(&t.w, "a", 0, 32, DEBUG_VISIBILITY_PUBLIC));
    EXPECT_TRUE(ieee_end_struct_type(&t.w));
    uint32_t index = ieee_pop_type(&t.w);
    return index;
  };
  uint32_t first = structure(1);
  size_t written = t.global().size();
  // The same tag and identifier give the first index again and add no bytes.
  EXPECT_EQ(structure(1), first);
  EXPECT_EQ(t.global().size(), written);
  EXPECT_TRUE(t.w.types.empty());
  // Another identifier means a different structure of the same name. It gets its own index and is
  // written to the module's types, while the global ones stay as they were.
  EXPECT_NE(structure(2), first);
  EXPECT_EQ(t.global().size(), written);
  EXPECT_TRUE(contains(ieee_buffer_bytes(t.w.types), {0xf8, 1, 0, 1, 't'}));
  EXPECT_TRUE(contains(ieee_buffer_bytes(t.w.types), {1, 's', 0xf2}));
}

// Models that the format cannot carry end in a message, not a crash.
TEST(IeeeTypeWriter, ModelsTheFormatCannotCarryAreRefused) {
  {
    type_writer t;
    ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
    testing::internal::CaptureStderr();
    // The flags ask for a vtable pointer that the class does not own, so the type on the stack is
    // taken as its holder. An integer has no tag to name it by.
    EXPECT_FALSE(ieee_start_class_type(&t.w, "C", 1, true, 4, true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE vtable base of class C has no tag\n");
  }
  {
    type_writer t;
    ASSERT_TRUE(ieee_start_class_type(&t.w, "C", 1, true, 4, false, false));
    ASSERT_TRUE(ieee_int_type(&t.w, 4, false));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ieee_class_base_class(&t.w, 0, false, DEBUG_VISIBILITY_PUBLIC));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE base class without a tag\n");
  }
  {
    type_writer t;
    testing::internal::CaptureStderr();
    // No typedef "loop" was defined in this new writer, so there is no type the name could resolve
    // to.
    EXPECT_FALSE(ieee_typedef_ref(&t.w, "loop"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE typedef `loop' refers to itself\n");
  }
  {
    type_writer t;
    // A reference to an unknown tag is accepted at first, since the definition may still follow.
    // The kind is judged only when the tags left undefined are written.
    ASSERT_TRUE(ieee_tag_ref(&t.w, "odd", 1, DEBUG_KIND_INT));
    testing::internal::CaptureStderr();
    // Cleared so that the check after the walk can only see an error set by the callback.
    t.w.error = false;
    tarn_hash_for_each(&t.w.tags, write_undefined_tag, &t.w);
    EXPECT_TRUE(t.w.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IEEE tag odd of a type that cannot be tagged\n");
  }
}

}  // namespace
