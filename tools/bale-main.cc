// One source, two programs: bale fixes the mode word to the archiver,
// ledger to the indexer.
#include "tools/bale.h"
#include "util/standard-output.h"

#ifndef KAVO_INDEX_ONLY
#define KAVO_INDEX_ONLY 0
#endif

int main(int argc, char **argv) {
  check_standard_output_at_exit(argv[0]);
  return bale_main(argc, argv, KAVO_INDEX_ONLY);
}
