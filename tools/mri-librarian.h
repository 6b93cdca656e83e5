// The archiver's MRI librarian: "bale -M" reads a script of librarian
// commands from standard input and carries them out one line at a time on
// one output archive, built under a temporary name beside its target until
// SAVE puts it in place. On a terminal the run is interactive: a prompt
// precedes each command and failed commands do not end the program.
#pragma once

#include <cstdio>

// The values the parser sees; 271 belongs to the grammar but is never
// scanned. Single characters stand for themselves.
enum mri_token : int {
  MRI_END_OF_INPUT = 0,
  MRI_NEWLINE = 257,
  MRI_VERBOSE = 258,
  MRI_FILENAME = 259,
  MRI_ADDLIB = 260,
  MRI_LIST = 261,
  MRI_ADDMOD = 262,
  MRI_CLEAR = 263,
  MRI_CREATE = 264,
  MRI_DELETE = 265,
  MRI_DIRECTORY = 266,
  MRI_END = 267,
  MRI_EXTRACT = 268,
  MRI_FULLDIR = 269,
  MRI_HELP = 270,
  MRI_UNUSED = 271,
  MRI_REPLACE = 272,
  MRI_SAVE = 273,
  MRI_OPEN = 274,
};

// Runs the script on standard input to its end, then ends the program:
// status 0, or 1 when a member was refused extraction.
[[noreturn]] void run_mri_librarian();

// Starts the scanner on a stream, unmatched characters going to `echo`;
// `terminal` reads the stream a line at a time.
void mri_scan_stream(FILE *stream, FILE *echo, bool terminal);
// The next token; a file name's text stays valid until the next call.
int mri_lex();
const char *mri_token_text();
// Newlines and line continuations read so far.
int mri_script_line_count();
// Parses and carries out the script that mri_scan_stream started.
void mri_parse_script();

// Scanner accessors, for completeness of the interface.
int mri_get_line();
FILE *mri_get_input();
FILE *mri_get_output();
