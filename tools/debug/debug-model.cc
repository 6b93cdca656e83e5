// Building and querying the debugging-information model.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/debug/debug-write.h"
#include "tools/debug/debug.h"
#include "util/alloc.h"
#include "util/chunk-pool.h"
#include "util/intl.h"

// Builds an in-memory model of debugging information and answers questions about it. A reader
// opens a unit with debug_set_filename and a function with debug_record_function; names, blocks
// and lines then go wherever the handle's current_* pointers stand at that moment, so the order of
// calls decides where a record lands. Types are made on their own by the constructors and tied to
// a file by debug_name_type and debug_tag_type. Lists keep the order of arrival, and memory from
// the handle's pool lives until debug_free_handle. Most functions answer a null argument or a
// missing unit with null or false, which callers must check.
void debug_error(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
  // Only the format is looked at, not the printed text: a format ending in "%s" gets a newline
  // even when its argument ends in one. The test for length 0 keeps the index below from going
  // before the start of an empty format.
  size_t length = strlen(format);
  if (length == 0 || format[length - 1] != '\n') fputc('\n', stderr);
}

// The block belongs to the handle's pool and cannot be given back alone. Callers rely on the zero
// fill: debug_strdup gets its terminator from it, and lists and marks start out empty.
void *debug_alloc(debug_handle *handle, unsigned long size) {
  if (size == 0) size = 1;  // an empty array is still a place
  void *block = chunk_pool_alloc(handle->pool, size);
  if (!block) report_out_of_memory(size);
  memset(block, 0, size);
  return block;
}

// The text needs no terminator of its own: for "int" with length 3, four bytes are taken, three
// are copied and the fourth is already zero.
char *debug_strdup(debug_handle *handle, const char *text, unsigned long length) {
  char *copy = static_cast<char *>(debug_alloc(handle, length + 1));
  memcpy(copy, text, length);
  return copy;
}

namespace {

// The namespace is made with the first name, so a file or block without names keeps a null holder,
// and readers of the model must test for that. The tail points into the record itself, so a
// namespace must not be copied or moved.
debug_namespace *make_namespace(debug_handle *handle, debug_namespace **holder) {
  if (!*holder) {
    *holder = debug_new<debug_namespace>(handle);
    (*holder)->tail = &(*holder)->list;
  }
  return *holder;
}

// Appends a record and returns it with its union still unset; the caller must fill the member that
// belongs to the kind. The name is kept as a pointer, not copied, so its text must live as long as
// the model.
debug_name *add_to_namespace(debug_handle *handle, debug_namespace **holder, const char *name,
                             debug_object_kind kind, debug_linkage linkage) {
  debug_name *record = debug_new<debug_name>(handle);
  record->name = name;
  record->kind = kind;
  record->linkage = linkage;
  debug_namespace *ns = make_namespace(handle, holder);
  *ns->tail = record;
  // The tail is the address of the link to fill next. In an empty list that is &list; after a
  // first record it is that record's next field, so the second record is appended without a walk.
  ns->tail = &record->next;
  return record;
}

// Picks the innermost open block, or the current file when no block is open. A null result has
// already been reported here, so the callers just return false.
debug_name *add_to_current_namespace(debug_handle *handle, const char *name,
                                     debug_object_kind kind, debug_linkage linkage) {
  if (!handle->current_unit || !handle->current_file) {
    debug_error(_("debug_add_to_current_namespace: no current file"));
    return nullptr;
  }
  debug_namespace **holder = handle->current_block ? &handle->current_block->locals
                                                   : &handle->current_file->globals;
  return add_to_namespace(handle, holder, name, kind, linkage);
}

// A null name becomes an empty string, so debug_start_source can compare file names with strcmp
// without a test.
debug_file *new_file(debug_handle *handle, const char *name) {
  debug_file *file = debug_new<debug_file>(handle);
  file->filename = name ? name : "";
  return file;
}

// The part shared by the type constructors. The union stays zeroed until the caller fills it, and
// a size of 0 means that no size is recorded on this type.
debug_type *make_type(debug_handle *handle, debug_type_kind kind, uint32_t size) {
  debug_type *type = debug_new<debug_type>(handle);
  type->kind = kind;
  type->size = size;
  return type;
}

// Serves the kinds that wrap a single target. A null target gives null, so a failure in an inner
// constructor travels outward through nested calls without a second message.
debug_type *make_target_type(debug_handle *handle, debug_type_kind kind, debug_type *target) {
  if (!target) return nullptr;
  debug_type *type = make_type(handle, kind, 0);
  type->u.target = target;
  return type;
}

// The first DEBUG_OBJECT_TYPE record of that name in a namespace.
debug_type *find_named_in(const debug_namespace *ns, const char *name) {
  // A holder stays null until its first name arrives, so this is the ordinary case of an empty
  // scope.
  if (!ns) return nullptr;
  for (const debug_name *n = ns->list; n; n = n->next)
    if (n->kind == DEBUG_OBJECT_TYPE && strcmp(n->name, name) == 0) return n->u.type;
  return nullptr;
}

}  // namespace

// The handle comes from calloc, not from the pool, because it owns the pool. Its zeroed fields
// matter: with no current unit, the recording functions refuse to work until debug_set_filename is
// called, and marks and class identifiers count up from 0.
debug_handle *debug_new_handle() {
  auto *handle = static_cast<debug_handle *>(calloc_or_die(1, sizeof(debug_handle)));
  handle->pool = chunk_pool_create();
  if (!handle->pool) report_out_of_memory(sizeof(chunk_pool));
  return handle;
}

void debug_free_handle(debug_handle *handle) {
  if (!handle) return;
  // The pool goes first, since its address is stored in the handle. Every type, name and line
  // taken from it becomes invalid here, including those a caller still points to.
  chunk_pool_free_all(handle->pool);
  free(handle);
}

// Each call starts a new unit, even for a name used before, and makes its first file the current
// one. A function still open in the previous unit is dropped from the handle, and its block keeps
// DEBUG_ALL_ONES as its end.
bool debug_set_filename(debug_handle *handle, const char *name) {
  debug_file *file = new_file(handle, name);
  debug_unit *unit = debug_new<debug_unit>(handle);
  unit->files = file;
  // In a new handle the tail is still null, so the first unit aims it at the head of the list;
  // from then on it is the next field of the last unit.
  if (!handle->units_tail) handle->units_tail = &handle->units;
  *handle->units_tail = unit;
  handle->units_tail = &unit->next;
  handle->current_unit = unit;
  handle->current_file = file;
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  // Makes the next line start a chunk on the new unit. With the old pointer kept,
  // debug_record_line would link that chunk behind the previous unit's lines.
  handle->current_lineno = nullptr;
  return true;
}

// Changes the current file inside the unit and leaves the open function and block alone, so it can
// be called in the middle of a function. A unit holds one record per name: after "a.c", "b.h",
// "a.c" there are two files, and the first is current again.
bool debug_start_source(debug_handle *handle, const char *name) {
  if (!handle->current_unit) {
    debug_error(_("debug_start_source: no debug_set_filename call"));
    return false;
  }
  if (!name) name = "";
  if (strcmp(handle->current_file->filename, name) == 0) return true;
  debug_file **link = &handle->current_unit->files;
  // When no name matches, link ends on the null next field of the last file, which is just where
  // the new file has to be stored.
  for (; *link; link = &(*link)->next) {
    if (strcmp((*link)->filename, name) == 0) {
      handle->current_file = *link;
      return true;
    }
  }
  *link = new_file(handle, name);
  handle->current_file = *link;
  return true;
}

// Opens a function together with its top-level block, the only one without a parent. The name
// always goes to the globals of the current file, and the new function and block become current,
// so the parameters, locals and nested blocks that follow belong to them.
bool debug_record_function(debug_handle *handle, const char *name, debug_type *return_type,
                           bool global, uint32_t address) {
  if (!name) name = "";
  if (!return_type) return false;
  if (!handle->current_unit) {
    debug_error(_("debug_record_function: no debug_set_filename call"));
    return false;
  }
  debug_function *function = debug_new<debug_function>(handle);
  function->return_type = return_type;
  debug_block *block = debug_new<debug_block>(handle);
  block->start = address;
  // Stands for an end that is not known yet; debug_end_function puts the real address here.
  block->end = DEBUG_ALL_ONES;
  function->blocks = block;
  handle->current_function = function;
  handle->current_block = block;
  debug_name *record =
      add_to_namespace(handle, &handle->current_file->globals, name, DEBUG_OBJECT_FUNCTION,
                       global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  record->u.function = function;
  return true;
}

// Parameters hang on the function and not in the names of its block, so a search through the
// locals does not meet them. They can be added until debug_end_function clears the current
// function.
bool debug_record_parameter(debug_handle *handle, const char *name, debug_type *type,
                            debug_parm_kind kind, uint32_t value) {
  if (!name || !type) return false;
  if (!handle->current_unit || !handle->current_function) {
    debug_error(_("debug_record_parameter: no current function"));
    return false;
  }
  debug_parameter *parameter = debug_new<debug_parameter>(handle);
  parameter->name = name;
  parameter->type = type;
  parameter->kind = kind;
  parameter->value = value;
  // The list has no tail pointer; walking to its end keeps the parameters in the order of the
  // calls.
  debug_parameter **link = &handle->current_function->parameters;
  while (*link) link = &(*link)->next;
  *link = parameter;
  return true;
}

// Succeeds only when the top-level block is the current one. On an error nothing has been changed,
// so the caller can still close the open blocks and call again.
bool debug_end_function(debug_handle *handle, uint32_t address) {
  if (!handle->current_unit || !handle->current_function || !handle->current_block) {
    debug_error(_("debug_end_function: no current function"));
    return false;
  }
  if (handle->current_block->parent) {
    debug_error(_("debug_end_function: some blocks were not closed"));
    return false;
  }
  handle->current_block->end = address;
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  return true;
}

// Needs an open block to nest in, and the first one comes from debug_record_function, so this
// works only inside a function. Blocks with the same parent are kept in the order in which they
// were started.
bool debug_start_block(debug_handle *handle, uint32_t address) {
  if (!handle->current_unit || !handle->current_block) {
    debug_error(_("debug_start_block: no current block"));
    return false;
  }
  debug_block *block = debug_new<debug_block>(handle);
  block->parent = handle->current_block;
  block->start = address;
  block->end = DEBUG_ALL_ONES;
  debug_block **link = &handle->current_block->children;
  while (*link) link = &(*link)->next;
  *link = block;
  handle->current_block = block;
  return true;
}

// Closes the innermost nested block and makes its parent current again. The top-level block is
// refused, because closing it must also end the function, which is the task of debug_end_function.
bool debug_end_block(debug_handle *handle, uint32_t address) {
  if (!handle->current_unit || !handle->current_block) {
    debug_error(_("debug_end_block: no current block"));
    return false;
  }
  debug_block *parent = handle->current_block->parent;
  if (!parent) {
    debug_error(_("debug_end_block: attempt to close top level block"));
    return false;
  }
  handle->current_block->end = address;
  handle->current_block = parent;
  return true;
}

// Lines are stored in chunks of DEBUG_LINENO_COUNT places, each chunk tied to one file. Only the
// latest chunk is tried: lines from "a.c", "b.h" and "a.c" again fill three chunks, which
// preserves the order of arrival across files.
bool debug_record_line(debug_handle *handle, uint32_t lineno, uint32_t address) {
  if (!handle->current_unit) {
    debug_error(_("debug_record_line: no current unit"));
    return false;
  }
  debug_lineno *chunk = handle->current_lineno;
  if (chunk && chunk->file == handle->current_file) {
    for (int i = 0; i < DEBUG_LINENO_COUNT; ++i) {
      // DEBUG_ALL_ONES marks a free place, so it cannot serve as a line number. The places fill
      // from the front, which lets a reader stop at the first free one.
      if (chunk->linenos[i] == DEBUG_ALL_ONES) {
        chunk->linenos[i] = lineno;
        chunk->addrs[i] = address;
        return true;
      }
    }
  }
  // No chunk yet in this unit, another file, or all places used.
  debug_lineno *fresh = debug_new<debug_lineno>(handle);
  fresh->file = handle->current_file;
  fresh->linenos[0] = lineno;
  fresh->addrs[0] = address;
  for (int i = 1; i < DEBUG_LINENO_COUNT; ++i) fresh->linenos[i] = DEBUG_ALL_ONES;
  if (chunk)
    chunk->next = fresh;
  else
    handle->current_unit->linenos = fresh;
  handle->current_lineno = fresh;
  return true;
}

bool debug_start_common_block(debug_handle *, const char *) {
  debug_error(_("debug_start_common_block: not implemented"));
  return false;
}

bool debug_end_common_block(debug_handle *, const char *) {
  debug_error(_("debug_end_common_block: not implemented"));
  return false;
}

bool debug_record_label(debug_handle *, const char *, debug_type *, uint32_t) {
  debug_error(_("debug_record_label: not implemented"));
  return false;
}

// Global and static variables go to the file's globals even while a block is open, so a static
// variable of a function is listed with the names of the file. The other kinds go to the innermost
// open block, or to the file when there is none, with automatic linkage in both cases.
bool debug_record_variable(debug_handle *handle, const char *name, debug_type *type,
                           debug_var_kind kind, uint32_t value) {
  if (!name || !type) return false;
  if (!handle->current_unit || !handle->current_file) {
    debug_error(_("debug_record_variable: no current file"));
    return false;
  }
  debug_namespace **holder;
  debug_linkage linkage;
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC) {
    holder = &handle->current_file->globals;
    linkage = kind == DEBUG_VAR_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
  } else {
    holder = handle->current_block ? &handle->current_block->locals
                                   : &handle->current_file->globals;
    linkage = DEBUG_LINKAGE_AUTOMATIC;
  }
  debug_name *record = add_to_namespace(handle, holder, name, DEBUG_OBJECT_VARIABLE, linkage);
  debug_variable *variable = debug_new<debug_variable>(handle);
  variable->kind = kind;
  variable->type = type;
  variable->value = value;
  record->u.variable = variable;
  return true;
}

// The constant lands in the innermost open block, or in the file outside functions. Its value sits
// in the name record itself and needs no further allocation.
bool debug_record_int_const(debug_handle *handle, const char *name, int32_t value) {
  if (!name) return false;
  debug_name *record =
      add_to_current_namespace(handle, name, DEBUG_OBJECT_INT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!record) return false;
  record->u.int_constant = value;
  return true;
}

bool debug_record_float_const(debug_handle *handle, const char *name, double value) {
  if (!name) return false;
  debug_name *record =
      add_to_current_namespace(handle, name, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!record) return false;
  record->u.float_constant = value;
  return true;
}

bool debug_record_typed_const(debug_handle *handle, const char *name, debug_type *type,
                              int32_t value) {
  if (!name || !type) return false;
  debug_name *record =
      add_to_current_namespace(handle, name, DEBUG_OBJECT_TYPED_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!record) return false;
  // Unlike the plain constants, this one carries a type beside its value, so the record's union
  // points to a separate structure that holds the two.
  debug_typed_constant *constant = debug_new<debug_typed_constant>(handle);
  constant->type = type;
  constant->value = value;
  record->u.typed_constant = constant;
  return true;
}

// --- names and tags ----------------------------------------------------------

debug_type *debug_name_type(debug_handle *handle, const char *name, debug_type *type) {
  if (!name || !type) return nullptr;
  if (!handle->current_unit || !handle->current_file) {
    debug_error(_("debug_name_type: no current file"));
    return nullptr;
  }
  // The new type and its record point at each other: a search by name gets from the record to the
  // type, and the writer gets from the type to the record's mark. The record goes to the file's
  // globals even inside a function, and a repeated name adds a second record.
  debug_type *named = make_type(handle, DEBUG_KIND_NAMED, 0);
  debug_name *record = add_to_namespace(handle, &handle->current_file->globals, name,
                                        DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE);
  record->u.type = named;
  named->u.named.name = record;
  named->u.named.type = type;
  return named;
}

// Gives a type a tag. A type that is already tagged comes back unchanged under the same name and
// is refused under another: tagging "node" again as "node" returns it, as "leaf" gives null. Only
// the outermost layer is checked, so a typedef of a tagged type can get a tag of its own.
debug_type *debug_tag_type(debug_handle *handle, const char *name, debug_type *type) {
  if (!name || !type) return nullptr;
  if (!handle->current_file) {
    debug_error(_("debug_tag_type: no current file"));
    return nullptr;
  }
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (strcmp(type->u.named.name->name, name) == 0) return type;
    debug_error(_("debug_tag_type: extra tag attempted"));
    return nullptr;
  }
  debug_type *tagged = make_type(handle, DEBUG_KIND_TAGGED, 0);
  debug_name *record = add_to_namespace(handle, &handle->current_file->globals, name,
                                        DEBUG_OBJECT_TAG, DEBUG_LINKAGE_NONE);
  record->u.tag = tagged;
  tagged->u.named.name = record;
  tagged->u.named.type = type;
  return tagged;
}

// A recorded size of 0 counts as unset, so the first size is taken silently. Going from 4 to 8
// prints the warning and still stores 8; the result is true either way.
bool debug_record_type_size(debug_handle *, debug_type *type, uint32_t size) {
  if (type->size != 0 && type->size != size)
    debug_error(_("Warning: changing type size from %d to %d\n"), static_cast<int>(type->size),
                static_cast<int>(size));
  type->size = size;
  return true;
}

// Looks from the innermost open block outward, then through the files of the current unit in the
// order they were added. The first match wins, and other units are not searched.
debug_type *debug_find_named_type(debug_handle *handle, const char *name) {
  if (!handle->current_unit) {
    debug_error(_("debug_find_named_type: no current compilation unit"));
    return nullptr;
  }
  for (const debug_block *b = handle->current_block; b; b = b->parent)
    if (debug_type *type = find_named_in(b->locals, name)) return type;
  for (const debug_file *f = handle->current_unit->files; f; f = f->next)
    if (debug_type *type = find_named_in(f->globals, name)) return type;
  return nullptr;
}

// Goes through all units from the oldest, so it needs no current unit; a tag defined more than
// once yields its first record. The globals are enough, because debug_tag_type puts its records
// nowhere else.
debug_type *debug_find_tagged_type(debug_handle *handle, const char *name) {
  for (const debug_unit *u = handle->units; u; u = u->next)
    for (const debug_file *f = u->files; f; f = f->next) {
      if (!f->globals) continue;
      for (const debug_name *n = f->globals->list; n; n = n->next)
        if (n->kind == DEBUG_OBJECT_TAG && strcmp(n->name, name) == 0) return n->u.tag;
    }
  return nullptr;
}

// --- type constructors -------------------------------------------------------

debug_type *debug_make_indirect_type(debug_handle *handle, debug_type **slot, const char *tag) {
  // The slot is the address of a pointer owned by the caller and is read again at each use. While
  // it holds null the type is unresolved and only the tag describes it; once a type is stored
  // there, everything that refers to this one sees it. The slot must stay valid as long as the
  // model is used.
  debug_type *type = make_type(handle, DEBUG_KIND_INDIRECT, 0);
  type->u.indirect.slot = slot;
  type->u.indirect.tag = tag;
  return type;
}

debug_type *debug_make_void_type(debug_handle *handle) {
  return make_type(handle, DEBUG_KIND_VOID, 0);
}

debug_type *debug_make_int_type(debug_handle *handle, uint32_t size, bool is_unsigned) {
  debug_type *type = make_type(handle, DEBUG_KIND_INT, size);
  type->u.is_unsigned = is_unsigned;
  return type;
}

debug_type *debug_make_float_type(debug_handle *handle, uint32_t size) {
  return make_type(handle, DEBUG_KIND_FLOAT, size);
}

debug_type *debug_make_complex_type(debug_handle *handle, uint32_t size) {
  return make_type(handle, DEBUG_KIND_COMPLEX, size);
}

debug_type *debug_make_bool_type(debug_handle *handle, uint32_t size) {
  return make_type(handle, DEBUG_KIND_BOOL, size);
}

// The fields are a null-terminated array that is kept by pointer, so it must outlive the model;
// null stands for no fields.
debug_type *debug_make_struct_type(debug_handle *handle, bool structp, uint32_t size,
                                   debug_field **fields) {
  debug_type *type = make_type(handle, structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, size);
  type->u.class_type = debug_new<debug_class_type>(handle);
  type->u.class_type->fields = fields;
  return type;
}

// With ownvptr set, the vptrbase argument is ignored and the class becomes its own vptrbase, which
// is how write_class recognises the case. The three arrays are null-terminated, kept by pointer,
// and may each be null.
debug_type *debug_make_class_type(debug_handle *handle, bool structp, uint32_t size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase,
                                  bool ownvptr) {
  debug_type *type =
      make_type(handle, structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, size);
  debug_class_type *record = debug_new<debug_class_type>(handle);
  record->fields = fields;
  record->baseclasses = baseclasses;
  record->methods = methods;
  record->vptrbase = ownvptr ? type : vptrbase;
  type->u.class_type = record;
  return type;
}

// The names end with a null pointer and the values run beside them without an end mark: two names
// and the null need two values. The size stays 0 unless debug_record_type_size sets it.
debug_type *debug_make_enum_type(debug_handle *handle, const char **names,
                                 const int32_t *values) {
  debug_type *type = make_type(handle, DEBUG_KIND_ENUM, 0);
  type->u.enumeration = debug_new<debug_enum_type>(handle);
  type->u.enumeration->names = names;
  type->u.enumeration->values = values;
  return type;
}

// The pointer type is remembered in its target, so a second request returns the same object. The
// other wrappers, such as const and reference, are built anew at each call.
debug_type *debug_make_pointer_type(debug_handle *handle, debug_type *target) {
  if (!target) return nullptr;
  if (target->pointer) return target->pointer;
  target->pointer = make_target_type(handle, DEBUG_KIND_POINTER, target);
  return target->pointer;
}

// The argument types are a null-terminated array or null. The two are kept apart: the writer is
// told a count of -1 for a null array and 0 for an empty one.
debug_type *debug_make_function_type(debug_handle *handle, debug_type *return_type,
                                     debug_type **arg_types, bool varargs) {
  if (!return_type) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_FUNCTION, 0);
  type->u.function = {return_type, arg_types, varargs};
  return type;
}

debug_type *debug_make_reference_type(debug_handle *handle, debug_type *target) {
  return make_target_type(handle, DEBUG_KIND_REFERENCE, target);
}

debug_type *debug_make_range_type(debug_handle *handle, debug_type *base, int32_t lower,
                                  int32_t upper) {
  if (!base) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_RANGE, 0);
  type->u.range = {base, lower, upper};
  return type;
}

debug_type *debug_make_array_type(debug_handle *handle, debug_type *element,
                                  debug_type *range, int32_t lower, int32_t upper,
                                  bool stringp) {
  if (!element || !range) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_ARRAY, 0);
  type->u.array = {element, range, lower, upper, stringp};
  return type;
}

debug_type *debug_make_set_type(debug_handle *handle, debug_type *element, bool bitstringp) {
  if (!element) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_SET, 0);
  type->u.set = {element, bitstringp};
  return type;
}

debug_type *debug_make_offset_type(debug_handle *handle, debug_type *base, debug_type *target) {
  if (!base || !target) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_OFFSET, 0);
  type->u.offset = {base, target};
  return type;
}

// The domain may be null, in contrast to the return type; the writer then reports a method without
// a domain.
debug_type *debug_make_method_type(debug_handle *handle, debug_type *return_type,
                                   debug_type *domain, debug_type **arg_types, bool varargs) {
  if (!return_type) return nullptr;
  debug_type *type = make_type(handle, DEBUG_KIND_METHOD, 0);
  type->u.method = {return_type, domain, arg_types, varargs};
  return type;
}

debug_type *debug_make_const_type(debug_handle *handle, debug_type *target) {
  return make_target_type(handle, DEBUG_KIND_CONST, target);
}

debug_type *debug_make_volatile_type(debug_handle *handle, debug_type *target) {
  return make_target_type(handle, DEBUG_KIND_VOLATILE, target);
}

// Makes a tagged type whose body is not known. The zeroed union leaves its class or enumeration
// record null, and debug_get_fields and the writer test for that. The result is the tagged
// wrapper, or null when there is no current file to hold the tag.
debug_type *debug_make_undefined_type(debug_handle *handle, const char *name,
                                      debug_type_kind kind) {
  if (!name) return nullptr;
  debug_type *type;
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
    case DEBUG_KIND_ENUM: type = make_type(handle, kind, 0); break;
    default:
      debug_error(_("debug_make_undefined_type: unsupported kind"));
      return nullptr;
  }
  return debug_tag_type(handle, name, type);
}

// --- member constructors -----------------------------------------------------

debug_baseclass *debug_make_baseclass(debug_handle *handle, debug_type *type, int32_t bitpos,
                                      bool is_virtual, debug_visibility visibility) {
  debug_baseclass *record = debug_new<debug_baseclass>(handle);
  *record = {type, bitpos, is_virtual, visibility};
  return record;
}

debug_field *debug_make_field(debug_handle *handle, const char *name, debug_type *type,
                              int32_t bitpos, int32_t bitsize, debug_visibility visibility) {
  debug_field *field = debug_new<debug_field>(handle);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->is_static = false;
  field->u.field.bitpos = bitpos;
  field->u.field.bitsize = bitsize;
  return field;
}

// The physical name shares a union with the bit position and size of an ordinary field, so
// is_static must be checked before either side is read.
debug_field *debug_make_static_member(debug_handle *handle, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility) {
  debug_field *field = debug_new<debug_field>(handle);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->is_static = true;
  field->u.physname = physname;
  return field;
}

debug_method *debug_make_method(debug_handle *handle, const char *name,
                                debug_method_variant **variants) {
  debug_method *method = debug_new<debug_method>(handle);
  method->name = name;
  method->variants = variants;
  return method;
}

debug_method_variant *debug_make_method_variant(debug_handle *handle, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool constp, bool volatilep, uint32_t voffset,
                                                debug_type *context) {
  debug_method_variant *variant = debug_new<debug_method_variant>(handle);
  *variant = {physname, type, visibility, constp, volatilep, voffset, context};
  return variant;
}

// An offset of DEBUG_ALL_ONES is what marks a variant as static for the writer, so an ordinary
// variant must not be made with that value.
debug_method_variant *debug_make_static_method_variant(debug_handle *handle,
                                                       const char *physname, debug_type *type,
                                                       debug_visibility visibility, bool constp,
                                                       bool volatilep) {
  return debug_make_method_variant(handle, physname, type, visibility, constp, volatilep,
                                   DEBUG_ALL_ONES, nullptr);
}

// --- queries -----------------------------------------------------------------

namespace {

// One link for each layer that real_type has passed; the links live in the stack frames of its
// nested calls.
struct real_type_list {
  const real_type_list *next;
  const debug_type *type;
};

// Peels off indirect, named and tagged layers: a typedef of a tagged struct gives the struct,
// while a pointer or const type is returned as it is. An indirect type with an empty slot comes
// back itself, so a caller can tell an unresolved type from a circular one, which gives null.
debug_type *real_type(debug_handle *handle, debug_type *type, const real_type_list *list,
                      unsigned depth) {
  if (!type) return nullptr;
  if (type->kind != DEBUG_KIND_INDIRECT && type->kind != DEBUG_KIND_NAMED &&
      type->kind != DEBUG_KIND_TAGGED)
    return type;
  bool circular = depth > DEBUG_MAX_TYPE_DEPTH;
  // A type met twice proves a circle. With typedef A naming B and B naming A, the third call sees
  // A again in the list of B and A and stops. The depth limit also ends chains that are merely too
  // long.
  for (const real_type_list *l = list; l && !circular; l = l->next)
    if (l->type == type || l == l->next) circular = true;
  if (circular) {
    // This lookup runs its own bounded loop and does not come back to real_type, so a circular
    // type can be reported without recursing again.
    const char *name = debug_get_type_name(handle, type);
    debug_error(_("debug_get_real_type: circular debug information for %s\n"),
                name ? name : "(null)");
    return nullptr;
  }
  real_type_list here{list, type};
  if (type->kind == DEBUG_KIND_INDIRECT) {
    debug_type *target = *type->u.indirect.slot;
    return target ? real_type(handle, target, &here, depth + 1) : type;
  }
  return real_type(handle, type->u.named.type, &here, depth + 1);
}

// The type's real type when it is of one of the kinds, else null.
debug_type *real_of_kind(debug_handle *handle, debug_type *type,
                         std::initializer_list<debug_type_kind> kinds) {
  // Names and tags are removed before the test, so the query functions accept a typedef of the
  // kind they want. An unresolved indirect type matches none of the kinds they ask for and gives
  // null.
  debug_type *real = debug_get_real_type(handle, type);
  if (!real) return nullptr;
  for (debug_type_kind kind : kinds)
    if (real->kind == kind) return real;
  return nullptr;
}

}  // namespace

debug_type *debug_get_real_type(debug_handle *handle, debug_type *type) {
  return real_type(handle, type, nullptr, 0);
}

// DEBUG_KIND_ILLEGAL answers for a null or circular type; an unresolved one is reported as
// DEBUG_KIND_INDIRECT.
debug_type_kind debug_get_type_kind(debug_handle *handle, debug_type *type) {
  debug_type *real = debug_get_real_type(handle, type);
  return real ? real->kind : DEBUG_KIND_ILLEGAL;
}

// Returns the outermost name, so a typedef of a tagged struct gives the typedef's name. An
// unresolved indirect type gives its tag, and unnamed kinds such as pointers give null.
const char *debug_get_type_name(debug_handle *, debug_type *type) {
  // An indirect chain is followed only a bounded number of times.
  for (unsigned depth = 0; type && depth <= DEBUG_MAX_TYPE_DEPTH; ++depth) {
    if (type->kind == DEBUG_KIND_INDIRECT) {
      if (!*type->u.indirect.slot) return type->u.indirect.tag;
      type = *type->u.indirect.slot;
      continue;
    }
    if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
      return type->u.named.name->name;
    return nullptr;
  }
  return nullptr;
}

// The first size other than 0 on the way inward wins: a typedef without a size over an int of size
// 4 gives 4, but a size recorded on the typedef itself would be used instead. The result 0 means
// unknown.
uint32_t debug_get_type_size(debug_handle *, debug_type *type) {
  for (unsigned depth = 0; type && depth <= DEBUG_MAX_TYPE_DEPTH; ++depth) {
    if (type->size != 0) return type->size;
    if (type->kind == DEBUG_KIND_INDIRECT)
      type = *type->u.indirect.slot;
    else if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
      type = type->u.named.type;
    else
      return 0;
  }
  return 0;
}

debug_type *debug_get_return_type(debug_handle *handle, debug_type *type) {
  debug_type *real = real_of_kind(handle, type, {DEBUG_KIND_FUNCTION, DEBUG_KIND_METHOD});
  if (!real) return nullptr;
  return real->kind == DEBUG_KIND_FUNCTION ? real->u.function.return_type
                                           : real->u.method.return_type;
}

// Null means either that the type is no function or method, or that its arguments are not known.
// Only in the second case is *varargs written, so the caller should give it a value beforehand.
debug_type **debug_get_parameter_types(debug_handle *handle, debug_type *type, bool *varargs) {
  debug_type *real = real_of_kind(handle, type, {DEBUG_KIND_FUNCTION, DEBUG_KIND_METHOD});
  if (!real) return nullptr;
  if (real->kind == DEBUG_KIND_FUNCTION) {
    *varargs = real->u.function.varargs;
    return real->u.function.arg_types;
  }
  *varargs = real->u.method.varargs;
  return real->u.method.arg_types;
}

// Removes one layer only: for a pointer to const int the answer is the const type, not the int.
debug_type *debug_get_target_type(debug_handle *handle, debug_type *type) {
  debug_type *real = real_of_kind(handle, type, {DEBUG_KIND_POINTER, DEBUG_KIND_REFERENCE,
                                                 DEBUG_KIND_CONST, DEBUG_KIND_VOLATILE});
  return real ? real->u.target : nullptr;
}

debug_field **debug_get_fields(debug_handle *handle, debug_type *type) {
  debug_type *real = real_of_kind(handle, type, {DEBUG_KIND_STRUCT, DEBUG_KIND_UNION,
                                                 DEBUG_KIND_CLASS, DEBUG_KIND_UNION_CLASS});
  // The class record is null for a type from debug_make_undefined_type, which thus has no fields
  // to return.
  if (!real || !real->u.class_type) return nullptr;
  return real->u.class_type->fields;
}

debug_type *debug_get_field_type(debug_handle *, const debug_field *field) {
  return field ? field->type : nullptr;
}

const char *debug_get_field_name(debug_handle *, const debug_field *field) {
  return field ? field->name : nullptr;
}

// A static field has no position, since its union holds the physical name; it gives -1, as a null
// field does.
int32_t debug_get_field_bitpos(debug_handle *, const debug_field *field) {
  return field && !field->is_static ? field->u.field.bitpos : -1;
}

int32_t debug_get_field_bitsize(debug_handle *, const debug_field *field) {
  return field && !field->is_static ? field->u.field.bitsize : -1;
}

debug_visibility debug_get_field_visibility(debug_handle *, const debug_field *field) {
  return field ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}

const char *debug_get_field_physname(debug_handle *, const debug_field *field) {
  return field && field->is_static ? field->u.physname : nullptr;
}
