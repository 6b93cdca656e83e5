/*
 * Keeps a run from overwriting its own input, and writes output streams so that a failed one is
 * discarded instead of installed. output_files_begin records which outputs already exist and
 * checks the command line's sources against them; output_files_check_input later tests opened
 * inputs against the same list, so it finds nothing before that call. A stream from
 * open_output_stream is ended by finish_output_stream with the same output_place.
 */
#include "anvil/output-files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "anvil/as.h"
#include "anvil/depend.h"
#include "anvil/messages.h"
#include "util/intl.h"

namespace {

// Device and inode together identify a file, so another spelling of the path, a link or a
// redirection still matches.
struct file_identity {
  dev_t device;
  ino_t inode;
};

// The outputs that are regular files already: only those can lose what the
// run reads. A device or a FIFO named as both is read and written as such.
std::vector<file_identity> output_identities;

void add_output_identity(const char *name) {
  struct stat status;
  if (name == nullptr || stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return;
  output_identities.push_back({status.st_dev, status.st_ino});
}

bool is_output(const struct stat &status) {
  if (!S_ISREG(status.st_mode)) return false;
  for (const file_identity &output : output_identities)
    if (output.device == status.st_dev && output.inode == status.st_ino) return true;
  return false;
}

[[noreturn]] void refuse_input(const char *name) {
  msg_fatal(_("input file `%s' is the same as output file"), name);
}

}  // namespace

void output_files_begin(int argc, char **argv) {
  add_output_identity(output_file_name);
  if (listing_flags != 0) add_output_identity(listing_file_name);
  add_output_identity(dependency_output_name());
  if (output_identities.empty()) return;
  int sources = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    ++sources;
    struct stat status;
    // An empty argument means standard input, which has no path to look up and is examined through
    // its descriptor.
    bool found = *argv[i] == '\0' ? fstat(STDIN_FILENO, &status) == 0 : stat(argv[i], &status) == 0;
    if (found && is_output(status)) refuse_input(*argv[i] ? argv[i] : _("{standard input}"));
  }
  struct stat status;
  // With no source named, standard input is the one checked.
  if (sources == 0 && fstat(STDIN_FILENO, &status) == 0 && is_output(status))
    refuse_input(_("{standard input}"));
}

void output_files_check_input(const char *name, int fd) {
  struct stat status;
  if (fstat(fd, &status) == 0 && is_output(status)) refuse_input(name);
}

const char *prepare_output(output_place *output, const char *name) {
  output->keep_mode = true;
  return prepare_output_place(output, name);
}

FILE *open_output_stream(output_place *output, const char *name) {
  const char *path = prepare_output(output, name);
  FILE *stream = path != nullptr ? fopen(path, "w") : nullptr;
  if (stream == nullptr) {
    // Discarding may change errno, and the caller needs the reason the open failed.
    int saved = errno;
    discard_output_place(output);
    errno = saved;
  }
  return stream;
}

// Installs the output only after flush and close have both succeeded, since either can reveal a
// failed write. The first error is kept and left in errno, which is 0 on success; the stream is
// closed in every case.
bool finish_output_stream(output_place *output, FILE *stream) {
  int error = 0;
  // ferror can report an earlier failed write while errno is 0, so EIO stands in to keep the
  // failure from passing as success.
  if (fflush(stream) != 0 || ferror(stream)) error = errno != 0 ? errno : EIO;
  if (fclose(stream) != 0 && error == 0) error = errno;
  if (error == 0 && install_output_place(output) != 0) error = errno;
  if (error != 0) discard_output_place(output);
  release_output_place(output);
  errno = error;
  return error == 0;
}
