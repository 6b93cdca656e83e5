// Data-emitting directives: integers of 1 to 16 bytes (with fix-ups for
// symbolic values), image-relative values, floating-point values, strings,
// LEB128 numbers and repeated fill.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/atof-ieee.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/directives.h"
#include "anvil/ehopt.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/reloc.h"
#include "util/intl.h"

namespace {

// One above the largest byte value, so that the end of a string cannot be mistaken for a character
// in it, not even a NUL. copy_quoted_string compares with the same number written out as 256, so
// the two have to change together.
constexpr int STRING_END = 256;

// A directive that repeats its output is refused before anything is made
// when the output could not fit in the 4 GiB of a section. Each copy of a
// value that is not known yet also needs a fix-up record, and the records
// may take no more than that either.
constexpr uint64_t FIXUP_BYTES = sizeof(fix);

void check_repeat_fits(int64_t count, uint64_t bytes_per_copy) {
  // The product is taken in 64 bits because a 32-bit one could wrap to a small number. With 4
  // bytes per copy, a count of 0x3fffffff gives 4294967292 and passes, while 0x40000000 gives
  // 4294967296, one above UINT32_MAX, and is refused. A zero or negative count passes, since the
  // callers emit nothing for it.
  if (count <= 0 || static_cast<uint64_t>(count) * bytes_per_copy <= UINT32_MAX) return;
  msg_fatal(_("repeat count %ld too large: %llu bytes do not fit in a section"), static_cast<long>(count),
            static_cast<unsigned long long>(static_cast<uint64_t>(count) * bytes_per_copy));
}

// The location in the absolute section is a 32-bit address: it wraps.
void advance_absolute_location(uint32_t bytes) {
  // The sum is made in unsigned arithmetic, where wrapping is defined; a signed addition that
  // overflows is not. One byte past 0x7fffffff is stored as the lowest int32_t.
  absolute_location = static_cast<int32_t>(static_cast<uint32_t>(absolute_location) + bytes);
}

// The kinds no data can be made of become usable constants.
void settle_unusable_operand(expression *e) {
  // Rewrites the operand in place and goes on, so that a bad operand still takes up its bytes.
  // Symbols, compound expressions and bignums with digits pass through unchanged, and the callers
  // deal with those.
  if (e->op == op_absent || e->op == op_illegal) {
    msg_warning("%s", _("zero assumed for missing expression"));
    expr_make_constant(e, 0);
  } else if (e->op == op_big && e->number <= 0) {
    msg_error("%s", _("floating point number invalid"));
    expr_make_constant(e, 0);
  } else if (e->op == op_register) {
    msg_warning("%s", _("register value used as expression"));
    e->op = op_constant;
  }
}

// Byte i (from the least significant) of a number of 16-bit digits,
// extended with the sign digit beyond its top.
uint8_t big_byte(const uint16_t *digits, int count, uint16_t sign_digit, int i) {
  // Digits come least significant first. For {0x5678, 0x1234}, i = 1 gives 0x56 and i = 2 gives
  // 0x34; from i = 4 on the bytes come from sign_digit.
  int digit = i / 2;
  uint16_t d = digit < count ? digits[digit] : sign_digit;
  return static_cast<uint8_t>(i % 2 == 0 ? d & 0xff : d >> 8);
}

void store_big(uint8_t *p, const uint16_t *digits, int count, uint16_t sign_digit, int n) {
  if (n < 2 * count) {
    msg_warning(_("bignum truncated to %d bytes"), n);
  }
  for (int i = 0; i < n; ++i) {
    uint8_t byte = big_byte(digits, count, sign_digit, i);
    if (target_big_endian)
      p[n - 1 - i] = byte;
    else
      p[i] = byte;
  }
}

// Other widths, such as the 16 bytes of .octa, have no code here for a symbolic value. After the
// error a usable code is returned, so that the caller can still record its fix-up.
int reloc_code_for_size(int n) {
  switch (n) {
    case 1: return TARN_RELOC_8;
    case 2: return TARN_RELOC_16;
    case 4: return TARN_RELOC_32;
    case 8: return TARN_RELOC_64;
    default:
      msg_error(_("unsupported Tarn relocation size %u"), static_cast<unsigned>(n));
      return TARN_RELOC_32;
  }
}

// One LEB128 encoder for 32-bit values and bignums: the number is a string
// of bits extended with its sign (0 for unsigned), cut into 7-bit groups
// until the rest is nothing but sign bits and the last group agrees.
class leb128_bits {
 public:
  // Leading padding digits (0, or 0xffff when signed) need no special
  // treatment: they are sign bits like those beyond the top.
  leb128_bits(const uint16_t *digits, int count, bool is_signed)
      : digits_(digits), is_signed_(is_signed), count_(count),
        sign_(is_signed && count > 0 && (digits[count - 1] & 0x8000) != 0) {}

  // With a null out nothing is stored and the size alone is counted. Measuring and storing thus
  // run through one loop and cannot disagree, which matters because the callers reserve the
  // measured size and then encode into it. An empty digit array gives the single byte 0.
  int encode(uint8_t *out) const {
    int size = 0;
    for (int position = 0;; position += 7) {
      unsigned byte = 0;
      for (int b = 0; b < 7; ++b) byte |= bit(position + b) << b;
      // A signed number also needs bit 6 of its last group to equal the sign, because a reader
      // extends from that bit. Signed 64 therefore takes two bytes, 0xc0 0x00, while unsigned 64
      // is 0x40 alone. Signed -1 is 0x7f, and unsigned 128 is 0x80 0x01.
      bool last = rest_is_sign(position + 7) && (!is_signed_ || ((byte & 0x40) != 0) == sign_);
      if (!last) byte |= 0x80;
      if (out != nullptr) out[size] = static_cast<uint8_t>(byte);
      ++size;
      if (last) return size;
    }
  }

 private:
  unsigned bit(int k) const {
    if (k >= count_ * 16) return sign_ ? 1 : 0;
    return (digits_[k / 16] >> (k % 16)) & 1;
  }

  // With from at or past the top the loop does not run and the answer is true. Bit 6 of the group
  // just read is then the top bit or one beyond it, so it agrees with the sign as well, and encode
  // is sure to end.
  bool rest_is_sign(int from) const {
    for (int k = from; k < count_ * 16; ++k)
      if (bit(k) != (sign_ ? 1u : 0u)) return false;
    return true;
  }

  // Not owned: the digits must outlive the encoder. The callers meet this by making and using it
  // within one expression.
  const uint16_t *digits_;
  bool is_signed_;
  int count_ = 0;
  bool sign_ = false;
};

void value_digits(uint32_t value, uint16_t digits[2]) {
  digits[0] = static_cast<uint16_t>(value & 0xffff);
  digits[1] = static_cast<uint16_t>(value >> 16);
}

// The bytes of a floating operand: a ":" hex pattern or a literal the
// target converts. Returns the size, or -1 after reporting.
int float_operand_bytes(int type, uint8_t *buffer) {
  skip_one_blank();
  // A prefix of 0 and a letter, as in 0f1.5, is stepped over whatever the letter is: the format
  // comes from type, which the directive fixes.
  if (input_cursor[0] == '0' && isalpha(static_cast<unsigned char>(input_cursor[1]))) input_cursor += 2;
  if (*input_cursor == ':') {
    ++input_cursor;
    return parse_hex_float(type, buffer);
  }
  int size = 0;
  const char *error = md_atof(type, reinterpret_cast<char *>(buffer), &size);
  if (error != nullptr) {
    msg_error(_("bad floating literal: %s"), error);
    return -1;
  }
  return size;
}

}  // namespace

void emit_value_list(int n) { emit_value_list_worker(n, 0); }

void s_rva(int n) { emit_value_list_worker(n, 1); }

void emit_value_list_worker(int n, int rva) {
  if (at_end_of_statement()) {
    require_end_of_statement();
    return;
  }
  int count = 0;
  do {
    expression e;
    expression_parse(&e);
    if (rva) {
      // An image-relative value is made by retyping a plain symbol operand, so a constant or a
      // compound expression stops the run here. The rest of the operand stays as it was parsed.
      if (e.op != op_symbol) msg_fatal("%s", _("rva without symbol"));
      e.op = op_rva;
    }
    emit_expression_bytes(&e, n);
    ++count;
  } while (*input_cursor++ == ',');
  // The loop test also consumed the character that was not a comma; it goes back for the
  // end-of-statement check.
  --input_cursor;
  if (mri_mode && n == 1 && (count & 1) != 0) mri_pending_align = 1;
  require_end_of_statement();
}

void emit_expression_bytes(expression *e, int n) {
  if (ehopt_watch_expression(e, &n)) return;
  if (current_section == absolute_section) {
    // The absolute section has a location but no contents, so a constant zero is accepted as a way
    // to reserve room. Other operands are errors, yet the location still advances by n.
    if (e->op != op_constant || e->number != 0) msg_error("%s", _("attempt to store value in absolute section"));
    advance_absolute_location(static_cast<uint32_t>(n));
    return;
  }
  settle_unusable_operand(e);

  uint8_t *p = frag_reserve(static_cast<size_t>(n));
  if (e->op == op_constant && n > 4) {
    uint16_t digits[2];
    value_digits(static_cast<uint32_t>(e->number), digits);
    // A negative value is sign-extended unless it is marked unsigned: -1 in eight bytes is 0xff
    // eight times, while 0xffffffff marked unsigned gets four zero bytes on top.
    uint16_t sign = e->number < 0 && !expr_is_unsigned(*e) ? 0xffff : 0;
    // The two digits of a 32-bit value always fit in the 8 or 16 bytes.
    for (int i = 0; i < n; ++i) {
      uint8_t byte = big_byte(digits, 2, sign, i);
      if (target_big_endian)
        p[n - 1 - i] = byte;
      else
        p[i] = byte;
    }
    return;
  }
  if (e->op == op_constant) {
    uint32_t value = static_cast<uint32_t>(e->number);
    // mask covers the bits that do not fit. At four bytes there are none, and a shift by 32 would
    // be undefined. Lost bits go unmentioned when they are all zero or a plain sign extension: in
    // one byte, 0xffffff80 (-128) is silent, 0x1ff warns and becomes 0xff, and 0xffffff7f (-129)
    // warns because bit 7 is clear.
    uint32_t mask = n >= 4 ? 0 : ~0u << (8 * n);
    uint32_t sign_bit = 1u << (8 * n - 1);
    if ((value & mask) != 0 && ((value & mask) != mask || (value & sign_bit) == 0))
      msg_warning(_("value 0x%lx truncated to 0x%lx"), static_cast<unsigned long>(value),
                  static_cast<unsigned long>(value & ~mask));
    md_store_number(reinterpret_cast<char *>(p), value & ~mask, n);
    return;
  }
  if (e->op == op_big) {
    store_big(p, bignum_digits, e->number, 0, n);
    return;
  }
  // The value is not known yet, so the field starts as zeros and a fix-up records its place. The
  // offset is taken from current_frag after frag_reserve, because p has to lie in the frag that
  // the fix-up names.
  memset(p, 0, static_cast<size_t>(n));
  int code = reloc_code_for_size(n);
  fix_from_expr(current_frag, static_cast<int32_t>(p - current_frag->bytes()), n, e, 0, code);
}

void s_float(int type) {
  if (at_end_of_statement()) {
    require_end_of_statement();
    return;
  }
  do {
    uint8_t buffer[IEEE_MAX_WORDS * 2 + 4];
    int size = float_operand_bytes(type, buffer);
    if (size < 0) {
      discard_to_end_of_line();
      return;
    }
    uint8_t *p = frag_reserve(static_cast<size_t>(size));
    memcpy(p, buffer, static_cast<size_t>(size));
    skip_one_blank();
  } while (*input_cursor++ == ',');
  --input_cursor;
  require_end_of_statement();
}

// Digits fill from the most significant end and missing ones count as zeros on the right: for type
// 'f', :3f8 gives 3f 80 00 00, the same as :3f800000, which is 1.0. Underscores may separate
// digits. The pattern is collected in big-endian order and turned round at the end for a
// little-endian target.
int parse_hex_float(int type, uint8_t *buffer) {
  int size;
  switch (type) {
    case 'f': case 'F': case 's': case 'S': size = 4; break;
    case 'd': case 'D': case 'r': case 'R': size = 8; break;
    case 'x': case 'X': case 'p': case 'P': size = 12; break;
    default:
      msg_error(_("unknown floating type type '%c'"), type);
      return -1;
  }
  uint8_t bytes[12] = {};
  int nibbles = 0;
  for (;; ++input_cursor) {
    char c = *input_cursor;
    if (c == '_') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) break;
    // Tested before the digit is stored, so that bytes is not overrun. A size of 4 takes eight
    // digits; the ninth finds nibbles / 2 equal to 4 and is refused.
    if (nibbles / 2 >= size) {
      msg_warning("%s", _("floating point constant too large"));
      return -1;
    }
    int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (nibbles % 2 == 0)
      bytes[nibbles / 2] = static_cast<uint8_t>(v << 4);
    else
      bytes[nibbles / 2] = static_cast<uint8_t>(bytes[nibbles / 2] | v);
    ++nibbles;
  }
  for (int i = 0; i < size; ++i) {
    if (target_big_endian)
      buffer[i] = bytes[i];
    else
      buffer[size - 1 - i] = bytes[i];
  }
  return size;
}

int string_next_char() {
  // An unterminated string ends with its buffer.
  if (input_cursor >= buffer_limit) return STRING_END;
  int c = static_cast<unsigned char>(*input_cursor++);
  if (c == '"') return STRING_END;
  if (c == '\n') {
    // The newline is consumed here, so the line has to be counted here too. The string itself goes
    // on with the next line.
    msg_warning("%s", _("unterminated string; newline inserted"));
    input_count_line();
    return '\n';
  }
  if (c != '\\') return c;
  if (input_cursor >= buffer_limit) return STRING_END;
  c = static_cast<unsigned char>(*input_cursor++);
  switch (c) {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x':
    case 'X': {
      int number = 0;
      while (isxdigit(static_cast<unsigned char>(*input_cursor))) {
        char d = *input_cursor++;
        number = number * 16 + (isdigit(static_cast<unsigned char>(d)) ? d - '0' : tolower(static_cast<unsigned char>(d)) - 'a' + 10);
        // Masking at every step keeps the low byte without overflow, however many digits follow:
        // \x1234 goes through 0x1, 0x12, 0x23 and 0x34.
        number &= 0xff;
      }
      return number;
    }
    case '\n':
      msg_warning("%s", _("unterminated string; newline inserted"));
      input_count_line();
      return '\n';
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    // Up to three digits of the decimal class, read in base 8.
    int number = c - '0';
    // \101 goes through 1, 8 and 65, which is 'A'; \777 reaches 511 and is cut to 255 by the mask.
    for (int i = 0; i < 2 && *input_cursor >= '0' && *input_cursor <= '9'; ++i)
      number = number * 8 + (*input_cursor++ - '0');
    return number & 0xff;
  }
  return c;
}

void s_ascii(int append_nul) {
  if (current_section == absolute_section) {
    msg_error("%s", _("strings must be placed into a section"));
    discard_to_end_of_line();
    return;
  }
  if (!at_end_of_statement()) {
    for (;;) {
      skip_one_blank();
      char c = *input_cursor;
      if (c == '"') {
        ++input_cursor;
        for (int ch; (ch = string_next_char()) != STRING_END;) frag_put_byte(ch);
        // The NUL follows each quoted string, not the list as a whole: .asciz "a","b" emits 61 00
        // 62 00. A <nn> byte gets none.
        if (append_nul) frag_put_byte(0);
      } else if (c == '<') {
        ++input_cursor;
        frag_put_byte(parse_single_number() & 0xff);
        // The character in place of ">" is skipped, unless it ends the line.
        if (*input_cursor != '>') msg_error("%s", _("expected <nn>"));
        if (!is_end_of_line(*input_cursor)) ++input_cursor;
      } else if (c == ',') {
        ++input_cursor;
      } else {
        break;
      }
    }
  }
  require_end_of_statement();
}

int leb128_size(uint32_t value, int is_signed) {
  uint16_t digits[2];
  value_digits(value, digits);
  return leb128_bits(digits, 2, is_signed != 0).encode(nullptr);
}

// There is no length argument: buffer must have room for what leb128_size returns for the same
// value and signedness, which is at most five bytes.
int leb128_store(uint8_t *buffer, uint32_t value, int is_signed) {
  uint16_t digits[2];
  value_digits(value, digits);
  return leb128_bits(digits, 2, is_signed != 0).encode(buffer);
}

int leb128_size_big(const uint16_t *digits, int count, int is_signed) {
  return leb128_bits(digits, count, is_signed != 0).encode(nullptr);
}

int leb128_store_big(uint8_t *buffer, const uint16_t *digits, int count, int is_signed) {
  return leb128_bits(digits, count, is_signed != 0).encode(buffer);
}

void s_leb128(int is_signed) {
  do {
    expression e;
    expression_parse(&e);
    emit_leb128_expr(&e, is_signed);
  } while (*input_cursor++ == ',');
  --input_cursor;
  require_end_of_statement();
}

void emit_leb128_expr(expression *e, int is_signed) {
  int size = -1;
  if (ehopt_watch_expression(e, &size)) return;
  settle_unusable_operand(e);
  if (e->op == op_constant) {
    uint32_t value = static_cast<uint32_t>(e->number);
    uint8_t *p = frag_reserve(static_cast<size_t>(leb128_size(value, is_signed)));
    leb128_store(p, value, is_signed);
  } else if (e->op == op_big) {
    uint8_t *p = frag_reserve(static_cast<size_t>(leb128_size_big(bignum_digits, e->number, is_signed)));
    leb128_store_big(p, bignum_digits, e->number, is_signed);
  } else {
    // Settled during relaxation; five bytes hold any 32-bit value.
    frag_close_variable(frag_leb128, 5, 0, static_cast<uint32_t>(is_signed), expr_make_symbol(e), 0, nullptr);
  }
}

// unit is the size of one repeated item; 0, as for .space, counts as 1. Fills that a simple
// repeated pattern cannot express go through emit_expression_bytes copy by copy, and the rest
// become a single frag however large the count is.
void s_space(int unit) {
  expression count;
  expression fill;
  expression_parse(&count);
  if (*input_cursor == ',') {
    ++input_cursor;
    expression_parse(&fill);
  } else {
    expr_make_constant(&fill, 0);
    fill.flags = EXPR_UNSIGNED;
  }
  int bytes_per_unit = unit > 0 ? unit : 1;

  // A byte fill may be written signed or unsigned, hence -128 to 255. With a wider unit zero alone
  // qualifies. So .dcb.b 3,5 becomes one fill frag, while .dcb.w 3,5 is emitted as three separate
  // two-byte values.
  if (fill.op != op_constant || fill.number < -128 || fill.number > 255 || (unit > 1 && fill.number != 0)) {
    if (count.op == op_constant) {
      uint64_t unit_bytes = static_cast<uint64_t>(bytes_per_unit);
      check_repeat_fits(count.number, fill.op == op_constant ? unit_bytes : unit_bytes + FIXUP_BYTES);
      for (int32_t i = 0; i < count.number; ++i) {
        // emit_expression_bytes may rewrite its operand, so every round starts from a fresh copy.
        expression value = fill;
        emit_expression_bytes(&value, bytes_per_unit);
      }
    } else {
      msg_error("%s", _("unsupported variable size or fill value"));
    }
  } else if (count.op == op_constant) {
    int64_t repeat = static_cast<int64_t>(count.number) * bytes_per_unit;
    check_repeat_fits(count.number, static_cast<uint64_t>(bytes_per_unit));
    if (repeat <= 0) {
      if (!mri_mode)
        msg_warning("%s", _(".space repeat count is zero, ignored"));
      else if (repeat < 0)
        msg_warning("%s", _(".space repeat count is negative, ignored"));
    } else if (current_section == absolute_section) {
      advance_absolute_location(static_cast<uint32_t>(repeat));
    } else if (mri_common_symbol != nullptr) {
      // In an MRI common block no bytes are made: the space lengthens the symbol that s_common
      // left in mri_common_symbol.
      S_SET_VALUE(mri_common_symbol, S_GET_VALUE(mri_common_symbol) + static_cast<uint32_t>(repeat));
    } else if (bytes_per_unit == 1) {
      uint8_t *p = frag_close_variable(frag_fill, 1, 1, 0, nullptr, count.number, nullptr);
      *p = static_cast<uint8_t>(fill.number);
    } else {
      // Units of zeros, so that the repeat count fits what a frag holds.
      uint8_t *p = frag_close_variable(frag_fill, bytes_per_unit, bytes_per_unit, 0, nullptr, count.number, nullptr);
      memset(p, 0, static_cast<size_t>(bytes_per_unit));
    }
    if (mri_mode && (repeat & 1) != 0) mri_pending_align = 1;
  } else {
    if (current_section == absolute_section) {
      msg_error("%s", _("space allocation too complex in absolute section"));
      subseg_switch(text_section, 0);
    }
    if (mri_common_symbol != nullptr) {
      msg_error("%s", _("space allocation too complex in common section"));
      mri_common_symbol = nullptr;
    }
    uint8_t *p = frag_close_variable(frag_space, 1, 1, 0, expr_make_symbol(&count), 0, nullptr);
    *p = static_cast<uint8_t>(fill.number);
  }
  require_end_of_statement();
}

void s_float_space(int type) {
  int32_t count = parse_constant();
  if (*input_cursor != ',') {
    msg_error("%s", _("missing value"));
    discard_to_end_of_line();
    return;
  }
  ++input_cursor;
  uint8_t buffer[IEEE_MAX_WORDS * 2 + 4];
  // Converted even when count turns out to be zero or negative, so that a bad literal is still
  // reported.
  int size = float_operand_bytes(type, buffer);
  if (size < 0) {
    discard_to_end_of_line();
    return;
  }
  check_repeat_fits(count, static_cast<uint64_t>(size));
  if (count > 0) {
    // The first copy as data (with the checks of any data), the others as
    // a fill of that pattern: a large count costs no memory.
    memcpy(frag_reserve(static_cast<size_t>(size)), buffer, static_cast<size_t>(size));
    if (count > 1)
      memcpy(frag_close_variable(frag_fill, size, size, 0, nullptr, count - 1, nullptr), buffer,
             static_cast<size_t>(size));
  }
  require_end_of_statement();
}

void s_fill(int) {
  expression repeat;
  expression_parse(&repeat);
  int32_t size = 1;
  int32_t value = 0;
  if (*input_cursor == ',') {
    ++input_cursor;
    size = parse_constant();
    if (*input_cursor == ',') {
      ++input_cursor;
      value = parse_constant();
    }
  }
  if (size > 8) {
    msg_warning(_(".fill size clamped to %d"), 8);
    size = 8;
  }
  if (size < 0) {
    msg_warning("%s", _("size negative; .fill ignored"));
    size = 0;
  } else if (repeat.op == op_constant && repeat.number <= 0) {
    if (repeat.number < 0) msg_warning("%s", _("repeat < 0; .fill ignored"));
    // Size 0 is the shared sign that nothing is emitted. It covers a negative size and a constant
    // repeat of zero or less, and the end of the statement is still checked.
    size = 0;
  }
  if (size != 0) {
    uint8_t *p;
    if (repeat.op == op_constant) {
      check_repeat_fits(repeat.number, static_cast<uint64_t>(size));
      p = frag_close_variable(frag_fill, size, size, 0, nullptr, repeat.number, nullptr);
    } else {
      // The byte count is repeat * size, known at relaxation.
      symbol *count = expr_make_symbol(&repeat);
      // frag_space is given a number of bytes, so the repeat is multiplied by size in an
      // expression built by hand: .fill n,4 asks for n * 4 bytes. With size 1 the repeat already
      // is that number.
      if (size != 1) {
        expression unit = {};
        unit.op = op_constant;
        unit.number = size;
        expression product = {};
        product.op = op_multiply;
        product.add_symbol = count;
        product.op_symbol = expr_make_symbol(&unit);
        count = expr_make_symbol(&product);
      }
      p = frag_close_variable(frag_space, size, size, 0, count, 0, nullptr);
    }
    memset(p, 0, static_cast<size_t>(size));
    // value has 32 bits, so a unit of 5 to 8 bytes gets it in its first four bytes and keeps the
    // zeros of the memset in the others.
    md_store_number(reinterpret_cast<char *>(p), static_cast<uint32_t>(value), size > 4 ? 4 : size);
  }
  require_end_of_statement();
}
