// Reading hand-made XCOFF objects: headers and their private values,
// sections and overflow headers, symbols by storage class with names from
// every source, line tables, relocations, the relocator's refusals, and
// malformed files that must end in a clear error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/coff.h"
#include "tarn/tarn.h"
#include "xcoff_messages.h"
#include "../tarn-test-files.h"
#include "xcoff_builder.h"

namespace {

using xcoff_test::builder;
using xcoff_test::put16;
using xcoff_test::put32;

using xcoff_test::capture;
using xcoff_test::messages;

using xcoff_test::has_message;

// Builds XCOFF objects in memory, writes them to temporary files and checks what the library makes
// of them. In the fixture, open() puts a new descriptor in d_, and symbols() and relocs() then
// call through that descriptor's target table. Symbols have to be read before relocations, because
// relocs() hands the symbol array to the library. Messages gather in the shared list that SetUp
// empties. XcoffRelocateTest adds a direct run of the link relocator on the same fixture.
std::string full_aux_header(uint16_t cpu_type) {
  // 72 bytes make a full header, and fields not set below stay zero. One byte more is refused, as
  // AuxiliaryHeaderSizesAndArchitectures shows.
  std::string aux(72, '\0');
  put16(aux, 0, 0x107);
  put16(aux, 44, 5);  // text alignment
  put16(aux, 48, 0x524f);  // module type "RO"
  put16(aux, 50, cpu_type);
  return aux;
}

class XcoffReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    previous_ = tarn_install_error_handler(capture);
  }
  void TearDown() override {
    // The old handler goes back before the descriptor is closed, so anything reported while
    // closing does not land in the captured list.
    tarn_install_error_handler(previous_);
    close();
    for (const std::string &p : paths_) unlink(p.c_str());
  }
  // Clearing d_ makes a second call harmless. That matters because open() calls this before each
  // new file and TearDown calls it once more.
  void close() {
    if (d_) tarn_close_without_writing(d_);
    d_ = nullptr;
  }
  // Opens the bytes as an object; false with the library's error.
  bool open(const std::string &bytes, const char *target = "aixcoff-rs6000") {
    close();
    // The number of paths so far makes the name unique within a test, so reopening changed bytes
    // never overwrites an earlier file.
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-read-" +
                       std::to_string(paths_.size()) + ".o";
    // Recorded before the write, so that TearDown removes the file even if writing or opening it
    // fails.
    paths_.push_back(path);
    if (!write_whole_file(path, bytes)) return false;
    // The name is passed from paths_ and not from the local string, whose characters end with this
    // call. If the format probe below fails, d_ stays open until the next close().
    d_ = tarn_open_for_read(paths_.back().c_str(), target);
    return d_ && tarn_probe_format(d_, TARN_FORMAT_OBJECT);
  }
  // Asks for a size in bytes, reads the symbols into an array that large and cuts it to the count
  // returned. A failure gives an empty vector, just as an object without symbols does, so tests
  // that expect failure also look at the last error or the messages. Call it again after each
  // open(), since the pointers come from the current d_.
  std::vector<tarn_symbol *> symbols() {
    long bound = d_->target->symtab_upper_bound(d_);
    // Tested before the cast to size_t, where a negative bound would turn into a huge size.
    if (bound < 0) return {};
    std::vector<tarn_symbol *> array(size_t(bound) / sizeof(tarn_symbol *) + 1);
    long count = d_->target->canonicalize_symtab(d_, array.data());
    if (count < 0) return {};
    array.resize(size_t(count));
    return array;
  }
  tarn_symbol *find(const std::vector<tarn_symbol *> &all, const char *name) {
    for (tarn_symbol *s : all)
      if (strcmp(s->name, name) == 0) return s;
    return nullptr;
  }
  // Reads the relocations of one section into out and returns their count, or a negative number on
  // failure. Slots of out beyond the count stay null.
  long relocs(tarn_section *s, std::vector<tarn_symbol *> &syms,
              std::vector<tarn_reloc_entry *> &out) {
    long bound = d_->target->reloc_upper_bound(d_, s);
    if (bound < 0) return -1;
    out.assign(size_t(bound) / sizeof(tarn_reloc_entry *) + 1, nullptr);
    // The library gets a bare pointer without a count, so a null marks the end of the symbols
    // while the call runs. Removing it afterwards does not move the array, so a symbol_ref that
    // points into it stays usable.
    syms.push_back(nullptr);
    long n = d_->target->canonicalize_reloc(d_, s, out.data(), syms.data());
    syms.pop_back();
    return n;
  }

  tarn_descriptor *d_ = nullptr;
  std::vector<std::string> paths_;
  tarn_error_handler previous_ = nullptr;
};

TEST_F(XcoffReadTest, SmallObjectGivesSectionsSymbolsAndRelocations) {
  builder b = xcoff_test::small_object();
  ASSERT_TRUE(open(b.build())) << tarn_error_text(tarn_last_error());
  EXPECT_EQ(d_->target, &tarn_aixcoff_rs6000_vec);
  EXPECT_EQ(d_->section_count, 2);
  tarn_section *text = tarn_find_section(d_, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags, TARN_SEC_CODE | TARN_SEC_LOAD | TARN_SEC_ALLOC | TARN_SEC_RELOC |
                             TARN_SEC_HAS_CONTENTS);
  EXPECT_EQ(text->alignment_power, 2u);  // the default text alignment

  std::vector<tarn_symbol *> all = symbols();
  // Four symbols come from eight table entries, because each is followed by one auxiliary entry.
  // Main entries are therefore 0, 2, 4 and 6, and relocations use those entry numbers, not
  // positions in this array.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_STREQ(all[0]->name, "main.c");
  EXPECT_EQ(all[0]->flags, TARN_SYM_DEBUGGING);
  EXPECT_EQ(all[1]->flags, TARN_SYM_LOCAL | TARN_SYM_NOT_AT_END);
  EXPECT_TRUE(tarn_is_undefined_section(all[2]->section));
  tarn_symbol *function = find(all, ".a_long_function_name");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->flags, TARN_SYM_GLOBAL | TARN_SYM_FUNCTION | TARN_SYM_NOT_AT_END);
  EXPECT_EQ(function->value, 0u);

  coff_auxent csect;
  ASSERT_TRUE(tarn_coff_get_auxent(d_, function, 0, &csect));
  EXPECT_EQ(csect.x.csect.length, 2u);  // the containing csect's index
  // The function has a single auxiliary entry, so index 1 is one past the end and must fail with
  // an error, not return stale data.
  EXPECT_FALSE(tarn_coff_get_auxent(d_, function, 1, &csect));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);

  std::vector<tarn_reloc_entry *> entries;
  ASSERT_EQ(relocs(text, all, entries), 1);
  EXPECT_STREQ(entries[0]->howto->name, "R_RBR_26");
  // The branch is bound to the undefined symbol, while the data word below is bound to the .text
  // csect.
  EXPECT_EQ(*entries[0]->symbol_ref, all[2]);
  tarn_section *data = tarn_find_section(d_, ".data");
  ASSERT_EQ(relocs(data, all, entries), 1);
  EXPECT_STREQ(entries[0]->howto->name, "R_POS");
  EXPECT_EQ(entries[0]->address, 0u);
  EXPECT_EQ(*entries[0]->symbol_ref, all[1]);
  EXPECT_EQ(entries[0]->addend, 0u);  // -(section address + value) of the .text csect
}

TEST_F(XcoffReadTest, AuxiliaryHeaderSizesAndArchitectures) {
  builder b = xcoff_test::small_object();
  // One byte longer than the full header, which makes the whole file unrecognized.
  b.aux_header = std::string(73, '\0');
  EXPECT_FALSE(open(b.build()));

  // 28 bytes is a legal short header. It has no room for the alignment, module type or CPU fields,
  // so the record keeps its defaults: power 2, 0x314c and -1.
  b.aux_header = std::string(28, '\0');
  ASSERT_TRUE(open(b.build()));
  xcoff_object_record *r = xcoff_record(d_);
  EXPECT_FALSE(r->full_aux_header);
  EXPECT_EQ(r->text_align_power, 2u);
  EXPECT_EQ(r->module_type, 0x314c);
  EXPECT_EQ(r->cpu_type, -1);
  EXPECT_STREQ(tarn_arch_printable_name(d_), "rs6000:6000");  // the vector's default

  b.aux_header = full_aux_header(3);
  ASSERT_TRUE(open(b.build()));
  // The record has to be fetched again, since open() closed the descriptor that the earlier
  // pointer came from.
  r = xcoff_record(d_);
  EXPECT_TRUE(r->full_aux_header);
  EXPECT_EQ(r->module_type, 0x524f);
  EXPECT_STREQ(tarn_arch_printable_name(d_), "powerpc:common");
  EXPECT_EQ(tarn_find_section(d_, ".text")->alignment_power, 5u);

  // A 4-byte header gives the entry point from those bytes, zeros after.
  b.aux_header = std::string("\x01\x0b\0\0", 4);
  ASSERT_TRUE(open(b.build()));
  EXPECT_EQ(d_->start_address, 0u);

  // Without a header the first C_FILE entry's type gives the CPU.
  b.aux_header.clear();
  // Offset 14 of a symbol entry is its type field: 8 bytes of name, 4 of value and 2 of section
  // number come before it. Here type 1 selects the 601.
  put16(b.entries[0], 14, 1);
  ASSERT_TRUE(open(b.build()));
  EXPECT_EQ(tarn_descriptor_mach(d_), TARN_MACH_PPC_601);
}

TEST_F(XcoffReadTest, StringTables) {
  builder b = xcoff_test::small_object();
  b.string_table = false;  // the file ends after its symbols
  std::string bytes = b.build();
  ASSERT_TRUE(open(bytes));
  // No string table: the long name cannot be had, the short ones can.
  EXPECT_TRUE(symbols().empty());

  b = xcoff_test::small_object();
  // Entries 6 and 7 go, which leaves three symbols whose names need no string table. Its absence
  // then does no harm.
  b.entries.resize(6);  // drop the long-named symbol
  b.entries[5] = std::string(18, '\0');
  b.string_table = false;
  b.sections[0].relocs.clear();
  b.sections[1].relocs.clear();
  ASSERT_TRUE(open(b.build()));
  EXPECT_EQ(symbols().size(), 3u);

  bytes = xcoff_test::small_object().build();
  // The string table ends the file and consists of a 4-byte length and then the strings. Stepping
  // back over both gives the position of the length word.
  size_t length_at = bytes.size() - (xcoff_test::small_object().strings.size() + 4);
  // The length counts its own 4 bytes, so 2 is impossible. The file still opens, and the error
  // appears only when symbol names are needed.
  put32(bytes, length_at, 2);
  ASSERT_TRUE(open(bytes));
  EXPECT_TRUE(symbols().empty());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_TRUE(has_message(paths_.back() + ": bad string table size 2")) << messages.size();
}

TEST_F(XcoffReadTest, FileNamesAndDebugNames) {
  builder b;
  // A name in ".debug" follows a 2-byte length: 0x000c is 12, for 11 characters and a NUL, which
  // makes 14 bytes in all. The literal is split because the letters d, e and b would otherwise be
  // read as more hex digits of \x0c.
  b.sections = {{".debug", 0x2000, std::string("\0\x0c" "debug_name1\0", 14)}};
  // The arguments are name, value, section number, type, storage class and number of auxiliary
  // entries. The auxiliary entries must be added straight after their symbol.
  b.symbol(".file", 0, -2, 0, 103, 1);
  std::string aux(18, '\0');
  // The first four bytes stay zero, which marks the name as a string table offset held in the next
  // four. Any other first word would make the field an inline name.
  put32(aux, 4, b.add_string("a_long_file_name.c"));
  b.raw_aux(aux);
  // Offset 2 points at the characters, just past the length that precedes them.
  b.symbol_at_offset(2, 0, -2, 0x80, 0);  // a debugging class: the name is in ".debug"
  // Eight characters fill the name field and leave no room for a NUL, so the reader has to stop by
  // count.
  b.symbol("eightchr", 5, 0, 0, 143, 0);   // C_BSTAT: the value is an entry index
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0]->name, "a_long_file_name.c");
  EXPECT_STREQ(all[1]->name, "debug_name1");
  EXPECT_STREQ(all[2]->name, "eightchr");
  coff_syment entry;
  ASSERT_TRUE(tarn_coff_get_syment(d_, all[2], &entry));
  // The value comes back as written, although 5 lies beyond the four entries of this table.
  EXPECT_EQ(entry.value, 5u);
}

TEST_F(XcoffReadTest, StorageClassesAndTheirMessages) {
  builder b;
  // The section starts at address 0x100. Symbol values in the file are addresses, and the reader
  // turns them into section offsets, so "stat" at 0x104 gets the value 4.
  b.sections = {{".text", 0x20, std::string(16, '\0'), 0, 0x100}};
  // An external symbol in section 0 with a nonzero value is common, and the value is its size.
  // With value zero it would be undefined.
  b.symbol("common", 16, 0, 0, 2, 0);
  b.symbol("hidden", 0, 0, 0, 107, 0);
  b.symbol("stat", 0x104, 1, 0, 3, 0);
  // Same class as "stat", but section -2 makes it a debugging symbol and not a local one.
  b.symbol("dbg", 0, -2, 0, 3, 0);
  b.symbol("", 0, 0, 0, 0, 0);
  b.symbol("odd", 0, 1, 0, 99, 0);
  b.symbol("weak", 0x108, 1, 0, 127, 0);
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_TRUE(tarn_is_common_section(all[0]->section));
  EXPECT_EQ(all[0]->value, 16u);
  EXPECT_EQ(all[1]->flags, TARN_SYM_LOCAL);
  EXPECT_TRUE(has_message("warning: " + paths_.back() + ": local symbol `hidden' has no section"));
  EXPECT_EQ(all[2]->flags, TARN_SYM_LOCAL);
  EXPECT_EQ(all[2]->value, 4u);
  EXPECT_EQ(all[3]->flags, TARN_SYM_DEBUGGING);
  EXPECT_EQ(all[4]->flags, 0u);
  EXPECT_EQ(all[5]->flags, TARN_SYM_DEBUGGING);
  EXPECT_TRUE(has_message(paths_.back() + ": Unrecognized storage class 99 for .text symbol `odd'"));
  EXPECT_EQ(all[6]->flags, TARN_SYM_GLOBAL | TARN_SYM_WEAK);
  // Only "hidden" and "odd" are reported, so the other five classes must be accepted silently.
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(XcoffReadTest, LineTablesAttachToTheirFunctions) {
  builder b;
  xcoff_test::section text{".text", 0x20, std::string(16, '\0')};
  text.lines = {{0, 0}, {4, 1}, {8, 2}, {0xffffffffu, 0}, {0, 0}};
  b.sections = {text};
  b.symbol(".f", 0, 1, 0x20, 2, 1);
  b.csect(16, 0x21, 0);
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(has_message("illegal symbol index -1 in line numbers"));
  // Index -1 and the last run name the first symbol again.
  EXPECT_TRUE(has_message("duplicate line number information for `.f'"));
  // The record that opens the run is kept as the first of the list and points back to its symbol.
  tarn_line_record *lines = d_->target->get_lineno(d_, all[0]);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines[0].line, 0u);
  EXPECT_EQ(lines[0].u.symbol, all[0]);
}

TEST_F(XcoffReadTest, SymbolsPrintInThreeStyles) {
  ASSERT_TRUE(open(xcoff_test::small_object().build()));
  std::vector<tarn_symbol *> all = symbols();
  ASSERT_EQ(all.size(), 4u);
  auto printed = [&](tarn_symbol *s, tarn_print_symbol_style style) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    d_->target->print_symbol(d_, stream, s, style);
    // The stream has to be closed before text and size are read, since open_memstream settles them
    // only on a flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
  };
  EXPECT_EQ(printed(all[1], TARN_PRINT_SYMBOL_NAME), ".text");
  EXPECT_EQ(printed(all[1], TARN_PRINT_SYMBOL_MORE), "coff n  ");
  // The auxiliary line depends on the csect type. A section definition (typ 1) prints its length
  // as val 8, and a label (typ 2) prints indx 2, the entry of its containing csect. Types print in
  // hexadecimal and storage classes in decimal.
  EXPECT_EQ(printed(all[1], TARN_PRINT_SYMBOL_ALL),
            "[  2](sec  1)(fl 0x00)(ty   0)(scl 107) (nx 1) 0x00000000 .text\n"
            "AUX val     8 prmhsh 0 snhsh 0 typ 1 algn 4 clss 0 stb 0 snstb 0");
  EXPECT_EQ(printed(all[3], TARN_PRINT_SYMBOL_ALL),
            "[  6](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 1) 0x00000000 .a_long_function_name\n"
            "AUX indx    2 prmhsh 0 snhsh 0 typ 2 algn 0 clss 0 stb 0 snstb 0");
  EXPECT_EQ(printed(all[0], TARN_PRINT_SYMBOL_ALL),
            "[  0](sec -2)(fl 0x00)(ty   0)(scl 103) (nx 1) 0x00000000 main.c\nFile ");
}

TEST_F(XcoffReadTest, NearestLineFromTheLineTable) {
  builder b;
  xcoff_test::section text{".text", 0x20, std::string(0x200, '\0')};
  text.lines = {{2, 0}, {4, 2}, {8, 3}};  // a run for .f, entry 2
  b.sections = {text};
  b.symbol(".file", 0, -2, 0, 103, 1);
  b.raw_aux("f.c");
  b.symbol(".f", 0, 1, 0x20, 2, 1);
  b.csect(0x200, 0x21, 0);
  b.symbol(".bf", 0, 1, 0, 101, 1);
  std::string bf(18, '\0');
  // Offset 4 of this auxiliary entry holds the source line on which the function begins. The line
  // table needs it to give real file lines.
  put16(bf, 4, 10);  // the function begins on line 10
  b.raw_aux(bf);
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  ASSERT_EQ(all.size(), 3u);
  // The search takes the array without a count, so it needs a null at the end.
  all.push_back(nullptr);
  tarn_section *s = tarn_find_section(d_, ".text");
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(d_->target->find_nearest_line(d_, s, all.data(), 8, &file, &function, &line));
  EXPECT_STREQ(file, "f.c");
  EXPECT_STREQ(function, ".f");
  EXPECT_EQ(line, 12u);
  // 0x101 is still inside the 0x200-byte csect, but far beyond the last record, at 8. The call
  // succeeds and yet claims neither a function nor a line.
  ASSERT_TRUE(d_->target->find_nearest_line(d_, s, all.data(), 0x101, &file, &function, &line));
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(line, 0u);
}

// Without line numbers the function is the code label at or nearest below
// the offset; a file symbol named ".file" with no auxiliary entry names no
// file, and a data csect names no function.
TEST_F(XcoffReadTest, NearestFunctionWithoutLineNumbers) {
  builder b;
  b.sections = {{".text", 0x20, std::string(0x40, '\0')}, {".data", 0x40, std::string(8, '\0')}};
  // Puts ".data" right after the 0x40 bytes of ".text", so "d" with value 0x40 sits at offset 0 of
  // its section.
  b.sections[1].address = 0x40;
  b.symbol(".file", 0, -2, 0, 103, 0);
  b.symbol(".text", 0, 1, 0, 107, 1);
  // The second argument packs the alignment power above three bits of csect type: 0x21 is power 4
  // and type 1, 0x22 is power 4 and type 2. For a label the first argument is the containing
  // entry, not a length.
  b.csect(0x40, 0x21, 0);  // XTY_SD, XMC_PR
  b.symbol(".f", 0, 1, 0, 2, 1);
  b.csect(1, 0x22, 0);  // XTY_LD in entry 1
  b.symbol(".g", 0x20, 1, 0, 107, 1);
  b.csect(1, 0x22, 0);
  b.symbol("d", 0x40, 2, 0, 107, 1);
  b.csect(8, 0x19, 5);  // XTY_SD, XMC_RW
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  all.push_back(nullptr);
  struct row {
    const char *section;
    uint32_t offset;
    const char *function;
  };
  // The edges matter: 0x1c still belongs to ".f", while 0x20 is the exact start of ".g". At offset
  // 0 the label ".f" wins over the csect symbol ".text" at the same address.
  for (const row &r : {row{".text", 0, ".f"}, row{".text", 0x1c, ".f"}, row{".text", 0x20, ".g"},
                       row{".text", 0x3c, ".g"}, row{".data", 4, nullptr}}) {
    // Starting from values that cannot be right shows that the call clears its outputs when it has
    // no answer, and does not leave them untouched.
    const char *file = "unset", *function = "unset";
    unsigned line = 1;
    ASSERT_TRUE(d_->target->find_nearest_line(d_, tarn_find_section(d_, r.section), all.data(),
                                              r.offset, &file, &function, &line));
    EXPECT_EQ(file, nullptr) << r.section << "+" << r.offset;
    if (r.function)
      EXPECT_STREQ(function, r.function) << r.section << "+" << r.offset;
    else
      EXPECT_EQ(function, nullptr) << r.section << "+" << r.offset;
    EXPECT_EQ(line, 0u);
  }
}

TEST_F(XcoffReadTest, RelocationRefusals) {
  builder b = xcoff_test::small_object();
  // The fields are address, symbol index, size and type. The low bits of the size hold the width
  // less one, so 15 means 16 bits and 0x1f means 32.
  b.sections[1].relocs[0] = {8, 2, 15, 0};  // a 16-bit R_POS
  ASSERT_TRUE(open(b.build()));
  std::vector<tarn_symbol *> all = symbols();
  std::vector<tarn_reloc_entry *> entries;
  EXPECT_EQ(relocs(tarn_find_section(d_, ".data"), all, entries), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_TRUE(has_message(paths_.back() + ": illegal relocation type 0 at address 0x8"));

  // An index past the table costs only a warning: the relocation is kept and bound to an absolute
  // symbol. This differs from the auxiliary entry below, which fails the read.
  b.sections[1].relocs[0] = {8, 99, 0x1f, 0};  // beyond the table
  ASSERT_TRUE(open(b.build()));
  all = symbols();
  EXPECT_EQ(relocs(tarn_find_section(d_, ".data"), all, entries), 1);
  EXPECT_TRUE(has_message("warning: illegal symbol index 99 in relocs"));
  EXPECT_TRUE(tarn_is_absolute_section((*entries[0]->symbol_ref)->section));

  // Entry 3 is inside the table but belongs to the .text symbol before it, so no symbol can stand
  // for it.
  b.sections[1].relocs[0] = {8, 3, 0x1f, 0};  // an auxiliary entry
  ASSERT_TRUE(open(b.build()));
  all = symbols();
  EXPECT_EQ(relocs(tarn_find_section(d_, ".data"), all, entries), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

TEST_F(XcoffReadTest, OverflowHeadersCarryTheTrueCounts) {
  builder b = xcoff_test::small_object();
  std::string bytes = b.build();
  // Turn ".data" into an overflow header for section 1 with 1 relocation.
  size_t header = 20 + 40;
  // An overflow header keeps the true relocation count at offset 8 and the true line count at 12,
  // where other headers have addresses. Its two 16-bit count fields, at 32 and 34, name the
  // section it serves.
  put32(bytes, header + 8, 1);
  put32(bytes, header + 12, 0);
  put16(bytes, header + 32, 1);
  put16(bytes, header + 34, 1);
  put32(bytes, header + 36, 0x8000);
  ASSERT_TRUE(open(bytes));
  // The file header still says two, but an overflow header only supplies counts and does not
  // become a section.
  EXPECT_EQ(d_->section_count, 1);
  EXPECT_EQ(tarn_find_section(d_, ".text")->reloc_count, 1u);
}

// Every truncation and a set of lying fields: the reader answers with an
// error or reads what is there, and never reaches outside the file.
TEST_F(XcoffReadTest, MalformedFilesEndInErrors) {
  std::string good = xcoff_test::small_object().build();
  // There is no expectation inside this loop, because a cut file may be refused or still be partly
  // readable. It is enough that every call returns. Relocations are read even when symbols() came
  // back empty.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    if (open(good.substr(0, n))) {
      std::vector<tarn_symbol *> all = symbols();
      std::vector<tarn_reloc_entry *> entries;
      for (tarn_section *s = d_->sections; s; s = s->next) relocs(s, all, entries);
    }
  }
  // One field to overwrite: its file position, the new value, and whether it takes four bytes or
  // two.
  struct lie {
    size_t offset;
    uint32_t value;
    bool wide;
  };
  // Section fields are given as 20, the size of the file header, plus an offset in the first
  // section header. Values close to 2^32 wrap in 32-bit sums: 0xfffffff0 + 0x20 is 0x10, which
  // would look like a position inside the file.
  const lie lies[] = {
      {2, 0xffff, false},             // section count
      {8, 0xfffffff0, true},          // symbol table position
      {12, 0x7fffffff, true},         // entry count
      {20 + 16, 0xffffff00, true},    // section size
      {20 + 20, 0xffffff00, true},    // contents position
      {20 + 24, 0xffffff00, true},    // relocation position
      {20 + 32, 0xfffe, false},       // relocation count
      {20 + 34, 0xfffe, false},       // line count
      {good.size() - 30, 0xffff, true},  // in the string table
  };
  for (const lie &l : lies) {
    SCOPED_TRACE(l.offset);
    std::string bad = good;
    if (l.wide)
      put32(bad, l.offset, l.value);
    else
      put16(bad, l.offset, uint16_t(l.value));
    if (!open(bad)) continue;
    std::vector<tarn_symbol *> all = symbols();
    std::vector<tarn_reloc_entry *> entries;
    for (tarn_section *s = d_->sections; s; s = s->next) {
      relocs(s, all, entries);
      char buffer[16];
      // The length is held to the 16-byte buffer, since raw_size may be one of the false values.
      tarn_read_section_contents(d_, s, buffer, 0, s->raw_size < 16 ? s->raw_size : 16);
    }
  }
  // An auxiliary count that runs past the table, a string offset past it.
  builder b = xcoff_test::small_object();
  // Byte 17 is the auxiliary count. Entry 6 now claims five, but only entry 7 follows it.
  b.entries[6][17] = 5;
  ASSERT_TRUE(open(b.build()));
  EXPECT_TRUE(symbols().empty());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  b = xcoff_test::small_object();
  // Bytes 4 to 7 hold the string table offset of a long name, and 1000 lies past the end of this
  // small table.
  put32(b.entries[6], 4, 1000);
  ASSERT_TRUE(open(b.build()));
  EXPECT_TRUE(symbols().empty());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

// The relocator of an XCOFF link, driven with the decoded records of an
// input: unknown types and fields outside the section fail the section.
class XcoffRelocateTest : public XcoffReadTest {
 protected:
  // Relocates the .text section of the object in a zeroed buffer, with d_ as both output and
  // input. The result is false for a failed setup as well as for a refusal by the relocator, so
  // read it together with the messages.
  bool relocate(builder b, std::vector<uint8_t> &contents) {
    if (!open(b.build()) || symbols().empty()) return false;
    tarn_section *text = tarn_find_section(d_, ".text");
    xcoff_object_record *r = xcoff_record(d_);
    // Both arrays run parallel to the raw table, auxiliary entries included, so that the symbol
    // index of a relocation can be used directly. Each entry is given .text as its section.
    std::vector<coff_syment> syms(r->entry_count);
    std::vector<tarn_section *> sections(r->entry_count);
    for (uint32_t i = 0; i < r->entry_count; ++i) {
      syms[i] = r->entry_table[i].u.symbol;
      sections[i] = text;
    }
    coff_reloc *decoded = coff_load_internal_relocs(d_, text, false, nullptr, false, nullptr);
    if (!decoded) return false;
    contents.assign(text->raw_size, 0);
    tarn_link_callbacks callbacks{};
    // An overflow is recorded in the same list as the messages. Returning true lets the relocator
    // go on, which is why an overflow alone does not fail the section.
    callbacks.on_reloc_overflow = [](tarn_link_info *, const char *name, const char *type,
                                     uint32_t, tarn_descriptor *, tarn_section *, uint32_t) {
      messages.push_back(std::string("overflow ") + name + " " + type);
      return true;
    };
    tarn_link_info info;
    info.callbacks = &callbacks;
    bool ok = xcoff_ppc_relocate_section(d_, &info, d_, text, contents.data(), decoded,
                                         syms.data(), sections.data());
    // The decoded records are allocated for the caller, so they are released here whether or not
    // the relocator succeeded.
    free(decoded);
    return ok;
  }
};

TEST_F(XcoffRelocateTest, RefusalsAndOverflows) {
  builder b;
  xcoff_test::section text{".text", 0x20, std::string(8, '\0')};
  b.sections = {text};
  b.symbol(".f", 0, 1, 0, 2, 1);
  b.csect(8, 0x21, 0);
  std::vector<uint8_t> contents;

  b.sections[0].relocs = {{0, 0, 0x1f, 4}};  // R_RTB
  EXPECT_FALSE(relocate(b, contents));
  EXPECT_TRUE(has_message(": unsupported relocation type 0x04"));

  messages.clear();
  // The field is four bytes wide, so offset 6 would end at 10 in a section of 8 bytes.
  b.sections[0].relocs = {{6, 0, 0x1f, 0}};  // a word that runs past the end
  EXPECT_FALSE(relocate(b, contents));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_TRUE(has_message(".text: relocation at offset 0x6 lies outside the section"));

  // A pc-relative 16-bit field against no symbol that cannot reach.
  messages.clear();
  b.sections[0].address = 0x10000;
  // Index -1 means no symbol, so the target is 0. Seen from 0x10000 the distance is -0x10000,
  // below the -0x8000 that a signed 16-bit field can hold. The overflow is reported under the name
  // *ABS*.
  b.sections[0].relocs = {{0x10000, -1, 0x8f, 2}};
  EXPECT_TRUE(relocate(b, contents));
  EXPECT_TRUE(has_message("overflow *ABS* 0x02"));

  // A branch against no symbol fails without a message.
  messages.clear();
  // The same distance would fit in 26 signed bits, so the refusal comes from the missing symbol
  // and not from the range.
  b.sections[0].relocs = {{0x10000, -1, 0x99, 26}};
  EXPECT_FALSE(relocate(b, contents));
  EXPECT_TRUE(messages.empty());
}

}  // namespace
