// Assembler messages.
#include "anvil/messages.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include "anvil/as.h"
#include "anvil/input-file.h"
#include "anvil/listing.h"
#include "tarn/error.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Counts only the warnings that were printed: with no_warnings set, warn returns before it adds
// one.
int warning_count;
int error_count;
bool heading_printed;

// A name from the source can make a message of any length, so the text is
// measured first and formatted into a string of that size.
std::string format_text(const char *format, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy, taken before the first
  // pass starts.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (n > 0) {
    // One byte more than the length, because vsnprintf also writes a terminator, which the second
    // resize drops: for "abc" n is 3, the buffer 4 and the result 3. If n is zero or negative the
    // text stays empty.
    text.resize((size_t)n + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize((size_t)n);
  }
  va_end(again);
  return text;
}

// With a null file only the heading can appear; otherwise the message starts like "a.s:12: ".
void print_heading_and_place(const char *file, unsigned line) {
  msg_print_heading(file);
  if (file)
    fprintf(stderr, "%s:%u: ", file, line);
}

enum class severity { warning, error };

// A null file asks for the current input position, while the _at callers pass their own. The same
// text goes to stderr and to the listing, but the position and the severity word go to stderr
// alone.
void report(severity kind, const char *file, unsigned line, const char *format, va_list args) {
  std::string text = format_text(format, args);
  if (!file)
    input_current_location(&file, &line);
  print_heading_and_place(file, line);
  fputs(kind == severity::warning ? _("Warning: ") : _("Error: "), stderr);
  fputs(text.c_str(), stderr);
  fputc('\n', stderr);
  if (kind == severity::warning)
    listing_warning(text.c_str());
  else
    listing_error(text.c_str());
}

void warn(const char *file, unsigned line, const char *format, va_list args) {
  // Leaving before the count and the report keeps a suppressed warning out of the total, stderr
  // and the listing alike.
  if (no_warnings)
    return;
  ++warning_count;
  report(severity::warning, file, line, format, args);
}

void fail(const char *file, unsigned line, const char *format, va_list args) {
  ++error_count;
  report(severity::error, file, line, format, args);
}

}  // namespace

void msg_print_heading(const char *file) {
  if (heading_printed)
    return;
  heading_printed = true;
  unsigned line;
  // The line number is fetched only because the call needs somewhere to put it. The file may still
  // be null afterwards, and the heading then goes out without a name.
  if (!file)
    input_current_location(&file, &line);
  if (file)
    fprintf(stderr, "%s: ", file);
  fputs(_("Assembler messages:\n"), stderr);
}

void msg_print_position() {
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  print_heading_and_place(file, line);
}

void msg_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  warn(nullptr, 0, format, args);
  va_end(args);
}

void msg_warning_at(const char *file, unsigned line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  warn(file, line, format, args);
  va_end(args);
}

void msg_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fail(nullptr, 0, format, args);
  va_end(args);
}

void msg_error_at(const char *file, unsigned line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fail(file, line, format, args);
  va_end(args);
}

// Changes neither error_count nor the listing: the run ends here with 1 passed to
// exit_after_cleanup, so no later check of the counts is needed.
void msg_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  msg_print_position();
  fputs(_("Fatal error: "), stderr);
  fputs(text.c_str(), stderr);
  fputc('\n', stderr);
  exit_after_cleanup(1);
}

// Two positions are printed: first the input line being assembled, then the place in the
// assembler's own code given by source and line.
void msg_assert_failed(const char *source, int line, const char *function) {
  msg_print_position();
  fputs(_("Internal error!\n"), stderr);
  if (function)
    fprintf(stderr, _("Assertion failure in %s at %s line %d.\n"), function, source, line);
  else
    fprintf(stderr, _("Assertion failure at %s line %d.\n"), source, line);
  fputs(_("Please report this bug.\n"), stderr);
  exit_after_cleanup(1);
}

void msg_internal_abort(const char *source, int line, const char *function) {
  msg_print_position();
  if (function)
    fprintf(stderr, _("Internal error, aborting at %s line %d in %s\n"), source, line, function);
  else
    fprintf(stderr, _("Internal error, aborting at %s line %d\n"), source, line);
  fputs(_("Please report this bug.\n"), stderr);
  exit_after_cleanup(1);
}

// Doesn't touch error_count; a caller whose failure must fail the run also calls msg_count_error.
void msg_perror(const char *format, const char *name) {
  // Printing the position may itself change errno: take the reason first.
  std::string reason = tarn_error_text(tarn_last_error());
  msg_print_position();
  std::string text;
  int n = snprintf(nullptr, 0, format, name);
  if (n > 0) {
    text.resize((size_t)n + 1);
    snprintf(text.data(), text.size(), format, name);
    text.resize((size_t)n);
  }
  fputs(text.c_str(), stderr);
  fprintf(stderr, ": %s\n", reason.c_str());
  // Both error records are cleared once reported, so a later message can't repeat this reason for
  // an unrelated failure.
  errno = 0;
  tarn_record_error(TARN_ERR_NONE);
}

void msg_count_error() { ++error_count; }

// Prints the position but no severity word, and is neither counted nor listed.
void msg_plain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  msg_print_position();
  fputs(text.c_str(), stderr);
  fputc('\n', stderr);
}

int warnings_reported() { return warning_count; }
int errors_reported() { return error_count; }

void print_long_value(FILE *stream, long value) { fprintf(stream, "%ld", value); }

// The buffer must have FORMAT_LONG_SIZE bytes. The longest 64-bit value, -9223372036854775808,
// takes 20 characters and a terminator, which fits in 24.
void format_long_value(char *buffer, long value) { snprintf(buffer, FORMAT_LONG_SIZE, "%ld", value); }

void msg_reset_for_testing() {
  warning_count = 0;
  error_count = 0;
  heading_printed = false;
}
