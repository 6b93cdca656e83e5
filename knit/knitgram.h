// The grammar of linker scripts, MRI linker scripts, version scripts and
// "--defsym" expressions: a recursive-descent parser with one token of
// look-ahead. A token is read only when the parser has to look at it, so a
// lexer mode switched at a point where the look-ahead was already read
// takes effect from the token after it.
#pragma once

// What a script asks of the emulation, the symbol loader and the main
// program; the defaults record what they are given.
struct script_hooks {
  void (*hll)(const char *name);
  void (*syslib)(const char *name);
  void (*add_undefined)(const char *name);
  void (*set_output_name)(const char *name);
};
extern script_hooks script_callbacks;

int script_parse();
[[noreturn]] void script_parse_error(const char *message);
