// DWARF 2 line information. Rows are kept per section and subsection while
// assembling and written by `dwarf2_finish_sections` before the object is.
// An address advance between rows of one frag is known at once; across
// frags only relaxation knows it, so it becomes a line-advance frag sized
// by the relaxation hooks.
#include "anvil/dwarf2dbg.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "anvil/as.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/listing.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "util/intl.h"
#include "util/kavo-settings.h"
#include "util/path.h"

namespace {

// Header constants of the line program.
constexpr int DWARF2_LINE_MIN_INSN_LENGTH = 4;
// Start value of the is_stmt register in the header. `dwarf2_put_section_rows` starts its own copy
// of that register from the same constant, so the two must change together.
constexpr int DWARF2_LINE_DEFAULT_IS_STMT = 1;
// With the range of 14, a special opcode can carry line deltas from -5 to 8; anything outside
// takes a DW_LNS_advance_line first.
constexpr int DWARF2_LINE_BASE = -5;
constexpr int DWARF2_LINE_RANGE = 14;
// The first special opcode. It is one more than the number of standard opcodes, so
// `standard_opcode_lengths` in the header must hold 9 entries.
constexpr int DWARF2_LINE_OPCODE_BASE = 10;
// The address units that special opcode 255 advances, (255 - 10) / 14 = 17, which is also what
// DW_LNS_const_add_pc adds. With 4-byte instructions that is 68 bytes.
constexpr uint32_t MAX_SPECIAL_ADDR_DELTA = (255 - DWARF2_LINE_OPCODE_BASE) / DWARF2_LINE_RANGE;
constexpr int ADDRESS_SIZE = 4;

constexpr uint8_t DW_LNS_copy = 1;
constexpr uint8_t DW_LNS_advance_pc = 2;
constexpr uint8_t DW_LNS_advance_line = 3;
constexpr uint8_t DW_LNS_set_file = 4;
constexpr uint8_t DW_LNS_set_column = 5;
constexpr uint8_t DW_LNS_negate_stmt = 6;
constexpr uint8_t DW_LNS_set_basic_block = 7;
constexpr uint8_t DW_LNS_const_add_pc = 8;
// Extended opcodes: in the stream each follows a 0 byte and a ULEB128 length that counts the
// opcode and its operands.
constexpr uint8_t DW_LNE_end_sequence = 1;
constexpr uint8_t DW_LNE_set_address = 2;

constexpr uint32_t LOCATION_IS_STMT = 0x1;
constexpr uint32_t LOCATION_BASIC_BLOCK = 0x2;

// Temporary labels: the byte 0x01 keeps them out of the symbol table.
const char TEMPORARY_NAME[] = ".L0\001";

struct line_location {
  unsigned file;
  unsigned line;
  unsigned column;
  uint32_t flags;
};

// A row is held as frag and offset rather than as an address, because frags before it may still
// change size.
struct line_record {
  frag *frag_of;
  int32_t offset;
  line_location location;
};

// Rows of one subsection in the order they were recorded, so offsets within one frag do not go
// backwards.
struct line_subsection_list {
  uint32_t subsection;
  std::vector<line_record> records;
};

struct line_section_list {
  tarn_section *section;
  // In ascending subsection order.
  std::vector<line_subsection_list> subsections;
  // Both labels stay null until `dwarf2_put_debug_aranges` makes them; `out_debug_info` then uses
  // them as low and high pc.
  symbol *text_start;
  symbol *text_end;
};

// `named` is false for a gap left by numbered .file directives, for example entries 1 and 2 when 3
// is given first. Directory 0 means `name` holds the whole path as it was given.
struct file_entry {
  std::string name;
  bool named;
  unsigned directory;
};

// All state of the module, kept in one object so that `dwarf2_reset` can clear it, cached pointers
// included, by a single assignment.
struct dwarf2_state {
  // Newest first: sections appear in reverse order of their first row.
  std::vector<std::unique_ptr<line_section_list>> sections;
  // The entry of each section, found without walking the list: files of one
  // section for each function have thousands.
  std::unordered_map<const tarn_section *, line_section_list *> section_entries;
  // The section, subsection and list of the last `rows_of` call. The list pointer points into a
  // vector, so whatever inserts a subsection must also refresh it, as `rows_of` does.
  tarn_section *cached_section = nullptr;
  uint32_t cached_subsection = 0;
  line_subsection_list *cached_list = nullptr;
  // Index 0 is never used in either table.
  std::vector<file_entry> files = std::vector<file_entry>(1);
  std::vector<std::string> directories = std::vector<std::string>(1);
  // Last file returned or entered by `dwarf2_file_number`, 0 for none, with the length of its
  // directory part. It spares a table search for each instruction of the same source file.
  unsigned last_file_found = 0;
  size_t last_file_directory_length = 0;
  // The position of the latest ".loc"; `loc_seen` tells whether it still applies to the next
  // instruction.
  line_location loc = {};
  bool loc_seen = false;
  // File and line of the last row added, used in the assembler's own mode to leave out repeats.
  bool have_last_row = false;
  unsigned last_row_file = 0;
  unsigned last_row_line = 0;
  // Set by the first unaligned advance so that the error is given once, whether it is found while
  // writing rows or after relaxation.
  bool unaligned_reported = false;
  bool have_rows = false;
};

dwarf2_state state;

unsigned files_in_use() { return static_cast<unsigned>(state.files.size()); }

// The table grows 32 entries beyond the index so that numbered .file
// directives in ascending order rarely reallocate.
void make_room_for_file(unsigned index) {
  // Resizing to index + 1 fills the numbers skipped with unnamed entries. Growth may move the
  // table, so references into it do not survive this call.
  if (index < state.files.size()) return;
  state.files.reserve(index + 32);
  state.files.resize(index + 1, file_entry{"", false, 0});
}

// Finds a directory or appends it. The search starts at 1 because index 0 stands for the
// compilation directory in the line program and is what files without a split directory use.
unsigned directory_index(const std::string &directory) {
  for (unsigned i = 1; i < state.directories.size(); ++i)
    if (state.directories[i] == directory) return i;
  state.directories.push_back(directory);
  return static_cast<unsigned>(state.directories.size() - 1);
}

// Compares without building strings. With "src/a.c" cached as directory "src" and name "a.c", n is
// 3: the first 3 characters must match, a separator must follow, and the rest must equal the name.
// The length test comes before name[n + 1] is looked at.
bool matches_cached_file(const char *name) {
  if (state.last_file_found == 0 || state.last_file_found >= state.files.size()) return false;
  const file_entry &entry = state.files[state.last_file_found];
  if (entry.directory == 0) return entry.name == name;
  size_t n = state.last_file_directory_length;
  const std::string &directory = state.directories[entry.directory];
  return strncmp(name, directory.c_str(), n) == 0 && strlen(name) > n && (name[n] == '/' || name[n] == '\\') &&
         entry.name == name + n + 1;
}

// Finds or creates the list for a section and subsection. The pointer returned is good until the
// next insertion into the same section.
line_subsection_list *rows_of(tarn_section *section, uint32_t subsection) {
  if (state.cached_list != nullptr && state.cached_section == section && state.cached_subsection == subsection)
    return state.cached_list;
  // The reference lets the new entry be stored in the map without a second lookup. The entries
  // themselves are on the heap, so these pointers stay valid while `state.sections` grows.
  line_section_list *&entry = state.section_entries[section];
  if (entry == nullptr) {
    state.sections.push_back(std::make_unique<line_section_list>(line_section_list{section, {}, nullptr, nullptr}));
    entry = state.sections.back().get();
  }
  // Keeps subsections in ascending order, the order in which their contents follow each other in
  // the section, so that address advances run forward.
  auto it = entry->subsections.begin();
  while (it != entry->subsections.end() && it->subsection < subsection) ++it;
  if (it == entry->subsections.end() || it->subsection != subsection)
    it = entry->subsections.insert(it, line_subsection_list{subsection, {}});
  state.cached_section = section;
  state.cached_subsection = subsection;
  state.cached_list = &*it;
  return state.cached_list;
}

// --- output over the current frag ---

void dwarf2_put_byte(int value) { *frag_reserve(1) = static_cast<uint8_t>(value); }

void dwarf2_put_two(uint32_t value) { md_store_number(reinterpret_cast<char *>(frag_reserve(2)), value, 2); }

void dwarf2_put_four(uint32_t value) { md_store_number(reinterpret_cast<char *>(frag_reserve(4)), value, 4); }

// The size is worked out first because the room must be reserved in the frag before the bytes are
// stored.
void dwarf2_put_uleb128(uint32_t value) {
  leb128_store(frag_reserve(static_cast<size_t>(leb128_size(value, 0))), value, 0);
}

// Copies the terminating NUL as well; DWARF strings end with it.
void dwarf2_put_string(const std::string &text) {
  memcpy(frag_reserve(text.size() + 1), text.c_str(), text.size() + 1);
}

void dwarf2_put_abbrev_pair(uint32_t name, uint32_t form) {
  dwarf2_put_uleb128(name);
  dwarf2_put_uleb128(form);
}

void emit_symbol_value(symbol *sym, int n) {
  expression e = {};
  e.op = op_symbol;
  e.add_symbol = sym;
  emit_expression_bytes(&e, n);
}

void dwarf2_emit_section_offset(symbol *sym, int n) { emit_symbol_value(sym, n); }

// to - from + addend as an n-byte value.
void emit_difference(symbol *to, symbol *from, int32_t addend, int n) {
  expression e = {};
  e.op = op_subtract;
  e.add_symbol = to;
  e.op_symbol = from;
  e.number = addend;
  emit_expression_bytes(&e, n);
}

symbol *label_at(frag *f, int32_t offset) {
  return symbol_new(TEMPORARY_NAME, current_section, static_cast<uint32_t>(offset), f);
}

symbol *label_here() { return label_at(current_frag, frag_current_offset()); }

// A label to be placed later by `define_here`. It lets a length field be written ahead of the
// contents it measures.
symbol *label_undefined() { return symbol_new(TEMPORARY_NAME, undefined_section, 0, &zero_frag); }

// Gives a label from `label_undefined` its section, frag and offset. All three are needed, since
// the label was made in the undefined section on `zero_frag`.
void define_here(symbol *sym) {
  S_SET_SEGMENT(sym, current_section);
  S_SET_FRAG(sym, current_frag);
  S_SET_VALUE(sym, static_cast<uint32_t>(frag_current_offset()));
}

// Leaves the opened section as the current one, and callers read `current_section` right after to
// remember it.
void open_debug_section(const char *name) {
  tarn_section *section = subseg_open(name, 0);
  tarn_set_section_flags(output_descriptor, section, TARN_SEC_READONLY);
}

// The chain of `section` whose last frag is `f`.
frchain *chain_ending_with(const frag *f, const tarn_section *section) {
  for (frchain *chain = section_first_frchain(section); chain != nullptr; chain = chain->next) {
    // The chains of one section stand together in the list, so the first chain of another section
    // ends the search.
    if (chain->section != section) break;
    if (chain->last_frag == f) return chain;
  }
  return nullptr;
}

// The fixed size of `f`, a frag of `section`; the open last frag of a chain
// counts the bytes it has so far. The padding a code section gets at its end
// is no source line, so sequences and ranges end with the contents.
int32_t get_frag_fix(frag *f, tarn_section *section) {
  if (f->next != nullptr) return f->fixed_size;
  frchain *chain = chain_ending_with(f, section);
  if (chain == nullptr) msg_internal_abort("dwarf2dbg", __LINE__, "get_frag_fix");
  // An open frag has no final `fixed_size` yet; the distance from its first byte to the next free
  // byte gives its length so far.
  return static_cast<int32_t>(reinterpret_cast<uint8_t *>(chain->stack.next_free) - f->bytes());
}

// The advance of an end of sequence is taken up to a whole instruction,
// which is all an advance can encode: a code section that ends with data is
// padded at least that far.
uint32_t end_sequence_delta(uint32_t address_delta) {
  // Rounds up to a multiple of 4: 5 and 8 both give 8, and 0 stays 0.
  return (address_delta + DWARF2_LINE_MIN_INSN_LENGTH - 1) / DWARF2_LINE_MIN_INSN_LENGTH * DWARF2_LINE_MIN_INSN_LENGTH;
}

frag *section_first_frag(tarn_section *section) {
  frchain *lowest = section_first_frchain(section);
  return lowest != nullptr ? lowest->first_frag : nullptr;
}

frag *section_last_frag(tarn_section *section) {
  frchain *highest = section_last_frchain(section);
  return highest != nullptr ? highest->last_frag : nullptr;
}

void put_bytes(const std::vector<uint8_t> &bytes) {
  if (!bytes.empty()) memcpy(frag_reserve(bytes.size()), bytes.data(), bytes.size());
}

// Writes an advance whose address delta is already known. An unaligned delta is reported but still
// encoded, with the remainder dropped by the division into units.
void emit_inc_line_addr(int line_delta, uint32_t address_delta) {
  if (address_delta % DWARF2_LINE_MIN_INSN_LENGTH != 0 && !state.unaligned_reported) {
    msg_error("%s", _("unaligned opcodes detected in executable segment"));
    state.unaligned_reported = true;
  }
  put_bytes(dwarf2_encode_advance(line_delta, address_delta));
}

// Writes an advance between two frags. The frag carries the difference symbol in `var_symbol` and
// the line delta in `offset`, where the relaxation hooks read them.
void dwarf2_put_relaxable_advance(int line_delta, symbol *to, symbol *from) {
  expression e = {};
  e.op = op_subtract;
  e.add_symbol = to;
  e.op_symbol = from;
  symbol *difference = expr_make_symbol(&e);
  // The largest aligned delta, 0xfffffffc, is 0x3fffffff units and takes 5 ULEB128 bytes, so the
  // room reserved fits whatever relaxation settles on. For a line delta of 1 that is 1 + 5 + 1 = 7
  // bytes.
  int max = dwarf2_advance_size(line_delta, static_cast<uint32_t>(-DWARF2_LINE_MIN_INSN_LENGTH));
  frag_close_variable(frag_dwarf2_line, max, max, 1, difference, line_delta, nullptr);
}

// Writes one sequence for the section: a set_address for the first row, relative advances for the
// others and an end of sequence. Opcodes that set registers must come before the advance, since
// the advance is what adds the row.
void dwarf2_put_section_rows(line_section_list *entry) {
  line_location current = {1, 1, 0, DWARF2_LINE_DEFAULT_IS_STMT ? LOCATION_IS_STMT : 0};
  frag *last_frag = nullptr;
  int32_t last_offset = 0;
  for (line_subsection_list &list : entry->subsections) {
    for (line_record &record : list.records) {
      const line_location &loc = record.location;
      if (loc.file != current.file) {
        dwarf2_put_byte(DW_LNS_set_file);
        dwarf2_put_uleb128(loc.file);
        current.file = loc.file;
      }
      if (loc.column != current.column) {
        dwarf2_put_byte(DW_LNS_set_column);
        dwarf2_put_uleb128(loc.column);
        current.column = loc.column;
      }
      if ((loc.flags ^ current.flags) & LOCATION_IS_STMT) {
        dwarf2_put_byte(DW_LNS_negate_stmt);
        current.flags ^= LOCATION_IS_STMT;
      }
      // Not tracked in `current`, because the reader clears this register after each row.
      if (loc.flags & LOCATION_BASIC_BLOCK) dwarf2_put_byte(DW_LNS_set_basic_block);
      // The unsigned difference turned into an int gives a negative delta when the line goes back,
      // for example 10 - 12 = -2.
      int line_delta = static_cast<int>(loc.line - current.line);
      // No row yet in this section: the address is set outright. The length is 5, one byte of
      // opcode and four of address, and the advance after it has address delta 0 and adds the row.
      if (last_frag == nullptr) {
        symbol *address = symbol_new(TEMPORARY_NAME, entry->section, static_cast<uint32_t>(record.offset),
                                     record.frag_of);
        dwarf2_put_byte(0);
        dwarf2_put_uleb128(ADDRESS_SIZE + 1);
        dwarf2_put_byte(DW_LNE_set_address);
        emit_symbol_value(address, ADDRESS_SIZE);
        emit_inc_line_addr(line_delta, 0);
      } else if (record.frag_of == last_frag) {
        emit_inc_line_addr(line_delta, static_cast<uint32_t>(record.offset - last_offset));
      } else {
        // Frags between the two rows may still grow, so the distance is left as a difference of
        // two labels.
        symbol *to = symbol_new(TEMPORARY_NAME, entry->section, static_cast<uint32_t>(record.offset), record.frag_of);
        symbol *from = symbol_new(TEMPORARY_NAME, entry->section, static_cast<uint32_t>(last_offset), last_frag);
        dwarf2_put_relaxable_advance(line_delta, to, from);
      }
      last_frag = record.frag_of;
      last_offset = record.offset;
      current.line = loc.line;
    }
    // Gives the memory back as soon as the list is written; the section entry itself is still
    // needed for the ranges.
    list.records.clear();
    list.records.shrink_to_fit();
  }

  // Each section entry was made for a row, so `last_frag` is set here. The sequence must end at
  // the end of the section's contents, or the last row would cover no known range.
  frag *end_frag = section_last_frag(entry->section);
  int32_t end_offset = get_frag_fix(end_frag, entry->section);
  if (end_frag == last_frag) {
    emit_inc_line_addr(DWARF2_END_SEQUENCE, end_sequence_delta(static_cast<uint32_t>(end_offset - last_offset)));
  } else {
    symbol *to = symbol_new(TEMPORARY_NAME, entry->section, static_cast<uint32_t>(end_offset), end_frag);
    symbol *from = symbol_new(TEMPORARY_NAME, entry->section, static_cast<uint32_t>(last_offset), last_frag);
    dwarf2_put_relaxable_advance(DWARF2_END_SEQUENCE, to, from);
  }
}

// Writes the whole .debug_line contribution: header, directory and file tables, then one sequence
// for each section.
void dwarf2_put_debug_line() {
  symbol *start = label_here();
  symbol *header_end = label_undefined();
  symbol *end = label_undefined();
  // The length does not count its own 4 bytes, hence the -4.
  emit_difference(end, start, -4, 4);
  dwarf2_put_two(2);
  // The header length counts from just after its own field: 4 bytes of unit length, 2 of version
  // and 4 of this field make the 10 taken off.
  emit_difference(header_end, start, -10, 4);

  dwarf2_put_byte(DWARF2_LINE_MIN_INSN_LENGTH);
  dwarf2_put_byte(DWARF2_LINE_DEFAULT_IS_STMT);
  dwarf2_put_byte(DWARF2_LINE_BASE & 0xff);
  dwarf2_put_byte(DWARF2_LINE_RANGE);
  dwarf2_put_byte(DWARF2_LINE_OPCODE_BASE);
  // Operand counts of standard opcodes 1 to 9, which let a reader skip opcodes it does not know.
  static constexpr uint8_t standard_opcode_lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1};
  for (uint8_t length : standard_opcode_lengths) dwarf2_put_byte(length);

  // Written from index 1 in table order, so the position in the output is the directory number
  // that file entries use. A zero byte ends this table and the file table.
  for (size_t i = 1; i < state.directories.size(); ++i) dwarf2_put_string(state.directories[i]);
  dwarf2_put_byte(0);
  for (unsigned i = 1; i < files_in_use(); ++i) {
    file_entry &entry = state.files[i];
    if (!entry.named) {
      msg_error(_("unassigned file number %ld"), static_cast<long>(i));
      continue;
    }
    dwarf2_put_string(entry.name);
    dwarf2_put_uleb128(entry.directory);
    // Modification time and file length, where 0 means not known.
    dwarf2_put_uleb128(0);
    dwarf2_put_uleb128(0);
  }
  dwarf2_put_byte(0);

  define_here(header_end);
  for (auto it = state.sections.rbegin(); it != state.sections.rend(); ++it) dwarf2_put_section_rows(it->get());
  define_here(end);
}

// Newest section first, as everywhere else.
template <typename Fn>
void each_section(Fn fn) {
  for (auto it = state.sections.rbegin(); it != state.sections.rend(); ++it) fn(it->get());
}

// Writes one address and length pair for each section with rows. It also makes `text_start` and
// `text_end`, so it must run before `out_debug_info`.
void dwarf2_put_debug_aranges(tarn_section *info_section) {
  constexpr int a = ADDRESS_SIZE;
  // Pairs must start at a multiple of their own size, 8. The header is 12 bytes, 12 & 7 is 4, and
  // so 4 bytes of padding follow.
  int padding = 2 * a - (12 & (2 * a - 1));
  if (padding == 2 * a) padding = 0;
  // Header, padding, one pair for each section and the closing zero pair. One section gives 12 + 4
  // + 8 + 8 = 32, and the length field holds 28.
  uint32_t size = static_cast<uint32_t>(12 + padding + 2 * a * state.sections.size() + 2 * a);
  dwarf2_put_four(size - 4);
  dwarf2_put_two(2);
  dwarf2_emit_section_offset(section_symbol(info_section), 4);
  dwarf2_put_byte(a);
  dwarf2_put_byte(0);
  // Aligns to 2^3; this matches the padding computed above because the table starts at the
  // beginning of a section aligned to 8.
  if (padding > 0) frag_align_byte(3, 0, 0);

  each_section([](line_section_list *entry) {
    frag *first = section_first_frag(entry->section);
    frag *last = section_last_frag(entry->section);
    entry->text_start = symbol_new(TEMPORARY_NAME, entry->section, 0, first);
    auto end_offset = static_cast<uint32_t>(get_frag_fix(last, entry->section));
    entry->text_end = symbol_new(TEMPORARY_NAME, entry->section, end_offset, last);
    emit_symbol_value(entry->text_start, a);
    emit_difference(entry->text_end, entry->text_start, 0, a);
  });
  memset(frag_reserve(2 * a), 0, 2 * a);
}

void dwarf2_put_debug_abbrev() {
  dwarf2_put_uleb128(1);
  dwarf2_put_uleb128(0x11);  // DW_TAG_compile_unit
  dwarf2_put_byte(0);        // no children
  dwarf2_put_abbrev_pair(0x10, 0x06);  // DW_AT_stmt_list, DW_FORM_data4
  // A single low and high pc can describe one section and no more. `out_debug_info` makes the same
  // test, and its values must follow the order of the attributes listed here.
  if (state.sections.size() == 1) {
    dwarf2_put_abbrev_pair(0x11, 0x01);  // DW_AT_low_pc, DW_FORM_addr
    dwarf2_put_abbrev_pair(0x12, 0x01);  // DW_AT_high_pc, DW_FORM_addr
  }
  dwarf2_put_abbrev_pair(0x03, 0x08);  // DW_AT_name, DW_FORM_string
  dwarf2_put_abbrev_pair(0x1b, 0x08);  // DW_AT_comp_dir, DW_FORM_string
  dwarf2_put_abbrev_pair(0x25, 0x08);  // DW_AT_producer, DW_FORM_string
  dwarf2_put_abbrev_pair(0x13, 0x05);  // DW_AT_language, DW_FORM_data2
  dwarf2_put_abbrev_pair(0, 0);
  dwarf2_put_byte(0);
}

// Writes the one compile unit, with abbreviation code 1 from `dwarf2_put_debug_abbrev`. A change
// to an attribute or form there needs the same change here.
void out_debug_info(tarn_section *abbrev_section, tarn_section *line_section) {
  symbol *start = label_here();
  symbol *end = label_undefined();
  emit_difference(end, start, -4, 4);
  dwarf2_put_two(2);
  dwarf2_emit_section_offset(section_symbol(abbrev_section), 4);
  dwarf2_put_byte(ADDRESS_SIZE);
  dwarf2_put_uleb128(1);
  dwarf2_emit_section_offset(section_symbol(line_section), 4);
  if (state.sections.size() == 1) {
    emit_symbol_value(state.sections.front()->text_start, ADDRESS_SIZE);
    emit_symbol_value(state.sections.front()->text_end, ADDRESS_SIZE);
  }
  // The unit is named after file 1, so at least one entry beyond the unused index 0 must exist.
  if (files_in_use() < 2) msg_internal_abort("dwarf2dbg", __LINE__, "out_debug_info");
  const file_entry &first = state.files[1];
  std::string name = first.directory != 0 ? state.directories[first.directory] + "/" + first.name : first.name;
  dwarf2_put_string(name);
  const char *directory = current_directory_path();
  dwarf2_put_string(directory != nullptr ? directory : "");
  dwarf2_put_string(std::string("KAVO ANVIL ") + kavo_settings.version);
  dwarf2_put_two(0x8001);  // DW_LANG_Mips_Assembler
  define_here(end);
}

}  // namespace

// Chooses the encoding for a line and address advance. Relaxation measures with it and the final
// bytes come from it, so its result must depend on nothing but its arguments and constants.
std::vector<uint8_t> dwarf2_encode_advance(int line_delta, uint32_t address_delta) {
  std::vector<uint8_t> out;
  auto uleb = [&out](uint32_t value) {
    // Eight bytes are more than enough: a 32-bit value takes at most 5.
    uint8_t buffer[8];
    int n = leb128_store(buffer, value, 0);
    out.insert(out.end(), buffer, buffer + n);
  };
  uint32_t units = address_delta / DWARF2_LINE_MIN_INSN_LENGTH;

  if (line_delta == DWARF2_END_SEQUENCE) {
    // An advance of exactly 17 units fits the one-byte DW_LNS_const_add_pc in place of an opcode
    // and operand.
    if (units == MAX_SPECIAL_ADDR_DELTA) {
      out.push_back(DW_LNS_const_add_pc);
    } else {
      out.push_back(DW_LNS_advance_pc);
      uleb(units);
    }
    out.insert(out.end(), {0, 1, DW_LNE_end_sequence});
    return out;
  }

  bool need_copy = false;
  // Taken in 64 bits so that a line delta near the limits of int cannot overflow. The result, 0 to
  // 13 when it fits, is the line part of a special opcode.
  int64_t t = int64_t{line_delta} - DWARF2_LINE_BASE;
  if (t >= DWARF2_LINE_RANGE || t < 0) {
    out.push_back(DW_LNS_advance_line);
    uint8_t buffer[8];
    int n = leb128_store(buffer, static_cast<uint32_t>(line_delta), 1);
    out.insert(out.end(), buffer, buffer + n);
    if (units == 0) {
      out.push_back(DW_LNS_copy);
      return out;
    }
    // The line has been advanced already, so what remains is a line delta of 0. For delta 20 and
    // address 4 the bytes are 3, 20, then 15 + 14 = 29.
    t = -DWARF2_LINE_BASE;
    need_copy = true;
  }
  t += DWARF2_LINE_OPCODE_BASE;
  // Line delta 2 and address 4 give 2 + 5 + 10 = 17, plus 14 for one unit: opcode 31. The limit on
  // units just passes over distances too large for either short form.
  if (units < 256 + MAX_SPECIAL_ADDR_DELTA) {
    int64_t opcode = t + int64_t{DWARF2_LINE_RANGE} * units;
    if (opcode <= 255) {
      out.push_back(static_cast<uint8_t>(opcode));
      return out;
    }
    // DW_LNS_const_add_pc takes 17 units, or 238, off the opcode. Line delta 2 and address 80 give
    // 17 + 280 = 297, which becomes the pair 8, 59.
    opcode -= MAX_SPECIAL_ADDR_DELTA * DWARF2_LINE_RANGE;
    if (opcode <= 255) {
      out.push_back(DW_LNS_const_add_pc);
      out.push_back(static_cast<uint8_t>(opcode));
      return out;
    }
  }
  out.push_back(DW_LNS_advance_pc);
  uleb(units);
  // After an explicit address advance the row still has to be added: by DW_LNS_copy if the line is
  // done too, otherwise by the special opcode with address part 0. Line delta 2 and address 160
  // give 2, 40, 17.
  out.push_back(need_copy ? DW_LNS_copy : static_cast<uint8_t>(t));
  return out;
}

int dwarf2_advance_size(int line_delta, uint32_t address_delta) {
  return static_cast<int>(dwarf2_encode_advance(line_delta, address_delta).size());
}

// Returns the index of a file. Number 0 looks the name up and appends it if new; any other number
// enters the name there and replaces what it held, so the caller must check for a number in use.
unsigned dwarf2_file_number(const char *name, unsigned number) {
  if (number == 0 && matches_cached_file(name)) return state.last_file_found;

  const char *slash = strrchr(name, '/');
  const char *base = slash != nullptr ? slash + 1 : name;
  std::string file_name = name;
  unsigned directory = 0;
  size_t directory_length = 0;
  // A name whose base starts within its first 3 characters is kept whole.
  if (base - name > 3) {
    // `slash` is not null here, since without one `base` equals `name`. "src/a.c" has its base at
    // 4 and is split into "src" and "a.c", while "ab/a.c" has it at 3 and stays whole.
    directory_length = static_cast<size_t>(slash - name);
    directory = directory_index(std::string(name, directory_length));
    file_name = base;
  }

  unsigned index = number;
  if (number == 0) {
    for (unsigned i = 1; i < files_in_use(); ++i) {
      if (state.files[i].named && state.files[i].directory == directory && state.files[i].name == file_name) {
        state.last_file_found = i;
        state.last_file_directory_length = directory_length;
        return i;
      }
    }
    index = files_in_use();
  }
  make_room_for_file(index);
  state.files[index] = file_entry{file_name, true, directory};
  state.last_file_found = index;
  state.last_file_directory_length = directory_length;
  return index;
}

// Handles both forms of .file: with a string first it is the plain source name and goes to
// `s_app_file`; with a number first it enters a file for ".loc" to refer to.
void s_dwarf2_file(int) {
  if (*input_cursor == ' ') ++input_cursor;
  if (*input_cursor == '"') {
    s_app_file(0);
    return;
  }
  int32_t number = parse_constant();
  int length = 0;
  char *name = copy_quoted_c_string(&length);
  if (name == nullptr) {
    skip_rest_of_statement();
    return;
  }
  std::string file_name(name, static_cast<size_t>(length));
  require_end_of_statement();
  // Must come before the casts to unsigned below, which would turn a negative number into a huge
  // index.
  if (number < 1) {
    msg_error("%s", _("file number less than one"));
    return;
  }
  if (static_cast<unsigned>(number) < files_in_use() && state.files[static_cast<size_t>(number)].named) {
    msg_error(_("file number %ld already allocated"), static_cast<long>(number));
    return;
  }
  dwarf2_file_number(file_name.c_str(), static_cast<unsigned>(number));
}

// Takes a file, then an optional line and column that count as 0 when left out. It adds no row
// itself; `dwarf2_record_insn_line` does so at the next instruction.
void s_dwarf2_loc(int) {
  int32_t file = parse_constant();
  if (*input_cursor == ' ') ++input_cursor;
  int32_t line = at_end_of_statement() ? 0 : parse_constant();
  if (*input_cursor == ' ') ++input_cursor;
  int32_t column = at_end_of_statement() ? 0 : parse_constant();
  require_end_of_statement();
  if (file < 1) {
    msg_error("%s", _("file number less than one"));
    return;
  }
  if (static_cast<unsigned>(file) >= files_in_use() || !state.files[static_cast<size_t>(file)].named) {
    msg_error(_("unassigned file number %ld"), static_cast<long>(file));
    return;
  }
  // Line 0 adds no row; given while an earlier ".loc" still waits for its
  // instruction (a compiler's function start), the earlier one keeps its
  // row rather than both being lost. In the assembler's own mode a ".loc"
  // stays for every instruction after it and waits for none.
  bool keeps_waiting_row = line == 0 && state.loc_seen && state.loc.line != 0 && debug_kind != DEBUG_DWARF2;
  if (!keeps_waiting_row)
    state.loc = line_location{static_cast<unsigned>(file), static_cast<unsigned>(line),
                              static_cast<unsigned>(column), LOCATION_IS_STMT};
  state.loc_seen = true;
  if (listing_flags != 0) {
    const file_entry &entry = state.files[static_cast<size_t>(file)];
    std::string name = entry.directory != 0 ? state.directories[entry.directory] + "/" + entry.name : entry.name;
    listing_source_file(name.c_str());
    listing_source_line(static_cast<unsigned>(line));
  }
}

// To be called once the instruction's `n` bytes are in the current frag. The position comes from a
// ".loc" if one applies, or in the assembler's own mode from the line being read.
void dwarf2_record_insn_line(int n) {
  line_location location;
  if (state.loc_seen) {
    location = state.loc;
    // Outside the assembler's own mode a ".loc" is used up by one instruction, even when its line
    // is 0 and no row follows.
    if (debug_kind != DEBUG_DWARF2) state.loc_seen = false;
  } else {
    if (debug_kind != DEBUG_DWARF2) return;
    const char *file;
    unsigned line;
    input_current_location(&file, &line);
    location = line_location{dwarf2_file_number(file != nullptr ? file : "", 0), line, 0, LOCATION_IS_STMT};
  }
  // Steps back over the bytes just written to the start of the instruction, so these must all lie
  // in the current frag.
  int32_t offset = frag_current_offset() - n;
  if (location.file == 0 || location.line == 0) return;
  // Several instructions from one source line, as a macro can give, need one row in this mode. In
  // the other modes each ".loc" with a line keeps its row, even if it repeats the last one.
  if (debug_kind == DEBUG_DWARF2 && state.have_last_row && state.last_row_file == location.file &&
      state.last_row_line == location.line)
    return;
  rows_of(current_section, current_subsection)->records.push_back(line_record{current_frag, offset, location});
  state.have_rows = true;
  state.have_last_row = true;
  state.last_row_file = location.file;
  state.last_row_line = location.line;
}

void dwarf2_line_hook() {}

namespace {

// The address advance of a line frag.
uint32_t frag_address_delta(frag *f) {
  uint32_t delta = resolve_symbol_value(f->var_symbol);
  return f->offset == DWARF2_END_SEQUENCE ? end_sequence_delta(delta) : delta;
}

}  // namespace

// Leaves the size in `subtype`, where the next relaxation pass and `dwarf2dbg_convert_frag` look
// for it.
int dwarf2dbg_estimate_size(frag *f) {
  int size = dwarf2_advance_size(f->offset, frag_address_delta(f));
  f->subtype = static_cast<uint32_t>(size);
  return size;
}

int dwarf2dbg_relax_size_change(frag *f) {
  // Read first, because the estimate overwrites it. The result is negative when the encoding
  // shrinks.
  int previous = static_cast<int>(f->subtype);
  return dwarf2dbg_estimate_size(f) - previous;
}

// Writes the final bytes once addresses are settled, in the room reserved after the fixed part.
void dwarf2dbg_convert_frag(frag *f) {
  uint32_t address_delta = frag_address_delta(f);
  std::vector<uint8_t> bytes = dwarf2_encode_advance(f->offset, address_delta);
  // Later addresses were laid out with the size in `subtype`, so an encoding of another length
  // would shift all that follows.
  if (f->variable_size < static_cast<int32_t>(f->subtype) || bytes.size() != f->subtype)
    msg_assert_failed("dwarf2dbg", __LINE__, "dwarf2dbg_convert_frag");
  if (address_delta % DWARF2_LINE_MIN_INSN_LENGTH != 0 && !state.unaligned_reported) {
    msg_error("%s", _("unaligned opcodes detected in executable segment"));
    state.unaligned_reported = true;
  }
  memcpy(f->bytes() + f->fixed_size, bytes.data(), bytes.size());
  // The bytes become part of the fixed contents, and the frag is left as a plain fill with nothing
  // to repeat.
  f->fixed_size += static_cast<int32_t>(f->subtype);
  f->type = frag_fill;
  f->variable_size = 0;
  f->offset = 0;
}

void dwarf2_finish_sections() {
  // A .debug_info section already in the input calls for a line table even without rows, since its
  // units may refer to one.
  if (!state.have_rows && debug_kind != DEBUG_DWARF2 &&
      tarn_find_section(output_descriptor, ".debug_info") == nullptr)
    return;
  open_debug_section(".debug_line");
  tarn_section *line_section = current_section;
  dwarf2_put_debug_line();
  // The other sections are made in the assembler's own mode alone; otherwise the input brings its
  // own.
  if (!state.have_rows || debug_kind != DEBUG_DWARF2) return;

  open_debug_section(".debug_info");
  tarn_section *info_section = current_section;
  open_debug_section(".debug_abbrev");
  tarn_section *abbrev_section = current_section;
  open_debug_section(".debug_aranges");
  // 2^3 = 8, the size of an address and length pair, which the padding in the header relies on.
  section_raise_alignment(current_section, 3);
  // Comes before the unit is written because it defines the labels for low and high pc. The
  // sections were all opened earlier so that their symbols can be referred to.
  dwarf2_put_debug_aranges(info_section);
  subseg_switch(abbrev_section, 0);
  dwarf2_put_debug_abbrev();
  subseg_switch(info_section, 0);
  out_debug_info(abbrev_section, line_section);
}

void dwarf2_reset() { state = dwarf2_state{}; }
