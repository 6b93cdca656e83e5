/*
 * Parses linker scripts, MRI scripts, version scripts and single symbol definitions by recursive
 * descent, passing what it reads to the lang_, mri_ and lexp_ routines as it goes. script_parse()
 * lets the first token choose the grammar, runs that branch of the parser and then demands end of
 * input. Expressions go through an explicit operator stack instead of recursion. How text splits
 * into tokens depends on the lexer mode in force when a token is read, so a mode push or pop has
 * to come before the peek() that reads the first token it is meant for. Errors go to
 * script_parse_error(), which callers rely on not to return.
 */
#include "knit/knitgram.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmri.h"
#include "knit/knitmsg.h"
#include "knit/knitver.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Stands in for callbacks and name lists that need no action, so the parser can call through a
// pointer without testing it for null.
void ignore_name(const char *) {}

void set_script_entry(const char *name) { lang_set_entry_symbol(name, false); }

// The first name wins: once a file name is set, by whatever means, later ones are dropped. The
// file name points into output_name_text, because the caller's own string is freed by use_name()
// after the call, so that text must not change while the file name is in use.
void default_set_output_name(const char *name) {
  if (knit_config.output_filename != nullptr) return;
  knit_config.output_name_text = name;
  knit_config.output_filename = knit_config.output_name_text.c_str();
}

// The grammar's parser stack holds this many entries: nesting deeper than
// that is refused as a parser stack overflow.
constexpr int MAX_STACK_ENTRIES = 10000;

constexpr int MAX_CONTEXT = 20;
// Texts naming what is being parsed, innermost last; script_parse_error() adds the innermost one
// to its message. The array holds borrowed pointers.
const char *error_context[MAX_CONTEXT];
int context_depth = 0;

void push_context(const char *text) {
  // Depth is counted even when the array is full and the text is not stored, so that every
  // pop_context() still matches its push.
  if (context_depth < MAX_CONTEXT) error_context[context_depth] = text;
  ++context_depth;
}
void pop_context() { --context_depth; }

// What section_tail() hands to the call that closes an output section or overlay. Parts that the
// script leaves out keep these defaults.
struct section_tail_parts {
  // Either this literal or the same pointer as named_region. Only named_region may be freed, which
  // is why the two are kept apart.
  const char *region = "*default*";
  char *named_region = nullptr;  // the region when one is named
  char *load_region = nullptr;
  phdr_name_list *phdrs = nullptr;
  fill_pattern *fill = nullptr;

  // The regions are looked up by name as the section closes; the names are
  // not kept.
  void free_names() {
    free(named_region);
    free(load_region);
  }
};

// One token of lookahead, the state that rules share, and the rules themselves. A rule that ends
// on a closing bracket it does not own leaves that token in lookahead for its caller to expect.
struct parser {
  int lookahead = -1;  // -1: not read yet
  // Belongs to the token last read. It survives advance() and is replaced when peek() reads the
  // next token, so text or a number must be taken before that.
  script_token_value value{};
  // A token handed back: the version grammar needs the token after a ";"
  // to tell a separator from a terminator.
  int second = -1;
  script_token_value second_value{};
  // Counted by hand, since this parser has no such stack; it serves only to apply the
  // MAX_STACK_ENTRIES bound.
  int nesting = 0;  // entries the grammar's parser stack would hold
  // True only while the input rule inside KEEP ( ... ) is read; it is passed along with each wild
  // rule.
  bool keep = false;
  // The second result of header_with_type(), which returns the address. It must be used before
  // another header is read.
  int section_type = 0;
  // The language of the innermost extern block being read, or null outside one; it goes with each
  // version pattern added.
  const char *version_language = nullptr;

  // Reads a token only if none is waiting, taking a handed-back one before asking the lexer.
  // Repeated calls return the same token, and 0 means the end of input. Since the read happens
  // here, the lexer mode at the first peek() decides what the token is.
  int peek() {
    if (lookahead < 0 && second >= 0) {
      lookahead = second;
      value = second_value;
      second = -1;
    } else if (lookahead < 0) {
      lookahead = yylex();
      value = script_token_value_of;
    }
    return lookahead;
  }
  // Only marks the token as used. The next one is not read yet, so a mode change or a newly opened
  // file placed straight after advance() still affects it.
  void advance() { lookahead = -1; }
  // Reads the token even when it does not match, so a failed accept() also fixes the mode in which
  // that token was read.
  bool accept(int token) {
    if (peek() != token) return false;
    advance();
    return true;
  }
  void expect(int token) {
    if (!accept(token)) script_parse_error("parse error");
  }
  // Passes the token's string to the caller, who either frees it or hands it on to something that
  // keeps it.
  char *name() {
    if (peek() != NAME) script_parse_error("parse error");
    char *text = value.text;
    advance();
    return text;
  }
  // A name that only serves `use`, which keeps a copy if it needs one.
  template <class Use>
  void use_name(Use use) {
    char *text = name();
    use(text);
    free(text);
  }
  // Has to be paired with leave() on the normal path; on overflow the program ends, so nothing is
  // unwound.
  void enter() {
    if (++nesting > MAX_STACK_ENTRIES) script_parse_error("parser stack overflow");
  }
  void leave() { --nesting; }

  // Expressions.
  lexp_node *exp();
  lexp_node *mustbe_exp();
  lexp_node *expression_from(lexp_node *left);
  lexp_node *primary();
  lexp_node *paren_exp();

  // Scripts.
  void script_file();
  void top_command();
  bool assignment_after_name(const char *target);
  void assignment();
  void end();
  void input_list();
  void filename_list(void (*each)(const char *), bool allow_empty);
  void sections_block();
  void sections_items();
  void section_after_name(const char *section_name);
  lexp_node *header_with_type();
  int atype();
  lexp_node *opt_at();
  void body();
  void statement();
  void input_spec();
  section_pattern *wildcard_spec();
  void excluded_files_and_name(section_pattern *spec);
  const char *wildcard_name();
  section_pattern *section_patterns();
  name_list *exclusion_list();
  phdr_name_list *header_names();
  fill_pattern *opt_fill();
  section_tail_parts section_tail();
  void overlay();
  void section_group();
  void memory_block();
  void region_entry();
  void phdrs_block();
  void header_entry();

  // Version scripts.
  void version_block();
  void version_nodes(int closing);
  void version_node_rule();
  version_node *version_body();
  version_pattern *patterns(version_pattern *list);
  version_pattern *extern_block(version_pattern *list);

  // MRI scripts.
  void mri_script_file();
  void mri_command();
  void mri_names(void (*each)(const char *), bool separated_by_comma_only);
  void extern_name();

  void defsym_expression();
};

// Binding levels, loosest first: 1 ?:, 2 ||, 3 &&, 4 |, 5 ^, 6 &, 7 == !=,
// 8 < > <= >=, 9 << >>, 10 + -, 11 * / %.
int binary_level(int token) {
  switch (token) {
    case OROR: return 2;
    case ANDAND: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case EQ: case NE: return 7;
    case '<': case '>': case LE: case GE: return 8;
    case LSHIFT: case RSHIFT: return 9;
    case '+': case '-': return 10;
    case '*': case '/': case '%': return 11;
    // 0 means the token is no binary operator. Because 0 is below every level, such a token makes
    // expression_from() finish all waiting binary operators. '?' also gives 0: level 1 is never
    // returned, and the conditional is handled apart.
    default: return 0;
  }
}

lexp_node *parser::exp() { return expression_from(nullptr); }

// Every expression of an assignment, data, fill or region is read in the
// expression mode; the token after it is therefore read in that mode too.
lexp_node *parser::mustbe_exp() {
  // The mode is popped after exp() has already read the token that ends the expression, so the pop
  // affects only the token after that one.
  lex_push_expression_mode();
  lexp_node *node = exp();
  lex_pop_mode();
  return node;
}

// What an operator or an opened bracket still waits for while the
// expression is read.
enum pending_kind {
  PENDING_UNARY,          // '-', '!' or '~': its operand
  PENDING_PLUS,           // unary '+': its operand, which it leaves as it is
  PENDING_PAREN,          // '(': the expression and ')'
  PENDING_BINARY,         // left operand and operator: the right operand
  PENDING_THEN,           // condition and '?': the then part and ':'
  PENDING_ELSE,           // condition, then part and ':': the else part
  PENDING_CALL,           // NEXT, ABSOLUTE, ALIGN ... and '(': the operand and ')'
  PENDING_FIRST_OF_TWO,   // MAX, MIN or DATA_SEGMENT_ALIGN and '(': the first operand and ','
  PENDING_SECOND_OF_TWO,  // ... first operand and ',': the second operand and ')'
  PENDING_ASSERT,         // ASSERT and '(': the condition, ',', the message and ')'
};

// The entries each construct holds on the grammar's own parser stack,
// whose bound the nesting counts against.
int stack_entries(pending_kind kind) {
  // "(((" costs 3 entries and "a + b * " costs 4, for two waiting binary operators. A conditional
  // costs 2 until its ':' and 4 from then on.
  switch (kind) {
    case PENDING_UNARY:
    case PENDING_PLUS:
    case PENDING_PAREN: return 1;
    case PENDING_BINARY:
    case PENDING_THEN:
    case PENDING_CALL:
    case PENDING_FIRST_OF_TWO:
    case PENDING_ASSERT: return 2;
    case PENDING_ELSE:
    case PENDING_SECOND_OF_TWO: return 4;
  }
  return 1;
}

// token is the operator or keyword that the finished node is built with. For a bracket or a
// conditional, the kind alone decides what happens.
struct pending_operator {
  pending_kind kind;
  int token;
};

// Reads an expression with a stack of its own rather than by recursion, so
// that nesting as deep as the grammar allows costs no machine stack. left
// is an operand already read (a section address in parentheses that goes
// on as a longer expression), or null. The nodes are built in the order of
// the grammar's reductions, innermost first.
lexp_node *parser::expression_from(lexp_node *left) {
  // For "a + b * c": at '*' (level 11) the waiting '+' (level 10) stays, since 10 >= 11 is false.
  // At the end the level is 0, so '*' is built first and '+' then takes a and the product. For "a
  // - b - c" the second '-' finds 10 >= 10 and builds a - b first.
  std::vector<pending_operator> pending;
  std::vector<lexp_node *> operands;
  int outer_nesting = nesting;
  auto push = [&](pending_kind kind, int token) {
    pending.push_back({kind, token});
    // Counted before the test, so exactly MAX_STACK_ENTRIES entries are allowed. With nothing
    // outside, 10000 opening brackets pass and the next one is refused.
    nesting += stack_entries(kind);
    if (nesting > MAX_STACK_ENTRIES) script_parse_error("parser stack overflow");
  };
  auto pop = [&] {
    pending_operator top = pending.back();
    nesting -= stack_entries(top.kind);
    pending.pop_back();
    return top.token;
  };
  auto take = [&] {
    lexp_node *node = operands.back();
    operands.pop_back();
    return node;
  };
  // Builds the innermost operator whose operands are all read.
  auto reduce = [&] {
    // Has to be read before pop(), which returns only the token and removes the entry.
    pending_kind kind = pending.back().kind;
    int token = pop();
    // Operands come off in reverse: the last one read is the right operand, or the else part of a
    // conditional.
    lexp_node *last = take();
    if (kind == PENDING_UNARY) {
      operands.push_back(lexp_unary(token, last));
    } else if (kind == PENDING_PLUS) {
      // Unary plus builds no node, so "+a" gives the same tree as "a".
      operands.push_back(last);
    } else if (kind == PENDING_BINARY) {
      lexp_node *first = take();
      operands.push_back(lexp_binary(token, first, last));
    } else {
      // The only kind left is PENDING_ELSE. The loop below that calls reduce() never does so with
      // an open bracket, a call or a PENDING_THEN on top.
      lexp_node *then_part = take();
      lexp_node *condition = take();
      operands.push_back(lexp_ternary('?', condition, then_part, last));
    }
  };
  auto top_is = [&](pending_kind kind) { return !pending.empty() && pending.back().kind == kind; };

  // Says whether an operand or an operator must come next; it is what tells unary '-' from binary
  // '-'. An operand handed in as left makes the parse start by looking for an operator.
  bool operand_next = left == nullptr;
  if (left != nullptr) operands.push_back(left);
  for (;;) {
    int token = peek();
    if (operand_next) {
      switch (token) {
        case '-':
        case '!':
        case '~': push(PENDING_UNARY, token); break;
        case '+': push(PENDING_PLUS, token); break;
        case '(': push(PENDING_PAREN, token); break;
        case NEXT:
        case ABSOLUTE:
        case ALIGN_K:
        case DATA_SEGMENT_END:
        case BLOCK:
          advance();
          expect('(');
          // BLOCK in an expression yields the same node as ALIGN. The keyword and its '(' are both
          // consumed here, so these cases skip the shared advance() below.
          push(PENDING_CALL, token == BLOCK ? ALIGN_K : token);
          continue;
        case DATA_SEGMENT_ALIGN:
        case MAX_K:
        case MIN_K:
        case ASSERT_K:
          advance();
          expect('(');
          push(token == ASSERT_K ? PENDING_ASSERT : PENDING_FIRST_OF_TWO, token);
          continue;
        default:
          operands.push_back(primary());
          operand_next = false;
          continue;
      }
      advance();
      continue;
    }

    // Unary operators bind tighter than any binary one; binary operators of
    // one level group to the left; an else part ends with the first token
    // that no conditional expression can go on with.
    int level = binary_level(token);
    // The level is 0 for '?', which finishes the binary operators and makes them the condition,
    // but a waiting else part is left open. So "a ? b : c ? d : e" groups as a ? b : (c ? d : e),
    // and "a ? b : c + d" adds inside the else part. A following ':' or ')' has level 0 too and
    // does close the else part.
    while (top_is(PENDING_UNARY) || top_is(PENDING_PLUS) ||
           (top_is(PENDING_BINARY) && binary_level(pending.back().token) >= level) ||
           (top_is(PENDING_ELSE) && level == 0 && token != '?'))
      reduce();
    // Holds after an operator, '?', ':' or ','. The branches below that complete an operand set it
    // back to false.
    operand_next = true;
    if (level != 0) {
      advance();
      push(PENDING_BINARY, token);
    } else if (token == '?') {
      advance();
      push(PENDING_THEN, token);
    } else if (token == ':' && top_is(PENDING_THEN)) {
      advance();
      pop();
      // Replaces the PENDING_THEN entry, so the condition and the then part stay on the operand
      // stack until the else part is complete.
      push(PENDING_ELSE, '?');
    } else if (token == ',' && top_is(PENDING_FIRST_OF_TWO)) {
      advance();
      // The argument pop() runs before push() is entered, so the entry is swapped, not stacked:
      // the count goes from 2 to 4, not to 6.
      push(PENDING_SECOND_OF_TWO, pop());
    } else if (token == ',' && top_is(PENDING_ASSERT)) {
      advance();
      pop();
      // The message is a NAME token and not an expression, so ASSERT is completed here rather than
      // through the closing bracket branch.
      char *message = name();
      expect(')');
      operands.push_back(lexp_assert(take(), message));
      operand_next = false;
    } else if (token == ')' && (top_is(PENDING_PAREN) || top_is(PENDING_CALL) ||
                                top_is(PENDING_SECOND_OF_TWO))) {
      advance();
      pending_kind kind = pending.back().kind;
      int opener = pop();
      // A plain bracket needs no node: its value is already the top operand and simply becomes one
      // operand of what surrounds it.
      if (kind == PENDING_CALL) {
        operands.push_back(lexp_unary(opener, take()));
      } else if (kind == PENDING_SECOND_OF_TWO) {
        lexp_node *second = take();
        operands.push_back(lexp_binary(opener, take(), second));
      }
      operand_next = false;
    } else if (pending.empty()) {
      // The token that ended the expression is still in lookahead, for the caller to judge. The
      // single operand left is the whole expression.
      nesting = outer_nesting;
      return take();
    } else {
      // Reached when something is still open and the token cannot continue it, such as "(a ;" or a
      // ',' inside plain brackets.
      script_parse_error("parse error");
    }
  }
}

lexp_node *parser::paren_exp() {
  expect('(');
  lexp_node *node = exp();
  expect(')');
  return node;
}

// The operands that hold no expression of their own.
lexp_node *parser::primary() {
  int token = peek();
  switch (token) {
    case INT: {
      // The number is copied out of value before the next token can overwrite it.
      lexp_node *node = lexp_bigint(value.integer, value.big_number);
      advance();
      return node;
    }
    case NAME: {
      char *text = value.text;
      advance();
      return lexp_name(NAME, text);
    }
    case DEFINED:
    case SIZEOF:
    case ADDR:
    case LOADADDR: {
      advance();
      expect('(');
      char *text = name();
      expect(')');
      return lexp_name(token, text);
    }
    case SIZEOF_HEADERS:
      advance();
      return lexp_name(SIZEOF_HEADERS, nullptr);
    default:
      // There is no return after this call, so the function depends on script_parse_error() not
      // coming back.
      script_parse_error("parse error");
  }
}

// An assignment may end in ';' or ','. One of the two is required.
void parser::end() {
  if (!accept(';')) expect(',');
}

// Gives the binary operator inside an operator assignment, or 0 if the token is not one.
int assignment_operator(int token) {
  switch (token) {
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    case OREQ: return '|';
    default: return 0;
  }
}

// After a NAME whose following token decides: an assignment when it is
// "=" or an operator assignment.
bool parser::assignment_after_name(const char *target) {
  // This peek() may read the token that opens a section header. When the result is false that
  // token is still waiting, and the caller goes on from it.
  int token = peek();
  if (token == '=') {
    advance();
    lang_add_assignment_statement(lexp_assign('=', target, mustbe_exp()));
    return true;
  }
  int op = assignment_operator(token);
  if (op == 0) return false;
  advance();
  lexp_node *source = mustbe_exp();
  // There is no separate node for these: "x += 4" is stored as x = x + 4. The same target string
  // serves both the assignment and the name node.
  lang_add_assignment_statement(
      lexp_assign('=', target, lexp_binary(op, lexp_name(NAME, target), source)));
  return true;
}

// PROVIDE ( NAME = exp ), or NAME followed by an assignment.
void parser::assignment() {
  // Only a plain '=' is allowed inside PROVIDE. The ';' or ',' after either form is left to the
  // caller, which calls end().
  if (accept(PROVIDE)) {
    expect('(');
    char *target = name();
    expect('=');
    lexp_node *source = mustbe_exp();
    expect(')');
    lang_add_assignment_statement(lexp_provide(target, source));
    return;
  }
  char *target = name();
  if (!assignment_after_name(target)) script_parse_error("parse error");
}

void parser::script_file() {
  // Pushed before the first peek(), so that the first word of the script is already read in this
  // mode.
  lex_push_script_expression_mode();
  while (peek() != 0) top_command();
  lex_pop_mode();
}

// Passes the names to each() one at a time, in written order; each() takes over the string. Commas
// between names are optional. An empty list, where allowed, is reported by one call with null, so
// that callback must accept null.
void parser::filename_list(void (*each)(const char *), bool allow_empty) {
  expect('(');
  if (peek() == ')') {
    if (!allow_empty) script_parse_error("parse error");
    advance();
    each(nullptr);
    return;
  }
  for (;;) {
    each(name());
    if (accept(')')) return;
    accept(',');
  }
}

// Needs at least one entry and leaves the ')' for the caller. The token kind tells a file name
// from a library name, and commas are optional.
void parser::input_list() {
  for (;;) {
    int token = peek();
    if (token == NAME)
      add_input_file(value.text, INPUT_SEARCH_FILE, nullptr);
    else if (token == LNAME)
      add_input_file(value.text, INPUT_LIBRARY, nullptr);
    else
      script_parse_error("parse error");
    advance();
    if (peek() == ')') return;
    accept(',');
  }
}

void parser::top_command() {
  // Rules called from this first switch check their own keyword, so it must still be in lookahead.
  // For everything after the switch the keyword is already consumed.
  int token = peek();
  switch (token) {
    case MEMORY: memory_block(); return;
    case SECTIONS: sections_block(); return;
    case PHDRS: phdrs_block(); return;
    case VERSIONK: version_block(); return;
    case ';': advance(); return;
    case FLOAT: case NOFLOAT: advance(); return;
    case FORCE_COMMON_ALLOCATION: advance(); knit_config.force_common_definition = true; return;
    case INHIBIT_COMMON_ALLOCATION: advance(); knit_config.inhibit_common_definition = true; return;
    case NAME: case PROVIDE: assignment(); end(); return;
    default: break;
  }
  advance();
  switch (token) {
    case STARTUP: expect('('); lang_set_startup_file(name()); expect(')'); return;
    case HLL:
      filename_list([](const char *n) { script_callbacks.hll(n); }, true);
      return;
    case SYSLIB:
      expect('(');
      while (!accept(')')) {
        script_callbacks.syslib(name());
        accept(',');
      }
      return;
    case ENTRY:
      expect('(');
      use_name(set_script_entry);
      expect(')');
      return;
    case TARGET_K: expect('('); lang_add_target_statement(name()); expect(')'); return;
    case SEARCH_DIR:
      expect('(');
      // The false marks the directory as coming from a script and not from the command line.
      use_name([](const char *directory) { add_library_path(directory, false); });
      expect(')');
      return;
    case OUTPUT:
      expect('(');
      use_name(script_callbacks.set_output_name);
      expect(')');
      return;
    case OUTPUT_FORMAT: {
      expect('(');
      char *first = name();
      // Either one name or three: a comma after the first makes both others compulsory. The extra
      // names are freed after the call, and the first one in both cases.
      if (accept(',')) {
        char *big = name();
        expect(',');
        char *little = name();
        expect(')');
        lang_set_output_format(first, big, little, true);
        free(big);
        free(little);
      } else {
        expect(')');
        lang_set_output_format(first, nullptr, nullptr, true);
      }
      free(first);
      return;
    }
    case OUTPUT_ARCH:
      expect('(');
      use_name(set_output_arch_by_name);
      expect(')');
      return;
    case INPUT: expect('('); input_list(); expect(')'); return;
    case GROUP:
      expect('(');
      // The group is opened before and closed after the list, because add_input_file() is called
      // while the list is being read.
      lang_open_group();
      input_list();
      lang_close_group();
      expect(')');
      return;
    case MAP: expect('('); name(); expect(')'); return;
    case INCLUDE: {
      char *file = name();
      lex_push_script_mode();
      // name() has consumed the file name without reading further, so the next peek() takes its
      // token from the newly opened file. Any earlier peek() would take one from the including
      // script instead.
      open_script_file(file);
      // The lexer marks the end of the included file with END, while 0 would mean that all input
      // has ended. Includes nest, since top_command() may come back here.
      while (peek() != END) {
        if (peek() == 0) script_parse_error("parse error");
        top_command();
      }
      advance();
      lex_pop_mode();
      return;
    }
    case NOCROSSREFS: {
      expect('(');
      name_list *list = nullptr;
      // Appending through a tail pointer keeps the names in written order. "(a, b)" gives a then
      // b, unlike the lists in this parser that are built by adding in front.
      name_list **tail = &list;
      while (peek() == NAME) {
        auto *cell = static_cast<name_list *>(alloc_or_die(sizeof(name_list)));
        cell->name = value.text;
        cell->next = nullptr;
        advance();
        *tail = cell;
        tail = &cell->next;
        accept(',');
      }
      expect(')');
      lang_add_nocrossref_list(list);
      return;
    }
    case EXTERN: {
      expect('(');
      extern_name();
      while (!accept(')')) {
        accept(',');
        extern_name();
      }
      return;
    }
    default:
      script_parse_error("parse error");
  }
}

void parser::sections_block() {
  expect(SECTIONS);
  expect('{');
  sections_items();
  expect('}');
}

// Shared by SECTIONS and GROUP. It stops at the '}' without consuming it, and end of input falls
// into the error branch.
void parser::sections_items() {
  for (;;) {
    int token = peek();
    if (token == '}') return;
    if (token == ENTRY) {
      advance();
      expect('(');
      use_name(set_script_entry);
      expect(')');
    } else if (token == PROVIDE) {
      assignment();
      end();
    } else if (token == OVERLAY) {
      overlay();
    } else if (token == GROUP) {
      section_group();
    } else if (token == NAME) {
      char *text = value.text;
      advance();
      // The token after the name is read before the mode changes: only it
      // tells an assignment from an output section.
      if (assignment_after_name(text))
        end();
      else
        section_after_name(text);
    } else {
      script_parse_error("parse error");
    }
  }
}

// Returns 0 both for no type and for empty brackets. The numbers must agree with those in
// header_with_type(), which repeats them for a type whose '(' is already consumed.
int parser::atype() {
  if (!accept('(')) return 0;
  int type = 0;
  switch (peek()) {
    case ')': break;
    case NOLOAD: type = 3; advance(); break;
    case DSECT: type = 1; advance(); break;
    case COPY: type = 2; advance(); break;
    case INFO: type = 4; advance(); break;
    case OVERLAY: type = 5; advance(); break;
    default: script_parse_error("parse error");
  }
  expect(')');
  return type;
}

// exp atype ":", atype ":", BIND ( exp ) atype ":" or
// BIND ( exp ) BLOCK ( exp ) atype ":".
lexp_node *parser::header_with_type() {
  lexp_node *address = nullptr;
  int token = peek();
  if (token == BIND) {
    advance();
    address = paren_exp();
    // The BLOCK expression is read for its syntax and its value is dropped.
    if (accept(BLOCK)) paren_exp();
  } else if (token == '(') {
    advance();
    // A '(' may open a section type or a bracketed address, and only the next token tells which.
    // "(NOLOAD) :" gives no address and type 3, while "(0x1000 + 4) * 2 :" is an address.
    int inner = peek();
    if (inner == ')' || inner == NOLOAD || inner == DSECT || inner == COPY || inner == INFO ||
        inner == OVERLAY) {
      // The "(" opened the section type.
      int type = 0;
      if (inner != ')') {
        type = inner == NOLOAD ? 3 : inner == DSECT ? 1 : inner == COPY ? 2 : inner == INFO ? 4 : 5;
        advance();
      }
      expect(')');
      section_type = type;
      expect(':');
      return nullptr;
    }
    enter();
    lexp_node *inside = exp();
    expect(')');
    // The bracketed part is only the first operand if an operator follows. For "(0x1000 + 4) * 2",
    // inside holds the sum and this call adds the multiplication. With ':' next it returns inside
    // unchanged.
    address = expression_from(inside);
    leave();
  } else if (token != ':') {
    address = exp();
  }
  section_type = atype();
  expect(':');
  return address;
}

lexp_node *parser::opt_at() {
  if (!accept(AT)) return nullptr;
  return paren_exp();
}

// Reads the header, the body and the tail, each in its own lexer mode. Looking for AT already
// reads the '{' in expression mode, so the script mode takes effect from the first token of the
// body.
void parser::section_after_name(const char *section_name) {
  lex_push_expression_mode();
  lexp_node *address = header_with_type();
  lexp_node *load_base = opt_at();
  lex_pop_mode();
  lex_push_script_mode();
  expect('{');
  // Has to come before body(): the statements there are added through calls that name no section,
  // so the section they belong to must already be open.
  enter_output_section(section_name, address, section_type, 0, nullptr, nullptr, load_base);
  body();
  expect('}');
  lex_pop_mode();
  section_tail_parts tail = section_tail();
  lang_close_output_section(tail.fill, tail.region, tail.phdrs, tail.load_region);
  tail.free_names();
  accept(',');
}

// What follows the closing brace of an output section or an overlay:
// "> region", "AT> region", ":phdr" names and "=fill", read as expressions.
section_tail_parts parser::section_tail() {
  lex_push_expression_mode();
  section_tail_parts tail;
  if (accept('>')) tail.region = tail.named_region = name();
  if (accept(AT)) {
    expect('>');
    tail.load_region = name();
  }
  tail.phdrs = header_names();
  tail.fill = opt_fill();
  lex_pop_mode();
  return tail;
}

phdr_name_list *parser::header_names() {
  phdr_name_list *list = nullptr;
  while (accept(':')) {
    auto *cell = static_cast<phdr_name_list *>(alloc_or_die(sizeof(phdr_name_list)));
    cell->name = name();
    cell->used = false;
    // Each name goes in front, so ":text :data" gives data and then text.
    cell->next = list;
    list = cell;
  }
  return list;
}

fill_pattern *parser::opt_fill() {
  if (!accept('=')) return nullptr;
  // The fill is worked out at once, in the first phase, so it becomes bytes here and no expression
  // is kept.
  return lexp_get_fill(mustbe_exp(), nullptr, "fill value", PHASE_FIRST);
}

// Leaves the closing '}' to the caller, since sections and overlay members go on differently after
// it.
void parser::body() {
  while (peek() != '}') {
    if (peek() == 0) script_parse_error("parse error");
    statement();
  }
}

void parser::statement() {
  int token = peek();
  switch (token) {
    case ';':
      advance();
      return;
    case CREATE_OBJECT_SYMBOLS:
      advance();
      lang_add_simple_statement(STATEMENT_OBJECT_SYMBOLS);
      return;
    case CONSTRUCTORS:
      advance();
      lang_add_simple_statement(STATEMENT_CONSTRUCTORS);
      return;
    case PROVIDE:
      assignment();
      end();
      return;
    case KEEP:
      advance();
      expect('(');
      keep = true;
      // Calls input_spec() and not statement(), so KEEP can hold an input rule but no assignment
      // or data.
      input_spec();
      keep = false;
      expect(')');
      return;
    case QUAD:
    case SQUAD:
    case LONG:
    case SHORT:
    case BYTE: {
      advance();
      expect('(');
      lexp_node *expression = mustbe_exp();
      expect(')');
      lang_add_data_statement(token, expression);
      return;
    }
    case FILL: {
      advance();
      expect('(');
      lexp_node *expression = mustbe_exp();
      expect(')');
      lang_add_fill_statement(lexp_get_fill(expression, nullptr, "fill value", PHASE_FIRST));
      return;
    }
    case NAME: {
      char *text = value.text;
      advance();
      // A NAME may start an assignment or name an input file. Only the assignment needs a ';' or
      // ',' after it.
      if (assignment_after_name(text)) {
        end();
        return;
      }
      // Cleared memory matters: it leaves the pattern unsorted, with no excluded files and no next
      // pattern, and only the fields that apply are set.
      auto *spec = static_cast<section_pattern *>(calloc_or_die(1, sizeof(section_pattern)));
      spec->name = text;
      if (accept('(')) {
        section_pattern *patterns = section_patterns();
        expect(')');
        lang_add_wild_rule(spec, patterns, keep);
      } else {
        lang_add_wild_rule(spec, nullptr, keep);
      }
      return;
    }
    case SORT: {
      advance();
      expect('(');
      // SORT wraps either CONSTRUCTORS or a file pattern. With SORT and '(' already consumed to
      // find out, the second form is finished here and not by wildcard_spec().
      if (accept(CONSTRUCTORS)) {
        expect(')');
        knit_config.constructors_sorted = true;
        lang_add_simple_statement(STATEMENT_CONSTRUCTORS);
        return;
      }
      section_pattern *spec = static_cast<section_pattern *>(calloc_or_die(1, sizeof(section_pattern)));
      excluded_files_and_name(spec);
      spec->sorted = true;
      expect(')');
      expect('(');
      section_pattern *patterns = section_patterns();
      expect(')');
      lang_add_wild_rule(spec, patterns, keep);
      return;
    }
    default:
      input_spec();
      return;
  }
}

// Three forms: "[sections]" gives a null file pattern, a plain name may stand without a section
// list, and a wildcard, SORT or EXCLUDE_FILE pattern must have one.
void parser::input_spec() {
  if (accept('[')) {
    section_pattern *patterns = section_patterns();
    expect(']');
    lang_add_wild_rule(nullptr, patterns, keep);
    return;
  }
  if (peek() == NAME) {
    auto *spec = static_cast<section_pattern *>(calloc_or_die(1, sizeof(section_pattern)));
    spec->name = name();
    if (!accept('(')) {
      lang_add_wild_rule(spec, nullptr, keep);
      return;
    }
    section_pattern *patterns = section_patterns();
    expect(')');
    lang_add_wild_rule(spec, patterns, keep);
    return;
  }
  section_pattern *spec = wildcard_spec();
  expect('(');
  section_pattern *patterns = section_patterns();
  expect(')');
  lang_add_wild_rule(spec, patterns, keep);
}

// The result is either the token's own string or a literal, so callers must not free it.
const char *parser::wildcard_name() {
  int token = peek();
  if (token == NAME) return name();
  if (token == '*') {
    advance();
    return "*";
  }
  if (token == '?') {
    advance();
    return "?";
  }
  script_parse_error("parse error");
}

name_list *parser::exclusion_list() {
  name_list *list = nullptr;
  // At least one name is required. The names are separated by blanks, not commas, and end up in
  // reverse order.
  do {
    auto *cell = static_cast<name_list *>(alloc_or_die(sizeof(name_list)));
    cell->name = wildcard_name();
    cell->next = list;
    list = cell;
  } while (peek() != ')');
  return list;
}

// "[EXCLUDE_FILE (files)] name", within SORT (...) or without.
void parser::excluded_files_and_name(section_pattern *spec) {
  if (accept(EXCLUDE_FILE)) {
    expect('(');
    spec->exclude_files = exclusion_list();
    expect(')');
  }
  spec->name = wildcard_name();
}

section_pattern *parser::wildcard_spec() {
  auto *spec = static_cast<section_pattern *>(calloc_or_die(1, sizeof(section_pattern)));
  if (accept(SORT)) {
    expect('(');
    excluded_files_and_name(spec);
    spec->sorted = true;
    expect(')');
    return spec;
  }
  excluded_files_and_name(spec);
  return spec;
}

// Builds the list back to front: "(.text .data)" gives .data first. A comma is optional, since any
// token that can start a pattern continues the list, but a comma must be followed by another
// pattern. The closing bracket is left to the caller, as it may be ')' or ']'.
section_pattern *parser::section_patterns() {
  section_pattern *list = nullptr;
  for (;;) {
    section_pattern *pattern = wildcard_spec();
    pattern->next = list;
    list = pattern;
    int token = peek();
    if (token == ',') {
      advance();
      continue;
    }
    if (token == NAME || token == '*' || token == '?' || token == SORT || token == EXCLUDE_FILE)
      continue;
    return list;
  }
}

void parser::overlay() {
  expect(OVERLAY);
  lex_push_expression_mode();
  lexp_node *start = nullptr;
  if (!accept(':')) {
    start = exp();
    expect(':');
  }
  bool nocrossrefs = accept(NOCROSSREFS);
  // Read in the header but held until the closing call, after all members are known.
  lexp_node *load_address = opt_at();
  lex_pop_mode();
  lex_push_script_mode();
  expect('{');
  lang_open_overlay(start);
  while (peek() != '}') {
    char *member = name();
    lex_push_script_mode();
    lang_open_overlay_section(member);
    expect('{');
    body();
    expect('}');
    lex_pop_mode();
    // The mode changes twice around each member: script mode for its body, expression mode for its
    // ":phdr" names and "=fill". A region can be given only for the overlay as a whole, after its
    // own '}'.
    lex_push_expression_mode();
    phdr_name_list *phdrs = header_names();
    fill_pattern *fill = opt_fill();
    lex_pop_mode();
    lang_close_overlay_section(fill, phdrs);
    accept(',');
  }
  // Consumes the '}' while no later token has been read, so the tail starts cleanly in the mode
  // that section_tail() pushes.
  advance();
  lex_pop_mode();
  section_tail_parts tail = section_tail();
  lang_close_overlay(load_address, nocrossrefs, tail.fill, tail.region, tail.phdrs,
                     tail.load_region);
  tail.free_names();
  accept(',');
}

// GROUP header { items }: the items are placed from the group's address on.
void parser::section_group() {
  expect(GROUP);
  lex_push_expression_mode();
  lexp_node *address = header_with_type();
  lex_pop_mode();
  // The address becomes an assignment to ".", ahead of the items. Without one, the items carry on
  // from wherever "." stands.
  if (address != nullptr) lang_add_assignment_statement(lexp_assign('=', ".", address));
  expect('{');
  sections_items();
  expect('}');
}

void parser::memory_block() {
  expect(MEMORY);
  expect('{');
  while (peek() != '}') {
    region_entry();
    accept(',');
  }
  advance();
}

void parser::region_entry() {
  char *region_name = name();
  memory_region *region = memory_region_lookup(region_name);  // keeps a copy
  free(region_name);
  if (accept('(')) {
    // One entry may list several letter groups, each with its own '!'. In "(rx !w)" rx is set
    // plainly and w inverted. Empty brackets are refused, as a group is required.
    do {
      bool inverted = accept('!');
      char *letters = name();
      set_region_attributes(region, letters, inverted);
      free(letters);
    } while (peek() != ')');
    advance();
  }
  expect(':');
  expect(ORIGIN);
  expect('=');
  // Origin and length are evaluated while the script is read, using the defaults 0 and the largest
  // 32-bit value. current then starts at the origin, so it has to be set after it.
  region->origin = lexp_get_address(mustbe_exp(), 0, "origin", PHASE_FIRST);
  region->current = region->origin;
  accept(',');
  expect(LENGTH);
  expect('=');
  region->length = lexp_get_address(mustbe_exp(), ~uint32_t{0}, "length", PHASE_FIRST);
}

void parser::phdrs_block() {
  expect(PHDRS);
  expect('{');
  while (peek() != '}') header_entry();
  advance();
}

struct phdr_type_name {
  const char *name;
  uint32_t value;
};

constexpr phdr_type_name phdr_types[] = {
    {"PT_NULL",         0},
    {"PT_LOAD",         1},
    {"PT_DYNAMIC",      2},
    {"PT_INTERP",       3},
    {"PT_NOTE",         4},
    {"PT_SHLIB",        5},
    {"PT_PHDR",         6},
    {"PT_TLS",          7},
    {"PT_GNU_EH_FRAME", 0x6474e550},
};

void parser::header_entry() {
  char *header_name = name();
  lex_push_expression_mode();
  // exp() is enough here because expression mode is already on and has to last through the
  // qualifiers.
  lexp_node *type = exp();
  // Only a lone name is looked up in the table. A number or a longer expression goes through as it
  // is, and for an unknown name the entry continues as type 0 after the message.
  if (type->node_class == NODE_NAME && type->code == NAME) {
    const char *text = type->name.name;
    lexp_node *known = nullptr;
    for (const phdr_type_name &row : phdr_types)
      if (strcmp(row.name, text) == 0) known = lexp_int(row.value);
    if (known == nullptr) {
      error_msg(_("%X%P:%S: unknown phdr type `%s' (try integer literal)\n"), text);
      known = lexp_int(0);
    }
    free(const_cast<char *>(text));  // the type's name has served
    type = known;
  }
  struct qualifier {
    char *name;  // null for AT
    lexp_node *value;
  };
  // Qualifiers are gathered first and judged only after the ';' is found. AT is a token of its own
  // and so has no name; FILEHDR, PHDRS and FLAGS are ordinary names told apart by strcmp().
  std::vector<qualifier> qualifiers;
  for (;;) {
    if (accept(AT)) {
      qualifiers.push_back({nullptr, paren_exp()});
    } else if (peek() == NAME) {
      char *word = name();
      lexp_node *argument = peek() == '(' ? paren_exp() : nullptr;
      qualifiers.push_back({word, argument});
    } else {
      break;
    }
  }
  lex_pop_mode();
  expect(';');
  bool filehdr = false;
  bool phdrs = false;
  lexp_node *at = nullptr;
  lexp_node *flags = nullptr;
  // Collected from the right: where one is given twice the leftmost wins.
  for (auto q = qualifiers.rbegin(); q != qualifiers.rend(); ++q) {
    if (q->name == nullptr)
      at = q->value;
    else if (strcmp(q->name, "FILEHDR") == 0 && q->value == nullptr)
      filehdr = true;
    else if (strcmp(q->name, "PHDRS") == 0 && q->value == nullptr)
      phdrs = true;
    else if (strcmp(q->name, "FLAGS") == 0 && q->value != nullptr)
      flags = q->value;
    else
      error_msg(_("%X%P:%S: PHDRS syntax error at `%s'\n"), q->name);
  }
  // Freed only after the loop, which still prints the names in its messages.
  for (qualifier &q : qualifiers) free(q.name);
  lang_add_phdr(header_name, type, filehdr, phdrs, at, flags);
}

void parser::version_block() {
  expect(VERSIONK);
  // Pushed between the keyword and the '{', so that everything from the brace on is read by the
  // version rules. The pop comes after the '}' and before the next script token is read.
  lex_push_version_start_mode();
  expect('{');
  version_nodes('}');
  expect('}');
  lex_pop_mode();
}

// Reads at least one node. closing is '}' inside a linker script and 0, the end of input, for a
// version script of its own.
void parser::version_nodes(int closing) {
  do {
    version_node_rule();
  } while (peek() != closing);
}

void parser::version_node_rule() {
  char *tag = nullptr;
  if (peek() == VERS_TAG) {
    tag = value.text;
    advance();
  }
  expect('{');
  version_node *node = version_body();
  expect('}');
  version_dependency *dependencies = nullptr;
  // Only a tagged node may name the versions it depends on. After an untagged one a tag is refused
  // by the expect(';') below.
  if (tag != nullptr) {
    while (peek() == VERS_TAG) {
      dependencies = lang_add_version_dependency(dependencies, value.text);
      advance();
    }
  }
  expect(';');
  lang_record_version(tag, node, dependencies);
}

// Patterns without a label count as global. A local list may follow a labelled global list but
// cannot come before it or follow unlabelled patterns. Empty braces give a node without patterns.
version_node *parser::version_body() {
  int token = peek();
  if (token == '}') return lang_make_version_node(nullptr, nullptr);
  if (token == GLOBAL) {
    advance();
    expect(':');
    version_pattern *globals = patterns(nullptr);
    expect(';');
    version_pattern *locals = nullptr;
    if (accept(LOCAL)) {
      expect(':');
      locals = patterns(nullptr);
      expect(';');
    }
    return lang_make_version_node(globals, locals);
  }
  if (token == LOCAL) {
    advance();
    expect(':');
    version_pattern *locals = patterns(nullptr);
    expect(';');
    return lang_make_version_node(nullptr, locals);
  }
  version_pattern *globals = patterns(nullptr);
  expect(';');
  return lang_make_version_node(globals, nullptr);
}

// Items separated by ";"; the ";" after the last item belongs to the caller.
version_pattern *parser::patterns(version_pattern *list) {
  for (;;) {
    int token = peek();
    if (token == VERS_IDENTIFIER) {
      list = lang_add_version_pattern(list, value.text, version_language);
      advance();
    } else if (token == EXTERN) {
      list = extern_block(list);
    } else {
      script_parse_error("parse error");
    }
    if (peek() != ';') return list;
    advance();
    token = peek();
    if (token != VERS_IDENTIFIER && token != EXTERN) {
      // Give the ";" back to the caller.
      second = token;
      second_value = value;
      lookahead = ';';
      return list;
    }
  }
}

version_pattern *parser::extern_block(version_pattern *list) {
  expect(EXTERN);
  char *language = name();
  expect('{');
  // Saved and restored so that an extern block inside another does not change the language of the
  // patterns that follow it.
  const char *outer = version_language;
  version_language = language;
  list = patterns(list);
  version_language = outer;
  // patterns() hands back a final ';', which is optional inside an extern block.
  accept(';');
  expect('}');
  return list;
}

void parser::mri_script_file() {
  lex_push_mri_mode();
  push_context(_("MRI style script"));
  while (peek() != 0) {
    mri_command();
    // Every command, the last one included, must end in a newline. A blank line works because
    // mri_command() returns without consuming its NEWLINE.
    expect(NEWLINE);
  }
  lex_pop_mode();
  // Runs once the whole script is read and before the context is popped, so script errors raised
  // in it would still name the MRI script.
  mri_finish_script();
  pop_context();
}

// One name of EXTERN: the link keeps a copy of it.
void parser::extern_name() {
  char *symbol = name();
  script_callbacks.add_undefined(symbol);
  free(symbol);
}

// With comma_only, at least one name is needed and commas must separate them. Otherwise the list
// may be empty and blanks are enough. The strings pass to each().
void parser::mri_names(void (*each)(const char *), bool comma_only) {
  if (peek() != NAME) {
    if (comma_only) script_parse_error("parse error");
    return;
  }
  each(name());
  for (;;) {
    if (accept(',')) {
      each(name());
    } else if (!comma_only && peek() == NAME) {
      each(name());
    } else {
      return;
    }
  }
}

void parser::mri_command() {
  int token = peek();
  if (token == NEWLINE) return;
  if (token == NAME) error_msg(_("%P%F: unrecognised keyword in MRI style script '%s'\n"), value.text);
  advance();
  switch (token) {
    case CHIP:
      // MRI operands are read with exp() and not mustbe_exp(), so the MRI mode stays in force
      // throughout. The operands of CHIP are read and dropped.
      exp();
      if (accept(',')) exp();
      return;
    case LIST:
      knit_config.map_file_name = "-";
      return;
    case ORDER:
      mri_names(mri_order_command, false);
      return;
    case ENDWORD:
      return;
    case PUBLIC: {
      char *symbol = name();
      // The separator may be '=', ',' or nothing at all; ALIGN and ALIGNMOD below insist on one of
      // the two.
      if (!accept('=')) accept(',');
      mri_public_command(symbol, exp());
      return;
    }
    case FORMAT:
      mri_format_command(name());
      return;
    case SECT: {
      char *section = name();
      if (!accept(',')) accept('=');
      mri_sect_command(section, exp());
      return;
    }
    case ALIGN_K:
    case ALIGNMOD: {
      char *section = name();
      if (!accept('=')) expect(',');
      lexp_node *expression = exp();
      if (token == ALIGN_K)
        mri_align_command(section, expression);
      else
        mri_alignmod_command(section, expression);
      return;
    }
    case ABSOLUTE:
      mri_names(mri_absolute_command, true);
      return;
    case LOAD:
      mri_names(mri_load_command, true);
      return;
    case NAMEWORD: {
      char *output = name();
      mri_name_command(output);
      free(output);
      return;
    }
    case ALIAS: {
      char *alias = name();
      expect(',');
      // The second operand is a number or a name. A number is passed with a null name, and a name
      // is passed with the number 0.
      if (peek() == INT) {
        int number = static_cast<int>(value.integer);
        advance();
        mri_alias(alias, nullptr, number);
      } else {
        mri_alias(alias, name(), 0);
      }
      return;
    }
    case BASE:
      mri_base_command(exp());
      return;
    case TRUNCATE:
      if (peek() != INT) script_parse_error("parse error");
      mri_truncate_command(static_cast<int>(value.integer));
      advance();
      return;
    case CASE:
      mri_names(ignore_name, false);
      return;
    case EXTERN:
      mri_names([](const char *n) { script_callbacks.add_undefined(n); }, false);
      return;
    case START:
      use_name(set_script_entry);
      return;
    default:
      script_parse_error("parse error");
  }
}

// Handles one "name = expression" with no ';' after it. script_parse() then checks that nothing
// follows.
void parser::defsym_expression() {
  lex_push_defsym_mode();
  char *target = name();
  expect('=');
  lexp_node *source = exp();
  lex_pop_mode();
  lang_add_assignment_statement(lexp_assign('=', target, source));
}

}  // namespace

// The parser calls these without testing for null, so a replacement has to fill every slot. The
// hook for HLL is also called with null when its list is empty.
script_hooks script_callbacks = {ignore_name, ignore_name, ignore_name, default_set_output_name};

void script_parse_error(const char *message) {
  if (treating_as_script)
    error_msg(_("%P:%s: file format not recognized; treating as linker script\n"),
              script_file_name != nullptr ? script_file_name : "");
  // Beyond depth 19 the message simply leaves the context out, which also keeps the index inside
  // the array when push_context() has counted past its end.
  if (context_depth >= 1 && context_depth <= 19)
    error_msg(_("%P%F:%S: %s in %s\n"), message, error_context[context_depth - 1]);
  error_msg(_("%P%F:%S: %s\n"), message);
  // Parser functions that must return a value call this last and have no return after it, so it
  // must never come back.
  exit_after_cleanup(1);
}

// The only entry point. Each call uses a fresh parser, while the lexer modes and the error
// contexts are shared by all calls. It returns 0 or does not return.
int script_parse() {
  parser p;
  int start = p.peek();
  // The start token is dropped without reading on, so each branch can push its mode before the
  // first real token is read.
  p.advance();
  switch (start) {
    case INPUT_SCRIPT:
      p.script_file();
      break;
    case INPUT_MRI_SCRIPT:
      p.mri_script_file();
      break;
    case INPUT_VERSION_SCRIPT:
      lex_push_version_script_mode();
      push_context(_("VERSION script"));
      p.version_nodes(0);
      lex_pop_mode();
      pop_context();
      break;
    case INPUT_DEFSYM:
      p.defsym_expression();
      break;
    default:
      script_parse_error("parse error");
  }
  // Whatever the grammar, anything left over is an error. For "a = 1 2" the expression ends at the
  // 2, which is caught here.
  if (p.peek() != 0) script_parse_error("parse error");
  return 0;
}
