// Stabs debugging records: the .stabs, .stabn, .stabd and .xstabs
// directives, and the records "--gstabs" makes for source files, lines and
// functions. Generated records are written as directive text and read by
// the same code as the directives, so both obey one format.
#pragma once

#include <cstdint>

// Appends `text` to the named string section and returns its offset (0 for
// an empty text, which is not stored).
uint32_t stabs_add_string(const char *text, const char *string_section_name);
// One entry of kind 's', 'n' or 'd' read at the cursor.
void stab_directive(int kind, const char *stab_section_name, const char *string_section_name);
// The handlers of .stabs/.stabn/.stabd and of .xstabs.
void s_stab(int kind);
void xstab_handler(int kind);

void stabs_emit_file_record();
void stabs_emit_source_name(int type, const char *file_name);
void stabs_emit_line_record();
void stabs_emit_function_start(const char *function_name, const char *label);
void stabs_emit_function_end(const char *function_name, const char *label);

// Forgets the caches and counters (a new run or test).
void stabs_reset();
