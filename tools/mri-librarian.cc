// The MRI librarian: its scanner on the shared scanner runtime, the line
// grammar with recovery at the newline, and the librarian's commands on the
// one output archive.
#include "tools/mri-librarian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>
#include <vector>

#include "knit/scanner.h"
#include "tarn/tarn.h"
#include "tools/bale.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// --- the scanner ------------------------------------------------------------

bool interactive = false;
int script_line_count = 0;
std::string token_text;

struct keyword_entry {
  const char *upper;
  const char *lower;
  int token;
};

constexpr keyword_entry keywords[] = {
    {"ADDLIB", "addlib", MRI_ADDLIB},
    {"ADDMOD", "addmod", MRI_ADDMOD},
    {"CLEAR", "clear", MRI_CLEAR},
    {"CREATE", "create", MRI_CREATE},
    {"DELETE", "delete", MRI_DELETE},
    {"DIRECTORY", "directory", MRI_DIRECTORY},
    {"END", "end", MRI_END},
    {"EXTRACT", "extract", MRI_EXTRACT},
    {"FULLDIR", "fulldir", MRI_FULLDIR},
    {"HELP", "help", MRI_HELP},
    {"LIST", "list", MRI_LIST},
    {"OPEN", "open", MRI_OPEN},
    {"REPLACE", "replace", MRI_REPLACE},
    {"SAVE", "save", MRI_SAVE},
    {"VERBOSE", "verbose", MRI_VERBOSE},
};

bool file_name_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c > 0 && strchr("$-./:\\_", c) != nullptr);
}

// A terminal is read a line at a time so that each command runs as soon as
// its line is typed; anything else is read in blocks.
void read_script_input(char *buffer, size_t *count, size_t maximum) {
  FILE *stream = yy_get_input();
  size_t n = 0;
  if (interactive) {
    int c = '*';
    while (n < maximum && (c = getc(stream)) != EOF && c != '\n') buffer[n++] = static_cast<char>(c);
    if (c == '\n' && n < maximum) buffer[n++] = '\n';
    if (c == EOF && ferror(stream)) yy_scanner_fatal("input in flex scanner failed");
  } else {
    errno = 0;
    while ((n = fread(buffer, 1, maximum, stream)) == 0 && ferror(stream)) {
      if (errno != EINTR) yy_scanner_fatal("input in flex scanner failed");
      errno = 0;
      clearerr(stream);
    }
  }
  *count = n;
}

void echo_char(int c) {
  FILE *echo = yy_get_output() != nullptr ? yy_get_output() : stdout;
  fputc(c, echo);
}

// --- the commands -----------------------------------------------------------

// The output archive under construction and what SAVE needs to finish it:
// where it is written (util/output-file.h) and its members.
struct output_state {
  tarn_descriptor *archive = nullptr;
  output_place file;
  const char *written_name = nullptr;
  tarn_descriptor *members = nullptr;
};
output_state output;

// Every archive and module a script opened: the output's members are
// theirs, so they stay open until the script ends.
std::vector<tarn_descriptor *> opened_inputs;

tarn_descriptor *remember_input(tarn_descriptor *input) {
  if (input != nullptr) opened_inputs.push_back(input);
  return input;
}

void close_inputs() {
  for (auto it = opened_inputs.rbegin(); it != opened_inputs.rend(); ++it) tarn_close_descriptor(*it);
  opened_inputs.clear();
}

// The temporary archive goes, with the state that named it.
void remove_output_file() {
  discard_output_place(&output.file);
  release_output_place(&output.file);
  output = output_state{};
}

// Unsaved work never outlives the program, whichever way it ends.
void discard_output() {
  if (output.archive == nullptr) return;
  tarn_close_without_writing(output.archive);
  remove_output_file();
}

void mri_quit() {
  if (!interactive) maybe_quit();
}

// Every command message begins with the program's name.
void command_error(const char *format, ...) {
  fprintf(stderr, "%s: ", tool_program_name);
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
}

bool same_name(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The temporary is made here so that no file of that name, and no link
// planted under it, is ever truncated or followed: a name in use gets a
// numbered suffix instead.
std::string temporary_name(const char *name) {
  const char *slash = strrchr(name, '/');
  size_t dir_length = slash ? static_cast<size_t>(slash - name) + 1 : 0;
  return std::string(name, dir_length) + "tmp-" + (name + dir_length);
}

char *create_temporary(const char *name, int *fd) {
  std::string base = temporary_name(name);
  std::string candidate = base;
  for (int suffix = 1; suffix < 10000; ++suffix) {
    *fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) return strdup_or_die(candidate.c_str());
    if (errno != EEXIST) break;
    candidate = base + "." + std::to_string(suffix);
  }
  *fd = -1;
  return nullptr;
}

// An archive OPENed is read while the new one is written, so it is never
// written in place.
void open_output(const char *name, bool create) {
  discard_output();
  output_place file;
  file.keep_mode = true;
  file.reads_target = !create;
  const char *written = prepare_output_place(&file, name, create_temporary);
  int fd = written ? open(written, O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
  tarn_descriptor *archive = fd >= 0 ? tarn_fdopenr(written, nullptr, fd) : nullptr;
  if (archive == nullptr) {
    if (fd >= 0) close(fd);
    command_error(_("Can't open output archive %s\n"),
                  written ? written : temporary_name(file.file ? file.file : name).c_str());
    discard_output_place(&file);
    release_output_place(&file);
    mri_quit();
    return;
  }
  output.archive = archive;
  output.file = file;
  output.written_name = written;
  output.members = nullptr;

  if (!create) {
    tarn_descriptor *input = tarn_open_for_read(name, nullptr);
    if (input == nullptr) {
      command_error(_("Can't open input archive %s\n"), name);
      discard_output();
      mri_quit();
      return;
    }
    if (!tarn_probe_format(input, TARN_FORMAT_ARCHIVE)) {
      command_error(_("file %s is not an archive\n"), name);
      tarn_close_descriptor(input);
      discard_output();
      mri_quit();
      return;
    }
    remember_input(input);
    tarn_record_error(TARN_ERR_NONE);
    tarn_descriptor **link = &output.members;
    for (tarn_descriptor *member = tarn_next_archive_member(input, nullptr); member;
         member = tarn_next_archive_member(input, member)) {
      *link = member;
      link = &member->next_member;
    }
    *link = nullptr;
    // A damaged member ends the walk early: say so rather than save a
    // shorter archive.
    if (tarn_last_error() != TARN_ERR_NO_MORE_MEMBERS) {
      report_tarn_error(name);
      discard_output();
      mri_quit();
      return;
    }
  }
  tarn_declare_format(archive, TARN_FORMAT_ARCHIVE);
  archive->has_symbol_map = true;
}

// The archiver's open_archive ends the run on a missing file; here a
// terminal session survives it.
tarn_descriptor *open_script_archive(const char *name) {
  struct stat status;
  if (stat(name, &status) != 0 && errno == ENOENT) {
    fprintf(stderr, "%s: ", tool_program_name);
    perror(name);
    mri_quit();
    return nullptr;
  }
  return open_archive(name, nullptr);
}

void push_member(tarn_descriptor *member) {
  member->next_member = output.members;
  output.members = member;
}

void add_library(const char *name, const std::vector<const char *> &modules) {
  if (output.archive == nullptr) {
    command_error("%s", _("no output archive specified yet\n"));
    mri_quit();
    return;
  }
  tarn_descriptor *library = remember_input(open_script_archive(name));
  if (library == nullptr) return;
  if (modules.empty()) {
    tarn_descriptor *member = library->next_member;
    library->next_member = nullptr;
    while (member != nullptr) {
      tarn_descriptor *next = member->next_member;
      push_member(member);
      member = next;
    }
    return;
  }
  for (const char *module : modules) {
    bool found = false;
    tarn_descriptor **link = &library->next_member;
    while (*link != nullptr) {
      tarn_descriptor *member = *link;
      if (!same_name(member->file_name, module)) {
        link = &member->next_member;
        continue;
      }
      *link = member->next_member;
      push_member(member);
      found = true;
    }
    if (!found) fprintf(stderr, _("No entry %s in archive.\n"), module);
  }
}

tarn_descriptor *open_module(const char *name) {
  tarn_descriptor *module = remember_input(tarn_open_for_read(name, nullptr));
  if (module == nullptr) {
    command_error(_("can't open file %s\n"), name);
    mri_quit();
  }
  return module;
}

bool have_output(const char *message) {
  if (output.archive != nullptr) return true;
  command_error("%s", message);
  mri_quit();
  return false;
}

void add_modules(const std::vector<const char *> &modules) {
  if (!have_output(_("no open output archive\n"))) return;
  for (const char *name : modules) {
    tarn_descriptor *module = open_module(name);
    if (module == nullptr) return;
    push_member(module);
  }
}

void clear_output() {
  if (output.archive != nullptr) output.members = nullptr;
}

void delete_modules(const std::vector<const char *> &modules) {
  if (!have_output(_("no open output archive\n"))) return;
  for (const char *name : modules) {
    bool found = false;
    for (tarn_descriptor **link = &output.members; *link != nullptr;) {
      if (same_name((*link)->file_name, name)) {
        *link = (*link)->next_member;
        found = true;
      } else {
        link = &(*link)->next_member;
      }
    }
    if (!found) {
      command_error(_("can't find module file %s\n"), name);
      mri_quit();
      return;
    }
  }
}

void replace_modules(const std::vector<const char *> &modules) {
  if (!have_output(_("no open output archive\n"))) return;
  for (const char *name : modules) {
    bool found = false;
    tarn_descriptor **link = &output.members;
    while (*link != nullptr) {
      if (same_name((*link)->file_name, name)) {
        tarn_descriptor *module = open_module(name);
        if (module == nullptr) return;
        module->next_member = (*link)->next_member;
        *link = module;
        found = true;
      }
      // The replacement carries the same name: stepping past it keeps the
      // walk from replacing it again and again.
      link = &(*link)->next_member;
    }
    if (!found) {
      command_error(_("can't find module file %s\n"), name);
      tarn_descriptor *module = open_module(name);
      if (module == nullptr) return;
      module->next_member = nullptr;
      *link = module;
    }
  }
}

void extract_modules(const std::vector<const char *> &modules) {
  if (!have_output(_("no open archive\n"))) return;
  for (const char *name : modules) {
    tarn_descriptor *member = output.members;
    while (member != nullptr && !same_name(member->file_name, name)) member = member->next_member;
    if (member == nullptr)
      command_error(_("can't find module file %s\n"), name);
    else
      extract_member(member);
  }
}

void list_output() {
  if (!have_output(_("no open output archive\n"))) return;
  archiver.verbose = true;
  printf(_("Current open archive is %s\n"), output.written_name);
  for (tarn_descriptor *member = output.members; member; member = member->next_member)
    print_archive_member_line(stdout, member, true);
}

void list_directory(const char *name, const std::vector<const char *> &modules,
                    const char *output_name) {
  tarn_descriptor *archive = open_script_archive(name);
  if (archive == nullptr) return;
  FILE *stream = stdout;
  if (output_name != nullptr) {
    stream = fopen(output_name, "w");
    if (stream == nullptr) {
      fprintf(stderr, _("Can't open file %s\n"), output_name);
      stream = stdout;
    }
  }
  if (modules.empty()) {
    for (tarn_descriptor *member = archive->next_member; member; member = member->next_member)
      print_archive_member_line(stream, member, archiver.verbose);
  }
  for (const char *module : modules) {
    bool found = false;
    for (tarn_descriptor *member = archive->next_member; member; member = member->next_member) {
      if (!same_name(member->file_name, module)) continue;
      print_archive_member_line(stream, member, archiver.verbose);
      found = true;
    }
    if (!found) fprintf(stderr, _("No entry %s in archive.\n"), module);
  }
  tarn_close_descriptor(archive);
  if (stream != stdout)
    fclose(stream);
  else
    fflush(stdout);
}

// The target is touched only by the rename of a complete archive: a write
// that failed leaves it as it was.
void save_output() {
  if (!have_output(_("no open output archive\n"))) return;
  tarn_set_archive_first_member(output.archive, output.members);
  bool written = tarn_close_or_discard(output.archive);
  output.archive = nullptr;
  if (!written) {
    report_tarn_error(output.file.name);
    remove_output_file();
    mri_quit();
    return;
  }
  int result = install_tool_output(&output.file, nullptr);
  release_output_place(&output.file);
  output = output_state{};
  if (result != 0) mri_quit();
}

// Unsaved work goes and the inputs close, at END or however the run ends.
void end_script() {
  discard_output();
  close_inputs();
}

// --- the grammar ------------------------------------------------------------

void show_prompt() {
  if (!interactive) return;
  printf("BALE >");
  fflush(stdout);
}

void syntax_error() {
  printf(_("Syntax error in archive script, line %d\n"), script_line_count + 1);
  fflush(stdout);
}

// A command line parsed so far; a lookahead token decides each optional
// part, as an LALR(1) parser with default reductions would.
// The names a script gives, kept for the whole run: the commands hold on
// to them (the output's name until it is saved).
std::deque<std::string> parsed_names;

const char *keep_name(const std::string &text) { return parsed_names.emplace_back(text).c_str(); }

struct line_parser {
  int lookahead = 0;

  int advance() { return lookahead = mri_lex(); }

  // modules: (empty) | modules separator FILENAME, separator: (empty) | ",".
  // The list is kept last-written first, the order every command walks it.
  bool parse_modules(std::vector<const char *> &modules) {
    for (;;) {
      if (lookahead == ',') {
        if (advance() != MRI_FILENAME) return false;
      } else if (lookahead != MRI_FILENAME) {
        return true;
      }
      modules.insert(modules.begin(), keep_name(token_text));
      advance();
    }
  }

  bool parse_parenthesised(std::vector<const char *> &modules) {
    if (lookahead != '(') return true;
    advance();
    if (!parse_modules(modules) || lookahead != ')') return false;
    advance();
    return true;
  }

  const char *take_name() { return keep_name(token_text); }

  // False on a syntax error, with the offending token as the lookahead;
  // *finished when END ended the script.
  bool parse_command(bool *finished) {
    std::vector<const char *> modules;
    int command = lookahead;
    switch (command) {
      case MRI_NEWLINE: return true;
      case MRI_OPEN:
      case MRI_CREATE:
        if (advance() != MRI_FILENAME) return false;
        open_output(take_name(), command == MRI_CREATE);
        advance();
        return true;
      case MRI_ADDLIB: {
        if (advance() != MRI_FILENAME) return false;
        const char *name = take_name();
        advance();
        if (!parse_parenthesised(modules)) return false;
        add_library(name, modules);
        return true;
      }
      case MRI_DIRECTORY: {
        if (advance() != MRI_FILENAME) return false;
        const char *name = take_name();
        advance();
        if (!parse_parenthesised(modules)) return false;
        const char *output_name = nullptr;
        if (lookahead == MRI_FILENAME) {
          output_name = take_name();
          advance();
        }
        list_directory(name, modules, output_name);
        return true;
      }
      case MRI_ADDMOD:
      case MRI_DELETE:
      case MRI_EXTRACT:
      case MRI_REPLACE:
        advance();
        if (!parse_modules(modules)) return false;
        if (command == MRI_ADDMOD) add_modules(modules);
        if (command == MRI_DELETE) delete_modules(modules);
        if (command == MRI_EXTRACT) extract_modules(modules);
        if (command == MRI_REPLACE) replace_modules(modules);
        return true;
      case MRI_CLEAR: clear_output(); break;
      case MRI_LIST: list_output(); break;
      case MRI_SAVE: save_output(); break;
      case MRI_VERBOSE: archiver.verbose = !archiver.verbose; break;
      case MRI_END:
        end_script();
        *finished = true;
        return true;
      case MRI_FILENAME: syntax_error(); break;
      default: return false;
    }
    advance();
    return true;
  }

  void parse_script() {
    show_prompt();
    while (advance() != MRI_END_OF_INPUT) {
      bool finished = false;
      bool parsed = parse_command(&finished);
      if (finished) return;
      if (!parsed || lookahead != MRI_NEWLINE) {
        syntax_error();
        // Recovery: the rest of the line is dropped; input that ends
        // before its newline ends the script.
        while (lookahead != MRI_NEWLINE) {
          if (lookahead == MRI_END_OF_INPUT) return;
          advance();
        }
      }
      show_prompt();
    }
  }
};

}  // namespace

void mri_scan_stream(FILE *stream, FILE *echo, bool terminal) {
  interactive = terminal;
  script_line_count = 0;
  yy_release_all();
  yy_set_input(stream);
  yy_set_output(echo);
  yy_set_input_hook(read_script_input);
  yy_grow_buffer_stack();
  yy_switch_buffer(yy_create_buffer(stream, YY_BUFFER_SIZE));
  yy_current_buffer()->interactive = terminal;
}

int mri_lex() {
  for (;;) {
    yy_begin_token();
    int c = yy_peek(0);
    if (c < 0) return MRI_END_OF_INPUT;
    if (c == '+' && yy_peek(1) == '\n') {
      yy_take(2);
      ++script_line_count;
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      yy_take(1);
      return c;
    }
    if (file_name_char(c)) {
      size_t n = 1;
      while (file_name_char(yy_peek(n))) ++n;
      yy_take(n);
      token_text.assign(yy_get_text(), n);
      for (const keyword_entry &keyword : keywords)
        if (token_text == keyword.upper || token_text == keyword.lower) return keyword.token;
      return MRI_FILENAME;
    }
    if (c == '*' || c == ';') {
      size_t n = 1;
      for (int d = yy_peek(n); d >= 0 && d != '\n'; d = yy_peek(++n)) {
      }
      yy_take(n);
      continue;
    }
    yy_take(1);
    if (c == ' ') continue;
    if (c == '\n') {
      ++script_line_count;
      return MRI_NEWLINE;
    }
    echo_char(c);
  }
}

const char *mri_token_text() { return token_text.c_str(); }
int mri_script_line_count() { return script_line_count; }

void mri_parse_script() {
  line_parser parser;
  parser.parse_script();
}

int mri_get_line() { return yy_get_line(); }
FILE *mri_get_input() { return yy_get_input(); }
FILE *mri_get_output() { return yy_get_output(); }

void run_mri_librarian() {
  register_exit_handler(end_script);
  atexit(end_script);
  mri_scan_stream(stdin, stdout, isatty(fileno(stdin)) != 0);
  mri_parse_script();
  fflush(stdout);
  exit(archiver.extraction_refused ? 1 : 0);
}
