/*
 * Checks the scanner runtime from two sides: through whole scripts parsed from a file, and through
 * direct calls that push a buffer, read characters until a negative value marks the end, and pop
 * the buffer again. The input stream and the hook are shared by the whole runtime.
 */
#include <gtest/gtest.h>

#include <string>

#include "knit/scanner.h"
#include "knit_fixture.h"

namespace {

// A script longer than one read of the input hook, with a name that is
// longer than the first buffer, read from a file.
TEST(KnitScanner, LongInputsRefillAndGrowTheBuffer) {
  knit_test::reset_link();
  std::string long_name(20000, 'a');
  std::string script;
  for (int i = 0; i < 1000; ++i) script += "s" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  script += long_name + " = 7;\n";
  std::string path = knit_test::write_file("long.ld", script);
  knit_test::parse_file(SCRIPT_INPUT_SCRIPT, path.c_str());
  std::string tree = knit_test::dump_tree();
  EXPECT_NE(tree.find("assign s999 = 0x3e7\n"), std::string::npos);
  EXPECT_NE(tree.find("assign " + long_name + " = 0x7\n"), std::string::npos);
  EXPECT_EQ(script_line, 1002u);
}

// The runtime on its own, as another scanner drives it with its own hook.
const char *hook_text;
// Hands out at most three bytes per call, so "abcdefg" arrives as 3, 3 and 1. The call after that
// reports zero, which means end of input.
void text_hook(char *buffer, size_t *count, size_t maximum) {
  size_t n = 0;
  while (n < maximum && n < 3 && hook_text[n] != '\0') {
    buffer[n] = hook_text[n];
    ++n;
  }
  hook_text += n;
  *count = n;
}

TEST(KnitScanner, RuntimeReadsThroughItsInputHook) {
  FILE *stream = tmpfile();
  yy_set_input(stream);
  yy_set_input_hook(text_hook);
  hook_text = "abcdefg";
  // Looking ahead over seven characters does not fit into a size of 4, so the buffer must grow
  // without losing what it holds.
  yy_buffer *buffer = yy_create_buffer(stream, 4);
  yy_push_input_buffer(buffer);
  yy_begin_token();
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(yy_peek(i), "abcdefg"[i]);
  EXPECT_EQ(yy_peek(7), -1);
  yy_take(3);
  EXPECT_STREQ(yy_get_text(), "abc");
  EXPECT_EQ(yy_get_length(), 3u);
  std::string rest;
  for (int c = yy_next_char(); c >= 0; c = yy_next_char()) rest += static_cast<char>(c);
  EXPECT_EQ(rest, "defg");
  yy_pop_input_buffer();
  fclose(stream);
  yy_set_input(nullptr);
}

TEST(KnitScanner, StringBufferIsReadWhole) {
  yy_buffer *buffer = yy_make_string_buffer("xyz", 3);
  // The text starts at position 1, so three characters end at 4.
  EXPECT_EQ(buffer->count, 4u);
  EXPECT_EQ(buffer->position, 1u);
  EXPECT_FALSE(buffer->refill_allowed);
  yy_push_input_buffer(buffer);
  std::string text;
  for (int c = yy_next_char(); c >= 0; c = yy_next_char()) text += static_cast<char>(c);
  EXPECT_EQ(text, "xyz");
  yy_pop_input_buffer();
}

TEST(KnitScannerDeathTest, FatalErrorsEndWithStatusTwo) {
  EXPECT_EXIT(yy_scanner_fatal("fatal error - scanner input buffer overflow"),
              testing::ExitedWithCode(2), "^fatal error - scanner input buffer overflow\n$");
}

}  // namespace
