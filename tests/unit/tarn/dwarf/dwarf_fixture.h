// Shared helpers of the debugging-reader tests: byte builders for
// hand-made sections, an in-memory descriptor holding them, and a message
// catcher on the library's error handler.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarn/tarn-test-command.h"
#include "tarn/tarn.h"

namespace dwarf_test {

// Big-endian bytes, the order of the PowerPC targets.
struct bytes {
  std::vector<uint8_t> data;
  bytes &u8(unsigned v) {
    data.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  bytes &u16(unsigned v) { return u8(v >> 8).u8(v); }
  bytes &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  bytes &uleb(uint32_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      u8(v ? b | 0x80 : b);
    } while (v);
    return *this;
  }
  bytes &str(const char *s) {
    data.insert(data.end(), s, s + strlen(s) + 1);
    return *this;
  }
  bytes &append(const bytes &other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  size_t size() const { return data.size(); }
};

// A descriptor of the big-endian PowerPC target whose sections hold the
// given bytes in memory (kept alive by the descriptor object).
class memory_object {
 public:
  explicit memory_object(const std::map<std::string, std::vector<uint8_t>> &sections) {
    d_ = _tarn_new_descriptor();
    d_->target = &tarn_elf32_powerpc_vec;
    d_->file_name = "memory.o";
    // Section order matters to the readers: keep the caller's names in a
    // stable place and make ".text" first.
    names_.push_back(".text");
    for (auto &[name, contents] : sections) names_.push_back(name);
    contents_.reserve(sections.size());
    text_ = tarn_make_section(d_, names_[0].c_str());
    text_->vma = 0;
    tarn_set_section_size(d_, text_, 0x1000);
    size_t i = 1;
    for (auto &[name, contents] : sections) {
      contents_.push_back(contents);
      tarn_section *s = tarn_make_section(d_, names_[i++].c_str());
      tarn_set_section_size(d_, s, static_cast<uint32_t>(contents_.back().size()));
      s->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY | TARN_SEC_DEBUGGING;
      s->contents = contents_.back().data();
    }
  }
  ~memory_object() { _tarn_free_descriptor(d_); }
  memory_object(const memory_object &) = delete;
  memory_object &operator=(const memory_object &) = delete;

  tarn_descriptor *descriptor() const { return d_; }
  tarn_section *text() const { return text_; }

 private:
  tarn_descriptor *d_;
  tarn_section *text_;
  std::vector<std::string> names_;
  std::vector<std::vector<uint8_t>> contents_;
};

// Collects what the library prints while it lives.
class message_catcher {
 public:
  message_catcher() : old_(tarn_install_error_handler(catch_message)) { text().clear(); }
  ~message_catcher() { tarn_install_error_handler(old_); }
  static std::string &text() {
    static std::string t;
    return t;
  }

 private:
  static void catch_message(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text() += buffer;
    text() += "\n";
  }
  tarn_error_handler old_;
};

using tarn_test::run;

}  // namespace dwarf_test
