// The order of the dynamic relocations: relative ones first, the others
// grouped by symbol where each symbol's first relocation is, copy after
// PLT after other relocations at one place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_driver.h"
#include "tarn/elf-final-link.h"
#include "tarn/elf.h"
#include "tarn/elf32-ppc.h"

namespace {

// Checks how the dynamic relocations of a linker-made section are put in order. A fixture encodes
// a list of entries into the section contents of a dynamic object and ties that section to one in
// the output. Each test calls the ordering function, then decodes the same contents back into
// entries and compares them with the expected list. The order is therefore judged by the bytes
// left in the input section, not by a written file.
struct entry {
  uint32_t offset;
  unsigned type;
  unsigned symbol;
  bool operator==(const entry &) const = default;
};

// gtest uses this to print entries when a comparison fails; offsets come out in hex without a
// prefix, so 0x40 shows as 40.
std::ostream &operator<<(std::ostream &out, const entry &e) {
  return out << "{" << std::hex << e.offset << " " << std::dec << e.type << " " << e.symbol << "}";
}

// An output with a `.rela.dyn` of `size` entries and a dynamic object whose
// linker-made `.rela.dyn` holds the entries.
struct dynamic_relocs {
  final_link_test::link_driver base{"dynrel"};
  tarn_descriptor *dynamic_object = nullptr;
  tarn_section *part = nullptr;

  dynamic_relocs(const std::vector<entry> &entries, unsigned size) {
    tarn_descriptor *output = base.output;
    dynamic_object =
        tarn_open_for_write(final_link_test::scratch("dynobj").c_str(), "elf32-powerpc");
    tarn_declare_format(dynamic_object, TARN_FORMAT_OBJECT);
    // The ordering call receives only the output and the link info, so the dynamic object must
    // hang on the info's hash table.
    reinterpret_cast<tarn_elf_link_hash_table *>(base.info.hash)->dynamic_object = dynamic_object;
    tarn_section *out = tarn_make_section(output, ".rela.dyn");
    out->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
    // Sized from the parameter, not from the list, so a test can make the output larger than its
    // one input.
    out->raw_size = size * ELF32_RELA_SIZE;
    part = tarn_make_section(dynamic_object, ".rela.dyn");
    part->flags = out->flags | TARN_SEC_LINKER_CREATED;
    part->output_section = out;
    part->raw_size = entries.size() * ELF32_RELA_SIZE;
    part->contents = static_cast<uint8_t *>(tarn_pool_zalloc(dynamic_object, part->raw_size));
    for (size_t i = 0; i < entries.size(); ++i) {
      // The addend records the input position, but entries() drops it, so comparisons ignore it.
      tarn_elf_internal_reloc r{entries[i].offset,
                                elf32_reloc_info(entries[i].symbol, entries[i].type), int32_t(i)};
      tarn_elf32_swap_reloca_out(dynamic_object, &r, part->contents + i * ELF32_RELA_SIZE);
    }
  }
  ~dynamic_relocs() { tarn_close_without_writing(dynamic_object); }

  std::vector<entry> entries() const {
    std::vector<entry> out;
    for (uint32_t at = 0; at < part->raw_size; at += ELF32_RELA_SIZE) {
      tarn_elf_internal_reloc r;
      tarn_elf32_swap_reloca_in(dynamic_object, part->contents + at, &r);
      out.push_back({r.offset, elf32_reloc_type(r.info), elf32_reloc_symbol(r.info)});
    }
    return out;
  }
};

const std::vector<entry> UNSORTED = {
    {0x100, R_PPC_ADDR32, 2},  {0x50, R_PPC_RELATIVE, 0}, {0x200, R_PPC_JMP_SLOT, 1},
    {0x40, R_PPC_COPY, 3},     {0x10, R_PPC_RELATIVE, 0}, {0x80, R_PPC_GLOB_DAT, 1},
    {0x40, R_PPC_JMP_SLOT, 4}, {0x40, R_PPC_ADDR32, 3},
};

TEST(ElfDynamicRelocOrder, RelativeFirstThenBySymbolsFirstPlace) {
  dynamic_relocs d(UNSORTED, unsigned(UNSORTED.size()));
  tarn_section *sorted = nullptr;
  EXPECT_EQ(elf_link_order_dynamic_relocs(d.base.output, &d.base.info, &sorted), 2u);
  EXPECT_EQ(sorted, d.part->output_section);
  // Symbol 1 is first placed at 0x80, so its 0x200 entry precedes symbol 2's at 0x100. Symbols 3
  // and 4 both start at 0x40, where the type decides, so symbol 4's PLT entry lands between symbol
  // 3's two.
  EXPECT_EQ(d.entries(), (std::vector<entry>{
                             {0x10, R_PPC_RELATIVE, 0},
                             {0x50, R_PPC_RELATIVE, 0},
                             {0x40, R_PPC_ADDR32, 3},
                             {0x40, R_PPC_JMP_SLOT, 4},
                             {0x40, R_PPC_COPY, 3},
                             {0x80, R_PPC_GLOB_DAT, 1},
                             {0x200, R_PPC_JMP_SLOT, 1},
                             {0x100, R_PPC_ADDR32, 2},
                         }));
}

// Entries that other writers put into the output section are not known
// here: the order is left as it is.
TEST(ElfDynamicRelocOrder, UncoveredSectionIsLeftUnsorted) {
  // Nine entries of room against eight supplied.
  dynamic_relocs d(UNSORTED, unsigned(UNSORTED.size()) + 1);
  tarn_section *sorted = nullptr;
  EXPECT_EQ(elf_link_order_dynamic_relocs(d.base.output, &d.base.info, &sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
  EXPECT_EQ(d.entries(), UNSORTED);
}

}  // namespace
