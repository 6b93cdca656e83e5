// Tektronix extended hex: data records in 32-byte blocks, section and
// symbol records, the field encodings and the checksum.
#include "textformats_fixture.h"

namespace {

class TekhexTest : public TextFormatTest {};

TEST_F(TekhexTest, TerminatorAlone) {
  EXPECT_EQ(round_trip(&tarn_tekhex_vec, "", {}), "%0781010\n");
  EXPECT_EQ(d_->target, &tarn_tekhex_vec);
  EXPECT_EQ(d_->section_count, 0);
  EXPECT_EQ(d_->symbol_count, 0);
}

TEST_F(TekhexTest, SectionWithAGlobalTextSymbol) {
  std::string text =
      round_trip(&tarn_tekhex_vec, "", {{".text", 0x100, bytes_from(1, 0x20)}},
                 {{"main", 0, 4, TARN_SYM_GLOBAL}, {"loop", 0, 8, TARN_SYM_LOCAL},
                  {"seven", -1, 7, TARN_SYM_GLOBAL}});
  EXPECT_EQ(text,
            "%4961931000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20\n"
            "%1431F5.text131003120\n"
            "%153E55.text34main3104\n"
            "%153025.text74loop3108\n"
            "%143515*ABS*25seven17\n"
            "%0781010\n");
  ASSERT_EQ(d_->section_count, 1);
  tarn_section *s = d_->sections;
  EXPECT_STREQ(s->name, ".text");
  EXPECT_EQ(s->vma, 0x100u);
  EXPECT_EQ(s->raw_size, 0x20u);
  EXPECT_EQ(s->flags, TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC);
  EXPECT_EQ(contents_of(s), bytes_from(1, 0x20));

  EXPECT_TRUE(d_->flags & TARN_HAS_SYMBOLS);
  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_STREQ(symbols[0]->name, "main");
  EXPECT_EQ(symbols[0]->value, 4u);
  EXPECT_EQ(symbols[0]->flags, TARN_SYM_GLOBAL);
  EXPECT_EQ(symbols[0]->section, s);
  EXPECT_STREQ(symbols[1]->name, "loop");
  EXPECT_EQ(symbols[1]->flags, TARN_SYM_LOCAL);
  EXPECT_EQ(symbols[2]->section, &tarn_absolute_section);
  EXPECT_EQ(symbols[2]->value, 7u);
}

TEST_F(TekhexTest, NumbersAndNames) {
  std::string text = round_trip(&tarn_tekhex_vec, "",
                                {{".data", 5, {0}}, {".hi", 0x12345678, {0}},
                                 {"abcdefghijklmnopqrst", 0, {}}});
  EXPECT_EQ(text,
            "%103F35.data11516\n"
            "%1C3F23.hi1812345678812345679\n"
            "%1B30A0abcdefghijklmnop11010\n"
            "%0781010\n");
  // Zero bytes are never written; reading them back gives zeros.
  tarn_section *data = tarn_find_section(d_, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(contents_of(data), std::vector<uint8_t>{0});
  EXPECT_NE(tarn_find_section(d_, "abcdefghijklmnop"), nullptr);
}

TEST_F(TekhexTest, ReadingDataAtOffsets) {
  std::string text = "%0E64741000ABCD\n%163225.text14100041010\n%0781010\n";
  ASSERT_EQ(probe_text(&tarn_tekhex_vec, text), &tarn_tekhex_vec);
  tarn_section *s = tarn_find_section(d_, ".text");
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> expected(16, 0);
  expected[0] = 0xab;
  expected[1] = 0xcd;
  EXPECT_EQ(contents_of(s), expected);
  uint8_t piece[2] = {};
  ASSERT_TRUE(tarn_read_section_contents(d_, s, piece, 1, 2));
  EXPECT_EQ(piece[0], 0xcd);
  EXPECT_EQ(piece[1], 0);
}

// Contents written in pieces land at their offsets, and sections without
// addresses are dropped, range and all, rather than failing the copy.
TEST_F(TekhexTest, PiecesAndUnaddressedSections) {
  d_ = _tarn_new_descriptor();
  d_->target = &tarn_tekhex_vec;
  ASSERT_TRUE(tarn_make_writable_in_memory(d_));
  fill({{".comment", 0, {7, 7}, TARN_SEC_HAS_CONTENTS}, {".text", 0x40, {9, 9, 9, 9}}}, {}, 0);
  tarn_section *text = tarn_find_section(d_, ".text");
  ASSERT_TRUE(tarn_set_section_contents(d_, text, "\x03\x04", 2, 2));
  ASSERT_TRUE(tarn_set_section_contents(d_, text, "\x01\x02", 0, 2));
  ASSERT_TRUE(tarn_make_readable_in_memory(d_));
  tarn_section *read = tarn_find_section(d_, ".text");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(contents_of(read), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(tarn_find_section(d_, ".comment"), nullptr);
  // A copy asks every section for relocations; there are none.
  EXPECT_EQ(d_->target->reloc_upper_bound(d_, read), 0);
}

TEST_F(TekhexTest, UnwritableSymbols) {
  for (tarn_section *kind : {&tarn_undefined_section, &tarn_common_section}) {
    d_ = _tarn_new_descriptor();
    d_->target = &tarn_tekhex_vec;
    ASSERT_TRUE(tarn_make_writable_in_memory(d_));
    fill({}, {}, 0);
    tarn_symbol *symbol = d_->target->make_empty_symbol(d_);
    symbol->name = "x";
    symbol->section = kind;
    symbol->flags = TARN_SYM_GLOBAL;
    tarn_set_output_symbols(d_, &symbol, 1);
    EXPECT_FALSE(d_->target->write_file_contents[TARN_FORMAT_OBJECT](d_));
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
    tarn_close_without_writing(d_);
    d_ = nullptr;
  }
}

// A record cut short only means "not this format" while formats are being
// tried, but is a truncated file when the caller named tekhex.
TEST_F(TekhexTest, TruncatedRecords) {
  for (const char *text : {"%0E64741000AB", "%0E6", "%0781010\n%0E", "%04810\n"}) {
    EXPECT_EQ(probe_text(&tarn_tekhex_vec, text, true), nullptr) << text;
    EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED) << text;
    EXPECT_EQ(d_->section_count, 0);
    EXPECT_EQ(d_->private_data, nullptr);
    EXPECT_EQ(probe_text(&tarn_tekhex_vec, text, false), nullptr) << text;
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT) << text;
  }
  open_text("%0E64741000AB");
  EXPECT_FALSE(tarn_probe_format(d_, TARN_FORMAT_OBJECT));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
}

// A range that ends below its start would be a section of nearly 4 GiB
// made from a few bytes: no such file is of the format.
TEST_F(TekhexTest, RangeEndingBelowItsStart) {
  for (bool named : {true, false}) {
    EXPECT_EQ(probe_text(&tarn_tekhex_vec, "%163225.text14101041000\n%0781010\n", named), nullptr);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
    EXPECT_EQ(d_->section_count, 0);
  }
}

// Fields the payload does not hold whole end the record; what came before
// them stays.
TEST_F(TekhexTest, DamagedPayloads) {
  std::string text =
      "%0D63941000ABC\n"           // odd digit: the byte before it is kept
      "%163225.text14100041010\n"
      "%0C3245.text9\n"             // no such entry digit
      "%0F3815.text34ma\n"          // name cut short
      "%123E25.text34main8\n"       // number cut short
      "%1634C5*ABS*14100041010\n"   // no range for a standard section
      "%113965*ABS*22ab15\n"
      "%0781010\n";
  ASSERT_EQ(probe_text(&tarn_tekhex_vec, text), &tarn_tekhex_vec);
  tarn_section *s = tarn_find_section(d_, ".text");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(contents_of(s)[0], 0xab);
  EXPECT_EQ(tarn_absolute_section.raw_size, 0u);
  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_STREQ(symbols[0]->name, "ab");
  EXPECT_EQ(symbols[0]->section, &tarn_absolute_section);
  EXPECT_EQ(symbols[0]->value, 5u);
}

// Data records come chunk by chunk in the order files of the format have
// always had: newest first, where each loaded section's walk (in steps of
// one byte less than a chunk, up to its end) came before any byte was
// stored. The walk of .text (0x2001 bytes at 0) stops in its first chunk,
// so its second chunk is made by the store, after .data's.
TEST_F(TekhexTest, RecordOrderOfChunks) {
  std::string text = round_trip(&tarn_tekhex_vec, "",
                                {{".text", 0, std::vector<uint8_t>(0x2001, 0x11)},
                                 {".data", 0x4000, std::vector<uint8_t>(0x10, 0x22)}});
  std::vector<std::string> firsts;
  for (size_t at = 0; (at = text.find("%", at)) != std::string::npos; ++at)
    if (text[at + 3] == '6' && firsts.size() < 4)  // the address: length digit and digits
      firsts.push_back(text.substr(at + 7, size_t(text[at + 6] - '0')));
  EXPECT_EQ(firsts, (std::vector<std::string>{"2000", "4000", "0", "20"}));
  tarn_section *data = tarn_find_section(d_, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(contents_of(data), std::vector<uint8_t>(0x10, 0x22));
}

}  // namespace
