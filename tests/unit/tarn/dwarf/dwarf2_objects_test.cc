// Nearest-line lookup in objects that clang and llvm-mc made with DWARF 2,
// through the ELF vector, at addresses whose source line and function the
// sources fix; and the relocated contents that the reader reads them
// through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dwarf_fixture.h"
#include "tarn/dwarf1.h"
#include "tarn/dwarf2.h"
#include "tarn/elf.h"

namespace {

using dwarf_test::message_catcher;
using dwarf_test::run;

const char *const C_SOURCE =
    "int twice(int x)\n"   // 1
    "{\n"                  // 2
    "  return x * 2;\n"    // 3
    "}\n"                  // 4
    "\n"                   // 5
    "int thrice(int x)\n"  // 6
    "{\n"                  // 7
    "  int y = x;\n"       // 8
    "  return y * 3;\n"    // 9
    "}\n";

const char *const ASM_SOURCE =
    "  .text\n"              // 1
    "  .globl f\n"           // 2
    "  .type f,@function\n"  // 3
    "f:\n"                   // 4
    "  li 3, 1\n"            // 5
    "  li 4, 2\n"            // 6
    "  blr\n"                // 7
    "  .size f, .-f\n";

std::string scratch(const std::string &name) {
  mkdir(KAVO_TEST_TMP_DIR, 0755);
  return std::string(KAVO_TEST_TMP_DIR) + "/dwarf-" + std::to_string(getpid()) + "-" + name;
}

// The object the command makes from the source, or "" when it failed.
std::string build(const char *source, const std::string &name, const std::string &command) {
  std::string input = scratch(name);
  std::string object = input + ".o";
  FILE *f = fopen(input.c_str(), "w");
  if (!f) return "";
  fputs(source, f);
  fclose(f);
  int status = -1;
  run(command + " " + input + " -o " + object + " 2>&1", &status);
  unlink(input.c_str());
  return status == 0 ? object : "";
}

class object_file {
 public:
  explicit object_file(const std::string &path) : path_(path) {
    if (path.empty()) return;
    d_ = tarn_open_for_read(path.c_str(), "elf32-powerpc");
    if (d_ && !tarn_probe_format(d_, TARN_FORMAT_OBJECT)) {
      tarn_close_without_writing(d_);
      d_ = nullptr;
    }
  }
  ~object_file() {
    if (d_) tarn_close_without_writing(d_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  object_file(const object_file &) = delete;
  object_file &operator=(const object_file &) = delete;

  tarn_descriptor *d() const { return d_; }
  tarn_section *section(const char *name) const { return tarn_find_section(d_, name); }
  tarn_symbol **symbols() {
    long bound = d_->target->symtab_upper_bound(d_);
    symbols_.resize(static_cast<size_t>(bound > 0 ? bound : 8) / sizeof(tarn_symbol *) + 1);
    if (d_->target->canonicalize_symtab(d_, symbols_.data()) < 0) return nullptr;
    return symbols_.data();
  }

 private:
  std::string path_;
  tarn_descriptor *d_ = nullptr;
  std::vector<tarn_symbol *> symbols_;
};

struct lookup {
  uint32_t offset;
  const char *function;
  unsigned line;
};

void expect_lines(object_file &o, tarn_symbol **symbols, const char *file_suffix,
                  std::initializer_list<lookup> cases) {
  tarn_section *text = o.section(".text");
  ASSERT_NE(text, nullptr);
  for (const lookup &c : cases) {
    const char *file, *function;
    unsigned line;
    ASSERT_TRUE(
        o.d()->target->find_nearest_line(o.d(), text, symbols, c.offset, &file, &function, &line))
        << c.offset;
    ASSERT_NE(file, nullptr);
    std::string name = file;
    EXPECT_EQ(name.substr(name.size() - strlen(file_suffix)), file_suffix) << name;
    EXPECT_STREQ(function, c.function) << c.offset;
    EXPECT_EQ(line, c.line) << c.offset;
  }
}

TEST(Dwarf2Objects, ClangFunctionsAndLines) {
  object_file o(
      build(C_SOURCE, "c.c", "clang --target=powerpc-unknown-freebsd -gdwarf-2 -O1 -c -x c"));
  ASSERT_NE(o.d(), nullptr) << "clang failed";
  // Without a symbol table the relocated contents read the object's own.
  expect_lines(o, nullptr, "c.c",
               {{0x0, "twice", 3}, {0x4, "twice", 3}, {0x8, "thrice", 9}, {0xc, "thrice", 9}});
  expect_lines(o, o.symbols(), "c.c", {{0x4, "twice", 3}, {0x8, "thrice", 9}});
}

TEST(Dwarf2Objects, AssemblerLinesWithFunctionFromSymbols) {
  object_file o(build(ASM_SOURCE, "a.s",
                      "llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -g -dwarf-version=2"));
  ASSERT_NE(o.d(), nullptr) << "llvm-mc failed";
  // The assembler's units describe labels, not functions: the ELF symbols
  // name the function.
  expect_lines(o, o.symbols(), "a.s", {{0x0, "f", 5}, {0x4, "f", 6}, {0x8, "f", 7}});
}

// llvm-mc cannot write DWARF 2 units with version 3 headers on request and
// clang's newer forms are refused the same way: version 4 stands for both.
TEST(Dwarf2Objects, NewerVersionIsRefused) {
  object_file o(build(ASM_SOURCE, "v4.s",
                      "llvm-mc -triple=powerpc-unknown-freebsd -filetype=obj -g -dwarf-version=4"));
  ASSERT_NE(o.d(), nullptr) << "llvm-mc failed";
  message_catcher messages;
  const char *file, *function;
  unsigned line;
  void *state = nullptr;
  EXPECT_FALSE(_tarn_dwarf2_find_nearest_line(o.d(), o.section(".text"), nullptr, 4, &file,
                                              &function, &line, 0, &state));
  EXPECT_NE(messages.text().find("found dwarf version '4', this reader only handles version 2"),
            std::string::npos)
      << messages.text();
}

// A relocation past its section's end (here a header that lies about the
// size) makes the relocated contents fail with the library's error rather
// than end the program.
TEST(Dwarf2Objects, DamagedSizesFailTheRelocatedContents) {
  object_file o(
      build(C_SOURCE, "past.c", "clang --target=powerpc-unknown-freebsd -gdwarf-2 -O1 -c -x c"));
  ASSERT_NE(o.d(), nullptr) << "clang failed";
  tarn_section *info = o.section(".debug_info");
  ASSERT_NE(info, nullptr);
  info->raw_size = 4;  // the unit's abbreviation offset, relocated at 6, lies past it
  EXPECT_EQ(tarn_simple_get_relocated_section_contents(o.d(), info, nullptr, o.symbols()),
            nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  // ... and a section without relocations whose size runs past the file
  // gives no contents either, rather than a buffer the read never filled.
  tarn_section *abbrev = o.section(".debug_abbrev");
  ASSERT_NE(abbrev, nullptr);
  abbrev->raw_size = uint32_t(tarn_io_size(o.d()));
  EXPECT_EQ(tarn_simple_get_relocated_section_contents(o.d(), abbrev, nullptr, nullptr), nullptr);
}

void mark_placement(tarn_descriptor *, tarn_section *s, void *) {
  s->output_offset = 0x1234;
  s->output_section = s->next;
}
void expect_placement(tarn_descriptor *, tarn_section *s, void *) {
  EXPECT_EQ(s->output_offset, 0x1234u) << s->name;
  EXPECT_EQ(s->output_section, s->next) << s->name;
}

TEST(Dwarf2Objects, RelocatedContentsPlaceSectionsAtTheirOwnAddress) {
  object_file o(
      build(C_SOURCE, "r.c", "clang --target=powerpc-unknown-freebsd -gdwarf-2 -O1 -c -x c"));
  ASSERT_NE(o.d(), nullptr) << "clang failed";
  tarn_section *text = o.section(".text");
  tarn_section *abbrev = o.section(".debug_abbrev");
  ASSERT_TRUE(text && abbrev);

  // Without relocations: the stored bytes.
  std::vector<uint8_t> plain(abbrev->raw_size);
  ASSERT_TRUE(tarn_read_section_contents(o.d(), abbrev, plain.data(), 0, abbrev->raw_size));
  uint8_t *copy = tarn_simple_get_relocated_section_contents(o.d(), abbrev, nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + abbrev->raw_size), plain);
  free(copy);

  // With ".text" at 0x1000, the unit, its functions and its line program
  // all move there; every section's placement is as it was before.
  tarn_map_over_sections(o.d(), mark_placement, nullptr);
  text->vma = 0x1000;
  tarn_symbol **symbols = o.symbols();
  const char *file, *function;
  unsigned line;
  void *state = nullptr;
  ASSERT_TRUE(
      _tarn_dwarf2_find_nearest_line(o.d(), text, symbols, 8, &file, &function, &line, 0, &state));
  EXPECT_STREQ(function, "thrice");
  EXPECT_EQ(line, 9u);
  tarn_map_over_sections(o.d(), expect_placement, nullptr);
  EXPECT_EQ(o.section(".debug_info")->state & TARN_SEC_STATE_RELOCATED, 0);
}

}  // namespace
