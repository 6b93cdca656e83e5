// DWARF version 1: a flat chain of entries in ".debug", each a length, a
// tag and attributes whose form is the low four bits of their code, linked
// by sibling offsets; and one ".line" table per compilation unit. Units are
// read lazily until one covers the address; a unit's lines and functions
// are read on its first query.
#include "tarn/dwarf1.h"

#include <cstring>

#include "tarn/reader.h"
#include "tarn/tarn.h"

namespace {

constexpr uint16_t TAG_COMPILE_UNIT = 0x0011;
constexpr uint16_t FUNCTION_TAGS[] = {0x0006, 0x0014, 0x001d, 0x0003};

constexpr uint16_t AT_SIBLING = 0x0012;
constexpr uint16_t AT_NAME = 0x0038;
constexpr uint16_t AT_LOW_PC = 0x0111;
constexpr uint16_t AT_HIGH_PC = 0x0121;
constexpr uint16_t AT_STMT_LIST = 0x0106;

// The walk's position once it cannot go on.
constexpr uint32_t WALK_DONE = 0xffffffff;

// A table opens with two words, its length and its base address; an entry is a line number, two
// bytes that are not read, and an address delta.
constexpr uint32_t LINE_HEADER_SIZE = 8;
constexpr uint32_t LINE_ENTRY_SIZE = 10;

struct entry {
  uint32_t length;
  uint16_t tag;  // 0 for padding
  bool has_sibling;
  uint32_t sibling;
  const char *name;
  uint32_t low, high;
  bool has_stmt_list;
  uint32_t stmt_list;
};

bool is_function_tag(uint16_t tag) {
  for (uint16_t t : FUNCTION_TAGS)
    if (t == tag) return true;
  return false;
}

tarn_reader debug_reader(const tarn_dwarf1_state *st) {
  return tarn_reader(st->debug, st->debug_size,
                     st->descriptor->target->byte_order != TARN_ENDIAN_LITTLE);
}

// The entry at offset; false when it is not there whole or ends at or past
// the end of ".debug" (which ends every walk).
bool parse_entry(const tarn_dwarf1_state *st, uint32_t offset, entry &e) {
  // Clearing e first gives padding its tag of 0 and makes absent attributes read as zero or null.
  e = entry{};
  tarn_reader debug = debug_reader(st);
  if (!debug.get_u32(offset, e.length) || e.length == 0) return false;
  // The read above has shown that offset lies inside the section, so the subtraction cannot wrap.
  if (e.length >= st->debug_size - offset) return false;
  // Too short to hold a tag after its length: it counts as padding, and a walk can still step over
  // it.
  if (e.length < 6) return true;
  tarn_reader r = debug.sub(offset, e.length);
  r.seek(4);
  if (!r.read_u16(e.tag)) return false;
  while (r.remaining() > 0) {
    uint16_t code;
    if (!r.read_u16(code)) return false;
    uint32_t word = 0;
    size_t at = r.position();
    // The form alone tells how many bytes to pass, so attributes with an unknown code can be
    // stepped over. AT_SIBLING is 0x0012, form 2, a four-byte word; AT_NAME is 0x0038, form 8, a
    // string.
    switch (code & 0xf) {
      case 1:
      case 2:
      case 6:
        if (!r.read_u32(word)) return false;
        break;
      case 3: {
        uint16_t n;
        if (!r.read_u16(n) || !r.skip(n)) return false;
        break;
      }
      case 4:
        if (!r.read_u32(word) || !r.skip(word)) return false;
        break;
      case 5:
        if (!r.skip(2)) return false;
        break;
      case 7:
        if (!r.skip(8)) return false;
        break;
      case 8: {
        const char *text = r.cstring_at(at);
        if (!text) return false;
        r.skip(strlen(text) + 1);
        if (code == AT_NAME) e.name = text;
        break;
      }
      default: break;
    }
    // These four codes end in form 1, 2 or 6, so word has been read for them.
    switch (code) {
      case AT_SIBLING: e.has_sibling = true, e.sibling = word; break;
      case AT_LOW_PC: e.low = word; break;
      case AT_HIGH_PC: e.high = word; break;
      case AT_STMT_LIST: e.has_stmt_list = true, e.stmt_list = word; break;
      default: break;
    }
  }
  return true;
}

// Where the walk goes after the entry at offset; a sibling that does not
// lead forward ends the walk, so that a lying chain cannot loop.
uint32_t next_after(uint32_t offset, const entry &e) {
  // An entry at 0x40 of length 0x20 leads to 0x60, or to 0x100 if its sibling says so; a sibling
  // of 0x40 or less gives WALK_DONE, which no section size exceeds, so the callers' loops stop.
  // The sum cannot wrap, since parse_entry accepts only entries that end inside the section.
  uint32_t next = e.has_sibling ? e.sibling : offset + e.length;
  return next > offset ? next : WALK_DONE;
}

// Sets the outputs only once the contents are read, so a failure leaves the caller's pointer and
// size as they were.
bool read_plain(tarn_descriptor *d, tarn_section *s, const uint8_t **data, uint32_t *size) {
  if (s->state & TARN_SEC_STATE_RELOCATED) TARN_FATAL();
  if (!_tarn_section_fits_file(d, s)) return false;
  auto *buffer = static_cast<uint8_t *>(tarn_pool_alloc(d, s->raw_size ? s->raw_size : 1));
  if (!buffer || !tarn_read_section_contents(d, s, buffer, 0, s->raw_size)) return false;
  *data = buffer;
  *size = s->raw_size;
  return true;
}

bool read_line_table(tarn_dwarf1_state *st, tarn_dwarf1_unit *u) {
  // The section is shared by the units of a descriptor. The flag is set after success, so a failed
  // read is tried again by a later query.
  if (!st->line_read) {
    tarn_section *s = tarn_find_section(st->descriptor, ".line");
    if (!s || !read_plain(st->descriptor, s, &st->line, &st->line_size)) return false;
    st->line_read = true;
  }
  u->line_count = 0;
  // One zeroed entry stands in until a real table is found: lines is then non-null, which
  // unit_nearest_line takes as already read, while a count of 0 matches no address.
  u->lines =
      static_cast<tarn_dwarf1_line *>(tarn_pool_zalloc(st->descriptor, sizeof(tarn_dwarf1_line)));
  if (!u->lines) return false;
  tarn_reader r(st->line, st->line_size, st->descriptor->target->byte_order != TARN_ENDIAN_LITTLE);
  uint32_t length, base;
  uint32_t at = u->line_table_offset;
  if (!r.contains(at, LINE_HEADER_SIZE) || !r.get_u32(at, length) || !r.get_u32(at + 4, base))
    return true;
  // The length includes the header: 48 gives (48 - 8) / 10 = 4 entries, and a partial entry at the
  // end is dropped.
  uint32_t count = length >= LINE_HEADER_SIZE ? (length - LINE_HEADER_SIZE) / LINE_ENTRY_SIZE : 0;
  // A table that claims more than the section holds keeps what is there.
  uint32_t room = (st->line_size - at - LINE_HEADER_SIZE) / LINE_ENTRY_SIZE;
  if (count > room) count = room;
  if (count == 0) return true;
  auto *lines = static_cast<tarn_dwarf1_line *>(
      tarn_pool_alloc(st->descriptor, sizeof(tarn_dwarf1_line) * count));
  if (!lines) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = at + LINE_HEADER_SIZE + i * LINE_ENTRY_SIZE, line, delta;
    // count is at most room, so these reads stay inside the section and their results need no
    // test.
    r.get_u32(p, line);
    r.get_u32(p + 6, delta);
    lines[i] = {base + delta, line};
  }
  u->lines = lines;
  u->line_count = count;
  return true;
}

bool collect_functions(tarn_dwarf1_state *st, tarn_dwarf1_unit *u) {
  // Follows the sibling chain from the first child, so entries nested inside a child are passed
  // over. An entry without a sibling, padding included, is the last one examined.
  if (!u->has_first_child) return true;
  for (uint32_t at = u->first_child; at < st->debug_size;) {
    entry e;
    if (!parse_entry(st, at, e)) return false;
    if (is_function_tag(e.tag)) {
      tarn_dwarf1_function *f = dwarf1_add_function(st, u);
      if (!f) return false;
      f->name = e.name;
      f->low = e.low;
      f->high = e.high;
    }
    if (!e.has_sibling) break;
    at = next_after(at, e);
  }
  return true;
}

bool unit_nearest_line(tarn_dwarf1_state *st, tarn_dwarf1_unit *u, uint32_t address,
                       const char **file, const char **function, unsigned *line) {
  // A unit without a line table answers nothing, not even a function name.
  if (address < u->low || address >= u->high || !u->has_line_table) return false;
  if (!u->lines && !read_line_table(st, u)) return false;
  if (!u->functions_collected) {
    if (!collect_functions(st, u)) return false;
    u->functions_collected = true;
  }
  bool found_line = false;
  // Entries are taken to be in ascending address order. With entries at 0x100 and 0x108 and a unit
  // ending at 0x120, address 0x10c falls to the second.
  for (uint32_t i = 0; i < u->line_count; ++i) {
    // The last entry has no successor: it covers the rest of the unit.
    uint32_t end = i + 1 < u->line_count ? u->lines[i + 1].address : u->high;
    if (u->lines[i].address <= address && address < end) {
      *file = u->name;
      *line = u->lines[i].line;
      found_line = true;
      break;
    }
  }
  bool found_function = false;
  // The list is newest first, so where ranges overlap the function read last wins.
  for (tarn_dwarf1_function *f = u->functions; f; f = f->previous) {
    if (f->low <= address && address < f->high) {
      *function = f->name;
      found_function = true;
      break;
    }
  }
  return found_line || found_function;
}

}  // namespace

tarn_dwarf1_unit *dwarf1_add_unit(tarn_dwarf1_state *st) {
  auto *u =
      static_cast<tarn_dwarf1_unit *>(tarn_pool_zalloc(st->descriptor, sizeof(tarn_dwarf1_unit)));
  if (!u) return nullptr;
  u->previous = st->units;
  st->units = u;
  return u;
}

tarn_dwarf1_function *dwarf1_add_function(tarn_dwarf1_state *st, tarn_dwarf1_unit *unit) {
  auto *f = static_cast<tarn_dwarf1_function *>(
      tarn_pool_zalloc(st->descriptor, sizeof(tarn_dwarf1_function)));
  if (!f) return nullptr;
  f->previous = unit->functions;
  unit->functions = f;
  return f;
}

bool _tarn_dwarf1_find_nearest_line(tarn_descriptor *d, tarn_section *section, tarn_symbol **,
                                    uint32_t offset, const char **file, const char **function,
                                    unsigned *line, void **state) {
  *file = nullptr;
  *function = nullptr;
  *line = 0;
  uint32_t address = section->vma + offset;

  auto *st = static_cast<tarn_dwarf1_state *>(*state);
  if (!st) {
    st = static_cast<tarn_dwarf1_state *>(tarn_pool_zalloc(d, sizeof(tarn_dwarf1_state)));
    if (!st) return false;
    // The state is handed to the caller before ".debug" is looked for, so a failure is remembered:
    // debug stays null and later queries return false at once.
    st->descriptor = d;
    *state = st;
    tarn_section *debug = tarn_find_section(d, ".debug");
    if (!debug || !read_plain(d, debug, &st->debug, &st->debug_size)) {
      st->debug = nullptr;
      return false;
    }
  }
  if (!st->debug) return false;

  for (tarn_dwarf1_unit *u = st->units; u; u = u->previous)
    if (u->low <= address && address < u->high)
      return unit_nearest_line(st, u, address, file, function, line);

  while (st->next_entry < st->debug_size) {
    uint32_t at = st->next_entry;
    entry e;
    if (!parse_entry(st, at, e)) return false;
    // Moved on before the entry is examined, so the next query resumes after it even when this one
    // returns from inside the loop.
    st->next_entry = next_after(at, e);
    if (e.tag != TAG_COMPILE_UNIT) continue;
    tarn_dwarf1_unit *u = dwarf1_add_unit(st);
    if (!u) return false;
    u->name = e.name;
    u->low = e.low;
    u->high = e.high;
    u->has_line_table = e.has_stmt_list;
    u->line_table_offset = e.stmt_list;
    uint32_t after = at + e.length;
    // Children start right after the unit's own entry. A unit at 0 of length 0x30 with sibling
    // 0x200 has its first child at 0x30; a sibling of 0x30 means it has none.
    if (e.has_sibling && after < st->debug_size && after != e.sibling) {
      u->has_first_child = true;
      u->first_child = after;
    }
    if (u->low <= address && address < u->high)
      return unit_nearest_line(st, u, address, file, function, line);
  }
  return false;
}
