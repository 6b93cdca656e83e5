// Walking a model for a writer: units, files and their names in order,
// lines interleaved by address, types written through their name records
// once per pass, and classes given identifiers so that a writer can
// recognise a structure it has already written.
#include "tools/debug/debug-write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/intl.h"

// Turns a model into calls on a writer's table of functions, with the parts of a type written
// before the call that combines them. debug_write starts a pass and sends each file-level name
// through write_name to the type, function and block writers, and a false result from any of them
// ends the pass. Marks on name and class records, compared with the handle's mark, turn repeated
// and recursive types into references. Class identifiers rest on a structural comparison kept
// finite by a list of pairs under way. Lines are fed in between blocks from a single cursor in the
// handle.
struct debug_class_id {
  debug_class_id *next;
  debug_type *type;
  const char *tag;
};

// A pair of types whose comparison has begun but not ended. The entries are locals of types_same,
// linked through the handle's compare_list.
struct debug_type_compare {
  debug_type_compare *next;
  debug_type *t1;
  debug_type *t2;
};

namespace {

// For states that the model's own functions do not produce; it aborts, where bad input data gets a
// message and a false result.
[[noreturn]] void broken_invariant(const char *what) {
  fprintf(stderr, "internal error in debug_write: %s\n", what);
  abort();
}

// Types that share subtypes are written out in full at every use, so a
// small graph can stand for an enormous text: the work for one name is
// bounded.
constexpr unsigned long max_type_writes_per_name = 250000;

// Handed on by reference, so that the depth and the count of type writes are shared by all nested
// calls of one pass.
struct write_pass {
  debug_handle *handle;
  const debug_writer_table *fns;
  void *state;
  unsigned depth;  // of nested type writing
  unsigned long type_writes;  // for the current name of a file
};

// Counts the nesting of type writing; too deep a chain fails the pass.
class depth_guard {
 public:
  // The destructor takes the count back on every way out of write_type, including its many early
  // returns.
  explicit depth_guard(unsigned &depth) : depth_(depth) { ++depth_; }
  ~depth_guard() { --depth_; }
  bool too_deep() const { return depth_ > DEBUG_MAX_TYPE_DEPTH; }

 private:
  unsigned &depth_;
};

bool write_type(write_pass &pass, debug_type *type, debug_name *name);

// A null tag means an untagged class, so two nulls are equal, and null differs from an empty
// string.
bool strings_equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// --- class identifiers -------------------------------------------------------

bool set_class_id(debug_handle *handle, const char *tag, debug_type *type) {
  debug_class_type *record = type->u.class_type;
  // Identifiers up to base_id come from earlier passes and count as unset. If the last pass ended
  // at 3, base_id is 3, and a record that still holds 2 gets a new identifier or that of an equal
  // class.
  if (record->id > handle->base_id) return true;
  for (debug_class_id *l = handle->id_list; l; l = l->next) {
    // Kind and tag are cheap to compare and rule out most entries before the full comparison of
    // the structures.
    if (l->type->kind != type->kind) continue;
    if (!strings_equal(tag, l->tag)) continue;
    if (debug_types_same(handle, l->type, type)) {
      record->id = l->type->u.class_type->id;
      return true;
    }
  }
  // The first class of its shape in this pass: it gets the next number and joins the list, so that
  // later equal classes can take over its identifier.
  record->id = ++handle->class_id;
  debug_class_id *entry = debug_new<debug_class_id>(handle);
  entry->type = type;
  entry->tag = tag;
  entry->next = handle->id_list;
  handle->id_list = entry;
  return true;
}

bool is_class_kind(debug_type_kind kind) {
  return kind == DEBUG_KIND_STRUCT || kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_CLASS ||
         kind == DEBUG_KIND_UNION_CLASS;
}

// --- lines -------------------------------------------------------------------

bool write_linenos(write_pass &pass, uint32_t limit) {
  debug_handle *h = pass.handle;
  while (h->current_write_lineno) {
    debug_lineno *chunk = h->current_write_lineno;
    while (h->current_write_lineno_index < DEBUG_LINENO_COUNT) {
      unsigned i = h->current_write_lineno_index;
      // A chunk that was left early because of a change of file ends at its first free place; the
      // cursor then moves on to the next chunk.
      if (chunk->linenos[i] == DEBUG_ALL_ONES) break;
      // The cursor stays on this line, which will be the first of the next call. Lines stored
      // behind it wait too, even those with a lower address.
      if (chunk->addrs[i] >= limit) return true;
      if (!pass.fns->line_number(pass.state, chunk->file->filename, chunk->linenos[i],
                                 chunk->addrs[i]))
        return false;
      ++h->current_write_lineno_index;
    }
    h->current_write_lineno = chunk->next;
    h->current_write_lineno_index = 0;
  }
  return true;
}

// --- types -------------------------------------------------------------------

// Kinds 22 and 23 already written in this pass, or a tag met through
// another record, are written as references.
bool write_reference(write_pass &pass, debug_type *type, debug_name *record) {
  // A typedef is referred to by its name alone; only tags need the real type, for its kind and
  // identifier.
  if (type->kind == DEBUG_KIND_NAMED) return pass.fns->typedef_ref(pass.state, record->name);
  debug_type *real = debug_get_real_type(pass.handle, type);
  // A circular chain of names has no real type and is written as an empty type, so the pass can go
  // on.
  if (!real) return pass.fns->empty_type(pass.state);
  unsigned id = 0;
  // The reference may come before the definition. The identifier is given out here, and the
  // definition written later finds it already set and uses the same one. Enumerations, and classes
  // without a record, are referred to with 0.
  if (is_class_kind(real->kind) && real->u.class_type) {
    if (!set_class_id(pass.handle, record->name, real)) return false;
    id = real->u.class_type->id;
  }
  return pass.fns->tag_ref(pass.state, record->name, id, real->kind);
}

// A class record gets its identifier; one already written in this pass is
// written as a reference (*done then holds the result).
bool class_written_before(write_pass &pass, debug_type *type, const char *tag, unsigned *id,
                          bool *done) {
  debug_class_type *record = type->u.class_type;
  *id = 0;
  *done = false;
  // An undefined class has no record to number or mark; it keeps identifier 0 and is written in
  // full each time.
  if (!record) return true;
  if (!set_class_id(pass.handle, tag, type)) return false;
  *id = record->id;
  // The mark belongs to this very record. Another record of equal structure shares the identifier
  // but is still written out, and the writer can recognise it by that number.
  if (record->mark == pass.handle->mark) {
    *done = true;
    return pass.fns->tag_ref(pass.state, tag, *id, type->kind);
  }
  // Set before the members are written, so a class that leads back to itself without a tag is met
  // as a reference and does not recurse.
  record->mark = pass.handle->mark;
  return true;
}

bool write_struct(write_pass &pass, debug_type *type, const char *tag) {
  debug_class_type *record = type->u.class_type;
  unsigned id;
  bool done;
  bool ok = class_written_before(pass, type, tag, &id, &done);
  if (!ok || done) return ok;
  if (!pass.fns->start_struct_type(pass.state, tag, id, type->kind == DEBUG_KIND_STRUCT,
                                   type->size))
    return false;
  // A struct without a record or fields still gets its start and end calls, with nothing between
  // them.
  if (record && record->fields) {
    for (debug_field **f = record->fields; *f; ++f) {
      debug_field *field = *f;
      // The field's type goes first, and the struct_field call then refers to the type just
      // written.
      if (!write_type(pass, field->type, nullptr) ||
          !pass.fns->struct_field(pass.state, field->name, field->u.field.bitpos,
                                  field->u.field.bitsize, field->visibility))
        return false;
    }
  }
  return pass.fns->end_struct_type(pass.state);
}

bool write_method(write_pass &pass, const debug_method *method) {
  if (!pass.fns->class_start_method(pass.state, method->name)) return false;
  if (method->variants) {
    for (debug_method_variant **v = method->variants; *v; ++v) {
      const debug_method_variant *variant = *v;
      // The context is written before the method's type, and the last argument of
      // class_method_variant tells the writer whether it is there.
      if (variant->context && !write_type(pass, variant->context, nullptr)) return false;
      if (!write_type(pass, variant->type, nullptr)) return false;
      // DEBUG_ALL_ONES is the mark set by debug_make_static_method_variant; such a variant is
      // passed on without an offset or context.
      bool written =
          variant->voffset == DEBUG_ALL_ONES
              ? pass.fns->class_static_method_variant(pass.state, variant->physname,
                                                      variant->visibility, variant->constp,
                                                      variant->volatilep)
              : pass.fns->class_method_variant(pass.state, variant->physname,
                                               variant->visibility, variant->constp,
                                               variant->volatilep, variant->voffset,
                                               variant->context != nullptr);
      if (!written) return false;
    }
  }
  return pass.fns->class_end_method(pass.state);
}

bool write_class(write_pass &pass, debug_type *type, const char *tag) {
  debug_class_type *record = type->u.class_type;
  unsigned id;
  bool done;
  bool ok = class_written_before(pass, type, tag, &id, &done);
  if (!ok || done) return ok;
  // The vptrbase has to be written before the class is started. A class that is its own vptrbase
  // is left out here, as it is the one being written.
  if (record && record->vptrbase && record->vptrbase != type &&
      !write_type(pass, record->vptrbase, nullptr))
    return false;
  // Three cases result: no vptrbase gives false and false, another class gives true and false, and
  // the class itself gives true and true.
  bool vptr = record && record->vptrbase;
  bool ownvptr = record && record->vptrbase == type;
  if (!pass.fns->start_class_type(pass.state, tag, id, type->kind == DEBUG_KIND_CLASS,
                                  type->size, vptr, ownvptr))
    return false;
  if (record) {
    if (record->fields) {
      for (debug_field **f = record->fields; *f; ++f) {
        debug_field *field = *f;
        if (!write_type(pass, field->type, nullptr)) return false;
        bool written = field->is_static
                           ? pass.fns->class_static_member(pass.state, field->name,
                                                           field->u.physname, field->visibility)
                           : pass.fns->struct_field(pass.state, field->name,
                                                    field->u.field.bitpos,
                                                    field->u.field.bitsize, field->visibility);
        if (!written) return false;
      }
    }
    if (record->baseclasses) {
      for (debug_baseclass **b = record->baseclasses; *b; ++b) {
        debug_baseclass *base = *b;
        if (!write_type(pass, base->type, nullptr) ||
            !pass.fns->class_base_class(pass.state, base->bitpos, base->is_virtual,
                                        base->visibility))
          return false;
      }
    }
    if (record->methods) {
      for (debug_method **m = record->methods; *m; ++m)
        if (!write_method(pass, *m)) return false;
    }
  }
  return pass.fns->end_class_type(pass.state);
}

// Writes each type of a null-terminated array; *count gets their number,
// -1 for a null array.
bool write_type_list(write_pass &pass, debug_type **types, int *count) {
  *count = -1;
  if (!types) return true;
  *count = 0;
  for (; *types; ++types, ++*count)
    if (!write_type(pass, *types, nullptr)) return false;
  return true;
}

// Writes subtypes first and then the call for the kind itself: a pointer to const int becomes
// int_type, const_type, pointer_type. The name is passed on only through indirect and tagged
// types, which add no type of their own; every other subtype is a plain use and gets null.
bool write_type_by_kind(write_pass &pass, debug_type *type, debug_name *name, const char *tag) {
  const debug_writer_table *fns = pass.fns;
  void *state = pass.state;
  int count;
  switch (type->kind) {
    case DEBUG_KIND_ILLEGAL:
      debug_error(_("debug_write_type: illegal type encountered"));
      return false;
    case DEBUG_KIND_INDIRECT:
      if (*type->u.indirect.slot) return write_type(pass, *type->u.indirect.slot, name);
      return fns->empty_type(state);
    case DEBUG_KIND_VOID: return fns->void_type(state);
    case DEBUG_KIND_INT: return fns->int_type(state, type->size, type->u.is_unsigned);
    case DEBUG_KIND_FLOAT: return fns->float_type(state, type->size);
    case DEBUG_KIND_COMPLEX: return fns->complex_type(state, type->size);
    case DEBUG_KIND_BOOL: return fns->bool_type(state, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION: return write_struct(pass, type, tag);
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: return write_class(pass, type, tag);
    case DEBUG_KIND_ENUM:
      // An enumeration from debug_make_undefined_type has no record and is announced with null
      // arrays.
      if (!type->u.enumeration) return fns->enum_type(state, tag, nullptr, nullptr);
      return fns->enum_type(state, tag, type->u.enumeration->names,
                            type->u.enumeration->values);
    case DEBUG_KIND_POINTER:
      return write_type(pass, type->u.target, nullptr) && fns->pointer_type(state);
    case DEBUG_KIND_FUNCTION:
      return write_type(pass, type->u.function.return_type, nullptr) &&
             write_type_list(pass, type->u.function.arg_types, &count) &&
             fns->function_type(state, count, type->u.function.varargs);
    case DEBUG_KIND_REFERENCE:
      return write_type(pass, type->u.target, nullptr) && fns->reference_type(state);
    case DEBUG_KIND_RANGE:
      return write_type(pass, type->u.range.type, nullptr) &&
             fns->range_type(state, type->u.range.lower, type->u.range.upper);
    case DEBUG_KIND_ARRAY:
      return write_type(pass, type->u.array.element_type, nullptr) &&
             write_type(pass, type->u.array.range_type, nullptr) &&
             fns->array_type(state, type->u.array.lower, type->u.array.upper,
                             type->u.array.stringp);
    case DEBUG_KIND_SET:
      return write_type(pass, type->u.set.type, nullptr) &&
             fns->set_type(state, type->u.set.bitstringp);
    case DEBUG_KIND_OFFSET:
      return write_type(pass, type->u.offset.base_type, nullptr) &&
             write_type(pass, type->u.offset.target_type, nullptr) && fns->offset_type(state);
    case DEBUG_KIND_METHOD: {
      const debug_method_type &m = type->u.method;
      // The order is return type, arguments, then domain. The count and the domain flag tell the
      // writer how many of the types just written belong to the method.
      if (!write_type(pass, m.return_type, nullptr) ||
          !write_type_list(pass, m.arg_types, &count))
        return false;
      if (m.domain_type && !write_type(pass, m.domain_type, nullptr)) return false;
      return fns->method_type(state, m.domain_type != nullptr, count, m.varargs);
    }
    case DEBUG_KIND_CONST:
      return write_type(pass, type->u.target, nullptr) && fns->const_type(state);
    case DEBUG_KIND_VOLATILE:
      return write_type(pass, type->u.target, nullptr) && fns->volatile_type(state);
    // The typedef's record stops here. It is not a tag, and handing it to a bare type below would
    // trip the check in write_type.
    case DEBUG_KIND_NAMED: return write_type(pass, type->u.named.type, nullptr);
    // The record goes along so that the struct or enumeration below is written with its tag.
    case DEBUG_KIND_TAGGED: return write_type(pass, type->u.named.type, name);
  }
  debug_error(_("debug_write_type: illegal type encountered"));
  return false;
}

// The name is the record being defined, or null where the type is merely used. That difference
// decides whether a tagged type is written in full or as a reference.
bool write_type(write_pass &pass, debug_type *type, debug_name *name) {
  depth_guard guard(pass.depth);
  if (guard.too_deep()) {
    debug_error(_("debug_write_type: type nesting too deep"));
    return false;
  }
  // The counter is reset only for file-level names, so a function shares one allowance among its
  // return type, parameters and all its locals.
  if (++pass.type_writes > max_type_writes_per_name) {
    debug_error(_("debug_write_type: type too large to write"));
    return false;
  }
  // A tag is written in full only through its own record; anywhere else it becomes a reference,
  // even before its definition has been written. A typedef becomes a reference only once its
  // record is marked, and until then its target is written in its place.
  if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) {
    debug_name *record = type->u.named.name;
    if (record->mark == pass.handle->mark || (type->kind == DEBUG_KIND_TAGGED && record != name))
      return write_reference(pass, type, record);
  }
  const char *tag = nullptr;
  if (name) {
    // Marked before the body is written: in a struct "node" with a pointer to itself, the inner
    // use already finds the mark and becomes a reference.
    name->mark = pass.handle->mark;
    if (type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED) {
      if (name->kind != DEBUG_OBJECT_TAG)
        broken_invariant("a type written through a name record that is not a tag");
      tag = name->name;
    }
  }
  return write_type_by_kind(pass, type, name, tag);
}

// --- functions, blocks and names ---------------------------------------------

bool write_name(write_pass &pass, debug_name *record);

bool write_block(write_pass &pass, debug_block *block) {
  // Lines before the block's start go out first, so that they fall outside it.
  if (!write_linenos(pass, block->start)) return false;
  // A nested block without names is not announced, but its lines and its children still are, and
  // they then appear inside the enclosing block. The top-level block is written in any case.
  bool written = block->locals || !block->parent;
  if (written && !pass.fns->start_block(pass.state, block->start)) return false;
  if (block->locals)
    for (debug_name *n = block->locals->list; n; n = n->next)
      if (!write_name(pass, n)) return false;
  for (debug_block *child = block->children; child; child = child->next)
    if (!write_block(pass, child)) return false;
  // The children have already taken their lines, so these are the rest of the block. A block that
  // was never closed ends at DEBUG_ALL_ONES and draws in the unit's remaining lines below that
  // address.
  if (!write_linenos(pass, block->end)) return false;
  return !written || pass.fns->end_block(pass.state, block->end);
}

bool write_function(write_pass &pass, debug_name *record) {
  debug_function *function = record->u.function;
  // Lines in front of the function's first address must leave before start_function, or they would
  // appear inside it.
  if (!write_linenos(pass, function->blocks->start)) return false;
  // The return type comes before start_function, just as each parameter's type comes before its
  // function_parameter call.
  if (!write_type(pass, function->return_type, nullptr)) return false;
  if (!pass.fns->start_function(pass.state, record->name,
                                record->linkage == DEBUG_LINKAGE_GLOBAL))
    return false;
  for (debug_parameter *p = function->parameters; p; p = p->next)
    if (!write_type(pass, p->type, nullptr) ||
        !pass.fns->function_parameter(pass.state, p->name, p->kind, p->value))
      return false;
  for (debug_block *b = function->blocks; b; b = b->next)
    if (!write_block(pass, b)) return false;
  return pass.fns->end_function(pass.state);
}

// Types and tags pass their own record to write_type, which marks it as defined. Variables and
// typed constants pass null, because their names do not name a type.
bool write_name(write_pass &pass, debug_name *record) {
  switch (record->kind) {
    case DEBUG_OBJECT_TYPE:
      return write_type(pass, record->u.type, record) &&
             pass.fns->define_typedef(pass.state, record->name);
    case DEBUG_OBJECT_TAG:
      return write_type(pass, record->u.tag, record) &&
             pass.fns->define_tag(pass.state, record->name);
    case DEBUG_OBJECT_VARIABLE:
      return write_type(pass, record->u.variable->type, nullptr) &&
             pass.fns->variable(pass.state, record->name, record->u.variable->kind,
                                record->u.variable->value);
    case DEBUG_OBJECT_FUNCTION: return write_function(pass, record);
    case DEBUG_OBJECT_INT_CONSTANT:
      return pass.fns->int_constant(pass.state, record->name, record->u.int_constant);
    case DEBUG_OBJECT_FLOAT_CONSTANT:
      return pass.fns->float_constant(pass.state, record->name, record->u.float_constant);
    case DEBUG_OBJECT_TYPED_CONSTANT:
      return write_type(pass, record->u.typed_constant->type, nullptr) &&
             pass.fns->typed_constant(pass.state, record->name, record->u.typed_constant->value);
  }
  return false;
}

// --- type equality -----------------------------------------------------------

// A comparison of shared subgraphs can take exponential time, and every
// step looks through the pairs under way: the steps of all comparisons of
// one write pass and the depth of one are bounded. Past a bound the types
// count as different, which only costs a shared identifier.
constexpr unsigned long max_compare_steps_per_pass = 1000000;
constexpr unsigned max_compare_depth = 64;

struct compare_pass {
  debug_handle *handle;
};

bool types_same(compare_pass &cp, debug_type *t1, debug_type *t2, unsigned depth);

// Arrays must agree in length as well as in each element: for {int, char} and {int} the loop ends
// after one pair, and the leftover char makes them different. A null array equals only another
// null one.
bool type_arrays_same(compare_pass &cp, debug_type **a1, debug_type **a2, unsigned depth) {
  if (!a1 || !a2) return a1 == a2;
  for (; *a1 && *a2; ++a1, ++a2)
    if (!types_same(cp, *a1, *a2, depth)) return false;
  return !*a1 && !*a2;
}

bool variants_same(compare_pass &cp, debug_method_variant **v1, debug_method_variant **v2,
                   unsigned depth) {
  if (!v1 || !v2) return v1 == v2;
  for (; *v1 && *v2; ++v1, ++v2) {
    const debug_method_variant *a = *v1, *b = *v2;
    // Whether a context exists is compared here, so the test further down needs to look at one
    // side only.
    if (strcmp(a->physname, b->physname) != 0 || a->visibility != b->visibility ||
        a->constp != b->constp || a->volatilep != b->volatilep || a->voffset != b->voffset ||
        (a->context == nullptr) != (b->context == nullptr))
      return false;
    if (!types_same(cp, a->type, b->type, depth)) return false;
    if (a->context && !types_same(cp, a->context, b->context, depth)) return false;
  }
  return !*v1 && !*v2;
}

bool class_types_same(compare_pass &cp, debug_class_type *c1, debug_class_type *c2,
                      unsigned depth) {
  // Once the same parts are known to be present on both sides, the code below tests only the first
  // class. A null list and an empty one count as different.
  if ((c1->fields == nullptr) != (c2->fields == nullptr) ||
      (c1->baseclasses == nullptr) != (c2->baseclasses == nullptr) ||
      (c1->methods == nullptr) != (c2->methods == nullptr) ||
      (c1->vptrbase == nullptr) != (c2->vptrbase == nullptr))
    return false;
  if (c1->fields) {
    debug_field **f1 = c1->fields, **f2 = c2->fields;
    for (; *f1 && *f2; ++f1, ++f2) {
      const debug_field *a = *f1, *b = *f2;
      if (strcmp(a->name, b->name) != 0 || a->visibility != b->visibility ||
          a->is_static != b->is_static)
        return false;
      // The static flags are equal by now, so one flag tells which half of the union is valid in
      // both fields.
      if (a->is_static) {
        if (strcmp(a->u.physname, b->u.physname) != 0) return false;
      } else if (a->u.field.bitpos != b->u.field.bitpos ||
                 a->u.field.bitsize != b->u.field.bitsize) {
        return false;
      }
      // Without their names: a typedef and its target count as the same.
      if (!types_same(cp, debug_get_real_type(cp.handle, a->type),
                      debug_get_real_type(cp.handle, b->type), depth))
        return false;
    }
    // The loop ends with the shorter list, so a field left over on either side means a difference.
    if (*f1 || *f2) return false;
  }
  // For two classes that are each their own vptrbase this leads back to the pair being compared,
  // which types_same finds in its list and accepts.
  if (c1->vptrbase && !types_same(cp, c1->vptrbase, c2->vptrbase, depth)) return false;
  if (c1->baseclasses) {
    debug_baseclass **b1 = c1->baseclasses, **b2 = c2->baseclasses;
    for (; *b1 && *b2; ++b1, ++b2) {
      const debug_baseclass *a = *b1, *b = *b2;
      if (a->bitpos != b->bitpos || a->is_virtual != b->is_virtual ||
          a->visibility != b->visibility || !types_same(cp, a->type, b->type, depth))
        return false;
    }
    if (*b1 || *b2) return false;
  }
  if (c1->methods) {
    debug_method **m1 = c1->methods, **m2 = c2->methods;
    for (; *m1 && *m2; ++m1, ++m2) {
      if (strcmp((*m1)->name, (*m2)->name) != 0 ||
          !variants_same(cp, (*m1)->variants, (*m2)->variants, depth))
        return false;
    }
    if (*m1 || *m2) return false;
  }
  return true;
}

// The values have no end mark of their own; they are read only as long as both lists still have a
// name. The order counts, so the same constants listed differently make another type.
bool enums_same(const debug_enum_type *e1, const debug_enum_type *e2) {
  if (!e1 || !e2) return e1 == e2;
  const char **n1 = e1->names, **n2 = e2->names;
  const int32_t *v1 = e1->values, *v2 = e2->values;
  for (; *n1 && *n2; ++n1, ++n2, ++v1, ++v2)
    if (strcmp(*n1, *n2) != 0 || *v1 != *v2) return false;
  return !*n1 && !*n2;
}

// Expects two types of the same kind and size, which types_same has checked; the union member is
// chosen by the first type alone.
bool types_same_by_kind(compare_pass &cp, debug_type *t1, debug_type *t2, unsigned depth) {
  switch (t1->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: {
      debug_class_type *c1 = t1->u.class_type, *c2 = t2->u.class_type;
      if (!c1 || !c2) return c1 == c2;
      // Equal identifiers given out in this pass mean that the structures were already found
      // equal. Without that shortcut the members are compared in full.
      if (c1->id > cp.handle->base_id && c1->id == c2->id) return true;
      return class_types_same(cp, c1, c2, depth);
    }
    case DEBUG_KIND_ENUM: return enums_same(t1->u.enumeration, t2->u.enumeration);
    case DEBUG_KIND_POINTER:
    case DEBUG_KIND_REFERENCE:
    case DEBUG_KIND_CONST:
    case DEBUG_KIND_VOLATILE: return types_same(cp, t1->u.target, t2->u.target, depth);
    case DEBUG_KIND_FUNCTION:
      return t1->u.function.varargs == t2->u.function.varargs &&
             types_same(cp, t1->u.function.return_type, t2->u.function.return_type, depth) &&
             type_arrays_same(cp, t1->u.function.arg_types, t2->u.function.arg_types, depth);
    case DEBUG_KIND_RANGE:
      return t1->u.range.lower == t2->u.range.lower && t1->u.range.upper == t2->u.range.upper &&
             types_same(cp, t1->u.range.type, t2->u.range.type, depth);
    case DEBUG_KIND_ARRAY:
      return t1->u.array.lower == t2->u.array.lower && t1->u.array.upper == t2->u.array.upper &&
             t1->u.array.stringp == t2->u.array.stringp &&
             types_same(cp, t1->u.array.element_type, t2->u.array.element_type, depth);
    case DEBUG_KIND_SET:
      return t1->u.set.bitstringp == t2->u.set.bitstringp &&
             types_same(cp, t1->u.set.type, t2->u.set.type, depth);
    case DEBUG_KIND_OFFSET:
      return types_same(cp, t1->u.offset.base_type, t2->u.offset.base_type, depth) &&
             types_same(cp, t1->u.offset.target_type, t2->u.offset.target_type, depth);
    case DEBUG_KIND_METHOD:
      return t1->u.method.varargs == t2->u.method.varargs &&
             types_same(cp, t1->u.method.return_type, t2->u.method.return_type, depth) &&
             types_same(cp, t1->u.method.domain_type, t2->u.method.domain_type, depth) &&
             type_arrays_same(cp, t1->u.method.arg_types, t2->u.method.arg_types, depth);
    case DEBUG_KIND_NAMED:
    case DEBUG_KIND_TAGGED:
      return strcmp(t1->u.named.name->name, t2->u.named.name->name) == 0 &&
             types_same(cp, t1->u.named.type, t2->u.named.type, depth);
    // The simple kinds are settled in types_same and indirect types are followed there, so
    // whatever still arrives here has no rule that could make it equal.
    default: return false;
  }
}

// Follows filled indirect types; null for an empty slot (or too long a chain).
debug_type *through_indirect(debug_type *type) {
  for (unsigned i = 0; type && type->kind == DEBUG_KIND_INDIRECT; ++i) {
    if (i > DEBUG_MAX_TYPE_DEPTH) return nullptr;
    type = *type->u.indirect.slot;
  }
  return type;
}

bool types_same(compare_pass &cp, debug_type *t1, debug_type *t2, unsigned depth) {
  if (!t1 || !t2) return t1 == t2;
  t1 = through_indirect(t1);
  t2 = through_indirect(t2);
  // An unresolved type equals nothing, since its contents cannot be compared.
  if (!t1 || !t2) return false;
  if (t1 == t2) return true;
  // The depth is passed by value and measures nesting only. The step count sits in the handle and
  // keeps growing over all comparisons until debug_write resets it, including those asked for
  // through debug_types_same outside a pass.
  if (++depth > max_compare_depth || ++cp.handle->compare_steps > max_compare_steps_per_pass)
    return false;
  // A typedef is looked through when the other side is a tag, so a typedef of struct "point"
  // equals the tagged struct itself. Two typedefs are instead compared by name and target.
  if (t1->kind == DEBUG_KIND_NAMED && t2->kind == DEBUG_KIND_TAGGED)
    return types_same(cp, t1->u.named.type, t2, depth);
  if (t1->kind == DEBUG_KIND_TAGGED && t2->kind == DEBUG_KIND_NAMED)
    return types_same(cp, t1, t2->u.named.type, depth);
  // Sizes must match too, so an undefined struct of size 0 differs from a defined one of size 8.
  if (t1->kind != t2->kind || t1->size != t2->size) return false;
  switch (t1->kind) {
    case DEBUG_KIND_INT: return t1->u.is_unsigned == t2->u.is_unsigned;
    case DEBUG_KIND_VOID:
    case DEBUG_KIND_FLOAT:
    case DEBUG_KIND_COMPLEX:
    case DEBUG_KIND_BOOL: return true;
    default: break;
  }
  // A pair already under way is taken as equal. Two "node" structs that point to themselves lead
  // from the structs to the pointers and back to the structs; the answer true closes the circle,
  // and a real difference still shows in the other members. Without it the recursion would run
  // into the depth bound and call them different.
  for (debug_type_compare *c = cp.handle->compare_list; c; c = c->next)
    if (c->t1 == t1 && c->t2 == t2) return true;
  debug_type_compare top{cp.handle->compare_list, t1, t2};
  // The entry is a local variable, so it must be unlinked before this function returns; no return
  // may be added between here and the line that restores the list.
  cp.handle->compare_list = &top;
  bool same = types_same_by_kind(cp, t1, t2, depth);
  cp.handle->compare_list = top.next;
  return same;
}

}  // namespace

bool debug_types_same(debug_handle *handle, debug_type *t1, debug_type *t2) {
  compare_pass cp{handle};
  return types_same(cp, t1, t2, 0);
}

bool debug_write(debug_handle *handle, const debug_writer_table *fns, void *state) {
  // A new mark makes those of earlier passes stale without visiting the records. It is at least 1
  // in the first pass, so fresh records with mark 0 count as not yet written.
  ++handle->mark;
  handle->base_id = handle->class_id;
  // The old entries must go together with the old identifiers: a match with one of them would hand
  // out a number that is not above base_id.
  handle->id_list = nullptr;
  handle->compare_steps = 0;
  write_pass pass{handle, fns, state, 0, 0};
  for (debug_unit *unit = handle->units; unit; unit = unit->next) {
    handle->current_write_lineno = unit->linenos;
    handle->current_write_lineno_index = 0;
    // The first file always exists, because debug_set_filename creates it with the unit. It names
    // the unit, so only the later files get a start_source call.
    if (!fns->start_unit(state, unit->files->filename)) return false;
    for (debug_file *file = unit->files; file; file = file->next) {
      if (file != unit->files && !fns->start_source(state, file->filename)) return false;
      if (!file->globals) continue;
      for (debug_name *n = file->globals->list; n; n = n->next) {
        pass.type_writes = 0;
        if (!write_name(pass, n)) return false;
      }
    }
    // Sends out the lines behind the last function, or all of the unit's lines if it has no
    // functions.
    if (!write_linenos(pass, DEBUG_ALL_ONES)) return false;
  }
  return true;
}
