// The demangler for the "_Z" scheme and its Java dialect.
//
// Output is built in a stack of result strings. Each string has a caret
// counted back from its end; text goes in at the caret, which is how
// declarator syntax is written inside out: a const member function's
// qualifiers are written first and the parameter list lands in front of
// them, a pointer's "*" is inserted after a function's return type.
//
// Every hostile name ends in a refusal: recursion is bounded by depth, and
// the text all strings and substitutions may take by a byte budget, so a
// name whose substitutions double the output at each step stops early.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/alloc.h"
#include "util/demangle.h"

namespace {

// Null is success; any text is the reason the name was refused. The texts
// never reach the user; only an allocation failure is told apart.
using Status = const char *;

constexpr Status kAllocationFailed = "Allocation failed.";
// Returned for nesting beyond kDepthLimit and for spending more than kOutputBudget.
constexpr Status kTooComplex = "Name too long or too deeply nested.";

// Selects the Java type words and "." between scopes, and leaves out the "*" of pointers.
constexpr int kJavaStyle = 4;
constexpr int kDepthLimit = 256;
// 4194304 bytes, used up by text written, text moved aside and substitutions stored.
constexpr size_t kOutputBudget = size_t(1) << 22;

// operands decides the layout in expression(): above 1, an operand is read before the operator,
// and 3 adds another after a colon.
struct operator_row {
  const char *code;
  const char *text;
  int operands;
};

// A leading space keeps a word apart from "operator": "nw" yields "operator new", while "pl"
// yields "operator+".
constexpr operator_row kOperators[] = {
    {"aN", "&=", 2},       {"aS", "=", 2},        {"aa", "&&", 2},
    {"ad", "&", 1},        {"an", "&", 2},        {"cl", "()", 0},
    {"cm", ",", 2},        {"co", "~", 1},        {"dV", "/=", 2},
    {"da", " delete[]", 1}, {"de", "*", 1},       {"dl", " delete", 1},
    {"dv", "/", 2},        {"eO", "^=", 2},       {"eo", "^", 2},
    {"eq", "==", 2},       {"ge", ">=", 2},       {"gt", ">", 2},
    {"ix", "[]", 2},       {"lS", "<<=", 2},      {"le", "<=", 2},
    {"ls", "<<", 2},       {"lt", "<", 2},        {"mI", "-=", 2},
    {"mL", "*=", 2},       {"mi", "-", 2},        {"ml", "*", 2},
    {"mm", "--", 1},       {"na", " new[]", 1},   {"ne", "!=", 2},
    {"ng", "-", 1},        {"nt", "!", 1},        {"nw", " new", 1},
    {"oR", "|=", 2},       {"oo", "||", 2},       {"or", "|", 2},
    {"pL", "+=", 2},       {"pl", "+", 2},        {"pm", "->*", 2},
    {"pp", "++", 1},       {"ps", "+", 1},        {"pt", "->", 2},
    {"qu", "?", 3},        {"rM", "%=", 2},       {"rS", ">>=", 2},
    {"rm", "%", 2},        {"rs", ">>", 2},       {"sz", " sizeof", 1},
};

// Constructor texts are indexed by the code's digit minus 1 (C1 to C3), destructor texts by the
// digit itself (D0 to D2).
const char *const kCtorKinds[] = {"in-charge", "not-in-charge", "allocating"};
const char *const kDtorKinds[] = {"in-charge deleting", "in-charge", "not-in-charge"};

// One abbreviation, "S" followed by code. The source names go to last_source_name_, so that a
// constructor after the abbreviation can repeat the class name.
struct special_substitution {
  char code;
  const char *text;
  const char *verbose_text;
  const char *source_name;  // null: unchanged
  const char *verbose_source_name;
  int is_template;          // -1: unchanged
};

constexpr special_substitution kSpecialSubstitutions[] = {
    {'a', "std::allocator", "std::allocator", "allocator", "allocator", 1},
    {'b', "std::basic_string", "std::basic_string", "basic_string", "basic_string", 1},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "iostream",
     "basic_iostream", 0},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "istream",
     "basic_istream", 0},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "ostream",
     "basic_ostream", 0},
    {'s', "std::string",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "string",
     "basic_string", 0},
    {'t', "std", "std", nullptr, nullptr, -1},
};

// Java uses other words for some codes: 'c' is byte, 'w' is char and 'x' is long.
struct builtin_row {
  char code;
  const char *text;
  const char *java_text;
};

constexpr builtin_row kBuiltinTypes[] = {
    {'a', "signed char", "signed char"},
    {'b', "bool", "boolean"},
    {'c', "char", "byte"},
    {'d', "double", "double"},
    {'e', "long double", "long double"},
    {'f', "float", "float"},
    {'g', "__float128", "__float128"},
    {'h', "unsigned char", "unsigned char"},
    {'i', "int", "int"},
    {'j', "unsigned", "unsigned"},
    {'l', "long", "long"},
    {'m', "unsigned long", "unsigned long"},
    {'n', "__int128", "__int128"},
    {'o', "unsigned __int128", "unsigned __int128"},
    {'s', "short", "short"},
    {'t', "unsigned short", "unsigned short"},
    {'v', "void", "void"},
    {'w', "wchar_t", "char"},
    {'x', "long long", "long"},
    {'y', "unsigned long long", "unsigned long long"},
    {'z', "...", "..."},
};

// How a literal of a built-in type is shown outside verbose mode: 'b' as
// false/true, 'i' as a plain number, 'l' as a number with "l", 0 as a cast.
char literal_display(char code) {
  switch (code) {
    case 'b': return 'b';
    case 'a': case 'c': case 'h': case 'i': case 'j': case 's': case 't': case 'w': return 'i';
    case 'l': case 'm': return 'l';
    default: return 0;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// One variable for the whole file: abi_demangle sets it before it builds a demangler, and the
// class reads it while writing.
bool verbose = false;

// Counts one level of recursion for as long as the guard lives, so every return path gives the
// level back. The count rises before the test: 256 levels pass and the 257th is refused.
class depth_guard {
 public:
  explicit depth_guard(int &depth) : depth_(depth) { ++depth_; }
  ~depth_guard() { --depth_; }
  bool too_deep() const { return depth_ > kDepthLimit; }

 private:
  int &depth_;
};

// Makes one pass over one name: the reading methods move pos_ forward and write to the top result
// string as they go. After a refusal the output is half finished and must not be used. name_ is a
// view, so the caller's characters have to outlive the object.
class abi_demangler {
 public:
  abi_demangler(std::string_view name, int style) : name_(name), style_(style) {
    results_.emplace_back();
  }

  Status mangled_name();
  Status type();
  std::string result() { return results_.front().text; }
  int ctor_kind() const { return ctor_kind_; }
  int dtor_kind() const { return dtor_kind_; }

 private:
  // Counting the caret from the end keeps it valid when text goes in ahead of it: with a caret of
  // -6 the last six characters stay behind whatever is added.
  struct result_string {
    std::string text;
    long caret = 0;  // 0 or negative, from the end of text
  };
  // substitution() hands is_template back to its caller, where it becomes the flag for an encoded
  // return type or for a new entry.
  struct substitution_entry {
    std::string text;
    bool is_template;
  };
  using arg_list = std::vector<std::string>;

  // Reading.
  char peek(size_t k = 0) const { return pos_ + k < name_.size() ? name_[pos_ + k] : '\0'; }
  bool at_end() const { return pos_ >= name_.size(); }
  // Stops at the end of the name, from where peek() keeps giving '\0'.
  void advance(size_t n = 1) { pos_ = pos_ + n < name_.size() ? pos_ + n : name_.size(); }
  char next() {
    char c = peek();
    advance();
    return c;
  }
  Status expect(char c);

  // Output.
  result_string &top() { return results_.back(); }
  size_t caret_pos() { return top().text.size() + top().caret; }
  Status charge(size_t n);
  Status add(std::string_view text);
  Status insert(size_t pos, std::string_view text);
  Status add_separated(char c);
  char previous_char() {
    size_t pos = caret_pos();
    return pos > 0 ? top().text[pos - 1] : '\0';
  }
  void shift_caret(long n) { top().caret += n; }
  // Each push() needs its pop() before a failure is returned or more output is written, since
  // result() reads the bottom string and add() writes to the top one.
  void push() { results_.emplace_back(); }
  std::string pop() {
    std::string text = std::move(results_.back().text);
    results_.pop_back();
    return text;
  }
  Status add_substitution(size_t start, bool is_template);
  // Forgets the lists opened since saved was taken, so that later template parameters refer to the
  // enclosing template again.
  void pop_arg_lists(size_t saved) {
    if (arg_lists_.size() > saved) arg_lists_.resize(saved);
  }
  const char *scope() const { return style_ == kJavaStyle ? "." : "::"; }

  // Names and special names.
  Status encoding();
  // encode_return_type comes back true for a name ending in template arguments, unless it is a
  // constructor or conversion operator. The encoding of such a function lists its return type
  // before the parameters.
  Status name(bool &encode_return_type);
  Status nested_name(bool &encode_return_type);
  Status prefix(bool &encode_return_type);
  Status unqualified_name(bool &suppress_return_type);
  Status source_name();
  Status number(long &value, int base, bool is_signed);
  Status number_literally(std::string &out, int base, bool is_signed);
  Status identifier(long length, std::string &out);
  Status operator_name(bool short_name, int &operands);
  Status ctor_dtor_name();
  Status special_name();
  Status nv_offset();
  Status v_offset();
  Status call_offset();
  Status local_name();
  Status discriminator(bool show_absent);
  Status substitution(bool &is_template);

  // Types, template arguments and expressions.
  Status pointer_like_type(size_t &insert_pos);
  Status builtin_type();
  Status cv_qualifiers(std::string &out);
  Status function_type(size_t *return_pos);
  Status bare_function_type(size_t *return_pos);
  Status array_type(size_t *pointer_pos);
  Status template_param();
  Status template_args();
  Status template_arg();
  Status literal();
  Status expression();
  Status scope_expression();
  Status primary_expression();

  std::string_view name_;
  size_t pos_ = 0;
  std::vector<result_string> results_;
  // In order of appearance. "S_" and "S0_" refer to positions here, so one entry too many or too
  // few shifts all later references.
  std::vector<substitution_entry> substitutions_;
  // The innermost template's list is last, and template_param() looks only at that one.
  std::vector<arg_list> arg_lists_;
  // The last identifier read; constructors and destructors repeat it, as their codes carry no
  // name.
  std::string last_source_name_;
  int style_;
  // 0 until a constructor is met, then 1 to 3 from its code.
  int ctor_kind_ = 0;
  int dtor_kind_ = 0;
  int depth_ = 0;
  // Only grows: popping a string gives nothing back.
  size_t spent_ = 0;
  std::string expected_;
};

// at_end() is tested as well because peek() also gives '\0' there. A mismatch returns a pointer
// into expected_, which the next mismatch overwrites and which ends with this object, so outside
// it the result may only be compared, not read.
Status abi_demangler::expect(char c) {
  if (peek() == c && !at_end()) {
    advance();
    return nullptr;
  }
  expected_ = "Expected ?";
  expected_[9] = c;
  return expected_.c_str();
}

Status abi_demangler::charge(size_t n) {
  // The extra 1 gives empty text a cost too, so a long run of empty additions also uses up the
  // budget.
  spent_ += n + 1;
  return spent_ > kOutputBudget ? kTooComplex : nullptr;
}

// Inserting moves the text after the insertion point; that is paid for too.
Status abi_demangler::add(std::string_view text) {
  if (Status s = charge(text.size() + static_cast<size_t>(-top().caret))) return s;
  top().text.insert(caret_pos(), text);
  return nullptr;
}

Status abi_demangler::insert(size_t pos, std::string_view text) {
  if (pos > top().text.size()) return "Internal error.";
  if (Status s = charge(text.size() + top().text.size() - pos)) return s;
  top().text.insert(pos, text);
  return nullptr;
}

// "operator<" followed by template arguments must not read as "<<", nor
// nested lists end in ">>".
Status abi_demangler::add_separated(char c) {
  if (previous_char() == c)
    if (Status s = add(" ")) return s;
  return add(std::string_view(&c, 1));
}

Status abi_demangler::add_substitution(size_t start, bool is_template) {
  size_t end = caret_pos();
  if (start > end) return "Internal error.";
  if (Status s = charge(end - start)) return s;
  // Only text up to the caret is stored; qualifiers waiting behind it stay out of the entry.
  substitutions_.push_back({top().text.substr(start, end - start), is_template});
  return nullptr;
}

// ---- Names and special names -------------------------------------------

Status abi_demangler::mangled_name() {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  if (Status s = expect('_')) return s;
  if (Status s = expect('Z')) return s;
  return encoding();
}

// "1fIiEvT_" gives "f<int>" from name(); bare_function_type() then puts "void " at start and
// resolves "T_" to "int", for "void f<int>(int)".
Status abi_demangler::encoding() {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  // Lists opened by the name must last until the parameters are read, because those may refer to
  // them, and are dropped only afterwards.
  size_t saved_lists = arg_lists_.size();
  size_t start = caret_pos();
  Status s = nullptr;
  if (peek() == 'G' || peek() == 'T') {
    s = special_name();
  } else {
    bool encode_return_type = false;
    s = name(encode_return_type);
    // A name with nothing after it, or with the 'E' of an enclosing construct, is a variable and
    // gets no parameter list.
    if (!s && !at_end() && peek() != 'E')
      s = bare_function_type(encode_return_type ? &start : nullptr);
  }
  pop_arg_lists(saved_lists);
  return s;
}

Status abi_demangler::name(bool &encode_return_type) {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  size_t start = caret_pos();
  bool suppress = false;
  Status s;
  switch (peek()) {
    case 'N':
      return nested_name(encode_return_type);
    case 'Z':
      encode_return_type = false;
      return local_name();
    case 'S': {
      // "St" is just the prefix "std::" with an unqualified name to follow; the other forms stand
      // for an entity by themselves.
      bool std_form = peek(1) == 't';
      if (std_form) {
        advance(2);
        if ((s = add("std::")) || (s = unqualified_name(suppress))) return s;
      } else if ((s = substitution(encode_return_type))) {
        return s;
      }
      if (peek() == 'I') {
        // The template's bare name becomes an entry before its arguments are read, so that entries
        // made by the arguments are numbered after it. A name that came from a substitution gets
        // no second entry.
        if (std_form && (s = add_substitution(start, false))) return s;
        if ((s = template_args())) return s;
        encode_return_type = !suppress;
      } else {
        encode_return_type = false;
      }
      return nullptr;
    }
    default:
      if ((s = unqualified_name(suppress))) return s;
      if (peek() == 'I') {
        if ((s = add_substitution(start, false)) || (s = template_args())) return s;
        encode_return_type = !suppress;
      } else {
        encode_return_type = false;
      }
      return nullptr;
  }
}

Status abi_demangler::nested_name(bool &encode_return_type) {
  Status s;
  if ((s = expect('N'))) return s;
  char c = peek();
  if (c == 'r' || c == 'V' || c == 'K') {
    // The qualifiers end the text; the rest of the name and the parameter
    // list are written in front of them.
    std::string cv;
    // For "NK1A1fE" followed by "v" the text is first " const" with caret -6; "A::f" and later
    // "()" go in ahead of it, giving "A::f() const".
    if ((s = cv_qualifiers(cv)) || (s = add(" ")) || (s = add(cv))) return s;
    shift_caret(-static_cast<long>(cv.size() + 1));
  }
  if ((s = prefix(encode_return_type))) return s;
  return expect('E');
}

// Reads components up to the 'E', which nested_name() consumes. The text so far becomes an entry
// after each component but the last: "N1A1B1fE" stores "A" and "A::B".
Status abi_demangler::prefix(bool &encode_return_type) {
  size_t start = caret_pos();
  bool nested = false;
  bool suppress = false;
  Status s;
  for (;;) {
    if (at_end()) return "Unexpected end of name in <compound-name>.";
    char c = peek();
    // A constructor or conversion operator keeps the flag through the template arguments right
    // after it; another component clears it.
    if (c != 'I') suppress = false;
    if (is_digit(c) || is_lower(c) || c == 'C' || c == 'D' || c == 'S') {
      if (nested) {
        if ((s = add(scope()))) return s;
      }
      nested = true;
      if (c == 'S') {
        s = substitution(encode_return_type);
      } else {
        s = unqualified_name(suppress);
        encode_return_type = false;
      }
    } else if (c == 'Z') {
      s = local_name();
    } else if (c == 'I') {
      s = template_args();
      encode_return_type = !suppress;
    } else if (c == 'E') {
      return nullptr;
    } else {
      return "Unexpected character in <compound-name>.";
    }
    if (s) return s;
    // A substitution is in the table already. The complete name is left to the caller: type()
    // stores it, while the name of a function is not an entry.
    if (c != 'S' && peek() != 'E')
      if ((s = add_substitution(start, encode_return_type))) return s;
  }
}

Status abi_demangler::unqualified_name(bool &suppress_return_type) {
  char c = peek();
  if (is_digit(c)) return source_name();
  if (is_lower(c)) {
    // A conversion operator names its result type; it has no return type.
    if (c == 'c' && peek(1) == 'v') suppress_return_type = true;
    int operands;
    return operator_name(false, operands);
  }
  if (c == 'C' || c == 'D') {
    if (c == 'C') suppress_return_type = true;
    return ctor_dtor_name();
  }
  return "Unexpected character in <unqualified-name>.";
}

// "3foo" reads the length 3 and then that many characters. Text without a digit reads as length 0
// and is refused, and a length beyond the end of the name is refused by identifier().
Status abi_demangler::source_name() {
  long length;
  if (Status s = number(length, 10, false)) return s;
  if (length == 0) return "Zero length in <source-name>.";
  if (Status s = identifier(length, last_source_name_)) return s;
  return add(last_source_name_);
}

// Keeps the digits as text, so a value too large for a long still prints exactly. A leading 'n'
// means minus: "n8" gives "-8". Finding no digits still counts as success, so callers that need
// one must check.
Status abi_demangler::number_literally(std::string &out, int base, bool is_signed) {
  if (base != 10 && base != 36) return "Internal error.";
  if (is_signed && peek() == 'n') {
    out += '-';
    advance();
  }
  for (;;) {
    char c = peek();
    if (!is_digit(c) && !(base == 36 && is_upper(c))) return nullptr;
    out += c;
    advance();
    if (out.size() > name_.size()) return kTooComplex;
  }
}

Status abi_demangler::number(long &value, int base, bool is_signed) {
  std::string text;
  if (Status s = number_literally(text, base, is_signed)) return s;
  // Empty text gives 0 and a value out of range gives the largest long; neither is an error here.
  value = strtol(text.c_str(), nullptr, base);
  return nullptr;
}

Status abi_demangler::identifier(long length, std::string &out) {
  out.clear();
  while (length > 0) {
    if (at_end()) return "Unexpected end of name in <identifier>.";
    if (length >= 3 && peek(0) == '_' && peek(1) == '_' && peek(2) == 'U') {
      // "__U" hex-digits "_" within the identifier stands for one character.
      long k = 3;
      unsigned value = 0;
      // For "__U41_" k stops at 5 with value 0x41, which yields 'A' and uses up 6 of the
      // identifier's length.
      for (; k < length && isxdigit(static_cast<unsigned char>(peek(k))); ++k) {
        char h = peek(k);
        value = value * 16 + (is_digit(h) ? h - '0' : (tolower(h) - 'a' + 10));
      }
      if (k >= length || peek(k) != '_') return "Error.";
      // Without hex digits the three characters stand for themselves, and the "_" after them is
      // dropped.
      if (k == 3)
        out += "__U";
      else
        out += static_cast<char>(value & 0xff);
      advance(k + 1);
      length -= k + 1;
      continue;
    }
    out += next();
    --length;
  }
  // Matches the name given to an unnamed namespace, such as "_GLOBAL__N_1", where the character
  // before 'N' may be any of three.
  if (out.size() >= 10 && out.compare(0, 8, "_GLOBAL_") == 0 &&
      (out[8] == '.' || out[8] == '_' || out[8] == '$') && out[9] == 'N')
    out = "(anonymous namespace)";
  return nullptr;
}

// Takes two characters without a test; past the end they are '\0' and match no row. short_name
// drops the word "operator" from the table's operators, as expressions need just the symbol.
Status abi_demangler::operator_name(bool short_name, int &operands) {
  char c0 = next();
  char c1 = next();
  Status s;
  // The digit was consumed as part of the code, so source_name() starts at the length that
  // follows.
  if (c0 == 'v' && is_digit(c1)) {
    operands = 0;
    if ((s = add("operator "))) return s;
    return source_name();
  }
  if (c0 == 'c' && c1 == 'v') {
    operands = 0;
    if ((s = add("operator "))) return s;
    // The result type comes right after the code: "cvi" reads "operator int".
    return type();
  }
  // Same text as "sz", but its operand is a type; expression() checks for the same two letters to
  // read it as one.
  if (c0 == 's' && c1 == 't') {
    operands = 1;
    return add(" sizeof");
  }
  for (const operator_row &row : kOperators) {
    if (row.code[0] == c0 && row.code[1] == c1) {
      operands = row.operands;
      if (!short_name && (s = add("operator"))) return s;
      return add(row.text);
    }
  }
  return "Unknown code in <operator-name>.";
}

Status abi_demangler::ctor_dtor_name() {
  Status s;
  if (next() == 'C') {
    char kind = next();
    if (kind < '1' || kind > '3') return "Unrecognized constructor.";
    ctor_kind_ = kind - '0';
    // After "1A", the code "C1" writes "A" once more, and with the scope from prefix() the name
    // reads "A::A".
    if ((s = add(last_source_name_))) return s;
    if (verbose) {
      if ((s = add("[")) || (s = add(kCtorKinds[ctor_kind_ - 1])) || (s = add("]"))) return s;
    }
    return nullptr;
  }
  char kind = next();
  if (kind < '0' || kind > '2') return "Unrecognized destructor.";
  // Raised by 1 so that 0 can mean no destructor: D0, D1 and D2 become 1, 2 and 3.
  dtor_kind_ = kind - '0' + 1;
  if ((s = add("~")) || (s = add(last_source_name_))) return s;
  if (verbose) {
    if ((s = add(" [")) || (s = add(kDtorKinds[dtor_kind_ - 1])) || (s = add("]"))) return s;
  }
  return nullptr;
}

// encoding() has checked that the first letter is 'G' or 'T'. Tables and type information take a
// type, guard variables and reference temporaries a name, and thunks the complete encoding of the
// function they lead to.
Status abi_demangler::special_name() {
  Status s;
  bool unused = false;
  if (next() == 'G') {
    switch (next()) {
      case 'V':
        if ((s = add("guard variable for "))) return s;
        return name(unused);
      case 'R':
        if ((s = add("reference temporary for "))) return s;
        return name(unused);
      default:
        return "Unrecognized <special-name>.";
    }
  }
  const char *type_prefix = nullptr;
  char c = next();
  switch (c) {
    case 'V': type_prefix = "vtable for "; break;
    case 'T': type_prefix = "VTT for "; break;
    case 'I': type_prefix = "typeinfo for "; break;
    case 'F': type_prefix = "typeinfo fn for "; break;
    case 'S': type_prefix = "typeinfo name for "; break;
    case 'J': type_prefix = "java Class for "; break;
    default: break;
  }
  if (type_prefix) {
    if ((s = add(type_prefix))) return s;
    return type();
  }
  switch (c) {
    case 'h':
      // "Thn8_N1A1fEv" gives "non-virtual thunk to A::f()", and in verbose mode "non-virtual thunk
      // [nv:-8] to A::f()".
      if ((s = add("non-virtual thunk")) || (s = nv_offset()) || (s = expect('_')) ||
          (s = add(" to ")))
        return s;
      return encoding();
    case 'v':
      if ((s = add("virtual thunk")) || (s = v_offset()) || (s = expect('_')) ||
          (s = add(" to ")))
        return s;
      return encoding();
    case 'c':
      // Two offsets follow, for the object and for the returned pointer. call_offset() consumes
      // the '_' after each, so none is expected here.
      if ((s = add("covariant return thunk")) || (s = call_offset()) || (s = call_offset()) ||
          (s = add(" to ")))
        return s;
      return encoding();
    case 'C': {
      // The complete class comes first in the name but last in the text.
      if ((s = add("construction vtable for "))) return s;
      // "TC1D0_1B" sets "D" aside, reads the offset 0 and then "B", for "construction vtable for
      // B-in-D".
      push();
      s = type();
      std::string derived = pop();
      if (s) return s;
      std::string offset;
      if ((s = number_literally(offset, 10, true)) || (s = expect('_')) || (s = type()) ||
          (s = add("-in-")) || (s = add(derived)))
        return s;
      if (verbose && ((s = add(" ")) || (s = add(offset)))) return s;
      return nullptr;
    }
    default:
      return "Unrecognized <special-name>.";
  }
}

// The number is consumed in every mode, since reading has to go on after it, and shown only in
// verbose mode.
Status abi_demangler::nv_offset() {
  std::string offset;
  Status s;
  if ((s = number_literally(offset, 10, true))) return s;
  if (verbose && ((s = add(" [nv:")) || (s = add(offset)) || (s = add("]")))) return s;
  return nullptr;
}

Status abi_demangler::v_offset() {
  std::string offset, vcall;
  Status s;
  // "n8_n24" is consumed as a pair and shows as " [v:-8,-24]" in verbose mode.
  if ((s = number_literally(offset, 10, true)) || (s = expect('_')) ||
      (s = number_literally(vcall, 10, true)))
    return s;
  if (verbose && ((s = add(" [v:")) || (s = add(offset)) || (s = add(",")) || (s = add(vcall)) ||
                  (s = add("]"))))
    return s;
  return nullptr;
}

Status abi_demangler::call_offset() {
  Status s;
  switch (next()) {
    case 'h': s = nv_offset(); break;
    case 'v': s = v_offset(); break;
    default: return "Unrecognized <call-offset>.";
  }
  if (s) return s;
  return expect('_');
}

// "Z1fvE1x" gives "f()::x": the encoding of the enclosing function runs up to 'E', and the entity
// inside it follows.
Status abi_demangler::local_name() {
  Status s;
  if ((s = expect('Z')) || (s = encoding()) || (s = expect('E')) || (s = add("::"))) return s;
  if (peek() == 's') {
    advance();
    if ((s = add("string literal"))) return s;
    return discriminator(true);
  }
  bool unused = false;
  if ((s = name(unused))) return s;
  return discriminator(false);
}

Status abi_demangler::discriminator(bool show_absent) {
  Status s;
  if (peek() == '_') {
    advance();
    if (!is_digit(peek())) return "Error.";
    long n;
    if ((s = number(n, 10, false))) return s;
    // The first entity of a name carries no discriminator, so "_0" is the second and shows as
    // "#1".
    std::string ordinal = std::to_string(static_cast<unsigned long>(n) + 1);
    if (verbose && ((s = add(" [#")) || (s = add(ordinal)) || (s = add("]")))) return s;
    return nullptr;
  }
  if (show_absent && verbose) return add(" [#0]");
  return nullptr;
}

Status abi_demangler::substitution(bool &is_template) {
  Status s;
  if ((s = expect('S'))) return s;
  char c = peek();
  if (c == '_' || is_digit(c) || is_upper(c)) {
    size_t index = 0;
    if (c != '_') {
      long seq;
      if ((s = number(seq, 36, false))) return s;
      // "S_" is entry 0, so written numbers start one higher: "S0_" is 1, and "SA_" is 10 + 1 =
      // 11.
      index = static_cast<unsigned long>(seq) + 1;
    }
    if ((s = expect('_'))) return s;
    if (index >= substitutions_.size()) return "Substitution number out of range.";
    // Copied first: adding may grow the table that holds the text.
    substitution_entry entry = substitutions_[index];
    is_template = entry.is_template;
    return add(entry.text);
  }
  advance();
  for (const special_substitution &row : kSpecialSubstitutions) {
    if (row.code != c) continue;
    // A constructor may follow the abbreviation and repeat this name. The row for "St" has none
    // and keeps the earlier one.
    if (row.source_name) last_source_name_ = verbose ? row.verbose_source_name : row.source_name;
    if (row.is_template >= 0) is_template = row.is_template;
    return add(verbose ? row.verbose_text : row.text);
  }
  return "Unrecognized <substitution>.";
}

// ---- Types, template arguments and expressions -------------------------

Status abi_demangler::type() {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  size_t start = caret_pos();
  size_t saved_lists = arg_lists_.size();
  // Says whether the text becomes a new entry at the end. Built-in types and plain substitutions
  // clear it because they get no new entry, and pointers because pointer_like_type() stores its
  // own.
  bool candidate = true;
  bool is_template = false;
  Status s = nullptr;
  char c = peek();
  if (is_digit(c) || c == 'N' || c == 'Z') {
    s = name(is_template);
  } else if (is_lower(c) && c != 'r') {
    s = builtin_type();
    candidate = false;
  } else if (c == 'r' || c == 'V' || c == 'K') {
    // The qualifiers follow the type they qualify: "char const".
    std::string cv;
    // "Kc" writes "const" and moves the caret to -5, then a space for -6, and "char" goes in ahead
    // for "char const". The caret is put back before add_substitution() runs, so the entry
    // includes the qualifiers.
    long old_caret = top().caret;
    if (!(s = cv_qualifiers(cv)) && !(s = add(cv))) {
      shift_caret(-static_cast<long>(cv.size()));
      if (!(s = add(" "))) {
        shift_caret(-1);
        s = type();
        top().caret = old_caret;
      }
    }
  } else if (c == 'F') {
    s = "Non-pointer or -reference function type.";
  } else if (c == 'A') {
    s = array_type(nullptr);
  } else if (c == 'T') {
    s = template_param();
    if (!s && peek() == 'I') {
      // A parameter followed by arguments names a template, and its text without them is an entry
      // of its own.
      if (!(s = add_substitution(start, false))) s = template_args();
    }
  } else if (c == 'S') {
    char n = peek(1);
    if (is_digit(n) || n == '_') {
      s = substitution(is_template);
      if (!s) {
        // With arguments the text is a new type; alone it is in the table already.
        if (peek() == 'I')
          s = template_args();
        else
          candidate = false;
      }
    } else {
      // "Ss" alone is a whole type already in the table; "SaIcE" is a new one.
      size_t from = pos_;
      s = name(is_template);
      if (pos_ == from + 2) candidate = false;
    }
  } else if (c == 'P' || c == 'R' || c == 'M') {
    size_t insert_pos = 0;
    s = pointer_like_type(insert_pos);
    candidate = false;
  } else if (c == 'C' || c == 'G') {
    advance();
    if (!(s = add(c == 'C' ? "complex " : "imaginary "))) s = type();
  } else if (c == 'U') {
    advance();
    if (!(s = source_name()) && !(s = add(" "))) s = type();
  } else {
    s = "Unexpected character in <type>.";
  }
  if (!s && candidate) s = add_substitution(start, is_template);
  // Lists of class templates within this type must not hide the enclosing function's list from the
  // parameters that follow.
  pop_arg_lists(saved_lists);
  return s;
}

// Reads pointers, references, pointers to members and what they point to;
// INSERT_POS comes back as the place where an outer "*" or "&" belongs.
Status abi_demangler::pointer_like_type(size_t &insert_pos) {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  size_t start = caret_pos();
  Status s;
  switch (peek()) {
    case 'P':
    case 'R': {
      char c = next();
      // Works from the inside out: for "PFivE" this call leaves "int ()()" and insert_pos 5, the
      // "*" goes there for "int (*)()", and insert_pos becomes 6, where an outer "*" would follow.
      if ((s = pointer_like_type(insert_pos))) return s;
      // Java style shows no "*" for a pointer, while a reference keeps its "&".
      if (c == 'R' || style_ != kJavaStyle) {
        if ((s = insert(insert_pos, c == 'P' ? "*" : "&"))) return s;
      }
      ++insert_pos;
      break;
    }
    case 'M': {
      advance();
      // The class is encoded first but printed after the member's type, so it waits in a string of
      // its own.
      push();
      s = type();
      std::string class_type = pop();
      if (s) return s;
      if (peek() == 'F') {
        if ((s = pointer_like_type(insert_pos))) return s;
      } else if (peek() == 'A') {
        if ((s = array_type(&insert_pos))) return s;
      } else {
        if ((s = type())) return s;
        if (previous_char() != ' ' && (s = add(" "))) return s;
        insert_pos = caret_pos();
      }
      // Both go in at the same position, the class second so that it lands in front: "M1Ai" turns
      // "int " into "int A::*".
      if ((s = insert(insert_pos, "::*")) || (s = insert(insert_pos, class_type))) return s;
      insert_pos += class_type.size() + 3;
      break;
    }
    case 'F':
      // The empty parentheses give the "*" its place. function_type() puts the return type in
      // front of them and moves insert_pos along to the "(", and the increment below steps inside.
      insert_pos = caret_pos();
      if ((s = add("()")) || (s = function_type(&insert_pos))) return s;
      ++insert_pos;
      break;
    case 'A':
      if ((s = array_type(&insert_pos))) return s;
      break;
    default:
      // The underlying type is its own substitution candidate already.
      if ((s = type())) return s;
      insert_pos = caret_pos();
      return nullptr;
  }
  // Every level is an entry, the innermost first: "PPc" stores "char*" and then "char**".
  return add_substitution(start, false);
}

Status abi_demangler::builtin_type() {
  char c = peek();
  // 'u' introduces a type known by name instead of by a code from the table.
  if (c == 'u') {
    advance();
    return source_name();
  }
  if (!is_lower(c)) return "Non-alphabetic <builtin-type> code.";
  advance();
  for (const builtin_row &row : kBuiltinTypes)
    if (row.code == c) return add(style_ == kJavaStyle ? row.java_text : row.text);
  return "Unrecognized <builtin-type> code.";
}

// Collects the words in the order read without writing them, since the callers place them
// differently: "VK" gives "volatile const".
Status abi_demangler::cv_qualifiers(std::string &out) {
  for (;;) {
    const char *word;
    switch (peek()) {
      case 'r': word = "restrict"; break;
      case 'V': word = "volatile"; break;
      case 'K': word = "const"; break;
      default: return nullptr;
    }
    advance();
    if (!out.empty()) out += ' ';
    out += word;
  }
}

Status abi_demangler::function_type(size_t *return_pos) {
  Status s;
  if ((s = expect('F'))) return s;
  // 'Y' marks C linkage; it is consumed in every mode but shown only in verbose mode.
  if (peek() == 'Y') {
    advance();
    if (verbose && (s = add(" [extern \"C\"] "))) return s;
  }
  if ((s = bare_function_type(return_pos))) return s;
  return expect('E');
}

// With return_pos the first type is the return type: it goes in at that position, which then moves
// past it. Without return_pos all types are parameters. At least one parameter has to be encoded,
// "v" when the function takes none.
Status abi_demangler::bare_function_type(size_t *return_pos) {
  Status s;
  if ((s = add("("))) return s;
  bool read_return = false;
  int parameters = 0;
  int printed = 0;
  while (!at_end() && peek() != 'E') {
    if (return_pos && !read_return) {
      // Read into a string of its own, because it belongs ahead of the "(" already written.
      push();
      s = type();
      std::string return_type = pop();
      if (s) return s;
      // One space must part the type from what follows, unless the text already ends in one.
      if (!return_type.empty() && return_type.back() != ' ') return_type += ' ';
      if ((s = insert(*return_pos, return_type))) return s;
      *return_pos += return_type.size();
      read_return = true;
      continue;
    }
    ++parameters;
    // A lone "v" is the empty parameter list: "f()", not "f(void)".
    if (peek() == 'v') {
      advance();
      continue;
    }
    // printed counts just the parameters shown, so a skipped "v" causes no comma.
    if (printed++ > 0 && (s = add(", "))) return s;
    if ((s = type())) return s;
  }
  if ((s = add(")"))) return s;
  if (return_pos && !read_return) return "Missing function return type.";
  if (parameters == 0) return "Missing function parameter.";
  return nullptr;
}

// The bound is encoded before the element type but printed after it: "A3_i" gives "int[3]". "A_i"
// has no bound and gives "int[]".
Status abi_demangler::array_type(size_t *pointer_pos) {
  Status s;
  if ((s = expect('A'))) return s;
  std::string bound;
  if (is_digit(peek())) {
    if ((s = number_literally(bound, 10, false))) return s;
  } else if (peek() != '_') {
    push();
    s = expression();
    bound = pop();
    if (s) return s;
  }
  if ((s = expect('_')) || (s = type())) return s;
  if (pointer_pos) {
    // For "PA3_i" the text is now "int () ", 7 characters; 7 - 2 = 5 lies between the parentheses,
    // so the caller's "*" makes it "int (*) [3]".
    if ((s = add(" () "))) return s;
    *pointer_pos = caret_pos() - 2;
  }
  if ((s = add("[")) || (s = add(bound))) return s;
  return add("]");
}

Status abi_demangler::template_param() {
  if (arg_lists_.empty()) return "Template parameter outside of template.";
  Status s;
  if ((s = expect('T'))) return s;
  size_t index = 0;
  if (peek() != '_') {
    long n;
    if ((s = number(n, 10, false))) return s;
    // "T_" is argument 0, so "T0_" is argument 1.
    index = static_cast<unsigned long>(n) + 1;
  }
  if ((s = expect('_'))) return s;
  const arg_list &list = arg_lists_.back();
  if (index >= list.size()) return "Template parameter number out of bounds.";
  std::string arg = list[index];
  return add(arg);
}

Status abi_demangler::template_args() {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  // Stays out of arg_lists_ until it is complete, so that a parameter used among the arguments
  // refers to the enclosing template.
  arg_list list;
  // Arguments have their own source names; a constructor after the list
  // still repeats the template's.
  std::string saved_source_name = std::move(last_source_name_);
  last_source_name_.clear();
  Status s;
  if ((s = expect('I')) || (s = add_separated('<'))) return s;
  bool first = true;
  // An unclosed list cannot loop: at the end of the name peek() gives '\0', which template_arg()
  // refuses.
  while (peek() != 'E') {
    if (!first && (s = add(", "))) return s;
    first = false;
    // Each argument is built separately, because its text goes both to the output and into the
    // list.
    push();
    s = template_arg();
    std::string arg = pop();
    if (s) return s;
    if ((s = add(arg))) return s;
    list.push_back(std::move(arg));
  }
  if ((s = add_separated('>')) || (s = expect('E'))) return s;
  last_source_name_ = std::move(saved_source_name);
  // Left in place for the parameters that follow; the surrounding encoding() or type() removes it.
  arg_lists_.push_back(std::move(list));
  return nullptr;
}

// A literal or an expression is closed by an 'E' of its own, which is consumed here; a type ends
// by itself.
Status abi_demangler::template_arg() {
  Status s;
  switch (peek()) {
    case 'L':
      advance();
      if (peek() == 'Z') {
        advance();
        s = encoding();
      } else {
        s = literal();
      }
      if (s) return s;
      return expect('E');
    case 'X':
      advance();
      if ((s = expression())) return s;
      return expect('E');
    default:
      return type();
  }
}

// Starts after the 'L' and leaves the 'E' to the caller. "b1" gives "true", "in5" gives "-5" and
// "l5" gives "5l"; "x5" takes the cast form "(long long)5", which verbose mode uses for all types.
Status abi_demangler::literal() {
  Status s;
  char c = peek();
  if (!verbose && is_lower(c)) {
    char display = literal_display(c);
    if (display == 'b') {
      advance();
      switch (next()) {
        case '0': return add("false");
        case '1': return add("true");
        default: return "Unrecognized bool constant.";
      }
    }
    if (display == 'i' || display == 'l') {
      advance();
      std::string value;
      if ((s = number_literally(value, 10, true)) || (s = add(value))) return s;
      return display == 'l' ? add("l") : nullptr;
    }
  }
  std::string value;
  if ((s = add("(")) || (s = type()) || (s = add(")")) ||
      (s = number_literally(value, 10, true)))
    return s;
  return add(value);
}

// "plLi1ELi2E" gives "(1)+(2)" and "ngLi1E" gives "-(1)"; "qu" with three operands has the form
// "(a)?(b):(c)".
Status abi_demangler::expression() {
  depth_guard depth(depth_);
  if (depth.too_deep()) return kTooComplex;
  char c = peek();
  if (c == 'L' || c == 'T') return primary_expression();
  if (c == 's' && peek(1) == 'r') return scope_expression();
  bool sizeof_type = c == 's' && peek(1) == 't';
  int operands = 0;
  // The operator is encoded before its operands, so its text waits in op until the first of two or
  // three is written.
  push();
  Status s = operator_name(true, operands);
  std::string op = pop();
  if (s) return s;
  if (operands > 1 && ((s = add("(")) || (s = expression()) || (s = add(")")))) return s;
  if ((s = add(op)) || (s = add("("))) return s;
  if ((s = sizeof_type ? type() : expression()) || (s = add(")"))) return s;
  if (operands == 3 && ((s = add(":(")) || (s = expression()) || (s = add(")")))) return s;
  return nullptr;
}

Status abi_demangler::scope_expression() {
  Status s;
  // Passes over the "sr" that expression() has already checked.
  advance(2);
  if ((s = type()) || (s = add("::"))) return s;
  return encoding();
}

Status abi_demangler::primary_expression() {
  Status s;
  if (peek() == 'T') return template_param();
  if ((s = expect('L'))) return s;
  // "L_Z1fvE" wraps a complete mangled name and anything else is a literal; both stop before the
  // closing 'E'.
  s = peek() == '_' ? mangled_name() : literal();
  if (s) return s;
  return expect('E');
}

// ---- Entry points -------------------------------------------------------

bool is_abi_name(const char *name) { return name[0] == '_' && name[1] == 'Z'; }

// Text that is no mangled name, or is just "_Z", is copied unchanged and counts as success. On a
// refusal out keeps its old content.
Status abi_demangle_name_into(const char *name, std::string &out, int style) {
  size_t length = strlen(name);
  if (length <= 2 || !is_abi_name(name)) {
    out = name;
    return nullptr;
  }
  abi_demangler d(std::string_view(name, length), style);
  if (Status s = d.mangled_name()) return s;
  out = d.result();
  return nullptr;
}

// Reads a type without the "_Z" prefix: "PKc" gives "char const*".
Status abi_demangle_type_into(const char *name, std::string &out) {
  abi_demangler d(name, DEMANGLE_STYLE_KAVO_V3);
  if (Status s = d.type()) return s;
  out = d.result();
  return nullptr;
}

[[noreturn]] void allocation_failed() {
  fputs("Memory allocation failed.\n", stderr);
  abort();
}

// Java arrays are the template JArray: "JArray<JArray<int> >" is "int[][]".
std::string rewrite_java_arrays(const std::string &text) {
  static constexpr std::string_view kOpen = "JArray<";
  if (text.find(kOpen) == std::string::npos) return text;
  std::string out;
  size_t next = 0;
  int nesting = 0;
  // Each turn takes whichever comes first, an opening "JArray<" or, while one is open, a '>'. For
  // "JArray<JArray<int> >" next goes to 7, 14, 18 and 20: the first '>' writes "int[]", the second
  // drops the space before it and adds "[]".
  while (next < text.size()) {
    size_t open = text.find(kOpen, next);
    size_t close = nesting > 0 ? text.find('>', next) : std::string::npos;
    if (open != std::string::npos && (close == std::string::npos || close > open)) {
      ++nesting;
      out.append(text, next, open - next);
      next = open + kOpen.size();
    } else if (close != std::string::npos) {
      --nesting;
      if (text[next] != ' ') out.append(text, next, close - next);
      out += "[]";
      next = close + 1;
    } else {
      out.append(text, next, std::string::npos);
      break;
    }
  }
  return out;
}

// Demangles the whole name just to learn which codes it contains. A refused name gives 0, as does
// one without such a code; "_ZN1AC2Ev" gives 2 when ctor is set.
int abi_kind(const char *name, bool ctor) {
  if (!is_abi_name(name)) return 0;
  abi_demangler d(name, DEMANGLE_STYLE_KAVO_V3);
  if (d.mangled_name()) return 0;
  return ctor ? d.ctor_kind() : d.dtor_kind();
}

}  // namespace

// The result is a malloc block that the caller frees. Null means that the name was refused, or
// that it lacks "_Z" and DEMANGLE_TYPES is not set; with that option such text is read as a type,
// so "i" gives "int".
char *abi_demangle(const char *name, int options) {
  verbose = (options & DEMANGLE_VERBOSE) != 0;
  std::string out;
  Status s;
  if (is_abi_name(name))
    s = abi_demangle_name_into(name, out, 0);
  else if (options & DEMANGLE_TYPES)
    s = abi_demangle_type_into(name, out);
  else
    return nullptr;
  if (s == kAllocationFailed) allocation_failed();
  if (s) return nullptr;
  return strdup_or_die(out.c_str());
}

// Unlike in abi_demangle, a name without "_Z" comes back as a copy instead of null. Arrays are
// rewritten on the finished text.
char *abi_demangle_java(const char *name) {
  std::string out;
  Status s = abi_demangle_name_into(name, out, kJavaStyle);
  if (s == kAllocationFailed) allocation_failed();
  if (s) return nullptr;
  return strdup_or_die(rewrite_java_arrays(out).c_str());
}

int abi_ctor_kind(const char *name) { return abi_kind(name, true); }
int abi_dtor_kind(const char *name) { return abi_kind(name, false); }
