// The per-line reader: splits the preprocessed text of a source file into
// statements (labels, assignments, directives, macro calls, instructions),
// owns the directive hash and the character tables, and gives directive
// handlers and the encoder the services that read and end a statement.
#pragma once

#include <cstddef>
#include <cstdio>

struct string_hash_table;
struct symbol;

// One row of a directive table. Handlers read their operands at
// input_cursor and end the statement themselves.
struct pseudo_op_entry {
  const char *name;  // without the leading "."
  void (*handler)(int);
  int arg;
};

extern char *input_cursor;

// Steps over one blank at the cursor, where an operand may be preceded by one.
inline void skip_one_blank() {
  if (*input_cursor == ' ') ++input_cursor;
}

extern char *buffer_limit;  // the character before it is always a newline

// Bits of name_char_class.
enum : unsigned char {
  NAME_PART = 1,   // may appear inside a name
  NAME_BEGIN = 2,  // may begin a name
};
extern unsigned char name_char_class[256];
extern unsigned char end_of_statement[256];

inline bool is_name_beginner(int c) { return name_char_class[(unsigned char)c] & NAME_BEGIN; }
inline bool is_part_of_name(int c) { return name_char_class[(unsigned char)c] & NAME_PART; }
inline bool is_end_of_line(int c) { return end_of_statement[(unsigned char)c] != 0; }

extern string_hash_table *pseudo_op_hash;
extern symbol *pending_line_label;
enum { NAME_AS_WRITTEN_SIZE = 128 };
extern char name_as_written[NAME_AS_WRITTEN_SIZE];
extern int macro_defined;
extern int mri_pending_align;

void reader_begin();
// Enters every row of a table ended by a null name; a name already present
// keeps its first row.
void pseudo_op_table_add(const pseudo_op_entry *table);
// The same, naming the table in the messages of a failed construction.
void pseudo_op_table_add_titled(const pseudo_op_entry *table, const char *title);
void assemble_source_file(const char *name);

void require_end_of_statement();
void skip_rest_of_statement();
void discard_to_end_of_line();
void skip_statement(int = 0);
int at_end_of_statement();

size_t scrub_input_from_text(char *buffer, size_t length);
void emit_line_debug_record();
void emit_file_debug_record();
void reader_print_statistics(FILE *stream);

// Assignment with "=" (redefinition allowed) and by .equ, .set, .equiv.
void assign_symbol(char *name, int redefinition_allowed);
void set_symbol_value(symbol *sym);

char *mri_cut_comment_field(char *saved);
void mri_restore_comment_field(char *position, char saved);
