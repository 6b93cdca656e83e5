// A core file written through the library leaves nothing allocated once it
// is closed: the object writer makes a table of section names for a core
// too, and closing the core frees it.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

#include "tarn/elf-write/writer_fixture.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVO_HAS_LEAK_CHECK 1
#endif
#endif

// Writes and closes a core with one section; the status is whether the leak
// checker then finds anything left.
[[noreturn]] void write_core_and_check(const std::string &path) {
  tarn_descriptor *d = tarn_open_for_write(path.c_str(), "elf32-powerpc");
  bool written = d && tarn_declare_format(d, TARN_FORMAT_CORE);
  tarn_section *s = written ? tarn_make_section(d, "load1") : nullptr;
  written = s && tarn_set_section_flags(d, s, TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS) &&
            tarn_set_section_size(d, s, 4);
  static const uint8_t word[4] = {1, 2, 3, 4};
  written = written && tarn_set_section_contents(d, s, word, 0, 4) && tarn_close_descriptor(d);
  if (!written) _exit(2);
  _exit(__lsan_do_recoverable_leak_check() != 0 ? 1 : 0);
}

TEST(ElfCoreOutputDeathTest, ClosingAWrittenCoreLeavesNothingAllocated) {
#ifndef KAVO_HAS_LEAK_CHECK
  GTEST_SKIP() << "no leak checker in this build";
#else
  // The unit-test program runs without leak detection: the child this
  // style starts anew reads the options from the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *given = getenv("ASAN_OPTIONS");
  std::string saved = given ? given : "";
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=1", 1);
  EXPECT_EXIT(write_core_and_check(elf_scratch("leak.core")), ::testing::ExitedWithCode(0), "");
  if (given)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
#endif
}

}  // namespace
