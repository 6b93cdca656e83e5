// Emulations: the constant records that adapt the generic link to one
// target environment. Exactly one is current for a run; the rest of the
// linker reaches it only through the emul_ dispatchers below, so the link
// never names a concrete emulation.
#pragma once

#include <cstdio>

struct input_statement;
struct search_dir;
struct tarn_section;
struct tarn_version_pattern;
using version_pattern = tarn_version_pattern;
struct long_option;

struct knit_emulation {
  void (*before_parse)();
  void (*syslib)(const char *name);
  void (*hll)(const char *name);
  void (*after_parse)();
  void (*after_open)();
  void (*after_allocation)();
  void (*set_output_arch)();
  const char *(*choose_target)(int argc, char **argv);
  void (*before_allocation)();
  const char *(*get_script)(int *is_file);
  const char *name;
  const char *target_name;
  void (*finish)();
  void (*create_output_sections)();
  bool (*open_dynamic_archive)(const char *arch, search_dir *dir, input_statement *entry);
  bool (*place_orphan)(input_statement *file, tarn_section *section);
  void (*set_symbols)();
  bool (*parse_args)(int argc, char **argv);
  // The short-option text and both arrays are heap blocks the hook may grow.
  void (*add_options)(int short_length, char **short_options, int long_count,
                      long_option **long_options, int two_dash_count, long_option **two_dash);
  bool (*handle_option)(int code);
  bool (*unrecognized_file)(input_statement *entry);
  void (*list_options)(FILE *stream);
  bool (*recognized_file)(input_statement *entry);
  bool (*find_potential_libraries)(const char *arch, input_statement *entry);
  version_pattern *(*new_version_pattern)(version_pattern *pattern);
};

// The emulations of this build, in list order, null-terminated.
extern const knit_emulation *const *knit_emulations;
extern const knit_emulation *current_emulation;

// Every emulation the linker knows; a build's list takes those its
// settings name.
extern const knit_emulation emulation_elf32ppc_fbsd;
extern const knit_emulation emulation_elf32ppc;
extern const knit_emulation emulation_elf32ppclinux;
extern const knit_emulation emulation_elf32ppcsim;

void emul_before_parse();
void emul_syslib(const char *name);
void emul_hll(const char *name);
void emul_after_parse();
void emul_after_open();
void emul_after_allocation();
void emul_set_output_arch();
const char *emul_choose_target(int argc, char **argv);
void emul_before_allocation();
const char *emul_get_script(int *is_file);
void emul_finish();
void emul_create_output_sections();
bool emul_open_dynamic_archive(const char *arch, search_dir *dir, input_statement *entry);
bool emul_place_orphan(input_statement *file, tarn_section *section);
void emul_set_symbols();
bool emul_parse_args(int argc, char **argv);
void emul_add_options(int short_length, char **short_options, int long_count,
                      long_option **long_options, int two_dash_count, long_option **two_dash);
bool emul_handle_option(int code);
bool emul_unrecognized_file(input_statement *entry);
bool emul_recognized_file(input_statement *entry);
bool emul_find_potential_libraries(const char *arch, input_statement *entry);
version_pattern *emul_new_version_pattern(version_pattern *pattern);

// The defaults the emulations share.
void default_syslib(const char *name);
void default_hll(const char *name);
void default_after_parse();
void default_after_allocation();
void default_set_output_arch();
const char *default_choose_target(int argc, char **argv);

void select_emulation(const char *name);
void list_emulations(FILE *stream);
void list_emulation_options(FILE *stream);
// 0: the version line; 1: and the emulations; 2: and the notice lines.
void print_version(int flags);
