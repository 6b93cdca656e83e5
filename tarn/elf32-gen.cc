// The generic 32-bit ELF vectors "elf32-big" and "elf32-little": they read
// and write ELF files of any machine that has no vector of its own, without
// relocation support.
#include "tarn/elf-vector.h"

// Both generic vectors share the one backend record built here, so they differ only in name, byte
// order and twin. The record claims no machine (code 0) and leaves relocation lookup to the
// generic hooks. Closing a descriptor runs the archive code first and then the ELF code.
extern const tarn_elf_backend tarn_elf32_generic_backend = {
    .architecture = TARN_ARCH_UNKNOWN,
    .machine_code = 0,
    .maximum_page_size = 1,
    .rela_to_howto = tarn_elf32_generic_rela_to_howto,
    .rel_to_howto = tarn_elf32_generic_rel_to_howto,
    .copy_indirect_symbol = tarn_elf_copy_indirect_symbol,
    .hide_symbol = tarn_elf_hide_symbol,
    .format_address = tarn_elf_format_address,
    .print_address = tarn_elf_print_address_hook,
    .reloc_class = tarn_elf_reloc_class_normal,
    .size_info = &tarn_elf32_size_info_record,
    .flag_bits = ELF_BE_RELA_ALLOWED | ELF_BE_RELA_DEFAULT | (2u << ELF_BE_PLT_ALIGNMENT_SHIFT) |
                 ELF_BE_GOT_SYMBOL | ELF_BE_DYNBSS_WANTED,
};
// The terms are added, not or-ed, so two flags that shared a bit would carry and change the sum.
static_assert(ELF_BE_RELA_ALLOWED + ELF_BE_RELA_DEFAULT + (2u << ELF_BE_PLT_ALIGNMENT_SHIFT) +
                  ELF_BE_GOT_SYMBOL + ELF_BE_DYNBSS_WANTED ==
              0x61018);

bool tarn_elf32_close_and_free(tarn_descriptor *descriptor) {
  // The ELF part is released only after the archive part reports success.
  return tarn_archive_close_and_free(descriptor) && tarn_elf_close_and_free(descriptor);
}

namespace {

constexpr tarn_target_vector generic_vector(const char *name, tarn_byte_order order,
                                            const tarn_target_vector *twin) {
  return tarn_elf32_vector(name, order, twin, &tarn_elf32_generic_backend);
}

}  // namespace

// Each vector needs just the address of its twin, so the circular reference does not depend on
// which is defined first.
extern const tarn_target_vector tarn_elf32_little_vec =
    generic_vector("elf32-little", TARN_ENDIAN_LITTLE, &tarn_elf32_big_vec);
extern const tarn_target_vector tarn_elf32_big_vec =
    generic_vector("elf32-big", TARN_ENDIAN_BIG, &tarn_elf32_little_vec);
