// The stabs state machine (units, include files, functions, blocks, lines)
// and the parser of stab strings and their type grammar.
#include "tools/debug/stabs-reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/debug-write.h"
#include "tools/debug/stabs-method-args.h"
#include "util/intl.h"

namespace {

// find_slot walks the chain one block at a time and subtracts this from the index at each step.
// Index 37 passes two blocks (37 to 21 to 5) and ends in slot 5 of the third.
constexpr int TYPE_BLOCK_SLOTS = 16;
constexpr int XCOFF_TYPE_COUNT = 34;

// Type numbers of one file number: block k holds indexes 16k to 16k+15.
struct stab_type_block {
  stab_type_block *next;
  // A slot is null until its number is defined. Blocks never move once allocated, so indirect
  // types may keep the address of a slot and see the real type when it is stored later.
  debug_type *slots[TYPE_BLOCK_SLOTS];
};

// An include file opened by N_BINCL. It sits in two lists at once: the include list, which is
// never popped so that a later N_EXCL can find it, and the include stack, which N_EINCL pops.
struct stab_include {
  stab_include *next;        // in the include list
  stab_include *next_stack;  // in the include stack
  const char *name;
  uint32_t checksum;  // the value of its N_BINCL
  int file_number;
  stab_type_block *saved_types;  // its table once closed
};

// A variable seen inside a function before the block it belongs to is known. It waits here until
// emit_pending hands it to the model.
struct stab_pending_variable {
  stab_pending_variable *next;
  const char *name;
  debug_type *type;
  debug_var_kind kind;
  uint32_t value;
};

// A struct, union or enum named by a cross reference before its definition was read. The entry
// leaves the list when parse_tag meets the definition; what is left at the end becomes an
// undefined type in stabs_finish.
struct stab_tag {
  stab_tag *next;
  const char *name;
  debug_type_kind kind;  // DEBUG_KIND_ILLEGAL while not known
  debug_type *slot;      // the real type once known
  debug_type *type;      // the indirect type on the slot
};

// Set from the text of an N_OPT stab and cleared for each new unit. The code tests only for
// COMPILER_NONE, so both markers have the same effect.
enum compiler_marker : int {
  COMPILER_NONE = 0,
  COMPILER_GCC = 1,   // "gcc_compiled."
  COMPILER_GCC2 = 2,  // "gcc2_compiled."
};

}  // namespace

// State that lasts from stabs_begin to stabs_finish. Starting a unit resets the file numbers and
// the compiler flags, while the include list, the tags and the block count carry on through the
// whole input.
struct stab_reader_state {
  tarn_descriptor *input;
  // Chooses how addresses are read: when set, line and block values are offsets from the start of
  // the function, otherwise block values are offsets from the start of the file.
  bool sections;
  tarn_symbol **symbols;
  long symbol_count;
  const char *so_string;  // N_SO text for the unit not yet started
  uint32_t so_value;
  uint32_t file_start_offset;
  uint32_t function_start_offset;
  compiler_marker gcc_compiled;
  // An N_OPT with some text other than the two compiler markers was seen in this unit. It changes
  // how variables are queued and which blocks are skipped.
  bool n_opt_found;
  const char *main_filename;
  stab_include *include_stack;
  stab_include *includes;
  bool within_function;
  uint32_t function_end;  // all ones when none is known
  int block_depth;
  // Newest first, because record_variable pushes at the front.
  stab_pending_variable *pending;
  int files;
  stab_type_block **file_types;  // one chain per file number
  debug_type *xcoff_types[XCOFF_TYPE_COUNT];
  stab_tag *tags;
  // Set when the type just parsed is a cross reference to the very name being defined. parse_type
  // clears it on entry, so it has to be read before another type is parsed.
  bool self_crossref;
  // Bounds of the input: type numbers, and the nesting of the type parser.
  uint32_t type_limit;
  unsigned type_blocks;  // allocated over all file numbers
  int files_capacity;
  // Count of parse_type calls now on the stack, raised and lowered by type_depth_guard.
  unsigned type_depth;
};

void stab_bad(const char *text) { fprintf(stderr, _("Bad stab: %s\n"), text); }

void stab_warning(const char *warning, const char *text) {
  fprintf(stderr, _("Warning: %s: %s\n"), warning, text);
}

namespace {

using type_numbers = int[2];

// The pair of pointers that the parsing functions pass down. The cursor, `const char **pp`,
// travels separately and is left after the text that was consumed.
struct parse_context {
  debug_handle *handle;
  stab_reader_state *state;
};

bool starts_type_number(char c) {
  // '(' opens a file and index pair, and '-' leads a negative number, which names a predefined
  // XCOFF type.
  return isdigit(static_cast<unsigned char>(c)) || c == '(' || c == '-';
}

// --- numbers -----------------------------------------------------------------

// A number in the C way with base 0, a leading '-' negating it, kept as 32
// bits. *overflow, when asked for, tells whether it did not fit; otherwise an
// overflow warns and gives 0.
uint32_t parse_number(const char **pp, bool *overflow) {
  const char *start = *pp;
  const char *p = start;
  bool negative = *p == '-';
  if (negative) ++p;
  unsigned base = 10;
  if (*p == '0') {
    // The hex prefix counts only when a hex digit follows. In "0x;" the base stays 8, the '0' is
    // read as the number and the cursor stops at the 'x'.
    if ((p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
      base = 16;
      p += 2;
    } else {
      // The leading '0' is not skipped, so a lone "0" still counts as one digit and is not taken
      // for a missing number. "010" gives 8.
      base = 8;
    }
  }
  uint64_t value = 0;
  bool too_big = false;
  const char *digits = p;
  for (;; ++p) {
    unsigned digit;
    char c = *p;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    // Letters are accepted as digits above and rejected here by base, so "12a" in base 10 stops at
    // the 'a', and an '8' ends an octal number.
    if (digit >= base) break;
    value = value * base + digit;
    // Clamping keeps the next multiplication well inside 64 bits however many digits follow, and
    // the loop still moves the cursor past the whole number.
    if (value > 0xffffffffu) {
      too_big = true;
      value = 0xffffffffu;
    }
  }
  // Without a digit the cursor goes back to the start, even over a '-', and the result is 0 with
  // no message. The caller notices when the separator it expects is not there.
  if (p == digits) {  // no number at all
    *pp = start;
    if (overflow) *overflow = false;
    return 0;
  }
  *pp = p;
  if (overflow) *overflow = too_big;
  if (too_big) {
    if (!overflow) {
      stab_warning(_("numeric overflow"), start);
      return 0;
    }
    return 0;
  }
  uint32_t result = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32: "-5" gives 0xfffffffb, which parse_signed turns back into -5.
  return negative ? 0u - result : result;
}

int32_t parse_signed(const char **pp) { return static_cast<int32_t>(parse_number(pp, nullptr)); }

// A decimal integer (the values of 'c' constants and '@s' sizes).
int32_t parse_decimal(const char *p) {
  // Values outside 32 bits are clamped to the nearest limit and not wrapped. Text after the digits
  // is ignored, as strtoll stops there.
  long long value = strtoll(p, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// N, or '(' file ',' index ')'.
bool parse_type_number(const char **pp, type_numbers numbers) {
  const char *orig = *pp;
  // A bare number belongs to file number 0: "5" gives {0, 5} and "(2,7)" gives {2, 7}. The bare
  // form cannot fail here; a bad index shows up later in find_slot.
  if (**pp != '(') {
    numbers[0] = 0;
    numbers[1] = parse_signed(pp);
    return true;
  }
  ++*pp;
  numbers[0] = parse_signed(pp);
  if (**pp != ',') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  numbers[1] = parse_signed(pp);
  if (**pp != ')') {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  return true;
}

// --- type slots --------------------------------------------------------------

debug_type **find_slot(parse_context &ctx, const type_numbers numbers) {
  // Finds the place for a type number and allocates the blocks of the chain up to it, even for a
  // mere reference. Null, after a message, when the file number or the index is out of range or
  // the block allowance is used up.
  stab_reader_state *s = ctx.state;
  if (numbers[0] < 0 || numbers[0] >= s->files) {
    fprintf(stderr, _("Type file number %d out of range\n"), numbers[0]);
    return nullptr;
  }
  // The negative test comes first, since the cast to unsigned would turn -1 into a huge index. The
  // limit also bounds the length of the walk below.
  if (numbers[1] < 0 || static_cast<uint32_t>(numbers[1]) > s->type_limit) {
    fprintf(stderr, _("Type index number %d out of range\n"), numbers[1]);
    return nullptr;
  }
  int index = numbers[1];
  stab_type_block **link = &s->file_types[numbers[0]];
  for (;;) {
    // With a type_limit of 800 and one file number the allowance is 100 + 2 + 64 = 166 blocks.
    // Blocks skipped on the way to a high index count too, since the chain has no gaps.
    if (!*link) {
      // Every file number may reach far; all of them together may not.
      if (++s->type_blocks > s->type_limit / 8 + 2u * static_cast<unsigned>(s->files) + 64) {
        fprintf(stderr, _("Type index number %d out of range\n"), numbers[1]);
        return nullptr;
      }
      *link = debug_new<stab_type_block>(ctx.handle);
    }
    if (index < TYPE_BLOCK_SLOTS) return &(*link)->slots[index];
    index -= TYPE_BLOCK_SLOTS;
    link = &(*link)->next;
  }
}

// One predefined type. Its place in the table is its number: type -n is entry n - 1.
struct xcoff_builtin {
  const char *name;
  debug_type_kind kind;  // DEBUG_KIND_ILLEGAL: none
  uint32_t size;
  bool is_unsigned;
};

// Types -1 to -34, in order.
constexpr xcoff_builtin xcoff_builtins[XCOFF_TYPE_COUNT] = {
    {"int",                DEBUG_KIND_INT,     4,  false},
    {"char",               DEBUG_KIND_INT,     1,  false},
    {"short",              DEBUG_KIND_INT,     2,  false},
    {"long",               DEBUG_KIND_INT,     4,  false},
    {"unsigned char",      DEBUG_KIND_INT,     1,  true},
    {"signed char",        DEBUG_KIND_INT,     1,  false},
    {"unsigned short",     DEBUG_KIND_INT,     2,  true},
    {"unsigned int",       DEBUG_KIND_INT,     4,  true},
    {"unsigned",           DEBUG_KIND_INT,     4,  true},
    {"unsigned long",      DEBUG_KIND_INT,     4,  true},
    {"void",               DEBUG_KIND_VOID,    0,  false},
    {"float",              DEBUG_KIND_FLOAT,   4,  false},
    {"double",             DEBUG_KIND_FLOAT,   8,  false},
    {"long double",        DEBUG_KIND_FLOAT,   8,  false},
    {"integer",            DEBUG_KIND_INT,     4,  false},
    {"boolean",            DEBUG_KIND_BOOL,    4,  false},
    {"short real",         DEBUG_KIND_FLOAT,   4,  false},
    {"real",               DEBUG_KIND_FLOAT,   8,  false},
    {"stringptr",          DEBUG_KIND_ILLEGAL, 0,  false},
    {"character",          DEBUG_KIND_INT,     1,  true},
    {"logical*1",          DEBUG_KIND_BOOL,    1,  false},
    {"logical*2",          DEBUG_KIND_BOOL,    2,  false},
    {"logical*4",          DEBUG_KIND_BOOL,    4,  false},
    {"logical",            DEBUG_KIND_BOOL,    4,  false},
    {"complex",            DEBUG_KIND_COMPLEX, 8,  false},
    {"double complex",     DEBUG_KIND_COMPLEX, 16, false},
    {"integer*1",          DEBUG_KIND_INT,     1,  false},
    {"integer*2",          DEBUG_KIND_INT,     2,  false},
    {"integer*4",          DEBUG_KIND_INT,     4,  false},
    {"wchar",              DEBUG_KIND_INT,     2,  false},
    {"long long",          DEBUG_KIND_INT,     8,  false},
    {"unsigned long long", DEBUG_KIND_INT,     8,  true},
    {"logical*8",          DEBUG_KIND_BOOL,    8,  false},
    {"integer*8",          DEBUG_KIND_INT,     8,  false},
};

debug_type *xcoff_type(parse_context &ctx, int index) {
  // The index must be negative. -1 maps to entry 0 and -34 to entry 33, the last one.
  if (index < -XCOFF_TYPE_COUNT) {
    fprintf(stderr, _("Unrecognized XCOFF type %d\n"), index);
    return nullptr;
  }
  // A reference into the state, so the assignment at the end fills the cache and later uses of the
  // number share one type object.
  debug_type *&cached = ctx.state->xcoff_types[-index - 1];
  if (cached) return cached;
  const xcoff_builtin &b = xcoff_builtins[-index - 1];
  debug_handle *h = ctx.handle;
  debug_type *type = nullptr;
  switch (b.kind) {
    case DEBUG_KIND_INT: type = debug_make_int_type(h, b.size, b.is_unsigned); break;
    case DEBUG_KIND_VOID: type = debug_make_void_type(h); break;
    case DEBUG_KIND_FLOAT: type = debug_make_float_type(h, b.size); break;
    case DEBUG_KIND_BOOL: type = debug_make_bool_type(h, b.size); break;
    case DEBUG_KIND_COMPLEX: type = debug_make_complex_type(h, b.size); break;
    default: break;
  }
  cached = debug_name_type(h, b.name, type);
  return cached;
}

// The type a number refers to; a forward reference becomes an indirect
// type on its slot.
debug_type *find_type(parse_context &ctx, const type_numbers numbers) {
  // Only file number 0 has the predefined types. A negative index with another file number goes to
  // find_slot and is refused there.
  if (numbers[0] == 0 && numbers[1] < 0) return xcoff_type(ctx, numbers[1]);
  debug_type **slot = find_slot(ctx, numbers);
  if (!slot) return nullptr;
  if (*slot) return *slot;
  // The indirect type holds the address of the slot, not its present null, so it resolves by
  // itself once record_type fills the slot.
  return debug_make_indirect_type(ctx.handle, slot, nullptr);
}

bool record_type(parse_context &ctx, const type_numbers numbers, debug_type *type) {
  // Overwrites what the slot held. Types already handed out for the earlier definition stay as
  // they are, whereas indirect types on the slot follow the new one.
  debug_type **slot = find_slot(ctx, numbers);
  if (!slot) return false;
  *slot = type;
  return true;
}

// --- growable arrays in the model's pool -------------------------------------

template <typename T>
T *pool_array(debug_handle *handle, const std::vector<T> &items, bool terminate) {
  size_t count = items.size() + (terminate ? 1 : 0);
  // With `terminate` the extra last entry is never written, so this relies on debug_alloc
  // returning zeroed memory for the closing null. The items are gathered in a vector first because
  // their number is known only after parsing.
  T *array = static_cast<T *>(debug_alloc(handle, count * sizeof(T)));
  for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
  return array;
}

// --- types -------------------------------------------------------------------

debug_type *parse_type(parse_context &ctx, const char *type_name, const char **pp,
                       debug_type ***slotp);

// Lowers the depth on each way out of parse_type, including its many early returns.
class type_depth_guard {
 public:
  explicit type_depth_guard(unsigned &depth) : depth_(depth) { ++depth_; }
  ~type_depth_guard() { --depth_; }

 private:
  unsigned &depth_;
};

const char *copy_text(debug_handle *handle, const char *start, const char *end) {
  return debug_strdup(handle, start, static_cast<unsigned long>(end - start));
}

// Reads what follows 'x': a kind letter, the tag name and ':'. "xsnode:" asks for struct node. The
// result may be an indirect type that is filled in when the tag is defined.
debug_type *parse_cross_reference(parse_context &ctx, const char *type_name, const char **pp) {
  const char *orig = *pp;
  debug_type_kind kind;
  switch (**pp) {
    case 's': kind = DEBUG_KIND_STRUCT; break;
    case 'u': kind = DEBUG_KIND_UNION; break;
    case 'e': kind = DEBUG_KIND_ENUM; break;
    default:
      stab_warning(_("unrecognized cross reference type"), orig);
      // An unknown letter is treated as a struct after the warning, so that the rest of the stab
      // can still be parsed.
      kind = DEBUG_KIND_STRUCT;
      break;
  }
  if (**pp) ++*pp;
  const char *name = *pp;
  const char *colon = strchr(name, ':');
  if (!colon) {
    stab_bad(orig);
    return nullptr;
  }
  const char *angle = strchr(name, '<');
  // A template argument may itself contain "::". In "xsVec<A::B>:" the first colon lies inside the
  // brackets, so the name's end is searched again while counting '<' and '>', and only a colon at
  // depth 0 ends it.
  if (angle && angle < colon && colon[1] == ':') {
    int nesting = 0;
    const char *p = name;
    for (; *p; ++p) {
      if (*p == '<')
        ++nesting;
      else if (*p == '>')
        --nesting;
      else if (*p == ':' && nesting == 0)
        break;
    }
    if (*p != ':') {
      stab_bad(orig);
      return nullptr;
    }
    colon = p;
  }
  int length = static_cast<int>(colon - name);
  // The name is not terminated, so equality takes both tests: the first `length` characters match
  // and type_name ends there. parse_tag uses the flag to avoid resolving the tag to itself.
  if (type_name && strncmp(type_name, name, static_cast<size_t>(length)) == 0 &&
      type_name[length] == '\0')
    ctx.state->self_crossref = true;
  *pp = colon + 1;
  return stab_find_tagged_type(ctx.handle, ctx.state, name, length, kind);
}

// Steps over one required character. On a mismatch it reports the text from `orig` and leaves the
// cursor on the offending character.
bool expect(const char **pp, char c, const char *orig) {
  if (**pp != c) {
    stab_bad(orig);
    return false;
  }
  ++*pp;
  return true;
}

debug_type *parse_range(parse_context &ctx, const char *type_name, const char **pp,
                        const type_numbers typenums) {
  // Reads "number;lower;upper;" after 'r'. Compilers describe basic types by such ranges, so most
  // of the work is recognising special bounds. The order of the tests matters, as several patterns
  // overlap, and only what fits none of them becomes a real range type.
  debug_handle *h = ctx.handle;
  const char *orig = *pp;
  type_numbers rangenums;
  if (!parse_type_number(pp, rangenums)) return nullptr;
  // A range over its own number, as in "int:t1=r1;-2147483648;2147483647;", defines a basic type,
  // since there is no other type it could be a range of.
  bool self = rangenums[0] == typenums[0] && rangenums[1] == typenums[1];
  debug_type *index_type = nullptr;
  // The index type is defined in place, so the cursor goes back and parse_type reads number and
  // definition together. With index_type set, the special patterns below are skipped.
  if (**pp == '=') {
    *pp = orig;
    index_type = parse_type(ctx, nullptr, pp, nullptr);
    if (!index_type) return nullptr;
  }
  if (**pp == ';') ++*pp;
  // The text of both bounds is kept because 64-bit limits do not fit parse_number and have to be
  // compared as strings.
  const char *s2 = *pp;
  bool ov2, ov3;
  uint32_t n2 = parse_number(pp, &ov2);
  if (!expect(pp, ';', orig)) return nullptr;
  const char *s3 = *pp;
  uint32_t n3 = parse_number(pp, &ov3);
  if (!expect(pp, ';', orig)) return nullptr;

  if (ov2 || ov3) {
    if (!index_type) {
      // These octal strings are -2^63 and 2^63 - 1 as bit patterns, and the one below is 2^64 - 1:
      // the limits of signed and unsigned 8-byte integers. The ';' is part of the comparison so
      // that a longer number does not match.
      if (strncmp(s2, "01000000000000000000000;", 24) == 0 &&
          strncmp(s3, "0777777777777777777777;", 23) == 0)
        return debug_make_int_type(h, 8, false);
      if (!ov2 && n2 == 0 && strncmp(s3, "01777777777777777777777;", 24) == 0)
        return debug_make_int_type(h, 8, true);
    }
    // Not fatal: a bound that overflowed counts as 0 in the tests that follow.
    stab_warning(_("numeric overflow"), orig);
  }
  // Bounds are reinterpreted as signed 32-bit, so an upper bound of 4294967295 arrives as -1. They
  // are held in 64 bits so that `-upper - 1` and `upper + 1` cannot overflow.
  int64_t lower = static_cast<int32_t>(n2), upper = static_cast<int32_t>(n3);
  if (!index_type) {
    if (self && lower == 0 && upper == 0) return debug_make_void_type(h);
    // With an upper bound of 0, a positive lower bound is a size in bytes: a complex type when the
    // range is over itself, otherwise a float. "r1;8;0;" inside type 13 is an 8-byte float.
    if (self && lower > 0 && upper == 0)
      return debug_make_complex_type(h, static_cast<uint32_t>(lower));
    if (lower > 0 && upper == 0) return debug_make_float_type(h, static_cast<uint32_t>(lower));
    // 0 to -1 is the full unsigned range. The bounds do not tell 4 bytes from 8, so the type's
    // name decides.
    if (lower == 0 && upper == -1) {
      if (type_name && strcmp(type_name, "long long int") == 0)
        return debug_make_int_type(h, 8, false);
      if (type_name && strcmp(type_name, "long long unsigned int") == 0)
        return debug_make_int_type(h, 8, true);
      return debug_make_int_type(h, 4, true);
    }
    // Must come before the tests on a lower bound of 0 below, which know nothing of 127. This is a
    // plain char, made as a signed 1-byte integer.
    if (self && lower == 0 && upper == 127) return debug_make_int_type(h, 1, false);
    if (lower == 0) {
      // A negative upper bound gives the size in bytes: "0;-8;" is an unsigned 8-byte integer. The
      // value -1 was dealt with above.
      if (upper < 0) return debug_make_int_type(h, static_cast<uint32_t>(-upper), true);
      if (upper == 255) return debug_make_int_type(h, 1, true);
      if (upper == 65535) return debug_make_int_type(h, 2, true);
    }
    if (upper == 0 && lower < 0 && (self || lower == -8))
      return debug_make_int_type(h, static_cast<uint32_t>(-lower), true);
    // Signed integers, with the lower bound written either as -128 or as 128 for an upper bound of
    // 127. Other upper bounds fall through to a true range.
    if (lower == -upper - 1 || lower == upper + 1) {
      if (upper == 127) return debug_make_int_type(h, 1, false);
      if (upper == 32767) return debug_make_int_type(h, 2, false);
      if (upper == 2147483647) return debug_make_int_type(h, 4, false);
    }
    // A range over itself that matched no pattern has no index type to look up, because its own
    // slot is what is being defined.
    if (self) {
      stab_bad(orig);
      return nullptr;
    }
    // A true subrange of another type, such as "r1;1;10;". If the number cannot be resolved, a
    // 4-byte int stands in and the range is kept.
    index_type = find_type(ctx, rangenums);
    if (!index_type) {
      stab_warning(_("missing index type"), orig);
      index_type = debug_make_int_type(h, 4, false);
    }
  }
  return debug_make_range_type(h, index_type, static_cast<int32_t>(lower),
                               static_cast<int32_t>(upper));
}

// Reads the text after 'b': sign letter, optional 'c', two numbers that are read but not used, and
// the width in bits. "bs4;0;32;" gives a signed integer of 32 / 8 = 4 bytes.
debug_type *parse_sun_builtin(parse_context &ctx, const char **pp) {
  const char *orig = *pp;
  bool is_unsigned;
  switch (**pp) {
    case 's': is_unsigned = false; break;
    case 'u': is_unsigned = true; break;
    default: stab_bad(orig); return nullptr;
  }
  ++*pp;
  if (**pp == 'c') ++*pp;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  uint32_t bits = parse_number(pp, nullptr);
  if (**pp == ';') ++*pp;
  // A width of 0 bits means void, whatever the sign letter said.
  if (bits == 0) return debug_make_void_type(ctx.handle);
  return debug_make_int_type(ctx.handle, bits / 8, is_unsigned);
}

// Reads "details;bytes;" after 'R'. The first number only chooses between complex and float; the
// second is the size in bytes.
debug_type *parse_sun_float(parse_context &ctx, const char **pp) {
  const char *orig = *pp;
  uint32_t details = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  uint32_t bytes = parse_number(pp, nullptr);
  if (!expect(pp, ';', orig)) return nullptr;
  if (details == 3 || details == 4 || details == 5)
    return debug_make_complex_type(ctx.handle, bytes);
  return debug_make_float_type(ctx.handle, bytes);
}

debug_type *parse_enum(parse_context &ctx, const char **pp) {
  const char *orig = *pp;
  // A '-' here starts a prefix that is skipped up to and including the next ':'.
  if (**pp == '-') {
    const char *colon = strchr(*pp, ':');
    if (!colon) {
      stab_bad(orig);
      return nullptr;
    }
    *pp = colon + 1;
  }
  std::vector<const char *> names;
  std::vector<int32_t> values;
  // Entries are "name:value,", so "red:0,green:1,;" gives two. The comma is required after the
  // last one too, and the list may end at ';', at a stray ',' or at the end of the string.
  while (**pp != '\0' && **pp != ';' && **pp != ',') {
    const char *colon = strchr(*pp, ':');
    if (!colon) {
      stab_bad(orig);
      return nullptr;
    }
    const char *name = copy_text(ctx.handle, *pp, colon);
    *pp = colon + 1;
    int32_t value = parse_signed(pp);
    if (!expect(pp, ',', orig)) return nullptr;
    names.push_back(name);
    values.push_back(value);
  }
  if (**pp == ';') ++*pp;
  // Parallel arrays: only the names carry a closing null, which gives the length for both.
  return debug_make_enum_type(ctx.handle, pool_array(ctx.handle, names, true),
                              pool_array(ctx.handle, values, false));
}

debug_visibility visibility_digit(char c, const char *warning, const char *orig) {
  switch (c) {
    case '0': return DEBUG_VISIBILITY_PRIVATE;
    case '1': return DEBUG_VISIBILITY_PROTECTED;
    case '2': return DEBUG_VISIBILITY_PUBLIC;
    default:
      stab_warning(warning, orig);
      return DEBUG_VISIBILITY_PUBLIC;
  }
}

// "!" count ',' then count entries: virtual, visibility, offset ',' type ';'.
bool parse_baseclasses(parse_context &ctx, const char **pp,
                       std::vector<debug_baseclass *> &bases) {
  const char *orig = *pp;
  // No '!' means no base classes, which is success with nothing consumed. "!1,020,5;" is one base:
  // not virtual, public, at bit 0, of type 5.
  if (**pp != '!') return true;
  ++*pp;
  uint32_t count = parse_number(pp, nullptr);
  if (!expect(pp, ',', orig)) return false;
  // A count larger than the entries present ends at a failed expect or type, so the loop does not
  // run on past the text.
  for (uint32_t i = 0; i < count; ++i) {
    bool is_virtual = false;
    if (**pp == '1')
      is_virtual = true;
    else if (**pp != '0')
      stab_warning(_("unknown virtual character for baseclass"), orig);
    // An unknown character is still consumed after its warning to keep the later parts in step.
    // The test prevents a step beyond the end of the string.
    if (**pp) ++*pp;
    debug_visibility visibility =
        visibility_digit(**pp, _("unknown visibility character for baseclass"), orig);
    if (**pp) ++*pp;
    int32_t bitpos = parse_signed(pp);
    if (!expect(pp, ',', orig)) return false;
    debug_type *type = parse_type(ctx, nullptr, pp, nullptr);
    if (!type) return false;
    if (**pp != ';') return false;
    ++*pp;
    bases.push_back(debug_make_baseclass(ctx.handle, type, bitpos, is_virtual, visibility));
  }
  return true;
}

// "$vf" or "$vb": a vtable or virtual-base pointer.
debug_field *parse_cplus_abbreviation(parse_context &ctx, const char **pp) {
  // Reads "$vf" or "$vb", a context type, ':', the field's type, ',', the bit position and ';'.
  // The field has no name in the stab, so one is made up from the abbreviation and, for 'b', the
  // context type: "_vb$Base".
  const char *orig = *pp;
  const char *p = *pp + 1;
  if (*p != 'v') {
    stab_bad(orig);
    return nullptr;
  }
  ++p;
  char cpp_abbrev = *p;
  if (*p) ++p;
  *pp = p;
  debug_type *context = parse_type(ctx, nullptr, pp, nullptr);
  if (!context) return nullptr;
  const char *name;
  switch (cpp_abbrev) {
    case 'f': name = "_vptr$"; break;
    case 'b': {
      const char *type_name = debug_get_type_name(ctx.handle, context);
      if (!type_name) {
        stab_warning(_("unnamed $vb type"), orig);
        type_name = "FOO";
      }
      size_t length = strlen(type_name);
      // Four characters for "_vb$" and one for the end mark. The end mark is not written, so this
      // too relies on debug_alloc returning zeroed memory.
      char *joined = static_cast<char *>(debug_alloc(ctx.handle, length + 5));
      memcpy(joined, "_vb$", 4);
      memcpy(joined + 4, type_name, length);
      name = joined;
      break;
    }
    default:
      stab_warning(_("unrecognized C++ abbreviation"), orig);
      name = "INVALID_CPLUSPLUS_ABBREV";
      break;
  }
  if (!expect(pp, ':', orig)) return nullptr;
  debug_type *type = parse_type(ctx, nullptr, pp, nullptr);
  if (!type) return nullptr;
  if (!expect(pp, ',', orig)) return nullptr;
  int32_t bitpos = parse_signed(pp);
  if (!expect(pp, ';', orig)) return nullptr;
  return debug_make_field(ctx.handle, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
}

// name ':' [ '/' visibility ] type, then ':' physname ';' or ',' bitpos ',' bitsize ';'.
debug_field *parse_field(parse_context &ctx, const char **pp, const char *colon,
                         bool *statics) {
  // "x:1,0,32;" is a field of type 1 at bit 0, 32 bits wide. "n:1:_n;" is a static member with the
  // physical name _n. `colon` is the end of the name, already found by parse_fields.
  const char *orig = *pp;
  const char *name = copy_text(ctx.handle, *pp, colon);
  *pp = colon + 1;
  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  if (**pp == '/') {
    ++*pp;
    visibility = visibility_digit(**pp, _("unknown visibility character for field"), orig);
    if (**pp) ++*pp;
  }
  debug_type *type = parse_type(ctx, nullptr, pp, nullptr);
  if (!type) return nullptr;
  // A second ':' in place of the bit position marks a static member, which has no place in the
  // object. *statics then makes parse_struct build a class type.
  if (**pp == ':') {
    ++*pp;
    const char *end = strchr(*pp, ';');
    if (!end) {
      stab_bad(orig);
      return nullptr;
    }
    const char *physname = copy_text(ctx.handle, *pp, end);
    *pp = end + 1;
    *statics = true;
    return debug_make_static_member(ctx.handle, name, type, physname, visibility);
  }
  if (!expect(pp, ',', orig)) return nullptr;
  int32_t bitpos = parse_signed(pp);
  if (!expect(pp, ',', orig)) return nullptr;
  int32_t bitsize = parse_signed(pp);
  if (!expect(pp, ';', orig)) return nullptr;
  // A field with neither position nor size takes no room, so it is marked to be ignored whatever
  // visibility was given.
  if (bitpos == 0 && bitsize == 0) visibility = DEBUG_VISIBILITY_IGNORE;
  return debug_make_field(ctx.handle, name, type, bitpos, bitsize, visibility);
}

bool parse_fields(parse_context &ctx, const char **pp, std::vector<debug_field *> &fields,
                  bool *statics) {
  // Stops on the ';' that closes the data members without consuming it. A string that ends early
  // fails at the missing ':' below.
  while (**pp != ';') {
    const char *p = *pp;
    debug_field *field;
    // "$_" and "._" are excluded so that ordinary names beginning that way are read as normal
    // fields.
    if ((*p == '$' || *p == '.') && p[1] != '_') {
      field = parse_cplus_abbreviation(ctx, pp);
    } else {
      const char *colon = strchr(p, ':');
      if (!colon) {
        stab_bad(p);
        return false;
      }
      // "name::" opens the first method. The cursor stays at its name for parse_methods.
      if (colon[1] == ':') break;  // the methods begin
      field = parse_field(ctx, pp, colon, statics);
    }
    if (!field) return false;
    fields.push_back(field);
  }
  return true;
}

// What the method parser needs from the enclosing class: its tag name and its type number, which
// is {-1, -1} when the class has none.
struct struct_context {
  const char *type_name;
  const int *typenums;
};

// One variant of a method; *look_ahead carries a type read for the next.
debug_method_variant *parse_method_variant(parse_context &ctx, const char **pp,
                                           const struct_context &sc, const char *method_name,
                                           debug_type **look_ahead, const char *orig) {
  // When the previous variant has already read this type, the cursor stands on the ':' after it,
  // just as after the parse below, so one step over the ':' serves both cases.
  debug_type *type = *look_ahead;
  *look_ahead = nullptr;
  if (!type) {
    type = parse_type(ctx, nullptr, pp, nullptr);
    if (!type) return nullptr;
    if (**pp != ':') {
      stab_bad(orig);
      return nullptr;
    }
  }
  ++*pp;
  const char *end = strchr(*pp, ';');
  if (!end) {
    stab_bad(orig);
    return nullptr;
  }
  const char *argtypes = copy_text(ctx.handle, *pp, end);
  *pp = end + 1;

  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  // A '2', or an unknown character, leaves the method public. The character is consumed either
  // way.
  if (**pp == '0')
    visibility = DEBUG_VISIBILITY_PRIVATE;
  else if (**pp == '1')
    visibility = DEBUG_VISIBILITY_PROTECTED;
  if (**pp) ++*pp;

  bool constp = false, volatilep = false;
  // The qualifier letter may be absent. '*', '.' and '?' belong to the next switch, so they are
  // left unread and the method is neither const nor volatile.
  switch (**pp) {
    case 'A': ++*pp; break;
    case 'B': constp = true; ++*pp; break;
    case 'C': volatilep = true; ++*pp; break;
    case 'D': constp = volatilep = true; ++*pp; break;
    case '*':
    case '.':
    case '?': break;
    default: stab_warning(_("const/volatile indicator missing"), orig); break;
  }

  bool is_static = false, stub = false;
  uint32_t voffset = 0;
  debug_type *context = nullptr;
  switch (**pp) {
    case '*': {
      ++*pp;
      // Virtual methods give their table offset here. The top bit is masked off: -2147483646 is
      // 0x80000002 and yields 2.
      voffset = parse_number(pp, nullptr) & 0x7fffffff;
      if (!expect(pp, ';', orig)) return nullptr;
      if (**pp == ';' || **pp == '\0') break;
      // The type after a virtual offset is ambiguous until the next character is seen. Before ':'
      // it is the method type of the next variant and goes to *look_ahead; before ';' it is the
      // class that introduced the virtual method.
      debug_type *next = parse_type(ctx, nullptr, pp, nullptr);
      if (!next) return nullptr;
      if (**pp == ':') {
        *look_ahead = next;
        break;
      }
      context = next;
      if (!expect(pp, ';', orig)) return nullptr;
      break;
    }
    case '?':
      ++*pp;
      is_static = true;
      // For a static method, text starting with the method's name is taken as a complete physical
      // name. Otherwise it holds only argument codes, and the full type has to be rebuilt.
      if (strncmp(argtypes, method_name, strlen(method_name)) != 0) stub = true;
      break;
    case '.': ++*pp; break;
    default:
      stab_warning("member function type missing", orig);
      if (**pp) ++*pp;
      break;
  }

  bool varargs;
  // A method type written with "##" has no parameter list at all. That is a null pointer, unlike
  // an empty list, and it marks the arguments as left out of the stab.
  if (debug_get_type_kind(ctx.handle, type) == DEBUG_KIND_METHOD &&
      !debug_get_parameter_types(ctx.handle, type, &varargs))
    stub = true;
  const char *physname = argtypes;
  if (stub) {
    // While its body is being parsed the class has not been stored in its slot, so this normally
    // gives an indirect type that resolves once parse_type finishes the class.
    debug_type *class_type = sc.typenums[0] >= 0 ? find_type(ctx, sc.typenums) : nullptr;
    debug_type *return_type = debug_get_return_type(ctx.handle, type);
    if (!class_type || !return_type) {
      stab_bad(orig);
      return nullptr;
    }
    // Replaces both the type and the physical name; without a stub the argument text is kept as
    // the physical name.
    type = stab_method_argument_types(ctx.handle, ctx.state, class_type, method_name,
                                      sc.type_name, return_type, argtypes, constp, volatilep,
                                      &physname);
    if (!type) return nullptr;
  }
  if (is_static)
    return debug_make_static_method_variant(ctx.handle, physname, type, visibility, constp,
                                            volatilep);
  return debug_make_method_variant(ctx.handle, physname, type, visibility, constp, volatilep,
                                   voffset, context);
}

bool parse_methods(parse_context &ctx, const char **pp, const struct_context &sc,
                   std::vector<debug_method *> &methods) {
  const char *orig = *pp;
  while (**pp != ';' && **pp != '\0') {
    const char *colon = strchr(*pp, ':');
    // Methods begin with "name::". Anything else, such as the '~' part, ends the list and is left
    // for parse_vtable_part.
    if (!colon || colon[1] != ':') break;
    const char *name = copy_text(ctx.handle, *pp, colon);
    *pp = colon + 2;
    // For an operator the name before "::" is only a marker, and the operator itself follows up to
    // a '.': "op$::+." gives "+".
    if (strncmp(name, "op$", 3) == 0) {
      const char *dot = strchr(*pp, '.');
      if (!dot) {
        stab_bad(orig);
        return false;
      }
      name = copy_text(ctx.handle, *pp, dot);
      *pp = dot + 1;
    }
    std::vector<debug_method_variant *> variants;
    debug_type *look_ahead = nullptr;
    // A method has at least one variant. look_ahead lives outside the loop because one variant may
    // read the type of the next.
    do {
      debug_method_variant *variant =
          parse_method_variant(ctx, pp, sc, name, &look_ahead, orig);
      if (!variant) return false;
      variants.push_back(variant);
    } while (**pp != ';' && **pp != '\0');
    if (**pp == ';') ++*pp;
    methods.push_back(
        debug_make_method(ctx.handle, name, pool_array(ctx.handle, variants, true)));
  }
  return true;
}

// [';'] [ '~' [ '=' | '+' | '-' ] '%' type-number ... ]
bool parse_vtable_part(parse_context &ctx, const char **pp, const int *typenums,
                       debug_type **vptrbase, bool *ownvptr) {
  const char *orig = *pp;
  // This is the ';' that closed the fields or methods, which the earlier steps left in place.
  if (**pp == ';') ++*pp;
  if (**pp != '~') return true;
  const char *p = *pp + 1;
  if (*p == '=' || *p == '+' || *p == '-') ++p;
  if (*p != '%') return true;
  ++p;
  *pp = p;
  type_numbers vtypenums;
  if (!parse_type_number(pp, vtypenums)) return false;
  // The class's own number means that it holds the vtable pointer itself; another type is the base
  // class that holds it.
  if (vtypenums[0] == typenums[0] && vtypenums[1] == typenums[1]) {
    *ownvptr = true;
    return true;
  }
  *pp = p;
  *vptrbase = parse_type(ctx, nullptr, pp, nullptr);
  if (!*vptrbase) return false;
  const char *end = strchr(*pp, ';');
  if (!end) {
    stab_bad(orig);
    return false;
  }
  *pp = end + 1;
  return true;
}

debug_type *parse_struct(parse_context &ctx, const char *type_name, const char **pp,
                         bool structp, const type_numbers typenums) {
  // The parts come in a fixed order, and each step leaves the cursor where the next begins. In
  // "8x:1,0,32;y:1,32,32;;" the size is 8, two fields are read, parse_methods stops at once on the
  // last ';', and parse_vtable_part takes it.
  uint32_t size = parse_number(pp, nullptr);
  std::vector<debug_baseclass *> bases;
  std::vector<debug_field *> fields;
  std::vector<debug_method *> methods;
  bool statics = false, ownvptr = false;
  debug_type *vptrbase = nullptr;
  struct_context sc{type_name, typenums};
  if (!parse_baseclasses(ctx, pp, bases) || !parse_fields(ctx, pp, fields, &statics) ||
      !parse_methods(ctx, pp, sc, methods) ||
      !parse_vtable_part(ctx, pp, typenums, &vptrbase, &ownvptr))
    return nullptr;
  debug_handle *h = ctx.handle;
  debug_field **field_array = pool_array(h, fields, true);
  // Without static members, bases, methods or a vtable pointer there is nothing a plain struct
  // type cannot hold, so C structs end here.
  if (!statics && bases.empty() && methods.empty() && !vptrbase && !ownvptr)
    return debug_make_struct_type(h, structp, size, field_array);
  return debug_make_class_type(h, structp, size, field_array,
                               bases.empty() ? nullptr : pool_array(h, bases, true),
                               methods.empty() ? nullptr : pool_array(h, methods, true),
                               vptrbase, ownvptr);
}

debug_type *parse_array(parse_context &ctx, const char **pp, bool stringp) {
  const char *orig = *pp;
  debug_handle *h = ctx.handle;
  // A copy of the cursor looks ahead at the index type, so that parse_type can still start from
  // the beginning in the normal case. "1;0;9;2" is an array of type 2 with index type 1 and bounds
  // 0 to 9.
  const char *p = *pp;
  type_numbers indexnums;
  if (!parse_type_number(&p, indexnums)) return nullptr;
  debug_type *index_type;
  // Index type 0 without a definition stands for int: the type already named "int" if there is
  // one, otherwise a new 4-byte one.
  if (indexnums[0] == 0 && indexnums[1] == 0 && *p != '=') {
    index_type = debug_find_named_type(h, "int");
    if (!index_type) index_type = debug_make_int_type(h, 4, false);
    *pp = p;
  } else {
    index_type = parse_type(ctx, nullptr, pp, nullptr);
    if (!index_type) return nullptr;
  }
  if (!expect(pp, ';', orig)) return nullptr;
  bool adjustable = false;
  auto bound = [&](int32_t *value) {
    // A letter in front of a bound means that it is not a constant. The letter is skipped and the
    // number after it is read only to move the cursor.
    if (!isdigit(static_cast<unsigned char>(**pp)) && **pp != '-' && **pp != '\0') {
      ++*pp;
      adjustable = true;
    }
    *value = parse_signed(pp);
    return expect(pp, ';', orig);
  };
  int32_t lower, upper;
  if (!bound(&lower) || !bound(&upper)) return nullptr;
  // One such bound is enough to drop both; 0 to -1 then describes an array of unknown length.
  if (adjustable) {
    lower = 0;
    upper = -1;
  }
  debug_type *element = parse_type(ctx, nullptr, pp, nullptr);
  if (!element) return nullptr;
  return debug_make_array_type(h, element, index_type, lower, upper, stringp);
}

// '#' '#' return ';', or '#' domain ',' return { ',' argument } ';'.
debug_type *parse_method_type(parse_context &ctx, const char **pp, const char *orig) {
  debug_handle *h = ctx.handle;
  // "##1;" gives the return type only. The null argument list is what parse_method_variant
  // recognises as a stub.
  if (**pp == '#') {
    ++*pp;
    debug_type *return_type = parse_type(ctx, nullptr, pp, nullptr);
    if (!return_type || !expect(pp, ';', orig)) return nullptr;
    return debug_make_method_type(h, return_type, nullptr, nullptr, false);
  }
  debug_type *domain = parse_type(ctx, nullptr, pp, nullptr);
  if (!domain || !expect(pp, ',', orig)) return nullptr;
  debug_type *return_type = parse_type(ctx, nullptr, pp, nullptr);
  if (!return_type) return nullptr;
  std::vector<debug_type *> args;
  while (**pp == ',') {
    ++*pp;
    debug_type *arg = parse_type(ctx, nullptr, pp, nullptr);
    if (!arg) return nullptr;
    args.push_back(arg);
  }
  if (!expect(pp, ';', orig)) return nullptr;
  // A closing void type marks a fixed argument list and is removed. With type 11 void, "5,1,2,11;"
  // takes one argument of type 2, while "5,1,2;" takes type 2 and then variable arguments.
  bool varargs = true;
  if (!args.empty() && debug_get_type_kind(h, args.back()) == DEBUG_KIND_VOID) {
    args.pop_back();
    varargs = false;
  }
  return debug_make_method_type(h, return_type, domain, pool_array(h, args, true), varargs);
}

debug_type *parse_type_body(parse_context &ctx, const char *type_name, const char **pp,
                            const type_numbers typenums, bool stringp, const char *orig) {
  debug_handle *h = ctx.handle;
  char descriptor = **pp;
  if (descriptor == '\0') {
    stab_bad(orig);
    return nullptr;
  }
  ++*pp;
  switch (descriptor) {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '(':
    case '-': {
      // The character is part of the number, so the cursor steps back onto it.
      --*pp;
      const char *hold = *pp;
      type_numbers other;
      if (!parse_type_number(pp, other)) return nullptr;
      // A type defined as equal to itself, as in "t15=15", is the way void is written. It has to
      // be caught before parse_type, which would give an indirect type on its own slot.
      if (other[0] == typenums[0] && other[1] == typenums[1]) return debug_make_void_type(h);
      *pp = hold;
      return parse_type(ctx, nullptr, pp, nullptr);
    }
    case '*': return debug_make_pointer_type(h, parse_type(ctx, nullptr, pp, nullptr));
    case '&': return debug_make_reference_type(h, parse_type(ctx, nullptr, pp, nullptr));
    case 'f':
      return debug_make_function_type(h, parse_type(ctx, nullptr, pp, nullptr), nullptr, false);
    case 'k': return debug_make_const_type(h, parse_type(ctx, nullptr, pp, nullptr));
    case 'B': return debug_make_volatile_type(h, parse_type(ctx, nullptr, pp, nullptr));
    case '@': {
      debug_type *domain = parse_type(ctx, nullptr, pp, nullptr);
      // '@' here is a pointer to member: the class, ',' and the member's type. The attributes that
      // also begin with '@' were taken off by parse_type.
      if (!domain || !expect(pp, ',', orig)) return nullptr;
      return debug_make_offset_type(h, domain, parse_type(ctx, nullptr, pp, nullptr));
    }
    case '#': return parse_method_type(ctx, pp, orig);
    case 'x': return parse_cross_reference(ctx, type_name, pp);
    case 'r': return parse_range(ctx, type_name, pp, typenums);
    case 'b': return parse_sun_builtin(ctx, pp);
    case 'R': return parse_sun_float(ctx, pp);
    case 'e': return parse_enum(ctx, pp);
    case 's':
    case 'u': return parse_struct(ctx, type_name, pp, descriptor == 's', typenums);
    case 'a':
      if (**pp != 'r') {
        stab_bad(orig);
        return nullptr;
      }
      // `stringp` comes from an "@S" attribute in front of the descriptor and affects only arrays
      // and sets.
      ++*pp;
      return parse_array(ctx, pp, stringp);
    case 'S': return debug_make_set_type(h, parse_type(ctx, nullptr, pp, nullptr), stringp);
    default: stab_bad(orig); return nullptr;
  }
}

// A type: an optional number, '=' and attributes when it is defined here,
// then the descriptor. *slotp gets the slot of the number defined.
debug_type *parse_type(parse_context &ctx, const char *type_name, const char **pp,
                       debug_type ***slotp) {
  type_depth_guard guard(ctx.state->type_depth);
  const char *orig = *pp;
  // Types nest by recursion, so a long chain such as "****..." would otherwise use up the stack.
  // The guard above has already counted this call.
  if (ctx.state->type_depth > DEBUG_MAX_TYPE_DEPTH) {
    fprintf(stderr, _("Type nesting too deep: %s\n"), orig);
    return nullptr;
  }
  if (slotp) *slotp = nullptr;
  ctx.state->self_crossref = false;
  type_numbers typenums = {-1, -1};
  int32_t size = -1;
  bool stringp = false;
  if (starts_type_number(**pp)) {
    if (!parse_type_number(pp, typenums)) return nullptr;
    // No '=' means a reference to a type defined elsewhere, perhaps later. *slotp stays null, so
    // the caller will not replace that type in its slot.
    if (**pp != '=') return find_type(ctx, typenums);
    if (slotp && typenums[0] >= 0 && typenums[1] >= 0) {
      *slotp = find_slot(ctx, typenums);
      if (!*slotp) return nullptr;
    }
    ++*pp;
    // "@s16;" is an attribute, while "@5,1" is a pointer to member, so a type number after the '@'
    // tells them apart. Unknown attributes are skipped up to their ';'.
    while (**pp == '@' && !starts_type_number((*pp)[1])) {
      const char *p = *pp + 1;
      const char *end = strchr(p, ';');
      if (!end) {
        stab_bad(orig);
        return nullptr;
      }
      if (*p == 'S') {
        stringp = true;
      } else if (*p == 's') {
        // The attribute is in bits: "@s16;" gives 2 bytes. Less than 8 bits gives 0, which is
        // treated as no size given.
        size = parse_decimal(p + 1) / 8;
        if (size <= 0) size = -1;
      }
      *pp = end + 1;
    }
  }
  debug_type *type = parse_type_body(ctx, type_name, pp, typenums, stringp, orig);
  if (!type) return nullptr;
  // The number is recorded only after the body has been parsed. A struct that points to itself
  // therefore finds an empty slot and gets an indirect type, which this store resolves.
  if (typenums[0] != -1 && !record_type(ctx, typenums, type)) return nullptr;
  if (size != -1) debug_record_type_size(ctx.handle, type, static_cast<uint32_t>(size));
  return type;
}

// --- the state machine -------------------------------------------------------

bool emit_pending(debug_handle *handle, stab_reader_state *s) {
  // Variables come out in the reverse of the order in which they were read, as the list grows at
  // the front.
  for (stab_pending_variable *v = s->pending; v; v = v->next)
    if (!debug_record_variable(handle, v->name, v->type, v->kind, v->value)) return false;
  s->pending = nullptr;
  return true;
}

bool end_function(debug_handle *handle, stab_reader_state *s, uint32_t address) {
  if (!s->within_function) return true;
  // Pending variables go first, while the model still has the function open. Outside a function
  // the call does nothing, so callers need not check.
  if (!emit_pending(handle, s) || !debug_end_function(handle, address)) return false;
  s->within_function = false;
  s->function_end = DEBUG_ALL_ONES;
  return true;
}

bool record_variable(debug_handle *handle, stab_reader_state *s, const char *name,
                     debug_type *type, debug_var_kind kind, uint32_t value) {
  // Only variables local to a function wait for their block. Without a compiler marker but with
  // another N_OPT, the variables are taken to follow their N_LBRAC, so the open block is already
  // the right one.
  if (kind == DEBUG_VAR_GLOBAL || kind == DEBUG_VAR_STATIC || !s->within_function ||
      (s->gcc_compiled == COMPILER_NONE && s->n_opt_found))
    return debug_record_variable(handle, name, type, kind, value);
  auto *v = debug_new<stab_pending_variable>(handle);
  *v = {s->pending, name, type, kind, value};
  s->pending = v;
  return true;
}

int add_file_number(debug_handle *handle, stab_reader_state *s) {
  if (s->files == s->files_capacity) {
    int capacity = s->files_capacity * 2;
    auto **grown =
        static_cast<stab_type_block **>(debug_alloc(handle, capacity * sizeof(stab_type_block *)));
    // Only this table of chain heads moves. Indirect types point at slots inside the blocks, so
    // they stay valid.
    memcpy(grown, s->file_types, s->files * sizeof(stab_type_block *));
    s->file_types = grown;
    s->files_capacity = capacity;
  }
  s->file_types[s->files] = nullptr;
  return s->files++;
}

void reset_file_numbers(debug_handle *handle, stab_reader_state *s) {
  // The old tables stay alive: indirect types may point into them.
  s->files_capacity = 4;
  s->file_types =
      static_cast<stab_type_block **>(debug_alloc(handle, 4 * sizeof(stab_type_block *)));
  // File number 0 is the unit itself, and include files take 1 and up in order of appearance.
  // type_blocks is not reset, so the allowance in find_slot covers all units together.
  s->files = 1;
}

uint32_t global_address(stab_reader_state *s, const char *name, uint32_t value) {
  if (!name) return value;
  char leading = s->input ? s->input->target->symbol_leading_char : 0;
  // The symbol table's address replaces the stab's own value for a global. The stab value is kept
  // when no symbol has the name; the first match wins.
  for (long i = 0; i < s->symbol_count; ++i) {
    const tarn_symbol *symbol = s->symbols[i];
    if (!symbol || !symbol->name) continue;
    const char *n = symbol->name;
    // With '_' as the leading character, symbol "_count" matches the stab name "count".
    if (leading && *n == leading) ++n;
    if (strcmp(n, name) == 0)
      return symbol->value + (symbol->section ? symbol->section->vma : 0);
  }
  return value;
}

const char *special_name(const char *string) {
  switch (string[1]) {
    case 't': return "this";
    case 'e': return "eh_throw";
    // Null means there is no special name; parse_stab_string then uses the text before the ':' as
    // it stands.
    case 'v':
    case '_':
    case 'X': return nullptr;
    default: stab_warning(_("unknown C++ encoded name"), string); return nullptr;
  }
}

bool parse_constant(parse_context &ctx, const char *name, const char *p, const char *string) {
  // The forms are "=r" and a float, "=i" and an integer, and "=e" with a type, ',' and a value:
  // "=e5,2" is the value 2 of type 5.
  if (*p != '=' || p[1] == '\0') {
    stab_bad(string);
    return false;
  }
  ++p;
  char kind = *p++;
  switch (kind) {
    case 'r': return debug_record_float_const(ctx.handle, name, strtod(p, nullptr));
    case 'i': return debug_record_int_const(ctx.handle, name, parse_decimal(p));
    case 'e': {
      debug_type *type = parse_type(ctx, nullptr, &p, nullptr);
      if (!type) return false;
      if (*p != ',') {
        stab_bad(string);
        return false;
      }
      return debug_record_typed_const(ctx.handle, name, type, parse_decimal(p + 1));
    }
    default: stab_bad(string); return false;
  }
}

// Every type introduced by ';' is parsed and dropped.
bool skip_type_list(parse_context &ctx, const char **pp) {
  // The types have to be parsed and not merely skipped as text, because they may define numbers
  // that later stabs use.
  while (**pp == ';') {
    ++*pp;
    if (!parse_type(ctx, nullptr, pp, nullptr)) return false;
  }
  return true;
}

bool record_parameter(parse_context &ctx, const char *name, const char **pp,
                      debug_parm_kind kind, uint32_t value) {
  debug_type *type = parse_type(ctx, nullptr, pp, nullptr);
  return type && debug_record_parameter(ctx.handle, name, type, kind, value);
}

bool parse_typedef(parse_context &ctx, const char *name, const char **pp) {
  debug_type **slot;
  debug_type *type = parse_type(ctx, name, pp, &slot);
  if (!type) return false;
  if (!name) return true;
  debug_type *named = debug_name_type(ctx.handle, name, type);
  if (!named) return false;
  // References by number should carry the name, so the named type replaces the bare one that
  // parse_type stored. Slot is null when the stab only referred to an existing number.
  if (slot) *slot = named;
  return true;
}

bool parse_tag(parse_context &ctx, const char *name, const char **pp) {
  // "Tt" declares a tag and a typedef of the same name in one stab.
  bool also_typedef = **pp == 't';
  if (also_typedef) ++*pp;
  debug_type **slot;
  debug_type *type = parse_type(ctx, name, pp, &slot);
  if (!type) return false;
  if (!name) return true;
  debug_type *tagged = debug_tag_type(ctx.handle, name, type);
  if (!tagged) return false;
  if (slot) *slot = tagged;
  stab_reader_state *s = ctx.state;
  // If the type is a cross reference to this same tag, filling the entry with it would make the
  // indirect type lead back to itself. The entry stays in the list for a later definition.
  if (!s->self_crossref) {
    // Storing the tagged type resolves the indirect types handed out for this name. Unlinking the
    // entry keeps stabs_finish from replacing it with an undefined type.
    for (stab_tag **link = &s->tags; *link; link = &(*link)->next) {
      if (strcmp((*link)->name, name) == 0) {
        (*link)->slot = tagged;
        *link = (*link)->next;
        break;
      }
    }
  }
  if (also_typedef) {
    debug_type *named = debug_name_type(ctx.handle, name, tagged);
    if (!named) return false;
    if (slot) *slot = named;
  }
  return true;
}

bool parse_variable(parse_context &ctx, const char *name, const char **pp, debug_var_kind kind,
                    uint32_t value) {
  debug_type *type = parse_type(ctx, nullptr, pp, nullptr);
  return type && record_variable(ctx.handle, ctx.state, name, type, kind, value);
}

bool parse_stab_string(parse_context &ctx, int stabtype, uint32_t value, const char *string) {
  const char *p = strchr(string, ':');
  // Text without ':' carries no symbol description and is ignored without error.
  if (!p) return true;
  // A "::" belongs to a qualified name and does not end it: in "A::f:F1" the name is "A::f" and
  // the descriptor is 'F'.
  while (p[1] == ':') {
    p = strchr(p + 2, ':');
    if (!p) {
      stab_bad(string);
      return false;
    }
  }
  const char *name = nullptr;
  bool special = false;
  if (string[0] == '$') {
    name = special_name(string);
    special = name != nullptr;
  }
  if (!special) {
    // An empty or single blank name means unnamed, which typedef and tag stabs use to define a
    // type number alone.
    if (p == string || (p == string + 1 && string[0] == ' '))
      name = nullptr;
    else
      name = copy_text(ctx.handle, string, p);
  }
  ++p;
  char descriptor;
  // A local variable has no descriptor letter: "i:1" goes straight on to its type. The cursor
  // stays on the number.
  if (starts_type_number(*p)) {
    descriptor = 'l';
  } else {
    descriptor = *p;
    if (*p) ++p;
  }
  debug_handle *h = ctx.handle;
  switch (descriptor) {
    case 'c': return parse_constant(ctx, name, p, string);
    case 'C': {
      debug_type *type = parse_type(ctx, nullptr, &p, nullptr);
      return type && debug_record_label(h, name, type, value);
    }
    case 'f':
    case 'F': {
      debug_type *type = parse_type(ctx, nullptr, &p, nullptr);
      // The function is recorded before the types that may follow its return type are read; 'F'
      // marks it as global and 'f' as local to the file.
      if (!type || !debug_record_function(h, name, type, descriptor == 'F', value)) return false;
      return skip_type_list(ctx, &p);
    }
    case 'G': {
      debug_type *type = parse_type(ctx, nullptr, &p, nullptr);
      return type && record_variable(h, ctx.state, name, type, DEBUG_VAR_GLOBAL,
                                     global_address(ctx.state, name, value));
    }
    case 'l':
    case 's':
    case 'X': return parse_variable(ctx, name, &p, DEBUG_VAR_LOCAL, value);
    case 'P':
      // In an N_FUN stab this is not a parameter, so its types are parsed for their definitions
      // and nothing is recorded.
      if (stabtype == N_FUN) return skip_type_list(ctx, &p);
      return record_parameter(ctx, name, &p, DEBUG_PARM_REG, value);
    case 'R': return record_parameter(ctx, name, &p, DEBUG_PARM_REG, value);
    case 'p':
      // "pF" is a function passed as a parameter: the type read is the return type, and the
      // parameter becomes a pointer to such a function.
      if (*p == 'F') {
        ++p;
        debug_type *type = parse_type(ctx, nullptr, &p, nullptr);
        if (!type) return false;
        type = debug_make_pointer_type(h, debug_make_function_type(h, type, nullptr, false));
        return debug_record_parameter(h, name, type, DEBUG_PARM_STACK, value);
      }
      return record_parameter(ctx, name, &p, DEBUG_PARM_STACK, value);
    case 'a': return record_parameter(ctx, name, &p, DEBUG_PARM_REF_REG, value);
    case 'v': return record_parameter(ctx, name, &p, DEBUG_PARM_REFERENCE, value);
    case 'r': return parse_variable(ctx, name, &p, DEBUG_VAR_REGISTER, value);
    case 'S': return parse_variable(ctx, name, &p, DEBUG_VAR_STATIC, value);
    case 'V': return parse_variable(ctx, name, &p, DEBUG_VAR_LOCAL_STATIC, value);
    case 't': return parse_typedef(ctx, name, &p);
    case 'T': return parse_tag(ctx, name, &p);
    default: stab_bad(string); return false;
  }
}

void start_pending_unit(debug_handle *handle, stab_reader_state *s) {
  // Runs at the first stab after the N_SO group, when the full file name is known. Clearing
  // so_string at the end makes it happen once per unit.
  debug_set_filename(handle, s->so_string);
  s->main_filename = s->so_string;
  s->gcc_compiled = COMPILER_NONE;
  s->n_opt_found = false;
  if (!s->sections) s->file_start_offset = s->so_value;
  reset_file_numbers(handle, s);
  s->so_string = nullptr;
}

bool is_absolute_name(const char *name) {
  // The last test accepts a drive letter such as "C:".
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

bool handle_so(debug_handle *handle, stab_reader_state *s, uint32_t value, const char *string) {
  uint32_t end = value;
  // When a new unit follows directly, the end address noted from an N_FUN is closer than the start
  // of the next unit. An N_SO with empty text gives the end address itself.
  if (*string && s->function_end != DEBUG_ALL_ONES && s->function_end < value)
    end = s->function_end;
  if (!end_function(handle, s, end)) return false;
  if (!*string) return true;
  // A unit may come as two N_SO stabs with the same value, a directory and then a file: "/src/"
  // and "a.c" become "/src/a.c". An absolute second name replaces the first.
  if (s->so_string && !is_absolute_name(string)) {
    size_t first = strlen(s->so_string), second = strlen(string);
    char *joined = static_cast<char *>(debug_alloc(handle, first + second + 1));
    memcpy(joined, s->so_string, first);
    memcpy(joined + first, string, second);
    s->so_string = joined;
  } else {
    // Only the pointer is kept, as for include file names, so the caller's strings have to stay
    // valid for as long as the reader uses them.
    s->so_string = string;
  }
  s->so_value = value;
  return true;
}

bool handle_end_include(debug_handle *handle, stab_reader_state *s) {
  if (stab_include *top = s->include_stack) {
    // The finished type table is kept so that a later N_EXCL for the same header can share it.
    top->saved_types = s->file_types[top->file_number];
    s->include_stack = top->next_stack;
  }
  // The source goes back to the enclosing include file, or to the main file when none is open.
  return debug_start_source(handle, s->include_stack ? s->include_stack->name
                                                     : s->main_filename);
}

bool handle_excluded_include(debug_handle *handle, stab_reader_state *s, uint32_t value,
                             const char *string) {
  // Taken even if no match is found below, because the compiler counted this header too and later
  // file numbers would otherwise be off by one.
  int file_number = add_file_number(handle, s);
  for (stab_include *i = s->includes; i; i = i->next) {
    // Name and checksum both have to agree, since a header may expand differently from one unit to
    // another. The type table is shared, not copied.
    if (i->checksum == value && strcmp(i->name, string) == 0) {
      s->file_types[file_number] = i->saved_types;
      return true;
    }
  }
  stab_warning(_("Undefined N_EXCL"), string);
  return true;
}

bool handle_symbol_string(debug_handle *handle, stab_reader_state *s, int type, uint32_t value,
                          const char *string) {
  const char *colon = strchr(string, ':');
  if (colon && (colon[1] == 'f' || colon[1] == 'F')) {
    if (s->within_function) {
      uint32_t end = value;
      // Ends the previous function at the smaller of the noted end and the start of this one, so a
      // gap between them belongs to neither.
      if (s->function_end != DEBUG_ALL_ONES && s->function_end < value) end = s->function_end;
      if (!end_function(handle, s, end)) return false;
    }
    // Line and block values that follow are relative to this address when `sections` is set.
    if (s->sections) s->function_start_offset = value;
    s->within_function = true;
  }
  parse_context ctx{handle, s};
  return parse_stab_string(ctx, type, value, string);
}

}  // namespace

debug_type *stab_find_tagged_type(debug_handle *handle, stab_reader_state *state,
                                  const char *name, int length, debug_type_kind kind) {
  const char *copy = debug_strdup(handle, name, static_cast<unsigned long>(length));
  // A finished definition is preferred. Failing that, uses of the same unknown tag share one entry
  // and one indirect type.
  if (debug_type *tagged = debug_find_tagged_type(handle, copy)) return tagged;
  for (stab_tag *t = state->tags; t; t = t->next) {
    if (strcmp(t->name, copy) == 0) {
      if (t->kind == DEBUG_KIND_ILLEGAL) t->kind = kind;
      return t->type;
    }
  }
  auto *tag = debug_new<stab_tag>(handle);
  tag->name = copy;
  tag->kind = kind;
  // The indirect type points at the slot inside the entry. Entries stay where they are, even after
  // parse_tag unlinks them, so that address remains valid.
  tag->type = debug_make_indirect_type(handle, &tag->slot, copy);
  tag->next = state->tags;
  state->tags = tag;
  return tag->type;
}

stab_reader_state *stabs_begin(debug_handle *handle, tarn_descriptor *input, bool sections,
                               tarn_symbol **symbols, long symbol_count, uint32_t type_limit) {
  // The fields not assigned here (lists, flags, offsets, counters) are relied on to start at zero.
  auto *s = debug_new<stab_reader_state>(handle);
  s->input = input;
  s->sections = sections;
  s->symbols = symbols;
  s->symbol_count = symbol_count;
  s->function_end = DEBUG_ALL_ONES;
  s->type_limit = type_limit;
  reset_file_numbers(handle, s);
  return s;
}

bool stabs_parse_entry(debug_handle *handle, stab_reader_state *s, int type, int desc,
                       uint32_t value, const char *string) {
  // A named unit is not started at once, since a second N_SO with the same value may complete its
  // name. Another stab, an empty N_SO or a different value starts it.
  if (s->so_string && !(type == N_SO && *string && value == s->so_value))
    start_pending_unit(handle, s);
  // At most one part is nonzero: the file start is set only without `sections`, the function start
  // only with it.
  uint32_t block_offset = s->file_start_offset + s->function_start_offset;
  switch (type) {
    case 0x0c:
    case 0x1f:
    case N_WARNING:
    case N_MAIN:
    case N_OBJ:
    case N_ENDM: return true;
    case N_OPT:
      if (strcmp(string, "gcc2_compiled.") == 0)
        s->gcc_compiled = COMPILER_GCC2;
      else if (strcmp(string, "gcc_compiled.") == 0)
        s->gcc_compiled = COMPILER_GCC;
      else
        s->n_opt_found = true;
      return true;
    case N_LBRAC:
      // Such blocks are skipped at both ends, here and in N_RBRAC, so that the depth stays
      // balanced.
      if (s->n_opt_found && desc == 1) return true;
      if (!s->within_function) {
        fprintf(stderr, _("N_LBRAC not within function\n"));
        return false;
      }
      // The variables read so far belong to the block that opens here, so the block has to be
      // started before they are handed over.
      if (!debug_start_block(handle, value + block_offset) || !emit_pending(handle, s))
        return false;
      ++s->block_depth;
      return true;
    case N_RBRAC:
      if (s->n_opt_found && desc == 1) return true;
      // Here the order is the other way round: variables still waiting belong to the block that is
      // about to close.
      if (!emit_pending(handle, s) || !debug_end_block(handle, value + block_offset)) return false;
      if (--s->block_depth < 0) {
        fprintf(stderr, _("Too many N_RBRACs\n"));
        return false;
      }
      return true;
    case N_SO: return handle_so(handle, s, value, string);
    case N_SLINE:
      return debug_record_line(handle, static_cast<uint16_t>(desc),
                               value + (s->within_function ? s->function_start_offset : 0));
    case N_BINCL: {
      auto *include = debug_new<stab_include>(handle);
      include->name = string;
      include->checksum = value;
      include->file_number = add_file_number(handle, s);
      // The same object goes into both lists: the first keeps it for N_EXCL, the second tracks
      // nesting.
      include->next = s->includes;
      s->includes = include;
      include->next_stack = s->include_stack;
      s->include_stack = include;
      return debug_start_source(handle, string);
    }
    case N_SOL: return debug_start_source(handle, string);
    case N_EINCL: return handle_end_include(handle, s);
    case N_EXCL: return handle_excluded_include(handle, s, value, string);
    case N_BCOMM: return debug_start_common_block(handle, string);
    case N_ECOMM: return debug_end_common_block(handle, string);
    case N_FUN:
      if (*string == '\0') {
        // An N_FUN with empty text closes the function. With `sections` its value is the length,
        // so start 0x100 and value 0x20 end at 0x120.
        return end_function(handle, s, value + (s->sections ? s->function_start_offset : 0));
      }
      // Keeps the lowest N_FUN address seen since the function began as its likely end, for use
      // when the next function or unit starts.
      if (s->within_function &&
          (s->function_end == DEBUG_ALL_ONES || s->function_end > value))
        s->function_end = value;
      return handle_symbol_string(handle, s, type, value, string);
    default: return handle_symbol_string(handle, s, type, value, string);
  }
}

bool stabs_finish(debug_handle *handle, stab_reader_state *s) {
  // The end address is all ones when no end was noted for the last function.
  if (!end_function(handle, s, s->function_end)) return false;
  for (stab_tag *t = s->tags; t; t = t->next) {
    // The tags left were referred to but never defined. Filling their slots gives each indirect
    // type a target; an unknown kind is taken as a struct.
    debug_type_kind kind = t->kind == DEBUG_KIND_ILLEGAL ? DEBUG_KIND_STRUCT : t->kind;
    t->slot = debug_make_undefined_type(handle, t->name, kind);
    if (!t->slot) return false;
  }
  return true;
}
