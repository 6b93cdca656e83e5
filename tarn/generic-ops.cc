// Checked allocation and the generic operations of target vectors.
#include "tarn/generic-ops.h"

#include <libintl.h>

#include <cstdlib>
#include <cstring>

#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

void *tarn_checked_malloc(size_t size) {
  void *block = malloc(size);
  if (!block && size != 0) tarn_record_error(TARN_ERR_NO_MEMORY);
  return block;
}

// When a non-zero resize fails, the old block is still allocated and still the caller's, so keep
// the old pointer until the result is checked.
void *tarn_checked_realloc(void *block, size_t size) {
  void *result = block ? realloc(block, size) : malloc(size);
  if (!result && size != 0) tarn_record_error(TARN_ERR_NO_MEMORY);
  return result;
}

void *tarn_checked_zalloc(size_t size) {
  void *block = tarn_checked_malloc(size);
  // A null block skips the clearing; tarn_checked_malloc has already recorded the error.
  if (block) memset(block, 0, size);
  return block;
}

bool _tarn_write_be32(tarn_descriptor *descriptor, uint32_t value) {
  unsigned char bytes[4];
  tarn_put_be32(value, bytes);
  return tarn_io_write(bytes, 4, descriptor) == 4;
}

bool _tarn_generic_get_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                        void *buffer, uint32_t offset, uint32_t count) {
  // An empty read succeeds before the range check, whatever the offset, and leaves the file
  // position alone.
  if (count == 0) return true;
  // The sum is taken in 64 bits so that it cannot wrap: offset 0xfffffff0 with count 0x20 gives
  // 0x100000010, where 32 bits would give 0x10 and could pass.
  if (uint64_t(offset) + count > section->raw_size) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (tarn_io_seek(descriptor, long(section->file_position) + offset, SEEK_SET) != 0)
    return false;
  return tarn_io_read(buffer, count, descriptor) == count;
}

bool _tarn_generic_set_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                                        const void *buffer, uint32_t offset, uint32_t count) {
  if (count == 0) return true;
  if (tarn_io_seek(descriptor, long(section->file_position) + offset, SEEK_SET) != 0)
    return false;
  return tarn_io_write(buffer, count, descriptor) == count;
}

bool _tarn_generic_get_section_contents_in_window(tarn_descriptor *, tarn_section *, void *,
                                                  uint32_t, uint32_t) {
  // The call never returns, so this bool function needs no return statement.
  TARN_FATAL();
}

bool _tarn_check_byte_order_match(tarn_descriptor *input, tarn_descriptor *output) {
  tarn_byte_order in = input->target->byte_order;
  tarn_byte_order out = output->target->byte_order;
  // An unknown order on either side matches anything; past this line both are known and differ, so
  // testing the input alone picks the message.
  if (in == out || in == TARN_ENDIAN_UNKNOWN || out == TARN_ENDIAN_UNKNOWN) return true;
  if (in == TARN_ENDIAN_BIG)
    tarn_current_error_handler()(
        dgettext("tarn", "%s: compiled for a big endian system and target is little endian"),
        tarn_file_display_name(input));
  else
    tarn_current_error_handler()(
        dgettext("tarn", "%s: compiled for a little endian system and target is big endian"),
        tarn_file_display_name(input));
  // Recorded after the handler has run, so nothing the handler does can replace this code.
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return false;
}

// Rounds down by counting shifts until 1 is left: 40 goes 20, 10, 5, 2, 1 and gives 5. Both 0 and
// 1 give 0.
int tarn_floor_log2(uint32_t value) {
  int shifts = 0;
  while (value > 1) {
    value >>= 1;
    ++shifts;
  }
  return shifts;
}

const char *_tarn_no_core_failing_command(tarn_descriptor *) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return nullptr;
}

// The 0 comes with a recorded error, which marks it as unsupported.
int _tarn_no_core_failing_signal(tarn_descriptor *) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return 0;
}

bool _tarn_no_core_match(tarn_descriptor *, tarn_descriptor *) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return false;
}
