// Reading "!<arch>\n" archives: recognition, the symbol map of either
// layout, the long-name table, member headers and names, and members opened
// as descriptors that share the archive's stream, cached by header offset.
//
// Every size, count and offset taken from the file is checked against the
// bytes it claims to describe before it is used: a lying archive gets the
// library's error, never a read outside what was read from the file.
#include "tarn/archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/reader.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

namespace {

constexpr char BSD_MAP_NAME[]      = "__.SYMDEF       ";
constexpr char BSD_MAP_OLD_NAME[]  = "__.SYMDEF/      ";
constexpr char SYSV_MAP_NAME[]     = "/               ";
constexpr char SYM64_MAP_NAME[]    = "/SYM64/         ";
constexpr char BSD_NAMES_NAME[]    = "ARFILENAMES/    ";
constexpr char SYSV_NAMES_NAME[]   = "//              ";

uint64_t round_even(uint64_t value) { return value + (value & 1); }

// Records the error of a refused step; for returning at once.
bool refuse(tarn_error_code code) {
  tarn_record_error(code);
  return false;
}

bool is_name(const char *field, const char *name) {
  return memcmp(field, name, TARN_ARCHIVE_NAME_FIELD_SIZE) == 0;
}

// A short read of archive structure: the read's own error when the system
// failed, else the given one.
void short_read(tarn_error_code code) {
  if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(code);
}

bool read_fully(tarn_descriptor *archive, void *buffer, size_t size, tarn_error_code code) {
  if (tarn_io_read(buffer, size, archive) == size) return true;
  short_read(code);
  return false;
}

struct free_deleter {
  void operator()(void *block) const { free(block); }
};

// The bytes the archive file holds from the archive's own start.
uint64_t archive_limit(tarn_descriptor *archive) {
  long size = tarn_io_size(archive);
  if (size < 0) return 0;
  uint64_t limit = static_cast<uint64_t>(size);
  if (archive->containing_archive) limit = archive->origin < limit ? limit - archive->origin : 0;
  return limit;
}

// A header number: optional leading spaces, at least one digit of the
// base, then nothing but spaces up to the field's end. Anything else (a
// sign, a letter, a digit after a space) is not a number the writer made.
bool parse_field_number(const char *field, unsigned width, unsigned base, uint64_t &value) {
  unsigned i = 0;
  while (i < width && field[i] == ' ') ++i;
  unsigned digits = 0;
  value = 0;
  for (; i < width && field[i] >= '0' && field[i] < char('0' + base); ++i, ++digits)
    value = value * base + unsigned(field[i] - '0');
  if (digits == 0) return false;
  for (; i < width; ++i)
    if (field[i] != ' ') return false;
  return true;
}

// The leading digits of a field, stopping at the first non-digit but never
// reading past the field: a full field must not run on into the next one.
bool parse_leading_number(const char *field, unsigned width, unsigned base, long &value) {
  unsigned i = 0;
  while (i < width && field[i] == ' ') ++i;
  unsigned start = i;
  unsigned long number = 0;
  for (; i < width && field[i] >= '0' && field[i] < char('0' + base); ++i)
    number = number * base + unsigned(field[i] - '0');
  value = static_cast<long>(number);
  return i > start;
}

// A decimal number after optional spaces, ended by anything that is no
// digit; false when there is no digit at all.
bool parse_leading_digits_only(const char *field, unsigned width, uint64_t &value) {
  long parsed;
  if (!parse_leading_number(field, width, 10, parsed)) return false;
  value = static_cast<unsigned long>(parsed);
  return true;
}

// The member name of a header that keeps it in its name field: the first
// max characters, ended by a NUL, else a '/', else a ' '.
size_t short_name_length(const char *field, unsigned max) {
  for (char end : {'\0', '/', ' '})
    if (const void *at = memchr(field, end, max)) return static_cast<const char *>(at) - field;
  return max;
}

unsigned name_max_of(const tarn_descriptor *archive) {
  unsigned max = archive->target->archive_name_max;
  return max > TARN_ARCHIVE_NAME_FIELD_SIZE ? TARN_ARCHIVE_NAME_FIELD_SIZE : max;
}

bool uses_long_name(const tarn_archive_record *record, const char *field, unsigned max) {
  if (!record || !record->long_names) return false;
  return field[0] == '/' || (field[0] == ' ' && !memchr(field, '/', max));
}

tarn_member_header_record *new_header_record(tarn_descriptor *archive, const char *header,
                                             uint32_t size, size_t name_room) {
  size_t total = sizeof(tarn_member_header_record) + TARN_ARCHIVE_HEADER_SIZE + name_room;
  auto *record = static_cast<tarn_member_header_record *>(tarn_pool_zalloc(archive, total));
  if (!record) return nullptr;
  record->header = reinterpret_cast<char *>(record + 1);
  memcpy(record->header, header, TARN_ARCHIVE_HEADER_SIZE);
  record->size = size;
  record->name = name_room ? record->header + TARN_ARCHIVE_HEADER_SIZE : nullptr;
  return record;
}

tarn_member_header_record *read_header_record(tarn_descriptor *archive) {
  return static_cast<tarn_member_header_record *>(archive->target->read_member_header(archive));
}

// Reads the header of a map or table member and gives its data size; the
// header record itself is not kept.
bool read_special_header(tarn_descriptor *archive, uint32_t &size) {
  tarn_member_header_record *record = read_header_record(archive);
  if (!record) return false;
  size = record->size;
  tarn_pool_release(archive, record);
  return true;
}

// The whole data of a map member, from the archive's pool. One NUL past
// the data ends the last name even when the file does not.
unsigned char *read_map_data(tarn_descriptor *archive, uint32_t &size) {
  if (!read_special_header(archive, size)) return nullptr;
  auto *data = static_cast<unsigned char *>(tarn_pool_zalloc(archive, uint64_t(size) + 1));
  if (!data) return nullptr;
  if (tarn_io_read(data, size, archive) != size) {
    short_read(TARN_ERR_MALFORMED_ARCHIVE);
    tarn_pool_release(archive, data);
    return nullptr;
  }
  return data;
}

bool read_bsd_map(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  uint32_t size;
  unsigned char *data = read_map_data(archive, size);
  if (!data) return false;
  auto fail = [&](tarn_error_code code) {
    tarn_record_error(code);
    tarn_pool_release(archive, data);
    return false;
  };
  tarn_reader map(data, size, archive->target->header_byte_order != TARN_ENDIAN_LITTLE);
  auto word_at = [&](uint64_t offset) {
    return archive->target->header_get32(map.bytes_at(offset, 4));
  };
  if (size < 4) return fail(TARN_ERR_WRONG_FORMAT);
  uint32_t count = word_at(0) / 8;
  if (uint64_t(count) * 8 > size - 4) return fail(TARN_ERR_WRONG_FORMAT);

  uint64_t strings_start = 8 + uint64_t(count) * 8;
  tarn_reader strings;
  if (strings_start <= size)
    strings = tarn_reader(data + strings_start, size - strings_start + 1, map.big_endian());
  auto *entries = static_cast<tarn_map_entry *>(
      tarn_pool_zalloc(archive, uint64_t(count) * sizeof(tarn_map_entry)));
  if (count && !entries) return fail(TARN_ERR_NO_MEMORY);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_offset = word_at(4 + uint64_t(i) * 8);
    // Only the string area itself, not the extra NUL, holds names.
    if (uint64_t(name_offset) + 1 >= strings.size()) return fail(TARN_ERR_MALFORMED_ARCHIVE);
    entries[i].name = strings.cstring_at(name_offset);
    entries[i].file_offset = word_at(8 + uint64_t(i) * 8);
  }
  record->map_entries = entries;
  record->map_count = count;
  record->first_member_position = static_cast<int32_t>(round_even(archive->position));
  archive->has_symbol_map = true;
  return true;
}

// A second System V map (a 64-bit one left by some tools) stands right
// after the first; the first ordinary member follows both.
void skip_second_sysv_map(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  if (tarn_io_seek(archive, record->first_member_position, SEEK_SET) != 0) return;
  tarn_member_header_record *header = read_header_record(archive);
  if (!header) return;
  if (header->header[0] == '/' && header->header[1] == ' ')
    record->first_member_position = static_cast<int32_t>(
        round_even(uint64_t(record->first_member_position) + header->size +
                   TARN_ARCHIVE_HEADER_SIZE));
  tarn_pool_release(archive, header);
}

bool read_sysv_map(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  uint32_t size;
  if (!read_special_header(archive, size)) return false;
  if (size < 4) return refuse(TARN_ERR_MALFORMED_ARCHIVE);
  unsigned char count_bytes[4];
  if (!read_fully(archive, count_bytes, 4, TARN_ERR_MALFORMED_ARCHIVE)) return false;
  uint32_t count = tarn_get_be32(count_bytes);
  if (uint64_t(count) * 4 > size - 4) return refuse(TARN_ERR_WRONG_FORMAT);
  uint32_t string_size = size - 4 - count * 4;

  uint64_t entries_size = uint64_t(count) * sizeof(tarn_map_entry);
  auto *block = static_cast<unsigned char *>(
      tarn_pool_zalloc(archive, entries_size + string_size + 1));
  if (!block) return false;
  std::unique_ptr<unsigned char, free_deleter> offsets(
      static_cast<unsigned char *>(tarn_checked_malloc(uint64_t(count) * 4)));
  auto fail = [&](tarn_error_code code) {
    short_read(code);
    tarn_pool_release(archive, block);
    return false;
  };
  if (count && !offsets) return fail(TARN_ERR_NO_MEMORY);
  if (tarn_io_read(offsets.get(), uint64_t(count) * 4, archive) != uint64_t(count) * 4)
    return fail(TARN_ERR_MALFORMED_ARCHIVE);
  unsigned char *string_area = block + entries_size;
  if (tarn_io_read(string_area, string_size, archive) != string_size)
    return fail(TARN_ERR_MALFORMED_ARCHIVE);

  tarn_reader offset_words(offsets.get(), uint64_t(count) * 4, true);
  tarn_reader strings(string_area, uint64_t(string_size) + 1, true);
  auto *entries = reinterpret_cast<tarn_map_entry *>(block);
  uint64_t name_at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (name_at >= string_size) {
      tarn_record_error(TARN_ERR_MALFORMED_ARCHIVE);
      tarn_pool_release(archive, block);
      return false;
    }
    offset_words.get_u32(uint64_t(i) * 4, entries[i].file_offset);
    entries[i].name = strings.cstring_at(name_at);
    name_at += strlen(entries[i].name) + 1;
  }
  record->map_entries = entries;
  record->map_count = count;
  record->first_member_position = static_cast<int32_t>(round_even(archive->position));
  archive->has_symbol_map = true;
  offsets.reset();
  skip_second_sysv_map(archive);
  return true;
}

// The layout with a 2-byte count: count, string-area size, string area,
// then the entries.
bool read_short_count_sysv_map(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  uint32_t size;
  unsigned char *data = read_map_data(archive, size);
  if (!data) return false;
  auto fail = [&](tarn_error_code code) {
    tarn_record_error(code);
    tarn_pool_release(archive, data);
    return false;
  };
  tarn_reader map(data, size, archive->target->header_byte_order != TARN_ENDIAN_LITTLE);
  const tarn_target_vector *target = archive->target;
  const unsigned char *head = map.bytes_at(0, 6);
  if (!head) return fail(TARN_ERR_WRONG_FORMAT);
  uint32_t count = target->header_get16(head);
  uint32_t string_size = target->header_get32(head + 2);
  if (uint64_t(count) * 8 > uint64_t(size) - 2) return fail(TARN_ERR_WRONG_FORMAT);
  uint64_t entries_at = 6 + uint64_t(string_size);
  if (!map.contains(entries_at, uint64_t(count) * 8)) return fail(TARN_ERR_WRONG_FORMAT);
  tarn_reader strings = map.sub(6, string_size);
  auto *entries = static_cast<tarn_map_entry *>(
      tarn_pool_zalloc(archive, uint64_t(count) * sizeof(tarn_map_entry)));
  if (count && !entries) return fail(TARN_ERR_NO_MEMORY);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *entry = map.bytes_at(entries_at + uint64_t(i) * 8, 8);
    uint32_t name_offset = target->header_get32(entry);
    if (name_offset >= string_size) return fail(TARN_ERR_MALFORMED_ARCHIVE);
    entries[i].name = strings.cstring_at(name_offset);
    if (!entries[i].name) return fail(TARN_ERR_MALFORMED_ARCHIVE);
    entries[i].file_offset = target->header_get32(entry + 4);
  }
  record->map_entries = entries;
  record->map_count = count;
  record->first_member_position = static_cast<int32_t>(round_even(archive->position));
  archive->has_symbol_map = true;
  return true;
}

// Reads the first member's name field and puts the archive back before it.
// got is the number of bytes the file held (0 to 16).
bool peek_name_field(tarn_descriptor *archive, char *field, size_t &got) {
  got = tarn_io_read(field, TARN_ARCHIVE_NAME_FIELD_SIZE, archive);
  if (got < TARN_ARCHIVE_NAME_FIELD_SIZE) return true;
  return tarn_io_seek(archive, -long(TARN_ARCHIVE_NAME_FIELD_SIZE), SEEK_CUR) == 0;
}

bool read_map_with(tarn_descriptor *archive, bool (*sysv_reader)(tarn_descriptor *)) {
  char field[TARN_ARCHIVE_NAME_FIELD_SIZE];
  size_t got;
  if (!peek_name_field(archive, field, got)) return false;
  if (got == 0 && tarn_last_error() != TARN_ERR_SYSTEM_CALL) return true;  // an empty archive
  if (got < TARN_ARCHIVE_NAME_FIELD_SIZE) return false;
  if (is_name(field, BSD_MAP_NAME) || is_name(field, BSD_MAP_OLD_NAME))
    return read_bsd_map(archive);
  if (is_name(field, SYSV_MAP_NAME)) return sysv_reader(archive);
  if (is_name(field, SYM64_MAP_NAME)) return refuse(TARN_ERR_WRONG_FORMAT);
  archive->has_symbol_map = false;
  return true;
}

void close_member(tarn_descriptor *member) {
  member->target->close_and_free(member);
  tarn_close_without_writing(member);
}

void close_cached_members(tarn_archive_record *record) {
  tarn_member_cache_entry *entry = record->member_cache;
  record->member_cache = nullptr;
  record->member_cache_tail = &record->member_cache;
  for (; entry; entry = entry->next) close_member(entry->member);
}

}  // namespace

const tarn_target_vector *tarn_archive_probe(tarn_descriptor *archive) {
  char magic[TARN_ARCHIVE_MAGIC_SIZE];
  if (tarn_io_read(magic, sizeof magic, archive) != sizeof magic) {
    short_read(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (memcmp(magic, TARN_ARCHIVE_MAGIC, sizeof magic) != 0 &&
      memcmp(magic, TARN_ARCHIVE_BOUT_MAGIC, sizeof magic) != 0) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }

  // A match of another vector tried before this one (format recognition
  // goes through the whole list) has opened members of its own: they are
  // closed here, or nothing would close them once this record replaces it.
  if (archive->private_data) close_cached_members(tarn_archive_record_of(archive));
  // A failed probe leaves the record and the map flag of an earlier match
  // as they were.
  void *saved = archive->private_data;
  bool saved_map = archive->has_symbol_map;
  auto *record =
      static_cast<tarn_archive_record *>(tarn_pool_zalloc(archive, sizeof(tarn_archive_record)));
  if (!record) return nullptr;
  record->first_member_position = TARN_ARCHIVE_MAGIC_SIZE;
  record->member_cache_tail = &record->member_cache;
  archive->private_data = record;
  auto fail = [&] {
    close_cached_members(record);
    archive->private_data = saved;
    archive->has_symbol_map = saved_map;
    tarn_pool_release(archive, record);
    return nullptr;
  };

  if (!archive->target->read_symbol_map(archive) ||
      !archive->target->read_extended_names(archive)) {
    short_read(TARN_ERR_WRONG_FORMAT);
    return fail();
  }
  // A map promises objects of the archive's own format: when the first
  // member is an object of another one, so is the archive.
  if (archive->has_symbol_map) {
    if (tarn_descriptor *first = tarn_next_archive_member(archive, nullptr)) {
      first->target_defaulted = false;
      if (tarn_probe_format(first, TARN_FORMAT_OBJECT) && first->target != archive->target) {
        tarn_record_error(TARN_ERR_WRONG_MEMBER_FORMAT);
        return fail();
      }
    }
  }
  return archive->target;
}

bool tarn_archive_declare(tarn_descriptor *archive) {
  auto *record =
      static_cast<tarn_archive_record *>(tarn_pool_zalloc(archive, sizeof(tarn_archive_record)));
  if (!record) return false;
  record->member_cache_tail = &record->member_cache;
  archive->private_data = record;
  return true;
}

bool tarn_archive_read_symbol_map(tarn_descriptor *archive) {
  return read_map_with(archive, read_sysv_map);
}

bool tarn_read_short_count_map(tarn_descriptor *archive) {
  return read_map_with(archive, read_short_count_sysv_map);
}

bool tarn_archive_read_long_names(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  if (tarn_io_seek(archive, record->first_member_position, SEEK_SET) != 0) return false;
  char field[TARN_ARCHIVE_NAME_FIELD_SIZE];
  size_t got;
  if (!peek_name_field(archive, field, got)) return false;
  if (got < TARN_ARCHIVE_NAME_FIELD_SIZE) return true;
  if (!is_name(field, BSD_NAMES_NAME) && !is_name(field, SYSV_NAMES_NAME)) {
    record->long_names = nullptr;
    return true;
  }
  tarn_member_header_record *header = read_header_record(archive);
  if (!header) return false;
  uint32_t size = header->size;
  // The NUL past the data ends a last name that has no newline.
  auto *table = static_cast<char *>(tarn_pool_zalloc(archive, uint64_t(size) + 1));
  if (!table || tarn_io_read(table, size, archive) != size) {
    if (table) short_read(TARN_ERR_MALFORMED_ARCHIVE);
    record->long_names = nullptr;
    tarn_pool_release(archive, header);
    return false;
  }
  // Names end with a newline, or with '/' and a newline in the System V
  // spelling; a backslash stands for a directory separator.
  for (uint32_t i = 0; i < size; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    }
    if (table[i] == '\\') table[i] = '/';
  }
  record->long_names = table;
  record->long_names_size = size;
  record->first_member_position = static_cast<int32_t>(round_even(archive->position));
  return true;
}

void *tarn_archive_read_member_header(tarn_descriptor *archive) {
  uint64_t header_position = archive->position;
  char header[TARN_ARCHIVE_HEADER_SIZE];
  // The archive ends cleanly only where a header would begin; a header cut
  // short is a truncated file, not a shorter archive.
  size_t got = tarn_io_read(header, sizeof header, archive);
  if (got != sizeof header) {
    short_read(got == 0 ? TARN_ERR_NO_MORE_MEMBERS : TARN_ERR_TRUNCATED);
    return nullptr;
  }
  auto malformed = [] {
    tarn_record_error(TARN_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  };
  if (memcmp(header + TARN_AR_TRAILER.offset, TARN_ARCHIVE_TRAILER, TARN_AR_TRAILER.width) != 0)
    return malformed();
  uint64_t size;
  if (!parse_field_number(header + TARN_AR_SIZE.offset, TARN_AR_SIZE.width, 10, size))
    return malformed();
  if (header_position + TARN_ARCHIVE_HEADER_SIZE + size > archive_limit(archive)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }

  tarn_archive_record *record = tarn_archive_record_of(archive);
  unsigned max = name_max_of(archive);
  if (uses_long_name(record, header, max)) {
    uint64_t offset;
    if (!parse_leading_digits_only(header + 1, TARN_ARCHIVE_NAME_FIELD_SIZE - 1, offset) ||
        offset >= record->long_names_size)
      return malformed();
    tarn_member_header_record *result =
        new_header_record(archive, header, static_cast<uint32_t>(size), 0);
    if (result) result->name = record->long_names + offset;
    return result;
  }

  if (memcmp(header, "#1/", 3) == 0 && header[3] >= '0' && header[3] <= '9') {
    uint64_t length;
    if (!parse_leading_digits_only(header + 3, TARN_ARCHIVE_NAME_FIELD_SIZE - 3, length) ||
        length > size)
      return malformed();
    tarn_member_header_record *result =
        new_header_record(archive, header, static_cast<uint32_t>(size - length), length + 1);
    if (!result) return nullptr;
    char *name = const_cast<char *>(result->name);
    if (!read_fully(archive, name, length, TARN_ERR_NO_MORE_MEMBERS)) {
      tarn_pool_release(archive, result);
      return nullptr;
    }
    return result;
  }

  size_t length = short_name_length(header, max);
  tarn_member_header_record *result =
      new_header_record(archive, header, static_cast<uint32_t>(size), length + 1);
  if (result) memcpy(const_cast<char *>(result->name), header, length);
  return result;
}

tarn_descriptor *_tarn_archive_member_at_offset(tarn_descriptor *archive, uint32_t offset) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  bool beyond_all = record->member_cache && record->cache_ascending &&
                    offset > record->cache_last_offset;
  for (tarn_member_cache_entry *entry = beyond_all ? nullptr : record->member_cache; entry;
       entry = entry->next)
    if (entry->offset == offset) return entry->member;

  if (tarn_io_seek(archive, offset, SEEK_SET) != 0) return nullptr;
  tarn_member_header_record *header = read_header_record(archive);
  if (!header) return nullptr;
  tarn_descriptor *member = _tarn_new_member_descriptor(archive);
  if (!member) {
    tarn_pool_release(archive, header);
    return nullptr;
  }
  member->origin = archive->position;
  member->file_name = header->name;
  member->member_data = header;
  auto *entry = static_cast<tarn_member_cache_entry *>(
      tarn_pool_alloc(archive, sizeof(tarn_member_cache_entry)));
  if (!entry) {
    tarn_close_without_writing(member);
    tarn_pool_release(archive, header);
    return nullptr;
  }
  *entry = {offset, member, nullptr};
  record->cache_ascending =
      !record->member_cache || (record->cache_ascending && offset > record->cache_last_offset);
  record->cache_last_offset = offset;
  *record->member_cache_tail = entry;
  record->member_cache_tail = &entry->next;
  return member;
}

tarn_descriptor *tarn_archive_next_member(tarn_descriptor *archive, tarn_descriptor *previous) {
  uint64_t offset = tarn_archive_record_of(archive)->first_member_position;
  if (previous) {
    tarn_member_header_record *header = tarn_member_header_of(previous);
    // The origin is odd after a "#1/" name of odd length; the next header
    // still starts at an even offset.
    offset = round_even(uint64_t(previous->origin) + (header ? header->size : 0));
  }
  if (offset > UINT32_MAX) {
    tarn_record_error(TARN_ERR_NO_MORE_MEMBERS);
    return nullptr;
  }
  return _tarn_archive_member_at_offset(archive, static_cast<uint32_t>(offset));
}

tarn_descriptor *tarn_archive_member_at_index(tarn_descriptor *archive, uint32_t map_index) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  if (!record || map_index >= record->map_count) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return nullptr;
  }
  return _tarn_archive_member_at_offset(archive, record->map_entries[map_index].file_offset);
}

int tarn_archive_member_stat(tarn_descriptor *member, struct stat *buffer) {
  tarn_member_header_record *header = tarn_member_header_of(member);
  if (!header) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  const char *text = header->header;
  long date, uid, gid, mode;
  if (!parse_leading_number(text + TARN_AR_DATE.offset, TARN_AR_DATE.width, 10, date) ||
      !parse_leading_number(text + TARN_AR_UID.offset, TARN_AR_UID.width, 10, uid) ||
      !parse_leading_number(text + TARN_AR_GID.offset, TARN_AR_GID.width, 10, gid) ||
      !parse_leading_number(text + TARN_AR_MODE.offset, TARN_AR_MODE.width, 8, mode))
    return -1;
  buffer->st_mtime = date;
  buffer->st_uid = static_cast<uid_t>(uid);
  buffer->st_gid = static_cast<gid_t>(gid);
  buffer->st_mode = static_cast<mode_t>(mode);
  buffer->st_size = header->size;
  return 0;
}

bool tarn_archive_close_and_free(tarn_descriptor *archive) {
  if (archive->format == TARN_FORMAT_ARCHIVE && archive->private_data)
    close_cached_members(tarn_archive_record_of(archive));
  return true;
}

bool tarn_archive_close_member(tarn_descriptor *member) {
  tarn_descriptor *archive = member->containing_archive;
  if (archive && archive->format == TARN_FORMAT_ARCHIVE && archive->private_data) {
    tarn_archive_record *record = tarn_archive_record_of(archive);
    // Members are mostly closed in the order they were opened: the entry
    // is then the first.
    for (tarn_member_cache_entry **link = &record->member_cache; *link; link = &(*link)->next) {
      tarn_member_cache_entry *entry = *link;
      if (entry->member != member) continue;
      *link = entry->next;
      if (record->member_cache_tail == &entry->next) record->member_cache_tail = link;
      close_member(member);
      return true;
    }
  }
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return false;
}

tarn_descriptor *tarn_next_archive_member(tarn_descriptor *archive, tarn_descriptor *previous) {
  if (archive->format != TARN_FORMAT_ARCHIVE || archive->direction == TARN_DIR_WRITE ||
      !archive->private_data) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return nullptr;
  }
  return archive->target->next_member(archive, previous);
}

long tarn_symbol_map_next(tarn_descriptor *archive, long previous, tarn_map_entry **entry) {
  if (!archive->has_symbol_map || !archive->private_data) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  tarn_archive_record *record = tarn_archive_record_of(archive);
  long index = previous < 0 ? 0 : previous + 1;
  if (index >= long(record->map_count)) return -1;
  *entry = &record->map_entries[index];
  return index;
}
