/*
 * Turns the names of link inputs and scripts into open files. An input passes from open_input_file
 * through the architecture and directory loops to try_open_input, which opens a candidate and,
 * while the entry's search_path is set, also judges whether it fits the link. A rejected candidate
 * leaves the entry with a null descriptor and a false result, and the search moves on to the next
 * directory. The directory and architecture lists are globals searched in the order they were
 * filled, so both must be complete before the first input is opened. Judging an unrecognized file
 * may run the script lexer over it, which changes the lexer's global state.
 */
#include "knit/knitfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "knit/knitoutput.h"
#include "tarn/archive.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/path.h"
#include "knit/scanner.h"

// Both lists are searched from the head, so the entry added first wins.
search_dir *search_head;
arch_name *arch_names;
tarn_architecture output_architecture;
unsigned output_machine;
bool only_cmdline_lib_dirs;
bool verbose_search;
FILE *script_file;
// Each hook may be null and is tested before it is called.
search_hooks emulation_search;
bool accept_unknown_input_arch;

namespace {

// Walks the address of each next pointer, so an empty list needs no special case. The element's
// own next must already be null; callers get that from calloc_or_die.
template <typename T>
void append_to(T **list, T *element) {
  while (*list != nullptr) list = &(*list)->next;
  *list = element;
}

// The canonical form of the configured system root; none when it is empty.
const char *sysroot_canonical() {
  // The flag is separate from the pointer so that a null result is remembered too and not computed
  // again on each call.
  static bool computed = false;
  static char *canonical = nullptr;
  if (!computed) {
    computed = true;
    if (knit_config.sysroot != nullptr && *knit_config.sysroot != '\0')
      canonical = canonical_path_copy(knit_config.sysroot);
  }
  return canonical;
}

FILE *try_script(const std::string &name) {
  FILE *stream = fopen(name.c_str(), "r");
  if (verbose_search) {
    if (stream != nullptr)
      info_msg(_("opened script file %s\n"), name.c_str());
    else
      info_msg(_("cannot find script file %s\n"), name.c_str());
  }
  return stream;
}

bool is_absolute_path(const char *name) {
  // The tests run in this order so that an empty name never has its second character read. A drive
  // form such as "c:x" counts as absolute.
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// The text of these tokens belongs to whoever reads them, so a token that is skipped must be
// released here. For an INT it is the big_number text that is owned.
void free_token_text(int token) {
  if (token == NAME || token == LNAME || token == VERS_IDENTIFIER || token == VERS_TAG)
    free(script_token_value_of.text);
  else if (token == INT)
    free(script_token_value_of.big_number);
}

// Reads a file that is no object as a script, far enough to see whether
// its OUTPUT_FORMAT names another output than this link's.
bool script_names_other_format(const char *path) {
  open_script_file(path);
  treating_as_script = true;
  script_input_kind = SCRIPT_INPUT_NONE;
  lex_push_script_expression_mode();
  bool skip = false;
  int token = yylex();
  while (token != 0) {
    if (token != OUTPUT_FORMAT) {
      free_token_text(token);
      token = yylex();
      continue;
    }
    token = yylex();
    // The token that broke the pattern goes back to the top of the loop unread, where it is freed
    // or may itself start another OUTPUT_FORMAT.
    if (token != '(') continue;
    token = yylex();
    if (token != NAME) continue;
    char *names[3] = {script_token_value_of.text, nullptr, nullptr};
    token = yylex();
    // Only the one-name and three-name forms count as complete; with two names the statement is
    // ignored.
    bool complete = token == ')';
    if (token == ',') {
      token = yylex();
      if (token == NAME) {
        names[1] = script_token_value_of.text;
        token = yylex();
        if (token == ',') {
          token = yylex();
          if (token == NAME) {
            names[2] = script_token_value_of.text;
            token = yylex();
            complete = token == ')';
          }
        }
      }
    }
    if (complete) {
      const char *chosen = names[0];
      // For OUTPUT_FORMAT(a, b, c), endian_choice 1 compares b, 2 compares c, and other values
      // compare a. The one-name form always compares a.
      if (knit_config.endian_choice == 1 && names[1] != nullptr) chosen = names[1];
      if (knit_config.endian_choice == 2 && names[2] != nullptr) chosen = names[2];
      const char *output = knit_config.output_target != nullptr ? knit_config.output_target : "";
      // One mismatch is enough: a later OUTPUT_FORMAT that agrees does not reset skip.
      if (strcmp(chosen, output) != 0) skip = true;
      token = yylex();
    }
    for (char *name : names) free(name);
  }
  lex_pop_mode();
  treating_as_script = false;
  if (script_file != nullptr) fclose(script_file);
  script_file = nullptr;
  yy_set_input(nullptr);
  return skip;
}

bool skip_incompatible(const char *path, input_statement *entry) {
  error_msg(_("%P: skipping incompatible %s when searching for %s\n"), path, entry->display_name);
  tarn_close_descriptor(entry->descriptor);
  // The null descriptor marks the entry as unopened again, and false makes the search go on.
  entry->descriptor = nullptr;
  return false;
}

// Opens PATH for ENTRY and keeps its name on success.
bool try_candidate(const std::string &path, const char *arch, input_statement *entry) {
  (void)arch;
  char *copy = strdup_or_die(path.c_str());
  if (try_open_input(copy, entry)) {
    // The name is replaced only on success, because search_input builds the path for the next
    // directory from the old one.
    entry->filename = copy;
    return true;
  }
  free(copy);
  return false;
}

}  // namespace

void add_library_path(const char *name, bool from_cmdline) {
  if (!from_cmdline && only_cmdline_lib_dirs) return;
  auto *dir = static_cast<search_dir *>(calloc_or_die(1, sizeof(search_dir)));
  dir->from_cmdline = from_cmdline;
  if (name[0] == '=') {
    // With a sysroot of "/sr", "=/lib" becomes "/sr/lib".
    std::string rooted = std::string(knit_config.sysroot) + (name + 1);
    dir->name = strdup_or_die(rooted.c_str());
    dir->sysrooted = true;
  } else {
    dir->name = strdup_or_die(name);
    dir->sysrooted = is_sysrooted_path(name, false);
  }
  append_to(&search_head, dir);
}

bool is_sysrooted_path(const char *name, bool strictly_inside) {
  const char *root = sysroot_canonical();
  if (root == nullptr) return false;
  char *path = canonical_path_copy(name);
  if (path == nullptr) return false;
  size_t root_length = strlen(root);
  size_t length = strlen(path);
  bool inside;
  // The root itself counts as inside unless strictly_inside is set. Letter case is ignored in both
  // comparisons.
  if (!strictly_inside && length == root_length)
    inside = strcasecmp(path, root) == 0;
  else
    inside = length > root_length && (path[root_length] == '/' || path[root_length] == '\\') &&
             strncasecmp(path, root, root_length) == 0;
  free(path);
  return inside;
}

void add_architecture_name(const char *name) {
  auto *entry = static_cast<arch_name *>(calloc_or_die(1, sizeof(arch_name)));
  char *lower = strdup_or_die(name);
  for (char *p = lower; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  entry->name = lower;
  append_to(&arch_names, entry);
}

void set_output_arch_by_name(const char *name) {
  const tarn_arch_info *record = tarn_find_arch_by_name(name);
  // The %F message has to end the link, as record is dereferenced next.
  if (record == nullptr) error_msg(_("%P%F: cannot represent machine `%s'\n"), name);
  output_architecture = record->arch;
  output_machine = record->mach;
}

FILE *find_script_file(const char *name) {
  FILE *stream = try_script(name);
  // The name is tried as given first, then under each directory until one opens.
  for (search_dir *dir = search_head; stream == nullptr && dir != nullptr; dir = dir->next)
    stream = try_script(std::string(dir->name) + "/" + name);
  return stream;
}

void open_script_file(const char *name) {
  FILE *stream = find_script_file(name);
  if (stream == nullptr) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot open linker script file %s: %E\n"), name);
  }
  struct stat status;
  if (fstat(fileno(stream), &status) == 0) note_input_file(name, status);
  lex_include_file(stream, name);
  script_file_name = name;
  script_line = 1;
  script_file = stream;
}

bool try_open_input(const char *path, input_statement *entry) {
  entry->descriptor = tarn_open_for_read(path, entry->target);
  if (verbose_search) {
    if (entry->descriptor != nullptr)
      info_msg(_("attempt to open %s succeeded\n"), path);
    else
      info_msg(_("attempt to open %s failed\n"), path);
  }
  if (entry->descriptor == nullptr) {
    // A bad target is fatal here, since the same target would be used for every other candidate.
    if (tarn_last_error() == TARN_ERR_BAD_TARGET)
      error_msg(_("%F%P: invalid TARN target `%s'\n"), entry->target);
    return false;
  }
  // An input named directly is taken as it is; only searched ones are checked for fit.
  if (!entry->search_path) return true;

  tarn_descriptor *opened = entry->descriptor;
  tarn_descriptor *check = opened;
  bool archive = tarn_probe_format(opened, TARN_FORMAT_ARCHIVE);
  if (archive) {
    // The first member stands for the whole archive, and an empty archive is accepted.
    check = tarn_next_archive_member(opened, nullptr);
    if (check == nullptr) return true;
  }
  if (tarn_probe_format(check, TARN_FORMAT_OBJECT)) {
    tarn_descriptor *output = knit_config.output;
    if (output == nullptr ||
        tarn_compatible_arch(check, output, accept_unknown_input_arch) != nullptr)
      return true;
    // An XCOFF archive is kept for XCOFF output even though its first member does not fit.
    if (archive && check->target->flavour == TARN_FLAVOUR_XCOFF &&
        output->target->flavour == TARN_FLAVOUR_XCOFF)
      return true;
    return skip_incompatible(path, entry);
  }
  // Only a plain file whose format was not recognized goes on to the hook and the script check; an
  // archive whose first member is no object is accepted.
  if (check != opened || tarn_last_error() != TARN_ERR_NOT_RECOGNIZED) return true;
  if (emulation_search.unrecognized_file != nullptr && emulation_search.unrecognized_file(entry))
    return true;
  if (script_names_other_format(path)) return skip_incompatible(path, entry);
  return true;
}

bool search_input(const char *arch, input_statement *entry, const char *prefix,
                  const char *suffix) {
  if (!entry->is_library) {
    const char *name = entry->filename;
    bool absolute = is_absolute_path(name);
    if (entry->sysrooted && absolute) {
      // There is no fallback outside the sysroot for such a name.
      return try_candidate(std::string(knit_config.sysroot) + name, arch, entry);
    }
    if (try_open_input(name, entry)) {
      entry->sysrooted = absolute && is_sysrooted_path(name, true);
      return true;
    }
    // An absolute name is never joined to the search directories.
    if (absolute) return false;
  }
  for (search_dir *dir = search_head; dir != nullptr; dir = dir->next) {
    bool found = false;
    // The hook runs before the static name within each directory, so directory order outranks the
    // kind of library.
    if (entry->dynamic && !link_info.relocatable &&
        emulation_search.open_dynamic_archive != nullptr)
      found = emulation_search.open_dynamic_archive(arch, dir, entry);
    if (!found) {
      std::string path = std::string(dir->name) + "/";
      if (entry->is_library)
        path += std::string(prefix) + entry->filename + arch + suffix;
      else
        path += entry->filename;
      found = try_candidate(path, arch, entry);
    }
    if (found) {
      entry->sysrooted = dir->sysrooted;
      return true;
    }
  }
  return false;
}

namespace {

void find_input_file(input_statement *entry) {
  if (entry->search_path) {
    // Every directory is tried for one architecture before the next is considered. With no
    // architecture names nothing is searched and the input is reported as not found.
    for (arch_name *arch = arch_names; arch != nullptr; arch = arch->next) {
      bool found = search_input(arch->name, entry, "lib", ".a");
      if (!found && emulation_search.find_potential_libraries != nullptr)
        found = emulation_search.find_potential_libraries(arch->name, entry);
      if (found) {
        // A successful search may have put a full path in filename, which must not be wrapped in
        // prefix and suffix again.
        entry->search_path = false;
        return;
      }
    }
    if (entry->sysrooted && is_absolute_path(entry->display_name))
      error_msg(_("%F%P: cannot find %s inside %s\n"), entry->display_name, knit_config.sysroot);
    error_msg(_("%F%P: cannot find %s\n"), entry->display_name);
  }
  if (!try_open_input(entry->filename, entry)) {
    if (strcmp(entry->filename, entry->display_name) != 0)
      error_msg(_("%F%P: cannot open %s for %s: %E\n"), entry->filename, entry->display_name);
    error_msg(_("%F%P: cannot open %s: %E\n"), entry->display_name);
  }
}

}  // namespace

// However an input was found, the link must not replace it.
void open_input_file(input_statement *entry) {
  // An entry that is already open is left alone, so repeated calls do no harm.
  if (entry->descriptor != nullptr) return;
  find_input_file(entry);
  struct stat status;
  if (entry->descriptor != nullptr && tarn_stat(entry->descriptor, &status) == 0)
    note_input_file(entry->filename, status);
}
