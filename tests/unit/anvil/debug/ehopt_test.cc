// Call-frame advances in .eh_frame and .debug_frame, shrunk under code
// alignment factors 1 and 4: at once when the delta is known, and through a
// call-frame advance frag when only relaxation knows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/core/assembler-fixture.h"
#include "anvil/ehopt.h"
#include "anvil/frags.h"
#include "anvil/subsegs.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"

namespace {

class EhoptTest : public AssemblerTest {
 protected:
  void SetUp() override {
    AssemblerTest::SetUp();
    ehopt_reset();
    traditional_format = 0;
  }
  void TearDown() override {
    traditional_format = 0;
    AssemblerTest::TearDown();
  }

  // A CIE with the given augmentation and code alignment factor, then one
  // FDE whose instructions are `advance`.
  static std::string frame(const std::string &section, int factor, const std::string &augmentation,
                           const std::string &fde_augmentation, const std::string &advance) {
    std::string id = section == ".debug_frame" ? "0xffffffff" : "0";
    return "\t.section " + section + "\n.Lframe:\n\t.4byte .LECIE-.LSCIE\n.LSCIE:\n\t.4byte " + id +
           "\n\t.byte 1\n\t.string \"" + augmentation + "\"\n\t.uleb128 " + std::to_string(factor) +
           "\n\t.sleb128 -4\n\t.byte 65\n.LECIE:\n\t.4byte .LEFDE-.LASFDE\n.LASFDE:\n\t.4byte .LASFDE-.Lframe\n"
           "\t.4byte .LFB\n\t.4byte .LFE-.LFB\n" +
           fde_augmentation + advance + "\t.byte 0x0e\n\t.uleb128 16\n.LEFDE:\n";
  }

  // `delta` bytes of code between .LFB and .L2, in one frag so that the
  // difference is known as soon as both labels are.
  static std::string code(int delta) {
    std::string text = "\t.text\n.LFB:\n";
    for (int i = 0; i < delta; ++i) text += "\t.byte 0\n";
    return text + ".L2:\n\t.long 0\n.LFE:\n";
  }

  // The FDE's instruction bytes: everything after its address range.
  std::vector<uint8_t> fde_instructions(const char *name, size_t cie_size, size_t fde_header) {
    std::vector<uint8_t> bytes = section_bytes(tarn_find_section(output_descriptor, name));
    size_t start = cie_size + fde_header;
    return start <= bytes.size() ? std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end())
                                 : std::vector<uint8_t>{};
  }
};

// The CIE is 4 + 4 + 1 + augmentation + NUL + 3 bytes; the FDE header 16.
constexpr size_t CIE_SIZE_EMPTY = 13;
constexpr size_t FDE_HEADER = 16;

// The advance's bytes, then the DW_CFA_def_cfa_offset 16 every FDE ends with.
std::vector<uint8_t> followed_by_rest(const std::vector<int> &advance) {
  std::vector<uint8_t> bytes(advance.begin(), advance.end());
  bytes.push_back(0x0e);
  bytes.push_back(16);
  return bytes;
}

struct known_case {
  int factor;
  int delta;
  bool backwards;
  std::vector<int> expected;
};

TEST_F(EhoptTest, KnownAdvanceTakesShortestFormOfDeltaOverFactor) {
  const known_case cases[] = {
      {1, 12, false, {0x4c}},
      {4, 12, false, {0x43}},
      {1, 300, false, {0x03, 0x01, 0x2c}},
      {4, 300, false, {0x02, 75}},
      {4, 4 * 0x3f, false, {0x7f}},
      {4, 4 * 0x40, false, {0x02, 0x40}},
      {4, 4 * 0x100, false, {0x03, 0x01, 0x00}},
      // A delta the factor does not divide, or a negative one, stays as
      // the compiler wrote it.
      {4, 6, false, {0x04, 0x00, 0x00, 0x00, 0x06}},
      {1, 8, true, {0x04, 0xff, 0xff, 0xff, 0xf8}},
  };
  for (const known_case &c : cases) {
    TearDown();
    SetUp();
    std::string text = code(c.delta);
    std::string advance = c.backwards ? "\t.byte 4\n\t.4byte .LFB-.L2\n" : "\t.byte 4\n\t.4byte .L2-.LFB\n";
    std::string messages = assemble(text + frame(".eh_frame", c.factor, "", "", advance));
    EXPECT_EQ(messages, "");
    EXPECT_EQ(fde_instructions(".eh_frame", CIE_SIZE_EMPTY, FDE_HEADER), followed_by_rest(c.expected))
        << "factor " << c.factor << " delta " << c.delta;
  }
}

TEST_F(EhoptTest, ZAugmentationDataIsSkippedBeforeTheAdvance) {
  std::string text = code(8);
  // The FDE's augmentation data: a length of 2 in one LEB128 byte, then
  // two bytes that must not be mistaken for an advance opcode.
  std::string source = text + frame(".eh_frame", 4, "zR", "\t.uleb128 2\n\t.byte 4\n\t.byte 4\n",
                                    "\t.byte 4\n\t.4byte .L2-.LFB\n");
  EXPECT_EQ(assemble(source), "");
  EXPECT_EQ(fde_instructions(".eh_frame", CIE_SIZE_EMPTY + 2, FDE_HEADER),
            bytes_of({2, 4, 4, 0x42, 0x0e, 16}));
}

TEST_F(EhoptTest, DebugFrameIsWatchedAndTraditionalFormatIsNot) {
  std::string text = code(12);
  std::string advance = "\t.byte 4\n\t.4byte .L2-.LFB\n";
  EXPECT_EQ(assemble(text + frame(".debug_frame", 4, "", "", advance)), "");
  EXPECT_EQ(fde_instructions(".debug_frame", CIE_SIZE_EMPTY, FDE_HEADER), bytes_of({0x43, 0x0e, 16}));

  TearDown();
  SetUp();
  traditional_format = 1;
  EXPECT_EQ(assemble(text + frame(".eh_frame", 4, "", "", advance)), "");
  EXPECT_EQ(fde_instructions(".eh_frame", CIE_SIZE_EMPTY, FDE_HEADER),
            bytes_of({0x04, 0, 0, 0, 12, 0x0e, 16}));
}

struct relaxed_case {
  int factor;
  int delta;
  int size;
  std::vector<int> expected;
};

// Labels defined after the advance leave a call-frame advance frag that the
// relaxation hooks size and convert.
TEST_F(EhoptTest, UnknownAdvanceIsSizedAndConvertedDuringRelaxation) {
  const relaxed_case cases[] = {
      {4, 12, 0, {0x43}},
      {1, 300, 2, {0x03, 0x01, 0x2c}},
      {4, 300, 1, {0x02, 75}},
      {4, 6, 4, {0x04, 0, 0, 0, 6}},
  };
  for (const relaxed_case &c : cases) {
    TearDown();
    SetUp();
    std::string text = code(c.delta);
    std::string source = frame(".eh_frame", c.factor, "", "", "\t.byte 4\n\t.4byte .L2-.LFB\n") + text;
    EXPECT_EQ(assemble(source), "");
    tarn_section *eh_frame = tarn_find_section(output_descriptor, ".eh_frame");
    frag *advance = nullptr;
    for (frag *f : section_frags(eh_frame))
      if (f->type == frag_cfa) advance = f;
    ASSERT_NE(advance, nullptr) << "delta " << c.delta;
    EXPECT_EQ(ehopt_estimate_advance(advance), c.size);
    EXPECT_EQ(ehopt_relax_advance(advance), 0);
    eh_frame_convert_frag(advance);
    EXPECT_EQ(advance->type, static_cast<uint32_t>(frag_fill));
    EXPECT_EQ(fde_instructions(".eh_frame", CIE_SIZE_EMPTY, FDE_HEADER), followed_by_rest(c.expected))
        << "factor " << c.factor << " delta " << c.delta;
  }
}

}  // namespace
