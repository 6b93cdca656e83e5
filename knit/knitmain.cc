// Placeholder entry until this program is built.
#include <cstdio>
#include <cstring>

#include "util/kavo-settings.h"

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("Kavo linker %s (%s)\n", kavo_settings.version, kavo_settings.triplet);
    return 0;
  }
  fprintf(stderr, "%s: not built yet\n", argv[0]);
  return 1;
}
