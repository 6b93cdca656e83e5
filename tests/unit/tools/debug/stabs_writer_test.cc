// The stabs writer's entries and strings for small models, decoded back
// into (type, desc, value, string) rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/debug.h"
#include "tools/debug/stabs-reader.h"
#include "tools/debug/stabs-writer.h"

namespace {

// Builds small debug models, has the stabs writer encode them in memory and compares the decoded
// entries with expected rows. Each test hands write_model a function that fills a fresh handle;
// write_model emits the stabs for a big-endian PowerPC descriptor, turns every 12-byte entry into
// a row and releases everything but the result. body then cuts off the rows common to all output,
// leaving what the model itself produced.
struct row {
  int type;
  int desc;
  uint32_t value;
  std::string string;
  // EXPECT_EQ on vectors of rows needs this comparison.
  bool operator==(const row &o) const {
    return type == o.type && desc == o.desc && value == o.value && string == o.string;
  }
};

// gtest prints failing rows through this operator. std::hex stays in force on a stream, so
// std::dec must follow the type.
std::ostream &operator<<(std::ostream &out, const row &r) {
  return out << "{" << std::hex << r.type << std::dec << " " << r.desc << " " << r.value << " '"
             << r.string << "'}";
}

// If opening or writing fails, rows stays empty and the comparisons in the tests fail.
struct written {
  std::vector<row> rows;
  uint32_t entries_size = 0;
  std::string strings;
};

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit in
// an int.
uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

written write_model(const std::function<void(debug_handle *)> &build) {
  debug_handle *h = debug_new_handle();
  build(h);
  std::string path = std::string(KAVO_TEST_TMP_DIR) + "/out.o";
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), "elf32-powerpc");
  written w;
  unsigned char *entries = nullptr, *strings = nullptr;
  uint32_t strings_size = 0;
  // The path of out.o passed here becomes the name in the opening N_SO, whatever source files the
  // model names.
  if (out && emit_stabs_debugging_info(out, out->file_name, h, &entries, &w.entries_size,
                                       &strings, &strings_size)) {
    // The size is passed because the table holds many zero-terminated strings; a plain C string
    // copy would stop at its first byte, which is zero.
    w.strings.assign(reinterpret_cast<char *>(strings), strings_size);
    // An entry has the string offset at byte 0, type at 4, desc at 6 and value at 8.
    for (uint32_t i = 0; i < w.entries_size; i += 12) {
      const unsigned char *e = entries + i;
      uint32_t strx = be32(e);
      // Offset 0 stands for no string; other offsets are read up to the next zero byte.
      w.rows.push_back({e[4], e[6] << 8 | e[7], be32(e + 8),
                        strx ? std::string(w.strings.c_str() + strx) : std::string()});
    }
  }
  // The caller owns both buffers. They stay null when nothing was written, which free accepts.
  free(entries);
  free(strings);
  if (out) tarn_close_without_writing(out);
  debug_free_handle(h);
  return w;
}

// The rows between the opening N_SO and the closing one.
std::vector<row> body(const written &w) {
  // Fewer than three rows would make the iterators below cross.
  if (w.rows.size() < 3) return {};
  return std::vector<row>(w.rows.begin() + 2, w.rows.end() - 1);
}

TEST(StabsWriter, EmptyModelGivesThreeEntries) {
  written w = write_model([](debug_handle *) {});
  EXPECT_EQ(w.entries_size, 36u);
  std::string name = std::string(KAVO_TEST_TMP_DIR) + "/out.o";
  // The explicit length keeps the zero byte, since a string made from "\0" alone would be empty.
  EXPECT_EQ(w.strings, std::string("\0", 1) + name + std::string("\0", 1));
  ASSERT_EQ(w.rows.size(), 3u);
  // The first entry is a header whose value is the size of the string table.
  EXPECT_EQ(w.rows[0], (row{0, 0, uint32_t(w.strings.size()), ""}));
  EXPECT_EQ(w.rows[1], (row{N_SO, 0, 0, name}));
  EXPECT_EQ(w.rows[2], (row{N_SO, 0, 0, ""}));
}

TEST(StabsWriter, BaseTypesAreNumberedOnceAndReused) {
  // Numbers are given out on first use and found again by the type's properties. The double takes
  // 2 because its definition contains that of int, which becomes 1; later four-byte signed ints,
  // made by separate calls, reuse 1. The bool is the builtin -16 and takes no number, nor does the
  // pointer to it, while pi and pj share 6.
  written w = write_model([](debug_handle *h) {
    debug_set_filename(h, "a.c");
    debug_record_variable(h, "d", debug_make_float_type(h, 8), DEBUG_VAR_GLOBAL, 0);
    debug_record_variable(h, "i", debug_make_int_type(h, 4, false), DEBUG_VAR_GLOBAL, 4);
    debug_record_variable(h, "c", debug_make_int_type(h, 1, true), DEBUG_VAR_STATIC, 8);
    debug_record_variable(h, "u", debug_make_int_type(h, 4, true), DEBUG_VAR_GLOBAL, 12);
    debug_record_variable(h, "ll", debug_make_int_type(h, 8, false), DEBUG_VAR_GLOBAL, 16);
    debug_type *b = debug_make_bool_type(h, 4);
    debug_record_variable(h, "b", b, DEBUG_VAR_GLOBAL, 24);
    debug_record_variable(h, "pb", debug_make_pointer_type(h, b), DEBUG_VAR_GLOBAL, 28);
    debug_record_variable(h, "pi", debug_make_pointer_type(h, debug_make_int_type(h, 4, false)),
                          DEBUG_VAR_GLOBAL, 32);
    debug_record_variable(h, "pj", debug_make_pointer_type(h, debug_make_int_type(h, 4, false)),
                          DEBUG_VAR_GLOBAL, 36);
  });
  EXPECT_EQ(body(w), (std::vector<row>{
                         {N_SOL, 0, 0, "a.c"},
                         {N_GSYM, 0, 0, "d:G2=r1=r1;-2147483648;2147483647;;8;0;"},
                         {N_GSYM, 0, 4, "i:G1"},
                         {N_STSYM, 0, 8, "c:S3=r3;0;255;"},
                         {N_GSYM, 0, 12, "u:G4=r4;0;-1;"},
                         {N_GSYM, 0, 16,
                          "ll:G5=r5;01000000000000000000000;0777777777777777777777;"},
                         {N_GSYM, 0, 24, "b:G-16"},
                         {N_GSYM, 0, 28, "pb:G*-16"},
                         {N_GSYM, 0, 32, "pi:G6=*1"},
                         {N_GSYM, 0, 36, "pj:G6"},
                     }));
}

TEST(StabsWriter, EnumerationsTypedefsAndLocals) {
  written w = write_model([](debug_handle *h) {
    debug_set_filename(h, "a.c");
    debug_type *i = debug_make_int_type(h, 4, false);
    debug_name_type(h, "int", i);
    // Static arrays remain valid after the lambda returns, which is when the writer runs.
    static const char *names[] = {"red", "green", nullptr};
    static const int32_t values[] = {0, 1};
    debug_tag_type(h, "color", debug_make_enum_type(h, names, values));
    debug_make_undefined_type(h, "shade", DEBUG_KIND_ENUM);
    debug_record_function(h, "f", i, true, 0x100);
    debug_start_block(h, 0x104);
    debug_record_variable(h, "x", debug_make_const_type(h, i), DEBUG_VAR_LOCAL, 8);
    debug_record_variable(h, "y", i, DEBUG_VAR_LOCAL, 12);
    debug_end_block(h, 0x108);
    debug_record_line(h, 70000, 0x108);
    debug_end_function(h, 0x10c);
  });
  EXPECT_EQ(body(w), (std::vector<row>{
                         {N_SOL, 0, 0, "a.c"},
                         {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                         {N_LSYM, 0, 0, "color:T2=ered:0,green:1,;"},
                         {N_LSYM, 0, 0, "color:T2"},
                         {N_FUN, 0, 0x100, "f:F1"},
                         {N_LSYM, 0, 8, "x:3=k1"},
                         {N_LSYM, 0, 12, "y:1"},
                         {N_LBRAC, 0, 4, ""},
                         {N_RBRAC, 0, 8, ""},
                         {N_SLINE, 70000 & 0xffff, 8, ""},
                     }));
  EXPECT_EQ(w.rows.back(), (row{N_SO, 0, 0x10c, ""}));  // the highest text address
  EXPECT_EQ(w.rows[1].value, 0x100u);                    // the first function's block
}

// A reference by tag names the number the tag was written under; a tag
// not written yet (an undefined structure, union or enumeration) gets one
// cross-reference that every reference shares, and no entry of its own.
TEST(StabsWriter, TagReferencesNameDefinedNumbers) {
  written w = write_model([](debug_handle *h) {
    debug_set_filename(h, "a.c");
    static const char *names[] = {"red", "green", nullptr};
    static const int32_t values[] = {0, 1};
    debug_type *color = debug_tag_type(h, "color", debug_make_enum_type(h, names, values));
    debug_record_variable(h, "c", color, DEBUG_VAR_GLOBAL, 0);
    debug_type *node = debug_make_undefined_type(h, "node", DEBUG_KIND_STRUCT);
    debug_record_variable(h, "p", debug_make_pointer_type(h, node), DEBUG_VAR_GLOBAL, 4);
    debug_record_variable(h, "q", debug_make_pointer_type(h, node), DEBUG_VAR_GLOBAL, 8);
    debug_type *shade = debug_make_undefined_type(h, "shade", DEBUG_KIND_ENUM);
    debug_record_variable(h, "s", debug_make_pointer_type(h, shade), DEBUG_VAR_GLOBAL, 12);
    debug_type *whole = debug_make_undefined_type(h, "whole", DEBUG_KIND_UNION);
    debug_record_variable(h, "u", debug_make_pointer_type(h, whole), DEBUG_VAR_GLOBAL, 16);
  });
  // The target takes its number before the pointer does: node is 2 and the pointer to it 3, which
  // q then reuses. The letter after x gives the kind: s, e or u.
  EXPECT_EQ(body(w), (std::vector<row>{
                         {N_SOL, 0, 0, "a.c"},
                         {N_LSYM, 0, 0, "color:T1=ered:0,green:1,;"},
                         {N_LSYM, 0, 0, "color:T1"},
                         {N_GSYM, 0, 0, "c:G1"},
                         {N_GSYM, 0, 4, "p:G3=*2=xsnode:"},
                         {N_GSYM, 0, 8, "q:G3"},
                         {N_GSYM, 0, 12, "s:G5=*4=xeshade:"},
                         {N_GSYM, 0, 16, "u:G7=*6=xuwhole:"},
                     }));
}

TEST(StabsWriter, UnitsAndFileChangesShareStrings) {
  written w = write_model([](debug_handle *h) {
    debug_set_filename(h, "a.c");
    debug_record_line(h, 1, 0);
    debug_start_source(h, "b.h");
    debug_record_line(h, 2, 4);
    debug_set_filename(h, "a.c");
  });
  // Lines name their own file: the first one after the switch to b.h is
  // announced again as a.c.
  EXPECT_EQ(body(w), (std::vector<row>{{N_SOL, 0, 0, "a.c"},
                                       {N_SOL, 0, 0, "b.h"},
                                       {N_SOL, 0, 0, "a.c"},
                                       {N_SLINE, 1, 0, ""},
                                       {N_SOL, 0, 4, "b.h"},
                                       {N_SLINE, 2, 4, ""},
                                       {N_SOL, 0, 0, "a.c"}}));
  // Three rows name a.c, yet a second search must find nothing, because equal strings share one
  // offset.
  size_t first = w.strings.find("a.c");
  EXPECT_EQ(w.strings.find("a.c", first + 1), std::string::npos);
}

TEST(StabsWriter, ClassesWithBasesAndOwnVtable) {
  written w = write_model([](debug_handle *h) {
    debug_set_filename(h, "a.cc");
    debug_type *i = debug_make_int_type(h, 4, false);
    // Structure, base and method lists are all arrays of pointers, so one helper builds them as
    // void pointers and callers cast the result.
    auto array = [&](std::vector<void *> items) {
      auto **a = static_cast<void **>(debug_alloc(h, (items.size() + 1) * sizeof(void *)));
      for (size_t k = 0; k < items.size(); ++k) a[k] = items[k];
      return a;
    };
    auto field = [&](const char *name, int32_t pos) {
      return debug_make_field(h, name, i, pos, 32, DEBUG_VISIBILITY_PUBLIC);
    };
    debug_type *a = debug_tag_type(h, "A", debug_make_struct_type(
        h, true, 4, reinterpret_cast<debug_field **>(array({field("a", 0)}))));
    debug_type *b = debug_tag_type(h, "B", debug_make_struct_type(
        h, true, 4, reinterpret_cast<debug_field **>(array({field("b", 0)}))));
    // Positions are in bits: A fills 0 to 31, B starts at 32 and the field c at 64, which makes
    // the 12 bytes given as the size of C.
    auto **bases = reinterpret_cast<debug_baseclass **>(
        array({debug_make_baseclass(h, a, 0, false, DEBUG_VISIBILITY_PUBLIC),
               debug_make_baseclass(h, b, 32, true, DEBUG_VISIBILITY_PRIVATE)}));
    debug_type *m = debug_make_method_type(h, i, nullptr, nullptr, false);
    auto **variants = reinterpret_cast<debug_method_variant **>(array(
        {debug_make_method_variant(h, "get__1C", m, DEBUG_VISIBILITY_PUBLIC, true, false, 0,
                                   nullptr)}));
    auto **methods =
        reinterpret_cast<debug_method **>(array({debug_make_method(h, "get", variants)}));
    debug_tag_type(h, "C", debug_make_class_type(
        h, true, 12, reinterpret_cast<debug_field **>(array({field("c", 64)})), bases, methods,
        nullptr, true));
  });
  std::vector<row> rows = body(w);
  // One N_SOL and one entry for each class; the check also guards the index below.
  ASSERT_EQ(rows.size(), 4u);
  // A is 1, int 2, B 3 and C 4, as a class takes its number before its fields are written. After
  // !2, each base gives virtual flag, visibility, bit position and type: 020,1 is A, public at 0,
  // and 1032,3 is B, virtual and private at 32. In 2B. the method is public, const and not
  // virtual. The closing ~%4 says C holds its own vtable pointer.
  EXPECT_EQ(rows[3].string,
            "C:T4=s12!2,020,1;1032,3;c:2,64,32;get::#5=5,2;:get__1C;2B.;;~%4");
}

}  // namespace
