// Growable texts on per-size free lists.
#include "anvil/string-buffer.h"

#include <cstdlib>
#include <cstring>

#include "util/alloc.h"

namespace {

// Keeps each buffer's text in a block of power-of-two size and recycles blocks through one free
// list per size. Appending goes through sb_add_bytes, which asks check_room for space; when the
// block is too small, the text moves to a larger one and the old block returns to its list. A
// borrowed text has no block and is copied before the first append, so its original bytes are not
// written.
enum { MAX_POWER = 30, FIRST_POWER = 5 };

struct sb_block {
  sb_block *next;
  int power;
  char *text() { return reinterpret_cast<char *>(this + 1); }
};

// Blocks are never given back to the system: the lists keep every one.
sb_block *free_lists[MAX_POWER + 1];
unsigned long blocks_made[MAX_POWER + 1];

// Takes a listed block if there is one, else allocates header and text together; blocks_made
// counts only the latter. A power outside 0 to 30 ends the program, which is also how a text that
// outgrows the largest block stops.
sb_block *block_take(int power) {
  if (power < 0 || power > MAX_POWER)
    abort();
  sb_block *block = free_lists[power];
  if (block != nullptr) {
    free_lists[power] = block->next;
    return block;
  }
  block = static_cast<sb_block *>(alloc_or_die(sizeof(sb_block) + ((size_t)1 << power)));
  block->power = power;
  ++blocks_made[power];
  return block;
}

void block_give_back(sb_block *block) {
  block->next = free_lists[block->power];
  free_lists[block->power] = block;
}

void attach(string_buffer *sb, sb_block *block) {
  sb->block = block;
  sb->text = block->text();
  sb->power = block->power;
}

// Room for n more bytes and a NUL after them.
void check_room(string_buffer *sb, size_t n) {
  // The strict comparison reserves the byte for the NUL: in 32 bytes, length 30 plus 1 fits, but
  // 30 plus 2 moves to power 6, 64 bytes.
  if (sb->block != nullptr && sb->length + n < ((size_t)1 << sb->power))
    return;
  int power = FIRST_POWER;
  while (power <= MAX_POWER && sb->length + n >= ((size_t)1 << power))
    ++power;
  sb_block *block = block_take(power);
  if (sb->length != 0)
    memcpy(block->text(), sb->text, sb->length);
  if (sb->block != nullptr)
    block_give_back(static_cast<sb_block *>(sb->block));
  attach(sb, block);
}

}  // namespace

void sb_new_power(string_buffer *sb, int power) {
  attach(sb, block_take(power));
  sb->length = 0;
  sb->text[0] = '\0';
}

void sb_new(string_buffer *sb) { sb_new_power(sb, FIRST_POWER); }

// A borrowed text is simply let go. The buffer can be appended to again, since a null block makes
// check_room fetch one.
void sb_release(string_buffer *sb) {
  if (sb->block != nullptr)
    block_give_back(static_cast<sb_block *>(sb->block));
  sb->block = nullptr;
  sb->text = nullptr;
  sb->length = 0;
}

void sb_reset(string_buffer *sb) { sb->length = 0; }

void sb_add_bytes(string_buffer *sb, const char *bytes, size_t n) {
  check_room(sb, n);
  if (n != 0)
    memcpy(sb->text + sb->length, bytes, n);
  sb->length += n;
}

void sb_add_char(string_buffer *sb, int c) {
  char byte = (char)c;
  sb_add_bytes(sb, &byte, 1);
}

void sb_add_string(string_buffer *sb, const char *s) { sb_add_bytes(sb, s, strlen(s)); }

void sb_add_buffer(string_buffer *sb, const string_buffer *other) { sb_add_bytes(sb, other->text, other->length); }

char *sb_terminate(string_buffer *sb) {
  // Needed although nothing is added: a borrowed or released buffer gets a block of its own to
  // hold the NUL.
  check_room(sb, 0);
  sb->text[sb->length] = '\0';
  return sb->text;
}

char *sb_name(string_buffer *sb) {
  sb_add_char(sb, '\0');
  return sb->text;
}

size_t sb_skip_white(size_t index, const string_buffer *sb) {
  while (index < sb->length && (sb->text[index] == ' ' || sb->text[index] == '\t'))
    ++index;
  return index;
}

// Takes at most one comma. In "a , b" index 1 leads to 4; a second comma would stop it.
size_t sb_skip_comma(size_t index, const string_buffer *sb) {
  index = sb_skip_white(index, sb);
  if (index < sb->length && sb->text[index] == ',')
    ++index;
  return sb_skip_white(index, sb);
}

void sb_dump_bytes(FILE *stream, const string_buffer *sb) {
  for (size_t i = 0; i < sb->length; ++i)
    fprintf(stream, i == 0 ? "%d" : ",%d", sb->text[i]);
}

void sb_dump_text(FILE *stream, const string_buffer *sb, size_t index) {
  for (; index < sb->length; ++index)
    putc(sb->text[index], stream);
}

unsigned long sb_blocks_made(int power) { return power >= 0 && power <= MAX_POWER ? blocks_made[power] : 0; }
