#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "anvil/as.h"
#include "anvil/expr.h"
#include "anvil/frags.h"
#include "anvil/input-file.h"
#include "anvil/macro.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/string-buffer.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/libtarn.h"

namespace {

std::vector<std::string> recorded;

// A directive that records the rest of its statement as the reader left it.
void record_statement(int) {
  char *start = input_cursor;
  while (!is_end_of_line(*input_cursor))
    ++input_cursor;
  recorded.emplace_back(start, input_cursor);
  ++input_cursor;
}

std::string rest_of_statement() {
  char *start = input_cursor;
  while (!is_end_of_line(*input_cursor))
    ++input_cursor;
  std::string text(start, input_cursor);
  ++input_cursor;
  return text;
}

// Reads the named file before the rest of the line, as .include does.
void include_statement(int) {
  std::string name = rest_of_statement();
  input_include_file(name.c_str(), input_cursor);
  buffer_limit = input_next_buffer(&input_cursor);
}

// Reads its text before the rest of the line, as a macro expansion is read.
void expand_statement(int) {
  std::string text = rest_of_statement();
  for (char &c : text)
    if (c == '|')
      c = '\n';
  string_buffer sb{text.data(), text.size(), 0, nullptr};
  input_include_text(&sb, input_cursor, true);
  buffer_limit = input_next_buffer(&input_cursor);
}

const pseudo_op_entry test_table[] = {
    {"t_rec", record_statement, 0},
    {"t_inc", include_statement, 0},
    {"t_text", expand_statement, 0},
    {nullptr, nullptr, 0},
};

// The test program runs once per case, several at a time, so each process
// keeps its files apart.
std::string work_dir() {
  static std::string dir;
  if (dir.empty()) {
    dir = std::string(KAVO_TEST_TMP_DIR) + "/anvil-front-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0777);
  }
  return dir;
}

std::string write_source(const std::string &name, const std::string &text) {
  std::string path = work_dir() + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

// The assembler keeps its state in globals, so it is started once for all
// the cases, as the driver starts it, with one empty source file.
void start_assembler() {
  static bool started;
  if (started)
    return;
  started = true;
  tarn_library_init();
  symbol_init();
  frag_module_init();
  subseg_init();
  reader_begin();
  input_layer_begin();
  expr_begin();
  macro_module_begin(0, 0, 0, macro_expression_value);
  static std::string output = work_dir() + "/reader_test.o";
  output_create(output.c_str());
  pseudo_op_table_add_titled(test_table, "test");
  std::string empty = write_source("empty.s", "");
  char *argv[] = {(char *)"anvil", empty.data(), nullptr};
  assemble_inputs(2, argv);
}

struct run_result {
  std::string messages;
  int warnings;
  int errors;
};

run_result assemble_text(const std::string &name, const std::string &text) {
  start_assembler();
  std::string path = write_source(name, text);
  recorded.clear();
  msg_reset_for_testing();
  testing::internal::CaptureStderr();
  assemble_source_file(path.c_str());
  run_result r{testing::internal::GetCapturedStderr(), warnings_reported(), errors_reported()};
  msg_reset_for_testing();
  return r;
}

bool has(const std::string &haystack, const std::string &needle) { return haystack.find(needle) != std::string::npos; }

TEST(Reader, SplitsStatementsIntoLabelsDirectivesAndSeparators) {
  run_result r = assemble_text("split.s",
                               "lab1: lab2: .t_rec one\n"
                               "  .T_REC   two , three  \n"
                               ".t_rec a; .t_rec b\n"
                               "Mixed: .t_rec c\n");
  EXPECT_EQ(r.errors, 0) << r.messages;
  EXPECT_EQ(r.warnings, 0) << r.messages;
  EXPECT_EQ(recorded, (std::vector<std::string>{"one", "two,three", "a", "b", "c"}));
  symbol *one = symbol_lookup("lab1");
  symbol *two = symbol_lookup("lab2");
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(S_IS_DEFINED(one));
  EXPECT_EQ(S_GET_SEGMENT(one), text_section);
  EXPECT_EQ(S_GET_FRAG(one), S_GET_FRAG(two));
  EXPECT_EQ(S_GET_VALUE(one), S_GET_VALUE(two));
  // Labels keep their case; only directive names and mnemonics are folded.
  EXPECT_NE(symbol_lookup("Mixed"), nullptr);
  EXPECT_EQ(symbol_lookup("mixed"), nullptr);
}

TEST(Reader, AssignmentsWithEquals) {
  run_result r = assemble_text("assign.s", "as1=3\nas2 = 3\nas3 =3\nas4==3\n");
  EXPECT_EQ(r.errors, 0) << r.messages;
  for (const char *name : {"as1", "as2", "as3", "as4"}) {
    symbol *sym = symbol_lookup(name);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_EQ(S_GET_SEGMENT(sym), absolute_section) << name;
    EXPECT_EQ(S_GET_VALUE(sym), 3u) << name;
  }
  // A blank before a doubled "=" leaves the second "=" to the expression.
  r = assemble_text("assign2.s", "as5 == 3\n");
  EXPECT_GE(r.errors, 1) << r.messages;
  symbol *sym = symbol_lookup("as5");
  ASSERT_NE(sym, nullptr);
  EXPECT_NE(S_GET_VALUE(sym), 3u);
}

TEST(Reader, ReportsUnknownDirectivesAndJunkAtTheirLines) {
  run_result r = assemble_text("junk.s", ".foo 1\n\n.t_rec x\n@junk\n");
  EXPECT_TRUE(has(r.messages, "junk.s:1: Error: unknown pseudo-op: `.foo'")) << r.messages;
  EXPECT_TRUE(has(r.messages, "junk.s:4: Warning: rest of line ignored; first ignored character is `@'")) << r.messages;
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.warnings, 1);
  EXPECT_EQ(recorded, (std::vector<std::string>{"x"}));
}

TEST(Reader, LineNumbersSurviveCommentsThatSpanLines) {
  run_result r = assemble_text("lines.s", "/* one\ntwo */ .t_rec a\n.foo\n");
  EXPECT_TRUE(has(r.messages, "lines.s:3: Error: unknown pseudo-op: `.foo'")) << r.messages;
  r = assemble_text("marker.s", "# 20 \"orig.c\"\n.foo\n");
  EXPECT_TRUE(has(r.messages, "orig.c:20: Error: unknown pseudo-op: `.foo'")) << r.messages;
}

// A file that starts with #NO_APP is read raw; #APP ... #NO_APP inside it
// is scrubbed and read before the rest of the file.
TEST(Reader, AppBlocksOfRawFilesAreScrubbed) {
  run_result r = assemble_text("app.s",
                               "#NO_APP\n"
                               ".t_rec  a  ,  b\n"
                               "# a raw comment line\n"
                               "#APP\n"
                               ".t_rec   c ,  d # comment\n"
                               "#NO_APP\n"
                               ".t_rec e\n"
                               ".foo\n");
  EXPECT_EQ(recorded, (std::vector<std::string>{" a  ,  b", "c,d", "e"}));
  EXPECT_TRUE(has(r.messages, "app.s:8: Error: unknown pseudo-op: `.foo'")) << r.messages;
}

// Messages inside an included file name it and its lines; afterwards the
// outer file's lines go on. A nested text reports the line that read it.
TEST(Reader, NestedInputsKeepTheirPositions) {
  std::string inner = write_source("inner.s", "\n.inc_bad\n.t_rec b\n");
  run_result r = assemble_text("outer.s", "\n.t_rec a\n.t_inc " + inner + "\n.t_text .t_rec c|.text_bad\n.outer_bad\n");
  EXPECT_EQ(recorded, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(has(r.messages, "inner.s:2: Error: unknown pseudo-op: `.inc_bad'")) << r.messages;
  EXPECT_TRUE(has(r.messages, "outer.s:4: Error: unknown pseudo-op: `.text_bad'")) << r.messages;
  EXPECT_TRUE(has(r.messages, "outer.s:5: Error: unknown pseudo-op: `.outer_bad'")) << r.messages;
}

TEST(Reader, FirstStatementIsKeptAndLongLinesAreReadWhole) {
  run_result r = assemble_text("first.s", "#nocomment\n.t_rec first\n");
  EXPECT_EQ(recorded, (std::vector<std::string>{"first"}));
  std::string long_operand(40000, 'q');
  r = assemble_text("long.s", ".t_rec " + long_operand + "\n.t_rec after\n");
  EXPECT_EQ(r.errors, 0) << r.messages.substr(0, 200);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], long_operand);
  EXPECT_EQ(recorded[1], "after");
}

// "-f" turns the scrubber off unless the file's first line is #APP; a raw
// file's unfinished last line is dropped with a warning.
TEST(Reader, PreprocessingFollowsTheFirstLine) {
  no_preprocessing = 1;
  run_result r = assemble_text("raw.s", ".t_rec  a ,  b\n.t_rec c");
  EXPECT_EQ(recorded, (std::vector<std::string>{" a ,  b"}));
  EXPECT_TRUE(has(r.messages, "Warning: partial line at end of file ignored")) << r.messages;
  r = assemble_text("app-first.s", "#APP\n.t_rec  a ,  b\n");
  EXPECT_EQ(recorded, (std::vector<std::string>{"a,b"}));
  no_preprocessing = 0;
}

TEST(Reader, MessageNamesLongSourceNamesWhole) {
  std::string name(200, 'n');
  run_result r = assemble_text(name + ".s", ".foo_" + std::string(3000, 'z') + "\n");
  EXPECT_TRUE(has(r.messages, name + ".s:1: Error: unknown pseudo-op: `.foo_" + std::string(3000, 'z') + "'"));
}

}  // namespace
