// Rules are matched by hand: in the current mode every rule that applies
// reports the length of the text it would match, and the longest wins, the
// earlier rule on a tie — the same choice a generated longest-match scanner
// makes.
#include "knit/knitlex.h"

#include <cstdlib>
#include <cstring>

#include "knit/knitmsg.h"
#include "knit/scanner.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "util/alloc.h"
#include "util/intl.h"

// Turns linker scripts, MRI scripts, version scripts and --defsym text into the tokens the grammar
// reads. yylex first hands out a pending pseudo token that names the kind of input, then repeats
// one cycle: match_rules measures the rules that the current mode allows, the longest match is
// consumed, and its action returns a token or drops the text. Names and numbers travel beside the
// token code in script_token_value_of. Two stacks carry the context, one of modes that callers
// push and pop around parts of the grammar, and one of inputs that end_of_input unwinds. An input
// is entered with lex_include_file or lex_include_string before yylex reads from it.
script_token_value script_token_value_of;
// A one-shot request: yylex turns it into the matching pseudo token and resets it to none before
// it reads any text.
script_input script_input_kind = SCRIPT_INPUT_NONE;
const char *script_file_name = nullptr;
// Line of the current input, counted from 1; push_include saves it and end_of_input brings it back
// for the including input.
unsigned script_line = 1;
// While true, an invalid character means that the file is no script, so it is reported as not
// recognized instead of being skipped with a message.
bool treating_as_script = false;
bool parsing_defsym = false;
const char *lex_string = nullptr;
unsigned include_depth = 0;
bool script_sysrooted = false;

namespace {

// The outermost input takes a slot too, so nine further inputs can be nested below it.
constexpr unsigned MAX_INCLUDE_DEPTH = 10;
constexpr unsigned MAX_MODE_DEPTH = 20;

// Three parallel arrays indexed by include_depth at the time of the push. Slot i holds the name of
// the input being entered, but the line and the buffer of the one being left, which is why
// end_of_input reads the name from one slot lower than the other two.
const char *include_names[MAX_INCLUDE_DEPTH];
unsigned include_lines[MAX_INCLUDE_DEPTH];
yy_buffer *include_buffers[MAX_INCLUDE_DEPTH];

// The odd encoding keeps 0 free for "no mode chosen yet": mode 0 is stored as 1, mode 1 as 3, mode
// 2 as 5.
int mode_word = 0;  // 1 + 2 x the mode; 0 before the first token
int mode_stack[MAX_MODE_DEPTH];
unsigned mode_top = 0;
// Braces open inside a version node, not counting the node's own; it falls to -1 when the node
// itself closes.
int version_brace_depth = 0;
bool first_call = true;

// Undoes 1 + 2 x mode: a word of 5 gives (5 - 1) / 2 = 2.
lex_mode current_mode() { return static_cast<lex_mode>((mode_word - 1) / 2); }
// Replaces the mode without touching the stack, so a later lex_pop_mode still returns to the mode
// saved by the last push.
void begin_mode(lex_mode mode) { mode_word = 1 + 2 * mode; }

// Depth is counted even when the array is full, so that pushes and pops stay paired; an entry
// beyond the twentieth is not stored, and its pop leaves the mode as it is.
void push_mode(lex_mode mode) {
  if (mode_top < MAX_MODE_DEPTH) mode_stack[mode_top] = mode_word;
  ++mode_top;
  begin_mode(mode);
}

// Mode sets by letter: S, E, SE, D, M.
enum : unsigned {
  IN_S = 1u << MODE_SCRIPT,
  IN_E = 1u << MODE_EXPRESSION,
  IN_SE = 1u << MODE_SCRIPT_EXPRESSION,
  IN_D = 1u << MODE_DEFSYM,
  IN_M = 1u << MODE_MRI,
  IN_VS = 1u << MODE_VERSION_START,
  IN_VF = 1u << MODE_VERSION_SCRIPT,
  IN_VN = 1u << MODE_VERSION_NODE,
};

// Tests whether the current mode is one of a set, given as the IN_ bits ORed together.
bool in(unsigned set) { return (set & (1u << current_mode())) != 0; }

// `modes` limits where the spelling is reserved; in any other mode the same text is left to the
// name rules.
struct keyword {
  const char *spelling;
  int token;
  unsigned modes;
};

// Matched as prefixes and offered before the name rules: MEMORY alone ties with the name rule and
// wins, while MEMORY2 is one character longer as a name and stays a name. MAX, MIN and ASSERT lack
// IN_S, so in script mode they are ordinary names.
constexpr keyword script_keywords[] = {
    {"MEMORY",                    MEMORY,                    IN_S | IN_SE},
    {"ORIGIN",                    ORIGIN,                    IN_S | IN_SE},
    {"o",                         ORIGIN,                    IN_S | IN_SE},
    {"org",                       ORIGIN,                    IN_S | IN_SE},
    {"LENGTH",                    LENGTH,                    IN_S | IN_SE},
    {"l",                         LENGTH,                    IN_S | IN_SE},
    {"len",                       LENGTH,                    IN_S | IN_SE},
    {"VERSION",                   VERSIONK,                  IN_S | IN_SE},
    {"BLOCK",                     BLOCK,                     IN_S | IN_E | IN_SE},
    {"BIND",                      BIND,                      IN_S | IN_E | IN_SE},
    {"ALIGN",                     ALIGN_K,                   IN_S | IN_E | IN_SE},
    {"DATA_SEGMENT_ALIGN",        DATA_SEGMENT_ALIGN,        IN_S | IN_E | IN_SE},
    {"DATA_SEGMENT_END",          DATA_SEGMENT_END,          IN_S | IN_E | IN_SE},
    {"ADDR",                      ADDR,                      IN_S | IN_E | IN_SE},
    {"LOADADDR",                  LOADADDR,                  IN_S | IN_E | IN_SE},
    {"MAX",                       MAX_K,                     IN_E | IN_SE},
    {"MIN",                       MIN_K,                     IN_E | IN_SE},
    {"ASSERT",                    ASSERT_K,                  IN_E | IN_SE},
    {"ENTRY",                     ENTRY,                     IN_S | IN_SE},
    {"EXTERN",                    EXTERN,                    IN_S | IN_SE | IN_M},
    {"NEXT",                      NEXT,                      IN_S | IN_E | IN_SE},
    {"SIZEOF_HEADERS",            SIZEOF_HEADERS,            IN_S | IN_E | IN_SE},
    {"sizeof_headers",            SIZEOF_HEADERS,            IN_S | IN_E | IN_SE},
    {"MAP",                       MAP,                       IN_S | IN_SE},
    {"SIZEOF",                    SIZEOF,                    IN_S | IN_E | IN_SE},
    {"TARGET",                    TARGET_K,                  IN_S | IN_SE},
    {"SEARCH_DIR",                SEARCH_DIR,                IN_S | IN_SE},
    {"OUTPUT",                    OUTPUT,                    IN_S | IN_SE},
    {"INPUT",                     INPUT,                     IN_S | IN_SE},
    {"GROUP",                     GROUP,                     IN_S | IN_E | IN_SE},
    {"DEFINED",                   DEFINED,                   IN_S | IN_E | IN_SE},
    {"CREATE_OBJECT_SYMBOLS",     CREATE_OBJECT_SYMBOLS,     IN_S | IN_SE},
    {"CONSTRUCTORS",              CONSTRUCTORS,              IN_S | IN_SE},
    {"FORCE_COMMON_ALLOCATION",   FORCE_COMMON_ALLOCATION,   IN_S | IN_SE},
    {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, IN_S | IN_SE},
    {"SECTIONS",                  SECTIONS,                  IN_S | IN_SE},
    {"FILL",                      FILL,                      IN_S | IN_SE},
    {"STARTUP",                   STARTUP,                   IN_S | IN_SE},
    {"OUTPUT_FORMAT",             OUTPUT_FORMAT,             IN_S | IN_SE},
    {"OUTPUT_ARCH",               OUTPUT_ARCH,               IN_S | IN_SE},
    {"HLL",                       HLL,                       IN_S | IN_SE},
    {"SYSLIB",                    SYSLIB,                    IN_S | IN_SE},
    {"FLOAT",                     FLOAT,                     IN_S | IN_SE},
    {"NOFLOAT",                   NOFLOAT,                   IN_S | IN_SE},
    {"QUAD",                      QUAD,                      IN_S | IN_SE},
    {"SQUAD",                     SQUAD,                     IN_S | IN_SE},
    {"LONG",                      LONG,                      IN_S | IN_SE},
    {"SHORT",                     SHORT,                     IN_S | IN_SE},
    {"BYTE",                      BYTE,                      IN_S | IN_SE},
    {"NOCROSSREFS",               NOCROSSREFS,               IN_S | IN_E | IN_SE},
    {"OVERLAY",                   OVERLAY,                   IN_S | IN_E | IN_SE},
    {"SORT",                      SORT,                      IN_S | IN_SE},
    {"NOLOAD",                    NOLOAD,                    IN_S | IN_E | IN_SE},
    {"DSECT",                     DSECT,                     IN_S | IN_E | IN_SE},
    {"COPY",                      COPY,                      IN_S | IN_E | IN_SE},
    {"INFO",                      INFO,                      IN_S | IN_E | IN_SE},
    {"INCLUDE",                   INCLUDE,                   IN_S | IN_SE},
    {"PHDRS",                     PHDRS,                     IN_S | IN_SE},
    {"AT",                        AT,                        IN_S | IN_E | IN_SE},
    {"PROVIDE",                   PROVIDE,                   IN_S | IN_E | IN_SE},
    {"KEEP",                      KEEP,                      IN_S | IN_E | IN_SE},
    {"EXCLUDE_FILE",              EXCLUDE_FILE,              IN_S | IN_E | IN_SE},
    {"ABSOLUTE",                  ABSOLUTE,                  IN_S | IN_E | IN_SE | IN_M},
    {"absolute",                  ABSOLUTE,                  IN_S | IN_E | IN_SE | IN_M},
};

// MRI keywords: each in exactly its upper-case or its lower-case spelling.
constexpr keyword mri_keywords[] = {
    {"END",      ENDWORD,  IN_M},
    {"ALIGNMOD", ALIGNMOD, IN_M},
    {"ALIGN",    ALIGN_K,  IN_M},
    {"CHIP",     CHIP,     IN_M},
    {"BASE",     BASE,     IN_M},
    {"ALIAS",    ALIAS,    IN_M},
    {"TRUNCATE", TRUNCATE, IN_M},
    {"LOAD",     LOAD,     IN_M},
    {"PUBLIC",   PUBLIC,   IN_M},
    {"ORDER",    ORDER,    IN_M},
    {"NAME",     NAMEWORD, IN_M},
    {"FORMAT",   FORMAT,   IN_M},
    {"CASE",     CASE,     IN_M},
    {"EXTERN",   EXTERN,   IN_M},
    {"START",    START,    IN_M},
    {"SECT",     SECT,     IN_M},
    {"ABSOLUTE", ABSOLUTE, IN_M},
    {"LIST",     LIST,     IN_M},
};

struct operator_row {
  const char *spelling;
  int token;
};

// The order of rows does not decide between spellings of different length, since offer keeps the
// longest: for "<<=" the rows of 3, 2 and 1 characters all match and LSHIFTEQ wins.
constexpr operator_row operators[] = {
    {"<<=", LSHIFTEQ},
    {">>=", RSHIFTEQ},
    {"||",  OROR},
    {"==",  EQ},
    {"!=",  NE},
    {">=",  GE},
    {"<=",  LE},
    {"<<",  LSHIFT},
    {">>",  RSHIFT},
    {"+=",  PLUSEQ},
    {"-=",  MINUSEQ},
    {"*=",  MULTEQ},
    {"/=",  DIVEQ},
    {"&=",  ANDEQ},
    {"|=",  OREQ},
    {"&&",  ANDAND},
    {">",   '>'},
    {",",   ','},
    {"&",   '&'},
    {"|",   '|'},
    {"~",   '~'},
    {"!",   '!'},
    {"?",   '?'},
    {"*",   '*'},
    {"+",   '+'},
    {"-",   '-'},
    {"/",   '/'},
    {"%",   '%'},
    {"<",   '<'},
    {"=",   '='},
    {"}",   '}'},
    {"{",   '{'},
    {")",   ')'},
    {"(",   '('},
    {":",   ':'},
    {";",   ';'},
    {"]",   ']'},
    {"[",   '['},
};

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The c > 0 test matters twice: strchr would find the terminating zero for c == 0, and the end of
// input is a negative value.
bool one_of(int c, const char *set) { return c > 0 && strchr(set, c) != nullptr; }

// Contains "=", "+", "," and "*", so in script mode "a=b" without blanks is a single name, and so
// is "*.o".
bool script_more(int c) { return is_letter(c) || is_digit(c) || one_of(c, "$*+,-./:=?[\\]_~"); }
// Characters that may stand alone as a script name. "l" and "o" are left out because they are
// keywords for LENGTH and ORIGIN, and a lone "*" or "=" is left to the operators.
bool script_single(int c) { return (is_letter(c) && c != 'l' && c != 'o') || one_of(c, "$.\\_"); }
bool expr_first(int c) { return is_letter(c) || one_of(c, "$./\\_~"); }
bool expr_single(int c) { return is_letter(c) || one_of(c, "$.\\_"); }
// Unlike script_more it lacks "*" and "?", so "a*b" in an expression is a name, an operator and a
// name.
bool expr_more(int c) { return is_letter(c) || is_digit(c) || one_of(c, "$+,-./:=[\\]_~"); }
bool mri_first(int c) { return is_letter(c) || one_of(c, "$./\\_~"); }
bool mri_more(int c) { return is_letter(c) || is_digit(c) || one_of(c, "$+-./:[\\]_~"); }
bool defsym_first(int c) { return is_letter(c) || one_of(c, "$./\\_~"); }
bool defsym_more(int c) { return is_letter(c) || is_digit(c) || one_of(c, "$./\\_~"); }
bool tag_first(int c) { return is_letter(c) || one_of(c, "$._"); }
bool tag_more(int c) { return is_letter(c) || is_digit(c) || one_of(c, "._"); }
// Has no digits, so a version identifier cannot begin with one; match_rules admits them from the
// second character on.
bool identifier_char(int c) { return is_letter(c) || one_of(c, "!$*-.?[]^_"); }

// Returns the index of the first character at or after `from` that is not a member, or `from`
// itself if there is none. It stops at the end of input because the predicates reject negative
// values.
size_t run(size_t from, bool (*member)(int)) {
  size_t n = from;
  while (member(yy_peek(n))) ++n;
  return n;
}

// A prefix test only: it does not ask whether the word ends there. The longest-match rule settles
// that.
bool text_at(const char *text) {
  for (size_t i = 0; text[i] != '\0'; ++i)
    if (yy_peek(i) != static_cast<unsigned char>(text[i])) return false;
  return true;
}

// Length of a name, or 0 for no match. With `single` given, a name of one character must pass that
// test too: in an expression "/" alone gives 0 and remains the division operator, while "/a" is a
// name of 2.
size_t name_length(bool (*first)(int), bool (*more)(int), bool (*single)(int)) {
  if (!first(yy_peek(0))) return 0;
  size_t n = run(1, more);
  if (n == 1 && single != nullptr && !single(yy_peek(0))) return 0;
  return n;
}

// Has no separate test for the first character, so a script name may start with a digit or "*".
// Purely numeric text also matches, but number_length is offered earlier and wins the tie: "12" is
// a number, "12a" a name.
size_t script_name_length() {
  size_t n = run(0, script_more);
  if (n == 1 && !script_single(yy_peek(0))) return 0;
  return n;
}

// "$" and hexadecimal digits, "0x" and hexadecimal digits, or decimal
// digits, then an optional K or M.
size_t number_length() {
  // "0x" counts as a prefix only if a hexadecimal digit follows; otherwise just the "0" matches
  // here.
  size_t n = 0;
  if (yy_peek(0) == '$') {
    n = run(1, is_hex);
    if (n == 1) return 0;
  } else if (yy_peek(0) == '0' && (yy_peek(1) == 'x' || yy_peek(1) == 'X') && is_hex(yy_peek(2))) {
    n = run(2, is_hex);
  } else {
    n = run(0, is_digit);
    if (n == 0) return 0;
  }
  if (one_of(yy_peek(n), "KkMm")) ++n;
  return n;
}

// The same digits as number_length but without a suffix. As it is offered first, it takes "$10" on
// a tie, while "$10K" is one longer as a number and goes to number_token.
size_t dollar_hex_length() {
  if (yy_peek(0) != '$') return 0;
  size_t n = run(1, is_hex);
  return n == 1 ? 0 : n;
}

// Hexadecimal digits, then a radix letter; B and D are digits themselves, so
// the longest match may end at an earlier B or D.
size_t radix_number_length() {
  // For "12H" the run stops at H and the result is 3. For "1010B" the run swallows the B, nothing
  // suitable follows, and the backward search finds B at index 4 and returns 5. The search stops
  // at index 1 because at least one digit must come before the letter.
  size_t n = run(0, is_hex);
  if (n == 0) return 0;
  if (one_of(yy_peek(n), "BbDdHhOoXx")) return n + 1;
  for (size_t i = n - 1; i >= 1; --i)
    if (one_of(yy_peek(i), "BbDd")) return i + 1;
  return 0;
}

// Index of the newline, or of the end of input; the newline is not included, so the caller decides
// whether to consume it.
size_t rest_of_line(size_t from) {
  size_t n = from;
  for (int c = yy_peek(n); c >= 0 && c != '\n'; c = yy_peek(++n)) {
  }
  return n;
}

size_t blank_length() {
  size_t n = 0;
  while (one_of(yy_peek(n), " \t\r")) ++n;
  return n;
}

// Length including both quotes; the text may span lines and has no escapes. Without a closing
// quote the result is 0, and the opening quote falls to the invalid-character rule.
size_t quoted_length() {
  if (yy_peek(0) != '"') return 0;
  size_t n = 1;
  for (int c = yy_peek(n); c >= 0; c = yy_peek(++n))
    if (c == '"') return n + 1;
  return 0;
}

// What yylex does with the chosen text. Several rules may share an action, as the name rules of
// the different modes do with RULE_NAME.
enum rule_action : int {
  RULE_NONE,
  RULE_COMMENT,
  RULE_TOKEN,  // a token carrying its own code
  RULE_DOLLAR_HEX,
  RULE_RADIX_NUMBER,
  RULE_NUMBER,
  RULE_MRI_COMMENT_LINE,
  RULE_MRI_NEWLINE,
  RULE_LINE_COMMENT,
  RULE_NAME,
  RULE_LNAME,
  RULE_SCRIPT_NAME,
  RULE_QUOTED,
  RULE_NEWLINE,
  RULE_BLANKS,
  RULE_VERSION_KEYWORD,
  RULE_VERSION_IDENTIFIER,
  RULE_VERSION_TAG,
  RULE_VERSION_START_BRACE,
  RULE_VERSION_SCRIPT_OPEN,
  RULE_VERSION_NODE_OPEN,
  RULE_VERSION_NODE_CLOSE,
  RULE_INVALID_SCRIPT,
  RULE_INVALID_EXPRESSION,
  RULE_ECHO,
};

// A length of 0 means that nothing has matched yet; `token` is used by the actions that return a
// fixed code.
struct match {
  size_t length = 0;
  rule_action action = RULE_NONE;
  int token = 0;
};

// Rules are offered in priority order; only a strictly longer text replaces
// the one chosen so far.
void offer(match &best, size_t length, rule_action action, int token = 0) {
  // Being strict, the comparison also discards a length of 0, so the measuring functions can
  // report "no match" without a separate flag.
  if (length > best.length) best = match{length, action, token};
}

void offer_keywords(match &best, const keyword *table, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (in(table[i].modes) && text_at(table[i].spelling))
      offer(best, strlen(table[i].spelling), RULE_TOKEN, table[i].token);
}

// Builds the lower-case spelling of each row and accepts either one; a mixed form such as "Align"
// matches neither and becomes a name.
void offer_mri_keywords(match &best) {
  for (const keyword &row : mri_keywords) {
    // Must hold the longest spelling and its terminator, which the loop copies as well; the
    // longest rows now have 8 characters. Enlarge it before adding a keyword of 16 or more.
    char lower[16];
    size_t length = strlen(row.spelling);
    for (size_t i = 0; i <= length; ++i)
      lower[i] = static_cast<char>(row.spelling[i] >= 'A' && row.spelling[i] <= 'Z'
                                       ? row.spelling[i] - 'A' + 'a'
                                       : row.spelling[i]);
    bool upper_match = text_at(row.spelling);
    if (!upper_match && !text_at(lower)) continue;
    // LIST takes the rest of its line into the token, so that text never reaches the grammar.
    if (row.token == LIST) length = rest_of_line(length);
    offer(best, length, RULE_TOKEN, row.token);
  }
}

// The sequence of offers is the priority on ties, so moving one can change which token a text
// becomes. Numbers, operators and keywords have to stay ahead of the name and script-name rules,
// which can match the same characters at the same length.
match match_rules() {
  match best;
  int c = yy_peek(0);
  if (in(IN_S | IN_E | IN_SE | IN_VS | IN_VF | IN_VN) && c == '/' && yy_peek(1) == '*')
    offer(best, 2, RULE_COMMENT);
  if (in(IN_D)) {
    if (c == '-') offer(best, 1, RULE_TOKEN, '-');
    if (c == '+') offer(best, 1, RULE_TOKEN, '+');
    offer(best, name_length(defsym_first, defsym_more, nullptr), RULE_NAME);
    if (c == '=') offer(best, 1, RULE_TOKEN, '=');
  }
  if (in(IN_E | IN_M)) {
    offer(best, dollar_hex_length(), RULE_DOLLAR_HEX);
    offer(best, radix_number_length(), RULE_RADIX_NUMBER);
  }
  if (in(IN_S | IN_E | IN_SE | IN_D | IN_M)) offer(best, number_length(), RULE_NUMBER);
  if (in(IN_S | IN_E | IN_SE | IN_M))
    for (const operator_row &row : operators)
      if (text_at(row.spelling)) offer(best, strlen(row.spelling), RULE_TOKEN, row.token);
  offer_keywords(best, script_keywords, sizeof script_keywords / sizeof script_keywords[0]);
  if (in(IN_M)) {
    if (c == '#') {
      size_t n = rest_of_line(1);
      // The comment includes its newline, so a line of this kind yields no NEWLINE token and yylex
      // counts the line itself.
      if (yy_peek(n) == '\n') offer(best, n + 1, RULE_MRI_COMMENT_LINE);
    }
    if (c == '\n') offer(best, 1, RULE_MRI_NEWLINE);
    if (c == '*' || c == ';') {
      size_t n = rest_of_line(1);
      // A lone "*" or ";" before the newline is not a comment and stays an operator token.
      if (n >= 2) offer(best, n, RULE_LINE_COMMENT);
    }
    offer_mri_keywords(best);
    offer(best, name_length(mri_first, mri_more, nullptr), RULE_NAME);
  }
  if (in(IN_E | IN_SE)) {
    offer(best, name_length(expr_first, expr_more, expr_single), RULE_NAME);
    if (c == '-' && yy_peek(1) == 'l') {
      size_t n = run(2, expr_more);
      // "-l" with nothing after it is not a library name; it is then read as "-" and whatever "l"
      // is in the mode.
      if (n > 2) offer(best, n, RULE_LNAME);
    }
  }
  if (in(IN_S)) offer(best, script_name_length(), RULE_SCRIPT_NAME);
  if (in(IN_S | IN_E | IN_SE | IN_VN)) offer(best, quoted_length(), RULE_QUOTED);
  if (in(IN_S | IN_E | IN_SE) && c == '\n') offer(best, 1, RULE_NEWLINE);
  if (in(IN_S | IN_E | IN_SE | IN_M)) offer(best, blank_length(), RULE_BLANKS);
  if (in(IN_VF | IN_VN) && one_of(c, ",:;")) offer(best, 1, RULE_TOKEN, c);
  if (in(IN_VN)) {
    // Offered before the identifier rule: "global" ties at 6 and is the keyword, "globals" is an
    // identifier of 7.
    static constexpr operator_row version_keywords[] = {
        {"global", GLOBAL}, {"local", LOCAL}, {"extern", EXTERN}};
    for (const operator_row &row : version_keywords)
      if (text_at(row.spelling)) offer(best, strlen(row.spelling), RULE_VERSION_KEYWORD, row.token);
    if (identifier_char(c)) offer(best, run(1, [](int d) { return identifier_char(d) || is_digit(d); }),
                                  RULE_VERSION_IDENTIFIER);
  }
  if (in(IN_VF) && tag_first(c)) offer(best, run(1, tag_more), RULE_VERSION_TAG);
  if (c == '{') {
    if (in(IN_VS)) offer(best, 1, RULE_VERSION_START_BRACE);
    if (in(IN_VF)) offer(best, 1, RULE_VERSION_SCRIPT_OPEN);
    if (in(IN_VN)) offer(best, 1, RULE_VERSION_NODE_OPEN);
  }
  if (c == '}') {
    if (in(IN_VF)) offer(best, 1, RULE_TOKEN, '}');
    if (in(IN_VN)) offer(best, 1, RULE_VERSION_NODE_CLOSE);
  }
  if (in(IN_VS | IN_VF | IN_VN)) {
    if (c == '\n') offer(best, 1, RULE_NEWLINE);
    // Stops before the newline, which is then matched on its own and counted.
    if (c == '#') offer(best, rest_of_line(1), RULE_LINE_COMMENT);
    offer(best, blank_length(), RULE_BLANKS);
  }
  if (c != '\n') {
    // One character long and offered late, so it applies only where no other rule matched.
    if (in(IN_S | IN_M | IN_VS | IN_VF | IN_VN)) offer(best, 1, RULE_INVALID_SCRIPT);
    if (in(IN_E | IN_SE | IN_D)) offer(best, 1, RULE_INVALID_EXPRESSION);
  }
  // Guarantees a length of at least 1, without which yylex would not advance. In practice it
  // catches a newline in defsym mode, the one case the rules above leave open.
  offer(best, 1, RULE_ECHO);
  return best;
}

// A fresh copy that nothing here frees; it belongs to whoever receives the token.
char *token_copy() { return strdup_or_die(yy_get_text()); }

uint32_t read_number(const char *text, int base) {
  return tarn_parse_address(text, nullptr, base);
}

// Reads the digits first and applies the suffix afterwards: "4K" gives 4 x 1024 = 4096 and "$10K"
// gives 16 x 1024 = 16384. The product is 32-bit unsigned arithmetic and wraps modulo 2^32.
int number_token() {
  const char *text = yy_get_text();
  size_t length = yy_get_length();
  // Cleared first because the value is shared between tokens; without this a number could carry
  // the digits of an earlier one.
  script_token_value_of.big_number = nullptr;
  int base = 0;
  const char *digits = text;
  if (*digits == '$') {
    base = 16;
    ++digits;
  }
  uint32_t value = read_number(digits, base);
  char last = text[length - 1];
  if (last == 'M' || last == 'm') {
    value *= 1048576u;
  } else if (last == 'K' || last == 'k') {
    value *= 1024u;
  } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Keeps the digits after "0x" as text beside the 32-bit value, so digits that do not fit are
    // still available. A number with a K or M suffix does not get this copy.
    script_token_value_of.big_number = strdup_or_die(text + 2);
  }
  script_token_value_of.integer = value;
  return INT;
}

// The last letter picks the base: "1010B" is read in base 2 as 10, "17O" in base 8 as 15, "1FH" in
// base 16 as 31; D, like anything else, means decimal.
int radix_token() {
  const char *text = yy_get_text();
  int base = 10;
  switch (text[yy_get_length() - 1]) {
    case 'B': case 'b': base = 2; break;
    case 'O': case 'o': base = 8; break;
    case 'H': case 'h': case 'X': case 'x': base = 16; break;
    default: base = 10; break;
  }
  script_token_value_of.integer = read_number(text, base);
  script_token_value_of.big_number = nullptr;
  return INT;
}

// The end of an input: back to the one that included it.
int end_of_input() {
  yy_input_end();
  if (include_depth > 0) --include_depth;
  // The outermost input has ended: 0 tells the parser that there is no more text, whereas the end
  // of a nested input returns END and scanning goes on in the outer one.
  if (include_depth == 0) {
    // A text in memory (a --defsym) is read once: its buffer goes with it,
    // where a file's stays for what reads on from the same stream.
    yy_buffer *finished = yy_current_buffer();
    if (finished != nullptr && finished->stream == nullptr) yy_free_buffer(finished);
    return 0;
  }
  // The finished buffer is remembered before the switch changes the current one, and freed only
  // after it is no longer current.
  yy_buffer *finished = yy_current_buffer();
  yy_switch_buffer(include_buffers[include_depth]);
  yy_free_buffer(finished);
  // With two inputs open, include_depth is now 1: name slot 0 holds the outer input's name, while
  // line slot 1 holds the line at which the inner one was entered.
  script_file_name = include_names[include_depth - 1];
  script_line = include_lines[include_depth];
  return END;
}

// Has no bounds check, so callers test include_depth first. It must run before the switch to the
// new buffer, since it records the current buffer as the one to return to. The name is stored as a
// pointer and must stay valid while the input is open.
void push_include(const char *name) {
  include_names[include_depth] = name;
  include_lines[include_depth] = script_line;
  include_buffers[include_depth] = yy_current_buffer();
  ++include_depth;
  script_line = 1;
}

// Runs on each call of yylex that scans text, not just the first, because a mode popped back to 0
// must be set again; only the default buffer over the input stream is tied to first_call.
void first_call_setup() {
  if (mode_word == 0) mode_word = 1;
  if (yy_get_input() == nullptr) yy_set_input(stdin);
  if (yy_get_output() == nullptr) yy_set_output(stdout);
  yy_set_input_hook(lex_read_input);
  if (first_call && yy_current_buffer() == nullptr) {
    yy_grow_buffer_stack();
    yy_switch_buffer(yy_create_buffer(yy_get_input(), YY_BUFFER_SIZE));
  }
  first_call = false;
}

}  // namespace

int yylex() {
  if (script_input_kind != SCRIPT_INPUT_NONE) {
    // Indexed by the script_input value, so the order must follow that enumeration; slot 0 stands
    // for "none" and is not used.
    static constexpr int pseudo_tokens[] = {0, INPUT_SCRIPT, INPUT_MRI_SCRIPT,
                                            INPUT_VERSION_SCRIPT, INPUT_DEFSYM};
    int kind = script_input_kind;
    script_input_kind = SCRIPT_INPUT_NONE;
    // Checked before it serves as an index into the five-entry table.
    if (kind < 1 || kind > 4) _tarn_fatal_internal_error("knitlex", __LINE__, __func__);
    return pseudo_tokens[kind];
  }
  first_call_setup();
  for (;;) {
    yy_begin_token();
    // Tested before matching, because the fallback rule would otherwise claim one character where
    // there is none.
    if (yy_peek(0) < 0) return end_of_input();
    match chosen = match_rules();
    // A script name that begins a comment keeps only the comment's opening.
    if (chosen.action == RULE_SCRIPT_NAME && yy_peek(0) == '/' && yy_peek(1) == '*')
      chosen = match{2, RULE_COMMENT, 0};
    yy_take(chosen.length);
    const char *text = yy_get_text();
    switch (chosen.action) {
      case RULE_COMMENT:
        lex_skip_comment();
        break;
      case RULE_TOKEN:
      case RULE_VERSION_KEYWORD:
        script_token_value_of.integer = static_cast<uint32_t>(chosen.token);
        return chosen.token;
      case RULE_DOLLAR_HEX:
        script_token_value_of.integer = read_number(text + 1, 16);
        script_token_value_of.big_number = nullptr;
        return INT;
      case RULE_RADIX_NUMBER:
        return radix_token();
      case RULE_NUMBER:
        return number_token();
      case RULE_MRI_COMMENT_LINE:
        ++script_line;
        break;
      case RULE_MRI_NEWLINE:
        ++script_line;
        script_token_value_of.integer = NEWLINE;
        return NEWLINE;
      case RULE_LINE_COMMENT:
      case RULE_BLANKS:
        break;
      case RULE_NAME:
      case RULE_SCRIPT_NAME:
        script_token_value_of.text = token_copy();
        return NAME;
      case RULE_LNAME:
        // Skips the "-l": "-lfoo" yields "foo".
        script_token_value_of.text = strdup_or_die(text + 2);
        return LNAME;
      case RULE_QUOTED: {
        script_token_value_of.text = strdup_or_die(text + 1);
        // The copy already lacks the opening quote, so the closing one sits at length - 2: for
        // "ab" in quotes the length is 4 and index 2 is overwritten. Empty quotes have length 2
        // and give an empty string.
        script_token_value_of.text[chosen.length - 2] = '\0';
        return NAME;
      }
      case RULE_NEWLINE:
        ++script_line;
        break;
      case RULE_VERSION_IDENTIFIER:
        script_token_value_of.text = token_copy();
        return VERS_IDENTIFIER;
      case RULE_VERSION_TAG:
        script_token_value_of.text = token_copy();
        return VERS_TAG;
      case RULE_VERSION_START_BRACE:
        // The opening brace of a whole version script; from here on tags and node braces are
        // recognized.
        begin_mode(MODE_VERSION_SCRIPT);
        return '{';
      case RULE_VERSION_SCRIPT_OPEN:
        begin_mode(MODE_VERSION_NODE);
        version_brace_depth = 0;
        return '{';
      case RULE_VERSION_NODE_OPEN:
        ++version_brace_depth;
        return '{';
      case RULE_VERSION_NODE_CLOSE:
        // For a node that holds an extern block the depth goes 0, 1 at the inner brace, 0 at its
        // close and -1 at the node's own close, which returns to the mode where tags are read.
        if (--version_brace_depth < 0) begin_mode(MODE_VERSION_SCRIPT);
        return '}';
      case RULE_INVALID_SCRIPT:
        lex_report_invalid_char(" in script", text);
        break;
      case RULE_INVALID_EXPRESSION:
        lex_report_invalid_char(" in expression", text);
        break;
      case RULE_ECHO:
      case RULE_NONE:
        fwrite(text, 1, chosen.length, yy_get_output());
        break;
    }
  }
}

// Makes the stream the current input; the text after the including point is read once this one
// ends. The depth is tested before push_include writes to its arrays.
void lex_include_file(FILE *stream, const char *name) {
  if (include_depth >= MAX_INCLUDE_DEPTH) error_msg(_("%F:includes nested too deeply\n"));
  yy_set_input_hook(lex_read_input);
  push_include(name);
  yy_set_input(stream);
  yy_switch_buffer(yy_create_buffer(stream, YY_BUFFER_SIZE));
}

// Like lex_include_file, but for text in memory. The buffer has no stream, which is how
// lex_read_input knows that there is nothing to refill and end_of_input that the buffer can be
// freed.
void lex_include_string(const char *text) {
  // Stops a later yylex from opening a buffer over the default input when no buffer is current.
  first_call = false;
  if (include_depth >= MAX_INCLUDE_DEPTH) error_msg(_("%F: macros nested too deeply\n"));
  push_include("redirect");
  // The pointer itself is kept, so the text must live as long as messages may show it.
  lex_string = text;  // "%S" shows it while a --defsym text is parsed
  yy_set_input_hook(lex_read_input);
  yy_switch_buffer(yy_make_string_buffer(text, strlen(text)));
}

void lex_push_script_mode() { push_mode(MODE_SCRIPT); }
void lex_push_expression_mode() { push_mode(MODE_EXPRESSION); }
void lex_push_script_expression_mode() { push_mode(MODE_SCRIPT_EXPRESSION); }
void lex_push_defsym_mode() { push_mode(MODE_DEFSYM); }
void lex_push_mri_mode() { push_mode(MODE_MRI); }
void lex_push_version_start_mode() { push_mode(MODE_VERSION_START); }
void lex_push_version_script_mode() { push_mode(MODE_VERSION_SCRIPT); }

// An unmatched pop is ignored. Returning to the word 0 is allowed, and yylex or lex_current_mode
// then treats it as no mode chosen.
void lex_pop_mode() {
  if (mode_top == 0) return;
  --mode_top;
  if (mode_top < MAX_MODE_DEPTH) mode_word = mode_stack[mode_top];
}

lex_mode lex_current_mode() { return mode_word == 0 ? MODE_SCRIPT : current_mode(); }

void lex_skip_comment() {
  for (;;) {
    int c = yy_next_char();
    while (c != '*' && c >= 0) {
      if (c == '\n') ++script_line;
      c = yy_next_char();
    }
    if (c < 0) error_msg(_("%F%P: EOF in comment\n"));
    while (c == '*') c = yy_next_char();
    if (c == '/') return;
    // A newline right after a star was already read by the star loop, so it has to be counted
    // here; the next round starts with a new character.
    if (c == '\n') ++script_line;
    if (c < 0) error_msg(_("%F%P: EOF in comment\n"));
  }
}

// Normally reports the character and lets yylex go on past it; while a file is only being tried as
// a script, it reports the whole file instead.
void lex_report_invalid_char(const char *where, const char *text) {
  if (treating_as_script) {
    tarn_record_error(TARN_ERR_NOT_RECOGNIZED);
    error_msg(_("%F%s: file not recognized: %E\n"), script_file_name != nullptr ? script_file_name : "");
  }
  // Unsigned so that a byte such as 0xff is shown as \377 and not as a sign-extended value.
  unsigned char c = static_cast<unsigned char>(*text);
  char shown[8];
  if (c >= 0x20 && c < 0x7f)
    snprintf(shown, sizeof shown, "%c", c);
  else
    snprintf(shown, sizeof shown, "\\%03o", c);
  error_msg(_("%P:%S: ignoring invalid character `%s'%s\n"), shown, where);
}

// The refill hook of the scanner. It leaves a count of 0 when there is no stream, as for text in
// memory, and at the end of a file.
void lex_read_input(char *buffer, size_t *count, size_t maximum) {
  *count = 0;
  yy_buffer *current = yy_current_buffer();
  FILE *stream = yy_get_input();
  if (current == nullptr || current->stream == nullptr || stream == nullptr) return;
  *count = fread(buffer, 1, maximum, current->stream);
  // A short read is normal at the end of a file, so ferror tells a real failure from that.
  if (*count < maximum && ferror(current->stream)) error_msg(_("%F%P: read in flex scanner failed\n"));
}

// Forgets nested inputs and saved modes at once and goes back to script mode; it does not free
// buffers or reset script_line.
void lex_reset() {
  include_depth = 0;
  mode_top = 0;
  mode_word = 1 + 2 * MODE_SCRIPT;
  script_input_kind = SCRIPT_INPUT_NONE;
  treating_as_script = false;
}
