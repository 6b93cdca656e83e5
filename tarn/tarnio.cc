// Reading, writing and seeking relative to a descriptor's own contents.
#include "tarn/tarnio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    d->position += static_cast<uint32_t>(size);
    return size;
  }
  uint64_t end;
  if (const unsigned char *data = snapshot_of(d, &end)) {
    size_t count = d->position >= end ? 0 : size_t(std::min<uint64_t>(size, end - d->position));
    if (count) memcpy(buffer, data + d->position, count);
    d->position += static_cast<uint32_t>(count);
    if (count != size) tarn_record_error(TARN_ERR_TRUNCATED);
    return count;
  }
  FILE *stream = stream_for_io(d);
  if (!stream) return 0;
  size_t count = tarn_io_fread(buffer, 1, size, stream);
  d->position += static_cast<uint32_t>(count);
  if (count != size) tarn_record_error(ferror(stream) ? TARN_ERR_SYSTEM_CALL : TARN_ERR_TRUNCATED);
  return count;
}

size_t tarn_io_write(const void *buffer, size_t size, tarn_descriptor *d) {
  if (tarn_memory_buffer *memory = tarn_memory_of(d)) {
    uint64_t end = uint64_t(d->position) + size;
    if (end > memory->size && !grow_memory(memory, end)) return 0;
    if (size) memcpy(memory->data + d->position, buffer, size);
    d->position += static_cast<uint32_t>(size);
    return size;
  }
  FILE *stream = stream_for_io(d);
  if (!stream) return 0;
  size_t count = size ? fwrite(buffer, 1, size, stream) : 0;
  d->position += static_cast<uint32_t>(count);
  if (count != size) {
    errno = ENOSPC;
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
  }
  return count;
}

long tarn_io_tell(tarn_descriptor *d) {
  uint64_t end;
  if (tarn_is_in_memory(d) || snapshot_of(d, &end)) return d->position;
  FILE *stream = stream_for_io(d);
  if (!stream) return -1;
  long where = ftell(stream);
  if (where < 0) return where;
  if (is_member(d)) where -= d->origin;
  d->position = static_cast<uint32_t>(where);
  return where;
}

int tarn_io_flush(tarn_descriptor *d) {
  uint64_t end;
  if (tarn_is_in_memory(d) || snapshot_of(d, &end)) return 0;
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
        d->position = uint32_t(end);
        tarn_record_error(TARN_ERR_TRUNCATED);
        return -1;
      }
    }
    d->position = static_cast<uint32_t>(target);
    return 0;
  }

  // A snapshot is read like the file it was taken of: any position at or
  // past the start may be sought, and a read past the end comes up short.
  uint64_t end;
  if (snapshot_of(d, &end)) {
    if (target < 0) {
      tarn_record_error(TARN_ERR_TRUNCATED);
      return -1;
    }
    d->position = static_cast<uint32_t>(target);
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
  d->position = static_cast<uint32_t>(target);
  if (shares_stream(d)) shared_stream_user = d->id;
  return 0;
}

void _tarn_io_stream_reopened() { shared_stream_user = no_user; }

time_t tarn_io_mtime(tarn_descriptor *d) {
  if (d->mtime_known) return d->mtime;
  if (is_member(d) && d->containing_archive->snapshot) return d->containing_archive->mtime;
  if (tarn_is_in_memory(d)) return 0;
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
  FILE *stream = tarn_cache_lookup(d);
  struct stat st;
  if (!stream || fstat(fileno(stream), &st) != 0) return 0;
  // Only a file that is being written changes size under the descriptor.
  if (d->direction == TARN_DIR_READ) {
    d->file_size_known = true;
    d->file_size = st.st_size;
  }
  return st.st_size;
}
