// The input scrubber.
//
// It runs incrementally: each call writes as much as fits into the output
// area and keeps its state and the unread rest of its input for the next
// call. Every step updates the state before it emits its one character, so
// that a call that stops on a full output area resumes exactly there.
#include "anvil/scrubber.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "anvil/config/tc-ppc.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "util/intl.h"

namespace {

// Turns raw source into the regular form the line reader expects: white space is reduced, comments
// become a blank or a newline, one-character quotes become decimal numbers and line markers become
// directives. scrub_chars sets up a scrubber_run, whose run() repeats step() until the output is
// full or the input ends; step() is a state machine driven by scrub_state and the class of the
// next character. The state is kept at file level so that the next call can go on from it, and
// app_push and app_pop set it aside for nested text. scrub_begin must fill the class table
// beforehand.
enum scrub_char_class : unsigned char {
  CLASS_NORMAL = 0,
  CLASS_SYMBOL = 1,
  CLASS_WHITE = 2,
  CLASS_LINE_SEPARATOR = 3,
  CLASS_COMMENT = 4,
  CLASS_LINE_COMMENT = 5,
  CLASS_TWO_CHAR_COMMENT = 6,
  CLASS_STRING_QUOTE = 8,
  CLASS_COLON = 9,
  CLASS_NEWLINE = 10,
  CLASS_ONE_CHAR_QUOTE = 11,
};

enum { scrub_input_size = 32768, scrub_number_size = 20 };

unsigned char scrub_class[256];

// The place in the line: 0 at its start, 1 after the leading blank or a label's colon, 11 or 2 in
// the first word, 3 where a blank can be dropped, 9 in a name among the operands, 10 after a blank
// following such a name. State -1 emits scrub_insert_text, 5 and 6 are inside a string, and 4, 7
// and 8 work through a line marker.
int scrub_state;
// The state to go back to when a string or an inserted text ends.
int scrub_return_state;
// Points to a literal or into scrub_number_buf, and is read only in state -1.
const char *scrub_insert_text;
char scrub_number_buf[scrub_number_size];
// Newlines swallowed by a comment or a continued string. They are given back at the next real
// newline, so that later lines keep their numbers.
int scrub_pending_newlines;
char scrub_input_buffer[scrub_input_size + 1];
// The unread rest lies inside scrub_input_buffer, so it stays valid between calls but not across a
// refill.
char *scrub_unread;
size_t scrub_unread_len;

int class_of(int c) { return scrub_class[(unsigned char)c]; }

void warn_at_end(const char *text) {
  const char *file;
  unsigned line;
  input_end_location(&file, &line);
  msg_warning_at(file, line, "%s", text);
}

}  // namespace

// Holds its own copy of the unread input, because nested scrubbing reads into the same static
// buffer and would overwrite it.
struct scrub_saved_state {
  int state;
  int return_state;
  const char *insert_text;
  char number_buf[scrub_number_size];
  int pending_newlines;
  std::unique_ptr<char[]> unread;
  size_t unread_len;
};

void scrub_begin() {
  memset(scrub_class, CLASS_NORMAL, sizeof scrub_class);
  scrub_class[(unsigned char)' '] = CLASS_WHITE;
  scrub_class[(unsigned char)'\t'] = CLASS_WHITE;
  scrub_class[(unsigned char)'\r'] = CLASS_WHITE;
  scrub_class[(unsigned char)'\n'] = CLASS_NEWLINE;
  scrub_class[(unsigned char)':'] = CLASS_COLON;
  scrub_class[(unsigned char)'"'] = CLASS_STRING_QUOTE;
  scrub_class[(unsigned char)'\''] = CLASS_ONE_CHAR_QUOTE;
  // Later assignments override earlier ones, so a comment or separator character named by the
  // target takes its special class even if it is listed here.
  for (const char *p = "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *p; ++p)
    scrub_class[(unsigned char)*p] = CLASS_SYMBOL;
  for (int c = 128; c < 256; ++c)
    scrub_class[c] = CLASS_SYMBOL;
  // A character in both lists gets the line comment class below; step() looks in comment_chars
  // again when it meets one in mid-line.
  for (const char *p = comment_chars; *p; ++p)
    if (!strchr(line_comment_chars, *p))
      scrub_class[(unsigned char)*p] = CLASS_COMMENT;
  for (const char *p = line_comment_chars; *p; ++p)
    scrub_class[(unsigned char)*p] = CLASS_LINE_COMMENT;
  for (const char *p = line_separator_chars; *p; ++p)
    scrub_class[(unsigned char)*p] = CLASS_LINE_SEPARATOR;
  // The slash opens a block comment only if the target has not given it another meaning.
  if (scrub_class[(unsigned char)'/'] == CLASS_NORMAL)
    scrub_class[(unsigned char)'/'] = CLASS_TWO_CHAR_COMMENT;
}

// Used for one-character quotes only: the "n" of a quoted "\n" gives 10. Escapes inside strings
// are passed through undecoded.
int scrub_escape(int c) {
  switch (c) {
  case 'b': return '\b';
  case 'f': return '\f';
  case 'n': return '\n';
  case 'r': return '\r';
  case 't': return '\t';
  default: return c;  // quote characters and everything else stand for themselves
  }
}

scrub_saved_state *app_push() {
  auto saved = std::make_unique<scrub_saved_state>();
  saved->state = scrub_state;
  saved->return_state = scrub_return_state;
  saved->insert_text = scrub_insert_text;
  memcpy(saved->number_buf, scrub_number_buf, sizeof scrub_number_buf);
  saved->pending_newlines = scrub_pending_newlines;
  saved->unread_len = scrub_unread_len;
  if (scrub_unread_len) {
    saved->unread = std::make_unique<char[]>(scrub_unread_len);
    memcpy(saved->unread.get(), scrub_unread, scrub_unread_len);
  }
  // The nested text starts at a line start with nothing unread. scrub_insert_text needs no reset,
  // as state 0 does not read it.
  scrub_state = 0;
  scrub_return_state = 0;
  scrub_pending_newlines = 0;
  scrub_unread = nullptr;
  scrub_unread_len = 0;
  // Ownership goes to the caller until app_pop takes it back and frees it, so each push needs its
  // pop, innermost first.
  return saved.release();
}

void app_pop(scrub_saved_state *record) {
  std::unique_ptr<scrub_saved_state> saved(record);
  // The rest goes back in at the second byte of a buffer of scrub_input_size + 1 bytes, so this is
  // the most it can hold.
  if (saved->unread_len > scrub_input_size)
    msg_assert_failed("app", __LINE__, "app_pop");
  scrub_state = saved->state;
  scrub_return_state = saved->return_state;
  scrub_insert_text = saved->insert_text;
  memcpy(scrub_number_buf, saved->number_buf, sizeof scrub_number_buf);
  scrub_pending_newlines = saved->pending_newlines;
  scrub_unread_len = saved->unread_len;
  scrub_unread = nullptr;
  if (scrub_unread_len) {
    // Kept at the buffer's second byte, so that a character can always be
    // pushed back in front of it.
    memcpy(scrub_input_buffer + 1, saved->unread.get(), scrub_unread_len);
    scrub_unread = scrub_input_buffer + 1;
  }
}

namespace {

// One call of scrub_chars: the input it reads from and the output it fills.
class scrubber_run {
public:
  scrubber_run(scrub_input_fn input, char *output, size_t length)
      : input_(input), start_(output), to_(output), end_(output + length) {}

  size_t run();

private:
  // Input is read at the buffer's second byte so that even after the first
  // character of a block one character can be pushed back.
  int get() {
    // Returned as unsigned, so that byte 0xff is not mistaken for EOF.
    if (from_ < from_end_)
      return (unsigned char)*from_++;
    size_t n = input_(scrub_input_buffer + 1, scrub_input_size - 1);
    // Set before the test for the end, so that even after EOF one character can be pushed back, as
    // an unfinished string does with its newline. A get() after EOF calls the input function
    // again, which must then return 0 again.
    from_ = from_end_ = scrub_input_buffer + 1;
    if (n == 0)
      return EOF;
    from_end_ = from_ + n;
    return (unsigned char)*from_++;
  }
  // The character need not be the one just read: a blank is pushed back in place of a whole
  // comment. Room for one is certain after a get().
  void unget(int c) { *--from_ = (char)c; }
  // True when the output area is now full and the call must stop.
  bool put(int c) {
    *to_++ = (char)c;
    // Tested after the write, so the caller must have at least one free place.
    return to_ >= end_;
  }
  // Leaves the unread input to the next call; from_ points into the static buffer, so it outlives
  // this object.
  size_t stop_full() {
    scrub_unread_len = (size_t)(from_end_ - from_);
    scrub_unread = scrub_unread_len ? from_ : nullptr;
    return (size_t)(to_ - start_);
  }
  // Whatever the input ended in, the next input starts at a line start.
  size_t stop_at_end() {
    scrub_state = 0;
    scrub_unread_len = 0;
    scrub_unread = nullptr;
    return (size_t)(to_ - start_);
  }
  // Consumes the newline as well, so the caller has to emit one. Returns EOF if the input ends
  // first.
  int skip_to_newline(int c) {
    while (c != EOF && c != '\n')
      c = get();
    return c;
  }
  int step();  // one character or more of work; see run()

  scrub_input_fn input_;
  char *start_, *to_, *end_;
  char *from_ = nullptr, *from_end_ = nullptr;
};

enum step_result { STEP_GO_ON = 0, STEP_FULL = 1, STEP_END = 2 };

// Leaves step() at once, so the state must be set before it and the cases ending in it need no
// break.
#define PUT(c) return put(c) ? STEP_FULL : STEP_GO_ON

int scrubber_run::step() {
  int ch;
  // The cases here each finish the step themselves; states 0 to 3 and 9 to 11 go on to the common
  // code below.
  switch (scrub_state) {
  case -1:
    ch = (unsigned char)*scrub_insert_text++;
    // The state changes together with the last character: for "65" the first step emits 6 and
    // stays, the second emits 5 and goes back. The text must hold at least one character.
    if (*scrub_insert_text == '\0') {
      scrub_state = scrub_return_state;
      scrub_return_state = 3;
    }
    PUT(ch);

  case -2:
    for (;;) {
      ch = get();
      if (ch == EOF) {
        warn_at_end(_("end of file in comment"));
        return STEP_END;
      }
      if (ch == '*') {
        do
          ch = get();
        while (ch == '*');
        if (ch == '/')
          break;
        if (ch == EOF) {
          warn_at_end(_("end of file in comment"));
          return STEP_END;
        }
      }
      if (ch == '\n' && put('\n'))
        return STEP_FULL;
    }
    scrub_state = scrub_return_state;
    unget(' ');
    return STEP_GO_ON;

  case 4:
    // Copies the line number digit by digit. The marker # 12 "a.c" 1 comes out as the line
    // .appline 12 and the line .appfile "a.c"; the quote is pushed back for state 7 to emit.
    ch = get();
    if (ch != EOF && isdigit(ch))
      PUT(ch);
    while (ch != EOF && class_of(ch) == CLASS_WHITE)
      ch = get();
    if (ch == '"') {
      unget(ch);
      scrub_insert_text = "\n\t.appfile ";
      scrub_return_state = 7;
      scrub_state = -1;
      return STEP_GO_ON;
    }
    // No file name follows, so the rest of the marker is dropped and .appline stands alone.
    ch = skip_to_newline(ch);
    scrub_state = 0;
    if (ch == EOF)
      return STEP_END;
    PUT('\n');

  case 5:
    // Copies plain string text quickly, up to a character that may need attention or the end of
    // the block or the output.
    while (from_ < from_end_ && to_ < end_) {
      char c = *from_;
      if (c == '\\' || c == '"' || c == '\'' || c == '\n')
        break;
      *to_++ = c;
      ++from_;
    }
    // The loop may have filled the output; another character read now would have no place to go.
    if (to_ >= end_)
      return STEP_FULL;
    ch = get();
    if (ch == EOF) {
      warn_at_end(_("end of file in string; inserted '\"'"));
      // Closes the string and pushes back a newline, so that the line is complete as well.
      scrub_state = scrub_return_state;
      unget('\n');
      PUT('"');
    }
    if (ch == '"')
      scrub_state = scrub_return_state;
    else if (ch == '\\')
      scrub_state = 6;
    PUT(ch);

  case 6:
    // Set first, so that one character after the backslash is taken as it is; an escaped quote
    // therefore does not end the string.
    scrub_state = 5;
    ch = get();
    if (ch == '\n') {
      // A string continued over lines becomes "\n"; the line end it
      // swallowed comes out at the next real newline.
      unget('n');
      ++scrub_pending_newlines;
      return STEP_GO_ON;
    }
    if (ch == EOF) {
      warn_at_end(_("end of file in string; '\"' inserted"));
      scrub_state = scrub_return_state;
      unget('\n');
      PUT('"');
    }
    PUT(ch);

  case 7:
    ch = get();
    if (ch == EOF)
      return STEP_END;
    // Opens the file name as an ordinary string that leads to state 8 when it closes.
    scrub_state = 5;
    scrub_return_state = 8;
    PUT(ch);

  case 8:
    // Whatever follows the file name on the marker line is dropped.
    ch = skip_to_newline(get());
    if (ch == EOF)
      return STEP_END;
    scrub_state = 0;
    PUT(ch);
  }

  ch = get();
  if (ch != EOF && class_of(ch) == CLASS_WHITE) {
    do
      ch = get();
    while (ch != EOF && class_of(ch) == CLASS_WHITE);
    if (ch != EOF) {
      // Any amount of indentation becomes one blank, and state 1 remembers that the line did not
      // start with a word.
      if (scrub_state == 0) {
        scrub_state = 1;
        unget(ch);
        PUT(' ');
      }
      int k = class_of(ch);
      unget(ch);
      if (k == CLASS_COMMENT || ch == '/' || k == CLASS_LINE_SEPARATOR)
        return STEP_GO_ON;
      // Joins "name :" into "name:", the form in which the line reader recognises a label; get()
      // takes away the colon just pushed back.
      if ((scrub_state == 2 || scrub_state == 11) && ch == ':') {
        get();
        scrub_state = 1;
        PUT(':');
      }
      switch (scrub_state) {
      case 1:
      case 3:
        return STEP_GO_ON;
      case 2:
      // The first word is over: the one blank that divides it from its operands is kept.
      case 11:
        scrub_state = 3;
        PUT(' ');
      // The blank is held back as state 10, since the next character decides: a name, a quote or a
      // backslash brings it out, other characters lose it.
      case 9:
      case 10:
        scrub_state = 10;
        return STEP_GO_ON;
      default:
        msg_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"), (long)scrub_state, __LINE__,
                  "app");
      }
    }
    // White space at the very end still needs its line ended below.
  }

  if (ch == EOF) {
    // The line is still open, so it gets a newline. There is room for it, because a full output
    // would have ended run() before this step.
    if (scrub_state != 0) {
      warn_at_end(_("end of file not at end of a line; newline inserted"));
      scrub_state = 0;
      put('\n');
    }
    return STEP_END;
  }

  switch (class_of(ch)) {
  case CLASS_TWO_CHAR_COMMENT: {
    int next = get();
    if (next == '*') {
      for (;;) {
        next = get();
        if (next == '*') {
          do
            next = get();
          while (next == '*');
          if (next == '/')
            break;
        }
        if (next == EOF) {
          warn_at_end(_("end of file in multiline comment"));
          break;
        }
        if (next == '\n')
          ++scrub_pending_newlines;
      }
      // The whole comment now acts as one blank and goes through the white space rules above. This
      // is also done when the input ended inside it.
      unget(' ');
      return STEP_GO_ON;
    }
    if (next != EOF)
      unget(next);
    // A plain slash is an operator, so blanks around it go: among the operands, "a / b" becomes
    // "a/b".
    if (scrub_state == 9 || scrub_state == 10)
      scrub_state = 3;
    PUT(ch);
  }

  case CLASS_STRING_QUOTE:
    // Brings out the blank held back after a name, then meets the quote again in state 3.
    if (scrub_state == 10) {
      unget(ch);
      scrub_state = 3;
      PUT(' ');
    }
    // A string ends any name before it, so state 9 is not returned to.
    scrub_return_state = scrub_state == 9 ? 3 : scrub_state;
    scrub_state = 5;
    PUT(ch);

  case CLASS_ONE_CHAR_QUOTE: {
    if (scrub_state == 10) {
      unget(ch);
      scrub_state = 3;
      PUT(' ');
    }
    int value = get();
    if (value == EOF) {
      warn_at_end(_("end of file after a one-character quote; \\0 inserted"));
      value = 0;
    } else if (value == '\\') {
      value = get();
      if (value == EOF) {
        warn_at_end(_("end of file in escape character"));
        value = '\\';
      } else {
        value = scrub_escape(value);
      }
    }
    // The cast keeps the value within 0 to 255, so at most three digits are written.
    snprintf(scrub_number_buf, sizeof scrub_number_buf, "%d", (unsigned char)value);
    int close = get();
    // The closing quote is optional: 'A and 'A' both give 65.
    if (close != '\'' && close != EOF)
      unget(close);
    int back = scrub_state == 9 ? 3 : scrub_state;
    // A single digit goes out directly, such as 9 for a tab; a longer number goes through state
    // -1.
    if (scrub_number_buf[1] == '\0') {
      scrub_state = back;
      PUT(scrub_number_buf[0]);
    }
    scrub_insert_text = scrub_number_buf;
    scrub_return_state = back;
    scrub_state = -1;
    return STEP_GO_ON;
  }

  case CLASS_COLON:
    // Among the operands a colon is punctuation; otherwise it ends a label, and what follows is
    // treated as the start of a statement.
    if (scrub_state == 9 || scrub_state == 10)
      scrub_state = 3;
    else if (scrub_state != 3)
      scrub_state = 1;
    PUT(ch);

  case CLASS_NEWLINE:
    // Each newline owed pushes this one back to be read again: a comment that swallowed two makes
    // the next line end come out three times.
    if (scrub_pending_newlines > 0) {
      --scrub_pending_newlines;
      unget(ch);
    }
    scrub_state = 0;
    PUT(ch);

  case CLASS_LINE_SEPARATOR:
    scrub_state = 0;
    PUT(ch);

  case CLASS_LINE_COMMENT:
    // At the start of a statement the character opens a comment. Further on it does so only if
    // comment_chars lists it too, and otherwise passes as an ordinary character.
    if (scrub_state == 0 || scrub_state == 1) {
      bool line_start = scrub_state == 0;
      do
        ch = get();
      while (ch != EOF && class_of(ch) == CLASS_WHITE);
      // A marker must begin in the first column; with a blank before it, the same text is a plain
      // comment.
      if (line_start && ch != EOF && isdigit(ch)) {
        // A line marker "# 12 "file"" becomes .appline and .appfile.
        unget(ch);
        scrub_insert_text = "\t.appline ";
        scrub_return_state = 4;
        scrub_state = -1;
        return STEP_GO_ON;
      }
      if (skip_to_newline(ch) == EOF)
        warn_at_end(_("end of file in comment; newline inserted"));
      scrub_state = 0;
      PUT('\n');
    }
    if (strchr(comment_chars, ch)) {
      skip_to_newline(ch);
      scrub_state = 0;
      PUT('\n');
    }
    break;

  case CLASS_COMMENT:
    skip_to_newline(ch);
    scrub_state = 0;
    PUT('\n');

  case CLASS_SYMBOL:
    // Two names in a row need the blank held back between them, or "r1 r2" would become one name.
    if (scrub_state == 10) {
      unget(ch);
      scrub_state = 3;
      PUT(' ');
    }
    if (scrub_state == 3)
      scrub_state = 9;
    // The run of name and plain characters is copied straight through; only
    // its last character goes through the state changes below.
    while (from_ < from_end_ && to_ < end_ - 1) {
      int next = (unsigned char)*from_;
      int k = class_of(next);
      if (k != CLASS_NORMAL && k != CLASS_SYMBOL)
        break;
      *to_++ = (char)ch;
      ch = next;
      ++from_;
    }
    break;

  default:
    break;
  }

  switch (scrub_state) {
  case 0:
    scrub_state = 11;
    break;
  case 1:
    scrub_state = 2;
    break;
  case 9:
    // A run ending in punctuation, such as "r1,", goes back to state 3, where the next blank is
    // dropped.
    if (class_of(ch) != CLASS_SYMBOL)
      scrub_state = 3;
    break;
  case 10:
    // Punctuation after a blank held back: the blank is lost, so "r1 , r2" becomes "r1,r2".
    scrub_state = 3;
    if (ch == '\\') {
      // A blank before a backslash keeps a macro parameter apart from the
      // word before it.
      unget(ch);
      PUT(' ');
    }
    break;
  }
  PUT(ch);
}

#undef PUT

size_t scrubber_run::run() {
  // The rest of the last block comes before new input, or text would be lost or out of order.
  if (scrub_unread_len) {
    from_ = scrub_unread;
    from_end_ = scrub_unread + scrub_unread_len;
  } else {
    size_t n = input_(scrub_input_buffer + 1, scrub_input_size - 1);
    from_ = scrub_input_buffer + 1;
    from_end_ = from_ + n;
    // A line still open when the input ends is finished first, even when
    // the last call stopped just before its end.
    if (n == 0 && scrub_state == 0)
      return 0;
  }
  for (;;) {
    int result = step();
    if (result == STEP_FULL)
      return stop_full();
    if (result == STEP_END)
      return stop_at_end();
  }
}

}  // namespace

size_t scrub_chars(scrub_input_fn input, char *output, size_t output_length) {
  // Returned before any reading, as put() writes before it checks for room. Callers take 0 for the
  // end of input, so they must offer a non-empty area.
  if (output_length == 0)
    return 0;
  return scrubber_run(input, output, output_length).run();
}
