// The XCOFF tables: section types and library flags both ways, the rows
// chosen for relocation types and sizes, the library codes accepted, the
// overflow checkers at their edges, the branch-word rewrites, csect
// sections and the loader-name store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/coff.h"
#include "tarn/tarn.h"
#include "xcoff_messages.h"

namespace {

using xcoff_test::capture;
using xcoff_test::messages;

// Checks the fixed tables and small decision functions of the XCOFF code, mostly by running rows
// of inputs and expected results through a single call. The table tests need no file and pass a
// null descriptor where one is asked for. XcoffOutputTest opens an object for writing, because
// csect sections, new sections and loader names are reached through a descriptor. Its descriptor
// is closed without writing, and the messages it causes are captured in the shared list.
TEST(XcoffSectionTypes, NamesAndFlagsGiveTheWrittenType) {
  struct row {
    const char *name;
    uint32_t flags;
    uint32_t type;
  };
  const uint32_t code = TARN_SEC_CODE | TARN_SEC_ALLOC | TARN_SEC_LOAD;
  // A known name decides the type before the flags do. ".debug" must match exactly, while a longer
  // name such as ".debugx" takes the 0x200 of the stabs. For other names the flags decide, and
  // read-only comes before plain allocation: both together give 0x40, not 0x80. Never-load and
  // shared-library add 0x2 to the result, so ".text" becomes 0x20 + 0x2 = 0x22.
  const row rows[] = {
      {".text",    0,                                  0x20},
      {".data",    0,                                  0x40},
      {".bss",     0,                                  0x80},
      {".debug",   0,                                  0x2000},
      {".debugx",  0,                                  0x200},
      {".stabx",   0,                                  0x200},
      {".pad",     0,                                  0x8},
      {".loader",  0,                                  0x1000},
      {".except",  0,                                  0x100},
      {".typchk",  0,                                  0x4000},
      {".other",   code,                               0x20},
      {".other",   TARN_SEC_DATA,                      0x40},
      {".rodata",  TARN_SEC_READONLY | TARN_SEC_ALLOC, 0x40},  // never the overflow bit
      {".other",   TARN_SEC_LOAD,                      0x20},
      {".other",   TARN_SEC_ALLOC,                     0x80},
      {".other",   0,                                  0},
      {".text",    TARN_SEC_NEVER_LOAD,                0x22},
      {".info",    TARN_SEC_SHARED_LIBRARY,            0x2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(xcoff_section_type_from_flags(r.name, r.flags), r.type);
  }
}

TEST(XcoffRelocationRows, TypeAndSizeChooseTheRow) {
  struct row {
    uint16_t type;
    uint8_t size;
    const char *name;  // null: refused
    uint32_t mask;
  };
  // The low bits of the size are the field width less one, and 0x80 marks a signed field: 0x99 is
  // a signed field of 25 + 1 = 26 bits. Types 8 and 26 have a row for each width, so the size
  // chooses between them. Masks ending in c leave the two lowest bits of the word alone.
  const row rows[] = {
      {8,  15,   "R_BA_16",  0xfffc},
      {8,  25,   "R_BA_26",  0x3fffffc},
      {26, 0x99, "R_RBR_26", 0x3fffffc},
      {26, 0x8f, "R_RBR_16", 0xffff},
      {24, 15,   "R_RBA_16", 0xffff},
      {0,  31,   "R_POS",    0xffffffff},
      {0,  15,   nullptr,    0},  // a 16-bit R_POS has no row
      {15, 3,    "R_REF",    0},  // any size: its row receives no bits
      {3,  15,   "R_TOC",    0xffff},
      {7,  31,   nullptr,    0},  // empty row: a 32-bit field does not match its 0 bits
      {28, 31,   nullptr,    0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.type);
    // Address and symbol index are zero because only the size and the type take part in the
    // choice.
    coff_reloc reloc{0, 0, r.size, r.type};
    const tarn_reloc_howto *howto = xcoff_rtype_howto(&reloc);
    if (!r.name) {
      // Empty rows have mask 0 and so accept any size, but have no name.
      EXPECT_TRUE(howto == nullptr || howto->name == nullptr);
      continue;
    }
    ASSERT_NE(howto, nullptr);
    EXPECT_STREQ(howto->name, r.name);
    EXPECT_EQ(howto->dst_mask, r.mask);
  }
}

TEST(XcoffRelocationRows, LibraryCodesMapToRows) {
  struct row {
    int code;
    const char *name;
  };
  // Two codes may share a row, as the plain word and the constructor entry do. A code without a
  // row gives null, which callers have to expect.
  const row rows[] = {
      {TARN_RELOC_32,        "R_POS"},
      {TARN_RELOC_CTOR,      "R_POS"},
      {TARN_RELOC_PPC_B26,   "R_BR"},
      {TARN_RELOC_PPC_BA26,  "R_BA_26"},
      {TARN_RELOC_PPC_TOC16, "R_TOC"},
      {TARN_RELOC_PPC_BA16,  "R_BA_16"},
      {TARN_RELOC_PPC_B16,   nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.code);
    const tarn_reloc_howto *howto = xcoff_howto_for_code(nullptr, r.code);
    if (!r.name) {
      EXPECT_EQ(howto, nullptr);
    } else {
      ASSERT_NE(howto, nullptr);
      EXPECT_STREQ(howto->name, r.name);
    }
  }
}

tarn_reloc_howto working(unsigned bits, tarn_overflow_mode rule) {
  // Shifting a 32-bit value by 32 is undefined in C++, so the full mask is written out. For 16
  // bits the result is 0x10000 - 1 = 0xffff.
  uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  return {0, 0, bits <= 16 ? TARN_RELOC_SIZE_2 : TARN_RELOC_SIZE_4, bits, false, 0, rule,
          nullptr, "internal", true, mask, mask, false};
}

TEST(XcoffOverflowCheckers, EdgesOfEachRule) {
  struct row {
    int rule;
    unsigned bits;
    uint32_t field;
    uint32_t value;
    bool overflow;
  };
  // Values are 32-bit two's complement: 0xffff8000 is -32768 and just fits in 16 signed bits,
  // while 0xffff7ffc is -32772 and does not. The bitfield rule accepts -32768 up to 0xffff. It
  // reads the field as signed and tests the sum, so 4 - 32772 = -32768 fits, and 0x8000, read as
  // -32768, plus 0x10000 gives 0x8000 and fits too. Under the unsigned rule 1 + 0xffff needs a
  // 17th bit.
  const row rows[] = {
      {TARN_OVERFLOW_SIGNED,   16, 0, 0x7ffc,     false},
      {TARN_OVERFLOW_SIGNED,   16, 0, 0x8000,     true},
      {TARN_OVERFLOW_SIGNED,   16, 0, 0xffff8000, false},
      {TARN_OVERFLOW_SIGNED,   16, 0, 0xffff7ffc, true},
      {TARN_OVERFLOW_BITFIELD, 16, 0, 0xffff,     false},
      {TARN_OVERFLOW_BITFIELD, 16, 0, 0x10000,    true},
      {TARN_OVERFLOW_BITFIELD, 16, 0, 0xffff8000, false},
      // A TOC entry moved more than 0x8000 down: the field plus the value decides.
      {TARN_OVERFLOW_BITFIELD, 16, 0, 0xffff7ffc, true},
      {TARN_OVERFLOW_BITFIELD, 16, 4, 0xffff7ffc, false},
      {TARN_OVERFLOW_BITFIELD, 16, 0xfffc, 0xffff7ffc, true},
      {TARN_OVERFLOW_BITFIELD, 16, 0x8000, 0x10000, false},
      {TARN_OVERFLOW_BITFIELD, 16, 0x7000, 0x10000, true},
      {TARN_OVERFLOW_BITFIELD, 32, 0, 0xffffffff, false},  // 32 bits per address
      {TARN_OVERFLOW_UNSIGNED, 16, 0, 0xffff,     false},
      {TARN_OVERFLOW_UNSIGNED, 16, 1, 0xffff,     true},
      {TARN_OVERFLOW_NONE,     16, 0, 0xffffffff, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.rule << " " << std::hex << r.value);
    tarn_reloc_howto howto = working(r.bits, tarn_overflow_mode(r.rule));
    EXPECT_EQ(xcoff_overflow_check(nullptr, r.rule, r.field, r.value, &howto), r.overflow);
  }
}

TEST(XcoffBranchFollower, GlueCallsReloadTheToc) {
  struct row {
    uint32_t word;
    bool glue;
    uint32_t after;
  };
  // For a glue call, three placeholder words turn into the reload word, and a reload already there
  // stays. Without glue the reload goes back to 0x60000000, so a change of mind is reversible. Any
  // other word, like the last row, must be left alone, since it is real code.
  const row rows[] = {
      {0x60000000, true,  0x80410014},
      {0x4def7b82, true,  0x80410014},
      {0x4ffffb82, true,  0x80410014},
      {0x80410014, true,  0x80410014},
      {0x80410014, false, 0x60000000},
      {0x60000000, false, 0x60000000},
      {0x38600000, true,  0x38600000},
  };
  for (const row &r : rows) EXPECT_EQ(xcoff_branch_follower(r.word, r.glue), r.after);
}

class XcoffOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    previous_ = tarn_install_error_handler(capture);
    path_ = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-tables.o";
    d_ = tarn_open_for_write(path_.c_str(), "aixcoff-rs6000");
    ASSERT_NE(d_, nullptr);
    ASSERT_TRUE(tarn_declare_format(d_, TARN_FORMAT_OBJECT));
  }
  void TearDown() override {
    tarn_install_error_handler(previous_);
    // The test framework runs TearDown even when an assertion in SetUp failed, so d_ may still be
    // null here.
    if (d_) tarn_close_without_writing(d_);
    unlink(path_.c_str());
  }
  tarn_descriptor *d_ = nullptr;
  std::string path_;
  tarn_error_handler previous_ = nullptr;
};

TEST_F(XcoffOutputTest, CsectSectionsByStorageMappingClass) {
  const xcoff_backend &backend = coff_backend(d_);
  coff_auxent aux{};
  aux.x.csect.smclass = 15;
  tarn_section *s = backend.csect_section(d_, &aux, "toc");
  ASSERT_NE(s, nullptr);
  // The name follows from the storage mapping class. The symbol name "toc" plays no part in it and
  // serves only for messages.
  EXPECT_STREQ(s->name, ".tc0");
  for (unsigned smclass : {14u, 17u, 25u}) {
    // Emptied on each pass, so that the count of one below covers this class alone.
    messages.clear();
    aux.x.csect.smclass = uint8_t(smclass);
    EXPECT_EQ(backend.csect_section(d_, &aux, "sym"), nullptr);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], path_ + ": symbol `sym' has unrecognized smclas " +
                               std::to_string(smclass));
  }
}

TEST_F(XcoffOutputTest, NewSectionsTakeTheCustomAlignments) {
  struct row {
    const char *name;
    unsigned power;
  };
  // Powers of two: 2 is 4 bytes and 3 is 8. ".stab" also covers longer names such as ".stabx", but
  // ".stabstr" has its own entry with 0. ".ctors" must match exactly, so ".ctorsx" falls back to
  // the default of 3.
  const row rows[] = {{".stabstr", 0}, {".stab", 2}, {".stabx", 2}, {".ctors", 2},
                      {".ctorsx", 3}, {".text", 2}, {".other", 3}};
  for (const row &r : rows) {
    tarn_section *s = tarn_make_section(d_, r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alignment_power, r.power) << r.name;
  }
}

TEST_F(XcoffOutputTest, LoaderNamesGrowTheirTable) {
  const xcoff_backend &backend = coff_backend(d_);
  xcoff_loader_state state{};
  xcoff_loader_symbol symbol{};
  // Eight characters fit in the symbol itself, with no NUL, so the table stays unused and the
  // comparison has to give the length.
  ASSERT_TRUE(backend.store_loader_name(d_, &state, &symbol, "eightchr"));
  EXPECT_EQ(std::string(symbol.name.inline_name, 8), "eightchr");
  EXPECT_EQ(state.strings_used, 0u);
  // Nine characters go to the table as a 2-byte length, the text and a NUL: 2 + 9 + 1 = 12 bytes
  // used. The stored length is 10, as it counts the NUL. The symbol then holds zeroes = 0 and
  // offset 2, which points past the length.
  ASSERT_TRUE(backend.store_loader_name(d_, &state, &symbol, "ninechars"));
  EXPECT_EQ(symbol.name.ref.zeroes, 0u);
  EXPECT_EQ(symbol.name.ref.offset, 2u);
  EXPECT_EQ(state.strings_used, 12u);
  EXPECT_EQ(state.strings_capacity, 32u);
  EXPECT_EQ(std::string(state.strings, 12), std::string("\0\x0aninechars\0", 12));
  // The table was allocated while the name was stored, and the state does not release it by
  // itself.
  free(state.strings);
}

}  // namespace
