// The XCOFF link's intake over arbitrary bytes: one object (or shared
// object) is split into csects and enters the link hash table of an XCOFF
// output, its exports are read as dynamic symbols, and the loader sizer
// marks every csect, counts loader relocations and lays out ".loader".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/xcofflink.h"

namespace {

const std::string &scratch(const char *what) {
  static std::string input = "/tmp/fuzz-xcoff-link-in-" + std::to_string(getpid());
  static std::string output = "/tmp/fuzz-xcoff-link-out-" + std::to_string(getpid());
  return what[0] == 'i' ? input : output;
}

void quiet(const char *, ...) {}
bool yes_member(tarn_link_info *, tarn_descriptor *, const char *) { return true; }
bool yes_definition(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                    tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
bool yes_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind, uint32_t,
                tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
  return true;
}
bool yes_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                   bool) {
  return true;
}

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
  const std::string &path = scratch("in");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tarn_install_error_handler(quiet);

  tarn_descriptor *output = tarn_open_for_write(scratch("out").c_str(), "aixcoff-rs6000");
  if (!output) return 0;
  if (!tarn_declare_format(output, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(output);
    return 0;
  }
  tarn_link_info info{};
  info.callbacks = &callbacks;
  info.keep_memory = size & 1;
  info.hash = output->target->link_hash_table_create(output);
  tarn_descriptor *input = tarn_open_for_read(path.c_str(), "aixcoff-rs6000");
  if (info.hash && input && tarn_probe_format(input, TARN_FORMAT_OBJECT)) {
    read_dynamic_symbols(input);
    info.input_list = input;
    if (input->target->link_add_symbols(input, &info)) {
      tarn_section *special[6];
      xcoff_size_loader_sections(output, &info, "/usr/lib", nullptr, 0, 0, 0, false, 0x314c, false,
                                 true, special, false);
    }
  }
  if (info.hash) output->target->link_hash_table_free(info.hash);
  if (input) tarn_close_without_writing(input);
  tarn_close_without_writing(output);
  unlink(scratch("out").c_str());
  return 0;
}
