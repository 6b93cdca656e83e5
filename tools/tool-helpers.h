// Helpers that strip (both its modes) and the archiver share: messages that
// begin with the program's name, the default target, target and
// architecture lists, the "--info" tables, the version text, address
// numbers, the mode text and member line of verbose archive listings,
// and putting a finished output in place.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

#include "util/output-file.h"
#include "util/temp-file.h"

struct tarn_descriptor;

// The program's name as its main recorded it; every message begins with it.
extern const char *tool_program_name;

// "program: file: library text" (or "program: library text" without a file)
// for the library's current error, on standard error.
void report_tarn_error(const char *file_name);
[[noreturn]] void report_tarn_error_and_exit(const char *file_name);

void tool_vreport(const char *format, va_list arguments);
void tool_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Ends the program with status 1 at once; the exit handlers run, so that
// temporary outputs do not outlive it.
[[noreturn]] void tool_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

void tool_set_default_target();

// The candidates of an ambiguous recognition (a null-ended list).
void print_matching_formats(const char **names);
void print_supported_targets(const char *program_name, FILE *stream);
void print_supported_architectures(const char *program_name, FILE *stream);
// The "--info" listing; 0 when every target could be checked, else 1.
int print_info();

void print_archive_member_line(FILE *stream, tarn_descriptor *member, bool verbose);

// A new directory "stXXXXXX" (mode 0700) beside file_name; its name from
// alloc_or_die, or null with errno set.
char *make_sibling_temp_dir(const char *file_name);

// C notation: "0x" hexadecimal, "0" octal, else decimal; anything left
// over is fatal.
unsigned long parse_address_option(const char *text, const char *option_name);

[[noreturn]] void print_tool_version(const char *program_name);

// Fills 10 characters (no terminating NUL).
void format_file_mode(unsigned long mode, char *text);

// Reports failure as an error; never fatal.
void set_file_times(const char *file_name, const struct stat *status);
// Puts a written output in place (install_output_place): 0, or the
// failing call's result, reported under the output's name. With dates (the
// status of the input, read before it was copied) a target copied over in
// place gets its times back from them.
int install_tool_output(output_place *out, const struct stat *dates);
