// Hand-made ELF files of shapes the assembler does not produce: odd
// relocation links, two relocation tables for one section, executables,
// groups with bad entries, bad string offsets, 70000 sections, extended
// section indices, DT_NEEDED lists and version definitions.
#include <gtest/gtest.h>

#include <cstdarg>
#include <deque>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/elf32-ppc.h"
#include "tarn/tarn.h"
#include "elf_builder.h"

namespace {

// Filled by capture and emptied by SetUp; tests with several rows also clear it per row when they
// count messages.
std::vector<std::string> messages;

// Matches the library's handler type, which is why it writes to the variable above instead of to
// the fixture.
void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.push_back(buffer);
}

// Keeps one descriptor open at a time and reads it through the helpers below. Opening another file
// closes the one before, so sections, symbols and relocations taken from it are invalid from then
// on. Messages the library reports during a test end up in messages.
class ElfShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    previous_ = tarn_install_error_handler(capture);
  }
  void TearDown() override {
    tarn_install_error_handler(previous_);
    // The descriptor is closed while paths_ still exists, since it refers to a name stored there.
    if (d_) tarn_close_without_writing(d_);
    for (const std::string &p : paths_) unlink(p.c_str());
  }

  // Opens and recognises; null when recognition fails.
  tarn_descriptor *open(const std::string &bytes) {
    if (d_) tarn_close_without_writing(d_);
    // Cleared before the attempt, so that after a failed open TearDown does not close the old
    // descriptor a second time.
    d_ = nullptr;
    // The descriptor keeps the name without copying it.
    paths_.push_back(write_test_file(bytes, "shape-" + std::to_string(paths_.size()) + ".o"));
    unsetenv("KAVOTARGET");
    tarn_descriptor *d = tarn_open_for_read(paths_.back().c_str(), nullptr);
    EXPECT_NE(d, nullptr);
    // On failure d_ stays null, and the last error is left for the test to examine.
    if (!tarn_probe_format(d, TARN_FORMAT_OBJECT)) {
      tarn_close_without_writing(d);
      return nullptr;
    }
    return d_ = d;
  }

  // The raw count goes to count_, so that a test can tell failure (-1) from an empty table (0).
  // The vector has one element more than there are symbols, so use count_ and not its size for the
  // number of symbols. The null symbol of the file is not included.
  std::vector<tarn_symbol *> symbols(bool dynamic = false) {
    long bound = dynamic ? d_->target->dynamic_symtab_upper_bound(d_)
                         : d_->target->symtab_upper_bound(d_);
    std::vector<tarn_symbol *> s(size_t(bound) / sizeof(tarn_symbol *) + 1);
    long count = dynamic ? d_->target->canonicalize_dynamic_symtab(d_, s.data())
                         : d_->target->canonicalize_symtab(d_, s.data());
    count_ = count;
    s.resize(count < 0 ? 0 : size_t(count) + 1);
    return s;
  }

  // The bound is in bytes and covers a closing null pointer, which is cut off again below, so the
  // size of the result is the number of relocations. A failed call gives an empty vector. Keep
  // syms alive while following symbol_ref of an entry.
  std::vector<tarn_reloc_entry *> relocs(tarn_section *section, tarn_symbol **syms) {
    std::vector<tarn_reloc_entry *> r(size_t(d_->target->reloc_upper_bound(d_, section)) /
                                      sizeof(tarn_reloc_entry *));
    long count = d_->target->canonicalize_reloc(d_, section, r.data(), syms);
    r.resize(count < 0 ? 0 : size_t(count));
    return r;
  }

  tarn_descriptor *d_ = nullptr;
  long count_ = 0;
  tarn_error_handler previous_ = nullptr;
  // A deque leaves existing elements in place when it grows. A vector could move the strings, and
  // with them the characters that an open descriptor still points to.
  std::deque<std::string> paths_;
};

// .text (1), .symtab (2), .strtab (3) with the null symbol, .text's
// section symbol and a global "f" at .text+4.
void add_text_and_symbols(test_elf &e, uint32_t text_addr = 0) {
  // The links and indices below are fixed numbers, so this has to be the first thing added to the
  // file; what a test adds next gets index 4.
  e.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR,
         .addr = text_addr, .align = 4, .data = std::string(16, '\0')});
  std::string symtab = e.symbol(0, 0, 0, 0, 0) +
                       e.symbol(0, text_addr, 0, elf_symbol_info(STB_LOCAL, STT_SECTION), 1) +
                       e.symbol(1, text_addr + 4, 4, elf_symbol_info(STB_GLOBAL, STT_FUNC), 1);
  // link 3 is the string table and info 2 the first symbol that is not local, since the null
  // symbol and the section symbol come before f.
  e.add({.name = ".symtab", .type = SHT_SYMTAB, .link = 3, .info = 2, .align = 4, .entsize = 16,
         .data = symtab});
  // The explicit length 3 is needed because the data contains NUL bytes; f starts at offset 1.
  e.add({.name = ".strtab", .type = SHT_STRTAB, .data = std::string("\0f\0", 3)});
}

// The file opens in all three rows. What changes is whether the relocation section is attached to
// .text and disappears from the section list, or stays there as an ordinary section with a
// message.
TEST_F(ElfShapesTest, RelocationLinks) {
  struct row {
    uint32_t link;
    bool attached;
    const char *message;
  };
  const row rows[] = {
      {2,      true,  nullptr},
      {3,      true,  nullptr},  // a string table, and exactly one symbol table
      {0xff05, false, "invalid link 65285 for reloc section .rela.text (index 4)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.link);
    messages.clear();
    test_elf e(true);
    add_text_and_symbols(e);
    // One relocation at offset 8 against symbol 2, which is f, with addend 3. info 1 names .text
    // as the target.
    e.add({.name = ".rela.text", .type = SHT_RELA, .link = r.link, .info = 1, .align = 4,
           .entsize = 12, .data = e.rela(8, 2, R_PPC_ADDR32, 3)});
    tarn_descriptor *d = open(e.build());
    ASSERT_NE(d, nullptr) << tarn_error_text(tarn_last_error());
    tarn_section *text = tarn_find_section(d, ".text");
    ASSERT_NE(text, nullptr);
    // An attached relocation section is not found by name, an unattached one is.
    EXPECT_EQ(tarn_find_section(d, ".rela.text") == nullptr, r.attached);
    EXPECT_EQ((text->flags & TARN_SEC_RELOC) != 0, r.attached);
    if (r.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find(r.message), std::string::npos) << messages[0];
    } else {
      EXPECT_TRUE(messages.empty());
      auto syms = symbols();
      auto rel = relocs(text, syms.data());
      ASSERT_EQ(rel.size(), 1u);
      EXPECT_EQ(rel[0]->address, 8u);
      EXPECT_STREQ((*rel[0]->symbol_ref)->name, "f");
      EXPECT_EQ(rel[0]->addend, 3u);
    }
  }
}

// The one REL and the one RELA entry make up a count of 2 and come back in the order of their
// tables. A REL entry is 8 bytes and has no addend field, so its addend reads as 0, while the
// 12-byte RELA entry brings its 5.
TEST_F(ElfShapesTest, RelAndRelaTablesOfOneSectionReadAsOneArray) {
  test_elf e(false);
  add_text_and_symbols(e);
  e.add({.name = ".rel.text", .type = SHT_REL, .link = 2, .info = 1, .align = 4, .entsize = 8,
         .data = e.rel(4, 2, R_PPC_ADDR32)});
  e.add({.name = ".rela.text", .type = SHT_RELA, .link = 2, .info = 1, .align = 4, .entsize = 12,
         .data = e.rela(8, 1, R_PPC_ADDR16_LO, 5)});
  ASSERT_NE(open(e.build()), nullptr);
  tarn_section *text = tarn_find_section(d_, ".text");
  EXPECT_EQ(text->reloc_count, 2u);
  auto syms = symbols();
  auto rel = relocs(text, syms.data());
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0]->address, 4u);
  EXPECT_EQ(rel[0]->addend, 0u);
  EXPECT_STREQ(rel[0]->howto->name, "R_PPC_ADDR32");
  EXPECT_EQ(rel[1]->address, 8u);
  EXPECT_EQ(rel[1]->addend, 5u);
  EXPECT_STREQ(rel[1]->howto->name, "R_PPC_ADDR16_LO");
  // A relocation against a section symbol refers to the section's own.
  EXPECT_EQ(rel[1]->symbol_ref, text->symbol_ref);
}

// In an executable the file stores addresses, while the library reports offsets within the
// section. With .text at 0x10000034, f is stored as 0x10000038 and read as 4, and the relocation
// stored as 0x1000003c is read as 8.
TEST_F(ElfShapesTest, ExecutablesReadSectionRelativeValues) {
  struct row {
    uint32_t text_addr;
    uint32_t paddr;
    bool demand_paged;
    uint32_t lma;
  };
  // .text lies at file offset 52.
  const row rows[] = {
      {0x10000034, 0x10000000, true,  0x10000034},
      {0x10000100, 0,          false, 0x10000100},
      {0x10000034, 0x20000000, true,  0x20000034},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text_addr);
    test_elf e(true, ET_EXEC);
    add_text_and_symbols(e, r.text_addr);
    e.add({.name = ".rela.text", .type = SHT_RELA, .link = 2, .info = 1, .align = 4,
           .entsize = 12, .data = e.rela(r.text_addr + 8, 2, R_PPC_ADDR32, 0)});
    e.add_segment({PT_LOAD, 0, 0x10000000, r.paddr, 0x100, 0x100, 5, 0x10000});
    tarn_descriptor *d = open(e.build());
    ASSERT_NE(d, nullptr) << tarn_error_text(tarn_last_error());
    EXPECT_NE(d->flags & TARN_EXECUTABLE, 0u);
    EXPECT_EQ((d->flags & TARN_DEMAND_PAGED) != 0, r.demand_paged);
    tarn_section *text = tarn_find_section(d, ".text");
    EXPECT_EQ(text->vma, r.text_addr);
    EXPECT_EQ(text->lma, r.lma);
    auto syms = symbols();
    // The null symbol is left out, so the section symbol is element 0 and f element 1.
    ASSERT_EQ(count_, 2);
    EXPECT_EQ(syms[1]->value, 4u);
    auto rel = relocs(text, syms.data());
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0]->address, 8u);
  }
}

TEST_F(ElfShapesTest, AnExecutableNeedsNoSectionHeaders) {
  struct row {
    uint16_t type;
    bool recognised;
  };
  for (const row &r : {row{ET_EXEC, true}, row{ET_REL, false}}) {
    SCOPED_TRACE(r.type);
    test_elf e(true, r.type);
    e.add_segment({PT_LOAD, 0, 0x10000000, 0, 0x34, 0x34, 5, 0x10000});
    std::string bytes = e.build();
    // The builder writes a header table, so the fields that point to it are cleared afterwards in
    // the finished bytes.
    e.put32(bytes, 32, 0);  // e_shoff
    e.put16(bytes, 48, 0);  // e_shnum
    e.put16(bytes, 50, 0);  // e_shstrndx
    tarn_descriptor *d = open(bytes);
    EXPECT_EQ(d != nullptr, r.recognised);
    if (d) {
      // With no section headers the section list is empty, and the demand-paged flag is set from
      // what remains, the file header and the segment.
      EXPECT_EQ(d->sections, nullptr);
      EXPECT_NE(d->flags & TARN_DEMAND_PAGED, 0u);
    }
  }
}

TEST_F(ElfShapesTest, SymbolClassesAndBadStringOffsets) {
  test_elf e(true);
  e.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = std::string(4, '\0')});
  // The first argument is the offset of the name in the string table and the last the section
  // index. After the null symbol come a common, a weak undefined, an absolute one and one with
  // both a bad name offset and a section index that does not exist. Element i of syms is symbol i
  // + 1 here.
  std::string symtab = e.symbol(0, 0, 0, 0, 0) +
                       e.symbol(1, 4, 8, elf_symbol_info(STB_GLOBAL, STT_OBJECT), SHN_COMMON) +
                       e.symbol(3, 0, 0, elf_symbol_info(STB_WEAK, STT_NOTYPE), 0) +
                       e.symbol(1, 7, 0, elf_symbol_info(STB_GLOBAL, STT_NOTYPE), SHN_ABS) +
                       e.symbol(5, 0, 0, elf_symbol_info(STB_GLOBAL, STT_NOTYPE), 0x9999);
  e.add({.name = ".symtab", .type = SHT_SYMTAB, .link = 3, .info = 1, .entsize = 16,
         .data = symtab});
  // Five bytes: "c" is at offset 1 and "w" at 3, so offset 5 is the first one outside the table.
  e.add({.name = ".strtab", .type = SHT_STRTAB, .data = std::string("\0c\0w\0", 5)});
  ASSERT_NE(open(e.build()), nullptr);
  auto syms = symbols();
  ASSERT_EQ(count_, 4);
  // A common symbol takes its size as value and is not marked global.
  EXPECT_TRUE(tarn_is_common_section(syms[0]->section));
  EXPECT_EQ(syms[0]->value, 8u);
  EXPECT_EQ(syms[0]->flags & TARN_SYM_GLOBAL, 0u);
  EXPECT_NE(syms[0]->flags & TARN_SYM_OBJECT, 0u);
  EXPECT_TRUE(tarn_is_undefined_section(syms[1]->section));
  EXPECT_NE(syms[1]->flags & TARN_SYM_WEAK, 0u);
  EXPECT_TRUE(tarn_is_absolute_section(syms[2]->section));
  EXPECT_NE(syms[2]->flags & TARN_SYM_GLOBAL, 0u);
  // A string offset equal to the table's size gives the empty name and one
  // message; a section index that names no section gives the absolute one.
  EXPECT_STREQ(syms[3]->name, "");
  EXPECT_TRUE(tarn_is_absolute_section(syms[3]->section));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("invalid string offset 5 >= 5 for section `.strtab'"),
            std::string::npos)
      << messages[0];
}

TEST_F(ElfShapesTest, GroupEntryOutsideTheFileRefersToHeaderZero) {
  test_elf e(true);
  add_text_and_symbols(e);
  // This is header 4 and the section after it header 5. The first word holds the flags, 70000
  // names no header, and 5 is the real member. info 2 makes symbol f the signature, which gives
  // the group its name.
  e.add({.name = ".group", .type = SHT_GROUP, .link = 2, .info = 2, .align = 4, .entsize = 4,
         .data = e.word(GRP_COMDAT) + e.word(70000) + e.word(5)});
  e.add({.name = ".text.g", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_GROUP,
         .data = std::string(4, '\0')});
  ASSERT_NE(open(e.build()), nullptr) << tarn_error_text(tarn_last_error());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("invalid SHT_GROUP entry"), std::string::npos);
  tarn_section *member = tarn_find_section(d_, ".text.g");
  tarn_section *group = tarn_find_section(d_, "f");
  ASSERT_NE(member, nullptr);
  ASSERT_NE(group, nullptr);
  EXPECT_STREQ(tarn_elf_section_of(member)->group.name, "f");
  EXPECT_NE(group->flags & TARN_SEC_LINK_ONCE, 0u);
  EXPECT_NE(group->flags & TARN_SEC_EXCLUDE, 0u);
  // The bad entry is reported but does not break the list: the group still leads to its valid
  // member.
  EXPECT_EQ(tarn_elf_section_of(group)->next_in_group, member);
}

// Tables whose headers place them past the end of the file are lies:
// nothing is sized for their entries.
TEST_F(ElfShapesTest, TablesPastTheFileGetNoRoom) {
  test_elf e(true);
  add_text_and_symbols(e);
  ASSERT_NE(open(e.build()), nullptr) << tarn_error_text(tarn_last_error());
  EXPECT_GT(d_->target->symtab_upper_bound(d_), 0);
  // The header is changed in memory after a successful open, so the bound calculation is the one
  // place that can notice. The size is a multiple of the 16-byte entry, so it is wrong for its
  // extent and not for its shape.
  tarn_elf_object_of(d_)->symtab_header.size = 0x7ffffff0;
  EXPECT_EQ(d_->target->symtab_upper_bound(d_), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
}

TEST_F(ElfShapesTest, SeventyThousandSectionsSkipTheReservedIndices) {
  // The file numbers headers by position; the library's slots step over
  // 0xff00 to 0xffff, so position 0xff00 is slot 0x10000.
  test_elf e(false);
  const unsigned count = 69998;
  for (unsigned i = 1; i <= count; ++i)
    e.add({.name = "s" + std::to_string(i), .type = SHT_PROGBITS});
  const uint32_t symtab = count + 1, strtab = count + 2;
  // The symbols carry SHN_XINDEX because their real section numbers need the separate table below;
  // link can hold the large number directly because it is a 32-bit field.
  e.add({.name = ".symtab", .type = SHT_SYMTAB, .link = strtab, .info = 1, .entsize = 16,
         .data = e.symbol(0, 0, 0, 0, 0) +
                 e.symbol(1, 0, 0, elf_symbol_info(STB_GLOBAL, STT_NOTYPE), SHN_XINDEX) +
                 e.symbol(3, 0, 0, elf_symbol_info(STB_GLOBAL, STT_NOTYPE), SHN_XINDEX)});
  e.add({.name = ".strtab", .type = SHT_STRTAB, .data = std::string("\0a\0b\0", 5)});
  // One word per symbol, the null symbol included. The words are file positions and not slots:
  // 0xff01 is 65281 and leads to s65281, although that number lies in the reserved range of slots.
  e.add({.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX, .link = symtab, .entsize = 4,
         .data = e.word(0) + e.word(0xff01) + e.word(count)});
  e.add({.name = ".rela.last", .type = SHT_RELA, .link = symtab, .info = count, .entsize = 12,
         .data = e.rela(0, 2, R_PPC_ADDR32, 0)});
  ASSERT_NE(open(e.build()), nullptr) << tarn_error_text(tarn_last_error());
  tarn_elf_object_record *o = tarn_elf_object_of(d_);
  // The null header, the 69998 sections, the four added after them and the section name table make
  // count + 6.
  const unsigned headers = count + 6;
  EXPECT_EQ(o->file_header.shnum, headers);
  // The name table is the last header. Its position is past the 256 reserved indices, so its slot
  // is 256 higher.
  EXPECT_EQ(o->file_header.shstrndx, headers - 1 + 256);
  EXPECT_EQ(o->section_slot_count, headers + 256);
  // The symbol, string, index and relocation tables do not appear as sections of their own.
  EXPECT_EQ(d_->section_count, int(count));
  // Below 0xff00 slot and position agree: 0xfeff is 65279. The next section, s65280, is found at
  // 0x10000, and the slots between are empty.
  EXPECT_STREQ(tarn_elf_section_from_index(d_, 0xfeff)->name, "s65279");
  EXPECT_EQ(tarn_elf_section_from_index(d_, 0xff00), nullptr);
  EXPECT_EQ(tarn_elf_section_from_index(d_, 0xffff), nullptr);
  EXPECT_STREQ(tarn_elf_section_from_index(d_, 0x10000)->name, "s65280");
  EXPECT_STREQ(tarn_elf_section_from_index(d_, count + 256)->name, "s69998");

  auto syms = symbols();
  ASSERT_EQ(count_, 2);
  EXPECT_STREQ(syms[0]->section->name, "s65281");
  EXPECT_STREQ(syms[1]->section->name, "s69998");
  // The relocation section gives its target as position count, while this lookup takes a slot,
  // hence the 256.
  tarn_section *last = tarn_elf_section_from_index(d_, count + 256);
  EXPECT_NE(last->flags & TARN_SEC_RELOC, 0u);
  auto rel = relocs(last, syms.data());
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_STREQ((*rel[0]->symbol_ref)->name, "b");
}

TEST_F(ElfShapesTest, ExtendedSectionIndexTable) {
  struct row {
    uint32_t shndx_link;
    bool recognised;
  };
  // The link of the index table must name the symbol table it extends. 2 is .symtab; 1 is .text,
  // and the whole file is refused.
  const row rows[] = {{2, true}, {1, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.shndx_link);
    test_elf e(true);
    e.add(
        {.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = std::string(4, '\0')});
    e.add({.name = ".symtab", .type = SHT_SYMTAB, .link = 3, .info = 1, .entsize = 16,
           .data = e.symbol(0, 0, 0, 0, 0) +
                   e.symbol(1, 2, 0, elf_symbol_info(STB_GLOBAL, STT_NOTYPE), SHN_XINDEX)});
    e.add({.name = ".strtab", .type = SHT_STRTAB, .data = std::string("\0x\0", 3)});
    // The second word belongs to symbol x and sends it to section 1, .text.
    e.add({.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX, .link = r.shndx_link, .entsize = 4,
           .data = e.word(0) + e.word(1)});
    tarn_descriptor *d = open(e.build());
    ASSERT_EQ(d != nullptr, r.recognised);
    if (!d) {
      EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
      continue;
    }
    auto syms = symbols();
    ASSERT_EQ(count_, 1);
    EXPECT_STREQ(syms[0]->section->name, ".text");
  }
}

// A shared object: .dynstr (1), .dynsym (2), .dynamic (3), and optionally a
// version-definition section.
std::string shared_object(uint16_t verdef_index) {
  // An argument of 0xffff leaves the version section out; other values become the index of its
  // single definition.
  test_elf e(true, ET_DYN);
  // The offsets used below come from this string: libA.so is at 1, libB.so at 9 and LIB_1 at 17,
  // and 23 bytes include the final NUL.
  std::string dynstr("\0libA.so\0libB.so\0LIB_1\0", 23);
  e.add({.name = ".dynstr", .type = SHT_STRTAB, .flags = SHF_ALLOC, .data = dynstr});
  e.add({.name = ".dynsym", .type = SHT_DYNSYM, .flags = SHF_ALLOC, .link = 1, .info = 1,
         .entsize = 16, .data = e.symbol(0, 0, 0, 0, 0)});
  // Tag and value pairs: two needed libraries by string offset, then a pair of zeros that ends the
  // list.
  std::string dynamic = e.word(DT_NEEDED) + e.word(1) + e.word(DT_NEEDED) + e.word(9) +
                        e.word(0) + e.word(0);
  e.add({.name = ".dynamic", .type = SHT_DYNAMIC, .flags = SHF_ALLOC, .link = 1, .entsize = 8,
         .data = dynamic});
  if (verdef_index != 0xffff) {
    // A definition record is 20 bytes. Offset 0 holds the record's version, 4 the index, 6 the
    // number of names and 12 the distance to the first name record, which is 20 because that
    // record follows directly.
    std::string verdef(20, '\0');
    e.put16(verdef, 0, 1);
    e.put16(verdef, 4, verdef_index);
    e.put16(verdef, 6, 1);
    e.put32(verdef, 12, 20);
    std::string aux = e.word(17) + e.word(0);
    e.add({.name = ".gnu.version_d", .type = SHT_GNU_verdef, .flags = SHF_ALLOC, .link = 1,
           .info = 1, .data = verdef + aux});
  }
  return e.build();
}

// The dynamic section names libA.so first and libB.so second, so a caller that depends on the
// file's order has to turn the list round.
TEST_F(ElfShapesTest, NeededListComesBackInReverseOrder) {
  ASSERT_NE(open(shared_object(0xffff)), nullptr) << tarn_error_text(tarn_last_error());
  EXPECT_NE(d_->flags & TARN_DYNAMIC, 0u);
  tarn_link_needed_list *list = nullptr;
  ASSERT_TRUE(tarn_elf_get_tarn_needed_list(d_, &list));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "libB.so");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->name, "libA.so");
  EXPECT_EQ(list->next->next, nullptr);
}

TEST_F(ElfShapesTest, VersionDefinitions) {
  ASSERT_NE(open(shared_object(1)), nullptr) << tarn_error_text(tarn_last_error());
  // Called for count_ and for its effect on the record; the returned vector is not needed. The
  // dynamic symbol table holds just the null symbol, so the count is 0.
  symbols(true);
  EXPECT_EQ(count_, 0);
  tarn_elf_object_record *o = tarn_elf_object_of(d_);
  ASSERT_EQ(o->version_definition_count, 1u);
  // Definition index 1 is stored in element 0 of the table, which is why an index of 0 has no
  // element.
  EXPECT_STREQ(o->version_definitions[0].node_name, "LIB_1");

  // Index 0 has no place in the table: the file is malformed.
  ASSERT_NE(open(shared_object(0)), nullptr);
  // The file with index 0 still opens. The fault is met when the dynamic symbols are requested,
  // which then fails as a whole.
  symbols(true);
  EXPECT_EQ(count_, -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

TEST_F(ElfShapesTest, LinkCyclesAreMalformed) {
  // A relocation section whose target is itself.
  test_elf e(true);
  add_text_and_symbols(e);
  // Three sections come before this one, so it has index 4, the same number as its info field.
  e.add({.name = ".rela.x", .type = SHT_RELA, .link = 2, .info = 4, .entsize = 12,
         .data = e.rela(0, 0, 0, 0)});
  EXPECT_EQ(open(e.build()), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
}

// ---------------------------------------------------------------------------
// PowerPC hooks.

TEST(PpcElfMpc860c0Test, OnlyForwardBranchesNearAPageEndArePredicted) {
  struct row {
    uint32_t offset;  // of the instruction in a section at 0x10000000
    uint32_t insn;
    uint32_t relocated;  // offset of a word with a relocation, or ~0
    uint32_t expect;
  };
  const uint32_t bc_forward = 0x41820010;  // beq +16
  const uint32_t bc_back = 0x4182fff0;     // beq -16
  const uint32_t blr = 0x4e800020;         // BO always
  const uint32_t bnelr = 0x4c820020;
  // 0x00200000 is the lowest bit of the BO field and reverses the default branch prediction. It is
  // set 12 and 4 bytes before the page end and not 24 bytes before. A backward branch, a branch
  // that is taken unconditionally and a word with a relocation are left alone.
  const row rows[] = {
      {0xff4, bc_forward, ~0u,    bc_forward | 0x00200000},
      {0xfe8, bc_forward, ~0u,    bc_forward},  // 24 bytes before the page end
      {0xff4, bc_back,    ~0u,    bc_back},
      {0xffc, blr,        ~0u,    blr},
      {0xffc, bnelr,      ~0u,    bnelr | 0x00200000},
      {0xff4, bc_forward, 0xff4,  bc_forward},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.offset);
    // The section is longer than a page, so the page end at 0x1000 lies inside it. The remaining
    // words are zero and are no branches.
    std::vector<uint8_t> contents(0x1100, 0);
    tarn_put_be32(r.insn, &contents[r.offset]);
    uint32_t reloc = r.relocated;
    // The list of relocated offsets has length 0 when the row has none, so the placeholder ~0 is
    // not looked at as an offset.
    bool changed = ppc_elf_mpc860c0_rewrite(contents.data(), uint32_t(contents.size()), 0x10000000,
                                            &reloc, r.relocated == ~0u ? 0 : 1, 20, true);
    EXPECT_EQ(tarn_get_be32(&contents[r.offset]), r.expect);
    // The return value has to tell exactly whether a word was changed.
    EXPECT_EQ(changed, r.expect != r.insn);
  }
}

TEST(PpcElfApuListTest, NewValuesGoToTheHead) {
  // The list is shared by the whole process, so entries from earlier use have to be removed first.
  apu_list_clear();
  // The second 2 is already in the list and adds nothing, so three values remain, the newest at
  // position 0.
  for (uint32_t v : {1u, 2u, 2u, 3u}) apu_list_insert(v);
  ASSERT_EQ(apu_list_count(), 3u);
  EXPECT_EQ(apu_list_value(0), 3u);
  EXPECT_EQ(apu_list_value(1), 2u);
  EXPECT_EQ(apu_list_value(2), 1u);
  // A position past the end gives 0 and is not an error, so the count is needed to tell a stored 0
  // from a missing value.
  EXPECT_EQ(apu_list_value(3), 0u);
  apu_list_free();
  EXPECT_EQ(apu_list_count(), 0u);
}

}  // namespace
