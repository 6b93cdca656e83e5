/*
 * Prints the tools' error messages and listings and finishes their output files. Error messages
 * begin with tool_program_name, and the fatal variants print first and then call exit(1). For
 * "--info", print_info makes one scratch file that print_target_list and print_tables reopen under
 * one target after another to find out which architectures each accepts, and removes it at the
 * end. A failure there clears a flag instead of stopping the listing, so it shows in the return
 * value. install_tool_output puts an output in place and, after a copy over the target, restores
 * its times through set_file_times.
 */
#include "tools/tool-helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tarn/tarn.h"
#include "util/alloc.h"
#include "util/concat.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/temp-file.h"

// Has a value from the start, so a message printed before a main sets the name still carries a
// prefix.
const char *tool_program_name = "strip";

namespace {

// Width of the architecture column in the tables: names are right-aligned in 14 characters and
// followed by one space.
constexpr int info_first_column = 15;
constexpr int default_screen_width = 80;
// Both ends are inclusive; the target list and the tables walk this same range of architecture
// numbers.
constexpr int first_listed_arch = 2;
constexpr int last_listed_arch = 60;

}  // namespace

void report_tarn_error(const char *file_name) {
  const char *text = tarn_error_text(tarn_last_error());
  if (file_name)
    fprintf(stderr, "%s: %s: %s\n", tool_program_name, file_name, text);
  else
    fprintf(stderr, "%s: %s\n", tool_program_name, text);
}

void report_tarn_error_and_exit(const char *file_name) {
  report_tarn_error(file_name);
  exit(1);
}

// Uses up the argument list, so a caller must start it afresh before reading it again; va_end
// stays with the caller.
void tool_vreport(const char *format, va_list arguments) {
  fprintf(stderr, "%s: ", tool_program_name);
  vfprintf(stderr, format, arguments);
  putc('\n', stderr);
}

void tool_error(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  tool_vreport(format, arguments);
  va_end(arguments);
}

void tool_fatal(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  tool_vreport(format, arguments);
  va_end(arguments);
  exit(1);
}

// Ends the program when the library refuses the configured triplet, so a caller that gets control
// back has its default target set.
void tool_set_default_target() {
  if (!tarn_select_default_target(kavo_settings.triplet))
    tool_fatal(_("can't set TARN default target to `%s': %s"), kavo_settings.triplet,
               tarn_error_text(tarn_last_error()));
}

void print_matching_formats(const char **names) {
  fprintf(stderr, _("%s: Matching formats:"), tool_program_name);
  for (; *names; ++names) fprintf(stderr, " %s", *names);
  putc('\n', stderr);
}

// A null program_name selects the heading without a name. named_heading serves as a printf format
// and must hold exactly one %s. A null list still prints the heading and the newline.
static void print_name_list(const char *program_name, FILE *stream, const char *named_heading,
                            const char *plain_heading, const char **names) {
  if (program_name)
    fprintf(stream, named_heading, program_name);
  else
    fputs(plain_heading, stream);
  if (names)
    for (const char **name = names; *name; ++name) fprintf(stream, " %s", *name);
  fputs("\n", stream);
}

void print_supported_targets(const char *program_name, FILE *stream) {
  const char **names = tarn_list_target_names();
  print_name_list(program_name, stream, _("%s: supported targets:"), _("Supported targets:"),
                  names);
  // Releases the array alone; the strings it points to are left as they are.
  free(names);
}

void print_supported_architectures(const char *program_name, FILE *stream) {
  const char **names = tarn_list_arch_names();
  print_name_list(program_name, stream, _("%s: supported architectures:"),
                  _("Supported architectures:"), names);
  free(names);
}

// --- "--info" ---------------------------------------------------------------

static const char *endian_text(tarn_byte_order order) {
  switch (order) {
    case TARN_ENDIAN_BIG: return _("big endian");
    case TARN_ENDIAN_LITTLE: return _("little endian");
    default: return _("endianness unknown");
  }
}

// The scratch file opened for writing under the target and made an object;
// null (reported, *ok cleared) when that fails, except that a format that
// cannot make objects is skipped silently.
static tarn_descriptor *open_scratch_object(const char *scratch, const tarn_target_vector *target,
                                            bool *ok) {
  tarn_descriptor *d = tarn_open_for_write(scratch, target->name);
  if (!d) {
    report_tarn_error(scratch);
    *ok = false;
    return nullptr;
  }
  if (!tarn_declare_format(d, TARN_FORMAT_OBJECT)) {
    if (tarn_last_error() != TARN_ERR_INVALID_OPERATION) {
      report_tarn_error(target->name);
      *ok = false;
    }
    tarn_close_without_writing(d);
    return nullptr;
  }
  // The caller ends the descriptor with tarn_close_without_writing, as it was opened only to ask
  // questions of the target.
  return d;
}

// One descriptor per target serves for all architectures. A target whose object cannot be opened
// keeps its heading but lists none.
static bool print_target_list(const char *scratch) {
  bool ok = true;
  for (const tarn_target_vector *const *t = tarn_target_list; *t; ++t) {
    const tarn_target_vector *target = *t;
    printf(_("%s\n (header %s, data %s)\n"), target->name, endian_text(target->header_byte_order),
           endian_text(target->byte_order));
    tarn_descriptor *d = open_scratch_object(scratch, target, &ok);
    if (!d) continue;
    for (int arch = first_listed_arch; arch <= last_listed_arch; ++arch)
      if (d->target->set_arch_mach(d, static_cast<tarn_architecture>(arch), 0))
        printf("  %s\n", tarn_arch_mach_printable_name(static_cast<tarn_architecture>(arch), 0));
    tarn_close_without_writing(d);
  }
  return ok;
}

// atoi gives 0 for text that is not a number, so an unset, unreadable, zero or negative COLUMNS
// falls back to 80.
static int screen_width() {
  const char *columns = getenv("COLUMNS");
  int width = columns ? atoi(columns) : 0;
  return width > 0 ? width : default_screen_width;
}

// Prints one table for the targets from first up to, but not including, end. Each cell opens the
// scratch file anew under its target.
static bool print_table_run(const char *scratch, const tarn_target_vector *const *first,
                            const tarn_target_vector *const *end) {
  bool ok = true;
  printf("\n%*s", info_first_column, "");
  for (auto t = first; t != end; ++t) printf("%s ", (*t)->name);
  putchar('\n');
  for (int arch = first_listed_arch; arch <= last_listed_arch; ++arch) {
    auto a = static_cast<tarn_architecture>(arch);
    const char *arch_name = tarn_arch_mach_printable_name(a, 0);
    // Numbers whose printable name is this marker get no row.
    if (strcmp(arch_name, "UNKNOWN!") == 0) continue;
    printf("%*s ", info_first_column - 1, arch_name);
    for (auto t = first; t != end; ++t) {
      const char *name = (*t)->name;
      tarn_descriptor *d = open_scratch_object(scratch, *t, &ok);
      bool accepted = d && d->target->set_arch_mach(d, a, 0);
      if (d) tarn_close_without_writing(d);
      // A refusal prints as many dashes as the target's name has characters, which keeps the
      // columns aligned: a name of five gives "-----".
      if (accepted)
        printf("%s ", name);
      else
        printf("%s ", std::string(strlen(name), '-').c_str());
    }
    putchar('\n');
  }
  return ok;
}

// Splits the target list into runs that fit the screen, one table each. With 80 columns and names
// of 10 characters, the first brings the width to 15 + 10 + 1 = 26 and each further one adds 11;
// the fifth makes 70, and the sixth would make 81, so it opens the next table.
static bool print_tables(const char *scratch) {
  bool ok = true;
  int columns = screen_width();
  const tarn_target_vector *const *t = tarn_target_list;
  while (*t) {
    // The first target is taken without a width test, so a name wider than the screen still gets a
    // table and the outer loop moves on.
    const tarn_target_vector *const *run_end = t + 1;
    int width = info_first_column + static_cast<int>(strlen((*t)->name)) + 1;
    while (*run_end) {
      int next = width + static_cast<int>(strlen((*run_end)->name)) + 1;
      if (next >= columns) break;
      width = next;
      ++run_end;
    }
    // The call stands before && so that a table is printed even after an earlier one failed.
    ok = print_table_run(scratch, t, run_end) && ok;
    t = run_end;
  }
  return ok;
}

int print_info() {
  printf(_("TARN header file version %s\n"), kavo_settings.tarn_version);
  char *scratch = create_temp_file(nullptr);
  bool ok = print_target_list(scratch);
  ok = print_tables(scratch) && ok;
  unlink(scratch);
  free(scratch);
  return ok ? 0 : 1;
}

// --- listings ---------------------------------------------------------------

void format_file_mode(unsigned long mode, char *text) {
  // The top four of the low 16 bits select the type letter; a regular file, 0x8000, has no case
  // and shows as '-'.
  switch (mode & 0xf000) {
    case 0x1000: text[0] = 'p'; break;
    case 0x2000: text[0] = 'c'; break;
    case 0x4000: text[0] = 'd'; break;
    case 0x6000: text[0] = 'b'; break;
    case 0xa000: text[0] = 'l'; break;
    case 0xc000: text[0] = 's'; break;
    default: text[0] = '-'; break;
  }
  static constexpr char letters[] = "rwx";
  // Walks from 0x100, owner read, down to 0x001, execute for others: 0x1ed gives "rwxr-xr-x".
  for (int bit = 0; bit < 9; ++bit)
    text[1 + bit] = (mode & (0x100ul >> bit)) ? letters[bit % 3] : '-';
  // Has to run after the nine letters are written, because it reads the execute letter it
  // replaces. Lower case means execute is set as well, a capital that it is not: 0x9ed gives
  // "rwsr-xr-x".
  auto special = [&](unsigned long flag, int at, char set, char unset) {
    if (mode & flag) text[at] = text[at] == 'x' ? set : unset;
  };
  special(0x800, 3, 's', 'S');
  special(0x400, 6, 's', 'S');
  special(0x200, 9, 't', 'T');
}

void print_archive_member_line(FILE *stream, tarn_descriptor *member, bool verbose) {
  struct stat status;
  // When stat_member fails only the columns are dropped; the name is printed either way.
  if (verbose && member->target->stat_member(member, &status) == 0) {
    char mode_text[11];
    format_file_mode(status.st_mode, mode_text);
    mode_text[10] = '\0';
    time_t when = status.st_mtime;
    const char *calendar = ctime(&when);
    char time_text[18];
    // ctime's text has the form "Www Mmm dd hh:mm:ss yyyy\n": 12 characters from offset 4 are
    // month, day, hour and minute, 4 from offset 20 are the year. With the space and the NUL that
    // fills the 18 bytes.
    snprintf(time_text, sizeof time_text, "%.12s %.4s", calendar ? calendar + 4 : "",
             calendar ? calendar + 20 : "");
    // The type letter is skipped, which leaves the nine permission letters.
    fprintf(stream, "%s %ld/%ld %6ld %s ", mode_text + 1, static_cast<long>(status.st_uid),
            static_cast<long>(status.st_gid), static_cast<long>(status.st_size), time_text);
  }
  fprintf(stream, "%s\n", member->file_name);
}

// --- temporary files and replacing a target ---------------------------------

char *make_sibling_temp_dir(const char *file_name) {
  char *name = sibling_temp_template(file_name);
  if (!mkdtemp(name)) {
    // free may change errno, so the value from mkdtemp is kept for the caller.
    int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
  }
  return name;
}

unsigned long parse_address_option(const char *text, const char *option_name) {
  char *end;
  errno = 0;
  unsigned long value = strtoul(text, &end, 0);
  // The first test catches text without a number, the second catches characters after one: "0x10"
  // gives 16, while "12k" is fatal.
  if (end == text || *end != '\0') tool_fatal(_("%s: bad number: %s"), option_name, text);
  return value;
}

void print_tool_version(const char *program_name) {
  printf("Kavo %s %s\n", program_name, kavo_settings.version);
  printf("%s\n%s\n", kavo_settings.copyright, kavo_settings.license);
  exit(0);
}

void set_file_times(const char *file_name, const struct stat *status) {
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {status->st_atim, status->st_mtim};
  if (utimensat(AT_FDCWD, file_name, times, 0) != 0)
    tool_error(_("%s: cannot set time: %s"), file_name, strerror(errno));
}

int install_tool_output(output_place *out, const struct stat *dates) {
  int result = install_output_place(out);
  // errno must still be that of the failed step here, since the message prints it.
  if (result != 0)
    tool_error(strcmp(out->failed_step, "simple_copy") == 0 ? _("%s: simple_copy: %s")
                                                            : _("%s: rename: %s"),
               out->name, strerror(errno));
  else if (dates && out->method == output_method::copy_temporary)
    set_file_times(out->file, dates);
  return result;
}
