// The linker's settings of one run and the link information handed to the
// object-file library. The option parser and the main program fill them;
// every other unit of the linker reads them from here.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tarn/linker.h"
#include "util/output-file.h"

struct tarn_descriptor;

struct knit_file_identity {
  dev_t device;
  ino_t inode;
};

// The output, or the map, as it is written (knit/knitoutput.h).
struct knit_output_file {
  const char *name = nullptr;  // the file's own name; none until it is prepared
  // Where it is written until it is complete (util/output-file.h).
  output_place target;
  bool existed = false;  // the name named a file when it was prepared
  knit_file_identity identity{};
  // Inputs and scripts read before the output was prepared, by name.
  std::vector<std::pair<knit_file_identity, std::string>> read_before;
};

struct knit_settings {
  const char *program_name = "knit";
  bool demangle = true;
  bool fatal_warnings = false;
  // Cleared by a message with %X; the output is kept only while it is set.
  bool make_executable = true;
  tarn_descriptor *output = nullptr;
  const char *output_filename = nullptr;
  const char *output_target = nullptr;
  // The texts a script or an option gave for the output's name, its format
  // and the entry point: each replaces the one before, so the settings keep
  // their own copies and whoever gave a text keeps it.
  std::string output_name_text, output_target_text, entry_symbol_text;
  int endian_choice = 0;  // 0 none, 1 big, 2 little (from the command line)
  bool force_common_definition = false;
  bool inhibit_common_definition = false;
  bool had_input_files = false;
  bool dynamic_link = true;
  bool whole_archive = false;
  bool constructors_sorted = false;
  const char *map_file_name = nullptr;
  FILE *map_file = nullptr;
  const char *entry_symbol = nullptr;
  bool entry_from_command_line = false;
  const char *sysroot = "";

  // Set by the main program, the emulation's before-parse hook and the
  // command-line options.
  bool output_name_set = false;
  knit_output_file output_file;
  knit_output_file map_output_file;  // the -Map file, unless it is standard output
  // The copy "OUTPUT.exe" that --force-exe-suffix makes: only its name and
  // identity, so that no input is written over by it.
  knit_output_file exe_copy_file;
  std::string exe_copy_name;  // empty when no copy is made
  bool force_make_executable = false;
  bool demand_paged = true;
  bool text_read_only = true;
  bool has_shared = false;
  bool build_constructors = true;
  bool warn_constructors = false;
  bool warn_common = false;
  bool warn_once = false;
  bool warn_multiple_gp = false;
  bool warn_section_align = false;
  bool warn_mismatch = true;
  bool sort_common = false;
  bool print_stats = false;
  bool unique_orphans = false;
  bool script_given = false;  // -T: that script's rules stand for the emulation's
  unsigned split_by_reloc = ~0u;
  unsigned split_by_file = ~0u;
  bool version_printed = false;
  bool verbose = false;
  bool trace_files = false;
  const char *default_output_target = nullptr;
  bool relax = false;
  const char *interpreter = nullptr;
  const char *soname = nullptr;
  const char *filter_shlib = nullptr;
  const char **auxiliary_filters = nullptr;
  char *rpath = nullptr;
  char *rpath_link = nullptr;
  bool embedded_relocs = false;
  bool force_exe_suffix = false;
  bool cref = false;
  bool gc_sections = false;
  const char *version_exports_symbol = nullptr;
  bool check_section_addresses = true;
  unsigned small_data_size = 8;
  const char *sysroot_canonical = nullptr;
  int sysroot_length = -1;
};

extern knit_settings knit_config;
extern tarn_link_info link_info;
