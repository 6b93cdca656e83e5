/*
 * Checks the generic helpers that target vectors fall back on: section reads and writes, the byte
 * order comparison, checked allocation, log2 and the stub operations. Descriptors live in memory,
 * so no test here touches a file. Many checks first record a known error, so that a later
 * comparison shows whether the call under test changed it.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core-fixture.h"

namespace {

std::string handler_output;
void capture(const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  handler_output = buffer;
}

}  // namespace

TEST(TarnGenericOps, SectionContentsStayInsideTheSection) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  ASSERT_EQ(tarn_io_write("..abcdef", 8, d), 8u);
  tarn_section section{};
  // The section covers bytes 2 to 5 of the output, "abcd"; the dots before it and "ef" after it
  // must stay out of reach.
  section.file_position = 2;
  section.raw_size = 4;
  char buffer[4] = {};
  // Reading nothing at offset 4, exactly the end, is allowed; one byte from there is not.
  EXPECT_TRUE(_tarn_generic_get_section_contents(d, &section, buffer, 4, 0));
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_FALSE(_tarn_generic_get_section_contents(d, &section, buffer, 4, 1));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  // In 32 bits, 0xffffffff + 2 wraps to 1, which would look like a range inside the section.
  EXPECT_FALSE(_tarn_generic_get_section_contents(d, &section, buffer, 0xffffffffu, 2));
  ASSERT_TRUE(_tarn_generic_get_section_contents(d, &section, buffer, 1, 3));
  EXPECT_EQ(std::string(buffer, 3), "bcd");
  ASSERT_TRUE(_tarn_generic_set_section_contents(d, &section, "XY", 2, 2));
  ASSERT_TRUE(_tarn_generic_get_section_contents(d, &section, buffer, 0, 4));
  EXPECT_EQ(std::string(buffer, 4), "abXY");
  tarn_close_without_writing(d);
}

TEST(TarnGenericOps, ByteOrderCheckBeforeMerging) {
  tarn_descriptor *big = memory_output(&mock_big_vector);
  tarn_descriptor *little = memory_output(&mock_little_vector);
  big->file_name = "big.o";
  little->file_name = "little.o";
  tarn_error_handler previous = tarn_install_error_handler(capture);
  EXPECT_TRUE(_tarn_check_byte_order_match(big, big));
  handler_output.clear();
  // The first descriptor is the input named in the message, the second the target, so swapping
  // them swaps both the name and the orders.
  EXPECT_FALSE(_tarn_check_byte_order_match(big, little));
  EXPECT_EQ(handler_output, "big.o: compiled for a big endian system and target is little endian");
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_FALSE(_tarn_check_byte_order_match(little, big));
  EXPECT_EQ(handler_output, "little.o: compiled for a little endian system and target is big endian");
  tarn_install_error_handler(previous);
  tarn_close_without_writing(big);
  tarn_close_without_writing(little);
}

TEST(TarnGenericOps, CheckedAllocationAndLog2) {
  tarn_record_error(TARN_ERR_BAD_VALUE);
  // A request for zero bytes must not count as running out of memory, whichever pointer comes
  // back, so the earlier error has to survive.
  free(tarn_checked_malloc(0));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_EQ(tarn_checked_malloc(SIZE_MAX / 2), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MEMORY);
  char *zeroed = static_cast<char *>(tarn_checked_zalloc(32));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  char *grown = static_cast<char *>(tarn_checked_realloc(zeroed, 64));
  EXPECT_EQ(grown[31], 0);
  free(grown);
  free(tarn_checked_realloc(nullptr, 8));

  // The result rounds down, so 15 gives 3 just as 8 does, and 0 is defined to give 0.
  const std::pair<uint32_t, int> logs[] = {{0, 0}, {1, 0}, {2, 1}, {8, 3}, {15, 3}, {0x80000000u, 31}};
  for (auto [value, log] : logs) EXPECT_EQ(tarn_floor_log2(value), log) << value;
}

TEST(TarnGenericOps, StubsFitAnySlot) {
  const tarn_target_vector &v = mock_big_vector;
  tarn_record_error(TARN_ERR_NONE);
  // The mock vector sets none of the slots called here, so their defaults answer. They take a null
  // descriptor and report failure as null, -1 or 0 according to the return type, with the reason
  // in the last error.
  EXPECT_EQ(v.probe_format[TARN_FORMAT_ARCHIVE](nullptr), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(v.dynamic_symtab_upper_bound(nullptr), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_EQ(v.core_failing_signal(nullptr), 0);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}
