// The raw binary vector. Recognition never tries it; a caller names it.
// Its reader and writer come later.
#include "tarn/targets.h"

extern const tarn_target_vector tarn_binary_vec = {
    .name = "binary",
    .flavour = TARN_FLAVOUR_UNKNOWN,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0x2,
    .section_flags = 0x2f3,
};
