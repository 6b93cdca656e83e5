// The open-file cache: at most TARN_CACHE_MAX_OPEN streams are open at once.
// Open streams form a ring in order of use; when the limit is reached the
// least recently used stream the cache opened itself is closed, its position
// saved, and it is reopened the next time the descriptor is used. Streams a
// caller handed in (file descriptors, open streams) are never closed here.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/tarnio.h"

namespace {

tarn_descriptor *most_recent = nullptr;
int open_count = 0;

void link_as_most_recent(tarn_descriptor *d) {
  if (!most_recent) {
    d->lru_next = d;
    d->lru_prev = d;
  } else {
    d->lru_next = most_recent;
    d->lru_prev = most_recent->lru_prev;
    d->lru_prev->lru_next = d;
    most_recent->lru_prev = d;
  }
  most_recent = d;
}

void unlink_from_ring(tarn_descriptor *d) {
  d->lru_prev->lru_next = d->lru_next;
  d->lru_next->lru_prev = d->lru_prev;
  if (most_recent == d) most_recent = d->lru_next == d ? nullptr : d->lru_next;
  d->lru_next = nullptr;
  d->lru_prev = nullptr;
}

// A file this descriptor created earlier is reopened without truncating it.
// A first open for writing never removes or cuts what it finds: what is
// found is a fresh temporary, or a file written in place (a device, a
// FIFO, a regular file whose directory refuses a temporary), and a regular
// one keeps its bytes until the new ones are written and is cut to their
// length when closed.
FILE *open_by_direction(tarn_descriptor *d) {
  const char *path = tarn_file_path(d);
  if (d->direction == TARN_DIR_NONE || d->direction == TARN_DIR_READ) return fopen(path, "rb");
  if (d->opened_before) {
    FILE *f = fopen(path, "r+b");
    return f ? f : fopen(path, "w+b");
  }
  struct stat st;
  bool found = stat(path, &st) == 0;
  FILE *f = fopen(path, found ? "r+b" : "w+b");
  if (!f) return nullptr;
  d->opened_before = true;
  if (found && S_ISREG(st.st_mode) && st.st_size != 0 && d->direction == TARN_DIR_WRITE) {
    d->written_in_place = true;
    d->in_place_end = 0;
    d->in_place_old_size = uint64_t(st.st_size);
  }
  return f;
}

}  // namespace

int tarn_cache_open_count() { return open_count; }

bool _tarn_cache_close_file(tarn_descriptor *d) {
  bool written = _tarn_io_flush_written(d);
  auto *stream = static_cast<FILE *>(d->stream);
  if (written && d->written_in_place && fflush(stream) == 0 &&
      ftruncate(fileno(stream), off_t(d->in_place_end)) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    written = false;
  }
  int result = fclose(stream);
  unlink_from_ring(d);
  d->stream = nullptr;
  --open_count;
  if (result != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return false;
  }
  return written;
}

bool _tarn_cache_close_one() {
  if (!most_recent) return true;
  tarn_descriptor *d = most_recent->lru_prev;
  while (!d->cacheable) {
    if (d == most_recent) return true;
    d = d->lru_prev;
  }
  // An archive's stream may have been left anywhere by its members, a
  // stream only read from is where the recorded position says, and a file
  // read or written by position never moves its stream: the recorded
  // position is the one to come back to.
  if (d->format != TARN_FORMAT_ARCHIVE && d->direction != TARN_DIR_READ &&
      !_tarn_io_by_position(d)) {
    long where = ftell(static_cast<FILE *>(d->stream));
    if (where >= 0) d->position = uint64_t(where);
  }
  return _tarn_cache_close_file(d);
}

bool tarn_cache_insert(tarn_descriptor *d) {
  if (open_count >= TARN_CACHE_MAX_OPEN && !_tarn_cache_close_one()) return false;
  TARN_ASSERT(d->stream != nullptr);
  link_as_most_recent(d);
  ++open_count;
  return true;
}

FILE *tarn_cache_open(tarn_descriptor *d) {
  d->cacheable = true;
  if (open_count >= TARN_CACHE_MAX_OPEN && !_tarn_cache_close_one()) return nullptr;
  FILE *f = open_by_direction(d);
  if (!f) return nullptr;
  d->stream = f;
  if (!tarn_cache_insert(d)) {
    fclose(f);
    d->stream = nullptr;
    return nullptr;
  }
  return f;
}

FILE *tarn_cache_lookup_worker(tarn_descriptor *d) {
  while (d->containing_archive) d = d->containing_archive;
  if (tarn_is_in_memory(d)) TARN_FATAL();
  if (d->stream) {
    if (d != most_recent) {
      unlink_from_ring(d);
      link_as_most_recent(d);
    }
    return static_cast<FILE *>(d->stream);
  }
  FILE *f = tarn_cache_open(d);
  if (!f) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return nullptr;
  }
  // A stream just opened is at the start already.
  if (d->position != 0 && fseek(f, static_cast<long>(d->position), SEEK_SET) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return nullptr;
  }
  _tarn_io_stream_reopened();
  return f;
}

FILE *tarn_cache_lookup(tarn_descriptor *d) {
  if (d == most_recent) return static_cast<FILE *>(d->stream);
  return tarn_cache_lookup_worker(d);
}

bool tarn_cache_close(tarn_descriptor *d) {
  if (!d->stream || tarn_is_in_memory(d)) return true;
  return _tarn_cache_close_file(d);
}
