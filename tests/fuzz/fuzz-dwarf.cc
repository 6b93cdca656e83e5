// The DWARF 2 and DWARF 1 nearest-line readers over arbitrary sections: a
// leading byte pair per section gives its share of the input, in the order
// ".debug_info", ".debug_str", ".debug_abbrev", ".debug_line", ".debug";
// ".line" takes the rest. Several addresses are looked up through one state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/dwarf1.h"
#include "tarn/dwarf2.h"
#include "tarn/tarn.h"

namespace {

const char *const NAMES[] = {".debug_info", ".debug_str", ".debug_abbrev",
                             ".debug_line", ".debug",     ".line"};
constexpr size_t PARTS = sizeof NAMES / sizeof NAMES[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t header = 2 * (PARTS - 1);
  if (size < header) return 0;
  std::vector<std::vector<uint8_t>> parts(PARTS);
  size_t at = header;
  for (size_t i = 0; i < PARTS; ++i) {
    size_t rest = size - at;
    size_t share = i + 1 < PARTS ? (size_t{data[2 * i]} << 8 | data[2 * i + 1]) % (rest + 1) : rest;
    parts[i].assign(data + at, data + at + share);
    at += share;
  }

  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return 0;
  d->target = &tarn_elf32_powerpc_vec;
  d->file_name = "fuzz.o";
  tarn_section *text = tarn_make_section(d, ".text");
  tarn_set_section_size(d, text, 0x10000);
  for (size_t i = 0; i < PARTS; ++i) {
    tarn_section *s = tarn_make_section(d, NAMES[i]);
    tarn_set_section_size(d, s, static_cast<uint32_t>(parts[i].size()));
    s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY | TARN_SEC_DEBUGGING;
    s->contents = parts[i].data();
  }
  void *dwarf1_state = nullptr;
  void *dwarf2_state = nullptr;
  for (uint32_t address : {0u, 0x4u, 0x10u, 0x100u, 0x1000u, 0xfffffffcu}) {
    const char *file, *function;
    unsigned line;
    _tarn_dwarf1_find_nearest_line(d, text, nullptr, address, &file, &function, &line,
                                   &dwarf1_state);
    _tarn_dwarf2_find_nearest_line(d, text, nullptr, address, &file, &function, &line, 0,
                                   &dwarf2_state);
  }
  _tarn_free_descriptor(d);
  return 0;
}
