// The demangler front end: styles, the choice of engine, the Ada form, the
// operator names and the counts and qualifiers the classic engine shares.
#include "util/demangle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/demangle-classic.h"

// Turns a mangled symbol into readable text by offering it to one engine after another: V3 ABI,
// Java, Ada, and last the classic engine. The style bits in the caller's options pick the engines,
// and the file-wide current style fills in when there are none. The setters change that style and
// one marker character for later calls, so they belong before the demangling they should affect.
// The operator table serves both directions, code to text and text to code. The count readers move
// the cursor they are given, so the caller carries on where they stop.
const demangle_style_row demangle_styles[10] = {
    {"none",    DEMANGLE_STYLE_NONE,    "Demangling disabled"},
    {"auto",    DEMANGLE_STYLE_AUTO,    "Automatic selection based on executable"},
    {"kavo",    DEMANGLE_STYLE_KAVO,    "Kavo (quillet) style demangling"},
    {"lucid",   DEMANGLE_STYLE_LUCID,   "Lucid (lcc) style demangling"},
    {"arm",     DEMANGLE_STYLE_ARM,     "ARM style demangling"},
    {"hp",      DEMANGLE_STYLE_HP,      "HP (aCC) style demangling"},
    {"edg",     DEMANGLE_STYLE_EDG,     "EDG style demangling"},
    {"kavo-v3", DEMANGLE_STYLE_KAVO_V3, "Kavo (quillet) V3 ABI-style demangling"},
    {"java",    DEMANGLE_STYLE_JAVA,    "Java style demangling"},
    {"adax",    DEMANGLE_STYLE_ADAX,    "ADAX style demangling"},
};

// Lookups scan from the first row and take the first that fits, so the
// order matters: "*=" mangles as "amu", not "aml".
const demangle_operator_row demangle_operators[79] = {
    {"nw",            " new",       DEMANGLE_ANSI},
    {"dl",            " delete",    DEMANGLE_ANSI},
    {"new",           " new",       0},
    {"delete",        " delete",    0},
    {"vn",            " new []",    DEMANGLE_ANSI},
    {"vd",            " delete []", DEMANGLE_ANSI},
    {"as",            "=",          DEMANGLE_ANSI},
    {"ne",            "!=",         DEMANGLE_ANSI},
    {"eq",            "==",         DEMANGLE_ANSI},
    {"ge",            ">=",         DEMANGLE_ANSI},
    {"gt",            ">",          DEMANGLE_ANSI},
    {"le",            "<=",         DEMANGLE_ANSI},
    {"lt",            "<",          DEMANGLE_ANSI},
    {"plus",          "+",          0},
    {"pl",            "+",          DEMANGLE_ANSI},
    {"apl",           "+=",         DEMANGLE_ANSI},
    {"minus",         "-",          0},
    {"mi",            "-",          DEMANGLE_ANSI},
    {"ami",           "-=",         DEMANGLE_ANSI},
    {"mult",          "*",          0},
    {"ml",            "*",          DEMANGLE_ANSI},
    {"amu",           "*=",         DEMANGLE_ANSI},
    {"aml",           "*=",         DEMANGLE_ANSI},
    {"convert",       "+",          0},
    {"negate",        "-",          0},
    {"trunc_mod",     "%",          0},
    {"md",            "%",          DEMANGLE_ANSI},
    {"amd",           "%=",         DEMANGLE_ANSI},
    {"trunc_div",     "/",          0},
    {"dv",            "/",          DEMANGLE_ANSI},
    {"adv",           "/=",         DEMANGLE_ANSI},
    {"truth_andif",   "&&",         0},
    {"aa",            "&&",         DEMANGLE_ANSI},
    {"truth_orif",    "||",         0},
    {"oo",            "||",         DEMANGLE_ANSI},
    {"truth_not",     "!",          0},
    {"nt",            "!",          DEMANGLE_ANSI},
    {"postincrement", "++",         0},
    {"pp",            "++",         DEMANGLE_ANSI},
    {"postdecrement", "--",         0},
    {"mm",            "--",         DEMANGLE_ANSI},
    {"bit_ior",       "|",          0},
    {"or",            "|",          DEMANGLE_ANSI},
    {"aor",           "|=",         DEMANGLE_ANSI},
    {"bit_xor",       "^",          0},
    {"er",            "^",          DEMANGLE_ANSI},
    {"aer",           "^=",         DEMANGLE_ANSI},
    {"bit_and",       "&",          0},
    {"ad",            "&",          DEMANGLE_ANSI},
    {"aad",           "&=",         DEMANGLE_ANSI},
    {"bit_not",       "~",          0},
    {"co",            "~",          DEMANGLE_ANSI},
    {"call",          "()",         0},
    {"cl",            "()",         DEMANGLE_ANSI},
    {"alshift",       "<<",         0},
    {"ls",            "<<",         DEMANGLE_ANSI},
    {"als",           "<<=",        DEMANGLE_ANSI},
    {"arshift",       ">>",         0},
    {"rs",            ">>",         DEMANGLE_ANSI},
    {"ars",           ">>=",        DEMANGLE_ANSI},
    {"component",     "->",         0},
    {"pt",            "->",         DEMANGLE_ANSI},
    {"rf",            "->",         DEMANGLE_ANSI},
    {"indirect",      "*",          0},
    {"method_call",   "->()",       0},
    {"addr",          "&",          0},
    {"array",         "[]",         0},
    {"vc",            "[]",         DEMANGLE_ANSI},
    {"compound",      ", ",         0},
    {"cm",            ", ",         DEMANGLE_ANSI},
    {"cond",          "?:",         0},
    {"cn",            "?:",         DEMANGLE_ANSI},
    {"max",           ">?",         0},
    {"mx",            ">?",         DEMANGLE_ANSI},
    {"min",           "<?",         0},
    {"mn",            "<?",         DEMANGLE_ANSI},
    {"nop",           "",           0},
    {"rm",            "->*",        DEMANGLE_ANSI},
    {"sz",            "sizeof ",    DEMANGLE_ANSI},
};

namespace {

// Stands in when a call's options hold no style bits, except that the "none" style turns
// demangling off whatever the options say.
int current_style = DEMANGLE_STYLE_AUTO;
// set_demangle_marker replaces the first slot alone, so '.' and '$' are still recognized after any
// change.
char markers[3] = {'$', '.', '$'};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A name that already starts with '<' is kept as it is, so brackets are not doubled.
std::string ada_enclosed(const std::string &name) {
  return !name.empty() && name[0] == '<' ? name : "<" + name + ">";
}

// The Ada form: "pkg__proc" is "pkg.proc"; a name that cannot be an Ada
// entity is shown in angle brackets.
char *ada_demangle(const char *mangled) {
  std::string name = mangled;
  bool changed = false;
  // The prefix has to go before the test for a leading underscore, which would otherwise reject
  // every name that carries it.
  if (name.compare(0, 5, "_ada_") == 0) {
    name.erase(0, 5);
    changed = true;
  }
  // A leading '_' or '<' rules the name out, and so does a "___" that is not followed by 'X'. The
  // search restarts one character on, so overlapping runs of underscores are tested too.
  bool odd = !name.empty() && (name[0] == '_' || name[0] == '<');
  for (size_t i = name.find("___"); !odd && i != std::string::npos; i = name.find("___", i + 1))
    odd = i + 3 >= name.size() || name[i + 3] != 'X';
  if (odd) return strdup_or_die(ada_enclosed(name).c_str());

  std::string part = name;
  // Everything from the first "___X" is dropped from the working copy, while name keeps it for the
  // bracketed form below.
  if (size_t x = name.find("___X"); x != std::string::npos) {
    part = name.substr(0, x);
    changed = true;
  }
  // Trailing digits go only together with a "__" or '$' before them: "pkg__proc__2" becomes
  // "pkg__proc" and "proc$3" becomes "proc", but "proc2" stays whole.
  if (!part.empty() && is_digit(part.back())) {
    size_t run = part.size();
    while (run > 0 && is_digit(part[run - 1])) --run;
    // Requiring run >= 3 leaves at least one character in front of the "__", so the name cannot be
    // cut down to nothing here.
    if (run >= 3 && part.compare(run - 2, 2, "__") == 0) {
      part.erase(run - 2);
      changed = true;
    } else if (run >= 1 && part[run - 1] == '$') {
      part.erase(run - 1);
      changed = true;
    }
  }

  std::string copy;
  // Characters before the first letter are copied untouched, so underscores there never turn into
  // dots.
  size_t i = 0;
  while (i < part.size() && !is_letter(part[i])) copy += part[i++];
  while (i < part.size()) {
    // A "__" at the very end has nothing after it to separate and is copied as plain underscores.
    if (part[i] == '_' && i + 2 < part.size() && part[i + 1] == '_') {
      copy += '.';
      i += 2;
      changed = true;
    } else {
      copy += part[i++];
    }
  }
  // The test runs on the finished copy, so capitals in a dropped "___X" tail do not count. The
  // bracketed result shows name, with that tail still in place.
  for (char c : copy)
    if (is_upper(c) || c == ' ') return strdup_or_die(ada_enclosed(name).c_str());
  // Null tells the caller that no rule applied: "main" gives null, while "_ada_main" gives "main".
  return changed ? strdup_or_die(copy.c_str()) : nullptr;
}

// The whole code must match, so "pl" does not find "plus". Null means an unknown code.
const demangle_operator_row *operator_by_code(std::string_view code) {
  for (const demangle_operator_row &row : demangle_operators)
    if (code == row.code) return &row;
  return nullptr;
}

}  // namespace

// ---- Counts and qualifiers -----------------------------------------------

int demangle_count(demangle_cursor &c) {
  // Without a digit the cursor stays put. The -1 for an overflow below comes after the digits have
  // been consumed.
  if (!is_digit(c.peek())) return -1;
  // Built in 32-bit arithmetic as the mangling's producers did: a product
  // that is not a multiple of ten has overflowed.
  uint32_t count = 0;
  while (is_digit(c.peek())) {
    count *= 10;
    // For "3000000000" the last product wraps to -1294967296, whose remainder is -6, so the count
    // is refused.
    if (static_cast<int32_t>(count) % 10 != 0) {
      while (is_digit(c.peek())) c.advance();
      return -1;
    }
    count += static_cast<uint32_t>(c.peek() - '0');
    c.advance();
  }
  int32_t value = static_cast<int32_t>(count);
  // "2147483648" passes the remainder test, since 2147483640 still fits, but adding the 8 makes
  // the value negative, and it is refused here.
  return value < 0 ? -1 : value;
}

int demangle_count_with_underscores(demangle_cursor &c) {
  // "_12_" reads as 12, and both underscores are consumed. Without the leading underscore a single
  // digit is the whole count, so "12" gives 1 and leaves the "2". A failure after the underscore
  // does not move the cursor back.
  if (c.peek() == '_') {
    c.advance();
    if (!is_digit(c.peek())) return -1;
    int value = demangle_count(c);
    if (c.peek() != '_') return -1;
    c.advance();
    return value;
  }
  if (!is_digit(c.peek())) return -1;
  int value = c.peek() - '0';
  c.advance();
  return value;
}

bool demangle_short_count(demangle_cursor &c, int &count) {
  // On false, neither count nor the cursor has changed.
  if (!is_digit(c.peek())) return false;
  count = c.peek() - '0';
  c.advance();
  if (!is_digit(c.peek())) return true;
  // More digits belong to the count only when an "_" closes them.
  size_t k = 0;
  // Restarts from the first digit and looks ahead without moving the cursor: "12_" gives 12 with
  // the "_" consumed, while "12x" gives 1 with the cursor on the "2".
  int64_t value = count;
  while (is_digit(c.peek(k))) {
    value = value * 10 + (c.peek(k) - '0');
    // Capping at each step keeps the next multiplication within 64 bits, however many digits
    // follow.
    if (value > INT32_MAX) value = INT32_MAX;
    ++k;
  }
  if (c.peek(k) == '_') {
    c.advance(k + 1);
    count = static_cast<int>(value);
  }
  return true;
}

// The codes are separate bits, so a set of qualifiers is combined with OR. Any other character
// aborts, so callers must check the letter first.
int demangle_qualifier_code(char c) {
  switch (c) {
    case 'C': return 1;
    case 'V': return 2;
    case 'u': return 4;
    default: abort();
  }
}

const char *demangle_qualifier_text(int quals) {
  // Indexed by the combined bits: const (1) and __restrict (4) give 5, "const __restrict".
  static const char *const kTexts[8] = {
      "",           "const",             "volatile",            "const volatile",
      "__restrict", "const __restrict", "volatile __restrict", "const volatile __restrict",
  };
  if (quals < 0 || quals > 7) abort();
  return kTexts[quals];
}

bool is_demangle_marker(char c) {
  // The cursor's peek gives '\0' past the end, so that value must not count as a marker even if a
  // slot holds it.
  return c != '\0' && (c == markers[0] || c == markers[1] || c == markers[2]);
}

// ---- Entry points --------------------------------------------------------

char *demangle_symbol(const char *name, int options) {
  // Checked before the options are looked at, and the result is a copy of the name rather than
  // null.
  if (current_style == DEMANGLE_STYLE_NONE) return strdup_or_die(name);
  if ((options & DEMANGLE_STYLE_MASK) == 0) options |= current_style & DEMANGLE_STYLE_MASK;

  if (options & (DEMANGLE_STYLE_KAVO_V3 | DEMANGLE_STYLE_AUTO)) {
    char *result = abi_demangle(name, options);
    // With the V3 bit set, a null result is final. Under auto alone, a failure falls through to
    // the engines below.
    if (result || (options & DEMANGLE_STYLE_KAVO_V3)) return result;
  }
  // Names outside the "_Z" scheme come back unchanged from the Java
  // engine, so the classic engine never runs in Java style.
  if (options & DEMANGLE_JAVA) {
    if (char *result = abi_demangle_java(name)) return result;
  }
  if (options & DEMANGLE_STYLE_ADAX) return ada_demangle(name);

  // Each call starts with fresh state, so remembered types and names do not carry over between
  // symbols.
  demangle_work work;
  work.options = options;
  return demangle_classic(work, name);
}

int demangle_set_style(int value) {
  for (const demangle_style_row &row : demangle_styles) {
    if (row.value == value) {
      current_style = value;
      return value;
    }
  }
  // An unknown value returns 0 and leaves the current style as it was.
  return 0;
}

int demangle_current_style() { return current_style; }

int demangle_style_by_name(const char *name) {
  for (const demangle_style_row &row : demangle_styles)
    if (strcmp(row.name, name) == 0) return row.value;
  return 0;
}

void set_demangle_marker(char ch) { markers[0] = ch; }

const char *mangle_operator_name(const char *text, int options) {
  // Both the text and the ANSI flag must agree, and the first such row wins: "+" gives "pl" with
  // DEMANGLE_ANSI and "plus" without. Word operators need their leading blank, as in " new". The
  // result points into the table, so it must not be freed.
  for (const demangle_operator_row &row : demangle_operators)
    if (strcmp(row.text, text) == 0 && (options & DEMANGLE_ANSI) == (row.flags & DEMANGLE_ANSI))
      return row.code;
  return nullptr;
}

int demangle_operator_name(const char *opname, std::string &result, int options) {
  // Cleared first and filled only on success, so a return of 0 leaves it empty.
  result.clear();
  std::string_view op = opname;
  // The limits are shared with any demangling already in progress, so they are reset only when
  // this call is the outermost one.
  if (classic_limits::outermost()) classic_limits::reset();
  demangle_work work;
  work.options = options;
  classic_demangler engine(work);
  auto conversion = [&](size_t skip) {
    demangle_cursor c{op, skip};
    std::string type;
    if (!engine.type(c, type)) return 0;
    result = "operator " + type;
    return 1;
  };
  auto row_text = [&](std::string_view code, const char *suffix) {
    const demangle_operator_row *row = operator_by_code(code);
    if (!row) return 0;
    // The blank stored in front of word operators separates them here: " new" gives "operator
    // new", while "+" gives "operator+".
    result = std::string("operator") + row->text + suffix;
    return 1;
  };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };

  // Must come before the letter test below, which would take the "op" for an operator code.
  if (op.substr(0, 4) == "__op") return conversion(4);
  if (op.size() >= 4 && op.substr(0, 2) == "__" && lower(op[2]) && lower(op[3])) {
    if (op.size() == 4) return row_text(op.substr(2, 2), "");
    // Three-letter codes are accepted only when they begin with 'a', as the ANSI assignment forms
    // do: "__apl" gives "operator+=".
    if (op.size() == 5 && op[2] == 'a') return row_text(op.substr(2, 3), "");
    return 0;
  }
  if (op.size() >= 3 && op.substr(0, 2) == "op" && is_demangle_marker(op[2])) {
    // The assignment form looks up the plain operator and adds the "=" itself: with '$' as marker,
    // "op$assign_plus" gives "operator+=".
    if (op.size() >= 10 && op.substr(3, 7) == "assign_") return row_text(op.substr(10), "=");
    return row_text(op.substr(3), "");
  }
  // The other spelling of a conversion: the mangled type starts right after the marker.
  if (op.size() >= 5 && op.substr(0, 4) == "type" && is_demangle_marker(op[4]))
    return conversion(5);
  return 0;
}
