// Replacing an output: the one rule by which the linker and every tool
// write a file that may already exist.
//
// The name is followed through symbolic links to the file that gets the
// contents (a dangling link leads to the file it names, which is created).
// Then, by what that file is:
// - missing, or a regular file with one link: a temporary "stXXXXXX" is
//   written beside it and renamed over it when complete, so that a failure
//   at any point leaves the earlier file as it was;
// - a regular file with several links: the temporary is written the same
//   way, and its bytes then go over the file in place, after room for them
//   is reserved, so that every name sees the new contents;
// - anything else (a terminal, a pipe, a device, /proc/self/fd/N): written
//   in place under the name given, and never removed;
// - a directory, by whatever link: refused ("Is a directory"), nothing
//   changed.
// When the directory refuses a temporary beside an existing regular file
// by permission only (its mode, a sticky bit, a read-only mount) and the
// user may write that file, the file is written in place, unless it is
// also read as the input; such a write is not protected against a failure
// halfway, and a failure cuts the file to nothing. Any other reason (no
// room, no inodes, a quota) refuses the output with the file unchanged.
// A rename that the system refuses over a file the user may write (a
// sticky directory of another user's, a file mounted on its own) becomes a
// copy over it, as for a file of several links. Nothing is ever removed
// that the run did not create.
//
// The temporary is remembered (util/temp-file.h) from its creation until
// it is installed or discarded, so that no exit and no signal leaves it;
// a copy over a target is made with the signals held, so that a signal
// leaves the target with its old contents or its new, never a mixture.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include <string>

enum class output_method {
  rename_temporary,  // a new file, or a regular file with one link
  copy_temporary,    // a regular file with several links
  in_place,          // no regular file, or a directory that refuses a temporary
};

struct output_place {
  const char *name = nullptr;   // as given: the name messages use
  char *file = nullptr;         // the name followed through links (owned)
  char *temporary = nullptr;    // beside `file`, until installed or discarded (owned)
  output_method method = output_method::rename_temporary;
  bool existed = false;
  struct stat status {};        // of `file`, when it existed
  // A renamed temporary takes the mode and owner of the file it replaces.
  bool keep_mode = false;
  // The target is an input read while the output is written: a regular
  // file is never written in place over it.
  bool reads_target = false;
  // The temporary's descriptor stays open in `descriptor`, for the caller
  // to write through and close (-1 when written in place).
  bool keep_descriptor = false;
  int descriptor = -1;
  // After a failed install: the step that failed, "rename" or
  // "simple_copy".
  const char *failed_step = nullptr;
  // After a failed preparation, what to name in the refusal (owned): the
  // directory where no temporary could be made, or the name itself when
  // that directory is missing or the name cannot be looked up.
  char *refused = nullptr;
};

// Makes a temporary beside `file`; the caller owns the name, and *fd is
// its open descriptor. Null (or *fd -1) with errno set when none can be
// made.
using temp_file_maker = char *(*)(const char *file, int *fd);

// Decides how `name` is written and makes its temporary (by default
// make_sibling_temp_file). Returns the name to open for writing: the
// temporary, or `name` itself when written in place. Null with errno set
// when nothing can be written; `refused` then says what to name.
const char *prepare_output_place(output_place *out, const char *name,
                                  temp_file_maker make_temp = nullptr);

// Once the written file is closed: the temporary takes the target's place
// (renamed, or copied over it, when `method` then says copy_temporary). 0,
// or -1 with errno of the failing call and `failed_step` set; the
// temporary is gone either way, and a failed copy leaves the target as it
// was whenever its room could be reserved.
int install_output_place(output_place *out);

// After a failure: the temporary goes; a regular file written in place
// that the run changed is cut to length 0, and any other stays as it is.
void discard_output_place(output_place *out);

// The name for a refusal: the output's, followed by ": " and the directory
// at fault when that is what was refused.
std::string output_refusal_name(const output_place &out);

// Frees the names (the temporary must be installed or discarded first).
void release_output_place(output_place *out);

// Copies the bytes of source over destination in place (created with mode
// 0777 less the umask when missing): room is reserved first and the file
// cut to its new length only at the end, so that a full file system or a
// size limit fails the copy with the destination as it was. 0, or -1 with
// errno of the failing call.
int simple_copy(const char *source, const char *destination);

// Writes all of the bytes, again after an interruption. False with errno
// set (ENOSPC for a write that took nothing).
bool write_fully(int fd, const char *bytes, size_t size);
