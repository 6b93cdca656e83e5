// The merge rules as the real intake applies them: two inputs define or
// reference one name, and the entry keeps the definition the rules choose,
// with the warnings they call for.
#include "tarn/elf-link/intake_fixture.h"

namespace {

using namespace intake_test;

struct merge_case {
  const char *title;
  const char *first;   // assembly of a.o, or "so:" + C source of a shared object
  const char *second;  // assembly of b.o
  tarn_link_entry_kind kind;
  const char *owner;  // of the definition kept, "" for none
  uint32_t size;
  bool size_warning;
};

const merge_case CASES[] = {
    {"strong then weak keeps the strong one",
     " .data\n .globl x\n .type x,@object\n .size x,4\nx:\n .long 1\n",
     " .data\n .weak x\n .type x,@object\n .size x,8\nx:\n .long 2,3\n", TARN_LINK_DEFINED,
     "a.o:.data", 4, false},
    {"weak then strong takes the strong one",
     " .data\n .weak x\n .type x,@object\n .size x,4\nx:\n .long 1\n",
     " .data\n .globl x\n .type x,@object\n .size x,8\nx:\n .long 2,3\n", TARN_LINK_DEFINED,
     "b.o:.data", 8, false},
    {"two commons take the larger size", " .comm x,4,4\n", " .comm x,8,4\n", TARN_LINK_COMMON, "",
     8, false},
    {"a definition after a reference has no old size to warn about", " .text\n bl x\n",
     " .data\n .globl x\n .type x,@object\n .size x,8\nx:\n .long 2,3\n", TARN_LINK_DEFINED,
     "b.o:.data", 8, false},
    {"a regular weak definition yields to a shared object's strong one",
     " .data\n .weak x\n .type x,@object\n .size x,4\nx:\n .long 1\n", "so:int x[2] = {1, 2};\n",
     TARN_LINK_DEFINED, "b.so:.data", 8, false},
};

// A case shows as its title in the test's name.
void PrintTo(const merge_case &c, std::ostream *out) { *out << c.title; }

class ElfMergeIntake : public ElfIntake, public ::testing::WithParamInterface<merge_case> {};

std::string make_input(const char *name, const char *text) {
  if (strncmp(text, "so:", 3) != 0) return make_object(name, maker::llvm_mc, text);
  std::string base = std::string(name, strlen(name) - 2);
  std::string object = make_object(base + ".pic.o", maker::clang, text + 3);
  if (object.empty()) return "";
  std::string shared = scratch(base + ".so");
  int status = -1;
  run("ld.lld -shared -o " + shared + " " + object + " 2>&1", &status);
  return status == 0 ? shared : "";
}

TEST_P(ElfMergeIntake, KeepsTheChosenDefinition) {
  const merge_case &c = GetParam();
  std::string first = make_input("a.o", c.first);
  std::string second = make_input("b.o", c.second);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  begin();
  ASSERT_TRUE(add(open(first)));
  ASSERT_TRUE(add(open(second))) << tarn_error_text(tarn_last_error());
  tarn_elf_link_hash_entry *h = entry("x");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.kind, c.kind);
  EXPECT_EQ(owner_of(h), c.owner);
  EXPECT_EQ(h->size, c.size);
  bool warned = false;
  for (const std::string &m : messages)
    if (m.find("Warning: size of symbol") != std::string::npos) warned = true;
  EXPECT_EQ(warned, c.size_warning);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfMergeIntake, ::testing::ValuesIn(CASES));

}  // namespace
