// The slots every 32-bit ELF vector shares: objects, archives and core
// files through one vector, the ELF readers and writers, and the generic
// link operations. A back end starts from this record and sets the slots of
// its own (flags merging, relocation lookup, relaxation, its link table).
#pragma once

#include "tarn/archive.h"
#include "tarn/elf-core.h"
#include "tarn/elf-link.h"
#include "tarn/elf-write.h"
#include "tarn/linker.h"

// One vector serves objects and archives: each close frees what its own
// format made.
bool tarn_elf32_close_and_free(tarn_descriptor *descriptor);

// The mask sets bits 0 to 8, so a flag of 0x200 or above falls outside it. Each vector built below
// starts with this value, and a back end that needs another one has to overwrite object_flags in
// its own copy.
constexpr uint32_t TARN_ELF_OBJECT_FLAGS = 0x1ff;
// Bit 31 is set, so the value does not fit a signed 32-bit int; keep the type unsigned when it is
// copied or combined.
constexpr uint32_t TARN_ELF_SECTION_FLAGS = 0xe20d027f;

// Builds the record by value in three steps: the initialiser, the archive slots, then the
// accessors for the byte order. A back end changes the returned copy, after both helpers have run,
// so they cannot overwrite its slots. The name, twin and back_end pointers are stored as given,
// without copying what they point at, so all three must outlive the vector. Only the address of
// twin is kept and nothing is read through it, which lets two vectors of opposite byte order name
// each other.
constexpr tarn_target_vector tarn_elf32_vector(const char *name, tarn_byte_order order,
                                               const tarn_target_vector *twin,
                                               const tarn_elf_backend *back_end) {
  // Designated initialisers must follow the order in which the struct declares its members. The
  // three four-entry tables share one index order: no known format, object, archive, core. Moving
  // an entry in one table alone would, for example, probe a file as an archive and then write it
  // as an object.
  tarn_target_vector v{
      .name = name,
      .flavour = TARN_FLAVOUR_ELF,
      .byte_order = order,
      .header_byte_order = order,
      .object_flags = TARN_ELF_OBJECT_FLAGS,
      .section_flags = TARN_ELF_SECTION_FLAGS,
      .probe_format = {_tarn_not_this_format, tarn_elf32_recognize_object, tarn_archive_probe,
                       tarn_elf32_recognize_core},
      .declare_format = {_tarn_invalid_false, tarn_elf_make_object_record, tarn_archive_declare,
                         tarn_elf_make_core_record},
      .write_file_contents = {_tarn_invalid_false, tarn_elf_write_object, tarn_archive_write,
                              tarn_elf_write_core},
      .close_and_free = tarn_elf32_close_and_free,
      .free_cached_data = _tarn_always_true,
      .new_section_hook = tarn_elf_new_section_hook,
      .copy_private_descriptor_data = tarn_elf_copy_private_descriptor_data,
      .merge_private_descriptor_data = _tarn_always_true,
      .copy_private_section_data = tarn_elf_copy_private_section_data,
      .copy_private_symbol_data = tarn_elf_copy_private_symbol_data,
      .set_private_flags = _tarn_always_true,
      .print_private_descriptor_data = tarn_elf_print_private_data,
      .core_failing_command = tarn_elf32_core_failing_command,
      .core_failing_signal = tarn_elf32_core_failing_signal,
      .core_matches_executable = tarn_elf32_core_matches_executable,
      .symtab_upper_bound = tarn_elf_symtab_upper_bound,
      .canonicalize_symtab = tarn_elf_canonicalize_symtab,
      .make_empty_symbol = tarn_elf_make_empty_symbol,
      .print_symbol = tarn_elf_print_symbol,
      .symbol_info = tarn_elf_symbol_info,
      .is_local_label = tarn_elf_is_local_label,
      .get_lineno = _tarn_elf_get_lineno,
      .find_nearest_line = tarn_elf_find_nearest_line,
      .make_debug_symbol = _tarn_invalid_null,
      .reloc_upper_bound = tarn_elf_reloc_upper_bound,
      .canonicalize_reloc = tarn_elf_canonicalize_reloc,
      .lookup_howto = _tarn_default_lookup_howto,
      .set_arch_mach = tarn_elf_set_arch_mach,
      .set_section_contents = tarn_elf_set_section_contents,
      .header_size = tarn_elf_header_size,
      .relax_section = _tarn_generic_relax_section,
      .link_hash_table_create = _tarn_generic_link_hash_table_create,
      .link_hash_table_free = _tarn_generic_link_hash_table_free,
      .link_add_symbols = tarn_elf32_generic_link_add_symbols,
      .link_just_symbols = tarn_elf_link_just_symbols,
      .final_link = _tarn_generic_final_link,
      .gc_sections = tarn_elf32_sweep_unused_sections,
      .merge_sections = tarn_elf_merge_sections,
      .discard_group = tarn_elf_discard_group,
      .dynamic_symtab_upper_bound = tarn_elf_dynamic_symtab_upper_bound,
      .canonicalize_dynamic_symtab = tarn_elf_canonicalize_dynamic_symtab,
      .dynamic_reloc_upper_bound = tarn_elf_dynamic_reloc_upper_bound,
      .canonicalize_dynamic_reloc = tarn_elf_canonicalize_dynamic_reloc,
      .other_endian_vector = twin,
      .back_end = back_end,
  };
  // Takes the record by reference and must stay usable in constant evaluation, or a constexpr
  // vector could no longer be built here.
  tarn_set_sysv_archive_slots(v);
  // The initialiser names no accessor, so any other order keeps those the record already holds at
  // this point.
  if (order == TARN_ENDIAN_LITTLE) tarn_set_little_endian_accessors(v);
  return v;
}
