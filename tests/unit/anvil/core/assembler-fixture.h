// A fresh assembler state for each test: an output descriptor, the standard
// sections with ".text" current, and a way to assemble source lines and read
// back the bytes, symbols and messages they produced.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct tarn_section;
struct frag;

class AssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Assembles `source` as one source file; returns what it printed on
  // standard error.
  std::string assemble(const std::string &source);
  // The bytes of a section's frags so far, fill patterns repeated; frags
  // whose size only relaxation knows contribute nothing.
  static std::vector<uint8_t> section_bytes(tarn_section *section);
  // A section's frags in chain order over all its subsections.
  static std::vector<frag *> section_frags(tarn_section *section);
  static std::string temporary_path(const std::string &name);
  static std::string write_file(const std::string &name, const std::string &contents);
};

std::vector<uint8_t> bytes_of(std::initializer_list<int> values);
