// Shared pieces of the library-core tests: mock target vectors that accept
// every write, and scratch files under the test program's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tarn-test-files.h"
#include "tarn/tarn.h"
#include "tarn/targets.h"

inline constexpr tarn_target_vector mock_big_vector{
    .name = "mock-big",
    .byte_order = TARN_ENDIAN_BIG,
    .header_byte_order = TARN_ENDIAN_BIG,
    .object_flags = TARN_HAS_RELOCS | TARN_EXECUTABLE | TARN_HAS_SYMBOLS,
    .declare_format = {_tarn_invalid_false, _tarn_always_true, _tarn_invalid_false,
                       _tarn_invalid_false},
    .write_file_contents = {_tarn_invalid_false, _tarn_always_true, _tarn_invalid_false,
                            _tarn_invalid_false},
};

inline constexpr tarn_target_vector mock_little_vector{
    .name = "mock-little",
    .byte_order = TARN_ENDIAN_LITTLE,
    .header_byte_order = TARN_ENDIAN_LITTLE,
    .get32 = tarn_get_le32,
    .put32 = tarn_put_le32,
    .get16 = tarn_get_le16,
    .put16 = tarn_put_le16,
};

inline std::string scratch_path(const std::string &name) {
  return std::string(KAVO_TEST_TMP_DIR) + "/tarn-core-" + name;
}

inline std::string write_scratch(const std::string &name, const std::string &contents) {
  std::string path = scratch_path(name);
  EXPECT_TRUE(write_whole_file(path, contents)) << path;
  return path;
}

// A descriptor of the given vector without a file, written in memory.
inline tarn_descriptor *memory_output(const tarn_target_vector *vector) {
  tarn_descriptor *d = _tarn_new_descriptor();
  d->target = vector;
  EXPECT_TRUE(tarn_make_writable_in_memory(d));
  return d;
}
