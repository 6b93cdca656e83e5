// The linker's message formatter: printf-like with the linker's own
// directives for files, locations, symbols and the script position; %F ends
// the run and %X fails the link. Every message of the linker goes through it.
#pragma once

#include <cstdarg>
#include <cstdio>

void format_message(FILE *stream, const char *format, va_list arguments);
void info_msg(const char *format, ...);
void error_msg(const char *format, ...);
void map_msg(const char *format, ...);
void stream_msg(FILE *stream, const char *format, ...);
void map_space();
void map_newline();
bool tarn_error_printer(int code, const char *format, ...);
[[noreturn]] void internal_error(const char *source, int line);
[[noreturn]] void knit_abort(const char *source, int line, const char *function);
// A new text from alloc_or_die; the caller frees it.
char *demangle_name(const char *name);

#define KNIT_INTERNAL_ERROR() internal_error(__FILE_NAME__, __LINE__)
