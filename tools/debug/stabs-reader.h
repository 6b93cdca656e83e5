// Reading stabs into the model: a sequence of stabs (type, desc, value and
// string, in file order) becomes calls of the model's builder operations.
// Knows the stabs of C and C++ compilers, including the C++ class syntax,
// the Sun builtin types and the negative builtin numbers of XCOFF.
#pragma once

#include <cstdint>

#include "tools/debug/debug.h"

struct tarn_descriptor;
struct tarn_symbol;
struct stab_reader_state;

// Stab types the reader and the writer know by name.
enum stab_type_code : int {
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_WARNING = 0x1e,
  N_MAIN = 0x2a,
  N_OBJ = 0x38,
  N_OPT = 0x3c,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_ENDM = 0x62,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
};

// A new reader. Type numbers above type_limit cannot be real (it is the
// size of all the stab strings) and fail the reading instead of growing a
// type table without bound.
stab_reader_state *stabs_begin(debug_handle *handle, tarn_descriptor *input, bool sections,
                               tarn_symbol **symbols, long symbol_count, uint32_t type_limit);
// The string is referenced, not copied: it lives as long as the model.
bool stabs_parse_entry(debug_handle *handle, stab_reader_state *state, int type, int desc,
                       uint32_t value, const char *string);
// Closes a function left open and turns every tag that was referred to but
// never defined into an undefined tagged type.
bool stabs_finish(debug_handle *handle, stab_reader_state *state);

// The tagged type of that name in the model, else the indirect type of the
// pending tag of that name (made with the kind when new; a kind of
// DEBUG_KIND_ILLEGAL means not yet known).
debug_type *stab_find_tagged_type(debug_handle *handle, stab_reader_state *state,
                                  const char *name, int length, debug_type_kind kind);

// The texts of the reader's messages, printed on standard error.
void stab_bad(const char *text);
void stab_warning(const char *warning, const char *text);
