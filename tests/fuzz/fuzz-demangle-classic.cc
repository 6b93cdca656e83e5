// The classic demangler over arbitrary names: the first byte picks the
// style and the parameter and ANSI bits, the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int kStyles[] = {DEMANGLE_STYLE_AUTO, DEMANGLE_STYLE_KAVO, DEMANGLE_STYLE_LUCID,
                                DEMANGLE_STYLE_ARM,  DEMANGLE_STYLE_HP,   DEMANGLE_STYLE_EDG,
                                DEMANGLE_STYLE_ADAX, DEMANGLE_STYLE_KAVO};
  int options = kStyles[data[0] & 7] | ((data[0] >> 3) & (DEMANGLE_PARAMS | DEMANGLE_ANSI));
  // Names are NUL-terminated; an embedded NUL ends the name.
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  name = name.c_str();
  free(demangle_symbol(name.c_str(), options));
  std::string op;
  demangle_operator_name(name.c_str(), op, options);
  mangle_operator_name(name.c_str(), options);
  return 0;
}
