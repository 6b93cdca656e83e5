/*
 * Builds the class, case and hex digit tables at compile time, so they can be read even while
 * other files run their static initialisers. make_char_class_tables asks classes_of for the bits
 * of each byte and fills both case maps in the same loop. The lookup functions index by unsigned
 * char, so a negative char still lands inside the 256 entries.
 */
#include "util/char-class.h"

namespace {

constexpr bool in(int c, int low, int high) { return c >= low && c <= high; }

// The tests are independent and their bits add up: 'a' gets CHAR_LOWER, CHAR_PRINT, CHAR_XDIGIT
// and CHAR_IDSTART, together 0x0318.
constexpr uint16_t classes_of(int c) {
  bool lower = in(c, 'a', 'z');
  bool upper = in(c, 'A', 'Z');
  bool digit = in(c, '0', '9');
  bool print = in(c, 32, 126);
  uint16_t bits = 0;
  if (c == ' ' || c == '\t') bits |= CHAR_BLANK;
  if (in(c, 0, 31) || c == 127) bits |= CHAR_CONTROL;
  if (digit) bits |= CHAR_DIGIT;
  if (lower) bits |= CHAR_LOWER;
  if (print) bits |= CHAR_PRINT;
  if (print && !lower && !upper && !digit && c != ' ') bits |= CHAR_PUNCT;
  if (c == ' ' || in(c, '\t', '\r')) bits |= CHAR_SPACE;
  if (upper) bits |= CHAR_UPPER;
  if (digit || in(c, 'a', 'f') || in(c, 'A', 'F')) bits |= CHAR_XDIGIT;
  if (lower || upper || c == '_') bits |= CHAR_IDSTART;
  if (c == '\n' || c == '\r') bits |= CHAR_VSPACE;
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\0') bits |= CHAR_NVSPACE;
  return bits;
}

constexpr char_class_tables make_char_class_tables() {
  char_class_tables tables{};
  for (int c = 0; c < 256; ++c) {
    tables.classes[c] = classes_of(c);
    tables.lower[c] = static_cast<unsigned char>(in(c, 'A', 'Z') ? c - 'A' + 'a' : c);
    tables.upper[c] = static_cast<unsigned char>(in(c, 'a', 'z') ? c - 'a' + 'A' : c);
  }
  return tables;
}

constexpr std::array<unsigned char, 256> make_hex_table() {
  std::array<unsigned char, 256> values{};
  for (int c = 0; c < 256; ++c) {
    // 'B' gives 66 - 65 + 10 = 11.
    values[c] = in(c, '0', '9')   ? c - '0'
                : in(c, 'a', 'f') ? c - 'a' + 10
                : in(c, 'A', 'F') ? c - 'A' + 10
                                  : not_a_hex_digit;
  }
  return values;
}

}  // namespace

constinit const char_class_tables char_class_table = make_char_class_tables();

constinit const std::array<unsigned char, 256> hex_digit_value = make_hex_table();

void hex_table_init() {}
