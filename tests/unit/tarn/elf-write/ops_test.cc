/*
 * Checks how the ELF back end prints private data, refuses relocations it cannot interpret and
 * accepts or refuses an architecture. One print test plants program headers straight in the object
 * record, the other writes a file, reopens it and prints what was read; both capture the text
 * through the same in-memory stream helper. The relocation test reads an object assembled by
 * llvm-mc through a generic vector and checks the message and the error code that come back.
 */
#include "tarn/elf-write/writer_fixture.h"
#include "tarn/linker.h"

namespace {

std::string printed(tarn_descriptor *d) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  EXPECT_TRUE(tarn_elf_print_private_data(d, f));
  // The stream brings text and size up to date only on a flush or close, so this must come before
  // the copy. The buffer then belongs to the caller, who frees it.
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(ElfOps, ProgramHeadersPrintTypeNamesAndFlagLetters) {
  ElfOutput out("print");
  tarn_elf_object_record *o = tarn_elf_object_of(out.d);
  // Alignment 4 prints as 2**2 and 0x10000 as 2**16. Flags 0x100005 print as r-x for the low bits
  // 5, then the remaining 100000 in hex. Type 0x12345 has no name and prints as a number.
  tarn_elf_program_header headers[] = {
      {PT_TLS, 7, 0x100, 0x2000, 0x2000, 0x10, 0x20, 4},
      {PT_LOAD, 0x100005, 0, 0x1000, 0x1000, 0x40, 0x40, 0x10000},
      {0x12345, 4, 0, 0, 0, 0, 0, 1},
  };
  o->program_headers = headers;
  o->file_header.phnum = 3;
  std::string text = printed(out.d);
  EXPECT_NE(
      text.find("\nProgram Header:\n     TLS off    0x00000100 vaddr 0x00002000 paddr "
                "0x00002000 align 2**2\n         filesz 0x00000010 memsz 0x00000020 flags rwx\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("align 2**16\n         filesz 0x00000040 memsz 0x00000040 flags r-x 100000\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(" 0x12345 off"), std::string::npos) << text;
  // The array lives in this stack frame, so the record must let go of it before the destructor of
  // out closes the descriptor.
  o->program_headers = nullptr;
  o->file_header.phnum = 0;
}

TEST(ElfOps, DynamicTagsWithoutANamePrintInHex) {
  ElfOutput out("dynamic");
  tarn_section *dynamic = out.section(".dynamic", DATA, 24);
  tarn_section *dynstr = out.section(".dynstr", DATA, 8);
  unsigned char entries[24] = {0, 0, 0, 31, 0, 0, 0, 5,  // tag 31
                               0, 0, 0, 1,  0, 0, 0, 1,  // NEEDED "libc"
                               0, 0, 0, 0,  0, 0, 0, 0};
  const char strings[8] = "\0libc\0";
  ASSERT_TRUE(tarn_set_section_contents(out.d, dynamic, entries, 0, 24));
  ASSERT_TRUE(tarn_set_section_contents(out.d, dynstr, strings, 0, 8));
  std::string path = out.path;
  ASSERT_TRUE(out.close());

  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "elf32-big");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(tarn_probe_format(d, TARN_FORMAT_OBJECT));
  std::string text = printed(d);
  EXPECT_NE(text.find("\nDynamic Section:\n  0x1f        0x5\n  NEEDED      libc\n"),
            std::string::npos)
      << text;
  tarn_close_descriptor(d);
}

// An i386 object: machine 3, which no vector of this system claims.
std::string foreign_object(const char *name, bool with_reloc) {
  std::string source = elf_scratch(std::string(name) + ".s");
  std::string object = elf_scratch(std::string(name) + ".o");
  FILE *f = fopen(source.c_str(), "w");
  // The call to an undefined name leaves the single relocation that the test below counts; without
  // it .text has none.
  fputs(with_reloc ? ".text\ncall elsewhere\n.globl here\nhere: ret\n" : ".text\nhere: ret\n", f);
  fclose(f);
  run_command("llvm-mc -triple=i386-unknown-linux -filetype=obj -o " + object + " " + source);
  return object;
}

TEST(ElfOps, GenericVectorsRefuseRelocationsForALink) {
  std::string path = foreign_object("foreign", true);
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "elf32-little");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(tarn_probe_format(d, TARN_FORMAT_OBJECT)) << tarn_error_text(tarn_last_error());

  // Relocations read through a generic vector have no meaning here.
  tarn_section *text = tarn_find_section(d, ".text");
  ASSERT_NE(text, nullptr);
  std::vector<tarn_symbol *> symbols(size_t(d->target->symtab_upper_bound(d)) / sizeof(void *) + 1);
  ASSERT_GE(d->target->canonicalize_symtab(d, symbols.data()), 0);
  std::vector<tarn_reloc_entry *> relocs(
      size_t(d->target->reloc_upper_bound(d, text)) / sizeof(void *) + 1);
  ASSERT_EQ(d->target->canonicalize_reloc(d, text, relocs.data(), symbols.data()), 1);
  EXPECT_STREQ(relocs[0]->howto->name, "UNKNOWN");

  captured_messages().clear();
  tarn_error_handler saved = tarn_install_error_handler(capture_message);
  tarn_link_info info{};
  EXPECT_FALSE(tarn_elf32_generic_link_add_symbols(d, &info));
  // Restored before the first ASSERT that follows, because a failing ASSERT returns at once and
  // would leave the capturing handler installed for later tests.
  tarn_install_error_handler(saved);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  ASSERT_EQ(captured_messages().size(), 1u);
  EXPECT_EQ(captured_messages()[0], path + ": Relocations in generic ELF (EM: 3)");
  tarn_close_descriptor(d);
}

// The PowerPC vector turns down RS6000, while the generic big-endian vector takes the same value.
TEST(ElfOps, ArchitectureOfAnotherMachineIsRefused) {
  ElfOutput ppc("arch", "elf32-powerpc");
  EXPECT_TRUE(tarn_elf_set_arch_mach(ppc.d, TARN_ARCH_POWERPC, 0));
  EXPECT_FALSE(tarn_elf_set_arch_mach(ppc.d, TARN_ARCH_RS6000, 0));
  ElfOutput generic("arch-generic", "elf32-big");
  EXPECT_TRUE(tarn_elf_set_arch_mach(generic.d, TARN_ARCH_RS6000, 0));
}

}  // namespace
