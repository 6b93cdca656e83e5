// User macros, repeat and iteration blocks as the driver and the reader
// see them. Bodies are collected as text and expanded by substitution into
// a new text that the input layer reads as nested input.
#pragma once

#include <cstddef>

struct string_buffer;

using macro_expression_fn = int (*)(const char *message, int index, string_buffer *buffer, int *value);
// Reads the rest of the current statement into the text; returns the
// character that ended it, 0 at the end of the input.
using macro_line_reader = int (*)(string_buffer *text);

void macro_module_begin(int alternate, int mri, int strip_at, macro_expression_fn expression);
void macro_set_mri(int mri);
// Null, or the text of what went wrong; *name is the macro's name.
const char *macro_define(size_t index, string_buffer *line, string_buffer *label, macro_line_reader reader,
                         const char **name);
// 1 when the statement's first word names a macro; the expansion is then in
// *expansion and an error text, if any, in *error.
int macro_call_check(const char *statement, string_buffer *expansion, const char **error);
void macro_delete(const char *name);
const char *macro_expand_iteration(int characters, size_t index, string_buffer *line, string_buffer *expansion,
                                   macro_line_reader reader);
// Collects lines up to the end word that matches, nested start words
// counted; false when the input ends first.
bool collect_block(const char *start, const char *end, string_buffer *text, macro_line_reader reader);
int read_line_into(string_buffer *text);
// The listing shows expansions at their nesting depth.
int macro_nesting_depth();
// Closes the current expansion's conditionals and leaves it and `extra`
// enclosing texts.
void repeat_leave(int extra);
