// ELF object reading over arbitrary bytes: recognition through the target
// list, then every section's contents, the symbol table, every section's
// relocations, the dynamic symbols and relocations, the DT_NEEDED list and
// a nearest-line query per section.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/tarn.h"

namespace {

// The path is built on the first call and reused, so every input in this process overwrites the
// same file.
const std::string &scratch() {
  static std::string path = "/tmp/fuzz-elf-read-" + std::to_string(getpid());
  return path;
}

// Bounds from the file can be large; the reader must refuse them first.
constexpr long MAX_BOUND = 1 << 24;

// Asks for a byte bound first, then fills a table of that size. An empty result means the bound
// was refused or the read failed; a successful read of zero symbols still returns one element.
std::vector<tarn_symbol *> read_symbols(tarn_descriptor *d, bool dynamic) {
  long bound =
      dynamic ? d->target->dynamic_symtab_upper_bound(d) : d->target->symtab_upper_bound(d);
  if (bound <= 0 || bound > MAX_BOUND) return {};
  // The division rounds down and the extra slot makes up for it: with 8-byte pointers, a bound of
  // 20 gives 2 + 1 = 3 slots.
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  long count = dynamic ? d->target->canonicalize_dynamic_symtab(d, symbols.data())
                       : d->target->canonicalize_symtab(d, symbols.data());
  if (count < 0) return {};
  // Keeps one slot past the last symbol, which is what lets callers tell "no symbols" from failure
  // by testing empty().
  symbols.resize(size_t(count) + 1);
  return symbols;
}

// The symbols argument is null when the symbol table could not be read; relocations and the line
// lookup are still tried then.
void read_section(tarn_descriptor *d, tarn_section *s, tarn_symbol **symbols) {
  std::vector<unsigned char> contents(s->raw_size < 65536 ? s->raw_size : 65536);
  if (!contents.empty())
    tarn_read_section_contents(d, s, contents.data(), 0, uint32_t(contents.size()));
  long bound = d->target->reloc_upper_bound(d, s);
  if (bound > 0 && bound <= MAX_BOUND) {
    std::vector<tarn_reloc_entry *> relocs(size_t(bound) / sizeof(tarn_reloc_entry *) + 1);
    long count = d->target->canonicalize_reloc(d, s, relocs.data(), symbols);
    // A negative count, meaning failure, skips the loop. Following each symbol_ref through to the
    // name makes a bad symbol pointer show up here.
    for (long i = 0; i < count; ++i) {
      volatile const char *name = (*relocs[size_t(i)]->symbol_ref)->name;
      (void)name;
    }
  }
  const char *file, *function;
  unsigned line;
  d->target->find_nearest_line(d, s, symbols, 0, &file, &function, &line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratch();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  unsetenv("KAVOTARGET");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), nullptr);
  if (!d) return 0;
  if (tarn_probe_format(d, TARN_FORMAT_OBJECT) && d->target->flavour == TARN_FLAVOUR_ELF) {
    std::vector<tarn_symbol *> symbols = read_symbols(d, false);
    tarn_symbol **table = symbols.empty() ? nullptr : symbols.data();
    for (tarn_section *s = d->sections; s; s = s->next) read_section(d, s, table);

    std::vector<tarn_symbol *> dynamic = read_symbols(d, true);
    long bound = d->target->dynamic_reloc_upper_bound(d);
    // Dynamic relocations are read against the dynamic symbols, so they are skipped if that table
    // failed, but not if it merely held no symbols.
    if (bound > 0 && bound <= MAX_BOUND && !dynamic.empty()) {
      std::vector<tarn_reloc_entry *> relocs(size_t(bound) / sizeof(tarn_reloc_entry *) + 1);
      d->target->canonicalize_dynamic_reloc(d, relocs.data(), dynamic.data());
    }
    tarn_link_needed_list *needed;
    tarn_elf_get_tarn_needed_list(d, &needed);
  }
  tarn_close_without_writing(d);
  return 0;
}
