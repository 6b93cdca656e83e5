// Reading archives: member names of every kind, both map layouts, the
// member cache, archives written by llvm-ar, the C library archive of the
// PowerPC cross toolchain, and corrupted archives.
#include <sys/stat.h>

#include <sstream>

#include "archive_fixture.h"

namespace archive_test {
namespace {

// Writes archives byte by byte, or lets llvm-ar write them, then opens them under a test vector
// and compares names, data, map entries and errors with what the bytes should give. The map
// builders only produce a map's data; member() wraps that in a header, and archive_of stores the
// result as in.a and has the library recognise it. A descriptor from archive_of or open_archive is
// closed by TearDown, while one from open_under or tarn_open_for_read is closed by the code that
// opened it. The library's last error is shared state, so it has to be read before the next
// library call can replace it.
const std::string MAGIC = "!<arch>\n";
// Too long for the 16-byte name field of a header, so it can only be stored through the long-name
// table. Its length also fixes where the next table entry starts.
const std::string NAME27 = "a_member_name_of_27_chars.o";

TEST_F(ArchiveTest, ReadsEveryKindOfMemberName) {
  // The first entry takes 27 + 2 = 29 bytes with its slash and newline, so the second starts at
  // offset 29, which is the number the "/29" header below is built with. The backslash in the
  // second name must come back as a forward slash.
  std::string names = NAME27 + "/\n" + "dir\\sub.o/\n";
  std::string bsd_name = "twenty_chars_name.oo";
  // A "#1/20" member keeps its 20-byte name in front of its data, and the header size covers both:
  // 20 + 100 = 120. The header is built by hand because member() would write the size of the data
  // it is given under an ordinary name.
  std::string bsd_data = bsd_name + std::string(100, 'x');
  std::string bytes = MAGIC + member("//", names) + member("hello.o/", "five!") +
                      member("/0", "long") + member("/" + std::to_string(NAME27.size() + 2), "b") +
                      header("#1/20", "120") + bsd_data + member("plain", "");
  tarn_descriptor *archive = archive_of(bytes);
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(archive->has_symbol_map);

  std::vector<member_view> members = walk(archive);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MORE_MEMBERS);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].name, "hello.o");
  EXPECT_EQ(members[0].data, "five!");  // its pad byte is skipped
  EXPECT_EQ(members[1].name, NAME27);
  EXPECT_EQ(members[2].name, "dir/sub.o");
  EXPECT_EQ(members[3].name, bsd_name);
  EXPECT_EQ(members[3].data, std::string(100, 'x'));
  EXPECT_EQ(members[4].name, "plain");

  // Steps to the fourth member, the "#1/20" one. Its recorded size must be 100 and not the 120 of
  // the header text, because contents_size, and so read_contents, takes the length of the data
  // from this record.
  tarn_descriptor *bsd = tarn_next_archive_member(archive, nullptr);
  for (int i = 0; i < 3; ++i) bsd = tarn_next_archive_member(archive, bsd);
  EXPECT_EQ(tarn_member_header_of(bsd)->size, 100u);
}

// Both magics must be accepted with nothing behind them. Such an archive has no map, so asking for
// the first map entry is an invalid operation and not merely the end of a list.
TEST_F(ArchiveTest, MagicAloneIsAnEmptyArchive) {
  for (const std::string &magic : {MAGIC, std::string("!<bout>\n")}) {
    tarn_descriptor *archive = archive_of(magic);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(tarn_next_archive_member(archive, nullptr), nullptr);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MORE_MEMBERS);
    tarn_map_entry *entry;
    EXPECT_EQ(tarn_symbol_map_next(archive, -1, &entry), -1);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  }
}

TEST_F(ArchiveTest, WalksGiveTheSameDescriptors) {
  tarn_descriptor *archive = archive_of(MAGIC + member("a.o/", "abc") + member("b.o/", "de"));
  ASSERT_NE(archive, nullptr);
  tarn_descriptor *first = tarn_next_archive_member(archive, nullptr);
  tarn_descriptor *second = tarn_next_archive_member(archive, first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(tarn_next_archive_member(archive, nullptr), first);
  EXPECT_EQ(tarn_next_archive_member(archive, first), second);
  EXPECT_EQ(second->containing_archive, archive);
  // The origin is where a member's data starts, not its header: 8 bytes of magic, 60 of the first
  // header, 3 of data plus 1 pad byte, and 60 of the second header give 132.
  EXPECT_EQ(second->origin, 8u + 60 + 4 + 60);
  // Members interleave reads on the shared stream without mixing bytes.
  char a, b;
  // Both seeks come before either read, so a position kept only in the shared stream would make
  // the first read start in the second member. Offset 1 is 'b' in "abc" and 'e' in "de".
  tarn_io_seek(first, 1, SEEK_SET);
  tarn_io_seek(second, 1, SEEK_SET);
  ASSERT_EQ(tarn_io_read(&a, 1, first), 1u);
  ASSERT_EQ(tarn_io_read(&b, 1, second), 1u);
  EXPECT_EQ(std::string() + a + b, "be");
}

// Closes the last and the first of three members, so the member cache has to drop entries on both
// sides of the one that stays. The old pointers are dead after that, and only second may still be
// passed to the library. A reopened member is checked by its contents, since its address proves
// nothing.
TEST_F(ArchiveTest, OneMemberClosesBeforeItsArchive) {
  tarn_descriptor *archive =
      archive_of(MAGIC + member("a.o/", "abc") + member("b.o/", "de") + member("c.o/", "fg"));
  ASSERT_NE(archive, nullptr);
  tarn_descriptor *first = tarn_next_archive_member(archive, nullptr);
  tarn_descriptor *second = tarn_next_archive_member(archive, first);
  tarn_descriptor *third = tarn_next_archive_member(archive, second);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(tarn_archive_close_member(third));
  EXPECT_TRUE(tarn_archive_close_member(first));
  // The archive itself is not a member of anything, so closing it this way is refused and it stays
  // open for the walks below.
  EXPECT_FALSE(tarn_archive_close_member(archive));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  // The archive forgot them: a walk opens them again, after the one kept.
  tarn_descriptor *third_again = tarn_next_archive_member(archive, second);
  ASSERT_NE(third_again, nullptr);
  EXPECT_EQ(read_contents(third_again), "fg");
  EXPECT_EQ(tarn_next_archive_member(archive, second), third_again);
  tarn_descriptor *first_again = tarn_next_archive_member(archive, nullptr);
  ASSERT_NE(first_again, nullptr);
  EXPECT_EQ(read_contents(first_again), "abc");
  // The walk must arrive at the descriptor that was never closed, and not open a second one for
  // the same member.
  EXPECT_EQ(tarn_next_archive_member(archive, first_again), second);
}

// The user id "123456" fills its 6-byte field, leaving no space before the group id; a parser that
// stopped only at a blank would read on into "42". The mode is octal text. A blank date makes the
// whole stat call fail, though the other fields of that header can be read.
TEST_F(ArchiveTest, MemberStatReadsTheHeaderFields) {
  tarn_descriptor *archive =
      archive_of(MAGIC + header("a.o/", "3", "1700000000", "123456", "42", "100755") + "abc\n" +
                 header("b.o/", "0", "", "1", "1", "644"));
  ASSERT_NE(archive, nullptr);
  tarn_descriptor *a = tarn_next_archive_member(archive, nullptr);
  struct stat st;
  ASSERT_EQ(a->target->stat_member(a, &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(st.st_uid, 123456u);  // a full field does not run on into the next
  EXPECT_EQ(st.st_gid, 42u);
  EXPECT_EQ(st.st_mode, 0100755u);
  EXPECT_EQ(st.st_size, 3);
  tarn_descriptor *b = tarn_next_archive_member(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->target->stat_member(b, &st), -1);  // no date
  EXPECT_EQ(tarn_archive_member_stat(archive, &st), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
}

// Lays out a big-endian count, one offset word per entry, then the names, each ended by a null
// byte. A single entry named "s" takes 4 + 4 + 2 = 10 bytes, which is where the 10 in the offsets
// of later tests comes from.
std::string sysv_map(const std::vector<std::pair<std::string, uint32_t>> &entries) {
  std::string data = be32(static_cast<uint32_t>(entries.size()));
  for (auto &entry : entries) data += be32(entry.second);
  for (auto &entry : entries) data += entry.first + '\0';
  return data;
}

TEST_F(ArchiveTest, ReadsSystemVMapAndSkipsASecondOne) {
  // map at 8, second map after it, then a.o.
  std::string second = member("/", be32(0));
  std::string first_data = sysv_map({{"alpha", 0}, {"bet", 0}});
  // The member's offset depends on the length of the map that holds it, so the map is built once
  // with zeros to be measured and again with the real value. Offset words have a fixed width, so
  // the length stays the same: 8 + 60 + 22 + 64 = 154. The sizes are even, so no pad bytes need
  // counting.
  uint32_t a_offset = static_cast<uint32_t>(8 + 60 + first_data.size() + second.size());
  first_data = sysv_map({{"alpha", a_offset}, {"bet", a_offset}});
  tarn_descriptor *archive =
      archive_of(MAGIC + member("/", first_data) + second + member("a.o/", "MOCKOBJ\nG alpha\n"));
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(archive->has_symbol_map);
  std::vector<std::string> names;
  tarn_map_entry *entry;
  for (long i = tarn_symbol_map_next(archive, -1, &entry); i >= 0;
       i = tarn_symbol_map_next(archive, i, &entry)) {
    names.push_back(entry->name);
    EXPECT_EQ(entry->file_offset, a_offset);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "bet"}));
  // The index counts map entries, not members: entry 1 is "bet", which lies in a.o, the only
  // member. The walk must then return the same descriptor, which also shows that it starts behind
  // the second map. Index 2 equals the entry count and is out of range.
  tarn_descriptor *a = archive->target->member_at_index(archive, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->file_name, "a.o");
  EXPECT_EQ(tarn_next_archive_member(archive, nullptr), a);
  EXPECT_EQ(archive->target->member_at_index(archive, 2), nullptr);
}

// The BSD layout: entry-array size, {name offset, member offset} pairs,
// string-area size, strings; words in the header byte order.
std::string bsd_map(const std::vector<std::pair<uint32_t, uint32_t>> &entries,
                    const std::string &strings) {
  // The leading word is a size in bytes and not a count; at 8 bytes a pair, two entries give 16.
  std::string data = le32(static_cast<uint32_t>(entries.size() * 8));
  for (auto &entry : entries) data += le32(entry.first) + le32(entry.second);
  return data + le32(static_cast<uint32_t>(strings.size())) + strings;
}

TEST_F(ArchiveTest, ReadsBsdMapInHeaderByteOrder) {
  // The length is given explicitly because the text contains null bytes, and a plain conversion
  // would stop after "one". The name "two" starts at offset 4, as the second pair says.
  std::string strings = std::string("one\0two\0", 8);
  std::string map_data = bsd_map({{0, 0}, {4, 0}}, strings);
  uint32_t a_offset = static_cast<uint32_t>(8 + 60 + map_data.size());
  map_data = bsd_map({{0, a_offset}, {4, a_offset}}, strings);
  for (const char *name : {"__.SYMDEF", "__.SYMDEF/"}) {
    tarn_descriptor *archive =
        archive_of(MAGIC + member(name, map_data) + member("a.o/", "MOCKOBJ\n"), &bsd_test_vector);
    ASSERT_NE(archive, nullptr);
    auto *record = tarn_archive_record_of(archive);
    ASSERT_EQ(record->map_count, 2u);
    EXPECT_STREQ(record->map_entries[1].name, "two");
    EXPECT_EQ(record->map_entries[1].file_offset, a_offset);
    EXPECT_STREQ(archive->target->member_at_index(archive, 0)->file_name, "a.o");
  }
}

TEST_F(ArchiveTest, ShortCountMapLayout) {
  // 2-byte count, 4-byte string size, strings, then the entries.
  std::string strings = std::string("f\0g\0", 4);
  // Each entry is a name offset followed by a member offset. The map takes 2 + 4 + 4 + 16 = 26
  // bytes whatever offset is passed, so map_data(0) can be used to measure it, and a.o starts at 8
  // + 60 + 26 = 94.
  auto map_data = [&](uint32_t offset) {
    char count[2];
    tarn_put_be16(2, count);
    return std::string(count, 2) + be32(4) + strings + be32(0) + be32(offset) + be32(2) +
           be32(offset);
  };
  uint32_t a_offset = static_cast<uint32_t>(8 + 60 + map_data(0).size());
  std::string path = file("short.a", MAGIC + member("/", map_data(a_offset)) + member("a.o/", "x"));
  tarn_descriptor *archive = open_under(path, &sysv_test_vector);
  ASSERT_NE(archive, nullptr);
  // The reader is called directly, without recognition, so the test prepares the state it works
  // on: a zeroed record from the descriptor's pool, whose cache tail points at the empty list's
  // head, and a stream placed at the map's header just behind the 8-byte magic.
  auto *record = static_cast<tarn_archive_record *>(
      tarn_pool_zalloc(archive, sizeof(tarn_archive_record)));
  record->member_cache_tail = &record->member_cache;
  archive->private_data = record;
  archive->format = TARN_FORMAT_ARCHIVE;
  tarn_io_seek(archive, 8, SEEK_SET);
  ASSERT_TRUE(tarn_read_short_count_map(archive));
  ASSERT_EQ(record->map_count, 2u);
  EXPECT_STREQ(record->map_entries[1].name, "g");
  // Reading the map must also leave the walk starting behind it, or the map would be returned as
  // the first member.
  EXPECT_STREQ(tarn_next_archive_member(archive, nullptr)->file_name, "a.o");
  tarn_close_descriptor(archive);
}

// What the archive recognizer of the test vector says of the bytes: its
// error, or TARN_ERR_NONE when it takes them.
tarn_error_code probe_reason(const std::string &path) {
  tarn_descriptor *d = open_under(path, &sysv_test_vector);
  if (!d) return TARN_ERR_INVALID_CODE;
  // Calls the recognizer directly because tarn_probe_format reports only TARN_ERR_NOT_RECOGNIZED
  // for these failures and hides the reason. The format is set by hand for the same purpose, and
  // the error is cleared so that an old one cannot pass for the result.
  d->format = TARN_FORMAT_ARCHIVE;
  tarn_record_error(TARN_ERR_NONE);
  const tarn_target_vector *result = tarn_archive_probe(d);
  // The error is saved before the descriptor is closed, since closing may replace it.
  tarn_error_code error = result ? TARN_ERR_NONE : tarn_last_error();
  if (!result) EXPECT_EQ(d->private_data, nullptr);
  tarn_close_descriptor(d);
  return error;
}

TEST_F(ArchiveTest, MapPromisesTheFirstMembersFormat) {
  // The map data is 10 bytes long, so the first member's header is at 8 + 60 + 10 = 78. The
  // "OTHEROBJ" member is recognised under other_test_vector and not under the vector that is
  // reading the archive, and that mismatch is what breaks the promise.
  std::string map_data = sysv_map({{"s", 8 + 60 + 10}});
  std::string other = MAGIC + member("/", map_data) + member("o.o/", "OTHEROBJ\n");
  EXPECT_EQ(probe_reason(file("other.a", other)), TARN_ERR_WRONG_MEMBER_FORMAT);
  // Without the map, and with a first member that is no object, it is taken.
  EXPECT_NE(archive_of(MAGIC + member("o.o/", "OTHEROBJ\n")), nullptr);
  EXPECT_NE(archive_of(MAGIC + member("/", map_data) + member("t.txt/", "text\n")), nullptr);
  EXPECT_NE(archive_of(MAGIC + member("/", be32(0))), nullptr);
}

// Recognition through a list asks every vector; each that takes the
// archive opens its first member to check the map's promise. Two vectors
// that both take it leave the archive ambiguous, and none of the members
// they opened may outlive the descriptor (the test build's leak checker
// watches).
TEST_F(ArchiveTest, AmbiguousRecognitionClosesTheMembersOfEveryMatch) {
  std::string map_data = sysv_map({{"s", 8 + 60 + 10}});
  tarn_descriptor *d = tarn_open_for_read(
      file("both.a", MAGIC + member("/", map_data) + member("t.txt/", "text\n")).c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  // Both vectors use the same archive slots, so each of them accepts these bytes. The list ends
  // with a null pointer.
  const tarn_target_vector *const both[] = {&sysv_test_vector, &other_test_vector, nullptr};
  EXPECT_FALSE(_tarn_probe_format_over(d, TARN_FORMAT_ARCHIVE, nullptr, both));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_AMBIGUOUS);
  EXPECT_EQ(d->private_data, nullptr);
  tarn_close_descriptor(d);
}

TEST_F(ArchiveTest, NotAnArchive) {
  // One byte short of the 8-byte magic; the second file has the full length but one wrong letter.
  tarn_descriptor *d = open_under(file("x", "!<arch>"), &sysv_test_vector);
  EXPECT_FALSE(tarn_probe_format(d, TARN_FORMAT_ARCHIVE));
  tarn_close_descriptor(d);
  d = open_under(file("y", "!<arcx>\n"), &sysv_test_vector);
  EXPECT_FALSE(tarn_probe_format(d, TARN_FORMAT_ARCHIVE));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
  EXPECT_EQ(d->private_data, nullptr);
  tarn_close_descriptor(d);
}

// Each corrupted archive fails at recognition (probe) or when its first
// member is opened (walk), with the library's error.
struct corrupt_case {
  const char *what;
  std::string bytes;
  // Selects how the error is checked: through probe_reason when true, otherwise after asking the
  // opened archive for its first member.
  bool fails_at_probe;
  tarn_error_code error;
};

TEST_F(ArchiveTest, CorruptedArchivesGetTheLibrarysError) {
  std::string good = member("a.o/", "abcd");
  // An 8-byte member that claims 1000 symbols, whose offsets alone would need 4000 bytes.
  std::string big_count = be32(1000) + be32(8);
  // Several values sit on a limit. The count 0x40000001 times 4 wraps to 4 in 32 bits, so a check
  // done in that width would accept it. The 16-byte BSD map has only 12 bytes left after its size
  // word. The table "a.o/\n" holds 5 bytes, so "/5" is the first offset outside it. The last row
  // is a valid empty archive, kept here to tell a normal end from damage.
  const corrupt_case cases[] = {
      {"map count larger than its member", MAGIC + member("/", big_count) + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"map count with no room for it", MAGIC + member("/", be32(0x40000001)) + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"map member shorter than a count", MAGIC + member("/", "ab") + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"map names fewer than its count",
       MAGIC + member("/", be32(2) + be32(8) + be32(8) + "x") + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"BSD map of 16 bytes claiming two entries",
       MAGIC + member("__.SYMDEF", le32(16) + std::string(12, '\0')) + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"BSD map name offset past its strings",
       MAGIC + member("__.SYMDEF", le32(8) + le32(99) + le32(8) + le32(2) + "a") + good, true,
       TARN_ERR_WRONG_FORMAT},
      {"64-bit map", MAGIC + member("/SYM64/", be32(0)) + good, true, TARN_ERR_WRONG_FORMAT},
      {"map running past the end of the file", MAGIC + header("/", "500") + be32(0), true,
       TARN_ERR_WRONG_FORMAT},
      {"long-name table running past the end", MAGIC + header("//", "99") + "a.o/\n", true,
       TARN_ERR_WRONG_FORMAT},
      {"long-name offset past the table", MAGIC + member("//", "a.o/\n") + member("/5", "x"),
       false, TARN_ERR_MALFORMED_ARCHIVE},
      {"long-name offset that is no number", MAGIC + member("//", "a.o/\n") + member("/x", "x"),
       false, TARN_ERR_MALFORMED_ARCHIVE},
      {"long-name offset that overflows",
       MAGIC + member("//", "a.o/\n") + member("/999999999999999", "x"), false,
       TARN_ERR_MALFORMED_ARCHIVE},
      {"#1/ length larger than the member", MAGIC + header("#1/20", "10") + "0123456789", false,
       TARN_ERR_MALFORMED_ARCHIVE},
      {"negative size", MAGIC + header("a.o/", "-4") + "abcd", false, TARN_ERR_MALFORMED_ARCHIVE},
      {"size that is no number", MAGIC + header("a.o/", "4x") + "abcd", false,
       TARN_ERR_MALFORMED_ARCHIVE},
      {"blank size", MAGIC + header("a.o/", "") + "abcd", false, TARN_ERR_MALFORMED_ARCHIVE},
      {"bad trailer", MAGIC + header("a.o/", "4", "0", "0", "0", "644", "``") + "abcd", false,
       TARN_ERR_MALFORMED_ARCHIVE},
      {"member running past the end", MAGIC + header("a.o/", "4000000000") + "abcd", false,
       TARN_ERR_TRUNCATED},
      {"truncated header", MAGIC + header("a.o/", "4").substr(0, 30), false,
       TARN_ERR_TRUNCATED},
      {"no member after the magic", MAGIC, false, TARN_ERR_NO_MORE_MEMBERS},
  };
  for (const corrupt_case &c : cases) {
    SCOPED_TRACE(c.what);
    tarn_record_error(TARN_ERR_NONE);
    tarn_descriptor *archive = archive_of(c.bytes);
    if (c.fails_at_probe) {
      EXPECT_EQ(archive, nullptr);
      EXPECT_EQ(tarn_last_error(), TARN_ERR_NOT_RECOGNIZED);
      // The reason, as the archive vector's own recognizer gives it.
      EXPECT_EQ(probe_reason(scratch_path("in.a")), c.error);
    } else {
      ASSERT_NE(archive, nullptr);
      EXPECT_EQ(tarn_next_archive_member(archive, nullptr), nullptr);
      EXPECT_EQ(tarn_last_error(), c.error);
    }
  }
}

TEST_F(ArchiveTest, MapEntryNamingNoMemberFails) {
  // The map is 16 bytes long and fills file offsets 68 to 83, so 81 points into the map itself,
  // where no header can be parsed, while 100000 is far past the end. The archive still opens,
  // because a bad offset is noticed only when its entry is followed.
  std::string map_data = sysv_map({{"x", 8 + 60 + 12 + 1}, {"y", 100000}});
  tarn_descriptor *archive = archive_of(MAGIC + member("/", map_data) + member("a.o/", "abcd"));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->target->member_at_index(archive, 0), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_MALFORMED_ARCHIVE);
  EXPECT_EQ(archive->target->member_at_index(archive, 1), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MORE_MEMBERS);
}

// The file is readable but was never recognised as an archive, so the walk has to refuse it before
// it looks for members.
TEST_F(ArchiveTest, WalkRefusesOutputsAndNonArchives) {
  tarn_descriptor *d = open_under(file("plain", "MOCKOBJ\n"), &sysv_test_vector);
  EXPECT_EQ(tarn_next_archive_member(d, nullptr), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  tarn_close_descriptor(d);
}

// Formats each map entry like the lines llvm_nm_armap returns, so that two maps can be compared as
// plain vectors, order included. An entry whose member cannot be opened shows "?" and fails the
// comparison without dereferencing null.
std::vector<std::string> armap_of_tarn(tarn_descriptor *archive) {
  std::vector<std::string> map;
  tarn_map_entry *entry;
  for (long i = tarn_symbol_map_next(archive, -1, &entry); i >= 0;
       i = tarn_symbol_map_next(archive, i, &entry)) {
    tarn_descriptor *m = archive->target->member_at_index(archive, uint32_t(i));
    map.push_back(std::string(entry->name) + " in " + (m ? m->file_name : "?"));
  }
  return map;
}

TEST_F(ArchiveTest, ReadsWhatLlvmArWrites) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"odd.txt", "seven!\n"},
      {"a_name_longer_than_fifteen.txt", "long name\n"},
      {"empty.txt", ""},
      {"another_long_member_name.dat", std::string(9000, 'z')},
  };
  std::string list;
  // The order on the command line becomes the order of the members, so the index loop below can
  // compare with inputs directly, and the object, added last, is members.back().
  for (auto &[name, data] : inputs) list += " " + file(name, data);
  std::string object = path_for("code.o");
  // Defines global, common and weak symbols, so that the map compared below covers more than one
  // kind.
  ASSERT_TRUE(assemble(object, ".globl f\nf: nop\n.data\n.globl d\nd: .long 1\n"
                                     ".comm c,4\n.weak w\nw: nop\n"));
  std::string object_bytes = read_whole_file(object);
  std::string archive_path = path_for("llvm.a");
  int status = -1;
  run("llvm-ar rcs " + archive_path + list + " " + object, &status);
  ASSERT_EQ(status, 0);

  tarn_descriptor *archive = open_archive(archive_path);
  ASSERT_NE(archive, nullptr);
  std::vector<member_view> members = walk(archive);
  ASSERT_EQ(members.size(), inputs.size() + 1);
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(members[i].name, inputs[i].first);
    EXPECT_EQ(members[i].data, inputs[i].second);
  }
  EXPECT_EQ(members.back().data, object_bytes);
  EXPECT_EQ(armap_of_tarn(archive), llvm_nm_armap(archive_path));
  // llvm_nm_armap returns an empty list when the tool prints no map, and two empty maps would
  // compare equal; this makes sure there was something to compare.
  EXPECT_FALSE(armap_of_tarn(archive).empty());
}

const char LIBC[] = "/usr/powerpc-linux-gnu/lib/libc.a";

TEST_F(ArchiveTest, ReadsTheCLibraryArchive) {
  if (access(LIBC, R_OK) != 0) GTEST_SKIP() << LIBC << " is not installed";
  // The path goes straight to open_archive and must not be registered through path_for, because
  // TearDown deletes every path in files_.
  tarn_descriptor *archive = open_archive(LIBC, elf_archive_vector());
  ASSERT_NE(archive, nullptr) << tarn_error_text(tarn_last_error());
  std::istringstream listing(run(std::string("llvm-ar t ") + LIBC));
  std::vector<std::string> names;
  for (std::string line; std::getline(listing, line);) names.push_back(line);
  // Guards against an empty or cut-off listing, which would make the comparison below meaningless.
  ASSERT_GT(names.size(), 1000u);

  size_t index = 0;
  tarn_descriptor *m = tarn_next_archive_member(archive, nullptr);
  for (; m; m = tarn_next_archive_member(archive, m), ++index) {
    // Stops before names is read out of range if the walk returns more members than llvm-ar
    // listed; the count check after the loop catches a walk that ends early.
    ASSERT_LT(index, names.size());
    ASSERT_EQ(m->file_name, names[index]);
    char elf_magic[4];
    ASSERT_EQ(tarn_io_seek(m, 0, SEEK_SET), 0);
    ASSERT_EQ(tarn_io_read(elf_magic, 4, m), 4u) << names[index];
    EXPECT_EQ(std::string(elf_magic, 4), "\177ELF") << names[index];
  }
  EXPECT_EQ(tarn_last_error(), TARN_ERR_NO_MORE_MEMBERS);
  EXPECT_EQ(index, names.size());
  EXPECT_EQ(armap_of_tarn(archive), llvm_nm_armap(LIBC));
}

TEST_F(ArchiveTest, CLibraryMembersAreElf32Powerpc) {
  if (access(LIBC, R_OK) != 0) GTEST_SKIP() << LIBC << " is not installed";
  tarn_descriptor *archive = open_archive(LIBC, elf_archive_vector());
  ASSERT_NE(archive, nullptr);
  tarn_descriptor *first = tarn_next_archive_member(archive, nullptr);
  ASSERT_NE(first, nullptr);
  for (tarn_descriptor *m = first; m; m = tarn_next_archive_member(archive, m)) {
    ASSERT_TRUE(tarn_probe_format(m, TARN_FORMAT_OBJECT)) << m->file_name;
    // Compared by name and not by address, since elf_archive_vector may have returned a copy of
    // the vector.
    EXPECT_STREQ(m->target->name, "elf32-powerpc") << m->file_name;
  }
}

}  // namespace
}  // namespace archive_test
