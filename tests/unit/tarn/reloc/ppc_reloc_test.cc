/*
 * Checks the PowerPC howto table row by row against the columns listed here, then its row order
 * and the three ways in: by type number, by generic code and by the info word of an entry. The
 * last tests run rows through the relocation engine to check the special functions: one adds a
 * carry to the addend and lets the engine go on, another refuses thread-local rows in a final
 * link.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "reloc_fixture.h"
#include "tarn/elf32-ppc.h"

namespace {

// Stands for a howto's special function, so the table below can name it in one word; special_of
// turns it into the pointer.
enum special_kind { GENERIC, HA, TLS, NO_FUNCTION };

// The PowerPC relocation rows as the ABI groups them: rows of one group
// share every column but type and name.
struct row_group {
  std::vector<std::pair<unsigned, const char *>> rows;
  // Bytes touched, which can exceed the field: R_PPC_EMB_SDA21 sits in a four-byte word but fills
  // 16 bits.
  unsigned bytes;
  unsigned bits;
  unsigned rightshift;
  bool pc_relative;
  tarn_overflow_mode overflow;
  // The bits the engine may change; 0 means the row patches nothing, as for R_PPC_COPY.
  uint32_t dst_mask;
  // Not implied by pc_relative: R_PPC_EMB_RELSDA has the one without the other.
  bool pcrel_offset;
  special_kind special;
};

constexpr auto BITFIELD = TARN_OVERFLOW_BITFIELD;
constexpr auto SIGNED = TARN_OVERFLOW_SIGNED;
constexpr auto NONE = TARN_OVERFLOW_NONE;

// The low-half rows have no overflow check because cutting off the upper bits is their purpose,
// and the branch masks 0x3fffffc and 0xfffc leave out the two lowest instruction bits.
// Thread-local _HA rows sit with the _HI ones, as their special function is the refusal and not
// the carry. Moving a row to another group changes all the columns expected of it.
const std::vector<row_group> expected_groups = {
    {{{0, "R_PPC_NONE"}, {19, "R_PPC_COPY"}, {21, "R_PPC_JMP_SLOT"}, {27, "R_PPC_PLT32"}},
     4, 32, 0, false, BITFIELD, 0, false, GENERIC},
    {{{1, "R_PPC_ADDR32"}, {20, "R_PPC_GLOB_DAT"}, {22, "R_PPC_RELATIVE"}, {24, "R_PPC_UADDR32"},
      {101, "R_PPC_EMB_NADDR32"}},
     4, 32, 0, false, BITFIELD, 0xffffffff, false, GENERIC},
    {{{2, "R_PPC_ADDR24"}}, 4, 26, 0, false, BITFIELD, 0x3fffffc, false, GENERIC},
    {{{3, "R_PPC_ADDR16"}, {25, "R_PPC_UADDR16"}, {33, "R_PPC_SECTOFF"}, {102, "R_PPC_EMB_NADDR16"},
      {106, "R_PPC_EMB_SDAI16"}, {107, "R_PPC_EMB_SDA2I16"}},
     2, 16, 0, false, BITFIELD, 0xffff, false, GENERIC},
    {{{4, "R_PPC_ADDR16_LO"}, {15, "R_PPC_GOT16_LO"}, {29, "R_PPC_PLT16_LO"},
      {34, "R_PPC_SECTOFF_LO"}, {103, "R_PPC_EMB_ADDR16_LO"}},
     2, 16, 0, false, NONE, 0xffff, false, GENERIC},
    {{{5, "R_PPC_ADDR16_HI"}, {104, "R_PPC_EMB_NADDR16_HI"}},
     2, 16, 16, false, NONE, 0xffff, false, GENERIC},
    {{{6, "R_PPC_ADDR16_HA"}, {105, "R_PPC_EMB_NADDR16_HA"}},
     2, 16, 16, false, NONE, 0xffff, false, HA},
    {{{7, "R_PPC_ADDR14"}, {8, "R_PPC_ADDR14_BRTAKEN"}, {9, "R_PPC_ADDR14_BRNTAKEN"}},
     4, 16, 0, false, BITFIELD, 0xfffc, false, GENERIC},
    {{{10, "R_PPC_REL24"}, {18, "R_PPC_PLTREL24"}, {23, "R_PPC_LOCAL24PC"}},
     4, 26, 0, true, SIGNED, 0x3fffffc, true, GENERIC},
    {{{11, "R_PPC_REL14"}, {12, "R_PPC_REL14_BRTAKEN"}, {13, "R_PPC_REL14_BRNTAKEN"}},
     4, 16, 0, true, SIGNED, 0xfffc, true, GENERIC},
    {{{14, "R_PPC_GOT16"}, {32, "R_PPC_SDAREL16"}, {108, "R_PPC_EMB_SDA2REL"}, {255, "R_PPC_TOC16"}},
     2, 16, 0, false, SIGNED, 0xffff, false, GENERIC},
    {{{16, "R_PPC_GOT16_HI"}, {30, "R_PPC_PLT16_HI"}, {35, "R_PPC_SECTOFF_HI"}},
     2, 16, 16, false, BITFIELD, 0xffff, false, GENERIC},
    {{{17, "R_PPC_GOT16_HA"}, {31, "R_PPC_PLT16_HA"}, {36, "R_PPC_SECTOFF_HA"}},
     2, 16, 16, false, BITFIELD, 0xffff, false, HA},
    {{{26, "R_PPC_REL32"}}, 4, 32, 0, true, BITFIELD, 0xffffffff, true, GENERIC},
    {{{28, "R_PPC_PLTREL32"}}, 4, 32, 0, true, BITFIELD, 0, true, GENERIC},
    {{{67, "R_PPC_TLS"}}, 4, 32, 0, false, NONE, 0, false, GENERIC},
    {{{68, "R_PPC_DTPMOD32"}, {73, "R_PPC_TPREL32"}, {78, "R_PPC_DTPREL32"}},
     4, 32, 0, false, NONE, 0xffffffff, false, TLS},
    {{{69, "R_PPC_TPREL16"}, {74, "R_PPC_DTPREL16"}, {79, "R_PPC_GOT_TLSGD16"},
      {83, "R_PPC_GOT_TLSLD16"}, {87, "R_PPC_GOT_TPREL16"}, {91, "R_PPC_GOT_DTPREL16"}},
     2, 16, 0, false, SIGNED, 0xffff, false, TLS},
    {{{70, "R_PPC_TPREL16_LO"}, {75, "R_PPC_DTPREL16_LO"}, {80, "R_PPC_GOT_TLSGD16_LO"},
      {84, "R_PPC_GOT_TLSLD16_LO"}, {88, "R_PPC_GOT_TPREL16_LO"}, {92, "R_PPC_GOT_DTPREL16_LO"}},
     2, 16, 0, false, NONE, 0xffff, false, TLS},
    {{{71, "R_PPC_TPREL16_HI"}, {72, "R_PPC_TPREL16_HA"}, {76, "R_PPC_DTPREL16_HI"},
      {77, "R_PPC_DTPREL16_HA"}, {81, "R_PPC_GOT_TLSGD16_HI"}, {82, "R_PPC_GOT_TLSGD16_HA"},
      {85, "R_PPC_GOT_TLSLD16_HI"}, {86, "R_PPC_GOT_TLSLD16_HA"}, {89, "R_PPC_GOT_TPREL16_HI"},
      {90, "R_PPC_GOT_TPREL16_HA"}, {93, "R_PPC_GOT_DTPREL16_HI"}, {94, "R_PPC_GOT_DTPREL16_HA"}},
     2, 16, 16, false, NONE, 0xffff, false, TLS},
    {{{109, "R_PPC_EMB_SDA21"}}, 4, 16, 0, false, SIGNED, 0xffff, false, GENERIC},
    {{{116, "R_PPC_EMB_RELSDA"}}, 2, 16, 0, true, SIGNED, 0xffff, false, GENERIC},
    {{{253, "R_PPC_GNU_VTINHERIT"}, {254, "R_PPC_GNU_VTENTRY"}},
     1, 0, 0, false, NONE, 0, false, NO_FUNCTION},
};

tarn_reloc_special_function special_of(special_kind kind) {
  switch (kind) {
    case GENERIC: return tarn_elf_generic_reloc;
    case HA: return ppc_elf_ha_adjust_reloc;
    case TLS: return ppc_elf_refuse_tls_reloc;
    case NO_FUNCTION: return nullptr;
  }
  return nullptr;
}

TEST(PpcRelocTable, EveryRowMatchesTheAbi) {
  std::set<unsigned> typed;
  for (const row_group &group : expected_groups) {
    for (const auto &[type, name] : group.rows) {
      // The set serves twice: its size catches a type listed twice, and the types not in it must
      // have no howto.
      typed.insert(type);
      const tarn_reloc_howto *howto = ppc_elf_howto_for_type(type);
      ASSERT_NE(howto, nullptr) << name;
      EXPECT_EQ(howto->type, type) << name;
      EXPECT_STREQ(howto->name, name) << type;
      EXPECT_EQ(tarn_get_reloc_size(howto), group.bytes) << name;
      EXPECT_EQ(howto->bitsize, group.bits) << name;
      EXPECT_EQ(howto->rightshift, group.rightshift) << name;
      EXPECT_EQ(howto->pc_relative, group.pc_relative) << name;
      EXPECT_EQ(howto->complain_on_overflow, group.overflow) << name;
      EXPECT_EQ(howto->dst_mask, group.dst_mask) << name;
      EXPECT_EQ(howto->pcrel_offset, group.pcrel_offset) << name;
      EXPECT_EQ(howto->special_function, special_of(group.special)) << name;
      EXPECT_EQ(howto->bitpos, 0u) << name;
      // No row keeps an addend in the section contents; it comes from the entry, so the source
      // mask is 0 throughout.
      EXPECT_FALSE(howto->partial_inplace) << name;
      EXPECT_EQ(howto->src_mask, 0u) << name;
    }
  }
  EXPECT_EQ(typed.size(), 78u);
  // Gaps such as 37 to 66 must give null and not a neighbouring row; 256 is the first number that
  // a one-byte type cannot hold.
  for (unsigned type = 0; type < 256; ++type)
    if (!typed.count(type)) EXPECT_EQ(ppc_elf_howto_for_type(type), nullptr) << type;
  EXPECT_EQ(ppc_elf_howto_for_type(256), nullptr);
}

TEST(PpcRelocTable, RowsStandInAbiGroupOrder) {
  std::vector<unsigned> order;
  for (unsigned t = 0; t <= 36; ++t) order.push_back(t);
  // The thread-local rows do not run in numeric order, so a row's position is not its type: index
  // 37 holds type 67.
  for (unsigned t : {67, 68, 78, 74, 75, 76, 77, 73, 69, 70, 71, 72}) order.push_back(t);
  for (unsigned t = 79; t <= 86; ++t) order.push_back(t);
  for (unsigned t : {91, 92, 93, 94, 87, 88, 89, 90}) order.push_back(t);
  for (unsigned t = 101; t <= 109; ++t) order.push_back(t);
  for (unsigned t : {116, 253, 254, 255}) order.push_back(t);

  std::span<const tarn_reloc_howto> rows = ppc_elf_howto_rows();
  ASSERT_EQ(rows.size(), order.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].type, order[i]) << i;
}

TEST(PpcRelocTable, CodesMapOntoTypes) {
  // Codes may share a row, as TARN_RELOC_32 and TARN_RELOC_CTOR both give type 1.
  const std::map<int, unsigned> mapped = {
      {TARN_RELOC_NONE, 0}, {TARN_RELOC_32, 1}, {TARN_RELOC_CTOR, 1}, {TARN_RELOC_PPC_BA26, 2},
      {TARN_RELOC_16, 3}, {TARN_RELOC_LO16, 4}, {TARN_RELOC_HI16, 5}, {TARN_RELOC_HI16_S, 6},
      {TARN_RELOC_PPC_BA16, 7}, {TARN_RELOC_PPC_BA16_BRTAKEN, 8},
      {TARN_RELOC_PPC_BA16_BRNTAKEN, 9}, {TARN_RELOC_PPC_B26, 10}, {TARN_RELOC_PPC_B16, 11},
      {TARN_RELOC_PPC_B16_BRTAKEN, 12}, {TARN_RELOC_PPC_B16_BRNTAKEN, 13},
      {TARN_RELOC_16_GOTOFF, 14}, {TARN_RELOC_LO16_GOTOFF, 15}, {TARN_RELOC_HI16_GOTOFF, 16},
      {TARN_RELOC_HI16_S_GOTOFF, 17}, {TARN_RELOC_24_PLT_PCREL, 18}, {TARN_RELOC_PPC_COPY, 19},
      {TARN_RELOC_PPC_GLOB_DAT, 20}, {TARN_RELOC_PPC_LOCAL24PC, 23}, {TARN_RELOC_32_PCREL, 26},
      {TARN_RELOC_32_PLTOFF, 27}, {TARN_RELOC_32_PLT_PCREL, 28}, {TARN_RELOC_LO16_PLTOFF, 29},
      {TARN_RELOC_HI16_PLTOFF, 30}, {TARN_RELOC_HI16_S_PLTOFF, 31}, {TARN_RELOC_GPREL16, 32},
      {TARN_RELOC_16_BASEREL, 33}, {TARN_RELOC_LO16_BASEREL, 34}, {TARN_RELOC_HI16_BASEREL, 35},
      {TARN_RELOC_HI16_S_BASEREL, 36}, {TARN_RELOC_PPC_TOC16, 255},
      {TARN_RELOC_PPC_EMB_NADDR32, 101}, {TARN_RELOC_PPC_EMB_NADDR16, 102},
      {TARN_RELOC_PPC_EMB_NADDR16_LO, 103}, {TARN_RELOC_PPC_EMB_NADDR16_HI, 104},
      {TARN_RELOC_PPC_EMB_NADDR16_HA, 105}, {TARN_RELOC_PPC_EMB_SDAI16, 106},
      {TARN_RELOC_PPC_EMB_SDA2I16, 107}, {TARN_RELOC_PPC_EMB_SDA2REL, 108},
      {TARN_RELOC_PPC_EMB_SDA21, 109}, {TARN_RELOC_PPC_EMB_RELSDA, 116}, {TARN_RELOC_PPC_TLS, 67},
      {TARN_RELOC_PPC_DTPMOD, 68}, {TARN_RELOC_PPC_TPREL16, 69}, {TARN_RELOC_PPC_TPREL16_LO, 70},
      {TARN_RELOC_PPC_TPREL16_HI, 71}, {TARN_RELOC_PPC_TPREL16_HA, 72}, {TARN_RELOC_PPC_TPREL, 73},
      {TARN_RELOC_PPC_DTPREL16, 74}, {TARN_RELOC_PPC_DTPREL16_LO, 75},
      {TARN_RELOC_PPC_DTPREL16_HI, 76}, {TARN_RELOC_PPC_DTPREL16_HA, 77},
      {TARN_RELOC_PPC_DTPREL, 78}, {TARN_RELOC_PPC_GOT_TLSGD16, 79},
      {TARN_RELOC_PPC_GOT_TLSGD16_LO, 80}, {TARN_RELOC_PPC_GOT_TLSGD16_HI, 81},
      {TARN_RELOC_PPC_GOT_TLSGD16_HA, 82}, {TARN_RELOC_PPC_GOT_TLSLD16, 83},
      {TARN_RELOC_PPC_GOT_TLSLD16_LO, 84}, {TARN_RELOC_PPC_GOT_TLSLD16_HI, 85},
      {TARN_RELOC_PPC_GOT_TLSLD16_HA, 86}, {TARN_RELOC_PPC_GOT_TPREL16, 87},
      {TARN_RELOC_PPC_GOT_TPREL16_LO, 88}, {TARN_RELOC_PPC_GOT_TPREL16_HI, 89},
      {TARN_RELOC_PPC_GOT_TPREL16_HA, 90}, {TARN_RELOC_PPC_GOT_DTPREL16, 91},
      {TARN_RELOC_PPC_GOT_DTPREL16_LO, 92}, {TARN_RELOC_PPC_GOT_DTPREL16_HI, 93},
      {TARN_RELOC_PPC_GOT_DTPREL16_HA, 94}, {TARN_RELOC_VTABLE_INHERIT, 253},
      {TARN_RELOC_VTABLE_ENTRY, 254},
  };
  // Walking the whole code range, not just the map, also catches a code that gains a howto without
  // being listed here.
  for (int code = 0; code < TARN_RELOC_CODE_COUNT; ++code) {
    const tarn_reloc_howto *howto = ppc_elf_howto_for_code(nullptr, code);
    auto it = mapped.find(code);
    if (it == mapped.end()) {
      // Unmapped codes, and the embedded codes whose types 110 to 115 have
      // no row.
      EXPECT_EQ(howto, nullptr) << tarn_reloc_code_name(code);
    } else {
      ASSERT_NE(howto, nullptr) << tarn_reloc_code_name(code);
      EXPECT_EQ(howto->type, it->second) << tarn_reloc_code_name(code);
    }
  }
  EXPECT_EQ(ppc_elf_howto_for_code(nullptr, TARN_RELOC_PPC_EMB_MRKREF), nullptr);
  // Types 22 and 21 do have rows, but these two codes do not lead to them; the rows are found by
  // type.
  EXPECT_EQ(ppc_elf_howto_for_code(nullptr, TARN_RELOC_PPC_RELATIVE), nullptr);
  EXPECT_EQ(ppc_elf_howto_for_code(nullptr, TARN_RELOC_PPC_JMP_SLOT), nullptr);
}

TEST(PpcRelocTable, RelaInfoAndDynamicClass) {
  tarn_reloc_entry entry{};
  ppc_elf_set_howto_from_info(&entry, 0x1201);  // symbol 0x12, R_PPC_ADDR32
  ASSERT_NE(entry.howto, nullptr);
  EXPECT_STREQ(entry.howto->name, "R_PPC_ADDR32");
  // The old howto is overwritten with null, so an unknown type cannot keep the row of the call
  // before; 0x25 is 37.
  ppc_elf_set_howto_from_info(&entry, 0x1225);  // type 37 has no row
  EXPECT_EQ(entry.howto, nullptr);

  // The 0x500 puts symbol 5 in the upper bits to show that only the type counts.
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(0x500 | R_PPC_RELATIVE), PPC_RELOC_CLASS_RELATIVE);
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(0x500 | R_PPC_JMP_SLOT), PPC_RELOC_CLASS_PLT);
  // The 24-bit branch types, absolute and relative, are classed with the PLT entries, not as
  // normal.
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(R_PPC_ADDR24), PPC_RELOC_CLASS_PLT);
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(R_PPC_REL24), PPC_RELOC_CLASS_PLT);
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(R_PPC_COPY), PPC_RELOC_CLASS_COPY);
  EXPECT_EQ(ppc_elf_dynamic_reloc_class_of(R_PPC_ADDR32), PPC_RELOC_CLASS_NORMAL);
}

// The low half is later added as a signed number, so the high half must be one larger when bit 15
// is set: 0x18000 is 2 * 0x10000 - 0x8000.
TEST(PpcRelocTable, HighAdjustedCarriesBit15) {
  // The value is symbol plus addend. In the third case the symbol alone is 0x10000 with bit 15
  // clear, so the test must be on the sum. In the last one the carry wraps at 32 bits: 0xffff8000
  // + 0x10000 is 0x8000, whose high half is 0.
  const struct {
    uint32_t value;
    uint32_t addend;
    uint32_t adjusted_addend;
    uint16_t field;
  } cases[] = {
      {0x18000, 0, 0x10000, 0x0002},
      {0x17fff, 0, 0, 0x0001},
      {0x18000, 0x8000, 0x18000, 0x0002},
      {0xffff8000, 0, 0x10000, 0x0000},
  };
  const tarn_reloc_howto *ha = ppc_elf_howto_for_type(R_PPC_ADDR16_HA);
  for (const auto &c : cases) {
    reloc_fixture f;
    // An absolute symbol brings no section address in, so the sum is exactly the value of the
    // case.
    f.symbol.section = &tarn_absolute_section;
    f.symbol.value = c.value - c.addend;
    tarn_reloc_entry e = f.entry(ha, 2, c.addend);
    // Called by itself, the function raises the addend by 0x10000 or leaves it, and its CONTINUE
    // leaves shifting and storing to the engine.
    EXPECT_EQ(ppc_elf_ha_adjust_reloc(&f.input, &e, &f.symbol, f.contents.data(), &f.text,
                                      nullptr, nullptr),
              TARN_RSTAT_CONTINUE);
    EXPECT_EQ(e.addend, c.adjusted_addend) << std::hex << c.value;

    // A new entry is needed, because the first one may already hold the carry and would get it
    // twice.
    tarn_reloc_entry applied = f.entry(ha, 2, c.addend);
    EXPECT_EQ(f.perform(applied), TARN_RSTAT_OK);
    EXPECT_EQ(f.half(2), c.field) << std::hex << c.value;
  }
}

TEST(PpcRelocTable, HighAdjustedRefusesAFieldPastTheEnd) {
  reloc_fixture f;
  const tarn_reloc_howto *ha = ppc_elf_howto_for_type(R_PPC_ADDR16_HA);
  // 15 + 2 is 17, past the 16 bytes. The addend must come back unchanged, so a refused entry
  // carries no half-done adjustment.
  tarn_reloc_entry e = f.entry(ha, 15, 0x8000);
  EXPECT_EQ(f.perform(e), TARN_RSTAT_OUT_OF_RANGE);
  EXPECT_EQ(e.addend, 0x8000u);

  tarn_descriptor output{};
  output.target = &f.vector;
  tarn_reloc_entry moved = f.entry(ha, 4);
  EXPECT_EQ(f.perform(moved, &output), TARN_RSTAT_OK);
  EXPECT_EQ(moved.address, 4 + reloc_fixture::text_offset);
}

TEST(PpcRelocTable, ThreadLocalNeedsThePowerPcLinker) {
  reloc_fixture f;
  const tarn_reloc_howto *tprel = ppc_elf_howto_for_type(R_PPC_TPREL16);
  tarn_reloc_entry e = f.entry(tprel, 0);
  const char *message = nullptr;
  // In a final link the refusal comes with the relocation's name in the message, and the field
  // stays zero.
  EXPECT_EQ(tarn_perform_relocation(&f.input, &e, f.contents.data(), &f.text, nullptr, &message),
            TARN_RSTAT_DANGEROUS);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "generic linker can't handle R_PPC_TPREL16");
  EXPECT_EQ(f.half(0), 0);

  // Passing the entry on needs no thread-local value, so a relocatable link accepts the same row
  // and moves its address.
  tarn_descriptor output{};
  output.target = &f.vector;
  tarn_reloc_entry relocatable = f.entry(tprel, 4);
  EXPECT_EQ(f.perform(relocatable, &output), TARN_RSTAT_OK);
  EXPECT_EQ(relocatable.address, 4 + reloc_fixture::text_offset);
}

TEST(PpcRelocTable, NoneAndBranchThroughTheEngine) {
  reloc_fixture f;
  f.contents.fill(0x11);
  auto before = f.contents;
  // The row's mask is 0, so an entry at offset 16, just past the last byte, is accepted and writes
  // nothing.
  tarn_reloc_entry none = f.entry(ppc_elf_howto_for_type(R_PPC_NONE), 16);
  EXPECT_EQ(f.perform(none), TARN_RSTAT_OK);
  EXPECT_EQ(f.contents, before);

  tarn_put_be32(0x48000001, f.contents.data() + 4);
  // A signed 26-bit field ends at 0x1ffffff, so the addend 0x2000000 alone is already out of
  // reach.
  tarn_reloc_entry far = f.entry(ppc_elf_howto_for_type(R_PPC_REL24), 4, 0x2000000);
  EXPECT_EQ(f.perform(far), TARN_RSTAT_OVERFLOW);
}

}  // namespace
