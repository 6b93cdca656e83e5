#include "tarn/elf-write/writer_fixture.h"

namespace {

// A group as the assembler makes it: the group section holds reserved
// contents of 4 × (members + 1) bytes and points into the ring of its
// members.
struct group_fixture {
  ElfOutput out;
  tarn_section *group;
  std::vector<tarn_section *> members;

  group_fixture(const char *file, const char *name, unsigned member_count, uint32_t room,
                bool comdat)
      : out(file) {
    group = out.section(
        ".group", TARN_SEC_GROUP | TARN_SEC_HAS_CONTENTS | (comdat ? TARN_SEC_LINK_ONCE : 0), room);
    group->contents = static_cast<uint8_t *>(tarn_pool_zalloc(out.d, room));
    tarn_symbol *signature = out.symbol(name, group, 0, TARN_SYM_GLOBAL);
    tarn_elf_section_of(group)->group.symbol = signature;
    tarn_section *previous = nullptr;
    for (unsigned i = 0; i < member_count; ++i) {
      std::string member = std::string(".text.") + name + std::to_string(i);
      names.push_back(member);
    }
    for (unsigned i = 0; i < member_count; ++i) {
      tarn_section *m = out.section(names[i].c_str(), CODE, 4);
      tarn_elf_section_of(m)->group.name = name;
      if (previous)
        tarn_elf_section_of(previous)->next_in_group = m;
      else
        tarn_elf_section_of(group)->next_in_group = m;
      previous = m;
      members.push_back(m);
    }
    if (previous) tarn_elf_section_of(previous)->next_in_group = members[0];
  }
  std::vector<std::string> names;  // kept alive for the section names
};

TEST(ElfWriteGroups, AssemblerGroupIsFilledWithItsMembers) {
  // names must outlive the output: build them first.
  group_fixture g("group.o", "f", 2, 12, true);
  ASSERT_TRUE(g.out.close());
  std::string listing = llvm_readelf("-g -W", g.out.path);
  EXPECT_NE(listing.find("COMDAT group section [    1] `.group' [f] contains 2 sections:"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("[    2]   .text.f0"), std::string::npos) << listing;
  EXPECT_NE(listing.find("[    3]   .text.f1"), std::string::npos) << listing;
  std::string sections = llvm_readelf("-S -W", g.out.path);
  EXPECT_NE(sections.find(".text.f0          PROGBITS        00000000 000040 000004 00 AXG"),
            std::string::npos)
      << sections;
}

using ElfWriteGroupsDeathTest = ::testing::Test;

TEST(ElfWriteGroupsDeathTest, MoreMembersThanRoomStopsBeforeWriting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        group_fixture g("crowded.o", "g", 3, 12, false);
        g.out.close();
      },
      "internal error, aborting at elf-write.cc line [0-9]+ in tarn_elf_set_group_contents");
}

// A section put in two groups joins the two rings; the walk must still end
// at the bound of the first group's contents.
TEST(ElfWriteGroupsDeathTest, SectionInTwoGroupsStopsBeforeWriting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        group_fixture g("twice.o", "h", 1, 8, false);
        tarn_section *second = g.out.section(".group2", TARN_SEC_GROUP | TARN_SEC_HAS_CONTENTS, 8);
        second->contents = static_cast<uint8_t *>(tarn_pool_zalloc(g.out.d, 8));
        tarn_elf_section_of(second)->group.symbol = g.out.symbol("h2", second, 0, TARN_SYM_GLOBAL);
        // The member now also heads into the second group's ring, which
        // never comes back to the first group.
        tarn_elf_section_of(second)->next_in_group = g.members[0];
        tarn_elf_section_of(g.members[0])->next_in_group = second;
        g.out.close();
      },
      "internal error, aborting at elf-write.cc line [0-9]+ in tarn_elf_set_group_contents");
}

// A copy's group has no contents yet: it lists the output sections of the
// input ring, sized to fit, and a ring that never comes back to its start
// (a damaged input) ends at the first member seen twice.
TEST(ElfWriteGroups, CopiedGroupListsTheRingOnce) {
  ElfOutput out("copied-group.o");
  tarn_section *group = out.section("f", TARN_SEC_GROUP | TARN_SEC_LINK_ONCE, 4);
  tarn_section *a = out.section(".text.a", CODE, 4);
  tarn_section *b = out.section(".text.b", CODE, 4);
  tarn_section *c = out.section(".text.c", CODE, 4);
  for (tarn_section *m : {a, b, c}) {
    m->output_section = m;
    tarn_elf_section_of(m)->group.name = "f";
  }
  // Members made a, b, c join the ring as the reader joins them: the
  // group points at the last one, which leads back to the earlier ones;
  // here a leads to b again instead of back to c.
  tarn_elf_section_of(group)->next_in_group = c;
  tarn_elf_section_of(c)->next_in_group = b;
  tarn_elf_section_of(b)->next_in_group = a;
  tarn_elf_section_of(a)->next_in_group = b;
  out.symbol("f", a, 0, TARN_SYM_GLOBAL);
  ASSERT_TRUE(out.close());
  std::string listing = llvm_readelf("-g -W", out.path);
  EXPECT_NE(listing.find("contains 3 sections:"), std::string::npos) << listing;
  EXPECT_LT(listing.find(".text.a"), listing.find(".text.b")) << listing;
  EXPECT_LT(listing.find(".text.b"), listing.find(".text.c")) << listing;
  EXPECT_EQ(run_command("(llvm-readelf -g -S " + out.path + " 2>&1 >/dev/null)"), "");
}

}  // namespace
