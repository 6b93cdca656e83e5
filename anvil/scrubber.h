// The input scrubber: the state machine every source buffer passes through
// before the reader sees it. It drops comments, leaves at most one blank
// where the reader needs one, keeps strings whole, turns character constants
// into decimal numbers and line markers into .appline/.appfile directives.
#pragma once

#include <cstddef>

// Fills at most the given number of bytes; 0 means end of input.
using scrub_input_fn = size_t (*)(char *buffer, size_t size);

struct scrub_saved_state;

void scrub_begin();
// Returns the number of characters written; 0 once the input has ended.
size_t scrub_chars(scrub_input_fn input, char *output, size_t output_length);
scrub_saved_state *app_push();
void app_pop(scrub_saved_state *saved);
int scrub_escape(int c);
