// The dependency file. Names are kept newest first, so the rule lists the
// last file read first and the main source file last.
#include "anvil/depend.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "anvil/as.h"
#include "anvil/messages.h"
#include "anvil/output-files.h"
#include "tarn/error.h"
#include "util/intl.h"

namespace {

struct dependency {
  std::string name;
  std::unique_ptr<dependency> next;
};

const char *dependency_file_name;
std::unique_ptr<dependency> dependency_list;
int dependency_column;

// Make reads a backslash before a blank or before the end of a name as an
// escape, so every such backslash is doubled first.
int put_doubled_backslashes(FILE *stream, const char *start, const char *p) {
  int n = 0;
  for (const char *q = p; q > start && q[-1] == '\\'; --q) {
    if (stream != nullptr) fputc('\\', stream);
    ++n;
  }
  return n;
}

// Lines stay within 72 columns: one is kept for the separator and two for
// the continuation.
constexpr int DEPENDENCY_WRAP_COLUMN = 72 - 3;

void dependency_emit(FILE *stream, const char *name, int separator) {
  int length = make_quote(nullptr, name);
  if (length == 0) return;
  if (dependency_column != 0 && dependency_column + length > DEPENDENCY_WRAP_COLUMN) {
    fputs(" \\\n ", stream);
    dependency_column = 0;
    if (separator == ' ') separator = 0;
  }
  if (separator == ' ') {
    fputc(' ', stream);
    ++dependency_column;
  }
  make_quote(stream, name);
  dependency_column += length;
  if (separator == ':') {
    fputc(':', stream);
    ++dependency_column;
  }
}

}  // namespace

int make_quote(FILE *stream, const char *name) {
  int n = 0;
  for (const char *p = name;; ++p) {
    char c = *p;
    if (c == '\0') return n + put_doubled_backslashes(stream, name, p);
    if (c == ' ' || c == '\t') {
      n += put_doubled_backslashes(stream, name, p);
      if (stream != nullptr) fputc('\\', stream);
      ++n;
    } else if (c == '$') {
      if (stream != nullptr) fputc('$', stream);
      ++n;
    }
    if (stream != nullptr) fputc(c, stream);
    ++n;
  }
}

void dependency_start(const char *name) { dependency_file_name = name; }

const char *dependency_output_name() { return dependency_file_name; }

void dependency_add(const char *name) {
  if (dependency_file_name == nullptr) return;
  for (dependency *d = dependency_list.get(); d != nullptr; d = d->next.get())
    if (d->name == name) return;
  auto entry = std::make_unique<dependency>();
  entry->name = name;
  entry->next = std::move(dependency_list);
  dependency_list = std::move(entry);
}

void dependency_write() {
  if (dependency_file_name == nullptr) return;
  output_place output;
  FILE *stream = open_output_stream(&output, dependency_file_name);
  if (stream == nullptr) {
    release_output_place(&output);
    msg_warning(_("can't open `%s' for writing"), dependency_file_name);
    return;
  }
  dependency_column = 0;
  dependency_emit(stream, output_file_name, ':');
  for (dependency *d = dependency_list.get(); d != nullptr; d = d->next.get())
    dependency_emit(stream, d->name.c_str(), ' ');
  fputc('\n', stream);
  // A rule cut short would still be read by make: the earlier file stays.
  if (!finish_output_stream(&output, stream)) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    msg_perror(_("can't close `%s'"), dependency_file_name);
    msg_count_error();
  }
}
