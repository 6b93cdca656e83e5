// The one entry by which the copy engine reads debugging information: stabs
// from ".stab" sections (and the "LC_SYMTAB" pair), stabs from an a.out-style
// symbol table, and the flavour-selected readers of other formats. The last
// 16 stabs are kept so that one that stops the reading is shown with its
// predecessors.
#include "tools/debug/read-debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/reader.h"
#include "tarn/tarn.h"
#include "tarn/tarnio.h"
#include "tools/debug/coff-debug-reader.h"
#include "tools/debug/ieee-reader.h"
#include "tools/debug/stabs-reader.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Builds one debugging model from an input by trying several sources in turn and noting whether
// any of them applied. load_debugging_info owns the new handle: it passes it to the readers, frees
// it on failure and gives it to the caller on success. Both stab readers feed entries in input
// order to one parser state, made at the first use and finished after the last entry. Entries pass
// through give_to_reader, which records each in a ring before parsing it, so a failure can print
// the entries leading up to it.
constexpr int saved_stab_count = 16;

struct saved_stab {
  int type;
  int desc;
  uint32_t value;
  char *string;  // owned; null for an empty slot
};

// The ring of the last stabs given to the reader; it belongs to the
// program, not to one model.
struct saved_stab_ring {
  saved_stab slots[saved_stab_count];
  int next;

  // Overwrites the oldest slot once the ring is full, freeing its string first. The string is
  // copied, so a later dump doesn't depend on the input's buffers. As a global the ring starts
  // zeroed, and freeing a null string does nothing.
  void save(int type, int desc, uint32_t value, const char *string) {
    saved_stab &slot = slots[next];
    free(slot.string);
    slot = {type, desc, value, strdup_or_die(string)};
    next = (next + 1) % saved_stab_count;
  }

  void clear() {
    for (saved_stab &slot : slots) {
      free(slot.string);
      slot = {};
    }
    next = 0;
  }

  void dump() const {
    fprintf(stderr, _("Last stabs entries before error:\n"));
    fprintf(stderr, "n_type n_desc n_value  string\n");
    for (int k = 0; k < saved_stab_count; ++k) {
      // next is both the slot to fill and the oldest entry, so starting there prints in order of
      // arrival. After 20 saves next is 4, and slot 4 holds the fifth stab. Slots never filled
      // have a null string and are skipped.
      const saved_stab &slot = slots[(next + k) % saved_stab_count];
      if (!slot.string) continue;
      if (const char *name = tarn_stab_type_name(slot.type))
        fprintf(stderr, "%-6s", name);
      else if (slot.type == 0)
        fprintf(stderr, "HdrSym");
      else
        fprintf(stderr, "%-6d", slot.type);
      fprintf(stderr, " %-6d ", slot.desc);
      fprintf(stderr, "%08lx", static_cast<unsigned long>(slot.value));
      if (slot.type != 0) fprintf(stderr, " %s", slot.string);
      fputc('\n', stderr);
    }
  }
};

saved_stab_ring saved_stabs;

struct stab_section_pair {
  const char *stab;
  const char *strings;
};

constexpr stab_section_pair stab_section_pairs[] = {
    {".stab",            ".stabstr"},
    {"LC_SYMTAB.stabs",  "LC_SYMTAB.stabstr"},
};

bool give_to_reader(debug_handle *handle, stab_reader_state *state, int type, int desc,
                    uint32_t value, const char *string) {
  // Saving comes before parsing so that the entry that fails is itself the last line of the dump.
  saved_stabs.save(type, desc, value, string);
  if (stabs_parse_entry(handle, state, type, desc, value, string)) return true;
  saved_stabs.dump();
  saved_stabs.clear();
  return false;
}

struct stab_entry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// An entry takes 12 bytes: string offset at 0, type at 4, an unused byte at 5, desc at 6 and value
// at 8. False means that a field could not be read, which callers treat as the end of the data.
bool read_entry(const tarn_reader &reader, size_t index, stab_entry &entry) {
  size_t offset = index * 12;
  uint8_t other;
  return reader.get_u32(offset, entry.strx) && reader.get_u8(offset + 4, entry.type) &&
         reader.get_u8(offset + 5, other) && reader.get_u16(offset + 6, entry.desc) &&
         reader.get_u32(offset + 8, entry.value);
}

// A section that claims more bytes than the file holds cannot be read; it
// is refused before a buffer of its claimed size is made.
bool fits_in_file(tarn_descriptor *input, const tarn_section *section) {
  if (section->flags & TARN_SEC_IN_MEMORY) return true;
  long file_size = tarn_io_size(input);
  // An unknown file size, given as a negative number, skips the check and leaves the failure to
  // the read itself.
  if (file_size >= 0 && tarn_section_size(section) > static_cast<unsigned long>(file_size)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  return true;
}

// The stabs of one section pair. The strings stay in the model's pool with a
// NUL after the last byte, so that no string is read past the section.
bool read_stab_pair(debug_handle *handle, tarn_descriptor *input, tarn_section *stab,
                    tarn_section *strsec, stab_reader_state *state) {
  const char *file_name = tarn_file_display_name(input);
  uint32_t stab_size = tarn_section_size(stab);
  uint32_t string_size = tarn_section_size(strsec);
  // Prints the reason of the last recorded error, so it must run straight after the failing call,
  // before anything else can record another.
  auto unreadable = [&](tarn_section *section) {
    fprintf(stderr, "%s: %s: %s\n", file_name, section->name, tarn_error_text(tarn_last_error()));
    return false;
  };
  if (!fits_in_file(input, stab)) return unreadable(stab);
  if (!fits_in_file(input, strsec)) return unreadable(strsec);
  std::vector<unsigned char> entries(stab_size);
  if (stab_size && !tarn_read_section_contents(input, stab, entries.data(), 0, stab_size))
    return unreadable(stab);
  char *strings = static_cast<char *>(debug_alloc(handle, string_size + 1UL));
  if (string_size && !tarn_read_section_contents(input, strsec, strings, 0, string_size))
    return unreadable(strsec);
  tarn_reader reader(entries.data(), entries.size(),
                     input->target->byte_order != TARN_ENDIAN_LITTLE);
  // Division drops an incomplete entry at the end: 30 bytes hold two entries.
  size_t count = stab_size / 12;
  // String offsets are relative to the table of their own object. With headers giving 100 and 60
  // bytes, the first sets the base to 0 and the second to 100, so an offset of 5 in the second
  // object means byte 105. The sums are 64 bits wide, so a large offset can't wrap back into the
  // table.
  uint64_t string_base = 0, next_string_base = 0;
  auto string_at = [&](size_t index, const stab_entry &entry) -> const char * {
    uint64_t offset = string_base + entry.strx;
    if (offset < string_size) return strings + offset;
    fprintf(stderr, _("%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n"), file_name,
            stab->name, static_cast<long>(index), entry.strx, entry.type);
    return nullptr;
  };
  for (size_t i = 0; i < count; ++i) {
    stab_entry entry;
    if (!read_entry(reader, i, entry)) break;
    if (entry.type == 0) {
      // One header per object whose stabs were concatenated.
      string_base = next_string_base;
      next_string_base += entry.value;
      continue;
    }
    const char *string = string_at(i, entry);
    // A corrupt offset costs only this entry: the message has been printed and reading goes on.
    if (!string) continue;
    size_t length = strlen(string);
    if (length > 0 && string[length - 1] == '\\' && i + 1 < count) {
      std::string joined(string);
      // A string that ends in a backslash continues in the next entry. Each step drops the
      // backslash and adds the next piece, and i moves along so the outer loop doesn't read that
      // piece again. Type, desc and value remain those of the first entry.
      while (!joined.empty() && joined.back() == '\\' && i + 1 < count) {
        stab_entry next;
        if (!read_entry(reader, i + 1, next)) break;
        ++i;
        const char *piece = string_at(i, next);
        if (!piece) break;
        joined.pop_back();
        joined += piece;
      }
      // joined is destroyed at the end of this block, before the string is parsed, so the text is
      // copied into the model's pool.
      string = debug_strdup(handle, joined.c_str(), joined.size());
    }
    if (!give_to_reader(handle, state, entry.type, entry.desc, entry.value, string)) return false;
  }
  // Clearing after success keeps these entries out of the dump for a later section or file.
  saved_stabs.clear();
  return true;
}

bool read_section_stabs(debug_handle *handle, tarn_descriptor *input, tarn_symbol **symbols,
                        long count, bool *found) {
  // Type numbers cannot exceed the size of all stab strings.
  uint64_t string_total = 0;
  // A first pass adds up the string sizes, because the parser state is made once with a single
  // limit and then serves both pairs. A pair counts only if both of its sections exist.
  for (const stab_section_pair &pair : stab_section_pairs) {
    tarn_section *strsec = tarn_find_section(input, pair.strings);
    if (strsec && tarn_find_section(input, pair.stab)) string_total += tarn_section_size(strsec);
  }
  uint32_t type_limit =
      string_total > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(string_total);
  stab_reader_state *state = nullptr;
  for (const stab_section_pair &pair : stab_section_pairs) {
    tarn_section *stab = tarn_find_section(input, pair.stab);
    tarn_section *strsec = tarn_find_section(input, pair.strings);
    if (!stab || !strsec) continue;
    if (!state) state = stabs_begin(handle, input, true, symbols, count, type_limit);
    *found = true;
    if (!read_stab_pair(handle, input, stab, strsec, state)) return false;
  }
  // Without a state there were no stab sections, which is success with found left as it was.
  return !state || stabs_finish(handle, state);
}

bool read_symbol_stabs(debug_handle *handle, tarn_descriptor *input, tarn_symbol **symbols,
                       long count, bool *found) {
  uint64_t name_total = 0;
  // Adds one for each name's terminating NUL, giving the size the names would have as a string
  // table. The total is then capped to fit 32 bits.
  for (long i = 0; i < count; ++i)
    if (symbols[i] && symbols[i]->name) name_total += strlen(symbols[i]->name) + 1;
  uint32_t type_limit =
      name_total > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(name_total);
  stab_reader_state *state = nullptr;
  for (long i = 0; i < count; ++i) {
    tarn_symbol_info info;
    input->target->symbol_info(input, symbols[i], &info);
    // Only symbols of class '-' are stabs; ordinary symbols are passed over. The state is made at
    // the first stab, so a table without any leaves found unchanged.
    if (info.type != '-') continue;
    if (!state) state = stabs_begin(handle, input, false, symbols, count, type_limit);
    *found = true;
    const char *string = symbols[i]->name ? symbols[i]->name : "";
    size_t length = strlen(string);
    if (length > 0 && string[length - 1] == '\\' && i + 1 < count) {
      std::string joined(string);
      // Continuation takes the following symbols in table order and adds their names without
      // looking at their class. A symbol without a name adds an empty piece, which ends the loop
      // unless an earlier backslash remains.
      while (!joined.empty() && joined.back() == '\\' && i + 1 < count) {
        ++i;
        joined.pop_back();
        joined += symbols[i]->name ? symbols[i]->name : "";
      }
      string = debug_strdup(handle, joined.c_str(), joined.size());
    }
    if (!give_to_reader(handle, state, info.stab_type, static_cast<uint16_t>(info.stab_desc),
                        info.value, string))
      return false;
  }
  saved_stabs.clear();
  return !state || stabs_finish(handle, state);
}

// The whole ".debug" section goes to the IEEE-695 reader, which copies what
// it keeps. A failed read of the section prints nothing here.
bool read_ieee_section(debug_handle *handle, tarn_descriptor *input, bool *found) {
  tarn_section *section = tarn_find_section(input, ".debug");
  // A missing section is not a failure; found stays false and the caller decides what to report.
  if (!section) return true;
  if (!fits_in_file(input, section)) return false;
  uint32_t size = tarn_section_size(section);
  std::vector<uint8_t> bytes(size);
  if (size && !tarn_read_section_contents(input, section, bytes.data(), 0, size)) return false;
  *found = true;
  return read_ieee_debugging_info(handle, input, bytes.data(), bytes.size());
}

}  // namespace

debug_handle *load_debugging_info(tarn_descriptor *input, tarn_symbol **symbols, long count,
                                  debug_read_result *result) {
  // Lets callers pass null for the result, so the code below can store it without testing.
  debug_read_result ignored;
  if (!result) result = &ignored;
  debug_handle *handle = debug_new_handle();
  // The one way out on failure: it frees the partly built model, so the caller never receives an
  // incomplete handle.
  auto give_up = [&](debug_read_result why) -> debug_handle * {
    debug_free_handle(handle);
    *result = why;
    return nullptr;
  };
  bool found = false;
  // Stab sections are tried for all flavours, before the readers that depend on the flavour. An
  // a.out input can add stabs from its symbol table to the same model.
  if (!read_section_stabs(handle, input, symbols, count, &found))
    return give_up(DEBUG_READ_FAILED);
  tarn_flavour flavour = input->target->flavour;
  if (flavour == TARN_FLAVOUR_AOUT && !read_symbol_stabs(handle, input, symbols, count, &found))
    return give_up(DEBUG_READ_FAILED);
  if (flavour == TARN_FLAVOUR_IEEE && !read_ieee_section(handle, input, &found))
    return give_up(DEBUG_READ_FAILED);
  // The COFF reader counts as finding something even in a table without
  // debugging symbols.
  if (!found && flavour == TARN_FLAVOUR_COFF && count > 0) {
    // Reached only when the stab sections gave nothing, so a COFF file that carries stabs isn't
    // read twice into one model.
    if (!parse_coff_symbols(input, symbols, count, handle)) return give_up(DEBUG_READ_FAILED);
    found = true;
  }
  if (!found) {
    // This outcome has its own result code, so a caller can tell an input without debugging
    // information from one that could not be read.
    tool_error(_("%s: no recognized debugging information"), tarn_file_display_name(input));
    return give_up(DEBUG_READ_NOTHING);
  }
  *result = DEBUG_READ_OK;
  return handle;
}
