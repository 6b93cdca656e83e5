// The librarian's scanner over arbitrary script text: every byte is a
// token, part of one, skipped or echoed, and the scan always reaches the
// end. The commands themselves touch files, so only the scanner runs here.
#include <cstdint>
#include <cstdio>

#include "knit/scanner.h"
#include "tools/mri-librarian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *input = fmemopen(const_cast<uint8_t *>(data), size, "r");
  FILE *echo = fopen("/dev/null", "w");
  if (input == nullptr || echo == nullptr) return 0;
  mri_scan_stream(input, echo, false);
  while (mri_lex() != MRI_END_OF_INPUT) {
  }
  yy_release_all();
  fclose(input);
  fclose(echo);
  return 0;
}
