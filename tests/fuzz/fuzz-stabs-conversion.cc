// The conversion of stabs under "--debugging" over arbitrary ".stab" and
// ".stabstr" contents: the first two bytes give the size of the ".stab"
// part, the rest is ".stabstr". The model read is written back as stabs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/read-debug.h"
#include "tools/debug/stabs-writer.h"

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
  if (debug_handle *model = load_debugging_info(d, nullptr, 0)) {
    unsigned char *entries, *text;
    uint32_t entries_size, text_size;
    if (emit_stabs_debugging_info(d, model, &entries, &entries_size, &text, &text_size)) {
      free(entries);
      free(text);
    }
    debug_free_handle(model);
  }
  _tarn_free_descriptor(d);
  return 0;
}
