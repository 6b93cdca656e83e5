// The stabs reader fed stabs one at a time, checked through the model it
// builds and through the walk of debug_write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/debug/debug-write.h"
#include "tools/debug/debug.h"
#include "tools/debug/stabs-reader.h"
#include "tools/debug/trace-writer.h"

namespace {

// Feeds hand-written stabs to the reader in order and compares the model they build, or the calls
// debug_write makes while walking it, with expected values. A read_model owns one debug handle and
// the reader state tied to it. Its read opens the unit with N_SO, passes on each row and normally
// ends with stabs_finish. Tests that need other N_SO stabs or another string size call the parser
// directly. Refused or doubtful input is judged by the text captured from stderr.
struct stab {
  int type;
  int desc;
  uint32_t value;
  const char *string;
};

struct read_model {
  // Must stay declared before state: members are initialized in declaration order, and stabs_begin
  // takes h.
  debug_handle *h = debug_new_handle();
  // The last argument is the string size, which limits type indices: 99999999 is refused against
  // this 100000.
  stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 100000);
  ~read_model() { debug_free_handle(h); }

  // Feeds the stabs after an N_SO for "t.c"; false at the first refusal.
  bool read(const std::vector<stab> &stabs, bool finish = true) {
    if (!stabs_parse_entry(h, state, N_SO, 0, 0, "t.c")) return false;
    for (const stab &s : stabs)
      if (!stabs_parse_entry(h, state, s.type, s.desc, s.value, s.string)) return false;
    // A refused stab returns earlier, so stabs_finish runs only after every stab was accepted.
    return !finish || stabs_finish(h, state);
  }

  // The lookup yields the type under its name; debug_get_real_type goes on to the type behind it,
  // so callers can compare kind and size.
  debug_type *named(const char *name) {
    return debug_get_real_type(h, debug_find_named_type(h, name));
  }
};

TEST(StabsReader, RangesAndBuiltinsMakeBaseTypes) {
  // Size and sign follow from the bounds: 0 to 255 gives one unsigned byte, 0 to -1 four unsigned
  // bytes. The octal bounds of long long int are -2^63 and 2^63-1, hence eight signed bytes. An
  // upper bound of 0 under a positive lower one means a float of that many bytes, as in r1;4;0;. A
  // type defined as itself, 6=6, is void.
  struct type_case {
    const char *stab;
    const char *name;
    debug_type_kind kind;
    uint32_t size;
    bool is_unsigned;
  } cases[] = {
      {"int:t1=r1;-2147483648;2147483647;", "int", DEBUG_KIND_INT, 4, false},
      {"char:t2=r2;0;127;", "char", DEBUG_KIND_INT, 1, false},
      {"unsigned int:t3=r1;0;-1;", "unsigned int", DEBUG_KIND_INT, 4, true},
      {"long long int:t4=r1;01000000000000000000000;0777777777777777777777;", "long long int",
       DEBUG_KIND_INT, 8, false},
      {"ull:t4=r1;0;01777777777777777777777;", "ull", DEBUG_KIND_INT, 8, true},
      {"float:t5=r1;4;0;", "float", DEBUG_KIND_FLOAT, 4, false},
      {"cplx:t5=r5;8;0;", "cplx", DEBUG_KIND_COMPLEX, 8, false},
      {"void:t6=6", "void", DEBUG_KIND_VOID, 0, false},
      {"uchar:t7=r1;0;255;", "uchar", DEBUG_KIND_INT, 1, true},
      {"u:t7=-9", "u", DEBUG_KIND_INT, 4, true},
      {"ld:t8=-14", "ld", DEBUG_KIND_FLOAT, 8, false},
      {"sun:t9=bs4;0;32;", "sun", DEBUG_KIND_INT, 4, false},
      {"sunc:t9=R3;8;", "sunc", DEBUG_KIND_COMPLEX, 8, false},
      {"none:t9=e;", "none", DEBUG_KIND_ENUM, 0, false},
  };
  for (const type_case &c : cases) {
    // Each row needs a fresh model because rows reuse type numbers, such as 4 for both long long
    // int and ull.
    read_model m;
    ASSERT_TRUE(m.read({{N_LSYM, 0, 0, c.stab}})) << c.stab;
    debug_type *t = m.named(c.name);
    ASSERT_NE(t, nullptr) << c.stab;
    EXPECT_EQ(t->kind, c.kind) << c.stab;
    EXPECT_EQ(t->size, c.size) << c.stab;
    // Only integer rows check the sign; the false in the other rows expects nothing.
    if (c.kind == DEBUG_KIND_INT) EXPECT_EQ(t->u.is_unsigned, c.is_unsigned) << c.stab;
  }
}

TEST(StabsReader, XcoffBuiltinsAreNamedAndCached) {
  read_model m;
  // Neither stab spells out a type name: "unsigned" comes from the builtin number -9. Outside a
  // function both variables are recorded at once, so the model can be walked without stabs_finish.
  ASSERT_TRUE(m.read({{N_LSYM, 0, 0, "a:-9"}, {N_LSYM, 0, 0, "b:-9"}}, false));
  debug_type *u = debug_find_named_type(m.h, "unsigned");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(debug_get_real_type(m.h, u)->u.is_unsigned, true);
  // One named type for both uses.
  EXPECT_EQ(trace_write(m.h),
            (std::vector<std::string>{"start_unit t.c", "int_type 4 1", "define_typedef unsigned",
                                      "typedef_ref unsigned", "variable a 4 0",
                                      "typedef_ref unsigned", "variable b 4 0"}));
}

TEST(StabsReader, ForwardReferencesAndPendingTags) {
  read_model m;
  // Type 7 is used by p before foo defines it, and foo's field a uses type 1 before int does. The
  // walk reaches that field ahead of the typedef, so it expects a plain int_type 4 0 there instead
  // of a typedef_ref.
  ASSERT_TRUE(m.read({
      {N_STSYM, 0, 0x100, "p:S7"},
      {N_LSYM, 0, 0, "foo:T7=s4a:1,0,32;;"},
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_STSYM, 0, 0x104, "q:S8=*9=xsbar:"},
  }));
  std::vector<std::string> calls = trace_write(m.h);
  // p's type is the indirect type that the definition filled; bar was never
  // defined and ends as an undefined structure.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "start_unit t.c", "tag_ref foo 1 7", "variable p 2 256",
                       "start_struct_type foo 1 1 4", "int_type 4 0",
                       "struct_field a 0 32 0", "end_struct_type", "define_tag foo",
                       "int_type 4 0", "define_typedef int", "tag_ref bar 0 7", "pointer_type",
                       "variable q 2 260", "start_struct_type bar 0 1 0", "end_struct_type",
                       "define_tag bar"}));
}

TEST(StabsReader, UnitsFunctionsBlocksAndLines) {
  read_model m;
  // Two N_SO stabs at one address make one name: the directory ending in a slash is put before the
  // file. read would open the unit with "t.c" alone.
  ASSERT_TRUE(stabs_parse_entry(m.h, m.state, N_SO, 0, 0x10, "/src/"));
  ASSERT_TRUE(stabs_parse_entry(m.h, m.state, N_SO, 0, 0x10, "t.c"));
  const std::vector<stab> stabs = {
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_FUN, 0, 0x10, "f:F1"},
      {N_SLINE, 3, 0, ""},
      {N_LSYM, 0, 8, "x:1"},  // before the block: recorded in it
      {N_LBRAC, 0, 4, ""},
      {N_RBRAC, 0, 8, ""},
      {N_FUN, 0, 0x30, "g:f1"},  // closes f at g's address
      {N_FUN, 0, 0x8, ""},       // closes g at 0x30 + 8
      {N_BINCL, 0, 77, "a.h"},
      {N_LSYM, 0, 0, "inc:t(1,1)=(0,1)"},
      {N_EINCL, 0, 0, ""},
      {N_EXCL, 0, 77, "a.h"},  // reuses a.h's numbers: (2,1) is inc's type
      {N_LSYM, 0, 0, "again:t(2,1)"},
      {N_LSYM, 0, 0, "c:c=e1,3"},
  };
  for (const stab &s : stabs)
    ASSERT_TRUE(stabs_parse_entry(m.h, m.state, s.type, s.desc, s.value, s.string)) << s.string;
  ASSERT_TRUE(stabs_finish(m.h, m.state));
  EXPECT_STREQ(m.h->units->files->filename, "/src/t.c");
  // The walk finishes t.c before a.h, so again is written before inc and refers straight to int,
  // although it was read as inc's type.
  EXPECT_EQ(trace_write(m.h),
            (std::vector<std::string>{
                "start_unit /src/t.c", "int_type 4 0", "define_typedef int", "typedef_ref int",
                "start_function f 1", "start_block 16", "line_number /src/t.c 3 16",
                "start_block 20", "typedef_ref int", "variable x 4 8", "end_block 24",
                "end_block 48", "end_function", "typedef_ref int", "start_function g 0",
                "start_block 48", "end_block 56", "end_function", "typedef_ref int",
                "define_typedef again", "typedef_ref int", "typed_constant c 3",
                "start_source a.h", "typedef_ref int", "define_typedef inc"}));
}

TEST(StabsReader, StaticMembersAndMethodsMakeClasses) {
  read_model m;
  // In S, /0 makes the member s private, and the name after its second colon makes it static. That
  // member turns S into a class, while a lone field a would leave a structure. In M, ~%3 names M's
  // own number as the holder of the vtable pointer.
  ASSERT_TRUE(m.read({
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_LSYM, 0, 0, "S:T2=s4a:1,0,32;s:/01:_ZN1S1sE;;"},
      {N_LSYM, 0, 0, "M:T3=s4a:1,0,32;get::4=#3,1,-11;:_ZN1M3getEv;2A.;;~%3;"},
      {N_LSYM, 0, 0, "V:T5=s4$vf5:6=*1,0;f::7=#5,1;:f__1V;2A*1;;;"},
  }));
  debug_type *s = debug_get_real_type(m.h, debug_find_tagged_type(m.h, "S"));
  debug_type *c = debug_get_real_type(m.h, debug_find_tagged_type(m.h, "M"));
  debug_type *v = debug_get_real_type(m.h, debug_find_tagged_type(m.h, "V"));
  ASSERT_TRUE(s && c && v);
  EXPECT_EQ(s->kind, DEBUG_KIND_CLASS);
  EXPECT_TRUE(s->u.class_type->fields[1]->is_static);
  EXPECT_EQ(s->u.class_type->fields[1]->visibility, DEBUG_VISIBILITY_PRIVATE);
  EXPECT_EQ(c->kind, DEBUG_KIND_CLASS);
  EXPECT_STREQ(c->u.class_type->methods[0]->name, "get");
  EXPECT_STREQ(c->u.class_type->methods[0]->variants[0]->physname, "_ZN1M3getEv");
  EXPECT_EQ(c->u.class_type->vptrbase, c);  // owns its vtable pointer
  EXPECT_STREQ(v->u.class_type->fields[0]->name, "_vptr$");
  // A virtual variant at the end of the text after its index has no context.
  debug_method_variant *f = v->u.class_type->methods[0]->variants[0];
  EXPECT_EQ(f->voffset, 1u);
  EXPECT_EQ(f->context, nullptr);
}

TEST(StabsReader, StubMethodsGetTheirArgumentsFromTheRebuiltName) {
  read_model m;
  // The ## marks a stub that carries only argument codes. The full name is rebuilt from method,
  // const mark, class length, class and arguments: get, C, 1A and i give get__C1Ai. The ? makes
  // the second method static.
  ASSERT_TRUE(m.read({
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_LSYM, 0, 0, "A:T2=s4a:1,0,32;get::3=##1;:i;2B.;make::4=##1;:ii;2A?;;"},
  }));
  debug_type *a = debug_get_real_type(m.h, debug_find_tagged_type(m.h, "A"));
  ASSERT_NE(a, nullptr);
  debug_method_variant *get = a->u.class_type->methods[0]->variants[0];
  EXPECT_STREQ(get->physname, "get__C1Ai");
  bool varargs;
  debug_type **args = debug_get_parameter_types(m.h, get->type, &varargs);
  ASSERT_NE(args, nullptr);
  // Pointer equality shows that the argument resolves to the model's existing int, so int has to
  // be defined before A.
  EXPECT_EQ(args[0], debug_find_named_type(m.h, "int"));
  EXPECT_EQ(args[1], nullptr);
  // A static variant whose argument string does not begin with the name.
  debug_method_variant *make = a->u.class_type->methods[1]->variants[0];
  EXPECT_STREQ(make->physname, "make__1Aii");
  EXPECT_EQ(make->voffset, DEBUG_ALL_ONES);
}

TEST(StabsReader, RefusalsAndTheirMessages) {
  // Messages are compared whole, so a second line of output would fail the row. Bad stab messages
  // quote the text from where parsing gave up, not the whole string.
  struct refusal {
    std::vector<stab> stabs;
    const char *message;
  } cases[] = {
      {{{N_LBRAC, 0, 0, ""}}, "N_LBRAC not within function\n"},
      {{{N_FUN, 0, 0, "f:F1=r1;0;-1;"}, {N_RBRAC, 0, 0, ""}},
       "debug_end_block: attempt to close top level block\n"},
      {{{N_LSYM, 0, 0, "x:t1=Q"}}, "Bad stab: 1=Q\n"},
      {{{N_LSYM, 0, 0, "x:t1=s4a:1,0,32"}}, "Bad stab: a:1,0,32\n"},
      {{{N_LSYM, 0, 0, "x:t99999999=r1;0;1;"}}, "Type index number 99999999 out of range\n"},
      {{{N_LSYM, 0, 0, "x:(5,1)"}}, "Type file number 5 out of range\n"},
      {{{N_LSYM, 0, 0, "x:-35"}}, "Unrecognized XCOFF type -35\n"},
      {{{N_LSYM, 0, 0, "x:t1=e:"}}, "Bad stab: :\n"},
      {{{N_BCOMM, 0, 0, "blk"}}, "debug_start_common_block: not implemented\n"},
  };
  for (const refusal &c : cases) {
    read_model m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.read(c.stabs));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(StabsReader, TypeTablesGrowOnlyAsFarAsTheStringsJustify) {
  // Strings of 2000 bytes: one file number may reach index 1999, but a
  // hundred include files cannot all reach it.
  debug_handle *h = debug_new_handle();
  stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 2000);
  ASSERT_TRUE(stabs_parse_entry(h, state, N_SO, 0, 0, "t.c"));
  ASSERT_TRUE(stabs_parse_entry(h, state, N_LSYM, 0, 0, "far:t1999=r1;0;1;"));
  testing::internal::CaptureStderr();
  bool all = true;
  // The main file is number 0, so the k-th N_BINCL opens file k. The loop stops at the first
  // refusal without fixing which k that is; accepting all hundred fails the test.
  for (int k = 1; k <= 100 && all; ++k) {
    std::string reference = "v:(" + std::to_string(k) + ",1999)";
    all = stabs_parse_entry(h, state, N_BINCL, 0, k, "a.h") &&
          stabs_parse_entry(h, state, N_LSYM, 0, 0, reference.c_str());
  }
  EXPECT_FALSE(all);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Type index number 1999 out of range\n");
  debug_free_handle(h);
}

TEST(StabsReader, DeepNestingFailsWithAMessage) {
  std::string deep = "x:t1=";
  // Each * nests one more type inside the last, 2000 deep, and the closing 1 completes the text,
  // so depth is the only reason to refuse it.
  for (int i = 0; i < 2000; ++i) deep += "*";
  deep += "1";
  read_model m;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.read({{N_LSYM, 0, 0, deep.c_str()}}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Type nesting too deep"),
            std::string::npos);
}

TEST(StabsReader, WarningsLetTheReadingGoOn) {
  read_model m;
  testing::internal::CaptureStderr();
  // No N_BINCL precedes the N_EXCL, and the upper bound of eleven octal sevens needs 33 bits. Both
  // stabs are still accepted, and stabs_finish succeeds too.
  EXPECT_TRUE(m.read({{N_EXCL, 0, 5, "never.h"}, {N_LSYM, 0, 0, "big:t1=r1;0;077777777777;"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Undefined N_EXCL: never.h\n"
            "Warning: numeric overflow: 1;0;077777777777;\n");
}

}  // namespace
