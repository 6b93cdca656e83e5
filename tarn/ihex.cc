// The Intel hex vector. Its reader and writer come later; until then the
// recognizers know no file.
#include "tarn/targets.h"

extern const tarn_target_vector tarn_ihex_vec = {
    .name = "ihex",
    .flavour = TARN_FLAVOUR_IHEX,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0,
    .section_flags = 0x203,
};
