// Hand-made XCOFF objects for the tests: sections with contents,
// relocations and line numbers, symbol entries and auxiliary entries as
// raw records, and the string table, laid out in the order of the format.
// No test framework here: the fuzz target seeds its corpus with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xcoff_test {

inline void put16(std::string &s, size_t at, uint16_t v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v);
}
inline void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

struct reloc {
  uint32_t address;
  int32_t symbol;
  uint8_t size;
  uint8_t type;
};

struct line {
  uint32_t address_or_index;
  uint16_t line;
};

struct section {
  std::string name;
  uint32_t type;
  std::string contents;  // none for a section without file contents
  uint32_t size = 0;     // used when contents are empty
  uint32_t address = 0;
  std::vector<reloc> relocs;
  std::vector<line> lines;
};

// One 18-byte symbol entry; a name of up to 8 characters is inline, a
// longer one goes to the string table unless an offset is given.
struct builder {
  uint16_t magic = 0x1df;
  std::string aux_header;  // as many bytes as the header says
  std::vector<section> sections;
  std::vector<std::string> entries;
  std::string strings;  // after the 4-byte length
  bool string_table = true;

  uint32_t add_string(const std::string &name) {
    uint32_t offset = uint32_t(strings.size() + 4);
    strings += name;
    strings += '\0';
    return offset;
  }

  void symbol(const std::string &name, uint32_t value, int16_t section_number, uint16_t type,
              uint8_t storage_class, uint8_t aux_count) {
    std::string e(18, '\0');
    if (name.size() <= 8)
      e.replace(0, name.size(), name);
    else
      put32(e, 4, add_string(name));
    put32(e, 8, value);
    put16(e, 12, uint16_t(section_number));
    put16(e, 14, type);
    e[16] = char(storage_class);
    e[17] = char(aux_count);
    entries.push_back(e);
  }
  void symbol_at_offset(uint32_t offset, uint32_t value, int16_t section_number,
                        uint8_t storage_class, uint8_t aux_count) {
    std::string e(18, '\0');
    put32(e, 4, offset);
    put32(e, 8, value);
    put16(e, 12, uint16_t(section_number));
    e[16] = char(storage_class);
    e[17] = char(aux_count);
    entries.push_back(e);
  }
  // A csect entry: length (or containing index), type byte, class.
  void csect(uint32_t length, uint8_t type_byte, uint8_t smclass) {
    std::string e(18, '\0');
    put32(e, 0, length);
    e[10] = char(type_byte);
    e[11] = char(smclass);
    entries.push_back(e);
  }
  void raw_aux(const std::string &bytes) {
    std::string e(18, '\0');
    e.replace(0, bytes.size() < 18 ? bytes.size() : 18, bytes.substr(0, 18));
    entries.push_back(e);
  }

  std::string build() const {
    size_t position = 20 + aux_header.size() + 40 * sections.size();
    std::vector<size_t> contents_at, relocs_at, lines_at;
    for (const section &s : sections) {
      contents_at.push_back(s.contents.empty() ? 0 : position);
      position += s.contents.size();
    }
    for (const section &s : sections) {
      relocs_at.push_back(s.relocs.empty() ? 0 : position);
      position += 10 * s.relocs.size();
    }
    for (const section &s : sections) {
      lines_at.push_back(s.lines.empty() ? 0 : position);
      position += 6 * s.lines.size();
    }
    size_t symbols_at = entries.empty() ? 0 : position;

    std::string out(20, '\0');
    put16(out, 0, magic);
    put16(out, 2, uint16_t(sections.size()));
    put32(out, 8, uint32_t(symbols_at));
    put32(out, 12, uint32_t(entries.size()));
    put16(out, 16, uint16_t(aux_header.size()));
    out += aux_header;
    for (size_t i = 0; i < sections.size(); ++i) {
      const section &s = sections[i];
      std::string h(40, '\0');
      h.replace(0, s.name.size() < 8 ? s.name.size() : 8, s.name.substr(0, 8));
      put32(h, 8, s.address);
      put32(h, 12, s.address);
      put32(h, 16, s.contents.empty() ? s.size : uint32_t(s.contents.size()));
      put32(h, 20, uint32_t(contents_at[i]));
      put32(h, 24, uint32_t(relocs_at[i]));
      put32(h, 28, uint32_t(lines_at[i]));
      put16(h, 32, uint16_t(s.relocs.size()));
      put16(h, 34, uint16_t(s.lines.size()));
      put32(h, 36, s.type);
      out += h;
    }
    for (const section &s : sections) out += s.contents;
    for (const section &s : sections)
      for (const reloc &r : s.relocs) {
        std::string e(10, '\0');
        put32(e, 0, r.address);
        put32(e, 4, uint32_t(r.symbol));
        e[8] = char(r.size);
        e[9] = char(r.type);
        out += e;
      }
    for (const section &s : sections)
      for (const line &l : s.lines) {
        std::string e(6, '\0');
        put32(e, 0, l.address_or_index);
        put16(e, 4, l.line);
        out += e;
      }
    for (const std::string &e : entries) out += e;
    if (string_table && !entries.empty()) {
      std::string length(4, '\0');
      put32(length, 0, uint32_t(strings.size() + 4));
      out += length + strings;
    }
    return out;
  }
};

// A small object: ".text" with a function and a call, ".data" with a
// pointer, a file entry, a csect, a label, an undefined function.
inline builder small_object() {
  builder b;
  section text{".text", 0x20, std::string("\x48\x00\x00\x01\x60\x00\x00\x00", 8)};
  text.relocs.push_back({0, 4, 0x99, 26});  // R_RBR to .callee
  section data{".data", 0x40, std::string(4, '\0'), 0, 8};
  data.relocs.push_back({8, 2, 0x1f, 0});  // R_POS to .text csect
  b.sections = {text, data};
  b.symbol(".file", 0, -2, 0, 103, 1);
  b.raw_aux("main.c");
  b.symbol(".text", 0, 1, 0, 107, 1);
  b.csect(8, 0x21, 0);  // XTY_SD, align 2^4, XMC_PR
  b.symbol(".callee", 0, 0, 0, 2, 1);
  b.csect(0, 0, 0);
  b.symbol(".a_long_function_name", 0, 1, 0x20, 2, 1);
  b.csect(2, 0x02, 0);  // XTY_LD in csect 2
  return b;
}

}  // namespace xcoff_test
