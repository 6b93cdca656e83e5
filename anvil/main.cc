// The assembler program.
#include "anvil/as.h"
#include "util/standard-output.h"

int main(int argc, char **argv) {
  // Comes first because a fatal error inside anvil_main never returns here.
  check_standard_output_at_exit(argv[0]);
  return anvil_main(argc, argv);
}
