/*
 * Expands printf-like formats with the linker's own directives and writes the result to a stream.
 * The public functions choose the stream and whether the message counts under fatal_warnings, then
 * pass through emit to format_to, which takes one argument after another as the directives ask.
 * Directives made of several parts come back in through print_formatted. %F lets the whole text
 * out before the run ends, while %X marks the link as failed at once. last_heading is kept between
 * messages so that %C can leave out a repeated heading.
 */
#include "knit/knitmsg.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/demangle.h"
#include "util/intl.h"

namespace {

// The last "In function" heading printed by %C: consecutive messages about
// the same function print it only once.
struct function_memory {
  // Names are held as copies, so comparing headings later does not depend on how long the reader's
  // strings last. has_function is false when there is no heading to repeat.
  tarn_descriptor *descriptor = nullptr;
  std::string file;
  bool has_file = false;
  std::string function;
  bool has_function = false;
};
function_memory last_heading;

void forget_heading() { last_heading = function_memory{}; }

void print_formatted(FILE *stream, const char *format, ...);

// An archive member is shown as "liba.a(x.o)", other files by name alone.
void print_file(FILE *stream, tarn_descriptor *descriptor) {
  if (descriptor->containing_archive != nullptr)
    fprintf(stream, "%s(%s)", descriptor->containing_archive->file_name, descriptor->file_name);
  else
    fputs(descriptor->file_name, stream);
}

// A member is shown as "(liba.a)x.o". Another file gets its real name added when that differs from
// the displayed one, as in "-la (liba.a)".
void print_input_statement(FILE *stream, input_statement *file) {
  tarn_descriptor *descriptor = file->descriptor;
  bool member = descriptor != nullptr && descriptor->containing_archive != nullptr;
  if (member) fprintf(stream, "(%s)", descriptor->containing_archive->file_name);
  fputs(file->display_name != nullptr ? file->display_name : "", stream);
  if (!member && file->filename != nullptr && file->display_name != nullptr &&
      strcmp(file->filename, file->display_name) != 0)
    fprintf(stream, " (%s)", file->filename);
}

void print_symbol_name(FILE *stream, const char *name) {
  if (name == nullptr || *name == '\0') {
    fputs(_("no symbol"), stream);
  } else if (knit_config.demangle) {
    char *shown = demangle_name(name);
    fputs(shown, stream);
    // demangle_name returns allocated memory that belongs to the caller.
    free(shown);
  } else {
    fputs(name, stream);
  }
}

// While an expression is folded, the place it was written; else the
// lexer's.
void print_script_position(FILE *stream) {
  // A null lex_string is replaced so that defsym stays non-null and the "--defsym" form is still
  // chosen below.
  lexp_position at = {script_file_name, script_line,
                      parsing_defsym ? (lex_string != nullptr ? lex_string : "") : nullptr};
  if (lexp_folding_position != nullptr) at = *lexp_folding_position;
  if (at.defsym != nullptr)
    fprintf(stream, "--defsym %s", at.defsym);
  else if (at.file != nullptr)
    fprintf(stream, "%s:%u", at.file, at.line);
  else
    fprintf(stream, _("built in linker script:%u"), at.line);
}

// Takes ten columns for any value, with the blanks ahead of the prefix: 0x1a4 gets five blanks.
void print_wide_address(FILE *stream, uint32_t value) {
  char digits[16];
  int length = snprintf(digits, sizeof digits, "%" PRIx32, value);
  for (int i = length; i < 8; ++i) fputc(' ', stream);
  fprintf(stream, "0x%s", digits);
}

// The symbol table of a location directive, cached on the input-file
// statement when the descriptor has one.
tarn_symbol **location_symbols(tarn_descriptor *descriptor, bool *owned) {
  // The descriptor's user_data must be null or its input_statement. With a statement the table
  // stays there for later messages; without one, owned tells the caller to free it.
  auto *file = static_cast<input_statement *>(descriptor->user_data);
  *owned = false;
  if (file != nullptr && file->symbols != nullptr) return file->symbols;
  long size = descriptor->target->symtab_upper_bound(descriptor);
  if (size < 0) print_formatted(stderr, _("%B%F: could not read symbols\n"), descriptor);
  // A table of size 0 still gets room for one pointer.
  auto **symbols = static_cast<tarn_symbol **>(alloc_or_die(size > 0 ? size : sizeof(void *)));
  long count = descriptor->target->canonicalize_symtab(descriptor, symbols);
  if (count < 0) print_formatted(stderr, _("%B%F: could not read symbols\n"), descriptor);
  if (file != nullptr) {
    file->symbols = symbols;
    file->symbol_count = count;
  } else {
    *owned = true;
  }
  return symbols;
}

// A null file is not compared, so the same function in the same descriptor then counts as a
// repeat.
bool same_heading(tarn_descriptor *descriptor, const char *file, const char *function) {
  if (last_heading.descriptor != descriptor || !last_heading.has_function) return false;
  if (file != nullptr && (!last_heading.has_file || last_heading.file != file)) return false;
  return last_heading.function == function;
}

// Writes the object, section and offset, then what the debug information adds. Two %C messages in
// main give "a.o(.text+0x10): In function `main':" with "a.c:3" on the next line, then just
// "a.o(.text+0x14):a.c:7". %D gives no heading, and %G ends with the function in place of the line
// number.
void print_location(FILE *stream, char directive, tarn_descriptor *descriptor,
                    tarn_section *section, uint32_t offset) {
  bool owned = false;
  tarn_symbol **symbols = location_symbols(descriptor, &owned);
  print_formatted(stream, "%B(%s+0x%v)", descriptor, section->name, offset);

  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  bool found = descriptor->target->find_nearest_line(descriptor, section, symbols, offset, &file,
                                                     &function, &line);
  bool remember = false;
  if (found) {
    bool heading_printed = false;
    if (directive == 'C' && function != nullptr) {
      if (!same_heading(descriptor, file, function)) {
        print_formatted(stream, _(": In function `%T':\n"), function);
        heading_printed = true;
      }
      // Set for a repeated heading too, so a run of messages about one function keeps it
      // remembered.
      remember = true;
    }
    if (file != nullptr) {
      // After a heading the file name begins a new line and needs no colon.
      if (!heading_printed) fputc(':', stream);
      fputs(file, stream);
    } else if (heading_printed) {
      // No line information: the line after the heading names the place
      // by section and offset.
      print_formatted(stream, "%B(%s+0x%v)", descriptor, section->name, offset);
    }
    if (directive == 'G' && function != nullptr)
      print_formatted(stream, ":%T", function);
    else if (file != nullptr && line != 0)
      print_formatted(stream, ":%u", line);
  }
  if (remember) {
    last_heading.descriptor = descriptor;
    last_heading.has_file = file != nullptr;
    last_heading.file = file != nullptr ? file : "";
    last_heading.has_function = true;
    last_heading.function = function;
  } else {
    // A location without a %C function breaks the run, so the next %C prints its heading again.
    forget_heading();
  }
  if (owned) free(symbols);
}

// Returns true when the format held %F.
bool format_to(FILE *stream, const char *format, va_list arguments) {
  bool fatal = false;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      fputc(*p, stream);
      continue;
    }
    // Exactly one character follows the "%"; flags, widths and length modifiers are not
    // understood.
    char directive = *++p;
    switch (directive) {
      case '\0':
        fputc('%', stream);
        // Steps back so that the loop's own increment lands on the terminator instead of passing
        // it. A lone "%" at the end is printed as it is.
        --p;
        break;
      case '%':
        fputc('%', stream);
        break;
      case 'B':
        print_file(stream, va_arg(arguments, tarn_descriptor *));
        break;
      case 'C':
      case 'D':
      case 'G': {
        auto *descriptor = va_arg(arguments, tarn_descriptor *);
        auto *section = va_arg(arguments, tarn_section *);
        // va_arg cannot check types, so callers must pass a real uint32_t here and for %V, %W and
        // %v; a wider value needs a cast.
        uint32_t offset = va_arg(arguments, uint32_t);
        print_location(stream, directive, descriptor, section, offset);
        break;
      }
      case 'E':
        fputs(tarn_error_text(tarn_last_error()), stream);
        break;
      case 'F':
        // Only noted here, so the rest of the format is still written wherever %F stands in it.
        fatal = true;
        break;
      case 'I':
        print_input_statement(stream, va_arg(arguments, input_statement *));
        break;
      case 'P':
        fputs(knit_config.program_name, stream);
        break;
      case 'R': {
        auto *entry = va_arg(arguments, tarn_reloc_entry *);
        // Both the reference and the symbol behind it may be null, which leaves the name out. A
        // full entry reads "foo+0x8 (type NAME)".
        const char *name = entry->symbol_ref != nullptr && *entry->symbol_ref != nullptr
                               ? (*entry->symbol_ref)->name
                               : "";
        print_formatted(stream, "%s+0x%v (type %s)", name, entry->addend,
                        entry->howto != nullptr ? entry->howto->name : "");
        break;
      }
      case 'S':
        print_script_position(stream);
        break;
      case 'T':
        print_symbol_name(stream, va_arg(arguments, const char *));
        break;
      case 'V':
        // Eight digits with leading zeros and no "0x", which callers write themselves.
        fprintf(stream, "%08" PRIx32, va_arg(arguments, uint32_t));
        break;
      case 'W':
        print_wide_address(stream, va_arg(arguments, uint32_t));
        break;
      case 'X':
        // Takes no argument and does not end the run, so further errors can still be reported.
        knit_config.make_executable = false;
        break;
      case 'd':
        fprintf(stream, "%d", va_arg(arguments, int));
        break;
      case 's':
        fputs(va_arg(arguments, const char *), stream);
        break;
      case 'u':
        fprintf(stream, "%u", va_arg(arguments, unsigned));
        break;
      case 'v':
        fprintf(stream, "%" PRIx32, va_arg(arguments, uint32_t));
        break;
      default:
        // An unknown directive is echoed and takes no argument, so a value passed for it would be
        // read by the next directive instead.
        fputc('%', stream);
        fputc(directive, stream);
        break;
    }
  }
  return fatal;
}

// The inner formatter of directives that format their own parts; it neither
// ends the run nor counts as a message of its own.
void print_formatted(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool fatal = format_to(stream, format, arguments);
  va_end(arguments);
  if (fatal) exit_after_cleanup(1);
}

// Must choose as direct_stream does in the map printer, or the parts of one map line would go to
// different places.
FILE *map_stream() { return knit_config.map_file != nullptr ? knit_config.map_file : stdout; }

}  // namespace

namespace {

// Under "--fatal-warnings" every warning and error fails the link; the link
// map, the cross-reference table and informational lines do not, so that a
// map or "--verbose" never turns a good link into a failed one.
void emit(FILE *stream, const char *format, va_list arguments, bool counts) {
  bool fatal = format_to(stream, format, arguments);
  if (counts && knit_config.fatal_warnings) knit_config.make_executable = false;
  if (fatal) {
    // Flushed first so that the message is out before cleanup begins.
    fflush(stream);
    exit_after_cleanup(1);
  }
}

}  // namespace

// For callers that already hold a va_list; they keep the duty to call va_end.
void format_message(FILE *stream, const char *format, va_list arguments) {
  emit(stream, format, arguments, true);
}

void info_msg(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit(stdout, format, arguments, false);
  va_end(arguments);
}

void error_msg(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit(stderr, format, arguments, true);
  va_end(arguments);
}

void map_msg(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit(map_stream(), format, arguments, false);
  va_end(arguments);
}

void stream_msg(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  emit(stream, format, arguments, false);
  va_end(arguments);
}

void map_space() { fputc(' ', map_stream()); }
void map_newline() { fputc('\n', map_stream()); }

// The leading int is ignored and the result is always true. These messages count like the linker's
// own errors, so fatal_warnings applies to them.
bool tarn_error_printer(int, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  format_message(stderr, format, arguments);
  va_end(arguments);
  return true;
}

void internal_error(const char *source, int line) {
  // The leading %F does not cut the text short: error_msg writes the full line and then ends the
  // run.
  error_msg(_("%F%P: internal error %s %d\n"), source, line);
  exit_after_cleanup(1);
}

// The first message carries no %F, so that the request to report the bug still follows; the second
// one ends the run.
void knit_abort(const char *source, int line, const char *function) {
  if (function != nullptr)
    error_msg(_("%P: internal error: aborting at %s line %d in %s\n"), source, line, function);
  else
    error_msg(_("%P: internal error: aborting at %s line %d\n"), source, line);
  error_msg(_("%P%F: please report this bug\n"));
  exit_after_cleanup(1);
}

// Returns allocated memory that the caller frees, whether or not the name could be demangled. With
// "_" as the leading character, "_.._Z1fv" loses it, the dots are set aside, "_Z1fv" becomes
// "f()", and the result is "..f()".
char *demangle_name(const char *name) {
  const char *rest = name;
  if (knit_config.output != nullptr && knit_config.output->target != nullptr) {
    char leading = knit_config.output->target->symbol_leading_char;
    // At most one leading character is removed, and a target without one has 0 here.
    if (leading != 0 && *rest == leading) ++rest;
  }
  const char *undotted = rest;
  while (*undotted == '.') ++undotted;
  char *demangled = demangle_symbol(undotted, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  // A name that is not mangled keeps its dots but still loses the leading character, so "_main" is
  // shown as "main".
  if (demangled == nullptr) return strdup_or_die(rest);
  if (undotted == rest) return demangled;
  std::string shown(rest, undotted - rest);
  shown += demangled;
  free(demangled);
  return strdup_or_die(shown.c_str());
}
