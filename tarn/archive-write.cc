// Writing "!<arch>\n" archives when the archive descriptor is closed:
// member headers made from the files, names placed in the header or in the
// long-name table, the symbol map of the members' global symbols, the
// members' data with their pad bytes, and the map date brought up to date.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "tarn/archive.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

namespace {

constexpr size_t COPY_BLOCK_SIZE = 8192;
constexpr uint32_t INITIAL_MAP_ENTRIES = 1024;
constexpr int TIMESTAMP_TRIES = 5;
// The map's date is set this far after the archive's own modification time
// so that a linker comparing the two takes the map as current.
constexpr long MAP_DATE_OFFSET = 60;
constexpr mode_t IN_MEMORY_MODE = 0644;

struct free_deleter {
  void operator()(void *block) const { free(block); }
};

uint64_t round_even(uint64_t value) { return value + (value & 1); }

// Records the error of a refused step; for returning at once.
bool refuse(tarn_error_code code) {
  tarn_record_error(code);
  return false;
}

// The part of a file name an archive keeps: after the last '/' or '\\', or
// after a drive letter's colon.
const char *base_name(const char *file_name) {
  const char *slash = strrchr(file_name, '/');
  const char *backslash = strrchr(file_name, '\\');
  if (backslash && (!slash || backslash > slash)) slash = backslash;
  if (slash) return slash + 1;
  if (file_name[0] && file_name[1] == ':') return file_name + 2;
  return file_name;
}

// Formats a number into a header field as printf's "%-*lld" (base 10) or
// "%-*llo" (base 8) would: left-justified, padded with spaces to at least
// `pad` characters. False when it needs more characters than the field has;
// the field is then left as it was. By hand, since an archive of thousands
// of members formats five fields a member.
bool put_field(char *header, tarn_archive_field field, long long value, unsigned base = 10,
               unsigned pad = 0) {
  char text[32];
  unsigned length = 0;
  bool negative = base == 10 && value < 0;
  unsigned long long rest = negative ? 0 - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
  char reversed[24];
  unsigned digits = 0;
  do {
    reversed[digits++] = char('0' + rest % base);
    rest /= base;
  } while (rest != 0);
  if (negative) text[length++] = '-';
  while (digits > 0) text[length++] = reversed[--digits];
  while (length < pad) text[length++] = ' ';
  if (length > field.width) return false;
  memcpy(header + field.offset, text, length);
  return true;
}

bool put_size_field(char *header, uint64_t size) {
  if (put_field(header, TARN_AR_SIZE, static_cast<long long>(size), 10, 10)) return true;
  tarn_record_error(TARN_ERR_TOO_BIG);
  return false;
}

// A user or group id too wide for its field is written as 0: an id the
// reader can not take for someone else's.
void put_id_field(char *header, tarn_archive_field field, long long id) {
  if (!put_field(header, field, id)) put_field(header, field, 0);
}

void blank_header(char *header) {
  memset(header, ' ', TARN_ARCHIVE_HEADER_SIZE);
  memcpy(header + TARN_AR_TRAILER.offset, TARN_ARCHIVE_TRAILER, TARN_AR_TRAILER.width);
}

bool fill_header_from_stat(char *header, const struct stat &st) {
  blank_header(header);
  if (!put_field(header, TARN_AR_DATE, static_cast<long long>(st.st_mtime), 10, 12) ||
      uint64_t(st.st_size) > UINT32_MAX) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  put_id_field(header, TARN_AR_UID, st.st_uid);
  put_id_field(header, TARN_AR_GID, st.st_gid);
  put_field(header, TARN_AR_MODE, st.st_mode, 8, 8);
  return put_size_field(header, static_cast<uint64_t>(st.st_size));
}

bool stat_for_header(const char *file_name, tarn_descriptor *member, struct stat &st) {
  memset(&st, 0, sizeof st);
  if (member && tarn_is_in_memory(member)) {
    st.st_mtime = time(nullptr);
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_mode = IN_MEMORY_MODE;
    st.st_size = tarn_memory_of(member)->size;
    return true;
  }
  // A file read whole when it was opened was seen then.
  if (member && member->snapshot && !member->containing_archive && member->file_name &&
      strcmp(member->file_name, file_name) == 0) {
    st = member->snapshot->status;
    return true;
  }
  if (stat(file_name, &st) == 0) return true;
  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  return false;
}

bool write_all(tarn_descriptor *archive, const void *bytes, size_t size) {
  return tarn_io_write(bytes, size, archive) == size;
}

bool write_newline(tarn_descriptor *archive) { return write_all(archive, "\n", 1); }

bool write_word(tarn_descriptor *archive, void (*put)(uint32_t, void *), uint64_t value) {
  if (value > UINT32_MAX) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  unsigned char word[4];
  put(static_cast<uint32_t>(value), word);
  return write_all(archive, word, sizeof word);
}

uint32_t member_size(const tarn_descriptor *member) { return tarn_member_header_of(member)->size; }

// The header of a special member: the given name, the size of its data,
// and the fields the caller fills; every other byte a space.
void special_header(char *header, const char *name) {
  blank_header(header);
  memcpy(header, name, strlen(name));
}

// Gives the file offset of every map entry's member, walking the output
// list in step with the entries, which come in member order.
template <typename Write>
bool for_each_entry_offset(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count,
                           uint64_t first_offset, Write write) {
  uint64_t offset = first_offset;
  uint32_t index = 0;
  for (tarn_descriptor *m = archive->first_member; m && index < count; m = m->next_member) {
    for (; index < count && map[index].member == m; ++index)
      if (!write(map[index], offset)) return false;
    offset = round_even(offset + member_size(m) + TARN_ARCHIVE_HEADER_SIZE);
  }
  return true;
}

bool write_map_names(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count, bool pad) {
  for (uint32_t i = 0; i < count; ++i)
    if (!write_all(archive, map[i].name, strlen(map[i].name) + 1)) return false;
  return !pad || write_all(archive, "", 1);
}

// Passes over the hole in the member's file at `done`, in the member and
// in the archive alike: a copied object's alignment padding can be a hole
// of gigabytes, which reads as zeros and need not be read or written byte
// by byte. The member's last byte is always written, so that the archive
// reaches its full length. Only where the archive ends: a hole there reads
// as zeros, the bytes of an earlier file under it would not.
bool pass_hole(tarn_descriptor *archive, tarn_descriptor *member, uint64_t &done, uint64_t size) {
  uint64_t data = tarn_io_next_data(member, done, size - 1);
  if (data <= done) return true;
  if (tarn_io_flush(archive) != 0 || tarn_io_tell(archive) != tarn_io_size(archive)) return true;
  long skip = static_cast<long>(data - done);
  if (tarn_io_seek(member, skip, SEEK_CUR) != 0 || tarn_io_seek(archive, skip, SEEK_CUR) != 0)
    return false;
  done = data;
  return true;
}

bool copy_member_data(tarn_descriptor *archive, tarn_descriptor *member) {
  uint32_t size = member_size(member);
  return tarn_archive_copy_member_data(archive, member, size) &&
         ((size & 1) == 0 || write_newline(archive));
}

bool write_long_names(tarn_descriptor *archive, const char *table, uint32_t length,
                      const char *name) {
  char header[TARN_ARCHIVE_HEADER_SIZE];
  special_header(header, name);
  if (!put_size_field(header, round_even(length))) return false;
  if (!write_all(archive, header, sizeof header) || !write_all(archive, table, length))
    return false;
  return (length & 1) == 0 || write_newline(archive);
}

// Takes a member's global, weak, indirect and common symbols that it
// defines.
bool is_map_symbol(const tarn_symbol *symbol) {
  constexpr uint32_t taken = TARN_SYM_GLOBAL | TARN_SYM_WEAK | TARN_SYM_INDIRECT;
  if (tarn_is_undefined_section(symbol->section)) return false;
  return (symbol->flags & taken) != 0 || tarn_is_common_section(symbol->section);
}

// The map being built: entries in a malloc'd array doubled when full, names
// copied into the archive's pool.
struct map_builder {
  tarn_descriptor *archive;
  std::unique_ptr<tarn_map_entry, free_deleter> entries;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint64_t string_size = 0;

  bool add(const char *name, tarn_descriptor *member) {
    if (count == capacity) {
      uint64_t larger = uint64_t(capacity) * 2;
      if (larger > UINT32_MAX / sizeof(tarn_map_entry)) return refuse(TARN_ERR_TOO_BIG);
      void *grown = tarn_checked_realloc(entries.get(), larger * sizeof(tarn_map_entry));
      if (!grown) return false;
      entries.release();
      entries.reset(static_cast<tarn_map_entry *>(grown));
      capacity = static_cast<uint32_t>(larger);
    }
    size_t length = strlen(name);
    auto *copy = static_cast<char *>(tarn_pool_alloc(archive, length + 1));
    if (!copy) return false;
    memcpy(copy, name, length + 1);
    entries.get()[count++] = {copy, 0, member, static_cast<uint32_t>(string_size)};
    string_size += length + 1;
    return true;
  }
};

bool collect_member_symbols(map_builder &map, tarn_descriptor *member,
                            std::unique_ptr<tarn_symbol *, free_deleter> &symbols,
                            long &symbols_room) {
  long bound = member->target->symtab_upper_bound(member);
  if (bound < 0) return false;
  if (bound > 0) {
    if (bound > symbols_room) {
      void *grown = tarn_checked_realloc(symbols.get(), static_cast<size_t>(bound));
      if (!grown) return false;
      symbols.release();
      symbols.reset(static_cast<tarn_symbol **>(grown));
      symbols_room = bound;
    }
    long count = member->target->canonicalize_symtab(member, symbols.get());
    if (count < 0) return false;
    for (long i = 0; i < count; ++i) {
      tarn_symbol *symbol = symbols.get()[i];
      if (is_map_symbol(symbol) && !map.add(symbol->name, member)) return false;
    }
  }
  return member->target->free_cached_data(member);
}

void place_name(char *header, const char *name, size_t length, unsigned max, char pad) {
  memcpy(header, name, length);
  if (length < max || (length == max && length < TARN_ARCHIVE_NAME_FIELD_SIZE))
    header[length] = pad;
}

unsigned name_max_of(const tarn_descriptor *archive) {
  unsigned max = archive->target->archive_name_max;
  return max > TARN_ARCHIVE_NAME_FIELD_SIZE ? TARN_ARCHIVE_NAME_FIELD_SIZE : max;
}

bool is_member_open_for_writing(const tarn_descriptor *member) {
  return member->direction == TARN_DIR_WRITE || member->direction == TARN_DIR_BOTH;
}

// Members are found again by the 32-bit file offsets of their headers (the
// reader's walk, the symbol map's entries): an archive with a member whose
// header would lie past 4 GiB could not be read back whole, and is refused
// before its first byte. The symbol map, placed before the members, is
// checked where its entries are written.
bool members_fit(tarn_descriptor *archive, uint32_t names_length) {
  uint64_t header = TARN_ARCHIVE_MAGIC_SIZE;
  if (names_length != 0) header += TARN_ARCHIVE_HEADER_SIZE + round_even(names_length);
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    if (header > UINT32_MAX) {
      tarn_record_error(TARN_ERR_TOO_BIG);
      return false;
    }
    header = round_even(header + TARN_ARCHIVE_HEADER_SIZE + member_size(m));
  }
  return true;
}

// A member brought from an archive where its name took part of its data
// ("#1/" names) says so in its size field; the data written here is the
// member's data alone.
bool set_written_size(tarn_descriptor *member) {
  return put_size_field(tarn_member_header_of(member)->header, member_size(member));
}

}  // namespace

bool tarn_archive_copy_member_data(tarn_descriptor *archive, tarn_descriptor *member,
                                   uint64_t size) {
  if (tarn_io_seek(member, 0, SEEK_SET) != 0) return false;
  static unsigned char buffer[COPY_BLOCK_SIZE];
  uint64_t done = 0;
  while (done < size) {
    if (!pass_hole(archive, member, done, size)) return false;
    size_t block = size - done < sizeof buffer ? size_t(size - done) : sizeof buffer;
    if (tarn_io_read(buffer, block, member) != block) {
      if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_MALFORMED_ARCHIVE);
      return false;
    }
    if (!write_all(archive, buffer, block)) return false;
    done += block;
  }
  return true;
}

bool tarn_set_archive_first_member(tarn_descriptor *archive, tarn_descriptor *first) {
  archive->first_member = first;
  return true;
}

char *tarn_raw_member_header_from_file(tarn_descriptor *archive, const char *file_name) {
  struct stat st;
  if (!stat_for_header(file_name, nullptr, st)) return nullptr;
  auto *header = static_cast<char *>(tarn_pool_alloc(archive, TARN_ARCHIVE_HEADER_SIZE));
  if (!header) return nullptr;
  if (!fill_header_from_stat(header, st)) {
    tarn_pool_release(archive, header);
    return nullptr;
  }
  return header;
}

tarn_member_header_record *tarn_member_header_from_file(tarn_descriptor *archive,
                                                        const char *file_name,
                                                        tarn_descriptor *member) {
  struct stat st;
  if (!stat_for_header(file_name, member, st)) return nullptr;
  const char *name = base_name(file_name);
  size_t length = strlen(name);
  size_t total = sizeof(tarn_member_header_record) + TARN_ARCHIVE_HEADER_SIZE + length + 1;
  auto *record = static_cast<tarn_member_header_record *>(tarn_pool_zalloc(archive, total));
  if (!record) return nullptr;
  record->header = reinterpret_cast<char *>(record + 1);
  if (!fill_header_from_stat(record->header, st)) {
    tarn_pool_release(archive, record);
    return nullptr;
  }
  char *name_copy = record->header + TARN_ARCHIVE_HEADER_SIZE;
  memcpy(name_copy, name, length);
  record->name = name_copy;
  record->size = static_cast<uint32_t>(st.st_size);
  return record;
}

void tarn_clip_member_name(tarn_descriptor *archive, const char *file_name, char *header) {
  const char *name = base_name(file_name);
  unsigned max = name_max_of(archive);
  size_t length = strlen(name);
  if (length > max) length = max;
  memcpy(header, name, length);
  if (length < max) header[length] = archive->target->archive_pad_char;
}

void tarn_clip_member_name_keep_o(tarn_descriptor *archive, const char *file_name, char *header) {
  const char *name = base_name(file_name);
  unsigned max = name_max_of(archive);
  size_t full = strlen(name);
  size_t length = full > max ? max : full;
  memcpy(header, name, length);
  if (length < full && full >= 2 && length >= 2 && name[full - 2] == '.' && name[full - 1] == 'o') {
    header[length - 2] = '.';
    header[length - 1] = 'o';
  }
  if (length < TARN_ARCHIVE_NAME_FIELD_SIZE) header[length] = archive->target->archive_pad_char;
}

void tarn_dont_truncate_arname(tarn_descriptor *archive, const char *file_name, char *header) {
  if (archive->flags & TARN_TRADITIONAL_FORMAT)
    return tarn_clip_member_name(archive, file_name, header);
  const char *name = base_name(file_name);
  unsigned max = name_max_of(archive);
  size_t length = strlen(name);
  if (length <= max) place_name(header, name, length, max, archive->target->archive_pad_char);
}

bool _tarn_build_long_name_table(tarn_descriptor *archive, char **table_out, uint32_t *size_out,
                                 bool sysv_spelling) {
  *table_out = nullptr;
  *size_out = 0;
  unsigned max = name_max_of(archive);
  bool traditional = (archive->flags & TARN_TRADITIONAL_FORMAT) != 0;
  size_t ending = sysv_spelling ? 2 : 1;
  uint64_t size = 0;
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    const char *name = base_name(m->file_name ? m->file_name : "");
    size_t length = strlen(name);
    if (traditional && length > max) length = max;
    if (length > max) {
      size += length + ending;
      continue;
    }
    char *header = tarn_member_header_of(m)->header;
    char pad = m->target->archive_pad_char;
    bool holds = memcmp(header, name, length) == 0 &&
                 (length >= TARN_ARCHIVE_NAME_FIELD_SIZE || header[length] == pad);
    if (!holds) place_name(header, name, length, max, pad);
  }
  if (size == 0) return true;
  if (size > UINT32_MAX) return refuse(TARN_ERR_TOO_BIG);

  auto *table = static_cast<char *>(tarn_pool_zalloc(archive, size));
  if (!table) return false;
  uint64_t used = 0;
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    const char *name = base_name(m->file_name ? m->file_name : "");
    size_t length = strlen(name);
    if (traditional || length <= max) continue;
    char *header = tarn_member_header_of(m)->header;
    char digits[16];
    int digit_count = snprintf(digits, sizeof digits, "%" PRIu64, used);
    if (unsigned(digit_count) + 1 > TARN_ARCHIVE_NAME_FIELD_SIZE) {
      tarn_pool_release(archive, table);
      return refuse(TARN_ERR_TOO_BIG);
    }
    header[0] = m->target->archive_pad_char;
    memcpy(header + 1, digits, digit_count);
    for (unsigned i = 1 + digit_count; i < max; ++i) header[i] = ' ';
    memcpy(table + used, name, length);
    memcpy(table + used + length, sysv_spelling ? "/\n" : "\n", ending);
    used += length + ending;
  }
  *table_out = table;
  *size_out = static_cast<uint32_t>(size);
  return true;
}

bool tarn_sysv_long_name_table(tarn_descriptor *archive, char **table, uint32_t *size,
                               const char **member_name) {
  *member_name = "//";
  return _tarn_build_long_name_table(archive, table, size, true);
}

bool tarn_bsd_long_name_table(tarn_descriptor *archive, char **table, uint32_t *size,
                              const char **member_name) {
  *member_name = "ARFILENAMES/";
  return _tarn_build_long_name_table(archive, table, size, false);
}

bool tarn_archive_build_symbol_map(tarn_descriptor *archive, uint32_t long_names_length) {
  uint64_t names_member_size =
      long_names_length ? round_even(uint64_t(long_names_length) + TARN_ARCHIVE_HEADER_SIZE) : 0;
  map_builder map{archive};
  map.entries.reset(static_cast<tarn_map_entry *>(
      tarn_checked_malloc(INITIAL_MAP_ENTRIES * sizeof(tarn_map_entry))));
  if (!map.entries) return false;
  map.capacity = INITIAL_MAP_ENTRIES;
  void *marker = tarn_pool_alloc(archive, 1);
  if (!marker) return false;

  // An old map left among the members would be written twice.
  while (archive->first_member && archive->first_member->file_name &&
         strcmp(archive->first_member->file_name, "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;

  std::unique_ptr<tarn_symbol *, free_deleter> symbols;
  long symbols_room = 0;
  bool ok = true;
  for (tarn_descriptor *m = archive->first_member; m && ok; m = m->next_member) {
    if (!tarn_probe_format(m, TARN_FORMAT_OBJECT) || !(m->flags & TARN_HAS_SYMBOLS)) continue;
    ok = collect_member_symbols(map, m, symbols, symbols_room);
  }
  if (ok && (map.string_size > INT32_MAX || names_member_size > UINT32_MAX)) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    ok = false;
  }
  if (ok)
    ok = archive->target->write_symbol_map(archive, static_cast<uint32_t>(names_member_size),
                                           map.entries.get(), map.count,
                                           static_cast<int>(map.string_size));
  tarn_pool_release(archive, marker);
  return ok;
}

bool tarn_write_sysv_symbol_map(tarn_descriptor *archive, uint32_t long_names_member_size,
                                tarn_map_entry *map, uint32_t count, int string_size) {
  uint64_t unpadded = 4 * uint64_t(count) + 4 + uint64_t(string_size);
  uint64_t data_size = round_even(unpadded);
  uint64_t first_offset =
      TARN_ARCHIVE_MAGIC_SIZE + TARN_ARCHIVE_HEADER_SIZE + data_size + long_names_member_size;
  char header[TARN_ARCHIVE_HEADER_SIZE];
  special_header(header, "/");
  if (!put_size_field(header, data_size)) return false;
  put_field(header, TARN_AR_DATE, static_cast<long long>(time(nullptr)));
  put_field(header, TARN_AR_UID, 0);
  put_field(header, TARN_AR_GID, 0);
  put_field(header, TARN_AR_MODE, 0, 8, 7);
  if (!write_all(archive, header, sizeof header) || !write_word(archive, tarn_put_be32, count))
    return false;
  if (!for_each_entry_offset(archive, map, count, first_offset,
                             [&](const tarn_map_entry &, uint64_t offset) {
                               return write_word(archive, tarn_put_be32, offset);
                             }))
    return false;
  return write_map_names(archive, map, count, data_size != unpadded);
}

bool tarn_write_bsd_symbol_map(tarn_descriptor *archive, uint32_t long_names_member_size,
                               tarn_map_entry *map, uint32_t count, int string_size) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  uint64_t padded_strings = round_even(uint64_t(string_size));
  uint64_t data_size = 8 * uint64_t(count) + padded_strings + 8;
  uint64_t first_offset =
      TARN_ARCHIVE_MAGIC_SIZE + TARN_ARCHIVE_HEADER_SIZE + data_size + long_names_member_size;
  // The date is the file being written's, not that of an earlier file of
  // the name it is to take.
  struct stat st;
  const char *path = tarn_file_path(archive);
  if (path && stat(path, &st) == 0)
    record->map_timestamp = st.st_mtime + MAP_DATE_OFFSET;
  record->map_date_position = TARN_AR_DATE.offset + TARN_ARCHIVE_MAGIC_SIZE;

  char header[TARN_ARCHIVE_HEADER_SIZE];
  special_header(header, "__.SYMDEF");
  if (!put_field(header, TARN_AR_DATE, record->map_timestamp)) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  put_id_field(header, TARN_AR_UID, getuid());
  put_id_field(header, TARN_AR_GID, getgid());
  if (!put_size_field(header, data_size) || !write_all(archive, header, sizeof header))
    return false;
  void (*put)(uint32_t, void *) = archive->target->header_put32;
  if (!write_word(archive, put, 8 * uint64_t(count))) return false;
  if (!for_each_entry_offset(archive, map, count, first_offset,
                             [&](const tarn_map_entry &entry, uint64_t offset) {
                               return write_word(archive, put, entry.name_offset) &&
                                      write_word(archive, put, offset);
                             }))
    return false;
  if (!write_word(archive, put, padded_strings)) return false;
  return write_map_names(archive, map, count, padded_strings != uint64_t(string_size));
}

bool tarn_bsd_refresh_map_date(tarn_descriptor *archive) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  tarn_io_flush(archive);
  struct stat st;
  if (tarn_stat(archive, &st) != 0) {
    tarn_print_error(dgettext("tarn", "Reading archive file mod timestamp"));
    return true;
  }
  if (st.st_mtime <= record->map_timestamp) return true;
  record->map_timestamp = st.st_mtime + MAP_DATE_OFFSET;
  char date[TARN_AR_DATE.width];
  memset(date, ' ', sizeof date);
  char text[32];
  int length = snprintf(text, sizeof text, "%ld", record->map_timestamp);
  memcpy(date, text, length > int(sizeof date) ? sizeof date : size_t(length));
  if (tarn_io_seek(archive, record->map_date_position, SEEK_SET) != 0 ||
      !write_all(archive, date, sizeof date)) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    tarn_print_error(dgettext("tarn", "Writing updated armap timestamp"));
    return true;
  }
  return false;
}

bool tarn_archive_write(tarn_descriptor *archive) {
  bool has_objects = false;
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    if (is_member_open_for_writing(m)) {
      tarn_record_error(TARN_ERR_INVALID_OPERATION);
      return false;
    }
    if (!m->member_data) {
      const char *file_name = m->file_name ? m->file_name : "";
      tarn_member_header_record *header = tarn_member_header_from_file(archive, file_name, m);
      if (!header) return false;
      m->member_data = header;
      archive->target->truncate_arname(archive, file_name, header->header);
    }
    if (archive->has_symbol_map && !has_objects && tarn_probe_format(m, TARN_FORMAT_OBJECT))
      has_objects = true;
  }

  char *table = nullptr;
  uint32_t table_length = 0;
  const char *table_name = nullptr;
  if (!archive->target->build_extended_names(archive, &table, &table_length, &table_name) ||
      !members_fit(archive, table_length))
    return false;
  if (tarn_io_seek(archive, 0, SEEK_SET) != 0 ||
      !write_all(archive, TARN_ARCHIVE_MAGIC, TARN_ARCHIVE_MAGIC_SIZE))
    return false;

  bool map_written = archive->has_symbol_map && has_objects;
  if (map_written && !tarn_archive_build_symbol_map(archive, table_length)) return false;
  if (table_length && !write_long_names(archive, table, table_length, table_name)) return false;

  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    if (!set_written_size(m) ||
        !write_all(archive, tarn_member_header_of(m)->header, TARN_ARCHIVE_HEADER_SIZE) ||
        !copy_member_data(archive, m))
      return false;
  }

  if (map_written) {
    for (int tries = 0; tries < TIMESTAMP_TRIES; ++tries) {
      if (archive->target->update_symbol_map_timestamp(archive)) break;
      tarn_current_error_handler()(
          dgettext("tarn", "Warning: writing archive was slow: rewriting timestamp\n"));
    }
  }
  return true;
}
