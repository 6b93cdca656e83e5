// Writing a COFF symbol table: the order COFF requires (locals and
// functions first, then global data and common symbols, the undefined ones
// last), the numbering of table entries with the chain of C_FILE entries,
// links turned back into output indices, the choice of inline, string-table
// or ".debug" names, entries made up for foreign symbols, and the
// line-number entries of every section.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarn/coff.h"
#include "tarn/error.h"
#include "tarn/libtarn.h"
#include "tarn/tarnio.h"
#include "tarn/xcofflink.h"

namespace {

bool is_coff_flavour(const tarn_descriptor *d) {
  return d && (d->target->flavour == TARN_FLAVOUR_COFF || d->target->flavour == TARN_FLAVOUR_XCOFF);
}

tarn_section *output_of(tarn_section *s) { return s->output_section ? s->output_section : s; }
const tarn_section *output_of(const tarn_section *s) {
  return s->output_section ? s->output_section : s;
}

// The entry link of an own symbol's table: an index into its owner's table.
coff_table_entry *owner_table(const coff_symbol_record *c) {
  xcoff_object_record *r = xcoff_record(c->symbol.owner);
  return r ? r->entry_table : nullptr;
}

uint32_t write_index_of(const coff_symbol_record *c, uint32_t link) {
  xcoff_object_record *r = xcoff_record(c->symbol.owner);
  if (!r || !r->entry_table || link >= r->entry_count) return link;
  return r->entry_table[link].write_index;
}

// The running state of one symbol-table write.
struct symtab_writer {
  tarn_descriptor *d;
  uint32_t entries = 0;
  uint32_t string_size = 0;  // bytes after the 4-byte length field
  tarn_section *debug = nullptr;
  bool debug_looked_up = false;
  uint32_t debug_size = 0;
  // The csect symbol of each section of a converted object.
  std::unordered_map<const tarn_section *, tarn_symbol *> section_csects;
  coff_csect_starts split_csects;
};

}  // namespace

unsigned coff_count_line_entries(tarn_descriptor *d) {
  unsigned total = 0;
  if (d->symbol_count == 0) {
    for (tarn_section *s = d->sections; s; s = s->next) total += s->line_count;
    return total;
  }
  for (tarn_section *s = d->sections; s; s = s->next) TARN_ASSERT(s->line_count == 0);
  for (int i = 0; i < d->symbol_count; ++i) {
    tarn_symbol *symbol = d->symbols[i];
    if (!is_coff_flavour(symbol->owner) || !symbol->section || !symbol->section->owner) continue;
    coff_symbol_record *c = coff_symbol_of(d, symbol);
    if (!c || !c->lines) continue;
    tarn_section *out = output_of(symbol->section);
    unsigned n = 1;
    for (tarn_line_record *l = c->lines + 1; l->line != 0; ++l) ++n;
    total += n;
    if (!tarn_is_standard_section(out)) out->line_count += n;
  }
  return total;
}

namespace {

// A symbol of another format: it has no table entry of its own.
bool is_foreign(tarn_descriptor *d, tarn_symbol *symbol) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  return !c || !c->entry;
}

// Whether a foreign symbol names an allocated section: in XCOFF the
// section becomes one csect, written under that symbol.
bool names_allocated_section(const tarn_symbol *symbol) {
  tarn_section *section = symbol->section;
  return (symbol->flags & TARN_SYM_SECTION) && section && !tarn_is_absolute_section(section) &&
         !tarn_is_undefined_section(section) && !tarn_is_common_section(section) &&
         (output_of(section)->flags & TARN_SEC_ALLOC);
}

// The csect symbol of each allocated output section of a converted object:
// the first foreign symbol that names the section.
std::unordered_map<const tarn_section *, tarn_symbol *> section_csects(
    tarn_descriptor *d, tarn_symbol *const *symbols, size_t count) {
  std::unordered_map<const tarn_section *, tarn_symbol *> csects;
  for (size_t i = 0; i < count; ++i)
    if (is_foreign(d, symbols[i]) && names_allocated_section(symbols[i]))
      csects.emplace(output_of(symbols[i]->section), symbols[i]);
  return csects;
}

bool is_section_csect(const std::unordered_map<const tarn_section *, tarn_symbol *> &csects,
                      tarn_symbol *symbol) {
  if (!names_allocated_section(symbol)) return false;
  auto found = csects.find(output_of(symbol->section));
  return found != csects.end() && found->second == symbol;
}

// A foreign symbol defined in an allocated section without contents: in
// XCOFF a label there could not be read, so it starts a csect of its own.
// A local does too: left in the csect of a global before it, its bytes
// would go wherever another definition of that global puts them.
bool starts_own_csect(tarn_descriptor *d, tarn_symbol *symbol) {
  const tarn_section *section = symbol->section;
  return is_foreign(d, symbol) &&
         (symbol->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK | TARN_SYM_LOCAL)) &&
         !(symbol->flags & (TARN_SYM_SECTION | TARN_SYM_DEBUGGING)) && section &&
         !tarn_is_standard_section(section) && !tarn_is_common_section(section) &&
         (output_of(section)->flags & (TARN_SEC_ALLOC | TARN_SEC_HAS_CONTENTS)) == TARN_SEC_ALLOC;
}

uint8_t weak_class(tarn_descriptor *d) { return xcoff_record(d)->pe ? 105 : C_AIX_WEAKEXT; }

// The storage class of a foreign symbol's made-up entry.
uint8_t foreign_storage_class(tarn_descriptor *d, tarn_symbol *symbol, bool section_csect) {
  if (section_csect) return C_HIDEXT;
  if (symbol->flags & TARN_SYM_LOCAL) return starts_own_csect(d, symbol) ? C_HIDEXT : C_STAT;
  if (symbol->flags & TARN_SYM_WEAK) return weak_class(d);
  return C_EXT;
}


// Whether a foreign symbol gets a made-up entry: a debugging one (a file
// name) has none, but a section's symbol, which relocations name, is
// written even where its own format counts it as debugging.
bool is_written_foreign(const tarn_symbol *symbol) {
  const tarn_section *section = symbol->section;
  bool section_symbol = (symbol->flags & TARN_SYM_SECTION) && section &&
                        !tarn_is_absolute_section(section);
  return section_symbol || tarn_is_undefined_section(section) || tarn_is_common_section(section) ||
         !(symbol->flags & TARN_SYM_DEBUGGING);
}

// The table entries a foreign symbol takes: its own and a csect entry.
// The numbering and the writing both count through this.
unsigned foreign_entry_count(
    tarn_descriptor *d, const std::unordered_map<const tarn_section *, tarn_symbol *> &csects,
    tarn_symbol *symbol) {
  if (!is_written_foreign(symbol)) return 0;
  uint8_t storage_class = foreign_storage_class(d, symbol, is_section_csect(csects, symbol));
  return xcoff_has_csect_entry(storage_class) ? 2 : 1;
}

// The storage-mapping class of a converted section's csect.
uint8_t section_mapping_class(const tarn_section *section) {
  if (section->flags & TARN_SEC_CODE) return XMC_PR;
  if (!(section->flags & TARN_SEC_HAS_CONTENTS)) return XMC_BS;
  if (section->flags & TARN_SEC_READONLY) return XMC_RO;
  return XMC_RW;
}

uint32_t offset_in_output(const tarn_symbol *symbol) {
  return coff_foreign_symbol_value(symbol) - output_of(symbol->section)->vma;
}

// A converted object keeps its sections whole: each allocated section gets
// its csect symbol (the section's own symbol when it is listed, else a new
// one) just before the first symbol in it, or at the start when none is.
bool with_section_csects(tarn_descriptor *d, std::vector<tarn_symbol *> &all) {
  bool converted = false;
  for (tarn_symbol *symbol : all)
    if (is_foreign(d, symbol) && is_written_foreign(symbol)) converted = true;
  if (!converted) return true;
  auto csects = section_csects(d, all.data(), all.size());
  std::vector<tarn_symbol *> placed;
  for (tarn_section *section = d->sections; section; section = section->next) {
    if (!(section->flags & TARN_SEC_ALLOC) || csects.count(section)) continue;
    tarn_symbol *made = coff_new_symbol(d);
    if (!made) return false;
    made->name = section->name;
    made->section = section;
    made->flags = TARN_SYM_SECTION | TARN_SYM_LOCAL;
    csects.emplace(section, made);
  }
  std::unordered_set<const tarn_symbol *> written;
  auto place = [&](tarn_symbol *symbol) {
    if (written.insert(symbol).second) placed.push_back(symbol);
  };
  std::unordered_set<const tarn_section *> occupied;
  for (tarn_symbol *symbol : all)
    if (symbol->section) occupied.insert(output_of(symbol->section));
  for (tarn_section *section = d->sections; section; section = section->next)
    if (csects.count(section) && !occupied.count(section)) place(csects[section]);
  for (tarn_symbol *symbol : all) {
    if (symbol->section) {
      auto found = csects.find(output_of(symbol->section));
      if (found != csects.end()) place(found->second);
    }
    place(symbol);
  }
  all.swap(placed);
  return true;
}

// The csect symbol that a label (XTY_LD) names as its container, or null.
tarn_symbol *containing_csect(tarn_descriptor *d, tarn_symbol *symbol) {
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  if (!c || !c->entry || c->entry->u.symbol.aux_count == 0) return nullptr;
  const coff_table_entry &csect = c->entry[c->entry->u.symbol.aux_count];
  coff_table_entry *table = owner_table(c);
  const xcoff_object_record *r = xcoff_record(symbol->owner);
  uint32_t link = csect.u.aux.x.csect.length;
  // An index inside another symbol's auxiliary entries names no csect.
  if (!(csect.link_flags & COFF_LINK_CSECT_LENGTH) || !table || link >= r->entry_count ||
      !r->symbol_map || r->symbol_map[link] == COFF_NO_SYMBOL)
    return nullptr;
  coff_symbol_record *container = table[link].u.symbol.symbol;
  return container ? &container->symbol : nullptr;
}

// The output symbols with every label's containing csect, which a label
// names by its index: a csect left out while its labels stay is put back
// just before its first label, so that it precedes all of them.
std::vector<tarn_symbol *> with_containing_csects(tarn_descriptor *d) {
  std::unordered_set<const tarn_symbol *> listed(d->symbols, d->symbols + d->symbol_count);
  std::vector<tarn_symbol *> all;
  all.reserve(size_t(d->symbol_count));
  for (int i = 0; i < d->symbol_count; ++i) {
    tarn_symbol *container = containing_csect(d, d->symbols[i]);
    if (container && listed.insert(container).second) all.push_back(container);
    all.push_back(d->symbols[i]);
  }
  return all;
}

// An own external whose scope a copy changed (weakened, made local) takes
// the class of that scope; its entry is otherwise written as it was read.
void set_output_class(tarn_descriptor *d, const tarn_symbol *s, coff_syment *entry) {
  if (!xcoff_is_external_class(entry->storage_class) || !s->section ||
      tarn_is_undefined_section(s->section) || tarn_is_common_section(s->section))
    return;
  if (!(s->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) && (s->flags & TARN_SYM_LOCAL))
    entry->storage_class = C_HIDEXT;
  else if ((s->flags & TARN_SYM_WEAK) && entry->storage_class == C_EXT)
    entry->storage_class = weak_class(d);
}

}  // namespace

bool coff_order_output_symbols(tarn_descriptor *d, unsigned *first_undefined) {
  std::vector<tarn_symbol *> all = with_containing_csects(d);
  if (!with_section_csects(d, all)) return false;
  int count = static_cast<int>(all.size());
  auto ordered = static_cast<tarn_symbol **>(
      tarn_pool_alloc(d, (uint64_t(count) + 1) * sizeof(tarn_symbol *)));
  if (!ordered) return false;
  int placed = 0;
  auto is_undefined = [](const tarn_symbol *s) { return tarn_is_undefined_section(s->section); };
  auto is_common = [](const tarn_symbol *s) { return tarn_is_common_section(s->section); };
  for (int i = 0; i < count; ++i) {
    tarn_symbol *s = all[i];
    if ((s->flags & TARN_SYM_NOT_AT_END) ||
        (!is_undefined(s) && !is_common(s) &&
         ((s->flags & TARN_SYM_FUNCTION) || !(s->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)))))
      ordered[placed++] = s;
  }
  for (int i = 0; i < count; ++i) {
    tarn_symbol *s = all[i];
    if (!(s->flags & TARN_SYM_NOT_AT_END) && !is_undefined(s) &&
        (is_common(s) || ((s->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) &&
                          !(s->flags & TARN_SYM_FUNCTION))))
      ordered[placed++] = s;
  }
  *first_undefined = static_cast<unsigned>(placed);
  for (int i = 0; i < count; ++i) {
    tarn_symbol *s = all[i];
    if (!(s->flags & TARN_SYM_NOT_AT_END) && is_undefined(s)) ordered[placed++] = s;
  }
  ordered[placed] = nullptr;
  d->symbols = ordered;
  d->symbol_count = placed;

  auto csects = section_csects(d, ordered, size_t(placed));
  uint32_t index = 0;
  coff_syment *last_file = nullptr;
  for (int i = 0; i < placed; ++i) {
    tarn_symbol *s = ordered[i];
    s->user_data = reinterpret_cast<void *>(uintptr_t(i));
    coff_symbol_record *c = coff_symbol_of(d, s);
    if (c && c->entry) {
      coff_syment &entry = c->entry->u.symbol;
      if (entry.storage_class == C_FILE) {
        if (last_file) last_file->value = index;
        last_file = &entry;
      } else {
        coff_set_output_value(d, s, &entry);
        set_output_class(d, s, &entry);
      }
      for (unsigned k = 0; k <= entry.aux_count; ++k) c->entry[k].write_index = index++;
    } else {
      index += foreign_entry_count(d, csects, s);
    }
  }
  xcoff_record(d)->entry_table_size = index;
  return true;
}

uint32_t coff_foreign_symbol_value(const tarn_symbol *symbol) {
  const tarn_section *section = symbol->section;
  if (!section || tarn_is_undefined_section(section) || tarn_is_common_section(section))
    return static_cast<uint32_t>(symbol->value);
  const tarn_section *out = section->output_section ? section->output_section : section;
  return static_cast<uint32_t>(symbol->value + section->output_offset + out->vma);
}

coff_csect_starts coff_split_csects(tarn_descriptor *d) {
  coff_csect_starts starts;
  for (int i = 0; i < d->symbol_count; ++i)
    if (starts_own_csect(d, d->symbols[i]))
      starts[output_of(d->symbols[i]->section)].emplace_back(offset_in_output(d->symbols[i]),
                                                             d->symbols[i]);
  auto csects = section_csects(d, d->symbols, size_t(d->symbol_count));
  for (auto &[section, list] : starts) {
    auto found = csects.find(section);
    if (found != csects.end()) list.emplace_back(0, found->second);
    // The section's csect goes before a global at its start: it is then
    // empty, and the global's csect holds the bytes.
    std::stable_sort(list.begin(), list.end(), [&](const auto &a, const auto &b) {
      if (a.first != b.first) return a.first < b.first;
      return (a.second->flags & TARN_SYM_SECTION) > (b.second->flags & TARN_SYM_SECTION);
    });
  }
  return starts;
}

tarn_symbol *coff_csect_at(const coff_csect_starts &starts, const tarn_section *section,
                           uint32_t offset) {
  auto found = starts.find(section);
  if (found == starts.end()) return nullptr;
  const auto &list = found->second;
  auto below = [](uint32_t value, const auto &piece) { return value < piece.first; };
  auto after = std::upper_bound(list.begin(), list.end(), offset, below);
  return after == list.begin() ? nullptr : std::prev(after)->second;
}

void coff_set_output_value(tarn_descriptor *, tarn_symbol *s, coff_syment *entry) {
  if (tarn_is_common_section(s->section)) {
    entry->section_number = 0;
    entry->value = s->value;
  } else if ((s->flags & TARN_SYM_DEBUGGING) && !(s->flags & TARN_SYM_DEBUGGING_RELOC)) {
    entry->value = s->value;
  } else if (tarn_is_undefined_section(s->section)) {
    entry->section_number = 0;
    entry->value = 0;
  } else if (s->section) {
    tarn_section *out = output_of(s->section);
    entry->section_number = static_cast<int16_t>(out->output_index);
    uint32_t base = entry->storage_class == 20 ? out->lma : out->vma;
    entry->value = s->value + s->section->output_offset + base;
  } else {
    TARN_ASSERT(false);
    entry->section_number = N_ABS;
    entry->value = s->value;
  }
}

void coff_links_to_indices(tarn_descriptor *d) {
  for (int i = 0; i < d->symbol_count; ++i) {
    coff_symbol_record *c = coff_symbol_of(d, d->symbols[i]);
    if (!c || !c->entry || !owner_table(c)) continue;
    coff_table_entry *e = c->entry;
    coff_syment &s = e->u.symbol;
    if (e->link_flags & COFF_LINK_VALUE) s.value = write_index_of(c, s.value);
    if (e->link_flags & COFF_LINE_INDEX) {
      TARN_ASSERT(c->symbol.flags & TARN_SYM_DEBUGGING);
      tarn_section *out = output_of(c->symbol.section);
      s.value = out->line_file_position + s.value * coff_backend(d).line_size;
      c->symbol.section = &tarn_absolute_section;
    }
    e->link_flags = 0;
    for (unsigned k = 1; k <= s.aux_count; ++k) {
      coff_table_entry &a = e[k];
      if (a.link_flags & COFF_LINK_TAG) a.u.aux.x.sym.tag_index = write_index_of(c, a.u.aux.x.sym.tag_index);
      if (a.link_flags & COFF_LINK_END)
        a.u.aux.x.sym.fcnary.function.end_index =
            write_index_of(c, a.u.aux.x.sym.fcnary.function.end_index);
      if (a.link_flags & COFF_LINK_CSECT_LENGTH)
        a.u.aux.x.csect.length = write_index_of(c, a.u.aux.x.csect.length);
      a.link_flags = 0;
    }
  }
}

namespace {

void set_inline(char (&field)[8], const char *name) {
  memset(field, 0, sizeof field);
  memcpy(field, name, strnlen(name, sizeof field));
}

// Places a ".debug" name; false when the section cannot take it.
bool place_debug_name(symtab_writer &w, const char *name, size_t length, uint32_t *offset) {
  const xcoff_backend &backend = coff_backend(w.d);
  if (!w.debug_looked_up) {
    w.debug = tarn_find_section(w.d, ".debug");
    w.debug_looked_up = true;
  }
  unsigned prefix = backend.debug_string_prefix_length;
  if (!w.debug || uint64_t(w.debug_size) + prefix + length + 1 > w.debug->raw_size) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  std::string bytes(prefix, '\0');
  if (prefix == 4)
    w.d->target->put32(static_cast<uint32_t>(length + 1), bytes.data());
  else
    w.d->target->put16(static_cast<uint16_t>(length + 1), bytes.data());
  bytes.append(name, length + 1);
  long here = tarn_io_tell(w.d);
  if (here < 0 ||
      !tarn_set_section_contents(w.d, w.debug, bytes.data(), w.debug_size,
                                 static_cast<uint32_t>(bytes.size())) ||
      tarn_io_seek(w.d, here, SEEK_SET) != 0)
    return false;
  *offset = w.debug_size + prefix;
  w.debug_size += static_cast<uint32_t>(bytes.size());
  return true;
}

bool coff_fix_symbol_name(symtab_writer &w, tarn_symbol *symbol, coff_table_entry *entry) {
  const xcoff_backend &backend = coff_backend(w.d);
  if (!symbol->name) symbol->name = "strange";
  const char *name = symbol->name;
  size_t length = strlen(name);
  coff_syment &s = entry->u.symbol;
  if (s.storage_class == C_FILE && s.aux_count > 0) {
    if (backend.force_names_to_string_table) {
      s.name.ref.zeroes = 0;
      s.name.ref.offset = w.string_size + 4;
      w.string_size += 6;
    } else {
      set_inline(s.name.inline_name, ".file");
    }
    auto &file = entry[1].u.aux.x.file;
    memset(&file, 0, sizeof file);
    if (backend.long_file_names && length > backend.file_name_length) {
      file.offset = w.string_size + 4;
      w.string_size += static_cast<uint32_t>(length + 1);
    } else {
      memcpy(file.inline_name, name, length < 14 ? length : 14);
    }
    return true;
  }
  if (length <= 8 && !backend.force_names_to_string_table) {
    set_inline(s.name.inline_name, name);
    return true;
  }
  if (!backend.name_in_debug(w.d, &s)) {
    s.name.ref.zeroes = 0;
    s.name.ref.offset = w.string_size + 4;
    w.string_size += static_cast<uint32_t>(length + 1);
    return true;
  }
  uint32_t offset = 0;
  if (!place_debug_name(w, name, length, &offset)) return false;
  s.name.ref.zeroes = 0;
  s.name.ref.offset = offset;
  return true;
}

bool coff_emit_symbol(symtab_writer &w, tarn_symbol *symbol, coff_table_entry *entry) {
  const xcoff_backend &backend = coff_backend(w.d);
  coff_syment &s = entry->u.symbol;
  if (s.storage_class == C_FILE) symbol->flags |= TARN_SYM_DEBUGGING;
  if (tarn_is_absolute_section(symbol->section))
    s.section_number = (symbol->flags & TARN_SYM_DEBUGGING) ? N_DEBUG : N_ABS;
  else if (tarn_is_undefined_section(symbol->section) || !symbol->section)
    s.section_number = N_UNDEF;
  else if (!tarn_is_common_section(symbol->section))
    s.section_number = static_cast<int16_t>(output_of(symbol->section)->output_index);
  if (!coff_fix_symbol_name(w, symbol, entry)) return false;
  unsigned char raw[32];
  backend.encode_symbol(w.d, &s, raw);
  if (tarn_io_write(raw, backend.symbol_size, w.d) != backend.symbol_size) return false;
  for (unsigned k = 0; k < s.aux_count; ++k) {
    backend.encode_aux_entry(w.d, &entry[1 + k].u.aux, s.type, s.storage_class, k, s.aux_count,
                             raw);
    if (tarn_io_write(raw, backend.aux_entry_size, w.d) != backend.aux_entry_size) return false;
  }
  symbol->user_data = reinterpret_cast<void *>(uintptr_t(w.entries));
  w.entries += 1 + s.aux_count;
  return true;
}

// The length of a converted csect: up to the next csect's start in its
// section, or the section's end.
uint32_t csect_length(const symtab_writer &w, const tarn_section *out, uint32_t start,
                      const tarn_symbol *symbol) {
  uint32_t end = out->raw_size;
  auto found = w.split_csects.find(out);
  if (found != w.split_csects.end()) {
    const auto &list = found->second;
    auto before = [](const auto &piece, uint32_t value) { return piece.first < value; };
    auto at = std::lower_bound(list.begin(), list.end(), start, before);
    while (at != list.end() && at->second != symbol) ++at;
    if (at != list.end() && ++at != list.end()) end = at->first;
  }
  return end > start ? end - start : 0;
}

// The csect entry of a foreign symbol: an external reference when it is
// undefined, a common csect, a label in its section's csect, or a csect of
// its own without length where the section has none (the absolute one).
coff_auxent foreign_csect_entry(symtab_writer &w, tarn_symbol *symbol, bool section_csect) {
  coff_auxent aux{};
  auto &csect = aux.x.csect;
  tarn_section *section = symbol->section;
  if (!section || tarn_is_undefined_section(section)) {
    csect.type_byte = XTY_ER;
    csect.smclass = (symbol->flags & TARN_SYM_FUNCTION) ? XMC_PR : XMC_UA;
  } else if (tarn_is_common_section(section)) {
    csect.length = static_cast<uint32_t>(symbol->value);
    csect.type_byte = static_cast<uint8_t>(3 << 3 | XTY_CM);
    csect.smclass = XMC_RW;
  } else if (section_csect || starts_own_csect(w.d, symbol)) {
    tarn_section *out = output_of(section);
    uint32_t start = section_csect ? 0 : offset_in_output(symbol);
    csect.length = csect_length(w, out, start, symbol);
    // A csect is aligned as far as its start in the section allows.
    unsigned power = out->alignment_power & 0x1f;
    if (start != 0) power = std::min<unsigned>(power, unsigned(__builtin_ctz(start)));
    csect.type_byte = static_cast<uint8_t>(power << 3 | XTY_SD);
    csect.smclass = section_mapping_class(out);
  } else if (auto found = w.section_csects.find(output_of(section));
             found != w.section_csects.end()) {
    csect.length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found->second->user_data));
    csect.type_byte = XTY_LD;
    csect.smclass = section_mapping_class(output_of(section));
  } else {
    csect.type_byte = XTY_SD;
    csect.smclass =
        tarn_is_absolute_section(section) ? XMC_XO : section_mapping_class(output_of(section));
  }
  return aux;
}

bool coff_emit_foreign_symbol(symtab_writer &w, tarn_symbol *symbol) {
  unsigned count = foreign_entry_count(w.d, w.section_csects, symbol);
  if (count == 0) {
    symbol->name = "";
    symbol->user_data = reinterpret_cast<void *>(COFF_UNWRITTEN_SYMBOL);
    return true;
  }
  coff_table_entry entry[2]{};
  coff_syment &s = entry[0].u.symbol;
  s.value = coff_foreign_symbol_value(symbol);
  bool section_csect = is_section_csect(w.section_csects, symbol);
  if (tarn_is_undefined_section(symbol->section) || tarn_is_common_section(symbol->section)) {
    s.section_number = 0;
  } else if ((symbol->flags & TARN_SYM_SECTION) && symbol->section &&
             !tarn_is_absolute_section(symbol->section)) {
    // Relocations against the section (references to its local labels, as
    // ELF writes them) name this symbol: it stands at the section's start
    // under the section's name.
    tarn_section *out = output_of(symbol->section);
    s.section_number = static_cast<int16_t>(out->output_index);
    symbol->name = out->name;
  } else {
    tarn_section *out = symbol->section ? output_of(symbol->section) : &tarn_absolute_section;
    s.section_number = static_cast<int16_t>(out->output_index);
    if (coff_symbol_of(w.d, symbol)) s.flags = static_cast<uint16_t>(symbol->owner->flags);
  }
  s.storage_class = foreign_storage_class(w.d, symbol, section_csect);
  if (count == 2) {
    s.aux_count = 1;
    entry[1].u.aux = foreign_csect_entry(w, symbol, section_csect);
  }
  return coff_emit_symbol(w, symbol, entry);
}

bool coff_emit_own_symbol(symtab_writer &w, coff_symbol_record *c) {
  tarn_section *section = c->symbol.section;
  if (c->lines && !c->lines_written && section && section->owner) {
    tarn_section *out = output_of(section);
    coff_section_record *record = coff_section_record_of(out->owner, out);
    c->lines[0].u.offset = w.entries;
    // The line pointer goes into a function entry; when the only auxiliary
    // entry is a csect entry the same bytes hold its type and class.
    const coff_syment &s = c->entry->u.symbol;
    bool only_csect = s.aux_count == 1 && xcoff_has_csect_entry(s.storage_class);
    if (s.aux_count > 0 && !only_csect && record)
      c->entry[1].u.aux.x.sym.fcnary.function.line_pointer = record->line_cursor;
    unsigned n = 1;
    for (tarn_line_record *l = c->lines + 1; l->line != 0; ++l, ++n)
      l->u.offset += out->vma + section->output_offset;
    c->lines_written = true;
    if (!tarn_is_standard_section(out) && record)
      record->line_cursor += n * coff_backend(w.d).line_size;
  }
  return coff_emit_symbol(w, &c->symbol, c->entry);
}

// Whether a symbol's name was placed in the string table.
bool name_in_string_table(tarn_descriptor *d, tarn_symbol *symbol) {
  const xcoff_backend &backend = coff_backend(d);
  size_t length = symbol->name ? strlen(symbol->name) : 0;
  coff_symbol_record *c = coff_symbol_of(d, symbol);
  if (!c || !c->entry) return length > 8;
  const coff_syment &s = c->entry->u.symbol;
  if (s.storage_class == C_FILE && s.aux_count > 0) return length > backend.file_name_length;
  if (backend.name_in_debug(d, &s)) return false;
  return length > 8;
}

}  // namespace

bool coff_write_symbols(tarn_descriptor *d) {
  xcoff_object_record *r = xcoff_record(d);
  if (tarn_io_seek(d, r->symbol_table_position, SEEK_SET) != 0) return false;
  symtab_writer w{d};
  w.section_csects = section_csects(d, d->symbols, size_t(d->symbol_count));
  w.split_csects = coff_split_csects(d);
  for (int i = 0; i < d->symbol_count; ++i) {
    tarn_symbol *symbol = d->symbols[i];
    coff_symbol_record *c = coff_symbol_of(d, symbol);
    bool ok = c && c->entry ? coff_emit_own_symbol(w, c) : coff_emit_foreign_symbol(w, symbol);
    if (!ok) return false;
  }
  r->entry_count = w.entries;
  unsigned char raw[4];
  d->target->header_put32(w.string_size + 4, raw);
  if (tarn_io_write(raw, 4, d) != 4) return false;
  if (w.string_size != 0) {
    for (int i = 0; i < d->symbol_count; ++i) {
      tarn_symbol *symbol = d->symbols[i];
      if (!name_in_string_table(d, symbol)) continue;
      size_t size = strlen(symbol->name) + 1;
      if (tarn_io_write(symbol->name, size, d) != size) return false;
    }
  }
  if (w.debug) {
    uint32_t placed = w.debug_size;
    uint32_t alignment = 1u << w.debug->alignment_power;
    TARN_ASSERT(((placed + alignment - 1) & ~(alignment - 1)) <= w.debug->raw_size);
  }
  return true;
}

bool coff_write_line_entries(tarn_descriptor *d) {
  const xcoff_backend &backend = coff_backend(d);
  unsigned char raw[16];
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (s->line_count == 0) continue;
    if (tarn_io_seek(d, s->line_file_position, SEEK_SET) != 0) return false;
    for (int i = 0; i < d->symbol_count; ++i) {
      tarn_symbol *symbol = d->symbols[i];
      if (!symbol->section || output_of(symbol->section) != s || !is_coff_flavour(symbol->owner))
        continue;
      tarn_line_record *lines = symbol->owner->target->get_lineno(symbol->owner, symbol);
      if (!lines) continue;
      coff_line_entry entry{lines[0].u.offset, 0};
      backend.encode_line(d, &entry, raw);
      if (tarn_io_write(raw, backend.line_size, d) != backend.line_size) return false;
      for (tarn_line_record *l = lines + 1; l->line != 0; ++l) {
        entry = {l->u.offset, static_cast<uint16_t>(l->line)};
        backend.encode_line(d, &entry, raw);
        if (tarn_io_write(raw, backend.line_size, d) != backend.line_size) return false;
      }
    }
  }
  return true;
}
