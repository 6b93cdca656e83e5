// Reading and writing the small ("<aiaff>\n") and big ("<bigaf>\n") AIX
// archive layouts.
//
// Every number in a fixed header, a member header or the member table is
// text, left-aligned in its field: decimal, but octal for the mode. A member
// is its header, its name (padded to an even length), the terminator "`\n",
// its contents and one pad byte after an odd total. Offsets are those of a
// member's header from the start of the file.
//
// Every offset and size read from the file is checked against the file's
// length before it is used, and a member chain that comes back to a member
// it has passed is refused, so a lying archive cannot make a read outside
// the file, a huge allocation or an endless walk.
#include "tarn/xcoff-archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "tarn/archive.h"
#include "tarn/archures.h"
#include "tarn/coff.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/tarnio.h"

namespace {

constexpr char TERMINATOR[] = "`\n";
constexpr size_t TERMINATOR_SIZE = 2;
constexpr uint64_t MAX_ZERO_RUN = 4096;
constexpr mode_t IN_MEMORY_MODE = 0644;

struct field {
  unsigned offset;
  unsigned width;
};

// Where the fields of the fixed header and of a member header stand in
// each layout.
struct layout {
  size_t fixed_size;
  size_t member_size;
  field member_table;   // fixed header
  field symbol_table;   // fixed header; the 32-bit-word table in the big layout
  field first_member;   // fixed header
  field last_member;    // fixed header
  field size;           // member header
  field next;
  field previous;
  field date;
  field uid;
  field gid;
  field mode;
  field name_length;
  unsigned count_width;  // of the member table's count and offsets
};

constexpr layout small_layout = {
    XCOFF_SMALL_FIXED_HEADER_SIZE, XCOFF_SMALL_MEMBER_HEADER_SIZE,
    {8, 12}, {20, 12}, {32, 12}, {44, 12},
    {0, 12}, {12, 12}, {24, 12}, {36, 12}, {48, 12}, {60, 12}, {72, 12}, {84, 4},
    12,
};
constexpr layout big_layout = {
    XCOFF_BIG_FIXED_HEADER_SIZE, XCOFF_BIG_MEMBER_HEADER_SIZE,
    {8, 20}, {28, 20}, {68, 20}, {88, 20},
    {0, 20}, {20, 20}, {40, 20}, {60, 12}, {72, 12}, {84, 12}, {96, 12}, {108, 4},
    20,
};
constexpr field big_symbol_table_64 = {48, 20};

const layout &layout_of(bool big) { return big ? big_layout : small_layout; }

uint64_t round_even(uint64_t value) { return value + (value & 1); }

bool refuse(tarn_error_code code) {
  tarn_record_error(code);
  return false;
}

xcoff_archive_record *record_of(const tarn_descriptor *archive) {
  return static_cast<xcoff_archive_record *>(archive->private_data);
}

xcoff_member_header_record *member_record_of(const tarn_descriptor *member) {
  return static_cast<xcoff_member_header_record *>(member->member_data);
}

// The leading digits of a field in the given base; spaces, zero bytes or
// anything else end the number, and an empty field reads as 0.
uint64_t field_number(const char *text, field f, unsigned base = 10) {
  uint64_t value = 0;
  for (unsigned i = 0; i < f.width; ++i) {
    char c = text[f.offset + i];
    if (c < '0' || c >= char('0' + base)) break;
    uint64_t next = value * base + unsigned(c - '0');
    if (next < value) return UINT64_MAX;  // more digits than any offset has
    value = next;
  }
  return value;
}

// Writes a number left-aligned into a field, padded with spaces to its
// width; false with "File too big" when its text is wider than the field.
bool put_field(char *text, field f, const char *format, unsigned long long value) {
  char digits[32];
  int length = snprintf(digits, sizeof digits, format, value);
  if (length < 0 || unsigned(length) > f.width) return refuse(TARN_ERR_TOO_BIG);
  memset(text + f.offset, ' ', f.width);
  memcpy(text + f.offset, digits, length);
  return true;
}

void spaces_for_zeros(char *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] == '\0') bytes[i] = ' ';
}

bool read_fully(tarn_descriptor *archive, void *buffer, size_t size, tarn_error_code code) {
  if (tarn_io_read(buffer, size, archive) == size) return true;
  if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(code);
  return false;
}

bool write_all(tarn_descriptor *archive, const void *bytes, size_t size) {
  return tarn_io_write(bytes, size, archive) == size;
}

uint64_t file_size(tarn_descriptor *archive) {
  long size = tarn_io_size(archive);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// --- Writing ---------------------------------------------------------------

bool write_zeros(tarn_descriptor *archive, uint64_t count) {
  static const char zeros[MAX_ZERO_RUN] = {};
  if (count > MAX_ZERO_RUN) return false;
  return write_all(archive, zeros, count);
}

const char *member_base_name(const tarn_descriptor *member) {
  const char *name = member->file_name ? member->file_name : "";
  const char *slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// What a member's header says of it: from the header record of the
// archive it was read from (in whatever layout), from its memory block, or
// from its file.
bool member_stat(tarn_descriptor *member, struct stat &st) {
  memset(&st, 0, sizeof st);
  if (member->member_data && member->containing_archive)
    return member->containing_archive->target->stat_member(member, &st) == 0;
  if (tarn_is_in_memory(member)) {
    st.st_mtime = time(nullptr);
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_mode = IN_MEMORY_MODE;
    st.st_size = tarn_memory_of(member)->size;
    return true;
  }
  if (stat(member->file_name ? member->file_name : "", &st) == 0) return true;
  return refuse(TARN_ERR_SYSTEM_CALL);
}

bool is_object(tarn_descriptor *member) { return tarn_probe_format(member, TARN_FORMAT_OBJECT); }

// A shared object in a big archive starts its text on the alignment that
// its auxiliary header asks for, so that the loader can map it in place.
// The padding is never empty: an aligned member still gets 2^a bytes.
bool shared_member_padding(tarn_descriptor *member, uint64_t position, size_t name_length,
                           uint64_t &padding) {
  padding = 0;
  if (!is_object(member) || member->target->flavour != TARN_FLAVOUR_XCOFF ||
      !(member->flags & TARN_DYNAMIC))
    return true;
  const xcoff_object_record *object = xcoff_record(member);
  unsigned power = object ? object->text_align_power : 0;
  if (power > 12) return refuse(TARN_ERR_BAD_VALUE);  // more than a run of zeros may hold
  uint64_t alignment = uint64_t(1) << power;
  uint64_t used = (position + XCOFF_BIG_MEMBER_HEADER_SIZE + 2 + round_even(name_length)) %
                  alignment;
  padding = alignment - used;
  return true;
}

// One member as it will be written.
struct planned_member {
  tarn_descriptor *member;
  const char *name;
  size_t name_length;
  struct stat st;
  uint64_t padding;  // zero bytes written before the header
};

bool plan_members(tarn_descriptor *archive, std::vector<planned_member> &plan, bool &map_wanted,
                  uint64_t &name_bytes) {
  map_wanted = false;
  bool objects = false;
  name_bytes = 0;
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member) {
    if (m->direction == TARN_DIR_WRITE || m->direction == TARN_DIR_BOTH)
      return refuse(TARN_ERR_INVALID_OPERATION);
    planned_member p{m, member_base_name(m), 0, {}, 0};
    p.name_length = strlen(p.name);
    if (!member_stat(m, p.st)) return false;
    if (p.st.st_size < 0) return refuse(TARN_ERR_BAD_VALUE);
    name_bytes += p.name_length + 1;
    plan.push_back(p);
    if (archive->has_symbol_map && !objects && is_object(m)) objects = true;
  }
  map_wanted = archive->has_symbol_map && objects;
  return true;
}

// Builds one member header of the given layout.
bool build_member_header(const layout &l, char *header, const struct stat &st, uint64_t size,
                         uint64_t next, uint64_t previous, size_t name_length) {
  memset(header, ' ', l.member_size);
  const char *wide = "%llu";
  return put_field(header, l.size, wide, size) && put_field(header, l.next, wide, next) &&
         put_field(header, l.previous, wide, previous) &&
         put_field(header, l.date, wide, static_cast<unsigned long long>(st.st_mtime)) &&
         put_field(header, l.uid, wide, st.st_uid) && put_field(header, l.gid, wide, st.st_gid) &&
         put_field(header, l.mode, "%llo", st.st_mode & 07777777) &&
         put_field(header, l.name_length, wide, name_length);
}

// Where the member whose header is at the given offset ends: after its
// name, terminator, contents and pad byte.
uint64_t member_end(const layout &l, uint64_t header, const planned_member &p) {
  return round_even(header + l.member_size + round_even(p.name_length) + TERMINATOR_SIZE +
                    static_cast<uint64_t>(p.st.st_size));
}

// Places every member: a member's header stands after the padding that
// its own position asks for. Gives the offsets of the members' headers.
bool place_members(uint64_t position, const layout &l, bool big,
                   std::vector<planned_member> &plan, std::vector<uint64_t> &offsets) {
  for (planned_member &p : plan) {
    if (big && !shared_member_padding(p.member, position, p.name_length, p.padding))
      return false;
    offsets.push_back(position + p.padding);
    position = member_end(l, offsets.back(), p);
  }
  return true;
}

// Every member with its padding, name, terminator, contents and pad byte.
// A next-member field names the following member's header, after that
// member's padding, so all members are placed before the first is written.
bool write_members(tarn_descriptor *archive, const layout &l, bool big,
                   std::vector<planned_member> &plan, std::vector<uint64_t> &offsets) {
  if (!place_members(static_cast<uint64_t>(tarn_io_tell(archive)), l, big, plan, offsets))
    return false;
  uint64_t previous = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const planned_member &p = plan[i];
    uint64_t size = static_cast<uint64_t>(p.st.st_size);
    uint64_t next = i + 1 < plan.size() ? offsets[i + 1] : member_end(l, offsets[i], p);
    std::unique_ptr<char[]> header(new char[l.member_size]);
    if (!build_member_header(l, header.get(), p.st, size, next, previous, p.name_length))
      return false;
    std::unique_ptr<char[]> name(new char[round_even(p.name_length) + 1]());
    memcpy(name.get(), p.name, p.name_length);
    if (!write_zeros(archive, p.padding) || !write_all(archive, header.get(), l.member_size) ||
        !write_all(archive, name.get(), round_even(p.name_length)) ||
        !write_all(archive, TERMINATOR, TERMINATOR_SIZE) ||
        !tarn_archive_copy_member_data(archive, p.member, size))
      return false;
    if ((static_cast<uint64_t>(tarn_io_tell(archive)) & 1) && !write_zeros(archive, 1))
      return false;
    previous = offsets[i];
  }
  return true;
}

// The member table: a member with no name whose contents are the member
// count, the members' offsets and their names. The small layout's size
// field leaves out the pad byte; the big layout's counts it.
bool write_member_table(tarn_descriptor *archive, const layout &l, bool big,
                        const std::vector<planned_member> &plan,
                        const std::vector<uint64_t> &offsets, uint64_t name_bytes,
                        bool map_wanted) {
  uint64_t position = static_cast<uint64_t>(tarn_io_tell(archive));
  uint64_t contents = l.count_width + uint64_t(l.count_width) * plan.size() + name_bytes;
  uint64_t padded = round_even(contents);
  uint64_t after = position + l.member_size + TERMINATOR_SIZE + padded;
  std::vector<char> block(l.member_size + TERMINATOR_SIZE + padded, '\0');
  char *header = block.data();
  memset(header, ' ', l.member_size);
  if (!put_field(header, l.size, "%llu", big ? padded : contents) ||
      !put_field(header, l.next, "%llu", map_wanted ? after : 0) ||
      !put_field(header, l.previous, "%llu", offsets.empty() ? 0 : offsets.back()))
    return false;
  for (field f : {l.date, l.uid, l.gid, l.mode, l.name_length}) put_field(header, f, "%llu", 0);
  memcpy(header + l.member_size, TERMINATOR, TERMINATOR_SIZE);
  char *at = header + l.member_size + TERMINATOR_SIZE;
  field number = {0, l.count_width};
  memset(at, ' ', l.count_width * (plan.size() + 1));
  if (!put_field(at, number, "%llu", plan.size())) return false;
  at += l.count_width;
  for (uint64_t offset : offsets) {
    if (!put_field(at, number, "%llu", offset)) return false;
    at += l.count_width;
  }
  for (const planned_member &p : plan) {
    memcpy(at, p.name, p.name_length);
    at += p.name_length + 1;
  }
  return write_all(archive, block.data(), block.size());
}

// The generic map builder collects the members' global symbols and calls
// back into write_symbol_map, which reads the fixed header being built and
// the members' offsets through the archive record.
bool write_symbol_maps(tarn_descriptor *archive, char *fixed_header,
                       const std::vector<uint64_t> &offsets) {
  xcoff_archive_record *record = record_of(archive);
  char *saved = record->fixed_header;
  record->fixed_header = fixed_header;
  record->written_offsets = offsets.data();
  record->written_count = static_cast<uint32_t>(offsets.size());
  bool ok = tarn_archive_build_symbol_map(archive, 0);
  record->fixed_header = saved;
  record->written_offsets = nullptr;
  record->written_count = 0;
  return ok;
}

bool write_archive(tarn_descriptor *archive, bool big) {
  const layout &l = layout_of(big);
  std::vector<planned_member> plan;
  bool map_wanted;
  uint64_t name_bytes;
  if (!plan_members(archive, plan, map_wanted, name_bytes)) return false;

  char fixed[XCOFF_BIG_FIXED_HEADER_SIZE] = {};
  memcpy(fixed, big ? XCOFF_BIG_ARCHIVE_MAGIC : XCOFF_SMALL_ARCHIVE_MAGIC,
         XCOFF_ARCHIVE_MAGIC_SIZE);
  if (!big) {
    memset(fixed + XCOFF_ARCHIVE_MAGIC_SIZE, ' ', l.fixed_size - XCOFF_ARCHIVE_MAGIC_SIZE);
    put_field(fixed, l.first_member, "%llu", l.fixed_size);
    put_field(fixed, field{56, 12}, "%llu", 0);  // the free list
  }
  if (tarn_io_seek(archive, l.fixed_size, SEEK_SET) != 0) return false;

  std::vector<uint64_t> offsets;
  if (!write_members(archive, l, big, plan, offsets)) return false;
  if (!offsets.empty() &&
      (!put_field(fixed, l.last_member, "%llu", offsets.back()) ||
       (big && !put_field(fixed, l.first_member, "%llu", offsets.front()))))
    return false;
  if (!big && offsets.empty()) put_field(fixed, l.last_member, "%llu", 0);

  uint64_t table = static_cast<uint64_t>(tarn_io_tell(archive));
  if (!put_field(fixed, l.member_table, "%llu", table) ||
      !write_member_table(archive, l, big, plan, offsets, name_bytes, map_wanted))
    return false;

  if (map_wanted) {
    uint64_t map = static_cast<uint64_t>(tarn_io_tell(archive));
    if (!put_field(fixed, l.symbol_table, "%llu", map) || !write_symbol_maps(archive, fixed, offsets))
      return false;
  } else {
    put_field(fixed, l.symbol_table, "%llu", 0);
  }
  if (!big) spaces_for_zeros(fixed, l.fixed_size);
  return tarn_io_seek(archive, 0, SEEK_SET) == 0 && write_all(archive, fixed, l.fixed_size);
}

// The header offset of each map entry's member, walking the members in
// step with the entries, which come in member order.
template <typename Use>
bool for_each_entry_offset(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count,
                           Use use) {
  const xcoff_archive_record *record = record_of(archive);
  uint32_t index = 0, member = 0;
  for (tarn_descriptor *m = archive->first_member; m && index < count; m = m->next_member) {
    uint64_t offset = member < record->written_count ? record->written_offsets[member] : 0;
    for (; index < count && map[index].member == m; ++index)
      if (!use(map[index], offset)) return false;
    ++member;
  }
  return true;
}

bool write_small_symbol_map(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count,
                            uint64_t name_bytes) {
  const layout &l = small_layout;
  const char *fixed = record_of(archive)->fixed_header;
  char header[XCOFF_SMALL_MEMBER_HEADER_SIZE];
  memset(header, ' ', sizeof header);
  if (!put_field(header, l.size, "%llu", 4 + 4 * uint64_t(count) + name_bytes)) return false;
  put_field(header, l.next, "%llu", 0);
  memcpy(header + l.previous.offset, fixed + l.member_table.offset, l.member_table.width);
  for (field f : {l.date, l.uid, l.gid, l.mode, l.name_length}) put_field(header, f, "%llu", 0);
  spaces_for_zeros(header, sizeof header);
  if (count > UINT32_MAX) return refuse(TARN_ERR_TOO_BIG);
  unsigned char word[4];
  archive->target->header_put32(count, word);
  if (!write_all(archive, header, sizeof header) ||
      !write_all(archive, TERMINATOR, TERMINATOR_SIZE) || !write_all(archive, word, sizeof word))
    return false;
  bool ok = for_each_entry_offset(archive, map, count, [&](const tarn_map_entry &, uint64_t at) {
    if (at > UINT32_MAX) return refuse(TARN_ERR_TOO_BIG);
    archive->target->header_put32(static_cast<uint32_t>(at), word);
    return write_all(archive, word, sizeof word);
  });
  if (!ok) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!write_all(archive, map[i].name, strlen(map[i].name) + 1)) return false;
  return (name_bytes & 1) == 0 || write_zeros(archive, 1);
}

bool is_64_bit_member(const tarn_descriptor *member) {
  return member->arch_info && member->arch_info->bits_per_word == 64;
}

// One big-layout symbol table of the entries whose members have (or have
// not) 64-bit words, in one zeroed block.
bool write_big_symbol_table(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count,
                            bool words_64, uint64_t symbols, uint64_t name_bytes,
                            uint64_t next, uint64_t previous) {
  const layout &l = big_layout;
  uint64_t contents = 8 + 8 * symbols + name_bytes;
  uint64_t padded = round_even(contents);
  std::vector<char> block(l.member_size + TERMINATOR_SIZE + padded, '\0');
  char *header = block.data();
  memset(header, ' ', l.member_size);
  if (!put_field(header, l.size, "%llu", padded) || !put_field(header, l.next, "%llu", next) ||
      !put_field(header, l.previous, "%llu", previous))
    return false;
  for (field f : {l.date, l.uid, l.gid, l.mode, l.name_length}) put_field(header, f, "%llu", 0);
  memcpy(header + l.member_size, TERMINATOR, TERMINATOR_SIZE);
  char *counts = header + l.member_size + TERMINATOR_SIZE;
  archive->target->header_put64(symbols, counts);
  char *offset_at = counts + 8;
  char *name_at = counts + 8 + 8 * symbols;
  for_each_entry_offset(archive, map, count, [&](const tarn_map_entry &entry, uint64_t at) {
    if (is_64_bit_member(entry.member) != words_64) return true;
    archive->target->header_put64(at, offset_at);
    offset_at += 8;
    size_t length = strlen(entry.name) + 1;
    memcpy(name_at, entry.name, length);
    name_at += length;
    return true;
  });
  return write_all(archive, block.data(), block.size());
}

bool write_big_symbol_maps(tarn_descriptor *archive, tarn_map_entry *map, uint32_t count,
                           uint64_t name_bytes) {
  const layout &l = big_layout;
  char *fixed = record_of(archive)->fixed_header;
  uint64_t symbols[2] = {0, 0}, names[2] = {0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    int table = is_64_bit_member(map[i].member) ? 1 : 0;
    ++symbols[table];
    names[table] += strlen(map[i].name) + 1;
  }
  auto report = [](bool holds, int line) {
    if (!holds) _tarn_report_assertion("coff-rs6000.cc", line);
  };
  report(symbols[0] + symbols[1] == count, __LINE__);
  report(names[0] + names[1] == name_bytes, __LINE__);
  uint64_t position = static_cast<uint64_t>(tarn_io_tell(archive));
  report(field_number(fixed, l.symbol_table) == position, __LINE__);

  uint64_t member_table = field_number(fixed, l.member_table);
  auto table_size = [&](int t) {
    return l.member_size + TERMINATOR_SIZE + round_even(8 + 8 * symbols[t] + names[t]);
  };
  uint64_t first = position, second = position;
  if (symbols[0] == 0) {
    put_field(fixed, l.symbol_table, "%llu", 0);
  } else {
    second = position + table_size(0);
    if (!write_big_symbol_table(archive, map, count, false, symbols[0], names[0],
                                symbols[1] ? second : 0, member_table))
      return false;
  }
  if (symbols[1] == 0) return true;
  if (!put_field(fixed, big_symbol_table_64, "%llu", second)) return false;
  return write_big_symbol_table(archive, map, count, true, symbols[1], names[1], 0,
                                symbols[0] ? first : member_table);
}

// --- Reading ---------------------------------------------------------------

const char *fixed_header_of(const tarn_descriptor *archive) {
  const xcoff_archive_record *record = record_of(archive);
  return record ? record->fixed_header : nullptr;
}

bool read_map_entries(tarn_descriptor *archive, bool big, const unsigned char *data,
                      uint64_t size) {
  const tarn_target_vector *target = archive->target;
  unsigned width = big ? 8 : 4;
  if (size < width) return refuse(TARN_ERR_BAD_VALUE);
  uint64_t count = big ? target->header_get64(data) : target->header_get32(data);
  if (count > (size - width) / width || size <= width * count) return refuse(TARN_ERR_BAD_VALUE);
  auto *entries = static_cast<tarn_map_entry *>(
      tarn_pool_zalloc(archive, sizeof(tarn_map_entry) * (count ? count : 1)));
  if (!entries) return false;
  const char *names = reinterpret_cast<const char *>(data) + width + width * count;
  const char *end = reinterpret_cast<const char *>(data) + size;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char *at = data + width + width * i;
    uint64_t offset = big ? target->header_get64(at) : target->header_get32(at);
    const void *zero = names < end ? memchr(names, '\0', end - names) : nullptr;
    if (!zero || offset > UINT32_MAX) {
      tarn_pool_release(archive, entries);
      return refuse(TARN_ERR_BAD_VALUE);
    }
    entries[i].name = names;
    entries[i].file_offset = static_cast<uint32_t>(offset);
    names = static_cast<const char *>(zero) + 1;
  }
  tarn_archive_record *record = &record_of(archive)->base;
  record->map_entries = entries;
  record->map_count = static_cast<uint32_t>(count);
  archive->has_symbol_map = true;
  return true;
}

void close_cached_members(tarn_archive_record *record) {
  tarn_member_cache_entry *entry = record->member_cache;
  record->member_cache = nullptr;
  record->member_cache_tail = &record->member_cache;
  for (; entry; entry = entry->next) {
    entry->member->target->close_and_free(entry->member);
    tarn_close_without_writing(entry->member);
  }
}

xcoff_archive_record *new_record(tarn_descriptor *archive) {
  auto *record =
      static_cast<xcoff_archive_record *>(tarn_pool_zalloc(archive, sizeof(xcoff_archive_record)));
  if (record) record->base.member_cache_tail = &record->base.member_cache;
  return record;
}

}  // namespace

bool xcoff_archive_is_big(const tarn_descriptor *archive) {
  const xcoff_archive_record *record = record_of(archive);
  if (!record) return false;
  return !record->fixed_header || record->fixed_header[1] == 'b';
}

const tarn_target_vector *xcoff_archive_probe(tarn_descriptor *archive) {
  char magic[XCOFF_ARCHIVE_MAGIC_SIZE];
  if (!read_fully(archive, magic, sizeof magic, TARN_ERR_WRONG_FORMAT)) return nullptr;
  bool big = memcmp(magic, XCOFF_BIG_ARCHIVE_MAGIC, sizeof magic) == 0;
  if (!big && memcmp(magic, XCOFF_SMALL_ARCHIVE_MAGIC, sizeof magic) != 0) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }

  void *saved = archive->private_data;
  xcoff_archive_record *record = new_record(archive);
  if (!record) return nullptr;
  archive->private_data = record;
  auto fail = [&]() -> const tarn_target_vector * {
    close_cached_members(&record->base);
    archive->private_data = saved;
    archive->has_symbol_map = false;
    tarn_pool_release(archive, record);
    return nullptr;
  };

  const layout &l = layout_of(big);
  auto *fixed = static_cast<char *>(tarn_pool_zalloc(archive, l.fixed_size));
  if (!fixed) return fail();
  memcpy(fixed, magic, sizeof magic);
  if (!read_fully(archive, fixed + sizeof magic, l.fixed_size - sizeof magic,
                  TARN_ERR_WRONG_FORMAT))
    return fail();
  uint64_t first = field_number(fixed, l.first_member);
  if (first > UINT32_MAX) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return fail();
  }
  record->base.first_member_position = static_cast<int32_t>(first);
  record->fixed_header = fixed;
  if (!xcoff_archive_read_symbol_map(archive)) return fail();
  return archive->target;
}

bool xcoff_archive_declare(tarn_descriptor *archive) {
  xcoff_archive_record *record = new_record(archive);
  if (!record) return false;
  archive->private_data = record;
  return true;
}

bool xcoff_archive_read_symbol_map(tarn_descriptor *archive) {
  const char *fixed = fixed_header_of(archive);
  bool big = xcoff_archive_is_big(archive);
  const layout &l = layout_of(big);
  uint64_t offset = fixed ? field_number(fixed, l.symbol_table) : 0;
  if (offset == 0) {
    archive->has_symbol_map = false;
    return true;
  }
  uint64_t limit = file_size(archive);
  if (offset > limit || tarn_io_seek(archive, static_cast<long>(offset), SEEK_SET) != 0)
    return refuse(TARN_ERR_WRONG_FORMAT);
  auto *header = static_cast<xcoff_member_header_record *>(
      xcoff_archive_read_member_header(archive));
  if (!header) return false;
  uint64_t size = header->base.size;
  tarn_pool_release(archive, header);
  // The header reader checked that the contents lie inside the file.
  auto *data = static_cast<unsigned char *>(tarn_pool_alloc(archive, size ? size : 1));
  if (!data) return false;
  if (!read_fully(archive, data, size, TARN_ERR_MALFORMED_ARCHIVE) ||
      !read_map_entries(archive, big, data, size)) {
    tarn_pool_release(archive, data);
    return false;
  }
  return true;
}

bool xcoff_archive_write_symbol_map(tarn_descriptor *archive, uint32_t, tarn_map_entry *map,
                                    uint32_t count, int string_size) {
  uint64_t name_bytes = string_size < 0 ? 0 : uint64_t(string_size);
  if (xcoff_archive_is_big(archive)) return write_big_symbol_maps(archive, map, count, name_bytes);
  return write_small_symbol_map(archive, map, count, name_bytes);
}

void *xcoff_archive_read_member_header(tarn_descriptor *archive) {
  bool big = xcoff_archive_is_big(archive);
  const layout &l = layout_of(big);
  uint64_t position = archive->position;
  char raw[XCOFF_BIG_MEMBER_HEADER_SIZE];
  if (!read_fully(archive, raw, l.member_size, TARN_ERR_TRUNCATED)) return nullptr;
  uint64_t name_length = field_number(raw, l.name_length);
  uint64_t size = field_number(raw, l.size);
  uint64_t contents = position + l.member_size + round_even(name_length) + TERMINATOR_SIZE;
  if (size > UINT32_MAX || contents + size > file_size(archive)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  size_t total = sizeof(xcoff_member_header_record) + l.member_size + name_length + 1;
  auto *record = static_cast<xcoff_member_header_record *>(tarn_pool_zalloc(archive, total));
  if (!record) return nullptr;
  char *header = reinterpret_cast<char *>(record + 1);
  memcpy(header, raw, l.member_size);
  char *name = header + l.member_size;
  char skip[TERMINATOR_SIZE + 1];
  size_t skipped = (name_length & 1) + TERMINATOR_SIZE;
  if (!read_fully(archive, name, name_length, TARN_ERR_TRUNCATED) ||
      !read_fully(archive, skip, skipped, TARN_ERR_TRUNCATED)) {
    tarn_pool_release(archive, record);
    return nullptr;
  }
  name[name_length] = '\0';
  record->base.header = header;
  record->base.size = static_cast<uint32_t>(size);
  record->base.name = name;
  record->next_offset = field_number(raw, l.next);
  record->chain_index = -1;
  return record;
}

tarn_descriptor *xcoff_archive_next_member(tarn_descriptor *archive, tarn_descriptor *previous) {
  const char *fixed = fixed_header_of(archive);
  if (!fixed) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return nullptr;
  }
  const layout &l = layout_of(xcoff_archive_is_big(archive));
  xcoff_member_header_record *from = previous ? member_record_of(previous) : nullptr;
  if (previous && !from) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return nullptr;
  }
  uint64_t offset = from ? from->next_offset : record_of(archive)->base.first_member_position;
  if (offset == 0 || offset == field_number(fixed, l.member_table) ||
      offset == field_number(fixed, l.symbol_table)) {
    tarn_record_error(TARN_ERR_NO_MORE_MEMBERS);
    return nullptr;
  }
  if (offset > UINT32_MAX || offset + l.member_size > file_size(archive)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  tarn_descriptor *member = _tarn_archive_member_at_offset(archive, static_cast<uint32_t>(offset));
  if (!member) return nullptr;
  // The members may stand in the file in any order, but each has one place
  // in the chain: meeting one again at another place means the chain loops.
  long index = from ? from->chain_index + 1 : 0;
  xcoff_member_header_record *reached = member_record_of(member);
  if (from && from->chain_index < 0) index = -1;
  if (reached->chain_index >= 0 && index >= 0 && reached->chain_index != index) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (index >= 0) reached->chain_index = index;
  return member;
}

int xcoff_archive_stat_member(tarn_descriptor *member, struct stat *buffer) {
  const xcoff_member_header_record *record = member_record_of(member);
  if (!record || !member->containing_archive) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  const layout &l = layout_of(xcoff_archive_is_big(member->containing_archive));
  const char *header = record->base.header;
  buffer->st_mtime = static_cast<time_t>(field_number(header, l.date));
  buffer->st_uid = static_cast<uid_t>(field_number(header, l.uid));
  buffer->st_gid = static_cast<gid_t>(field_number(header, l.gid));
  buffer->st_mode = static_cast<mode_t>(field_number(header, l.mode, 8));
  buffer->st_size = record->base.size;
  return 0;
}

bool xcoff_archive_write_contents(tarn_descriptor *archive) {
  return write_archive(archive, xcoff_archive_is_big(archive));
}
