// Writing a model as stabs: 12-byte entries and the string table they point
// into. Type numbers are plain integers counted from 1 over the whole
// output, and all units go into one stream that opens with one N_SO naming
// the output; a unit boundary is only an N_SOL, so no type is written twice
// because of it.
#pragma once

#include <cstdint>

#include "tools/debug/debug-write.h"

struct tarn_descriptor;

constexpr uint32_t STABS_ENTRY_BYTES = 12;

extern const debug_writer_table stabs_writer_table;

// The entries and the strings in new blocks from alloc_or_die that pass to
// the caller; false after a message, with the out arguments unset. The
// opening N_SO names the output by file_name: the file it becomes, which
// is not the descriptor's name while a file is written beside its final
// place.
bool emit_stabs_debugging_info(tarn_descriptor *output, const char *file_name,
                               debug_handle *handle,
                               unsigned char **entries, uint32_t *entries_size,
                               unsigned char **strings, uint32_t *strings_size);
