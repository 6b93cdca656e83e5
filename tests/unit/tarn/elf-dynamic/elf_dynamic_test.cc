// The shared dynamic-link services of the ELF link, driven directly on a
// PowerPC output's link table and on back-end variants of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tarn/elf-dynamic.h"
#include "tarn/elf-strtab.h"
#include "tarn/tarn.h"

namespace {

// Flags expected on the sections the linker makes for itself; its relocation sections have the
// same ones and are read-only. SMALL_DATA lacks the linker-created bit, because a linker section
// gets just the flags its defaults ask for.
constexpr uint32_t DATA_SET = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS |
                              TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED;
constexpr uint32_t RELOC_SET = DATA_SET | TARN_SEC_READONLY;
constexpr uint32_t SMALL_DATA =
    TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;

// A static behind a function, since the error handler is a plain function pointer and can't reach
// the fixture. The text outlives a single test, so SetUp clears it.
std::string &printed() {
  static std::string text;
  return text;
}

void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printed() += buffer;
}

std::string scratch(const std::string &name) {
  return std::string(KAVO_TEST_TMP_DIR) + "/elf-dynamic-" + name;
}

// An output and a dynamic object of the big-endian PowerPC vector with the
// output's ELF link table. A test may give the dynamic object a back end of
// its own to try the settings PowerPC does not use.
class DynamicLink : public ::testing::Test {
 protected:
  DynamicLink() : previous_(tarn_install_error_handler(capture)) {}
  ~DynamicLink() override { tarn_install_error_handler(previous_); }

  // Runs again from restart, so what a link changes is reset here. The output descriptor has to
  // exist before the hash table is created from it, and table is the same object as info.hash seen
  // by its ELF type.
  void SetUp() override {
    printed().clear();
    info = tarn_link_info{};
    output = open_output("out.o");
    dynamic_object = open_output("in.o");
    info.callbacks = &callbacks_;
    info.hash = tarn_elf_link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    table = reinterpret_cast<tarn_elf_link_hash_table *>(info.hash);
  }
  // The string table is reached through the link table, so it is freed first if there is one.
  // Clearing opened_ keeps the descriptors from being closed a second time after a restart.
  void TearDown() override {
    if (table->dynamic_strings) elf_string_table_free(table->dynamic_strings);
    _tarn_generic_link_hash_table_free(info.hash);
    for (tarn_descriptor *d : opened_) tarn_close_without_writing(d);
    opened_.clear();
  }
  // A fresh link for the next case of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  tarn_descriptor *open_output(const char *name) {
    // The descriptor keeps the name without copying it.
    paths_.push_back(scratch(name));
    tarn_descriptor *d = tarn_open_for_write(paths_.back().c_str(), "elf32-powerpc");
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(tarn_declare_format(d, TARN_FORMAT_OBJECT));
    opened_.push_back(d);
    return d;
  }

  // The dynamic object's back end with other settings.
  tarn_elf_backend &variant_backend() {
    // The vector, the back end and its size record are copied and linked to each other, so edits
    // touch neither the library's own tables nor the output, which keeps the original target. A
    // restart opens a new dynamic object with the original target again, so this has to be called
    // once more after it.
    vector_ = *dynamic_object->target;
    backend_ = *tarn_elf_backend_of(dynamic_object);
    size_info_ = *backend_.size_info;
    backend_.size_info = &size_info_;
    vector_.back_end = &backend_;
    dynamic_object->target = &vector_;
    return backend_;
  }
  // Takes effect only after variant_backend, which would otherwise overwrite size_info_ with the
  // original values.
  void set_address_bits(unsigned bits) { size_info_.address_bits = static_cast<uint8_t>(bits); }

  // Creates the entry when the name is new. The lookup in find returns null instead, so a check
  // made with it can't bring into being what it looks for.
  tarn_elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(info.hash, name, true, false, false));
  }
  tarn_elf_link_hash_entry *find(const char *name) {
    return reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(info.hash, name, false, false, false));
  }
  // The index counts strings in the table's array; it is not a byte offset into a finished
  // section.
  const char *dynamic_string(uint32_t index) {
    return table->dynamic_strings->array[index]->root.key;
  }
  // Walks the whole list, because a lookup by name returns a single section and would hide a
  // duplicate.
  int sections_named(tarn_descriptor *d, const char *name) {
    int n = 0;
    for (tarn_section *s = d->sections; s; s = s->next) n += strcmp(s->name, name) == 0;
    return n;
  }

  tarn_descriptor *output = nullptr;
  tarn_descriptor *dynamic_object = nullptr;
  tarn_link_info info{};
  tarn_elf_link_hash_table *table = nullptr;

 private:
  tarn_error_handler previous_;
  tarn_link_callbacks callbacks_{};
  std::vector<tarn_descriptor *> opened_;
  std::deque<std::string> paths_;
  tarn_target_vector vector_{};
  tarn_elf_backend backend_{};
  tarn_elf32_size_info size_info_{};
};

// ---------------------------------------------------------------------------
// The GOT and PLT sections.

TEST_F(DynamicLink, GotSectionsAreMadeOnceWithTheTableSymbolInside) {
  // The second call has to succeed and add nothing: one section, and a size that counts the header
  // once.
  ASSERT_TRUE(elf_make_got_sections(dynamic_object, &info));
  ASSERT_TRUE(elf_make_got_sections(dynamic_object, &info));

  EXPECT_EQ(sections_named(dynamic_object, ".got"), 1);
  EXPECT_EQ(tarn_find_section(dynamic_object, ".got.plt"), nullptr);
  tarn_section *got = tarn_find_section(dynamic_object, ".got");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->flags, DATA_SET);
  EXPECT_EQ(got->alignment_power, 2u);
  EXPECT_EQ(got->raw_size, 16u);  // header of 12 bytes, symbol 4 bytes in

  tarn_elf_link_hash_entry *symbol = find("_GLOBAL_OFFSET_TABLE_");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(table->got_entry, symbol);
  EXPECT_EQ(symbol->root.kind, TARN_LINK_DEFINED);
  EXPECT_EQ(symbol->root.u.defined.section, got);
  EXPECT_EQ(symbol->root.u.defined.value, 4u);
  EXPECT_EQ(symbol->type, STT_OBJECT);
  EXPECT_TRUE(symbol->flags & ELF_LINK_REGULAR_DEFINITION);
  EXPECT_EQ(symbol->dynamic_index, -1);  // not a shared link
}

TEST_F(DynamicLink, SharedLinkExportsTheTableSymbols) {
  info.shared = 1;
  tarn_elf_backend &be = variant_backend();
  be.flag_bits |= ELF_BE_GOT_PLT_SECTION | ELF_BE_PLT_SYMBOL;
  ASSERT_TRUE(elf_make_dynamic_link_sections(dynamic_object, &info));

  tarn_section *got = tarn_find_section(dynamic_object, ".got");
  tarn_section *got_plt = tarn_find_section(dynamic_object, ".got.plt");
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got_plt, nullptr);
  // The header and the symbol go to the last GOT section made.
  EXPECT_EQ(got->raw_size, 0u);
  EXPECT_EQ(got_plt->raw_size, 16u);
  EXPECT_EQ(find("_GLOBAL_OFFSET_TABLE_")->root.u.defined.section, got_plt);

  tarn_elf_link_hash_entry *plt_symbol = find("_PROCEDURE_LINKAGE_TABLE_");
  ASSERT_NE(plt_symbol, nullptr);
  EXPECT_EQ(plt_symbol->root.u.defined.section, tarn_find_section(dynamic_object, ".plt"));
  EXPECT_EQ(plt_symbol->root.u.defined.value, 0u);
  EXPECT_EQ(plt_symbol->type, STT_OBJECT);
  // The PLT symbol is numbered before the table symbol. Index 0 is reserved for the null symbol,
  // so two exported symbols make a count of 3.
  EXPECT_EQ(plt_symbol->dynamic_index, 1);
  EXPECT_EQ(find("_GLOBAL_OFFSET_TABLE_")->dynamic_index, 2);
  EXPECT_EQ(table->dynamic_symbol_count, 3u);

  // A shared object makes no copy relocations.
  EXPECT_NE(tarn_find_section(dynamic_object, ".dynbss"), nullptr);
  EXPECT_EQ(tarn_find_section(dynamic_object, ".rela.bss"), nullptr);
}

TEST_F(DynamicLink, DynamicSectionsFollowTheBackEndSettings) {
  struct variant {
    const char *what;
    uint32_t set, clear;
    unsigned address_bits;
    uint32_t plt_flags;
    // A power of two: 2 for 4-byte and 3 for 8-byte addresses. It applies to the GOT and the PLT
    // relocations, while .plt itself keeps 2 in each case.
    unsigned pointer_alignment;
    const char *plt_relocs, *bss_relocs;
    bool dynbss;
  } const cases[] = {
      {"PowerPC", 0, 0, 32, TARN_SEC_ALLOC | TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED, 2,
       ".rela.plt", ".rela.bss", true},
      {"loaded read-only PLT, REL", ELF_BE_PLT_READ_ONLY, ELF_BE_PLT_UNLOADED | ELF_BE_RELA_DEFAULT,
       32, DATA_SET | TARN_SEC_CODE | TARN_SEC_READONLY, 2, ".rel.plt", ".rel.bss", true},
      {"64-bit addresses, no .dynbss", 0, ELF_BE_DYNBSS_WANTED, 64,
       TARN_SEC_ALLOC | TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED, 3, ".rela.plt", nullptr,
       false},
  };
  for (const variant &c : cases) {
    SCOPED_TRACE(c.what);
    // The sections of the previous case would still be there, and a changed back end belongs to
    // one descriptor. So restart comes before variant_backend, and that before set_address_bits.
    restart();
    tarn_elf_backend &be = variant_backend();
    // Bits in clear are removed after set is applied, so a bit named in both would end up clear.
    be.flag_bits = (be.flag_bits | c.set) & ~c.clear;
    set_address_bits(c.address_bits);
    ASSERT_TRUE(elf_make_dynamic_link_sections(dynamic_object, &info));

    tarn_section *plt = tarn_find_section(dynamic_object, ".plt");
    ASSERT_NE(plt, nullptr);
    EXPECT_EQ(plt->flags, c.plt_flags);
    EXPECT_EQ(plt->alignment_power, 2u);
    tarn_section *plt_relocs = tarn_find_section(dynamic_object, c.plt_relocs);
    ASSERT_NE(plt_relocs, nullptr);
    EXPECT_EQ(plt_relocs->flags, RELOC_SET);
    EXPECT_EQ(plt_relocs->alignment_power, c.pointer_alignment);
    EXPECT_EQ(tarn_find_section(dynamic_object, ".got")->alignment_power, c.pointer_alignment);

    tarn_section *dynbss = tarn_find_section(dynamic_object, ".dynbss");
    EXPECT_EQ(dynbss != nullptr, c.dynbss);
    if (dynbss) EXPECT_EQ(dynbss->flags, TARN_SEC_ALLOC);
    if (c.bss_relocs) {
      tarn_section *bss_relocs = tarn_find_section(dynamic_object, c.bss_relocs);
      ASSERT_NE(bss_relocs, nullptr);
      EXPECT_EQ(bss_relocs->flags, RELOC_SET);
    }
  }
}

TEST_F(DynamicLink, AddressSizesOtherThan32Or64AreRefused) {
  variant_backend();
  set_address_bits(16);
  // Clearing the error first shows that the value read below was set by the call in between.
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_FALSE(elf_make_got_sections(dynamic_object, &info));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  EXPECT_FALSE(elf_make_dynamic_link_sections(dynamic_object, &info));
  // A refused address size must not leave a half-made section behind.
  EXPECT_EQ(tarn_find_section(dynamic_object, ".got"), nullptr);
}

// ---------------------------------------------------------------------------
// Dynamic symbol indices.

TEST_F(DynamicLink, DynamicIndicesAndNames) {
  struct symbol_case {
    const char *name;
    tarn_link_entry_kind kind;
    // 0 is default, 1 internal, 2 hidden and 3 protected. Internal and hidden symbols stay out of
    // the dynamic table when they are defined; hidden_undefined still gets an index, as there is
    // no definition yet to bind it to.
    uint8_t visibility;
    bool indexed;
    // The part before the first @, or null when no index is given. The entry itself keeps its full
    // name, which the last check confirms.
    const char *dynamic_name;
  } const cases[] = {
      {"plain", TARN_LINK_DEFINED, 0, true, "plain"},
      {"hidden_defined", TARN_LINK_DEFINED, 2, false, nullptr},
      {"internal_weak", TARN_LINK_DEFINED_WEAK, 1, false, nullptr},
      {"hidden_undefined", TARN_LINK_UNDEFINED, 2, true, "hidden_undefined"},
      {"versioned@VERS_1.1", TARN_LINK_UNDEFINED, 0, true, "versioned"},
      {"default@@VERS_2", TARN_LINK_DEFINED, 3, true, "default"},
  };
  // Index 0 belongs to the null symbol. Four of the six cases are indexed, so next ends at 5,
  // which is also the expected count.
  int next = 1;
  for (const symbol_case &c : cases) {
    SCOPED_TRACE(c.name);
    tarn_elf_link_hash_entry *e = entry(c.name);
    e->root.kind = c.kind;
    e->other = c.visibility;
    ASSERT_TRUE(elf_give_dynamic_index(&info, e));
    if (!c.indexed) {
      EXPECT_EQ(e->dynamic_index, -1);
      EXPECT_TRUE(e->flags & ELF_LINK_MADE_LOCAL);
      continue;
    }
    EXPECT_FALSE(e->flags & ELF_LINK_MADE_LOCAL);
    EXPECT_EQ(e->dynamic_index, next++);
    EXPECT_STREQ(dynamic_string(e->dynamic_name_offset), c.dynamic_name);
    // A second request changes nothing.
    ASSERT_TRUE(elf_give_dynamic_index(&info, e));
    EXPECT_EQ(e->dynamic_index, next - 1);
  }
  EXPECT_EQ(table->dynamic_symbol_count, unsigned(next));
  EXPECT_STREQ(tarn_link_entry_name(&find("versioned@VERS_1.1")->root), "versioned@VERS_1.1");
}

TEST_F(DynamicLink, RenumberingPutsSectionsThenLocalsThenGlobals) {
  // In a shared link the output sections take indices as well, 1 to 3 here, while the excluded one
  // stays at 0. With the null symbol and two globals the total is 6.
  info.shared = 1;
  for (const char *name : {".text", ".data", ".bss"})
    ASSERT_NE(tarn_make_section(output, name), nullptr);
  tarn_section *dropped = tarn_make_section(output, ".dropped");
  dropped->flags |= TARN_SEC_EXCLUDE;
  tarn_elf_link_hash_entry *a = entry("a");
  tarn_elf_link_hash_entry *b = entry("b");
  entry("not_dynamic");
  ASSERT_TRUE(elf_give_dynamic_index(&info, b));
  ASSERT_TRUE(elf_give_dynamic_index(&info, a));

  EXPECT_EQ(elf_renumber_dynamic_symbols(output, &info), 6ul);
  EXPECT_EQ(table->dynamic_symbol_count, 6u);
  int index = 1;
  for (const char *name : {".text", ".data", ".bss"})
    EXPECT_EQ(tarn_elf_section_of(tarn_find_section(output, name))->dynamic_index, index++);
  EXPECT_EQ(tarn_elf_section_of(dropped)->dynamic_index, 0);
  // The test doesn't depend on which of the two symbols gets 4 and which gets 5, so the indices
  // are sorted before they are compared.
  std::vector<int> globals{a->dynamic_index, b->dynamic_index};
  std::sort(globals.begin(), globals.end());
  EXPECT_EQ(globals, (std::vector<int>{4, 5}));
  EXPECT_EQ(find("not_dynamic")->dynamic_index, -1);
}

TEST_F(DynamicLink, RenumberingCountsNothingWithoutDynamicSymbols) {
  ASSERT_NE(tarn_make_section(output, ".text"), nullptr);
  entry("plain");
  // With nothing to number, the null symbol isn't counted either: the result is 0, not 1.
  EXPECT_EQ(elf_renumber_dynamic_symbols(output, &info), 0ul);
  EXPECT_EQ(table->dynamic_symbol_count, 0u);
}

TEST_F(DynamicLink, RenumberingNumbersTheSymbolBehindAWarning) {
  // A warning entry takes its symbol's place in the table; the symbol
  // itself is reached only through it.
  tarn_link_hash_entry *warning = &entry("warned")->root;
  // Calling the table's entry constructor directly gives the symbol a record but no place in the
  // table. Its key is then borrowed from the warning entry, since no lookup has stored one for it.
  auto *symbol = reinterpret_cast<tarn_elf_link_hash_entry *>(
      info.hash->table.new_entry(nullptr, &info.hash->table, "warned"));
  ASSERT_NE(symbol, nullptr);
  symbol->root.root.key = warning->root.key;
  ASSERT_TRUE(elf_give_dynamic_index(&info, symbol));
  // From here a walk of the table meets the warning and must follow its target to number the
  // symbol. The expected total of 2 is the null symbol and this one.
  warning->kind = TARN_LINK_WARNING;
  warning->u.indirect.target = &symbol->root;
  warning->u.indirect.warning = "do not use";

  EXPECT_EQ(elf_renumber_dynamic_symbols(output, &info), 2ul);
  EXPECT_EQ(symbol->dynamic_index, 1);
}

// ---------------------------------------------------------------------------
// Local dynamic symbols, read from a written object.

class LocalDynamic : public DynamicLink {
 protected:
  // Writes an object with one local symbol in each of two sections, closes it and opens it again,
  // so the tests work on a symbol table read from a file.
  void SetUp() override {
    DynamicLink::SetUp();
    path = scratch("locals.o");
    tarn_descriptor *w = tarn_open_for_write(path.c_str(), "elf32-powerpc");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(tarn_declare_format(w, TARN_FORMAT_OBJECT));
    tarn_section *data = tarn_make_section(w, ".data");
    tarn_section *text = tarn_make_section(w, ".text");
    for (tarn_section *s : {data, text}) {
      ASSERT_TRUE(
          tarn_set_section_flags(w, s, TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS));
      ASSERT_TRUE(tarn_set_section_size(w, s, 8));
    }
    tarn_symbol *symbols[3];
    const char *names[] = {"in_data", "in_text"};
    tarn_section *homes[] = {data, text};
    for (int i = 0; i < 2; ++i) {
      symbols[i] = w->target->make_empty_symbol(w);
      symbols[i]->name = names[i];
      symbols[i]->section = homes[i];
      symbols[i]->value = 4;
      symbols[i]->flags = TARN_SYM_LOCAL;
    }
    // The array ends with a null that the count of 2 leaves out. It stays in scope until the close
    // below, which completes the file.
    symbols[2] = nullptr;
    ASSERT_TRUE(tarn_set_output_symbols(w, symbols, 2));
    ASSERT_TRUE(tarn_close_descriptor(w));

    input = tarn_open_for_read(path.c_str(), "elf32-powerpc");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(tarn_probe_format(input, TARN_FORMAT_OBJECT));
  }
  void TearDown() override {
    if (input) tarn_close_descriptor(input);
    DynamicLink::TearDown();
  }

  // Searches the input's table by name, so the tests need not know where the writer placed a
  // symbol. Entry 0 is the null symbol and is skipped, which makes a found index greater than 0; a
  // missing name or a failed read gives -1.
  long index_of(const char *name) {
    tarn_elf_object_record *o = tarn_elf_object_of(input);
    uint32_t count = o->symtab_header.size / ELF32_SYMBOL_SIZE;
    for (uint32_t i = 1; i < count; ++i) {
      tarn_elf_internal_symbol s;
      if (!tarn_elf_read_symbols_raw(input, &o->symtab_header, 1, i, &s, nullptr, nullptr))
        return -1;
      const char *n = tarn_elf_local_symbol_name(input, &s);
      if (n && strcmp(n, name) == 0) return long(i);
    }
    return -1;
  }

  std::string path;
  tarn_descriptor *input = nullptr;
};

TEST_F(LocalDynamic, LocalSymbolsAreRecordedOnceAndNumberedBeforeGlobals) {
  long in_data = index_of("in_data");
  long in_text = index_of("in_text");
  ASSERT_GT(in_data, 0);
  ASSERT_GT(in_text, 0);
  // The link dropped the code section.
  tarn_find_section(input, ".text")->output_section = &tarn_absolute_section;
  tarn_find_section(input, ".data")->output_section = tarn_make_section(output, ".data");

  ASSERT_TRUE(elf_give_local_dynamic_index(&info, input, in_data));
  ASSERT_TRUE(elf_give_local_dynamic_index(&info, input, in_data));
  // This succeeds without recording anything, since the symbol's section has no place in the
  // output. The count stays at 2, the null symbol and in_data.
  ASSERT_TRUE(elf_give_local_dynamic_index(&info, input, in_text));
  EXPECT_EQ(table->dynamic_symbol_count, 2u);
  ASSERT_TRUE(elf_give_dynamic_index(&info, entry("global")));

  auto *local = static_cast<elf_local_dynamic_entry *>(table->dynamic_locals);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->next, nullptr);
  EXPECT_EQ(elf_symbol_binding(local->symbol.info), STB_LOCAL);
  EXPECT_EQ(local->symbol.value, 4u);
  EXPECT_STREQ(dynamic_string(local->symbol.name), "in_data");

  // The three are the null symbol, the local and the global. The link isn't shared, so the
  // output's .data section takes no index and the local starts at 1.
  EXPECT_EQ(elf_renumber_dynamic_symbols(output, &info), 3ul);
  EXPECT_EQ(elf_local_dynamic_index(&info, input, in_data), 1);
  EXPECT_EQ(find("global")->dynamic_index, 2);
  EXPECT_EQ(elf_local_dynamic_index(&info, input, in_text), -1);
}

TEST_F(LocalDynamic, AnIndexOutsideTheSymbolTableFails) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  // With n entries the valid indices end at n - 1, so n is the nearest bad value. Both failures
  // must leave the list empty and the count at 1, the null symbol alone.
  long past = long(o->symtab_header.size / ELF32_SYMBOL_SIZE);
  EXPECT_FALSE(elf_give_local_dynamic_index(&info, input, past));
  EXPECT_FALSE(elf_give_local_dynamic_index(&info, input, -1));
  EXPECT_EQ(table->dynamic_locals, nullptr);
  EXPECT_EQ(table->dynamic_symbol_count, 1u);
}

// ---------------------------------------------------------------------------
// Linker sections.

elf_linker_section small_data_defaults() {
  // Zeroed first, so hole_size and max_hole_offset are 0 unless a test sets them.
  elf_linker_section d{};
  d.name = ".sdata";
  d.reloc_name = ".rela.sdata";
  d.common_name = ".sbss";
  d.symbol_name = "_SDA_BASE_";
  // A base 0x8000 into the section lets signed 16-bit offsets reach from its first byte up to
  // 0xffff.
  d.symbol_offset = 0x8000;
  d.alignment = 2;
  d.flags = SMALL_DATA;
  return d;
}

TEST_F(DynamicLink, LinkerSectionIsMadeOncePerKindWithItsBaseSymbol) {
  elf_linker_section defaults = small_data_defaults();
  elf_linker_section *record = elf_make_linker_section(dynamic_object, &info, 3, &defaults);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(table->dynamic_object, dynamic_object);
  EXPECT_EQ(tarn_elf_object_of(dynamic_object)->linker_sections[3], record);
  EXPECT_EQ(record->kind, 3);
  // Passing the output changes nothing: the table remembers the dynamic object of the first call,
  // and slot 3 of that object already holds the record.
  EXPECT_EQ(elf_make_linker_section(output, &info, 3, &defaults), record);

  tarn_section *sdata = record->section;
  ASSERT_NE(sdata, nullptr);
  EXPECT_EQ(sdata->owner, dynamic_object);
  EXPECT_EQ(sdata->flags, SMALL_DATA);
  EXPECT_EQ(sdata->alignment_power, 2u);
  tarn_elf_link_hash_entry *base = find("_SDA_BASE_");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(record->symbol_entry, base);
  EXPECT_EQ(base->root.u.defined.section, sdata);
  EXPECT_EQ(base->root.u.defined.value, 0x8000u);
  EXPECT_EQ(base->type, STT_OBJECT);
  EXPECT_FALSE(base->flags & ELF_LINK_DYNAMIC_DEFINITION);
  EXPECT_EQ(base->dynamic_index, -1);
}

TEST_F(DynamicLink, LinkerSectionTakesOverAMatchingSectionOnly) {
  tarn_section *matching = tarn_make_section(dynamic_object, ".sdata");
  // An extra flag doesn't prevent the match, while a missing one does, as .sdata2 shows further
  // down. The section taken over has its alignment power raised from 0 to 2 and its size rounded
  // up from 5 to 8.
  matching->flags = SMALL_DATA | TARN_SEC_DATA;
  matching->alignment_power = 0;
  ASSERT_TRUE(tarn_set_section_size(dynamic_object, matching, 5));
  elf_linker_section defaults = small_data_defaults();
  elf_linker_section *record = elf_make_linker_section(dynamic_object, &info, 3, &defaults);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->section, matching);
  EXPECT_EQ(matching->alignment_power, 2u);
  EXPECT_EQ(matching->raw_size, 8u);

  defaults.name = ".sdata2";
  defaults.flags = SMALL_DATA | TARN_SEC_READONLY;
  tarn_section *writable = tarn_make_section(dynamic_object, ".sdata2");
  writable->flags = SMALL_DATA;
  defaults.symbol_name = "_SDA2_BASE_";
  record = elf_make_linker_section(dynamic_object, &info, 4, &defaults);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->section, writable);
  EXPECT_EQ(record->section->flags, SMALL_DATA | TARN_SEC_READONLY);
  // The writable section stays as it is, and a second one of the same name carries the requested
  // flags.
  EXPECT_EQ(sections_named(dynamic_object, ".sdata2"), 2);
}

TEST_F(DynamicLink, LinkerSectionHole) {
  // The hole starts at the aligned end of the section, and the limit itself is still allowed. A
  // size of 6 rounds up to 8, which equals the limit, so the section grows to 8 + 16 = 24 and the
  // base symbol moves with the hole. A size of 10 is already above 8 and is refused.
  struct hole_case {
    uint32_t size_before, hole, limit;
    bool made;
    uint32_t hole_offset, size_after, base_value;
  } const cases[] = {
      {6, 16, 8, true, 8, 24, 8 + 0x8000},
      {0, 16, 0, true, 0, 16, 0x8000},
      {10, 16, 8, false, 0, 0, 0},
  };
  for (const hole_case &c : cases) {
    SCOPED_TRACE(c.size_before);
    restart();
    tarn_section *existing = tarn_make_section(dynamic_object, ".sdata");
    existing->flags = SMALL_DATA;
    ASSERT_TRUE(tarn_set_section_size(dynamic_object, existing, c.size_before));
    elf_linker_section defaults = small_data_defaults();
    defaults.hole_size = c.hole;
    defaults.max_hole_offset = c.limit;
    tarn_record_error(TARN_ERR_NONE);
    elf_linker_section *record = elf_make_linker_section(dynamic_object, &info, 3, &defaults);
    if (!c.made) {
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
      EXPECT_NE(printed().find("Section .sdata is too large to add hole of 16 bytes"),
                std::string::npos)
          << printed();
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hole_offset, c.hole_offset);
    EXPECT_EQ(existing->raw_size, c.size_after);
    EXPECT_EQ(find("_SDA_BASE_")->root.u.defined.value, c.base_value);
  }
}

TEST_F(DynamicLink, LinkerSectionBaseSymbolOfOtherKindsAndExistingDefinitions) {
  info.shared = 1;
  elf_linker_section defaults = small_data_defaults();
  defaults.name = ".special";
  defaults.symbol_name = "_SPECIAL_BASE_";
  // In this shared link the base symbol of kind 1 is marked as a dynamic definition and takes the
  // first free index.
  elf_linker_section *record = elf_make_linker_section(dynamic_object, &info, 1, &defaults);
  ASSERT_NE(record, nullptr);
  tarn_elf_link_hash_entry *base = find("_SPECIAL_BASE_");
  EXPECT_TRUE(base->flags & ELF_LINK_DYNAMIC_DEFINITION);
  EXPECT_EQ(base->dynamic_index, 1);

  // A base symbol the inputs define stays theirs.
  tarn_elf_link_hash_entry *defined = entry("_SDA_BASE_");
  tarn_section *elsewhere = tarn_make_section(output, ".elsewhere");
  defined->root.kind = TARN_LINK_DEFINED;
  defined->root.u.defined.section = elsewhere;
  defined->root.u.defined.value = 12;
  defaults = small_data_defaults();
  record = elf_make_linker_section(dynamic_object, &info, 3, &defaults);
  ASSERT_NE(record, nullptr);
  // The record is made all the same but has no symbol entry, and the definition in .elsewhere
  // keeps its section and value.
  EXPECT_EQ(record->symbol_entry, nullptr);
  EXPECT_EQ(defined->root.u.defined.section, elsewhere);
  EXPECT_EQ(defined->root.u.defined.value, 12u);
}

TEST_F(DynamicLink, LinkerSectionKindOutsideTheSlotsIsRefused) {
  elf_linker_section defaults = small_data_defaults();
  // These are the nearest values on either side of the valid kinds, 0 to ELF_LINKER_SECTION_KINDS
  // - 1. The kind indexes an array in the object record, so it has to be checked before use.
  for (int kind : {-1, ELF_LINKER_SECTION_KINDS}) {
    tarn_record_error(TARN_ERR_NONE);
    EXPECT_EQ(elf_make_linker_section(dynamic_object, &info, kind, &defaults), nullptr);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  }
}

TEST_F(DynamicLink, LinkerSectionRelocs) {
  elf_linker_section defaults = small_data_defaults();
  elf_linker_section *record = elf_make_linker_section(dynamic_object, &info, 3, &defaults);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(elf_make_linker_section_relocs(dynamic_object, record, 2));
  ASSERT_NE(record->reloc_section, nullptr);
  EXPECT_STREQ(record->reloc_section->name, ".rela.sdata");
  EXPECT_EQ(record->reloc_section->flags, RELOC_SET);
  EXPECT_EQ(record->reloc_section->alignment_power, 2u);

  defaults.name = ".sdata2";
  defaults.reloc_name = ".rela.sdata2";
  // This part is about the relocation section alone, so it asks for no base symbol.
  defaults.symbol_name = nullptr;
  tarn_section *existing = tarn_make_section(dynamic_object, ".rela.sdata2");
  record = elf_make_linker_section(dynamic_object, &info, 4, &defaults);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(elf_make_linker_section_relocs(dynamic_object, record, 3));
  // A relocation section already present under the name is taken over and not doubled, although
  // the test never gave it the usual flags.
  EXPECT_EQ(record->reloc_section, existing);
}

TEST(LinkerPointer, FoundByAddendAndKind) {
  // The chain is built from its tail, and a match needs both addend and kind. Two entries share
  // addend 4 and differ in kind; third carries 8 in another field, so looking for addend 8 must
  // find nothing.
  elf_linker_pointer third{nullptr, 8, 4, 3, false};
  elf_linker_pointer second{&third, 4, 4, 4, false};
  elf_linker_pointer first{&second, 0, 0, 3, false};
  struct lookup {
    int32_t addend;
    int kind;
    elf_linker_pointer *found;
  } const cases[] = {
      {0, 3, &first}, {4, 4, &second}, {4, 3, &third}, {0, 4, nullptr}, {8, 3, nullptr},
  };
  for (const lookup &c : cases)
    EXPECT_EQ(elf_find_linker_pointer(&first, c.addend, c.kind), c.found);
  EXPECT_EQ(elf_find_linker_pointer(nullptr, 0, 3), nullptr);
}

}  // namespace
