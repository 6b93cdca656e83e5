// The copy engine over arbitrary bytes: recognition, then a full copy of an
// object or of every archive member into a scratch output, once keeping
// everything and once stripping all symbols.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tarn/tarn.h"
#include "tools/recast.h"

namespace {

const std::string &scratch(const char *what) {
  static std::string input = "/tmp/fuzz-recast-in-" + std::to_string(getpid());
  static std::string output = "/tmp/fuzz-recast-out-" + std::to_string(getpid());
  return what[0] == 'i' ? input : output;
}

// An input may ask for an output of gigabytes (a section aligned to 2 GiB
// lies 2 GiB into its file), which is no fault; outputs stop at this size
// with a write error instead of filling the disk. Set at the first input:
// libFuzzer installs its own handler of the signal after initialization.
void bound_outputs() {
  constexpr rlim_t OUTPUT_LIMIT_BYTES = 64 << 20;
  struct rlimit file_size = {OUTPUT_LIMIT_BYTES, OUTPUT_LIMIT_BYTES};
  setrlimit(RLIMIT_FSIZE, &file_size);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool bounded = false;
  if (!bounded) {
    bound_outputs();
    bounded = true;
  }
  const std::string &input = scratch("in");
  const std::string &output = scratch("out");
  FILE *file = fopen(input.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  for (strip_level level : {STRIP_NONE, STRIP_ALL}) {
    recast.strip = level;
    recast.status = 0;
    copy_file_by_format(input.c_str(), output.c_str(), nullptr, nullptr);
    unlink(output.c_str());
  }
  unlink(input.c_str());
  return 0;
}
