// The ELF symbol intake on real inputs: objects from anvil, llvm-mc and
// clang, archives from bale, shared objects from ld.lld. What the link hash
// table holds afterwards, which archive members came in, the DT_NEEDED
// entries of shared objects, the library's warnings, section garbage
// collection over the intake's results, and malformed inputs that must fail
// cleanly.
#include "tarn/elf-dynamic.h"
#include "tarn/elf-eh-frame.h"
#include "tarn/elf-link/intake_fixture.h"
#include "tarn/merge.h"

namespace {

using namespace intake_test;

// ---------------------------------------------------------------------------
// The archive pass.

struct archive_member {
  const char *name;
  maker how;
  const char *source;
};

const archive_member LIBRARY[] = {
    {"m_undef.o", maker::anvil, " .text\n .globl u_func\nu_func:\n blr\n"},
    {"m_weak.o", maker::llvm_mc, " .text\n .globl w_func\nw_func:\n blr\n"},
    {"m_common.o", maker::llvm_mc, " .comm c_common,4,4\n"},
    {"m_data.o", maker::clang, "int d_data = 5;\n"},
    {"m_two.o", maker::llvm_mc,
     " .text\n .globl two_a\n .globl two_b\ntwo_a:\n blr\ntwo_b:\n blr\n"},
    {"m_ver.o", maker::llvm_mc,
     " .text\n .globl vimpl\nvimpl:\n blr\n .symver vimpl, vplain@@V1\n"},
};

const char *const MAIN = R"(
  .text
  .globl _start
_start:
  bl u_func
  bl two_a
  bl two_b
  bl vplain
  .weak w_func
  bl w_func
  .comm c_common,4,4
  .comm d_data,4,4
)";

// The library's archive, made by bale with an index (or without).
std::string make_library(const std::string &name, bool index) {
  std::string members;
  for (const archive_member &m : LIBRARY) {
    std::string object = make_object(m.name, m.how, m.source);
    if (object.empty()) return "";
    members += " " + object;
  }
  std::string archive = scratch(name);
  unlink(archive.c_str());
  int status = -1;
  run(tool("bale") + (index ? " rc " : " rcS ") + archive + members + " 2>&1", &status);
  return status == 0 ? archive : "";
}

TEST_F(ElfIntake, ArchivePassPullsWhatTheLinkNeeds) {
  std::string main = make_object("main.o", maker::llvm_mc, MAIN);
  ASSERT_FALSE(main.empty());
  std::string library = make_library("lib.a", true);
  ASSERT_FALSE(library.empty());
  begin();
  ASSERT_TRUE(add(open(main)));
  tarn_descriptor *archive = open(library, TARN_FORMAT_ARCHIVE);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(add(archive)) << tarn_error_text(tarn_last_error());

  // The weak reference and the common one against a common-only member pull
  // nothing; two map entries of one member pull it once; a map entry
  // sym@@V1 answers a reference to sym.
  EXPECT_EQ(pulled, (std::vector<std::string>{"m_undef.o u_func", "m_data.o d_data",
                                              "m_two.o two_a", "m_ver.o vplain@@V1"}));

  struct expected {
    const char *name;
    tarn_link_entry_kind kind;
    const char *where;  // owner:section of a definition
    uint32_t value;
    uint16_t flags;
  };
  const uint16_t REF = ELF_LINK_REGULAR_REFERENCE;
  const uint16_t STRONG = ELF_LINK_STRONG_REGULAR_REFERENCE;
  const uint16_t DEF = ELF_LINK_REGULAR_DEFINITION;
  const expected table[] = {
      {"_start", TARN_LINK_DEFINED, "main.o:.text", 0, DEF},
      {"u_func", TARN_LINK_DEFINED, "m_undef.o:.text", 0, REF | STRONG | DEF},
      {"w_func", TARN_LINK_UNDEFINED_WEAK, "", 0, REF},
      {"c_common", TARN_LINK_COMMON, "", 4, REF | STRONG},
      {"d_data", TARN_LINK_DEFINED, "m_data.o:.data", 0, REF | STRONG | DEF},
      {"two_a", TARN_LINK_DEFINED, "m_two.o:.text", 0, REF | STRONG | DEF},
      {"two_b", TARN_LINK_DEFINED, "m_two.o:.text", 4, REF | STRONG | DEF},
      // The versioned name took over the plain name's references.
      {"vplain@@V1", TARN_LINK_DEFINED, "m_ver.o:.text", 0, REF | STRONG | DEF},
  };
  for (const expected &e : table) {
    SCOPED_TRACE(e.name);
    tarn_elf_link_hash_entry *h = entry(e.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->root.kind, e.kind);
    EXPECT_EQ(owner_of(h), e.where);
    if (e.kind == TARN_LINK_COMMON)
      EXPECT_EQ(h->root.u.common.size, e.value);
    else if (e.kind == TARN_LINK_DEFINED)
      EXPECT_EQ(h->root.u.defined.value, e.value);
    EXPECT_EQ(h->flags & (REF | STRONG | DEF), e.flags);
    EXPECT_EQ(h->dynamic_index, -1);
  }
  // The plain name leads to the default version.
  tarn_elf_link_hash_entry *plain = entry("vplain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root.kind, TARN_LINK_INDIRECT);
  EXPECT_EQ(plain->root.u.indirect.target, &entry("vplain@@V1")->root);

  // The loaded list holds every object, newest first.
  auto *elf_table = reinterpret_cast<tarn_elf_link_hash_table *>(info_.hash);
  std::vector<std::string> loaded;
  for (tarn_elf_link_loaded *l = tarn_elf_loaded_inputs(elf_table); l; l = l->next)
    loaded.push_back(path_base(l->input));
  EXPECT_EQ(loaded,
            (std::vector<std::string>{"m_ver.o", "m_two.o", "m_data.o", "m_undef.o", "main.o"}));
}

TEST_F(ElfIntake, ArchiveWithoutIndexIsRefusedUntilIndexed) {
  std::string main = make_object("main.o", maker::llvm_mc, MAIN);
  std::string library = make_library("bare.a", false);
  ASSERT_FALSE(main.empty());
  ASSERT_FALSE(library.empty());
  begin();
  ASSERT_TRUE(add(open(main)));
  tarn_descriptor *archive = open(library, TARN_FORMAT_ARCHIVE);
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(add(archive));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_ARCHIVE_INDEX);
  EXPECT_STREQ(tarn_error_text(TARN_ERR_NO_ARCHIVE_INDEX),
               "Archive has no index; run ledger to add one");

  int status = -1;
  run(tool("ledger") + " " + library + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  tarn_descriptor *indexed = open(library, TARN_FORMAT_ARCHIVE);
  ASSERT_NE(indexed, nullptr);
  EXPECT_TRUE(add(indexed));
  EXPECT_EQ(pulled.size(), 4u);
}

// An index that names a member for a symbol the member lacks (an index out
// of date) brings the member in twice: refused, naming archive and member.
TEST_F(ElfIntake, StaleIndexThatPullsAMemberTwiceIsRefused) {
  std::string main = make_object("stale.o", maker::llvm_mc, " .text\n bl foo\n bl xxx\n bl bar\n");
  std::string objects;
  for (const char *name : {"foo", "xxx", "bar"}) {
    std::string source = std::string(" .text\n .globl ") + name + "\n" + name + ":\n blr\n";
    std::string object = make_object(std::string("s_") + name + ".o", maker::llvm_mc, source);
    ASSERT_FALSE(object.empty());
    objects += " " + object;
  }
  ASSERT_FALSE(main.empty());
  std::string archive = scratch("stale.a");
  unlink(archive.c_str());
  int status = -1;
  run(tool("bale") + " rc " + archive + objects + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  // The System V index: a count, then one member offset per name. The entry
  // of bar is made to name foo's member.
  std::string bytes = read_whole_file(archive);
  ASSERT_EQ(bytes.compare(8, 2, "/ "), 0);
  const size_t offsets = 8 + 60 + 4;
  ASSERT_EQ(tarn_get_be32(bytes.data() + 68), 3u);
  tarn_put_be32(tarn_get_be32(bytes.data() + offsets), bytes.data() + offsets + 8);
  ASSERT_TRUE(write_whole_file(archive, bytes));

  begin();
  ASSERT_TRUE(add(open(main)));
  tarn_descriptor *library = open(archive, TARN_FORMAT_ARCHIVE);
  ASSERT_NE(library, nullptr);
  EXPECT_FALSE(add(library));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find(archive), std::string::npos) << messages.back();
  EXPECT_NE(messages.back().find("s_foo.o"), std::string::npos) << messages.back();
}

// ---------------------------------------------------------------------------
// Objects and shared objects.

TEST_F(ElfIntake, SizeChangeBetweenTwoObjectsWarns) {
  std::string a = make_object("a.o", maker::llvm_mc,
                              " .data\n .globl x\n .type x,@object\n .size x,4\nx:\n .long 0\n");
  std::string b = make_object("b.o", maker::anvil,
                              " .data\n .globl x\n .type x,@object\n .size x,8\nx:\n .long 0,0\n");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  begin();
  ASSERT_TRUE(add(open(a)));
  ASSERT_TRUE(add(open(b)));
  std::string expected = "Warning: size of symbol `x' changed from 4 in " + a + " to 8 in " + b;
  EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end())
      << (messages.empty() ? "" : messages[0]);
  // The multiple definition left a.o's x in place, and its size with it.
  EXPECT_EQ(entry("x")->size, 4u);
}

std::string make_shared_object(const std::string &name, const std::string &source,
                               const std::string &extra = "") {
  std::string object = make_object(name + ".o", maker::clang, source);
  if (object.empty()) return "";
  std::string shared = scratch(name);
  int status = -1;
  run("ld.lld -shared -soname " + name + " " + extra + " -o " + shared + " " + object + " 2>&1",
      &status);
  return status == 0 ? shared : "";
}

TEST_F(ElfIntake, SharedObjectListedTwiceAddsOneNeededEntry) {
  std::string so =
      make_shared_object("libsh.so", "int sh_data = 1; int sh_func(void) { return 2; }\n");
  std::string main =
      make_object("usesh.o", maker::llvm_mc, " .text\n .globl _start\n_start:\n bl sh_func\n");
  ASSERT_FALSE(so.empty());
  ASSERT_FALSE(main.empty());
  begin();
  ASSERT_TRUE(add(open(main)));
  ASSERT_TRUE(add(open(so))) << tarn_error_text(tarn_last_error());
  ASSERT_TRUE(add(open(so))) << tarn_error_text(tarn_last_error());
  EXPECT_EQ(needed_entries(), 1);

  tarn_elf_link_hash_entry *f = entry("sh_func");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->root.kind, TARN_LINK_DEFINED);
  EXPECT_EQ(owner_of(f), "libsh.so:.text");
  EXPECT_TRUE(f->flags & ELF_LINK_DYNAMIC_DEFINITION);
  EXPECT_TRUE(f->flags & ELF_LINK_REGULAR_REFERENCE);
  // Referenced by a regular object and defined by a shared one: dynamic.
  EXPECT_NE(f->dynamic_index, -1);
  // Defined by the shared object only: not dynamic.
  tarn_elf_link_hash_entry *d = entry("sh_data");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->dynamic_index, -1);
  EXPECT_STREQ(tarn_elf_get_needed_name(inputs_[1]), "libsh.so");
}

TEST_F(ElfIntake, WeakAliasOfASharedObjectFollowsItsDefinition) {
  std::string so = make_shared_object(
      "libalias.so", "int x = 1; extern int wx __attribute__((weak, alias(\"x\")));\n");
  std::string main =
      make_object("alias.o", maker::llvm_mc, " .text\n .globl _start\n_start:\n lis 3, wx@ha\n");
  ASSERT_FALSE(so.empty());
  ASSERT_FALSE(main.empty());
  begin();
  ASSERT_TRUE(add(open(main)));
  ASSERT_TRUE(add(open(so)));
  tarn_elf_link_hash_entry *weak = entry("wx"), *strong = entry("x");
  ASSERT_NE(weak, nullptr);
  ASSERT_NE(strong, nullptr);
  EXPECT_EQ(weak->weak_definition, strong);
  // The referenced alias brings its definition into the dynamic table.
  EXPECT_NE(weak->dynamic_index, -1);
  EXPECT_NE(strong->dynamic_index, -1);
}

// A shared object loaded only because another needs it becomes a DT_NEEDED
// entry once a regular object uses one of its symbols.
TEST_F(ElfIntake, NeededWhenUsedAddsTheEntryOnFirstUse) {
  std::string so = make_shared_object("libdep.so", "int dep_func(void) { return 3; }\n");
  std::string user = make_object("user.o", maker::llvm_mc, " .text\n bl dep_func\n");
  std::string other = make_object("other.o", maker::llvm_mc, " .text\n bl something_else\n");
  ASSERT_FALSE(so.empty());
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(other.empty());
  for (bool used : {false, true}) {
    SCOPED_TRACE(used ? "used" : "unused");
    TearDown();
    SetUp();
    begin();
    ASSERT_TRUE(add(open(used ? user : other)));
    tarn_descriptor *dep = open(so);
    tarn_elf_set_needed_name(dep, "");
    tarn_elf_set_needed_name_on_use(dep, "libdep.so");
    ASSERT_TRUE(add(dep));
    EXPECT_EQ(needed_entries(), used ? 1 : 0);
  }
}

TEST_F(ElfIntake, VersionedAndThreadLocalDefinitions) {
  std::string object = make_object("names.o", maker::llvm_mc, R"(
  .text
  .globl foo
foo:
  blr
  .symver foo, foo@V1
  .comm tv,4,4
  .type tv, @tls_object
)");
  ASSERT_FALSE(object.empty());
  begin();
  ASSERT_TRUE(add(open(object)));
  // The plain name of a non-default version at the same place leads to it.
  tarn_elf_link_hash_entry *plain = entry("foo"), *versioned = entry("foo@V1");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(plain->root.kind, TARN_LINK_INDIRECT);
  EXPECT_EQ(plain->root.u.indirect.target, &versioned->root);
  EXPECT_EQ(versioned->root.kind, TARN_LINK_DEFINED);
  // A thread-local common lives in the input's ".tcommon".
  tarn_elf_link_hash_entry *tls = entry("tv");
  ASSERT_NE(tls, nullptr);
  ASSERT_EQ(tls->root.kind, TARN_LINK_COMMON);
  ASSERT_NE(tls->root.u.common.record, nullptr);
  EXPECT_STREQ(tls->root.u.common.record->section->name, ".tcommon");
  EXPECT_EQ(tls->root.u.common.size, 4u);
}

TEST_F(ElfIntake, SharedObjectIsRefusedInARelocatableLink) {
  std::string so = make_shared_object("librel.so", "int r;\n");
  ASSERT_FALSE(so.empty());
  info_.relocatable = true;
  begin();
  EXPECT_FALSE(add(open(so)));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

// The generic ELF vectors keep the generic table; an executable of a machine
// without a vector still enters its symbols.
TEST(ElfIntakeGeneric, ForeignExecutableAddsItsSymbols) {
  std::string source = scratch("i386.s"), object = scratch("i386.o"), exe = scratch("i386");
  ASSERT_TRUE(write_whole_file(source, " .text\n .globl _start\n_start:\n call f\nf:\n ret\n"));
  int status = -1;
  run("llvm-mc -triple=i386-unknown-linux -filetype=obj -o " + object + " " + source +
          " && ld.lld -m elf_i386 -o " + exe + " " + object + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  tarn_descriptor *output = tarn_open_for_write(scratch("i386-out").c_str(), "elf32-little");
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(tarn_declare_format(output, TARN_FORMAT_OBJECT));
  tarn_link_info info{};
  info.callbacks = &callbacks;
  info.hash = output->target->link_hash_table_create(output);
  ASSERT_NE(info.hash, nullptr);
  EXPECT_EQ(info.hash->table_kind, TARN_LINK_TABLE_GENERIC);
  tarn_descriptor *input = tarn_open_for_read(exe.c_str(), "elf32-little");
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(tarn_probe_format(input, TARN_FORMAT_OBJECT));
  EXPECT_TRUE(input->target->link_add_symbols(input, &info)) << tarn_error_text(tarn_last_error());
  tarn_link_hash_entry *start = tarn_link_hash_lookup(info.hash, "_start", false, false, false);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->kind, TARN_LINK_DEFINED);
  output->target->link_hash_table_free(info.hash);
  tarn_close_descriptor(input);
  tarn_close_without_writing(output);
}

// ---------------------------------------------------------------------------
// Section garbage collection over the intake's results.

const char *const GC_SOURCE = R"(
  .section .text.main,"ax",@progbits
  .globl _start
_start:
  bl used
  blr
  .section .text.used,"ax",@progbits
  .globl used
used:
  blr
  .section .text.unused,"ax",@progbits
  .globl unused
unused:
  blr
  .section .text.debugonly,"ax",@progbits
debugonly:
  blr
  .section .debug_info,"",@progbits
  .long debugonly
)";

TEST_F(ElfIntake, GarbageCollectionKeepsWhatTheRootsReach) {
  std::string object = make_object("gc.o", maker::llvm_mc, GC_SOURCE);
  ASSERT_FALSE(object.empty());
  begin();
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  tarn_find_section(d, ".text.main")->flags |= TARN_SEC_KEEP;
  ASSERT_TRUE(output_->target->gc_sections(output_, &info_));
  auto excluded = [&](const char *name) {
    return (tarn_find_section(d, name)->flags & TARN_SEC_EXCLUDE) != 0;
  };
  EXPECT_FALSE(excluded(".text.main"));
  EXPECT_FALSE(excluded(".text.used"));
  EXPECT_TRUE(excluded(".text.unused"));
  EXPECT_TRUE(excluded(".text.debugonly"));
  EXPECT_FALSE(excluded(".debug_info"));
}

// After collection, the frame entry of a removed function goes: the cookie
// leads the exception-frame editor to the relocation of each entry.
TEST_F(ElfIntake, FrameEntryOfARemovedFunctionIsPruned) {
  std::string object =
      make_object("frames.o", maker::clang,
                  "__attribute__((section(\".text.unused\"))) int unused(int x) { return x * 3; }\n"
                  "int main(int x) { return x + 1; }\n");
  ASSERT_FALSE(object.empty());
  begin();
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  tarn_section *eh = tarn_find_section(d, ".eh_frame");
  ASSERT_NE(eh, nullptr);
  // What the layout makes of a collection that removed ".text.unused".
  tarn_section output{};
  output.name = "out";
  for (tarn_section *s = d->sections; s; s = s->next)
    s->output_section = strcmp(s->name, ".text.unused") == 0 ? &tarn_absolute_section : &output;
  EXPECT_TRUE(tarn_elf_prune_eh_frame_and_stabs(output_, &info_));
  // One of the two frame entries is left, with the entry they share.
  EXPECT_LT(eh->cooked_size, eh->raw_size);
  EXPECT_GT(eh->cooked_size, 0u);
  tarn_elf_eh_frame_release(&info_);
}

TEST_F(ElfIntake, GarbageCollectionLeavesSharedLinksAlone) {
  std::string object = make_object("gcsh.o", maker::llvm_mc, GC_SOURCE);
  ASSERT_FALSE(object.empty());
  begin(true);
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  ASSERT_TRUE(output_->target->gc_sections(output_, &info_));
  for (tarn_section *s = d->sections; s; s = s->next) EXPECT_FALSE(s->flags & TARN_SEC_EXCLUDE);
}

TEST_F(ElfIntake, InheritWithoutSymbolIsReported) {
  std::string object =
      make_object("vt.o", maker::llvm_mc, " .data\n .globl vt\nvt:\n .long 0\n .long 0\n");
  ASSERT_FALSE(object.empty());
  begin();
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  tarn_section *data = tarn_find_section(d, ".data");
  EXPECT_TRUE(tarn_elf32_note_vtable_parent(d, data, nullptr, 0));
  EXPECT_EQ(entry("vt")->vtable_parent,
            reinterpret_cast<tarn_elf_link_hash_entry *>(~uintptr_t(0)));
  EXPECT_FALSE(tarn_elf32_note_vtable_parent(d, data, nullptr, 4));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), object + ": .data+4: No symbol found for INHERIT");
}

// Stabs and mergeable strings go to their mergers, which mark the sections.
TEST_F(ElfIntake, StabsAndMergeableSectionsAreHandedOn) {
  std::string source = scratch("handoff.s"), object = scratch("handoff.o");
  ASSERT_TRUE(write_whole_file(source,
                               " .text\n .globl f\nf:\n blr\n"
                               " .section .rodata.str1.1,\"aMS\",@progbits,1\n .string \"hi\"\n"));
  int status = -1;
  run(tool("anvil") + " --gstabs -o " + object + " " + source + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  begin();
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  EXPECT_EQ(tarn_elf_section_info_kind(tarn_find_section(d, ".stab")), ELF_INFO_STABS);
  EXPECT_EQ(tarn_elf_section_info_kind(tarn_find_section(d, ".rodata.str1.1")), ELF_INFO_MERGED);
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info_.hash);
  EXPECT_NE(table->stab_info, nullptr);
  EXPECT_NE(table->merge_info, nullptr);
  tarn_merge_release(table->merge_info);
  table->merge_info = nullptr;
}

// ---------------------------------------------------------------------------
// GOT offsets and linker-section pointers.

const char *const LOCALS_SOURCE = " .text\n.Lhere:\n blr\nlocal_a:\n blr\n .globl g\ng:\n blr\n";

TEST_F(ElfIntake, GotOffsetsGoToLocalsFirst) {
  std::string object = make_object("got.o", maker::llvm_mc, LOCALS_SOURCE);
  ASSERT_FALSE(object.empty());
  begin();
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  uint32_t locals = tarn_elf_object_of(d)->symtab_header.info;
  ASSERT_GE(locals, 2u);
  auto *counts = static_cast<int32_t *>(tarn_pool_zalloc(d, sizeof(int32_t) * locals));
  counts[1] = 2;  // referenced twice
  tarn_elf_object_of(d)->local_got = counts;
  entry("g")->got = 1;
  ASSERT_TRUE(tarn_elf32_assign_got_offsets(output_, &info_));
  // Without ".got.plt" the GOT's header comes first.
  const uint32_t header = tarn_elf_backend_of(output_)->got_header_size;
  EXPECT_EQ(counts[0], -1);
  EXPECT_EQ(counts[1], int32_t(header));
  EXPECT_EQ(entry("g")->got, int(header + 4));
}

TEST_F(ElfIntake, SectionPointersAreSharedPerSymbolAndAddend) {
  std::string object = make_object("ptr.o", maker::llvm_mc, LOCALS_SOURCE);
  ASSERT_FALSE(object.empty());
  begin(true);
  tarn_descriptor *d = open(object);
  ASSERT_TRUE(add(d));
  tarn_section *pointers = tarn_make_section(d, ".pointers");
  tarn_section *relocs = tarn_make_section(d, ".rela.pointers");
  ASSERT_NE(pointers, nullptr);
  ASSERT_NE(relocs, nullptr);
  elf_linker_section record{};
  record.name = ".pointers";
  record.reloc_name = ".rela.pointers";
  record.section = pointers;
  record.reloc_section = relocs;
  record.kind = 1;
  const uint32_t local = 1;
  tarn_elf_internal_reloc first{0, elf32_reloc_info(local, 1), 8};
  tarn_elf_internal_reloc second{4, elf32_reloc_info(local, 1), 8};
  tarn_elf_internal_reloc other{8, elf32_reloc_info(local, 1), 12};
  for (const tarn_elf_internal_reloc *r : {&first, &second, &other})
    ASSERT_TRUE(tarn_elf32_reserve_section_pointer(d, &info_, &record, nullptr, r));
  // Two relocations of one symbol and addend share one slot and one
  // dynamic relocation.
  EXPECT_EQ(pointers->raw_size, 8u);
  EXPECT_EQ(relocs->raw_size, 24u);

  uint8_t slots[8] = {}, rela[24] = {};
  pointers->contents = slots;
  relocs->contents = rela;
  tarn_section out{};
  out.vma = 0x1000;
  pointers->output_section = &out;
  pointers->output_offset = 0x10;
  uint32_t value =
      tarn_elf32_fill_section_pointer(output_, d, &info_, &record, nullptr, 0x500, &first, 22);
  tarn_elf32_fill_section_pointer(output_, d, &info_, &record, nullptr, 0x500, &second, 22);
  // The slot's place in the output, less the addend, which the word holds.
  EXPECT_EQ(value, 0x10u + 0 - 8);
  EXPECT_EQ(tarn_get_be32(slots), 0x508u);
  EXPECT_EQ(tarn_get_be32(slots + 4), 0u);
  EXPECT_EQ(relocs->reloc_count, 1u);
  EXPECT_EQ(tarn_get_be32(rela), 0x1000u + 0x10);
  EXPECT_EQ(tarn_get_be32(rela + 4), elf32_reloc_info(0, 22));
  pointers->contents = nullptr;
  relocs->contents = nullptr;
}

// ---------------------------------------------------------------------------
// Malformed inputs.

// The object's bytes with a field of one section header changed.
struct header_patch {
  const char *section;
  unsigned field_offset;  // in the 40-byte header
  uint32_t value;
};

std::string patch_section_header(const std::string &path, const header_patch &patch) {
  std::string bytes = read_whole_file(path);
  auto get32 = [&](size_t at) { return tarn_get_be32(bytes.data() + at); };
  auto get16 = [&](size_t at) { return tarn_get_be16(bytes.data() + at); };
  uint32_t shoff = get32(32);
  unsigned shnum = get16(48), shstrndx = get16(50);
  uint32_t names = get32(shoff + shstrndx * 40 + 16);
  for (unsigned i = 0; i < shnum; ++i) {
    size_t header = shoff + i * 40;
    if (strcmp(bytes.data() + names + get32(header), patch.section) != 0) continue;
    tarn_put_be32(patch.value, bytes.data() + header + patch.field_offset);
    std::string out = path + ".bad";
    write_whole_file(out, bytes);
    return out;
  }
  return "";
}

TEST_F(ElfIntake, MalformedRelocationsFailCleanly) {
  std::string object =
      make_object("bad.o", maker::llvm_mc, " .text\n .globl _start\n_start:\n bl ext\n bl ext2\n");
  ASSERT_FALSE(object.empty());
  struct fault {
    header_patch patch;
    tarn_error_code error;
  };
  const fault faults[] = {
      // A relocation section that runs past the end of the file.
      {{".rela.text", 20, 0x100000}, TARN_ERR_TRUNCATED},
      // A symbol table of one entry: every relocation's symbol lies past it.
      {{".symtab", 20, 16}, TARN_ERR_WRONG_FORMAT},
      // An entry size that is neither REL nor RELA.
      {{".rela.text", 36, 10}, TARN_ERR_WRONG_FORMAT},
  };
  for (const fault &f : faults) {
    SCOPED_TRACE(std::string(f.patch.section) + " " + std::to_string(f.patch.field_offset));
    std::string bad = patch_section_header(object, f.patch);
    ASSERT_FALSE(bad.empty());
    tarn_descriptor *d = open(bad);
    if (!d) continue;  // refused when read: clean too
    tarn_section *text = tarn_find_section(d, ".text");
    ASSERT_NE(text, nullptr);
    text->flags |= TARN_SEC_RELOC;
    if (text->reloc_count == 0) text->reloc_count = 2;
    EXPECT_EQ(tarn_elf32_load_internal_relocs(d, text, nullptr, nullptr, false), nullptr);
    EXPECT_EQ(tarn_last_error(), f.error);
  }
}

TEST_F(ElfIntake, SymbolIndexPastTheTableNamesInputAndSection) {
  std::string object =
      make_object("idx.o", maker::llvm_mc, " .text\n .globl _start\n_start:\n bl ext\n");
  ASSERT_FALSE(object.empty());
  // Keep the null symbol and the section symbols only.
  std::string bad = patch_section_header(object, {".symtab", 20, 16});
  ASSERT_FALSE(bad.empty());
  begin();
  tarn_descriptor *d = open(bad);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(add(d));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find(bad + "(.text): relocation 0 has invalid symbol index"),
            std::string::npos)
      << messages.back();
}

// A shared object's version tables that lie: a version index past the
// definitions, and a definition without a name.
TEST_F(ElfIntake, VersionTablesThatLieAreRefused) {
  std::string map = scratch("ver.map");
  ASSERT_TRUE(write_whole_file(map, "V1 { global: vf; local: *; };\n"));
  std::string so =
      make_shared_object("libver.so", "int vf(void) { return 1; }\n", "--version-script " + map);
  ASSERT_FALSE(so.empty());
  const std::string original = read_whole_file(so);

  enum lie { index_past_definitions, nameless_definition };
  struct fault {
    lie what;
    const char *message;
  };
  for (const fault &f : {fault{index_past_definitions, "invalid version 9 (max 2)"},
                         fault{nameless_definition, "invalid version 2 (max 2)"}}) {
    SCOPED_TRACE(f.message);
    std::string bytes = original;
    char *b = bytes.data();
    uint32_t shoff = tarn_get_be32(b + 32);
    unsigned shnum = tarn_get_be16(b + 48);
    bool patched = false;
    for (unsigned i = 0; i < shnum; ++i) {
      char *h = b + shoff + i * 40;
      uint32_t type = tarn_get_be32(h + 4), offset = tarn_get_be32(h + 16);
      if (f.what == index_past_definitions && type == SHT_GNU_versym) {
        for (uint32_t at = 2; at + 2 <= tarn_get_be32(h + 20); at += 2)
          tarn_put_be16(9, b + offset + at);
        patched = true;
      } else if (f.what == nameless_definition && type == SHT_GNU_verdef) {
        // The second definition (V1) loses its name entry.
        char *v1 = b + offset + tarn_get_be32(b + offset + 16);
        tarn_put_be16(0, v1 + 6);
        patched = true;
      }
    }
    ASSERT_TRUE(patched);
    std::string bad = so + ".bad";
    ASSERT_TRUE(write_whole_file(bad, bytes));
    TearDown();
    SetUp();
    begin();
    tarn_descriptor *d = open(bad);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(add(d));
    EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
    bool reported = false;
    for (const std::string &m : messages)
      if (m.find(f.message) != std::string::npos) reported = true;
    EXPECT_TRUE(reported) << (messages.empty() ? "" : messages.back());
  }
}

}  // namespace
