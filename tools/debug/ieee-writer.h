// Writing a debugging-information model as the IEEE-695 debugging records
// of an output's ".debug" section.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/debug/debug.h"

struct tarn_descriptor;

// True on success; the output then has a ".debug" section unless there was
// nothing to write. False after a message. The module of addresses no unit
// covers is named after file_name, the file the output becomes.
bool emit_ieee_debugging_info(tarn_descriptor *output, const char *file_name,
                              debug_handle *model);
// The records alone, in the order of the section; empty when there is
// nothing to write. False after a message.
bool ieee_debugging_records(tarn_descriptor *output, debug_handle *model,
                            std::vector<uint8_t> *bytes);
