// Inputs for the link-callback and constructor-set tests: objects of a small
// target vector whose symbols, relocations and relocation descriptions the
// test chooses, an output of the same vector with a generic link hash
// table, and capture of what the linker prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "knit/knit.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"

namespace callbacks_test {

// What a test object holds, in its private data.
struct object_contents {
  std::vector<tarn_symbol *> symbols;
  std::vector<tarn_reloc_entry *> relocs;  // of the object's first section
};

// The relocation size the set tests give the constructor code; -1: none.
extern int ctor_reloc_size;

extern const tarn_target_vector test_vector;
extern const tarn_target_vector underscore_vector;  // symbols begin with '_'

class callbacks_fixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An object with one section ".text".
  tarn_descriptor *object(const char *name, const tarn_target_vector *target = &test_vector);
  tarn_section *text_of(tarn_descriptor *descriptor) { return descriptor->sections; }
  tarn_link_hash_entry *entry(const char *name);
  void start_map();
  std::string map_text();
  void start_stderr() { testing::internal::CaptureStderr(); }
  std::string stderr_text() { return testing::internal::GetCapturedStderr(); }

  const tarn_link_callbacks &cb() { return *link_info.callbacks; }

  tarn_descriptor output{};

 private:
  std::vector<std::unique_ptr<tarn_descriptor>> descriptors_;
  std::vector<std::unique_ptr<tarn_section>> sections_;
  std::vector<std::unique_ptr<object_contents>> contents_;
  char *map_buffer_ = nullptr;
  size_t map_size_ = 0;
};

}  // namespace callbacks_test
