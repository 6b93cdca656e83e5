// Intel hex: data records and the base records that addresses above 64 KB
// need, the start address, and the checks of the reader.
#include <fcntl.h>

#include <cstdlib>

#include "textformats_fixture.h"

namespace {

// Checks the Intel hex vector against exact text. The writing tests hand sections to round_trip,
// which returns the text and leaves the image read back from it in d_; the reading tests pass
// hand-made text to probe_text, which runs the vector's probe on a scratch file. Both share d_,
// but only probe_text closes the previous descriptor, so a second round_trip in one test needs an
// explicit close first. One test alters the file behind an open stream, and another has
// llvm-objcopy decode the output.
class IhexTest : public TextFormatTest {};

TEST_F(IhexTest, EndRecordAlone) {
  // An empty image still yields the end record. The checksum byte brings the sum of a record's
  // bytes to zero modulo 256, here 01 + FF.
  EXPECT_EQ(round_trip(&tarn_ihex_vec, "", {}), ":00000001FF\r\n");
  EXPECT_EQ(d_->target, &tarn_ihex_vec);
  EXPECT_EQ(d_->section_count, 0);
  EXPECT_EQ(d_->start_address, 0u);
}

TEST_F(IhexTest, RecordsHoldSixteenBytes) {
  // Twenty bytes split into 16 and 4, so the second record starts at 0x1010. Its bytes add up to
  // 0x6A, and 0x100 - 0x6A gives the checksum 96.
  std::string text = round_trip(&tarn_ihex_vec, "", {{".text", 0x1000, bytes_from(0, 20)}});
  EXPECT_EQ(text,
            ":10100000000102030405060708090A0B0C0D0E0F68\r\n"
            ":041010001011121396\r\n"
            ":00000001FF\r\n");
  ASSERT_EQ(d_->section_count, 1);
  // The format has no section names, so .text comes back under a numbered one.
  EXPECT_STREQ(d_->sections->name, ".sec1");
  EXPECT_EQ(d_->sections->vma, 0x1000u);
  EXPECT_EQ(d_->sections->file_position, 0u);
  EXPECT_EQ(contents_of(d_->sections), bytes_from(0, 20));
}

TEST_F(IhexTest, ASegmentRecordCarriesPast64K) {
  // The first 16 bytes end exactly at 0x10000, which a 16-bit record address cannot express. The
  // type 02 record holds 0x1000, a base counted in units of 16, and the next record's address
  // restarts at 0.
  std::string text = round_trip(&tarn_ihex_vec, "", {{".text", 0xfff0, bytes_from(0, 32)}});
  EXPECT_EQ(text,
            ":10FFF000000102030405060708090A0B0C0D0E0F89\r\n"
            ":020000021000EC\r\n"
            ":10000000101112131415161718191A1B1C1D1E1F78\r\n"
            ":00000001FF\r\n");
  // The segment record ends the first run.
  ASSERT_EQ(d_->section_count, 2);
  EXPECT_EQ(d_->sections->next->vma, 0x10000u);
  EXPECT_EQ(contents_of(d_->sections->next), bytes_from(16, 16));
}

TEST_F(IhexTest, LinearBaseAndStartAddresses) {
  // The data address is split into base 0x1234 (type 04) and offset 0x5678. The start address
  // still fits segment and offset form, so type 03 stores 1000:2345, which is 0x1000 * 16 + 0x2345
  // = 0x12345.
  std::string text = round_trip(&tarn_ihex_vec, "", {{".a", 0x12345678, {0x01}}}, {}, 0x12345);
  EXPECT_EQ(text,
            ":020000041234B4\r\n"
            ":015678000130\r\n"
            ":040000031000234581\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(d_->sections->vma, 0x12345678u);
  EXPECT_EQ(d_->start_address, 0x12345u);
  // round_trip overwrites d_ without closing it, and TearDown closes only the last descriptor.
  tarn_close_without_writing(d_);
  d_ = nullptr;

  // 0x80000 is reached with segment base 0x8000. Before the linear base 0x1234 is written, a type
  // 02 record sets the segment base back to zero, so a reader that adds both bases still arrives
  // at 0x12345678. The start address 0x01000000 is too large for segment and offset form and goes
  // into a type 05 record.
  text = round_trip(&tarn_ihex_vec, "", {{".a", 0x80000, {0x01}}, {".b", 0x12345678, {0x02}}},
                    {}, 0x01000000);
  EXPECT_EQ(text,
            ":0200000280007C\r\n"
            ":0100000001FE\r\n"
            ":020000020000FC\r\n"
            ":020000041234B4\r\n"
            ":01567800022F\r\n"
            ":0400000501000000F6\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(d_->start_address, 0x01000000u);
  ASSERT_EQ(d_->section_count, 2);
  EXPECT_EQ(d_->sections->vma, 0x80000u);
}

TEST_F(IhexTest, ChunksAreWrittenInAddressOrder) {
  // The contents are stored with the higher address first, yet the record for 0x10 comes out
  // first.
  std::string text = round_trip(&tarn_ihex_vec, "", {{".b", 0x20, {2}}, {".a", 0x10, {1}}});
  EXPECT_EQ(text, ":0100100001EE\r\n:0100200002DD\r\n:00000001FF\r\n");
}

TEST_F(IhexTest, ReadingAcceptsEitherCaseAndBaseRecords) {
  // The first two records meet at 0x110 and become one 32-byte section, although one has
  // lower-case digits. Lines end in a bare newline here, while the writer uses CR LF. Segment base
  // 0x1000 puts the last data at 0x10000, and the closing end record with offset 0 must not
  // replace the start address 13.
  std::string text =
      ":10010000000102030405060708090a0b0c0d0e0f77\n"
      ":10011000101112131415161718191A1B1C1D1E1F67\n"
      ":020000021000EC\n"
      ":02000000AABB99\n"
       ":00000D01F2\n"  // an end record at offset 13 gives the start address
      ":00000001FF\n";
  ASSERT_EQ(probe_text(&tarn_ihex_vec, text), &tarn_ihex_vec);
  ASSERT_EQ(d_->section_count, 2);
  EXPECT_EQ(d_->sections->vma, 0x100u);
  EXPECT_EQ(contents_of(d_->sections), bytes_from(0, 32));
  EXPECT_EQ(d_->sections->next->vma, 0x10000u);
  EXPECT_EQ(contents_of(d_->sections->next), (std::vector<uint8_t>{0xaa, 0xbb}));
  EXPECT_EQ(d_->start_address, 13u);
}

TEST_F(IhexTest, MalformedRecords) {
  struct row {
    const char *text;
    tarn_error_code error;
    const char *message;  // after the file name
  };
  // The rows open with a valid, empty data record, because a fault in the first record would only
  // give TARN_ERR_WRONG_FORMAT. The fault then lies further down, where the reader reports it by
  // line number. Checksums are printed in decimal: 119 is 0x77. An empty message means that the
  // error code is set and nothing is printed.
  const row rows[] = {
      {":0000000000\n:10010000000102030405060708090A0B0C0D0E0F00\n", TARN_ERR_BAD_VALUE, ":2: bad checksum in Intel Hex file (expected 119, found 0)"},
      {":0000000000\n:00000006FA\n",   TARN_ERR_BAD_VALUE, ":2: unrecognized ihex type 6 in Intel Hex file\n"},
      {":0000000000\n:0100000201FC\n", TARN_ERR_BAD_VALUE, ":2: bad extended address record length in Intel Hex file"},
      {":0000000000\n:0100000301FB\n", TARN_ERR_BAD_VALUE, ":2: bad extended start address length in Intel Hex file"},
      {":0000000000\n:0100000401FA\n", TARN_ERR_BAD_VALUE, ":2: bad extended linear address record length in Intel Hex file"},
      {":0000000000\n:0300000501020FE6\n", TARN_ERR_BAD_VALUE, ":2: bad extended linear start address length in Intel Hex file"},
      {":0000000000\n:0200000000GG00\n", TARN_ERR_BAD_VALUE, ":2: unexpected character `G' in Intel Hex file\n"},
      {":0000000000\n:0Z000000\n",     TARN_ERR_BAD_VALUE, ":2: unexpected character `Z' in Intel Hex file\n"},
      {":0000000000\n\n\x7f",          TARN_ERR_BAD_VALUE, ":3: unexpected character `\\177' in Intel Hex file\n"},
      {":0000000000\n:10000000",       TARN_ERR_TRUNCATED, ""},
      {":0000000000\n:000",            TARN_ERR_TRUNCATED, ""},
  };
  for (const row &r : rows) {
    messages().clear();
    EXPECT_EQ(probe_text(&tarn_ihex_vec, r.text), nullptr) << r.text;
    EXPECT_EQ(tarn_last_error(), r.error) << r.text;
    std::string expected = *r.message ? paths_.back() + r.message : "";
    EXPECT_EQ(messages(), expected) << r.text;
    // A failed probe must leave neither sections nor private data on the descriptor.
    EXPECT_EQ(d_->section_count, 0);
    EXPECT_EQ(d_->private_data, nullptr);
  }
}

TEST_F(IhexTest, ProbeLooksAtTheFirstRecordOnly) {
  for (const char *text : {":00000006FA\n", ":0000000", "S0030000FC\r\n", ":0000000G"}) {
    EXPECT_EQ(probe_text(&tarn_ihex_vec, text), nullptr) << text;
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT) << text;
  }
}

// The file changed between recognition and reading: the decoder must not
// store past the section it recorded. (A stream handed in is read as it
// goes; a small file opened by name would be read whole when opened.)
TEST_F(IhexTest, ARecordLongerThanTheSectionIsRefused) {
  std::string path = write_file("changed", ":0100000001FE\n:00000001FF\n");
  d_ = tarn_fdopenr(path.c_str(), "ihex", open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(tarn_probe_format(d_, TARN_FORMAT_OBJECT));
  // This mode overwrites from the start without truncating. The new record has a correct checksum
  // and the same address, so only its length, 4 against the recorded 1, can cause the refusal.
  FILE *f = fopen(path.c_str(), "r+b");
  fputs(":0400000001020304F2\n", f);
  // Closing flushes the new bytes to the file, which has to happen before the section is read.
  fclose(f);
  uint8_t byte = 0;
  messages().clear();
  EXPECT_FALSE(tarn_read_section_contents(d_, d_->sections, &byte, 0, 1));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_EQ(messages(), path + ": bad section length in ihex_read_section");
}

TEST_F(IhexTest, AnIndependentReaderGetsTheSameBytes) {
  if (system("command -v llvm-objcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "no llvm-objcopy";
  std::vector<uint8_t> image = bytes_from(7, 0x30);
  // The first section runs from 0xffe0 to 0x10010 and so crosses the 64 KB boundary. The binary
  // begins at the lowest address, which leaves 0x40 - 0x30 = 0x10 zero bytes before the second
  // section.
  std::string text =
      round_trip(&tarn_ihex_vec, "", {{".a", 0xffe0, image}, {".b", 0x10020, {9, 8}}}, {}, 0x100);
  std::string hex = write_file("peer.hex", text);
  std::string bin = scratch("peer.bin");
  std::string command = "llvm-objcopy -I ihex -O binary " + hex + " " + bin;
  ASSERT_EQ(system(command.c_str()), 0);
  std::string expected(reinterpret_cast<const char *>(image.data()), image.size());
  expected += std::string(0x10020 - 0xffe0 - image.size(), '\0');
  expected += "\x09\x08";
  EXPECT_EQ(read_whole_file(bin), expected);
}

}  // namespace
