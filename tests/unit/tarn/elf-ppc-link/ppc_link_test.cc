// The PowerPC link table, the relocation scan and the GOT, driven at
// library level on objects from llvm-mc: the counts the scan leaves on
// symbols and sections, the GOT the sizing and the relocator make of them,
// the refusals that need a link no command line makes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn/elf-final-link/link_driver.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-link.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/elf32-ppc.h"

namespace {

using final_link_test::have;
using final_link_test::link_driver;

// The tests feed assembly text to a link_driver, whose add() brings each object into the link so
// that the relocation scan's counts can be read straight away. The shared state is the hash entry
// of a symbol: elf.got and elf.plt start as reference counts, and sizing replaces the GOT count
// with an offset into ".got", or with -1 when no entry is needed. Tests that go further size and
// lay out the output, then run either the whole link or the relocator on one section. Anything
// that edits counts, flags or thread-local kinds must therefore come before sizing.
ppc_elf_link_entry *entry_of(link_driver &d, const char *name) {
  // The cast relies on the PowerPC link table allocating its entries as ppc_elf_link_entry, with
  // the generic entry at the start.
  return reinterpret_cast<ppc_elf_link_entry *>(
      tarn_link_hash_lookup(d.info.hash, name, false, false, true));
}

// Runs the generic sizing pass after the last add(). It is the point where elf.got stops being a
// count: two uses of x become offset 20 in the static GOT test, and a count of 0 becomes -1. The
// interp result is received but not used here.
bool size_dynamic(link_driver &d) {
  tarn_section *interp = nullptr;
  return tarn_elf32_size_dynamic_sections(d.output, nullptr, nullptr, nullptr, nullptr, &d.info,
                                          &interp, nullptr);
}

// The big-endian words of an output section.
std::vector<uint32_t> output_words(const std::string &path, const char *name) {
  // An empty vector stands for a file that can't be opened, isn't an object or lacks the section,
  // so callers assert the size before indexing. One to three bytes left over at the end of a
  // section are dropped.
  std::vector<uint32_t> words;
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "elf32-powerpc");
  if (!d) return words;
  if (tarn_probe_format(d, TARN_FORMAT_OBJECT))
    if (tarn_section *s = tarn_find_section(d, name)) {
      std::vector<uint8_t> bytes(s->raw_size);
      if (tarn_read_section_contents(d, s, bytes.data(), 0, s->raw_size))
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
          words.push_back(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                          uint32_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
  tarn_close_descriptor(d);
  return words;
}

class PpcLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check of
    // their own for the assembler.
    if (!have("llvm-mc")) GTEST_SKIP() << "llvm-mc missing";
  }
};

TEST_F(PpcLink, TwoCallsOfAnUndefinedSymbolInASharedLinkMakeOneCountOfTwo) {
  link_driver d("ppc-dyncount");
  // Must be set before add(), because the scan runs while the object is added and decides there
  // whether a call needs a dynamic relocation.
  d.info.shared = true;
  tarn_descriptor *input = d.add("calls", "\t.text\n\t.globl g\ng:\tbl f\n\tbl f\n");
  ASSERT_NE(input, nullptr) << link_driver::messages();
  ppc_elf_link_entry *f = entry_of(d, "f");
  ASSERT_NE(f, nullptr);
  // The list holds one record per section that refers to the symbol. Both calls sit in ".text", so
  // they share a record and next stays null. Since bl is relative to the program counter, each
  // call raises count and pc_count alike, giving 2 and 2.
  ppc_dyn_reloc_count *count = f->dynamic_reloc_counts;
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->next, nullptr);
  EXPECT_STREQ(count->section->name, ".text");
  EXPECT_EQ(count->count, 2u);
  EXPECT_EQ(count->pc_count, 2u);
  // Their records go to the dynamic object's ".rela.text".
  tarn_section *rela = tarn_find_section(ppc_link_table(&d.info)->elf.dynamic_object, ".rela.text");
  ASSERT_NE(rela, nullptr);
  // The input section remembers its dynamic relocation section, so later passes can find it
  // without another lookup by name.
  EXPECT_EQ(tarn_elf_section_of(count->section)->dynamic_reloc_section, rela);
}

TEST_F(PpcLink, AbsoluteReferenceInAnExecutableCountsOnlyUntilDefined) {
  link_driver d("ppc-addr32");
  const char *use = "\t.data\n\t.long f\n";
  ASSERT_NE(d.add("use1", use), nullptr);
  ppc_elf_link_entry *f = entry_of(d, "f");
  ASSERT_NE(f, nullptr);
  // An absolute word may hold a function's address, so even this data reference counts as a
  // possible PLT use. It is not relative to the program counter, which is why pc_count stays 0
  // while count becomes 1.
  EXPECT_EQ(f->elf.plt, 1);
  EXPECT_TRUE(f->elf.flags & ELF_LINK_NON_GOT_REFERENCE);
  ASSERT_NE(f->dynamic_reloc_counts, nullptr);
  EXPECT_EQ(f->dynamic_reloc_counts->count, 1u);
  EXPECT_EQ(f->dynamic_reloc_counts->pc_count, 0u);

  // Once a regular object defines it, a reference needs no loader.
  ASSERT_NE(d.add("def", "\t.text\n\t.globl f\n\t.type f,@function\nf:\tblr\n"), nullptr);
  // The same source is scanned again, now with f defined. The PLT count still rises from 1 to 2,
  // but the dynamic count keeps the 1 from the first object, so the result of the scan depends on
  // the order of the inputs.
  ASSERT_NE(d.add("use2", use), nullptr);
  EXPECT_EQ(f->elf.plt, 2);
  EXPECT_EQ(f->dynamic_reloc_counts->count, 1u);
  EXPECT_EQ(f->dynamic_reloc_counts->next, nullptr);
}

TEST_F(PpcLink, FirstGotRelocationMakesTheGotInTheFirstInput) {
  link_driver d("ppc-first-got");
  tarn_descriptor *first = d.add("plain", "\t.text\n\t.globl _start\n_start:\tbl g\n");
  ASSERT_NE(first, nullptr);
  // A plain branch needs no GOT, so scanning the first object must leave the pointer null. The
  // next object triggers creation, yet the sections belong to the first one.
  EXPECT_EQ(ppc_link_table(&d.info)->got, nullptr);
  ASSERT_NE(d.add("got",
                  "\t.text\n\t.globl g\ng:\tlwz 3,x@got(30)\n\t.data\n\t.globl x\nx:\t.long 1\n"),
            nullptr);
  ppc_elf_link_table *table = ppc_link_table(&d.info);
  ASSERT_NE(table->got, nullptr);
  ASSERT_NE(table->rela_got, nullptr);
  EXPECT_EQ(table->got->owner, first);
  EXPECT_EQ(table->rela_got->owner, first);
  EXPECT_EQ(entry_of(d, "x")->elf.got, 1);
}

// GOT entries in a static link: the header, one word per symbol filled on
// first use, the loads reading them relative to _GLOBAL_OFFSET_TABLE_
// (4 bytes into ".got"), and the addend warning.
TEST_F(PpcLink, StaticGotEntriesAreFilledOnce) {
  link_driver d("ppc-got");
  ASSERT_NE(d.add("got",
                  "\t.text\n\t.globl _start\n_start:\n"
                  "\tlwz 3,x@got(30)\n\tlwz 4,x@got(30)\n\tlwz 5,(y+4)@got(30)\n"
                  "\t.data\n\t.globl x\nx:\t.long 1\ny:\t.long 2\n"),
            nullptr);
  // Sizing has to come before lay_out(), since ".got" gets its size here: 16 bytes of header plus
  // 4 for y and 4 for x make 24.
  ASSERT_TRUE(size_dynamic(d)) << link_driver::messages();
  ppc_elf_link_table *table = ppc_link_table(&d.info);
  ASSERT_NE(table->got, nullptr);
  // The 16-byte header, the inputs' locals (y), then the globals (x).
  EXPECT_EQ(table->got->raw_size, 24u);
  EXPECT_EQ(entry_of(d, "x")->elf.got, 20);
  d.lay_out(0x10000);
  ASSERT_TRUE(d.link()) << link_driver::messages();
  // The third load starts at byte 8 and its 16-bit field is the low half of a big-endian word, so
  // the place reported is 8 + 2 = 0xa. The link still succeeds, as this is a warning.
  EXPECT_NE(link_driver::messages().find(
                "got.o(.text+0xa): non-zero addend on R_PPC_GOT16 reloc against `y'"),
            std::string::npos)
      << link_driver::messages();

  std::vector<uint32_t> text = output_words(d.path(), ".text");
  ASSERT_EQ(text.size(), 3u);
  // Both loads of x carry the same displacement, which shows that the second use shares the first
  // one's entry: 20 - 4 = 16, or 0x10.
  EXPECT_EQ(text[0], 0x807e0010u);  // 20 - 4
  EXPECT_EQ(text[1], 0x809e0010u);
  // The entry of y is at 16, so its displacement is 12, and the addend of 4 raises it to 0x10. The
  // addend moves the load and not the stored address, which is what the warning is about.
  EXPECT_EQ(text[2], 0x80be0010u);  // 16 - 4, and the addend
  std::vector<uint32_t> got = output_words(d.path(), ".got");
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], 0x4e800021u);  // blrl
  EXPECT_EQ(got[1], 0u);           // no ".dynamic"
  EXPECT_EQ(got[2], 0u);
  EXPECT_EQ(got[3], 0u);
  // The addresses of y and x: ".data" follows ".text" (12 bytes at 0x10000).
  EXPECT_EQ(got[4], 0x10010u);
  // 0x10000 + 12 puts x at 0x1000c, and y follows 4 bytes later at 0x10010. The slot of y holds
  // its plain address, without the addend used in the load.
  EXPECT_EQ(got[5], 0x1000cu);
}

TEST_F(PpcLink, ForgottenSectionLowersGotCountsToZeroAtMost) {
  link_driver d("ppc-gc");
  tarn_descriptor *input = d.add("gc", "\t.text\n\tlwz 3,x@got(30)\n\tlwz 3,x@got(30)\n"
                                       "\t.data\n\t.globl x\nx:\t.long 1\n");
  ASSERT_NE(input, nullptr);
  ppc_elf_link_entry *x = entry_of(d, "x");
  // The two loads of x were counted when the object was added, so the count starts at 2.
  ASSERT_EQ(x->elf.got, 2);
  tarn_section *text = tarn_find_section(input, ".text");
  tarn_elf_internal_reloc *relocs =
      tarn_elf32_load_internal_relocs(input, text, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  EXPECT_TRUE(ppc_elf_gc_forget_relocs(input, &d.info, text, relocs));
  EXPECT_EQ(x->elf.got, 0);
  // Forgetting the same relocations a second time would take the count to -2 if it were not held
  // at 0. A negative count must not arise, because after sizing -1 means that there is no entry.
  EXPECT_TRUE(ppc_elf_gc_forget_relocs(input, &d.info, text, relocs));
  EXPECT_EQ(x->elf.got, 0);
  tarn_elf32_release_internal_relocs(text, relocs, nullptr);
}

TEST_F(PpcLink, SymbolInASectionLeftOutOfTheOutputIsUnresolvable) {
  link_driver d("ppc-unresolvable");
  ASSERT_NE(d.add("use", "\t.text\n\t.globl _start\n_start:\n\t.long z\n"), nullptr);
  tarn_descriptor *def = d.add("def", "\t.section .foo,\"aw\"\n\t.globl z\nz:\t.long 0\n");
  ASSERT_NE(def, nullptr);
  // The flag is set after add(), so z is already a defined symbol when its section drops out. The
  // relocator then meets a definition that has no output address, which differs from an undefined
  // symbol.
  tarn_find_section(def, ".foo")->flags |= TARN_SEC_EXCLUDE;
  ASSERT_TRUE(size_dynamic(d));
  d.lay_out(0x10000);
  EXPECT_FALSE(d.link());
  EXPECT_NE(link_driver::messages().find(
                "use.o(.text+0x0): unresolvable R_PPC_ADDR32 relocation against symbol `z'"),
            std::string::npos)
      << link_driver::messages();
}

TEST_F(PpcLink, ThreadLocalPreparationNeedsAThreadLocalSection) {
  link_driver d("ppc-no-tls");
  ASSERT_NE(d.add("plain", "\t.text\n\t.globl _start\n_start:\tblr\n"), nullptr);
  d.lay_out(0x10000);
  // The output has neither ".tdata" nor any other thread-local section. Preparation reports this
  // by returning false and leaves tls_section null.
  EXPECT_FALSE(ppc_elf_tls_init(d.output, &d.info));
  EXPECT_EQ(ppc_link_table(&d.info)->tls_section, nullptr);
}

TEST_F(PpcLink, OnlyTheTwoSmallDataKindsExist) {
  link_driver d("ppc-kinds");
  tarn_descriptor *input = d.add("plain", "\t.text\n\tblr\n");
  ASSERT_NE(input, nullptr);
  // Kind 2 is the first value past the valid ones. It must give null, a message and an error code,
  // and the valid request below must still work after that failure.
  EXPECT_EQ(ppc_elf_make_small_data_record(input, &d.info, 2), nullptr);
  EXPECT_NE(link_driver::messages().find(": unknown special linker type 2"), std::string::npos)
      << link_driver::messages();
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  elf_linker_section *sdata = ppc_elf_make_small_data_record(input, &d.info, PPC_SMALL_DATA_KIND);
  ASSERT_NE(sdata, nullptr);
  EXPECT_STREQ(sdata->name, ".sdata");
  EXPECT_STREQ(sdata->symbol_name, "_SDA_BASE_");
  // With the base symbol 0x8000 bytes into the section, signed 16-bit displacements from -0x8000
  // to 0x7fff reach section offsets 0 to 0xffff.
  EXPECT_EQ(sdata->symbol_offset, 0x8000u);
}

TEST_F(PpcLink, RelocatableLinkLeavesContentsAlone) {
  link_driver d("ppc-relocatable", true);
  uint8_t contents[4] = {1, 2, 3, 4};
  // The input, section, relocations, symbols and section list are all null, so the call passes
  // only if the relocator returns for a relocatable link before it looks at them.
  EXPECT_TRUE(ppc_elf_relocate_section(d.output, &d.info, nullptr, nullptr, contents, nullptr,
                                       nullptr, nullptr));
  EXPECT_EQ(contents[0], 1);
  EXPECT_EQ(contents[3], 4);
}

TEST_F(PpcLink, SmallCommonsStayOrdinaryInARelocatableLink) {
  link_driver d("ppc-common-r", true);
  tarn_descriptor *input = d.add("common", "\t.comm c,4,4\n");
  ASSERT_NE(input, nullptr);
  tarn_link_hash_entry *c = tarn_link_hash_lookup(d.info.hash, "c", false, false, true);
  ASSERT_NE(c, nullptr);
  // The kind is asserted first because u.common has meaning only for a common symbol. The 4-byte
  // symbol must then stay in the section named "COMMON", where the final link can still place it.
  ASSERT_EQ(c->kind, TARN_LINK_COMMON);
  EXPECT_STREQ(c->u.common.record->section->name, "COMMON");
}

TEST_F(PpcLink, GeneralDynamicAccessToALocalDefinitionIsRelaxed) {
  link_driver d("ppc-tls-gd");
  ASSERT_NE(d.add("gd",
                  "\t.text\n\t.globl _start\n_start:\n\taddi 3,30,gv@got@tlsgd\n"
                  "\tbl __tls_get_addr\n"
                  "\t.section .tdata,\"awT\",@progbits\n\t.globl gv\ngv:\t.long 1\n"),
            nullptr);
  // The definition of __tls_get_addr comes from a second object, so the call in the first one is
  // scanned while the symbol is still undefined.
  ASSERT_NE(d.add("lib", "\t.text\n\t.globl __tls_get_addr\n__tls_get_addr:\tblr\n"), nullptr);
  ppc_elf_link_entry *gv = entry_of(d, "gv");
  ppc_elf_link_entry *get_addr = entry_of(d, "__tls_get_addr");
  // The addi marks gv as accessed by general dynamic and counts one GOT use, and the bl counts one
  // PLT use of __tls_get_addr. The optimizer has to undo each of these.
  EXPECT_EQ(gv->tls_kinds, TLS_KIND_ANY | TLS_KIND_GD);
  EXPECT_EQ(gv->elf.got, 1);
  EXPECT_EQ(get_addr->elf.plt, 1);

  d.lay_out(0x10000);
  // Preparation comes first because it finds the thread-local section of the output, and it runs
  // after lay_out(), when the output sections exist.
  ASSERT_TRUE(ppc_elf_tls_init(d.output, &d.info));
  EXPECT_STREQ(ppc_link_table(&d.info)->tls_section->name, ".tdata");
  ASSERT_TRUE(ppc_elf_tls_optimize(d.output, &d.info));
  // General dynamic to local exec: no GOT pair, no call.
  EXPECT_EQ(gv->tls_kinds, TLS_KIND_ANY);
  EXPECT_EQ(gv->elf.got, 0);
  EXPECT_EQ(get_addr->elf.plt, 0);
}

TEST_F(PpcLink, IndirectSymbolHandsItsCountsToTheRealOne) {
  link_driver d("ppc-indirect");
  // Both entries are created here by the lookup, so no object file is needed and the count lists
  // can be built by hand.
  auto *to = reinterpret_cast<ppc_elf_link_entry *>(
      tarn_link_hash_lookup(d.info.hash, "real", true, true, false));
  auto *from = reinterpret_cast<ppc_elf_link_entry *>(
      tarn_link_hash_lookup(d.info.hash, "alias", true, true, false));
  ASSERT_NE(to, nullptr);
  ASSERT_NE(from, nullptr);
  tarn_section a{}, b{};
  ppc_dyn_reloc_count to_a{nullptr, &a, 1, 0};
  ppc_dyn_reloc_count from_b{nullptr, &b, 3, 3};
  // The alias has two records, a (2, 1) followed by b (3, 3), while the real symbol has only a (1,
  // 0). This covers both cases, a section known to both sides and one known only to the alias.
  ppc_dyn_reloc_count from_a{&from_b, &a, 2, 1};
  to->dynamic_reloc_counts = &to_a;
  from->dynamic_reloc_counts = &from_a;
  from->tls_kinds = TLS_KIND_ANY | TLS_KIND_TPREL;
  from->elf.root.kind = TARN_LINK_DEFINED;
  ppc_elf_copy_indirect_symbol(&ppc_elf_backend, &to->elf, &from->elf);
  // Section a's counts merge; b's record goes in front.
  EXPECT_EQ(from->dynamic_reloc_counts, nullptr);
  // The records are relinked and not copied, so the list now starts at from_b itself. For section
  // a the sums are 1 + 2 = 3 and 0 + 1 = 1, and from_a is no longer in a list.
  ASSERT_EQ(to->dynamic_reloc_counts, &from_b);
  EXPECT_EQ(from_b.next, &to_a);
  EXPECT_EQ(to_a.count, 3u);
  EXPECT_EQ(to_a.pc_count, 1u);
  EXPECT_EQ(to->tls_kinds, TLS_KIND_ANY | TLS_KIND_TPREL);
}

TEST_F(PpcLink, ScriptSymbolIsARegularDefinition) {
  link_driver d("ppc-script-symbol");
  ASSERT_TRUE(tarn_elf32_record_script_symbol(d.output, &d.info, "from_script", false));
  auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(
      tarn_link_hash_lookup(d.info.hash, "from_script", false, false, false));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->flags & ELF_LINK_REGULAR_DEFINITION);
  EXPECT_FALSE(entry->flags & ELF_LINK_FOREIGN_FORMAT);
  // An index of -1 means the symbol has no place in the dynamic symbol table. Being defined by a
  // script in this static link doesn't give it one.
  EXPECT_EQ(entry->dynamic_index, -1);
}

// The relocator on one input section, as the final link calls it.
bool relocate(link_driver &d, tarn_descriptor *input, tarn_section *section,
              std::vector<uint8_t> &contents) {
  tarn_elf_object_record *object = tarn_elf_object_of(input);
  // In an ELF symbol table header, info is the index of the first non-local symbol, so it is also
  // the number of local ones, counting the null symbol at index 0.
  uint32_t count = object->symtab_header.info;
  std::unique_ptr<tarn_elf_internal_symbol, decltype(&free)> locals(
      tarn_elf_read_symbols_raw(input, &object->symtab_header, count, 0, nullptr, nullptr,
                                nullptr),
      free);
  // Runs parallel to the local symbols: entry i is the section of symbol i, or null for a reserved
  // index such as that of an absolute symbol, which names no section.
  std::vector<tarn_section *> sections(count);
  for (uint32_t i = 0; i < count; ++i)
    sections[i] = elf_index_is_reserved(locals.get()[i].shndx)
                      ? nullptr
                      : tarn_elf_section_from_index(input, locals.get()[i].shndx);
  tarn_elf_internal_reloc *relocs =
      tarn_elf32_load_internal_relocs(input, section, nullptr, nullptr, false);
  contents.resize(section->raw_size);
  // The order of the conditions matters: the contents are read before the relocator patches them
  // in place, and it runs only if both relocations and contents were loaded.
  bool ok = relocs && tarn_read_section_contents(input, section, contents.data(), 0,
                                                 section->raw_size) &&
            ppc_elf_relocate_section(d.output, &d.info, input, section, contents.data(), relocs,
                                     locals.get(), sections.data());
  tarn_elf32_release_internal_relocs(section, relocs, nullptr);
  return ok;
}

// In a shared object a local address becomes a relocation for the loader:
// a word a R_PPC_RELATIVE one with the whole address as addend; any other
// field one against its output section's symbol, whose addend is the
// offset in that section (the loader adds the section's address).
TEST_F(PpcLink, SharedObjectLeavesLocalAddressesToTheLoader) {
  link_driver d("ppc-shared-local");
  d.info.shared = true;
  tarn_descriptor *input = d.add("local", "\t.data\n\t.long 0\nl:\t.long l\n\t.short l@l\n");
  ASSERT_NE(input, nullptr) << link_driver::messages();
  ASSERT_TRUE(ppc_elf_size_dynamic_contents(d.output, &d.info));
  tarn_section *rela = tarn_find_section(input, ".rela.data");
  ASSERT_NE(rela, nullptr);
  // Two records of 12 bytes, one for the word and one for the half word. Sizing reserves this room
  // from the scan's counts, and the relocator then fills it.
  ASSERT_EQ(rela->raw_size, 24u);
  d.lay_out(0x10000);
  // Gives the output section symbols their dynamic indices. The half word's relocation names such
  // a symbol, so this must happen before relocate().
  elf_renumber_dynamic_symbols(d.output, &d.info);

  tarn_section *data = tarn_find_section(input, ".data");
  std::vector<uint8_t> contents;
  ASSERT_TRUE(relocate(d, input, data, contents)) << link_driver::messages();
  EXPECT_EQ(rela->reloc_count, 2u);
  uint32_t base = data->output_section->vma + data->output_offset;
  tarn_elf_internal_reloc word, half;
  tarn_elf32_swap_reloca_in(d.output, rela->contents, &word);
  tarn_elf32_swap_reloca_in(d.output, rela->contents + 12, &half);
  // The label l is at offset 4 and the word there holds its own address, so the place and the
  // addend are both base + 4.
  EXPECT_EQ(word.offset, base + 4);
  EXPECT_EQ(word.info, uint32_t(R_PPC_RELATIVE));
  EXPECT_EQ(uint32_t(word.addend), base + 4);
  EXPECT_EQ(half.offset, base + 8);
  EXPECT_EQ(elf32_reloc_type(half.info), uint32_t(R_PPC_ADDR16));  // llvm-mc's ".short l@l"
  EXPECT_EQ(elf32_reloc_symbol(half.info),
            uint32_t(tarn_elf_section_of(data->output_section)->dynamic_index));
  // Rules out the case where the comparison above holds only because both indices are 0, the null
  // symbol.
  EXPECT_NE(elf32_reloc_symbol(half.info), 0u);
  EXPECT_EQ(half.addend, 4);
  // The fields the loader fills hold 0.
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 4, contents.begin() + 10),
            std::vector<uint8_t>(6, 0));
}

// A GOT relocation whose symbol lost its entry (its count went to 0) is the
// input's fault: an error naming the place, not an abort.
TEST_F(PpcLink, GotRelocationWithoutAnEntryFails) {
  link_driver d("ppc-no-got-entry");
  tarn_descriptor *input =
      d.add("lost", "\t.text\n\tlwz 3,x@got(30)\n\t.data\n\t.globl x\nx:\t.long 1\n");
  ASSERT_NE(input, nullptr);
  // Clears the count of 1 that the scan left, while the relocation itself stays in ".text". Sizing
  // then gives x no entry, and the relocator finds a GOT use without an offset.
  entry_of(d, "x")->elf.got = 0;
  ASSERT_TRUE(size_dynamic(d));
  EXPECT_EQ(entry_of(d, "x")->elf.got, -1);
  d.lay_out(0x10000);
  std::vector<uint8_t> contents;
  EXPECT_FALSE(relocate(d, input, tarn_find_section(input, ".text"), contents));
  EXPECT_NE(link_driver::messages().find(
                "lost.o(.text+0x2): the relocation's symbol has no GOT entry"),
            std::string::npos)
      << link_driver::messages();
}

// A symbol that a shared object defines stays in the GOT: general dynamic
// becomes initial exec, a load of its tp offset and an add of r2.
TEST_F(PpcLink, GeneralDynamicAccessToASharedDefinitionBecomesInitialExec) {
  link_driver d("ppc-tls-ie");
  tarn_descriptor *input =
      d.add("gd",
            "\t.text\n\t.globl _start\n_start:\n\taddi 3,30,gv@got@tlsgd\n"
            "\tbl __tls_get_addr\n\t.globl __tls_get_addr\n__tls_get_addr:\tblr\n"
            "\t.section .tdata,\"awT\",@progbits\n\t.globl gv\ngv:\t.long 1\n");
  ASSERT_NE(input, nullptr);
  ppc_elf_link_entry *gv = entry_of(d, "gv");
  // Setting the flag by hand stands in for a shared object that defines gv, so the optimizer can't
  // assume the local definition is the one used at run time.
  gv->elf.flags |= ELF_LINK_DYNAMIC_DEFINITION;
  d.lay_out(0x10000);
  ASSERT_TRUE(ppc_elf_tls_init(d.output, &d.info));
  // Must run before sizing, while elf.got is still a count. The count stays 1 because initial exec
  // still loads one word from the GOT, but the PLT count of __tls_get_addr drops to 0 as the call
  // disappears.
  ASSERT_TRUE(ppc_elf_tls_optimize(d.output, &d.info));
  EXPECT_EQ(gv->tls_kinds, TLS_KIND_ANY | TLS_KIND_TPREL_FROM_GD);
  EXPECT_EQ(gv->elf.got, 1);
  EXPECT_EQ(entry_of(d, "__tls_get_addr")->elf.plt, 0);

  ASSERT_TRUE(size_dynamic(d));
  // The first entry follows the 16-byte header. The load is relative to a point 4 bytes into
  // ".got", hence 16 - 4 = 12 in the instruction below.
  EXPECT_EQ(gv->elf.got, 16);
  std::vector<uint8_t> contents;
  ASSERT_TRUE(relocate(d, input, tarn_find_section(input, ".text"), contents))
      << link_driver::messages();
  auto word = [&](size_t at) {
    return uint32_t(contents[at]) << 24 | uint32_t(contents[at + 1]) << 16 |
           uint32_t(contents[at + 2]) << 8 | contents[at + 3];
  };
  EXPECT_EQ(word(0), 0x807e000cu);  // lwz 3,12(30): the TPREL word at 16
  EXPECT_EQ(word(4), 0x7c631214u);  // add 3,3,2
}

}  // namespace
