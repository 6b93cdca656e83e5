// The ELF private records and the ELF link hash table base: relocations
// from another format made usable, symbol indices, the RELA default of new
// sections, and the counts of new link entries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/elf32-ppc.h"
#include "tarn/linker.h"
#include "tarn/tarn.h"

namespace {

// The library's error handler is a plain function without a context argument, so the captured
// texts are kept at file scope. Tests clear the vector before the step whose messages they count.
std::vector<std::string> messages;

// Stands in for the library's error handler and stores the formatted text. Text beyond 511
// characters is cut off by vsnprintf, so tests look for short fragments.
void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.push_back(buffer);
}

// Holds an output descriptor for the length of a scope and discards it without writing. A null d
// tells the test that opening or declaring the format failed. The path depends on the process id
// alone, so two of these must not be alive at once in one process.
struct output_file {
  std::string path;
  tarn_descriptor *d = nullptr;
  explicit output_file(const char *target) {
    // The name is a member, so the string passed to the open call lives at least as long as the
    // descriptor.
    path = std::string(KAVO_TEST_TMP_DIR) + "/elf-records-" + std::to_string(getpid()) + ".o";
    d = tarn_open_for_write(path.c_str(), target);
    if (d && !tarn_declare_format(d, TARN_FORMAT_OBJECT)) d = nullptr;
  }
  ~output_file() {
    if (d) tarn_close_without_writing(d);
    unlink(path.c_str());
  }
};

TEST(ElfValidateRelocTest, ForeignRelocationsTakeTheOutputsDescriptions) {
  struct row {
    unsigned bitsize;
    bool pc_relative;
    const char *expect;  // null: unsupported
    uint32_t addend;     // after the call, for address 0x10 and addend 4
  };
  // A relocation is matched by width and by whether it is relative to the place. The first row
  // moves the address into the addend: 0x10 + 4 = 0x14. Widths 12 and 20 have no counterpart here,
  // so their addend stays 4.
  const row rows[] = {
      {32, true,  "R_PPC_REL32",  0x14},  // the new description drops the place
      {32, false, "R_PPC_ADDR32", 4},
      {16, false, "R_PPC_ADDR16", 4},
      {12, false, nullptr,        4},
      {20, true,  nullptr,        4},
  };
  output_file out("elf32-powerpc");
  ASSERT_NE(out.d, nullptr);
  tarn_error_handler previous = tarn_install_error_handler(capture);
  // Without an architecture the output is written with machine 0, which
  // numbers no relocation: each one is unsupported.
  for (bool known : {false, true}) {
    // The architecture is set in the second round and not taken back, so the round without one has
    // to come first.
    if (known) ASSERT_TRUE(out.d->target->set_arch_mach(out.d, TARN_ARCH_POWERPC, 0));
    for (const row &r : rows) {
      SCOPED_TRACE(r.bitsize);
      SCOPED_TRACE(known);
      messages.clear();
      // Built anew for each row, because a successful call replaces the entry's howto and may
      // change its addend.
      tarn_reloc_howto old{};
      old.bitsize = r.bitsize;
      old.pc_relative = r.pc_relative;
      old.name = "OLD";
      tarn_descriptor foreign{};
      // A target other than the output's makes the relocation count as foreign, which is what
      // sends it through the translation.
      foreign.target = &tarn_srec_vec;
      tarn_symbol symbol{&foreign, "s", 0, TARN_SYM_GLOBAL, &tarn_absolute_section, nullptr};
      tarn_symbol *symbol_ptr = &symbol;
      tarn_reloc_entry entry{&symbol_ptr, 0x10, 4, &old};
      bool ok = _tarn_elf_validate_reloc(out.d, &entry);
      bool supported = known && r.expect != nullptr;
      EXPECT_EQ(ok, supported);
      // A refused relocation keeps its addend, so a failed call leaves that part of the entry
      // unchanged.
      EXPECT_EQ(entry.addend, supported ? r.addend : 4u);
      if (supported) {
        EXPECT_STREQ(entry.howto->name, r.expect);
      } else {
        EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("unsupported relocation type OLD"), std::string::npos);
      }
    }
  }
  tarn_install_error_handler(previous);
}

TEST(ElfSymbolIndexTest, SectionSymbolsBorrowTheIndexOfTheirSectionsSymbol) {
  output_file out("elf32-powerpc");
  ASSERT_NE(out.d, nullptr);
  tarn_section *text = tarn_make_section(out.d, ".text");
  ASSERT_NE(text, nullptr);
  // The record is filled by hand to imitate an output whose section symbols are already numbered:
  // slot 0 of the table belongs to the section with index 0, and user_data carries the symbol
  // number 3 as an integer.
  tarn_elf_object_record *o = tarn_elf_object_of(out.d);
  tarn_symbol standing{};
  standing.user_data = reinterpret_cast<void *>(uintptr_t(3));
  tarn_symbol *table[1] = {&standing};
  o->section_symbols = table;
  o->section_symbol_count = 1;
  // The table has a single slot, so the lookup by section index works only for index 0.
  ASSERT_EQ(text->index, 0);

  tarn_symbol section_symbol{out.d, ".text", 0, TARN_SYM_SECTION, text, nullptr};
  tarn_symbol *ref = &section_symbol;
  // The symbol starts without a number of its own, so the index is found through its section. The
  // next check shows that the number is then stored in the symbol itself.
  EXPECT_EQ(_tarn_elf_symbol_index(out.d, &ref), 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(section_symbol.user_data), 3u);

  tarn_error_handler previous = tarn_install_error_handler(capture);
  messages.clear();
  // This symbol lies in the same section but is not a section symbol, so it may not borrow the
  // number and the call fails.
  tarn_symbol lost{out.d, "lost", 0, TARN_SYM_GLOBAL, text, nullptr};
  ref = &lost;
  EXPECT_EQ(_tarn_elf_symbol_index(out.d, &ref), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_SYMBOLS);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("symbol `lost' required but not present"), std::string::npos);
  tarn_install_error_handler(previous);
  // The table is a local array that is gone before out closes the descriptor, so the record must
  // stop pointing at it.
  o->section_symbols = nullptr;
  o->section_symbol_count = 0;
}

TEST(ElfLinkTableTest, NewEntriesStartAsCountsOnlyWithReferenceCounts) {
  struct row {
    const char *target;
    int initial;
  };
  // The PowerPC target counts references, so got and plt start at 0; the generic big-endian target
  // does not, and they start at -1.
  for (const row &r : {row{"elf32-powerpc", 0}, row{"elf32-big", -1}}) {
    SCOPED_TRACE(r.target);
    output_file out(r.target);
    ASSERT_NE(out.d, nullptr);
    tarn_link_hash_table *table = tarn_elf_link_hash_table_create(out.d);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->table_kind, TARN_LINK_TABLE_ELF);
    // The lookup returns the general entry. The cast is valid because the ELF entry begins with
    // that general part as its root.
    auto *e = reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(table, "sym", true, true, false));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->got, r.initial);
    EXPECT_EQ(e->plt, r.initial);
    EXPECT_EQ(e->symbol_index, -1);
    EXPECT_EQ(e->dynamic_index, -1);
    EXPECT_EQ(e->flags, ELF_LINK_FOREIGN_FORMAT);
    EXPECT_EQ(e->root.kind, TARN_LINK_NEW);
    // The table was made for out.d, so it is freed before out closes that descriptor at the end of
    // the round.
    _tarn_generic_link_hash_table_free(table);
  }
}

// The counts are added and then cleared in the source, so no reference is counted twice: got
// becomes 0 + 2 = 2 and plt 1 + 0 = 1. The dynamic index 7 and name offset 9 move to the entry
// that had none, and the source falls back to -1 and 0. The expected flags do not include
// ELF_LINK_PLT_NEEDED, which the source has set.
TEST(ElfLinkTableTest, CopyingAnIndirectEntryMovesCountsAndDynamicIndex) {
  tarn_elf_link_hash_entry dst{}, ind{};
  ind.root.kind = TARN_LINK_INDIRECT;
  ind.flags = ELF_LINK_REGULAR_REFERENCE | ELF_LINK_NON_GOT_REFERENCE | ELF_LINK_PLT_NEEDED;
  dst.got = 0;
  ind.got = 2;
  dst.plt = 1;
  ind.plt = 0;
  dst.dynamic_index = -1;
  ind.dynamic_index = 7;
  ind.dynamic_name_offset = 9;
  tarn_elf_copy_indirect_symbol(&ppc_elf_backend, &dst, &ind);
  EXPECT_EQ(dst.flags, ELF_LINK_REGULAR_REFERENCE | ELF_LINK_NON_GOT_REFERENCE);
  EXPECT_EQ(dst.got, 2);
  EXPECT_EQ(ind.got, 0);
  EXPECT_EQ(dst.plt, 1);
  EXPECT_EQ(dst.dynamic_index, 7);
  EXPECT_EQ(dst.dynamic_name_offset, 9u);
  EXPECT_EQ(ind.dynamic_index, -1);
  EXPECT_EQ(ind.dynamic_name_offset, 0u);
}

TEST(ElfNewSectionTest, NewSectionsOfPowerpcOutputsWriteRela) {
  output_file out("elf32-powerpcle");
  ASSERT_NE(out.d, nullptr);
  tarn_section *s = tarn_make_section(out.d, ".data");
  ASSERT_NE(s, nullptr);
  // Nothing but making the section has happened at this point, so both the RELA mark and the ELF
  // record must come from the target's own setup of new sections.
  EXPECT_NE(s->format_bits & TARN_SEC_FORMAT_RELA, 0);
  EXPECT_NE(tarn_elf_section_of(s), nullptr);
}

}  // namespace
