/*
 * Checks how a descriptor is opened, written, closed and kept in memory, together with the flags,
 * sections, pool and debug links that hang on it. A test gets its descriptor from a scratch file,
 * a file descriptor, a stream or memory, changes its fields directly where needed, and gives it up
 * through one of two closes. tarn_close_descriptor runs the target's writer, which for the mock
 * needs a known format, while tarn_close_without_writing leaves the writer out. Failing calls
 * leave a code in tarn_last_error, which is read straight after the call because a later failure
 * replaces it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core-fixture.h"

namespace {

// Only the permission bits are kept: st_mode also holds the file type, which would spoil a
// comparison with a value such as 0755.
mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Writes a file with the mock vector and closes it marked executable.
mode_t close_executable(const std::string &path, mode_t umask_value, tarn_direction direction) {
  // Opening for write reuses an existing file in place, so a leftover from the previous call has
  // to go first.
  remove(path.c_str());
  tarn_descriptor *d = tarn_open_for_write(path.c_str(), "binary");
  EXPECT_NE(d, nullptr);
  d->target = &mock_big_vector;
  d->format = TARN_FORMAT_OBJECT;
  d->direction = direction;
  // For a descriptor open in both directions the setter's answer does not count; the bit is put in
  // by hand below, so the close sees it in either case.
  EXPECT_TRUE(tarn_set_descriptor_flags(d, TARN_EXECUTABLE) || direction == TARN_DIR_BOTH);
  d->flags |= TARN_EXECUTABLE;
  tarn_io_write("x", 1, d);
  tarn_io_flush(d);
  // Gives the file a known mode with no execute bits, so that those found afterwards can only come
  // from the close.
  chmod(path.c_str(), 0644);
  // The umask belongs to the whole process: it is changed just around the close, and put back
  // before anything else creates a file.
  mode_t old = umask(umask_value);
  EXPECT_TRUE(tarn_close_descriptor(d));
  umask(old);
  return mode_of(path);
}

}  // namespace

TEST(TarnOpen, FailuresSetTheirCodes) {
  EXPECT_EQ(tarn_open_for_read(scratch_path("does-not-exist").c_str(), "binary"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_SYSTEM_CALL);
  std::string path = write_scratch("plain", "abc");
  // The file exists and is readable here, so only the target name can be at fault.
  EXPECT_EQ(tarn_open_for_read(path.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_TARGET);
  // The parent directory was not created, so the file cannot be created either.
  EXPECT_EQ(tarn_open_for_write((scratch_path("no-dir") + "/x.o").c_str(), "binary"), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_SYSTEM_CALL);
  EXPECT_EQ(tarn_fdopenr(path.c_str(), "binary", -1), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_SYSTEM_CALL);
}

TEST(TarnOpen, EachKindOfOpeningGivesItsDirection) {
  std::string path = write_scratch("kinds", "0123456789");
  char buffer[4] = {};

  tarn_descriptor *named = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->direction, TARN_DIR_READ);
  EXPECT_TRUE(named->cacheable);
  EXPECT_STREQ(named->file_name, path.c_str());
  EXPECT_EQ(named->format, TARN_FORMAT_UNKNOWN);
  EXPECT_EQ(named->arch_info, &tarn_unknown_arch);
  EXPECT_EQ(tarn_io_read(buffer, 3, named), 3u);
  EXPECT_EQ(std::string(buffer, 3), "012");
  EXPECT_TRUE(tarn_close_without_writing(named));

  // The access mode of the open file decides the direction; the caller does not pass one.
  const struct {
    int flags;
    tarn_direction direction;
  } fd_cases[] = {{O_RDONLY, TARN_DIR_READ}, {O_WRONLY, TARN_DIR_WRITE}, {O_RDWR, TARN_DIR_BOTH}};
  for (const auto &c : fd_cases) {
    int fd = open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    tarn_descriptor *d = tarn_fdopenr(path.c_str(), "binary", fd);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->direction, c.direction);
    EXPECT_FALSE(d->cacheable);
    EXPECT_TRUE(d->opened_before);
    // Overwrites the first two of the ten bytes. The O_RDWR round that follows writes nothing, so
    // the check after the loop sees this change alone.
    if (c.direction == TARN_DIR_WRITE) EXPECT_EQ(tarn_io_write("AB", 2, d), 2u);
    EXPECT_TRUE(tarn_close_without_writing(d));
  }
  EXPECT_EQ(read_whole_file(path), "AB23456789");  // wrapping a descriptor never truncates

  FILE *f = fopen(path.c_str(), "rb");
  tarn_descriptor *streamed = tarn_open_stream_read(path.c_str(), "binary", f);
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->stream, f);
  EXPECT_EQ(streamed->direction, TARN_DIR_READ);
  EXPECT_FALSE(streamed->cacheable);
  // Offset 7 of ten bytes leaves exactly three to read.
  ASSERT_EQ(tarn_io_seek(streamed, 7, SEEK_SET), 0);
  EXPECT_EQ(tarn_io_read(buffer, 3, streamed), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_TRUE(tarn_close_without_writing(streamed));

  // The new descriptor takes its target from the template but not its format: memory_output leaves
  // that unknown, and the created one is already an object. It has no direction until it is made
  // readable or writable.
  tarn_descriptor *templ = memory_output(&mock_big_vector);
  tarn_descriptor *created = tarn_create_descriptor("made.o", templ);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->target, &mock_big_vector);
  EXPECT_EQ(created->direction, TARN_DIR_NONE);
  EXPECT_EQ(created->format, TARN_FORMAT_OBJECT);
  EXPECT_TRUE(tarn_close_without_writing(created));
  EXPECT_TRUE(tarn_close_without_writing(templ));
}

// Nothing is removed: an existing file is written where it is (a second
// name sees the new contents), and cut to them only when it is closed.
TEST(TarnOpen, WritingGoesOverAnExistingFileInPlace) {
  std::string full = write_scratch("full", "old contents");
  std::string full_link = scratch_path("full-link");
  // link() fails when the new name already exists, so one left by an earlier run is removed first.
  remove(full_link.c_str());
  // A hard link is a second name for the same file. Had the writer unlinked the old file and made
  // a new one, this name would still show "old contents" at the end.
  ASSERT_EQ(link(full.c_str(), full_link.c_str()), 0);
  std::string empty = write_scratch("empty", "");
  std::string empty_link = scratch_path("empty-link");
  remove(empty_link.c_str());
  ASSERT_EQ(link(empty.c_str(), empty_link.c_str()), 0);

  for (const std::string &path : {full, empty}) {
    tarn_descriptor *d = tarn_open_for_write(path.c_str(), "binary");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->direction, TARN_DIR_WRITE);
    EXPECT_TRUE(d->opened_before);
    // The file was opened as "binary"; the mock vector and a known format let the close below run
    // a writer that succeeds.
    d->target = &mock_big_vector;
    d->format = TARN_FORMAT_OBJECT;
    ASSERT_EQ(tarn_io_write("new", 3, d), 3u);
    // The three bytes have not reached the file yet, so the full one still starts with "old". For
    // the empty one substr(0, 3) is allowed and gives "", since position 0 equals the size.
    EXPECT_EQ(read_whole_file(path).substr(0, 3), path == full ? "old" : "");
    EXPECT_TRUE(tarn_close_descriptor(d));
    // The 12 bytes of "old contents" are cut to 3; without the cut the file would read "new
    // contents".
    EXPECT_EQ(read_whole_file(path), "new");
  }
  EXPECT_EQ(read_whole_file(full_link), "new");
  EXPECT_EQ(read_whole_file(empty_link), "new");
}

TEST(TarnClose, ExecutableOutputsGetTheExecuteBitsTheUmaskAllows) {
  std::string path = scratch_path("exe");
  // The close adds 0111 less the umask to the 0644 set before it: 022 takes away no execute bit,
  // giving 0755, while 077 leaves only the owner's, giving 0744. A descriptor open in both
  // directions keeps 0644.
  EXPECT_EQ(close_executable(path, 022, TARN_DIR_WRITE), 0755u);
  EXPECT_EQ(close_executable(path, 077, TARN_DIR_WRITE), 0744u);
  EXPECT_EQ(close_executable(path, 022, TARN_DIR_BOTH), 0644u);
}

TEST(TarnClose, AFailingWriterLeavesTheDescriptorOpen) {
  std::string path = scratch_path("unwritten");
  tarn_descriptor *d = tarn_open_for_write(path.c_str(), "binary");
  ASSERT_NE(d, nullptr);
  d->target = &mock_big_vector;  // format unknown: its writer refuses
  EXPECT_FALSE(tarn_close_descriptor(d));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  // After a failed close the caller still owns the descriptor and its stream, and has to release
  // them by the close that does not call the writer.
  EXPECT_NE(d->stream, nullptr);
  EXPECT_TRUE(tarn_close_without_writing(d));
}

TEST(TarnDescriptor, IdsCountUpInCreationOrderWithMembers) {
  tarn_descriptor *a = memory_output(&mock_big_vector);
  tarn_descriptor *m = _tarn_new_member_descriptor(a);
  tarn_descriptor *b = memory_output(&mock_big_vector);
  // Ids are compared with a's because descriptors made by earlier tests have already moved the
  // counter. Members draw from the same counter, so m falls between a and b.
  EXPECT_EQ(m->id, a->id + 1);
  EXPECT_EQ(b->id, a->id + 2);
  EXPECT_EQ(m->containing_archive, a);
  EXPECT_EQ(m->target, a->target);
  EXPECT_EQ(m->direction, TARN_DIR_READ);
  // The member is closed before the archive it points to.
  for (tarn_descriptor *d : {m, a, b}) tarn_close_without_writing(d);
}

TEST(TarnDescriptor, DisplayNameOfMembers) {
  tarn_descriptor *archive = _tarn_new_descriptor();
  archive->file_name = "lib.a";
  tarn_descriptor *member = _tarn_new_member_descriptor(archive);
  member->file_name = "b.o";
  EXPECT_STREQ(tarn_file_display_name(member), "lib.a(b.o)");
  EXPECT_STREQ(tarn_file_display_name(archive), "lib.a");
  // The full text is 307 characters, well beyond the earlier names, so the space for it has to
  // grow. The short name after it must show no remains of the long one.
  std::string long_name(300, 'n');
  member->file_name = long_name.c_str();
  EXPECT_EQ(std::string(tarn_file_display_name(member)), "lib.a(" + long_name + ")");
  member->file_name = "c.o";
  EXPECT_STREQ(tarn_file_display_name(member), "lib.a(c.o)");
  // Eight hex digits and the terminating NUL; shorter addresses are filled with zeros on the left.
  char address[9];
  tarn_format_address(member, address, 0x1234);
  EXPECT_STREQ(address, "00001234");
  tarn_close_without_writing(member);
  tarn_close_without_writing(archive);
}

TEST(TarnDescriptor, FlagsOutsideTheTargetAreStoredButRefused) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  EXPECT_FALSE(tarn_set_descriptor_flags(d, TARN_HAS_RELOCS));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);  // no format yet
  d->format = TARN_FORMAT_OBJECT;
  EXPECT_TRUE(tarn_set_descriptor_flags(d, TARN_HAS_RELOCS | TARN_HAS_SYMBOLS));
  // One flag the mock target does not offer fails the whole call, although TARN_HAS_RELOCS was
  // accepted just before.
  EXPECT_FALSE(tarn_set_descriptor_flags(d, TARN_HAS_RELOCS | TARN_DYNAMIC));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  // The word is stored; the in-memory mark stays whatever the word says.
  EXPECT_EQ(d->flags, TARN_HAS_RELOCS | TARN_DYNAMIC | TARN_IN_MEMORY);
  EXPECT_EQ(tarn_io_write("ok", 2, d), 2u);
  // Even a flag accepted earlier is refused once the descriptor is for reading.
  d->direction = TARN_DIR_READ;
  EXPECT_FALSE(tarn_set_descriptor_flags(d, TARN_HAS_RELOCS));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  tarn_close_without_writing(d);
}

// The ELF back ends say whether addresses are read sign-extended (PowerPC's
// are not); a format without a back end says nothing.
TEST(TarnDescriptor, BackendAddressFlag) {
  for (const tarn_target_vector *vector : {&tarn_elf32_powerpc_vec, &tarn_elf32_big_vec}) {
    tarn_descriptor *d = memory_output(vector);
    EXPECT_EQ(tarn_backend_address_flag(d), 0) << vector->name;
    tarn_close_without_writing(d);
  }
  tarn_descriptor *d = memory_output(&tarn_srec_vec);
  // -1 means that there is no answer, which keeps it apart from the 0 of a back end that answers
  // no.
  EXPECT_EQ(tarn_backend_address_flag(d), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_FALSE(tarn_use_alternate_machine_code(d, 1));
  tarn_close_without_writing(d);
}

TEST(TarnDescriptor, PoolBlocksAndRelease) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  char *first = static_cast<char *>(tarn_pool_alloc(d, 3));
  char *second = static_cast<char *>(tarn_pool_alloc(d, 0));
  char *third = static_cast<char *>(tarn_pool_zalloc(d, 16));
  // Blocks are handed out in steps of 8 bytes: 3 bytes take 8, and a request for 0 still takes 8,
  // so each block has an address of its own.
  EXPECT_EQ(second - first, 8);
  EXPECT_EQ(third - second, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(third[i], 0);
  // Releasing a block makes the next allocation start at its address again, so the old pointer
  // must not be used afterwards.
  tarn_pool_release(d, second);
  EXPECT_EQ(tarn_pool_alloc(d, 1), second);
  tarn_close_without_writing(d);
}

TEST(TarnDescriptor, SavedStateComesBackWhole) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  d->format = TARN_FORMAT_OBJECT;
  tarn_section *text = tarn_make_section(d, ".text");
  ASSERT_NE(text, nullptr);
  d->flags |= TARN_HAS_SYMBOLS;
  // Never read: only its address matters, as a value to recognise after the restore.
  int marker;
  d->private_data = &marker;

  tarn_saved_state state;
  // Saving moves the sections, flags and private data into the state and leaves the descriptor
  // bare for a trial. The in-memory mark stays, because the contents are still held in memory.
  ASSERT_TRUE(tarn_save_descriptor_state(d, &state));
  EXPECT_EQ(d->sections, nullptr);
  EXPECT_EQ(d->section_count, 0);
  EXPECT_EQ(d->flags, TARN_IN_MEMORY);
  EXPECT_EQ(d->private_data, nullptr);
  EXPECT_EQ(tarn_find_section(d, ".text"), nullptr);
  // The caller sets the mark itself, after the save and before the trial allocates anything more;
  // the restore clears it.
  state.pool_mark = tarn_pool_alloc(d, 8);
  ASSERT_NE(tarn_make_section(d, ".probe"), nullptr);

  tarn_restore_descriptor_state(d, &state);
  EXPECT_EQ(state.pool_mark, nullptr);
  EXPECT_EQ(d->sections, text);
  EXPECT_EQ(d->section_count, 1);
  EXPECT_EQ(d->private_data, &marker);
  EXPECT_EQ(d->flags, TARN_HAS_SYMBOLS | TARN_IN_MEMORY);
  EXPECT_EQ(tarn_find_section(d, ".text"), text);
  EXPECT_EQ(tarn_find_section(d, ".probe"), nullptr);
  // Adding a section after the restore shows that the list can still grow from its old end: the
  // count goes from 1 to 2.
  ASSERT_NE(tarn_make_section(d, ".data"), nullptr);
  EXPECT_EQ(d->section_count, 2);
  tarn_close_without_writing(d);
}

TEST(TarnDebugLink, CrcOfIeee8023) {
  const char *digits = "123456789";
  auto *bytes = reinterpret_cast<const unsigned char *>(digits);
  EXPECT_EQ(tarn_crc32_update(0, bytes, 9), 0xcbf43926u);
  // A result can be passed back in as the start value, so data may be summed in pieces: 4 bytes
  // and then 5 give the same value as 9 at once.
  EXPECT_EQ(tarn_crc32_update(tarn_crc32_update(0, bytes, 4), bytes + 4, 5), 0xcbf43926u);
  std::string path = write_scratch("crc", digits);
  EXPECT_TRUE(tarn_debug_file_crc_matches(path.c_str(), 0xcbf43926u));
  EXPECT_FALSE(tarn_debug_file_crc_matches(path.c_str(), 0));
  // 0 is also the CRC of no bytes at all, so a missing file must not pass for an empty one.
  EXPECT_FALSE(tarn_debug_file_crc_matches(scratch_path("no-such").c_str(), 0));
}

TEST(TarnInMemory, AWrittenBufferBecomesReadable) {
  tarn_descriptor *d = _tarn_new_descriptor();
  d->target = &mock_big_vector;
  EXPECT_FALSE(tarn_make_readable_in_memory(d));  // not in memory yet
  ASSERT_TRUE(tarn_make_writable_in_memory(d));
  // A descriptor that is already writable is refused, so a buffer in use is not replaced.
  EXPECT_FALSE(tarn_make_writable_in_memory(d));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_INVALID_OPERATION);
  d->format = TARN_FORMAT_OBJECT;
  ASSERT_EQ(tarn_io_write("contents", 8, d), 8u);
  ASSERT_TRUE(tarn_make_readable_in_memory(d));
  EXPECT_EQ(d->direction, TARN_DIR_READ);
  EXPECT_TRUE(d->target_defaulted);
  EXPECT_TRUE(tarn_is_in_memory(d));
  // Recognition has read the buffer; reading starts again from the top.
  ASSERT_EQ(tarn_io_seek(d, 0, SEEK_SET), 0);
  char buffer[8];
  EXPECT_EQ(tarn_io_read(buffer, 8, d), 8u);
  EXPECT_EQ(std::string(buffer, 8), "contents");
  EXPECT_TRUE(tarn_close_without_writing(d));
}

namespace {

// A file whose only contents are the given debug-link section.
tarn_descriptor *with_debug_link(const std::string &object, const std::string &link_contents) {
  std::string path = write_scratch(object, link_contents);
  // The descriptor keeps this pointer as its file_name, and path ends with this function, so the
  // name is copied. The tests free the copy after the close.
  tarn_descriptor *d = tarn_open_for_read(strdup(path.c_str()), "binary");
  tarn_section *link = tarn_make_section(d, ".gnu_debuglink");
  link->flags = TARN_SEC_HAS_CONTENTS;
  link->raw_size = static_cast<uint32_t>(link_contents.size());
  // The section covers the whole file from offset 0, so the scratch file's bytes are the section's
  // contents.
  link->file_position = 0;
  return d;
}

std::string link_section(const std::string &name, uint32_t crc) {
  std::string contents = name;
  // Pads with NULs to a multiple of 4, adding 4 rather than 3 so that at least one NUL ends the
  // name. The 20 characters of "tarn-core-prog.debug" grow to 24, and the CRC lies at 24 to 27.
  contents.resize((name.size() + 4) & ~size_t(3), '\0');
  unsigned char word[4];
  tarn_put_be32(crc, word);
  return contents + std::string(reinterpret_cast<char *>(word), 4);
}

}  // namespace

TEST(TarnDebugLink, FoundBesideTheObjectWhenItsCrcMatches) {
  std::string debug_contents = "separate debugging information";
  std::string debug_path = write_scratch("prog.debug", debug_contents);
  uint32_t crc = tarn_crc32_update(
      0, reinterpret_cast<const unsigned char *>(debug_contents.data()), debug_contents.size());

  // The link holds a bare file name, without a directory; the match comes from looking beside the
  // object. "tarn-core-" is what write_scratch puts before its names.
  tarn_descriptor *d = with_debug_link("prog", link_section("tarn-core-prog.debug", crc));
  uint32_t seen_crc = 0;
  char *name = get_debug_link_info(d, &seen_crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "tarn-core-prog.debug");
  EXPECT_EQ(seen_crc, crc);
  free(name);
  char *found = tarn_locate_debug_file(d, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), debug_path);
  free(found);
  // Fetched before the close, since the descriptor cannot be read after it, and freed only then,
  // since the descriptor uses the name until it is closed.
  const char *file_name = d->file_name;
  tarn_close_without_writing(d);
  free(const_cast<char *>(file_name));

  // The debug file still exists under the right name, so only the CRC, off by one, can turn it
  // down.
  tarn_descriptor *wrong = with_debug_link("prog2", link_section("tarn-core-prog.debug", crc + 1));
  EXPECT_EQ(tarn_locate_debug_file(wrong, nullptr), nullptr);
  file_name = wrong->file_name;
  tarn_close_without_writing(wrong);
  free(const_cast<char *>(file_name));
}

// A link section too short to hold the CRC after the name is refused, not
// read beyond.
TEST(TarnDebugLink, TruncatedLinkSectionIsRefused) {
  // The lengths are given because the literals contain NULs. In the first the CRC would start at
  // 12, the very end; the second has no NUL to end the name; in the third the CRC starts at 4 with
  // only 3 bytes left.
  const std::string cases[] = {std::string("name.debug\0\0", 12), std::string("no-nul-at-all"),
                               std::string("ab\0\0\1\2\3", 7)};
  for (const std::string &contents : cases) {
    tarn_descriptor *d = with_debug_link("short-link", contents);
    uint32_t crc = 0;
    EXPECT_EQ(get_debug_link_info(d, &crc), nullptr);
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
    const char *file_name = d->file_name;
    tarn_close_without_writing(d);
    free(const_cast<char *>(file_name));
  }
}
