// The per-line reader.
#include "anvil/read.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "anvil/as.h"
#include "anvil/cond.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/depend.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/input-file.h"
#include "anvil/listing.h"
#include "anvil/macro.h"
#include "anvil/messages.h"
#include "anvil/scrubber.h"
#include "anvil/stabs.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "util/intl.h"

// Drives assembly one statement at a time: assemble_source_file fetches a buffer, and
// read_statement picks a helper for a label, assignment, directive or instruction by what stands
// at input_cursor. The helpers share input_cursor and buffer_limit and normally leave the cursor
// just past what they consumed, because read_statement looks one character back to count lines and
// drop the old label. Macro expansions and #APP blocks are pushed as nested input and become the
// current buffer at once. reader_begin has to run first, since it fills the character tables and
// the directive hash.
char *input_cursor;
char *buffer_limit;
unsigned char name_char_class[256];
unsigned char end_of_statement[256];
string_hash_table *pseudo_op_hash;
// The label last defined on the current line, or null. It survives "name:" so that the rest of the
// line can still move it, and is cleared when a statement starts behind an end-of-statement
// character.
symbol *pending_line_label;
// The statement's name before it is lower-cased, cut to 127 characters if it is longer.
char name_as_written[NAME_AS_WRITTEN_SIZE];
// While this is zero, read_instruction does not look for a macro at all.
int macro_defined;
int mri_pending_align;

namespace {

void assign_symbol_value(char *name, int redefinition_allowed);

// The title of the table being entered, for the construction errors.
const char *pseudo_op_title;

// The #APP text handed to the scrubber.
const char *scrub_pending_text;
// Once this is zero, scrub_input_from_text returns 0, which the scrubber takes for the end of
// input.
size_t scrub_pending_left;

void fill_name_char_class() {
  memset(name_char_class, 0, sizeof name_char_class);
  for (const char *p = "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *p; ++p)
    name_char_class[(unsigned char)*p] = NAME_PART | NAME_BEGIN;
  // Bytes above 127 count as name characters, so a UTF-8 name is read whole.
  for (int c = 128; c < 256; ++c)
    name_char_class[c] = NAME_PART | NAME_BEGIN;
  // A digit may continue a name but not begin one; that is what sends "1:" to read_local_label.
  for (int c = '0'; c <= '9'; ++c)
    name_char_class[c] = NAME_PART;
}

void fill_end_of_statement() {
  memset(end_of_statement, 0, sizeof end_of_statement);
  // NUL ends a statement too, so scans stop at the places where a terminator has been overwritten
  // to cut the text.
  end_of_statement[0] = 1;
  end_of_statement[(unsigned char)'\n'] = 1;
  for (const char *p = line_separator_chars; *p; ++p)
    end_of_statement[(unsigned char)*p] = 1;
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }

void advance_past_end_of_statement() {
  // Bounded by buffer_limit, so a statement without a terminator leaves the cursor at the limit
  // and not beyond it.
  while (input_cursor < buffer_limit && !is_end_of_line(*input_cursor))
    ++input_cursor;
  if (input_cursor < buffer_limit)
    ++input_cursor;
}

// In MRI mode data must start word-aligned after certain directives; a
// label of the line moves along with the alignment.
void mri_align_pending(int power) {
  frag_align_byte(power, 0, 0);
  mri_pending_align = 0;
  // The label got its place before the padding was added, so both its frag and its offset are
  // taken again here.
  if (pending_line_label) {
    S_SET_FRAG(pending_line_label, current_frag);
    S_SET_VALUE(pending_line_label, (uint32_t)frag_current_offset());
  }
}

// An exempt directive leaves mri_pending_align set, so the alignment is made by a later statement
// that is not exempt.
bool mri_align_exempt(const pseudo_op_entry *row) {
  static const char *const exempt[] = {"if", "ifdef", "ifc", "ifeqs", "else", "endif", "global", nullptr};
  if (row->handler == skip_statement)
    return true;
  // The name alone is not enough: a "byte" or "space" row with an argument other than 1 still
  // forces the alignment.
  if ((strcmp(row->name, "byte") == 0 || strcmp(row->name, "space") == 0) && row->arg == 1)
    return true;
  for (const char *const *p = exempt; *p; ++p)
    if (strcmp(row->name, *p) == 0)
      return true;
  return false;
}

void lower_case_in_place(char *name) {
  for (char *p = name; *p; ++p)
    *p = (char)tolower((unsigned char)*p);
}

// The statement is a directive; the name is cut out, `after` is the
// character the cut replaced. Returns true after .end.
bool read_directive(char *name, char after) {
  // The table holds names without the leading ".", hence name + 1. The name still ends at the cut,
  // so the lookup sees it alone.
  auto *row = (pseudo_op_entry *)hash_lookup(pseudo_op_hash, name + 1);
  if (mri_mode && mri_pending_align && !(row && mri_align_exempt(row)))
    mri_align_pending(1);
  if (!row) {
    // Reported before the cut character goes back, as the message prints the name up to the NUL.
    msg_error(_("unknown pseudo-op: `%s'"), name);
    *input_cursor = after;
    discard_to_end_of_line();
    return false;
  }
  *input_cursor = after;
  // One blank after the name is dropped, so the handler starts at its first operand; the handler
  // also ends the statement.
  if (is_blank(after))
    ++input_cursor;
  row->handler(row->arg);
  return strcmp(row->name, "end") == 0;
}

void read_instruction(char *name, char after) {
  *input_cursor = after;
  // The scan starts on the restored character, so an instruction without operands, whose name is
  // followed directly by the terminator, stops at once.
  while (!is_end_of_line(*input_cursor))
    ++input_cursor;
  char end = *input_cursor;
  *input_cursor = '\0';
  // Written before the statement is expanded or encoded, so the line record precedes the code it
  // describes.
  emit_line_debug_record();
  string_buffer expansion{};
  const char *error = nullptr;
  // An error does not cancel the call: it is reported, and whatever the expansion holds is still
  // read.
  if (macro_defined && macro_call_check(name, &expansion, &error)) {
    if (error)
      msg_error("%s", error);
    *input_cursor++ = end;
    // The terminator is back and stepped over by now, so the position passed along is the start of
    // the next statement, where reading goes on after the expansion.
    input_include_text(&expansion, input_cursor, true);
    sb_release(&expansion);
    buffer_limit = input_next_buffer(&input_cursor);
    return;
  }
  // Reached only when the statement is no macro call; the statements of an expansion make this
  // test for themselves.
  if (mri_mode && mri_pending_align)
    mri_align_pending(2);
  // The encoder gets the whole statement, name and operands, as one NUL-terminated string; the
  // terminator is put back afterwards so that the line is still counted.
  md_assemble(name);
  *input_cursor++ = end;
}

void read_assignment(char *name, char after) {
  // The name stays cut out; the cursor moves to the value. A blank before a
  // doubled "=" leaves the second "=" to the expression, as a bad operand.
  ++input_cursor;
  // In "x=5" the cursor is now on the 5, and in "x==5" on the second "=", which is skipped. In "x
  // = 5" it is on the "=", which the other branch steps over.
  if (after == '=') {
    if (*input_cursor == '=')
      ++input_cursor;
  } else {
    ++input_cursor;
  }
  assign_symbol_value(name, 1);
  require_end_of_statement();
}

// A statement that begins with a name. Returns true after .end.
bool read_named_statement() {
  // Tested before the name is cut or a label defined, so a skipped region leaves no symbol behind.
  if (conditional_ignoring_input()) {
    advance_past_end_of_statement();
    return false;
  }
  char *name = --input_cursor;
  char after = terminate_symbol_name();
  if (after == ':') {
    // Labels and assigned symbols keep their case, since they are handled before the lower-casing
    // below. The function returns after the colon and the rest of the line is read as another
    // statement; the character behind the cursor is then ":" or a blank, so the label stays
    // pending.
    pending_line_label = label_define(name);
    *input_cursor++ = ':';
    if (*input_cursor == ' ')
      ++input_cursor;
    return false;
  }
  // The cursor is on the cut itself, so input_cursor[1] is the character after the blank.
  if (after == '=' || (is_blank(after) && input_cursor[1] == '=')) {
    read_assignment(name, after);
    return false;
  }
  // Saved first, because the next step makes directive, macro and instruction names lower case in
  // the buffer.
  snprintf(name_as_written, sizeof name_as_written, "%s", name);
  lower_case_in_place(name);
  if (name[0] == '.')
    return read_directive(name, after);
  read_instruction(name, after);
  return false;
}

// "n:" and "n$:" labels; false when the digits are no label after all.
bool read_local_label(int c) {
  // `c` is the first digit and the cursor is already past it: for "12:" n starts at 1 and becomes
  // 12. Only the local pointer moves, so a false return leaves the cursor where it was.
  char *digits_end = input_cursor;
  uint32_t n = (uint32_t)(c - '0');
  while (isdigit((unsigned char)*digits_end))
    n = n * 10 + (uint32_t)(*digits_end++ - '0');
  if (digits_end[0] == '$' && digits_end[1] == ':') {
    input_cursor = digits_end + 2;
    // A dollar label that is already defined stops the run, while the plain form below may repeat
    // a number.
    if (dollar_label_is_defined(n))
      msg_fatal(_("label \"%d$\" redefined"), (int)n);
    dollar_label_define(n);
    pending_line_label = label_define(dollar_label_name(n, 0));
    return true;
  }
  if (digits_end[0] == ':') {
    input_cursor = digits_end + 1;
    // The instance is advanced before the name is made, so that a repeated "1:" gets a name of its
    // own.
    numeric_label_next_instance(n);
    pending_line_label = label_define(numeric_label_name(n, 0));
    return true;
  }
  return false;
}

// Returns null when the marker is not in the range. A buffer ends in a newline and the marker's
// one newline is its last byte, so the marker cannot be split between two buffers.
const char *find_no_app(const char *from, const char *to) {
  static const char marker[] = "#NO_APP\n";
  const size_t n = sizeof marker - 1;
  for (const char *p = from; p + n <= to; ++p)
    if (memcmp(p, marker, n) == 0)
      return p;
  return nullptr;
}

// The text of an #APP block, up to its #NO_APP, is scrubbed and read as
// nested input before the rest of the file.
void read_app_block() {
  // The comment character is already consumed; this steps over "APP" and its newline.
  input_cursor += 4;
  std::string block;
  for (;;) {
    const char *end = find_no_app(input_cursor, buffer_limit);
    if (end) {
      block.append((const char *)input_cursor, end);
      // Eight is the length of "#NO_APP" with its newline.
      input_cursor = (char *)end + 8;
      break;
    }
    block.append((const char *)input_cursor, (const char *)buffer_limit);
    char *limit = input_next_buffer(&input_cursor);
    // The input ended without a #NO_APP: the text gathered so far is the block, and the cursor is
    // put at the old limit, where nothing is left to read.
    if (!limit) {
      input_cursor = buffer_limit;
      break;
    }
    buffer_limit = limit;
  }
  // read_statement counts a newline it finds behind the cursor; those consumed here would be
  // missed, so they are counted by hand.
  for (char c : block)
    if (c == '\n')
      input_count_line();
  // One more for the newline of the #APP line itself.
  input_count_line();

  // The file's own scrubbing may have stopped in mid-line with input unread; that state is set
  // aside so that the block starts at a clean line start.
  scrub_saved_state *outer = app_push();
  scrub_pending_text = block.data();
  scrub_pending_left = block.size();
  std::string out(block.size() + 100, '\0');
  size_t used = 0;
  for (;;) {
    // Scrubbing can lengthen text, as when a line marker becomes two directives. The room must
    // grow before the call, because scrub_chars returns 0 for an empty area and the loop would
    // take that for the end.
    if (used == out.size())
      out.resize(out.size() + 100);
    size_t n = scrub_chars(scrub_input_from_text, out.data() + used, out.size() - used);
    if (n == 0)
      break;
    used += n;
  }
  app_pop(outer);

  // This borrows the bytes of `out`, which frees them itself; hence no sb_release here, unlike the
  // macro expansion.
  string_buffer text{out.data(), used, 0, nullptr};
  input_include_text(&text, input_cursor, false);
  buffer_limit = input_next_buffer(&input_cursor);
}

// One statement at input_cursor. Returns true after .end.
bool read_statement() {
  // Looking back tells a new statement from the rest of a line after a label. A separator drops
  // the label too, but only a newline counts a line.
  if (is_end_of_line(input_cursor[-1])) {
    if (input_cursor[-1] == '\n')
      input_count_line();
    pending_line_label = nullptr;
  }
  int c = (unsigned char)*input_cursor++;
  // Dropping one blank is enough for scrubbed text, where leading white space has been reduced to
  // a single one.
  if (c == '\t' || c == ' ' || c == '\f' || c == '\0')
    c = (unsigned char)*input_cursor++;

  if (listing_flags) {
    int depth = macro_nesting_depth();
    // A line from a macro is listed with one ">" for each level: at depth 2, "nop" appears as ">>
    // nop".
    if ((listing_flags & LISTING_MACEXP) && depth > 0) {
      const char *end = input_cursor - 1;
      while (end < buffer_limit && *end != '\n')
        ++end;
      std::string text(depth, '>');
      text += ' ';
      text.append((const char *)input_cursor - 1, end);
      listing_start_line(notes_save_string(text.data(), text.size()));
    } else {
      listing_start_line(nullptr);
    }
  }

  if (is_name_beginner(c))
    return read_named_statement();
  // An empty statement; its terminator is already consumed.
  if (is_end_of_line(c))
    return false;
  if (isdigit(c)) {
    if (conditional_ignoring_input()) {
      advance_past_end_of_statement();
      return false;
    }
    if (read_local_label(c))
      return false;
  }
  // The test of `c` matters because strchr would find a zero in the list's own terminator.
  if (c && strchr(line_comment_chars, c)) {
    // Comes before the conditional test; the statements of the block make that test when they are
    // read.
    if (strncmp(input_cursor, "APP\n", 4) == 0) {
      read_app_block();
      return false;
    }
    // The newline stays, so that the next statement counts the line.
    while (input_cursor < buffer_limit && *input_cursor != '\n')
      ++input_cursor;
    return false;
  }
  if (conditional_ignoring_input()) {
    advance_past_end_of_statement();
    return false;
  }
  // Steps back so that the warning names the character that could not begin a statement.
  --input_cursor;
  skip_rest_of_statement();
  return false;
}

}  // namespace

void reader_begin() {
  fill_name_char_class();
  if (mri_mode)
    name_char_class[(unsigned char)'?'] = NAME_PART | NAME_BEGIN;
  fill_end_of_statement();
  pseudo_op_hash = hash_create();
  // The order sets precedence, as the first row entered for a name wins: target, then object
  // format, then the generic directives.
  pseudo_op_table_add_titled(md_pseudo_table, "md");
  pseudo_op_title = "obj";
  obj_elf_add_pseudo_ops();
  pseudo_op_table_add_titled(generic_pseudo_table, "standard");
  obj_elf_read_begin();
}

void pseudo_op_table_add_titled(const pseudo_op_entry *table, const char *title) {
  pseudo_op_title = title;
  pseudo_op_table_add(table);
}

// The target's table comes first and may not clash with itself; a later
// table's row for a name already present is simply shadowed.
void pseudo_op_table_add(const pseudo_op_entry *table) {
  const char *title = pseudo_op_title ? pseudo_op_title : "standard";
  bool first_table = strcmp(title, "md") == 0;
  for (const pseudo_op_entry *row = table; row->name; ++row) {
    // The hash holds the address of the row, which read_directive gets back, so a table must
    // outlive the hash.
    const char *error = hash_add(pseudo_op_hash, row->name, const_cast<pseudo_op_entry *>(row));
    if (error && (first_table || strcmp(error, "exists") != 0))
      msg_fatal(_("error constructing %s pseudo-op table: %s"), title, error);
  }
}

void assemble_source_file(const char *name) {
  input_open_source(name);
  if (listing_flags) {
    listing_set_file(name);
    listing_start_line(nullptr);
  }
  dependency_add(name);
  emit_file_debug_record();
  bool ended = false;
  while (!ended && (buffer_limit = input_next_buffer(&input_cursor)) != nullptr) {
    while (!ended && input_cursor < buffer_limit) {
      ended = read_statement();
      // A statement may have pushed new input. It is switched to at once, before the rest of this
      // buffer is read.
      if (input_push_pending) {
        char *limit = input_next_buffer(&input_cursor);
        if (!limit)
          break;
        buffer_limit = limit;
      }
    }
  }
  md_flush_apuinfo();
  input_close();
}

// Accepts one blank before the terminator and warns about anything else; either way the cursor
// ends up past the statement.
void require_end_of_statement() {
  if (*input_cursor == ' ')
    ++input_cursor;
  if (is_end_of_line(*input_cursor))
    ++input_cursor;
  else
    skip_rest_of_statement();
}

void skip_rest_of_statement() {
  if (!is_end_of_line(*input_cursor)) {
    // Held as unsigned, so that isprint gets a valid argument and a high byte prints as, say, 0xe9
    // and not as a negative number.
    unsigned char c = (unsigned char)*input_cursor;
    if (isprint(c))
      msg_warning(_("rest of line ignored; first ignored character is `%c'"), c);
    else
      msg_warning(_("rest of line ignored; first ignored character valued 0x%x"), c);
  }
  advance_past_end_of_statement();
}

void discard_to_end_of_line() { advance_past_end_of_statement(); }

// Takes an argument it ignores so that it fits a directive row; mri_align_exempt recognises such
// rows by this function's address.
void skip_statement(int) { advance_past_end_of_statement(); }

// Unlike require_end_of_statement this leaves the cursor on the terminator, though it does step
// over one blank.
int at_end_of_statement() {
  if (*input_cursor == ' ')
    ++input_cursor;
  return is_end_of_line(*input_cursor);
}

size_t scrub_input_from_text(char *buffer, size_t length) {
  size_t n = std::min(length, scrub_pending_left);
  memcpy(buffer, scrub_pending_text, n);
  scrub_pending_text += n;
  scrub_pending_left -= n;
  return n;
}

void emit_line_debug_record() {
  if (debug_kind == DEBUG_STABS)
    stabs_emit_line_record();
}

void emit_file_debug_record() {
  if (debug_kind == DEBUG_STABS)
    stabs_emit_file_record();
}

void reader_print_statistics(FILE *stream) { hash_print_stats(stream, "pseudo-op table", pseudo_op_hash); }

void assign_symbol(char *name, int redefinition_allowed) {
  if (*input_cursor == '=') {
    ++input_cursor;
    if (*input_cursor == '=')
      ++input_cursor;
  }
  assign_symbol_value(name, redefinition_allowed);
}

namespace {

void assign_symbol_value(char *name, int redefinition_allowed) {
  while (is_blank(*input_cursor))
    ++input_cursor;
  char saved = 0;
  // In MRI mode the statement is cut at its end while the value is read; restoring it also moves
  // the cursor there, so text after the value is passed over without a warning.
  char *cut = mri_mode ? mri_cut_comment_field(&saved) : nullptr;
  // Assigning to "." moves the current location instead of giving a symbol a value.
  if (strcmp(name, ".") == 0) {
    expression e;
    tarn_section *section = expr(0, &e);
    set_location(section, &e, 0);
  } else {
    symbol *sym = symbol_find_or_create(name);
    // Symbols in the register section may be set again without complaint. After the error the new
    // value is still stored.
    if (!redefinition_allowed && S_IS_DEFINED(sym) && S_GET_SEGMENT(sym) != reg_section)
      msg_error(_("symbol `%s' is already defined"), name);
    set_symbol_value(sym);
  }
  if (cut)
    mri_restore_comment_field(cut, saved);
}

// A label or a constant, whose section, frag and value a copy may take now.
// An equate still waiting for its operands (in the expression section) or a
// common symbol has none: a copy would make a constant of whatever it holds
// now, or a second common symbol, so the reference stays instead.
bool has_final_place(symbol *from) {
  tarn_section *section = S_GET_SEGMENT(from);
  return section != undefined_section && section != expr_section && !S_IS_COMMON(from) && S_IS_CONSTANT(from);
}

}  // namespace

void set_symbol_value(symbol *sym) {
  expression e;
  expr(0, &e);
  bool was_error = false;
  switch (e.op) {
  case op_illegal:
    msg_error(_("illegal expression"));
    was_error = true;
    break;
  case op_absent:
    msg_error(_("missing expression"));
    was_error = true;
    break;
  case op_big:
    msg_error(e.number > 0 ? _("bignum invalid") : _("floating point number invalid"));
    was_error = true;
    break;
  default:
    break;
  }
  // A bad value becomes the constant 0, so the symbol is still defined and the run can go on to
  // find further errors.
  if (was_error) {
    e.op = op_constant;
    e.number = 0;
    e.add_symbol = e.op_symbol = nullptr;
  }
  // Called after the expression has been read, so in "x = x + 1" the operand is looked up before
  // `x` is prepared for its new value. The symbol returned may be a different one.
  sym = symbol_for_new_value(sym);
  // Two places in one frag have a known distance. With a at 12 and b at 4, "a - b + 2" starts with
  // number 2 and becomes the constant 10; the signed cast keeps "b - a" at -8.
  if (e.op == op_subtract && e.add_symbol && e.op_symbol && S_GET_FRAG(e.add_symbol) == S_GET_FRAG(e.op_symbol) &&
      section_has_places(S_GET_SEGMENT(e.add_symbol))) {
    e.number += (int32_t)(S_GET_VALUE(e.add_symbol) - S_GET_VALUE(e.op_symbol));
    e.op = op_constant;
    e.add_symbol = e.op_symbol = nullptr;
  }
  switch (e.op) {
  case op_constant:
    // A number has no place: the frag of a label or "." the symbol was set
    // to before would be added to it. Any other frag is at address 0 and
    // may carry the line of the listing.
    if (was_error || section_is_ordinary(S_GET_SEGMENT(sym)))
      S_SET_FRAG(sym, &zero_frag);
    S_SET_SEGMENT(sym, absolute_section);
    S_SET_VALUE(sym, (uint32_t)e.number);
    return;
  case op_register:
    S_SET_SEGMENT(sym, reg_section);
    S_SET_VALUE(sym, (uint32_t)e.number);
    S_SET_FRAG(sym, &zero_frag);
    return;
  case op_symbol:
    // Only a plain copy is settled here; "label + 4" goes on to the expression section below.
    if (e.add_symbol && e.number == 0 && has_final_place(e.add_symbol)) {
      if (S_IS_SECTION_SYMBOL(sym)) {
        msg_error("attempt to set value of section symbol");
        return;
      }
      symbol *from = e.add_symbol;
      S_SET_SEGMENT(sym, S_GET_SEGMENT(from));
      S_SET_VALUE(sym, S_GET_VALUE(from) + (uint32_t)e.number);
      S_SET_FRAG(sym, S_GET_FRAG(from));
      symbol_inherit_attributes(sym, from);
      return;
    }
    break;
  default:
    break;
  }
  // Resolved later, once the operands are known.
  S_SET_SEGMENT(sym, expr_section);
  S_SET_VALUE_EXPR(sym, &e);
  S_SET_FRAG(sym, &zero_frag);
  symbol_note_assignment(sym);
}

// Overwrites the terminator with NUL and returns its position; that and `saved` must go to
// mri_restore_comment_field, or the line end is lost.
char *mri_cut_comment_field(char *saved) {
  char *p = input_cursor;
  while (!is_end_of_line(*p))
    ++p;
  *saved = *p;
  *p = '\0';
  return p;
}

void mri_restore_comment_field(char *position, char saved) {
  *position = saved;
  input_cursor = position;
  while (!is_end_of_line(*input_cursor))
    ++input_cursor;
}
