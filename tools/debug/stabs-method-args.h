// Argument types of C++ methods that the stabs leave out, read back from the
// method's name rebuilt in the older mangling scheme (name, "__",
// qualifiers, class, argument codes).
#pragma once

#include "tools/debug/debug.h"

struct stab_reader_state;

// The method type (return type, class type, the argument types read out
// of the rebuilt name), with the physical name to keep in the variant in
// *physname; null after a message.
debug_type *stab_method_argument_types(debug_handle *handle, stab_reader_state *state,
                                       debug_type *class_type, const char *method_name,
                                       const char *struct_name, debug_type *return_type,
                                       const char *argtypes, bool constp, bool volatilep,
                                       const char **physname);
