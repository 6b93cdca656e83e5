// Shared pieces of the archive tests: target vectors whose archive slots
// are the library's and whose objects are a tiny text format of chosen
// symbols, archive bytes built by hand, and scratch files.
//
// A mock object is "MOCKOBJ\n" followed by one line per symbol: a kind
// letter (G global, W weak, U undefined, C common, L local) and the name.
// "OTHEROBJ\n" is an object of another format.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../archive-slots.h"
#include "../tarn-test-command.h"
#include "../tarn-test-files.h"
#include "tarn/archive.h"
#include "tarn/tarn.h"

namespace archive_test {

struct mock_object {
  long count;
  tarn_symbol *symbols[64];
};

inline long contents_size(tarn_descriptor *d) {
  if (tarn_member_header_record *header = tarn_member_header_of(d)) return header->size;
  return tarn_io_size(d);
}

inline std::string read_contents(tarn_descriptor *d) {
  std::string bytes(static_cast<size_t>(contents_size(d)), '\0');
  if (tarn_io_seek(d, 0, SEEK_SET) != 0) return {};
  size_t got = tarn_io_read(bytes.data(), bytes.size(), d);
  bytes.resize(got);
  return bytes;
}

const tarn_target_vector *mock_probe_object(tarn_descriptor *d);

inline long mock_upper_bound(tarn_descriptor *d) {
  auto *object = static_cast<mock_object *>(d->private_data);
  return (object->count + 1) * long(sizeof(tarn_symbol *));
}

inline long mock_canonicalize(tarn_descriptor *d, tarn_symbol **array) {
  auto *object = static_cast<mock_object *>(d->private_data);
  for (long i = 0; i < object->count; ++i) array[i] = object->symbols[i];
  array[object->count] = nullptr;
  return object->count;
}

constexpr tarn_target_vector sysv_vector(const char *name) {
  tarn_target_vector v = with_elf_archive_slots({.name = name,
                                                 .flavour = TARN_FLAVOUR_ELF,
                                                 .byte_order = TARN_ENDIAN_BIG,
                                                 .header_byte_order = TARN_ENDIAN_BIG,
                                                 .object_flags = 0x1ff,
                                                 .close_and_free = tarn_archive_close_and_free,
                                                 .symtab_upper_bound = mock_upper_bound,
                                                 .canonicalize_symtab = mock_canonicalize});
  v.probe_format[TARN_FORMAT_OBJECT] = mock_probe_object;
  return v;
}

// The ELF vectors' archive slots over mock objects.
inline constexpr tarn_target_vector sysv_test_vector = sysv_vector("test-sysv-ar");
// The format of "OTHEROBJ" members.
inline constexpr tarn_target_vector other_test_vector = sysv_vector("test-other");

// The BSD map and long-name layout, with little-endian header words.
inline constexpr tarn_target_vector bsd_test_vector = [] {
  tarn_target_vector v = sysv_vector("test-bsd-ar");
  v.header_byte_order = TARN_ENDIAN_LITTLE;
  v.header_get32 = tarn_get_le32;
  v.header_put32 = tarn_put_le32;
  v.header_get16 = tarn_get_le16;
  v.build_extended_names = tarn_bsd_long_name_table;
  v.write_symbol_map = tarn_write_bsd_symbol_map;
  v.update_symbol_map_timestamp = tarn_bsd_refresh_map_date;
  return v;
}();

// "elf32-powerpc" with the archive slots of the ELF vectors, for archives
// of real objects: the vector itself once it has them, else a copy that
// adds them.
inline const tarn_target_vector *elf_archive_vector() {
  const tarn_target_vector &elf = tarn_elf32_powerpc_vec;
  if (elf.probe_format[TARN_FORMAT_ARCHIVE] == tarn_archive_probe) return &elf;
  static const tarn_target_vector copy = [] {
    tarn_target_vector v = with_elf_archive_slots(tarn_elf32_powerpc_vec);
    v.close_and_free = [](tarn_descriptor *d) {
      return tarn_archive_close_and_free(d) && tarn_elf32_powerpc_vec.close_and_free(d);
    };
    return v;
  }();
  return &copy;
}

inline const tarn_target_vector *mock_probe_object(tarn_descriptor *d) {
  std::string bytes = read_contents(d);
  const tarn_target_vector *format = d->target;
  if (bytes.rfind("OTHEROBJ\n", 0) == 0) return &other_test_vector;
  if (bytes.rfind("MOCKOBJ\n", 0) != 0) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  auto *object = static_cast<mock_object *>(tarn_pool_zalloc(d, sizeof(mock_object)));
  size_t at = 8;
  while (at < bytes.size() && object->count < 64) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.size() < 3) continue;
    auto *symbol = static_cast<tarn_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_symbol)));
    char *name = static_cast<char *>(tarn_pool_zalloc(d, line.size() - 1));
    memcpy(name, line.c_str() + 2, line.size() - 2);
    symbol->owner = d;
    symbol->name = name;
    symbol->section = &tarn_absolute_section;
    switch (line[0]) {
      case 'G': symbol->flags = TARN_SYM_GLOBAL; break;
      case 'W': symbol->flags = TARN_SYM_WEAK; break;
      case 'U': symbol->section = &tarn_undefined_section; break;
      case 'C': symbol->section = &tarn_common_section; break;
      default: symbol->flags = TARN_SYM_LOCAL; break;
    }
    object->symbols[object->count++] = symbol;
  }
  d->private_data = object;
  d->flags |= TARN_HAS_SYMBOLS;
  return format;
}

// A 60-byte member header; fields are left-justified and space-padded.
inline std::string header(const std::string &name, const std::string &size,
                          const std::string &date = "0", const std::string &uid = "0",
                          const std::string &gid = "0", const std::string &mode = "644",
                          const std::string &trailer = "`\n") {
  auto field = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return field(name, 16) + field(date, 12) + field(uid, 6) + field(gid, 6) + field(mode, 8) +
         field(size, 10) + trailer;
}

// A member: header, data and the pad byte after odd data.
inline std::string member(const std::string &name, const std::string &data) {
  std::string text = header(name, std::to_string(data.size())) + data;
  if (data.size() & 1) text += '\n';
  return text;
}

inline std::string be32(uint32_t value) {
  char bytes[4];
  tarn_put_be32(value, bytes);
  return std::string(bytes, 4);
}

inline std::string le32(uint32_t value) {
  char bytes[4];
  tarn_put_le32(value, bytes);
  return std::string(bytes, 4);
}

// Scratch files keep the names they are given, in a folder of their own,
// so that a member's name is its file's name.
inline std::string scratch_dir() {
  return std::string(KAVO_TEST_TMP_DIR) + "/tarn-archive-" + std::to_string(getpid());
}

inline std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

inline std::string write_file(const std::string &name, const std::string &contents) {
  std::string path = scratch_path(name);
  EXPECT_TRUE(write_whole_file(path, contents)) << path;
  return path;
}

using tarn_test::run;

// The "name in member" lines of llvm-nm --print-armap, in map order.
inline std::vector<std::string> llvm_nm_armap(const std::string &path) {
  std::string output = run("llvm-nm --print-armap " + path + " 2>/dev/null");
  std::vector<std::string> map;
  const std::string head = "Archive map\n";
  if (output.rfind(head, 0) != 0) return map;
  for (size_t at = head.size(), end; (end = output.find('\n', at)) != std::string::npos && end > at;
       at = end + 1)
    map.push_back(output.substr(at, end - at));
  return map;
}

// Assembles a source with llvm-mc into path; false when that fails.
inline bool assemble(const std::string &path, const std::string &source) {
  std::string source_path = path + ".s";
  if (!write_whole_file(source_path, source)) return false;
  bool made = tarn_test::llvm_mc_assemble(source_path, path);
  unlink(source_path.c_str());
  return made;
}

// Opens a file for reading under a test vector, which is then asked first.
inline tarn_descriptor *open_under(const std::string &path, const tarn_target_vector *vector) {
  unsetenv("KAVOTARGET");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), nullptr);
  if (!d) return nullptr;
  d->target = vector;
  d->target_defaulted = false;
  return d;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(scratch_dir().c_str(), 0755); }

  void TearDown() override {
    for (tarn_descriptor *d : open_) tarn_close_descriptor(d);
    open_.clear();
    close_inputs();
    for (const std::string &path : files_) unlink(path.c_str());
    rmdir(scratch_dir().c_str());
  }

  // Descriptors keep the file name they were opened with: the paths live
  // as long as the test.
  const std::string &file(const std::string &name, const std::string &contents) {
    files_.push_back(write_file(name, contents));
    return files_.back();
  }

  const std::string &path_for(const std::string &name) {
    files_.push_back(scratch_path(name));
    return files_.back();
  }

  // The archive descriptor of a file, recognised under the vector; null
  // (with the library's error) when it is not recognised.
  tarn_descriptor *open_archive(const std::string &path,
                                const tarn_target_vector *vector = &sysv_test_vector) {
    tarn_descriptor *d = open_under(path, vector);
    EXPECT_NE(d, nullptr);
    if (!d) return nullptr;
    if (!tarn_probe_format(d, TARN_FORMAT_ARCHIVE)) {
      tarn_error_code error = tarn_last_error();
      tarn_close_descriptor(d);
      tarn_record_error(error);
      return nullptr;
    }
    open_.push_back(d);
    return d;
  }

  tarn_descriptor *archive_of(const std::string &contents,
                              const tarn_target_vector *vector = &sysv_test_vector) {
    return open_archive(file("in.a", contents), vector);
  }

  // Members read from files, chained as an output list.
  tarn_descriptor *input_member(const std::string &name, const std::string &contents,
                                const tarn_target_vector *vector = &sysv_test_vector) {
    tarn_descriptor *d = open_under(file(name, contents), vector);
    EXPECT_NE(d, nullptr);
    inputs_.push_back(d);
    return d;
  }

  // Writes an archive of the given members (in order) and closes it.
  bool write_archive(const std::string &path, const std::vector<tarn_descriptor *> &members,
                     bool with_map = true, const tarn_target_vector *vector = &sysv_test_vector,
                     uint32_t flags = 0) {
    tarn_descriptor *out = tarn_open_for_write(path.c_str(), nullptr);
    EXPECT_NE(out, nullptr);
    if (!out) return false;
    out->target = vector;
    EXPECT_TRUE(tarn_declare_format(out, TARN_FORMAT_ARCHIVE));
    out->has_symbol_map = with_map;
    out->flags |= flags;
    for (size_t i = 0; i < members.size(); ++i)
      members[i]->next_member = i + 1 < members.size() ? members[i + 1] : nullptr;
    tarn_set_archive_first_member(out, members.empty() ? nullptr : members[0]);
    if (tarn_close_descriptor(out)) return true;
    tarn_error_code error = tarn_last_error();
    tarn_close_without_writing(out);
    tarn_record_error(error);
    return false;
  }

  void close_inputs() {
    for (tarn_descriptor *d : inputs_) tarn_close_descriptor(d);
    inputs_.clear();
  }

  std::vector<tarn_descriptor *> open_;
  std::vector<tarn_descriptor *> inputs_;
  std::deque<std::string> files_;
};

// Every member of an archive in order: name and data.
struct member_view {
  std::string name;
  std::string data;
};

inline std::vector<member_view> walk(tarn_descriptor *archive) {
  std::vector<member_view> members;
  for (tarn_descriptor *m = tarn_next_archive_member(archive, nullptr); m;
       m = tarn_next_archive_member(archive, m))
    members.push_back({m->file_name, read_contents(m)});
  return members;
}

}  // namespace archive_test
