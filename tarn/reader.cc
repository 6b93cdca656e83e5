/*
 * Reads integers, byte runs and strings out of a bounded span of file data. The fixed-size getters
 * and sub go through bytes_at, which checks the range once and records the error, so they need
 * only pass a null on as failure. Signed getters reuse the unsigned ones and convert the result.
 * The byte order chosen at construction decides how multi-byte values are assembled, and
 * sub-readers inherit it.
 */
#include "tarn/reader.h"

#include <cstring>

#include "tarn/byteorder.h"
#include "tarn/error.h"

namespace {

// Returns false so that a caller can record the error and fail in one statement.
bool truncated() {
  tarn_record_error(TARN_ERR_TRUNCATED);
  return false;
}

}  // namespace

const unsigned char *tarn_reader::bytes_at(size_t offset, size_t count) const {
  if (!contains(offset, count)) {
    truncated();
    return nullptr;
  }
  return data_ + offset;
}

bool tarn_reader::get_u8(size_t offset, uint8_t &value) const {
  const unsigned char *p = bytes_at(offset, 1);
  if (!p) return false;
  value = *p;
  return true;
}

bool tarn_reader::get_u16(size_t offset, uint16_t &value) const {
  const unsigned char *p = bytes_at(offset, 2);
  if (!p) return false;
  value = big_endian_ ? tarn_get_be16(p) : tarn_get_le16(p);
  return true;
}

bool tarn_reader::get_u32(size_t offset, uint32_t &value) const {
  const unsigned char *p = bytes_at(offset, 4);
  if (!p) return false;
  value = big_endian_ ? tarn_get_be32(p) : tarn_get_le32(p);
  return true;
}

bool tarn_reader::get_u64(size_t offset, uint64_t &value) const {
  const unsigned char *p = bytes_at(offset, 8);
  if (!p) return false;
  value = big_endian_ ? tarn_get_be64(p) : tarn_get_le64(p);
  return true;
}

bool tarn_reader::get_s16(size_t offset, int16_t &value) const {
  uint16_t u;
  if (!get_u16(offset, u)) return false;
  value = static_cast<int16_t>(u);
  return true;
}

bool tarn_reader::get_s32(size_t offset, int32_t &value) const {
  uint32_t u;
  if (!get_u32(offset, u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

bool tarn_reader::get_bytes(size_t offset, void *buffer, size_t count) const {
  const unsigned char *p = bytes_at(offset, count);
  if (!p) return false;
  // A zero count skips memcpy, because an empty span may hold a null pointer, which memcpy must
  // not be given.
  if (count) memcpy(buffer, p, count);
  return true;
}

const char *tarn_reader::cstring_at(size_t offset) const {
  // Testing this first keeps size_ - offset below from wrapping around.
  if (offset >= size_) {
    truncated();
    return nullptr;
  }
  const void *nul = memchr(data_ + offset, 0, size_ - offset);
  if (!nul) {
    truncated();
    return nullptr;
  }
  return reinterpret_cast<const char *>(data_ + offset);
}

tarn_reader tarn_reader::sub(size_t offset, size_t count) const {
  const unsigned char *p = bytes_at(offset, count);
  if (!p) {
    tarn_reader bad;
    bad.valid_ = false;
    return bad;
  }
  return tarn_reader(p, count, big_endian_);
}

bool tarn_reader::skip(size_t count) {
  // The position stays put on failure, even when an earlier seek has already moved it past the
  // end.
  if (!contains(position_, count)) return truncated();
  position_ += count;
  return true;
}
