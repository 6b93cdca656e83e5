// Joining strings. Each call takes NUL-terminated strings ended by a null
// pointer.
#pragma once

#include <cstddef>

#define KAVO_SENTINEL __attribute__((sentinel))

size_t concat_length(const char *first, ...) KAVO_SENTINEL;
// Copies the strings one after another into buffer, which must be large
// enough, and returns it.
char *concat_into(char *buffer, const char *first, ...) KAVO_SENTINEL;
// As concat_into, into concat_shared_buffer, which the caller sets first.
extern char *concat_shared_buffer;
char *concat_into_shared(const char *first, ...) KAVO_SENTINEL;
// A new block from alloc_or_die holding the strings joined.
char *join_strings(const char *first, ...) KAVO_SENTINEL;
// As join_strings, then frees old, which may itself be one of the strings.
char *rejoin_strings(char *old, const char *first, ...) KAVO_SENTINEL;
