// Writes the script files of the emulations that read their default
// scripts from "knitscripts/": knitscripts DIRECTORY LIBDIR EMULATION...
#include <cstdio>
#include <string>

#include "knit/ppc-elf-scripts.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s directory libdir emulation...\n", argv[0]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    for (int kind = 0; kind < PPC_SCRIPT_KINDS; ++kind) {
      auto k = static_cast<ppc_script_kind>(kind);
      std::string path = std::string(argv[1]) + "/" + argv[i] + ppc_script_suffix(k);
      FILE *file = fopen(path.c_str(), "w");
      if (file == nullptr) {
        perror(path.c_str());
        return 1;
      }
      std::string text = ppc_script_text(k, argv[2]);
      bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
      if (fclose(file) != 0 || !written) {
        perror(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
