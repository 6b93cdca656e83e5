// Building ELF outputs through the library and reading them back with an
// independent reader (llvm-readelf).
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tarn/elf-write.h"
#include "tarn/tarn.h"

inline std::string elf_scratch(const std::string &name) {
  return std::string(KAVO_TEST_TMP_DIR) + "/elf-write-" + name;
}

// The exit status is dropped, so a failing command shows only in its output. The redirection binds
// to the last command of the string: in "a; b" only the stderr of b is captured.
inline std::string run_command(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline std::string llvm_readelf(const std::string &options, const std::string &path) {
  return run_command("llvm-readelf " + options + " " + path);
}

// One line of `llvm-readelf -S`.
struct listed_section {
  unsigned index;
  std::string name, type;
  uint32_t address, offset, size;
};

inline std::vector<listed_section> listed_sections(const std::string &path) {
  std::vector<listed_section> out;
  std::string text = llvm_readelf("-S -W", path);
  // A row such as "[ 1] .text PROGBITS 00000000 000034 000004" gives index, name, type, then
  // address, offset and size in hex.
  std::regex line(R"(\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const std::smatch &m = *it;
    // The null section has no name, so its columns would match one place too far left.
    if (m[1] == "0") continue;
    out.push_back({unsigned(std::stoul(m[1])), m[2], m[3], uint32_t(std::stoul(m[4], nullptr, 16)),
                   uint32_t(std::stoul(m[5], nullptr, 16)),
                   uint32_t(std::stoul(m[6], nullptr, 16))});
  }
  return out;
}

// Messages of the library during a test.
inline std::vector<std::string> &captured_messages() {
  // One list for the whole test program, so a test clears it before it counts messages.
  static std::vector<std::string> messages;
  return messages;
}

inline void capture_message(const char *format, ...) {
  // A longer message is cut to 1023 characters.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  captured_messages().push_back(buffer);
}

// Owns an output descriptor from opening to close. Call order matters: sections and symbols first,
// then give_symbols if contents are to be written, then contents, then close.
struct ElfOutput {
  // Null after a successful close, which keeps the destructor from closing it again. After a
  // failed one it stays set and the destructor discards the output.
  tarn_descriptor *d = nullptr;
  std::string path;
  std::vector<tarn_symbol *> symbols;
  bool given = false;

  ElfOutput(const std::string &name, const char *target = "elf32-big", uint32_t flags = 0) {
    // Relocations hold addresses of elements, such as &symbols[0], which growth past 1024 entries,
    // the final null included, would leave dangling.
    symbols.reserve(1024);  // relocations point into the array
    path = elf_scratch(name);
    d = tarn_open_for_write(path.c_str(), target);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(tarn_declare_format(d, TARN_FORMAT_OBJECT));
    if (flags) EXPECT_TRUE(tarn_set_descriptor_flags(d, flags));
  }
  ~ElfOutput() {
    if (d) tarn_close_without_writing(d);
  }

  tarn_section *section(const char *name, uint32_t flags, uint32_t size, unsigned align = 2) {
    tarn_section *s = tarn_make_section(d, name);
    EXPECT_NE(s, nullptr) << name;
    EXPECT_TRUE(tarn_set_section_flags(d, s, flags));
    EXPECT_TRUE(tarn_set_section_size(d, s, size));
    // A power of two: the default 2 aligns to 4 bytes.
    s->alignment_power = align;
    return s;
  }
  tarn_section *placed(const char *name, uint32_t flags, uint32_t size, uint32_t vma,
                       unsigned align = 2) {
    tarn_section *s = section(name, flags, size, align);
    // Load address equals run address unless the caller changes lma afterwards.
    s->vma = s->lma = vma;
    return s;
  }
  tarn_symbol *symbol(const char *name, tarn_section *s, uint32_t value, uint32_t flags) {
    tarn_symbol *sym = d->target->make_empty_symbol(d);
    sym->name = name;
    sym->section = s;
    sym->value = value;
    sym->flags = flags;
    symbols.push_back(sym);
    return sym;
  }
  // Before the first contents are written: that write lays the file out.
  bool give_symbols() {
    if (given) return true;
    // Keeps the call from close() from appending a second null after a test has already given the
    // symbols.
    given = true;
    symbols.push_back(nullptr);
    // The closing null is not counted. A size of 1 means there are no symbols, and the library is
    // not called.
    return symbols.size() == 1 ||
           tarn_set_output_symbols(d, symbols.data(), int(symbols.size() - 1));
  }
  bool close() {
    if (!give_symbols()) return false;
    bool ok = tarn_close_descriptor(d);
    if (ok) d = nullptr;
    return ok;
  }
};

constexpr uint32_t CODE =
    TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_READONLY | TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS;
constexpr uint32_t DATA = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_DATA | TARN_SEC_HAS_CONTENTS;
// Neither loaded nor with contents, so the section takes up memory but no bytes in the file.
constexpr uint32_t BSS = TARN_SEC_ALLOC;
