// Raw binary: the setting that the copy engine's "--binary-architecture"
// changes, and what the boot-image format shares with it.
#pragma once

#include "tarn/archures.h"

struct tarn_descriptor;
struct tarn_section;
struct tarn_symbol;

// The architecture a raw binary input takes when it has none; unknown
// until set.
extern tarn_architecture tarn_binary_input_arch;

// The three symbols of a one-section image, made anew at every call: the
// name format's start, end and size symbols for the descriptor's file name.
// array gets them and a null; the result is 3, or -1 without memory.
long tarn_image_symbol_array(tarn_descriptor *descriptor, tarn_section *section,
                             const char *name_format, tarn_symbol **array);
// The size of the descriptor's file; false with "System call error".
bool tarn_image_file_size(tarn_descriptor *descriptor, long *size);
