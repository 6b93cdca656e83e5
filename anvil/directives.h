// The generic directive table, the last of the three tables entered into the
// reader's directive hash, with its handlers, the data-emitting handlers and
// the operand services that directive handlers share.
#pragma once

#include <cstddef>
#include <cstdint>

struct expression;
struct pseudo_op_entry;
struct tarn_section;
struct symbol;

extern const pseudo_op_entry generic_pseudo_table[];

// The "-I" directories; empty until the first "-I", which puts "." first.
extern const char **include_dirs;
extern int include_dir_count;
extern size_t include_dir_longest;
void add_include_dir(const char *path);

// Operand services; all advance input_cursor.
void parse_constant_expr(expression *e);
int32_t parse_constant();
int parse_constant_and_next(int32_t *value);
tarn_section *parse_address_expression(expression *e);
tarn_section *parse_section_expression(expression *e);
char *copy_quoted_string(int *length);
char *copy_quoted_c_string(int *length);

// Generic handlers.
void s_abort(int);
void s_align_bytes(int arg);
void s_align_ptwo(int arg);
void s_comm(int);
void s_common(int);
void s_data(int n);
void s_text(int n);
void s_end(int);
void s_endr(int);
void s_set(int equiv);
void s_err(int);
void s_app_file(int appfile);
void s_app_line(int);
void s_fail(int);
void s_func(int end);
void s_globl(int);
void s_incbin(int);
void s_include(int);
void s_lcomm(int);
void s_lcomm_bytes(int);
void s_linkonce(int);
void s_lsym(int);
void s_mri(int);
void s_struct(int);
void s_org(int);
void s_print(int);
void s_section_mri(int);
// The common part of .lcomm: a ".bss" symbol of `size` bytes aligned to
// 2^power; a negative power picks one by the size.
void lcomm_define(symbol *sym, int32_t size, int power);

void align_location(int power, const uint8_t *pattern, int pattern_length, int max_skip);
// .org and "." assignments: move the location counter to the expression.
void set_location(tarn_section *section, expression *e, int fill);

// Data-emitting handlers.
void emit_value_list(int n);
void s_rva(int n);
void emit_value_list_worker(int n, int rva);
void emit_expression_bytes(expression *e, int n);
void s_float(int type);
void s_ascii(int append_nul);
int string_next_char();
void s_leb128(int is_signed);
void emit_leb128_expr(expression *e, int is_signed);
int leb128_size(uint32_t value, int is_signed);
int leb128_store(uint8_t *buffer, uint32_t value, int is_signed);
int leb128_store_big(uint8_t *buffer, const uint16_t *digits, int count, int is_signed);
int leb128_size_big(const uint16_t *digits, int count, int is_signed);
void s_space(int unit);
void s_float_space(int type);
void s_fill(int);
int parse_hex_float(int type, uint8_t *buffer);

// Handlers of directives that other modules implement: listings,
// conditionals, macros and repeat blocks, stabs.
void listing_eject(int);
void listing_list(int on);
void listing_nopage(int);
void listing_psize(int width_only);
void listing_title(int subtitle);
void s_if(int kind);
void s_else(int);
void s_elseif(int kind);
void s_endif(int);
void s_ifc(int negate);
void s_ifdef(int negate);
void s_ifeqs(int negate);
void s_macro(int);
void s_mexit(int);
void s_purgem(int);
void s_irp(int characters);
void s_rept(int);
void s_stab(int kind);
