// The PowerPC ELF relocation types: one description for each type the
// library knows, the index by type number, the mapping of the library's
// relocation codes onto types, the dynamic relocation classes and the two
// special functions used when the generic engine applies these relocations.

#include "tarn/elf32-ppc.h"

#include <libintl.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdio>

#include "tarn/archures.h"
#include "tarn/elf-link.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/syms.h"

namespace {

// These aliases keep the table rows to one line apiece. Rows for the low half of a value use NONE
// because the bits above the field are dropped on purpose; the matching high-half row carries
// them.
constexpr tarn_overflow_mode NONE = TARN_OVERFLOW_NONE;
constexpr tarn_overflow_mode BITFIELD = TARN_OVERFLOW_BITFIELD;
// Used where the field is read back as a signed quantity, such as a branch displacement or a
// 16-bit offset from a base register. A 26-bit displacement therefore reaches from -0x2000000 to
// 0x1fffffc.
constexpr tarn_overflow_mode SIGNED = TARN_OVERFLOW_SIGNED;

constexpr tarn_reloc_special_function generic = tarn_elf_generic_reloc;
// Serves the _HA rows that are not thread-local. The thread-local _HA rows take refuse_tls
// instead, since the generic engine cannot compute the value whose carry would be needed.
constexpr tarn_reloc_special_function ha_adjust = ppc_elf_ha_adjust_reloc;
constexpr tarn_reloc_special_function refuse_tls = ppc_elf_refuse_tls_reloc;

// The field width in bytes as a howto size code.
constexpr int size_code(unsigned bytes) {
  switch (bytes) {
    case 1: return TARN_RELOC_SIZE_1;
    case 2: return TARN_RELOC_SIZE_2;
    case 4: return TARN_RELOC_SIZE_4;
    // The table passes widths of 1, 2 and 4, so its rows do not come here. A new row with another
    // width would compile and silently get the "no field" size.
    default: return TARN_RELOC_SIZE_NONE;
  }
}

// Every row is RELA: the old contents never add to the value, so nothing is
// partial in place, the source mask is empty and the value is not moved
// left.
constexpr tarn_reloc_howto row(ppc_reloc_type type, unsigned bytes, unsigned bitsize,
                               unsigned rightshift, bool pc_relative, tarn_overflow_mode overflow,
                               uint32_t dst_mask, bool pcrel_offset,
                               tarn_reloc_special_function special, const char *name) {
  // The shift is applied before the mask: with a right shift of 16 and mask 0xffff, the value
  // 0x12345678 leaves 0x1234 in the field. A mask such as 0x03fffffc keeps the opcode above the
  // field and the two low instruction bits intact, and a zero mask leaves the word as it was.
  return tarn_reloc_howto{
      .type = type,
      .rightshift = rightshift,
      .size = size_code(bytes),
      .bitsize = bitsize,
      .pc_relative = pc_relative,
      .bitpos = 0,
      .complain_on_overflow = overflow,
      .special_function = special,
      .name = name,
      .partial_inplace = false,
      .src_mask = 0,
      .dst_mask = dst_mask,
      .pcrel_offset = pcrel_offset,
  };
}

// type, field bytes, bit size, right shift, pc-relative, overflow,
// destination mask, pc offset, special function, name.
constexpr std::array<tarn_reloc_howto, 78> ppc_reloc_howto_rows = {
    row(R_PPC_NONE,             4, 32,  0, false, BITFIELD, 0x00000000, false, generic,    "R_PPC_NONE"),
    row(R_PPC_ADDR32,           4, 32,  0, false, BITFIELD, 0xffffffff, false, generic,    "R_PPC_ADDR32"),
    row(R_PPC_ADDR24,           4, 26,  0, false, BITFIELD, 0x03fffffc, false, generic,    "R_PPC_ADDR24"),
    row(R_PPC_ADDR16,           2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_ADDR16"),
    row(R_PPC_ADDR16_LO,        2, 16,  0, false, NONE,     0x0000ffff, false, generic,    "R_PPC_ADDR16_LO"),
    row(R_PPC_ADDR16_HI,        2, 16, 16, false, NONE,     0x0000ffff, false, generic,    "R_PPC_ADDR16_HI"),
    row(R_PPC_ADDR16_HA,        2, 16, 16, false, NONE,     0x0000ffff, false, ha_adjust,  "R_PPC_ADDR16_HA"),
    row(R_PPC_ADDR14,           4, 16,  0, false, BITFIELD, 0x0000fffc, false, generic,    "R_PPC_ADDR14"),
    row(R_PPC_ADDR14_BRTAKEN,   4, 16,  0, false, BITFIELD, 0x0000fffc, false, generic,    "R_PPC_ADDR14_BRTAKEN"),
    row(R_PPC_ADDR14_BRNTAKEN,  4, 16,  0, false, BITFIELD, 0x0000fffc, false, generic,    "R_PPC_ADDR14_BRNTAKEN"),
    row(R_PPC_REL24,            4, 26,  0, true,  SIGNED,   0x03fffffc, true,  generic,    "R_PPC_REL24"),
    row(R_PPC_REL14,            4, 16,  0, true,  SIGNED,   0x0000fffc, true,  generic,    "R_PPC_REL14"),
    row(R_PPC_REL14_BRTAKEN,    4, 16,  0, true,  SIGNED,   0x0000fffc, true,  generic,    "R_PPC_REL14_BRTAKEN"),
    row(R_PPC_REL14_BRNTAKEN,   4, 16,  0, true,  SIGNED,   0x0000fffc, true,  generic,    "R_PPC_REL14_BRNTAKEN"),
    row(R_PPC_GOT16,            2, 16,  0, false, SIGNED,   0x0000ffff, false, generic,    "R_PPC_GOT16"),
    row(R_PPC_GOT16_LO,         2, 16,  0, false, NONE,     0x0000ffff, false, generic,    "R_PPC_GOT16_LO"),
    row(R_PPC_GOT16_HI,         2, 16, 16, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_GOT16_HI"),
    row(R_PPC_GOT16_HA,         2, 16, 16, false, BITFIELD, 0x0000ffff, false, ha_adjust,  "R_PPC_GOT16_HA"),
    row(R_PPC_PLTREL24,         4, 26,  0, true,  SIGNED,   0x03fffffc, true,  generic,    "R_PPC_PLTREL24"),
    row(R_PPC_COPY,             4, 32,  0, false, BITFIELD, 0x00000000, false, generic,    "R_PPC_COPY"),
    row(R_PPC_GLOB_DAT,         4, 32,  0, false, BITFIELD, 0xffffffff, false, generic,    "R_PPC_GLOB_DAT"),
    row(R_PPC_JMP_SLOT,         4, 32,  0, false, BITFIELD, 0x00000000, false, generic,    "R_PPC_JMP_SLOT"),
    row(R_PPC_RELATIVE,         4, 32,  0, false, BITFIELD, 0xffffffff, false, generic,    "R_PPC_RELATIVE"),
    row(R_PPC_LOCAL24PC,        4, 26,  0, true,  SIGNED,   0x03fffffc, true,  generic,    "R_PPC_LOCAL24PC"),
    row(R_PPC_UADDR32,          4, 32,  0, false, BITFIELD, 0xffffffff, false, generic,    "R_PPC_UADDR32"),
    row(R_PPC_UADDR16,          2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_UADDR16"),
    row(R_PPC_REL32,            4, 32,  0, true,  BITFIELD, 0xffffffff, true,  generic,    "R_PPC_REL32"),
    row(R_PPC_PLT32,            4, 32,  0, false, BITFIELD, 0x00000000, false, generic,    "R_PPC_PLT32"),
    row(R_PPC_PLTREL32,         4, 32,  0, true,  BITFIELD, 0x00000000, true,  generic,    "R_PPC_PLTREL32"),
    row(R_PPC_PLT16_LO,         2, 16,  0, false, NONE,     0x0000ffff, false, generic,    "R_PPC_PLT16_LO"),
    row(R_PPC_PLT16_HI,         2, 16, 16, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_PLT16_HI"),
    row(R_PPC_PLT16_HA,         2, 16, 16, false, BITFIELD, 0x0000ffff, false, ha_adjust,  "R_PPC_PLT16_HA"),
    row(R_PPC_SDAREL16,         2, 16,  0, false, SIGNED,   0x0000ffff, false, generic,    "R_PPC_SDAREL16"),
    row(R_PPC_SECTOFF,          2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_SECTOFF"),
    row(R_PPC_SECTOFF_LO,       2, 16,  0, false, NONE,     0x0000ffff, false, generic,    "R_PPC_SECTOFF_LO"),
    row(R_PPC_SECTOFF_HI,       2, 16, 16, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_SECTOFF_HI"),
    row(R_PPC_SECTOFF_HA,       2, 16, 16, false, BITFIELD, 0x0000ffff, false, ha_adjust,  "R_PPC_SECTOFF_HA"),
    row(R_PPC_TLS,              4, 32,  0, false, NONE,     0x00000000, false, generic,    "R_PPC_TLS"),
    row(R_PPC_DTPMOD32,         4, 32,  0, false, NONE,     0xffffffff, false, refuse_tls, "R_PPC_DTPMOD32"),
    row(R_PPC_DTPREL32,         4, 32,  0, false, NONE,     0xffffffff, false, refuse_tls, "R_PPC_DTPREL32"),
    row(R_PPC_DTPREL16,         2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_DTPREL16"),
    row(R_PPC_DTPREL16_LO,      2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_DTPREL16_LO"),
    row(R_PPC_DTPREL16_HI,      2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_DTPREL16_HI"),
    row(R_PPC_DTPREL16_HA,      2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_DTPREL16_HA"),
    row(R_PPC_TPREL32,          4, 32,  0, false, NONE,     0xffffffff, false, refuse_tls, "R_PPC_TPREL32"),
    row(R_PPC_TPREL16,          2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_TPREL16"),
    row(R_PPC_TPREL16_LO,       2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_TPREL16_LO"),
    row(R_PPC_TPREL16_HI,       2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_TPREL16_HI"),
    row(R_PPC_TPREL16_HA,       2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_TPREL16_HA"),
    row(R_PPC_GOT_TLSGD16,      2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSGD16"),
    row(R_PPC_GOT_TLSGD16_LO,   2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSGD16_LO"),
    row(R_PPC_GOT_TLSGD16_HI,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSGD16_HI"),
    row(R_PPC_GOT_TLSGD16_HA,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSGD16_HA"),
    row(R_PPC_GOT_TLSLD16,      2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSLD16"),
    row(R_PPC_GOT_TLSLD16_LO,   2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSLD16_LO"),
    row(R_PPC_GOT_TLSLD16_HI,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSLD16_HI"),
    row(R_PPC_GOT_TLSLD16_HA,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TLSLD16_HA"),
    row(R_PPC_GOT_DTPREL16,     2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_GOT_DTPREL16"),
    row(R_PPC_GOT_DTPREL16_LO,  2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_DTPREL16_LO"),
    row(R_PPC_GOT_DTPREL16_HI,  2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_DTPREL16_HI"),
    row(R_PPC_GOT_DTPREL16_HA,  2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_DTPREL16_HA"),
    row(R_PPC_GOT_TPREL16,      2, 16,  0, false, SIGNED,   0x0000ffff, false, refuse_tls, "R_PPC_GOT_TPREL16"),
    row(R_PPC_GOT_TPREL16_LO,   2, 16,  0, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TPREL16_LO"),
    row(R_PPC_GOT_TPREL16_HI,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TPREL16_HI"),
    row(R_PPC_GOT_TPREL16_HA,   2, 16, 16, false, NONE,     0x0000ffff, false, refuse_tls, "R_PPC_GOT_TPREL16_HA"),
    row(R_PPC_EMB_NADDR32,      4, 32,  0, false, BITFIELD, 0xffffffff, false, generic,    "R_PPC_EMB_NADDR32"),
    row(R_PPC_EMB_NADDR16,      2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_EMB_NADDR16"),
    row(R_PPC_EMB_NADDR16_LO,   2, 16,  0, false, NONE,     0x0000ffff, false, generic,    "R_PPC_EMB_ADDR16_LO"),
    row(R_PPC_EMB_NADDR16_HI,   2, 16, 16, false, NONE,     0x0000ffff, false, generic,    "R_PPC_EMB_NADDR16_HI"),
    row(R_PPC_EMB_NADDR16_HA,   2, 16, 16, false, NONE,     0x0000ffff, false, ha_adjust,  "R_PPC_EMB_NADDR16_HA"),
    row(R_PPC_EMB_SDAI16,       2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_EMB_SDAI16"),
    row(R_PPC_EMB_SDA2I16,      2, 16,  0, false, BITFIELD, 0x0000ffff, false, generic,    "R_PPC_EMB_SDA2I16"),
    row(R_PPC_EMB_SDA2REL,      2, 16,  0, false, SIGNED,   0x0000ffff, false, generic,    "R_PPC_EMB_SDA2REL"),
    row(R_PPC_EMB_SDA21,        4, 16,  0, false, SIGNED,   0x0000ffff, false, generic,    "R_PPC_EMB_SDA21"),
    row(R_PPC_EMB_RELSDA,       2, 16,  0, true,  SIGNED,   0x0000ffff, false, generic,    "R_PPC_EMB_RELSDA"),
    row(R_PPC_GNU_VTINHERIT,    1,  0,  0, false, NONE,     0x00000000, false, nullptr,    "R_PPC_GNU_VTINHERIT"),
    row(R_PPC_GNU_VTENTRY,      1,  0,  0, false, NONE,     0x00000000, false, nullptr,    "R_PPC_GNU_VTENTRY"),
    row(R_PPC_TOC16,            2, 16,  0, false, SIGNED,   0x0000ffff, false, generic,    "R_PPC_TOC16"),
};

// A library code and the PowerPC type it becomes.
struct code_mapping {
  tarn_reloc_code code;
  ppc_reloc_type type;
};

// Searched from the top, so the first entry for a code wins. Several codes may share a type, as
// TARN_RELOC_32 and TARN_RELOC_CTOR do. Some targets, such as R_PPC_EMB_MRKREF and
// R_PPC_EMB_BIT_FLD, have no row in the table above, so looking up their codes gives null.
// R_PPC_JMP_SLOT, R_PPC_RELATIVE and the two UADDR types have no code here and are found by
// number.
constexpr code_mapping ppc_code_mappings[] = {
    {TARN_RELOC_NONE,                  R_PPC_NONE},
    {TARN_RELOC_32,                    R_PPC_ADDR32},
    {TARN_RELOC_CTOR,                  R_PPC_ADDR32},
    {TARN_RELOC_PPC_BA26,              R_PPC_ADDR24},
    {TARN_RELOC_16,                    R_PPC_ADDR16},
    {TARN_RELOC_LO16,                  R_PPC_ADDR16_LO},
    {TARN_RELOC_HI16,                  R_PPC_ADDR16_HI},
    {TARN_RELOC_HI16_S,                R_PPC_ADDR16_HA},
    {TARN_RELOC_PPC_BA16,              R_PPC_ADDR14},
    {TARN_RELOC_PPC_BA16_BRTAKEN,      R_PPC_ADDR14_BRTAKEN},
    {TARN_RELOC_PPC_BA16_BRNTAKEN,     R_PPC_ADDR14_BRNTAKEN},
    {TARN_RELOC_PPC_B26,               R_PPC_REL24},
    {TARN_RELOC_PPC_B16,               R_PPC_REL14},
    {TARN_RELOC_PPC_B16_BRTAKEN,       R_PPC_REL14_BRTAKEN},
    {TARN_RELOC_PPC_B16_BRNTAKEN,      R_PPC_REL14_BRNTAKEN},
    {TARN_RELOC_16_GOTOFF,             R_PPC_GOT16},
    {TARN_RELOC_LO16_GOTOFF,           R_PPC_GOT16_LO},
    {TARN_RELOC_HI16_GOTOFF,           R_PPC_GOT16_HI},
    {TARN_RELOC_HI16_S_GOTOFF,         R_PPC_GOT16_HA},
    {TARN_RELOC_24_PLT_PCREL,          R_PPC_PLTREL24},
    {TARN_RELOC_PPC_COPY,              R_PPC_COPY},
    {TARN_RELOC_PPC_GLOB_DAT,          R_PPC_GLOB_DAT},
    {TARN_RELOC_PPC_LOCAL24PC,         R_PPC_LOCAL24PC},
    {TARN_RELOC_32_PCREL,              R_PPC_REL32},
    {TARN_RELOC_32_PLTOFF,             R_PPC_PLT32},
    {TARN_RELOC_32_PLT_PCREL,          R_PPC_PLTREL32},
    {TARN_RELOC_LO16_PLTOFF,           R_PPC_PLT16_LO},
    {TARN_RELOC_HI16_PLTOFF,           R_PPC_PLT16_HI},
    {TARN_RELOC_HI16_S_PLTOFF,         R_PPC_PLT16_HA},
    {TARN_RELOC_GPREL16,               R_PPC_SDAREL16},
    {TARN_RELOC_16_BASEREL,            R_PPC_SECTOFF},
    {TARN_RELOC_LO16_BASEREL,          R_PPC_SECTOFF_LO},
    {TARN_RELOC_HI16_BASEREL,          R_PPC_SECTOFF_HI},
    {TARN_RELOC_HI16_S_BASEREL,        R_PPC_SECTOFF_HA},
    {TARN_RELOC_PPC_TOC16,             R_PPC_TOC16},
    {TARN_RELOC_PPC_EMB_NADDR32,       R_PPC_EMB_NADDR32},
    {TARN_RELOC_PPC_EMB_NADDR16,       R_PPC_EMB_NADDR16},
    {TARN_RELOC_PPC_EMB_NADDR16_LO,    R_PPC_EMB_NADDR16_LO},
    {TARN_RELOC_PPC_EMB_NADDR16_HI,    R_PPC_EMB_NADDR16_HI},
    {TARN_RELOC_PPC_EMB_NADDR16_HA,    R_PPC_EMB_NADDR16_HA},
    {TARN_RELOC_PPC_EMB_SDAI16,        R_PPC_EMB_SDAI16},
    {TARN_RELOC_PPC_EMB_SDA2I16,       R_PPC_EMB_SDA2I16},
    {TARN_RELOC_PPC_EMB_SDA2REL,       R_PPC_EMB_SDA2REL},
    {TARN_RELOC_PPC_EMB_SDA21,         R_PPC_EMB_SDA21},
    {TARN_RELOC_PPC_EMB_MRKREF,        R_PPC_EMB_MRKREF},
    {TARN_RELOC_PPC_EMB_RELSEC16,      R_PPC_EMB_RELSEC16},
    {TARN_RELOC_PPC_EMB_RELST_LO,      R_PPC_EMB_RELST_LO},
    {TARN_RELOC_PPC_EMB_RELST_HI,      R_PPC_EMB_RELST_HI},
    {TARN_RELOC_PPC_EMB_RELST_HA,      R_PPC_EMB_RELST_HA},
    {TARN_RELOC_PPC_EMB_BIT_FLD,       R_PPC_EMB_BIT_FLD},
    {TARN_RELOC_PPC_EMB_RELSDA,        R_PPC_EMB_RELSDA},
    {TARN_RELOC_PPC_TLS,               R_PPC_TLS},
    {TARN_RELOC_PPC_DTPMOD,            R_PPC_DTPMOD32},
    {TARN_RELOC_PPC_TPREL16,           R_PPC_TPREL16},
    {TARN_RELOC_PPC_TPREL16_LO,        R_PPC_TPREL16_LO},
    {TARN_RELOC_PPC_TPREL16_HI,        R_PPC_TPREL16_HI},
    {TARN_RELOC_PPC_TPREL16_HA,        R_PPC_TPREL16_HA},
    {TARN_RELOC_PPC_TPREL,             R_PPC_TPREL32},
    {TARN_RELOC_PPC_DTPREL16,          R_PPC_DTPREL16},
    {TARN_RELOC_PPC_DTPREL16_LO,       R_PPC_DTPREL16_LO},
    {TARN_RELOC_PPC_DTPREL16_HI,       R_PPC_DTPREL16_HI},
    {TARN_RELOC_PPC_DTPREL16_HA,       R_PPC_DTPREL16_HA},
    {TARN_RELOC_PPC_DTPREL,            R_PPC_DTPREL32},
    {TARN_RELOC_PPC_GOT_TLSGD16,       R_PPC_GOT_TLSGD16},
    {TARN_RELOC_PPC_GOT_TLSGD16_LO,    R_PPC_GOT_TLSGD16_LO},
    {TARN_RELOC_PPC_GOT_TLSGD16_HI,    R_PPC_GOT_TLSGD16_HI},
    {TARN_RELOC_PPC_GOT_TLSGD16_HA,    R_PPC_GOT_TLSGD16_HA},
    {TARN_RELOC_PPC_GOT_TLSLD16,       R_PPC_GOT_TLSLD16},
    {TARN_RELOC_PPC_GOT_TLSLD16_LO,    R_PPC_GOT_TLSLD16_LO},
    {TARN_RELOC_PPC_GOT_TLSLD16_HI,    R_PPC_GOT_TLSLD16_HI},
    {TARN_RELOC_PPC_GOT_TLSLD16_HA,    R_PPC_GOT_TLSLD16_HA},
    {TARN_RELOC_PPC_GOT_TPREL16,       R_PPC_GOT_TPREL16},
    {TARN_RELOC_PPC_GOT_TPREL16_LO,    R_PPC_GOT_TPREL16_LO},
    {TARN_RELOC_PPC_GOT_TPREL16_HI,    R_PPC_GOT_TPREL16_HI},
    {TARN_RELOC_PPC_GOT_TPREL16_HA,    R_PPC_GOT_TPREL16_HA},
    {TARN_RELOC_PPC_GOT_DTPREL16,      R_PPC_GOT_DTPREL16},
    {TARN_RELOC_PPC_GOT_DTPREL16_LO,   R_PPC_GOT_DTPREL16_LO},
    {TARN_RELOC_PPC_GOT_DTPREL16_HI,   R_PPC_GOT_DTPREL16_HI},
    {TARN_RELOC_PPC_GOT_DTPREL16_HA,   R_PPC_GOT_DTPREL16_HA},
    {TARN_RELOC_VTABLE_INHERIT,        R_PPC_GNU_VTINHERIT},
    {TARN_RELOC_VTABLE_ENTRY,          R_PPC_GNU_VTENTRY},
};

// Process-wide, built on first use. The slot of R_PPC_ADDR32 tells whether
// it has been built.
const tarn_reloc_howto *ppc_reloc_type_index[PPC_RELOC_TYPE_COUNT];

// Lookups call this before they touch the index. It works because static storage starts out null
// and R_PPC_ADDR32 has a row; without that row the index would be rebuilt on every call.
void ensure_index() {
  if (ppc_reloc_type_index[R_PPC_ADDR32] == nullptr) ppc_elf_howto_init();
}

// A common symbol has not been given an address yet, so its value field must not enter an address
// sum.
uint32_t symbol_value_or_zero(const tarn_symbol *symbol) {
  return tarn_is_common_section(symbol->section) ? 0 : symbol->value;
}

}  // namespace

// The span views the static table, so it and the pointers taken from it stay valid for the life of
// the process.
std::span<const tarn_reloc_howto> ppc_elf_howto_rows() { return ppc_reloc_howto_rows; }

// Stores pointers into the constant table, so running it again rewrites the same values. Type
// numbers without a row keep their null slot, which the lookups hand on as "unknown type".
void ppc_elf_howto_init() {
  for (const tarn_reloc_howto &howto : ppc_reloc_howto_rows) {
    // Checked before the store, so a row whose number exceeds the index stops the program instead
    // of writing past the array.
    if (howto.type >= PPC_RELOC_TYPE_COUNT) TARN_FATAL();
    ppc_reloc_type_index[howto.type] = &howto;
  }
}

// Returns null both for a number beyond the index and for one inside it that has no row, so
// callers need one test for either case.
const tarn_reloc_howto *ppc_elf_howto_for_type(unsigned type) {
  ensure_index();
  return type < PPC_RELOC_TYPE_COUNT ? ppc_reloc_type_index[type] : nullptr;
}

// A linear search over the mapping, then one step through the index. Null means that the code has
// no mapping or that its type has no row. The descriptor is not consulted, so both byte orders get
// the same answer.
const tarn_reloc_howto *ppc_elf_howto_for_code(tarn_descriptor *, int code) {
  ensure_index();
  for (const code_mapping &mapping : ppc_code_mappings)
    if (mapping.code == code) return ppc_reloc_type_index[mapping.type];
  return nullptr;
}

void ppc_elf_set_howto_from_info(tarn_reloc_entry *entry, uint32_t info) {
  ensure_index();
  // In a 32-bit ELF relocation the low byte of info is the type and the upper 24 bits are the
  // symbol index: 0x0000050a is type 10, R_PPC_REL24, against symbol 5. A type without a row
  // leaves the howto null, so the caller has to test it before use.
  entry->howto = ppc_reloc_type_index[info & 0xff];
}

// Works from the type byte alone and does not need the index. The two 24-bit branch types are
// classed with the jump slots; a type not named here, known or not, counts as normal.
ppc_dynamic_reloc_class ppc_elf_dynamic_reloc_class_of(uint32_t info) {
  switch (info & 0xff) {
    case R_PPC_RELATIVE: return PPC_RELOC_CLASS_RELATIVE;
    case R_PPC_ADDR24:
    case R_PPC_REL24:
    case R_PPC_JMP_SLOT: return PPC_RELOC_CLASS_PLT;
    case R_PPC_COPY: return PPC_RELOC_CLASS_COPY;
    default: return PPC_RELOC_CLASS_NORMAL;
  }
}

// The high half of an address is taken after the low half has been
// sign-extended by the instruction that adds it, so a set bit 15 must carry
// one into the high half.
tarn_reloc_status ppc_elf_ha_adjust_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                          tarn_symbol *symbol, uint8_t *,
                                          tarn_section *input_section, tarn_descriptor *output,
                                          const char **) {
  // With an output descriptor the relocation is being carried into another relocatable file. The
  // entry just moves with its section, and the carry is left to the final link, when the address
  // is known.
  if (output != nullptr) {
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }
  // The range is tested before the addend changes, so a rejected entry is left as it was.
  if (!_tarn_reloc_field_fits(entry->howto, entry->address, tarn_octets_per_unit(input),
                              input_section->cooked_size))
    return TARN_RSTAT_OUT_OF_RANGE;

  const tarn_section *section = symbol->section;
  uint32_t value = symbol_value_or_zero(symbol);
  // The symbol's final address is its value plus the place of its section in the output. A section
  // with no output section adds no base address.
  if (section->output_section != nullptr) value += section->output_section->vma;
  value += section->output_offset + entry->addend;
  // Bit 15 shifted left by one is exactly the carry. For 0x12348765 this adds 0x10000, so the high
  // half becomes 0x1235; the low half sign-extends to 0xffff8765, and 0x12350000 plus that gives
  // 0x12348765 again. For 0x12341234 nothing is added. The addend is changed in place, so a second
  // run over the same entry would add the carry twice.
  entry->addend += (value & 0x8000) << 1;
  // Nothing has been stored in the section yet. This status asks the caller to go on with the
  // ordinary shift, mask and store, using the corrected addend.
  return TARN_RSTAT_CONTINUE;
}

// Thread-local values need the link's thread-pointer layout, which only the
// PowerPC final-link relocator knows.
tarn_reloc_status ppc_elf_refuse_tls_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                           tarn_symbol *symbol, uint8_t *data,
                                           tarn_section *input_section, tarn_descriptor *output,
                                           const char **message) {
  // Relocatable output needs no thread-pointer layout, so the entry can be passed on like one of
  // any other type. The refusal below applies to a final link.
  if (output != nullptr)
    return tarn_elf_generic_reloc(input, entry, symbol, data, input_section, output, message);
  // The text outlives the call because it is static, but the next refusal overwrites it. A caller
  // that wants to keep the message must copy it first. Text longer than the buffer is cut off by
  // snprintf.
  static char text[128];
  std::snprintf(text, sizeof text, dgettext("tarn", "generic linker can't handle %s"),
                entry->howto->name);
  if (message != nullptr) *message = text;
  return TARN_RSTAT_DANGEROUS;
}

// Decides between passing an entry on and applying it. For the rows in this table partial_inplace
// is false, so in relocatable output the choice depends just on whether the symbol is a section
// symbol.
tarn_reloc_status tarn_elf_generic_reloc(tarn_descriptor *, tarn_reloc_entry *entry,
                                         tarn_symbol *symbol, uint8_t *,
                                         tarn_section *input_section, tarn_descriptor *output,
                                         const char **) {
  if (output != nullptr && (symbol->flags & TARN_SYM_SECTION) == 0 &&
      (!entry->howto->partial_inplace || entry->addend == 0)) {
    // An entry at 0x10 in a section placed 0x200 into its output section moves to 0x210. Symbol
    // and addend stay as they are, because the symbol itself survives into the output.
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }
  // Reached in a final link, and in relocatable output for a section symbol, where the input
  // section's offset within the output has to be worked into the value.
  return TARN_RSTAT_CONTINUE;
}

// ---------------------------------------------------------------------------
// The vectors, the back-end record and the hooks that are not about
// relocation.

#include <cstdlib>
#include <cstring>

#include "tarn/byteorder.h"
#include "tarn/archive.h"
#include "tarn/elf-core.h"
#include "tarn/elf-vector.h"
#include "tarn/elf-write.h"
#include "tarn/elf.h"
#include "tarn/linker.h"
#include "tarn/targets.h"
#include "util/intl.h"

// Adapts the lookup by info word to the signature of the back end's rela_to_howto hook.
void ppc_elf_howto_for_rela(tarn_descriptor *, tarn_reloc_entry *entry,
                            const tarn_elf_internal_reloc *internal) {
  ppc_elf_set_howto_from_info(entry, internal->info);
}

// Gives the back end's reloc_class hook its int result from the enumerated class.
int ppc_elf_dynamic_reloc_class(const tarn_elf_internal_reloc *internal) {
  return ppc_elf_dynamic_reloc_class_of(internal->info);
}

bool ppc_elf_set_flags(tarn_descriptor *descriptor, uint32_t flags) {
  tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  // Flags may be set again to the same value, but not to a different one once they are fixed.
  TARN_ASSERT(!o->flags_initialised || o->file_header.flags == flags);
  o->file_header.flags = flags;
  // From here on ppc_elf_merge_flags compares inputs against these flags; without the mark the
  // first input would replace them.
  o->flags_initialised = true;
  return true;
}

// Folds one input's header flags into the output's. The first ELF input is copied whole, and later
// ones are checked for conflicts and then combined. The result depends on what has been merged so
// far, so old_flags is kept as a snapshot while the header is edited.
bool ppc_elf_merge_flags(tarn_descriptor *input, tarn_descriptor *output) {
  if (!_tarn_check_byte_order_match(input, output)) return false;
  // Flags of another object format have no meaning here, so such a pair is accepted without
  // touching the output.
  if (input->target->flavour != TARN_FLAVOUR_ELF || output->target->flavour != TARN_FLAVOUR_ELF)
    return true;
  tarn_elf_object_record *out = tarn_elf_object_of(output);
  uint32_t in_flags = tarn_elf_object_of(input)->file_header.flags;
  uint32_t old_flags = out->file_header.flags;
  // The copy must also set the mark, or the next input would overwrite the flags instead of being
  // compared with them.
  if (!out->flags_initialised) {
    out->flags_initialised = true;
    out->file_header.flags = in_flags;
    return true;
  }
  if (in_flags == old_flags) return true;

  bool error = false;
  const char *name = tarn_file_display_name(input);
  // Plain relocatable code conflicts with normal code in either order, while the library form
  // mixes with both. An input with EF_PPC_RELOCATABLE_LIB passes both tests whatever the output
  // holds, unless it also sets EF_PPC_RELOCATABLE.
  if ((in_flags & EF_PPC_RELOCATABLE) &&
      !(old_flags & (EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB))) {
    tarn_current_error_handler()(
        _("%s: compiled with -mrelocatable and linked with modules compiled normally"), name);
    error = true;
  } else if (!(in_flags & (EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB)) &&
             (old_flags & EF_PPC_RELOCATABLE)) {
    tarn_current_error_handler()(
        _("%s: compiled normally and linked with modules compiled with -mrelocatable"), name);
    error = true;
  }
  // A reference, so the edits below land in the output header at once, even when an error has
  // already been noted.
  uint32_t &flags = out->file_header.flags;
  // The output keeps the library mark only while every merged input has it. This must come before
  // the next test, which reads the updated flags.
  if (!(in_flags & EF_PPC_RELOCATABLE_LIB)) flags &= ~EF_PPC_RELOCATABLE_LIB;
  const uint32_t either = EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB;
  // Once the library mark is gone, the output is still relocatable if both sides were so in some
  // form. Merging a RELOCATABLE input into a RELOCATABLE_LIB output clears the library bit above
  // and sets the plain one here.
  if (!(flags & EF_PPC_RELOCATABLE_LIB) && (in_flags & either) && (old_flags & either))
    flags |= EF_PPC_RELOCATABLE;
  // One embedded input is enough to mark the output, and a mismatch in this bit is not an error.
  flags |= in_flags & EF_PPC_EMB;

  // The bits handled above are excluded, so what remains must match exactly. None of the edits
  // above touches these bits in the output.
  const uint32_t others = ~(EF_PPC_EMB | EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB);
  if ((in_flags & others) != (flags & others)) {
    tarn_current_error_handler()(
        _("%s: uses different e_flags (0x%lx) fields than previous modules (0x%lx)"), name,
        static_cast<unsigned long>(in_flags & others), static_cast<unsigned long>(flags & others));
    error = true;
  }
  // The failure is recorded after the last check, so one input can report both a relocatable
  // conflict and a mismatch in the other flags.
  if (error) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// Corrects the architecture of a 32-bit file that was given the 64-bit default. An explicitly
// chosen, non-default machine is left alone, and the check accepts the object either way.
bool ppc_elf_object_check(tarn_descriptor *descriptor) {
  const tarn_arch_info *arch = descriptor->arch_info;
  if (arch && arch->is_default && arch->bits_per_word == 64 &&
      tarn_elf_object_of(descriptor)->file_header.ident[EI_CLASS] == ELFCLASS32 && arch->next) {
    // Depends on the order of the architecture list: the entry after the 64-bit default has to be
    // a 32-bit one, which the assertion confirms.
    descriptor->arch_info = arch->next;
    TARN_ASSERT(descriptor->arch_info->bits_per_word == 32);
  }
  return true;
}

bool ppc_elf_section_from_header(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                                 const char *name) {
  // The generic code has to run first, because it sets header->section, which the lines below use.
  if (!tarn_elf_make_section_from_header(descriptor, header, name)) return false;
  // Carries the two header properties over to section flags, so that ppc_elf_fake_section_header
  // can restore them when the section is written.
  if (header->flags & SHF_EXCLUDE) header->section->flags |= TARN_SEC_EXCLUDE;
  if (header->type == SHT_ORDERED) header->section->flags |= TARN_SEC_SORT_ENTRIES;
  return true;
}

bool ppc_elf_fake_section_header(tarn_descriptor *, tarn_elf_section_header *header,
                                 tarn_section *section) {
  // Every group read in is marked excluded, so that a link never places
  // it; written out, the mark would make a linker drop the group itself
  // and keep every copy of its members.
  if ((section->flags & TARN_SEC_EXCLUDE) && header->type != SHT_GROUP)
    header->flags |= SHF_EXCLUDE;
  // The reverse of the SHT_ORDERED test made on reading; it replaces whatever type the header had
  // been given.
  if (section->flags & TARN_SEC_SORT_ENTRIES) header->type = SHT_ORDERED;
  return true;
}

// Tells the ELF writer how many program headers to reserve beyond the usual ones, so that room is
// set aside before the file is laid out.
int ppc_elf_extra_program_headers(tarn_descriptor *descriptor) {
  int count = 0;
  if (tarn_find_section(descriptor, ".interp")) ++count;
  for (const char *name : {".sbss2", ".PPC.EMB.sbss0"}) {
    tarn_section *s = tarn_find_section(descriptor, name);
    // The two small-data sections count when they are loaded and not empty. With .interp present,
    // a loaded .sbss2 of 16 bytes and an empty .PPC.EMB.sbss0, the result is 2.
    if (s && (s->flags & TARN_SEC_LOAD) && s->raw_size != 0) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Core-file notes.

bool ppc_elf_core_status_note(tarn_descriptor *descriptor, tarn_elf_note *note) {
  // The note's size identifies the layout for which the fixed offsets below hold. Any other size
  // is declined without changing the object record.
  if (note->desc_size != 268) return false;
  tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  uint16_t signal;
  uint32_t pid;
  // Both fields are read into locals first, so a failed read leaves no half-filled record.
  if (!note->desc.get_u16(12, signal) || !note->desc.get_u32(24, pid)) return false;
  o->core_signal = signal;
  o->core_pid = int(pid);
  // Exposes the saved registers as a section named .reg that points into the file. They take 192
  // bytes from offset 72 of the note and end at 264, inside the 268 checked above.
  return _tarn_elf_core_make_pseudo_section(descriptor, ".reg", 192,
                                            note->desc_file_position + 72);
}

bool ppc_elf_core_process_note(tarn_descriptor *descriptor, tarn_elf_note *note) {
  // The two text fields fill the end of this layout exactly: 16 bytes from 32 up to 48, then 80
  // bytes from 48 up to 128.
  if (note->desc_size != 128) return false;
  tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  char *program = _tarn_elf_core_strndup(descriptor, note->desc, 32, 16);
  char *command = _tarn_elf_core_strndup(descriptor, note->desc, 48, 80);
  if (!program || !command) return false;
  // Some kernels leave a blank after the last argument.
  size_t length = strlen(command);
  // The length test keeps an empty command from indexing before its first byte. One blank is
  // removed, not a whole run of them.
  if (length > 0 && command[length - 1] == ' ') command[length - 1] = 0;
  o->core_program = program;
  o->core_command = command;
  return true;
}

// ---------------------------------------------------------------------------
// APU information.

namespace {

constexpr const char *APUINFO_SECTION = ".PPC.EMB.apuinfo";
// With its terminating null the label is 8 bytes long, which is the length compared on reading and
// copied on writing.
constexpr const char *APUINFO_LABEL = "APUinfo";

struct apu_node {
  uint32_t value;
  apu_node *next;
};
// One list for the whole process, shared by the three steps of an output: ppc_elf_collect_apuinfo
// fills it, ppc_elf_skip_apuinfo_contents tests whether it is empty, and ppc_elf_write_apuinfo
// writes and frees it. Two outputs cannot be in progress at once without mixing their values.
apu_node *apu_head = nullptr;

}  // namespace

void apu_list_clear() { apu_list_free(); }

// Keeps the values distinct by walking the list before adding. New nodes go to the front, so the
// list runs from newest to oldest: inserting 1, 2, 1, 3 leaves 3, 2, 1.
void apu_list_insert(uint32_t value) {
  for (apu_node *n = apu_head; n; n = n->next)
    if (n->value == value) return;
  auto *node = static_cast<apu_node *>(malloc(sizeof(apu_node)));
  if (!node) return;
  node->value = value;
  node->next = apu_head;
  apu_head = node;
}

unsigned apu_list_count() {
  unsigned count = 0;
  for (apu_node *n = apu_head; n; n = n->next) ++count;
  return count;
}

// Counts i down while walking from the head, so index 0 is the value added last. Past the end the
// result is 0, which looks the same as a stored zero; callers bound i with apu_list_count.
uint32_t apu_list_value(unsigned i) {
  for (apu_node *n = apu_head; n; n = n->next, --i)
    if (i == 0) return n->value;
  return 0;
}

void apu_list_free() {
  while (apu_head) {
    // The link is read before its node is freed. The head ends up null, so the list can be filled
    // again straight away.
    apu_node *next = apu_head->next;
    free(apu_head);
    apu_head = next;
  }
}

// Runs when writing begins, before section contents go out, because the output section has to
// shrink to the merged size. It reads each input's section, checks it and adds its values to the
// list; the merged bytes are built later by ppc_elf_write_apuinfo.
void ppc_elf_collect_apuinfo(tarn_descriptor *output, tarn_link_info *info) {
  if (!info) return;
  uint64_t total = 0;
  // A first pass adds up the sizes, so that one buffer can take the inputs' sections one after
  // another.
  for (tarn_descriptor *in = info->input_list; in; in = in->link_next)
    if (tarn_section *s = tarn_find_section(in, APUINFO_SECTION)) total += s->raw_size;
  tarn_section *out_section = tarn_find_section(output, APUINFO_SECTION);
  // With nothing to merge, or nowhere to put it, the output is left as it stands.
  if (total == 0 || !out_section) return;
  auto *buffer = static_cast<unsigned char *>(malloc(size_t(total)));
  if (!buffer) return;
  apu_list_clear();
  uint64_t used = 0;
  const char *problem = nullptr;
  tarn_descriptor *culprit = nullptr;
  for (tarn_descriptor *in = info->input_list; in && !problem; in = in->link_next) {
    tarn_section *s = tarn_find_section(in, APUINFO_SECTION);
    if (!s) continue;
    // Remembered for the message after the loop, where the loop variable is out of scope.
    culprit = in;
    uint32_t size = s->raw_size;
    // The smallest acceptable section is the 20-byte header and one 4-byte value.
    if (size < 24) {
      problem = _("corrupt or empty %s section in %s");
      break;
    }
    // Keeps the read inside the buffer, whose size came from the first pass over the same
    // sections.
    if (used + size > total) {
      problem = _("corrupt %s section in %s");
      break;
    }
    unsigned char *p = buffer + used;
    if (!tarn_read_section_contents(in, s, p, 0, size)) {
      problem = _("unable to read in %s section from %s");
      break;
    }
    used += size;
    // Words are read through the input's own vector, since its byte order need not be that of the
    // host.
    const tarn_target_vector &v = *in->target;
    uint32_t count = v.get32(p + 4);
    // The header is the label length 8, the value count, the number 2 and the label; the values
    // start at byte 20. The product is taken in 64 bits so that it cannot wrap: a count of
    // 0x40000001 would come to 4 in 32 bits and pass as a valid 24-byte section.
    if (v.get32(p) != 8 || v.get32(p + 8) != 2 || memcmp(p + 12, APUINFO_LABEL, 8) != 0 ||
        uint64_t(count) * 4 + 20 != size) {
      problem = _("corrupt %s section in %s");
      break;
    }
    for (uint32_t i = 0; i < count; ++i) apu_list_insert(v.get32(p + 20 + 4 * i));
  }
  if (problem) {
    tarn_current_error_handler()(problem, APUINFO_SECTION, tarn_file_display_name(culprit));
  } else if (!tarn_set_section_size(output, out_section, 20 + 4 * apu_list_count())) {
    tarn_current_error_handler()(_("warning: unable to set size of %s section in %s"),
                                 APUINFO_SECTION, tarn_file_display_name(output));
  }
  free(buffer);
}

// True for the APU section while merged values are waiting, so that the write_section hook claims
// the section and its input bytes are not copied over the merged contents. With an empty list it
// is written like any other section.
bool ppc_elf_skip_apuinfo_contents(tarn_descriptor *, tarn_section *section, uint8_t *) {
  return apu_list_count() != 0 && strcmp(section->name, APUINFO_SECTION) == 0;
}

// Runs at the end of the output. It builds the section in the layout that ppc_elf_collect_apuinfo
// checks, then empties the list so that its values do not reach the next output.
void ppc_elf_write_apuinfo(tarn_descriptor *output, bool) {
  tarn_section *s = tarn_find_section(output, APUINFO_SECTION);
  unsigned count = apu_list_count();
  // A section too small for the header cannot take even the fixed part, so nothing is written.
  if (!s || count == 0 || s->raw_size < 20) return;
  uint32_t size = 20 + 4 * count;
  auto *buffer = static_cast<unsigned char *>(malloc(size));
  if (!buffer) {
    tarn_current_error_handler()(_("failed to allocate space for new APUinfo section."));
    return;
  }
  const tarn_target_vector &v = *output->target;
  v.put32(8, buffer);
  v.put32(count, buffer + 4);
  v.put32(2, buffer + 8);
  memcpy(buffer + 12, APUINFO_LABEL, 8);
  // The values come out newest first, in list order. Each call walks from the head, so the cost
  // grows with the square of the count.
  for (unsigned i = 0; i < count; ++i) v.put32(apu_list_value(i), buffer + 20 + 4 * i);
  if (size != s->raw_size)
    tarn_current_error_handler()(_("failed to compute new APUinfo section."));
  // If the section could not be given the computed size, the write is cut to what fits, so it does
  // not run past the section's end.
  uint32_t written = size < s->raw_size ? size : s->raw_size;
  if (!tarn_set_section_contents(output, s, buffer, 0, written))
    tarn_current_error_handler()(_("failed to install new APUinfo section."));
  free(buffer);
  apu_list_free();
}

// ---------------------------------------------------------------------------
// The mpc860c0 branch-prediction workaround.

namespace {

constexpr uint32_t PAGE = 0x1000;
// Two bits of the branch instruction's BO field: one says to ignore the condition, the other not
// to decrement and test the count register. With both set the branch is unconditional.
constexpr uint32_t BO_ALWAYS = 0x02000000 | 0x00800000;
// The lowest BO bit, which reverses the processor's default static prediction.
constexpr uint32_t PREDICT_BIT = 0x00200000;

// A branch that tests either the condition or the count register is conditional, so both bits must
// be set before it is ruled out.
bool branch_is_conditional(uint32_t insn) { return (insn & BO_ALWAYS) != BO_ALWAYS; }

// A changed instruction, or the old one.
uint32_t predict_forward(uint32_t insn, uint32_t address) {
  // Primary opcode 16, the conditional branch with a 16-bit displacement. For 0x41820010, a branch
  // on equal to 16 bytes ahead, the result is 0x41a20010. The backward form 0x4182fff0 comes back
  // unchanged, since backward branches are predicted taken by default.
  if ((insn & 0xfc000000) == 0x40000000) {
    if (!branch_is_conditional(insn) || (insn & PREDICT_BIT)) return insn;
    uint32_t target = insn & 0xfffc;
    // Sign-extends the displacement by hand: 0xfff0 becomes 0xfffffff0, which is -16 once added to
    // the address.
    if (target & 0x8000) target |= 0xffff0000;
    // Bit 1 marks an absolute target, which must not have the branch's own address added.
    if (!(insn & 2)) target += address;
    return target > address ? insn | PREDICT_BIT : insn;
  }
  // The mask drops the condition fields and the link bit, so the branches to the count and link
  // registers match with or without link. Their target is not in the instruction, so no direction
  // test is made. A plain return, 0x4e800020, is unconditional and stays as it is; 0x4d820020
  // becomes 0x4da20020.
  uint32_t form = insn & 0xfc00fffe;
  if ((form == 0x4c000420 || form == 0x4c000020) && branch_is_conditional(insn) &&
      !(insn & PREDICT_BIT))
    return insn | PREDICT_BIT;
  return insn;
}

}  // namespace

// Scans the last window bytes of each page that the section touches and sets the prediction bit on
// the branches that predict_forward picks. reloc_offsets must be in ascending order and relative
// to the section start. It may be null when reloc_count is zero. The result tells whether any word
// was changed.
bool ppc_elf_mpc860c0_rewrite(uint8_t *contents, uint32_t size, uint32_t address,
                              const uint32_t *reloc_offsets, unsigned reloc_count,
                              uint32_t window, bool big_endian) {
  bool changed = false;
  unsigned cursor = 0;
  // Held in 64 bits so that a section ending at the top of the 32-bit address space does not wrap
  // to zero.
  uint64_t end = uint64_t(address) + size;
  // Starts with the first page boundary above the address. A section at 0x1f00 has its first
  // boundary at 0x2000, and a window of 12 makes the scan cover 0x1ff4, 0x1ff8 and 0x1ffc.
  for (uint64_t page_end = (uint64_t(address) / PAGE + 1) * PAGE;; page_end += PAGE) {
    uint64_t from = page_end > window ? page_end - window : 0;
    // A section that begins inside the window is scanned from its own first word.
    if (from < address) from = address;
    // The section may end before the window of its last page opens. This is also the way out of
    // the loop, which has no condition of its own.
    if (from >= end) break;
    for (uint64_t at = from; at + 4 <= page_end && at + 4 <= end; at += 4) {
      uint32_t offset = uint32_t(at - address);
      while (cursor < reloc_count && reloc_offsets[cursor] < offset) ++cursor;
      // A relocated word is passed over, because its stored bits are not the final ones. The
      // cursor moves forward as the addresses rise, so the relocations are walked once, not
      // searched for every word.
      if (cursor < reloc_count && reloc_offsets[cursor] == offset) continue;
      uint32_t insn = uint32_t(tarn_get_bits(contents + offset, 32, big_endian));
      uint32_t fixed = predict_forward(insn, uint32_t(at));
      if (fixed != insn) {
        tarn_put_bits(fixed, contents + offset, 32, big_endian);
        changed = true;
      }
    }
  }
  return changed;
}

// Applies the branch rewrite to one code section while the link relaxes sections. It gets hold of
// the contents, lists the relocated words to leave alone, runs ppc_elf_mpc860c0_rewrite and keeps
// the bytes if they changed. The size stays the same, so no further pass is requested through
// again.
bool ppc_elf_mpc860c0_relax(tarn_descriptor *descriptor, tarn_section *section,
                            tarn_link_info *info, bool *again) {
  *again = false;
  // Filled in before the early returns, so a section that the workaround skips still leaves with a
  // cooked size.
  if (section->cooked_size == 0) section->cooked_size = section->raw_size;
  uint32_t window = info ? info->mpc860c0_window : 0;
  // A window of zero, or no link information, turns the workaround off. Sections without code or
  // without bytes have nothing to rewrite.
  if (window == 0 || !(section->flags & TARN_SEC_CODE) || section->cooked_size == 0) return true;
  if (!section->private_data) return true;
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  uint32_t size = section->raw_size;

  // Contents already held by the section record are rewritten in place. Otherwise they are read
  // into a temporary buffer, and fresh notes that this function must free it.
  unsigned char *contents = rec->header.contents;
  bool fresh = false;
  if (!contents) {
    // At least one byte is requested, because malloc(0) may return null and would then look like a
    // failure.
    contents = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (!contents) {
      tarn_record_error(TARN_ERR_NO_MEMORY);
      return false;
    }
    if (!tarn_read_section_contents(descriptor, section, contents, 0, size)) {
      free(contents);
      return false;
    }
    fresh = true;
  }

  // The words that carry relocations other than the not-taken branch forms
  // are left alone.
  uint32_t *offsets = nullptr;
  unsigned count = 0;
  if ((section->flags & TARN_SEC_RELOC) && section->reloc_count != 0) {
    tarn_elf_internal_reloc *relocs = tarn_elf32_load_internal_relocs(
        descriptor, section, nullptr, nullptr, info && info->keep_memory);
    if (relocs)
      offsets = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * section->reloc_count));
    // Two failures share this exit. The memory error is recorded when the relocations were loaded
    // but the offset array was not allocated; if loading itself failed, no error is added here.
    if (!relocs || !offsets) {
      if (relocs) tarn_elf32_release_internal_relocs(section, relocs, nullptr);
      if (fresh) free(contents);
      if (relocs) tarn_record_error(TARN_ERR_NO_MEMORY);
      return false;
    }
    for (unsigned i = 0; i < section->reloc_count; ++i) {
      uint32_t type = elf32_reloc_type(relocs[i].info);
      if (type == R_PPC_ADDR14_BRNTAKEN || type == R_PPC_REL14 || type == R_PPC_REL14_BRNTAKEN)
        continue;
      // Room was made for every relocation, so skipping some leaves the tail unused, and count
      // tells how much is filled.
      offsets[count++] = relocs[i].offset;
    }
    tarn_elf32_release_internal_relocs(section, relocs, nullptr);
    // The rewrite moves through the offsets in one direction, so an unsorted list would let
    // relocated words slip past its check.
    std::sort(offsets, offsets + count);
  }
  bool big = descriptor->target->byte_order == TARN_ENDIAN_BIG;
  bool changed =
      ppc_elf_mpc860c0_rewrite(contents, size, section->vma, offsets, count, window, big);
  free(offsets);
  if (fresh) {
    // An unchanged buffer can be dropped and read again later, unless the link asked to keep
    // memory. A changed one has to be kept, since the file still holds the old instructions.
    if (changed || (info && info->keep_memory)) {
      // The section record keeps the bytes; they live as long as the pool.
      auto *kept = static_cast<unsigned char *>(tarn_pool_alloc(descriptor, size ? size : 1));
      if (kept) {
        memcpy(kept, contents, size);
        rec->header.contents = kept;
      }
    }
    free(contents);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The back end and the vectors.

namespace {

// Reports success without touching the map, for a hook that has nothing to do here.
bool modify_segment_map_unchanged(tarn_descriptor *) { return true; }

}  // namespace

// Shared by both byte orders. The APU hooks work as a set: begin_write collects and sizes,
// write_section holds back the ordinary copy, and final_write stores the merged bytes. The extern
// is needed because a const object at namespace scope would otherwise be private to its source
// file.
extern const tarn_elf_backend ppc_elf_backend = {
    .architecture = TARN_ARCH_POWERPC,
    .machine_code = 20,
    .maximum_page_size = 0x10000,
    .rela_to_howto = ppc_elf_howto_for_rela,
    .accept_object = ppc_elf_object_check,
    .section_from_header = ppc_elf_section_from_header,
    .fake_section_header = ppc_elf_fake_section_header,
    .add_symbol_hook = ppc_elf_small_common_hook,
    .create_dynamic_sections = ppc_elf_create_dynamic_sections,
    .check_relocs = ppc_elf_scan_relocs,
    .adjust_dynamic_symbol = ppc_elf_settle_dynamic_symbol,
    .size_dynamic_sections = ppc_elf_size_dynamic_contents,
    .relocate_section = ppc_elf_relocate_section,
    .finish_dynamic_symbol = ppc_elf_emit_dynamic_symbol,
    .finish_dynamic_sections = ppc_elf_complete_dynamic_sections,
    .begin_write = ppc_elf_collect_apuinfo,
    .final_write = ppc_elf_write_apuinfo,
    .additional_program_headers = ppc_elf_extra_program_headers,
    .modify_segment_map = modify_segment_map_unchanged,
    .gc_mark_hook = ppc_elf_gc_target_section,
    .gc_sweep_hook = ppc_elf_gc_forget_relocs,
    .copy_indirect_symbol = ppc_elf_copy_indirect_symbol,
    .hide_symbol = tarn_elf_hide_symbol,
    .read_status_note = ppc_elf_core_status_note,
    .read_process_note = ppc_elf_core_process_note,
    .format_address = tarn_elf_format_address,
    .print_address = tarn_elf_print_address_hook,
    .reloc_class = ppc_elf_dynamic_reloc_class,
    .write_section = ppc_elf_skip_apuinfo_contents,
    .alternate_machine_code_1 = 0x9025,
    .alternate_machine_code_2 = 17,
    .size_info = &tarn_elf32_size_info_record,
    .got_symbol_offset = 4,
    .got_header_size = 12,
    .plt_header_size = 0x48,
    .flag_bits = ELF_BE_RELA_ALLOWED | ELF_BE_RELA_DEFAULT | ELF_BE_RELA_ADDEND_ADJUST |
                 ELF_BE_PLT_UNLOADED | (2u << ELF_BE_PLT_ALIGNMENT_SHIFT) | ELF_BE_GC_SUPPORTED |
                 ELF_BE_REFERENCE_COUNTS | ELF_BE_GOT_SYMBOL | ELF_BE_DYNBSS_WANTED,
};
// Pins the numeric value of the flag set above. The terms are added, not or-ed, so a bit shared by
// two flags would carry and change the total. The list is a second copy: a flag added to or taken
// from flag_bits has to be changed here too, along with the constant.
static_assert(ELF_BE_RELA_ALLOWED + ELF_BE_RELA_DEFAULT + ELF_BE_RELA_ADDEND_ADJUST +
                      ELF_BE_PLT_UNLOADED + (2u << ELF_BE_PLT_ALIGNMENT_SHIFT) +
                      ELF_BE_GC_SUPPORTED + ELF_BE_REFERENCE_COUNTS + ELF_BE_GOT_SYMBOL +
                      ELF_BE_DYNBSS_WANTED ==
                  0x79438);

namespace {

// Builds one vector from the common 32-bit ELF template and then replaces the entries that differ
// for PowerPC. The two vectors differ in name, byte order and twin.
constexpr tarn_target_vector ppc_vector(const char *name, tarn_byte_order order,
                                        const tarn_target_vector *twin) {
  // The template must come first, as the assignments below overwrite entries it has set.
  tarn_target_vector v = tarn_elf32_vector(name, order, twin, &ppc_elf_backend);
  v.merge_private_descriptor_data = ppc_elf_merge_flags;
  v.set_private_flags = ppc_elf_set_flags;
  v.lookup_howto = ppc_elf_howto_for_code;
  v.relax_section = ppc_elf_mpc860c0_relax;
  v.link_hash_table_create = ppc_elf_create_link_table;
  v.link_add_symbols = tarn_elf32_link_add_symbols;
  v.final_link = tarn_elf32_final_link;
  return v;
}

}  // namespace

// The two vectors name each other as the twin of opposite byte order. Just the addresses are
// taken, so it does not matter that the second is defined after the first.
extern const tarn_target_vector tarn_elf32_powerpc_vec =
    ppc_vector("elf32-powerpc", TARN_ENDIAN_BIG, &tarn_elf32_powerpcle_vec);
extern const tarn_target_vector tarn_elf32_powerpcle_vec =
    ppc_vector("elf32-powerpcle", TARN_ENDIAN_LITTLE, &tarn_elf32_powerpc_vec);
