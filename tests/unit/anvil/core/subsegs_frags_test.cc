// Subsections, frag chains and fragments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "anvil/frags.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "assembler-fixture.h"
#include "tarn/section.h"
#include "util/object-stack.h"

namespace {

using SubsegsTest = AssemblerTest;

// Counts the frag chains of one section. All sections share the single list frchain_list, with one
// chain for each subsection in use, so the list has to be filtered by section.
int frchains_of(tarn_section *section) {
  int count = 0;
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next)
    if (chain->section == section) ++count;
  return count;
}

TEST_F(SubsegsTest, SubsectionsJoinInAscendingOrder) {
  assemble(".text 5\n.byte 5\n.text 2\n.byte 2\n.text 5\n.byte 55\n");
  // Subsection 0 existed already; 5 and 2 make two more, not three.
  EXPECT_EQ(frchains_of(text_section), 3);
  // The order follows the subsection numbers, not the source: 2 comes before 5 although it was
  // written later, and the second visit to 5 continues after its first byte.
  EXPECT_EQ(section_bytes(text_section), bytes_of({2, 5, 55}));
  EXPECT_EQ(current_subsection, 5u);
  EXPECT_EQ(section_info_of(text_section)->first_frchain->subsection, 0u);
}

TEST_F(SubsegsTest, SwitchingToTheCurrentPairChangesNothing) {
  frag *before = current_frag;
  // The address serves only as a value that is not null. A switch to the section and subsection
  // already in use keeps the frag but still clears this pointer.
  mri_common_symbol = &absolute_symbol;
  subseg_switch(text_section, 0);
  EXPECT_EQ(current_frag, before);
  EXPECT_EQ(mri_common_symbol, nullptr);
}

TEST_F(SubsegsTest, AbsoluteSectionRefusesData) {
  subseg_switch(absolute_section, 0);
  // The absolute section has no contents, so current_frag points to the shared zero_frag, which
  // must not receive data.
  EXPECT_EQ(current_frag, &zero_frag);
  testing::internal::CaptureStderr();
  // After the error the assembler moves to the text section, so that the request is met from a
  // real frag.
  frag_reserve(2);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: attempt to allocate data in absolute section"), std::string::npos);
  EXPECT_EQ(current_section, text_section);
}

// Only the last subsection of a code section pads to the section's
// alignment; a data section ends with its contents.
TEST_F(SubsegsTest, FinishingPadsOnlyTheLastSubsectionOfCode) {
  // Both sections get the same shape: two subsections, with an alignment of power 3 in the second.
  // Any difference after finishing therefore comes from the kind of section.
  assemble(".text\n.byte 1\n.text 1\n.byte 2\n.p2align 3\n"
           ".data\n.byte 1\n.data 1\n.byte 2\n.p2align 3\n");
  subseg_finish_all();
  struct expected_padding {
    tarn_section *section;
    frag_type align_type;
    int last_power;
  };
  for (const expected_padding &row : {expected_padding{text_section, frag_align_code, 3},
                                      expected_padding{data_section, frag_align, 0}}) {
    std::vector<frchain *> chains;
    for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next)
      if (chain->section == row.section) chains.push_back(chain);
    ASSERT_EQ(chains.size(), 2u);
    // Each chain ends with an alignment frag and an empty fill frag.
    frag *pad0 = chains[0]->first_frag;
    EXPECT_EQ(pad0->type, row.align_type);
    EXPECT_EQ(pad0->offset, 0);
    EXPECT_EQ(chains[0]->last_frag->type, frag_fill);
    EXPECT_EQ(chains[0]->last_frag->fixed_size, 0);
    // The chain of subsection 1 begins with the frag of its own .p2align. The padding added by
    // finishing is the frag just before the last one, so the walk stops there.
    frag *f = chains[1]->first_frag;
    while (f->next != chains[1]->last_frag) f = f->next;
    EXPECT_EQ(f->type, row.align_type);
    EXPECT_EQ(f->offset, row.last_power) << row.section->name;
  }
}

TEST_F(SubsegsTest, NoPaddingAfterErrors) {
  assemble(".data\n.p2align 3\n.err\n");
  subseg_finish_all();
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next) {
    if (chain->section != data_section) continue;
    // The first frag was closed by the .p2align in the source, so the alignment made by finishing
    // is in the second.
    frag *f = chain->first_frag->next;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, frag_align);
    EXPECT_EQ(f->offset, 0);
  }
}

using FragsTest = AssemblerTest;

TEST_F(FragsTest, CloseVariableAfterData) {
  uint8_t *p = frag_reserve(5);
  for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(i);
  frag *first = current_frag;
  // Closing a frag seals what was reserved as its fixed part, adds the variable part and makes a
  // new empty frag current and last in the chain. The five bytes thus stay with the old frag.
  frag_close_variable(frag_align, 1, 1, 0, nullptr, 3, nullptr);
  EXPECT_EQ(first->fixed_size, 5);
  EXPECT_EQ(first->variable_size, 1);
  EXPECT_EQ(first->offset, 3);
  EXPECT_EQ(first->next, current_frag);
  EXPECT_EQ(frag_current_offset(), 0);
  EXPECT_EQ(current_frchain->last_frag, current_frag);
}

TEST_F(FragsTest, AbsoluteAlignmentHonoursMaximumSkip) {
  subseg_switch(absolute_section, 0);
  absolute_location = 5;
  // From 5 to 8 takes 3 bytes, above the limit of 1, so nothing moves. In the second call a limit
  // of 0 means no limit.
  frag_align_byte(2, 0, 1);
  EXPECT_EQ(absolute_location, 5);
  frag_align_byte(2, 0, 0);
  EXPECT_EQ(absolute_location, 8);
}

TEST_F(FragsTest, LargeRequestsGetAChunkOfTheirOwn) {
  uint8_t *small = frag_reserve(3);
  small[0] = 0xab;
  frag *first = current_frag;
  // The request of 12216 bytes opens a new frag. The first frag ends at its 3 bytes, and these
  // must not move, since callers hold pointers into frags.
  size_t big = 3 * 4072;
  uint8_t *p = frag_reserve(big);
  memset(p, 0xcd, big);
  EXPECT_NE(current_frag, first);
  EXPECT_EQ(first->bytes()[0], 0xab);
  EXPECT_EQ(first->fixed_size, 3);
  EXPECT_EQ(frag_current_offset(), static_cast<int32_t>(big));
  std::vector<uint8_t> bytes = section_bytes(text_section);
  ASSERT_EQ(bytes.size(), big + 3);
  // The joined contents go on directly after the 3 small bytes, with no gap between the frags.
  EXPECT_EQ(bytes[3], 0xcd);
  EXPECT_EQ(bytes.back(), 0xcd);
}

TEST_F(FragsTest, PutByteOpensNewFragsAsNeeded) {
  // The pattern repeats every 256 bytes, so a byte lost or doubled where one frag follows another
  // would shift what comes after and show in the comparison.
  for (int i = 0; i < 10000; ++i) frag_put_byte(i & 0xff);
  std::vector<uint8_t> bytes = section_bytes(text_section);
  ASSERT_EQ(bytes.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(bytes[i], i & 0xff) << i;
}

}  // namespace
