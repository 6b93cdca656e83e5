// The input layer: source files read in blocks and scrubbed into buffers of
// whole lines, a stack of nested inputs (include files, macro expansions,
// #APP text) read to their end before the outer input resumes, and the
// physical and logical source positions every message reports.
#pragma once

#include <cstddef>
#include <cstdio>

struct string_buffer;

enum { input_block_size = 32768 };

extern const char *physical_file;
extern int physical_line;
extern const char *logical_file;
extern int logical_line;  // -1: unset
extern int expansion_depth;
// Set by every push of nested input and cleared when the next buffer is
// handed out, so that the reader moves to the nested input even when the
// directive that pushed it did not ask for its first buffer itself.
extern bool input_push_pending;

void input_layer_begin();
void input_layer_end();
char *input_open_source(const char *name);
void input_file_open(const char *name, bool preprocess);
void input_file_begin();
void input_file_end();
void input_include_file(const char *name, char *resume);
void input_include_text(string_buffer *text, char *resume, bool is_macro);
char *input_next_buffer(char **start);
void input_close();
void input_count_line();
int input_set_logical_line(const char *file, int line);
void input_current_location(const char **file, unsigned *line);
// Where a warning about the end of the input belongs.
void input_end_location(const char **file, unsigned *line);
int input_seen_a_file();
void input_print_line_so_far(FILE *stream);
void print_visible_char(int c, FILE *stream);
void input_insert_text(const char *text);
void input_insert_file(const char *path);
