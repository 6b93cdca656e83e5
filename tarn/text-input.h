// What the text formats share when reading: a byte-at-a-time view of a
// descriptor's contents, filled in blocks through the I/O layer and read
// through the bounds-checked reader, and the guard that puts a descriptor
// back as it was when a probe that already built sections fails; and the
// contents of a section, decoded from the text on its first read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/reader.h"
#include "tarn/section.h"
#include "tarn/tarnio.h"
#include "util/char-class.h"

class tarn_text_input {
 public:
  explicit tarn_text_input(tarn_descriptor *descriptor) : descriptor_(descriptor) {}
  tarn_text_input(const tarn_text_input &) = delete;
  tarn_text_input &operator=(const tarn_text_input &) = delete;

  bool seek(uint32_t offset) {
    reader_ = tarn_reader();
    next_ = offset;
    at_end_ = false;
    failed_ = false;
    return tarn_io_seek(descriptor_, long(offset), SEEK_SET) == 0;
  }

  // The next byte, or -1 at the end of the contents or after a failed read
  // (failed() tells which).
  int get() {
    if (reader_.remaining() == 0 && !fill()) return -1;
    uint8_t byte = 0;
    reader_.read_u8(byte);
    ++next_;
    return byte;
  }

  // Reads count bytes into buffer; false at the end of the contents (with
  // "File truncated") or after a failed read (with the I/O layer's error).
  bool get_text(char *buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      int c = get();
      if (c < 0) return fail_short();
      buffer[i] = static_cast<char>(c);
    }
    return true;
  }

  // Records why the contents ended early: the I/O layer's error when a read
  // failed, else "File truncated".
  bool fail_short() const {
    if (!failed_) tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }

  uint32_t offset() const { return next_; }  // of the byte get() gives next
  bool failed() const { return failed_; }

 private:
  bool fill() {
    if (at_end_) return false;
    size_t count = tarn_io_read(block_, sizeof block_, descriptor_);
    if (count < sizeof block_) {
      at_end_ = true;
      if (tarn_last_error() == TARN_ERR_SYSTEM_CALL) {
        failed_ = true;
        return false;
      }
    }
    if (count == 0) return false;
    reader_ = tarn_reader(block_, count, true);
    return true;
  }

  tarn_descriptor *descriptor_;
  unsigned char block_[4096];
  tarn_reader reader_;
  uint32_t next_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// Saves the descriptor's probe-changeable state; unless keep() is called,
// the destructor puts it back and frees every pool block made since.
class tarn_probe_guard {
 public:
  tarn_probe_guard() = default;
  tarn_probe_guard(const tarn_probe_guard &) = delete;
  tarn_probe_guard &operator=(const tarn_probe_guard &) = delete;
  ~tarn_probe_guard() {
    if (descriptor_) tarn_restore_descriptor_state(descriptor_, &saved_);
  }

  bool begin(tarn_descriptor *descriptor) {
    void *mark = tarn_pool_alloc(descriptor, 1);
    if (!mark) return false;
    if (!tarn_save_descriptor_state(descriptor, &saved_)) {
      tarn_pool_release(descriptor, mark);
      return false;
    }
    saved_.pool_mark = mark;
    descriptor_ = descriptor;
    return true;
  }

  void keep() {
    if (!descriptor_) return;
    tarn_drop_saved_state(descriptor_, &saved_);
    descriptor_ = nullptr;
  }

 private:
  tarn_descriptor *descriptor_ = nullptr;
  tarn_saved_state saved_{};
};

// Reads the first bytes of a probe. A file too short for them is simply not
// of this format; a failing system call keeps its own error.
inline bool tarn_read_probe_bytes(tarn_descriptor *descriptor, void *buffer, size_t size) {
  if (tarn_io_read(buffer, size, descriptor) == size) return true;
  if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return false;
}

// A character as the format messages show it: itself when printable, else
// a backslash and three octal digits. buffer holds at least 5 bytes.
inline void tarn_show_character(int c, char *buffer) {
  if (char_is_print(c)) {
    buffer[0] = static_cast<char>(c);
    buffer[1] = 0;
  } else {
    snprintf(buffer, 5, "\\%03o", unsigned(c) & 0xff);
  }
}

// Reads a section's contents, decoding the whole section into the pool the
// first time and keeping the result in its private data: the records of a
// section lie scattered through the file and are read once.
inline bool tarn_read_decoded_contents(
    tarn_descriptor *d, tarn_section *section, void *buffer, uint32_t offset, uint32_t count,
    bool (*decode)(tarn_descriptor *d, tarn_section *section, uint8_t *contents)) {
  if (uint64_t(offset) + count > section->raw_size) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  if (!section->private_data) {
    auto *contents =
        static_cast<uint8_t *>(tarn_pool_zalloc(d, section->raw_size ? section->raw_size : 1));
    if (!contents) return false;
    if (!decode(d, section, contents)) return false;
    section->private_data = contents;
  }
  if (count) memcpy(buffer, static_cast<uint8_t *>(section->private_data) + offset, count);
  return true;
}
