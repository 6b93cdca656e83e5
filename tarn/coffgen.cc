// The generic COFF symbol-table code: recognising an object and turning
// its headers into sections, loading the symbol table once with its names
// resolved and its index fields turned into links, the symbol slots of the
// vector (arrays, summaries, printing, nearest line) and the decoded
// relocations of a section.
//
// A link is an index into the same loaded table; the link flags of the
// entry tell which fields hold one. Every index, offset and count read from
// the file is checked against its table before it is used.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tarn/coff.h"
#include "tarn/dwarf2.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/libtarn.h"
#include "tarn/reader.h"
#include "tarn/tarnio.h"
#include "tarn/xcofflink.h"
#include "util/intl.h"

namespace {

tarn_error_code wrong_format() { return tarn_record_error(TARN_ERR_WRONG_FORMAT); }

// Bytes of the file from position on, or -1 when the size is not known.
long long bytes_after(tarn_descriptor *d, uint64_t position) {
  long size = tarn_io_size(d);
  if (size < 0) return -1;
  return position > uint64_t(size) ? 0 : static_cast<long long>(uint64_t(size) - position);
}

// A read of count bytes at position that the file cannot hold is refused
// before anything is allocated for it.
bool file_holds(tarn_descriptor *d, uint64_t position, uint64_t count) {
  long long available = bytes_after(d, position);
  // A count of zero passes at whatever position, so an empty table with a meaningless offset is
  // not refused.
  if (available >= 0 && count > uint64_t(available)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  return true;
}

}  // namespace

// --- recognition -----------------------------------------------------------------

const tarn_target_vector *coff_probe_object(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  // The two stack buffers bound the backend: its file header may take at most 32 bytes and its
  // auxiliary header at most 128. The read starts at the current file position; nothing here
  // seeks.
  unsigned char raw[32];
  if (tarn_io_read(raw, backend.file_header_size, d) != backend.file_header_size) {
    // A system call error is kept as it is. Other read failures, such as a file shorter than the
    // header, become "wrong format", since they just mean that this is not such an object.
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) wrong_format();
    return nullptr;
  }
  coff_file_header file;
  backend.decode_file_header(d, raw, &file);
  // The auxiliary header size comes from the file and drives the read into aux_raw below, so it is
  // held to the backend's size first. A shorter header is accepted, and its missing tail decodes
  // from zero bytes.
  if (!backend.magic_ok(d, &file) || file.aux_header_size > backend.aux_header_size) {
    wrong_format();
    return nullptr;
  }
  coff_aux_header aux{};
  bool have_aux = file.aux_header_size != 0;
  if (have_aux) {
    unsigned char aux_raw[128] = {};
    if (tarn_io_read(aux_raw, file.aux_header_size, d) != file.aux_header_size) {
      if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) wrong_format();
      return nullptr;
    }
    backend.decode_aux_header(d, aux_raw, &aux);
  }
  // The file position is now just after the headers, where coff_accept_headers expects the section
  // headers. A null aux makes the start address 0.
  return coff_accept_headers(d, file.section_count, &file, have_aux ? &aux : nullptr);
}

namespace {

bool coff_section_from_header(tarn_descriptor *d, const coff_section_header *h, int number) {
  const xcoff_backend &backend = coff_backend(d);
  // The header's name field has eight bytes and no NUL when the name fills it, so the zeroed ninth
  // byte ends the text.
  auto name = static_cast<char *>(tarn_pool_zalloc(d, 9));
  if (!name) return false;
  memcpy(name, h->name, 8);
  tarn_section *s = tarn_make_section_always(d, name);
  if (!s) return false;
  s->vma = h->virtual_address;
  s->lma = h->physical_address;
  s->raw_size = h->size;
  s->file_position = h->contents_position;
  s->reloc_file_position = h->reloc_position;
  s->reloc_count = h->reloc_count;
  // The 1-based position of the header in the file, which is the number symbol entries use.
  // coff_section_by_number finds the section through this field.
  s->output_index = number;
  backend.take_overflow_header(d, s, h);
  s->line_file_position = h->line_position;
  // An overflow header's line count is not taken as a count of lines, so section_counts_fit does
  // not check a line table for it.
  if (!(h->type & STYP_OVRFLO)) s->line_count = h->line_count;
  s->user_data = nullptr;
  uint32_t flags = 0;
  // The result is held back until the end, so that the flags and the type word are stored even
  // when the backend refuses the type.
  bool ok = backend.section_flags_from_type(d, h, name, s, &flags);
  s->flags = flags;
  if (s->flags & TARN_SEC_SHARED_LIBRARY) s->line_count = 0;
  // Tested on the section and not on the header, after take_overflow_header has had its chance to
  // change the count.
  if (s->reloc_count != 0) s->flags |= TARN_SEC_RELOC;
  // Position 0 means no bytes in the file, as for zero-initialised data. Without the flag,
  // section_counts_fit does not hold such a section's size against the file.
  if (h->contents_position != 0) s->flags |= TARN_SEC_HAS_CONTENTS;
  // The type word, so that a copy to XCOFF can keep it.
  if (coff_section_record *record = coff_section_record_of(d, s)) {
    record->input_type = h->type;
    record->has_input_type = true;
  } else {
    return false;
  }
  return ok;
}

// Contents, relocations and line numbers must lie inside the file: a
// lying size or count would otherwise drive allocations and copies that
// the file cannot back.
bool section_counts_fit(tarn_descriptor *d) {
  // Runs after the last header is taken, so it sees the final counts. The products are made in 64
  // bits: 1000 relocations of 10 bytes at position 500 need a file of at least 10500 bytes, and a
  // huge count cannot wrap to a small one.
  const xcoff_backend &backend = coff_backend(d);
  for (tarn_section *s = d->sections; s; s = s->next) {
    if ((s->flags & TARN_SEC_HAS_CONTENTS) && !file_holds(d, s->file_position, s->raw_size))
      return false;
    if (s->reloc_count && !file_holds(d, s->reloc_file_position,
                                      uint64_t(s->reloc_count) * backend.reloc_size))
      return false;
    if (s->line_count &&
        !file_holds(d, s->line_file_position, uint64_t(s->line_count) * backend.line_size))
      return false;
  }
  return true;
}

}  // namespace

// Fills the descriptor from decoded headers, with the file positioned at the first section header.
// Flags, counts and sections are written as it goes, so after the state is saved each failure must
// leave through fail, which puts the descriptor back as it was for the next attempt at
// recognition.
const tarn_target_vector *coff_accept_headers(tarn_descriptor *d, unsigned section_count,
                                              const coff_file_header *file,
                                              const coff_aux_header *aux) {
  const xcoff_backend &backend = coff_backend(d);
  uint32_t saved_start = d->start_address;
  int saved_symbol_count = d->symbol_count;
  tarn_saved_state saved;
  if (!tarn_save_descriptor_state(d, &saved)) return nullptr;
  // TARN_ERR_NONE means that the callee has already recorded the error, which then stays; another
  // code replaces whatever was recorded, such as the "truncated" of file_holds. The start address
  // and symbol count are restored by hand from their own copies.
  auto fail = [&](tarn_error_code code) -> const tarn_target_vector * {
    if (code != TARN_ERR_NONE) tarn_record_error(code);
    tarn_restore_descriptor_state(d, &saved);
    d->start_address = saved_start;
    d->symbol_count = saved_symbol_count;
    return nullptr;
  };

  // F_RELFLG, F_LNNO and F_LSYMS say that something was stripped, so their absence sets the flag
  // here. F_EXEC is a plain positive bit.
  if (!(file->flags & F_RELFLG)) d->flags |= TARN_HAS_RELOCS;
  if (file->flags & F_EXEC) d->flags |= TARN_EXECUTABLE | TARN_DEMAND_PAGED;
  if (!(file->flags & F_LNNO)) d->flags |= TARN_HAS_LINENO;
  if (!(file->flags & F_LSYMS)) d->flags |= TARN_HAS_LOCALS;
  // This counts table entries, auxiliary ones included, not symbols.
  d->symbol_count = static_cast<int>(file->entry_count);
  if (file->entry_count != 0) d->flags |= TARN_HAS_SYMBOLS;
  d->start_address = aux ? aux->entry : 0;

  xcoff_object_record *record = backend.object_record_from_headers(d, file, aux);
  if (!record) return fail(TARN_ERR_NONE);
  saved.pool_mark = record;
  if (file->entry_count != 0 &&
      !file_holds(d, file->symbol_table_position, uint64_t(file->entry_count) * backend.symbol_size))
    return fail(TARN_ERR_WRONG_FORMAT);

  // The size is checked against the rest of the file before the pool is asked for it. With no
  // sections nothing is allocated or read, and the loop below does not touch the null buffer.
  uint64_t headers_size = uint64_t(section_count) * backend.section_header_size;
  if (!file_holds(d, tarn_io_tell(d), headers_size)) return fail(TARN_ERR_WRONG_FORMAT);
  void *headers = nullptr;
  if (section_count != 0) {
    headers = tarn_pool_alloc(d, headers_size);
    if (!headers || tarn_io_read(headers, headers_size, d) != headers_size)
      return fail(TARN_ERR_NONE);
  }
  if (!backend.arch_from_headers(d, file)) return fail(TARN_ERR_NONE);
  tarn_reader all(headers, headers_size, true);
  for (unsigned i = 0; i < section_count; ++i) {
    coff_section_header h;
    backend.decode_section_header(
        d, all.bytes_at(size_t(i) * backend.section_header_size, backend.section_header_size), &h);
    // Numbers start at 1, because 0 in a symbol entry stands for the undefined section.
    if (!coff_section_from_header(d, &h, static_cast<int>(i + 1))) return fail(TARN_ERR_NONE);
  }
  if (!section_counts_fit(d)) return fail(TARN_ERR_WRONG_FORMAT);
  tarn_drop_saved_state(d, &saved);
  return d->target;
}

// Maps a symbol entry's section number to a section and does not return null: a number that no
// section carries gives the undefined section. The special negative numbers are tested first, as
// the test for zero or less would swallow them. The walk relies on output_index still holding the
// number from the file.
tarn_section *coff_section_by_number(tarn_descriptor *d, int number) {
  if (number == N_ABS || number == N_DEBUG) return &tarn_absolute_section;
  if (number <= 0) return &tarn_undefined_section;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (s->output_index == number) return s;
  return &tarn_undefined_section;
}

// The record is made zero-filled on first use, from the pool of d, and just for a section that d
// owns. For another owner's section the result is what that section already has, possibly null, so
// callers must test it; null also comes from a failed allocation.
coff_section_record *coff_section_record_of(tarn_descriptor *d, tarn_section *s) {
  if (!s->private_data && s->owner == d)
    s->private_data = tarn_pool_zalloc(d, sizeof(coff_section_record));
  return static_cast<coff_section_record *>(s->private_data);
}

// --- the raw tables ---------------------------------------------------------------------

bool coff_load_raw_symbols(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  if (r->raw_symbols) return true;
  uint64_t size = uint64_t(r->entry_count) * r->symbol_entry_size;
  // An empty table is a success that leaves raw_symbols null, so a caller must look at the entry
  // count before it reads from the buffer.
  if (size == 0) return true;
  if (!file_holds(d, r->symbol_table_position, size)) return false;
  // Taken from malloc and not from the pool, because coff_release_raw_tables gives it back with
  // free. It is stored in the record after a full read, so a failed attempt leaves nothing behind
  // and can be repeated.
  auto raw = static_cast<unsigned char *>(tarn_checked_malloc(size));
  if (!raw) return false;
  if (tarn_io_seek(d, r->symbol_table_position, SEEK_SET) != 0 ||
      tarn_io_read(raw, size, d) != size) {
    free(raw);
    return false;
  }
  r->raw_symbols = raw;
  return true;
}

// Frees the raw symbol entries unless keep_raw_symbols asks for them to stay. Clearing the pointer
// lets coff_load_raw_symbols read them again later.
bool coff_release_raw_tables(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  if (!r->keep_raw_symbols) {
    free(r->raw_symbols);
    r->raw_symbols = nullptr;
  }
  // The string table lives in the pool: the resolved names point into it.
  return true;
}

namespace {

// The copy stops at a NUL or after maximum bytes. The extra zeroed byte ends a name that fills its
// field, so eight letters give a nine-byte text.
char *coff_copy_fixed_name(tarn_descriptor *d, const char *text, size_t maximum) {
  auto copy = static_cast<char *>(tarn_pool_zalloc(d, maximum + 1));
  if (!copy) return nullptr;
  strncpy(copy, text, maximum);
  return copy;
}

// The ".debug" contents with a NUL after them, read once.
struct debug_names {
  const char *data = nullptr;
  uint32_t size = 0;
};

// The buffer is in the pool because symbol names will point into it. names is filled at the very
// end, so a null data still means "not read", and the file position is put back for whoever was
// reading.
bool build_debug_section(tarn_descriptor *d, debug_names *names) {
  tarn_section *s = tarn_find_section(d, ".debug");
  if (!s) {
    tarn_record_error(TARN_ERR_NO_DEBUG_SECTION);
    return false;
  }
  if (s->state & TARN_SEC_STATE_RELOCATED) TARN_FATAL();
  if (!file_holds(d, s->file_position, s->raw_size)) return false;
  auto data = static_cast<char *>(tarn_pool_zalloc(d, uint64_t(s->raw_size) + 1));
  if (!data) return false;
  long here = tarn_io_tell(d);
  if (tarn_io_seek(d, s->file_position, SEEK_SET) != 0 ||
      tarn_io_read(data, s->raw_size, d) != s->raw_size || tarn_io_seek(d, here, SEEK_SET) != 0)
    return false;
  names->data = data;
  names->size = s->raw_size;
  return true;
}

}  // namespace

// Reads the string table once and keeps it in the pool. It starts right after the last symbol
// entry: a symbol table at 1000 with 20 entries of 18 bytes puts it at 1360.
char *coff_load_string_table(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  if (r->string_table) return r->string_table;
  if (r->symbol_table_position == 0) {
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return nullptr;
  }
  uint64_t position = r->symbol_table_position + uint64_t(r->entry_count) * r->symbol_entry_size;
  unsigned char raw[4];
  // A file may end with its symbols and have no string table. The truncated read then leaves the
  // size at 4, an empty table in which string_at refuses every offset; other read errors are
  // passed on.
  uint32_t size = 4;
  if (tarn_io_seek(d, static_cast<long>(position), SEEK_SET) != 0) return nullptr;
  if (tarn_io_read(raw, 4, d) != 4) {
    if (tarn_last_error() != TARN_ERR_TRUNCATED) return nullptr;
  } else {
    size = d->target->header_get32(raw);
  }
  // The stored size counts its own four bytes, so less than 4 is impossible, and the subtractions
  // below would wrap.
  if (size < 4) {
    tarn_current_error_handler()(_("%s: bad string table size %lu"), tarn_file_display_name(d),
                                 static_cast<unsigned long>(size));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  if (!file_holds(d, position + 4, size - 4)) return nullptr;
  // One byte more than the table, a NUL, so that every offset inside it
  // starts a terminated text.
  auto table = static_cast<char *>(tarn_pool_zalloc(d, uint64_t(size) + 1));
  if (!table) return nullptr;
  // The text is read to table + 4, so that offsets from symbol entries, which count the length
  // field, index the buffer directly. The first four bytes stay zero.
  if (size > 4 && tarn_io_read(table + 4, size - 4, d) != size - 4) return nullptr;
  r->string_table = table;
  r->string_table_size = size;
  return table;
}

namespace {

// A text at a 4-based offset of the string table; null with "File in
// wrong format" for an offset outside it.
const char *string_at(tarn_descriptor *d, uint32_t offset) {
  char *table = coff_load_string_table(d);
  if (!table) return nullptr;
  xcoff_object_record *r = xcoff_record(d);
  // Offsets 0 to 3 would land in the length field. A table of size 20 thus accepts 4 to 19.
  if (offset < 4 || offset >= r->string_table_size) {
    wrong_format();
    return nullptr;
  }
  return table + offset;
}

// Looks at the innermost derived type alone, where 2 means function. With a mask of 0x30 and a
// shift of 4, type 0x24, a function returning int, matches 0x20, while 0x14, a pointer to int,
// does not.
bool is_function(const xcoff_object_record *r, unsigned type) {
  return (type & r->derived_type_mask) == (2u << r->base_type_shift);
}

}  // namespace

// --- the loaded table -----------------------------------------------------------------

namespace {

void coff_links_from_indices(tarn_descriptor *d, coff_table_entry *table,
                             coff_table_entry *symbol, unsigned index, coff_table_entry *aux) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  // The backend goes first; when it returns true the entry is settled and the generic rules must
  // not add flags.
  if (backend.link_aux_entry && backend.link_aux_entry(d, table, symbol, index, aux)) return;
  const coff_syment &s = symbol->u.symbol;
  // These auxiliary entries hold section sizes or a file name. Read as a symbol's fields, their
  // bytes could pass for indices.
  if ((s.storage_class == C_STAT && s.type == 0) || s.storage_class == C_FILE) return;
  auto &x = aux->u.aux.x.sym;
  unsigned sc = s.storage_class;
  if (is_function(r, s.type) || sc == 10 || sc == 12 || sc == 15 || sc == C_BLOCK || sc == C_FCN) {
    uint32_t end = x.fcnary.function.end_index;
    // Zero means no link. In a table of 50 entries 1 to 49 are flagged and 50 is not. The field
    // itself keeps the index; readers must test the flag before they follow it.
    if (end > 0 && end < r->entry_count) aux->link_flags |= COFF_LINK_END;
  }
  if (x.tag_index > 0 && x.tag_index < r->entry_count) aux->link_flags |= COFF_LINK_TAG;
}

// Resolves the name of the symbol entry at e; false when the name cannot
// be had (the error is set).
bool resolve_name(tarn_descriptor *d, coff_table_entry *table, uint32_t e, debug_names *debug) {
  const xcoff_backend &backend = coff_backend(d);
  coff_syment &s = table[e].u.symbol;
  // A file symbol with auxiliary entries has its name in the first of them, which the loader has
  // already shown to lie inside the table. Without one, the symbol's own name field is used below.
  if (s.storage_class == C_FILE && s.aux_count > 0) {
    const coff_auxent &file = table[e + 1].u.aux;
    uint32_t first;
    memcpy(&first, file.x.file.inline_name, 4);
    // Four zero bytes at the start mark a name kept in the string table; anything else is the
    // inline name itself, which may lack a NUL.
    if (first == 0) {
      s.text = string_at(d, file.x.file.offset);
    } else {
      s.text = coff_copy_fixed_name(d, file.x.file.inline_name, backend.file_name_length);
    }
    return s.text != nullptr;
  }
  if (s.name.inline_name[0] != 0 || s.name.ref.zeroes != 0) {
    s.text = coff_copy_fixed_name(d, s.name.inline_name, 8);
  } else if (s.name.ref.offset == 0) {
    // Zero in both halves is an unnamed symbol. It gets an empty text and not null, since null
    // reports failure to the caller.
    s.text = "";
  } else if (backend.name_in_debug(d, &s)) {
    // The section is read when the first name needs it, so an object without ".debug" fails just
    // if a symbol refers there. Offsets here count from 0, unlike those of the string table, and
    // the added NUL ends a name that runs to the end.
    if (!debug->data && !build_debug_section(d, debug)) return false;
    if (s.name.ref.offset >= debug->size) {
      wrong_format();
      return false;
    }
    s.text = debug->data + s.name.ref.offset;
  } else {
    s.text = string_at(d, s.name.ref.offset);
  }
  return s.text != nullptr;
}

}  // namespace

// Loads the table in two passes, first decoding entries and flagging links, then resolving names.
// Auxiliary entries keep their own slots, so an index from the file is an index into this array.
// entry_table is set last: a failure leaves it null, and a later call starts again.
coff_table_entry *coff_load_symbol_entries(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  if (r->entry_table) return r->entry_table;
  uint32_t count = r->entry_count;
  if (count == 0) {
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return nullptr;
  }
  if (!coff_load_raw_symbols(d)) return nullptr;
  auto table =
      static_cast<coff_table_entry *>(tarn_pool_zalloc(d, uint64_t(count) * sizeof(coff_table_entry)));
  if (!table) return nullptr;
  // The buffer was sized with the record's symbol_entry_size but is walked with the backend's
  // symbol_size, so the two must agree.
  tarn_reader raw(r->raw_symbols, uint64_t(count) * backend.symbol_size, true);
  uint32_t e = 0;
  while (e < count) {
    coff_table_entry *symbol = &table[e];
    backend.decode_symbol(d, raw.bytes_at(size_t(e) * backend.symbol_size, backend.symbol_size),
                          &symbol->u.symbol);
    unsigned aux_count = symbol->u.symbol.aux_count;
    // The last auxiliary entry must lie inside the table. With 10 entries and a symbol at 7, two
    // fit in slots 8 and 9 and three are refused. Later walks that step by 1 + aux_count rely on
    // this, and the subtraction cannot overflow.
    if (aux_count >= count - e) {
      coff_release_raw_tables(d);
      wrong_format();
      return nullptr;
    }
    for (unsigned i = 0; i < aux_count; ++i) {
      coff_table_entry *aux = &table[e + 1 + i];
      backend.decode_aux_entry(
          d, raw.bytes_at(size_t(e + 1 + i) * backend.symbol_size, backend.symbol_size),
          symbol->u.symbol.type, symbol->u.symbol.storage_class, i, aux_count, &aux->u.aux);
      coff_links_from_indices(d, table, symbol, i, aux);
    }
    e += 1 + aux_count;
  }
  // From here on names may point into the string table, so it has to stay. The raw entries can go,
  // as resolve_name works on the decoded ones.
  r->keep_string_table = true;
  coff_release_raw_tables(d);

  debug_names debug;
  for (e = 0; e < count; e += 1 + table[e].u.symbol.aux_count)
    if (!resolve_name(d, table, e, &debug)) return nullptr;
  r->entry_table = table;
  return table;
}

// For an entry whose name may not have been resolved. buffer must hold nine bytes, and the result
// can be the resolved text, buffer or a place in the string table, so callers must use the
// returned pointer. A name of zero bytes comes out empty; null means the string table or offset
// was refused.
const char *coff_entry_name(tarn_descriptor *d, const coff_syment *s, char *buffer) {
  if (s->text) return s->text;
  if (s->name.inline_name[0] != 0 || s->name.ref.zeroes != 0 || s->name.ref.offset == 0) {
    memcpy(buffer, s->name.inline_name, 8);
    buffer[8] = '\0';
    return buffer;
  }
  return string_at(d, s->name.ref.offset);  // refuses an offset inside the length field
}

// The symbol's own owner decides, not the descriptor passed in. The cast needs the generic symbol
// to be the first member of coff_symbol_record, and the symbol to have been allocated as one, as
// coff_new_symbol does.
coff_symbol_record *coff_symbol_of(tarn_descriptor *, tarn_symbol *symbol) {
  if (!symbol || !symbol->owner) return nullptr;
  tarn_flavour flavour = symbol->owner->target->flavour;
  if (flavour != TARN_FLAVOUR_COFF && flavour != TARN_FLAVOUR_XCOFF) return nullptr;
  if (!symbol->owner->private_data) return nullptr;
  return reinterpret_cast<coff_symbol_record *>(symbol);
}

// --- symbol slots -------------------------------------------------------------------------

long coff_symbol_array_size(tarn_descriptor *d) {
  // The symbols are read first because the size depends on the count after that step. One more
  // slot holds the closing null: 3 symbols need 4 pointers.
  if (!coff_backend(d).read_canonical_symbols(d)) return -1;
  return (long(d->symbol_count) + 1) * long(sizeof(tarn_symbol *));
}

// array must have the size coff_symbol_array_size gave. The pointers lead into the record's own
// symbols, which the caller does not own.
long coff_fill_symbol_array(tarn_descriptor *d, tarn_symbol **array) {
  if (!coff_backend(d).read_canonical_symbols(d)) return -1;
  xcoff_object_record *r = xcoff_record(d);
  for (int i = 0; i < d->symbol_count; ++i) array[i] = &r->symbols[i].symbol;
  array[d->symbol_count] = nullptr;
  return d->symbol_count;
}

// The zero fill leaves entry and lines null, which marks a symbol without a table entry; the
// printing and the entry getters test for that.
tarn_symbol *coff_new_symbol(tarn_descriptor *d) {
  auto symbol = static_cast<coff_symbol_record *>(tarn_pool_zalloc(d, sizeof(coff_symbol_record)));
  if (!symbol) return nullptr;
  symbol->symbol.owner = d;
  return &symbol->symbol;
}

tarn_symbol *coff_new_debug_symbol(tarn_descriptor *d, void *, unsigned long) {
  auto symbol = reinterpret_cast<coff_symbol_record *>(coff_new_symbol(d));
  if (!symbol) return nullptr;
  // Room for the symbol entry and up to nine auxiliary entries behind it, in the layout of the
  // loaded table. As this lies outside entry_table, entry_index gives -1 for it.
  symbol->entry = static_cast<coff_table_entry *>(tarn_pool_zalloc(d, 10 * sizeof(coff_table_entry)));
  if (!symbol->entry) return nullptr;
  symbol->symbol.section = &tarn_absolute_section;
  symbol->symbol.flags = TARN_SYM_DEBUGGING;
  return &symbol->symbol;
}

void coff_symbol_summary(tarn_descriptor *d, tarn_symbol *symbol, tarn_symbol_info *info) {
  tarn_fill_symbol_info(symbol, info);
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  // With this flag the entry's value is a table index and not an address, so the index is reported
  // in place of the generic value.
  if (c && c->entry && (c->entry->link_flags & COFF_LINK_VALUE))
    info->value = c->entry->u.symbol.value;
}

tarn_line_record *coff_symbol_lines(tarn_descriptor *d, tarn_symbol *symbol) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  return c ? c->lines : nullptr;
}

bool tarn_coff_get_syment(tarn_descriptor *d, tarn_symbol *symbol, coff_syment *out) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  if (!c || !c->entry) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  *out = c->entry->u.symbol;
  return true;
}

// Auxiliary entries directly follow their symbol: with an aux_count of 2, indices 0 and 1 copy
// entry[1] and entry[2]. Link fields in the copy are still table indices.
bool tarn_coff_get_auxent(tarn_descriptor *d, tarn_symbol *symbol, int index, coff_auxent *out) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  if (!c || !c->entry || index < 0 || index >= c->entry->u.symbol.aux_count) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  *out = c->entry[1 + index].u.aux;
  return true;
}

// --- printing ---------------------------------------------------------------------------

namespace {

// Gives -1 for an entry outside the loaded table, such as one made by coff_new_debug_symbol, for
// which a pointer difference would mean nothing.
long entry_index(tarn_descriptor *d, const coff_table_entry *entry) {
  xcoff_object_record *r = xcoff_record(d);
  if (!r || !r->entry_table || entry < r->entry_table || entry >= r->entry_table + r->entry_count)
    return -1;
  return entry - r->entry_table;
}

void print_aux(tarn_descriptor *d, FILE *stream, coff_table_entry *symbol, coff_table_entry *aux,
               unsigned index) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  if (backend.print_aux_entry(d, stream, r->entry_table, symbol, aux, index)) return;
  const coff_syment &s = symbol->u.symbol;
  const coff_auxent &a = aux->u.aux;
  if (s.storage_class == C_FILE) {
    fprintf(stream, "File ");
  } else if (s.storage_class == C_STAT && s.type == 0) {
    fprintf(stream, "AUX scnlen 0x%lx nreloc %d nlnno %d",
            static_cast<unsigned long>(a.x.section.length), a.x.section.reloc_count,
            a.x.section.line_count);
  } else if ((s.storage_class == C_STAT || s.storage_class == C_EXT) && is_function(r, s.type)) {
    fprintf(stream, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld",
            static_cast<long>(a.x.sym.tag_index),
            static_cast<unsigned long>(a.x.sym.misc.function_size),
            static_cast<long>(a.x.sym.fcnary.function.line_pointer),
            static_cast<long>(a.x.sym.fcnary.function.end_index));
  } else {
    fprintf(stream, "AUX lnno %d size 0x%x tagndx %ld", a.x.sym.misc.line_size.line,
            a.x.sym.misc.line_size.size, static_cast<long>(a.x.sym.tag_index));
    // Printed when the loader accepted the field as an index; otherwise its bytes may hold
    // something else.
    if (aux->link_flags & COFF_LINK_END)
      fprintf(stream, " endndx %ld", static_cast<long>(a.x.sym.fcnary.function.end_index));
  }
}

}  // namespace

void coff_print_symbol_entry(tarn_descriptor *d, FILE *stream, tarn_symbol *symbol,
                             tarn_print_symbol_style style) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  const char *name = symbol->name ? symbol->name : "";
  switch (style) {
    case TARN_PRINT_SYMBOL_NAME:
      fprintf(stream, "%s", name);
      return;
    case TARN_PRINT_SYMBOL_MORE:
      fprintf(stream, "coff %s %s", c && c->entry ? "n" : "g", c && c->lines ? "l" : " ");
      return;
    case TARN_PRINT_SYMBOL_ALL:
      break;
    default:
      return;
  }
  if (!c || !c->entry) {
    tarn_print_symbol_value_and_flags(d, stream, symbol);
    fprintf(stream, " %-5s %s %s %s", symbol->section ? symbol->section->name : "",
            c && c->entry ? "n" : "g", c && c->lines ? "l" : " ", name);
    return;
  }
  coff_table_entry *entry = c->entry;
  const coff_syment &s = entry->u.symbol;
  fprintf(stream, "[%3ld]", entry_index(d, entry));
  fprintf(stream, "(sec %2d)(fl 0x%02x)(ty %3x)(scl %3d) (nx %d) 0x%08lx %s", s.section_number,
          s.flags, s.type, s.storage_class, s.aux_count, static_cast<unsigned long>(s.value),
          name);
  for (unsigned i = 0; i < s.aux_count; ++i) {
    fprintf(stream, "\n");
    print_aux(d, stream, entry, entry + 1 + i, i);
  }
  if (c->lines) {
    tarn_line_record *l = c->lines;
    tarn_symbol *first = l->u.symbol;
    fprintf(stream, "\n%s :", first && first->name ? first->name : "");
    uint32_t base = symbol->section ? symbol->section->vma : 0;
    for (++l; l->line != 0; ++l)
      fprintf(stream, "\n%4d : 0x%lx", l->line, static_cast<unsigned long>(l->u.offset + base));
  }
}

// --- nearest line ------------------------------------------------------------------------

namespace {

// The name of a file entry. A compiler that keeps the source name in an
// auxiliary entry and writes none leaves the placeholder ".file", which
// names no file.
const char *file_entry_name(const coff_syment &s) {
  return s.aux_count == 0 && strcmp(s.text, ".file") == 0 ? nullptr : s.text;
}

// The entries that may lie in the section: a csect split off by a link
// owns a run of the table inside its enclosing section's symbols.
struct section_entries {
  uint32_t begin;
  uint32_t end;
  int number;  // the section number these entries carry
};

// Chooses the run of entries to search, with end exclusive: first_symbol 12 and last_symbol 20
// give entries 12 to 19. Both are clamped to the table, and an empty or unset run falls back to
// the whole table. begin must be a symbol entry, since the walk steps on by aux_count.
section_entries entries_of(tarn_descriptor *d, tarn_section *section) {
  uint32_t count = xcoff_record(d)->entry_count;
  xcoff_csect_record *csect = section->owner == d ? xcoff_csect_of(section) : nullptr;
  if (!csect || !csect->enclosing || csect->first_symbol < 0 ||
      csect->last_symbol <= csect->first_symbol)
    return {0, count, section->output_index};
  uint32_t begin = uint32_t(std::min<long>(csect->first_symbol, count));
  uint32_t end = uint32_t(std::min<long>(csect->last_symbol, count));
  return {begin, end, csect->enclosing->output_index};
}

// In a section without line numbers the function is the code label or
// code csect at or nearest below the address: an entry point of the
// compiler's code.
const char *nearest_code_symbol(tarn_descriptor *d, tarn_section *section, uint32_t address) {
  xcoff_object_record *r = xcoff_record(d);
  coff_table_entry *table = r->entry_table;
  section_entries range = entries_of(d, section);
  const char *answer = nullptr;
  uint32_t best = 0;
  for (uint32_t e = range.begin; e < range.end; e += 1 + table[e].u.symbol.aux_count) {
    const coff_syment &s = table[e].u.symbol;
    if (s.aux_count == 0 || uint64_t(e) + s.aux_count >= r->entry_count) continue;
    if (s.storage_class != C_EXT && s.storage_class != C_HIDEXT && s.storage_class != C_WEAKEXT)
      continue;
    // The csect description is the last auxiliary entry of an XCOFF symbol, whatever comes before
    // it. The low three bits of its type byte tell a csect definition from a label.
    const auto &csect = table[e + s.aux_count].u.aux.x.csect;
    unsigned type = csect.type_byte & 7;
    if (csect.smclass != XMC_PR || (type != XTY_SD && type != XTY_LD)) continue;
    // A label at its csect's start names the function better than the csect.
    if (s.section_number == range.number && s.value <= address && (!answer || s.value >= best)) {
      answer = s.text;
      best = s.value;
    }
  }
  return answer;
}

// The C_FILE whose functions in this section lie closest below the address.
const char *nearest_file(tarn_descriptor *d, tarn_section *section, uint32_t address) {
  xcoff_object_record *r = xcoff_record(d);
  coff_table_entry *table = r->entry_table;
  uint32_t count = r->entry_count;
  uint32_t e = 0;
  while (e < count && table[e].u.symbol.storage_class != C_FILE)
    e += 1 + table[e].u.symbol.aux_count;
  if (e >= count) return nullptr;
  // The first file is the answer until a better one is found, so an address below every symbol
  // still gets it.
  const char *answer = file_entry_name(table[e].u.symbol);
  uint32_t best = ~0u;
  int number = entries_of(d, section).number;
  for (unsigned guard = 0; guard < count; ++guard) {
    // Finds the first symbol of this file that lies in the section, stopping at the next file
    // entry. That one symbol stands for where the file's code begins.
    uint32_t f = e + 1 + table[e].u.symbol.aux_count;
    while (f < count && table[f].u.symbol.storage_class != C_FILE) {
      const coff_syment &s = table[f].u.symbol;
      if (s.section_number > 0 && s.section_number == number) break;
      f += 1 + s.aux_count;
    }
    if (f < count && table[f].u.symbol.storage_class != C_FILE) {
      uint32_t value = table[f].u.symbol.value;
      // For address 0x450, files beginning at 0x100 and 0x400 are 0x350 and 0x50 away, so the
      // second wins. For 0x300 the second begins above the address and is passed over. On a tie
      // the later file wins.
      if (address >= value && address - value <= best) {
        answer = file_entry_name(table[e].u.symbol);
        best = address - value;
      }
    }
    // The value of a file entry is the index of the next one. It must grow and lead to another
    // C_FILE, which ends the walk at the last file and keeps a bad chain from looping.
    uint32_t next = table[e].u.symbol.value;
    if (next <= e || next >= count || table[next].u.symbol.storage_class != C_FILE) break;
    e = next;
  }
  return answer;
}

}  // namespace

bool coff_nearest_line(tarn_descriptor *d, tarn_section *section, tarn_symbol **symbols,
                       uint32_t offset, const char **file, const char **function, unsigned *line) {
  xcoff_object_record *r = xcoff_record(d);
  bool found = false;
  // A false return is an error and ends the search; finding no stabs is a true return with found
  // unset, and the DWARF data is tried next.
  if (!_tarn_stab_find_nearest_line(d, symbols, section, offset, &found, file, function, line,
                                    r ? &r->stab_cache : nullptr))
    return false;
  if (found) return true;
  if (r && _tarn_dwarf2_find_nearest_line(d, section, symbols, offset, file, function, line, 0,
                                          &r->dwarf2_cache))
    return true;
  *file = nullptr;
  *function = nullptr;
  *line = 0;
  // The COFF line numbers need the loaded symbol table, which is not loaded here: the caller must
  // have read the symbols first.
  if ((d->target->flavour != TARN_FLAVOUR_XCOFF && d->target->flavour != TARN_FLAVOUR_COFF) ||
      !r || !r->entry_table)
    return false;
  // Entry values in the table are addresses, while line records and the symbols they point to are
  // compared with the plain section offset.
  uint32_t address = offset + section->vma;
  *file = nearest_file(d, section, address);

  coff_section_record *sr = coff_section_record_of(d, section);
  tarn_line_record *records = section->line_numbers;
  unsigned i = 0;
  unsigned line_base = 0;
  uint32_t last_value = 0;
  // A lookup at the same or a higher offset goes on from the record where the last one stopped,
  // with its function and line base. A lower offset starts from the beginning, and index 0 means
  // nothing useful is kept.
  if (sr && sr->line_cache.index != 0 && sr->line_cache.offset <= offset) {
    i = sr->line_cache.index;
    *function = sr->line_cache.function;
    line_base = sr->line_cache.line_base;
  }
  bool ran_off = true;
  if (records) {
    for (; i < section->line_count; ++i) {
      tarn_line_record &l = records[i];
      if (l.line == 0) {
        auto *c = reinterpret_cast<coff_symbol_record *>(l.u.symbol);
        if (!c) continue;
        if (c->symbol.value > offset) {
          ran_off = false;
          break;
        }
        *function = c->symbol.name;
        last_value = c->symbol.value;
        if (c->entry) {
          // The entry after the function's own normally marks the start of its body, and its first
          // auxiliary entry holds the source line there. One debug symbol in between is stepped
          // over, and each step is checked against the end of the table.
          coff_table_entry *begin = c->entry + 1 + c->entry->u.symbol.aux_count;
          coff_table_entry *end = r->entry_table + r->entry_count;
          if (begin < end && begin->u.symbol.section_number == N_DEBUG)
            begin += 1 + begin->u.symbol.aux_count;
          if (begin < end && begin->u.symbol.aux_count > 0 && begin + 1 < end) {
            line_base = begin[1].u.aux.x.sym.misc.line_size.line;
            *line = line_base;
          }
        }
      } else {
        if (l.u.offset > offset) {
          ran_off = false;
          break;
        }
        *line = line_base + l.line - 1;
      }
    }
  }
  // When no later record bounds the last function, an offset far beyond its start may not belong
  // to it. For a function met at 0x200, offset 0x300 still counts and 0x301 drops both function
  // and line.
  if (ran_off && *function && offset > last_value + 0x100) {
    *function = nullptr;
    *line = 0;
  }
  if (sr) sr->line_cache = {offset, i, *function, line_base};
  // Done after the cache is stored, so this answer is worked out anew at each call. The line stays
  // 0.
  if (!records && d->target->flavour == TARN_FLAVOUR_XCOFF)
    *function = nearest_code_symbol(d, section, address);
  // True even when no function or line was found, so callers must test the pointers and the line.
  return true;
}

// --- decoded relocations -------------------------------------------------------------------

coff_reloc *coff_load_internal_relocs(tarn_descriptor *d, tarn_section *section, bool cache,
                                      void *raw, bool private_copy, coff_reloc *decoded) {
  const xcoff_backend &backend = coff_backend(d);
  coff_section_record *sr = coff_section_record_of(d, section);
  unsigned count = section->reloc_count;
  // The cached array is returned even if the caller passed a buffer, unless a private copy is
  // asked for; callers must use the returned pointer. The copy relies on reloc_count being
  // unchanged since the array was decoded.
  if (sr && sr->relocs) {
    if (!private_copy) return sr->relocs;
    if (decoded) {
      memcpy(decoded, sr->relocs, count * sizeof *decoded);
      return decoded;
    }
  }
  // With no relocations the result is the caller's buffer, which may be null, so null means
  // failure just when reloc_count is not zero.
  if (count == 0) return decoded;
  uint64_t raw_size = uint64_t(count) * backend.reloc_size;
  if (!file_holds(d, section->reloc_file_position, raw_size)) return nullptr;
  void *raw_here = nullptr;
  // A caller's raw buffer must hold raw_size bytes and keeps the undecoded relocations; one made
  // here is freed before the return.
  if (!raw) raw = raw_here = tarn_checked_malloc(raw_size);
  coff_reloc *decoded_here = nullptr;
  auto release = [&] {
    free(raw_here);
    free(decoded_here);
  };
  if (!raw || tarn_io_seek(d, section->reloc_file_position, SEEK_SET) != 0 ||
      tarn_io_read(raw, raw_size, d) != raw_size) {
    release();
    return nullptr;
  }
  // A cached array lives as long as the descriptor, in its pool.
  bool pooled = cache && sr && !decoded;
  if (pooled)
    decoded = static_cast<coff_reloc *>(tarn_pool_alloc(d, count * sizeof *decoded));
  else if (!decoded)
    decoded = decoded_here = static_cast<coff_reloc *>(tarn_checked_malloc(count * sizeof *decoded));
  if (!decoded) {
    release();
    return nullptr;
  }
  tarn_reader all(raw, raw_size, true);
  for (unsigned i = 0; i < count; ++i)
    backend.decode_reloc(d, all.bytes_at(size_t(i) * backend.reloc_size, backend.reloc_size),
                         &decoded[i]);
  free(raw_here);
  // Stored after the last relocation is decoded, so a failed load does not leave a partial array
  // in the cache.
  if (pooled) sr->relocs = decoded;
  return decoded;
}
