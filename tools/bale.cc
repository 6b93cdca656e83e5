// The archiver's command line: start-up, the index-only mode, the key of
// command letters and modifiers, the arguments that follow it, and the
// dispatch to the archive operations.
#include "tools/bale.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tarn/tarn.h"
#include "tools/mri-librarian.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/kavo-settings.h"

// Static storage starts every field at 0 or null, and the code below leans on that: OPERATION_NONE
// means no command letter has come yet, POSITION_DEFAULT that no position name is to be taken, and
// write_map 0 that neither "s" nor "S" was given.
archiver_settings archiver;

namespace {

// Set once in bale_main, ahead of the first call that can print a usage or a version, since both
// texts depend on it.
bool index_only = false;

constexpr char bug_report_line[] = "Report bugs to the Kavo developers.\n";

// The usage lines of the archiver, each translated on its own.
constexpr const char *archiver_usage_lines[] = {
    " commands:\n",
    "  d            - delete file(s) from the archive\n",
    "  m[ab]        - move file(s) in the archive\n",
    "  p            - print file(s) found in the archive\n",
    "  q[f]         - quick append file(s) to the archive\n",
    "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n",
    "  t            - display contents of archive\n",
    "  x[o]         - extract file(s) from the archive\n",
    " command specific modifiers:\n",
    "  [a]          - put file(s) after [member-name]\n",
    "  [b]          - put file(s) before [member-name] (same as [i])\n",
    "  [N]          - use instance [count] of name\n",
    "  [f]          - truncate inserted file names\n",
    "  [P]          - use full path names when matching\n",
    "  [o]          - preserve original dates\n",
    "  [u]          - only replace files that are newer than current archive contents\n",
    " generic modifiers:\n",
    "  [c]          - do not warn if the library had to be created\n",
    "  [s]          - create an archive index (cf. ledger)\n",
    "  [S]          - do not build a symbol table\n",
    "  [v]          - be verbose\n",
    "  [V]          - display the version number\n",
};

// "-M" hands the run to the MRI librarian, which reads its script from
// standard input and never returns.
[[noreturn]] void run_mri_script() {
  run_mri_librarian();
}

// Takes the key's letters into the settings; an unknown letter ends the
// run with the usage.
void read_key(const char *key, bool &show_version) {
  // Only one dash is dropped, so "-rv" and "rv" read alike, while the second dash of "--rv" is an
  // illegal option.
  if (*key == '-') ++key;
  for (; *key; ++key) {
    archive_operation operation = OPERATION_NONE;
    switch (*key) {
      case 'd': operation = OPERATION_DELETE; break;
      case 'm': operation = OPERATION_MOVE; break;
      case 'p': operation = OPERATION_PRINT; break;
      case 'q': operation = OPERATION_QUICK_APPEND; break;
      case 'r': operation = OPERATION_REPLACE; break;
      case 't': operation = OPERATION_TABLE; break;
      case 'x': operation = OPERATION_EXTRACT; break;
      case 'a': archiver.position = POSITION_AFTER; break;
      case 'b':
      case 'i': archiver.position = POSITION_BEFORE; break;
      case 'c': archiver.silent_create = true; break;
      case 'o': archiver.preserve_dates = true; break;
      case 'u': archiver.newer_only = true; break;
      case 'v': archiver.verbose = true; break;
      // The later letter wins: "sS" leaves -1 and "Ss" leaves 1.
      case 's': archiver.write_map = 1; break;
      case 'S': archiver.write_map = -1; break;
      case 'f': archiver.truncate_names = true; break;
      case 'P': archiver.full_path = true; break;
      case 'M': archiver.mri_mode = true; break;
      case 'N': archiver.counted_name = true; break;
      case 'V': show_version = true; break;
      case 'l': break;
      default:
        tool_error(_("illegal option -- %c"), *key);
        bale_usage(false);
    }
    // Modifiers leave operation at OPERATION_NONE and may repeat. Only a command letter goes on to
    // the next test, which refuses a second command of any kind: "dd" ends the run just as "dx"
    // does.
    if (operation == OPERATION_NONE) continue;
    if (archiver.operation != OPERATION_NONE)
      tool_fatal("%s", _("two different operation options specified"));
    archiver.operation = operation;
    if (operation == OPERATION_DELETE || operation == OPERATION_MOVE ||
        operation == OPERATION_QUICK_APPEND || operation == OPERATION_REPLACE)
      archiver.alters_archive = true;
  }
}

// The count of "N": a positive decimal number, nothing else.
long read_name_count(const char *text) {
  char *end;
  // strtol sets errno on overflow but does not clear it on success, so an old value has to go
  // first.
  errno = 0;
  long value = strtol(text, &end, 10);
  // strtol skips blanks, takes a sign and stops at the first character it cannot use, which is
  // more than a count may hold. The digit test refuses "", " 3" and "+3", the end test "3x", errno
  // a number too large for long, and the last test "0". The cast keeps isdigit's argument in range
  // where char is signed.
  if (!isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || errno != 0 || value <= 0)
    tool_fatal("%s", _("Value for `N' must be positive."));
  return value;
}

// Only argv[1] is tried as an option: after "-t" the archives start at argv[2], otherwise argv[1]
// is itself the first archive. "--help" does not get this far, as bale_main answers it for both
// programs.
int index_only_main(int argc, char **argv) {
  if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "-H") == 0) bale_usage(false);
  if (strcmp(argv[1], "-V") == 0 || strcmp(argv[1], "-v") == 0 ||
      strncmp(argv[1], "--v", 3) == 0)
    print_tool_version("ledger");
  if (strcmp(argv[1], "-t") == 0) {
    for (int i = 2; i < argc; ++i) touch_symbol_map(argv[i]);
  } else {
    for (int i = 1; i < argc; ++i) rebuild_symbol_map(argv[i]);
  }
  return 0;
}

int archiver_main(int argc, char **argv) {
  // A lone "-M" has no archive argument, so it must be caught before the argc < 3 test. An "M"
  // among other letters is acted on only after that test and so needs a further argument.
  if (argc == 2 && strcmp(argv[1], "-M") == 0) run_mri_script();
  if (argc < 2) bale_usage(false);

  bool show_version = false;
  read_key(argv[1], show_version);
  // Stands before the argument count is checked, since "V" needs no archive.
  if (show_version) print_tool_version("bale");
  if (argc < 3) bale_usage(false);
  if (archiver.mri_mode) run_mri_script();

  // A "q" with "s" or "S" runs as "r". The switch comes before the "u" test, so "qsu" passes it
  // where "qu" is refused.
  if (archiver.operation == OPERATION_QUICK_APPEND && archiver.write_map != 0)
    archiver.operation = OPERATION_REPLACE;
  // With "s", a missing command or "t" means just a rebuilt map: "ts lib.a" lists nothing.
  // Standing before the test for a missing command, this lets a bare "s" through, while a bare "S"
  // is refused there.
  if ((archiver.operation == OPERATION_NONE || archiver.operation == OPERATION_TABLE) &&
      archiver.write_map == 1) {
    rebuild_symbol_map(argv[2]);
    return 0;
  }
  if (archiver.operation == OPERATION_NONE) tool_fatal("%s", _("no operation specified"));
  if (archiver.newer_only && archiver.operation != OPERATION_REPLACE)
    tool_fatal("%s", _("`u' is only meaningful with the `r' option."));

  // A position name or count that took the archive's place leaves no
  // archive to work on: that is a usage error, not an archive named null.
  int next = 2;
  // The calls to take must follow the order of the command line: position name, count, archive.
  // For "bale rb old.o lib.a new.o" argc is 5, next goes from 2 to 3 for old.o and to 4 for lib.a,
  // and the one name left is new.o.
  auto take = [&]() -> char * {
    if (next >= argc) bale_usage(false);
    return argv[next++];
  };
  if (archiver.position != POSITION_DEFAULT) archiver.position_name = take();
  if (archiver.counted_name) {
    if (archiver.operation != OPERATION_EXTRACT && archiver.operation != OPERATION_DELETE)
      tool_fatal("%s", _("`N' is only meaningful with the `x' and `d' options."));
    archiver.name_count = read_name_count(take());
  }
  const char *archive_name = take();
  // Points into argv, whose closing null also ends this list. The delete, move and replace calls
  // get no count and have only that null to stop at.
  char **names = argv + next;
  int name_count = argc - next;

  tarn_descriptor *archive = open_archive(archive_name, name_count > 0 ? names[0] : nullptr);
  if (!archive) return 9;
  // The operations that change the archive close it; one that only reads
  // it, or has no names to act on, leaves it open until here.
  bool written = false;
  switch (archiver.operation) {
    case OPERATION_TABLE: for_each_member(archive, print_member_line, names, name_count); break;
    case OPERATION_PRINT: for_each_member(archive, print_member_contents, names, name_count); break;
    case OPERATION_EXTRACT: for_each_member(archive, extract_member, names, name_count); break;
    case OPERATION_DELETE:
    case OPERATION_MOVE:
      if (name_count == 0) break;
      if (archiver.operation == OPERATION_DELETE)
        delete_members(archive, names);
      else
        move_members(archive, names);
      written = true;
      break;
    case OPERATION_REPLACE:
    case OPERATION_QUICK_APPEND:
      // "r" without names still goes on when "s" was given, so "rs lib.a" reaches replace_members
      // with an empty list.
      if (name_count == 0 && archiver.write_map != 1) break;
      replace_members(archive, names, archiver.operation == OPERATION_QUICK_APPEND);
      written = true;
      break;
    case OPERATION_NONE: break;
  }
  if (!written) tarn_close_descriptor(archive);
  keep_created_archive();
  return archiver.extraction_refused ? 1 : 0;
}

}  // namespace

// Takes what follows the last slash or backslash, or a drive prefix such as "C:" when there is
// neither, and compares its end without regard to case. "/usr/bin/my-Ledger" gives "my-Ledger", 9
// characters, of which the last 6 match; "ledger.exe" does not match.
bool named_as_indexer(const char *program_name) {
  const char *base = program_name;
  for (const char *p = program_name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  if (base == program_name && base[0] != '\0' && base[1] == ':') base += 2;
  size_t length = strlen(base);
  constexpr size_t suffix_length = sizeof "ledger" - 1;
  return length >= suffix_length && strcasecmp(base + length - suffix_length, "ledger") == 0;
}

// Help that was asked for goes to standard output with status 0; a usage error goes to standard
// error with status 1.
void bale_usage(bool help) {
  FILE *stream = help ? stdout : stderr;
  if (index_only) {
    fprintf(stream, _("Usage: %s [options] archive\n"), tool_program_name);
    fprintf(stream, "%s", _(" Generate an index to speed access to archives\n"));
    fprintf(stream, "%s",
            _(" The options are:\n"
              "  -h --help                    Print this help message\n"
              "  -V --version                 Print version information\n"));
  } else {
    fprintf(stream,
            _("Usage: %s [emulation options] [-]{dmpqrstx}[abcfilNoPsSuvV] [member-name] "
              "[count] archive-file file...\n"),
            tool_program_name);
    fprintf(stream, _("       %s -M [<mri-script]\n"), tool_program_name);
    for (const char *line : archiver_usage_lines) fprintf(stream, "%s", _(line));
    emulation_usage(stream);
  }
  print_supported_targets(tool_program_name, stderr);
  if (help) fprintf(stream, "%s", _(bug_report_line));
  exit(help ? 0 : 1);
}

// The files themselves are remembered temporaries (util/temp-file.h).
void remove_temporary_output() {
  // Clearing the pointer afterwards is what makes a second call do nothing, and bale_main
  // registers this function in two places.
  if (archiver.output_archive) tarn_close_without_writing(archiver.output_archive);
  archiver.output_archive = nullptr;
}

void maybe_quit() { exit(9); }

int bale_main(int argc, char **argv, int mode_word) {
  kavo_start_messages("trove", kavo_settings.localedir);
  tool_program_name = argv[0];
  alloc_set_program_name(argv[0]);
  // A negative mode word leaves the choice to the program's name, 1 is the indexer and any other
  // value the archiver.
  index_only = mode_word < 0 ? named_as_indexer(argv[0]) : mode_word == 1;

  if (argc > 1 && argv[1][0] == '-') {
    if (strcmp(argv[1], "--help") == 0) bale_usage(true);
    if (strcmp(argv[1], "--version") == 0) print_tool_version(index_only ? "ledger" : "bale");
  }

  tarn_library_init();
  tool_set_default_target();
  // Fatal reports end through exit(), which runs atexit handlers but not
  // the utility library's; the handler is idempotent, so it sits in both.
  register_exit_handler(remove_temporary_output);
  atexit(remove_temporary_output);

  while (argc > 1 && emulation_argument(argv[1])) {
    // Moves argc - 1 pointers so that the closing null comes along: with argc 4 these are argv[2],
    // argv[3] and the null in argv[4]. archiver_main relies on that null to end its list of names.
    memmove(argv + 1, argv + 2, sizeof(char *) * static_cast<size_t>(argc - 1));
    --argc;
  }
  return index_only ? index_only_main(argc, argv) : archiver_main(argc, argv);
}
