// The archive search over System V archives whose members are the archive
// tests' mock objects ("MOCKOBJ\n" and one "G name" line per global).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../archive/archive_fixture.h"
#include "link_fixture.h"

namespace {

using archive_test::be32;
using archive_test::member;
using link_test::link_fixture;

struct map_name {
  std::string name;
  size_t member;  // index into the members
};

struct member_file {
  std::string name;
  std::string symbols;  // the mock object's lines
};

// "!<arch>\n", a System V map with exactly the given names, and the members.
std::string archive_bytes(const std::vector<map_name> &map, const std::vector<member_file> &files) {
  std::string names;
  for (const map_name &m : map) names += m.name + '\0';
  size_t map_size = 4 + 4 * map.size() + names.size();
  std::vector<uint32_t> offsets;
  uint32_t at = 8 + 60 + map_size + (map_size & 1);
  std::string members;
  for (const member_file &f : files) {
    offsets.push_back(at);
    std::string text = member(f.name + "/", "MOCKOBJ\n" + f.symbols);
    at += text.size();
    members += text;
  }
  std::string data = be32(map.size());
  for (const map_name &m : map) data += be32(offsets[m.member]);
  data += names;
  return "!<arch>\n" + member("/", data) + members;
}

// Members tested by the search, in order.
std::vector<std::string> &tested() {
  static std::vector<std::string> names;
  return names;
}

bool recording_test(tarn_descriptor *m, tarn_link_info *info, bool *needed) {
  tested().push_back(m->file_name);
  return _tarn_generic_link_check_member(m, info, needed);
}

class ArchiveSearch : public archive_test::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    tested().clear();
  }

  void reference(const char *name, uint32_t flags = 0) {
    tarn_descriptor *d = link.input("main.o");
    link.symbol(d, name, flags, &tarn_undefined_section);
    ASSERT_TRUE(link.add(d));
  }

  bool search(tarn_descriptor *archive) {
    return _tarn_generic_link_pull_from_archive(archive, &link.info, recording_test);
  }

  // An object assembled by llvm-mc into the scratch folder, or "".
  std::string assemble(const std::string &name, const std::string &source) {
    const std::string &source_path = file(name + ".s", source);
    const std::string &object = path_for(name);
    int status = -1;
    archive_test::run("llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj " + source_path +
                          " -o " + object + " 2>&1",
                      &status);
    return status == 0 ? object : "";
  }

  link_fixture link;
};

const std::vector<member_file> library = {
    {"a.o", "G a\nU b\nU y\n"}, {"b.o", "G b\n"}, {"c.o", "G c\n"},
    {"w.o", "G w\n"},           {"d.o", "G d\n"}, {"e.o", "U a\nG y\n"},
};
// The map lists b before a, so that b is pulled only because a.o needs it;
// d.o is known by its import name only; e.o, listed for a, only refers to
// it, and must be tested again once a.o needs its y.
const std::vector<map_name> library_map = {
    {"b", 1}, {"a", 5}, {"a", 0}, {"c", 2}, {"w", 3}, {"__imp_d", 4}, {"y", 5},
};

TEST_F(ArchiveSearch, PullsExactlyTheMembersThatDefineNeededSymbols) {
  tarn_descriptor *archive = archive_of(archive_bytes(library_map, library));
  ASSERT_NE(archive, nullptr);
  reference("a");
  reference("w", TARN_SYM_WEAK);
  reference("d");

  ASSERT_TRUE(search(archive));
  EXPECT_EQ(link.calls, (std::vector<std::string>{"member a.o a", "member d.o d", "member b.o b",
                                                  "member e.o y"}));
  EXPECT_EQ(tested(), (std::vector<std::string>{"e.o", "a.o", "d.o", "b.o", "e.o"}));
  EXPECT_EQ(link.entry("a", true)->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(link.entry("b", true)->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(link.entry("w", true)->kind, TARN_LINK_UNDEFINED_WEAK);

  // A later pass, as for a group, takes only what the new reference needs
  // and tests no member taken before.
  tested().clear();
  link.calls.clear();
  reference("c");
  ASSERT_TRUE(search(archive));
  EXPECT_EQ(link.calls, std::vector<std::string>{"member c.o c"});
  EXPECT_EQ(tested(), (std::vector<std::string>{"c.o"}));

  // Nothing is left to pull: the defined entries have left the undefined
  // list, all but its tail.
  tested().clear();
  ASSERT_TRUE(search(archive));
  EXPECT_TRUE(tested().empty());
  EXPECT_EQ(link.info.hash->undefined_head, link.info.hash->undefined_tail);
}

TEST_F(ArchiveSearch, ImportNameIsTriedOnlyWhenAsked) {
  tarn_descriptor *archive = archive_of(archive_bytes(library_map, library));
  ASSERT_NE(archive, nullptr);
  link.info.import_retry = 0;
  reference("d");
  ASSERT_TRUE(search(archive));
  EXPECT_TRUE(link.calls.empty());
  EXPECT_EQ(link.entry("d")->kind, TARN_LINK_UNDEFINED);
}

TEST_F(ArchiveSearch, ArchiveWithoutMap) {
  tarn_descriptor *archive = archive_of("!<arch>\n" + member("a.o/", "MOCKOBJ\nG a\n"));
  ASSERT_NE(archive, nullptr);
  reference("a");
  EXPECT_FALSE(search(archive));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_ARCHIVE_INDEX);
}

TEST_F(ArchiveSearch, EmptyArchiveIsDone) {
  tarn_descriptor *archive = archive_of("!<arch>\n");
  ASSERT_NE(archive, nullptr);
  reference("a");
  EXPECT_TRUE(search(archive));
  EXPECT_TRUE(tested().empty());
}

// A weak reference of the member's own to a needed name defines nothing,
// nor does a name the link has already.
TEST_F(ArchiveSearch, MemberThatOnlyRefersToANameIsNotNeeded) {
  reference("a");
  tarn_descriptor *d = link.input("defs.o");
  link.symbol(d, "x", TARN_SYM_GLOBAL, link_fixture::text(d));
  ASSERT_TRUE(link.add(d));
  tarn_descriptor *m = link.descriptor("ref.o");
  link.symbol(m, "x", TARN_SYM_GLOBAL, link_fixture::text(m));
  link.symbol(m, "a", TARN_SYM_WEAK, &tarn_undefined_section);
  bool needed = true;
  EXPECT_TRUE(_tarn_generic_link_check_member(m, &link.info, &needed));
  EXPECT_FALSE(needed);
  EXPECT_TRUE(link.calls.empty());
}

// A common in a member makes a needed name common in the referring input,
// without the member; a name made undefined by the linker itself takes it.
TEST_F(ArchiveSearch, CommonInAMember) {
  reference("e");
  tarn_link_hash_entry *forced = tarn_link_hash_lookup(link.info.hash, "f", true, false, false);
  forced->kind = TARN_LINK_UNDEFINED;
  forced->u.undefined.descriptor = nullptr;
  tarn_link_hash_add_undefined(link.info.hash, forced);

  tarn_descriptor *m = link.descriptor("com.o");
  link.symbol(m, "e", TARN_SYM_GLOBAL, &tarn_common_section, 24);
  bool needed = true;
  ASSERT_TRUE(_tarn_generic_link_check_member(m, &link.info, &needed));
  EXPECT_FALSE(needed);
  tarn_link_hash_entry *e = link.entry("e");
  ASSERT_EQ(e->kind, TARN_LINK_COMMON);
  EXPECT_EQ(e->u.common.size, 24u);
  EXPECT_EQ(e->u.common.record->alignment_power, 4u);
  EXPECT_STREQ(e->u.common.record->section->name, "COMMON");
  EXPECT_STREQ(e->u.common.record->section->owner->file_name, "main.o");

  tarn_descriptor *bigger = link.descriptor("bigger.o");
  link.symbol(bigger, "e", TARN_SYM_GLOBAL, &tarn_common_section, 32);
  ASSERT_TRUE(_tarn_generic_link_check_member(bigger, &link.info, &needed));
  EXPECT_FALSE(needed);
  EXPECT_EQ(e->u.common.size, 32u);
  EXPECT_TRUE(link.calls.empty());

  tarn_descriptor *other = link.descriptor("f.o");
  link.symbol(other, "f", TARN_SYM_GLOBAL, &tarn_common_section, 4);
  ASSERT_TRUE(_tarn_generic_link_check_member(other, &link.info, &needed));
  EXPECT_TRUE(needed);
  EXPECT_EQ(link.calls, std::vector<std::string>{"member f.o f"});
  EXPECT_EQ(forced->kind, TARN_LINK_UNDEFINED);
}

TEST_F(ArchiveSearch, AddingAnArchiveSearchesIt) {
  tarn_descriptor *archive = archive_of(archive_bytes(library_map, library));
  ASSERT_NE(archive, nullptr);
  reference("c");
  EXPECT_TRUE(_tarn_generic_link_add_symbols(archive, &link.info));
  EXPECT_EQ(link.calls, std::vector<std::string>{"member c.o c"});
}

// The PowerPC ELF vector with the library's archive slots.
const tarn_target_vector &elf_archive_vector() {
  static const tarn_target_vector vector = [] {
    tarn_target_vector v = tarn_elf32_powerpc_vec;
    const tarn_target_vector &ar = archive_test::sysv_test_vector;
    v.probe_format[TARN_FORMAT_ARCHIVE] = ar.probe_format[TARN_FORMAT_ARCHIVE];
    v.close_and_free = ar.close_and_free;
    v.read_symbol_map = ar.read_symbol_map;
    v.read_extended_names = ar.read_extended_names;
    v.read_member_header = ar.read_member_header;
    v.next_member = ar.next_member;
    v.member_at_index = ar.member_at_index;
    v.stat_member = ar.stat_member;
    return v;
  }();
  return vector;
}

TEST_F(ArchiveSearch, ArchiveOfAssembledObjects) {
  const std::pair<const char *, const char *> sources[] = {
      {"a.o", ".globl a\na: bl b\n"},
      {"b.o", ".globl b\nb: blr\n"},
      {"c.o", ".globl c\nc: blr\n"},
      {"w.o", ".globl w\nw: blr\n"},
  };
  std::string objects;
  for (const auto &[name, source] : sources) {
    std::string object = assemble(name, source);
    ASSERT_FALSE(object.empty()) << "llvm-mc failed on " << name;
    objects += " " + object;
  }
  const std::string &library_path = path_for("lib.a");
  int status = -1;
  archive_test::run("llvm-ar rcs " + library_path + objects, &status);
  ASSERT_EQ(status, 0);

  tarn_descriptor *archive = open_archive(library_path, &elf_archive_vector());
  ASSERT_NE(archive, nullptr);
  for (tarn_descriptor *m = tarn_next_archive_member(archive, nullptr); m;
       m = tarn_next_archive_member(archive, m))
    ASSERT_TRUE(tarn_probe_format(m, TARN_FORMAT_OBJECT)) << m->file_name;

  reference("a");
  reference("w", TARN_SYM_WEAK);
  ASSERT_TRUE(search(archive));
  EXPECT_EQ(link.calls, (std::vector<std::string>{"member a.o a", "member b.o b"}));
  EXPECT_EQ(link.entry("b", true)->kind, TARN_LINK_DEFINED);
  EXPECT_EQ(link.entry("w", true)->kind, TARN_LINK_UNDEFINED_WEAK);

  link.calls.clear();
  tested().clear();
  reference("c");
  ASSERT_TRUE(search(archive));
  EXPECT_EQ(link.calls, std::vector<std::string>{"member c.o c"});
  EXPECT_EQ(tested(), std::vector<std::string>{"c.o"});
}

}  // namespace
