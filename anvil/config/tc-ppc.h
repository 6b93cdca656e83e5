// The PowerPC target's hooks as the assembler core calls them, and the state
// the target's parts (options, encoder, fix-ups) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "anvil/as.h"

struct frag;
struct fix;
struct symbol;
struct expression;
struct pseudo_op_entry;
struct string_hash_table;
struct tarn_section;
struct tarn_descriptor;
struct tarn_reloc_entry;
struct ppc_operand_entry;

// Short options joined to the generic ones; the target has no long options.
extern const char md_short_options[];

// Character sets of the source language; the comment characters change with
// "-msolaris".
extern const char *comment_chars;
extern const char line_comment_chars[];
extern const char line_separator_chars[];

extern int target_big_endian;

extern const pseudo_op_entry md_pseudo_table[];

// The CPU selection word (PPC_CPU_* flags); 0 until chosen.
extern uint32_t ppc_cpu;
// 64-bit objects: never selectable, but the rules that depend on it are kept.
extern int ppc_obj64;
// Register names are recognised without "%" ("-mregnames").
extern int ppc_allow_register_names;
// 0 none, 1 position independent ("-K PIC"), 2 relocatable ("-mrelocatable").
extern int ppc_relocatable_mode;
extern uint32_t ppc_elf_flags;
extern string_hash_table *ppc_opcode_hash;
extern string_hash_table *ppc_macro_hash;

// The relocatable-code modes.
constexpr int PPC_RELOCATABLE_NONE = 0;
constexpr int PPC_RELOCATABLE_PIC = 1;
constexpr int PPC_RELOCATABLE = 2;

// The section type and attribute the PowerPC hooks of ".section" add.
constexpr int PPC_SECTION_TYPE_ORDERED = 0x7fffffff;
constexpr uint32_t PPC_SECTION_ATTR_EXCLUDE = 0x80000000;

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
// A relocation suffix at the input cursor where the expression parser
// cannot take one (before a closing parenthesis): an error naming it, the
// suffix passed over, and true; false, the cursor unmoved, for none.
bool md_skip_misplaced_suffix();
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

// The CPU word the configured system implies when no option chose one.
void ppc_set_default_cpu();

// The encoder's services, shared with the data directives and the fix-ups.
// A name at the input cursor ("%r3", or "r3" with "-mregnames") as a register
// expression; false with the cursor unmoved otherwise.
bool ppc_register_name_operand(expression *e);
// The relocation code of an "@" suffix at *position (TARN_RELOC_UNUSED when
// none is taken, *position then unmoved).
int ppc_parse_reloc_suffix(char **position, expression *e);
// An "@l", "@h" or "@ha" at *position after a constant: *value becomes
// that half and the suffix is passed; false, the cursor unmoved, for none
// of them.
bool ppc_fold_half_suffix(char **position, expression *e, int64_t *value);
// The suffix that asks for a relocation code, without its "@"; null when
// no suffix does.
const char *ppc_reloc_suffix_name(int code);
// A relocation as the source asked for it, for messages: its suffix
// ("@ha"), the object format's name, or a data field's width.
std::string ppc_relocation_display_name(int code);
// A field that holds a half of the value or a table offset, which the
// overflow check of the whole value must pass over.
bool ppc_reloc_skips_overflow_check(int code);
// Range check, then the operand's field filled in; messages go to the given
// source position, or to the current one when file is null.
uint32_t ppc_insert_operand(uint32_t word, const ppc_operand_entry &operand, int64_t value,
                            const char *file, unsigned line);
void ppc_record_apu(unsigned apu, unsigned version);
// The APU entries recorded so far ((number << 16) | version).
size_t ppc_apu_count();
uint32_t ppc_apu_entry(size_t index);

// The PowerPC hooks of the ELF ".section" directive. Letter: the attribute,
// or 0 with *message set to the text to report. Word and type: the
// attribute or type, or 0 when declined. Flags: the library flags with the
// PowerPC additions.
uint32_t ppc_section_letter(int letter, const char **message);
uint32_t ppc_section_word(const char *word, size_t length);
int ppc_section_type(const char *word, size_t length);
uint32_t ppc_section_flags(uint32_t flags, uint32_t attributes, int type);
