// The assembler over arbitrary source text: one whole run of anvil (reader,
// macros, expressions, PowerPC encoder, object writer) per input, in a
// child process (child-run.h), as the assembler keeps its state for the
// life of the process and never frees it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anvil/as.h"
#include "tests/fuzz/child-run.h"

namespace {

void assemble(void *) {
  std::string output = child_run::scratch_file("input.o");
  std::string input = child_run::scratch_file("input.s");
  char name[] = "anvil";
  char output_option[] = "-o";
  char *argv[] = {name, output_option, output.data(), input.data(), nullptr};
  anvil_main(4, argv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  child_run::init("anvil", {"input.s", "input.o"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Device and process files are no source files: reading one without end
  // is what was asked for, not a fault.
  if (text.find("/dev/") != std::string::npos || text.find("/proc/") != std::string::npos) return 0;
  child_run::write_scratch("input.s", data, size);
  const char *fault = child_run::run(assemble, nullptr);
  if (fault == nullptr && child_run::past_output_bound(child_run::scratch_file("input.o")))
    fault = "the object is past its bound";
  if (fault != nullptr) child_run::report("fuzz-anvil-source", fault);
  return 0;
}
