/*
 * Turns a command line into settings in the shared recast record and runs the copy engine on the
 * files it names. strip_main sets the defaults, chooses strip or copy mode by its mode word or the
 * program's name, and returns recast.status as the exit status. Both modes read the whole command
 * line first, answer requests for information, fill in what was left open, and only then copy.
 * Each copy goes through copy_to_target, which writes to a prepared place and installs the result
 * only when the engine reports no failure.
 */
#include "tools/recast-options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tarn/binary.h"
#include "tarn/srec.h"
#include "tarn/tarn.h"
#include "tools/recast.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/options.h"

namespace {

// Codes of the long options without a short letter.
enum : int {
  // Counting starts above the ASCII letters, so that these codes and the short letters can share
  // one switch without colliding.
  OPT_ADD_SECTION = 150,
  OPT_CHANGE_START,
  OPT_CHANGE_ADDRESSES,
  OPT_CHANGE_SECTION_ADDRESS,
  OPT_CHANGE_SECTION_LMA,
  OPT_CHANGE_SECTION_VMA,
  OPT_CHANGE_WARNINGS,
  OPT_NO_CHANGE_WARNINGS,
  OPT_ALT_MACHINE_CODE,
  OPT_CHANGE_LEADING_CHAR,
  OPT_DEBUGGING,
  OPT_GAP_FILL,
  OPT_INFO,
  OPT_KEEP_GLOBAL_SYMBOLS,
  OPT_KEEP_SYMBOLS,
  OPT_LOCALIZE_SYMBOLS,
  OPT_PAD_TO,
  OPT_PREFIX_SYMBOLS,
  OPT_PREFIX_SECTIONS,
  OPT_PREFIX_ALLOC_SECTIONS,
  OPT_REDEFINE_SYM,
  OPT_REMOVE_LEADING_CHAR,
  OPT_RENAME_SECTION,
  OPT_SET_SECTION_FLAGS,
  OPT_SET_START,
  OPT_SREC_LEN,
  OPT_SREC_FORCES3,
  OPT_STRIP_UNNEEDED,
  OPT_STRIP_SYMBOLS,
  OPT_WEAKEN,
  OPT_WEAKEN_SYMBOLS,
};

// Several long names may lead to one letter, which is how aliases such as format and target are
// made. The letters are those of strip mode: S removes debugging symbols here, but everything in
// the copy table. The null entry ends the table.
constexpr long_option strip_options[] = {
    {"discard-all",     OPTION_NO_ARGUMENT,       nullptr, 'x'},
    {"discard-locals",  OPTION_NO_ARGUMENT,       nullptr, 'X'},
    {"format",          OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
    {"help",            OPTION_NO_ARGUMENT,       nullptr, 'h'},
    {"info",            OPTION_NO_ARGUMENT,       nullptr, OPT_INFO},
    {"input-format",    OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
    {"input-target",    OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
    {"keep-symbol",     OPTION_REQUIRED_ARGUMENT, nullptr, 'K'},
    {"output-format",   OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
    {"output-target",   OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
    {"output-file",     OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
    {"preserve-dates",  OPTION_NO_ARGUMENT,       nullptr, 'p'},
    {"remove-section",  OPTION_REQUIRED_ARGUMENT, nullptr, 'R'},
    {"strip-all",       OPTION_NO_ARGUMENT,       nullptr, 's'},
    {"strip-debug",     OPTION_NO_ARGUMENT,       nullptr, 'S'},
    {"strip-unneeded",  OPTION_NO_ARGUMENT,       nullptr, OPT_STRIP_UNNEEDED},
    {"strip-symbol",    OPTION_REQUIRED_ARGUMENT, nullptr, 'N'},
    {"target",          OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
    {"verbose",         OPTION_NO_ARGUMENT,       nullptr, 'v'},
    {"version",         OPTION_NO_ARGUMENT,       nullptr, 'V'},
    {nullptr,           0,                        nullptr, 0},
};

// The adjust names are aliases of the change names. Note that adjust-section-vma leads to the code
// that moves both LMA and VMA, not to the one for the VMA alone. Here strip-all is S and
// strip-debug is g.
constexpr long_option copy_options_table[] = {
    {"add-section",            OPTION_REQUIRED_ARGUMENT, nullptr, OPT_ADD_SECTION},
    {"adjust-start",           OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_START},
    {"adjust-vma",             OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_ADDRESSES},
    {"adjust-section-vma",     OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"adjust-warnings",        OPTION_NO_ARGUMENT,       nullptr, OPT_CHANGE_WARNINGS},
    {"alt-machine-code",       OPTION_REQUIRED_ARGUMENT, nullptr, OPT_ALT_MACHINE_CODE},
    {"binary-architecture",    OPTION_REQUIRED_ARGUMENT, nullptr, 'B'},
    {"byte",                   OPTION_REQUIRED_ARGUMENT, nullptr, 'b'},
    {"change-addresses",       OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_ADDRESSES},
    {"change-leading-char",    OPTION_NO_ARGUMENT,       nullptr, OPT_CHANGE_LEADING_CHAR},
    {"change-section-address", OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"change-section-lma",     OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_SECTION_LMA},
    {"change-section-vma",     OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_SECTION_VMA},
    {"change-start",           OPTION_REQUIRED_ARGUMENT, nullptr, OPT_CHANGE_START},
    {"change-warnings",        OPTION_NO_ARGUMENT,       nullptr, OPT_CHANGE_WARNINGS},
    {"debugging",              OPTION_NO_ARGUMENT,       nullptr, OPT_DEBUGGING},
    {"discard-all",            OPTION_NO_ARGUMENT,       nullptr, 'x'},
    {"discard-locals",         OPTION_NO_ARGUMENT,       nullptr, 'X'},
    {"format",                 OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
    {"gap-fill",               OPTION_REQUIRED_ARGUMENT, nullptr, OPT_GAP_FILL},
    {"help",                   OPTION_NO_ARGUMENT,       nullptr, 'h'},
    {"info",                   OPTION_NO_ARGUMENT,       nullptr, OPT_INFO},
    {"input-format",           OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
    {"input-target",           OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
    {"interleave",             OPTION_REQUIRED_ARGUMENT, nullptr, 'i'},
    {"keep-global-symbol",     OPTION_REQUIRED_ARGUMENT, nullptr, 'G'},
    {"keep-global-symbols",    OPTION_REQUIRED_ARGUMENT, nullptr, OPT_KEEP_GLOBAL_SYMBOLS},
    {"keep-symbol",            OPTION_REQUIRED_ARGUMENT, nullptr, 'K'},
    {"keep-symbols",           OPTION_REQUIRED_ARGUMENT, nullptr, OPT_KEEP_SYMBOLS},
    {"localize-symbol",        OPTION_REQUIRED_ARGUMENT, nullptr, 'L'},
    {"localize-symbols",       OPTION_REQUIRED_ARGUMENT, nullptr, OPT_LOCALIZE_SYMBOLS},
    {"no-adjust-warnings",     OPTION_NO_ARGUMENT,       nullptr, OPT_NO_CHANGE_WARNINGS},
    {"no-change-warnings",     OPTION_NO_ARGUMENT,       nullptr, OPT_NO_CHANGE_WARNINGS},
    {"only-section",           OPTION_REQUIRED_ARGUMENT, nullptr, 'j'},
    {"output-format",          OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
    {"output-target",          OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
    {"pad-to",                 OPTION_REQUIRED_ARGUMENT, nullptr, OPT_PAD_TO},
    {"prefix-symbols",         OPTION_REQUIRED_ARGUMENT, nullptr, OPT_PREFIX_SYMBOLS},
    {"prefix-sections",        OPTION_REQUIRED_ARGUMENT, nullptr, OPT_PREFIX_SECTIONS},
    {"prefix-alloc-sections",  OPTION_REQUIRED_ARGUMENT, nullptr, OPT_PREFIX_ALLOC_SECTIONS},
    {"preserve-dates",         OPTION_NO_ARGUMENT,       nullptr, 'p'},
    {"redefine-sym",           OPTION_REQUIRED_ARGUMENT, nullptr, OPT_REDEFINE_SYM},
    {"remove-leading-char",    OPTION_NO_ARGUMENT,       nullptr, OPT_REMOVE_LEADING_CHAR},
    {"remove-section",         OPTION_REQUIRED_ARGUMENT, nullptr, 'R'},
    {"rename-section",         OPTION_REQUIRED_ARGUMENT, nullptr, OPT_RENAME_SECTION},
    {"set-section-flags",      OPTION_REQUIRED_ARGUMENT, nullptr, OPT_SET_SECTION_FLAGS},
    {"set-start",              OPTION_REQUIRED_ARGUMENT, nullptr, OPT_SET_START},
    {"srec-len",               OPTION_REQUIRED_ARGUMENT, nullptr, OPT_SREC_LEN},
    {"srec-forceS3",           OPTION_NO_ARGUMENT,       nullptr, OPT_SREC_FORCES3},
    {"strip-all",              OPTION_NO_ARGUMENT,       nullptr, 'S'},
    {"strip-debug",            OPTION_NO_ARGUMENT,       nullptr, 'g'},
    {"strip-unneeded",         OPTION_NO_ARGUMENT,       nullptr, OPT_STRIP_UNNEEDED},
    {"strip-symbol",           OPTION_REQUIRED_ARGUMENT, nullptr, 'N'},
    {"strip-symbols",          OPTION_REQUIRED_ARGUMENT, nullptr, OPT_STRIP_SYMBOLS},
    {"target",                 OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
    {"verbose",                OPTION_NO_ARGUMENT,       nullptr, 'v'},
    {"version",                OPTION_NO_ARGUMENT,       nullptr, 'V'},
    {"weaken",                 OPTION_NO_ARGUMENT,       nullptr, OPT_WEAKEN},
    {"weaken-symbol",          OPTION_REQUIRED_ARGUMENT, nullptr, 'W'},
    {"weaken-symbols",         OPTION_REQUIRED_ARGUMENT, nullptr, OPT_WEAKEN_SYMBOLS},
    {nullptr,                  0,                        nullptr, 0},
};

// Each entry is translated on its own, so a changed line needs a matching change in the message
// catalogue. An option with a long spelling takes two entries, the second holding its description.
constexpr const char *copy_option_text[] = {
    "  -I --input-target <tarnname>      Assume input file is in format <tarnname>\n",
    "  -O --output-target <tarnname>     Create an output file in format <tarnname>\n",
    "  -B --binary-architecture <arch>  Set arch of output file, when input is binary\n",
    "  -F --target <tarnname>            Set both input and output format to <tarnname>\n",
    "     --debugging                   Convert debugging information, if possible\n",
    "  -p --preserve-dates              Copy modified/access timestamps to the output\n",
    "  -j --only-section <name>         Only copy section <name> into the output\n",
    "  -R --remove-section <name>       Remove section <name> from the output\n",
    "  -S --strip-all                   Remove all symbol and relocation information\n",
    "  -g --strip-debug                 Remove all debugging symbols\n",
    "     --strip-unneeded              Remove all symbols not needed by relocations\n",
    "  -N --strip-symbol <name>         Do not copy symbol <name>\n",
    "  -K --keep-symbol <name>          Only copy symbol <name>\n",
    "  -L --localize-symbol <name>      Force symbol <name> to be marked as a local\n",
    "  -G --keep-global-symbol <name>   Localize all symbols except <name>\n",
    "  -W --weaken-symbol <name>        Force symbol <name> to be marked as a weak\n",
    "     --weaken                      Force all global symbols to be marked as weak\n",
    "  -x --discard-all                 Remove all non-global symbols\n",
    "  -X --discard-locals              Remove any compiler-generated symbols\n",
    "  -i --interleave <number>         Only copy one out of every <number> bytes\n",
    "  -b --byte <num>                  Select byte <num> in every interleaved block\n",
    "     --gap-fill <val>              Fill gaps between sections with <val>\n",
    "     --pad-to <addr>               Pad the last section up to address <addr>\n",
    "     --set-start <addr>            Set the start address to <addr>\n",
    "    {--change-start|--adjust-start} <incr>\n",
    "                                   Add <incr> to the start address\n",
    "    {--change-addresses|--adjust-vma} <incr>\n",
    "                                   Add <incr> to LMA, VMA and start addresses\n",
    "    {--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>\n",
    "                                   Change LMA and VMA of section <name> by <val>\n",
    "     --change-section-lma <name>{=|+|-}<val>\n",
    "                                   Change the LMA of section <name> by <val>\n",
    "     --change-section-vma <name>{=|+|-}<val>\n",
    "                                   Change the VMA of section <name> by <val>\n",
    "    {--[no-]change-warnings|--[no-]adjust-warnings}\n",
    "                                   Warn if a named section does not exist\n",
    "     --set-section-flags <name>=<flags>\n",
    "                                   Set section <name>'s properties to <flags>\n",
    "     --add-section <name>=<file>   Add section <name> found in <file> to output\n",
    "     --rename-section <old>=<new>[,<flags>] Rename section <old> to <new>\n",
    "     --change-leading-char         Force output format's leading character style\n",
    "     --remove-leading-char         Remove leading character from global symbols\n",
    "     --redefine-sym <old>=<new>    Redefine symbol name <old> to <new>\n",
    "     --srec-len <number>           Restrict the length of generated Srecords\n",
    "     --srec-forceS3                Restrict the type of generated Srecords to S3\n",
    "     --strip-symbols <file>        -N for all symbols listed in <file>\n",
    "     --keep-symbols <file>         -K for all symbols listed in <file>\n",
    "     --localize-symbols <file>     -L for all symbols listed in <file>\n",
    "     --keep-global-symbols <file>  -G for all symbols listed in <file>\n",
    "     --weaken-symbols <file>       -W for all symbols listed in <file>\n",
    "     --alt-machine-code <index>    Use alternate machine code for output\n",
    "     --prefix-symbols <prefix>     Add <prefix> to start of every symbol name\n",
    "     --prefix-sections <prefix>    Add <prefix> to start of every section name\n",
    "     --prefix-alloc-sections <prefix>\n",
    "                                   Add <prefix> to start of every allocatable\n",
    "                                     section name\n",
    "  -v --verbose                     List all object files modified\n",
    "  -V --version                     Display this program's version number\n",
    "  -h --help                        Display this output\n",
    "     --info                        List object formats & architectures supported\n",
};

// Kept apart from the copy mode's text because the same letter can differ in meaning: -s and -d
// are strip choices here.
constexpr const char *strip_option_text[] = {
    "  -I --input-target=<tarnname>      Assume input file is in format <tarnname>\n",
    "  -O --output-target=<tarnname>     Create an output file in format <tarnname>\n",
    "  -F --target=<tarnname>            Set both input and output format to <tarnname>\n",
    "  -p --preserve-dates              Copy modified/access timestamps to the output\n",
    "  -R --remove-section=<name>       Remove section <name> from the output\n",
    "  -s --strip-all                   Remove all symbol and relocation information\n",
    "  -g -S -d --strip-debug           Remove all debugging symbols\n",
    "     --strip-unneeded              Remove all symbols not needed by relocations\n",
    "  -N --strip-symbol=<name>         Do not copy symbol <name>\n",
    "  -K --keep-symbol=<name>          Only copy symbol <name>\n",
    "  -x --discard-all                 Remove all non-global symbols\n",
    "  -X --discard-locals              Remove any compiler-generated symbols\n",
    "  -v --verbose                     List all object files modified\n",
    "  -V --version                     Display this program's version number\n",
    "  -h --help                        Display this output\n",
    "     --info                        List object formats & architectures supported\n",
    "  -o <file>                        Place stripped output into <file>\n",
};

constexpr char bug_report_line[] = "Report bugs to the Kavo developers.\n";

// The number of lines comes from the array's type, so the tables need no end marker. Status 0
// means that help was asked for, and only then is the bug report line added. The function always
// exits, and the option switches depend on that.
template <size_t N>
[[noreturn]] void print_usage(FILE *stream, int status, const char *usage, const char *purpose,
                              const char *const (&options)[N]) {
  fprintf(stream, _(usage), tool_program_name);
  fprintf(stream, "%s", _(purpose));
  fprintf(stream, "%s", _(" The options are:\n"));
  for (const char *line : options) fprintf(stream, "%s", _(line));
  print_supported_targets(tool_program_name, stream);
  if (status == 0) fprintf(stream, "%s", _(bug_report_line));
  exit(status);
}

// --- the per-file work -------------------------------------------------------

bool ends_with_ignoring_case(const char *text, const char *suffix) {
  // The lengths are compared first, so that the pointer never lands before the start of the text.
  // For "/bin/STRIP" and "strip" the comparison starts at offset 10 - 5 = 5 and succeeds.
  size_t length = strlen(text), suffix_length = strlen(suffix);
  return length >= suffix_length && strcasecmp(text + length - suffix_length, suffix) == 0;
}

// The copy of input_name is written by the rule for outputs
// (util/output-file.h), and messages call it by the target's name: a
// failure, even a fatal one, leaves the target as it was and no temporary
// behind. In place, the copy keeps the mode and owner of the file it
// replaces, and the input is never written over while it is read; a named
// output is a new file under the name.
int copy_to_target(const char *input_name, const char *target_name, bool in_place,
                   const char *input_target, const char *output_target,
                   const struct stat *input_status) {
  output_place out;
  out.keep_mode = in_place;
  out.reads_target = in_place;
  // The name returned is the one the engine writes to, which need not be the target's. Null means
  // that no place could be had; the place is still released before the function gives up.
  const char *written = prepare_output_place(&out, target_name);
  if (!written) {
    tool_error("%s: %s", output_refusal_name(out).c_str(), strerror(errno));
    release_output_place(&out);
    return 1;
  }
  // The status is shared by all copies of a run. Without this reset, one failed file in strip mode
  // would make each later one look failed, and its good output would be discarded.
  recast.status = 0;
  // The pointer is only borrowed, so it is cleared as soon as the copy ends and no later message
  // can pick up the name of a finished file.
  recast.output_message_name = target_name;
  copy_file_by_format(input_name, written, input_target, output_target);
  recast.output_message_name = nullptr;
  int status = recast.status;
  if (status != 0) {
    discard_output_place(&out);
  } else {
    // A device or a FIFO keeps its own times.
    if (input_status && (out.temporary || S_ISREG(out.status.st_mode)))
      set_file_times(written, input_status);
    // Installing comes last, after the times have been set on the written file. A failure to
    // install counts as a failed copy, though the engine itself had succeeded.
    status = install_tool_output(&out, input_status) != 0 ? 1 : 0;
  }
  // Both branches end here, with the output either discarded or installed, so the place is
  // released exactly once.
  release_output_place(&out);
  return status;
}

// Input and target are the same name, and the true flag makes the copy keep the file's mode and
// owner and protect the input while it is read.
int copy_in_place(const char *input_name, const char *input_target, const char *output_target,
                  const struct stat *input_status) {
  return copy_to_target(input_name, input_name, true, input_target, output_target, input_status);
}

int copy_to_output(const char *input_name, const char *output_name, const char *input_target,
                   const char *output_target, const struct stat *input_status) {
  return copy_to_target(input_name, output_name, false, input_target, output_target,
                        input_status);
}

}  // namespace

void print_strip_usage(FILE *stream, int status) {
  print_usage(stream, status, "Usage: %s <option(s)> in-file(s)\n",
              " Removes symbols and sections from files\n", strip_option_text);
}

void print_copy_usage(FILE *stream, int status) {
  print_usage(stream, status, "Usage: %s [option(s)] in-file [out-file]\n",
              " Copies a binary file, possibly transforming it in the process\n",
              copy_option_text);
}

// --- strip mode ----------------------------------------------------------------

int strip_mode_main(int argc, char **argv) {
  // The function's own result is 0 whenever it returns; the outcome of the run travels in
  // recast.status, which strip_main hands back.
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *output_file = nullptr;
  bool show_version = false;
  bool show_info = false;
  int c;
  // A letter followed by a colon takes an argument, delivered in option_argument. Options write
  // straight into recast or into the locals above, and nothing is copied until the loop has ended.
  while ((c = parse_long_options(argc, argv, "I:O:F:K:N:R:o:sSpdgxXHhVv", strip_options,
                                 nullptr)) != -1) {
    switch (c) {
      case 'I': input_target = option_argument; break;
      case 'O': output_target = option_argument; break;
      // Each side keeps the last format given to it: "-F a -O b" reads a and writes b, while "-O b
      // -F a" uses a for both.
      case 'F': input_target = output_target = option_argument; break;
      case 'R':
        // The record is used without a null test: asking with true has to yield one even for a
        // section not named before. Repeating the option for one section just sets the same mark
        // again.
        section_option_find(option_argument, true)->remove = true;
        recast.sections_removed = true;
        break;
      // The strip choices overwrite one another, so the last one on the command line decides.
      case 's': recast.strip = STRIP_ALL; break;
      case 'S':
      case 'g':
      case 'd': recast.strip = STRIP_DEBUG; break;
      case OPT_STRIP_UNNEEDED: recast.strip = STRIP_UNNEEDED; break;
      case 'K': symbol_list_add(option_argument, &recast.keep_symbols); break;
      case 'N': symbol_list_add(option_argument, &recast.strip_symbols); break;
      case 'o': output_file = option_argument; break;
      case 'p': recast.preserve_dates = true; break;
      case 'x': recast.discard = LOCALS_ALL; break;
      case 'X': recast.discard = LOCALS_START_L; break;
      case 'v': recast.verbose = true; break;
      case 'V': show_version = true; break;
      case OPT_INFO: show_info = true; break;
      case 'H':
      // Printing the usage ends the program, so control does not run on into the default case.
      case 'h': print_strip_usage(stdout, 0);
      default: print_strip_usage(stderr, 1);
    }
  }
  // Answered only after all options are read, so a wrong option anywhere on the line still gives
  // the usage error. It takes precedence over the version, and no file is touched.
  if (show_info) {
    recast.status = print_info();
    return 0;
  }
  if (show_version) print_tool_version("strip");

  // With no strip choice, no discard rule and no symbol named by -N, strip removes all symbols.
  // The options -R and -K do not turn this default off: removing one section also strips every
  // symbol unless another choice is made.
  if (recast.strip == STRIP_UNDEF && recast.discard == LOCALS_UNDEF && !recast.strip_symbols)
    recast.strip = STRIP_ALL;
  // The output follows the input's format unless it was given its own. Both stay null when neither
  // was named.
  if (!output_target) output_target = input_target;

  int first = option_next_index;
  // At least one file is needed, and exactly one with -o, since several inputs cannot share an
  // output. With first = 3 and argc = 5 there are two inputs, 3 + 1 < 5 holds, and -o is refused.
  if (first == argc || (output_file && first + 1 < argc)) print_strip_usage(stderr, 1);

  int status = 0;
  // Files are handled independently: a failure is remembered in status and the next file is still
  // tried.
  for (int i = first; i < argc; ++i) {
    const char *name = argv[i];
    // Filled in before the copy, because a copy in place replaces the file and its times with it.
    struct stat input_status;
    if (recast.preserve_dates && stat(name, &input_status) != 0) {
      // An unreadable file is a failure of the run, not a silent skip.
      tool_error(_("%s: cannot stat: %s"), name, strerror(errno));
      status = 1;
      continue;
    }
    // Without -p the structure above was never filled in, so it must not be passed on; null tells
    // the copy to leave the times alone.
    const struct stat *dates = recast.preserve_dates ? &input_status : nullptr;
    int result = output_file
                     ? copy_to_output(name, output_file, input_target, output_target, dates)
                     : copy_in_place(name, input_target, output_target, dates);
    if (result != 0) status = 1;
  }
  // Each copy resets recast.status, so the last file's success would hide an earlier failure if
  // the collected status were not stored here.
  recast.status = status;
  return 0;
}

// --- copy mode -----------------------------------------------------------------

namespace {

// Splits an argument made of a name, a sign and a value, and stores the change for the VMA, the
// LMA or both. An equals sign is looked for in the whole text first, then a plus, then a minus.
// This order lets "my-data=0x100" keep the hyphen in its name.
void parse_section_change(const char *argument, const char *option, bool vma, bool lma) {
  const char *separator = strchr(argument, '=');
  if (!separator) separator = strchr(argument, '+');
  if (!separator) separator = strchr(argument, '-');
  if (!separator) tool_fatal(_("bad format for %s"), option);
  // The argument is constant, so the name is cut off in a copy, at the same offset as the sign in
  // the original.
  char *name = strdup_or_die(argument);
  name[separator - argument] = '\0';
  auto value = static_cast<uint32_t>(parse_address_option(separator + 1, option));
  address_change_kind kind = *separator == '=' ? CHANGE_SET : CHANGE_MODIFY;
  // A decrease is stored as an addition modulo 2^32: ".text-0x10" gives the value 0xfffffff0, and
  // adding that to a 32-bit address takes 16 off. No separate kind is needed for it.
  if (*separator == '-') value = 0u - value;
  section_option_record *record = section_option_find(name, true);
  // A new record keeps this very copy as its name, so the pointers are compared and not the texts.
  // The copy is freed only when the record already had a name of its own.
  if (record->name != name) free(name);  // named by an earlier option
  // Only the requested address is touched, so separate options for the VMA and the LMA of one
  // section add up on the same record. A second change to the same address replaces the first.
  if (vma) {
    record->change_vma = kind;
    record->vma_value = value;
  }
  if (lma) {
    record->change_lma = kind;
    record->lma_value = value;
  }
}

void add_section_option(const char *argument) {
  // The first equals sign ends the section's name, so the file name may contain further ones.
  const char *equals = strchr(argument, '=');
  if (!equals) tool_fatal(_("bad format for %s"), "--add-section");
  const char *file_name = equals + 1;
  struct stat status;
  // The file is looked up and read while the options are parsed, so a missing one ends the program
  // before any output is begun.
  if (stat(file_name, &status) != 0)
    tool_fatal(_("cannot stat: %s: %s"), file_name, strerror(errno));
  auto *added = static_cast<added_section_node *>(alloc_or_die(sizeof(added_section_node)));
  char *name = strdup_or_die(argument);
  name[equals - argument] = '\0';
  added->name = name;
  // Points into the command line, which lasts as long as the program. Only the section's name
  // needs a copy, since it has to be cut off at the sign.
  added->file_name = file_name;
  added->size = static_cast<uint32_t>(status.st_size);
  added->contents = static_cast<unsigned char *>(alloc_or_die(added->size));
  FILE *file = fopen(file_name, "rb");
  if (!file) tool_fatal(_("cannot open: %s: %s"), file_name, strerror(errno));
  size_t got = fread(added->contents, 1, added->size, file);
  // A count of 0 is fatal even without a read error, so an empty file cannot be added as a
  // section.
  if (got == 0 || ferror(file)) tool_fatal(_("%s: fread failed"), file_name);
  fclose(file);
  added->output_section = nullptr;
  // Each section goes to the front of the list, so the list runs in the reverse order of the
  // options: adding a and then b leaves b first.
  added->next = recast.added_sections;
  recast.added_sections = added;
}

// The old name is split off in a copy that lives only for the call and is freed at once, so the
// list of redefinitions must not hold on to it. The new name needs no copy, as it runs to the end
// of the argument.
void redefine_option(const char *argument) {
  const char *equals = strchr(argument, '=');
  if (!equals) tool_fatal(_("bad format for %s"), "--redefine-sym");
  char *old_name = strdup_or_die(argument);
  old_name[equals - argument] = '\0';
  redefinition_add(old_name, equals + 1);
  free(old_name);
}

void rename_option(const char *argument) {
  // Neither name may be empty: "=b", "a=" and "a=,flags" are all refused, while the flags
  // themselves may be left out.
  const char *equals = strchr(argument, '=');
  if (!equals || equals == argument || equals[1] == '\0' || equals[1] == ',')
    tool_fatal(_("bad format for %s"), "--rename-section");
  char *old_name = strdup_or_die(argument);
  old_name[equals - argument] = '\0';
  char *new_name = strdup_or_die(equals + 1);
  // Stands for no flags given, and is passed on when the argument has no comma.
  long flags = -1;
  // The first comma is overwritten in the copy, which ends the new name there and leaves the flag
  // words behind it. From "a=b,x,y" come the new name "b" and the words "x,y".
  if (char *comma = strchr(new_name, ',')) {
    *comma = '\0';
    flags = static_cast<long>(parse_section_flag_words(comma + 1));
  }
  // On true the list has taken over both strings and they must not be freed here; on false they
  // still belong to this function.
  if (!rename_list_add(old_name, new_name, flags)) {
    free(old_name);
    free(new_name);
  }
}

// Works on the same record as the address changes and -j or -R for that section, so these options
// combine in any order. The name's ownership follows the rule in parse_section_change.
void set_section_flags_option(const char *argument) {
  const char *equals = strchr(argument, '=');
  if (!equals) tool_fatal(_("bad format for %s"), "--set-section-flags");
  char *name = strdup_or_die(argument);
  name[equals - argument] = '\0';
  section_option_record *record = section_option_find(name, true);
  if (record->name != name) free(name);  // named by an earlier option
  // Marks the option as given whatever value the words produce, so the flags field need not
  // reserve a value for "not set".
  record->set_flags = true;
  record->flags = parse_section_flag_words(equals + 1);
}

// Keeps the low byte only. The stored byte is compared with the full value to notice a loss: 0x1ff
// is stored as 0xff and warned about as "from 0x000001ff to 0xff", after which the run goes on.
void gap_fill_option(const char *argument) {
  unsigned long value = parse_address_option(argument, "--gap-fill");
  recast.gap_fill = static_cast<unsigned char>(value);
  if (value != recast.gap_fill) {
    char text[32];
    snprintf(text, sizeof text, "%08lx", value);
    tool_error(_("Warning: truncating gap-fill from 0x%s to 0x%x"), text,
               static_cast<unsigned>(recast.gap_fill));
  }
  // A fill of 0 is a valid request, so this flag and not the value tells that the option was
  // given.
  recast.gap_fill_set = true;
}

// Called once all options are read, because -B may come before the option that names the input
// format. An unknown architecture is fatal, but -B with any other input format, or none, is only
// warned about and ignored.
void binary_architecture(const char *input_target, const char *arch_name) {
  if (!arch_name) return;
  if (input_target && strcmp(input_target, "binary") == 0) {
    const tarn_arch_info *arch = tarn_find_arch_by_name(arch_name);
    if (!arch) tool_fatal(_("architecture %s unknown"), arch_name);
    // Goes into a variable of the library rather than into recast, and has to be set before the
    // copy starts.
    tarn_binary_input_arch = arch->arch;
  } else {
    tool_error(_("Warning: input target 'binary' required for binary architecture parameter."));
    tool_error(_(" Argument %s ignored"), arch_name);
  }
}

// Reports address changes whose record was never marked as used. One --change-section-address
// option can give two lines, one for each address, under the separate VMA and LMA option names.
void warn_unused_section_changes() {
  for (section_option_record *r = recast.section_records; r; r = r->next) {
    if (r->used) continue;
    char text[32];
    if (r->change_vma != CHANGE_IGNORE) {
      snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(r->vma_value));
      // The value is printed as stored, so a decrease appears as an addition: an unused
      // ".text-0x10" is reported as ".text+0xfffffff0".
      tool_error(_("%s %s%c0x%s never used"), "--change-section-vma", r->name,
                 r->change_vma == CHANGE_SET ? '=' : '+', text);
    }
    if (r->change_lma != CHANGE_IGNORE) {
      snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(r->lma_value));
      tool_error(_("%s %s%c0x%s never used"), "--change-section-lma", r->name,
                 r->change_lma == CHANGE_SET ? '=' : '+', text);
    }
  }
}

}  // namespace

// Reads the options and then makes exactly one copy, unlike strip mode with its list of files. It
// returns 0 and leaves the outcome in recast.status.
int copy_mode_main(int argc, char **argv) {
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *binary_arch = nullptr;
  bool show_version = false;
  bool show_info = false;
  // Warnings are on unless switched off; of several such options the last one counts. It stays
  // local because only the check after the copy needs it.
  bool change_warnings = true;
  int c;
  while ((c = parse_long_options(argc, argv, "b:B:i:I:j:K:N:s:O:d:F:L:G:R:SpgxXHhVvW:",
                                 copy_options_table, nullptr)) != -1) {
    switch (c) {
      case 'b':
        recast.copy_byte = atoi(option_argument);
        // Only the lower bound can be tested here. The upper one depends on -i, which may still
        // follow, and is tested after the loop.
        if (recast.copy_byte < 0) tool_fatal(_("byte number must be non-negative"));
        break;
      case 'B': binary_arch = option_argument; break;
      case 'i':
        recast.interleave = atoi(option_argument);
        if (recast.interleave < 1) tool_fatal(_("interleave must be positive"));
        break;
      case 'I':
      // In this mode -s and -d are further letters for the input and output formats, not the strip
      // choices they are in strip mode.
      case 's': input_target = option_argument; break;
      case 'O':
      case 'd': output_target = option_argument; break;
      case 'F': input_target = output_target = option_argument; break;
      case 'j': {
        // Both -j and -R work on the shared record of the section. Whichever comes second finds
        // the other's mark and ends the program, so the order on the command line does not matter.
        section_option_record *record = section_option_find(option_argument, true);
        if (record->remove) tool_fatal(_("%s both copied and removed"), option_argument);
        record->copy = true;
        // Tells that at least one section was chosen by name, so this need not be found out by
        // walking the records.
        recast.sections_copied = true;
        break;
      }
      case 'R': {
        section_option_record *record = section_option_find(option_argument, true);
        if (record->copy) tool_fatal(_("%s both copied and removed"), option_argument);
        record->remove = true;
        recast.sections_removed = true;
        break;
      }
      case 'S': recast.strip = STRIP_ALL; break;
      case 'g': recast.strip = STRIP_DEBUG; break;
      case OPT_STRIP_UNNEEDED: recast.strip = STRIP_UNNEEDED; break;
      case 'K': symbol_list_add(option_argument, &recast.keep_symbols); break;
      case 'N': symbol_list_add(option_argument, &recast.strip_symbols); break;
      case 'L': symbol_list_add(option_argument, &recast.localize_symbols); break;
      case 'G': symbol_list_add(option_argument, &recast.keepglobal_symbols); break;
      case 'W': symbol_list_add(option_argument, &recast.weaken_symbols); break;
      case 'p': recast.preserve_dates = true; break;
      case 'x': recast.discard = LOCALS_ALL; break;
      case 'X': recast.discard = LOCALS_START_L; break;
      case 'v': recast.verbose = true; break;
      case 'V': show_version = true; break;
      case OPT_INFO: show_info = true; break;
      case OPT_WEAKEN: recast.weaken_all = true; break;
      case OPT_ADD_SECTION: add_section_option(option_argument); break;
      case OPT_CHANGE_START:
        recast.change_start =
            static_cast<uint32_t>(parse_address_option(option_argument, "--change-start"));
        break;
      case OPT_CHANGE_ADDRESSES:
        recast.change_section_address =
            static_cast<uint32_t>(parse_address_option(option_argument, "--change-addresses"));
        // The start address moves by the same amount. This replaces an earlier --change-start,
        // while a later one replaces this value and leaves the section change as it is.
        recast.change_start = recast.change_section_address;
        break;
      case OPT_CHANGE_SECTION_ADDRESS:
        parse_section_change(option_argument, "--change-section-address", true, true);
        break;
      case OPT_CHANGE_SECTION_LMA:
        parse_section_change(option_argument, "--change-section-lma", false, true);
        break;
      case OPT_CHANGE_SECTION_VMA:
        parse_section_change(option_argument, "--change-section-vma", true, false);
        break;
      case OPT_CHANGE_WARNINGS: change_warnings = true; break;
      case OPT_NO_CHANGE_WARNINGS: change_warnings = false; break;
      case OPT_ALT_MACHINE_CODE:
        recast.alt_machine_code = atoi(option_argument);
        // Indexes count from 1. Text that is not a number reads as 0 and is refused here as well.
        if (recast.alt_machine_code <= 0)
          tool_fatal(_("alternate machine code index must be positive"));
        break;
      case OPT_CHANGE_LEADING_CHAR: recast.change_leading_char = true; break;
      case OPT_REMOVE_LEADING_CHAR: recast.remove_leading_char = true; break;
      case OPT_DEBUGGING: recast.convert_debugging = true; break;
      case OPT_GAP_FILL: gap_fill_option(option_argument); break;
      case OPT_PAD_TO:
        recast.pad_to = static_cast<uint32_t>(parse_address_option(option_argument, "--pad-to"));
        // Address 0 can be given too, so a flag records the request, as it does for the gap fill
        // and the start address.
        recast.pad_to_set = true;
        break;
      // This prefix and the two below are borrowed from the command line without a copy. Repeating
      // one of these options replaces the earlier prefix rather than adding to it.
      case OPT_PREFIX_SYMBOLS: recast.symbol_prefix = option_argument; break;
      case OPT_PREFIX_SECTIONS: recast.section_prefix = option_argument; break;
      case OPT_PREFIX_ALLOC_SECTIONS: recast.alloc_section_prefix = option_argument; break;
      case OPT_REDEFINE_SYM: redefine_option(option_argument); break;
      case OPT_RENAME_SECTION: rename_option(option_argument); break;
      case OPT_SET_SECTION_FLAGS: set_section_flags_option(option_argument); break;
      case OPT_SET_START:
        recast.set_start =
            static_cast<uint32_t>(parse_address_option(option_argument, "--set-start"));
        recast.set_start_set = true;
        break;
      case OPT_SREC_LEN:
        // The record length and the S3 choice are kept in variables of the library's S-record
        // code, not in recast.
        tarn_srec_record_length =
            static_cast<unsigned>(parse_address_option(option_argument, "--srec-len"));
        break;
      case OPT_SREC_FORCES3: tarn_srec_force_s3 = true; break;
      // Names from a file join the same list as names given singly, so -N and --strip-symbols can
      // be mixed and repeated. The other four list options work the same way.
      case OPT_STRIP_SYMBOLS: symbol_list_add_file(option_argument, &recast.strip_symbols); break;
      case OPT_KEEP_SYMBOLS: symbol_list_add_file(option_argument, &recast.keep_symbols); break;
      case OPT_LOCALIZE_SYMBOLS:
        symbol_list_add_file(option_argument, &recast.localize_symbols);
        break;
      case OPT_KEEP_GLOBAL_SYMBOLS:
        symbol_list_add_file(option_argument, &recast.keepglobal_symbols);
        break;
      case OPT_WEAKEN_SYMBOLS: symbol_list_add_file(option_argument, &recast.weaken_symbols); break;
      case 'H':
      case 'h': print_copy_usage(stdout, 0);
      default: print_copy_usage(stderr, 1);
    }
  }
  if (show_info) {
    recast.status = print_info();
    return 0;
  }
  if (show_version) print_tool_version("recast");

  // Bytes are counted from 0 within a block: with -i 4 the numbers 0 to 3 are valid and -b 4 is
  // refused.
  if (recast.copy_byte >= recast.interleave)
    tool_fatal(_("byte number must be less than interleave"));
  int first = option_next_index;
  // One name asks for a copy in place, two for an input and an output; anything else is a usage
  // error.
  if (first == argc || argc - first > 2) print_copy_usage(stderr, 1);
  const char *input_name = argv[first];
  const char *output_name = first + 1 < argc ? argv[first + 1] : nullptr;

  // The counterpart of strip mode's default: without a strip or discard choice, a copy removes no
  // symbols on its own account. With a discard rule the choice stays undefined.
  if (recast.strip == STRIP_UNDEF && recast.discard == LOCALS_UNDEF) recast.strip = STRIP_NONE;
  if (!output_target) output_target = input_target;
  // Must come after the loop, when both values are final, and before the copy that reads the
  // setting.
  binary_architecture(input_target, binary_arch);

  struct stat input_status;
  // With a single input there is nothing left to go on with, so the failure is fatal here, where
  // strip mode would count it and take the next file.
  if (recast.preserve_dates && stat(input_name, &input_status) != 0)
    tool_fatal(_("Cannot stat: %s: %s"), input_name, strerror(errno));

  const struct stat *dates = recast.preserve_dates ? &input_status : nullptr;
  // The names are compared as text. Giving the same name twice therefore means a copy in place,
  // just as if the output had been left out.
  if (output_name && strcmp(output_name, input_name) != 0)
    recast.status = copy_to_output(input_name, output_name, input_target, output_target, dates);
  else
    recast.status = copy_in_place(input_name, input_target, output_target, dates);
  // A failed debugging conversion does not stop the copy, so the output may already be installed.
  // Raising the status afterwards reports the failure without discarding that file.
  if (recast.debugging_failed) recast.status = 1;

  // Has to follow the copy, since before it no record can have been matched with a section of the
  // input.
  if (change_warnings) warn_unused_section_changes();
  return 0;
}

// --- start-up ------------------------------------------------------------------

int strip_main(int argc, char **argv, int mode_word) {
  kavo_start_messages("trove", kavo_settings.localedir);
  // A writable copy, because an ending may be cut off below. It is never freed, as the program
  // name used in messages points to it. The fixed word covers a start without any arguments.
  char *name = strdup_or_die(argc > 0 ? argv[0] : "strip");
  tool_program_name = name;
  alloc_set_program_name(name);
  // Both start as undefined, so that each mode can tell an option that was given from one left
  // open and apply its own default.
  recast.strip = STRIP_UNDEF;
  recast.discard = LOCALS_UNDEF;
  tarn_library_init();
  tool_set_default_target();

  // A positive mode word means strip mode and zero means copy mode; a negative one leaves the
  // choice to the program's name.
  bool strip_mode = mode_word > 0;
  if (mode_word < 0) {
    size_t length = strlen(name);
    // The ending is cut in place, so messages lose it too. The length test keeps at least one
    // character: "x-STRIP.exe" becomes "x-STRIP", ends with "strip" in any case, and selects strip
    // mode, while "recast.exe" selects copy mode.
    if (length > 4 && ends_with_ignoring_case(name, ".exe")) name[length - 4] = '\0';
    strip_mode = strlen(name) >= 5 && ends_with_ignoring_case(name, "strip");
  }
  if (strip_mode)
    strip_mode_main(argc, argv);
  else
    copy_mode_main(argc, argv);
  // Both modes return 0 in any event, so their results are ignored and the shared status is what
  // the program exits with.
  return recast.status;
}
