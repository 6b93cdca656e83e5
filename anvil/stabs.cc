// Stabs debugging records. An entry is 12 bytes: string offset (4), type
// (1), other (1), description (2) and value (4), all in the target's byte
// order. Strings are appended to the string section one after another,
// never shared, behind the NUL byte that offset 0 names.
#include "anvil/stabs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "anvil/as.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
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
#include "util/object-stack.h"

namespace {

// Turns stab directives, and the records made for files, lines and functions, into 12-byte entries
// plus text in a string section. The generating functions build a statement as text, and
// read_generated points the input cursor at it so that stab_directive parses it like source.
// stab_directive reads the fields ahead of the value, moves to the stab section, appends the
// string, stores the entry and returns to the section it came from. The shared state remembers the
// last file and line, to skip repeats, and numbers the temporary labels; stabs_reset clears it
// between runs.
constexpr int N_SO = 100;
constexpr int N_SOL = 132;
constexpr int N_SLINE = 68;
constexpr int N_FUN = 36;
constexpr int N_LSYM = 128;

// Temporary labels carry a byte 0x01 after "L0" so that no symbol table
// ever shows them.
const char TEMPORARY_PREFIX[] = "L0\001";

struct stabs_state {
  std::string cached_stab_name;
  tarn_section *cached_stab_section = nullptr;
  std::string xstab_name;
  std::string xstab_string_name;
  std::string last_source_name;
  bool source_name_emitted = false;
  std::string last_line_file;
  unsigned last_line = 0;
  bool line_recorded = false;
  unsigned file_label_count = 0;
  unsigned line_label_count = 0;
  unsigned endfunc_label_count = 0;
  bool void_type_emitted = false;
  // Start label of the function being read. Line records subtract it while in_function is set, so
  // they hold offsets into the function instead of addresses.
  std::string function_label;
  bool in_function = false;
};

stabs_state state;

// With kind "L" and a counter at 2 the name is the prefix followed by L2, and the counter moves to
// 3. The kinds F, L and endfunc keep the three number sequences from clashing.
std::string new_label_name(const char *kind, unsigned *counter) {
  return std::string(TEMPORARY_PREFIX) + kind + std::to_string((*counter)++);
}

// Reads `text` (one statement) as the operands of a stab directive of this
// kind, then returns to the source.
void read_generated(int kind, const std::string &text) {
  // The parser works through global pointers into a writable buffer, so the text is copied to a
  // string that lives until the directive has been read. The newline ends the statement for it.
  std::string statement = text;
  if (statement.empty() || statement.back() != '\n') statement += '\n';
  char *saved_cursor = input_cursor;
  char *saved_limit = buffer_limit;
  input_cursor = statement.data();
  buffer_limit = statement.data() + statement.size();
  stab_directive(kind, ".stab", ".stabstr");
  // The cursor has to go back before this returns: `statement` dies here, and the source must
  // continue where it stood.
  input_cursor = saved_cursor;
  buffer_limit = saved_limit;
}

// Only tests for the comma, so on false the caller still has to step over it. On true the
// statement has been reported and skipped, and the caller just returns.
bool missing_comma(int kind) {
  if (*input_cursor == ',') return false;
  msg_warning(_(".stab%c: missing comma"), kind);
  skip_rest_of_statement();
  return true;
}

// Makes the stab section current and leaves it so; the caller switches back. Caching the last name
// saves the lookup for a run of records in one section. The flags and the ELF start hook are
// applied once per section, guarded by SECTION_INFO_STAB_READY.
tarn_section *open_stab_section(const char *name) {
  if (state.cached_stab_section != nullptr && state.cached_stab_name == name) {
    subseg_switch(state.cached_stab_section, 0);
  } else {
    state.cached_stab_section = subseg_open(name, 0);
    state.cached_stab_name = name;
  }
  tarn_section *section = state.cached_stab_section;
  section_info *info = section_info_of(section);
  if ((info->flags & SECTION_INFO_STAB_READY) == 0) {
    tarn_set_section_flags(output_descriptor, section,
                           section->flags | TARN_SEC_READONLY | TARN_SEC_RELOC | TARN_SEC_DEBUGGING);
    info->flags |= SECTION_INFO_STAB_READY;
    obj_elf_stab_section_start(section);
  }
  return section;
}

// Writes the first 8 of the entry's 12 bytes; the caller must add the 4-byte value directly behind
// them. The masks cut each field to its width, so a description of -1 is stored as 0xffff.
void store_entry_head(uint32_t string_offset, int type, int other, int description) {
  auto *p = reinterpret_cast<char *>(frag_reserve(8));
  md_store_number(p, string_offset, 4);
  md_store_number(p + 4, static_cast<uint32_t>(type) & 0xff, 1);
  md_store_number(p + 5, static_cast<uint32_t>(other) & 0xff, 1);
  md_store_number(p + 6, static_cast<uint32_t>(description) & 0xffff, 2);
}

}  // namespace

// stabs_word in the string section's record is the size so far and therefore the next offset; 0
// means the section has not been started. After the leading NUL it is 1, so "a.c" gets offset 1
// and takes 4 bytes, and the next text gets 5. The caller's section and subsection are current
// again on return.
uint32_t stabs_add_string(const char *text, const char *string_section_name) {
  tarn_section *saved_section = current_section;
  uint32_t saved_subsection = current_subsection;
  tarn_section *strings = subseg_open(string_section_name, 0);
  section_info *info = section_info_of(strings);
  if (info->stabs_word == 0) {
    frag_put_byte(0);
    info->stabs_word = 1;
    tarn_set_section_flags(output_descriptor, strings, strings->flags | TARN_SEC_READONLY | TARN_SEC_DEBUGGING);
    // The section keeps the name it was made with; callers pass texts that
    // do not live as long.
    if (strings->name == string_section_name) strings->name = symbol_save_name(string_section_name);
  }
  uint32_t offset = 0;
  size_t length = strlen(text);
  if (length != 0) {
    offset = static_cast<uint32_t>(info->stabs_word);
    memcpy(frag_reserve(length + 1), text, length + 1);
    info->stabs_word += length + 1;
  }
  subseg_switch(saved_section, saved_subsection);
  return offset;
}

// Kind 's' has a string operand and 'n' has none; 'd' has neither string nor value and uses the
// current place. A refused string or a missing comma returns before a section is touched, so such
// a statement leaves no partial entry.
void stab_directive(int kind, const char *stab_section_name, const char *string_section_name) {
  std::string text;
  if (kind == 's') {
    int length = 0;
    char *quoted = copy_quoted_c_string(&length);
    // A refused string has already been reported; without its text there
    // is no entry to make.
    if (quoted == nullptr) {
      skip_rest_of_statement();
      return;
    }
    text.assign(quoted, static_cast<size_t>(length));
    // The record keeps its own copy, so the one in the notes goes back at
    // once: it is still the last thing there, and long stabs strings would
    // pile up in the notes for the whole run.
    object_stack_free(notes(), quoted);
    if (*input_cursor == ' ') ++input_cursor;
    if (missing_comma(kind)) return;
    ++input_cursor;
  }

  int32_t type = parse_constant();
  if (missing_comma(kind)) return;
  ++input_cursor;
  int32_t other = parse_constant();
  if (missing_comma(kind)) return;
  ++input_cursor;
  int32_t description = parse_constant();
  // Signed and unsigned 16-bit values are both accepted, -32768 to 65535. Anything outside only
  // warns and is cut when stored: 65536 becomes 0.
  if (description > 0xffff || description < -0x8000)
    msg_warning(_(".stab%c: description field '%x' too big, try a different debug format"), kind,
                static_cast<unsigned>(description));

  if (kind == 's' || kind == 'n') {
    if (missing_comma(kind)) return;
    ++input_cursor;
    if (*input_cursor == ' ') ++input_cursor;
  } else {
    if (*input_cursor == ' ') ++input_cursor;
    // A 'd' record that does carry a value continues as kind 'n', so the value is parsed instead
    // of taken from the current place.
    if (*input_cursor == ',') {
      ++input_cursor;
      kind = 'n';
    }
  }

  if (listing_flags != 0) {
    if (type == N_SO || type == N_SOL) listing_source_file(text.c_str());
    if (type == N_SLINE) listing_source_line(static_cast<unsigned>(description));
  }

  // The place must be noted while the source's own section is current. After the switch the
  // current frag and offset belong to the stab section, and a 'd' record needs the ones from here.
  tarn_section *saved_section = current_section;
  uint32_t saved_subsection = current_subsection;
  frag *saved_frag = current_frag;
  int32_t saved_offset = frag_current_offset();
  open_stab_section(stab_section_name);

  // Comes before the entry is started because it visits the string section; head and value then
  // follow each other without a switch between them. Kinds 'n' and 'd' have an empty text and so
  // get offset 0.
  uint32_t string_offset = stabs_add_string(text.c_str(), string_section_name);
  store_entry_head(string_offset, type, other, description);

  expression value;
  if (kind == 'd') {
    symbol *here = symbol_new(TEMPORARY_PREFIX, saved_section, static_cast<uint32_t>(saved_offset), saved_frag);
    value = {};
    value.op = op_symbol;
    value.add_symbol = here;
  } else {
    expression_parse(&value);
  }
  emit_expression_bytes(&value, 4);

  subseg_switch(saved_section, saved_subsection);
  require_end_of_statement();
}

void s_stab(int kind) { stab_directive(kind, ".stab", ".stabstr"); }

// Reads the section name and leaves the cursor behind the comma, where stab_directive takes over
// with the usual operands. The strings go to a section with "str" added to the name: ".stab.x"
// pairs with ".stab.xstr".
void xstab_handler(int kind) {
  int length = 0;
  char *name = copy_quoted_c_string(&length);
  if (name == nullptr) {
    skip_rest_of_statement();
    return;
  }
  if (*input_cursor == ' ') ++input_cursor;
  if (*input_cursor != ',') {
    msg_error("%s", _("comma missing in .xstabs"));
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  std::string section_name(name, static_cast<size_t>(length));
  if (section_name != state.xstab_name) {
    state.xstab_name = section_name;
    state.xstab_string_name = section_name + "str";
  }
  // The section keeps pointing at the names it was opened with.
  const char *stab_name = symbol_save_name(state.xstab_name.c_str());
  const char *string_name = symbol_save_name(state.xstab_string_name.c_str());
  stab_directive(kind, stab_name, string_name);
}

void stabs_emit_file_record() {
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  stabs_emit_source_name(N_SO, file != nullptr ? file : "");
}

void stabs_emit_source_name(int type, const char *file_name) {
  if (state.source_name_emitted && state.last_source_name == file_name) return;
  state.last_source_name = file_name;
  state.source_name_emitted = true;
  // The string parser undoes the doubling, so the section holds the name
  // as written.
  std::string text = "\"";
  for (const char *p = file_name; *p != '\0'; ++p) {
    if (*p == '\\') text += '\\';
    text += *p;
  }
  std::string label = new_label_name("F", &state.file_label_count);
  text += "\"," + std::to_string(type) + ",0,0," + label;
  read_generated('s', text);
  label_define(symbol_save_name(label.c_str()));
}

// Writes a record only when file or line has changed, so instructions from one source line share
// it. The file name goes out first, which ties the line to its file; that call does nothing while
// the file stays the same.
void stabs_emit_line_record() {
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  std::string file_name = file != nullptr ? file : "";
  if (state.line_recorded && state.last_line_file == file_name && state.last_line == line) return;
  state.line_recorded = true;
  state.last_line_file = file_name;
  state.last_line = line;
  stabs_emit_source_name(N_SOL, file_name.c_str());

  std::string label = new_label_name("L", &state.line_label_count);
  std::string text = std::to_string(N_SLINE) + ",0," + std::to_string(line) + "," + label;
  if (state.in_function) text += "-" + state.function_label;
  read_generated('n', text);
  label_define(symbol_save_name(label.c_str()));
}

// The void record is written once and must come first, because it defines the type 1 that "F1" in
// the function's record refers to. The label is kept for the line records that follow.
void stabs_emit_function_start(const char *function_name, const char *label) {
  if (!state.void_type_emitted) {
    read_generated('s', "\"void:t1=1\"," + std::to_string(N_LSYM) + ",0,0,0");
    state.void_type_emitted = true;
  }
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  read_generated('s', "\"" + std::string(function_name) + ":F1\"," + std::to_string(N_FUN) + ",0," +
                          std::to_string(line + 1) + "," + label);
  state.function_label = label;
  state.in_function = true;
}

// Here the label is defined before the record, and end minus start gives the function's size as
// the value. `label` must be the one passed at the start. Clearing in_function makes later line
// records plain addresses again.
void stabs_emit_function_end(const char *, const char *label) {
  std::string end_label = new_label_name("endfunc", &state.endfunc_label_count);
  label_define(symbol_save_name(end_label.c_str()));
  read_generated('s', "\"\"," + std::to_string(N_FUN) + ",0,0," + end_label + "-" + label);
  state.in_function = false;
}

// This also drops the cached section pointer, which must not be carried over to the sections of
// another run.
void stabs_reset() {
  state = stabs_state{};
}
