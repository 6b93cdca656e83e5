// Checked allocation and the generic operations that fill the target-vector
// slots a format does not support or has nothing special to do in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarn/error.h"
#include "tarn/libtarn.h"

struct tarn_descriptor;
struct tarn_section;

// Null with "Memory exhausted" when memory runs out for a non-zero size; a
// zero size is never an error.
void *tarn_checked_malloc(size_t size);
void *tarn_checked_realloc(void *block, size_t size);
void *tarn_checked_zalloc(size_t size);

// Writes 4 big-endian bytes at the descriptor's position.
bool _tarn_write_be32(tarn_descriptor *descriptor, uint32_t value);

bool _tarn_generic_get_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                        void *buffer, uint32_t offset, uint32_t count);
bool _tarn_generic_set_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                        const void *buffer, uint32_t offset, uint32_t count);
// No format supports windowed access.
[[noreturn]] bool _tarn_generic_get_section_contents_in_window(tarn_descriptor *descriptor,
                                                               tarn_section *section, void *window,
                                                               uint32_t offset, uint32_t count);
// Before an input's private data is merged into an output of the other
// byte order.
bool _tarn_check_byte_order_match(tarn_descriptor *input, tarn_descriptor *output);

int tarn_floor_log2(uint32_t value);

// The stubs fit any slot: each is a template whose parameters (and result,
// where it varies) are deduced from the slot it is stored in, e.g.
//   .close_and_free = _tarn_always_true,
//   .lookup_howto = _tarn_invalid_null,
template <typename... A>
bool _tarn_invalid_false(A...) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return false;
}

template <typename... A>
bool _tarn_always_true(A...) {
  return true;
}

template <typename R, typename... A>
R *_tarn_invalid_null(A...) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return nullptr;
}

template <typename R, typename... A>
R _tarn_always_zero(A...) {
  return R(0);
}

template <typename R, typename... A>
R _tarn_invalid_minus_one(A...) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return R(-1);
}

template <typename... A>
void _tarn_do_nothing(A...) {}

template <typename R, typename... A>
R *_tarn_not_this_format(A...) {
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return nullptr;
}

const char *_tarn_no_core_failing_command(tarn_descriptor *core);
int _tarn_no_core_failing_signal(tarn_descriptor *core);
bool _tarn_no_core_match(tarn_descriptor *core, tarn_descriptor *executable);
