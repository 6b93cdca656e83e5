// Generic directives: alignment, symbols, files and control, checked on the
// frags, symbols and sections they leave and on their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/directives.h"
#include "anvil/frags.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "assembler-fixture.h"
#include "tarn/section.h"

namespace {

using DirectivesTest = AssemblerTest;

// One row pairs a directive with the power of two that both its frag and its section must record,
// and a piece of the expected message. An empty message means that nothing at all may be reported.
struct align_case {
  const char *source;
  int32_t power;
  const char *message;
};

// Each row starts with one data byte, so the alignment closes the frag that holds this byte, and
// frags[0] carries both the byte and the request. .balign counts bytes and .p2align takes a power:
// 8 becomes 3. The value 6 is 2 * 3, holds a single factor of 2 and ends as power 1 after its
// error. The power 20 is cut to 15.
TEST_F(DirectivesTest, AlignmentForms) {
  const align_case cases[] = {
      {".p2align 3", 3, ""},
      {".balign 8", 3, ""},
      {".align 2", 2, ""},
      {".balign 6", 1, "Error: alignment not a power of 2"},
      {".p2align 20", 15, "Warning: alignment too large: 15 assumed"},
      {".balignw 4", 2, "Warning: expected fill pattern missing"},
  };
  for (const align_case &c : cases) {
    // The rows share one test body, so the state is built anew for each; otherwise frags[0] would
    // still be the frag of the first row. The framework also calls SetUp before the body, so the
    // fixture has to bear a second call without a TearDown between.
    SetUp();
    std::string messages = assemble(std::string(".data\n.byte 1\n") + c.source + "\n");
    std::vector<frag *> frags = section_frags(data_section);
    // Closing a frag opens the next one, hence at least two. A failed ASSERT leaves the test here,
    // before frags[0] is read.
    ASSERT_GE(frags.size(), 2u) << c.source;
    EXPECT_EQ(frags[0]->type, frag_align) << c.source;
    EXPECT_EQ(frags[0]->offset, c.power) << c.source;
    EXPECT_EQ(frags[0]->fixed_size, 1) << c.source;
    EXPECT_EQ(data_section->alignment_power, static_cast<unsigned>(c.power)) << c.source;
    // The text is searched for rather than compared, because messages also carry the file name and
    // line number in front.
    if (*c.message)
      EXPECT_NE(messages.find(c.message), std::string::npos) << c.source << ": " << messages;
    else
      EXPECT_EQ(messages, "") << c.source;
    TearDown();
  }
}

// The third operand is the most bytes the alignment may skip, and it is kept in the frag's
// subtype.
TEST_F(DirectivesTest, AlignmentFillAndSkip) {
  assemble(".data\n.balignw 8, 0x1234, 6\n.p2align 2,,3\n");
  std::vector<frag *> frags = section_frags(data_section);
  ASSERT_GE(frags.size(), 3u);
  // No data precedes the first alignment, so the fill pattern starts at byte 0 of the frag. It is
  // two bytes wide and stored high byte first: 0x1234 gives 0x12, 0x34.
  EXPECT_EQ(frags[0]->variable_size, 2);
  EXPECT_EQ(frags[0]->bytes()[0], 0x12);
  EXPECT_EQ(frags[0]->bytes()[1], 0x34);
  EXPECT_EQ(frags[0]->subtype, 6u);
  // The fill left out between the two commas counts as zero, while the skip limit after it is
  // still read.
  EXPECT_EQ(frags[1]->bytes()[0], 0);
  EXPECT_EQ(frags[1]->subtype, 3u);
  // Code sections pad with no-ops, written when the frag is converted.
  assemble(".text\n.p2align 4\n");
  EXPECT_EQ(section_frags(text_section)[0]->type, frag_align_code);
}

// The absolute section has no frags to pad; an alignment only moves absolute_location. From 5 to
// the next multiple of 4 takes 3 bytes, more than the limit of 1, so the location stays at 5.
TEST_F(DirectivesTest, AlignmentInTheAbsoluteSection) {
  std::string messages = assemble(".struct 5\n.p2align 2, 1, 1\n");
  EXPECT_EQ(absolute_location, 5);
  EXPECT_NE(messages.find("Warning: ignoring fill value in absolute section"), std::string::npos);
  // Without a limit the same alignment goes through, from 5 to 8.
  assemble(".p2align 2\n");
  EXPECT_EQ(absolute_location, 8);
}

// "=", .set and .equ may give a symbol a new value, while .equiv refuses a name that has one. b is
// computed from the value a holds at that point: 2 + 1 = 3.
TEST_F(DirectivesTest, SetEquAndEquiv) {
  std::string messages = assemble("a = 1\n.set a, 2\n.equ b, a + 1\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("a")), 2u);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("b")), 3u);
  messages = assemble(".equiv a, 5\n");
  EXPECT_NE(messages.find("Error: symbol `a' is already defined"), std::string::npos);
  // An error ends only its own statement, so one input can hold a good line and two bad ones.
  messages = assemble(".equiv c, 5\n.set\n.set d 4\n");
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("c")), 5u);
  EXPECT_NE(messages.find("Error: expected symbol name"), std::string::npos);
  EXPECT_NE(messages.find("Error: expected comma after \"d\""), std::string::npos);
}

// ".comm" reaches the ELF object format's handler, whose table comes before
// the generic one: the symbol lands in the common section.
TEST_F(DirectivesTest, CommonSymbols) {
  // Repeating a common symbol with the same length is silent. Until it is allocated, the symbol's
  // value is its length, here 4.
  std::string messages = assemble(".comm c, 4\n.comm c, 4\n");
  EXPECT_EQ(messages, "");
  symbol *c = symbol_lookup("c");
  EXPECT_EQ(S_GET_VALUE(c), 4u);
  EXPECT_TRUE(S_IS_EXTERNAL(c));
  EXPECT_TRUE(S_IS_COMMON(c));
  // A different length only draws a warning and the first one stays. On the last line the label d
  // is defined before .comm is reached, so the directive finds the name taken.
  messages = assemble(".comm c, 8\n.comm e, -1\nd: .comm d, 4\n");
  EXPECT_NE(messages.find("Warning: length of .comm \"c\" is already 4; not changed to 8"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: .COMMon length (-1) out of range, ignored."), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error: symbol `d' is already defined"), std::string::npos) << messages;
}

// The space is reserved without data bytes: an org frag in bss moves the location to buf + 12,
// which is why the frag refers to buf itself and has offset 12. The 12 bytes are aligned to 8,
// power 3. The directive switches to bss and back, so the .long after it lands in the text
// section.
TEST_F(DirectivesTest, LcommGoesToBss) {
  assemble(".lcomm buf, 12\n.long 1\n");
  symbol *buf = symbol_lookup("buf");
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(buf), bss_section);
  EXPECT_EQ(bss_section->alignment_power, 3u);
  EXPECT_EQ(current_section, text_section);
  frag *f = S_GET_FRAG(buf);
  EXPECT_EQ(f->type, frag_org);
  EXPECT_EQ(f->var_symbol, buf);
  EXPECT_EQ(f->offset, 12);
}

TEST_F(DirectivesTest, FailErrAndPrint) {
  // The border lies at 500: a lower number is an error, 500 itself only a warning.
  std::string messages = assemble(".fail 499\n.fail 500\n.err\n");
  EXPECT_NE(messages.find("Error: .fail 499 encountered"), std::string::npos);
  EXPECT_NE(messages.find("Warning: .fail 500 encountered"), std::string::npos);
  EXPECT_NE(messages.find("Error: .err encountered"), std::string::npos);
  // .print writes to standard output, so that stream is captured here around the call to assemble.
  testing::internal::CaptureStdout();
  assemble(".print \"hello\"\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
}

// .lsym puts the name in the absolute section with the given value, and refuses a name that is
// already defined.
TEST_F(DirectivesTest, GlobalsAndLsym) {
  assemble(".globl x, y\n.global z\n.lsym k, 7\n");
  // None of the three names is defined; naming them in the directive is enough to make them
  // external.
  for (const char *name : {"x", "y", "z"}) EXPECT_TRUE(S_IS_EXTERNAL(symbol_lookup(name))) << name;
  symbol *k = symbol_lookup("k");
  EXPECT_EQ(S_GET_SEGMENT(k), absolute_section);
  EXPECT_EQ(S_GET_VALUE(k), 7u);
  std::string messages = assemble(".lsym k, 8\n");
  EXPECT_NE(messages.find("Error: symbol `k' is already defined"), std::string::npos);
}

TEST_F(DirectivesTest, IncbinSkipAndCount) {
  std::string path = write_file("incbin-10.bin", "0123456789");
  std::string messages = assemble(".data\n.incbin \"" + path + "\"\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  // The count defaults to the whole file, so a skip alone is too much.
  messages = assemble(".incbin \"" + path + "\", 4\n");
  // A refused .incbin emits nothing, so the section keeps the ten bytes of the first one.
  EXPECT_NE(messages.find("Error: skip (4) + count (10) larger than file size (10)"), std::string::npos);
  EXPECT_EQ(section_bytes(data_section).size(), 10u);

  // A fresh state empties the data section, so the next comparison sees only the bytes of the
  // partial read.
  SetUp();
  // Skip 2 and count 3 take the bytes at positions 2, 3 and 4 of the file.
  messages = assemble(".data\n.incbin \"" + path + "\", 2, 3\n");
  EXPECT_EQ(section_bytes(data_section), bytes_of({'2', '3', '4'}));
  // Skip and count are checked as a sum: 4 + 8 = 12 passes the end although each alone fits in 10.
  messages = assemble(".incbin \"" + path + "\", 4, 8\n");
  EXPECT_NE(messages.find("Error: skip (4) + count (8) larger than file size (10)"), std::string::npos);
  messages = assemble(".incbin \"" + path + "\", 12\n");
  EXPECT_NE(messages.find("Error: skip (12) + count (10) larger than file size (10)"), std::string::npos);
  // A count written as zero differs from one left out: it does not mean the whole file, but a
  // warning and no data.
  messages = assemble(".incbin \"" + path + "\", 0, 0\n");
  EXPECT_NE(messages.find("Warning: .incbin count zero, ignoring `" + path + "'"), std::string::npos);
  // A directory gets past the opening and is refused only at the seek to its end, so its message
  // differs from the one for a name that is not found.
  const std::string directory = KAVO_TEST_TMP_DIR;
  messages = assemble(".incbin \"" + directory + "\"\n");
  EXPECT_NE(messages.find("Error: seek to end of .incbin file failed `" + directory + "'"), std::string::npos);
  messages = assemble(".incbin \"no-such-file.bin\"\n");
  EXPECT_NE(messages.find("Error: file not found: no-such-file.bin"), std::string::npos);
}

TEST_F(DirectivesTest, IncbinSearchesIncludeDirectories) {
  std::string path = write_file("incbin-dir.bin", "xy");
  // The name is cut to the part after the last slash, so that finding the file depends on the
  // directory added next.
  std::string base = path.substr(path.rfind('/') + 1);
  add_include_dir(KAVO_TEST_TMP_DIR);
  std::string messages = assemble(".data\n.incbin \"" + base + "\"\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({'x', 'y'}));
}

TEST_F(DirectivesTest, IncludeReadsTheFileAsGiven) {
  std::string path = write_file("included.s", ".byte 7\n");
  // The bytes on both sides of .include show the order: the included text is read completely
  // before the rest of the including one, giving 6, 7, 8.
  std::string messages = assemble(".data\n.byte 6\n.include \"" + path + "\"\n.byte 8\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({6, 7, 8}));
}

TEST_F(DirectivesTest, LinkonceAddsFlags) {
  // The flags are compared with their earlier value because .linkonce must add its bits and keep
  // those already set.
  uint32_t before = text_section->flags;
  assemble(".linkonce same_size\n");
  EXPECT_EQ(text_section->flags, before | TARN_SEC_LINK_ONCE | TARN_SEC_LINK_DUPLICATES_SAME_SIZE);
  // An unknown type is not dropped: after the warning the section is handled as if discard had
  // been asked for.
  std::string messages = assemble(".data\n.linkonce odd\n");
  EXPECT_NE(messages.find("Warning: unrecognized .linkonce type `odd'"), std::string::npos);
  // The mask picks out the duplicates field, as the data section has other flags of its own.
  EXPECT_EQ(data_section->flags & TARN_SEC_LINK_DUPLICATES, TARN_SEC_LINK_DUPLICATES_DISCARD);
}

// The frag's offset is the target location, 8, not the 7 bytes to fill. The .byte takes
// bytes()[0], so the fill value 0xee follows it in bytes()[1].
TEST_F(DirectivesTest, OrgAndStruct) {
  std::string messages = assemble(".data\n.byte 1\n.org 8, 0xee\n");
  EXPECT_EQ(messages, "");
  std::vector<frag *> frags = section_frags(data_section);
  EXPECT_EQ(frags[0]->type, frag_org);
  EXPECT_EQ(frags[0]->offset, 8);
  EXPECT_EQ(frags[0]->bytes()[1], 0xee);
  // An undefined target is reported and counts as zero, so assembly goes on.
  messages = assemble(".org undefined_place\n");
  EXPECT_NE(messages.find("Warning: symbol \"undefined_place\" undefined; zero assumed"), std::string::npos);
  // A label takes the location from before the directive on its line: f1 is 4, then .struct moves
  // to 4 + 4, so f2 is 8. In the absolute section .org may also go backwards, here from 8 to 2.
  messages = assemble(".struct 4\nf1: .struct f1 + 4\nf2: .org 2, 1\n");
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("f1")), 4u);
  EXPECT_EQ(S_GET_VALUE(symbol_lookup("f2")), 8u);
  EXPECT_EQ(absolute_location, 2);
  EXPECT_NE(messages.find("Warning: ignoring fill value in absolute section"), std::string::npos);
}

TEST_F(DirectivesTest, FuncPairs) {
  // The first .endfunc has nothing to close, and g begins while f is still open. Functions do not
  // nest, so each case gives its own error.
  std::string messages = assemble(".endfunc\n.func f\n.func g\n.endfunc\n");
  EXPECT_NE(messages.find("Error: missing .func"), std::string::npos);
  EXPECT_NE(messages.find("Error: .endfunc missing for previous .func"), std::string::npos);
}

TEST_F(DirectivesTest, IgnoredDirectivesAndTheTable) {
  std::string messages = assemble(".extern foo\n.xref a, b\n.lflags x\n.this_quillon_requires_the_kavo_assembler\n");
  EXPECT_EQ(messages, "");
  int rows = 0;
  // The table ends at a row with a null name. Adding or removing a directive changes the count
  // expected below.
  for (const pseudo_op_entry *row = generic_pseudo_table; row->name != nullptr; ++row) ++rows;
  EXPECT_EQ(rows, 136);
}

TEST_F(DirectivesTest, RepeatBlocks) {
  std::string messages = assemble(".data\n.rept 3\n.byte 1\n.endr\n.byte 9\n");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(section_bytes(data_section), bytes_of({1, 1, 1, 9}));

  SetUp();
  messages = assemble(".data\n.rept 2\n.byte 2\n.REPT 2\n.byte 3\n.endr\n.endr\n.rept 0\n.byte 4\n.endr\n.byte 5\n.err\n");
  EXPECT_EQ(section_bytes(data_section), bytes_of({2, 3, 3, 2, 3, 3, 5}));
  // Lines after the blocks keep their numbers.
  EXPECT_NE(messages.find("test.s:12: Error: .err encountered"), std::string::npos) << messages;

  // The input ends while the block is still open.
  messages = assemble(".rept 2\n.byte 1\n");
  EXPECT_NE(messages.find("Error: REPT without ENDR"), std::string::npos);
}

// The count is refused by the size of the expansion: 2147483647 times 12 bytes is over 25 thousand
// million. The 12 matches ".long 1,2,3" with its newline, without the blanks after the commas.
TEST_F(DirectivesTest, HugeRepeatCountIsACleanFatalError) {
  std::string path = write_file("rept.s", ".rept 0x7fffffff\n.long 1, 2, 3\n.endr\n");
  // A fatal error ends the process, so the call runs in a child process; the exit code and the
  // text on standard error are checked from outside.
  EXPECT_EXIT(assemble_source_file(path.c_str()), testing::ExitedWithCode(1),
              "Fatal error: .rept count 2147483647 too large: 12 bytes to repeat");
}

TEST_F(DirectivesTest, AbortIsFatal) {
  std::string path = write_file("abort.s", ".abort\n");
  EXPECT_EXIT(assemble_source_file(path.c_str()), testing::ExitedWithCode(1),
              "Fatal error: .abort detected.  Abandoning ship.");
}

}  // namespace

namespace {

// In MRI mode a common name of digits is local to the labelled line: the
// digits, then the label's name; the label stands for the common.
TEST_F(DirectivesTest, MriCommonDigitNamesTakeTheLabel) {
  // The mode is a global variable that changes how the line is read: here 12 is a name, not a
  // length. Joined to the label it gives "12blk" and "12other", so the same digits on two lines
  // make two symbols.
  mri_mode = 1;
  std::string messages = assemble("blk: .common 12\n other: .common 12\n");
  // The mode is switched back before the first ASSERT, since a failure there returns at once and
  // would leave it on for later tests.
  mri_mode = 0;
  EXPECT_EQ(messages, "");
  symbol *first = symbol_lookup("12blk");
  symbol *second = symbol_lookup("12other");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(S_IS_EXTERNAL(first));
  EXPECT_EQ(S_GET_VALUE_EXPR(symbol_lookup("blk"))->add_symbol, first);
}

}  // namespace
