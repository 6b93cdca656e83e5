// The XCOFF final link: lays out the output file, copies every input's kept
// symbols with their indices remapped, moves line numbers, relocates every
// input csect through the XCOFF relocator, writes the loader entries into
// the contents the sizer prepared, the glue code, TOC entries and function
// descriptors the linker made, the remaining globals, the relocations
// sorted by address and the string table.
//
// Without sizing there are no loader contents: the output is then written
// as an object, with no loader entries, and a link that needs imports or
// exports is refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/tarnio.h"
#include "tarn/xcofflink.h"
#include "util/intl.h"

namespace {

constexpr uint8_t C_ESTAT = 144;
constexpr uint8_t C_DECL = 140;
constexpr uint8_t C_STRTAG = 10;
constexpr uint8_t C_UNTAG = 12;
constexpr uint8_t C_ENTAG = 15;
constexpr uint8_t C_DWARF = 112;

// The relocations of one output section while they are built.
struct section_row {
  std::vector<coff_reloc> relocs;
  // Per relocation: the global it names when that global had no output
  // index yet.
  std::vector<xcoff_link_hash_entry *> entries;
  // Relocations against a TOC entry whose input symbol comes later.
  std::vector<std::pair<size_t, xcoff_link_hash_entry *>> toc_relocs;
};

struct final_link_state {
  tarn_link_info *info;
  tarn_descriptor *output;
  xcoff_link_hash_table *table;
  tarn_string_table *strings = nullptr;
  std::vector<section_row> rows;  // by output section target index
  std::vector<uint8_t> symbols;   // the output symbol table, 18 bytes an entry
  long last_file = -1;            // output index of the last C_FILE symbol
  long toc_symbol = -1;           // output index of the TOC anchor
  bool anchor_chosen = false;     // even when its symbol is not written
  bool loader = false;            // the sizer made loader contents
  uint8_t *loader_symbols = nullptr;
  uint8_t *loader_relocs = nullptr;
  uint32_t loader_reloc_index = 0;
  bool failed = false;  // a step of the hash-table walk failed
  // The sizes of the output sections as the link laid them out, before
  // the file layout pads them to their alignment.
  std::unordered_map<const tarn_section *, uint32_t> linked_size;

  long next_index() const { return long(symbols.size() / 18); }
  uint8_t *symbol_at(long index) { return symbols.data() + size_t(index) * 18; }
};

tarn_section *output_of(tarn_section *s) { return s->output_section ? s->output_section : s; }

// The relocation row of an output section; null, with "Bad value", for a
// section that is not in the output's list.
section_row *row_of(final_link_state &st, const tarn_section *os) {
  if (os->owner != st.output || os->output_index <= 0 ||
      size_t(os->output_index) >= st.rows.size()) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  return &st.rows[size_t(os->output_index)];
}
uint32_t output_address(tarn_section *s) {
  return tarn_is_standard_section(s) ? s->vma : output_of(s)->vma + s->output_offset;
}

bool keeps_lines(const tarn_link_info *info) {
  return info->strip == TARN_STRIP_NONE || info->strip == TARN_STRIP_SOME;
}

bool is_function_type(const xcoff_object_record *r, unsigned type) {
  return (type & r->derived_type_mask) == (2u << r->base_type_shift);
}

void append_symbol(final_link_state &st, const coff_syment &s) {
  size_t at = st.symbols.size();
  st.symbols.resize(at + 18);
  coff_backend(st.output).encode_symbol(st.output, &s, st.symbols.data() + at);
}

void append_aux(final_link_state &st, const coff_auxent &a, const coff_syment &s, unsigned i) {
  size_t at = st.symbols.size();
  st.symbols.resize(at + 18);
  coff_backend(st.output).encode_aux_entry(st.output, &a, s.type, s.storage_class, i, s.aux_count,
                                           st.symbols.data() + at);
}

// --- loader entries ---------------------------------------------------------------------

// The loader symbol index of the section a target lies in: 0, 1, 2 for
// ".text", ".data", ".bss"; -1 for another section.
long loader_section_index(tarn_section *s) {
  const char *name = output_of(s)->name;
  if (strcmp(name, ".text") == 0) return 0;
  if (strcmp(name, ".data") == 0) return 1;
  if (strcmp(name, ".bss") == 0) return 2;
  return -1;
}

bool write_loader_reloc(final_link_state &st, uint32_t address, long symbol, const coff_reloc &r,
                        tarn_section *output_section) {
  if (!st.loader) return true;
  const xcoff_backend &backend = coff_backend(st.output);
  if (st.loader_reloc_index >= st.table->loader_header.reloc_count) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  xcoff_loader_reloc lr{address, uint32_t(symbol), uint16_t((r.size << 8) | r.type),
                        int16_t(output_section->output_index)};
  backend.encode_loader_reloc(
      st.output, &lr, st.loader_relocs + size_t(st.loader_reloc_index) * backend.loader_reloc_size);
  ++st.loader_reloc_index;
  return true;
}

// The loader symbol a section-relative loader relocation names, by the
// target's output section; false with the message for another section.
bool section_loader_index(final_link_state &st, tarn_section *target, long *index) {
  *index = loader_section_index(target);
  if (*index >= 0) return true;
  tarn_current_error_handler()(_("%s: loader reloc in unrecognized section `%s'"),
                               tarn_file_display_name(st.output), output_of(target)->name);
  tarn_record_error(TARN_ERR_NONREPRESENTABLE_SECTION);
  return false;
}

// The loader symbol of an entry, filled from its definition.
void write_loader_symbol(final_link_state &st, xcoff_link_hash_entry *h, int16_t section,
                         uint32_t value, uint8_t type, uint8_t smclass, tarn_descriptor *owner) {
  const xcoff_backend &backend = coff_backend(st.output);
  xcoff_loader_symbol *ls = h->loader_symbol;
  ls->value = value;
  ls->section_number = section;
  bool imported = (h->flags & XCOFF_LINK_IMPORTED) ||
                  ((h->flags & XCOFF_LINK_DEFINED_DYNAMIC) && !(h->flags & XCOFF_LINK_DEFINED));
  bool exported = (h->flags & XCOFF_LINK_EXPORTED) ||
                  ((h->flags & XCOFF_LINK_DEFINED) && (h->flags & XCOFF_LINK_DEFINED_DYNAMIC));
  ls->type_byte = type;
  if (imported) ls->type_byte |= LOADER_SYMBOL_IMPORT;
  if (exported) ls->type_byte |= LOADER_SYMBOL_EXPORT;
  if (h->flags & XCOFF_LINK_ENTRY) ls->type_byte |= LOADER_SYMBOL_ENTRY;
  if (h->flags & XCOFF_LINK_RUNTIME_INIT) ls->type_byte = XTY_SD;
  ls->smclass = smclass;
  if (ls->import_file == uint32_t(-1)) {
    ls->import_file = 0;
  } else if (ls->import_file == 0 && imported && owner && xcoff_record(owner) &&
             owner->target->flavour == TARN_FLAVOUR_XCOFF) {
    ls->import_file = xcoff_record(owner)->import_file_id;
  }
  ls->parm_check = 0;
  TARN_ASSERT(h->loader_index >= XCOFF_FIRST_LOADER_SYMBOL);
  if (h->loader_index >= XCOFF_FIRST_LOADER_SYMBOL)
    backend.encode_loader_symbol(
        st.output, ls,
        st.loader_symbols + size_t(h->loader_index - 3) * backend.loader_symbol_size);
  h->loader_symbol = nullptr;  // written
  if ((h->flags & XCOFF_LINK_ENTRY) && xcoff_is_defined(h))
    xcoff_record(st.output)->entry_section_number =
        uint16_t(output_of(h->root.u.defined.section)->output_index);
}

// --- one input ----------------------------------------------------------------------------

struct input_symbol {
  coff_syment s;
  coff_auxent csect{};  // the last auxiliary entry of external and C_HIDEXT symbols
  bool has_csect = false;
};

bool is_toc_anchor(const input_symbol &is) {
  return is.s.storage_class == C_HIDEXT && is.has_csect && is.csect.x.csect.smclass == XMC_TC0;
}

// The end of the TOC: its output section's end, or that of a ".tocbss".
uint32_t toc_end(final_link_state &st, tarn_section *toc) {
  tarn_section *os = output_of(toc);
  auto size = st.linked_size.find(os);
  uint64_t end =
      uint64_t(os->vma) + (size != st.linked_size.end() ? size->second : tarn_section_size(os));
  for (tarn_descriptor *in = st.info->input_list; in; in = in->link_next)
    for (tarn_section *s = in->sections; s; s = s->next)
      if (strcmp(s->name, ".tocbss") == 0 && s->output_section)
        end = std::max<uint64_t>(end, output_address(s) + tarn_section_size(s));
  return uint32_t(end);
}

// The first anchor met is the output's, whether or not its symbol is
// written: every TOC-relative relocation depends on it.
bool choose_toc_anchor(final_link_state &st, tarn_section *csect) {
  uint32_t anchor = output_address(csect);
  uint32_t end = toc_end(st, csect);
  uint32_t distance = end - anchor;
  if (distance > 0x10000) {
    tarn_current_error_handler()(
        _("TOC overflow: 0x%lx > 0x10000; try -mminimal-toc when compiling"),
        static_cast<unsigned long>(distance));
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  // A TOC beyond a signed 16-bit displacement moves its anchor up.
  if (distance > 0x8000) anchor += distance - 0x8000;
  xcoff_object_record *r = xcoff_record(st.output);
  r->toc_anchor = anchor;
  r->toc_section_number = uint16_t(output_of(csect)->output_index);
  st.anchor_chosen = true;
  return true;
}

// named: a relocation of a csect this link writes names the symbol.
bool skipped(final_link_state &st, tarn_descriptor *input, const input_symbol &is,
             tarn_section *csect, xcoff_link_hash_entry *h, const char *name, bool chosen_anchor,
             bool named) {
  const coff_syment &s = is.s;
  tarn_link_info *info = st.info;
  if (!csect) return true;
  if (st.table->gc_done && !tarn_is_standard_section(csect) &&
      !(csect->flags & TARN_SEC_XCOFF_GC_MARK))
    return true;
  if (s.storage_class == C_STAT) return true;
  if (info->strip == TARN_STRIP_ALL) return true;
  // A DWARF symbol names its section, which -S or a script may discard.
  if (s.storage_class == C_DWARF && output_of(csect)->owner != st.output) return true;
  if (is_toc_anchor(is)) return !chosen_anchor;
  uint8_t smtyp = is.csect.x.csect.type_byte & 7;
  if (xcoff_is_external_class(s.storage_class) && h) {
    if (smtyp == XTY_ER && !xcoff_is_undefined(h)) return true;
    if (smtyp == XTY_CM) {
      bool common_here = h->root.kind == TARN_LINK_COMMON && h->root.u.common.record &&
                         h->root.u.common.record->section == csect;
      bool defined_here = xcoff_is_defined(h) && h->root.u.defined.section == csect;
      if (!common_here && !defined_here) return true;
    }
  }
  bool local = !xcoff_is_external_class(s.storage_class) &&
               !(s.storage_class == C_HIDEXT && smtyp == XTY_SD);
  // Discarding every local still keeps those that hold contents (a csect,
  // the symbol of a DWARF section) and those a kept relocation names: the
  // output's relocations, and the next link's reading of its csects, need
  // them.
  bool holds_contents =
      (s.storage_class == C_HIDEXT && (smtyp == XTY_SD || smtyp == XTY_CM)) ||
      s.storage_class == C_DWARF;
  if (info->discard == TARN_DISCARD_ALL && local && !holds_contents && !named) return true;
  if (info->strip == TARN_STRIP_DEBUGGER && s.section_number == N_DEBUG) return true;
  if (!name) return false;  // a ".debug" name: the keep table and local labels do not apply
  if (info->strip == TARN_STRIP_SOME &&
      !(info->keep_hash && tarn_hash_lookup(info->keep_hash, name, false, false)))
    return true;
  if (info->discard == TARN_DISCARD_LOCAL_LABELS && local &&
      input->target->is_local_label(input, name))
    return true;
  return false;
}

// True when an external symbol is the one its entry resolved to. Another
// definition of the name (a weak one that lost, a weak one a common
// replaced) is written all the same, its csect's contents with it, but
// the name's other relocations must not name it: their fields hold the
// address of the entry's definition, and a later link would move them by
// the distance between the two.
bool stands_for_entry(const input_symbol &is, const tarn_section *csect,
                      const xcoff_link_hash_entry *h) {
  uint8_t smtyp = is.csect.x.csect.type_byte & 7;
  if (smtyp != XTY_SD && smtyp != XTY_LD) return true;
  return xcoff_is_defined(h) && h->root.u.defined.section == csect &&
         h->root.u.defined.value == is.s.value - csect->vma;
}

struct input_pass {
  final_link_state &st;
  tarn_descriptor *input;
  xcoff_object_record *record;
  std::vector<input_symbol> symbols;  // by entry index; aux entries stay zero
  std::vector<coff_syment> decoded;   // for the relocator, by entry index
  std::vector<long> out_index;        // by entry index, -1 for none
  // By entry index: a definition written to a relocatable output that its
  // entry did not take.
  std::vector<bool> own_definition;
  // By entry index: named by a relocation of a csect the link writes (only
  // looked for when every local is discarded).
  std::vector<bool> named;
  std::unordered_map<const tarn_section *, std::vector<coff_line_entry>> lines;
};

bool decode_input(input_pass &p) {
  const xcoff_backend &backend = coff_backend(p.input);
  uint32_t count = p.record->entry_count;
  p.symbols.assign(count, {});
  p.decoded.assign(count, {});
  p.out_index.assign(count, -1);
  p.own_definition.assign(count, false);
  p.named.assign(count, false);
  if (count && !coff_load_raw_symbols(p.input)) return false;
  for (uint32_t e = 0; e < count;) {
    input_symbol &is = p.symbols[e];
    backend.decode_symbol(p.input, p.record->raw_symbols + size_t(e) * 18, &is.s);
    if (is.s.aux_count >= count - e) {
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return false;
    }
    p.decoded[e] = is.s;
    if (xcoff_has_csect_entry(is.s.storage_class) && is.s.aux_count) {
      unsigned last = is.s.aux_count - 1u;
      backend.decode_aux_entry(p.input, p.record->raw_symbols + size_t(e + 1 + last) * 18,
                               is.s.type, is.s.storage_class, last, is.s.aux_count, &is.csect);
      is.has_csect = true;
    }
    e += 1 + is.s.aux_count;
  }
  return true;
}

xcoff_link_hash_entry *entry_of(input_pass &p, uint32_t e) {
  return p.record->link_hash_entries ? xcoff_entry(p.record->link_hash_entries[e]) : nullptr;
}

bool pending_loader_symbol(input_pass &p, uint32_t e, const input_symbol &is) {
  xcoff_link_hash_entry *h = entry_of(p, e);
  if (!p.st.loader || is.s.storage_class != C_EXT || !h || !h->loader_symbol) return true;
  uint8_t smtyp = is.csect.x.csect.type_byte & 7;
  if (smtyp == XTY_ER && h->root.kind != TARN_LINK_UNDEFINED) return true;
  tarn_section *csect = p.record->csects[e];
  int16_t section = is.s.section_number;
  uint32_t value = is.s.value;
  if (section > 0 && csect) {
    section = int16_t(output_of(csect)->output_index);
    value += output_address(csect) - csect->vma;
  }
  write_loader_symbol(p.st, h, section, value, smtyp, is.csect.x.csect.smclass, p.input);
  return true;
}

bool name_in_debug(const input_pass &p, const coff_syment &s) {
  return s.name.inline_name[0] == 0 && s.name.ref.zeroes == 0 && s.name.ref.offset != 0 &&
         coff_backend(p.input).name_in_debug(p.input, &s);
}

// A name kept in ".debug" goes to the output's ".debug" under the index
// its collection gave it; a name that was not collected (its csect or all
// debugging information dropped) is not written.
bool place_debug_name(const input_pass &p, uint32_t e, coff_syment &out) {
  const long *indices = p.record->debug_indices;
  const tarn_section *names = p.st.table->debug_section;
  if (!indices || indices[e] < 0 || !names) return false;
  out.name.ref.zeroes = 0;
  out.name.ref.offset = names->output_offset + uint32_t(indices[e]);
  return true;
}

bool copy_symbol(input_pass &p, uint32_t e) {
  final_link_state &st = p.st;
  input_symbol &is = p.symbols[e];
  tarn_section *csect = p.record->csects[e];
  xcoff_link_hash_entry *h = entry_of(p, e);
  // A ".debug" name is never read from the string table.
  bool from_debug = name_in_debug(p, is.s);
  char buffer[9];
  const char *name = from_debug ? nullptr : coff_entry_name(p.input, &is.s, buffer);
  if (!from_debug && !name) return false;
  if (!pending_loader_symbol(p, e, is)) return false;
  bool chosen_anchor =
      is_toc_anchor(is) && !st.anchor_chosen && csect && !tarn_is_standard_section(csect);
  if (chosen_anchor && !choose_toc_anchor(st, csect)) return false;
  if (skipped(st, p.input, is, csect, h, name, chosen_anchor, p.named[e])) return true;

  coff_syment out = is.s;
  out.text = nullptr;
  if (chosen_anchor) {
    out.value = xcoff_record(st.output)->toc_anchor;
    st.toc_symbol = st.next_index();
  }
  if (from_debug ? !place_debug_name(p, e, out)
                 : !coff_backend(st.output).store_symbol_name(st.output, st.strings, &out, name))
    return !from_debug;
  bool relocatable_value =
      out.storage_class != C_BSTAT && out.storage_class != C_ESTAT && out.storage_class != C_DECL;
  // A common csect of section number 0 (as a converted object writes
  // one) is defined where the link allocated it, like one in ".bss".
  bool allocated_common = (is.csect.x.csect.type_byte & 7) == XTY_CM && is.has_csect;
  if (relocatable_value && (is.s.section_number > 0 || allocated_common) &&
      !tarn_is_standard_section(csect)) {
    out.section_number = int16_t(output_of(csect)->output_index);
    if (!chosen_anchor) out.value = is.s.value + output_address(csect) - csect->vma;
  }
  long index = st.next_index();
  if (out.storage_class == C_FILE) {
    // The chain of file symbols: each names the next one.
    if (st.last_file >= 0) {
      coff_syment previous{};
      coff_backend(st.output).decode_symbol(st.output, st.symbol_at(st.last_file), &previous);
      previous.value = uint32_t(index);
      coff_backend(st.output).encode_symbol(st.output, &previous, st.symbol_at(st.last_file));
    }
    st.last_file = index;
  }
  p.out_index[e] = index;
  append_symbol(st, out);
  st.symbols.resize(st.symbols.size() + 18 * size_t(is.s.aux_count));  // filled by the second pass
  if (h && xcoff_is_external_class(is.s.storage_class)) {
    if (stands_for_entry(is, csect, h))
      h->output_index = index;
    else
      p.own_definition[e] = st.info->relocatable;
  }
  if (h && is.s.storage_class == C_HIDEXT && is.csect.x.csect.smclass == XMC_TC) {
    TARN_ASSERT(h->toc_section != nullptr);
    TARN_ASSERT(!(h->flags & XCOFF_LINK_HAS_TOC_ENTRY));
    h->toc_offset = index;
  }
  return true;
}

long mapped(const input_pass &p, uint32_t index) {
  if (index >= p.out_index.size() || p.out_index[index] < 0) return 0;
  return p.out_index[index];
}

// The output index of the first kept symbol at or after an input index.
long first_kept_from(final_link_state &st, const input_pass &p, uint32_t index) {
  for (uint32_t e = index; e < p.out_index.size(); ++e)
    if (p.out_index[e] >= 0) return p.out_index[e];
  return st.next_index();
}

// A function's line numbers go to the end of its output section's, with
// the addresses moved and the first entry naming the output symbol.
bool move_function_lines(input_pass &p, uint32_t e, coff_auxent *function) {
  final_link_state &st = p.st;
  uint32_t pointer = function->x.sym.fcnary.function.line_pointer;
  function->x.sym.fcnary.function.line_pointer = 0;
  tarn_section *csect = p.record->csects[e];
  xcoff_csect_record *link = csect ? xcoff_csect_of(csect) : nullptr;
  if (!keeps_lines(st.info) || pointer == 0 || !link || !link->enclosing) return true;
  tarn_section *enclosing = link->enclosing;
  const xcoff_backend &backend = coff_backend(p.input);
  uint32_t start = enclosing->line_file_position;
  uint64_t total = link->enclosing_line_count;
  if (pointer < start || pointer >= start + total * backend.line_size) return true;
  uint32_t first = (pointer - start) / backend.line_size;
  // Read once for each enclosing section of the input.
  std::vector<coff_line_entry> &lines = p.lines[enclosing];
  if (lines.empty() && !xcoff_read_line_entries(p.input, start, unsigned(total), &lines))
    return false;
  if (first >= lines.size()) return true;
  if (lines[first].line != 0 || lines[first].address_or_index != e) return true;
  size_t end = first + 1;
  while (end < lines.size() && lines[end].line != 0) ++end;
  tarn_section *os = output_of(csect);
  uint32_t delta = output_address(csect) - csect->vma;
  std::vector<uint8_t> out((end - first) * backend.line_size);
  for (size_t i = first; i < end; ++i) {
    coff_line_entry l = lines[i];
    l.address_or_index = i == first ? uint32_t(p.out_index[e]) : l.address_or_index + delta;
    backend.encode_line(st.output, &l, out.data() + (i - first) * backend.line_size);
  }
  uint32_t position = os->line_file_position + os->line_count * backend.line_size;
  if (tarn_io_seek(st.output, position, SEEK_SET) != 0 ||
      tarn_io_write(out.data(), out.size(), st.output) != out.size())
    return false;
  function->x.sym.fcnary.function.line_pointer = position;
  os->line_count += unsigned(end - first);
  return true;
}

bool fix_aux_entries(input_pass &p, uint32_t e) {
  final_link_state &st = p.st;
  const xcoff_backend &backend = coff_backend(p.input);
  const coff_syment &s = p.symbols[e].s;
  long index = p.out_index[e];
  bool is_csect_symbol = xcoff_has_csect_entry(s.storage_class);
  for (unsigned i = 0; i < s.aux_count; ++i) {
    coff_auxent a{};
    backend.decode_aux_entry(p.input, p.record->raw_symbols + size_t(e + 1 + i) * 18, s.type,
                             s.storage_class, i, s.aux_count, &a);
    if (s.storage_class == C_FILE) {
      if (a.x.file.inline_name[0] == 0 && a.x.file.offset != 0) {
        char *strings = coff_load_string_table(p.input);
        xcoff_object_record *r = p.record;
        if (!strings || a.x.file.offset >= r->string_table_size) {
          tarn_record_error(TARN_ERR_WRONG_FORMAT);
          return false;
        }
        uint32_t at = _tarn_string_table_add(st.strings, strings + a.x.file.offset,
                                             !(st.output->flags & TARN_TRADITIONAL_FORMAT), true);
        if (at == uint32_t(-1)) return false;
        a.x.file.offset = at + 4;
      }
    } else if (is_csect_symbol && i + 1u == s.aux_count) {
      a.x.csect.parm_hash = 0;
      a.x.csect.parm_hash_section = 0;
      a.x.csect.stab = 0;
      a.x.csect.stab_section = 0;
      if ((a.x.csect.type_byte & 7) == XTY_LD)
        a.x.csect.length = uint32_t(mapped(p, a.x.csect.length));
    } else if (s.storage_class == C_DWARF) {
      // The section entry of a DWARF symbol: the length of the input's
      // portion and its relocation count, both kept; it holds no index.
    } else if (!(s.storage_class == C_STAT && s.type == 0)) {
      unsigned sc = s.storage_class;
      bool function = is_function_type(p.record, s.type);
      if (function || sc == C_STRTAG || sc == C_UNTAG || sc == C_ENTAG || sc == C_BLOCK ||
          sc == C_FCN) {
        uint32_t end = a.x.sym.fcnary.function.end_index;
        if (end != 0) a.x.sym.fcnary.function.end_index = uint32_t(first_kept_from(st, p, end));
      }
      if (a.x.sym.tag_index != 0) a.x.sym.tag_index = uint32_t(mapped(p, a.x.sym.tag_index));
      if (i == 0 && is_csect_symbol && s.aux_count > 1 && function &&
          !move_function_lines(p, e, &a))
        return false;
    }
    backend.encode_aux_entry(st.output, &a, s.type, s.storage_class, i, s.aux_count,
                             st.symbol_at(index + 1 + i));
  }
  return true;
}

// The output symbol a relocation of the input names; the entry slot is set
// when a global has no output index yet.
bool map_reloc_symbol(input_pass &p, tarn_section *section, coff_reloc *r, section_row &row,
                      size_t at) {
  final_link_state &st = p.st;
  if (r->symbol_index < 0) return true;
  auto index = uint32_t(r->symbol_index);
  if (index >= p.record->entry_count) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  xcoff_link_hash_entry *h = entry_of(p, index);
  if (h && xcoff_is_toc_reloc(r->type) && h->storage_class != XMC_TD && h->toc_section) {
    if (h->toc_offset >= 0 && !(h->flags & XCOFF_LINK_HAS_TOC_ENTRY))
      r->symbol_index = int32_t(h->toc_offset);
    else
      row.toc_relocs.push_back({at, h});
    return true;
  }
  if (h) {
    if (h->output_index >= 0) {
      r->symbol_index = int32_t(h->output_index);
    } else {
      row.entries[at] = h;
      h->output_index = -2;
    }
    return true;
  }
  if (p.out_index[index] >= 0) {
    r->symbol_index = int32_t(p.out_index[index]);
    return true;
  }
  const input_symbol &is = p.symbols[index];
  if (is_toc_anchor(is) && st.toc_symbol >= 0) {
    r->symbol_index = int32_t(st.toc_symbol);
    return true;
  }
  char buffer[9];
  const char *name = name_in_debug(p, p.decoded[index])
                         ? nullptr
                         : coff_entry_name(p.input, &p.decoded[index], buffer);
  if (!st.info->callbacks->on_reloc_to_unwritten_symbol(st.info, name ? name : "", p.input, section,
                                                        r->address))
    return false;
  r->symbol_index = 0;
  return true;
}

bool loader_reloc_for(input_pass &p, tarn_section *section, const coff_reloc &input_reloc,
                      const coff_reloc &out) {
  final_link_state &st = p.st;
  if (!st.loader) return true;
  xcoff_link_hash_entry *h =
      input_reloc.symbol_index >= 0 ? entry_of(p, uint32_t(input_reloc.symbol_index)) : nullptr;
  bool defined = h && (xcoff_is_defined(h) || h->root.kind == TARN_LINK_COMMON);
  if (!xcoff_is_address_reloc(input_reloc.type) &&
      (xcoff_is_toc_reloc(input_reloc.type) || !h || defined))
    return true;
  long symbol = -1;
  if (input_reloc.symbol_index >= 0) {
    tarn_section *target = nullptr;
    if (!h)
      target = p.record->csects[input_reloc.symbol_index];
    else if (xcoff_is_defined(h))
      target = h->root.u.defined.section;
    else if (h->root.kind == TARN_LINK_COMMON && h->root.u.common.record)
      target = h->root.u.common.record->section;
    if (target && !tarn_is_standard_section(target)) {
      if (!section_loader_index(st, target, &symbol)) return false;
    } else if (h) {
      symbol = h->loader_index;
      if (symbol < 0) {
        bool excused = !st.info->relocatable &&
                       !(h->flags & (XCOFF_LINK_DEFINED_DYNAMIC | XCOFF_LINK_IMPORTED));
        if (!excused) {
          tarn_current_error_handler()(_("%s: `%s' in loader reloc but not loader sym"),
                                       tarn_file_display_name(p.input), xcoff_entry_name(h));
          tarn_record_error(TARN_ERR_BAD_VALUE);
          return false;
        }
      }
    }
  }
  tarn_section *os = output_of(section);
  if (st.table->text_read_only && strcmp(os->name, ".text") == 0) {
    tarn_current_error_handler()(_("%s: loader reloc in read-only section %s"),
                                 tarn_file_display_name(p.input), os->name);
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  return write_loader_reloc(st, out.address, symbol, out, os);
}

bool relocate_and_write(input_pass &p, tarn_section *s) {
  final_link_state &st = p.st;
  uint32_t size = s->raw_size;
  if (!xcoff_contents_in_file(p.input, s)) return false;
  std::vector<uint8_t> contents(size_t(size) + 1);
  if (!tarn_read_section_contents(p.input, s, contents.data(), 0, size)) return false;
  tarn_section *os = output_of(s);
  if (s->reloc_count) {
    std::vector<coff_reloc> relocs(s->reloc_count);
    if (!xcoff_read_csect_relocs(p.input, s, true, nullptr, true, relocs.data())) return false;
    if (!coff_backend(p.input).relocate_section(st.output, st.info, p.input, s, contents.data(),
                                                relocs.data(), p.decoded.data(), p.record->csects))
      return false;
    section_row *found = row_of(st, os);
    if (!found) return false;
    section_row &row = *found;
    uint32_t delta = output_address(s) - s->vma;
    for (const coff_reloc &r : relocs) {
      coff_reloc out = r;
      out.address += delta;
      size_t at = row.relocs.size();
      row.relocs.push_back(out);
      row.entries.push_back(nullptr);
      if (st.info->strip != TARN_STRIP_ALL && !map_reloc_symbol(p, s, &row.relocs[at], row, at))
        return false;
      if (!loader_reloc_for(p, s, r, row.relocs[at])) return false;
    }
    os->reloc_count += s->reloc_count;
  }
  uint32_t written = s->cooked_size ? s->cooked_size : size;
  return tarn_set_section_contents(st.output, os, contents.data(), s->output_offset,
                                   std::min(written, size));
}

// The link entries that this input's relocations see while they are
// relocated. In a relocatable output a definition that its entry did not
// take stands for itself: the relocations of its own input against it
// keep naming it and move with its csect, as the input's, so that the TOC
// entries holding its address stay those the next link reads (an entry
// naming a weak definition is never merged with another).
class reloc_entries_view {
 public:
  explicit reloc_entries_view(input_pass &p)
      : record_(p.record), saved_(p.record->link_hash_entries) {
    if (!saved_ || std::find(p.own_definition.begin(), p.own_definition.end(), true) ==
                       p.own_definition.end())
      return;
    view_.assign(saved_, saved_ + p.record->entry_count);
    for (size_t e = 0; e < view_.size(); ++e)
      if (p.own_definition[e]) view_[e] = nullptr;
    record_->link_hash_entries = view_.data();
  }
  ~reloc_entries_view() { record_->link_hash_entries = saved_; }
  reloc_entries_view(const reloc_entries_view &) = delete;
  reloc_entries_view &operator=(const reloc_entries_view &) = delete;

 private:
  xcoff_object_record *record_;
  tarn_link_hash_entry **saved_;
  std::vector<tarn_link_hash_entry *> view_;
};

// True for a section of an input whose relocated contents the link writes.
bool writes_contents(const tarn_section *s) {
  return (s->state & TARN_SEC_STATE_LINKED) && (s->flags & TARN_SEC_HAS_CONTENTS) &&
         !(s->flags & TARN_SEC_IN_MEMORY) && s->raw_size != 0 && s->output_section;
}

bool mark_named_symbols(input_pass &p) {
  for (tarn_section *s = p.input->sections; s; s = s->next) {
    if (!writes_contents(s) || !s->reloc_count) continue;
    const coff_reloc *relocs = xcoff_read_csect_relocs(p.input, s, true, nullptr, false, nullptr);
    if (!relocs) return false;
    for (unsigned i = 0; i < s->reloc_count; ++i)
      if (relocs[i].symbol_index >= 0 && size_t(relocs[i].symbol_index) < p.named.size())
        p.named[size_t(relocs[i].symbol_index)] = true;
  }
  return true;
}

bool xcoff_link_input(final_link_state &st, tarn_descriptor *input) {
  if ((input->flags & TARN_DYNAMIC) && !st.info->static_link) return true;
  input_pass p{st, input, xcoff_record(input), {}, {}, {}, {}};
  if (!p.record->csects) return true;  // nothing was taken from it
  bool kept = p.record->keep_raw_symbols;
  p.record->keep_raw_symbols = true;
  bool ok = decode_input(p);
  if (ok && st.info->discard == TARN_DISCARD_ALL) ok = mark_named_symbols(p);
  uint32_t count = p.record->entry_count;
  for (uint32_t e = 0; ok && e < count; e += 1 + p.symbols[e].s.aux_count) ok = copy_symbol(p, e);
  for (uint32_t e = 0; ok && e < count; e += 1 + p.symbols[e].s.aux_count) {
    if (p.out_index[e] < 0) continue;
    const coff_syment &s = p.symbols[e].s;
    if (s.storage_class == C_BSTAT) {
      coff_syment out{};
      coff_backend(st.output).decode_symbol(st.output, st.symbol_at(p.out_index[e]), &out);
      out.value = uint32_t(mapped(p, s.value));
      coff_backend(st.output).encode_symbol(st.output, &out, st.symbol_at(p.out_index[e]));
    }
    ok = fix_aux_entries(p, e);
  }
  reloc_entries_view view(p);
  for (tarn_section *s = input->sections; ok && s; s = s->next)
    if (writes_contents(s)) ok = relocate_and_write(p, s);
  p.record->keep_raw_symbols = kept;
  coff_release_raw_tables(input);
  return ok;
}

// --- globals and linker-made pieces ---------------------------------------------------------

// A relocation added by the linker itself, against an output symbol.
bool add_reloc(final_link_state &st, tarn_section *os, uint32_t address, long symbol, uint16_t type,
               uint8_t size, xcoff_link_hash_entry *pending) {
  section_row *row = row_of(st, os);
  if (!row) return false;
  row->relocs.push_back({address, int32_t(symbol), size, type});
  row->entries.push_back(pending);
  ++os->reloc_count;
  return true;
}

// The size byte of a relocation of a whole TOC entry or descriptor word.
uint8_t full_width_size(tarn_descriptor *output) {
  return xcoff_toc_entry_size(output) == 8 ? 0x3f : 0x1f;
}

// A weak entry stays weak in the output, so that the next link resolves
// it as this one did.
uint8_t external_class(const xcoff_link_hash_entry *h) {
  bool weak = h->root.kind == TARN_LINK_UNDEFINED_WEAK || h->root.kind == TARN_LINK_DEFINED_WEAK;
  return weak ? C_AIX_WEAKEXT : C_EXT;
}

// The symbols of a global that no input wrote.
bool write_global(final_link_state &st, xcoff_link_hash_entry *h) {
  coff_syment s{};
  if (!coff_backend(st.output).store_symbol_name(st.output, st.strings, &s, xcoff_entry_name(h)))
    return false;
  s.aux_count = 1;
  coff_auxent a{};
  switch (h->root.kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK:
      s.storage_class = external_class(h);
      a.x.csect.type_byte = XTY_ER;
      break;
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK: {
      tarn_section *section = h->root.u.defined.section;
      if (h->storage_class == XMC_XO) {
        TARN_ASSERT(tarn_is_absolute_section(section));
        s.value = h->root.u.defined.value;
        s.storage_class = C_EXT;
        a.x.csect.type_byte = XTY_ER;
        break;
      }
      s.value = h->root.u.defined.value + output_address(section);
      s.section_number =
          tarn_is_absolute_section(section) ? N_ABS : int16_t(output_of(section)->output_index);
      s.storage_class = C_HIDEXT;
      a.x.csect.type_byte = XTY_SD;
      a.x.csect.smclass = h->storage_class;
      if (h->flags & XCOFF_LINK_HAS_SIZE)
        for (xcoff_size_record *r = st.table->sized_symbols; r; r = r->next)
          if (r->entry == h) a.x.csect.length = r->size;
      long sd = st.next_index();
      append_symbol(st, s);
      append_aux(st, a, s, 0);
      s.storage_class = external_class(h);
      a = {};
      a.x.csect.type_byte = XTY_LD;
      a.x.csect.length = uint32_t(sd);
      break;
    }
    case TARN_LINK_COMMON: {
      tarn_section *section = h->root.u.common.record->section;
      s.value = output_address(section);
      s.section_number = int16_t(output_of(section)->output_index);
      s.storage_class = C_EXT;
      a.x.csect.type_byte = XTY_CM;
      a.x.csect.length = h->root.u.common.size;
      break;
    }
    default: TARN_FATAL();
  }
  a.x.csect.smclass = h->storage_class;
  h->output_index = st.next_index();
  append_symbol(st, s);
  append_aux(st, a, s, 0);
  return true;
}

bool wants_symbol(final_link_state &st, xcoff_link_hash_entry *h) {
  if (h->output_index >= 0 || st.info->strip == TARN_STRIP_ALL) return false;
  if (h->output_index == -2) return true;
  if (!(h->flags & (XCOFF_LINK_REFERENCED | XCOFF_LINK_DEFINED))) return false;
  return st.info->strip != TARN_STRIP_SOME ||
         (st.info->keep_hash &&
          tarn_hash_lookup(st.info->keep_hash, xcoff_entry_name(h), false, false));
}

bool write_glue(final_link_state &st, xcoff_link_hash_entry *h) {
  const xcoff_backend &backend = coff_backend(st.output);
  xcoff_link_hash_entry *descriptor = h->descriptor;
  tarn_section *gl = h->root.u.defined.section;
  uint32_t toc = output_address(descriptor->toc_section);
  if (descriptor->flags & XCOFF_LINK_HAS_TOC_ENTRY) toc += uint32_t(descriptor->toc_offset);
  toc -= xcoff_record(st.output)->toc_anchor;
  uint8_t *p = gl->contents + h->root.u.defined.value;
  for (unsigned i = 0; i < backend.glue_size / 4; ++i) {
    uint32_t word = backend.glue_code[i];
    if (i == 0) word |= toc & 0xffff;
    st.output->target->put32(word, p + 4 * i);
  }
  return true;
}

bool write_toc_entry(final_link_state &st, xcoff_link_hash_entry *h) {
  tarn_section *tc = h->toc_section;
  uint32_t address = output_address(tc) + uint32_t(h->toc_offset);
  uint8_t size = full_width_size(st.output);
  // The entry holds the address of h: its relocation names h's own symbol,
  // so h is written first when no input wrote it.
  if (h->output_index < 0 && st.info->strip != TARN_STRIP_ALL && !write_global(st, h)) return false;
  if (!add_reloc(st, output_of(tc), address, h->output_index < 0 ? 0 : h->output_index, R_POS, size,
                 nullptr))
    return false;
  TARN_ASSERT(h->loader_index >= 0);
  coff_reloc r{address, 0, size, R_POS};
  if (!write_loader_reloc(st, address, h->loader_index, r, output_of(tc))) return false;
  if (st.info->strip == TARN_STRIP_ALL) return true;
  coff_syment s{};
  if (!coff_backend(st.output).store_symbol_name(st.output, st.strings, &s, xcoff_entry_name(h)))
    return false;
  s.value = address;
  s.section_number = int16_t(output_of(tc)->output_index);
  s.storage_class = C_HIDEXT;
  s.aux_count = 1;
  coff_auxent a{};
  a.x.csect.length = size == 0x1f ? 4 : 8;
  a.x.csect.type_byte = XTY_SD;
  a.x.csect.smclass = XMC_TC;
  append_symbol(st, s);
  append_aux(st, a, s, 0);
  return true;
}

bool write_descriptor(final_link_state &st, xcoff_link_hash_entry *h) {
  tarn_section *ds = h->root.u.defined.section;
  xcoff_link_hash_entry *code = h->descriptor;
  TARN_ASSERT(code && xcoff_is_defined(code));
  if (!code || !xcoff_is_defined(code)) return true;
  unsigned width = full_width_size(st.output) == 0x1f ? 4 : 8;
  uint32_t address = output_address(ds) + h->root.u.defined.value;
  tarn_section *os = output_of(ds);
  tarn_section *code_section = code->root.u.defined.section;
  xcoff_object_record *r = xcoff_record(st.output);
  tarn_section *toc_section = nullptr;
  for (tarn_section *s = st.output->sections; s; s = s->next)
    if (s->output_index == r->toc_section_number) toc_section = s;
  uint8_t size = full_width_size(st.output);
  long code_index, toc_index = 1;
  if (!section_loader_index(st, code_section, &code_index)) return false;
  if (toc_section && !section_loader_index(st, toc_section, &toc_index)) return false;
  // The two words name the output sections they point into.
  if (!add_reloc(st, os, address, output_of(code_section)->output_index, R_POS, size, nullptr) ||
      !add_reloc(st, os, address + width, toc_section ? toc_section->output_index : 0, R_POS, size,
                 nullptr))
    return false;
  coff_reloc rel{address, 0, size, R_POS};
  if (!write_loader_reloc(st, address, code_index, rel, os) ||
      !write_loader_reloc(st, address + width, toc_index, rel, os))
    return false;
  uint8_t *p = ds->contents + h->root.u.defined.value;
  uint32_t words[3] = {code->root.u.defined.value + output_address(code_section), r->toc_anchor, 0};
  for (unsigned i = 0; i < 3; ++i) st.output->target->put32(words[i], p + 4 * i);
  return true;
}

bool write_global_symbol(final_link_state &st, tarn_link_hash_entry *root);

bool xcoff_write_global_symbol(tarn_link_hash_entry *root, void *data) {
  auto &st = *static_cast<final_link_state *>(data);
  if (write_global_symbol(st, root)) return true;
  st.failed = true;
  return false;
}

bool write_global_symbol(final_link_state &st, tarn_link_hash_entry *root) {
  if (root->kind == TARN_LINK_WARNING) root = root->u.indirect.target;
  if (root->kind == TARN_LINK_NEW) return true;
  xcoff_link_hash_entry *h = xcoff_entry(root);
  if (st.table->gc_done && !(h->flags & XCOFF_LINK_KEPT)) return true;
  if (st.loader && h->loader_symbol) {
    if (xcoff_is_undefined(h)) {
      write_loader_symbol(st, h, 0, 0, XTY_ER, h->storage_class, h->root.u.undefined.descriptor);
    } else if (xcoff_is_defined(h)) {
      tarn_section *s = h->root.u.defined.section;
      uint8_t smclass = h->storage_class;
      if (h->flags & XCOFF_LINK_IMPORTED) {
        if (h->root.u.defined.value != 0) smclass = XMC_XO;
        uint32_t calls = h->flags & (XCOFF_LINK_SYSTEM_CALL_32 | XCOFF_LINK_SYSTEM_CALL_64);
        if (calls == (XCOFF_LINK_SYSTEM_CALL_32 | XCOFF_LINK_SYSTEM_CALL_64))
          smclass = XMC_SV3264;
        else if (calls == XCOFF_LINK_SYSTEM_CALL_32)
          smclass = XMC_SV;
        else if (calls == XCOFF_LINK_SYSTEM_CALL_64)
          smclass = XMC_SV64;
      }
      int16_t number = tarn_is_absolute_section(s) ? N_ABS : int16_t(output_of(s)->output_index);
      write_loader_symbol(st, h, number, h->root.u.defined.value + output_address(s), XTY_SD,
                          smclass, s->owner);
    } else {
      TARN_FATAL();
    }
  }
  if (st.loader && xcoff_is_defined(h) && h->root.u.defined.section == st.table->linkage_section &&
      h->descriptor && !write_glue(st, h))
    return false;
  if (st.loader && (h->flags & XCOFF_LINK_HAS_TOC_ENTRY) && !write_toc_entry(st, h)) return false;
  if (st.loader && xcoff_is_defined(h) &&
      h->root.u.defined.section == st.table->descriptor_section && !write_descriptor(st, h))
    return false;
  if (wants_symbol(st, h) && !write_global(st, h)) return false;
  return true;
}

// --- script relocations ----------------------------------------------------------------

bool xcoff_reloc_link_order(final_link_state &st, tarn_section *os, tarn_link_order *order) {
  if (order->kind == TARN_LINK_ORDER_SECTION_RELOC) TARN_FATAL();
  tarn_link_order_reloc *rel = order->u.reloc.p;
  const tarn_reloc_howto *howto = tarn_lookup_howto(st.output, rel->reloc_code);
  if (!howto) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  tarn_link_hash_entry *root =
      tarn_link_hash_lookup_wrapped(st.output, st.info, rel->target.name, false, false, true);
  if (!root) {
    return st.info->callbacks->on_reloc_to_unwritten_symbol(st.info, rel->target.name, nullptr,
                                                            nullptr, order->offset);
  }
  xcoff_link_hash_entry *h = xcoff_entry(root);
  uint32_t value = rel->addend;
  if (xcoff_is_defined(h))
    value += h->root.u.defined.value + output_address(h->root.u.defined.section);
  else if (h->root.kind == TARN_LINK_COMMON)
    value += output_address(h->root.u.common.record->section);
  unsigned bytes = tarn_get_reloc_size(howto);
  if (value != 0 && bytes) {
    std::vector<uint8_t> field(bytes);
    tarn_reloc_status status = _tarn_relocate_contents(howto, st.output, value, field.data());
    if (status == TARN_RSTAT_OVERFLOW &&
        !st.info->callbacks->on_reloc_overflow(st.info, xcoff_entry_name(h), howto->name, 0,
                                               nullptr, nullptr, 0))
      return false;
    if (!tarn_set_section_contents(st.output, os, field.data(), order->offset, bytes)) return false;
  }
  uint8_t size = uint8_t(howto->bitsize - 1);
  if (howto->complain_on_overflow == TARN_OVERFLOW_SIGNED) size |= 0x80;
  bool known = h->output_index >= 0;
  if (!known) h->output_index = -2;
  if (!add_reloc(st, os, os->vma + order->offset, known ? h->output_index : 0,
                 uint16_t(howto->type), size, known ? nullptr : h))
    return false;
  if (!st.loader) return true;
  long symbol;
  if (xcoff_is_defined(h) && !tarn_is_standard_section(h->root.u.defined.section)) {
    if (!section_loader_index(st, h->root.u.defined.section, &symbol)) return false;
  } else if (h->root.kind == TARN_LINK_COMMON) {
    if (!section_loader_index(st, h->root.u.common.record->section, &symbol)) return false;
  } else {
    symbol = h->loader_index;
    if (symbol < 0) {
      tarn_current_error_handler()(_("%s: `%s' in loader reloc but not loader sym"),
                                   tarn_file_display_name(st.output), xcoff_entry_name(h));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
  }
  coff_reloc r{os->vma + order->offset, 0, size, uint16_t(howto->type)};
  return write_loader_reloc(st, r.address, symbol, r, os);
}

// --- the driver -----------------------------------------------------------------------

bool needs_loader(tarn_link_hash_entry *root, void *data) {
  xcoff_link_hash_entry *h = xcoff_entry(root);
  if (h->flags & (XCOFF_LINK_IMPORTED | XCOFF_LINK_EXPORTED)) {
    *static_cast<bool *>(data) = true;
    return false;
  }
  return true;
}

// Without sizing there are no loader contents to write imports or
// exports into: such a link is refused, any other is written as an object.
// A shared object is nothing without its loader section, which the system
// loader and a later link read its exports from.
bool check_loader(final_link_state &st) {
  if (st.table->loader_sized) {
    st.loader = st.table->loader_section && st.table->loader_section->contents;
    return true;
  }
  if (st.info->shared) {
    tarn_current_error_handler()(
        _("XCOFF loader section not sized; cannot write a shared object"));
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  bool needed = st.table->imports != nullptr;
  if (!needed) tarn_link_hash_walk(&st.table->root, needs_loader, &needed);
  if (!needed) return true;
  tarn_current_error_handler()(
      _("XCOFF loader section not sized; cannot write imports or exports"));
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return false;
}

bool holds_only_debug(const tarn_section *os) {
  bool any = false;
  for (const tarn_link_order *o = os->first_link_order; o; o = o->next) {
    if (o->kind != TARN_LINK_ORDER_INDIRECT) continue;
    if (strcmp(o->u.indirect.section->name, ".debug") != 0) return false;
    any = true;
  }
  return any && !(os->flags & TARN_SEC_LOAD);
}

// Without sizing the final link collects the ".debug" names itself, before
// it lays out the file. The inputs' ".debug" sections are then no longer
// copied: an output section made only of them starts empty, its padding
// gone with their contents. The table's ".debug" takes the names after
// whatever else its output section holds. None of these sections is
// loaded, so no address moves.
bool collect_debug_names(final_link_state &st) {
  if (st.table->debug_collected) return true;
  if (!xcoff_collect_debug_strings(st.info)) return false;
  for (tarn_section *os = st.output->sections; os; os = os->next) {
    if (!holds_only_debug(os)) continue;
    for (tarn_link_order *o = os->first_link_order; o; o = o->next) {
      o->offset = 0;
      o->size = 0;
      if (o->kind == TARN_LINK_ORDER_INDIRECT) o->u.indirect.section->output_offset = 0;
    }
    os->raw_size = 0;
  }
  tarn_section *names = st.table->debug_section;
  tarn_section *os = names ? names->output_section : nullptr;
  if (!os || (os->flags & TARN_SEC_LOAD)) return true;
  uint32_t align = uint32_t(1) << names->alignment_power;
  names->output_offset = (os->raw_size + align - 1) & ~(align - 1);
  os->raw_size = names->output_offset + tarn_section_size(names);
  for (tarn_link_order *o = os->first_link_order; o; o = o->next)
    if (o->kind == TARN_LINK_ORDER_INDIRECT && o->u.indirect.section == names) {
      o->offset = names->output_offset;
      o->size = tarn_section_size(names);
    }
  return true;
}

// Output sections made only for the linker's own sections, with nothing
// to hold: no ".loader" without sizing, no empty ".debug".
void drop_empty_made_sections(final_link_state &st) {
  tarn_descriptor *output = st.output;
  for (tarn_section **link = &output->sections; *link;) {
    tarn_section *s = *link;
    bool loader = strcmp(s->name, ".loader") == 0 && !st.loader;
    bool debug = strcmp(s->name, ".debug") == 0 && tarn_section_size(s) == 0 &&
                 _tarn_string_table_size(st.table->debug_strings) == 0;
    if (!loader && !debug) {
      link = &s->next;
      continue;
    }
    *link = s->next;
    if (output->section_tail == &s->next) output->section_tail = link;
    --output->section_count;
  }
}

// The output section of a DWARF csect is a DWARF section of the same kind,
// which lies only in the type word, and is not padded: padding would read
// as the start of another unit.
bool take_dwarf_kind(final_link_state &st, tarn_section *s, tarn_section *os) {
  if (s->owner->target->flavour != TARN_FLAVOUR_XCOFF || !xcoff_is_dwarf_section(s)) return true;
  os->alignment_power = 0;
  return xcoff_copy_private_section_data(s->owner, s, st.output, os);
}

bool count_relocs_and_lines(final_link_state &st) {
  for (tarn_section *os = st.output->sections; os; os = os->next) {
    os->reloc_count = 0;
    os->line_count = 0;
    for (tarn_link_order *o = os->first_link_order; o; o = o->next) {
      if (o->kind == TARN_LINK_ORDER_INDIRECT) {
        tarn_section *s = o->u.indirect.section;
        s->state |= TARN_SEC_STATE_LINKED;
        if (!take_dwarf_kind(st, s, os)) return false;
        if (keeps_lines(st.info)) os->line_count += s->line_count;
        os->reloc_count += s->reloc_count;
      } else if (o->kind == TARN_LINK_ORDER_SECTION_RELOC ||
                 o->kind == TARN_LINK_ORDER_SYMBOL_RELOC) {
        ++os->reloc_count;
      }
    }
  }
  return true;
}

// With a file alignment, every other loaded section with contents gets a
// ".pad" before it, sized so that the section starts aligned in the file.
bool insert_pads(final_link_state &st) {
  uint32_t align = st.table->file_align;
  tarn_descriptor *output = st.output;
  bool pad_next = true;
  for (tarn_section *s = output->sections; s; s = s->next) {
    if (strcmp(s->name, ".pad") == 0) {
      pad_next = false;
      continue;
    }
    if (!(s->flags & TARN_SEC_LOAD) || !(s->flags & TARN_SEC_HAS_CONTENTS)) continue;
    if (!pad_next) {
      pad_next = true;
      continue;
    }
    tarn_section *pad = tarn_make_section_always(output, ".pad");
    if (!pad) return false;
    pad->flags = TARN_SEC_HAS_CONTENTS;
    pad->alignment_power = 0;
    // Move it from the end of the list to just before s.
    tarn_section **link = &output->sections;
    while (*link != pad) link = &(*link)->next;
    *link = nullptr;
    output->section_tail = link;
    for (link = &output->sections; *link != s; link = &(*link)->next) {
    }
    pad->next = s;
    *link = pad;
    pad_next = false;
  }
  const xcoff_backend &backend = coff_backend(output);
  int number = 0;
  uint64_t running = backend.file_header_size + backend.aux_header_size;
  for (tarn_section *s = output->sections; s; s = s->next) {
    s->output_index = ++number;
    running += backend.section_header_size;
    if (backend.reloc_count_overflows(output, s->reloc_count) ||
        backend.line_count_overflows(output, s->line_count))
      running += backend.section_header_size;
  }
  for (tarn_section *s = output->sections; s; s = s->next) {
    if (strcmp(s->name, ".pad") == 0) {
      uint64_t remainder = running % align;
      s->raw_size = remainder ? uint32_t(align - remainder) : 0;
      running += s->raw_size;
    } else if (s->flags & TARN_SEC_HAS_CONTENTS) {
      uint64_t a = uint64_t(1) << s->alignment_power;
      running += (tarn_section_size(s) + a - 1) & ~(a - 1);
    }
  }
  return true;
}

// Relocations of all sections follow the contents, then the line numbers,
// then the symbol table: the same order the object writer reads back.
uint32_t place_relocs_and_lines(final_link_state &st) {
  const xcoff_backend &backend = coff_backend(st.output);
  uint64_t position = xcoff_record(st.output)->relocation_base;
  int highest = 0;
  for (tarn_section *os = st.output->sections; os; os = os->next) {
    highest = std::max(highest, os->output_index);
    os->reloc_file_position = 0;
    if (!os->reloc_count) continue;
    if (st.info->strip != TARN_STRIP_ALL) {
      os->flags |= TARN_SEC_RELOC;
      os->reloc_file_position = uint32_t(position);
      position += uint64_t(os->reloc_count) * backend.reloc_size;
    }
  }
  st.rows.resize(size_t(highest) + 1);
  for (tarn_section *os = st.output->sections; os; os = os->next) {
    os->line_file_position = 0;
    if (os->line_count) {
      os->line_file_position = uint32_t(position);
      position += uint64_t(os->line_count) * backend.line_size;
    }
    os->reloc_count = 0;
    os->line_count = 0;
  }
  return uint32_t(position);
}

bool write_relocs(final_link_state &st) {
  const xcoff_backend &backend = coff_backend(st.output);
  for (tarn_section *os = st.output->sections; os; os = os->next) {
    if (st.info->strip == TARN_STRIP_ALL) {
      os->reloc_count = 0;
      continue;
    }
    if (os->output_index <= 0 || size_t(os->output_index) >= st.rows.size()) continue;
    section_row &row = st.rows[size_t(os->output_index)];
    if (row.relocs.empty()) continue;
    auto unwritten = [&](xcoff_link_hash_entry *h, const coff_reloc &r) {
      return st.info->callbacks->on_reloc_to_unwritten_symbol(st.info, xcoff_entry_name(h), nullptr,
                                                              os, r.address);
    };
    for (size_t i = 0; i < row.relocs.size(); ++i) {
      xcoff_link_hash_entry *h = row.entries[i];
      if (!h) continue;
      if (h->output_index < 0) {
        if (!unwritten(h, row.relocs[i])) return false;
        row.relocs[i].symbol_index = 0;
      } else {
        row.relocs[i].symbol_index = int32_t(h->output_index);
      }
    }
    for (auto [at, h] : row.toc_relocs) {
      if (h->toc_offset < 0) {
        if (!unwritten(h, row.relocs[at])) return false;
        row.relocs[at].symbol_index = 0;
      } else {
        row.relocs[at].symbol_index = int32_t(h->toc_offset);
      }
    }
    std::stable_sort(
        row.relocs.begin(), row.relocs.end(),
        [](const coff_reloc &a, const coff_reloc &b) { return a.address < b.address; });
    std::vector<uint8_t> raw(row.relocs.size() * backend.reloc_size);
    for (size_t i = 0; i < row.relocs.size(); ++i)
      backend.encode_reloc(st.output, &row.relocs[i], raw.data() + i * backend.reloc_size);
    if (tarn_io_seek(st.output, os->reloc_file_position, SEEK_SET) != 0 ||
        tarn_io_write(raw.data(), raw.size(), st.output) != raw.size())
      return false;
    os->reloc_count = unsigned(row.relocs.size());
  }
  return true;
}

bool write_made_sections(final_link_state &st) {
  xcoff_link_hash_table *t = st.table;
  for (tarn_section *s :
       {t->loader_section, t->linkage_section, t->toc_section, t->descriptor_section}) {
    if (!s || !s->contents || s->raw_size == 0 || !s->output_section) continue;
    if (s == t->loader_section && !st.loader) continue;
    if (!tarn_set_section_contents(st.output, s->output_section, s->contents, s->output_offset,
                                   s->raw_size))
      return false;
  }
  return true;
}

bool write_symbols_and_strings(final_link_state &st, uint32_t symbols_position) {
  tarn_descriptor *output = st.output;
  if (st.last_file >= 0) {
    coff_syment last{};
    coff_backend(output).decode_symbol(output, st.symbol_at(st.last_file), &last);
    last.value = uint32_t(-1);
    coff_backend(output).encode_symbol(output, &last, st.symbol_at(st.last_file));
  }
  if (tarn_io_seek(output, symbols_position, SEEK_SET) != 0 ||
      tarn_io_write(st.symbols.data(), st.symbols.size(), output) != st.symbols.size())
    return false;
  uint8_t size[4];
  tarn_put_be32(_tarn_string_table_size(st.strings) + 4, size);
  if (!st.symbols.empty() &&
      (tarn_io_write(size, 4, output) != 4 || !_tarn_string_table_write(output, st.strings)))
    return false;
  tarn_section *debug = st.table->debug_section;
  uint32_t debug_size = _tarn_string_table_size(st.table->debug_strings);
  if (debug && debug->output_section && debug_size) {
    TARN_ASSERT(debug_size <= tarn_section_size(debug->output_section) - debug->output_offset);
    if (tarn_io_seek(output, debug->output_section->file_position + debug->output_offset,
                     SEEK_SET) != 0 ||
        !_tarn_string_table_write(output, st.table->debug_strings))
      return false;
  }
  xcoff_object_record *r = xcoff_record(output);
  r->entry_count = uint32_t(st.next_index());
  r->symbol_table_position = symbols_position;
  r->linked_layout = true;
  output->symbol_count = 0;  // closing writes no symbol table again
  return true;
}

bool write_inputs(final_link_state &st) {
  for (tarn_descriptor *in = st.info->input_list; in; in = in->link_next) in->output_begun = false;
  for (tarn_section *os = st.output->sections; os; os = os->next)
    for (tarn_link_order *o = os->first_link_order; o; o = o->next) {
      bool ok = true;
      if (o->kind == TARN_LINK_ORDER_INDIRECT) {
        tarn_descriptor *input = o->u.indirect.section->owner;
        if (input && input->target == st.output->target) {
          if (input->output_begun) continue;
          input->output_begun = true;
          ok = xcoff_link_input(st, input);
        } else {
          ok = _tarn_default_link_order(st.output, st.info, os, o);
        }
      } else if (o->kind == TARN_LINK_ORDER_SECTION_RELOC ||
                 o->kind == TARN_LINK_ORDER_SYMBOL_RELOC) {
        ok = xcoff_reloc_link_order(st, os, o);
      } else {
        ok = _tarn_default_link_order(st.output, st.info, os, o);
      }
      if (!ok) return false;
    }
  return true;
}

}  // namespace

bool _tarn_xcoff_tarn_final_link(tarn_descriptor *output, tarn_link_info *info) {
  if (output->target->flavour != TARN_FLAVOUR_XCOFF || !info->hash ||
      info->hash->creator != output->target) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  final_link_state st{info, output, xcoff_hash_table(info)};
  if (info->shared) output->flags |= TARN_DYNAMIC;
  if (!check_loader(st)) return false;
  if (st.loader) {
    const xcoff_backend &backend = coff_backend(output);
    uint8_t *contents = st.table->loader_section->contents;
    st.loader_symbols = contents + backend.loader_header_size;
    st.loader_relocs = st.loader_symbols +
                       size_t(st.table->loader_header.symbol_count) * backend.loader_symbol_size;
  }
  st.strings = _tarn_string_table_create();
  if (!st.strings) return false;
  struct strings_guard {
    tarn_string_table *t;
    ~strings_guard() { _tarn_string_table_free(t); }
  } guard{st.strings};

  if (!output->output_begun && !collect_debug_names(st)) return false;
  if (!output->output_begun) drop_empty_made_sections(st);
  if (!count_relocs_and_lines(st)) return false;
  for (tarn_section *s = output->sections; s; s = s->next) st.linked_size[s] = tarn_section_size(s);
  if (output->output_begun && st.table->file_align) TARN_FATAL();
  if (!output->output_begun) {
    if (st.table->file_align && !insert_pads(st)) return false;
    if (!coff_compute_section_file_positions(output)) return false;
  }
  uint32_t symbols_position = place_relocs_and_lines(st);
  xcoff_record(output)->toc_anchor = uint32_t(-1);
  if (!write_inputs(st)) return false;
  tarn_link_hash_walk(&st.table->root, xcoff_write_global_symbol, &st);
  if (st.failed) return false;
  if (!write_relocs(st)) return false;
  TARN_ASSERT(!st.loader || st.loader_reloc_index == st.table->loader_header.reloc_count);
  if (!write_made_sections(st)) return false;
  return write_symbols_and_strings(st, symbols_position);
}

int xcoff_header_size(tarn_descriptor *d, bool) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  bool full = r && r->full_aux_header;
  return int(backend.file_header_size +
             (full ? backend.aux_header_size : backend.small_aux_header_size) +
             backend.section_header_size * unsigned(d->section_count));
}
