// The PowerPC back end's hooks that are not about relocation: header-flag
// merging, section flags of processor-specific headers, extra program
// headers, core-file notes and the collection of APU information.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "tarn/elf.h"
#include "tarn/elf32-ppc.h"
#include "tarn/linker.h"
#include "tarn/tarn.h"

namespace {

// Error texts in the order they were reported. The handler takes no argument for state, so the
// list lives at file scope, and the table tests clear it before each row.
std::vector<std::string> messages;

// Formats into a fixed buffer: vsnprintf cuts a message at 511 characters and still ends it with a
// null byte.
void capture(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  messages.push_back(buffer);
}

class PpcHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    previous_ = tarn_install_error_handler(capture);
  }
  void TearDown() override {
    tarn_install_error_handler(previous_);
    for (tarn_descriptor *d : open_) tarn_close_without_writing(d);
    for (const std::string &p : paths_) unlink(p.c_str());
  }

  // The checks are EXPECT because ASSERT needs a function that returns void, so a failed one does
  // not end the test here. The fixture closes the descriptor and removes the file in TearDown.
  tarn_descriptor *open(const std::string &bytes, const std::string &name) {
    paths_.push_back(write_test_file(bytes, name));
    // The open below names no target, so the variable is removed to keep the caller's environment
    // out of the choice.
    unsetenv("KAVOTARGET");
    tarn_descriptor *d = tarn_open_for_read(paths_.back().c_str(), nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(tarn_probe_format(d, TARN_FORMAT_OBJECT)) << tarn_error_text(tarn_last_error());
    open_.push_back(d);
    return d;
  }

  tarn_error_handler previous_ = nullptr;
  // A deque does not move its elements on push_back, so each c_str() handed to an open call stays
  // valid while later paths are added. A vector could relocate short strings and leave such
  // pointers dangling.
  std::deque<std::string> paths_;
  std::vector<tarn_descriptor *> open_;
};

TEST_F(PpcHooksTest, MergingHeaderFlags) {
  struct row {
    uint32_t output, input;
    bool ok;
    uint32_t merged;
    const char *message;
  };
  // A refused merge must leave the output flags as they were: input 0x2 against output 0x1 fails
  // and the output stays 0x1. EF_PPC_RELOCATABLE_LIB is the weaker mark and gives way to
  // EF_PPC_RELOCATABLE from an input.
  const row rows[] = {
      {0,                  0,                  true,  0,                  nullptr},
      {0,                  EF_PPC_EMB,         true,  EF_PPC_EMB,         nullptr},
      {0,                  EF_PPC_RELOCATABLE, false, 0,                  "compiled with -mrelocatable and linked with modules compiled normally"},
      {EF_PPC_RELOCATABLE, 0,                  false, EF_PPC_RELOCATABLE, "compiled normally and linked with modules compiled with -mrelocatable"},
      {EF_PPC_RELOCATABLE_LIB, EF_PPC_RELOCATABLE, true, EF_PPC_RELOCATABLE, nullptr},
      {0x1,                0x2,                false, 0x1,                "uses different e_flags (0x2) fields than previous modules (0x1)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.input);
    messages.clear();
    tarn_elf_object_record in_record{}, out_record{};
    tarn_descriptor in{}, out{};
    in.target = out.target = &tarn_elf32_powerpc_vec;
    in.file_name = "in.o";
    in.private_data = &in_record;
    out.private_data = &out_record;
    in_record.file_header.flags = r.input;
    out_record.file_header.flags = r.output;
    // Marks the output as having flags from an earlier input. Without this the merge would take
    // the input's flags as they are, as in the last case of this test, and no row would reach a
    // comparison.
    out_record.flags_initialised = true;
    EXPECT_EQ(ppc_elf_merge_flags(&in, &out), r.ok);
    EXPECT_EQ(out_record.file_header.flags, r.merged);
    if (r.message) {
      // ASSERT, because the next line reads element 0.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], std::string("in.o: ") + r.message);
      EXPECT_EQ(tarn_last_error(), TARN_ERR_BAD_VALUE);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }

  // The first input gives the output its flags.
  tarn_elf_object_record in_record{}, out_record{};
  tarn_descriptor in{}, out{};
  in.target = out.target = &tarn_elf32_powerpc_vec;
  in.private_data = &in_record;
  out.private_data = &out_record;
  // The value-initialised output has flags_initialised false, so the flags are copied whole, 0x4
  // included. With it set, the third row shows that a relocatable input would be refused against
  // output flags of 0.
  in_record.file_header.flags = EF_PPC_RELOCATABLE | 0x4;
  EXPECT_TRUE(ppc_elf_merge_flags(&in, &out));
  EXPECT_TRUE(out_record.flags_initialised);
  EXPECT_EQ(out_record.file_header.flags, EF_PPC_RELOCATABLE | 0x4);
}

TEST_F(PpcHooksTest, ProcessorSpecificHeadersAndExtraProgramHeaders) {
  test_elf e(true);
  e.add({.name = ".interp", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = "x"});
  e.add({.name = ".sbss2", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = "abcd"});
  // A NOBITS section has no bytes in the file, so its size of 4 is given by hand instead of coming
  // from data.
  e.add({.name = ".PPC.EMB.sbss0", .type = SHT_NOBITS, .flags = SHF_ALLOC, .size_override = 4});
  e.add({.name = ".ordered",
         .type = SHT_ORDERED,
         .flags = SHF_ALLOC | SHF_EXCLUDE,
         .data = "12345678"});
  tarn_descriptor *d = open(e.build(), "ppc-hdrs.o");
  ASSERT_NE(d, nullptr);
  tarn_section *ordered = tarn_find_section(d, ".ordered");
  ASSERT_NE(ordered, nullptr);
  EXPECT_NE(ordered->flags & TARN_SEC_EXCLUDE, 0u);
  EXPECT_EQ(ordered->raw_size, 8u);
  // .interp and the loaded .sbss2; the unloaded .PPC.EMB.sbss0 needs none.
  EXPECT_EQ(ppc_elf_extra_program_headers(d), 2);
}

// The note hooks are called directly with notes built in memory. The object file only supplies a
// descriptor whose record receives the results.
TEST_F(PpcHooksTest, CoreNotes) {
  test_elf e(true);
  e.add({.name = ".text", .type = SHT_PROGBITS, .data = "1234"});
  tarn_descriptor *d = open(e.build(), "ppc-core.o");
  ASSERT_NE(d, nullptr);
  tarn_elf_object_record *o = tarn_elf_object_of(d);

  // Layout the status hook reads, big-endian: the signal as 16 bits at offset 12, the process id
  // as 32 bits at 24 and 192 bytes of registers at 72, which end at 264, inside the 268.
  std::vector<unsigned char> status(268, 0);
  tarn_put_be16(11, &status[12]);
  tarn_put_be32(1234, &status[24]);
  // One byte short of the expected size must be refused; the same note with 268 bytes is then
  // accepted.
  tarn_elf_note note{5, 267, 1, "CORE", tarn_reader(status.data(), 267, true), 0x400};
  EXPECT_FALSE(ppc_elf_core_status_note(d, &note));
  note.desc_size = 268;
  note.desc = tarn_reader(status.data(), 268, true);
  ASSERT_TRUE(ppc_elf_core_status_note(d, &note));
  EXPECT_EQ(o->core_signal, 11);
  EXPECT_EQ(o->core_pid, 1234);
  // The registers appear under the name with the process id and under the plain one. Both start at
  // the note's file position plus 72, here 0x400 + 72 = 0x448.
  for (const char *name : {".reg/1234", ".reg"}) {
    tarn_section *reg = tarn_find_section(d, name);
    ASSERT_NE(reg, nullptr) << name;
    EXPECT_EQ(reg->raw_size, 192u);
    EXPECT_EQ(reg->file_position, 0x400u + 72);
  }

  // The program name field is the 16 bytes from 32 and the command starts at 48. The 21-character
  // name runs over into the command, whose text then overwrites the excess, so no null byte ends
  // the name and the hook must stop at 16. The command's trailing space is dropped.
  std::vector<unsigned char> info(128, 0);
  memcpy(&info[32], "a-program-name-longer", 21);
  memcpy(&info[48], "prog -x ", 8);
  tarn_elf_note process{5, 128, 3, "CORE", tarn_reader(info.data(), 128, true), 0};
  ASSERT_TRUE(ppc_elf_core_process_note(d, &process));
  EXPECT_STREQ(o->core_program, "a-program-name-l");
  EXPECT_STREQ(o->core_command, "prog -x");
}

// Builds a note of a 20-byte header and 4 bytes a value: name size 8, the number of values, type
// 2, then the name with its null byte. A count_word of ~0u means the true count; another number
// makes a note that contradicts its own length.
std::string apuinfo(const test_elf &e, std::vector<uint32_t> values, uint32_t count_word = ~0u) {
  std::string b(20 + 4 * values.size(), '\0');
  e.put32(b, 0, 8);
  e.put32(b, 4, count_word == ~0u ? uint32_t(values.size()) : count_word);
  e.put32(b, 8, 2);
  memcpy(&b[12], "APUinfo", 8);
  for (size_t i = 0; i < values.size(); ++i) e.put32(b, 20 + 4 * i, values[i]);
  return b;
}

TEST_F(PpcHooksTest, ApuInformationIsCollectedNewestFirst) {
  struct row {
    std::vector<std::string> inputs;
    uint32_t output_size;
    const char *message;
  };
  test_elf maker(true);
  // The value 2 occurs in both inputs but is kept once, so three values give 20 + 4 * 3 = 32
  // bytes. Sixteen bytes cannot hold the header, and a count of 7 does not fit the two values
  // present; both leave the output size at 4.
  const row rows[] = {
      {{apuinfo(maker, {1, 2}), apuinfo(maker, {2, 3})}, 32, nullptr},
      {{std::string(16, '\0')}, 4, "corrupt or empty .PPC.EMB.apuinfo section in "},
      {{apuinfo(maker, {1, 2}, 7)}, 4, "corrupt .PPC.EMB.apuinfo section in "},
  };
  // Counts across rows, as every input stays open until TearDown and needs a file name of its own.
  int file = 0;
  for (const row &r : rows) {
    messages.clear();
    tarn_link_info info{};
    // Points at the link to fill next, so inputs are chained in the order listed. That order
    // decides which values count as newest.
    tarn_descriptor **tail = &info.input_list;
    for (const std::string &contents : r.inputs) {
      test_elf e(true);
      e.add({.name = ".PPC.EMB.apuinfo", .type = SHT_NOTE, .data = contents});
      tarn_descriptor *in = open(e.build(), "apu-" + std::to_string(file++) + ".o");
      *tail = in;
      tail = &in->link_next;
    }
    paths_.push_back(write_test_file("", "apu-out.o"));
    tarn_descriptor *out = tarn_open_for_write(paths_.back().c_str(), "elf32-powerpc");
    ASSERT_NE(out, nullptr);
    open_.push_back(out);
    ASSERT_TRUE(tarn_declare_format(out, TARN_FORMAT_OBJECT));
    tarn_section *section = tarn_make_section(out, ".PPC.EMB.apuinfo");
    ASSERT_NE(section, nullptr);
    // A placeholder size: finding 4 afterwards shows that a failed collection did not resize the
    // section.
    ASSERT_TRUE(tarn_set_section_size(out, section, 4));
    ppc_elf_collect_apuinfo(out, &info);
    EXPECT_EQ(section->raw_size, r.output_size);
    if (r.message) {
      ASSERT_EQ(messages.size(), 1u);
      // rfind from position 0 matches only at the start, so the text after "in " is left open.
      EXPECT_EQ(messages[0].rfind(r.message, 0), 0u) << messages[0];
    } else {
      EXPECT_TRUE(messages.empty());
      ASSERT_EQ(apu_list_count(), 3u);
      EXPECT_EQ(apu_list_value(0), 3u);
      EXPECT_EQ(apu_list_value(2), 1u);
      uint8_t buffer[4];
      EXPECT_TRUE(ppc_elf_skip_apuinfo_contents(out, section, buffer));
    }
    // The list is reached without a descriptor and outlives the row, so values left in it would be
    // counted in the next one.
    apu_list_free();
  }
}

}  // namespace
