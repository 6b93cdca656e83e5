#include <sys/stat.h>

#include "tarn/elf-write/writer_fixture.h"

namespace {

constexpr tarn_reloc_howto word_howto{.type = 1, .bitsize = 32, .name = "WORD"};

// A relocation read without a description (a type the back end does not
// know) cannot be written back: the write fails with "Bad value".
TEST(ElfWriteRelocs, EntryWithoutHowtoFailsTheWrite) {
  ElfOutput out("unknown-type.o");
  tarn_section *text = out.section(".text", CODE | TARN_SEC_RELOC, 4);
  out.symbol("f", text, 0, TARN_SYM_GLOBAL);
  tarn_reloc_entry known{&out.symbols[0], 0, 0, &word_howto};
  tarn_reloc_entry unknown{&out.symbols[0], 0, 0, nullptr};
  tarn_reloc_entry *relocs[] = {&known, &unknown};
  text->output_relocations = relocs;
  text->reloc_count = 2;
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_FALSE(out.close());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
}

// A section that keeps its relocation flag with no relocations gets an
// empty relocation section that still lies inside the file.
TEST(ElfWriteRelocs, EmptyRelocationSectionLiesInsideTheFile) {
  struct {
    const char *file;
    bool with_symbols;
    bool other_relocs;
  } cases[] = {{"empty-rela-1.o", true, false},
               {"empty-rela-2.o", false, false},
               {"empty-rela-3.o", true, true}};
  for (const auto &c : cases) {
    ElfOutput out(c.file);
    tarn_section *text = out.section(".text", CODE | TARN_SEC_RELOC, 4);
    tarn_section *data = out.section(".data", DATA | TARN_SEC_RELOC, 4);
    if (c.with_symbols) out.symbol("f", text, 0, TARN_SYM_GLOBAL);
    tarn_reloc_entry r{&data->symbol, 0, 0, &word_howto};
    tarn_reloc_entry *relocs[] = {&r};
    if (c.other_relocs) {
      data->output_relocations = relocs;
      data->reloc_count = 1;
    }
    std::string path = out.path;
    ASSERT_TRUE(out.close()) << c.file;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    for (const listed_section &s : listed_sections(path))
      EXPECT_LE(uint64_t(s.offset) + s.size, uint64_t(st.st_size)) << c.file << " " << s.name;
    std::string complaints = run_command("(llvm-readelf -S -r " + path + " 2>&1 >/dev/null)");
    EXPECT_EQ(complaints, "") << c.file;
  }
}

}  // namespace
