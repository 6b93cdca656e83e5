// Hand-made link inputs for the section optimisers: descriptors whose
// sections hold their contents in memory, an output written to memory, and
// the library's messages captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/tarn.h"

namespace optimise_test {

// Filled by capture, which has no context argument to carry a fixture pointer. SetUp clears it for
// each test.
inline std::vector<std::string> messages;

// Messages longer than 511 characters are cut to fit the buffer.
inline void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.push_back(buffer);
}

// What the output's set_section_contents slot received, per section.
inline std::map<const tarn_section *, std::string> written;

// Pieces may arrive in any order: the string grows to the furthest end seen and gaps read as zero.
// Writing 4 bytes at offset 4 first gives 8 bytes, the first four zero. Nothing is passed on to
// the in-memory output, so output_bytes does not show what arrives here.
inline bool record_contents(tarn_descriptor *, tarn_section *section, const void *buffer,
                            uint32_t offset, uint32_t count) {
  std::string &out = written[section];
  if (out.size() < offset + count) out.resize(offset + count, '\0');
  memcpy(&out[offset], buffer, count);
  return true;
}

// Accepts the section without attaching a record; section() allocates the ELF record itself.
inline bool keep_section(tarn_descriptor *, tarn_section *) { return true; }

// Big-endian, to match the inputs built with be32 and be16.
constexpr tarn_target_vector big_vector = {.name = "optimise-test-be",
                                           .byte_order = TARN_ENDIAN_BIG,
                                           .header_byte_order = TARN_ENDIAN_BIG,
                                           .new_section_hook = keep_section,
                                           .set_section_contents = record_contents};

class OptimiseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    written.clear();
    previous_ = tarn_install_error_handler(capture);
    output_ = descriptor("out");
    // descriptor() marks what it creates as being read, so the direction is reset before the
    // output is made writable.
    output_->direction = TARN_DIR_NONE;
    ASSERT_TRUE(tarn_make_writable_in_memory(output_));
    output_->format = TARN_FORMAT_OBJECT;
  }
  void TearDown() override {
    tarn_install_error_handler(previous_);
    // output_ was made by descriptor() too, so this loop frees it along with the inputs. Derived
    // fixtures must release whatever refers to these descriptors first.
    for (tarn_descriptor *d : descriptors_) _tarn_free_descriptor(d);
  }

  tarn_descriptor *descriptor(const char *name) {
    tarn_descriptor *d = _tarn_new_descriptor();
    EXPECT_NE(d, nullptr);
    d->target = &big_vector;
    d->file_name = name;
    d->format = TARN_FORMAT_OBJECT;
    d->direction = TARN_DIR_READ;
    descriptors_.push_back(d);
    return d;
  }

  // An input section holding the bytes, with an ELF section record.
  tarn_section *section(tarn_descriptor *d, const char *name, const std::string &bytes,
                        uint32_t flags = 0, unsigned alignment_power = 0) {
    tarn_section *s = tarn_make_section_always(d, name);
    EXPECT_NE(s, nullptr);
    s->flags = flags | TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
    s->raw_size = s->cooked_size = uint32_t(bytes.size());
    s->alignment_power = alignment_power;
    // The extra byte keeps the request above zero for an empty section and leaves a zero after the
    // contents; raw_size does not count it.
    s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(d, bytes.size() + 1));
    memcpy(s->contents, bytes.data(), bytes.size());
    s->private_data = tarn_pool_zalloc(d, sizeof(tarn_elf_section_record));
    return s;
  }

  // An output section of the in-memory output, placed at a file position.
  tarn_section *output_section(const char *name, uint32_t vma, uint32_t size,
                               uint32_t file_position = 0) {
    tarn_section *s = tarn_make_section_always(output_, name);
    EXPECT_NE(s, nullptr);
    s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_ALLOC;
    s->vma = s->lma = vma;
    s->raw_size = s->cooked_size = size;
    s->file_position = file_position;
    return s;
  }

  std::string output_bytes(uint32_t from, uint32_t count) {
    tarn_memory_buffer *memory = tarn_memory_of(output_);
    // A short buffer gives a marker string, so the caller's comparison fails visibly instead of
    // reading past the data.
    if (!memory || memory->size < from + count) return "<short>";
    return std::string(reinterpret_cast<char *>(memory->data) + from, count);
  }

  tarn_error_handler previous_ = nullptr;
  tarn_descriptor *output_ = nullptr;
  std::vector<tarn_descriptor *> descriptors_;
};

// The string is sized before the bytes are stored, so zero bytes count: be32(2) is 00 00 00 02,
// four characters long.
inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  tarn_put_be32(v, s.data());
  return s;
}
inline std::string be16(uint16_t v) {
  std::string s(2, '\0');
  tarn_put_be16(v, s.data());
  return s;
}

}  // namespace optimise_test
