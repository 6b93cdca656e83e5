// The conversion of stabs under "--debugging" over arbitrary ".stab" and
// ".stabstr" contents. The model read is written back as stabs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stab-sections.h"
#include "tools/debug/read-debug.h"
#include "tools/debug/stabs-writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stab_sections input(data, size);
  tarn_descriptor *d = input.descriptor;
  if (!d) return 0;
  if (debug_handle *model = load_debugging_info(d, nullptr, 0)) {
    unsigned char *entries, *text;
    uint32_t entries_size, text_size;
    if (emit_stabs_debugging_info(d, d->file_name, model, &entries, &entries_size, &text,
                                  &text_size)) {
      free(entries);
      free(text);
    }
    debug_free_handle(model);
  }
  return 0;
}
