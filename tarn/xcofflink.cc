// XCOFF link symbol intake. An XCOFF object describes the pieces of its
// real sections, the csects, only through its symbol table: intake makes a
// section of the input for every csect, hands each its slice of the real
// section's relocations and its functions' line numbers, and adds the
// external symbols with the storage-mapping class of their csect. A shared
// object is not split: the exports of its loader section are recorded and
// it becomes an import file.
#include "tarn/xcofflink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/archive.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/reader.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

tarn_error_code bad_value() { return tarn_record_error(TARN_ERR_BAD_VALUE); }

// Tells whether input has the format the link table was made for. The XCOFF-only fields of hash
// entries and of the table have meaning only then, so the code below asks this before using them.
bool same_vector(tarn_link_info *info, const tarn_descriptor *input) {
  return info->hash->creator == input->target;
}

// Compares the derived part of a COFF type with "function", which is 2. With the usual mask 0x30
// and shift 4 the value sought is 0x20, so type 0x20 passes and 0x10 does not.
bool is_function_type(const xcoff_object_record *r, unsigned type) {
  return (type & r->derived_type_mask) == (2u << r->base_type_shift);
}

tarn_hash_entry *xcoff_link_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                           const char *name) {
  // A null entry asks for new memory of the full XCOFF size; otherwise the caller has already
  // allocated it. The generic initialiser runs next, and the XCOFF fields are set after it.
  if (!entry) {
    entry =
        static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(xcoff_link_hash_entry)));
    if (!entry) return nullptr;
  }
  entry = _tarn_link_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<xcoff_link_hash_entry *>(entry);
  h->output_index = -1;
  h->toc_section = nullptr;
  h->toc_offset = -1;
  h->descriptor = nullptr;
  h->loader_symbol = nullptr;
  h->loader_index = -1;
  h->flags = 0;
  // XMC_UA stands for "class not known yet": intake replaces it with the first class it learns,
  // even from a mere reference.
  h->storage_class = XMC_UA;
  return entry;
}

}  // namespace

// --- the table -------------------------------------------------------------------------

tarn_link_hash_table *xcoff_link_hash_table_create(tarn_descriptor *output) {
  // Cleared memory leaves the import list, the sized symbols and the section slots empty, and
  // later code relies on those nulls. Each failure below undoes exactly what was set up before it.
  auto *t =
      static_cast<xcoff_link_hash_table *>(tarn_checked_zalloc(sizeof(xcoff_link_hash_table)));
  if (!t) return nullptr;
  if (!_tarn_init_link_hash_table(&t->root, output, xcoff_link_hash_new_entry)) {
    free(t);
    return nullptr;
  }
  t->debug_strings = _tarn_string_table_create_prefixed();
  if (!t->debug_strings) {
    tarn_hash_table_release(&t->root.table);
    free(t);
    return nullptr;
  }
  // A linked output carries the full auxiliary header, with its TOC anchor.
  if (output->target->flavour == TARN_FLAVOUR_XCOFF && xcoff_record(output))
    xcoff_record(output)->full_aux_header = true;
  return &t->root;
}

void xcoff_link_hash_table_release(tarn_link_hash_table *table) {
  if (!table) return;
  auto *t = reinterpret_cast<xcoff_link_hash_table *>(table);
  // Releases the string table and the entries before the block that holds both. Null is accepted.
  _tarn_string_table_free(t->debug_strings);
  tarn_hash_table_release(&t->root.table);
  free(t);
}

// --- relocations of csects ------------------------------------------------------------------

unsigned xcoff_first_reloc_at(const coff_reloc *relocs, unsigned count, uint32_t address) {
  // Finds the index of the first relocation at or after address, or count if there is none; the
  // array must be sorted by address. For addresses 0, 4, 4, 8 and address 4, the search hits index
  // 2 and steps back to 1. For address 6 it ends with low at 2, whose address is too small, and
  // returns 3.
  if (count == 0) return 0;
  if (count == 1) return relocs[0].address < address ? 1 : 0;
  unsigned low = 0, high = count;
  while (high > low + 1) {
    unsigned mid = (low + high) / 2;
    if (relocs[mid].address > address) {
      high = mid;
    } else if (relocs[mid].address < address) {
      low = mid;
    } else {
      low = mid;
      break;
    }
  }
  if (relocs[low].address < address) return low + 1;
  while (low > 0 && relocs[low - 1].address == relocs[low].address) --low;
  return low;
}

coff_reloc *xcoff_read_csect_relocs(tarn_descriptor *input, tarn_section *section, bool cache,
                                    void *external, bool private_copy, coff_reloc *internal) {
  coff_section_record *record = static_cast<coff_section_record *>(section->private_data);
  xcoff_csect_record *csect = record ? record->xcoff : nullptr;
  // A csect has no relocations of its own in the file. They are a run inside the cached array of
  // its enclosing section, which read_section_rows loaded.
  if (csect && csect->enclosing && !record->relocs) {
    tarn_section *enclosing = csect->enclosing;
    coff_section_record *outer = coff_section_record_of(input, enclosing);
    if (!outer || !outer->relocs) {
      // Intake cached them in the pool; nothing else can answer.
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
    }
    // The csect's file position was set from its first relocation, so the distance gives the
    // index: with 10-byte records, an enclosing table at 1000 and a csect at 1040, the slice
    // starts at 4.
    size_t first = (section->reloc_file_position - enclosing->reloc_file_position) /
                   coff_backend(input).reloc_size;
    coff_reloc *slice = outer->relocs + first;
    // The slice points into the shared cache: the caller must neither free nor change it. One who
    // needs to change it asks for a private copy.
    if (!private_copy) return slice;
    // Without a buffer from the caller the copy is allocated here, and freeing it falls to the
    // caller. The extra byte keeps the request above zero.
    if (!internal) {
      internal = static_cast<coff_reloc *>(
          tarn_checked_malloc(uint64_t(section->reloc_count) * sizeof(coff_reloc) + 1));
      if (!internal) return nullptr;
    }
    memcpy(internal, slice, section->reloc_count * sizeof(coff_reloc));
    return internal;
  }
  return coff_load_internal_relocs(input, section, cache, external, private_copy, internal);
}

bool xcoff_read_line_entries(tarn_descriptor *d, uint32_t position, unsigned count,
                             std::vector<coff_line_entry> *out) {
  const xcoff_backend &backend = coff_backend(d);
  uint64_t size = uint64_t(count) * backend.line_size;
  long file_size = tarn_io_size(d);
  // Checked before any buffer is made, so a damaged count fails as a truncated file instead of
  // causing a huge allocation. An unknown file size fails as well.
  if (file_size < 0 || position + size > uint64_t(file_size)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  std::vector<uint8_t> raw(size);
  if (tarn_io_seek(d, position, SEEK_SET) != 0 || tarn_io_read(raw.data(), size, d) != size)
    return false;
  out->resize(count);
  for (unsigned i = 0; i < count; ++i)
    backend.decode_line(d, raw.data() + size_t(i) * backend.line_size, &(*out)[i]);
  return true;
}

bool xcoff_contents_in_file(tarn_descriptor *d, const tarn_section *s) {
  long file_size = tarn_io_size(d);
  // A section without contents has nothing to check. When the file size is unknown, shown by a
  // negative value, the section passes and the read itself has to fail.
  if (!(s->flags & TARN_SEC_HAS_CONTENTS) ||
      (file_size >= 0 && uint64_t(s->file_position) + s->raw_size <= uint64_t(file_size)))
    return true;
  tarn_record_error(TARN_ERR_TRUNCATED);
  return false;
}

bool xcoff_keep_section_contents(tarn_descriptor *d, tarn_section *s) {
  coff_section_record *record = coff_section_record_of(d, s);
  if (!record) return false;
  // Contents are read once and kept in the input's pool, so later calls return at once and
  // pointers into them last as long as the input.
  if (record->contents) return true;
  if (!xcoff_contents_in_file(d, s)) return false;
  auto contents = static_cast<uint8_t *>(tarn_pool_alloc(d, uint64_t(s->raw_size) + 1));
  if (!contents) return false;
  if (!tarn_read_section_contents(d, s, contents, 0, s->raw_size)) return false;
  record->contents = contents;
  record->keep_contents = true;
  return true;
}

// --- the loader section of a shared object ---------------------------------------------

namespace {

// The loader section of a shared object, decoded and checked against the
// section's size.
struct loader_view {
  // Points into the kept contents of the section, so the view owns nothing and stays usable while
  // the input is open.
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  xcoff_loader_header header{};
  uint32_t symbols_at = 0;
  uint32_t relocs_at = 0;

  const uint8_t *symbol(uint32_t i) const { return data + symbols_at + uint64_t(i) * 24; }
  const uint8_t *reloc(uint32_t i) const { return data + relocs_at + uint64_t(i) * 12; }
  const uint8_t *strings() const { return data + header.string_table_offset; }
};

bool read_loader(tarn_descriptor *d, loader_view *view) {
  const xcoff_backend &backend = coff_backend(d);
  tarn_section *loader = tarn_find_section(d, ".loader");
  if (!loader) {
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return false;
  }
  if (!(loader->flags & TARN_SEC_HAS_CONTENTS)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  if (!xcoff_keep_section_contents(d, loader)) return false;
  view->data = coff_section_record_of(d, loader)->contents;
  view->size = loader->raw_size;
  // The header may be decoded only once the section is known to hold a whole one.
  if (view->size < backend.loader_header_size) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  backend.decode_loader_header(d, view->data, &view->header);
  const xcoff_loader_header &h = view->header;
  // The end offsets are computed in 64 bits because the 32-bit counts come from the file and their
  // products could wrap. After this check the tables lie inside the section, and later code
  // indexes them without further tests.
  uint64_t symbols_end =
      backend.loader_header_size + uint64_t(h.symbol_count) * backend.loader_symbol_size;
  uint64_t relocs_end = symbols_end + uint64_t(h.reloc_count) * backend.loader_reloc_size;
  uint64_t strings_end = uint64_t(h.string_table_offset) + h.string_table_length;
  // The string table is tested only when it has a length, since an empty one needs no valid
  // offset.
  if (relocs_end > view->size || (h.string_table_length && strings_end > view->size)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  view->symbols_at = backend.loader_header_size;
  view->relocs_at = static_cast<uint32_t>(symbols_end);
  return true;
}

}  // namespace

const char *xcoff_loader_symbol_name(const xcoff_loader_symbol *s, const uint8_t *strings,
                                     uint32_t size, char inline_name[9]) {
  // A name of up to 8 bytes is stored in the symbol itself and may lack a terminator, hence the
  // 9-byte buffer. The result then points into that buffer and is lost when the buffer goes;
  // otherwise it points into the string table.
  if (s->name.ref.zeroes != 0) {
    memcpy(inline_name, s->name.inline_name, 8);
    inline_name[8] = '\0';
    return inline_name;
  }
  uint32_t offset = s->name.ref.offset;
  // The offset must lie in the table and a terminator must follow before its end; otherwise the
  // name would run past the section. Null reports this.
  if (offset >= size || !memchr(strings + offset, 0, size - offset)) return nullptr;
  return reinterpret_cast<const char *>(strings + offset);
}

namespace {

// The name of loader symbol i; null with "File in wrong format".
const char *loader_name(const loader_view &view, const xcoff_loader_symbol &s, char buffer[9]) {
  const char *name =
      xcoff_loader_symbol_name(&s, view.strings(), view.header.string_table_length, buffer);
  if (!name) tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return name;
}

const char *base_name(const char *path) {
  // Drops the directories: "/usr/lib/libc.a" gives "libc.a", and a name without a slash comes back
  // unchanged.
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void make_undefined_from(tarn_link_info *info, xcoff_link_hash_entry *h, tarn_descriptor *d) {
  h->root.kind = TARN_LINK_UNDEFINED;
  h->root.u.undefined.descriptor = d;
  // An entry that has a successor is on the list of undefined symbols already and must not be
  // linked in twice.
  if (!h->root.next_undefined) tarn_link_hash_add_undefined(info->hash, &h->root);
}

// The code entry of a descriptor entry exported by a shared object.
bool link_shared_code_entry(tarn_link_info *info, tarn_descriptor *d, xcoff_link_hash_entry *h,
                            uint32_t value) {
  // For an exported descriptor "foo" the code entry ".foo" is found or made and the two are
  // paired. Calls refer to ".foo", while the shared object exports "foo". The pairing is how
  // sizing later learns that such a call needs glue code.
  std::string dotted = std::string(".") + xcoff_entry_name(h);
  xcoff_link_hash_entry *code = xcoff_link_lookup(info, dotted.c_str(), true);
  if (!code) return false;
  if (code->root.kind == TARN_LINK_NEW) make_undefined_from(info, code, d);
  h->descriptor = code;
  code->descriptor = h;
  code->flags |= XCOFF_LINK_DEFINED_DYNAMIC;
  if (code->storage_class == XMC_UA) code->storage_class = XMC_PR;
  // An XMC_XO symbol lies at a fixed address, so its code entry is defined there as an absolute
  // symbol and no longer counts as undefined.
  if (h->storage_class == XMC_XO && xcoff_is_undefined(code)) {
    code->storage_class = XMC_XO;
    code->root.kind = TARN_LINK_DEFINED;
    code->root.u.defined.section = &tarn_absolute_section;
    code->root.u.defined.value = value;
  }
  return true;
}

bool add_shared_export(tarn_link_info *info, tarn_descriptor *d, const char *name,
                       const xcoff_loader_symbol &s) {
  xcoff_link_hash_entry *h = xcoff_link_lookup(info, name, true);
  if (!h) return false;
  h->flags |= XCOFF_LINK_DEFINED_DYNAMIC;
  // The first shared object to export a still undefined symbol is noted as its source; a later one
  // does not replace it. The symbol stays undefined, so a regular object can still define it.
  if (xcoff_is_undefined(h)) {
    tarn_descriptor *by = h->root.u.undefined.descriptor;
    if (!by || !(by->flags & TARN_DYNAMIC)) h->root.u.undefined.descriptor = d;
  } else if (h->root.kind == TARN_LINK_NEW) {
    make_undefined_from(info, h, d);
  }
  // The class of the export is taken while nothing better is known. A symbol with a definition and
  // a known class keeps that class.
  if (h->storage_class == XMC_UA || xcoff_is_undefined(h)) h->storage_class = s.smclass;
  if (h->storage_class == XMC_XO && xcoff_is_undefined(h)) {
    h->root.kind = TARN_LINK_DEFINED;
    h->root.u.defined.section = &tarn_absolute_section;
    h->root.u.defined.value = s.value;
  }
  // Descriptors, and fixed-address symbols without a leading '.', stand for functions and so need
  // a code entry as well.
  if (h->storage_class == XMC_DS || (h->storage_class == XMC_XO && name[0] != '.')) {
    h->flags |= XCOFF_LINK_DESCRIPTOR;
    if (!link_shared_code_entry(info, d, h, s.value)) return false;
  }
  return true;
}

bool append_import_file(tarn_link_info *info, tarn_descriptor *d) {
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  auto *import = static_cast<xcoff_import_file *>(tarn_pool_zalloc(d, sizeof(xcoff_import_file)));
  if (!import) return false;
  import->path = "";
  // A member is named by its archive and its own name, such as "libc.a" with "shr.o"; a plain
  // shared object has an empty member name.
  if (d->containing_archive) {
    import->file = base_name(tarn_file_display_name(d->containing_archive));
    import->member = d->file_name ? d->file_name : "";
  } else {
    import->file = base_name(d->file_name ? d->file_name : "");
    import->member = "";
  }
  // The number is the position in the list, counted from 1 like the one for explicit imports,
  // since both kinds share the list. With two records present, this one becomes number 3.
  unsigned number = 1;
  xcoff_import_file **link = &t->imports;
  for (; *link; link = &(*link)->next) ++number;
  *link = import;
  xcoff_record(d)->import_file_id = number;
  return true;
}

bool xcoff_add_shared_object_symbols(tarn_descriptor *d, tarn_link_info *info) {
  if (!same_vector(info, d)) {
    tarn_current_error_handler()(_("%s: XCOFF shared object when not producing XCOFF output"),
                                 tarn_file_display_name(d));
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (!tarn_find_section(d, ".loader")) {
    tarn_current_error_handler()(_("%s: dynamic object with no .loader section"),
                                 tarn_file_display_name(d));
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return false;
  }
  loader_view view;
  // The loader section must be read before the section list is emptied below, because it is looked
  // up by name. The view stays usable afterwards, since its contents are kept in the input's pool.
  if (!read_loader(d, &view)) return false;
  // None of a shared object's sections joins the output.
  tarn_reset_section_list(d);
  const xcoff_backend &backend = coff_backend(d);
  for (uint32_t i = 0; i < view.header.symbol_count; ++i) {
    xcoff_loader_symbol s;
    backend.decode_loader_symbol(d, view.symbol(i), &s);
    if (!(s.type_byte & LOADER_SYMBOL_EXPORT)) continue;
    char buffer[9];
    const char *name = loader_name(view, s, buffer);
    if (!name || !add_shared_export(info, d, name, s)) return false;
  }
  // Reached after the exports have been entered without error, so an object that fails adds no
  // import file.
  return append_import_file(info, d);
}

}  // namespace

// --- intake of one object --------------------------------------------------------------

namespace {

// The decoded raw symbol table of an input.
struct symbol_reader {
  // Decodes entries on demand from the raw table and stores no results, so the raw table must stay
  // loaded while a reader is in use.
  tarn_descriptor *d;
  const xcoff_backend &backend;
  xcoff_object_record *record;

  uint32_t count() const { return record->entry_count; }
  const uint8_t *raw(uint32_t e) const {
    return record->raw_symbols + uint64_t(e) * backend.symbol_size;
  }
  coff_syment symbol(uint32_t e) const {
    coff_syment s{};
    backend.decode_symbol(d, raw(e), &s);
    return s;
  }
  // Auxiliary entries follow their symbol and i counts from 0: for a symbol at entry 10, i = 1
  // reads entry 12. The caller must keep i below aux_count.
  coff_auxent aux(uint32_t e, const coff_syment &s, unsigned i) const {
    coff_auxent a{};
    backend.decode_aux_entry(d, raw(e + 1 + i), s.type, s.storage_class, i, s.aux_count, &a);
    return a;
  }
};

// What intake keeps of one real section while an input is processed.
struct real_section_row {
  tarn_section *section = nullptr;
  // Points to the cached relocations of the section, which the slices of its csects also use. It
  // is null when the section has none.
  coff_reloc *relocs = nullptr;
  // Runs parallel to relocs. Null means unclaimed and fails the input at the end; the undefined
  // section marks the relocation of a dropped TOC entry.
  std::vector<tarn_section *> reloc_csects;  // the csect that claimed each relocation
  std::vector<coff_line_entry> lines;
  tarn_section *dwarf = nullptr;  // the one csect of a DWARF section
};

struct intake {
  tarn_descriptor *d;
  tarn_link_info *info;
  symbol_reader symbols;
  std::vector<real_section_row> rows;  // by section number
  // Null between csects, such as after a C_FILE symbol. Symbols without csect information of their
  // own are assigned to it.
  tarn_section *current = nullptr;     // the current csect
  // Once a csect has been made, a symbol outside any csect is no longer assigned to its real
  // section, except for C_FILE symbols and those of DWARF sections.
  bool made_csect = false;
  const char *display;

  // Returns null for anything but a numbered section of this input, such as the absolute section
  // or null itself. The last comparison rules out another section that happens to have the same
  // index.
  real_section_row *row_of(const tarn_section *s) {
    if (!s || s->owner != d || s->output_index <= 0 || size_t(s->output_index) >= rows.size())
      return nullptr;
    real_section_row *row = &rows[size_t(s->output_index)];
    return row->section == s ? row : nullptr;
  }
  // Entry e is the first that does not belong to the csect. Marking later walks the symbols from
  // first_symbol up to, but not including, this entry.
  void close_current(uint32_t e) {
    if (current) {
      if (xcoff_csect_record *c = xcoff_csect_of(current)) c->last_symbol = e;
    }
    current = nullptr;
  }
};

bool fail_with(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The message is formatted first, cut at 511 characters, and passed on through "%s", so a percent
// sign in a symbol name is not read as a format. It always returns false, so that callers can
// return its result.
bool fail_with(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  tarn_current_error_handler()("%s", text);
  bad_value();
  return false;
}

bool read_section_rows(intake &in) {
  tarn_descriptor *d = in.d;
  int highest = 0;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (s->output_index > highest) highest = s->output_index;
  // One row more than the highest number, so that a section number is the index: sections 1, 2 and
  // 4 give five rows. Rows 0 and 3 then have a null section, which later loops must skip.
  in.rows.resize(size_t(highest) + 1);
  bool lines_wanted = in.info->strip == TARN_STRIP_NONE || in.info->strip == TARN_STRIP_SOME;
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (s->output_index <= 0) continue;
    real_section_row &row = in.rows[size_t(s->output_index)];
    row.section = s;
    if (s->reloc_count) {
      // Cached on purpose: xcoff_read_csect_relocs later cuts the csects' slices out of this array
      // and fails if it is absent.
      row.relocs = xcoff_read_csect_relocs(d, s, true, nullptr, false, nullptr);
      if (!row.relocs) return false;
      row.reloc_csects.assign(s->reloc_count, nullptr);
    }
    // Line numbers are read only when the strip setting can keep them; otherwise the rows stay
    // empty and no csect gets any.
    if (lines_wanted && s->line_count &&
        !xcoff_read_line_entries(d, s->line_file_position, s->line_count, &row.lines))
      return false;
  }
  return true;
}

// A function's line numbers belong to its csect when the entry at its line
// pointer starts a run for this very symbol.
bool take_function_lines(intake &in, uint32_t e, const coff_syment &s, const char *name) {
  // The first auxiliary entry describes the function, while the last one describes the csect.
  coff_auxent function = in.symbols.aux(e, s, 0);
  uint32_t pointer = function.x.sym.fcnary.function.line_pointer;
  if (pointer == 0) return true;
  xcoff_csect_record *csect = xcoff_csect_of(in.current);
  tarn_section *enclosing = csect ? csect->enclosing : nullptr;
  if (!enclosing)
    return fail_with(_("%s: `%s' has line numbers but no enclosing section"), in.display, name);
  real_section_row *row = in.row_of(enclosing);
  if (!row || row->lines.empty()) return true;
  unsigned line_size = coff_backend(in.d).line_size;
  uint32_t start = enclosing->line_file_position;
  // A pointer outside the line table of the section is ignored, not treated as an error.
  if (pointer < start || uint64_t(pointer) >= start + uint64_t(row->lines.size()) * line_size)
    return true;
  size_t first = (pointer - start) / line_size;
  if (row->lines[first].line != 0 || row->lines[first].address_or_index != e) return true;
  size_t end = first + 1;
  while (end < row->lines.size() && row->lines[end].line != 0) ++end;
  in.current->line_count += unsigned(end - first);
  // The csect's line position is that of its first function; later functions only add to the
  // count.
  if (in.current->line_file_position == 0) in.current->line_file_position = pointer;
  return true;
}

bool attach_csect_records(tarn_descriptor *d, tarn_section *csect, tarn_section *enclosing,
                          uint32_t first_symbol) {
  auto *record =
      static_cast<coff_section_record *>(tarn_pool_zalloc(d, sizeof(coff_section_record)));
  auto *link = static_cast<xcoff_csect_record *>(tarn_pool_zalloc(d, sizeof(xcoff_csect_record)));
  if (!record || !link) return false;
  // The enclosing section stays null for absolute and common csects, which have no slice of a real
  // section.
  link->enclosing = enclosing;
  // Saved here because the count of the real section is set to zero at the end of intake.
  link->enclosing_line_count = enclosing ? enclosing->line_count : 0;
  link->first_symbol = first_symbol;
  record->xcoff = link;
  csect->private_data = record;
  return true;
}

// A TOC entry of an input that holds the address of a global: the entry
// that global already has makes this one redundant.
struct toc_check {
  xcoff_link_hash_entry *global = nullptr;
  bool drop = false;
  // Index of the entry's relocation in its section's array, needed to account for it when the
  // entry is dropped.
  unsigned reloc = 0;
};

bool check_toc_entry(intake &in, uint32_t e, const coff_syment &s, const coff_auxent &csect,
                     const char *name, toc_check *out) {
  tarn_descriptor *d = in.d;
  unsigned width = xcoff_toc_entry_size(d);
  // A TOC entry that fails a test here or below is not an error: the function returns true with
  // out untouched, and the entry becomes an ordinary csect.
  if (csect.x.csect.length != width || width == 0 || !same_vector(in.info, d)) return true;
  real_section_row *row = in.row_of(coff_section_by_number(d, s.section_number));
  if (!row || !row->relocs) return true;
  unsigned count = row->section->reloc_count;
  unsigned i = xcoff_first_reloc_at(row->relocs, count, s.value);
  if (i >= count) return true;
  const coff_reloc &r = row->relocs[i];
  // The size field holds the number of bits less one: 0x1f for a 32-bit address and 0x3f for a
  // 64-bit one. Only a plain address that fills the whole entry can be shared.
  uint8_t full = width == 4 ? 0x1f : 0x3f;
  if (r.address != s.value || r.type != R_POS || r.size != full) return true;
  if (r.symbol_index < 0 || uint32_t(r.symbol_index) >= in.symbols.count()) return true;
  coff_syment target = in.symbols.symbol(uint32_t(r.symbol_index));
  if (target.storage_class != C_EXT) return true;
  char buffer[9];
  const char *target_name = coff_entry_name(d, &target, buffer);
  // The entry is shared only if its own name is that of the global it points to, which must be
  // external.
  if (!target_name || strcmp(target_name, name) != 0) return true;
  xcoff_link_hash_entry *h = xcoff_link_lookup(in.info, name, true);
  if (!h) return false;
  // The TOC entry's own symbol is tied to the global. Relocations that name a dropped entry
  // thereby still reach the global, and through it the TOC entry that was kept.
  xcoff_record(d)->link_hash_entries[e] = &h->root;
  out->global = h;
  out->reloc = i;
  // The first entry for a global finds no TOC section and is kept; walk_symbol then records its
  // csect, and later ones are dropped.
  out->drop = h->toc_section != nullptr;
  return true;
}

// The csect's slice of its enclosing section's relocations: from the first
// at its address, as long as they lie inside it and no csect took them.
void claim_relocs(intake &in, tarn_section *csect, tarn_section *enclosing) {
  real_section_row *row = in.row_of(enclosing);
  if (!row || !row->relocs) return;
  unsigned count = enclosing->reloc_count;
  unsigned i = xcoff_first_reloc_at(row->relocs, count, csect->vma);
  // Set even when nothing is claimed, so the position is that of the first relocation at or after
  // the csect's address. xcoff_read_csect_relocs turns it back into an index.
  csect->reloc_file_position = enclosing->reloc_file_position + i * coff_backend(in.d).reloc_size;
  uint64_t end = uint64_t(csect->vma) + csect->raw_size;
  unsigned claimed = 0;
  // For a csect at 0x100 of length 0x20 and relocations at 0xf0, 0x104, 0x118 and 0x120, the
  // search starts at index 1 and two are claimed. The one at 0x120 is left for the next csect.
  for (; i < count && !row->reloc_csects[i] && row->relocs[i].address < end; ++i) {
    row->reloc_csects[i] = csect;
    ++claimed;
  }
  if (claimed) {
    csect->flags |= TARN_SEC_RELOC;
    csect->reloc_count = claimed;
  }
}

bool make_definition_csect(intake &in, uint32_t e, const coff_syment &s, const coff_auxent &aux,
                           const char *name, tarn_section **made) {
  tarn_descriptor *d = in.d;
  tarn_section *csect = coff_backend(d).csect_section(d, &aux, name);
  if (!csect) return false;
  tarn_section *enclosing = coff_section_by_number(d, s.section_number);
  uint32_t length = aux.x.csect.length;
  // The csect must lie within its section, and the end is computed in 64 bits so that a large
  // length cannot wrap. An absolute csect has no range to check.
  if (!tarn_is_absolute_section(enclosing)) {
    uint64_t end = uint64_t(enclosing->vma) + enclosing->raw_size;
    if (enclosing->owner != d || s.value < enclosing->vma || uint64_t(s.value) + length > end)
      return fail_with(_("%s: csect `%s' not in enclosing section"), in.display, name);
  }
  csect->vma = csect->lma = s.value;
  // The csect shares the bytes of its section: with the section at address 0x1000 and file
  // position 0x200, a csect at 0x1040 starts at 0x240.
  csect->file_position = enclosing->file_position + (s.value - enclosing->vma);
  csect->raw_size = length;
  // Only a section with contents in the file gives its csects contents.
  csect->flags = TARN_SEC_ALLOC;
  if (enclosing->flags & TARN_SEC_HAS_CONTENTS)
    csect->flags |= TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
  // The low three bits of the byte hold the csect type and the upper five the power of the
  // alignment: 0x11 means type 1, aligned to 2^2 = 4 bytes.
  csect->alignment_power = aux.x.csect.type_byte >> 3;
  if (!attach_csect_records(d, csect, tarn_is_absolute_section(enclosing) ? nullptr : enclosing, e))
    return false;
  // Comes after the address and size are set, since these decide which relocations are taken.
  claim_relocs(in, csect, enclosing);
  *made = csect;
  return true;
}

// A DWARF section has no csects of its own: its symbols (C_DWARF) name it
// and its relocations lie anywhere in it, in no order. It joins the link
// whole, as one csect of its own name that keeps the section's type word,
// so that its output section is a DWARF section of the same kind.
bool make_dwarf_csect(intake &in, real_section_row &row) {
  tarn_descriptor *d = in.d;
  tarn_section *s = row.section;
  tarn_section *csect = tarn_make_section_always(d, s->name);
  if (!csect) return false;
  csect->vma = csect->lma = s->vma;
  csect->file_position = s->file_position;
  csect->raw_size = s->raw_size;
  // Not loaded, yet not "never load" either: a link writes zeros in place
  // of such a section.
  csect->flags = s->flags & ~(TARN_SEC_RELOC | TARN_SEC_NEVER_LOAD);
  csect->alignment_power = s->alignment_power;
  // The symbol range starts at 0 and its end stays 0, so marking walks no symbols for this csect.
  // The record made here must exist before the type word is copied into it.
  if (!attach_csect_records(d, csect, s, 0)) return false;
  auto *record = static_cast<coff_section_record *>(csect->private_data);
  record->input_type = static_cast<coff_section_record *>(s->private_data)->input_type;
  record->has_input_type = true;
  if (s->reloc_count) {
    csect->flags |= TARN_SEC_RELOC;
    csect->reloc_count = s->reloc_count;
    csect->reloc_file_position = s->reloc_file_position;
    // The relocations are claimed in one go, without a search by address, because that search
    // needs them sorted.
    row.reloc_csects.assign(s->reloc_count, csect);
  }
  row.dwarf = csect;
  return true;
}

bool make_dwarf_csects(intake &in) {
  // Numbers that no section uses leave a row with a null section, which is passed over.
  for (real_section_row &row : in.rows)
    if (row.section && xcoff_is_dwarf_section(row.section) && !make_dwarf_csect(in, row))
      return false;
  return true;
}

tarn_section *make_common_csect(intake &in, uint32_t e, const coff_syment &s,
                                const coff_auxent &aux) {
  tarn_descriptor *d = in.d;
  tarn_section *csect = tarn_make_section_always(d, aux.x.csect.smclass == XMC_TD ? ".td" : ".bss");
  if (!csect) return nullptr;
  csect->vma = csect->lma = s.value;
  csect->raw_size = aux.x.csect.length;
  csect->flags = TARN_SEC_ALLOC;
  csect->alignment_power = aux.x.csect.type_byte >> 3;
  if (!attach_csect_records(d, csect, nullptr, e)) return nullptr;
  // An external common symbol has its size in the link's hash entry, where the largest request
  // wins. The csect starts at 0 so that it takes no space if another definition wins; sizing fills
  // it in later. A local one keeps its length.
  if (s.storage_class == C_EXT) {
    csect->flags |= TARN_SEC_IS_COMMON;
    csect->raw_size = 0;
  }
  return csect;
}

// Where a symbol of the walk goes in the link: its section and value.
struct placement {
  tarn_section *section = nullptr;
  uint32_t value = 0;
};

// The resolution rules of XCOFF before the generic addition; false fails.
// *as_reference turns a definition into a reference.
bool resolve_definition(intake &in, xcoff_link_hash_entry *h, const coff_syment &s,
                        const coff_auxent &aux, uint8_t smtyp, placement *where) {
  tarn_descriptor *d = in.d;
  // Labels count as definitions along with csects. A symbol whose section is common does not.
  bool defines = (smtyp == XTY_SD || smtyp == XTY_LD) && !tarn_is_common_section(where->section);
  // Whether the symbol itself refers, before the rules below make a
  // definition a reference.
  bool refers = tarn_is_undefined_section(where->section) || tarn_is_common_section(where->section);
  // Two definitions meet. Changing where to the undefined section turns the new one into a mere
  // reference, so the generic code sees no clash. Leaving where alone lets the generic rules
  // decide, including the report of a duplicate.
  if (xcoff_is_defined(h) && defines) {
    tarn_section *old_section = h->root.u.defined.section;
    tarn_descriptor *old_owner = old_section ? old_section->owner : nullptr;
    bool old_dynamic = old_owner && (old_owner->flags & TARN_DYNAMIC);
    // A definition from a dynamic input yields to the one already there. The exception is glue
    // code from another dynamic input, which a definition that is not glue may replace.
    if (d->flags & TARN_DYNAMIC) {
      bool replace_glue =
          old_dynamic && h->storage_class == XMC_GL && aux.x.csect.smclass != XMC_GL;
      if (!replace_glue) {
        where->section = &tarn_undefined_section;
        where->value = 0;
      }
    } else if (old_dynamic) {
      // A regular definition overrides one from a shared object: the entry is made undefined again
      // so that the generic addition accepts the new definition.
      h->root.kind = TARN_LINK_UNDEFINED;
      h->root.u.undefined.descriptor = old_owner;
    } else if (d->containing_archive) {
      where->section = &tarn_undefined_section;
      where->value = 0;
    } else if (h->root.next_undefined) {
      // Already referenced: the generic code reports the second definition.
    } else if (h->storage_class == aux.x.csect.smclass && s.storage_class != C_AIX_WEAKEXT &&
               h->root.kind != TARN_LINK_DEFINED_WEAK) {
      // A weak definition on either side is the generic rules' to settle.
      h->flags |= XCOFF_LINK_MULTIPLY_DEFINED;
      where->section = &tarn_undefined_section;
      where->value = 0;
    }
  }
  // A duplicate of the same class was only noted when it was found, and is reported once something
  // refers to the name. Duplicates that nobody uses pass silently. Clearing the flag keeps the
  // report to one for that duplicate.
  if ((h->flags & XCOFF_LINK_MULTIPLY_DEFINED) && xcoff_is_defined(h) && refers) {
    tarn_section *old_section = h->root.u.defined.section;
    if (!in.info->callbacks->on_multiple_definition(in.info, xcoff_entry_name(h), nullptr, nullptr,
                                                    0, old_section ? old_section->owner : nullptr,
                                                    old_section, h->root.u.defined.value))
      return false;
    h->flags &= ~XCOFF_LINK_MULTIPLY_DEFINED;
  }
  return true;
}

bool add_external(intake &in, uint32_t e, const char *name, const coff_syment &s,
                  const coff_auxent &aux, uint8_t smtyp, placement where) {
  tarn_descriptor *d = in.d;
  tarn_link_info *info = in.info;
  xcoff_object_record *record = xcoff_record(d);
  TARN_ASSERT(where.section != nullptr);
  xcoff_link_hash_entry *h = nullptr;
  bool mine = same_vector(info, d);
  if (mine) {
    // Symbol wrapping applies to references, not to definitions, so only an undefined symbol goes
    // through the wrapping lookup.
    tarn_link_hash_entry *found =
        tarn_is_undefined_section(where.section)
            ? tarn_link_hash_lookup_wrapped(d, info, name, true, true, false)
            : tarn_link_hash_lookup(info->hash, name, true, true, false);
    if (!found) return false;
    h = xcoff_entry(found);
    if (!resolve_definition(in, h, s, aux, smtyp, &where)) return false;
  }
  // For an input of another format than the table's, no entry was looked up, and the generic code
  // finds or makes it and hands it back in slot.
  tarn_link_hash_entry *slot = h ? &h->root : nullptr;
  uint32_t flags = s.storage_class == C_AIX_WEAKEXT ? TARN_SYM_WEAK : TARN_SYM_GLOBAL;
  if (!_tarn_generic_link_add_one_symbol(info, d, name, flags, where.section, where.value, nullptr,
                                         true, false, &slot))
    return false;
  // Recorded under the symbol's entry number, which is how relocations and marking get from a
  // symbol index to the link's symbol.
  record->link_hash_entries[e] = slot;
  h = xcoff_entry(slot);
  if (!h) return false;
  // If this csect now represents the common symbol, it passes on its alignment. If a larger common
  // or a definition won, the csect is emptied so that no space is taken twice.
  if (smtyp == XTY_CM) {
    if (h->root.kind == TARN_LINK_COMMON && h->root.u.common.record &&
        h->root.u.common.record->section == in.current)
      h->root.u.common.record->alignment_power = in.current->alignment_power;
    else if (in.current)
      in.current->raw_size = 0;
  }
  if (mine) {
    h->flags |= (smtyp == XTY_ER || smtyp == XTY_CM) ? XCOFF_LINK_REFERENCED : XCOFF_LINK_DEFINED;
    // A definition sets the class; a reference supplies one only while none is known.
    if (h->storage_class == XMC_UA || smtyp == XTY_SD || smtyp == XTY_LD)
      h->storage_class = aux.x.csect.smclass;
  }
  return true;
}

bool walk_symbol(intake &in, uint32_t e, const coff_syment &s) {
  tarn_descriptor *d = in.d;
  xcoff_object_record *record = xcoff_record(d);
  // Symbols without csect information, such as file and debugging symbols, are just assigned to a
  // section and do not enter the link's table.
  if (!xcoff_has_csect_entry(s.storage_class)) {
    // A new source file ends the csect before it, so its first symbols are not assigned to the
    // previous file's code.
    if (s.storage_class == C_FILE) in.close_current(e);
    tarn_section *slot = in.current;
    if (!slot && (!in.made_csect || s.storage_class == C_FILE))
      slot = coff_section_by_number(d, s.section_number);
    // A symbol of a DWARF section lies in its csect, wherever it stands.
    if (real_section_row *row = in.row_of(coff_section_by_number(d, s.section_number));
        row && row->dwarf)
      slot = row->dwarf;
    record->csects[e] = slot;
    return true;
  }
  char buffer[9];
  const char *name = coff_entry_name(d, &s, buffer);
  if (!name) return false;
  bool lines_wanted = in.info->strip == TARN_STRIP_NONE || in.info->strip == TARN_STRIP_SOME;
  // More than one auxiliary entry means that a function entry precedes the csect entry. The lines
  // go to the csect that is open at this point.
  if (lines_wanted && s.aux_count > 1 && in.current && is_function_type(record, s.type) &&
      !take_function_lines(in, e, s, name))
    return false;
  if (s.aux_count == 0)
    return fail_with(_("%s: class %d symbol `%s' has no aux entries"), in.display, s.storage_class,
                     name);
  coff_auxent aux = in.symbols.aux(e, s, s.aux_count - 1u);
  // Only the low three bits are the type; the others hold the alignment.
  uint8_t smtyp = aux.x.csect.type_byte & 7;
  uint8_t smclass = aux.x.csect.smclass;
  placement where;
  switch (smtyp) {
    case XTY_ER:
      // A reference must be external and have neither section nor length. One of class XMC_XO
      // carries a fixed address and so becomes an absolute definition.
      if (s.storage_class == C_HIDEXT || s.section_number != 0 || aux.x.csect.length != 0)
        return fail_with(_("%s: bad XTY_ER symbol `%s': class %d scnum %d scnlen %d"), in.display,
                         name, s.storage_class, s.section_number, int(aux.x.csect.length));
      if (smclass == XMC_XO) {
        where.section = &tarn_absolute_section;
        where.value = s.value;
      } else {
        where.section = &tarn_undefined_section;
      }
      break;
    case XTY_SD: {
      // The previous csect ends here even if this one is dropped below, so its symbol range does
      // not take in entries that follow.
      in.close_current(e);
      if (smclass == XMC_TC0) {
        if (s.storage_class != C_HIDEXT || aux.x.csect.length != 0)
          return fail_with(_("%s: XMC_TC0 symbol `%s' is class %d scnlen %d"), in.display, name,
                           s.storage_class, int(aux.x.csect.length));
        // The anchor is the address that TOC offsets of this input are measured from. Its csect
        // must be local and empty.
        record->toc_anchor = s.value;
      }
      toc_check toc;
      if (smclass == XMC_TC && s.storage_class == C_HIDEXT &&
          !check_toc_entry(in, e, s, aux, name, &toc))
        return false;
      // The redundant entry gets no csect. Its relocation is assigned to the undefined section, so
      // that the final check neither reports it as unclaimed nor reads a call out of it.
      if (toc.drop) {
        in.row_of(coff_section_by_number(d, s.section_number))->reloc_csects[toc.reloc] =
            &tarn_undefined_section;
        record->csects[e] = nullptr;
        return true;
      }
      tarn_section *csect = nullptr;
      if (!make_definition_csect(in, e, s, aux, name, &csect)) return false;
      // This csect becomes the global's TOC entry; later inputs that bring one for the same global
      // will drop theirs.
      if (toc.global) toc.global->toc_section = csect;
      in.current = csect;
      in.made_csect = true;
      where.section = csect;
      break;
    }
    case XTY_LD: {
      // For a label the length field holds the symbol index of its csect. That csect must come
      // earlier in the table, so an index of e or above is refused, and so is an entry that has no
      // csect.
      uint32_t index = aux.x.csect.length;
      tarn_section *csect = index < e ? record->csects[index] : nullptr;
      if (!csect || !(csect->flags & TARN_SEC_HAS_CONTENTS))
        return fail_with(_("%s: misplaced XTY_LD `%s'"), in.display, name);
      where.section = csect;
      where.value = s.value - csect->vma;
      in.current = csect;
      break;
    }
    case XTY_CM: {
      in.close_current(e);
      tarn_section *csect = make_common_csect(in, e, s, aux);
      if (!csect) return false;
      in.current = csect;
      in.made_csect = true;
      where.section = csect;
      // For an external common symbol the generic addition expects the size as the value.
      if (xcoff_is_external_class(s.storage_class)) where.value = aux.x.csect.length;
      break;
    }
    default:
      return fail_with(_("%s: symbol `%s' has unrecognized csect type %d"), in.display, name,
                       smtyp);
  }
  // Later definitions of a special name replace earlier ones in the table. TOC entries are left
  // out, since one may bear the name of the symbol it points to.
  if ((smtyp == XTY_SD || smtyp == XTY_CM) && smclass != XMC_TC && smclass != XMC_TD &&
      same_vector(in.info, d)) {
    xcoff_link_hash_table *t = xcoff_hash_table(in.info);
    for (size_t k = 0; k < 6; ++k)
      if (strcmp(name, xcoff_special_names[k]) == 0) t->special_sections[k] = in.current;
  }
  // Follows the switch because add_external looks at the current csect to settle the size and
  // alignment of a common symbol.
  if (xcoff_is_external_class(s.storage_class) && !add_external(in, e, name, s, aux, smtyp, where))
    return false;
  record->csects[e] = in.current;
  return true;
}

// A called function's descriptor: the name without its '.'.
bool note_call(intake &in, xcoff_link_hash_entry *h) {
  // The flag is set for any called symbol, but only a ".name" without a partner goes on to be
  // paired with its descriptor. The descriptor is added as undefined if it is new, which lets a
  // shared object or an import supply it later.
  h->flags |= XCOFF_LINK_CALLED;
  const char *name = xcoff_entry_name(h);
  if (name[0] != '.' || h->descriptor) return true;
  xcoff_link_hash_entry *descriptor = xcoff_link_lookup(in.info, name + 1, true);
  if (!descriptor) return false;
  if (descriptor->root.kind == TARN_LINK_NEW) {
    tarn_link_hash_entry *slot = &descriptor->root;
    if (!_tarn_generic_link_add_one_symbol(in.info, in.d, name + 1, TARN_SYM_NO_FLAGS,
                                           &tarn_undefined_section, 0, nullptr, true, false, &slot))
      return false;
  }
  TARN_ASSERT(!(descriptor->flags & XCOFF_LINK_CALLED));
  TARN_ASSERT(!(h->flags & XCOFF_LINK_DESCRIPTOR));
  descriptor->flags |= XCOFF_LINK_DESCRIPTOR;
  descriptor->descriptor = h;
  h->descriptor = descriptor;
  return true;
}

// Runs after the symbol walk, when the csects have taken what is theirs. It checks that nothing is
// left over, notes which symbols are called and then empties the real sections.
bool finish_real_sections(intake &in) {
  xcoff_object_record *record = xcoff_record(in.d);
  for (real_section_row &row : in.rows) {
    tarn_section *s = row.section;
    if (!s) continue;
    // The csects carry the contents and their own alignment: the emptied
    // section, still matched by a script's patterns, must not pad the
    // output where it lands (the real ".ds" of a relocatable output would
    // move the descriptors after it).
    if (strcmp(s->name, ".debug") != 0) {
      s->raw_size = 0;
      s->alignment_power = 0;
    }
    s->line_count = 0;
    for (unsigned i = 0; i < row.reloc_csects.size(); ++i) {
      // An unclaimed relocation would vanish silently from the output, since only csects carry
      // relocations from here on, so the input is refused.
      if (!row.reloc_csects[i])
        return fail_with(_("%s: reloc %s:%d not in csect"), in.display, s->name, int(i));
      const coff_reloc &r = row.relocs[i];
      // Branch relocations are what tells a call from a mere use of an address. The called flag
      // set here later decides whether glue code is made.
      if ((r.type != R_BR && r.type != R_RBR_26) ||
          tarn_is_undefined_section(row.reloc_csects[i]) || !same_vector(in.info, in.d))
        continue;
      if (r.symbol_index < 0 || uint32_t(r.symbol_index) >= in.symbols.count()) continue;
      tarn_link_hash_entry *h = record->link_hash_entries[r.symbol_index];
      if (h && !note_call(in, xcoff_entry(h))) return false;
    }
    s->flags &= ~TARN_SEC_RELOC;
    // The csects have taken over these relocations, and a count left here would have them
    // processed twice. The cached array stays, because the slices point into it.
    s->reloc_count = 0;
  }
  return true;
}

bool xcoff_create_link_sections(tarn_descriptor *d, tarn_link_info *info) {
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  // The sections are made once, attached to the first input of the output's format. ".loader" is
  // made first and serves as the sign that this was done.
  if (!same_vector(info, d) || t->loader_section) return true;
  constexpr uint32_t made = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
  constexpr uint32_t loaded = TARN_SEC_ALLOC | TARN_SEC_LOAD | made;
  auto make = [&](const char *name, uint32_t flags, tarn_section **slot) {
    tarn_section *s = tarn_make_section_always(d, name);
    if (!s) return false;
    s->flags = flags | TARN_SEC_LINKER_CREATED;
    if (flags & TARN_SEC_ALLOC) s->alignment_power = 2;
    *slot = s;
    return true;
  };
  if (!make(".loader", made, &t->loader_section) ||
      !make(".gl", loaded | TARN_SEC_CODE, &t->linkage_section) ||
      !make(".tc", loaded, &t->toc_section) || !make(".ds", loaded, &t->descriptor_section))
    return false;
  // The slot stays null when everything is stripped, so later code must test it.
  if (info->strip != TARN_STRIP_ALL && !make(".debug", made, &t->debug_section)) return false;
  return true;
}

bool xcoff_add_csect_symbols(tarn_descriptor *d, tarn_link_info *info) {
  bool shared = (d->flags & TARN_DYNAMIC) && !info->static_link;
  // The order matters for a shared object: its section list is emptied during the first call, and
  // sections made before that would be lost with it.
  if (shared && !xcoff_add_shared_object_symbols(d, info)) return false;
  if (!xcoff_create_link_sections(d, info)) return false;
  if (shared) return true;

  xcoff_object_record *record = xcoff_record(d);
  uint32_t count = record->entry_count;
  if (count == 0) return true;
  if (!coff_load_raw_symbols(d)) return false;
  // Cleared memory: auxiliary entries and symbols outside the link keep null slots, which the
  // readers of both arrays test for.
  record->link_hash_entries = static_cast<tarn_link_hash_entry **>(
      tarn_pool_zalloc(d, uint64_t(count) * sizeof(tarn_link_hash_entry *)));
  record->csects =
      static_cast<tarn_section **>(tarn_pool_zalloc(d, uint64_t(count) * sizeof(tarn_section *)));
  if (!record->link_hash_entries || !record->csects) return false;

  intake in{d, info, {d, coff_backend(d), record}, {}, nullptr, false, tarn_file_display_name(d)};
  bool kept = record->keep_raw_symbols;
  // The walk decodes from the raw table throughout, so the table is held in memory until the walk
  // ends. The earlier setting is put back on failure too.
  record->keep_raw_symbols = true;
  TARN_ASSERT(record->symbol_entry_size == record->aux_entry_size);
  // The rows must exist before anything can claim from them, and DWARF sections take their
  // relocations before the symbols are walked.
  bool ok = read_section_rows(in) && make_dwarf_csects(in);
  for (uint32_t e = 0; ok && e < count;) {
    coff_syment s = in.symbols.symbol(e);
    // Tested before the symbol is handled, so that its auxiliary entries can be read without
    // running past the table.
    if (s.aux_count >= count - e) {
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      ok = false;
      break;
    }
    ok = walk_symbol(in, e, s);
    e += 1 + s.aux_count;
  }
  // The last csect has no follower to close it, so it ends at the end of the table.
  in.close_current(count);
  ok = ok && finish_real_sections(in);
  record->keep_raw_symbols = kept;
  return ok;
}

bool xcoff_link_add_object(tarn_descriptor *d, tarn_link_info *info) {
  if (!coff_load_raw_symbols(d)) return false;
  bool ok = xcoff_add_csect_symbols(d, info);
  // The raw table is read again when needed: nothing would free a kept copy
  // when the input closes.
  coff_release_raw_tables(d);
  return ok;
}

// True when the link needs one of the shared member's exports.
bool needs_export(tarn_link_info *info, tarn_descriptor *member, const char *name) {
  tarn_link_hash_entry *h = tarn_link_hash_lookup(info->hash, name, false, false, true);
  // Only a plain undefined symbol pulls in a member; a weak reference or a common symbol does not.
  // A symbol that a shared object already supplies is not needed again.
  if (!h || h->kind != TARN_LINK_UNDEFINED) return false;
  return !same_vector(info, member) || !(xcoff_entry(h)->flags & XCOFF_LINK_DEFINED_DYNAMIC);
}

bool xcoff_shared_member_is_needed(tarn_descriptor *member, tarn_link_info *info, bool *needed) {
  *needed = false;
  // A shared member without a loader section exports nothing, so it is not needed and not an
  // error.
  if (!tarn_find_section(member, ".loader")) return true;
  loader_view view;
  if (!read_loader(member, &view)) return false;
  const xcoff_backend &backend = coff_backend(member);
  for (uint32_t i = 0; i < view.header.symbol_count && !*needed; ++i) {
    xcoff_loader_symbol s;
    backend.decode_loader_symbol(member, view.symbol(i), &s);
    if (!(s.type_byte & LOADER_SYMBOL_EXPORT)) continue;
    char buffer[9];
    const char *name = loader_name(view, s, buffer);
    if (!name) return false;
    if (!needs_export(info, member, name)) continue;
    // The callback is told which symbol brought the member in, and it can stop the link by
    // returning false.
    if (!info->callbacks->on_archive_member_included(info, member, name)) return false;
    *needed = true;
  }
  return true;
}

bool xcoff_member_is_needed(tarn_descriptor *member, tarn_link_info *info, bool *needed) {
  *needed = false;
  // A shared member is judged by the exports of its loader section, a regular one by its symbol
  // table. In a static link a shared member is treated like a regular one.
  if ((member->flags & TARN_DYNAMIC) && !info->static_link && same_vector(info, member))
    return xcoff_shared_member_is_needed(member, info, needed);
  xcoff_object_record *record = xcoff_record(member);
  symbol_reader symbols{member, coff_backend(member), record};
  for (uint32_t e = 0; e < symbols.count();) {
    coff_syment s = symbols.symbol(e);
    if (s.aux_count >= symbols.count() - e) {
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return false;
    }
    // Advanced before the tests below, so that their continue statements move on to the next
    // symbol.
    e += 1 + s.aux_count;
    // Section number 0 marks a reference, and a reference gives no reason to include the member.
    if (s.storage_class != C_EXT || s.section_number == 0) continue;
    char buffer[9];
    const char *name = coff_entry_name(member, &s, buffer);
    if (!name) return false;
    if (!needs_export(info, member, name)) continue;
    if (!info->callbacks->on_archive_member_included(info, member, name)) return false;
    *needed = true;
    return true;
  }
  return true;
}

bool xcoff_link_check_member(tarn_descriptor *member, tarn_link_info *info, bool *needed) {
  *needed = false;
  if (!coff_load_raw_symbols(member)) return false;
  bool ok = xcoff_member_is_needed(member, info, needed);
  // A needed member is entered at once, so the references it brings are in the table when the next
  // member is judged.
  if (ok && *needed) ok = xcoff_add_csect_symbols(member, info);
  coff_release_raw_tables(member);
  return ok;
}

bool xcoff_link_add_archive(tarn_descriptor *archive, tarn_link_info *info) {
  // The archive's symbol map finds regular members quickly. The loop below then looks at shared
  // members, and at all members when there is no map.
  if (archive->has_symbol_map &&
      !_tarn_generic_link_pull_from_archive(archive, info, xcoff_link_check_member))
    return false;
  for (tarn_descriptor *member = tarn_next_archive_member(archive, nullptr); member;
       member = tarn_next_archive_member(archive, member)) {
    // Pass -1 marks a member that is already in the link; entering it again would define its
    // symbols twice.
    if (member->archive_pass == -1) continue;
    if (!tarn_probe_format(member, TARN_FORMAT_OBJECT) || member->target != info->hash->creator)
      continue;
    if (archive->has_symbol_map && !(member->flags & TARN_DYNAMIC)) continue;
    bool needed = false;
    if (!xcoff_link_check_member(member, info, &needed)) return false;
    if (needed) member->archive_pass = -1;
  }
  // Running off the end of the archive leaves an error code behind. It is the normal end of the
  // loop, so it is cleared before success is returned.
  if (tarn_last_error() == TARN_ERR_NO_MORE_MEMBERS) tarn_record_error(TARN_ERR_NONE);
  return true;
}

}  // namespace

bool xcoff_link_add_symbols(tarn_descriptor *input, tarn_link_info *info) {
  switch (input->format) {
    case TARN_FORMAT_OBJECT: return xcoff_link_add_object(input, info);
    case TARN_FORMAT_ARCHIVE: return xcoff_link_add_archive(input, info);
    default: tarn_record_error(TARN_ERR_WRONG_FORMAT); return false;
  }
}

// --- the dynamic-symbol slots --------------------------------------------------------------

namespace {

bool shared_loader(tarn_descriptor *d, loader_view *view) {
  // Dynamic symbols and relocations are defined for shared objects only, so other inputs are
  // refused before the section is looked for.
  if (!(d->flags & TARN_DYNAMIC)) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  return read_loader(d, view);
}

}  // namespace

long xcoff_dynamic_symtab_upper_bound(tarn_descriptor *d) {
  loader_view view;
  if (!shared_loader(d, &view)) return -1;
  // One pointer more than there are symbols, for the closing null: 10 symbols with 8-byte pointers
  // need 88 bytes.
  return long(view.header.symbol_count + 1) * long(sizeof(tarn_symbol *));
}

long xcoff_canonicalize_dynamic_symtab(tarn_descriptor *d, tarn_symbol **array) {
  loader_view view;
  if (!shared_loader(d, &view)) return -1;
  const xcoff_backend &backend = coff_backend(d);
  uint32_t count = view.header.symbol_count;
  auto symbols = static_cast<coff_symbol_record *>(
      tarn_pool_zalloc(d, uint64_t(count + 1) * sizeof(coff_symbol_record)));
  if (!symbols) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    xcoff_loader_symbol s;
    backend.decode_loader_symbol(d, view.symbol(i), &s);
    char buffer[9];
    const char *name = loader_name(view, s, buffer);
    if (!name) return -1;
    size_t length = strlen(name);
    // A short name lies in the local buffer, which is reused for the next symbol, so the names are
    // copied into the input's pool.
    auto copy = static_cast<char *>(tarn_pool_alloc(d, length + 1));
    if (!copy) return -1;
    memcpy(copy, name, length + 1);
    tarn_symbol &out = symbols[i].symbol;
    out.owner = d;
    out.name = copy;
    // A fixed-address symbol has no section of its own and becomes absolute. For the others the
    // address is turned into an offset from the start of their section.
    out.section =
        s.smclass == XMC_XO ? &tarn_absolute_section : coff_section_by_number(d, s.section_number);
    out.value = s.value - out.section->vma;
    out.flags = (s.type_byte & LOADER_SYMBOL_EXPORT) ? TARN_SYM_GLOBAL : TARN_SYM_NO_FLAGS;
    array[i] = &out;
  }
  array[count] = nullptr;
  return long(count);
}

long xcoff_dynamic_reloc_upper_bound(tarn_descriptor *d) {
  loader_view view;
  if (!shared_loader(d, &view)) return -1;
  return long(view.header.reloc_count + 1) * long(sizeof(tarn_reloc_entry *));
}

long _tarn_xcoff_canonicalize_dynamic_reloc(tarn_descriptor *d, tarn_reloc_entry **array,
                                            tarn_symbol **symbols) {
  loader_view view;
  if (!shared_loader(d, &view)) return -1;
  const xcoff_backend &backend = coff_backend(d);
  uint32_t count = view.header.reloc_count;
  // The limit for symbol indexes is taken from the caller's null-ended array, which must be in the
  // order of the loader's symbols. A null array gives 0, and a relocation against a symbol then
  // fails.
  uint32_t symbol_count = 0;
  while (symbols && symbols[symbol_count]) ++symbol_count;
  auto relocs = static_cast<tarn_reloc_entry *>(
      tarn_pool_zalloc(d, uint64_t(count + 1) * sizeof(tarn_reloc_entry)));
  if (!relocs) return -1;
  static constexpr const char *section_names[3] = {".text", ".data", ".bss"};
  for (uint32_t i = 0; i < count; ++i) {
    xcoff_loader_reloc r;
    backend.decode_loader_reloc(d, view.reloc(i), &r);
    tarn_reloc_entry &out = relocs[i];
    // The lowest indexes do not name loader symbols but the sections listed above, so the table's
    // first symbol has index XCOFF_FIRST_LOADER_SYMBOL.
    if (r.symbol_index < XCOFF_FIRST_LOADER_SYMBOL) {
      tarn_section *s = tarn_find_section(d, section_names[r.symbol_index]);
      if (!s) {
        bad_value();
        return -1;
      }
      out.symbol_ref = s->symbol_ref;
    } else {
      uint32_t index = r.symbol_index - XCOFF_FIRST_LOADER_SYMBOL;
      if (index >= symbol_count) {
        bad_value();
        return -1;
      }
      // Points into the caller's array, not at the symbol itself, so that array must outlive the
      // relocations.
      out.symbol_ref = &symbols[index];
    }
    out.address = r.address;
    out.addend = 0;
    out.howto = backend.loader_reloc_howto;
    array[i] = &out;
  }
  array[count] = nullptr;
  return long(count);
}
