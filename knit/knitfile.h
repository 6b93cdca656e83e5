// Finding the linker's scripts and input files: the library search path,
// the architecture names that library names are tried with, and the output
// architecture named by a script.
#pragma once

#include <cstdio>

#include "tarn/archures.h"

struct input_statement;

struct search_dir {
  search_dir *next;
  const char *name;
  bool from_cmdline;
  bool sysrooted;
};

struct arch_name {
  arch_name *next;
  const char *name;
};

extern search_dir *search_head;
extern arch_name *arch_names;
extern tarn_architecture output_architecture;
extern unsigned output_machine;
extern bool only_cmdline_lib_dirs;
extern bool verbose_search;
extern FILE *script_file;

// What the emulation adds to the search; empty slots find nothing.
struct search_hooks {
  bool (*open_dynamic_archive)(const char *arch, search_dir *dir, input_statement *entry);
  bool (*find_potential_libraries)(const char *arch, input_statement *entry);
  bool (*unrecognized_file)(input_statement *entry);
};
extern search_hooks emulation_search;
extern bool accept_unknown_input_arch;

void add_library_path(const char *name, bool from_cmdline);
bool is_sysrooted_path(const char *name, bool strictly_inside);
void add_architecture_name(const char *name);
void set_output_arch_by_name(const char *name);
bool try_open_input(const char *path, input_statement *entry);
bool search_input(const char *arch, input_statement *entry, const char *prefix,
                  const char *suffix);
void open_input_file(input_statement *entry);
FILE *find_script_file(const char *name);
void open_script_file(const char *name);
