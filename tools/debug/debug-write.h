// Writing a model: debug_write walks it and calls the 44 slots of a writer
// table, always in this order. A writer keeps a stack of types: the driver
// writes a type by calling the slots that build it, so that the type ends on
// top of the stack, and a slot that needs types takes them from there (the
// comment of each slot says what it takes, oldest first). Every slot
// returns true to go on; false stops the driver.
#pragma once

#include <cstdint>

#include "tools/debug/debug.h"

struct debug_writer_table {
  bool (*start_unit)(void *state, const char *filename);
  bool (*start_source)(void *state, const char *filename);
  bool (*empty_type)(void *state);
  bool (*void_type)(void *state);
  bool (*int_type)(void *state, uint32_t size, bool is_unsigned);
  bool (*float_type)(void *state, uint32_t size);
  bool (*complex_type)(void *state, uint32_t size);
  bool (*bool_type)(void *state, uint32_t size);
  bool (*enum_type)(void *state, const char *tag, const char **names, const int32_t *values);
  bool (*pointer_type)(void *state);  // takes the target
  // Takes the return type, then each argument type; count -1: unknown.
  bool (*function_type)(void *state, int count, bool varargs);
  bool (*reference_type)(void *state);  // takes the target
  bool (*range_type)(void *state, int32_t lower, int32_t upper);  // takes the base type
  // Takes the element type, then the range type.
  bool (*array_type)(void *state, int32_t lower, int32_t upper, bool stringp);
  bool (*set_type)(void *state, bool bitstringp);  // takes the element type
  bool (*offset_type)(void *state);  // takes the base type, then the target
  // Takes the return type, each argument type, then the domain when present.
  bool (*method_type)(void *state, bool domain, int count, bool varargs);
  bool (*const_type)(void *state);     // takes the target
  bool (*volatile_type)(void *state);  // takes the target
  bool (*start_struct_type)(void *state, const char *tag, unsigned id, bool structp,
                            uint32_t size);
  bool (*struct_field)(void *state, const char *name, int32_t bitpos, int32_t bitsize,
                       debug_visibility visibility);  // takes the field's type
  bool (*end_struct_type)(void *state);
  // Takes the vtable base type when it is another type.
  bool (*start_class_type)(void *state, const char *tag, unsigned id, bool structp,
                           uint32_t size, bool vptr, bool ownvptr);
  bool (*class_static_member)(void *state, const char *name, const char *physname,
                              debug_visibility visibility);  // takes the type
  bool (*class_base_class)(void *state, int32_t bitpos, bool is_virtual,
                           debug_visibility visibility);  // takes the base type
  bool (*class_start_method)(void *state, const char *name);
  // Takes the context type when present, then the variant's type.
  bool (*class_method_variant)(void *state, const char *physname, debug_visibility visibility,
                               bool constp, bool volatilep, uint32_t voffset, bool context);
  bool (*class_static_method_variant)(void *state, const char *physname,
                                      debug_visibility visibility, bool constp,
                                      bool volatilep);  // takes the type
  bool (*class_end_method)(void *state);
  bool (*end_class_type)(void *state);
  bool (*typedef_ref)(void *state, const char *name);
  bool (*tag_ref)(void *state, const char *tag, unsigned id, debug_type_kind kind);
  bool (*define_typedef)(void *state, const char *name);  // takes the type
  bool (*define_tag)(void *state, const char *tag);       // takes the type
  bool (*int_constant)(void *state, const char *name, int32_t value);
  bool (*float_constant)(void *state, const char *name, double value);
  bool (*typed_constant)(void *state, const char *name, int32_t value);  // takes the type
  bool (*variable)(void *state, const char *name, debug_var_kind kind,
                   uint32_t value);  // takes the type
  bool (*start_function)(void *state, const char *name, bool global);  // takes the return type
  bool (*function_parameter)(void *state, const char *name, debug_parm_kind kind,
                             uint32_t value);  // takes the type
  bool (*start_block)(void *state, uint32_t address);
  bool (*end_block)(void *state, uint32_t address);
  bool (*end_function)(void *state);
  bool (*line_number)(void *state, const char *filename, uint32_t lineno, uint32_t address);
};

bool debug_write(debug_handle *handle, const debug_writer_table *fns, void *state);

// True when the two types are structurally the same; cycles end on the
// handle's compare list.
bool debug_types_same(debug_handle *handle, debug_type *t1, debug_type *t2);

// Chains of types deeper than this (nested pointers, fields of fields ...)
// fail the conversion with a message rather than exhaust the stack.
constexpr unsigned DEBUG_MAX_TYPE_DEPTH = 400;
