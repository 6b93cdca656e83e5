// The IEEE-695 debugging reader over arbitrary ".debug" bytes, for a
// descriptor with one section so that section-relative addresses resolve.
#include <cstddef>
#include <cstdint>

#include "tarn/tarn.h"
#include "tools/debug/debug.h"
#include "tools/debug/ieee-reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return 0;
  d->target = &tarn_elf32_powerpc_vec;
  d->file_name = "fuzz.o";
  tarn_section *text = tarn_make_section(d, ".text");
  if (text) text->vma = 0x1000;
  debug_handle *h = debug_new_handle();
  read_ieee_debugging_info(h, d, data, size);
  debug_free_handle(h);
  _tarn_free_descriptor(d);
  return 0;
}
