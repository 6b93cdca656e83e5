// The XCOFF vectors for RS/6000 ("aixcoff-rs6000", in the target list) and
// PowerPC ("xcoff-powermac", built but never selectable): the codecs of
// every file record, the back-end record that the generic COFF code reads
// its sizes and hooks from, the translations between section types and
// library flags, new-section defaults, csect sections and name stores.
#include <cstdlib>
#include <cstring>

#include "tarn/archive.h"
#include "tarn/coff.h"
#include "tarn/error.h"
#include "tarn/hash.h"
#include "tarn/libtarn.h"
#include "tarn/linker.h"
#include "tarn/reader.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "tarn/xcoff-archive.h"
#include "tarn/xcofflink.h"
#include "util/intl.h"

namespace {

// --- field access -------------------------------------------------------------

// Decoders read a buffer the caller sized for the record; the reader keeps
// every access inside it.
struct record_reader {
  // The reader is bound to the record size given here, so each decoder names the size of its own
  // record and the caller's buffer must hold at least that much.
  tarn_reader reader;
  record_reader(const void *raw, size_t size) : reader(raw, size, true) {}
  uint8_t u8(size_t offset) const {
    // The result is preset to zero, so a read that fails without storing anything still returns a
    // defined value. The wider readers below do the same.
    uint8_t v = 0;
    reader.get_u8(offset, v);
    return v;
  }
  uint16_t u16(size_t offset) const {
    uint16_t v = 0;
    reader.get_u16(offset, v);
    return v;
  }
  uint32_t u32(size_t offset) const {
    uint32_t v = 0;
    reader.get_u32(offset, v);
    return v;
  }
  void bytes(size_t offset, void *out, size_t count) const {
    // A failed copy clears the whole output, so a decoder never hands on uninitialised name bytes.
    if (!reader.get_bytes(offset, out, count)) memset(out, 0, count);
  }
};

// Writers take the byte order from the header routines of the descriptor's target, while the
// decoders ignore their descriptor argument. Nothing here checks the offset: raw must have room
// for the whole record, whose size most encoders return.
void put16(tarn_descriptor *d, void *raw, size_t offset, uint16_t v) {
  d->target->header_put16(v, static_cast<unsigned char *>(raw) + offset);
}
void put32(tarn_descriptor *d, void *raw, size_t offset, uint32_t v) {
  d->target->header_put32(v, static_cast<unsigned char *>(raw) + offset);
}
void put8(void *raw, size_t offset, uint8_t v) { static_cast<unsigned char *>(raw)[offset] = v; }
// Copies raw bytes with no byte swapping, which suits names only; numbers have to go through put16
// or put32.
void put_bytes(void *raw, size_t offset, const void *bytes, size_t count) {
  memcpy(static_cast<unsigned char *>(raw) + offset, bytes, count);
}

// These sizes bound the decoders' reads, are returned by the encoders and are repeated in the
// back-end record, so a changed layout needs all three to agree.
constexpr size_t FILE_HEADER_SIZE = 20;
constexpr size_t AUX_HEADER_SIZE = 72;
constexpr size_t SMALL_AUX_HEADER_SIZE = 28;
constexpr size_t SECTION_HEADER_SIZE = 40;
// Auxiliary entries share this size, so a symbol and its auxiliary entries form one run of equal
// slots. Entry 5 of the table starts 5 * 18 = 90 bytes after the table's position.
constexpr size_t SYMBOL_SIZE = 18;
constexpr size_t RELOC_SIZE = 10;
constexpr size_t LINE_SIZE = 6;

// --- headers --------------------------------------------------------------------

void xcoff_decode_file_header(tarn_descriptor *, const void *raw, coff_file_header *h) {
  // The fields cover all 20 bytes without a gap, which is why the encoder below can do without
  // clearing its buffer first.
  record_reader r(raw, FILE_HEADER_SIZE);
  h->magic = r.u16(0);
  h->section_count = r.u16(2);
  h->time_stamp = r.u32(4);
  h->symbol_table_position = r.u32(8);
  h->entry_count = r.u32(12);
  h->aux_header_size = r.u16(16);
  h->flags = r.u16(18);
}

unsigned xcoff_encode_file_header(tarn_descriptor *d, const coff_file_header *h, void *raw) {
  put16(d, raw, 0, h->magic);
  put16(d, raw, 2, h->section_count);
  put32(d, raw, 4, h->time_stamp);
  put32(d, raw, 8, h->symbol_table_position);
  put32(d, raw, 12, h->entry_count);
  put16(d, raw, 16, h->aux_header_size);
  put16(d, raw, 18, h->flags);
  return FILE_HEADER_SIZE;
}

void xcoff_decode_aux_header(tarn_descriptor *, const void *raw, coff_aux_header *h) {
  // The full 72 bytes are assumed to be readable here. Whether the file really had a header of
  // that length is judged later, by xcoff_object_record_from_headers, from aux_header_size.
  record_reader r(raw, AUX_HEADER_SIZE);
  h->magic = r.u16(0);
  h->version = r.u16(2);
  h->text_size = r.u32(4);
  h->data_size = r.u32(8);
  h->bss_size = r.u32(12);
  h->entry = r.u32(16);
  h->text_start = r.u32(20);
  h->data_start = r.u32(24);
  h->toc_anchor = r.u32(28);
  h->entry_section = r.u16(32);
  h->text_section = r.u16(34);
  h->data_section = r.u16(36);
  h->toc_section = r.u16(38);
  h->loader_section = r.u16(40);
  h->bss_section = r.u16(42);
  h->text_align_power = r.u16(44);
  h->data_align_power = r.u16(46);
  h->module_type = r.u16(48);
  h->cpu_type = r.u16(50);
  h->max_stack = r.u32(52);
  h->max_data = r.u32(56);
}

unsigned xcoff_encode_aux_header(tarn_descriptor *d, const coff_aux_header *h, void *raw) {
  // The fields written below end at byte 60. Clearing first makes the remaining 12 bytes zero
  // instead of whatever the buffer held.
  memset(raw, 0, AUX_HEADER_SIZE);
  put16(d, raw, 0, h->magic);
  put16(d, raw, 2, h->version);
  put32(d, raw, 4, h->text_size);
  put32(d, raw, 8, h->data_size);
  put32(d, raw, 12, h->bss_size);
  put32(d, raw, 16, h->entry);
  put32(d, raw, 20, h->text_start);
  put32(d, raw, 24, h->data_start);
  put32(d, raw, 28, h->toc_anchor);
  put16(d, raw, 32, h->entry_section);
  put16(d, raw, 34, h->text_section);
  put16(d, raw, 36, h->data_section);
  put16(d, raw, 38, h->toc_section);
  put16(d, raw, 40, h->loader_section);
  put16(d, raw, 42, h->bss_section);
  put16(d, raw, 44, h->text_align_power);
  put16(d, raw, 46, h->data_align_power);
  put16(d, raw, 48, h->module_type);
  // Only the low byte is kept. A value of -1 would therefore be written as 0x00ff and read back as
  // 255, which xcoff_arch_from_headers no longer sees as unknown: it would settle on the default
  // machine without looking at the first symbol.
  put16(d, raw, 50, h->cpu_type & 0xff);
  put32(d, raw, 52, h->max_stack);
  put32(d, raw, 56, h->max_data);
  return AUX_HEADER_SIZE;
}

void xcoff_decode_section_header(tarn_descriptor *, const void *raw, coff_section_header *h) {
  record_reader r(raw, SECTION_HEADER_SIZE);
  // The name is a fixed-width field and carries no terminating zero when all its bytes are used,
  // so it can't be passed to string functions as it stands.
  r.bytes(0, h->name, sizeof h->name);
  h->physical_address = r.u32(8);
  h->virtual_address = r.u32(12);
  h->size = r.u32(16);
  h->contents_position = r.u32(20);
  h->reloc_position = r.u32(24);
  h->line_position = r.u32(28);
  h->reloc_count = r.u16(32);
  h->line_count = r.u16(34);
  h->type = r.u32(36);
}

unsigned xcoff_encode_section_header(tarn_descriptor *d, const coff_section_header *h,
                                     void *raw) {
  // Cleared when the relocation count doesn't fit its 16-bit field. The record is still filled in
  // completely, and the caller learns of the failure from the returned size.
  bool fits = true;
  put_bytes(raw, 0, h->name, sizeof h->name);
  put32(d, raw, 8, h->physical_address);
  put32(d, raw, 12, h->virtual_address);
  put32(d, raw, 16, h->size);
  put32(d, raw, 20, h->contents_position);
  put32(d, raw, 24, h->reloc_position);
  put32(d, raw, 28, h->line_position);
  // The ninth byte stays zero, which terminates the name for the messages below even when all
  // eight characters are in use.
  char name[9] = {};
  memcpy(name, h->name, 8);
  // Both counts are widened so that they can be compared with the 16-bit limit before being
  // narrowed. A count of 70000 (0x11170) would otherwise be stored as 0x1170, which looks valid
  // but is wrong.
  uint32_t lines = h->line_count;
  if (lines > 0xffff) {
    tarn_current_error_handler()(_("%s: warning: %s: line number overflow: 0x%lx > 0xffff"),
                                 tarn_file_display_name(d), name,
                                 static_cast<unsigned long>(lines));
    // Too many line numbers only cost debugging information, so the count is capped and the record
    // still counts as written.
    lines = 0xffff;
  }
  uint32_t relocs = h->reloc_count;
  if (relocs > 0xffff) {
    tarn_current_error_handler()(_("%s: %s: reloc overflow: 0x%lx > 0xffff"),
                                 tarn_file_display_name(d), name,
                                 static_cast<unsigned long>(relocs));
    // Lost relocations would make the output wrong, so unlike the line count this one records an
    // error and makes the function return 0.
    tarn_record_error(TARN_ERR_TRUNCATED);
    relocs = 0xffff;
    fits = false;
  }
  put16(d, raw, 32, static_cast<uint16_t>(relocs));
  put16(d, raw, 34, static_cast<uint16_t>(lines));
  put32(d, raw, 36, h->type);
  // Zero means failure; a caller must not take it for an empty record.
  return fits ? SECTION_HEADER_SIZE : 0;
}

// --- symbols ----------------------------------------------------------------------

void xcoff_decode_symbol(tarn_descriptor *, const void *raw, coff_syment *s) {
  record_reader r(raw, SYMBOL_SIZE);
  memset(s, 0, sizeof *s);
  // A name of up to eight characters is stored in place. A zero first byte marks the other form,
  // where bytes 4 to 7 hold an offset into the string table.
  if (r.u8(0) != 0) {
    r.bytes(0, s->name.inline_name, 8);
  } else {
    s->name.ref.zeroes = 0;
    s->name.ref.offset = r.u32(4);
  }
  s->value = r.u32(8);
  // Section numbers are signed, since special symbols use negative ones. The cast turns 0xffff
  // into -1 rather than 65535, and the encoder reverses it.
  s->section_number = static_cast<int16_t>(r.u16(12));
  s->type = r.u16(14);
  s->storage_class = r.u8(16);
  s->aux_count = r.u8(17);
}

unsigned xcoff_encode_symbol(tarn_descriptor *d, const coff_syment *s, void *raw) {
  memset(raw, 0, SYMBOL_SIZE);
  // The same first-byte test as in the decoder. An empty name, stored as eight zero bytes, takes
  // the second branch and goes out as offset 0, so it stays all zeros.
  if (s->name.inline_name[0] != 0) {
    put_bytes(raw, 0, s->name.inline_name, 8);
  } else {
    put32(d, raw, 4, s->name.ref.offset);
  }
  put32(d, raw, 8, s->value);
  put16(d, raw, 12, static_cast<uint16_t>(s->section_number));
  put16(d, raw, 14, s->type);
  put8(raw, 16, s->storage_class);
  put8(raw, 17, s->aux_count);
  return SYMBOL_SIZE;
}

// Bits 4 and 5 hold the first derived type, and 2 in that place means function. Type 0x24 gives
// 0x20 and is a function; 0x90, a pointer to a function, gives 0x10 and isn't one.
bool is_function_type(unsigned type) { return (type & 0x30) == 0x20; }

// Names the layout of an 18-byte auxiliary entry. The entry itself has no tag, so the layout has
// to be worked out from the owning symbol.
enum class aux_form { csect, file, section, other };

aux_form aux_form_of(unsigned type, unsigned storage_class, unsigned index, unsigned count) {
  // The csect entry is the last one of its symbol, so this test must come first and must look at
  // the position. With two entries, index 0 falls through to the later tests and index 1 is the
  // csect entry.
  if (xcoff_has_csect_entry(storage_class) && index + 1 == count)
    return aux_form::csect;
  if (storage_class == C_FILE) return aux_form::file;
  // The type must be zero too: a static symbol with a real type describes a variable or function,
  // and its entry has the general layout.
  if ((storage_class == C_STAT || storage_class == 106 || storage_class == 113) && type == 0)
    return aux_form::section;
  return aux_form::other;
}

// Entries whose fourth word pair is a line pointer and an end index.
bool has_function_fields(unsigned type, unsigned storage_class) {
  // Decoder and encoder both ask this function, so the two agree on whether bytes 8 to 15 hold two
  // 32-bit values or four 16-bit dimensions. A class added here changes both directions at once.
  return is_function_type(type) || storage_class == C_BLOCK || storage_class == C_FCN ||
         storage_class == 10 || storage_class == 12 || storage_class == 15;
}

void xcoff_decode_aux_entry(tarn_descriptor *, const void *raw, unsigned type,
                            unsigned storage_class, unsigned index, unsigned count,
                            coff_auxent *a) {
  record_reader r(raw, SYMBOL_SIZE);
  // The layouts fill different parts of the structure, so it is cleared first. Fields that the
  // chosen layout lacks then read as zero, as does the whole entry when a C_FILE symbol has more
  // than one.
  memset(a, 0, sizeof *a);
  switch (aux_form_of(type, storage_class, index, count)) {
    case aux_form::csect:
      a->x.csect.length = r.u32(0);
      a->x.csect.parm_hash = r.u32(4);
      a->x.csect.parm_hash_section = r.u16(8);
      a->x.csect.type_byte = r.u8(10);
      a->x.csect.smclass = r.u8(11);
      a->x.csect.stab = r.u32(12);
      a->x.csect.stab_section = r.u16(16);
      return;
    case aux_form::file:
      // Only the first entry of a C_FILE symbol carries the name.
      if (index != 0) return;
      // Nonzero leading bytes mean that the file name is stored in place, up to 14 characters and
      // not necessarily terminated. Otherwise bytes 4 to 7 give its string-table offset.
      if (r.u32(0) != 0) {
        r.bytes(0, a->x.file.inline_name, 14);
      } else {
        a->x.file.offset = r.u32(4);
      }
      return;
    case aux_form::section:
      a->x.section.length = r.u32(0);
      a->x.section.reloc_count = r.u16(4);
      a->x.section.line_count = r.u16(6);
      return;
    case aux_form::other:
      break;
  }
  a->x.sym.tag_index = r.u32(0);
  // Bytes 4 to 7 depend on the type alone, whereas bytes 8 to 15 depend on the type and the
  // storage class. A C_BLOCK symbol of type 0 thus has line and size here, but a line pointer and
  // an end index below.
  if (is_function_type(type)) {
    a->x.sym.misc.function_size = r.u32(4);
  } else {
    a->x.sym.misc.line_size.line = r.u16(4);
    a->x.sym.misc.line_size.size = r.u16(6);
  }
  if (has_function_fields(type, storage_class)) {
    a->x.sym.fcnary.function.line_pointer = r.u32(8);
    a->x.sym.fcnary.function.end_index = r.u32(12);
  } else {
    // The four dimensions lie at offsets 8, 10, 12 and 14, just before the last field at 16.
    for (int i = 0; i < 4; ++i) a->x.sym.fcnary.dimensions[i] = r.u16(8 + 2 * i);
  }
  a->x.sym.tv_index = r.u16(16);
}

unsigned xcoff_encode_aux_entry(tarn_descriptor *d, const coff_auxent *a, unsigned type,
                                unsigned storage_class, unsigned index, unsigned count,
                                void *raw) {
  // Several layouts leave bytes unused; clearing keeps old buffer contents out of the file.
  memset(raw, 0, SYMBOL_SIZE);
  // Type, class, index and count have to be those that chose the layout when the entry was filled
  // in. Different values would write the fields of another layout.
  switch (aux_form_of(type, storage_class, index, count)) {
    case aux_form::csect:
      put32(d, raw, 0, a->x.csect.length);
      put32(d, raw, 4, a->x.csect.parm_hash);
      put16(d, raw, 8, a->x.csect.parm_hash_section);
      put8(raw, 10, a->x.csect.type_byte);
      put8(raw, 11, a->x.csect.smclass);
      put32(d, raw, 12, a->x.csect.stab);
      put16(d, raw, 16, a->x.csect.stab_section);
      return SYMBOL_SIZE;
    case aux_form::file:
      if (a->x.file.inline_name[0] != 0) {
        put_bytes(raw, 0, a->x.file.inline_name, 14);
      } else {
        put32(d, raw, 4, a->x.file.offset);
      }
      return SYMBOL_SIZE;
    case aux_form::section:
      put32(d, raw, 0, a->x.section.length);
      put16(d, raw, 4, a->x.section.reloc_count);
      put16(d, raw, 6, a->x.section.line_count);
      return SYMBOL_SIZE;
    case aux_form::other:
      break;
  }
  put32(d, raw, 0, a->x.sym.tag_index);
  if (is_function_type(type)) {
    put32(d, raw, 4, a->x.sym.misc.function_size);
  } else {
    put16(d, raw, 4, a->x.sym.misc.line_size.line);
    put16(d, raw, 6, a->x.sym.misc.line_size.size);
  }
  if (has_function_fields(type, storage_class)) {
    put32(d, raw, 8, a->x.sym.fcnary.function.line_pointer);
    put32(d, raw, 12, a->x.sym.fcnary.function.end_index);
  } else {
    for (int i = 0; i < 4; ++i) put16(d, raw, 8 + 2 * i, a->x.sym.fcnary.dimensions[i]);
  }
  put16(d, raw, 16, a->x.sym.tv_index);
  return SYMBOL_SIZE;
}

void xcoff_decode_line(tarn_descriptor *, const void *raw, coff_line_entry *l) {
  record_reader r(raw, LINE_SIZE);
  l->address_or_index = r.u32(0);
  l->line = r.u16(4);
}

unsigned xcoff_encode_line(tarn_descriptor *d, const coff_line_entry *l, void *raw) {
  put32(d, raw, 0, l->address_or_index);
  put16(d, raw, 4, l->line);
  return LINE_SIZE;
}

void xcoff_decode_reloc(tarn_descriptor *, const void *raw, coff_reloc *rel) {
  record_reader r(raw, RELOC_SIZE);
  memset(rel, 0, sizeof *rel);
  rel->address = r.u32(0);
  // Read as signed, so that an index of 0xffffffff becomes -1 instead of a huge symbol number.
  rel->symbol_index = static_cast<int32_t>(r.u32(4));
  rel->size = r.u8(8);
  rel->type = r.u8(9);
}

unsigned xcoff_encode_reloc(tarn_descriptor *d, const coff_reloc *rel, void *raw) {
  put32(d, raw, 0, rel->address);
  put32(d, raw, 4, static_cast<uint32_t>(rel->symbol_index));
  put8(raw, 8, rel->size);
  // The file has a single byte for the type, so a wider value loses its upper bits here.
  put8(raw, 9, static_cast<uint8_t>(rel->type));
  return RELOC_SIZE;
}

// --- loader records -----------------------------------------------------------------

constexpr size_t LOADER_HEADER_SIZE = 32;
// Loader records have layouts of their own. A loader symbol is 24 bytes, not 18, and has no
// auxiliary entries, so neither these sizes nor the codecs can be exchanged with those of the
// ordinary symbol table.
constexpr size_t LOADER_SYMBOL_SIZE = 24;
constexpr size_t LOADER_RELOC_SIZE = 12;

void xcoff_decode_loader_header(tarn_descriptor *, const void *raw, xcoff_loader_header *h) {
  record_reader r(raw, LOADER_HEADER_SIZE);
  h->version = r.u32(0);
  h->symbol_count = r.u32(4);
  h->reloc_count = r.u32(8);
  h->import_table_length = r.u32(12);
  h->import_file_count = r.u32(16);
  h->import_table_offset = r.u32(20);
  h->string_table_length = r.u32(24);
  h->string_table_offset = r.u32(28);
}

void xcoff_encode_loader_header(tarn_descriptor *d, const xcoff_loader_header *h, void *raw) {
  put32(d, raw, 0, h->version);
  put32(d, raw, 4, h->symbol_count);
  put32(d, raw, 8, h->reloc_count);
  put32(d, raw, 12, h->import_table_length);
  put32(d, raw, 16, h->import_file_count);
  put32(d, raw, 20, h->import_table_offset);
  put32(d, raw, 24, h->string_table_length);
  put32(d, raw, 28, h->string_table_offset);
}

void xcoff_decode_loader_symbol(tarn_descriptor *, const void *raw, xcoff_loader_symbol *s) {
  record_reader r(raw, LOADER_SYMBOL_SIZE);
  // Only the name needs clearing, because every other field is assigned below. It leaves the
  // leading word zero in the offset form, which is what the encoder tests.
  memset(&s->name, 0, sizeof s->name);
  if (r.u32(0) != 0) {
    r.bytes(0, s->name.inline_name, 8);
  } else {
    s->name.ref.offset = r.u32(4);
  }
  s->value = r.u32(8);
  s->section_number = static_cast<int16_t>(r.u16(12));
  s->type_byte = r.u8(14);
  s->smclass = r.u8(15);
  s->import_file = r.u32(16);
  s->parm_check = r.u32(20);
}

void xcoff_encode_loader_symbol(tarn_descriptor *d, const xcoff_loader_symbol *s, void *raw) {
  // The first eight bytes are cleared for the offset form, which writes only bytes 4 to 7. The
  // fields after the name cover bytes 8 to 23 completely.
  memset(raw, 0, 8);
  // The in-place name and the zeroes/offset pair share storage: xcoff_store_loader_name sets only
  // the characters for a short name, and this test sees them as a nonzero leading word.
  if (s->name.ref.zeroes != 0) {
    put_bytes(raw, 0, s->name.inline_name, 8);
  } else {
    put32(d, raw, 4, s->name.ref.offset);
  }
  put32(d, raw, 8, s->value);
  put16(d, raw, 12, static_cast<uint16_t>(s->section_number));
  put8(raw, 14, s->type_byte);
  put8(raw, 15, s->smclass);
  put32(d, raw, 16, s->import_file);
  put32(d, raw, 20, s->parm_check);
}

void xcoff_decode_loader_reloc(tarn_descriptor *, const void *raw, xcoff_loader_reloc *rel) {
  record_reader r(raw, LOADER_RELOC_SIZE);
  rel->address = r.u32(0);
  rel->symbol_index = r.u32(4);
  // One 16-bit value here, unlike an ordinary relocation, where size and type are decoded as
  // separate bytes.
  rel->type = r.u16(8);
  rel->section_number = static_cast<int16_t>(r.u16(10));
}

void xcoff_encode_loader_reloc(tarn_descriptor *d, const xcoff_loader_reloc *rel, void *raw) {
  put32(d, raw, 0, rel->address);
  put32(d, raw, 4, rel->symbol_index);
  put16(d, raw, 8, rel->type);
  put16(d, raw, 10, static_cast<uint16_t>(rel->section_number));
}

uint32_t xcoff_loader_symbols_offset(tarn_descriptor *, const xcoff_loader_header *) {
  // The symbols start right after the header, whatever the header contains.
  return LOADER_HEADER_SIZE;
}

uint32_t xcoff_loader_relocs_offset(tarn_descriptor *, const xcoff_loader_header *h) {
  // The relocations follow the symbols directly. With three symbols they start at 32 + 24 * 3 =
  // 104. The symbol count must therefore be final before this is asked.
  return LOADER_HEADER_SIZE + LOADER_SYMBOL_SIZE * h->symbol_count;
}

// --- header hooks ---------------------------------------------------------------------

constexpr unsigned accepted_magics[] = {0x1df, 0x1d8, 0x1dd};

bool xcoff_magic_ok(tarn_descriptor *, const coff_file_header *h) {
  // Only the magic number decides. The values are the ones accepted for reading; the one written
  // to new files is a separate entry in make_backend.
  for (unsigned accepted : accepted_magics)
    if (h->magic == accepted) return true;
  return false;
}

xcoff_object_record *xcoff_object_record_from_headers(tarn_descriptor *d,
                                                      const coff_file_header *file,
                                                      const coff_aux_header *aux) {
  // The record must exist before anything is copied into it. It is allocated from the descriptor's
  // pool and becomes its private data, so the returned pointer isn't the caller's to free.
  if (!xcoff_new_object_record(d)) return nullptr;
  xcoff_object_record *r = xcoff_record(d);
  r->symbol_table_position = file->symbol_table_position;
  r->entry_table_size = file->entry_count;
  r->entry_count = file->entry_count;
  r->time_stamp = file->time_stamp;
  if (file->flags & F_SHROBJ) d->flags |= TARN_DYNAMIC;
  // The later fields lie beyond the 28 bytes of the short header, so they are taken only when the
  // file declares a full one. Otherwise the defaults from xcoff_new_object_record stay, among them
  // a cpu_type of -1.
  if (aux && file->aux_header_size >= AUX_HEADER_SIZE) {
    r->xcoff64 = false;
    r->full_aux_header = true;
    r->toc_anchor = aux->toc_anchor;
    r->toc_section_number = aux->toc_section;
    r->entry_section_number = aux->entry_section;
    r->text_align_power = aux->text_align_power;
    r->data_align_power = aux->data_align_power;
    r->module_type = aux->module_type;
    // The cast makes a stored 0xffff equal to -1, the mark for an unknown processor that
    // xcoff_arch_from_headers checks.
    r->cpu_type = static_cast<int16_t>(aux->cpu_type);
    r->max_data = aux->max_data;
    r->max_stack = aux->max_stack;
  }
  return r;
}

bool xcoff_arch_from_headers(tarn_descriptor *d, const coff_file_header *file) {
  // The object record must already be in place, since its cpu_type is read below without a check.
  // xcoff_object_record_from_headers has to run first.
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  unsigned cpu = 0;
  if (r->cpu_type != -1) {
    // A processor given in the auxiliary header takes precedence, and the symbol table isn't read
    // at all. Only the low byte counts: 0x0104 selects case 4.
    cpu = static_cast<unsigned>(r->cpu_type) & 0xff;
  } else if (file->entry_count != 0) {
    // Without a processor in the header, the first symbol is read straight from the file. This
    // moves the file position, and a failed seek or short read makes the whole function fail
    // instead of falling back to the default.
    unsigned char raw[SYMBOL_SIZE];
    if (tarn_io_seek(d, file->symbol_table_position, SEEK_SET) != 0 ||
        tarn_io_read(raw, sizeof raw, d) != sizeof raw)
      return false;
    coff_syment first;
    xcoff_decode_symbol(d, raw, &first);
    // A C_FILE symbol keeps the processor in the low byte of its type. A first symbol of any other
    // class leaves cpu at 0, which selects the default.
    if (first.storage_class == C_FILE) cpu = first.type & 0xff;
  }
  // The back-end defaults hold for every value that the switch doesn't list, so the two vectors
  // can give different machines to a file that names no processor.
  tarn_architecture arch = backend.default_arch;
  unsigned mach = backend.default_mach;
  switch (cpu) {
    case 1: arch = TARN_ARCH_POWERPC; mach = TARN_MACH_PPC_601; break;
    case 2: arch = TARN_ARCH_POWERPC; mach = TARN_MACH_PPC_620; break;
    case 3: arch = TARN_ARCH_POWERPC; mach = TARN_MACH_PPC; break;
    case 4: arch = TARN_ARCH_RS6000; mach = TARN_MACH_RS6K; break;
    default: break;
  }
  tarn_generic_set_arch_mach(d, arch, mach);
  return true;
}

void xcoff_take_overflow_header(tarn_descriptor *d, tarn_section *made,
                                const coff_section_header *h) {
  // An overflow header holds no section of its own: it carries the real counts of a section whose
  // 16-bit fields were too small. Headers without the flag are left alone.
  if (!(h->type & STYP_OVRFLO)) return;
  // The header of the section it completes names it by number.
  for (tarn_section *s = d->sections; s; s = s->next)
    if (s != made && s->output_index == static_cast<int>(h->reloc_count)) {
      // In such a header the address fields are counts. With reloc_count 2, physical_address 70000
      // and virtual_address 12, the section numbered 2 gets 70000 relocations and 12 line numbers.
      // If no section has that number, the made section is still unlinked below.
      s->reloc_count = h->physical_address;
      s->line_count = h->virtual_address;
      break;
    }
  // The section made for the overflow header itself is none of the file's.
  for (tarn_section **link = &d->sections; *link; link = &(*link)->next)
    if (*link == made) {
      *link = made->next;
      // section_tail holds the address of the last next pointer. If the removed section was the
      // last, that address lies inside it, and the next section appended would be lost. link now
      // points at the predecessor's next pointer, or at the list head if there is none.
      if (d->section_tail == &made->next) d->section_tail = link;
      --d->section_count;
      break;
    }
  // The unlinked section is still in the caller's hands, so its counts are cleared lest the
  // overflow header's values be taken for relocations and lines.
  made->reloc_count = 0;
  made->line_count = 0;
}

// Combines a content kind with its load state. A section that is never loaded gets both the
// never-load and the shared-library flag and no ALLOC; xcoff_section_type_from_flags turns either
// flag back into STYP_NOLOAD.
constexpr uint32_t loaded_flags(uint32_t kind, bool never_loaded) {
  return never_loaded ? kind | TARN_SEC_NEVER_LOAD | TARN_SEC_SHARED_LIBRARY
                      : kind | TARN_SEC_LOAD | TARN_SEC_ALLOC;
}

bool starts_with(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

bool xcoff_section_flags_from_type(tarn_descriptor *, const coff_section_header *h,
                                   const char *name, tarn_section *section, uint32_t *flags_out) {
  // Type bits are tested before names, and the first match wins. A section called .data whose
  // header says STYP_TEXT is code; the name counts only if none of the types tested first applies.
  // The DWARF branch also changes the section itself, not just the flags.
  uint32_t type = h->type;
  bool never = (type & STYP_NOLOAD) != 0;
  uint32_t n = never ? TARN_SEC_NEVER_LOAD : 0;
  uint32_t flags;
  if (type & STYP_TEXT)
    flags = loaded_flags(TARN_SEC_CODE, never);
  else if (type & STYP_DATA)
    flags = loaded_flags(TARN_SEC_DATA, never);
  else if (type & STYP_BSS)
    flags = TARN_SEC_ALLOC | n;
  else if (type & STYP_INFO)
    flags = n;
  else if (type & STYP_PAD)
    flags = 0;
  else if ((type & 0xffff) == STYP_DWARF) {
    // DWARF sections of newer compilers: debugging, never loaded, and
    // unpadded, since padding would read as the start of another unit.
    flags = TARN_SEC_DEBUGGING | TARN_SEC_NEVER_LOAD;
    section->alignment_power = 0;
  }
  else if (strcmp(name, ".text") == 0)
    flags = loaded_flags(TARN_SEC_CODE, never);
  else if (strcmp(name, ".data") == 0)
    flags = loaded_flags(TARN_SEC_DATA, never);
  else if (strcmp(name, ".bss") == 0)
    flags = TARN_SEC_ALLOC | n;
  else if (starts_with(name, ".debug") || starts_with(name, ".stab"))
    flags = n;
  else
    flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | n;
  // Tested after the chain because STYP_TEXT has already matched there and given code flags; this
  // combination replaces them with read-only contents.
  if ((type & STYP_OVRFLO) && (type & STYP_TEXT))
    flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_READONLY;
  *flags_out = flags;
  return true;
}

// --- new sections -------------------------------------------------------------------------

struct alignment_row {
  // A row applies when the name matches and the current alignment power lies between minimum and
  // maximum, both included.
  const char *name;
  // A nonzero value compares only that many characters, so 5 with ".stab" also matches
  // ".stab.index".
  size_t compared;  // 0: the whole name
  unsigned minimum;
  unsigned maximum;  // UINT_MAX: no limit
  unsigned power;
};

// The largest unsigned value, so the upper test in apply_custom_alignment holds for every power.
constexpr unsigned NO_LIMIT = ~0u;
constexpr alignment_row custom_alignments[] = {
    {".stabstr", 8, 1, NO_LIMIT, 0},
    {".stab",    5, 3, NO_LIMIT, 2},
    {".ctors",   0, 3, NO_LIMIT, 2},
    {".dtors",   0, 3, NO_LIMIT, 2},
};

void apply_custom_alignment(tarn_section *s) {
  for (const alignment_row &row : custom_alignments) {
    // The order of the rows matters: ".stabstr" also begins with ".stab", so its row must come
    // first to get power 0 instead of 2.
    bool match = row.compared ? strncmp(s->name, row.name, row.compared) == 0
                              : strcmp(s->name, row.name) == 0;
    if (!match) continue;
    // With the default power of 3, a .ctors section drops to 2, while one already at 2 or less is
    // below the minimum and stays as it is. The search ends at the first matching name even when
    // the range excludes the change.
    if (s->alignment_power >= row.minimum && s->alignment_power <= row.maximum)
      s->alignment_power = row.power;
    return;
  }
}

bool xcoff_new_section(tarn_descriptor *d, tarn_section *s) {
  // Three sources set the power, each able to override the one before: the back-end default, the
  // auxiliary header's value for .text or .data, and the table of special names.
  s->alignment_power = coff_backend(d).default_section_alignment_power;
  // Powers from an auxiliary header that no 32-bit address could honour
  // are not taken.
  if (xcoff_object_record *r = xcoff_record(d)) {
    // A power of 0 means that none was given. In a fresh record the text power is 2 and the data
    // power 0, so .text starts with power 2 while .data keeps the default of 3.
    if (strcmp(s->name, ".text") == 0 && r->text_align_power != 0 && r->text_align_power < 32)
      s->alignment_power = r->text_align_power;
    else if (strcmp(s->name, ".data") == 0 && r->data_align_power != 0 &&
             r->data_align_power < 32)
      s->alignment_power = r->data_align_power;
  }
  apply_custom_alignment(s);
  // Auxiliary entries are found by indexing from their symbol, so the symbol and room for nine of
  // them are allocated as one run.
  constexpr int block = 10;
  auto entries =
      static_cast<coff_table_entry *>(tarn_pool_zalloc(d, block * sizeof(coff_table_entry)));
  if (!entries) return false;
  entries[0].u.symbol.type = 0;
  entries[0].u.symbol.storage_class = C_STAT;
  // The entries hang on the section's own symbol, so that symbol has to exist before this hook
  // runs. Pool memory belongs to the descriptor and isn't freed here.
  if (coff_symbol_record *symbol = coff_symbol_of(d, s->symbol)) symbol->entry = entries;
  return true;
}

// --- csect sections and names ---------------------------------------------------------

constexpr const char *csect_names[20] = {
    ".pr", ".ro", ".db", ".tc", ".ua", ".rw", ".gl", ".xo", ".sv", ".bs",
    ".ds", ".uc", ".ti", ".tb", nullptr, ".tc0", ".td", nullptr, ".sv3264", nullptr,
};

tarn_section *xcoff_csect_section(tarn_descriptor *d, const coff_auxent *aux, const char *name) {
  // The storage-mapping class is the index into csect_names: 0 gives ".pr" and 5 gives ".rw".
  // Classes 14, 17 and 19 have no name and are reported just like those from 20 upwards.
  unsigned smclass = aux->x.csect.smclass;
  if (smclass < 20 && csect_names[smclass])
    return tarn_make_section_always(d, csect_names[smclass]);
  tarn_current_error_handler()(_("%s: symbol `%s' has unrecognized smclas %d"),
                               tarn_file_display_name(d), name, smclass);
  tarn_record_error(TARN_ERR_BAD_VALUE);
  return nullptr;
}

bool xcoff_store_symbol_name(tarn_descriptor *d, tarn_string_table *strings, coff_syment *s,
                             const char *name) {
  size_t length = strlen(name);
  // Exactly eight characters still fit, filling the field without a terminating zero. Nine or more
  // go to the string table.
  if (length <= 8) {
    memset(s->name.inline_name, 0, 8);
    memcpy(s->name.inline_name, name, length);
    return true;
  }
  bool hash = !(d->flags & TARN_TRADITIONAL_FORMAT);
  uint32_t index = _tarn_string_table_add(strings, name, hash, false);
  // The table signals failure with an index of all ones. The symbol's name is left untouched in
  // that case.
  if (index == static_cast<uint32_t>(-1)) return false;
  s->name.ref.zeroes = 0;
  // Offsets in the file count from the start of the string table, including its 4-byte length
  // word. The first string, at index 0, gets offset 4, so a stored long name never has offset 0.
  s->name.ref.offset = index + 4;
  return true;
}

bool xcoff_store_loader_name(tarn_descriptor *, xcoff_loader_state *state,
                             xcoff_loader_symbol *s, const char *name) {
  size_t length = strlen(name);
  if (length <= 8) {
    memset(s->name.inline_name, 0, 8);
    memcpy(s->name.inline_name, name, length);
    return true;
  }
  // Each entry takes a 2-byte length, the characters and a terminating zero, hence length + 3.
  size_t needed = state->strings_used + length + 3;
  if (needed > state->strings_capacity) {
    // Capacity starts at 32 and doubles, repeatedly if one name needs more. After 13 bytes in use,
    // a name of 20 characters needs 36, so the buffer grows to 64.
    size_t capacity = state->strings_capacity ? state->strings_capacity * 2 : 32;
    while (capacity < needed) capacity *= 2;
    auto grown = static_cast<char *>(tarn_checked_realloc(state->strings, capacity));
    if (!grown) {
      // The failure is also noted in the shared state, where it outlasts this call. The old buffer
      // and capacity stay recorded, because they are replaced only after success.
      state->failed = true;
      return false;
    }
    state->strings = grown;
    state->strings_capacity = capacity;
  }
  // The stored length counts the terminating zero. A first name of 10 characters stores 11, gets
  // offset 2 and leaves 13 bytes in use.
  tarn_put_be16(static_cast<uint16_t>(length + 1), state->strings + state->strings_used);
  memcpy(state->strings + state->strings_used + 2, name, length + 1);
  s->name.ref.zeroes = 0;
  // The offset points at the characters, past the length field, and counts from the start of the
  // loader string table. It has no 4 added, unlike in xcoff_store_symbol_name.
  s->name.ref.offset = static_cast<uint32_t>(state->strings_used + 2);
  state->strings_used += length + 3;
  return true;
}

bool xcoff_line_count_overflows(tarn_descriptor *, unsigned long count) {
  // A count equal to the limit already overflows, since that value in the header field is reserved
  // to say that the real count is elsewhere.
  return count >= XCOFF_COUNT_OVERFLOW;
}
bool xcoff_reloc_count_overflows(tarn_descriptor *, unsigned long count) {
  return count >= XCOFF_COUNT_OVERFLOW;
}

// --- the rest of the back-end record --------------------------------------------------

[[noreturn]] void dummy_reloc16_extra_cases() { TARN_FATAL(); }
// This and the stub above only fill slots in the back-end record. Reaching either one ends in
// TARN_FATAL.
[[noreturn]] int dummy_reloc16_estimate() { TARN_FATAL(); }

bool coff_output_begun(tarn_descriptor *d) { return d->output_begun; }
bool coff_postscript_nothing(tarn_descriptor *, tarn_link_info *) { return true; }

// No name marks a symbol as local in this format, so no symbol is treated as a local label because
// of how it is spelled.
bool xcoff_no_local_labels(tarn_descriptor *, const char *) { return false; }

// A csect definition of some length in a section with contents: a reader
// splits the section into csects by these symbols alone, so contents
// (and relocations) without their csect symbol lie in no csect.
bool xcoff_symbol_holds_contents(tarn_descriptor *d, tarn_symbol *symbol) {
  // Symbols without native COFF entries, or outside a section with contents, are answered with
  // false before any entry is read.
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  if (!c || !c->entry || !symbol->section ||
      !(symbol->section->flags & TARN_SEC_HAS_CONTENTS))
    return false;
  const coff_syment &s = c->entry->u.symbol;
  // The count is checked first because the csect entry is the last auxiliary one; with a count of
  // 0, the index below would land on the symbol itself.
  if (s.aux_count == 0 || !xcoff_has_csect_entry(s.storage_class)) return false;
  const auto &csect = c->entry[s.aux_count].u.aux.x.csect;
  // The low three bits are the symbol type and the upper five the alignment power. A type byte of
  // 0x11 gives type 1, XTY_SD, with alignment power 2. Labels and external references have other
  // types and return false.
  return (csect.type_byte & 7) == XTY_SD && csect.length != 0;
}

// The global-linkage code copied for every imported or shared function:
// load the descriptor from the TOC, save the caller's TOC, load entry and
// TOC, branch; then a traceback table.
constexpr uint32_t glue_code[9] = {0x81820000, 0x90410014, 0x800c0000, 0x804c0004, 0x7c0903a6,
                                   0x4e800420, 0x00000000, 0x000c8000, 0x00000000};

// Builds the record for both vectors, so they share every codec and hook and differ only in the
// three arguments.
constexpr xcoff_backend make_backend(tarn_architecture arch, unsigned mach, unsigned rtinit) {
  // The initialisers are matched to members by position. Swapping two neighbours of the same type,
  // such as two sizes, still compiles but gives the generic code wrong values, so a new member of
  // xcoff_backend must be added at the same place here.
  return {
      xcoff_decode_aux_entry,
      xcoff_decode_symbol,
      xcoff_decode_line,
      xcoff_encode_aux_entry,
      xcoff_encode_symbol,
      xcoff_encode_line,
      xcoff_encode_reloc,
      xcoff_encode_file_header,
      xcoff_encode_aux_header,
      xcoff_encode_section_header,
      FILE_HEADER_SIZE, AUX_HEADER_SIZE, SECTION_HEADER_SIZE, SYMBOL_SIZE, SYMBOL_SIZE,
      RELOC_SIZE, LINE_SIZE,
      14,     // inline file-name length
      true,   // long file names go to the string table
      false,  // long section names
      3,      // default section alignment power
      false,  // force names into the string table
      2,      // ".debug" length prefix
      xcoff_decode_file_header,
      xcoff_decode_aux_header,
      xcoff_decode_section_header,
      xcoff_decode_reloc,
      xcoff_magic_ok,
      xcoff_arch_from_headers,
      xcoff_object_record_from_headers,
      xcoff_section_flags_from_type,
      xcoff_take_overflow_header,
      coff_read_canonical_symbols,
      xcoff_name_in_debug,
      xcoff_link_csect_entry,
      xcoff_print_csect_entry,
      dummy_reloc16_extra_cases,
      dummy_reloc16_estimate,
      nullptr,
      coff_compute_section_file_positions,
      nullptr,
      xcoff_ppc_relocate_section,
      xcoff_howto_of_reloc,
      nullptr,
      _tarn_generic_link_add_one_symbol,
      coff_output_begun,
      coff_postscript_nothing,
      0x1df,
      arch,
      mach,
      xcoff_decode_loader_header,
      xcoff_encode_loader_header,
      xcoff_decode_loader_symbol,
      xcoff_encode_loader_symbol,
      xcoff_decode_loader_reloc,
      xcoff_encode_loader_reloc,
      LOADER_HEADER_SIZE, LOADER_SYMBOL_SIZE, LOADER_RELOC_SIZE,
      12,  // function descriptor
      SMALL_AUX_HEADER_SIZE,
      1,  // loader header version
      xcoff_store_symbol_name,
      xcoff_store_loader_name,
      &xcoff_loader_howto,
      xcoff_csect_section,
      xcoff_line_count_overflows,
      xcoff_reloc_count_overflows,
      xcoff_loader_symbols_offset,
      xcoff_loader_relocs_offset,
      glue_code,
      sizeof glue_code,
      rtinit,
      xcoff_build_run_time_init,
  };
}

// Vectors keep the address of these records, so they are objects of static lifetime and not
// temporaries.
constexpr xcoff_backend rs6000_backend = make_backend(TARN_ARCH_RS6000, TARN_MACH_RS6K, 64);
constexpr xcoff_backend powermac_backend = make_backend(TARN_ARCH_POWERPC, TARN_MACH_PPC, 0);

bool xcoff_declare_object(tarn_descriptor *d) { return xcoff_new_object_record(d); }

// Both target vectors come from here and differ only in name and back-end record.
constexpr tarn_target_vector xcoff_vector(const char *name, const xcoff_backend *backend) {
  // Members not named in this list keep their defaults until the two calls at the end. Of the four
  // format slots, only the second, for objects, gets working routines in the list itself.
  tarn_target_vector v{.name = name,
          .flavour = TARN_FLAVOUR_XCOFF,
          .byte_order = TARN_ENDIAN_BIG,
          .header_byte_order = TARN_ENDIAN_BIG,
          .object_flags = 0xff,
          .section_flags = 0x267,
          .archive_pad_char = '/',
          .archive_name_max = 15,
          .probe_format = {_tarn_not_this_format, coff_probe_object, _tarn_not_this_format,
                           _tarn_not_this_format},
          .declare_format = {_tarn_invalid_false, xcoff_declare_object, _tarn_invalid_false,
                             _tarn_invalid_false},
          .write_file_contents = {_tarn_invalid_false, coff_write_object_contents,
                                  _tarn_invalid_false, _tarn_invalid_false},
          .close_and_free = tarn_archive_close_and_free,
          .new_section_hook = xcoff_new_section,
          .copy_private_descriptor_data = xcoff_copy_private_data,
          .copy_private_section_data = xcoff_copy_private_section_data,
          .symtab_upper_bound = coff_symbol_array_size,
          .canonicalize_symtab = coff_fill_symbol_array,
          .make_empty_symbol = coff_new_symbol,
          .print_symbol = coff_print_symbol_entry,
          .symbol_info = coff_symbol_summary,
          .is_local_label = xcoff_no_local_labels,
          .symbol_holds_contents = xcoff_symbol_holds_contents,
          .get_lineno = coff_symbol_lines,
          .find_nearest_line = coff_nearest_line,
          .make_debug_symbol = coff_new_debug_symbol,
          .reloc_upper_bound = coff_reloc_array_size,
          .canonicalize_reloc = coff_fill_reloc_array,
          .lookup_howto = xcoff_howto_for_code,
          .set_arch_mach = xcoff_set_arch_mach,
          .set_section_contents = xcoff_write_section_contents,
          .other_endian_vector = nullptr,
          .back_end = backend};
  // The archive and link slots are filled in on the local copy, because the finished vectors are
  // const.
  xcoff_set_archive_slots(v);
  xcoff_set_link_slots(v);
  return v;
}

}  // namespace

// --- shared with the generic COFF code ------------------------------------------------

bool xcoff_new_object_record(tarn_descriptor *d) {
  // The memory comes zeroed from the descriptor's pool, so fields not set below start at zero.
  // private_data is assigned last and only on success, so a failed allocation leaves the previous
  // pointer in place.
  auto r = static_cast<xcoff_object_record *>(tarn_pool_zalloc(d, sizeof(xcoff_object_record)));
  if (!r) return false;
  r->module_type = 0x314c;  // "1L"
  // -1 stands for an unknown processor. Zero wouldn't do, because xcoff_arch_from_headers treats
  // every other value as given by the header.
  r->cpu_type = -1;
  r->text_align_power = 2;
  // These describe how a symbol's type is split: the low 4 bits are the base type, followed by
  // derived types of 2 bits each. Type 0x24 has base type 4 and first derived type 0x20.
  r->base_type_mask = 0xf;
  r->base_type_shift = 4;
  r->derived_type_mask = 0x30;
  r->derived_type_shift = 2;
  r->symbol_entry_size = SYMBOL_SIZE;
  r->aux_entry_size = SYMBOL_SIZE;
  r->line_entry_size = LINE_SIZE;
  d->private_data = r;
  return true;
}

uint32_t xcoff_section_type_from_flags(const char *name, uint32_t flags) {
  // Known names decide before flags do, so a section called .text is written as text whatever its
  // flags say. The exact name .debug must be tested before the .debug prefix, or it would get
  // STYP_INFO instead of STYP_DEBUG.
  uint32_t type;
  if (strcmp(name, ".text") == 0)
    type = STYP_TEXT;
  else if (strcmp(name, ".data") == 0)
    type = STYP_DATA;
  else if (strcmp(name, ".bss") == 0)
    type = STYP_BSS;
  else if (strcmp(name, ".debug") == 0)
    type = STYP_DEBUG;
  else if (starts_with(name, ".debug") || starts_with(name, ".stab"))
    type = STYP_INFO;
  else if (strcmp(name, ".pad") == 0)
    type = STYP_PAD;
  else if (strcmp(name, ".loader") == 0)
    type = STYP_LOADER;
  else if (strcmp(name, ".except") == 0)
    type = STYP_EXCEPT;
  else if (strcmp(name, ".typchk") == 0)
    type = STYP_TYPCHK;
  else if (flags & TARN_SEC_CODE)
    type = STYP_TEXT;
  else if (flags & (TARN_SEC_DATA | TARN_SEC_READONLY))
    // A read-only section that is neither code nor data is written as data:
    // the overflow bit of the older 0x8020 would make a reader take its
    // header for an overflow header and drop the section.
    type = STYP_DATA;
  else if (flags & TARN_SEC_LOAD)
    type = STYP_TEXT;
  else if (flags & TARN_SEC_ALLOC)
    type = STYP_BSS;
  else
    type = 0;
  // Added on top of whichever type was chosen, for named sections too. Either flag is enough;
  // loaded_flags sets both when such a header is read back.
  if (flags & (TARN_SEC_NEVER_LOAD | TARN_SEC_SHARED_LIBRARY)) type |= STYP_NOLOAD;
  return type;
}

// A const object at namespace scope is private to its source file by default; extern on the
// definition makes the vector visible to the rest of the library.
extern const tarn_target_vector tarn_aixcoff_rs6000_vec =
    xcoff_vector("aixcoff-rs6000", &rs6000_backend);
extern const tarn_target_vector tarn_xcoff_powermac_vec =
    xcoff_vector("xcoff-powermac", &powermac_backend);
