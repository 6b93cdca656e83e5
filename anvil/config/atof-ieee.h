// Floating-point literals converted without the host's floating-point
// arithmetic: decimal text becomes a `flonum` (16-bit digits with a base-65536
// exponent), which is then packed into IEEE single or double precision words.
#pragma once

#include <cstdint>

struct flonum {
  uint16_t *low;
  uint16_t *high;
  // Most significant nonzero digit; below `low` for the value zero.
  uint16_t *leader;
  // The value is (digits low..leader as one integer) * 65536^exponent.
  int32_t exponent;
  // '+' or '-' for numbers, 'P' and 'N' for plus and minus infinity, 0 for NaN.
  char sign;
};

// The literal that expressions parse into; its storage is digits 6 to 25 of
// the bignum buffer, so a floating literal overwrites the top of the last
// bignum.
extern flonum float_literal;

// The result of atof_generic when the decimal exponent is beyond the tables.
constexpr int ATOF_EXPONENT_OVERFLOW = 2;

// Word counts of the formats; the invalid pattern needs 6 words of room.
constexpr int IEEE_SINGLE_WORDS = 2;
constexpr int IEEE_DOUBLE_WORDS = 4;
constexpr int IEEE_MAX_WORDS = 6;

int atof_generic(char **text, const char *decimal_marks, const char *exponent_marks, flonum *out);
void flonum_multiply(const flonum *a, const flonum *b, flonum *product);
void flonum_copy(const flonum *from, flonum *to);
// Kind "f", "F", "s", "S" single, "d", "D", "r", "R" double. Returns the
// address after the text, or null on failure with the invalid pattern stored.
char *convert_ieee_literal(char *text, int kind, uint16_t *words);
int gen_to_words(uint16_t *words, int word_count, int exponent_bits);
void float_store_invalid(uint16_t *words);
// Copies up to `length` digits and zero-fills the rest; returns how many of
// the dropped high digits are nonzero.
int flonum_copy_digits(const uint16_t *source, int count, uint16_t *destination, int length);
