// A writer that logs every slot call of debug_write as one line of text, so
// that a test can compare the walk of a model with the expected calls.
#pragma once

#include <string>
#include <vector>

#include "tools/debug/debug-write.h"

struct trace_log {
  std::vector<std::string> calls;
};

extern const debug_writer_table trace_writer_table;

// The calls of one write pass over the model.
std::vector<std::string> trace_write(debug_handle *handle);
