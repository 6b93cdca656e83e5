// The conversion of stabs into IEEE-695 records over arbitrary ".stab" and
// ".stabstr" contents: the model read is written as IEEE-695, and what the
// writer wrote is read back. A model the format cannot carry (a vtable
// base reached through a typedef name, say) may fail to read back with a
// message; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stab-sections.h"
#include "tools/debug/ieee-reader.h"
#include "tools/debug/ieee-writer.h"
#include "tools/debug/read-debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stab_sections input(data, size);
  tarn_descriptor *d = input.descriptor;
  if (!d) return 0;
  if (debug_handle *model = load_debugging_info(d, nullptr, 0)) {
    std::vector<uint8_t> records;
    if (ieee_debugging_records(d, model, &records)) {
      debug_handle *back = debug_new_handle();
      read_ieee_debugging_info(back, d, records.data(), records.size());
      debug_free_handle(back);
    }
    debug_free_handle(model);
  }
  return 0;
}
