// The "_Z" demangler over arbitrary names: the first byte picks the
// verbose and types bits and whether the Java dialect is read, the rest is
// the name (given a "_Z" prefix when the byte asks for one, so that most
// inputs reach the grammar).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
  name = name.c_str();
  if (data[0] & 0x40) name = "_Z" + name;
  int options = data[0] & (DEMANGLE_VERBOSE | DEMANGLE_TYPES);
  if (data[0] & 0x80) {
    free(abi_demangle_java(name.c_str()));
  } else {
    free(abi_demangle(name.c_str(), options));
  }
  if (data[0] & 0x20) {
    abi_ctor_kind(name.c_str());
    abi_dtor_kind(name.c_str());
  }
  return 0;
}
