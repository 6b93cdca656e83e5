// The setup the link fuzz targets share: the bytes written to a scratch file,
// an output of one target with its link hash table, the scratch file opened
// as an input of that target, and link callbacks that accept everything.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tarn/tarn.h"

namespace link_intake_callbacks {

inline void quiet(const char *, ...) {}
inline bool yes_member(tarn_link_info *, tarn_descriptor *, const char *) { return true; }
inline bool yes_definition(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *,
                           uint32_t, tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
inline bool yes_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind,
                       uint32_t, tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
  return true;
}
inline bool yes_warning(tarn_link_info *, const char *, const char *, tarn_descriptor *,
                        tarn_section *, uint32_t) {
  return true;
}
inline bool yes_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *,
                          uint32_t, bool) {
  return true;
}
inline bool yes_error(const char *, ...) { return true; }

}  // namespace link_intake_callbacks

// One fuzz input entering the link of an output. `input` is null when the
// bytes are not an object of the target; `info.hash` is null when the table
// could not be made.
struct link_intake {
  std::string input_path;
  std::string output_path;
  tarn_descriptor *output = nullptr;
  tarn_descriptor *input = nullptr;
  tarn_link_info info{};
};

// False when the scratch file or the output cannot be made: nothing is left
// open then.
inline bool open_link_intake(link_intake &run, const char *name, const char *target,
                             const tarn_link_callbacks *callbacks, const uint8_t *data,
                             size_t size) {
  std::string pid = std::to_string(getpid());
  run.input_path = "/tmp/" + std::string(name) + "-in-" + pid;
  run.output_path = "/tmp/" + std::string(name) + "-out-" + pid;
  FILE *f = fopen(run.input_path.c_str(), "wb");
  if (!f) return false;
  fwrite(data, 1, size, f);
  fclose(f);
  tarn_install_error_handler(link_intake_callbacks::quiet);

  run.output = tarn_open_for_write(run.output_path.c_str(), target);
  if (!run.output) return false;
  if (!tarn_declare_format(run.output, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(run.output);
    return false;
  }
  run.info.callbacks = callbacks;
  run.info.keep_memory = size & 1;
  run.info.hash = run.output->target->link_hash_table_create(run.output);
  tarn_descriptor *input = tarn_open_for_read(run.input_path.c_str(), target);
  if (input && !tarn_probe_format(input, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(input);
    input = nullptr;
  }
  run.input = input;
  return true;
}

// Closes the input and the output and removes the output file; the link
// hash table is the target's to free before this.
inline void close_link_intake(link_intake &run) {
  if (run.input) tarn_close_without_writing(run.input);
  tarn_close_without_writing(run.output);
  unlink(run.output_path.c_str());
}
