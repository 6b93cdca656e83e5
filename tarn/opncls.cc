// Creating, opening and closing descriptors, their pools, and the small
// descriptor-level services.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/alloc.h"
#include "util/chunk-pool.h"

namespace {

unsigned next_descriptor_id = 0;

// Opening helpers free the new descriptor again when a later step fails.
tarn_descriptor *discard(tarn_descriptor *d) {
  _tarn_free_descriptor(d);
  return nullptr;
}

tarn_descriptor *new_with_target(const char *file_name, const char *target_name) {
  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return nullptr;
  if (!tarn_resolve_target(target_name, d)) return discard(d);
  d->file_name = file_name;
  return d;
}

// A descriptor of a named file, opened through the file cache.
tarn_descriptor *open_file(const char *file_name, const char *target_name,
                           tarn_direction direction, const char *path = nullptr) {
  tarn_descriptor *d = new_with_target(file_name, target_name);
  if (!d) return nullptr;
  d->path = path;
  d->direction = direction;
  if (!tarn_cache_open(d)) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return discard(d);
  }
  return d;
}

// Adds the execute bits the umask allows, as a compiler's output would get;
// a device or FIFO written in place keeps its mode.
void add_execute_permission(const char *file_name) {
  struct stat st;
  if (stat(file_name, &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mask = umask(0);
  umask(mask);
  chmod(file_name, (st.st_mode | (0111 & ~mask)) & 0777);
}

// A failed close keeps its errno through the freeing, so that the error's
// text is still the system's reason when the caller reports it.
bool finish_close(tarn_descriptor *d) {
  bool ok = tarn_cache_close(d);
  int saved = errno;
  if (ok && d->direction == TARN_DIR_WRITE && (d->flags & TARN_EXECUTABLE) &&
      !tarn_is_in_memory(d))
    add_execute_permission(tarn_file_path(d));
  _tarn_free_descriptor(d);
  if (!ok) errno = saved;
  return ok;
}

// The format's own steps of a close: an output's contents, then the
// clean-up; either failing leaves the descriptor open.
bool write_and_clean_up(tarn_descriptor *d) {
  if (d->direction == TARN_DIR_WRITE || d->direction == TARN_DIR_BOTH) {
    if (!d->target->write_file_contents[d->format](d)) return false;
  }
  return d->target->close_and_free(d);
}

}  // namespace

tarn_descriptor *_tarn_new_descriptor() {
  auto *d = static_cast<tarn_descriptor *>(tarn_checked_zalloc(sizeof(tarn_descriptor)));
  if (!d) return nullptr;
  d->id = next_descriptor_id++;
  d->pool = chunk_pool_create();
  if (!d->pool) {
    tarn_record_error(TARN_ERR_NO_MEMORY);
    free(d);
    return nullptr;
  }
  d->arch_info = &tarn_unknown_arch;
  d->direction = TARN_DIR_NONE;
  d->format = TARN_FORMAT_UNKNOWN;
  tarn_hash_table_init_lazy(&d->section_table, _tarn_section_entry_new,
                            TARN_SECTION_TABLE_BUCKETS);
  // Only lookups by name read a section table: it grows with a file's
  // sections, so that one of tens of thousands costs no more per name.
  d->section_table.grows = true;
  d->section_tail = &d->sections;
  return d;
}

void _tarn_free_descriptor(tarn_descriptor *d) {
  // A member of an archive held in memory reads its archive's buffer.
  tarn_memory_buffer *memory = tarn_memory_of(d);
  if (memory && !d->containing_archive) free(memory->data);
  if (d->snapshot) free(d->snapshot->bytes);
  free(d->snapshot);
  tarn_hash_table_release(&d->section_table);
  chunk_pool_free_all(d->pool);
  free(d);
}

tarn_descriptor *tarn_open_for_read(const char *file_name, const char *target_name) {
  tarn_descriptor *d = open_file(file_name, target_name, TARN_DIR_READ);
  if (d) _tarn_io_take_snapshot(d);
  return d;
}

tarn_descriptor *tarn_fdopenr(const char *file_name, const char *target_name, int fd) {
  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  int access = fcntl(fd, F_GETFL);
  if (access == -1) return nullptr;
  tarn_descriptor *d = new_with_target(file_name, target_name);
  if (!d) return nullptr;
  // fdopen's mode may ask no more access than the descriptor has: "r+b" on
  // a write-only descriptor fails, so that one is wrapped with "wb", which
  // fdopen never truncates.
  const char *mode;
  switch (access & O_ACCMODE) {
    case O_RDONLY: mode = "rb", d->direction = TARN_DIR_READ; break;
    case O_WRONLY: mode = "wb", d->direction = TARN_DIR_WRITE; break;
    case O_RDWR: mode = "r+b", d->direction = TARN_DIR_BOTH; break;
    default: TARN_FATAL();
  }
  FILE *stream = fdopen(fd, mode);
  if (!stream) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return discard(d);
  }
  d->stream = stream;
  d->opened_before = true;
  if (!tarn_cache_insert(d)) {
    fclose(stream);
    d->stream = nullptr;
    return discard(d);
  }
  return d;
}

tarn_descriptor *tarn_open_stream_read(const char *file_name, const char *target_name,
                                       FILE *stream) {
  tarn_descriptor *d = new_with_target(file_name, target_name);
  if (!d) return nullptr;
  d->stream = stream;
  d->direction = TARN_DIR_READ;
  if (!tarn_cache_insert(d)) {
    d->stream = nullptr;
    return discard(d);
  }
  return d;
}

tarn_descriptor *tarn_open_for_write(const char *file_name, const char *target_name) {
  return open_file(file_name, target_name, TARN_DIR_WRITE);
}

tarn_descriptor *tarn_open_for_write_as(const char *path, const char *file_name,
                                        const char *target_name) {
  return open_file(file_name, target_name, TARN_DIR_WRITE, path);
}

tarn_descriptor *tarn_create_descriptor(const char *file_name, tarn_descriptor *templ) {
  if (!templ) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return nullptr;
  }
  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return nullptr;
  d->target = templ->target;
  d->file_name = file_name;
  tarn_declare_format(d, TARN_FORMAT_OBJECT);
  return d;
}

tarn_descriptor *_tarn_new_member_descriptor(tarn_descriptor *archive) {
  tarn_descriptor *d = _tarn_new_descriptor();
  if (!d) return nullptr;
  d->target = archive->target;
  d->target_defaulted = archive->target_defaulted;
  d->containing_archive = archive;
  d->direction = TARN_DIR_READ;
  if (tarn_is_in_memory(archive)) {
    d->flags |= TARN_IN_MEMORY;
    d->stream = archive->stream;
  }
  return d;
}

bool tarn_make_writable_in_memory(tarn_descriptor *d) {
  if (d->direction != TARN_DIR_NONE) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  void *buffer = tarn_pool_zalloc(d, sizeof(tarn_memory_buffer));
  if (!buffer) return false;
  d->stream = buffer;
  d->flags |= TARN_IN_MEMORY;
  d->direction = TARN_DIR_WRITE;
  d->position = 0;
  return true;
}

bool tarn_make_readable_in_memory(tarn_descriptor *d) {
  if (!tarn_is_in_memory(d) || d->direction != TARN_DIR_WRITE) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (!d->target->write_file_contents[d->format](d)) return false;
  if (!d->target->close_and_free(d)) return false;

  d->arch_info = &tarn_unknown_arch;
  d->position = 0;
  d->format = TARN_FORMAT_UNKNOWN;
  d->containing_archive = nullptr;
  d->origin = 0;
  d->opened_before = false;
  d->written_in_place = false;
  d->output_begun = false;
  tarn_reset_section_list(d);
  d->user_data = nullptr;
  d->cacheable = false;
  d->flags = TARN_IN_MEMORY;
  d->mtime_known = false;
  d->target_defaulted = true;
  d->direction = TARN_DIR_READ;
  d->symbol_count = 0;
  d->symbols = nullptr;
  d->private_data = nullptr;
  tarn_probe_format(d, TARN_FORMAT_OBJECT);
  return true;
}

bool tarn_close_descriptor(tarn_descriptor *d) {
  if (!write_and_clean_up(d)) return false;
  return finish_close(d);
}

bool tarn_close_without_writing(tarn_descriptor *d) { return finish_close(d); }

bool tarn_close_or_discard(tarn_descriptor *d) {
  if (write_and_clean_up(d)) return finish_close(d);
  // The writer's or the clean-up's failure is the one to tell, whatever
  // letting the file go gives afterwards.
  tarn_error_code error = tarn_last_error();
  int saved = errno;
  finish_close(d);
  tarn_record_error(error);
  errno = saved;
  return false;
}

void *tarn_pool_alloc(tarn_descriptor *d, unsigned long size) {
  void *block = chunk_pool_alloc(d->pool, size);
  if (!block) tarn_record_error(TARN_ERR_NO_MEMORY);
  return block;
}

void *tarn_pool_zalloc(tarn_descriptor *d, unsigned long size) {
  void *block = tarn_pool_alloc(d, size);
  if (block) memset(block, 0, size);
  return block;
}

void tarn_pool_release(tarn_descriptor *d, void *block) { chunk_pool_free_back_to(d->pool, block); }

const char *tarn_file_display_name(const tarn_descriptor *d) {
  static char *buffer = nullptr;
  static size_t capacity = 0;
  const char *member = d->file_name ? d->file_name : "";
  if (!d->containing_archive) return member;
  const char *archive = d->containing_archive->file_name ? d->containing_archive->file_name : "";
  size_t needed = strlen(archive) + strlen(member) + 3;
  if (needed > capacity) {
    size_t larger = needed + needed / 2;
    char *fresh = static_cast<char *>(tarn_checked_malloc(larger));
    if (!fresh) return member;
    free(buffer);
    buffer = fresh;
    capacity = larger;
  }
  snprintf(buffer, capacity, "%s(%s)", archive, member);
  return buffer;
}

// TARN_IN_MEMORY says where the contents live, not what the format holds:
// it survives a new flag word, or the descriptor's I/O would mistake its
// buffer for a file.
bool tarn_set_descriptor_flags(tarn_descriptor *d, uint32_t flags) {
  if (d->format != TARN_FORMAT_OBJECT) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  if (d->direction == TARN_DIR_READ || d->direction == TARN_DIR_BOTH) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  d->flags = (flags & ~TARN_IN_MEMORY) | (d->flags & TARN_IN_MEMORY);
  if ((flags & ~d->target->object_flags) != 0) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  return true;
}

bool tarn_set_entry_address(tarn_descriptor *d, uint32_t address) {
  d->start_address = address;
  return true;
}

uint32_t tarn_parse_address(const char *text, char **end, int base) {
  return static_cast<uint32_t>(strtoul(text, end, base));
}

// Every ELF class of this system is 32-bit, and a 32-bit address prints in
// the same eight digits for every flavour.
int tarn_elf_class_bits(const tarn_descriptor *d) {
  return d->target->flavour == TARN_FLAVOUR_ELF ? 32 : -1;
}

namespace {

// Only ELF objects keep the two words in this system; ECOFF, the other
// flavour that has them, is not read here.
tarn_elf_object_record *small_data_record(const tarn_descriptor *d) {
  if (d->format != TARN_FORMAT_OBJECT || d->target->flavour != TARN_FLAVOUR_ELF) return nullptr;
  return tarn_elf_object_of(d);
}

}  // namespace

uint32_t tarn_small_data_limit(const tarn_descriptor *d) {
  tarn_elf_object_record *record = small_data_record(d);
  return record ? record->small_data_limit : 0;
}

void tarn_set_small_data_limit(tarn_descriptor *d, uint32_t value) {
  if (tarn_elf_object_record *record = small_data_record(d)) record->small_data_limit = value;
}

uint32_t tarn_gp_value(const tarn_descriptor *d) {
  tarn_elf_object_record *record = small_data_record(d);
  return record ? record->gp_value : 0;
}

void tarn_set_gp_value(tarn_descriptor *d, uint32_t value) {
  if (tarn_elf_object_record *record = small_data_record(d)) record->gp_value = value;
}

void tarn_print_address(const tarn_descriptor *, FILE *stream, uint32_t value) {
  fprintf(stream, "%08lx", static_cast<unsigned long>(value));
}

void tarn_format_address(const tarn_descriptor *, char *buffer, uint32_t value) {
  snprintf(buffer, 9, "%08lx", static_cast<unsigned long>(value));
}

bool tarn_save_descriptor_state(tarn_descriptor *d, tarn_saved_state *state) {
  state->pool_mark = nullptr;
  state->private_data = d->private_data;
  state->flags = d->flags;
  state->arch_info = d->arch_info;
  state->sections = d->sections;
  state->section_tail = d->section_tail;
  state->section_count = d->section_count;
  state->section_table = d->section_table;
  // As small as a new descriptor's, made by its first section, and growing
  // as it does: an archive of thousands of members keeps one table for each
  // member it probed.
  tarn_hash_table_init_lazy(&d->section_table, _tarn_section_entry_new,
                            TARN_SECTION_TABLE_BUCKETS);
  d->section_table.grows = true;
  d->private_data = nullptr;
  d->arch_info = &tarn_unknown_arch;
  d->flags &= TARN_IN_MEMORY;
  d->sections = nullptr;
  d->section_tail = &d->sections;
  d->section_count = 0;
  return true;
}

void tarn_restore_descriptor_state(tarn_descriptor *d, tarn_saved_state *state) {
  tarn_hash_table_release(&d->section_table);
  d->private_data = state->private_data;
  d->flags = state->flags;
  d->arch_info = state->arch_info;
  d->sections = state->sections;
  d->section_tail = state->section_tail;
  d->section_count = state->section_count;
  d->section_table = state->section_table;
  if (state->pool_mark) {
    tarn_pool_release(d, state->pool_mark);
    state->pool_mark = nullptr;
  }
}

void tarn_drop_saved_state(tarn_descriptor *, tarn_saved_state *state) {
  tarn_hash_table_release(&state->section_table);
}

// CRC-32 of IEEE 802.3, reflected, continued from a previous value.
uint32_t tarn_crc32_update(uint32_t crc, const unsigned char *bytes, unsigned long length) {
  static const auto table = [] {
    struct {
      uint32_t entries[256];
    } t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t.entries[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned long i = 0; i < length; ++i)
    crc = table.entries[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

bool tarn_debug_file_crc_matches(const char *path, uint32_t crc) {
  static unsigned char buffer[8192];
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  uint32_t file_crc = 0;
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, f)) > 0)
    file_crc = tarn_crc32_update(file_crc, buffer, count);
  fclose(f);
  return file_crc == crc;
}

// The link section holds a NUL-terminated file name, padding to a multiple
// of 4, and the debug file's CRC; a section too short for either is refused
// rather than read beyond.
char *get_debug_link_info(tarn_descriptor *d, uint32_t *crc) {
  tarn_section *section = tarn_find_section(d, ".gnu_debuglink");
  if (!section) return nullptr;
  if (section->state & TARN_SEC_STATE_RELOCATED) TARN_FATAL();
  uint32_t size = section->raw_size;
  char *contents = static_cast<char *>(alloc_or_die(size ? size : 1));
  if (!tarn_read_section_contents(d, section, contents, 0, size)) {
    free(contents);
    return nullptr;
  }
  const void *nul = memchr(contents, 0, size);
  size_t crc_offset = nul ? (static_cast<const char *>(nul) - contents + 4) & ~size_t(3) : 0;
  if (!nul || crc_offset + 4 > size) {
    free(contents);
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  *crc = d->target->get32(contents + crc_offset);
  return contents;
}

char *tarn_locate_debug_file(tarn_descriptor *d, const char *directory) {
  if (!directory) directory = ".";
  if (!d->file_name) return nullptr;
  uint32_t crc = 0;
  char *link = get_debug_link_info(d, &crc);
  if (!link) return nullptr;
  if (!*link) {
    free(link);
    return nullptr;
  }

  const char *name = d->file_name;
  size_t dir_length = strlen(name);
  while (dir_length > 0 && name[dir_length - 1] != '/' && name[dir_length - 1] != '\\')
    --dir_length;
  size_t given_length = strlen(directory);
  size_t room = given_length + dir_length + strlen(".debug/") + strlen(link) + 2;
  char *path = static_cast<char *>(alloc_or_die(room));
  bool slash = given_length >= 2 && directory[given_length - 1] != '/' &&
               !(dir_length > 0 && name[0] == '/');
  const int dir = static_cast<int>(dir_length);
  for (int candidate = 0; candidate < 3; ++candidate) {
    if (candidate == 0) snprintf(path, room, "%.*s%s", dir, name, link);
    if (candidate == 1) snprintf(path, room, "%.*s.debug/%s", dir, name, link);
    if (candidate == 2)
      snprintf(path, room, "%s%s%.*s%s", directory, slash ? "/" : "", dir, name, link);
    if (tarn_debug_file_crc_matches(path, crc)) {
      free(link);
      return path;
    }
  }
  free(link);
  free(path);
  return nullptr;
}
