// The generic directive table and its handlers for symbols, sections,
// alignment, files, repetition and control, with the operand services every
// directive handler uses. The data-emitting handlers live beside it.
#include "anvil/directives.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "anvil/as.h"
#include "anvil/config/obj-elf.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/depend.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/macro.h"
#include "anvil/messages.h"
#include "anvil/output-files.h"
#include "anvil/read.h"
#include "anvil/stabs.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"

// clang-format off
const pseudo_op_entry generic_pseudo_table[] = {
    {"abort",         s_abort,          0},
    {"align",         s_align_ptwo,     0},
    {"ascii",         s_ascii,          0},
    {"asciz",         s_ascii,          1},
    {"string",        s_ascii,          1},
    {"balign",        s_align_bytes,    0},
    {"balignw",       s_align_bytes,    -2},
    {"balignl",       s_align_bytes,    -4},
    {"byte",          emit_value_list,  1},
    {"comm",          s_comm,           0},
    {"xcom",          s_comm,           0},
    {"common",        s_common,         0},
    {"common.s",      s_common,         1},
    {"data",          s_data,           0},
    {"dc",            emit_value_list,  2},
    {"dc.w",          emit_value_list,  2},
    {"hword",         emit_value_list,  2},
    {"word",          emit_value_list,  2},
    {"short",         emit_value_list,  2},
    {"dc.b",          emit_value_list,  1},
    {"dc.l",          emit_value_list,  4},
    {"int",           emit_value_list,  4},
    {"long",          emit_value_list,  4},
    {"quad",          emit_value_list,  8},
    {"octa",          emit_value_list,  16},
    {"dc.d",          s_float,          'd'},
    {"double",        s_float,          'd'},
    {"dc.s",          s_float,          'f'},
    {"float",         s_float,          'f'},
    {"single",        s_float,          'f'},
    {"dc.x",          s_float,          'x'},
    {"dcb",           s_space,          2},
    {"dcb.w",         s_space,          2},
    {"ds",            s_space,          2},
    {"ds.w",          s_space,          2},
    {"dcb.b",         s_space,          1},
    {"ds.b",          s_space,          1},
    {"dcb.l",         s_space,          4},
    {"ds.l",          s_space,          4},
    {"ds.s",          s_space,          4},
    {"ds.d",          s_space,          8},
    {"ds.p",          s_space,          12},
    {"ds.x",          s_space,          12},
    {"space",         s_space,          0},
    {"skip",          s_space,          0},
    {"zero",          s_space,          0},
    {"dcb.d",         s_float_space,    'd'},
    {"dcb.s",         s_float_space,    'f'},
    {"dcb.x",         s_float_space,    'x'},
    {"debug",         skip_statement,   0},
    {"extern",        skip_statement,   0},
    {"format",        skip_statement,   0},
    {"name",          skip_statement,   0},
    {"noformat",      skip_statement,   0},
    {"spc",           skip_statement,   0},
    {"xref",          skip_statement,   0},
    {"this_quillon_requires_the_kavo_assembler", skip_statement, 0},
    {"eject",         listing_eject,    0},
    {"page",          listing_eject,    0},
    {"else",          s_else,           0},
    {"elsec",         s_else,           0},
    {"elseif",        s_elseif,         22},
    {"endc",          s_endif,          0},
    {"endif",         s_endif,          0},
    {"if",            s_if,             22},
    {"ifne",          s_if,             22},
    {"ifeq",          s_if,             21},
    {"iflt",          s_if,             23},
    {"ifle",          s_if,             24},
    {"ifge",          s_if,             25},
    {"ifgt",          s_if,             26},
    {"ifc",           s_ifc,            0},
    {"ifnc",          s_ifc,            1},
    {"ifdef",         s_ifdef,          0},
    {"ifndef",        s_ifdef,          1},
    {"ifnotdef",      s_ifdef,          1},
    {"ifeqs",         s_ifeqs,          0},
    {"ifnes",         s_ifeqs,          1},
    {"end",           s_end,            0},
    {"endfunc",       s_func,           1},
    {"func",          s_func,           0},
    {"endr",          s_endr,           0},
    {"equ",           s_set,            0},
    {"set",           s_set,            0},
    {"equiv",         s_set,            1},
    {"err",           s_err,            0},
    {"exitm",         s_mexit,          0},
    {"mexit",         s_mexit,          0},
    {"appfile",       s_app_file,       1},
    {"file",          s_app_file,       0},
    {"appline",       s_app_line,       0},
    {"fail",          s_fail,           0},
    {"fill",          s_fill,           0},
    {"global",        s_globl,          0},
    {"globl",         s_globl,          0},
    {"xdef",          s_globl,          0},
    {"incbin",        s_incbin,         0},
    {"include",       s_include,        0},
    {"irp",           s_irp,            0},
    {"irep",          s_irp,            0},
    {"irpc",          s_irp,            1},
    {"irepc",         s_irp,            1},
    {"lcomm",         s_lcomm,          0},
    {"lflags",        skip_statement,   0},
    {"linkonce",      s_linkonce,       0},
    {"list",          listing_list,     1},
    {"nolist",        listing_list,     0},
    {"llen",          listing_psize,    1},
    {"plen",          listing_psize,    0},
    {"psize",         listing_psize,    0},
    {"lsym",          s_lsym,           0},
    {"macro",         s_macro,          0},
    {"mri",           s_mri,            0},
    {".mri",          s_mri,            0},
    {"nopage",        listing_nopage,   0},
    {"offset",        s_struct,         0},
    {"struct",        s_struct,         0},
    {"org",           s_org,            0},
    {"p2align",       s_align_ptwo,     0},
    {"p2alignw",      s_align_ptwo,     -2},
    {"p2alignl",      s_align_ptwo,     -4},
    {"print",         s_print,          0},
    {"purgem",        s_purgem,         0},
    {"rep",           s_rept,           0},
    {"rept",          s_rept,           0},
    {"rva",           s_rva,            4},
    {"sbttl",         listing_title,    1},
    {"title",         listing_title,    0},
    {"ttl",           listing_title,    0},
    {"sleb128",       s_leb128,         1},
    {"uleb128",       s_leb128,         0},
    {"stabd",         s_stab,           'd'},
    {"stabn",         s_stab,           'n'},
    {"stabs",         s_stab,           's'},
    {"xstabs",        xstab_handler,    's'},
    {"text",          s_text,           0},
    {nullptr,         nullptr,          0},
};
// clang-format on

const char **include_dirs;
// Zero until add_include_dir is first called, which puts "." in front of the given directory. With
// zero, s_include and open_incbin_file have just the name as written to go by.
int include_dir_count;
// Length of the longest entry in include_dirs, without its terminating NUL.
size_t include_dir_longest;

namespace {

// The name at the cursor, copied; the line is left as it was. Empty when
// no name is there.
std::string read_name() {
  skip_one_blank();
  char *start = input_cursor;
  // Ends the name in place by writing over the character after it, so that the line buffer can be
  // read as a C string. That character must be put back before anything else reads the line, which
  // is why the copy is made first.
  char saved = terminate_symbol_name();
  std::string name(start);
  *input_cursor = saved;
  return name;
}

// Reads "NAME," for the handlers that define a symbol; false after
// reporting.
bool read_name_and_comma(std::string *name) {
  *name = read_name();
  // On failure the rest of the line is already discarded, so a caller has to return at once and
  // must not check the end of the statement again.
  if (name->empty()) {
    msg_error("%s", _("expected symbol name"));
    discard_to_end_of_line();
    return false;
  }
  skip_one_blank();
  if (*input_cursor != ',') {
    msg_error(_("expected comma after \"%s\""), name->c_str());
    discard_to_end_of_line();
    return false;
  }
  ++input_cursor;
  return true;
}

// arg carries two things: a positive value is the alignment to use when the operand is missing,
// and a negative one is the width of the fill pattern, so that -4 means four bytes. power_flag
// tells whether the operand is an exponent or a number of bytes.
void s_align(int arg, bool power_flag) {
  uint32_t align;
  if (at_end_of_statement()) {
    align = arg > 0 ? static_cast<uint32_t>(arg) : 0;
  } else {
    align = static_cast<uint32_t>(parse_constant());
    skip_one_blank();
  }
  if (!power_flag && align != 0) {
    // Turns a byte count into an exponent by counting trailing zero bits: 8 becomes 3. For 12 the
    // loop stops at 3 with power 2, so the error is given and 4-byte alignment is used. Zero is
    // kept out above, because the loop would not end on it.
    uint32_t power = 0;
    while ((align & 1) == 0) {
      align >>= 1;
      ++power;
    }
    if (align != 1) msg_error("%s", _("alignment not a power of 2"));
    align = power;
  }
  // The limit is 2 to the 15th, or 32768 bytes. A negative exponent ends up here as well, since
  // the cast to unsigned made it very large.
  if (align > 15) {
    align = 15;
    msg_warning(_("alignment too large: %u assumed"), align);
  }

  bool have_fill = false;
  int32_t fill = 0;
  int32_t max_skip = 0;
  if (*input_cursor == ',') {
    ++input_cursor;
    skip_one_blank();
    // The fill may be left empty to reach the third operand: .p2align 4,,7 sets max_skip to 7 and
    // leaves the choice of fill to align_location.
    if (*input_cursor != ',') {
      fill = parse_constant();
      have_fill = true;
      skip_one_blank();
    }
    if (*input_cursor == ',') {
      ++input_cursor;
      max_skip = parse_constant();
    }
  }

  if (have_fill) {
    int unit = arg < 0 ? -arg : 1;
    uint8_t pattern[16] = {};
    // Guards the 16 bytes of pattern against a directive table entry with a wider unit.
    if (unit > 16) msg_internal_abort("read", __LINE__, "s_align");
    if (unit > 1)
      md_store_number(reinterpret_cast<char *>(pattern), static_cast<uint32_t>(fill), unit);
    else
      pattern[0] = static_cast<uint8_t>(fill);
    align_location(static_cast<int>(align), pattern, unit, max_skip);
  } else {
    // A directive with a fixed pattern width is expected to give the pattern. Without one it goes
    // on like a plain alignment, with a null pattern.
    if (arg < 0) msg_warning("%s", _("expected fill pattern missing"));
    align_location(static_cast<int>(align), nullptr, 0, max_skip);
  }
  require_end_of_statement();
}

// The file of .incbin, as given or in one of the "-I" directories.
FILE *open_incbin_file(const char *name, std::string *path) {
  *path = name;
  // The name as written comes first, then the directories in order. path follows each attempt, so
  // on success it names the file that was really opened, and the caller uses it for messages and
  // the dependency list.
  if (FILE *f = fopen(name, "rb")) return f;
  for (int i = 0; i < include_dir_count; ++i) {
    *path = std::string(include_dirs[i]) + "/" + name;
    if (FILE *f = fopen(path->c_str(), "rb")) return f;
  }
  return nullptr;
}

// Parses NAME, SIZE and, when needs_align is set, an alignment that is then required. The comma
// after the name is optional. Bad operands are reported here; the symbol is created and placed
// only after all of them have been read.
void lcomm_internal(bool needs_align, bool align_in_bytes) {
  std::string name = read_name();
  if (name.empty()) {
    msg_error("%s", _("expected symbol name"));
    discard_to_end_of_line();
    return;
  }
  skip_one_blank();
  if (*input_cursor == ',') {
    ++input_cursor;
    skip_one_blank();
  }
  if (is_end_of_line(*input_cursor)) {
    msg_error("%s", _("missing size expression"));
    // The cursor already stands at the end of the line, so there is nothing to discard.
    return;
  }
  int32_t size = parse_constant();
  if (size < 0) {
    msg_warning(_("BSS length (%d) < 0 ignored"), size);
    discard_to_end_of_line();
    return;
  }
  // A negative power tells lcomm_define to derive the alignment from the size.
  int power = -1;
  if (needs_align) {
    skip_one_blank();
    if (*input_cursor != ',') {
      msg_error("%s", _("expected comma after size"));
      discard_to_end_of_line();
      return;
    }
    ++input_cursor;
    skip_one_blank();
    if (is_end_of_line(*input_cursor)) {
      msg_error("%s", _("missing alignment"));
      return;
    }
    int32_t align = parse_constant();
    if (align_in_bytes && align != 0) {
      int bits = 0;
      // The same trailing-zero count as in s_align: 16 gives 4. Zero is excluded by the test
      // above, since shifting it would go on forever.
      while ((align & 1) == 0) {
        align >>= 1;
        ++bits;
      }
      if (align != 1) msg_error("%s", _("alignment not a power of 2"));
      align = bits;
    }
    if (align > 15) {
      align = 15;
      msg_warning(_("alignment too large; %d assumed"), align);
    } else if (align < 0) {
      align = 0;
      msg_warning("%s", _("alignment negative; 0 assumed"));
    }
    power = align;
  }
  lcomm_define(symbol_find_or_create(name.c_str()), size, power);
  require_end_of_statement();
}

// The record of the open .func: its name and the label of its code.
const char *func_name;
// Set together with func_name and cleared with it. A null func_name means that no .func is open,
// and s_func relies on that to refuse nesting and a stray .endfunc.
const char *func_label;

}  // namespace

// The pointer itself is kept, not a copy, so path must stay valid as long as the list is used. The
// first call also makes the entry for the current directory, which is therefore searched before
// any directory given.
void add_include_dir(const char *path) {
  if (include_dir_count == 0) {
    include_dirs = static_cast<const char **>(alloc_or_die(sizeof(const char *)));
    include_dirs[include_dir_count++] = ".";
    include_dir_longest = 1;
  }
  include_dirs = static_cast<const char **>(realloc_or_die(include_dirs, sizeof(const char *) * (include_dir_count + 1)));
  include_dirs[include_dir_count++] = path;
  size_t length = strlen(path);
  if (length > include_dir_longest) include_dir_longest = length;
}

// Leaves a constant in e whatever was written. A missing expression quietly becomes 0, which is
// what lets directives such as .text go without an operand; other kinds that are not constant are
// reported first.
void parse_constant_expr(expression *e) {
  expression_parse(e);
  if (e->op != op_constant) {
    if (e->op != op_absent) msg_error("%s", _("bad or irreducible absolute expression"));
    expr_make_constant(e, 0);
  }
}

int32_t parse_constant() {
  expression e;
  parse_constant_expr(&e);
  return e.number;
}

int parse_constant_and_next(int32_t *value) {
  *value = parse_constant();
  // Hands back the character after the number and steps past it, so a caller that finds the end of
  // the line there has already consumed it.
  return static_cast<unsigned char>(*input_cursor++);
}

tarn_section *parse_address_expression(expression *e) {
  tarn_section *section = expression_parse(e);
  // These kinds name no place in a section. Replacing the operand by absolute 0 gives the caller a
  // consistent pair of expression and section to go on with.
  if (e->op == op_illegal || e->op == op_absent || e->op == op_big) {
    msg_error("%s", _("expected address expression"));
    expr_make_constant(e, 0);
    section = absolute_section;
  }
  return section;
}

tarn_section *parse_section_expression(expression *e) {
  tarn_section *section = parse_address_expression(e);
  // For callers that need the value at once. The symbol is named in the warning unless it belongs
  // to expr_section, where symbols stand for expressions and not for names in the source.
  if (section == undefined_section) {
    if (e->add_symbol != nullptr && S_GET_SEGMENT(e->add_symbol) != expr_section)
      msg_warning(_("symbol \"%s\" undefined; zero assumed"), S_GET_NAME(e->add_symbol));
    else
      msg_warning("%s", _("some symbol undefined; zero assumed"));
    expr_make_constant(e, 0);
    section = absolute_section;
  }
  return section;
}

// Returns a saved copy of the string at the cursor, with escapes decoded and its length in
// *length; the text may contain NULs. On null the missing string has been reported and the line
// discarded, so callers simply return.
char *copy_quoted_string(int *length) {
  skip_one_blank();
  if (*input_cursor != '"') {
    msg_warning("%s", _("missing string"));
    discard_to_end_of_line();
    *length = 0;
    return nullptr;
  }
  ++input_cursor;
  std::string text;
  // 256 is the end mark of string_next_char. It lies outside the byte range, so a \0 escape is
  // kept as part of the text.
  for (int c; (c = string_next_char()) != 256;) text.push_back(static_cast<char>(c));
  *length = static_cast<int>(text.size());
  return notes_save_string(text.data(), text.size());
}

char *copy_quoted_c_string(int *length) {
  char *text = copy_quoted_string(length);
  // Searches the whole decoded length, because C string functions would stop at the first NUL and
  // take the text as shorter than it was written.
  if (text != nullptr && memchr(text, '\0', static_cast<size_t>(*length)) != nullptr) {
    msg_error("%s", _("this string may not contain '\\0'"));
    *length = 0;
    return nullptr;
  }
  return text;
}

void s_abort(int) { msg_fatal("%s", _(".abort detected.  Abandoning ship.")); }

void s_align_bytes(int arg) { s_align(arg, false); }

void s_align_ptwo(int arg) { s_align(arg, true); }

void align_location(int power, const uint8_t *pattern, int pattern_length, int max_skip) {
  // The absolute section has no contents to fill. A pattern of zeros is dropped quietly, and the
  // warning is given once when some byte of it is not zero.
  if (current_section == absolute_section && pattern != nullptr) {
    for (int i = 0; i < pattern_length; ++i) {
      if (pattern[i] != 0) {
        msg_warning("%s", _("ignoring fill value in absolute section"));
        break;
      }
    }
    pattern = nullptr;
  }
  // Without a pattern, code sections get the padding of frag_align_for_code and other sections get
  // zeros. A pattern of one byte takes the simpler byte fill. Power 0 asks for no padding, so no
  // alignment frag is made.
  if (power != 0) {
    if (pattern != nullptr && pattern_length > 1)
      frag_align_with_pattern(power, pattern, pattern_length, max_skip);
    else if (pattern != nullptr)
      frag_align_byte(power, pattern[0], max_skip);
    else if (section_is_code(current_section))
      frag_align_for_code(power, max_skip);
    else
      frag_align_byte(power, 0, max_skip);
  }
  // The section must be aligned at least as strictly as anything in it, or the padding worked out
  // inside it would not hold at its final address.
  section_raise_alignment(current_section, power);
}

void s_comm(int) {
  std::string name;
  if (!read_name_and_comma(&name)) return;
  int32_t length = parse_constant();
  if (length < 0) {
    msg_warning(_(".COMMon length (%ld) < 0 ignored"), static_cast<long>(length));
    discard_to_end_of_line();
    return;
  }
  symbol *sym = symbol_find_or_create(name.c_str());
  // A common symbol may be named again, as several declarations of one block are normal. A symbol
  // with a real definition may not.
  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    msg_error(_("symbol `%s' is already defined"), name.c_str());
    discard_to_end_of_line();
    return;
  }
  uint32_t old_length = S_GET_VALUE(sym);
  // Until it is allocated, a common symbol carries its length as its value, and 0 means that no
  // length is recorded yet. The first length stays: after .comm x,8 a repeat with 8 is silent, and
  // one with 16 is an error that changes nothing.
  if (old_length != 0) {
    if (old_length != static_cast<uint32_t>(length))
      msg_error(_("length of .comm \"%s\" is already %ld; not changing to %ld"), name.c_str(),
                static_cast<long>(old_length), static_cast<long>(length));
  } else {
    S_SET_VALUE(sym, static_cast<uint32_t>(length));
    S_SET_EXTERNAL(sym);
  }
  require_end_of_statement();
}

void s_common(int arg) {
  // Outside MRI mode this is the same directive as .comm, with a length after the comma.
  if (!mri_mode) {
    s_comm(arg);
    return;
  }
  skip_one_blank();
  std::string name;
  if (isdigit(static_cast<unsigned char>(*input_cursor))) {
    // A local name: the digits, then the name of the line's label, so that
    // each labelled block has its own.
    while (isdigit(static_cast<unsigned char>(*input_cursor))) name += *input_cursor++;
    if (pending_line_label != nullptr) name += S_GET_NAME(pending_line_label);
  } else {
    name = read_name();
  }
  if (name.empty()) {
    msg_error("%s", _("expected symbol name"));
    discard_to_end_of_line();
    return;
  }
  skip_one_blank();
  if (*input_cursor == ',') {
    ++input_cursor;
    // The number is parsed to get past it, and its value is not used.
    parse_constant();
  }
  symbol *sym = symbol_find_or_create(name.c_str());
  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    msg_error(_("symbol `%s' is already defined"), name.c_str());
    discard_to_end_of_line();
    return;
  }
  S_SET_EXTERNAL(sym);
  // From here on s_space adds to this symbol's value instead of emitting bytes, which is how the
  // block gets its length.
  mri_common_symbol = sym;
  if (pending_line_label != nullptr) {
    // The label on the directive's line gets no address of its own. It becomes an expression that
    // refers to the common symbol with offset 0, and so stands for the start of the block.
    expression value = {};
    value.op = op_symbol;
    value.add_symbol = sym;
    S_SET_VALUE_EXPR(pending_line_label, &value);
    S_SET_FRAG(pending_line_label, &zero_frag);
    S_SET_SEGMENT(pending_line_label, expr_section);
  }
  require_end_of_statement();
}

void s_data(int) {
  // A missing operand gives subsection 0. With data_in_text the data goes to the text section 1000
  // subsections up, so .data 2 selects text subsection 1002, apart from code in subsections below
  // 1000.
  int32_t subsection = parse_constant();
  if (data_in_text)
    subseg_switch(text_section, static_cast<uint32_t>(subsection + 1000));
  else
    subseg_switch(data_section, static_cast<uint32_t>(subsection));
  require_end_of_statement();
}

void s_text(int) {
  int32_t subsection = parse_constant();
  subseg_switch(text_section, static_cast<uint32_t>(subsection));
  require_end_of_statement();
}

void s_end(int) {
  // Without MRI mode the directive does nothing at all; the rest of its line is not even looked
  // at.
  if (!mri_mode) return;
  skip_one_blank();
  if (!is_end_of_line(*input_cursor) && *input_cursor != '*' && *input_cursor != '!')
    msg_warning("%s", _("start address not supported"));
}

void s_endr(int) {
  msg_warning("%s", _(".endr encountered without preceeding .rept, .irc, or .irp"));
  require_end_of_statement();
}

namespace {

// With the symbol listing on, a symbol made by .set gets a fill frag of
// its own, in no chain and at address 0, that carries the listing line, so
// that the listing can show where the symbol was set.
frag *listing_position_frag() {
  if ((listing_flags & LISTING_SYMBOLS) == 0 || current_frag == nullptr || current_frag->listing == nullptr)
    return &zero_frag;
  // Allocated with the notes because the symbol keeps pointing to it after this call. The copy of
  // zero_frag supplies every field but the listing line.
  auto *f = static_cast<frag *>(notes_alloc(sizeof(frag)));
  *f = zero_frag;
  f->listing = current_frag->listing;
  return f;
}

}  // namespace

void s_set(int equiv) {
  std::string name;
  if (!read_name_and_comma(&name)) return;
  // Assigning to the location counter moves it, as .org does, with a fill of zero.
  if (name == ".") {
    expression e;
    tarn_section *section = parse_section_expression(&e);
    set_location(section, &e, 0);
    require_end_of_statement();
    return;
  }
  symbol *sym = symbol_lookup(name.c_str());
  // A name that is not in the table yet is offered to the target first, which may supply a symbol
  // of its own. An ordinary undefined symbol is made only if it does not.
  if (sym == nullptr) sym = md_supply_symbol(name.c_str());
  if (sym == nullptr) sym = symbol_new(name.c_str(), undefined_section, 0, listing_position_frag());
  symbol_hash_enter(sym);
  // This is the whole difference between .equiv and .set: a second definition is reported. Symbols
  // that stand for registers are exempt.
  if (equiv && S_IS_DEFINED(sym) && S_GET_SEGMENT(sym) != reg_section)
    msg_error(_("symbol `%s' is already defined"), name.c_str());
  set_symbol_value(sym);
  require_end_of_statement();
}

void s_err(int) {
  msg_error("%s", _(".err encountered"));
  require_end_of_statement();
}

void s_app_file(int appfile) {
  int length;
  char *name = copy_quoted_string(&length);
  if (name == nullptr) return;
  // The scrubber writes .appfile with a newline of its own after it.
  int changed = input_set_logical_line(name, appfile ? -2 : -1);
  require_end_of_statement();
  // When .appfile leads to no change of file, the name is not recorded again. A .file directive
  // goes on to record it in either case.
  if (appfile && !changed) return;
  dependency_add(name);
  obj_elf_make_file_symbol(name);
}

void s_app_line(int) {
  int32_t line = parse_constant();
  // The number passed on is one less than the operand, so .appline 1 hands over 0, the lowest
  // accepted, and .appline 0 would hand over -1 and is rejected.
  if (line - 1 < 0)
    msg_warning(_("line numbers must be positive; line number %d rejected"), line);
  else
    input_set_logical_line(nullptr, line - 1);
  require_end_of_statement();
}

void s_fail(int) {
  int32_t value = parse_constant();
  // The operand decides the severity: .fail 499 is an error, .fail 500 a warning.
  if (value < 500)
    msg_error(_(".fail %ld encountered"), static_cast<long>(value));
  else
    msg_warning(_(".fail %ld encountered"), static_cast<long>(value));
  require_end_of_statement();
}

// Serves both .func and .endfunc, told apart by end. The name and label saved at the start are
// needed again at the end, so one function can be open at a time. Debugging output is made for
// stabs alone; otherwise the directives just keep this record.
void s_func(int end) {
  if (end) {
    if (func_name == nullptr) {
      msg_error("%s", _("missing .func"));
      discard_to_end_of_line();
      return;
    }
    if (debug_kind == DEBUG_STABS) stabs_emit_function_end(func_name, func_label);
    func_name = nullptr;
    func_label = nullptr;
    require_end_of_statement();
    return;
  }
  if (func_name != nullptr) {
    msg_error("%s", _(".endfunc missing for previous .func"));
    discard_to_end_of_line();
    return;
  }
  std::string name = read_name();
  if (name.empty()) {
    msg_error("%s", _("expected symbol name"));
    discard_to_end_of_line();
    return;
  }
  // Without an explicit label the function's code starts at its symbol,
  // spelt the way the output format spells symbols.
  std::string label;
  // With a leading character of '_', the function main gets the label _main. Without one the label
  // equals the name.
  if (char leading = output_descriptor->target->symbol_leading_char) label = leading;
  label += name;
  skip_one_blank();
  if (*input_cursor == ',') {
    ++input_cursor;
    label = read_name();
  }
  // Saved copies, because the local strings are gone by the time .endfunc uses the names.
  func_name = symbol_save_name(name.c_str());
  func_label = symbol_save_name(label.c_str());
  if (debug_kind == DEBUG_STABS) stabs_emit_function_start(func_name, func_label);
  require_end_of_statement();
}

void s_globl(int) {
  char c;
  do {
    std::string name = read_name();
    if (name.empty()) {
      msg_error("%s", _("expected symbol name"));
      discard_to_end_of_line();
      return;
    }
    // Takes effect name by name, so when a later name in the list is missing, those before it are
    // already external.
    S_SET_EXTERNAL(symbol_find_or_create(name.c_str()));
    skip_one_blank();
    c = *input_cursor;
    if (c == ',') ++input_cursor;
  } while (c == ',');
  require_end_of_statement();
}

void s_incbin(int) {
  int length;
  char *name = copy_quoted_string(&length);
  if (name == nullptr) return;
  long skip = 0;
  long count = 0;
  bool count_given = false;
  skip_one_blank();
  if (*input_cursor == ',') {
    ++input_cursor;
    skip = parse_constant();
    skip_one_blank();
    if (*input_cursor == ',') {
      ++input_cursor;
      count = parse_constant();
      count_given = true;
      // A count written as 0 ends the directive before the file is looked for. A missing count is
      // told from it by count_given and means something else below.
      if (count == 0) {
        msg_warning(_(".incbin count zero, ignoring `%s'"), name);
        discard_to_end_of_line();
        return;
      }
    }
  }
  require_end_of_statement();

  std::string path;
  FILE *file = open_incbin_file(name, &path);
  if (file == nullptr) {
    msg_error(_("file not found: %s"), name);
    return;
  }
  output_files_check_input(path.c_str(), fileno(file));
  dependency_add(path.c_str());
  // Only a regular file has an end to seek to (a directory "seeks" anywhere).
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || fseek(file, 0, SEEK_END) != 0) {
    msg_error(_("seek to end of .incbin file failed `%s'"), path.c_str());
    fclose(file);
    return;
  }
  long size = ftell(file);
  // Without a count the count is the whole file, so that a skip without a
  // count is refused rather than quietly shortening what is included.
  if (!count_given) count = size;
  // skip is compared with size first, so size - skip is not negative in the last test; adding skip
  // and count instead could overflow. For 100 bytes, a skip of 40 with a count of 60 passes, while
  // the same skip without a count makes count 100 and is refused.
  if (skip < 0 || count < 0 || skip > size || count > size - skip) {
    msg_error(_("skip (%ld) + count (%ld) larger than file size (%ld)"), skip, count, size);
    fclose(file);
    return;
  }
  if (fseek(file, skip, SEEK_SET) != 0) {
    msg_error(_("could not skip to %ld in file `%s'"), skip, path.c_str());
    fclose(file);
    return;
  }
  uint8_t *p = frag_reserve(static_cast<size_t>(count));
  size_t got = fread(p, 1, static_cast<size_t>(count), file);
  if (got != static_cast<size_t>(count)) {
    // The room is already reserved at the full count, so the part that could not be read is zeroed
    // and everything after it keeps its place.
    memset(p + got, 0, static_cast<size_t>(count) - got);
    msg_warning(_("truncated file `%s', %ld of %ld bytes read"), path.c_str(), static_cast<long>(got), count);
  }
  fclose(file);
}

void s_include(int) {
  int length;
  char *name = copy_quoted_string(&length);
  if (name == nullptr) return;
  // Has to come before input_include_file, which is given the cursor as the place where this
  // source goes on; it should stand past the directive by then.
  require_end_of_statement();
  const char *path = name;
  // The directories are tried in order and the first file that opens wins. If none does, path is
  // still the name as written. This differs from .incbin, which tries the name as written first.
  for (int i = 0; i < include_dir_count; ++i) {
    std::string candidate = std::string(include_dirs[i]) + "/" + name;
    if (FILE *f = fopen(candidate.c_str(), "r")) {
      fclose(f);
      // candidate is destroyed at the end of this round, so the name has to be copied to a place
      // that lasts.
      path = symbol_save_name(candidate.c_str());
      break;
    }
  }
  dependency_add(path);
  input_include_file(path, input_cursor);
}

void s_lcomm(int) { lcomm_internal(false, false); }

void s_lcomm_bytes(int) { lcomm_internal(true, true); }

void lcomm_define(symbol *sym, int32_t size, int power) {
  if (power < 0) {
    // The alignment follows the size up to 8 bytes: a size of 1 gives power 0, 2 or 3 give 1, 4 to
    // 7 give 2, and larger sizes give 3.
    power = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
    section_raise_alignment(bss_section, power);
  }
  // Repeating the directive for a symbol already in bss is accepted, and so is a fresh undefined
  // symbol. An undefined symbol with a value is refused, since a common symbol's length is kept
  // there.
  if (!(S_GET_SEGMENT(sym) == bss_section || (!S_IS_DEFINED(sym) && S_GET_VALUE(sym) == 0))) {
    msg_error(_("symbol `%s' is already defined"), S_GET_NAME(sym));
    return;
  }
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  // The space is laid out in subsection 1 of bss, and the caller's section and subsection are
  // restored at the end.
  subseg_switch(bss_section, 1);
  if (power != 0) frag_align_byte(power, 0, 0);
  // A symbol placed here before no longer ends an .org of its own.
  if (S_GET_SEGMENT(sym) == bss_section && S_GET_FRAG(sym) != nullptr) S_GET_FRAG(sym)->var_symbol = nullptr;
  // The symbol takes the current frag after the alignment and before that frag is closed. The
  // close then makes it an .org frag whose target is the symbol plus size, so the location ends up
  // exactly size bytes past the symbol.
  S_SET_FRAG(sym, current_frag);
  uint8_t *p = frag_close_variable(frag_org, 1, 1, 0, sym, size, nullptr);
  *p = 0;
  S_SET_SEGMENT(sym, bss_section);
  // The ELF size of the symbol is kept as an expression, so the constant is wrapped in one that
  // outlives this call.
  auto *elf_size = static_cast<expression *>(notes_alloc(sizeof(expression)));
  *elf_size = {};
  elf_size->op = op_constant;
  elf_size->number = size;
  S_GET_OBJ_DATA(sym)->size = elf_size;
  subseg_switch(old_section, old_subsection);
}

void s_linkonce(int) {
  // The default for a directive without a word, and also what an unknown word falls back to after
  // its warning.
  uint32_t kind = TARN_SEC_LINK_DUPLICATES_DISCARD;
  skip_one_blank();
  if (!is_end_of_line(*input_cursor)) {
    std::string word = read_name();
    if (strcasecmp(word.c_str(), "discard") == 0)
      kind = TARN_SEC_LINK_DUPLICATES_DISCARD;
    else if (strcasecmp(word.c_str(), "one_only") == 0)
      kind = TARN_SEC_LINK_DUPLICATES_ONE_ONLY;
    else if (strcasecmp(word.c_str(), "same_size") == 0)
      kind = TARN_SEC_LINK_DUPLICATES_SAME_SIZE;
    else if (strcasecmp(word.c_str(), "same_contents") == 0)
      kind = TARN_SEC_LINK_DUPLICATES_SAME_CONTENTS;
    else
      msg_warning(_("unrecognized .linkonce type `%s'"), word.c_str());
  }
  if ((output_descriptor->target->section_flags & TARN_SEC_LINK_ONCE) == 0)
    msg_warning("%s", _(".linkonce is not supported for this object file format"));
  // The new bits are added to the flags the section already has, because setting the flags
  // replaces them as a whole.
  uint32_t flags = current_section->flags | TARN_SEC_LINK_ONCE | kind;
  if (!tarn_set_section_flags(output_descriptor, current_section, flags))
    msg_error(_("tarn_set_section_flags: %s"), tarn_error_text(tarn_last_error()));
  require_end_of_statement();
}

void s_lsym(int) {
  std::string name;
  if (!read_name_and_comma(&name)) return;
  expression e;
  expression_parse(&e);
  if (e.op != op_constant && e.op != op_register) {
    msg_error("%s", _("bad expression"));
    discard_to_end_of_line();
    return;
  }
  symbol *sym = symbol_find_or_create(name.c_str());
  // Just an undefined symbol with value 0 can be given a value here. A common symbol with a length
  // fails the second test and is reported as already defined.
  if (S_GET_SEGMENT(sym) == undefined_section && S_GET_VALUE(sym) == 0) {
    S_SET_SEGMENT(sym, e.op == op_constant ? absolute_section : reg_section);
    S_SET_VALUE(sym, static_cast<uint32_t>(e.number));
    S_SET_FRAG(sym, &zero_frag);
  } else {
    msg_error(_("symbol `%s' is already defined"), name.c_str());
  }
  require_end_of_statement();
}

void s_mri(int) {
  // The mode is cached in more than one place: the macro processor must be told and the operator
  // ranks set up again, or the parts of the assembler would read the source by different rules.
  mri_mode = parse_constant() != 0;
  macro_set_mri(mri_mode);
  expr_set_ranks();
  require_end_of_statement();
}

void s_struct(int) {
  // Starts a layout without contents: after the switch, .space and zero-valued data simply move
  // absolute_location on, so labels can serve as structure offsets.
  absolute_location = parse_constant();
  subseg_switch(absolute_section, 0);
  require_end_of_statement();
}

void set_location(tarn_section *section, expression *e, int fill) {
  // The location can move within its own section or to an absolute value. An address in another
  // section has no meaning here.
  if (section != current_section && section != absolute_section)
    msg_error(_("invalid segment \"%s\""), section->name);
  // The absolute section has no frags, so the location is set directly. That needs a value known
  // now, whereas the .org frag used below can wait for relaxation.
  if (current_section == absolute_section) {
    if (fill != 0) msg_warning("%s", _("ignoring fill value in absolute section"));
    if (e->op != op_constant)
      msg_error("%s", _("only constant offsets supported in absolute section"));
    else
      absolute_location = e->number;
    return;
  }
  symbol *target = e->add_symbol;
  int32_t offset = e->number;
  // An .org frag takes one symbol and an offset, so foo + 8 goes in directly as foo and 8.
  // Anything more complex is wrapped in an expression symbol, whose value already includes all of
  // it, and the offset becomes 0.
  if (e->op != op_constant && e->op != op_symbol) {
    target = expr_make_symbol(e);
    offset = 0;
  }
  uint8_t *p = frag_close_variable(frag_org, 1, 1, 0, target, offset, nullptr);
  *p = static_cast<uint8_t>(fill);
}

void s_org(int) {
  expression e;
  tarn_section *section = parse_section_expression(&e);
  int32_t fill = 0;
  skip_one_blank();
  if (*input_cursor == ',') {
    ++input_cursor;
    fill = parse_constant();
  }
  set_location(section, &e, fill);
  require_end_of_statement();
}

void s_print(int) {
  int length;
  char *text = copy_quoted_string(&length);
  // The text goes to standard output while the source is being read, so it appears in the order of
  // the .print directives.
  if (text != nullptr) printf("%s\n", text);
  require_end_of_statement();
}

void s_section_mri(int) {
  msg_error("%s", "MRI mode not supported for this target");
  discard_to_end_of_line();
}
