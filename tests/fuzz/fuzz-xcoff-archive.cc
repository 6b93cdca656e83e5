// AIX archive reading over arbitrary bytes: recognition of either layout
// with its symbol map, the walk over every member with its contents and
// status, every symbol-map entry's member, and a rewrite of the members
// into a new (big) archive when the first input byte asks for it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tarn/tarn.h"
#include "tests/fuzz/archive-walk.h"
#include "tarn/xcoff-archive.h"

namespace {

const tarn_target_vector *not_an_object(tarn_descriptor *) {
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return nullptr;
}

constexpr tarn_target_vector aix_vector = [] {
  tarn_target_vector v{.name = "fuzz-aix",
                       .flavour = TARN_FLAVOUR_XCOFF,
                       .byte_order = TARN_ENDIAN_BIG,
                       .header_byte_order = TARN_ENDIAN_BIG,
                       .close_and_free = tarn_archive_close_and_free};
  xcoff_set_archive_slots(v);
  v.probe_format[TARN_FORMAT_OBJECT] = not_an_object;
  return v;
}();

std::string scratch(const char *what) {
  return "/tmp/fuzz-xcoff-archive-" + std::to_string(getpid()) + "-" + what;
}

void rewrite(tarn_descriptor *first) {
  static const std::string path = scratch("out");
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), nullptr);
  if (!out) return;
  out->target = &aix_vector;
  out->has_symbol_map = true;
  if (tarn_declare_format(out, TARN_FORMAT_ARCHIVE)) {
    tarn_set_archive_first_member(out, first);
    if (tarn_close_descriptor(out)) return;
  }
  tarn_close_without_writing(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = scratch("in");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  tarn_descriptor *archive = tarn_open_for_read(path.c_str(), nullptr);
  if (!archive) return 0;
  archive->target = &aix_vector;
  archive->target_defaulted = false;
  if (tarn_probe_format(archive, TARN_FORMAT_ARCHIVE)) {
    fuzz_walk_archive(archive, [&](tarn_descriptor *first) {
      if (data[0] & 1) rewrite(first);
    });
  }
  tarn_close_descriptor(archive);
  return 0;
}
