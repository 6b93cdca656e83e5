// The copy engine's "--debugging": the input's debugging information read
// into the model, and the model written to the output in the format its
// flavour takes.
#pragma once

#include <memory>

#include "tools/debug/debug.h"

struct tarn_descriptor;
struct tarn_symbol;

struct debug_model_deleter {
  void operator()(debug_handle *handle) const { debug_free_handle(handle); }
};
using debug_model = std::unique_ptr<debug_handle, debug_model_deleter>;

// The model, or null after a message; a reading that stopped on what it
// found (not an input without debugging information) marks the conversion
// as failed, which the copy survives.
debug_model read_debugging_info(tarn_descriptor *input, tarn_symbol **symbols, long count);
// False after a message.
bool write_debugging_info(tarn_descriptor *output, debug_handle *model);
