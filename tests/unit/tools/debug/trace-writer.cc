/*
 * Turns one walk of debug_write over a model into lines of text, one for each slot call.
 * trace_write passes a local trace_log as the state pointer; the walk hands it to each table
 * entry, and the entry formats its arguments through log, which appends the line. The table is
 * filled by position, so the lambdas have to stand in the order of the slots in
 * debug_writer_table. Each entry returns the constant true of log, so a walk is never reported as
 * failed because of the logging.
 */
#include "tools/debug/trace-writer.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The attribute needs a declaration of its own because GCC does not accept it after the declarator
// of a definition. The format is parameter 2 and its arguments start at 3, which lets the compiler
// check each entry below against its format string.
bool log(void *state, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool log(void *state, const char *format, ...) {
  // vsnprintf writes at most 512 bytes with the NUL, so a line with a very long name is cut at 511
  // characters and does not overrun the buffer.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  static_cast<trace_log *>(state)->calls.emplace_back(text);
  return true;
}

// Stands in for a null tag, since passing null to %s is undefined. Strings that do not go through
// it must not be null.
const char *text(const char *s) { return s ? s : "(null)"; }

}  // namespace

// Flags print as 0 or 1 and enumerators as their numeric value, so an unsigned 4-byte integer
// gives "int_type 4 1". Renumbering an enumeration changes the expected lines.
const debug_writer_table trace_writer_table = {
    [](void *s, const char *name) { return log(s, "start_unit %s", name); },
    [](void *s, const char *name) { return log(s, "start_source %s", name); },
    [](void *s) { return log(s, "empty_type"); },
    [](void *s) { return log(s, "void_type"); },
    [](void *s, uint32_t size, bool u) { return log(s, "int_type %u %d", size, u); },
    [](void *s, uint32_t size) { return log(s, "float_type %u", size); },
    [](void *s, uint32_t size) { return log(s, "complex_type %u", size); },
    [](void *s, uint32_t size) { return log(s, "bool_type %u", size); },
    [](void *s, const char *tag, const char **names, const int32_t *) {
      // Only the presence of the name array is logged. Two enums with one tag but different
      // members give the same line.
      return log(s, "enum_type %s %s", text(tag), names ? "names" : "-");
    },
    [](void *s) { return log(s, "pointer_type"); },
    [](void *s, int count, bool varargs) { return log(s, "function_type %d %d", count, varargs); },
    [](void *s) { return log(s, "reference_type"); },
    [](void *s, int32_t l, int32_t u) { return log(s, "range_type %d %d", l, u); },
    [](void *s, int32_t l, int32_t u, bool str) {
      return log(s, "array_type %d %d %d", l, u, str);
    },
    [](void *s, bool b) { return log(s, "set_type %d", b); },
    [](void *s) { return log(s, "offset_type"); },
    [](void *s, bool domain, int count, bool varargs) {
      return log(s, "method_type %d %d %d", domain, count, varargs);
    },
    [](void *s) { return log(s, "const_type"); },
    [](void *s) { return log(s, "volatile_type"); },
    [](void *s, const char *tag, unsigned id, bool structp, uint32_t size) {
      // An untagged struct with id 3 and size 8 reads "start_struct_type (null) 3 1 8".
      return log(s, "start_struct_type %s %u %d %u", text(tag), id, structp, size);
    },
    [](void *s, const char *name, int32_t pos, int32_t bits, debug_visibility v) {
      return log(s, "struct_field %s %d %d %d", name, pos, bits, v);
    },
    [](void *s) { return log(s, "end_struct_type"); },
    [](void *s, const char *tag, unsigned id, bool structp, uint32_t size, bool vptr, bool own) {
      return log(s, "start_class_type %s %u %d %u %d %d", text(tag), id, structp, size, vptr, own);
    },
    [](void *s, const char *name, const char *phys, debug_visibility v) {
      return log(s, "class_static_member %s %s %d", name, phys, v);
    },
    [](void *s, int32_t pos, bool virt, debug_visibility v) {
      return log(s, "class_base_class %d %d %d", pos, virt, v);
    },
    [](void *s, const char *name) { return log(s, "class_start_method %s", name); },
    [](void *s, const char *phys, debug_visibility v, bool c, bool vol, uint32_t off, bool ctx) {
      return log(s, "class_method_variant %s %d %d %d %u %d", phys, v, c, vol, off, ctx);
    },
    [](void *s, const char *phys, debug_visibility v, bool c, bool vol) {
      return log(s, "class_static_method_variant %s %d %d %d", phys, v, c, vol);
    },
    [](void *s) { return log(s, "class_end_method"); },
    [](void *s) { return log(s, "end_class_type"); },
    [](void *s, const char *name) { return log(s, "typedef_ref %s", name); },
    [](void *s, const char *tag, unsigned id, debug_type_kind kind) {
      return log(s, "tag_ref %s %u %d", text(tag), id, kind);
    },
    [](void *s, const char *name) { return log(s, "define_typedef %s", name); },
    [](void *s, const char *tag) { return log(s, "define_tag %s", tag); },
    [](void *s, const char *name, int32_t v) { return log(s, "int_constant %s %d", name, v); },
    [](void *s, const char *name, double v) { return log(s, "float_constant %s %g", name, v); },
    [](void *s, const char *name, int32_t v) { return log(s, "typed_constant %s %d", name, v); },
    [](void *s, const char *name, debug_var_kind kind, uint32_t v) {
      return log(s, "variable %s %d %u", name, kind, v);
    },
    [](void *s, const char *name, bool global) {
      return log(s, "start_function %s %d", name, global);
    },
    [](void *s, const char *name, debug_parm_kind kind, uint32_t v) {
      return log(s, "function_parameter %s %d %u", name, kind, v);
    },
    [](void *s, uint32_t a) { return log(s, "start_block %u", a); },
    [](void *s, uint32_t a) { return log(s, "end_block %u", a); },
    [](void *s) { return log(s, "end_function"); },
    [](void *s, const char *file, uint32_t line, uint32_t a) {
      return log(s, "line_number %s %u %u", file, line, a);
    },
};

std::vector<std::string> trace_write(debug_handle *handle) {
  trace_log trace;
  // Lines logged before a failure stay, so "FAILED" comes last and the line above it shows how far
  // the walk got.
  if (!debug_write(handle, &trace_writer_table, &trace)) trace.calls.emplace_back("FAILED");
  return trace.calls;
}
