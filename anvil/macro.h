// User macros as the driver and the reader see them.
#pragma once

struct string_buffer;

using macro_expression_fn = int (*)(const char *message, int index, string_buffer *buffer, int *value);

void macro_module_begin(int alternate, int mri, int strip_at, macro_expression_fn expression);
// 1 when the statement's first word names a macro; the expansion is then in
// *expansion and an error text, if any, in *error.
int macro_call_check(const char *statement, string_buffer *expansion, const char **error);
// The listing shows expansions at their nesting depth.
int macro_nesting_depth();
