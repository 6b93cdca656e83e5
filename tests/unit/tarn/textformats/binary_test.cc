// Raw binary and the PowerPC boot image: one section over the file's
// bytes on input, contents placed by address on output.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "tarn/binary.h"
#include "textformats_fixture.h"

namespace {

// Exercises the raw binary and boot image vectors in both directions: reading tests probe given
// bytes and inspect the section and symbols made from them, writing tests compare the finished
// file. The descriptor in use sits in d_, which is set to null after an explicit close so that it
// never refers to a closed one.
class RawImageTest : public TextFormatTest {
 protected:
  // Writes the sections through the named vector into a scratch file and
  // gives the file's bytes.
  std::string write_image(const char *target, const std::vector<image_section> &sections) {
    std::string path = scratch(std::string("out-") + target);
    d_ = tarn_open_for_write(path.c_str(), target);
    EXPECT_NE(d_, nullptr);
    fill(sections, {}, 0);
    // The file is read back only after the close, when all output has reached it.
    EXPECT_TRUE(tarn_close_descriptor(d_));
    d_ = nullptr;
    return read_whole_file(path);
  }

  // Builds a header that the probe accepts: zeros except for byte 450, the two signature bytes at
  // 510 and 511, and the entry offset at 512. Byte 450 belongs to the first partition entry, which
  // starts at 446.
  static std::string boot_header(uint32_t entry) {
    std::string header(1024, '\0');
    header[450] = 0x41;
    header[510] = 0x55;
    header[511] = char(0xaa);
    memcpy(&header[512], &entry, 4);  // little-endian host
    return header;
  }
};

TEST_F(RawImageTest, BinaryFileIsOneDataSection) {
  // The symbol names come from the name the file was opened by.
  char *home = getcwd(nullptr, 0);
  // Opening the file by a relative name keeps the scratch directory out of the symbol names, hence
  // the change of directory.
  ASSERT_EQ(chdir(KAVO_TEST_TMP_DIR), 0);
  mkdir("dir", 0755);
  std::string relative = "dir/a-b.bin";
  // Listed by its full path while the file exists, and taken off the list again once the test has
  // removed the file itself.
  paths_.push_back(std::string(KAVO_TEST_TMP_DIR) + "/" + relative);
  std::vector<uint8_t> bytes = bytes_from(3, 100);
  EXPECT_TRUE(write_whole_file(relative, std::string(bytes.begin(), bytes.end())));

  d_ = tarn_open_for_read(relative.c_str(), "binary");
  ASSERT_TRUE(tarn_probe_format(d_, TARN_FORMAT_OBJECT));
  EXPECT_EQ(d_->target, &tarn_binary_vec);
  ASSERT_EQ(d_->section_count, 1);
  tarn_section *data = d_->sections;
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(data->vma, 0u);
  EXPECT_EQ(data->raw_size, 100u);
  EXPECT_EQ(data->flags,
            TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_DATA | TARN_SEC_HAS_CONTENTS);
  EXPECT_EQ(contents_of(data), bytes);
  EXPECT_EQ(d_->symbol_count, 3);

  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 3u);
  // The slash, hyphen and dot of the file name become underscores: dir/a-b.bin turns into
  // dir_a_b_bin.
  EXPECT_STREQ(symbols[0]->name, "_binary_dir_a_b_bin_start");
  EXPECT_EQ(symbols[0]->value, 0u);
  EXPECT_EQ(symbols[0]->section, data);
  EXPECT_STREQ(symbols[1]->name, "_binary_dir_a_b_bin_end");
  EXPECT_EQ(symbols[1]->value, 100u);
  EXPECT_STREQ(symbols[2]->name, "_binary_dir_a_b_bin_size");
  EXPECT_EQ(symbols[2]->value, 100u);
  // The size is absolute because it is a plain number that must not move with the section, unlike
  // the start symbol, which belongs to the data.
  EXPECT_EQ(symbols[2]->section, &tarn_absolute_section);
  for (tarn_symbol *s : symbols) EXPECT_EQ(s->flags, TARN_SYM_GLOBAL);
  // Each request makes new records.
  EXPECT_NE(symbols_of()[0], symbols[0]);
  tarn_close_without_writing(d_);
  d_ = nullptr;
  // The relative names resolve only while the scratch directory is current, so the removal comes
  // before the return home. The file goes first, as rmdir needs an empty directory.
  unlink(relative.c_str());
  rmdir("dir");
  paths_.pop_back();
  EXPECT_EQ(chdir(home), 0);
  free(home);

  // Recognition with the target defaulted never picks raw binary.
  open_text(std::string(100, 'x'));
  // Raw binary has no signature to check and would match any file, so the probe has to refuse a
  // target that was not asked for by name.
  EXPECT_EQ(tarn_binary_vec.probe_format[TARN_FORMAT_OBJECT](d_), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
}

TEST_F(RawImageTest, BinaryInputTakesTheSetArchitecture) {
  tarn_binary_input_arch = TARN_ARCH_POWERPC;
  open_text("abc", "binary");
  bool recognized = tarn_probe_format(d_, TARN_FORMAT_OBJECT);
  // Restored before the assertion, which would leave the test on failure and let the global
  // setting reach later tests.
  tarn_binary_input_arch = TARN_ARCH_UNKNOWN;
  ASSERT_TRUE(recognized);
  EXPECT_EQ(tarn_descriptor_arch(d_), TARN_ARCH_POWERPC);
}

TEST_F(RawImageTest, BinaryPlacesSectionsByLoadAddress) {
  // The lowest loaded address, 0x1000, becomes file offset 0, so .b lands at 0x100 and the file
  // ends at 0x110 with zeros in the gap. .note is neither allocated nor loaded: its address 0 does
  // not lower the base, and its byte is not written.
  std::string image = write_image("binary", {{".a", 0x1000, bytes_from(1, 16)},
                                             {".b", 0x1100, bytes_from(0x41, 16)},
                                             {".note", 0, {9}, TARN_SEC_HAS_CONTENTS}});
  std::vector<uint8_t> b = bytes_from(0x41, 16);
  std::string expected(0x110, '\0');
  for (int i = 0; i < 16; ++i) expected[size_t(i)] = char(1 + i);
  memcpy(&expected[0x100], b.data(), 16);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(messages(), "");
}

TEST_F(RawImageTest, BinaryWarnsOfNegativeFilePositions) {
  std::string path = scratch("negative");
  d_ = tarn_open_for_write(path.c_str(), "binary");
  ASSERT_TRUE(tarn_declare_format(d_, TARN_FORMAT_OBJECT));
  tarn_section *low = tarn_make_section(d_, ".low");
  tarn_section *text = tarn_make_section(d_, ".text");
  tarn_set_section_flags(d_, low, TARN_SEC_ALLOC | TARN_SEC_HAS_CONTENTS);
  tarn_set_section_flags(d_, text, TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS);
  tarn_set_section_size(d_, low, 4);
  tarn_set_section_size(d_, text, 4);
  // Only .text is loaded, so its 0x200 becomes file offset 0 and .low falls at 0x100 - 0x200 =
  // -0x100. The 32-bit field holds this as 0xffffff00, while the warning shows it sign-extended to
  // 64 bits.
  low->lma = 0x100;
  text->lma = 0x200;
  ASSERT_TRUE(tarn_set_section_contents(d_, text, "abcd", 0, 4));
  EXPECT_EQ(text->file_position, 0u);
  EXPECT_EQ(low->file_position, uint32_t(-0x100));
  EXPECT_EQ(messages(),
            "Warning: Writing section `.low' to huge (ie negative) file offset "
            "0xffffffffffffff00.");
  EXPECT_TRUE(tarn_close_descriptor(d_));
  d_ = nullptr;
  // No contents were stored for .low, so the file holds just the four bytes of .text.
  EXPECT_EQ(read_whole_file(path), "abcd");
}

TEST_F(RawImageTest, BootImageRecognition) {
  std::string header = boot_header(0x100);
  // One byte short of the full 1024-byte header.
  EXPECT_EQ(probe_text(&tarn_ppcboot_vec, header.substr(0, 1023)), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  EXPECT_EQ(probe_text(&tarn_ppcboot_vec, header, false), nullptr);
  EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT);
  // Each pass flips the lowest bit of one byte: the two ends of the zero area before the partition
  // table, then the partition byte and both signature bytes. A single mismatch is enough for
  // refusal.
  for (size_t at : {size_t(0), size_t(445), size_t(450), size_t(510), size_t(511)}) {
    std::string broken = header;
    broken[at] = char(broken[at] ^ 1);
    EXPECT_EQ(probe_text(&tarn_ppcboot_vec, broken), nullptr) << at;
    EXPECT_EQ(tarn_last_error(), TARN_ERR_WRONG_FORMAT) << at;
  }

  // A header with nothing after it is still a valid image; its section is empty and starts right
  // behind the header.
  ASSERT_EQ(probe_text(&tarn_ppcboot_vec, header), &tarn_ppcboot_vec);
  ASSERT_EQ(d_->section_count, 1);
  EXPECT_EQ(d_->sections->raw_size, 0u);
  EXPECT_EQ(d_->sections->file_position, 1024u);
  EXPECT_EQ(tarn_descriptor_arch(d_), TARN_ARCH_POWERPC);

  ASSERT_EQ(probe_text(&tarn_ppcboot_vec, header + "image"), &tarn_ppcboot_vec);
  tarn_section *data = d_->sections;
  EXPECT_EQ(data->flags, TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_DATA | TARN_SEC_CODE |
                             TARN_SEC_HAS_CONTENTS);
  std::vector<uint8_t> bytes = contents_of(data);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "image");
  std::vector<tarn_symbol *> symbols = symbols_of();
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(std::string(symbols[1]->name).rfind("_ppcboot_", 0), 0u);
  // The end symbol counts from the start of the section, not of the file: "image" is 5 bytes, and
  // the 1024 header bytes are left out.
  EXPECT_EQ(symbols[1]->value, 5u);
  EXPECT_EQ(d_->target->header_size(d_, false), 1024);
}

TEST_F(RawImageTest, BootHeaderIsPrinted) {
  std::string header = boot_header(0x100);
  // The flag is at byte 520 and the name starts at 522. The length field is left zero and is
  // printed as such.
  header[520] = 0x3;
  const char name[] = "root";
  memcpy(&header[522], name, sizeof name);
  // Four bytes each for start and end, then sector and length as little-endian words: 0x10 is 16
  // and 0x20 is 32. The entry goes to 446 + 16 = 462.
  const unsigned char entry[16] = {0x80, 1, 2, 3, 0x41, 4, 5, 6, 0x10, 0, 0, 0, 0x20, 0, 0, 0};
  memcpy(&header[446 + 16], entry, sizeof entry);  // the second partition
  ASSERT_EQ(probe_text(&tarn_ppcboot_vec, header), &tarn_ppcboot_vec);
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  EXPECT_TRUE(d_->target->print_private_descriptor_data(d_, stream));
  fclose(stream);
  EXPECT_EQ(std::string(text, size),
            "\nppcboot header:\n"
            "Entry offset        = 0x00000100 (256)\n"
            "Length              = 0x00000000 (0)\n"
            "Flag field          = 0x03\n"
            "Partition name      = \"root\"\n"
            "\nPartition[0] start  = { 0x00, 0x00, 0x00, 0x00 }\n"
            "Partition[0] end    = { 0x41, 0x00, 0x00, 0x00 }\n"
            "Partition[0] sector = 0x00000000 (0)\n"
            "Partition[0] length = 0x00000000 (0)\n"
            "\nPartition[1] start  = { 0x80, 0x01, 0x02, 0x03 }\n"
            "Partition[1] end    = { 0x41, 0x04, 0x05, 0x06 }\n"
            "Partition[1] sector = 0x00000010 (16)\n"
            "Partition[1] length = 0x00000020 (32)\n"
            "\n");
  free(text);
}

TEST_F(RawImageTest, BootImageArchitectures) {
  tarn_descriptor d{};
  d.target = &tarn_ppcboot_vec;
  d.arch_info = &tarn_unknown_arch;
  // The hook is called directly. It refuses a foreign architecture, but takes an unknown one and
  // settles on PowerPC.
  EXPECT_FALSE(tarn_ppcboot_vec.set_arch_mach(&d, TARN_ARCH_RS6000, 0));
  EXPECT_TRUE(tarn_ppcboot_vec.set_arch_mach(&d, TARN_ARCH_UNKNOWN, 0));
  EXPECT_EQ(tarn_descriptor_arch(&d), TARN_ARCH_POWERPC);
}

TEST_F(RawImageTest, BootImagePlacesSectionsByAddress) {
  // .a at 0x2000 sets file offset 0, so .b lands at 4 and bytes 2 and 3 are zero fill. The output
  // has no header in front. The expected string is given its length of 5 because it contains
  // nulls.
  std::string image = write_image("ppcboot", {{".a", 0x2000, {1, 2}}, {".b", 0x2004, {3}}});
  EXPECT_EQ(image, std::string("\x01\x02\0\0\x03", 5));
}

}  // namespace
