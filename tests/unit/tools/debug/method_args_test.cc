// Argument types of stub methods read back from the rebuilt mangled name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/debug/debug.h"
#include "tools/debug/stabs-method-args.h"
#include "tools/debug/stabs-reader.h"

namespace {

// One call of stab_method_argument_types with its outcome: either a rebuilt name with argument
// kinds, or a null physname with the message that explains the failure.
struct method_case {
  const char *method;
  const char *structure;
  const char *argtypes;
  bool constp, volatilep;
  const char *physname;  // null: the variant fails
  std::vector<debug_type_kind> args;
  bool varargs;
  const char *message;
};

TEST(StabMethodArgumentTypes, RebuildsNamesAndReadsArguments) {
  // The rebuilt name is the method, "__", C and V for const and volatile, the length and name of
  // the structure, then the arguments. A constructor leaves out the method name, and a structure
  // with template arguments leaves out its own. "T1" repeats argument 1, and "N21" repeats it
  // twice, so "iN21" means three integers. "T9" points at an argument that does not exist and
  // fails.
  const method_case cases[] = {
      {"bar", "foo", "i", false, false, "bar__3fooi", {DEBUG_KIND_INT}, false, ""},
      {"bar", "foo", "iT1", false, false, "bar__3fooiT1", {DEBUG_KIND_INT, DEBUG_KIND_INT}, false,
       ""},
      {"bar", "foo", "iN21", false, false, "bar__3fooiN21",
       {DEBUG_KIND_INT, DEBUG_KIND_INT, DEBUG_KIND_INT}, false, ""},
      {"bar", "foo", "ie", false, false, "bar__3fooie", {DEBUG_KIND_INT}, true, ""},
      {"bar", "foo", "v", false, false, "bar__3foov", {DEBUG_KIND_VOID}, false, ""},
      {"bar", "foo", "", false, false, "bar__3foo", {}, false, ""},
      {"bar", "foo", "PcRd", true, false, "bar__C3fooPcRd",
       {DEBUG_KIND_POINTER, DEBUG_KIND_REFERENCE}, false, ""},
      {"bar", "foo", "i", true, true, "bar__CV3fooi", {DEBUG_KIND_INT}, false,
       ""},
      {"bar", "v<int>", "i", false, false, "bar__i", {DEBUG_KIND_INT}, false, ""},
      {"foo", "foo", "i", false, false, "__3fooi", {DEBUG_KIND_INT}, false, ""},
      {"op$+", "foo", "i", false, false, "op$plus__3fooi", {DEBUG_KIND_INT}, false, ""},
      {"op.nosuch", "foo", "i", false, false, nullptr, {}, false,
       "No mangling for \"op.nosuch\"\n"},
      {"bar", "foo", "i_", false, false, nullptr, {}, false, "bad mangled name `bar__3fooi_'\n"},
      {"bar", "foo", "T9", false, false, nullptr, {}, false, "bad mangled name `bar__3fooT9'\n"},
  };
  for (const method_case &c : cases) {
    debug_handle *h = debug_new_handle();
    stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 1000);
    debug_set_filename(h, "t.cc");
    // The integer has to be known as "int" in the current file before the call, because the
    // argument code "i" is looked up by that name.
    debug_type *int_type = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
    debug_type *class_type = debug_make_struct_type(h, true, 4, nullptr);
    const char *physname = nullptr;
    testing::internal::CaptureStderr();
    debug_type *method =
        stab_method_argument_types(h, state, class_type, c.method, c.structure,
                                   debug_make_void_type(h), c.argtypes, c.constp, c.volatilep,
                                   &physname);
    // Compared in successful cases too, where the expected message is empty and any output is a
    // failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.argtypes;
    if (!c.physname) {
      EXPECT_EQ(method, nullptr) << c.method << " " << c.argtypes;
      debug_free_handle(h);
      continue;
    }
    ASSERT_NE(method, nullptr) << c.physname;
    EXPECT_STREQ(physname, c.physname);
    bool varargs = false;
    debug_type **args = debug_get_parameter_types(h, method, &varargs);
    ASSERT_NE(args, nullptr) << c.physname;
    std::vector<debug_type_kind> kinds;
    // The argument list ends with a null pointer, so an empty signature gives an empty list of
    // kinds.
    for (; *args; ++args) kinds.push_back(debug_get_type_kind(h, *args));
    EXPECT_EQ(kinds, c.args) << c.physname;
    EXPECT_EQ(varargs, c.varargs) << c.physname;
    // Comparing pointers shows that "i" became the very type named above, and not a new integer of
    // the same size.
    if (std::string(c.argtypes) == "i")
      EXPECT_EQ(debug_get_parameter_types(h, method, &varargs)[0], int_type) << c.physname;
    debug_free_handle(h);
  }
}

}  // namespace

namespace {

// "t3vec1Zi" is a template with a 3-letter name and one type argument, an integer. "Q2_3foo3bar"
// is a name of two parts, of which only the last is kept. Neither type is defined in the model,
// yet both must come back with a name.
TEST(StabMethodArgumentTypes, TemplatesAndQualifiedNamesBecomePendingTags) {
  debug_handle *h = debug_new_handle();
  stab_reader_state *state = stabs_begin(h, nullptr, true, nullptr, 0, 1000);
  debug_set_filename(h, "t.cc");
  debug_type *class_type = debug_make_struct_type(h, true, 4, nullptr);
  const char *physname = nullptr;
  debug_type *method =
      stab_method_argument_types(h, state, class_type, "m", "T", debug_make_void_type(h),
                                 "t3vec1ZiQ2_3foo3bar", false, false, &physname);
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(physname, "m__1Tt3vec1ZiQ2_3foo3bar");
  bool varargs;
  debug_type **args = debug_get_parameter_types(h, method, &varargs);
  ASSERT_NE(args, nullptr);
  EXPECT_STREQ(debug_get_type_name(h, args[0]), "vec<int>");
  EXPECT_STREQ(debug_get_type_name(h, args[1]), "bar");
  // The null directly after two entries shows that the whole string was read as exactly two
  // arguments.
  EXPECT_EQ(args[2], nullptr);
  debug_free_handle(h);
}

}  // namespace
