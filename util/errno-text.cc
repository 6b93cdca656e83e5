#include "util/errno-text.h"

#include <cstdio>
#include <cstring>

namespace {

// The C library answers every number with some text, so whether it knows
// one has to be asked separately.
bool known_error(int number) {
  return strerrordesc_np(number) != nullptr;
}

}  // namespace

const char *errno_text(int number) {
  if (known_error(number)) return strerror(number);
  static char unknown[40];
  snprintf(unknown, sizeof unknown, "undocumented error #%d", number);
  return unknown;
}
