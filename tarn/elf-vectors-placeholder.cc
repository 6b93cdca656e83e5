// Stand-ins for the four ELF vectors until the ELF back end supplies them:
// their names, describing words and byte-order twins, so that the target
// list is complete and the default vector exists. Their recognizers know no
// file yet.
#include "tarn/targets.h"

namespace {

constexpr uint32_t ELF_OBJECT_FLAGS = 0x1ff;
constexpr uint32_t ELF_SECTION_FLAGS = 0xe20d027f;

// No accessor is named here, so the get and put members take whatever tarn_target_vector gives to
// members that are left out. A change to those defaults reaches the vectors built here but not the
// accessors that elf_little sets.
constexpr tarn_target_vector elf_big(const char *name, const tarn_target_vector *twin) {
  // Designated initializers must keep the order in which the struct declares its members.
  return {.name = name,
          .flavour = TARN_FLAVOUR_ELF,
          .byte_order = TARN_ENDIAN_BIG,
          .header_byte_order = TARN_ENDIAN_BIG,
          .object_flags = ELF_OBJECT_FLAGS,
          .section_flags = ELF_SECTION_FLAGS,
          .archive_pad_char = '/',
          .archive_name_max = 15,
          .update_symbol_map_timestamp = _tarn_always_true,
          .other_endian_vector = twin};
}

// The data accessors and the header accessors are both set to the little-endian routines. They
// must agree with byte_order and header_byte_order, because code that reads the fields and code
// that calls the accessors would otherwise see different formats.
constexpr tarn_target_vector elf_little(const char *name, const tarn_target_vector *twin) {
  return {.name = name,
          .flavour = TARN_FLAVOUR_ELF,
          .byte_order = TARN_ENDIAN_LITTLE,
          .header_byte_order = TARN_ENDIAN_LITTLE,
          .object_flags = ELF_OBJECT_FLAGS,
          .section_flags = ELF_SECTION_FLAGS,
          .archive_pad_char = '/',
          .archive_name_max = 15,
          .get64 = tarn_get_le64,
          .get_signed64 = tarn_get_le_signed64,
          .put64 = tarn_put_le64,
          .get32 = tarn_get_le32,
          .get_signed32 = tarn_get_le_signed32,
          .put32 = tarn_put_le32,
          .get16 = tarn_get_le16,
          .get_signed16 = tarn_get_le_signed16,
          .put16 = tarn_put_le16,
          .header_get64 = tarn_get_le64,
          .header_get_signed64 = tarn_get_le_signed64,
          .header_put64 = tarn_put_le64,
          .header_get32 = tarn_get_le32,
          .header_get_signed32 = tarn_get_le_signed32,
          .header_put32 = tarn_put_le32,
          .header_get16 = tarn_get_le16,
          .header_get_signed16 = tarn_get_le_signed16,
          .header_put16 = tarn_put_le16,
          .update_symbol_map_timestamp = _tarn_always_true,
          .other_endian_vector = twin};
}

}  // namespace

// Each vector stores just the address of its twin, so the two can refer to each other in either
// order of definition. The extern gives these const objects external linkage, which a
// namespace-scope const would otherwise lack.
extern const tarn_target_vector tarn_elf32_powerpc_vec =
    elf_big("elf32-powerpc", &tarn_elf32_powerpcle_vec);
extern const tarn_target_vector tarn_elf32_powerpcle_vec =
    elf_little("elf32-powerpcle", &tarn_elf32_powerpc_vec);
extern const tarn_target_vector tarn_elf32_big_vec = elf_big("elf32-big", &tarn_elf32_little_vec);
extern const tarn_target_vector tarn_elf32_little_vec =
    elf_little("elf32-little", &tarn_elf32_big_vec);
