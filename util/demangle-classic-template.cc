// The classic demangler: templates, template values and the template forms
// of styles arm, hp and edg, where the arguments are packed into the class
// name itself ("Foo__pt__2_i"), and the name reader every class name goes
// through.
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/demangle-classic.h"
#include "util/demangle.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and at least one digit, copied as they are.
bool numeric_literal(demangle_cursor &c, std::string &out) {
  // A minus is copied to the output but a plus is only skipped, so "-12" gives "-12" and "+12"
  // gives "12". With no digit after the sign the result is false, and the sign has then already
  // been consumed.
  if (c.peek() == '-') {
    text_append(out, "-");
    c.advance();
  } else if (c.peek() == '+') {
    c.advance();
  }
  if (!is_digit(c.peek())) return false;
  while (is_digit(c.peek())) {
    text_append(out, c.take(1));
    c.advance();
  }
  return true;
}

}  // namespace

// With as_type set, reads a length-prefixed name and its arguments: "t3Foo1Zi" gives "Foo<int>".
// Without it, no name is read: the arguments are appended to what the caller has already written
// in out and recorded in work_.template_args, where later parameter references look them up.
// bare_name receives the name without its arguments, for constructors and destructors.
bool classic_demangler::template_name(demangle_cursor &c, std::string &out, std::string *bare_name,
                                      bool as_type, bool remember) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  c.advance();
  size_t slot = 0;
  bool java_array = false;
  if (as_type) {
    // The slot is taken before the arguments are read because back-references number types by
    // where they begin. Class names inside the arguments thus get higher numbers than the template
    // itself.
    if (remember) slot = reserve_btype();
    if (c.peek() == 'z') {
      // The name is a template template parameter.
      c.advance(2);
      // Two numbers follow. The first is the parameter's index; the second is read just to step
      // over it and matters only if it fails. With no recorded arguments, index 2 prints as "T2".
      int index = demangle_count_with_underscores(c);
      if (index == -1 ||
          (work_.template_args && static_cast<size_t>(index) >= work_.template_args->size()) ||
          demangle_count_with_underscores(c) == -1)
        return false;
      std::string name = work_.template_args ? (*work_.template_args)[index]
                                             : "T" + std::to_string(index);
      text_append(out, name);
      if (bare_name) text_append(*bare_name, name);
    } else {
      int r = demangle_count(c);
      if (r <= 0 || static_cast<size_t>(r) > c.left()) return false;
      // A Java array drops its name and brackets: "t6JArray1Zi" prints the argument "int" and then
      // "[]". The bare name is still passed to the caller.
      java_array = style(DEMANGLE_JAVA) && c.starts_with("JArray1Z");
      if (!java_array) text_append(out, c.take(r));
      if (bare_name) text_append(*bare_name, c.take(r));
      c.advance(r);
    }
  }
  if (!java_array) text_append(out, "<");
  int count;
  if (!demangle_short_count(c, count)) return false;
  // Every argument takes at least one character.
  if (count < 0 || static_cast<size_t>(count) > c.left()) return false;
  // The list gets its full size before any argument is read, so record() can fill it by position.
  // An entry not yet read is an empty string.
  if (!as_type) work_.template_args = std::vector<std::string>(count);
  // Stores text for the unnamed form alone. A named template met inside a function's signature
  // must not overwrite the function's own arguments.
  auto record = [&](int i, std::string_view text) {
    if (!as_type && work_.template_args && static_cast<size_t>(i) < work_.template_args->size())
      (*work_.template_args)[i] = std::string(text);
  };

  bool success = true;
  for (int i = 0; i < count && success; ++i) {
    if (classic_limits::exhausted()) return false;
    if (i > 0) text_append(out, ", ");
    if (c.peek() == 'Z') {
      c.advance();
      // type() clears the string it is given before writing, so the argument needs a string of its
      // own and is appended to out afterwards.
      std::string arg;
      success = type(c, arg) != 0;
      if (success) {
        text_append(out, arg);
        record(i, arg);
      }
    } else if (c.peek() == 'z') {
      c.advance();
      // The parameter list is printed first and the name of the template passed follows it:
      // "z1Z3Foo" gives "template <class> class Foo". Just the name, "Foo", is recorded for later
      // references.
      success = template_template_param(c, out);
      if (success) {
        int r = demangle_count(c);
        if (r > 0 && static_cast<size_t>(r) <= c.left()) {
          text_append(out, " ");
          text_append(out, c.take(r));
          record(i, c.take(r));
          c.advance(r);
        }
      }
    } else {
      // A value: its type (not printed) says how to read it.
      std::string value_type;
      int kind = type(c, value_type);
      std::string value;
      success = kind != 0 && template_value(c, value, kind);
      if (success) {
        text_append(out, value);
        record(i, value);
      }
    }
  }
  if (java_array) {
    text_append(out, "[]");
  } else {
    // The blank keeps two closing brackets apart, as in "Foo<Bar<int> >".
    if (!out.empty() && out.back() == '>') text_append(out, " ");
    text_append(out, ">");
  }
  // All of out is stored, not just the part added here. qualified() therefore passes remember as
  // false, since its string already holds the enclosing names, and fills its own slot instead.
  if (as_type && remember) remember_btype(out, slot);
  return success;
}

bool classic_demangler::template_template_param(demangle_cursor &c, std::string &out) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  text_append(out, "template <");
  int count;
  bool success = true;
  if (demangle_short_count(c, count)) {
    for (int i = 0; i < count && success; ++i) {
      if (classic_limits::exhausted()) return false;
      if (i > 0) text_append(out, ", ");
      if (c.peek() == 'Z') {
        c.advance();
        text_append(out, "class");
      } else if (c.peek() == 'z') {
        c.advance();
        success = template_template_param(c, out);
      } else {
        std::string t;
        success = type(c, t) != 0;
        if (success) text_append(out, t);
      }
    }
  }
  if (!out.empty() && out.back() == '>') text_append(out, " ");
  text_append(out, "> class");
  return success;
}

// Reads a reference to a template parameter used as a value. Index 0 prints the first recorded
// argument, or "T0" when no arguments are recorded; the index has an upper bound only when there
// is a list to check it against.
bool classic_demangler::template_param_value(demangle_cursor &c, std::string &out) {
  c.advance();
  int index = demangle_count_with_underscores(c);
  if (index == -1 ||
      (work_.template_args && static_cast<size_t>(index) >= work_.template_args->size()) ||
      demangle_count_with_underscores(c) == -1)
    return false;
  if (work_.template_args) {
    std::string text = (*work_.template_args)[index];
    text_append(out, text);
  } else {
    text_append(out, "T" + std::to_string(index));
  }
  return true;
}

// Prints a template value in the way its kind asks for. "Y" is tested before the kind because a
// reference to a parameter can stand in for a value of any kind.
bool classic_demangler::template_value(demangle_cursor &c, std::string &out, int kind) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  if (c.peek() == 'Y') return template_param_value(c, out);
  switch (kind) {
    case TK_INTEGRAL:
      return integral_value(c, out);
    case TK_CHAR: {
      // The minus goes outside the quotes. The character itself is written as its decimal code, so
      // 97 gives 'a' and "m97" gives -'a'; a code of zero is refused.
      if (c.peek() == 'm') {
        text_append(out, "-");
        c.advance();
      }
      text_append(out, "'");
      int code = demangle_count(c);
      if (code <= 0) return false;
      text_append(out, std::string(1, static_cast<char>(code)));
      text_append(out, "'");
      return true;
    }
    case TK_BOOL: {
      int value = demangle_count(c);
      if (value != 0 && value != 1) return false;
      text_append(out, value ? "true" : "false");
      return true;
    }
    case TK_REAL:
      return real_value(c, out);
    case TK_POINTER:
    case TK_REFERENCE: {
      if (c.peek() == 'Q') return qualified(c, out, false, true);
      int n = demangle_count(c);
      if (n == -1 || static_cast<size_t>(n) > c.left()) return false;
      // A length of zero is the null pointer, printed as "0" with no symbol after it.
      if (n == 0) {
        text_append(out, "0");
        return true;
      }
      // The symbol is mangled on its own, not with this name's lists.
      if (kind == TK_POINTER) text_append(out, "&");
      return demangle_piece(c, n, out);
    }
    default:
      return true;
  }
}

// Reads an integer, an expression or a qualified name such as an enumerator. The sign is printed
// separately, so the number read is never negative and -1 can mean failure.
bool classic_demangler::integral_value(demangle_cursor &c, std::string &out) {
  if (c.peek() == 'E') return expression(c, out, TK_INTEGRAL);
  if (c.peek() == 'Q' || c.peek() == 'K') return qualified(c, out, false, true);
  // "_m" count [_], "_" count "_" (its own underscores), or [m] count.
  bool plain_count = false;
  bool leave_underscore = false;
  if (c.peek() == '_') {
    // "_m12_" prints "-12": the sign is written here, plain digits follow, and the closing
    // underscore is consumed at the end of the method.
    if (c.peek(1) == 'm') {
      plain_count = true;
      text_append(out, "-");
      c.advance(2);
    } else {
      leave_underscore = true;
    }
  } else {
    // "m12" prints "-12" too, but an underscore after it stays unread. It belongs to the caller:
    // type(), for example, expects it after an array bound.
    if (c.peek() == 'm') {
      text_append(out, "-");
      c.advance();
    }
    plain_count = true;
    leave_underscore = true;
  }
  int value = plain_count ? demangle_count(c) : demangle_count_with_underscores(c);
  if (value == -1) return false;
  text_append(out, std::to_string(value));
  // The "_m" form is the one that gets here with leave_underscore false, so it alone gives up its
  // closing underscore here.
  if ((value > 9 || plain_count) && !leave_underscore && c.peek() == '_') c.advance();
  return true;
}

// Copies the parts of a floating value that are present: "m1.5e3" gives "-1.5e3". A capital "E"
// starts an expression, while a small "e" starts the exponent.
bool classic_demangler::real_value(demangle_cursor &c, std::string &out) {
  if (c.peek() == 'E') return expression(c, out, TK_REAL);
  auto copy_digits = [&] {
    while (is_digit(c.peek())) {
      text_append(out, c.take(1));
      c.advance();
    }
  };
  if (c.peek() == 'm') {
    text_append(out, "-");
    c.advance();
  }
  copy_digits();
  if (c.peek() == '.') {
    text_append(out, ".");
    c.advance();
    copy_digits();
  }
  if (c.peek() == 'e') {
    text_append(out, "e");
    c.advance();
    copy_digits();
  }
  return true;
}

// Reads values and operators in turn up to "W" and puts them in parentheses: "E1pl2W" gives "(1 +
// 2)". All operands are read with the one kind passed in, and an operand may itself be an
// expression.
bool classic_demangler::expression(demangle_cursor &c, std::string &out, int kind) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  text_append(out, "(");
  c.advance();
  bool success = true;
  bool need_operator = false;
  while (success && c.peek() != 'W' && !c.at_end()) {
    if (classic_limits::exhausted()) return false;
    if (need_operator) {
      const demangle_operator_row *op = nullptr;
      // The first row whose code starts the remaining text is used, so the order of the table
      // decides when one code is the beginning of another.
      for (const demangle_operator_row &row : demangle_operators) {
        if (c.starts_with(row.code)) {
          op = &row;
          break;
        }
      }
      if (!op) return false;
      text_append(out, " ");
      text_append(out, op->text);
      text_append(out, " ");
      c.advance(strlen(op->code));
    }
    need_operator = true;
    success = template_value(c, out, kind);
  }
  // The loop also stops at the end of the text and after a failed operand. Requiring "W" here
  // turns an unfinished expression into a failure.
  if (c.peek() != 'W') return false;
  text_append(out, ")");
  c.advance();
  return success;
}

// The first letter gives the signedness and the second the sign: "UP5" gives "5U" and "SN12" gives
// "-12". "M" takes no digits and gives the lowest 32-bit value.
bool classic_demangler::hp_constant(demangle_cursor &c, std::string &out) {
  if (c.peek() != 'U' && c.peek() != 'S') return false;
  bool is_unsigned = c.peek() == 'U';
  c.advance();
  switch (c.peek()) {
    case 'N':
      text_append(out, "-");
      [[fallthrough]];
    case 'P':
      c.advance();
      break;
    case 'M':
      text_append(out, "-2147483648");
      c.advance();
      return true;
    default:
      return false;
  }
  if (!is_digit(c.peek())) return false;
  while (is_digit(c.peek())) {
    text_append(out, c.take(1));
    c.advance();
  }
  if (is_unsigned) text_append(out, "U");
  return true;
}

bool classic_demangler::hp_literal(demangle_cursor &c, std::string &out) {
  if (c.peek() != 'A') return false;
  c.advance();
  int n = demangle_count(c);
  if (n <= 0) return false;
  // A literal names an array or function; its address is the argument.
  text_append(out, "&");
  return demangle_piece(c, n, out);
}

// Finds arguments packed into a name. In "Foo__pt__2_i" the marker is at 3 and the count 2 starts
// at 9; after it the position is 10, and 10 + 2 is the length, 12. So anchor becomes 3, the length
// of the plain name, and args becomes 11, the offset of "i". Both are set only when the result is
// true.
bool classic_demangler::arm_template_marker(std::string_view name, size_t &anchor,
                                            size_t &args) {
  // The count after the marker must reach exactly the end of the name.
  auto fits = [&](size_t found, size_t skip) {
    demangle_cursor k{name, found + skip};
    int length = demangle_count(k);
    if (length == -1) return false;
    if (k.pos + length != name.size() || k.peek() != '_') return false;
    anchor = found;
    args = k.pos + 1;
    return true;
  };
  constexpr size_t npos = std::string_view::npos;
  if (style(DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP)) {
    size_t found = name.find("__pt__");
    if (found != npos) return fits(found, 6);
  }
  if (style(DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_EDG)) {
    size_t found = name.find("__tm__");
    if (found == npos) found = name.find("__ps__");
    if (found == npos) found = name.find("__pt__");
    if (found != npos) return fits(found, 6);
    // This marker is three characters long with the count directly after it, so fits() skips 3
    // instead of 6.
    found = name.find("__S");
    if (found != npos) return fits(found, 3);
  }
  return false;
}

bool classic_demangler::name_reader(demangle_cursor &c, size_t n, std::string &out) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  if (style(DEMANGLE_STYLE_HP) && c.peek(n) == 'X') {
    // HP: "NameXargs_"; a "<" inside the name starts a specialisation's
    // pseudo-arguments, which are left out.
    std::string_view name = c.take(n);
    size_t lt = name.find('<');
    text_append(out, lt == std::string_view::npos ? name : name.substr(0, lt));
    c.advance(n + 1);
    // template_start is where the "<" begins, and class_() cuts a constructor's name there. -1
    // means not set yet, so the first name or template read decides the value and later ones leave
    // it alone.
    if (work_.template_start == -1) work_.template_start = static_cast<int>(out.size());
    text_append(out, "<");
    for (;;) {
      if (classic_limits::exhausted()) return false;
      std::string arg;
      bool ok;
      switch (c.peek()) {
        case 'T':
          c.advance();
          ok = type(c, arg) != 0;
          break;
        case 'U':
        case 'S':
          ok = hp_constant(c, arg);
          break;
        case 'A':
          ok = hp_literal(c, arg);
          break;
        default:
          ok = false;
          break;
      }
      // An argument that can't be read ends the list but not the name: the list is closed and the
      // result is still true.
      if (!ok) break;
      text_append(out, arg);
      if (c.at_end() || c.peek() == '_') break;
      text_append(out, ",");
    }
    text_append(out, ">");
    if (c.peek() == '_') c.advance();
    return true;
  }

  std::string_view name = c.take(n);
  size_t anchor, args;
  if (arm_template_marker(name, anchor, args)) {
    text_append(out, name.substr(0, anchor));
    if (work_.template_start == -1) work_.template_start = static_cast<int>(out.size());
    text_append(out, "<");
    // The arguments are read through a copy of the cursor. c itself moves by exactly n at the end,
    // however much of the text the arguments used.
    demangle_cursor a = c;
    a.pos = c.pos + args;
    size_t end = c.pos + n;
    while (a.pos < end) {
      if (classic_limits::exhausted()) return false;
      std::string arg;
      bool ok;
      if (a.peek() == 'X') {
        // A typed constant: "X" type "L" literal.
        a.advance();
        std::string value_type;
        ok = type(a, value_type) != 0;
        if (ok) {
          // "XiL5" becomes "(int)5": the type is printed as a cast in front of the literal.
          arg = "(" + value_type + ")";
          ok = a.peek() == 'L';
          if (ok) {
            a.advance();
            ok = numeric_literal(a, arg);
          }
        }
      } else if (a.peek() == 'L') {
        a.advance();
        ok = numeric_literal(a, arg);
      } else {
        // type() can succeed without consuming anything, since fundamental_type() accepts an
        // underscore or the end of the text as an empty type. Without this comparison the loop
        // would stay at the same position.
        size_t before = a.pos;
        ok = type(a, arg) != 0;
        if (ok && a.pos == before) return true;  // no progress: stop here
      }
      if (!ok) break;
      text_append(out, arg);
      text_append(out, ",");
    }
    if (a.pos >= end && !out.empty() && out.back() == ',') out.pop_back();
    text_append(out, ">");
  } else if (n > 10 && name.substr(0, 8) == "_GLOBAL_" && name[9] == 'N' && name[8] == name[10] &&
             is_demangle_marker(name[8])) {
    // An unnamed namespace is spelled "_GLOBAL_", a marker, "N" and the same marker. The length is
    // tested first so that name[10] exists.
    text_append(out, "{anonymous}");
  } else {
    // Zero records that a plain name came first, which tells class_() to use the whole name for a
    // constructor.
    if (work_.template_start == -1) work_.template_start = 0;
    text_append(out, name);
  }
  c.advance(n);
  return true;
}
