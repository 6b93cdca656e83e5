// The XCOFF link's intake over arbitrary bytes: one object (or shared
// object) is split into csects and enters the link hash table of an XCOFF
// output, its exports are read as dynamic symbols, and the loader sizer
// marks every csect, counts loader relocations and lays out ".loader".
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/xcofflink.h"
#include "tests/fuzz/link-intake.h"

namespace {

using namespace link_intake_callbacks;

constexpr tarn_link_callbacks callbacks = {
    .on_archive_member_included = yes_member,
    .on_multiple_definition = yes_definition,
    .on_multiple_common = yes_common,
    .on_undefined_reference = yes_undefined,
};

void read_dynamic_symbols(tarn_descriptor *input) {
  long bound = input->target->dynamic_symtab_upper_bound(input);
  if (bound <= 0) return;
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  if (input->target->canonicalize_dynamic_symtab(input, symbols.data()) < 0) return;
  long relocs = input->target->dynamic_reloc_upper_bound(input);
  if (relocs <= 0) return;
  std::vector<tarn_reloc_entry *> entries(size_t(relocs) / sizeof(tarn_reloc_entry *) + 1);
  input->target->canonicalize_dynamic_reloc(input, entries.data(), symbols.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  link_intake run;
  if (!open_link_intake(run, "fuzz-xcoff-link", "aixcoff-rs6000", &callbacks, data, size))
    return 0;
  tarn_descriptor *output = run.output;
  tarn_descriptor *input = run.input;
  tarn_link_info &info = run.info;
  if (info.hash && input) {
    read_dynamic_symbols(input);
    info.input_list = input;
    if (input->target->link_add_symbols(input, &info)) {
      tarn_section *special[6];
      xcoff_size_loader_sections(output, &info, "/usr/lib", nullptr, 0, 0, 0, false, 0x314c, false,
                                 true, special, false);
    }
  }
  if (info.hash) output->target->link_hash_table_free(info.hash);
  close_link_intake(run);
  return 0;
}
