// The model's builder operations and the walk of debug_write, checked
// through a writer that logs every slot call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/debug/debug-write.h"
#include "tools/debug/debug.h"
#include "tools/debug/trace-writer.h"

namespace {

using calls = std::vector<std::string>;

// Frees the handle when the test leaves its scope, including by a failed ASSERT.
struct model {
  debug_handle *h = debug_new_handle();
  ~model() { debug_free_handle(h); }
};

debug_field **fields(debug_handle *h, std::vector<debug_field *> list) {
  // One pointer more than the list holds. The loop does not write the last slot, which ends the
  // array, so the allocation has to come zeroed.
  auto **array = static_cast<debug_field **>(debug_alloc(h, (list.size() + 1) * sizeof(void *)));
  for (size_t i = 0; i < list.size(); ++i) array[i] = list[i];
  return array;
}

// struct NAME { int a; } tagged in the current file.
debug_type *tagged_struct(debug_handle *h, const char *name) {
  // Each call builds a new integer and a new structure, so two calls give separate objects that
  // are equal only in content.
  debug_type *int_type = debug_make_int_type(h, 4, false);
  debug_type *s = debug_make_struct_type(
      h, true, 4, fields(h, {debug_make_field(h, "a", int_type, 0, 32, DEBUG_VISIBILITY_PUBLIC)}));
  return debug_tag_type(h, name, s);
}

// build fills an empty model, and expected is the exact list of writer calls that walking it must
// give.
struct walk_case {
  const char *what;
  std::function<void(debug_handle *)> build;
  calls expected;
};

TEST(DebugWrite, WalksModelsInOrder) {
  const walk_case cases[] = {
      {"one unit without names: its lines only",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_record_line(h, 1, 0);
       },
       {"start_unit a.c", "line_number a.c 1 0"}},
      {"lines before the first function; a line at its start comes after the block start",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_record_line(h, 1, 0);
         debug_record_line(h, 2, 8);
         debug_record_line(h, 3, 20);
         debug_record_function(h, "f", debug_make_void_type(h), true, 8);
         debug_start_block(h, 10);  // no locals: not written, its lines are
         debug_end_block(h, 11);
         debug_end_function(h, 16);
       },
       {"start_unit a.c", "line_number a.c 1 0", "void_type", "start_function f 1",
        "start_block 8", "line_number a.c 2 8", "end_block 16", "end_function",
        "line_number a.c 3 20"}},
      {"a tag referred to, then defined, shares one identifier",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         // The slot is empty while p is recorded and filled before q. Both pointers go through it,
         // so the walk, which runs later, writes a reference to the tag in either place. The
         // identifier given at the first reference must be used again by the definition.
         debug_type **slot = debug_new<debug_type *>(h);
         debug_type *forward = debug_make_indirect_type(h, slot, "s");
         debug_record_variable(h, "p", debug_make_pointer_type(h, forward), DEBUG_VAR_GLOBAL, 4);
         *slot = tagged_struct(h, "s");
         debug_record_variable(h, "q", debug_make_pointer_type(h, forward), DEBUG_VAR_GLOBAL, 8);
       },
       {"start_unit a.c", "tag_ref s 1 7", "pointer_type", "variable p 1 4",
        "start_struct_type s 1 1 4", "int_type 4 0", "struct_field a 0 32 0", "end_struct_type",
        "define_tag s", "tag_ref s 1 7", "pointer_type", "variable q 1 8"}},
      {"the same structure in two units gets one identifier",
       [](debug_handle *h) {
         // The two structures are separate objects with equal content. They share identifier 1,
         // but each unit still gets its full definition.
         debug_set_filename(h, "a.c");
         tagged_struct(h, "s");
         debug_set_filename(h, "b.c");
         tagged_struct(h, "s");
       },
       {"start_unit a.c", "start_struct_type s 1 1 4", "int_type 4 0", "struct_field a 0 32 0",
        "end_struct_type", "define_tag s", "start_unit b.c", "start_struct_type s 1 1 4",
        "int_type 4 0", "struct_field a 0 32 0", "end_struct_type", "define_tag s"}},
      {"a structure with other fields under the same tag gets another",
       [](debug_handle *h) {
         // Size 0 and no fields do not match the first structure, so the same tag gets identifier
         // 2 here.
         debug_set_filename(h, "a.c");
         tagged_struct(h, "s");
         debug_set_filename(h, "b.c");
         debug_tag_type(h, "s", debug_make_struct_type(h, true, 0, fields(h, {})));
       },
       {"start_unit a.c", "start_struct_type s 1 1 4", "int_type 4 0", "struct_field a 0 32 0",
        "end_struct_type", "define_tag s", "start_unit b.c", "start_struct_type s 2 1 0",
        "end_struct_type", "define_tag s"}},
      {"an inner block with locals, a static inside it in the file's globals",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_type *i = debug_make_int_type(h, 4, false);
         debug_record_function(h, "g", i, false, 0x100);
         debug_record_parameter(h, "n", i, DEBUG_PARM_STACK, 8);
         debug_start_block(h, 0x104);
         debug_record_variable(h, "x", i, DEBUG_VAR_LOCAL, 12);
         // Recorded inside the block but written after end_function, with the file's other
         // globals. The local x stays in its block, which is written because it has a local.
         debug_record_variable(h, "st", i, DEBUG_VAR_STATIC, 0x2000);
         debug_end_block(h, 0x108);
         debug_end_function(h, 0x110);
       },
       {"start_unit a.c", "int_type 4 0", "start_function g 0", "int_type 4 0",
        "function_parameter n 1 8", "start_block 256", "start_block 260", "int_type 4 0",
        "variable x 4 12", "end_block 264", "end_block 272", "end_function", "int_type 4 0",
        "variable st 2 8192"}},
      {"an unfilled indirect type is empty; an enumeration by tag only",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         // Nothing ever fills this slot, so the variable's type is written as an empty type
         // instead of being followed.
         debug_type *empty = debug_make_indirect_type(h, debug_new<debug_type *>(h), nullptr);
         debug_record_variable(h, "v", empty, DEBUG_VAR_GLOBAL, 0);
         debug_make_undefined_type(h, "e", DEBUG_KIND_ENUM);
       },
       {"start_unit a.c", "empty_type", "variable v 1 0", "enum_type e -", "define_tag e"}},
  };
  for (const walk_case &c : cases) {
    // A new model for each case, because identifiers and the current file would otherwise carry
    // over.
    model m;
    c.build(m.h);
    EXPECT_EQ(trace_write(m.h), c.expected) << c.what;
  }
}

TEST(DebugWrite, ClassWithOwnVtableAndMethods) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.cc");
  debug_type *i = debug_make_int_type(h, 4, false);
  // No argument list is given, which is not the same as an empty one: the walk reports the count
  // as -1.
  debug_type *method = debug_make_method_type(h, i, nullptr, nullptr, false);
  // Three slots for two variants, as the last one stays null and ends the list.
  auto **variants = static_cast<debug_method_variant **>(debug_alloc(h, 3 * sizeof(void *)));
  variants[0] = debug_make_method_variant(h, "get__1A", method, DEBUG_VISIBILITY_PUBLIC, true,
                                          false, 2, nullptr);
  variants[1] = debug_make_static_method_variant(h, "make__1A", method,
                                                 DEBUG_VISIBILITY_PRIVATE, false, false);
  auto **methods = static_cast<debug_method **>(debug_alloc(h, 2 * sizeof(void *)));
  methods[0] = debug_make_method(h, "get", variants);
  // The null base with the final true means that the class holds its own vtable pointer, which
  // gives the two ones at the end of the start_class_type call.
  debug_type *c = debug_make_class_type(h, true, 8, fields(h, {}), nullptr, methods, nullptr, true);
  debug_tag_type(h, "A", c);
  EXPECT_EQ(trace_write(h),
            (calls{"start_unit a.cc", "start_class_type A 1 1 8 1 1", "class_start_method get",
                   "int_type 4 0", "method_type 0 -1 0",
                   "class_method_variant get__1A 0 1 0 2 0", "int_type 4 0",
                   "method_type 0 -1 0", "class_static_method_variant make__1A 2 0 0",
                   "class_end_method", "end_class_type", "define_tag A"}));
  // Another pass writes everything again with new identifiers.
  EXPECT_EQ(trace_write(h)[1], "start_class_type A 2 1 8 1 1");
}

TEST(DebugModel, TypesSameEndsCyclesAndComparesStructure) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.c");
  // struct n { struct n *next; } twice, each through its own slot.
  auto self_list = [&](debug_type **slot) {
    // The pointer refers to the slot before the structure is stored there, and that closes the
    // cycle. Following the types without remembering the pairs already being compared would never
    // end.
    debug_type *p = debug_make_pointer_type(h, debug_make_indirect_type(h, slot, "n"));
    *slot = debug_make_struct_type(
        h, true, 4, fields(h, {debug_make_field(h, "next", p, 0, 32, DEBUG_VISIBILITY_PUBLIC)}));
    return *slot;
  };
  // The indirect types keep the addresses of these two variables, so both must stay in scope while
  // the types are compared.
  debug_type *slot1 = nullptr, *slot2 = nullptr;
  EXPECT_TRUE(debug_types_same(h, self_list(&slot1), self_list(&slot2)));
  // The tag and the size agree, but a field "a" of integer type does not match the pointer "next".
  EXPECT_FALSE(debug_types_same(h, slot1, tagged_struct(h, "n")));
  debug_type *i = debug_make_int_type(h, 4, false);
  // The two ranges rest on separately made integers, so the comparison has to look at content and
  // not at pointers.
  EXPECT_TRUE(debug_types_same(h, debug_make_range_type(h, i, 0, 9),
                               debug_make_range_type(h, debug_make_int_type(h, 4, false), 0, 9)));
  EXPECT_FALSE(debug_types_same(h, i, debug_make_int_type(h, 4, true)));
}

TEST(DebugModel, MethodVariantNamesDistinguishClasses) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.cc");
  // Builds two classes that can differ only in the linker name of their single method variant.
  auto with_variant = [&](const char *physname) {
    debug_type *method =
        debug_make_method_type(h, debug_make_void_type(h), nullptr, nullptr, false);
    auto **variants = static_cast<debug_method_variant **>(debug_alloc(h, 2 * sizeof(void *)));
    variants[0] = debug_make_method_variant(h, physname, method, DEBUG_VISIBILITY_PUBLIC, false,
                                            false, 0, nullptr);
    auto **methods = static_cast<debug_method **>(debug_alloc(h, 2 * sizeof(void *)));
    methods[0] = debug_make_method(h, "f", variants);
    return debug_make_class_type(h, true, 1, nullptr, nullptr, methods, nullptr, false);
  };
  EXPECT_TRUE(debug_types_same(h, with_variant("f__1A"), with_variant("f__1A")));
  // The classes agree in size, method name and method type. The added "i" in the linker name is
  // enough to tell them apart.
  EXPECT_FALSE(debug_types_same(h, with_variant("f__1A"), with_variant("f__1Ai")));
}

// Each case breaks one rule about the order or kind of builder calls. The call must report failure
// and print exactly one message, which names the function that noticed it.
TEST(DebugModel, BuilderErrors) {
  struct error_case {
    const char *message;
    std::function<bool(debug_handle *)> call;
  };
  const error_case cases[] = {
      {"debug_add_to_current_namespace: no current file\n",
       [](debug_handle *h) { return debug_record_int_const(h, "c", 1); }},
      {"debug_start_source: no debug_set_filename call\n",
       [](debug_handle *h) { return debug_start_source(h, "b.h"); }},
      {"debug_record_function: no debug_set_filename call\n",
       [](debug_handle *h) {
         return debug_record_function(h, "f", debug_make_void_type(h), true, 0);
       }},
      {"debug_record_line: no current unit\n",
       [](debug_handle *h) { return debug_record_line(h, 1, 0); }},
      {"debug_find_named_type: no current compilation unit\n",
       [](debug_handle *h) { return debug_find_named_type(h, "int") != nullptr; }},
      {"debug_end_block: attempt to close top level block\n",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_record_function(h, "f", debug_make_void_type(h), true, 0);
         // The function's outermost block is closed by debug_end_function alone, so this call has
         // no inner block left to end.
         return debug_end_block(h, 4);
       }},
      {"debug_end_function: some blocks were not closed\n",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_record_function(h, "f", debug_make_void_type(h), true, 0);
         debug_start_block(h, 2);
         // The block opened at 2 is still open, and the function may not end around it.
         return debug_end_function(h, 4);
       }},
      {"debug_start_block: no current block\n",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         return debug_start_block(h, 0);
       }},
      {"debug_tag_type: extra tag attempted\n",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         debug_type *t = debug_tag_type(h, "a", debug_make_void_type(h));
         // Giving a type the same tag again is allowed and returns the type itself. Only the
         // second, different tag is refused.
         return debug_tag_type(h, "a", t) == t && debug_tag_type(h, "b", t) != nullptr;
       }},
      {"debug_make_undefined_type: unsupported kind\n",
       [](debug_handle *h) {
         debug_set_filename(h, "a.c");
         return debug_make_undefined_type(h, "x", DEBUG_KIND_POINTER) != nullptr;
       }},
      {"debug_record_label: not implemented\n",
       [](debug_handle *h) { return debug_record_label(h, "l", debug_make_void_type(h), 0); }},
  };
  for (const error_case &c : cases) {
    model m;
    testing::internal::CaptureStderr();
    bool result = c.call(m.h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_FALSE(result) << c.message;
  }
}

TEST(DebugModel, LinesGoInChunksOfTenPerFile) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.c");
  // Eleven lines are one more than a chunk holds, so the last one starts a second chunk.
  for (uint32_t i = 0; i < 11; ++i) debug_record_line(h, i + 1, i * 4);
  debug_start_source(h, "b.h");
  debug_record_line(h, 100, 64);
  const debug_lineno *first = h->units->linenos;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->linenos[9], 10u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->linenos[0], 11u);
  // Unused entries hold this value, which marks where the recorded lines end.
  EXPECT_EQ(first->next->linenos[1], DEBUG_ALL_ONES);
  ASSERT_NE(first->next->next, nullptr);
  // The second chunk still has nine free entries, but a chunk belongs to one file, so the line
  // from "b.h" opens a third.
  EXPECT_STREQ(first->next->next->file->filename, "b.h");
}

TEST(DebugModel, CircularRealTypeIsReported) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.c");
  debug_type *slot = nullptr;
  debug_type *indirect = debug_make_indirect_type(h, &slot, nullptr);
  // The named type refers to the indirect one, whose slot now holds the named type, so there is no
  // real type at the end of the chain. The lookup must notice this and return null.
  slot = debug_name_type(h, "loop", indirect);
  testing::internal::CaptureStderr();
  EXPECT_EQ(debug_get_real_type(h, indirect), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "debug_get_real_type: circular debug information for loop\n");
}

TEST(DebugWrite, DeepTypeChainFailsWithAMessage) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.c");
  debug_type *t = debug_make_int_type(h, 4, false);
  // Each const wraps the type before it, so writing the variable's type means going down 5000
  // levels. The walk has to give up with a message before the nesting exhausts the stack.
  for (int i = 0; i < 5000; ++i) t = debug_make_const_type(h, t);
  debug_record_variable(h, "v", t, DEBUG_VAR_GLOBAL, 0);
  testing::internal::CaptureStderr();
  calls written = trace_write(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: type nesting too deep\n");
  // The trace ends with this word when the walk reports failure, after any calls already logged.
  EXPECT_EQ(written.back(), "FAILED");
}

}  // namespace

namespace {

// The graph is only 30 levels deep, so the limit on nesting does not apply. What stops the walk is
// a limit on the total amount written, which has a message of its own.
TEST(DebugWrite, SharedTypeGraphsAreBounded) {
  model m;
  debug_handle *h = m.h;
  debug_set_filename(h, "a.c");
  // Each level takes the one below three times: 3^30 writes without a bound.
  auto graph = [h] {
    debug_type *t = debug_make_int_type(h, 4, false);
    for (int i = 0; i < 30; ++i) {
      // The fourth slot stays null and ends the argument list.
      auto **args = static_cast<debug_type **>(debug_alloc(h, 4 * sizeof(debug_type *)));
      args[0] = args[1] = args[2] = t;
      // The level below also serves as the return type, so the work multiplies at each level while
      // memory grows by just one type and one small array.
      t = debug_make_function_type(h, t, args, false);
    }
    return t;
  };
  debug_type *t = graph();
  debug_record_variable(h, "v", t, DEBUG_VAR_GLOBAL, 0);
  testing::internal::CaptureStderr();
  calls written = trace_write(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug_write_type: type too large to write\n");
  EXPECT_EQ(written.back(), "FAILED");
  // The comparison of two such graphs ends too; past its budget they count
  // as different.
  EXPECT_FALSE(debug_types_same(h, t, graph()));
}

}  // namespace
