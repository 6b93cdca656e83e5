// Writing archives: header fields, member names and the long-name table,
// pad bytes, both symbol-map layouts, read back by the library and checked
// with llvm-ar and llvm-nm.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "archive_fixture.h"

namespace archive_test {
namespace {

// Eight bytes long, so the first member header of an archive starts at offset 8.
const std::string MAGIC = "!<arch>\n";
// Twenty characters are more than the 15 that fit in a name field beside the closing slash, so a
// member of this name needs the long-name table, or a cut in traditional format.
const std::string NAME20 = "twenty_char_name.ooo";

// A header is 60 bytes: name 16, date 12, owner 6, group 6, mode 8, size 10 and a two-byte
// terminator. Field offsets within it are therefore 0, 16, 28, 34, 40, 48 and 58. An offset past
// the end of the archive makes substr throw, while a header cut short comes back shorter and fails
// the comparison.
std::string header_at(const std::string &archive, size_t offset) {
  return archive.substr(offset, 60);
}

// Mode and time are set on the file first, because the header is built from what the file system
// reports and both must have known values to be compared exactly.
TEST_F(ArchiveTest, HeadersFromFilesHaveExactFields) {
  std::string path = file("seven.o", "1234567");
  chmod(path.c_str(), 0640);
  struct utimbuf times = {1234567890, 1234567890};
  utime(path.c_str(), &times);
  tarn_descriptor *out = tarn_open_for_write(path_for("h.a").c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  out->target = &sysv_test_vector;
  ASSERT_TRUE(tarn_declare_format(out, TARN_FORMAT_ARCHIVE));
  tarn_member_header_record *record = tarn_member_header_from_file(out, path.c_str(), nullptr);
  ASSERT_NE(record, nullptr);
  char expected[61];
  // The widths add up to 60 and the buffer has one more byte for the NUL. The mode is octal and
  // carries the file-type bits, so 0640 on a regular file becomes 100640. The name field is
  // expected blank: filling it is a separate step, done by the placement functions that
  // NamePlacement checks.
  snprintf(expected, sizeof expected, "%-16s%-12s%-6u%-6u%-8s%-10s`\n", "", "1234567890",
           unsigned(getuid()), unsigned(getgid()), "100640", "7");
  EXPECT_EQ(std::string(record->header, 60), expected);
  EXPECT_EQ(record->size, 7u);
  // A file that cannot be examined gives a null record and the system-call error, which is read
  // before another library call can replace it.
  EXPECT_EQ(tarn_member_header_from_file(out, "/nonexistent/file", nullptr), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_SYSTEM_CALL);
  tarn_close_without_writing(out);
}

// The size field has ten characters, so 9999999999 is the largest size it can state. One byte more
// must be refused with an error, since a cut number would give readers a wrong size and lose them
// the next header.
TEST_F(ArchiveTest, SizeTooWideForItsFieldIsTooBig) {
  std::string path = path_for("huge");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Eleven digits: sparse, so no disk is used.
  if (ftruncate(fd, 10000000000LL) != 0) {
    // The skip returns from the test at once, so the descriptor has to be closed before it.
    close(fd);
    GTEST_SKIP() << "no sparse files here";
  }
  close(fd);
  tarn_descriptor *out = tarn_open_for_write(path_for("huge.a").c_str(), nullptr);
  out->target = &sysv_test_vector;
  ASSERT_TRUE(tarn_declare_format(out, TARN_FORMAT_ARCHIVE));
  EXPECT_EQ(tarn_raw_member_header_from_file(out, path.c_str()), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TOO_BIG);
  tarn_close_without_writing(out);
}

// Each row places one file name into a blank header under the given flags and compares the whole
// name field, padding included. The functions are called directly, so no archive is written and
// the output descriptor only supplies the target and the flags.
TEST_F(ArchiveTest, NamePlacement) {
  using place_fn = void (*)(tarn_descriptor *, const char *, char *);
  struct row {
    place_fn place;
    uint32_t flags;
    const char *file_name;
    // Directories and a drive prefix are dropped first. A name of up to 15 characters gets a
    // closing slash; with one of 16 the keeping function leaves the field blank, so that a table
    // reference can go there, unless the traditional flag makes it cut. Clipping
    // a_long_name_of_it.o keeps its first 15 characters, while the variant that keeps the suffix
    // puts .o over the last two of those, giving a_long_name_o.o and its slash.
    const char *field;  // the 16-byte name field after placement
  };
  constexpr uint32_t TRAD = TARN_TRADITIONAL_FORMAT;
  const place_fn keep = tarn_dont_truncate_arname;
  const place_fn clip = tarn_clip_member_name;
  const place_fn clip_o = tarn_clip_member_name_keep_o;
  const row rows[] = {
      {keep,   0,    "dir/a.o",             "a.o/            "},
      {keep,   0,    "c:x\\y.o",            "y.o/            "},
      {keep,   0,    "c:z.o",               "z.o/            "},
      {keep,   0,    "fifteen_chars.o",     "fifteen_chars.o/"},
      {keep,   0,    "sixteen_chars_.o",    "                "},
      {keep,   TRAD, "sixteen_chars_.o",    "sixteen_chars_. "},
      {clip,   0,    "abc",                 "abc/            "},
      {clip,   0,    "a_long_name_of_it.o", "a_long_name_of_ "},
      {clip_o, 0,    "a_long_name_of_it.o", "a_long_name_o.o/"},
  };
  tarn_descriptor *out = tarn_open_for_write(path_for("n.a").c_str(), nullptr);
  out->target = &sysv_test_vector;
  for (const row &r : rows) {
    SCOPED_TRACE(r.file_name);
    // The rows share one descriptor, so the flags are assigned afresh for each and the traditional
    // flag of one row does not reach the next.
    out->flags = r.flags;
    char header[60];
    // Placement need not touch all 16 bytes, and for the 16-character name it writes none. The
    // blanks set here are what the comparison then sees.
    memset(header, ' ', sizeof header);
    r.place(out, r.file_name, header);
    EXPECT_EQ(std::string(header, 16), r.field);
  }
  tarn_close_without_writing(out);
}

// Written without a symbol map, so the long-name table is the first thing after the magic. The
// offsets run on from there: 8 + 60 = 68 for the table's data, 68 + 22 = 90 for a.o, 90 + 60 + 8 =
// 158 for the long-named member, and 158 + 60 + 14 = 232 for the end.
TEST_F(ArchiveTest, WritesNamesPaddingAndLongNameTable) {
  std::vector<tarn_descriptor *> members = {
      input_member("a.o", "1234567"),
      input_member(NAME20, "MOCKOBJ\nG sym\n"),
  };
  std::string path = path_for("names.a");
  ASSERT_TRUE(write_archive(path, members, false));
  std::string bytes = read_whole_file(path);

  // Magic, "//" of 22 bytes, a.o with its pad byte, then the long name.
  ASSERT_EQ(bytes.substr(0, 8), MAGIC);
  EXPECT_EQ(header_at(bytes, 8).substr(0, 16), "//              ");
  EXPECT_EQ(header_at(bytes, 8).substr(48, 12), "22        `\n");
  // An entry is the name, a slash and a newline: 20 + 2 = 22 bytes, already even, so the table
  // takes no pad.
  EXPECT_EQ(bytes.substr(68, 22), NAME20 + "/\n");
  EXPECT_EQ(header_at(bytes, 90).substr(0, 16), "a.o/            ");
  EXPECT_EQ(bytes.substr(150, 8), "1234567\n");
  // The number after the slash is the byte offset of the name within the table's data, and this
  // name is the first there.
  EXPECT_EQ(header_at(bytes, 158).substr(0, 16), "/0              ");
  EXPECT_EQ(bytes.size(), 158u + 60 + 14);

  EXPECT_EQ(run("llvm-ar t " + path), "a.o\n" + NAME20 + "\n");
  // Only seven bytes come out: the newline that evens up a.o is outside the size its header
  // states.
  EXPECT_EQ(run("llvm-ar p " + path + " a.o"), "1234567");
  tarn_descriptor *archive = open_archive(path);
  ASSERT_NE(archive, nullptr);
  std::vector<member_view> read_back = walk(archive);
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_EQ(read_back[1].name, NAME20);
  EXPECT_EQ(read_back[1].data, "MOCKOBJ\nG sym\n");
}

// A member's pad byte is left out of its stated size, but the table's is counted in: 21 bytes of
// entries become 22 both in the data and in the size field.
TEST_F(ArchiveTest, OddLongNameTableIsPaddedInsideItsSize) {
  std::string odd_name = "a_name_of_19_chars.";  // 19 + "/\n" = 21 bytes of table
  tarn_descriptor *m = input_member(odd_name, "xy");
  std::string path = path_for("oddtable.a");
  ASSERT_TRUE(write_archive(path, {m}, false));
  std::string bytes = read_whole_file(path);
  EXPECT_EQ(header_at(bytes, 8).substr(48, 10), "22        ");
  EXPECT_EQ(bytes.substr(68, 22), odd_name + "/\n\n");
  // The extra newline at the end of the table must not be taken for part of a name.
  EXPECT_EQ(run("llvm-ar t " + path), odd_name + "\n");
}

// The cut name fills the name maximum and is followed by the pad character.
TEST_F(ArchiveTest, TraditionalFormatCutsNamesAndWritesNoTable) {
  tarn_descriptor *m = input_member(NAME20, "x");
  std::string path = path_for("trad.a");
  ASSERT_TRUE(write_archive(path, {m}, false, &sysv_test_vector, TARN_TRADITIONAL_FORMAT));
  std::string bytes = read_whole_file(path);
  EXPECT_EQ(header_at(bytes, 8).substr(0, 16), NAME20.substr(0, 15) + "/");
  // One byte of contents and its pad follow the header. The total leaves no room for a table, so
  // the cut name is all that remains of the long one.
  EXPECT_EQ(bytes.size(), 8u + 60 + 2);
}

// A map is asked for in both cases, as the flag is left at its default. With no members the
// archive is the bare magic, and with a text file alone its own header comes straight after the
// magic, where a map would otherwise stand.
TEST_F(ArchiveTest, EmptyListOrNoObjectGivesNoMap) {
  std::string empty = path_for("empty.a");
  ASSERT_TRUE(write_archive(empty, {}));
  EXPECT_EQ(read_whole_file(empty), MAGIC);
  std::string text = path_for("text.a");
  ASSERT_TRUE(write_archive(text, {input_member("t.txt", "text")}));
  EXPECT_EQ(read_whole_file(text).substr(8, 16), "t.txt/          ");
}

// The failure must reach the caller as an invalid operation. The descriptor was opened here and is
// not among the fixture's inputs, so the test closes it itself, and only after the error has been
// read.
TEST_F(ArchiveTest, MemberOpenForWritingIsRefused) {
  tarn_descriptor *w = tarn_open_for_write(path_for("w.o").c_str(), nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(write_archive(path_for("bad.a"), {w}));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  tarn_close_without_writing(w);
}

// Global, weak and common symbols are listed; local and undefined ones are not. Entries follow
// member order, then symbol order within a member. The text file and the object with only a local
// symbol add no entry, yet both stay in the archive as members.
TEST_F(ArchiveTest, SystemVMapNamesWhatEachObjectDefines) {
  std::vector<tarn_descriptor *> members = {
      input_member("t.txt", "text!"),
      input_member("one.o", "MOCKOBJ\nG alpha\nL hidden\nU needed\nW weakling\n"),
      input_member(NAME20, "MOCKOBJ\nC common_one\nG beta\n"),
      input_member("none.o", "MOCKOBJ\nL only_local\n"),
      input_member("two.o", "MOCKOBJ\nG gamma\n"),
  };
  std::string path = path_for("map.a");
  ASSERT_TRUE(write_archive(path, members));

  std::vector<std::string> expected = {
      "alpha in one.o", "weakling in one.o", "common_one in " + NAME20, "beta in " + NAME20,
      "gamma in two.o"};
  EXPECT_EQ(llvm_nm_armap(path), expected);
  std::string listing = run("llvm-ar t " + path);
  EXPECT_EQ(listing, "t.txt\none.o\n" + NAME20 + "\nnone.o\ntwo.o\n");

  close_inputs();
  tarn_descriptor *archive = open_archive(path);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> map;
  tarn_map_entry *entry;
  // Iteration starts from -1 and ends at a negative result. The index that comes back is that of a
  // map entry, and member_at_index takes this same index to find the member defining the symbol.
  for (long i = tarn_symbol_map_next(archive, -1, &entry); i >= 0;
       i = tarn_symbol_map_next(archive, i, &entry))
    map.push_back(std::string(entry->name) + " in " +
                  archive->target->member_at_index(archive, uint32_t(i))->file_name);
  EXPECT_EQ(map, expected);
  std::vector<member_view> read_back = walk(archive);
  ASSERT_EQ(read_back.size(), 5u);
  EXPECT_EQ(read_back[0].data, "text!");
  EXPECT_EQ(read_back[4].data, "MOCKOBJ\nG gamma\n");
}

// A map is a four-byte count, a four-byte offset for each symbol, then the names with their NULs.
// As with the long-name table, a pad byte is counted in the size field.
TEST_F(ArchiveTest, SystemVMapSizeAndPad) {
  struct row {
    std::string symbols;
    const char *size_field;
    size_t pad_bytes;
  };
  // Three names of 10 bytes with their NULs: 4 + 12 + 10; of 11 bytes: 27,
  // padded to 28.
  const row rows[] = {
      {"G ab\nG cd\nG efg\n", "26        ", 0},
      {"G ab\nG cd\nG efgh\n", "28        ", 1},
  };
  for (const row &r : rows) {
    tarn_descriptor *m = input_member("s.o", "MOCKOBJ\n" + r.symbols);
    std::string path = path_for("size.a");
    ASSERT_TRUE(write_archive(path, {m}));
    std::string bytes = read_whole_file(path);
    EXPECT_EQ(header_at(bytes, 8).substr(0, 16), "/               ");
    // Owner, group and mode side by side, 6 + 6 + 8 characters: the map comes from no file, so all
    // three are zero.
    EXPECT_EQ(header_at(bytes, 8).substr(28, 20), "0     0     0       ");
    EXPECT_EQ(header_at(bytes, 8).substr(48, 10), r.size_field);
    // stoul stops at the first blank, so the padded field can be converted as it stands.
    uint32_t data_size = uint32_t(std::stoul(r.size_field));
    EXPECT_EQ(bytes.substr(68, 4), be32(3));
    // Every entry names s.o, the member right after the map.
    EXPECT_EQ(bytes.substr(72, 4), be32(8 + 60 + data_size));
    EXPECT_EQ(header_at(bytes, 8 + 60 + data_size).substr(0, 4), "s.o/");
    // The map is padded with a zero byte, unlike the long-name table and the members, which take a
    // newline.
    if (r.pad_bytes) EXPECT_EQ(bytes[8 + 60 + data_size - 1], '\0');
    close_inputs();
  }
}

// The map stands before everything it points to, so its offsets must allow for its own size, the
// name table and the pads. Here the map data is 4 + 12 + 7 = 23, padded to 24, and the table
// follows at 92. Its 60 + 22 bytes put seven.o at 174, then come odd.txt at 246, the long-named
// object at 314 and last.o at 388.
TEST_F(ArchiveTest, OffsetsCountPadBytesAndTheLongNameTable) {
  std::vector<tarn_descriptor *> members = {
      input_member("seven.o", "MOCKOBJ\nG a\n"),  // 12 bytes
      input_member("odd.txt", "1234567"),
      input_member(NAME20, "MOCKOBJ\nG bb\n"),  // 13 bytes
      input_member("last.o", "MOCKOBJ\nG c\n"),
  };
  std::string path = path_for("offsets.a");
  ASSERT_TRUE(write_archive(path, members));
  close_inputs();
  tarn_descriptor *archive = open_archive(path);
  ASSERT_NE(archive, nullptr);
  auto *record = tarn_archive_record_of(archive);
  ASSERT_EQ(record->map_count, 3u);
  std::string bytes = read_whole_file(path);
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t offset = record->map_entries[i].file_offset;
    // The terminator fills the last two bytes of a header, so an offset wrong by even one byte,
    // such as a forgotten pad, fails here.
    EXPECT_EQ(bytes.substr(offset + 58, 2), "`\n");
    EXPECT_EQ(bytes.substr(offset + 60, 8), "MOCKOBJ\n");
  }
  EXPECT_EQ(llvm_nm_armap(path),
            (std::vector<std::string>{"a in seven.o", "bb in " + NAME20, "c in last.o"}));
}

// The old map comes first in the member list and must vanish, with the new map built from the
// remaining object alone.
TEST_F(ArchiveTest, LeadingOldMapMemberIsDropped) {
  // As the archiver gives it a file extracted from an old archive.
  file("__.SYMDEF", "stale");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(scratch_dir().c_str()), 0);
  static const std::string old_name = "__.SYMDEF";
  // The descriptor gets the bare name, with no directory in front. That is why the test moves into
  // the scratch directory first: the file has to be found under exactly this name.
  tarn_descriptor *old_map = open_under(old_name, &sysv_test_vector);
  inputs_.push_back(old_map);
  std::string path = path_for("drop.a");
  // The result is kept rather than asserted at once. A failing assertion would leave the test
  // here, and the working directory would stay changed for the tests that follow.
  bool written = write_archive(path, {old_map, input_member("k.o", "MOCKOBJ\nG k\n")});
  ASSERT_EQ(chdir(here), 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(run("llvm-ar t " + path), "k.o\n");
}

TEST_F(ArchiveTest, CopiesMembersOfAnotherArchiveAsTheyWere) {
  // Members from an llvm-ar archive (long names, a "#1/" name from a BSD
  // one) written into a new archive read back byte for byte.
  std::string a = file("first_long_member_name.txt", "first\n");
  std::string b = file("b.txt", "odd");
  std::string sysv_format = path_for("src.a");
  std::string bsd = path_for("src-bsd.a");
  int status = -1;
  run("llvm-ar rc " + sysv_format + " " + a + " " + b, &status);
  ASSERT_EQ(status, 0);
  run("llvm-ar rc --format=bsd " + bsd + " " + a + " " + b, &status);
  ASSERT_EQ(status, 0);
  for (const std::string &source : {sysv_format, bsd}) {
    SCOPED_TRACE(source);
    tarn_descriptor *in = open_archive(source);
    ASSERT_NE(in, nullptr);
    std::vector<tarn_descriptor *> members;
    // Passing null asks for the first member, and passing a member asks for the one after it. The
    // list is complete before writing starts.
    for (tarn_descriptor *m = tarn_next_archive_member(in, nullptr); m;
         m = tarn_next_archive_member(in, m))
      members.push_back(m);
    ASSERT_EQ(members.size(), 2u);
    std::string copy = path_for("copy.a");
    ASSERT_TRUE(write_archive(copy, members, false));
    // The archiver was given full paths but stores base names. The first has 26 characters, so the
    // copy needs a long-name table again, whichever way the source held the name.
    std::string names = a.substr(a.rfind('/') + 1) + "\n" + b.substr(b.rfind('/') + 1) + "\n";
    EXPECT_EQ(run("llvm-ar t " + copy), names);
    tarn_descriptor *back = open_archive(copy);
    ASSERT_NE(back, nullptr);
    std::vector<member_view> read_back = walk(back);
    ASSERT_EQ(read_back.size(), 2u);
    // In the BSD source the long name is stored in front of the contents and counted in the
    // member's size. It must not turn up as part of the data once copied.
    EXPECT_EQ(read_back[0].data, "first\n");
    EXPECT_EQ(read_back[1].data, "odd");
    EXPECT_EQ(run("llvm-ar p " + copy + " " + b.substr(b.rfind('/') + 1)), "odd");
  }
}

// In this layout the map holds the byte length of its entries, the entries as pairs of name offset
// and member offset, the byte length of the names, then the names. All numbers are little-endian
// with this vector. The size is 4 + 3 * 8 + 4 + 10 = 42, so the first member stands at 8 + 60 + 42
// = 110.
TEST_F(ArchiveTest, BsdMapLayoutRoundTrip) {
  std::vector<tarn_descriptor *> members = {
      input_member("p.o", "MOCKOBJ\nG pp\nG q\n", &bsd_test_vector),
      input_member("r.o", "MOCKOBJ\nG rrr\n", &bsd_test_vector),
  };
  std::string path = path_for("bsd.a");
  ASSERT_TRUE(write_archive(path, members, true, &bsd_test_vector));
  std::string bytes = read_whole_file(path);
  EXPECT_EQ(header_at(bytes, 8).substr(0, 16), "__.SYMDEF       ");
  // 3 entries, strings "pp q rrr" of 9 bytes padded to 10.
  EXPECT_EQ(header_at(bytes, 8).substr(48, 10), "42        ");
  EXPECT_EQ(bytes.substr(68, 4), le32(24));
  EXPECT_EQ(bytes.substr(72, 8), le32(0) + le32(8 + 60 + 42));
  EXPECT_EQ(bytes.substr(80, 8), le32(3) + le32(8 + 60 + 42));
  // The contents of p.o are 17 bytes and take 18 with the pad, so r.o starts at 110 + 60 + 18 =
  // 188. Its name begins at 5, after pp and q with their NULs.
  EXPECT_EQ(bytes.substr(88, 8), le32(5) + le32(8 + 60 + 42 + 60 + 18));
  EXPECT_EQ(bytes.substr(96, 4), le32(10));
  // The length is given explicitly because the NULs inside would otherwise end the string after
  // pp.
  EXPECT_EQ(bytes.substr(100, 10), std::string("pp\0q\0rrr\0\0", 10));
  // The map's date is later than the file's own modification time.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GT(std::stol(header_at(bytes, 8).substr(16, 12)), long(st.st_mtime));

  close_inputs();
  tarn_descriptor *archive = open_archive(path, &bsd_test_vector);
  ASSERT_NE(archive, nullptr);
  auto *record = tarn_archive_record_of(archive);
  ASSERT_EQ(record->map_count, 3u);
  EXPECT_STREQ(record->map_entries[2].name, "rrr");
  // Index 2 is the third map entry, not a third member: the archive has only two.
  EXPECT_STREQ(archive->target->member_at_index(archive, 2)->file_name, "r.o");
  EXPECT_EQ(walk(archive).size(), 2u);
}

// Real assembled objects in place of the mock ones, with llvm-ar's archive of the same files as
// the reference. Listed are f, d, w, common_one and in_a_long_named_object; the plain label, the
// undefined reference and the local common symbol must stay out.
TEST_F(ArchiveTest, MapOfLlvmMcObjectsAgreesWithLlvmAr) {
  const std::string sources[] = {
      ".globl f\nf: nop\nlocal: nop\n.data\n.globl d\nd: .long undefined_one\n",
      ".weak w\nw: blr\n.comm common_one,8,4\n.local hidden\n.comm hidden,4\n",
      ".section .text.other,\"ax\"\n.globl in_a_long_named_object\nin_a_long_named_object: nop\n",
  };
  const std::string names[] = {"first.o", "second.o", "an_object_with_a_long_name.o"};
  std::vector<tarn_descriptor *> members;
  std::string list;
  for (int i = 0; i < 3; ++i) {
    const std::string &path = path_for(names[i]);
    ASSERT_TRUE(assemble(path, sources[i]));
    list += " " + path;
    tarn_descriptor *d = open_under(path, elf_archive_vector());
    inputs_.push_back(d);
    members.push_back(d);
  }
  // The probe reads the object and sets its flags, so it has to come before the flag check.
  // Stopping here tells an unreadable object apart from a badly written map.
  ASSERT_TRUE(tarn_probe_format(members[0], TARN_FORMAT_OBJECT));
  ASSERT_TRUE(members[0]->flags & TARN_HAS_SYMBOLS);
  std::string ours = path_for("ours.a");
  ASSERT_TRUE(write_archive(ours, members, true, elf_archive_vector()));
  std::string theirs = path_for("theirs.a");
  int status = -1;
  run("llvm-ar rcs " + theirs + list, &status);
  ASSERT_EQ(status, 0);

  std::vector<std::string> map = llvm_nm_armap(ours);
  EXPECT_EQ(map, llvm_nm_armap(theirs));
  // Two empty maps would also be equal, so the count is checked as well.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(run("llvm-ar t " + ours), run("llvm-ar t " + theirs));
  for (const std::string &name : names)
    EXPECT_EQ(run("llvm-ar p " + ours + " " + name), read_whole_file(scratch_path(name))) << name;
}

// The refresh is called directly on an archive opened for reading and writing, since the date is
// patched in place in the finished file.
TEST_F(ArchiveTest, BsdMapDateIsBroughtUpToDate) {
  std::string path = path_for("late.a");
  ASSERT_TRUE(write_archive(path, {input_member("l.o", "MOCKOBJ\nG l\n", &bsd_test_vector)},
                            true, &bsd_test_vector));
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  tarn_descriptor *d = tarn_fdopenr(path.c_str(), nullptr, fd);
  ASSERT_NE(d, nullptr);
  // Opened past the fixture's helper, so the vector is named here, before the probe.
  d->target = &bsd_test_vector;
  d->target_defaulted = false;
  ASSERT_TRUE(tarn_probe_format(d, TARN_FORMAT_ARCHIVE));
  auto *record = tarn_archive_record_of(d);
  // As if writing had taken so long that the file is newer than its map.
  record->map_timestamp = 0;
  // The date field of the first header: 8 bytes of magic, then 16 of name.
  record->map_date_position = 24;
  // False means the date was behind and has been rewritten, so the caller has to ask again, as the
  // rewrite itself touches the file. True means the date now stands ahead of the file's own time.
  EXPECT_FALSE(tarn_bsd_refresh_map_date(d));
  EXPECT_TRUE(tarn_bsd_refresh_map_date(d));
  // Copied out now, because the record belongs to the descriptor that is closed next.
  long expected = record->map_timestamp;
  tarn_archive_close_and_free(d);
  tarn_close_without_writing(d);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  std::string date = read_whole_file(path).substr(24, 12);
  EXPECT_EQ(std::stol(date), expected);
  EXPECT_EQ(expected, long(st.st_mtime) + 60);
}

}  // namespace
}  // namespace archive_test

namespace archive_test {
namespace {

// An archive held in memory: written into its buffer and read back from it,
// its members reading their bytes from the same buffer, and those members
// copied on into an archive on disk.
TEST_F(ArchiveTest, ArchiveHeldInMemory) {
  tarn_descriptor *memory = _tarn_new_descriptor();
  ASSERT_NE(memory, nullptr);
  memory->target = &sysv_test_vector;
  memory->file_name = "memory.a";
  ASSERT_TRUE(tarn_make_writable_in_memory(memory));
  ASSERT_TRUE(tarn_declare_format(memory, TARN_FORMAT_ARCHIVE));
  memory->has_symbol_map = true;
  tarn_descriptor *a = input_member("a.o", "MOCKOBJ\nG alpha\n");
  tarn_descriptor *b = input_member("b.o", "MOCKOBJ\nG beta\nU alpha\n");
  // The members are chained by hand, and the archive is given only the head of the chain.
  a->next_member = b;
  tarn_set_archive_first_member(memory, a);
  // This step writes the archive into the buffer and turns the same descriptor round for reading.
  // Format, map flag and member list therefore have to be set before it.
  ASSERT_TRUE(tarn_make_readable_in_memory(memory));
  memory->target = &sysv_test_vector;
  // The vector is named again for the reading side, before the probe takes the buffer as an
  // existing archive.
  memory->target_defaulted = false;
  ASSERT_TRUE(tarn_probe_format(memory, TARN_FORMAT_ARCHIVE));
  open_.push_back(memory);

  std::vector<member_view> members = walk(memory);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "a.o");
  EXPECT_EQ(members[0].data, "MOCKOBJ\nG alpha\n");
  EXPECT_EQ(members[1].data, "MOCKOBJ\nG beta\nU alpha\n");
  tarn_map_entry *entry;
  long first = tarn_symbol_map_next(memory, -1, &entry);
  ASSERT_GE(first, 0);
  EXPECT_STREQ(entry->name, "alpha");
  tarn_descriptor *defining = memory->target->member_at_index(memory, uint32_t(first));
  ASSERT_NE(defining, nullptr);
  // Found through the map rather than by walking, the member must still read its bytes from the
  // right place in the buffer.
  EXPECT_EQ(read_contents(defining), "MOCKOBJ\nG alpha\n");

  std::vector<tarn_descriptor *> copied;
  for (tarn_descriptor *m = tarn_next_archive_member(memory, nullptr); m;
       m = tarn_next_archive_member(memory, m))
    copied.push_back(m);
  const std::string &path = path_for("from-memory.a");
  ASSERT_TRUE(write_archive(path, copied));
  // The members still belong to the archive in memory, which stays open, so the links between them
  // are cleared once the copy is written.
  for (tarn_descriptor *m : copied) m->next_member = nullptr;
  members = walk(open_archive(path));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, "b.o");
  EXPECT_EQ(members[1].data, "MOCKOBJ\nG beta\nU alpha\n");
}

}  // namespace
}  // namespace archive_test
