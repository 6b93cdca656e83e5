/*
 * Walks a buffer of IEEE debugging records front to back and replays it as calls on a
 * debug_handle: units, source files, blocks, functions, variables, line numbers and types. The
 * entry function at the end dispatches on the byte at pos, and each record reader must leave pos
 * on the first byte of the next record. Names and types are kept in tables indexed by the numbers
 * in the records, so an NN record has to come before the TY or ATN that uses its name, while a
 * type may be used before its TY. C++ groups arrive inside ATN records and refine types already
 * built; this works because pointers and structures are reached through slots whose content can be
 * replaced later. A reader that returns false has printed its message or passes on a failed call,
 * and the whole read then stops.
 */
#include "tools/debug/ieee-reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/ieee-records.h"
#include "util/intl.h"

namespace {

// Size of the builtin cache, and so the first index that builtin() refuses even when it lies in
// the pointer range.
constexpr unsigned BUILTIN_TYPE_COUNT = 60;
// Type indexes below this are builtins; the rest are stored from zero, so index 256 is types[0]
// and 258 is types[2].
constexpr unsigned FIRST_DEFINED_TYPE = 256;
// Name indexes are stored from zero too, so index 32 is vars[0]. In an ATN record index 0 means no
// name, and 1 to 31 are accepted with attribute 9 alone.
constexpr unsigned FIRST_NAME_INDEX = 32;
// Limit on nested BB records that read_bb enforces; the vector itself would grow without end.
constexpr unsigned BLOCK_STACK_SIZE = 16;
constexpr unsigned EXPRESSION_STACK_SIZE = 10;

// Set by TY and ATN records and read back by read_reference, which picks a variable by name and
// class together. VAR_UNKNOWN must stay the first value, since new table entries are
// zero-initialized.
enum var_class { VAR_UNKNOWN, VAR_EXTERNAL, VAR_GLOBAL, VAR_STATIC, VAR_LOCAL, VAR_FUNCTION };

// One entry per name index. A zeroed entry is one that the table grew past but no record has
// described.
struct ieee_var {
  const uint8_t *name;  // into the data; null until the NN record
  size_t length;
  debug_type *type;
  debug_type **pslot;  // a pointer type that a reference record may change
  var_class cls;
};

// One entry per defined type index. An entry that has merely been mentioned holds an indirect type
// over an empty slot, and the TY record fills both.
struct ieee_type {
  debug_type *type;
  debug_type **forward;  // the slot of an indirect type made before the TY
  // Parallel to the arguments of an 'x' function type, but written for pointer arguments alone.
  // The function type refers to these slots, so storing here changes the parameter type.
  debug_type **arg_slots;
  unsigned arg_count;
  // Set by a 'g' record. Nonzero tells a structure that lists this type that the field's offset is
  // already in bits.
  uint32_t bitsize;
};

// Ties a structure's name to a replaceable slot. The type goes through the slot, so storing a
// class there upgrades the earlier uses of the tag as well.
struct ieee_tag {
  const char *name;
  debug_type *type;          // the tagged type
  debug_type **slot;         // the structure or class it resolves to
  debug_field **fields;      // the structure's fields as its TY record gave them
  debug_type **field_slots;  // per field, for pointer-typed data members
};

// Block kinds are the BB types, and one of our own for an unnamed BB 6.
constexpr int BLOCK_INNER = 0x106;

// What read_be needs to know about a block when it closes, since the BE record does not repeat the
// kind.
struct block_entry {
  int kind;
  const char *filename;  // type-5 blocks
  // Kept so that C++ default-value groups can find the argument slots of the function they sit in.
  long function_type;    // above 255, or -1
  bool skip;             // the C++ block: its end ends no function
};

// The first four fields are filled by position in read_ieee_debugging_info, so their order
// matters. Names in the tables point into data, which must outlive this object.
struct ieee_reader_state {
  debug_handle *handle;
  tarn_descriptor *input;
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  std::vector<block_entry> blocks;
  bool unit_seen = false;
  // Growing this table moves its entries, so a pointer from var() must be fetched again after
  // anything that may add a name. The same holds for types and type_record().
  std::vector<ieee_var> vars;
  // Snapshots taken when the type-2 block ends. Each later type-1 block starts from the saved
  // types, and reference records fall back on the saved variables.
  std::vector<ieee_var> global_vars;
  std::vector<ieee_type> types;
  std::vector<ieee_type> global_types;
  debug_type *builtins[BUILTIN_TYPE_COUNT] = {};
  std::vector<ieee_tag> tags;  // newest last

  const char *file_name() const {
    return input ? tarn_file_display_name(input) : "(null)";
  }

  // Returns false so that a caller can report and fail in one statement. A few callers drop the
  // result because the record can be passed over.
  bool error(size_t at, const char *message) const {
    // The offset may lie at the very end of the data, where there is no byte to show; 0 is printed
    // then.
    fprintf(stderr, _("%s: 0x%lx: %s (0x%x)\n"), file_name(), static_cast<unsigned long>(at),
            message, at < size ? data[at] : 0u);
    return false;
  }
  bool plain_error(const char *message) const {
    fprintf(stderr, _("%s: %s\n"), file_name(), message);
    return false;
  }
  bool eof() const { return plain_error(_("unexpected end of debugging information")); }

  bool at_end() const { return pos >= size; }
  // Reads without a bounds check, so at_end() has to be ruled out first.
  uint8_t peek() const { return data[pos]; }

  // Numbers, ids and expressions.
  bool optional_number(uint32_t &value, bool &present);
  bool number(uint32_t &value);
  bool optional_id(const uint8_t *&name, size_t &length, bool &present);
  bool id(const uint8_t *&name, size_t &length);
  bool expression(uint32_t &value);
  bool skip_numbers(unsigned count);

  // Index tables, bounded by the data: every record takes a byte or more.
  ieee_var *var(uint32_t index, size_t at);
  ieee_type *type_record(uint32_t index, size_t at);
  debug_type *builtin(uint32_t index, size_t at);
  bool type_index(debug_type *&type, uint32_t *index_out = nullptr);

  // A name record without a name (index 0) gives the empty name.
  char *copy(const uint8_t *name, size_t length) {
    // Names in the data have a length and no terminator, so they are copied into the handle before
    // they go to the debug calls.
    if (!name) return debug_strdup(handle, "", 0);
    return debug_strdup(handle, reinterpret_cast<const char *>(name), length);
  }
  // The slot is allocated apart from the vectors, so its address stays good when they grow and
  // indirect types can hold on to it.
  debug_type **new_slot(debug_type *type) {
    auto **slot = debug_new<debug_type *>(handle);
    *slot = type;
    return slot;
  }
  // A pointer type goes into a new slot that a reference record may change.
  debug_type *slotted_pointer(debug_type *type, debug_type ***slot_out) {
    // Anything but a pointer comes back unchanged with slot_out untouched, so a variable without a
    // pointer type gets no new slot here.
    if (debug_get_type_kind(handle, type) != DEBUG_KIND_POINTER) return type;
    *slot_out = new_slot(type);
    return debug_make_indirect_type(handle, *slot_out, nullptr);
  }

  bool read_bb();
  bool read_be();
  bool read_nn();
  bool read_ty();
  bool read_atn();
  bool read_cplus_group(size_t start, uint32_t count);
  bool read_class(size_t start, uint32_t count);
  bool read_defaults(size_t start, uint32_t count);
  bool read_reference(size_t start);
  bool required_asn(uint32_t &value);
  bool required_atn65(const uint8_t *&name, size_t &length);
  bool function_of_block(uint32_t index, debug_type *&type);
  uint32_t map_register(uint32_t reg) const;
  ieee_tag *find_tag(const uint8_t *name, size_t length);
};

// The lengths are compared first because the data name has no terminator, and memcmp could
// otherwise run beyond the text. A null text matches nothing.
bool same_name(const char *text, const uint8_t *name, size_t length) {
  return text && strlen(text) == length && memcmp(text, name, length) == 0;
}

// Decodes one number if one starts here. A small first byte is the value itself; a byte from
// IEEE_NUMBER_LONG upward gives the count of big-endian bytes that follow. IEEE_NUMBER_LONG + 2,
// 0x01, 0x00 yields 1 << 8 | 0 = 256 and moves pos by 3. When something else starts here, or the
// data ends, present is false, pos stays put and the result is still true.
bool ieee_reader_state::optional_number(uint32_t &value, bool &present) {
  present = false;
  if (at_end()) return true;
  uint8_t first = peek();
  if (first <= IEEE_NUMBER_MAX_SHORT) {
    value = first;
    ++pos;
    present = true;
    return true;
  }
  if (first > IEEE_NUMBER_LONG + IEEE_NUMBER_MAX_BYTES) return true;
  unsigned count = first - IEEE_NUMBER_LONG;
  // The last value byte sits at pos + count, so that offset itself has to be inside the data.
  if (pos + count >= size) return eof();
  value = 0;
  for (unsigned k = 1; k <= count; ++k) value = value << 8 | data[pos + k];
  pos += count + 1;
  present = true;
  return true;
}

// The strict form: the end of the data and a byte that starts no number are both errors here,
// where optional_number accepts them.
bool ieee_reader_state::number(uint32_t &value) {
  if (at_end()) return eof();
  size_t at = pos;
  bool present;
  if (!optional_number(value, present)) return false;
  return present || error(at, _("invalid number"));
}

bool ieee_reader_state::skip_numbers(unsigned count) {
  uint32_t ignored;
  for (unsigned k = 0; k < count; ++k)
    if (!number(ignored)) return false;
  return true;
}

// Decodes a length-prefixed string. Short lengths use the same byte values as short numbers, so
// the caller must know from the record's layout which one is due. Unlike optional_number, running
// out of data is an error, so a list of ids must be followed by some other byte that ends it.
bool ieee_reader_state::optional_id(const uint8_t *&name, size_t &length, bool &present) {
  present = false;
  if (at_end()) return eof();
  uint8_t first = peek();
  size_t header;
  if (first <= IEEE_NUMBER_MAX_SHORT) {
    length = first;
    header = 1;
  } else if (first == IEEE_ID_LENGTH_8) {
    if (pos + 1 >= size) return eof();
    length = data[pos + 1];
    header = 2;
  } else if (first == IEEE_ID_LENGTH_16) {
    if (pos + 2 >= size) return eof();
    // The longer length is big-endian: bytes 0x01 and 0x04 after the prefix give 1 << 8 | 4 = 260.
    length = size_t{data[pos + 1]} << 8 | data[pos + 2];
    header = 3;
  } else {
    return true;
  }
  // The checks above guarantee that the header fits, so the subtraction cannot wrap, whereas
  // adding the length to pos would need its own overflow check.
  if (size - pos - header < length) return eof();
  // Points into the data rather than copying, which is why the tables can hold names cheaply and
  // why they carry a length.
  name = data + pos + header;
  pos += header + length;
  present = true;
  return true;
}

bool ieee_reader_state::id(const uint8_t *&name, size_t &length) {
  size_t at = pos;
  bool present;
  if (!optional_id(name, length, present)) return false;
  return present || error(at, _("invalid string length"));
}

// Bytes that expression() handles after it has ruled out a number. EXPR_FIRST_RECORD is a boundary
// and no operator: a byte at or above it starts the next record.
enum expression_byte : uint8_t {
  EXPR_END = 0x90,
  EXPR_ADD = 0xa5,
  EXPR_SUBTRACT = 0xa6,
  EXPR_SECTION = 0xd2,
  EXPR_FIRST_RECORD = 0xe0,
};

// Evaluates a postfix expression on a small stack. Numbers are pushed and operators take the top
// two, so 5, 3, EXPR_SUBTRACT gives 5 - 3 = 2. Arithmetic is unsigned and wraps at 32 bits. The
// expression ends at EXPR_END, at a record byte or at the end of the data.
bool ieee_reader_state::expression(uint32_t &value) {
  size_t start = pos;
  uint32_t stack[EXPRESSION_STACK_SIZE];
  unsigned depth = 0;
  for (;;) {
    size_t at = pos;
    uint32_t n;
    bool present;
    if (!optional_number(n, present)) return false;
    if (present) {
      if (depth == EXPRESSION_STACK_SIZE) return error(at, _("expression stack overflow"));
      stack[depth++] = n;
      continue;
    }
    // A record byte is left in place for the next reader, while EXPR_END below is consumed as part
    // of the expression.
    if (at_end() || peek() >= EXPR_FIRST_RECORD) break;
    uint8_t op = data[pos++];
    if (op == EXPR_END) break;
    if (op == EXPR_ADD || op == EXPR_SUBTRACT) {
      // Two operands are needed because the result overwrites the lower one; the left operand is
      // the one pushed first.
      if (depth < 2) return error(at, _("expression stack underflow"));
      uint32_t top = stack[--depth];
      stack[depth - 1] = op == EXPR_ADD ? stack[depth - 1] + top : stack[depth - 1] - top;
    } else if (op == EXPR_SECTION) {
      // The section operator takes its index as an ordinary number after the byte and pushes the
      // section's vma. Without an input descriptor there are no sections to search, so it fails as
      // unknown.
      uint32_t index;
      if (!number(index)) return false;
      tarn_section *section = input ? input->sections : nullptr;
      while (section && uint32_t(section->output_index) != index) section = section->next;
      if (!section) return error(at, _("unknown section"));
      if (depth == EXPRESSION_STACK_SIZE) return error(at, _("expression stack overflow"));
      stack[depth++] = section->vma;
    } else {
      error(at, _("unsupported IEEE expression operator"));
    }
  }
  // Exactly one value must remain. An empty expression fails here with depth 0, and two numbers
  // without an operator fail with depth 2.
  if (depth != 1) return error(start, _("expression stack mismatch"));
  value = stack[0];
  return true;
}

// Finds or creates the entry for a name index. The result is valid only until the table grows
// again.
ieee_var *ieee_reader_state::var(uint32_t index, size_t at) {
  uint64_t slot = uint64_t(index) - FIRST_NAME_INDEX;
  // A defined name costs at least a byte, so a slot at or beyond the data size cannot be genuine;
  // the limit keeps a corrupt index from forcing a huge allocation. The subtraction above wraps
  // for small indexes, which the first test rejects.
  if (index < FIRST_NAME_INDEX || slot >= size) {
    error(at, _("illegal variable index"));
    return nullptr;
  }
  if (slot >= vars.size()) vars.resize(slot + 1, ieee_var{});
  return &vars[slot];
}

// Finds or creates the entry for a defined type. It always hands back a usable type, so records
// can refer to types whose TY comes later, and a structure can contain pointers to itself.
ieee_type *ieee_reader_state::type_record(uint32_t index, size_t at) {
  uint64_t slot = uint64_t(index) - FIRST_DEFINED_TYPE;
  if (index < FIRST_DEFINED_TYPE || slot >= size) {
    error(at, _("illegal type index"));
    return nullptr;
  }
  if (slot >= types.size()) types.resize(slot + 1, ieee_type{});
  ieee_type *record = &types[slot];
  // The first mention creates an empty slot and an indirect type over it. read_ty later stores the
  // real type in that slot, which completes the types built in the meantime.
  if (!record->type) {
    record->forward = new_slot(nullptr);
    record->type = debug_make_indirect_type(handle, record->forward, nullptr);
  }
  return record;
}

// A null name leaves the type bare, as for index 0; the other rows are wrapped in a named type.
struct builtin_row {
  debug_type_kind kind;
  uint32_t size;
  bool is_unsigned;
  const char *name;
};

// Indexes 0 to 24; 14 is the quoted-string array, made apart.
constexpr builtin_row builtin_rows[] = {
    {DEBUG_KIND_VOID,  0,  false, nullptr},
    {DEBUG_KIND_VOID,  0,  false, "void"},
    {DEBUG_KIND_INT,   1,  false, "signed char"},
    {DEBUG_KIND_INT,   1,  true,  "unsigned char"},
    {DEBUG_KIND_INT,   2,  false, "signed short int"},
    {DEBUG_KIND_INT,   2,  true,  "unsigned short int"},
    {DEBUG_KIND_INT,   4,  false, "signed long"},
    {DEBUG_KIND_INT,   4,  true,  "unsigned long"},
    {DEBUG_KIND_INT,   8,  false, "signed long long"},
    {DEBUG_KIND_INT,   8,  true,  "unsigned long long"},
    {DEBUG_KIND_FLOAT, 4,  false, "float"},
    {DEBUG_KIND_FLOAT, 8,  false, "double"},
    {DEBUG_KIND_FLOAT, 12, false, "long double"},
    {DEBUG_KIND_FLOAT, 16, false, "long long double"},
    {DEBUG_KIND_ARRAY, 0,  false, "QUOTED STRING"},
    {DEBUG_KIND_INT,   4,  true,  "instruction address"},
    {DEBUG_KIND_INT,   4,  false, "int"},
    {DEBUG_KIND_INT,   4,  true,  "unsigned"},
    {DEBUG_KIND_INT,   4,  true,  "unsigned int"},
    {DEBUG_KIND_INT,   1,  false, "char"},
    {DEBUG_KIND_INT,   4,  false, "long"},
    {DEBUG_KIND_INT,   2,  false, "short"},
    {DEBUG_KIND_INT,   2,  true,  "unsigned short"},
    {DEBUG_KIND_INT,   2,  false, "short int"},
    {DEBUG_KIND_INT,   2,  false, "signed short"},
};
constexpr unsigned BUILTIN_BCD_FLOAT = 25;
// Index 32 + n is a pointer to builtin n.
constexpr unsigned BUILTIN_POINTERS = 32;
constexpr unsigned BUILTIN_INT = 16;
constexpr unsigned BUILTIN_CHAR = 19;
constexpr unsigned BUILTIN_VOID = 1;

// Builds a builtin type on first use and caches it, so repeated uses share one object. Index 51 is
// 32 + 19, a pointer to the "char" row. Failures print a message and are not cached.
debug_type *ieee_reader_state::builtin(uint32_t index, size_t at) {
  if (index < BUILTIN_TYPE_COUNT && builtins[index]) return builtins[index];
  debug_type *type = nullptr;
  if (index == BUILTIN_BCD_FLOAT) {
    error(at, _("BCD float type not supported"));
    return nullptr;
  }
  if (index >= BUILTIN_POINTERS && index < BUILTIN_POINTERS + 32) {
    // The recursion drops the index by 32. If the target fails it has already reported why, so
    // nothing more is printed for it.
    debug_type *target = builtin(index - BUILTIN_POINTERS, at);
    if (!target || index >= BUILTIN_TYPE_COUNT) {
      if (target) error(at, _("unknown builtin type"));
      return nullptr;
    }
    type = debug_make_pointer_type(handle, target);
  } else if (index < sizeof builtin_rows / sizeof builtin_rows[0]) {
    const builtin_row &row = builtin_rows[index];
    switch (row.kind) {
      case DEBUG_KIND_INT: type = debug_make_int_type(handle, row.size, row.is_unsigned); break;
      case DEBUG_KIND_FLOAT: type = debug_make_float_type(handle, row.size); break;
      case DEBUG_KIND_ARRAY:
        // Rows 19 and 16 are plain integers, so these nested calls end at once.
        type = debug_make_array_type(handle, builtin(BUILTIN_CHAR, at), builtin(BUILTIN_INT, at),
                                     0, -1, true);
        break;
      default: type = debug_make_void_type(handle); break;
    }
    if (type && row.name) type = debug_name_type(handle, row.name, type);
  } else {
    error(at, _("unknown builtin type"));
    return nullptr;
  }
  if (type) builtins[index] = type;
  return type;
}

// Reads a type index and resolves it, whichever range it falls in. Looking up a defined type may
// grow the types table, so references into that table do not survive this call.
bool ieee_reader_state::type_index(debug_type *&type, uint32_t *index_out) {
  size_t at = pos;
  uint32_t index;
  if (!number(index)) return false;
  if (index_out) *index_out = index;
  if (index < FIRST_DEFINED_TYPE) {
    type = builtin(index, at);
    return type != nullptr;
  }
  ieee_type *record = type_record(index, at);
  if (!record) return false;
  type = record->type;
  return true;
}

// Translates register numbers for two architectures and passes the others through. With arch 2,
// register 15 stays 15 and 16 becomes 18; with arch 4, register 5 becomes 4. No input descriptor
// means no translation.
uint32_t ieee_reader_state::map_register(uint32_t reg) const {
  int arch = input ? int(tarn_descriptor_arch(input)) : 0;
  if (arch == 2) return reg >= 16 ? reg + 2 : reg;
  if (arch == 4) return reg - 1;
  return reg;
}

// Searches from the newest tag back, so a later structure hides an earlier one of the same name.
// The pointer is good until another tag is added.
ieee_tag *ieee_reader_state::find_tag(const uint8_t *name, size_t length) {
  for (size_t k = tags.size(); k-- > 0;)
    if (same_name(tags[k].name, name, length)) return &tags[k];
  return nullptr;
}

// --- blocks ----------------------------------------------------------------------------

bool is_cplus_block_name(const uint8_t *name, size_t length) {
  // Bounding the length first keeps memcmp inside the constant. The empty name is excluded because
  // read_bb gives it a meaning of its own.
  return length > 0 && length <= sizeof IEEE_CPLUS_BLOCK_NAME - 1 &&
         memcmp(name, IEEE_CPLUS_BLOCK_NAME, length) == 0;
}

// The type a function block records: a function type's return type.
bool ieee_reader_state::function_of_block(uint32_t index, debug_type *&type) {
  // A builtin index is taken as the return type itself. A defined index usually names a function
  // type, which is reduced to what it returns; another kind of defined type is used as it stands.
  if (index < FIRST_DEFINED_TYPE) return true;
  if (debug_get_type_kind(handle, type) == DEBUG_KIND_FUNCTION)
    type = debug_get_return_type(handle, type);
  return type != nullptr;
}

// Opens a block: the kind byte, a number that is not used and the name are common to the kinds,
// and the rest depends on the kind. The entry is pushed last, so a block whose operands cannot be
// read leaves the stack as it was.
bool ieee_reader_state::read_bb() {
  ++pos;
  if (at_end()) return eof();
  size_t type_at = pos;
  uint8_t kind = data[pos++];
  uint32_t ignored;
  const uint8_t *name;
  size_t length;
  if (!number(ignored) || !id(name, length)) return false;
  block_entry entry{kind, nullptr, -1, false};
  bool present;
  switch (kind) {
    // A new unit drops the previous unit's names and goes back to the types saved from the global
    // block. Names from that block stay reachable through global_vars.
    case 1:
      if (!debug_set_filename(handle, copy(name, length))) return false;
      unit_seen = true;
      vars.clear();
      types = global_types;
      break;
    // The global block's names and types are not set aside here but when its BE arrives.
    case 2:
      if (!debug_set_filename(handle, "*global*")) return false;
      unit_seen = true;
      break;
    // Needs nothing but a stack entry for its BE to match.
    case 3:
      break;
    case 4:
    // Kind 6 covers three things told apart by the name: an empty name is a block inside a
    // function, the C++ block name marks a wrapper that is not a function, and any other name is a
    // function like kind 4.
    case 6: {
      bool cplus = kind == 6 && is_cplus_block_name(name, length);
      if (kind == 6 && length == 0) {
        uint32_t address;
        if (!skip_numbers(2) || !expression(address)) return false;
        if (!debug_start_block(handle, address)) return false;
        // A private kind lets read_be end a block here rather than a function.
        entry.kind = BLOCK_INNER;
        break;
      }
      if (cplus) {
        uint32_t address;
        if (!skip_numbers(2) || !expression(address)) return false;
        // The kind stays 6, so read_be still consumes the end expression, but with skip set it
        // does not end a function that was never started.
        entry.skip = true;
        break;
      }
      uint32_t index, address;
      debug_type *type;
      if (!number(ignored) || !type_index(type, &index) || !expression(address)) return false;
      if (!function_of_block(index, type)) return false;
      if (!debug_record_function(handle, copy(name, length), type, kind == 4, address))
        return false;
      // Builtin types have no argument slots, so function_type stays -1 for them and read_defaults
      // refuses such a block.
      if (index >= FIRST_DEFINED_TYPE) entry.function_type = long(index);
      break;
    }
    case 5:
      // Up to six trailing numbers may follow; the first one absent ends the list.
      for (int k = 0; k < 6; ++k) {
        if (!optional_number(ignored, present)) return false;
        if (!present) break;
      }
      // Kept on the stack so that closing a nested source block can switch back to this file.
      entry.filename = copy(name, length);
      if (!debug_start_source(handle, entry.filename)) return false;
      break;
    case 10: {
      const uint8_t *other;
      size_t other_length;
      if (!id(other, other_length) || !number(ignored) ||
          !optional_id(other, other_length, present))
        return false;
      for (int k = 0; k < 6; ++k) {
        if (!optional_number(ignored, present)) return false;
        if (!present) break;
      }
      // Supplies a file name only if no unit has set one yet, so it does not override a type-1 or
      // type-2 block.
      if (!unit_seen) {
        if (!debug_set_filename(handle, copy(name, length))) return false;
        unit_seen = true;
      }
      break;
    }
    case 11:
      if (!skip_numbers(2) || !expression(ignored) || !optional_number(ignored, present))
        return false;
      break;
    default:
      return error(type_at, _("unknown BB type"));
  }
  // With 16 blocks open, the seventeenth is refused even if its operands were good.
  if (blocks.size() == BLOCK_STACK_SIZE) return plain_error(_("stack overflow"));
  blocks.push_back(entry);
  return true;
}

// Closes the innermost block. The popped entry decides which operands the BE carries, so a BB and
// BE that do not pair up would misread what follows.
bool ieee_reader_state::read_be() {
  ++pos;
  if (blocks.empty()) return error(pos, _("stack underflow"));
  block_entry entry = blocks.back();
  blocks.pop_back();
  uint32_t value;
  switch (entry.kind) {
    case 2:
      // Saved by copy at this point, so names and types that later units add do not alter the
      // snapshot. The slots behind the types are shared between the copies.
      global_vars = vars;
      global_types = types;
      return true;
    case 4:
    case 6:
      if (!expression(value)) return false;
      // The end passed on is one more than the recorded value: 0x10f in the record becomes 0x110.
      return entry.skip || debug_end_function(handle, value + 1);
    case 5:
      // The closed entry is already popped, so this finds the nearest enclosing source block and
      // makes its file current again. With none left, nothing changes.
      for (size_t k = blocks.size(); k-- > 0;)
        if (blocks[k].kind == 5) return debug_start_source(handle, blocks[k].filename);
      return true;
    case 11:
      // The value is of no use here, but it must be consumed so that pos lands on the next record.
      return expression(value);
    case BLOCK_INNER:
      return expression(value) && debug_end_block(handle, value + 1);
    default:
      return true;
  }
}

// Gives a name to an index. A repeated NN for one index replaces the name and leaves the type,
// class and slot as they were.
bool ieee_reader_state::read_nn() {
  ++pos;
  size_t at = pos;
  uint32_t index;
  const uint8_t *name;
  size_t length;
  if (!number(index)) return false;
  ieee_var *v = var(index, at);
  if (!v || !id(name, length)) return false;
  v = &vars[index - FIRST_NAME_INDEX];
  v->name = name;
  v->length = length;
  return true;
}

// --- types -----------------------------------------------------------------------------

template <typename T>
T *pool_array(debug_handle *handle, const std::vector<T> &items) {
  // Copies a list into the handle's memory with one element to spare. Walkers such as field_named
  // take that element as the null end of the list; nothing writes it here, so the allocator has to
  // return zeroed memory.
  auto *array = static_cast<T *>(debug_alloc(handle, (items.size() + 1) * sizeof(T)));
  for (size_t k = 0; k < items.size(); ++k) array[k] = items[k];
  return array;
}

// Defines one type: its index, the name mark, a name index, a code letter and operands that depend
// on the letter. The switch builds the bare type; naming, tagging and storing follow for all codes
// together.
bool ieee_reader_state::read_ty() {
  size_t start = pos;
  ++pos;
  size_t at = pos;
  uint32_t index;
  if (!number(index)) return false;
  if (index < FIRST_DEFINED_TYPE) return error(at, _("illegal type index"));
  // Called before the operands are read, so the forward slot exists and an operand may refer to
  // the type being defined.
  if (!type_record(index, at)) return false;
  if (at_end()) return eof();
  if (peek() != IEEE_NAME_MARK) return error(pos, _("unknown TY code"));
  ++pos;
  size_t name_at = pos;
  uint32_t name_index;
  if (!number(name_index)) return false;
  ieee_var *v = var(name_index, name_at);
  if (!v) return false;
  if (!v->name) return error(name_at, _("undefined variable in TY"));
  // These point into the data and stay valid even when reading the operands makes the tables grow.
  const uint8_t *name = v->name;
  size_t name_length = v->length;
  size_t code_at = pos;
  // The code arrives as an ordinary number and is compared with character constants.
  uint32_t code;
  if (!number(code)) return false;

  debug_type *type = nullptr;
  debug_type **arg_slots = nullptr;
  unsigned arg_count = 0;
  uint32_t bitsize = 0;
  bool tagged = false;  // a structure: tagged through a tag record
  debug_field **struct_fields = nullptr;
  var_class new_class = VAR_UNKNOWN;
  debug_type **return_slot = nullptr;
  uint32_t a, b, c, d;
  bool present;
  const uint8_t *text;
  size_t text_length;
  debug_type *t;
  switch (code) {
    case '!':
      if (!number(a)) return false;
      type = debug_make_int_type(handle, a, false);
      break;
    case 'A':
    case 'a':
      if (!type_index(t) || !number(a) || !number(b)) return false;
      type = debug_make_array_type(handle, t, builtin(BUILTIN_INT, code_at), int32_t(a),
                                   int32_t(b), false);
      break;
    case 'E':
    case 'N': {
      std::vector<const char *> names;
      std::vector<int32_t> values;
      // 'E' has one leading number, which is not used, and counts its values itself; 'N' gives a
      // value after each name. In 'E' the names red, green, blue become 0, 1, 2.
      if (code == 'E' && !number(a)) return false;
      for (;;) {
        if (!optional_id(text, text_length, present)) return false;
        if (!present) break;
        uint32_t value = uint32_t(values.size());
        if (code == 'N' && !number(value)) return false;
        // The value has been read by now, so skipping the nameless entry leaves pos on the next
        // one.
        if (code == 'N' && text_length == 0) continue;
        names.push_back(copy(text, text_length));
        values.push_back(int32_t(value));
      }
      type = debug_make_enum_type(handle, pool_array(handle, names), pool_array(handle, values));
      break;
    }
    case 'G':
    case 'S':
    case 'U': {
      std::vector<debug_field *> fields;
      if (!number(a)) return false;
      for (;;) {
        if (!optional_id(text, text_length, present)) return false;
        if (!present) break;
        int32_t bitpos, field_bits;
        // 'G' gives a position and a size in bits for each field; 'S' and 'U' give just an offset
        // and take the size from the field's type.
        if (code == 'G') {
          if (!type_index(t) || !number(b) || !number(c)) return false;
          bitpos = int32_t(b);
          field_bits = int32_t(c);
        } else {
          uint32_t field_index;
          if (!type_index(t, &field_index) || !number(b)) return false;
          field_bits = 0;
          // The entry is sure to exist because type_index has just created or found it. A size is
          // known only if the type's 'g' record has already been read.
          if (field_index >= FIRST_DEFINED_TYPE)
            field_bits = int32_t(types[field_index - FIRST_DEFINED_TYPE].bitsize);
          // The offset counts bits for a bit-field type and bytes otherwise: 4 on a plain field
          // becomes bit 32, while 35 on a 3-bit field stays 35.
          bitpos = field_bits ? int32_t(b) : int32_t(b * 8);
        }
        fields.push_back(debug_make_field(handle, copy(text, text_length), t, bitpos, field_bits,
                                          DEBUG_VISIBILITY_PUBLIC));
      }
      struct_fields = pool_array(handle, fields);
      type = debug_make_struct_type(handle, code != 'U', a, struct_fields);
      tagged = true;
      break;
    }
    case 'O':
    case 'P':
      if (!type_index(t)) return false;
      type = debug_make_pointer_type(handle, t);
      break;
    case 'R':
      if (!number(a) || !number(b) || !number(c) || !number(d)) return false;
      // The third number marks a signed base type when nonzero and the fourth is its size in
      // bytes; the first two are the bounds.
      type = debug_make_range_type(handle, debug_make_int_type(handle, d, c == 0), int32_t(a),
                                   int32_t(b));
      break;
    case 'T':
      if (!type_index(type)) return false;
      break;
    case 'V':
      type = debug_make_void_type(handle);
      break;
    case 'X':
      if (!number(a) || !type_index(t) || !number(b)) return false;
      for (;;) {
        if (!optional_id(text, text_length, present)) return false;
        if (!present) break;
      }
      // A reference record finds the function by name, so a nameless function type needs no slot
      // for its return type.
      if (name_length > 0) t = slotted_pointer(t, &return_slot);
      type = debug_make_function_type(handle, t, nullptr, false);
      new_class = VAR_EXTERNAL;
      break;
    case 'Z':
      // The number counts the elements, as the writer gives it.
      if (!type_index(t) || !number(a)) return false;
      // Bounds are inclusive: 10 elements give 0 to 9, and 0 elements give an upper bound of -1.
      type = debug_make_array_type(handle, t, builtin(BUILTIN_INT, code_at), 0,
                                   int32_t(a) - 1, false);
      break;
    case 'c':
    case 'd':
      if (!id(text, text_length)) return false;
      type = debug_make_complex_type(handle, code == 'c' ? 4 : 8);
      break;
    case 'f':
      return error(code_at, _("Pascal file name not supported"));
    case 'g': {
      if (!number(a) || !number(bitsize)) return false;
      size_t base_at = pos;
      uint32_t base_index;
      if (!optional_number(base_index, present)) return false;
      if (present) {
        // The number read was only a probe for whether a base type is present. Stepping back lets
        // type_index read it again and resolve it; without one the base is a 4-byte integer.
        pos = base_at;
        if (!type_index(type)) return false;
      } else {
        type = debug_make_int_type(handle, 4, a == 0);
      }
      break;
    }
    case 'n':
      if (!number(a) || !type_index(t)) return false;
      // One qualifier per record, so a type that is both const and volatile takes two nested
      // records.
      if (a == 1)
        type = debug_make_const_type(handle, t);
      else if (a == 2)
        type = debug_make_volatile_type(handle, t);
      else
        return error(start, _("unsupported qualifier"));
      break;
    case 's':
      if (!number(a) || !type_index(t)) return false;
      type = debug_make_set_type(handle, t, false);
      break;
    case 'x': {
      debug_type *return_type;
      uint32_t count;
      if (!skip_numbers(3) || !type_index(return_type) || !number(count)) return false;
      debug_type **args = nullptr;
      bool varargs = false;
      // This count means the arguments are unknown and leaves args null, which differs from a
      // count of 0 with its empty list. read_class relies on the difference.
      if (count != 0xffffffff) {
        // Each type index takes at least one byte, so a count above the remaining bytes is
        // impossible. Checking before the vector is made avoids a huge allocation.
        if (count > size - pos) return eof();
        std::vector<debug_type *> list(count);
        for (uint32_t k = 0; k < count; ++k)
          if (!type_index(list[k])) return false;
        if (!list.empty()) {
          // A pointer to void in last place stands for a variable argument list. The list (int,
          // pointer to void) becomes one int argument with varargs set.
          debug_type *last = list.back();
          if (debug_get_type_kind(handle, last) == DEBUG_KIND_POINTER &&
              debug_get_type_kind(handle, debug_get_target_type(handle, last)) ==
                  DEBUG_KIND_VOID) {
            list.pop_back();
            varargs = true;
          }
        }
        arg_count = unsigned(list.size());
        // Allocated once at its final size, because the indirect types below keep the addresses of
        // its elements.
        arg_slots = static_cast<debug_type **>(
            debug_alloc(handle, (list.size() + 1) * sizeof(debug_type *)));
        for (size_t k = 0; k < list.size(); ++k) {
          // Only pointers can turn into references later, so other arguments go into the list
          // directly.
          if (debug_get_type_kind(handle, list[k]) != DEBUG_KIND_POINTER) continue;
          arg_slots[k] = list[k];
          list[k] = debug_make_indirect_type(handle, &arg_slots[k], nullptr);
        }
        args = pool_array(handle, list);
      }
      if (!number(a) || !optional_number(b, present)) return false;
      if (name_length > 0) return_type = slotted_pointer(return_type, &return_slot);
      type = debug_make_function_type(handle, return_type, args, varargs);
      new_class = VAR_FUNCTION;
      break;
    }
    default:
      return error(code_at, _("unknown TY code"));
  }
  if (!type) return false;

  // The table may have grown while the operands were read.
  v = &vars[name_index - FIRST_NAME_INDEX];
  // Stored with the name so that read_reference can tell functions from data that share it.
  if (new_class != VAR_UNKNOWN) v->cls = new_class;
  if (return_slot) v->pslot = return_slot;
  // A nameless type is stored bare. For 'T' the name names the type, for enumerations and
  // structures it is a tag, and for the other codes it stays with the variable entry alone.
  if (name_length > 0) {
    const char *copied = nullptr;
    switch (code) {
      case 'T':
        copied = copy(name, name_length);
        type = debug_name_type(handle, copied, type);
        break;
      case 'E':
      case 'N':
        copied = copy(name, name_length);
        type = debug_tag_type(handle, copied, type);
        break;
      default:
        if (tagged) {
          copied = copy(name, name_length);
          // The tag goes around an indirect type, not the structure itself. read_class can then
          // put a class into the slot, and whatever refers to the tag sees the class.
          ieee_tag tag{copied, nullptr, new_slot(type), struct_fields, nullptr};
          tag.type = debug_tag_type(handle, copied,
                                    debug_make_indirect_type(handle, tag.slot, copied));
          type = tag.type;
          tags.push_back(tag);
        }
        break;
    }
    if (!type) return false;
  }
  // Kept on the name as well, since read_class looks up a method's function type by the function's
  // name.
  v->type = type;
  // Taken only now because reading the operands may have moved the table.
  ieee_type &record = types[index - FIRST_DEFINED_TYPE];
  record.type = type;
  record.arg_slots = arg_slots;
  record.arg_count = arg_count;
  record.bitsize = bitsize;
  // Completes the types that were built on the placeholder before this record.
  if (record.forward) *record.forward = type;
  return true;
}

// --- attributes ------------------------------------------------------------------------

bool ieee_reader_state::required_asn(uint32_t &value) {
  if (pos + 1 >= size) return eof();
  if (data[pos] != IEEE_ASN || data[pos + 1] != IEEE_NAME_MARK)
    return error(pos, _("missing required ASN"));
  pos += 2;
  uint32_t ignored;
  return number(ignored) && expression(value);
}

// The string counterpart of required_asn: an ATN record with type 0 and the text attribute, whose
// payload is the name. The pointer returned refers to the data.
bool ieee_reader_state::required_atn65(const uint8_t *&name, size_t &length) {
  if (pos + 1 >= size) return eof();
  size_t start = pos;
  if (data[pos] != IEEE_ATN || data[pos + 1] != IEEE_NAME_MARK)
    return error(pos, _("missing required ATN65"));
  pos += 2;
  uint32_t ignored, type, attribute;
  if (!number(ignored) || !number(type) || !number(attribute)) return false;
  if (type != 0 || attribute != IEEE_ATN_TEXT) return error(start, _("bad ATN65 record"));
  return id(name, length);
}

// Handles one attribute record. The caller has checked both leading bytes, so they are skipped
// here. The name, type and attribute are common, and the attribute then decides which operands and
// which following ASN or ATN records belong to it.
bool ieee_reader_state::read_atn() {
  pos += 2;
  size_t name_at = pos;
  uint32_t name_index;
  if (!number(name_index)) return false;
  size_t type_at = pos;
  debug_type *type;
  uint32_t type_number;
  if (!number(type_number)) return false;
  pos = type_at;
  if (!type_index(type)) return false;
  size_t attribute_at = pos;
  uint32_t attribute;
  if (!number(attribute)) return false;
  uint32_t ignored;
  bool present;

  // Stands in for the table entry when the name index is 0, so the code below can store through v
  // without testing for a name.
  ieee_var dummy{};
  ieee_var *v = &dummy;
  if (name_index > 0 && name_index < FIRST_NAME_INDEX) {
    if (attribute != 9) return error(name_at, _("illegal variable index"));
    return number(ignored);
  }
  if (name_index >= FIRST_NAME_INDEX) {
    v = var(name_index, name_at);
    if (!v) return false;
    if (!v->name) {
      // A misc record may use an index that no NN has named. It gets an empty name, and the byte
      // behind it is static because the entry keeps the pointer after this call.
      if (attribute != IEEE_ATN_MISC) return error(name_at, _("undefined variable in ATN"));
      static const uint8_t empty = 0;
      v->name = &empty;
      v->length = 0;
    }
  }
  // Keeps the type as read. The indirect type made below goes to the debug calls, while the slot
  // is reached through pslot.
  v->type = type;
  switch (attribute) {
    // For these attributes a later C++ reference record may declare the variable to be a
    // reference, so a pointer type is made replaceable before it is recorded.
    case 1: case 2: case 3: case 5: case 8: case 10:
      type = slotted_pointer(type, &v->pslot);
      break;
    default:
      break;
  }
  const char *name = copy(v->name, v->length);
  uint32_t value;
  switch (attribute) {
    case IEEE_ATN_AUTOMATIC:
      v->cls = VAR_LOCAL;
      return number(value) && debug_record_variable(handle, name, type, DEBUG_VAR_LOCAL, value);
    case IEEE_ATN_REGISTER:
      v->cls = VAR_LOCAL;
      return number(value) &&
             debug_record_variable(handle, name, type, DEBUG_VAR_REGISTER, map_register(value));
    case IEEE_ATN_STATIC: {
      if (!required_asn(value)) return false;
      // A static directly within a function block counts as local, both for the debug call and for
      // how a reference record must ask for it.
      bool in_function = !blocks.empty() && (blocks.back().kind == 4 || blocks.back().kind == 6);
      v = name_index ? &vars[name_index - FIRST_NAME_INDEX] : &dummy;
      v->cls = in_function ? VAR_LOCAL : VAR_STATIC;
      return debug_record_variable(handle, name, type,
                                   in_function ? DEBUG_VAR_LOCAL_STATIC : DEBUG_VAR_STATIC, value);
    }
    case 4:
    case 5:
      // Nothing is recorded for an external name; the class is noted so that a reference record
      // can match it.
      v->cls = VAR_EXTERNAL;
      return true;
    case IEEE_ATN_LINE: {
      uint32_t line;
      if (!number(line) || !number(ignored) || !optional_number(ignored, present)) return false;
      // The second optional number is looked for only if the first was there. The address of the
      // line then comes from the ASN record that must follow.
      if (present && !optional_number(ignored, present)) return false;
      return required_asn(value) && debug_record_line(handle, line, value);
    }
    case IEEE_ATN_GLOBAL:
      v->cls = VAR_GLOBAL;
      if (!required_asn(value)) return false;
      return debug_record_variable(handle, name, type, DEBUG_VAR_GLOBAL, value);
    case 9:
      return number(ignored);
    case 10:
      v->cls = VAR_LOCAL;
      return number(value) && optional_number(ignored, present) &&
             debug_record_variable(handle, name, type, DEBUG_VAR_REGISTER, value);
    case 11:
      error(attribute_at, _("unsupported ATN11"));
      return true;
    case 12:
      if (!number(ignored) || !number(ignored)) return false;
      for (int k = 0; k < 3; ++k) {
        if (!optional_number(ignored, present)) return false;
        if (!present) break;
      }
      // Reported but not fatal. The operands were consumed above, so reading goes on at the next
      // record.
      error(attribute_at, _("unsupported ATN12"));
      return true;
    case 16:
      if (!number(ignored) || !optional_number(ignored, present)) return false;
      if (present) {
        if (!optional_number(ignored, present)) return false;
        const uint8_t *text;
        size_t length;
        if (present && !optional_id(text, length, present)) return false;
      }
      // The ASN is optional here, so it is read only if it is next; otherwise that byte belongs to
      // another record.
      if (!at_end() && peek() == IEEE_ASN) return required_asn(value);
      return true;
    case 19: {
      uint32_t g = 0;
      if (!number(ignored) || !optional_number(g, present)) return false;
      if (!required_asn(value)) return false;
      // Recorded with a void type whatever type the ATN named. It is global if the optional number
      // is present and nonzero, static otherwise.
      return debug_record_variable(handle, name, debug_make_void_type(handle),
                                   present && g ? DEBUG_VAR_GLOBAL : DEBUG_VAR_STATIC, value);
    }
    case 62:
    case 63:
    case 64: {
      uint32_t kind, count;
      if (!number(kind) || !number(count)) return false;
      const uint8_t *text;
      size_t length;
      size_t id_at = pos;
      if (!optional_id(text, length, present)) return false;
      // C++ data travels as a misc record of a certain kind, whose count covers the ASN and ATN
      // records that follow. Other misc records are stepped over below, one record per count.
      if (attribute == IEEE_ATN_MISC && kind == IEEE_MISC_CPLUS) {
        if (present) return error(id_at, _("unexpected string in C++ misc"));
        return read_cplus_group(attribute_at, count);
      }
      for (uint32_t k = 0; k < count; ++k) {
        if (at_end()) return eof();
        if (peek() == IEEE_ASN) {
          if (!required_asn(value)) return false;
        } else if (peek() == IEEE_ATN) {
          if (!required_atn65(text, length)) return false;
        } else {
          return error(pos, _("bad misc record"));
        }
      }
      return true;
    }
    default:
      return error(attribute_at, _("unknown ATN type"));
  }
}

// --- C++ groups ------------------------------------------------------------------------

bool ieee_reader_state::read_cplus_group(size_t start, uint32_t count) {
  size_t letter_at = pos;
  uint32_t letter;
  if (!required_asn(letter)) return false;
  const uint8_t *text;
  size_t length;
  uint32_t value;
  switch (letter) {
    case 'T':
      return read_class(start, count);
    case 'B':
      return read_defaults(start, count);
    case 'R':
      return read_reference(start);
    case 'M':
      if (!required_asn(value)) return false;
      return at_end() || peek() != IEEE_ATN || required_atn65(text, length);
    case 'z':
      return required_atn65(text, length) && required_atn65(text, length) &&
             required_atn65(text, length) && required_asn(value);
    default:
      return error(letter_at, _("unrecognized C++ misc record"));
  }
}

// Uses the two low bits of the flags. The value 3 has no meaning here and comes back as
// DEBUG_VISIBILITY_IGNORE, which the callers treat as an error.
debug_visibility visibility_of(uint32_t flags) {
  switch (flags & 3) {
    case 0: return DEBUG_VISIBILITY_PUBLIC;
    case 1: return DEBUG_VISIBILITY_PRIVATE;
    case 2: return DEBUG_VISIBILITY_PROTECTED;
    default: return DEBUG_VISIBILITY_IGNORE;
  }
}

// Collects the overloads of one method name, which may be scattered over the group, until the
// class is built.
struct method_being_read {
  const char *name;
  std::vector<debug_method_variant *> variants;
};

// Turns a tagged structure into a class. Items are read until the record count is used up; data
// members and bases take their positions from the structure's fields, and the finished class
// replaces the structure in the tag's slot. The structure's TY record must therefore come first.
bool ieee_reader_state::read_class(size_t start, uint32_t count) {
  uint32_t kind;
  const uint8_t *class_name;
  size_t class_length;
  if (!required_asn(kind) || !required_atn65(class_name, class_length)) return false;
  // The letter, the kind and the class name have used three of the counted records. The variable
  // is signed so that a count below 3, or an item larger than what is left, simply ends the loop.
  long left = long(count) - 3;
  ieee_tag *tag = find_tag(class_name, class_length);
  if (!tag) return error(start, _("undefined C++ object"));
  size_t tag_number = size_t(tag - tags.data());
  debug_field **struct_fields = debug_get_fields(handle, tag->type);
  std::vector<debug_field *> fields;
  std::vector<debug_baseclass *> bases;
  std::vector<method_being_read> methods;
  debug_type *vptrbase = nullptr;
  bool ownvptr = false;
  // Walks the null-terminated field list and also reports the position found. A null list finds
  // nothing.
  auto field_named = [&](const uint8_t *name, size_t length, size_t &position) -> debug_field * {
    for (position = 0; struct_fields && struct_fields[position]; ++position)
      if (same_name(struct_fields[position]->name, name, length)) return struct_fields[position];
    return nullptr;
  };
  while (left > 0) {
    size_t at = pos;
    uint32_t letter, flags, value;
    const uint8_t *a, *b;
    size_t a_length, b_length;
    if (!required_asn(letter)) return false;
    switch (letter) {
      case 'b': {
        // Each item subtracts the number of records it takes, its letter included: the letter,
        // flags, base name, value and field name make 5.
        left -= 5;
        if (!required_asn(flags) || !required_atn65(a, a_length) || !required_asn(value) ||
            !required_atn65(b, b_length))
          return false;
        // The operands have been consumed, so the item can be dropped without losing the place in
        // the group.
        if (flags & 0x10) break;
        // A base must come with either a field name and value 0, or no field name and a nonzero
        // value; other mixes are refused.
        if ((value == 0) != (b_length > 0)) return error(at, _("unsupported C++ object type"));
        debug_type *base = debug_find_tagged_type(handle, copy(a, a_length));
        if (!base) return error(at, _("C++ base class not defined"));
        int32_t bitpos = 0;
        // The base's position is that of the field which holds it in the structure. Without a
        // field name it stays 0.
        if (b_length > 0) {
          if (!struct_fields) return error(at, _("C++ object has no fields"));
          size_t position;
          debug_field *field = field_named(b, b_length, position);
          if (!field) return error(at, _("C++ base class not found in container"));
          bitpos = debug_get_field_bitpos(handle, field);
        }
        bases.push_back(debug_make_baseclass(
            handle, base, bitpos, (flags & 2) != 0,
            (flags & 1) ? DEBUG_VISIBILITY_PRIVATE : DEBUG_VISIBILITY_PUBLIC));
        break;
      }
      case 'd': {
        left -= 4;
        if (!required_asn(flags) || !required_atn65(a, a_length) || !required_atn65(b, b_length))
          return false;
        debug_visibility visibility = visibility_of(flags);
        if (visibility == DEBUG_VISIBILITY_IGNORE)
          return error(at, _("unknown C++ visibility"));
        // Such a member is static and has no place in the structure. Its type comes from the
        // variable with the second name, or is void if this unit has none.
        if (flags & 4) {
          debug_type *type = nullptr;
          for (const ieee_var &v : vars)
            if (v.name && v.length == b_length && memcmp(v.name, b, b_length) == 0) {
              type = v.type;
              break;
            }
          if (!type) type = builtin(BUILTIN_VOID, at);
          fields.push_back(debug_make_static_member(handle, copy(a, a_length), type,
                                                    copy(b, b_length), visibility));
          break;
        }
        if (!struct_fields) return error(at, _("C++ object has no fields"));
        size_t position;
        debug_field *field = field_named(b, b_length, position);
        if (!field) return error(at, _("C++ data member not found in container"));
        debug_type *type = debug_get_field_type(handle, field);
        if (debug_get_type_kind(handle, type) == DEBUG_KIND_POINTER) {
          // The slots follow the structure's own fields, which a reference
          // record searches; a second class group may list others.
          ieee_tag &t = tags[tag_number];
          size_t own = 0, count = 0;
          while (t.fields && t.fields[count]) ++count;
          while (own < count && !same_name(t.fields[own]->name, b, b_length)) ++own;
          if (own < count) {
            // Allocated once per tag and then reused, because indirect types made for earlier
            // members hold addresses inside this array.
            if (!t.field_slots)
              t.field_slots = static_cast<debug_type **>(
                  debug_alloc(handle, (count + 1) * sizeof(debug_type *)));
            t.field_slots[own] = type;
            // Lets a later reference record change this member's type after the class has been
            // built.
            type = debug_make_indirect_type(handle, &t.field_slots[own], nullptr);
          }
        }
        int32_t bitpos = debug_get_field_bitpos(handle, field);
        int32_t bitsize = debug_get_field_bitsize(handle, field);
        if (bitpos == -1 || bitsize == -1) return error(at, _("bad C++ field bit pos or size"));
        fields.push_back(
            debug_make_field(handle, copy(a, a_length), type, bitpos, bitsize, visibility));
        break;
      }
      case 'm':
      case 'v': {
        // 'v' has one record more than 'm', the vtable offset, which stands before the final
        // value.
        left -= letter == 'v' ? 6 : 5;
        uint32_t voffset = 0;
        if (!required_asn(flags) || !required_atn65(a, a_length) || !required_atn65(b, b_length))
          return false;
        if (letter == 'v' && !required_asn(voffset)) return false;
        if (!required_asn(value)) return false;
        if (flags & 0x10) break;
        debug_type *type = nullptr;
        for (size_t k = 0; k < vars.size() && !type; ++k) {
          const ieee_var &v = vars[k];
          // The function is found by its full name among this unit's variables, where its TY
          // record left the function type. The loop ends once a method type is made.
          if (!v.name || v.length != b_length || memcmp(v.name, b, b_length) != 0) continue;
          if (debug_get_type_kind(handle, v.type) != DEBUG_KIND_FUNCTION)
            return error(at, _("bad type for C++ method function"));
          bool varargs;
          debug_type *return_type = debug_get_return_type(handle, v.type);
          debug_type **args = debug_get_parameter_types(handle, v.type, &varargs);
          // Null args mean the function type was made without argument information, so no method
          // type can be derived from it.
          if (!return_type || !args)
            return error(at, _("no type information for C++ method function"));
          type = debug_make_method_type(handle, return_type, tags[tag_number].type, args,
                                        varargs);
        }
        // No variable with this name: the method is still listed, as a function returning void
        // with unknown arguments.
        if (!type)
          type = debug_make_function_type(handle, builtin(BUILTIN_VOID, at), nullptr, false);
        debug_visibility visibility = visibility_of(flags);
        if (visibility == DEBUG_VISIBILITY_IGNORE)
          return error(at, _("unknown C++ visibility"));
        bool constp = flags & 0x20, volatilep = flags & 0x40;
        debug_method_variant *variant;
        if (flags & 4) {
          if (letter == 'v') return error(at, _("C++ static virtual method"));
          variant = debug_make_static_method_variant(handle, copy(b, b_length), type, visibility,
                                                     constp, volatilep);
        } else {
          // Only a virtual method passes the class type along; for the others voffset is still 0.
          variant = debug_make_method_variant(handle, copy(b, b_length), type, visibility, constp,
                                              volatilep, voffset,
                                              letter == 'v' ? tags[tag_number].type : nullptr);
        }
        method_being_read *method = nullptr;
        for (method_being_read &m : methods)
          if (same_name(m.name, a, a_length)) method = &m;
        if (!method) {
          methods.push_back({copy(a, a_length), {}});
          // Taken after push_back, since adding an element may move the others.
          method = &methods.back();
        }
        method->variants.push_back(variant);
        break;
      }
      case 'o':
        if (!required_asn(flags)) return false;
        // The flags decide how many records follow, so left is reduced here rather than before
        // they are read. The content itself is not used.
        if (flags & 4) {
          left -= 4;
          if (!required_atn65(a, a_length) || !required_asn(value)) return false;
        } else if (flags & 8) {
          left -= 3;
          if (!required_atn65(a, a_length)) return false;
        } else {
          return error(at, _("unrecognized C++ object overhead spec"));
        }
        break;
      case 'z':
        left -= 5;
        if (!required_atn65(a, a_length) || !required_asn(value) ||
            !required_atn65(b, b_length) || !required_asn(value))
          return false;
        // An empty second name says the class has its own vtable pointer; otherwise it names the
        // tagged class that supplies it.
        if (b_length == 0) {
          ownvptr = true;
        } else {
          vptrbase = debug_find_tagged_type(handle, copy(b, b_length));
          if (!vptrbase) return error(at, _("undefined C++ vtable"));
        }
        break;
      default:
        return error(at, _("unrecognized C++ object spec"));
    }
  }
  // Built after the loop, when the variants of every name are complete.
  std::vector<debug_method *> made;
  for (const method_being_read &m : methods)
    made.push_back(debug_make_method(handle, m.name, pool_array(handle, m.variants)));
  ieee_tag &t = tags[tag_number];
  // The size is taken from the structure while it is still in the slot, so this has to come before
  // the slot is overwritten. Empty lists are passed as null.
  debug_type *klass = debug_make_class_type(
      handle, kind != 'u', debug_get_type_size(handle, *t.slot),
      fields.empty() ? nullptr : pool_array(handle, fields),
      bases.empty() ? nullptr : pool_array(handle, bases),
      made.empty() ? nullptr : pool_array(handle, made), vptrbase, ownvptr);
  if (!klass) return false;
  *t.slot = klass;
  return true;
}

// Reads a function's default arguments and, after them, the parameters that are references. The
// defaults are read only to get past them; the references change the function's argument types.
// The group must stand directly in a function block with a defined type.
bool ieee_reader_state::read_defaults(size_t start, uint32_t count) {
  if (blocks.empty() || (blocks.back().kind != 4 && blocks.back().kind != 6) ||
      blocks.back().function_type < 0)
    return error(start, _("C++ default values not in a function"));
  const uint8_t *text;
  size_t length;
  uint32_t defaults, value;
  if (!required_atn65(text, length) || !required_asn(defaults)) return false;
  // The letter, the function name and the number of defaults are already read; what remains covers
  // the defaults and then one ASN per reference parameter.
  long left = long(count) - 3;
  for (uint32_t k = 0; k < defaults && left > 0; ++k) {
    size_t at = pos;
    uint32_t kind;
    if (!required_asn(kind)) return false;
    --left;
    switch (kind) {
      // The kind decides what follows: nothing for 0 and 4, a number for 1 and 2, a string for 3
      // and 7.
      case 0: case 4: break;
      case 1: case 2:
        if (!required_asn(value)) return false;
        --left;
        break;
      case 3: case 7:
        if (!required_atn65(text, length)) return false;
        --left;
        break;
      default:
        return error(at, _("unrecognized C++ default type"));
    }
  }
  // A unit begun inside the function may have reset the type table.
  size_t function_type = size_t(blocks.back().function_type) - FIRST_DEFINED_TYPE;
  // Has null arg_slots, so an index outside the table ends in the error below instead of a read
  // beyond the vector.
  ieee_type none{};
  ieee_type &record = function_type < types.size() ? types[function_type] : none;
  for (; left > 0; --left) {
    size_t at = pos;
    uint32_t position;
    if (!required_asn(position)) return false;
    // Positions count from 1, so position 2 is arg_slots[1]. The range is tested before the slot
    // is read.
    if (!record.arg_slots || position < 1 || position > record.arg_count ||
        debug_get_type_kind(handle, record.arg_slots[position - 1]) != DEBUG_KIND_POINTER)
      return error(at, _("reference parameter is not a pointer"));
    // The function type reaches this parameter through the slot, so the store on the next line
    // changes it in place.
    debug_type **slot = &record.arg_slots[position - 1];
    *slot = debug_make_reference_type(handle, debug_get_target_type(handle, *slot));
  }
  return true;
}

// Turns a pointer into a reference for a class member (kind 3), a global or external name (0), a
// static (1) or a local (2). It finds the slot made when the item was recorded and replaces its
// content, so the item must come before this record.
bool ieee_reader_state::read_reference(size_t start) {
  uint32_t kind;
  const uint8_t *class_name = nullptr, *name;
  size_t class_length = 0, length;
  if (!required_asn(kind)) return false;
  if (kind == 3 && !required_atn65(class_name, class_length)) return false;
  if (!required_atn65(name, length)) return false;
  debug_type **slot = nullptr;
  // An unknown class is not reported at this point; slot stays null and the general message below
  // covers it.
  if (kind == 3) {
    ieee_tag *tag = find_tag(class_name, class_length);
    if (tag) {
      if (!debug_get_fields(handle, tag->type)) {
        fprintf(stderr, "%s: 0x%lx: %s (0x%x)\n", file_name(), static_cast<unsigned long>(start),
                "C++ reference in class with no fields", start < size ? data[start] : 0u);
        return false;
      }
      // The member's slot is found among the structure's own fields, in
      // whose order the class group made the slots.
      for (size_t k = 0; tag->fields && tag->fields[k]; ++k)
        if (same_name(tag->fields[k]->name, name, length)) {
          // A slot exists only if the class group listed the member with a pointer type. The first
          // field with the name settles the search either way.
          if (tag->field_slots && tag->field_slots[k]) slot = &tag->field_slots[k];
          break;
        }
    }
  } else if (kind <= 2) {
    // Functions fit both the global and the static kind, because their TY record sets VAR_FUNCTION
    // without saying which they are.
    auto fits = [&](var_class cls) {
      switch (kind) {
        case 0: return cls == VAR_GLOBAL || cls == VAR_EXTERNAL || cls == VAR_FUNCTION;
        case 1: return cls == VAR_STATIC || cls == VAR_FUNCTION;
        default: return cls == VAR_LOCAL;
      }
    };
    for (const std::vector<ieee_var> *table : {&vars, &global_vars}) {
      // The highest index wins, so of several variables with one name the last in the table is
      // changed. This unit's names are tried before those of the global block.
      for (size_t k = table->size(); k-- > 0 && !slot;) {
        const ieee_var &v = (*table)[k];
        if (v.name && v.length == length && memcmp(v.name, name, length) == 0 && v.pslot &&
            fits(v.cls))
          slot = v.pslot;
      }
      if (slot) break;
    }
  } else {
    return error(start, _("unrecognized C++ reference type"));
  }
  // Also reached when the item was found but had no pointer type, as no slot was made for it then.
  if (!slot) return error(start, _("C++ reference not found"));
  if (debug_get_type_kind(handle, *slot) != DEBUG_KIND_POINTER)
    return error(start, _("C++ reference is not pointer"));
  *slot = debug_make_reference_type(handle, debug_get_target_type(handle, *slot));
  return true;
}

}  // namespace

// Reads the whole buffer and returns false on the first failure; whatever was recorded on the
// handle until then stays there. The input may be null, which costs the file name in messages,
// section lookups and register mapping.
bool read_ieee_debugging_info(debug_handle *handle, tarn_descriptor *input, const uint8_t *bytes,
                              size_t size) {
  ieee_reader_state state{handle, input, bytes, size};
  while (!state.at_end()) {
    size_t at = state.pos;
    uint8_t record = state.peek();
    bool ok;
    switch (record) {
      case IEEE_BB: ok = state.read_bb(); break;
      case IEEE_BE: ok = state.read_be(); break;
      case IEEE_NN: ok = state.read_nn(); break;
      case IEEE_TY: ok = state.read_ty(); break;
      case IEEE_ATN:
        // read_atn skips two bytes without looking, so both the length and the second byte are
        // checked here.
        if (at + 1 >= size) return state.eof();
        if (bytes[at + 1] != IEEE_NAME_MARK) return state.error(at, _("unexpected record type"));
        ok = state.read_atn();
        break;
      default:
        // A number in record position usually means that the previous reader stopped short, so it
        // gets a message of its own.
        if (record <= IEEE_NUMBER_LONG + IEEE_NUMBER_MAX_BYTES)
          return state.error(at, _("unexpected number"));
        return state.error(at, _("unexpected record type"));
    }
    if (!ok) return false;
  }
  // Every BB needs its BE; data that ends inside a block is reported as a failure even though each
  // record was read.
  if (!state.blocks.empty()) return state.plain_error(_("blocks left on stack at end"));
  return true;
}
