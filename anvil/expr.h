// Expressions: operands of directives and instructions parsed by operator
// precedence into an `expression` record, folded where the value is known
// now and kept symbolic (a symbol plus a constant, or one operation on two
// symbols) where it is not.
#pragma once

#include <cstdint>

struct symbol;
struct tarn_section;

// The codes are stored in expressions and symbol values; their order is
// fixed because the resolver and the fix-up code switch on ranges of them.
enum expr_op : uint8_t {
  op_illegal = 0,
  op_absent = 1,
  op_constant = 2,
  op_symbol = 3,
  op_rva = 4,
  op_register = 5,
  op_big = 6,
  op_uminus = 7,
  op_bit_not = 8,
  op_logical_not = 9,
  op_multiply = 10,
  op_divide = 11,
  op_modulus = 12,
  op_lshift = 13,
  op_rshift = 14,
  op_bit_ior = 15,
  op_bit_ior_not = 16,
  op_bit_xor = 17,
  op_bit_and = 18,
  op_add = 19,
  op_subtract = 20,
  op_eq = 21,
  op_ne = 22,
  op_lt = 23,
  op_le = 24,
  op_ge = 25,
  op_gt = 26,
  op_logical_and = 27,
  op_logical_or = 28,
  op_max = 29,
};

// (add_symbol OP op_symbol) + number. For op_big a positive number is the
// count of 16-bit digits in `bignum_digits`; 0 or less is a floating literal
// held in `float_literal`, namely minus the letter that introduced it.
struct expression {
  symbol *add_symbol;
  symbol *op_symbol;
  int32_t number;
  expr_op op;
  uint8_t flags;
  uint16_t target_word;
};

// The name every expression symbol and location symbol carries; the 0x01
// byte makes it local.
inline constexpr char FAKE_LABEL_NAME[] = "L0\001";

// The number is taken as unsigned when widened; every operand sets it and a
// unary minus clears it.
constexpr uint8_t EXPR_UNSIGNED = 0x1;

inline bool expr_is_unsigned(const expression &e) { return (e.flags & EXPR_UNSIGNED) != 0; }

// Makes the expression the plain constant value.
inline void expr_make_constant(expression *e, int32_t value) {
  e->op = op_constant;
  e->number = value;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

// Digits of the last bignum literal, least significant first (the first 20);
// the shared floating literal lives in digits 6 to 25.
constexpr int BIGNUM_DIGITS = 26;
constexpr int BIGNUM_LITERAL_DIGITS = 20;
extern uint16_t bignum_digits[BIGNUM_DIGITS];

// The location offset when the current top-level expression started; each
// new fix-up records it.
extern int32_t expr_dot_offset;

tarn_section *expr(int rank, expression *e);
tarn_section *operand(expression *e);
void integer_constant(int radix, expression *e);
void float_constant(expression *e);
void expr_current_location(expression *e);
symbol *expr_make_symbol(expression *e);
int expr_symbol_source_line(symbol *sym, const char **file, unsigned *line);
void expr_clean(expression *e);
void expr_set_ranks();
void expr_begin();

// Cuts the name at the input cursor out of the line: writes a NUL after it
// and returns the character it replaced; the name starts where the cursor
// stood and the cursor is left on the NUL.
char terminate_symbol_name();

int32_t parse_single_number();
expr_op expr_operator(int *length);

// A whole expression (rank 0).
inline tarn_section *expression_parse(expression *e) { return expr(0, e); }

// Name of an operation as diagnostics print it.
const char *expr_op_name(expr_op op);
