// Motorola S-records: the records written for loadable contents and
// symbols, and what reading them back gives.
#include "tarn/srec.h"

#include "textformats_fixture.h"

namespace {

// Checks the two S-record vectors, plain and with a symbol block, by writing images through
// round_trip and by probing hand-made text. The writer is steered by two process-wide settings,
// the data bytes per record and the forced use of S3, and it writes a clamped length back to the
// first. TearDown therefore restores both before the fixture closes d_, so that no test inherits
// another's settings. As round_trip does not close an earlier d_, tests that call it repeatedly do
// so themselves.
class SrecTest : public TextFormatTest {
 protected:
  void TearDown() override {
    tarn_srec_record_length = 16;
    tarn_srec_force_s3 = false;
    TextFormatTest::TearDown();
  }
};

TEST_F(SrecTest, HeaderAndTerminatorAlone) {
  // The file name becomes the data of the S0 record. Its count 06 covers two address bytes, three
  // characters and the checksum, which is the ones' complement of the sum: 06 + 48 + 44 + 52 is
  // 0xE4, giving 1B.
  std::string text = round_trip(&tarn_srec_vec, "HDR", {});
  EXPECT_EQ(text, "S00600004844521B\r\nS9030000FC\r\n");
  EXPECT_EQ(d_->target, &tarn_srec_vec);
  EXPECT_EQ(d_->section_count, 0);
  EXPECT_EQ(d_->start_address, 0u);
}

TEST_F(SrecTest, SixteenBytesAtALoadAddress) {
  std::string text = round_trip(&tarn_srec_vec, "out.srec", {{".text", 0x1000, bytes_from(0, 16)}});
  EXPECT_EQ(text,
            "S00B00006F75742E73726563C1\r\n"
            "S1131000000102030405060708090A0B0C0D0E0F64\r\n"
            "S9030000FC\r\n");
  ASSERT_EQ(d_->section_count, 1);
  tarn_section *s = d_->sections;
  EXPECT_STREQ(s->name, ".sec1");
  EXPECT_EQ(s->vma, 0x1000u);
  // A record carries a single address, so both section addresses are set from it.
  EXPECT_EQ(s->lma, 0x1000u);
  EXPECT_EQ(s->flags, TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC);
  // The header takes 8 characters up to its data, 16 for the name, 2 for the checksum and 2 for
  // the line end, 28 in all.
  EXPECT_EQ(s->file_position, 28u);  // the 'S' of its first record
  EXPECT_EQ(contents_of(s), bytes_from(0, 16));
}

TEST_F(SrecTest, AddressesChooseTheRecordType) {
  // One address above 0xffff moves the whole file to three-byte addresses: even the byte at 0x10
  // is written as S2, and the terminator becomes S8 to match.
  std::string text = round_trip(&tarn_srec_vec, "", {{".a", 0x10, {0x11}}, {".b", 0x10000, {0x42}}});
  EXPECT_EQ(text,
            "S0030000FC\r\n"
            "S20500001011D9\r\n"
            "S20501000042B7\r\n"
            "S804000000FB\r\n");
  tarn_close_without_writing(d_);
  d_ = nullptr;

  // With the setting on, 0x1000 gets a four-byte address although two would do, and the terminator
  // changes to S7. The count 15 is 4 + 16 + 1 = 21.
  tarn_srec_force_s3 = true;
  text = round_trip(&tarn_srec_vec, "", {{".text", 0x1000, bytes_from(0, 16)}}, {}, 0);
  EXPECT_EQ(text,
            "S0030000FC\r\n"
            "S31500001000000102030405060708090A0B0C0D0E0F62\r\n"
            "S70500000000FA\r\n");
}

TEST_F(SrecTest, UnloadedSectionsAreNotWritten) {
  // Neither section has TARN_SEC_LOAD. Storing their contents still has to succeed, as fill
  // asserts it, but no data records result.
  std::string text = round_trip(&tarn_srec_vec, "", {{".bss", 0x10, {1, 2}, TARN_SEC_ALLOC | TARN_SEC_HAS_CONTENTS},
                                                     {".comment", 0, {3}, TARN_SEC_HAS_CONTENTS}});
  EXPECT_EQ(text, "S0030000FC\r\nS9030000FC\r\n");
}

TEST_F(SrecTest, RecordLengthIsClamped) {
  struct row {
    unsigned setting;
    unsigned expected;  // data bytes per record, and the setting afterwards
  };
  // With a two-byte address, 252 data bytes make a count of 252 + 2 + 1 = 255, the most that two
  // hex digits can hold. Zero is raised to 1, since a record without data would make no progress.
  for (row r : {row{0, 1}, row{300, 252}, row{16, 16}}) {
    tarn_srec_record_length = r.setting;
    // 600 bytes are more than the largest record holds, so the first record is full for all three
    // settings, and the addresses stay within S1 range.
    std::string text = round_trip(&tarn_srec_vec, "", {{".data", 0, bytes_from(1, 600)}});
    EXPECT_EQ(tarn_srec_record_length, r.expected);
    // The search skips the S0 line, and adding 2 steps over the line end to the 'S'.
    size_t first = text.find("\r\nS1") + 2;
    size_t end = text.find("\r\n", first);
    // Type and count take 4 characters, the address 4, the data two per byte and the checksum 2;
    // for 252 bytes that is 514.
    EXPECT_EQ(end - first, 4 + 4 + 2 * r.expected + 2) << r.setting;
    EXPECT_EQ(d_->section_count, 1);
    EXPECT_EQ(contents_of(d_->sections), bytes_from(1, 600));
    tarn_close_without_writing(d_);
    d_ = nullptr;
  }
}

TEST_F(SrecTest, ContiguousRecordsMakeOneSection) {
  // The second record starts at 0x1000 + 16 and extends the first section; 0x2000 leaves a gap and
  // opens another. The S9 address becomes the start address.
  std::string text =
      "S00600004844521B\r\n"
      "S1131000000102030405060708090A0B0C0D0E0F64\r\n"
      "S1131010101112131415161718191A1B1C1D1E1F00\n"  // checksum wrong: never checked
      "S1052000424355\r\n"
      "S9031000EC\r\n"
      "S1052000FFFFFF\r\n";  // after the terminator: not read
  ASSERT_EQ(probe_text(&tarn_srec_vec, text), &tarn_srec_vec);
  ASSERT_EQ(d_->section_count, 2);
  tarn_section *first = d_->sections;
  tarn_section *second = first->next;
  EXPECT_STREQ(first->name, ".sec1");
  EXPECT_EQ(first->vma, 0x1000u);
  EXPECT_EQ(contents_of(first), bytes_from(0, 32));
  EXPECT_STREQ(second->name, ".sec2");
  EXPECT_EQ(second->vma, 0x2000u);
  EXPECT_EQ(contents_of(second), (std::vector<uint8_t>{0x42, 0x43}));
  EXPECT_EQ(d_->start_address, 0x1000u);

  uint8_t piece[4];
  // Offsets 14 to 17 straddle the two records, so the read must skip into the first and carry on
  // into the second.
  ASSERT_TRUE(tarn_read_section_contents(d_, first, piece, 14, 4));
  EXPECT_EQ(std::vector<uint8_t>(piece, piece + 4), bytes_from(14, 4));
}

TEST_F(SrecTest, CommentAndHeaderLinesEndASection) {
  // By address the second record continues the first, 0x1000 + 2 = 0x1002; the comment line alone
  // keeps them apart.
  std::string text =
      "S10510000102E7\r\n"
      "$$ a comment\r\n"
      "S10510020304E1\r\n"
      "S9030000FC\r\n";
  ASSERT_EQ(probe_text(&tarn_srec_vec, text), &tarn_srec_vec);
  ASSERT_EQ(d_->section_count, 2);
  EXPECT_EQ(d_->sections->next->vma, 0x1002u);
  EXPECT_EQ(contents_of(d_->sections->next), (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(contents_of(d_->sections), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(messages(), "");  // no internal check fired
}

TEST_F(SrecTest, SymbolBlockIsWrittenAndRead) {
  // Symbols are written with their section's address added, so main is 0x100 + 4 = $104. The local
  // and the debugging symbol are left out. The block stands between the "$$" lines, ahead of the
  // S0 record.
  std::string text =
      round_trip(&tarn_symbolsrec_vec, "out", {{".text", 0x100, {0xaa}}},
                 {{"main", 0, 4, TARN_SYM_GLOBAL}, {"zero", -1, 0, TARN_SYM_GLOBAL},
                  {".L1", 0, 0, TARN_SYM_LOCAL}, {"dbg", 0, 0, TARN_SYM_DEBUGGING}});
  EXPECT_EQ(text,
            "$$ out\r\n"
            "  main $104\r\n"
            "  zero $0\r\n"
            "$$ \r\n"
            "S00600006F7574A1\r\n"
            "S1040100AA50\r\n"
            "S9030000FC\r\n");
  EXPECT_EQ(d_->target, &tarn_symbolsrec_vec);
  EXPECT_TRUE(d_->flags & TARN_HAS_SYMBOLS);
  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_STREQ(symbols[0]->name, "main");
  EXPECT_EQ(symbols[0]->value, 0x104u);
  EXPECT_EQ(symbols[0]->flags, TARN_SYM_GLOBAL);
  // The text gives an address but no section, so main comes back absolute, with the full 0x104 as
  // its value.
  EXPECT_EQ(symbols[0]->section, &tarn_absolute_section);
  EXPECT_STREQ(symbols[1]->name, "zero");
  EXPECT_EQ(contents_of(d_->sections), std::vector<uint8_t>{0xaa});
}

TEST_F(SrecTest, SymbolLinesHoldSeveralDefinitions) {
  // Definitions may share a line, parted by spaces or tabs, and the '$' before a value is
  // optional. A line of white space inside the block defines nothing.
  std::string text =
      "$$ file\r\n"
      "  start $100\r\n"
      "  one $1\tTwo\t2 three 3\n"
      " \t\r\n"
      "$$ \r\n"
      "S9030000FC\r\n";
  ASSERT_EQ(probe_text(&tarn_symbolsrec_vec, text), &tarn_symbolsrec_vec);
  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 4u);
  const char *names[] = {"start", "one", "Two", "three"};
  const uint32_t values[] = {0x100, 1, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(symbols[i]->name, names[i]);
    EXPECT_EQ(symbols[i]->value, values[i]);
  }
}

TEST_F(SrecTest, MalformedFiles) {
  struct row {
    const char *text;
    tarn_error_code error;
    const char *message;  // after the file name
  };
  const row rows[] = {
      {"S0030000FC\n\r\nS1G30000FC\r\n", TARN_ERR_BAD_VALUE, ":3: Unexpected character `G' in S-record file\n"},
      {"S0030000FC\r\nS11X\r\n",         TARN_ERR_BAD_VALUE, ":2: Unexpected character `X' in S-record file\n"},
      {"S0030000FC\r\n\x01",             TARN_ERR_BAD_VALUE, ":2: Unexpected character `\\001' in S-record file\n"},
      {"S0030000FC\r\nSX03\r\n",         TARN_ERR_BAD_VALUE, ":2: Unexpected character `X' in S-record file\n"},
      {"S1020000\r\n",                   TARN_ERR_BAD_VALUE, ""},  // count below address + checksum
      {"S30400000000\r\n",               TARN_ERR_BAD_VALUE, ""},
      {"S7020000\r\n",                   TARN_ERR_BAD_VALUE, ""},
      {"S00F0000\r\n",                   TARN_ERR_TRUNCATED, ""},
      {"S0030000FC\r\nS1",             TARN_ERR_TRUNCATED, ""},
      {"S0030000FC\r\n$$ no end",        TARN_ERR_TRUNCATED, ""},
      {"S0030000FC\r\n  na",             TARN_ERR_TRUNCATED, ""},
      {"S0030000FC\r\n  name $12",       TARN_ERR_TRUNCATED, ""},
      {"S0030000FC\r\n  name $12;\r\n",  TARN_ERR_BAD_VALUE, ":2: Unexpected character `;' in S-record file\n"},
  };
  for (const row &r : rows) {
    messages().clear();
    // The rows with comment and symbol lines go through the plain vector too; they get past its
    // opening check because the file starts with an S record.
    EXPECT_EQ(probe_text(&tarn_srec_vec, r.text), nullptr) << r.text;
    EXPECT_EQ(tarn_last_error(), r.error) << r.text;
    std::string expected = *r.message ? paths_.back() + r.message : "";
    EXPECT_EQ(messages(), expected) << r.text;
    EXPECT_EQ(d_->section_count, 0);
    EXPECT_EQ(d_->private_data, nullptr);
  }
}

// The opening characters decide: "$$" belongs to the symbol vector and an S record to the plain
// one. "S9" alone is too short to be recognized and counts as a wrong format, not as truncated.
TEST_F(SrecTest, ProbesTellTheirFilesApart) {
  EXPECT_EQ(probe_text(&tarn_srec_vec, "$$ x\r\n$$ \r\nS9030000FC\r\n"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(probe_text(&tarn_symbolsrec_vec, "S9030000FC\r\n"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(probe_text(&tarn_srec_vec, "S9"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);

  // No target is named this time, so recognition has to pick the S-record vector by itself.
  open_text("S00600004844521B\r\nS9030000FC\r\n");
  EXPECT_TRUE(tarn_probe_format(d_, TARN_FORMAT_OBJECT));
  EXPECT_EQ(d_->target, &tarn_srec_vec);
}

TEST_F(SrecTest, ArchitectureZeroIsAccepted) {
  tarn_descriptor d{};
  d.target = &tarn_srec_vec;
  // Starting from a PowerPC entry makes the change to the unknown architecture visible. The
  // descriptor is a local one, not d_, so TearDown does not close it.
  d.arch_info = &tarn_powerpc_arch_list[0];
  EXPECT_TRUE(tarn_srec_vec.set_arch_mach(&d, TARN_ARCH_UNKNOWN, 0));
  EXPECT_EQ(d.arch_info, &tarn_unknown_arch);
  EXPECT_TRUE(tarn_srec_vec.set_arch_mach(&d, TARN_ARCH_POWERPC, 0));
  EXPECT_EQ(tarn_descriptor_arch(&d), TARN_ARCH_POWERPC);
}

}  // namespace
