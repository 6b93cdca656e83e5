// The files a link writes: the output and the map. Each is written by the
// rule for outputs (util/output-file.h): a regular file, or a name not yet
// taken, is written under a temporary name beside it and renamed over it
// only when complete, so that a failed link, a full disk or an input named
// as the output loses nothing. A device, a FIFO or anything else that is no
// regular file is written in place; it is never removed and never made
// executable.
#pragma once

#include <sys/stat.h>

#include <cstdio>

// The name to open the output descriptor under for the output `name`: the
// temporary, or `name` itself when it is written in place. Fatal when an
// input or script read so far, or the map, is the output, or when nothing
// can be written.
const char *prepare_output_file(const char *name);

// The stream of the map `name`. Fatal when an input or script read so far
// is the map, or when it cannot be opened.
FILE *open_map_output(const char *name);

// Notes a file read as an input or a script under `name`; fatal when it is
// the output or the map.
void note_input_file(const char *name, const struct stat &status);

// Once the output descriptor is closed: the temporary takes the output's
// name. Fatal when it cannot.
void install_output_file();

// Closes the map and puts it in place; fatal, with the system's reason,
// when any of it could not be written.
void close_map_output(FILE *stream);

// For the exit handler: removes the temporaries; a file written in place
// stays.
void discard_output_file();
