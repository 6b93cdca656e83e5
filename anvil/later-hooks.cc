// The least bodies of the modules the driver, the reader and the input layer
// call but that are not built yet: listings, conditionals, macros, the
// dependency file, stabs, DWARF 2 line information and object writing. Each
// does nothing, or as little as keeps a run well-formed.
#include <cstdlib>
#include <cstring>

#include "anvil/cond.h"
#include "anvil/depend.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/listing.h"
#include "anvil/macro.h"
#include "anvil/stabs.h"
#include "anvil/string-buffer.h"
#include "anvil/write.h"
#include "util/alloc.h"

void listing_start_line(const char *) {}
void listing_set_file(const char *) {}
void listing_warning(const char *) {}
void listing_error(const char *) {}
void listing_print(const char *) {}

int conditional_ignoring_input() { return 0; }
void conditional_check_closed(int) {}

void macro_module_begin(int, int, int, macro_expression_fn) {}
int macro_call_check(const char *, string_buffer *, const char **) { return 0; }
int macro_nesting_depth() { return 0; }

void dependency_start(const char *) {}
void dependency_add(const char *) {}
void dependency_write() {}

void dwarf2_finish_sections() {}

void stabs_emit_file_record() {}
void stabs_emit_line_record() {}

void write_object() {}
void write_print_statistics(FILE *) {}

// Growable text: capacity a power of two, at least 32 bytes, always room for
// a terminating NUL.
namespace {

void sb_reserve(string_buffer *sb, size_t n) {
  size_t need = sb->length + n + 1;
  size_t capacity = (size_t)1 << sb->power;
  if (sb->text && need <= capacity)
    return;
  while (((size_t)1 << sb->power) < need)
    ++sb->power;
  sb->text = (char *)realloc_or_die(sb->text, (size_t)1 << sb->power);
  sb->block = sb->text;
}

}  // namespace

void sb_new(string_buffer *sb) {
  sb->text = nullptr;
  sb->length = 0;
  sb->power = 5;
  sb->block = nullptr;
  sb_reserve(sb, 0);
  sb->text[0] = '\0';
}

void sb_release(string_buffer *sb) {
  free(sb->block);
  sb->text = nullptr;
  sb->block = nullptr;
  sb->length = 0;
}

void sb_reset(string_buffer *sb) { sb->length = 0; }

void sb_add_bytes(string_buffer *sb, const char *bytes, size_t n) {
  sb_reserve(sb, n);
  memcpy(sb->text + sb->length, bytes, n);
  sb->length += n;
}

void sb_add_char(string_buffer *sb, int c) {
  char byte = (char)c;
  sb_add_bytes(sb, &byte, 1);
}

void sb_add_string(string_buffer *sb, const char *s) { sb_add_bytes(sb, s, strlen(s)); }

char *sb_terminate(string_buffer *sb) {
  sb_reserve(sb, 0);
  sb->text[sb->length] = '\0';
  return sb->text;
}

