// "!<arch>\n" archives: the records an archive descriptor keeps, the
// operations the target vectors put in their archive slots, and the public
// walk over members and symbol map.
//
// Every member is a 60-byte text header followed by its data and, after an
// odd size, one pad byte. A symbol map (BSD "__.SYMDEF" or System V "/")
// may come first, then a long-name table ("ARFILENAMES/" or "//").
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "tarn/descriptor.h"
#include "tarn/targets.h"

struct tarn_target_vector;

constexpr char TARN_ARCHIVE_MAGIC[] = "!<arch>\n";
constexpr char TARN_ARCHIVE_BOUT_MAGIC[] = "!<bout>\n";
constexpr size_t TARN_ARCHIVE_MAGIC_SIZE = 8;
constexpr size_t TARN_ARCHIVE_HEADER_SIZE = 60;
constexpr size_t TARN_ARCHIVE_NAME_FIELD_SIZE = 16;

// Where each field of a member header starts, and how wide it is.
struct tarn_archive_field {
  unsigned offset;
  unsigned width;
};
constexpr tarn_archive_field TARN_AR_NAME    = { 0, 16};
constexpr tarn_archive_field TARN_AR_DATE    = {16, 12};
constexpr tarn_archive_field TARN_AR_UID     = {28,  6};
constexpr tarn_archive_field TARN_AR_GID     = {34,  6};
constexpr tarn_archive_field TARN_AR_MODE    = {40,  8};
constexpr tarn_archive_field TARN_AR_SIZE    = {48, 10};
constexpr tarn_archive_field TARN_AR_TRAILER = {58,  2};
constexpr char TARN_ARCHIVE_TRAILER[] = "`\n";

// One symbol-map entry. A map read from a file names the defining member by
// the file offset of its header; a map being written names it by its
// descriptor and keeps the name's offset in the string area it will write.
struct tarn_map_entry {
  const char *name;
  uint32_t file_offset;
  tarn_descriptor *member;
  uint32_t name_offset;
};
using tarn_map_build_entry = tarn_map_entry;

struct tarn_member_cache_entry {
  uint32_t offset;  // of the member's header
  tarn_descriptor *member;
  tarn_member_cache_entry *next;
};

// The format-private data of an archive descriptor.
struct tarn_archive_record {
  int32_t first_member_position;
  tarn_member_cache_entry *member_cache;
  tarn_map_entry *map_entries;
  uint32_t map_count;
  char *long_names;  // converted: every name ends with a NUL
  long map_timestamp;
  uint32_t map_date_position;
  uint32_t long_names_size;                // bounds every offset into long_names
  tarn_member_cache_entry **member_cache_tail;
  // While members were opened in the order of their offsets (a walk), an
  // offset past the last one is known not to be in the cache.
  bool cache_ascending;
  uint32_t cache_last_offset;
};

// Kept by every member read from an archive and every member to be written.
struct tarn_member_header_record {
  char *header;      // a copy of the 60 header bytes
  uint32_t size;     // of the member's data, without a "#1/" name
  const char *name;  // NUL-terminated
};

inline tarn_archive_record *tarn_archive_record_of(const tarn_descriptor *archive) {
  return static_cast<tarn_archive_record *>(archive->private_data);
}
inline tarn_member_header_record *tarn_member_header_of(const tarn_descriptor *member) {
  return static_cast<tarn_member_header_record *>(member->member_data);
}

// Slot operations of the archive kind.
const tarn_target_vector *tarn_archive_probe(tarn_descriptor *archive);
bool tarn_archive_declare(tarn_descriptor *archive);
bool tarn_archive_read_symbol_map(tarn_descriptor *archive);
bool tarn_archive_read_long_names(tarn_descriptor *archive);
// A new tarn_member_header_record from the archive's pool, or null.
void *tarn_archive_read_member_header(tarn_descriptor *archive);
tarn_descriptor *tarn_archive_next_member(tarn_descriptor *archive, tarn_descriptor *previous);
tarn_descriptor *tarn_archive_member_at_index(tarn_descriptor *archive, uint32_t map_index);
int tarn_archive_member_stat(tarn_descriptor *member, struct stat *buffer);
// The map layout with a 2-byte count that no vector of the list selects.
bool tarn_read_short_count_map(tarn_descriptor *archive);
// Closes every member opened from the archive; for a format's close_and_free.
bool tarn_archive_close_and_free(tarn_descriptor *archive);

tarn_descriptor *tarn_next_archive_member(tarn_descriptor *archive, tarn_descriptor *previous);
// Closes one member opened from its archive before the archive closes,
// for a caller done with it (a member replaced in an edited list); the
// archive forgets it, and the memory goes to the next descriptor opened.
// False, closing nothing, for a descriptor that is no open member.
bool tarn_archive_close_member(tarn_descriptor *member);
tarn_descriptor *_tarn_archive_member_at_offset(tarn_descriptor *archive, uint32_t offset);
// Index previous + 1 and its entry while there is one, else -1. Start at -1.
long tarn_symbol_map_next(tarn_descriptor *archive, long previous, tarn_map_entry **entry);

// Writing.
bool tarn_archive_write(tarn_descriptor *archive);
bool tarn_set_archive_first_member(tarn_descriptor *archive, tarn_descriptor *first);
// Copies the first `size` bytes of the member into the archive at its
// position; a member that holds fewer is a malformed archive. A hole in the
// member's file stays a hole in the archive.
bool tarn_archive_copy_member_data(tarn_descriptor *archive, tarn_descriptor *member,
                                   uint64_t size);
tarn_member_header_record *tarn_member_header_from_file(tarn_descriptor *archive,
                                                        const char *file_name,
                                                        tarn_descriptor *member);
// The 60 header bytes only (in the archive's pool), or null.
char *tarn_raw_member_header_from_file(tarn_descriptor *archive, const char *file_name);
void tarn_dont_truncate_arname(tarn_descriptor *archive, const char *file_name, char *header);
void tarn_clip_member_name(tarn_descriptor *archive, const char *file_name, char *header);
void tarn_clip_member_name_keep_o(tarn_descriptor *archive, const char *file_name, char *header);
bool tarn_sysv_long_name_table(tarn_descriptor *archive, char **table, uint32_t *size,
                               const char **member_name);
bool tarn_bsd_long_name_table(tarn_descriptor *archive, char **table, uint32_t *size,
                              const char **member_name);
bool _tarn_build_long_name_table(tarn_descriptor *archive, char **table, uint32_t *size,
                                 bool sysv_spelling);
bool tarn_archive_build_symbol_map(tarn_descriptor *archive, uint32_t long_names_length);
bool tarn_write_sysv_symbol_map(tarn_descriptor *archive, uint32_t long_names_member_size,
                                tarn_map_entry *map, uint32_t count, int string_size);
bool tarn_write_bsd_symbol_map(tarn_descriptor *archive, uint32_t long_names_member_size,
                               tarn_map_entry *map, uint32_t count, int string_size);
bool tarn_bsd_refresh_map_date(tarn_descriptor *archive);

// The archive slots of a vector that reads and writes "!<arch>\n" archives
// with the System V symbol map and long-name table and member names ended
// by '/' (the ELF vectors). The other slots are the caller's.
constexpr void tarn_set_sysv_archive_slots(tarn_target_vector &v) {
  v.archive_pad_char = '/';
  v.archive_name_max = 15;
  v.probe_format[TARN_FORMAT_ARCHIVE] = tarn_archive_probe;
  v.declare_format[TARN_FORMAT_ARCHIVE] = tarn_archive_declare;
  v.write_file_contents[TARN_FORMAT_ARCHIVE] = tarn_archive_write;
  v.read_symbol_map = tarn_archive_read_symbol_map;
  v.read_extended_names = tarn_archive_read_long_names;
  v.build_extended_names = tarn_sysv_long_name_table;
  v.truncate_arname = tarn_dont_truncate_arname;
  v.write_symbol_map = tarn_write_sysv_symbol_map;
  v.read_member_header = tarn_archive_read_member_header;
  v.next_member = tarn_archive_next_member;
  v.member_at_index = tarn_archive_member_at_index;
  v.stat_member = tarn_archive_member_stat;
  v.update_symbol_map_timestamp = _tarn_always_true;
}
