// FNV-1a over a NUL-terminated string. Names that differ only in their
// digits (sym1, sym2, ...) get values spread over the whole range, where a
// hash that only adds and shifts the bytes gives them a few values; the
// tables that grow with their contents hash with it.
#pragma once

#include <cstdint>

inline uint32_t spread_string_hash(const char *key) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}
