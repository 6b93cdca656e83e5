/*
 * Builds the assembler's global state before a test and drops it afterwards, and reads back what
 * assembled source left in it. Source text goes through a scratch file into the assembler, while
 * standard error is captured and returned as the messages. The section readers then walk the
 * global frchain_list, so they belong between SetUp and TearDown.
 */
#include "assembler-fixture.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "anvil/as.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/targets.h"

void AssemblerTest::SetUp() {
  // The library is initialised once per process; everything after this block runs again for each
  // test.
  static bool library_ready;
  if (!library_ready) {
    tarn_library_init();
    library_ready = true;
  }
  msg_reset_for_testing();
  keep_locals = 0;
  mri_mode = 0;
  output_create(temporary_path("test.o").c_str());
  // A failed assertion returns from SetUp, so nothing below runs without an output descriptor.
  ASSERT_NE(output_descriptor, nullptr);
  symbol_init();
  frag_module_init();
  subseg_init();
  reader_begin();
  input_layer_begin();
  expr_begin();

  subseg_make_standard_sections();
  subseg_switch(text_section, 0);
}

void AssemblerTest::TearDown() {
  input_layer_end();
  // The descriptor is null if SetUp could not create it or a test has already torn down by hand;
  // clearing it below makes a second TearDown skip the close.
  if (output_descriptor != nullptr) tarn_close_without_writing(output_descriptor);
  output_descriptor = nullptr;
  output_discard();
}

// Tests run in parallel processes, so every file name carries the process.
std::string AssemblerTest::temporary_path(const std::string &name) {
  return std::string(KAVO_TEST_TMP_DIR) + "/anvil-core-" + std::to_string(getpid()) + "-" + name;
}

std::string AssemblerTest::write_file(const std::string &name, const std::string &contents) {
  std::string path = temporary_path(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed on.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// Each call overwrites the same test.s and resets no assembler state.
std::string AssemblerTest::assemble(const std::string &source) {
  std::string path = write_file("test.s", source);
  testing::internal::CaptureStderr();
  assemble_source_file(path.c_str());
  return testing::internal::GetCapturedStderr();
}

std::vector<frag *> AssemblerTest::section_frags(tarn_section *section) {
  std::vector<frag *> frags;
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next) {
    // A section can have several chains, one for each subsection, so the walk goes on after a
    // match.
    if (chain->section != section) continue;
    for (frag *f = chain->first_frag; f != nullptr; f = f->next) frags.push_back(f);
  }
  return frags;
}

std::vector<uint8_t> AssemblerTest::section_bytes(tarn_section *section) {
  std::vector<uint8_t> bytes;
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next) {
    if (chain->section != section) continue;
    for (frag *f = chain->first_frag; f != nullptr; f = f->next) {
      // A chain's last frag is still open: everything in it is fixed.
      if (f == chain->last_frag) {
        // The open frag's end comes from the chain's allocation pointer, not from fixed_size.
        const uint8_t *end = reinterpret_cast<const uint8_t *>(chain->stack.next_free);
        const uint8_t *start = f->bytes();
        bytes.insert(bytes.end(), start, end);
        break;
      }
      bytes.insert(bytes.end(), f->bytes(), f->bytes() + f->fixed_size);
      if (f->type != frag_fill) continue;
      // For a fill frag, `offset` is the repeat count: a fixed size of 1, a variable size of 2 and
      // an offset of 3 give 1 + 3 * 2 = 7 bytes.
      for (int32_t i = 0; i < f->offset; ++i)
        bytes.insert(bytes.end(), f->bytes() + f->fixed_size, f->bytes() + f->fixed_size + f->variable_size);
    }
  }
  return bytes;
}

// The cast keeps the low eight bits, so characters and numbers can be mixed in one list and -1
// becomes 0xff.
std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}
