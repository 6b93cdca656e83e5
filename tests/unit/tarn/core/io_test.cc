#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core-fixture.h"

namespace {

std::string read_at(tarn_descriptor *d, long position, size_t count) {
  std::string out(count, '?');
  EXPECT_EQ(tarn_io_seek(d, position, SEEK_SET), 0);
  out.resize(tarn_io_read(out.data(), count, d));
  return out;
}

// A sparse file just over the whole-file read limit, so that it is read by
// position through a stream of the cache, with the given bytes written at
// their positions.
constexpr long large_size = TARN_SNAPSHOT_MAX_SIZE + 4096;

std::string write_large_scratch(const std::string &name,
                                const std::vector<std::pair<long, std::string>> &marks) {
  std::string path = scratch_path(name);
  remove(path.c_str());
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return path;
  for (const auto &[at, bytes] : marks) {
    fseek(f, at, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
  }
  fclose(f);
  EXPECT_EQ(truncate(path.c_str(), large_size), 0) << path;
  return path;
}

}  // namespace

TEST(TarnIoMemory, ReadsStopAtTheEndOfTheContents) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  std::string hundred(100, 'm');
  ASSERT_EQ(tarn_io_write(hundred.data(), 100, d), 100u);
  d->direction = TARN_DIR_READ;

  char buffer[10];
  tarn_record_error(TARN_ERR_NONE);
  ASSERT_EQ(tarn_io_seek(d, 95, SEEK_SET), 0);
  EXPECT_EQ(tarn_io_read(buffer, 10, d), 5u);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);

  tarn_record_error(TARN_ERR_NONE);
  EXPECT_EQ(tarn_io_seek(d, 120, SEEK_SET), -1);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  EXPECT_EQ(tarn_io_tell(d), 100);
  EXPECT_EQ(tarn_io_read(buffer, 10, d), 0u);
  EXPECT_EQ(tarn_io_seek(d, 0, SEEK_CUR), 0);
  EXPECT_EQ(tarn_io_size(d), 100);
  tarn_close_without_writing(d);
}

// Growing an output by seeking past its end leaves zeros in the hole.
TEST(TarnIoMemory, SeekingAnOutputPastItsEndGrowsItWithZeros) {
  tarn_descriptor *d = memory_output(&mock_big_vector);
  ASSERT_EQ(tarn_io_write("abc", 3, d), 3u);
  ASSERT_EQ(tarn_io_seek(d, 300, SEEK_SET), 0);
  tarn_memory_buffer *m = tarn_memory_of(d);
  EXPECT_EQ(m->size, 300u);
  EXPECT_EQ(memcmp(m->data, "abc", 3), 0);
  for (unsigned i = 3; i < 300; ++i) ASSERT_EQ(m->data[i], 0) << i;
  ASSERT_EQ(tarn_io_write("z", 1, d), 1u);
  ASSERT_EQ(tarn_io_seek(d, 10, SEEK_CUR), 0);
  EXPECT_EQ(m->size, 311u);
  EXPECT_EQ(m->data[300], 'z');
  EXPECT_EQ(m->data[310], 0);
  tarn_close_without_writing(d);
}

TEST(TarnIoMember, PositionsAreRelativeToTheMemberOrigin) {
  std::string path = write_scratch("archive", "HEADERxxxxMEMBERDATA");
  tarn_descriptor *archive = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  archive->format = TARN_FORMAT_ARCHIVE;
  tarn_descriptor *member = _tarn_new_member_descriptor(archive);
  ASSERT_NE(member, nullptr);
  member->origin = 10;
  member->file_name = "m.o";

  EXPECT_EQ(read_at(member, 0, 6), "MEMBER");
  EXPECT_EQ(tarn_io_tell(member), 6);
  // The archive moves the shared stream; the member's next relative seek
  // still starts from where the member was.
  EXPECT_EQ(read_at(archive, 0, 6), "HEADER");
  ASSERT_EQ(tarn_io_seek(member, 1, SEEK_CUR), 0);
  char c = 0;
  ASSERT_EQ(tarn_io_read(&c, 1, member), 1u);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(tarn_io_tell(member), 8);
  EXPECT_EQ(tarn_cache_open_count() <= TARN_CACHE_MAX_OPEN, true);
  tarn_close_without_writing(member);
  EXPECT_TRUE(tarn_close_without_writing(archive));
}

// Two members of one archive read in turn without seeking in between, also
// across the archive's stream being closed and reopened by the cache.
TEST(TarnIoMember, InterleavedMembersReadTheirOwnBytes) {
  std::string path = write_scratch("two-members", "0123456789abcdefghij");
  tarn_descriptor *archive = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  archive->format = TARN_FORMAT_ARCHIVE;
  tarn_descriptor *first = _tarn_new_member_descriptor(archive);
  tarn_descriptor *second = _tarn_new_member_descriptor(archive);
  second->origin = 10;
  ASSERT_EQ(tarn_io_seek(first, 0, SEEK_SET), 0);
  ASSERT_EQ(tarn_io_seek(second, 0, SEEK_SET), 0);
  std::string a, b;
  auto read_one = [](tarn_descriptor *d, std::string &into) {
    char c;
    ASSERT_EQ(tarn_io_read(&c, 1, d), 1u);
    into += c;
  };
  for (int i = 0; i < 3; ++i) {
    read_one(first, a);
    read_one(second, b);
  }
  std::vector<tarn_descriptor *> others;
  for (int i = 0; i < TARN_CACHE_MAX_OPEN; ++i) {
    std::string p = write_scratch("filler-members" + std::to_string(i), "x");
    others.push_back(tarn_open_for_read(p.c_str(), "binary"));
  }
  EXPECT_EQ(archive->stream, nullptr);
  read_one(second, b);
  read_one(first, a);
  EXPECT_EQ(a, "0123");
  EXPECT_EQ(b, "abcd");
  EXPECT_EQ(read_at(archive, 18, 2), "ij");
  read_one(first, a);
  EXPECT_EQ(a, "01234");
  for (tarn_descriptor *d : others) tarn_close_without_writing(d);
  tarn_close_without_writing(first);
  tarn_close_without_writing(second);
  tarn_close_without_writing(archive);
}

// More descriptors than the cache keeps open, read in turn: each read is
// right although streams are closed and reopened behind the readers.
TEST(TarnCache, ReadsSurviveEvictionAndReopen) {
  constexpr int files = TARN_CACHE_MAX_OPEN + 3;
  int before = tarn_cache_open_count();
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  std::vector<tarn_descriptor *> descriptors;
  for (int i = 0; i < files; ++i) {
    contents.push_back("file" + std::to_string(i) + std::string(20, char('a' + i)));
    paths.push_back(write_scratch("cache" + std::to_string(i), contents.back()));
  }
  for (int i = 0; i < files; ++i) {
    descriptors.push_back(tarn_open_for_read(paths[i].c_str(), "binary"));
    ASSERT_NE(descriptors.back(), nullptr);
    EXPECT_LE(tarn_cache_open_count(), TARN_CACHE_MAX_OPEN);
  }
  // Byte by byte, without seeking: the recorded position carries each
  // reader across a reopen.
  std::vector<std::string> seen(files);
  for (size_t k = 0; k < contents[0].size(); ++k) {
    for (int i = 0; i < files; ++i) {
      char c;
      if (k < contents[i].size()) {
        ASSERT_EQ(tarn_io_read(&c, 1, descriptors[i]), 1u) << i << " " << k;
        seen[i] += c;
      }
      EXPECT_LE(tarn_cache_open_count(), TARN_CACHE_MAX_OPEN);
    }
  }
  for (int i = 0; i < files; ++i) EXPECT_EQ(seen[i], contents[i].substr(0, seen[i].size()));
  for (int i = files - 1; i >= 0; --i) EXPECT_EQ(read_at(descriptors[i], 4, 3), contents[i].substr(4, 3));
  for (tarn_descriptor *d : descriptors) EXPECT_TRUE(tarn_close_without_writing(d));
  EXPECT_EQ(tarn_cache_open_count(), before);
}

// Files over the whole-file read limit hold streams of the cache: more of
// them than it keeps open, read in turn at their start, across a boundary
// of the read-ahead block and at their end, each continuing without a seek
// where the last read stopped although its stream was closed and reopened.
TEST(TarnCache, LargeInputsReadByPositionSurviveEvictionAndReopen) {
  constexpr int files = TARN_CACHE_MAX_OPEN + 3;
  constexpr long crossing = 65536 - 3;
  int before = tarn_cache_open_count();
  std::vector<std::string> paths;  // the descriptors keep the names
  std::vector<tarn_descriptor *> descriptors;
  auto mark = [](const char *word, int i) { return word + std::to_string(10 + i); };
  for (int i = 0; i < files; ++i) {
    paths.push_back(write_large_scratch(
        "large" + std::to_string(i),
        {{0, mark("head", i)}, {crossing, mark("cross", i)}, {large_size - 6, mark("tail", i)}}));
  }
  for (const std::string &path : paths) {
    descriptors.push_back(tarn_open_for_read(path.c_str(), "binary"));
    ASSERT_NE(descriptors.back(), nullptr);
    EXPECT_EQ(descriptors.back()->snapshot, nullptr);
    EXPECT_NE(descriptors.back()->stream, nullptr);
    EXPECT_LE(tarn_cache_open_count(), TARN_CACHE_MAX_OPEN);
  }
  EXPECT_EQ(descriptors.front()->stream, nullptr);  // the least recently used went

  auto in_turn = [&](auto read) {
    for (int i = 0; i < files; ++i) {
      read(i, descriptors[i]);
      EXPECT_LE(tarn_cache_open_count(), TARN_CACHE_MAX_OPEN);
    }
  };
  in_turn([&](int i, tarn_descriptor *d) { EXPECT_EQ(read_at(d, 0, 4), "head") << i; });
  in_turn([&](int i, tarn_descriptor *d) {
    char digits[2];
    ASSERT_EQ(tarn_io_read(digits, 2, d), 2u) << i;
    EXPECT_EQ(std::string(digits, 2), std::to_string(10 + i));
  });
  in_turn([&](int i, tarn_descriptor *d) { EXPECT_EQ(read_at(d, crossing, 7), mark("cross", i)); });
  in_turn([&](int i, tarn_descriptor *d) {
    EXPECT_EQ(tarn_io_size(d), large_size) << i;
    tarn_record_error(TARN_ERR_NONE);
    EXPECT_EQ(read_at(d, large_size - 6, 10), mark("tail", i));
    EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  });
  // A read larger than the read-ahead block, from a reopened stream.
  tarn_descriptor *first = descriptors.front();
  EXPECT_EQ(first->stream, nullptr);
  std::string expected(200000, '\0');
  expected.replace(0, 6, mark("head", 0));
  expected.replace(crossing, 7, mark("cross", 0));
  EXPECT_EQ(read_at(first, 0, expected.size()), expected);
  for (tarn_descriptor *d : descriptors) EXPECT_TRUE(tarn_close_without_writing(d));
  EXPECT_EQ(tarn_cache_open_count(), before);
}

// Two members of an archive over the whole-file read limit share its
// stream: read in turn, and again after the cache closed and reopened it,
// each reads its own bytes.
TEST(TarnCache, MembersOfALargeArchiveReadTheirOwnBytesAcrossAReopen) {
  constexpr long origin = TARN_SNAPSHOT_MAX_SIZE - 65536 + 10;
  std::string path =
      write_large_scratch("large-archive", {{0, "first member"}, {origin, "second"}});
  tarn_descriptor *archive = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  archive->format = TARN_FORMAT_ARCHIVE;
  tarn_descriptor *first = _tarn_new_member_descriptor(archive);
  tarn_descriptor *second = _tarn_new_member_descriptor(archive);
  second->origin = origin;
  EXPECT_EQ(read_at(first, 0, 5), "first");
  EXPECT_EQ(read_at(second, 0, 3), "sec");
  std::vector<std::string> filler_paths;
  for (int i = 0; i < TARN_CACHE_MAX_OPEN; ++i)
    filler_paths.push_back(write_large_scratch("large-filler" + std::to_string(i), {}));
  std::vector<tarn_descriptor *> others;
  for (const std::string &p : filler_paths) {
    others.push_back(tarn_open_for_read(p.c_str(), "binary"));
    ASSERT_NE(others.back(), nullptr);
  }
  EXPECT_EQ(archive->stream, nullptr);
  char c[7];
  ASSERT_EQ(tarn_io_read(c, 3, second), 3u);
  EXPECT_EQ(std::string(c, 3), "ond");
  ASSERT_EQ(tarn_io_read(c, 7, first), 7u);
  EXPECT_EQ(std::string(c, 7), " member");
  EXPECT_EQ(tarn_io_tell(second), 6);
  EXPECT_EQ(read_at(archive, origin, 6), "second");
  for (tarn_descriptor *d : others) tarn_close_without_writing(d);
  tarn_close_without_writing(first);
  tarn_close_without_writing(second);
  EXPECT_TRUE(tarn_close_without_writing(archive));
}

TEST(TarnCache, AnOutputReopenedAfterEvictionKeepsWhatWasWritten) {
  std::string path = scratch_path("reopened");
  remove(path.c_str());
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), "binary");
  ASSERT_NE(out, nullptr);
  out->target = &mock_big_vector;
  out->format = TARN_FORMAT_OBJECT;
  ASSERT_EQ(tarn_io_write("hello", 5, out), 5u);

  // Outputs keep their streams (a small input is read whole and holds none).
  std::vector<tarn_descriptor *> others;
  for (int i = 0; i < TARN_CACHE_MAX_OPEN; ++i) {
    std::string p = scratch_path("filler-reopen" + std::to_string(i));
    others.push_back(tarn_open_for_write(p.c_str(), "binary"));
    ASSERT_NE(others.back(), nullptr);
  }
  EXPECT_EQ(out->stream, nullptr);  // the least recently used was closed
  ASSERT_EQ(tarn_io_write(" world", 6, out), 6u);
  EXPECT_TRUE(tarn_close_descriptor(out));
  EXPECT_EQ(read_whole_file(path), "hello world");
  for (tarn_descriptor *d : others) tarn_close_without_writing(d);
}

// A small file opened for reading is read whole at once: it holds no
// stream, and reads and seeks behave as they do on the file, past its end
// included.
TEST(TarnCache, SmallInputIsReadWholeWhenOpened) {
  int before = tarn_cache_open_count();
  std::string path = write_scratch("whole", "0123456789");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tarn_cache_open_count(), before);
  EXPECT_EQ(d->stream, nullptr);
  remove(path.c_str());  // what was read stays readable
  EXPECT_EQ(read_at(d, 3, 4), "3456");
  EXPECT_EQ(tarn_io_tell(d), 7);
  EXPECT_EQ(tarn_io_size(d), 10);
  char bytes[4];
  EXPECT_EQ(tarn_io_seek(d, 20, SEEK_SET), 0);
  EXPECT_EQ(tarn_io_read(bytes, 4, d), 0u);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  EXPECT_EQ(tarn_io_seek(d, 8, SEEK_SET), 0);
  EXPECT_EQ(tarn_io_read(bytes, 4, d), 2u);
  EXPECT_EQ(tarn_io_seek(d, -11, SEEK_CUR), -1);
  EXPECT_TRUE(tarn_close_without_writing(d));
}

// Streams handed in by the caller are never closed by the cache.
TEST(TarnCache, CallerStreamsAreNotEvicted) {
  std::string path = write_scratch("caller-stream", "0123456789");
  FILE *f = fopen(path.c_str(), "rb");
  tarn_descriptor *mine = tarn_open_stream_read(path.c_str(), "binary", f);
  ASSERT_NE(mine, nullptr);
  std::vector<tarn_descriptor *> others;
  for (int i = 0; i < TARN_CACHE_MAX_OPEN + 2; ++i) {
    std::string p = write_scratch("filler-caller" + std::to_string(i), "x");
    others.push_back(tarn_open_for_read(p.c_str(), "binary"));
  }
  EXPECT_EQ(mine->stream, f);
  EXPECT_EQ(read_at(mine, 3, 3), "345");
  for (tarn_descriptor *d : others) tarn_close_without_writing(d);
  tarn_close_without_writing(mine);
}

// An output written out of order, across block boundaries, over its own
// bytes and read back while it is written, holds what a plain file would.
TEST(TarnIoFile, AnOutputWrittenOutOfOrderHoldsEveryByte) {
  std::string path = scratch_path("scattered");
  remove(path.c_str());
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), "binary");
  ASSERT_NE(out, nullptr);
  out->target = &mock_big_vector;
  out->format = TARN_FORMAT_OBJECT;

  std::string expected;
  auto put = [&](long at, const std::string &bytes) {
    ASSERT_EQ(tarn_io_seek(out, at, SEEK_SET), 0);
    ASSERT_EQ(tarn_io_write(bytes.data(), bytes.size(), out), bytes.size());
    if (expected.size() < at + bytes.size()) expected.resize(at + bytes.size(), '\0');
    expected.replace(at, bytes.size(), bytes);
  };
  put(200000, std::string(70000, 'b'));  // across two block boundaries
  put(10, "head");
  put(65530, "straddles");
  EXPECT_EQ(tarn_io_size(out), long(expected.size()));
  EXPECT_EQ(read_at(out, 65528, 12), expected.substr(65528, 12));
  put(65534, "over");  // after the read: written again
  put(199990, std::string(20, 'c'));
  EXPECT_EQ(tarn_io_tell(out), 200010);
  EXPECT_TRUE(tarn_close_descriptor(out));
  EXPECT_EQ(read_whole_file(path), expected);
}

// A read past the end of a file gives what is there and "File truncated".
TEST(TarnIoFile, ReadsPastTheEndOfAFileAreTruncated) {
  std::string path = write_scratch("short", "0123456789");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "binary");
  ASSERT_NE(d, nullptr);
  tarn_record_error(TARN_ERR_NONE);
  EXPECT_EQ(read_at(d, 6, 10), "6789");
  EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED);
  EXPECT_EQ(tarn_io_tell(d), 10);
  EXPECT_EQ(tarn_io_seek(d, -1, SEEK_SET), -1);
  EXPECT_EQ(read_at(d, 2, 3), "234");
  EXPECT_EQ(tarn_io_size(d), 10);
  tarn_close_without_writing(d);
}
