// Rebuilding a stub method's mangled name and reading its argument types
// back out of it. Only argument types are read; names and return types are
// not demangled.
#include "tools/debug/stabs-method-args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/debug/debug-write.h"
#include "tools/debug/stabs-reader.h"
#include "util/demangle.h"
#include "util/intl.h"

namespace {

// Back-references let a short name repeat long types, and a repeated type
// may itself repeat others: the work on one name is bounded so that a
// crafted name cannot make the reading take exponential time.
constexpr unsigned max_demangle_steps = 100000;

// A stretch of mangled text that a later 'T' or 'N' code can point back to. Text is kept rather
// than a model type, so a repeat is parsed again and works just as well in passes that make no
// types.
struct remembered_text {
  const char *start;
  size_t length;
};

// Everything shared while one name is read. It lives on the stack of stab_method_argument_types,
// and the demangle functions pass it down by reference.
struct demangle_state {
  debug_handle *handle;
  const char *name;  // the whole name, for messages
  stab_reader_state *reader;
  std::vector<debug_type *> args;
  // Set once an argument list has been started, which tells a method without arguments from a name
  // whose argument part was never reached.
  bool args_made = false;
  bool varargs = false;
  // The position here is the number a back-reference uses, so entries must be added in reading
  // order and not removed.
  std::vector<remembered_text> typestrings;
  // Calls of demangle_type that are open now; steps below counts those made for the whole name and
  // does not go down.
  unsigned depth = 0;
  unsigned steps = 0;
};

// Copies the list into storage obtained through the handle, because the vector goes away with its
// caller. There is one slot more than there are types, so an empty list still gives an array.
debug_type **type_array(debug_handle *handle, const std::vector<debug_type *> &types) {
  auto **array = static_cast<debug_type **>(
      debug_alloc(handle, (types.size() + 1) * sizeof(debug_type *)));
  for (size_t i = 0; i < types.size(); ++i) array[i] = types[i];
  return array;
}

void bad_mangled(const char *text) { fprintf(stderr, _("bad mangled name `%s'\n"), text); }

// The cast matters: isdigit is undefined for a negative value, which a plain char above 127 can
// be.
bool is_digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// A count: one digit, or several digits followed by '_' for the whole
// number; several digits without '_' count as the first alone.
bool get_count(const char **pp, unsigned *count) {
  if (!is_digit(**pp)) return false;
  *count = static_cast<unsigned>(**pp - '0');
  ++*pp;
  if (is_digit(**pp)) {
    // Look ahead with a separate pointer, since only a closing '_' makes the further digits part
    // of the count. "12_" gives 12 and moves past the '_'; "12i" gives 1 and leaves "2i" to be
    // read next.
    const char *p = *pp;
    unsigned long long whole = *count;
    while (is_digit(*p)) {
      whole = whole * 10 + static_cast<unsigned>(*p - '0');
      // Stops at the largest 32-bit value instead of wrapping. It also keeps the next
      // multiplication by ten well inside 64 bits.
      if (whole > 0xffffffffu) whole = 0xffffffffu;
      ++p;
    }
    if (*p == '_') {
      *count = static_cast<unsigned>(whole);
      *pp = p + 1;
    }
  }
  return true;
}

// A plain decimal number; no digit gives 0.
unsigned long plain_number(const char **pp) {
  unsigned long long value = 0;
  while (is_digit(**pp)) {
    value = value * 10 + static_cast<unsigned>(**pp - '0');
    // A huge number sticks at the limit, so callers that compare it with the length of the text
    // left reject it rather than see a small wrapped value.
    if (value > 0xffffffffu) value = 0xffffffffu;
    ++*pp;
  }
  return static_cast<unsigned long>(value);
}

// Declared early because types, templates and argument lists contain one another. A null ptype
// means parse only: *pp moves on and errors are found, but no type is made.
bool demangle_type(demangle_state &st, const char **pp, debug_type **ptype);
bool demangle_args(demangle_state &st, const char **pp, std::vector<debug_type *> *args,
                   bool *varargs);

// Callers pass null and put their own fallback after "?:". An argument is evaluated before the
// call, so a fallback passed here would be made even when the name is found.
debug_type *named_or(demangle_state &st, const char *name, debug_type *fallback_made) {
  debug_type *type = debug_find_named_type(st.handle, name);
  return type ? type : fallback_made;
}

// The template name of 't' length name count params..., through the
// demangler; *pname gets it when wanted.
bool demangle_template(demangle_state &st, const char **pp, const char **pname, int *plength) {
  // Kept at the 't', both for messages and because the whole stretch from here is handed to the
  // demangler below.
  const char *orig = *pp;
  ++*pp;
  unsigned long r = plain_number(pp);
  if (r == 0 || r > strlen(*pp)) {
    bad_mangled(orig);
    return false;
  }
  *pp += r;
  unsigned count;
  if (!get_count(pp, &count)) {
    bad_mangled(orig);
    return false;
  }
  // Each parameter is either 'Z' and a type, or a type followed by a value of that type. The loop
  // only has to find where the parameters end, so types are parsed with a null result.
  for (unsigned i = 0; i < count; ++i) {
    if (**pp == 'Z') {
      ++*pp;
      if (!demangle_type(st, pp, nullptr)) return false;
      continue;
    }
    const char *type_start = *pp;
    if (!demangle_type(st, pp, nullptr)) return false;
    // Step over qualifier letters to the one that decides how the value is written. The test for
    // the end of the text is needed because strchr also finds the terminating null.
    const char *p = type_start;
    while (*p && strchr("CSUVFMO", *p)) ++p;
    // Whether an acceptable value was seen; each case below sets it, and false rejects the name.
    bool digits = false;
    auto skip_digits = [&] {
      digits = is_digit(**pp);
      while (is_digit(**pp)) ++*pp;
    };
    switch (*p) {
      // The value of a pointer or reference is a symbol name with its length in front, and is
      // skipped whole.
      case 'P':
      case 'p':
      case 'R': {
        unsigned length;
        if (!get_count(pp, &length) || length > strlen(*pp)) {
          bad_mangled(orig);
          return false;
        }
        *pp += length;
        digits = true;
        break;
      }
      // Only 0 and 1 are accepted as a bool value.
      case 'b': {
        const char *start = *pp;
        skip_digits();
        unsigned long value = strtoul(start, nullptr, 10);
        if (value != 0 && value != 1) digits = false;
        break;
      }
      // An 'm' before the digits is a minus sign. A character value of zero is refused.
      case 'c': {
        if (**pp == 'm') ++*pp;
        const char *start = *pp;
        skip_digits();
        if (strtoul(start, nullptr, 10) == 0) digits = false;
        break;
      }
      // Digits are required first; the fraction and the exponent may be missing, and their digits
      // are not checked.
      case 'd':
      case 'f':
      case 'r':
        if (**pp == 'm') ++*pp;
        skip_digits();
        if (**pp == '.') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        if (**pp == 'e') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        break;
      // These types have no value form that is understood here.
      case 'T':
      case 'v': digits = false; break;
      default:
        if (**pp == 'm') ++*pp;
        skip_digits();
        break;
    }
    if (!digits) {
      bad_mangled(orig);
      return false;
    }
  }
  if (pname) {
    // The parameter text is dressed up as a member of the template class, so the full demangler
    // spells the class name and the marker shows where it ends. For "t4List1Zi" the text before
    // "::NoSuchStrinG" is "List<int>".
    std::string mangled = "NoSuchStrinG__" + std::string(orig, static_cast<size_t>(*pp - orig));
    char *demangled = demangle_symbol(mangled.c_str(), DEMANGLE_ANSI);
    const char *marker = demangled ? strstr(demangled, "::NoSuchStrinG") : nullptr;
    if (!marker) {
      free(demangled);
      bad_mangled(orig);
      return false;
    }
    std::string name;
    // Thus "Pair<int, char>" becomes "Pair<int,char>", while "List<List<int> >" keeps its blank.
    // The name must match the spelling used for the tagged type lookup.
    for (const char *q = demangled; q < marker; ++q) {
      // A blank stays only between two '>'.
      if (*q == ' ' && !(q > demangled && q[-1] == '>' && q[1] == '>')) continue;
      name += *q;
    }
    // The demangler's buffer is released here, so the name handed out is a copy made through the
    // handle. When pname is null, *plength is left unset.
    free(demangled);
    *pname = debug_strdup(st.handle, name.c_str(), name.size());
    *plength = static_cast<int>(name.size());
  }
  return true;
}

// A class name: a length and that many characters.
bool demangle_class(const char **pp, const char **name, unsigned long *length) {
  const char *orig = *pp;
  *length = plain_number(pp);
  // The name stays where it is in the mangled text and has no null after it, so callers must carry
  // the length along or make a copy.
  if (*length > strlen(*pp)) {
    bad_mangled(orig);
    return false;
  }
  *name = *pp;
  *pp += *length;
  return true;
}

// Looks for a nested type by going through the types of the context's fields; it is the name of a
// field's type that is compared, not the field's own name. Null when there are no fields or none
// matches.
debug_type *field_named(demangle_state &st, debug_type *context, const char *name,
                        unsigned long length) {
  debug_field **fields = debug_get_fields(st.handle, context);
  if (!fields) return nullptr;
  for (; *fields; ++fields) {
    debug_type *ft = debug_get_field_type(st.handle, *fields);
    const char *ftname = debug_get_type_name(st.handle, ft);
    // The length is compared first because the wanted name is not terminated, and a longer name
    // with the same beginning must not match.
    if (ftname && strlen(ftname) == length && strncmp(ftname, name, length) == 0) return ft;
  }
  return nullptr;
}

// Reads a nested class name level by level, each level becoming the context for the next.
// "Q23Foo3Bar" has two levels: Foo is looked up first, then Bar inside it, and Bar is the result.
bool demangle_qualified(demangle_state &st, const char **pp, debug_type **ptype) {
  const char *orig = *pp;
  ++*pp;
  unsigned long qualifiers;
  // Level counts above nine are written between underscores, as in "Q_12_"; a single digit stands
  // alone, with an optional '_' after it. Zero levels are refused in both forms.
  if (**pp == '_') {
    ++*pp;
    if (!is_digit(**pp) || **pp == '0') {
      bad_mangled(orig);
      return false;
    }
    qualifiers = plain_number(pp);
    if (**pp != '_') {
      bad_mangled(orig);
      return false;
    }
    ++*pp;
  } else if (**pp >= '1' && **pp <= '9') {
    qualifiers = static_cast<unsigned long>(**pp - '0');
    ++*pp;
    if (**pp == '_') ++*pp;
  } else {
    bad_mangled(orig);
    return false;
  }
  debug_type *context = nullptr;
  while (qualifiers-- > 0) {
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      const char *name;
      int length;
      if (!demangle_template(st, pp, ptype ? &name : nullptr, &length)) return false;
      if (ptype)
        context = stab_find_tagged_type(st.handle, st.reader, name, length, DEBUG_KIND_CLASS);
      continue;
    }
    const char *name;
    unsigned long length;
    if (!demangle_class(pp, &name, &length)) return false;
    if (!ptype) continue;
    // The enclosing class is asked first, so that a nested type wins over an unrelated one with
    // the same name.
    debug_type *found = context ? field_named(st, context, name, length) : nullptr;
    // The loop test has already lowered the count, so zero here means the innermost level.
    bool last = qualifiers == 0;
    if (!found && last) {
      std::string copy(name, length);
      found = debug_find_named_type(st.handle, copy.c_str());
    }
    // An outer level must be a class, since something is nested in it. The innermost may be
    // another kind of type, so no kind is fixed for it.
    if (!found)
      found = stab_find_tagged_type(st.handle, st.reader, name, static_cast<int>(length),
                                    last ? DEBUG_KIND_ILLEGAL : DEBUG_KIND_CLASS);
    context = found;
  }
  if (ptype) *ptype = context;
  return true;
}

// Reads a basic type, a template or a plain class name, with its modifiers. For basic types a type
// already known by name is preferred, and one of the size given here is made only when there is
// none.
bool demangle_fund_type(demangle_state &st, const char **pp, debug_type **ptype) {
  const char *orig = *pp;
  bool constp = false, volatilep = false, unsignedp = false, signedp = false;
  // Modifiers may come in any order and may repeat; they are only noted here, because sign picks
  // the base type while const and volatile wrap it afterwards.
  for (;; ++*pp) {
    if (**pp == 'C')
      constp = true;
    else if (**pp == 'U')
      unsignedp = true;
    else if (**pp == 'S')
      signedp = true;
    else if (**pp == 'V')
      volatilep = true;
    else
      break;
  }
  debug_handle *h = st.handle;
  bool want = ptype != nullptr;
  debug_type *type = nullptr;
  bool letter = true;  // the code is one letter, consumed below
  char code = **pp;
  switch (code) {
    case '\0':
    case '_': bad_mangled(orig); return false;
    case 'b':
      if (want) type = named_or(st, "bool", nullptr) ?: debug_make_bool_type(h, 4);
      break;
    case 'c':
      if (want) {
        type = named_or(st, unsignedp ? "unsigned char" : signedp ? "signed char" : "char",
                        nullptr);
        if (!type) type = debug_make_int_type(h, 1, unsignedp);
      }
      break;
    case 'd':
    case 'r':
      if (want)
        type = named_or(st, code == 'd' ? "double" : "long double", nullptr)
                   ?: debug_make_float_type(h, 8);
      break;
    case 'f':
      if (want) type = named_or(st, "float", nullptr) ?: debug_make_float_type(h, 4);
      break;
    case 'i':
    case 'l':
      if (want) {
        const char *name = code == 'i' ? (unsignedp ? "unsigned int" : "int")
                                       : (unsignedp ? "long unsigned int" : "long int");
        type = named_or(st, name, nullptr) ?: debug_make_int_type(h, 4, unsignedp);
      }
      break;
    case 's':
      if (want)
        type = named_or(st, unsignedp ? "short unsigned int" : "short int", nullptr)
                   ?: debug_make_int_type(h, 2, unsignedp);
      break;
    case 'v':
      if (want) type = named_or(st, "void", nullptr) ?: debug_make_void_type(h);
      break;
    case 'w':
      if (want) type = named_or(st, "__wchar_t", nullptr) ?: debug_make_int_type(h, 2, true);
      break;
    case 'x':
      if (want)
        type = named_or(st, unsignedp ? "long long unsigned int" : "long long int", nullptr)
                   ?: debug_make_int_type(h, 8, unsignedp);
      break;
    case 't': {
      const char *name;
      int length;
      if (!demangle_template(st, pp, want ? &name : nullptr, &length)) return false;
      if (want) type = stab_find_tagged_type(h, st.reader, name, length, DEBUG_KIND_CLASS);
      letter = false;
      break;
    }
    default:
      // A 'G' in front of a class name adds nothing to the type and is dropped.
      if (code == 'G' && is_digit((*pp)[1])) ++*pp;
      if (!is_digit(**pp)) {
        bad_mangled(orig);
        return false;
      }
      {
        const char *name;
        unsigned long length;
        if (!demangle_class(pp, &name, &length)) return false;
        if (want) {
          std::string copy(name, length);
          type = debug_find_named_type(h, copy.c_str());
          if (!type)
            type = stab_find_tagged_type(h, st.reader, name, static_cast<int>(length),
                                         DEBUG_KIND_ILLEGAL);
        }
        // Templates and class names have already moved *pp past their own text, so the common step
        // below must not skip another character.
        letter = false;
      }
      break;
  }
  if (letter) ++*pp;
  if (want) {
    if (constp) type = debug_make_const_type(h, type);
    if (volatilep) type = debug_make_volatile_type(h, type);
    *ptype = type;
  }
  return true;
}

// Holds one level of nesting for the length of a scope, so that each early return in demangle_type
// lowers the depth again.
class step_guard {
 public:
  explicit step_guard(demangle_state &st) : st_(st) { ++st_.depth; }
  ~step_guard() { --st_.depth; }
  // Two limits, because either alone leaves a gap: depth bounds the stack used by recursion, while
  // steps bounds back-references that stay shallow but multiply the work.
  bool exhausted() { return st_.depth > DEBUG_MAX_TYPE_DEPTH || ++st_.steps > max_demangle_steps; }

 private:
  demangle_state &st_;
};

// The '_' that closes an array bound, an argument list or a class, then
// the type it leads to.
bool demangle_type_after_underscore(demangle_state &st, const char **pp, debug_type **ptype) {
  if (**pp != '_') {
    bad_mangled(st.name);
    return false;
  }
  ++*pp;
  return demangle_type(st, pp, ptype);
}

bool demangle_type(demangle_state &st, const char **pp, debug_type **ptype) {
  step_guard guard(st);
  if (guard.exhausted()) {
    bad_mangled(st.name);
    return false;
  }
  debug_handle *h = st.handle;
  switch (**pp) {
    // The inner type is read first and then wrapped, so letters apply from the inside out: "PCc"
    // is a pointer to const char, "CPc" a const pointer to char.
    case 'P':
    case 'p':
    case 'R': {
      char code = **pp;
      ++*pp;
      if (!demangle_type(st, pp, ptype)) return false;
      if (ptype)
        *ptype = code == 'R' ? debug_make_reference_type(h, *ptype)
                             : debug_make_pointer_type(h, *ptype);
      return true;
    }
    case 'A': {
      ++*pp;
      // The number is the highest index, not the element count: "A9_i" is an array of int indexed
      // from 0 to 9.
      unsigned long upper = 0;
      while (is_digit(**pp)) upper = upper * 10 + static_cast<unsigned>(*(*pp)++ - '0');
      if (!demangle_type_after_underscore(st, pp, ptype)) return false;
      if (ptype) {
        debug_type *index = debug_find_named_type(h, "int");
        if (!index) index = debug_make_int_type(h, 4, false);
        *ptype = debug_make_array_type(h, *ptype, index, 0, static_cast<int32_t>(upper), false);
      }
      return true;
    }
    case 'T': {
      ++*pp;
      unsigned index;
      if (!get_count(pp, &index) || index >= st.typestrings.size()) {
        bad_mangled(st.name);
        return false;
      }
      // Parsing runs on a separate pointer, since *pp must stay just after the reference. The
      // start is copied out first because reading a nested argument list can add to typestrings
      // and move its storage.
      const char *p = st.typestrings[index].start;
      return demangle_type(st, &p, ptype);
    }
    // Arguments come first, then '_' and the return type: "FiPc_v" takes an int and a pointer to
    // char and returns void. The nested arguments get back-reference numbers too, ahead of the
    // argument that contains them.
    case 'F': {
      ++*pp;
      std::vector<debug_type *> args;
      bool varargs;
      if (!demangle_args(st, pp, ptype ? &args : nullptr, &varargs)) return false;
      if (!demangle_type_after_underscore(st, pp, ptype)) return false;
      if (ptype) *ptype = debug_make_function_type(h, *ptype, type_array(h, args), varargs);
      return true;
    }
    // 'M' is a member function and 'O' a data member, both starting with their class: "M3FooFi_v"
    // is a method of Foo taking int and returning void, "O3Foo_i" an int member of Foo.
    case 'M':
    case 'O': {
      bool memberp = **pp == 'M';
      ++*pp;
      debug_type *class_type = nullptr;
      if (is_digit(**pp)) {
        const char *name;
        unsigned long length;
        if (!demangle_class(pp, &name, &length)) return false;
        if (ptype)
          class_type = stab_find_tagged_type(h, st.reader, name, static_cast<int>(length),
                                             DEBUG_KIND_CLASS);
      } else if (**pp == 'Q') {
        if (!demangle_qualified(st, pp, ptype ? &class_type : nullptr)) return false;
      } else {
        bad_mangled(st.name);
        return false;
      }
      std::vector<debug_type *> args;
      bool varargs = false;
      if (memberp) {
        // A const or volatile mark on the method is skipped and does not reach the type that is
        // made.
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (**pp != 'F') {
          bad_mangled(st.name);
          return false;
        }
        ++*pp;
        if (!demangle_args(st, pp, ptype ? &args : nullptr, &varargs)) return false;
      }
      if (!demangle_type_after_underscore(st, pp, ptype)) return false;
      if (ptype) {
        if (!memberp) {
          *ptype = debug_make_offset_type(h, class_type, *ptype);
        } else {
          *ptype = debug_make_method_type(h, *ptype, class_type, type_array(h, args), varargs);
        }
      }
      return true;
    }
    case 'G':
      ++*pp;
      return demangle_type(st, pp, ptype);
    case 'C':
      ++*pp;
      if (!demangle_type(st, pp, ptype)) return false;
      if (ptype) *ptype = debug_make_const_type(h, *ptype);
      return true;
    case 'Q': return demangle_qualified(st, pp, ptype);
    default: return demangle_fund_type(st, pp, ptype);
  }
}

// One argument: a type, remembered by its text.
bool demangle_arg(demangle_state &st, const char **pp, std::vector<debug_type *> *args) {
  const char *start = *pp;
  debug_type *type = nullptr;
  if (!demangle_type(st, pp, args ? &type : nullptr)) return false;
  // Added only after the type has been read, so numbers follow the order in which arguments end
  // and a type cannot refer to itself.
  st.typestrings.push_back({start, static_cast<size_t>(*pp - start)});
  if (args) {
    // Text that parses but yields no type fails the list, since an empty entry would stand among
    // the arguments.
    if (!type) return false;
    args->push_back(type);
  }
  return true;
}

bool demangle_args(demangle_state &st, const char **pp, std::vector<debug_type *> *args,
                   bool *varargs) {
  // Stops at '_' without consuming it; whoever started a nested list checks and skips it.
  while (**pp != '_' && **pp != '\0' && **pp != 'e') {
    // Repeats are expanded here and not passed to demangle_arg, so they take no number of their
    // own. "N20" reads a count of 2, as no '_' follows the digits, then index 0: two more
    // arguments like the first remembered type.
    if (**pp == 'N' || **pp == 'T') {
      bool repeat = **pp == 'N';
      ++*pp;
      unsigned count = 1, index;
      if ((repeat && !get_count(pp, &count)) || !get_count(pp, &index) ||
          index >= st.typestrings.size()) {
        bad_mangled(st.name);
        return false;
      }
      // The pointer is set afresh for each copy because parsing moves it. A very large count ends
      // at the step limit in demangle_type.
      while (count-- > 0) {
        const char *p = st.typestrings[index].start;
        debug_type *type = nullptr;
        if (!demangle_type(st, &p, args ? &type : nullptr)) return false;
        if (args) args->push_back(type);
      }
    } else if (!demangle_arg(st, pp, args)) {
      return false;
    }
  }
  *varargs = false;
  if (**pp == 'e') {
    *varargs = true;
    ++*pp;
  }
  return true;
}

// Reads the method's own argument list into the state.
bool read_args(demangle_state &st, const char **pp) {
  st.args_made = true;
  // Should a name lead to more than one list, the last one read replaces the others.
  st.args.clear();
  return demangle_args(st, pp, &st.args, &st.varargs);
}

// Finds where the argument part starts.
bool demangle_prefix(demangle_state &st, const char **pp, size_t name_length) {
  const char *name = *pp;
  const char *scan;
  // A known length is used because the method's own name may contain "__". Zero means there is no
  // name in front, or none was given, and the separator has to be searched for.
  if (name_length != 0) {
    scan = name + name_length;
  } else {
    scan = strstr(name, "__");
    if (!scan) {
      bad_mangled(st.name);
      return false;
    }
    while (scan[2] == '_') ++scan;
  }
  if (scan == name && (is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't')) {
    *pp = scan + 2;  // a constructor
    return true;
  }
  // The name itself begins with underscores, as in "__ls__3Foo", so the separator is the next "__"
  // after them. In a longer run of underscores the last two separate: "foo___3Bar" has the name
  // "foo_".
  if (scan == name) {
    const char *p = name;
    while (*p == '_') ++p;
    scan = strstr(p, "__");
    if (!scan) {
      bad_mangled(st.name);
      return false;
    }
    while (scan[2] == '_') ++scan;
  }
  if (scan[2] == '\0') {
    bad_mangled(st.name);
    return false;
  }
  size_t function_length = static_cast<size_t>(scan - name);
  const char *conversion = nullptr;
  if (function_length >= 5 && strncmp(name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.'))
    conversion = name + 5;
  else if (strncmp(name, "__op", 4) == 0)
    conversion = name + 4;
  // The name of a conversion operator contains its target type. It is read only to reject a
  // malformed one; the result is not used.
  if (conversion) {
    debug_type *dropped = nullptr;
    if (!demangle_type(st, &conversion, &dropped)) return false;
  }
  *pp = scan + 2;
  return true;
}

// Reads what follows the separator: qualifiers, the class, then the arguments. The class is
// remembered before them, so it has number 0 and the first argument number 1.
bool demangle_signature(demangle_state &st, const char **pp) {
  const char *hold = nullptr;
  bool expect_args = false, args_done = false;
  auto remember = [&](const char *start) {
    st.typestrings.push_back({start, static_cast<size_t>(*pp - start)});
  };
  while (**pp != '\0') {
    switch (**pp) {
      case 'Q': {
        const char *start = *pp;
        if (!demangle_qualified(st, pp, nullptr)) return false;
        remember(start);
        expect_args = true;
        hold = nullptr;
        break;
      }
      case 'S':
      case 'C':
      case 'V':  // a volatile method, as the rebuilt name for one says
        // Marks the first qualifier so that the remembered class text includes it: "C3Foo", not
        // "3Foo".
        if (!hold) hold = *pp;
        ++*pp;
        break;
      case 't':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        if (!hold) hold = *pp;
        bool ok;
        if (**pp == 't') {
          int unused;
          ok = demangle_template(st, pp, nullptr, &unused);
        } else {
          const char *name;
          unsigned long length;
          ok = demangle_class(pp, &name, &length);
        }
        if (!ok) return false;
        remember(hold);
        hold = nullptr;
        expect_args = true;
        break;
      }
      case 'F':
        ++*pp;
        hold = nullptr;
        args_done = true;
        if (!read_args(st, pp)) return false;
        break;
      // An argument list also stops at '_', but at this level there is nothing for it to
      // introduce.
      case '_': bad_mangled(st.name); return false;
      // No class was written, so the argument list starts right here.
      default:
        args_done = true;
        if (!read_args(st, pp)) return false;
        break;
    }
    // Arguments follow the class directly. If the text ends there, this reads an empty list, which
    // still counts as read.
    if (expect_args) {
      args_done = true;
      if (!read_args(st, pp)) return false;
    }
  }
  // Reached with only qualifiers or no text at all, which means an empty argument list.
  if (!args_done && !read_args(st, pp)) return false;
  return true;
}

bool demangle_argtypes(demangle_state &st, const char *physname, size_t name_length) {
  const char *p = physname;
  if (!demangle_prefix(st, &p, name_length)) return false;
  if (*p != '\0' && !demangle_signature(st, &p)) return false;
  if (!st.args_made) {
    fprintf(stderr, _("no argument types in mangled string\n"));
    return false;
  }
  return true;
}

}  // namespace

// Builds the full mangled name, reads the arguments from it and makes the method type. For a const
// method "get" of "Foo" with argtypes "i" the name is "get__C3Fooi". Null means failure after a
// message or a missing type, and *physname may be set by then.
debug_type *stab_method_argument_types(debug_handle *handle, stab_reader_state *state,
                                       debug_type *class_type, const char *method_name,
                                       const char *struct_name, debug_type *return_type,
                                       const char *argtypes, bool constp, bool volatilep,
                                       const char **physname) {
  // Here argtypes is already a whole mangled name, so *physname points at it directly and the text
  // must outlive that use.
  bool full_constructor =
      (argtypes[0] == '_' && argtypes[1] == '_' &&
       (is_digit(argtypes[2]) || argtypes[2] == 'Q' || argtypes[2] == 't')) ||
      strncmp(argtypes, "__ct", 4) == 0;
  bool constructor =
      full_constructor || (struct_name && strcmp(method_name, struct_name) == 0);
  bool destructor = (argtypes[0] == '_' && (argtypes[1] == '$' || argtypes[1] == '.') &&
                     argtypes[2] == '_') ||
                    strncmp(argtypes, "__dt", 4) == 0;

  size_t name_length = 0;
  if (destructor || full_constructor) {
    *physname = argtypes;
  } else {
    std::string suffix = "__";
    if (constp) suffix += 'C';
    if (volatilep) suffix += 'V';
    // A template's name with '<' in it is not the form used in mangled names, so it is left out
    // and argtypes follows the separator directly.
    bool keep_struct = struct_name && !strchr(struct_name, '<');
    if (keep_struct) suffix += std::to_string(strlen(struct_name));
    std::string name_part;
    if (strncmp(method_name, "op$", 3) == 0 || strncmp(method_name, "op.", 3) == 0) {
      const char *code = mangle_operator_name(method_name + 3, 0);
      if (!code) {
        fprintf(stderr, _("No mangling for \"%s\"\n"), method_name);
        return nullptr;
      }
      // The three-character prefix is kept and the operator's name is replaced by its code.
      name_part = std::string(method_name, 3) + code;
    } else if (!constructor) {
      // A constructor leaves the name part empty, giving "__3Fooi" for Foo with an int; the zero
      // length then makes demangle_prefix search and find the separator at the start.
      name_part = method_name;
    }
    std::string full = name_part + suffix + (keep_struct ? struct_name : "") + argtypes;
    *physname = debug_strdup(handle, full.c_str(), full.size());
    name_length = name_part.size();
  }

  demangle_state st{handle, *physname, state};
  // Without argument text, or for a destructor, nothing is parsed and the method type gets an
  // empty list.
  if (argtypes[0] != '\0' && !destructor) {
    if (!demangle_argtypes(st, *physname, name_length)) return nullptr;
  }
  return debug_make_method_type(handle, return_type, class_type, type_array(handle, st.args),
                                st.varargs);
}
