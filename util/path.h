// Path services: base names, canonical paths, the current directory, and
// finding configured directories relative to where the program really lives.
#pragma once

// The part of path after its last "/", or path itself when it has none.
const char *path_base_name(const char *path);
char *path_base_name(char *path);
inline const char *path_tail_name(const char *path) { return path_base_name(path); }

// A new copy (C library malloc) of the canonical absolute form of path, or of
// path itself when it cannot be resolved; null only when memory runs out.
char *canonical_path_copy(const char *path);

// The configured directory target_dir re-expressed relative to the directory
// the running program lives in, given bin_dir, the program's configured
// directory. A new string (C library malloc), or null when the program is
// installed where configured or no such re-expression is possible.
char *program_relative_prefix(const char *program, const char *bin_dir, const char *target_dir);

// The current directory, computed once; null with errno set when it cannot be
// found.
const char *current_directory_path();
