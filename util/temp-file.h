// Temporary directories and files.
#pragma once

#include <sys/types.h>

// The temporary directory with a "/" appended, chosen once: the first of
// TMPDIR, TMP, TEMP, "/tmp", "/var/tmp", "/usr/tmp" that is set and may be
// read, written and searched, else ".".
const char *choose_temp_dir();

// Creates an empty file "ccXXXXXX" plus suffix (null: none) in the temporary
// directory and returns its new name (from alloc_or_die). A file that cannot
// be made stops the program.
char *create_temp_file(const char *suffix);

// Creates a new file from name, whose six characters before its last
// suffix_length characters are "XXXXXX", replacing those six in place.
// Returns the open descriptor, or -1 (the name is then cleared when every
// try failed, left alone when it had no "XXXXXX").
int make_unique_file(char *name, int suffix_length);

// "stXXXXXX" in the directory of file_name, which ends at its last "/"
// (from alloc_or_die): the template of a temporary that is to replace
// file_name.
char *sibling_temp_template(const char *file_name);

// A new file of that template, created exclusively and then given the mode
// any new file of the user would have; its open file descriptor is left in
// *fd, so that no other process can slip a file of its own under the name
// between choosing and opening it. Its name from alloc_or_die, or null with
// errno set when no file could be made.
char *make_sibling_temp_file(const char *file_name, int *fd);

// The same file, closed: the caller reopens it by its name, which no other
// process can have planted as a link since it was created exclusively.
char *make_sibling_temp_name(const char *file_name);

// Temporary files and directories that must not outlive the program: they
// are removed, newest first (a directory after the files in it), at exit
// and when SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE, SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM or SIGPROF ends the program; the
// program then dies by that signal. Only a signal whose action is the
// default when the first temporary is remembered is taken over: one the
// program was started ignoring stays ignored, one it catches keeps its
// handler. The name is copied; a name remembered twice must be forgotten
// twice.
void remember_temp_file(const char *path);
void forget_temp_file(const char *path);
// Removes every remembered temporary now.
void remove_temp_files();

// Holds off those signals for its lifetime (they may nest): a temporary
// made and then remembered under it cannot be left by a signal that came in
// between, and a copy made under it is never cut short by one. A signal
// that comes meanwhile takes effect once the outermost block ends. No
// system call is made for it.
class temp_signals_blocked {
 public:
  temp_signals_blocked();
  ~temp_signals_blocked();
  temp_signals_blocked(const temp_signals_blocked &) = delete;
  temp_signals_blocked &operator=(const temp_signals_blocked &) = delete;
};

// The process's file-creation mask, read once.
mode_t process_umask();
