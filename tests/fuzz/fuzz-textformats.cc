// The text and raw formats over arbitrary bytes. The first byte chooses the
// vector and whether its name was given (a defaulted target is what format
// recognition's scan passes); the rest is the file. A recognized file has
// every section read, its symbols listed and printed, and its sections
// written again through the same vector in memory and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/tarn.h"

namespace {

const tarn_target_vector *const vectors[] = {&tarn_srec_vec,   &tarn_symbolsrec_vec,
                                             &tarn_ihex_vec,   &tarn_tekhex_vec,
                                             &tarn_binary_vec, &tarn_ppcboot_vec};
constexpr size_t VECTOR_COUNT = sizeof vectors / sizeof vectors[0];
constexpr uint32_t MAX_CONTENTS = 1 << 16;

const std::string &scratch() {
  static std::string path = "/tmp/fuzz-textformats-" + std::to_string(getpid());
  return path;
}

void quiet(const char *, ...) {}

void list_symbols(tarn_descriptor *d) {
  long bound = d->target->symtab_upper_bound(d);
  if (bound <= 0 || bound > (1 << 24)) return;
  std::vector<tarn_symbol *> symbols(size_t(bound) / sizeof(tarn_symbol *) + 1);
  long count = d->target->canonicalize_symtab(d, symbols.data());
  static FILE *sink = fopen("/dev/null", "w");
  for (long i = 0; i < count && sink; ++i) {
    d->target->print_symbol(d, sink, symbols[size_t(i)], TARN_PRINT_SYMBOL_ALL);
    tarn_symbol_info info;
    d->target->symbol_info(d, symbols[size_t(i)], &info);
  }
  if (sink) d->target->print_private_descriptor_data(d, sink);
}

struct piece {
  const char *name;
  uint32_t address;
  std::vector<unsigned char> bytes;
};

// Rewrites the pieces through the vector in memory; recognition then reads
// the buffer back.
void rewrite(const tarn_target_vector *vector, const std::vector<piece> &pieces) {
  tarn_descriptor *out = _tarn_new_descriptor();
  if (!out) return;
  out->target = vector;
  out->file_name = "rewrite";
  if (!tarn_make_writable_in_memory(out) || !tarn_declare_format(out, TARN_FORMAT_OBJECT)) {
    tarn_close_without_writing(out);
    return;
  }
  std::vector<tarn_section *> made;
  for (const piece &p : pieces) {
    tarn_section *s = tarn_make_section_always(out, p.name);
    if (!s) break;
    s->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
    tarn_set_section_size(out, s, uint32_t(p.bytes.size()));
    s->vma = s->lma = p.address;
    made.push_back(s);
  }
  for (size_t i = 0; i < made.size(); ++i)
    tarn_set_section_contents(out, made[i], pieces[i].bytes.data(), 0,
                              uint32_t(pieces[i].bytes.size()));
  if (tarn_make_readable_in_memory(out))
    for (tarn_section *s = out->sections; s; s = s->next) {
      std::vector<unsigned char> bytes(s->raw_size < MAX_CONTENTS ? s->raw_size : MAX_CONTENTS);
      tarn_read_section_contents(out, s, bytes.data(), 0, uint32_t(bytes.size()));
    }
  tarn_close_without_writing(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const tarn_target_vector *vector = vectors[(data[0] & 0x7f) % VECTOR_COUNT];
  bool named = (data[0] & 0x80) == 0;
  const std::string &path = scratch();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  tarn_install_error_handler(quiet);
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), vector->name);
  if (!d) return 0;
  d->target_defaulted = !named;
  d->format = TARN_FORMAT_OBJECT;
  if (tarn_io_seek(d, 0, SEEK_SET) == 0 && vector->probe_format[TARN_FORMAT_OBJECT](d)) {
    std::vector<piece> pieces;
    for (tarn_section *s = d->sections; s; s = s->next) {
      uint32_t count = s->raw_size < MAX_CONTENTS ? s->raw_size : MAX_CONTENTS;
      piece p{s->name, s->vma, std::vector<unsigned char>(count)};
      if (count && !tarn_read_section_contents(d, s, p.bytes.data(), 0, count)) continue;
      if (pieces.size() < 64) pieces.push_back(std::move(p));
    }
    list_symbols(d);
    if (vector != &tarn_binary_vec && vector != &tarn_ppcboot_vec) rewrite(vector, pieces);
  }
  tarn_close_without_writing(d);
  return 0;
}
