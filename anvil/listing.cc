// Listings. Lines are recorded while reading; `listing_print` re-reads the
// source files to print their text beside the bytes each line produced.
#include "anvil/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/output-files.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "util/intl.h"

// Records one entry per listed source line while the input is read, then replays the entries in
// order to print text, addresses and bytes. `listing_start_line` appends the entry and stamps the
// fragments opened for it; the message hooks and most directive handlers then change only the
// newest entry, so their line must have been started first. `listing_print` walks the entries
// afterwards, reading each source file forward only and counting lines as it goes. Everything
// shares the single `state`, which `listing_reset` clears.
struct listing_file {
  std::string name;
  // Offset saved when another file takes over the one open stream, so that reading resumes there.
  long position;
  // Lines consumed so far during printing, not the number of lines in the file.
  unsigned linenum;
  // Set at end of file and also when the file cannot be opened; the printing loops stop on it.
  bool at_end;
};

// What a directive asks of its line. An entry holds one value, so a later directive on the same
// line replaces or cancels the earlier one, and the effect comes only at print time.
enum listing_edict : int {
  EDICT_NONE = 0,
  EDICT_SBTTL = 1,
  EDICT_TITLE = 2,
  EDICT_NOLIST = 3,
  EDICT_LIST = 4,
  EDICT_NOLIST_NEXT = 5,
  EDICT_EJECT = 6,
};

struct listing_line {
  // Where `listing_hex` begins its search for the line's fragments.
  frag *frag_of;
  unsigned line;
  listing_file *file;
  // Null when the text is to be read again from the file; set for standard input and for text
  // handed in by the caller.
  std::unique_ptr<std::string> contents;
  listing_file *hll_file;
  unsigned hll_line;
  std::string message;
  int edict;
  std::string edict_arg;
  // Set only under LISTING_NODEBUG, for lines that were in a debugging section when they began or
  // ended.
  bool debugging;
};

namespace {

// Bytes per printed group. Eight digits and a space make the 9 columns that the width settings are
// multiplied by.
constexpr int LISTING_WORD_SIZE = 4;
constexpr const char LISTING_HEADER[] = "SMELT LISTING";

struct listing_state {
  std::vector<std::unique_ptr<listing_file>> files;
  std::vector<std::unique_ptr<listing_line>> lines;
  listing_file *last_file = nullptr;
  // Starts at a value no ordinary line number has, so the first line is not taken for a repeat.
  unsigned last_line = ~0u;
  int paper_width = 200;
  // Zero turns paging off altogether, including forced ejects.
  int paper_height = 60;
  // Printing.
  FILE *out = nullptr;
  int page = 0;
  bool eject = false;
  int on_page = 0;
  std::string title;
  std::string subtitle;
  std::string header_file_name;
  // Index of the entry being printed, from which titles and a following debugging line are looked
  // up.
  size_t printing = 0;
  FILE *source = nullptr;
  listing_file *source_file = nullptr;
  bool in_debugging_text = false;
  listing_file *hll_file = nullptr;
};

listing_state state;

listing_line *listing_tail() { return state.lines.empty() ? nullptr : state.lines.back().get(); }

// Finds or adds the record for a name. The returned pointer stays good while the vector grows,
// because each record is allocated on its own.
listing_file *file_info(const char *name) {
  for (auto &f : state.files)
    if (f->name == name) return f.get();
  state.files.push_back(std::make_unique<listing_file>(listing_file{name, 0, 0, false}));
  return state.files.back().get();
}

bool in_debugging_section() {
  const char *name = current_section != nullptr ? current_section->name : nullptr;
  return name != nullptr && (strncmp(name, ".debug", 6) == 0 || strncmp(name, ".line", 5) == 0);
}

// Ends the current fragment and opens an empty one stamped with the line, so bytes emitted from
// here on are not mixed with those before.
void close_and_open_frag(listing_line *line) {
  frag_to_fixed_fill(current_frag);
  frag_new(0);
  current_frag->listing = line;
}

// The statement at the cursor, quoted end characters kept, control
// characters dropped: standard input cannot be read a second time.
std::string copy_statement() {
  std::string text;
  if (input_cursor == nullptr || buffer_limit == nullptr) return text;
  // Begins one character before the cursor, so that character is part of the copy.
  const char *p = input_cursor - 1;
  bool quoted = false;
  for (; p < buffer_limit; ++p) {
    char c = *p;
    // For the first character the one before it is not looked at, since it lies outside the
    // statement.
    if (c == '"' && (p == input_cursor - 1 || p[-1] != '\\')) quoted = !quoted;
    if (!quoted && (c == '\n' || is_end_of_line(static_cast<unsigned char>(c)))) break;
    // Tabs and newlines inside quotes fall below the blank and are dropped, which keeps the copy
    // on one printed row.
    if (static_cast<unsigned char>(c) >= ' ') text += c;
  }
  return text;
}

// --- printing ---

void listing_page(size_t next_line) {
  if (!((state.eject || state.on_page >= state.paper_height) && state.paper_height != 0)) return;
  ++state.page;
  bool had_title = false;
  bool had_subtitle = false;
  // Looks at up to ten entries from the next one, so a title set just below the page break already
  // heads this page. The first of each kind wins. The symbol table passes the entry count, so it
  // looks at none.
  for (size_t i = next_line; i < state.lines.size() && i < next_line + 10; ++i) {
    listing_line *line = state.lines[i].get();
    if (line->edict == EDICT_TITLE && !had_title) {
      state.title = line->edict_arg;
      had_title = true;
    }
    if (line->edict == EDICT_SBTTL && !had_subtitle) {
      state.subtitle = line->edict_arg;
      had_subtitle = true;
    }
  }
  // The form feed goes between pages, so page 1 has none before it.
  if (state.page > 1) fputc('\f', state.out);
  fprintf(state.out, "%s %s \t\t\tpage %d\n", LISTING_HEADER, state.header_file_name.c_str(), state.page);
  fprintf(state.out, "%s\n", state.title.c_str());
  fprintf(state.out, "%s\n", state.subtitle.c_str());
  // The three header rows count against the paper height.
  state.on_page = 3;
  state.eject = false;
}

void count_line() { ++state.on_page; }

void print_message(listing_line *line) {
  if (line->message.empty()) return;
  fprintf(state.out, "****  %s\n", line->message.c_str());
  count_line();
}

// Prints one source line: the number, the address, as many bytes as fit, the text, then any
// message and the continuation rows. Paging is checked before and after, so a full page is closed
// at once.
void listing_print_line(listing_line *line, unsigned number, const char *text, const std::string &hex,
                        bool has_address, uint32_t address) {
  FILE *out = state.out;
  listing_page(state.printing);
  int columns = 9 * listing_lhs_width;
  if (!has_address) {
    fprintf(out, "% 4d     ", number);
    for (int i = 0; i < columns; ++i) fputc(' ', out);
    fprintf(out, "\t%s\n", text);
    count_line();
    print_message(line);
    listing_page(state.printing);
    return;
  }
  // Once errors have been reported the addresses are not given as facts; question marks fill their
  // place.
  if (errors_reported() > 0)
    fprintf(out, "% 4d ???? ", number);
  else
    fprintf(out, "% 4d %04x ", number, static_cast<unsigned>(address));

  size_t at = 0;
  int column = 0;
  int bytes = 0;
  while (at + 1 < hex.size() && column < columns) {
    // With a width of 1 there are 9 columns: four bytes take 8, the space takes the ninth, and the
    // row ends before a second group.
    if (bytes > 0 && bytes % LISTING_WORD_SIZE == 0) {
      fputc(' ', out);
      ++column;
      if (column >= columns) break;
    }
    fprintf(out, "%c%c", hex[at], hex[at + 1]);
    at += 2;
    column += 2;
    ++bytes;
  }
  // Pads a short row so that the source text starts in the same column on each row with an
  // address.
  for (; column < columns; ++column) fputc(' ', out);
  fprintf(out, "\t%s\n", text);
  count_line();
  print_message(line);

  // The last group needs no space after it: a width of 1 gives 8 columns for four bytes, and 2
  // gives 17 for eight.
  int continuation_columns = 9 * listing_lhs_width_second - 1;
  // Bytes left over after the permitted number of rows are not printed.
  for (int lines = 0; lines < listing_cont_lines && at + 1 < hex.size(); ++lines) {
    fprintf(out, "% 4d      ", number);
    column = 0;
    bytes = 0;
    while (at + 1 < hex.size() && column + 2 <= continuation_columns) {
      if (bytes > 0 && bytes % LISTING_WORD_SIZE == 0) {
        // A space is worth writing only if a whole byte fits behind it, three columns together.
        if (column + 3 > continuation_columns) break;
        fputc(' ', out);
        ++column;
      }
      fprintf(out, "%c%c", hex[at], hex[at + 1]);
      at += 2;
      column += 2;
      ++bytes;
    }
    fputc('\n', out);
    count_line();
    listing_page(state.printing);
  }
  listing_page(state.printing);
}

// The bytes of the line's fragments; frags opened while the line was
// current belong to it.
std::string listing_hex(listing_line *line, bool *has_address, uint32_t *address) {
  // Caps the digits gathered for one line. With both widths 1 and four continuation rows it is 9 *
  // 5 + 20 - 3 = 62 digits, or 31 bytes.
  size_t limit = static_cast<size_t>(9 * (listing_lhs_width + listing_lhs_width_second * listing_cont_lines) + 20) - 3;
  std::string hex;
  *has_address = false;
  frag *f = line->frag_of;
  while (f != nullptr && f->listing != line) f = f->next;
  char digits[3];
  // A fragment without a stamp belongs to the line before it; the first one stamped for another
  // line ends the walk.
  for (; f != nullptr && (f->listing == line || f->listing == nullptr); f = f->next) {
    auto take = [&](uint8_t byte) {
      if (hex.size() + 2 > limit) return;
      // The address comes from the first fragment that yields a byte. A line without bytes gets
      // none and is printed with blanks.
      if (!*has_address) {
        *has_address = true;
        *address = f->address;
      }
      snprintf(digits, sizeof digits, "%02X", byte);
      hex += digits;
    };
    for (int32_t i = 0; i < f->fixed_size; ++i) take(f->bytes()[i]);
    // A fill repeats its variable part `offset` times: 1 fixed byte and a 2-byte part repeated 3
    // times give 7 bytes. The outer loop also watches the limit, so a huge fill does not run its
    // full count.
    if (f->type == frag_fill && f->variable_size > 0)
      for (int32_t r = 0; r < f->offset && hex.size() + 2 <= limit; ++r)
        for (int32_t i = 0; i < f->variable_size; ++i) take(f->bytes()[f->fixed_size + i]);
  }
  return hex;
}

// Returns the next line of the file, cut to fit `size`, which must be at least 4 for the
// subtractions below. Only one stream is open at a time, and switching files saves the old
// position.
std::string listing_read_source_line(listing_file *file, size_t size) {
  if (file->at_end) return "";
  if (file != state.source_file) {
    if (state.source != nullptr) {
      // Must come before the close, or the next read of that file would start again at its old
      // offset.
      state.source_file->position = ftell(state.source);
      fclose(state.source);
      state.source = nullptr;
    }
    state.source_file = file;
    state.source = fopen(file->name.c_str(), "r");
    if (state.source == nullptr) {
      // Marking the file finished keeps the callers' loops from trying to open it for ever.
      file->at_end = true;
      state.source_file = nullptr;
      return "";
    }
    fseek(state.source, file->position, SEEK_SET);
  }
  std::string text;
  int c;
  while ((c = fgetc(state.source)) != EOF && c != '\n')
    if (text.size() < size - 1) text += static_cast<char>(c);
  if (c == EOF) {
    file->at_end = true;
    // The read that meets the end gets dots if there is room. A file whose last character is a
    // newline therefore ends in a row of dots alone.
    if (text.size() < size - 3) text += "...";
  }
  ++file->linenum;
  return text;
}

// The debugging filter: directives that only make debugging information.
bool debugging_pseudo(listing_line *line, const char *text) {
  // A line already flagged is filtered whatever its text says.
  if (line->debugging) {
    state.in_debugging_text = true;
    return true;
  }
  bool was_debugging = state.in_debugging_text;
  state.in_debugging_text = false;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text != '.') {
    // A blank line is dropped too when it stands between two debugging lines.
    if (*text == '\0' && was_debugging && state.printing + 1 < state.lines.size() &&
        state.lines[state.printing + 1]->debugging)
      return true;
    return false;
  }
  ++text;
  static constexpr const char *debugging_directives[] = {
      "def", "val", "scl", "line", "endef", "ln", "type", "size", "dim", "tag", "stabs", "stabn",
  };
  for (const char *name : debugging_directives)
    if (strncmp(text, name, strlen(name)) == 0) return true;
  return false;
}

void print_source_lines(listing_line *line, unsigned list_line, size_t width, const std::string &hex,
                        bool has_address, uint32_t address) {
  while (line->file != nullptr && line->file->linenum < list_line && !line->file->at_end) {
    std::string text = listing_read_source_line(line->file, width);
    // A file that ends early also counts as reached, so the bytes are still printed with its last
    // row.
    bool last = line->file->linenum >= list_line || line->file->at_end;
    if ((listing_flags & LISTING_NODEBUG) && debugging_pseudo(line, text.c_str())) continue;
    if (last)
      listing_print_line(line, line->file->linenum, text.c_str(), hex, has_address, address);
    else
      listing_print_line(line, line->file->linenum, text.c_str(), "", false, 0);
  }
}

// The high-level file stays current until a line names another.
void print_hll_lines(listing_line *line, size_t width) {
  if (line->hll_file != nullptr) state.hll_file = line->hll_file;
  listing_file *hll = state.hll_file;
  if (hll == nullptr || (listing_flags & LISTING_HLL) == 0) return;
  while (hll->linenum < line->hll_line && !hll->at_end) {
    std::string text = listing_read_source_line(hll, width);
    listing_page(state.printing);
    fprintf(state.out, "%4u:%-13s **** %s\n", hll->linenum, hll->name.c_str(), text.c_str());
    count_line();
    listing_page(state.printing);
  }
}

void listing_listing() {
  state.eject = true;
  // A counter, not a switch: lines are shown while it is positive, so two `.nolist` need two
  // `.list`.
  int show = 1;
  for (size_t i = 1; i < state.lines.size(); ++i) {
    state.printing = i;
    listing_line *line = state.lines[i].get();
    size_t width = static_cast<size_t>(std::min(listing_rhs_width, state.paper_width));
    // `listing_read_source_line` subtracts up to 3 from the width, which would wrap below this
    // floor.
    if (width < 4) width = 4;
    unsigned list_line = line->line;
    switch (line->edict) {
      case EDICT_NONE:
      case EDICT_EJECT: break;
      case EDICT_LIST: --list_line; break;
      case EDICT_NOLIST: --show; break;
      case EDICT_NOLIST_NEXT:
        if (show == 0) --list_line;
        break;
      case EDICT_TITLE: state.title = line->edict_arg; break;
      case EDICT_SBTTL: state.subtitle = line->edict_arg; break;
      default: msg_internal_abort("listing", __LINE__, "listing_listing");
    }
    // Hidden lines are still read, to keep the file's line count in step with the entries.
    if (show <= 0)
      while (line->file != nullptr && line->file->linenum < list_line && !line->file->at_end)
        listing_read_source_line(line->file, width);
    if (line->edict == EDICT_LIST || (line->edict == EDICT_NOLIST_NEXT && show == 0)) {
      ++list_line;
      ++show;
    }
    if (show > 0) {
      print_hll_lines(line, width);
      bool has_address = false;
      uint32_t address = 0;
      std::string hex = listing_hex(line, &has_address, &address);
      if (line->contents != nullptr) {
        if (!((listing_flags & LISTING_NODEBUG) && debugging_pseudo(line, line->contents->c_str()))) {
          // The count of lines read from the file is preferred; stored text whose file was never
          // read falls back on the recorded number.
          unsigned number = line->file != nullptr && line->file->linenum != 0 ? line->file->linenum : line->line;
          listing_print_line(line, number, line->contents->c_str(), hex, has_address, address);
        }
        line->contents.reset();
      } else {
        print_source_lines(line, list_line, width, hex, has_address, address);
      }
      // Set after the line was printed, so the break falls behind it.
      if (line->edict == EDICT_EJECT) state.eject = true;
    }
    // A listing that was on goes off after this line, and one that was off showed this line alone.
    if (line->edict == EDICT_NOLIST_NEXT && show == 1) show = 0;
  }
}

void symbol_line(const char *format_text) {
  listing_page(state.lines.size());
  fputs(format_text, state.out);
  count_line();
}

void listing_symbols() {
  state.eject = true;
  listing_page(state.lines.size());
  bool any = false;
  char buffer[64];
  for (symbol *sym = symbol_list_head; sym != nullptr; sym = symbol_next(sym)) {
    tarn_section *section = S_GET_SEGMENT(sym);
    // Leaves out symbols in special sections, apart from absolute ones; undefined symbols have
    // their own table below.
    if (section == nullptr || (!section_is_ordinary(section) && section != absolute_section)) continue;
    if (S_IS_SECTION_SYMBOL(sym)) continue;
    const char *name = S_GET_NAME(sym);
    if (name == nullptr || *name == '\0') continue;
    snprintf(buffer, sizeof buffer, "%08lx", static_cast<unsigned long>(S_GET_VALUE(sym)));
    if (!any) {
      symbol_line("DEFINED SYMBOLS\n");
      any = true;
    }
    frag *f = S_GET_FRAG(sym);
    std::string text(strlen(name) + strlen(section->name) + 128, '\0');
    // The source position is known only if the symbol's fragment was stamped. The prefix is 20 + 1
    // + 5 + 2 = 28 columns, so a five-letter section name ends at column 33, in line with the
    // other form.
    if (f != nullptr && f->listing != nullptr && f->listing->file != nullptr) {
      snprintf(text.data(), text.size(), "%20s:%-5d  %s:%s %s\n", f->listing->file->name.c_str(),
               f->listing->line, section->name, buffer, name);
    } else {
      snprintf(text.data(), text.size(), "%33s:%s %s\n", section->name, buffer, name);
    }
    text.resize(strlen(text.c_str()));
    symbol_line(text.c_str());
  }
  if (!any) symbol_line("NO DEFINED SYMBOLS\n");
  symbol_line("\n");

  any = false;
  for (symbol *sym = symbol_list_head; sym != nullptr; sym = symbol_next(sym)) {
    const char *name = S_GET_NAME(sym);
    if (S_GET_SEGMENT(sym) != undefined_section || name == nullptr || *name == '\0') continue;
    if (!any) {
      symbol_line("UNDEFINED SYMBOLS\n");
      any = true;
    }
    symbol_line((std::string(name) + "\n").c_str());
  }
  if (!any) symbol_line("NO UNDEFINED SYMBOLS\n");
}

// Attaches the message to the newest entry, replacing an earlier one; with no entry it is dropped.
void listing_message(const char *kind, const char *text) {
  listing_line *tail = listing_tail();
  if (tail != nullptr) tail->message = std::string(kind) + text;
}

}  // namespace

// Opens the entry for the line about to be assembled. A null `text` means the current input line;
// otherwise `text` is what gets printed.
void listing_start_line(const char *text) {
  if (listing_flags == 0 || current_section == nullptr || current_section == absolute_section) return;
  listing_line *tail = listing_tail();
  // The previous statement may itself have switched to a debugging section, which only shows now.
  if ((listing_flags & LISTING_NODEBUG) && tail != nullptr && !tail->debugging && in_debugging_section())
    tail->debugging = true;

  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  if (file == nullptr) file = "";
  listing_file *info = file_info(file);
  std::unique_ptr<std::string> contents;
  if (text == nullptr) {
    // Several statements on one source line share one entry, so their bytes are printed together.
    if (line == state.last_line && info == state.last_file) return;
    if (strcmp(file, "{standard input}") == 0) contents = std::make_unique<std::string>(copy_statement());
  } else {
    contents = std::make_unique<std::string>(text);
  }
  state.last_line = line;
  state.last_file = info;

  // Value initialisation clears the plain members: no edict, no high-level line, not debugging.
  auto entry = std::make_unique<listing_line>();
  entry->line = line;
  entry->file = info;
  entry->contents = std::move(contents);
  listing_line *new_line = entry.get();
  state.lines.push_back(std::move(entry));
  close_and_open_frag(new_line);
  // Taken between the two calls, so it names a fragment that comes before those the line will
  // fill.
  new_line->frag_of = current_frag;
  close_and_open_frag(new_line);
  if ((listing_flags & LISTING_NODEBUG) && in_debugging_section()) new_line->debugging = true;
}

void listing_set_file(const char *name) { state.header_file_name = name != nullptr ? name : ""; }

void listing_warning(const char *text) { listing_message(_("Warning:"), text); }

void listing_error(const char *text) { listing_message(_("Error:"), text); }

// Hands the fragments of the newest line to the one before it and gives the newest a fresh one.
// Only the current chain is searched, and fewer than two entries leave everything alone.
void listing_prev_line() {
  if (state.lines.size() < 2) return;
  listing_line *last = state.lines.back().get();
  listing_line *previous = state.lines[state.lines.size() - 2].get();
  frag_to_fixed_fill(current_frag);
  frag_new(0);
  for (frag *f = current_frchain->first_frag; f != nullptr; f = f->next)
    if (f->listing == last) f->listing = previous;
  last->frag_of = current_frag;
  current_frag->listing = last;
}

void listing_source_line(unsigned line) {
  listing_line *tail = listing_tail();
  if (listing_flags == 0 || tail == nullptr) return;
  tail->hll_line = line;
}

void listing_source_file(const char *name) {
  listing_line *tail = listing_tail();
  if (listing_flags == 0 || tail == nullptr) return;
  tail->hll_file = file_info(name);
}

// The statement is checked to its end even when listings are off, so the source parses the same
// either way.
void listing_eject(int) {
  listing_line *tail = listing_tail();
  if (listing_flags != 0 && tail != nullptr) tail->edict = EDICT_EJECT;
  require_end_of_statement();
}

void listing_list(int mode) {
  listing_line *tail = listing_tail();
  if (listing_flags != 0 && tail != nullptr) {
    switch (mode) {
      // Turning the listing on and off again on one line cancels out, and so does the reverse
      // below.
      case 0: tail->edict = tail->edict == EDICT_LIST ? EDICT_NONE : EDICT_NOLIST; break;
      case 1:
        tail->edict = tail->edict == EDICT_NOLIST || tail->edict == EDICT_NOLIST_NEXT ? EDICT_NONE : EDICT_LIST;
        break;
      case 2: tail->edict = EDICT_NOLIST_NEXT; break;
      default: msg_internal_abort("listing", __LINE__, "listing_list");
    }
  }
  require_end_of_statement();
}

void listing_psize(int width_only) {
  if (!width_only) {
    state.paper_height = parse_constant();
    // Zero is accepted as no paging; a value outside 0 to 1000 is turned into it with a warning.
    if (state.paper_height < 0 || state.paper_height > 1000) {
      state.paper_height = 0;
      msg_warning("%s", _("strange paper height, set to no form"));
    }
    // The width is optional after the height.
    if (*input_cursor != ',') {
      require_end_of_statement();
      return;
    }
    ++input_cursor;
  }
  state.paper_width = parse_constant();
  require_end_of_statement();
}

void listing_nopage(int) {
  state.paper_height = 0;
  require_end_of_statement();
}

// Reads a title up to the closing quote, or to the end of the statement when unquoted. It goes
// into the entry and not the page state, because page headers are printed long after reading.
void listing_title(int subtitle) {
  if (*input_cursor == ' ') ++input_cursor;
  bool quoted = *input_cursor == '"';
  if (quoted) ++input_cursor;
  std::string text;
  for (;;) {
    if (input_cursor >= buffer_limit) break;
    char c = *input_cursor;
    if (quoted && c == '"') {
      ++input_cursor;
      break;
    }
    if (c == '\n') {
      // The error is reported, but the text read so far is still kept as the title.
      if (quoted) msg_error("%s", _("new line in title"));
      break;
    }
    if (!quoted && is_end_of_line(static_cast<unsigned char>(c))) break;
    text += c;
    ++input_cursor;
  }
  listing_line *tail = listing_tail();
  if (listing_flags != 0 && tail != nullptr) {
    tail->edict_arg = text;
    tail->edict = subtitle ? EDICT_SBTTL : EDICT_TITLE;
  }
  skip_rest_of_statement();
}

void listing_print(const char *file_name) {
  if (listing_flags == 0) return;
  state.title.clear();
  state.subtitle.clear();
  state.out = stdout;
  output_place output;
  bool named = false;
  if (file_name != nullptr) {
    FILE *stream = open_output_stream(&output, file_name);
    if (stream != nullptr) {
      // Only a stream opened here is finished below; when opening fails, the listing goes to
      // standard output after the message.
      state.out = stream;
      named = true;
    } else {
      tarn_record_error(TARN_ERR_SYSTEM_CALL);
      msg_perror(_("can't open list file: %s"), output_refusal_name(output).c_str());
      release_output_place(&output);
    }
  }
  if (listing_flags & LISTING_NOFORM) state.paper_height = 0;
  if (listing_flags & LISTING_LISTING) listing_listing();
  if (listing_flags & LISTING_SYMBOLS) listing_symbols();
  if (named) {
    // A listing cut short fails the run and leaves the earlier file.
    if (!finish_output_stream(&output, state.out)) {
      tarn_record_error(TARN_ERR_SYSTEM_CALL);
      msg_perror(_("error closing list file: %s"), file_name);
      msg_count_error();
    }
  } else {
    fflush(state.out);
  }
  state.out = nullptr;
  if (state.source != nullptr) {
    fclose(state.source);
    state.source = nullptr;
    state.source_file = nullptr;
  }
}

// Frees every entry, so fragments stamped earlier must not have their `listing` pointer followed
// after this.
void listing_reset() {
  if (state.source != nullptr) fclose(state.source);
  state = listing_state{};
}
