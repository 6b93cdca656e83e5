// The IEEE-695 reader on hand-encoded ".debug" bytes: numbers, ids and
// expressions, built-in types, blocks, type records and attributes, the
// C++ reference records, and the messages with their offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/debug.h"
#include "tools/debug/ieee-reader.h"
#include "tools/debug/read-debug.h"
#include "tools/debug/trace-writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// Encoders kept apart from the writer's, so that each checks the other.
bytes num(uint32_t v) {
  // Values below 0x80 stand for themselves. Larger ones get a byte of 0x80 plus the number of
  // bytes that follow, most significant first: 0x104 becomes 82 01 04, and 200 becomes 81 c8.
  if (v < 0x80) return {uint8_t(v)};
  bytes out;
  while (v) {
    // The low byte is taken off first and put in front, so the last one inserted, the most
    // significant, ends up leading.
    out.insert(out.begin(), uint8_t(v));
    v >>= 8;
  }
  out.insert(out.begin(), uint8_t(0x80 + out.size()));
  return out;
}
// The length is a single byte and no terminator follows, so this suits short names only.
bytes id(const std::string &s) {
  bytes out{uint8_t(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes nn(uint32_t index, const std::string &name) { return cat({{0xf0}, num(index), id(name)}); }
// The expression is passed as raw bytes so that a test can give operators or malformed input. A
// plain value of 0x80 or more must therefore go through num() first.
bytes asn(uint32_t index, bytes expression) {
  return cat({{0xe2, 0xce}, num(index), expression});
}
// Some attributes take further operands; the caller appends them right after this record, as with
// the line and column after attribute 7.
bytes atn(uint32_t index, uint32_t type, uint32_t attribute) {
  return cat({{0xf1, 0xce}, num(index), num(type), num(attribute)});
}
// The name is given by the index of an earlier name record, not as text. The operands that belong
// to the type code follow from the caller.
bytes ty(uint32_t index, uint32_t name, char code) {
  return cat({{0xf2}, num(index), {0xce}, num(name), num(uint8_t(code))});
}
// These are seven bytes, so the next record starts at offset 7. The offsets in the expected
// messages below count from there.
bytes unit_begin() { return cat({{0xf8, 1}, num(0), id("t.c")}); }
bytes be() { return {0xf9}; }
// A unit holding a global variable v of the type index at the address.
bytes global_var(uint32_t type, bytes address) {
  // The name record takes offsets 7 to 10, the attribute 11 to 15 and the start of the assignment
  // 16 to 18, so behind unit_begin the address expression starts at 0x13.
  return cat({nn(32, "v"), atn(32, type, 8), asn(32, address)});
}

// The reader takes its bytes from memory, so the descriptor is never opened on a file: it gets a
// target, and a file name that appears as the prefix of the messages. The destructor frees both
// the handle and the descriptor.
struct ieee_read {
  tarn_descriptor *d = _tarn_new_descriptor();
  debug_handle *h = debug_new_handle();
  std::string err;
  ieee_read() {
    d->target = &tarn_elf32_powerpc_vec;
    d->file_name = "t.o";
  }
  ~ieee_read() {
    debug_free_handle(h);
    _tarn_free_descriptor(d);
  }
  bool read(const bytes &data) {
    // Capture surrounds the one call, so err holds exactly what this read printed and is replaced
    // by the next.
    testing::internal::CaptureStderr();
    bool ok = read_ieee_debugging_info(h, d, data.data(), data.size());
    err = testing::internal::GetCapturedStderr();
    return ok;
  }
  // The variable of that name in the first unit's main file.
  debug_type *variable(const char *name) {
    // The search goes through the units and files in order and returns the first match, or null. A
    // file may have no globals list, hence the check before following it.
    for (debug_unit *u = h->units; u; u = u->next)
      for (debug_file *f = u->files; f; f = f->next)
        for (debug_name *n = f->globals ? f->globals->list : nullptr; n; n = n->next)
          if (n->kind == DEBUG_OBJECT_VARIABLE && strcmp(n->name, name) == 0)
            return n->u.variable->type;
    return nullptr;
  }
  std::string trace() {
    std::string all;
    // Each call ends in a newline, so a test can look for two calls in direct succession, or for a
    // whole line end.
    for (const std::string &c : trace_write(h)) all += c + "\n";
    return all;
  }
};

// In the good cases 0xa5 adds and 0xa6 subtracts the two values before it: 5 and 3 give 8 and 2.
// The bare 0x80 is a number of zero bytes, so 0.
TEST(IeeeReader, NumbersAndExpressions) {
  struct value_case {
    bytes expression;
    const char *expect;  // a trace line, or the message
  } cases[] = {
      {{0x82, 0x12, 0x34}, "variable v 1 4660"},
      {{0x80}, "variable v 1 0"},
      {{0x05, 0x03, 0xa6}, "variable v 1 2"},
      {{0x05, 0x03, 0xa5}, "variable v 1 8"},
      {{0x05, 0x90}, "variable v 1 5"},
      {{0x05, 0xa5}, "t.o: 0x14: expression stack underflow (0xa5)"},
      {{0x01, 0x02}, "t.o: 0x13: expression stack mismatch (0x1)"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "t.o: 0x1d: expression stack overflow (0xb)"},
  };
  // With the expression at 0x13, the lone 0xa5 after one value is at 0x14, and the eleventh value,
  // one more than the stack holds, is at 0x13 + 10 = 0x1d. The mismatch is reported at the start
  // of the expression instead.
  for (const value_case &c : cases) {
    ieee_read r;
    bool ok = r.read(cat({unit_begin(), global_var(6, c.expression), be()}));
    // Messages start with the file name "t.o" and trace lines with "variable", so the first letter
    // tells which outcome is expected.
    if (c.expect[0] == 't') {
      EXPECT_FALSE(ok) << c.expect;
      EXPECT_EQ(r.err, std::string(c.expect) + "\n");
    } else {
      EXPECT_TRUE(ok) << r.err;
      EXPECT_NE(r.trace().find(c.expect), std::string::npos) << c.expect << "\n" << r.trace();
    }
  }
  ieee_read r;
  EXPECT_FALSE(r.read(cat({unit_begin(), {0xf0, 0x89}})));
  // The unit's seven bytes and the 0xf0 put the bad number at offset 8. Its 0x89 would announce
  // nine bytes, more than the reader accepts.
  EXPECT_EQ(r.err, "t.o: 0x8: invalid number (0x89)\n");
}

// Name indexes and type indexes are numbered apart: type 33 of v is a built-in pointer to void,
// while name 33 belongs to the second variable, s.
TEST(IeeeReader, BuiltinTypes) {
  ieee_read r;
  ASSERT_TRUE(r.read(cat({unit_begin(), global_var(33, {0}), nn(33, "s"), atn(33, 14, 8),
                          asn(33, {4}), be()})))
      << r.err;
  debug_type *p = r.variable("v");
  ASSERT_EQ(debug_get_type_kind(r.h, p), DEBUG_KIND_POINTER);
  EXPECT_STREQ(debug_get_type_name(r.h, debug_get_target_type(r.h, p)), "void");
  debug_type *s = r.variable("s");
  EXPECT_STREQ(debug_get_type_name(r.h, s), "QUOTED STRING");
  EXPECT_EQ(debug_get_type_kind(r.h, s), DEBUG_KIND_ARRAY);
  struct refusal {
    uint32_t index;
    const char *message;
  } refusals[] = {
      {25, "BCD float type not supported"},
      {26, "unknown builtin type"},
      {60, "unknown builtin type"},
  };
  // These indexes lie below 256, where the types defined by the tests' own records begin, so they
  // are looked up as built-in types.
  for (const refusal &c : refusals) {
    ieee_read bad;
    EXPECT_FALSE(bad.read(cat({unit_begin(), global_var(c.index, {0}), be()})));
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
  }
}

TEST(IeeeReader, TypeRecords) {
  ieee_read r;
  // A pointer to a structure defined later; an array "Z" of 10; a
  // function with varargs.
  ASSERT_TRUE(r.read(cat({unit_begin(), nn(32, ""), ty(256, 32, 'P'), num(257), nn(33, "st"),
                          ty(257, 33, 'S'), num(4), id("a"), num(6), num(0), nn(34, ""),
                          ty(258, 34, 'Z'), num(6), num(10), nn(35, ""), ty(259, 35, 'x'),
                          num(0x41), num(0), num(0), num(6), num(2), num(6), num(33), num(0),
                          nn(36, "p"), atn(36, 256, 8), asn(36, {0}), nn(37, "arr"),
                          atn(37, 258, 8), asn(37, {8}), nn(38, "fp"), atn(38, 259, 8),
                          asn(38, {0x10}), be()})))
      << r.err;
  debug_type *p = r.variable("p");
  // The pointer was read before type 257 existed. Its target must still resolve to the structure
  // once that has been defined, which is what the name and kind checks show.
  debug_type *target = debug_get_target_type(r.h, debug_get_real_type(r.h, p));
  EXPECT_EQ(debug_get_type_kind(r.h, target), DEBUG_KIND_STRUCT);
  EXPECT_STREQ(debug_get_type_name(r.h, target), "st");
  // The kind and bounds are read straight from the struct below, so the layers around the array
  // type have to be taken off first.
  debug_type *arr = debug_get_real_type(r.h, r.variable("arr"));
  ASSERT_EQ(arr->kind, DEBUG_KIND_ARRAY);
  EXPECT_EQ(arr->u.array.lower, 0);
  EXPECT_EQ(arr->u.array.upper, 9);  // "Z" counts the elements
  bool varargs = false;
  // The record lists two arguments, 6 and 33. The trailing pointer to void stands for the varargs,
  // so one argument comes back, then the null that ends the list.
  debug_type **args = debug_get_parameter_types(r.h, r.variable("fp"), &varargs);
  ASSERT_NE(args, nullptr);
  EXPECT_TRUE(varargs);
  EXPECT_NE(args[0], nullptr);
  EXPECT_EQ(args[1], nullptr);

  struct refusal {
    bytes record;
    const char *message;
  } refusals[] = {
      {cat({nn(32, ""), ty(256, 32, 'C'), num(6)}), "t.o: 0x10: unknown TY code (0x43)"},
      {cat({nn(32, ""), ty(200, 32, 'P')}), "t.o: 0xb: illegal type index (0x81)"},
      {ty(256, 40, 'P'), "t.o: 0xc: undefined variable in TY (0x28)"},
      {cat({nn(32, ""), ty(256, 32, 'n'), num(3), num(6)}),
       "t.o: 0xa: unsupported qualifier (0xf2)"},
  };
  // The offsets point at the offending byte: after the unit's 7 and an empty name record's 3, the
  // type record starts at 0xa, its index at 0xb and its code at 0x10. The unsupported qualifier is
  // reported at the start of its record. Type index 200 is refused because it is below 256.
  for (const refusal &c : refusals) {
    ieee_read bad;
    EXPECT_FALSE(bad.read(cat({unit_begin(), c.record, be()})));
    EXPECT_EQ(bad.err.substr(0, strlen(c.message)), c.message) << bad.err;
  }
}

TEST(IeeeReader, BlocksFunctionsAndStatics) {
  ieee_read r;
  // The last operand is the start address; the end address comes after the closing byte instead,
  // so the test appends it to each be() that ends such a block.
  bytes function = cat({{0xf8, 6}, num(0), id("f"), num(0), num(6), num(0x100)});
  // With an empty name the same kind of block is a plain nested scope, not a function: 0x104 gives
  // "start_block 260".
  bytes inner = cat({{0xf8, 6}, num(0), id(""), num(0), num(0), num(0x104)});
  bytes cplus = cat({{0xf8, 6}, num(0), id("__X"), num(0), num(0), num(0)});
  bytes source = cat({{0xf8, 5}, num(0), id("t.c")});
  bytes include = cat({{0xf8, 5}, num(0), id("t.h")});
  ASSERT_TRUE(r.read(cat({unit_begin(), {0xf8, 3}, num(0), id("t"), function, nn(32, "ls"),
                          atn(32, 6, 3), asn(32, {0x40}), inner, nn(33, "fs"), atn(33, 6, 3),
                          asn(33, {0x44}), nn(34, "r"), atn(34, 6, 2), num(31), be(), num(0x107),
                          cplus, be(), num(0), be(), num(0x10f), be(), source, nn(35, ""),
                          include, nn(36, ""), atn(36, 0, 7), num(3), num(0), asn(36, num(0x100)),
                          be(), atn(35, 0, 7), num(9), num(0), asn(35, num(0x104)), be(), be()})))
      << r.err;
  std::string trace = r.trace();
  // End addresses in the input name the last byte, while the trace gives the one after it: 0x107
  // becomes 264 and 0x10f becomes 272. Attribute 3 also depends on its place: ls directly in f is
  // traced as kind 3, fs in the nested block as kind 2.
  for (const char *line : {"start_function f 0", "variable ls 3 64", "start_block 260",
                           "variable fs 2 68", "variable r 5 31", "end_block 264",
                           "line_number t.h 3 256", "line_number t.c 9 260"})
    EXPECT_NE(trace.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << trace;
  EXPECT_NE(trace.find("end_block 272"), std::string::npos) << trace;

  // Empty input is accepted and yields no units. An open block is noticed only when the data runs
  // out, so that message carries no offset.
  ieee_read empty;
  EXPECT_TRUE(empty.read({}));
  EXPECT_EQ(empty.h->units, nullptr);
  ieee_read open;
  EXPECT_FALSE(open.read(unit_begin()));
  EXPECT_EQ(open.err, "t.o: blocks left on stack at end\n");
  ieee_read under;
  EXPECT_FALSE(under.read(be()));
  EXPECT_EQ(under.err, "t.o: 0x1: stack underflow (0x0)\n");
  ieee_read deep;
  bytes nested;
  // Seventeen blocks are opened and none closed, which is more than the block stack can hold.
  for (int k = 0; k < 17; ++k) nested = cat({nested, {0xf8, 3}, num(0), id("")});
  EXPECT_FALSE(deep.read(nested));
  EXPECT_EQ(deep.err, "t.o: stack overflow\n");
}

TEST(IeeeReader, ReferenceGroupsChangePointers) {
  ieee_read r;
  // A local pointer p made a reference by a kind-2 group, and a function
  // whose second argument becomes a reference through a "B" group.
  bytes fn_type = cat({nn(32, ""), ty(256, 32, 'x'), num(0x40), num(0), num(0), num(6), num(2),
                       num(6), num(38), num(0)});
  bytes function = cat({{0xf8, 4}, num(0), id("f"), num(0), num(256), num(0x100)});
  // The number after 80 counts the records of the group that follow: here the two assignments and
  // the name, so 3. A wrong count would make the reader split the group elsewhere.
  bytes ref = cat({nn(34, ""), atn(34, 0, 62), num(80), num(3), asn(34, {'R'}), asn(34, {2}),
                   atn(34, 0, 65), id("p")});
  // The last assignment is the argument's position counted from 1, so 2 picks the second argument,
  // of built-in pointer type 38.
  bytes defaults = cat({nn(35, ""), atn(35, 0, 62), num(80), num(4), asn(35, {'B'}),
                        atn(35, 0, 65), id("f"), asn(35, {0}), asn(35, {2})});
  ASSERT_TRUE(r.read(cat({unit_begin(), fn_type, function, nn(33, "p"), atn(33, 38, 1), num(8),
                          ref, defaults, be(), num(0x10f), nn(36, "fv"), atn(36, 256, 8),
                          asn(36, {0}), be()})))
      << r.err;
  // A trace line for a type comes before the line that uses it, so each search for two
  // neighbouring lines ties the reference to p or to the function's last argument.
  std::string trace = r.trace();
  EXPECT_NE(trace.find("reference_type\nvariable p 4 8\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("reference_type\nfunction_type 2 0\n"), std::string::npos)
      << trace;
  ieee_read bad;
  // Position 5 lies beyond the function's two arguments, so there is no pointer to change and the
  // read fails.
  bytes outside = cat({nn(35, ""), atn(35, 0, 62), num(80), num(4), asn(35, {'B'}),
                       atn(35, 0, 65), id("f"), asn(35, {0}), asn(35, {5})});
  EXPECT_FALSE(bad.read(cat({unit_begin(), fn_type, function, outside, be(), num(0), be()})));
  EXPECT_NE(bad.err.find("reference parameter is not a pointer"), std::string::npos) << bad.err;
}


TEST(IeeeReader, ClassMembersBecomeReferencesAndUnknownArguments) {
  ieee_read r;
  bytes structure = cat({nn(32, "st"), ty(256, 32, 'S'), num(4), id("p"), num(38), num(0)});
  // This group names the existing structure "st" and turns it into a class with p as its data
  // member. The kind-3 group after it then finds p by class and member name.
  bytes klass = cat({nn(33, ""), atn(33, 0, 62), num(80), num(7), asn(33, {'T'}),
                     asn(33, {'o'}), atn(33, 0, 65), id("st"), asn(33, {'d'}), asn(33, {0}),
                     atn(33, 0, 65), id("p"), atn(33, 0, 65), id("p")});
  bytes ref = cat({nn(34, ""), atn(34, 0, 62), num(80), num(4), asn(34, {'R'}), asn(34, {3}),
                   atn(34, 0, 65), id("st"), atn(34, 0, 65), id("p")});
  // A count of 0xffffffff means that the arguments are not known, so no argument types follow it,
  // just the closing operand.
  bytes unknown = cat({nn(36, ""), ty(257, 36, 'x'), num(0x41), num(0), num(0), num(6),
                       num(0xffffffff), num(0)});
  ASSERT_TRUE(r.read(cat({unit_begin(), structure, klass, ref, unknown, nn(35, "v"),
                          atn(35, 256, 8), asn(35, {0}), nn(37, "fn"), atn(37, 257, 8),
                          asn(37, {4}), be()})))
      << r.err;
  debug_type *v = debug_get_real_type(r.h, r.variable("v"));
  ASSERT_EQ(v->kind, DEBUG_KIND_CLASS);
  ASSERT_NE(v->u.class_type->fields, nullptr);
  EXPECT_EQ(debug_get_type_kind(r.h, v->u.class_type->fields[0]->type), DEBUG_KIND_REFERENCE);
  // It starts out true so that the check below shows that the call itself cleared it.
  bool varargs = true;
  EXPECT_EQ(debug_get_parameter_types(r.h, r.variable("fn"), &varargs), nullptr);
  EXPECT_FALSE(varargs);
}


// The flavour dispatch of load_debugging_info reaches the IEEE-695 reader
// through an in-memory ".debug" section; no vector of the build has that
// flavour, so the test makes one.
TEST(IeeeReader, LoadingAnIeeeFlavouredInputReadsItsDebugSection) {
  // The copy lives on the stack and the descriptor points at it, so the descriptor is freed before
  // the test returns.
  tarn_target_vector ieee_vec = tarn_elf32_powerpc_vec;
  ieee_vec.flavour = TARN_FLAVOUR_IEEE;
  tarn_descriptor *d = _tarn_new_descriptor();
  d->target = &ieee_vec;
  d->file_name = "t.o";
  bytes data = cat({unit_begin(), global_var(6, {0x10}), be()});
  tarn_section *debug = tarn_make_section(d, ".debug");
  tarn_set_section_size(d, debug, uint32_t(data.size()));
  // With these flags the section's contents are taken from memory, here the vector's own buffer.
  // The vector must not reallocate while the section points at it; pop_back below does not.
  debug->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
  debug->contents = data.data();
  debug_read_result result;
  debug_handle *h = load_debugging_info(d, nullptr, 0, &result);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(result, DEBUG_READ_OK);
  std::vector<std::string> calls = trace_write(h);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "variable v 1 16"), calls.end());
  debug_free_handle(h);

  data.pop_back();  // the unit's block is left open
  // The section keeps its own size, so shortening the vector alone would leave the removed byte in
  // view of the reader.
  tarn_set_section_size(d, debug, uint32_t(data.size()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_debugging_info(d, nullptr, 0, &result), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "t.o: blocks left on stack at end\n");
  EXPECT_EQ(result, DEBUG_READ_FAILED);
  _tarn_free_descriptor(d);
}

}  // namespace
