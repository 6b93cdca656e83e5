// Growable text that carries macro bodies, expansions and nested input
// texts. Capacities are powers of two, at least 32 bytes; released blocks
// wait on a free list of their size for the next buffer, so that the many
// short-lived texts of macro expansion cost no allocation once warm.
#pragma once

#include <cstddef>
#include <cstdio>

struct string_buffer {
  char *text;
  size_t length;
  int power;    // capacity is 2 to this power
  void *block;  // the block the text lives in; null for a borrowed text
};

void sb_new(string_buffer *sb);
void sb_new_power(string_buffer *sb, int power);
void sb_release(string_buffer *sb);
void sb_reset(string_buffer *sb);
void sb_add_char(string_buffer *sb, int c);
void sb_add_string(string_buffer *sb, const char *s);
void sb_add_bytes(string_buffer *sb, const char *bytes, size_t n);
void sb_add_buffer(string_buffer *sb, const string_buffer *other);
// Appends a NUL that is not counted; returns the text.
char *sb_terminate(string_buffer *sb);
// Appends a NUL that is counted; returns the text.
char *sb_name(string_buffer *sb);
// Index of the first character at or after `index` that is neither a blank
// nor a tab.
size_t sb_skip_white(size_t index, const string_buffer *sb);
// The same, past one comma and the blanks after it.
size_t sb_skip_comma(size_t index, const string_buffer *sb);
void sb_dump_bytes(FILE *stream, const string_buffer *sb);
void sb_dump_text(FILE *stream, const string_buffer *sb, size_t index);
// Blocks made per power, for the statistics.
unsigned long sb_blocks_made(int power);
