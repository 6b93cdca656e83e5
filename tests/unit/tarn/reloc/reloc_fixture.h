// A PowerPC-like input of one 16-byte section whose relocations point at a
// symbol in a second section, both already placed in output sections.
#pragma once

#include <array>
#include <cstdint>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

// The members point at one another: the descriptor at the vector, the slot at the symbol, and the
// sections at their output sections. A copy would still point into the fixture it was copied from,
// so build one where it is needed and use it in place.
struct reloc_fixture {
  tarn_target_vector vector{
      .name = "test-big",
      .flavour = TARN_FLAVOUR_ELF,
      .byte_order = TARN_ENDIAN_BIG,
      .header_byte_order = TARN_ENDIAN_BIG,
  };
  tarn_descriptor input{};
  tarn_section text_out{};
  tarn_section text{};
  tarn_section data_out{};
  tarn_section data{};
  tarn_symbol symbol{};
  // A relocation entry refers to its symbol through this slot, by a pointer to a pointer, so the
  // slot has to outlive the entries made from it.
  tarn_symbol *symbol_slot = &symbol;
  std::array<uint8_t, 16> contents{};

  // A field at offset 4 of the input section ends up at 0x10000 + 0x100 + 4 = 0x10104, which puts
  // the symbol 0x20048 - 0x10104 = 0xff44 bytes after it.
  static constexpr uint32_t text_out_vma = 0x10000;
  static constexpr uint32_t text_offset = 0x100;  // of the input section in its output
  static constexpr uint32_t data_out_vma = 0x20000;
  static constexpr uint32_t data_offset = 0x40;
  static constexpr uint32_t symbol_value = 0x8;
  // Where the symbol ends up: 0x20048.
  static constexpr uint32_t symbol_address = data_out_vma + data_offset + symbol_value;

  reloc_fixture() {
    input.target = &vector;
    input.format = TARN_FORMAT_OBJECT;
    input.arch_info = tarn_lookup_arch(TARN_ARCH_POWERPC, 32);
    text_out.name = ".text";
    text_out.vma = text_out_vma;
    text.name = ".text";
    text.output_section = &text_out;
    text.output_offset = text_offset;
    text.raw_size = text.cooked_size = contents.size();
    data_out.name = ".data";
    data_out.vma = data_out_vma;
    data.name = ".data";
    data.output_section = &data_out;
    data.output_offset = data_offset;
    symbol.name = "target";
    symbol.value = symbol_value;
    symbol.flags = TARN_SYM_GLOBAL;
    symbol.section = &data;
  }

  tarn_reloc_entry entry(const tarn_reloc_howto *howto, uint32_t address, uint32_t addend = 0) {
    return tarn_reloc_entry{&symbol_slot, address, addend, howto};
  }

  // The message is dropped, so a test judges by the status and by the bytes left in contents. The
  // entry is passed by reference, and the call may change it.
  tarn_reloc_status perform(tarn_reloc_entry &e, tarn_descriptor *output = nullptr) {
    const char *message = nullptr;
    return tarn_perform_relocation(&input, &e, contents.data(), &text, output, &message);
  }

  // Reads in big-endian order like the vector. Nothing checks the offset: the last valid one is 12
  // here and 14 for half().
  uint32_t word(unsigned offset) const { return tarn_get_be32(contents.data() + offset); }
  uint16_t half(unsigned offset) const { return tarn_get_be16(contents.data() + offset); }
};

// A howto of the common RELA shape with the given field.
inline tarn_reloc_howto make_howto(int size, unsigned bitsize, tarn_overflow_mode overflow,
                                   uint32_t dst_mask, bool pc_relative = false,
                                   unsigned rightshift = 0) {
  // The one pc_relative argument sets both pc-relative members. With src_mask 0 and
  // partial_inplace false, the addend comes from the entry and not from the bytes in the section.
  return tarn_reloc_howto{
      .type = 1,
      .rightshift = rightshift,
      .size = size,
      .bitsize = bitsize,
      .pc_relative = pc_relative,
      .bitpos = 0,
      .complain_on_overflow = overflow,
      .special_function = nullptr,
      .name = "TEST",
      .partial_inplace = false,
      .src_mask = 0,
      .dst_mask = dst_mask,
      .pcrel_offset = pc_relative,
  };
}
