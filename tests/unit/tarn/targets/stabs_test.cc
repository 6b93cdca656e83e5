/*
 * Checks address-to-line lookup in stabs debugging data against a small hand-built table. The
 * table is encoded to big-endian bytes, placed with its strings in the sections of an in-memory
 * descriptor, and searched through the fixture's look_up, which turns the results into plain
 * values to compare. Lookups within a test share one search record that is kept between calls, so
 * a test alters the bytes, the target or the relocation before its first lookup, or else resets
 * the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarn/tarn.h"

namespace {

// One unit of stabs for a file with one function (two include-file lines
// among them) and a second file without functions.
const char strings[] = "\0/src/\0foo.c\0main:F1\0bar.h\0/abs/x.c";
// Byte offsets into strings, counting the leading null and each terminator: "/src/" fills 1 to 5
// and its null is 6, so "foo.c" starts at 7. A change to the text above has to be carried over
// here.
constexpr uint32_t DIR = 1, FOO = 7, MAIN = 13, BAR = 21, X = 27;

struct stab {
  uint32_t string_offset;
  uint8_t type;
  uint16_t description;
  uint32_t value;
};

// Entry 3 has to stay main's function entry, because two tests patch or relocate it at byte 3 *
// 12. The line entries after it hold offsets: 0x8 stands for 0x200 + 0x8 = 0x208, and the closing
// 0x20 ends the function at 0x220.
const stab stabs[] = {
    {0,    0x00, 0,  sizeof strings},  // the unit's string size
    {DIR,  0x64, 0,  0x100},           // directory
    {FOO,  0x64, 0,  0x100},           // file
    {MAIN, 0x24, 0,  0x200},
    {0,    0x44, 10, 0x0},             // lines are relative to the function
    {0,    0x44, 11, 0x8},
    {BAR,  0x84, 0,  0x210},
    {0,    0x44, 20, 0x10},
    {0,    0x24, 0,  0x20},            // end of function
    {0,    0x64, 0,  0x300},           // end of file
    {X,    0x64, 0,  0x400},
    {0,    0x44, 5,  0x400},           // absolute: no function
    {0,    0x44, 6,  0x404},
    {0,    0x64, 0,  0x500},
};

// Lays out each entry as 12 bytes: string offset at 0, type at 4, description at 6, value at 8.
// Byte 5 stays zero from the initializer. Storing field by field keeps struct padding and the
// host's byte order out of the result.
std::vector<unsigned char> encode(const stab *begin, const stab *end) {
  std::vector<unsigned char> bytes;
  for (const stab *s = begin; s != end; ++s) {
    unsigned char entry[12] = {};
    tarn_put_be32(s->string_offset, entry);
    entry[4] = s->type;
    tarn_put_be16(s->description, entry + 6);
    tarn_put_be32(s->value, entry + 8);
    bytes.insert(bytes.end(), entry, entry + 12);
  }
  return bytes;
}

// With src_mask 0 the value already in the field is not added in; the full dst_mask replaces all
// 32 bits.
const tarn_reloc_howto word32 = {.type = 1, .size = TARN_RELOC_SIZE_4, .bitsize = 32,
                                 .name = "word32", .src_mask = 0, .dst_mask = 0xffffffff};
const tarn_reloc_howto half16 = {.type = 2, .size = TARN_RELOC_SIZE_2, .bitsize = 16,
                                 .name = "half16", .src_mask = 0, .dst_mask = 0xffff};
// An entry reaches its symbol through a pointer to a pointer, which is why reloc_symbol is a
// variable of its own.
tarn_reloc_entry reloc;
tarn_symbol *reloc_symbol;

// Room for two pointers: the single entry and the null that ends the array, which one_reloc leaves
// out of its count.
long one_reloc_size(tarn_descriptor *, tarn_section *) { return 2 * sizeof(tarn_reloc_entry *); }
long one_reloc(tarn_descriptor *, tarn_section *, tarn_reloc_entry **array, tarn_symbol **) {
  array[0] = &reloc;
  array[1] = nullptr;
  return 1;
}

void quiet(const char *, ...) {}

constexpr tarn_target_vector with_relocs = {.name = "stabs-test",
                                            .byte_order = TARN_ENDIAN_BIG,
                                            .reloc_upper_bound = one_reloc_size,
                                            .canonicalize_reloc = one_reloc};

class TarnStabs : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = _tarn_new_descriptor();
    ASSERT_NE(d_, nullptr);
    d_->target = &tarn_elf32_powerpc_vec;
    d_->file_name = "test.o";
    // The section points straight at these bytes, so the vector must not be resized afterwards;
    // patching it in place is fine.
    stab_bytes_ = encode(std::begin(stabs), std::end(stabs));
    add_section(".stab", stab_bytes_.data(), static_cast<uint32_t>(stab_bytes_.size()));
    add_section(".stabstr", strings, sizeof strings);
    text_ = tarn_make_section(d_, ".text");
  }
  void TearDown() override { _tarn_free_descriptor(d_); }

  void add_section(const char *name, const void *contents, uint32_t size) {
    tarn_section *s = tarn_make_section(d_, name);
    ASSERT_NE(s, nullptr);
    tarn_set_section_size(d_, s, size);
    s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
    s->contents = static_cast<uint8_t *>(const_cast<void *>(contents));
  }

  struct answer {
    bool ok, found;
    std::string file, function;
    unsigned line;
  };

  answer look_up(uint32_t offset) {
    // Zeroed first, so a line that the lookup leaves unset reads as 0.
    answer a{};
    const char *file = nullptr, *function = nullptr;
    a.ok = _tarn_stab_find_nearest_line(d_, nullptr, text_, offset, &a.found, &file, &function,
                                        &a.line, &info_);
    a.file = file ? file : "(null)";
    a.function = function ? function : "(null)";
    return a;
  }

  tarn_descriptor *d_ = nullptr;
  tarn_section *text_ = nullptr;
  tarn_stab_search_info *info_ = nullptr;
  std::vector<unsigned char> stab_bytes_;
};

TEST_F(TarnStabs, LinesOfAFunction) {
  answer a = look_up(0x204);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 10u);
  EXPECT_EQ(a.file, "/src/foo.c");
  EXPECT_EQ(a.function, "main");  // cut at the type information

  // Past the include-file stab the file changes; the cached answer is
  // the starting point of this lookup.
  a = look_up(0x212);
  EXPECT_EQ(a.line, 20u);
  EXPECT_EQ(a.file, "/src/bar.h");
  a = look_up(0x209);
  EXPECT_EQ(a.line, 11u);
  EXPECT_EQ(a.file, "/src/foo.c");
}

TEST_F(TarnStabs, FileWithoutFunctions) {
  // 0x405 lies past the last line entry at 0x404 and before the file's end at 0x500.
  answer a = look_up(0x405);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 6u);
  EXPECT_EQ(a.file, "/abs/x.c");
  EXPECT_EQ(a.function, "(null)");
}

TEST_F(TarnStabs, BelowEveryEntryNothingIsFound) {
  // 0x80 is below the first address, 0x100. The call still succeeds, and the descriptor's own file
  // name is given as the file.
  answer a = look_up(0x80);
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(a.found);
  EXPECT_EQ(a.file, "test.o");
  EXPECT_EQ(a.line, 0u);
}

TEST_F(TarnStabs, NamesOutsideTheStringSectionAreNotRead) {
  // The function's name lies past ".stabstr": it is dropped, the lines stay.
  tarn_put_be32(0x7fffffff, stab_bytes_.data() + 3 * 12);
  answer a = look_up(0x204);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 10u);
  EXPECT_EQ(a.function, "(null)");
}

TEST_F(TarnStabs, WithoutStabsThereIsNothingToFind) {
  tarn_descriptor *other = _tarn_new_descriptor();
  other->target = &tarn_elf32_powerpc_vec;
  tarn_stab_search_info *info = nullptr;
  // Starts as true, so the check below shows that the lookup clears it.
  bool found = true;
  const char *file, *function;
  unsigned line;
  EXPECT_TRUE(_tarn_stab_find_nearest_line(other, nullptr, text_, 0, &found, &file, &function,
                                           &line, &info));
  EXPECT_FALSE(found);
  EXPECT_NE(info, nullptr);
  _tarn_free_descriptor(other);
}

TEST_F(TarnStabs, RelocationsAreAppliedOnlyInsideTheSection) {
  d_->target = &with_relocs;
  tarn_section data{};
  data.vma = 0x1000;
  tarn_symbol symbol{d_, "base", 0x20, TARN_SYM_GLOBAL, &data, nullptr};
  reloc_symbol = &symbol;
  reloc = {&reloc_symbol, 3 * 12 + 8, 0x4, &word32};  // the value of main's FUN
  answer a = look_up(0x1024);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.function, "main");
  EXPECT_EQ(a.line, 10u);

  struct bad {
    uint32_t address;
    const tarn_reloc_howto *howto;
    tarn_error_code error;
  };
  // The section is 14 * 12 = 168 bytes, so four bytes at 166 would run to 170. At 0xfffffffe a
  // 32-bit sum of address and size would wrap to 2 and seem to fit. Address 8 is inside the
  // section, but its two-byte howto is refused.
  const bad cases[] = {
      {static_cast<uint32_t>(stab_bytes_.size()) - 2, &word32, TARN_ERR_BAD_VALUE},
      {0xfffffffe, &word32, TARN_ERR_BAD_VALUE},
      {8, &half16, TARN_ERR_INVALID_OPERATION},
  };
  tarn_error_handler saved = tarn_install_error_handler(quiet);
  for (const bad &c : cases) {
    SCOPED_TRACE(c.address);
    // A null record makes the lookup read and relocate the stabs again instead of using what an
    // earlier pass left.
    info_ = nullptr;
    reloc = {&reloc_symbol, c.address, 0, c.howto};
    answer b = look_up(0x1024);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(tarn_last_error(), c.error);
  }
  tarn_install_error_handler(saved);
}

}  // namespace
