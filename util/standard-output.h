// Standard output is a program's output too: a write to it that fails (a
// full disk behind a redirection, a file-size limit, a closed pipe whose
// signal is ignored) fails the program, whichever of its writes met it.
#pragma once

// Called first in a program's main: when the program exits, standard
// output is flushed and its descriptor closed, and a failure of either, or
// of any earlier write to it, is reported on standard error as "PROGRAM:
// standard output: REASON" (the system's reason) and ends the program with
// status 1. A standard output that was closed when the program began and
// was never written to fails nothing.
void check_standard_output_at_exit(const char *program_name);

// Flushes standard output now: false, with errno set to the system's
// reason, when the flush or an earlier write failed. Such a failure is the
// caller's to report; the check at exit does not report it again.
bool flush_standard_output();
