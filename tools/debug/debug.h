// The format-neutral model of debugging information. Every reader (stabs,
// COFF symbols, IEEE-695) builds one model through the builder operations
// below; every writer (stabs, IEEE-695) receives it through debug_write, which
// walks the model once and calls the slots of a debug_writer_table.
//
// Nothing in a model is freed before the handle goes: every record comes
// from the handle's pool, and strings handed to the model are referenced,
// not copied, so a reader keeps its strings alive as long as the model.
#pragma once

#include <cstdint>

struct chunk_pool;

// All ones: an open block's end, a free line place, a static method's
// vtable offset.
constexpr uint32_t DEBUG_ALL_ONES = 0xffffffff;

enum debug_type_kind : int {
  DEBUG_KIND_ILLEGAL = 0,
  DEBUG_KIND_INDIRECT = 1,
  DEBUG_KIND_VOID = 2,
  DEBUG_KIND_INT = 3,
  DEBUG_KIND_FLOAT = 4,
  DEBUG_KIND_COMPLEX = 5,
  DEBUG_KIND_BOOL = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUM = 11,
  DEBUG_KIND_POINTER = 12,
  DEBUG_KIND_FUNCTION = 13,
  DEBUG_KIND_REFERENCE = 14,
  DEBUG_KIND_RANGE = 15,
  DEBUG_KIND_ARRAY = 16,
  DEBUG_KIND_SET = 17,
  DEBUG_KIND_OFFSET = 18,
  DEBUG_KIND_METHOD = 19,
  DEBUG_KIND_CONST = 20,
  DEBUG_KIND_VOLATILE = 21,
  DEBUG_KIND_NAMED = 22,
  DEBUG_KIND_TAGGED = 23,
};

enum debug_object_kind : int {
  DEBUG_OBJECT_TYPE = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VARIABLE = 2,
  DEBUG_OBJECT_FUNCTION = 3,
  DEBUG_OBJECT_INT_CONSTANT = 4,
  DEBUG_OBJECT_FLOAT_CONSTANT = 5,
  DEBUG_OBJECT_TYPED_CONSTANT = 6,
};

enum debug_linkage : int {
  DEBUG_LINKAGE_AUTOMATIC = 0,
  DEBUG_LINKAGE_STATIC = 1,
  DEBUG_LINKAGE_GLOBAL = 2,
  DEBUG_LINKAGE_NONE = 3,
};

enum debug_var_kind : int {
  DEBUG_VAR_ILLEGAL = 0,
  DEBUG_VAR_GLOBAL = 1,
  DEBUG_VAR_STATIC = 2,        // file static
  DEBUG_VAR_LOCAL_STATIC = 3,  // static inside a function
  DEBUG_VAR_LOCAL = 4,         // on the stack
  DEBUG_VAR_REGISTER = 5,
};

enum debug_parm_kind : int {
  DEBUG_PARM_ILLEGAL = 0,
  DEBUG_PARM_STACK = 1,
  DEBUG_PARM_REG = 2,
  DEBUG_PARM_REFERENCE = 3,  // by reference on the stack
  DEBUG_PARM_REF_REG = 4,    // by reference in a register
};

enum debug_visibility : int {
  DEBUG_VISIBILITY_PUBLIC = 0,
  DEBUG_VISIBILITY_PROTECTED = 1,
  DEBUG_VISIBILITY_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3,  // a member to be left out
};

struct debug_type;
struct debug_name;
struct debug_lineno;
struct debug_class_id;
struct debug_type_compare;

// Made on first use; `tail` is the link at which the next record goes.
struct debug_namespace {
  debug_name *list;
  debug_name **tail;
};

struct debug_file {
  debug_file *next;
  const char *filename;
  debug_namespace *globals;
};

struct debug_unit {
  debug_unit *next;
  debug_file *files;  // the first is the unit's main source file
  debug_lineno *linenos;
};

struct debug_block {
  debug_block *next;
  debug_block *parent;  // null for a function's outer block
  debug_block *children;
  uint32_t start;
  uint32_t end;  // all ones while open
  debug_namespace *locals;
};

struct debug_parameter {
  debug_parameter *next;
  const char *name;
  debug_type *type;
  debug_parm_kind kind;
  uint32_t value;
};

struct debug_function {
  debug_type *return_type;
  debug_parameter *parameters;
  debug_block *blocks;  // the outer block; its siblings follow through next
};

constexpr int DEBUG_LINENO_COUNT = 10;

// A line number of all ones marks a free place.
struct debug_lineno {
  debug_lineno *next;
  debug_file *file;
  uint32_t linenos[DEBUG_LINENO_COUNT];
  uint32_t addrs[DEBUG_LINENO_COUNT];
};

struct debug_handle {
  debug_unit *units;
  debug_unit *current_unit;
  debug_file *current_file;
  debug_function *current_function;
  debug_block *current_block;
  debug_lineno *current_lineno;
  unsigned mark;          // number of the write pass under way
  unsigned class_id;      // the last class identifier handed out
  unsigned base_id;       // class_id when the current pass began
  debug_lineno *current_write_lineno;
  unsigned current_write_lineno_index;
  debug_class_id *id_list;       // classes given an identifier in this pass
  debug_type_compare *compare_list;  // pairs being compared
  chunk_pool *pool;  // every record of the model
  debug_unit **units_tail;  // where the next unit is linked
  unsigned long compare_steps;  // of the type comparisons in this write pass
};

struct debug_variable {
  debug_var_kind kind;
  debug_type *type;
  uint32_t value;
};

struct debug_typed_constant {
  debug_type *type;
  int32_t value;
};

struct debug_name {
  debug_name *next;
  const char *name;
  unsigned mark;  // the pass in which the record was last written
  debug_object_kind kind;
  debug_linkage linkage;
  union {
    debug_type *type;  // DEBUG_OBJECT_TYPE: a type of kind DEBUG_KIND_NAMED
    debug_type *tag;   // DEBUG_OBJECT_TAG: a type of kind DEBUG_KIND_TAGGED
    debug_variable *variable;
    debug_function *function;
    int32_t int_constant;
    double float_constant;
    debug_typed_constant *typed_constant;
  } u;
};

struct debug_field {
  const char *name;
  debug_type *type;
  debug_visibility visibility;
  bool is_static;
  union {
    struct {
      int32_t bitpos;
      int32_t bitsize;
    } field;
    const char *physname;  // a static member's linkage name
  } u;
};

struct debug_baseclass {
  debug_type *type;
  int32_t bitpos;
  bool is_virtual;
  debug_visibility visibility;
};

struct debug_method_variant {
  const char *physname;
  debug_type *type;  // a method type
  debug_visibility visibility;
  bool constp;
  bool volatilep;
  uint32_t voffset;  // all ones: a static method; 0: not virtual
  debug_type *context;
};

struct debug_method {
  const char *name;
  debug_method_variant **variants;  // null-terminated
};

// Shared by the structure, union and class kinds; base classes, methods and
// the vtable base only for classes.
struct debug_class_type {
  debug_field **fields;  // null-terminated, or null
  unsigned mark;
  unsigned id;  // 0 until one is given
  debug_baseclass **baseclasses;
  debug_method **methods;
  debug_type *vptrbase;  // the class itself when it owns its vtable pointer
};

struct debug_enum_type {
  const char **names;  // null-terminated
  const int32_t *values;
};

struct debug_indirect_type {
  debug_type **slot;  // where the real type will be stored
  const char *tag;
};

struct debug_function_type {
  debug_type *return_type;
  debug_type **arg_types;  // null-terminated, or null when unknown
  bool varargs;
};

struct debug_range_type {
  debug_type *type;
  int32_t lower;
  int32_t upper;
};

struct debug_array_type {
  debug_type *element_type;
  debug_type *range_type;
  int32_t lower;
  int32_t upper;
  bool stringp;
};

struct debug_set_type {
  debug_type *type;
  bool bitstringp;
};

struct debug_offset_type {
  debug_type *base_type;
  debug_type *target_type;
};

struct debug_method_type {
  debug_type *return_type;
  debug_type *domain_type;
  debug_type **arg_types;
  bool varargs;
};

struct debug_named_type {
  debug_name *name;
  debug_type *type;
};

struct debug_type {
  debug_type_kind kind;
  uint32_t size;  // in bytes; 0 unknown
  debug_type *pointer;  // the pointer type made for this one
  union {
    debug_indirect_type indirect;
    bool is_unsigned;  // DEBUG_KIND_INT
    debug_class_type *class_type;
    debug_enum_type *enumeration;
    debug_type *target;  // pointer, reference, const, volatile
    debug_function_type function;
    debug_range_type range;
    debug_array_type array;
    debug_set_type set;
    debug_offset_type offset;
    debug_method_type method;
    debug_named_type named;  // named and tagged
  } u;
};

// Records of the model's pool, zeroed.
void *debug_alloc(debug_handle *handle, unsigned long size);
template <typename T>
T *debug_new(debug_handle *handle) {
  return static_cast<T *>(debug_alloc(handle, sizeof(T)));
}
char *debug_strdup(debug_handle *handle, const char *text, unsigned long length);

// Handle and program structure.
debug_handle *debug_new_handle();
// Releases the model and everything in it (a converting program need not).
void debug_free_handle(debug_handle *handle);
bool debug_set_filename(debug_handle *handle, const char *name);
bool debug_start_source(debug_handle *handle, const char *name);
bool debug_record_function(debug_handle *handle, const char *name, debug_type *return_type,
                           bool global, uint32_t address);
bool debug_record_parameter(debug_handle *handle, const char *name, debug_type *type,
                            debug_parm_kind kind, uint32_t value);
bool debug_end_function(debug_handle *handle, uint32_t address);
bool debug_start_block(debug_handle *handle, uint32_t address);
bool debug_end_block(debug_handle *handle, uint32_t address);
bool debug_record_line(debug_handle *handle, uint32_t lineno, uint32_t address);
bool debug_start_common_block(debug_handle *handle, const char *name);
bool debug_end_common_block(debug_handle *handle, const char *name);
bool debug_record_label(debug_handle *handle, const char *name, debug_type *type,
                        uint32_t address);
bool debug_record_variable(debug_handle *handle, const char *name, debug_type *type,
                           debug_var_kind kind, uint32_t value);
bool debug_record_int_const(debug_handle *handle, const char *name, int32_t value);
bool debug_record_float_const(debug_handle *handle, const char *name, double value);
bool debug_record_typed_const(debug_handle *handle, const char *name, debug_type *type,
                              int32_t value);

// Names and tags.
debug_type *debug_name_type(debug_handle *handle, const char *name, debug_type *type);
debug_type *debug_tag_type(debug_handle *handle, const char *name, debug_type *type);
bool debug_record_type_size(debug_handle *handle, debug_type *type, uint32_t size);
debug_type *debug_find_named_type(debug_handle *handle, const char *name);
debug_type *debug_find_tagged_type(debug_handle *handle, const char *name);

// Type constructors: the new type, or null when a required argument is null.
debug_type *debug_make_indirect_type(debug_handle *handle, debug_type **slot, const char *tag);
debug_type *debug_make_void_type(debug_handle *handle);
debug_type *debug_make_int_type(debug_handle *handle, uint32_t size, bool is_unsigned);
debug_type *debug_make_float_type(debug_handle *handle, uint32_t size);
debug_type *debug_make_complex_type(debug_handle *handle, uint32_t size);
debug_type *debug_make_bool_type(debug_handle *handle, uint32_t size);
debug_type *debug_make_struct_type(debug_handle *handle, bool structp, uint32_t size,
                                   debug_field **fields);
debug_type *debug_make_class_type(debug_handle *handle, bool structp, uint32_t size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase,
                                  bool ownvptr);
debug_type *debug_make_enum_type(debug_handle *handle, const char **names,
                                 const int32_t *values);
debug_type *debug_make_pointer_type(debug_handle *handle, debug_type *target);
debug_type *debug_make_function_type(debug_handle *handle, debug_type *return_type,
                                     debug_type **arg_types, bool varargs);
debug_type *debug_make_reference_type(debug_handle *handle, debug_type *target);
debug_type *debug_make_range_type(debug_handle *handle, debug_type *base, int32_t lower,
                                  int32_t upper);
debug_type *debug_make_array_type(debug_handle *handle, debug_type *element,
                                  debug_type *range, int32_t lower, int32_t upper,
                                  bool stringp);
debug_type *debug_make_set_type(debug_handle *handle, debug_type *element, bool bitstringp);
debug_type *debug_make_offset_type(debug_handle *handle, debug_type *base, debug_type *target);
debug_type *debug_make_method_type(debug_handle *handle, debug_type *return_type,
                                   debug_type *domain, debug_type **arg_types, bool varargs);
debug_type *debug_make_const_type(debug_handle *handle, debug_type *target);
debug_type *debug_make_volatile_type(debug_handle *handle, debug_type *target);
debug_type *debug_make_undefined_type(debug_handle *handle, const char *name,
                                      debug_type_kind kind);

// Member constructors: they check nothing.
debug_baseclass *debug_make_baseclass(debug_handle *handle, debug_type *type, int32_t bitpos,
                                      bool is_virtual, debug_visibility visibility);
debug_field *debug_make_field(debug_handle *handle, const char *name, debug_type *type,
                              int32_t bitpos, int32_t bitsize, debug_visibility visibility);
debug_field *debug_make_static_member(debug_handle *handle, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility);
debug_method *debug_make_method(debug_handle *handle, const char *name,
                                debug_method_variant **variants);
debug_method_variant *debug_make_method_variant(debug_handle *handle, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool constp, bool volatilep, uint32_t voffset,
                                                debug_type *context);
debug_method_variant *debug_make_static_method_variant(debug_handle *handle,
                                                       const char *physname, debug_type *type,
                                                       debug_visibility visibility, bool constp,
                                                       bool volatilep);

// Queries: a null type gives null, 0 or the stated default.
debug_type *debug_get_real_type(debug_handle *handle, debug_type *type);
debug_type_kind debug_get_type_kind(debug_handle *handle, debug_type *type);
const char *debug_get_type_name(debug_handle *handle, debug_type *type);
uint32_t debug_get_type_size(debug_handle *handle, debug_type *type);
debug_type *debug_get_return_type(debug_handle *handle, debug_type *type);
debug_type **debug_get_parameter_types(debug_handle *handle, debug_type *type, bool *varargs);
debug_type *debug_get_target_type(debug_handle *handle, debug_type *type);
debug_field **debug_get_fields(debug_handle *handle, debug_type *type);
debug_type *debug_get_field_type(debug_handle *handle, const debug_field *field);
const char *debug_get_field_name(debug_handle *handle, const debug_field *field);
int32_t debug_get_field_bitpos(debug_handle *handle, const debug_field *field);
int32_t debug_get_field_bitsize(debug_handle *handle, const debug_field *field);
debug_visibility debug_get_field_visibility(debug_handle *handle, const debug_field *field);
const char *debug_get_field_physname(debug_handle *handle, const debug_field *field);

// The model's messages: standard error, through the message catalogue,
// with a newline unless the text has its own.
void debug_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
