// ELF core reading over arbitrary bytes: recognition through the target
// list (segments and notes), then every section's contents and the core
// queries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/elf.h"
#include "tarn/tarn.h"

// Each input overwrites one scratch file named after the process id, so parallel fuzzing processes
// don't collide. The bytes go through the library's own open and probe, and sections and core
// queries are reached only when the probe accepts an ELF core.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = "/tmp/fuzz-elf-core-" + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  unsetenv("KAVOTARGET");
  tarn_descriptor *d = tarn_open_for_read(path.c_str(), nullptr);
  if (!d) return 0;
  if (tarn_probe_format(d, TARN_FORMAT_CORE) && d->target->flavour == TARN_FLAVOUR_ELF) {
    for (tarn_section *s = d->sections; s; s = s->next) {
      // Capped so that a section claiming 0xffffffff bytes allocates only 65536, while one of 100
      // bytes gets exactly 100.
      std::vector<unsigned char> contents(s->raw_size < 65536 ? s->raw_size : 65536);
      if (!contents.empty() && (s->flags & TARN_SEC_HAS_CONTENTS))
        tarn_read_section_contents(d, s, contents.data(), 0, uint32_t(contents.size()));
    }
    volatile const char *command = d->target->core_failing_command(d);
    volatile int signal = d->target->core_failing_signal(d);
    (void)command;
    (void)signal;
    // One input supplies one file, so the descriptor stands for both the core and the executable.
    d->target->core_matches_executable(d, d);
  }
  tarn_close_without_writing(d);
  return 0;
}
