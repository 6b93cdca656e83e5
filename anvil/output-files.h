// The run's output files: the object, the listing ("-a=FILE") and the
// dependency file ("--MD"). None of them may be a file the run reads, and
// each is written beside its target and put in its place only when it is
// complete, so that a failed or interrupted run leaves the earlier file as
// it was.
#pragma once

#include <cstdio>

#include "util/output-file.h"

// Takes the identities of the outputs named on the command line and refuses
// a command-line source that is one of them. Runs before any output is made.
void output_files_begin(int argc, char **argv);

// Refuses an input just opened on `fd` (a source, an included file, an
// .incbin file) that is one of the outputs: it is fatal, and nothing has been
// written yet.
void output_files_check_input(const char *name, int fd);

// Where an output goes (util/output-file.h), an existing one keeping its
// mode as a file written over would: the name to open, or null with errno
// set and `refused` naming what could not be written.
const char *prepare_output(output_place *output, const char *name);
// The same, opened as a stream; on failure the caller releases the place.
FILE *open_output_stream(output_place *output, const char *name);
// Closes the stream and installs the file when every byte was written, else
// discards it; the place is released. False (errno set) on any failure.
bool finish_output_stream(output_place *output, FILE *stream);
