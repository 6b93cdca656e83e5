// The scanner runtime under the linker's script lexer and the archiver's
// MRI librarian lexer: input buffers on a stack, refilled through an input
// hook at most 8192 bytes at a time, with a held character that ends the
// current token's text in place. Its own fatal errors end the program with
// status 2.
#pragma once

#include <cstddef>
#include <cstdio>

enum yy_buffer_status : int {
  YY_BUFFER_NEW = 0,
  YY_BUFFER_NORMAL = 1,
  YY_BUFFER_EOF_PENDING = 2,
};

struct yy_buffer {
  FILE *stream;   // null for a text in memory
  char *chars;    // `size` bytes, then the two end marks
  size_t position;
  size_t size;
  size_t count;   // characters in the array
  bool owned;
  bool interactive;
  bool at_line_start;
  int line;
  int column;
  bool refill_allowed;
  yy_buffer_status status;
};

constexpr size_t YY_BUFFER_SIZE = 16384;
constexpr size_t YY_READ_SIZE = 8192;

// Reads at most `maximum` bytes into `buffer` and stores how many in `count`.
using yy_input_hook = void (*)(char *buffer, size_t *count, size_t maximum);

void yy_set_input_hook(yy_input_hook hook);

yy_buffer *yy_create_buffer(FILE *stream, size_t size);
yy_buffer *yy_make_string_buffer(const char *text, size_t length);
void yy_attach_stream(yy_buffer *buffer, FILE *stream);
void yy_empty_buffer(yy_buffer *buffer);
void yy_switch_buffer(yy_buffer *buffer);
void yy_push_input_buffer(yy_buffer *buffer);
void yy_pop_input_buffer();
void yy_free_buffer(yy_buffer *buffer);
void yy_restart_on_file(FILE *stream);
void yy_sync_from_buffer();
void yy_grow_buffer_stack();
yy_buffer *yy_current_buffer();
int yy_next_char();
void yy_push_back_char(int character, size_t position);
int yy_release_all();
int yy_input_end();
[[noreturn]] void yy_scanner_fatal(const char *message);
void *yy_alloc_block(size_t size);
void *yy_resize_block(void *block, size_t size);
void yy_free_block(void *block);

// Token access for a hand-written rule matcher: a token starts at the
// current position; peeking past the characters held refills the buffer
// (moving the unfinished token to the array's start); taking a token ends
// its text with a zero in place of the held character.
void yy_begin_token();
// The character `offset` places after the token's start, or -1 at the end
// of the input.
int yy_peek(size_t offset);
void yy_take(size_t length);

int yy_get_line();
void yy_set_line(int line);
FILE *yy_get_input();
void yy_set_input(FILE *stream);
FILE *yy_get_output();
void yy_set_output(FILE *stream);
size_t yy_get_length();
const char *yy_get_text();
bool yy_get_debug();
void yy_set_debug(bool debug);
