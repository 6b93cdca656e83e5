// Reading, writing and seeking relative to a descriptor's own contents.
#include "tarn/tarnio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"

namespace {

constexpr uint64_t memory_step = 128;

uint64_t capacity_for(uint64_t size) { return (size + memory_step - 1) / memory_step * memory_step; }

// Grows an in-memory buffer to new_size. Bytes beyond the old size are
// zero, so a hole left by seeking past the end never carries stale memory
// into an output.
bool grow_memory(tarn_memory_buffer *buffer, uint64_t new_size) {
  if (new_size > UINT32_MAX) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    buffer->size = 0;
    return false;
  }
  uint64_t old_capacity = capacity_for(buffer->size);
  uint64_t new_capacity = capacity_for(new_size);
  if (new_capacity > old_capacity) {
    auto *data = static_cast<unsigned char *>(tarn_checked_realloc(buffer->data, new_capacity));
    if (!data) {
      buffer->size = 0;
      return false;
    }
    memset(data + old_capacity, 0, new_capacity - old_capacity);
    buffer->data = data;
  }
  buffer->size = static_cast<uint32_t>(new_size);
  return true;
}

bool is_member(const tarn_descriptor *d) { return d->containing_archive != nullptr; }

// A member of an archive held in memory reads its archive's buffer from
// its own origin on; these are its bytes from there to the buffer's end.
const unsigned char *memory_contents(const tarn_descriptor *d, const tarn_memory_buffer *memory,
                                     uint64_t *size) {
  uint64_t origin = is_member(d) ? d->origin : 0;
  *size = origin < memory->size ? memory->size - origin : 0;
  return memory->data + (*size ? origin : 0);
}

// An archive and its members read and write through one stream, each at its
// own recorded position. The descriptor whose I/O last placed a shared
// stream is remembered by id (ids are never reused); any other one puts the
// stream back at its own position first, so that interleaved reads of two
// members never read each other's bytes.
constexpr unsigned no_user = ~0u;
unsigned shared_stream_user = no_user;

bool shares_stream(const tarn_descriptor *d) {
  return d->format == TARN_FORMAT_ARCHIVE || is_member(d);
}

long file_offset_of(const tarn_descriptor *d, int64_t position) {
  return static_cast<long>(position + (is_member(d) ? d->origin : 0));
}

bool place_shared_stream(tarn_descriptor *d, FILE *stream) {
  if (!shares_stream(d) || d->id == shared_stream_user) return true;
  if (fseek(stream, file_offset_of(d, d->position), SEEK_SET) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return false;
  }
  shared_stream_user = d->id;
  return true;
}

// The stream a shared-stream descriptor is about to use, placed for it.
FILE *stream_for_io(tarn_descriptor *d) {
  FILE *stream = tarn_cache_lookup(d);
  if (stream && !place_shared_stream(d, stream)) return nullptr;
  return stream;
}

const tarn_descriptor *root_of(const tarn_descriptor *d) {
  while (d->containing_archive) d = d->containing_archive;
  return d;
}

tarn_descriptor *root_of(tarn_descriptor *d) {
  return const_cast<tarn_descriptor *>(root_of(static_cast<const tarn_descriptor *>(d)));
}

// A file the cache opened by name for reading is read with positioned
// reads at the recorded position: no seek, and no stdio buffer that every
// seek into another section would fill again.
bool reads_by_position(const tarn_descriptor *d) {
  return !tarn_is_in_memory(d) && _tarn_io_reads_by_position(root_of(d));
}

// A plain file the cache created for writing is written by position too,
// through the write-behind blocks below: each seek of stdio would flush its
// buffer and read the block it lands in, and a final link seeks before each
// section.
bool writes_by_position(const tarn_descriptor *d) {
  return !tarn_is_in_memory(d) && !shares_stream(d) && d->cacheable &&
         d->direction == TARN_DIR_WRITE;
}

bool by_position(const tarn_descriptor *d) { return reads_by_position(d) || writes_by_position(d); }

// Positioned reads go through one read-ahead block: the many small reads of
// headers, symbols and sections of one file (or one archive member) then
// cost one system call. It belongs to the file of one descriptor (by id,
// never reused), and files read by position do not change under it.
struct read_ahead {
  static constexpr size_t capacity = 64 * 1024;
  unsigned owner = no_user;
  off_t start = 0;
  size_t length = 0;
  unsigned char bytes[capacity];
};
read_ahead ahead;

// pread until `size` bytes, the end of the file (0) or an error (-1).
ssize_t read_fully(int fd, unsigned char *buffer, size_t size, off_t at) {
  size_t count = 0;
  while (count < size) {
    ssize_t got = pread(fd, buffer + count, size - count, at + off_t(count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    count += size_t(got);
  }
  return ssize_t(count);
}

// Reads at the descriptor's recorded position without moving the stream.
size_t read_at_position(void *buffer, size_t size, tarn_descriptor *d, FILE *stream) {
  auto *bytes = static_cast<unsigned char *>(buffer);
  unsigned owner = root_of(d)->id;
  off_t at = file_offset_of(d, d->position);
  size_t count = 0;
  bool failed = false;
  while (count < size) {
    off_t here = at + off_t(count);
    if (ahead.owner == owner && here >= ahead.start && here < ahead.start + off_t(ahead.length)) {
      size_t offset = size_t(here - ahead.start);
      size_t part = ahead.length - offset;
      if (part > size - count) part = size - count;
      memcpy(bytes + count, ahead.bytes + offset, part);
      count += part;
      continue;
    }
    if (size - count >= read_ahead::capacity) {
      ssize_t got = read_fully(fileno(stream), bytes + count, size - count, here);
      failed = got < 0;
      if (got > 0) count += size_t(got);
      break;
    }
    ahead.owner = no_user;
    ssize_t got = read_fully(fileno(stream), ahead.bytes, read_ahead::capacity, here);
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    ahead.owner = owner;
    ahead.start = here;
    ahead.length = size_t(got);
  }
  d->position += count;
  if (count != size) tarn_record_error(failed ? TARN_ERR_SYSTEM_CALL : TARN_ERR_TRUNCATED);
  return count;
}

// The size of the file last asked about, by the id of the descriptor that
// holds the stream; a file opened only for reading keeps its size.
unsigned size_known_for = no_user;
long known_size;

// Bytes written but not yet in the file, in blocks of the file; each block
// knows the range written since it was read. They all go to the file when
// it is read, asked about, flushed or closed, when another file is written,
// or when they grow past the limit.
struct write_behind {
  static constexpr size_t block_size = 64 * 1024;
  static constexpr size_t block_limit = 1024;  // 64 MB
  struct block {
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t low, high;  // the range written
  };
  unsigned owner = no_user;
  int fd = -1;
  std::unordered_map<uint64_t, block> blocks;  // by block number
  // Memory of blocks already in the file, for new ones: a block written
  // from end to end goes to the file at once, so that an output written
  // in order holds only the blocks at its sections' ends.
  std::vector<std::unique_ptr<unsigned char[]>> spare;
};
write_behind behind;

bool pwrite_fully(int fd, const unsigned char *bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t put = pwrite(fd, bytes, size, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      tarn_record_error(TARN_ERR_SYSTEM_CALL);
      return false;
    }
    bytes += put;
    size -= size_t(put);
    at += put;
  }
  return true;
}

bool flush_behind() {
  if (behind.owner == no_user) return true;
  std::vector<uint64_t> numbers;
  numbers.reserve(behind.blocks.size());
  for (const auto &[number, b] : behind.blocks) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  bool ok = true;
  for (uint64_t number : numbers) {
    const write_behind::block &b = behind.blocks[number];
    off_t at = off_t(number * write_behind::block_size + b.low);
    if (ok && b.high > b.low)
      ok = pwrite_fully(behind.fd, b.bytes.get() + b.low, b.high - b.low, at);
  }
  behind.blocks.clear();
  behind.owner = no_user;
  return ok;
}

// The block, read from the file when it is new: a block goes to the file
// whole between its first and last written byte.
write_behind::block *block_at(uint64_t number, uint64_t limit) {
  auto [at, added] = behind.blocks.try_emplace(number);
  write_behind::block &b = at->second;
  if (!added) return &b;
  if (behind.spare.empty()) {
    b.bytes = std::make_unique<unsigned char[]>(write_behind::block_size);
  } else {
    b.bytes = std::move(behind.spare.back());
    behind.spare.pop_back();
  }
  b.low = uint32_t(write_behind::block_size);
  b.high = 0;
  uint64_t start = number * write_behind::block_size;
  size_t wanted = limit <= start ? 0 : size_t(std::min<uint64_t>(write_behind::block_size, limit - start));
  ssize_t got = wanted ? read_fully(behind.fd, b.bytes.get(), wanted, off_t(start)) : 0;
  if (got < 0) {
    behind.blocks.erase(at);
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return nullptr;
  }
  memset(b.bytes.get() + got, 0, write_behind::block_size - size_t(got));
  return &b;
}

// A file written in place holds old bytes where this run has not written
// yet: those a write skips over are cleared, as a new file would have them.
bool clear_in_place_gap(tarn_descriptor *d, int fd, uint64_t at) {
  uint64_t from = d->in_place_end;
  if (at <= from) return true;
  d->in_place_end = at;
  uint64_t to = std::min(at, d->in_place_old_size);
  if (from >= to ||
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from)) == 0)
    return true;
  static const unsigned char zeros[write_behind::block_size] = {};
  for (; from < to; from += write_behind::block_size) {
    size_t part = size_t(std::min<uint64_t>(write_behind::block_size, to - from));
    if (!pwrite_fully(fd, zeros, part, off_t(from))) return false;
  }
  return true;
}

void extend_in_place_end(tarn_descriptor *d, uint64_t end) {
  if (d->written_in_place && end > d->in_place_end) d->in_place_end = end;
}

size_t write_at_position(const void *buffer, size_t size, tarn_descriptor *d, FILE *stream) {
  if (behind.owner != d->id || behind.blocks.size() >= write_behind::block_limit) {
    if (!flush_behind()) return 0;
    behind.owner = d->id;
    behind.fd = fileno(stream);
  }
  auto *bytes = static_cast<const unsigned char *>(buffer);
  uint64_t at = d->position;
  if (d->written_in_place && !clear_in_place_gap(d, behind.fd, at)) return 0;
  uint64_t limit = d->written_in_place ? d->in_place_end : UINT64_MAX;
  size_t done = 0;
  while (done < size) {
    uint64_t number = (at + done) / write_behind::block_size;
    uint32_t offset = uint32_t((at + done) % write_behind::block_size);
    write_behind::block *b = block_at(number, limit);
    if (!b) break;
    size_t part = write_behind::block_size - offset;
    if (part > size - done) part = size - done;
    memcpy(b->bytes.get() + offset, bytes + done, part);
    if (offset < b->low) b->low = offset;
    if (offset + part > b->high) b->high = uint32_t(offset + part);
    done += part;
    if (b->low == 0 && b->high == write_behind::block_size) {
      if (!pwrite_fully(behind.fd, b->bytes.get(), write_behind::block_size,
                        off_t(number * write_behind::block_size)))
        return 0;
      behind.spare.push_back(std::move(b->bytes));
      behind.blocks.erase(number);
    }
  }
  d->position += done;
  extend_in_place_end(d, at + done);
  return done;
}

// The snapshot a descriptor reads: its own, or its archive's from the
// member's origin on; size is what lies from there to the snapshot's end.
const unsigned char *snapshot_of(const tarn_descriptor *d, uint64_t *size) {
  const tarn_descriptor *file = is_member(d) ? d->containing_archive : d;
  if (!file->snapshot) return nullptr;
  uint64_t origin = is_member(d) ? d->origin : 0;
  uint64_t whole = uint64_t(file->file_size);
  *size = origin < whole ? whole - origin : 0;
  return file->snapshot->bytes + (*size ? origin : 0);
}

}  // namespace

bool _tarn_io_reads_by_position(const tarn_descriptor *root) {
  return root->cacheable && (root->direction == TARN_DIR_READ || root->direction == TARN_DIR_NONE);
}

bool _tarn_io_by_position(const tarn_descriptor *root) { return by_position(root); }

bool _tarn_io_flush_written(const tarn_descriptor *d) {
  return behind.owner != d->id || flush_behind();
}

void _tarn_io_take_snapshot(tarn_descriptor *d) {
  auto *stream = static_cast<FILE *>(d->stream);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > TARN_SNAPSHOT_MAX_SIZE)
    return;
  auto *snapshot = static_cast<tarn_file_snapshot *>(malloc(sizeof(tarn_file_snapshot)));
  auto *bytes = static_cast<unsigned char *>(malloc(size_t(st.st_size) + 1));
  if (!snapshot || !bytes || pread(fileno(stream), bytes, size_t(st.st_size), 0) != st.st_size) {
    free(snapshot);
    free(bytes);
    return;
  }
  *snapshot = {st, bytes};
  d->snapshot = snapshot;
  d->file_size_known = true;
  d->file_size = st.st_size;
  d->mtime_known = true;
  d->mtime = st.st_mtime;
  tarn_cache_close(d);
}

size_t tarn_io_fread(void *buffer, size_t size, size_t count, FILE *stream) {
  if (size == 0 || count == 0) return 0;
  return fread(buffer, size, count, stream);
}

size_t tarn_io_read(void *buffer, size_t size, tarn_descriptor *d) {
  if (tarn_memory_buffer *memory = tarn_memory_of(d)) {
    uint64_t end;
    const unsigned char *data = memory_contents(d, memory, &end);
    if (uint64_t(d->position) + size > end) {
      size = d->position >= end ? 0 : size_t(end - d->position);
      tarn_record_error(TARN_ERR_TRUNCATED);
    }
    if (size) memcpy(buffer, data + d->position, size);
    d->position += size;
    return size;
  }
  uint64_t end;
  if (const unsigned char *data = snapshot_of(d, &end)) {
    size_t count = d->position >= end ? 0 : size_t(std::min<uint64_t>(size, end - d->position));
    if (count) memcpy(buffer, data + d->position, count);
    d->position += count;
    if (count != size) tarn_record_error(TARN_ERR_TRUNCATED);
    return count;
  }
  if (reads_by_position(d)) {
    FILE *stream = tarn_cache_lookup(d);
    if (!stream) return 0;
    if (size == 0) return 0;
    return read_at_position(buffer, size, d, stream);
  }
  if (writes_by_position(d)) {
    FILE *stream = tarn_cache_lookup(d);
    if (!stream || !_tarn_io_flush_written(d)) return 0;
    ssize_t got = size == 0 ? 0
                            : read_fully(fileno(stream), static_cast<unsigned char *>(buffer),
                                         size, off_t(d->position));
    size_t count = got > 0 ? size_t(got) : 0;
    d->position += count;
    if (count != size) tarn_record_error(got < 0 ? TARN_ERR_SYSTEM_CALL : TARN_ERR_TRUNCATED);
    return count;
  }
  FILE *stream = stream_for_io(d);
  if (!stream) return 0;
  size_t count = tarn_io_fread(buffer, 1, size, stream);
  d->position += count;
  if (count != size) tarn_record_error(ferror(stream) ? TARN_ERR_SYSTEM_CALL : TARN_ERR_TRUNCATED);
  return count;
}

size_t tarn_io_write(const void *buffer, size_t size, tarn_descriptor *d) {
  if (tarn_memory_buffer *memory = tarn_memory_of(d)) {
    uint64_t end = uint64_t(d->position) + size;
    if (end > memory->size && !grow_memory(memory, end)) return 0;
    if (size) memcpy(memory->data + d->position, buffer, size);
    d->position += size;
    return size;
  }
  if (writes_by_position(d)) {
    FILE *stream = tarn_cache_lookup(d);
    if (!stream) return 0;
    return write_at_position(buffer, size, d, stream);
  }
  FILE *stream = stream_for_io(d);
  if (!stream) return 0;
  tarn_descriptor *root = root_of(d);
  uint64_t at = uint64_t(file_offset_of(d, d->position));
  if (root->written_in_place && !clear_in_place_gap(root, fileno(stream), at)) return 0;
  errno = 0;
  size_t count = size ? fwrite(buffer, 1, size, stream) : 0;
  d->position += count;
  extend_in_place_end(root, at + count);
  // The system's reason stands; a stream that gave none ran out of room.
  if (count != size) {
    if (errno == 0) errno = ENOSPC;
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
  }
  return count;
}

long tarn_io_tell(tarn_descriptor *d) {
  uint64_t end;
  if (tarn_is_in_memory(d) || by_position(d) || snapshot_of(d, &end)) return d->position;
  FILE *stream = stream_for_io(d);
  if (!stream) return -1;
  long where = ftell(stream);
  if (where < 0) return where;
  if (is_member(d)) where -= d->origin;
  d->position = uint64_t(where);
  return where;
}

int tarn_io_flush(tarn_descriptor *d) {
  uint64_t end;
  if (tarn_is_in_memory(d) || snapshot_of(d, &end)) return 0;
  if (!_tarn_io_flush_written(d)) return EOF;
  FILE *stream = tarn_cache_lookup(d);
  return stream ? fflush(stream) : EOF;
}

int tarn_stat(tarn_descriptor *d, struct stat *buffer) {
  if (tarn_is_in_memory(d)) TARN_FATAL();
  // A file read whole was seen when it was read.
  if (d->snapshot) {
    *buffer = d->snapshot->status;
    return 0;
  }
  if (!_tarn_io_flush_written(d)) return -1;
  FILE *stream = tarn_cache_lookup(d);
  if (!stream) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return -1;
  }
  int result = fstat(fileno(stream), buffer);
  if (result != 0) tarn_record_error(TARN_ERR_SYSTEM_CALL);
  return result;
}

int tarn_io_seek(tarn_descriptor *d, long offset, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) {
    _tarn_report_assertion(__FILE_NAME__, __LINE__);
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  if (whence == SEEK_CUR && offset == 0) return 0;

  int64_t target = whence == SEEK_CUR ? int64_t(d->position) + offset : int64_t(offset);
  if (tarn_memory_buffer *memory = tarn_memory_of(d)) {
    if (target < 0) {
      tarn_record_error(TARN_ERR_TRUNCATED);
      return -1;
    }
    uint64_t end;
    memory_contents(d, memory, &end);
    if (uint64_t(target) > end) {
      if (d->direction == TARN_DIR_WRITE || d->direction == TARN_DIR_BOTH) {
        if (!grow_memory(memory, uint64_t(target))) return -1;
      } else {
        d->position = end;
        tarn_record_error(TARN_ERR_TRUNCATED);
        return -1;
      }
    }
    d->position = uint64_t(target);
    return 0;
  }

  // A snapshot is read like the file it was taken of, and a file read or
  // written by position has no stream position to keep: any position at or
  // past the start may be sought, and a read past the end comes up short.
  uint64_t end;
  if (by_position(d) || snapshot_of(d, &end)) {
    if (target < 0) {
      tarn_record_error(TARN_ERR_TRUNCATED);
      return -1;
    }
    d->position = uint64_t(target);
    return 0;
  }

  // The recorded position is trusted for a plain file: sequential reads of
  // section contents then cost no system call. An archive and its members
  // share one stream, so for them the stream may be anywhere.
  if (d->format != TARN_FORMAT_ARCHIVE && !is_member(d) && whence == SEEK_SET &&
      uint64_t(offset) == d->position)
    return 0;

  FILE *stream = tarn_cache_lookup(d);
  if (!stream) return -1;
  // On a shared stream a relative seek is made absolute from the
  // descriptor's own recorded position: another descriptor may have moved
  // the stream since.
  long file_position = offset;
  int file_whence = whence;
  if (shares_stream(d)) {
    file_position = file_offset_of(d, target);
    file_whence = SEEK_SET;
    shared_stream_user = no_user;
  }
  if (target < 0 || fseek(stream, file_position, file_whence) != 0) {
    int saved = target < 0 ? EINVAL : errno;
    tarn_io_tell(d);
    if (saved == EINVAL) {
      tarn_record_error(TARN_ERR_TRUNCATED);
    } else {
      errno = saved;
      tarn_record_error(TARN_ERR_SYSTEM_CALL);
    }
    return -1;
  }
  d->position = uint64_t(target);
  if (shares_stream(d)) shared_stream_user = d->id;
  return 0;
}

void _tarn_io_stream_reopened() { shared_stream_user = no_user; }

uint64_t tarn_io_next_data(tarn_descriptor *d, uint64_t position, uint64_t end) {
  uint64_t size;
  if (position >= end || tarn_is_in_memory(d) || snapshot_of(d, &size) ||
      !_tarn_io_flush_written(d))
    return position;
  FILE *stream = tarn_cache_lookup(d);
  if (!stream) return position;
  // The stream's own offset is put back: a stream read in sequence reads on
  // from it.
  int fd = fileno(stream);
  off_t kept = lseek(fd, 0, SEEK_CUR);
  if (kept < 0) return position;
  off_t from = file_offset_of(d, int64_t(position));
  off_t data = lseek(fd, from, SEEK_DATA);
  if (lseek(fd, kept, SEEK_SET) != kept || data < from) return position;
  uint64_t next = position + uint64_t(data - from);
  return next < end ? next : end;
}

time_t tarn_io_mtime(tarn_descriptor *d) {
  if (d->mtime_known) return d->mtime;
  if (is_member(d) && d->containing_archive->snapshot) return d->containing_archive->mtime;
  if (tarn_is_in_memory(d)) return 0;
  if (!_tarn_io_flush_written(d)) return 0;
  FILE *stream = tarn_cache_lookup(d);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0) return 0;
  d->mtime = st.st_mtime;
  return d->mtime;
}

long tarn_io_size(tarn_descriptor *d) {
  if (tarn_memory_buffer *memory = tarn_memory_of(d)) return memory->size;
  if (d->file_size_known) return d->file_size;
  // A member's size is its archive file's, as fstat would give.
  if (is_member(d) && d->containing_archive->snapshot) return d->containing_archive->file_size;
  const tarn_descriptor *root = root_of(d);
  bool keeps_size = _tarn_io_reads_by_position(root);
  if (keeps_size && root->id == size_known_for) return known_size;
  if (!_tarn_io_flush_written(d)) return 0;
  FILE *stream = tarn_cache_lookup(d);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0) return 0;
  if (keeps_size) {
    size_known_for = root->id;
    known_size = st.st_size;
  }
  return st.st_size;
}
