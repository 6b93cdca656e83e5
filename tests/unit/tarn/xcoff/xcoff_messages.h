// The library's messages, captured for the XCOFF tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace xcoff_test {

// Formats library messages into strings and appends them to one shared list, which has_message
// searches by substring. Text past 511 characters is cut off, and tests must clear the list
// themselves.
inline std::vector<std::string> messages;

inline void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.push_back(buffer);
}

inline bool has_message(const std::string &text) {
  for (const std::string &m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace xcoff_test
