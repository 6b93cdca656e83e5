// The PowerPC ELF relocation types: one description for each type the
// library knows, the index by type number, the mapping of the library's
// relocation codes onto types, the dynamic relocation classes and the two
// special functions used when the generic engine applies these relocations.

#include "tarn/elf32-ppc.h"

#include <libintl.h>

#include <array>
#include <cstdio>

#include "tarn/archures.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/syms.h"

namespace {

constexpr tarn_overflow_mode NONE = TARN_OVERFLOW_NONE;
constexpr tarn_overflow_mode BITFIELD = TARN_OVERFLOW_BITFIELD;
constexpr tarn_overflow_mode SIGNED = TARN_OVERFLOW_SIGNED;

constexpr tarn_reloc_special_function generic = tarn_elf_generic_reloc;
constexpr tarn_reloc_special_function ha_adjust = ppc_elf_ha_adjust_reloc;
constexpr tarn_reloc_special_function refuse_tls = ppc_elf_refuse_tls_reloc;

// The field width in bytes as a howto size code.
constexpr int size_code(unsigned bytes) {
  switch (bytes) {
    case 1: return TARN_RELOC_SIZE_1;
    case 2: return TARN_RELOC_SIZE_2;
    case 4: return TARN_RELOC_SIZE_4;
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

void ensure_index() {
  if (ppc_reloc_type_index[R_PPC_ADDR32] == nullptr) ppc_elf_howto_init();
}

uint32_t symbol_value_or_zero(const tarn_symbol *symbol) {
  return tarn_is_common_section(symbol->section) ? 0 : symbol->value;
}

}  // namespace

std::span<const tarn_reloc_howto> ppc_elf_howto_rows() { return ppc_reloc_howto_rows; }

void ppc_elf_howto_init() {
  for (const tarn_reloc_howto &howto : ppc_reloc_howto_rows) {
    if (howto.type >= PPC_RELOC_TYPE_COUNT) TARN_FATAL();
    ppc_reloc_type_index[howto.type] = &howto;
  }
}

const tarn_reloc_howto *ppc_elf_howto_for_type(unsigned type) {
  ensure_index();
  return type < PPC_RELOC_TYPE_COUNT ? ppc_reloc_type_index[type] : nullptr;
}

const tarn_reloc_howto *ppc_elf_howto_for_code(tarn_descriptor *, int code) {
  ensure_index();
  for (const code_mapping &mapping : ppc_code_mappings)
    if (mapping.code == code) return ppc_reloc_type_index[mapping.type];
  return nullptr;
}

void ppc_elf_set_howto_from_info(tarn_reloc_entry *entry, uint32_t info) {
  ensure_index();
  entry->howto = ppc_reloc_type_index[info & 0xff];
}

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
                                          tarn_symbol *symbol, uint8_t *, tarn_section *input_section,
                                          tarn_descriptor *output, const char **) {
  if (output != nullptr) {
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }
  if (!_tarn_reloc_field_fits(entry->howto, entry->address, tarn_octets_per_unit(input),
                              input_section->cooked_size))
    return TARN_RSTAT_OUT_OF_RANGE;

  const tarn_section *section = symbol->section;
  uint32_t value = symbol_value_or_zero(symbol);
  if (section->output_section != nullptr) value += section->output_section->vma;
  value += section->output_offset + entry->addend;
  entry->addend += (value & 0x8000) << 1;
  return TARN_RSTAT_CONTINUE;
}

// Thread-local values need the link's thread-pointer layout, which only the
// PowerPC final-link relocator knows.
tarn_reloc_status ppc_elf_refuse_tls_reloc(tarn_descriptor *input, tarn_reloc_entry *entry,
                                           tarn_symbol *symbol, uint8_t *data,
                                           tarn_section *input_section, tarn_descriptor *output,
                                           const char **message) {
  if (output != nullptr)
    return tarn_elf_generic_reloc(input, entry, symbol, data, input_section, output, message);
  static char text[128];
  std::snprintf(text, sizeof text, dgettext("tarn", "generic linker can't handle %s"),
                entry->howto->name);
  if (message != nullptr) *message = text;
  return TARN_RSTAT_DANGEROUS;
}

tarn_reloc_status tarn_elf_generic_reloc(tarn_descriptor *, tarn_reloc_entry *entry,
                                         tarn_symbol *symbol, uint8_t *,
                                         tarn_section *input_section, tarn_descriptor *output,
                                         const char **) {
  if (output != nullptr && (symbol->flags & TARN_SYM_SECTION) == 0 &&
      (!entry->howto->partial_inplace || entry->addend == 0)) {
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }
  return TARN_RSTAT_CONTINUE;
}
