// The assembler program.
#include "anvil/as.h"

int main(int argc, char **argv) { return anvil_main(argc, argv); }
