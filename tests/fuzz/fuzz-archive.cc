// Archive reading over arbitrary bytes: recognition with the System V map
// reader (big-endian header words) or the short-count one (little-endian),
// chosen by the first input byte; then the walk over every member with its
// contents and status, every symbol-map entry's member, and a rewrite of
// the members into a new archive.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/archive.h"
#include "tarn/tarn.h"
#include "tests/fuzz/archive-walk.h"
#include "tests/unit/tarn/archive-slots.h"

namespace {

const tarn_target_vector *not_an_object(tarn_descriptor *) {
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return nullptr;
}

constexpr tarn_target_vector archive_vector(bool short_count) {
  tarn_target_vector v = with_elf_archive_slots({
      .name = short_count ? "fuzz-short-map" : "fuzz-sysv",
      .flavour = TARN_FLAVOUR_ELF,
      .byte_order = TARN_ENDIAN_BIG,
      .header_byte_order = TARN_ENDIAN_BIG,
      .close_and_free = tarn_archive_close_and_free,
  });
  v.probe_format[TARN_FORMAT_OBJECT] = not_an_object;
  if (short_count) {
    v.header_byte_order = TARN_ENDIAN_LITTLE;
    v.header_get32 = tarn_get_le32;
    v.header_get16 = tarn_get_le16;
    v.read_symbol_map = tarn_read_short_count_map;
  }
  return v;
}

constexpr tarn_target_vector sysv_vector = archive_vector(false);
constexpr tarn_target_vector short_count_vector = archive_vector(true);

const std::string &scratch(const char *what) {
  static std::string paths[2];
  std::string &path = paths[what[0] == 'o'];
  if (path.empty()) path = "/tmp/fuzz-archive-" + std::to_string(getpid()) + "-" + what;
  return path;
}

void rewrite(tarn_descriptor *archive, tarn_descriptor *first) {
  tarn_descriptor *out = tarn_open_for_write(scratch("out").c_str(), nullptr);
  if (!out) return;
  out->target = archive->target;
  if (tarn_declare_format(out, TARN_FORMAT_ARCHIVE)) {
    tarn_set_archive_first_member(out, first);
    if (tarn_close_descriptor(out)) return;
  }
  tarn_close_without_writing(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string &path = scratch("in");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  tarn_descriptor *archive = tarn_open_for_read(path.c_str(), nullptr);
  if (!archive) return 0;
  archive->target = (data[0] & 1) ? &short_count_vector : &sysv_vector;
  archive->target_defaulted = false;
  if (tarn_probe_format(archive, TARN_FORMAT_ARCHIVE)) {
    fuzz_walk_archive(archive, [&](tarn_descriptor *first) {
      if (data[0] & 2) rewrite(archive, first);
    });
  }
  tarn_close_descriptor(archive);
  return 0;
}
