// The ELF link's intake over arbitrary bytes: one object (or shared object)
// enters a PowerPC link hash table, every section's relocations are read
// into internal form (for an ELF input), and section garbage collection runs
// from the first section as root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf.h"
#include "tarn/merge.h"
#include "tarn/stabs.h"
#include "tarn/tarn.h"
#include "tests/fuzz/link-intake.h"

namespace {

using namespace link_intake_callbacks;

constexpr tarn_link_callbacks callbacks = {
    .on_archive_member_included = yes_member,
    .on_multiple_definition = yes_definition,
    .on_multiple_common = yes_common,
    .on_warning = yes_warning,
    .on_undefined_reference = yes_undefined,
    .on_error = yes_error,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  link_intake run;
  if (!open_link_intake(run, "fuzz-elf-link", "elf32-powerpc", &callbacks, data, size)) return 0;
  tarn_descriptor *output = run.output;
  tarn_descriptor *input = run.input;
  tarn_link_info &info = run.info;
  if (info.hash && input) {
    info.input_list = input;
    // An input of another flavour (XCOFF, say) enters the link through its
    // own vector, as the linker lets it; only ELF inputs have ELF relocations.
    bool elf = input->target->flavour == TARN_FLAVOUR_ELF;
    if (input->target->link_add_symbols(input, &info)) {
      for (tarn_section *s = elf ? input->sections : nullptr; s; s = s->next) {
        tarn_elf_internal_reloc *relocs =
            tarn_elf32_load_internal_relocs(input, s, nullptr, nullptr, info.keep_memory);
        tarn_elf32_release_internal_relocs(s, relocs, nullptr);
      }
      if (input->sections) input->sections->flags |= TARN_SEC_KEEP;
      output->target->gc_sections(output, &info);
    }
  }
  if (info.hash) {
    // What the final link would have released.
    auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info.hash);
    if (table->dynamic_strings) elf_string_table_free(table->dynamic_strings);
    if (table->merge_info) tarn_merge_release(table->merge_info);
    if (auto *stabs = static_cast<stab_link_info *>(table->stab_info)) {
      if (stabs->strings) _tarn_string_table_free(stabs->strings);
      tarn_hash_table_release(&stabs->includes);
    }
    table->dynamic_strings = nullptr;
    table->merge_info = nullptr;
    output->target->link_hash_table_free(info.hash);
  }
  close_link_intake(run);
  return 0;
}
