// Reading PowerPC ELF objects that llvm-mc assembled, checked against what
// llvm-readelf reports for the same files, and a table of corrupted files
// with the call that meets each fault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/elf32-ppc.h"
#include "tarn/tarn-test-command.h"
#include "tarn/tarn.h"

namespace {

// Each part of this assembly yields one thing the comparison looks for: the lis/addi pair gives
// high and low half relocations, "bl g" an undefined symbol, .rodata.str1.1 a mergeable section,
// .text.hot a comdat group named grp, c a common symbol, l a local symbol in .bss and w a weak
// undefined one. Removing a part does not fail the comparison itself, it silently narrows what is
// compared.
const char *const SOURCE = R"(
  .text
  .globl f
  .type f,@function
f:
  lis 3, data@ha
  addi 3, 3, data@l
  bl g
  blr
  .size f, .-f
  .data
  .globl data
data:
  .long f
  .long w
  .long .Llocal
.Llocal:
  .long 0
  .section .rodata.str1.1,"aMS",@progbits,1
  .string "hi"
  .section .text.hot,"axG",@progbits,grp,comdat
  .globl hot
hot:
  blr
  .bss
  .comm c,8,4
  .local l
l: .space 4
  .weak w
)";

using tarn_test::run;

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path again. The result of mkdir is ignored because the directory usually
// exists already.
std::string scratch(const std::string &name) {
  mkdir(KAVO_TEST_TMP_DIR, 0755);
  return std::string(KAVO_TEST_TMP_DIR) + "/elf-read-" + std::to_string(getpid()) + "-" + name;
}

// Assembles SOURCE for the triple; the path of the object, empty on failure.
std::string assemble(const std::string &triple) {
  std::string source = scratch(triple + ".s");
  std::string object = scratch(triple + ".o");
  FILE *f = fopen(source.c_str(), "w");
  if (!f) return "";
  fputs(SOURCE, f);
  fclose(f);
  bool made = tarn_test::llvm_mc_assemble(source, object, triple);
  // The assembler has finished with the source here, so it goes whether or not assembly succeeded.
  // The object stays because callers open it by path.
  unlink(source.c_str());
  return made ? object : "";
}

// Runs of blanks count as one separator, so an empty column leaves no word behind. Callers
// therefore have to tell rows with and without an optional column apart by the number of words.
std::vector<std::string> split(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The parts of llvm-readelf's view that Tarn shows too.
struct readelf_section {
  unsigned index;
  std::string name, type, flags;
  uint32_t address, offset, size, link, info;
};
// The addend is signed. A row without a symbol part keeps an empty symbol and addend 0.
struct readelf_reloc {
  uint32_t offset;
  std::string type, symbol;
  long addend;
};
// ndx stays text because the column holds either UND, COM or ABS, or a decimal section index.
struct readelf_symbol {
  uint32_t value, size;
  std::string type, binding, ndx, name;
};
struct readelf_view {
  // The null section is left out here, so a position in this vector is not a section index; use
  // the index member.
  std::vector<readelf_section> sections;
  std::map<std::string, std::vector<readelf_reloc>> relocs;  // by relocation section
  // The null symbol is kept as element 0, so an index taken from the file, such as a group's info
  // field, can be used directly as a subscript.
  std::vector<readelf_symbol> symbols;
};

// The output is read as a small state machine: a heading line sets the mode, and the lines after
// it are parsed as rows of that kind until another heading changes it. Lines that match no row
// pattern, such as column titles, fall through without effect.
readelf_view read_with_llvm(const std::string &path) {
  readelf_view view;
  // The -W option keeps each table row on one line, which the line-by-line parser depends on.
  std::istringstream out(run("llvm-readelf -S -s -r -W " + path));
  enum { NONE, SECTIONS, RELOCS, SYMBOLS } mode = NONE;
  std::string reloc_section;
  for (std::string line; std::getline(out, line);) {
    std::vector<std::string> w = split(line);
    if (line.rfind("Section Headers:", 0) == 0) { mode = SECTIONS; continue; }
    if (line.rfind("Relocation section '", 0) == 0) {
      mode = RELOCS;
      // The prefix "Relocation section '" is 20 characters long, so the name starts at 20 and runs
      // to the next quote. The result, for example ".rela.text", is the key under which the
      // following rows are stored.
      reloc_section = line.substr(20, line.find('\'', 20) - 20);
      continue;
    }
    if (line.rfind("Symbol table '", 0) == 0) {
      mode = SYMBOLS;
      continue;
    }
    if (line.rfind("Key to Flags", 0) == 0) {
      // Leaves section mode so that the lines of the flag legend are not taken for section rows.
      mode = NONE;
      continue;
    }
    // A section row carries its number in brackets; the title row has "[Nr]" in the same place and
    // is excluded.
    if (mode == SECTIONS && line.find("[") != std::string::npos &&
        line.find("[Nr]") == std::string::npos) {
      // The split starts after the bracket because "[ 1]" contains a blank and would otherwise be
      // two words while "[10]" is one, shifting the columns.
      std::string rest = line.substr(line.find(']') + 1);
      // std::stoul skips leading blanks and stops at the bracket, so "[ 1]" gives 1.
      unsigned index = std::stoul(line.substr(line.find('[') + 1));
      // A row has ten words with flags and nine without. That is why the flags are taken from f[6]
      // only when there are ten, and why link and info are counted from the end, where their
      // distance is the same in both cases.
      std::vector<std::string> f = split(rest);
      // The null section has a blank name, so its words sit one column too far left and cannot be
      // read like the others.
      if (index == 0) continue;
      // Name Type Address Off Size ES [Flg] Lk Inf Al
      readelf_section s{index,
                        f[0],
                        f[1],
                        f.size() == 10 ? f[6] : "",
                        uint32_t(std::stoul(f[2], nullptr, 16)),
                        uint32_t(std::stoul(f[3], nullptr, 16)),
                        uint32_t(std::stoul(f[4], nullptr, 16)),
                        uint32_t(std::stoul(f[f.size() - 3])),
                        uint32_t(std::stoul(f[f.size() - 2]))};
      view.sections.push_back(s);
    } else if (mode == RELOCS && w.size() >= 5 && w[0].size() == 8 && w[0] != "Offset") {
      // Offset Info Type Value Name + Addend, or Offset Info Type Value Addend
      readelf_reloc r{uint32_t(std::stoul(w[0], nullptr, 16)), w[2], "", 0};
      // With a symbol the row has at least seven words: offset, info, type, value, name, sign and
      // addend.
      if (w.size() >= 7) {
        r.symbol = w[4];
        // The addend is hexadecimal and its sign is a separate word: "+ c" gives 12 and "- 4"
        // gives -4.
        r.addend = std::stol(w[6], nullptr, 16) * (w[5] == "-" ? -1 : 1);
      }
      view.relocs[reloc_section].push_back(r);
    } else if (mode == SYMBOLS && !w.empty() && w[0].back() == ':' && w[0] != "Num:") {
      // The columns are number, value, size, type, binding, visibility, index and name. The value
      // is hexadecimal but the size decimal, and the name word is absent for an unnamed symbol
      // such as the null one.
      readelf_symbol s{uint32_t(std::stoul(w[1], nullptr, 16)), uint32_t(std::stoul(w[2])), w[3],
                       w[4], w[6],
                       w.size() > 7 ? w[7] : ""};
      view.symbols.push_back(s);
    }
  }
  return view;
}

// Closes the descriptor when the scope ends, which includes the early return of a failed ASSERT. A
// null descriptor is allowed, so the result of a failed open can be put in directly. Sections and
// symbols taken from the descriptor must not be used after that.
struct descriptor_closer {
  tarn_descriptor *d = nullptr;
  ~descriptor_closer() {
    if (d) tarn_close_without_writing(d);
  }
};

// Null stands for both a failed open and a failed probe. No target name is passed and KAVOTARGET
// is cleared, so the target that the caller checks has to come from probing the file.
tarn_descriptor *open_object(const std::string &path) {
  unsetenv("KAVOTARGET");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), nullptr);
  if (d && !tarn_probe_format(d, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(d);
    return nullptr;
  }
  return d;
}

// Returns the symbols in file order without the null symbol: element i is symbol i + 1 of the
// file.
std::vector<tarn_symbol *> symbols_of(tarn_descriptor *d) {
  long bound = d->target->symtab_upper_bound(d);
  // The bound is a size in bytes, hence the division. The extra element keeps the vector from
  // being empty even when the bound is 0.
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  long count = d->target->canonicalize_symtab(d, symbols.data());
  EXPECT_GE(count, 0);
  // A negative count means failure. It is reported by the expectation above and turned into an
  // empty vector, so the cast to size_t never sees a negative number.
  symbols.resize(count < 0 ? 0 : size_t(count));
  return symbols;
}

// The triple and the target vector's name; strings, so that a test's name
// shows them rather than their addresses.
class ElfReadTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// The three standard sections of llvm-readelf's symbol view.
std::string section_name_for(const tarn_symbol *s) {
  // The special sections are tested first so that they come out under readelf's abbreviations.
  // Other sections give their own name, which lets the caller compare names instead of index
  // numbers.
  if (tarn_is_undefined_section(s->section)) return "UND";
  if (tarn_is_common_section(s->section)) return "COM";
  if (tarn_is_absolute_section(s->section)) return "ABS";
  return s->section->name;
}

// Reads the same object twice, through llvm-readelf and through Tarn, and compares sections,
// symbols, relocations and finally the group. The order matters: names of sections are worked out
// first, then used to check symbols, and the symbol array is then passed to the relocation reader.
TEST_P(ElfReadTest, AgreesWithLlvmReadelf) {
  auto [triple, vector_name] = GetParam();
  std::string path = assemble(triple);
  ASSERT_FALSE(path.empty()) << "llvm-mc failed";
  readelf_view want = read_with_llvm(path);
  descriptor_closer closer{open_object(path)};
  tarn_descriptor *d = closer.d;
  ASSERT_NE(d, nullptr) << tarn_error_text(tarn_last_error());
  EXPECT_EQ(d->target->name, vector_name);
  EXPECT_EQ(tarn_descriptor_arch(d), TARN_ARCH_POWERPC);

  // Tarn has no sections for the symbol and string tables and attaches
  // relocation sections to their targets.
  std::map<unsigned, std::string> name_of_index;
  std::vector<const readelf_section *> expected;
  for (const readelf_section &s : want.sections) {
    // A group section takes the name of its signature symbol.
    name_of_index[s.index] = s.type == "GROUP" ? want.symbols[s.info].name : s.name;
    if (s.type != "SYMTAB" && s.type != "STRTAB" && s.type != "RELA" && s.type != "REL")
      expected.push_back(&s);
  }
  std::vector<tarn_section *> got;
  for (tarn_section *s = d->sections; s; s = s->next) got.push_back(s);
  // The two lists are paired by position below, so a differing length has to stop the test first.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const readelf_section &e = *expected[i];
    tarn_section *s = got[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(s->name, name_of_index[e.index]);
    EXPECT_EQ(s->raw_size, e.size);
    EXPECT_EQ(s->vma, e.address);
    EXPECT_EQ(s->file_position, e.offset);
    EXPECT_EQ((s->flags & TARN_SEC_ALLOC) != 0, e.flags.find('A') != std::string::npos);
    EXPECT_EQ((s->flags & TARN_SEC_CODE) != 0, e.flags.find('X') != std::string::npos);
    // The sense is inverted: Tarn marks sections that cannot be written, readelf those that can.
    EXPECT_EQ((s->flags & TARN_SEC_READONLY) == 0, e.flags.find('W') != std::string::npos);
    // A NOBITS section such as .bss has a size but no bytes in the file.
    EXPECT_EQ((s->flags & TARN_SEC_HAS_CONTENTS) != 0, e.type != "NOBITS");
    EXPECT_EQ((s->flags & TARN_SEC_MERGE) != 0, e.flags.find('M') != std::string::npos);
    EXPECT_EQ((s->flags & TARN_SEC_GROUP) != 0, e.type == "GROUP");
  }

  std::vector<tarn_symbol *> symbols = symbols_of(d);
  // The library leaves out the null symbol that readelf lists, which also explains the i + 1
  // below.
  ASSERT_EQ(symbols.size() + 1, want.symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    const readelf_symbol &e = want.symbols[i + 1];
    tarn_symbol *s = symbols[i];
    SCOPED_TRACE(e.name);
    // llvm-readelf shows an unnamed section symbol under its section's name.
    EXPECT_STREQ(s->name, e.type == "SECTION" ? "" : e.name.c_str());
    // A numeric index is turned into the section's name through the map, so that both sides of the
    // comparison are names.
    std::string ndx = e.ndx == "UND" || e.ndx == "COM" || e.ndx == "ABS"
                          ? e.ndx
                          : name_of_index[unsigned(std::stoul(e.ndx))];
    EXPECT_EQ(section_name_for(s), ndx);
    // A common symbol's value is its size.
    EXPECT_EQ(s->value, e.ndx == "COM" ? e.size : e.value);
    EXPECT_EQ((s->flags & TARN_SYM_LOCAL) != 0, e.binding == "LOCAL");
    EXPECT_EQ((s->flags & TARN_SYM_WEAK) != 0, e.binding == "WEAK");
    // Global binding alone is not enough: the undefined g and the common c have it too, yet Tarn
    // does not flag them as global.
    EXPECT_EQ((s->flags & TARN_SYM_GLOBAL) != 0,
              e.binding == "GLOBAL" && e.ndx != "UND" && e.ndx != "COM");
    EXPECT_EQ((s->flags & TARN_SYM_FUNCTION) != 0, e.type == "FUNC");
    EXPECT_EQ((s->flags & TARN_SYM_SECTION) != 0, e.type == "SECTION");
  }

  size_t reloc_sections = 0;
  for (const readelf_section &rs : want.sections) {
    if (rs.type != "RELA" && rs.type != "REL") continue;
    ++reloc_sections;
    // The info field of a relocation section is the index of the section it applies to. The lookup
    // goes by name, so it depends on the names in this object being distinct.
    tarn_section *target = tarn_find_section(d, name_of_index[rs.info].c_str());
    ASSERT_NE(target, nullptr);
    SCOPED_TRACE(rs.name);
    // The bound in bytes has room for the entries and a closing null pointer, which is checked
    // below at position count.
    std::vector<tarn_reloc_entry *> relocs(size_t(d->target->reloc_upper_bound(d, target)) /
                                           sizeof(tarn_reloc_entry *));
    long count = d->target->canonicalize_reloc(d, target, relocs.data(), symbols.data());
    const std::vector<readelf_reloc> &expect = want.relocs[rs.name];
    ASSERT_EQ(count, long(expect.size()));
    EXPECT_EQ(relocs[size_t(count)], nullptr);
    for (long i = 0; i < count; ++i) {
      const tarn_reloc_entry *r = relocs[size_t(i)];
      EXPECT_EQ(r->address, expect[size_t(i)].offset);
      // The name is read through howto on the next line, so a null has to end the test here.
      ASSERT_NE(r->howto, nullptr);
      EXPECT_EQ(r->howto->name, expect[size_t(i)].type);
      EXPECT_EQ(std::string((*r->symbol_ref)->name), expect[size_t(i)].symbol);
      // Going through int32_t restores the sign of a 32-bit addend: 0xfffffffc compares as -4.
      EXPECT_EQ(int32_t(r->addend), expect[size_t(i)].addend);
    }
  }
  // Guards against the loop above passing because it found nothing to compare: both .text and
  // .data of SOURCE need relocations.
  EXPECT_GE(reloc_sections, 2u);

  // The member of a comdat group knows its group; the group is link-once.
  tarn_section *hot = tarn_find_section(d, ".text.hot");
  ASSERT_NE(hot, nullptr);
  EXPECT_STREQ(tarn_elf_section_of(hot)->group.name, "grp");
  tarn_section *group = tarn_find_section(d, "grp");
  ASSERT_NE(group, nullptr);
  EXPECT_NE(group->flags & TARN_SEC_LINK_ONCE, 0u);
  EXPECT_EQ(tarn_elf_section_of(group)->next_in_group, hot);
  // ... and the library lists the members and the signature's index.
  std::vector<tarn_section *> members(size_t(d->section_count));
  uint32_t signature = 0;
  ASSERT_EQ(tarn_elf_group_members(d, group, members.data(), &signature), 1);
  EXPECT_EQ(members[0], hot);
  // The signature is an index that counts the null symbol, while the symbols array does not. Zero
  // would make the subscript below wrap around.
  ASSERT_GT(signature, 0u);
  EXPECT_STREQ(symbols[signature - 1]->name, "grp");
  // .text.hot is a member and not itself a group, so the call fails with -1 and records an error.
  EXPECT_EQ(tarn_elf_group_members(d, hot, members.data(), &signature), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

// Runs the whole comparison once for each byte order. The second string of a pair is the target
// name that the probe has to find from the file alone.
INSTANTIATE_TEST_SUITE_P(
    BothByteOrders, ElfReadTest,
    ::testing::Values(std::make_pair("powerpc-unknown-freebsd", "elf32-powerpc"),
                      std::make_pair("powerpcle-unknown-freebsd", "elf32-powerpcle")));

// ---------------------------------------------------------------------------
// Corrupted files.

std::string read_file(const std::string &path) {
  // A file that cannot be opened gives an empty string, which the caller catches with its check on
  // the size.
  std::string contents;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return contents;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  fclose(f);
  return contents;
}

// The bytes go through uint8_t first because char may be signed: 0x80 would otherwise widen to
// 0xffffff80 and spoil the higher bytes. The caller must make sure that at + 3 lies inside the
// string.
uint32_t be32(const std::string &b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}
uint16_t be16(const std::string &b, size_t at) {
  return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}
void put_be32(std::string &b, size_t at, uint32_t v) {
  // The shifts are 24, 16, 8 and 0, so the most significant byte is stored first.
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}
void put_be16(std::string &b, size_t at, uint16_t v) {
  b[at] = char(v >> 8);
  b[at + 1] = char(v);
}

// The offset of the section header of the first section of a type.
size_t header_of_type(const std::string &b, uint32_t type) {
  // This reads a big-endian ELF32 image. Offset 32 holds the position of the header table and 48
  // the number of headers; a header is 40 bytes long with its type at offset 4. The search starts
  // at 1 to pass over the null header, and 0 means that no header matched.
  uint32_t shoff = be32(b, 32);
  for (unsigned i = 1; i < be16(b, 48); ++i)
    if (be32(b, shoff + 40 * i + 4) == type) return shoff + 40 * i;
  return 0;
}

// Names the step at which a corrupted file is expected to fail: the format probe, the reading of
// .text, or the request for the symbol table's size. Rows of the last two kinds must still pass
// the probe.
enum class fault_call { recognition, section_contents, symbols };

// apply is a plain function pointer, so the lambdas in the table cannot capture anything. error is
// the value expected from tarn_last_error after the call named by call.
struct corruption {
  const char *what;
  void (*apply)(std::string &bytes);
  fault_call call;
  tarn_error_code error;
};

// The offsets are those of the ELF32 file header: bytes 4, 5 and 6 are class, byte order and
// version, 32 is the header table's position, 46 the size of one header, 48 their number and 50
// the index of the name table. In a section header 16 is the file offset, 20 the size, 24 the link
// and 28 the info field. A header table moved to 20 bytes before the end has room for half a
// header.
const corruption corruptions[] = {
    {"class 2",            [](std::string &b) { b[4] = 2; },             fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"EI_VERSION 0",       [](std::string &b) { b[6] = 0; },             fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"EI_DATA 0",          [](std::string &b) { b[5] = 0; },             fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"EI_DATA 3",          [](std::string &b) { b[5] = 3; },             fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"ET_REL, e_shoff 0",  [](std::string &b) { put_be32(b, 32, 0); },   fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"e_shentsize 32",     [](std::string &b) { put_be16(b, 46, 32); },  fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"e_shstrndx too big", [](std::string &b) { put_be16(b, 50, 200); }, fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"e_shnum past the end",
     [](std::string &b) { put_be16(b, 48, 0xfe00); },
     fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"section header table past the end",
     [](std::string &b) { put_be32(b, 32, uint32_t(b.size()) - 20); },
     fault_call::recognition, TARN_ERR_TRUNCATED},
    {"name table without its final NUL",
     [](std::string &b) {
       size_t h = header_of_type(b, SHT_STRTAB);
       // Making the table one byte shorter puts the last NUL outside it, so its last string has no
       // end within the table.
       put_be32(b, h + 20, be32(b, h + 20) - 1);
     },
     fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {".text running past the end",
     [](std::string &b) {
       size_t h = header_of_type(b, SHT_PROGBITS);
       // The start is still inside the file, but just 4 of the 16 bytes of .text are. The size
       // stays as it was, so the fault shows when the contents are read.
       put_be32(b, h + 16, uint32_t(b.size()) - 4);
     },
     fault_call::section_contents, TARN_ERR_TRUNCATED},
    {"symbol table running past the end",
     [](std::string &b) {
       size_t h = header_of_type(b, SHT_SYMTAB);
       // One megabyte is far more than the file holds.
       put_be32(b, h + 20, 0x100000);
     },
     fault_call::symbols, TARN_ERR_TRUNCATED},
    {"relocation section aimed at no section",
     [](std::string &b) { put_be32(b, header_of_type(b, SHT_RELA) + 28, 0x4000); },
     fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
    {"symbol table linked to no section",
     [](std::string &b) { put_be32(b, header_of_type(b, SHT_SYMTAB) + 24, 0x1234); },
     fault_call::recognition, TARN_ERR_NOT_RECOGNIZED},
};

// Applies each row to a copy of a good object, writes it out and drives the library up to the call
// named in the row, then checks the error code. Calls before that one have to succeed, so a fault
// noticed too early fails the test as well.
TEST(ElfCorruptTest, EachFaultIsReportedByTheCallThatMeetsIt) {
  std::string object = assemble("powerpc-unknown-freebsd");
  ASSERT_FALSE(object.empty());
  std::string original = read_file(object);
  // An ELF32 file header is 52 bytes long. The check also catches a file that could not be read.
  ASSERT_GT(original.size(), 52u);
  for (const corruption &row : corruptions) {
    SCOPED_TRACE(row.what);
    // A fresh copy for each row keeps faults from adding up.
    std::string bytes = original;
    row.apply(bytes);
    std::string path = scratch("corrupt.o");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    unsetenv("KAVOTARGET");
    // The closer lives inside the loop, so the descriptor is closed at the end of each round.
    // Opening succeeds for corrupted files too, because the format is examined by the probe.
    descriptor_closer closer{tarn_open_for_read(path.c_str(), nullptr)};
    tarn_descriptor *d = closer.d;
    ASSERT_NE(d, nullptr);
    bool recognised = tarn_probe_format(d, TARN_FORMAT_OBJECT);
    if (row.call == fault_call::recognition) {
      EXPECT_FALSE(recognised);
      EXPECT_EQ(tarn_last_error(), row.error) << tarn_error_text(tarn_last_error());
      // Nothing of the failed probe stays behind.
      EXPECT_EQ(d->sections, nullptr);
      unlink(path.c_str());
      continue;
    }
    ASSERT_TRUE(recognised) << tarn_error_text(tarn_last_error());
    // Clears whatever the successful probe left behind, so the code checked below comes from the
    // call under test.
    tarn_record_error(TARN_ERR_NONE);
    if (row.call == fault_call::section_contents) {
      tarn_section *text = tarn_find_section(d, ".text");
      ASSERT_NE(text, nullptr);
      // .text of SOURCE is four instructions, 16 bytes, and the row changes its offset and not its
      // size, so 64 bytes are enough.
      unsigned char buffer[64];
      EXPECT_FALSE(tarn_read_section_contents(d, text, buffer, 0, text->raw_size));
    } else {
      // The table's size is refused before room is made for its entries.
      EXPECT_EQ(d->target->symtab_upper_bound(d), -1);
    }
    EXPECT_EQ(tarn_last_error(), row.error) << tarn_error_text(tarn_last_error());
    unlink(path.c_str());
  }
  unlink(object.c_str());
}

// Forces the little-endian target on a big-endian file and calls the recognizer directly, then
// compares the descriptor with its earlier state. The second half reuses that same descriptor,
// which works only if the failed attempt left no private data or sections behind.
TEST(ElfRecognitionTest, TheOtherByteOrderLeavesNoTrace) {
  std::string object = assemble("powerpc-unknown-freebsd");
  ASSERT_FALSE(object.empty());
  unsetenv("KAVOTARGET");
  descriptor_closer closer{tarn_open_for_read(object.c_str(), "elf32-powerpcle")};
  tarn_descriptor *d = closer.d;
  ASSERT_NE(d, nullptr);
  uint32_t flags = d->flags;
  EXPECT_EQ(tarn_elf32_recognize_object(d), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(d->private_data, nullptr);
  EXPECT_EQ(d->sections, nullptr);
  EXPECT_EQ(d->flags, flags);
  // The right order reads the same file.
  d->target = &tarn_elf32_powerpc_vec;
  // The recognizer is called without the probe around it, so the test itself has to put the file
  // position back to the start before the second attempt.
  ASSERT_EQ(tarn_io_seek(d, 0, SEEK_SET), 0);
  EXPECT_EQ(tarn_elf32_recognize_object(d), &tarn_elf32_powerpc_vec);
  EXPECT_NE(d->sections, nullptr);
  unlink(object.c_str());
}

// ---------------------------------------------------------------------------
// Pure parts.

TEST(ElfHashTest, FoldsTheTopBits) {
  EXPECT_EQ(tarn_elf_hash(""), 0u);
  EXPECT_EQ(tarn_elf_hash("printf"), 0x077905a6u);
  // Each character is added after a shift by four bits: 0x65, 0x6c8, 0x6ce9, 0x6cf04. Four
  // characters do not reach bit 28, so nothing is folded.
  EXPECT_EQ(tarn_elf_hash("exit"), 0x0006cf04u);
  // Long names exercise the fold of bits 28 to 31.
  EXPECT_EQ(tarn_elf_hash("__libc_start_main"), 0x0177ff8eu);
}

TEST(ElfSymbolSwapTest, ExtendedSectionIndexRoundTrips) {
  // The swap routines need the descriptor for its target's byte order, so a zeroed one with a
  // target is enough.
  tarn_descriptor d{};
  d.target = &tarn_elf32_powerpc_vec;
  // Section index 0x10005 does not fit the 16-bit field of a symbol. The field at offset 14 gets
  // the marker 0xffff and the full index goes to the separate four-byte entry, which reading back
  // has to consult.
  tarn_elf_internal_symbol s{0x100, 4, 7, elf_symbol_info(STB_GLOBAL, STT_OBJECT), 0, 0x10005};
  unsigned char external[ELF32_SYMBOL_SIZE];
  unsigned char shndx[4];
  tarn_elf32_swap_symbol_out(&d, &s, external, shndx);
  EXPECT_EQ(tarn_get_be16(external + 14), 0xffff);
  EXPECT_EQ(tarn_get_be32(shndx), 0x10005u);
  tarn_elf_internal_symbol back{};
  tarn_elf32_swap_symbol_in(&d, external, shndx, &back);
  EXPECT_EQ(back.shndx, 0x10005u);
  EXPECT_EQ(back.value, 0x100u);
}

TEST(ElfFileHeaderSwapTest, LargeCountsEscapeToSectionHeaderZero) {
  tarn_descriptor d{};
  d.target = &tarn_elf32_powerpcle_vec;
  tarn_elf_file_header h{};
  // 70000 exceeds 16 bits, so the header field is written as 0.
  h.shnum = 70000;
  // 0xff10 would fit 16 bits but lies in the reserved range that starts at 0xff00, so the field
  // gets the marker 0xffff instead.
  h.shstrndx = 0xff10;
  unsigned char external[ELF32_FILE_HEADER_SIZE];
  tarn_elf32_swap_file_header_out(&d, &h, external);
  EXPECT_EQ(tarn_get_le16(external + 48), 0);
  EXPECT_EQ(tarn_get_le16(external + 50), 0xffff);
}

}  // namespace
