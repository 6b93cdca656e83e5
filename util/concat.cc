/*
 * Joins strings passed as a variable argument list that ends in a null pointer. total_length and
 * copy_all each walk the whole list, and the public functions start and end it around them. A null
 * first string gives an empty result.
 */
#include "util/concat.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "util/alloc.h"

char *concat_shared_buffer = nullptr;

namespace {

size_t total_length(const char *first, va_list args) {
  size_t length = 0;
  for (const char *s = first; s; s = va_arg(args, const char *)) length += strlen(s);
  return length;
}

char *copy_all(char *buffer, const char *first, va_list args) {
  char *end = buffer;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t length = strlen(s);
    memcpy(end, s, length);
    end += length;
  }
  *end = '\0';
  return buffer;
}

// Measures, allocates and copies; the list is walked twice.
char *join_list(const char *first, va_list args) {
  // A list that has been walked cannot be read again, so the copy is taken before measuring.
  va_list again;
  va_copy(again, args);
  size_t length = total_length(first, args);
  // "ab" and "c" measure 3 and get 4 bytes, the last for the NUL.
  char *joined = static_cast<char *>(alloc_or_die(length + 1));
  copy_all(joined, first, again);
  va_end(again);
  return joined;
}

}  // namespace

size_t concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = total_length(first, args);
  va_end(args);
  return length;
}

char *concat_into(char *buffer, const char *first, ...) {
  va_list args;
  va_start(args, first);
  copy_all(buffer, first, args);
  va_end(args);
  return buffer;
}

char *concat_into_shared(const char *first, ...) {
  va_list args;
  va_start(args, first);
  // The shared buffer must have room for concat_length of the same strings plus one byte.
  copy_all(concat_shared_buffer, first, args);
  va_end(args);
  return concat_shared_buffer;
}

char *join_strings(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *joined = join_list(first, args);
  va_end(args);
  return joined;
}

char *rejoin_strings(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *joined = join_list(first, args);
  va_end(args);
  // Must follow the join, which may still read old.
  free(old);
  return joined;
}
