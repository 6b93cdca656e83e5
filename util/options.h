// The command-line option scanner: short options ("-x", clusters "-xyz",
// arguments attached or in the next word) and long options ("--name",
// "--name=value", "--name value", unambiguous abbreviations), one option per
// call. By default the non-options it passes are moved behind the options,
// so that options may follow file names; POSIXLY_CORRECT or a leading "+" in
// the short-option string stops at the first non-option instead, and a
// leading "-" returns each non-option in order as the option 1.
#pragma once

enum : int {
  OPTION_NO_ARGUMENT = 0,
  OPTION_REQUIRED_ARGUMENT = 1,
  OPTION_OPTIONAL_ARGUMENT = 2,
};

// One row of a long-option table; a row with a null name ends the table.
struct long_option {
  const char *name;
  int argument_kind;  // OPTION_NO_ARGUMENT, OPTION_REQUIRED_ARGUMENT or OPTION_OPTIONAL_ARGUMENT
  int *result;        // when set, receives `value` and the scanner returns 0
  int value;
};

// The next word to scan; 0 starts a new scan from scratch.
extern int arg_index;
// The argument of the option just returned, or the in-order non-option.
extern char *opt_argument;
// 0 silences the scanner's messages; the results stay the same.
extern int opt_print_errors;
// The option of the last failure.
extern int opt_failed_char;

// The same state under the names the linker and the stripper use.
inline int &option_next_index = arg_index;
inline char *&option_argument = opt_argument;
inline int &option_report_errors = opt_print_errors;

// Each returns the option letter or the long option's value (0 after
// storing it through its result pointer), 1 for an in-order non-option, -1
// at the end (arg_index then names the first non-option), '?' for an
// unknown, ambiguous or malformed option and ':' instead for a missing
// argument when the short-option string begins with ':'.
int parse_short_options(int argc, char **argv, const char *shortopts);
int parse_long_options(int argc, char **argv, const char *shortopts, const long_option *longopts, int *longindex);
// As parse_long_options, but a single "-" may also start a long option.
int parse_long_only_options(int argc, char **argv, const char *shortopts, const long_option *longopts,
                            int *longindex);
