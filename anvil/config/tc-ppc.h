// The PowerPC target's hooks as the assembler core calls them.
#pragma once

#include <cstdio>

#include "anvil/as.h"

struct frag;
struct fix;
struct symbol;
struct expression;
struct pseudo_op_entry;
struct tarn_section;
struct tarn_descriptor;
struct tarn_reloc_entry;

// Short options joined to the generic ones; the target has no long options.
extern const char md_short_options[];

// Character sets of the source language; the comment characters change with
// "-msolaris".
extern const char *comment_chars;
extern const char line_comment_chars[];
extern const char line_separator_chars[];

extern int target_big_endian;

extern const pseudo_op_entry md_pseudo_table[];

int md_parse_option(int letter, const char *argument);
void md_print_usage(FILE *stream);
const char *md_target_format();
int md_target_arch();
unsigned long md_target_mach();
void md_begin();
void md_assemble(char *statement);
void md_flush_apuinfo();
symbol *md_supply_symbol(const char *name);
int md_parse_cr_name(const char *name, expression *result);
void md_store_number(char *buffer, valueT value, int n);
const char *md_atof(int type, char *buffer, int *size);
valueT md_round_section_size(tarn_section *section, valueT size);
int md_estimate_size_before_relax(frag *fragment, tarn_section *section);
void md_convert_frag(tarn_descriptor *descriptor, tarn_section *section, frag *fragment);
long md_pcrel_base(fix *fixup);
int md_force_reloc(fix *fixup);
int md_fix_may_use_section_symbol(fix *fixup);
void md_apply_fix3(fix *fixup, valueT *value, tarn_section *section);
tarn_reloc_entry *md_make_reloc(tarn_section *section, fix *fixup);
void md_symbols_before_adjust();
