/*
 * Checks the library's error reporting: the text for each code, the recorded last error, the
 * replaceable message handler, and the fatal and deprecation messages. Output is caught either by
 * capturing stderr or by installing a handler that formats into a string. The last error, the
 * handler and the message prefix all outlive the call that sets them, so a test that changes the
 * handler or prefix puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tarn/error.h"
#include "util/kavo-settings.h"

namespace {

struct code_text {
  int code;
  const char *text;
};

// Code 1 has no row. The last three rows show that 19 and numbers on either side of the table, -1
// and 20, share one fallback text.
const code_text error_table[] = {
    {0, "No error"},
    {2, "Invalid tarn target"},
    {3, "File in wrong format"},
    {4, "Archive object file in wrong format"},
    {5, "Invalid operation"},
    {6, "Memory exhausted"},
    {7, "No symbols"},
    {8, "Archive has no index; run ledger to add one"},
    {9, "No more archived files"},
    {10, "Malformed archive"},
    {11, "File format not recognized"},
    {12, "File format is ambiguous"},
    {13, "Section has no contents"},
    {14, "Nonrepresentable section on output"},
    {15, "Symbol needs debug section which does not exist"},
    {16, "Bad value"},
    {17, "File truncated"},
    {18, "File too big"},
    {19, "#<Invalid error code>"},
    {-1, "#<Invalid error code>"},
    {20, "#<Invalid error code>"},
};

// The handler appends instead of overwriting, so a second, unexpected message would show up in the
// comparison; a test must clear the string first.
std::string last_message;
void recording_handler(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  last_message += buffer;
}

}  // namespace

TEST(TarnError, TextsByCode) {
  for (const code_text &row : error_table) EXPECT_STREQ(tarn_error_text(row.code), row.text) << row.code;
  errno = ENOENT;
  EXPECT_STREQ(tarn_error_text(TARN_ERR_SYSTEM_CALL), strerror(ENOENT));
}

TEST(TarnError, RecordAndPrint) {
  EXPECT_EQ(tarn_record_error(TARN_ERR_TRUNCATED), TARN_ERR_TRUNCATED);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  testing::internal::CaptureStderr();
  tarn_print_error("a.o");
  // An empty or null name drops the name and its colon, leaving the bare text.
  tarn_print_error("");
  tarn_print_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "a.o: File truncated\nFile truncated\nFile truncated\n");

  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  // errno is set after the error is recorded, so the expected text shows that it is looked up when
  // printing, not when recording.
  errno = ENOENT;
  testing::internal::CaptureStderr();
  tarn_print_error("b.o");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("b.o: ") + strerror(ENOENT) + "\n");
  tarn_record_error(TARN_ERR_NONE);
}

TEST(TarnError, DefaultHandlerPrefix) {
  testing::internal::CaptureStderr();
  // The handler itself adds the prefix, a colon and the newline, so format strings are passed
  // without them.
  _tarn_default_error_printer("%s: %d", "x.o", 3);
  tarn_set_message_prefix("knit");
  _tarn_default_error_printer("warning");
  tarn_set_message_prefix(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TARN: x.o: 3\nknit: warning\n");
}

TEST(TarnError, HandlerIsReplaceableAndAssertionsContinue) {
  EXPECT_EQ(tarn_current_error_handler(), &_tarn_default_error_printer);
  tarn_error_handler previous = tarn_install_error_handler(recording_handler);
  EXPECT_EQ(previous, &_tarn_default_error_printer);
  EXPECT_EQ(tarn_current_error_handler(), &recording_handler);
  last_message.clear();
  // The call returns, so the test can go on to inspect the message. It holds no newline because
  // the recording handler adds none.
  _tarn_report_assertion("hash.cc", 42);
  EXPECT_EQ(last_message,
            std::string("TARN ") + kavo_settings.tarn_version + " assertion fail hash.cc:42");
  EXPECT_EQ(tarn_install_error_handler(previous), &recording_handler);
}

TEST(TarnErrorDeathTest, InternalErrorPrintsTwoLinesAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string version = kavo_settings.tarn_version;
  // The pattern ends in $, so nothing may follow the second message. With a null function name, as
  // in the next check, the " in lookup" part is left out.
  EXPECT_EXIT(_tarn_fatal_internal_error("cache.cc", 7, "lookup"), testing::ExitedWithCode(1),
              "TARN: TARN " + version +
                  " internal error, aborting at cache.cc line 7 in lookup\n\n"
                  "TARN: Please report this bug.\n\n$");
  EXPECT_EXIT(_tarn_fatal_internal_error("cache.cc", 7, nullptr), testing::ExitedWithCode(1),
              "TARN: TARN " + version + " internal error, aborting at cache.cc line 7\n\n");
}

TEST(TarnError, DeprecationWarnedOncePerFunction) {
  testing::internal::CaptureStderr();
  static const char first[] = "first_fn";
  static const char second[] = "second_fn";
  // Both calls pass the same array, so the test does not tell whether repeats are recognised by
  // address or by text.
  _tarn_warn_deprecated("tarn_old", "a.cc", 3, first);
  _tarn_warn_deprecated("tarn_old", "a.cc", 3, first);
  _tarn_warn_deprecated("tarn_older", "b.cc", 9, second);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("Deprecated tarn_old called at a.cc line 3 in first_fn\n"), 0u) << out;
  // The second search starts one character after the first match; finding nothing proves that the
  // repeated call stayed silent.
  EXPECT_EQ(out.find("first_fn", out.find("first_fn") + 1), std::string::npos) << out;
}
