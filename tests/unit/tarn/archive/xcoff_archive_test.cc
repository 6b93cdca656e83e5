// The small and big AIX archive layouts: exact bytes of what is written,
// members and symbol maps read back, llvm-ar's view of our big archives,
// and archives that lie about their offsets, sizes and counts.
#include <sys/stat.h>
#include <utime.h>

#include "archive_fixture.h"
#include "tarn/xcoff-archive.h"

namespace archive_test {
namespace {

// The XCOFF vectors' archive slots over the mock objects of the fixture.
inline constexpr tarn_target_vector aix_test_vector = [] {
  // Built on the System V mock vector, so whatever the XCOFF call does not replace keeps its
  // behaviour from there, and the mock objects are still recognised.
  tarn_target_vector v = sysv_vector("test-aix-ar");
  v.flavour = TARN_FLAVOUR_XCOFF;
  xcoff_set_archive_slots(v);
  return v;
}();

// A decimal field of a header, as the reader takes it.
uint64_t number_at(const std::string &bytes, size_t offset, size_t width) {
  // Conversion stops at the first character that is not a digit, so trailing blanks do no harm. A
  // field of zero bytes gives 0, just as a written zero does.
  return strtoull(bytes.substr(offset, width).c_str(), nullptr, 10);
}

// Pads with blanks on the right, and cuts without notice a text longer than the width.
std::string field(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string be64(uint64_t value) {
  char bytes[8];
  tarn_put_be64(value, bytes);
  // The length is passed because most values have leading zero bytes, which would end the string
  // at once.
  return std::string(bytes, 8);
}

// A small-layout member: header, name padded to even, terminator,
// contents, pad byte.
std::string small_member(const std::string &name, const std::string &data, uint64_t at,
                         uint64_t previous, uint64_t next_override = 0) {
  // The header is seven 12-character fields and one of 4, 88 bytes in all. For one.o at 68 with 15
  // bytes of contents: 68 + 88 + 6 + 2 + 15 = 179, rounded up to 180, where the next member
  // starts.
  uint64_t next = at + 88 + name.size() + (name.size() & 1) + 2 + data.size();
  next += next & 1;
  // A nonzero override makes the header lie about the next member while the bytes themselves stay
  // well formed.
  if (next_override) next = next_override;
  std::string text = field(std::to_string(data.size()), 12) + field(std::to_string(next), 12) +
                     field(std::to_string(previous), 12) + field("1000", 12) + field("7", 12) +
                     field("8", 12) + field("644", 12) + field(std::to_string(name.size()), 4);
  text += name;
  if (name.size() & 1) text += '\0';
  text += "`\n" + data;
  if (text.size() & 1) text += '\0';
  return text;
}

// Eight bytes of magic and five 12-character fields make 68 bytes, which is why the first member
// stands at 68.
std::string small_fixed(uint64_t table, uint64_t symbols, uint64_t first, uint64_t last) {
  return std::string("<aiaff>\n") + field(std::to_string(table), 12) +
         field(std::to_string(symbols), 12) + field(std::to_string(first), 12) +
         field(std::to_string(last), 12) + field("0", 12);
}

// A small archive made by hand: two members, a member table and a global
// symbol table naming "alpha" in the second member.
std::string hand_made_small_archive(const std::string &map_count_override = "") {
  // With these contents one.o takes 112 bytes and ab 108, which puts ab at 180, the member table
  // at 288 and the symbol table at 424.
  std::string one = small_member("one.o", "MOCKOBJ\nG beta\n", 68, 0);
  std::string two = small_member("ab", "MOCKOBJ\nG alpha\n", 68 + one.size(), 68);
  uint64_t table_at = 68 + one.size() + two.size();
  std::string table_data = field("2", 12) + field("68", 12) +
                           field(std::to_string(68 + one.size()), 12) + std::string("one.o\0ab\0", 9);
  // An override replaces only the count. The stated size and the bytes after it stay as they were,
  // so the count alone is false.
  std::string map_data = (map_count_override.empty() ? be32(1) : map_count_override) +
                         be32(uint32_t(68 + one.size())) + std::string("alpha\0", 6);
  uint64_t map_at = table_at + 88 + 2 + table_data.size() + (table_data.size() & 1);
  // The table has a header like a member's but a name length of 0, so the terminator follows the
  // header directly. Its next field leads to the symbol table and its previous field to the last
  // member.
  std::string table = field(std::to_string(table_data.size()), 12) +
                      field(std::to_string(map_at), 12) +
                      field(std::to_string(68 + one.size()), 12) + field("0", 12) +
                      field("0", 12) + field("0", 12) + field("0", 12) + field("0", 4) + "`\n" +
                      table_data;
  if (table.size() & 1) table += '\0';
  std::string map = field(std::to_string(map_data.size()), 12) + field("0", 12) +
                    field(std::to_string(table_at), 12) + field("0", 12) + field("0", 12) +
                    field("0", 12) + field("0", 12) + field("0", 4) + "`\n" + map_data;
  return small_fixed(table_at, map_at, 68, 68 + one.size()) + one + two + table + map;
}

// Runs the inherited fixture with the AIX vector in all three helpers, so inputs, output and
// reopened archives agree on the layout.
class XcoffArchiveTest : public ArchiveTest {
 protected:
  tarn_descriptor *member(const std::string &name, const std::string &contents) {
    return input_member(name, contents, &aix_test_vector);
  }
  bool write(const std::string &path, const std::vector<tarn_descriptor *> &members,
             bool with_map = true) {
    return write_archive(path, members, with_map, &aix_test_vector);
  }
  // Inside these tests this hides the C library function of the same name.
  tarn_descriptor *open(const std::string &path) { return open_archive(path, &aix_test_vector); }
};

// Without members there is still a member table, right after the fixed header, holding a count of
// zero. The fixed header is 8 + 6 * 20 = 128 bytes and a big member header 112.
TEST_F(XcoffArchiveTest, EmptyArchiveIsBig) {
  std::string path = path_for("empty.a");
  ASSERT_TRUE(write(path, {}));
  std::string bytes = read_whole_file(path);
  ASSERT_EQ(bytes.size(), 128u + 112 + 2 + 20);
  // Only the two table offsets are written as decimal text. The fields for what an empty archive
  // lacks stay zero bytes.
  std::string expected_fixed = std::string("<bigaf>\n") + field("128", 20) + field("0", 20) +
                               std::string(60, '\0') + std::string(20, '\0');
  EXPECT_EQ(bytes.substr(0, 128), expected_fixed);
  // The member table: count 0, no next (no map), no previous.
  EXPECT_EQ(number_at(bytes, 128, 20), 20u);
  EXPECT_EQ(bytes.substr(128 + 20, 40), field("0", 20) + field("0", 20));
  EXPECT_EQ(bytes.substr(128 + 112, 2), "`\n");
  EXPECT_EQ(bytes.substr(128 + 114), field("0", 20));

  tarn_descriptor *archive = open(path);
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_symbol_map);
  EXPECT_EQ(tarn_next_archive_member(archive, nullptr), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MORE_MEMBERS);
}

// The first member has even lengths throughout and the second odd ones, so both the name pad and
// the contents pad are seen at work. Time and mode are set on the file before it is opened, to be
// found again in the header.
TEST_F(XcoffArchiveTest, MembersNamesPadsAndMemberTable) {
  std::string odd_path = file("odd.txt", "abc");
  struct utimbuf times = {1500000000, 1500000000};
  utime(odd_path.c_str(), &times);
  chmod(odd_path.c_str(), 0640);
  std::vector<tarn_descriptor *> members = {member("ab", "1234"),
                                            open_under(odd_path, &aix_test_vector)};
  // Unlike the other member, this one was not opened through the input helper, so it is handed
  // over here for closing.
  inputs_.push_back(members[1]);
  std::string path = path_for("two.a");
  ASSERT_TRUE(write(path, members));
  std::string bytes = read_whole_file(path);

  // First member at 128: name "ab" (even, no pad), contents of 4 bytes.
  uint64_t second = 128 + 112 + 2 + 2 + 4;
  EXPECT_EQ(number_at(bytes, 68, 20), 128u);
  EXPECT_EQ(number_at(bytes, 88, 20), second);
  EXPECT_EQ(number_at(bytes, 128 + 20, 20), second);  // next
  EXPECT_EQ(bytes.substr(128 + 112, 8), "ab`\n1234");
  // Second member: odd name padded with a zero byte, odd contents too.
  std::string header = bytes.substr(second, 112);
  // The stated size is 3: neither the contents pad nor the padded name counts towards it.
  EXPECT_EQ(number_at(header, 0, 20), 3u);
  EXPECT_EQ(number_at(header, 40, 20), 128u);  // previous
  EXPECT_EQ(header.substr(60, 12), field("1500000000", 12));
  EXPECT_EQ(header.substr(96, 12), field("100640", 12));
  EXPECT_EQ(header.substr(108, 4), field("7", 4));
  EXPECT_EQ(bytes.substr(second + 112, 8 + 2 + 3 + 1), std::string("odd.txt\0`\nabc\0", 14));
  uint64_t table = second + 112 + 8 + 2 + 4;
  EXPECT_EQ(number_at(bytes, 8, 20), table);
  EXPECT_EQ(number_at(bytes, 88, 20), second);  // last member
  // No object among the members: no symbol table, and the member table
  // names none.
  EXPECT_EQ(number_at(bytes, 28, 20), 0u);
  EXPECT_EQ(number_at(bytes, table + 20, 20), 0u);
  std::string table_data = field("2", 20) + field("128", 20) +
                           field(std::to_string(second), 20) + std::string("ab\0odd.txt\0", 11);
  table_data += '\0';
  // Here the pad is counted: count, two offsets and 11 bytes of names make 71, and the table
  // states 72.
  EXPECT_EQ(number_at(bytes, table, 20), table_data.size());
  // The comparison runs to the end of the file, so it also shows that nothing follows the member
  // table.
  EXPECT_EQ(bytes.substr(table + 114), table_data);

  EXPECT_EQ(run("llvm-ar t " + path), "ab\nodd.txt\n");
  EXPECT_EQ(run("llvm-ar p " + path + " odd.txt"), "abc");
  close_inputs();
  tarn_descriptor *archive = open(path);
  ASSERT_NE(archive, nullptr);
  std::vector<member_view> read_back = walk(archive);
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_EQ(read_back[0].name, "ab");
  EXPECT_EQ(read_back[1].data, "abc");
  struct stat st;
  tarn_descriptor *m = tarn_next_archive_member(archive, nullptr);
  m = tarn_next_archive_member(archive, m);
  ASSERT_EQ(archive->target->stat_member(m, &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 3);
}

// The symbol table comes last and is linked to the member table in both directions. Offsets in it
// are per symbol, so three.o, which defines two, appears twice, and the text member not at all.
TEST_F(XcoffArchiveTest, BigSymbolTableNamesEachDefiningMember) {
  std::vector<tarn_descriptor *> members = {
      member("one.o", "MOCKOBJ\nG alpha\nL hidden\nU needed\n"),
      member("text", "not an object"),
      member("three.o", "MOCKOBJ\nG beta\nC common_one\n"),
  };
  std::string path = path_for("map.a");
  ASSERT_TRUE(write(path, members));
  std::string bytes = read_whole_file(path);
  uint64_t table = number_at(bytes, 8, 20);
  uint64_t map = number_at(bytes, 28, 20);
  EXPECT_EQ(number_at(bytes, table + 20, 20), map);  // the member table's next
  EXPECT_EQ(number_at(bytes, 48, 20), 0u);            // no 64-bit-word table

  // Decode the table from the layout's own rules: an 8-byte count, 8-byte
  // member offsets, then the names.
  std::string header = bytes.substr(map, 112);
  EXPECT_EQ(number_at(header, 40, 20), table);  // previous: the member table
  std::string data = bytes.substr(map + 114, number_at(header, 0, 20));
  ASSERT_GE(data.size(), 8u);
  EXPECT_EQ(data.substr(0, 8), be64(3));
  uint64_t first = number_at(bytes, 68, 20);
  // Reached by following the next field twice from the first member, so the expected offset does
  // not depend on adding up sizes by hand.
  uint64_t third = number_at(bytes, number_at(bytes, first + 20, 20) + 20, 20);
  EXPECT_EQ(data.substr(8, 24), be64(first) + be64(third) + be64(third));
  EXPECT_EQ(data.substr(32), std::string("alpha\0beta\0common_one\0", 22));

  close_inputs();
  tarn_descriptor *archive = open(path);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(archive->has_symbol_map);
  std::vector<std::string> entries;
  tarn_map_entry *entry;
  for (long i = tarn_symbol_map_next(archive, -1, &entry); i >= 0;
       i = tarn_symbol_map_next(archive, i, &entry))
    entries.push_back(std::string(entry->name) + " in " +
                      archive->target->member_at_index(archive, uint32_t(i))->file_name);
  EXPECT_EQ(entries, (std::vector<std::string>{"alpha in one.o", "beta in three.o",
                                               "common_one in three.o"}));
}

// The small layout is only read. The same members written out again come in the big layout, so
// their headers have to be made anew.
TEST_F(XcoffArchiveTest, SmallArchiveIsReadAndRewrittenBig) {
  std::string small = hand_made_small_archive();
  tarn_descriptor *archive = archive_of(small, &aix_test_vector);
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(xcoff_archive_is_big(archive));
  ASSERT_TRUE(archive->has_symbol_map);
  tarn_map_entry *entry;
  ASSERT_EQ(tarn_symbol_map_next(archive, -1, &entry), 0);
  EXPECT_STREQ(entry->name, "alpha");
  // Entry 0 of the map leads to the second member, because the index counts symbols and not
  // members.
  EXPECT_STREQ(archive->target->member_at_index(archive, 0)->file_name, "ab");

  std::vector<tarn_descriptor *> members;
  for (tarn_descriptor *m = tarn_next_archive_member(archive, nullptr); m;
       m = tarn_next_archive_member(archive, m))
    members.push_back(m);
  ASSERT_EQ(members.size(), 2u);
  struct stat st;
  ASSERT_EQ(archive->target->stat_member(members[0], &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);
  EXPECT_EQ(st.st_uid, 7u);
  EXPECT_EQ(st.st_mode, 0644u);

  std::string path = path_for("rewritten.a");
  ASSERT_TRUE(write(path, members));
  std::string bytes = read_whole_file(path);
  EXPECT_EQ(bytes.substr(0, 8), "<bigaf>\n");
  // The fresh big headers carry the small headers' date, ids and mode.
  EXPECT_EQ(bytes.substr(128 + 60, 48),
            field("1000", 12) + field("7", 12) + field("8", 12) + field("644", 12));
  EXPECT_EQ(run("llvm-ar t " + path), "one.o\nab\n");
  tarn_descriptor *again = open(path);
  ASSERT_NE(again, nullptr);
  std::vector<member_view> read_back = walk(again);
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_EQ(read_back[1].data, "MOCKOBJ\nG alpha\n");
}

// Each row breaks one thing, and the probe must answer with null and the matching error. The tests
// on the good archive above show that it is accepted when left alone.
TEST_F(XcoffArchiveTest, LyingArchivesAreRefused) {
  std::string good = hand_made_small_archive();
  struct row {
    const char *what;
    std::string bytes;
    tarn_error_code error;
  };
  // 48 bytes in all, where the big fixed header needs 128.
  std::string big_magic_only = "<bigaf>\n" + std::string(40, ' ');
  // At four bytes an offset, 0x40000000 entries come to 2 to the power of 32, which is 0 in 32-bit
  // arithmetic. The bounds check has to hold against that wrap as well as against the 14 bytes the
  // table really has.
  std::string huge_count = hand_made_small_archive(be32(0x40000000));
  std::string map_past_end = good;
  // Bytes 20 to 31 of the fixed header hold the symbol table's offset. The file is 528 bytes long,
  // far short of the number put there.
  map_past_end.replace(20, 12, field("99999999", 12));
  const row rows[] = {
      {"short fixed header", big_magic_only, TARN_ERR_WRONG_FORMAT},
      {"wrong magic", "<aiafX>\n" + good.substr(8), TARN_ERR_WRONG_FORMAT},
      {"map count past its size", huge_count, TARN_ERR_BAD_VALUE},
      {"map past the end of the file", map_past_end, TARN_ERR_WRONG_FORMAT},
      {"map cut short", good.substr(0, good.size() - 3), TARN_ERR_TRUNCATED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    tarn_descriptor *d = open_under(file("lying.a", r.bytes), &aix_test_vector);
    ASSERT_NE(d, nullptr);
    // Called directly rather than through the general probe, so that the error seen is the one
    // this reader sets.
    EXPECT_EQ(xcoff_archive_probe(d), nullptr);
    EXPECT_EQ(tarn_last_error(), r.error);
    // A refused archive must leave no private data on the descriptor, even when the probe got as
    // far as the symbol table.
    EXPECT_EQ(d->private_data, nullptr);
    tarn_close_descriptor(d);
  }
}

// The first member is sound and is returned. The bad link shows only when the next one is asked
// for, and must end the walk with an error other than the ordinary end of members.
TEST_F(XcoffArchiveTest, MemberChainThatLoopsOrLeavesTheFileEnds) {
  struct row {
    const char *what;
    uint64_t next_of_first;
    size_t members_before_error;
    tarn_error_code error;
  };
  const row rows[] = {
      {"back to itself", 68, 1, TARN_ERR_WRONG_FORMAT},
      {"past the end", 1000000, 1, TARN_ERR_WRONG_FORMAT},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string one = small_member("one", "x", 68, 0, r.next_of_first);
    // Both table offsets are zero, so the archive opens without a member table or a map and only
    // the chain is put to the test.
    std::string bytes = small_fixed(0, 0, 68, 68) + one;
    tarn_descriptor *archive = archive_of(bytes, &aix_test_vector);
    ASSERT_NE(archive, nullptr);
    size_t count = 0;
    tarn_descriptor *m = tarn_next_archive_member(archive, nullptr);
    // The limit of 10 lets a reader that follows the loop fail the count instead of hanging the
    // test.
    for (; m && count < 10; m = tarn_next_archive_member(archive, m)) ++count;
    EXPECT_EQ(count, r.members_before_error);
    EXPECT_EQ(tarn_last_error(), r.error);
  }
  // A member whose contents run past the end of the file.
  std::string cut = small_fixed(0, 0, 68, 68) + small_member("one", "xyz", 68, 0);
  // Takes off the pad byte and two of the three bytes of contents. The header is whole, so the
  // archive opens, and the error comes with the member itself.
  cut.resize(cut.size() - 3);
  tarn_descriptor *archive = archive_of(cut, &aix_test_vector);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(tarn_next_archive_member(archive, nullptr), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
}

}  // namespace
}  // namespace archive_test
