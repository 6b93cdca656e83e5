#include "util/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

int arg_index = 1;
char *opt_argument = nullptr;
int opt_print_errors = 1;
int opt_failed_char = '?';

namespace {

enum class ordering { require_order, permute, return_in_order };

struct scanner_state {
  const char *rest;  // the rest of the word being scanned, or null
  ordering order;
  int first_nonoption;
  int last_nonoption;
  bool posixly_correct;
  bool initialized;
};

scanner_state scanner;

// The options of one call, so that the steps below need not pass them on.
struct scan {
  int argc;
  char **argv;
  const char *shortopts;  // after any leading "+" or "-"
  const long_option *longopts;
  int *longindex;
  bool long_only;

  int missing_argument_code() const { return shortopts[0] == ':' ? ':' : '?'; }
  const char *program() const { return argv[0]; }
};

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  if (!opt_print_errors) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

bool is_nonoption(const char *word) { return word[0] != '-' || word[1] == '\0'; }

// ':' and ';' only mark arguments in the short-option string.
bool is_short_option(const scan &s, char c) {
  return c != '\0' && c != ':' && c != ';' && strchr(s.shortopts, c) != nullptr;
}

void initialize(const char *shortopts) {
  scanner.first_nonoption = scanner.last_nonoption = arg_index;
  scanner.rest = nullptr;
  scanner.posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;
  if (shortopts[0] == '-') {
    scanner.order = ordering::return_in_order;
  } else if (shortopts[0] == '+' || scanner.posixly_correct) {
    scanner.order = ordering::require_order;
  } else {
    scanner.order = ordering::permute;
  }
  scanner.initialized = true;
}

// Moves the skipped non-options [first, last) behind the options just
// scanned [last, arg_index), keeping the order within each block: the
// shorter block is swapped with the equally long far end of the other until
// one block is empty.
void exchange(char **argv) {
  int bottom = scanner.first_nonoption;
  int middle = scanner.last_nonoption;
  int top = arg_index;
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      int length = middle - bottom;
      for (int i = 0; i < length; ++i) std::swap(argv[bottom + i], argv[top - length + i]);
      top -= length;
    } else {
      int length = top - middle;
      for (int i = 0; i < length; ++i) std::swap(argv[bottom + i], argv[middle + i]);
      bottom += length;
    }
  }
  scanner.first_nonoption += arg_index - scanner.last_nonoption;
  scanner.last_nonoption = arg_index;
}

void exchange_or_restart_block(char **argv) {
  if (scanner.first_nonoption != scanner.last_nonoption && scanner.last_nonoption != arg_index) {
    exchange(argv);
  } else if (scanner.last_nonoption != arg_index) {
    scanner.first_nonoption = arg_index;
  }
}

// Advances to the next word that holds options. Returns 0 when one was
// found, otherwise the result of the call (-1 or 1).
int advance(const scan &s) {
  if (scanner.last_nonoption > arg_index) scanner.last_nonoption = arg_index;
  if (scanner.first_nonoption > arg_index) scanner.first_nonoption = arg_index;

  if (scanner.order == ordering::permute) {
    exchange_or_restart_block(s.argv);
    while (arg_index < s.argc && is_nonoption(s.argv[arg_index])) ++arg_index;
    scanner.last_nonoption = arg_index;
  }

  if (arg_index < s.argc && strcmp(s.argv[arg_index], "--") == 0) {
    ++arg_index;
    if (scanner.first_nonoption != scanner.last_nonoption && scanner.last_nonoption != arg_index) {
      exchange(s.argv);
    } else if (scanner.first_nonoption == scanner.last_nonoption) {
      scanner.first_nonoption = arg_index;
    }
    scanner.last_nonoption = s.argc;
    arg_index = s.argc;
  }

  if (arg_index >= s.argc) {
    if (scanner.first_nonoption != scanner.last_nonoption) arg_index = scanner.first_nonoption;
    return -1;
  }

  if (is_nonoption(s.argv[arg_index])) {
    if (scanner.order == ordering::require_order) return -1;
    opt_argument = s.argv[arg_index++];
    return 1;
  }

  const char *word = s.argv[arg_index];
  scanner.rest = word + 1 + (s.longopts != nullptr && word[1] == '-');
  return 0;
}

struct long_match {
  const long_option *row = nullptr;
  int index = -1;
  bool ambiguous = false;
};

// `name` runs to its first "=" or its end. An exact name wins at once;
// otherwise a single row that the name abbreviates. An empty name (as in
// "--=x") abbreviates nothing.
long_match find_long_option(const long_option *longopts, const char *name, size_t length) {
  long_match match;
  if (length == 0) return match;
  for (int i = 0; longopts[i].name; ++i) {
    const long_option &row = longopts[i];
    if (strncmp(row.name, name, length) != 0) continue;
    if (strlen(row.name) == length) return {&row, i, false};
    if (!match.row) {
      match.row = &row;
      match.index = i;
    } else {
      match.ambiguous = true;
    }
  }
  return match;
}

int found_long_option(const scan &s, const long_match &match) {
  if (s.longindex) *s.longindex = match.index;
  if (match.row->result) {
    *match.row->result = match.row->value;
    return 0;
  }
  return match.row->value;
}

// The argument of a matched long option: what follows '=' in the word, or
// the next word when the option requires one. An option given an argument
// it refuses is named with `prefix`, the way it was spelt ("--", "-" or
// "-W "); one missing its argument is named by `word` as it was typed.
int take_long_argument(const scan &s, const long_match &match, const char *equals,
                       const char *prefix, const char *word) {
  const long_option &row = *match.row;
  if (equals) {
    if (row.argument_kind == OPTION_NO_ARGUMENT) {
      report("%s: option `%s%s' doesn't allow an argument\n", s.program(), prefix, row.name);
      opt_failed_char = row.value;
      return '?';
    }
    opt_argument = const_cast<char *>(equals + 1);
  } else if (row.argument_kind == OPTION_REQUIRED_ARGUMENT) {
    if (arg_index >= s.argc) {
      report("%s: option `%s' requires an argument\n", s.program(), word);
      opt_failed_char = row.value;
      return s.missing_argument_code();
    }
    opt_argument = s.argv[arg_index++];
  } else {
    opt_argument = nullptr;
  }
  return found_long_option(s, match);
}

enum { not_a_long_option = -2 };

// A word that began "--", or in long-only mode one that began "-" and is
// more than one letter or no short option. Returns not_a_long_option when a
// long-only word is to be read as short options after all.
int scan_long_option(const scan &s) {
  const char *word = s.argv[arg_index];
  const char *name = scanner.rest;
  const char *equals = strchr(name, '=');
  size_t length = equals ? static_cast<size_t>(equals - name) : strlen(name);
  bool two_dashes = word[1] == '-';

  long_match match = find_long_option(s.longopts, name, length);
  if (match.ambiguous) {
    report("%s: option `%s' is ambiguous\n", s.program(), word);
    scanner.rest = nullptr;
    ++arg_index;
    opt_failed_char = 0;
    return '?';
  }
  if (!match.row) {
    if (s.long_only && !two_dashes && is_short_option(s, *name)) return not_a_long_option;
    if (two_dashes) {
      report("%s: unrecognized option `--%s'\n", s.program(), name);
    } else {
      report("%s: unrecognized option `%c%s'\n", s.program(), word[0], name);
    }
    scanner.rest = nullptr;
    ++arg_index;
    opt_failed_char = 0;
    return '?';
  }

  scanner.rest = nullptr;
  ++arg_index;
  const char one_dash[] = {word[0], '\0'};
  return take_long_argument(s, match, equals, two_dashes ? "--" : one_dash, word);
}

// "-W word" stands for "--word". The word has been consumed already; what
// is left is looking it up.
int scan_w_option(const scan &s) {
  char *word = opt_argument;
  if (!s.longopts) return 'W';
  const char *equals = strchr(word, '=');
  size_t length = equals ? static_cast<size_t>(equals - word) : strlen(word);

  long_match match = find_long_option(s.longopts, word, length);
  if (match.ambiguous) {
    report("%s: option `-W %s' is ambiguous\n", s.program(), word);
    opt_failed_char = 0;
    return '?';
  }
  if (!match.row) return 'W';
  return take_long_argument(s, match, equals, "-W ", word);
}

// The argument of a short option: the rest of the word when there is one,
// else (for a required argument) the next word. False when none is left.
bool take_short_argument(const scan &s, bool optional) {
  if (*scanner.rest != '\0') {
    opt_argument = const_cast<char *>(scanner.rest);
    ++arg_index;
  } else if (optional) {
    opt_argument = nullptr;
  } else if (arg_index == s.argc) {
    scanner.rest = nullptr;
    return false;
  } else {
    opt_argument = s.argv[arg_index++];
  }
  scanner.rest = nullptr;
  return true;
}

int scan_short_option(const scan &s) {
  char c = *scanner.rest++;
  const char *letter_entry = is_short_option(s, c) ? strchr(s.shortopts, c) : nullptr;
  if (*scanner.rest == '\0') ++arg_index;

  if (!letter_entry) {
    if (scanner.posixly_correct) {
      report("%s: illegal option -- %c\n", s.program(), c);
    } else {
      report("%s: invalid option -- %c\n", s.program(), c);
    }
    opt_failed_char = static_cast<unsigned char>(c);
    return '?';
  }

  if (letter_entry[0] == 'W' && letter_entry[1] == ';') {
    if (!take_short_argument(s, false)) {
      report("%s: option requires an argument -- %c\n", s.program(), c);
      opt_failed_char = 'W';
      return s.missing_argument_code();
    }
    return scan_w_option(s);
  }
  if (letter_entry[1] == ':' && !take_short_argument(s, letter_entry[2] == ':')) {
    report("%s: option requires an argument -- %c\n", s.program(), c);
    opt_failed_char = static_cast<unsigned char>(c);
    return s.missing_argument_code();
  }
  return static_cast<unsigned char>(c);
}

int scan_options(int argc, char **argv, const char *shortopts, const long_option *longopts, int *longindex,
                 bool long_only) {
  if (argc < 1) return -1;
  if (arg_index == 0 || !scanner.initialized) {
    if (arg_index == 0) arg_index = 1;
    initialize(shortopts);
  }
  if (shortopts[0] == '+' || shortopts[0] == '-') ++shortopts;
  scan s{argc, argv, shortopts, longopts, longindex, long_only};

  opt_argument = nullptr;
  bool new_word = false;
  if (!scanner.rest || *scanner.rest == '\0') {
    if (int result = advance(s); result != 0) return result;
    new_word = true;
  }

  // Long names are looked up only at the start of a word: the rest of a
  // cluster of short options is always short options.
  const char *word = argv[arg_index];
  if (new_word && longopts &&
      (word[1] == '-' || (long_only && (word[2] != '\0' || !is_short_option(s, word[1]))))) {
    if (int result = scan_long_option(s); result != not_a_long_option) return result;
  }
  return scan_short_option(s);
}

}  // namespace

int parse_short_options(int argc, char **argv, const char *shortopts) {
  return scan_options(argc, argv, shortopts, nullptr, nullptr, false);
}

int parse_long_options(int argc, char **argv, const char *shortopts, const long_option *longopts, int *longindex) {
  return scan_options(argc, argv, shortopts, longopts, longindex, false);
}

int parse_long_only_options(int argc, char **argv, const char *shortopts, const long_option *longopts,
                            int *longindex) {
  return scan_options(argc, argv, shortopts, longopts, longindex, true);
}
