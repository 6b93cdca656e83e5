/*
 * Supplies a lexer with characters from a stack of input buffers, filled through a hook or made
 * from strings. A token is read by calling yy_begin_token, looking ahead with yy_peek, and fixing
 * its length with yy_take, after which yy_get_text gives it as a C string. The state of the
 * current buffer lives in one shared structure and goes back into the buffer only when another is
 * switched to or pushed. Included input is pushed on top, and popping it resumes the outer buffer
 * at its saved position.
 */
#include "knit/scanner.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct scanner_state {
  yy_buffer **stack = nullptr;
  size_t top = 0;
  size_t capacity = 0;
  // The character that yy_take overwrote with a zero; meaningful only while holding is true.
  char held = 0;
  bool holding = false;
  size_t position = 0;      // of the current buffer, while it is current
  size_t token_start = 0;
  size_t token_length = 0;
  FILE *input = nullptr;
  FILE *output = nullptr;
  int line = 1;
  bool debug = false;
  yy_input_hook hook = nullptr;
};
scanner_state yy;

void write_end_marks(yy_buffer *buffer) {
  buffer->chars[buffer->count] = 0;
  buffer->chars[buffer->count + 1] = 0;
}

// Must run before token_start or token_length changes, because their sum is where the zero was
// written.
void release_held() {
  yy_buffer *buffer = yy_current_buffer();
  if (yy.holding && buffer != nullptr) buffer->chars[yy.token_start + yy.token_length] = yy.held;
  yy.holding = false;
}

void save_current_state() {
  yy_buffer *buffer = yy_current_buffer();
  if (buffer == nullptr) return;
  release_held();
  buffer->position = yy.position;
}

// Fills the buffer after its last character; false when nothing more came.
bool refill(size_t wanted) {
  yy_buffer *buffer = yy_current_buffer();
  // Lookahead may only run off the end by one character at a time, so the wanted index has to be
  // exactly count.
  if (wanted != buffer->count)
    yy_scanner_fatal("fatal flex scanner internal error--end of buffer missed");
  if (!buffer->refill_allowed) return false;

  // Moves the unfinished token to the front to make room behind it, so indexes and pointers into
  // the buffer taken before are no longer valid.
  size_t kept = buffer->count - yy.token_start;
  memmove(buffer->chars, buffer->chars + yy.token_start, kept);
  yy.position -= yy.token_start;
  yy.token_start = 0;
  buffer->count = kept;

  size_t read = 0;
  if (buffer->status != YY_BUFFER_EOF_PENDING) {
    // Reached only when the token alone fills the buffer. The size doubles, or grows by an eighth
    // if doubling wraps round; the 2 extra bytes hold the end marks.
    while (buffer->size - buffer->count == 0) {
      if (!buffer->owned) yy_scanner_fatal("fatal error - scanner input buffer overflow");
      size_t grown = buffer->size * 2;
      if (grown <= buffer->size) grown = buffer->size + buffer->size / 8;
      char *chars = static_cast<char *>(yy_resize_block(buffer->chars, grown + 2));
      if (chars == nullptr) yy_scanner_fatal("fatal error - scanner input buffer overflow");
      buffer->chars = chars;
      buffer->size = grown;
    }
    size_t room = buffer->size - buffer->count;
    if (yy.hook != nullptr)
      yy.hook(buffer->chars + buffer->count, &read, room < YY_READ_SIZE ? room : YY_READ_SIZE);
  }
  if (read == 0) {
    // With nothing kept, the buffer is reset and the next attempt asks the hook again. Otherwise
    // the remaining characters stay readable, and the pending status keeps the hook from being
    // called until they are used up.
    if (kept == 0) {
      yy_restart_on_file(yy.input);
    } else {
      buffer->status = YY_BUFFER_EOF_PENDING;
    }
    write_end_marks(yy_current_buffer());
    return false;
  }
  buffer->status = YY_BUFFER_NORMAL;
  buffer->count += read;
  write_end_marks(buffer);
  return true;
}

}  // namespace

void yy_set_input_hook(yy_input_hook hook) { yy.hook = hook; }

void *yy_alloc_block(size_t size) { return malloc(size); }
void *yy_resize_block(void *block, size_t size) { return realloc(block, size); }
void yy_free_block(void *block) { free(block); }

// Does not return; callers rely on that and use their pointers right after the check.
void yy_scanner_fatal(const char *message) {
  fprintf(stderr, "%s\n", message);
  exit(2);
}

yy_buffer *yy_current_buffer() { return yy.stack != nullptr ? yy.stack[yy.top] : nullptr; }

yy_buffer *yy_create_buffer(FILE *stream, size_t size) {
  auto *buffer = static_cast<yy_buffer *>(yy_alloc_block(sizeof(yy_buffer)));
  if (buffer == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  buffer->size = size;
  buffer->chars = static_cast<char *>(yy_alloc_block(size + 2));
  if (buffer->chars == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  buffer->owned = true;
  yy_attach_stream(buffer, stream);
  return buffer;
}

// Puts a newline before the text and starts reading at index 1, which leaves one place for a
// pushed-back character. For "ab" 5 bytes are allocated: the newline, the 2 characters and 2 end
// marks, with count 3. Refilling is off, so input ends with the text.
yy_buffer *yy_make_string_buffer(const char *text, size_t length) {
  auto *buffer = static_cast<yy_buffer *>(yy_alloc_block(sizeof(yy_buffer)));
  auto *chars = static_cast<char *>(yy_alloc_block(length + 3));
  if (buffer == nullptr || chars == nullptr)
    yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  chars[0] = '\n';
  memcpy(chars + 1, text, length);
  *buffer = yy_buffer{};
  buffer->chars = chars;
  buffer->size = length + 1;
  buffer->count = length + 1;
  buffer->position = 1;
  buffer->owned = true;
  buffer->at_line_start = true;
  buffer->line = 1;
  buffer->refill_allowed = false;
  buffer->status = YY_BUFFER_NEW;
  write_end_marks(buffer);
  return buffer;
}

void yy_attach_stream(yy_buffer *buffer, FILE *stream) {
  // isatty sets errno for a stream that is not a terminal, and callers should not see that.
  int saved_errno = errno;
  yy_empty_buffer(buffer);
  buffer->stream = stream;
  buffer->refill_allowed = true;
  // A restart of the current buffer keeps its line and column.
  if (buffer != yy_current_buffer()) {
    buffer->line = 1;
    buffer->column = 0;
  }
  buffer->interactive = stream != nullptr && isatty(fileno(stream)) != 0;
  errno = saved_errno;
}

void yy_empty_buffer(yy_buffer *buffer) {
  if (buffer == nullptr) return;
  buffer->count = 0;
  buffer->chars[0] = 0;
  buffer->chars[1] = 0;
  buffer->position = 0;
  buffer->at_line_start = true;
  buffer->status = YY_BUFFER_NEW;
  if (buffer == yy_current_buffer()) {
    yy.holding = false;
    yy_sync_from_buffer();
  }
}

// Needs a current buffer. Starts an empty token at the saved position, so any token in progress is
// forgotten.
void yy_sync_from_buffer() {
  yy_buffer *buffer = yy_current_buffer();
  yy.position = buffer->position;
  yy.token_start = buffer->position;
  yy.token_length = 0;
  yy.input = buffer->stream;
  yy.holding = false;
}

void yy_grow_buffer_stack() {
  if (yy.stack == nullptr) {
    yy.stack = static_cast<yy_buffer **>(yy_alloc_block(sizeof(yy_buffer *)));
    if (yy.stack == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
    yy.stack[0] = nullptr;
    yy.capacity = 1;
    yy.top = 0;
    return;
  }
  // Guarantees a free slot above top: with capacity 1 and top 0 the stack grows to 9. New slots
  // are cleared because a null slot means no buffer.
  if (yy.top + 1 < yy.capacity) return;
  size_t capacity = yy.capacity + 8;
  auto **stack = static_cast<yy_buffer **>(yy_resize_block(yy.stack, capacity * sizeof(yy_buffer *)));
  if (stack == nullptr) yy_scanner_fatal("out of dynamic memory in yy_create_buffer()");
  for (size_t i = yy.capacity; i < capacity; ++i) stack[i] = nullptr;
  yy.stack = stack;
  yy.capacity = capacity;
}

void yy_switch_buffer(yy_buffer *buffer) {
  yy_grow_buffer_stack();
  if (yy_current_buffer() == buffer) return;
  save_current_state();
  yy.stack[yy.top] = buffer;
  yy_sync_from_buffer();
}

void yy_push_input_buffer(yy_buffer *buffer) {
  if (buffer == nullptr) return;
  yy_grow_buffer_stack();
  save_current_state();
  // An empty top slot is reused, so that no gap is left below the new buffer.
  if (yy_current_buffer() != nullptr) ++yy.top;
  yy.stack[yy.top] = buffer;
  yy_sync_from_buffer();
}

void yy_pop_input_buffer() {
  yy_buffer *buffer = yy_current_buffer();
  if (buffer == nullptr) return;
  yy_free_buffer(buffer);
  yy.stack[yy.top] = nullptr;
  if (yy.top > 0) --yy.top;
  if (yy_current_buffer() != nullptr) yy_sync_from_buffer();
}

void yy_free_buffer(yy_buffer *buffer) {
  if (buffer == nullptr) return;
  // Clears the slot first, so that yy_current_buffer cannot return freed memory.
  if (buffer == yy_current_buffer()) yy.stack[yy.top] = nullptr;
  if (buffer->owned) yy_free_block(buffer->chars);
  yy_free_block(buffer);
}

void yy_restart_on_file(FILE *stream) {
  if (yy_current_buffer() == nullptr) {
    yy_grow_buffer_stack();
    yy.stack[yy.top] = yy_create_buffer(yy.input, YY_BUFFER_SIZE);
  }
  yy_attach_stream(yy_current_buffer(), stream);
  // Needed a second time: emptying the buffer already synchronised, but before the new stream was
  // stored.
  yy_sync_from_buffer();
}

void yy_begin_token() {
  release_held();
  yy.token_start = yy.position;
  yy.token_length = 0;
}

int yy_peek(size_t offset) {
  yy_buffer *buffer = yy_current_buffer();
  if (buffer == nullptr) return -1;
  size_t at = yy.token_start + offset;
  while (at >= buffer->count) {
    // A refill may shift the token and reallocate the characters, so the index is worked out
    // again. With token start 100, offset 5 and count 105, the index goes from 105 to 5.
    if (!refill(at)) return -1;
    buffer = yy_current_buffer();
    at = yy.token_start + offset;
  }
  // The cast keeps a byte of 0xFF at 255, distinct from the -1 for end of input.
  return static_cast<unsigned char>(buffer->chars[at]);
}

// Ends the token with a zero written in place. Call yy_begin_token before peeking again, or that
// zero is read as input.
void yy_take(size_t length) {
  yy_buffer *buffer = yy_current_buffer();
  yy.token_length = length;
  yy.position = yy.token_start + length;
  yy.held = buffer->chars[yy.position];
  buffer->chars[yy.position] = 0;
  yy.holding = true;
}

int yy_next_char() {
  yy_begin_token();
  int c = yy_peek(0);
  if (c < 0) return -1;
  ++yy.position;
  yy.token_start = yy.position;
  return c;
}

void yy_push_back_char(int character, size_t position) {
  yy_buffer *buffer = yy_current_buffer();
  release_held();
  // With no place in front, the contents and both end marks move to the far end of the buffer. For
  // size 10 and count 4 they move up by 6, and the character lands at index 5.
  if (position < 1) {
    size_t room = buffer->size - buffer->count;
    if (room == 0) yy_scanner_fatal("flex scanner push-back overflow");
    memmove(buffer->chars + room, buffer->chars, buffer->count + 2);
    buffer->count += room;
    position += room;
    yy.position += room;
    yy.token_start += room;
  }
  buffer->chars[position - 1] = static_cast<char>(character);
  yy.position = position - 1;
  yy.token_start = yy.position;
}

int yy_release_all() {
  while (yy_current_buffer() != nullptr) yy_pop_input_buffer();
  if (yy.stack != nullptr) {
    // The loop above stops at an empty slot, so buffers lying beneath one are freed here.
    for (size_t i = 0; i < yy.capacity; ++i) yy_free_buffer(yy.stack[i]);
    yy_free_block(yy.stack);
  }
  yy.stack = nullptr;
  yy.top = 0;
  yy.capacity = 0;
  yy.holding = false;
  return 0;
}

int yy_input_end() { return 1; }

int yy_get_line() { return yy.line; }
void yy_set_line(int line) { yy.line = line; }
FILE *yy_get_input() { return yy.input; }
// Leaves the current buffer alone; the stream is attached when refill next finds the input used
// up.
void yy_set_input(FILE *stream) { yy.input = stream; }
FILE *yy_get_output() { return yy.output; }
void yy_set_output(FILE *stream) { yy.output = stream; }
size_t yy_get_length() { return yy.token_length; }
// Ends in a zero at the token's length only after yy_take, and the pointer holds only until the
// next refill.
const char *yy_get_text() {
  yy_buffer *buffer = yy_current_buffer();
  return buffer != nullptr ? buffer->chars + yy.token_start : "";
}
bool yy_get_debug() { return yy.debug; }
void yy_set_debug(bool debug) { yy.debug = debug; }
