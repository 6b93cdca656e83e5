// A small writer of hand-made 32-bit ELF files for tests that need shapes
// no assembler produces: odd links, two relocation tables for one section,
// executables, huge section counts. Layout: file header, section contents
// in order, program headers, section header table.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Serializes sections and segments described by a test into one ELF image in the chosen byte
// order, and writes such an image to disk. The caller makes table entries with the same test_elf
// object, so that their byte order matches the headers, and stores them as section data. After the
// last add, build() lays everything out and fills in offsets, counts and the name table. Links,
// addresses and segment fields are written as given, without checks, which is what permits
// malformed files.
struct test_section {
  std::string name;
  uint32_t type = 1;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t align = 1;
  uint32_t entsize = 0;
  std::string data;
  uint32_t size_override = 0xffffffff;  // a size other than the data's
  uint32_t name_override = 0xffffffff;  // a name offset other than the real one
};

struct test_segment {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

class test_elf {
 public:
  explicit test_elf(bool big_endian, uint16_t type = 1) : big_(big_endian), type_(type) {}

  // Sections get indices from 1 in the order added; the section-name
  // table is added last by build() unless one was added by name
  // ".shstrtab".
  unsigned add(const test_section &s) {
    // The new size is the section's index, since index 0 belongs to the null header that build()
    // writes. The result can go straight into another section's link or info.
    sections_.push_back(s);
    return unsigned(sections_.size());
  }
  void add_segment(const test_segment &p) { segments_.push_back(p); }

  std::string symbol(uint32_t name, uint32_t value, uint32_t size, uint8_t info, uint16_t shndx) {
    std::string b(16, '\0');
    put32(b, 0, name);
    put32(b, 4, value);
    put32(b, 8, size);
    // Byte 13 is skipped and stays 0, the default visibility in ELF.
    b[12] = char(info);
    put16(b, 14, shndx);
    return b;
  }
  std::string rel(uint32_t offset, uint32_t symbol, uint32_t type) {
    std::string b(8, '\0');
    put32(b, 0, offset);
    // The low 8 bits hold the type and the upper 24 the symbol: symbol 3 with type 10 gives 0x30a.
    // A type above 0xff would spill into the symbol index.
    put32(b, 4, symbol << 8 | type);
    return b;
  }
  std::string rela(uint32_t offset, uint32_t symbol, uint32_t type, int32_t addend) {
    std::string b = rel(offset, symbol, type) + std::string(4, '\0');
    put32(b, 8, uint32_t(addend));
    return b;
  }
  std::string word(uint32_t value) {
    std::string b(4, '\0');
    put32(b, 0, value);
    return b;
  }

  std::string build() {
    unsigned shstrndx = 0;
    for (unsigned i = 0; i < sections_.size(); ++i)
      if (sections_[i].name == ".shstrtab") shstrndx = i + 1;
    // The leading zero byte makes offset 0 the empty name, so the first section's name starts at
    // 1. With ".text" first, the next name starts at 7.
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const test_section &s : sections_) {
      name_offsets.push_back(uint32_t(names.size()));
      names += s.name + '\0';
    }
    if (shstrndx == 0) {
      // This adds to sections_ itself, so a second build() finds the table by name and reuses it.
      sections_.push_back(test_section{.name = ".shstrtab", .type = 3});
      name_offsets.push_back(uint32_t(names.size()));
      names += std::string(".shstrtab") + '\0';
      shstrndx = unsigned(sections_.size());
    }
    // Replaces any data the caller gave this section.
    sections_[shstrndx - 1].data = names;

    std::string file(52, '\0');
    std::vector<uint32_t> offsets;
    for (const test_section &s : sections_) {
      while (file.size() % 4) file += '\0';
      offsets.push_back(uint32_t(file.size()));
      // Type 8 is SHT_NOBITS, which takes no room in the file. It still gets an offset, and its
      // size in the header comes from data or the override.
      if (s.type != 8) file += s.data;
    }
    while (file.size() % 4) file += '\0';
    uint32_t phoff = segments_.empty() ? 0 : uint32_t(file.size());
    for (const test_segment &p : segments_) {
      std::string b(32, '\0');
      put32(b, 0, p.type);
      put32(b, 4, p.offset);
      put32(b, 8, p.vaddr);
      put32(b, 12, p.paddr);
      put32(b, 16, p.filesz);
      put32(b, 20, p.memsz);
      put32(b, 24, p.flags);
      put32(b, 28, p.align);
      file += b;
    }
    uint32_t shoff = uint32_t(file.size());
    uint32_t count = uint32_t(sections_.size()) + 1;
    // The count includes the null header. With 0xfeff sections it is 0xff00 and moves to header 0,
    // while the last index, 0xfeff, still fits the file header. The two escapes are therefore
    // decided separately.
    bool escape_count = count >= 0xff00;
    bool escape_index = shstrndx >= 0xff00;
    std::string header0(40, '\0');
    if (escape_count) put32(header0, 20, count);
    if (escape_index) put32(header0, 24, shstrndx);
    file += header0;
    for (unsigned i = 0; i < sections_.size(); ++i) {
      const test_section &s = sections_[i];
      std::string b(40, '\0');
      put32(b, 0, s.name_override != 0xffffffff ? s.name_override : name_offsets[i]);
      put32(b, 4, s.type);
      put32(b, 8, s.flags);
      put32(b, 12, s.addr);
      put32(b, 16, offsets[i]);
      put32(b, 20, s.size_override != 0xffffffff ? s.size_override : uint32_t(s.data.size()));
      put32(b, 24, s.link);
      put32(b, 28, s.info);
      put32(b, 32, s.align);
      put32(b, 36, s.entsize);
      file += b;
    }

    // The file header is filled in last, over the 52 zero bytes reserved at the start, because the
    // table offsets are known only now. Fields not written, such as the entry point, stay 0.
    file[0] = 0x7f;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = 1;
    file[5] = big_ ? 2 : 1;
    file[6] = 1;
    put16(file, 16, type_);
    put16(file, 18, 20);
    put32(file, 20, 1);
    put32(file, 28, phoff);
    put32(file, 32, shoff);
    put16(file, 40, 52);
    put16(file, 42, 32);
    put16(file, 44, uint16_t(segments_.size()));
    put16(file, 46, 40);
    put16(file, 48, escape_count ? 0 : uint16_t(count));
    put16(file, 50, escape_index ? 0xffff : uint16_t(shstrndx));
    return file;
  }

  void put32(std::string &b, size_t at, uint32_t v) const {
    // Overwrites bytes in place, so b must already reach at + 4. For 0x11223344 the first byte is
    // 0x11 in big-endian order and 0x44 in little-endian.
    for (int i = 0; i < 4; ++i)
      b[at + size_t(i)] = char(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
  }
  void put16(std::string &b, size_t at, uint16_t v) const {
    b[at + (big_ ? 0 : 1)] = char(v >> 8);
    b[at + (big_ ? 1 : 0)] = char(v);
  }

 private:
  bool big_;
  uint16_t type_;
  std::vector<test_section> sections_;
  std::vector<test_segment> segments_;
};

inline std::string write_test_file(const std::string &bytes, const std::string &name) {
  // The result is ignored because the directory usually exists already; if it can't be used, fopen
  // fails and the caller gets an empty path. The process id in the name keeps tests running in
  // parallel apart.
  mkdir(KAVO_TEST_TMP_DIR, 0755);
  std::string path =
      std::string(KAVO_TEST_TMP_DIR) + "/elf-read-" + std::to_string(getpid()) + "-" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return "";
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}
