// Loader sizing of an XCOFF link on a known set of imports and exports:
// the loader section's layout (header, 24 bytes a symbol, 12 a relocation,
// the import-file table, the strings), one import file for each distinct
// path, file and member, and the warning for an undefined export; the
// front end's records (set sizes, counted relocations, assignments), the
// "__rtinit" of run-time linking, descriptors made for exports, ".debug"
// names and relocations asked for by the script, through the final link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tarn-test-files.h"
#include "tarn/tarn.h"
#include "tarn/xcofflink.h"
#include "xcoff_builder.h"
#include "xcoff_messages.h"

namespace {

using xcoff_test::builder;
using xcoff_test::has_message;
using xcoff_test::messages;

bool yes_member(tarn_link_info *, tarn_descriptor *, const char *) { return true; }
std::vector<std::string> multiple_definitions;
bool yes_multiple(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *, uint32_t,
                  tarn_descriptor *, tarn_section *, uint32_t) {
  multiple_definitions.push_back(name);
  return true;
}
bool yes_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind, uint32_t,
                tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
  return true;
}
bool yes_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                   bool) {
  return true;
}

const tarn_link_callbacks callbacks{
    .on_archive_member_included = yes_member,
    .on_multiple_definition = yes_multiple,
    .on_multiple_common = yes_common,
    .on_undefined_reference = yes_undefined,
};

// ".data" with a 16-byte csect that defines "exported" and holds a word
// for each of three imported names, and a reference to "missing".
std::string object_with_imports() {
  builder b;
  xcoff_test::section data{".data", 0x40, std::string(16, '\0')};
  data.relocs = {{0, 4, 0x1f, 0}, {4, 6, 0x1f, 0}, {8, 8, 0x1f, 0}};
  b.sections = {data};
  b.symbol(".data", 0, 1, 0, 107, 1);
  b.csect(16, 0x11, 5);  // XTY_SD aligned to 4, XMC_RW
  b.symbol("exported", 12, 1, 0, 2, 1);
  b.csect(0, 0x02, 5);  // XTY_LD in the csect at 0
  b.symbol("imp1", 0, 0, 0, 2, 1);
  b.csect(0, 0, 5);
  b.symbol("imp2", 0, 0, 0, 2, 1);
  b.csect(0, 0, 5);
  b.symbol("a_long_import_name", 0, 0, 0, 2, 1);
  b.csect(0, 0, 5);
  b.symbol("missing", 0, 0, 0, 2, 1);
  b.csect(0, 0, 5);
  return b.build();
}

// Places an input section at the end of an output section, as the linker
// would.
void place(tarn_descriptor *output, tarn_section *input, tarn_section *os) {
  input->output_section = os;
  input->output_offset = os->raw_size;
  input->cooked_size = input->raw_size;
  os->raw_size += input->raw_size;
  tarn_link_order *order = tarn_new_link_order(output, os);
  order->kind = TARN_LINK_ORDER_INDIRECT;
  order->u.indirect.section = input;
  order->offset = input->output_offset;
  order->size = input->raw_size;
}

class XcoffLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    previous_ = tarn_install_error_handler(xcoff_test::capture);
    output_path_ = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-loader-out";
    output_ = tarn_open_for_write(output_path_.c_str(), "aixcoff-rs6000");
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(tarn_declare_format(output_, TARN_FORMAT_OBJECT));
    info_.callbacks = &callbacks;
    info_.hash = output_->target->link_hash_table_create(output_);
    ASSERT_NE(info_.hash, nullptr);
    ASSERT_TRUE(add_input(object_with_imports()));
    input_ = inputs_[0];
  }
  // Adds an input to the link, after the others.
  bool add_input(const std::string &bytes) {
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-loader-in-" +
                       std::to_string(inputs_.size()) + ".o";
    paths_.push_back(path);
    if (!write_whole_file(path, bytes)) return false;
    tarn_descriptor *d = tarn_open_for_read(paths_.back().c_str(), "aixcoff-rs6000");
    if (!d) return false;
    inputs_.push_back(d);
    if (!tarn_probe_format(d, TARN_FORMAT_OBJECT)) return false;
    tarn_descriptor **link = &info_.input_list;
    while (*link) link = &(*link)->link_next;
    *link = d;
    return output_->target->link_add_symbols(d, &info_);
  }
  void TearDown() override {
    xcoff_link_hash_table_release(info_.hash);
    for (tarn_descriptor *d : inputs_) tarn_close_without_writing(d);
    if (output_) tarn_close_without_writing(output_);
    unlink(output_path_.c_str());
    for (const std::string &path : paths_) unlink(path.c_str());
    tarn_install_error_handler(previous_);
  }
  tarn_link_hash_entry *entry(const char *name) {
    return tarn_link_hash_lookup(info_.hash, name, false, false, false);
  }
  bool import(const char *name, const char *path, const char *file, const char *member) {
    return xcoff_link_import_symbol(output_, &info_, entry(name), uint32_t(-1), path, file, member,
                                    0);
  }
  bool size(uint32_t file_align = 0) {
    tarn_section *special[6];
    return xcoff_size_loader_sections(output_, &info_, "/usr/lib:/lib", nullptr, file_align, 0, 0,
                                      false, 0x314c, false, false, special, false);
  }
  // Lays the output out as the linker would: code csects in ".text" at
  // 0x10000000, the ".debug" sections in ".debug", every other input
  // section in ".data" at 0x20000000, the loader section in ".loader";
  // then the final link, and the output closed.
  bool link(const std::function<void(tarn_section *data)> &before_final_link = {}) {
    tarn_section *text = tarn_make_section(output_, ".text");
    tarn_section *data = tarn_make_section(output_, ".data");
    tarn_section *loader_out = tarn_make_section(output_, ".loader");
    tarn_section *debug = tarn_make_section(output_, ".debug");
    if (!text || !data || !loader_out || !debug) return false;
    debug->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_DEBUGGING;
    text->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS | TARN_SEC_CODE;
    text->vma = text->lma = 0x10000000;
    data->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS | TARN_SEC_DATA;
    data->vma = data->lma = 0x20000000;
    loader_out->flags = TARN_SEC_HAS_CONTENTS;
    for (tarn_descriptor *d : inputs_)
      for (tarn_section *s = d->sections; s; s = s->next) {
        bool code = strcmp(s->name, ".pr") == 0 || strcmp(s->name, ".gl") == 0;
        bool debugging = strcmp(s->name, ".debug") == 0;
        place(output_, s, s == loader() ? loader_out : debugging ? debug : code ? text : data);
      }
    if (before_final_link) before_final_link(data);
    info_.shared = 1;
    if (!output_->target->final_link(output_, &info_)) return false;
    bool closed = tarn_close_descriptor(output_);
    output_ = nullptr;
    return closed;
  }
  tarn_section *loader() { return xcoff_hash_table(&info_)->loader_section; }
  // The linked output read back, with its symbols.
  tarn_descriptor *linked(std::vector<tarn_symbol *> *symbols) {
    tarn_descriptor *d = tarn_open_for_read(output_path_.c_str(), "aixcoff-rs6000");
    if (!d || !tarn_probe_format(d, TARN_FORMAT_OBJECT)) return d;
    long bound = d->target->symtab_upper_bound(d);
    symbols->assign(size_t(bound > 0 ? bound : 0) / sizeof(tarn_symbol *) + 1, nullptr);
    long count = bound > 0 ? d->target->canonicalize_symtab(d, symbols->data()) : 0;
    symbols->resize(size_t(count > 0 ? count : 0));
    return d;
  }
  std::string contents(tarn_descriptor *d, const char *section, uint32_t offset, uint32_t count) {
    tarn_section *s = tarn_find_section(d, section);
    std::string bytes(count, '\0');
    if (!s || !tarn_read_section_contents(d, s, bytes.data(), offset, count)) return "";
    return bytes;
  }
  uint32_t word(uint32_t offset) {
    const uint8_t *p = loader()->contents + offset;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  std::string bytes(uint32_t offset, uint32_t count) {
    return std::string(reinterpret_cast<const char *>(loader()->contents) + offset, count);
  }

  tarn_error_handler previous_ = nullptr;
  std::string output_path_;
  std::vector<std::string> paths_;
  tarn_descriptor *output_ = nullptr;
  std::vector<tarn_descriptor *> inputs_;
  tarn_descriptor *input_ = nullptr;  // the first
  tarn_link_info info_{};
};

TEST_F(XcoffLoaderTest, OneImportFilePerDistinctPathFileAndMember) {
  ASSERT_TRUE(import("imp1", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("imp2", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("a_long_import_name", "", "libm.a", ""));
  EXPECT_EQ(xcoff_entry(entry("imp1"))->loader_index, 1);
  EXPECT_EQ(xcoff_entry(entry("imp2"))->loader_index, 1);
  EXPECT_EQ(xcoff_entry(entry("a_long_import_name"))->loader_index, 2);
  int files = 0;
  for (xcoff_import_file *f = xcoff_hash_table(&info_)->imports; f; f = f->next) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(XcoffLoaderTest, LayoutOfHeaderSymbolsRelocationsImportsAndStrings) {
  ASSERT_TRUE(import("imp1", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("imp2", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("a_long_import_name", "", "libm.a", ""));
  ASSERT_TRUE(xcoff_link_export_symbol(output_, &info_, entry("exported")));
  ASSERT_TRUE(size()) << tarn_last_error();

  // Three imports with a relocation each, one export; one loader
  // relocation for each R_POS.
  const uint32_t symbols = 4, relocs = 3;
  const uint32_t imports_at = 32 + 24 * symbols + 12 * relocs;
  const std::string table = std::string("/usr/lib:/lib\0\0\0", 16) +
                            std::string("/lib\0libc.a\0shr.o\0", 18) +
                            std::string("\0libm.a\0\0", 9);
  EXPECT_EQ(word(0), 1u);
  EXPECT_EQ(word(4), symbols);
  EXPECT_EQ(word(8), relocs);
  EXPECT_EQ(word(12), table.size());
  EXPECT_EQ(word(16), 3u);  // two import files and the library path
  EXPECT_EQ(word(20), imports_at);
  EXPECT_EQ(word(24), 2u + 19u);  // a 2-byte length, the name and its zero
  EXPECT_EQ(word(28), imports_at + table.size());
  EXPECT_EQ(bytes(imports_at, uint32_t(table.size())), table);
  EXPECT_EQ(bytes(imports_at + uint32_t(table.size()) + 2, 19),
            std::string("a_long_import_name\0", 19));
  EXPECT_EQ(loader()->raw_size, imports_at + table.size() + 21);
  // Loader symbols are numbered from 3, after .text, .data and .bss.
  for (const char *name : {"imp1", "imp2", "a_long_import_name", "exported"}) {
    long index = xcoff_entry(entry(name))->loader_index;
    EXPECT_GE(index, 3) << name;
    EXPECT_LT(index, 3 + long(symbols)) << name;
  }
  EXPECT_FALSE(has_message("attempt to export"));
}

TEST_F(XcoffLoaderTest, UndefinedExportIsWarnedAndGetsNoLoaderSymbol) {
  ASSERT_TRUE(xcoff_link_export_symbol(output_, &info_, entry("missing")));
  ASSERT_TRUE(size()) << tarn_last_error();
  EXPECT_TRUE(has_message("warning: attempt to export undefined symbol `missing'"));
  EXPECT_EQ(xcoff_entry(entry("missing"))->loader_symbol, nullptr);
  // The three names with relocations still get their loader symbols.
  EXPECT_EQ(word(4), 3u);
  EXPECT_EQ(word(8), 3u);
  EXPECT_EQ(word(24), 2u + 19u);
}

TEST_F(XcoffLoaderTest, FinalLinkWritesTheSizedLoaderSymbolsAndRelocations) {
  ASSERT_TRUE(import("imp1", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("imp2", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(import("a_long_import_name", "", "libm.a", ""));
  ASSERT_TRUE(xcoff_link_export_symbol(output_, &info_, entry("exported")));
  ASSERT_TRUE(size()) << tarn_last_error();

  ASSERT_TRUE(link()) << tarn_last_error();

  // Read back: the loader symbols are the dynamic symbols, the loader
  // relocations the dynamic relocations.
  tarn_descriptor *linked = tarn_open_for_read(output_path_.c_str(), "aixcoff-rs6000");
  ASSERT_TRUE(linked && tarn_probe_format(linked, TARN_FORMAT_OBJECT));
  long bound = linked->target->dynamic_symtab_upper_bound(linked);
  ASSERT_EQ(bound, long(5 * sizeof(tarn_symbol *)));
  std::vector<tarn_symbol *> symbols(5);
  ASSERT_EQ(linked->target->canonicalize_dynamic_symtab(linked, symbols.data()), 4);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(symbols[size_t(i)]->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_long_import_name", "exported", "imp1", "imp2"}));
  std::vector<tarn_reloc_entry *> relocs(4);
  ASSERT_EQ(linked->target->canonicalize_dynamic_reloc(linked, relocs.data(), symbols.data()), 3);
  const char *expected[3] = {"imp1", "imp2", "a_long_import_name"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(relocs[size_t(i)]->address, 0x20000000u + 4 * uint32_t(i));
    EXPECT_STREQ((*relocs[size_t(i)]->symbol_ref)->name, expected[i]);
  }
  tarn_close_without_writing(linked);
}

// A shared object that exports the descriptor "shfn".
std::string shared_object() {
  std::string loader(32 + 24, '\0');
  xcoff_test::put32(loader, 0, 1);  // version
  xcoff_test::put32(loader, 4, 1);  // one symbol
  loader.replace(32, 4, "shfn");
  xcoff_test::put32(loader, 40, 0x100);
  xcoff_test::put16(loader, 44, 2);  // in .data
  loader[46] = 0x11;                 // exported, XTY_SD
  loader[47] = 10;                   // XMC_DS
  builder b;
  b.sections = {{".text", 0x20, std::string(8, '\0')},
                {".data", 0x40, std::string(16, '\0')},
                {".loader", 0x1000, loader}};
  std::string bytes = b.build();
  xcoff_test::put16(bytes, 18, 0x2000);  // F_SHROBJ
  return bytes;
}

// A csect of code that calls ".shfn".
std::string caller() {
  builder b;
  xcoff_test::section text{".text", 0x20, std::string("\x48\x00\x00\x01\x60\x00\x00\x00", 8)};
  text.relocs = {{0, 2, 0x99, 26}};  // R_RBR to .shfn
  b.sections = {text};
  b.symbol(".text", 0, 1, 0, 107, 1);
  b.csect(8, 0x11, 0);  // XTY_SD, XMC_PR
  b.symbol(".shfn", 0, 0, 0, 2, 1);
  b.csect(0, 0, 0);
  return b.build();
}

TEST_F(XcoffLoaderTest, CallToASharedFunctionGoesThroughGlueAndATocEntryNamingIt) {
  ASSERT_TRUE(add_input(caller())) << tarn_last_error();
  // The called ".shfn" gets its descriptor "shfn", undefined as yet.
  xcoff_link_hash_entry *descriptor = xcoff_entry(entry("shfn"));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->root.kind, TARN_LINK_UNDEFINED);
  EXPECT_TRUE(descriptor->flags & XCOFF_LINK_DESCRIPTOR);
  EXPECT_EQ(descriptor->descriptor, xcoff_entry(entry(".shfn")));
  EXPECT_TRUE(xcoff_entry(entry(".shfn"))->flags & XCOFF_LINK_CALLED);
  ASSERT_TRUE(add_input(shared_object())) << tarn_last_error();
  EXPECT_TRUE(descriptor->flags & XCOFF_LINK_DEFINED_DYNAMIC);
  // The shared object is an import file, named by its base name.
  const xcoff_import_file *import = xcoff_hash_table(&info_)->imports;
  ASSERT_NE(import, nullptr);
  EXPECT_STREQ(import->path, "");
  EXPECT_STREQ(import->file, "xcoff-loader-in-2.o");
  EXPECT_STREQ(import->member, "");
  EXPECT_EQ(import->next, nullptr);
  ASSERT_TRUE(size()) << tarn_last_error();
  xcoff_link_hash_table *t = xcoff_hash_table(&info_);
  EXPECT_EQ(t->linkage_section->raw_size, 36u);
  EXPECT_EQ(t->toc_section->raw_size, 4u);
  EXPECT_TRUE(descriptor->flags & XCOFF_LINK_HAS_TOC_ENTRY);
  ASSERT_TRUE(link()) << tarn_last_error();

  tarn_descriptor *linked = tarn_open_for_read(output_path_.c_str(), "aixcoff-rs6000");
  ASSERT_TRUE(linked && tarn_probe_format(linked, TARN_FORMAT_OBJECT));
  long bound = linked->target->symtab_upper_bound(linked);
  ASSERT_GT(bound, 0);
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  ASSERT_GT(linked->target->canonicalize_symtab(linked, symbols.data()), 0);
  tarn_section *data = tarn_find_section(linked, ".data");
  ASSERT_NE(data, nullptr);
  long reloc_bound = linked->target->reloc_upper_bound(linked, data);
  ASSERT_GT(reloc_bound, 0);
  std::vector<tarn_reloc_entry *> relocs(size_t(reloc_bound) / sizeof(tarn_reloc_entry *) + 1);
  long count = linked->target->canonicalize_reloc(linked, data, relocs.data(), symbols.data());
  ASSERT_GT(count, 0);
  // The TOC entry holds the descriptor's address, and its relocation names
  // the descriptor.
  int naming = 0;
  for (long i = 0; i < count; ++i)
    if (relocs[size_t(i)]->symbol_ref && *relocs[size_t(i)]->symbol_ref &&
        strcmp((*relocs[size_t(i)]->symbol_ref)->name, "shfn") == 0)
      ++naming;
  EXPECT_EQ(naming, 1);
  // The glue, first in ".text", loads that entry from the TOC; the call
  // branches to it and restores its TOC pointer after it.
  tarn_section *text = tarn_find_section(linked, ".text");
  ASSERT_NE(text, nullptr);
  uint8_t words[44];
  ASSERT_TRUE(tarn_read_section_contents(linked, text, words, 0, sizeof words));
  auto word = [&](unsigned at) {
    return uint32_t(words[at]) << 24 | uint32_t(words[at + 1]) << 16 |
           uint32_t(words[at + 2]) << 8 | words[at + 3];
  };
  EXPECT_EQ(word(0) >> 16, 0x8182u);
  EXPECT_EQ(word(36), 0x4bffffddu);  // bl to the glue, 36 bytes back
  EXPECT_EQ(word(40), 0x80410014u);  // lwz r2,20(r1)
  tarn_close_without_writing(linked);
}

// A 4-byte XMC_RW csect defining "dup", or a reference to it.
std::string dup_object(bool defines) {
  builder b;
  b.sections = {{".data", 0x40, std::string(4, '\0')}};
  if (defines) {
    b.symbol("dup", 0, 1, 0, 2, 1);
    b.csect(4, 0x11, 5);
  } else {
    b.symbol("dup", 0, 0, 0, 2, 1);
    b.csect(0, 0, 5);
  }
  return b.build();
}

TEST_F(XcoffLoaderTest, SecondCsectOfTheSameClassIsIgnoredAndReportedAtTheFirstReference) {
  multiple_definitions.clear();
  ASSERT_TRUE(add_input(dup_object(true)));
  ASSERT_TRUE(add_input(dup_object(true)));
  xcoff_link_hash_entry *h = xcoff_entry(entry("dup"));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->flags & XCOFF_LINK_MULTIPLY_DEFINED);
  EXPECT_EQ(h->root.u.defined.section->owner, inputs_[1]);  // the first definition stays
  EXPECT_TRUE(multiple_definitions.empty());
  ASSERT_TRUE(add_input(dup_object(false)));
  ASSERT_TRUE(add_input(dup_object(false)));
  EXPECT_EQ(multiple_definitions, std::vector<std::string>{"dup"});
  EXPECT_FALSE(h->flags & XCOFF_LINK_MULTIPLY_DEFINED);
}

// Three csects in ".data": "root" refers to "used"; "unused" is alone.
std::string collectable_object() {
  builder b;
  xcoff_test::section data{".data", 0x40, std::string(12, '\0')};
  data.relocs = {{0, 2, 0x1f, 0}};  // root -> used
  b.sections = {data};
  b.symbol("root", 0, 1, 0, 2, 1);
  b.csect(4, 0x11, 5);
  b.symbol("used", 4, 1, 0, 2, 1);
  b.csect(4, 0x11, 5);
  b.symbol("unused", 8, 1, 0, 2, 1);
  b.csect(4, 0x11, 5);
  return b.build();
}

TEST_F(XcoffLoaderTest, CollectionKeepsWhatTheEntryReaches) {
  ASSERT_TRUE(add_input(collectable_object()));
  tarn_section *special[6];
  ASSERT_TRUE(xcoff_size_loader_sections(output_, &info_, "", "root", 0, 0, 0, true, 0x314c, false,
                                         false, special, false))
      << tarn_last_error();
  EXPECT_TRUE(xcoff_hash_table(&info_)->gc_done);
  auto csect_of = [&](const char *name) {
    return xcoff_entry(entry(name))->root.u.defined.section;
  };
  EXPECT_TRUE(csect_of("root")->flags & TARN_SEC_XCOFF_GC_MARK);
  EXPECT_TRUE(csect_of("used")->flags & TARN_SEC_XCOFF_GC_MARK);
  EXPECT_EQ(csect_of("used")->raw_size, 4u);
  EXPECT_FALSE(csect_of("unused")->flags & TARN_SEC_XCOFF_GC_MARK);
  EXPECT_EQ(csect_of("unused")->raw_size, 0u);
  EXPECT_TRUE(xcoff_entry(entry("root"))->flags & XCOFF_LINK_ENTRY);
  // The one relocation kept counts one loader relocation; the entry
  // point gets a loader symbol.
  EXPECT_EQ(xcoff_hash_table(&info_)->loader_header.reloc_count, 1u);
  EXPECT_GE(xcoff_entry(entry("root"))->loader_index, 3);
}

TEST_F(XcoffLoaderTest, FileAlignmentPutsAPadBeforeTheFirstLoadedSection) {
  ASSERT_TRUE(size(0x200)) << tarn_last_error();
  ASSERT_TRUE(link()) << tarn_last_error();
  tarn_descriptor *linked = tarn_open_for_read(output_path_.c_str(), "aixcoff-rs6000");
  ASSERT_TRUE(linked && tarn_probe_format(linked, TARN_FORMAT_OBJECT));
  ASSERT_NE(linked->sections, nullptr);
  EXPECT_STREQ(linked->sections->name, ".pad");
  tarn_section *data = tarn_find_section(linked, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->file_position % 0x200, 0u);
  tarn_close_without_writing(linked);
}

// The front end's records: a set size, a relocation counted by the
// script, a symbol the script assigns.
TEST_F(XcoffLoaderTest, SetSizeCountedRelocationAndAssignmentAreWritten) {
  ASSERT_TRUE(import("imp1", "/lib", "libc.a", "shr.o"));
  ASSERT_TRUE(xcoff_link_count_reloc(output_, &info_, "imp1"));
  EXPECT_TRUE(xcoff_entry(entry("imp1"))->flags & XCOFF_LINK_NEEDS_LOADER_RELOC);
  EXPECT_FALSE(xcoff_link_count_reloc(output_, &info_, "nowhere"));
  EXPECT_TRUE(has_message("nowhere: no such symbol"));
  ASSERT_TRUE(xcoff_link_record_assignment(output_, &info_, "assigned"));
  xcoff_link_hash_entry *assigned = xcoff_entry(entry("assigned"));
  ASSERT_NE(assigned, nullptr);
  EXPECT_TRUE(assigned->flags & XCOFF_LINK_DEFINED);
  assigned->root.kind = TARN_LINK_DEFINED;  // as the script's assignment makes it
  assigned->root.u.defined.section = &tarn_absolute_section;
  assigned->root.u.defined.value = 0x1234;
  ASSERT_TRUE(xcoff_link_record_set_size(output_, &info_, &assigned->root, 24));
  EXPECT_TRUE(assigned->flags & XCOFF_LINK_HAS_SIZE);
  ASSERT_TRUE(size()) << tarn_last_error();
  EXPECT_EQ(word(8), 3u + 1u);  // the three R_POS words and the counted one
  ASSERT_TRUE(link()) << tarn_last_error();

  // The assigned symbol: a C_HIDEXT csect of the set size, then the
  // C_EXT label in it.
  std::vector<tarn_symbol *> symbols;
  tarn_descriptor *d = linked(&symbols);
  ASSERT_NE(d, nullptr);
  std::vector<const coff_table_entry *> named;
  for (tarn_symbol *symbol : symbols) {
    const coff_symbol_record *c = coff_symbol_of(d, symbol);
    if (c && c->entry && strcmp(symbol->name, "assigned") == 0) named.push_back(c->entry);
  }
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0]->u.symbol.storage_class, 107);
  EXPECT_EQ(named[0]->u.symbol.value, 0x1234u);
  EXPECT_EQ(named[0][1].u.aux.x.csect.length, 24u);
  EXPECT_EQ(named[0][1].u.aux.x.csect.type_byte & 7, 1);  // XTY_SD
  EXPECT_EQ(named[1]->u.symbol.storage_class, 2);
  EXPECT_EQ(named[1][1].u.aux.x.csect.type_byte & 7, 2);  // XTY_LD
  tarn_close_without_writing(d);
}

// Run-time linking needs "__rtinit": sizing fails without it and gives it
// the first loader symbol when an input defines it.
TEST_F(XcoffLoaderTest, RunTimeLinkingRequiresRtinit) {
  tarn_section *special[6];
  auto size_for_run_time_linking = [&] {
    return xcoff_size_loader_sections(output_, &info_, "", nullptr, 0, 0, 0, false, 0x314c,
                                      false, false, special, true);
  };
  EXPECT_FALSE(size_for_run_time_linking());
  EXPECT_TRUE(has_message("error: undefined symbol __rtinit"));

  tarn_descriptor *rtinit = tarn_create_descriptor("rtinit.o", output_);
  ASSERT_NE(rtinit, nullptr);
  inputs_.push_back(rtinit);
  ASSERT_TRUE(xcoff_link_make_rtinit(rtinit, "init_function", "fini_function", true));
  ASSERT_TRUE(tarn_probe_format(rtinit, TARN_FORMAT_OBJECT)) << tarn_last_error();
  input_->link_next = rtinit;
  ASSERT_TRUE(output_->target->link_add_symbols(rtinit, &info_)) << tarn_last_error();
  ASSERT_TRUE(size_for_run_time_linking()) << tarn_last_error();
  xcoff_link_hash_entry *h = xcoff_entry(entry("__rtinit"));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->flags & XCOFF_LINK_RUNTIME_INIT);
  EXPECT_EQ(h->loader_index, 3);
  ASSERT_NE(h->loader_symbol, nullptr);
  EXPECT_EQ(h->loader_symbol->type_byte & 7, 1);  // XTY_SD
}

// ".fn", code with no descriptor; exporting "fn" makes one in ".ds".
std::string code_without_descriptor() {
  builder b;
  b.sections = {{".text", 0x20, std::string("\x4e\x80\x00\x20", 4)}};
  b.symbol(".fn", 0, 1, 0, 2, 1);
  b.csect(4, 0x11, 0);  // XTY_SD, XMC_PR
  return b.build();
}

TEST_F(XcoffLoaderTest, ExportedDescriptorIsMadeInDs) {
  ASSERT_TRUE(add_input(code_without_descriptor())) << tarn_last_error();
  tarn_link_hash_entry *fn = tarn_link_hash_lookup(info_.hash, "fn", true, true, false);
  ASSERT_NE(fn, nullptr);
  fn->kind = TARN_LINK_UNDEFINED;
  tarn_link_hash_add_undefined(info_.hash, fn);
  ASSERT_TRUE(xcoff_link_export_symbol(output_, &info_, fn));
  ASSERT_TRUE(size()) << tarn_last_error();
  xcoff_link_hash_table *t = xcoff_hash_table(&info_);
  EXPECT_EQ(t->descriptor_section->raw_size, 12u);
  EXPECT_EQ(t->descriptor_section->reloc_count, 2u);
  ASSERT_EQ(fn->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(fn->u.defined.section, t->descriptor_section);
  ASSERT_TRUE(link()) << tarn_last_error();

  // The descriptor's first word is the code's address; the third is 0.
  std::vector<tarn_symbol *> symbols;
  tarn_descriptor *d = linked(&symbols);
  ASSERT_NE(d, nullptr);
  tarn_section *ds = t->descriptor_section;
  std::string words = contents(d, ".data", ds->output_offset, 12);
  ASSERT_EQ(words.size(), 12u);
  const tarn_section *code = xcoff_entry(entry(".fn"))->root.u.defined.section;
  uint32_t code_address = 0x10000000 + code->output_offset;
  EXPECT_EQ(words.substr(0, 4), std::string({char(code_address >> 24), char(code_address >> 16),
                                             char(code_address >> 8), char(code_address)}));
  EXPECT_EQ(words.substr(8, 4), std::string(4, '\0'));
  tarn_close_without_writing(d);
}

// A C_DECL whose name lies in ".debug", beside a text csect.
std::string object_with_debug_name() {
  const std::string name = "long_type_name:t1=r1;0;1;";
  std::string debug(2, '\0');
  xcoff_test::put16(debug, 0, uint16_t(name.size() + 1));
  debug += name + '\0';
  builder b;
  b.sections = {{".text", 0x20, std::string("\x4e\x80\x00\x20", 4)},
                {".debug", 0x2000, debug}};
  b.symbol(".text", 0, 1, 0, 107, 1);
  b.csect(4, 0x11, 0);
  b.symbol_at_offset(2, 0, -2, 140, 0);
  return b.build();
}

TEST_F(XcoffLoaderTest, SizingCollectsDebugNamesThatTheFinalLinkWrites) {
  ASSERT_TRUE(add_input(object_with_debug_name())) << tarn_last_error();
  ASSERT_TRUE(size()) << tarn_last_error();
  xcoff_link_hash_table *t = xcoff_hash_table(&info_);
  EXPECT_EQ(t->debug_section->raw_size, 2u + 26u);
  EXPECT_EQ(tarn_find_section(inputs_[1], ".debug")->raw_size, 0u);  // not copied itself
  ASSERT_TRUE(link()) << tarn_last_error();

  std::vector<tarn_symbol *> symbols;
  tarn_descriptor *d = linked(&symbols);
  ASSERT_NE(d, nullptr);
  bool found = false;
  for (tarn_symbol *symbol : symbols) found |= strcmp(symbol->name, "long_type_name:t1=r1;0;1;") == 0;
  EXPECT_TRUE(found);
  tarn_close_without_writing(d);
}

// A relocation that the script asks for, counted before sizing: the field
// holds the symbol's address plus the addend, and the output has the
// relocation and its loader relocation.
TEST_F(XcoffLoaderTest, ScriptRelocationFillsItsFieldAndIsWritten) {
  ASSERT_TRUE(xcoff_link_count_reloc(output_, &info_, "exported"));
  ASSERT_TRUE(size()) << tarn_last_error();
  uint32_t at = 0;
  ASSERT_TRUE(link([&](tarn_section *data) {
    auto *request = static_cast<tarn_link_order_reloc *>(
        tarn_pool_zalloc(output_, sizeof(tarn_link_order_reloc)));
    request->reloc_code = TARN_RELOC_32;
    request->target.name = "exported";
    request->addend = 4;
    tarn_link_order *order = tarn_new_link_order(output_, data);
    order->kind = TARN_LINK_ORDER_SYMBOL_RELOC;
    order->u.reloc.p = request;
    at = order->offset = data->raw_size;
    order->size = 4;
    data->raw_size += 4;
  })) << tarn_last_error();

  std::vector<tarn_symbol *> symbols;
  tarn_descriptor *d = linked(&symbols);
  ASSERT_NE(d, nullptr);
  uint32_t expected = 0x20000000 + 12 + 4;  // "exported" at 12 in the first csect, plus 4
  EXPECT_EQ(contents(d, ".data", at, 4),
            std::string({char(expected >> 24), char(expected >> 16), char(expected >> 8),
                         char(expected)}));
  tarn_section *data = tarn_find_section(d, ".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->reloc_count, 4u);  // the three of the input and the script's
  tarn_close_without_writing(d);
}

TEST_F(XcoffLoaderTest, FinalLinkWithoutSizingRefusesImports) {
  ASSERT_TRUE(import("imp1", "/lib", "libc.a", "shr.o"));
  EXPECT_FALSE(output_->target->final_link(output_, &info_));
  EXPECT_TRUE(has_message("XCOFF loader section not sized; cannot write imports or exports"));
}

}  // namespace

namespace {

TEST(XcoffMakeRtinit, TheDescriptorReadsBackAsAnObjectDefiningRtinit) {
  std::string path = std::string(KAVO_TEST_TMP_DIR) + "/xcoff-rtinit-template";
  tarn_descriptor *templ = tarn_open_for_write(path.c_str(), "aixcoff-rs6000");
  ASSERT_NE(templ, nullptr);
  tarn_descriptor *d = tarn_create_descriptor("rtinit.o", templ);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(xcoff_link_make_rtinit(d, "init_function", "fini_function", true));
  ASSERT_TRUE(tarn_probe_format(d, TARN_FORMAT_OBJECT)) << tarn_last_error();
  long bound = d->target->symtab_upper_bound(d);
  ASSERT_GT(bound, 0);
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  long count = d->target->canonicalize_symtab(d, symbols.data());
  ASSERT_GT(count, 0);
  bool rtinit = false;
  for (long i = 0; i < count; ++i) rtinit |= strcmp(symbols[size_t(i)]->name, "__rtinit") == 0;
  EXPECT_TRUE(rtinit);
  tarn_close_without_writing(d);
  tarn_close_without_writing(templ);
  unlink(path.c_str());
}

}  // namespace
