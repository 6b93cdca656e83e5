// The Tektronix extended hex vector. Its reader and writer come later;
// until then the recognizers know no file.
#include "tarn/targets.h"

extern const tarn_target_vector tarn_tekhex_vec = {
    .name = "tekhex",
    .flavour = TARN_FLAVOUR_TEKHEX,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0x1bf,
    .section_flags = 0x2e7,
};
