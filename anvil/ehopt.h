// Call-frame advance optimisation: the data emitter offers every value it
// stores to the watcher of .eh_frame and .debug_frame.
#pragma once

struct expression;

// Non-zero when the value was fully handled and must not be emitted; may
// change `size` to 1 or 2. The LEB128 emitter passes a size of -1.
int ehopt_watch_expression(expression *e, int *size);
