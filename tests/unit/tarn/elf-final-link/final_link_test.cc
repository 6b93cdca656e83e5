// The ELF final link driven the way the linker drives it, on objects from
// llvm-mc; the outputs are read back with elftools and llvm-readelf, linked
// on with ld.lld and run under qemu-ppc.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link_driver.h"
#include "tarn/elf-final-link.h"

namespace {

using final_link_test::assemble;
using final_link_test::dump;
using final_link_test::have;
using final_link_test::lines_starting;
using final_link_test::link_driver;
using final_link_test::readelf_warnings;
using final_link_test::run;

#define NEED_TOOLS()                                                            \
  do {                                                                          \
    if (!have("llvm-mc") || !have("/usr/bin/python3")) GTEST_SKIP() << "tools"; \
  } while (0)

// The program reaches data of its own object and of another one through
// @ha/@l pairs, and calls a function of the other: exit status 42.
const char *const MAIN_SOURCE = R"(
	.text
	.globl _start
_start:
	lis 9,status@ha
	lwz 3,status@l(9)
	bl add_one
	li 0,1
	sc
local_a:
	blr
	.data
	.globl status
status:	.long 40
)";
const char *const HELPER_SOURCE = R"(
	.text
	.globl add_one
add_one:
	lis 9,step@ha
	lwz 4,step@l(9)
	add 3,3,4
	blr
local_b:
	nop
	.data
	.long 0, 0
step:	.long 2
table:	.long local_b
)";

struct symbol_line {
  int index;
  std::string name, value, shndx, bind, type;
};

std::vector<symbol_line> symbols_of(const std::string &text) {
  std::vector<symbol_line> out;
  for (const std::string &line : lines_starting(text, "symbol")) {
    std::istringstream in(line);
    symbol_line s;
    in >> s.index >> s.name >> s.value >> s.shndx >> s.bind >> s.type;
    out.push_back(s);
  }
  return out;
}

// Section index -> address, as printed.
std::map<std::string, std::string> section_addresses(const std::string &text) {
  std::map<std::string, std::string> out;
  for (const std::string &line : lines_starting(text, "section")) {
    std::istringstream in(line);
    std::string index, name, address;
    in >> index >> name >> address;
    out[index] = address;
  }
  return out;
}

std::string section_index(const std::string &text, const std::string &wanted) {
  for (const std::string &line : lines_starting(text, "section")) {
    std::istringstream in(line);
    std::string index, name;
    in >> index >> name;
    if (name == wanted) return index;
  }
  return "";
}

struct reloc_line {
  std::string section, offset;
  int type;
  int symbol;
  std::string name, addend;
};

std::vector<reloc_line> relocs_of(const std::string &text, const std::string &section) {
  std::vector<reloc_line> out;
  for (const std::string &line : lines_starting(text, "reloc")) {
    std::istringstream in(line);
    reloc_line r;
    in >> r.section >> r.offset >> r.type >> r.symbol >> r.name >> r.addend;
    if (r.section == section) out.push_back(r);
  }
  return out;
}

bool link_two(link_driver &l) {
  if (!l.add("main", MAIN_SOURCE) || !l.add("helper", HELPER_SOURCE)) return false;
  l.lay_out();
  return l.link();
}

TEST(ElfFinalLink, StaticExecutableSymbolTable) {
  NEED_TOOLS();
  link_driver l("static");
  ASSERT_TRUE(link_two(l)) << tarn_error_text(tarn_last_error()) << "\n" << link_driver::messages();
  std::string text = dump(l.path());
  std::vector<symbol_line> symbols = symbols_of(text);
  ASSERT_GT(symbols.size(), 3u) << text;

  // The null symbol, then one section symbol per section index whose value
  // is the section's address.
  EXPECT_EQ(symbols[0].name, "-");
  EXPECT_EQ(symbols[0].value, "0x0");
  EXPECT_EQ(symbols[0].shndx, "SHN_UNDEF");
  std::map<std::string, std::string> addresses = section_addresses(text);
  size_t i = 1;
  for (; i < symbols.size() && symbols[i].type == "STT_SECTION"; ++i) {
    EXPECT_EQ(symbols[i].shndx, std::to_string(i));
    EXPECT_EQ(symbols[i].value, addresses[symbols[i].shndx]) << symbols[i].shndx;
  }
  EXPECT_EQ(i, addresses.size());

  // The locals of each input in link order, then the globals, which
  // sh_info points at.
  std::vector<std::string> locals;
  size_t first_global = i;
  for (; first_global < symbols.size() && symbols[first_global].bind == "STB_LOCAL"; ++first_global)
    locals.push_back(symbols[first_global].name);
  std::vector<std::string> input_locals;
  for (const char *input : {"main.o", "helper.o"})
    for (const symbol_line &s : symbols_of(dump(final_link_test::scratch(input))))
      if (s.bind == "STB_LOCAL" && s.type == "STT_NOTYPE" && s.index != 0)
        input_locals.push_back(s.name);
  EXPECT_EQ(locals, input_locals);
  EXPECT_EQ(locals.size(), 4u);
  EXPECT_EQ(lines_starting(text, "info"), std::vector<std::string>{std::to_string(first_global)});
  for (size_t g = first_global; g < symbols.size(); ++g) EXPECT_EQ(symbols[g].bind, "STB_GLOBAL");

  // A local keeps its place: its value is its output address.
  const symbol_line &table = symbols[first_global - 1];
  EXPECT_EQ(table.shndx, section_index(text, ".data"));
  EXPECT_EQ(lines_starting(text, "reloc"), std::vector<std::string>{}) << "no relocations kept";
  EXPECT_EQ(readelf_warnings(l.path()), "");
  EXPECT_TRUE(l.calls.empty());

  if (have("qemu-ppc")) {
    int status = -1;
    run("qemu-ppc " + l.path(), &status);
    EXPECT_EQ(status, 42);
  }
}

// With emitted relocations (-q) the relocations stay, at absolute offsets.
TEST(ElfFinalLink, EmittedRelocationsHaveAbsoluteOffsets) {
  NEED_TOOLS();
  link_driver l("emitted");
  l.info.emit_relocs = true;
  ASSERT_TRUE(link_two(l)) << tarn_error_text(tarn_last_error()) << "\n" << link_driver::messages();
  std::string text = dump(l.path());
  std::map<std::string, std::string> addresses = section_addresses(text);
  uint32_t text_address = std::stoul(addresses[section_index(text, ".text")], nullptr, 16);
  std::vector<reloc_line> relocs = relocs_of(text, ".rela.text");
  ASSERT_EQ(relocs.size(), 5u) << text;
  // lis 9,status@ha at _start: the half-word after the address of .text;
  // add_one's lis sits after the 24 bytes of main.o.
  EXPECT_EQ(std::stoul(relocs[0].offset, nullptr, 16), text_address + 2);
  EXPECT_EQ(relocs[0].name, "status");
  EXPECT_EQ(std::stoul(relocs[3].offset, nullptr, 16), text_address + 24 + 2);
  EXPECT_EQ(readelf_warnings(l.path()), "");
  if (have("qemu-ppc")) {
    int status = -1;
    run("qemu-ppc " + l.path(), &status);
    EXPECT_EQ(status, 42);
  }
}

// A relocatable link: relocations against section symbols now name the
// output section's symbol, their addends raised by the input's place in it.
TEST(ElfFinalLink, RelocatableLinkMovesSectionRelocations) {
  NEED_TOOLS();
  link_driver l("combined.o", true);
  ASSERT_TRUE(link_two(l)) << tarn_error_text(tarn_last_error()) << "\n" << link_driver::messages();
  std::string text = dump(l.path());
  std::vector<symbol_line> symbols = symbols_of(text);
  std::string data_index = section_index(text, ".data");
  int data_symbol = -1;
  for (const symbol_line &s : symbols)
    if (s.type == "STT_SECTION" && s.shndx == data_index) data_symbol = s.index;
  ASSERT_GT(data_symbol, 0) << text;

  // helper.o's step is at 8 in its .data, which starts at 4 in the output.
  std::vector<reloc_line> relocs = relocs_of(text, ".rela.text");
  ASSERT_EQ(relocs.size(), 5u) << text;
  EXPECT_EQ(relocs[3].offset, "0x1a");
  EXPECT_EQ(relocs[3].symbol, data_symbol);
  EXPECT_EQ(relocs[3].addend, "0xc");
  // The call is against the global, renumbered to its output index.
  EXPECT_EQ(relocs[2].name, "add_one");
  std::vector<reloc_line> data_relocs = relocs_of(text, ".rela.data");
  ASSERT_EQ(data_relocs.size(), 1u);
  EXPECT_EQ(data_relocs[0].offset, "0x10");
  EXPECT_EQ(readelf_warnings(l.path()), "");

  // The result links on, with ld.lld and with the library, into programs
  // that run.
  if (have("ld.lld") && have("qemu-ppc")) {
    int status = -1;
    std::string lld_out = final_link_test::scratch("combined-lld");
    run("ld.lld -m elf32ppc -static -o " + lld_out + " " + l.path() + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    run("qemu-ppc " + lld_out, &status);
    EXPECT_EQ(status, 42);
  }
  link_driver again("combined-exe");
  ASSERT_TRUE(again.add_object(l.path()));
  again.lay_out();
  ASSERT_TRUE(again.link()) << link_driver::messages();
  if (have("qemu-ppc")) {
    int status = -1;
    run("qemu-ppc " + again.path(), &status);
    EXPECT_EQ(status, 42);
  }
}

// A relocatable link that strips every symbol cannot keep a relocation
// against a local one.
TEST(ElfFinalLink, StripAllFailsWhenALocalIsNeeded) {
  NEED_TOOLS();
  link_driver l("stripped.o", true);
  l.info.strip = TARN_STRIP_ALL;
  ASSERT_TRUE(l.add("got", "\t.text\n\tlwz 3,x@got(30)\n\t.data\nx:\t.long 1\n"));
  l.lay_out();
  EXPECT_FALSE(l.link());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

// More sections than the reserved range leaves: the section symbols step
// over it and the extended-index table names the high sections.
TEST(ElfFinalLink, RelocatableLinkWithExtendedSectionIndices) {
  NEED_TOOLS();
  std::string source;
  constexpr int sections = 0xff10;
  for (int i = 0; i < sections; ++i)
    source +=
        "\t.section .s" + std::to_string(i) + ",\"a\"\nl" + std::to_string(i) + ":\t.byte 1\n";
  source += "\t.globl g\ng:\t.long l5\n";
  link_driver l("many.o", true);
  ASSERT_TRUE(l.add("many", source)) << link_driver::messages();
  l.lay_out();
  ASSERT_TRUE(l.link()) << tarn_error_text(tarn_last_error()) << "\n" << link_driver::messages();
  EXPECT_EQ(readelf_warnings(l.path()), "");
  std::string last = ".s" + std::to_string(sections - 1);
  std::string symbols = run("llvm-readelf -s " + l.path() + " | grep -E ' (g|l" +
                            std::to_string(sections - 1) + ")$'");
  std::string headers =
      run("llvm-readelf -S " + l.path() + " | grep -E ' (" + last + "|.symtab_shndx) '");
  EXPECT_NE(headers.find(".symtab_shndx"), std::string::npos) << headers;
  // Both symbols lie in the last section, whose index is past 0xff00.
  size_t at = headers.find('[');
  ASSERT_NE(at, std::string::npos);
  int index = std::stoi(headers.substr(at + 1));
  EXPECT_GT(index, 0xff00);
  std::istringstream in(symbols);
  int found = 0;
  for (std::string line; std::getline(in, line); ++found)
    EXPECT_NE(line.find(" " + std::to_string(index) + " "), std::string::npos) << line;
  EXPECT_EQ(found, 2) << symbols;
}

// Relocations against what a discarded section defined: in a debugging
// section the one against the global is zeroed and the one against the
// local loses its symbol and addend; elsewhere both are reported.
TEST(ElfFinalLink, RelocationsAgainstDiscardedSections) {
  NEED_TOOLS();
  link_driver l("discarded");
  l.info.emit_relocs = true;
  l.discarded = {".text.gone"};
  ASSERT_TRUE(l.add("gone", R"(
	.section .text.gone,"ax",@progbits
	.globl gone_g
gone_g:	nop
gone_l:	blr
	.text
	.globl _start
_start:	blr
	.section .debug_info,"",@progbits
	.long gone_g
	.long gone_l
	.data
	.long gone_g
	.long gone_l
)"));
  l.lay_out();
  ASSERT_TRUE(l.link()) << tarn_error_text(tarn_last_error()) << "\n" << link_driver::messages();
  ASSERT_GE(l.calls.size(), 2u);
  EXPECT_EQ(l.calls[0], "undefined gone_g");
  EXPECT_EQ(l.calls[1], "undefined local symbols in discarded section .text.gone");

  std::string text = dump(l.path());
  std::vector<reloc_line> debug = relocs_of(text, ".rela.debug_info");
  ASSERT_EQ(debug.size(), 2u) << text;
  EXPECT_EQ(debug[0].type, 0);
  EXPECT_EQ(debug[0].symbol, 0);
  EXPECT_EQ(debug[0].offset, "0x0");
  EXPECT_EQ(debug[0].addend, "0x0");
  EXPECT_EQ(debug[1].type, 1);  // R_PPC_ADDR32
  EXPECT_EQ(debug[1].symbol, 0);
  EXPECT_EQ(debug[1].addend, "0x0");
}

// A hidden symbol that nothing defines stops the link after the
// relocator's report.
TEST(ElfFinalLink, HiddenUndefinedSymbolIsAnError) {
  NEED_TOOLS();
  link_driver l("hidden");
  ASSERT_TRUE(l.add("hidden", "\t.text\n\t.globl _start\n_start:\n\t.hidden x\n\tbl x\n"));
  l.lay_out();
  EXPECT_FALSE(l.link());
  EXPECT_EQ(l.calls, std::vector<std::string>{"undefined x"});
  EXPECT_NE(link_driver::messages().find(": hidden symbol `x' isn't defined"), std::string::npos)
      << link_driver::messages();
}

}  // namespace
