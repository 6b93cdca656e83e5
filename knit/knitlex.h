// The linker-script lexer: nine modes of rules over the scanner runtime,
// the mode stack the grammar drives, and the include stack of script files
// and texts.
#pragma once

#include <cstdint>
#include <cstdio>

// Token codes: single characters stand for themselves.
enum script_token : int {
  INT = 257, NAME, LNAME, PLUSEQ, MINUSEQ, MULTEQ, DIVEQ, LSHIFTEQ, RSHIFTEQ, ANDEQ, OREQ,
  OROR, ANDAND, EQ, NE, LE, GE, LSHIFT, RSHIFT, UNARY, END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD,
  LONG, SHORT, BYTE, SECTIONS, PHDRS, SORT, DATA_SEGMENT_ALIGN, DATA_SEGMENT_END,
  SIZEOF_HEADERS, OUTPUT_FORMAT, FORCE_COMMON_ALLOCATION, OUTPUT_ARCH,
  INHIBIT_COMMON_ALLOCATION, INCLUDE, MEMORY, DEFSYMEND, NOLOAD, DSECT, COPY, INFO, OVERLAY,
  DEFINED, TARGET_K, SEARCH_DIR, MAP, ENTRY, NEXT, SIZEOF, ADDR, LOADADDR, MAX_K, MIN_K,
  STARTUP, HLL, SYSLIB, FLOAT, NOFLOAT, NOCROSSREFS, ORIGIN, FILL, LENGTH,
  CREATE_OBJECT_SYMBOLS, INPUT, GROUP, OUTPUT, CONSTRUCTORS, ALIGNMOD, AT, PROVIDE, CHIP, LIST,
  SECT, ABSOLUTE, LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K, FORMAT, PUBLIC, BASE,
  ALIAS, TRUNCATE, REL, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_DEFSYM, CASE, EXTERN, START,
  VERS_TAG, VERS_IDENTIFIER, GLOBAL, LOCAL, VERSIONK, INPUT_VERSION_SCRIPT, KEEP, EXCLUDE_FILE,
};
static_assert(EXCLUDE_FILE == 361);

enum lex_mode : int {
  MODE_INITIAL = 0,
  MODE_SCRIPT = 1,
  MODE_EXPRESSION = 2,
  MODE_SCRIPT_EXPRESSION = 3,
  MODE_DEFSYM = 4,
  MODE_MRI = 5,
  MODE_VERSION_START = 6,
  MODE_VERSION_SCRIPT = 7,
  MODE_VERSION_NODE = 8,
};

// Word 0 is `integer` for INT and keywords and `text` for names; word 1 the
// big-number text of a hexadecimal INT. Texts are fresh copies that the
// grammar takes over.
struct script_token_value {
  uint32_t integer;
  char *text;
  char *big_number;
};

enum script_input : int {
  SCRIPT_INPUT_NONE = 0,
  SCRIPT_INPUT_SCRIPT = 1,
  SCRIPT_INPUT_MRI = 2,
  SCRIPT_INPUT_VERSION = 3,
  SCRIPT_INPUT_DEFSYM = 4,
};

extern script_token_value script_token_value_of;
extern script_input script_input_kind;
extern const char *script_file_name;  // null while a built-in script is read
extern unsigned script_line;
extern bool treating_as_script;
// While a "--defsym" text is parsed: %S shows it.
extern bool parsing_defsym;
extern const char *lex_string;
extern unsigned include_depth;
// The script being read came from below the system root.
extern bool script_sysrooted;

int yylex();
void lex_include_file(FILE *stream, const char *name);
void lex_include_string(const char *text);
void lex_push_script_mode();
void lex_push_expression_mode();
void lex_push_script_expression_mode();
void lex_push_defsym_mode();
void lex_push_mri_mode();
void lex_push_version_start_mode();
void lex_push_version_script_mode();
void lex_pop_mode();
lex_mode lex_current_mode();
void lex_skip_comment();
void lex_report_invalid_char(const char *where, const char *text);
void lex_read_input(char *buffer, size_t *count, size_t maximum);
// Forgets the include and mode stacks of a parse that was abandoned.
void lex_reset();
