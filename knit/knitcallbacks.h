// The link callbacks: how the linker answers the events the object-file
// library reports during a link (pulled archive members, multiple
// definitions and commons, set elements and constructors, warnings,
// undefined references, relocation problems, symbol notices, errors).
#pragma once

#include <cstdint>

#include "tarn/linker.h"

struct input_statement;
struct tarn_descriptor;
struct tarn_section;

// The table the main program puts into link_info.callbacks.
extern const tarn_link_callbacks knit_link_callbacks;

// Where a pulled archive member goes: the input loader registers it as a
// loaded file. Unset, the member is only reported.
struct link_callback_hooks {
  void (*add_loaded_file)(input_statement *file);
};
extern link_callback_hooks callback_hooks;

// Forgets the undefined-reference run, the warned names and the archive
// heading, as at the start of a link.
void reset_link_callbacks();
