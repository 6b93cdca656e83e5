// Character classes and case maps that are the same whatever the locale, so
// that assembler syntax and linker patterns do not change with it. Bytes 128
// to 255 have no class.
#pragma once

#include <array>
#include <cstdint>

enum : uint16_t {
  CHAR_BLANK = 0x0001,     // space, tab
  CHAR_CONTROL = 0x0002,   // 0-31 and 127
  CHAR_DIGIT = 0x0004,
  CHAR_LOWER = 0x0008,
  CHAR_PRINT = 0x0010,     // 32-126
  CHAR_PUNCT = 0x0020,     // printable, not a letter, digit or space
  CHAR_SPACE = 0x0040,     // space, tab, newline, vertical tab, form feed, carriage return
  CHAR_UPPER = 0x0080,
  CHAR_XDIGIT = 0x0100,
  CHAR_IDSTART = 0x0200,   // letters and '_'
  CHAR_VSPACE = 0x0400,    // newline, carriage return
  CHAR_NVSPACE = 0x0800,   // space, tab, vertical tab, form feed and NUL
};

struct char_class_tables {
  uint16_t classes[256];
  unsigned char lower[256];
  unsigned char upper[256];
};

extern const char_class_tables char_class_table;

inline bool char_has_class(int c, uint16_t classes) {
  return (char_class_table.classes[static_cast<unsigned char>(c)] & classes) != 0;
}
inline bool char_is_blank(int c) { return char_has_class(c, CHAR_BLANK); }
inline bool char_is_control(int c) { return char_has_class(c, CHAR_CONTROL); }
inline bool char_is_digit(int c) { return char_has_class(c, CHAR_DIGIT); }
inline bool char_is_lower(int c) { return char_has_class(c, CHAR_LOWER); }
inline bool char_is_upper(int c) { return char_has_class(c, CHAR_UPPER); }
inline bool char_is_alpha(int c) { return char_has_class(c, CHAR_LOWER | CHAR_UPPER); }
inline bool char_is_alnum(int c) { return char_has_class(c, CHAR_LOWER | CHAR_UPPER | CHAR_DIGIT); }
inline bool char_is_print(int c) { return char_has_class(c, CHAR_PRINT); }
inline bool char_is_punct(int c) { return char_has_class(c, CHAR_PUNCT); }
inline bool char_is_space(int c) { return char_has_class(c, CHAR_SPACE); }
inline bool char_is_xdigit(int c) { return char_has_class(c, CHAR_XDIGIT); }
inline bool char_is_ident_start(int c) { return char_has_class(c, CHAR_IDSTART); }
inline bool char_is_ident(int c) { return char_has_class(c, CHAR_IDSTART | CHAR_DIGIT); }
inline bool char_is_vspace(int c) { return char_has_class(c, CHAR_VSPACE); }
inline bool char_is_nvspace(int c) { return char_has_class(c, CHAR_NVSPACE); }
inline unsigned char char_to_lower(int c) { return char_class_table.lower[static_cast<unsigned char>(c)]; }
inline unsigned char char_to_upper(int c) { return char_class_table.upper[static_cast<unsigned char>(c)]; }

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, every other byte 99.
extern const std::array<unsigned char, 256> hex_digit_value;
inline constexpr unsigned char not_a_hex_digit = 99;
// Kept for callers that initialise the table before use; it is constant.
void hex_table_init();
inline unsigned hex_value(int c) { return hex_digit_value[static_cast<unsigned char>(c)]; }
