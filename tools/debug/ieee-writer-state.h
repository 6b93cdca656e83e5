// The state of one IEEE-695 write pass, shared by the writer of units,
// functions and lines (ieee-writer.cc) and the writer of types
// (ieee-types.cc): the buffer lists that the output is gathered in, the
// encodings, the type stack, and the tables that let each shared type be
// written once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tarn/hash.h"
#include "tools/debug/debug.h"

struct tarn_descriptor;

// A failed consistency check stops the program with the check's text; it
// stays in every build.
[[noreturn]] void ieee_internal_error(int line, const char *condition);
#define IEEE_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ieee_internal_error(__LINE__, #condition))

constexpr unsigned IEEE_CHUNK_SIZE = 500;
constexpr unsigned IEEE_CHUNK_DATA = 490;

// Chunks are never moved: lists are joined by relinking.
struct ieee_chunk {
  ieee_chunk *next;
  unsigned used;
  uint8_t data[IEEE_CHUNK_DATA];
};

struct ieee_buffer_list {
  ieee_chunk *head = nullptr;
  ieee_chunk *tail = nullptr;
  bool empty() const { return head == nullptr; }
};

struct ieee_range {
  uint32_t low;
  uint32_t high;
};

struct ieee_class_record;

// What a type-stack entry holds, and what the name-type records copy.
struct ieee_write_type {
  uint32_t index;
  uint32_t size;
  const char *name;          // the tag of a structure, union or class
  ieee_buffer_list fndef;    // the TY record of a function type, kept until used
  ieee_buffer_list strdef;   // a structure's TY record and fields being built
  ieee_class_record *classdef;
  bool unsignedp;
  bool referencep;
  bool localp;   // goes into the unit's local type block
  bool ignorep;  // a duplicate structure being dropped
};

// A typedef or tag. Kind 0 once defined; otherwise the kind of a tag that
// has only been referred to.
struct ieee_name_type {
  ieee_name_type *next;
  unsigned id;  // the class identifier of a tag; a type index for a typedef
  ieee_write_type type;
  debug_type_kind kind;
};

struct ieee_name_type_entry {
  tarn_hash_entry root;
  ieee_name_type *types;  // newest first
};

struct ieee_modified_array {
  ieee_modified_array *next;
  uint32_t index;
  int32_t low;
  int32_t high;
};

// The derived types made of one type index; 0 means none yet.
struct ieee_modified {
  uint32_t pointer;
  uint32_t function;  // returning the type, arguments unknown
  uint32_t const_qualified;
  uint32_t volatile_qualified;
  ieee_modified_array *arrays;
};

struct ieee_enum {
  ieee_enum *next;
  uint32_t index;
  const char *tag;
  const char **names;  // the model's arrays, not copied
  const int32_t *values;
  bool defined;
};

struct ieee_class_record {
  uint32_t name_index;
  ieee_buffer_list members;
  unsigned member_count;  // records in the member list
  const char *vclass;     // the class whose vtable this one uses
  bool ownvptr;
  uint32_t voffset;       // the highest vtable offset seen
  const char *method;     // the current method; null between methods
  ieee_buffer_list refs;  // the reference groups of data members
};

struct ieee_pending_parm {
  const char *name;
  uint32_t type;
  bool referencep;
  debug_parm_kind kind;
  uint32_t value;
};

struct ieee_writer_state {
  tarn_descriptor *output = nullptr;
  const char *output_name = nullptr;  // the file the output becomes; null: its own name
  bool error = false;
  ieee_buffer_list *current = nullptr;
  const char *filename = nullptr;  // the open unit's main file
  std::string modname;
  ieee_buffer_list global_types;
  ieee_buffer_list data;
  ieee_buffer_list types;  // the unit's local types
  ieee_buffer_list vars;
  ieee_buffer_list cxx;
  ieee_buffer_list linenos;
  ieee_buffer_list fntype;
  ieee_buffer_list fnargs;
  std::vector<ieee_range> ranges;
  std::vector<ieee_range> global_ranges;
  std::vector<uint32_t> pending_ranges;
  std::vector<ieee_write_type> type_stack;
  uint32_t type_indx = 256;
  uint32_t name_indx = 32;
  tarn_hash_table typedefs = {};
  tarn_hash_table tags = {};
  ieee_enum *enums = nullptr;
  std::vector<ieee_modified> modified;
  uint32_t complex_float_index = 0;
  uint32_t complex_double_index = 0;
  unsigned block_depth = 0;
  const char *fnname = nullptr;
  unsigned fnargcount = 0;
  std::vector<ieee_pending_parm> pending_parms;
  const char *lineno_filename = nullptr;  // of the open line block
  uint32_t lineno_name_indx = 0;
  const char *pending_lineno_filename = nullptr;  // null: no pending line
  uint32_t pending_lineno = 0;
  uint32_t pending_lineno_addr = 0;
  uint32_t highaddr = 0;

  // Owned records; the lists above point into them.
  std::deque<ieee_chunk> chunks;
  std::deque<ieee_name_type> name_types;
  std::deque<ieee_enum> enum_records;
  std::deque<ieee_modified_array> array_records;
  std::deque<ieee_class_record> class_records;
  std::deque<std::string> strings;

  const char *keep(std::string text) {
    strings.push_back(std::move(text));
    return strings.back().c_str();
  }
};

// Buffers and encodings.
void ieee_change_buffer(ieee_writer_state *w, ieee_buffer_list *list);
void ieee_append_buffer(ieee_buffer_list *to, ieee_buffer_list *from);
bool ieee_write_byte(ieee_writer_state *w, unsigned byte);
bool ieee_write_number(ieee_writer_state *w, uint64_t value);
bool ieee_write_id(ieee_writer_state *w, const char *name);
bool ieee_write_asn(ieee_writer_state *w, uint32_t name_index, uint32_t value);
bool ieee_write_atn65(ieee_writer_state *w, uint32_t name_index, const char *text);
// The head of a group of C++ records: NN with the empty name, then ATN 62
// with the count of the ASN and ATN65 records that follow.
bool ieee_write_cplus_group(ieee_writer_state *w, uint32_t name_index, uint32_t count);
// The bytes of a list, joined.
std::vector<uint8_t> ieee_buffer_bytes(const ieee_buffer_list &list);

// The type stack.
void ieee_push_type(ieee_writer_state *w, uint32_t index, uint32_t size, bool unsignedp,
                    bool localp);
ieee_write_type &ieee_top(ieee_writer_state *w);
uint32_t ieee_pop_type(ieee_writer_state *w);  // as used
void ieee_pop_unused_type(ieee_writer_state *w);
// Opens the local or global type block when it is still empty.
void ieee_open_type_block(ieee_writer_state *w, bool local);
// Pushes the type and starts its TY record; the caller writes the code and
// operands. An index of all ones takes the next type index.
bool ieee_define_named_type(ieee_writer_state *w, const char *name, uint32_t index,
                            uint32_t size, bool unsignedp, bool localp,
                            ieee_buffer_list *list);
bool ieee_define_type(ieee_writer_state *w, uint32_t size, bool unsignedp, bool localp);
ieee_modified *ieee_get_modified_info(ieee_writer_state *w, uint32_t index);
bool ieee_add_range(std::vector<ieee_range> &ranges, uint32_t low, uint32_t high);

// The name-type tables.
tarn_hash_entry *ieee_name_type_newfunc(tarn_hash_entry *entry, tarn_hash_table *table,
                                        const char *key);
bool write_undefined_tag(tarn_hash_entry *entry, void *state);

// The type slots (1 to 36), for the writer's table.
bool ieee_start_source(void *state, const char *filename);
bool ieee_empty_type(void *state);
bool ieee_void_type(void *state);
bool ieee_int_type(void *state, uint32_t size, bool unsignedp);
bool ieee_float_type(void *state, uint32_t size);
bool ieee_complex_type(void *state, uint32_t size);
bool ieee_bool_type(void *state, uint32_t size);
bool ieee_enum_type(void *state, const char *tag, const char **names, const int32_t *values);
bool ieee_pointer_type(void *state);
bool ieee_function_type(void *state, int count, bool varargs);
bool ieee_reference_type(void *state);
bool ieee_range_type(void *state, int32_t low, int32_t high);
bool ieee_array_type(void *state, int32_t low, int32_t high, bool stringp);
bool ieee_set_type(void *state, bool bitstringp);
bool ieee_offset_type(void *state);
bool ieee_method_type(void *state, bool domain, int count, bool varargs);
bool ieee_const_type(void *state);
bool ieee_volatile_type(void *state);
bool ieee_start_struct_type(void *state, const char *tag, unsigned id, bool structp,
                            uint32_t size);
bool ieee_struct_field(void *state, const char *name, int32_t bitpos, int32_t bitsize,
                       debug_visibility visibility);
bool ieee_end_struct_type(void *state);
bool ieee_start_class_type(void *state, const char *tag, unsigned id, bool structp,
                           uint32_t size, bool vptr, bool ownvptr);
bool ieee_class_static_member(void *state, const char *name, const char *physname,
                              debug_visibility visibility);
bool ieee_class_base_class(void *state, int32_t bitpos, bool is_virtual,
                           debug_visibility visibility);
bool ieee_class_start_method(void *state, const char *name);
bool ieee_class_method_variant(void *state, const char *physname, debug_visibility visibility,
                               bool constp, bool volatilep, uint32_t voffset, bool context);
bool ieee_class_static_method_variant(void *state, const char *physname,
                                      debug_visibility visibility, bool constp, bool volatilep);
bool ieee_class_end_method(void *state);
bool ieee_end_class_type(void *state);
bool ieee_typedef_ref(void *state, const char *name);
bool ieee_tag_ref(void *state, const char *tag, unsigned id, debug_type_kind kind);
bool ieee_define_typedef(void *state, const char *name);
bool ieee_define_tag(void *state, const char *tag);
bool ieee_int_constant(void *state, const char *name, int32_t value);
bool ieee_float_constant(void *state, const char *name, double value);
bool ieee_typed_constant(void *state, const char *name, int32_t value);
