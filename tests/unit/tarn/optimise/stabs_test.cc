// Merging stabs sections: merged strings, excluded include blocks, the one
// unit header left, dropped stabs of discarded code, and offsets.
#include "tarn/stabs.h"

#include <set>

#include "optimise_fixture.h"

namespace optimise_test {
namespace {

std::string stab(uint32_t string, uint8_t type, uint16_t description, uint32_t value) {
  return be32(string) + std::string(1, char(type)) + std::string(1, '\0') + be16(description) +
         be32(value);
}

// A unit: its stabs refer to its own strings, which start with "".
struct unit {
  std::string strings = std::string(1, '\0');
  std::string stabs;
  uint32_t add(const std::string &text) {
    uint32_t at = uint32_t(strings.size());
    strings += text + '\0';
    return at;
  }
  void entry(uint8_t type, const std::string &name, uint32_t value = 0) {
    stabs += stab(name.empty() ? 0 : add(name), type, 0, value);
  }
  // The unit header goes first; its value is the unit's string size.
  std::string with_header(const std::string &file) {
    uint32_t name = add(file);
    return stab(name, STAB_UNIT_HEADER, uint16_t(stabs.size() / 12), uint32_t(strings.size())) +
           stabs;
  }
};

std::set<uint32_t> discarded_offsets;
bool discarded_at(uint32_t offset, tarn_elf_reloc_cookie *) {
  return discarded_offsets.count(offset) != 0;
}

class StabSectionMerge : public OptimiseFixture {
 protected:
  void SetUp() override {
    OptimiseFixture::SetUp();
    discarded_offsets.clear();
    out_stab_ = output_section(".stab", 0, 0x1000);
    out_stabstr_ = output_section(".stabstr", 0, 0x1000, 0x2000);
  }
  void TearDown() override {
    EXPECT_TRUE(messages.empty()) << messages.front();
    if (link_) tarn_stab_write_strings(output_, &link_);
    OptimiseFixture::TearDown();
  }

  // One input with a .stab and its .stabstr; true when it was prepared.
  bool add(const std::string &stabs, const std::string &strings) {
    tarn_descriptor *d = descriptor(names_[stabs_.size() % 3]);
    tarn_section *s = section(d, ".stab", stabs);
    tarn_section *t = section(d, ".stabstr", strings);
    s->output_section = out_stab_;
    t->output_section = out_stabstr_;
    inputs_.push_back(d);
    stabs_.push_back(s);
    infos_.push_back(nullptr);
    bool ok = tarn_stab_link_section(d, &link_, s, t, &infos_.back());
    if (ok && link_) static_cast<stab_link_info *>(link_)->stabstr->output_section = out_stabstr_;
    return ok;
  }

  // Writes each input's stabs after the previous one's and gives the bytes.
  std::string write_all() {
    // The output .stab is laid out before its contents are written.
    uint32_t total = 0;
    for (size_t i = 0; i < stabs_.size(); ++i)
      total += infos_[i] ? stabs_[i]->cooked_size : stabs_[i]->raw_size;
    out_stab_->raw_size = total;
    uint32_t at = 0;
    for (size_t i = 0; i < stabs_.size(); ++i) {
      stabs_[i]->output_offset = at;
      std::string bytes(reinterpret_cast<char *>(stabs_[i]->contents), stabs_[i]->raw_size);
      EXPECT_TRUE(tarn_stab_write_section(output_, &link_, stabs_[i], &infos_[i],
                                          reinterpret_cast<uint8_t *>(bytes.data())));
      at += infos_[i] ? stabs_[i]->cooked_size : stabs_[i]->raw_size;
    }
    return written[out_stab_].substr(0, at);
  }

  uint32_t offset(size_t i, uint32_t at) {
    return tarn_stab_offset(output_, &link_, stabs_[i], &infos_[i], at);
  }

  const char *names_[3] = {"a.o", "b.o", "c.o"};
  tarn_section *out_stab_ = nullptr;
  tarn_section *out_stabstr_ = nullptr;
  void *link_ = nullptr;
  std::vector<tarn_descriptor *> inputs_;
  std::vector<tarn_section *> stabs_;
  std::deque<void *> infos_;
};

unit with_include(const char *type_text) {
  unit u;
  u.entry(STAB_BEGIN_INCLUDE, "h.h");
  u.entry(0x80, type_text);
  u.entry(STAB_END_INCLUDE, "");
  u.entry(STAB_FUNCTION, "main:F(0,1)", 0x100);
  return u;
}

TEST_F(StabSectionMerge, RepeatedIncludeShrinksToOneExcludedMarker) {
  unit a = with_include("t:t(0,1)=r(0,1);0;1;");
  // The same header seen with other file numbers has the same contents.
  unit b = with_include("t:t(3,1)=r(3,1);0;1;");
  ASSERT_TRUE(add(a.with_header("a.c"), a.strings));
  ASSERT_TRUE(add(b.with_header("b.c"), b.strings));

  // b loses its header, the typedef and the end marker.
  EXPECT_EQ(stabs_[0]->cooked_size, 5 * 12u);
  EXPECT_EQ(stabs_[1]->cooked_size, 2 * 12u);
  struct row {
    uint32_t at, expected;
  };
  for (row r : {row{0, STAB_DROPPED}, row{12, 0}, row{24, STAB_DROPPED}, row{36, STAB_DROPPED},
                row{48, 12}, row{50, 14}, row{60, 24}})
    EXPECT_EQ(offset(1, r.at), r.expected) << r.at;

  std::string out = write_all();
  ASSERT_EQ(out.size(), 7 * 12u);
  tarn_reader r(out.data(), out.size(), true);
  uint8_t type = 0;
  uint32_t value = 0, merged_size = static_cast<stab_link_info *>(link_)->strings->size;
  uint16_t description = 0;
  // The header describes the whole output.
  EXPECT_TRUE(r.get_u32(8, value) && value == merged_size);
  EXPECT_TRUE(r.get_u8(4, type) && type == STAB_UNIT_HEADER);
  r.get_bytes(6, &description, 2);
  EXPECT_EQ(tarn_get_be16(&description), 6u);
  // b's include marker became excluded and carries the checksum of a's.
  uint32_t a_checksum = 0, b_checksum = 0;
  r.get_u32(12 + 8, a_checksum);
  r.get_u32(60 + 8, b_checksum);
  EXPECT_TRUE(r.get_u8(12 + 4, type) && type == STAB_BEGIN_INCLUDE);
  EXPECT_TRUE(r.get_u8(60 + 4, type) && type == STAB_EXCLUDED_INCLUDE);
  EXPECT_EQ(a_checksum, b_checksum);
  EXPECT_NE(a_checksum, 0u);

  // Each string is stored once: "h.h" of both units has one index.
  uint32_t a_name = 0, b_name = 0;
  r.get_u32(12, a_name);
  r.get_u32(60, b_name);
  EXPECT_EQ(a_name, b_name);
  ASSERT_TRUE(tarn_stab_write_strings(output_, &link_));
  std::string strings = output_bytes(out_stabstr_->file_position, merged_size);
  EXPECT_STREQ(strings.c_str() + a_name, "h.h");
  EXPECT_EQ(strings.find("main:F(0,1)"), strings.rfind("main:F(0,1)"));
}

TEST_F(StabSectionMerge, IncludeWithOtherContentsIsKept) {
  unit a = with_include("t:t(0,1)=r(0,1);0;1;");
  unit b = with_include("u:t(0,1)=r(0,1);0;1;");
  ASSERT_TRUE(add(a.with_header("a.c"), a.strings));
  ASSERT_TRUE(add(b.with_header("b.c"), b.strings));
  EXPECT_EQ(stabs_[1]->cooked_size, 4 * 12u);  // only its header goes
  std::string out = write_all();
  ASSERT_EQ(out.size(), 9 * 12u);
  EXPECT_EQ(uint8_t(out[5 * 12 + 4]), STAB_BEGIN_INCLUDE);
}

TEST_F(StabSectionMerge, SectionsLeftAlone) {
  unit a = with_include("t:t(0,1)=r(0,1);0;1;");
  std::string stabs = a.with_header("a.c");
  ASSERT_TRUE(add(stabs + "x", a.strings));  // not whole entries
  ASSERT_TRUE(add(stabs, ""));
  EXPECT_EQ(infos_[0], nullptr);
  EXPECT_EQ(infos_[1], nullptr);
  EXPECT_EQ(link_, nullptr);
  std::string out = write_all();
  EXPECT_EQ(out.substr(0, stabs.size() + 1), stabs + "x");
  EXPECT_EQ(offset(0, 24), 24u);
}

TEST_F(StabSectionMerge, InvalidStringIndexStopsTheLink) {
  unit a;
  a.entry(0x64, "a.c");
  std::string stabs = a.with_header("a.c") + stab(0x400, 0x80, 0, 0);
  EXPECT_FALSE(add(stabs, a.strings));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "a.o(.stab+0x18): Stabs entry has invalid string index.");
  messages.clear();

  // A string that runs off the end of its section is refused the same way.
  unit b;
  std::string unterminated = b.strings + "abc";
  EXPECT_FALSE(add(b.with_header("b.c") + stab(1, 0x80, 0, 0), unterminated));
  EXPECT_EQ(messages.size(), 1u);
  messages.clear();
}

TEST_F(StabSectionMerge, DiscardedFunctionsAndStaticsLoseTheirStabs) {
  unit a;
  a.entry(STAB_FUNCTION, "gone:F(0,1)");     // 12
  a.entry(0x44, "");                         // 24: line
  a.entry(STAB_FUNCTION, "");                // 36: end of gone
  a.entry(STAB_FUNCTION, "kept:F(0,1)");     // 48
  a.entry(0x44, "");                         // 60
  a.entry(STAB_FUNCTION, "");                // 72
  a.entry(STAB_STATIC, "s:S(0,1)");          // 84
  a.entry(STAB_LOCAL_COMMON, "c:V(0,1)");    // 96
  ASSERT_TRUE(add(a.with_header("a.c"), a.strings));
  discarded_offsets = {12 + 8, 84 + 8};
  EXPECT_TRUE(tarn_stab_discard_entries(inputs_[0], stabs_[0], infos_[0], discarded_at, nullptr));
  EXPECT_EQ(stabs_[0]->cooked_size, 5 * 12u);
  struct row {
    uint32_t at, expected;
  };
  for (row r : {row{0, 0}, row{12, STAB_DROPPED}, row{36, STAB_DROPPED}, row{48, 12},
                row{84, STAB_DROPPED}, row{96, 48}, row{108, 60}})
    EXPECT_EQ(offset(0, r.at), r.expected) << r.at;
  // Nothing more to drop the second time.
  EXPECT_FALSE(tarn_stab_discard_entries(inputs_[0], stabs_[0], infos_[0], discarded_at, nullptr));
  EXPECT_EQ(write_all().size(), 5 * 12u);
}

}  // namespace
}  // namespace optimise_test
