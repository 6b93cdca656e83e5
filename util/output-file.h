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
//   in place under the name given, and never removed.
// When no temporary can be made beside an existing regular file the user
// may write (its directory is read-only to them), that file is written in
// place, unless it is also read as the input; such a write is not
// protected against a failure halfway.
//
// The temporary is remembered (util/temp-file.h) from its creation until
// it is installed or discarded, so that no exit and no signal leaves it.
#pragma once

#include <sys/stat.h>

enum class output_method {
  rename_temporary,  // a new file, or a regular file with one link
  copy_temporary,    // a regular file with several links
  in_place,          // no regular file, or a directory without room for a temporary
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
// (renamed, or copied over it). 0, or -1 with errno of the failing call;
// the temporary is gone either way, and a failed copy leaves the target as
// it was whenever its room could be reserved.
int install_output_place(output_place *out);

// After a failure: the temporary goes; a file written in place stays.
void discard_output_place(output_place *out);

// Frees the names (the temporary must be installed or discarded first).
void release_output_place(output_place *out);

// Copies the bytes of source over destination in place (created with mode
// 0777 less the umask when missing): room is reserved first and the file
// cut to its new length only at the end, so that a full file system or a
// size limit fails the copy with the destination as it was. 0, or -1 with
// errno of the failing call.
int simple_copy(const char *source, const char *destination);
