// The file a link writes. A regular file, or a name not yet taken, is
// written under a temporary name beside it and renamed over it only when
// the link is complete, so that a failed link, a full disk or an input
// named as the output loses nothing. A device, a FIFO or anything else that
// is no regular file is written in place; it is never removed and never
// made executable.
#pragma once

#include <sys/stat.h>

// The name to open the output descriptor under for the output `name`: the
// temporary, or `name` itself when it is no regular file. Fatal when an
// input or script read so far is the output, or when no temporary can be
// made.
const char *prepare_output_file(const char *name);

// Notes a file read as an input or a script under `name`; fatal when it is
// the output.
void note_input_file(const char *name, const struct stat &status);

// Once the output descriptor is closed: the temporary takes the output's
// name. Fatal when it cannot.
void install_output_file();

// For the exit handler: removes the temporary; an output written in place
// stays.
void discard_output_file();
