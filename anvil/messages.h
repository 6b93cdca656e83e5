// Diagnostics of the assembler. Every message carries the source position
// of input_current_location, is preceded once per run by the heading
// "Assembler messages:" and is counted for the driver's exit decisions.
#pragma once

#include <cstdio>

#define ANVIL_PRINTF(f, a) __attribute__((format(printf, f, a)))

void msg_warning(const char *format, ...) ANVIL_PRINTF(1, 2);
void msg_warning_at(const char *file, unsigned line, const char *format, ...) ANVIL_PRINTF(3, 4);
void msg_error(const char *format, ...) ANVIL_PRINTF(1, 2);
void msg_error_at(const char *file, unsigned line, const char *format, ...) ANVIL_PRINTF(3, 4);
[[noreturn]] void msg_fatal(const char *format, ...) ANVIL_PRINTF(1, 2);
// Source names are the assembler's unit names ("read", "app", "hash", ...).
[[noreturn]] void msg_assert_failed(const char *source, int line, const char *function);
[[noreturn]] void msg_internal_abort(const char *source, int line, const char *function);
// The format has one "%s" for the name; the library's current error text
// follows, and the library's error is reset.
void msg_perror(const char *format, const char *name);
// Counts an error that msg_perror reported, for input that was asked for
// and could not be read: the run must fail.
void msg_count_error();
void msg_plain(const char *format, ...) ANVIL_PRINTF(1, 2);

int warnings_reported();
int errors_reported();

void msg_print_heading(const char *file);
void msg_print_position();

// FORMAT_LONG_SIZE bytes hold any long written with "%ld".
enum { FORMAT_LONG_SIZE = 24 };
void print_long_value(FILE *stream, long value);
void format_long_value(char *buffer, long value);

// For the tests: forget the counts and the heading.
void msg_reset_for_testing();
