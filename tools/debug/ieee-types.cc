// The IEEE-695 writer's type slots: every type ends as a type index on the
// type stack; a type that needs a record gets a TY record in the global
// type block, in the unit's local block, or (a function type) in a list
// that waits on the stack until the type is used. Derived types are cached
// per target, structures found by class identifier and tag, enumerations
// by tag and contents, typedefs by name, so that a shared type is written
// once; a clash with a different earlier definition goes local.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/debug/ieee-records.h"
#include "tools/debug/ieee-writer-state.h"
#include "util/intl.h"

namespace {

ieee_writer_state *state_of(void *state) { return static_cast<ieee_writer_state *>(state); }

// The built-in type indexes the writer uses.
enum builtin_index : uint32_t {
  BUILTIN_UNKNOWN = 0,
  BUILTIN_VOID = 1,
  BUILTIN_SIGNED_CHAR = 2,
  BUILTIN_SIGNED_SHORT_INT = 4,
  BUILTIN_SIGNED_LONG = 6,
  BUILTIN_SIGNED_LONG_LONG = 8,
  BUILTIN_FLOAT = 10,
  BUILTIN_DOUBLE = 11,
  BUILTIN_LONG_DOUBLE = 12,
  BUILTIN_LONG_LONG_DOUBLE = 13,
  BUILTIN_POINTER_TO = 32,  // added to a built-in index below 32
  BUILTIN_VOID_POINTER = 33,
  BUILTIN_LAST_NAMED = 25,
};

// The record letters go through here too: they lie below 0x80, so 'S' takes one byte as a number,
// while DEBUG_ALL_ONES needs the long form. A false return leaves the numbers before the failing
// one already written.
bool write_numbers(ieee_writer_state *w, std::initializer_list<uint32_t> numbers) {
  for (uint32_t n : numbers)
    if (!ieee_write_number(w, n)) return false;
  return true;
}

// The signed index is looked up by size and the unsigned one follows it directly, so size 4 gives
// 6 when signed and 7 when unsigned. Nothing is pushed for another size.
bool push_int(ieee_writer_state *w, uint32_t size, bool unsignedp) {
  uint32_t index;
  switch (size) {
    case 1: index = BUILTIN_SIGNED_CHAR; break;
    case 2: index = BUILTIN_SIGNED_SHORT_INT; break;
    case 4: index = BUILTIN_SIGNED_LONG; break;
    case 8: index = BUILTIN_SIGNED_LONG_LONG; break;
    default:
      fprintf(stderr, _("IEEE unsupported integer type size %u\n"), size);
      return false;
  }
  ieee_push_type(w, index + (unsignedp ? 1 : 0), size, unsignedp, false);
  return true;
}

// Defines an unnamed type into a list of its own and gives the list back.
bool define_type_into(ieee_writer_state *w, ieee_buffer_list *list, uint32_t size,
                      bool unsignedp, bool localp) {
  // DEBUG_ALL_ONES means that no index was reserved beforehand; callers that have promised an
  // index to earlier references pass that one instead.
  return ieee_define_named_type(w, nullptr, DEBUG_ALL_ONES, size, unsignedp, localp, list);
}

// Visibility flags of the C++ member records. A member the reader marked
// to be ignored is written as public.
uint32_t visibility_flags(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PRIVATE: return 1;
    case DEBUG_VISIBILITY_PROTECTED: return 2;
    default: return 0;
  }
}

// The look-up name of a structure: its tag, or "__anon" and the class
// identifier.
std::string lookup_name(const char *tag, unsigned id) {
  // A null tag with identifier 7 gives "__anon7". References and definitions both build their key
  // here, so an untagged structure is found again by its identifier.
  return tag ? std::string(tag) : "__anon" + std::to_string(id);
}

ieee_name_type_entry *lookup(tarn_hash_table *table, const char *key, bool create, bool copy) {
  // The cast relies on the table's own entry being the first part of ieee_name_type_entry.
  return reinterpret_cast<ieee_name_type_entry *>(tarn_hash_lookup(table, key, create, copy));
}

ieee_name_type *new_name_type(ieee_writer_state *w, ieee_name_type_entry *entry) {
  // The address is linked into the entry's list and kept, so name_types has to be a container that
  // does not move its elements when it grows. New records go to the front, which makes
  // entry->types the latest one.
  ieee_name_type *record = &w->name_types.emplace_back();
  *record = {};
  record->next = entry->types;
  entry->types = record;
  return record;
}

// Finds or creates the record for this tag and identifier, then opens the definition in a private
// list that stays on the stack entry. Fields are added to that list, and ieee_end_struct_type
// moves it into a type block. On success the structure is left on top of the type stack.
bool start_struct(ieee_writer_state *w, const char *tag, unsigned id, bool structp,
                  uint32_t size) {
  std::string key = lookup_name(tag, id);
  // The key string dies with this call, so the table is asked to copy it; names kept for later are
  // taken from entry->root.key for the same reason.
  ieee_name_type_entry *entry = lookup(&w->tags, key.c_str(), true, true);
  if (!entry) return false;
  bool localp = false, ignorep = false;
  ieee_name_type *match = nullptr;
  for (ieee_name_type *r = entry->types; r; r = r->next) {
    // One tag may belong to several identifiers. If identifier 3 already holds the tag globally,
    // identifier 5 becomes local. Starting 3 again still yields a global type, because the local
    // record of 5 does not count as a clash.
    if (r->id == id)
      match = r;
    else if (!r->type.localp)
      localp = true;
  }
  if (match) {
    IEEE_CHECK(localp == match->type.localp);
    // DEBUG_KIND_ILLEGAL marks a record that has been defined. A second global definition is still
    // built, so that the calls for its fields have an entry to work on, but ignorep makes the end
    // call drop it.
    if (match->kind == DEBUG_KIND_ILLEGAL && !localp) ignorep = true;
  } else {
    match = new_name_type(w, entry);
    match->id = id;
    match->type.name = entry->root.key;
    match->type.index = w->type_indx++;
    match->type.localp = localp;
  }
  // From here on the tag counts as defined, and write_undefined_tag will pass over it.
  match->kind = DEBUG_KIND_ILLEGAL;
  ieee_buffer_list strdef;
  if (!ieee_define_named_type(w, tag ? tag : "", match->type.index, size, true, localp,
                              &strdef) ||
      !write_numbers(w, {uint32_t(structp ? 'S' : 'U'), size}))
    return false;
  ieee_write_type &top = ieee_top(w);
  // The saved copy is taken before strdef is set, so later references do not carry the unfinished
  // list. The name is put back because the copy must keep the table's key, not the one left by the
  // definition.
  if (!ignorep) {
    const char *name = match->type.name;
    match->type = top;
    match->type.name = name;
  }
  top.name = tag;
  top.strdef = strdef;
  top.ignorep = ignorep;
  w->current = nullptr;  // the list now lives in the entry; every write switches first
  return true;
}

// The count must match the number of ASN and ATN65 records just written to the members list,
// because ieee_end_class_type puts the total in the group header ahead of them. It returns true so
// that it can close a chain of writes.
bool append_member(ieee_writer_state *, ieee_class_record *c, unsigned count) {
  c->member_count += count;
  return true;
}

}  // namespace

bool ieee_start_source(void *, const char *) { return true; }

bool ieee_empty_type(void *state) {
  ieee_push_type(state_of(state), BUILTIN_UNKNOWN, 0, false, false);
  return true;
}

bool ieee_void_type(void *state) {
  ieee_push_type(state_of(state), BUILTIN_VOID, 0, false, false);
  return true;
}

bool ieee_int_type(void *state, uint32_t size, bool unsignedp) {
  return push_int(state_of(state), size, unsignedp);
}

bool ieee_float_type(void *state, uint32_t size) {
  uint32_t index;
  switch (size) {
    case 4: index = BUILTIN_FLOAT; break;
    case 8: index = BUILTIN_DOUBLE; break;
    case 12: index = BUILTIN_LONG_DOUBLE; break;
    case 16: index = BUILTIN_LONG_LONG_DOUBLE; break;
    default:
      fprintf(stderr, _("IEEE unsupported float type size %u\n"), size);
      return false;
  }
  ieee_push_type(state_of(state), index, size, false, false);
  return true;
}

bool ieee_complex_type(void *state, uint32_t size) {
  ieee_writer_state *w = state_of(state);
  // Points at the cache slot for the chosen size; zero there means that no record has been written
  // yet. Sizes 8, 12 and 16 share the 'd' slot.
  uint32_t *index;
  char code;
  switch (size) {
    case 4:
      index = &w->complex_float_index;
      code = 'c';
      break;
    case 8:
    case 12:
    case 16:
      index = &w->complex_double_index;
      code = 'd';
      break;
    default:
      fprintf(stderr, _("IEEE unsupported complex type size %u\n"), size);
      return false;
  }
  // The pushed size is that of both parts, so a complex type of size 8 occupies 16 bytes.
  if (*index) {
    ieee_push_type(w, *index, size * 2, false, false);
    return true;
  }
  if (!ieee_define_type(w, size * 2, false, false) || !ieee_write_number(w, uint8_t(code)) ||
      !ieee_write_id(w, ""))
    return false;
  *index = ieee_top(w).index;
  return true;
}

bool ieee_bool_type(void *state, uint32_t size) { return push_int(state_of(state), size, true); }

// Looks for an enumeration with the same tag and the same contents before writing one. An untagged
// enumeration matches other untagged ones by contents alone. The names and values arrays are kept
// by pointer for later comparisons, so they must outlive the writer's use of them.
bool ieee_enum_type(void *state, const char *tag, const char **names, const int32_t *values) {
  ieee_writer_state *w = state_of(state);
  bool localp = false;
  ieee_enum *undefined = nullptr;
  for (ieee_enum *e = w->enums; e; e = e->next) {
    bool same_tag = tag ? e->tag && strcmp(e->tag, tag) == 0 : !e->tag;
    if (!same_tag) continue;
    // A reference by tag came first and reserved an index; this definition must use that index, or
    // the earlier references would point at nothing.
    if (!e->defined) {
      undefined = e;
      break;
    }
    bool same = !names && !e->names;
    if (names && e->names) {
      // Both lists must reach their null terminator at the same k; a list that is merely the
      // beginning of the other is a different enumeration.
      size_t k = 0;
      while (names[k] && e->names[k] && strcmp(names[k], e->names[k]) == 0 &&
             values[k] == e->values[k])
        ++k;
      same = !names[k] && !e->names[k];
    }
    if (same) {
      ieee_push_type(w, e->index, 0, true, false);
      return true;
    }
    // The global definition under this tag differs, so this one goes local. Untagged enumerations
    // cannot clash and the search goes on.
    if (tag) {
      localp = true;
      break;
    }
  }
  // Values that simply count up from zero need not be written: 0, 1, 2 gives an 'E' record with
  // names alone, while 0, 1, 4 gives an 'N' record with a value after each name.
  bool simple = true;
  for (size_t k = 0; names && names[k]; ++k)
    if (values[k] != int32_t(k)) simple = false;
  if (!ieee_define_named_type(w, tag, undefined ? undefined->index : DEBUG_ALL_ONES, 0, true,
                              localp, nullptr))
    return false;
  if (simple) {
    if (!write_numbers(w, {'E', 4})) return false;
    for (size_t k = 0; names && names[k]; ++k)
      if (!ieee_write_id(w, names[k])) return false;
  } else {
    if (!ieee_write_number(w, 'N')) return false;
    // No null test on names is needed here, since simple can become false only when there is at
    // least one name.
    for (size_t k = 0; names[k]; ++k)
      if (!ieee_write_id(w, names[k]) || !ieee_write_number(w, uint32_t(values[k]))) return false;
  }
  // A local enumeration is not entered in the list, so later searches compare against the global
  // one.
  if (localp) return true;
  ieee_enum *record = undefined;
  if (!record) {
    record = &w->enum_records.emplace_back();
    *record = {w->enums, ieee_top(w).index, tag, nullptr, nullptr, false};
    w->enums = record;
  }
  record->names = names;
  record->values = values;
  record->defined = true;
  return true;
}

// Whether the target is local must be read before the pop removes its entry. A pointer to a local
// type is local itself and stays out of the cache, because its index is not shared.
bool ieee_pointer_type(void *state) {
  ieee_writer_state *w = state_of(state);
  bool localp = ieee_top(w).localp;
  uint32_t target = ieee_pop_type(w);
  // A pointer to a built-in type needs no record.
  if (target < BUILTIN_POINTER_TO) {
    ieee_push_type(w, target + BUILTIN_POINTER_TO, 0, true, false);
    return true;
  }
  if (!localp && ieee_get_modified_info(w, target)->pointer) {
    ieee_push_type(w, ieee_get_modified_info(w, target)->pointer, 4, true, false);
    return true;
  }
  if (!ieee_define_type(w, 4, true, localp) || !write_numbers(w, {'P', target})) return false;
  if (!localp) ieee_get_modified_info(w, target)->pointer = ieee_top(w).index;
  return true;
}

// Expects the return type on the stack with the arguments above it, the last on top. The record is
// built in a list of its own that is attached to the new stack entry. One local argument or a
// local return type makes the function type local.
bool ieee_function_type(void *state, int count, bool varargs) {
  ieee_writer_state *w = state_of(state);
  bool localp = false;
  std::vector<uint32_t> args(count > 0 ? size_t(count) : 0);
  // Arguments come off the stack last first, so the array is filled from its end to restore their
  // order.
  for (size_t k = args.size(); k-- > 0;) {
    localp |= ieee_top(w).localp;
    args[k] = ieee_pop_type(w);
  }
  localp |= ieee_top(w).localp;
  uint32_t return_type = ieee_pop_type(w);
  // A negative count means that the arguments are unknown. Such a type depends on its return type
  // alone, which is why this form can be cached under that type and one with an argument list is
  // not.
  if (count < 0) {
    varargs = false;
    if (!localp && ieee_get_modified_info(w, return_type)->function) {
      ieee_push_type(w, ieee_get_modified_info(w, return_type)->function, 0, true, false);
      return true;
    }
  }
  ieee_buffer_list fndef;
  // Variable arguments count as one more argument, written below as a void pointer: two arguments
  // plus varargs give a count of 3. An unknown list is written as all ones, which keeps it
  // distinct from an empty list with count 0.
  uint32_t written_count =
      count < 0 ? DEBUG_ALL_ONES : uint32_t(count) + (varargs ? 1 : 0);
  if (!define_type_into(w, &fndef, 0, true, localp) ||
      !write_numbers(w, {'x', 0x41, 0, 0, return_type, written_count}))
    return false;
  for (uint32_t a : args)
    if (!ieee_write_number(w, a)) return false;
  if (varargs && !ieee_write_number(w, BUILTIN_VOID_POINTER)) return false;
  if (!ieee_write_number(w, 0)) return false;
  ieee_top(w).fndef = fndef;
  w->current = nullptr;  // the list now lives in the entry; every write switches first
  if (count < 0 && !localp) ieee_get_modified_info(w, return_type)->function = ieee_top(w).index;
  return true;
}

// A reference shares the pointer's record and index. Only the flag on the stack entry tells them
// apart, and ieee_struct_field uses it to add a reference record for a class member.
bool ieee_reference_type(void *state) {
  if (!ieee_pointer_type(state)) return false;
  ieee_top(state_of(state)).referencep = true;
  return true;
}

// The record carries the bounds, a signedness number and the size but not the base type's index,
// so the base is dropped as unused after its properties have been copied.
bool ieee_range_type(void *state, int32_t low, int32_t high) {
  ieee_writer_state *w = state_of(state);
  ieee_write_type base = ieee_top(w);
  ieee_pop_unused_type(w);
  return ieee_define_type(w, base.size, base.unsignedp, base.localp) &&
         write_numbers(w, {'R', uint32_t(low), uint32_t(high), base.unsignedp ? 0u : 1u,
                           base.size});
}

bool ieee_array_type(void *state, int32_t low, int32_t high, bool) {
  ieee_writer_state *w = state_of(state);
  ieee_pop_unused_type(w);  // the range type
  // Size and locality are read before the pop takes the element's entry away.
  uint32_t size = ieee_top(w).size;
  bool localp = ieee_top(w).localp;
  uint32_t element = ieee_pop_type(w);
  // Bounds 0 to 9 over a 4-byte element give 40. With equal bounds, or a high bound below the low
  // one as in 0 to -1, the size stays that of one element.
  if (low < high) size *= uint32_t(high - low + 1);
  if (!localp) {
    for (ieee_modified_array *a = ieee_get_modified_info(w, element)->arrays; a; a = a->next)
      if (a->low == low && a->high == high) {
        ieee_push_type(w, a->index, size, false, false);
        return true;
      }
  }
  if (!ieee_define_type(w, size, false, localp)) return false;
  // The upper number is one past the high bound: 0 to 9 is written as 'Z', element, 10, and 1 to
  // 10 as 'C', element, 1, 11. A high bound of -1 wraps to 0.
  bool ok = low != 0 ? write_numbers(w, {'C', element, uint32_t(low), uint32_t(high) + 1})
                     : write_numbers(w, {'Z', element, uint32_t(high) + 1});
  if (!ok) return false;
  if (!localp) {
    ieee_modified *m = ieee_get_modified_info(w, element);
    ieee_modified_array *a = &w->array_records.emplace_back();
    *a = {m->arrays, ieee_top(w).index, low, high};
    m->arrays = a;
  }
  return true;
}

bool ieee_set_type(void *state, bool) {
  ieee_writer_state *w = state_of(state);
  bool localp = ieee_top(w).localp;
  uint32_t element = ieee_pop_type(w);
  return ieee_define_type(w, 0, true, localp) && write_numbers(w, {'s', 4, element});
}

bool ieee_offset_type(void *state) {
  ieee_writer_state *w = state_of(state);
  // Neither of the two types on the stack is written; the result is a plain unsigned 4-byte
  // integer.
  ieee_pop_unused_type(w);
  ieee_pop_unused_type(w);
  return push_int(w, 4, true);
}

bool ieee_method_type(void *state, bool domain, int count, bool varargs) {
  // The domain type lies above the arguments and must go first, or ieee_function_type would take
  // it for the last argument.
  if (domain) ieee_pop_unused_type(state_of(state));
  return ieee_function_type(state, count, varargs);
}

namespace {

// The cache argument selects the field of the target's record, so const and volatile variants are
// remembered separately. Qualifying twice chains two 'n' records, the second naming the index of
// the first. Size and signedness are passed on because ieee_struct_field needs them to recognise
// bit-fields.
bool qualified_type(ieee_writer_state *w, uint32_t qualifier, uint32_t ieee_modified::*cache) {
  ieee_write_type target = ieee_top(w);
  uint32_t index = ieee_pop_type(w);
  if (!target.localp && ieee_get_modified_info(w, index)->*cache) {
    ieee_push_type(w, ieee_get_modified_info(w, index)->*cache, target.size, target.unsignedp,
                   false);
    return true;
  }
  if (!ieee_define_type(w, target.size, target.unsignedp, target.localp) ||
      !write_numbers(w, {'n', qualifier, index}))
    return false;
  if (!target.localp) ieee_get_modified_info(w, index)->*cache = ieee_top(w).index;
  return true;
}

}  // namespace

bool ieee_const_type(void *state) {
  return qualified_type(state_of(state), 1, &ieee_modified::const_qualified);
}

bool ieee_volatile_type(void *state) {
  return qualified_type(state_of(state), 2, &ieee_modified::volatile_qualified);
}

// --- structures and classes ------------------------------------------------------------

bool ieee_start_struct_type(void *state, const char *tag, unsigned id, bool structp,
                            uint32_t size) {
  return start_struct(state_of(state), tag, id, structp, size);
}

bool ieee_struct_field(void *state, const char *name, int32_t bitpos, int32_t bitsize,
                       debug_visibility visibility) {
  ieee_writer_state *w = state_of(state);
  IEEE_CHECK(w->type_stack.size() >= 2);
  // The structure is held by position and not by reference, because defining a bit-field type
  // below pushes onto the same stack.
  size_t s = w->type_stack.size() - 2;  // the structure, under the field's type
  IEEE_CHECK(!w->type_stack[s].strdef.empty());
  // The field's type must still be popped, or the next call would not find the structure where it
  // expects it.
  if (w->type_stack[s].ignorep) {
    ieee_pop_unused_type(w);
    return true;
  }
  ieee_write_type field = ieee_top(w);
  uint32_t type = ieee_pop_type(w);
  // A global structure may not name a local type, so one local field makes the whole structure
  // local. This has to precede the bit-field definition, which takes its locality from the
  // structure.
  if (field.localp) w->type_stack[s].localp = true;
  // A class member also gets four C++ records. The name appears twice: the second takes the place
  // where a static member gives its physical name.
  if (ieee_class_record *c = w->type_stack[s].classdef) {
    ieee_change_buffer(w, &c->members);
    if (!ieee_write_asn(w, c->name_index, 'd') ||
        !ieee_write_asn(w, c->name_index, visibility_flags(visibility)) ||
        !ieee_write_atn65(w, c->name_index, name) || !ieee_write_atn65(w, c->name_index, name))
      return false;
    append_member(w, c, 4);
    // The reference is noted in a group with its own name index and its own count of 4, so it does
    // not add to the class's member_count.
    if (field.referencep) {
      uint32_t r = w->name_indx++;
      ieee_change_buffer(w, &c->refs);
      if (!ieee_write_cplus_group(w, r, 4) || !ieee_write_asn(w, r, 'R') ||
          !ieee_write_asn(w, r, 3) ||
          !ieee_write_atn65(w, r, w->type_stack[s].name) || !ieee_write_atn65(w, r, name))
        return false;
    }
  }
  uint32_t offset;
  // An ordinary field gives its offset in bytes: bit position 64 becomes 8. A 3-bit field at bit
  // 37 of a signed 4-byte type first gets a 'g' type with sign 1 and width 3, and its offset stays
  // 37, in bits. A size of zero is unknown, so the field is taken as whole.
  if (field.size == 0 || bitsize == 0 || uint32_t(bitsize) == field.size * 8) {
    offset = uint32_t(bitpos) / 8;
  } else {
    if (!ieee_define_type(w, 0, field.unsignedp, w->type_stack[s].localp) ||
        !write_numbers(w, {'g', field.unsignedp ? 0u : 1u, uint32_t(bitsize), type}))
      return false;
    type = ieee_pop_type(w);
    offset = uint32_t(bitpos);
  }
  // Defining the bit-field type or writing class records has switched buffers, so the structure's
  // list must be selected again here.
  ieee_change_buffer(w, &w->type_stack[s].strdef);
  return ieee_write_id(w, name) && write_numbers(w, {type, offset});
}

// Moves the finished list into a type block. Because it waited until now, the records of the field
// types stand before the structure, and a field that turned it local can still decide which block
// it goes to. The type itself stays on the stack.
bool ieee_end_struct_type(void *state) {
  ieee_writer_state *w = state_of(state);
  ieee_write_type &top = ieee_top(w);
  IEEE_CHECK(!top.strdef.empty());
  if (top.ignorep) return true;
  ieee_open_type_block(w, top.localp);
  ieee_append_buffer(top.localp ? &w->types : &w->global_types, &top.strdef);
  top.strdef = {};
  return true;
}

// Expects the class that supplies the vtable on top of the stack when vptr is set and ownvptr is
// not. It opens both the structure and a C++ record list, which later calls reach through classdef
// on the stack entry.
bool ieee_start_class_type(void *state, const char *tag, unsigned id, bool structp,
                           uint32_t size, bool vptr, bool ownvptr) {
  ieee_writer_state *w = state_of(state);
  // The made-up name equals the key that lookup_name builds for a null tag, so references by
  // identifier still find this class.
  if (!tag) tag = w->keep("__anon" + std::to_string(id));
  const char *vclass = nullptr;
  if (vptr && !ownvptr) {
    // The record names the vtable's class by its tag; a reader may give a
    // base that has none.
    vclass = ieee_top(w).name;
    if (!vclass) {
      fprintf(stderr, _("IEEE vtable base of class %s has no tag\n"), tag);
      return false;
    }
    ieee_pop_type(w);
  }
  if (!start_struct(w, tag, id, structp, size)) return false;
  ieee_class_record *c = &w->class_records.emplace_back();
  *c = {};
  c->name_index = w->name_indx++;
  c->vclass = vclass;
  c->ownvptr = ownvptr;
  ieee_change_buffer(w, &c->members);
  if (!ieee_write_asn(w, c->name_index, 'T') ||
      !ieee_write_asn(w, c->name_index, structp ? 'o' : 'u') ||
      !ieee_write_atn65(w, c->name_index, tag))
    return false;
  c->member_count = 3;
  ieee_top(w).classdef = c;
  return true;
}

bool ieee_class_static_member(void *state, const char *name, const char *physname,
                              debug_visibility visibility) {
  ieee_writer_state *w = state_of(state);
  // A static member has no place in the structure, so its type is dropped and it is described by
  // C++ records alone.
  ieee_pop_unused_type(w);
  ieee_class_record *c = ieee_top(w).classdef;
  IEEE_CHECK(c != nullptr);
  ieee_change_buffer(w, &c->members);
  return ieee_write_asn(w, c->name_index, 'd') &&
         ieee_write_asn(w, c->name_index, visibility_flags(visibility) + 4) &&
         ieee_write_atn65(w, c->name_index, name) &&
         ieee_write_atn65(w, c->name_index, physname) && append_member(w, c, 4);
}

bool ieee_class_base_class(void *state, int32_t bitpos, bool is_virtual,
                           debug_visibility visibility) {
  ieee_writer_state *w = state_of(state);
  IEEE_CHECK(w->type_stack.size() >= 2);
  // The name must be taken before the pop; both the field name and the C++ records need it.
  const char *base_name = ieee_top(w).name;
  if (!base_name) {
    fprintf(stderr, _("IEEE base class without a tag\n"));
    return false;
  }
  bool base_local = ieee_top(w).localp;
  uint32_t base = ieee_pop_type(w);
  ieee_write_type &klass = ieee_top(w);
  IEEE_CHECK(klass.classdef != nullptr && !klass.strdef.empty());
  ieee_class_record *c = klass.classdef;
  std::string field;
  uint32_t flags;
  // A virtual base gets no field in the structure, so its index is not written and its locality
  // does not matter. Another base becomes a field: base A at bit position 64 is written as "_b$A"
  // at byte 8.
  if (is_virtual) {
    field = std::string("_vb$") + base_name;
    flags = 2;
  } else {
    if (base_local) klass.localp = true;
    field = std::string("_b$") + base_name;
    ieee_change_buffer(w, &klass.strdef);
    if (!ieee_write_id(w, field.c_str()) || !write_numbers(w, {base, uint32_t(bitpos) / 8}))
      return false;
    flags = 0;
  }
  if (visibility == DEBUG_VISIBILITY_PRIVATE) flags += 1;
  ieee_change_buffer(w, &c->members);
  return ieee_write_asn(w, c->name_index, 'b') && ieee_write_asn(w, c->name_index, flags) &&
         ieee_write_atn65(w, c->name_index, base_name) && ieee_write_asn(w, c->name_index, 0) &&
         ieee_write_atn65(w, c->name_index, w->keep(field)) && append_member(w, c, 5);
}

bool ieee_class_start_method(void *state, const char *name) {
  ieee_class_record *c = ieee_top(state_of(state)).classdef;
  // Methods do not nest: the name stays set until ieee_class_end_method clears it, and the
  // variants in between repeat it in their records.
  IEEE_CHECK(c != nullptr && c->method == nullptr);
  c->method = name;
  return true;
}

namespace {

bool method_variant(ieee_writer_state *w, const char *physname, debug_visibility visibility,
                    bool staticp, bool constp, bool volatilep, uint32_t voffset, bool context) {
  ieee_class_record *c = ieee_top(w).classdef;
  IEEE_CHECK(c != nullptr && c->method != nullptr);
  // A context or a nonzero offset makes the method virtual. The largest offset seen is kept for
  // the 'z' record at the end of the class.
  bool virtualp = context || voffset != 0;
  if (virtualp && voffset > c->voffset) c->voffset = voffset;
  // The flags add up: a private static const method gives 1 + 4 + 0x20 = 0x25.
  uint32_t flags = visibility_flags(visibility) + (staticp ? 4 : 0) + (constp ? 0x20 : 0) +
                   (volatilep ? 0x40 : 0);
  ieee_change_buffer(w, &c->members);
  if (!ieee_write_asn(w, c->name_index, virtualp ? 'v' : 'm') ||
      !ieee_write_asn(w, c->name_index, flags) || !ieee_write_atn65(w, c->name_index, c->method) ||
      !ieee_write_atn65(w, c->name_index, physname))
    return false;
  if (virtualp && !ieee_write_asn(w, c->name_index, voffset)) return false;
  // A virtual method has the extra offset record, hence six records instead of five.
  return ieee_write_asn(w, c->name_index, 0) && append_member(w, c, virtualp ? 6 : 5);
}

}  // namespace

bool ieee_class_method_variant(void *state, const char *physname, debug_visibility visibility,
                               bool constp, bool volatilep, uint32_t voffset, bool context) {
  ieee_writer_state *w = state_of(state);
  // The C++ records carry names and flags but no type index, so the method's type and, if given,
  // the context entry are dropped unused.
  ieee_pop_unused_type(w);
  if (context) ieee_pop_unused_type(w);
  return method_variant(w, physname, visibility, false, constp, volatilep, voffset, context);
}

bool ieee_class_static_method_variant(void *state, const char *physname,
                                      debug_visibility visibility, bool constp, bool volatilep) {
  ieee_writer_state *w = state_of(state);
  ieee_pop_unused_type(w);
  return method_variant(w, physname, visibility, true, constp, volatilep, 0, false);
}

bool ieee_class_end_method(void *state) {
  ieee_class_record *c = ieee_top(state_of(state)).classdef;
  IEEE_CHECK(c != nullptr && c->method != nullptr);
  c->method = nullptr;
  return true;
}

bool ieee_end_class_type(void *state) {
  ieee_writer_state *w = state_of(state);
  ieee_class_record *c = ieee_top(w).classdef;
  IEEE_CHECK(c != nullptr);
  // A repeated definition leaves here before anything reaches w->cxx, which discards the member
  // records collected for it.
  if (ieee_top(w).ignorep) return true;
  // This must come before the group header, since the five 'z' records still add to the count
  // written there. A class with its own vtable pointer gives an empty class name.
  if (c->vclass || c->ownvptr) {
    ieee_change_buffer(w, &c->members);
    if (!ieee_write_asn(w, c->name_index, 'z') || !ieee_write_atn65(w, c->name_index, "") ||
        !ieee_write_asn(w, c->name_index, c->voffset) ||
        !ieee_write_atn65(w, c->name_index, c->ownvptr ? "" : c->vclass) ||
        !ieee_write_asn(w, c->name_index, 0))
      return false;
    append_member(w, c, 5);
  }
  // The header with the total comes first, then the records it counts, then the reference groups,
  // which bring their own headers.
  ieee_change_buffer(w, &w->cxx);
  if (!ieee_write_cplus_group(w, c->name_index, c->member_count)) return false;
  ieee_append_buffer(&w->cxx, &c->members);
  ieee_append_buffer(&w->cxx, &c->refs);
  return ieee_end_struct_type(state);
}

// --- names and tags --------------------------------------------------------------------

bool ieee_typedef_ref(void *state, const char *name) {
  ieee_writer_state *w = state_of(state);
  ieee_name_type_entry *entry = lookup(&w->typedefs, name, false, false);
  // A typedef whose own type refers to it again is met before it is
  // defined.
  if (!entry || !entry->types) {
    fprintf(stderr, _("IEEE typedef `%s' refers to itself\n"), name);
    return false;
  }
  // The pushed entry is a placeholder: the saved type replaces it whole, so size, signedness and
  // the reference flag come back along with the index.
  ieee_push_type(w, 0, 0, false, false);
  ieee_top(w) = entry->types->type;
  return true;
}

// Pushes a type that may not be defined yet. The first reference reserves an index, which
// ieee_enum_type or start_struct later uses for the definition.
bool ieee_tag_ref(void *state, const char *tag, unsigned id, debug_type_kind kind) {
  ieee_writer_state *w = state_of(state);
  if (kind == DEBUG_KIND_ENUM) {
    IEEE_CHECK(tag != nullptr);
    ieee_enum *e = w->enums;
    while (e && !(e->tag && strcmp(e->tag, tag) == 0)) e = e->next;
    if (!e) {
      e = &w->enum_records.emplace_back();
      *e = {w->enums, w->type_indx++, tag, nullptr, nullptr, false};
      w->enums = e;
    }
    ieee_push_type(w, e->index, 0, true, false);
    return true;
  }
  std::string key = lookup_name(tag, id);
  ieee_name_type_entry *entry = lookup(&w->tags, key.c_str(), true, true);
  if (!entry) return false;
  bool localp = false;
  for (ieee_name_type *r = entry->types; r; r = r->next) {
    if (r->id == id) {
      ieee_push_type(w, 0, 0, false, false);
      ieee_top(w) = r->type;
      return true;
    }
    if (!r->type.localp) localp = true;
  }
  ieee_name_type *record = new_name_type(w, entry);
  record->id = id;
  record->type.name = entry->root.key;
  record->type.index = w->type_indx++;
  record->type.localp = localp;
  // A kind other than DEBUG_KIND_ILLEGAL marks the tag as still undefined; start_struct resets it,
  // and write_undefined_tag writes those that remain.
  record->kind = kind;
  ieee_push_type(w, record->type.index, 0, false, localp);
  ieee_top(w).name = entry->root.key;
  return true;
}

namespace {

struct builtin_typedef {
  const char *name;
  uint32_t index;
};

// Names that a built-in index already carries, and the index each gives;
// a typedef of one of them is not written.
constexpr builtin_typedef builtin_typedefs[] = {
    {"void",                   1},
    {"signed char",            2},
    {"char",                   19},
    {"unsigned char",          3},
    {"signed short int",       4},
    {"short",                  21},
    {"short int",              23},
    {"signed short",           24},
    {"unsigned short int",     5},
    {"short unsigned int",     5},
    {"unsigned short",         22},
    {"signed long",            6},
    {"int",                    16},
    {"long",                   20},
    {"long int",               20},
    {"unsigned long",          7},
    {"long unsigned int",      7},
    {"unsigned",               17},
    {"unsigned int",           18},
    {"signed long long",       8},
    {"long long int",          8},
    {"unsigned long long",     9},
    {"long long unsigned int", 9},
    {"float",                  10},
    {"double",                 11},
    {"long double",            12},
    {"long long double",       13},
};

// Built-in indexes of one group stand for the same type.
constexpr uint8_t builtin_group[BUILTIN_LAST_NAMED + 1] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 0, 6, 7, 7, 2, 6, 4, 5, 4, 4, 0,
};

}  // namespace

// Records the name with its target and writes a 'T' record unless the name is built in or already
// written for this target. The table is told not to copy the name, so the string must stay alive
// as long as the table.
bool ieee_define_typedef(void *state, const char *name) {
  ieee_writer_state *w = state_of(state);
  ieee_write_type top = ieee_top(w);
  uint32_t index = top.index;
  bool builtin = false;
  // A typedef "int" of the signed 4-byte type arrives with index 6. The table gives "int" index
  // 16, which is in the same group 6, so 16 replaces 6 and no record is written.
  if (index <= BUILTIN_LAST_NAMED && builtin_group[index] != 0) {
    for (const builtin_typedef &b : builtin_typedefs)
      if (builtin_group[b.index] == builtin_group[index] && strcmp(b.name, name) == 0) {
        builtin = true;
        index = b.index;
        break;
      }
  }
  ieee_name_type_entry *entry = lookup(&w->typedefs, name, true, false);
  if (!entry) return false;
  bool localp = top.localp;
  for (ieee_name_type *r = entry->types; r; r = r->next) {
    // In this table id holds the target's index. The same target written globally needs nothing
    // more; a different target under the name makes the new typedef local.
    if (r->id == index && !r->type.localp) {
      ieee_pop_unused_type(w);
      return true;
    }
    if (r->id != index) localp = true;
  }
  ieee_name_type *record = new_name_type(w, entry);
  record->id = index;
  record->type = top;
  // Later references yield the target's index, adjusted for a built-in name, and not the index of
  // the 'T' record written below.
  record->type.index = index;
  record->type.name = name;
  record->type.localp = localp;
  // The waiting function list belongs to the stack entry popped below; keeping it here as well
  // would hand it out again with each reference.
  record->type.fndef = {};
  record->kind = DEBUG_KIND_ILLEGAL;
  if (builtin) {
    ieee_pop_unused_type(w);
    return true;
  }
  uint32_t target = ieee_pop_type(w);
  if (!ieee_define_named_type(w, name, DEBUG_ALL_ONES, top.size, top.unsignedp, localp,
                              nullptr) ||
      !write_numbers(w, {'T', target}))
    return false;
  // The definition pushed the typedef itself, and callers expect the stack without it.
  ieee_pop_type(w);
  return true;
}

bool ieee_define_tag(void *state, const char *) {
  ieee_pop_type(state_of(state));
  return true;
}

bool ieee_int_constant(void *, const char *, int32_t) { return true; }

bool ieee_float_constant(void *, const char *, double) { return true; }

bool ieee_typed_constant(void *state, const char *, int32_t) {
  // The constant is not written, but its type was pushed and has to go.
  ieee_pop_unused_type(state_of(state));
  return true;
}

// Called with a hash table entry and the writer state. A tag that was referenced but never defined
// still has its reserved index in other records, so it gets an empty definition of size 0 under
// that index.
bool write_undefined_tag(tarn_hash_entry *entry, void *state) {
  ieee_writer_state *w = state_of(state);
  for (ieee_name_type *r = reinterpret_cast<ieee_name_type_entry *>(entry)->types; r;
       r = r->next) {
    if (r->kind == DEBUG_KIND_ILLEGAL) continue;
    uint32_t code;
    switch (r->kind) {
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_CLASS: code = 'S'; break;
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_UNION_CLASS: code = 'U'; break;
      case DEBUG_KIND_ENUM: code = 'E'; break;
      default:
        // A reader may tag a type that is no structure, union or enumeration.
        fprintf(stderr, _("IEEE tag %s of a type that cannot be tagged\n"), r->type.name);
        // The failure is recorded in the state as well as returned, so that it can be seen after
        // the walk over the table has ended.
        w->error = true;
        return false;
    }
    ieee_open_type_block(w, false);
    ieee_change_buffer(w, &w->global_types);
    uint32_t n = w->name_indx++;
    if (!ieee_write_byte(w, IEEE_NN) || !ieee_write_number(w, n) ||
        !ieee_write_id(w, r->type.name) || !ieee_write_byte(w, IEEE_TY) ||
        !ieee_write_number(w, r->type.index) || !ieee_write_byte(w, IEEE_NAME_MARK) ||
        !write_numbers(w, {n, code, 0})) {
      w->error = true;
      return false;
    }
  }
  return true;
}
