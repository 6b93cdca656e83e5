// Mergeable sections: registration, the shared entity table, suffix
// merging of strings, the written shares and offset translation.
#include "tarn/merge.h"

#include "optimise_fixture.h"

namespace optimise_test {
namespace {

// The merge call takes a plain function with no context argument, so the sections it hands back
// are collected in this file-level vector. SetUp empties it, which keeps one test's entries out of
// the next.
std::vector<tarn_section *> unmerged;
void note_unmerge(tarn_descriptor *, tarn_section *section) { unmerged.push_back(section); }

constexpr uint32_t STRINGS = TARN_SEC_MERGE | TARN_SEC_STRINGS;

class MergeableSections : public OptimiseFixture {
 protected:
  void SetUp() override {
    OptimiseFixture::SetUp();
    unmerged.clear();
    // File position 0x40 is where write_all later reads the merged bytes back from.
    out_ = output_section(".rodata", 0x1000, 0x100, 0x40);
  }
  void TearDown() override {
    // The groups refer to sections of the registered descriptors, so they are released before the
    // base class frees those descriptors. groups_ is still null here when no section was accepted.
    tarn_merge_release(groups_);
    OptimiseFixture::TearDown();
  }

  // One input file per call, each with one mergeable section.
  tarn_section *add(const std::string &bytes, uint32_t flags = STRINGS, unsigned entity = 1,
                    unsigned alignment_power = 0) {
    tarn_descriptor *d = descriptor(names_[infos_.size() % 4]);
    tarn_section *s = section(d, ".rodata.m", bytes, flags, alignment_power);
    s->entry_size = entity;
    s->output_section = out_;
    // The address of this slot is handed to the library, which may change it later: merging sets
    // it back to null for an excluded section. A deque keeps earlier slots in place when another
    // is appended, where a vector could move them.
    infos_.push_back(nullptr);
    EXPECT_TRUE(tarn_merge_section_add(d, &groups_, s, &infos_.back()));
    return s;
  }
  void merge() { EXPECT_TRUE(tarn_merge_section_groups(output_, groups_, note_unmerge)); }

  // The output position of a byte of input i, and the section now holding it.
  uint32_t translate(size_t i, tarn_section *&s, uint32_t offset, int32_t addend = 0) {
    // The section goes in by address and may come back as a different one, so callers set s to the
    // input section again before each call.
    return _tarn_merged_section_offset(output_, &s, infos_[i], offset, addend);
  }

  // Writes each input's share one after the other and gives the bytes.
  std::string write_all(const std::vector<tarn_section *> &sections) {
    // Index i pairs a section with its slot in infos_, so the list must have the order in which
    // the inputs were added.
    uint32_t at = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
      sections[i]->output_offset = at;
      EXPECT_TRUE(tarn_write_merged_section(output_, sections[i], infos_[i]));
      // An input whose info was reset, or whose entities all ended up elsewhere, takes no room, so
      // the next input starts at the same offset.
      if (infos_[i] && static_cast<merge_section_info *>(infos_[i])->first_entry)
        at += sections[i]->cooked_size;
    }
    return output_bytes(out_->file_position, at);
  }

  const char *names_[4] = {"a.o", "b.o", "c.o", "d.o"};
  tarn_section *out_ = nullptr;
  void *groups_ = nullptr;
  std::deque<void *> infos_;
};

TEST_F(MergeableSections, StringEndingALongerOnePointsIntoIt) {
  tarn_section *a = add(std::string("abc\0", 4));
  tarn_section *b = add(std::string("xabc\0", 5));
  merge();
  EXPECT_EQ(a->cooked_size, 0u);
  EXPECT_EQ(b->cooked_size, 5u);
  tarn_section *s = a;
  // "abc" is the tail of "xabc" and starts at 1 there; offset 2 of a, the "c", therefore becomes 1
  // + 2 = 3.
  EXPECT_EQ(translate(0, s, 0), 1u);
  EXPECT_EQ(s, b);
  s = a;
  EXPECT_EQ(translate(0, s, 2), 3u);
  EXPECT_EQ(write_all({a, b}), std::string("xabc\0", 5));
}

TEST_F(MergeableSections, ShortStringsMatchOnTheirLastCharacter) {
  // The length is given because the literal holds NULs. The strings start at 0, 2 and 5; only "ba"
  // is stored, and both "a" strings map to its position 1.
  tarn_section *s = add(std::string("a\0ba\0a\0", 7));
  merge();
  EXPECT_EQ(s->cooked_size, 3u);
  EXPECT_EQ(write_all({s}), std::string("ba\0", 3));
  struct row {
    uint32_t offset, expected;
  };
  for (row r : {row{0, 1}, row{1, 2}, row{2, 0}, row{3, 1}, row{5, 1}}) {
    tarn_section *held = s;
    EXPECT_EQ(translate(0, held, r.offset), r.expected) << r.offset;
  }
}

TEST_F(MergeableSections, DuplicatesAcrossInputsAreStoredOnce) {
  tarn_section *a = add(std::string("hello\0world\0", 12));
  tarn_section *b = add(std::string("world\0again\0", 12));
  merge();
  EXPECT_EQ(write_all({a, b}), std::string("hello\0world\0again\0", 18));
  tarn_section *s = b;
  // The result counts from the start of the holding section's share. "world" follows the six bytes
  // of "hello" in a; offset 8 of b is the third character of "again", which is alone in b's share,
  // hence 2.
  EXPECT_EQ(translate(1, s, 0), 6u);
  EXPECT_EQ(s, a);
  s = b;
  EXPECT_EQ(translate(1, s, 8), 2u);
  EXPECT_EQ(s, b);
}

TEST_F(MergeableSections, AStricterAlignmentGetsAnAlignedCopy) {
  tarn_section *a = add(std::string("z\0ab\0", 5));
  tarn_section *b = add(std::string("ab\0", 3), STRINGS, 1, 2);
  merge();
  // "ab" of a was stored with a's alignment 1; b needs 4.
  EXPECT_EQ(a->cooked_size, 2u);
  EXPECT_EQ(b->cooked_size, 3u);
  tarn_section *s = a;
  // Offset 3 of a is the "b" of its "ab". Only "z" and its NUL stay in a, so the position is 1
  // within the copy held by b.
  EXPECT_EQ(translate(0, s, 3), 1u);
  EXPECT_EQ(s, b);
}

TEST_F(MergeableSections, FixedSizeEntities) {
  tarn_section *a = add(be32(1) + be32(2), TARN_SEC_MERGE, 4, 2);
  tarn_section *b = add(be32(2) + be32(3) + be32(1), TARN_SEC_MERGE, 4, 2);
  merge();
  EXPECT_EQ(a->cooked_size, 8u);
  EXPECT_EQ(b->cooked_size, 4u);
  EXPECT_EQ(write_all({a, b}), be32(1) + be32(2) + be32(3));
  struct row {
    uint32_t offset;
    tarn_section *holder;
    uint32_t expected;
  };
  // Offsets inside an entity keep their distance from its start. Offset 6 is byte 2 of the value
  // 3, the only one b still holds; offset 11 is byte 3 of the value 1, which a holds at 0.
  for (row r : {row{0, a, 4}, row{6, b, 2}, row{8, a, 0}, row{11, a, 3}}) {
    tarn_section *s = b;
    EXPECT_EQ(translate(1, s, r.offset), r.expected) << r.offset;
    EXPECT_EQ(s, r.holder) << r.offset;
  }
}

TEST_F(MergeableSections, SectionsLinkedUnmerged) {
  struct row {
    const char *what;
    uint32_t flags;
    unsigned entity, alignment_power, relocs;
  };
  // Alignment is given as a power of two, so 2 means 4 bytes: entity size 2 is below it and 6 is
  // not a multiple of it. Refusal is not an error; the call returns true and leaves both info and
  // groups_ null.
  const row rows[] = {
      {"not mergeable",               0,              1, 0, 0},
      {"entity size 0",               STRINGS,        0, 0, 0},
      {"has relocations",             STRINGS,        1, 0, 1},
      {"excluded",                    STRINGS | TARN_SEC_EXCLUDE, 1, 0, 0},
      {"entity below alignment",      TARN_SEC_MERGE, 2, 2, 0},
      {"entity not a multiple",       TARN_SEC_MERGE, 6, 2, 0},
      {"wide characters not 2^n",     STRINGS,        3, 2, 0},
  };
  for (const row &r : rows) {
    tarn_descriptor *d = descriptor("x.o");
    tarn_section *s = section(d, ".m", std::string(12, 'a'), r.flags, r.alignment_power);
    s->entry_size = r.entity;
    s->reloc_count = r.relocs;
    void *info = nullptr;
    EXPECT_TRUE(tarn_merge_section_add(d, &groups_, s, &info)) << r.what;
    EXPECT_EQ(info, nullptr) << r.what;
  }
  EXPECT_EQ(groups_, nullptr);
}

TEST_F(MergeableSections, ExcludedBeforeMergingIsHandedBack) {
  tarn_section *a = add(std::string("one\0", 4));
  tarn_section *b = add(std::string("two\0", 4));
  // The flag is set after registration, since a section already excluded would not be registered
  // at all.
  a->flags |= TARN_SEC_EXCLUDE;
  merge();
  ASSERT_EQ(unmerged.size(), 1u);
  EXPECT_EQ(unmerged[0], a);
  EXPECT_EQ(infos_[0], nullptr);
  EXPECT_EQ(b->cooked_size, 4u);
}

TEST_F(MergeableSections, PositionsAtAndPastTheEnd) {
  tarn_section *a = add(std::string("abc\0", 4));
  tarn_section *b = add(std::string("xabc\0", 5));
  merge();
  tarn_section *s = b;
  // Offset 5 is the end of b's five bytes and is accepted silently. With an addend of 1 the same
  // offset is reported, yet the result is still 5.
  EXPECT_EQ(translate(1, s, 5), 5u);
  EXPECT_TRUE(messages.empty());
  s = a;
  EXPECT_EQ(translate(0, s, 4), 0u);  // a holds nothing
  EXPECT_TRUE(messages.empty());
  s = b;
  EXPECT_EQ(translate(1, s, 5, 1), 5u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "b.o: access beyond end of merged section (5 + 1)");
}

TEST_F(MergeableSections, PaddingMapsOntoATerminator) {
  // "ab" at 0, NUL padding to 4, "cd" at 4: the padding is not an entity.
  tarn_section *s = add(std::string("ab\0\0cd\0", 7), STRINGS, 1, 2);
  merge();
  tarn_section *held = s;
  // The terminator of "ab" is at 2, so offset 3 is pure padding. The test checks which byte the
  // result lands on and not its exact position.
  uint32_t at = translate(0, held, 3);
  std::string out = write_all({s});
  ASSERT_LT(at, out.size());
  EXPECT_EQ(out[at], '\0');
}

TEST_F(MergeableSections, UnterminatedLastStringStaysInsideItsBytes) {
  tarn_section *s = add("abc");
  merge();
  // Three input bytes become four, because the stored string gets the terminator it lacked.
  EXPECT_EQ(s->cooked_size, 4u);
  EXPECT_EQ(write_all({s}), std::string("abc\0", 4));
}

TEST_F(MergeableSections, WideCharacterStrings) {
  // Each character is two bytes, so "a" is 00 61 and its zero byte does not end the string; only a
  // whole zero unit does. "b" is the tail of "ab", one unit or 2 bytes in.
  std::string ab = be16('a') + be16('b') + be16(0);
  std::string b = be16('b') + be16(0);
  tarn_section *x = add(ab, STRINGS, 2, 1);
  tarn_section *y = add(b, STRINGS, 2, 1);
  merge();
  EXPECT_EQ(write_all({x, y}), ab);
  tarn_section *s = y;
  EXPECT_EQ(translate(1, s, 0), 2u);
  EXPECT_EQ(s, x);
}

}  // namespace
}  // namespace optimise_test
