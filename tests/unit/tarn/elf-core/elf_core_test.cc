// Core files built by hand: segments become sections, notes become
// register pseudo-sections and the facts the core queries answer, and a
// note that lies about its sizes is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../elf-read/elf_builder.h"
#include "tarn/elf-core.h"
#include "tarn/elf.h"
#include "tarn/section.h"
#include "tarn/tarn.h"
#include "tarn/tarnio.h"

namespace {

// A core file: file header, program headers, then each segment's bytes.
struct test_core {
  // Byte order used by put16 and put32, and so by build and note. Flipping it and building again
  // gives the same headers in the other order, but notes already added keep the order they were
  // encoded in.
  bool big = true;
  unsigned char version = 1;
  std::vector<test_segment> segments;
  std::vector<std::string> contents;  // per segment, placed after the headers

  void add(test_segment p, const std::string &bytes = "") {
    segments.push_back(p);
    contents.push_back(bytes);
  }

  void put32(std::string &b, size_t at, uint32_t v) const {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
  }
  void put16(std::string &b, size_t at, uint16_t v) const {
    b[at + (big ? 0 : 1)] = char(v >> 8);
    b[at + (big ? 1 : 0)] = char(v);
  }
  std::string word(uint32_t v) const {
    std::string b(4, '\0');
    put32(b, 0, v);
    return b;
  }
  // The name size counts the terminating zero, and neither size counts padding. CORE has size 5
  // and takes 8 bytes, so its descriptor starts at 12 + 8 = 20. An empty name takes no bytes, and
  // the descriptor then starts at 12.
  std::string note(const std::string &name, uint32_t type, const std::string &desc) const {
    uint32_t name_size = name.empty() ? 0 : uint32_t(name.size() + 1);
    std::string b = word(name_size) + word(uint32_t(desc.size())) + word(type);
    if (name_size) b += name + '\0';
    while (b.size() % 4) b += '\0';
    b += desc;
    while (b.size() % 4) b += '\0';
    return b;
  }

  std::string build() {
    std::string file(52 + 32 * segments.size(), '\0');
    for (size_t i = 0; i < segments.size(); ++i) {
      if (!contents[i].empty()) {
        // The offset is stored in the segment as well as in the file, because tests compare
        // section positions with it after the build. The first contents land behind the headers,
        // at 52 + 32 = 84 for a single segment.
        segments[i].offset = uint32_t(file.size());
        file += contents[i];
      }
      const test_segment &p = segments[i];
      size_t at = 52 + 32 * i;
      put32(file, at, p.type);
      put32(file, at + 4, p.offset);
      put32(file, at + 8, p.vaddr);
      put32(file, at + 12, p.paddr);
      // A filesz of 0 means the size of the contents. A nonzero value is written even when it
      // disagrees with them, which lets a test claim bytes that aren't there.
      put32(file, at + 16, p.filesz ? p.filesz : uint32_t(contents[i].size()));
      put32(file, at + 20, p.memsz);
      put32(file, at + 24, p.flags);
      put32(file, at + 28, p.align);
    }
    // The literal is split because E is a hexadecimal digit and would be read as part of the
    // escape before it.
    memcpy(&file[0], "\x7f" "ELF", 4);
    file[4] = 1;
    file[5] = big ? 2 : 1;
    file[6] = char(version);
    // Type 4 is a core file and machine 20 is PowerPC. The section header fields stay zero, so the
    // program headers are the only description of the contents.
    put16(file, 16, 4);
    put16(file, 18, 20);
    put32(file, 20, 1);
    put32(file, 24, 0x10000);
    put32(file, 28, 52);
    put16(file, 40, 52);
    put16(file, 42, 32);
    put16(file, 44, uint16_t(segments.size()));
    return file;
  }
};

class ElfCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (tarn_descriptor *d : open_) tarn_close_without_writing(d);
    for (const std::string &p : paths_) unlink(p.c_str());
  }

  tarn_descriptor *open(const std::string &bytes, const char *target, const std::string &name) {
    paths_.push_back(write_test_file(bytes, "core-" + name));
    tarn_descriptor *d = tarn_open_for_read(paths_.back().c_str(), target);
    EXPECT_NE(d, nullptr);
    open_.push_back(d);
    return d;
  }
  tarn_descriptor *open_core(const std::string &bytes, const std::string &name,
                             const char *target = "elf32-powerpc") {
    tarn_descriptor *d = open(bytes, target, name);
    EXPECT_TRUE(tarn_probe_format(d, TARN_FORMAT_CORE)) << tarn_error_text(tarn_last_error());
    return d;
  }

  // Descriptors are opened with a pointer into these strings. A deque keeps its elements in place
  // when another is pushed, while a growing vector would move them and could leave earlier
  // pointers dangling.
  std::deque<std::string> paths_;
  std::vector<tarn_descriptor *> open_;
};

TEST_F(ElfCoreTest, LoadSegmentsAreSplitAtTheirFileSize) {
  test_core c;
  c.add({.type = 6, .vaddr = 0x100});                                            // phdr0
  // With no bytes in the file this segment stays one section, load1, of size 0. The next one has
  // 0x1000 of its 0x3000 bytes in the file, so it is split: load2a holds that part and load2b the
  // remaining 0x2000, with both addresses 0x1000 higher.
  c.add({.type = 1, .vaddr = 0x2000, .paddr = 0x2000, .filesz = 0, .memsz = 0x1000, .flags = 6});
  c.add({.type = 1, .vaddr = 0x4000, .paddr = 0x5000, .memsz = 0x3000, .flags = 5},
        std::string(0x1000, 'x'));
  c.add({.type = 1, .vaddr = 0x9000, .memsz = 0x10, .flags = 6}, std::string(0x10, 'y'));
  c.add({.type = 0x70000001, .vaddr = 0}, "zz");
  tarn_descriptor *d = open_core(c.build(), "load");

  struct row {
    const char *name;
    uint32_t vma, lma, size, flags;
  };
  // Segment flags 6 mean read and write, 5 read and execute. A segment without the write bit is
  // expected to be read-only, and load2b has neither contents nor the load flag because none of it
  // is in the file.
  const row rows[] = {
      {"phdr0", 0x100, 0, 0, TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY},
      {"load1", 0x2000, 0x2000, 0, TARN_SEC_HAS_CONTENTS | TARN_SEC_ALLOC | TARN_SEC_LOAD},
      {"load2a", 0x4000, 0x5000, 0x1000,
       TARN_SEC_HAS_CONTENTS | TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_CODE | TARN_SEC_READONLY},
      {"load2b", 0x5000, 0x6000, 0x2000, TARN_SEC_ALLOC | TARN_SEC_CODE | TARN_SEC_READONLY},
      {"load3", 0x9000, 0, 0x10, TARN_SEC_HAS_CONTENTS | TARN_SEC_ALLOC | TARN_SEC_LOAD},
      {"segment4", 0, 0, 2, TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY},
  };
  for (const row &r : rows) {
    tarn_section *s = tarn_find_section(d, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->vma, r.vma) << r.name;
    EXPECT_EQ(s->lma, r.lma) << r.name;
    EXPECT_EQ(s->raw_size, r.size) << r.name;
    EXPECT_EQ(s->flags, r.flags) << r.name;
  }
  EXPECT_EQ(tarn_find_section(d, "load2a")->file_position, c.segments[2].offset);
  EXPECT_EQ(d->start_address, 0x10000u);
  char bytes[2];
  ASSERT_TRUE(d->target->get_section_contents(d, tarn_find_section(d, "segment4"), bytes, 0, 2));
  EXPECT_EQ(std::string(bytes, 2), "zz");
}

TEST_F(ElfCoreTest, NetbsdNotesNameRegistersAfterTheirThreads) {
  test_core c;
  // The signal is at 0x08, the process number at 0x50 and the command at 0x7c. The command has 37
  // characters, of which the last check expects 31 back.
  std::string info(0x7c + 40, '\0');
  c.put32(info, 0x08, 11);
  c.put32(info, 0x50, 100);
  memcpy(&info[0x7c], "a-command-name-longer-than-thirty-one", 37);
  std::string notes = c.note("NetBSD-CORE", 1, info) + c.note("NetBSD-CORE@1", 33, "r1r1r1r1") +
                      c.note("NetBSD-CORE@2", 33, "r2r2r2r2") +
                      c.note("NetBSD-CORE@2", 35, "f2f2");
  c.add({.type = 4}, notes);
  tarn_descriptor *d = open_core(c.build(), "netbsd");

  // The number in the name is the thread times 65536 plus the process number: 65536 + 100 = 65636
  // for thread 1 and 131072 + 100 = 131172 for thread 2.
  tarn_section *first = tarn_find_section(d, ".reg/65636");
  tarn_section *second = tarn_find_section(d, ".reg/131172");
  tarn_section *plain = tarn_find_section(d, ".reg");
  ASSERT_TRUE(first && second && plain);
  // The plain name stands for the first thread's registers, and the second thread must not take it
  // over.
  EXPECT_EQ(plain->file_position, first->file_position);
  EXPECT_NE(second->file_position, first->file_position);
  EXPECT_EQ(plain->raw_size, 8u);
  EXPECT_EQ(plain->alignment_power, 2u);
  char bytes[8];
  ASSERT_TRUE(d->target->get_section_contents(d, second, bytes, 0, 8));
  EXPECT_EQ(std::string(bytes, 8), "r2r2r2r2");
  EXPECT_NE(tarn_find_section(d, ".reg2/131172"), nullptr);
  EXPECT_NE(tarn_find_section(d, "note0"), nullptr);

  EXPECT_EQ(d->target->core_failing_signal(d), 11);
  EXPECT_STREQ(d->target->core_failing_command(d), "a-command-name-longer-than-thir");
}

TEST_F(ElfCoreTest, GenericAndPowerpcNotes) {
  test_core c;
  std::string status(268, '\0');
  // The 16-bit signal is at 12, the process number at 24, and the registers fill 72 to 264 of the
  // 268 bytes.
  c.put16(status, 12, 6);
  c.put32(status, 24, 42);
  std::string process(128, '\0');
  memcpy(&process[32], "prog", 4);
  memcpy(&process[48], "prog -x ", 8);
  std::string notes = c.note("CORE", 1, status) + c.note("CORE", 3, process) +
                      c.note("", 2, "fpfp") + c.note("LINUX", 0x46e62b7f, "xfxf") +
                      c.note("OTHER", 0x46e62b7f, "nono") + c.note("CORE", 99, "");
  c.add({.type = 4}, notes);
  tarn_descriptor *d = open_core(c.build(), "generic");

  EXPECT_EQ(d->target->core_failing_signal(d), 6);
  EXPECT_STREQ(d->target->core_failing_command(d), "prog -x");
  tarn_section *reg = tarn_find_section(d, ".reg/42");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->raw_size, 192u);
  // 12 bytes of note header, 8 of padded name and 72 of status put the registers at 84 + 92 = 176
  // in the file.
  EXPECT_EQ(reg->file_position, c.segments[0].offset + 12 + 8 + 72);
  // A note without a name has its descriptor right after the header.
  tarn_section *fp = tarn_find_section(d, ".reg2");
  ASSERT_NE(fp, nullptr);
  uint32_t fp_note = c.segments[0].offset + uint32_t(c.note("CORE", 1, status).size() +
                                                     c.note("CORE", 3, process).size());
  EXPECT_EQ(fp->file_position, fp_note + 12);
  tarn_section *xfp = tarn_find_section(d, ".reg-xfp");
  ASSERT_NE(xfp, nullptr);
  char bytes[4];
  ASSERT_TRUE(d->target->get_section_contents(d, xfp, bytes, 0, 4));
  EXPECT_EQ(std::string(bytes, 4), "xfxf");
}

TEST_F(ElfCoreTest, QnxStatusNamesTheFollowingRegisters) {
  test_core c;
  std::string status(16, '\0');
  c.put32(status, 0, 7);
  // Of the two numbers only this one, 3, shows up in the expected section names. The register note
  // carries no number itself, so it depends on the status note coming before it.
  c.put32(status, 4, 3);
  c.put16(status, 14, 9);
  c.add({.type = 4}, c.note("QNX", 7, "info") + c.note("QNX", 8, status) +
                         c.note("QNX", 9, "regs") + c.note("QNX", 10, "fpfp"));
  tarn_descriptor *d = open_core(c.build(), "qnx");
  EXPECT_EQ(d->target->core_failing_signal(d), 9);
  for (const char *name : {".qnx_core_info", ".qnx_core_status/3", ".qnx_core_status", ".reg/3",
                           ".reg", ".reg2"})
    EXPECT_NE(tarn_find_section(d, name), nullptr) << name;
}

TEST_F(ElfCoreTest, RecognitionChecks) {
  test_core c;
  c.add({.type = 1, .vaddr = 0x1000, .memsz = 4, .flags = 6}, "abcd");
  c.version = 0;
  std::string core = c.build();
  EXPECT_NE(open_core(core, "version0"), nullptr);

  // The little-endian vector refuses it; the search then finds its twin.
  tarn_descriptor *other_order = open(core, "elf32-powerpcle", "order");
  // The recognizer is called directly, not through the probe, so the test itself puts the file at
  // its start. A refusal must leave no private data, because the same descriptor is probed again
  // below and ends with a different target.
  ASSERT_EQ(tarn_io_seek(other_order, 0, SEEK_SET), 0);
  EXPECT_EQ(tarn_elf32_recognize_core(other_order), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(other_order->private_data, nullptr);
  ASSERT_TRUE(tarn_probe_format(other_order, TARN_FORMAT_CORE));
  EXPECT_STREQ(other_order->target->name, "elf32-powerpc");

  std::string object = core;
  object[17] = 1;  // relocatable, not a core
  EXPECT_FALSE(tarn_probe_format(open(object, "elf32-powerpc", "object"), TARN_FORMAT_CORE));

  // A core is not an object.
  EXPECT_FALSE(tarn_probe_format(open(core, "elf32-powerpc", "not-object"), TARN_FORMAT_OBJECT));
}

TEST_F(ElfCoreTest, LyingNotesAreRefused) {
  test_core c;
  // The good note has 24 bytes and its descriptor starts at 20. A descriptor size of 0xfffffff0
  // then ends at 4 in 32-bit arithmetic, which a plain comparison with the segment's end would
  // accept, and a name size of 0xfffffffe rounds up to 0 in the same way. A descriptor of 8 bytes
  // ends at 28, just 4 too far.
  std::string good = c.note("CORE", 2, "fpfp");
  struct row {
    const char *what;
    std::string segment;
  };
  std::string huge_desc = good;
  c.put32(huge_desc, 4, 0xfffffff0);
  std::string huge_name = good;
  c.put32(huge_name, 0, 0xfffffffe);
  std::string past_end = good;
  c.put32(past_end, 4, 8);
  const row rows[] = {{"descriptor wraps", huge_desc},
                      {"name wraps", huge_name},
                      {"descriptor past the segment", past_end}};
  for (const row &r : rows) {
    test_core bad;
    bad.add({.type = 4}, r.segment);
    tarn_descriptor *d = open(bad.build(), "elf32-powerpc", "lying");
    EXPECT_FALSE(tarn_probe_format(d, TARN_FORMAT_CORE)) << r.what;
    EXPECT_EQ(tarn_last_error(), TARN_ERR_TRUNCATED) << r.what;
  }
  // A note segment reaching past the end of the file.
  test_core beyond;
  // The whole file is 52 + 32 = 84 bytes, so even the start offset 0x80, which is 128, lies
  // outside it.
  beyond.add({.type = 4, .offset = 0x80, .filesz = 0x10000});
  EXPECT_FALSE(tarn_probe_format(open(beyond.build(), "elf32-powerpc", "beyond"),
                                 TARN_FORMAT_CORE));
}

TEST_F(ElfCoreTest, MatchingAnExecutable) {
  test_core c;
  c.add({.type = 1, .vaddr = 0x1000, .memsz = 4, .flags = 6}, "abcd");
  std::string big = c.build();
  c.big = false;
  std::string little = c.build();
  tarn_descriptor *core = open_core(little, "little", "elf32-powerpcle");
  tarn_descriptor *big_file = open_core(big, "big-exe");
  // Files of different targets don't match, whatever their names. Within one target a program name
  // recorded in the core decides as well: prog matches the last part of /usr/bin/prog.
  EXPECT_FALSE(core->target->core_matches_executable(core, big_file));
  EXPECT_EQ(tarn_last_error(), TARN_ERR_SYSTEM_CALL);

  tarn_descriptor *same = open_core(little, "little-exe", "elf32-powerpcle");
  EXPECT_TRUE(core->target->core_matches_executable(core, same));
  tarn_elf_object_of(core)->core_program = "prog";
  EXPECT_FALSE(core->target->core_matches_executable(core, same));
  same->file_name = "/usr/bin/prog";
  EXPECT_TRUE(core->target->core_matches_executable(core, same));
}

TEST_F(ElfCoreTest, WrittenNotesReadBack) {
  tarn_descriptor *scratch = open_core(test_core{}.build(), "scratch");
  char *buffer = nullptr;
  int size = 0;
  // The returned pointer replaces the old one, since appending can move the buffer, and size is
  // carried from call to call. After the second note it is 51, because the last 7 descriptor bytes
  // are counted without padding.
  buffer = tarn_elf_write_fpregs_note(scratch, buffer, &size, "fpfp", 4);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 12 + 8 + 4);
  buffer = tarn_elf_write_xfpregs_note(scratch, buffer, &size, "xfpregs", 7);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 24 + 12 + 8 + 7);
  test_core c;
  EXPECT_EQ(std::string(buffer, 24), c.note("CORE", 2, "fpfp"));
  std::string notes(buffer, size_t(size));
  free(buffer);

  c.add({.type = 4}, notes);
  tarn_descriptor *d = open_core(c.build(), "written");
  tarn_section *xfp = tarn_find_section(d, ".reg-xfp");
  ASSERT_NE(xfp, nullptr);
  EXPECT_EQ(xfp->raw_size, 7u);
  EXPECT_NE(tarn_find_section(d, ".reg2"), nullptr);
}

}  // namespace
