// Turning the ".debug" section of an IEEE-695 object into a model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/debug/debug.h"

struct tarn_descriptor;

// True when the whole data was read; false after a message. The model keeps
// no pointer into the bytes. The descriptor gives the file name of the
// messages, the sections of section-relative addresses and the register
// numbering; it may be null.
bool read_ieee_debugging_info(debug_handle *handle, tarn_descriptor *input, const uint8_t *bytes,
                              size_t size);
