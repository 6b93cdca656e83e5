// The stabs nearest-line search over arbitrary ".stab" and ".stabstr"
// contents: the first two bytes give the size of the ".stab" part, the rest
// is ".stabstr"; every lookup address is tried from the same index.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/tarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t stab_size = (size_t{data[0]} << 8 | data[1]) % (size - 1);
  std::vector<uint8_t> stabs(data + 2, data + 2 + stab_size);
  std::vector<uint8_t> strings(data + 2 + stab_size, data + size);

  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return 0;
  d->target = &tarn_elf32_powerpc_vec;
  d->file_name = "fuzz.o";
  struct part {
    const char *name;
    std::vector<uint8_t> &bytes;
  };
  for (part p : {part{".stab", stabs}, part{".stabstr", strings}}) {
    tarn_section *s = tarn_make_section(d, p.name);
    tarn_set_section_size(d, s, static_cast<uint32_t>(p.bytes.size()));
    s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
    s->contents = p.bytes.data();
  }
  tarn_section *text = tarn_make_section(d, ".text");
  tarn_stab_search_info *info = nullptr;
  for (uint32_t address : {0u, 0x10u, 0x100u, 0x1000u, 0xfffffffeu}) {
    bool found;
    const char *file, *function;
    unsigned line;
    _tarn_stab_find_nearest_line(d, nullptr, text, address, &found, &file, &function, &line,
                                 &info);
  }
  _tarn_free_descriptor(d);
  return 0;
}
