// User macros, repeat blocks and iteration blocks. A definition keeps its
// body as text; a call substitutes the arguments into a fresh copy, which
// the input layer then reads as nested input, so the expansion is
// assembled by the same reader as the source.
#include "anvil/macro.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "anvil/cond.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Defines, calls and repeats blocks of text. `collect_block` gathers a body line by line through a
// reader function, and `macro_define` files it under its lower-case name. For a call,
// `macro_call_check` finds the macro, `read_arguments` fills the formals and `macro_substitute`
// writes the expansion for the caller; iteration blocks go through the same substitution.
// `macro_module_begin` must run before a definition, since it creates the shared table and sets
// the mode flags that steer the parsing. Formals with a negative index take no positional
// argument.
enum : int {
  FORMAL_QUALIFIER = -1,
  FORMAL_NARG = -2,
  FORMAL_LOCAL = -3,
};

// One parameter. The name and default last as long as the macro, the actual value for one call.
struct formal_entry {
  formal_entry *next;
  string_buffer name;
  string_buffer default_value;
  // Empty means that the call gave nothing, and the default is used.
  string_buffer actual;
  // Position from 0, or one of the negative marks.
  int index;
};

// Owns its body, formals, table and key; `macro_free` releases them all.
struct macro_entry {
  string_buffer body;
  // Also the index that the next positional formal gets.
  int formal_count;
  formal_entry *formals;
  string_hash_table *formal_hash;
  char *key;  // the lower-case name the macro hash is keyed by
};

string_hash_table *macro_hash;
int macro_alternate;
int macro_mri;
int macro_strip_at;
macro_expression_fn macro_expression;
// Number of calls expanded so far, which is what `\@` writes: 0 throughout the first call.
int macro_counter;
// Numbers the names made for LOCAL. It runs on across calls, so two calls do not start from the
// same name.
int local_counter;

formal_entry *formal_new() {
  auto *formal = static_cast<formal_entry *>(alloc_or_die(sizeof(formal_entry)));
  formal->next = nullptr;
  sb_new(&formal->name);
  sb_new(&formal->default_value);
  sb_new(&formal->actual);
  formal->index = 0;
  return formal;
}

void formal_free(formal_entry *formal) {
  sb_release(&formal->name);
  sb_release(&formal->default_value);
  sb_release(&formal->actual);
  free(formal);
}

void macro_free(macro_entry *macro) {
  for (formal_entry *formal = macro->formals; formal != nullptr;) {
    formal_entry *next = formal->next;
    formal_free(formal);
    formal = next;
  }
  hash_destroy(macro->formal_hash);
  sb_release(&macro->body);
  free(macro->key);
  free(macro);
}

// Reading past the end yields a zero, so callers may look one character ahead without a bounds
// check.
char at(const string_buffer *sb, size_t index) { return index < sb->length ? sb->text[index] : '\0'; }

bool is_token_start(int c) { return isalpha(c) || c == '_' || c == '$'; }
bool is_token_part(int c) { return isalnum(c) || c == '_' || c == '$'; }

// A name: a letter, "_" or "$", then letters, digits, "_" and "$".
size_t get_token(size_t index, const string_buffer *in, string_buffer *name) {
  // When no name starts here the buffer stays empty; callers test its length to see that.
  if (index < in->length && is_token_start((unsigned char)in->text[index])) {
    sb_add_char(name, in->text[index++]);
    while (index < in->length && is_token_part((unsigned char)in->text[index]))
      sb_add_char(name, in->text[index++]);
  }
  // In alternate mode one `&` behind a name only joins it to what follows: with x as 1 and y as 2,
  // `x&y` becomes `12`.
  if (macro_alternate && at(in, index) == '&')
    ++index;
  return index;
}

// The characters that end a word of an argument; angle brackets and the apostrophe count only in
// the modes that give them a meaning.
bool is_separator(int c) {
  switch (c) {
  case ' ':
  case '\t':
  case ',':
  case '"':
  case ';':
  case ')':
  case '(':
    return true;
  case '<':
  case '>':
    return macro_alternate || macro_mri;
  case '\'':
    return macro_mri;
  default:
    return false;
  }
}

// Delimited strings in a row, joined without their delimiters.
size_t get_delimited(size_t index, const string_buffer *in, string_buffer *out) {
  auto starts_string = [&](char c) {
    return c == '"' || (c == '<' && (macro_alternate || macro_mri)) || (c == '\'' && macro_alternate);
  };
  while (index < in->length && starts_string(in->text[index])) {
    if (in->text[index] == '<') {
      int nest = 0;
      ++index;
      // Inner brackets are counted and kept, so `<a<b>c>` gives `a<b>c`.
      while (index < in->length && (in->text[index] != '>' || nest != 0)) {
        // Takes the next character as it is, so `<a!>b>` gives `a>b`.
        if (in->text[index] == '!') {
          ++index;
          if (index >= in->length)
            break;
        } else if (in->text[index] == '>') {
          --nest;
        } else if (in->text[index] == '<') {
          ++nest;
        }
        sb_add_char(out, in->text[index++]);
      }
      ++index;
      continue;
    }
    char quote = in->text[index++];
    bool escaped = false;
    while (index < in->length) {
      char c = in->text[index];
      if (macro_alternate && c == '!' && index + 1 < in->length) {
        sb_add_char(out, in->text[index + 1]);
        index += 2;
        escaped = false;
        continue;
      }
      // A doubled quote stands for one: `"a""b"` gives `a"b`. Only a quote not followed by another
      // ends the string.
      if (c == quote && !escaped) {
        ++index;
        if (at(in, index) != quote)
          break;
      }
      // The backslash itself is kept in the output. Two in a row cancel, so a quote after them
      // does end the string.
      escaped = c == '\\' && !escaped;
      sb_add_char(out, in->text[index++]);
    }
  }
  return index;
}

// One argument value.
size_t get_any_string(size_t index, const string_buffer *in, string_buffer *out) {
  index = sb_skip_white(index, in);
  if (index >= in->length)
    return index;
  char c = in->text[index];
  // A radix prefix such as `H'1F` is copied whole, or its apostrophe could be taken for the start
  // of a string.
  if (in->length - index > 2 && in->text[index + 1] == '\'' && strchr("bBqQhHdD", c) != nullptr) {
    while (index < in->length && !is_separator((unsigned char)in->text[index]))
      sb_add_char(out, in->text[index++]);
  } else if (c == '%' && macro_alternate && macro_expression != nullptr) {
    int value = 0;
    // The expression is replaced by its value in decimal, so `%1+2` passes `3`. Scanning goes on
    // at the index the callback returns.
    index = (size_t)macro_expression(_("% operator needs absolute expression"), (int)index + 1,
                                     const_cast<string_buffer *>(in), &value);
    char digits[24];
    snprintf(digits, sizeof digits, "%d", value);
    sb_add_string(out, digits);
  } else if (c == '"' || (c == '<' && (macro_alternate || macro_mri)) || (c == '\'' && macro_alternate)) {
    // Without the strip flag, alternate mode puts double quotes round the joined text: `<a b>`
    // becomes `"a b"`.
    if (macro_alternate && !macro_strip_at) {
      string_buffer joined;
      sb_new(&joined);
      index = get_delimited(index, in, &joined);
      sb_add_char(out, '"');
      sb_add_buffer(out, &joined);
      sb_add_char(out, '"');
      sb_release(&joined);
    } else {
      index = get_delimited(index, in, out);
    }
  } else {
    while (index < in->length) {
      c = in->text[index];
      if (c == ' ' || c == '\t' || c == ',' || (c == '<' && (macro_alternate || macro_mri)))
        break;
      // A quoted run inside a bare argument is copied with its quotes, so `a"b,c"` remains one
      // argument in spite of the comma.
      if (c == '"') {
        sb_add_char(out, in->text[index++]);
        while (index < in->length && in->text[index] != '"')
          sb_add_char(out, in->text[index++]);
        if (index >= in->length)
          break;
      }
      sb_add_char(out, in->text[index++]);
    }
  }
  return index;
}

// Formals of a definition, up to the end of the text or a ")".
size_t do_formals(macro_entry *macro, size_t index, string_buffer *in) {
  formal_entry **tail = &macro->formals;
  index = sb_skip_white(index, in);
  while (index < in->length) {
    formal_entry *formal = formal_new();
    index = get_token(index, in, &formal->name);
    // Something other than a name ends the list.
    if (formal->name.length == 0) {
      formal_free(formal);
      break;
    }
    index = sb_skip_white(index, in);
    if (at(in, index) == '=')
      index = get_any_string(index + 1, in, &formal->default_value);
    sb_terminate(&formal->name);
    hash_set(macro->formal_hash, formal->name.text, formal);
    formal->index = macro->formal_count++;
    *tail = formal;
    tail = &formal->next;
    index = sb_skip_comma(index, in);
  }
  // MRI macros get a hidden formal for the argument count; its negative index keeps it from taking
  // an argument.
  if (macro_mri) {
    formal_entry *formal = formal_new();
    sb_add_string(&formal->name, "NARG");
    sb_terminate(&formal->name);
    formal->index = FORMAL_NARG;
    hash_set(macro->formal_hash, formal->name.text, formal);
    *tail = formal;
  }
  return index;
}

// The value a formal stands for: the actual, or the default when the call
// gave nothing.
void add_formal_value(string_buffer *out, const formal_entry *formal) {
  sb_add_buffer(out, formal->actual.length != 0 ? &formal->actual : &formal->default_value);
}

// A token after a "&" or a backslash: the formal's value, or the token as
// written behind `prefix` (none when 0).
size_t substitute_token(size_t index, const string_buffer *in, string_buffer *out, string_hash_table *formals,
                        char terminator, char prefix) {
  string_buffer token;
  sb_new(&token);
  index = get_token(index, in, &token);
  auto *formal = static_cast<formal_entry *>(hash_lookup(formals, sb_terminate(&token)));
  if (token.length != 0 && formal != nullptr) {
    add_formal_value(out, formal);
    // The terminator only marks where the name stops, so it is swallowed: with a as 1, `\a'b`
    // gives `1b`.
    if (terminator != 0 && at(in, index) == terminator)
      ++index;
  } else {
    // An unknown name is put back as it was, prefix included, so unrelated text passes through.
    if (prefix != 0)
      sb_add_char(out, prefix);
    sb_add_buffer(out, &token);
  }
  sb_release(&token);
  return index;
}

formal_entry *formal_with_index(formal_entry *formals, int index) {
  for (formal_entry *formal = formals; formal != nullptr; formal = formal->next)
    if (formal->index == index)
      return formal;
  return nullptr;
}

// LOCAL names of an MRI or alternate body: each gets a name of its own.
size_t define_locals(size_t index, const string_buffer *in, string_hash_table *formals, formal_entry **locals) {
  index = sb_skip_white(index, in);
  while (index < in->length && in->text[index] != '\n') {
    formal_entry *formal = formal_new();
    size_t after = get_token(index, in, &formal->name);
    if (formal->name.length == 0) {
      formal_free(formal);
      break;
    }
    char name[16];
    // The first name is `LL0001`; the mask keeps the number to four hex digits.
    snprintf(name, sizeof name, "LL%04x", ++local_counter & 0xffff);
    sb_add_string(&formal->actual, name);
    formal->index = FORMAL_LOCAL;
    hash_set(formals, sb_terminate(&formal->name), formal);
    // Kept on a list apart from the macro's own formals, since these last for one expansion only.
    formal->next = *locals;
    *locals = formal;
    index = sb_skip_comma(after, in);
  }
  return index;
}

// Copies the body to `out`, replacing references to formals, and returns null or a message. The
// order of the tests matters: the special backslash forms must be tried before the general one,
// which would read them as a name.
const char *macro_substitute(const string_buffer *in, string_buffer *out, formal_entry *formal_list,
                             string_hash_table *formals, bool locals_allowed) {
  formal_entry *locals = nullptr;
  const char *error = nullptr;
  // Holds back only the bare names of the alternate and MRI modes; references with `&` or a
  // backslash are replaced inside quotes too.
  bool in_quote = false;
  size_t i = 0;
  while (i < in->length && error == nullptr) {
    char c = in->text[i];
    char next = at(in, i + 1);
    if (c == '&' && !macro_mri) {
      i = substitute_token(i + 1, in, out, formals, '&', '&');
    } else if (c == '&' && next == '&' && macro_mri) {
      i = substitute_token(i + 2, in, out, formals, 0, 0);
    } else if (c == '\\' && next == '(') {
      i += 2;
      while (i < in->length && in->text[i] != ')')
        sb_add_char(out, in->text[i++]);
      if (i < in->length)
        ++i;
      else
        error = _("missplaced )");
    } else if (c == '\\' && next == '@') {
      char digits[16];
      snprintf(digits, sizeof digits, "%d", macro_counter);
      sb_add_string(out, digits);
      i += 2;
    } else if (c == '\\' && next == '&') {
      sb_add_bytes(out, "\\&", 2);
      i += 2;
    } else if (c == '\\' && macro_mri && isalnum((unsigned char)next)) {
      // Digits and then letters count the arguments from 1: `\1` is index 0, `\9` index 8 and `\A`
      // index 9. `\0` works out to -1, the mark of the qualifier. With no such formal, nothing is
      // written.
      int n = isdigit((unsigned char)next) ? next - '0' : isupper((unsigned char)next) ? next - 'A' + 10 : next - 'a' + 10;
      formal_entry *formal = formal_with_index(formal_list, n - 1);
      if (formal != nullptr)
        add_formal_value(out, formal);
      i += 2;
    } else if (c == '\\') {
      i = substitute_token(i + 1, in, out, formals, macro_mri ? 0 : '\'', '\\');
    } else if ((macro_alternate || macro_mri) && !in_quote && is_token_start((unsigned char)c)) {
      string_buffer token;
      sb_new(&token);
      size_t after = get_token(i, in, &token);
      sb_terminate(&token);
      auto *formal = static_cast<formal_entry *>(hash_lookup(formals, token.text));
      // The word counts only when a blank follows, and only in macro bodies; iteration blocks pass
      // false.
      if (locals_allowed && strcasecmp(token.text, "LOCAL") == 0 && (at(in, after) == ' ' || at(in, after) == '\t')) {
        i = define_locals(after, in, formals, &locals);
      } else if (formal != nullptr) {
        add_formal_value(out, formal);
        i = after;
      } else {
        sb_add_buffer(out, &token);
        i = after;
      }
      sb_release(&token);
    } else if (c == '"' || (macro_mri && c == '\'')) {
      in_quote = !in_quote;
      sb_add_char(out, c);
      ++i;
    } else if (macro_mri && c == '=' && next == '=') {
      string_buffer token;
      sb_new(&token);
      i = get_token(i + 2, in, &token);
      auto *formal = static_cast<formal_entry *>(hash_lookup(formals, sb_terminate(&token)));
      if (formal != nullptr && token.length != 0) {
        sb_add_string(out, formal->actual.length != 0 ? "-1" : "0");
      } else {
        sb_add_bytes(out, "==", 2);
        sb_add_buffer(out, &token);
      }
      sb_release(&token);
    } else {
      sb_add_char(out, c);
      ++i;
    }
  }
  // The table belongs to the macro and outlives this call, so the local names must come out of it
  // before their entries are freed.
  while (locals != nullptr) {
    formal_entry *next = locals->next;
    hash_delete(formals, locals->name.text);
    formal_free(locals);
    locals = next;
  }
  return error;
}

// Skips the count, the qualifier and other entries that take no argument by position.
formal_entry *next_positional(formal_entry *formal) {
  while (formal != nullptr && formal->index < 0)
    formal = formal->next;
  return formal;
}

// Reads the arguments of a call into the formals.
const char *read_arguments(size_t index, const string_buffer *in, macro_entry *macro) {
  formal_entry *formal = next_positional(macro->formals);
  bool keyword_seen = false;
  int count = 0;
  // In MRI mode a `.` directly behind the name starts a qualifier. It is put at the head of the
  // list, which does not disturb `formal`, found above.
  if (macro_mri && at(in, index) == '.' && index + 1 < in->length && at(in, index + 1) != ' ') {
    formal_entry *qualifier = formal_new();
    sb_add_string(&qualifier->name, "");
    sb_terminate(&qualifier->name);
    qualifier->index = FORMAL_QUALIFIER;
    qualifier->next = macro->formals;
    macro->formals = qualifier;
    index = get_any_string(index + 1, in, &qualifier->actual);
  }
  index = sb_skip_white(index, in);
  while (index < in->length) {
    size_t start = index;
    size_t scan = index;
    // Looks ahead for a `=` before the next separator to tell a keyword from a value. Alternate
    // mode has no keywords, so there `=` is ordinary text.
    while (scan < in->length && !is_separator((unsigned char)in->text[scan]) &&
           (macro_alternate || in->text[scan] != '='))
      ++scan;
    if (scan < in->length && !macro_alternate && in->text[scan] == '=') {
      keyword_seen = true;
      string_buffer name;
      sb_new(&name);
      index = get_token(index, in, &name);
      if (at(in, index) != '=') {
        sb_release(&name);
        return _("confusion in formal parameters");
      }
      auto *named = static_cast<formal_entry *>(hash_lookup(macro->formal_hash, sb_terminate(&name)));
      sb_release(&name);
      if (named == nullptr)
        return _("macro formal argument does not exist");
      // Clears an earlier value for the same name, which would otherwise be added to.
      sb_reset(&named->actual);
      index = get_any_string(index + 1, in, &named->actual);
      if (named->actual.length != 0)
        ++count;
    } else {
      if (keyword_seen)
        return _("can't mix positional and keyword arguments");
      // MRI calls may pass more arguments than were declared. Each extra one gets a nameless
      // formal at the end of the list, reachable by number, which `drop_call_formals` removes
      // again.
      if (formal == nullptr) {
        if (!macro_mri)
          return _("too many positional arguments");
        formal_entry **tail = &macro->formals;
        while (*tail != nullptr)
          tail = &(*tail)->next;
        formal = formal_new();
        sb_terminate(&formal->name);
        formal->index = macro->formal_count++;
        *tail = formal;
      }
      sb_reset(&formal->actual);
      index = get_any_string(index, in, &formal->actual);
      // Only arguments with text are counted, so an empty place between commas does not add to the
      // count.
      if (formal->actual.length != 0)
        ++count;
      formal = next_positional(formal->next);
    }
    if (!macro_mri) {
      index = sb_skip_comma(index, in);
    } else {
      if (at(in, index) == ',')
        ++index;
      // In MRI mode a blank ends the arguments, and the rest of the line is ignored.
      if (at(in, index) == ' ' || at(in, index) == '\t')
        break;
    }
    // A character no rule consumes would stop the scan for good.
    if (index == start)
      ++index;
  }
  if (macro_mri) {
    formal_entry *narg = static_cast<formal_entry *>(hash_lookup(macro->formal_hash, "NARG"));
    if (narg != nullptr) {
      char digits[16];
      snprintf(digits, sizeof digits, "%d", count);
      sb_reset(&narg->actual);
      sb_add_string(&narg->actual, digits);
    }
  }
  return nullptr;
}

// Formals an MRI call made up for its extra arguments, and its qualifier,
// belong to that call only.
void drop_call_formals(macro_entry *macro) {
  formal_entry **link = &macro->formals;
  while (*link != nullptr) {
    formal_entry *formal = *link;
    // Declared formals have a name, so an empty one with an ordinary index was made during the
    // call.
    bool unnamed = formal->name.length == 0 && formal->index >= 0;
    if (unnamed || formal->index == FORMAL_QUALIFIER) {
      *link = formal->next;
      // Puts the count back, so that the next call numbers its extra arguments from the same
      // start.
      if (unnamed)
        --macro->formal_count;
      formal_free(formal);
    } else {
      link = &formal->next;
    }
  }
}

const char *macro_expand_call(size_t index, const string_buffer *in, macro_entry *macro, string_buffer *out) {
  // The actual values of the previous call are still there and would pass for arguments of this
  // one.
  for (formal_entry *formal = macro->formals; formal != nullptr; formal = formal->next)
    sb_reset(&formal->actual);
  const char *error = read_arguments(index, in, macro);
  if (error == nullptr)
    error = macro_substitute(&macro->body, out, macro->formals, macro->formal_hash, true);
  if (macro_mri)
    drop_call_formals(macro);
  // Raised after the body is written, so each `\@` in one expansion gives the same number. A
  // failed call uses up a number too.
  ++macro_counter;
  return error;
}

// The first word of a line of a block, past an optional label; null when
// the line has no directive word.
const char *block_line_word(const string_buffer *text, size_t from) {
  size_t i = from;
  // In the ordinary mode a leading word is passed over as a label and the directive needs its dot:
  // `foo: .endm` yields `endm`. The other modes take the first word, dot or not.
  if (!macro_alternate && !macro_mri) {
    i = sb_skip_white(i, text);
    while (i < text->length && is_token_part((unsigned char)text->text[i]))
      ++i;
    if (at(text, i) == ':')
      ++i;
  }
  i = sb_skip_white(i, text);
  if (at(text, i) == '.')
    return text->text + i + 1;
  if (macro_alternate || macro_mri)
    return text->text + i;
  return nullptr;
}

// Compares without regard to case and wants the whole word, so `ENDMX` is not `ENDM`.
bool word_is(const char *p, const char *end_of_text, const char *word) {
  size_t n = strlen(word);
  if ((size_t)(end_of_text - p) < n || strncasecmp(p, word, n) != 0)
    return false;
  return p + n == end_of_text || !isalnum((unsigned char)p[n]);
}

// Reads a directive's own statement, then steps past its end.
void copy_rest_of_statement(string_buffer *text) {
  // Stops at an end-of-line character only, so one must lie ahead in the buffer.
  while (!is_end_of_line(*input_cursor))
    sb_add_char(text, *input_cursor++);
  ++input_cursor;
}

void read_expansion(string_buffer *text) {
  // The cursor is handed over first, because taking the next buffer overwrites it.
  input_include_text(text, input_cursor, true);
  buffer_limit = input_next_buffer(&input_cursor);
}

}  // namespace

// Starts a run with no macros, freeing those left by the one before, and sets the modes that the
// parsing functions consult.
void macro_module_begin(int alternate, int mri, int strip_at, macro_expression_fn expression) {
  if (macro_hash != nullptr) {
    hash_walk(macro_hash, [](const char *, void *macro) { macro_free(static_cast<macro_entry *>(macro)); });
    hash_destroy(macro_hash);
  }
  macro_hash = hash_create();
  macro_counter = 0;
  local_counter = 0;
  macro_defined = 0;
  macro_alternate = alternate;
  macro_mri = mri;
  macro_strip_at = strip_at;
  macro_expression = expression;
}

void macro_set_mri(int mri) { macro_mri = mri; }

// Adds one line to `text` without its end character, which it returns; 0 means the input is used
// up.
int read_line_into(string_buffer *text) {
  // The line is counted when the next one is begun, by looking back at the character just passed.
  if (input_cursor[-1] == '\n')
    input_count_line();
  if (input_cursor >= buffer_limit) {
    buffer_limit = input_next_buffer(&input_cursor);
    if (buffer_limit == nullptr)
      return 0;
  }
  bool quoted = false;
  while (input_cursor < buffer_limit) {
    char c = *input_cursor;
    // Inside quotes only a newline ends the line; other end characters are kept as text.
    if (quoted ? c == '\n' : is_end_of_line(c))
      break;
    if (c == '"')
      quoted = !quoted;
    sb_add_char(text, c);
    ++input_cursor;
  }
  // Text that runs to the end of the buffer is treated as if a newline followed.
  if (input_cursor >= buffer_limit)
    return '\n';
  return *input_cursor++;
}

// Gathers lines until the `end` that matches a `start` the caller has already consumed. Returns
// false if the input runs out first, leaving what was read in `text`.
bool collect_block(const char *start, const char *end, string_buffer *text, macro_line_reader reader) {
  // Begins at 1 for the block already open. A nested start makes it 2, the first end brings it
  // back to 1, and the second closes the block.
  int depth = 1;
  size_t from = text->length;
  int more = reader(text);
  while (more != 0) {
    const char *word = block_line_word(text, from);
    // Both pointers lead into the text buffer and are worked out anew for each line, since adding
    // text may move it.
    const char *limit = text->text + text->length;
    if (word != nullptr) {
      if (word_is(word, limit, start)) {
        ++depth;
      } else if (word_is(word, limit, end) && --depth == 0) {
        // Cuts off the closing line; closing lines of nested blocks stay in the body.
        text->length = from;
        return true;
      }
    }
    // Puts the line's own end character back, so the body reads again as separate lines.
    sb_add_char(text, more);
    from = text->length;
    more = reader(text);
  }
  return false;
}

// Stores a macro and returns null, or a message with nothing stored. The name comes from `label`
// if there is one, otherwise from the start of `line`.
const char *macro_define(size_t index, string_buffer *line, string_buffer *label, macro_line_reader reader,
                         const char **name) {
  auto *macro = static_cast<macro_entry *>(alloc_or_die(sizeof(macro_entry)));
  sb_new(&macro->body);
  macro->formal_count = 0;
  macro->formals = nullptr;
  macro->formal_hash = hash_create();
  macro->key = nullptr;

  const char *error = nullptr;
  // The body is read before the name and formals are looked at, so the input stands behind the
  // block even if those are wrong.
  if (!collect_block("MACRO", "ENDM", &macro->body, reader))
    error = _("unexpected end of file in macro definition");

  string_buffer macro_name;
  sb_new(&macro_name);
  if (label != nullptr && label->length != 0) {
    sb_add_buffer(&macro_name, label);
    index = sb_skip_white(index, line);
    // After a label the formals may stand in parentheses, and then the closing one is required.
    if (at(line, index) == '(') {
      index = do_formals(macro, index + 1, line);
      if (at(line, index) != ')')
        error = _("missing ) after formals");
    } else {
      do_formals(macro, index, line);
    }
  } else {
    index = sb_skip_white(index, line);
    // A name with a leading "." is read, so that redefining a directive can
    // be refused by name.
    if (at(line, index) == '.')
      sb_add_char(&macro_name, line->text[index++]);
    index = get_token(index, line, &macro_name);
    index = sb_skip_comma(index, line);
    do_formals(macro, index, line);
  }

  // Calls are folded to lower case as well, which makes macro names independent of case.
  for (size_t i = 0; i < macro_name.length; ++i)
    macro_name.text[i] = (char)tolower((unsigned char)macro_name.text[i]);
  macro->key = strdup_or_die(sb_terminate(&macro_name));
  sb_release(&macro_name);
  *name = macro->key;

  if (error != nullptr) {
    // The macro and its key are freed here, so the caller gets a copy instead, good until the next
    // failed definition.
    static char *kept_name;
    free(kept_name);
    kept_name = strdup_or_die(macro->key);
    *name = kept_name;
    macro_free(macro);
    return error;
  }
  // The entry is made again, keyed by the new macro's own copy of the name.
  auto *earlier = static_cast<macro_entry *>(hash_delete(macro_hash, macro->key));
  // A new definition replaces the old one. It has already left the table, so freeing it leaves no
  // entry behind.
  if (earlier != nullptr)
    macro_free(earlier);
  hash_add(macro_hash, macro->key, macro);
  macro_defined = 1;
  return nullptr;
}

// Returns 0 when the statement is no macro call, leaving `expansion` untouched. Returns 1 when it
// is one, even if expanding failed: then `error` is set, and `expansion` has been initialised and
// is the caller's to release.
int macro_call_check(const char *statement, string_buffer *expansion, const char **error) {
  const char *p = statement;
  if (!(is_token_start((unsigned char)*p) || (macro_mri && *p == '.')))
    return 0;
  ++p;
  while (is_token_part((unsigned char)*p))
    ++p;
  if (macro_hash == nullptr)
    return 0;
  string_buffer name;
  sb_new(&name);
  for (const char *q = statement; q < p; ++q)
    sb_add_char(&name, tolower((unsigned char)*q));
  auto *macro = static_cast<macro_entry *>(hash_lookup(macro_hash, sb_terminate(&name)));
  sb_release(&name);
  if (macro == nullptr)
    return 0;
  string_buffer arguments;
  sb_new(&arguments);
  // The arguments run to the end of the line, not to another statement separator.
  while (*p != '\0' && *p != '\n' && *p != '\r')
    sb_add_char(&arguments, *p++);
  sb_new(expansion);
  *error = macro_expand_call(0, &arguments, macro, expansion);
  sb_release(&arguments);
  return 1;
}

void macro_delete(const char *name) {
  if (macro_hash == nullptr)
    return;
  auto *macro = static_cast<macro_entry *>(hash_lookup(macro_hash, name));
  if (macro == nullptr)
    return;
  // Taken out of the table first, because the name it is keyed by is freed with the macro.
  hash_delete(macro_hash, name);
  macro_free(macro);
}

// Writes one copy of the body for each value, or for each character when `characters` is set. For
// a formal x with the values 1 and 2, a body line `b \x` gives `b 1` and then `b 2`.
const char *macro_expand_iteration(int characters, size_t index, string_buffer *line, string_buffer *expansion,
                                   macro_line_reader reader) {
  string_buffer body;
  sb_new(&body);
  if (!collect_block(characters ? "IRPC" : "IRP", "ENDR", &body, reader)) {
    sb_release(&body);
    return _("unexpected end of file in irp or irpc");
  }
  formal_entry *formal = formal_new();
  string_hash_table *formals = hash_create();
  const char *error = nullptr;
  index = get_token(index, line, &formal->name);
  if (formal->name.length == 0) {
    error = _("missing model parameter");
  } else {
    hash_set(formals, sb_terminate(&formal->name), formal);
    formal->index = 1;
    index = sb_skip_comma(index, line);
    // With no values at all the body is still written once, with the formal empty.
    if (index >= line->length) {
      error = macro_substitute(&body, expansion, formal, formals, false);
    } else {
      // A quoted character list loses its opening quote here, and its closing one below if nothing
      // but blanks follows it.
      if (characters && at(line, index) == '"')
        ++index;
      while (index < line->length && error == nullptr) {
        size_t start = index;
        sb_reset(&formal->actual);
        if (!characters) {
          index = get_any_string(index, line, &formal->actual);
        } else {
          if (line->text[index] == '"' && sb_skip_white(index + 1, line) >= line->length)
            break;
          sb_add_char(&formal->actual, line->text[index++]);
        }
        error = macro_substitute(&body, expansion, formal, formals, false);
        if (!characters)
          index = sb_skip_comma(index, line);
        // Forces the scan on when neither call moved it, so the loop comes to an end.
        if (index == start)
          ++index;
      }
    }
  }
  hash_destroy(formals);
  formal_free(formal);
  sb_release(&body);
  return error;
}

int macro_nesting_depth() { return expansion_depth; }

void s_macro(int) {
  const char *file;
  unsigned line;
  // Noted before the body is read, so an error points at the line that opened the definition.
  input_current_location(&file, &line);
  string_buffer text;
  string_buffer label;
  sb_new(&text);
  sb_new(&label);
  copy_rest_of_statement(&text);
  symbol *label_symbol = pending_line_label;
  // A label on the line gives the macro its name.
  if (label_symbol != nullptr)
    sb_add_string(&label, S_GET_NAME(label_symbol));
  const char *name = nullptr;
  const char *error = macro_define(0, &text, &label, read_line_into, &name);
  if (error != nullptr) {
    msg_error_at(file, line, "%s", error);
  } else {
    if (label_symbol != nullptr) {
      // The label named a macro and not an address, so its definition is taken back.
      S_SET_SEGMENT(label_symbol, undefined_section);
      S_SET_VALUE(label_symbol, 0);
      S_SET_FRAG(label_symbol, &zero_frag);
    }
    // The directive table holds names without the dot, so the comparison steps over it.
    if (name[0] == '.' && hash_lookup(pseudo_op_hash, name + 1) != nullptr)
      msg_warning(_("attempt to redefine pseudo-op `%s' ignored"), name);
  }
  sb_release(&text);
  sb_release(&label);
}

// Outside an expansion there is no text to leave: taking the next buffer
// would drop the rest of the source file's buffer unread.
void s_mexit(int) {
  if (expansion_depth == 0) {
    require_end_of_statement();
    return;
  }
  // Called before the buffer is given up, with the depth of the expansion being left.
  conditional_leave_macro(expansion_depth);
  buffer_limit = input_next_buffer(&input_cursor);
}

// Takes a list of names separated by commas; an empty list is accepted and a name that is no macro
// is passed over.
void s_purgem(int) {
  if (at_end_of_statement()) {
    ++input_cursor;
    return;
  }
  for (;;) {
    if (*input_cursor == ' ')
      ++input_cursor;
    char *name = input_cursor;
    // The name is ended in place in the input buffer, so the character it replaced is put back
    // before parsing goes on.
    char after = terminate_symbol_name();
    macro_delete(name);
    *input_cursor = after;
    if (*input_cursor == ' ')
      ++input_cursor;
    if (*input_cursor != ',')
      break;
    ++input_cursor;
  }
  require_end_of_statement();
}

void s_irp(int characters) {
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  string_buffer text;
  string_buffer expansion;
  sb_new(&text);
  sb_new(&expansion);
  copy_rest_of_statement(&text);
  const char *error = macro_expand_iteration(characters, 0, &text, &expansion, read_line_into);
  // After an error, the copies written up to then are still read as input.
  if (error != nullptr)
    msg_error_at(file, line, "%s", error);
  read_expansion(&expansion);
  sb_release(&text);
  sb_release(&expansion);
}

namespace {

// Expansions live in memory several times over (buffers, copies), and a
// text can hold no more than this.
constexpr uint64_t MAX_REPEAT_BYTES = ((uint64_t)1 << 30) - 2;

}  // namespace

void s_rept(int) {
  int32_t count = parse_constant();
  // The directive's own line must be finished before the block is read, or its rest would become
  // the first line of the body.
  require_end_of_statement();
  string_buffer body;
  sb_new(&body);
  if (!collect_block("REPT", "ENDR", &body, read_line_into)) {
    msg_error(_("%s without %s"), "REPT", "ENDR");
    sb_release(&body);
    return;
  }
  // The product is taken in 64 bits: 70000 copies of 70000 bytes make 4900000000, which in 32 bits
  // would wrap to 605032704 and pass the limit.
  if (count > 0 && body.length != 0 && (uint64_t)count * body.length > MAX_REPEAT_BYTES)
    msg_fatal(_(".rept count %ld too large: %lu bytes to repeat"), (long)count, (unsigned long)body.length);
  string_buffer expansion;
  sb_new(&expansion);
  // A count of zero or less makes no copies; the block has been read and is dropped.
  for (int32_t i = 0; i < count; ++i)
    sb_add_buffer(&expansion, &body);
  if (expansion.length != 0)
    read_expansion(&expansion);
  sb_release(&expansion);
  sb_release(&body);
}

// Leaves the current expansion and then `extra` more levels of input: 0 takes one buffer, 1 takes
// two.
void repeat_leave(int extra) {
  conditional_leave_macro(expansion_depth);
  for (int i = 0; i <= extra; ++i)
    buffer_limit = input_next_buffer(&input_cursor);
}
