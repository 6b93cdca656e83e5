// Placeholder entry of the assembler until its driver is built.
#include <cstdio>
#include <cstring>

#include "util/kavo-settings.h"

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("Kavo assembler %s\n", kavo_settings.version);
    printf("This assembler was configured for a target of `%s'.\n", kavo_settings.target_alias);
    return 0;
  }
  fprintf(stderr, "%s: the assembler is not built yet\n", argv[0]);
  return 1;
}
