// Turning the debugging information of an input object into a model: the
// readers that run are chosen by the input's flavour and by the sections it
// has.
#pragma once

#include "tools/debug/debug.h"

struct tarn_descriptor;
struct tarn_symbol;

enum debug_read_result : int {
  DEBUG_READ_OK = 0,
  DEBUG_READ_NOTHING = 1,  // no debugging information the readers know
  DEBUG_READ_FAILED = 2,   // a reader stopped on what it found
};

// The new model, or null after a message; *result, when given, tells the
// two kinds of null apart. The model keeps pointers into the symbols, so
// they must live as long as it.
debug_handle *load_debugging_info(tarn_descriptor *input, tarn_symbol **symbols, long count,
                                  debug_read_result *result = nullptr);
