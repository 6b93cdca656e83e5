// XCOFF objects over arbitrary bytes: recognition through the RS/6000
// vector, every section's contents and relocations, the symbol table with
// its decoded entries and printed forms, decoded relocations, a
// nearest-line query per section, then a copy into an XCOFF output, once
// keeping everything and once stripping all symbols (stripping debugging
// information ends the process on a bad relocation, as the tool does).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/coff.h"
#include "tarn/tarn.h"
#include "tools/recast.h"

namespace {

// Both names are built once, on the first call, and returned by reference to the statics, so
// callers may keep them. The first letter picks the file: "in" gives the input, any other word the
// output. The process id keeps parallel fuzz processes off each other's files.
const std::string &scratch(const char *what) {
  static std::string input = "/tmp/fuzz-xcoff-in-" + std::to_string(getpid());
  static std::string output = "/tmp/fuzz-xcoff-out-" + std::to_string(getpid());
  return what[0] == 'i' ? input : output;
}

// Upper limit in bytes, 16777216, on a pointer table sized from what the input claims. A larger
// bound skips the table rather than allocating it.
constexpr long MAX_BOUND = 1 << 24;

void read_object(tarn_descriptor *d) {
  std::vector<tarn_symbol *> symbols;
  long bound = d->target->symtab_upper_bound(d);
  if (bound > 0 && bound <= MAX_BOUND) {
    symbols.resize(size_t(bound) / sizeof(tarn_symbol *) + 1);
    long count = d->target->canonicalize_symtab(d, symbols.data());
    // The table keeps one slot past the count, and the loop below stops before it: a count of 3
    // leaves 4 slots and visits 0 to 2. A negative count empties the vector, which later makes
    // `table` null and skips the canonical relocations.
    symbols.resize(count < 0 ? 0 : size_t(count) + 1);
  }
  FILE *sink = fopen("/dev/null", "w");
  for (size_t i = 0; i + 1 < symbols.size(); ++i) {
    tarn_symbol *s = symbols[i];
    if (sink)
      for (auto style : {TARN_PRINT_SYMBOL_NAME, TARN_PRINT_SYMBOL_MORE, TARN_PRINT_SYMBOL_ALL})
        d->target->print_symbol(d, sink, s, style);
    coff_syment entry;
    if (tarn_coff_get_syment(d, s, &entry)) {
      coff_auxent aux;
      for (int k = 0; k <= entry.aux_count; ++k) tarn_coff_get_auxent(d, s, k, &aux);
    }
    tarn_symbol_info info;
    d->target->symbol_info(d, s, &info);
  }
  if (sink) fclose(sink);
  tarn_symbol **table = symbols.empty() ? nullptr : symbols.data();
  for (tarn_section *s = d->sections; s; s = s->next) {
    // Reads at most the first 65536 bytes, since raw_size comes from the input and may be far
    // larger than the file.
    std::vector<unsigned char> contents(s->raw_size < 65536 ? s->raw_size : 65536);
    if (!contents.empty())
      tarn_read_section_contents(d, s, contents.data(), 0, uint32_t(contents.size()));
    long rbound = d->target->reloc_upper_bound(d, s);
    if (table && rbound > 0 && rbound <= MAX_BOUND) {
      std::vector<tarn_reloc_entry *> relocs(size_t(rbound) / sizeof(tarn_reloc_entry *) + 1);
      long count = d->target->canonicalize_reloc(d, s, relocs.data(), table);
      // A failed read returns a negative count, so the loop body does not run.
      for (long i = 0; i < count; ++i) {
        volatile const char *name = (*relocs[size_t(i)]->symbol_ref)->name;
        (void)name;
      }
    }
    if (s->reloc_count < (1u << 20)) {
      // The decoded array belongs to the caller here and is freed at once.
      coff_reloc *decoded = coff_load_internal_relocs(d, s, false, nullptr, false, nullptr);
      free(decoded);
    }
    const char *file, *function;
    unsigned line;
    d->target->find_nearest_line(d, s, table, 0, &file, &function, &line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &input = scratch("in");
  const std::string &output = scratch("out");
  FILE *f = fopen(input.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  tarn_descriptor *d = tarn_open_for_read(input.c_str(), "aixcoff-rs6000");
  bool is_xcoff = false;
  if (d) {
    is_xcoff = tarn_probe_format(d, TARN_FORMAT_OBJECT) && d->target->flavour == TARN_FLAVOUR_XCOFF;
    if (is_xcoff) read_object(d);
    tarn_close_without_writing(d);
  }
  if (is_xcoff)
    for (strip_level level : {STRIP_NONE, STRIP_ALL}) {
      // `recast` is global state shared by both copies, so the level and the status are set again
      // before each one.
      recast.strip = level;
      recast.status = 0;
      copy_file_by_format(input.c_str(), output.c_str(), "aixcoff-rs6000", "aixcoff-rs6000");
      unlink(output.c_str());
    }
  // Both copies reopen the input by its path, so it is removed only after the loop.
  unlink(input.c_str());
  return 0;
}
