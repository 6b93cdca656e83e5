// The classic demangler: names, declarations and types.
//
// The engine reads the name left to right and builds the declaration by
// appending and prepending: the class of a member function is only known
// after its name, the return type of a template function after its class.
// Lists of types already seen serve the back-references "T", "N", "K" and
// "B"; a back-reference continues reading in the remembered mangled text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/demangle-classic.h"
#include "util/demangle.h"

namespace classic_limits {
namespace {
// Depth and spent text are plain globals shared by all running demangles, including those started
// from within another. Limits therefore hold for the whole nest of calls, and only one thread may
// demangle at a time.
constexpr int kDepthLimit = 192;
// About two million units, charged for text handled rather than for the length of the result. A
// short name can expand enormously through back-references, and this ends such a run.
constexpr size_t kBudget = size_t(1) << 21;
int depth = 0;
size_t spent = 0;
}  // namespace

// The depth goes up even when the answer is false, so each call needs a matching leave() whatever
// it returned.
bool enter() { return ++depth <= kDepthLimit; }
void leave() { --depth; }
// The extra unit makes empty strings cost something, so a loop that adds no text still uses up the
// budget.
void spend(size_t n) { spent += n + 1; }
bool exhausted() { return spent > kBudget; }
bool outermost() { return depth == 0; }
void reset() { spent = 0; }
}  // namespace classic_limits

// Once the budget is spent the text is silently dropped. Callers notice through exhausted(), and
// demangle_classic() then returns null rather than a shortened name.
void text_append(std::string &dst, std::string_view src) {
  classic_limits::spend(src.size());
  if (!classic_limits::exhausted()) dst.append(src);
}

// The length of dst is charged as well because inserting at the front moves all of it: adding one
// character to a text of 1000 costs 1002 units.
void text_prepend(std::string &dst, std::string_view src) {
  classic_limits::spend(src.size() + dst.size());
  if (!classic_limits::exhausted()) dst.insert(0, src);
}

void text_append_blank(std::string &dst) {
  if (!dst.empty()) text_append(dst, " ");
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The first operator row whose code is exactly CODE.
const demangle_operator_row *find_operator(std::string_view code) {
  for (const demangle_operator_row &row : demangle_operators)
    if (code == row.code) return &row;
  return nullptr;
}

}  // namespace

// Demangles one complete name and returns a string the caller must free, or null for a null or
// empty name, a failed read or a spent budget. It can be entered again with the same work object,
// as special_names() does for the target of a thunk.
char *demangle_classic(demangle_work &work, const char *name) {
  // The budget starts afresh for an outermost call only. A nested call goes on spending what the
  // outer one has left.
  if (classic_limits::outermost()) classic_limits::reset();
  // These values belong to the name being read. They are put back at the end so that a nested run
  // doesn't disturb the counts of the run around it.
  int saved_constructors = work.constructors;
  int saved_destructors = work.destructors;
  bool saved_static = work.static_member;
  int saved_quals = work.type_quals;
  work.constructors = 0;
  work.destructors = 0;
  work.type_quals = 0;
  work.import_stub = false;

  bool success = false;
  std::string decl;
  if (name && *name) {
    demangle_cursor c{name};
    classic_demangler engine(work);
    success = engine.run(c, decl);
    // The counters have two uses. An odd value is a constructor whose name must still be filled in
    // from its class; 2 is set by prefix() for the functions that run a file's global
    // constructors. A constructor keyed this way counts 3 and falls back to 2 once its class is
    // read.
    if (work.constructors == 2) {
      text_prepend(decl, "global constructors keyed to ");
      work.constructors = 0;
    } else if (work.destructors == 2) {
      text_prepend(decl, "global destructors keyed to ");
      work.destructors = 0;
    } else if (work.import_stub) {
      text_prepend(decl, "import stub for ");
      work.import_stub = false;
    }
  }
  // A nested run clears these lists for the outer run as well. That works for thunks because the
  // target is the last thing the outer run reads.
  work.types.clear();
  work.template_args.reset();
  work.previous_argument.reset();

  work.constructors = saved_constructors;
  work.destructors = saved_destructors;
  work.static_member = saved_static;
  work.type_quals = saved_quals;
  if (!success || classic_limits::exhausted()) return nullptr;
  return strdup_or_die(decl.c_str());
}

// True if at least one of the given bits is set, so several styles passed together are
// alternatives.
bool classic_demangler::style(int bits) const { return (work_.options & bits) != 0; }
bool classic_demangler::kavo_like() const {
  return style(DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_KAVO);
}
bool classic_demangler::arm_family() const {
  return style(DEMANGLE_STYLE_LUCID | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP | DEMANGLE_STYLE_EDG);
}
const char *classic_demangler::scope() const { return style(DEMANGLE_JAVA) ? "." : "::"; }

// Reads the name first and then, if text is left, the signature. For "foo__3Bari", prefix() leaves
// "foo", and type_part() puts "Bar::" in front and "(int)" behind it.
bool classic_demangler::run(demangle_cursor &c, std::string &decl) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  bool special = false;
  if (kavo_like()) {
    demangle_cursor start = c;
    special = special_names(c, decl);
    if (!special) {
      // A form that began like a special name but did not finish leaves
      // nothing behind: the name is read again from its start.
      c = start;
      decl.clear();
    }
  }
  if (!special && !prefix(c, decl)) return false;
  // Nothing is left here when function_splits() had several separators to try, because it reads
  // the signature itself to test each one.
  if (!c.at_end()) return type_part(c, decl);
  return true;
}

// ---- Special names -------------------------------------------------------

bool classic_demangler::special_names(demangle_cursor &c, std::string &decl) {
  // A form may give up after it has moved the cursor and written text. Both callers, run() and
  // prefix(), restore the two when the result is false.
  if (c.peek() == '_' && is_demangle_marker(c.peek(1)) && c.peek(2) == '_') {
    // "_$_3Foo": the destructor of the class the type part names.
    ++work_.destructors;
    // No name is written yet. class_() finds the pending destructor and builds "Foo::~Foo".
    c.advance(3);
    return true;
  }
  if (c.starts_with("__vt_") ||
      (c.starts_with("_vt") && is_demangle_marker(c.peek(3)))) {
    // "__vt_" is five characters, "_vt" with its marker four. Components follow, separated by
    // markers: with "$" as the marker, "_vt$3Foo$3Bar" gives "Foo::Bar virtual table".
    c.advance(c.peek(1) == '_' ? 5 : 4);
    while (!c.at_end()) {
      if (classic_limits::exhausted()) return false;
      char ch = c.peek();
      bool ok = true;
      if (ch == 'Q' || ch == 'K') {
        ok = qualified(c, decl, false, true);
      } else if (ch == 't') {
        ok = template_name(c, decl, nullptr, true, true);
      } else if (is_digit(ch)) {
        // A count beyond the rest (a static local's ".<digits>") ends the
        // component unread.
        int n = demangle_count(c);
        if (n < 0) return false;
        if (static_cast<size_t>(n) <= c.left()) {
          text_append(decl, c.take(n));
          c.advance(n);
        }
      } else {
        size_t n = 0;
        while (n < c.left() && !is_demangle_marker(c.peek(n))) ++n;
        text_append(decl, c.take(n));
        c.advance(n);
      }
      if (!ok) return false;
      size_t marker = 0;
      while (marker < c.left() && !is_demangle_marker(c.peek(marker))) ++marker;
      // With no marker ahead, any text left is read as a further component. If there is one, it
      // must stand right here; otherwise the component ended in the wrong place and the form is
      // refused.
      if (marker == c.left()) continue;
      if (marker != 0) return false;
      text_append(decl, scope());
      c.advance();
    }
    text_append(decl, " virtual table");
    return true;
  }
  // strchr() also finds the zero that ends its set, so the end of the text has to be ruled out
  // first.
  if (c.peek() == '_' && c.peek(1) != '\0' && strchr("0123456789Qt", c.peek(1))) {
    bool marker_later = false;
    for (size_t i = 2; i < c.left(); ++i) marker_later |= is_demangle_marker(c.peek(i));
    if (marker_later) {
      // A static data member: class, marker, member name.
      c.advance();
      char ch = c.peek();
      bool ok = true;
      if (ch == 'Q' || ch == 'K') {
        ok = qualified(c, decl, false, true);
      } else if (ch == 't') {
        ok = template_name(c, decl, nullptr, true, true);
      } else {
        int n = demangle_count(c);
        if (n < 0 || static_cast<size_t>(n) > c.left()) return false;
        std::string_view piece = c.take(n);
        if (n > 10 && piece.substr(0, 8) == "_GLOBAL_" && piece[9] == 'N' &&
            piece[8] == piece[10] && is_demangle_marker(piece[8]))
          text_append(decl, "{anonymous}");
        else
          text_append(decl, piece);
        c.advance(n);
      }
      if (!ok || !is_demangle_marker(c.peek())) return false;
      c.advance();
      text_append(decl, scope());
      // The member name is copied as it is: with "$" as the marker, "_3Foo$bar" gives "Foo::bar".
      text_append(decl, c.rest());
      c.advance(c.left());
      return true;
    }
  }
  if (c.starts_with("__thunk_")) {
    c.advance(8);
    // The offset is printed negated, so 8 in the name shows as "delta:-8".
    int delta = demangle_count(c);
    if (delta == -1 || c.at_end()) return false;
    c.advance();
    std::string rest(c.rest());
    // The target is a complete mangled name of its own. The caller's depth is still held at this
    // point, so the nested run doesn't reset the budget. The returned string is freed once its
    // text has been copied.
    char *method = demangle_classic(work_, rest.c_str());
    if (!method) return false;
    text_append(decl, "virtual function thunk (delta:" + std::to_string(-delta) + ") for ");
    text_append(decl, method);
    free(method);
    c.advance(c.left());
    return true;
  }
  if (c.starts_with("__t") && (c.peek(3) == 'i' || c.peek(3) == 'f')) {
    const char *suffix = c.peek(3) == 'i' ? " type_info node" : " type_info function";
    c.advance(4);
    bool ok;
    if (c.peek() == 'Q' || c.peek() == 'K') {
      ok = qualified(c, decl, false, true);
    } else if (c.peek() == 't') {
      ok = template_name(c, decl, nullptr, true, true);
    } else {
      std::string t;
      ok = type(c, t) != 0;
      text_append(decl, t);
    }
    // Nothing may follow the type: "__ti3Foo" gives "Foo type_info node", while trailing text
    // makes the form fail.
    if (!ok || !c.at_end()) return false;
    text_append(decl, suffix);
    return true;
  }
  return false;
}

// ---- Prefix and function name -------------------------------------------

bool classic_demangler::prefix(demangle_cursor &c, std::string &decl) {
  if (c.left() > 6 && (c.starts_with("_imp__") || c.starts_with("__imp_"))) {
    c.advance(6);
    work_.import_stub = true;
  } else if (c.left() >= 11 && c.starts_with("_GLOBAL_") && is_demangle_marker(c.peek(8)) &&
             c.peek(8) == c.peek(10)) {
    if (c.peek(9) == 'D' || c.peek(9) == 'I') {
      (c.peek(9) == 'D' ? work_.destructors : work_.constructors) = 2;
      c.advance(11);
      demangle_cursor start = c;
      std::string saved = decl;
      // The keyed name may itself be a special name, such as a virtual table. If it isn't, cursor
      // and text go back to just after the prefix and the name is read below like any other.
      if (special_names(c, decl)) return true;
      c = start;
      decl = saved;
    }
  } else if (style(DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP | DEMANGLE_STYLE_EDG) &&
             c.starts_with("__std__")) {
    c.advance(7);
    work_.destructors = 2;
  } else if (style(DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP | DEMANGLE_STYLE_EDG) &&
             c.starts_with("__sti__")) {
    c.advance(7);
    work_.constructors = 2;
  }

  // The separator is the first "__", or the last two of a longer run.
  std::string_view rest = c.rest();
  size_t scan = rest.find("__");
  if (scan != std::string_view::npos) {
    // In "foo___3Bar" the run starts at 3 and is three long, so the separator moves to 4 and the
    // name keeps one underscore, "foo_".
    size_t run = 0;
    while (scan + run < rest.size() && rest[scan + run] == '_') ++run;
    if (run > 2) scan += run - 2;
  }
  // Gives the character k places after the start of the separator, or zero past the end, so the
  // tests below need no bounds checks.
  auto at = [&](size_t k) { return scan + k < rest.size() ? rest[scan + k] : '\0'; };

  bool success = false;
  if (scan == std::string_view::npos) {
    success = false;
  } else if (scan == 0 && at(2) != '\0' &&
             (is_digit(at(2)) || strchr("QtKH", at(2)))) {
    if (style(DEMANGLE_STYLE_LUCID | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_HP) && is_digit(at(2))) {
      // cfront's local variables: "__" nesting-level name.
      c.advance(2);
      // The nesting level is stepped over and not printed.
      demangle_count(c);
      text_append(decl, c.rest());
      c.advance(c.left());
      return true;
    }
    // A constructor: "__3Foo", "__Q23Foo3Bar", "__H1Zi_...".
    if (kavo_like()) ++work_.constructors;
    // The text stays empty here. The constructor's name comes later from the class, as in
    // "Foo::Foo".
    c.advance(2);
    return true;
  } else if (style(DEMANGLE_STYLE_ARM) && at(2) == 'p' && at(3) == 't') {
    return name_reader(c, c.left(), decl);
  } else if (style(DEMANGLE_STYLE_EDG) &&
             ((at(2) == 't' && at(3) == 'm') || (at(2) == 'p' && at(3) == 's') ||
              (at(2) == 'p' && at(3) == 't'))) {
    return name_reader(c, c.left(), decl);
  } else if (scan == 0 && !is_digit(at(2)) && at(2) != 't') {
    if (arm_family() && vtable_form(c, decl)) {
      success = true;
    } else {
      // Leading underscores belong to the name. In "__foo__3Bar" they are skipped up to 2 and the
      // next "__" is at 5, so the name is "__foo".
      size_t k = 0;
      while (k < rest.size() && rest[k] == '_') ++k;
      size_t next = rest.find("__", k);
      if (next != std::string_view::npos && next + 2 < rest.size())
        return function_splits(c, decl, c.pos + next);
      success = false;
    }
  } else if (scan + 2 < rest.size()) {
    return function_splits(c, decl, c.pos + scan);
  }

  // A global constructor or destructor function may be keyed to a name without a signature, such
  // as a file name. It is then printed as it stands.
  if (!success && (work_.constructors == 2 || work_.destructors == 2)) {
    text_append(decl, c.rest());
    c.advance(c.left());
    return true;
  }
  return success;
}

// "__vtbl__3Foo__3Bar" is "Bar::Foo virtual table".
bool classic_demangler::vtable_form(demangle_cursor &c, std::string &decl) {
  if (!c.starts_with("__vtbl__")) return false;
  // The first pass runs on a copy and checks every length. The second pass can therefore take its
  // pieces unchecked, and a false result leaves the caller's cursor and text untouched.
  demangle_cursor scan = c;
  scan.advance(8);
  while (!scan.at_end()) {
    int n = demangle_count(scan);
    if (n == -1 || static_cast<size_t>(n) > scan.left()) return false;
    scan.advance(n);
    if (scan.starts_with("__")) scan.advance(2);
  }
  c.advance(8);
  while (!c.at_end()) {
    int n = demangle_count(c);
    // Prepending reverses the order: the class comes first in the mangled name and the outermost
    // scope last.
    text_prepend(decl, c.take(n));
    c.advance(n);
    if (c.starts_with("__")) {
      text_prepend(decl, "::");
      c.advance(2);
    }
  }
  text_append(decl, " virtual table");
  return true;
}

// Names and types may hold "__" themselves: under the kavo styles each
// separator is tried in turn until the rest reads as a signature.
bool classic_demangler::function_splits(demangle_cursor &c, std::string &decl, size_t scan) {
  // scan is an offset into the whole text, not one relative to the cursor.
  std::string_view text = c.text;
  if (scan + 2 >= text.size()) return false;
  // With a single candidate, or in the arm styles, only the name is taken here and run() reads the
  // signature.
  if (arm_family() || text.find("__", scan + 2) == std::string_view::npos) {
    function_name(c, decl, scan);
    return true;
  }
  demangle_cursor start = c;
  std::string decl_init = decl;
  // A failed attempt may have counted a constructor or remembered types, so the whole working
  // state is kept and put back along with cursor and text.
  demangle_work work_init = work_;
  bool success = false;
  while (scan + 2 < text.size()) {
    // Every attempt copies the text and the state again. Charging for it bounds names with a great
    // many separators.
    classic_limits::spend(decl_init.size() + text.size());
    if (classic_limits::exhausted()) return false;
    function_name(c, decl, scan);
    success = type_part(c, decl);
    if (success) break;
    c = start;
    decl = decl_init;
    work_ = work_init;
    scan += 2;
    while (scan < text.size() && !(text[scan] == '_' && scan + 1 < text.size() &&
                                   text[scan + 1] == '_'))
      ++scan;
    while (scan < text.size() && text[scan] == '_') ++scan;
    // As in prefix(), the last two underscores of a run are the separator: in "a__b___3Foo" the
    // second attempt splits at 5, after "a__b_". If no further run exists, scan + 2 equals the
    // length and the loop ends.
    scan -= 2;
  }
  return success;
}

// Takes the text from the cursor to scan as the name, moves past the separator and then turns
// encoded operator, conversion and constructor names into their C++ spelling. The comparisons look
// at all of decl, so they work on names that start with an empty decl.
void classic_demangler::function_name(demangle_cursor &c, std::string &decl, size_t scan) {
  text_append(decl, c.text.substr(c.pos, scan - c.pos));
  c.pos = scan + 2;

  // With a length of zero, name_reader() sees the "X" right at the cursor and adds just the
  // argument list to the name already written.
  if (style(DEMANGLE_STYLE_HP) && c.peek() == 'X') name_reader(c, 0, decl);

  if (arm_family()) {
    // The class is read later, from the signature.
    if (decl == "__ct") {
      ++work_.constructors;
      decl.clear();
      return;
    }
    if (decl == "__dt") {
      ++work_.destructors;
      decl.clear();
      return;
    }
  }

  if (decl.size() >= 3 && decl[0] == 'o' && decl[1] == 'p' && is_demangle_marker(decl[2])) {
    // "assign_" is seven characters starting at 3, so the operator's code starts at 10, and "=" is
    // added to its text. A code not in the table leaves the name as it was.
    bool assign = decl.size() >= 10 && decl.compare(3, 7, "assign_") == 0;
    if (const demangle_operator_row *row = find_operator(decl.substr(assign ? 10 : 3))) {
      std::string text = std::string("operator") + row->text + (assign ? "=" : "");
      decl = text;
    }
    return;
  }
  bool type_form = decl.size() >= 5 && decl.compare(0, 4, "type") == 0 &&
                   is_demangle_marker(decl[4]);
  if (type_form || decl.compare(0, 4, "__op") == 0) {
    // The cursor reads from this copy, because decl is overwritten with the result. "__opi" is
    // read from offset 4 and becomes "operator int".
    std::string source = decl;
    demangle_cursor t{source, type_form ? 5u : 4u};
    std::string conversion;
    if (type(t, conversion)) decl = "operator " + conversion;
    return;
  }
  // A two-letter code follows the underscores, or a three-letter one starting with "a" for the
  // assigning operators: "__pl" is "operator+" and "__apl" is looked up as "apl". Names with an
  // unknown code stay unchanged.
  if (decl.size() >= 4 && decl[0] == '_' && decl[1] == '_' && is_lower(decl[2]) &&
      is_lower(decl[3])) {
    const demangle_operator_row *row = nullptr;
    if (decl.size() == 4)
      row = find_operator(decl.substr(2, 2));
    else if (decl.size() == 5 && decl[2] == 'a')
      row = find_operator(decl.substr(2, 3));
    if (row) decl = std::string("operator") + row->text;
  }
}

// ---- Type part ------------------------------------------------------------

bool classic_demangler::type_part(demangle_cursor &c, std::string &decl) {
  // Each turn of the loop handles one element by its first letter. Classes are prepended to the
  // name and argument lists appended, so the declaration grows in both directions from the
  // function's name.
  classic_depth depth;
  if (depth.too_deep()) return false;
  bool success = true;
  // func_done records that an argument list has been read. expect_func asks for one directly after
  // a class, where no "F" announces it, and expect_return_type makes a following underscore start
  // a template function's return type.
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  // Where the class's mangled text began, qualifier letters included, for
  // remembering it as a type.
  std::optional<size_t> old;
  // Stores the mangled text from old to the cursor, since later back-references read it again as a
  // type. old must be set before this is called.
  auto remember_from_old = [&] { remember_type(c.text.substr(*old, c.pos - *old)); };

  while (success && !c.at_end()) {
    if (classic_limits::exhausted()) return false;
    char ch = c.peek();
    switch (ch) {
      case 'Q':
        old = c.pos;
        success = qualified(c, decl, true, false);
        if (success) remember_from_old();
        if (kavo_like()) expect_func = true;
        old.reset();
        break;
      case 'K':
        success = qualified(c, decl, true, false);
        if (kavo_like()) expect_func = true;
        old.reset();
        break;
      case 'S':
        if (!old) old = c.pos;
        c.advance();
        work_.static_member = true;
        break;
      case 'C':
      case 'V':
      case 'u':
        // Qualifiers in front of the class apply to the member function. They are collected as
        // bits and printed after the arguments, so "foo__C3Bari" gives "Bar::foo(int) const".
        work_.type_quals |= demangle_qualifier_code(ch);
        if (!old) old = c.pos;
        c.advance();
        break;
      case 'L':
        // HP: a local class's name follows "Lnnn_".
        if (!style(DEMANGLE_STYLE_HP)) {
          success = false;
          break;
        }
        while (!c.at_end() && c.peek() != '_') c.advance();
        if (c.at_end())
          success = false;
        else
          c.advance();
        break;
      case 'B': {
        std::string s;
        // type() reads the "B" itself and returns the remembered text, which then serves as the
        // class in front of the name.
        success = type(c, s) != 0;
        if (success) {
          s += scope();
          text_prepend(decl, s);
        }
        old.reset();
        expect_func = true;
        break;
      }
      case 'F':
        old.reset();
        func_done = true;
        c.advance();
        // cfront's back-references count argument types only.
        if (arm_family()) forget_types();
        success = arguments(c, decl);
        // This return type is read to get past it and is not printed.
        if (success && style(DEMANGLE_STYLE_AUTO | DEMANGLE_STYLE_EDG) && c.peek() == '_') {
          c.advance();
          std::string return_type;
          success = type(c, return_type) != 0;
        }
        break;
      case 't': {
        std::string bare, tname;
        if (!old) old = c.pos;
        success = template_name(c, tname, &bare, true, true);
        if (success) remember_from_old();
        tname += scope();
        text_prepend(decl, tname);
        // The destructor is named after the bare name while the class keeps its arguments, which
        // gives "Foo<int>::~Foo".
        if (work_.destructors & 1) {
          text_append(decl, "~" + bare);
          --work_.destructors;
        }
        if ((work_.constructors & 1) || (work_.destructors & 1)) {
          text_append(decl, bare);
          --work_.constructors;
        }
        old.reset();
        expect_func = true;
        break;
      }
      case '_':
        // The return type comes last in the mangled name but first in the declaration, so it is
        // prepended with a blank after it.
        if (kavo_like() && expect_return_type) {
          c.advance();
          std::string return_type;
          success = type(c, return_type) != 0;
          text_append_blank(return_type);
          text_prepend(decl, return_type);
        } else if (style(DEMANGLE_STYLE_HP)) {
          // HP's "_nnn": an alternate entry point.
          c.advance();
          while (is_digit(c.peek())) c.advance();
        } else {
          success = false;
        }
        break;
      case 'H':
        if (kavo_like()) {
          // The arguments are appended to the function's name and recorded for the parameter
          // references in the signature. Constructors have no return type, so none is expected for
          // them. The character after the list is skipped.
          success = template_name(c, decl, nullptr, false, false);
          if (!(work_.constructors & 1)) expect_return_type = true;
          c.advance();
          break;
        }
        [[fallthrough]];
      default:
        if (is_digit(ch)) {
          if (!old) old = c.pos;
          // name_reader() sets this only while it is -1, so it is reset for every new class.
          // Otherwise a constructor could be cut at the position found for an earlier name.
          work_.template_start = -1;
          success = class_(c, decl);
          if (success) remember_from_old();
          if (kavo_like() || style(DEMANGLE_STYLE_EDG)) {
            // EDG writes the "F" itself.
            if (c.peek() != 'F') expect_func = true;
          }
          old.reset();
        } else if (kavo_like()) {
          // In the kavo styles an unmatched letter starts the arguments of a function that has no
          // class.
          func_done = true;
          success = arguments(c, decl);
        } else {
          success = false;
        }
        break;
    }
    if (success && expect_func) {
      func_done = true;
      // Back-references in these styles count from the first argument, so the class just
      // remembered has to go before the arguments are read.
      if (style(DEMANGLE_STYLE_LUCID | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_EDG)) forget_types();
      success = arguments(c, decl);
      expect_func = false;
    }
  }
  // "bar__3foo" is foo::bar(void) in the kavo styles.
  if (success && !func_done && kavo_like()) success = arguments(c, decl);
  if (success && style(DEMANGLE_PARAMS)) {
    if (work_.static_member) text_append(decl, " static");
    if (work_.type_quals) {
      text_append_blank(decl);
      text_append(decl, demangle_qualifier_text(work_.type_quals));
    }
  }
  return success;
}

// ---- Classes and qualified names ---------------------------------------

bool classic_demangler::class_name(demangle_cursor &c, std::string &out) {
  int n = demangle_count(c);
  // name_reader() doesn't compare the length with the text left, so it has to be checked here.
  if (n == -1 || static_cast<size_t>(n) > c.left()) return false;
  return name_reader(c, n, out);
}

// Builds the declaration from right to left. For a pending destructor of "Foo<int>", decl goes
// from "Foo" to "~Foo", "::~Foo" and finally "Foo<int>::~Foo". Other members just get the class
// and scope put in front.
bool classic_demangler::class_(demangle_cursor &c, std::string &decl) {
  size_t slot = reserve_btype();
  std::string name;
  if (!class_name(c, name)) return false;
  if ((work_.constructors & 1) || (work_.destructors & 1)) {
    // A constructor is named after the class without its template arguments.
    std::string_view bare = name;
    int start = work_.template_start;
    // Zero means a plain name and -1 that nothing was set; in both cases the whole name is used.
    // For "Foo<int>" the value is 3, which leaves "Foo".
    if (start != 0 && start != -1 && static_cast<size_t>(start) <= name.size())
      bare = bare.substr(0, start);
    text_prepend(decl, bare);
    if (work_.destructors & 1) {
      text_prepend(decl, "~");
      --work_.destructors;
    } else {
      --work_.constructors;
    }
  }
  // These two lists hold demangled text that is copied straight to the output, unlike
  // remember_type(), which keeps mangled text for reading again.
  remember_ktype(name);
  remember_btype(name, slot);
  text_prepend(decl, scope());
  text_prepend(decl, name);
  return true;
}

// Reads a nested name, so "Q23Foo3Bar" gives "Foo::Bar". With append the name is added to the end
// of result; without it, it goes in front as the scope of what is there. for_function also
// completes a pending constructor or destructor name.
bool classic_demangler::qualified(demangle_cursor &c, std::string &result, bool for_function,
                                  bool append) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  size_t slot = reserve_btype();
  bool function_name = for_function && ((work_.constructors & 1) || (work_.destructors & 1));
  std::string temp, last_name;
  int parts = 0;
  if (c.peek() == 'K') {
    c.advance();
    int index = demangle_count_with_underscores(c);
    if (index == -1 || static_cast<size_t>(index) >= work_.ktypes.size()) return false;
    text_append(temp, work_.ktypes[index]);
  } else {
    char n = c.peek(1);
    // The number of parts is one digit from 1 to 9, or a longer number between underscores. After
    // a single digit an optional underscore is skipped too.
    if (n == '_') {
      c.advance();
      parts = demangle_count_with_underscores(c);
      if (parts == -1) return false;
    } else if (n >= '1' && n <= '9') {
      parts = n - '0';
      if (c.peek(2) == '_') c.advance();
      c.advance(2);
    } else {
      return false;
    }
  }

  bool success = true;
  while (parts-- > 0) {
    if (classic_limits::exhausted()) return false;
    bool remember_k = true;
    // Cleared for each part so that after the loop it holds the innermost name, the one a
    // constructor takes.
    last_name.clear();
    if (c.peek() == '_') c.advance();
    if (c.peek() == 't') {
      // Templates keep their bare name for the constructor form.
      success = template_name(c, temp, &last_name, true, false);
    } else if (c.peek() == 'K') {
      c.advance();
      int index = demangle_count_with_underscores(c);
      if (index == -1 || static_cast<size_t>(index) >= work_.ktypes.size()) {
        success = false;
      } else {
        std::string k = work_.ktypes[index];
        text_append(temp, k);
      }
      // A part that refers to the list adds no entry of its own; an extra one would shift the
      // numbers of all later entries.
      remember_k = false;
    } else if (style(DEMANGLE_STYLE_EDG)) {
      int length = demangle_count(c);
      success = length != -1 && demangle_piece(c, length, temp);
    } else {
      success = type(c, last_name) != 0;
      if (success) text_append(temp, last_name);
    }
    if (!success) break;
    // The name so far is stored, scopes included: "Q23Foo3Bar" adds first "Foo" and then
    // "Foo::Bar".
    if (remember_k) remember_ktype(temp);
    if (parts > 0) text_append(temp, scope());
  }
  remember_btype(temp, slot);
  if (function_name) {
    text_append(temp, scope());
    if (work_.destructors & 1) text_append(temp, "~");
    text_append(temp, last_name);
  }
  if (append) {
    text_append(result, temp);
  } else {
    // The scope goes between the class and what follows it, so none is added when result is empty.
    if (!result.empty()) text_append(temp, scope());
    text_prepend(result, temp);
  }
  return success;
}

// ---- Types ---------------------------------------------------------------

int classic_demangler::type(demangle_cursor &in, std::string &result) {
  classic_depth depth;
  result.clear();
  if (depth.too_deep() || classic_limits::exhausted()) return 0;
  classic_limits::spend(0);
  // A back-reference switches reading to the remembered text for the rest
  // of this type; the caller's cursor stays just after the reference.
  demangle_cursor *c = &in;
  demangle_cursor local;
  // held owns the text that local reads from. It is a copy because reading the type may change the
  // list of remembered types.
  std::string held;
  std::string decl;
  int kind = TK_NONE;
  bool success = true;
  bool done = false;
  // Arrays and functions bind tighter than "*" and "&", so the pointer needs parentheses: "PFi_v"
  // turns "*" into "(*)", adds "(int)" and ends as "void (*)(int)".
  auto wrap_declarator = [&] {
    if (!decl.empty() && (decl[0] == '*' || decl[0] == '&')) {
      text_prepend(decl, "(");
      text_append(decl, ")");
    }
  };

  while (success && !done) {
    if (classic_limits::exhausted()) return 0;
    char ch = c->peek();
    switch (ch) {
      case 'P':
      case 'p':
        c->advance();
        if (!style(DEMANGLE_JAVA)) text_prepend(decl, "*");
        // The first pointer or reference letter fixes the kind, since the outermost level decides
        // how a template value of this type is written.
        if (kind == TK_NONE) kind = TK_POINTER;
        break;
      case 'R':
        c->advance();
        text_prepend(decl, "&");
        if (kind == TK_NONE) kind = TK_REFERENCE;
        break;
      case 'A':
        c->advance();
        wrap_declarator();
        text_append(decl, "[");
        // "A10_i" gives "int [10]". With an underscore directly after the "A" there is no bound,
        // and the brackets stay empty.
        if (c->peek() != '_') success = template_value(*c, decl, TK_INTEGRAL);
        if (c->peek() == '_') c->advance();
        text_append(decl, "]");
        break;
      case 'T': {
        c->advance();
        int n;
        if (!demangle_short_count(*c, n) || n < 0 ||
            static_cast<size_t>(n) >= work_.types.size()) {
          success = false;
          break;
        }
        std::string remembered = work_.types[n];
        classic_limits::spend(remembered.size());
        held = std::move(remembered);
        local = demangle_cursor{held};
        c = &local;
        break;
      }
      case 'F':
        c->advance();
        wrap_declarator();
        if (!nested_arguments(*c, decl) || (c->peek() != '_' && !c->at_end())) {
          success = false;
          break;
        }
        if (c->peek() == '_') c->advance();
        break;
      case 'M':
      case 'O': {
        int quals = 0;
        bool member_function = ch == 'M';
        c->advance();
        // A pointer to member is built around the "*" already in decl. For "PM3FooFi_v" it goes
        // from "*)" to "::*)", "Foo::*)" and "(Foo::*)", then the arguments are added, for "void
        // (Foo::*)(int)". "O" is the form for data members and has no argument list.
        text_append(decl, ")");
        // For "Q" the scope is left to qualified(), which adds it because decl is no longer empty.
        if (c->peek() != 'Q') text_prepend(decl, scope());
        char cls = c->peek();
        if (is_digit(cls)) {
          int n = demangle_count(*c);
          if (n == -1 || static_cast<size_t>(n) > c->left()) {
            success = false;
            break;
          }
          text_prepend(decl, c->take(n));
          c->advance(n);
        } else if (cls == 'X' || cls == 'Y') {
          std::string temp;
          type(*c, temp);
          text_prepend(decl, temp);
        } else if (cls == 't') {
          std::string temp;
          success = template_name(*c, temp, nullptr, true, true);
          if (!success) break;
          text_prepend(decl, temp);
        } else if (cls == 'Q') {
          success = qualified(*c, decl, false, false);
          if (!success) break;
        } else {
          success = false;
          break;
        }
        text_prepend(decl, "(");
        if (member_function) {
          char q = c->peek();
          if (q == 'C' || q == 'V' || q == 'u') {
            quals |= demangle_qualifier_code(q);
            c->advance();
          }
          if (c->peek() != 'F') {
            success = false;
            break;
          }
          c->advance();
        }
        if ((member_function && !nested_arguments(*c, decl)) || c->peek() != '_') {
          success = false;
          break;
        }
        c->advance();
        if (style(DEMANGLE_ANSI) && quals) {
          text_append_blank(decl);
          text_append(decl, demangle_qualifier_text(quals));
        }
        break;
      }
      case 'G':
        c->advance();
        break;
      case 'C':
      case 'V':
      case 'u':
        if (style(DEMANGLE_ANSI)) {
          // Put in front of the declarator, the qualifier lands between the base type and the "*":
          // "PCc" gives "char const *".
          if (!decl.empty()) text_prepend(decl, " ");
          text_prepend(decl, demangle_qualifier_text(demangle_qualifier_code(ch)));
        }
        c->advance();
        break;
      default:
        done = true;
        break;
    }
  }

  if (success) {
    switch (c->peek()) {
      case 'Q':
      case 'K':
        success = qualified(*c, result, false, true);
        break;
      case 'B': {
        c->advance();
        int n;
        if (!demangle_short_count(*c, n) || n < 0 ||
            static_cast<size_t>(n) >= work_.btypes.size()) {
          success = false;
        } else {
          // A slot reserved by an enclosing type that is still being read has no text yet and
          // gives an empty string.
          std::string text = work_.btypes[n].value_or("");
          text_append(result, text);
        }
        break;
      }
      case 'X':
      case 'Y': {
        c->advance();
        int index = demangle_count_with_underscores(*c);
        if (index == -1 ||
            (work_.template_args && static_cast<size_t>(index) >= work_.template_args->size()) ||
            demangle_count_with_underscores(*c) == -1) {
          success = false;
          break;
        }
        if (work_.template_args) {
          std::string text = (*work_.template_args)[index];
          text_append(result, text);
        } else {
          text_append(result, "T" + std::to_string(index));
        }
        break;
      }
      default: {
        int fundamental = fundamental_type(*c, result);
        success = fundamental != 0;
        if (kind == TK_NONE) kind = fundamental;
        break;
      }
    }
  }

  // The result is emptied on failure so that callers never receive a half-read type.
  if (!success || classic_limits::exhausted()) {
    result.clear();
    return 0;
  }
  if (!decl.empty()) {
    text_append(result, " ");
    text_append(result, decl);
  }
  // A type without a kind counts as integral, which keeps a success distinct from the failure
  // value 0.
  return kind == TK_NONE ? TK_INTEGRAL : kind;
}

// Reads modifiers and then a base type, so "Ui" gives "unsigned int". Returns the kind that tells
// how a value of this type is written, or 0 on failure.
int classic_demangler::fundamental_type(demangle_cursor &c, std::string &result) {
  int kind = TK_INTEGRAL;
  for (bool done = false; !done;) {
    char ch = c.peek();
    switch (ch) {
      case 'C':
      case 'V':
      case 'u':
        if (style(DEMANGLE_ANSI)) {
          if (!result.empty()) text_prepend(result, " ");
          text_prepend(result, demangle_qualifier_text(demangle_qualifier_code(ch)));
        }
        c.advance();
        break;
      case 'U':
      case 'S':
      case 'J':
        c.advance();
        text_append_blank(result);
        text_append(result, ch == 'U' ? "unsigned" : ch == 'S' ? "signed" : "__complex");
        break;
      default:
        done = true;
        break;
    }
  }

  struct base_row {
    char code;
    const char *text;
    int kind;
  };
  static constexpr base_row kBases[] = {
      {'v', "void", TK_INTEGRAL},       {'x', "long long", TK_INTEGRAL},
      {'l', "long", TK_INTEGRAL},       {'i', "int", TK_INTEGRAL},
      {'s', "short", TK_INTEGRAL},      {'b', "bool", TK_BOOL},
      {'c', "char", TK_CHAR},           {'w', "wchar_t", TK_CHAR},
      {'r', "long double", TK_REAL},    {'d', "double", TK_REAL},
      {'f', "float", TK_REAL},
  };
  char ch = c.peek();
  for (const base_row &row : kBases) {
    if (row.code == ch) {
      c.advance();
      text_append_blank(result);
      text_append(result, row.text);
      return row.kind;
    }
  }
  switch (ch) {
    // The end of the text or an underscore is accepted after modifiers alone, or after nothing,
    // and no character is consumed.
    case '\0':
    case '_':
      return kind;
    case 'G':
      c.advance();
      if (!is_digit(c.peek())) return 0;
      [[fallthrough]];
    case 'I': {
      // An integer type of a given width: "I_" hex "_" or two hex digits.
      c.advance();
      std::string digits;
      if (c.peek() == '_') {
        c.advance();
        while (digits.size() < 9 && !c.at_end() && c.peek() != '_') {
          digits += c.peek();
          c.advance();
        }
        if (c.peek() != '_') return 0;
        c.advance();
      } else {
        digits = c.take(2);
        c.advance(digits.size());
      }
      // The width is hexadecimal: "I20" and "I_20_" both give 2 * 16 + 0 = 32 and print "int32_t".
      unsigned width = 0;
      for (char h : digits) {
        if (!isxdigit(static_cast<unsigned char>(h))) break;
        width = width * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      text_append_blank(result);
      text_append(result, "int" + std::to_string(width) + "_t");
      return kind;
    }
    case 't': {
      std::string name;
      bool ok = template_name(c, name, nullptr, true, true);
      text_append(result, name);
      return ok ? kind : 0;
    }
    default:
      if (is_digit(ch)) {
        // A class used as a type takes a slot too, so that "B" references are numbered alike
        // wherever the class appears.
        size_t slot = reserve_btype();
        std::string name;
        if (!class_name(c, name)) return 0;
        remember_btype(name, slot);
        text_append_blank(result);
        text_append(result, name);
        return kind;
      }
      return 0;
  }
}

// ---- Arguments -----------------------------------------------------------

bool classic_demangler::arguments(demangle_cursor &c, std::string &decl) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  // Without DEMANGLE_PARAMS the arguments are still read, because the cursor and the remembered
  // types must move on; just the printing is left out.
  bool params = style(DEMANGLE_PARAMS);
  if (params) {
    text_append(decl, "(");
    if (c.at_end()) text_append(decl, "void");
  }
  bool need_comma = false;
  // The cursor is a parameter because an argument may come from the name itself or from a
  // remembered text.
  auto add_argument = [&](demangle_cursor &from) {
    if (need_comma && params) text_append(decl, ", ");
    std::string arg;
    if (!one_argument(from, arg)) return false;
    if (params) text_append(decl, arg);
    need_comma = true;
    return true;
  };
  // Pending repeats need no further text, so the loop goes on for them even at the end or at a
  // closing underscore.
  while ((c.peek() != '_' && !c.at_end() && c.peek() != 'e') || work_.repeats > 0) {
    if (classic_limits::exhausted()) return false;
    if (c.peek() != 'N' && c.peek() != 'T') {
      if (!add_argument(c)) return false;
      continue;
    }
    // "T" index: one more of a remembered type; "N" count index: several.
    char code = c.peek();
    c.advance();
    int repeat = 1;
    if (code == 'N' && !demangle_short_count(c, repeat)) return false;
    int index;
    // With ten or more remembered types the index may have several digits, so all of them are
    // read. These styles count from 1, which makes zero invalid.
    if (style(DEMANGLE_STYLE_HP | DEMANGLE_STYLE_ARM | DEMANGLE_STYLE_EDG) &&
        work_.types.size() >= 10) {
      index = demangle_count(c);
      if (index <= 0) return false;
    } else if (!demangle_short_count(c, index)) {
      return false;
    }
    // Index 1 is the first argument in these styles and so entry 0 of the list.
    if (arm_family()) --index;
    if (index < 0 || static_cast<size_t>(index) >= work_.types.size()) return false;
    while (work_.repeats > 0 || --repeat >= 0) {
      if (classic_limits::exhausted()) return false;
      // A copy is needed because reading the argument adds to the same list, which may move its
      // strings.
      std::string text = work_.types[index];
      classic_limits::spend(text.size());
      demangle_cursor t{text};
      if (!add_argument(t)) return false;
    }
  }
  if (c.peek() == 'e') {
    c.advance();
    if (params) {
      if (need_comma) text_append(decl, ",");
      text_append(decl, "...");
    }
  }
  if (params) text_append(decl, ")");
  return true;
}

// Reads the argument list of a function type that is itself part of an argument. Its types are not
// remembered, and the outer list's previous argument and pending repeats are set aside and put
// back, also on failure. forgetting_types is a counter because such types can be nested.
bool classic_demangler::nested_arguments(demangle_cursor &c, std::string &decl) {
  ++work_.forgetting_types;
  std::optional<std::string> saved_previous = std::move(work_.previous_argument);
  work_.previous_argument.reset();
  int saved_repeats = work_.repeats;
  work_.repeats = 0;
  bool ok = arguments(c, decl);
  work_.previous_argument = std::move(saved_previous);
  work_.repeats = saved_repeats;
  --work_.forgetting_types;
  return ok;
}

bool classic_demangler::one_argument(demangle_cursor &c, std::string &result) {
  classic_depth depth;
  if (depth.too_deep()) return false;
  if (work_.repeats > 0) {
    --work_.repeats;
    if (!work_.previous_argument) return false;
    text_append(result, *work_.previous_argument);
    return true;
  }
  if (c.peek() == 'n') {
    // "n" count: the previous argument again, count times.
    c.advance();
    work_.repeats = demangle_count(c);
    if (work_.repeats <= 0) {
      work_.repeats = 0;
      return false;
    }
    // A count above 9 ends with an underscore. It must be consumed here, or arguments() would take
    // it for the end of the list.
    if (work_.repeats > 9) {
      if (c.peek() != '_') return false;
      c.advance();
    }
    // This call goes no deeper, because repeats is now positive and the branch at the top answers
    // it. For "in2" it gives the second "int", and arguments() calls again for the third.
    return one_argument(c, result);
  }
  size_t start = c.pos;
  std::string arg;
  if (!type(c, arg)) return false;
  // The demangled text is kept for "n", while the mangled text is remembered below for "T" and
  // "N".
  work_.previous_argument = arg;
  text_append(result, arg);
  remember_type(c.text.substr(start, c.pos - start));
  return true;
}

// Runs the next n characters through the whole demangler with the same options. A piece that isn't
// a mangled name is copied as it is, so the result is false only when n reaches past the end.
bool classic_demangler::demangle_piece(demangle_cursor &c, size_t n, std::string &out) {
  if (n > c.left()) return false;
  std::string piece(c.take(n));
  char *text = demangle_symbol(piece.c_str(), work_.options);
  text_append(out, text ? text : piece.c_str());
  free(text);
  c.advance(n);
  return true;
}

// ---- Remembered types ----------------------------------------------------

size_t classic_demangler::reserve_btype() {
  // The empty entry holds the type's number until remember_btype() fills it in, after any types
  // nested inside have taken theirs.
  work_.btypes.emplace_back();
  return work_.btypes.size() - 1;
}

void classic_demangler::remember_btype(std::string_view text, size_t slot) {
  classic_limits::spend(text.size());
  if (slot < work_.btypes.size()) work_.btypes[slot] = std::string(text);
}

void classic_demangler::remember_type(std::string_view mangled) {
  // Inside a nested argument list nothing is added, which keeps the numbering limited to the outer
  // arguments.
  if (work_.forgetting_types) return;
  classic_limits::spend(mangled.size());
  work_.types.emplace_back(mangled);
}

void classic_demangler::remember_ktype(std::string_view text) {
  classic_limits::spend(text.size());
  work_.ktypes.emplace_back(text);
}

// Only the list for "T" and "N" is emptied; the entries for "B" and "K" keep their numbers.
void classic_demangler::forget_types() { work_.types.clear(); }
