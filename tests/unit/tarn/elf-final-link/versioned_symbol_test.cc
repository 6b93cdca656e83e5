// An undefined symbol that only a shared object references is excused when
// another loaded shared object defines it under its hidden version 2; a
// visible definition is no excuse (and is not an internal error).
#include <gtest/gtest.h>

#include <string>

#include "link_driver.h"
#include "tarn/elf-final-link.h"
#include "tarn/elf-link.h"

namespace {

using final_link_test::have;
using final_link_test::run;
using final_link_test::scratch;

// A shared object made by ld.lld from the source and version script, or "".
std::string shared_object(const std::string &name, const std::string &source,
                          const std::string &versions) {
  std::string object = final_link_test::assemble(name, source);
  std::string script = scratch(name + ".ver");
  std::string library = scratch("lib" + name + ".so");
  if (object.empty() || !write_whole_file(script, versions)) return "";
  int status = -1;
  run("ld.lld -m elf32ppc -shared --version-script " + script + " -o " + library + " " + object +
          " 2>&1",
      &status);
  return status == 0 ? library : "";
}

// The caller closes the result; after a failed probe nothing is left open.
tarn_descriptor *open_shared(const std::string &path) {
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), "elf32-powerpc");
  if (d && !tarn_probe_format(d, TARN_FORMAT_OBJECT)) {
    tarn_close_descriptor(d);
    return nullptr;
  }
  return d;
}

TEST(ElfVersionedSymbol, OnlyAHiddenVersionTwoExcuses) {
  if (!have("llvm-mc") || !have("ld.lld")) GTEST_SKIP() << "tools";
  // The library calls foo without defining it, and its script names no version.
  std::string user = shared_object("user", "\t.text\n\t.globl u\nu:\tbl foo\n", "{ global: *; };");
  // The single @ makes foo@VER1 a non-default version, which the linker marks hidden. VER1 is the
  // first version defined, so its index is 2, after the reserved 0 and 1.
  std::string hidden = shared_object(
      "hidden", "\t.text\n\t.globl foo_old\n\t.symver foo_old, foo@VER1\nfoo_old:\tblr\n",
      "VER1 { };");
  // Here the script itself assigns foo to VER1, which makes it the default version: index 2 again,
  // but not hidden.
  std::string visible =
      shared_object("visible", "\t.text\n\t.globl foo\nfoo:\tblr\n", "VER1 { global: foo; };");
  ASSERT_FALSE(user.empty() || hidden.empty() || visible.empty());

  const struct {
    std::string library;
    bool excused;
  } cases[] = {{hidden, true}, {visible, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.library);
    // The driver only supplies the link info and an ELF hash table. Nothing is laid out or linked,
    // so its destructor discards the output.
    final_link_test::link_driver l("versioned");
    tarn_descriptor *referencing = open_shared(user);
    tarn_descriptor *defining = open_shared(c.library);
    ASSERT_NE(referencing, nullptr);
    ASSERT_NE(defining, nullptr);
    tarn_elf_object_of(referencing)->needed_name_on_use = "libuser.so";

    auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(l.info.hash);
    tarn_elf_link_loaded second{nullptr, defining};
    // The loaded list is built by hand on the stack, since neither library goes through the symbol
    // intake: the referencing one first, then the defining one.
    tarn_elf_link_loaded first{&second, referencing};
    table->loaded = &first;
    // The table is still empty, so the lookup is told to create the entry, which is then made an
    // undefined symbol referenced by the user library.
    tarn_link_hash_entry *foo = tarn_link_hash_lookup(l.info.hash, "foo", true, false, false);
    ASSERT_NE(foo, nullptr);
    foo->kind = TARN_LINK_UNDEFINED;
    foo->u.undefined.descriptor = referencing;
    EXPECT_EQ(
        elf_link_check_versioned_symbol(&l.info, reinterpret_cast<tarn_elf_link_hash_entry *>(foo)),
        c.excused);
    // The list nodes go out of scope before the driver, which was declared earlier, frees the
    // table, so the table must not keep pointing at them.
    table->loaded = nullptr;
    // These two were not opened through the driver, so its destructor would not close them.
    tarn_close_descriptor(referencing);
    tarn_close_descriptor(defining);
  }
}

}  // namespace
