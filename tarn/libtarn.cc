// The library's current error, its texts, the error handler and the reports
// of failed internal checks.
#include <libintl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarn/error.h"
#include "tarn/libtarn.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"

namespace {

// Shared by the whole process. Nothing here resets it on success, so it is meaningful only after a
// call has reported failure.
tarn_error_code current_error = TARN_ERR_NONE;
// Called without a null test, so a real handler must be installed at all times.
tarn_error_handler installed_handler = _tarn_default_error_printer;
const char *message_prefix = nullptr;
// Grows by the complement of each reported function's address, so that a
// function already reported stays silent.
uint32_t deprecation_mask = 0;

// Indexed by error code, so the order must follow the enumeration. N_ only marks the texts for
// extraction; tarn_error_text translates them when they are looked up.
const char *const error_texts[] = {
    N_("No error"),
    N_("System call error"),
    N_("Invalid tarn target"),
    N_("File in wrong format"),
    N_("Archive object file in wrong format"),
    N_("Invalid operation"),
    N_("Memory exhausted"),
    N_("No symbols"),
    N_("Archive has no index; run ledger to add one"),
    N_("No more archived files"),
    N_("Malformed archive"),
    N_("File format not recognized"),
    N_("File format is ambiguous"),
    N_("Section has no contents"),
    N_("Nonrepresentable section on output"),
    N_("Symbol needs debug section which does not exist"),
    N_("Bad value"),
    N_("File truncated"),
    N_("File too big"),
    N_("#<Invalid error code>"),
};
// Catches a missing or extra text, but not two texts in the wrong order.
static_assert(sizeof error_texts / sizeof error_texts[0] == TARN_ERR_INVALID_CODE + 1);

}  // namespace

// Everything the library keeps process-wide starts in its initial state
// statically, so there is nothing left to do here.
void tarn_library_init() {}

tarn_error_code tarn_last_error() { return current_error; }

tarn_error_code tarn_record_error(tarn_error_code code) {
  current_error = code;
  return code;
}

// For a system call error the text comes from errno, so ask before another call can change it. Any
// code outside the table is given the last text.
const char *tarn_error_text(int code) {
  if (code == TARN_ERR_SYSTEM_CALL) return strerror(errno);
  if (code < TARN_ERR_NONE || code > TARN_ERR_INVALID_CODE) code = TARN_ERR_INVALID_CODE;
  return dgettext("tarn", error_texts[code]);
}

void tarn_print_error(const char *message) {
  if (current_error == TARN_ERR_SYSTEM_CALL) {
    // The caller may go on to report the same reason.
    int saved = errno;
    perror(message);
    errno = saved;
    return;
  }
  const char *text = tarn_error_text(current_error);
  if (message && *message)
    fprintf(stderr, "%s: %s\n", message, text);
  else
    fprintf(stderr, "%s\n", text);
}

// Writes the prefix, the formatted message and a newline of its own to stderr.
void _tarn_default_error_printer(const char *format, ...) {
  if (message_prefix)
    fprintf(stderr, "%s: ", message_prefix);
  else
    fputs("TARN: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  putc('\n', stderr);
}

// Returns the handler it replaces, so a caller can put that one back later.
tarn_error_handler tarn_install_error_handler(tarn_error_handler handler) {
  tarn_error_handler previous = installed_handler;
  installed_handler = handler;
  return previous;
}

tarn_error_handler tarn_current_error_handler() { return installed_handler; }

// Only the pointer is kept, so the string must stay valid as long as messages can be printed.
void tarn_set_message_prefix(const char *name) { message_prefix = name; }

// Reports and returns, so the code after a failed assertion still runs.
void _tarn_report_assertion(const char *file, int line) {
  installed_handler(dgettext("tarn", "TARN %s assertion fail %s:%d"), kavo_settings.tarn_version,
                    file, line);
}

// Reports through the installed handler, then ends the program with status 1.
void _tarn_fatal_internal_error(const char *file, int line, const char *function) {
  if (function)
    installed_handler(dgettext("tarn", "TARN %s internal error, aborting at %s line %d in %s\n"),
                      kavo_settings.tarn_version, file, line, function);
  else
    installed_handler(dgettext("tarn", "TARN %s internal error, aborting at %s line %d\n"),
                      kavo_settings.tarn_version, file, line);
  installed_handler(dgettext("tarn", "Please report this bug.\n"));
  exit_after_cleanup(1);
}

void _tarn_warn_deprecated(const char *what, const char *file, int line, const char *function) {
  // The key is the low 32 bits of the name's address, not its text. From an empty mask, a word of
  // 0x1000 leaves 0xffffefff; combined with 0x1000 that is all ones, so the same caller is silent
  // next time.
  uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
  if ((deprecation_mask | word) == 0xffffffffu) return;
  if (function)
    fprintf(stderr, dgettext("tarn", "Deprecated %s called at %s line %d in %s\n"), what, file,
            line, function);
  else
    fprintf(stderr, dgettext("tarn", "Deprecated %s called\n"), what);
  deprecation_mask += ~word;
}
