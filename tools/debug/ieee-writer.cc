// The IEEE-695 writer's buffers and encodings, its compilation units,
// variables, functions, blocks and line numbers, and the assembly of the
// ".debug" section. The type slots are in ieee-types.cc.
#include "tools/debug/ieee-writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/tarn.h"
#include "tools/debug/debug-write.h"
#include "tools/debug/ieee-records.h"
#include "tools/debug/ieee-writer-state.h"
#include "util/intl.h"

// Turns the calls of a model walk into IEEE-695 records held as linked lists of byte chunks, then
// joins the lists and stores them in an output section. Writes go to whichever list is current, so
// a method selects its list before it emits anything, and again after a step that may have
// switched it. Types reach the other callbacks through a stack: a type callback pushes an entry,
// and the variable or function that uses it pops it. Each unit gathers types, variables, C++ notes
// and line numbers apart, and finish_unit joins them in that order of need and adds the address
// ranges. write_records drives the walk, puts the global types first and ends with the addresses
// that no unit covered.
void ieee_internal_error(int line, const char *condition) {
  fprintf(stderr, "ieee:%d: Assertion `%s' failed.\n", line, condition);
  abort();
}

// --- buffers and encodings -------------------------------------------------------------

void ieee_change_buffer(ieee_writer_state *w, ieee_buffer_list *list) { w->current = list; }

// Splices by linking chunks, without copying bytes, so afterwards both lists point at the same
// chunks. Later writes to the destination continue in the source's last chunk; the source list
// should be reset before it is used again.
void ieee_append_buffer(ieee_buffer_list *to, ieee_buffer_list *from) {
  if (from->empty()) return;
  if (to->empty())
    to->head = from->head;
  else
    to->tail->next = from->head;
  to->tail = from->tail;
}

// A list gets a chunk only when it has none or its last one is full, so an empty list costs
// nothing and empty() tells whether anything was written. The state owns the chunks and the lists
// merely point at them, which is why a list can be reset or copied freely.
bool ieee_write_byte(ieee_writer_state *w, unsigned byte) {
  ieee_buffer_list *list = w->current;
  if (!list->tail || list->tail->used == IEEE_CHUNK_DATA) {
    ieee_chunk *chunk = &w->chunks.emplace_back();
    chunk->next = nullptr;
    chunk->used = 0;
    if (list->tail)
      list->tail->next = chunk;
    else
      list->head = chunk;
    list->tail = chunk;
  }
  list->tail->data[list->tail->used++] = uint8_t(byte);
  return true;
}

// Small values take one byte. Larger ones take a byte that gives the count, then the value with
// its high byte first: 0x1234 is gathered as 0x34, 0x12 and comes out as IEEE_NUMBER_LONG + 2,
// 0x12, 0x34. Zero takes the short form, so the gathering loop runs at least once whenever it is
// reached.
bool ieee_write_number(ieee_writer_state *w, uint64_t value) {
  if (value <= IEEE_NUMBER_MAX_SHORT) return ieee_write_byte(w, unsigned(value));
  uint8_t bytes[16];
  unsigned count = 0;
  for (uint64_t rest = value; rest != 0; rest >>= 8) bytes[count++] = uint8_t(rest);
  // The check comes before the count byte is written, so a refused number leaves no partial record
  // from this call.
  if (count > IEEE_NUMBER_MAX_BYTES) {
    fprintf(stderr, _("IEEE numeric overflow: 0x"));
    fprintf(stderr, "%08lx", static_cast<unsigned long>(value));
    fputc('\n', stderr);
    return false;
  }
  if (!ieee_write_byte(w, IEEE_NUMBER_LONG + count)) return false;
  while (count > 0)
    if (!ieee_write_byte(w, bytes[--count])) return false;
  return true;
}

// The length decides the prefix: the bare length, a marker with one length byte, or a marker with
// two, high byte first. A name of 300 characters gets IEEE_ID_LENGTH_16, 0x01, 0x2c. Anything
// above 65535 is refused before a byte is written.
bool ieee_write_id(ieee_writer_state *w, const char *name) {
  size_t length = strlen(name);
  bool ok;
  if (length <= IEEE_NUMBER_MAX_SHORT) {
    ok = ieee_write_byte(w, unsigned(length));
  } else if (length <= 0xff) {
    ok = ieee_write_byte(w, IEEE_ID_LENGTH_8) && ieee_write_byte(w, unsigned(length));
  } else if (length <= 0xffff) {
    ok = ieee_write_byte(w, IEEE_ID_LENGTH_16) && ieee_write_byte(w, unsigned(length >> 8)) &&
         ieee_write_byte(w, unsigned(length & 0xff));
  } else {
    fprintf(stderr, _("IEEE string length overflow: %u\n"), unsigned(length));
    return false;
  }
  for (size_t k = 0; ok && k < length; ++k) ok = ieee_write_byte(w, uint8_t(name[k]));
  return ok;
}

// Gives a numeric value to a name index. Variables use it for their address, line records for the
// code address, and C++ groups for their numeric members.
bool ieee_write_asn(ieee_writer_state *w, uint32_t name_index, uint32_t value) {
  return ieee_write_byte(w, IEEE_ASN) && ieee_write_byte(w, IEEE_NAME_MARK) &&
         ieee_write_number(w, name_index) && ieee_write_number(w, value);
}

bool ieee_write_atn65(ieee_writer_state *w, uint32_t name_index, const char *text) {
  return ieee_write_byte(w, IEEE_ATN) && ieee_write_byte(w, IEEE_NAME_MARK) &&
         ieee_write_number(w, name_index) && ieee_write_number(w, 0) &&
         ieee_write_number(w, IEEE_ATN_TEXT) && ieee_write_id(w, text);
}

// Opens a group of C++ facts under a nameless name index. The count is the number of ASN and text
// ATN records the caller writes next under the same index, and it must match them exactly, as it
// goes out ahead of them.
bool ieee_write_cplus_group(ieee_writer_state *w, uint32_t name_index, uint32_t count) {
  return ieee_write_byte(w, IEEE_NN) && ieee_write_number(w, name_index) &&
         ieee_write_id(w, "") && ieee_write_byte(w, IEEE_ATN) &&
         ieee_write_byte(w, IEEE_NAME_MARK) && ieee_write_number(w, name_index) &&
         ieee_write_number(w, 0) && ieee_write_number(w, IEEE_ATN_MISC) &&
         ieee_write_number(w, IEEE_MISC_CPLUS) && ieee_write_number(w, count);
}

std::vector<uint8_t> ieee_buffer_bytes(const ieee_buffer_list &list) {
  std::vector<uint8_t> bytes;
  // The walk ends at the list's own tail, not at a null link, because a chunk spliced into another
  // list may have a successor that does not belong to this one.
  for (const ieee_chunk *c = list.head; c; c = c == list.tail ? nullptr : c->next)
    bytes.insert(bytes.end(), c->data, c->data + c->used);
  return bytes;
}

// --- the type stack --------------------------------------------------------------------

void ieee_push_type(ieee_writer_state *w, uint32_t index, uint32_t size, bool unsignedp,
                    bool localp) {
  // Value initialisation clears the fields not passed in, such as referencep and fndef, so a plain
  // type carries no reference mark and no delayed definition. A caller that needs one sets it
  // through ieee_top afterwards.
  ieee_write_type type{};
  type.index = index;
  type.size = size;
  type.unsignedp = unsignedp;
  type.localp = localp;
  w->type_stack.push_back(type);
}

// An empty stack means the callbacks came out of step, which stops the program. The reference is
// to the entry itself, so read what is needed from it before the entry is popped.
ieee_write_type &ieee_top(ieee_writer_state *w) {
  IEEE_CHECK(!w->type_stack.empty());
  return w->type_stack.back();
}

void ieee_open_type_block(ieee_writer_state *w, bool local) {
  ieee_buffer_list *block = local ? &w->types : &w->global_types;
  // A block that already has bytes was opened earlier, and a second header would nest inside it.
  // In that case the current buffer is left as it was, so a caller that goes on to write must
  // select the block itself.
  if (!block->empty()) return;
  ieee_change_buffer(w, block);
  ieee_write_byte(w, IEEE_BB);
  ieee_write_byte(w, local ? 1 : 2);
  ieee_write_number(w, 0);
  ieee_write_id(w, local ? w->modname.c_str() : "");
}

uint32_t ieee_pop_type(ieee_writer_state *w) {
  // This has to be a copy: the entry is removed on the next line while its fndef list and index
  // are still needed.
  ieee_write_type top = ieee_top(w);
  w->type_stack.pop_back();
  if (!top.fndef.empty()) {
    // A function type is written where it is first used.
    ieee_open_type_block(w, top.localp);
    ieee_append_buffer(top.localp ? &w->types : &w->global_types, &top.fndef);
  }
  return top.index;
}

// Drops an entry without writing its delayed function definition, unlike ieee_pop_type. The call
// to ieee_top is there for its check that the stack is not empty.
void ieee_pop_unused_type(ieee_writer_state *w) {
  ieee_top(w);
  w->type_stack.pop_back();
}

// Writes the start of a type record and leaves it open: the caller must add the type code and its
// operands at once, in the same buffer. The new type is also pushed, so the caller or a later
// callback has to pop it. A given list takes the record in place of the shared blocks, which lets
// start_function hold back a definition it cannot finish yet.
bool ieee_define_named_type(ieee_writer_state *w, const char *name, uint32_t index,
                            uint32_t size, bool unsignedp, bool localp,
                            ieee_buffer_list *list) {
  // DEBUG_ALL_ONES asks for a fresh type index; any other value defines an index that was handed
  // out before. The name index is new in both cases.
  if (index == DEBUG_ALL_ONES) index = w->type_indx++;
  uint32_t name_index = w->name_indx++;
  if (list) {
    ieee_change_buffer(w, list);
  } else {
    ieee_open_type_block(w, localp);
    ieee_change_buffer(w, localp ? &w->types : &w->global_types);
  }
  ieee_push_type(w, index, size, unsignedp, localp);
  return ieee_write_byte(w, IEEE_NN) && ieee_write_number(w, name_index) &&
         ieee_write_id(w, name ? name : "") && ieee_write_byte(w, IEEE_TY) &&
         ieee_write_number(w, index) && ieee_write_byte(w, IEEE_NAME_MARK) &&
         ieee_write_number(w, name_index);
}

bool ieee_define_type(ieee_writer_state *w, uint32_t size, bool unsignedp, bool localp) {
  return ieee_define_named_type(w, nullptr, DEBUG_ALL_ONES, size, unsignedp, localp, nullptr);
}

// Grows the table on demand and clears the new slots. Sizes double from 16, so index 40 gives 64
// slots. Growth may move the table, so don't keep the pointer across another call.
ieee_modified *ieee_get_modified_info(ieee_writer_state *w, uint32_t index) {
  if (index >= w->modified.size()) {
    size_t length = w->modified.empty() ? 16 : w->modified.size();
    while (length <= index) length *= 2;
    w->modified.resize(length, ieee_modified{});
  }
  return &w->modified[index];
}

// Keeps the list sorted, disjoint and with half-open ranges. Empty ranges and unknown bounds are
// accepted and dropped. Ranges that merely touch are joined, since the skip test uses strict
// comparisons.
bool ieee_add_range(std::vector<ieee_range> &ranges, uint32_t low, uint32_t high) {
  if (low == DEBUG_ALL_ONES || high == DEBUG_ALL_ONES || low == high) return true;
  for (size_t k = 0; k < ranges.size(); ++k) {
    ieee_range &r = ranges[k];
    if (high < r.low || low > r.high) continue;
    if (low < r.low) r.low = low;
    if (high > r.high) r.high = high;
    // A widened range may now reach its successors, which are absorbed one by one. With 0x10-0x20
    // and 0x30-0x40 stored, adding 0x18-0x30 stretches the first to 0x30, and that touches the
    // second, leaving the single range 0x10-0x40.
    while (k + 1 < ranges.size() && ranges[k + 1].low <= r.high) {
      if (ranges[k + 1].high > r.high) r.high = ranges[k + 1].high;
      ranges.erase(ranges.begin() + long(k) + 1);
    }
    return true;
  }
  size_t at = 0;
  while (at < ranges.size() && ranges[at].low <= high) ++at;
  ranges.insert(ranges.begin() + long(at), ieee_range{low, high});
  return true;
}

// Allocates only when no storage is passed, lets the base table fill in its part, then clears the
// type list. The casts between the two entry types depend on the base entry being the first member
// of ieee_name_type_entry.
tarn_hash_entry *ieee_name_type_newfunc(tarn_hash_entry *entry, tarn_hash_table *table,
                                        const char *key) {
  if (!entry)
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(ieee_name_type_entry)));
  if (!entry) return nullptr;
  entry = tarn_hash_new_entry(entry, table, key);
  if (entry) reinterpret_cast<ieee_name_type_entry *>(entry)->types = nullptr;
  return entry;
}

namespace {

// --- units -----------------------------------------------------------------------------

std::string module_name(const char *filename) {
  const char *slash = strrchr(filename, '/');
  const char *backslash = strrchr(filename, '\\');
  // Both separators count and the later one wins, so a path that mixes them is still cut at its
  // last component.
  if (backslash && (!slash || backslash > slash)) slash = backslash;
  const char *base = slash ? slash + 1 : filename;
  // A drive prefix matters only when no separator follows it, as in "c:main.c", which gives
  // "main".
  if (!slash && base[0] && base[1] == ':') base += 2;
  std::string name(base);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

bool begin_module_block(ieee_writer_state *w, const char *modname) {
  return ieee_write_byte(w, IEEE_BB) && ieee_write_byte(w, 10) && ieee_write_number(w, 0) &&
         ieee_write_id(w, modname) && ieee_write_id(w, "") && ieee_write_number(w, 0) &&
         ieee_write_id(w, "Kavo recast");
}

// Section-range kinds.
unsigned range_kind(const tarn_section *section) {
  // Code is tested first because code sections are commonly read-only too, and would otherwise be
  // given the kind of read-only data.
  if (section->flags & TARN_SEC_CODE) return 1;
  if (section->flags & TARN_SEC_READONLY) return 3;
  return 2;
}

// The section number is written counting from one. The closing BE carries the length of the range,
// not its end, so low must not exceed high or the unsigned difference wraps.
bool write_range_block(ieee_writer_state *w, const tarn_section *section, uint32_t low,
                       uint32_t high) {
  return ieee_write_byte(w, IEEE_BB) && ieee_write_byte(w, 11) && ieee_write_number(w, 0) &&
         ieee_write_id(w, "") && ieee_write_number(w, range_kind(section)) &&
         ieee_write_number(w, uint32_t(section->index + 1)) && ieee_write_number(w, low) &&
         ieee_write_byte(w, IEEE_BE) && ieee_write_number(w, high - low);
}

// Declared early because finish_unit flushes the last pending line through it.
bool line_number(void *state, const char *filename, uint32_t lineno, uint32_t address);

// Closes the open blocks of the unit, then moves its lists to the data list in the order types,
// variables, lines. Types come first because the variable records refer to them by index. The
// module block with the address ranges follows, and those ranges are also added to global_ranges
// for the later search for uncovered addresses.
bool finish_unit(ieee_writer_state *w) {
  if (!w->types.empty()) {
    ieee_change_buffer(w, &w->types);
    if (!ieee_write_byte(w, IEEE_BE)) return false;
  }
  // The C++ notes gathered outside functions are wrapped in a block of their own, written as a
  // function with a reserved name inside the variable block. It therefore has to go in before the
  // variable block gets its BE.
  if (!w->cxx.empty()) {
    IEEE_CHECK(!w->vars.empty());
    ieee_change_buffer(w, &w->vars);
    uint32_t last = w->highaddr - 1;
    if (!ieee_write_byte(w, IEEE_BB) || !ieee_write_byte(w, 6) || !ieee_write_number(w, 0) ||
        !ieee_write_id(w, IEEE_CPLUS_BLOCK_NAME) || !ieee_write_number(w, 0) ||
        !ieee_write_number(w, 0) || !ieee_write_number(w, last))
      return false;
    ieee_append_buffer(&w->vars, &w->cxx);
    ieee_change_buffer(w, &w->vars);
    if (!ieee_write_byte(w, IEEE_BE) || !ieee_write_number(w, last)) return false;
  }
  if (!w->vars.empty()) {
    ieee_change_buffer(w, &w->vars);
    if (!ieee_write_byte(w, IEEE_BE)) return false;
  }
  // A null filename with an address of all ones pushes out the line still waiting and leaves
  // nothing pending for the next unit.
  if (w->pending_lineno_filename && !line_number(w, nullptr, 0, DEBUG_ALL_ONES)) return false;
  if (!w->linenos.empty()) {
    ieee_change_buffer(w, &w->linenos);
    if (!ieee_write_byte(w, IEEE_BE)) return false;
    // When the last line came from an included file, its nested block is open inside the unit's
    // line block, and a second BE is needed to close both.
    if (strcmp(w->filename, w->lineno_filename) != 0 && !ieee_write_byte(w, IEEE_BE))
      return false;
  }
  ieee_append_buffer(&w->data, &w->types);
  ieee_append_buffer(&w->data, &w->vars);
  ieee_append_buffer(&w->data, &w->linenos);
  ieee_change_buffer(w, &w->data);
  if (!begin_module_block(w, w->modname.c_str())) return false;
  for (size_t k = 0; k < w->ranges.size(); ++k) {
    uint32_t low = w->ranges[k].low, high = w->ranges[k].high;
    tarn_section *section = w->output->sections;
    for (; section; section = section->next)
      if (section->vma <= low && uint64_t(section->vma) + tarn_section_size(section) >= high)
        break;
    // A range has to lie wholly within one section to be written, as each block names a single
    // section. Others are passed over and don't count as covered.
    if (!section) continue;
    uint64_t end = uint64_t(section->vma) + tarn_section_size(section);
    // Ranges close together in one section become one block.
    while (k + 1 < w->ranges.size() && uint64_t(w->ranges[k + 1].low) <= uint64_t(high) + 0x1000 &&
           w->ranges[k + 1].high <= end)
      high = w->ranges[++k].high;
    if (!write_range_block(w, section, low, high)) return false;
    // The joined range is recorded, gaps included, so write_uncovered_ranges won't describe those
    // gaps a second time.
    ieee_add_range(w->global_ranges, low, high);
  }
  return ieee_write_byte(w, IEEE_BE);
}

// Starting a unit is what ends the one before it, so the last unit must be finished by
// write_records. Only the pointer to the filename is kept; the string has to stay valid until the
// unit is finished.
bool start_unit(void *state, const char *filename) {
  auto *w = static_cast<ieee_writer_state *>(state);
  if (w->filename && !finish_unit(w)) return false;
  w->filename = filename;
  w->modname = module_name(filename);
  // The old lists have already been spliced into the data list. Resetting them here drops only the
  // pointers, and without it new bytes would land in chunks that are now part of the finished
  // output.
  w->types = {};
  w->vars = {};
  w->cxx = {};
  w->linenos = {};
  w->ranges.clear();
  ieee_change_buffer(w, &w->types);
  if (!ieee_write_byte(w, IEEE_BB) || !ieee_write_byte(w, 1) || !ieee_write_number(w, 0) ||
      !ieee_write_id(w, w->modname.c_str()))
    return false;
  ++w->name_indx;  // the unit uses one name index up
  // The variable block is opened at once and left as the current buffer. A non-empty vars list is
  // then the sign, checked by variable and start_function, that a unit is open.
  ieee_change_buffer(w, &w->vars);
  return ieee_write_byte(w, IEEE_BB) && ieee_write_byte(w, 3) && ieee_write_number(w, 0) &&
         ieee_write_id(w, w->modname.c_str());
}

// --- variables, functions, blocks and lines --------------------------------------------

uint32_t map_register(const ieee_writer_state *w, uint32_t reg) {
  int arch = int(tarn_descriptor_arch(w->output));
  if (arch == 2) return reg > 17 ? reg - 2 : reg;
  if (arch == 4) return reg + 1;
  return reg;
}

// The C++ record that makes a variable or function a reference.
bool write_reference_group(ieee_writer_state *w, const char *name, unsigned kind) {
  uint32_t r = w->name_indx++;
  return ieee_write_cplus_group(w, r, 3) && ieee_write_asn(w, r, 'R') &&
         ieee_write_asn(w, r, kind) && ieee_write_atn65(w, r, name);
}

bool variable(void *state, const char *name, debug_var_kind kind, uint32_t value) {
  auto *w = static_cast<ieee_writer_state *>(state);
  // Size and reference mark are read before the pop, which removes the entry. The pop also has to
  // come before the buffer is selected, since writing a delayed function type can switch buffers.
  uint32_t size = ieee_top(w).size;
  bool referencep = ieee_top(w).referencep;
  uint32_t type = ieee_pop_type(w);
  IEEE_CHECK(!w->vars.empty());
  ieee_change_buffer(w, &w->vars);
  uint32_t v = w->name_indx++;
  if (!ieee_write_byte(w, IEEE_NN) || !ieee_write_number(w, v) || !ieee_write_id(w, name) ||
      !ieee_write_byte(w, IEEE_ATN) || !ieee_write_byte(w, IEEE_NAME_MARK) ||
      !ieee_write_number(w, v) || !ieee_write_number(w, type))
    return false;
  unsigned refkind;
  bool ok;
  switch (kind) {
    case DEBUG_VAR_GLOBAL:
    case DEBUG_VAR_STATIC:
    case DEBUG_VAR_LOCAL_STATIC:
      refkind = kind == DEBUG_VAR_GLOBAL ? 0 : kind == DEBUG_VAR_STATIC ? 1 : 2;
      ok = ieee_write_number(w, kind == DEBUG_VAR_GLOBAL ? IEEE_ATN_GLOBAL : IEEE_ATN_STATIC);
      // Static storage covers addresses of the unit, so it joins the unit's ranges. A type of size
      // 0 gives an empty range, which ieee_add_range ignores.
      ieee_add_range(w->ranges, value, value + size);
      ok = ok && ieee_write_asn(w, v, value);
      break;
    case DEBUG_VAR_LOCAL:
      refkind = 2;
      ok = ieee_write_number(w, IEEE_ATN_AUTOMATIC) && ieee_write_number(w, value);
      break;
    case DEBUG_VAR_REGISTER:
      refkind = 2;
      ok = ieee_write_number(w, IEEE_ATN_REGISTER) &&
           ieee_write_number(w, map_register(w, value));
      break;
    default:
      IEEE_CHECK(!"unknown variable kind");
  }
  if (!ok) return false;
  if (referencep) {
    // References with unit-wide scope are noted in the C++ list, which becomes a separate block
    // later. A local one stays in vars so that its note falls inside the block of its function.
    if (refkind != 2) ieee_change_buffer(w, &w->cxx);
    return write_reference_group(w, name, refkind);
  }
  return true;
}

// Expects the return type on the stack and begins two records that can't be completed yet. The
// function type goes to fntype, as its argument count is known only at end_function. The BB record
// in vars stops short of its address, which start_block supplies, so nothing else may be written
// to vars in between.
bool start_function(void *state, const char *name, bool global) {
  auto *w = static_cast<ieee_writer_state *>(state);
  bool referencep = ieee_top(w).referencep;
  uint32_t return_type = ieee_pop_type(w);
  IEEE_CHECK(w->fntype.empty());
  w->fnname = name;
  if (!ieee_define_named_type(w, name, DEBUG_ALL_ONES, 0, false, true, &w->fntype) ||
      !ieee_write_number(w, 'x') || !ieee_write_number(w, 0x40) || !ieee_write_number(w, 0) ||
      !ieee_write_number(w, 0) || !ieee_write_number(w, return_type))
    return false;
  // Only the index is needed from here on. Popping now keeps the stack level, while the definition
  // itself waits in fntype.
  uint32_t function_type = ieee_pop_type(w);
  w->fnargs = {};
  w->fnargcount = 0;
  if (referencep) {
    ieee_change_buffer(w, &w->cxx);
    if (!write_reference_group(w, name, global ? 0 : 1)) return false;
  }
  IEEE_CHECK(!w->vars.empty());
  ieee_change_buffer(w, &w->vars);
  ++w->block_depth;
  return ieee_write_byte(w, IEEE_BB) && ieee_write_byte(w, global ? 4 : 6) &&
         ieee_write_number(w, 0) && ieee_write_id(w, name) && ieee_write_number(w, 0) &&
         ieee_write_number(w, function_type);
}

// Valid only between start_function and the function's outer start_block. The type goes straight
// to the argument list, but the variable record must wait because the BB record in vars is still
// incomplete.
bool function_parameter(void *state, const char *name, debug_parm_kind kind, uint32_t value) {
  auto *w = static_cast<ieee_writer_state *>(state);
  IEEE_CHECK(w->block_depth == 1);
  bool referencep = ieee_top(w).referencep;
  uint32_t type = ieee_pop_type(w);
  w->pending_parms.push_back({name, type, referencep, kind, value});
  ieee_change_buffer(w, &w->fnargs);
  ++w->fnargcount;
  return ieee_write_number(w, type);
}

bool write_pending_parms(ieee_writer_state *w) {
  std::vector<unsigned> references;
  unsigned position = 0;
  for (const ieee_pending_parm &p : w->pending_parms) {
    ++position;
    debug_var_kind kind;
    switch (p.kind) {
      case DEBUG_PARM_STACK:
      case DEBUG_PARM_REFERENCE: kind = DEBUG_VAR_LOCAL; break;
      case DEBUG_PARM_REG:
      case DEBUG_PARM_REF_REG: kind = DEBUG_VAR_REGISTER; break;
      default: IEEE_CHECK(!"unknown parameter kind");
    }
    // variable takes its type from the stack, so the saved one is pushed back for it. Size 0 does
    // no harm, as parameters become local or register variables, which add no address range.
    ieee_push_type(w, p.type, 0, false, false);
    ieee_top(w).referencep = p.referencep;
    if (p.referencep) references.push_back(position);
    if (!variable(w, p.name, kind, p.value)) return false;
  }
  // Lists the reference parameters by position, counting from one. For a function whose second and
  // third parameters are references the count is 5: the 'B' record, the function's name, a zero,
  // then 2 and 3.
  if (!references.empty()) {
    uint32_t n = w->name_indx++;
    ieee_change_buffer(w, &w->vars);
    if (!ieee_write_cplus_group(w, n, uint32_t(references.size()) + 3) ||
        !ieee_write_asn(w, n, 'B') ||
        !ieee_write_atn65(w, n, w->fnname) || !ieee_write_asn(w, n, 0))
      return false;
    for (unsigned p : references)
      if (!ieee_write_asn(w, n, p)) return false;
  }
  w->pending_parms.clear();
  return true;
}

// Depth 1 means that start_function has run and its record awaits an address; the parameters
// follow directly so that they fall inside the function. At other depths a nameless nested block
// is written. The start address is stacked for the matching end_block.
bool start_block(void *state, uint32_t address) {
  auto *w = static_cast<ieee_writer_state *>(state);
  ieee_change_buffer(w, &w->vars);
  if (w->block_depth == 1) {
    // The function's outer block completes its BB record.
    if (!ieee_write_number(w, address) || !write_pending_parms(w)) return false;
  } else if (!ieee_write_byte(w, IEEE_BB) || !ieee_write_byte(w, 6) ||
             !ieee_write_number(w, 0) || !ieee_write_id(w, "") || !ieee_write_number(w, 0) ||
             !ieee_write_number(w, 0) || !ieee_write_number(w, address)) {
    return false;
  }
  w->pending_ranges.push_back(address);
  ++w->block_depth;
  return true;
}

// The address is the first one past the block, whereas BE holds the last one inside it: a block
// from 0x100 to 0x140 ends with 0x13f and adds the range 0x100-0x140. The highest end seen is kept
// for the C++ block in finish_unit.
bool end_block(void *state, uint32_t address) {
  auto *w = static_cast<ieee_writer_state *>(state);
  ieee_change_buffer(w, &w->vars);
  if (!ieee_write_byte(w, IEEE_BE) || !ieee_write_number(w, address - 1)) return false;
  IEEE_CHECK(!w->pending_ranges.empty());
  uint32_t start = w->pending_ranges.back();
  w->pending_ranges.pop_back();
  ieee_add_range(w->ranges, start, address);
  --w->block_depth;
  if (address > w->highaddr) w->highaddr = address;
  return true;
}

bool end_function(void *state) {
  auto *w = static_cast<ieee_writer_state *>(state);
  // The outer block must be closed by now: start_function raised the depth to 1, and each
  // start_block has been undone by an end_block.
  IEEE_CHECK(w->block_depth == 1);
  w->block_depth = 0;
  // Completes the function type in three pieces: the held-back definition with the argument count,
  // the argument types, and a closing zero. They are appended in that order, because the count has
  // to precede the types it counts.
  ieee_change_buffer(w, &w->fntype);
  if (!ieee_write_number(w, w->fnargcount)) return false;
  ieee_change_buffer(w, &w->fnargs);
  if (!ieee_write_number(w, 0)) return false;
  ieee_open_type_block(w, true);
  ieee_append_buffer(&w->types, &w->fntype);
  ieee_append_buffer(&w->types, &w->fnargs);
  w->fnname = nullptr;
  // The chunks now belong to the type block. Leaving fntype set would trip the check in the next
  // start_function, and further writes would run into finished records.
  w->fntype = {};
  w->fnargs = {};
  w->fnargcount = 0;
  return true;
}

// Writes the waiting line, first making sure that the open block is the one for its file.
// lineno_filename names the block that is open: the unit's own, or one nested in it for an
// included file. Nesting never goes deeper than that one level.
bool write_pending_line(ieee_writer_state *w) {
  if (w->linenos.empty()) {
    w->lineno_name_indx = w->name_indx++;
    ieee_change_buffer(w, &w->linenos);
    if (!ieee_write_byte(w, IEEE_BB) || !ieee_write_byte(w, 5) || !ieee_write_number(w, 0) ||
        !ieee_write_id(w, w->filename) || !ieee_write_byte(w, IEEE_NN) ||
        !ieee_write_number(w, w->lineno_name_indx) || !ieee_write_id(w, ""))
      return false;
    w->lineno_filename = w->filename;
  } else {
    ieee_change_buffer(w, &w->linenos);
  }
  // Moving from a.c to b.h opens a nested block; from b.h to c.h closes one and opens another;
  // from b.h back to a.c closes it and takes a new name index for the lines that follow in the
  // outer block.
  if (strcmp(w->pending_lineno_filename, w->lineno_filename) != 0) {
    // A nested block of an included file is open: close it first.
    if (strcmp(w->lineno_filename, w->filename) != 0) {
      if (!ieee_write_byte(w, IEEE_BE)) return false;
      if (strcmp(w->pending_lineno_filename, w->filename) == 0) {
        w->lineno_name_indx = w->name_indx++;
        if (!ieee_write_byte(w, IEEE_NN) || !ieee_write_number(w, w->lineno_name_indx) ||
            !ieee_write_id(w, ""))
          return false;
      }
    }
    if (strcmp(w->pending_lineno_filename, w->filename) != 0) {
      w->lineno_name_indx = w->name_indx++;
      if (!ieee_write_byte(w, IEEE_BB) || !ieee_write_byte(w, 5) || !ieee_write_number(w, 0) ||
          !ieee_write_id(w, w->pending_lineno_filename) || !ieee_write_byte(w, IEEE_NN) ||
          !ieee_write_number(w, w->lineno_name_indx) || !ieee_write_id(w, ""))
        return false;
    }
    w->lineno_filename = w->pending_lineno_filename;
  }
  uint32_t l = w->lineno_name_indx;
  return ieee_write_byte(w, IEEE_ATN) && ieee_write_byte(w, IEEE_NAME_MARK) &&
         ieee_write_number(w, l) && ieee_write_number(w, 0) &&
         ieee_write_number(w, IEEE_ATN_LINE) && ieee_write_number(w, w->pending_lineno) &&
         ieee_write_number(w, 0) && ieee_write_asn(w, l, w->pending_lineno_addr);
}

bool line_number(void *state, const char *filename, uint32_t lineno, uint32_t address) {
  auto *w = static_cast<ieee_writer_state *>(state);
  IEEE_CHECK(w->filename != nullptr);
  // A line at the same address replaces the pending one unwritten.
  if (w->pending_lineno_filename && w->pending_lineno_addr != address &&
      !write_pending_line(w))
    return false;
  w->pending_lineno_filename = filename;
  w->pending_lineno = lineno;
  w->pending_lineno_addr = address;
  return true;
}

// --- the section -----------------------------------------------------------------------

void write_uncovered_ranges(tarn_descriptor *, tarn_section *section, void *data) {
  auto *w = static_cast<ieee_writer_state *>(data);
  if (w->error) return;
  uint64_t low = section->vma;
  uint64_t end = low + tarn_section_size(section);
  size_t k = 0;
  while (k < w->global_ranges.size() && w->global_ranges[k].high <= low) ++k;
  auto block = [&](uint64_t from, uint64_t to) {
    // The module header is written only when a first gap turns up, so full coverage leaves vars
    // empty and adds no module. write_records closes the block.
    if (w->vars.empty()) {
      ieee_change_buffer(w, &w->vars);
      std::string module = module_name(w->output_name ? w->output_name : w->output->file_name);
      if (!begin_module_block(w, module.c_str())) return false;
    } else {
      ieee_change_buffer(w, &w->vars);
    }
    return write_range_block(w, section, uint32_t(from), uint32_t(to));
  };
  while (low < end) {
    if (k < w->global_ranges.size() && w->global_ranges[k].low < end) {
      const ieee_range &r = w->global_ranges[k];
      // Gaps of 0x100 bytes or less between ranges are ignored, but what remains after the last
      // range is written whatever its size. In a section 0x1000-0x3000 with 0x1000-0x1800 and
      // 0x1880-0x2000 covered, only 0x2000-0x3000 is written. Testing low first keeps the
      // subtraction from wrapping when a range begins before the section.
      if (low < r.low && r.low - low > 0x100 && !block(low, r.low)) {
        w->error = true;
        return;
      }
      low = r.high;
      ++k;
      continue;
    }
    if (!block(low, end)) w->error = true;
    return;
  }
}

bool write_section(ieee_writer_state *w) {
  auto fail = [&](const char *step) {
    fprintf(stderr, "%s: %s: %s\n", tarn_file_display_name(w->output), step,
            tarn_error_text(tarn_last_error()));
    return false;
  };
  // An existing section of that name is reused, so its size and contents are replaced instead of a
  // second one being added.
  tarn_section *section = tarn_find_section(w->output, ".debug");
  if (!section) section = tarn_make_section(w->output, ".debug");
  if (!section) return fail("tarn_make_section");
  if (!tarn_set_section_flags(w->output, section, TARN_SEC_HAS_CONTENTS | TARN_SEC_DEBUGGING))
    return fail("tarn_set_section_flags");
  // The total has to be known first, because the section's size is set before any contents are
  // stored. Both walks stop at the tail and so see the same chunks.
  uint32_t size = 0;
  for (const ieee_chunk *c = w->data.head; c; c = c == w->data.tail ? nullptr : c->next)
    size += c->used;
  if (!tarn_set_section_size(w->output, section, size))
    return fail("tarn_set_section_size");
  uint32_t offset = 0;
  for (const ieee_chunk *c = w->data.head; c; c = c == w->data.tail ? nullptr : c->next) {
    if (!tarn_set_section_contents(w->output, section, c->data, offset, c->used))
      return fail("tarn_set_section_contents");
    offset += c->used;
  }
  return true;
}

// The entries are matched by position, so their order must follow the members of
// debug_writer_table. Callbacks with similar signatures could be swapped without a complaint from
// the compiler.
constexpr debug_writer_table ieee_writer_table = {
    start_unit,
    ieee_start_source,
    ieee_empty_type,
    ieee_void_type,
    ieee_int_type,
    ieee_float_type,
    ieee_complex_type,
    ieee_bool_type,
    ieee_enum_type,
    ieee_pointer_type,
    ieee_function_type,
    ieee_reference_type,
    ieee_range_type,
    ieee_array_type,
    ieee_set_type,
    ieee_offset_type,
    ieee_method_type,
    ieee_const_type,
    ieee_volatile_type,
    ieee_start_struct_type,
    ieee_struct_field,
    ieee_end_struct_type,
    ieee_start_class_type,
    ieee_class_static_member,
    ieee_class_base_class,
    ieee_class_start_method,
    ieee_class_method_variant,
    ieee_class_static_method_variant,
    ieee_class_end_method,
    ieee_end_class_type,
    ieee_typedef_ref,
    ieee_tag_ref,
    ieee_define_typedef,
    ieee_define_tag,
    ieee_int_constant,
    ieee_float_constant,
    ieee_typed_constant,
    variable,
    start_function,
    function_parameter,
    start_block,
    end_block,
    end_function,
    line_number,
};

// Everything but the section: the data list of the state holds the records.
bool write_records(ieee_writer_state &w, tarn_descriptor *output, debug_handle *model) {
  w.output = output;
  if (!tarn_hash_table_init(&w.typedefs, ieee_name_type_newfunc)) return false;
  if (!tarn_hash_table_init(&w.tags, ieee_name_type_newfunc)) {
    tarn_hash_table_release(&w.typedefs);
    return false;
  }
  // Releases both tables on each later return. It is declared only after both have been set up,
  // which is why a failure of the second table frees the first by hand.
  struct table_release {
    ieee_writer_state &w;
    ~table_release() {
      tarn_hash_table_release(&w.typedefs);
      tarn_hash_table_release(&w.tags);
    }
  } release{w};

  if (!debug_write(model, &ieee_writer_table, &w)) return false;
  // No further start_unit comes to close the last unit. A model without units leaves filename null
  // and skips this.
  if (w.filename && !finish_unit(&w)) return false;

  w.error = false;
  tarn_hash_for_each(&w.tags, write_undefined_tag, &w);
  if (w.error) return false;

  if (!w.global_types.empty()) {
    // A last pointer type closes the global block; neither counter grows.
    ieee_change_buffer(&w, &w.global_types);
    if (!ieee_write_byte(&w, IEEE_NN) || !ieee_write_number(&w, w.name_indx) ||
        !ieee_write_id(&w, "") || !ieee_write_byte(&w, IEEE_TY) ||
        !ieee_write_number(&w, w.type_indx) || !ieee_write_byte(&w, IEEE_NAME_MARK) ||
        !ieee_write_number(&w, w.name_indx) || !ieee_write_number(&w, 'P') ||
        !ieee_write_number(&w, 33 /* a pointer to void */) || !ieee_write_byte(&w, IEEE_BE))
      return false;
    // There is no operation to prepend, so the data is appended to the global block and the
    // combined list becomes the new data list.
    ieee_append_buffer(&w.global_types, &w.data);
    w.data = w.global_types;
  }

  w.error = false;
  // Clears what the last unit left behind. The scan takes an empty vars to mean that no module
  // header has been written yet, and would otherwise add to the finished unit's chunks.
  w.vars = {};
  tarn_map_over_sections(output, write_uncovered_ranges, &w);
  if (w.error) return false;
  if (!w.vars.empty()) {
    ieee_change_buffer(&w, &w.vars);
    if (!ieee_write_byte(&w, IEEE_BE)) return false;
    ieee_append_buffer(&w.data, &w.vars);
  }
  return true;
}

}  // namespace

bool ieee_debugging_records(tarn_descriptor *output, debug_handle *model,
                            std::vector<uint8_t> *bytes) {
  // The state owns the chunks, so the bytes are copied out before it goes away. No output name is
  // set here, and the module of uncovered addresses takes its name from the descriptor's file
  // name.
  ieee_writer_state w;
  if (!write_records(w, output, model)) return false;
  *bytes = ieee_buffer_bytes(w.data);
  return true;
}

bool emit_ieee_debugging_info(tarn_descriptor *output, const char *file_name,
                              debug_handle *model) {
  ieee_writer_state w;
  w.output_name = file_name;
  if (!write_records(w, output, model)) return false;
  // With no records the call succeeds and leaves the output without a new section.
  return w.data.empty() || write_section(&w);
}
