// All reading and writing of object files. Positions are relative to the
// start of the descriptor's own contents: an archive member's I/O goes to
// its archive's stream at the member's origin, an in-memory descriptor's to
// its buffer, and a stream the open-file cache closed is reopened on demand.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct tarn_descriptor;

size_t tarn_io_fread(void *buffer, size_t size, size_t count, FILE *stream);
// Short reads set "File truncated" (or "System call error" when the stream
// reports an error) and give the count actually read.
size_t tarn_io_read(void *buffer, size_t size, tarn_descriptor *descriptor);
size_t tarn_io_write(const void *buffer, size_t size, tarn_descriptor *descriptor);
long tarn_io_tell(tarn_descriptor *descriptor);
int tarn_io_flush(tarn_descriptor *descriptor);
// whence: SEEK_SET or SEEK_CUR. 0 or -1.
int tarn_io_seek(tarn_descriptor *descriptor, long offset, int whence);
int tarn_stat(tarn_descriptor *descriptor, struct stat *buffer);
time_t tarn_io_mtime(tarn_descriptor *descriptor);
long tarn_io_size(tarn_descriptor *descriptor);
// The first position from `position` on, below `end`, where the
// descriptor's file holds data rather than a hole never written (reading
// as zeros); `end` when the rest up to it is such a hole. `position` itself
// when that is not known: a descriptor in memory or read whole, a system
// that does not tell, or a hole that runs to the end of the file.
uint64_t tarn_io_next_data(tarn_descriptor *descriptor, uint64_t position, uint64_t end);

// The open-file cache keeps at most this many streams open.
constexpr int TARN_CACHE_MAX_OPEN = 10;

FILE *tarn_cache_open(tarn_descriptor *descriptor);
bool tarn_cache_insert(tarn_descriptor *descriptor);
// The stream of a file descriptor (an archive member's is its archive's),
// reopened when the cache closed it; null when that fails.
FILE *tarn_cache_lookup(tarn_descriptor *descriptor);
FILE *tarn_cache_lookup_worker(tarn_descriptor *descriptor);
bool tarn_cache_close(tarn_descriptor *descriptor);
bool _tarn_cache_close_file(tarn_descriptor *descriptor);
bool _tarn_cache_close_one();
// Tells the I/O layer that a stream was reopened at its owner's recorded
// position, so that a member sharing it places it again before use.
void _tarn_io_stream_reopened();

// Files opened for reading up to this size are read whole at once (the
// snapshot of tarn_descriptor): an archiver adding thousands of objects or a
// linker reading them then opens each file once.
constexpr long TARN_SNAPSHOT_MAX_SIZE = 16L << 20;
void _tarn_io_take_snapshot(tarn_descriptor *descriptor);
// Streams currently open in the cache.
int tarn_cache_open_count();
// Whether the file of this descriptor (one not inside an archive) is read
// with positioned reads, so that its recorded position is the only one.
bool _tarn_io_reads_by_position(const tarn_descriptor *root);
// Whether the descriptor's file is read or written by position.
bool _tarn_io_by_position(const tarn_descriptor *root);
// Puts the bytes still held for the descriptor's file into it; false (with
// the error recorded) when that fails.
bool _tarn_io_flush_written(const tarn_descriptor *descriptor);
