/*
 * Values are built and taken apart one byte at a time, so an address needs no alignment and the
 * host's byte order plays no part. The fixed-width functions are thin wrappers that narrow the
 * 64-bit result of get_bytes or hand their value to put_bytes; the two functions at the end take
 * the width in bits at run time.
 */
#include "tarn/byteorder.h"

#include "tarn/error.h"

namespace {

// Assembles count bytes, the first most significant when big_endian.
uint64_t get_bytes(const void *address, int count, bool big_endian) {
  const unsigned char *p = static_cast<const unsigned char *>(address);
  uint64_t value = 0;
  // Little-endian 34 12 is read from the end: p[1] gives 0x12, then p[0] makes it 0x1234.
  for (int i = 0; i < count; ++i)
    value = (value << 8) | p[big_endian ? i : count - 1 - i];
  return value;
}

void put_bytes(uint64_t value, void *address, int count, bool big_endian) {
  unsigned char *p = static_cast<unsigned char *>(address);
  // Goes from the least significant byte up, so bits of value above count bytes are dropped.
  for (int i = 0; i < count; ++i) {
    p[big_endian ? count - 1 - i : i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

}  // namespace

uint16_t tarn_get_be16(const void *a) { return static_cast<uint16_t>(get_bytes(a, 2, true)); }
uint16_t tarn_get_le16(const void *a) { return static_cast<uint16_t>(get_bytes(a, 2, false)); }
// The cast from the unsigned type of the same width carries the sign: bytes ff fe give 0xfffe,
// which is -2.
int16_t tarn_get_be_signed16(const void *a) { return static_cast<int16_t>(tarn_get_be16(a)); }
int16_t tarn_get_le_signed16(const void *a) { return static_cast<int16_t>(tarn_get_le16(a)); }
void tarn_put_be16(uint16_t v, void *a) { put_bytes(v, a, 2, true); }
void tarn_put_le16(uint16_t v, void *a) { put_bytes(v, a, 2, false); }

uint32_t tarn_get_be32(const void *a) { return static_cast<uint32_t>(get_bytes(a, 4, true)); }
uint32_t tarn_get_le32(const void *a) { return static_cast<uint32_t>(get_bytes(a, 4, false)); }
int32_t tarn_get_be_signed32(const void *a) { return static_cast<int32_t>(tarn_get_be32(a)); }
int32_t tarn_get_le_signed32(const void *a) { return static_cast<int32_t>(tarn_get_le32(a)); }
void tarn_put_be32(uint32_t v, void *a) { put_bytes(v, a, 4, true); }
void tarn_put_le32(uint32_t v, void *a) { put_bytes(v, a, 4, false); }

// Real 64-bit access: the big AIX archive layout keeps its member offsets
// and symbol-map fields in 64-bit words read and written through these.
uint64_t tarn_get_be64(const void *a) { return get_bytes(a, 8, true); }
uint64_t tarn_get_le64(const void *a) { return get_bytes(a, 8, false); }
int64_t tarn_get_be_signed64(const void *a) { return static_cast<int64_t>(tarn_get_be64(a)); }
int64_t tarn_get_le_signed64(const void *a) { return static_cast<int64_t>(tarn_get_le64(a)); }
void tarn_put_be64(uint64_t v, void *a) { put_bytes(v, a, 8, true); }
void tarn_put_le64(uint64_t v, void *a) { put_bytes(v, a, 8, false); }

void tarn_put_bits(uint64_t value, void *address, int bits, bool big_endian) {
  // Zero bits pass and touch no byte; -8 is a multiple of 8, hence the separate sign test.
  if (bits % 8 != 0 || bits < 0 || bits > 64) TARN_FATAL();
  put_bytes(value, address, bits / 8, big_endian);
}

uint64_t tarn_get_bits(const void *address, int bits, bool big_endian) {
  if (bits % 8 != 0 || bits < 0 || bits > 64) TARN_FATAL();
  return get_bytes(address, bits / 8, big_endian);
}
