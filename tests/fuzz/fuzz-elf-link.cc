// The ELF link's intake over arbitrary bytes: one object (or shared object)
// enters a PowerPC link hash table, every section's relocations are read
// into internal form, and section garbage collection runs from the first
// section as root.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf.h"
#include "tarn/merge.h"
#include "tarn/stabs.h"
#include "tarn/tarn.h"

namespace {

const std::string &scratch(const char *what) {
  static std::string input = "/tmp/fuzz-elf-link-in-" + std::to_string(getpid());
  static std::string output = "/tmp/fuzz-elf-link-out-" + std::to_string(getpid());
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
bool yes_warning(tarn_link_info *, const char *, const char *, tarn_descriptor *, tarn_section *,
                 uint32_t) {
  return true;
}
bool yes_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                   bool) {
  return true;
}
bool yes_error(const char *, ...) { return true; }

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
  const std::string &path = scratch("in");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tarn_install_error_handler(quiet);

  tarn_descriptor *output = tarn_open_for_write(scratch("out").c_str(), "elf32-powerpc");
  if (!output) return 0;
  if (!tarn_declare_format(output, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(output);
    return 0;
  }
  tarn_link_info info{};
  info.callbacks = &callbacks;
  info.keep_memory = size & 1;
  info.hash = output->target->link_hash_table_create(output);
  tarn_descriptor *input = tarn_open_for_read(path.c_str(), "elf32-powerpc");
  if (info.hash && input && tarn_probe_format(input, TARN_FORMAT_OBJECT)) {
    info.input_list = input;
    if (input->target->link_add_symbols(input, &info)) {
      for (tarn_section *s = input->sections; s; s = s->next) {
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
  if (input) tarn_close_without_writing(input);
  tarn_close_without_writing(output);
  unlink(scratch("out").c_str());
  return 0;
}
