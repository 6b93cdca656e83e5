// The object-file descriptor: one opened or created object file, archive
// or archive member, with the memory pool that owns everything made for it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "tarn/hash.h"

struct chunk_pool;
struct tarn_arch_info;
struct tarn_section;
struct tarn_symbol;
struct tarn_target_vector;

enum tarn_format_kind : int {
  TARN_FORMAT_UNKNOWN = 0,
  TARN_FORMAT_OBJECT = 1,
  TARN_FORMAT_ARCHIVE = 2,
  TARN_FORMAT_CORE = 3,
};
constexpr int TARN_FORMAT_KINDS = 4;

enum tarn_direction : int {
  TARN_DIR_NONE = 0,  // no file yet
  TARN_DIR_READ = 1,
  TARN_DIR_WRITE = 2,
  TARN_DIR_BOTH = 3,
};

// Descriptor flags.
constexpr uint32_t TARN_NO_FLAGS = 0x0;
constexpr uint32_t TARN_HAS_RELOCS = 0x1;
constexpr uint32_t TARN_EXECUTABLE = 0x2;  // closing a written file adds execute permission
constexpr uint32_t TARN_HAS_LINENO = 0x4;
constexpr uint32_t TARN_HAS_SYMBOLS = 0x10;
constexpr uint32_t TARN_HAS_LOCALS = 0x20;
constexpr uint32_t TARN_DYNAMIC = 0x40;
constexpr uint32_t TARN_READ_ONLY_TEXT = 0x80;
constexpr uint32_t TARN_DEMAND_PAGED = 0x100;
constexpr uint32_t TARN_TRADITIONAL_FORMAT = 0x400;  // archives keep truncated member names
constexpr uint32_t TARN_IN_MEMORY = 0x800;

// The stream word of an in-memory descriptor. The block's capacity is size
// rounded up to a multiple of 128.
struct tarn_memory_buffer {
  uint32_t size;
  unsigned char *data;
};

// The whole of a small file opened for reading, with its status when read.
struct tarn_file_snapshot {
  struct stat status;
  unsigned char *bytes;
};

struct tarn_descriptor {
  unsigned id;
  const char *file_name;  // not copied: the caller keeps it alive
  // The file opened when it is not file_name: an output written under a
  // temporary name until it replaces file_name (tarn_open_for_write_as).
  const char *path;
  const tarn_target_vector *target;
  // A FILE for a file (null while the open-file cache has closed it), a
  // tarn_memory_buffer for an in-memory descriptor; tarn_file_stream and
  // tarn_memory_of read it.
  void *stream;
  bool cacheable;
  bool target_defaulted;
  tarn_descriptor *lru_prev;
  tarn_descriptor *lru_next;
  uint64_t position;  // relative to the member's origin for an archive member
  bool opened_before;
  // An earlier file written over where it is (no temporary could be made
  // beside it): its old bytes past what this run has written are no part
  // of the output, and the file is cut to that length when its stream
  // closes. The old bytes still to be cleared lie below in_place_old_size.
  bool written_in_place;
  uint64_t in_place_end;
  uint64_t in_place_old_size;
  bool mtime_known;
  time_t mtime;
  tarn_format_kind format;
  tarn_direction direction;
  uint32_t flags;
  uint64_t origin;  // file offset of a member's contents inside its archive
  bool output_begun;
  tarn_hash_table section_table;
  tarn_section *sections;
  tarn_section **section_tail;
  int section_count;
  uint32_t start_address;
  int symbol_count;
  tarn_symbol **symbols;
  int dynamic_symbol_count;
  const tarn_arch_info *arch_info;
  void *member_data;
  tarn_descriptor *containing_archive;
  tarn_descriptor *next_member;
  tarn_descriptor *first_member;
  bool has_symbol_map;
  tarn_descriptor *link_next;
  int archive_pass;  // -1: a member that must not be looked at again
  void *private_data;
  void *user_data;  // the caller's; never touched by the library
  chunk_pool *pool;
  // The size of a file opened for reading, once asked: the format readers
  // check every offset against it.
  bool file_size_known;
  long file_size;
  // A small file opened for reading is read whole when it is opened and its
  // stream closed again (tarnio.h): its reads then cost no system call,
  // however many files are open, and it holds none of the cache's streams.
  tarn_file_snapshot *snapshot;
};

// The file a descriptor's bytes are in: path, or file_name when it has none.
inline const char *tarn_file_path(const tarn_descriptor *d) {
  return d->path ? d->path : d->file_name;
}

inline bool tarn_is_in_memory(const tarn_descriptor *d) { return (d->flags & TARN_IN_MEMORY) != 0; }
inline FILE *tarn_file_stream(const tarn_descriptor *d) {
  return tarn_is_in_memory(d) ? nullptr : static_cast<FILE *>(d->stream);
}
inline tarn_memory_buffer *tarn_memory_of(const tarn_descriptor *d) {
  return tarn_is_in_memory(d) ? static_cast<tarn_memory_buffer *>(d->stream) : nullptr;
}

// The part of a descriptor that a format probe may change, saved before the
// probe and put back when it fails.
struct tarn_saved_state {
  void *pool_mark;  // a block of the descriptor's pool, or null
  void *private_data;
  uint32_t flags;
  const tarn_arch_info *arch_info;
  tarn_section *sections;
  tarn_section **section_tail;
  int section_count;
  tarn_hash_table section_table;
};

// Opening and creating: a new descriptor, or null with the error set.
tarn_descriptor *tarn_open_for_read(const char *file_name, const char *target_name);
tarn_descriptor *tarn_fdopenr(const char *file_name, const char *target_name, int fd);
tarn_descriptor *tarn_open_stream_read(const char *file_name, const char *target_name,
                                       FILE *stream);
tarn_descriptor *tarn_open_for_write(const char *file_name, const char *target_name);
// The same for a descriptor known as file_name, in its messages and in
// what its format records, whose bytes go to the file `path`.
tarn_descriptor *tarn_open_for_write_as(const char *path, const char *file_name,
                                        const char *target_name);
tarn_descriptor *tarn_create_descriptor(const char *file_name, tarn_descriptor *templ);
tarn_descriptor *_tarn_new_descriptor();
tarn_descriptor *_tarn_new_member_descriptor(tarn_descriptor *archive);
bool tarn_make_writable_in_memory(tarn_descriptor *descriptor);
bool tarn_make_readable_in_memory(tarn_descriptor *descriptor);

// Finishing. A false from the format's writer or clean-up leaves the
// descriptor open; otherwise it is freed whatever closing the file gave.
bool tarn_close_descriptor(tarn_descriptor *descriptor);
bool tarn_close_without_writing(tarn_descriptor *descriptor);
// Writes and closes as tarn_close_descriptor does, but frees the descriptor
// whatever fails: false with the first failure's error (and errno) kept.
// A caller that removes a failed output needs no further step.
bool tarn_close_or_discard(tarn_descriptor *descriptor);
void _tarn_free_descriptor(tarn_descriptor *descriptor);

// The descriptor's pool: blocks rounded up to 8 bytes, null with
// "Memory exhausted". Releasing frees the block and all made after it.
void *tarn_pool_alloc(tarn_descriptor *descriptor, unsigned long size);
void *tarn_pool_zalloc(tarn_descriptor *descriptor, unsigned long size);
void tarn_pool_release(tarn_descriptor *descriptor, void *block);

// "archive(member)" for an archive member, else the file name.
const char *tarn_file_display_name(const tarn_descriptor *descriptor);
bool tarn_set_descriptor_flags(tarn_descriptor *descriptor, uint32_t flags);
bool tarn_set_entry_address(tarn_descriptor *descriptor, uint32_t address);
uint32_t tarn_parse_address(const char *text, char **end, int base);
// Word size of an ELF-flavoured target in bits, -1 for other flavours.
int tarn_elf_class_bits(const tarn_descriptor *descriptor);
// The small-data size limit (the linker's -G) and the global-pointer value
// of an object file; other formats give 0 and ignore the setters.
uint32_t tarn_small_data_limit(const tarn_descriptor *descriptor);
void tarn_set_small_data_limit(tarn_descriptor *descriptor, uint32_t value);
uint32_t tarn_gp_value(const tarn_descriptor *descriptor);
void tarn_set_gp_value(tarn_descriptor *descriptor, uint32_t value);
// Whether the target reads addresses sign-extended: 0 or 1, or -1 with
// "File in wrong format" for a target that does not say.
int tarn_backend_address_flag(const tarn_descriptor *descriptor);
// Writes the back end's own machine code (choice 0) or its first or second
// alternative (1, 2) into an ELF output's header; false for another choice,
// an alternative the back end lacks, or an output that is not ELF.
bool tarn_use_alternate_machine_code(tarn_descriptor *descriptor, int choice);
// Addresses as the tools print them: eight hex digits. buffer holds at
// least 9 bytes.
void tarn_print_address(const tarn_descriptor *descriptor, FILE *stream, uint32_t value);
void tarn_format_address(const tarn_descriptor *descriptor, char *buffer, uint32_t value);

bool tarn_save_descriptor_state(tarn_descriptor *descriptor, tarn_saved_state *state);
void tarn_restore_descriptor_state(tarn_descriptor *descriptor, tarn_saved_state *state);
void tarn_drop_saved_state(tarn_descriptor *descriptor, tarn_saved_state *state);

uint32_t tarn_crc32_update(uint32_t crc, const unsigned char *bytes, unsigned long length);
bool tarn_debug_file_crc_matches(const char *path, uint32_t crc);

// Separate debug files named by a ".gnu_debuglink" section. Results are
// malloc'd; the caller frees them.
char *get_debug_link_info(tarn_descriptor *descriptor, uint32_t *crc);
char *tarn_locate_debug_file(tarn_descriptor *descriptor, const char *directory);
