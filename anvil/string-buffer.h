// Growable text that carries macro bodies, expansions and nested input
// texts. The text is kept NUL-terminated past its length.
#pragma once

#include <cstddef>

struct string_buffer {
  char *text;
  size_t length;
  int power;    // capacity is 2 to this power
  void *block;  // the block the text lives in
};

void sb_new(string_buffer *sb);
void sb_release(string_buffer *sb);
void sb_reset(string_buffer *sb);
void sb_add_char(string_buffer *sb, int c);
void sb_add_string(string_buffer *sb, const char *s);
void sb_add_bytes(string_buffer *sb, const char *bytes, size_t n);
char *sb_terminate(string_buffer *sb);
