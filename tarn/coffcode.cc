// The COFF code compiled for XCOFF: the canonical symbols by storage class
// with their line tables, the XCOFF hooks for csect entries and ".debug"
// names, reading and writing relocations, and the object writer (file
// layout, headers, private data, the run-time-init object).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tarn/coff.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/libtarn.h"
#include "tarn/reader.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

// --- XCOFF hooks of the symbol reader ------------------------------------------------

bool xcoff_name_in_debug(tarn_descriptor *, const coff_syment *symbol) {
  // A class of 128 or above answers true: 140 (0x8c) has the bit set, while 112 (0x70) has not.
  return (symbol->storage_class & 0x80) != 0;
}

namespace {

// The csect entry is the last auxiliary entry of a symbol whose class carries one. With an
// aux_count of 2, index 0 is refused and index 1 accepted; with an aux_count of 0 no index can
// match.
bool is_csect_entry(const coff_syment &s, unsigned index) {
  return xcoff_has_csect_entry(s.storage_class) && index + 1 == s.aux_count;
}

}  // namespace

// Marks a label's length field as a symbol index when it can serve as one. The result tells
// whether the entry is a csect entry, not whether a link was made, so true also comes back for a
// csect definition or for a label with an index out of range.
bool xcoff_link_csect_entry(tarn_descriptor *d, coff_table_entry *, coff_table_entry *symbol,
                            unsigned index, coff_table_entry *aux) {
  // Entries before the last one have another layout, so the csect member of the union must not be
  // read until this test has passed.
  if (!is_csect_entry(symbol->u.symbol, index)) return false;
  const auto &csect = aux->u.aux.x.csect;
  // An XTY_LD label names its containing csect by symbol index.
  if ((csect.type_byte & 7) == XTY_LD && csect.length < xcoff_record(d)->entry_count)
    aux->link_flags |= COFF_LINK_CSECT_LENGTH;
  return true;
}

// Prints the csect entry and returns true, or prints nothing and returns false for an entry that
// is not one. It uses the same test as xcoff_link_csect_entry, so the two agree on which entries
// are csects.
bool xcoff_print_csect_entry(tarn_descriptor *, FILE *stream, coff_table_entry *,
                             coff_table_entry *symbol, coff_table_entry *aux, unsigned index) {
  if (!is_csect_entry(symbol->u.symbol, index)) return false;
  const auto &csect = aux->u.aux.x.csect;
  fprintf(stream, "AUX ");
  // The low three bits of the type byte decide how length is read: the symbol index of the
  // containing csect for a label, a plain number otherwise.
  if ((csect.type_byte & 7) == XTY_LD) {
    fprintf(stream, "indx ");
    fprintf(stream, "%4ld", static_cast<long>(csect.length));
  } else {
    // xcoff_link_csect_entry sets this flag for labels alone, so finding it here would mean that a
    // number had been taken for an index.
    TARN_ASSERT(!(aux->link_flags & COFF_LINK_CSECT_LENGTH));
    fprintf(stream, "val %5ld", static_cast<long>(csect.length));
  }
  // The type byte is printed in two parts. 0x19 comes out as typ 1 and algn 3, an alignment of 2
  // to the power 3, or 8 bytes.
  fprintf(stream, " prmhsh %ld snhsh %u typ %d algn %d clss %u stb %ld snstb %u",
          static_cast<long>(csect.parm_hash), csect.parm_hash_section, csect.type_byte & 7,
          csect.type_byte >> 3, csect.smclass, static_cast<long>(csect.stab),
          csect.stab_section);
  return true;
}

// --- canonical symbols ----------------------------------------------------------------

coff_scope coff_symbol_scope(tarn_descriptor *d, const coff_syment *s) {
  // Decides the scope from class, section number and value together. C_HIDEXT is not in this list,
  // so such a symbol ends up local even though classify_symbol handles it beside the external
  // classes.
  if (s->storage_class == C_EXT || s->storage_class == 23 || s->storage_class == C_WEAKEXT ||
      s->storage_class == C_AIX_WEAKEXT) {
    if (s->section_number != 0) return COFF_SCOPE_GLOBAL;
    // An external symbol without a section is undefined when its value is 0. Any other value is
    // the size of a common block, so a value of 16 asks for 16 bytes.
    return s->value == 0 ? COFF_SCOPE_UNDEFINED : COFF_SCOPE_COMMON;
  }
  if (s->section_number == 0) {
    // Room for an inline name of eight characters, which has no terminator in the file, plus the
    // terminator.
    char buffer[9];
    const char *name = coff_entry_name(d, s, buffer);
    // This is a warning and no more: the symbol is still reported as local and reading goes on.
    tarn_current_error_handler()(_("warning: %s: local symbol `%s' has no section"),
                                 tarn_file_display_name(d), name ? name : "");
  }
  return COFF_SCOPE_LOCAL;
}

// Reads size bytes at position into the descriptor's pool and returns null on failure. The block
// belongs to the pool, so callers must not free it.
void *coff_read_block(tarn_descriptor *d, uint32_t position, uint32_t size) {
  long file_size = tarn_io_size(d);
  // The sum is made in 64 bits, since a position near 4 GiB plus a size would wrap in 32. Testing
  // before the allocation keeps a corrupt count from asking for a huge block. A negative file size
  // means that it is not known, and then the read's own count decides.
  if (file_size >= 0 && uint64_t(position) + size > uint64_t(file_size)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  // A size of 0 still takes one byte, so that a null result keeps meaning failure.
  void *block = tarn_pool_alloc(d, size ? size : 1);
  if (!block || tarn_io_seek(d, position, SEEK_SET) != 0 || tarn_io_read(block, size, d) != size)
    return nullptr;
  return block;
}

namespace {

// Class 112 (C_DWARF) names the DWARF sections of newer compilers.
bool is_debugging_class(unsigned sc) {
  // Classes that classify_symbol takes as debugging symbols without a warning. A class missing
  // here still gives a debugging symbol, but a complaint is printed with it.
  static constexpr uint8_t classes[] = {1,   4,   8,   9,   10,  11,  12,  13,  15,  16,
                                        17,  18,  19,  102, 103, 112, 128, 129, 130, 131, 132,
                                        133, 135, 137, 140, 141, 142, 144};
  for (uint8_t c : classes)
    if (c == sc) return true;
  return false;
}

// Tests whether the outermost derived type is "function", which is code 2 in the derived-type
// field. With a mask of 0x30 and a shift of 4, type 0x24 reduces to 0x20 and matches, while 0x14
// reduces to 0x10 and does not.
bool is_function_type(const xcoff_object_record *r, unsigned type) {
  return (type & r->derived_type_mask) == (2u << r->base_type_shift);
}

// Flags, section and value of the canonical symbol made from entry e.
void classify_symbol(tarn_descriptor *d, coff_table_entry *table, uint32_t e,
                     coff_symbol_record *c) {
  xcoff_object_record *r = xcoff_record(d);
  coff_syment &s = table[e].u.symbol;
  tarn_symbol &sym = c->symbol;
  // Canonical values are offsets from the section, while the file holds addresses: 0x10000150 in a
  // section at 0x10000100 becomes 0x50. The caller must have set sym.section before this point.
  // The branches whose value is no address ignore this result.
  uint32_t relative = s.value - sym.section->vma;
  switch (s.storage_class) {
    case C_EXT:
    case 23:
    case C_HIDEXT:
    case C_WEAKEXT:
    case C_AIX_WEAKEXT:
      switch (coff_symbol_scope(d, &s)) {
        case COFF_SCOPE_GLOBAL:
          sym.flags = TARN_SYM_GLOBAL;
          sym.value = relative;
          if (is_function_type(r, s.type)) sym.flags |= TARN_SYM_FUNCTION | TARN_SYM_NOT_AT_END;
          break;
        // The value stays the size of the block and must not be made relative. The section found
        // by number is replaced by the shared common section, which is how later code recognizes
        // the symbol.
        case COFF_SCOPE_COMMON:
          sym.section = &tarn_common_section;
          sym.value = s.value;
          break;
        case COFF_SCOPE_UNDEFINED:
          sym.section = &tarn_undefined_section;
          sym.value = 0;
          break;
        case COFF_SCOPE_LOCAL:
          sym.flags = TARN_SYM_LOCAL;
          sym.value = relative;
          if (is_function_type(r, s.type)) sym.flags |= TARN_SYM_FUNCTION | TARN_SYM_NOT_AT_END;
          break;
      }
      // This and the weak flag are or-ed in after the inner switch, because its branches assign
      // flags outright and would wipe out anything set earlier.
      if (s.aux_count > 0) sym.flags |= TARN_SYM_NOT_AT_END;
      if (s.storage_class == C_WEAKEXT || s.storage_class == C_AIX_WEAKEXT)
        sym.flags |= TARN_SYM_WEAK;
      return;
    case C_STAT:
    case 6:
      // The same class serves for debugging entries and for ordinary statics, and the section
      // number tells them apart.
      sym.flags = s.section_number == N_DEBUG ? TARN_SYM_DEBUGGING : TARN_SYM_LOCAL;
      sym.value = relative;
      return;
    // The value is kept as the file has it, without taking off the section's address.
    case 20:
      sym.flags = TARN_SYM_GLOBAL;
      sym.value = s.value;
      return;
    case C_BLOCK:
    case C_FCN:
    case 255:
      sym.flags = TARN_SYM_LOCAL;
      sym.value = relative;
      return;
    // The value of an include marker is a file position inside some section's line numbers. It is
    // turned into an index in that section's table: with the table at 0x400 and entries of 6
    // bytes, 0x40c becomes index 2. When no section covers the position, the value stays 0 and the
    // flag stays clear.
    case C_BINCL:
    case C_EINCL:
      sym.flags = TARN_SYM_DEBUGGING;
      sym.value = 0;
      for (tarn_section *sec = d->sections; sec; sec = sec->next) {
        uint64_t begin = sec->line_file_position;
        uint64_t end = begin + uint64_t(sec->line_count) * r->line_entry_size;
        // The end is exclusive, so a section without line numbers, where begin equals end, matches
        // nothing.
        if (s.value >= begin && s.value < end) {
          sym.section = sec;
          sym.value = static_cast<uint32_t>((s.value - begin) / r->line_entry_size);
          // Tells later users of the entry that the value now counts line entries and is no longer
          // a file position.
          table[e].link_flags |= COFF_LINE_INDEX;
          break;
        }
      }
      return;
    case C_BSTAT:
      sym.flags = TARN_SYM_DEBUGGING;
      sym.value = s.value;
      // The value names another symbol table entry. It is marked as a link just when it lies
      // inside the table, so a marked value can be used as an index.
      if (s.value < r->entry_count) table[e].link_flags |= COFF_LINK_VALUE;
      return;
    default:
      break;
  }
  // An entry that is zero in all these fields is a blank one and passes without flags or warning.
  // A C_NULL entry with any of them set goes on to the debugging case below.
  if (s.storage_class == C_NULL && s.type == 0 && s.value == 0 && s.section_number == 0) {
    sym.flags = 0;
    sym.value = 0;
    return;
  }
  sym.flags = TARN_SYM_DEBUGGING;
  sym.value = s.value;
  // The symbol has its flags and value by now, so an unknown class costs a message and does not
  // make the file unreadable.
  if (!is_debugging_class(s.storage_class))
    tarn_current_error_handler()(_("%s: Unrecognized storage class %d for %s symbol `%s'"),
                                 tarn_file_display_name(d), s.storage_class, sym.section->name,
                                 sym.name);
}

}  // namespace

// Builds one canonical symbol for each primary entry of the raw table, and a map from raw indices
// to canonical ones that the line and relocation readers use. The results live in the descriptor's
// pool and are built once.
bool coff_read_canonical_symbols(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  if (!r) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  // A second call returns at once. A file without symbols also succeeds, and then r->symbols and
  // r->symbol_map stay as they were.
  if (r->symbols || r->entry_count == 0) return true;
  coff_table_entry *table = coff_load_symbol_entries(d);
  if (!table) return false;
  uint32_t count = r->entry_count;
  // The entry count is an upper bound for the symbols, as auxiliary entries use up some of it. The
  // zeroed memory matters: classify_symbol leaves flags untouched for common and undefined
  // symbols.
  auto symbols = static_cast<coff_symbol_record *>(
      tarn_pool_zalloc(d, uint64_t(count) * sizeof(coff_symbol_record)));
  auto map = static_cast<uint32_t *>(tarn_pool_alloc(d, uint64_t(count) * sizeof(uint32_t)));
  if (!symbols || !map) return false;
  // Entries that the next loop steps over keep this mark, which is how an index into the middle of
  // a symbol is caught later.
  for (uint32_t i = 0; i < count; ++i) map[i] = COFF_NO_SYMBOL;
  uint32_t k = 0;
  // Steps from one primary entry to the next, past the auxiliary ones. With aux counts 1, 0 and 2,
  // e takes the values 0, 2 and 3, which map to symbols 0, 1 and 2, while entries 1, 4 and 5 keep
  // COFF_NO_SYMBOL.
  for (uint32_t e = 0; e < count; e += 1 + table[e].u.symbol.aux_count, ++k) {
    map[e] = k;
    coff_symbol_record *c = &symbols[k];
    coff_syment &s = table[e].u.symbol;
    c->symbol.owner = d;
    c->symbol.name = s.text;
    c->symbol.section = coff_section_by_number(d, s.section_number);
    c->entry = &table[e];
    // The way back from the raw entry to its symbol; coff_read_line_table follows it to find the
    // function that a line group belongs to.
    s.symbol = c;
    // Must follow the assignments above, since it reads the section and the name and may replace
    // the section.
    classify_symbol(d, table, e, c);
  }
  // Both tables are stored before the line tables are read, because coff_read_line_table looks
  // indices up in the map.
  r->symbols = symbols;
  r->symbol_map = map;
  d->symbol_count = static_cast<int>(k);
  // The result is not looked at, so a section with a damaged line table does not take the symbols
  // away from the caller.
  for (tarn_section *s = d->sections; s; s = s->next)
    if (s->line_count) coff_read_line_table(d, s);
  return true;
}

bool coff_read_line_table(tarn_descriptor *d, tarn_section *section) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  TARN_ASSERT(section->line_numbers == nullptr);
  section->line_numbers = nullptr;
  unsigned count = section->line_count;
  // Computed in 64 bits and tested before it is narrowed, so that a large count cannot wrap to a
  // small read.
  uint64_t size = uint64_t(count) * backend.line_size;
  if (size > 0xffffffffu) return false;
  void *raw = coff_read_block(d, section->line_file_position, static_cast<uint32_t>(size));
  if (!raw) return false;
  // One record more than the file has, for the end mark written after the loop.
  auto records =
      static_cast<tarn_line_record *>(tarn_pool_zalloc(d, (uint64_t(count) + 1) * sizeof(tarn_line_record)));
  if (!records) return false;
  tarn_reader all(raw, size, true);
  for (unsigned i = 0; i < count; ++i) {
    coff_line_entry entry;
    backend.decode_line(d, all.bytes_at(size_t(i) * backend.line_size, backend.line_size), &entry);
    records[i].line = entry.line;
    // A line other than 0 comes with an address, which is made relative to the section as symbol
    // values are.
    if (entry.line != 0) {
      records[i].u.offset = entry.address_or_index - section->vma;
      continue;
    }
    // Taken as signed, so that an index with the top bit set shows up as negative and is caught by
    // the range test.
    auto index = static_cast<int32_t>(entry.address_or_index);
    bool warned = false;
    if (index < 0 || uint32_t(index) >= r->entry_count) {
      tarn_current_error_handler()(_("%s: warning: illegal symbol index %ld in line numbers"),
                                   tarn_file_display_name(d), static_cast<long>(index));
      // A bad index falls back to entry 0 so that the rest of the table can be read. The warned
      // flag then suppresses the duplicate message, which would be a result of this substitution
      // rather than of the input.
      index = 0;
      warned = true;
    }
    // An index that is not the start of a symbol names none.
    if (r->symbol_map[index] == COFF_NO_SYMBOL) {
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return false;
    }
    coff_symbol_record *c = r->entry_table[index].u.symbol.symbol;
    records[i].u.symbol = &c->symbol;
    if (c->lines && !warned)
      tarn_current_error_handler()(_("%s: warning: duplicate line number information for `%s'"),
                                   tarn_file_display_name(d), c->symbol.name);
    // When two groups name the same symbol, the later one replaces the earlier.
    c->lines = &records[i];
  }
  records[count].line = 0;
  // Stored after the whole table has been decoded, so an error above leaves the section without
  // line numbers rather than with half of them.
  section->line_numbers = records;
  return true;
}

// --- relocations -------------------------------------------------------------------------

long coff_reloc_array_size(tarn_descriptor *d, tarn_section *section) {
  // Gives the bytes a caller needs for coff_fill_reloc_array, with one slot for the closing null:
  // 3 relocations and 8-byte pointers need 32 bytes. Descriptors that are not objects are refused
  // with -1.
  if (d->format != TARN_FORMAT_OBJECT) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  return (long(section->reloc_count) + 1) * long(sizeof(tarn_reloc_entry *));
}

namespace {

bool coff_read_canonical_relocs(tarn_descriptor *d, tarn_section *section,
                                tarn_symbol **symbols) {
  // Relocations decoded earlier are kept on the section and used again, so the symbols argument
  // has an effect on the first call alone.
  if (section->relocations || section->reloc_count == 0) return true;
  // The symbols come first, since raw indices can be resolved only through the map this call
  // builds.
  if (!coff_read_canonical_symbols(d)) return false;
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  unsigned count = section->reloc_count;
  uint64_t size = uint64_t(count) * backend.reloc_size;
  if (size > 0xffffffffu) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  void *raw = coff_read_block(d, section->reloc_file_position, static_cast<uint32_t>(size));
  if (!raw) return false;
  auto entries =
      static_cast<tarn_reloc_entry *>(tarn_pool_zalloc(d, uint64_t(count) * sizeof(tarn_reloc_entry)));
  if (!entries) return false;
  tarn_reader all(raw, size, true);
  for (unsigned i = 0; i < count; ++i) {
    coff_reloc reloc;
    backend.decode_reloc(d, all.bytes_at(size_t(i) * backend.reloc_size, backend.reloc_size),
                         &reloc);
    tarn_reloc_entry &entry = entries[i];
    long index = reloc.symbol_index;
    // An index of -1 stands for no symbol and is tied to the absolute section's symbol, so that
    // users of the entry need no special case.
    if (index == -1) {
      entry.symbol_ref = tarn_absolute_section.symbol_ref;
    } else if (index < 0 || uint64_t(index) >= r->entry_table_size ||
               uint64_t(index) >= r->entry_count) {
      // An index outside the table is reported and treated as absolute, and reading goes on. An
      // index that falls inside a symbol, tested below, fails the whole section.
      tarn_current_error_handler()(_("%s: warning: illegal symbol index %ld in relocs"),
                                   tarn_file_display_name(d), index);
      entry.symbol_ref = tarn_absolute_section.symbol_ref;
    } else {
      // Raw indices count auxiliary entries and canonical ones do not. The caller's array must
      // therefore be in canonical order, with symbol k in slot k.
      uint32_t k = r->symbol_map ? r->symbol_map[index] : COFF_NO_SYMBOL;
      // An index inside a symbol's auxiliary entries names no symbol.
      if (k == COFF_NO_SYMBOL || !symbols) {
        tarn_record_error(TARN_ERR_WRONG_FORMAT);
        return false;
      }
      entry.symbol_ref = &symbols[k];
    }
    tarn_symbol *symbol = *entry.symbol_ref;
    coff_symbol_record *c = nullptr;
    // A slot of the caller's array may hold a symbol of another descriptor. The file's own record
    // is then found by the slot's position, which is the canonical index.
    if (symbol && symbol->owner != d && entry.symbol_ref != tarn_absolute_section.symbol_ref) {
      c = &r->symbols[entry.symbol_ref - symbols];
    } else {
      c = coff_symbol_of(d, symbol);
    }
    entry.addend = 0;
    // The field in the section already holds the symbol's address. The addend takes that address
    // off again, so that adding the final address leaves just the move: with a section at 0x100
    // and a symbol at offset 0x20 the addend is -0x120. Undefined symbols have no address in the
    // field, so theirs stays 0.
    if (c && c->entry && c->entry->u.symbol.section_number != 0 && symbol &&
        symbol->owner == d && symbol->section)
      entry.addend = 0u - (symbol->section->vma + symbol->value);
    // The file holds an address, and the canonical entry an offset in the section.
    // coff_write_relocs adds the section's address back.
    entry.address = reloc.address - section->vma;
    xcoff_rtype2howto(&entry, &reloc);
    // A type without a description cannot be applied, so the read fails and the section keeps no
    // relocations at all.
    if (!entry.howto) {
      tarn_current_error_handler()(_("%s: illegal relocation type %d at address 0x%lx"),
                                   tarn_file_display_name(d), reloc.type,
                                   static_cast<unsigned long>(reloc.address));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
  }
  section->relocations = entries;
  return true;
}

}  // namespace

// Fills the caller's array with pointers to the section's own records, which are not copied, and
// closes it with null. The array must have the size given by coff_reloc_array_size. Returns the
// count, or -1 on failure.
long coff_fill_reloc_array(tarn_descriptor *d, tarn_section *section, tarn_reloc_entry **array,
                           tarn_symbol **symbols) {
  if (!coff_read_canonical_relocs(d, section, symbols)) return -1;
  for (unsigned i = 0; i < section->reloc_count; ++i) array[i] = &section->relocations[i];
  array[section->reloc_count] = nullptr;
  return section->reloc_count;
}

// Writes the output relocations of each section at the position already laid out. It must run
// after the symbols have been written, because it takes their output indices from user_data. On
// the way it may replace the symbol of a relocation by a written one that stands for the same
// place.
bool coff_write_relocs(tarn_descriptor *d, unsigned first_undefined) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  // The symbols that have an output index. For the others, user_data holds a marker that must not
  // be used as an index.
  std::unordered_set<const tarn_symbol *> written;
  for (int i = 0; i < d->symbol_count; ++i)
    if (reinterpret_cast<uintptr_t>(d->symbols[i]->user_data) != COFF_UNWRITTEN_SYMBOL)
      written.insert(d->symbols[i]);
  // A symbol of another descriptor becomes the first output symbol of its
  // name from the undefined ones on.
  std::unordered_map<std::string_view, int> undefined_by_name;
  // emplace keeps the entry already there, so of several symbols with one name the first wins.
  for (int j = static_cast<int>(first_undefined); j < d->symbol_count; ++j)
    if (d->symbols[j]->name) undefined_by_name.emplace(d->symbols[j]->name, j);
  // A relocation against an input section's own symbol (a reference to a
  // local label, as ELF writes it) uses the written symbol of that section,
  // the first in table order.
  auto output_of = [](const tarn_section *s) { return s->output_section ? s->output_section : s; };
  // Keyed by output section, since several input sections may end up in one and each reference has
  // to find the same symbol.
  std::unordered_map<const tarn_section *, tarn_symbol *> section_symbols;
  for (int i = 0; i < d->symbol_count; ++i) {
    tarn_symbol *symbol = d->symbols[i];
    if (written.count(symbol) && (symbol->flags & TARN_SYM_SECTION) && symbol->section)
      section_symbols.emplace(output_of(symbol->section), symbol);
  }
  // A reference into a converted section cut into csects names the csect
  // that holds its target, whose move the link gives the field.
  coff_csect_starts split = coff_split_csects(d);
  // Symbols that are themselves the head of a csect, leaving out plain section symbols. References
  // to them keep their name below, whatever the addend.
  std::unordered_set<const tarn_symbol *> own_csects;
  for (const auto &[section, list] : split)
    for (const auto &piece : list)
      if (!(piece.second->flags & TARN_SYM_SECTION)) own_csects.insert(piece.second);
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (s->reloc_count == 0 || !s->output_relocations) continue;
    // One seek is enough for each section, as its relocations are written one after another.
    if (tarn_io_seek(d, s->reloc_file_position, SEEK_SET) != 0) return false;
    for (unsigned i = 0; i < s->reloc_count; ++i) {
      tarn_reloc_entry *q = s->output_relocations[i];
      coff_reloc out{};
      tarn_symbol **ref = q->symbol_ref;
      if (ref && *ref && (*ref)->owner != d && (*ref)->name) {
        auto found = undefined_by_name.find((*ref)->name);
        // The relocation itself is changed too, so the entry refers to this output's symbol from
        // here on.
        if (found != undefined_by_name.end()) q->symbol_ref = ref = &d->symbols[found->second];
      }
      out.address = q->address + s->vma;
      if (ref && *ref) {
        tarn_symbol *symbol = *ref;
        // The counterpart of the -1 case in coff_read_canonical_relocs.
        if (tarn_is_absolute_section(symbol->section) && (symbol->flags & TARN_SYM_SECTION)) {
          out.symbol_index = -1;
        } else {
          // Section symbols are often left out of the output; the written symbol for the same
          // output section takes their place. If there is none, the test for unwritten symbols
          // below refuses the relocation.
          if (!written.count(symbol) && (symbol->flags & TARN_SYM_SECTION) && symbol->section) {
            auto found = section_symbols.find(output_of(symbol->section));
            if (found != section_symbols.end()) symbol = found->second;
          }
          // A symbol that is a csect of its own is named itself whatever its
          // addend, as the reference to a global is to whichever definition
          // wins.
          if (symbol->section && !tarn_is_standard_section(symbol->section) &&
              !own_csects.count(symbol)) {
            // Within this block, out is the output section and hides the relocation record of the
            // same name.
            const tarn_section *out = output_of(symbol->section);
            // The offset of the target in the output section, addend included. A symbol at 0x1020
            // with addend 0x10 in a section at 0x1000 gives 0x30; with csects starting at 0 and
            // 0x28, the second one holds it, though the symbol itself lies in the first.
            uint32_t target = coff_foreign_symbol_value(symbol) - out->vma + uint32_t(q->addend);
            if (tarn_symbol *holder = coff_csect_at(split, out, target)) symbol = holder;
          }
          // A relocation whose symbol was not written cannot be expressed.
          if (!written.count(symbol)) {
            tarn_current_error_handler()(
                _("%s: %s+0x%lx: symbol `%s' required but not present"),
                tarn_file_display_name(d), s->name, static_cast<unsigned long>(q->address),
                symbol->name ? symbol->name : "");
            tarn_record_error(TARN_ERR_BAD_VALUE);
            return false;
          }
          auto index = reinterpret_cast<uintptr_t>(symbol->user_data);
          // A last range test before the index is narrowed to 32 bits and put in the file.
          if (index >= r->entry_table_size) {
            tarn_record_error(TARN_ERR_BAD_VALUE);
            return false;
          }
          out.symbol_index = static_cast<int32_t>(index);
        }
      }
      // A relocation description of another format is replaced by the XCOFF one that does the
      // same. Without a counterpart the write fails, since dropping the relocation would change
      // the program silently.
      const tarn_reloc_howto *howto = xcoff_row_of_howto(q->howto);
      if (!howto) {
        tarn_current_error_handler()(_("%s: %s: relocation %s cannot be written as XCOFF"),
                                     tarn_file_display_name(d), s->name,
                                     q->howto->name ? q->howto->name : "");
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      out.type = static_cast<uint16_t>(howto->type);
      // The size byte holds the field's width less one, with the top bit for a signed overflow
      // check. A signed field of 26 bits gives 25 | 0x80, which is 0x99.
      out.size = static_cast<uint8_t>(howto->bitsize - 1);
      if (howto->complain_on_overflow == TARN_OVERFLOW_SIGNED) out.size |= 0x80;
      unsigned char raw[16];
      backend.encode_reloc(d, &out, raw);
      if (tarn_io_write(raw, backend.reloc_size, d) != backend.reloc_size) return false;
    }
  }
  return true;
}

// --- layout ----------------------------------------------------------------------------------

namespace {

// Rounds up to a multiple of 2 to the given power: 13 with power 2 becomes 16. Results that do not
// fit in 32 bits, and powers above 31, give 0xffffffff rather than wrapping to a small position.
uint32_t align_up(uint64_t value, unsigned power) {
  if (power > 31) return 0xffffffffu;
  uint64_t alignment = uint64_t(1) << power;
  uint64_t aligned = (value + alignment - 1) & ~(alignment - 1);
  return aligned > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(aligned);
}

// Layout and writer both ask this function for the header's size. If they differed, the section
// headers would run into the contents or leave a gap.
bool is_full_header(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  return (d->flags & TARN_EXECUTABLE) || (r && r->full_aux_header);
}

bool is_relocatable_object(const tarn_descriptor *d) {
  if (d->flags & TARN_HAS_RELOCS) return true;
  for (const tarn_section *s = d->sections; s; s = s->next)
    if (s->reloc_count != 0) return true;
  return false;
}

// True when either count is too large for the section header's own field. It is used when space is
// reserved and again when headers are written, so the counts must not change in between.
bool needs_overflow_header(const tarn_descriptor *d, const tarn_section *s) {
  const xcoff_backend &backend = coff_backend(d);
  return backend.reloc_count_overflows(const_cast<tarn_descriptor *>(d), s->reloc_count) ||
         backend.line_count_overflows(const_cast<tarn_descriptor *>(d), s->line_count);
}

// The ".debug" section that long names of debugging storage classes need.
// A copy sets the section's size to its input's and writes those bytes,
// short names and all; the long names are then placed over them from the
// start, so the section keeps the larger of the two sizes.
bool size_debug_section(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  uint64_t total = 0;
  for (int i = 0; i < d->symbol_count; ++i) {
    coff_symbol_record *c = coff_symbol_of(d, d->symbols[i]);
    if (!c || !c->entry) continue;
    const char *name = c->symbol.name ? c->symbol.name : "";
    size_t length = strlen(name);
    // Names of up to eight characters fit in the symbol entry and take no room here, unless the
    // backend forces them out. With a prefix of 2 bytes, a name of 12 characters adds 2 + 12 + 1 =
    // 15.
    if (backend.name_in_debug(d, &c->entry->u.symbol) &&
        (length > 8 || backend.force_names_to_string_table))
      total += backend.debug_string_prefix_length + length + 1;
  }
  // Without such names no section is made, so an ordinary output gets no empty ".debug".
  if (total == 0) return true;
  if (total > 0xffffffffu) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  tarn_section *debug = tarn_find_section(d, ".debug");
  if (!debug) debug = tarn_make_section(d, ".debug");
  if (!debug) return false;
  if (total > debug->raw_size) debug->raw_size = static_cast<uint32_t>(total);
  debug->flags |= TARN_SEC_HAS_CONTENTS;
  return true;
}

}  // namespace

// Gives each section with contents its file position: headers first, then contents in section
// order, then the aligned base for relocations. Besides positions it changes raw sizes, section
// numbers and possibly the executable flag, so it is meant to run once, before the first contents
// are written.
bool coff_compute_section_file_positions(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  if (!r) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  uint64_t position = backend.file_header_size;
  // Must come before the sections are counted, because it may add ".debug", which needs a header
  // and a number of its own.
  if (d->symbol_count > 0 && !size_debug_section(d)) return false;
  // An entry alone makes an executable of an image without relocations (a
  // conversion from a hex or binary file); an object keeps its relocations
  // and stays an object, whatever entry a link or a copy gives it.
  if (d->start_address != 0 && !is_relocatable_object(d)) d->flags |= TARN_EXECUTABLE;
  position += is_full_header(d) ? backend.aux_header_size : backend.small_aux_header_size;
  int number = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    position += backend.section_header_size;
    // An overflow header takes space but no number, so output_index keeps counting the real
    // sections from 1.
    if (needs_overflow_header(d, s)) position += backend.section_header_size;
    s->output_index = ++number;
  }
  bool executable = (d->flags & TARN_EXECUTABLE) != 0;
  bool last_grew = false;
  for (tarn_section *s = d->sections; s; s = s->next) {
    // Sections without contents take no room in the file and get no position here.
    if (!(s->flags & TARN_SEC_HAS_CONTENTS)) continue;
    if (s->alignment_power > 31) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    uint32_t alignment = 1u << s->alignment_power;
    // In an executable the file position and the address must agree modulo the alignment, so that
    // the file can be mapped. With alignment 16, position 0x1a4 is first rounded to 0x1b0; an
    // address of 0x1008 leaves a remainder of 8, which moves the position to 0x1b8.
    if (executable && (strcmp(s->name, ".text") == 0 || strcmp(s->name, ".data") == 0)) {
      position = align_up(position, s->alignment_power);
      uint32_t remainder = (s->vma - static_cast<uint32_t>(position)) % alignment;
      if (remainder != 0) position += alignment - remainder;
    }
    s->file_position = static_cast<uint32_t>(position);
    position += s->raw_size;
    uint32_t old_size = s->raw_size;
    // An executable pads until the end position is aligned, and an object until the size is a
    // multiple of the alignment: 10 bytes with power 2 become 12. The padding is counted in
    // raw_size either way.
    if (executable) {
      uint32_t aligned = align_up(position, s->alignment_power);
      s->raw_size += static_cast<uint32_t>(aligned - position);
      position = aligned;
    } else {
      s->raw_size = align_up(s->raw_size, s->alignment_power);
      position += s->raw_size - old_size;
    }
    // Overwritten on each pass, so after the loop it speaks of the last section with contents.
    last_grew = s->raw_size != old_size;
    if (position > 0xffffffffu) {
      tarn_record_error(TARN_ERR_TOO_BIG);
      return false;
    }
  }
  // Nothing else need be written after the last section, so its padding would be missing from the
  // file. Writing the final byte makes the file reach its full length.
  if (last_grew) {
    unsigned char zero = 0;
    if (tarn_io_seek(d, static_cast<long>(position - 1), SEEK_SET) != 0 ||
        tarn_io_write(&zero, 1, d) != 1)
      return false;
  }
  // Relocations begin at a multiple of 8, even after contents that end unaligned.
  r->relocation_base = align_up(position, 3);
  // The callers test this flag before computing the layout, so positions already used for written
  // contents are not moved.
  d->output_begun = true;
  return true;
}

namespace {

// A relocation of another format whose addend lives only in the entry (an
// ELF RELA one) keeps nothing of it in XCOFF, whose relocations hold none.
// Its field gets what it stands for in this object's own addresses: the
// written symbol's value plus the addend, less the place for a pc-relative
// one; a link adds the symbol's move to what the field holds.
bool holds_addend_in_entry(const tarn_reloc_howto *howto) {
  // Recognizes such a relocation by its masks: the field is written (dst_mask) but not read
  // (src_mask). An XCOFF row that is the howto itself means the relocation is native and its field
  // already holds the value.
  return howto && !howto->partial_inplace && howto->src_mask == 0 && howto->dst_mask != 0 &&
         xcoff_row_of_howto(howto) != nullptr && xcoff_row_of_howto(howto) != howto;
}

// Puts those values into the part [offset, offset + count) of the section
// that bytes holds. A field the part cuts gets its bytes in the part: the
// value replaces the field's bits, so each byte is settled alone.
void place_entry_addends(tarn_descriptor *d, tarn_section *section, unsigned char *bytes,
                         uint32_t offset, uint32_t count) {
  for (unsigned i = 0; i < section->reloc_count; ++i) {
    tarn_reloc_entry *q = section->output_relocations[i];
    if (!holds_addend_in_entry(q->howto)) continue;
    unsigned size = tarn_get_reloc_size(q->howto);
    // A field that does not lie wholly inside the section is passed over.
    if (!_tarn_reloc_field_fits(q->howto, q->address, 1, section->raw_size)) continue;
    uint64_t start = q->address, end = start + size;
    // Both ranges are half-open. For a part of 0x10 bytes at offset 0x100, a 4-byte field at 0xfe
    // covers 0xfe to 0x101 and is handled, while one at 0xfc ends at 0x100 and is not.
    if (end <= offset || start >= uint64_t(offset) + count) continue;
    const tarn_symbol *symbol = q->symbol_ref ? *q->symbol_ref : nullptr;
    uint32_t value = (symbol ? coff_foreign_symbol_value(symbol) : 0) + q->addend;
    // The section's address is taken off in any case, and the offset of the field just when the
    // howto asks for it.
    if (q->howto->pc_relative)
      value -= section->vma + (q->howto->pcrel_offset ? q->address : 0);
    // Bytes outside the given part count as zero here and are not copied back, so the write that
    // covers the other part settles them.
    unsigned char field[4] = {};
    for (uint64_t k = start; k < end; ++k)
      if (k >= offset && k < uint64_t(offset) + count) field[k - start] = bytes[k - offset];
    // A branch field keeps the low bits of a value it cannot hold: adding
    // the move to them gives the right low bits, and the link judges
    // whether the branch it ends with reaches.
    _tarn_relocate_contents(q->howto, d, value, field);
    for (uint64_t k = start; k < end; ++k)
      if (k >= offset && k < uint64_t(offset) + count) bytes[k - offset] = field[k - start];
  }
}

}  // namespace

// Writes part of a section's contents, computing the layout on the first call. From then on, sizes
// and header kind are fixed. The caller's buffer is left unchanged; when addends have to go into
// fields, a copy is written instead.
bool xcoff_write_section_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                                  uint32_t offset, uint32_t count) {
  if (!d->output_begun && !coff_compute_section_file_positions(d)) return false;
  // Position 0 belongs to the file header, so it marks a section that was given no place. The
  // write is accepted and dropped.
  if (section->file_position == 0) return true;
  // The limit is raw_size after padding, and the sum is made in 64 bits so that it cannot wrap.
  if (uint64_t(offset) + count > section->raw_size) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  if (tarn_io_seek(d, long(section->file_position) + offset, SEEK_SET) != 0) return false;
  if (count == 0) return true;
  std::unique_ptr<unsigned char, decltype(&free)> patched(nullptr, &free);
  // The copy costs time and memory, so it is made only if at least one relocation needs it. The
  // owner declared above frees it on every way out.
  if (section->output_relocations &&
      std::any_of(section->output_relocations, section->output_relocations + section->reloc_count,
                  [](const tarn_reloc_entry *q) { return holds_addend_in_entry(q->howto); })) {
    patched.reset(static_cast<unsigned char *>(tarn_checked_malloc(count)));
    if (!patched) return false;
    memcpy(patched.get(), buffer, count);
    place_entry_addends(d, section, patched.get(), offset, count);
    buffer = patched.get();
  }
  return tarn_io_write(buffer, count, d) == count;
}

// --- architecture and private data -------------------------------------------------------

namespace {

// An output without an architecture (a copy of a format that has none) is
// written for the vector's own, so that the file stays readable.
bool xcoff_output_magic(tarn_descriptor *d, unsigned *magic) {
  tarn_architecture arch = tarn_descriptor_arch(d);
  // The default stands in for an unknown architecture within this check alone; the descriptor is
  // not changed.
  if (arch == TARN_ARCH_UNKNOWN) arch = coff_backend(d).default_arch;
  if (arch != TARN_ARCH_RS6000 && arch != TARN_ARCH_POWERPC) return false;
  TARN_ASSERT(d->target->flavour == TARN_FLAVOUR_XCOFF);
  *magic = coff_backend(d).file_magic;
  return true;
}

// Counts from 1 in list order and returns 0 for a section that is not in the output. It does not
// read output_index, so it works before the layout has numbered the sections.
unsigned section_number_in(tarn_descriptor *d, const tarn_section *section) {
  unsigned number = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    ++number;
    if (s == section) return number;
  }
  return 0;
}

// Carries a section number from input to output by way of the section itself. If the section
// before it was dropped, number 2 becomes 1; a section that has no output gives 0, the number for
// none.
uint16_t translate_section_number(tarn_descriptor *input, tarn_descriptor *output,
                                  uint16_t number) {
  if (number == 0) return 0;
  tarn_section *s = coff_section_by_number(input, number);
  if (tarn_is_standard_section(s) || !s->output_section) return 0;
  return static_cast<uint16_t>(section_number_in(output, s->output_section));
}

}  // namespace

bool xcoff_set_arch_mach(tarn_descriptor *d, tarn_architecture arch, unsigned mach) {
  // The generic call comes first, because xcoff_output_magic reads the architecture back from the
  // descriptor. An unknown one is accepted, as the writer has a default for it.
  if (!tarn_generic_set_arch_mach(d, arch, mach)) return false;
  unsigned magic;
  return arch == TARN_ARCH_UNKNOWN || xcoff_output_magic(d, &magic);
}

bool xcoff_copy_private_data(tarn_descriptor *input, tarn_descriptor *output) {
  // Fields of another target may mean something else, so nothing is copied and the call still
  // succeeds.
  if (input->target != output->target) return true;
  xcoff_object_record *in = xcoff_record(input);
  xcoff_object_record *out = xcoff_record(output);
  if (!in || !out) return true;
  out->full_aux_header = in->full_aux_header;
  out->toc_anchor = in->toc_anchor;
  out->text_align_power = in->text_align_power;
  out->data_align_power = in->data_align_power;
  out->module_type = in->module_type;
  out->cpu_type = in->cpu_type;
  out->max_data = in->max_data;
  out->max_stack = in->max_stack;
  // Section numbers cannot be copied as they are, since the output may have dropped or reordered
  // sections. The sections must have their output_section by now.
  out->toc_section_number = translate_section_number(input, output, in->toc_section_number);
  out->entry_section_number = translate_section_number(input, output, in->entry_section_number);
  return true;
}

bool xcoff_copy_private_section_data(tarn_descriptor *input, tarn_section *input_section,
                                     tarn_descriptor *output, tarn_section *output_section) {
  if (input->target->flavour != TARN_FLAVOUR_XCOFF ||
      output->target->flavour != TARN_FLAVOUR_XCOFF)
    return true;
  // The kind of auxiliary header fixes where the contents start, and the
  // first contents written fix the layout: it comes with the sections, not
  // with the descriptor's data copied after the contents.
  xcoff_object_record *in_file = xcoff_record(input);
  // Once output has begun, the space for the headers is fixed, and a change of header kind would
  // no longer match it.
  xcoff_object_record *out_file = xcoff_record(output);
  if (in_file && out_file && !output->output_begun)
    out_file->full_aux_header = in_file->full_aux_header;
  auto in = static_cast<coff_section_record *>(input_section->private_data);
  // Without a type word from an input file there is nothing to keep, and section_type derives one
  // from name and flags.
  if (!in || !in->has_input_type) return true;
  coff_section_record *out = coff_section_record_of(output, output_section);
  if (!out) return false;
  out->input_type = in->input_type;
  out->has_input_type = true;
  return true;
}

// --- the object writer ---------------------------------------------------------------------

namespace {

uint32_t section_type(tarn_section *s) {
  auto record = static_cast<coff_section_record *>(s->private_data);
  // A section copied from XCOFF keeps the type word it was read with.
  if (record && record->has_input_type) return record->input_type;
  return xcoff_section_type_from_flags(s->name, s->flags);
}

// Writes the ordinary headers in section order, then the overflow headers behind all of them, so
// that section numbers match header positions. The count it gives includes both kinds and goes
// into the file header.
bool write_section_headers(tarn_descriptor *d, unsigned *header_count) {
  const xcoff_backend &backend = coff_backend(d);
  unsigned char raw[64];
  for (tarn_section *s = d->sections; s; s = s->next) {
    coff_section_header h{};
    // Fills the name field with zeros when the name is short and leaves out the terminator when
    // the name takes up the whole field.
    strncpy(h.name, s->name, sizeof h.name);
    h.physical_address = s->lma;
    h.virtual_address = s->vma;
    h.size = s->raw_size;
    if (s->raw_size != 0 && (s->flags & (TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS)))
      h.contents_position = s->file_position;
    h.reloc_position = s->reloc_file_position;
    h.line_position = s->line_file_position;
    h.reloc_count = s->reloc_count;
    h.line_count = s->line_count;
    // Both counts get the mark even if one alone is too large, because the overflow header then
    // supplies both.
    if (needs_overflow_header(d, s)) h.reloc_count = h.line_count = XCOFF_COUNT_OVERFLOW;
    h.type = section_type(s);
    if (backend.encode_section_header(d, &h, raw) == 0 ||
        tarn_io_write(raw, backend.section_header_size, d) != backend.section_header_size)
      return false;
    ++*header_count;
  }
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (!needs_overflow_header(d, s)) continue;
    // An overflow header uses the fields in another sense: the two addresses hold the true counts,
    // and both count fields hold the number of the section it belongs to. Section 2 with 70000
    // relocations and no lines gives addresses 70000 and 0 and counts of 2.
    coff_section_header h{};
    strncpy(h.name, s->name, sizeof h.name);
    h.physical_address = s->reloc_count;
    h.virtual_address = s->line_count;
    h.reloc_position = s->reloc_file_position;
    h.line_position = s->line_file_position;
    h.reloc_count = h.line_count = static_cast<uint32_t>(s->output_index);
    h.type = STYP_OVRFLO;
    if (backend.encode_section_header(d, &h, raw) == 0 ||
        tarn_io_write(raw, backend.section_header_size, d) != backend.section_header_size)
      return false;
    ++*header_count;
  }
  return true;
}

uint16_t cpu_type_of(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  // A value of -1 means that none was set. A value copied from an input file wins over one derived
  // from the architecture.
  if (r->cpu_type != -1) return static_cast<uint16_t>(r->cpu_type);
  tarn_architecture arch = tarn_descriptor_arch(d);
  unsigned mach = tarn_descriptor_mach(d);
  if (arch == TARN_ARCH_UNKNOWN) {
    arch = coff_backend(d).default_arch;
    mach = coff_backend(d).default_mach;
  }
  switch (arch) {
    case TARN_ARCH_RS6000: return 4;
    case TARN_ARCH_POWERPC: return mach == TARN_MACH_PPC ? 3 : 1;
    default: TARN_FATAL();
  }
}

}  // namespace

namespace {

// Where the symbol table starts, and whether any section has relocations or lines. It is filled by
// place_relocs_and_lines or, for a linked layout, from positions that are already set.
struct output_positions {
  uint32_t symbols = 0;
  bool any_relocs = false;
  bool any_lines = false;
};

// Relocations of all sections follow the contents, line numbers follow
// the relocations, the symbol table follows the line numbers.
bool place_relocs_and_lines(tarn_descriptor *d, uint64_t line_bytes, output_positions *out) {
  const xcoff_backend &backend = coff_backend(d);
  uint64_t reloc_position = xcoff_record(d)->relocation_base;
  uint64_t total_relocs = 0;
  // The total is needed before any line position can be given. With a base of 0x200 and 3 and 1
  // relocations of 10 bytes, the relocations start at 0x200 and 0x21e and the line numbers at
  // 0x228.
  for (tarn_section *s = d->sections; s; s = s->next) total_relocs += s->reloc_count;
  uint64_t line_position = reloc_position + total_relocs * backend.reloc_size;
  uint64_t symbols_position = line_position + line_bytes;
  // The symbol table comes last of the three, so this one test covers the narrowing of all the
  // positions assigned below.
  if (symbols_position > 0xffffffffu) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  out->symbols = static_cast<uint32_t>(symbols_position);
  for (tarn_section *s = d->sections; s; s = s->next) {
    // A section without relocations gets 0 rather than the running position, and the same holds
    // for line numbers.
    s->reloc_file_position = 0;
    if (s->reloc_count) {
      s->reloc_file_position = static_cast<uint32_t>(reloc_position);
      reloc_position += uint64_t(s->reloc_count) * backend.reloc_size;
      out->any_relocs = true;
    }
    s->line_file_position = 0;
    if (s->line_count) {
      s->line_file_position = static_cast<uint32_t>(line_position);
      coff_section_record *record = coff_section_record_of(d, s);
      if (!record) return false;
      record->line_cursor = static_cast<uint32_t>(line_position);
      line_position += uint64_t(s->line_count) * backend.line_size;
      out->any_lines = true;
    }
  }
  return true;
}

coff_file_header file_header_for(tarn_descriptor *d, unsigned header_count, bool full,
                                 const output_positions &positions) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  coff_file_header file{};
  unsigned magic = 0;
  if (!xcoff_output_magic(d, &magic)) magic = 0;
  file.magic = static_cast<uint16_t>(magic);
  file.section_count = static_cast<uint16_t>(header_count);
  file.entry_count = r->entry_count;
  file.aux_header_size =
      static_cast<uint16_t>(full ? backend.aux_header_size : backend.small_aux_header_size);
  // F_RELFLG and F_LNNO state an absence, so each is set when nothing of its kind was found.
  if (!positions.any_relocs) file.flags |= F_RELFLG;
  if (!positions.any_lines) file.flags |= F_LNNO;
  if (d->flags & TARN_EXECUTABLE) file.flags |= F_EXEC;
  file.flags |= d->target->byte_order == TARN_ENDIAN_LITTLE ? F_AR16WR : F_AR32W;
  if (d->flags & TARN_DYNAMIC) file.flags |= F_SHROBJ;
  tarn_section *loader = tarn_find_section(d, ".loader");
  if (loader && loader->raw_size != 0) file.flags |= F_DYNLOAD;
  // A file with symbols never claims to have no relocations.
  if (r->entry_count != 0) {
    // The table's position is given only when there are symbols; otherwise it stays 0 and F_LSYMS
    // says that they are absent.
    file.symbol_table_position = positions.symbols;
    file.flags &= ~F_RELFLG;
  } else {
    file.flags |= F_LSYMS;
  }
  return file;
}

// A missing section gives 0. The numbers come from the layout, which must have run before.
uint16_t number_of(const tarn_section *s) { return s ? static_cast<uint16_t>(s->output_index) : 0; }

coff_aux_header aux_header_for(tarn_descriptor *d, bool full) {
  xcoff_object_record *r = xcoff_record(d);
  coff_aux_header aux{};
  // Demand paging is tested first, so a file with both flags gets 0x10b.
  aux.magic = (d->flags & TARN_DEMAND_PAGED)     ? 0x10b
              : (d->flags & TARN_READ_ONLY_TEXT) ? 0x108
                                                 : 0x107;
  tarn_section *text = nullptr, *data = nullptr, *bss = nullptr;
  for (tarn_section *s = d->sections; s; s = s->next) {
    // If several sections share a name, the first in the list describes the file.
    if (!text && strcmp(s->name, ".text") == 0) text = s;
    if (!data && strcmp(s->name, ".data") == 0) data = s;
    if (!bss && strcmp(s->name, ".bss") == 0) bss = s;
  }
  for (tarn_section *s : {text, data, bss})
    if (s && (s->state & TARN_SEC_STATE_RELOCATED) && s->owner == d) TARN_FATAL();
  if (text) {
    aux.text_size = text->raw_size;
    // An empty section reports start 0, whatever its address.
    aux.text_start = text->raw_size ? text->vma : 0;
  }
  if (data) {
    aux.data_size = data->raw_size;
    aux.data_start = data->raw_size ? data->vma : 0;
  }
  if (bss) {
    aux.bss_size = bss->raw_size;
    // The data start is lowered when ".bss" lies below it. If it is 0 because ".data" is empty, no
    // address is lower and it stays 0.
    if (aux.bss_size != 0 && bss->vma < aux.data_start) aux.data_start = bss->vma;
  }
  aux.entry = d->start_address;
  // The short header ends with the fields above. The rest keeps the zeros it was initialized with.
  if (!full) return aux;
  aux.version = 1;
  aux.entry_section = r->entry_section_number;
  // Without an entry section the address means nothing, and all bits set says that there is no
  // entry point.
  if (aux.entry_section == 0) aux.entry = 0xffffffff;
  aux.text_section = number_of(text);
  aux.data_section = number_of(data);
  aux.text_align_power = text ? static_cast<uint16_t>(text->alignment_power) : 0;
  aux.data_align_power = data ? static_cast<uint16_t>(data->alignment_power) : 0;
  aux.loader_section = number_of(tarn_find_section(d, ".loader"));
  aux.bss_section = number_of(bss);
  aux.toc_anchor = r->toc_anchor;
  aux.toc_section = r->toc_section_number;
  aux.module_type = r->module_type;
  aux.max_stack = r->max_stack;
  aux.max_data = r->max_data;
  aux.cpu_type = cpu_type_of(d);
  return aux;
}

}  // namespace

namespace {

// XCOFF keeps thread-local storage in csects of classes of its own, which
// a section of another format (an ELF ".tdata") cannot become: such an
// output is refused by the first symbol in the section, or its name.
bool refuse_thread_local(tarn_descriptor *d) {
  // Returns true when the output was refused. The first thread-local section ends the search, and
  // one message is printed for the file.
  for (tarn_section *section = d->sections; section; section = section->next) {
    if (!(section->flags & TARN_SEC_THREAD_LOCAL)) continue;
    const char *name = section->name;
    for (int i = 0; i < d->symbol_count; ++i) {
      const tarn_symbol *symbol = d->symbols[i];
      const tarn_section *in = symbol->section;
      // Symbols may still belong to input sections, so they are compared by the output section
      // they go to. Section symbols are skipped because their names would not help the user find
      // the variable.
      if (in && (in->output_section ? in->output_section : in) == section &&
          !(symbol->flags & TARN_SYM_SECTION) && symbol->name) {
        name = symbol->name;
        break;
      }
    }
    tarn_current_error_handler()(_("%s: thread-local symbol `%s' cannot be written as XCOFF"),
                                 tarn_file_display_name(d), name ? name : "");
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return true;
  }
  return false;
}

}  // namespace

// Writes all but the section contents. Positions are settled first, then come section headers,
// symbols, line numbers and relocations, and last the file header with the auxiliary header behind
// it. A linked layout brings its own positions, and its symbols, lines and relocations are not
// written here.
bool coff_write_object_contents(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  if (!r) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (refuse_thread_local(d)) return false;
  // A failed write reports the operating system's reason.
  tarn_record_error(TARN_ERR_SYSTEM_CALL);
  uint64_t line_bytes = uint64_t(coff_count_line_entries(d)) * backend.line_size;
  if (!d->output_begun && !coff_compute_section_file_positions(d)) return false;
  output_positions positions;
  // The positions are in place already and must not be computed again; just the two flags for the
  // file header are collected.
  if (r->linked_layout) {
    positions.symbols = r->symbol_table_position;
    for (tarn_section *s = d->sections; s; s = s->next) {
      positions.any_relocs |= s->reloc_count != 0;
      positions.any_lines |= s->line_count != 0;
    }
  } else if (!place_relocs_and_lines(d, line_bytes, &positions)) {
    return false;
  }

  bool full = is_full_header(d);
  size_t aux_size = full ? backend.aux_header_size : backend.small_aux_header_size;
  unsigned header_count = 0;
  if (tarn_io_seek(d, long(backend.file_header_size + aux_size), SEEK_SET) != 0 ||
      !write_section_headers(d, &header_count))
    return false;

  r->symbol_table_position = positions.symbols;
  // The order matters: sorting gives the symbols their places, links are then turned into indices,
  // and the relocations come last because they need the indices of the written symbols.
  if (d->symbol_count > 0 && !r->linked_layout) {
    unsigned first_undefined = 0;
    if (!coff_order_output_symbols(d, &first_undefined)) return false;
    coff_links_to_indices(d);
    if (!coff_write_symbols(d) || !coff_write_line_entries(d) ||
        !coff_write_relocs(d, first_undefined))
      return false;
  } else if (!r->linked_layout && !coff_write_relocs(d, 0)) {
    // The section headers count the relocations: without symbols, only
    // those against the absolute section can be written, and any other
    // is refused by name rather than lost.
    return false;
  }

  // The header waits until now because it carries the number of section headers written, overflow
  // headers included.
  coff_file_header file = file_header_for(d, header_count, full, positions);
  coff_aux_header aux = aux_header_for(d, r->full_aux_header);
  unsigned char raw[128];
  // Both headers are written from the start of the file without another seek, filling the space
  // that the section headers were placed behind.
  if (tarn_io_seek(d, 0, SEEK_SET) != 0) return false;
  backend.encode_file_header(d, &file, raw);
  if (tarn_io_write(raw, backend.file_header_size, d) != backend.file_header_size) return false;
  backend.encode_aux_header(d, &aux, raw);
  return tarn_io_write(raw, aux_size, d) == aux_size;
}

// --- the run-time-init object ----------------------------------------------------------

namespace {

// A symbol of the generated object before its name is encoded. Each one gets a single auxiliary
// entry, on which the index arithmetic below depends.
struct rtinit_symbol {
  const char *name;
  int16_t section_number;
  uint8_t storage_class;
  coff_auxent aux;
};

}  // namespace

// Writes a complete small object with one ".data" section, in file order: headers, contents,
// relocations, symbols and strings. Either name may be null, which leaves out its symbol,
// relocation and text. Backends that give no size for the structure are refused.
bool xcoff_build_run_time_init(tarn_descriptor *d, const char *init, const char *fini,
                               bool loader) {
  const xcoff_backend &backend = coff_backend(d);
  if (backend.run_time_init_size == 0) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  // Lengths include the terminator and are 0 for a missing name. With a fixed part of 0x40 bytes,
  // "start" and "stop" add 6 and 5, and 75 is rounded up to 80.
  uint32_t i = init ? static_cast<uint32_t>(strlen(init)) + 1 : 0;
  uint32_t f = fini ? static_cast<uint32_t>(strlen(fini)) + 1 : 0;
  uint32_t data_size = align_up(uint64_t(backend.run_time_init_size) + i + f, 3);

  std::unique_ptr<unsigned char, decltype(&free)> data(
      static_cast<unsigned char *>(tarn_checked_zalloc(data_size)), free);
  if (!data) return false;
  unsigned char *p = data.get();
  if (init) {
    // Offsets within the section link the parts: the word at 4 leads to the entry at 0x10, whose
    // second word, at 0x14, leads to the name at 0x40. The entry's first word is left zero for the
    // relocation made below.
    tarn_put_be32(0x10, p + 4);
    tarn_put_be32(0x40, p + 0x14);
    memcpy(p + 0x40, init, i);
  }
  if (fini) {
    tarn_put_be32(0x28, p + 8);
    // The second name follows the first with its terminator. With "start" it lies at 0x46, and
    // without an init name at 0x40, since i is then 0.
    tarn_put_be32(0x40 + i, p + 0x2c);
    memcpy(p + 0x40 + i, fini, f);
  }
  tarn_put_be32(0x0c, p + 0x0c);

  rtinit_symbol symbols[5];
  unsigned count = 0;
  coff_auxent csect{};
  csect.x.csect.length = data_size;
  csect.x.csect.type_byte = 0x19;  // XTY_SD, aligned to 8
  csect.x.csect.smclass = XMC_RW;
  symbols[count++] = {".data", 1, C_HIDEXT, csect};
  coff_auxent label{};
  // The length is left at 0, which for a label is the symbol index of its csect: entry 0, the
  // ".data" symbol above.
  label.x.csect.type_byte = XTY_LD;
  label.x.csect.smclass = XMC_RW;
  symbols[count++] = {"__rtinit", 1, C_EXT, label};
  int init_index = -1, fini_index = -1, rtld_index = -1;
  if (init) {
    // Every symbol takes two table entries, itself and its auxiliary one, so the index is twice
    // its place. The init symbol is third and gets 4; the next gets 6. Without init, fini gets 4.
    init_index = int(count) * 2;
    // Section 0 and value 0 make this an undefined external, which a link has to resolve.
    symbols[count++] = {init, 0, C_EXT, {}};
  }
  if (fini) {
    fini_index = int(count) * 2;
    symbols[count++] = {fini, 0, C_EXT, {}};
  }
  if (loader) {
    rtld_index = int(count) * 2;
    symbols[count++] = {"__rtld", 0, C_EXT, {}};
  }

  struct pending_reloc {
    uint32_t address;
    int index;
  } relocs[3];
  unsigned reloc_count = 0;
  // Each address is the word that is to receive the symbol's address. An index of -1 means that
  // the symbol was not asked for.
  if (init_index >= 0) relocs[reloc_count++] = {0x10, init_index};
  if (fini_index >= 0) relocs[reloc_count++] = {0x28, fini_index};
  if (rtld_index >= 0) relocs[reloc_count++] = {0, rtld_index};

  // This object has no auxiliary header and one section, so the contents follow the file header
  // and a single section header.
  uint32_t contents_at = backend.file_header_size + backend.section_header_size;
  uint32_t relocs_at = contents_at + data_size;
  uint32_t symbols_at = relocs_at + reloc_count * backend.reloc_size;

  std::string strings;
  unsigned char raw[128];
  coff_file_header file{};
  file.magic = static_cast<uint16_t>(backend.file_magic);
  file.section_count = 1;
  file.symbol_table_position = symbols_at;
  file.entry_count = count * 2;
  coff_section_header h{};
  memcpy(h.name, ".data", 5);
  h.size = data_size;
  h.contents_position = contents_at;
  h.reloc_position = reloc_count ? relocs_at : 0;
  h.reloc_count = reloc_count;
  h.type = STYP_DATA;

  if (tarn_io_seek(d, 0, SEEK_SET) != 0) return false;
  backend.encode_file_header(d, &file, raw);
  // From here on a failure is remembered in ok, and the short-circuit tests skip the writes that
  // would follow.
  bool ok = tarn_io_write(raw, backend.file_header_size, d) == backend.file_header_size;
  backend.encode_section_header(d, &h, raw);
  ok = ok && tarn_io_write(raw, backend.section_header_size, d) == backend.section_header_size;
  ok = ok && tarn_io_write(p, data_size, d) == data_size;
  for (unsigned k = 0; k < reloc_count; ++k) {
    // 31 is the width of a 32-bit field less one, as coff_write_relocs stores it, with the bit for
    // a signed check clear.
    coff_reloc rel{relocs[k].address, relocs[k].index, 31, 0};
    backend.encode_reloc(d, &rel, raw);
    ok = ok && tarn_io_write(raw, backend.reloc_size, d) == backend.reloc_size;
  }
  for (unsigned k = 0; k < count; ++k) {
    coff_syment s{};
    size_t length = strlen(symbols[k].name);
    // Eight characters still fit inline without a terminator, as with "__rtinit". Shorter names
    // are padded by the zeros of the fresh entry.
    if (length <= 8) {
      memcpy(s.name.inline_name, symbols[k].name, length);
    } else {
      // Offsets count from the start of the string table, including its 4-byte length word, so the
      // first long name is at 4. The terminator is copied along with the name.
      s.name.ref.offset = static_cast<uint32_t>(strings.size() + 4);
      strings.append(symbols[k].name, length + 1);
    }
    s.section_number = symbols[k].section_number;
    s.storage_class = symbols[k].storage_class;
    s.aux_count = 1;
    backend.encode_symbol(d, &s, raw);
    ok = ok && tarn_io_write(raw, backend.symbol_size, d) == backend.symbol_size;
    backend.encode_aux_entry(d, &symbols[k].aux, 0, symbols[k].storage_class, 0, 1, raw);
    ok = ok && tarn_io_write(raw, backend.aux_entry_size, d) == backend.aux_entry_size;
  }
  // The length word counts itself as well as the strings. When every name fits inline, no string
  // table is written.
  if (!strings.empty()) {
    d->target->header_put32(static_cast<uint32_t>(strings.size() + 4), raw);
    ok = ok && tarn_io_write(raw, 4, d) == 4 &&
         tarn_io_write(strings.data(), strings.size(), d) == strings.size();
  }
  return ok;
}
