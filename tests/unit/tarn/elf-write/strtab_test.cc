/*
 * Takes the ELF string table through its life: adding a string gives an index, references are
 * counted up and down, and finalizing drops unused strings, lets suffixes share bytes and fixes
 * the offsets. Looking up the offset of an added string uses up one of its references, so lookups
 * must match adds. The library reports misuse through its message handler, which each test
 * replaces with one that counts assertion failures.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "tarn/elf-strtab.h"
#include "tarn/tarn.h"

namespace {

// Global because the handler is a plain function with no context argument; SetUp resets it for
// each test.
int assertion_count;

void count_messages(const char *format, ...) {
  // Looks at the format string alone, and messages of another kind pass uncounted.
  if (strstr(format, "assertion fail")) ++assertion_count;
}

struct StrtabTest : ::testing::Test {
  void SetUp() override {
    assertion_count = 0;
    saved = tarn_install_error_handler(count_messages);
    table = elf_string_table_create();
    ASSERT_NE(table, nullptr);
  }
  void TearDown() override {
    elf_string_table_free(table);
    tarn_install_error_handler(saved);
  }
  // The bytes elf_string_table_write produces, through a scratch file.
  std::string written() {
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/elf-strtab.bin";
    tarn_descriptor *d = tarn_open_for_write(path.c_str(), "binary");
    EXPECT_NE(d, nullptr);
    if (!d) return {};
    // Writing reports each string whose references have not been used up by lookups, so a test
    // that expects no assertions looks up its offsets first.
    EXPECT_TRUE(elf_string_table_write(d, table));
    tarn_close_without_writing(d);
    std::string bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      fclose(f);
    }
    return bytes;
  }
  tarn_error_handler saved;
  elf_string_table *table = nullptr;
};

TEST_F(StrtabTest, SameStringTwiceSharesAnIndexAndCountsBothUsers) {
  uint32_t a = elf_string_table_add(table, "name", false);
  EXPECT_EQ(elf_string_table_add(table, "name", true), a);
  EXPECT_EQ(elf_string_table_add(table, "", false), 0u);
  EXPECT_EQ(elf_string_table_size(table), 2u);  // indices so far
  elf_string_table_finalize(table);
  // Two adds allow two lookups. The third still returns the offset but trips the assertion.
  EXPECT_EQ(elf_string_table_offset(table, a), 1u);
  EXPECT_EQ(elf_string_table_offset(table, a), 1u);
  EXPECT_EQ(assertion_count, 0);
  EXPECT_EQ(elf_string_table_offset(table, a), 1u);  // one user too many
  EXPECT_EQ(assertion_count, 1);
  EXPECT_EQ(elf_string_table_offset(table, 0), 0u);
}

TEST_F(StrtabTest, SuffixesShareTheLongerStringsBytes) {
  uint32_t abc = elf_string_table_add(table, "abc", false);
  uint32_t bc = elf_string_table_add(table, "bc", false);
  uint32_t c = elf_string_table_add(table, "c", false);
  elf_string_table_finalize(table);
  // Once finalized, the size is in bytes: a leading zero plus "abc" and its terminator make 5.
  // "bc" begins one byte into "abc" and "c" two, hence offsets 2 and 3.
  EXPECT_EQ(elf_string_table_size(table), 5u);
  EXPECT_EQ(elf_string_table_offset(table, abc), 1u);
  EXPECT_EQ(elf_string_table_offset(table, bc), 2u);
  EXPECT_EQ(elf_string_table_offset(table, c), 3u);
  EXPECT_EQ(written(), std::string("\0abc\0", 5));
  EXPECT_EQ(assertion_count, 0);
}

// Longer strings go through the four-character tail table.
TEST_F(StrtabTest, LongSuffixesMergeAndSameTailsStayApart) {
  uint32_t rela = elf_string_table_add(table, ".rela.text", false);
  uint32_t text = elf_string_table_add(table, ".text", false);
  uint32_t other = elf_string_table_add(table, "x.text", false);
  uint32_t data = elf_string_table_add(table, ".data", false);
  elf_string_table_finalize(table);
  uint32_t rela_at = elf_string_table_offset(table, rela);
  // ".text" begins after the five characters of ".rela". "x.text" has the same tail but is no
  // suffix of ".rela.text", so it keeps bytes of its own.
  EXPECT_EQ(elf_string_table_offset(table, text), rela_at + 5);
  uint32_t other_at = elf_string_table_offset(table, other);
  uint32_t data_at = elf_string_table_offset(table, data);
  std::string bytes = written();
  EXPECT_EQ(bytes.size(), elf_string_table_size(table));
  EXPECT_STREQ(bytes.c_str() + rela_at + 5, ".text");
  EXPECT_STREQ(bytes.c_str() + other_at, "x.text");
  EXPECT_STREQ(bytes.c_str() + data_at, ".data");
  // The leading zero, then ".rela.text", "x.text" and ".data" with their terminators; ".text" adds
  // nothing.
  EXPECT_EQ(bytes.size(), 1u + 11 + 7 + 6);
}

TEST_F(StrtabTest, UnreferencedStringsAreDropped) {
  uint32_t kept = elf_string_table_add(table, "kept", false);
  uint32_t dropped = elf_string_table_add(table, "dropped", false);
  // Takes away the only reference, so just the leading zero and the five bytes of "kept" remain.
  elf_string_table_delref(table, dropped);
  elf_string_table_finalize(table);
  EXPECT_EQ(elf_string_table_size(table), 6u);
  EXPECT_EQ(elf_string_table_offset(table, kept), 1u);
  EXPECT_EQ(written(), std::string("\0kept\0", 6));
}

TEST_F(StrtabTest, ClearedReferencesCanBeTakenAgain) {
  uint32_t a = elf_string_table_add(table, "a", false);
  uint32_t b = elf_string_table_add(table, "b", false);
  // Both counts fall to zero and only b is taken again, so a is dropped and b moves up to offset
  // 1.
  elf_string_table_clear_refs(table);
  elf_string_table_addref(table, b);
  elf_string_table_finalize(table);
  EXPECT_EQ(elf_string_table_size(table), 3u);
  EXPECT_EQ(elf_string_table_offset(table, b), 1u);
  EXPECT_EQ(assertion_count, 0);
  (void)a;
}

TEST_F(StrtabTest, IndexArrayGrowsPastSixtyFourStrings) {
  std::string names[130];
  for (int i = 0; i < 130; ++i) {
    names[i] = "s" + std::to_string(i) + "_";
    EXPECT_EQ(elf_string_table_add(table, names[i].c_str(), false), uint32_t(i + 1));
  }
  // With the empty string at index 0 there are 131 entries, too many for 128, so 64 has been
  // doubled twice.
  EXPECT_EQ(table->capacity, 256u);
  elf_string_table_finalize(table);
  std::string bytes = written();  // reports unconsumed counts
  // One report per name, as each was added once and none has been looked up yet.
  EXPECT_EQ(assertion_count, 130);
  for (int i = 0; i < 130; ++i) {
    uint32_t at = elf_string_table_offset(table, uint32_t(i + 1));
    EXPECT_EQ(names[i], bytes.c_str() + at);
  }
}

TEST_F(StrtabTest, AddingAfterFinalisationIsReported) {
  elf_string_table_add(table, "a", false);
  elf_string_table_finalize(table);
  // Offsets are already fixed at this point, so a late string is reported as a failed assertion.
  elf_string_table_add(table, "b", false);
  EXPECT_EQ(assertion_count, 1);
}

}  // namespace
