// Writing a small image through one of the text or raw vectors and reading
// it back: in memory for the formats that recognition finds by itself, in
// a scratch file for those a caller must name.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "../tarn-test-files.h"
#include "tarn/tarn.h"

struct image_section {
  const char *name;
  uint32_t address;
  std::vector<uint8_t> bytes;
  uint32_t flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
};

// An output symbol: section index into the image's sections, or -1 for the
// absolute section.
struct image_symbol {
  const char *name;
  int section;
  uint32_t value;
  uint32_t flags;
};

inline std::vector<uint8_t> bytes_from(uint8_t first, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

class TextFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages().clear();
    previous_handler_ = tarn_install_error_handler(capture);
    unsetenv("KAVOTARGET");
  }

  void TearDown() override {
    tarn_install_error_handler(previous_handler_);
    if (d_) tarn_close_without_writing(d_);
    for (const std::string &path : paths_) unlink(path.c_str());
  }

  static std::string &messages() {
    static std::string text;
    return text;
  }

  static void capture(const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    messages() += buffer;
  }

  // Declares an object of the vector on d_ and gives it the sections (with
  // their contents) and symbols.
  void fill(const std::vector<image_section> &sections, const std::vector<image_symbol> &symbols,
            uint32_t start) {
    ASSERT_TRUE(tarn_declare_format(d_, TARN_FORMAT_OBJECT));
    std::vector<tarn_section *> made;
    for (const image_section &s : sections) {
      tarn_section *section = tarn_make_section(d_, s.name);
      ASSERT_NE(section, nullptr);
      tarn_set_section_flags(d_, section, s.flags);
      ASSERT_TRUE(tarn_set_section_size(d_, section, uint32_t(s.bytes.size())));
      section->vma = section->lma = s.address;
      made.push_back(section);
    }
    for (size_t i = 0; i < sections.size(); ++i)
      ASSERT_TRUE(tarn_set_section_contents(d_, made[i], sections[i].bytes.data(), 0,
                                            uint32_t(sections[i].bytes.size())));
    if (!symbols.empty()) {
      auto **table = static_cast<tarn_symbol **>(
          tarn_pool_zalloc(d_, (symbols.size() + 1) * sizeof(tarn_symbol *)));
      for (size_t i = 0; i < symbols.size(); ++i) {
        tarn_symbol *symbol = d_->target->make_empty_symbol(d_);
        symbol->name = symbols[i].name;
        symbol->section = symbols[i].section < 0 ? &tarn_absolute_section
                                                 : made[size_t(symbols[i].section)];
        symbol->value = symbols[i].value;
        symbol->flags = symbols[i].flags;
        table[i] = symbol;
      }
      ASSERT_TRUE(tarn_set_output_symbols(d_, table, int(symbols.size())));
    }
    tarn_set_entry_address(d_, start);
  }

  // Writes the image in memory under the file name, then lets recognition
  // read the buffer back; gives the written text.
  std::string round_trip(const tarn_target_vector *vector, const char *file_name,
                         const std::vector<image_section> &sections,
                         const std::vector<image_symbol> &symbols = {}, uint32_t start = 0) {
    d_ = _tarn_new_descriptor();
    d_->target = vector;
    d_->file_name = file_name;
    EXPECT_TRUE(tarn_make_writable_in_memory(d_));
    fill(sections, symbols, start);
    EXPECT_TRUE(tarn_make_readable_in_memory(d_));
    tarn_memory_buffer *memory = tarn_memory_of(d_);
    return std::string(reinterpret_cast<const char *>(memory->data), memory->size);
  }

  std::string scratch(const std::string &name) {
    std::string path = std::string(KAVO_TEST_TMP_DIR) + "/textformats-" + name;
    paths_.push_back(path);
    return path;
  }

  std::string write_file(const std::string &name, const std::string &contents) {
    std::string path = scratch(name);
    EXPECT_TRUE(write_whole_file(path, contents)) << path;
    return path;
  }

  // Opens the text as a file for reading with the target (null: defaulted).
  tarn_descriptor *open_text(const std::string &text, const char *target = nullptr) {
    if (d_) tarn_close_without_writing(d_);
    write_file("input-" + std::to_string(paths_.size()), text);
    d_ = tarn_open_for_read(paths_.back().c_str(), target);
    EXPECT_NE(d_, nullptr);
    return d_;
  }

  // Runs the vector's object probe on the text directly, as recognition
  // would, so that its own error and messages are seen once.
  const tarn_target_vector *probe_text(const tarn_target_vector *vector, const std::string &text,
                                       bool named = true) {
    open_text(text, vector->name);
    d_->target_defaulted = !named;
    d_->format = TARN_FORMAT_OBJECT;
    EXPECT_EQ(tarn_io_seek(d_, 0, SEEK_SET), 0);
    tarn_record_error(TARN_ERR_NONE);
    const tarn_target_vector *result = vector->probe_format[TARN_FORMAT_OBJECT](d_);
    if (!result) d_->format = TARN_FORMAT_UNKNOWN;
    return result;
  }

  std::vector<uint8_t> contents_of(tarn_section *section) {
    std::vector<uint8_t> bytes(section->raw_size);
    EXPECT_TRUE(tarn_read_section_contents(d_, section, bytes.data(), 0, section->raw_size));
    return bytes;
  }

  std::vector<tarn_symbol *> symbols_of() {
    std::vector<tarn_symbol *> symbols(size_t(d_->target->symtab_upper_bound(d_)) /
                                       sizeof(tarn_symbol *));
    long count = d_->target->canonicalize_symtab(d_, symbols.data());
    EXPECT_GE(count, 0);
    EXPECT_EQ(symbols[size_t(count)], nullptr);
    symbols.resize(size_t(count));
    return symbols;
  }

  tarn_descriptor *d_ = nullptr;
  std::vector<std::string> paths_;
  tarn_error_handler previous_handler_ = nullptr;
};
