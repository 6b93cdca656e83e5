/*
 * Drives the relocation engine one entry at a time over a 16-byte section that starts zeroed, then
 * compares the status, the patched bytes and the entry. A final link passes no output descriptor
 * and folds symbol and addend into the contents; a relocatable link passes one and rebases the
 * entry onto the output section instead. Later tests call the install, apply and lookup functions
 * directly. A fresh fixture per test or table case keeps one patch from showing in the next.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "reloc_fixture.h"
#include "tarn/error.h"

namespace {

const tarn_reloc_howto addr32 =
    make_howto(TARN_RELOC_SIZE_4, 32, TARN_OVERFLOW_BITFIELD, 0xffffffff);
const tarn_reloc_howto addr16 = make_howto(TARN_RELOC_SIZE_2, 16, TARN_OVERFLOW_SIGNED, 0xffff);
// The mask 0x3fffffc covers bits 2 to 25, so the six opcode bits above and the two bits below
// survive a patch.
const tarn_reloc_howto rel24 =
    make_howto(TARN_RELOC_SIZE_4, 26, TARN_OVERFLOW_SIGNED, 0x3fffffc, true);
// The field is four bytes wide but its mask is empty, so an entry may stand at the very end of a
// section.
const tarn_reloc_howto nothing32 = make_howto(TARN_RELOC_SIZE_4, 32, TARN_OVERFLOW_BITFIELD, 0);
const tarn_reloc_howto no_field = make_howto(TARN_RELOC_SIZE_NONE, 0, TARN_OVERFLOW_NONE, 0xff);

TEST(RelocEngine, FinalLinkWritesTheSymbolAddress) {
  reloc_fixture f;
  tarn_reloc_entry e = f.entry(&addr32, 4, 0x10);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_OK);
  EXPECT_EQ(f.word(4), reloc_fixture::symbol_address + 0x10);
  EXPECT_EQ(e.addend, 0u);
  EXPECT_EQ(e.address, 4u);
}

TEST(RelocEngine, PcRelativeBranchCountsFromThePlace) {
  reloc_fixture f;
  tarn_put_be32(0x48000001, f.contents.data() + 8);
  tarn_reloc_entry e = f.entry(&rel24, 8);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_OK);
  // The place is where the field ends up in the output, not its input offset: 0x10000 + 0x100 + 8
  // is 0x10108.
  uint32_t place = reloc_fixture::text_out_vma + reloc_fixture::text_offset + 8;
  EXPECT_EQ(f.word(8), 0x48000001 | ((reloc_fixture::symbol_address - place) & 0x3fffffc));
}

TEST(RelocEngine, OverflowIsReportedWithTheFieldWritten) {
  reloc_fixture f;
  tarn_reloc_entry e = f.entry(&addr16, 2);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_OVERFLOW);
  // The overflow status does not mean untouched contents: the low 16 bits of the address are
  // stored all the same.
  EXPECT_EQ(f.half(2), reloc_fixture::symbol_address & 0xffff);
}

TEST(RelocEngine, UndefinedSymbolInAFinalLink) {
  reloc_fixture f;
  f.symbol.section = &tarn_undefined_section;
  f.symbol.value = 0;
  tarn_reloc_entry e = f.entry(&addr32, 0, 0x1234);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_UNDEFINED);
  // The missing symbol counts as 0, so the addend alone lands in the field even though the status
  // is an error.
  EXPECT_EQ(f.word(0), 0x1234u);

  // A weak symbol may stay undefined in a final link, so the same kind of entry now succeeds.
  f.symbol.flags |= TARN_SYM_WEAK;
  tarn_reloc_entry weak = f.entry(&addr32, 4);
  EXPECT_EQ(f.perform(weak), TARN_RSTAT_OK);
}

// An entry the reader could not describe is refused with a message, never
// applied blind.
TEST(RelocEngine, UndescribedTypeIsRefused) {
  reloc_fixture f;
  tarn_reloc_entry e = f.entry(nullptr, 0, 0x10);
  const char *message = nullptr;
  EXPECT_EQ(tarn_perform_relocation(&f.input, &e, f.contents.data(), &f.text, nullptr, &message),
            TARN_RSTAT_DANGEROUS);
  EXPECT_STREQ(message, "unsupported relocation type");
  EXPECT_EQ(f.word(0), 0u);
}

TEST(RelocEngine, FieldMustLieWithinTheSection) {
  // In 16 bytes a four-byte field fits up to 12 and a two-byte one up to 14. The overflow at 14
  // still proves that the range test passed, as it comes from the value test.
  const struct {
    const tarn_reloc_howto *howto;
    uint32_t address;
    tarn_reloc_status expected;
  } cases[] = {
      {&addr32,    12, TARN_RSTAT_OK},
      {&addr32,    13, TARN_RSTAT_OUT_OF_RANGE},  // across the end
      {&addr32,    16, TARN_RSTAT_OUT_OF_RANGE},  // at the end
      {&addr32,    17, TARN_RSTAT_OUT_OF_RANGE},
      {&addr16,    14, TARN_RSTAT_OVERFLOW},
      {&addr16,    15, TARN_RSTAT_OUT_OF_RANGE},
      {&nothing32, 16, TARN_RSTAT_OK},            // writes no bits
      {&nothing32, 17, TARN_RSTAT_OUT_OF_RANGE},
      {&no_field,  16, TARN_RSTAT_OK},
      {&no_field,  17, TARN_RSTAT_OUT_OF_RANGE},
  };
  for (const auto &c : cases) {
    reloc_fixture f;
    // A nonzero pattern makes a stray write show, even a write of zeros.
    f.contents.fill(0xa5);
    auto before = f.contents;
    tarn_reloc_entry e = f.entry(c.howto, c.address);
    EXPECT_EQ(f.perform(e), c.expected) << c.howto->size << " at " << c.address;
    if (c.expected == TARN_RSTAT_OUT_OF_RANGE || c.howto->dst_mask == 0 ||
        c.howto->size == TARN_RELOC_SIZE_NONE)
      EXPECT_EQ(f.contents, before) << c.howto->size << " at " << c.address;
  }
}

TEST(RelocEngine, RelocatableLinkMovesTheEntry) {
  reloc_fixture f;
  tarn_descriptor output{};
  output.target = &f.vector;
  output.arch_info = f.input.arch_info;

  tarn_reloc_entry e = f.entry(&addr32, 4, 0x10);
  EXPECT_EQ(f.perform(e, &output), TARN_RSTAT_OK);
  EXPECT_EQ(e.address, 4 + reloc_fixture::text_offset);
  // Without the output section's address: the output relocation is
  // against that section.
  EXPECT_EQ(e.addend, reloc_fixture::data_offset + reloc_fixture::symbol_value + 0x10);
  // Without an in-place field the addend travels only in the entry, so the contents stay zero.
  EXPECT_EQ(f.word(4), 0u);

  // An absolute symbol moves with no section, so only the address is rebased and the addend stays
  // as it was.
  f.symbol.section = &tarn_absolute_section;
  tarn_reloc_entry absolute = f.entry(&addr32, 8, 0x10);
  EXPECT_EQ(f.perform(absolute, &output), TARN_RSTAT_OK);
  EXPECT_EQ(absolute.address, 8 + reloc_fixture::text_offset);
  EXPECT_EQ(absolute.addend, 0x10u);
}

TEST(RelocEngine, RelocatableLinkKeepsAnInPlaceAddendInTheContents) {
  reloc_fixture f;
  tarn_descriptor output{};
  output.target = &f.vector;
  output.arch_info = f.input.arch_info;
  tarn_reloc_howto inplace = addr32;
  inplace.partial_inplace = true;
  inplace.src_mask = 0xffffffff;
  tarn_put_be32(0x100, f.contents.data());

  tarn_reloc_entry e = f.entry(&inplace, 0);
  EXPECT_EQ(f.perform(e, &output), TARN_RSTAT_OK);
  // Unlike the plain case, this addend includes the output section's address, and the same amount
  // is added to the 0x100 already stored.
  EXPECT_EQ(e.addend, reloc_fixture::symbol_address);
  EXPECT_EQ(f.word(0), 0x100 + reloc_fixture::symbol_address);
}

TEST(RelocEngine, UnsupportedFieldSize) {
  reloc_fixture f;
  tarn_reloc_howto sixteen_bytes = make_howto(TARN_RELOC_SIZE_16, 32, TARN_OVERFLOW_NONE, 0xff);
  tarn_reloc_entry e = f.entry(&sixteen_bytes, 0);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_NOT_SUPPORTED);
}

TEST(RelocEngine, InstallIntoPartOfAnOutputSection) {
  reloc_fixture f;
  tarn_reloc_howto inplace = addr32;
  inplace.partial_inplace = true;
  inplace.src_mask = 0xffffffff;
  tarn_put_be32(0x10, f.contents.data() + 8);
  const char *message = nullptr;

  // The buffer starts at offset 4 of the section.
  tarn_reloc_entry e = f.entry(&inplace, 8);
  // The entry's address counts from the section start and the buffer from offset 4, so address 8
  // patches the fifth byte of the buffer onwards.
  EXPECT_EQ(tarn_install_relocation(&f.input, &e, f.contents.data() + 4, 4, &f.text, &message),
            TARN_RSTAT_OK);
  EXPECT_EQ(f.word(8), 0x10 + reloc_fixture::symbol_address);
  EXPECT_EQ(e.address, 8 + reloc_fixture::text_offset);

  tarn_reloc_entry plain = f.entry(&addr32, 12, 4);
  EXPECT_EQ(tarn_install_relocation(&f.input, &plain, f.contents.data() + 4, 4, &f.text, &message),
            TARN_RSTAT_OK);
  EXPECT_EQ(plain.addend, reloc_fixture::data_offset + reloc_fixture::symbol_value + 4);
  EXPECT_EQ(f.word(12), 0u);

  tarn_reloc_entry beyond = f.entry(&inplace, 14);
  EXPECT_EQ(tarn_install_relocation(&f.input, &beyond, f.contents.data() + 4, 4, &f.text, &message),
            TARN_RSTAT_OUT_OF_RANGE);
}

TEST(RelocEngine, ApplyFinalRelocation) {
  reloc_fixture f;
  f.contents.fill(0);
  EXPECT_EQ(_tarn_apply_final_relocation(&addr32, &f.input, &f.text, f.contents.data(), 12,
                                         0x1000, 0x20),
            TARN_RSTAT_OK);
  EXPECT_EQ(f.word(12), 0x1020u);
  EXPECT_EQ(_tarn_apply_final_relocation(&rel24, &f.input, &f.text, f.contents.data(), 0,
                                         0x10200, 0),
            TARN_RSTAT_OK);
  EXPECT_EQ(f.word(0), 0x100u);  // 0x10200 - (0x10000 + 0x100) - 0

  auto before = f.contents;
  EXPECT_EQ(_tarn_apply_final_relocation(&addr32, &f.input, &f.text, f.contents.data(), 14, 1, 0),
            TARN_RSTAT_OUT_OF_RANGE);
  // Bytes 14 to 17 would cross the end, so nothing is written, not even the part that fits.
  EXPECT_EQ(f.contents, before);
}

// The handler gets no context argument, so it counts through a variable outside the test, which
// has to be reset before use.
int assertions_seen;
void count_assertions(const char *, ...) { ++assertions_seen; }

TEST(RelocEngine, DefaultLookupKnowsOnlyConstructorWords) {
  reloc_fixture f;
  f.vector.lookup_howto = _tarn_default_lookup_howto;
  tarn_error_handler previous = tarn_install_error_handler(count_assertions);
  assertions_seen = 0;

  const tarn_reloc_howto *ctor = tarn_lookup_howto(&f.input, TARN_RELOC_CTOR);
  ASSERT_NE(ctor, nullptr);
  EXPECT_STREQ(ctor->name, "VRT32");
  EXPECT_EQ(tarn_get_reloc_size(ctor), 4u);
  EXPECT_EQ(ctor->bitsize, 32u);
  EXPECT_EQ(ctor->complain_on_overflow, TARN_OVERFLOW_BITFIELD);
  EXPECT_EQ(ctor->dst_mask, 0xffffffffu);
  EXPECT_EQ(assertions_seen, 0);

  EXPECT_EQ(tarn_lookup_howto(&f.input, TARN_RELOC_32), nullptr);
  EXPECT_EQ(assertions_seen, 1);

  // With a 64-bit architecture the 32-bit howto is still returned, but with a second report, so a
  // non-null result alone does not mean a match.
  f.input.arch_info = tarn_lookup_arch(TARN_ARCH_POWERPC, 64);
  EXPECT_EQ(tarn_lookup_howto(&f.input, TARN_RELOC_CTOR), ctor);
  EXPECT_EQ(assertions_seen, 2);

  // The handler is shared by the process; left in place it would swallow the reports of later
  // tests.
  tarn_install_error_handler(previous);
}

TEST(RelocEngine, SectionRelocationsNeedAnObject) {
  reloc_fixture f;
  tarn_section section{};
  EXPECT_EQ(tarn_reloc_buffer_size(&f.input, &section), 0);
  f.input.format = TARN_FORMAT_ARCHIVE;
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_EQ(tarn_reloc_buffer_size(&f.input, &section), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  EXPECT_EQ(tarn_load_section_relocs(&f.input, &section, nullptr, nullptr), -1);

  tarn_reloc_entry e = f.entry(&addr32, 0);
  tarn_reloc_entry *list[] = {&e, nullptr};
  // The section keeps the caller's array itself, not a copy, so the list has to outlive that use.
  // The null at its end is not counted.
  tarn_set_section_relocs(&f.input, &section, list, 1);
  EXPECT_EQ(section.output_relocations, list);
  EXPECT_EQ(section.reloc_count, 1u);
}

}  // namespace
