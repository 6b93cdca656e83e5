// The one way format code looks at bytes that came from a file: a span of
// contents with a byte order and a position. Every access is checked
// against the span; an access past its end fails, records "File truncated"
// and leaves the output untouched, so a lying size or offset can never
// reach outside the bytes that were read.
#pragma once

#include <cstddef>
#include <cstdint>

class tarn_reader {
 public:
  tarn_reader() = default;
  tarn_reader(const void *data, size_t size, bool big_endian)
      : data_(static_cast<const unsigned char *>(data)), size_(size), big_endian_(big_endian) {}

  size_t size() const { return size_; }
  bool big_endian() const { return big_endian_; }
  size_t position() const { return position_; }
  size_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }
  // Moving past the end is allowed; the next read there fails.
  void seek(size_t position) { position_ = position; }

  // True when [offset, offset + count) lies inside the span; no error is set.
  bool contains(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }

  bool get_u8(size_t offset, uint8_t &value) const;
  bool get_u16(size_t offset, uint16_t &value) const;
  bool get_u32(size_t offset, uint32_t &value) const;
  bool get_u64(size_t offset, uint64_t &value) const;
  bool get_s16(size_t offset, int16_t &value) const;
  bool get_s32(size_t offset, int32_t &value) const;
  bool get_bytes(size_t offset, void *buffer, size_t count) const;
  // The bytes [offset, offset + count) in place, or null.
  const unsigned char *bytes_at(size_t offset, size_t count) const;
  // A NUL-terminated text that starts at offset and ends inside the span,
  // or null (with "File truncated" when it runs off the end).
  const char *cstring_at(size_t offset) const;
  // The sub-span [offset, offset + count); an empty reader with the error
  // set when it does not fit (ok() tells).
  tarn_reader sub(size_t offset, size_t count) const;
  bool ok() const { return valid_; }

  // The same at the position, which advances only on success.
  bool read_u8(uint8_t &value) { return advance(get_u8(position_, value), 1); }
  bool read_u16(uint16_t &value) { return advance(get_u16(position_, value), 2); }
  bool read_u32(uint32_t &value) { return advance(get_u32(position_, value), 4); }
  bool read_u64(uint64_t &value) { return advance(get_u64(position_, value), 8); }
  bool read_bytes(void *buffer, size_t count) {
    return advance(get_bytes(position_, buffer, count), count);
  }
  bool skip(size_t count);

 private:
  bool advance(bool ok, size_t count) {
    if (ok) position_ += count;
    return ok;
  }

  const unsigned char *data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool big_endian_ = true;
  bool valid_ = true;
};
