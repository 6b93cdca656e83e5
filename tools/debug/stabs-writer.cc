// The stabs writer: the 44 slots of the model's writer table build type
// texts on a stack; every named thing becomes one entry whose string is the
// name, a colon, a descriptor letter and a type text.
#include "tools/debug/stabs-writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn/hash.h"
#include "tarn/tarn.h"
#include "tools/debug/stabs-reader.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Counted in bytes, because the symbols vector holds raw entry bytes; it is only a first
// reservation and the vector grows past it.
constexpr uint32_t initial_entry_capacity = 500;
// Real string offsets start at 1 and typedef numbers are positive, so -1 cannot be mistaken for
// either.
constexpr long not_placed = -1;

// Entries of the string hash (index: offset in the string table) and of the
// typedef table (index: the name's type number, size: its size).
struct stab_string_hash_entry {
  // Must stay the first member: the table hands out pointers to the root, and the code casts them
  // straight to the larger entry.
  tarn_hash_entry root;
  // Chains the strings in order of first use, which is also the order of their offsets; the final
  // string table is laid out by walking this chain.
  stab_string_hash_entry *next;
  long index;
  uint32_t size;
};

// Creates entries for both hash tables. A null entry means nothing has been allocated yet, so it
// takes room for the larger derived struct before the base part is set up. The index starts as
// not_placed, which is how callers tell a fresh entry from one already in use.
tarn_hash_entry *string_hash_newfunc(tarn_hash_entry *entry, tarn_hash_table *table,
                                     const char *key) {
  if (!entry)
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(stab_string_hash_entry)));
  if (!entry) return nullptr;
  entry = tarn_hash_new_entry(entry, table, key);
  if (entry) {
    auto *e = reinterpret_cast<stab_string_hash_entry *>(entry);
    e->next = nullptr;
    e->index = not_placed;
    e->size = 0;
  }
  return entry;
}

// One type on the stack while it is being put together. Slots that refer to other types pop them
// and push a combined text, so a slot depends on its operands having been pushed in the right
// order. The members from has_fields down matter only between the start and the end of a structure
// or class.
struct stab_type_stack_entry {
  std::string text;
  // Boolean types carry negative builtin numbers here, and modify_type treats those like 0, as
  // having no number to cache under.
  long index;  // the number the text defines or names; 0 none
  uint32_t size;
  // Whoever pops an entry with this set must either put its text into the new text and pass the
  // flag on, or write it out; otherwise later references would name a number that no entry
  // defines.
  bool definition;  // the text holds a definition written nowhere else yet
  // The text names a tag that has no definition ("xs", "xu" or "xe" and
  // the tag, or the number given to one): a reader resolves it by the
  // tag, so no tag entry may claim it as its definition.
  bool cross_reference;
  bool has_fields;  // a structure, union or class is being built
  std::string fields;
  std::vector<std::string> baseclasses;
  bool has_methods;
  std::string methods;
  bool has_vtable;
  std::string vtable;
};

// Numbers by a target type's number; 0 = none yet.
struct number_cache {
  std::vector<long> numbers;

  // Grows by doubling until the index fits: with an empty cache, index 25 takes the length from 10
  // to 20 to 40, and the new slots read 0. The index must not be negative, which modify_type
  // ensures. The returned reference is valid only until a later call makes the vector grow.
  long &at(long index) {
    if (static_cast<size_t>(index) >= numbers.size()) {
      size_t length = numbers.empty() ? 10 : numbers.size();
      while (length <= static_cast<size_t>(index)) length *= 2;
      numbers.resize(length, 0);
    }
    return numbers[static_cast<size_t>(index)];
  }
};

struct stab_struct_record {
  long index;
  uint32_t size;
  bool written;  // its definition has begun: a reference may use its number
};

// Everything one writing run shares between slots. Types travel over type_stack, finished entries
// pile up in symbols, and the caches turn a second use of a type into its bare number.
struct stab_writer_state {
  tarn_descriptor *output;
  std::vector<unsigned char> symbols;
  stab_string_hash_entry *strings = nullptr;
  stab_string_hash_entry *last_string = nullptr;
  uint32_t strings_size = 1;  // the leading NUL
  tarn_hash_table strhash{};
  std::vector<stab_type_stack_entry> type_stack;
  // The next free type number. It starts at 1 because 0 stands for "no number" in the stack
  // entries, the caches and the structure records.
  long type_index = 1;
  long void_index = 0;
  // Indexed by size in bytes minus 1, so a 4-byte integer is in slot 3; 0 means not yet defined.
  long signed_integer_types[8] = {};
  long unsigned_integer_types[8] = {};
  long float_types[16] = {};
  number_cache pointer_types;
  number_cache function_types;
  number_cache reference_types;
  std::vector<stab_struct_record> structures;
  // The numbers of the enumerations written under a tag, and of the
  // cross-references made for tags referred to before any definition,
  // keyed by the kind letter ('e', 's', 'u') and the tag.
  std::unordered_map<std::string, long> enum_tags;
  std::unordered_map<std::string, long> cross_references;
  tarn_hash_table typedef_hash{};
  // Byte offset of the opening N_SO, which follows the 12-byte header entry. The first block to
  // open stores its address there and sets this to -1, so later blocks leave it alone.
  long so_offset = 12;
  // Byte offset of an N_FUN whose address is not known yet, or -1 when no function is waiting for
  // its first block.
  long fun_offset = -1;
  // The highest address seen in line numbers and block ends; it becomes the value of the closing
  // N_SO.
  uint32_t last_text_address = 0;
  int nesting = 0;
  // Start of the current function's outer block. Line and bracket entries are written relative to
  // it, and it keeps its value after the function ends.
  uint32_t fnaddr = 0;
  // Relative address of a block that has been opened but whose N_LBRAC is still unwritten;
  // DEBUG_ALL_ONES means there is none.
  uint32_t pending_lbrac = DEBUG_ALL_ONES;
  // The name pointer is kept, not a copy, so the text must stay valid until another file name
  // replaces it.
  const char *lineno_filename = nullptr;
};

stab_writer_state &of(void *state) { return *static_cast<stab_writer_state *>(state); }

// A broken calling order: the driver never produces one, so it stops the
// writing rather than guess.
bool broken_order(const char *what) {
  // Returns false so that a slot can report and fail in a single return statement.
  fprintf(stderr, "%s: internal error in the stabs writer: %s\n", tool_program_name, what);
  return false;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second fills a string of that length. The
// first pass uses up its argument list, hence the va_copy. A failed measurement yields an empty
// string.
std::string format(const char *fmt, ...) {
  va_list arguments;
  va_start(arguments, fmt);
  va_list copy;
  va_copy(copy, arguments);
  int length = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  vsnprintf(text.data(), text.size() + 1, fmt, arguments);
  va_end(arguments);
  return text;
}

// Appends one entry and places its string. Equal strings share one offset, and a null string gets
// offset 0. With a first string "a.c" the offset is 1 and strings_size goes from 1 to 5, so the
// next new string lands at 5.
bool write_symbol(stab_writer_state &w, int type, int desc, uint32_t value, const char *string) {
  uint32_t strx = 0;
  if (string) {
    auto *entry = reinterpret_cast<stab_string_hash_entry *>(
        tarn_hash_lookup(&w.strhash, string, true, true));
    if (!entry) {
      tool_error(_("string_hash_lookup failed: %s"), tarn_error_text(tarn_last_error()));
      return false;
    }
    if (entry->index == not_placed) {
      entry->index = w.strings_size;
      if (w.last_string)
        w.last_string->next = entry;
      else
        w.strings = entry;
      w.last_string = entry;
      w.strings_size += static_cast<uint32_t>(strlen(string)) + 1;
    }
    strx = static_cast<uint32_t>(entry->index);
  }
  // The layout is string offset in bytes 0 to 3, type in 4, zero in 5, desc in 6 and 7, value in 8
  // to 11. The multi-byte fields go through the target's put functions so they get the output's
  // byte order.
  unsigned char bytes[STABS_ENTRY_BYTES];
  const tarn_target_vector *target = w.output->target;
  target->put32(strx, bytes);
  bytes[4] = static_cast<unsigned char>(type);
  bytes[5] = 0;
  target->put16(static_cast<uint16_t>(desc), bytes + 6);
  target->put32(value, bytes + 8);
  w.symbols.insert(w.symbols.end(), bytes, bytes + STABS_ENTRY_BYTES);
  return true;
}

bool write_symbol(stab_writer_state &w, int type, int desc, uint32_t value,
                  const std::string &string) {
  return write_symbol(w, type, desc, value, string.c_str());
}

// Patches an entry that is already in the buffer. The offset is that of the entry's first byte,
// and the value field begins 8 bytes in.
void store_value(stab_writer_state &w, long offset, uint32_t value) {
  w.output->target->put32(value, w.symbols.data() + offset + 8);
}

// --- the type stack ----------------------------------------------------------

void push_string(stab_writer_state &w, std::string text, long index, bool definition,
                 uint32_t size) {
  stab_type_stack_entry entry{};
  entry.text = std::move(text);
  entry.index = index;
  entry.definition = definition;
  entry.size = size;
  w.type_stack.push_back(std::move(entry));
}

// Pushes a bare reference such as "5". The definition flag is false because the number has been
// defined elsewhere or is a builtin one.
void push_defined_type(stab_writer_state &w, long index, uint32_t size) {
  push_string(w, format("%ld", index), index, false, size);
}

// Pops the top; false (with the message) on an empty stack.
bool pop_type(stab_writer_state &w, stab_type_stack_entry *popped) {
  if (w.type_stack.empty()) return broken_order("pop of an empty type stack");
  *popped = std::move(w.type_stack.back());
  w.type_stack.pop_back();
  return true;
}

bool pop_text(stab_writer_state &w, std::string *text) {
  stab_type_stack_entry popped;
  if (!pop_type(w, &popped)) return false;
  *text = std::move(popped.text);
  return true;
}

// Wraps the top type in a one-letter modifier. If int is pushed for the first time as number 1, a
// pointer to it becomes "2=*1=r1;-2147483648;2147483647;" and 2 is cached under 1. The next
// pointer to int finds "1" on the stack and replaces it with "2".
bool modify_type(stab_writer_state &w, char mod, uint32_t size, number_cache *cache) {
  if (w.type_stack.empty()) return broken_order("modifier without a type");
  long index = w.type_stack.back().index;
  // Without a number there is no key to cache under, so the modifier is put in front of the text
  // and the result stays unnumbered. A pointer to the unnumbered "k1" becomes "*k1" and is spelled
  // out again at each use.
  if (index <= 0 || !cache) {
    stab_type_stack_entry top;
    pop_type(w, &top);
    push_string(w, format("%c%s", mod, top.text.c_str()), 0, top.definition, size);
    return true;
  }
  long &cached = cache->at(index);
  // The short form throws the top text away, which is allowed only if that text defines nothing. A
  // definition has to be kept inside a newly numbered type instead.
  if (cached != 0 && !w.type_stack.back().definition) {
    w.type_stack.pop_back();
    push_defined_type(w, cached, size);
    return true;
  }
  long number = w.type_index++;
  stab_type_stack_entry top;
  pop_type(w, &top);
  push_string(w, format("%ld=%c%s", number, mod, top.text.c_str()), number, true, size);
  cache->at(index) = number;
  return true;
}

// Gives the structure or class under construction, or null if the top is something else. A
// member's type lies above its structure, so slots pop the type before calling this. The pointer
// goes stale at the next push or pop.
stab_type_stack_entry *building(stab_writer_state &w) {
  if (w.type_stack.empty() || !w.type_stack.back().has_fields) return nullptr;
  return &w.type_stack.back();
}

// A tag without a definition, of kind letter 's', 'u' or 'e', named by
// its cross-reference alone.
void push_tag_name(stab_writer_state &w, char letter, const char *tag, uint32_t size) {
  push_string(w, format("x%c%s:", letter, tag), 0, false, size);
  w.type_stack.back().cross_reference = true;
}

// Maps a structure identifier to its type number, assigning one at first sight. A defining call
// records the size and marks the number as usable; the other kind of call fetches the stored size,
// and stab_tag_type makes it only after checking written.
long struct_lookup(stab_writer_state &w, unsigned id, bool defining, uint32_t *size) {
  if (id >= w.structures.size()) {
    size_t length = w.structures.empty() ? 10 : w.structures.size();
    while (length <= id) length *= 2;
    w.structures.resize(length, stab_struct_record{0, 0, false});
  }
  stab_struct_record &record = w.structures[id];
  if (record.index == 0) record.index = w.type_index++;
  if (defining) {
    record.size = *size;
    record.written = true;
  } else {
    *size = record.size;
  }
  return record.index;
}

const char *visibility_text(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PROTECTED: return "/1";
    case DEBUG_VISIBILITY_PRIVATE: return "/0";
    default: return "";  // public, and members the reader asked to ignore
  }
}

// Method variants and base classes need a digit in every case, so public is spelled '2' here,
// while visibility_text leaves it out for fields.
char visibility_digit(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PROTECTED: return '1';
    case DEBUG_VISIBILITY_PRIVATE: return '0';
    default: return '2';
  }
}

char qualifier_letter(bool constp, bool volatilep) {
  if (constp) return volatilep ? 'D' : 'B';
  return volatilep ? 'C' : 'A';
}

// --- slots -------------------------------------------------------------------

bool stab_start_source(void *state, const char *filename) {
  // Serves both the unit and the source slot. Remembering the name lets stab_lineno skip the N_SOL
  // while lines stay in this file, and a null name there means that no unit has been started.
  stab_writer_state &w = of(state);
  w.lineno_filename = filename;
  return write_symbol(w, N_SOL, 0, 0, filename);
}

// Uses void's number once void exists. Until then it makes a new self-defined type and does not
// record it as void, so a later stab_void_type still takes a number of its own.
bool stab_empty_type(void *state) {
  stab_writer_state &w = of(state);
  if (w.void_index != 0) {
    push_defined_type(w, w.void_index, 0);
    return true;
  }
  long number = w.type_index++;
  push_string(w, format("%ld=%ld", number, number), number, true, 0);
  return true;
}

bool stab_void_type(void *state) {
  stab_writer_state &w = of(state);
  if (w.void_index != 0) {
    push_defined_type(w, w.void_index, 0);
    return true;
  }
  // A type defined as itself, such as "1=1", is how stabs express void.
  long number = w.type_index++;
  w.void_index = number;
  push_string(w, format("%ld=%ld", number, number), number, true, 0);
  return true;
}

// Describes an integer as a range over itself, so the bounds alone tell its size and sign: signed
// 2 bytes gives "1=r1;-32768;32767;" and unsigned 1 byte gives "1=r1;0;255;". Sizes 1 to 4 and 8
// are accepted; others fail with a message.
bool stab_int_type(void *state, uint32_t size, bool is_unsigned) {
  stab_writer_state &w = of(state);
  if (size == 0 || size > 8 || (size > 4 && size != 8)) {
    tool_error(_("stab_int_type: bad size %u"), size);
    return false;
  }
  long *cache = is_unsigned ? w.unsigned_integer_types : w.signed_integer_types;
  if (cache[size - 1] != 0) {
    push_defined_type(w, cache[size - 1], size);
    return true;
  }
  long number = w.type_index++;
  cache[size - 1] = number;
  std::string text = format("%ld=r%ld;", number, number);
  // Unsigned 4-byte types use the upper bound -1. The 8-byte bounds are written in octal, marked
  // by the leading 0, as 64-bit patterns: all ones for the unsigned maximum.
  if (is_unsigned) {
    if (size < 4)
      text += format("0;%ld;", (1L << (size * 8)) - 1);
    else if (size == 4)
      text += "0;-1;";
    else
      text += "0;01777777777777777777777;";
  } else if (size <= 4) {
    long power = 1L << (size * 8 - 1);
    text += format("%ld;%ld;", -power, power - 1);
  } else {
    text += "01000000000000000000000;0777777777777777777777;";
  }
  push_string(w, std::move(text), number, true, size);
  return true;
}

// A floating type is a range over the 4-byte int, with the size as lower bound and 0 as upper.
// With int already known as 1, an 8-byte float becomes "2=r1;8;0;". If int is new, its whole
// definition is embedded, which is why the result counts as a definition.
bool stab_float_type(void *state, uint32_t size) {
  stab_writer_state &w = of(state);
  // The cache has 16 slots; a size outside 1 to 16 still works but takes a new number at each use.
  bool cacheable = size > 0 && size <= 16;
  if (cacheable && w.float_types[size - 1] != 0) {
    push_defined_type(w, w.float_types[size - 1], size);
    return true;
  }
  std::string int_text;
  if (!stab_int_type(state, 4, false) || !pop_text(w, &int_text)) return false;
  long number = w.type_index++;
  if (cacheable) w.float_types[size - 1] = number;
  push_string(w, format("%ld=r%s;%u;0;", number, int_text.c_str(), size), number, true, size);
  return true;
}

// A range over itself with the size as lower bound. The text carries the size passed in, while the
// stack entry holds twice that, so a field without a bit size gets room for both parts.
bool stab_complex_type(void *state, uint32_t size) {
  stab_writer_state &w = of(state);
  long number = w.type_index++;
  push_string(w, format("%ld=r%ld;%u;0;", number, number, size), number, true, size * 2);
  return true;
}

// Uses negative builtin numbers chosen by size, with -16 for sizes not listed. They need no
// definition, but since they are not positive a pointer to one is written out, as in "*-21",
// instead of being cached.
bool stab_bool_type(void *state, uint32_t size) {
  long index;
  switch (size) {
    case 1: index = -21; break;
    case 2: index = -22; break;
    case 8: index = -33; break;
    default: index = -16; break;
  }
  push_defined_type(of(state), index, size);
  return true;
}

bool stab_enum_type(void *state, const char *tag, const char **names, const int32_t *values) {
  stab_writer_state &w = of(state);
  // No name list means the enumeration is known by its tag alone, so just a cross-reference is
  // pushed.
  if (!names) {
    if (!tag) return broken_order("enumeration reference without a tag");
    push_tag_name(w, 'e', tag, 4);
    return true;
  }
  long number = 0;
  std::string text;
  // A tagged enumeration is written at once as its own entry, for example
  // "color:T3=ered:0,green:1,;", and only "3" goes on the stack. An untagged one has no number, so
  // its full text stays on the stack and ends up in whatever uses it.
  if (tag) {
    number = w.type_index++;
    text = format("%s:T%ld=e", tag, number);
  } else {
    text = "e";
  }
  for (size_t i = 0; names[i]; ++i)
    text += format("%s:%ld,", names[i], static_cast<long>(values[i]));
  text += ";";
  if (tag) {
    if (!write_symbol(w, N_LSYM, 0, 0, text)) return false;
    w.enum_tags[tag] = number;
    push_defined_type(w, number, 4);
  } else {
    push_string(w, std::move(text), 0, false, 4);
  }
  return true;
}

bool stab_pointer_type(void *state) {
  stab_writer_state &w = of(state);
  return modify_type(w, '*', 4, &w.pointer_types);
}

// The function text keeps the return type alone. The arguments lie above it, last one on top, and
// are popped first; the varargs flag has no effect on the text. A count of zero or less pops
// nothing.
bool stab_function_type(void *state, int count, bool) {
  stab_writer_state &w = of(state);
  for (int i = 0; i < count; ++i) {
    stab_type_stack_entry argument;
    if (!pop_type(w, &argument)) return false;
    // A definition inside an argument type would be lost with the text.
    if (argument.definition && !write_symbol(w, N_LSYM, 0, 0, ":t" + argument.text)) return false;
  }
  return modify_type(w, 'f', 0, &w.function_types);
}

bool stab_reference_type(void *state) {
  stab_writer_state &w = of(state);
  return modify_type(w, '&', 4, &w.reference_types);
}

// The result has no number and takes its size from the base type: bounds 0 and 9 over type 1 give
// "r1;0;9;".
bool stab_range_type(void *state, int32_t lower, int32_t upper) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry base;
  if (!pop_type(w, &base)) return false;
  push_string(w, format("r%s;%ld;%ld;", base.text.c_str(), static_cast<long>(lower),
                        static_cast<long>(upper)),
              0, base.definition, base.size);
  return true;
}

// The range type is on top and the element type below it. Bounds 0 to 9 with index type 1 and
// element type 2 give "ar1;0;9;2", and a 4-byte element makes the size 40.
bool stab_array_type(void *state, int32_t lower, int32_t upper, bool stringp) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry range, element;
  if (!pop_type(w, &range) || !pop_type(w, &element)) return false;
  long number = 0;
  std::string text;
  // The "@S;" string attribute follows a type number, so a string array takes one and then counts
  // as a definition.
  if (stringp) {
    number = w.type_index++;
    text = format("%ld=@S;", number);
  }
  text += format("ar%s;%ld;%ld;%s", range.text.c_str(), static_cast<long>(lower),
                 static_cast<long>(upper), element.text.c_str());
  // An upper bound below the lower one means no elements and size 0. The bounds are widened to 64
  // bits because their difference can exceed the int32_t range.
  uint32_t size = upper < lower ? 0
                                : element.size * static_cast<uint32_t>(int64_t{upper} - lower + 1);
  push_string(w, std::move(text), number, range.definition || element.definition || stringp, size);
  return true;
}

bool stab_set_type(void *state, bool bitstringp) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry element;
  if (!pop_type(w, &element)) return false;
  long number = 0;
  std::string text;
  if (bitstringp) {
    number = w.type_index++;
    text = format("%ld=@S;", number);
  }
  text += "S" + element.text;
  push_string(w, std::move(text), number, element.definition || bitstringp, 0);
  return true;
}

// The target type is on top and the base type under it, yet the text names the base first:
// "@base,target".
bool stab_offset_type(void *state) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry target, base;
  if (!pop_type(w, &target) || !pop_type(w, &base)) return false;
  push_string(w, "@" + base.text + "," + target.text, 0, base.definition || target.definition, 0);
  return true;
}

// Expects the return type at the bottom, then the arguments, then the domain class on top if there
// is one. With domain 3, return type 1, one argument of type 1 and void as 2, the text is
// "#3,1,1,2;". If any part holds a definition, so does the result.
bool stab_method_type(void *state, bool domain, int count, bool varargs) {
  stab_writer_state &w = of(state);
  // Without a domain class an empty type is pushed in its place, so the pop below finds one either
  // way.
  if (!domain && !stab_empty_type(state)) return false;
  stab_type_stack_entry domain_type;
  if (!pop_type(w, &domain_type)) return false;
  bool definition = domain_type.definition;
  std::vector<std::string> args;
  // A negative count means that the arguments are unknown: nothing is popped for them and no
  // closing void is added.
  if (count >= 0) {
    args.resize(static_cast<size_t>(count));
    // The last argument is on top, so the list is filled from the back to restore source order.
    for (int i = count - 1; i >= 0; --i) {
      stab_type_stack_entry arg;
      if (!pop_type(w, &arg)) return false;
      definition |= arg.definition;
      args[static_cast<size_t>(i)] = std::move(arg.text);
    }
    if (!varargs) {
      // A void argument ends a list without varargs.
      stab_type_stack_entry arg;
      if (!stab_empty_type(state) || !pop_type(w, &arg)) return false;
      definition |= arg.definition;
      args.push_back(std::move(arg.text));
    }
  }
  stab_type_stack_entry return_type;
  if (!pop_type(w, &return_type)) return false;
  definition |= return_type.definition;
  std::string text = "#" + domain_type.text + "," + return_type.text;
  for (const std::string &arg : args) text += "," + arg;
  text += ";";
  push_string(w, std::move(text), 0, definition, 0);
  return true;
}

// Passing no cache makes modify_type prefix the text in place, so const types stay unnumbered and
// keep the size of the type they qualify.
bool stab_const_type(void *state) {
  stab_writer_state &w = of(state);
  if (w.type_stack.empty()) return broken_order("const without a type");
  return modify_type(w, 'k', w.type_stack.back().size, nullptr);
}

bool stab_volatile_type(void *state) {
  stab_writer_state &w = of(state);
  if (w.type_stack.empty()) return broken_order("volatile without a type");
  // In a type text 'B' means volatile; the 'B' from qualifier_letter belongs to method variants
  // and means const there.
  return modify_type(w, 'B', w.type_stack.back().size, nullptr);
}

// Pushes the head of a structure, such as "3=s8" for 8 bytes, and marks it as open for members.
// Fields are gathered beside the text and joined to it by the end slot.
bool stab_start_struct_type(void *state, const char *tag, unsigned id, bool structp,
                            uint32_t size) {
  stab_writer_state &w = of(state);
  // Only a structure known by its tag alone comes without an identifier.
  if (id == 0 && tag) {
    push_tag_name(w, structp ? 's' : 'u', tag, size);
    // The entry is opened even though it is a mere cross-reference, so that the matching end slot
    // finds it and closes it.
    w.type_stack.back().has_fields = true;
    return true;
  }
  std::string body = format("%c%u", structp ? 's' : 'u', size);
  if (id == 0) {
    push_string(w, std::move(body), 0, false, size);
  } else {
    // The number is marked as written before any field arrives. A structure holding a pointer to
    // itself can therefore name its own number from inside its definition.
    long number = struct_lookup(w, id, true, &size);
    push_string(w, format("%ld=", number) + body, number, true, size);
  }
  w.type_stack.back().has_fields = true;
  return true;
}

// Pops the member's type, then adds to the structure beneath it. A public pointer at bit 0 with no
// bit size given becomes "next:4=*3,0,32;", the 32 coming from the 4-byte pointer.
bool stab_struct_field(void *state, const char *name, int32_t bitpos, int32_t bitsize,
                       debug_visibility visibility) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  stab_type_stack_entry *top = building(w);
  if (!top) return broken_order("field without a structure");
  long size = bitsize;
  // A bit size of 0 asks for the whole type. If the type's size is unknown as well, a warning is
  // printed and the field is written with 0 bits.
  if (size == 0) {
    size = 8L * type.size;
    if (size == 0)
      tool_error(_("%s: warning: unknown size for field `%s' in struct"),
                 tarn_file_display_name(w.output), name);
  }
  top->fields += format("%s:%s%s,%ld,%ld;", name, visibility_text(visibility), type.text.c_str(),
                        static_cast<long>(bitpos), size);
  // The member's text now lives inside the structure, so a definition in it makes the whole
  // structure text one.
  top->definition |= type.definition;
  return true;
}

bool stab_end_struct_type(void *state) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry *top = building(w);
  // A cross-reference keeps its short text: it is merely closed, and fields collected for it are
  // not written.
  if (top && top->cross_reference) {
    top->has_fields = false;
    return true;
  }
  stab_type_stack_entry s;
  if (!pop_type(w, &s)) return false;
  // The fresh entry has has_fields unset, so the finished structure counts as an ordinary type
  // from here on.
  push_string(w, s.text + s.fields + ";", s.index, s.definition, s.size);
  return true;
}

bool stab_start_class_type(void *state, const char *tag, unsigned id, bool structp,
                           uint32_t size, bool vptr, bool ownvptr) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry vtable_base{};
  // The class that supplies the vtable pointer was pushed before the class started, so it must
  // come off before the structure head goes on.
  if (vptr && !ownvptr && !pop_type(w, &vtable_base)) return false;
  if (!stab_start_struct_type(state, tag, id, structp, size)) return false;
  stab_type_stack_entry &top = w.type_stack.back();
  if (vptr) {
    if (ownvptr) {
      // A class that holds its own vtable pointer refers to itself by number, so an unnumbered one
      // cannot be expressed.
      if (top.index <= 0) return broken_order("own vtable in a class without a number");
      top.vtable = format("~%%%ld", top.index);
    } else {
      top.vtable = "~%" + vtable_base.text;
    }
    top.has_vtable = true;
  }
  top.definition |= vtable_base.definition;
  return true;
}

// A static member has no position in the object; a colon and the physical name take the place of
// the bit offset and size.
bool stab_class_static_member(void *state, const char *name, const char *physname,
                              debug_visibility visibility) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  stab_type_stack_entry *top = building(w);
  if (!top) return broken_order("static member without a class");
  top->fields += format("%s:%s%s:%s;", name, visibility_text(visibility), type.text.c_str(),
                        physname);
  top->definition |= type.definition;
  return true;
}

// Builds "020,3;" for a public, non-virtual base of type 3 at bit 0: virtual flag, visibility
// digit, offset, type. The bases are kept in a list because their count has to be written in front
// of them.
bool stab_class_base_class(void *state, int32_t bitpos, bool is_virtual,
                           debug_visibility visibility) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  stab_type_stack_entry *top = building(w);
  if (!top) return broken_order("base class without a class");
  top->baseclasses.push_back(format("%c%c%ld,%s;", is_virtual ? '1' : '0',
                                    visibility_digit(visibility), static_cast<long>(bitpos),
                                    type.text.c_str()));
  top->definition |= type.definition;
  return true;
}

// Opens a method group as "name::". The variants are appended after it, and stab_class_end_method
// closes the group with a semicolon.
bool stab_class_start_method(void *state, const char *name) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry *top = building(w);
  if (!top) return broken_order("method without a class");
  top->methods += format("%s::", name);
  top->has_methods = true;
  return true;
}

// Adds one overload as type, physical name, then three characters for visibility, qualifiers and
// kind. A public plain method of type 4 ends in "2A.", a static one in "2A?", and a virtual one in
// "2A*" followed by its vtable part.
bool add_variant(stab_writer_state &w, const char *physname, debug_visibility visibility,
                 bool constp, bool volatilep, char kind, const std::string *vtable_part,
                 const stab_type_stack_entry &type, bool context_definition) {
  stab_type_stack_entry *top = building(w);
  if (!top || !top->has_methods) return broken_order("method variant without a method");
  top->methods += format("%s:%s;%c%c%c", type.text.c_str(), physname,
                         visibility_digit(visibility), qualifier_letter(constp, volatilep), kind);
  if (vtable_part) top->methods += *vtable_part;
  top->definition |= type.definition || context_definition;
  return true;
}

// The method type is on top, and for a virtual method the context class lies below it. Offset 1 in
// context class 3 adds "1;3;" after the '*'.
bool stab_class_method_variant(void *state, const char *physname, debug_visibility visibility,
                               bool constp, bool volatilep, uint32_t voffset, bool context) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type, context_type{};
  if (!pop_type(w, &type)) return false;
  if (context && !pop_type(w, &context_type)) return false;
  std::string vtable_part;
  if (context)
    vtable_part = format("%ld;%s;", static_cast<long>(voffset), context_type.text.c_str());
  return add_variant(w, physname, visibility, constp, volatilep, context ? '*' : '.',
                     context ? &vtable_part : nullptr, type, context_type.definition);
}

bool stab_class_static_method_variant(void *state, const char *physname,
                                      debug_visibility visibility, bool constp,
                                      bool volatilep) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  return add_variant(w, physname, visibility, constp, volatilep, '?', nullptr, type, false);
}

bool stab_class_end_method(void *state) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry *top = building(w);
  if (!top || !top->has_methods) return broken_order("method end without a method");
  top->methods += ";";
  return true;
}

bool stab_end_class_type(void *state) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry *top = building(w);
  if (!top) return broken_order("class end without a class");
  if (top->cross_reference) {
    top->has_fields = false;
    return true;
  }
  // The parts are joined in a fixed order: head, bases with their count, fields, methods, a
  // semicolon, then the vtable reference. One public base of type 2 turns "3=s8" into
  // "3=s8!1,020,2;" before the fields follow.
  std::string text = top->text;
  if (!top->baseclasses.empty()) {
    text += format("!%u,", static_cast<unsigned>(top->baseclasses.size()));
    for (const std::string &base : top->baseclasses) text += base;
  }
  text += top->fields;
  if (top->has_methods) text += top->methods;
  text += ";";
  if (top->has_vtable) text += top->vtable;
  top->text = std::move(text);
  // The entry is finished in place, keeping its number, size and definition flag. Clearing these
  // flags stops building() from taking it for an open class.
  top->has_fields = top->has_methods = top->has_vtable = false;
  top->fields.clear();
  top->baseclasses.clear();
  top->methods.clear();
  top->vtable.clear();
  return true;
}

// Works only for a name that stab_typdef has already written, since that is where the number and
// the size come from.
bool stab_typedef_type(void *state, const char *name) {
  stab_writer_state &w = of(state);
  auto *entry = reinterpret_cast<stab_string_hash_entry *>(
      tarn_hash_lookup(&w.typedef_hash, name, false, false));
  // A typedef whose own type refers to it again is met before it is
  // written: stabs have no way to say that.
  if (!entry || entry->index == not_placed) {
    tool_error(_("%s: typedef `%s' refers to itself"), tarn_file_display_name(w.output), name);
    return false;
  }
  push_defined_type(w, entry->index, entry->size);
  return true;
}

// A reference by tag names the number under which the tag was written;
// a tag with none yet gets a cross-reference ("xs", "xu" or "xe" and the
// tag), defined once and named by every later reference.
bool stab_tag_type(void *state, const char *tag, unsigned id, debug_type_kind kind) {
  stab_writer_state &w = of(state);
  bool enumeration = kind == DEBUG_KIND_ENUM;
  // A structure's size is 0 here unless its definition has begun, in which case struct_lookup
  // supplies the recorded one.
  uint32_t size = enumeration ? 4 : 0;
  if (enumeration && tag) {
    auto found = w.enum_tags.find(tag);
    if (found != w.enum_tags.end()) {
      push_defined_type(w, found->second, size);
      return true;
    }
  } else if (!enumeration && id != 0 && id < w.structures.size() && w.structures[id].written) {
    long number = struct_lookup(w, id, false, &size);
    push_defined_type(w, number, size);
    return true;
  }
  if (!tag) return broken_order("tag reference without a tag");
  char letter = enumeration ? 'e'
                : kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_UNION_CLASS ? 'u'
                                                                              : 's';
  // The kind letter is part of the key, so a structure and a union with the same tag stay apart.
  // The 0 is a placeholder, replaced below when the key is new.
  auto [reference, made] = w.cross_references.try_emplace(letter + std::string(tag), 0);
  if (!made) {
    push_defined_type(w, reference->second, size);
  } else {
    reference->second = w.type_index++;
    // The first reference to an undefined "node" pushes "5=xsnode:" as a definition; later ones
    // push just "5".
    push_string(w, format("%ld=x%c%s:", reference->second, letter, tag), reference->second, true,
                size);
  }
  // Set for first and later references alike, so that stab_tag does not write either as the tag's
  // definition.
  w.type_stack.back().cross_reference = true;
  return true;
}

bool stab_typdef(void *state, const char *name) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  long index = type.index;
  // A type with a number is named directly, as in "name:t3". Any other type, such as "k1", is
  // given a number here, as in "name:t5=k1", so that later uses of the name can refer to it.
  if (index > 0) {
    if (!write_symbol(w, N_LSYM, 0, 0, format("%s:t%s", name, type.text.c_str()))) return false;
  } else {
    index = w.type_index++;
    if (!write_symbol(w, N_LSYM, 0, 0, format("%s:t%ld=%s", name, index, type.text.c_str())))
      return false;
  }
  auto *entry = reinterpret_cast<stab_string_hash_entry *>(
      tarn_hash_lookup(&w.typedef_hash, name, true, false));
  if (!entry) {
    tool_error(_("string_hash_lookup failed: %s"), tarn_error_text(tarn_last_error()));
    return false;
  }
  // Recorded after the entry has been written, so a reference met while the type is being built
  // still finds nothing. Defining the same name again makes later references use the newer number.
  entry->index = index;
  entry->size = type.size;
  return true;
}

// A tag known only by name gets no entry of its own: its references name
// it by cross-reference, and "node:Ts0;" would claim an empty definition,
// "shade:Txeshade:" one that names itself. A number the cross-reference
// defines is kept for the later references that use it.
bool stab_tag(void *state, const char *tag) {
  stab_writer_state &w = of(state);
  stab_type_stack_entry type;
  if (!pop_type(w, &type)) return false;
  if (!type.cross_reference)
    return write_symbol(w, N_LSYM, 0, 0, format("%s:T%s", tag, type.text.c_str()));
  return !type.definition || write_symbol(w, N_LSYM, 0, 0, ":t" + type.text);
}

bool stab_int_constant(void *state, const char *name, int32_t value) {
  return write_symbol(of(state), N_LSYM, 0, 0,
                      format("%s:c=i%ld", name, static_cast<long>(value)));
}

bool stab_float_constant(void *state, const char *name, double value) {
  return write_symbol(of(state), N_LSYM, 0, 0, format("%s:c=f%g", name, value));
}

bool stab_typed_constant(void *state, const char *name, int32_t value) {
  stab_writer_state &w = of(state);
  std::string text;
  if (!pop_text(w, &text)) return false;
  return write_symbol(w, N_LSYM, 0, 0,
                      format("%s:c=e%s,%ld", name, text.c_str(), static_cast<long>(value)));
}

// The kind selects both the stab type and the descriptor letter. The type text is used as it
// stands, so a definition inside it is written along with the variable.
bool stab_variable(void *state, const char *name, debug_var_kind kind, uint32_t value) {
  stab_writer_state &w = of(state);
  std::string text;
  if (!pop_text(w, &text)) return false;
  int type;
  const char *letters;
  switch (kind) {
    case DEBUG_VAR_GLOBAL: type = N_GSYM; letters = "G"; break;
    case DEBUG_VAR_STATIC: type = N_STSYM; letters = "S"; break;
    case DEBUG_VAR_LOCAL_STATIC: type = N_STSYM; letters = "V"; break;
    case DEBUG_VAR_LOCAL:
      type = N_LSYM;
      letters = "";
      // A local's type must begin with a number, or it reads as another descriptor.
      if (text.empty() || text[0] < '0' || text[0] > '9')
        text = format("%ld=%s", w.type_index++, text.c_str());
      break;
    case DEBUG_VAR_REGISTER: type = N_RSYM; letters = "r"; break;
    default: return broken_order("unknown variable kind");
  }
  return write_symbol(w, type, 0, value, format("%s:%s%s", name, letters, text.c_str()));
}

// The return type is on the stack. The address is unknown at this point, so the entry is written
// with value 0 and its offset is kept for stab_start_block to fill in. A second function before
// that block is a broken order.
bool stab_start_function(void *state, const char *name, bool global) {
  stab_writer_state &w = of(state);
  if (w.nesting != 0 || w.fun_offset != -1) return broken_order("function inside a function");
  std::string text;
  if (!pop_text(w, &text)) return false;
  w.fun_offset = static_cast<long>(w.symbols.size());
  return write_symbol(w, N_FUN, 0, 0, format("%s:%c%s", name, global ? 'F' : 'f', text.c_str()));
}

bool stab_function_parameter(void *state, const char *name, debug_parm_kind kind,
                             uint32_t value) {
  stab_writer_state &w = of(state);
  std::string text;
  if (!pop_text(w, &text)) return false;
  int type;
  char letter;
  switch (kind) {
    case DEBUG_PARM_STACK: type = N_PSYM; letter = 'p'; break;
    case DEBUG_PARM_REG: type = N_RSYM; letter = 'P'; break;
    case DEBUG_PARM_REFERENCE: type = N_PSYM; letter = 'v'; break;
    case DEBUG_PARM_REF_REG: type = N_RSYM; letter = 'a'; break;
    default: return broken_order("unknown parameter kind");
  }
  return write_symbol(w, type, 0, value, format("%s:%c%s", name, letter, text.c_str()));
}

// The outermost block stands for the function itself: it sets the base address and gets no bracket
// entries. With a function at 0x1000, an inner block from 0x1010 to 0x1020 is written as N_LBRAC
// 0x10 and N_RBRAC 0x20.
bool stab_start_block(void *state, uint32_t address) {
  stab_writer_state &w = of(state);
  // The opening N_SO carries the address of the first function's outer block.
  if (w.so_offset != -1) {
    store_value(w, w.so_offset, address);
    w.so_offset = -1;
  }
  if (w.fun_offset != -1) {
    store_value(w, w.fun_offset, address);
    w.fun_offset = -1;
  }
  ++w.nesting;
  if (w.nesting == 1) {
    w.fnaddr = address;
    return true;
  }
  // The N_LBRAC waits until the block's variables are written.
  if (w.pending_lbrac != DEBUG_ALL_ONES && !write_symbol(w, N_LBRAC, 0, w.pending_lbrac, nullptr))
    return false;
  // An enclosing block's bracket was flushed just above, so one pending value is enough however
  // deep the nesting goes.
  w.pending_lbrac = address - w.fnaddr;
  return true;
}

bool stab_end_block(void *state, uint32_t address) {
  stab_writer_state &w = of(state);
  if (address > w.last_text_address) w.last_text_address = address;
  // A block with no inner block still has its N_LBRAC waiting, and it must be written before the
  // N_RBRAC that closes it.
  if (w.pending_lbrac != DEBUG_ALL_ONES) {
    if (!write_symbol(w, N_LBRAC, 0, w.pending_lbrac, nullptr)) return false;
    w.pending_lbrac = DEBUG_ALL_ONES;
  }
  if (w.nesting <= 0) return broken_order("end of a block outside blocks");
  --w.nesting;
  // The outermost block had no N_LBRAC, so it gets no N_RBRAC either.
  if (w.nesting == 0) return true;
  return write_symbol(w, N_RBRAC, 0, address - w.fnaddr, nullptr);
}

// Nothing is left to do: opening the first block cleared fun_offset, and closing the outer one
// brought nesting back to 0.
bool stab_end_function(void *) { return true; }

bool stab_lineno(void *state, const char *filename, uint32_t lineno, uint32_t address) {
  stab_writer_state &w = of(state);
  if (!w.lineno_filename) return broken_order("line before any unit");
  if (address > w.last_text_address) w.last_text_address = address;
  // A line from another file first switches files with an N_SOL, so that the N_SLINE entries after
  // it are read against the right name.
  if (strcmp(filename, w.lineno_filename) != 0) {
    if (!write_symbol(w, N_SOL, 0, address, filename)) return false;
    w.lineno_filename = filename;
  }
  // Lines between functions stay relative to the previous function.
  return write_symbol(w, N_SLINE, static_cast<int>(lineno & 0xffff), address - w.fnaddr, nullptr);
}

}  // namespace

// The slots are filled by position, so this order has to match the members of debug_writer_table;
// swapping two functions of the same signature would compile without complaint.
const debug_writer_table stabs_writer_table = {
    stab_start_source,                 // start_unit
    stab_start_source,                 // start_source
    stab_empty_type,
    stab_void_type,
    stab_int_type,
    stab_float_type,
    stab_complex_type,
    stab_bool_type,
    stab_enum_type,
    stab_pointer_type,
    stab_function_type,
    stab_reference_type,
    stab_range_type,
    stab_array_type,
    stab_set_type,
    stab_offset_type,
    stab_method_type,
    stab_const_type,
    stab_volatile_type,
    stab_start_struct_type,
    stab_struct_field,
    stab_end_struct_type,
    stab_start_class_type,
    stab_class_static_member,
    stab_class_base_class,
    stab_class_start_method,
    stab_class_method_variant,
    stab_class_static_method_variant,
    stab_class_end_method,
    stab_end_class_type,
    stab_typedef_type,                 // typedef_ref
    stab_tag_type,                     // tag_ref
    stab_typdef,                       // define_typedef
    stab_tag,                          // define_tag
    stab_int_constant,
    stab_float_constant,
    stab_typed_constant,
    stab_variable,
    stab_start_function,
    stab_function_parameter,
    stab_start_block,
    stab_end_block,
    stab_end_function,
    stab_lineno,                       // line_number
};

// Runs the whole writing: it sets up the state, lets debug_write drive the slots, then copies
// entries and strings into blocks for the caller. The output parameters are set only on success.
bool emit_stabs_debugging_info(tarn_descriptor *output, const char *file_name,
                               debug_handle *handle,
                               unsigned char **entries, uint32_t *entries_size,
                               unsigned char **strings, uint32_t *strings_size) {
  stab_writer_state w;
  w.output = output;
  w.symbols.reserve(initial_entry_capacity);
  if (!tarn_hash_table_init(&w.strhash, string_hash_newfunc) ||
      !tarn_hash_table_init(&w.typedef_hash, string_hash_newfunc)) {
    tool_error("tarn_hash_table_init_failed: %s", tarn_error_text(tarn_last_error()));
    return false;
  }
  // Releases both tables on every return below. The string chain and its keys belong to the hash
  // table, so the string block has to be built before this goes out of scope.
  struct table_release {
    stab_writer_state &w;
    ~table_release() {
      tarn_hash_table_release(&w.strhash);
      tarn_hash_table_release(&w.typedef_hash);
    }
  } release{w};

  // The order matters: the empty header entry takes bytes 0 to 11, which puts the N_SO at the
  // offset so_offset starts with. The closing N_SO has no name and comes last, when the highest
  // address is known.
  bool written = write_symbol(w, 0, 0, 0, nullptr) &&
                 write_symbol(w, N_SO, 0, 0, file_name) &&
                 debug_write(handle, &stabs_writer_table, &w) &&
                 write_symbol(w, N_SO, 0, w.last_text_address, nullptr);
  if (!written) return false;
  // The header's value field receives the size of the string table, which is final only now that
  // the last entry has been written.
  output->target->put32(w.strings_size, w.symbols.data() + 8);

  *entries_size = static_cast<uint32_t>(w.symbols.size());
  *entries = static_cast<unsigned char *>(alloc_or_die(w.symbols.size()));
  memcpy(*entries, w.symbols.data(), w.symbols.size());
  *strings_size = w.strings_size;
  auto *block = static_cast<unsigned char *>(alloc_or_die(w.strings_size));
  // The leading NUL makes offset 0 the empty string, which is what entries written without a
  // string refer to.
  block[0] = '\0';
  uint32_t offset = 1;
  // Repeats the order and the lengths by which write_symbol gave out offsets, so each string lands
  // exactly where its entries point.
  for (stab_string_hash_entry *e = w.strings; e; e = e->next) {
    size_t length = strlen(e->root.key) + 1;
    memcpy(block + offset, e->root.key, length);
    offset += static_cast<uint32_t>(length);
  }
  *strings = block;
  return true;
}
