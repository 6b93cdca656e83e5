// Conditional assembly: a stack of open conditionals. While the innermost
// one is false the reader skips every statement but the conditional
// directives themselves, which must still be seen to keep the nesting right.
#include "anvil/cond.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include <strings.h>

#include "anvil/as.h"
#include "anvil/directives.h"
#include "anvil/expr.h"
#include "anvil/input-file.h"
#include "anvil/listing.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/symbols.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/object-stack.h"

namespace {

// Decides which source statements are live, with one frame for each open conditional, linked from
// the innermost outwards. The opening directives build a frame with open_frame, work out its
// ignoring flag and hand it to push_frame; s_elseif and s_else change the flag in place, and
// s_endif pops the frame. The reader asks conditional_ignoring_input about each statement. Frames
// also record the macro depth at which they were opened, by which conditional_check_closed and
// conditional_leave_macro find those belonging to a macro.
struct conditional_frame {
  const char *if_file;
  unsigned if_line;
  const char *else_file;
  unsigned else_line;
  conditional_frame *previous;
  // Set by ".else" alone, after which a further ".else" or ".elseif" is an error.
  int else_seen;
  // Nonzero while the current branch is skipped; it changes from branch to branch.
  int ignoring;
  // Nonzero once no later branch may become live, either because the enclosing block is skipped or
  // because an earlier branch was taken.
  int dead_tree;
  int expansion_depth;
};

object_stack frame_stack;
bool frame_stack_ready;
conditional_frame *current_conditional;

void free_chunk(void *chunk) { free(chunk); }

// Sets up the stack on first use, so no start-up call is needed. The memory is not cleared here;
// open_frame does that.
conditional_frame *frame_new() {
  if (!frame_stack_ready) {
    object_stack_begin(&frame_stack, 0, alignof(conditional_frame), alloc_or_die, free_chunk);
    frame_stack_ready = true;
  }
  return static_cast<conditional_frame *>(object_stack_alloc(&frame_stack, sizeof(conditional_frame)));
}

// Frames are freed innermost first, so freeing one frees exactly it.
void frame_pop() {
  conditional_frame *frame = current_conditional;
  current_conditional = frame->previous;
  object_stack_free(&frame_stack, frame);
}

void skip_blank() {
  // Steps over one blank at most, and not over tabs.
  if (*input_cursor == ' ')
    ++input_cursor;
}

// Up to the end of the statement, leaving its end character to
// require_end_of_statement.
void skip_to_end_of_statement() {
  while (!is_end_of_line(*input_cursor))
    ++input_cursor;
}

// In MRI syntax what follows the operands is a comment.
void end_conditional_statement() {
  if (mri_mode) {
    char saved;
    char *cut = mri_cut_comment_field(&saved);
    input_cursor = cut;
    *cut = saved;
  }
  require_end_of_statement();
}

// The frame is not current yet: current_conditional still names the enclosing one until
// push_frame, which lets callers test the outer state while they read operands.
conditional_frame *open_frame() {
  conditional_frame *frame = frame_new();
  memset(frame, 0, sizeof *frame);
  input_current_location(&frame->if_file, &frame->if_line);
  frame->previous = current_conditional;
  // A conditional inside a skipped block is dead from the start, whatever its own condition says.
  frame->dead_tree = current_conditional != nullptr && current_conditional->ignoring;
  frame->expansion_depth = expansion_depth;
  return frame;
}

// With "-ac" the listing leaves false blocks out. Only a frame whose
// enclosing conditional is live switches it: everything inside a dead
// enclosing block is left out already.
bool frame_switches_listing(const conditional_frame *frame) {
  return (listing_flags & LISTING_NOCOND) != 0 && (frame->previous == nullptr || !frame->previous->ignoring);
}

// listing_list is also the .list directive and ends the statement it reads;
// it is handed an empty one so that this statement's end stays in place.
void switch_listing(int mode) {
  // The lone newline gives listing_list an end of statement to consume, in place of the one that
  // belongs to the directive being read.
  static char empty_statement[] = "\n";
  char *saved = input_cursor;
  input_cursor = empty_statement;
  listing_list(mode);
  input_cursor = saved;
}

// Mode 2 stops the listing for a skipped branch and mode 1 resumes it for a live one.
void list_branch(const conditional_frame *frame) {
  if (frame_switches_listing(frame)) switch_listing(frame->ignoring ? 2 : 1);
}

// Only a false conditional touches the listing here, as a true one goes on in the state it found.
void push_frame(conditional_frame *frame) {
  if (frame->ignoring && frame_switches_listing(frame)) switch_listing(2);
  current_conditional = frame;
  end_conditional_statement();
}

// Tests the value against zero, borrowing the expression operators as codes: -1 holds for op_lt,
// op_le and op_ne and fails for the others.
bool comparison_holds(int32_t value, int comparison, const char *function) {
  switch (comparison) {
  case op_eq: return value == 0;
  case op_ne: return value != 0;
  case op_lt: return value < 0;
  case op_le: return value <= 0;
  case op_ge: return value >= 0;
  case op_gt: return value > 0;
  default: msg_internal_abort("cond", __LINE__, function);
  }
}

// The result is a signed 32-bit number, so 0xffffffff counts as -1. A non-constant operand is
// reported but still yields a number, so the caller can push its frame and the matching ".endif"
// finds it.
int32_t conditional_operand(const char *message) {
  expression e;
  expr(0, &e);
  if (e.op != op_constant)
    msg_error("%s", message);
  return e.number;
}

// One text of .ifc: quoted with single quotes (a doubled quote stands for
// one), or up to `stop` with trailing blanks removed.
std::string ifc_text(char stop) {
  std::string text;
  skip_blank();
  if (*input_cursor == '\'') {
    ++input_cursor;
    for (;;) {
      if (is_end_of_line(*input_cursor))
        break;
      // A quote followed by another is stepped over and the second one stored, so 'it''s' gives
      // it's; a quote followed by anything else closes the text.
      if (*input_cursor == '\'') {
        if (input_cursor[1] != '\'') {
          ++input_cursor;
          break;
        }
        ++input_cursor;
      }
      text.push_back(*input_cursor++);
    }
    return text;
  }
  while (!is_end_of_line(*input_cursor) && *input_cursor != stop)
    text.push_back(*input_cursor++);
  // Applies to unquoted text only: "abc ,abc" compares equal, while blanks inside quotes count.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

void report_previous_else_and_if(const conditional_frame *frame) {
  msg_error_at(frame->else_file, frame->else_line, "%s", _("here is the previous \"else\""));
  msg_error_at(frame->if_file, frame->if_line, "%s", _("here is the previous \"if\""));
}

// A word at p equal in any case to `word`.
bool begins_with_word(const char *p, const char *word) { return strncasecmp(p, word, strlen(word)) == 0; }

}  // namespace

void s_if(int comparison) {
  conditional_frame *frame = open_frame();
  skip_blank();
  int32_t value = 0;
  // Inside a skipped block the operand is passed over unread, since it may use symbols that were
  // never defined. The value stays 0 and does not matter, because dead_tree already decides.
  if (current_conditional != nullptr && current_conditional->ignoring)
    skip_to_end_of_statement();
  else
    value = conditional_operand(_("non-constant expression in \".if\" statement"));
  frame->ignoring = frame->dead_tree || !comparison_holds(value, comparison, "s_if");
  push_frame(frame);
}

void s_ifdef(int negate) {
  skip_blank();
  if (!is_name_beginner(*input_cursor)) {
    msg_error("%s", _("invalid identifier for \".ifdef\""));
    skip_rest_of_statement();
    return;
  }
  char *name = input_cursor;
  // Ends the name in place for the lookup; the character it overwrote is put back before the
  // statement is read further.
  char after = terminate_symbol_name();
  symbol *sym = symbol_lookup(name);
  *input_cursor = after;
  // A register name does not count as defined, even though it has a symbol.
  bool defined = sym != nullptr && S_IS_DEFINED(sym) && S_GET_SEGMENT(sym) != reg_section;
  conditional_frame *frame = open_frame();
  // Skips when the answer equals the negation: a defined name gives true == false for ".ifdef",
  // which is live, and true == true for the negated form, which is skipped.
  frame->ignoring = frame->dead_tree || defined == (negate != 0);
  push_frame(frame);
}

void s_ifc(int negate) {
  conditional_frame *frame = open_frame();
  std::string first = ifc_text(',');
  if (*input_cursor != ',')
    msg_error("%s", _("bad format for ifc or ifnc"));
  else
    ++input_cursor;
  std::string second = ifc_text(';');
  frame->ignoring = frame->dead_tree || (first == second) == (negate != 0);
  push_frame(frame);
}

void s_ifeqs(int negate) {
  int length1 = 0;
  int length2 = 0;
  skip_blank();
  char *first = copy_quoted_c_string(&length1);
  skip_blank();
  if (*input_cursor != ',') {
    msg_error("%s", _(".ifeqs syntax error"));
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  skip_blank();
  char *second = copy_quoted_c_string(&length2);
  // The lengths are compared first, so texts with embedded zero bytes compare correctly and memcmp
  // is not called for empty ones.
  bool equal = length1 == length2 && (length1 == 0 || memcmp(first, second, (size_t)length1) == 0);
  conditional_frame *frame = open_frame();
  frame->ignoring = frame->dead_tree || equal == (negate != 0);
  push_frame(frame);
}

void s_elseif(int comparison) {
  conditional_frame *frame = current_conditional;
  if (frame == nullptr) {
    msg_error("%s", _("\".elseif\" without matching \".if\""));
  } else if (frame->else_seen) {
    msg_error("%s", _("\".elseif\" after \".else\""));
    report_previous_else_and_if(frame);
  } else {
    input_current_location(&frame->else_file, &frame->else_line);
    // A branch that was live kills all later ones. After ".if 0", ignoring is 1, so dead_tree
    // stays 0 and ".elseif 1" becomes live; at the next ".elseif", ignoring is 0, so dead_tree
    // turns 1 and its condition is not even read.
    frame->dead_tree = frame->dead_tree || !frame->ignoring;
    frame->ignoring = frame->dead_tree;
  }
  if (frame == nullptr || frame->ignoring) {
    skip_to_end_of_statement();
    if (frame == nullptr) {
      require_end_of_statement();
      return;
    }
  } else {
    skip_blank();
    int32_t value = conditional_operand(_("non-constant expression in \".elseif\" statement"));
    frame->ignoring = frame->dead_tree || !comparison_holds(value, comparison, "s_elseif");
  }
  list_branch(frame);
  require_end_of_statement();
}

void s_else(int) {
  conditional_frame *frame = current_conditional;
  if (frame == nullptr) {
    msg_error("%s", _("\".else\" without matching \".if\""));
  } else if (frame->else_seen) {
    msg_error("%s", _("duplicate \"else\""));
    report_previous_else_and_if(frame);
  } else {
    input_current_location(&frame->else_file, &frame->else_line);
    // Live exactly when no earlier branch was: the previous branch must have been skipped and
    // dead_tree must be clear.
    frame->ignoring = frame->dead_tree || !frame->ignoring;
    list_branch(frame);
    frame->else_seen = 1;
  }
  if (mri_mode)
    skip_to_end_of_statement();
  require_end_of_statement();
}

void s_endif(int) {
  if (current_conditional == nullptr) {
    msg_error("%s", _("\".endif\" without \".if\""));
  } else {
    // Must come before the pop, as it reads the frame. The listing resumes only if this
    // conditional was the one that stopped it.
    if (current_conditional->ignoring && frame_switches_listing(current_conditional)) switch_listing(1);
    frame_pop();
  }
  if (mri_mode)
    skip_to_end_of_statement();
  require_end_of_statement();
}

// Expects the cursor just past the first character of the statement, as it looks one character
// back for the dot.
int conditional_ignoring_input() {
  if (current_conditional == nullptr)
    return 0;
  const char *p = input_cursor;
  if (p[-1] == '.') {
    // Matched as prefixes, so "if" also covers ".ifc" and ".ifeqs", and "else" covers ".elseif".
    // Were these skipped, an inner ".endif" would close the outer conditional.
    static const char *const always_seen[] = {"if", "ifdef", "ifndef", "else", "endif", "endc"};
    for (const char *word : always_seen)
      if (begins_with_word(p, word))
        return 0;
  }
  return current_conditional->ignoring;
}

// Reports the innermost open conditional only, and pops nothing. A conditional opened at depth 0
// around a macro call is not reported when the macro at depth 1 ends, since 0 < 1.
void conditional_check_closed(int depth) {
  conditional_frame *frame = current_conditional;
  if (frame == nullptr || frame->expansion_depth < depth)
    return;
  msg_error("%s", depth == -1 ? _("end of file inside conditional") : _("end of macro inside conditional"));
  msg_error_at(frame->if_file, frame->if_line, "%s", _("here is the start of the unterminated conditional"));
  if (frame->else_seen)
    msg_error_at(frame->else_file, frame->else_line, "%s", _("here is the \"else\" of the unterminated conditional"));
}

// Stops at the first frame from a shallower depth, so conditionals around the macro call stay
// open.
void conditional_leave_macro(int depth) {
  while (current_conditional != nullptr && current_conditional->expansion_depth >= depth)
    frame_pop();
}

void conditional_reset_for_testing() {
  while (current_conditional != nullptr)
    frame_pop();
}
