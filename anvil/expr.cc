// The expression parser. It folds what is known at once (constants, a symbol
// plus a constant, the difference of two labels in one frag) and leaves the
// rest symbolic for the resolver and the fix-ups. Right shifts are logical
// here and in the resolver alike, so an expression has one value whether it
// is folded now or resolved at the end.
#include "anvil/expr.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/atof-ieee.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "util/intl.h"

uint16_t bignum_digits[BIGNUM_DIGITS];
int32_t expr_dot_offset;

namespace {

// Where each expression symbol was made, so that an error found when it is
// resolved can name that line; looked up once for every such error.
struct expr_symbol_origin {
  const char *file;
  unsigned line;
};
std::unordered_map<const symbol *, expr_symbol_origin> expr_symbol_origins;

// Written by expr_set_ranks; a higher rank binds tighter.
int op_rank[op_max] = {
    0,  // illegal
    0,  // absent
    0,  // constant
    0,  // symbol
    0,  // rva
    0,  // register
    0,  // big
    9,  // uminus
    9,  // bit_not
    9,  // logical_not
    8,  // multiply
    8,  // divide
    8,  // modulus
    8,  // lshift
    8,  // rshift
    7,  // bit_ior
    7,  // bit_ior_not
    7,  // bit_xor
    7,  // bit_and
    5,  // add
    5,  // subtract
    4,  // eq
    4,  // ne
    4,  // lt
    4,  // le
    4,  // ge
    4,  // gt
    3,  // logical_and
    2,  // logical_or
};

constexpr const char *op_names[op_max] = {
    "illegal", "absent", "constant", "symbol", "rva", "register", "big", "uminus",
    "bit_not", "logical_not", "multiply", "divide", "modulus", "lshift", "rshift", "bit_ior",
    "bit_ior_not", "bit_xor", "bit_and", "add", "subtract", "eq", "ne", "lt",
    "le", "ge", "gt", "logical_and", "logical_or",
};

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

void symbol_reference(expression *e, symbol *sym) {
  e->op = op_symbol;
  e->add_symbol = sym;
  e->op_symbol = nullptr;
  e->number = 0;
}

// Numbers with "_" between groups of hex digits, each group one 32-bit word;
// the bignum must come out at exactly four words.
void underscore_bignum(const char *start, expression *e) {
  memset(bignum_digits, 0, sizeof bignum_digits);
  int digits = 0;
  const char *p = start;
  for (;;) {
    uint32_t word = 0;
    int hex_digits = 0;
    for (; hex_digit_value(*p) < 16; ++p, ++hex_digits) word = (word << 4) | static_cast<uint32_t>(hex_digit_value(*p));
    if (hex_digits > 8) msg_error("%s", _("a bignum with underscores may not have more than 8 hex digits in any word"));
    // Earlier groups move up by one word; at most 19 digits are kept.
    for (int i = BIGNUM_LITERAL_DIGITS - 2; i >= 2; --i) bignum_digits[i] = bignum_digits[i - 2];
    bignum_digits[0] = static_cast<uint16_t>(word & 0xffff);
    bignum_digits[1] = static_cast<uint16_t>(word >> 16);
    digits += 2;
    if (*p != '_') break;
    ++p;
  }
  input_cursor = const_cast<char *>(p);
  if (digits > BIGNUM_LITERAL_DIGITS - 1) digits = BIGNUM_LITERAL_DIGITS - 1;
  if (digits < 4) msg_assert_failed("expr", __LINE__, "integer_constant");
  if (digits != 8) msg_error("%s", _("a bignum with underscores must have exactly 4 words"));
  while (digits > 0 && bignum_digits[digits - 1] == 0) --digits;
  if (digits <= 2) {
    expr_make_constant(e, static_cast<int32_t>(bignum_digits[0] | (static_cast<uint32_t>(bignum_digits[1]) << 16)));
  } else {
    e->op = op_big;
    e->number = digits;
  }
}

// Digits too many for 32 bits, read again exactly into bignum_digits.
void rescan_bignum(const char *start, int radix, expression *e) {
  memset(bignum_digits, 0, BIGNUM_LITERAL_DIGITS * sizeof bignum_digits[0]);
  int leader = 0;
  const char *p = start;
  for (int v; (v = hex_digit_value(*p)) < radix; ++p) {
    uint32_t carry = static_cast<uint32_t>(v);
    for (int i = 0; i <= leader; ++i) {
      uint32_t work = bignum_digits[i] * static_cast<uint32_t>(radix) + carry;
      bignum_digits[i] = static_cast<uint16_t>(work & 0xffff);
      carry = work >> 16;
    }
    if (carry != 0 && leader < BIGNUM_LITERAL_DIGITS - 1) bignum_digits[++leader] = static_cast<uint16_t>(carry);
  }
  input_cursor = const_cast<char *>(p);
  int count = leader + 1;
  if (count < 3) {
    expr_make_constant(e, static_cast<int32_t>(bignum_digits[0] | (static_cast<uint32_t>(bignum_digits[1]) << 16)));
  } else {
    e->op = op_big;
    e->number = count;
  }
}

// The symbol "sizeof." or "startof." introduces, NAME in parentheses.
void start_or_size_of(const char *prefix, expression *e) {
  skip_one_blank();
  if (*input_cursor != '(') {
    msg_error("%s", _("syntax error in .startof. or .sizeof."));
    expr_make_constant(e, 0);
    return;
  }
  ++input_cursor;
  skip_one_blank();
  char *name = input_cursor;
  char saved = terminate_symbol_name();
  if (*name == '\0') {
    *input_cursor = saved;
    msg_error("%s", _("expected symbol name"));
    expr_make_constant(e, 0);
    return;
  }
  size_t prefix_length = strlen(prefix);
  size_t name_length = strlen(name);
  char *full = static_cast<char *>(notes_alloc(prefix_length + name_length + 1));
  memcpy(full, prefix, prefix_length);
  memcpy(full + prefix_length, name, name_length + 1);
  *input_cursor = saved;
  symbol_reference(e, symbol_make_undefined(full));
  skip_one_blank();
  if (*input_cursor != ')') {
    msg_error("%s", _("syntax error in .startof. or .sizeof."));
    return;
  }
  ++input_cursor;
}

bool word_at_nocase(const char *p, const char *word) {
  size_t n = strlen(word);
  return strncasecmp(p, word, n) == 0 && !is_part_of_name(p[n]);
}

// A name at the cursor: the target may claim it first; otherwise its symbol.
void name_operand(expression *e) {
  char *name = input_cursor;
  char saved = terminate_symbol_name();
  if (md_parse_cr_name(name, e)) {
    *input_cursor = saved;
    return;
  }
  symbol *sym = symbol_find_or_create(name);
  *input_cursor = saved;
  tarn_section *section = S_GET_SEGMENT(sym);
  if (section == absolute_section && !S_FORCES_RELOC(sym, 0)) {
    expr_make_constant(e, static_cast<int32_t>(S_GET_VALUE(sym)));
  } else if (section == reg_section) {
    e->op = op_register;
    e->number = static_cast<int32_t>(S_GET_VALUE(sym));
    e->add_symbol = nullptr;
    e->op_symbol = nullptr;
  } else {
    symbol_reference(e, sym);
  }
}

// A unary operator applied to the operand read after it.
void apply_unary(int c, expression *e) {
  if (e->op == op_constant) {
    if (c == '-') {
      e->number = static_cast<int32_t>(0u - static_cast<uint32_t>(e->number));
      e->flags &= static_cast<uint8_t>(~EXPR_UNSIGNED);
    } else if (c == '~') {
      e->number = ~e->number;
    } else {
      e->number = !e->number;
    }
    return;
  }
  if (e->op == op_big && e->number <= 0 && c == '-') {
    if (float_literal.sign == '+')
      float_literal.sign = '-';
    else if (float_literal.sign == 'P')
      float_literal.sign = 'N';
    return;
  }
  if (e->op != op_illegal && e->op != op_absent) {
    e->add_symbol = expr_make_symbol(e);
    e->op_symbol = nullptr;
    e->op = c == '-' ? op_uminus : c == '~' ? op_bit_not : op_logical_not;
    e->number = 0;
    return;
  }
  msg_warning(_("Unary operator %c ignored because bad operand follows"), c);
}

tarn_section *section_of_operand(const expression *e) {
  switch (e->op) {
    case op_symbol:
      return S_GET_SEGMENT(e->add_symbol);
    case op_register:
      return reg_section;
    default:
      return absolute_section;
  }
}

int32_t fold_constants(expr_op op, int32_t left, int32_t right) {
  uint32_t l = static_cast<uint32_t>(left);
  uint32_t r = static_cast<uint32_t>(right);
  if ((op == op_divide || op == op_modulus) && right == 0) {
    msg_warning("%s", _("division by zero"));
    right = 1;
    r = 1;
  }
  // Products and quotients are taken in 64 bits and wrapped, so that
  // INT32_MIN / -1 is a value and not a host trap.
  switch (op) {
    case op_multiply: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(left) * right));
    case op_divide: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(left) / right));
    case op_modulus: return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(left) % right));
    case op_lshift: return static_cast<int32_t>(l << (r & 31));
    case op_rshift: return static_cast<int32_t>(l >> (r & 31));
    case op_bit_ior: return static_cast<int32_t>(l | r);
    case op_bit_ior_not: return static_cast<int32_t>(l | ~r);
    case op_bit_xor: return static_cast<int32_t>(l ^ r);
    case op_bit_and: return static_cast<int32_t>(l & r);
    case op_add: return static_cast<int32_t>(l + r);
    case op_subtract: return static_cast<int32_t>(l - r);
    case op_eq: return left == right ? -1 : 0;
    case op_ne: return left != right ? -1 : 0;
    case op_lt: return left < right ? -1 : 0;
    case op_le: return left <= right ? -1 : 0;
    case op_ge: return left >= right ? -1 : 0;
    case op_gt: return left > right ? -1 : 0;
    case op_logical_and: return left && right;
    case op_logical_or: return left || right;
    default: return left;
  }
}

void replace_big_operand(expression *e, const char *bignum_text, const char *float_text) {
  if (e->op != op_big) return;
  msg_warning("%s", e->number > 0 ? bignum_text : float_text);
  expr_make_constant(e, 0);
}

}  // namespace

const char *expr_op_name(expr_op op) { return op < op_max ? op_names[op] : "unknown"; }

void expr_set_ranks() {
  op_rank[op_multiply] = 8;
  op_rank[op_divide] = 8;
  op_rank[op_modulus] = 8;
}

void expr_begin() {
  expr_set_ranks();
  expr_symbol_origins.clear();
}

char terminate_symbol_name() {
  char *p = input_cursor;
  if (is_name_beginner(*p) || *p == '\001') {
    ++p;
    while (is_part_of_name(*p) || *p == '\001') ++p;
  }
  char replaced = *p;
  *p = '\0';
  input_cursor = p;
  return replaced;
}

void expr_clean(expression *e) {
  switch (e->op) {
    case op_illegal:
    case op_absent:
      e->number = 0;
      e->add_symbol = nullptr;
      e->op_symbol = nullptr;
      break;
    case op_constant:
    case op_register:
    case op_big:
      e->add_symbol = nullptr;
      e->op_symbol = nullptr;
      break;
    case op_symbol:
    case op_uminus:
    case op_bit_not:
      e->op_symbol = nullptr;
      break;
    default:
      break;
  }
}

void integer_constant(int radix, expression *e) {
  int too_many;
  switch (radix) {
    case 2: too_many = 33; break;
    case 8: too_many = 12; break;
    case 16: too_many = 9; break;
    default: too_many = 10; break;
  }
  char *start = input_cursor;
  uint32_t number = 0;
  int count = 0;
  for (int v; (v = hex_digit_value(*input_cursor)) < radix; ++input_cursor, ++count)
    number = number * static_cast<uint32_t>(radix) + static_cast<uint32_t>(v);

  if (radix == 16 && *input_cursor == '_') {
    underscore_bignum(start, e);
    return;
  }
  if (count >= too_many) {
    rescan_bignum(start, radix, e);
    return;
  }

  int32_t n = static_cast<int32_t>(number);
  char c = *input_cursor;
  if (c == 'b') {
    ++input_cursor;
    symbol *sym = symbol_lookup(numeric_label_name(number, 0));
    if (sym != nullptr && S_IS_DEFINED(sym)) {
      symbol_reference(e, sym);
    } else {
      msg_error(_("backward ref to unknown label \"%d:\""), n);
      expr_make_constant(e, 0);
    }
  } else if (c == 'f') {
    ++input_cursor;
    symbol_reference(e, symbol_find_or_create(numeric_label_name(number, 1)));
  } else if (c == '$') {
    ++input_cursor;
    const char *name = dollar_label_is_defined(number) ? dollar_label_name(number, 0) : dollar_label_name(number, 1);
    symbol_reference(e, symbol_find_or_create(name));
  } else {
    expr_make_constant(e, n);
  }
}

void float_constant(expression *e) {
  int result = atof_generic(&input_cursor, ".", "eE", &float_literal);
  if (result == ATOF_EXPONENT_OVERFLOW)
    msg_error("%s", _("bad floating-point constant: exponent overflow"));
  else if (result != 0)
    msg_error(_("bad floating-point constant: unknown error code=%d"), result);
  e->op = op_big;
  e->number = -1;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

void expr_current_location(expression *e) {
  if (current_section == absolute_section) {
    expr_make_constant(e, absolute_location);
    return;
  }
  symbol_reference(e, symbol_new(FAKE_LABEL_NAME, current_section,
                                 static_cast<uint32_t>(frag_current_offset()), current_frag));
}

namespace {

// The end of every operand but one in parentheses: what the caller may
// rely on is cleaned, and the section is the operand's own.
tarn_section *finish_operand(expression *e) {
  expr_clean(e);
  skip_one_blank();
  if (e->add_symbol != nullptr) S_MARK_USED(e->add_symbol);
  return section_of_operand(e);
}

// An operand that is neither in parentheses nor led by a unary operator.
tarn_section *primary(expression *e) {
  char c = *input_cursor++;
  if (is_end_of_line(c) || c == ',') {
    --input_cursor;
    e->op = op_absent;
  } else if (c >= '1' && c <= '9') {
    --input_cursor;
    integer_constant(10, e);
  } else if (c == '0') {
    char d = *input_cursor;
    if (d == 'x' || d == 'X') {
      ++input_cursor;
      integer_constant(16, e);
    } else if ((d == 'b' && input_cursor[1] >= '0' && input_cursor[1] <= '9') || d == 'B') {
      ++input_cursor;
      integer_constant(2, e);
    } else if (d == 'b' || d == 'f' || d == '$') {
      // 0b, 0f and 0$ refer to local label 0.
      --input_cursor;
      integer_constant(10, e);
    } else if (d >= '0' && d <= '7') {
      integer_constant(8, e);
    } else if (strchr("dDeEFgGr", d) != nullptr && d != '\0') {
      ++input_cursor;
      float_constant(e);
      e->number = -static_cast<int32_t>(tolower(static_cast<unsigned char>(d)));
    } else {
      expr_make_constant(e, 0);
    }
  } else if (c == '\'') {
    expr_make_constant(e, static_cast<signed char>(*input_cursor++));
  } else if (c == '$' && is_part_of_name(*input_cursor)) {
    --input_cursor;
    name_operand(e);
  } else if (c == '$') {
    expr_current_location(e);
  } else if (c == '.' && is_part_of_name(*input_cursor)) {
    if (word_at_nocase(input_cursor, "startof.")) {
      input_cursor += 8;
      start_or_size_of(".startof.", e);
    } else if (word_at_nocase(input_cursor, "sizeof.")) {
      input_cursor += 7;
      start_or_size_of(".sizeof.", e);
    } else {
      --input_cursor;
      name_operand(e);
    }
  } else if (c == '.') {
    expr_current_location(e);
  } else if (is_name_beginner(c)) {
    --input_cursor;
    name_operand(e);
  } else {
    msg_error("%s", _("bad expression"));
    expr_make_constant(e, 0);
  }
  return finish_operand(e);
}

// Folds `left op right` into left, once both operands are read.
void combine(expr_op op, expression *e, tarn_section **left_section, expression *right,
             tarn_section *right_section) {
  tarn_section *section = *left_section;
  if (right->op == op_absent) {
    msg_warning("%s", _("missing operand; zero assumed"));
    expr_make_constant(right, 0);
    right->flags = EXPR_UNSIGNED;
    right_section = absolute_section;
  }

  if (e->op == op_big) {
    replace_big_operand(e, _("left operand is a bignum; integer 0 assumed"),
                        _("left operand is a float; integer 0 assumed"));
    section = absolute_section;
  }
  if (right->op == op_big) {
    replace_big_operand(right, _("right operand is a bignum; integer 0 assumed"),
                        _("right operand is a float; integer 0 assumed"));
    right_section = absolute_section;
  }

  if (section != right_section) {
    if (section == undefined_section) {
      if (section_is_ordinary(right_section)) section = right_section;
    } else if (!section_is_ordinary(section)) {
      section = right_section;
    } else if (section_is_ordinary(right_section) && op != op_subtract) {
      msg_error("%s", _("operation combines symbols in different segments"));
    } else if (op == op_subtract && right_section == undefined_section) {
      // A place less a symbol defined later is in no section until both
      // are known: the resolver decides, as when the place is later too.
      section = undefined_section;
    }
  }

  if (op == op_add && right->op == op_constant) {
    e->number = fold_constants(op_add, e->number, right->number);
  } else if (op == op_subtract && e->op == op_symbol && right->op == op_symbol &&
             S_GET_FRAG(e->add_symbol) == S_GET_FRAG(right->add_symbol) &&
             (section_has_places(right_section) || e->add_symbol == right->add_symbol)) {
    uint32_t value = static_cast<uint32_t>(e->number) - static_cast<uint32_t>(right->number) +
                     S_GET_VALUE(e->add_symbol) - S_GET_VALUE(right->add_symbol);
    expr_make_constant(e, static_cast<int32_t>(value));
    section = absolute_section;
  } else if (op == op_subtract && right->op == op_constant) {
    e->number = fold_constants(op_subtract, e->number, right->number);
  } else if (op == op_add && e->op == op_constant) {
    e->op = right->op;
    e->add_symbol = right->add_symbol;
    e->op_symbol = right->op_symbol;
    e->number = fold_constants(op_add, e->number, right->number);
    section = right_section;
  } else if (e->op == op_constant && right->op == op_constant) {
    e->number = fold_constants(op, e->number, right->number);
  } else if (e->op == op_symbol && right->op == op_symbol &&
             (op == op_add || op == op_subtract || (e->number == 0 && right->number == 0))) {
    e->op = op;
    e->op_symbol = right->add_symbol;
    if (op == op_add) {
      e->number = fold_constants(op_add, e->number, right->number);
    } else if (op == op_subtract) {
      e->number = fold_constants(op_subtract, e->number, right->number);
      if (section == right_section && section_has_places(section)) section = absolute_section;
    }
  } else {
    symbol *left_symbol = expr_make_symbol(e);
    symbol *right_symbol = expr_make_symbol(right);
    e->add_symbol = left_symbol;
    e->op_symbol = right_symbol;
    e->op = op;
    e->number = 0;
    e->flags = EXPR_UNSIGNED;
  }
  *left_section = section;
}

// What waits for an operand or a closing parenthesis while the parser reads
// on. The parser keeps these on a stack of its own rather than recursing, so
// that deep nesting costs no machine stack; past MAX_PENDING it stops.
struct pending_step {
  enum kind_t : uint8_t { paren, unary, binary } kind;
  char c;                      // paren: the opening character; unary: the operator
  expr_op op;                  // binary: the operator
  int rank;                    // paren, binary: the rank of the expression it interrupts
  expression left;             // binary: the left operand
  tarn_section *left_section;  // binary
};

constexpr size_t MAX_PENDING = 10000;

void reset_operand(expression *e) {
  e->flags = EXPR_UNSIGNED;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
  e->number = 0;
  e->target_word = 0;
}

// Input nested past the bound: an error at the line, the rest of the
// statement skipped and the expression taken as 0.
tarn_section *nested_too_deeply(expression *e) {
  msg_error("%s", _("expression nested too deeply"));
  while (!is_end_of_line(*input_cursor)) ++input_cursor;
  expr_make_constant(e, 0);
  return absolute_section;
}

// Reads an expression of operators binding tighter than rank, or with
// one_operand a single operand, by operator precedence: an operator waits on
// the stack until its right operand, read by the same loop, is complete.
tarn_section *parse(int rank, expression *e, bool one_operand) {
  std::vector<pending_step> pending;
  for (;;) {
    // An operand: its leading parentheses and unary operators, then the rest.
    reset_operand(e);
    skip_one_blank();
    char c = *input_cursor;
    if (c == '(' || c == '[' || c == '+' || c == '-' || c == '~' || c == '!') {
      ++input_cursor;
      if (pending.size() == MAX_PENDING) return nested_too_deeply(e);
      if (c == '(' || c == '[') {
        pending.push_back({pending_step::paren, c, op_illegal, rank, {}, nullptr});
        rank = 0;
        expr_dot_offset = frag_current_offset();
      } else {
        pending.push_back({pending_step::unary, c, op_illegal, 0, {}, nullptr});
      }
      continue;
    }
    tarn_section *section = primary(e);

    // The operand is complete, and so is every expression it ends.
    for (;;) {
      while (!pending.empty() && pending.back().kind == pending_step::unary) {
        char unary = pending.back().c;
        pending.pop_back();
        if (unary != '+') apply_unary(unary, e);
        section = finish_operand(e);
      }
      if (one_operand && pending.empty()) return section;

      int length;
      expr_op op = expr_operator(&length);
      if (op != op_illegal && op_rank[op] > rank) {
        input_cursor += length;
        if (pending.size() == MAX_PENDING) return nested_too_deeply(e);
        pending.push_back({pending_step::binary, 0, op, rank, *e, section});
        rank = op_rank[op];
        break;
      }
      if (e->add_symbol != nullptr) S_MARK_USED(e->add_symbol);
      if (e->op == op_constant) section = absolute_section;
      if (pending.empty()) return section;

      pending_step step = pending.back();
      pending.pop_back();
      rank = step.rank;
      if (step.kind == pending_step::binary) {
        expression right = *e;
        *e = step.left;
        tarn_section *right_section = section;
        section = step.left_section;
        combine(step.op, e, &section, &right, right_section);
        continue;
      }
      char close = step.c == '(' ? ')' : ']';
      md_skip_misplaced_suffix();
      if (*input_cursor == close)
        ++input_cursor;
      else
        msg_error(_("missing '%c'"), close);
      skip_one_blank();
    }
  }
}

}  // namespace

tarn_section *operand(expression *e) { return parse(0, e, true); }

expr_op expr_operator(int *length) {
  const char *p = input_cursor;
  *length = 1;
  if (is_end_of_line(*p)) return op_illegal;
  switch (*p) {
    case '*': return op_multiply;
    case '/': return op_divide;
    case '%': return op_modulus;
    case '^': return op_bit_xor;
    case '+': return op_add;
    case '-': return op_subtract;
    case '<':
      *length = 2;
      if (p[1] == '<') return op_lshift;
      if (p[1] == '>') return op_ne;
      if (p[1] == '=') return op_le;
      *length = 1;
      return op_lt;
    case '>':
      *length = 2;
      if (p[1] == '>') return op_rshift;
      if (p[1] == '=') return op_ge;
      *length = 1;
      return op_gt;
    case '|':
      if (p[1] != '|') return op_bit_ior;
      *length = 2;
      return op_logical_or;
    case '!':
      if (p[1] != '!') return op_bit_ior_not;
      *length = 2;
      return op_bit_xor;
    case '&':
      if (p[1] != '&') return op_bit_and;
      *length = 2;
      return op_logical_and;
    case '=':
      if (p[1] != '=') return op_illegal;
      *length = 2;
      return op_eq;
    default:
      return op_illegal;
  }
}

tarn_section *expr(int rank, expression *e) {
  if (rank == 0) expr_dot_offset = frag_current_offset();
  return parse(rank, e, false);
}

symbol *expr_make_symbol(expression *e) {
  if (e->op == op_symbol && e->number == 0) return e->add_symbol;
  expression value = *e;
  if (value.op == op_big) {
    if (value.number > 0)
      msg_error("%s", _("bignum invalid"));
    else
      msg_error("%s", _("floating point number invalid"));
    expr_make_constant(&value, 0);
  }
  bool constant = value.op == op_constant;
  symbol *sym = symbol_build(FAKE_LABEL_NAME, constant ? absolute_section : expr_section, 0, &zero_frag);
  S_SET_VALUE_EXPR(sym, &value);
  if (constant) resolve_symbol_value(sym);

  expr_symbol_origin &origin = expr_symbol_origins[sym];
  input_current_location(&origin.file, &origin.line);
  return sym;
}

int expr_symbol_source_line(symbol *sym, const char **file, unsigned *line) {
  auto found = expr_symbol_origins.find(sym);
  if (found == expr_symbol_origins.end()) return 0;
  *file = found->second.file;
  *line = found->second.line;
  return 1;
}

int32_t parse_single_number() {
  expression scratch;
  operand(&scratch);
  return scratch.number;
}
