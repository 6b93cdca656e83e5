#include "tools/tool-helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "util/alloc.h"
#include "util/concat.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/temp-file.h"

const char *tool_program_name = "strip";

namespace {

constexpr size_t copy_buffer_size = 8192;
constexpr int info_first_column = 15;
constexpr int default_screen_width = 80;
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
  return d;
}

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

static int screen_width() {
  const char *columns = getenv("COLUMNS");
  int width = columns ? atoi(columns) : 0;
  return width > 0 ? width : default_screen_width;
}

static bool print_table_run(const char *scratch, const tarn_target_vector *const *first,
                            const tarn_target_vector *const *end) {
  bool ok = true;
  printf("\n%*s", info_first_column, "");
  for (auto t = first; t != end; ++t) printf("%s ", (*t)->name);
  putchar('\n');
  for (int arch = first_listed_arch; arch <= last_listed_arch; ++arch) {
    auto a = static_cast<tarn_architecture>(arch);
    const char *arch_name = tarn_arch_mach_printable_name(a, 0);
    if (strcmp(arch_name, "UNKNOWN!") == 0) continue;
    printf("%*s ", info_first_column - 1, arch_name);
    for (auto t = first; t != end; ++t) {
      const char *name = (*t)->name;
      tarn_descriptor *d = open_scratch_object(scratch, *t, &ok);
      bool accepted = d && d->target->set_arch_mach(d, a, 0);
      if (d) tarn_close_without_writing(d);
      if (accepted)
        printf("%s ", name);
      else
        printf("%s ", std::string(strlen(name), '-').c_str());
    }
    putchar('\n');
  }
  return ok;
}

static bool print_tables(const char *scratch) {
  bool ok = true;
  int columns = screen_width();
  const tarn_target_vector *const *t = tarn_target_list;
  while (*t) {
    const tarn_target_vector *const *run_end = t + 1;
    int width = info_first_column + static_cast<int>(strlen((*t)->name)) + 1;
    while (*run_end) {
      int next = width + static_cast<int>(strlen((*run_end)->name)) + 1;
      if (next >= columns) break;
      width = next;
      ++run_end;
    }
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
  for (int bit = 0; bit < 9; ++bit)
    text[1 + bit] = (mode & (0x100ul >> bit)) ? letters[bit % 3] : '-';
  auto special = [&](unsigned long flag, int at, char set, char unset) {
    if (mode & flag) text[at] = text[at] == 'x' ? set : unset;
  };
  special(0x800, 3, 's', 'S');
  special(0x400, 6, 's', 'S');
  special(0x200, 9, 't', 'T');
}

void print_archive_member_line(FILE *stream, tarn_descriptor *member, bool verbose) {
  struct stat status;
  if (verbose && member->target->stat_member(member, &status) == 0) {
    char mode_text[11];
    format_file_mode(status.st_mode, mode_text);
    mode_text[10] = '\0';
    time_t when = status.st_mtime;
    const char *calendar = ctime(&when);
    char time_text[18];
    snprintf(time_text, sizeof time_text, "%.12s %.4s", calendar ? calendar + 4 : "",
             calendar ? calendar + 20 : "");
    fprintf(stream, "%s %ld/%ld %6ld %s ", mode_text + 1, static_cast<long>(status.st_uid),
            static_cast<long>(status.st_gid), static_cast<long>(status.st_size), time_text);
  }
  fprintf(stream, "%s\n", member->file_name);
}

// --- temporary files and replacing a target ---------------------------------

char *make_sibling_temp_dir(const char *file_name) {
  char *name = sibling_temp_template(file_name);
  if (!mkdtemp(name)) {
    int saved = errno;
    free(name);
    errno = saved;
    return nullptr;
  }
  return name;
}

static std::vector<const char *> &temporaries() {
  static std::vector<const char *> paths;
  return paths;
}

// The list exists before the handler is registered, so that the handler
// runs before the list is destroyed at exit.
void tool_remember_temporary(const char *path) {
  std::vector<const char *> &paths = temporaries();
  static bool registered = false;
  if (!registered) atexit(tool_remove_temporaries);
  registered = true;
  paths.push_back(path);
}

void tool_forget_temporary(const char *path) {
  std::vector<const char *> &paths = temporaries();
  auto found = std::find(paths.rbegin(), paths.rend(), path);
  if (found != paths.rend()) paths.erase(std::next(found).base());
}

// A directory goes after the files in it, which were remembered later.
void tool_remove_temporaries() {
  std::vector<const char *> &paths = temporaries();
  while (!paths.empty()) {
    remove(paths.back());
    paths.pop_back();
  }
}

unsigned long parse_address_option(const char *text, const char *option_name) {
  char *end;
  errno = 0;
  unsigned long value = strtoul(text, &end, 0);
  if (end == text || *end != '\0') tool_fatal(_("%s: bad number: %s"), option_name, text);
  return value;
}

void print_tool_version(const char *program_name) {
  printf("Kavo %s %s\n", program_name, kavo_settings.version);
  printf("%s\n%s\n", kavo_settings.copyright, kavo_settings.license);
  exit(0);
}

// Closes both files and gives -1 with the errno of the failing call.
static int abandon_copy(int from, int to, int saved) {
  close(from);
  if (to >= 0) close(to);
  errno = saved;
  return -1;
}

// Room for the new contents is taken before an old byte is overwritten, and
// the file is cut to its new length only at the end: a full file system or
// a size limit fails the copy with the destination as it was. A file system
// that cannot reserve room is written as it comes.
static bool reserve_room(int fd, off_t size) {
  if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

int simple_copy(const char *source, const char *destination) {
  int from = open(source, O_RDONLY);
  if (from < 0) return -1;
  int to = open(destination, O_WRONLY | O_CREAT, 0777);
  if (to < 0) return abandon_copy(from, -1, errno);
  struct stat source_status, destination_status;
  if (fstat(from, &source_status) != 0 || fstat(to, &destination_status) != 0)
    return abandon_copy(from, to, errno);
  bool regular = S_ISREG(destination_status.st_mode);
  if (regular && !reserve_room(to, source_status.st_size)) return abandon_copy(from, to, errno);
  char buffer[copy_buffer_size];
  off_t copied = 0;
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) break;
    ssize_t put = got > 0 ? write(to, buffer, static_cast<size_t>(got)) : -1;
    if (got < 0 || put != got)
      return abandon_copy(from, to, (got >= 0 && put >= 0) ? ENOSPC : errno);
    copied += got;
  }
  if (regular && ftruncate(to, copied) != 0) return abandon_copy(from, to, errno);
  close(from);
  if (close(to) != 0) return -1;
  return 0;
}

void set_file_times(const char *file_name, const struct stat *status) {
  struct timeval times[2];
  times[0].tv_sec = status->st_atime;
  times[0].tv_usec = 0;
  times[1].tv_sec = status->st_mtime;
  times[1].tv_usec = 0;
  if (utimes(file_name, times) != 0)
    tool_error(_("%s: cannot set time: %s"), file_name, strerror(errno));
}

int rename_over_target(const char *temp_name, const char *target_name,
                       const struct stat *dates) {
  struct stat status;
  bool exists = lstat(target_name, &status) == 0;
  if (!exists || (!S_ISLNK(status.st_mode) && status.st_nlink == 1)) {
    int result = rename(temp_name, target_name);
    if (result != 0) {
      tool_error(_("%s: rename: %s"), target_name, strerror(errno));
      unlink(temp_name);
      return result;
    }
    if (exists) {
      chmod(target_name, status.st_mode & 0777);
      // The set-id bits come back only with the owner they belonged to.
      if (chown(target_name, status.st_uid, status.st_gid) == 0)
        chmod(target_name, status.st_mode & 07777);
    }
    return 0;
  }
  int result = simple_copy(temp_name, target_name);
  if (result != 0)
    tool_error(_("%s: simple_copy: %s"), target_name, strerror(errno));
  else if (dates)
    set_file_times(target_name, dates);
  unlink(temp_name);
  return result;
}
