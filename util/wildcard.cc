#include "util/wildcard.h"

#include "util/char-class.h"

namespace {

constexpr int match = 0;
constexpr int no_match = 1;

struct matcher {
  const unsigned char *text_start;
  int flags;

  bool has(int flag) const { return (flags & flag) != 0; }
  unsigned char fold(unsigned char c) const { return has(WILDCARD_CASE_FOLD) ? char_to_lower(c) : c; }

  // A "." that only a "." in the pattern may match.
  bool leading_period(const unsigned char *t) const {
    return has(WILDCARD_PERIOD) && *t == '.' && (t == text_start || (has(WILDCARD_PATH) && t[-1] == '/'));
  }

  int run(const unsigned char *p, const unsigned char *t) const;
  int star(const unsigned char *p, const unsigned char *t) const;
  const unsigned char *bracket(const unsigned char *p, unsigned char c, bool *matched) const;
};

// `p` is just after the "*".
int matcher::star(const unsigned char *p, const unsigned char *t) const {
  if (leading_period(t)) return no_match;
  // Further "?" and "*" directly after are absorbed: each "?" takes one
  // character (never a "/" under WILDCARD_PATH), each "*" none.
  unsigned char c;
  for (c = *p++; c == '?' || c == '*'; c = *p++) {
    if (c == '?') {
      if (*t == '\0' || (has(WILDCARD_PATH) && *t == '/')) return no_match;
      ++t;
    }
  }
  if (c == '\0') {
    if (!has(WILDCARD_PATH)) return match;
    // The rest of the text is the star's, which cannot take a "/".
    for (const unsigned char *s = t; *s; ++s) {
      if (*s == '/') return has(WILDCARD_LEADING_DIR) ? match : no_match;
    }
    return match;
  }

  unsigned char wanted = (!has(WILDCARD_NO_ESCAPE) && c == '\\') ? *p : c;
  wanted = fold(wanted);
  const unsigned char *rest = p - 1;
  for (; *t; ++t) {
    if ((c == '[' || fold(*t) == wanted) && run(rest, t) == match) return match;
    // The star stops at a "/": only the pattern's own "/" may match it.
    if (has(WILDCARD_PATH) && *t == '/') break;
  }
  return no_match;
}

// `p` is just after the "[". Returns the pattern just after the closing
// "]", or null when the set is malformed or cannot match.
const unsigned char *matcher::bracket(const unsigned char *p, unsigned char text_char, bool *matched) const {
  bool negated = *p == '!' || *p == '^';
  if (negated) ++p;
  unsigned char folded = fold(text_char);
  *matched = false;
  bool first = true;
  for (;;) {
    unsigned char c = *p++;
    if (c == '\0') return nullptr;  // unclosed
    if (c == ']' && !first) break;
    first = false;
    if (!has(WILDCARD_NO_ESCAPE) && c == '\\') {
      if (*p == '\0') return nullptr;
      c = *p++;
    }
    if (has(WILDCARD_PATH) && c == '/') return nullptr;
    unsigned char low = fold(c);
    unsigned char high = low;
    if (*p == '-' && p[1] != ']') {
      ++p;
      unsigned char end = *p++;
      if (!has(WILDCARD_NO_ESCAPE) && end == '\\') end = *p++;
      if (end == '\0') return nullptr;
      high = fold(end);
    }
    if (folded >= low && folded <= high) *matched = true;
  }
  if (negated) *matched = !*matched;
  return p;
}

int matcher::run(const unsigned char *p, const unsigned char *t) const {
  for (unsigned char c; (c = *p++) != '\0'; ++t) {
    switch (c) {
      case '?':
        if (*t == '\0' || (has(WILDCARD_PATH) && *t == '/') || leading_period(t)) return no_match;
        break;
      case '*':
        return star(p, t);
      case '[': {
        if (*t == '\0' || leading_period(t)) return no_match;
        if (has(WILDCARD_PATH) && *t == '/') return no_match;
        bool matched;
        p = bracket(p, *t, &matched);
        if (!p || !matched) return no_match;
        break;
      }
      case '\\':
        if (!has(WILDCARD_NO_ESCAPE)) {
          c = *p++;
          if (c == '\0') return no_match;
        }
        [[fallthrough]];
      default:
        if (fold(c) != fold(*t)) return no_match;
        break;
    }
  }
  return (*t == '\0' || (has(WILDCARD_LEADING_DIR) && *t == '/')) ? match : no_match;
}

}  // namespace

int wildcard_match(const char *pattern, const char *text, int flags) {
  auto *t = reinterpret_cast<const unsigned char *>(text);
  matcher m{t, flags};
  return m.run(reinterpret_cast<const unsigned char *>(pattern), t);
}
