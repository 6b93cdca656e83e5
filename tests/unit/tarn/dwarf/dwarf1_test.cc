// The DWARF 1 reader over hand-made ".debug" and ".line" sections (no peer
// writes DWARF 1 any more): one unit with a function, and the same unit with
// one fault each.
#include "tarn/dwarf1.h"

#include <gtest/gtest.h>

#include "dwarf_fixture.h"

namespace {

using dwarf_test::bytes;
using dwarf_test::memory_object;

// The defaults describe a well-formed section, and each test case changes one field, so a
// different answer can be traced to it.
struct debug_recipe {
  bool with_child = true;
  bool leading_padding = false;
  bool leading_zero = false;
  bool sibling_backwards = false;
};

// An entry: length, tag, then attributes (the length is filled in).
bytes entry(unsigned tag, const bytes &attributes) {
  bytes e;
  // The length counts itself and the tag, 4 + 2 bytes, so an entry without attributes has length
  // 6.
  e.u32(static_cast<uint32_t>(6 + attributes.size())).u16(tag).append(attributes);
  return e;
}

std::vector<uint8_t> debug_section(const debug_recipe &r) {
  bytes lead;
  // Length 4 covers the length field alone: an entry without even a tag, which a reader steps
  // over. Length 0 would not move it forward at all.
  if (r.leading_padding) lead.u32(4);
  if (r.leading_zero) lead.u32(0);
  // Sibling values are offsets from the start of the section, so whatever comes before the unit
  // has to be counted in.
  uint32_t base = static_cast<uint32_t>(lead.size());
  auto unit_attributes = [&](uint32_t sibling) {
    bytes a;
    a.u16(0x0012).u32(sibling);
    a.u16(0x0038).str("one.c");
    a.u16(0x0111).u32(0x100).u16(0x0121).u32(0x200);
    a.u16(0x0106).u32(0);
    a.u16(0x0075).u16(7);  // a 2-byte datum that is not kept
    return a;
  };
  // The sibling takes 4 bytes whatever its value, so the unit can be measured with 0 before the
  // real offset is known.
  uint32_t unit_size = static_cast<uint32_t>(entry(0x11, unit_attributes(0)).size());
  bytes fn_attributes;
  // The function ends at 0x180 and its unit at 0x200, which leaves addresses such as 0x190 with a
  // line but no function.
  fn_attributes.u16(0x0038).str("fn").u16(0x0111).u32(0x100).u16(0x0121).u32(0x180);
  uint32_t fn_at = base + unit_size;
  // The extra 6 bytes are the sibling attribute added to the function below, a 2-byte code and a
  // 4-byte offset.
  uint32_t fn_size = static_cast<uint32_t>(entry(0x06, fn_attributes).size() + 6);
  uint32_t after = r.with_child ? fn_at + fn_size : fn_at;
  bytes d = lead;
  d.append(entry(0x11, unit_attributes(after)));
  if (r.with_child) {
    bytes a = fn_attributes;
    // The backward sibling leads to the unit itself; a reader that followed it blindly would go
    // round for ever.
    a.u16(0x0012).u32(r.sibling_backwards ? base : after);
    d.append(entry(0x06, a));
  }
  // Padding, then an end that no entry reaches.
  d.u32(4).u32(4);
  return d.data;
}

std::vector<uint8_t> line_section() {
  bytes l;
  l.u32(8 + 2 * 10).u32(0x100);
  l.u32(10).u16(0).u32(0);
  l.u32(11).u16(0).u32(8);
  return l.data;
}

struct answer {
  bool found;
  std::string file, function;
  unsigned line;
};

answer look_up(const memory_object &o, uint32_t address, void **state) {
  const char *file, *function;
  unsigned line;
  // The reader has to set all three outputs even when it finds nothing, because they are read
  // below in either case.
  bool found = _tarn_dwarf1_find_nearest_line(o.descriptor(), o.text(), nullptr, address, &file,
                                              &function, &line, state);
  return {found, file ? file : "", function ? function : "", line};
}

TEST(Dwarf1, UnitLinesAndFunctions) {
  memory_object o({{".debug", debug_section({})}, {".line", line_section()}});
  void *state = nullptr;
  struct {
    uint32_t address;
    answer expected;
  } cases[] = {
      {0x104, {true, "one.c", "fn", 10}}, {0x108, {true, "one.c", "fn", 11}},
      {0x190, {true, "one.c", "", 11}},  // the last entry runs to the unit's end
      {0x0fc, {false, "", "", 0}},        {0x200, {false, "", "", 0}},
      {0x100, {true, "one.c", "fn", 10}},  // a unit already read answers again
  };
  for (auto &c : cases) {
    answer a = look_up(o, c.address, &state);
    EXPECT_EQ(a.found, c.expected.found) << c.address;
    EXPECT_EQ(a.file, c.expected.file) << c.address;
    EXPECT_EQ(a.function, c.expected.function) << c.address;
    EXPECT_EQ(a.line, c.expected.line) << c.address;
  }
}

TEST(Dwarf1, ShapesOfDebugSection) {
  struct shape {
    const char *what;
    debug_recipe recipe;
    bool with_line;
    answer expected;  // at 0x104
  } shapes[] = {
      {"no .line", {}, false, {false, "", "", 0}},
      {"sibling right after the unit", {.with_child = false}, true, {true, "one.c", "", 10}},
      {"padding first", {.leading_padding = true}, true, {true, "one.c", "fn", 10}},
      {"length 0 first", {.leading_zero = true}, true, {false, "", "", 0}},
      {"sibling leads backwards", {.sibling_backwards = true}, true, {true, "one.c", "fn", 10}},
  };
  for (auto &s : shapes) {
    std::map<std::string, std::vector<uint8_t>> sections{{".debug", debug_section(s.recipe)}};
    if (s.with_line) sections[".line"] = line_section();
    memory_object o(sections);
    void *state = nullptr;
    answer a = look_up(o, 0x104, &state);
    EXPECT_EQ(a.found, s.expected.found) << s.what;
    EXPECT_EQ(a.function, s.expected.function) << s.what;
    EXPECT_EQ(a.line, s.expected.line) << s.what;
    // No unit covers 0x300, so the search cannot stop at the first one and has to come to an end
    // by itself.
    look_up(o, 0x300, &state);  // walks the rest of the chain
  }
}

TEST(Dwarf1, LyingLineTableAndTruncatedEntriesStayInside) {
  bytes lying;
  // The length claims almost 2 GB where one 10-byte entry follows the header.
  lying.u32(0x7ffffff0).u32(0x100).u32(10).u16(0).u32(0);
  std::vector<uint8_t> cut = debug_section({});
  // 20 bytes end inside the unit's own entry, whose length field promises more.
  cut.resize(20);
  struct {
    const char *what;
    std::vector<uint8_t> debug, line;
    bool found;
  } cases[] = {
      {"line length past the end", debug_section({}), lying.data, true},
      {"line table offset past the end", debug_section({}), {1, 2, 3}, true},
      {"entry cut short", cut, line_section(), false},
  };
  for (auto &c : cases) {
    memory_object o({{".debug", c.debug}, {".line", c.line}});
    void *state = nullptr;
    // Only the result is checked: a damaged line table still leaves the unit to be found, while a
    // cut unit leaves nothing.
    EXPECT_EQ(look_up(o, 0x104, &state).found, c.found) << c.what;
  }
}

TEST(Dwarf1, NoDebugSectionFailsAtOnceLater) {
  memory_object o({{".line", line_section()}});
  void *state = nullptr;
  EXPECT_FALSE(look_up(o, 0x104, &state).found);
  void *first = state;
  EXPECT_FALSE(look_up(o, 0x104, &state).found);
  // The second lookup keeps the state left by the first, rather than setting up a new one.
  EXPECT_EQ(state, first);
}

}  // namespace
