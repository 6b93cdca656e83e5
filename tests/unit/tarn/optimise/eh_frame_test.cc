// The exception-frame optimiser: dropping repeated and unused CIEs and the
// FDEs of discarded code, offsets of moved records, pointers rewritten as
// the frames are written, and the `.eh_frame_hdr` search table.
#include "tarn/elf-eh-frame.h"

#include <set>

#include "optimise_fixture.h"

namespace optimise_test {
namespace {

std::string record(const std::string &body) {
  std::string padded = body;
  while ((padded.size() + 4) % 4) padded += '\0';  // DW_CFA_nop
  return be32(uint32_t(padded.size())) + padded;
}

// A "zR" CIE with one FDE encoding; 20 bytes.
std::string cie(uint8_t fde_encoding = 0x1b, const std::string &augmentation = "zR") {
  std::string body = be32(0) + "\x01" + augmentation + std::string(1, '\0') +
                     "\x01\x7c\x41" "\x01" + std::string(1, char(fde_encoding)) + "\x0c\x01\x00";
  return record(body);
}

// An FDE at `at` whose CIE is at `cie_at`; 20 bytes, location at at + 8.
std::string fde(uint32_t at, uint32_t cie_at, uint32_t location, uint32_t range = 0x10) {
  return record(be32(at + 4 - cie_at) + be32(location) + be32(range) + std::string(1, '\0'));
}

std::set<uint32_t> discarded_offsets;
bool discarded_at(uint32_t offset, tarn_elf_reloc_cookie *) {
  return discarded_offsets.count(offset) != 0;
}

class ExceptionFrames : public OptimiseFixture {
 protected:
  void SetUp() override {
    OptimiseFixture::SetUp();
    discarded_offsets.clear();
    table_.root.table_kind = TARN_LINK_TABLE_ELF;
    info_.hash = &table_.root;
    out_frames_ = output_section(".eh_frame", 0x2000, 0x200);
    output_->private_data = &output_record_;
  }
  void TearDown() override {
    // No internal check may have failed on the way.
    EXPECT_TRUE(messages.empty()) << messages.front();
    tarn_elf_eh_frame_release(&info_);
    OptimiseFixture::TearDown();
  }

  // An input .eh_frame with a relocation at each FDE's initial location.
  tarn_section *add(const std::string &bytes, std::vector<uint32_t> reloc_offsets) {
    tarn_descriptor *d = descriptor("in.o");
    tarn_section *s = section(d, ".eh_frame", bytes);
    s->output_section = out_frames_;
    relocs_.emplace_back();
    for (uint32_t at : reloc_offsets) relocs_.back().push_back({at, (1u << 8) | 26, 0});
    sections_.push_back(s);
    info_.input_list = d;
    return s;
  }

  bool shrink(size_t i) {
    std::vector<tarn_elf_internal_reloc> &r = relocs_[i];
    tarn_elf_reloc_cookie cookie{};
    cookie.first = cookie.current = r.data();
    cookie.end = r.data() + r.size();
    cookie.local_count = 2;
    cookie.first_external = 2;
    cookie.symbol_entries = symbol_entries_;
    return tarn_elf_shrink_eh_frame(sections_[i]->owner, &info_, sections_[i], discarded_at,
                                    &cookie);
  }

  // Places each input after the previous one and writes it.
  std::string write_all() {
    uint32_t at = 0;
    for (tarn_section *s : sections_) {
      s->output_offset = at;
      at += tarn_elf_section_info_kind(s) == ELF_INFO_EH_FRAME ? s->cooked_size : s->raw_size;
    }
    for (tarn_section *s : sections_) {
      std::string bytes(reinterpret_cast<char *>(s->contents), s->raw_size);
      EXPECT_TRUE(tarn_elf_write_eh_frame(output_, &info_, s,
                                          reinterpret_cast<uint8_t *>(bytes.data())));
    }
    return written[out_frames_].substr(0, at);
  }

  uint32_t word(const std::string &bytes, size_t at) {
    return at + 4 <= bytes.size() ? tarn_get_be32(bytes.data() + at) : 0xdeadbeef;
  }

  tarn_elf_link_hash_entry personalities_[2]{};
  tarn_elf_link_hash_entry *symbol_entries_[2] = {&personalities_[0], &personalities_[1]};
  tarn_elf_link_hash_table table_{};
  tarn_elf_object_record output_record_{};
  tarn_link_info info_;
  tarn_section *out_frames_ = nullptr;
  std::vector<tarn_section *> sections_;
  std::deque<std::vector<tarn_elf_internal_reloc>> relocs_;
};

TEST_F(ExceptionFrames, IdenticalCieOfALaterInputIsDropped) {
  add(cie() + fde(20, 0, 0x100), {28});
  add(cie() + fde(20, 0, 0x200), {28});
  EXPECT_FALSE(shrink(0));
  EXPECT_TRUE(shrink(1));
  EXPECT_EQ(sections_[1]->cooked_size, 20u);
  struct row {
    uint32_t at, expected;
  };
  for (row r : {row{0, EH_OFFSET_REMOVED}, row{19, EH_OFFSET_REMOVED}, row{20, 0}, row{28, 8},
                row{40, 20}})
    EXPECT_EQ(tarn_elf_eh_frame_offset(output_, sections_[1], r.at), r.expected) << r.at;

  std::string out = write_all();
  ASSERT_EQ(out.size(), 60u);
  // The second input's FDE now points back into the first input's CIE...
  EXPECT_EQ(word(out, 44), 44u);
  // ...and its pc-relative location moved up with it by 20 bytes.
  EXPECT_EQ(word(out, 48), 0x200u + 20);
  EXPECT_EQ(word(out, 28), 0x100u);
}

TEST_F(ExceptionFrames, FdeOfDiscardedCodeGoesAndItsCieWithIt) {
  add(cie() + fde(20, 0, 0x100), {28});
  discarded_offsets = {28};
  EXPECT_TRUE(shrink(0));
  // Nothing is left but room for a minimal CIE.
  EXPECT_EQ(sections_[0]->cooked_size, 16u);
  EXPECT_EQ(tarn_elf_eh_frame_offset(output_, sections_[0], 28), EH_OFFSET_REMOVED);
  EXPECT_EQ(write_all(), be32(12) + be32(0) + std::string("\x01", 1) + std::string(7, '\0'));
}

TEST_F(ExceptionFrames, UnusedCieBeforeAKeptOneGoes) {
  add(cie() + fde(20, 0, 0x100) + cie(0x03) + fde(60, 40, 0x2100), {28, 68});
  discarded_offsets = {28};
  EXPECT_TRUE(shrink(0));
  EXPECT_EQ(sections_[0]->cooked_size, 40u);
  struct row {
    uint32_t at, expected;
  };
  for (row r : {row{0, EH_OFFSET_REMOVED}, row{28, EH_OFFSET_REMOVED}, row{40, 0}, row{68, 28}})
    EXPECT_EQ(tarn_elf_eh_frame_offset(output_, sections_[0], r.at), r.expected) << r.at;
  std::string out = write_all();
  EXPECT_EQ(out.substr(0, 20), cie(0x03));
  EXPECT_EQ(word(out, 24), 24u);
  EXPECT_EQ(word(out, 28), 0x2100u);  // absolute: left alone
}

TEST_F(ExceptionFrames, SharedLinkMakesAbsoluteLocationsPcRelative) {
  info_.shared = 1;
  add(cie(0x00) + fde(20, 0, 0x2100), {28});
  EXPECT_FALSE(shrink(0));
  EXPECT_EQ(tarn_elf_eh_frame_offset(output_, sections_[0], 28), EH_OFFSET_NO_DYNAMIC);
  EXPECT_EQ(tarn_elf_eh_frame_offset(output_, sections_[0], 32), 32u);
  std::string out = write_all();
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(uint8_t(out[16]), 0x10);  // the CIE's FDE encoding
  EXPECT_EQ(word(out, 28), 0x2100u - (0x2000 + 20 + 8));
}

// A "zPLR" CIE naming a personality routine through a relocation at 19;
// 28 bytes. Its FDEs carry a pc-relative LSDA pointer at record + 17.
std::string cie_with_personality() {
  return record(be32(0) + "\x01" "zPLR" + std::string(1, '\0') + "\x01\x7c\x41" "\x07" "\x9b" +
                be32(0) + "\x1b\x1b" "\x0c\x01\x00");
}
std::string fde_with_lsda(uint32_t at, uint32_t cie_at, uint32_t location, uint32_t lsda) {
  return record(be32(at + 4 - cie_at) + be32(location) + be32(0x10) + "\x04" + be32(lsda));
}

TEST_F(ExceptionFrames, CiesWithTheSamePersonalityAreShared) {
  // Symbols 2 and 3 are the link entries of two personality routines.
  const uint32_t routine[] = {2, 2, 3};
  for (uint32_t r : routine) {
    add(cie_with_personality() + fde_with_lsda(28, 0, 0x100, 0x40), {19, 36});
    relocs_.back()[0].info = (r << 8) | 1;
  }
  EXPECT_FALSE(shrink(0));
  EXPECT_TRUE(shrink(1));
  EXPECT_FALSE(shrink(2));
  EXPECT_EQ(sections_[1]->cooked_size, 24u);
  EXPECT_EQ(sections_[2]->cooked_size, 52u);
  std::string out = write_all();
  ASSERT_EQ(out.size(), 52u + 24 + 52);
  // The shared FDE moved 28 bytes up: both pc-relative pointers follow.
  EXPECT_EQ(word(out, 52 + 8), 0x100u + 28);
  EXPECT_EQ(word(out, 52 + 17), 0x40u + 28);
  EXPECT_EQ(word(out, 52 + 4), 52u + 4);
}

TEST_F(ExceptionFrames, MalformedSectionsStayUnchanged) {
  std::string good = cie() + fde(20, 0, 0x100);
  const struct {
    const char *what;
    std::string bytes;
  } rows[] = {
      {"unknown augmentation letter", cie(0x1b, "zRX") + fde(20, 0, 0x100)},
      {"record past the end",         good.substr(0, 36)},
      {"64-bit length",               be32(0xffffffff) + std::string(16, '\0')},
      {"terminator before the end",   cie() + be32(0) + fde(24, 0, 0x100)},
      {"FDE without a CIE",           fde(0, 0, 0x100)},
      {"FDE pointing elsewhere",      cie() + fde(20, 4, 0x100)},
      {"version 3",                   record(be32(0) + "\x03" "zR" + std::string(5, '\0')) + good},
      {"length 3",                    std::string("\0\0\0", 3)},
  };
  std::string all;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    all += r.bytes;
    table_.eh_frame_hdr_info.table = true;
    tarn_section *s = add(r.bytes, {28});
    tarn_record_error(TARN_ERR_NONE);
    EXPECT_FALSE(shrink(sections_.size() - 1));
    EXPECT_EQ(tarn_last_error(), TARN_ERR_NONE);
    EXPECT_EQ(tarn_elf_section_info_kind(s), ELF_INFO_NONE);
    EXPECT_FALSE(table_.eh_frame_hdr_info.table);
    EXPECT_EQ(tarn_elf_eh_frame_offset(output_, s, 8), 8u);
  }
  // They are copied to the output as they came.
  EXPECT_EQ(write_all(), all);
}

TEST_F(ExceptionFrames, HeaderTableIsSortedByLocation) {
  tarn_descriptor *dynamic = descriptor("dyn");
  tarn_section *hdr = section(dynamic, ".eh_frame_hdr", "");
  hdr->output_section = output_section(".eh_frame_hdr", 0x1f00, 0x100);
  table_.eh_frame_hdr_info.section = hdr;
  info_.eh_frame_hdr = 1;

  add(cie() + fde(20, 0, 0x300) + fde(40, 0, 0x100) + fde(60, 0, 0x200), {28, 48, 68});
  EXPECT_FALSE(shrink(0));
  EXPECT_TRUE(tarn_elf_keep_eh_frame_hdr(&info_));
  ASSERT_TRUE(tarn_elf_size_eh_frame_hdr(output_, &info_));
  EXPECT_EQ(hdr->cooked_size, 36u);
  EXPECT_EQ(output_record_.eh_frame_hdr, hdr);
  write_all();
  ASSERT_TRUE(tarn_elf_write_eh_frame_hdr(output_, &info_));

  std::string h = written[hdr->output_section];
  ASSERT_EQ(h.size(), 36u);
  EXPECT_EQ(h.substr(0, 4), std::string("\x01\x1b\x03\x3b"));
  EXPECT_EQ(word(h, 4), 0x2000u - (0x1f00 + 4));
  EXPECT_EQ(word(h, 8), 3u);
  // Each location is the pc-relative value plus the field's address.
  const uint32_t expected[][2] = {{0x100 + 0x2000 + 48, 0x2000 + 40},
                                  {0x200 + 0x2000 + 68, 0x2000 + 60},
                                  {0x300 + 0x2000 + 28, 0x2000 + 20}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(word(h, 12 + 8 * i), expected[i][0] - 0x1f00) << i;
    EXPECT_EQ(word(h, 16 + 8 * i), expected[i][1] - 0x1f00) << i;
  }
}

TEST_F(ExceptionFrames, HeaderWithoutFramesLeavesTheOutput) {
  tarn_descriptor *dynamic = descriptor("dyn");
  tarn_section *hdr = section(dynamic, ".eh_frame_hdr", "");
  hdr->output_section = output_section(".eh_frame_hdr", 0x1000, 0);
  table_.eh_frame_hdr_info.section = hdr;
  info_.eh_frame_hdr = 1;
  add(cie().substr(0, 8), {});
  EXPECT_TRUE(tarn_elf_keep_eh_frame_hdr(&info_));
  EXPECT_EQ(table_.eh_frame_hdr_info.section, nullptr);
  // Its output section, which no other input fills, goes with it.
  EXPECT_NE(hdr->flags & TARN_SEC_EXCLUDE, 0u);
  EXPECT_NE(hdr->output_section->flags & TARN_SEC_EXCLUDE, 0u);
  EXPECT_FALSE(tarn_elf_size_eh_frame_hdr(output_, &info_));
}

}  // namespace
}  // namespace optimise_test
