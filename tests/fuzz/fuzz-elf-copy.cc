// Copying an ELF file over arbitrary bytes the way the copier does: every
// section of the input gets an output section of the same shape, the
// private data is copied section by section (which rebuilds the input's
// segments from its program headers), and the output is laid out and
// written. Contents are not copied: the layout is what is under test.
// Section groups are not copied either (see below).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/elf-write.h"
#include "tarn/tarn.h"

namespace {

std::string scratch(const char *what) {
  return std::string("/tmp/fuzz-elf-copy-") + what + "-" + std::to_string(getpid());
}

constexpr int MAX_SECTIONS = 512;

void copy(tarn_descriptor *in, const std::string &path) {
  tarn_descriptor *out = tarn_open_for_write(path.c_str(), in->target->name);
  if (!out) return;
  if (!tarn_declare_format(out, TARN_FORMAT_OBJECT) ||
      !tarn_set_descriptor_flags(out, in->flags & (TARN_EXECUTABLE | TARN_DEMAND_PAGED))) {
    tarn_close_without_writing(out);
    return;
  }
  int count = 0;
  for (tarn_section *s = in->sections; s && count < MAX_SECTIONS; s = s->next, ++count) {
    // A group whose members do not fit its size stops the program by
    // design; groups are left out so that the fuzzer sees the rest.
    tarn_section *o = (s->flags & TARN_SEC_GROUP) ? nullptr : tarn_make_section(out, s->name);
    if (!o) {
      s->output_section = nullptr;
      continue;
    }
    tarn_set_section_flags(out, o, s->flags & ~TARN_SEC_RELOC);
    tarn_set_section_size(out, o, s->raw_size);
    o->vma = s->vma;
    o->lma = s->lma;
    o->alignment_power = s->alignment_power < 31 ? s->alignment_power : 31;
    s->output_section = o;
  }
  bool ok = true;
  for (tarn_section *s = in->sections; s && ok; s = s->next)
    if (s->output_section)
      ok = out->target->copy_private_section_data(in, s, out, s->output_section);
  // A failed close leaves the descriptor open for its owner to drop.
  if (!ok || !tarn_close_descriptor(out)) tarn_close_without_writing(out);
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input = scratch("in");
  FILE *f = fopen(input.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  unsetenv("KAVOTARGET");
  tarn_descriptor *d = tarn_open_for_read(input.c_str(), nullptr);
  if (!d) return 0;
  if (tarn_probe_format(d, TARN_FORMAT_OBJECT) && d->target->flavour == TARN_FLAVOUR_ELF)
    copy(d, scratch("out"));
  tarn_close_descriptor(d);
  return 0;
}
