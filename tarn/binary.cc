// Raw binary: the whole file is the contents of one section on input; on
// output each section's contents go straight to the file position its load
// address gives. Recognition never tries this vector: a caller names it.
#include "tarn/binary.h"

#include <libintl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tarn/archive.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "tarn/linker.h"
#include "util/char-class.h"

tarn_architecture tarn_binary_input_arch = TARN_ARCH_UNKNOWN;

namespace {

// The name format's text for the file name and suffix, with every
// character that could not stand in a symbol name made '_'.
const char *image_symbol_name(tarn_descriptor *d, const char *name_format, const char *suffix) {
  const char *file = d->file_name ? d->file_name : "";
  int length = snprintf(nullptr, 0, name_format, file, suffix);
  auto *name = length < 0 ? nullptr : static_cast<char *>(tarn_pool_alloc(d, size_t(length) + 1));
  if (!name) return "";
  snprintf(name, size_t(length) + 1, name_format, file, suffix);
  for (char *p = name; *p; ++p)
    if (!char_is_alnum(static_cast<unsigned char>(*p))) *p = '_';
  return name;
}

}  // namespace

long tarn_image_symbol_array(tarn_descriptor *d, tarn_section *section, const char *name_format,
                             tarn_symbol **array) {
  if (!section) {
    array[0] = nullptr;
    return 0;
  }
  auto *symbols = static_cast<tarn_symbol *>(tarn_pool_zalloc(d, 3 * sizeof(tarn_symbol)));
  if (!symbols) return -1;
  struct row {
    const char *suffix;
    uint32_t value;
    tarn_section *section;
  };
  const row rows[3] = {
      {"start", 0, section},
      {"end", section->raw_size, section},
      {"size", section->raw_size, &tarn_absolute_section},
  };
  for (int i = 0; i < 3; ++i) {
    symbols[i].owner = d;
    symbols[i].name = image_symbol_name(d, name_format, rows[i].suffix);
    symbols[i].value = rows[i].value;
    symbols[i].flags = TARN_SYM_GLOBAL;
    symbols[i].section = rows[i].section;
    array[i] = &symbols[i];
  }
  array[3] = nullptr;
  return 3;
}

bool tarn_image_file_size(tarn_descriptor *d, long *size) {
  if (tarn_is_in_memory(d)) {
    *size = tarn_io_size(d);
    return true;
  }
  struct stat st;
  if (tarn_stat(d, &st) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return false;
  }
  *size = long(st.st_size);
  return true;
}

namespace {

const tarn_target_vector *tarn_binary_probe(tarn_descriptor *d) {
  if (d->target_defaulted) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  long size;
  if (!tarn_image_file_size(d, &size)) return nullptr;
  tarn_section *section = tarn_make_section(d, ".data");
  if (!section) return nullptr;
  section->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_DATA | TARN_SEC_HAS_CONTENTS;
  section->raw_size = uint32_t(size);
  section->file_position = 0;
  d->private_data = section;
  d->symbol_count = 3;
  if (tarn_descriptor_arch(d) == TARN_ARCH_UNKNOWN && tarn_binary_input_arch != TARN_ARCH_UNKNOWN)
    if (const tarn_arch_info *record = tarn_lookup_arch(tarn_binary_input_arch, 0))
      tarn_set_arch_info(d, record);
  return d->target;
}

bool tarn_binary_read_contents(tarn_descriptor *d, tarn_section *, void *buffer, uint32_t offset,
                               uint32_t count) {
  if (tarn_io_seek(d, long(offset), SEEK_SET) != 0) return false;
  return tarn_io_read(buffer, count, d) == count;
}

long tarn_binary_symtab_upper_bound(tarn_descriptor *) {
  return (3 + 1) * long(sizeof(tarn_symbol *));
}

long tarn_binary_symbol_array(tarn_descriptor *d, tarn_symbol **array) {
  return tarn_image_symbol_array(d, static_cast<tarn_section *>(d->private_data), "_binary_%s_%s",
                                 array);
}

constexpr uint32_t LOADED = TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC;

// The lowest load address of a loaded section with contents (0 without
// one): it goes at the start of the file.
uint32_t lowest_load_address(const tarn_descriptor *d) {
  bool found = false;
  uint32_t low = 0;
  for (const tarn_section *s = d->sections; s; s = s->next) {
    if ((s->flags & LOADED) != LOADED || (s->flags & TARN_SEC_NEVER_LOAD) ||
        tarn_section_size(s) == 0)
      continue;
    if (!found || s->lma < low) low = s->lma;
    found = true;
  }
  return low;
}

// An output's private data: the load address at the start of the file,
// found once when the sections are placed.
struct binary_output {
  uint32_t low;
};

// Sections are laid out by load address, the lowest loaded one at the
// start of the file; nothing else is written.
bool place_sections(tarn_descriptor *d) {
  auto *layout = static_cast<binary_output *>(tarn_pool_zalloc(d, sizeof(binary_output)));
  if (!layout) return false;
  uint32_t low = lowest_load_address(d);
  layout->low = low;
  d->private_data = layout;
  for (tarn_section *s = d->sections; s; s = s->next) {
    int64_t position = int64_t(s->lma) - int64_t(low);
    s->file_position = uint32_t(position);
    if ((s->flags & TARN_SEC_HAS_CONTENTS) && (s->flags & TARN_SEC_ALLOC) &&
        !(s->flags & TARN_SEC_NEVER_LOAD) && tarn_section_size(s) != 0 && position < 0)
      tarn_current_error_handler()(
          dgettext("tarn",
                   "Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx."),
          s->name, static_cast<unsigned long>(position));
  }
  d->output_begun = true;
  return true;
}

// A section's file position is a 32-bit number: one below the start of the
// file, or bytes past 4 GiB, would wrap to a position far away from it.
bool section_fits_file(tarn_descriptor *d, const tarn_section *section, uint32_t offset,
                       uint32_t count) {
  int64_t low = static_cast<const binary_output *>(d->private_data)->low;
  int64_t position = int64_t(section->lma) - low;
  if (position >= 0 && uint64_t(position) + offset + count <= uint64_t(1) << 32) return true;
  tarn_current_error_handler()(
      dgettext("tarn", "%s: section `%s' lies outside the file positions %s can hold"),
      tarn_file_display_name(d), section->name, d->target->name);
  tarn_record_error(TARN_ERR_BAD_VALUE);
  return false;
}

bool tarn_binary_store_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                                uint32_t offset, uint32_t count) {
  if (count == 0) return true;
  if (!d->output_begun && !place_sections(d)) return false;
  if (!(section->flags & (TARN_SEC_LOAD | TARN_SEC_ALLOC)) ||
      (section->flags & TARN_SEC_NEVER_LOAD))
    return true;
  if (!section_fits_file(d, section, offset, count)) return false;
  return _tarn_generic_set_section_contents(d, section, buffer, offset, count);
}

}  // namespace

extern const tarn_target_vector tarn_binary_vec = {
    .name = "binary",
    .flavour = TARN_FLAVOUR_UNKNOWN,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0x2,
    .section_flags = 0x2f3,
    .probe_format = {_tarn_not_this_format, tarn_binary_probe, _tarn_not_this_format,
                     _tarn_not_this_format},
    .declare_format = {_tarn_invalid_false, _tarn_always_true, _tarn_invalid_false,
                       _tarn_invalid_false},
    .write_file_contents = {_tarn_invalid_false, _tarn_always_true, _tarn_invalid_false,
                            _tarn_invalid_false},
    .get_section_contents = tarn_binary_read_contents,
    .stat_member = tarn_archive_member_stat,
    .symtab_upper_bound = tarn_binary_symtab_upper_bound,
    .canonicalize_symtab = tarn_binary_symbol_array,
    .set_section_contents = tarn_binary_store_contents,
    TARN_GENERIC_LINK_SLOTS,
};
