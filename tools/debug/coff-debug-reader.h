// Debugging information from a COFF symbol table: file symbols start
// units, function symbols with ".bf"/".ef" make functions with their line
// numbers, ".bb"/".eb" make blocks, and the other symbols become variables,
// parameters, type names and tags typed by their COFF type words.
#pragma once

#include "tools/debug/debug.h"

struct tarn_descriptor;
struct tarn_symbol;

// True, or false after a message. The model keeps pointers to the symbols'
// names, so the symbols must live as long as it.
bool parse_coff_symbols(tarn_descriptor *input, tarn_symbol **symbols, long count,
                        debug_handle *handle);
