// The COFF symbol-table reader on hand-made XCOFF objects: functions with
// ".bf"/".ef" and their lines, a two-dimensional array, a structure tag
// referred to by a later variable, the "*globals*" unit, and refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tools/debug/coff-debug-reader.h"
#include "tools/debug/debug.h"
#include "tools/debug/read-debug.h"
#include "tools/debug/trace-writer.h"
#include "../../tarn/tarn-test-files.h"
#include "../../tarn/xcoff/xcoff_builder.h"

namespace {

using xcoff_test::builder;
using xcoff_test::put16;
using xcoff_test::put32;

std::string aux_entry(uint32_t tag, uint16_t line_or_size_hi, uint16_t size,
                      std::vector<uint16_t> dims = {}) {
  std::string e(18, '\0');
  put32(e, 0, tag);
  put16(e, 4, line_or_size_hi);
  put16(e, 6, size);
  for (size_t k = 0; k < dims.size(); ++k) put16(e, 8 + 2 * k, dims[k]);
  return e;
}

class CoffReaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (d_) tarn_close_without_writing(d_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Opens the object and reads its symbols; the trace of the model, or a
  // single "FAILED" line when the reader refuses.
  std::vector<std::string> read(const builder &b) {
    path_ = std::string(KAVO_TEST_TMP_DIR) + "/coff-reader.o";
    EXPECT_TRUE(write_whole_file(path_, b.build()));
    d_ = tarn_open_for_read(path_.c_str(), "aixcoff-rs6000");
    EXPECT_TRUE(d_ && tarn_probe_format(d_, TARN_FORMAT_OBJECT));
    long bound = d_->target->symtab_upper_bound(d_);
    symbols_.resize(size_t(bound) / sizeof(tarn_symbol *) + 1);
    long count = d_->target->canonicalize_symtab(d_, symbols_.data());
    EXPECT_GE(count, 0);
    debug_handle *h = debug_new_handle();
    std::vector<std::string> calls;
    if (parse_coff_symbols(d_, symbols_.data(), count, h))
      calls = trace_write(h);
    else
      calls = {"FAILED"};
    debug_free_handle(h);
    return calls;
  }
  bool has(const std::vector<std::string> &calls, const std::string &line) {
    for (const std::string &c : calls)
      if (c == line) return true;
    return false;
  }
  tarn_descriptor *d_ = nullptr;
  std::string path_;
  std::vector<tarn_symbol *> symbols_;
};

// A file with a function f holding a local int[3][4], a structure tag with
// a static variable of its type, and an external variable after the file.
builder function_object() {
  builder b;
  xcoff_test::section text{".text", 0x20, std::string(16, '\0')};
  text.address = 0x100;
  text.lines = {{2, 0}, {0x104, 1}, {0x108, 2}};
  xcoff_test::section data{".data", 0x40, std::string(16, '\0')};
  data.address = 0x200;
  b.sections = {text, data};
  b.symbol(".file", 19, -2, 0, 103, 1);  // 0: the next file index is 19
  b.raw_aux("t.c");
  b.symbol(".f", 0x100, 1, 0x24, 2, 2);  // 2: function returning int
  std::string fn(18, '\0');
  put32(fn, 4, 0x20);  // a size beyond the ".ef"
  b.raw_aux(fn);
  b.csect(16, 0x21, 0);
  b.symbol(".bf", 0x100, 1, 0, 101, 1);  // 5
  b.raw_aux(aux_entry(0, 10, 0));
  b.symbol("arr", 8, -1, 0xf4, 1, 1);  // 7: int[3][4] on the stack
  b.raw_aux(aux_entry(0, 0, 48, {3, 4}));
  b.symbol(".ef", 0x110, 1, 0, 101, 1);  // 9
  b.raw_aux(aux_entry(0, 0, 0));
  b.symbol("s", 0, -2, 8, 10, 1);  // 11: struct s, ends before 17
  b.raw_aux(aux_entry(0, 0, 8, {0, 0, 17, 0}));
  b.symbol("a", 0, -1, 4, 8, 0);   // 13
  b.symbol("b", 4, -1, 4, 8, 0);   // 14
  b.symbol(".eos", 8, -1, 0, 102, 1);  // 15
  b.raw_aux(aux_entry(11, 0, 8));
  b.symbol("sv", 0x200, 2, 8, 3, 1);  // 17: struct s
  b.raw_aux(aux_entry(11, 0, 8));
  b.symbol("gv", 0x208, 2, 4, 2, 0);  // 19
  return b;
}

TEST_F(CoffReaderTest, FunctionsArraysTagsAndGlobals) {
  std::vector<std::string> calls = read(function_object());
  std::string all;
  for (const std::string &c : calls) all += c + "\n";
  // The array 0..2 of arrays 0..3 of int, the lines 10 and 11 from the
  // ".bf" base, the end at the size past the ".ef", the tagged structure.
  for (const char *line : {"start_unit t.c", "start_function .f 1", "array_type 0 3 0",
                           "array_type 0 2 0", "variable arr 4 8", "line_number t.c 10 260",
                           "line_number t.c 11 264", "start_struct_type s 1 1 8",
                           "struct_field a 0 0 0", "struct_field b 32 0 0", "variable sv 2 512",
                           "start_unit *globals*", "variable gv 1 520"})
    EXPECT_TRUE(has(calls, line)) << line << "\n" << all;
  EXPECT_TRUE(has(calls, "end_block 288")) << all;
}

TEST_F(CoffReaderTest, AReferenceToALaterTagReadsAsTheTag) {
  builder b;
  b.sections = {{".data", 0x40, std::string(16, '\0')}};
  b.symbol(".file", 0, -2, 0, 103, 1);  // 0
  b.raw_aux("t.c");
  b.symbol("fv", 0, 1, 8, 3, 1);  // 2: of the union tagged at 4
  b.raw_aux(aux_entry(4, 0, 4));
  b.symbol("u", 0, -2, 9, 12, 1);  // 4
  b.raw_aux(aux_entry(0, 0, 4, {0, 0, 9, 0}));
  b.symbol("m", 0, -1, 4, 11, 0);  // 6
  b.symbol(".eos", 4, -1, 0, 102, 1);  // 7
  b.raw_aux(aux_entry(4, 0, 4));
  std::vector<std::string> calls = read(b);
  std::string all;
  for (const std::string &c : calls) all += c + "\n";
  EXPECT_NE(all.find("start_struct_type u 1 0 4\n"), std::string::npos) << all;
  EXPECT_NE(all.find("tag_ref u 1 8\nvariable fv 2 0\n"), std::string::npos) << all;
}

TEST_F(CoffReaderTest, RefusalsNameTheSymbolIndex) {
  struct refusal_case {
    const char *name;
    uint8_t storage_class;
    const char *message;
  } cases[] = {
      {".bf", 101, "2: .bf without preceding function"},
      {".ef", 101, "2: unexpected .ef"},
  };
  for (const refusal_case &c : cases) {
    builder b;
    b.sections = {{".text", 0x20, std::string(16, '\0')}};
    b.symbol(".file", 0, -2, 0, 103, 1);
    b.raw_aux("t.c");
    b.symbol(c.name, 0, 1, 0, c.storage_class, 1);
    b.raw_aux(aux_entry(0, 1, 0));
    testing::internal::CaptureStderr();
    std::vector<std::string> calls = read(b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, std::vector<std::string>{"FAILED"}) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("\n\n"), std::string::npos) << err;
    tarn_close_without_writing(d_);
    d_ = nullptr;
  }
}

TEST_F(CoffReaderTest, BadTypeWordsAndTagIndexesFail) {
  struct type_case {
    uint16_t type;
    uint32_t tag;
    const char *message;
  } cases[] = {
      {0xc4, 0, "parse_coff_type: Bad type code 0xc4"},
      {0x04, 0x7fffffff, "parse_coff_type: bad tag index 2147483647"},
  };
  for (const type_case &c : cases) {
    builder b;
    b.sections = {{".data", 0x40, std::string(16, '\0')}};
    b.symbol(".file", 0, -2, 0, 103, 1);
    b.raw_aux("t.c");
    b.symbol("v", 0, 1, c.type, 3, 1);
    b.raw_aux(aux_entry(c.tag, 0, 4));
    testing::internal::CaptureStderr();
    std::vector<std::string> calls = read(b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, std::vector<std::string>{"FAILED"}) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    tarn_close_without_writing(d_);
    d_ = nullptr;
  }
}

// The flavour dispatch of load_debugging_info reaches the COFF reader when
// no stabs are found; no vector of the build has that flavour, so the test
// lends the XCOFF descriptor one.
TEST_F(CoffReaderTest, LoadingACoffFlavouredInputReadsItsSymbols) {
  read(function_object());
  const tarn_target_vector *xcoff_vec = d_->target;
  tarn_target_vector coff_vec = *xcoff_vec;
  coff_vec.flavour = TARN_FLAVOUR_COFF;
  d_->target = &coff_vec;
  long count = 0;
  while (symbols_[size_t(count)]) ++count;
  debug_read_result result;
  debug_handle *h = load_debugging_info(d_, symbols_.data(), count, &result);
  d_->target = xcoff_vec;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(result, DEBUG_READ_OK);
  EXPECT_TRUE(has(trace_write(h), "start_function .f 1"));
  debug_free_handle(h);
}

}  // namespace
