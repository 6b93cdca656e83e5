// The link driver: the planning half of a link, from opening the output and
// the inputs to the final symbol values and the entry address, in the one
// order the phases depend on.
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitcallbacks.h"
#include "knit/knitctor.h"
#include "knit/knitemul.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitgroups.h"
#include "knit/knitlink.h"
#include "knit/knitmsg.h"
#include "knit/knitver.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/elf-write.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

unsigned octets() {
  unsigned n = tarn_arch_mach_octets_per_unit(output_architecture, output_machine);
  return n != 0 ? n : 1;
}

void silent_error_handler(const char *, ...) {}

bool is_defined(const tarn_link_hash_entry *entry) {
  return entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK;
}

void check_one_input(input_statement *file) {
  tarn_descriptor *input = file->descriptor;
  tarn_descriptor *output = knit_config.output;
  const tarn_arch_info *arch = tarn_compatible_arch(input, output, accept_unknown_input_arch);
  if ((link_info.relocatable || link_info.emit_relocs) && (input->flags & TARN_HAS_RELOCS) != 0 &&
      (arch == nullptr || input->target->flavour != output->target->flavour))
    error_msg(_("%P%F: Relocatable linking with relocations from format %s (%B) to format %s "
                "(%B) is not supported\n"),
              input->target->name, input, output->target->name, output);
  if (arch != nullptr && input->sections != nullptr) {
    tarn_error_handler saved = nullptr;
    bool replaced = !knit_config.warn_mismatch;
    if (replaced) saved = tarn_install_error_handler(silent_error_handler);
    if (!output->target->merge_private_descriptor_data(input, output) &&
        knit_config.warn_mismatch)
      error_msg(_("%E%X: failed to merge target specific data of file %B\n"), input);
    if (replaced) tarn_install_error_handler(saved);
  }
  if (arch == nullptr && knit_config.warn_mismatch)
    error_msg(_("%P: warning: %s architecture of input file `%B' is incompatible with %s "
                "output\n"),
              tarn_arch_printable_name(input), input, tarn_arch_printable_name(output));
}

struct common_walk {
  unsigned minimum_power;  // commons aligned below it wait for a later walk
  bool sorted;
};

bool map_heading_printed = false;

void print_common_in_map(const tarn_link_hash_entry *entry, uint32_t size,
                         const tarn_section *section) {
  FILE *map = knit_config.map_file;
  if (!map_heading_printed) {
    map_msg(_("\nAllocating common symbols\n"));
    map_msg(_("Common symbol       size              file\n\n"));
    map_heading_printed = true;
  }
  char *name = demangle_name(tarn_link_entry_name(entry));
  fputs(name, map);
  size_t column = strlen(name);
  free(name);
  if (column > 18) {
    fputc('\n', map);
    column = 0;
  }
  for (; column < 20; ++column) fputc(' ', map);
  char digits[16];
  int width = snprintf(digits, sizeof digits, "%x", size);
  fprintf(map, "0x%s", digits);
  for (int n = width; n < 16; ++n) fputc(' ', map);
  stream_msg(map, "%B\n", section->owner);
}

bool allocate_one_common(tarn_link_hash_entry *entry, void *data) {
  const auto *walk = static_cast<const common_walk *>(data);
  if (entry->kind != TARN_LINK_COMMON) return true;
  unsigned power = entry->u.common.record->alignment_power;
  if (walk->sorted && power < walk->minimum_power) return true;
  const unsigned units = octets();
  uint32_t size = entry->u.common.size;
  tarn_section *section = entry->u.common.record->section;
  uint32_t current = section->cooked_size;
  uint32_t count = (current + units - 1) / units;
  uint32_t mask = (uint32_t{1} << power) - 1;
  count = (count + mask) & ~mask;
  section->cooked_size = count * units;
  if (power > section->alignment_power) section->alignment_power = power;
  entry->kind = TARN_LINK_DEFINED;
  entry->u.defined.section = section;
  entry->u.defined.value = section->cooked_size;
  section->cooked_size += size;
  section->flags = (section->flags | TARN_SEC_ALLOC) & ~TARN_SEC_IS_COMMON;
  if (knit_config.map_file != nullptr) print_common_in_map(entry, size, section);
  return true;
}

void place_orphans_of(input_statement *file) {
  tarn_descriptor *descriptor = file->descriptor;
  for (tarn_section *s = descriptor->sections; s != nullptr; s = s->next) {
    if (s->output_section != nullptr) continue;
    if (file->just_symbols) internal_error("lang_place_orphans", __LINE__);
    if (strcmp(s->name, "COMMON") == 0) {
      if (link_info.relocatable && !knit_config.force_common_definition) continue;
      if (default_common_section == nullptr)
        default_common_section = output_section_lookup(".bss");
      add_section(&default_common_section->children, s, default_common_section, file);
      continue;
    }
    if (emul_place_orphan(file, s)) continue;
    output_section_statement *os = output_section_lookup(s->name);
    add_section(&os->children, s, os, file);
  }
}

void keep_wild_section(wild_statement *, section_pattern *, tarn_section *section,
                       input_statement *, void *) {
  section->flags |= TARN_SEC_KEEP;
}

void mark_kept(statement_header *s) {
  if (s->kind != STATEMENT_WILD) return;
  auto *wild = reinterpret_cast<wild_statement *>(s);
  if (wild->keep_sections) walk_wild(wild, keep_wild_section, nullptr);
}

void define_for_section(const std::string &name, uint32_t value) {
  tarn_link_hash_entry *entry =
      tarn_link_hash_lookup(link_info.hash, name.c_str(), false, false, true);
  if (entry == nullptr || entry->kind != TARN_LINK_UNDEFINED) return;
  entry->kind = TARN_LINK_DEFINED;
  entry->u.defined.value = value;
  entry->u.defined.section = &tarn_absolute_section;
}

bool set_start(uint32_t address) { return tarn_set_entry_address(knit_config.output, address); }

// The relaxation loop: sizing runs again until no section asks for another
// pass, plus one final round the back end may use, then once more with the
// regions checked.
void relax_sections() {
  if (!knit_config.relax) return;
  bool relax_again;
  do {
    reset_memory_regions();
    relax_again = false;
    do_assignments(statement_root.head, abs_output_section, nullptr, 0);
    size_sections(&statement_root, abs_output_section, &statement_root.head, nullptr, 0,
                  &relax_again, false);
    if (!relax_again && !link_info.relax_final_round) {
      link_info.relax_final_round = 1;
      relax_again = true;
    }
  } while (relax_again);
  reset_memory_regions();
  do_assignments(statement_root.head, abs_output_section, nullptr, 0);
  size_sections(&statement_root, abs_output_section, &statement_root.head, nullptr, 0, nullptr,
                true);
}

void open_output_and_sections() {
  current_target = knit_config.default_output_target;
  for_each_statement(open_output_statements);
}

void load_inputs() {
  current_target = knit_config.default_output_target;
  open_input_files(statement_root.head, false);
}

void mark_text_read_only() {
  if (link_info.relocatable) return;
  tarn_section *text = tarn_find_section(knit_config.output, ".text");
  if (text == nullptr) return;
  if (knit_config.text_read_only)
    text->flags |= TARN_SEC_READONLY;
  else
    text->flags &= ~TARN_SEC_READONLY;
}

void merge_sections() {
  knit_config.output->target->merge_sections(knit_config.output, &link_info);
}

void export_versions() {
  if (knit_config.version_exports_symbol != nullptr)
    lang_do_version_exports_section(knit_config.version_exports_symbol);
}

void collect_garbage() {
  if (knit_config.gc_sections) gc_sections();
}

void strip_excluded() {
  if (!link_info.relocatable) strip_excluded_output_sections();
}

void check_addresses() {
  if (!link_info.relocatable && knit_config.check_section_addresses) check_section_addresses();
}

}  // namespace

void check_inputs() {
  for_each_loaded_file(check_one_input);
}

void allocate_commons() {
  if (knit_config.inhibit_common_definition) return;
  if (link_info.relocatable && !knit_config.force_common_definition) return;
  map_heading_printed = false;
  if (!knit_config.sort_common) {
    common_walk walk{0, false};
    tarn_link_hash_walk(link_info.hash, allocate_one_common, &walk);
    return;
  }
  for (int power = 4; power >= 0; --power) {
    common_walk walk{static_cast<unsigned>(power), true};
    tarn_link_hash_walk(link_info.hash, allocate_one_common, &walk);
  }
}

void lang_place_orphans() { for_each_loaded_file(place_orphans_of); }

void define_startof_sizeof() {
  if (link_info.relocatable) return;
  std::string name;  // one buffer for every section's names
  for (tarn_section *s = knit_config.output->sections; s != nullptr; s = s->next) {
    define_for_section(name.assign(".startof.").append(s->name), s->vma);
    uint32_t size = s->cooked_size != 0 ? s->cooked_size : s->raw_size;
    define_for_section(name.assign(".sizeof.").append(s->name), size / octets());
  }
}

void set_entry_address() {
  const bool warn = !link_info.relocatable && !link_info.shared;
  const char *name = knit_config.entry_symbol;
  bool named = name != nullptr;
  if (!named) name = "start";

  tarn_link_hash_entry *entry = tarn_link_hash_lookup(link_info.hash, name, false, false, true);
  if (entry != nullptr && is_defined(entry) && entry->u.defined.section->output_section != nullptr) {
    tarn_section *section = entry->u.defined.section;
    uint32_t address =
        section->output_section->vma + entry->u.defined.value + section->output_offset;
    if (!set_start(address)) error_msg(_("%P%F:%s: can't set start address\n"), name);
    return;
  }
  char *end = nullptr;
  uint32_t number = tarn_parse_address(name, &end, 0);
  if (end != nullptr && end != name && *end == '\0') {
    if (!set_start(number)) error_msg(_("%P%F: can't set start address\n"));
    return;
  }
  tarn_section *text = tarn_find_section(knit_config.output, ".text");
  if (text != nullptr) {
    if (warn && named)
      error_msg(_("%P: warning: cannot find entry symbol %s; defaulting to %V\n"), name,
                text->vma);
    if (!set_start(text->vma)) error_msg(_("%P%F: can't set start address\n"));
  } else if (warn && named) {
    error_msg(_("%P: warning: cannot find entry symbol %s; not setting start address\n"), name);
  }
}

void gc_sections() {
  for_each_statement(mark_kept);
  for (tarn_link_root *root = link_info.gc_roots; root != nullptr; root = root->next) {
    if (root->name == nullptr) continue;
    tarn_link_hash_entry *entry =
        tarn_link_hash_lookup(link_info.hash, root->name, false, false, true);
    if (entry != nullptr && is_defined(entry) &&
        !tarn_is_absolute_section(entry->u.defined.section))
      entry->u.defined.section->flags |= TARN_SEC_KEEP;
  }
  // A format without a collector of its own (the text formats, binary)
  // keeps every section: say so rather than ignore the option silently.
  if (knit_config.output->target->gc_sections == _tarn_generic_gc_sections)
    error_msg(_("%P: warning: --gc-sections ignored for %s output\n"),
              knit_config.output->target->name);
  knit_config.output->target->gc_sections(knit_config.output, &link_info);
}

void knit_link() {
  callback_hooks.add_loaded_file = add_loaded_file;  // pulled archive members are loaded files
  lang_record_phdr = tarn_record_phdr;               // PHDRS go to the output's segment plan
  open_output_and_sections();     // the output's target and hash table serve every later step
  emul_create_output_sections();  // the emulation's statements must exist before inputs load
  place_undefineds();             // "-u" names must be undefined before archives are searched
  already_linked_table_init();    // link-once copies are dropped as their inputs load
  load_inputs();                  // every input's symbols; archives give what is needed
  link_info.gc_roots = link_roots();  // the entry and "-u" names root garbage collection
  emul_after_open();              // libraries that shared inputs need, now all inputs are in
  already_linked_table_free();    // no input loads after this point
  check_inputs();                 // architectures and private flags, before anything is placed
  export_versions();              // ".exports" names become version patterns
  build_constructor_sets();       // the sets' statements are mapped with the sections
  collect_garbage();              // unused sections go before commons and mapping see them
  merge_sections();               // merged sections shrink before their sizes are used
  allocate_commons();             // commons become sized sections that can be mapped
  map_input_to_output_sections(statement_root.head, nullptr, nullptr);  // the script's rules
  lang_place_orphans();           // what no rule of the script claimed
  order_group_sections();         // a group's own sections follow those they would have joined
  mark_text_read_only();          // the output's ".text" follows -N and -n
  emul_before_allocation();       // linker-made sections get their sizes before sizing
  strip_excluded();               // excluded output sections take no address
  lang_assign_phdrs();            // the PHDRS requests, once every output section exists
  size_sections(&statement_root, abs_output_section, &statement_root.head, nullptr, 0, nullptr,
                !knit_config.relax);  // regions are checked in the last pass only
  relax_sections();               // with --relax, sizing again until nothing shrinks
  emul_after_allocation();        // the emulation sees the final sizes
  define_startof_sizeof();        // ".startof." and ".sizeof." need the final sizes
  do_assignments(statement_root.head, abs_output_section, nullptr, 0);  // final symbol values
  check_addresses();              // load ranges of the output may not overlap
  emul_finish();                  // pruned exception frames and stabs mean sizing again
  set_entry_address();            // symbol values are final now
}
