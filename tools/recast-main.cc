// One source, two programs: strip fixes the mode word to strip mode, recast
// leaves it open so that the name the program is run under decides.
#include "tools/recast-options.h"
#include "util/standard-output.h"

#ifndef KAVO_STRIP_MODE
#define KAVO_STRIP_MODE 1
#endif

int main(int argc, char **argv) {
  check_standard_output_at_exit(argv[0]);
  return strip_main(argc, argv, KAVO_STRIP_MODE);
}
