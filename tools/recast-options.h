// The two front ends of the copy engine: strip mode, which rewrites each
// named file in place, and copy mode, which copies one input to one output.
#pragma once

#include <cstdio>

// 1 strip mode, 0 copy mode, negative: the program's name decides.
int strip_main(int argc, char **argv, int mode_word);
int strip_mode_main(int argc, char **argv);
int copy_mode_main(int argc, char **argv);

[[noreturn]] void print_strip_usage(FILE *stream, int status);
[[noreturn]] void print_copy_usage(FILE *stream, int status);
