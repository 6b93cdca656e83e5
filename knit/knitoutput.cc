#include "knit/knitoutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "knit/knit.h"
#include "knit/knitmsg.h"
#include "tarn/error.h"
#include "util/intl.h"
#include "util/output-file.h"
#include "util/standard-output.h"

namespace {

knit_file_identity identity_of(const struct stat &status) {
  return {status.st_dev, status.st_ino};
}

bool is_file(const knit_output_file &output, const knit_file_identity &identity) {
  return output.existed && identity.device == output.identity.device &&
         identity.inode == output.identity.inode;
}

// A map written in place (a device, a FIFO) destroys nothing it shares.
bool is_map(const knit_file_identity &identity) {
  const knit_output_file &map = knit_config.map_output_file;
  return map.target.method != output_method::in_place && is_file(map, identity);
}

void refuse_input(const char *name) {
  error_msg(_("%P%F: input file `%s' is the same as output file\n"), name);
}

bool has_exe_suffix(const char *name) {
  size_t length = strlen(name);
  return length >= 4 &&
         (strcasecmp(name + length - 4, ".exe") == 0 || strcasecmp(name + length - 4, ".dll") == 0);
}

// The copy is named now, with the output, so that an input it would
// replace is refused before anything is written. The name is followed to
// the file it leads to, as an input's is.
void prepare_exe_copy(const char *name) {
  knit_output_file &copy = knit_config.exe_copy_file;
  if (!knit_config.force_exe_suffix || link_info.relocatable || has_exe_suffix(name)) return;
  knit_config.exe_copy_name = std::string(name) + ".exe";
  copy.name = knit_config.exe_copy_name.c_str();
  struct stat status;
  copy.existed = stat(copy.name, &status) == 0;
  if (copy.existed) copy.identity = identity_of(status);
}

// Whether two names not yet taken lead to one place: the same last part in
// the same directory, however each directory is named.
bool same_new_file(const std::string &a, const std::string &b) {
  size_t a_slash = a.rfind('/'), b_slash = b.rfind('/');
  std::string a_base = a_slash == std::string::npos ? a : a.substr(a_slash + 1);
  std::string b_base = b_slash == std::string::npos ? b : b.substr(b_slash + 1);
  if (a_base != b_base) return false;
  std::string a_dir = a_slash == std::string::npos ? "." : a.substr(0, a_slash + 1);
  std::string b_dir = b_slash == std::string::npos ? "." : b.substr(0, b_slash + 1);
  struct stat a_status, b_status;
  return stat(a_dir.c_str(), &a_status) == 0 && stat(b_dir.c_str(), &b_status) == 0 &&
         a_status.st_dev == b_status.st_dev && a_status.st_ino == b_status.st_ino;
}

// Whether the map and the output are one file, or will be: two names
// not yet taken that lead to one place.
bool map_is_output() {
  const knit_output_file &map = knit_config.map_output_file;
  const knit_output_file &output = knit_config.output_file;
  if (map.name == nullptr || map.target.method == output_method::in_place) return false;
  if (map.existed || output.existed) return output.existed && is_map(output.identity);
  return same_new_file(map.target.file, output.target.file);
}

// The file's name and identity, and the name to open it under; fatal when
// nothing can be written, naming the directory at fault.
const char *prepare(knit_output_file &output, const char *name, bool is_map_file) {
  output.name = name;
  const char *written = prepare_output_place(&output.target, name);
  if (written == nullptr) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    const char *refused = output.target.refused;
    if (strcmp(refused, name) == 0)
      error_msg(is_map_file ? _("%P%F: cannot open map file %s: %E\n")
                            : _("%P%F: cannot open output file %s: %E\n"),
                name);
    error_msg(is_map_file ? _("%P%F: cannot open map file %s: %s: %E\n")
                          : _("%P%F: cannot open output file %s: %s: %E\n"),
              name, refused);
  }
  output.existed = output.target.existed;
  if (output.existed) output.identity = identity_of(output.target.status);
  return written;
}

}  // namespace

const char *prepare_output_file(const char *name) {
  knit_output_file &output = knit_config.output_file;
  const char *written = prepare(output, name, false);
  prepare_exe_copy(name);
  for (const auto &[identity, input] : output.read_before)
    if (is_file(output, identity) || is_file(knit_config.exe_copy_file, identity))
      refuse_input(input.c_str());
  output.read_before.clear();
  if (map_is_output())
    error_msg(_("%P%F: map file `%s' is the same as output file\n"),
              knit_config.map_output_file.name);
  return written;
}

FILE *open_map_output(const char *name) {
  knit_output_file &map = knit_config.map_output_file;
  // A map that replaces a file keeps that file's mode and owner.
  map.target.keep_mode = true;
  const char *written = prepare(map, name, true);
  for (const auto &[identity, input] : knit_config.output_file.read_before)
    if (is_map(identity)) refuse_input(input.c_str());
  FILE *stream = fopen(written, "w");
  if (stream == nullptr) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot open map file %s: %E\n"), name);
  }
  return stream;
}

void note_input_file(const char *name, const struct stat &status) {
  knit_output_file &output = knit_config.output_file;
  knit_file_identity identity = identity_of(status);
  if (is_map(identity)) refuse_input(name);
  if (output.name == nullptr)
    output.read_before.emplace_back(identity, name);
  else if (is_file(output, identity) || is_file(knit_config.exe_copy_file, identity))
    refuse_input(name);
}

// An output copied over a file takes the mode the finished temporary has,
// executable or not. A failure names the output and the step that failed.
void install_output_file() {
  output_place &target = knit_config.output_file.target;
  if (target.temporary == nullptr) return;
  struct stat written;
  bool have_mode = stat(target.temporary, &written) == 0;
  if (install_output_place(&target) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot write output file %s: %s: %E\n"), knit_config.output_file.name,
              target.failed_step);
  }
  if (target.method == output_method::copy_temporary && have_mode)
    chmod(target.file, written.st_mode & 0777);
}

// A write that failed before the close may have left no error for the
// close itself to give: its reason is then unknown.
void close_map_output(FILE *stream) {
  knit_output_file &map = knit_config.map_output_file;
  const char *name = map.name != nullptr ? map.name : _("standard output");
  bool failed = ferror(stream) != 0;
  errno = 0;
  bool closed = stream == stdout ? flush_standard_output() : fclose(stream) == 0;
  if (failed || !closed) {
    if (closed || errno == 0) errno = EIO;
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot write map file %s: %E\n"), name);
  }
  if (map.name == nullptr) return;
  if (install_output_place(&map.target) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot write map file %s: %E\n"), name);
  }
}

void discard_output_file() {
  discard_output_place(&knit_config.output_file.target);
  discard_output_place(&knit_config.map_output_file.target);
}
