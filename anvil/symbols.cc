// Symbols. Full symbols live in one list in the order they were made (the
// order of the output symbol table) and in `symbol_hash`; local labels stay
// small `local_symbol` records in `local_symbol_hash` until something needs a
// full symbol. Resolution stores results and reports errors only once the
// object writer has set `symbols_final`, so each problem is reported once.
#include "anvil/symbols.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "anvil/as.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/object-stack.h"

// The two ends of the output list. symbol_append, symbol_insert and symbol_remove get them by
// address and keep them in step, so code that relinks a symbol by hand must update them too.
symbol *symbol_list_head;
symbol *symbol_list_tail;
// While this is 0, resolving a symbol returns a value but does not set SYM_RESOLVED, so the same
// symbol can be resolved again after frags have moved. Once it is set, results are stored and
// later calls reuse them.
int symbols_final;
// Once this is nonzero, symbol_new aborts. Converting a small local record goes through
// symbol_new, so after the freeze each function that needs a full symbol must be given one that
// already exists.
int symbols_frozen;
// The constant 0 in the absolute section. symbol_init fills it in place and enters it neither in
// the list nor in a hash table.
symbol absolute_symbol;
unsigned long local_symbols_made;
unsigned long local_symbols_converted;

namespace {

// Maps a name to the newest full symbol of that name. When symbol_for_new_value replaces a symbol,
// the entry moves to the successor while the old record stays in the list.
string_hash_table *symbol_hash;
// Maps a name to its small record. The entry of a converted label is set to null, which makes
// symbol_lookup_as_is go on to `symbol_hash`.
string_hash_table *local_symbol_hash;

// Symbol records, small records and saved names are allocated here. Nothing in this code frees
// them one by one, so pointers to them may be kept.
object_stack notes_stack;
bool notes_stack_ready;

// These bytes stand between the label number and the instance number in generated names.
// label_define, S_IS_LOCAL and local_label_describe recognise such names by them.
constexpr char DOLLAR_LABEL_MARK = '\001';
constexpr char FB_LABEL_MARK = '\002';

// Dollar labels: parallel arrays of label numbers, instance counters and
// "defined" bytes.
std::vector<uint32_t> dollar_labels;
// Entries share their index with dollar_labels and are not removed when a scope ends. The count
// goes on, so the same number used in a later scope gets a different name.
std::vector<uint32_t> dollar_instances;
std::vector<char> dollar_defined;

// The file name is kept as the pointer that input_current_location gave; it is not copied here.
struct source_line {
  const char *file;
  unsigned line;
};
// Where each symbol was last assigned, keyed by the address of its record. report_common_alias
// uses it, because by the time that error is found the reader is no longer at the assignment.
std::unordered_map<const symbol *, source_line> assignment_lines;

// Numeric labels 0 to 9 have fixed counters; larger ones are searched.
uint32_t fb_low_counter[10];
// The first ten entries are placeholders holding 0. Numbers below 10 are not looked up here, so a
// successful search gives an index of 10 or more, and the callers test for that.
std::vector<uint32_t> fb_labels;
std::vector<uint32_t> fb_instances;

// "L", up to 10 digits, the marker, up to 10 digits and a NUL.
char fb_name_buffer[24];
// Kept apart from the numeric label buffer, so one name of each kind can be in use at a time. The
// next call for the same kind overwrites it.
char dollar_name_buffer[24];

void free_chunk(void *chunk) { free(chunk); }

}  // namespace

// The stack is set up on the first call, so notes can be allocated before symbol_init runs.
// symbol_init does not reset it.
object_stack *notes() {
  if (!notes_stack_ready) {
    object_stack_begin(&notes_stack, 0, 0, alloc_or_die, free_chunk);
    notes_stack_ready = true;
  }
  return &notes_stack;
}

namespace {

// A converted local symbol stands for its full symbol everywhere.
local_symbol *unconverted_local(symbol *sym) {
  // Null means a full symbol or a converted record. After current_record the second case is gone,
  // so callers that went through it can take null to mean a full symbol.
  if (!symbol_is_local_record(sym)) return nullptr;
  local_symbol *local = as_local_symbol(sym);
  return local->section == reg_section ? nullptr : local;
}

// This can change state: an unconverted local becomes a new full symbol at the end of the list.
// Code that just reads should use current_record instead.
symbol *full_symbol(symbol *sym) {
  if (!symbol_is_local_record(sym)) return sym;
  local_symbol *local = as_local_symbol(sym);
  if (local->section == reg_section) return static_cast<symbol *>(local->frag_or_symbol);
  return local_symbol_convert(local);
}

// The record to read: a converted local gives its full symbol; an
// unconverted one stays as it is.
symbol *current_record(symbol *sym) {
  // The register section in a small record means converted, and frag_or_symbol then holds the full
  // symbol instead of a frag. The section must be tested before that pointer is cast.
  if (symbol_is_local_record(sym) && as_local_symbol(sym)->section == reg_section)
    return static_cast<symbol *>(as_local_symbol(sym)->frag_or_symbol);
  return sym;
}

// List links exist in full symbols only. A converted record is followed to its full symbol, but an
// unconverted one is in no list, so asking for its neighbours is an internal error.
symbol *listable(symbol *sym, const char *operation) {
  if (symbol_is_local_record(sym)) {
    if (as_local_symbol(sym)->section != reg_section) msg_internal_abort("symbols", __LINE__, operation);
    return static_cast<symbol *>(as_local_symbol(sym)->frag_or_symbol);
  }
  return sym;
}

// The output format decides which names are local labels, so the answer depends on the target of
// output_descriptor.
bool format_local_label(const char *name) {
  return output_descriptor->target->is_local_label(output_descriptor, name);
}

tarn_symbol *make_library_symbol() {
  tarn_symbol *tsym = output_descriptor->target->make_empty_symbol(output_descriptor);
  if (tsym == nullptr) {
    // The symbol cannot be completed without one; nothing sound is left to do.
    msg_perror("%s", "tarn_make_empty_symbol");
    msg_fatal("%s", _("can't continue"));
  }
  return tsym;
}

// A missing frag counts as address 0, which lets the resolver add a frag base without testing for
// null.
uint32_t frag_address(const frag *f) { return f != nullptr ? f->address : 0; }

// Digits are produced lowest first and then copied backwards: 120 is stored as 0, 2, 1 and written
// as "120". The largest value, 4294967295, needs 10 of the 12 places. local_label_describe reads a
// missing number back as 0.
char *append_decimal(char *p, uint32_t value) {
  // Zero is written with no digits at all.
  if (value == 0) return p;
  char digits[12];
  int count = 0;
  while (value != 0) {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (count > 0) *p++ = digits[--count];
  return p;
}

// Label 12, instance 3 gives "L12", the mark byte and "3". Because the mark separates the numbers,
// label 1 instance 23 and label 12 instance 3 cannot give the same name.
char *local_label_name(char *buffer, uint32_t n, char mark, uint32_t instance) {
  char *p = buffer;
  *p++ = 'L';
  p = append_decimal(p, n);
  *p++ = mark;
  p = append_decimal(p, instance);
  *p = '\0';
  return buffer;
}

// An undefined or a common symbol: an operation on it is refused alike.
bool has_no_place(symbol *sym) { return S_GET_SEGMENT(sym) == undefined_section || S_IS_COMMON(sym); }

// An operation on operands that are wrong. An operand that is itself an
// operation already reported stands for its own error, which is not
// reported again; the symbol is marked so that its uses are not either.
void report_op_error(symbol *sym, symbol *left, symbol *right) {
  // The mark is set even if no message follows. An operation that uses this symbol then finds its
  // operand already reported, so one undefined name in a nested expression gives one error and not
  // one for each level.
  sym->flags |= SYM_ERROR_REPORTED;
  bool left_reported = S_IS_ERROR_REPORTED(left) != 0;
  bool right_reported = right != nullptr && S_IS_ERROR_REPORTED(right);
  bool left_undefined = !left_reported && has_no_place(left);
  bool right_undefined = !right_reported && right != nullptr && has_no_place(right);
  // The section message is the last resort: it is used when neither operand has a more exact
  // reason. If one operand was reported before and the other has a place, nothing is printed.
  bool bad_sections = !left_undefined && !right_undefined && !left_reported && !right_reported;
  const char *left_name = symbol_display_name(left);
  const char *right_name = right != nullptr ? symbol_display_name(right) : nullptr;
  const char *file;
  unsigned line;
  // A symbol made for an expression has a source line of its own but no useful name, so the
  // message gives the place. For other symbols the message names the symbol being set.
  if (expr_symbol_source_line(sym, &file, &line)) {
    const char *undefined = _("undefined symbol `%s' in operation");
    if (left_undefined) msg_error_at(file, line, undefined, left_name);
    if (right_undefined) msg_error_at(file, line, undefined, right_name);
    if (bad_sections) {
      if (right != nullptr)
        msg_error_at(file, line, _("invalid sections for operation on `%s' and `%s'"), left_name,
                     right_name);
      else
        msg_error_at(file, line, _("invalid section for operation on `%s'"), left_name);
    }
    return;
  }
  const char *name = symbol_display_name(sym);
  const char *undefined = _("undefined symbol `%s' in operation setting `%s'");
  if (left_undefined) msg_error(undefined, left_name, name);
  if (right_undefined) msg_error(undefined, right_name, name);
  if (bad_sections) {
    if (right != nullptr)
      msg_error(_("invalid sections for operation on `%s' and `%s' setting `%s'"), left_name,
                right_name, name);
    else
      msg_error(_("invalid section for operation on `%s' setting `%s'"), left_name, name);
  }
}

// A common symbol has no place until the link, and the object format has
// no way to give another name to it: an exported alias cannot be written.
void report_common_alias(symbol *sym, symbol *common) {
  // Marked as reported so that operations on this alias do not complain about it a second time.
  sym->flags |= SYM_ERROR_REPORTED;
  const char *text = S_IS_WEAK(sym)
                         ? _("weak symbol `%s' can't be an alias of common symbol `%s'")
                         : _("global symbol `%s' can't be an alias of common symbol `%s'");
  // Symbols without a recorded assignment fall back to msg_error, which gets no explicit place.
  auto place = assignment_lines.find(sym);
  if (place != assignment_lines.end())
    msg_error_at(place->second.file, place->second.line, text, S_GET_NAME(sym), S_GET_NAME(common));
  else
    msg_error(text, S_GET_NAME(sym), S_GET_NAME(common));
}

// Signed 32-bit arithmetic that wraps instead of trapping on the host.
uint32_t binary_value(expr_op op, uint32_t left, uint32_t right, bool equal_sections) {
  // Both signed and unsigned views of the operands are needed: division and ordering use the
  // signed ones, while shifts, addition and subtraction use the unsigned ones, where wrapping is
  // defined.
  int32_t l = static_cast<int32_t>(left);
  int32_t r = static_cast<int32_t>(right);
  switch (op) {
    // The product is formed in 64 bits, where even -2147483648 times itself fits, and then cut to
    // its low 32 bits.
    case op_multiply: return static_cast<uint32_t>(static_cast<int64_t>(l) * r);
    // In 64 bits -2147483648 / -1 is 2147483648, which is cut to 0x80000000; in 32 bits it would
    // overflow. The divisor must not be 0: resolve_operation replaces a 0 by 1 before it calls.
    case op_divide: return static_cast<uint32_t>(static_cast<int64_t>(l) / r);
    case op_modulus: return static_cast<uint32_t>(static_cast<int64_t>(l) % r);
    // The mask keeps the count in 0 to 31, since a larger shift is undefined in C++. A count of 33
    // shifts by 1.
    case op_lshift: return left << (right & 31);
    // Logical, as when the parser folds it.
    case op_rshift: return left >> (right & 31);
    case op_bit_ior: return left | right;
    case op_bit_ior_not: return left | ~right;
    case op_bit_xor: return left ^ right;
    case op_bit_and: return left & right;
    case op_add: return left + right;
    case op_subtract: return left - right;
    // True is all ones, that is -1, for the six comparisons, while the logical operations below
    // give 1. Equal offsets in different sections are not equal, so this yields 0 and op_ne yields
    // -1 for them.
    case op_eq: return left == right && equal_sections ? ~0u : 0;
    case op_ne: return left == right && equal_sections ? 0 : ~0u;
    case op_lt: return l < r ? ~0u : 0;
    case op_le: return l <= r ? ~0u : 0;
    case op_ge: return l >= r ? ~0u : 0;
    case op_gt: return l > r ? ~0u : 0;
    case op_logical_and: return l && r;
    case op_logical_or: return l || r;
    default: return 0;
  }
}

// A linear search that gives the first match, or -1 if there is none. Callers must test the sign,
// or the limit of 10 for fb_labels, before they use the result as an index.
int find_index(const std::vector<uint32_t> &labels, uint32_t n) {
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == n) return static_cast<int>(i);
  return -1;
}

// Converted labels leave a null value behind in the table, and the walk must pass over it.
void resolve_local_entry(const char *, void *value) {
  if (value != nullptr) resolve_symbol_value(static_cast<symbol *>(value));
}

}  // namespace

void *notes_alloc(size_t size) { return object_stack_alloc(notes(), size); }

// The length does not count a terminating NUL; one is added to the copy.
char *notes_save_string(const char *text, size_t length) {
  return object_stack_copy_with_nul(notes(), text, length);
}

// Must run before any name is looked up, as it creates both hash tables. It also restarts all
// label counters, so generated names begin again at instance 1.
void symbol_init() {
  symbol_list_head = nullptr;
  symbol_list_tail = nullptr;
  symbols_final = 0;
  symbols_frozen = 0;
  symbol_hash = hash_create();
  local_symbol_hash = hash_create();
  absolute_symbol = {};
  // This borrows the symbol that belongs to the library's absolute section, so no library symbol
  // is made for it.
  absolute_symbol.tsym = tarn_absolute_section.symbol;
  absolute_symbol.value.op = op_constant;
  absolute_symbol.frag_of = &zero_frag;
  local_symbols_made = 0;
  local_symbols_converted = 0;
  assignment_lines.clear();
  memset(fb_low_counter, 0, sizeof fb_low_counter);
  // The ten placeholders that numeric_label_next_instance and numeric_label_instance count on.
  // Without them a label such as 10 would be stored at index 0 and taken for missing.
  fb_labels.assign(10, 0);
  fb_instances.assign(10, 0);
  dollar_labels.clear();
  dollar_instances.clear();
  dollar_defined.clear();
}

char *symbol_save_name(const char *name) { return notes_save_string(name, strlen(name)); }

// Makes a full symbol without listing or hashing it. symbol_new puts it at the end of the list,
// while symbol_for_new_value places it next to the record it replaces.
symbol *symbol_build(const char *name, tarn_section *section, uint32_t value, frag *f) {
  auto *sym = static_cast<symbol *>(notes_alloc(sizeof(symbol)));
  // Cleared memory gives a symbol with no flags set, so it starts unresolved, unused and with null
  // links.
  memset(sym, 0, sizeof *sym);
  tarn_symbol *tsym = make_library_symbol();
  tsym->name = symbol_save_name(name);
  tsym->section = section;
  // The way back from the library's symbol to the assembler's record.
  tsym->user_data = sym;
  sym->tsym = tsym;
  S_SET_VALUE(sym, value);
  sym->frag_of = f;
  obj_elf_symbol_init(sym);
  return sym;
}

// The new symbol is listed but not hashed. A caller that wants it found by name must also call
// symbol_hash_enter; leaving that out allows symbols that no lookup can reach.
symbol *symbol_new(const char *name, tarn_section *section, uint32_t value, frag *f) {
  if (symbols_frozen) msg_internal_abort("symbols", __LINE__, "symbol_new");
  symbol *sym = symbol_build(name, section, value, f);
  symbol_append(sym, symbol_list_tail, &symbol_list_head, &symbol_list_tail);
  return sym;
}

// Unlike symbol_new, this enters the record in its hash table itself, and it puts nothing in the
// symbol list.
local_symbol *local_symbol_build(const char *name, tarn_section *section, uint32_t value, frag *f) {
  auto *local = static_cast<local_symbol *>(notes_alloc(sizeof(local_symbol)));
  // The null marker is required of a small record; local_symbol_convert aborts if it finds
  // anything else here.
  local->marker = nullptr;
  local->section = section;
  local->name = symbol_save_name(name);
  // A non-null frag means the value is an offset into that frag. Null means resolved, with the
  // value a final address, so even an undefined label is given zero_frag.
  local->frag_or_symbol = f;
  local->value = value;
  hash_set(local_symbol_hash, local->name, local);
  ++local_symbols_made;
  return local;
}

// Turns a small record into a full symbol. The old record stays as a forwarder, so pointers taken
// to it earlier, for example in expressions, still lead to the right symbol.
symbol *local_symbol_convert(local_symbol *local) {
  if (local->marker != nullptr) msg_internal_abort("symbols", __LINE__, "local_symbol_convert");
  // A second call just returns the symbol made by the first.
  if (local->section == reg_section) return static_cast<symbol *>(local->frag_or_symbol);
  ++local_symbols_converted;
  frag *f = static_cast<frag *>(local->frag_or_symbol);
  // A resolved local already holds its address; zero_frag keeps it so.
  symbol *sym = symbol_new(local->name, local->section, local->value, f != nullptr ? f : &zero_frag);
  // The null frag was the small record's sign of being resolved. The full symbol needs the flag
  // instead, or it would be taken as unresolved.
  if (f == nullptr) sym->flags |= SYM_RESOLVED;
  // S_IS_USED answers 1 for small records, so the full symbol must start as used for the answer to
  // stay the same.
  sym->flags |= SYM_USED;
  symbol_hash_enter(sym);
  // From here on the record is a forwarder. Section and frag_or_symbol change together, because
  // the section tells current_record how to read the pointer.
  local->section = reg_section;
  local->frag_or_symbol = sym;
  // With the entry null, a lookup of the name falls through to `symbol_hash`, where the full
  // symbol was just entered.
  hash_set(local_symbol_hash, local->name, nullptr);
  return sym;
}

// Gives the record that a new assignment to a name should write to. If the old value may already
// be in use, that record is kept for its users and the name moves to a new one: after `x = .`, a
// use of x and a second `x = .`, the use still refers to the first place.
symbol *symbol_for_new_value(symbol *sym) {
  sym = current_record(sym);
  tarn_section *section = S_GET_SEGMENT(sym);
  bool constant = section == absolute_section && S_IS_CONSTANT(sym);
  // These records are returned as they are, used or not, so the new value is written over the old
  // one.
  if (section == undefined_section || section == reg_section || constant || S_IS_COMMON(sym) ||
      S_IS_SECTION_SYMBOL(sym))
    return sym;
  // A label converted here comes back marked used, so it gets a successor. A full symbol that
  // nothing has used can be written over.
  sym = full_symbol(sym);
  if (!(sym->flags & SYM_USED)) return sym;

  // The successor is the same name given a new place: unlike an alias, it
  // takes every attribute of the record it replaces, visibility included.
  symbol *successor = symbol_build(S_GET_NAME(sym), undefined_section, 0, &zero_frag);
  // A plain copy, so for a moment both records point to the same size expression and versioned
  // name. The old record's pointers are cleared below, which leaves the successor as their holder.
  successor->obj = sym->obj;
  successor->tsym->flags = sym->tsym->flags;
  obj_elf_set_size(successor, obj_elf_get_size(sym));
  obj_elf_set_other(successor, obj_elf_get_other(sym));
  // Placed directly after the old record, so the name keeps its position in the output order.
  symbol_append(successor, sym, &symbol_list_head, &symbol_list_tail);
  // Lookups now give the successor. Pointers to the old record are not touched.
  hash_set(symbol_hash, S_GET_NAME(successor), successor);

  // S_IS_LOCAL answers 1 for a superseded record, whatever its name.
  sym->flags |= SYM_SUPERSEDED;
  sym->obj.size = nullptr;
  sym->obj.versioned_name = nullptr;
  // The binding was copied to the successor above. Taking it from the old record leaves one global
  // or weak symbol of this name, not two.
  sym->tsym->flags = (sym->tsym->flags & ~(TARN_SYM_GLOBAL | TARN_SYM_WEAK)) | TARN_SYM_LOCAL;
  return successor;
}

// The machine code is asked first and may supply a symbol of its own. The result is not hashed
// here; symbol_find_or_create does that.
symbol *symbol_make_undefined(const char *name) {
  symbol *sym = md_supply_symbol(name);
  if (sym != nullptr) return sym;
  return symbol_new(name, undefined_section, 0, &zero_frag);
}

// Finds the symbol or makes an undefined one for a forward reference. A local label name gets a
// small record, unless keep_locals asks for full symbols throughout.
symbol *symbol_find_or_create(const char *name) {
  symbol *sym = symbol_lookup(name);
  if (sym != nullptr) return sym;
  if (!keep_locals && format_local_label(name)) {
    sym = md_supply_symbol(name);
    if (sym != nullptr) return sym;
    // The small record waits in the undefined section. label_define later fills in section, frag
    // and offset in place, so references made before the definition stay valid.
    return as_symbol(local_symbol_build(name, undefined_section, 0, &zero_frag));
  }
  sym = symbol_make_undefined(name);
  symbol_hash_enter(sym);
  return sym;
}

// Each kind goes to its own table. An entry that already has the name gets the new value.
void symbol_hash_enter(symbol *sym) {
  if (unconverted_local(sym) != nullptr) {
    hash_set(local_symbol_hash, as_local_symbol(sym)->name, sym);
    return;
  }
  sym = current_record(sym);
  hash_set(symbol_hash, S_GET_NAME(sym), sym);
}

// Defines a name at the current place, which is an offset in current_frag of the current section.
// It completes an undefined or common symbol, accepts a repeated definition at the same place,
// reports any other, and makes a new symbol when the name is unknown.
symbol *label_define(const char *name) {
  frag *here_frag = current_frag;
  uint32_t here = static_cast<uint32_t>(frag_current_offset());
  // Generated local-label names carry a marker byte; they must not end the
  // scope of the dollar label they name, whatever the format's own test says.
  bool generated = strchr(name, DOLLAR_LABEL_MARK) != nullptr || strchr(name, FB_LABEL_MARK) != nullptr;
  // An ordinary label ends the scope of the dollar labels before it, so `1$` may be defined again
  // after it.
  if (!generated && !format_local_label(name)) dollar_label_clear();

  symbol *sym = symbol_lookup(name);
  if (sym != nullptr) {
    sym = current_record(sym);
    if (local_symbol *local = unconverted_local(sym)) {
      // Section, frag and offset must all agree. The same offset in another frag or section counts
      // as a second definition.
      bool same_place = local->frag_or_symbol == here_frag && local->section == current_section && local->value == here;
      if (local->section == undefined_section || same_place) {
        local->section = current_section;
        local->frag_or_symbol = here_frag;
        local->value = here;
      } else {
        msg_error(_("symbol `%s' is already defined"), name);
      }
      return sym;
    }
    tarn_section *section = S_GET_SEGMENT(sym);
    if (section == undefined_section || S_IS_COMMON(sym)) {
      uint32_t value = S_GET_VALUE(sym);
      // Value 0 means no size was recorded, so the symbol simply takes this place. A common
      // symbol's value is its size, which is why a nonzero one needs the tests that follow.
      if (value == 0) {
        sym->frag_of = here_frag;
        S_SET_VALUE(sym, here);
        S_SET_SEGMENT(sym, current_section);
      } else if (((!S_IS_DEBUG(sym) && S_IS_EXTERNAL(sym)) || section == bss_section) &&
                 (current_section == data_section || current_section == section)) {
        // A ".comm" size meets its definition.
        if (current_section == data_section) {
          // The definition in the data section wins: the recorded size is given up for the address
          // of the label.
          sym->frag_of = here_frag;
          S_SET_VALUE(sym, here);
          S_SET_SEGMENT(sym, current_section);
        } else if (here > value) {
          S_SET_VALUE(sym, here);
        }
      } else {
        msg_error(_("symbol `%s' is already defined as \"%s\"/%s%ld"), name, section->name, "",
                  static_cast<long>(value));
      }
    } else if (!(sym->frag_of == here_frag && S_GET_VALUE(sym) == here && section == current_section)) {
      msg_error(_("symbol `%s' is already defined"), name);
    }
  } else if (keep_locals || !format_local_label(name)) {
    // Full symbols are hashed in a second step, while local_symbol_build does both at once.
    sym = symbol_new(name, current_section, here, here_frag);
    symbol_hash_enter(sym);
  } else {
    sym = as_symbol(local_symbol_build(name, current_section, here, here_frag));
  }

  // Inside an MRI common block a label is a distance from the common symbol, not a place in a
  // section. If the block has grown to 12 bytes, the label becomes the common symbol plus 12.
  if (mri_common_symbol != nullptr) {
    // A small record has no room for an expression, so the label must be a full symbol first.
    sym = full_symbol(sym);
    expression value = {};
    value.op = op_symbol;
    value.add_symbol = mri_common_symbol;
    value.number = static_cast<int32_t>(S_GET_VALUE(mri_common_symbol));
    sym->value = value;
    sym->frag_of = &zero_frag;
    S_SET_SEGMENT(sym, expr_section);
    // Tells resolve_operation to give the offset alone and not to add the value of the common
    // symbol, which is its size.
    sym->flags |= SYM_MRI_COMMON;
  }
  return sym;
}

symbol *symbol_lookup(const char *name) { return symbol_lookup_base(name, 0); }

// At most one leading underscore is dropped: "__x" is looked up as "_x".
symbol *symbol_lookup_base(const char *name, int strip_underscore) {
  if (strip_underscore && *name == '_') ++name;
  return symbol_lookup_as_is(name);
}

// Small records come first. A null entry there means the label was converted or is unknown, and
// the full table decides.
symbol *symbol_lookup_as_is(const char *name) {
  if (void *local = hash_lookup(local_symbol_hash, name)) return static_cast<symbol *>(local);
  return static_cast<symbol *>(hash_lookup(symbol_hash, name));
}

// Links sym after a given symbol. A null `after` is meant for an empty list, where sym becomes
// both head and tail. The heads are passed in, so this serves any symbol list, not just the global
// one.
void symbol_append(symbol *sym, symbol *after, symbol **head, symbol **tail) {
  sym = listable(sym, "symbol_append");
  if (after == nullptr) {
    if (*head != nullptr || *tail != nullptr) msg_assert_failed("symbols", __LINE__, "symbol_append");
    *head = sym;
    *tail = sym;
    sym->next = nullptr;
    sym->previous = nullptr;
    return;
  }
  after = listable(after, "symbol_append");
  // The old successor must be read before after->next is overwritten below; otherwise the rest of
  // the list would be lost.
  sym->next = after->next;
  if (after->next != nullptr)
    after->next->previous = sym;
  else
    *tail = sym;
  after->next = sym;
  sym->previous = after;
}

// `before` must already be in the list. There is no empty-list case here; the first symbol goes in
// through symbol_append.
void symbol_insert(symbol *sym, symbol *before, symbol **head, symbol **tail) {
  sym = listable(sym, "symbol_insert");
  before = listable(before, "symbol_insert");
  sym->previous = before->previous;
  if (before->previous != nullptr)
    before->previous->next = sym;
  else
    *head = sym;
  sym->next = before;
  before->previous = sym;
}

// The neighbours are joined but the symbol's own links stay, so a loop can still step on from it.
// Call symbol_clear_list_pointers if they must not be followed.
void symbol_remove(symbol *sym, symbol **head, symbol **tail) {
  sym = listable(sym, "symbol_remove");
  if (sym == *head) *head = sym->next;
  if (sym == *tail) *tail = sym->previous;
  if (sym->next != nullptr) sym->next->previous = sym->previous;
  if (sym->previous != nullptr) sym->previous->next = sym->next;
}

void symbol_clear_list_pointers(symbol *sym) {
  sym = listable(sym, "symbol_clear_list_pointers");
  sym->next = nullptr;
  sym->previous = nullptr;
}

symbol *symbol_next(symbol *sym) { return listable(sym, "symbol_next")->next; }
symbol *symbol_previous(symbol *sym) { return listable(sym, "symbol_previous")->previous; }

// Checks that each forward link has its matching backward link and that the walk ends at `tail`.
// For an empty list both ends must be null.
void verify_symbol_chain(symbol *head, symbol *tail) {
  symbol *last = head;
  for (symbol *s = head; s != nullptr; s = s->next) {
    if (s->next != nullptr && s->next->previous != s) msg_assert_failed("symbols", __LINE__, "verify_symbol_chain");
    last = s;
  }
  if (last != tail) msg_assert_failed("symbols", __LINE__, "verify_symbol_chain");
}

// Finds both ends from any member, so it checks the chain's links but not whether the recorded
// head and tail agree with them.
void verify_symbol_chain_of(symbol *sym) {
  symbol *head = listable(sym, "verify_symbol_chain");
  symbol *tail = head;
  while (head->previous != nullptr) head = head->previous;
  while (tail->next != nullptr) tail = tail->next;
  verify_symbol_chain(head, tail);
}

static uint32_t resolve_symbol_reference(symbol *sym, symbol *add, uint32_t left, tarn_section *left_section,
                                         uint32_t c, uint32_t frag_base, tarn_section **final_section,
                                         bool *resolved, bool *store_value);

// A resolved equate of a defined symbol: the value stays the reference, so
// that relocations name the symbol at the end of the chain.
static bool is_defined_equate(symbol *sym) {
  // The section tested is that of the symbol itself. The final resolution sets it to the operand's
  // section, so it tells what the chain leads to.
  return sym->value.op == op_symbol && sym->value.add_symbol != nullptr && S_IS_DEFINED(sym) && !S_IS_COMMON(sym);
}

// An equate the final resolution left as a reference (the operation symbol
// is the mark it leaves).
static bool is_rewritten_equate(symbol *sym) {
  // The input may be any record. A small label has no expression, so the answer for it is false.
  sym = current_record(sym);
  return unconverted_local(sym) == nullptr && (sym->flags & SYM_RESOLVED) && sym->value.op == op_symbol &&
         sym->value.op_symbol != nullptr;
}

// The value of a resolved symbol: its constant, or for an equate of a
// defined symbol every constant of the chain plus the value at its end;
// 0 for an equate of an undefined or common symbol, relative to it.
static uint32_t resolved_value(symbol *sym) {
  // For `a = b + 4` left as a reference, with b at 0x10, the first round adds 4, the second meets
  // b's constant 16, and the result is 20.
  uint32_t sum = 0;
  for (;;) {
    sym = current_record(sym);
    // The end of the chain may not be resolved yet, or may be a small label; the full resolver
    // then supplies its value.
    if (unconverted_local(sym) != nullptr || !(sym->flags & SYM_RESOLVED)) return sum + resolve_symbol_value(sym);
    if (sym->value.op == op_constant) return sum + static_cast<uint32_t>(sym->value.number);
    if (!is_defined_equate(sym)) return sum;
    sum += static_cast<uint32_t>(sym->value.number);
    sym = sym->value.add_symbol;
  }
}

namespace {

// A symbol whose operands are resolved before its own operation. What the
// operation reads of the symbol is taken when it starts: a definition loop
// met while resolving an operand may already have settled the symbol.
struct resolution {
  symbol *sym;
  expr_op op;
  symbol *add;
  symbol *op_sym;
  // The constant part of the expression. It is kept unsigned so that adding to it wraps.
  uint32_t c;
  // Address of the frag the symbol belongs to; it is added to the result.
  uint32_t frag_base;
  tarn_section *section;  // the symbol's section when it started
  int operands;           // 1 for the symbol case and the unary operations, 2 for the binary ones
  // Also tells which operand comes next: at 0 it is `add`, at 1 it is `op_sym`.
  int resolved_operands;
  uint32_t left;
  uint32_t right;
};

int operand_count(expr_op op) {
  switch (op) {
    case op_symbol: case op_rva: case op_uminus: case op_bit_not: case op_logical_not: return 1;
    // This depends on the order of the enum: all binary operations must lie between op_multiply
    // and op_logical_or. Constants, registers and the like have nothing to resolve first and give
    // 0.
    default: return op >= op_multiply && op <= op_logical_or ? 2 : 0;
  }
}

// The end of every resolution: the value stored (once final), the section
// set, and an unresolvable value reported.
uint32_t settle(symbol *sym, uint32_t value, tarn_section *final_section, bool resolved, bool store_value) {
  // An equate passes store_value as false, since storing a number would destroy the reference in
  // its expression. Before the end nothing is stored, so the expression can be worked out again.
  if (store_value && symbols_final) S_SET_VALUE(sym, value);
  S_SET_SEGMENT(sym, final_section);
  if (symbols_final) {
    if (!resolved && final_section != expr_section)
      msg_error(_("can't resolve value for symbol `%s'"), symbol_display_name(sym));
    // Set even after the error, so the symbol is not resolved and reported again.
    sym->flags |= SYM_RESOLVED;
  }
  return value;
}

uint32_t resolve_operation(const resolution &r);

// Resolves what needs no operand resolved first: a local label, a resolved
// symbol, a definition loop, an operation without operands. Anything else
// is marked as being resolved and described in *r; false then.
bool resolve_at_once(symbol *sym, resolution *r, uint32_t *value) {
  // Steps over the forwarder first, so the record described in *r is the one that owns the flags
  // and the expression.
  sym = current_record(sym);
  // A small label is its offset plus the address of its frag; for instance offset 4 in a frag at
  // 0x100 gives 0x104.
  if (local_symbol *local = unconverted_local(sym)) {
    *value = local->value;
    if (local->frag_or_symbol != nullptr) {
      *value += static_cast<frag *>(local->frag_or_symbol)->address;
      if (symbols_final) {
        // The address goes into the value and the frag becomes null in the same step. If the frag
        // stayed, the next call would add its address again.
        local->value = *value;
        local->frag_or_symbol = nullptr;
      }
    }
    return true;
  }
  if (sym->flags & SYM_RESOLVED) {
    *value = resolved_value(sym);
    return true;
  }
  tarn_section *section = S_GET_SEGMENT(sym);
  // The symbol is met while its own operands are still being resolved. With `a = b` and `b = a`,
  // resolving a marks it, goes on to b, and comes back here for a. Before the end the loop quietly
  // counts as 0.
  if (sym->flags & SYM_RESOLVING) {
    if (symbols_final) {
      msg_error(_("symbol definition loop encountered at `%s'"), symbol_display_name(sym));
      // The loop stands for 0; left in the expression section the symbol
      // would reach the object in a section the object does not have.
      if (section == expr_section) section = absolute_section;
    }
    *value = settle(sym, 0, section, true, true);
    return true;
  }
  // The mark stays on until resolve_operation has finished this symbol. That is how a path leading
  // back to it is noticed.
  sym->flags |= SYM_RESOLVING;
  const expression &v = sym->value;
  *r = {sym, v.op, v.add_symbol, v.op_symbol, static_cast<uint32_t>(v.number), frag_address(sym->frag_of), section,
        operand_count(v.op), 0, 0, 0};
  // With operands to wait for, the caller must put *r on its stack. Otherwise the operation runs
  // here.
  if (r->operands > 0) return false;
  *value = resolve_operation(*r);
  return true;
}

// The operation of a symbol whose operands are resolved (their values in
// r.left and r.right).
uint32_t resolve_operation(const resolution &r) {
  symbol *sym = r.sym;
  expr_op op = r.op;
  symbol *add = r.add;
  symbol *op_sym = r.op_sym;
  uint32_t c = r.c;
  uint32_t frag_base = r.frag_base;
  uint32_t left = r.left;
  uint32_t right = r.right;
  tarn_section *final_section = r.section;
  tarn_section *left_section = nullptr;
  tarn_section *right_section = nullptr;
  uint32_t value = 0;
  bool resolved = false;
  bool store_value = true;
  bool symbol_case = false;

  switch (op) {
    case op_absent:
      // An absent expression counts as 0, whatever number it holds.
      c = 0;
      [[fallthrough]];
    case op_constant:
      value = c + frag_base;
      // A plain number has no use for the expression section and becomes absolute. A label keeps
      // its own section, and its value is the frag address plus the offset.
      if (final_section == expr_section) final_section = absolute_section;
      resolved = true;
      break;

    case op_symbol:
    case op_rva:
      left_section = S_GET_SEGMENT(add);
      // From here a non-null operation symbol means that resolve_symbol_reference rewrote the
      // equate. Clearing it first keeps an old pointer from being read as that mark.
      if (symbols_final) sym->value.op_symbol = nullptr;
      symbol_case = true;
      break;

    case op_uminus:
    case op_bit_not:
    case op_logical_not:
      left_section = S_GET_SEGMENT(add);
      // Negating or complementing an address is no number the object can hold, so it is an error
      // at the end. Logical not is left out of the test.
      if (symbols_final && op != op_logical_not && left_section != absolute_section)
        report_op_error(sym, add, nullptr);
      if (final_section == expr_section || final_section == undefined_section) final_section = absolute_section;
      if (op == op_uminus)
        left = 0u - left;
      else if (op == op_logical_not)
        left = !left;
      else
        left = ~left;
      // The constant is added after the operation: with x = 5, an op_uminus of x with constant 3
      // gives -2.
      value = c + left + frag_base;
      resolved = S_IS_RESOLVED(add) != 0;
      break;

    case op_multiply: case op_divide: case op_modulus: case op_lshift: case op_rshift:
    case op_bit_ior: case op_bit_ior_not: case op_bit_xor: case op_bit_and: case op_add:
    case op_subtract: case op_eq: case op_ne: case op_lt: case op_le: case op_ge: case op_gt:
    case op_logical_and: case op_logical_or: {
      left_section = S_GET_SEGMENT(add);
      right_section = S_GET_SEGMENT(op_sym);
      // Adding or subtracting a constant folds into the symbol case.
      if (op == op_add && right_section == absolute_section) {
        // `x + y` with y an absolute 8 becomes x with constant 8, so the result can remain a
        // reference to x that a relocation can name.
        c += right;
        symbol_case = true;
        break;
      }
      if (op == op_add && left_section == absolute_section) {
        // With the number on the left the operands change places. add, left and left_section must
        // move together, because the symbol case below reads all three.
        c += left;
        add = op_sym;
        left = right;
        left_section = right_section;
        symbol_case = true;
        break;
      }
      if (op == op_subtract && right_section == absolute_section) {
        // A number minus an address is not folded; the test covers an absolute right side alone.
        c -= right;
        symbol_case = true;
        break;
      }
      // Common symbols have no places yet, as undefined ones.
      bool same_defined = left_section == right_section &&
                          ((left_section != undefined_section && !tarn_is_common_section(left_section)) ||
                           add == op_sym);
      bool comparable = op == op_subtract || op == op_lt || op == op_le || op == op_ge || op == op_gt;
      // Places of two sections are unequal; a symbol without a place is
      // equal to nothing known but itself.
      bool equality = op == op_eq || op == op_ne;
      bool placeless = add != op_sym && (has_no_place(add) || has_no_place(op_sym));
      if (symbols_final && !(left_section == absolute_section && right_section == absolute_section) &&
          (!equality || placeless) && !(comparable && same_defined))
        report_op_error(sym, add, op_sym);
      // Reported just once final and when the divisor is a true number, as an address still
      // reading 0 may change. A divisor of 1 takes its place in any case, so that the host does
      // not trap.
      if ((op == op_divide || op == op_modulus) && right == 0) {
        if (symbols_final && right_section == absolute_section) {
          const char *file;
          unsigned line;
          if (expr_symbol_source_line(sym, &file, &line))
            msg_error_at(file, line, "%s", _("division by zero"));
          else
            msg_error(_("division by zero when setting `%s'"), S_GET_NAME(sym));
        }
        right = 1;
      }
      // With labels at 0x30 and 0x10 of one section, `a - b` gives 0x20, and the section choice
      // below makes it absolute.
      value = c + binary_value(op, left, right, same_defined) + frag_base;
      if (r.section == expr_section || r.section == undefined_section) {
        // The distance between two places of one section, or their order,
        // is a number however late the places became known.
        bool ordered = comparable || op == op_eq || op == op_ne;
        // Otherwise an undefined operand makes the result undefined, an absolute left side gives
        // way to the right section, and in the remaining cases the left section is taken.
        if (ordered && same_defined && left_section != expr_section && left_section != reg_section)
          final_section = absolute_section;
        else if (left_section == undefined_section || right_section == undefined_section)
          final_section = undefined_section;
        else if (left_section == absolute_section)
          final_section = right_section;
        else
          final_section = left_section;
      }
      // One unresolved operand leaves the whole result unresolved, and settle then reports it at
      // the end.
      resolved = S_IS_RESOLVED(add) && S_IS_RESOLVED(op_sym);
      break;
    }

    case op_register:
    case op_big:
    case op_illegal:
      // These have no value that can be computed. Left unresolved, they are reported by settle
      // once final, unless the symbol lies in the expression section.
      value = c;
      resolved = false;
      break;

    default:
      msg_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"), static_cast<long>(op), __LINE__,
                __FILE__);
  }

  if (symbol_case) {
    // In the loop of `a = b` and `b = a`, a was settled as 0 while b was being resolved. When
    // control returns to a, its stored constant is taken as it is.
    if (sym->flags & SYM_RESOLVED) {
      // A definition loop through this very symbol settled it further
      // down; rewriting it to its operand would close the loop again.
      value = static_cast<uint32_t>(sym->value.number);
      final_section = S_GET_SEGMENT(sym);
      resolved = true;
    } else if (sym->flags & SYM_MRI_COMMON) {
      // The value is the offset within the common block. The common symbol's own value is a size
      // and must not be added.
      resolved = S_IS_RESOLVED(add) != 0;
      value = c;
    } else {
      value = resolve_symbol_reference(sym, add, left, left_section, c, frag_base, &final_section, &resolved,
                                       &store_value);
    }
  }
  // Only the resolution that set the mark may clear it: a loop met further
  // down must still see it, or the resolution would never end.
  sym->flags &= ~SYM_RESOLVING;
  return settle(sym, value, final_section, resolved, store_value);
}

}  // namespace

// Gives the value of a symbol, resolving whatever it depends on first. For `d = a - b`, d waits on
// the stack while a goes to `left` and b to `right`; the next round then runs the subtraction.
// Each finished value is handed to the entry below it.
uint32_t resolve_symbol_value(symbol *sym) {
  resolution first;
  uint32_t value;
  if (resolve_at_once(sym, &first, &value)) return value;
  // The operands are resolved on a stack of our own rather than by
  // recursion: a chain of equates or a long sum is as deep as the input.
  std::vector<resolution> pending{first};
  for (;;) {
    // push_back can move the entries, so this reference must not be used after it. That is why the
    // loop starts over after a push and `waiting` is fetched anew.
    resolution &top = pending.back();
    if (top.resolved_operands < top.operands) {
      resolution next;
      if (!resolve_at_once(top.resolved_operands == 0 ? top.add : top.op_sym, &next, &value)) {
        pending.push_back(next);
        continue;
      }
    } else {
      // All operands are known. The result belongs to the entry below, or is the answer when the
      // stack runs empty.
      value = resolve_operation(top);
      pending.pop_back();
      if (pending.empty()) return value;
    }
    resolution &waiting = pending.back();
    (waiting.resolved_operands++ == 0 ? waiting.left : waiting.right) = value;
  }
}

// The symbol case of the resolver: the value is the add symbol's plus a
// constant. Equates to undefined, common or (at the end) ordinary symbols
// from the expression section stay references to that symbol, with the
// operation symbol set as the mark of the rewrite, and store no value.
static uint32_t resolve_symbol_reference(symbol *sym, symbol *add, uint32_t left, tarn_section *left_section,
                                         uint32_t c, uint32_t frag_base, tarn_section **final_section,
                                         bool *resolved, bool *store_value) {
  expression &v = sym->value;
  // A pure alias such as `b = a` takes over the function or object type of a. With an offset, as
  // in `b = a + 4`, it names a different place and does not.
  if (symbols_final && c == 0) {
    add = full_symbol(add);
    symbol_inherit_attributes(sym, add);
  }
  *resolved = S_IS_RESOLVED(add) != 0;
  bool equate = !S_IS_DEFINED(add) || S_IS_COMMON(add);
  // A global or weak equate of a defined symbol is written as a symbol of
  // its own at that place; it stores its value like a label.
  bool exported = S_IS_EXTERNAL(sym) || S_IS_WEAK(sym);
  // An operand that is itself such a reference is passed over, so that
  // every chain ends one step on, however long it was written.
  symbol *target = add;
  uint32_t offset = c;
  // If `b = a + 4` was already rewritten, `c = b + 8` becomes a reference to a with offset 12.
  // Only one step is needed, because b was shortened in the same way before.
  if (symbols_final && is_rewritten_equate(target)) {
    target = current_record(target);
    offset += static_cast<uint32_t>(target->value.number);
    target = target->value.add_symbol;
  }
  if (symbols_final && exported && S_IS_COMMON(add)) report_common_alias(sym, target);
  // An undefined or common operand makes the symbol a reference in any case. An operand with a
  // known place does so at the end, if the symbol comes from the expression section and is not
  // exported.
  if (equate || (symbols_final && *final_section == expr_section && left_section != expr_section && !exported)) {
    if (symbols_final) {
      v.op = op_symbol;
      v.add_symbol = target;
      v.number = static_cast<int32_t>(offset);
      // The mark that is_rewritten_equate and S_IS_EQUATED_FOR_RELOC look for.
      v.op_symbol = target;
      *final_section = left_section;
    }
    *store_value = false;
    // Undefined and common operands have no address to add, so the value is 0 relative to them.
    // The offset is in the expression.
    return equate ? 0 : c + frag_base + left;
  }
  // Here the value will be stored, so the symbol must move to the section in which its operand
  // lies.
  if (*final_section == expr_section || *final_section == undefined_section) *final_section = left_section;
  return c + frag_base + left;
}

// A later assignment to the same record overwrites the place, so errors point at the last one.
void symbol_note_assignment(symbol *sym) {
  source_line &place = assignment_lines[sym];
  input_current_location(&place.file, &place.line);
}

// Once symbols_final is set, this walk writes the final address into each small record. Before
// that it changes none of them.
void resolve_local_symbols() { hash_walk(local_symbol_hash, resolve_local_entry); }

// Not a plain read: an unresolved symbol is resolved on the spot, which can set its section and
// report errors.
uint32_t S_GET_VALUE(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return resolve_symbol_value(sym);
  if (!(sym->flags & SYM_RESOLVED)) {
    uint32_t value = resolve_symbol_value(sym);
    // Before the end the result is not stored, so it is returned directly. Afterwards the checks
    // below decide, because the symbol may have become a reference.
    if (!symbols_final) return value;
  }
  // A reference to a defined symbol holds just an offset in its number; the address comes from
  // following the chain.
  if (sym->value.op != op_constant && (sym->flags & SYM_RESOLVED) && is_defined_equate(sym)) return resolved_value(sym);
  if (sym->value.op != op_constant) {
    // Holds the symbol whose error is being printed. Building the message could ask for the same
    // value again, and that inner call must stay silent.
    static symbol *reporting;
    // An equate of an undefined or common symbol is a valid end state. Its offset is returned
    // without an error.
    bool equated_to_undefined = (sym->flags & SYM_RESOLVED) && sym->value.op == op_symbol &&
                                (S_GET_SEGMENT(sym) == undefined_section || S_IS_COMMON(sym));
    if (!equated_to_undefined && reporting != sym) {
      reporting = sym;
      msg_error(_("attempt to get value of unresolved symbol `%s'"), symbol_display_name(sym));
      reporting = nullptr;
    }
  }
  return static_cast<uint32_t>(sym->value.number);
}

// Replaces whatever expression the symbol had by a constant. For a symbol in a frag the value is
// the offset within that frag, not an address.
void S_SET_VALUE(symbol *sym, uint32_t value) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) {
    local->value = value;
    return;
  }
  sym->value.op = op_constant;
  sym->value.number = static_cast<int32_t>(value);
  sym->value.flags &= static_cast<uint8_t>(~EXPR_UNSIGNED);
}

// Converts a small label, since it has no expression. The pointer leads into the record itself, so
// writing through it changes the symbol.
expression *S_GET_VALUE_EXPR(symbol *sym) { return &full_symbol(sym)->value; }

void S_SET_VALUE_EXPR(symbol *sym, const expression *e) { full_symbol(sym)->value = *e; }

void symbol_inherit_attributes(symbol *dest, symbol *src) {
  dest = full_symbol(dest);
  src = full_symbol(src);
  // Type bits are added and none are taken away, so a type already set on the destination
  // survives.
  dest->tsym->flags |= src->tsym->flags & (TARN_SYM_FUNCTION | TARN_SYM_OBJECT);
  obj_elf_inherit_symbol_attributes(dest, src);
}

const char *S_GET_NAME(symbol *sym) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) return local->name;
  return sym->tsym->name;
}

const char *symbol_display_name(symbol *sym) {
  const char *name = S_GET_NAME(sym);
  // A null name is handed on and comes back as null, so it must not reach strcmp.
  if (name == nullptr || strcmp(name, FAKE_LABEL_NAME) != 0) return local_label_describe(name);
  tarn_section *section = S_GET_SEGMENT(sym);
  // An unnamed symbol with a place stands for the location counter, so it is shown as the source
  // would write it.
  if (section_has_places(section)) return ".";
  if (section == absolute_section && S_IS_CONSTANT(sym)) {
    char text[16];
    snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(S_GET_VALUE(sym))));
    // The buffer ends with this block, so the text is copied to the notes. The longest one,
    // "-2147483648", takes 12 of its 16 bytes.
    return notes_save_string(text, strlen(text));
  }
  return _("(expression)");
}

int S_IS_ERROR_REPORTED(symbol *sym) {
  sym = current_record(sym);
  return unconverted_local(sym) == nullptr && (sym->flags & SYM_ERROR_REPORTED) != 0;
}

// The pointer is stored without a copy, so the string must outlive the symbol. The hash tables are
// not updated: lookups still go by the old name until symbol_hash_enter is called.
void S_SET_NAME(symbol *sym, const char *name) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) {
    local->name = name;
    return;
  }
  sym->tsym->name = name;
}

tarn_section *S_GET_SEGMENT(symbol *sym) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) return local->section;
  return sym->tsym->section;
}

void S_SET_SEGMENT(symbol *sym, tarn_section *section) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) {
    // The register section marks a converted record, so a register
    // symbol must be a full one.
    if (section != reg_section) {
      local->section = section;
      return;
    }
    // Goes on with the full symbol, since the small record now means something else.
    sym = local_symbol_convert(local);
  }
  // A section symbol stands for its own section and cannot move to another. Setting the same
  // section again is allowed.
  if ((sym->tsym->flags & TARN_SYM_SECTION) && sym->tsym->section != section)
    msg_internal_abort("symbols", __LINE__, "S_SET_SEGMENT");
  sym->tsym->section = section;
}

// Null for a small label that has been resolved.
frag *S_GET_FRAG(symbol *sym) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) return static_cast<frag *>(local->frag_or_symbol);
  return sym->frag_of;
}

// Giving a small label a null frag also marks it resolved, so its value must already be an
// address.
void S_SET_FRAG(symbol *sym, frag *f) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) {
    local->frag_or_symbol = f;
    return;
  }
  sym->frag_of = f;
}

// A common symbol counts as defined here. Callers that need a real place must also ask
// S_IS_COMMON.
int S_IS_DEFINED(symbol *sym) { return S_GET_SEGMENT(sym) != undefined_section; }

// True for global binding only. S_SET_WEAK clears the global bit, so weak symbols answer 0 and
// need S_IS_WEAK.
int S_IS_EXTERNAL(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 0;
  uint32_t flags = sym->tsym->flags;
  if ((flags & TARN_SYM_LOCAL) && (flags & TARN_SYM_GLOBAL)) msg_internal_abort("symbols", __LINE__, "S_IS_EXTERNAL");
  return (flags & TARN_SYM_GLOBAL) != 0;
}

// Reads the library symbol's flags, while has_full_flag reads the assembler's own. A small label
// has no library symbol and so none of these properties.
static int full_flag(symbol *sym, uint32_t flag) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 0;
  return (sym->tsym->flags & flag) != 0;
}

int S_IS_WEAK(symbol *sym) { return full_flag(sym, TARN_SYM_WEAK); }
int S_IS_FUNCTION(symbol *sym) { return full_flag(sym, TARN_SYM_FUNCTION); }
int S_IS_DEBUG(symbol *sym) { return full_flag(sym, TARN_SYM_DEBUGGING); }
int S_IS_SECTION_SYMBOL(symbol *sym) { return full_flag(sym, TARN_SYM_SECTION); }

int S_IS_COMMON(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 0;
  return tarn_is_common_section(sym->tsym->section);
}

int S_IS_UNNAMED(symbol *sym) { return S_GET_NAME(sym) == nullptr; }

// With `strict`, global and weak symbols need a relocation even when they are defined here.
// Undefined and common ones need it in both cases.
int S_FORCES_RELOC(symbol *sym, int strict) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) return local->section == undefined_section;
  uint32_t flags = sym->tsym->flags;
  return (strict && (flags & (TARN_SYM_WEAK | TARN_SYM_GLOBAL)) != 0) || sym->tsym->section == undefined_section ||
         tarn_is_common_section(sym->tsym->section);
}

// Decides whether a symbol counts as local by its record, section, flags and name. The order of
// the tests matters, as the first that applies settles the answer.
int S_IS_LOCAL(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr || (sym->flags & SYM_SUPERSEDED)) return 1;
  uint32_t flags = sym->tsym->flags;
  if ((flags & TARN_SYM_LOCAL) && (flags & TARN_SYM_GLOBAL)) msg_internal_abort("symbols", __LINE__, "S_IS_LOCAL");
  tarn_section *section = sym->tsym->section;
  if (section == reg_section) return 1;
  if (strip_local_absolute && !(flags & TARN_SYM_GLOBAL) && section == absolute_section) return 1;
  const char *name = sym->tsym->name;
  if (name == nullptr || (flags & TARN_SYM_DEBUGGING)) return 0;
  // Tested before keep_locals, so generated label names stay local even when ordinary local labels
  // are kept.
  if (strchr(name, DOLLAR_LABEL_MARK) != nullptr || strchr(name, FB_LABEL_MARK) != nullptr) return 1;
  if (keep_locals) return 0;
  return tarn_symbol_is_local_label(output_descriptor, sym->tsym) || (mri_mode && name[0] == '?' && name[1] == '?');
}

void S_SET_EXTERNAL(symbol *sym) {
  sym = full_symbol(sym);
  uint32_t &flags = sym->tsym->flags;
  // Weak binding wins in either order: `.weak x` followed by `.globl x` leaves x weak, and
  // S_SET_WEAK removes a global bit set earlier.
  if (flags & TARN_SYM_WEAK) return;
  if (flags & TARN_SYM_SECTION) {
    msg_warning("%s", _("section symbols are already global"));
    return;
  }
  flags |= TARN_SYM_GLOBAL;
  flags &= ~(TARN_SYM_LOCAL | TARN_SYM_WEAK);
}

void S_CLEAR_EXTERNAL(symbol *sym) {
  sym = current_record(sym);
  // A small label is local already, so there is nothing to clear and no need to convert it.
  if (unconverted_local(sym) != nullptr) return;
  uint32_t &flags = sym->tsym->flags;
  if (flags & TARN_SYM_WEAK) return;
  flags |= TARN_SYM_LOCAL;
  flags &= ~(TARN_SYM_GLOBAL | TARN_SYM_WEAK);
}

void S_SET_WEAK(symbol *sym) {
  sym = full_symbol(sym);
  sym->tsym->flags |= TARN_SYM_WEAK;
  sym->tsym->flags &= ~(TARN_SYM_GLOBAL | TARN_SYM_LOCAL);
}

void S_SET_THREAD_LOCAL(symbol *sym) {
  sym = full_symbol(sym);
  uint32_t &flags = sym->tsym->flags;
  if (S_IS_COMMON(sym) && (flags & SYM_THREAD_LOCAL_FLAG)) return;
  flags |= SYM_THREAD_LOCAL_FLAG;
  if (flags & TARN_SYM_FUNCTION)
    msg_error(_("Accessing function `%s' as thread-local object"), S_GET_NAME(sym));
  else if (S_IS_DEFINED(sym) && !(sym->tsym->section->flags & TARN_SEC_THREAD_LOCAL))
    msg_error(_("Accessing `%s' as thread-local object"), S_GET_NAME(sym));
}

// `convert` says what to do with a small label, which has no flag word: turn it into a full symbol
// so the flag can be kept, or leave it alone and drop the request.
static void set_full_flag(symbol *sym, uint32_t flag, bool on, bool convert) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) {
    if (!convert) return;
    sym = full_symbol(sym);
  }
  if (on)
    sym->flags |= flag;
  else
    sym->flags &= ~flag;
}

// Small labels have no flags, so the caller supplies the answer that holds for all of them.
static int has_full_flag(symbol *sym, uint32_t flag, int local_answer) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return local_answer;
  return (sym->flags & flag) != 0;
}

// Nothing is lost for a small label here, because S_IS_USED already answers 1 for it. S_CLEAR_USED
// must convert for the same reason: the small form cannot say unused.
void S_MARK_USED(symbol *sym) { set_full_flag(sym, SYM_USED, true, false); }
int S_IS_USED(symbol *sym) { return has_full_flag(sym, SYM_USED, 1); }
void S_CLEAR_USED(symbol *sym) { set_full_flag(sym, SYM_USED, false, true); }
void S_MARK_USED_IN_RELOC(symbol *sym) { set_full_flag(sym, SYM_USED_IN_RELOC, true, true); }
void S_CLEAR_USED_IN_RELOC(symbol *sym) { set_full_flag(sym, SYM_USED_IN_RELOC, false, false); }
int S_IS_USED_IN_RELOC(symbol *sym) { return has_full_flag(sym, SYM_USED_IN_RELOC, 0); }
void S_MARK_MRI_COMMON(symbol *sym) { set_full_flag(sym, SYM_MRI_COMMON, true, true); }
void S_CLEAR_MRI_COMMON(symbol *sym) { set_full_flag(sym, SYM_MRI_COMMON, false, false); }
int S_IS_MRI_COMMON(symbol *sym) { return has_full_flag(sym, SYM_MRI_COMMON, 0); }
void S_MARK_WRITTEN(symbol *sym) { set_full_flag(sym, SYM_WRITTEN, true, false); }
void S_CLEAR_WRITTEN(symbol *sym) { set_full_flag(sym, SYM_WRITTEN, false, false); }
int S_IS_WRITTEN(symbol *sym) { return has_full_flag(sym, SYM_WRITTEN, 0); }

void S_MARK_RESOLVED(symbol *sym) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) {
    // The null frag is the sign of being resolved. The frag's address is not added here, so the
    // value must be final before this call.
    local->frag_or_symbol = nullptr;
    return;
  }
  sym->flags |= SYM_RESOLVED;
}

int S_IS_RESOLVED(symbol *sym) {
  sym = current_record(sym);
  if (local_symbol *local = unconverted_local(sym)) return local->frag_or_symbol == nullptr;
  return (sym->flags & SYM_RESOLVED) != 0;
}

int S_IS_EQUATED(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 0;
  return sym->value.op == op_symbol;
}

// True if a relocation should name the symbol this one refers to: a rewritten equate, or an equate
// whose section is undefined or common. Any other equate stands for itself.
int S_IS_EQUATED_FOR_RELOC(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 0;
  return sym->value.op == op_symbol &&
         (((sym->flags & SYM_RESOLVED) && sym->value.op_symbol != nullptr) || !S_IS_DEFINED(sym) || S_IS_COMMON(sym));
}

// A small label holds an offset in a frag and no expression, so it counts as constant.
int S_IS_CONSTANT(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return 1;
  return sym->value.op == op_constant;
}

// Null for a small label, which is not converted here; callers must allow for that.
tarn_symbol *S_GET_TARNSYM(symbol *sym) {
  sym = current_record(sym);
  if (unconverted_local(sym) != nullptr) return nullptr;
  return sym->tsym;
}

void S_SET_TARNSYM(symbol *sym, tarn_symbol *tsym) { full_symbol(sym)->tsym = tsym; }

elf_symbol_words *S_GET_OBJ_DATA(symbol *sym) { return &full_symbol(sym)->obj; }

void S_SET_OBJ_DATA(symbol *sym, const elf_symbol_words *words) { full_symbol(sym)->obj = *words; }

// Called when a numeric label is defined. The first definition of a number gives instance 1, so
// instance 0 means not defined yet.
void numeric_label_next_instance(uint32_t n) {
  if (n < 10) {
    ++fb_low_counter[n];
    return;
  }
  int i = find_index(fb_labels, n);
  if (i >= 10) {
    ++fb_instances[static_cast<size_t>(i)];
    return;
  }
  fb_labels.push_back(n);
  fb_instances.push_back(1);
}

uint32_t numeric_label_instance(uint32_t n) {
  if (n < 10) return fb_low_counter[n];
  int i = find_index(fb_labels, n);
  return i >= 10 ? fb_instances[static_cast<size_t>(i)] : 0;
}

// The augend picks the instance relative to the last definition. After two definitions of label 5,
// augend 0 names instance 2, as `5b` needs, and augend 1 names instance 3, as `5f` needs. The
// result lies in a shared buffer, so save it before the next call.
char *numeric_label_name(uint32_t n, int augend) {
  return local_label_name(fb_name_buffer, n, FB_LABEL_MARK, numeric_label_instance(n) + static_cast<uint32_t>(augend));
}

// Starts a new instance and makes the number defined in the current scope.
void dollar_label_define(uint32_t n) {
  int i = find_index(dollar_labels, n);
  if (i >= 0) {
    ++dollar_instances[static_cast<size_t>(i)];
    dollar_defined[static_cast<size_t>(i)] = 1;
    return;
  }
  dollar_labels.push_back(n);
  dollar_instances.push_back(1);
  dollar_defined.push_back(1);
}

// Tells whether the number was defined since the last dollar_label_clear, not whether it ever was.
int dollar_label_is_defined(uint32_t n) {
  int i = find_index(dollar_labels, n);
  return i >= 0 ? dollar_defined[static_cast<size_t>(i)] : 0;
}

uint32_t dollar_label_instance(uint32_t n) {
  int i = find_index(dollar_labels, n);
  return i >= 0 ? dollar_instances[static_cast<size_t>(i)] : 0;
}

// Ends the scope. Instance counts are kept, so the next definition of a number gets a fresh name.
void dollar_label_clear() {
  for (char &defined : dollar_defined) defined = 0;
}

char *dollar_label_name(uint32_t n, int augend) {
  return local_label_name(dollar_name_buffer, n, DOLLAR_LABEL_MARK,
                          dollar_label_instance(n) + static_cast<uint32_t>(augend));
}

// Turns a generated name back into what the user wrote: "L12", the numeric mark and "3" becomes
// "12" with instance number 3 of an fb label. Any name that does not have exactly this form is
// returned unchanged, and so is null.
const char *local_label_describe(const char *name) {
  if (name == nullptr || name[0] != 'L') return name;
  const char *p = name + 1;
  unsigned long label = 0;
  for (; *p >= '0' && *p <= '9'; ++p) label = label * 10 + static_cast<unsigned long>(*p - '0');
  if (*p != DOLLAR_LABEL_MARK && *p != FB_LABEL_MARK) return name;
  const char *kind = *p == DOLLAR_LABEL_MARK ? "dollar" : "fb";
  unsigned long instance = 0;
  for (++p; *p >= '0' && *p <= '9'; ++p) instance = instance * 10 + static_cast<unsigned long>(*p - '0');
  // Trailing text means the name was not generated here, so it is shown as it is.
  if (*p != '\0') return name;
  char text[96];
  int length = snprintf(text, sizeof text, _("\"%d\" (instance number %d of a %s label)"), static_cast<int>(label),
                        static_cast<int>(instance), kind);
  if (length < 0) return name;
  // The description is copied to the notes because `text` ends with this function.
  return notes_save_string(text, strlen(text));
}

// The converted count shows how many small records needed a full symbol after all, so the
// difference between the two numbers is what the small form saved.
void symbol_print_statistics(FILE *stream) {
  hash_print_stats(stream, "symbol table", symbol_hash);
  hash_print_stats(stream, "mini local symbol table", local_symbol_hash);
  fprintf(stream, "%lu mini local symbols created, %lu converted\n", local_symbols_made, local_symbols_converted);
}
