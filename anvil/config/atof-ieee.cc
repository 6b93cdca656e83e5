// Decimal to IEEE conversion in software. atof_generic multiplies the decimal
// digits, read exactly as a binary integer, by a power of ten assembled from
// tables of 10^(2^k); gen_to_words rounds the result on the first dropped bit.
#include "anvil/config/atof-ieee.h"

#include <cstring>
#include <vector>

#include "anvil/expr.h"
#include "anvil/messages.h"
#include "util/intl.h"

// Decimal text becomes IEEE words in two stages that meet in a flonum. atof_generic turns as many
// digits as the target can use into a binary integer and scales it by a product of table powers,
// with flonum_multiply cutting the low digits that do not fit. gen_to_words then reads the result
// from the top bit down. It reads float_literal and takes no flonum, so convert_ieee_literal
// points that shared record at local storage for the call and restores it afterwards. The initial
// leader lies one below low, so the starting value is zero.
flonum float_literal = {&bignum_digits[6], &bignum_digits[BIGNUM_DIGITS - 1], &bignum_digits[5], 0, '+'};

namespace {

// Entry k of each table holds 10^(2^(k-1)) or 10^-(2^(k-1)), each digit
// string being the exact value divided by 65536^exponent, rounded to nearest.
// 10^1
constexpr uint16_t positive_1[] = {
    0x000a,
};
// 10^2
constexpr uint16_t positive_2[] = {
    0x0064,
};
// 10^4
constexpr uint16_t positive_3[] = {
    0x2710,
};
// 10^8
constexpr uint16_t positive_4[] = {
    0xe100, 0x05f5,
};
// 10^16
constexpr uint16_t positive_5[] = {
    0x6fc1, 0x86f2, 0x0023,
};
// 10^32
constexpr uint16_t positive_6[] = {
    0xef81, 0x85ac, 0x415b, 0x2d6d, 0x04ee,
};
// 10^64
constexpr uint16_t positive_7[] = {
    0x1f01, 0xbf6a, 0xed64, 0x6e38, 0x97ed, 0xdaa7, 0xf9f4, 0xe93f, 0x4f03, 0x0018,
};
// 10^128
constexpr uint16_t positive_8[] = {
    0x3e01, 0x2e95, 0x9909, 0x03df, 0x38fd, 0x0f15, 0xe42f, 0x2374, 0xf5ec, 0xd3cf,
    0xdc08, 0xc404, 0xb0da, 0xbccd, 0x7f19, 0xa633, 0x2603, 0xe91f, 0x024e,
};
// 10^256
constexpr uint16_t positive_9[] = {
    0x50c6, 0x6bde, 0x6e70, 0xcf4a, 0xd80f, 0xd595, 0x716e, 0x26b2, 0x66b0, 0xadc6,
    0x3624, 0x1d15, 0xd35a, 0x3c42, 0x540e, 0x63ff, 0x73c0, 0xcc55, 0xef17, 0x65f9,
    0x28f2, 0x55bc, 0xc7f7, 0x80dc, 0xeddc, 0xf46e, 0xefce, 0x5fdc, 0x53f7, 0x0005,
};
// 10^512
constexpr uint16_t positive_10[] = {
    0xf95f, 0x8ee0, 0xb290, 0xade4, 0x93ab, 0x732a, 0x1366, 0x775c, 0x9449, 0x5b0e,
    0x69be, 0xafac, 0x7343, 0xbc81, 0xb099, 0x1d46, 0x45a7, 0x9748, 0xa269, 0x7303,
    0x8cb0, 0x1f13, 0x8a0b, 0x8a97, 0x8cab, 0x38d9, 0xc1d2, 0x15d4, 0x6334, 0x001c,
};
// 10^1024
constexpr uint16_t positive_11[] = {
    0x005c, 0x235e, 0xf4f3, 0x4649, 0x1e8d, 0xde06, 0x36a8, 0x5349, 0x73c5, 0xbd2a,
    0xa7e6, 0x970c, 0xc1a6, 0x7094, 0x4718, 0x49ef, 0xd2db, 0x3f5b, 0x926c, 0x09d4,
    0xae62, 0x3949, 0x2d43, 0xa3c6, 0x34f4, 0x5d94, 0xd430, 0x1a05, 0xd9d6, 0x0325,
};
// 10^2048
constexpr uint16_t positive_12[] = {
    0x2772, 0x9422, 0xe2d6, 0x1d08, 0x28e6, 0xf7e9, 0x5ca6, 0xf2ee, 0xb93c, 0x1b61,
    0x962b, 0x11eb, 0xb21c, 0x9648, 0xcba1, 0xce2b, 0x7154, 0x34f7, 0xbe30, 0x7bbe,
    0xa319, 0xe526, 0x29ac, 0x8ce3, 0x74d2, 0xde4a, 0x53d5, 0xb5dc, 0xe8b3, 0x0009,
};
// 10^4096
constexpr uint16_t positive_13[] = {
    0x4964, 0x4240, 0x18ae, 0xb275, 0xd868, 0xb496, 0x8bd2, 0x63f4, 0x1c55, 0xd8f5,
    0xc234, 0xe970, 0xf868, 0x1fff, 0xf915, 0xe4a2, 0xae7b, 0x33ee, 0x2711, 0xd922,
    0xbb0f, 0x4932, 0x2525, 0x9fc0, 0xa60a, 0xcd64, 0x104b, 0x0145, 0x3029, 0x0062,
};
// 10^-1
constexpr uint16_t negative_1[] = {
    0x999a, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999,
    0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x1999,
};
// 10^-2
constexpr uint16_t negative_2[] = {
    0x28f6, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f,
    0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0x028f,
};
// 10^-4
constexpr uint16_t negative_3[] = {
    0xcd36, 0x4e3b, 0x91d1, 0xfe5c, 0xfa43, 0xebed, 0x39c0, 0x4a23, 0x837b, 0x4c2f,
    0x0aa6, 0x2546, 0x0275, 0x089a, 0x9e1b, 0x295e, 0x10cb, 0xbac7, 0x8db8, 0x0006,
};
// 10^-8
constexpr uint16_t negative_4[] = {
    0x57f5, 0xc15d, 0xd415, 0x4be0, 0xed1b, 0x1a3c, 0x5f1c, 0x585a, 0x5d60, 0x534f,
    0x0f4f, 0xae9f, 0x4acd, 0x7083, 0xbf3f, 0x1873, 0xc461, 0xf31d, 0x002a,
};
// 10^-16
constexpr uint16_t negative_5[] = {
    0x56b7, 0xb385, 0x426d, 0x669a, 0x291e, 0x3f84, 0xd6e9, 0x8b60, 0x9dfb, 0x4d4d,
    0x43cc, 0x75f3, 0xda61, 0x6f0a, 0xf622, 0xaca5, 0x0734,
};
// 10^-32
constexpr uint16_t negative_6[] = {
    0x78ce, 0x6796, 0x3336, 0xa80a, 0xd6c6, 0xbc82, 0x6052, 0x3b69, 0xf786, 0x2e99,
    0x4e65, 0xab51, 0xec47, 0x0033,
};
// 10^-64
constexpr uint16_t negative_7[] = {
    0x747b, 0x398d, 0x53f2, 0x9e9a, 0x7a53, 0xfea2, 0x0a87,
};
// 10^-128
constexpr uint16_t negative_8[] = {
    0x6bbb, 0xfd27, 0x30ff, 0x031a, 0x3653, 0xef71, 0x2eed, 0xfb68, 0x3e59, 0x5056,
    0x5e72, 0x3e32, 0xe823, 0x006e,
};
// 10^-256
constexpr uint16_t negative_9[] = {
    0x2b22, 0x2110, 0xe65b, 0xf7c5, 0x1786, 0xf7fd, 0x157c, 0xd0d8, 0xb9b9, 0xc394,
    0xde9c, 0x5923, 0xc22c, 0xd4dd, 0x26c0, 0xba33, 0x9dd9, 0x8bb4, 0x288f, 0xd4c2,
    0x7fbe, 0x4455, 0x7ea4, 0x864e, 0x58de, 0x50c9, 0x300c,
};
// 10^-512
constexpr uint16_t negative_10[] = {
    0x1846, 0xbe83, 0x5baf, 0x75d3, 0x7c13, 0x947d, 0xdea9, 0x2dfa, 0x4757, 0x8e0e,
    0x5106, 0xb01e, 0xde89, 0xcfef, 0x93e0, 0xda06, 0x94a9, 0x3d4c, 0xb6a9, 0x2209,
    0x17d6, 0x4e73, 0x204d, 0x2e3f, 0x2d33, 0xc713, 0x3d21, 0x2db2, 0x9ee3, 0x0904,
};
// 10^-1024
constexpr uint16_t negative_11[] = {
    0x4117, 0xde32, 0xf21f, 0x1e7c, 0x8ecb, 0x7d3c, 0x86c6, 0x03e8, 0x3814, 0x54b1,
    0x19cd, 0x87cf, 0xc8d3, 0xe6a8, 0xd16e, 0x9baa, 0x757f, 0x1960, 0x1abe, 0x68d9,
    0x9f4a, 0x4c7a, 0xe9fb, 0xac35, 0xd300, 0x5ec3, 0x2be0, 0x52ed, 0x5341, 0x0051,
};
// 10^-2048
constexpr uint16_t negative_12[] = {
    0x81b2, 0xb391, 0xe5b4, 0xdd9e, 0x4062, 0x6597, 0xafb8, 0xc0b6, 0x791f, 0x80b0,
    0xade5, 0xf761, 0xb81b, 0x3bbb, 0xe849, 0x08d8, 0x5ab2, 0x2e35, 0xe97b, 0x978e,
    0x794b, 0x704c, 0x5a59, 0x9e5d, 0xa25a, 0x8924, 0xc5bc, 0xe686, 0xca69, 0x19d5,
};
// 10^-4096
constexpr uint16_t negative_13[] = {
    0xb0fd, 0x6bc8, 0x9118, 0x874d, 0x8618, 0xa2c7, 0x873c, 0x5e47, 0xd099, 0x5660,
    0x5448, 0xb05b, 0x998e, 0xac13, 0xbdbc, 0x0e5c, 0xb5d0, 0xe978, 0x8246, 0x0913,
    0xc174, 0xf080, 0x0f3f, 0x8e87, 0x8e04, 0x78b7, 0x3a7f, 0x234b, 0x7413, 0x029b,
};

// Fills entry 0 of both tables so that entry k can hold 10^(2^(k-1)); atof_generic reads from
// entry 1 on.
constexpr uint16_t one_digit[] = {1};

// One table row: count digits, least significant first, scaled by 65536^exponent. The last digit
// of a row has to be nonzero, since flonum_of makes it the leader.
struct power_of_ten {
  const uint16_t *digits;
  int count;
  int32_t exponent;
};

#define POWER(table, exponent) {table, static_cast<int>(sizeof table / sizeof table[0]), exponent}

// One filler entry and 13 powers, for exponent bits 0 to 12. The largest decimal exponent that can
// be built is therefore 2^13 - 1 = 8191.
constexpr int POWER_TABLE_SIZE = 14;
constexpr power_of_ten positive_powers[POWER_TABLE_SIZE] = {
    POWER(one_digit, 0),
    POWER(positive_1, 0),
    POWER(positive_2, 0),
    POWER(positive_3, 0),
    POWER(positive_4, 0),
    POWER(positive_5, 1),
    POWER(positive_6, 2),
    POWER(positive_7, 4),
    POWER(positive_8, 8),
    POWER(positive_9, 24),
    POWER(positive_10, 77),
    POWER(positive_11, 183),
    POWER(positive_12, 396),
    POWER(positive_13, 821),
};
constexpr power_of_ten negative_powers[POWER_TABLE_SIZE] = {
    POWER(one_digit, 0),
    POWER(negative_1, -20),
    POWER(negative_2, -20),
    POWER(negative_3, -20),
    POWER(negative_4, -20),
    POWER(negative_5, -20),
    POWER(negative_6, -20),
    POWER(negative_7, -20),
    POWER(negative_8, -40),
    POWER(negative_9, -80),
    POWER(negative_10, -136),
    POWER(negative_11, -242),
    POWER(negative_12, -455),
    POWER(negative_13, -880),
};

#undef POWER

// The tables are never written through: the flonum record simply has no
// read-only form.
flonum flonum_of(const power_of_ten &power) {
  uint16_t *low = const_cast<uint16_t *>(power.digits);
  return {low, low + power.count - 1, low + power.count - 1, power.exponent, '+'};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_nocase(const char *text, const char *word) {
  for (; *word; ++text, ++word) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *word) return false;
  }
  return true;
}

int storage_digits(const flonum *f) { return static_cast<int>(f->high - f->low) + 1; }

// Leaves the sign alone, so that a minus read in front of a zero survives and gen_to_words can
// store 0x8000 for it.
void set_zero(flonum *f) {
  f->leader = f->low - 1;
  f->exponent = 0;
}

}  // namespace

// Digits run from least to most significant, so what does not fit is the top of the number. With
// {1, 2, 3, 0, 7} and a length of 3 the copy holds 1, 2, 3 and the result is 1, for the 7. A
// result of 0 means that no value was lost.
int flonum_copy_digits(const uint16_t *source, int count, uint16_t *destination, int length) {
  if (count <= length) {
    for (int i = 0; i < count; ++i) destination[i] = source[i];
    for (int i = count; i < length; ++i) destination[i] = 0;
    return 0;
  }
  for (int i = 0; i < length; ++i) destination[i] = source[i];
  int significant = 0;
  for (int i = length; i < count; ++i)
    if (source[i] != 0) ++significant;
  return significant;
}

// Keeps the top digits when the target is smaller and makes up for the low ones in the exponent,
// without rounding: five digits copied into room for three drop two and add 2 to the exponent.
void flonum_copy(const flonum *from, flonum *to) {
  to->sign = from->sign;
  if (from->leader < from->low) {
    set_zero(to);
    return;
  }
  int count = static_cast<int>(from->leader - from->low) + 1;
  int room = storage_digits(to);
  int dropped = count > room ? count - room : 0;
  for (int i = 0; i < count - dropped; ++i) to->low[i] = from->low[dropped + i];
  to->leader = to->low + (count - dropped) - 1;
  to->exponent = from->exponent + dropped;
}

// Forms the full product first and then stores the top digits that fit. The caller has to supply
// product's storage through low and high. If either factor is NaN or an infinity, only the sign is
// written, as 0 for NaN.
void flonum_multiply(const flonum *a, const flonum *b, flonum *product) {
  bool a_number = a->sign == '+' || a->sign == '-';
  bool b_number = b->sign == '+' || b->sign == '-';
  if (!a_number || !b_number) {
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  product->exponent = a->exponent + b->exponent;
  int size_a = static_cast<int>(a->leader - a->low) + 1;
  int size_b = static_cast<int>(b->leader - b->low) + 1;
  if (size_a <= 0 || size_b <= 0) {
    product->leader = product->low - 1;
    return;
  }
  // Column n is the sum of a[i] * b[n - i]; the carries of every column,
  // dropped ones included, reach the columns that are kept.
  int columns = size_a + size_b - 1;
  std::vector<uint16_t> full(static_cast<size_t>(columns) + 1, 0);
  uint64_t carry = 0;
  for (int n = 0; n < columns; ++n) {
    uint64_t sum = carry;
    // The limits keep both i and n - i inside their numbers. With size_a 3 and size_b 2, column 2
    // runs from i = 1 to 2 and adds a[1] * b[1] and a[2] * b[0].
    int first = n - (size_b - 1) > 0 ? n - (size_b - 1) : 0;
    int last = n < size_a - 1 ? n : size_a - 1;
    for (int i = first; i <= last; ++i) sum += static_cast<uint64_t>(a->low[i]) * b->low[n - i];
    full[n] = static_cast<uint16_t>(sum & 0xffff);
    carry = sum >> 16;
  }
  int room = storage_digits(product);
  int start = columns > room ? columns - room : 0;
  product->exponent += start;
  // Zero digits at the bottom move into the exponent, which can free the slot that the final carry
  // needs: {0, 1} becomes {1} with the exponent one higher.
  while (start < columns && full[start] == 0) {
    ++start;
    ++product->exponent;
  }
  int written = 0;
  for (int n = start; n < columns; ++n) product->low[written++] = full[n];
  if (carry != 0) {
    // The carry of the last column is below 65536 because the exact product
    // of the two integers fits in size_a + size_b digits.
    if (written < room) {
      product->low[written++] = static_cast<uint16_t>(carry);
    } else {
      for (int i = 0; i + 1 < written; ++i) product->low[i] = product->low[i + 1];
      product->low[written - 1] = static_cast<uint16_t>(carry);
      ++product->exponent;
    }
  }
  product->leader = product->low + written - 1;
}

// Reads an optional sign and then nan, inf, infinity or a decimal number, and moves *text behind
// what it used. out has to arrive with low and high set, because the size of its storage decides
// how many decimal digits are worth converting.
int atof_generic(char **text, const char *decimal_marks, const char *exponent_marks, flonum *out) {
  if (strcmp(decimal_marks, ".") != 0) msg_assert_failed("atof-generic", __LINE__, "atof_generic");
  char *p = *text;
  char sign = '+';
  if (*p == '+' || *p == '-') sign = *p++;

  if (starts_with_nocase(p, "nan")) {
    out->sign = 0;
    out->exponent = 0;
    // With leader at low the record does not read as zero, a test that gen_to_words makes before
    // it looks at the sign.
    out->leader = out->low;
    *text = p + 3;
    return 0;
  }
  if (starts_with_nocase(p, "inf")) {
    out->sign = sign == '+' ? 'P' : 'N';
    out->exponent = 0;
    out->leader = out->low;
    p += 3;
    if (starts_with_nocase(p, "inity")) p += 5;
    *text = p;
    return 0;
  }

  // strchr also finds the terminating zero of the mark list, so the end of the text has to be
  // ruled out first.
  auto is_exponent_mark = [&](char c) { return c != '\0' && strchr(exponent_marks, c) != nullptr; };

  // The significant digits, in order; the decimal mark is not among them.
  std::vector<char> significant;
  long before_mark = 0;
  while (*p == '0') ++p;
  for (; is_digit(*p); ++p) {
    significant.push_back(*p);
    ++before_mark;
  }
  if (*p == '.') {
    ++p;
    // Zeros behind the point wait until a nonzero digit follows, so trailing ones are not kept:
    // 1.500 leaves the digits 1 and 5, while 1.05 leaves 1, 0 and 5.
    size_t pending_zeros = 0;
    for (; is_digit(*p); ++p) {
      if (*p == '0') {
        ++pending_zeros;
        continue;
      }
      significant.insert(significant.end(), pending_zeros, '0');
      pending_zeros = 0;
      significant.push_back(*p);
    }
  }
  long decimal_exponent = 0;
  if (is_exponent_mark(*p)) {
    char *q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    // A mark without digits behind it is no exponent. p then stays on the mark, so for 1e+x the
    // number ends after the 1.
    if (is_digit(*q)) {
      unsigned long value = 0;
      for (; is_digit(*q); ++q) value = value * 10 + static_cast<unsigned long>(*q - '0');
      decimal_exponent = negative ? -static_cast<long>(value) : static_cast<long>(value);
      p = q;
    }
  }
  *text = p;

  out->sign = sign;
  if (significant.empty()) {
    set_zero(out);
    return 0;
  }

  int precision = storage_digits(out);
  // 3321928 / 1000000 approximates the bits in one decimal digit. Two storage digits are set aside
  // as guard, and two decimal digits are added as a margin: a precision of 6 gives 64 bits, hence
  // 19 digits and a limit of 21.
  long max_digits = static_cast<long>(precision - 2) * 16 * 1000000 / 3321928 + 2;
  long used = static_cast<long>(significant.size()) < max_digits ? static_cast<long>(significant.size()) : max_digits;
  // The used digits are read as one whole number, so the exponent makes up for the place of the
  // point. For 12.5 before_mark is 2 and used is 3, which gives 125 with exponent -1. Whole-number
  // digits beyond the limit raise the exponent instead.
  decimal_exponent += before_mark - used;

  // The digits used, exactly, as a binary integer.
  int binary_size = static_cast<int>((used * 3321928 / 1000000 + 1) / 16 + 2);
  std::vector<uint16_t> binary(static_cast<size_t>(binary_size), 0);
  for (long i = 0; i < used; ++i) {
    uint32_t carry = static_cast<uint32_t>(significant[static_cast<size_t>(i)] - '0');
    for (int d = 0; d < binary_size; ++d) {
      uint32_t v = binary[d] * 10u + carry;
      binary[d] = static_cast<uint16_t>(v & 0xffff);
      carry = v >> 16;
    }
    if (carry != 0) msg_fatal("%s", _("failed sanity check"));
  }
  int top = binary_size - 1;
  while (top >= 0 && binary[top] == 0) --top;
  flonum digits = {binary.data(), binary.data() + binary_size - 1, binary.data() + top, 0, '+'};

  // 10^|exponent|, one table factor for every set bit.
  std::vector<uint16_t> power_storage(static_cast<size_t>(precision), 0);
  std::vector<uint16_t> product_storage(static_cast<size_t>(precision), 0);
  flonum power = {power_storage.data(), power_storage.data() + precision - 1, power_storage.data(), 0, '+'};
  power_storage[0] = 1;
  flonum product = {product_storage.data(), product_storage.data() + precision - 1, nullptr, 0, '+'};
  const power_of_ten *table = decimal_exponent < 0 ? negative_powers : positive_powers;
  unsigned long magnitude = decimal_exponent < 0 ? -static_cast<unsigned long>(decimal_exponent)
                                                 : static_cast<unsigned long>(decimal_exponent);
  int result = 0;
  // Bit k of the magnitude selects entry k + 1, which holds 10^(2^k). An exponent of 13 has bits
  // 0, 2 and 3 set, so the power becomes 10^1 * 10^4 * 10^8.
  for (int bit = 0; magnitude != 0; ++bit, magnitude >>= 1) {
    if ((magnitude & 1) == 0) continue;
    // Reached for a magnitude of 8192 or more, whose bit 13 or a higher one has no table entry.
    if (bit + 1 >= POWER_TABLE_SIZE) {
      result = ATOF_EXPONENT_OVERFLOW;
      break;
    }
    flonum factor = flonum_of(table[bit + 1]);
    flonum_multiply(&power, &factor, &product);
    flonum_copy(&product, &power);
  }

  flonum_multiply(&power, &digits, out);
  out->sign = sign;
  return result;
}

namespace {

// Reads the mantissa bit by bit from the leader digit downward; bits past
// the last digit read as zero.
class mantissa_bits {
 public:
  explicit mantissa_bits(const flonum &f) : low_(f.low), digit_(f.leader) {}

  unsigned next(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | next_bit();
    return value;
  }

  unsigned next_bit() {
    if (digit_ < low_) return 0;
    // bit_ counts the unread bits of the current digit, from 16 down to 1, so the shift runs from
    // 15 to 0.
    unsigned bit = (*digit_ >> (bit_ - 1)) & 1;
    if (--bit_ == 0) {
      --digit_;
      bit_ = 16;
    }
    return bit;
  }

  // Steps back over the bit just read.
  void unread() {
    // A fresh digit means that the bit just read was the lowest of the digit above. This holds
    // only after a bit that came out of the number, since next_bit does not move once past its
    // end.
    if (bit_ == 16) {
      ++digit_;
      bit_ = 1;
    } else {
      ++bit_;
    }
  }

 private:
  const uint16_t *low_;
  const uint16_t *digit_;
  int bit_ = 16;
};

// Adds one to the last word, carrying towards word 0.
void add_one_with_carry(uint16_t *words, int count) {
  for (int i = count - 1; i >= 0; --i) {
    words[i] = static_cast<uint16_t>(words[i] + 1);
    if (words[i] != 0) break;
  }
}

}  // namespace

void float_store_invalid(uint16_t *words) {
  msg_error("%s", _("cannot create floating-point number"));
  words[0] = 0x7fff;
  for (int i = 1; i < IEEE_MAX_WORDS; ++i) words[i] = 0xffff;
}

// Packs float_literal into n words with e exponent bits, word 0 holding the sign, the exponent and
// the top of the mantissa. Zero, NaN and infinity are settled first, because the bit search below
// needs a nonzero leader digit to stop.
int gen_to_words(uint16_t *words, int n, int e) {
  const flonum &f = float_literal;
  if (f.leader < f.low) {
    words[0] = f.sign == '-' ? 0x8000 : 0x0000;
    for (int i = 1; i < n; ++i) words[i] = 0;
    return 0;
  }
  if (f.sign == 0) {
    words[0] = 0x7fff;
    for (int i = 1; i < n; ++i) words[i] = 0xffff;
    return 0;
  }
  if (f.sign == 'P' || f.sign == 'N') {
    uint16_t top = e == 8 ? 0x7f80 : 0x7ff0;
    words[0] = static_cast<uint16_t>(f.sign == 'N' ? top | 0x8000 : top);
    for (int i = 1; i < n; ++i) words[i] = 0;
    return 0;
  }

  mantissa_bits bits(f);
  long zeros = 0;
  // A nonzero leader guarantees a 1 bit within its first 16 bits.
  while (bits.next_bit() == 0) ++zeros;
  long digit_count = static_cast<long>(f.leader - f.low) + 1;
  // The number is taken as binary 0.1xxx times 2^binary_exponent. For 1.0, one digit, exponent 0
  // and 15 leading zero bits give 1. With e = 8, biased is then 1 + 128 - 2 = 127, and word 0
  // becomes 0x3f80.
  long binary_exponent = (f.exponent + digit_count) * 16 - zeros;
  long biased = binary_exponent + (1L << (e - 1)) - 2;
  uint16_t sign = f.sign == '+' ? 0 : 0x8000;

  if (biased > 0) {
    if (biased >= (1L << e) - 1) {
      float_store_invalid(words);
      return 0;
    }
    words[0] = static_cast<uint16_t>(sign | (biased << (15 - e)) | bits.next(15 - e));
    for (int i = 1; i < n; ++i) words[i] = static_cast<uint16_t>(bits.next(16));
    if (bits.next_bit()) {
      // A mantissa of all ones carries into the exponent field, which gives the next power of two:
      // 0x3fff 0xffff becomes 0x4000 0x0000, the single for 2.0.
      add_one_with_carry(words, n);
      if ((words[0] & 0x8000) != sign) words[0] &= 0x7fff;
    }
    return 0;
  }

  // Subnormal: -biased zero bits after the exponent field, then the leading
  // one bit and the rest of the mantissa.
  bits.unread();
  // A subnormal stores its leading one, which a normal number leaves implied, so that bit was
  // handed back above. With k = 0 it lands at the top of the mantissa field.
  long k = -biased;
  int index = 0;
  if (k < 16 - e) {
    words[index++] = static_cast<uint16_t>(sign | bits.next(static_cast<int>(15 - (e + k))));
  } else {
    words[index++] = sign;
    k -= 15 - e;
    if (k + e + 1 > 16L * n) {
      float_store_invalid(words);
      return 0;
    }
    for (; k >= 16 && index < n; k -= 16) words[index++] = 0;
    if (k > 0 && index < n) words[index++] = static_cast<uint16_t>(bits.next(static_cast<int>(16 - k)));
  }
  while (index < n) words[index++] = static_cast<uint16_t>(bits.next(16));

  if (bits.next_bit()) {
    long precision_bits = 16L * n - (e + 1 + -biased);
    if (precision_bits < 16) {
      // With fewer than 16 mantissa bits the top bit of the last word is zero, so adding one
      // cannot carry out of the word.
      words[n - 1] = static_cast<uint16_t>(words[n - 1] + 1);
    } else {
      bool all_ones = (words[0] & 0x7fff) == (1u << (15 - e)) - 1;
      for (int i = 1; i < n; ++i) all_ones = all_ones && words[i] == 0xffff;
      if (!all_ones || biased != 0) {
        add_one_with_carry(words, n);
      } else {
        // The largest subnormal rounds up to the smallest normal number: 0x007f 0xffff becomes
        // 0x0080 0x0000 in single precision.
        words[0] = static_cast<uint16_t>(sign | (1u << (15 - e)));
        for (int i = 1; i < n; ++i) words[i] = 0;
      }
    }
  }
  return 0;
}

char *convert_ieee_literal(char *text, int kind, uint16_t *words) {
  flonum saved = float_literal;
  int word_count;
  int exponent_bits;
  switch (kind) {
    case 'f': case 'F': case 's': case 'S':
      word_count = IEEE_SINGLE_WORDS;
      exponent_bits = 8;
      break;
    case 'd': case 'D': case 'r': case 'R':
      word_count = IEEE_DOUBLE_WORDS;
      exponent_bits = 11;
      break;
    default:
      float_store_invalid(words);
      return nullptr;
  }
  // Two guard digits beyond the format's own, five zero digits below.
  uint16_t storage[12] = {};
  // atof_generic takes its precision from the distance between low and high, which makes 4 digits
  // for a single and 6 for a double.
  float_literal.low = &storage[5];
  float_literal.high = float_literal.low + word_count + 1;
  float_literal.leader = float_literal.low - 1;
  char *p = text;
  char *result = nullptr;
  if (atof_generic(&p, ".", "eE", &float_literal) != 0) {
    float_store_invalid(words);
  } else {
    gen_to_words(words, word_count, exponent_bits);
    result = p;
  }
  // The pointers set above lead into storage, which ends with this function, so the saved record
  // has to come back whether the conversion worked or not.
  float_literal = saved;
  return result;
}
