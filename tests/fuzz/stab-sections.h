// Fuzz input as the ".stab" and ".stabstr" sections of a PowerPC ELF
// descriptor held in memory: the first two bytes give the size of the
// ".stab" part, the rest is ".stabstr".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/tarn.h"

struct stab_sections {
  std::vector<uint8_t> stabs;
  std::vector<uint8_t> strings;
  tarn_descriptor *descriptor = nullptr;  // null when the input is too short

  stab_sections(const uint8_t *data, size_t size) {
    if (size < 2) return;
    size_t stab_size = (size_t{data[0]} << 8 | data[1]) % (size - 1);
    stabs.assign(data + 2, data + 2 + stab_size);
    strings.assign(data + 2 + stab_size, data + size);
    descriptor = _tarn_new_descriptor();
    if (!descriptor) return;
    descriptor->target = &tarn_elf32_powerpc_vec;
    descriptor->file_name = "fuzz.o";
    struct part {
      const char *name;
      std::vector<uint8_t> &bytes;
    };
    for (part p : {part{".stab", stabs}, part{".stabstr", strings}}) {
      tarn_section *s = tarn_make_section(descriptor, p.name);
      tarn_set_section_size(descriptor, s, static_cast<uint32_t>(p.bytes.size()));
      s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
      s->contents = p.bytes.data();
    }
  }
  ~stab_sections() {
    if (descriptor) _tarn_free_descriptor(descriptor);
  }
};
