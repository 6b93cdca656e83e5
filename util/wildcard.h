// Shell-style wildcard matching ("*", "?", bracket sets with "!" or "^"
// negation and ranges, backslash escapes), used for the linker's section and
// file patterns and the object-file library's target-name patterns.
#pragma once

enum : int {
  WILDCARD_PATH = 1,          // "*", "?" and sets never match "/"; only a "/" in the pattern does
  WILDCARD_NO_ESCAPE = 2,     // a backslash is an ordinary character
  WILDCARD_PERIOD = 4,        // a leading "." (also after "/" with WILDCARD_PATH) must be matched by "."
  WILDCARD_LEADING_DIR = 8,   // a pattern that matches up to a "/" of the text matches the whole text
  WILDCARD_CASE_FOLD = 16,    // compare both sides in lower case
};

// 0 when the text matches the pattern, 1 when it does not.
int wildcard_match(const char *pattern, const char *text, int flags);
