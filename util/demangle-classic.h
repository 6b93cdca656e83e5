// The classic demangler: the older manglings of styles auto, kavo, lucid,
// arm, hp and edg. Internal to the utility library; the programs go through
// demangle_symbol (util/demangle.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The state of one classic demangling.
struct demangle_work {
  int options = 0;
  std::vector<std::string> types;   // mangled argument types, for "T" and "N"
  std::vector<std::string> ktypes;  // qualified and class names, for "K"
  // Class and template names, for "B": a slot is reserved before its name
  // is read and stays empty until the name is complete.
  std::vector<std::optional<std::string>> btypes;
  int constructors = 0;
  int destructors = 0;
  bool static_member = false;
  int template_start = 0;  // -1: not yet set in this class name
  int type_quals = 0;
  bool import_stub = false;
  std::optional<std::vector<std::string>> template_args;
  int forgetting_types = 0;
  std::optional<std::string> previous_argument;
  int repeats = 0;
};

// A read position in a mangled name; reading past the end gives '\0'.
struct demangle_cursor {
  std::string_view text;
  size_t pos = 0;

  char peek(size_t k = 0) const { return pos + k < text.size() ? text[pos + k] : '\0'; }
  bool at_end() const { return pos >= text.size(); }
  size_t left() const { return pos < text.size() ? text.size() - pos : 0; }
  std::string_view rest() const { return text.substr(pos < text.size() ? pos : text.size()); }
  std::string_view take(size_t n) const { return rest().substr(0, n); }
  void advance(size_t n = 1) { pos = n < left() ? pos + n : text.size(); }
  bool starts_with(std::string_view s) const { return rest().substr(0, s.size()) == s; }
};

// Counts of the classic mangling (see util/demangle.cc).
int demangle_count(demangle_cursor &c);
int demangle_count_with_underscores(demangle_cursor &c);
bool demangle_short_count(demangle_cursor &c, int &count);

int demangle_qualifier_code(char c);
const char *demangle_qualifier_text(int quals);
bool is_demangle_marker(char c);

struct demangle_operator_row {
  const char *code;
  const char *text;
  int flags;  // DEMANGLE_ANSI for the ANSI rows
};
extern const demangle_operator_row demangle_operators[79];

char *demangle_classic(demangle_work &work, const char *name);

// Type kinds: what a type read tells the value reader of a template argument.
enum type_kind { TK_NONE, TK_POINTER, TK_REFERENCE, TK_INTEGRAL, TK_BOOL, TK_CHAR, TK_REAL };

class classic_demangler {
 public:
  explicit classic_demangler(demangle_work &work) : work_(work) {}

  bool run(demangle_cursor &c, std::string &decl);
  bool special_names(demangle_cursor &c, std::string &decl);
  int type(demangle_cursor &c, std::string &result);

  // Templates, template values and the arm-family forms.
  bool template_name(demangle_cursor &c, std::string &out, std::string *bare_name, bool as_type,
                     bool remember);
  bool template_template_param(demangle_cursor &c, std::string &out);
  bool template_value(demangle_cursor &c, std::string &out, int kind);
  bool name_reader(demangle_cursor &c, size_t n, std::string &out);

 private:
  bool kavo_like() const;
  bool arm_family() const;
  bool style(int bits) const;
  const char *scope() const;

  bool prefix(demangle_cursor &c, std::string &decl);
  bool vtable_form(demangle_cursor &c, std::string &decl);
  bool function_splits(demangle_cursor &c, std::string &decl, size_t scan);
  void function_name(demangle_cursor &c, std::string &decl, size_t scan);
  bool type_part(demangle_cursor &c, std::string &decl);
  bool class_name(demangle_cursor &c, std::string &out);
  bool class_(demangle_cursor &c, std::string &decl);
  bool qualified(demangle_cursor &c, std::string &result, bool for_function, bool append);
  int fundamental_type(demangle_cursor &c, std::string &result);
  bool arguments(demangle_cursor &c, std::string &decl);
  bool nested_arguments(demangle_cursor &c, std::string &decl);
  bool one_argument(demangle_cursor &c, std::string &result);
  bool demangle_piece(demangle_cursor &c, size_t n, std::string &out);

  bool integral_value(demangle_cursor &c, std::string &out);
  bool real_value(demangle_cursor &c, std::string &out);
  bool expression(demangle_cursor &c, std::string &out, int kind);
  bool template_param_value(demangle_cursor &c, std::string &out);
  bool hp_constant(demangle_cursor &c, std::string &out);
  bool hp_literal(demangle_cursor &c, std::string &out);
  bool arm_template_marker(std::string_view name, size_t &anchor, size_t &args);

  size_t reserve_btype();
  void remember_btype(std::string_view text, size_t slot);
  void remember_type(std::string_view mangled);
  void remember_ktype(std::string_view text);
  void forget_types();

  demangle_work &work_;
};

// Limits shared by a demangling and the demanglings it starts for pieces
// of its name: depth bounds the recursion, the byte budget bounds the text
// built (back-references can double it at every step).
namespace classic_limits {
bool enter();  // false when too deep; pair every call with leave()
void leave();
void spend(size_t n);
bool exhausted();
bool outermost();
void reset();
}  // namespace classic_limits

class classic_depth {
 public:
  classic_depth() : ok_(classic_limits::enter()) {}
  ~classic_depth() { classic_limits::leave(); }
  bool too_deep() const { return !ok_; }

 private:
  bool ok_;
};

// Text building that charges the budget.
void text_append(std::string &dst, std::string_view src);
void text_prepend(std::string &dst, std::string_view src);
void text_append_blank(std::string &dst);
