// The PowerPC boot-image vector: big-endian contents behind a little-endian
// header. Its reader and writer come later; until then the recognizers
// know no file.
#include "tarn/targets.h"

extern const tarn_target_vector tarn_ppcboot_vec = {
    .name = "ppcboot",
    .flavour = TARN_FLAVOUR_UNKNOWN,
    .byte_order = TARN_ENDIAN_BIG,
    .header_byte_order = TARN_ENDIAN_LITTLE,
    .object_flags = 0x2,
    .section_flags = 0x2f3,
    .header_get64 = tarn_get_le64,
    .header_get_signed64 = tarn_get_le_signed64,
    .header_put64 = tarn_put_le64,
    .header_get32 = tarn_get_le32,
    .header_get_signed32 = tarn_get_le_signed32,
    .header_put32 = tarn_put_le32,
    .header_get16 = tarn_get_le16,
    .header_get_signed16 = tarn_get_le_signed16,
    .header_put16 = tarn_put_le16,
};
