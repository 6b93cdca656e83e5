// The linker's command line: the option table, its parser and help, and
// the services through which options reach the link settings.
#pragma once

#include <cstdio>

enum option_dash_style : int {
  ONE_DASH = 0,
  TWO_DASHES = 1,
  EXACTLY_TWO_DASHES = 2,
  NO_HELP = 3,
};

struct knit_option {
  const char *long_name;
  int argument_kind;  // OPTION_NO_ARGUMENT, OPTION_REQUIRED_ARGUMENT, OPTION_OPTIONAL_ARGUMENT
  int code;           // what the scanner returns for the long name
  char short_letter;
  const char *argument_name;
  const char *help;  // none: an alias, shown on the line of the row before it
  option_dash_style style;
};

extern const knit_option knit_options[119];

// Ends the run for "--help", "--version", "--target-help" and the fatal ones.
void parse_knit_options(int argc, char **argv);
void print_knit_help();
void add_search_path_list(char *text);
void set_section_start_hex(const char *section, const char *text);
int bounded_decimal(const char *text, int min, int max, int error_value);

// The emulation named by KNITEMULATION or the last "-m" of the command line.
const char *choose_emulation_name(int argc, char **argv);
void set_output_name(const char *name, bool from_script);
void add_trace_symbol(const char *name);
void add_wrap_symbol(const char *name);
void read_retain_symbols_file(const char *path);
