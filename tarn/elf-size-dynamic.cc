// Dynamic section sizing, before the linker allocates sections: symbols the
// linker script defines, then the back end's sizing of its linker-made
// sections (the GOT even in a static link that uses it).

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-eh-frame.h"
#include "tarn/elf-link.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

bool creator_is_elf(const tarn_link_info *info) {
  return info->hash && info->hash->creator->flavour == TARN_FLAVOUR_ELF;
}

}  // namespace

bool tarn_elf32_record_script_symbol(tarn_descriptor *, tarn_link_info *info, const char *name,
                                     bool provide) {
  if (!creator_is_elf(info)) return true;
  auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(
      tarn_link_hash_lookup(info->hash, name, true, true, false));
  if (!entry) return false;
  if (entry->root.kind == TARN_LINK_NEW) entry->flags &= uint16_t(~ELF_LINK_FOREIGN_FORMAT);

  // A definition from a shared object gives way to the script's.
  if ((entry->flags & ELF_LINK_DYNAMIC_DEFINITION) &&
      !(entry->flags & ELF_LINK_REGULAR_DEFINITION)) {
    if (provide)
      entry->root.kind = TARN_LINK_UNDEFINED;
    else
      entry->version_info = nullptr;
  }
  entry->flags |= ELF_LINK_REGULAR_DEFINITION;

  if (((entry->flags & (ELF_LINK_DYNAMIC_DEFINITION | ELF_LINK_DYNAMIC_REFERENCE)) ||
       info->shared) &&
      entry->dynamic_index == -1) {
    if (!elf_give_dynamic_index(info, entry)) return false;
    tarn_elf_link_hash_entry *weak = entry->weak_definition;
    if (weak && weak->dynamic_index == -1 && !elf_give_dynamic_index(info, weak)) return false;
  }
  return true;
}

bool tarn_elf32_size_dynamic_sections(tarn_descriptor *output, const char *, const char *,
                                      const char *, const char *const *, tarn_link_info *info,
                                      tarn_section **interp, tarn_version_node *) {
  // 1.
  if (interp) *interp = nullptr;
  if (!creator_is_elf(info) || info->hash->table_kind != TARN_LINK_TABLE_ELF) return true;
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);

  // 2. Entries made from now on start with an offset, not a count.
  table->initial_count = table->initial_offset;

  // 3.
  const tarn_elf_backend *back_end = tarn_elf_backend_of(output);
  if (back_end->always_size_sections && !back_end->always_size_sections(output, info))
    return false;

  // 4.
  if (!table->dynamic_object) return true;
  if (!tarn_elf_keep_eh_frame_hdr(info)) return false;

  // 5. The dynamic entries, versions and dynamic symbols of a dynamic link
  // are not built yet: such a link is refused.
  if (table->dynamic_sections_created) {
    tarn_current_error_handler()(_("%s: dynamic linking is not supported yet"),
                                 tarn_file_display_name(output));
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }

  // 6. The back end sizes its linker-made sections.
  if (back_end->size_dynamic_sections && !back_end->size_dynamic_sections(output, info))
    return false;
  return true;
}
