// Reading and storing 16-, 32- and 64-bit values and values of any whole
// number of bytes in either byte order. A target vector's data and header
// accessor slots point to the family of its byte order.
#pragma once

#include <cstdint>

uint16_t tarn_get_be16(const void *address);
uint16_t tarn_get_le16(const void *address);
int16_t tarn_get_be_signed16(const void *address);
int16_t tarn_get_le_signed16(const void *address);
void tarn_put_be16(uint16_t value, void *address);
void tarn_put_le16(uint16_t value, void *address);

uint32_t tarn_get_be32(const void *address);
uint32_t tarn_get_le32(const void *address);
int32_t tarn_get_be_signed32(const void *address);
int32_t tarn_get_le_signed32(const void *address);
void tarn_put_be32(uint32_t value, void *address);
void tarn_put_le32(uint32_t value, void *address);

uint64_t tarn_get_be64(const void *address);
uint64_t tarn_get_le64(const void *address);
int64_t tarn_get_be_signed64(const void *address);
int64_t tarn_get_le_signed64(const void *address);
void tarn_put_be64(uint64_t value, void *address);
void tarn_put_le64(uint64_t value, void *address);

// bits must be a multiple of 8 (at most 64); anything else is a fatal
// internal error.
void tarn_put_bits(uint64_t value, void *address, int bits, bool big_endian);
uint64_t tarn_get_bits(const void *address, int bits, bool big_endian);
