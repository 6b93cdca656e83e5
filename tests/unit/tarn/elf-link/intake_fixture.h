// What the intake tests share: objects made by anvil, llvm-mc and clang in
// the scratch folder, a PowerPC link hash table fed through the inputs'
// link_add_symbols slot, and callbacks that record archive pulls and the
// library's messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/elf-link.h"
#include "tarn/elf.h"
#include "tarn/tarn-test-command.h"
#include "tarn/tarn-test-files.h"
#include "tarn/tarn.h"

namespace intake_test {

using tarn_test::run;

// The project's tools lie beside the test program's build folder.
inline std::string tool(const char *name) {
  // readlink adds no terminating zero, so the string below is built from the returned length. When
  // the link can't be read, the bare name is returned and the shell looks the tool up on its path.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  std::string dir(exe, size_t(n));
  dir.erase(dir.rfind('/'));
  return dir + "/../freebsd/bin/" + name;
}

inline std::string scratch(const std::string &name) {
  return std::string(KAVO_TEST_TMP_DIR) + "/intake-" + name;
}

enum class maker { anvil, llvm_mc, clang };

// Builds an object from source; "" when the tool failed.
inline std::string make_object(const std::string &name, maker how, const std::string &source) {
  std::string object = scratch(name);
  // The source lies beside the object and keeps its full name, so "a.o" gives "intake-a.o.s". The
  // suffix matters for clang, which picks the language by it.
  std::string input = object + (how == maker::clang ? ".c" : ".s");
  if (!write_whole_file(input, source)) return "";
  std::string command;
  switch (how) {
    case maker::anvil:
      command = tool("anvil") + " -o " + object + " " + input;
      break;
    case maker::llvm_mc:
      command = "llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -o " + object + " " + input;
      break;
    case maker::clang:
      command = "clang --target=powerpc-unknown-freebsd -fpic -O1 -c -o " + object + " " + input;
      break;
  }
  // Starts as a failure, so that only a status of 0 stored by run counts as success. A tool that
  // fails therefore gives "" even if it left an object behind.
  int status = -1;
  run(command + " 2>&1", &status);
  return status == 0 ? object : "";
}

// Both lists are shared by the whole test program; SetUp empties them so that one test doesn't see
// another's entries.
inline std::vector<std::string> messages;
inline std::vector<std::string> pulled;

// The file name without its folder and the scratch prefix.
inline std::string path_base(const tarn_descriptor *d) {
  const char *slash = strrchr(d->file_name, '/');
  std::string base = slash ? slash + 1 : d->file_name;
  // rfind with position 0 matches only at the start of the name, and 7 is the length of "intake-":
  // "intake-a.o" becomes "a.o", while a name without the prefix comes back whole.
  return base.rfind("intake-", 0) == 0 ? base.substr(7) : base;
}

// Matches the library's error handler type, hence the C varargs. A message longer than 1023
// characters is cut short, not dropped.
inline void capture(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.emplace_back(buffer);
}

// Keeps one string for each pull, the member's name, a space and the symbol name, in the order the
// library reports them.
inline bool member_included(tarn_link_info *, tarn_descriptor *member, const char *name) {
  pulled.push_back(path_base(member) + " " + name);
  return true;
}
inline bool allow_definition(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *,
                             uint32_t, tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
inline bool allow_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind,
                         uint32_t, tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
  return true;
}
inline bool allow_warning(tarn_link_info *, const char *, const char *, tarn_descriptor *,
                          tarn_section *, uint32_t) {
  return true;
}
inline bool allow_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *,
                            uint32_t, bool) {
  return true;
}
inline bool allow_error(const char *, ...) { return true; }

// Callbacks not named here keep their default value, so a test that reaches another one must add
// it to this table.
inline constexpr tarn_link_callbacks callbacks = {
    .on_archive_member_included = member_included,
    .on_multiple_definition = allow_definition,
    .on_multiple_common = allow_common,
    .on_warning = allow_warning,
    .on_undefined_reference = allow_undefined,
    .on_error = allow_error,
};

class ElfIntake : public ::testing::Test {
 protected:
  // The old handler is saved first so that TearDown can put it back. The output must be open
  // before begin, which creates the hash table through the output's target.
  void SetUp() override {
    messages.clear();
    pulled.clear();
    previous_ = tarn_install_error_handler(capture);
    output_ = tarn_open_for_write(scratch("out").c_str(), "elf32-powerpc");
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(tarn_declare_format(output_, TARN_FORMAT_OBJECT));
    info_.callbacks = &callbacks;
  }
  void TearDown() override {
    // The table goes first, while the output whose target frees it is still open and the inputs
    // its entries may point into still exist.
    if (info_.hash) output_->target->link_hash_table_free(info_.hash);
    for (tarn_descriptor *d : inputs_) tarn_close_descriptor(d);
    if (output_) tarn_close_without_writing(output_);
    tarn_install_error_handler(previous_);
    // A test may start over with a fresh link.
    inputs_.clear();
    info_ = tarn_link_info{};
    output_ = nullptr;
  }

  // Call this before add, entry or needed_entries, which use info_.hash. A failed assertion
  // returns from begin alone; the calling test keeps running.
  void begin(bool shared = false) {
    info_.shared = shared;
    info_.hash = output_->target->link_hash_table_create(output_);
    ASSERT_NE(info_.hash, nullptr);
    ASSERT_EQ(info_.hash->table_kind, TARN_LINK_TABLE_ELF);
  }

  // Returns null when the file can't be opened or isn't of the wanted kind. A descriptor that
  // fails the probe is closed here because TearDown closes only those recorded in inputs_.
  tarn_descriptor *open(const std::string &path, tarn_format_kind kind = TARN_FORMAT_OBJECT) {
    tarn_descriptor *d = tarn_open_for_read(path.c_str(), "elf32-powerpc");
    if (!d) return nullptr;
    if (!tarn_probe_format(d, kind)) {
      tarn_close_descriptor(d);
      return nullptr;
    }
    inputs_.push_back(d);
    // The link's inputs in command-line order.
    tarn_descriptor **tail = &info_.input_list;
    while (*tail) tail = &(*tail)->link_next;
    *tail = d;
    return d;
  }

  // The descriptor must not be null, since its target is read to find the slot.
  bool add(tarn_descriptor *d) { return d->target->link_add_symbols(d, &info_); }

  tarn_elf_link_hash_entry *entry(const char *name) {
    // The cast holds because begin has checked that this is an ELF table, whose entries begin with
    // the generic root.
    return reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(info_.hash, name, false, false, false));
  }

  // DT_NEEDED entries in ".dynamic" of the dynamic object.
  int needed_entries() {
    auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info_.hash);
    if (!table->dynamic_object) return 0;
    tarn_section *s = tarn_find_section(table->dynamic_object, ".dynamic");
    if (!s || !s->contents) return 0;
    int count = 0;
    // An entry of a 32-bit dynamic section takes 8 bytes, the tag in the first 4, big-endian on
    // this target. With 24 bytes the loop reads tags at 0, 8 and 16; a trailing piece shorter than
    // 8 bytes is ignored.
    for (uint32_t at = 0; at + 8 <= s->raw_size; at += 8)
      if (tarn_get_be32(s->contents + at) == uint32_t(DT_NEEDED)) ++count;
    return count;
  }

  tarn_descriptor *output_ = nullptr;
  tarn_link_info info_{};
  std::vector<tarn_descriptor *> inputs_;
  tarn_error_handler previous_ = nullptr;
};

inline std::string owner_of(const tarn_elf_link_hash_entry *h) {
  // u.defined holds meaning only for these two kinds, so any other kind gives "" before the union
  // is read.
  if (h->root.kind != TARN_LINK_DEFINED && h->root.kind != TARN_LINK_DEFINED_WEAK) return "";
  tarn_section *s = h->root.u.defined.section;
  // A section that belongs to no descriptor gives its bare name; otherwise the result looks like
  // "a.o:.data".
  if (!s || !s->owner) return s ? s->name : "";
  return path_base(s->owner) + ":" + s->name;
}

}  // namespace intake_test
