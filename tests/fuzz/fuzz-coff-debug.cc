// The COFF symbol-table debugging reader over XCOFF objects made of
// arbitrary bytes: whatever symbols the library reads are turned into a
// model, or refused with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/coff-debug-reader.h"
#include "tools/debug/debug.h"

namespace {

constexpr long MAX_BOUND = 1 << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/fuzz-coff-debug-" + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "aixcoff-rs6000");
  if (!d) return 0;
  if (tarn_probe_format(d, TARN_FORMAT_OBJECT)) {
    long bound = d->target->symtab_upper_bound(d);
    if (bound > 0 && bound <= MAX_BOUND) {
      std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
      long count = d->target->canonicalize_symtab(d, symbols.data());
      if (count > 0) {
        debug_handle *h = debug_new_handle();
        parse_coff_symbols(d, symbols.data(), count, h);
        debug_free_handle(h);
      }
    }
  }
  tarn_close_without_writing(d);
  return 0;
}
