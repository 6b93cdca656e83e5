// The stabs nearest-line search over arbitrary ".stab" and ".stabstr"
// contents: the first two bytes give the size of the ".stab" part, the rest
// is ".stabstr"; every lookup address is tried from the same index.
#include <cstddef>
#include <cstdint>

#include "stab-sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stab_sections input(data, size);
  tarn_descriptor *d = input.descriptor;
  if (!d) return 0;
  tarn_section *text = tarn_make_section(d, ".text");
  tarn_stab_search_info *info = nullptr;
  for (uint32_t address : {0u, 0x10u, 0x100u, 0x1000u, 0xfffffffeu}) {
    bool found;
    const char *file, *function;
    unsigned line;
    _tarn_stab_find_nearest_line(d, nullptr, text, address, &found, &file, &function, &line,
                                 &info);
  }
  return 0;
}
