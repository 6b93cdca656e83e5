/*
 * Turns the linker's command line into settings in knit_config and link_info, input files and
 * parsed scripts. One table of rows feeds both the option scanner and the help text.
 * parse_knit_options builds the scanner's arrays from it, lets the emulation extend them, rewrites
 * a few awkward arguments and then scans from left to right, offering arguments and codes to the
 * emulation before apply_option acts on them. Options take effect as they are met, so their order
 * matters: a later one can replace an earlier choice, and a script is parsed at the spot where it
 * is named.
 */
#include "knit/knitopts.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitemul.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitgram.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "knit/knitoutput.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/hash.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/demangle.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/options.h"

// Codes of the options without a short letter.
enum : int {
  // Starting at 150 keeps these codes clear of the ASCII characters that stand for short options,
  // and of 1 and '?', which parse_knit_options tests for. A lower start could make two different
  // options reach the same case of apply_option.
  OPTION_ASSERT = 150,
  OPTION_CALL_SHARED,
  OPTION_CREF,
  OPTION_DEFSYM,
  OPTION_DEMANGLE,
  OPTION_DYNAMIC_LINKER,
  OPTION_EB,
  OPTION_EL,
  OPTION_EMBEDDED_RELOCS,
  OPTION_EXPORT_DYNAMIC,
  OPTION_HELP,
  OPTION_IGNORE,
  OPTION_MAP,
  OPTION_NO_DEMANGLE,
  OPTION_NO_KEEP_MEMORY,
  OPTION_NO_WARN_MISMATCH,
  OPTION_NOINHIBIT_EXEC,
  OPTION_NON_SHARED,
  OPTION_NO_WHOLE_ARCHIVE,
  OPTION_OFORMAT,
  OPTION_RELAX,
  OPTION_RETAIN_SYMBOLS_FILE,
  OPTION_RPATH,
  OPTION_RPATH_LINK,
  OPTION_SHARED,
  OPTION_SONAME,
  OPTION_SORT_COMMON,
  OPTION_STATS,
  OPTION_SYMBOLIC,
  OPTION_TASK_LINK,
  OPTION_TBSS,
  OPTION_TDATA,
  OPTION_TTEXT,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_UR,
  OPTION_VERBOSE,
  OPTION_VERSION,
  OPTION_VERSION_SCRIPT,
  OPTION_VERSION_EXPORTS_SECTION,
  OPTION_WARN_COMMON,
  OPTION_WARN_CONSTRUCTORS,
  OPTION_WARN_FATAL,
  OPTION_WARN_MULTIPLE_GP,
  OPTION_WARN_ONCE,
  OPTION_WARN_SECTION_ALIGN,
  OPTION_SPLIT_BY_RELOC,
  OPTION_SPLIT_BY_FILE,
  OPTION_WHOLE_ARCHIVE,
  OPTION_WRAP,
  OPTION_FORCE_EXE_SUFFIX,
  OPTION_GC_SECTIONS,
  OPTION_NO_GC_SECTIONS,
  OPTION_CHECK_SECTIONS,
  OPTION_NO_CHECK_SECTIONS,
  OPTION_MPC860C0,
  OPTION_NO_UNDEFINED,
  OPTION_INIT,
  OPTION_FINI,
  OPTION_SECTION_START,
  OPTION_UNIQUE,
  OPTION_TARGET_HELP,
  OPTION_ALLOW_SHLIB_UNDEFINED,
  OPTION_NO_ALLOW_SHLIB_UNDEFINED,
  OPTION_ALLOW_MULTIPLE_DEFINITION,
  OPTION_NO_UNDEFINED_VERSION,
  OPTION_DISCARD_NONE,
  OPTION_SPARE_DYNAMIC_TAGS,
  OPTION_NO_DEFINE_COMMON,
  OPTION_NOSTDLIB,
  OPTION_NO_OMAGIC,
  OPTION_STRIP_DISCARDED,
  OPTION_NO_STRIP_DISCARDED,
  OPTION_ACCEPT_UNKNOWN_INPUT_ARCH,
  OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH,
};
// The list has 74 codes, so the last is 150 + 73 = 223. Adding or removing a code breaks the build
// here until the number is changed with it.
static_assert(OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH == 223);

namespace {
// One-letter names keep a table row on one line. A plain 0 in the same column stands for an option
// without an argument.
constexpr int R = OPTION_REQUIRED_ARGUMENT;
constexpr int O = OPTION_OPTIONAL_ARGUMENT;
}  // namespace

// One row an option, in the order the help lists them; rows without help
// text are aliases of the row above.
const knit_option knit_options[119] = {
  {nullptr,                        R, 0,                      'a', "KEYWORD",     N_("Shared library control for HP/UX compatibility"), ONE_DASH},
  {"architecture",                 R, 'A',                    'A', "ARCH",        N_("Set architecture"), TWO_DASHES},
  {"format",                       R, 'b',                    'b', "TARGET",      N_("Specify target for following input files"), TWO_DASHES},
  {"mri-script",                   R, 'c',                    'c', "FILE",        N_("Read MRI format linker script"), TWO_DASHES},
  {"dc",                           0, 'd',                    'd', nullptr,       N_("Force common symbols to be defined"), ONE_DASH},
  {"dp",                           0, 'd',                    0,   nullptr,       nullptr, ONE_DASH},
  {"entry",                        R, 'e',                    'e', "ADDRESS",     N_("Set start address"), TWO_DASHES},
  {"export-dynamic",               0, OPTION_EXPORT_DYNAMIC,  'E', nullptr,       N_("Export all dynamic symbols"), TWO_DASHES},
  {"EB",                           0, OPTION_EB,              0,   nullptr,       N_("Link big-endian objects"), ONE_DASH},
  {"EL",                           0, OPTION_EL,              0,   nullptr,       N_("Link little-endian objects"), ONE_DASH},
  {"auxiliary",                    R, 'f',                    'f', "SHLIB",       N_("Auxiliary filter for shared object symbol table"), TWO_DASHES},
  {"filter",                       R, 'F',                    'F', "SHLIB",       N_("Filter for shared object symbol table"), TWO_DASHES},
  {nullptr,                        0, 0,                      'g', nullptr,       N_("Ignored"), ONE_DASH},
  {"gpsize",                       R, 'G',                    'G', "SIZE",        N_("Small data size (if no size, same as --shared)"), TWO_DASHES},
  {"soname",                       R, OPTION_SONAME,          'h', "FILENAME",    N_("Set internal name of shared library"), ONE_DASH},
  {"dynamic-linker",               R, OPTION_DYNAMIC_LINKER,  'I', "PROGRAM",     N_("Set PROGRAM as the dynamic linker to use"), TWO_DASHES},
  {"library",                      R, 'l',                    'l', "LIBNAME",     N_("Search for library LIBNAME"), TWO_DASHES},
  {"library-path",                 R, 'L',                    'L', "DIRECTORY",   N_("Add DIRECTORY to library search path"), TWO_DASHES},
  {nullptr,                        R, 0,                      'm', "EMULATION",   N_("Set emulation"), ONE_DASH},
  {"print-map",                    0, 'M',                    'M', nullptr,       N_("Print map file on standard output"), TWO_DASHES},
  {"nmagic",                       0, 'n',                    'n', nullptr,       N_("Do not page align data"), TWO_DASHES},
  {"omagic",                       0, 'N',                    'N', nullptr,       N_("Do not page align data, do not make text readonly"), EXACTLY_TWO_DASHES},
  {"no-omagic",                    0, OPTION_NO_OMAGIC,       0,   nullptr,       N_("Page align data, make text readonly"), EXACTLY_TWO_DASHES},
  {"output",                       R, 'o',                    'o', "FILE",        N_("Set output file name"), EXACTLY_TWO_DASHES},
  {nullptr,                        R, 0,                      'O', nullptr,       N_("Optimize output file"), ONE_DASH},
  {"Qy",                           0, OPTION_IGNORE,          0,   nullptr,       N_("Ignored for SVR4 compatibility"), ONE_DASH},
  {"emit-relocs",                  0, 'q',                    'q', nullptr,       N_("Generate relocations in final output"), TWO_DASHES},
  {"relocateable",                 0, 'r',                    'r', nullptr,       N_("Generate relocateable output"), TWO_DASHES},
  {nullptr,                        0, 0,                      'i', nullptr,       nullptr, ONE_DASH},
  {"just-symbols",                 R, 'R',                    'R', "FILE",        N_("Just link symbols (if directory, same as --rpath)"), TWO_DASHES},
  {"strip-all",                    0, 's',                    's', nullptr,       N_("Strip all symbols"), TWO_DASHES},
  {"strip-debug",                  0, 'S',                    'S', nullptr,       N_("Strip debugging symbols"), TWO_DASHES},
  {"strip-discarded",              0, OPTION_STRIP_DISCARDED, 0,   nullptr,       N_("Strip symbols in discarded sections"), TWO_DASHES},
  {"no-strip-discarded",           0, OPTION_NO_STRIP_DISCARDED, 0, nullptr,      N_("Do not strip symbols in discarded sections"), TWO_DASHES},
  {"trace",                        0, 't',                    't', nullptr,       N_("Trace file opens"), TWO_DASHES},
  {"script",                       R, 'T',                    'T', "FILE",        N_("Read linker script"), TWO_DASHES},
  {"undefined",                    R, 'u',                    'u', "SYMBOL",      N_("Start with undefined reference to SYMBOL"), TWO_DASHES},
  {"unique",                       O, OPTION_UNIQUE,          0,   "[=SECTION]",  N_("Don't merge input [SECTION | orphan] sections"), TWO_DASHES},
  {"Ur",                           0, OPTION_UR,              0,   nullptr,       N_("Build global constructor/destructor tables"), ONE_DASH},
  {"version",                      0, OPTION_VERSION,         'v', nullptr,       N_("Print version information"), TWO_DASHES},
  {nullptr,                        0, 0,                      'V', nullptr,       N_("Print version and emulation information"), ONE_DASH},
  {"discard-all",                  0, 'x',                    'x', nullptr,       N_("Discard all local symbols"), TWO_DASHES},
  {"discard-locals",               0, 'X',                    'X', nullptr,       N_("Discard temporary local symbols (default)"), TWO_DASHES},
  {"discard-none",                 0, OPTION_DISCARD_NONE,    0,   nullptr,       N_("Don't discard any local symbols"), TWO_DASHES},
  {"trace-symbol",                 R, 'y',                    'y', "SYMBOL",      N_("Trace mentions of SYMBOL"), TWO_DASHES},
  {nullptr,                        R, 0,                      'Y', "PATH",        N_("Default search path for Solaris compatibility"), ONE_DASH},
  {"start-group",                  0, '(',                    '(', nullptr,       N_("Start a group"), TWO_DASHES},
  {"end-group",                    0, ')',                    ')', nullptr,       N_("End a group"), TWO_DASHES},
  {"accept-unknown-input-arch",    0, OPTION_ACCEPT_UNKNOWN_INPUT_ARCH, 0, nullptr, N_("Accept input files whose architecture cannot be determined"), TWO_DASHES},
  {"no-accept-unknown-input-arch", 0, OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH, 0, nullptr, N_("Reject input files whose architecture is unknown"), TWO_DASHES},
  {"assert",                       R, OPTION_ASSERT,          0,   "KEYWORD",     N_("Ignored for SunOS compatibility"), ONE_DASH},
  {"Bdynamic",                     0, OPTION_CALL_SHARED,     0,   nullptr,       N_("Link against shared libraries"), ONE_DASH},
  {"dy",                           0, OPTION_CALL_SHARED,     0,   nullptr,       nullptr, ONE_DASH},
  {"call_shared",                  0, OPTION_CALL_SHARED,     0,   nullptr,       nullptr, ONE_DASH},
  {"Bstatic",                      0, OPTION_NON_SHARED,      0,   nullptr,       N_("Do not link against shared libraries"), ONE_DASH},
  {"dn",                           0, OPTION_NON_SHARED,      0,   nullptr,       nullptr, ONE_DASH},
  {"non_shared",                   0, OPTION_NON_SHARED,      0,   nullptr,       nullptr, ONE_DASH},
  {"static",                       0, OPTION_NON_SHARED,      0,   nullptr,       nullptr, ONE_DASH},
  {"Bsymbolic",                    0, OPTION_SYMBOLIC,        0,   nullptr,       N_("Bind global references locally"), ONE_DASH},
  {"check-sections",               0, OPTION_CHECK_SECTIONS,  0,   nullptr,       N_("Check section addresses for overlaps (default)"), TWO_DASHES},
  {"no-check-sections",            0, OPTION_NO_CHECK_SECTIONS, 0, nullptr,       N_("Do not check section addresses for overlaps"), TWO_DASHES},
  {"cref",                         0, OPTION_CREF,            0,   nullptr,       N_("Output cross reference table"), TWO_DASHES},
  {"defsym",                       R, OPTION_DEFSYM,          0,   "SYMBOL=EXPRESSION", N_("Define a symbol"), TWO_DASHES},
  {"demangle",                     O, OPTION_DEMANGLE,        0,   "[=STYLE]",    N_("Demangle symbol names [using STYLE]"), TWO_DASHES},
  {"embedded-relocs",              0, OPTION_EMBEDDED_RELOCS, 0,   nullptr,       N_("Generate embedded relocs"), TWO_DASHES},
  {"fini",                         R, OPTION_FINI,            0,   "SYMBOL",      N_("Call SYMBOL at unload-time"), ONE_DASH},
  {"force-exe-suffix",             0, OPTION_FORCE_EXE_SUFFIX, 0,  nullptr,       N_("Force generation of file with .exe suffix"), TWO_DASHES},
  {"gc-sections",                  0, OPTION_GC_SECTIONS,     0,   nullptr,       N_("Remove unused sections (on some targets)"), TWO_DASHES},
  {"no-gc-sections",               0, OPTION_NO_GC_SECTIONS,  0,   nullptr,       N_("Don't remove unused sections (default)"), TWO_DASHES},
  {"help",                         0, OPTION_HELP,            0,   nullptr,       N_("Print option help"), TWO_DASHES},
  {"init",                         R, OPTION_INIT,            0,   "SYMBOL",      N_("Call SYMBOL at load-time"), ONE_DASH},
  {"Map",                          R, OPTION_MAP,             0,   "FILE",        N_("Write a map file"), ONE_DASH},
  {"no-define-common",             0, OPTION_NO_DEFINE_COMMON, 0,  nullptr,       N_("Do not define Common storage"), TWO_DASHES},
  {"no-demangle",                  0, OPTION_NO_DEMANGLE,     0,   nullptr,       N_("Do not demangle symbol names"), TWO_DASHES},
  {"no-keep-memory",               0, OPTION_NO_KEEP_MEMORY,  0,   nullptr,       N_("Use less memory and more disk I/O"), TWO_DASHES},
  {"no-undefined",                 0, OPTION_NO_UNDEFINED,    0,   nullptr,       N_("Allow no undefined symbols"), TWO_DASHES},
  {"allow-shlib-undefined",        0, OPTION_ALLOW_SHLIB_UNDEFINED, 0, nullptr,   N_("Allow undefined symbols in shared objects (the default)"), TWO_DASHES},
  {"no-allow-shlib-undefined",     0, OPTION_NO_ALLOW_SHLIB_UNDEFINED, 0, nullptr, N_("Do not allow undefined symbols in shared objects"), TWO_DASHES},
  {"allow-multiple-definition",    0, OPTION_ALLOW_MULTIPLE_DEFINITION, 0, nullptr, N_("Allow multiple definitions"), TWO_DASHES},
  {"no-undefined-version",         0, OPTION_NO_UNDEFINED_VERSION, 0, nullptr,    N_("Disallow undefined version"), TWO_DASHES},
  {"no-warn-mismatch",             0, OPTION_NO_WARN_MISMATCH, 0,  nullptr,       N_("Don't warn about mismatched input files"), TWO_DASHES},
  {"no-whole-archive",             0, OPTION_NO_WHOLE_ARCHIVE, 0,  nullptr,       N_("Turn off --whole-archive"), TWO_DASHES},
  {"noinhibit-exec",               0, OPTION_NOINHIBIT_EXEC,  0,   nullptr,       N_("Create an output file even if errors occur"), TWO_DASHES},
  {"noinhibit_exec",               0, OPTION_NOINHIBIT_EXEC,  0,   nullptr,       nullptr, NO_HELP},
  {"nostdlib",                     0, OPTION_NOSTDLIB,        0,   nullptr,       N_("Only use library directories specified on\n\t\t\t\tthe command line"), ONE_DASH},
  {"oformat",                      R, OPTION_OFORMAT,         0,   "TARGET",      N_("Specify target of output file"), EXACTLY_TWO_DASHES},
  {"qmagic",                       0, OPTION_IGNORE,          0,   nullptr,       N_("Ignored for Linux compatibility"), ONE_DASH},
  {"relax",                        0, OPTION_RELAX,           0,   nullptr,       N_("Relax branches on certain targets"), TWO_DASHES},
  {"retain-symbols-file",          R, OPTION_RETAIN_SYMBOLS_FILE, 0, "FILE",      N_("Keep only symbols listed in FILE"), TWO_DASHES},
  {"rpath",                        R, OPTION_RPATH,           0,   "PATH",        N_("Set runtime shared library search path"), ONE_DASH},
  {"rpath-link",                   R, OPTION_RPATH_LINK,      0,   "PATH",        N_("Set link time shared library search path"), ONE_DASH},
  {"shared",                       0, OPTION_SHARED,          0,   nullptr,       N_("Create a shared library"), ONE_DASH},
  {"Bshareable",                   0, OPTION_SHARED,          0,   nullptr,       nullptr, ONE_DASH},
  {"sort-common",                  0, OPTION_SORT_COMMON,     0,   nullptr,       N_("Sort common symbols by size"), TWO_DASHES},
  {"sort_common",                  0, OPTION_SORT_COMMON,     0,   nullptr,       nullptr, NO_HELP},
  {"spare-dynamic-tags",           R, OPTION_SPARE_DYNAMIC_TAGS, 0, "COUNT",      N_("How many tags to reserve in .dynamic section"), TWO_DASHES},
  {"split-by-file",                O, OPTION_SPLIT_BY_FILE,   0,   "[=SIZE]",     N_("Split output sections every SIZE octets"), TWO_DASHES},
  {"split-by-reloc",               O, OPTION_SPLIT_BY_RELOC,  0,   "[=COUNT]",    N_("Split output sections every COUNT relocs"), TWO_DASHES},
  {"stats",                        0, OPTION_STATS,           0,   nullptr,       N_("Print memory usage statistics"), TWO_DASHES},
  {"target-help",                  0, OPTION_TARGET_HELP,     0,   nullptr,       N_("Display target specific options"), TWO_DASHES},
  {"task-link",                    R, OPTION_TASK_LINK,       0,   "SYMBOL",      N_("Do task level linking"), TWO_DASHES},
  {"traditional-format",           0, OPTION_TRADITIONAL_FORMAT, 0, nullptr,      N_("Use same format as native linker"), TWO_DASHES},
  {"section-start",                R, OPTION_SECTION_START,   0,   "SECTION=ADDRESS", N_("Set address of named section"), TWO_DASHES},
  {"Tbss",                         R, OPTION_TBSS,            0,   "ADDRESS",     N_("Set address of .bss section"), ONE_DASH},
  {"Tdata",                        R, OPTION_TDATA,           0,   "ADDRESS",     N_("Set address of .data section"), ONE_DASH},
  {"Ttext",                        R, OPTION_TTEXT,           0,   "ADDRESS",     N_("Set address of .text section"), ONE_DASH},
  {"verbose",                      0, OPTION_VERBOSE,         0,   nullptr,       N_("Output lots of information during link"), TWO_DASHES},
  {"dll-verbose",                  0, OPTION_VERBOSE,         0,   nullptr,       nullptr, NO_HELP},
  {"version-script",               R, OPTION_VERSION_SCRIPT,  0,   "FILE",        N_("Read version information script"), TWO_DASHES},
  {"version-exports-section",      R, OPTION_VERSION_EXPORTS_SECTION, 0, "SYMBOL", N_("Take export symbols list from .exports, using\n\t\t\t\tSYMBOL as the version."), TWO_DASHES},
  {"warn-common",                  0, OPTION_WARN_COMMON,     0,   nullptr,       N_("Warn about duplicate common symbols"), TWO_DASHES},
  {"warn-constructors",            0, OPTION_WARN_CONSTRUCTORS, 0, nullptr,       N_("Warn if global constructors/destructors are seen"), TWO_DASHES},
  {"warn-multiple-gp",             0, OPTION_WARN_MULTIPLE_GP, 0,  nullptr,       N_("Warn if the multiple GP values are used"), TWO_DASHES},
  {"warn-once",                    0, OPTION_WARN_ONCE,       0,   nullptr,       N_("Warn only once per undefined symbol"), TWO_DASHES},
  {"warn-section-align",           0, OPTION_WARN_SECTION_ALIGN, 0, nullptr,      N_("Warn if start of section changes due to alignment"), TWO_DASHES},
  {"fatal-warnings",               0, OPTION_WARN_FATAL,      0,   nullptr,       N_("Treat warnings as errors"), TWO_DASHES},
  {"whole-archive",                0, OPTION_WHOLE_ARCHIVE,   0,   nullptr,       N_("Include all objects from following archives"), TWO_DASHES},
  {"wrap",                         R, OPTION_WRAP,            0,   "SYMBOL",      N_("Use wrapper functions for SYMBOL"), TWO_DASHES},
  {"mpc860c0",                     O, OPTION_MPC860C0,        0,   "[=WORDS]",    N_("Modify problematic branches in last WORDS (1-10,\n\t\t\t\tdefault 5) words of a page"), TWO_DASHES},
};

namespace {

// Set between "(" and ")" on the command line. open_group and close_group use it to refuse nesting
// and a stray end, and parse_knit_options uses it to close a group that is still open when the
// arguments run out.
bool group_open = false;
// An owned copy of the latest -Y argument. It is held back until the scan has finished and only
// then split into directories, so a second -Y replaces the first instead of adding to it.
char *solaris_search_path = nullptr;
// The argument index before the option just scanned.
int option_start_index = 0;

// Base 0 lets the text pick its own base: "10" gives 10, "0x10" gives 16 and "010" gives 8. On
// return *end points at the first character not used, so a caller that wants nothing but a number
// must check that it is the terminating null.
unsigned long unsigned_by_prefix(const char *text, const char **end) {
  char *rest = nullptr;
  unsigned long value = strtoul(text, &rest, 0);
  *end = rest;
  return value;
}

// Marks the group open after telling the script language. A second "(" before a ")" ends the run
// at the message, so lang_open_group is not reached with a group already open.
void open_group() {
  if (group_open) error_msg(_("%P%F: may not nest groups (--help for usage)\n"));
  lang_open_group();
  group_open = true;
}

// Serves both the ")" option and the end of the command line. The flag is cleared last, so that a
// new group may follow on the same command line.
void close_group() {
  if (!group_open) error_msg(_("%P%F: group ended before it began (--help for usage)\n"));
  lang_close_group();
  group_open = false;
}

// An ":"-separated list that already holds a path keeps a single copy.
bool path_list_holds(const char *list, const char *path) {
  // Compares whole entries, not prefixes: in "/usr/lib64:/lib" the path "/usr/lib" is not found,
  // because the first entry has 10 characters and the path has 8. The length test must come before
  // strncmp, which would accept the first 8 characters.
  size_t length = strlen(path);
  for (const char *entry = list; entry != nullptr;) {
    const char *end = strchr(entry, ':');
    size_t entry_length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
    if (entry_length == length && strncmp(entry, path, length) == 0) return true;
    entry = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// Takes over the old list, which must be null or from the heap, and returns a new heap text: "/a"
// and "/b" give "/a:/b". The joined string is built before the free because it reads the old list.
// The caller must store the result in place of the pointer it passed.
char *append_path(char *list, const char *path) {
  if (list == nullptr) return strdup_or_die(path);
  std::string joined = std::string(list) + ":" + path;
  free(list);
  return strdup_or_die(joined.c_str());
}

// Keeps the first position of a repeated path, since a second mention changes nothing. Both -rpath
// and the directory form of -R come through here, while -rpath-link calls append_path directly and
// keeps repeats.
void add_rpath(const char *path) {
  if (knit_config.rpath == nullptr || !path_list_holds(knit_config.rpath, path))
    knit_config.rpath = append_path(knit_config.rpath, path);
}

// The filters form an array that ends with a null pointer and has no stored count, so the length
// is found by walking it on every call. The name is stored as a pointer, not copied, and must
// outlive the array.
void add_auxiliary_filter(const char *name) {
  size_t count = 0;
  if (knit_config.auxiliary_filters != nullptr)
    while (knit_config.auxiliary_filters[count] != nullptr) ++count;
  // Two slots beyond the present count hold the new name and the closing null. With two filters
  // already there, count is 2 and the array grows to four pointers: three names and the null. The
  // first call starts from a null array with count 0.
  knit_config.auxiliary_filters = static_cast<const char **>(
      realloc_or_die(knit_config.auxiliary_filters, (count + 2) * sizeof(const char *)));
  knit_config.auxiliary_filters[count] = name;
  knit_config.auxiliary_filters[count + 1] = nullptr;
}

// The kind travels in a global, so it must be set before script_parse starts. The caller has to
// supply the text first, through open_script_file or lex_include_string.
void parse_script_argument(script_input kind) {
  script_input_kind = kind;
  script_parse();
}

// Restores script_file after the nested parse, so reading a version script does not change which
// file the rest of the linker sees as its script. The -c and -T cases open their files without
// this step.
void read_version_script(const char *path) {
  FILE *kept = script_file;
  open_script_file(path);
  parse_script_argument(SCRIPT_INPUT_VERSION);
  script_file = kept;
}

// The expression is parsed by the script parser straight from the argument, so there is no file
// and the script file name is cleared first. parsing_defsym must be true for the length of the
// parse and false again afterwards, or later scripts would be taken for a --defsym text.
void parse_defsym(const char *text) {
  script_file_name = nullptr;
  lex_include_string(text);
  parsing_defsym = true;
  parse_script_argument(SCRIPT_INPUT_DEFSYM);
  parsing_defsym = false;
}

// Splits at the first "=": ".data=2000" gives the section ".data" and the hexadecimal address
// 0x2000. An argument without "=" ends the run before equals is used, and the second test refuses
// an empty name or an empty address.
void set_section_start(const char *argument) {
  const char *equals = strchr(argument, '=');
  if (equals == nullptr) error_msg(_("%P%F: invalid argument to option \"--section-start\"\n"));
  if (equals == argument || equals[1] == '\0')
    error_msg(_("%P%F: missing argument(s) to option \"--section-start\"\n"));
  std::string name(argument, equals - argument);
  // The local string is gone when this function returns, so the section name is passed on as a
  // statement_strdup copy.
  set_section_start_hex(statement_strdup(name.c_str()), equals + 1);
}

// Shared by -r and -i, which pass false, and by -Ur and --task-link, which pass true to have the
// constructor tables built. It also switches off paging, read-only text and dynamic linking, and
// an option such as --no-omagic or -Bdynamic given later can switch those back on.
void set_relocatable(bool constructors) {
  link_info.relocatable = 1;
  knit_config.build_constructors = constructors;
  knit_config.demand_paged = false;
  knit_config.text_read_only = false;
  knit_config.dynamic_link = false;
}

// A file that exists and is not a directory supplies symbols. A directory, or a path that stat
// cannot read, becomes a run path entry, so a run path need not exist on the machine that links.
void just_symbols_or_rpath(const char *file) {
  struct stat info;
  if (stat(file, &info) == 0 && !S_ISDIR(info.st_mode))
    add_input_file(file, INPUT_JUST_SYMBOLS, nullptr);
  else
    add_rpath(file);
}

// Without a style the current one stays in force and demangling is merely turned on. A named style
// must be known to demangle_style_by_name, whose 0 ends the run before the style is set.
void set_demangling(const char *style) {
  knit_config.demangle = true;
  if (style == nullptr) return;
  int value = demangle_style_by_name(style);
  if (value == 0) error_msg(_("%F%P: unknown demangling style `%s'"), style);
  demangle_set_style(value);
}

// The window is the number of words times 4: no argument means 5 words, so 20, and "3" gives 12.
// Counts outside 1 to 10 and text that is not a number come back from bounded_decimal as -1, which
// no valid count can equal. The option also turns relaxing on, with no need for --relax.
void set_mpc860c0(const char *words) {
  if (words == nullptr) {
    link_info.mpc860c0_window = 20;
  } else {
    int count = bounded_decimal(words, 1, 10, -1);
    if (count < 0) error_msg(_("%P%F: invalid argument to option \"mpc860c0\"\n"));
    link_info.mpc860c0_window = count * 4;
  }
  knit_config.relax = true;
}

// The whole argument must be a number, with its base read from the prefix: "0x10" gives 16, while
// "8k" stops at the "k" and ends the run.
void set_small_data_size(const char *text) {
  const char *end = nullptr;
  unsigned long value = unsigned_by_prefix(text, &end);
  if (*end != '\0') error_msg(_("%P%F: invalid number `%s'\n"), text);
  knit_config.small_data_size = static_cast<unsigned>(value);
}

// The rows' effects; false for a code no row has.
bool apply_option(int code, const char *argument) {
  // Letters and OPTION_ codes share this switch. A row whose code equals its letter needs one
  // case, as "--entry" and "-e" both give 'e'. A row whose code differs from its letter needs
  // both, as "--soname" gives OPTION_SONAME and "-h" gives 'h'. A new row in the table needs a
  // case here, or the option is accepted by the scanner and then refused by the default branch.
  switch (code) {
    case 'a':
      if (strcmp(argument, "archive") == 0)
        knit_config.dynamic_link = false;
      else if (strcmp(argument, "shared") == 0 || strcmp(argument, "default") == 0)
        knit_config.dynamic_link = true;
      else
        error_msg(_("%P%F: unrecognized -a option `%s'\n"), argument);
      break;
    case 'A': add_architecture_name(argument); break;
    case 'b': lang_add_target_statement(argument); break;
    // The script is opened and parsed at once, so its statements take effect before the arguments
    // that follow it. The same holds for -T.
    case 'c':
      open_script_file(argument);
      parse_script_argument(SCRIPT_INPUT_MRI);
      break;
    case 'd': knit_config.force_common_definition = true; break;
    case 'e': lang_set_entry_symbol(argument, true); break;
    case OPTION_EXPORT_DYNAMIC: case 'E': link_info.export_dynamic = 1; break;
    // endian_choice holds 1 for big-endian and 2 for little-endian, and the later of -EB and -EL
    // wins.
    case OPTION_EB: knit_config.endian_choice = 1; break;
    case OPTION_EL: knit_config.endian_choice = 2; break;
    case 'f': add_auxiliary_filter(argument); break;
    case 'F': knit_config.filter_shlib = argument; break;
    case 'g': break;
    case 'G': set_small_data_size(argument); break;
    case OPTION_SONAME: case 'h': knit_config.soname = argument; break;
    case OPTION_DYNAMIC_LINKER: case 'I': knit_config.interpreter = argument; break;
    case 'l': add_input_file(argument, INPUT_LIBRARY, nullptr); break;
    case 'L': add_library_path(argument, true); break;
    // choose_emulation_name reads -m in a scan of its own, so nothing is left to do here. The row
    // and this case must stay, so that the scanner takes the emulation's name as an argument and
    // not as an input file.
    case 'm': break;
    case 'M': knit_config.map_file_name = "-"; break;
    case 'n':
      knit_config.demand_paged = false;
      knit_config.dynamic_link = false;
      break;
    case 'N':
      knit_config.text_read_only = false;
      knit_config.demand_paged = false;
      knit_config.dynamic_link = false;
      break;
    // Undoes the text and paging changes of -N but leaves dynamic_link as it is. After "-N
    // --no-omagic" dynamic linking is still off, and -Bdynamic turns it on again.
    case OPTION_NO_OMAGIC:
      knit_config.text_read_only = true;
      knit_config.demand_paged = true;
      break;
    case 'o': set_output_name(argument, false); break;
    // Optimizing is on or off, without levels: "-O1" and "-O2" both set it, and "-O0" clears it.
    // An argument that starts with no number reads as 0 and clears it too.
    case 'O': {
      const char *end = nullptr;
      link_info.optimize = unsigned_by_prefix(argument, &end) != 0;
      break;
    }
    case OPTION_IGNORE: break;
    case 'q': link_info.emit_relocs = 1; break;
    case 'r': case 'i':
      // The scanner stays on the word while it reads a cluster of letters,
      // so a misspelt "-rpath" would silently become "-r -p ath".
      if (arg_index == option_start_index) error_msg(_("%P%F: bad -rpath option\n"));
      set_relocatable(false);
      break;
    case 'R': just_symbols_or_rpath(argument); break;
    case 's': link_info.strip = TARN_STRIP_ALL; break;
    case 'S': link_info.strip = TARN_STRIP_DEBUGGER; break;
    case OPTION_STRIP_DISCARDED: link_info.strip_discarded = 1; break;
    case OPTION_NO_STRIP_DISCARDED: link_info.strip_discarded = 0; break;
    case 't': knit_config.trace_files = true; break;
    case 'T':
      knit_config.script_given = true;
      open_script_file(argument);
      parse_script_argument(SCRIPT_INPUT_SCRIPT);
      break;
    case 'u': script_callbacks.add_undefined(argument); break;
    // With an argument the option names one section to keep apart, and it can be repeated for
    // more. Without one it sets the flag for orphan sections.
    case OPTION_UNIQUE:
      if (argument != nullptr)
        lang_add_unique_section(argument);
      else
        knit_config.unique_orphans = true;
      break;
    case OPTION_UR: set_relocatable(true); break;
    // The three version options differ in the level given to print_version: 0 for -v, 1 for -V and
    // 2 for --version. The first two let the link go on and record that the version has been
    // printed.
    case 'v':
      print_version(0);
      knit_config.version_printed = true;
      break;
    // There is no break after the exit, so this case relies on exit_after_cleanup not returning;
    // otherwise control would run on into -V. The same holds for --help and --target-help.
    case OPTION_VERSION:
      print_version(2);
      exit_after_cleanup(0);
    case 'V':
      print_version(1);
      knit_config.version_printed = true;
      break;
    case 'x': link_info.discard = TARN_DISCARD_ALL; break;
    case 'X': link_info.discard = TARN_DISCARD_LOCAL_LABELS; break;
    case OPTION_DISCARD_NONE: link_info.discard = TARN_DISCARD_NONE; break;
    case 'y': add_trace_symbol(argument); break;
    // A leading "P," is dropped, so "P,/usr/lib:/lib" is kept as "/usr/lib:/lib". The previous
    // copy is freed first because the latest -Y is the one that counts, and the list is split
    // after the scan.
    case 'Y': {
      if (strncmp(argument, "P,", 2) == 0) argument += 2;
      free(solaris_search_path);
      solaris_search_path = strdup_or_die(argument);
      break;
    }
    case '(': open_group(); break;
    case ')': close_group(); break;
    case OPTION_ACCEPT_UNKNOWN_INPUT_ARCH: accept_unknown_input_arch = true; break;
    case OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH: accept_unknown_input_arch = false; break;
    // The four known keywords are accepted without effect, and any other one ends the run.
    case OPTION_ASSERT:
      if (strcmp(argument, "definitions") != 0 && strcmp(argument, "nodefinitions") != 0 &&
          strcmp(argument, "nosymbolic") != 0 && strcmp(argument, "pure-text") != 0)
        error_msg(_("%P%F: unrecognized -assert option `%s'\n"), argument);
      break;
    case OPTION_CALL_SHARED: knit_config.dynamic_link = true; break;
    case OPTION_NON_SHARED: knit_config.dynamic_link = false; break;
    case OPTION_SYMBOLIC: link_info.symbolic = 1; break;
    case OPTION_CHECK_SECTIONS: knit_config.check_section_addresses = true; break;
    case OPTION_NO_CHECK_SECTIONS: knit_config.check_section_addresses = false; break;
    case OPTION_CREF:
      knit_config.cref = true;
      link_info.notice_all = 1;
      break;
    case OPTION_DEFSYM: parse_defsym(argument); break;
    case OPTION_DEMANGLE: set_demangling(argument); break;
    case OPTION_EMBEDDED_RELOCS: knit_config.embedded_relocs = true; break;
    case OPTION_FINI: link_info.fini_function = argument; break;
    case OPTION_FORCE_EXE_SUFFIX: knit_config.force_exe_suffix = true; break;
    case OPTION_GC_SECTIONS: knit_config.gc_sections = true; break;
    case OPTION_NO_GC_SECTIONS: knit_config.gc_sections = false; break;
    case OPTION_HELP:
      print_knit_help();
      exit_after_cleanup(0);
    case OPTION_INIT: link_info.init_function = argument; break;
    case OPTION_MAP: knit_config.map_file_name = argument; break;
    case OPTION_NO_DEFINE_COMMON: knit_config.inhibit_common_definition = true; break;
    case OPTION_NO_DEMANGLE: knit_config.demangle = false; break;
    case OPTION_NO_KEEP_MEMORY: link_info.keep_memory = 0; break;
    case OPTION_NO_UNDEFINED: link_info.no_undefined = 1; break;
    case OPTION_ALLOW_SHLIB_UNDEFINED: link_info.allow_shlib_undefined = 1; break;
    case OPTION_NO_ALLOW_SHLIB_UNDEFINED: link_info.allow_shlib_undefined = 0; break;
    case OPTION_ALLOW_MULTIPLE_DEFINITION: link_info.allow_multiple_definition = 1; break;
    case OPTION_NO_UNDEFINED_VERSION: link_info.allow_undefined_version = 0; break;
    case OPTION_NO_WARN_MISMATCH: knit_config.warn_mismatch = false; break;
    case OPTION_NO_WHOLE_ARCHIVE: knit_config.whole_archive = false; break;
    case OPTION_NOINHIBIT_EXEC: knit_config.force_make_executable = true; break;
    case OPTION_NOSTDLIB: only_cmdline_lib_dirs = true; break;
    case OPTION_OFORMAT: lang_set_output_format(argument, nullptr, nullptr, false); break;
    case OPTION_RELAX: knit_config.relax = true; break;
    case OPTION_RETAIN_SYMBOLS_FILE: read_retain_symbols_file(argument); break;
    case OPTION_RPATH: add_rpath(argument); break;
    case OPTION_RPATH_LINK: knit_config.rpath_link = append_path(knit_config.rpath_link, argument); break;
    // has_shared must already be settled when the options are read, because the test happens here.
    // A lone "-G" arrives here as well, after rewrite_arguments has turned it into "--shared".
    case OPTION_SHARED:
      if (!knit_config.has_shared) error_msg(_("%P%F: -shared not supported\n"));
      link_info.shared = 1;
      break;
    case OPTION_SORT_COMMON: knit_config.sort_common = true; break;
    case OPTION_SPARE_DYNAMIC_TAGS: {
      const char *end = nullptr;
      link_info.spare_dynamic_tags = static_cast<unsigned>(unsigned_by_prefix(argument, &end));
      break;
    }
    // Without a size the limit is 1. A given size is read with base 0, unlike the section
    // addresses below, which are read as hexadecimal.
    case OPTION_SPLIT_BY_FILE:
      knit_config.split_by_file =
          argument != nullptr ? tarn_parse_address(argument, nullptr, 0) : 1;
      break;
    // Without a count the limit is 32768. A count may carry a prefix, so "0x100" means 256.
    case OPTION_SPLIT_BY_RELOC: {
      const char *end = nullptr;
      knit_config.split_by_reloc =
          argument != nullptr ? static_cast<unsigned>(unsigned_by_prefix(argument, &end)) : 32768;
      break;
    }
    case OPTION_STATS: knit_config.print_stats = true; break;
    case OPTION_TARGET_HELP:
      list_emulation_options(stdout);
      exit_after_cleanup(0);
    case OPTION_TASK_LINK:
      link_info.task_link = 1;
      set_relocatable(true);
      break;
    case OPTION_TRADITIONAL_FORMAT: link_info.traditional_format = 1; break;
    case OPTION_SECTION_START: set_section_start(argument); break;
    // The three fixed sections share the hexadecimal reading of --section-start, so "-Ttext 1000"
    // means 0x1000. Their names are string literals that last for the whole run, so no copy is
    // made.
    case OPTION_TBSS: set_section_start_hex(".bss", argument); break;
    case OPTION_TDATA: set_section_start_hex(".data", argument); break;
    case OPTION_TTEXT: set_section_start_hex(".text", argument); break;
    // Does what -V does and also turns on the linker's own verbose flag and the one for the file
    // search.
    case OPTION_VERBOSE:
      print_version(1);
      knit_config.version_printed = true;
      knit_config.verbose = true;
      verbose_search = true;
      break;
    case OPTION_VERSION_SCRIPT: read_version_script(argument); break;
    case OPTION_VERSION_EXPORTS_SECTION: knit_config.version_exports_symbol = argument; break;
    case OPTION_WARN_COMMON: knit_config.warn_common = true; break;
    case OPTION_WARN_CONSTRUCTORS: knit_config.warn_constructors = true; break;
    case OPTION_WARN_MULTIPLE_GP: knit_config.warn_multiple_gp = true; break;
    case OPTION_WARN_ONCE: knit_config.warn_once = true; break;
    case OPTION_WARN_SECTION_ALIGN: knit_config.warn_section_align = true; break;
    case OPTION_WARN_FATAL: knit_config.fatal_warnings = true; break;
    case OPTION_WHOLE_ARCHIVE: knit_config.whole_archive = true; break;
    case OPTION_WRAP: add_wrap_symbol(argument); break;
    case OPTION_MPC860C0: set_mpc860c0(argument); break;
    // The caller answers false with the hint about --help and ends the run.
    default: return false;
  }
  return true;
}

// "-G" alone asks for a shared library, and "-lNAME" is spelt out so that
// the long-only scanner cannot read it as an abbreviation of "library-path".
void rewrite_arguments(int argc, char **argv) {
  // Changes argv in place, so it must run before the scan starts. Both loops begin at 1 to leave
  // the program name alone.
  for (int i = 1; i < argc; ++i) {
    // "-G 8" is left as it is because the next argument starts with a digit, and "-G8" does not
    // match the comparison at all. Testing for the last argument first keeps argv[i + 1] within
    // the count. The cast is needed because isdigit is undefined for negative char values.
    if (strcmp(argv[i], "-G") == 0 &&
        (i + 1 == argc || !isdigit(static_cast<unsigned char>(argv[i + 1][0]))))
      argv[i] = const_cast<char *>("--shared");
  }
  for (int i = 1; i < argc; ++i) {
    // "-lc" becomes "--library=c". A bare "-l" is left alone, since its name is the next argument.
    // The new text is not freed here, because argv goes on pointing to it.
    if (strncmp(argv[i], "-l", 2) == 0 && argv[i][2] != '\0') {
      std::string spelt = std::string("--library=") + (argv[i] + 2);
      argv[i] = strdup_or_die(spelt.c_str());
    }
  }
}

// The scanner's view of the option table. main holds the long names that may follow one or two
// dashes, and two_dash those that need exactly two. The counts leave out the zero entry that ends
// each list. The three arrays are on the heap and parse_knit_options frees them.
struct option_arrays {
  char *short_options;
  long_option *main;
  int main_count;
  long_option *two_dash;
  int two_dash_count;
};

option_arrays build_option_arrays() {
  // In the getopt manner, the leading "-" makes the scanner hand over plain arguments in their
  // place, with code 1. Files and options are therefore handled in the order written, which groups
  // and options such as --whole-archive depend on.
  std::string letters = "-";
  for (const knit_option &row : knit_options) {
    // A letter is followed by ":" if it needs an argument and by "::" if the argument is optional.
    // With the leading "-", the rows up to export-dynamic give "-a:A:b:c:de:E".
    if (row.short_letter == 0) continue;
    letters += row.short_letter;
    if (row.argument_kind == OPTION_REQUIRED_ARGUMENT) letters += ":";
    if (row.argument_kind == OPTION_OPTIONAL_ARGUMENT) letters += "::";
  }
  option_arrays arrays{};
  arrays.short_options = strdup_or_die(letters.c_str());
  // Each list has room for the whole table, since the split between them is not known yet, plus
  // one entry that calloc_or_die leaves zero to mark the end.
  constexpr size_t rows = sizeof knit_options / sizeof knit_options[0];
  arrays.main = static_cast<long_option *>(calloc_or_die(rows + 1, sizeof(long_option)));
  arrays.two_dash = static_cast<long_option *>(calloc_or_die(rows + 1, sizeof(long_option)));
  for (const knit_option &row : knit_options) {
    if (row.long_name == nullptr) continue;
    // The null third field makes a getopt-style scanner return the row's code instead of storing
    // it. "--entry" thus returns 'e', just as "-e" does.
    long_option entry{row.long_name, row.argument_kind, nullptr, row.code};
    // These names stay out of the list that accepts one dash because they start with a short
    // option's letter. "-omagic" must mean -o with the file name "magic", and "--omagic" is found
    // through the second list.
    if (row.style == EXACTLY_TWO_DASHES)
      arrays.two_dash[arrays.two_dash_count++] = entry;
    else
      arrays.main[arrays.main_count++] = entry;
  }
  return arrays;
}

// Scans one option in up to two passes. The start index is recorded first because the retry, the
// -r check in apply_option and the message for unknown options all need to know where the option
// began.
int scan_next_option(int argc, char **argv, const option_arrays &arrays) {
  // A failure in the first pass may just mean that the name is in the other list, so the scanner
  // is kept silent and parse_knit_options reports what neither pass knows.
  opt_print_errors = 0;
  option_start_index = arg_index;
  int code = parse_long_only_options(argc, argv, arrays.short_options, arrays.main, nullptr);
  // The failed pass may have moved past the argument, so the index is put back before the second
  // try. "--oformat" takes this path: main does not hold it and two_dash does. A '?' from the
  // second pass goes back to the caller.
  if (code == '?') {
    arg_index = option_start_index;
    code = parse_long_options(argc, argv, "-", arrays.two_dash, nullptr);
  }
  return code;
}

}  // namespace

// Runs the whole scan. The emulation must add its options before the first argument is read, and
// arguments must be rewritten before the scanner sees them. Work that needs the complete command
// line, closing an open group and adding the -Y directories, comes after the loop.
void parse_knit_options(int argc, char **argv) {
  option_arrays arrays = build_option_arrays();
  // The arrays are passed by address along with their lengths, so the emulation can put longer
  // ones in their place. Whatever it leaves there must be heap memory, because this function frees
  // the pointers at the end.
  emul_add_options(static_cast<int>(strlen(arrays.short_options)), &arrays.short_options,
                   arrays.main_count, &arrays.main, arrays.two_dash_count, &arrays.two_dash);
  rewrite_arguments(argc, argv);

  // Index 0 makes the scanner start afresh, whatever an earlier scan left behind.
  arg_index = 0;
  int offered_index = -1;
  for (;;) {
    // The emulation gets one look at each new index before the scanner does. While the scanner
    // works through a cluster such as "-sS" the index stays the same, and the cluster is not
    // offered again halfway through. Starting from -1 makes sure that the first position is
    // offered too.
    if (arg_index != offered_index) {
      offered_index = arg_index;
      if (emul_parse_args(argc, argv)) continue;
    }
    int code = scan_next_option(argc, argv, arrays);
    // The scanner starts the scan on its first call; the index it began
    // from is the first argument.
    if (option_start_index == 0) option_start_index = 1;
    // The emulation also sees the scanned code first, so an option it claims does not reach
    // apply_option, even if the linker has a case for the same code.
    if (emul_handle_option(code)) continue;
    if (code == -1) break;
    // The recorded start is used because arg_index may already have moved on. The first message
    // lacks %F so that the second can still be printed, and that one ends the run.
    if (code == '?') {
      error_msg(_("%P: unrecognized option '%s'\n"), argv[option_start_index]);
      error_msg(_("%P%F: use the --help option for usage information\n"));
    }
    // Code 1 marks an argument that is no option, so it is taken as an input file.
    if (code == 1) {
      add_input_file(opt_argument, INPUT_FILE, nullptr);
      continue;
    }
    if (!apply_option(code, opt_argument))
      error_msg(_("%P%F: use the --help option for usage information\n"));
  }

  // A group left open at the end is closed without a message, whereas a ")" without a "(" ends the
  // run.
  if (group_open) close_group();
  // The -Y directories are added once the whole command line has been read, so they come after
  // those of any -L, even one written later. The text is cut up on the way and is of no further
  // use, so it is freed.
  if (solaris_search_path != nullptr) {
    add_search_path_list(solaris_search_path);
    free(solaris_search_path);  // the search list keeps copies of the parts
    solaris_search_path = nullptr;
  }
  free(arrays.short_options);
  free(arrays.main);
  free(arrays.two_dash);
}

// Splits the text in place by writing a null over each ":", so it must be writable and is spoiled
// afterwards. Empty parts are skipped: "/a::/b:" adds "/a" and "/b". The parts are added just as
// -L adds its directories.
void add_search_path_list(char *text) {
  char *part = text;
  for (;;) {
    char *colon = strchr(part, ':');
    if (colon != nullptr) *colon = '\0';
    if (*part != '\0') add_library_path(part, true);
    if (colon == nullptr) break;
    part = colon + 1;
  }
}

// The base is 16 whether or not the text has a prefix, so "400" means 1024. Anything left after
// the number ends the run before an address is recorded. The value is held in 32 bits.
void set_section_start_hex(const char *section, const char *text) {
  char *end = nullptr;
  uint32_t value = tarn_parse_address(text, &end, 16);
  if (*end != '\0') error_msg(_("%P%F: invalid hex number `%s'\n"), text);
  lang_add_section_address(section, lexp_int(value));
}

// Accepts digits alone, so a sign or a blank gives error_value. Empty text counts as 0 and fails
// when min is above 0. The caller should choose an error_value outside min to max, or it cannot
// tell a failure from a result.
int bounded_decimal(const char *text, int min, int max, int error_value) {
  long value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return error_value;
    value = value * 10 + (*p - '0');
    // Testing after each digit stops a long number early, before value can grow out of range. With
    // max 10, "125" is refused at the 2, when value is 12.
    if (value > max) return error_value;
  }
  return value < min ? error_value : static_cast<int>(value);
}

namespace {

// The names of one help entry: the row and the aliases after it.
int print_entry_names(const knit_option *first, const knit_option *end) {
  // Returns the width printed, so that print_knit_help can line up the descriptions. The count
  // starts at 2 for the indent and must match the printed characters: "  -A ARCH" is 9 wide, ",
  // --architecture" makes 25 and " ARCH" makes 30.
  int column = 2;
  bool separated = false;
  fputs("  ", stdout);
  // Short names of the entire entry come before the long ones, which takes two passes over the
  // same rows. The relocateable row and the -i row after it print as "-r, -i, --relocateable".
  for (const knit_option *row = first; row != end; ++row) {
    if (row->short_letter == 0 || row->style == NO_HELP) continue;
    printf("%s-%c", separated ? ", " : "", row->short_letter);
    column += separated ? 4 : 2;
    separated = true;
    if (row->argument_name != nullptr) {
      // The name of an optional argument brings its own "[=", so it follows the letter with no
      // space and adds no extra column.
      bool optional = row->argument_kind == OPTION_OPTIONAL_ARGUMENT;
      printf("%s%s", optional ? "" : " ", row->argument_name);
      column += (optional ? 0 : 1) + static_cast<int>(strlen(row->argument_name));
    }
  }
  for (const knit_option *row = first; row != end; ++row) {
    if (row->long_name == nullptr || row->style == NO_HELP) continue;
    bool two = row->style == TWO_DASHES || row->style == EXACTLY_TWO_DASHES;
    printf("%s-%s%s", separated ? ", " : "", two ? "-" : "", row->long_name);
    // The 3 stands for ", -" and the 1 for a lone "-". The second dash of a two-dash name is added
    // at the end.
    column += (separated ? 3 : 1) + static_cast<int>(strlen(row->long_name)) + (two ? 1 : 0);
    separated = true;
    if (row->argument_name != nullptr) {
      printf(" %s", row->argument_name);
      column += 1 + static_cast<int>(strlen(row->argument_name));
    }
  }
  return column;
}

}  // namespace

// The entries follow the order of the table, so moving a row moves its help line. A description
// that a row lacks is not printed empty; the row is folded into the entry above it.
void print_knit_help() {
  printf(_("Usage: %s [options] file...\n"), knit_config.program_name);
  fputs(_("Options:\n"), stdout);
  const knit_option *end = knit_options + sizeof knit_options / sizeof knit_options[0];
  for (const knit_option *row = knit_options; row != end; ++row) {
    if (row->help == nullptr) continue;
    // next stops at the following row with its own help text. For Bdynamic it passes over dy and
    // call_shared and stops at Bstatic, giving "-Bdynamic, -dy, -call_shared". An alias must
    // therefore stand directly below its main row.
    const knit_option *next = row + 1;
    while (next != end && next->help == nullptr) ++next;
    int column = print_entry_names(row, next);
    // Descriptions start at column 30. Names that end at 29 still leave one blank, while wider
    // ones get a line of their own, and setting column to 0 makes the loop below indent the
    // description by the full 30.
    if (column > 29) {
      putchar('\n');
      column = 0;
    }
    for (; column < 30; ++column) putchar(' ');
    printf("%s\n", _(row->help));
  }

  printf(_("%s: supported targets:"), knit_config.program_name);
  const char **names = tarn_list_target_names();
  // A null list prints no targets, and free accepts null as well. The array belongs to this
  // function, but the names in it are not freed.
  for (const char **name = names; name != nullptr && *name != nullptr; ++name) printf(" %s", *name);
  free(names);
  putchar('\n');

  printf(_("%s: supported emulations: "), knit_config.program_name);
  list_emulations(stdout);
  putchar('\n');

  printf(_("%s: emulation specific options:\n"), knit_config.program_name);
  list_emulation_options(stdout);
  putchar('\n');

  printf(_("Report bugs to %s\n"), kavo_settings.bug_report);
}

// The last -m on the command line wins over KNITEMULATION, which wins over the built-in default.
// Both "-m NAME" and "-mNAME" are understood. It walks argv by itself and does not touch the
// scanner's index, so it does not depend on parse_knit_options having run.
const char *choose_emulation_name(int argc, char **argv) {
  // Options that begin with "-m" but name no emulation. Without this list "-mips3" would choose an
  // emulation called "ips3". The comparison is exact, so another such option needs an entry of its
  // own.
  static constexpr const char *not_emulations[] = {
      "-mips1", "-mips2", "-mips3", "-mips4", "-mips5", "-mips32", "-mips32r2", "-mips64", "-m486",
  };
  const char *name = getenv("KNITEMULATION");
  if (name == nullptr) name = kavo_settings.default_emulation;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-m", 2) != 0) continue;
    // The name is the next argument, and the increment steps over it so that it is not itself
    // examined as an option. The test for the last argument must come first, as there would be no
    // name to read.
    if (argv[i][2] == '\0') {
      if (i + 1 == argc) error_msg(_("%P%F: missing argument to -m\n"));
      name = argv[++i];
      continue;
    }
    bool skipped = false;
    for (const char *other : not_emulations) skipped = skipped || strcmp(argv[i], other) == 0;
    if (!skipped) name = argv[i] + 2;
  }
  return name;
}

// A name from a script counts only if none has been set yet, so -o wins wherever it stands, and
// among scripts the first name stays. A later -o replaces an earlier one.
void set_output_name(const char *name, bool from_script) {
  if (from_script && knit_config.output_name_set) return;
  knit_config.output_name_text = name;
  // The pointer leads into output_name_text, whose buffer may move when it is assigned, so it must
  // be taken anew after each change of the text.
  knit_config.output_filename = knit_config.output_name_text.c_str();
  knit_config.output_name_set = true;
}

namespace {

// The table starts out zeroed and is then set up with the given number of buckets. Failure ends
// the run, so callers use the result without a check.
tarn_hash_table *new_name_table(unsigned buckets) {
  auto *table = static_cast<tarn_hash_table *>(calloc_or_die(1, sizeof(tarn_hash_table)));
  if (!tarn_hash_table_init_sized(table, tarn_hash_new_entry, buckets))
    error_msg(_("%P%F: tarn_hash_table_init failed: %E\n"));
  return table;
}

// Takes the address of the table pointer so that the table can be made on the first name and
// stored for the later ones. A name that is entered twice is no error; a null result from the
// lookup is.
void enter_name(tarn_hash_table **table, const char *name) {
  if (*table == nullptr) *table = new_name_table(61);
  if (tarn_hash_lookup(*table, name, true, true) == nullptr)
    error_msg(_("%P%F: tarn_hash_lookup failed: %E\n"));
}

}  // namespace

void add_trace_symbol(const char *name) { enter_name(&link_info.notice_hash, name); }
void add_wrap_symbol(const char *name) { enter_name(&link_info.wrap_hash, name); }

// Reads names separated by white space, in any number to a line, into keep_hash and switches
// stripping to TARN_STRIP_SOME. That same strip value is how a second file is noticed on a later
// call.
void read_retain_symbols_file(const char *path) {
  if (link_info.strip == TARN_STRIP_SOME)
    error_msg(_("%X%P: error: duplicate retain-symbols-file\n"));
  FILE *stream = fopen(path, "r");
  // %X fails the link without ending the run, so the function returns by itself and the remaining
  // options are still read. The strip setting is left as it was.
  if (stream == nullptr) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%X%P: %s: %E\n"), path);
    return;
  }
  struct stat status;
  if (fstat(fileno(stream), &status) == 0) note_input_file(path, status);
  link_info.keep_hash = new_name_table(TARN_HASH_DEFAULT_BUCKETS);
  std::string word;
  word.reserve(100);
  // End of file counts as a blank, so a last name without a newline is entered before the loop
  // stops: "foo\nbar" gives both names. c must be an int, or EOF could not be told from a real
  // character.
  for (int c = getc(stream);; c = getc(stream)) {
    bool blank = c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
                 c == '\r';
    if (!blank) {
      word += static_cast<char>(c);
      continue;
    }
    // Several blanks in a row leave word empty, and those are skipped. The buffer of word is
    // reused for the next name, so the table must not depend on it after this call.
    if (!word.empty() && tarn_hash_lookup(link_info.keep_hash, word.c_str(), true, true) == nullptr)
      error_msg(_("%P%F: tarn_hash_lookup for insertion failed: %E\n"));
    word.clear();
    if (c == EOF) break;
  }
  fclose(stream);
  // Checked before the new value is stored, since the assignment below wipes out the evidence of
  // an earlier -s or -S. The message carries neither %F nor %X, so the link goes on.
  if (link_info.strip != TARN_STRIP_NONE)
    error_msg(_("%P: `-retain-symbols-file' overrides `-s' and `-S'\n"));
  link_info.strip = TARN_STRIP_SOME;
}
