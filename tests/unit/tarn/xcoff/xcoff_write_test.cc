// Writing XCOFF objects through the library: the layout and headers, the
// three-pass symbol order, names inline, in the string table and in
// ".debug", overflow headers, and the run-time-init object; each output is
// read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "tarn/coff.h"
#include "tarn/tarn.h"
#include "tarn/xcofflink.h"
#include "../tarn-test-files.h"
#include "tools/recast.h"
#include "xcoff_builder.h"

namespace {

// XCOFF fields are big-endian. The casts to uint8_t come first because char may be signed, and a
// byte such as 0xdf would otherwise extend its sign over the high byte. The offset is not checked
// against the string's length.
uint16_t get16(const std::string &s, size_t at) {
  return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1]));
}
uint32_t get32(const std::string &s, size_t at) {
  return (uint32_t(get16(s, at)) << 16) | get16(s, at + 2);
}

class XcoffWriteTest : public ::testing::Test {
 protected:
  // Two tests also call this directly to get a second output on the same path. They do so once
  // out_ is null, since the old pointer is overwritten without being closed.
  void SetUp() override {
    path_ = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-write.o";
    out_ = tarn_open_for_write(path_.c_str(), "aixcoff-rs6000");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(tarn_declare_format(out_, TARN_FORMAT_OBJECT));
    ASSERT_TRUE(out_->target->set_arch_mach(out_, TARN_ARCH_RS6000, TARN_MACH_RS6K));
  }
  // Whichever descriptor is still set gets closed here, so a test that closes one itself must null
  // the pointer or it would be closed twice.
  void TearDown() override {
    if (out_) tarn_close_without_writing(out_);
    if (in_) tarn_close_without_writing(in_);
    unlink(path_.c_str());
  }
  tarn_section *section(const char *name, uint32_t flags, uint32_t size) {
    tarn_section *s = tarn_make_section(out_, name);
    EXPECT_NE(s, nullptr);
    tarn_set_section_flags(out_, s, flags);
    tarn_set_section_size(out_, s, size);
    return s;
  }
  // The symbol keeps the name pointer as given, so names must outlive the close; the tests pass
  // string literals. The value counts from the start of the section.
  tarn_symbol *symbol(const char *name, uint32_t flags, tarn_section *s, uint32_t value = 0) {
    tarn_symbol *sym = out_->target->make_empty_symbol(out_);
    sym->name = name;
    sym->flags = flags;
    sym->section = s;
    sym->value = value;
    return sym;
  }
  // Closes the output and opens it again for reading.
  // Contents are written after the symbols are given, as the copier does:
  // the first write fixes the layout, ".debug" included.
  std::string finish(std::vector<tarn_symbol *> symbols,
                     const std::vector<tarn_section *> &contents = {}) {
    // The array ends in a null pointer that the count leaves out, hence the size less one below.
    symbols.push_back(nullptr);
    EXPECT_TRUE(tarn_set_output_symbols(out_, symbols.data(), int(symbols.size()) - 1));
    symbols_ = symbols;
    // Each section in contents is written from this buffer at its full raw_size, so none of them
    // may be larger than 64 bytes.
    std::string zeros(64, '\0');
    for (tarn_section *s : contents)
      EXPECT_TRUE(tarn_set_section_contents(out_, s, zeros.data(), 0, s->raw_size));
    // The close is what completes the file, so the read-back has to come after it. The descriptor
    // is gone afterwards, and the null keeps TearDown away from it.
    EXPECT_TRUE(tarn_close_descriptor(out_)) << tarn_error_text(tarn_last_error());
    out_ = nullptr;
    in_ = tarn_open_for_read(path_.c_str(), "aixcoff-rs6000");
    EXPECT_TRUE(in_ && tarn_probe_format(in_, TARN_FORMAT_OBJECT));
    return read_whole_file(path_);
  }
  std::vector<tarn_symbol *> read_symbols() {
    long bound = in_->target->symtab_upper_bound(in_);
    if (bound < 0) return {};
    // The bound is in bytes, so it is divided down to a number of pointers, with one spare slot
    // added. The array is then cut to the count returned, and a negative count gives an empty
    // list.
    std::vector<tarn_symbol *> array(size_t(bound) / sizeof(tarn_symbol *) + 1);
    long count = in_->target->canonicalize_symtab(in_, array.data());
    array.resize(count < 0 ? 0 : size_t(count));
    return array;
  }

  std::string path_;
  tarn_descriptor *out_ = nullptr;
  tarn_descriptor *in_ = nullptr;
  std::vector<tarn_symbol *> symbols_;
};

constexpr uint32_t TEXT = TARN_SEC_CODE | TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;

// Offsets here are sums of header sizes: a file header of 20 bytes and an optional header of 28
// put the section header at 48. That header takes 40 bytes, so the contents start at 88 and,
// padded from 5 to 8 bytes, end at 96.
TEST_F(XcoffWriteTest, AnObjectWithoutSymbolsHasTheSmallHeader) {
  tarn_section *text = section(".text", TEXT, 5);
  ASSERT_TRUE(tarn_set_section_contents(out_, text, "\1\2\3\4\5", 0, 5));
  std::string bytes = finish({});
  EXPECT_EQ(get16(bytes, 0), 0x1df);
  EXPECT_EQ(get16(bytes, 16), 28u);
  EXPECT_EQ(get16(bytes, 18), 0x200 | 0x8 | 0x4 | 0x1);
  EXPECT_EQ(get32(bytes, 8), 0u);  // no symbol table
  EXPECT_EQ(std::string(bytes.data() + 48, 5), ".text");
  EXPECT_EQ(get32(bytes, 48 + 16), 8u);  // padded to its alignment
  EXPECT_EQ(get32(bytes, 48 + 36), 0x20u);
  EXPECT_EQ(bytes.size(), 48u + 40 + 8);  // the last byte written as 0
}

// The symbols are given as a, b, c, f, w. Locals and functions come out first (a, f), then the
// other defined globals (b, w), then the undefined c, with a csect symbol added for each of the
// two sections.
TEST_F(XcoffWriteTest, SymbolsInThreePassesAndTheirNames) {
  tarn_section *text = section(".text", TEXT, 8);
  tarn_section *data = section(".data", TARN_SEC_DATA | TARN_SEC_ALLOC | TARN_SEC_LOAD |
                                            TARN_SEC_HAS_CONTENTS | TARN_SEC_RELOC, 8);
  tarn_symbol *a = symbol("a", TARN_SYM_LOCAL, data);
  tarn_symbol *b = symbol("b_ninechr", TARN_SYM_GLOBAL, data, 4);
  tarn_symbol *c = symbol("c", 0, &tarn_undefined_section);
  tarn_symbol *f = symbol("f", TARN_SYM_GLOBAL | TARN_SYM_FUNCTION, text);
  tarn_symbol *w = symbol("w", TARN_SYM_WEAK, data);
  // A relocation against the undefined symbol follows it to its new index.
  static tarn_symbol *slot;
  // A relocation reaches its symbol through a pointer to a slot, not directly, so the slot must
  // stay alive until the output is closed.
  slot = c;
  static tarn_reloc_entry entry;
  entry = {&slot, 0, 0, xcoff_howto_for_code(out_, TARN_RELOC_32)};
  static tarn_reloc_entry *relocs[] = {&entry, nullptr};
  tarn_set_section_relocs(out_, data, relocs, 1);
  char zeros[8] = {};
  ASSERT_TRUE(tarn_set_section_contents(out_, text, zeros, 0, 8));
  ASSERT_TRUE(tarn_set_section_contents(out_, data, zeros, 0, 8));
  std::string bytes = finish({a, b, c, f, w});

  // Each section's csect symbol comes just before the first symbol in it.
  std::vector<tarn_symbol *> back = read_symbols();
  ASSERT_EQ(back.size(), 7u);
  // c was given third but comes back last, and f moves ahead of b although both are global.
  const char *order[] = {".data", "a", ".text", "f", "b_ninechr", "w", "c"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(back[i]->name, order[i]);
  coff_syment entry_w;
  ASSERT_TRUE(tarn_coff_get_syment(in_, back[5], &entry_w));
  EXPECT_EQ(entry_w.storage_class, C_AIX_WEAKEXT);
  EXPECT_EQ(back[4]->value, 4u);

  // Entries: .data 0-1, a 2, .text 3-4, f 5-6, b 7-8, w 9-10, c 11-12;
  // each csect entry's length, type byte and mapping class.
  uint32_t symbols_at = get32(bytes, 8);
  // The count includes auxiliary entries: six symbols of two entries each and the local a with one
  // make 13.
  EXPECT_EQ(get32(bytes, 12), 13u);
  // The meaning of the length depends on the type in the low three bits of the type byte. For
  // XTY_SD it is the csect's size, 8 here; for XTY_LD it is the index of the csect that holds the
  // symbol, so f has 3 for ".text" while b and w have 0 for ".data". The bits above hold the
  // alignment as a power of two: 3 gives 8 bytes, 2 gives 4.
  struct {
    uint32_t index;
    uint8_t storage_class;
    uint32_t length;
    uint8_t type_byte;
    uint8_t smclass;
  } csects[] = {
      {0, C_HIDEXT, 8, 3 << 3 | XTY_SD, XMC_RW}, {3, C_HIDEXT, 8, 2 << 3 | XTY_SD, XMC_PR},
      {5, C_EXT, 3, XTY_LD, XMC_PR},             {7, C_EXT, 0, XTY_LD, XMC_RW},
      {9, C_AIX_WEAKEXT, 0, XTY_LD, XMC_RW},     {11, C_EXT, 0, XTY_ER, XMC_UA},
  };
  for (const auto &row : csects) {
    // Entries are 18 bytes long, main and auxiliary alike. The storage class is byte 16 and the
    // auxiliary count byte 17; the csect entry starts at 18, with its length first, then the type
    // byte at 10 and the mapping class at 11.
    size_t at = symbols_at + row.index * 18;
    EXPECT_EQ(uint8_t(bytes[at + 16]), row.storage_class) << row.index;
    EXPECT_EQ(uint8_t(bytes[at + 17]), 1u) << row.index;
    EXPECT_EQ(get32(bytes, at + 18), row.length) << row.index;
    EXPECT_EQ(uint8_t(bytes[at + 18 + 10]), row.type_byte) << row.index;
    EXPECT_EQ(uint8_t(bytes[at + 18 + 11]), row.smclass) << row.index;
  }
  EXPECT_EQ(uint8_t(bytes[symbols_at + 2 * 18 + 17]), 0u);  // a local has none
  // Nine characters do not fit the eight-byte name field, so its second word holds an offset
  // instead. The first string sits at 4, right after the table's length word.
  EXPECT_EQ(get32(bytes, symbols_at + 7 * 18 + 4), 4u);  // b's offset in the string table
  // The string table follows the 13 symbol entries directly. It holds one name of nine characters
  // and its NUL, so 10 bytes after the length word.
  EXPECT_EQ(get32(bytes, symbols_at + 13 * 18), 4u + 10);  // the length counts itself

  tarn_section *in_data = tarn_find_section(in_, ".data");
  ASSERT_NE(in_data, nullptr);
  std::vector<tarn_reloc_entry *> entries(8);
  // The symbol array handed to canonicalize_reloc is null-terminated again here, as read_symbols
  // cut the terminator off.
  back.push_back(nullptr);
  ASSERT_EQ(in_->target->canonicalize_reloc(in_, in_data, entries.data(), back.data()), 1);
  EXPECT_STREQ((*entries[0]->symbol_ref)->name, "c");
}

TEST_F(XcoffWriteTest, DebugNamesAndLongFileNames) {
  // Symbols that carry their own entries: a C_FILE entry with one
  // auxiliary entry and a symbol of a debugging storage class.
  tarn_section *text = section(".text", TEXT, 4);
  tarn_symbol *file = symbol("fifteen_chars.c", TARN_SYM_DEBUGGING, &tarn_absolute_section);
  tarn_symbol *dbg = symbol("ten_chars_", TARN_SYM_DEBUGGING, &tarn_absolute_section);
  // The cast relies on the target's make_empty_symbol having allocated a whole coff_symbol_record
  // with the generic symbol at its start.
  auto *file_record = reinterpret_cast<coff_symbol_record *>(file);
  auto *dbg_record = reinterpret_cast<coff_symbol_record *>(dbg);
  static coff_table_entry file_entries[2];
  static coff_table_entry dbg_entries[1];
  file_entries[0] = {};
  file_entries[0].u.symbol.storage_class = C_FILE;
  file_entries[0].u.symbol.aux_count = 1;
  file_entries[1] = {};
  dbg_entries[0] = {};
  dbg_entries[0].u.symbol.storage_class = 0x80;
  file_record->entry = file_entries;
  dbg_record->entry = dbg_entries;
  // The contents go through finish, not before it as in the tests above, because the size of
  // ".debug" depends on the symbols' names.
  std::string bytes = finish({file, dbg}, {text});

  tarn_section *debug = tarn_find_section(in_, ".debug");
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->raw_size, 16u);  // 2 + 11 rounded up to 8
  char contents[16];
  ASSERT_TRUE(tarn_read_section_contents(in_, debug, contents, 0, 16));
  // The explicit length is needed because the data starts with a NUL. The 13 bytes are a two-byte
  // length of 11, ten characters and the closing NUL, which that length includes.
  EXPECT_EQ(std::string(contents, 13), std::string("\0\x0bten_chars_\0", 13));
  std::vector<tarn_symbol *> back = read_symbols();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_STREQ(back[0]->name, "fifteen_chars.c");
  EXPECT_STREQ(back[1]->name, "ten_chars_");
  uint32_t symbols_at = get32(bytes, 8);
  EXPECT_EQ(std::string(bytes.data() + symbols_at, 5), ".file");
  EXPECT_EQ(get32(bytes, symbols_at + 18 + 4), 4u);  // the file name's string offset
  // The C_FILE symbol takes entries 0 and 1, so the debugging symbol is entry 2. Its offset points
  // at the name itself, behind the two length bytes.
  EXPECT_EQ(get32(bytes, symbols_at + 2 * 18 + 4), 2u);  // past the ".debug" length
}

// The relocation count in a section header is 16 bits wide and 0xffff marks an overflow. 65534 is
// therefore the largest count stored directly, and 65535 already needs a second section header
// with the real number.
TEST_F(XcoffWriteTest, OverflowHeadersFromTheLimitOn) {
  for (unsigned count : {65534u, 65535u}) {
    SCOPED_TRACE(count);
    // On the second round finish has left out_ null, so a new output is made over the same file.
    if (!out_) SetUp();
    tarn_section *data = section(".data", TARN_SEC_DATA | TARN_SEC_ALLOC | TARN_SEC_LOAD |
                                              TARN_SEC_HAS_CONTENTS | TARN_SEC_RELOC, 4);
    tarn_symbol *s = symbol("s", TARN_SYM_GLOBAL, data);
    std::vector<tarn_symbol *> slot = {s};
    std::vector<tarn_reloc_entry> entries(count, {&slot[0], 0, 0, xcoff_howto_for_code(out_, TARN_RELOC_32)});
    // The pointers are taken once entries has its final size; growing that vector later would
    // leave them dangling.
    std::vector<tarn_reloc_entry *> pointers;
    for (tarn_reloc_entry &e : entries) pointers.push_back(&e);
    pointers.push_back(nullptr);
    tarn_set_section_relocs(out_, data, pointers.data(), count);
    ASSERT_TRUE(tarn_set_section_contents(out_, data, "\0\0\0\0", 0, 4));
    std::string bytes = finish({s});
    bool overflow = count >= 65535;
    EXPECT_EQ(get16(bytes, 2), overflow ? 2u : 1u);
    // For 65535 the marker and the true count are the same number, so the section count checked
    // above is what tells the two forms apart.
    EXPECT_EQ(get16(bytes, 48 + 32), overflow ? 0xffffu : count);
    EXPECT_EQ(tarn_find_section(in_, ".data")->reloc_count, count);
    // The reader folds the overflow header into ".data", so the two headers in the file show up as
    // one section.
    EXPECT_EQ(in_->section_count, 1);
    tarn_close_without_writing(in_);
    in_ = nullptr;
  }
}

// A copy keeps a function's line numbers, renumbered, and leaves its
// csect entry alone: the line pointer belongs to a function entry only.
TEST_F(XcoffWriteTest, CopiesKeepLineNumbers) {
  // The copier creates the output at path_ itself, so the descriptor opened by SetUp is dropped
  // first.
  tarn_close_without_writing(out_);
  out_ = nullptr;
  xcoff_test::builder b;
  xcoff_test::section text{".text", 0x20, std::string(0x20, '\0')};
  text.lines = {{2, 0}, {4, 2}, {8, 3}};
  b.sections = {text};
  b.symbol(".file", 0, -2, 0, 103, 1);
  b.raw_aux("f.c");
  b.symbol(".f", 0, 1, 0x20, 2, 1);
  b.csect(0x20, 0x21, 0);
  std::string input = path_ + ".in";
  ASSERT_TRUE(write_whole_file(input, b.build()));
  // The copier takes its options from the global recast and reports failure through its status, so
  // both are set before the call.
  recast.strip = STRIP_NONE;
  recast.status = 0;
  copy_file_by_format(input.c_str(), path_.c_str(), nullptr, nullptr);
  unlink(input.c_str());
  ASSERT_EQ(recast.status, 0);

  in_ = tarn_open_for_read(path_.c_str(), "aixcoff-rs6000");
  ASSERT_TRUE(in_ && tarn_probe_format(in_, TARN_FORMAT_OBJECT));
  std::vector<tarn_symbol *> back = read_symbols();
  ASSERT_EQ(back.size(), 2u);
  tarn_line_record *lines = in_->target->get_lineno(in_, back[1]);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines[1].line, 2u);
  EXPECT_EQ(lines[1].u.offset, 4u);
  EXPECT_EQ(lines[2].line, 3u);
  EXPECT_EQ(lines[3].line, 0u);
  coff_auxent csect;
  ASSERT_TRUE(tarn_coff_get_auxent(in_, back[1], 0, &csect));
  EXPECT_EQ(csect.x.csect.type_byte, 0x21);
  EXPECT_EQ(csect.x.csect.parm_hash_section, 0u);
}

TEST_F(XcoffWriteTest, RunTimeInitObjects) {
  // This reference is used again after the descriptor it came from is closed, so it must refer to
  // data that outlives the descriptor.
  const xcoff_backend &backend = coff_backend(out_);
  ASSERT_TRUE(backend.build_run_time_init(out_, nullptr, nullptr, false));
  tarn_close_without_writing(out_);
  out_ = nullptr;
  std::string bytes = read_whole_file(path_);
  // build_run_time_init writes the object itself, so the descriptor is closed without writing.
  // There is no optional header here, and the section header starts at 20, not at 48.
  EXPECT_EQ(get32(bytes, 12), 4u);   // two symbols with their entries
  EXPECT_EQ(get32(bytes, 20 + 16), 64u);
  EXPECT_EQ(get16(bytes, 20 + 32), 0u);

  SetUp();
  ASSERT_TRUE(backend.build_run_time_init(out_, "twelve_chars", nullptr, true));
  tarn_close_without_writing(out_);
  out_ = nullptr;
  bytes = read_whole_file(path_);
  EXPECT_EQ(get32(bytes, 12), 8u);
  EXPECT_EQ(get16(bytes, 20 + 32), 2u);  // against the init name and "__rtld"
  uint32_t strings_at = get32(bytes, 8) + 8 * 18;
  // Only the twelve-character name with its NUL is in the string table; "__rtld" fits the
  // eight-byte name field.
  EXPECT_EQ(get32(bytes, strings_at), 4u + 13);
}

}  // namespace
