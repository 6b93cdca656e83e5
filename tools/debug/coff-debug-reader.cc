/*
 * Walks a COFF symbol table once, in order, and turns it into calls that build types, variables,
 * functions, blocks and line numbers in a debug model. parse_coff_symbols drives the walk and
 * coff_reader holds the state shared by all steps: the cursor, the layout of the type word and the
 * types found so far. A type word is unpacked by parse_type, which ends in a tag looked up by
 * index or in base_type. Structure and enumeration parsing consume their member symbols from the
 * same cursor, so the main loop resumes behind them. A function symbol is only remembered, and the
 * ".bf" after it records the function. The first failure ends the walk with false.
 */
#include "tools/debug/coff-debug-reader.h"

#include <cstring>
#include <vector>

#include "tarn/coff.h"
#include "tarn/tarn.h"
#include "tools/tool-helpers.h"
#include "util/intl.h"

namespace {

// Storage classes the reader tells apart.
enum coff_class : unsigned {
  CLASS_AUTOMATIC = 1,
  CLASS_EXTERNAL = 2,
  CLASS_STATIC = 3,
  CLASS_REGISTER = 4,
  CLASS_EXTERNAL_DEF = 5,
  CLASS_UNDEFINED_LABEL = 7,
  CLASS_MEMBER_OF_STRUCT = 8,
  CLASS_ARGUMENT = 9,
  CLASS_STRUCT_TAG = 10,
  CLASS_MEMBER_OF_UNION = 11,
  CLASS_UNION_TAG = 12,
  CLASS_TYPEDEF = 13,
  CLASS_UNDEFINED_STATIC = 14,
  CLASS_ENUM_TAG = 15,
  CLASS_MEMBER_OF_ENUM = 16,
  CLASS_REGISTER_PARAM = 17,
  CLASS_BIT_FIELD = 18,
  CLASS_BLOCK = 100,
  CLASS_FUNCTION = 101,
  // Ends the members of an enumeration too: parse_enum stops on it just as parse_struct does.
  CLASS_END_OF_STRUCT = 102,
  CLASS_FILE = 103,
  CLASS_LINE = 104,
  CLASS_ALIAS = 105,
  CLASS_HIDDEN = 106,
  CLASS_WEAK_EXTERNAL = 127,
  CLASS_END_OF_FUNCTION = 255,
};

// One level of derivation in a type word. The values are unshifted; coff_reader::derived moves
// them up by base_shift before it compares.
enum derived_code : unsigned { DERIVED_NONE = 0, DERIVED_POINTER = 1, DERIVED_FUNCTION = 2,
                               DERIVED_ARRAY = 3 };

enum base_code : unsigned { BASE_INT = 4, BASE_STRUCT = 8, BASE_UNION = 9, BASE_ENUM = 10 };

// The default mask 0xf reaches codes 0 to 15 only; the last row needs a wider mask from the
// object's record. base_type turns codes past the table into void.
constexpr unsigned base_type_count = 17;
constexpr unsigned slots_per_block = 16;

struct base_type_row {
  debug_type_kind kind;
  uint32_t size;
  bool is_unsigned;
  // Null leaves the type unnamed.
  const char *name;
};

// By base-type code; the three aggregate codes are made apart.
constexpr base_type_row base_types[base_type_count] = {
    {DEBUG_KIND_VOID,    0,  false, "void"},
    {DEBUG_KIND_VOID,    0,  false, "void"},
    {DEBUG_KIND_INT,     1,  false, "char"},
    {DEBUG_KIND_INT,     2,  false, "short"},
    {DEBUG_KIND_INT,     4,  false, "int"},
    {DEBUG_KIND_INT,     4,  false, "long"},
    {DEBUG_KIND_FLOAT,   4,  false, "float"},
    {DEBUG_KIND_FLOAT,   8,  false, "double"},
    {DEBUG_KIND_STRUCT,  0,  false, nullptr},
    {DEBUG_KIND_UNION,   0,  false, nullptr},
    {DEBUG_KIND_ENUM,    0,  false, nullptr},
    {DEBUG_KIND_VOID,    0,  false, nullptr},
    {DEBUG_KIND_INT,     1,  true,  "unsigned char"},
    {DEBUG_KIND_INT,     2,  true,  "unsigned short"},
    {DEBUG_KIND_INT,     4,  true,  "unsigned int"},
    {DEBUG_KIND_INT,     4,  true,  "unsigned long"},
    {DEBUG_KIND_FLOAT,   12, false, "long double"},
};

// One symbol as coff_reader::next delivers it. Only the first auxiliary entry is read, and aux
// holds nothing usable while has_aux is false.
struct coff_symbol_view {
  tarn_symbol *symbol;
  coff_syment entry;
  bool has_aux;
  coff_auxent aux;
  long index;  // COFF symbol-table index
};

// The cursor is a pair that must move together: position counts symbols, next_index also counts
// their auxiliary entries. If the first symbol has one auxiliary entry, the second is at position
// 1 but has COFF index 2. Tags and structure ends are given as COFF indexes, so they may be
// compared with next_index but not with position.
struct coff_reader {
  tarn_descriptor *input;
  debug_handle *handle;
  tarn_symbol **symbols;
  long count;
  long position = 0;    // in the symbol array
  long next_index = 0;  // COFF index of the symbol at position
  long index_bound = 0;  // one past the highest COFF index of the table
  // Type slots by COFF index, in blocks of 16 from the model's pool: the
  // indirect types of forward tag references point into them.
  std::vector<debug_type **> slot_blocks;
  // Holds plain types only. base_type returns structures, unions and enumerations before it stores
  // anything here, because two of them with the same code are different types.
  debug_type *base_cache[base_type_count] = {};
  unsigned base_mask, base_shift, derived_mask, derived_shift;

  // The slot of a COFF index, or null past the table.
  debug_type **slot(long index) {
    // Tag indexes are read from the object, and this bound keeps an odd one from growing the block
    // list at will.
    if (index < 0 || index >= index_bound) return nullptr;
    size_t block = size_t(index) / slots_per_block;
    // Growing the vector moves the pointers to the blocks, not the blocks, so a slot address
    // already held by an indirect type stays valid. Index 37 is entry 5 of block 2.
    if (block >= slot_blocks.size()) slot_blocks.resize(block + 1, nullptr);
    if (!slot_blocks[block])
      slot_blocks[block] = static_cast<debug_type **>(
          debug_alloc(handle, slots_per_block * sizeof(debug_type *)));
    return &slot_blocks[block][index % slots_per_block];
  }

  // Reads the symbol at the cursor and moves past it and its auxiliary
  // entries.
  bool next(coff_symbol_view &view, bool want_aux = true) {
    // The caller must have checked that position is below count. When the entry cannot be read,
    // the cursor stays where it is.
    view.symbol = symbols[position];
    if (!tarn_coff_get_syment(input, view.symbol, &view.entry)) {
      tool_error(_("tarn_coff_get_syment failed: %s"), tarn_error_text(tarn_last_error()));
      return false;
    }
    view.index = next_index;
    ++position;
    next_index += 1 + view.entry.aux_count;
    view.has_aux = false;
    if (want_aux && view.entry.aux_count > 0) {
      if (!tarn_coff_get_auxent(input, view.symbol, 0, &view.aux)) {
        tool_error(_("tarn_coff_get_auxent failed: %s"), tarn_error_text(tarn_last_error()));
        return false;
      }
      view.has_aux = true;
    }
    return true;
  }

  // Gives the outermost derivation, which sits in the lowest derived bits. With the default masks
  // 0x94 is a pointer to a function returning int: 0x94 & 0x30 is 0x10, the pointer code shifted
  // up by 4.
  unsigned derived(unsigned type) const {
    if ((type & ~base_mask) == 0) return DERIVED_NONE;
    for (unsigned code : {DERIVED_POINTER, DERIVED_FUNCTION, DERIVED_ARRAY})
      if ((type & derived_mask) == code << base_shift) return code;
    // Reached, for one, by 0x44, where a higher level is set but the lowest one is empty.
    // parse_type reports it as a bad type code.
    return 0xff;  // some other pattern in the derived bits
  }

  // Takes off the outermost level by moving the higher ones down while the base code stays in
  // place: 0x94 becomes 0x24, a function returning int, and that becomes 4, plain int.
  unsigned strip_derived(unsigned type) const {
    return ((type >> derived_shift) & ~base_mask) | (type & base_mask);
  }

  debug_type *parse_type(long index, unsigned type, coff_auxent *aux, bool use_aux);
  debug_type *base_type(long index, unsigned code, coff_auxent *aux);
  debug_type *parse_struct(long index, unsigned code, const coff_auxent &aux);
  debug_type *parse_enum(long index, const coff_auxent &aux);
};

// A symbol without a section gives its bare value. Structure offsets, enumeration values and
// register numbers come through here as well as addresses.
uint32_t address_of(tarn_symbol *symbol) {
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}

// Peels one derivation per call, outermost first, and carries the auxiliary entry down to the
// innermost type. With use_aux false that entry still supplies dimensions and the tag index but is
// kept from base_type, which would otherwise read it as the definition of a structure or
// enumeration. Array dimensions are shifted inside the caller's entry, so the caller must not need
// them afterwards.
debug_type *coff_reader::parse_type(long index, unsigned type, coff_auxent *aux, bool use_aux) {
  unsigned code = derived(type);
  if (code != DERIVED_NONE) {
    unsigned rest = strip_derived(type);
    switch (code) {
      case DERIVED_POINTER:
        return debug_make_pointer_type(handle, parse_type(index, rest, aux, use_aux));
      case DERIVED_FUNCTION:
        return debug_make_function_type(handle, parse_type(index, rest, aux, use_aux), nullptr,
                                        false);
      case DERIVED_ARRAY: {
        // With lower bound 0, an upper bound of -1 stands for an array of no known length; a
        // dimension of 0 gives the same.
        int32_t upper = -1;
        if (aux) {
          // The outer array takes the first dimension; an inner one the next.
          uint16_t *dims = aux->x.sym.fcnary.dimensions;
          // For int a[3][5] the dimensions start as 3, 5, 0, 0. The outer array gets upper bound
          // 2, the shift leaves 5, 0, 0, 0, and the inner call gets 4.
          upper = int32_t(dims[0]) - 1;
          for (int k = 0; k < 3; ++k) dims[k] = dims[k + 1];
          dims[3] = 0;
        }
        debug_type *element = parse_type(index, rest, aux, false);
        return debug_make_array_type(handle, element, base_type(index, BASE_INT, nullptr), 0,
                                     upper, false);
      }
      default:
        tool_error(_("parse_coff_type: Bad type code 0x%x"), type);
        return nullptr;
    }
  }
  // Index 0 counts as no tag, and the type then comes from the base code.
  if (aux && aux->x.sym.tag_index > 0) {
    debug_type **tag_slot = slot(long(aux->x.sym.tag_index));
    if (!tag_slot) {
      tool_error(_("parse_coff_type: bad tag index %lu"),
                 static_cast<unsigned long>(aux->x.sym.tag_index));
      return nullptr;
    }
    // A filled slot means the tag was already read. Otherwise the indirect type keeps the slot's
    // address and finds the type there once the tag has been read. A structure that points to
    // itself goes the second way, since its slot is filled only after its members.
    if (*tag_slot) return *tag_slot;
    return debug_make_indirect_type(handle, tag_slot, nullptr);
  }
  return base_type(index, type & base_mask, use_aux ? aux : nullptr);
}

// Here index is the COFF index of the symbol whose type is being read. An aggregate is stored in
// that symbol's slot, where later tag references look for it; plain types are cached by code
// instead.
debug_type *coff_reader::base_type(long index, unsigned code, coff_auxent *aux) {
  if (code >= base_type_count) return debug_make_void_type(handle);
  if (base_cache[code]) return base_cache[code];
  debug_type *type = nullptr;
  if (code == BASE_STRUCT || code == BASE_UNION || code == BASE_ENUM) {
    // Without an auxiliary entry there is no end index to read members up to, so the aggregate is
    // made empty.
    if (aux)
      type = code == BASE_ENUM ? parse_enum(index, *aux) : parse_struct(index, code, *aux);
    else if (code == BASE_ENUM)
      type = debug_make_enum_type(handle, nullptr, nullptr);
    else
      type = debug_make_struct_type(handle, code == BASE_STRUCT, 0, nullptr);
    if (type)
      if (debug_type **own = slot(index)) *own = type;
    return type;
  }
  const base_type_row &row = base_types[code];
  switch (row.kind) {
    case DEBUG_KIND_INT: type = debug_make_int_type(handle, row.size, row.is_unsigned); break;
    case DEBUG_KIND_FLOAT: type = debug_make_float_type(handle, row.size); break;
    default: type = debug_make_void_type(handle); break;
  }
  if (row.name) type = debug_name_type(handle, row.name, type);
  base_cache[code] = type;
  return type;
}

// Reads members from the shared cursor until the end index, an end-of-structure symbol or the end
// of the table, whichever comes first. One member without a type fails the whole structure.
debug_type *coff_reader::parse_struct(long, unsigned code, const coff_auxent &aux) {
  long end = long(aux.x.sym.fcnary.function.end_index);
  std::vector<debug_field *> fields;
  while (next_index < end && position < count) {
    coff_symbol_view member;
    if (!next(member)) return nullptr;
    unsigned cls = member.entry.storage_class;
    if (cls == CLASS_END_OF_STRUCT) break;
    int32_t bitpos = 0, bitsize = 0;
    uint32_t address = address_of(member.symbol);
    // Ordinary members give their offset in bytes, so 6 becomes bit 48. Bit fields already count
    // in bits and take their width from the auxiliary entry.
    if (cls == CLASS_MEMBER_OF_STRUCT || cls == CLASS_MEMBER_OF_UNION) {
      bitpos = int32_t(8 * address);
    } else if (cls == CLASS_BIT_FIELD) {
      bitpos = int32_t(address);
      bitsize = member.has_aux ? member.aux.x.sym.misc.line_size.size : 0;
    }
    debug_type *type = parse_type(member.index, member.entry.type,
                                  member.has_aux ? &member.aux : nullptr, true);
    if (!type) return nullptr;
    fields.push_back(debug_make_field(handle, member.symbol->name, type, bitpos, bitsize,
                                      DEBUG_VISIBILITY_PUBLIC));
  }
  // debug_make_struct_type gets no count, so the array has one element more than there are fields;
  // the loop leaves that last one as debug_alloc gave it.
  auto **array = static_cast<debug_field **>(
      debug_alloc(handle, (fields.size() + 1) * sizeof(debug_field *)));
  for (size_t k = 0; k < fields.size(); ++k) array[k] = fields[k];
  return debug_make_struct_type(handle, code == BASE_STRUCT, aux.x.sym.misc.line_size.size,
                                array);
}

debug_type *coff_reader::parse_enum(long, const coff_auxent &aux) {
  long end = long(aux.x.sym.fcnary.function.end_index);
  std::vector<const char *> names;
  std::vector<int32_t> values;
  while (next_index < end && position < count) {
    coff_symbol_view member;
    // Auxiliary entries are not needed here, but next still steps the COFF index over them.
    if (!next(member, false)) return nullptr;
    unsigned cls = member.entry.storage_class;
    if (cls == CLASS_END_OF_STRUCT) break;
    if (cls != CLASS_MEMBER_OF_ENUM) continue;
    names.push_back(member.symbol->name);
    values.push_back(int32_t(address_of(member.symbol)));
  }
  // As with structure fields, one extra element closes each array. Name k belongs to value k.
  auto **name_array = static_cast<const char **>(
      debug_alloc(handle, (names.size() + 1) * sizeof(const char *)));
  auto *value_array =
      static_cast<int32_t *>(debug_alloc(handle, (values.size() + 1) * sizeof(int32_t)));
  for (size_t k = 0; k < names.size(); ++k) {
    name_array[k] = names[k];
    value_array[k] = values[k];
  }
  return debug_make_enum_type(handle, name_array, value_array);
}

// Storage classes without a case are passed over with true, so they do not end the walk.
bool record_symbol(coff_reader &r, const coff_symbol_view &view, debug_type *type,
                   bool within_function) {
  debug_handle *h = r.handle;
  const char *name = view.symbol->name;
  uint32_t address = address_of(view.symbol);
  switch (view.entry.storage_class) {
    case CLASS_AUTOMATIC:
      return debug_record_variable(h, name, type, DEBUG_VAR_LOCAL, address);
    case CLASS_EXTERNAL:
    case CLASS_WEAK_EXTERNAL:
      return debug_record_variable(h, name, type, DEBUG_VAR_GLOBAL, address);
    case CLASS_STATIC:
      return debug_record_variable(h, name, type,
                                   within_function ? DEBUG_VAR_LOCAL_STATIC : DEBUG_VAR_STATIC,
                                   address);
    case CLASS_REGISTER:
      return debug_record_variable(h, name, type, DEBUG_VAR_REGISTER, address);
    case CLASS_ARGUMENT:
      return debug_record_parameter(h, name, type, DEBUG_PARM_STACK, address);
    case CLASS_REGISTER_PARAM:
      return debug_record_parameter(h, name, type, DEBUG_PARM_REG, address);
    case CLASS_TYPEDEF:
      return debug_name_type(h, name, type) != nullptr;
    case CLASS_STRUCT_TAG:
    case CLASS_UNION_TAG:
    case CLASS_ENUM_TAG: {
      debug_type *tagged = debug_tag_type(h, name, type);
      if (!tagged) return false;
      // Replaces the untagged type that base_type put there, so references read from now on get
      // the named one.
      if (debug_type **own = r.slot(view.index)) *own = tagged;
      return true;
    }
    default:
      return true;
  }
}

// The function symbol that the next ".bf" completes.
struct pending_function {
  // Null while no function waits for its ".bf".
  const char *name = nullptr;
  unsigned storage_class = 0;
  unsigned type = 0;
  // Start plus size from the auxiliary entry, or 0 without one. It must outlive begin_function, as
  // ".ef" reads it.
  uint32_t end = 0;
  tarn_line_record *lines = nullptr;
};

bool begin_function(coff_reader &r, pending_function &pending, const coff_symbol_view &bf) {
  // parse_type shifts array dimensions in place and the view is const, so it works on a copy.
  coff_auxent aux = bf.aux;
  // Stripping the function level leaves the return type: 0x24 becomes 4, int.
  debug_type *type = r.parse_type(bf.index, r.strip_derived(pending.type),
                                  bf.has_aux ? &aux : nullptr, false);
  if (!type) return false;
  bool global = pending.storage_class == CLASS_EXTERNAL ||
                pending.storage_class == CLASS_WEAK_EXTERNAL;
  if (!debug_record_function(r.handle, pending.name, type, global, address_of(bf.symbol)))
    return false;
  if (pending.lines) {
    uint32_t line_base = bf.has_aux ? uint32_t(bf.aux.x.sym.misc.line_size.line) - 1 : 0;
    uint32_t address_base = bf.symbol->section ? bf.symbol->section->vma : 0;
    // The first entry names the function itself.
    for (tarn_line_record *line = pending.lines + 1; line->line != 0; ++line)
      if (!debug_record_line(r.handle, line->line + line_base, line->u.offset + address_base))
        return false;
  }
  // Makes a second ".bf" without a new function symbol an error in the caller.
  pending.name = nullptr;
  return true;
}

}  // namespace

bool parse_coff_symbols(tarn_descriptor *input, tarn_symbol **symbols, long count,
                        debug_handle *handle) {
  xcoff_object_record *record = xcoff_record(input);
  coff_reader r{input, handle, symbols, count};
  // The layout of the type word comes from the object's record when there is one. Otherwise it is
  // four base bits followed by derivations of two bits each.
  r.base_mask = record ? record->base_type_mask : 0xf;
  r.base_shift = record ? record->base_type_shift : 4;
  r.derived_mask = record ? record->derived_type_mask : 0x30;
  r.derived_shift = record ? record->derived_type_shift : 2;
  // Tags and structure ends name COFF indexes; none lies past the table.
  for (long k = 0; k < count; ++k) {
    coff_syment entry;
    // Three symbols with 0, 1 and 0 auxiliary entries give a bound of 4.
    if (tarn_coff_get_syment(input, symbols[k], &entry)) r.index_bound += 1 + entry.aux_count;
  }

  // No symbol has index -1, so nothing matches until a file symbol sets this.
  long next_file = -1;
  pending_function pending;
  bool within_function = false;
  while (r.position < count) {
    coff_symbol_view view;
    if (!r.next(view)) return false;
    const char *name = view.symbol->name ? view.symbol->name : "";
    unsigned cls = view.entry.storage_class;
    // The last file symbol's value names the first external symbol.
    if (view.index == next_file && cls != CLASS_FILE && !debug_set_filename(handle, "*globals*"))
      return false;
    coff_auxent *aux = view.has_aux ? &view.aux : nullptr;
    switch (cls) {
      case CLASS_END_OF_FUNCTION:
      case CLASS_EXTERNAL_DEF:
      case CLASS_UNDEFINED_LABEL:
      case CLASS_UNDEFINED_STATIC:
      case CLASS_LINE:
      case CLASS_ALIAS:
      case CLASS_HIDDEN:
        continue;
      case CLASS_FILE:
        // In every file symbol but the last, the value is the index of the next file symbol. That
        // is why the "*globals*" test leaves out CLASS_FILE.
        next_file = long(view.entry.value);
        if (!debug_set_filename(handle, name)) return false;
        continue;
      case CLASS_STATIC:
      case CLASS_EXTERNAL:
      case CLASS_WEAK_EXTERNAL:
        if (cls == CLASS_STATIC && view.entry.type == 0) continue;  // a section symbol
        // Nothing is recorded yet, because the start address and first line come with the ".bf". A
        // function that has none is overwritten by the next function symbol and does not reach the
        // model.
        if (r.derived(view.entry.type) == DERIVED_FUNCTION) {
          pending.name = name;
          pending.storage_class = cls;
          pending.type = view.entry.type;
          pending.end = aux ? address_of(view.symbol) + aux->x.sym.misc.function_size : 0;
          pending.lines = input->target->get_lineno(input, view.symbol);
          continue;
        }
        break;
      case CLASS_FUNCTION:
        if (strcmp(name, ".bf") == 0) {
          if (!pending.name) {
            tool_error(_("%ld: .bf without preceding function"), view.index);
            return false;
          }
          if (!begin_function(r, pending, view)) return false;
          within_function = true;
        } else if (strcmp(name, ".ef") == 0) {
          if (!within_function) {
            tool_error(_("%ld: unexpected .ef"), view.index);
            return false;
          }
          // The later of two ends wins: a function at 0x100 with size 0x40 ends at 0x140 even if
          // its ".ef" lies at 0x13c.
          uint32_t end = address_of(view.symbol);
          if (pending.end > end) end = pending.end;
          if (!debug_end_function(handle, end)) return false;
          pending.end = 0;
          within_function = false;
        }
        continue;
      case CLASS_BLOCK:
        if (strcmp(name, ".bb") == 0) {
          if (!debug_start_block(handle, address_of(view.symbol))) return false;
        } else if (strcmp(name, ".eb") == 0) {
          if (!debug_end_block(handle, address_of(view.symbol))) return false;
        }
        continue;
      default:
        break;
    }
    // Data symbols, typedefs and tags arrive here. For a tag this call also consumes the members,
    // so the next turn of the loop starts after them.
    debug_type *type = r.parse_type(view.index, view.entry.type, aux, true);
    if (!type || !record_symbol(r, view, type, within_function)) return false;
  }
  return true;
}
