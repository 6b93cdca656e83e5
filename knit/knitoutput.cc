#include "knit/knitoutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitmsg.h"
#include "tarn/error.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/temp-file.h"

namespace {

knit_file_identity identity_of(const struct stat &status) {
  return {status.st_dev, status.st_ino};
}

bool is_output(const knit_file_identity &identity) {
  const knit_output_file &output = knit_config.output_file;
  return output.existed && identity.device == output.identity.device &&
         identity.inode == output.identity.inode;
}

void refuse_input(const char *name) {
  error_msg(_("%P%F: input file `%s' is the same as output file\n"), name);
}

// The file the temporary replaces. A symbolic link is replaced itself, as
// a new file of its name would replace it, unless it leads to an empty
// file: that one is written through the link.
char *file_to_replace(const char *name, const struct stat &status) {
  struct stat link;
  if (status.st_size == 0 && lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char *target = realpath(name, nullptr)) return target;
  }
  return strdup_or_die(name);
}

}  // namespace

const char *prepare_output_file(const char *name) {
  knit_output_file &output = knit_config.output_file;
  output.name = name;
  struct stat status;
  output.existed = stat(name, &status) == 0;
  if (output.existed) {
    output.identity = identity_of(status);
    for (const auto &[identity, input] : output.read_before)
      if (is_output(identity)) refuse_input(input.c_str());
  }
  output.read_before.clear();
  if (output.existed && !S_ISREG(status.st_mode)) return name;

  output.replaced = output.existed ? file_to_replace(name, status) : strdup_or_die(name);
  output.temporary = make_sibling_temp_name(output.replaced);
  if (output.temporary == nullptr) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot open output file %s: %E\n"), name);
  }
  return output.temporary;
}

void note_input_file(const char *name, const struct stat &status) {
  knit_output_file &output = knit_config.output_file;
  if (output.name == nullptr)
    output.read_before.emplace_back(identity_of(status), name);
  else if (is_output(identity_of(status)))
    refuse_input(name);
}

void install_output_file() {
  knit_output_file &output = knit_config.output_file;
  if (output.temporary == nullptr) return;
  if (rename(output.temporary, output.replaced) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    error_msg(_("%P%F: cannot rename %s to %s: %E\n"), output.temporary, output.replaced);
  }
  free(output.temporary);
  output.temporary = nullptr;
}

void discard_output_file() {
  knit_output_file &output = knit_config.output_file;
  if (output.temporary != nullptr) unlink(output.temporary);
}
