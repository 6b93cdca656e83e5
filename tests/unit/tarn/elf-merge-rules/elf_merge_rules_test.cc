// The merge rules seen through their results: which object's definition an
// entry keeps after a second symbol of the same name arrives, how commons
// found in shared objects are sized, and which aliases a default-version
// definition makes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf-symbol-merge.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

namespace {

// These are the ELF values for the visibility held in the low two bits of a symbol's other byte.
constexpr uint8_t STV_HIDDEN = 2;
constexpr uint8_t STV_PROTECTED = 3;

// The sizes are kept in the order the callback received them, entry first and newcomer second, not
// sorted.
struct common_call {
  uint32_t old_size;
  uint32_t new_size;
};
std::vector<common_call> common_calls;
// What record_common answers. A test sets it to false to refuse the merge of two commons, and
// SetUp turns it back to true.
bool common_answer = true;
std::vector<std::string> messages;

bool record_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind,
                   uint32_t old_size, tarn_descriptor *, tarn_link_entry_kind, uint32_t new_size) {
  // Recorded before the answer is given, so a refused call is listed too.
  common_calls.push_back({old_size, new_size});
  return common_answer;
}
bool allow_definition(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                      tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut, which matters to a test that compares a whole message.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.emplace_back(buffer);
}

// The remaining callbacks keep their default value; a new test whose symbols lead to one of them
// has to supply it here.
constexpr tarn_link_callbacks callbacks = {
    .on_multiple_definition = allow_definition,
    .on_multiple_common = record_common,
};

// One symbol to add: the fields of the ELF symbol that the rules read.
struct incoming {
  // Tests fill this by position, so the field order matters. {name, section} alone means a strong
  // 4-byte data object of default visibility, and a trailing "4, 0, 4" sets size 4, other 0 and
  // value 4.
  const char *name;
  tarn_section *section;
  uint8_t binding = STB_GLOBAL;
  uint8_t type = STT_OBJECT;
  uint32_t size = 4;
  uint8_t other = 0;
  uint32_t value = 0;
};

// Apart from ok, which is the merge's return value, the fields are written by the merge through
// pointers. They start as false and null, so they can be read even after a failure.
struct result {
  bool ok;
  bool skip;
  bool override;
  bool type_change;
  bool size_change;
  tarn_elf_link_hash_entry *entry;
};

class ElfMergeRulesTest : public ::testing::Test {
 protected:
  // The order counts: object copies vector_ into the descriptor, and the hash table is created for
  // output_, so the vector comes first, then the output, then the table.
  void SetUp() override {
    common_calls.clear();
    common_answer = true;
    messages.clear();
    previous_ = tarn_install_error_handler(capture);
    vector_ = _tarn_lookup_target("elf32-powerpc");
    ASSERT_NE(vector_, nullptr);
    output_ = object("out", false);
    // The vector's own table: its hooks expect its entries.
    info_.hash = vector_->link_hash_table_create(output_);
    ASSERT_NE(info_.hash, nullptr);
    info_.callbacks = &callbacks;
  }
  void TearDown() override {
    // The table is freed before the descriptors, because its entries point to their sections. The
    // output is in objects_ as well and needs no step of its own.
    vector_->link_hash_table_free(info_.hash);
    for (tarn_descriptor *d : objects_) _tarn_free_descriptor(d);
    tarn_install_error_handler(previous_);
  }

  // Builds an input in memory, with no file behind it. The descriptor keeps the name pointer
  // itself, so the name must outlive it, as the string literals used here do. The fixture frees
  // the descriptor.
  tarn_descriptor *object(const char *name, bool shared) {
    tarn_descriptor *d = _tarn_new_descriptor();
    d->file_name = name;
    d->target = vector_;
    d->format = TARN_FORMAT_OBJECT;
    d->direction = TARN_DIR_READ;
    // This flag alone sets a shared object apart from a regular one here; set_intake_flags reads
    // it too.
    if (shared) d->flags |= TARN_DYNAMIC;
    tarn_make_section(d, ".text")->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_CODE;
    // Allocated but not loaded, so it has no contents in the file. Data placed here by a shared
    // object is what the tests use as a common-like symbol.
    tarn_make_section(d, ".bss")->flags = TARN_SEC_ALLOC;
    objects_.push_back(d);
    return d;
  }

  // Runs the merge alone and drops any change it makes to the section or value. Use it where a
  // test must see the entry as the merge leaves it, before the generic code gives it a new kind.
  result merge(tarn_descriptor *d, const incoming &in, bool needed_when_used = false) {
    tarn_elf_internal_symbol symbol = internal(in);
    result r{};
    tarn_section *section = in.section;
    uint32_t value = in.value;
    r.ok = elf_link_merge_incoming_symbol(d, &info_, in.name, &symbol, &section, &value, &r.entry,
                                          &r.skip, &r.override, &r.type_change, &r.size_change,
                                          needed_when_used);
    return r;
  }

  // The merge followed by the generic intake, with the definition and
  // reference flags that the ELF intake sets: enough to see who wins.
  result add(tarn_descriptor *d, const incoming &in, bool needed_when_used = false) {
    tarn_elf_internal_symbol symbol = internal(in);
    result r{};
    // The merge may replace the section and value through these copies, and the later steps use
    // what it leaves. If it turned a definition into an undefined symbol, the generic code and the
    // flags would both treat it as a reference.
    tarn_section *section = in.section;
    uint32_t value = in.value;
    r.ok = elf_link_merge_incoming_symbol(d, &info_, in.name, &symbol, &section, &value, &r.entry,
                                          &r.skip, &r.override, &r.type_change, &r.size_change,
                                          needed_when_used);
    // A skipped symbol goes no further, so whatever flags its entry gains come from the merge
    // itself.
    if (!r.ok || r.skip) return r;
    bool make_dynamic = false;
    // ASSERT macros need a void function, so failures from here on are reported with EXPECT, and
    // r.ok tells of the merge only. The generic code may hand back another entry through r.entry,
    // which the next two calls then use.
    EXPECT_TRUE(generic_add(d, in.name, in.binding, section, value, &r.entry));
    set_intake_flags(d, r.entry, section, symbol);
    EXPECT_TRUE(elf_link_add_version_aliases(d, &info_, r.entry, in.name, &symbol, &section,
                                             &value, &make_dynamic, r.override,
                                             needed_when_used));
    return r;
  }

  // Indirect entries are returned as they are, not followed to their target, which lets the
  // version tests look at an alias itself.
  tarn_elf_link_hash_entry *lookup(const char *name) {
    return reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(info_.hash, name, false, false, false));
  }

  static tarn_section *text(tarn_descriptor *d) { return tarn_find_section(d, ".text"); }
  static tarn_section *bss(tarn_descriptor *d) { return tarn_find_section(d, ".bss"); }

  tarn_link_info info_{};

 private:
  static tarn_elf_internal_symbol internal(const incoming &in) {
    tarn_elf_internal_symbol symbol{};
    symbol.value = in.value;
    symbol.size = in.size;
    // ELF packs both into one byte, the binding in the high four bits and the type in the low
    // four: a global object, 1 and 1, gives 0x11.
    symbol.info = elf_symbol_info(in.binding, in.type);
    symbol.other = in.other;
    return symbol;
  }
  bool generic_add(tarn_descriptor *d, const char *name, uint8_t binding, tarn_section *section,
                   uint32_t value, tarn_elf_link_hash_entry **entry) {
    // Every binding other than STB_WEAK is passed on as global.
    uint32_t flags = binding == STB_WEAK ? TARN_SYM_WEAK : TARN_SYM_GLOBAL;
    // The generic call takes the address of a generic entry pointer and may change it, so a local
    // is passed and cast back afterwards. The cast relies on root being the first member of the
    // ELF entry.
    tarn_link_hash_entry *root = &(*entry)->root;
    bool ok = _tarn_generic_link_add_one_symbol(&info_, d, name, flags, section, value, nullptr,
                                                false, false, &root);
    *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(root);
    return ok;
  }
  static void set_intake_flags(tarn_descriptor *d, tarn_elf_link_hash_entry *entry,
                               tarn_section *section, const tarn_elf_internal_symbol &symbol) {
    // A common symbol is no definition at this point: it gets a reference flag, yet its size and
    // type are stored below.
    bool definition = !tarn_is_undefined_section(section) && !tarn_is_common_section(section);
    bool shared = (d->flags & TARN_DYNAMIC) != 0;
    if (definition)
      entry->flags |= shared ? ELF_LINK_DYNAMIC_DEFINITION : ELF_LINK_REGULAR_DEFINITION;
    else
      entry->flags |= shared ? ELF_LINK_DYNAMIC_REFERENCE : ELF_LINK_REGULAR_REFERENCE;
    // An undefined symbol leaves size and type alone. This also protects a size the merge has
    // stored in the entry when the incoming symbol ends up as a mere reference.
    if (definition || tarn_is_common_section(section)) {
      entry->size = symbol.size;
      entry->type = elf_symbol_type(symbol.info);
    }
  }

  const tarn_target_vector *vector_ = nullptr;
  tarn_descriptor *output_ = nullptr;
  std::vector<tarn_descriptor *> objects_;
  tarn_error_handler previous_ = nullptr;
};

TEST_F(ElfMergeRulesTest, StrongAndWeakDefinitionsOfRegularAndSharedObjects) {
  struct row {
    const char *what;
    bool first_shared;
    uint8_t first_binding;
    bool second_shared;
    uint8_t second_binding;
    // Tells the second row from the fourth: the same regular weak and shared strong pair ends with
    // the shared object winning when this is false and with the weak definition kept when it is
    // true.
    bool needed_when_used;
    bool second_wins;
    tarn_link_entry_kind kind;
  };
  // Which object defines the name first and second, with which binding.
  const row rows[] = {
      {"regular strong after shared",  true,  STB_GLOBAL, false, STB_GLOBAL, false, true,  TARN_LINK_DEFINED},
      {"shared after regular weak",    false, STB_WEAK,   true,  STB_GLOBAL, false, true,  TARN_LINK_DEFINED},
      {"regular weak after shared",    true,  STB_GLOBAL, false, STB_WEAK,   false, false, TARN_LINK_DEFINED},
      {"dependency after regular weak", false, STB_WEAK,  true,  STB_GLOBAL, true,  false, TARN_LINK_DEFINED_WEAK},
      {"regular weak after shared weak", true, STB_WEAK,  false, STB_WEAK,   false, true,  TARN_LINK_DEFINED_WEAK},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    tarn_descriptor *first = object("first", r.first_shared);
    tarn_descriptor *second = object("second", r.second_shared);
    // The rows share one hash table, so each takes its own name from its index, "sym_0" for the
    // first, and never meets an earlier row's definition.
    std::string name = std::string("sym_") + std::to_string(&r - rows);
    ASSERT_TRUE(add(first, {name.c_str(), text(first), r.first_binding}).ok);
    result added = add(second, {name.c_str(), text(second), r.second_binding}, r.needed_when_used);
    ASSERT_TRUE(added.ok);
    // Override means that the existing entry beats the incoming symbol, so it is the opposite of
    // second_wins.
    EXPECT_EQ(added.override, !r.second_wins);
    tarn_elf_link_hash_entry *e = lookup(name.c_str());
    // The kind is asserted before u.defined is read, since the union member is valid only for the
    // defined kinds.
    ASSERT_EQ(e->root.kind, r.kind);
    EXPECT_EQ(e->root.u.defined.section, text(r.second_wins ? second : first));
  }
}

TEST_F(ElfMergeRulesTest, SharedDefinitionOfANonDefaultVisibilityNameIsOnlyAReference) {
  struct row {
    const char *name;
    uint8_t visibility;
    bool exported;  // a protected name still goes into the dynamic table
  };
  for (const row &r : {row{"hid", STV_HIDDEN, false}, row{"prot", STV_PROTECTED, true}}) {
    SCOPED_TRACE(r.name);
    tarn_descriptor *regular = object("a.o", false);
    tarn_descriptor *shared = object("lib.so", true);
    ASSERT_TRUE(add(regular, {r.name, text(regular)}).ok);
    // Set directly on the entry because set_intake_flags doesn't store a symbol's visibility;
    // passing it in the incoming symbol would not leave it there by this fixture's own steps.
    lookup(r.name)->other = r.visibility;
    result added = add(shared, {r.name, text(shared)});
    ASSERT_TRUE(added.ok);
    EXPECT_TRUE(added.skip);
    tarn_elf_link_hash_entry *e = lookup(r.name);
    EXPECT_EQ(e->root.u.defined.section, text(regular));
    // add returned at the skip, so the merge itself set the reference flag. The definition flag
    // must stay clear, or the shared object would count as defining the name.
    EXPECT_EQ(e->flags & (ELF_LINK_DYNAMIC_REFERENCE | ELF_LINK_DYNAMIC_DEFINITION),
              ELF_LINK_DYNAMIC_REFERENCE);
    // An index of -1 means the name has no place in the dynamic table. The hidden name keeps -1,
    // while the protected one receives an index.
    EXPECT_EQ(e->dynamic_index != -1, r.exported);
  }
}

TEST_F(ElfMergeRulesTest, RegularHiddenSymbolThrowsOutASharedDefinition) {
  tarn_descriptor *shared = object("lib.so", true);
  tarn_descriptor *regular = object("a.o", false);
  ASSERT_TRUE(add(shared, {"own", text(shared)}).ok);
  // Only the merge is run, because the generic code would at once turn the new entry into a
  // definition and hide the state checked below.
  result r = merge(regular, {"own", text(regular), STB_GLOBAL, STT_OBJECT, 4, STV_HIDDEN});
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.skip);
  EXPECT_FALSE(r.override);
  EXPECT_EQ(r.entry->root.kind, TARN_LINK_NEW);
  // The first add set the definition flag. The merge trades it for a reference, so the entry still
  // records that a shared object mentions the name.
  EXPECT_EQ(r.entry->flags & (ELF_LINK_DYNAMIC_DEFINITION | ELF_LINK_DYNAMIC_REFERENCE |
                              ELF_LINK_SEEN_IN_DYNAMIC),
            ELF_LINK_DYNAMIC_REFERENCE | ELF_LINK_SEEN_IN_DYNAMIC);
  // The first add stored size 4; the merge clears it along with the old definition.
  EXPECT_EQ(r.entry->size, 0u);
}

TEST_F(ElfMergeRulesTest, SharedCommonLikeDataKeepsTheLargerSize) {
  // Both orders are tried because the result must not depend on which object comes first: 8 then
  // 16 and 16 then 8 both end at 16.
  for (bool growing : {true, false}) {
    SCOPED_TRACE(growing ? "8 then 16" : "16 then 8");
    // Cleared for each pass, so that the count of one below covers this pair alone.
    common_calls.clear();
    const char *name = growing ? "buf_up" : "buf_down";
    uint32_t first_size = growing ? 8 : 16, second_size = growing ? 16 : 8;
    tarn_descriptor *one = object("one.so", true);
    tarn_descriptor *two = object("two.so", true);
    ASSERT_TRUE(add(one, {name, bss(one), STB_GLOBAL, STT_OBJECT, first_size}).ok);
    result r = add(two, {name, bss(two), STB_GLOBAL, STT_OBJECT, second_size});
    ASSERT_TRUE(r.ok);
    // The first shared object's definition stays even when the second is larger; only the size
    // grows. The size change is marked as acceptable in both orders.
    EXPECT_TRUE(r.override);
    EXPECT_TRUE(r.size_change);
    ASSERT_EQ(common_calls.size(), 1u);
    // The callback receives the sizes in order of arrival, so the second pass reports 16 and then
    // 8.
    EXPECT_EQ(common_calls[0].old_size, first_size);
    EXPECT_EQ(common_calls[0].new_size, second_size);
    EXPECT_EQ(lookup(name)->size, 16u);
  }
}

TEST_F(ElfMergeRulesTest, RefusedMultipleCommonFailsTheMerge) {
  tarn_descriptor *one = object("one.so", true);
  tarn_descriptor *two = object("two.so", true);
  ASSERT_TRUE(add(one, {"buf", bss(one), STB_GLOBAL, STT_OBJECT, 8}).ok);
  // Changed only after the first symbol is in, so the refusal applies to the meeting of the two.
  common_answer = false;
  EXPECT_FALSE(merge(two, {"buf", bss(two), STB_GLOBAL, STT_OBJECT, 16}).ok);
}

TEST_F(ElfMergeRulesTest, RegularCommonOverridesASharedFunctionWithoutTypeWarning) {
  tarn_descriptor *shared = object("lib.so", true);
  tarn_descriptor *regular = object("a.o", false);
  ASSERT_TRUE(add(shared, {"fn", text(shared), STB_GLOBAL, STT_FUNC, 16}).ok);
  // The common has size 4 and value 4 against a 16-byte function, so type and size both differ.
  // The two change flags must be set for the caller to accept that.
  result r = merge(regular, {"fn", &tarn_common_section, STB_GLOBAL, STT_OBJECT, 4, 0, 4});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.type_change);
  EXPECT_TRUE(r.size_change);
  EXPECT_FALSE(r.override);
  // The shared definition has been taken back to an undefined reference that still names the
  // shared object, which lets the generic code enter the common as if nothing had defined the
  // name.
  EXPECT_EQ(r.entry->root.kind, TARN_LINK_UNDEFINED);
  EXPECT_EQ(r.entry->root.u.undefined.descriptor, shared);
}

TEST_F(ElfMergeRulesTest, DefaultVersionMakesThePlainAndTheNonDefaultNameIndirect) {
  tarn_descriptor *regular = object("a.o", false);
  // "@@" marks the default version, the one a plain reference binds to. This one add must
  // therefore leave three entries: the versioned definition and two aliases.
  ASSERT_TRUE(add(regular, {"sym@@V1", text(regular)}).ok);
  tarn_elf_link_hash_entry *versioned = lookup("sym@@V1");
  EXPECT_EQ(versioned->root.kind, TARN_LINK_DEFINED);
  for (const char *alias : {"sym", "sym@V1"}) {
    SCOPED_TRACE(alias);
    tarn_elf_link_hash_entry *e = lookup(alias);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->root.kind, TARN_LINK_INDIRECT);
    // Both aliases point straight at the versioned entry, not at each other.
    EXPECT_EQ(e->root.u.indirect.target, &versioned->root);
  }
}

TEST_F(ElfMergeRulesTest, SkippedPlainNameStillGetsTheNonDefaultAlias) {
  tarn_descriptor *regular = object("a.o", false);
  tarn_descriptor *shared = object("lib.so", true);
  ASSERT_TRUE(add(regular, {"sym", text(regular)}).ok);
  // A hidden regular definition can't be replaced by the shared object's, so "sym" can't become an
  // alias of "sym@@V1".
  lookup("sym")->other = STV_HIDDEN;
  ASSERT_TRUE(add(shared, {"sym@@V1", text(shared)}).ok);
  EXPECT_EQ(lookup("sym")->root.u.defined.section, text(regular));
  // Giving up on the plain name must not end the alias step early: "sym@V1" still has to lead to
  // the versioned definition.
  tarn_elf_link_hash_entry *alias = lookup("sym@V1");
  ASSERT_NE(alias, nullptr);
  ASSERT_EQ(alias->root.kind, TARN_LINK_INDIRECT);
  EXPECT_EQ(alias->root.u.indirect.target, &lookup("sym@@V1")->root);
}

TEST_F(ElfMergeRulesTest, RegularDefinitionOfThePlainNameTakesOverTheVersionedEntry) {
  tarn_descriptor *shared = object("lib.so", true);
  tarn_descriptor *regular = object("a.o", false);
  ASSERT_TRUE(add(shared, {"fn@@V1", text(shared), STB_GLOBAL, STT_FUNC}).ok);
  // The starting point is "fn" leading to "fn@@V1"; the regular definition that follows has to
  // turn this link around.
  ASSERT_EQ(lookup("fn")->root.kind, TARN_LINK_INDIRECT);
  result r = add(regular, {"fn", text(regular), STB_GLOBAL, STT_FUNC});
  ASSERT_TRUE(r.ok);
  tarn_elf_link_hash_entry *plain = lookup("fn");
  tarn_elf_link_hash_entry *versioned = lookup("fn@@V1");
  ASSERT_EQ(plain->root.kind, TARN_LINK_DEFINED);
  EXPECT_EQ(plain->root.u.defined.section, text(regular));
  // The direction is now reversed, with "fn" holding the definition and "fn@@V1" leading to it, so
  // both names reach the regular object's code.
  ASSERT_EQ(versioned->root.kind, TARN_LINK_INDIRECT);
  EXPECT_EQ(versioned->root.u.indirect.target, &plain->root);
  // After the switch the shared object no longer counts as defining the name, but its mention
  // lives on as a reference on the plain entry.
  EXPECT_FALSE(versioned->flags & ELF_LINK_DYNAMIC_DEFINITION);
  EXPECT_TRUE(plain->flags & ELF_LINK_DYNAMIC_REFERENCE);
}

TEST_F(ElfMergeRulesTest, SharedVersionedFunctionOverACommonAliasWarnsAndGoesOn) {
  tarn_descriptor *regular = object("a.o", false);
  tarn_descriptor *shared = object("lib.so", true);
  // The regular object takes "fn@V1" as a common first, so the name is occupied when the shared
  // default version wants it as an alias.
  ASSERT_TRUE(add(regular, {"fn@V1", &tarn_common_section, STB_GLOBAL, STT_OBJECT, 4, 0, 4}).ok);
  // The clash is only a warning: add still succeeds, and the common under "fn@V1" is left as it
  // was.
  ASSERT_TRUE(add(shared, {"fn@@V1", text(shared), STB_GLOBAL, STT_FUNC}).ok);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "lib.so: warning: unexpected redefinition of indirect versioned symbol `fn@V1'");
  EXPECT_EQ(lookup("fn@V1")->root.kind, TARN_LINK_COMMON);
}

TEST_F(ElfMergeRulesTest, ANewNameIsLeftToTheGenericCode) {
  tarn_descriptor *regular = object("a.o", false);
  result r = merge(regular, {"fresh", text(regular)});
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.skip || r.override);
  // The entry exists but is still new, since the merge has nothing to compare it with. Running
  // merge alone is what makes this visible.
  EXPECT_EQ(r.entry->root.kind, TARN_LINK_NEW);
  EXPECT_FALSE(r.entry->flags & ELF_LINK_FOREIGN_FORMAT);
}

}  // namespace
