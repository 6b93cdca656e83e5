// The assembler's driver: start-up in a fixed order, the command line, the
// output object, and the end-of-run decisions on keeping the object and the
// exit status.
#include "anvil/as.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "anvil/cond.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/depend.h"
#include "anvil/directives.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/listing.h"
#include "anvil/macro.h"
#include "anvil/messages.h"
#include "anvil/output-files.h"
#include "anvil/read.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "anvil/write.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/libtarn.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/options.h"

// Turns an argument vector into one object file and an exit status. anvil_main lets
// parse_assembler_options write the settings below and swap the argument vector for the bare
// operands, then hands those operands to assemble_inputs. The object passes through a chain:
// output_create opens it, write_object fills it, output_close completes it, and output_install or
// output_discard settles its fate, with object_output carrying the place between these calls.
// Errors are counted as they are reported, so the closing steps ask errors_reported again, since
// its answer can change after the object has been written.
const char *output_file_name = "a.out";
int listing_flags;
const char *listing_file_name;
int listing_lhs_width = 1;
// Stays at least as large as listing_lhs_width: both width options compare the two before storing.
int listing_lhs_width_second = 1;
int listing_cont_lines = 4;
int listing_rhs_width = 100;
int keep_locals;
int mri_mode;
unsigned char data_in_text;
int no_warnings;
int fatal_warnings;
unsigned char always_write_object;
unsigned char no_preprocessing;
int strip_local_absolute;
int traditional_format;
unsigned char print_statistics;
int debug_kind;
// Filled by parse_defsym and emptied by define_defsyms. The latest option stands at the head, so
// it is defined first.
defsym_entry *defsym_list;
const char *program_name;
tarn_descriptor *output_descriptor;
tarn_section *reg_section;
tarn_section *expr_section;

namespace {

// Set up by output_create and released by output_install or output_discard, one of which must
// follow each successful output_create.
output_place object_output;
long start_time_us;
// Program break at start-up; print_run_statistics subtracts it from the break at exit.
char *start_break;

// Processor time, not elapsed time: user and system time added up in microseconds. With 1.5 s of
// user and 0.25 s of system time the result is 1750000.
long process_run_time() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Values of the long options that have no short letter.
enum : int {
  // Starts above 255, so no value here can equal a short option's character, nor the 1 that the
  // scanner returns for an operand.
  OPTION_HELP = 300,
  OPTION_NOCPP,
  OPTION_STATISTICS,
  OPTION_VERSION,
  OPTION_DUMP_CONFIG,
  OPTION_VERBOSE,
  OPTION_EMULATION,
  OPTION_DEFSYM,
  OPTION_INSTTBL,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_GSTABS,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_GDWARF2,
  OPTION_WARN,
  OPTION_TARGET_HELP,
  OPTION_WARN_FATAL,
};

// The leading "-" makes the scanner hand over operands in place, as option 1, instead of stopping
// at them. One colon marks a required argument and two an optional one, so "-a" may stand alone.
const char generic_short_options[] = "-JLMRWZfa::DI:o:vwXt:";

// "keep-locals" stands twice, so that every abbreviation of it is refused as
// ambiguous and only the whole name or "-L" keeps locals.
constexpr long_option generic_long_options[] = {
    {"help",                 OPTION_NO_ARGUMENT,       nullptr, OPTION_HELP},
    {"keep-locals",          OPTION_NO_ARGUMENT,       nullptr, 'L'},
    {"keep-locals",          OPTION_NO_ARGUMENT,       nullptr, 'L'},
    {"mri",                  OPTION_NO_ARGUMENT,       nullptr, 'M'},
    {"nocpp",                OPTION_NO_ARGUMENT,       nullptr, OPTION_NOCPP},
    {"statistics",           OPTION_NO_ARGUMENT,       nullptr, OPTION_STATISTICS},
    {"version",              OPTION_NO_ARGUMENT,       nullptr, OPTION_VERSION},
    {"dump-config",          OPTION_NO_ARGUMENT,       nullptr, OPTION_DUMP_CONFIG},
    {"verbose",              OPTION_NO_ARGUMENT,       nullptr, OPTION_VERBOSE},
    {"emulation",            OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_EMULATION},
    {"defsym",               OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DEFSYM},
    {"itbl",                 OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_INSTTBL},
    {"listing-lhs-width",    OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2",   OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width",    OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines",   OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD",                   OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DEPFILE},
    {"gstabs",               OPTION_NO_ARGUMENT,       nullptr, OPTION_GSTABS},
    {"strip-local-absolute", OPTION_NO_ARGUMENT,       nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"traditional-format",   OPTION_NO_ARGUMENT,       nullptr, OPTION_TRADITIONAL_FORMAT},
    {"gdwarf2",              OPTION_NO_ARGUMENT,       nullptr, OPTION_GDWARF2},
    {"no-warn",              OPTION_NO_ARGUMENT,       nullptr, 'W'},
    {"warn",                 OPTION_NO_ARGUMENT,       nullptr, OPTION_WARN},
    {"target-help",          OPTION_NO_ARGUMENT,       nullptr, OPTION_TARGET_HELP},
    {"fatal-warnings",       OPTION_NO_ARGUMENT,       nullptr, OPTION_WARN_FATAL},
};

// N_ only marks these texts for translation, as the table is built before the message catalogue is
// opened; print_usage does the lookup with _ when it prints them.
const char *const usage_texts[] = {
    N_("Options:\n  -a[sub-option...]\t  turn on listings\n                      \t  Sub-options [default hls]:\n                      \t  c      omit false conditionals\n                      \t  d      omit debugging directives\n                      \t  h      include high-level source\n                      \t  l      include assembly\n                      \t  m      include macro expansions\n                      \t  n      omit forms processing\n                      \t  s      include symbols\n                      \t  =FILE  list to FILE (must be last sub-option)\n"),
    N_("  -D                      produce assembler debugging messages\n"),
    N_("  --defsym SYM=VAL        define symbol SYM to given value\n"),
    N_("  -f                      skip whitespace and comment preprocessing\n"),
    N_("  --gstabs                generate stabs debugging information\n"),
    N_("  --gdwarf2               generate DWARF2 debugging information\n"),
    N_("  --help                  show this message and exit\n"),
    N_("  --target-help           show target specific options\n"),
    N_("  -I DIR                  add DIR to search list for .include directives\n"),
    N_("  -J                      don't warn about signed overflow\n"),
    N_("  -K                      warn when differences altered for long displacements\n"),
    N_("  -L,--keep-locals        keep local symbols (e.g. starting with `L')\n"),
    N_("  -M,--mri                assemble in MRI compatibility mode\n"),
    N_("  --MD FILE               write dependency information in FILE (default none)\n"),
    N_("  -nocpp                  ignored\n"),
    N_("  -o OBJFILE              name the object-file output OBJFILE (default a.out)\n"),
    N_("  -R                      fold data section into text section\n"),
    N_("  --statistics            print various measured statistics from execution\n"),
    N_("  --strip-local-absolute  strip local absolute symbols\n"),
    N_("  --traditional-format    Use same format as native assembler when possible\n"),
    N_("  --version               print assembler version number and exit\n"),
    N_("  -W  --no-warn           suppress warnings\n"),
    N_("  --warn                  don't suppress warnings\n"),
    N_("  --fatal-warnings        treat warnings as errors\n"),
    N_("  --itbl INSTTBL          extend instruction set to include instructions\n                          matching the specifications defined in file INSTTBL\n"),
    N_("  -w                      ignored\n"),
    N_("  -X                      ignored\n"),
    N_("  -Z                      generate object file even after errors\n"),
    N_("  --listing-lhs-width     set the width in words of the output data column of\n                          the listing\n"),
    N_("  --listing-lhs-width2    set the width in words of the continuation lines\n                          of the output data column; ignored if smaller than\n                          the width of the first line\n"),
    N_("  --listing-rhs-width     set the max width in characters of the lines from\n                          the source file\n"),
    N_("  --listing-cont-lines    set the maximum number of continuation lines used\n                          for the output data column of the listing\n"),
};

// "-a" letters, then "=FILE" as the last sub-option.
void parse_listing_option(const char *text) {
  // The target sees the text first, because it may have options of its own that begin with "a";
  // left to the loop below, a letter unknown there would be fatal.
  if (text && md_parse_option('a', text))
    return;
  const char *p = text ? text : "";
  // Set in the loop's step, so it tells whether a sub-option letter stood before the "=".
  // "-a=x.lst" leaves it false and gets LISTING_DEFAULT, 0x0b, with the file x.lst; "-als=x.lst"
  // sets it and gets 0x01 | 0x02 = 0x03.
  bool any_letter = false;
  for (; *p && *p != '='; ++p, any_letter = true) {
    switch (*p) {
    // Bits are only added, so several "-a" options combine and none takes back what an earlier one
    // chose.
    case 'c': listing_flags |= LISTING_NOCOND; break;
    case 'd': listing_flags |= LISTING_NODEBUG; break;
    case 'h': listing_flags |= LISTING_HLL; break;
    case 'l': listing_flags |= LISTING_LISTING; break;
    case 'm': listing_flags |= LISTING_MACEXP; break;
    case 'n': listing_flags |= LISTING_NOFORM; break;
    case 's': listing_flags |= LISTING_SYMBOLS; break;
    default: msg_fatal(_("invalid listing option `%c'"), *p);
    }
  }
  if (*p == '=')
    listing_file_name = strdup_or_die(p + 1);
  if (!any_letter)
    listing_flags |= LISTING_DEFAULT;
}

// Cuts the argument in two at its first "=", so the text must be writable and must stay in place
// until define_defsyms has used the name. In "A=B=1" the name is "A" and the rest belongs to the
// value.
void parse_defsym(char *text) {
  char *equals = strchr(text, '=');
  if (!equals)
    msg_fatal(_("bad defsym; format is --defsym name=value"));
  *equals = '\0';
  auto *entry = (defsym_entry *)alloc_or_die(sizeof(defsym_entry));
  entry->next = defsym_list;
  entry->name = text;
  entry->value = tarn_parse_address(equals + 1, nullptr, 0);
  defsym_list = entry;
}

// Goes to stdout as the requested result, unlike the banner of "-v", which goes to stderr and lets
// the run continue.
[[noreturn]] void print_version_and_exit() {
  printf(_("Kavo assembler %s\n"), kavo_settings.version);
  printf(_("This assembler was configured for a target of `%s'.\n"), kavo_settings.target_alias);
  exit_after_cleanup(0);
}

// Runs as soon as the option is scanned, so options further right on the command line have no
// influence on what is printed.
[[noreturn]] void dump_config_and_exit() {
  fprintf(stderr, _("alias = %s\n"), kavo_settings.target_alias);
  fprintf(stderr, _("canonical = %s\n"), kavo_settings.triplet);
  fprintf(stderr, _("cpu-type = %s\n"), "powerpc");
  fprintf(stderr, _("tarn-target = %s\n"), md_target_format());
  exit_after_cleanup(0);
}

// Returns false when the option is not one of the generic ones.
bool handle_generic_option(int c, char *argument) {
  // True tells parse_assembler_options that the option is used up; false passes it on to the
  // target and then to the check for "-v".
  switch (c) {
  case 'a': parse_listing_option(argument); return true;
  // Accepted without effect, so that command lines carrying these options still run.
  case 'D':
  case 'J':
  case 'w':
  case 'X':
  case OPTION_NOCPP: return true;
  case 'f': no_preprocessing = 1; return true;
  case 'I': add_include_dir(strdup_or_die(argument)); return true;
  case 'L': keep_locals = 1; return true;
  case 'M': mri_mode = 1; return true;
  case 'o': output_file_name = strdup_or_die(argument); return true;
  case 'R': data_in_text = 1; return true;
  case 'W': no_warnings = 1; return true;
  case 'Z': always_write_object = 1; return true;
  case OPTION_HELP:
    print_usage(stdout);
    exit_after_cleanup(0);
  case OPTION_STATISTICS: print_statistics = 1; return true;
  case OPTION_VERSION: print_version_and_exit();
  case OPTION_DUMP_CONFIG: dump_config_and_exit();
  case OPTION_VERBOSE: print_version_banner(); return true;
  // Relies on msg_fatal not returning: control would otherwise run on into parse_defsym with the
  // emulation name as its text.
  case OPTION_EMULATION: msg_fatal(_("emulations not handled in this configuration"));
  case OPTION_DEFSYM: parse_defsym(argument); return true;
  case 't':
  case OPTION_INSTTBL:
    // This configuration has no instruction-table reader.
    msg_fatal(_("failed to read instruction table %s\n"), argument);
  case OPTION_LISTING_LHS_WIDTH:
    listing_lhs_width = atoi(argument);
    // Raises the continuation width along with the first-line width. From the defaults of 1 and 1,
    // a width of 3 makes both 3, and a later width of 2 leaves the second at 3.
    if (listing_lhs_width_second < listing_lhs_width)
      listing_lhs_width_second = listing_lhs_width;
    return true;
  case OPTION_LISTING_LHS_WIDTH2: {
    int width = atoi(argument);
    // A width not above the first line's is dropped and the old value stays. With a first width of
    // 4, asking for 3 changes nothing and asking for 6 stores 6. The comparison uses the first
    // width as known so far, so the order of the two options matters.
    if (width > listing_lhs_width)
      listing_lhs_width_second = width;
    return true;
  }
  case OPTION_LISTING_RHS_WIDTH: listing_rhs_width = atoi(argument); return true;
  case OPTION_LISTING_CONT_LINES: listing_cont_lines = atoi(argument); return true;
  case OPTION_DEPFILE: dependency_start(argument); return true;
  // Shares debug_kind with "--gdwarf2", so the later of the two options decides.
  case OPTION_GSTABS: debug_kind = DEBUG_STABS; return true;
  case OPTION_STRIP_LOCAL_ABSOLUTE: strip_local_absolute = 1; return true;
  case OPTION_TRADITIONAL_FORMAT: traditional_format = 1; return true;
  case OPTION_GDWARF2: debug_kind = DEBUG_DWARF2; return true;
  // Undoes both "-W" and "--fatal-warnings" when it comes after them.
  case OPTION_WARN:
    no_warnings = 0;
    fatal_warnings = 0;
    return true;
  case OPTION_TARGET_HELP:
    md_print_usage(stdout);
    exit_after_cleanup(0);
  // Must clear no_warnings as well, or an earlier "-W" would still suppress the warnings that are
  // to count as errors.
  case OPTION_WARN_FATAL:
    no_warnings = 0;
    fatal_warnings = 1;
    return true;
  default: return false;
  }
}


// Takes entries from the head, which is the reverse of command-line order, and leaves the list
// empty. The names are not freed, since they lie inside the argument vector.
void define_defsyms() {
  while (defsym_list) {
    defsym_entry *entry = defsym_list;
    // The value is cut to the target's 32 bits, so 0x100000001 becomes 1. The absolute section
    // together with zero_frag makes the symbol a plain number with no address behind it.
    symbol *sym = symbol_new(entry->name, absolute_section, (uint32_t)entry->value, &zero_frag);
    symbol_hash_enter(sym);
    defsym_list = entry->next;
    free(entry);
  }
}

}  // namespace

void print_version_banner() {
  // Keeps the banner to one line per process, even when both "-v" and "--verbose" are given.
  static bool printed;
  if (printed)
    return;
  printed = true;
  fprintf(stderr, _("Kavo assembler version %s (%s) using Tarn version %s"), kavo_settings.version,
          kavo_settings.target_alias, kavo_settings.tarn_version);
  fputc('\n', stderr);
}

// Uses program_name, which anvil_main therefore sets before it parses any option.
void print_usage(FILE *stream) {
  fprintf(stream, _("Usage: %s [option...] [asmfile...]\n"), program_name);
  for (const char *text : usage_texts)
    fputs(_(text), stream);
  md_print_usage(stream);
  fputc('\n', stream);
}

// Gives back through its two pointers a new null-terminated vector holding the program name and
// the operands in their given order, options removed. The vector {"as", "-o", "x.o", "a.s", "-"}
// comes back as {"as", "a.s", ""} with a count of 3. The argument strings themselves are not
// copied and must outlive the vector.
void parse_assembler_options(int *pargc, char ***pargv) {
  int argc = *pargc;
  char **argv = *pargv;
  std::string short_options = std::string(generic_short_options) + md_short_options;
  std::vector<long_option> long_options(std::begin(generic_long_options), std::end(generic_long_options));
  // The all-null entry ends the table for the scanner, which receives no length.
  long_options.push_back({nullptr, 0, nullptr, 0});

  // The new vector lives to the end of the run.
  auto *operands = (char **)alloc_or_die(sizeof(char *) * (size_t)(argc + 1));
  // An argument yields at most one operand, so argc slots and one for the closing null are enough.
  int count = 0;
  operands[count++] = argv[0];
  arg_index = 0;
  for (;;) {
    int c = parse_long_only_options(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (c == -1)
      break;
    if (c == 1) {
      // A lone "-" stands for standard input, which is the empty name.
      operands[count++] = strcmp(opt_argument, "-") == 0 ? (char *)"" : opt_argument;
      continue;
    }
    // The order decides who owns a letter: the generic options win over the target's, but "-v" is
    // tested last, which lets the target claim it first.
    if (handle_generic_option(c, opt_argument))
      continue;
    if (md_parse_option(c, opt_argument))
      continue;
    if (c == 'v') {
      print_version_banner();
      continue;
    }
    // The scanner has already said what is wrong.
    exit_after_cleanup(1);
  }
  operands[count] = nullptr;
  *pargc = count;
  *pargv = operands;
}

// The standard sections must exist before one can be made current, and the target and ELF set-up
// follow with the text section already selected. The operands are then assembled in order into the
// same sections, with no reset between files.
void assemble_inputs(int argc, char **argv) {
  subseg_make_standard_sections();
  subseg_switch(text_section, 0);
  md_begin();
  obj_elf_begin();
  int assembled = 0;
  // Element 0 is the program name, not a source.
  for (int i = 1; i < argc; ++i) {
    if (!argv[i])
      continue;
    ++assembled;
    assemble_source_file(argv[i]);
  }
  // With no operand at all the source is standard input, written as the empty name just like a
  // lone "-".
  if (assembled == 0)
    assemble_source_file("");
}

// The macro module's way into the expression parser. It points the shared input_cursor into the
// buffer, parses there, puts the cursor back and returns the offset just past the expression. For
// "4+3,x" at index 0, value becomes 7 and the result is 3, the place of the comma.
int macro_expression_value(const char *message, int index, string_buffer *buffer, int *value) {
  // The parser reads through a bare pointer and knows no length, so the text needs its terminator
  // before the parse.
  sb_terminate(buffer);
  char *saved_cursor = input_cursor;
  input_cursor = buffer->text + index;
  expression e;
  expr(0, &e);
  int end = (int)(input_cursor - buffer->text);
  input_cursor = saved_cursor;
  // The error is only recorded here: value is still stored and the end offset returned, so the
  // caller can go on scanning.
  if (e.op != op_constant)
    msg_error("%s", message);
  *value = (int)e.number;
  return end;
}

// On return output_descriptor is open and its architecture set; a failure to get a place or to
// open it ends the process with status 1.
void output_create(const char *name) {
  if (strcmp(name, "-") == 0)
    msg_fatal(_("can't open a tarn on stdout %s"), name);
  // The path to write may differ from the final name, so the descriptor gets both: path for
  // opening the file, name for what it is called.
  const char *path = prepare_output(&object_output, name);
  if (!path) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    msg_perror(_("FATAL: can't create %s"), output_refusal_name(object_output).c_str());
    exit_after_cleanup(1);
  }
  output_descriptor = tarn_open_for_write_as(path, name, md_target_format());
  if (!output_descriptor) {
    // Reported before the discard, whose own system calls could replace the error number that
    // explains the failure.
    msg_perror(_("FATAL: can't create %s"), name);
    output_discard();
    exit_after_cleanup(1);
  }
  tarn_declare_format(output_descriptor, TARN_FORMAT_OBJECT);
  // The ELF vectors have no RS/6000 machine: POWER code goes out as PowerPC,
  // which is what a linker of these objects takes.
  const tarn_target_vector *target = output_descriptor->target;
  if (!target->set_arch_mach(output_descriptor, (tarn_architecture)md_target_arch(),
                             (unsigned)md_target_mach()))
    target->set_arch_mach(output_descriptor, TARN_ARCH_POWERPC, 0);
  if (traditional_format)
    output_descriptor->flags |= TARN_TRADITIONAL_FORMAT;
}

// The object is complete in its temporary; an object that could not be
// finished never reaches its name.
void output_close(const char *name) {
  // Closing can fail even after all writes seemed to succeed, so its result is checked before the
  // object may take its name.
  if (!tarn_close_descriptor(output_descriptor)) {
    tarn_print_error(name);
    msg_perror(_("FATAL: can't close %s\n"), name);
    exit_after_cleanup(1);
  }
  output_descriptor = nullptr;
}

// Call it after output_close: the object has to be complete before it becomes visible under its
// name.
void output_install(const char *name) {
  bool installed = install_output_place(&object_output) == 0;
  // Released whether or not the install worked, so the failure path below has nothing left to give
  // back.
  release_output_place(&object_output);
  if (installed)
    return;
  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  msg_perror(_("FATAL: can't create %s"), name);
  exit_after_cleanup(1);
}

// Serves both a failed open in output_create and the end of a run whose object is not kept.
void output_discard() {
  discard_output_place(&object_output);
  release_output_place(&object_output);
}

// Installed as an exit handler, so it reports on runs that end early with an error as well as on
// complete ones.
void print_run_statistics() {
  long run_time = process_run_time() - start_time_us;
  // Splits microseconds into seconds and a six-digit fraction: 1234567 prints as 1.234567, and the
  // zero padding turns 1000042 into 1.000042.
  fprintf(stderr, _("%s: total time in assembly: %ld.%06ld\n"), program_name, run_time / 1000000,
          run_time % 1000000);
  // Counts only growth of the program break; memory the allocator maps separately does not show up
  // here.
  fprintf(stderr, _("%s: data size %ld\n"), program_name, (long)((char *)sbrk(0) - start_break));
  subseg_print_statistics(stderr);
  write_print_statistics(stderr);
  symbol_print_statistics(stderr);
  reader_print_statistics(stderr);
}

int anvil_main(int argc, char **argv) {
  // Both baselines are taken before any other work, so that set-up is part of the figures.
  start_time_us = process_run_time();
  start_break = (char *)sbrk(0);
  kavo_start_messages("smelt", kavo_settings.localedir);
  program_name = argv[0];
  alloc_set_program_name(program_name);
  output_file_name = "a.out";

  tarn_library_init();
  tarn_set_message_prefix(program_name);

  symbol_init();
  frag_module_init();
  subseg_init();

  parse_assembler_options(&argc, &argv);

  reader_begin();
  input_layer_begin();
  expr_begin();

  // Has to wait for the option parsing, which is what sets print_statistics.
  if (print_statistics)
    register_exit_handler(print_run_statistics);

  // mri_mode is passed by value, so this too must come after the command line has been read.
  macro_module_begin(0, mri_mode, 0, macro_expression_value);

  // A source that is one of the outputs is refused before any is made.
  output_files_begin(argc, argv);
  output_create(output_file_name);
  if (!output_descriptor)
    msg_assert_failed("as", __LINE__, "main");

  // Done before the first source line is read, so that an ".ifdef" or ".if" at the top of the
  // first file already sees these symbols.
  define_defsyms();
  assemble_inputs(argc, argv);

  conditional_check_closed(-1);
  dwarf2_finish_sections();

  // A first verdict, needed to decide whether to write at all: some input must have been read, and
  // there must be no errors unless "-Z" was given. Later steps can still report errors, so the
  // verdict is checked again below.
  bool keep = input_seen_a_file() && (always_write_object || errors_reported() == 0);
  subseg_finish_all();
  if (keep)
    write_object();
  listing_print(listing_file_name);
  // Also runs when nothing was written, since the descriptor was opened in any case and must be
  // closed before its place is discarded.
  output_close(output_file_name);

  // A single error is enough to turn the result around. With 3 warnings and no errors,
  // errors_reported becomes nonzero, so the dependency file is skipped, the object is dropped
  // unless "-Z" is set, and the status is 1.
  if (fatal_warnings && warnings_reported() && !errors_reported())
    msg_error(_("%d warnings, treating warnings as errors"), warnings_reported());

  input_layer_end();
  // The dependency file goes before the object takes its name, so that a
  // rule that cannot be written fails the run with the earlier object kept.
  if (!errors_reported())
    dependency_write();
  // Catches errors reported since the first verdict: while writing the object, from fatal
  // warnings, or from the dependency file.
  if (errors_reported() && !always_write_object)
    keep = false;
  if (keep)
    output_install(output_file_name);
  else
    output_discard();
  // The status follows the errors, not the object: under "-Z" an object may be installed and the
  // run still ends with 1.
  exit_after_cleanup(errors_reported() ? 1 : 0);
}
