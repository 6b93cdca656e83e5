/*
 * Routes the environment-specific steps of a link through the record in current_emulation. The
 * list of available records is built during static initialisation from the names in the settings,
 * and select_emulation must pick one before a dispatcher runs, because the dispatchers use the
 * pointer without a test. A hook called directly must be present in the record, whereas a tested
 * one may be null and then does nothing, returns false or hands its argument back. The default_
 * functions can serve as hooks for several records.
 */
#include "knit/knitemul.h"

#include <cstdlib>
#include <cstring>

#include "knit/knit.h"
#include "knit/knitfile.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"

namespace {

// The build's settings name the emulations; the records are looked up once.
const knit_emulation *const all_emulations[] = {
    &emulation_elf32ppc_fbsd,
    &emulation_elf32ppc,
    &emulation_elf32ppclinux,
    &emulation_elf32ppcsim,
};

// Keeps the order of the settings, not that of all_emulations. A name that matches no record adds
// nothing to the list.
const knit_emulation *const *build_list() {
  size_t count = 0;
  while (kavo_settings.emulations[count] != nullptr) ++count;
  // Room for one record per settings name and the closing null, which relies on the record names
  // being distinct.
  auto **list = static_cast<const knit_emulation **>(
      alloc_or_die((count + 1) * sizeof(const knit_emulation *)));
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    for (const knit_emulation *e : all_emulations)
      if (strcmp(e->name, kavo_settings.emulations[i]) == 0) list[n++] = e;
  list[n] = nullptr;
  return list;
}

// A notice, not a warning: it must not fail a link under --fatal-warnings.
void notice(const char *format) {
  // The flag is put back after the call, so whatever the message does to it does not last.
  bool keep = knit_config.make_executable;
  info_msg(format);
  knit_config.make_executable = keep;
}

}  // namespace

// Filled by a call during static initialisation, so static initialisers elsewhere must not depend
// on it.
const knit_emulation *const *knit_emulations = build_list();
// Stays null until select_emulation finds a match.
const knit_emulation *current_emulation = nullptr;

// Hooks called like this one, without a test, are mandatory in each record.
void emul_before_parse() { current_emulation->before_parse(); }
void emul_syslib(const char *name) { current_emulation->syslib(name); }
void emul_hll(const char *name) { current_emulation->hll(name); }
void emul_after_parse() { current_emulation->after_parse(); }
void emul_after_open() { current_emulation->after_open(); }
void emul_after_allocation() { current_emulation->after_allocation(); }
void emul_set_output_arch() { current_emulation->set_output_arch(); }
const char *emul_choose_target(int argc, char **argv) {
  return current_emulation->choose_target(argc, argv);
}
void emul_before_allocation() {
  if (current_emulation->before_allocation != nullptr) current_emulation->before_allocation();
}
const char *emul_get_script(int *is_file) { return current_emulation->get_script(is_file); }
void emul_finish() {
  if (current_emulation->finish != nullptr) current_emulation->finish();
}
void emul_create_output_sections() {
  if (current_emulation->create_output_sections != nullptr)
    current_emulation->create_output_sections();
}
// A missing hook gives the same answer as one that declines, so the caller needs to handle only
// false.
bool emul_open_dynamic_archive(const char *arch, search_dir *dir, input_statement *entry) {
  return current_emulation->open_dynamic_archive != nullptr &&
         current_emulation->open_dynamic_archive(arch, dir, entry);
}
bool emul_place_orphan(input_statement *file, tarn_section *section) {
  return current_emulation->place_orphan != nullptr &&
         current_emulation->place_orphan(file, section);
}
void emul_set_symbols() {
  if (current_emulation->set_symbols != nullptr) current_emulation->set_symbols();
}
bool emul_parse_args(int argc, char **argv) {
  return current_emulation->parse_args != nullptr && current_emulation->parse_args(argc, argv);
}
// Passes pointers to the option text and both arrays, so that a hook which has to enlarge them can
// replace the caller's blocks.
void emul_add_options(int short_length, char **short_options, int long_count,
                      long_option **long_options, int two_dash_count, long_option **two_dash) {
  if (current_emulation->add_options != nullptr)
    current_emulation->add_options(short_length, short_options, long_count, long_options,
                                   two_dash_count, two_dash);
}
bool emul_handle_option(int code) {
  return current_emulation->handle_option != nullptr && current_emulation->handle_option(code);
}
bool emul_unrecognized_file(input_statement *entry) {
  return current_emulation->unrecognized_file != nullptr &&
         current_emulation->unrecognized_file(entry);
}
bool emul_recognized_file(input_statement *entry) {
  return current_emulation->recognized_file != nullptr &&
         current_emulation->recognized_file(entry);
}
bool emul_find_potential_libraries(const char *arch, input_statement *entry) {
  return current_emulation->find_potential_libraries != nullptr &&
         current_emulation->find_potential_libraries(arch, entry);
}
// Without a hook the pattern is returned unchanged, so the caller can use the result in either
// case.
version_pattern *emul_new_version_pattern(version_pattern *pattern) {
  return current_emulation->new_version_pattern != nullptr
             ? current_emulation->new_version_pattern(pattern)
             : pattern;
}

void default_syslib(const char *) { notice(_("%S SYSLIB ignored\n")); }
void default_hll(const char *) { notice(_("%S HLL ignored\n")); }
void default_after_parse() {}
void default_after_allocation() {}

// Needs the output descriptor to exist, as the target that applies the architecture is taken from
// it.
void default_set_output_arch() {
  tarn_descriptor *output = knit_config.output;
  output->target->set_arch_mach(output, output_architecture, output_machine);
}

const char *default_choose_target(int, char **) {
  // The variable takes precedence over the record's own target whenever it is set, even to an
  // empty text.
  const char *from_environment = getenv("KAVOTARGET");
  return from_environment != nullptr ? from_environment : current_emulation->target_name;
}

void select_emulation(const char *name) {
  // Accepts the longer spelling too: `weftelf32ppc` is looked up as `elf32ppc`. The prefix is
  // removed once.
  if (strncmp(name, "weft", 4) == 0) name += 4;
  for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e)
    if (strcmp((*e)->name, name) == 0) {
      current_emulation = *e;
      return;
    }
  error_msg(_("%P: unrecognised emulation mode: %s\n"), name);
  error_msg(_("Supported emulations: "));
  list_emulations(stderr);
  // The fatal mark comes with the last piece, so that the list of valid names is printed before
  // the run ends.
  error_msg("%F\n");
}

void list_emulations(FILE *stream) {
  // The first name has no space before it, which separates the names without leaving a blank at
  // either end.
  for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e)
    fprintf(stream, e == knit_emulations ? "%s" : " %s", (*e)->name);
}

void list_emulation_options(FILE *stream) {
  // Remembers whether some record printed options; if none did, a single line says so.
  bool any = false;
  for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e) {
    if ((*e)->list_options == nullptr) continue;
    any = true;
    fprintf(stream, "%s: \n", (*e)->name);
    (*e)->list_options(stream);
  }
  if (!any) fputs(_("  no emulation specific options.\n"), stream);
}

void print_version(int flags) {
  printf(_("Kavo knit version %s\n"), kavo_settings.version);
  // The bits are tested separately, so 3 prints the notice lines and then the emulations.
  if (flags & 2) {
    printf("%s\n", _(kavo_settings.copyright));
    printf("%s\n", _(kavo_settings.license));
  }
  if (flags & 1) {
    fputs(_("  Supported emulations:\n"), stdout);
    for (const knit_emulation *const *e = knit_emulations; *e != nullptr; ++e)
      printf("   %s\n", (*e)->name);
  }
}
