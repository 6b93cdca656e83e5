// The copy engine over arbitrary bytes: recognition, then a full copy of an
// object or of every archive member into a scratch output, once keeping
// everything and once stripping all symbols.
#include <unistd.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
