// Symbols: every name the assembler meets. A symbol's value is an expression
// evaluated once enough is known; each full symbol is paired with a library
// symbol of the output descriptor. Labels the output format calls local start
// as a much smaller `local_symbol` and become full symbols only on need; every
// accessor below accepts either kind through a `symbol` pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "anvil/expr.h"
#include "tarn/syms.h"

struct tarn_symbol;
struct tarn_section;
struct frag;

// The words the ELF object format keeps in every symbol.
struct elf_symbol_words {
  uint32_t local;
  expression *size;
  char *versioned_name;
  // The symbol this one was last made an alias of, whose final size it
  // takes; null for none. A ".size" naming the symbol itself sets
  // size_given, and its size, 0 included, is then its own.
  symbol *size_source;
  bool size_given;
};

struct symbol {
  // Non-null in a full symbol; a local_symbol has null here.
  tarn_symbol *tsym;
  expression value;
  symbol *next;
  symbol *previous;
  frag *frag_of;
  uint32_t flags;
  elf_symbol_words obj;
};

constexpr uint32_t SYM_WRITTEN = 0x1;
constexpr uint32_t SYM_RESOLVED = 0x2;
constexpr uint32_t SYM_RESOLVING = 0x4;
constexpr uint32_t SYM_USED_IN_RELOC = 0x8;
constexpr uint32_t SYM_USED = 0x10;
constexpr uint32_t SYM_MRI_COMMON = 0x20;
// Resolving the symbol reported an error; what uses it is not reported again.
constexpr uint32_t SYM_ERROR_REPORTED = 0x40;
// Set again after it was used: the record keeps the value the earlier uses
// refer to, and a new record holds the name (see symbol_for_new_value).
constexpr uint32_t SYM_SUPERSEDED = 0x80;

struct local_symbol {
  void *marker;
  // The register section once converted.
  tarn_section *section;
  const char *name;
  // The frag; once converted, the full symbol; null when the value is final.
  void *frag_or_symbol;
  uint32_t value;
};

// The thread-local flag of a library symbol.
constexpr uint32_t SYM_THREAD_LOCAL_FLAG = TARN_SYM_THREAD_LOCAL;

extern symbol *symbol_list_head;
extern symbol *symbol_list_tail;
extern int symbols_final;
extern int symbols_frozen;
extern symbol absolute_symbol;
extern unsigned long local_symbols_made;
extern unsigned long local_symbols_converted;

// The notes stack: names, symbols, decoded label texts, strings and fix-ups,
// all living to the end of the run. Made on first use.
struct object_stack;
object_stack *notes();
void *notes_alloc(size_t size);
char *notes_save_string(const char *text, size_t length);

void symbol_init();

inline bool symbol_is_local_record(const symbol *sym) { return sym->tsym == nullptr; }
inline local_symbol *as_local_symbol(symbol *sym) { return reinterpret_cast<local_symbol *>(sym); }
inline symbol *as_symbol(local_symbol *local) { return reinterpret_cast<symbol *>(local); }

// Making symbols.
char *symbol_save_name(const char *name);
symbol *symbol_build(const char *name, tarn_section *section, uint32_t value, frag *f);
symbol *symbol_new(const char *name, tarn_section *section, uint32_t value, frag *f);
local_symbol *local_symbol_build(const char *name, tarn_section *section, uint32_t value, frag *f);
symbol *local_symbol_convert(local_symbol *local);
symbol *symbol_make_undefined(const char *name);
symbol *symbol_find_or_create(const char *name);
void symbol_hash_enter(symbol *sym);
symbol *label_define(const char *name);
// The record that is to take a symbol's new value. Every use takes the value
// a symbol has at that point: uses of a constant are folded as they are
// read, but uses of a label or an expression refer to the symbol, so a
// symbol used with such a value is set again through a new record that
// takes over its name and attributes, and the old record keeps the old
// value as a local symbol for the earlier uses.
symbol *symbol_for_new_value(symbol *sym);

// Finding symbols.
symbol *symbol_lookup(const char *name);
symbol *symbol_lookup_base(const char *name, int strip_underscore);
symbol *symbol_lookup_as_is(const char *name);

// The symbol list.
void symbol_append(symbol *sym, symbol *after, symbol **head, symbol **tail);
void symbol_insert(symbol *sym, symbol *before, symbol **head, symbol **tail);
void symbol_remove(symbol *sym, symbol **head, symbol **tail);
void symbol_clear_list_pointers(symbol *sym);
symbol *symbol_next(symbol *sym);
symbol *symbol_previous(symbol *sym);
void verify_symbol_chain(symbol *head, symbol *tail);
void verify_symbol_chain_of(symbol *sym);

// Values.
uint32_t resolve_symbol_value(symbol *sym);
void resolve_local_symbols();
uint32_t S_GET_VALUE(symbol *sym);
void S_SET_VALUE(symbol *sym, uint32_t value);
expression *S_GET_VALUE_EXPR(symbol *sym);
void S_SET_VALUE_EXPR(symbol *sym, const expression *e);
void symbol_inherit_attributes(symbol *dest, symbol *src);
// The line that set a symbol whose value waits for the end, for errors
// found only then.
void symbol_note_assignment(symbol *sym);

// Accessors and predicates.
const char *S_GET_NAME(symbol *sym);
// The name as messages print it: a generated local label described, and
// the assembler's own symbol of an expression or a location shown by what it
// stands for, never by its internal name.
const char *symbol_display_name(symbol *sym);
int S_IS_ERROR_REPORTED(symbol *sym);
void S_SET_NAME(symbol *sym, const char *name);
tarn_section *S_GET_SEGMENT(symbol *sym);
void S_SET_SEGMENT(symbol *sym, tarn_section *section);
frag *S_GET_FRAG(symbol *sym);
void S_SET_FRAG(symbol *sym, frag *f);
int S_IS_DEFINED(symbol *sym);
int S_IS_EXTERNAL(symbol *sym);
int S_IS_WEAK(symbol *sym);
int S_IS_COMMON(symbol *sym);
int S_IS_FUNCTION(symbol *sym);
int S_IS_DEBUG(symbol *sym);
int S_IS_UNNAMED(symbol *sym);
int S_FORCES_RELOC(symbol *sym, int strict);
int S_IS_LOCAL(symbol *sym);
void S_SET_EXTERNAL(symbol *sym);
void S_CLEAR_EXTERNAL(symbol *sym);
void S_SET_WEAK(symbol *sym);
void S_SET_THREAD_LOCAL(symbol *sym);
void S_MARK_USED(symbol *sym);
int S_IS_USED(symbol *sym);
void S_CLEAR_USED(symbol *sym);
void S_MARK_USED_IN_RELOC(symbol *sym);
void S_CLEAR_USED_IN_RELOC(symbol *sym);
int S_IS_USED_IN_RELOC(symbol *sym);
void S_MARK_MRI_COMMON(symbol *sym);
void S_CLEAR_MRI_COMMON(symbol *sym);
int S_IS_MRI_COMMON(symbol *sym);
void S_MARK_WRITTEN(symbol *sym);
void S_CLEAR_WRITTEN(symbol *sym);
int S_IS_WRITTEN(symbol *sym);
void S_MARK_RESOLVED(symbol *sym);
int S_IS_RESOLVED(symbol *sym);
int S_IS_SECTION_SYMBOL(symbol *sym);
int S_IS_EQUATED(symbol *sym);
int S_IS_EQUATED_FOR_RELOC(symbol *sym);
int S_IS_CONSTANT(symbol *sym);
tarn_symbol *S_GET_TARNSYM(symbol *sym);
void S_SET_TARNSYM(symbol *sym, tarn_symbol *tsym);
elf_symbol_words *S_GET_OBJ_DATA(symbol *sym);
void S_SET_OBJ_DATA(symbol *sym, const elf_symbol_words *words);

// Local labels.
void numeric_label_next_instance(uint32_t n);
uint32_t numeric_label_instance(uint32_t n);
char *numeric_label_name(uint32_t n, int augend);
void dollar_label_define(uint32_t n);
int dollar_label_is_defined(uint32_t n);
uint32_t dollar_label_instance(uint32_t n);
void dollar_label_clear();
char *dollar_label_name(uint32_t n, int augend);
const char *local_label_describe(const char *name);

void symbol_print_statistics(FILE *stream);
