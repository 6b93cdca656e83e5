/*
 * Builds objects through the writer fixture, closes them so that the file is complete, and reads
 * them back with llvm-readelf. The expected offsets and indices follow from the ELF32 layout: a
 * 52-byte file header, 40-byte section headers and a null header at index 0. One group of tests
 * checks order and placement in a small object, another goes up to and past the section counts
 * where 16-bit indices run out, and the last looks at common symbols and stab sections. Section
 * names and relocations are passed by pointer, so their storage is kept alive until the output is
 * closed.
 */
#include <algorithm>
#include <sstream>

#include "tarn/elf-write/writer_fixture.h"

namespace {

constexpr tarn_reloc_howto word_howto{.type = 1, .bitsize = 32, .name = "WORD"};

TEST(ElfWriteObject, SectionsAreNumberedAndPlacedInTheFileOrder) {
  ElfOutput out("object.o");
  tarn_section *text = out.section(".text", CODE | TARN_SEC_RELOC, 8);
  tarn_section *data = out.section(".data", DATA, 4);
  tarn_section *bss = out.section(".bss", BSS, 16);
  tarn_symbol *local = out.symbol("local_label", text, 4, TARN_SYM_LOCAL);
  out.symbol("main", text, 0, TARN_SYM_GLOBAL | TARN_SYM_FUNCTION);
  out.symbol("counter", data, 0, TARN_SYM_GLOBAL | TARN_SYM_OBJECT);
  // Flags of 0 give a global symbol here because the section is the undefined one; the same flags
  // on "buffer", which has a section, give a local.
  tarn_symbol *ext = out.symbol("external", &tarn_undefined_section, 0, 0);
  out.symbol("weak_ref", &tarn_undefined_section, 0, TARN_SYM_WEAK);
  out.symbol("buffer", bss, 8, 0);  // no binding flag: local
  (void)local;

  // Slot 3 is "external", the fourth symbol given. The address is taken after the last symbol is
  // added, so that growth of the table cannot move the slot.
  tarn_reloc_entry r0{&out.symbols[3], 0, 0, &word_howto};
  // Refers to .data through its section symbol with addend 2, which the listing shows as ".data +
  // 2".
  tarn_reloc_entry r1{&data->symbol, 4, 2, &word_howto};
  tarn_reloc_entry *relocs[] = {&r0, &r1};
  // The section keeps a pointer to this local array, so the array and both entries must live until
  // the output is closed.
  text->output_relocations = relocs;
  text->reloc_count = 2;
  (void)ext;

  ASSERT_TRUE(out.give_symbols());
  const unsigned char code[8] = {0x38, 0x60, 0x00, 0x2a, 0x4e, 0x80, 0x00, 0x20};
  ASSERT_TRUE(tarn_set_section_contents(out.d, text, code, 0, 8));
  const unsigned char word[4] = {1, 2, 3, 4};
  ASSERT_TRUE(tarn_set_section_contents(out.d, data, word, 0, 4));
  std::string path = out.path;
  ASSERT_TRUE(out.close());

  std::vector<listed_section> sections = listed_sections(path);
  std::vector<std::string> names;
  for (const listed_section &s : sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".rela.text", ".data", ".bss", ".shstrtab",
                                             ".symtab", ".strtab"}));
  ASSERT_EQ(sections.size(), 7u);
  // An unknown name gives a default entry instead of ending the test; the exact list of names
  // checked above rules that out for the names used here.
  auto at = [&](const char *name) {
    for (const listed_section &s : sections)
      if (s.name == name) return s;
    return listed_section{};
  };
  EXPECT_EQ(at(".text").offset, 52u);
  EXPECT_EQ(at(".bss").type, "NOBITS");
  // The file: header, .text, .data, .shstrtab, the section headers, then
  // .symtab, .strtab and last .rela.text.
  std::string header = llvm_readelf("-h", path);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(header, m, std::regex(R"(Start of section headers:\s+(\d+))")));
  uint32_t shoff = uint32_t(std::stoul(m[1]));
  EXPECT_EQ(shoff % 4, 0u);
  EXPECT_LT(at(".text").offset, at(".data").offset);
  EXPECT_LT(at(".data").offset, at(".shstrtab").offset);
  EXPECT_LE(at(".shstrtab").offset + at(".shstrtab").size, shoff);
  // Eight headers of 40 bytes: the seven listed sections and the null header, which the listing
  // leaves out.
  EXPECT_EQ(at(".symtab").offset, shoff + 8 * 40);
  EXPECT_LT(at(".symtab").offset, at(".strtab").offset);
  EXPECT_LT(at(".strtab").offset, at(".rela.text").offset);
  EXPECT_NE(header.find("REL (Relocatable file)"), std::string::npos) << header;

  std::string symbols = llvm_readelf("-s -W", path);
  // Locals first: the given local, the section symbols of the sections the
  // given symbols do not name, then the globals.
  std::vector<std::string> order, types;
  std::map<std::string, std::string> binding;
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Keeps the rows that begin with a number and a colon. The heading also starts with a word
    // ending in a colon, "Num:", so the digit test is what drops it. Entry 0 has no name and only
    // seven fields, hence the empty name.
    if (f.size() < 7 || f[0].back() != ':' || !isdigit(f[0][0])) continue;
    std::string name = f.size() > 7 ? f[7] : "";
    order.push_back(name);
    types.push_back(f[3]);
    binding[name] = f[4];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "local_label", "buffer", ".text", ".data", ".bss",
                                             "main", "counter", "external", "weak_ref"}))
      << symbols;
  EXPECT_EQ(types[3], "SECTION");
  EXPECT_EQ(binding["buffer"], "LOCAL");
  EXPECT_EQ(binding["weak_ref"], "WEAK");
  EXPECT_EQ(binding["external"], "GLOBAL");
  EXPECT_EQ(binding["main"], "GLOBAL");
  std::string sh = llvm_readelf("-S -W", path);
  std::smatch info;
  // The entry size is printed in hexadecimal, so 10 is 16 bytes. Link 7 is .strtab: after the null
  // header come .text, .rela.text, .data, .bss, .shstrtab, .symtab and .strtab as 1 to 7.
  ASSERT_TRUE(std::regex_search(
      sh, info, std::regex(R"(\.symtab\s+SYMTAB\s+\S+\s+\S+\s+\S+\s+10\s+\S*\s*7\s+(\d+))")))
      << sh;
  // Entries 0 to 5 are local, counting the null symbol, so "main" at 6 is the first global.
  EXPECT_EQ(info[1], "6");  // one past the last local

  std::string listing = llvm_readelf("-r -W", path);
  EXPECT_NE(listing.find("Relocation section '.rela.text'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("external"), std::string::npos) << listing;
  EXPECT_NE(listing.find(".data + 2"), std::string::npos) << listing;
}

}  // namespace

namespace {

// Sections named s0, s1, ... each holding one byte, plus one symbol so
// that the symbol tables are written.
std::string many_sections(const char *file, unsigned count, std::vector<std::string> &names) {
  ElfOutput out(file);
  // Sized once before any c_str() is taken, as a later resize could move the strings. The caller
  // owns the vector, so the names also outlive the output in this function. The count must be at
  // least 1, or there is no last section for the symbol.
  names.resize(count);
  tarn_section *last = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    names[i] = "s" + std::to_string(i);
    last = out.section(names[i].c_str(), DATA, 1, 0);
  }
  out.symbol("in_last", last, 0, TARN_SYM_GLOBAL);
  EXPECT_TRUE(out.close());
  return out.path;
}

// The extended-index table appears once 0xfefe headers come before the
// symbol table; here the section-name table is one of them.
TEST(ElfWriteObject, ExtendedIndexTableFromTheBoundaryOn) {
  // With 0xfefd sections the name table gets index 0xfefe and the symbol table 0xfeff, so a string
  // table right after it would take 0xff00, the first reserved index. With one section fewer it
  // still fits at 0xfeff.
  struct {
    unsigned sections;
    bool extended;
  } cases[] = {{0xfefc, false}, {0xfefd, true}};
  for (const auto &c : cases) {
    std::vector<std::string> names;
    std::string path = many_sections("boundary.o", c.sections, names);
    std::string listing = llvm_readelf("-S -W", path);
    EXPECT_EQ(listing.find("SYMTAB SECTION INDICES") != std::string::npos, c.extended)
        << c.sections;
  }
}

// 0xff10 is 65296, so the sections take indices 1 to 65296 and the name table 65297. The symbol
// table, its index table and the string table follow, making 65301 headers with the null one.
TEST(ElfWriteObject, MoreThanFF00SectionsUseExtendedNumbering) {
  std::vector<std::string> names;
  std::string path = many_sections("extended.o", 0xff10, names);
  std::string header = llvm_readelf("-h", path);
  // The count does not fit below the reserved range, so the file header stores 0 and readelf takes
  // the number in brackets from section header 0. The name table's index is likewise stored as
  // 65535 with the real value in header 0.
  EXPECT_NE(header.find("Number of section headers:         0 (65301)"), std::string::npos)
      << header;
  std::string shstrndx = "Section header string table index: 65535 (65297)";
  EXPECT_NE(header.find(shstrndx), std::string::npos) << header;
  std::string symbols = llvm_readelf("-s -W", path);
  // The 16-bit field of the symbol cannot hold 65296; readelf finds it through the extended-index
  // table.
  EXPECT_NE(symbols.find("65296 in_last"), std::string::npos) << symbols;
  // No complaint about any link: every stored index names the right header.
  std::string all = llvm_readelf("-S -s", path);
  // The listing has a line for each of the 65301 headers, so a failure prints only its beginning.
  EXPECT_EQ(all.find("warning"), std::string::npos) << all.substr(0, 2000);
  EXPECT_NE(all.find("[65298] .symtab        SYMTAB "), std::string::npos);
  EXPECT_NE(all.find("[65299] .symtab_shndx  SYMTAB SECTION INDICES"), std::string::npos);
}

}  // namespace

namespace {

TEST(ElfWriteObject, CommonAlignmentAndStabLinks) {
  ElfOutput out("stabs.o");
  // The 12 bytes make one stab entry. Created first and second, the two sections get indices 1 and
  // 2, which is why the link expected below is 2.
  out.section(".stab", TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY, 12);
  out.section(".stabstr", TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY, 4);
  out.symbol("big_common", &tarn_common_section, 24, TARN_SYM_GLOBAL);
  out.symbol("small_common", &tarn_common_section, 6, TARN_SYM_GLOBAL);
  ASSERT_TRUE(out.close());

  std::string sections = llvm_readelf("-S -W", out.path);
  // Entry size 12 and the link to the strings.
  EXPECT_TRUE(std::regex_search(
      sections, std::regex(R"(\] \.stab\s+PROGBITS\s+\S+\s+\S+\s+00000c\s+0c\s+2\s)")))
      << sections;
  std::string symbols = llvm_readelf("-s -W", out.path);
  // For a common symbol the value column holds the alignment, in hexadecimal. It is the largest
  // power of two not above the size: 24 gives 16, printed as 10, and 6 gives 4.
  EXPECT_NE(symbols.find("00000010    24 NOTYPE  GLOBAL DEFAULT   COM big_common"),
            std::string::npos)
      << symbols;
  EXPECT_NE(symbols.find("00000004     6 NOTYPE  GLOBAL DEFAULT   COM small_common"),
            std::string::npos)
      << symbols;
}

}  // namespace
