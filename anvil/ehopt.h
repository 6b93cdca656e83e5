// Call-frame advance optimisation: the data emitter offers every value it
// stores to the watcher of .eh_frame and .debug_frame, which shrinks each
// four-byte location advance to the shortest form that holds it.
#pragma once

#include <cstdint>

struct expression;
struct frag;

// Non-zero when the value was fully handled and must not be emitted; may
// change `size` to 1 or 2 (and the value with it). The LEB128 emitter passes
// a size of -1.
int ehopt_watch_expression(expression *e, int *size);

// The relaxation hooks of call-frame advance frags: the operand size now
// chosen, its growth since the last pass, and the final bytes.
int ehopt_estimate_advance(frag *f);
int ehopt_relax_advance(frag *f);
void eh_frame_convert_frag(frag *f);

// The shortest encoding of an advance of `delta` bytes under a CIE's code
// alignment factor (0 when unknown): the operand size 0 (the delta lives in
// the opcode), 1, 2 or 4 (left as written).
int ehopt_advance_size(int32_t delta, uint32_t code_alignment);

// Forgets what the watchers learned (a new run or test).
void ehopt_reset();
