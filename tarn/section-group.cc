// The section group a member section belongs to, for callers that compare
// groups without knowing the format: the linker's link-once check keeps
// sections of different groups apart.
#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/section.h"
#include "tarn/targets.h"

const char *tarn_section_group_key(const tarn_section *section) {
  if (section->owner == nullptr || section->owner->target->flavour != TARN_FLAVOUR_ELF ||
      section->private_data == nullptr || (section->flags & TARN_SEC_GROUP) != 0)
    return nullptr;
  return tarn_elf_section_of(section)->group.name;
}
