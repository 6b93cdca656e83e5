// The archiver's emulation hooks. The default emulation adds and replaces
// members by opening the named files under the default target and knows no
// options of its own.
#include <cstdio>

#include "tarn/tarn.h"
#include "tools/bale.h"
#include "tools/tool-helpers.h"
#include "util/intl.h"

namespace {

void default_usage(FILE *stream) {
  fprintf(stream, "%s", _(" emulation options: \n"));
  fprintf(stream, "%s", _("  No emulation specific options\n"));
}

// The file's descriptor goes into the member list at link.
bool add_file_at(tarn_descriptor **link, const char *file_name, bool verbose, const char *verb) {
  tarn_descriptor *added = tarn_open_for_read(file_name, nullptr);
  if (!added) report_tarn_error_and_exit(file_name);
  if (verbose) printf("%s - %s\n", verb, file_name);
  added->next_member = *link;
  *link = added;
  return true;
}

bool default_append(tarn_descriptor **link, const char *file_name, bool verbose) {
  return add_file_at(link, file_name, verbose, "a");
}

bool default_replace(tarn_descriptor **link, const char *file_name, bool verbose) {
  return add_file_at(link, file_name, verbose, "r");
}

// An empty archive named like the first file's target. No caller of this
// build asks for it: open_archive creates a missing archive itself.
bool default_create(tarn_descriptor **link, const char *archive_name, const char *first_file) {
  const char *target = nullptr;
  if (first_file) {
    if (tarn_descriptor *probe = tarn_open_for_read(first_file, nullptr)) {
      if (tarn_probe_format(probe, TARN_FORMAT_OBJECT)) target = probe->target->name;
      tarn_close_descriptor(probe);
    }
  }
  tarn_descriptor *archive = tarn_open_for_write(archive_name, target);
  if (!archive || !tarn_declare_format(archive, TARN_FORMAT_ARCHIVE))
    report_tarn_error_and_exit(archive_name);
  *link = archive;
  return true;
}

bool default_argument(const char *) { return false; }

const archiver_emulation *current_emulation = &default_archiver_emulation;

}  // namespace

extern const archiver_emulation default_archiver_emulation = {
    .usage = default_usage,
    .append = default_append,
    .replace = default_replace,
    .create = default_create,
    .argument = default_argument,
};

bool emulation_usage(FILE *stream) {
  if (!current_emulation->usage) return false;
  current_emulation->usage(stream);
  return true;
}

bool emulation_append(tarn_descriptor **link, const char *file_name, bool verbose) {
  return current_emulation->append && current_emulation->append(link, file_name, verbose);
}

bool emulation_replace(tarn_descriptor **link, const char *file_name, bool verbose) {
  return current_emulation->replace && current_emulation->replace(link, file_name, verbose);
}

bool emulation_create(tarn_descriptor **link, const char *archive_name, const char *first_file) {
  return current_emulation->create && current_emulation->create(link, archive_name, first_file);
}

bool emulation_argument(const char *text) {
  return current_emulation->argument && current_emulation->argument(text);
}
