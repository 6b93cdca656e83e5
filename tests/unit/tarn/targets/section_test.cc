/*
 * Tests the sections of a descriptor: creating and finding them, reading and writing their
 * contents, walking them, and dropping them from a link. The fixture builds a descriptor by hand,
 * set for writing an object, with a small vector whose two hooks stand in for a file format. One
 * hook can refuse a new section, the other counts the writes that reach it, so the tests see how
 * far a call got without a file. The order of calls matters: sections and sizes must be settled
 * before the first write, which fixes the layout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tarn/tarn.h"

namespace {

// Counts the writes that passed the checks and reached the format. Global because the hook gets no
// test data; SetUp resets it.
int contents_writes;

bool count_write(tarn_descriptor *, tarn_section *, const void *, uint32_t, uint32_t) {
  ++contents_writes;
  return true;
}

// Set to true to make the format refuse new sections.
bool refuse_hook;
bool section_hook(tarn_descriptor *, tarn_section *) { return !refuse_hook; }

// Only the members these tests need are set; the rest of the vector stays empty, so calls that
// depend on another hook do not belong here.
constexpr tarn_target_vector writer_vector = {.name = "section-test",
                                              .new_section_hook = section_hook,
                                              .set_section_contents = count_write};

class TarnSections : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = _tarn_new_descriptor();
    ASSERT_NE(d_, nullptr);
    d_->target = &writer_vector;
    d_->direction = TARN_DIR_WRITE;
    d_->format = TARN_FORMAT_OBJECT;
    contents_writes = 0;
    refuse_hook = false;
  }
  void TearDown() override { _tarn_free_descriptor(d_); }

  tarn_descriptor *d_ = nullptr;
};

// Making a section by name returns the existing one if there is one, while make-always adds
// another of the same name. The name then still finds the first, and the later one is reached
// through the list.
TEST_F(TarnSections, MakeFindAndMakeAlways) {
  tarn_section *text = tarn_make_section(d_, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(tarn_make_section(d_, ".text"), text);
  tarn_section *second = tarn_make_section_always(d_, ".text");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, text);
  // The index counts within the descriptor and the id across the program, so only neighbours are
  // compared for the id and no fixed number is expected.
  EXPECT_EQ(second->index, text->index + 1);
  EXPECT_EQ(second->id, text->id + 1);
  EXPECT_EQ(tarn_find_section(d_, ".text"), text);
  EXPECT_EQ(tarn_find_section(d_, ".data"), nullptr);
  EXPECT_EQ(d_->section_count, 2);
  EXPECT_EQ(d_->sections, text);
  EXPECT_EQ(text->next, second);

  // A section made apart is never found by name, whether made before the
  // first of its name or after: a later section of the name is.
  tarn_section *apart = tarn_make_section_apart(d_, ".data");
  ASSERT_NE(apart, nullptr);
  EXPECT_EQ(tarn_find_section(d_, ".data"), nullptr);
  tarn_section *data = tarn_make_section(d_, ".data");
  EXPECT_NE(data, apart);
  EXPECT_EQ(tarn_find_section(d_, ".data"), data);
  EXPECT_NE(tarn_make_section_apart(d_, ".data"), data);
  EXPECT_EQ(tarn_find_section(d_, ".data"), data);
  // Five: two named .text, the ordinary .data and the two made apart, which are listed and counted
  // although a name search skips them.
  EXPECT_EQ(d_->section_count, 5);

  // Every section comes with its section symbol.
  ASSERT_NE(text->symbol, nullptr);
  EXPECT_EQ(text->symbol->flags, TARN_SYM_SECTION);
  EXPECT_EQ(text->symbol->section, text);
  EXPECT_STREQ(text->symbol->name, ".text");
  // Points at the section's own symbol member, so a relocation can refer to the section symbol
  // through it.
  EXPECT_EQ(text->symbol_ref, &text->symbol);
  EXPECT_EQ(text->owner, d_);
}

// A section the format refuses is neither listed nor found, and the name
// can be tried again.
TEST_F(TarnSections, RefusedSectionLeavesNoTrace) {
  refuse_hook = true;
  EXPECT_EQ(tarn_make_section(d_, ".text"), nullptr);
  EXPECT_EQ(tarn_find_section(d_, ".text"), nullptr);
  EXPECT_EQ(d_->section_count, 0);
  EXPECT_EQ(d_->sections, nullptr);
  // The retry gets index 0, which shows that the refused section used up no number.
  refuse_hook = false;
  tarn_section *text = tarn_make_section(d_, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(tarn_find_section(d_, ".text"), text);
  EXPECT_EQ(text->index, 0);
}

TEST_F(TarnSections, StandardNames) {
  // Cleared first, because refusing a standard name returns null without recording an error;
  // callers cannot rely on the error code here.
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_EQ(tarn_make_section(d_, "*ABS*"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NONE);
  // The four standard sections are globals shared by all descriptors. They are returned as they
  // are and not added to this list, so the count stays 0.
  EXPECT_EQ(tarn_make_section_or_standard(d_, "*ABS*"), &tarn_absolute_section);
  EXPECT_EQ(tarn_make_section_or_standard(d_, "*UND*"), &tarn_undefined_section);
  EXPECT_EQ(tarn_make_section_or_standard(d_, "*COM*"), &tarn_common_section);
  EXPECT_EQ(tarn_make_section_or_standard(d_, "*IND*"), &tarn_indirect_section);
  EXPECT_EQ(d_->section_count, 0);
  // A standard section is its own output section, so code following that pointer needs no special
  // case for it.
  EXPECT_EQ(tarn_common_section.output_section, &tarn_common_section);
  EXPECT_EQ(tarn_common_section.symbol->section, &tarn_common_section);
  EXPECT_EQ(tarn_absolute_section.id, 2);
}

TEST_F(TarnSections, UniqueNames) {
  tarn_make_section(d_, ".text.1");
  tarn_make_section(d_, ".text.2");
  // The search starts at the counter and skips names in use: 1 and 2 are taken, so 3 is chosen and
  // the counter moves to 4, ready for the next call.
  int counter = 1;
  char *name = tarn_get_unique_section_name(d_, ".text", &counter);
  EXPECT_STREQ(name, ".text.3");
  EXPECT_EQ(counter, 4);
  free(name);
  // Without a counter the search starts at 1. The caller owns the returned name and frees it.
  name = tarn_get_unique_section_name(d_, ".data", nullptr);
  EXPECT_STREQ(name, ".data.1");
  free(name);
}

TEST_F(TarnSections, ContentsWritesStayInsideTheSection) {
  tarn_section *s = tarn_make_section(d_, ".data");
  ASSERT_TRUE(tarn_set_section_size(d_, s, 10));
  const unsigned char bytes[4] = {1, 2, 3, 4};

  // The range fits, 8 + 2 = 10, so only the missing contents flag can cause this failure.
  EXPECT_FALSE(tarn_set_section_contents(d_, s, bytes, 8, 2));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_CONTENTS);
  s->flags = TARN_SEC_HAS_CONTENTS;

  // Offset and count of a write to a section of 10 bytes, and whether it must be accepted.
  struct range {
    uint32_t offset, count;
    bool fits;
  };
  const range ranges[] = {
      {8, 4, false}, {8, 2, true}, {11, 0, false}, {0, 11, false},
      {0xfffffff0u, 0x20, false},  // the sum wraps around
      {10, 0, true},
  };
  for (const range &r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.offset << "+" << r.count);
    tarn_record_error(TARN_ERR_NONE);
    EXPECT_EQ(tarn_set_section_contents(d_, s, bytes, r.offset, r.count), r.fits);
    if (!r.fits) EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  }
  // Two rows fit, {8, 2} and {10, 0}. The empty write at the very end is valid and still reaches
  // the format, while {11, 0} is refused because its offset alone is past the end.
  EXPECT_EQ(contents_writes, 2);
  EXPECT_TRUE(d_->output_begun);

  // Once output has begun the layout is fixed.
  EXPECT_EQ(tarn_make_section(d_, ".bss"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  EXPECT_FALSE(tarn_set_section_size(d_, s, 20));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

TEST_F(TarnSections, ContentsWritesNeedAnOutput) {
  tarn_section *s = tarn_make_section(d_, ".data");
  tarn_set_section_size(d_, s, 4);
  s->flags = TARN_SEC_HAS_CONTENTS;
  // Changed only after the section is ready, so the direction is the one thing wrong with the
  // write.
  d_->direction = TARN_DIR_READ;
  const unsigned char bytes[4] = {};
  EXPECT_FALSE(tarn_set_section_contents(d_, s, bytes, 0, 4));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  EXPECT_EQ(contents_writes, 0);
}

// Three sources are read in turn: a section without contents gives zeros, one in memory gives its
// own bytes, and a zero-filled one gives zeros with no regard to its size.
TEST_F(TarnSections, ContentsReads) {
  tarn_section *s = tarn_make_section(d_, ".bss");
  tarn_set_section_size(d_, s, 10);
  unsigned char buffer[12];
  // A filler other than zero shows which bytes the read really wrote.
  memset(buffer, 0xaa, sizeof buffer);
  EXPECT_TRUE(tarn_read_section_contents(d_, s, buffer, 2, 8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 0) << i;
  // The byte after the eight requested must keep its filler.
  EXPECT_EQ(buffer[8], 0xaa);
  // 4 + 8 = 12 is past the size of 10, and the bounds hold even though the section has no
  // contents.
  EXPECT_FALSE(tarn_read_section_contents(d_, s, buffer, 4, 8));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);

  unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
  s->contents = data;
  EXPECT_TRUE(tarn_read_section_contents(d_, s, buffer, 6, 4));
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[3], 9);
  // In 32 bits this offset plus 8 wraps to 4, which would look as if it were inside the section,
  // so a check on the plain sum would let it through.
  EXPECT_FALSE(tarn_read_section_contents(d_, s, buffer, 0xfffffffcu, 8));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);

  // Zero-filled sections answer any range with zeros.
  s->flags = TARN_SEC_ZERO_FILLED;
  memset(buffer, 0xaa, sizeof buffer);
  // The range ends at 20, twice the section's size, and is still answered; it is the caller's
  // buffer that has to be large enough for 12 bytes.
  EXPECT_TRUE(tarn_read_section_contents(d_, s, buffer, 8, 12));
  EXPECT_EQ(buffer[11], 0);
}

// Appends the name to a string passed through the untyped pointer, which records the order of the
// visits as well as their number.
void count_section(tarn_descriptor *, tarn_section *section, void *data) {
  static_cast<std::string *>(data)->append(section->name);
}

TEST_F(TarnSections, MapOverSectionsInListOrder) {
  tarn_make_section(d_, "a");
  tarn_make_section(d_, "b");
  tarn_make_section_always(d_, "a");
  std::string seen;
  tarn_map_over_sections(d_, count_section, &seen);
  EXPECT_EQ(seen, "aba");

  // The reset empties both the list and the lookup by name. If names survived it, the next call
  // would return the old section instead of a new one with index 0.
  tarn_reset_section_list(d_);
  EXPECT_EQ(d_->section_count, 0);
  EXPECT_EQ(tarn_find_section(d_, "a"), nullptr);
  tarn_section *again = tarn_make_section(d_, "a");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(d_->sections, again);
  EXPECT_EQ(again->index, 0);
}

// An output section leaves the output with the last of its inputs that
// was not excluded, whether excluded here or by a flag set elsewhere, also
// when output sections are made between exclusions.
TEST_F(TarnSections, ExclusionTakesTheOutputSectionWithItsLastInput) {
  tarn_descriptor *inputs[2];
  for (tarn_descriptor *&input : inputs) {
    input = _tarn_new_descriptor();
    input->target = &writer_vector;
    input->format = TARN_FORMAT_OBJECT;
  }
  // Inputs are chained through link_next, and the link information holds only the head. The check
  // for remaining inputs has to follow this chain, since an output section's inputs come from both
  // descriptors.
  inputs[0]->link_next = inputs[1];
  tarn_link_info info;
  info.input_list = inputs[0];
  // Makes an input section and assigns its output section directly, in place of the mapping a
  // linker would do.
  auto mapped = [&](int input, const char *name, tarn_section *output) {
    tarn_section *s = tarn_make_section(inputs[input], name);
    s->output_section = output;
    return s;
  };
  auto excluded = [](const tarn_section *s) { return (s->flags & TARN_SEC_EXCLUDE) != 0; };

  tarn_section *text = tarn_make_section(d_, ".text");
  tarn_section *data = tarn_make_section(d_, ".data");
  tarn_section *first = mapped(0, ".text.a", text);
  tarn_section *second = mapped(1, ".text.b", text);
  tarn_section *own_data = mapped(0, ".data", data);
  // Excluded by setting the flag, without the call, so the output section gets no notice of it.
  // When own_data is excluded below, this input must already count as gone.
  mapped(1, ".data", data)->flags |= TARN_SEC_EXCLUDE;

  // .text.a still feeds .text after this, so the output section stays until that one goes as well.
  tarn_exclude_section_from_output(&info, second);
  EXPECT_TRUE(excluded(second));
  EXPECT_FALSE(excluded(text));
  tarn_exclude_section_from_output(&info, first);
  EXPECT_TRUE(excluded(text));
  tarn_exclude_section_from_output(&info, own_data);
  EXPECT_TRUE(excluded(data));

  // Made after exclusions have already happened, so any knowledge about inputs gathered by then
  // does not cover it. Its second input stays, and the section must too.
  tarn_section *late = tarn_make_section(d_, ".late");
  tarn_section *one = mapped(0, ".late", late);
  mapped(1, ".late", late);
  tarn_exclude_section_from_output(&info, one);
  EXPECT_FALSE(excluded(late));

  // A section without an output section, or one in the absolute section.
  tarn_section *loose = mapped(1, ".loose", nullptr);
  tarn_exclude_section_from_output(&info, loose);
  EXPECT_TRUE(excluded(loose));
  // The absolute section is a shared global. Marking it excluded would affect all descriptors, so
  // losing an input must leave it unchanged.
  tarn_exclude_section_from_output(&info, mapped(1, ".gone", &tarn_absolute_section));
  EXPECT_FALSE(excluded(&tarn_absolute_section));
  // The fixture frees only its own descriptor, so the inputs are freed here, after their last use
  // through the chain.
  for (tarn_descriptor *input : inputs) _tarn_free_descriptor(input);
}

}  // namespace
