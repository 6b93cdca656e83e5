// One source, two programs: strip fixes the mode word to strip mode, recast
// leaves it open so that the name the program is run under decides.
#include "tools/recast-options.h"

#ifndef KAVO_STRIP_MODE
#define KAVO_STRIP_MODE 1
#endif

int main(int argc, char **argv) { return strip_main(argc, argv, KAVO_STRIP_MODE); }
