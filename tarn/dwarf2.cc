// DWARF 2 for nearest-line lookup: the ".debug_info" sections of an object
// are read relocated once and kept as one stream; compilation units are
// parsed from it only until one covers the address, and a unit's line table
// and function list are built on its first query. Every read goes through a
// cursor over a bounds-checked span, so lying lengths and offsets end a walk
// at the end of the data instead of reading past it.
#include "tarn/dwarf2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/dwarf1.h"
#include "tarn/tarn.h"
#include "util/intl.h"

namespace {

constexpr uint32_t DW_TAG_subprogram = 0x2e;

constexpr uint32_t DW_AT_name = 0x03;
constexpr uint32_t DW_AT_stmt_list = 0x10;
constexpr uint32_t DW_AT_low_pc = 0x11;
constexpr uint32_t DW_AT_high_pc = 0x12;
constexpr uint32_t DW_AT_comp_dir = 0x1b;
constexpr uint32_t DW_AT_MIPS_linkage_name = 0x2007;

enum dwarf2_form : uint32_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
};

// These meanings hold only for values below the program's own opcode base; run_line_program tests
// for special opcodes first, so a small base turns some of these numbers into special opcodes.
enum dwarf2_line_opcode : uint8_t {
  DW_LNS_extended = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
};

constexpr uint8_t DW_LNE_end_sequence = 1;
constexpr uint8_t DW_LNE_set_address = 2;
constexpr uint8_t DW_LNE_define_file = 3;

// Every message goes through the library's error handler.
template <typename... Args>
void dwarf_error(const char *format, Args... args) {
  // The arguments reach the handler as variadic values, so their types must match the format:
  // callers cast offsets and sizes to unsigned long for %lu.
  tarn_current_error_handler()(format, args...);
}

// Reads at a position inside one span; a read past the end yields 0 and
// sets failed, which every walk checks before going on.
struct cursor {
  tarn_reader span;
  size_t at = 0;
  bool failed = false;

  cursor(const uint8_t *data, size_t size, bool big_endian) : span(data, size, big_endian) {}

  // A failed cursor counts as being at its end, so loops that test this stop without a second
  // check.
  bool at_end() const { return failed || at >= span.size(); }
  uint8_t u8() {
    uint8_t v = 0;
    step(span.get_u8(at, v), 1);
    return v;
  }
  uint16_t u16() {
    uint16_t v = 0;
    step(span.get_u16(at, v), 2);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    step(span.get_u32(at, v), 4);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    step(span.get_u64(at, v), 8);
    return v;
  }
  // Other widths are fatal, so callers must validate a size that came from the data first;
  // open_unit does so for address sizes.
  uint64_t sized(unsigned size) {
    switch (size) {
      case 1: return u8();
      case 2: return u16();
      case 4: return u32();
      case 8: return u64();
      default: TARN_FATAL();
    }
  }
  uint32_t uleb() {
    unsigned n;
    uint32_t v = _tarn_dwarf2_uleb128(span, at, &n);
    // A count of 0 is the decoder's sign that the number ran off the span.
    step(n != 0, n);
    return v;
  }
  int32_t sleb() {
    unsigned n;
    int32_t v = _tarn_dwarf2_sleb128(span, at, &n);
    step(n != 0, n);
    return v;
  }
  // An inline string; an empty one gives null.
  const char *string() {
    // Null has two meanings: with failed set there was no terminated string, and without it the
    // string was empty. The table loops in run_line_program rely on this, stopping at null and
    // testing failed afterwards.
    const char *s = failed ? nullptr : span.cstring_at(at);
    if (!s) {
      failed = true;
      return nullptr;
    }
    at += strlen(s) + 1;
    return *s ? s : nullptr;
  }
  const uint8_t *bytes(uint32_t count) {
    const uint8_t *p = failed ? nullptr : span.bytes_at(at, count);
    // A zero-length block is valid even if no pointer comes back for it.
    step(p != nullptr || count == 0, count);
    return p;
  }

 private:
  void step(bool ok, size_t count) {
    if (ok && !failed)
      at += count;
    else
      failed = true;
  }
};

bool big_endian(const tarn_descriptor *d) { return d->target->byte_order != TARN_ENDIAN_LITTLE; }

char *pool_strdup(tarn_descriptor *d, const char *text) {
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(tarn_pool_alloc(d, n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Relocated contents of a section, in the descriptor's pool.
bool read_relocated(tarn_descriptor *d, tarn_section *s, tarn_symbol **symbols,
                    const uint8_t **data, uint32_t *size) {
  // The size is checked against the file before it is used for an allocation. The outputs are set
  // only on success, so a cached section pointer stays null after a failure and the next caller
  // tries again.
  if (!_tarn_section_fits_file(d, s)) return false;
  auto *buffer = static_cast<uint8_t *>(tarn_pool_alloc(d, s->raw_size ? s->raw_size : 1));
  if (!buffer || !tarn_simple_get_relocated_section_contents(d, s, buffer, symbols)) return false;
  *data = buffer;
  *size = s->raw_size;
  return true;
}

// Abbreviations.

tarn_dwarf2_abbrev *lookup_abbrev(tarn_dwarf2_abbrev **table, uint32_t number) {
  // Returns null for a number the table lacks. The caller cannot go on past such an entry, since
  // only the abbreviation tells how long its attributes are.
  for (tarn_dwarf2_abbrev *a = table[number % TARN_DWARF2_ABBREV_BUCKETS]; a; a = a->next)
    if (a->number == number) return a;
  return nullptr;
}

bool add_attr_spec(tarn_descriptor *d, tarn_dwarf2_abbrev *a, uint32_t &capacity,
                   tarn_dwarf2_attr_spec spec) {
  // The capacity lives with the caller, as it matters only while the abbreviation is being built.
  // It starts at 0 and goes 4, 8, 16: the fifth specification moves the first four into a block of
  // eight.
  if (a->attribute_count == capacity) {
    // Pool blocks are not given back one by one: doubling keeps the copies
    // left behind linear in the table's size.
    capacity = capacity ? capacity * 2 : 4;
    auto *grown = static_cast<tarn_dwarf2_attr_spec *>(
        tarn_pool_alloc(d, sizeof(tarn_dwarf2_attr_spec) * capacity));
    if (!grown) return false;
    if (a->attribute_count) memcpy(grown, a->attributes, sizeof *grown * a->attribute_count);
    a->attributes = grown;
  }
  a->attributes[a->attribute_count++] = spec;
  return true;
}

tarn_dwarf2_abbrev **load_abbrev_table(tarn_descriptor *d, tarn_dwarf2_state *st, uint64_t offset) {
  // The section is read once per state, but a table is built for each call. A table cut off by the
  // end of the section is returned with what was read, while a missing section, a bad offset or
  // lack of memory gives null.
  if (!st->abbrev) {
    tarn_section *s = tarn_find_section(d, ".debug_abbrev");
    if (!s) {
      dwarf_error(_("Dwarf Error: Can't find .debug_abbrev section."));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
    }
    if (!read_relocated(d, s, st->symbols, &st->abbrev, &st->abbrev_size)) return nullptr;
  }
  if (offset >= st->abbrev_size) {
    dwarf_error(
        _("Dwarf Error: Abbrev offset (%lu) greater than or equal to .debug_abbrev size (%lu)."),
        static_cast<unsigned long>(offset), static_cast<unsigned long>(st->abbrev_size));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  auto **table = static_cast<tarn_dwarf2_abbrev **>(
      tarn_pool_zalloc(d, sizeof(tarn_dwarf2_abbrev *) * TARN_DWARF2_ABBREV_BUCKETS));
  if (!table) return nullptr;
  cursor c(st->abbrev, st->abbrev_size, big_endian(d));
  c.at = static_cast<size_t>(offset);
  uint32_t number = c.uleb();
  while (number != 0 && !c.failed) {
    auto *a = static_cast<tarn_dwarf2_abbrev *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf2_abbrev)));
    if (!a) return nullptr;
    a->number = number;
    a->tag = c.uleb();
    a->has_children = c.u8();
    uint32_t capacity = 0;
    for (;;) {
      uint32_t name = c.uleb();
      uint32_t form = c.uleb();
      // A pair of zeros ends the list. On a failed read the abbreviation is still linked below
      // with the specifications gathered so far, and the outer loop then stops.
      if (c.failed || (name == 0 && form == 0)) break;
      if (!add_attr_spec(d, a, capacity, {name, form})) return nullptr;
    }
    tarn_dwarf2_abbrev *&bucket = table[number % TARN_DWARF2_ABBREV_BUCKETS];
    a->next = bucket;
    bucket = a;
    if (c.at_end()) break;
    number = c.uleb();
    // A number already present ends the table, so the first definition stays in force. Zero is not
    // found here, as it is not stored, and the loop condition handles it.
    if (lookup_abbrev(table, number)) break;
  }
  return table;
}

// Attribute values.

const char *strp_string(tarn_descriptor *d, tarn_dwarf2_state *st, uint64_t offset) {
  // Read on the first use of a string offset and then shared by the units. Unlike the other
  // sections, this one is read without relocations.
  if (!st->str) {
    tarn_section *s = tarn_find_section(d, ".debug_str");
    if (!s) {
      dwarf_error(_("Dwarf Error: Can't find .debug_str section."));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
    }
    if (!_tarn_section_fits_file(d, s)) return nullptr;
    auto *buffer = static_cast<uint8_t *>(tarn_pool_alloc(d, s->raw_size ? s->raw_size : 1));
    if (!buffer || !tarn_read_section_contents(d, s, buffer, 0, s->raw_size)) return nullptr;
    st->str = buffer;
    st->str_size = s->raw_size;
  }
  if (offset >= st->str_size) {
    dwarf_error(
        _("Dwarf Error: DW_FORM_strp offset (%lu) greater than or equal to .debug_str size (%lu)."),
        static_cast<unsigned long>(offset), static_cast<unsigned long>(st->str_size));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  tarn_reader strings(st->str, st->str_size, big_endian(d));
  const char *s = strings.cstring_at(static_cast<size_t>(offset));
  // An empty string becomes null, as with cursor::string, so callers have one test for a missing
  // name.
  return s && *s ? s : nullptr;
}

// False for a form the reader does not know (the cursor is left where it
// was) or a value that runs off the end.
bool attribute_value(tarn_dwarf2_unit *u, cursor &c, tarn_dwarf2_attr_spec spec,
                     tarn_dwarf2_attribute &out) {
  // Decodes one value and moves the cursor past it. This must happen even for attributes the
  // caller ignores, because the next value starts where this one ends. When the result is false,
  // c.failed tells data that ran out from an unknown form or lack of memory; collect_functions
  // depends on that difference.
  tarn_descriptor *d = u->descriptor;
  out = {};
  out.name = spec.name;
  uint32_t form = spec.form;
  // Each indirection consumes a byte, so this ends with the data.
  while (form == DW_FORM_indirect && !c.failed) form = c.uleb();
  out.form = form;
  // A false return here means no memory. A block that runs off the span sets c.failed instead,
  // which the last line of the function reports.
  auto block = [&](uint32_t size) {
    auto *b = static_cast<tarn_dwarf2_block *>(tarn_pool_alloc(d, sizeof(tarn_dwarf2_block)));
    if (!b) return false;
    b->size = size;
    b->data = c.bytes(size);
    out.u.block = b;
    return true;
  };
  switch (form) {
    case DW_FORM_addr:
    // Read at the unit's address width and kept in 32 bits. A reference of this form has the same
    // width as an address here.
    case DW_FORM_ref_addr: out.u.address = static_cast<uint32_t>(c.sized(u->address_size)); break;
    case DW_FORM_block2:
      if (!block(c.u16())) return false;
      break;
    case DW_FORM_block4:
      if (!block(c.u32())) return false;
      break;
    case DW_FORM_block:
      if (!block(c.uleb())) return false;
      break;
    case DW_FORM_block1:
      if (!block(c.u8())) return false;
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2: out.u.number = c.u16(); break;
    case DW_FORM_data4:
    case DW_FORM_ref4: out.u.number = c.u32(); break;
    case DW_FORM_data8:
    case DW_FORM_ref8: out.u.number = c.u64(); break;
    case DW_FORM_string: out.u.string = c.string(); break;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1: out.u.number = c.u8(); break;
    // Sign-extended before it is stored: -1 becomes 0xffffffffffffffff.
    case DW_FORM_sdata: out.u.number = static_cast<uint64_t>(static_cast<int64_t>(c.sleb())); break;
    case DW_FORM_strp: {
      uint64_t offset = c.sized(u->offset_size);
      // The cursor has already passed the offset, so a bad offset costs only the string, which
      // stays null, and the entry's other attributes can still be read.
      if (!c.failed) out.u.string = strp_string(d, u->state, offset);
      break;
    }
    case DW_FORM_udata:
    case DW_FORM_ref_udata: out.u.number = c.uleb(); break;
    default:
      dwarf_error(_("Dwarf Error: Invalid or unhandled FORM value: %u."), form);
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
  }
  return !c.failed;
}

uint32_t attribute_address(const tarn_dwarf2_attribute &a) {
  // The form tells which member of the union was written. A number in a constant form is taken as
  // an address as it stands, not as a distance from the low address.
  return a.form == DW_FORM_addr || a.form == DW_FORM_ref_addr ? a.u.address
                                                              : static_cast<uint32_t>(a.u.number);
}

const char *attribute_string(const tarn_dwarf2_attribute &a) {
  // Null for other forms, whose union member is not a string pointer.
  return a.form == DW_FORM_string || a.form == DW_FORM_strp ? a.u.string : nullptr;
}

// Ranges.

void extend_ranges(tarn_dwarf2_unit *u, uint32_t low, uint32_t high) {
  // Joins the new range to one that it touches: 0x120 to 0x140 added to 0x100 to 0x120 gives 0x100
  // to 0x140. Only one range is changed, so two ranges that come to touch each other stay
  // separate, which does not matter to unit_covers.
  for (tarn_dwarf2_range *r = &u->ranges; r; r = r->next) {
    if (r->high == low) {
      r->high = high;
      return;
    }
    if (r->low == high) {
      r->low = low;
      return;
    }
  }
  // The first range is part of the unit itself, and a high of 0 marks it as unused. Others are
  // allocated and linked behind it.
  if (u->ranges.high == 0) {
    u->ranges.low = low;
    u->ranges.high = high;
    return;
  }
  auto *r =
      static_cast<tarn_dwarf2_range *>(tarn_pool_zalloc(u->descriptor, sizeof(tarn_dwarf2_range)));
  // Without memory the range is dropped, and the unit merely covers less.
  if (!r) return;
  r->low = low;
  r->high = high;
  r->next = u->ranges.next;
  u->ranges.next = r;
}

bool unit_covers(const tarn_dwarf2_unit *u, uint32_t address) {
  // The high end is exclusive, so an unused first range of 0 to 0 covers no address.
  for (const tarn_dwarf2_range *r = &u->ranges; r; r = r->next)
    if (r->low <= address && address < r->high) return true;
  return false;
}

// The line program.

bool is_absolute_name(const char *name) {
  // Accepts a slash, a backslash or a drive such as "c:". Testing the first character before the
  // second keeps an empty name from being read past its terminator.
  return name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
}

std::string row_file_name(const tarn_dwarf2_line_table *t, uint32_t file) {
  // File numbers start at 1. The subtraction is unsigned, so file 0 becomes 0xffffffff and fails
  // the same test as a number that is too large.
  if (file - 1 >= t->file_count) {
    dwarf_error(_("Dwarf Error: mangled line number section (bad file number)."));
    return "<unknown>";
  }
  const tarn_dwarf2_file_entry &f = t->files[file - 1];
  // A file defined inside the program with an empty name is stored with a null one.
  const char *name = f.name ? f.name : "";
  if (is_absolute_name(name)) return name;
  const char *directory = nullptr;
  // Directory 0 is the compilation directory and others count from 1: with directories "/x" and
  // "/y", file "a.c" in directory 2 becomes "/y/a.c". An unknown directory leaves the name on its
  // own.
  if (f.directory == 0)
    directory = t->comp_dir;
  else if (f.directory - 1 < t->directory_count)
    directory = t->directories[f.directory - 1];
  if (!directory) return name;
  return std::string(directory) + "/" + name;
}

// Directory and file arrays start at 5 entries and double when full (the
// capacity is then always 5 << k), so that the pool keeps linear waste.
bool is_full(uint32_t count) {
  // Derives fullness from the count alone, so no capacity is stored. Counts 5, 10 and 20 give k of
  // 1, 2 and 4, powers of two, and are full; 15 gives 3 and is not, as it sits in a block of 20.
  // This holds only for arrays that grow one item at a time through append.
  if (count == 0) return true;
  if (count % 5) return false;
  uint32_t k = count / 5;
  return (k & (k - 1)) == 0;
}

template <typename T>
bool append(tarn_descriptor *d, T *&array, uint32_t &count, const T &item) {
  // Items are moved with memcpy, so T must be trivially copyable. If the allocation fails, the
  // array and its count stay as they were.
  if (is_full(count)) {
    auto *grown = static_cast<T *>(tarn_pool_alloc(d, sizeof(T) * (count ? count * 2 : 5)));
    if (!grown) return false;
    if (count) memcpy(grown, array, sizeof(T) * count);
    array = grown;
  }
  array[count++] = item;
  return true;
}

// The caller reads the name first, because in the header an empty name ends the file list and no
// numbers follow it.
bool read_file_entry(tarn_descriptor *d, tarn_dwarf2_line_table *t, cursor &c, const char *name) {
  tarn_dwarf2_file_entry f{};
  f.name = name;
  f.directory = c.uleb();
  f.time = c.uleb();
  f.length = c.uleb();
  return !c.failed && append(d, t->files, t->file_count, f);
}

// Rows as the line table keeps them: highest address first, and among rows
// of one address the one added last first.
struct pending_row {
  tarn_dwarf2_line_row *row;
  // std::sort does not keep equal elements in place, so the order of arrival is recorded to settle
  // ties.
  size_t order;
};

// Sorts once after the program has run, since sequences may come in any address order. Rows A at
// 0x10, then B and C at 0x14, become C, B, A with highest at C. The links are made from the back,
// so the last row visited is the head; with no rows both heads are null.
void link_rows(tarn_dwarf2_line_table *t, std::vector<pending_row> &rows) {
  std::sort(rows.begin(), rows.end(), [](const pending_row &a, const pending_row &b) {
    if (a.row->address != b.row->address) return a.row->address > b.row->address;
    return a.order > b.order;
  });
  tarn_dwarf2_line_row *lower = nullptr;
  for (size_t i = rows.size(); i-- > 0;) {
    rows[i].row->lower = lower;
    lower = rows[i].row;
  }
  t->highest = lower;
  t->local_head = lower;
}

// The registers of the line program, created anew for each sequence. The low and high addresses
// gather the extent of the sequence, and file_name holds the joined path, so it is rebuilt only
// when the file changes.
struct line_machine {
  uint32_t address = 0;
  uint32_t file = 1;
  uint32_t line = 1;
  uint32_t column = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  std::string file_name;
};

bool insert_row(tarn_descriptor *d, std::vector<pending_row> &rows, line_machine &m,
                bool end_sequence) {
  auto *row =
      static_cast<tarn_dwarf2_line_row *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf2_line_row)));
  if (!row) return false;
  // The row takes a snapshot of the registers. The name is copied into the pool because
  // m.file_name changes with the next file and is gone after the sequence.
  row->address = m.address;
  row->line = m.line;
  row->column = m.column;
  row->end_sequence = end_sequence;
  if (!m.file_name.empty()) {
    row->file = pool_strdup(d, m.file_name.c_str());
    if (!row->file) return false;
  }
  rows.push_back({row, rows.size()});
  if (m.low == 0 || m.address < m.low) m.low = m.address;
  // The row that ends a sequence passes through here too, so high becomes the address just past
  // its code, as extend_ranges expects.
  if (m.address > m.high) m.high = m.address;
  return true;
}

void mangled_line_section() {
  dwarf_error(_("Dwarf Error: mangled line number section."));
  tarn_record_error(TARN_ERR_BAD_VALUE);
}

// Builds the unit's rows and, as a side effect, adds the address range of each finished sequence
// to the unit. A header cut short gives a table without rows, whereas null makes unit_nearest_line
// mark the unit as unusable.
tarn_dwarf2_line_table *run_line_program(tarn_dwarf2_unit *u) {
  tarn_descriptor *d = u->descriptor;
  tarn_dwarf2_state *st = u->state;
  if (!st->line) {
    tarn_section *s = tarn_find_section(d, ".debug_line");
    if (!s) {
      dwarf_error(_("Dwarf Error: Can't find .debug_line section."));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
    }
    if (!read_relocated(d, s, st->symbols, &st->line, &st->line_size)) return nullptr;
  }
  if (u->line_offset >= st->line_size) {
    dwarf_error(
        _("Dwarf Error: Line offset (%lu) greater than or equal to .debug_line size (%lu)."),
        static_cast<unsigned long>(u->line_offset), static_cast<unsigned long>(st->line_size));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }

  auto *t =
      static_cast<tarn_dwarf2_line_table *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf2_line_table)));
  if (!t) return nullptr;
  t->descriptor = d;
  t->comp_dir = u->comp_dir;

  cursor c(st->line, st->line_size, big_endian(d));
  c.at = u->line_offset;
  uint64_t length = c.u32();
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = c.u64();
    offset_size = 8;
  } else if (length == 0 && u->address_size == 8) {
    length = c.u32();
    offset_size = 8;
  }
  // Compares against the bytes left instead of adding first, so a huge length cannot wrap. In a
  // section of 100 bytes with the cursor at 4, a length of 40 ends at 44 and one of 500 ends at
  // 100.
  uint64_t end = length < st->line_size - std::min<uint64_t>(c.at, st->line_size) ? c.at + length
                                                                                  : st->line_size;
  c.u16();               // version
  c.sized(offset_size);  // header length: the tables follow the opcode lengths
  uint8_t min_insn_length = c.u8();
  c.u8();  // default is-statement
  // A signed byte, so special opcodes can step backwards: 0xfb is -5.
  int8_t line_base = static_cast<int8_t>(c.u8());
  uint8_t line_range = c.u8();
  uint8_t opcode_base = c.u8();
  // Has at least one element, even for a base of 0. An opcode that reaches the default case below
  // is smaller than the base, so it indexes inside this vector.
  std::vector<uint8_t> opcode_lengths(opcode_base > 0 ? opcode_base : 1, 1);
  for (unsigned i = 1; i < opcode_base; ++i) opcode_lengths[i] = c.u8();
  if (c.failed) return t;
  // Special opcodes divide by the line range.
  if (line_range == 0) {
    mangled_line_section();
    return nullptr;
  }
  // An empty string ends each list. A failed read also gives null and makes the second loop stop
  // at once, and the test after the loops catches it.
  while (const char *dir = c.string()) {
    if (!append(d, t->directories, t->directory_count, dir)) return nullptr;
  }
  while (const char *name = c.string()) {
    if (!read_file_entry(d, t, c, name)) return nullptr;
  }
  if (c.failed) return t;

  // A program whose last sequence runs off the end keeps what came before.
  c.span = c.span.sub(0, static_cast<size_t>(end));
  std::vector<pending_row> rows;
  while (!c.at_end()) {
    line_machine m;
    m.file_name = row_file_name(t, m.file);
    bool end_sequence = false;
    while (!end_sequence && !c.at_end()) {
      uint8_t op = c.u8();
      if (c.failed) break;
      if (op >= opcode_base) {
        // A special opcode advances address and line together and adds a row. With a base of 10, a
        // line base of -5, a line range of 14 and one-byte instructions, opcode 75 gives 65: the
        // address grows by 65 / 14 = 4 and the line by -5 + 65 % 14 = 4.
        uint32_t adjusted = op - opcode_base;
        m.address += (adjusted / line_range) * min_insn_length;
        m.line += line_base + static_cast<int32_t>(adjusted % line_range);
        if (!insert_row(d, rows, m, false)) return nullptr;
        continue;
      }
      switch (op) {
        case DW_LNS_extended: {
          c.u8();  // length
          uint8_t sub = c.u8();
          if (c.failed) break;
          switch (sub) {
            case DW_LNE_end_sequence:
              if (!insert_row(d, rows, m, true)) return nullptr;
              // Later queries can then find this unit through unit_covers, even if its entry gave
              // no addresses.
              extend_ranges(u, m.low, m.high);
              end_sequence = true;
              break;
            case DW_LNE_set_address:
              m.address = static_cast<uint32_t>(c.sized(u->address_size));
              break;
            case DW_LNE_define_file: {
              const char *name = c.string();
              if (!read_file_entry(d, t, c, name)) return c.failed ? t : nullptr;
              break;
            }
            // An unknown extended opcode gives up the whole table.
            default: mangled_line_section(); return nullptr;
          }
          break;
        }
        case DW_LNS_copy:
          if (!insert_row(d, rows, m, false)) return nullptr;
          break;
        case DW_LNS_advance_pc: m.address += c.uleb() * min_insn_length; break;
        case DW_LNS_advance_line: m.line += c.sleb(); break;
        case DW_LNS_set_file:
          m.file = c.uleb();
          // Not looked up after a failed read, which would report a bad file number for data that
          // simply ended.
          if (!c.failed) m.file_name = row_file_name(t, m.file);
          break;
        case DW_LNS_set_column: m.column = c.uleb(); break;
        case DW_LNS_negate_stmt:
        // The statement and basic block flags are not kept in rows, so there is nothing to update.
        case DW_LNS_set_basic_block: break;
        case DW_LNS_const_add_pc:
          // The address step of special opcode 255, without a row or a line change. With a base of
          // 10 and a range of 14 it is 245 / 14 = 17 instructions.
          m.address += min_insn_length * ((255 - opcode_base) / line_range);
          break;
        // The operand is a plain byte count, so it is not scaled by the instruction length.
        case DW_LNS_fixed_advance_pc: m.address += c.u16(); break;
        default:
          // An opcode below the base but unknown here is skipped by reading as many numbers as the
          // header declared for it.
          for (unsigned i = 0; i < opcode_lengths[op] && !c.failed; ++i) c.uleb();
          break;
      }
    }
  }
  link_rows(t, rows);
  return t;
}

// Lines and functions of a unit.

bool line_at(const tarn_dwarf2_line_table *t, uint32_t address, const tarn_dwarf2_function *f,
             const char **file, unsigned *line) {
  // Walks down neighbouring rows until a pair encloses the address. With rows at 0x10, 0x18 and an
  // end at 0x20, address 0x1a lies between the last two and takes the line of 0x18.
  const tarn_dwarf2_line_row *upper = t->highest;
  if (!upper) return false;
  bool found = false;
  if (address <= upper->address) {
    for (; upper->lower; upper = upper->lower) {
      const tarn_dwarf2_line_row *lower = upper->lower;
      if (lower->address <= address && address <= upper->address) {
        const tarn_dwarf2_line_row *take =
            f && lower->address < f->low && f->low < upper->address ? upper : lower;
        *file = take->file;
        *line = take->line;
        found = true;
        // A lower row that ends a sequence means the address is in the gap after it or right at
        // its end. The search goes on, because another row at the same address may begin a
        // sequence.
        if (!lower->end_sequence) return true;
      }
    }
  } else {
    while (upper->lower) upper = upper->lower;
  }
  // Only an end of sequence matched, so there is no line, although *file and *line have been
  // written.
  if (found) return false;
  // No pair matched and upper is now the lowest row. It serves as an answer only when a function
  // is known to cover the address.
  if (!f) return false;
  *file = upper->file;
  *line = upper->line;
  return true;
}

bool collect_functions(tarn_dwarf2_unit *u) {
  tarn_dwarf2_state *st = u->state;
  // The span stops at the unit's end, so a damaged entry cannot lead the walk into the next unit.
  cursor c(st->info, u->end, big_endian(u->descriptor));
  c.at = u->first_child;
  // Counts open lists of children: an entry with children opens one and a zero number closes one.
  // The walk ends when the list below the unit's own entry closes, and functions at any depth are
  // collected.
  int level = 1;
  while (level > 0 && !c.at_end()) {
    uint32_t number = c.uleb();
    if (c.failed) break;
    if (number == 0) {
      --level;
      continue;
    }
    tarn_dwarf2_abbrev *a = lookup_abbrev(u->abbrevs, number);
    if (!a) {
      dwarf_error(_("Dwarf Error: Could not find abbrev number %u."), number);
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    tarn_dwarf2_function *f = nullptr;
    if (a->tag == DW_TAG_subprogram) {
      f = static_cast<tarn_dwarf2_function *>(
          tarn_pool_zalloc(u->descriptor, sizeof(tarn_dwarf2_function)));
      if (!f) return false;
      f->next = u->functions;
      u->functions = f;
    }
    for (uint32_t i = 0; i < a->attribute_count; ++i) {
      tarn_dwarf2_attribute value;
      // Running off the unit's end stops the walk with what was found; a
      // form the reader does not know makes the unit unusable.
      if (!attribute_value(u, c, a->attributes[i], value)) return c.failed;
      if (!f) continue;
      switch (value.name) {
        // The linkage name replaces a plain name and a plain name only fills a gap, so the result
        // does not depend on which comes first.
        case DW_AT_MIPS_linkage_name: f->name = attribute_string(value); break;
        case DW_AT_name:
          if (!f->name) f->name = attribute_string(value);
          break;
        case DW_AT_low_pc: f->low = attribute_address(value); break;
        case DW_AT_high_pc: f->high = attribute_address(value); break;
        default: break;
      }
    }
    if (a->has_children) ++level;
  }
  return true;
}

bool unit_nearest_line(tarn_dwarf2_unit *u, uint32_t address, const char **file,
                       const char **function, unsigned *line) {
  // A unit that failed once is not tried again, which also keeps its error messages from repeating
  // with each query.
  if (u->error) return false;
  if (!u->lines) {
    if (!u->has_line_program || !(u->lines = run_line_program(u))) {
      u->error = true;
      return false;
    }
    if (u->first_child < u->end && !collect_functions(u)) {
      u->error = true;
      return false;
    }
  }
  const tarn_dwarf2_function *found_function = nullptr;
  // The list is newest first. A nested function is read after the one around it, so it is met
  // first and wins.
  for (const tarn_dwarf2_function *f = u->functions; f; f = f->next) {
    if (f->low <= address && address < f->high) {
      found_function = f;
      *function = f->name;
      break;
    }
  }
  // The function goes into the line search, where it can decide between two rows or allow the
  // fallback to the lowest one.
  bool found_line = line_at(u->lines, address, found_function, file, line);
  return found_line || found_function;
}

// Units.

void cut_host_prefix(const char *&dir) {
  // Turns "host.:/src" into "/src" but leaves "c:/src" alone, as no dot precedes its colon. The
  // check that colon is past dir keeps colon[-1] inside the string.
  const char *colon = strchr(dir, ':');
  if (colon && colon > dir && colon[-1] == '.' && colon[1] == '/') dir = colon + 1;
}

tarn_dwarf2_unit *open_unit(tarn_descriptor *d, tarn_dwarf2_state *st, uint32_t start, uint32_t end,
                            unsigned offset_size) {
  // Parses the unit's header and its first entry. Null means the unit is dropped; the caller has
  // already moved its position past it and goes on with the next.
  cursor c(st->info, end, big_endian(d));
  c.at = start;
  uint16_t version = c.u16();
  if (offset_size != 4 && offset_size != 8) TARN_ASSERT(false);
  uint64_t abbrev_offset = c.sized(offset_size == 8 ? 8 : 4);
  uint8_t address_size = c.u8();
  if (c.failed) return nullptr;
  if (version != 2) {
    dwarf_error(
        _("Dwarf Error: found dwarf version '%u', this reader only handles version 2 information."),
        version);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  if (address_size > 4) {
    dwarf_error(_("Dwarf Error: found address size '%u', this reader can not handle sizes greater "
                  "than '%u'."),
                address_size, 4u);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  // cursor::sized treats an unknown width as fatal, so a bad size has to be refused here, before
  // an attribute or the line program uses it.
  if (address_size != 2 && address_size != 4) {
    dwarf_error(
        "Dwarf Error: found address size '%u', this reader can only handle address sizes '2', '4' "
        "and '8'.",
        address_size);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  tarn_dwarf2_abbrev **abbrevs = load_abbrev_table(d, st, abbrev_offset);
  if (!abbrevs) return nullptr;
  uint32_t number = c.uleb();
  if (c.failed) return nullptr;
  if (number == 0) {
    dwarf_error(_("Dwarf Error: Bad abbrev number: %u."), number);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  tarn_dwarf2_abbrev *a = lookup_abbrev(abbrevs, number);
  if (!a) {
    dwarf_error(_("Dwarf Error: Could not find abbrev number %u."), number);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  auto *u = static_cast<tarn_dwarf2_unit *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf2_unit)));
  if (!u) return nullptr;
  u->descriptor = d;
  u->abbrevs = abbrevs;
  u->state = st;
  u->address_size = address_size;
  u->offset_size = static_cast<uint8_t>(offset_size);
  u->end = end;
  for (uint32_t i = 0; i < a->attribute_count; ++i) {
    tarn_dwarf2_attribute value;
    if (!attribute_value(u, c, a->attributes[i], value)) return nullptr;
    switch (value.name) {
      case DW_AT_stmt_list:
        u->has_line_program = true;
        u->line_offset = static_cast<uint32_t>(value.u.number);
        break;
      case DW_AT_name: u->name = attribute_string(value); break;
      // The low and high addresses go straight into the first range. If no high address is given
      // it stays 0, which the caller reads as an unknown range.
      case DW_AT_low_pc: u->ranges.low = attribute_address(value); break;
      case DW_AT_high_pc: u->ranges.high = attribute_address(value); break;
      case DW_AT_comp_dir:
        u->comp_dir = attribute_string(value);
        if (u->comp_dir) cut_host_prefix(u->comp_dir);
        break;
      default: break;
    }
  }
  // The cursor now stands after the attributes of the unit's own entry, where collect_functions
  // begins.
  u->first_child = static_cast<uint32_t>(c.at);
  return u;
}

// A debugging-information section that holds bytes: one without contents
// has nothing to read, whatever size it claims.
bool is_info_section(const tarn_section *s) {
  return (s->flags & TARN_SEC_HAS_CONTENTS) &&
         (strcmp(s->name, ".debug_info") == 0 ||
          strncmp(s->name, ".gnu.linkonce.wi.", strlen(".gnu.linkonce.wi.")) == 0);
}

tarn_dwarf2_state *set_up(tarn_descriptor *d, tarn_symbol **symbols, void **word) {
  // The state goes to the caller before anything can fail, so later failures return it with info
  // still null, and queries then return false without repeating the work. Null comes back only
  // when the state itself cannot be allocated.
  auto *st = static_cast<tarn_dwarf2_state *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf2_state)));
  if (!st) return nullptr;
  *word = st;
  uint64_t total = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (!is_info_section(s)) continue;
    if (!_tarn_section_fits_file(d, s)) return st;
    total += s->raw_size;
  }
  // Positions in the stream are 32-bit, so a larger total is refused. The sum itself is kept in 64
  // bits so that it does not wrap first.
  if (total == 0 || total > 0xffffffffu) return st;
  auto *block = static_cast<uint8_t *>(tarn_pool_alloc(d, static_cast<unsigned long>(total)));
  if (!block) return st;
  uint32_t copied = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (!is_info_section(s) || s->raw_size == 0) continue;
    if (!st->info_section) {
      st->info_section = s;
      st->info_section_start = copied;
    }
    // The sections are laid end to end: sizes 0x40 and 0x30 land at 0 and 0x40 and make a stream
    // of 0x70 bytes, which the assertion below checks against the first pass.
    if (tarn_simple_get_relocated_section_contents(d, s, block + copied, symbols))
      copied += s->raw_size;
  }
  TARN_ASSERT(copied == total);
  st->info = block;
  st->info_end = copied;
  // Kept for the abbreviation and line sections, which are read later, so the symbols passed on
  // the first query must stay valid for the queries that follow.
  st->symbols = symbols;
  return st;
}

}  // namespace

uint32_t _tarn_dwarf2_uleb128(const tarn_reader &r, size_t offset, unsigned *count) {
  uint32_t result = 0;
  unsigned shift = 0, n = 0;
  uint8_t byte;
  do {
    if (!r.get_u8(offset + n, byte)) {
      *count = 0;
      return result;
    }
    ++n;
    // Seven bits per byte, lowest first: 0xe5 0x8e 0x26 gives 0x65 + (0x0e << 7) + (0x26 << 14) =
    // 624485. Bits beyond 32 are dropped, but their bytes are still counted, so the cursor lands
    // after the whole number.
    if (shift < 32) result |= static_cast<uint32_t>(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  *count = n;
  return result;
}

int32_t _tarn_dwarf2_sleb128(const tarn_reader &r, size_t offset, unsigned *count) {
  uint32_t result = 0;
  unsigned shift = 0, n = 0;
  uint8_t byte;
  do {
    if (!r.get_u8(offset + n, byte)) {
      *count = 0;
      return static_cast<int32_t>(result);
    }
    ++n;
    if (shift < 32) result |= static_cast<uint32_t>(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 6 of the last byte is the sign. 0x80 0x7f gives 0x3f80 with shift 14, and filling the bits
  // above makes it 0xffffff80, or -128. The test on shift avoids shifting by 32 or more, which is
  // undefined.
  if (shift < 32 && (byte & 0x40)) result |= ~uint32_t{0} << shift;
  *count = n;
  return static_cast<int32_t>(result);
}

bool _tarn_dwarf2_find_nearest_line(tarn_descriptor *d, tarn_section *section,
                                    tarn_symbol **symbols, uint32_t offset, const char **file,
                                    const char **function, unsigned *line, unsigned address_size,
                                    void **word) {
  *file = nullptr;
  *function = nullptr;
  *line = 0;
  if (address_size == 0) address_size = 4;
  if (address_size != 4 && address_size != 8) TARN_ASSERT(false);
  uint32_t address = section->vma + offset;

  auto *st = static_cast<tarn_dwarf2_state *>(*word);
  if (!st && !(st = set_up(d, symbols, word))) return false;
  if (!st->info) return false;

  // Units opened by earlier queries come first, and the one that covers the address gives the
  // final answer, even if that is false.
  for (tarn_dwarf2_unit *u = st->units; u; u = u->next)
    if (unit_covers(u, address)) return unit_nearest_line(u, address, file, function, line);

  cursor c(st->info, st->info_end, big_endian(d));
  while (st->position < st->info_end) {
    // The cursor is shared by the loop's rounds, so a failure from an earlier round must not carry
    // over.
    c.failed = false;
    c.at = st->position;
    // The length has several layouts: four bytes; 0xffffffff followed by eight; a zero word
    // followed by the lower half of an eight-byte length; or eight bytes outright when the
    // caller's address size is 8. The last three make offsets inside the unit eight bytes wide.
    uint64_t length = c.u32();
    unsigned header = 4, offset_size = 4;
    if (length == 0xffffffff) {
      length = c.u64();
      header = 12;
      offset_size = 8;
    } else if (length == 0) {
      length = c.u32();
      header = 8;
      offset_size = 8;
    } else if (address_size == 8) {
      c.at = st->position;
      length = c.u64();
      header = 8;
      offset_size = 8;
    }
    if (c.failed) {
      st->position = st->info_end;
      break;
    }
    // A length past the end (even one that would wrap) ends at the end.
    uint32_t start = std::min(st->position + header, st->info_end);
    uint64_t end = length < st->info_end - start ? start + length : st->info_end;
    // Advanced before the unit is opened, so one that cannot be opened is skipped for good and the
    // loop moves forward each round.
    st->position = static_cast<uint32_t>(end);
    if (length == 0) continue;
    tarn_dwarf2_unit *u = open_unit(d, st, start, static_cast<uint32_t>(end), offset_size);
    if (!u) continue;
    u->next = st->units;
    st->units = u;
    // A unit without a known range can only be tested by running its line program, which also
    // records ranges for later queries. If that finds nothing, the outputs are cleared, because
    // line_at may have written to them.
    if (u->ranges.high != 0) {
      if (unit_covers(u, address)) return unit_nearest_line(u, address, file, function, line);
    } else if (unit_nearest_line(u, address, file, function, line)) {
      return true;
    } else {
      *file = nullptr;
      *function = nullptr;
      *line = 0;
    }
  }
  return false;
}
