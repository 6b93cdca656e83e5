// The linker's settings of one run and the link information handed to the
// object-file library. The option parser and the main program fill them;
// every other unit of the linker reads them from here.
#pragma once

#include <cstdio>

#include "tarn/linker.h"

struct tarn_descriptor;

struct knit_settings {
  const char *program_name = "knit";
  bool demangle = true;
  bool fatal_warnings = false;
  // Cleared by a message with %X; the output is kept only while it is set.
  bool make_executable = true;
  tarn_descriptor *output = nullptr;
  const char *output_filename = nullptr;
  const char *output_target = nullptr;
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
};

extern knit_settings knit_config;
extern tarn_link_info link_info;
