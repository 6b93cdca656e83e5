// The two AIX archive layouts, "<aiaff>\n" (small) and "<bigaf>\n" (big):
// linked lists of members held together by decimal file offsets written as
// text, with a member table and a global symbol table stored as members of
// their own. Both XCOFF vectors put these operations in their archive slots;
// the generic archive layer reaches them only through those slots.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "tarn/archive.h"
#include "tarn/targets.h"

constexpr char XCOFF_SMALL_ARCHIVE_MAGIC[] = "<aiaff>\n";
constexpr char XCOFF_BIG_ARCHIVE_MAGIC[] = "<bigaf>\n";
constexpr size_t XCOFF_ARCHIVE_MAGIC_SIZE = 8;
constexpr size_t XCOFF_SMALL_FIXED_HEADER_SIZE = 68;
constexpr size_t XCOFF_BIG_FIXED_HEADER_SIZE = 128;
constexpr size_t XCOFF_SMALL_MEMBER_HEADER_SIZE = 88;
constexpr size_t XCOFF_BIG_MEMBER_HEADER_SIZE = 112;

// The archive record of an AIX archive begins with the generic one, so the
// generic layer (member cache, map entries) works on it unchanged.
struct xcoff_archive_record {
  tarn_archive_record base;
  char *fixed_header;  // 68 or 128 bytes in the pool; null for a new output
  // While an archive is written: the header offset of each member in member
  // order, for the symbol-map writers.
  const uint64_t *written_offsets;
  uint32_t written_count;
};

// A member's header record begins with the generic one; `header` holds the
// raw header bytes followed by the name and a zero byte.
struct xcoff_member_header_record {
  tarn_member_header_record base;
  uint64_t next_offset;
  // The member's place in the chain from the first member, -1 until a walk
  // reaches it: a chain that comes back to a member is refused.
  long chain_index;
};

bool xcoff_archive_is_big(const tarn_descriptor *archive);

const tarn_target_vector *xcoff_archive_probe(tarn_descriptor *archive);
bool xcoff_archive_declare(tarn_descriptor *archive);
bool xcoff_archive_write_contents(tarn_descriptor *archive);
bool xcoff_archive_read_symbol_map(tarn_descriptor *archive);
bool xcoff_archive_write_symbol_map(tarn_descriptor *archive, uint32_t unused_length,
                                    tarn_map_entry *map, uint32_t count, int string_size);
void *xcoff_archive_read_member_header(tarn_descriptor *archive);
tarn_descriptor *xcoff_archive_next_member(tarn_descriptor *archive, tarn_descriptor *previous);
int xcoff_archive_stat_member(tarn_descriptor *member, struct stat *buffer);

// The archive slots of both XCOFF vectors. These layouts have no long-name
// table: the extended-name slots keep the stubs that refuse.
constexpr void xcoff_set_archive_slots(tarn_target_vector &v) {
  v.probe_format[TARN_FORMAT_ARCHIVE] = xcoff_archive_probe;
  v.declare_format[TARN_FORMAT_ARCHIVE] = xcoff_archive_declare;
  v.write_file_contents[TARN_FORMAT_ARCHIVE] = xcoff_archive_write_contents;
  v.read_symbol_map = xcoff_archive_read_symbol_map;
  v.truncate_arname = tarn_dont_truncate_arname;
  v.write_symbol_map = xcoff_archive_write_symbol_map;
  v.read_member_header = xcoff_archive_read_member_header;
  v.next_member = xcoff_archive_next_member;
  v.member_at_index = tarn_archive_member_at_index;
  v.stat_member = xcoff_archive_stat_member;
  v.update_symbol_map_timestamp = _tarn_always_true;
}
