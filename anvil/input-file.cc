// Input files, buffers and source positions.
//
// A buffer always holds whole lines: the unfinished last line of a block is
// kept back and moved to the front of the next buffer. The byte before the
// text is a newline, so the reader always finds a line start before the
// first statement, and the byte after the last complete line is a NUL.
#include "anvil/input-file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "anvil/as.h"
#include "anvil/cond.h"
#include "anvil/listing.h"
#include "anvil/messages.h"
#include "anvil/output-files.h"
#include "anvil/read.h"
#include "anvil/scrubber.h"
#include "anvil/string-buffer.h"
#include "tarn/error.h"
#include "util/alloc.h"
#include "util/intl.h"

const char *physical_file;
int physical_line;
const char *logical_file;
int logical_line = -1;
int expansion_depth;
bool input_push_pending;

namespace {

enum { max_expansion_depth = 100, max_include_depth = 100, first_line_limit = 80 };

// The open file.
struct file_level {
  FILE *stream = nullptr;
  const char *label = nullptr;
  bool preprocess = false;
  // Text read ahead while the first line was examined; it is delivered
  // before the rest of the stream.
  std::string lookahead;
  size_t lookahead_used = 0;
  scrub_saved_state *scrubber = nullptr;
  // What the scrubber has taken from the stream: its newlines, and whether
  // a line is still open after the last of them; `scrubbing` holds while
  // the scrubber is reading this file.
  unsigned scrubbed_lines = 0;
  bool scrubbed_line_open = false;
  bool scrubbing = false;
};

// The buffer and the nested text being read.
struct buffer_level {
  char *area = nullptr;  // area[0] is the newline before the text
  size_t area_size = 0;
  char *partial_line = nullptr;
  size_t partial_size = 0;
  char partial_first_char = 0;
  char *limit = nullptr;  // end of the complete lines handed out last
  // Held apart from the level record so that the text never moves while
  // the reader points into it.
  std::unique_ptr<std::string> expansion_text;
  long expansion_index = -1;  // -1 while a file is read
  bool expansion_is_macro = false;
};

struct input_save_record {
  char *resume;
  buffer_level buffer;
  const char *physical_file;
  int physical_line;
  const char *logical_file;
  int logical_line;
  file_level file;
  std::unique_ptr<input_save_record> outer;
};

// The names of the sources read, kept for the whole assembly: messages and
// line records point at them after their file is done.
std::deque<std::string> source_names;

const char *kept_source_name(const char *name) { return source_names.emplace_back(name).c_str(); }

file_level file;
buffer_level buf;
std::unique_ptr<input_save_record> saved;
bool seen_a_file;

size_t area_size_for(size_t text_size) { return 1 + text_size + 1; }

void allocate_area() {
  buf.area_size = area_size_for(2 * input_block_size);
  buf.area = (char *)alloc_or_die(buf.area_size);
  buf.area[0] = '\n';
}

void ensure_room(size_t text_size) {
  while (buf.area_size < area_size_for(text_size)) {
    buf.area_size += input_block_size;
    buf.area = (char *)realloc_or_die(buf.area, buf.area_size);
  }
}

// The stream's bytes, after what the first-line check read ahead.
size_t file_read(char *to, size_t size) {
  size_t n = 0;
  if (file.lookahead_used < file.lookahead.size()) {
    n = std::min(size, file.lookahead.size() - file.lookahead_used);
    memcpy(to, file.lookahead.data() + file.lookahead_used, n);
    file.lookahead_used += n;
    if (n == size)
      return n;
  }
  if (file.stream)
    n += fread(to + n, 1, size - n, file.stream);
  return n;
}

size_t file_read_for_scrubber(char *to, size_t size) {
  size_t n = file_read(to, size);
  file.scrubbed_lines += (unsigned)std::count(to, to + n, '\n');
  if (n)
    file.scrubbed_line_open = to[n - 1] != '\n';
  return n;
}

// One block of text at `to`; 0 at the end of the file.
size_t input_block(char *to) {
  size_t n;
  if (file.preprocess) {
    file.scrubbing = true;
    n = scrub_chars(file_read_for_scrubber, to, input_block_size);
    file.scrubbing = false;
  } else
    n = file_read(to, input_block_size);
  if (file.stream && ferror(file.stream)) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    msg_perror(_("Can't read from %s"), file.label);
    msg_count_error();
    clearerr(file.stream);
  }
  return n;
}

void close_stream() {
  if (!file.stream)
    return;
  if (file.stream == stdin) {
    clearerr(stdin);
  } else if (fclose(file.stream) != 0) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    msg_perror(_("Can't close %s"), file.label);
  }
  file.stream = nullptr;
}

void push_input(char *resume) {
  auto record = std::make_unique<input_save_record>();
  record->resume = resume;
  record->buffer = std::move(buf);
  record->physical_file = physical_file;
  record->physical_line = physical_line;
  record->logical_file = logical_file;
  record->logical_line = logical_line;
  if (file.preprocess)
    file.scrubber = app_push();
  record->file = std::move(file);
  record->outer = std::move(saved);
  saved = std::move(record);

  input_push_pending = true;
  file = file_level();
  input_file_begin();
  buf = buffer_level();
  logical_line = -1;
  logical_file = nullptr;
  allocate_area();
}

// Back to the outer input; returns its resume position.
char *pop_input() {
  std::unique_ptr<input_save_record> record = std::move(saved);
  free(buf.area);
  input_file_end();
  file = std::move(record->file);
  if (file.preprocess && file.scrubber) {
    app_pop(file.scrubber);
    file.scrubber = nullptr;
  }
  buf = std::move(record->buffer);
  physical_file = record->physical_file;
  physical_line = record->physical_line;
  logical_file = record->logical_file;
  logical_line = record->logical_line;
  saved = std::move(record->outer);
  return record->resume;
}

// Ends the current input; with an outer one, continues there.
char *finish_input(char **start) {
  if (!saved)
    return nullptr;
  *start = pop_input();
  return buf.limit;
}

char *next_text_buffer(char **start) {
  std::string &text = *buf.expansion_text;
  long end = (long)text.size();
  if (buf.expansion_index >= end) {
    if (buf.expansion_is_macro)
      conditional_check_closed(expansion_depth);
    --expansion_depth;
    return finish_input(start);
  }
  *start = text.data() + buf.expansion_index;
  buf.expansion_index = end;
  buf.limit = text.data() + end;
  return buf.limit;
}

char *last_newline(char *from, char *to) {
  for (char *p = to; p > from; --p)
    if (p[-1] == '\n')
      return p;
  return nullptr;
}

char *next_file_buffer(char **start) {
  char *text = buf.area + 1;
  size_t have = 0;
  if (buf.partial_size) {
    memmove(text, buf.partial_line, buf.partial_size);
    text[0] = buf.partial_first_char;
    have = buf.partial_size;
    buf.partial_size = 0;
  }
  ensure_room(have + input_block_size);
  text = buf.area + 1;
  size_t n = input_block(text + have);
  if (n == 0) {
    close_stream();
    if (have)
      msg_warning(_("partial line at end of file ignored"));
    if (listing_flags)
      listing_start_line(nullptr);
    return finish_input(start);
  }
  have += n;
  char *end = last_newline(text, text + have);
  while (!end) {
    // One line longer than the buffer: grow until it fits.
    ensure_room(have + input_block_size);
    text = buf.area + 1;
    n = input_block(text + have);
    if (n == 0) {
      close_stream();
      msg_warning(_("partial line at end of file ignored"));
      return finish_input(start);
    }
    end = last_newline(text + have, text + have + n);
    have += n;
  }
  buf.partial_line = end;
  buf.partial_size = (size_t)(text + have - end);
  buf.partial_first_char = *end;
  *end = '\0';
  buf.limit = end;
  *start = text;
  return end;
}

void examine_first_line(bool preprocess) {
  file.preprocess = preprocess;
  int c = getc(file.stream);
  if (c == EOF)
    return;
  if (c != '#') {
    file.lookahead.push_back((char)c);
    return;
  }
  std::string line = "#";
  while (line.size() < first_line_limit && (c = getc(file.stream)) != EOF) {
    line.push_back((char)c);
    if (c == '\n')
      break;
  }
  auto marks = [&](const char *word) {
    size_t n = strlen(word);
    return line.size() > n && line.compare(0, n, word) == 0 && strchr(" \t\r\n", line[n]);
  };
  if (marks("#NO_APP")) {
    file.preprocess = false;
  } else if (marks("#APP")) {
    file.preprocess = true;
  } else {
    file.lookahead = line;
    return;
  }
  // The marker line is consumed; its newline stays so line numbers hold. A
  // longer line keeps its rest, behind a "#" that makes it a comment.
  file.lookahead = line.back() == '\n' ? "\n" : "#";
}

}  // namespace

void input_layer_begin() {
  allocate_area();
  logical_line = -1;
  logical_file = nullptr;
  physical_file = nullptr;
  saved.reset();
  scrub_begin();
  input_file_begin();
}

void input_layer_end() {
  input_file_end();
  free(buf.area);
  buf = buffer_level();
}

void input_file_begin() { file.stream = nullptr; }

void input_file_end() {}

void input_file_open(const char *name, bool preprocess) {
  if (!name)
    msg_assert_failed("input-file", __LINE__, "input_file_open");
  file = file_level();
  if (*name == '\0') {
    file.stream = stdin;
    file.label = _("{standard input}");
  } else {
    file.label = kept_source_name(name);
    file.stream = fopen(name, "rb");
  }
  if (!file.stream) {
    int saved_errno = errno;
    msg_error(_("can't open %s for reading"), name);
    errno = saved_errno;
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    msg_perror("%s", name);
    return;
  }
  output_files_check_input(file.label, fileno(file.stream));
  examine_first_line(preprocess);
}

char *input_open_source(const char *name) {
  input_file_open(name, !no_preprocessing);
  seen_a_file = seen_a_file || file.stream != nullptr;
  physical_file = *name ? kept_source_name(name) : _("{standard input}");
  physical_line = 0;
  // A ".file" of the previous source must not rename this one.
  logical_file = nullptr;
  logical_line = -1;
  buf.partial_size = 0;
  buf.expansion_index = -1;
  return buf.area + 1;
}

namespace {

// The files being read, the innermost one included; each holds a stream,
// so a file that includes itself would otherwise go on to the limit of
// open files.
int open_file_depth() {
  int depth = buf.expansion_index < 0 ? 1 : 0;
  for (const input_save_record *level = saved.get(); level != nullptr; level = level->outer.get())
    if (level->buffer.expansion_index < 0) ++depth;
  return depth;
}

}  // namespace

void input_include_file(const char *name, char *resume) {
  if (open_file_depth() > max_include_depth)
    msg_fatal(_("can't include %s: include files nested more than %d deep"), name,
              max_include_depth);
  push_input(resume);
  input_open_source(name);
}

void input_include_text(string_buffer *text, char *resume, bool is_macro) {
  if (expansion_depth > max_expansion_depth)
    msg_fatal(_("macros nested too deeply"));
  push_input(resume);
  ++expansion_depth;
  buf.expansion_text = std::make_unique<std::string>();
  std::string &copy = *buf.expansion_text;
  if (text->length == 0 || text->text[0] != '\n')
    copy.push_back('\n');
  copy.append(text->text, text->length);
  // The reader needs every buffer to end with a complete line.
  if (copy.back() != '\n')
    copy.push_back('\n');
  buf.expansion_index = 1;
  buf.expansion_is_macro = is_macro;
  // A nested text reports the position of the line that started it.
  logical_file = saved->logical_file;
  logical_line = saved->logical_line;
}

char *input_next_buffer(char **start) {
  input_push_pending = false;
  if (buf.expansion_index >= 0)
    return next_text_buffer(start);
  if (!file.stream && file.lookahead_used >= file.lookahead.size() && buf.partial_size == 0)
    return finish_input(start);
  return next_file_buffer(start);
}

// Reading can stop inside nested input (".end" in an included file); what
// is left of every level goes with the file.
void input_close() {
  close_stream();
  while (saved) {
    if (buf.expansion_index >= 0)
      --expansion_depth;
    pop_input();
    close_stream();
  }
}

void input_count_line() {
  if (buf.expansion_index >= 0)
    return;
  ++physical_line;
  if (logical_line >= 0)
    ++logical_line;
}

int input_set_logical_line(const char *name, int line) {
  if (line >= 0)
    logical_line = line;
  else if (line == -2 && logical_line > 0)
    --logical_line;
  if (name && (!logical_file || strcmp(name, logical_file) != 0)) {
    logical_file = strdup_or_die(name);
    return 1;
  }
  return 0;
}

void input_current_location(const char **name, unsigned *line) {
  if (logical_file && (!line || logical_line >= 0)) {
    *name = logical_file;
    if (line)
      *line = (unsigned)logical_line;
  } else if (physical_file) {
    *name = physical_file;
    if (line)
      *line = (unsigned)physical_line;
  } else {
    *name = nullptr;
    if (line)
      *line = 0;
  }
}

// The scrubber reads a block ahead of the reader: when it meets the end of
// a file, the reader's line lags behind, so the file's own last line is
// named instead.
void input_end_location(const char **name, unsigned *line) {
  if (!file.scrubbing) {
    input_current_location(name, line);
    return;
  }
  *name = physical_file;
  *line = file.scrubbed_lines + (file.scrubbed_line_open ? 1 : 0);
}

int input_seen_a_file() { return seen_a_file; }

void print_visible_char(int c, FILE *stream) {
  c &= 0xff;
  if (c >= 128) {
    putc('%', stream);
    c -= 128;
  }
  if (c < 32) {
    putc('^', stream);
    c += 64;
  }
  putc(c, stream);
}

void input_print_line_so_far(FILE *stream) {
  if (!input_cursor)
    return;
  char *p = input_cursor;
  while (p[-1] != '\n')
    --p;
  for (; p < input_cursor; ++p)
    print_visible_char(*p, stream);
}

void input_insert_text(const char *text) {
  string_buffer sb{const_cast<char *>(text), strlen(text), 0, nullptr};
  input_include_text(&sb, input_cursor, false);
  buffer_limit = input_next_buffer(&input_cursor);
}

void input_insert_file(const char *path) {
  input_include_file(path, input_cursor);
  buffer_limit = input_next_buffer(&input_cursor);
}
