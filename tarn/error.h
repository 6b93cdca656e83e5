// The library's one current error code, its texts, and the replaceable
// handler through which every diagnostic of the library is printed.
#pragma once

enum tarn_error_code : int {
  TARN_ERR_NONE = 0,
  TARN_ERR_SYSTEM_CALL = 1,
  TARN_ERR_BAD_TARGET = 2,
  TARN_ERR_WRONG_FORMAT = 3,
  TARN_ERR_WRONG_MEMBER_FORMAT = 4,
  TARN_ERR_INVALID_OPERATION = 5,
  TARN_ERR_NO_MEMORY = 6,
  TARN_ERR_NO_SYMBOLS = 7,
  TARN_ERR_NO_ARCHIVE_INDEX = 8,
  TARN_ERR_NO_MORE_MEMBERS = 9,
  TARN_ERR_MALFORMED_ARCHIVE = 10,
  TARN_ERR_NOT_RECOGNIZED = 11,
  TARN_ERR_AMBIGUOUS = 12,
  TARN_ERR_NO_CONTENTS = 13,
  TARN_ERR_NONREPRESENTABLE_SECTION = 14,
  TARN_ERR_NO_DEBUG_SECTION = 15,
  TARN_ERR_BAD_VALUE = 16,
  TARN_ERR_TRUNCATED = 17,
  TARN_ERR_TOO_BIG = 18,
  TARN_ERR_INVALID_CODE = 19,
};

tarn_error_code tarn_last_error();
tarn_error_code tarn_record_error(tarn_error_code code);

// Code 1 gives the system's text for the current errno; any value outside
// the table gives the text of TARN_ERR_INVALID_CODE.
const char *tarn_error_text(int code);
void tarn_print_error(const char *message);

// printf-like; the format reaches the handler already translated.
using tarn_error_handler = void (*)(const char *format, ...);

void _tarn_default_error_printer(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
tarn_error_handler tarn_install_error_handler(tarn_error_handler handler);
tarn_error_handler tarn_current_error_handler();
// The name is not copied.
void tarn_set_message_prefix(const char *name);

// A failed internal check that the operation survives.
void _tarn_report_assertion(const char *file, int line);
// A failed internal check that ends the program (status 1, exit handlers run).
[[noreturn]] void _tarn_fatal_internal_error(const char *file, int line, const char *function);
void _tarn_warn_deprecated(const char *what, const char *file, int line, const char *function);

#define TARN_ASSERT(condition) \
  ((condition) ? (void)0 : _tarn_report_assertion(__FILE_NAME__, __LINE__))
#define TARN_FATAL() _tarn_fatal_internal_error(__FILE_NAME__, __LINE__, __func__)
