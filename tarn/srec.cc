// The S-record vectors, plain and with symbols. Their reader and writer
// come later; until then the recognizers know no file.
#include "tarn/targets.h"

namespace {

constexpr tarn_target_vector srec_vector(const char *name) {
  return {.name = name,
          .flavour = TARN_FLAVOUR_SREC,
          .byte_order = TARN_ENDIAN_UNKNOWN,
          .header_byte_order = TARN_ENDIAN_UNKNOWN,
          .object_flags = 0x1bf,
          .section_flags = 0x2e7};
}

}  // namespace

extern const tarn_target_vector tarn_srec_vec = srec_vector("srec");
extern const tarn_target_vector tarn_symbolsrec_vec = srec_vector("symbolsrec");
