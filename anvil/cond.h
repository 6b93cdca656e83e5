// Conditional assembly as the reader and the input layer see it.
#pragma once

// Nonzero while a false conditional is being skipped.
int conditional_ignoring_input();
// Reports conditionals still open at the given expansion depth; -1 at the
// end of all input.
void conditional_check_closed(int depth);
// Pops the conditionals opened at or above the given expansion depth (a
// macro left early).
void conditional_leave_macro(int depth);
// For the tests: no conditional open.
void conditional_reset_for_testing();
