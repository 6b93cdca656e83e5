/*
 * Writes PowerPC executables from sections at hand-picked addresses and checks the program headers
 * that the library derives for them. A layout table becomes a file, and llvm-readelf's listing of
 * that file is parsed back into segment types and section names to compare. The copy tests reopen
 * such a file, rebuild it section by section and compare the listings again. Two tests expect the
 * close to fail with a message, and one runs the finished program under an emulator.
 */
#include <sstream>

#include "tarn/elf-write/writer_fixture.h"

namespace {

struct placed_section {
  const char *name;
  uint32_t flags;
  uint32_t vma;
  uint32_t size;
  // Added to vma to give the load address; zero loads the section at the address where it runs.
  uint32_t lma_delta = 0;
};

// Same flags as CODE. What counts in the layouts is that such a section is read-only, while DATA
// is writable.
constexpr uint32_t RODATA = CODE;
constexpr uint32_t EXEC = TARN_EXECUTABLE | TARN_DEMAND_PAGED;

// "LOAD" and the like, in order, and the section names of every segment
// from the section-to-segment mapping.
struct segment_listing {
  std::vector<std::string> types;
  // Runs parallel to types: index i is the same program header in both. A segment that holds no
  // section, such as PHDR, gives an empty string.
  std::vector<std::string> mapping;
};

segment_listing list_segments(const std::string &path) {
  segment_listing out;
  std::string text = llvm_readelf("-l -W", path);
  std::istringstream lines(text);
  bool in_headers = false, in_mapping = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Program Headers:") != std::string::npos) {
      in_headers = true;
      continue;
    }
    if (line.find("Section to Segment mapping:") != std::string::npos) {
      in_headers = false;
      in_mapping = true;
      continue;
    }
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.empty()) continue;
    // Skips the column titles and the bracketed line that names the program interpreter, which
    // readelf prints between the headers.
    if (in_headers && f[0] != "Type" && f[0][0] != '[') out.types.push_back(f[0]);
    // Skips the title row and the "None" row of sections outside any segment. In the rest the
    // first word is the segment number, so "02 .interp .text" yields ".interp .text".
    if (in_mapping && f[0] != "Segment" && f[0] != "None") {
      std::string names;
      for (size_t i = 1; i < f.size(); ++i) names += (i > 1 ? " " : "") + f[i];
      out.mapping.push_back(names);
    }
  }
  return out;
}

std::string write_executable(const char *file, const std::vector<placed_section> &layout,
                             uint32_t flags = EXEC) {
  ElfOutput out(file, "elf32-powerpc", flags);
  EXPECT_TRUE(tarn_generic_set_arch_mach(out.d, TARN_ARCH_POWERPC, 0));
  // One buffer serves every section, so a section with contents may not exceed 0x20000 bytes; the
  // largest in these layouts is 0x10000.
  std::vector<unsigned char> zeros(0x20000);
  std::vector<tarn_section *> made;
  for (const placed_section &p : layout) {
    tarn_section *s = out.placed(p.name, p.flags, p.size, p.vma);
    s->lma = p.vma + p.lma_delta;
    made.push_back(s);
  }
  // Contents wait for a second loop because the first write lays out the file, and by then every
  // section needs its size and addresses.
  for (tarn_section *s : made)
    if (s->flags & TARN_SEC_HAS_CONTENTS)
      EXPECT_TRUE(tarn_set_section_contents(out.d, s, zeros.data(), 0, s->raw_size)) << s->name;
  EXPECT_TRUE(out.close());
  return out.path;
}

// Pages are 0x10000 bytes here. Text ending at 0x10000100 shares its page with data at 0x10001000,
// so one segment holds both; data at 0x10020000 gets its own. Text of 0x10000 bytes ends exactly
// at 0x10010000, so data there starts a fresh page and is split off, unless demand paging is off.
TEST(ElfWriteSegments, AutomaticMapOfHandPlacedSections) {
  struct {
    const char *what;
    std::vector<placed_section> layout;
    // One string per expected segment. Loaded data after .bss needs a new one because a segment's
    // zero-filled part can only follow its file bytes, and a delta of 0x1000 needs one because a
    // segment has a single distance between vma and lma.
    std::vector<std::string> mapping;
    uint32_t flags = EXEC;
  } cases[] = {
      {"data on the page where text ends",
       {{".text", RODATA, 0x10000000, 0x100}, {".data", DATA, 0x10001000, 0x10}},
       {".text .data"}},
      {"data on a later page",
       {{".text", RODATA, 0x10000000, 0x100}, {".data", DATA, 0x10020000, 0x10}},
       {".text", ".data"}},
      {"writable data right after a page-sized text",
       {{".text", RODATA, 0x10000000, 0x10000}, {".data", DATA, 0x10010000, 0x10}},
       {".text", ".data"}},
      {"loaded data after bss",
       {{".text", RODATA, 0x10000000, 0x100},
        {".bss", BSS, 0x10000100, 0x100},
        {".data", DATA, 0x10000200, 0x10}},
       {".text .bss", ".data"}},
      {"a different load offset",
       {{".text", RODATA, 0x10000000, 0x100}, {".data", DATA, 0x10000100, 0x10, 0x1000}},
       {".text", ".data"}},
      {"without demand paging writable data joins",
       {{".text", RODATA, 0x10000000, 0x10000}, {".data", DATA, 0x10010000, 0x10}},
       {".text .data"},
       TARN_EXECUTABLE},
  };
  for (const auto &c : cases) {
    // Each row overwrites the same scratch file, so it has to be listed before the next row is
    // written.
    std::string path = write_executable("layout", c.layout, c.flags);
    segment_listing segments = list_segments(path);
    EXPECT_EQ(segments.mapping, c.mapping) << c.what;
    for (const std::string &type : segments.types) EXPECT_EQ(type, "LOAD") << c.what;
    // run_command merges stderr into the text, so the reader's own warnings about a malformed file
    // can be found here.
    std::string warnings = llvm_readelf("-l -S", path);
    EXPECT_EQ(warnings.find("warning"), std::string::npos) << c.what << warnings;
  }
}

TEST(ElfWriteSegments, InterpreterOutputsOrderTheirSegments) {
  uint32_t note_flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_READONLY | TARN_SEC_HAS_CONTENTS;
  // The first section starts 0x100 bytes into its page, which leaves room for the headers: 52 for
  // the file header plus six program headers of 32 make 244 of 256 bytes.
  std::string path = write_executable("interp", {{".interp", note_flags, 0x10000100, 0x10},
                                                 {".note.tag", note_flags, 0x10000110, 0x10},
                                                 {".text", RODATA, 0x10000200, 0x100},
                                                 {".dynamic", DATA, 0x10020000, 0x40}});
  segment_listing segments = list_segments(path);
  // ELF wants PHDR and INTERP ahead of the first LOAD. The .interp section is listed twice, in its
  // own segment and in the LOAD that brings it into memory.
  EXPECT_EQ(segments.types,
            (std::vector<std::string>{"PHDR", "INTERP", "LOAD", "LOAD", "DYNAMIC", "NOTE"}));
  EXPECT_EQ(segments.mapping[1], ".interp");
  EXPECT_EQ(segments.mapping[2], ".interp .note.tag .text");
}

TEST(ElfWriteSegments, ReservedRoomMustHoldEveryProgramHeader) {
  captured_messages().clear();
  tarn_error_handler saved = tarn_install_error_handler(capture_message);
  ElfOutput out("room", "elf32-powerpc", EXEC);
  out.placed(".interp", CODE, 0x10, 0x10000100);
  out.placed(".text", CODE, 0x10, 0x10000200);
  out.placed(".dynamic", DATA, 0x10, 0x10040000);
  // These 96 bytes hold three headers of 32, but five are needed: PHDR, INTERP, a LOAD for the
  // first two sections, another for .dynamic on its distant page, and DYNAMIC.
  tarn_elf_object_of(out.d)->program_header_bytes = 3 * 32;  // as SIZEOF_HEADERS reserved
  EXPECT_FALSE(out.close());
  EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
  tarn_install_error_handler(saved);
  ASSERT_EQ(captured_messages().size(), 1u);
  EXPECT_NE(
      captured_messages()[0].find("Not enough room for program headers (allocated 3, need 5)"),
      std::string::npos);
}

TEST(ElfWriteSegments, FirstSectionBelowTheHeadersIsRefused) {
  captured_messages().clear();
  tarn_error_handler saved = tarn_install_error_handler(capture_message);
  ElfOutput out("low", "elf32-powerpc", EXEC);
  // The file header and one program header take 52 + 32 = 84 bytes, so they cannot fit in front of
  // a section at address 32.
  out.placed(".text", CODE, 0x10, 0x20);
  EXPECT_FALSE(out.close());
  tarn_install_error_handler(saved);
  ASSERT_EQ(captured_messages().size(), 1u);
  EXPECT_NE(captured_messages()[0].find("try linking with -N"), std::string::npos);
}

TEST(ElfWriteSegments, ProgramRunsUnderQemu) {
  if (run_command("command -v qemu-ppc").empty()) GTEST_SKIP() << "no qemu-ppc";
  ElfOutput out("exit42", "elf32-powerpc", EXEC);
  ASSERT_TRUE(tarn_generic_set_arch_mach(out.d, TARN_ARCH_POWERPC, 0));
  // The headers share the first page with the code.
  tarn_section *text = out.placed(".text", CODE, 12, 0x10000000 + 52 + 32);
  ASSERT_TRUE(tarn_set_entry_address(out.d, text->vma));
  // One header of 32 bytes agrees with the address chosen above, where the code starts right
  // behind the headers.
  tarn_elf_object_of(out.d)->program_header_bytes = 32;
  // Linux on PowerPC takes the system call number in r0 and the first argument in r3. Call 1 is
  // exit, so the process ends with status 0x2a, which is 42.
  const unsigned char code[12] = {0x38, 0x00, 0x00, 0x01,   // li 0,1
                                  0x38, 0x60, 0x00, 0x2a,   // li 3,42
                                  0x44, 0x00, 0x00, 0x02};  // sc
  ASSERT_TRUE(tarn_set_section_contents(out.d, text, code, 0, sizeof code));
  std::string path = out.path;
  ASSERT_TRUE(out.close());
  segment_listing segments = list_segments(path);
  EXPECT_EQ(segments.types, (std::vector<std::string>{"LOAD"}));
  EXPECT_EQ(run_command("chmod +x " + path + "; qemu-ppc " + path + "; echo $?"), "42\n");
}

}  // namespace

namespace {

// What the copier does: every input section gets an output section of the
// same shape, private data copied section by section, then contents.
std::string copy_executable(const std::string &input_path, const char *file) {
  tarn_descriptor *in = tarn_open_for_read(input_path.c_str(), "elf32-powerpc");
  EXPECT_NE(in, nullptr);
  // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a value,
  // so null is handled by hand.
  if (!in) return {};
  EXPECT_TRUE(tarn_probe_format(in, TARN_FORMAT_OBJECT));
  ElfOutput out(file, "elf32-powerpc", in->flags & (TARN_EXECUTABLE | TARN_DEMAND_PAGED));
  EXPECT_TRUE(tarn_generic_set_arch_mach(out.d, TARN_ARCH_POWERPC, 0));
  // The first pass links each input section to its output through output_section, which both later
  // passes read. Private data then goes before contents, as the first contents written fix the
  // layout.
  for (tarn_section *s = in->sections; s; s = s->next) {
    tarn_section *o = out.placed(s->name, s->flags, s->raw_size, s->vma, s->alignment_power);
    o->lma = s->lma;
    s->output_section = o;
  }
  for (tarn_section *s = in->sections; s; s = s->next)
    EXPECT_TRUE(tarn_elf_copy_private_section_data(in, s, out.d, s->output_section)) << s->name;
  for (tarn_section *s = in->sections; s; s = s->next) {
    if (!(s->flags & TARN_SEC_HAS_CONTENTS)) continue;
    std::vector<unsigned char> bytes(s->raw_size);
    EXPECT_TRUE(tarn_read_section_contents(in, s, bytes.data(), 0, s->raw_size));
    EXPECT_TRUE(tarn_set_section_contents(out.d, s->output_section, bytes.data(), 0, s->raw_size));
  }
  EXPECT_TRUE(out.close());
  tarn_close_descriptor(in);
  return out.path;
}

TEST(ElfWriteSegments, CopyKeepsTheInputsSegments) {
  std::string original = write_executable(
      "copy-in", {{".text", RODATA, 0x10000000, 0x100}, {".data", DATA, 0x10020000, 0x10}});
  std::string copy = copy_executable(original, "copy-out");
  EXPECT_EQ(list_segments(copy).mapping, list_segments(original).mapping);
  // Pins the value itself, so that two equally wrong listings do not pass.
  EXPECT_EQ(list_segments(copy).mapping, (std::vector<std::string>{".text", ".data"}));
}

TEST(ElfWriteSegments, CopyMergesOverlappingLoadSegments) {
  std::string original = write_executable(
      "overlap-in", {{".text", RODATA, 0x10000000, 0x100}, {".data", DATA, 0x10010000, 0x10}});
  // Stretch the first PT_LOAD over the second one in both address spaces.
  FILE *f = fopen(original.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // Big-endian 0x10010: from 0x10000000 the segment now reaches 0x10010010, exactly the end of
  // .data.
  const unsigned char size[4] = {0x00, 0x01, 0x00, 0x10};
  // Skips the 52-byte file header and 16 bytes of the first program header, to its file size. The
  // second write lands on the memory size that follows.
  fseek(f, 52 + 16, SEEK_SET);
  fwrite(size, 1, 4, f);
  fwrite(size, 1, 4, f);
  fclose(f);
  EXPECT_EQ(list_segments(original).types, (std::vector<std::string>{"LOAD", "LOAD"}));
  std::string copy = copy_executable(original, "overlap-out");
  segment_listing segments = list_segments(copy);
  EXPECT_EQ(segments.types, (std::vector<std::string>{"LOAD"}));
  EXPECT_EQ(segments.mapping, (std::vector<std::string>{".text .data"}));
}

}  // namespace
