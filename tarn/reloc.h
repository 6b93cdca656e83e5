// Relocations described independently of their format: a relocation entry
// names a symbol, a place in a section, an addend and the description
// (howto) of its type, which says how wide the field is, how the value is
// shifted and masked and how overflow is judged. Formats map their own
// types and the library's format-neutral codes onto howtos; the generic
// engine here applies them to section contents.
#pragma once

#include <cstdint>

struct tarn_descriptor;
struct tarn_link_info;
struct tarn_link_order;
struct tarn_section;
struct tarn_symbol;
struct tarn_reloc_entry;

enum tarn_reloc_status : int {
  TARN_RSTAT_OK = 0,
  TARN_RSTAT_OVERFLOW = 1,
  TARN_RSTAT_OUT_OF_RANGE = 2,
  TARN_RSTAT_CONTINUE = 3,  // a special function lets the generic code go on
  // 4 is never produced by the generic engine.
  TARN_RSTAT_NOT_SUPPORTED = 5,
  TARN_RSTAT_UNDEFINED = 6,
  TARN_RSTAT_DANGEROUS = 7,
};

enum tarn_overflow_mode : int {
  TARN_OVERFLOW_NONE = 0,
  TARN_OVERFLOW_BITFIELD = 1,  // fits as signed or as unsigned
  TARN_OVERFLOW_SIGNED = 2,
  TARN_OVERFLOW_UNSIGNED = 3,
};

// Size codes of a howto's field.
constexpr int TARN_RELOC_SIZE_1 = 0;
constexpr int TARN_RELOC_SIZE_2 = 1;
constexpr int TARN_RELOC_SIZE_4 = 2;
constexpr int TARN_RELOC_SIZE_NONE = 3;  // no field
constexpr int TARN_RELOC_SIZE_8 = 4;
constexpr int TARN_RELOC_SIZE_16 = 8;
constexpr int TARN_RELOC_SIZE_2_NEGATED = -1;  // the value is subtracted
constexpr int TARN_RELOC_SIZE_4_NEGATED = -2;

// Called before the generic code with (input, entry, symbol, contents,
// input section, output or null, where to store a message); any status but
// TARN_RSTAT_CONTINUE is the relocation's result.
using tarn_reloc_special_function = tarn_reloc_status (*)(tarn_descriptor *input,
                                                          tarn_reloc_entry *entry,
                                                          tarn_symbol *symbol, uint8_t *data,
                                                          tarn_section *input_section,
                                                          tarn_descriptor *output,
                                                          const char **message);

struct tarn_reloc_howto {
  unsigned type;  // the format's relocation type number
  unsigned rightshift;
  int size;  // a TARN_RELOC_SIZE_ code
  unsigned bitsize;  // width of the value, for the overflow test
  bool pc_relative;
  unsigned bitpos;  // the value is shifted left by this many bits into the field
  tarn_overflow_mode complain_on_overflow;
  tarn_reloc_special_function special_function;
  const char *name;
  bool partial_inplace;  // the addend is kept in the section contents too
  uint32_t src_mask;     // bits of the old field that hold an in-place addend
  uint32_t dst_mask;     // bits of the field that receive the value
  bool pcrel_offset;     // a pc-relative value also loses the place's offset
};

struct tarn_reloc_entry {
  tarn_symbol **symbol_ref;  // the word holding the symbol pointer
  uint32_t address;          // of the field in the section, in addressable units
  uint32_t addend;
  const tarn_reloc_howto *howto;
};

// The library's format-neutral relocation codes, in code order from 1.
// Code 786 is reserved; it has no meaning of its own.
#define TARN_RELOC_CODE_LIST(X) \
  X(64) \
  X(32) \
  X(26) \
  X(24) \
  X(16) \
  X(14) \
  X(8) \
  X(64_PCREL) \
  X(32_PCREL) \
  X(24_PCREL) \
  X(16_PCREL) \
  X(12_PCREL) \
  X(8_PCREL) \
  X(32_GOT_PCREL) \
  X(16_GOT_PCREL) \
  X(8_GOT_PCREL) \
  X(32_GOTOFF) \
  X(16_GOTOFF) \
  X(LO16_GOTOFF) \
  X(HI16_GOTOFF) \
  X(HI16_S_GOTOFF) \
  X(8_GOTOFF) \
  X(64_PLT_PCREL) \
  X(32_PLT_PCREL) \
  X(24_PLT_PCREL) \
  X(16_PLT_PCREL) \
  X(8_PLT_PCREL) \
  X(64_PLTOFF) \
  X(32_PLTOFF) \
  X(16_PLTOFF) \
  X(LO16_PLTOFF) \
  X(HI16_PLTOFF) \
  X(HI16_S_PLTOFF) \
  X(8_PLTOFF) \
  X(68K_GLOB_DAT) \
  X(68K_JMP_SLOT) \
  X(68K_RELATIVE) \
  X(32_BASEREL) \
  X(16_BASEREL) \
  X(LO16_BASEREL) \
  X(HI16_BASEREL) \
  X(HI16_S_BASEREL) \
  X(8_BASEREL) \
  X(RVA) \
  X(8_FFnn) \
  X(32_PCREL_S2) \
  X(16_PCREL_S2) \
  X(23_PCREL_S2) \
  X(HI22) \
  X(LO10) \
  X(GPREL16) \
  X(GPREL32) \
  X(I960_CALLJ) \
  X(NONE) \
  X(SPARC_WDISP22) \
  X(SPARC22) \
  X(SPARC13) \
  X(SPARC_GOT10) \
  X(SPARC_GOT13) \
  X(SPARC_GOT22) \
  X(SPARC_PC10) \
  X(SPARC_PC22) \
  X(SPARC_WPLT30) \
  X(SPARC_COPY) \
  X(SPARC_GLOB_DAT) \
  X(SPARC_JMP_SLOT) \
  X(SPARC_RELATIVE) \
  X(SPARC_UA16) \
  X(SPARC_UA32) \
  X(SPARC_UA64) \
  X(SPARC_BASE13) \
  X(SPARC_BASE22) \
  X(SPARC_10) \
  X(SPARC_11) \
  X(SPARC_OLO10) \
  X(SPARC_HH22) \
  X(SPARC_HM10) \
  X(SPARC_LM22) \
  X(SPARC_PC_HH22) \
  X(SPARC_PC_HM10) \
  X(SPARC_PC_LM22) \
  X(SPARC_WDISP16) \
  X(SPARC_WDISP19) \
  X(SPARC_7) \
  X(SPARC_6) \
  X(SPARC_5) \
  X(SPARC_PLT32) \
  X(SPARC_PLT64) \
  X(SPARC_HIX22) \
  X(SPARC_LOX10) \
  X(SPARC_H44) \
  X(SPARC_M44) \
  X(SPARC_L44) \
  X(SPARC_REGISTER) \
  X(SPARC_REV32) \
  X(SPARC_TLS_GD_HI22) \
  X(SPARC_TLS_GD_LO10) \
  X(SPARC_TLS_GD_ADD) \
  X(SPARC_TLS_GD_CALL) \
  X(SPARC_TLS_LDM_HI22) \
  X(SPARC_TLS_LDM_LO10) \
  X(SPARC_TLS_LDM_ADD) \
  X(SPARC_TLS_LDM_CALL) \
  X(SPARC_TLS_LDO_HIX22) \
  X(SPARC_TLS_LDO_LOX10) \
  X(SPARC_TLS_LDO_ADD) \
  X(SPARC_TLS_IE_HI22) \
  X(SPARC_TLS_IE_LO10) \
  X(SPARC_TLS_IE_LD) \
  X(SPARC_TLS_IE_LDX) \
  X(SPARC_TLS_IE_ADD) \
  X(SPARC_TLS_LE_HIX22) \
  X(SPARC_TLS_LE_LOX10) \
  X(SPARC_TLS_DTPMOD32) \
  X(SPARC_TLS_DTPMOD64) \
  X(SPARC_TLS_DTPOFF32) \
  X(SPARC_TLS_DTPOFF64) \
  X(SPARC_TLS_TPOFF32) \
  X(SPARC_TLS_TPOFF64) \
  X(ALPHA_GPDISP_HI16) \
  X(ALPHA_GPDISP_LO16) \
  X(ALPHA_GPDISP) \
  X(ALPHA_LITERAL) \
  X(ALPHA_ELF_LITERAL) \
  X(ALPHA_LITUSE) \
  X(ALPHA_HINT) \
  X(ALPHA_LINKAGE) \
  X(ALPHA_CODEADDR) \
  X(ALPHA_GPREL_HI16) \
  X(ALPHA_GPREL_LO16) \
  X(ALPHA_BRSGP) \
  X(ALPHA_TLSGD) \
  X(ALPHA_TLSLDM) \
  X(ALPHA_DTPMOD64) \
  X(ALPHA_GOTDTPREL16) \
  X(ALPHA_DTPREL64) \
  X(ALPHA_DTPREL_HI16) \
  X(ALPHA_DTPREL_LO16) \
  X(ALPHA_DTPREL16) \
  X(ALPHA_GOTTPREL16) \
  X(ALPHA_TPREL64) \
  X(ALPHA_TPREL_HI16) \
  X(ALPHA_TPREL_LO16) \
  X(ALPHA_TPREL16) \
  X(MIPS_JMP) \
  X(MIPS16_JMP) \
  X(MIPS16_GPREL) \
  X(HI16) \
  X(HI16_S) \
  X(LO16) \
  X(PCREL_HI16_S) \
  X(PCREL_LO16) \
  X(MIPS_LITERAL) \
  X(MIPS_GOT16) \
  X(MIPS_CALL16) \
  X(MIPS_GOT_HI16) \
  X(MIPS_GOT_LO16) \
  X(MIPS_CALL_HI16) \
  X(MIPS_CALL_LO16) \
  X(MIPS_SUB) \
  X(MIPS_GOT_PAGE) \
  X(MIPS_GOT_OFST) \
  X(MIPS_GOT_DISP) \
  X(MIPS_SHIFT5) \
  X(MIPS_SHIFT6) \
  X(MIPS_INSERT_A) \
  X(MIPS_INSERT_B) \
  X(MIPS_DELETE) \
  X(MIPS_HIGHEST) \
  X(MIPS_HIGHER) \
  X(MIPS_SCN_DISP) \
  X(MIPS_REL16) \
  X(MIPS_RELGOT) \
  X(MIPS_JALR) \
  X(FRV_LABEL16) \
  X(FRV_LABEL24) \
  X(FRV_LO16) \
  X(FRV_HI16) \
  X(FRV_GPREL12) \
  X(FRV_GPRELU12) \
  X(FRV_GPREL32) \
  X(FRV_GPRELHI) \
  X(FRV_GPRELLO) \
  X(386_GOT32) \
  X(386_PLT32) \
  X(386_COPY) \
  X(386_GLOB_DAT) \
  X(386_JUMP_SLOT) \
  X(386_RELATIVE) \
  X(386_GOTOFF) \
  X(386_GOTPC) \
  X(386_TLS_TPOFF) \
  X(386_TLS_IE) \
  X(386_TLS_GOTIE) \
  X(386_TLS_LE) \
  X(386_TLS_GD) \
  X(386_TLS_LDM) \
  X(386_TLS_LDO_32) \
  X(386_TLS_IE_32) \
  X(386_TLS_LE_32) \
  X(386_TLS_DTPMOD32) \
  X(386_TLS_DTPOFF32) \
  X(386_TLS_TPOFF32) \
  X(X86_64_GOT32) \
  X(X86_64_PLT32) \
  X(X86_64_COPY) \
  X(X86_64_GLOB_DAT) \
  X(X86_64_JUMP_SLOT) \
  X(X86_64_RELATIVE) \
  X(X86_64_GOTPCREL) \
  X(X86_64_32S) \
  X(X86_64_DTPMOD64) \
  X(X86_64_DTPOFF64) \
  X(X86_64_TPOFF64) \
  X(X86_64_TLSGD) \
  X(X86_64_TLSLD) \
  X(X86_64_DTPOFF32) \
  X(X86_64_GOTTPOFF) \
  X(X86_64_TPOFF32) \
  X(NS32K_IMM_8) \
  X(NS32K_IMM_16) \
  X(NS32K_IMM_32) \
  X(NS32K_IMM_8_PCREL) \
  X(NS32K_IMM_16_PCREL) \
  X(NS32K_IMM_32_PCREL) \
  X(NS32K_DISP_8) \
  X(NS32K_DISP_16) \
  X(NS32K_DISP_32) \
  X(NS32K_DISP_8_PCREL) \
  X(NS32K_DISP_16_PCREL) \
  X(NS32K_DISP_32_PCREL) \
  X(PDP11_DISP_8_PCREL) \
  X(PDP11_DISP_6_PCREL) \
  X(PJ_CODE_HI16) \
  X(PJ_CODE_LO16) \
  X(PJ_CODE_DIR16) \
  X(PJ_CODE_DIR32) \
  X(PJ_CODE_REL16) \
  X(PJ_CODE_REL32) \
  X(PPC_B26) \
  X(PPC_BA26) \
  X(PPC_TOC16) \
  X(PPC_B16) \
  X(PPC_B16_BRTAKEN) \
  X(PPC_B16_BRNTAKEN) \
  X(PPC_BA16) \
  X(PPC_BA16_BRTAKEN) \
  X(PPC_BA16_BRNTAKEN) \
  X(PPC_COPY) \
  X(PPC_GLOB_DAT) \
  X(PPC_JMP_SLOT) \
  X(PPC_RELATIVE) \
  X(PPC_LOCAL24PC) \
  X(PPC_EMB_NADDR32) \
  X(PPC_EMB_NADDR16) \
  X(PPC_EMB_NADDR16_LO) \
  X(PPC_EMB_NADDR16_HI) \
  X(PPC_EMB_NADDR16_HA) \
  X(PPC_EMB_SDAI16) \
  X(PPC_EMB_SDA2I16) \
  X(PPC_EMB_SDA2REL) \
  X(PPC_EMB_SDA21) \
  X(PPC_EMB_MRKREF) \
  X(PPC_EMB_RELSEC16) \
  X(PPC_EMB_RELST_LO) \
  X(PPC_EMB_RELST_HI) \
  X(PPC_EMB_RELST_HA) \
  X(PPC_EMB_BIT_FLD) \
  X(PPC_EMB_RELSDA) \
  X(PPC64_HIGHER) \
  X(PPC64_HIGHER_S) \
  X(PPC64_HIGHEST) \
  X(PPC64_HIGHEST_S) \
  X(PPC64_TOC16_LO) \
  X(PPC64_TOC16_HI) \
  X(PPC64_TOC16_HA) \
  X(PPC64_TOC) \
  X(PPC64_PLTGOT16) \
  X(PPC64_PLTGOT16_LO) \
  X(PPC64_PLTGOT16_HI) \
  X(PPC64_PLTGOT16_HA) \
  X(PPC64_ADDR16_DS) \
  X(PPC64_ADDR16_LO_DS) \
  X(PPC64_GOT16_DS) \
  X(PPC64_GOT16_LO_DS) \
  X(PPC64_PLT16_LO_DS) \
  X(PPC64_SECTOFF_DS) \
  X(PPC64_SECTOFF_LO_DS) \
  X(PPC64_TOC16_DS) \
  X(PPC64_TOC16_LO_DS) \
  X(PPC64_PLTGOT16_DS) \
  X(PPC64_PLTGOT16_LO_DS) \
  X(PPC_TLS) \
  X(PPC_DTPMOD) \
  X(PPC_TPREL16) \
  X(PPC_TPREL16_LO) \
  X(PPC_TPREL16_HI) \
  X(PPC_TPREL16_HA) \
  X(PPC_TPREL) \
  X(PPC_DTPREL16) \
  X(PPC_DTPREL16_LO) \
  X(PPC_DTPREL16_HI) \
  X(PPC_DTPREL16_HA) \
  X(PPC_DTPREL) \
  X(PPC_GOT_TLSGD16) \
  X(PPC_GOT_TLSGD16_LO) \
  X(PPC_GOT_TLSGD16_HI) \
  X(PPC_GOT_TLSGD16_HA) \
  X(PPC_GOT_TLSLD16) \
  X(PPC_GOT_TLSLD16_LO) \
  X(PPC_GOT_TLSLD16_HI) \
  X(PPC_GOT_TLSLD16_HA) \
  X(PPC_GOT_TPREL16) \
  X(PPC_GOT_TPREL16_LO) \
  X(PPC_GOT_TPREL16_HI) \
  X(PPC_GOT_TPREL16_HA) \
  X(PPC_GOT_DTPREL16) \
  X(PPC_GOT_DTPREL16_LO) \
  X(PPC_GOT_DTPREL16_HI) \
  X(PPC_GOT_DTPREL16_HA) \
  X(PPC64_TPREL16_DS) \
  X(PPC64_TPREL16_LO_DS) \
  X(PPC64_TPREL16_HIGHER) \
  X(PPC64_TPREL16_HIGHERA) \
  X(PPC64_TPREL16_HIGHEST) \
  X(PPC64_TPREL16_HIGHESTA) \
  X(PPC64_DTPREL16_DS) \
  X(PPC64_DTPREL16_LO_DS) \
  X(PPC64_DTPREL16_HIGHER) \
  X(PPC64_DTPREL16_HIGHERA) \
  X(PPC64_DTPREL16_HIGHEST) \
  X(PPC64_DTPREL16_HIGHESTA) \
  X(I370_D12) \
  X(CTOR) \
  X(ARM_PCREL_BRANCH) \
  X(ARM_PCREL_BLX) \
  X(THUMB_PCREL_BLX) \
  X(ARM_IMMEDIATE) \
  X(ARM_ADRL_IMMEDIATE) \
  X(ARM_OFFSET_IMM) \
  X(ARM_SHIFT_IMM) \
  X(ARM_SWI) \
  X(ARM_MULTI) \
  X(ARM_CP_OFF_IMM) \
  X(ARM_CP_OFF_IMM_S2) \
  X(ARM_ADR_IMM) \
  X(ARM_LDR_IMM) \
  X(ARM_LITERAL) \
  X(ARM_IN_POOL) \
  X(ARM_OFFSET_IMM8) \
  X(ARM_HWLITERAL) \
  X(ARM_THUMB_ADD) \
  X(ARM_THUMB_IMM) \
  X(ARM_THUMB_SHIFT) \
  X(ARM_THUMB_OFFSET) \
  X(ARM_GOT12) \
  X(ARM_GOT32) \
  X(ARM_JUMP_SLOT) \
  X(ARM_COPY) \
  X(ARM_GLOB_DAT) \
  X(ARM_PLT32) \
  X(ARM_RELATIVE) \
  X(ARM_GOTOFF) \
  X(ARM_GOTPC) \
  X(SH_PCDISP8BY2) \
  X(SH_PCDISP12BY2) \
  X(SH_IMM4) \
  X(SH_IMM4BY2) \
  X(SH_IMM4BY4) \
  X(SH_IMM8) \
  X(SH_IMM8BY2) \
  X(SH_IMM8BY4) \
  X(SH_PCRELIMM8BY2) \
  X(SH_PCRELIMM8BY4) \
  X(SH_SWITCH16) \
  X(SH_SWITCH32) \
  X(SH_USES) \
  X(SH_COUNT) \
  X(SH_ALIGN) \
  X(SH_CODE) \
  X(SH_DATA) \
  X(SH_LABEL) \
  X(SH_LOOP_START) \
  X(SH_LOOP_END) \
  X(SH_COPY) \
  X(SH_GLOB_DAT) \
  X(SH_JMP_SLOT) \
  X(SH_RELATIVE) \
  X(SH_GOTPC) \
  X(SH_GOT_LOW16) \
  X(SH_GOT_MEDLOW16) \
  X(SH_GOT_MEDHI16) \
  X(SH_GOT_HI16) \
  X(SH_GOTPLT_LOW16) \
  X(SH_GOTPLT_MEDLOW16) \
  X(SH_GOTPLT_MEDHI16) \
  X(SH_GOTPLT_HI16) \
  X(SH_PLT_LOW16) \
  X(SH_PLT_MEDLOW16) \
  X(SH_PLT_MEDHI16) \
  X(SH_PLT_HI16) \
  X(SH_GOTOFF_LOW16) \
  X(SH_GOTOFF_MEDLOW16) \
  X(SH_GOTOFF_MEDHI16) \
  X(SH_GOTOFF_HI16) \
  X(SH_GOTPC_LOW16) \
  X(SH_GOTPC_MEDLOW16) \
  X(SH_GOTPC_MEDHI16) \
  X(SH_GOTPC_HI16) \
  X(SH_COPY64) \
  X(SH_GLOB_DAT64) \
  X(SH_JMP_SLOT64) \
  X(SH_RELATIVE64) \
  X(SH_GOT10BY4) \
  X(SH_GOT10BY8) \
  X(SH_GOTPLT10BY4) \
  X(SH_GOTPLT10BY8) \
  X(SH_GOTPLT32) \
  X(SH_SHMEDIA_CODE) \
  X(SH_IMMU5) \
  X(SH_IMMS6) \
  X(SH_IMMS6BY32) \
  X(SH_IMMU6) \
  X(SH_IMMS10) \
  X(SH_IMMS10BY2) \
  X(SH_IMMS10BY4) \
  X(SH_IMMS10BY8) \
  X(SH_IMMS16) \
  X(SH_IMMU16) \
  X(SH_IMM_LOW16) \
  X(SH_IMM_LOW16_PCREL) \
  X(SH_IMM_MEDLOW16) \
  X(SH_IMM_MEDLOW16_PCREL) \
  X(SH_IMM_MEDHI16) \
  X(SH_IMM_MEDHI16_PCREL) \
  X(SH_IMM_HI16) \
  X(SH_IMM_HI16_PCREL) \
  X(SH_PT_16) \
  X(SH_TLS_GD_32) \
  X(SH_TLS_LD_32) \
  X(SH_TLS_LDO_32) \
  X(SH_TLS_IE_32) \
  X(SH_TLS_LE_32) \
  X(SH_TLS_DTPMOD32) \
  X(SH_TLS_DTPOFF32) \
  X(SH_TLS_TPOFF32) \
  X(THUMB_PCREL_BRANCH9) \
  X(THUMB_PCREL_BRANCH12) \
  X(THUMB_PCREL_BRANCH23) \
  X(ARC_B22_PCREL) \
  X(ARC_B26) \
  X(D10V_10_PCREL_R) \
  X(D10V_10_PCREL_L) \
  X(D10V_18) \
  X(D10V_18_PCREL) \
  X(D30V_6) \
  X(D30V_9_PCREL) \
  X(D30V_9_PCREL_R) \
  X(D30V_15) \
  X(D30V_15_PCREL) \
  X(D30V_15_PCREL_R) \
  X(D30V_21) \
  X(D30V_21_PCREL) \
  X(D30V_21_PCREL_R) \
  X(D30V_32) \
  X(D30V_32_PCREL) \
  X(DLX_HI16_S) \
  X(DLX_LO16) \
  X(DLX_JMP26) \
  X(M32R_24) \
  X(M32R_10_PCREL) \
  X(M32R_18_PCREL) \
  X(M32R_26_PCREL) \
  X(M32R_HI16_ULO) \
  X(M32R_HI16_SLO) \
  X(M32R_LO16) \
  X(M32R_SDA16) \
  X(V850_9_PCREL) \
  X(V850_22_PCREL) \
  X(V850_SDA_16_16_OFFSET) \
  X(V850_SDA_15_16_OFFSET) \
  X(V850_ZDA_16_16_OFFSET) \
  X(V850_ZDA_15_16_OFFSET) \
  X(V850_TDA_6_8_OFFSET) \
  X(V850_TDA_7_8_OFFSET) \
  X(V850_TDA_7_7_OFFSET) \
  X(V850_TDA_16_16_OFFSET) \
  X(V850_TDA_4_5_OFFSET) \
  X(V850_TDA_4_4_OFFSET) \
  X(V850_SDA_16_16_SPLIT_OFFSET) \
  X(V850_ZDA_16_16_SPLIT_OFFSET) \
  X(V850_CALLT_6_7_OFFSET) \
  X(V850_CALLT_16_16_OFFSET) \
  X(V850_LONGCALL) \
  X(V850_LONGJUMP) \
  X(V850_ALIGN) \
  X(MN10300_32_PCREL) \
  X(MN10300_16_PCREL) \
  X(TIC30_LDP) \
  X(TIC54X_PARTLS7) \
  X(TIC54X_PARTMS9) \
  X(TIC54X_23) \
  X(TIC54X_16_OF_23) \
  X(TIC54X_MS7_OF_23) \
  X(FR30_48) \
  X(FR30_20) \
  X(FR30_6_IN_4) \
  X(FR30_8_IN_8) \
  X(FR30_9_IN_8) \
  X(FR30_10_IN_8) \
  X(FR30_9_PCREL) \
  X(FR30_12_PCREL) \
  X(MCORE_PCREL_IMM8BY4) \
  X(MCORE_PCREL_IMM11BY2) \
  X(MCORE_PCREL_IMM4BY2) \
  X(MCORE_PCREL_32) \
  X(MCORE_PCREL_JSR_IMM11BY2) \
  X(MCORE_RVA) \
  X(MMIX_GETA) \
  X(MMIX_GETA_1) \
  X(MMIX_GETA_2) \
  X(MMIX_GETA_3) \
  X(MMIX_CBRANCH) \
  X(MMIX_CBRANCH_J) \
  X(MMIX_CBRANCH_1) \
  X(MMIX_CBRANCH_2) \
  X(MMIX_CBRANCH_3) \
  X(MMIX_PUSHJ) \
  X(MMIX_PUSHJ_1) \
  X(MMIX_PUSHJ_2) \
  X(MMIX_PUSHJ_3) \
  X(MMIX_JMP) \
  X(MMIX_JMP_1) \
  X(MMIX_JMP_2) \
  X(MMIX_JMP_3) \
  X(MMIX_ADDR19) \
  X(MMIX_ADDR27) \
  X(MMIX_REG_OR_BYTE) \
  X(MMIX_REG) \
  X(MMIX_BASE_PLUS_OFFSET) \
  X(MMIX_LOCAL) \
  X(AVR_7_PCREL) \
  X(AVR_13_PCREL) \
  X(AVR_16_PM) \
  X(AVR_LO8_LDI) \
  X(AVR_HI8_LDI) \
  X(AVR_HH8_LDI) \
  X(AVR_LO8_LDI_NEG) \
  X(AVR_HI8_LDI_NEG) \
  X(AVR_HH8_LDI_NEG) \
  X(AVR_LO8_LDI_PM) \
  X(AVR_HI8_LDI_PM) \
  X(AVR_HH8_LDI_PM) \
  X(AVR_LO8_LDI_PM_NEG) \
  X(AVR_HI8_LDI_PM_NEG) \
  X(AVR_HH8_LDI_PM_NEG) \
  X(AVR_CALL) \
  X(390_12) \
  X(390_GOT12) \
  X(390_PLT32) \
  X(390_COPY) \
  X(390_GLOB_DAT) \
  X(390_JMP_SLOT) \
  X(390_RELATIVE) \
  X(390_GOTPC) \
  X(390_GOT16) \
  X(390_PC16DBL) \
  X(390_PLT16DBL) \
  X(390_PC32DBL) \
  X(390_PLT32DBL) \
  X(390_GOTPCDBL) \
  X(390_GOT64) \
  X(390_PLT64) \
  X(390_GOTENT) \
  X(390_GOTOFF64) \
  X(390_GOTPLT12) \
  X(390_GOTPLT16) \
  X(390_GOTPLT32) \
  X(390_GOTPLT64) \
  X(390_GOTPLTENT) \
  X(390_PLTOFF16) \
  X(390_PLTOFF32) \
  X(390_PLTOFF64) \
  X(390_TLS_LOAD) \
  X(390_TLS_GDCALL) \
  X(390_TLS_LDCALL) \
  X(390_TLS_GD32) \
  X(390_TLS_GD64) \
  X(390_TLS_GOTIE12) \
  X(390_TLS_GOTIE32) \
  X(390_TLS_GOTIE64) \
  X(390_TLS_LDM32) \
  X(390_TLS_LDM64) \
  X(390_TLS_IE32) \
  X(390_TLS_IE64) \
  X(390_TLS_IEENT) \
  X(390_TLS_LE32) \
  X(390_TLS_LE64) \
  X(390_TLS_LDO32) \
  X(390_TLS_LDO64) \
  X(390_TLS_DTPMOD) \
  X(390_TLS_DTPOFF) \
  X(390_TLS_TPOFF) \
  X(IP2K_FR9) \
  X(IP2K_BANK) \
  X(IP2K_ADDR16CJP) \
  X(IP2K_PAGE3) \
  X(IP2K_LO8DATA) \
  X(IP2K_HI8DATA) \
  X(IP2K_EX8DATA) \
  X(IP2K_LO8INSN) \
  X(IP2K_HI8INSN) \
  X(IP2K_PC_SKIP) \
  X(IP2K_TEXT) \
  X(IP2K_FR_OFFSET) \
  X(VPE4KMATH_DATA) \
  X(VPE4KMATH_INSN) \
  X(VTABLE_INHERIT) \
  X(VTABLE_ENTRY) \
  X(IA64_IMM14) \
  X(IA64_IMM22) \
  X(IA64_IMM64) \
  X(IA64_DIR32MSB) \
  X(IA64_DIR32LSB) \
  X(IA64_DIR64MSB) \
  X(IA64_DIR64LSB) \
  X(IA64_GPREL22) \
  X(IA64_GPREL64I) \
  X(IA64_GPREL32MSB) \
  X(IA64_GPREL32LSB) \
  X(IA64_GPREL64MSB) \
  X(IA64_GPREL64LSB) \
  X(IA64_LTOFF22) \
  X(IA64_LTOFF64I) \
  X(IA64_PLTOFF22) \
  X(IA64_PLTOFF64I) \
  X(IA64_PLTOFF64MSB) \
  X(IA64_PLTOFF64LSB) \
  X(IA64_FPTR64I) \
  X(IA64_FPTR32MSB) \
  X(IA64_FPTR32LSB) \
  X(IA64_FPTR64MSB) \
  X(IA64_FPTR64LSB) \
  X(IA64_PCREL21B) \
  X(IA64_PCREL21BI) \
  X(IA64_PCREL21M) \
  X(IA64_PCREL21F) \
  X(IA64_PCREL22) \
  X(IA64_PCREL60B) \
  X(IA64_PCREL64I) \
  X(IA64_PCREL32MSB) \
  X(IA64_PCREL32LSB) \
  X(IA64_PCREL64MSB) \
  X(IA64_PCREL64LSB) \
  X(IA64_LTOFF_FPTR22) \
  X(IA64_LTOFF_FPTR64I) \
  X(IA64_LTOFF_FPTR32MSB) \
  X(IA64_LTOFF_FPTR32LSB) \
  X(IA64_LTOFF_FPTR64MSB) \
  X(IA64_LTOFF_FPTR64LSB) \
  X(IA64_SEGREL32MSB) \
  X(IA64_SEGREL32LSB) \
  X(IA64_SEGREL64MSB) \
  X(IA64_SEGREL64LSB) \
  X(IA64_SECREL32MSB) \
  X(IA64_SECREL32LSB) \
  X(IA64_SECREL64MSB) \
  X(IA64_SECREL64LSB) \
  X(IA64_REL32MSB) \
  X(IA64_REL32LSB) \
  X(IA64_REL64MSB) \
  X(IA64_REL64LSB) \
  X(IA64_LTV32MSB) \
  X(IA64_LTV32LSB) \
  X(IA64_LTV64MSB) \
  X(IA64_LTV64LSB) \
  X(IA64_IPLTMSB) \
  X(IA64_IPLTLSB) \
  X(IA64_COPY) \
  X(IA64_LTOFF22X) \
  X(IA64_LDXMOV) \
  X(IA64_TPREL14) \
  X(IA64_TPREL22) \
  X(IA64_TPREL64I) \
  X(IA64_TPREL64MSB) \
  X(IA64_TPREL64LSB) \
  X(IA64_LTOFF_TPREL22) \
  X(IA64_DTPMOD64MSB) \
  X(IA64_DTPMOD64LSB) \
  X(IA64_LTOFF_DTPMOD22) \
  X(IA64_DTPREL14) \
  X(IA64_DTPREL22) \
  X(IA64_DTPREL64I) \
  X(IA64_DTPREL32MSB) \
  X(IA64_DTPREL32LSB) \
  X(IA64_DTPREL64MSB) \
  X(IA64_DTPREL64LSB) \
  X(IA64_LTOFF_DTPREL22) \
  X(M68HC11_HI8) \
  X(M68HC11_LO8) \
  X(M68HC11_3B) \
  X(M68HC11_RL_JUMP) \
  X(M68HC11_RL_GROUP) \
  X(M68HC11_LO16) \
  X(M68HC11_PAGE) \
  X(M68HC11_24) \
  X(CRIS_BDISP8) \
  X(CRIS_UNSIGNED_5) \
  X(CRIS_SIGNED_6) \
  X(CRIS_UNSIGNED_6) \
  X(CRIS_UNSIGNED_4) \
  X(CRIS_COPY) \
  X(CRIS_GLOB_DAT) \
  X(CRIS_JUMP_SLOT) \
  X(CRIS_RELATIVE) \
  X(CRIS_32_GOT) \
  X(CRIS_16_GOT) \
  X(CRIS_32_GOTPLT) \
  X(CRIS_16_GOTPLT) \
  X(CRIS_32_GOTREL) \
  X(CRIS_32_PLT_GOTREL) \
  X(CRIS_32_PLT_PCREL) \
  X(860_COPY) \
  X(860_GLOB_DAT) \
  X(860_JUMP_SLOT) \
  X(860_RELATIVE) \
  X(860_PC26) \
  X(860_PLT26) \
  X(860_PC16) \
  X(860_LOW0) \
  X(860_SPLIT0) \
  X(860_LOW1) \
  X(860_SPLIT1) \
  X(860_LOW2) \
  X(860_SPLIT2) \
  X(860_LOW3) \
  X(860_LOGOT0) \
  X(860_SPGOT0) \
  X(860_LOGOT1) \
  X(860_SPGOT1) \
  X(860_LOGOTOFF0) \
  X(860_SPGOTOFF0) \
  X(860_LOGOTOFF1) \
  X(860_SPGOTOFF1) \
  X(860_LOGOTOFF2) \
  X(860_LOGOTOFF3) \
  X(860_LOPC) \
  X(860_HIGHADJ) \
  X(860_HAGOT) \
  X(860_HAGOTOFF) \
  X(860_HAPC) \
  X(860_HIGH) \
  X(860_HIGOT) \
  X(860_HIGOTOFF) \
  X(OPENRISC_ABS_26) \
  X(OPENRISC_REL_26) \
  X(H8_DIR16A8) \
  X(H8_DIR16R8) \
  X(H8_DIR24A8) \
  X(H8_DIR24R8) \
  X(H8_DIR32A16) \
  X(XSTORMY16_REL_12) \
  X(XSTORMY16_24) \
  X(XSTORMY16_FPTR16) \
  X(VAX_GLOB_DAT) \
  X(VAX_JMP_SLOT) \
  X(VAX_RELATIVE) \
  X(MSP430_10_PCREL) \
  X(MSP430_16_PCREL) \
  X(MSP430_16) \
  X(MSP430_16_PCREL_BYTE) \
  X(MSP430_16_BYTE) \
  X(IQ2000_OFFSET_16) \
  X(IQ2000_OFFSET_21) \
  X(IQ2000_UHI16) \
  X(XTENSA_RTLD) \
  X(XTENSA_GLOB_DAT) \
  X(XTENSA_JMP_SLOT) \
  X(XTENSA_RELATIVE) \
  X(XTENSA_PLT) \
  X(XTENSA_OP0) \
  X(XTENSA_OP1) \
  X(XTENSA_OP2) \
  X(XTENSA_ASM_EXPAND) \
  X(XTENSA_ASM_SIMPLIFY)

enum tarn_reloc_code : int {
  TARN_RELOC_UNINITIALIZED = 0,
#define TARN_RELOC_ENUMERATOR(suffix) TARN_RELOC_##suffix,
  TARN_RELOC_CODE_LIST(TARN_RELOC_ENUMERATOR)
#undef TARN_RELOC_ENUMERATOR
  TARN_RELOC_RESERVED_786,
  TARN_RELOC_UNUSED,
};
constexpr int TARN_RELOC_CODE_COUNT = TARN_RELOC_UNUSED + 1;

// Null for codes outside the enumeration.
const char *tarn_reloc_code_name(int code);

// Relocations of a section through the descriptor's target; -1 with
// "Invalid operation" for a descriptor that is not an object.
long tarn_reloc_buffer_size(tarn_descriptor *descriptor, tarn_section *section);
long tarn_load_section_relocs(tarn_descriptor *descriptor, tarn_section *section,
                              tarn_reloc_entry **array, tarn_symbol **symbols);
// Gives an output section the relocations its format writes at close.
void tarn_set_section_relocs(tarn_descriptor *descriptor, tarn_section *section,
                             tarn_reloc_entry **array, unsigned count);

// Bytes of the field; a size code without a width is a fatal internal error.
unsigned tarn_get_reloc_size(const tarn_reloc_howto *howto);
// True when a field of this howto at address (in addressable units) lies
// within a section of size bytes. A field that receives no bits may stand
// at the very end.
bool _tarn_reloc_field_fits(const tarn_reloc_howto *howto, uint32_t address, unsigned octets,
                            uint32_t size);

tarn_reloc_status tarn_check_overflow(tarn_overflow_mode how, unsigned bitsize,
                                      unsigned rightshift, unsigned address_bits,
                                      uint32_t value);

// Applies one relocation to an input section's contents: a final link when
// output is null, a relocatable link into output otherwise.
tarn_reloc_status tarn_perform_relocation(tarn_descriptor *input, tarn_reloc_entry *entry,
                                          uint8_t *data, tarn_section *input_section,
                                          tarn_descriptor *output, const char **message);
// Applies one relocation into a buffer holding part of an output section:
// data_start corresponds to section offset data_start_offset.
tarn_reloc_status tarn_install_relocation(tarn_descriptor *output, tarn_reloc_entry *entry,
                                          uint8_t *data_start, uint32_t data_start_offset,
                                          tarn_section *input_section, const char **message);
// What the format relocators call to finish one relocation; contents hold
// the input section's raw size.
tarn_reloc_status _tarn_apply_final_relocation(const tarn_reloc_howto *howto,
                                               tarn_descriptor *input,
                                               tarn_section *input_section, uint8_t *contents,
                                               uint32_t address, uint32_t value,
                                               uint32_t addend);
// Stores a finished value into the field at location with the overflow
// test: TARN_RSTAT_OK or TARN_RSTAT_OVERFLOW, the field written either way.
tarn_reloc_status _tarn_relocate_contents(const tarn_reloc_howto *howto,
                                          tarn_descriptor *descriptor, uint32_t value,
                                          uint8_t *location);

const tarn_reloc_howto *tarn_lookup_howto(tarn_descriptor *descriptor, tarn_reloc_code code);
// The lookup_howto slot of formats without a relocation table of their own.
// code is a tarn_reloc_code, typed to fit the slot.
const tarn_reloc_howto *_tarn_default_lookup_howto(tarn_descriptor *descriptor, int code);

// The generic get_relocated_section_contents slot: the input section of an
// indirect link order read into data with its relocations applied; link
// events go to the link callbacks. Null on failure or when a callback
// refuses.
uint8_t *tarn_generic_get_relocated_section_contents(tarn_descriptor *output,
                                                     tarn_link_info *link_info,
                                                     tarn_link_order *link_order, uint8_t *data,
                                                     bool relocatable, tarn_symbol **symbols);

// Generic slots for formats that neither relax, collect nor merge sections.
bool _tarn_generic_relax_section(tarn_descriptor *descriptor, tarn_section *section,
                                 tarn_link_info *link_info, bool *again);
bool _tarn_generic_gc_sections(tarn_descriptor *output, tarn_link_info *link_info);
bool _tarn_generic_merge_sections(tarn_descriptor *output, tarn_link_info *link_info);
