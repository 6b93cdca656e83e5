// Which rows of the tables a CPU selection may use.
#include "opcodes/ppc.h"

bool ppc_opcode_usable(uint32_t row_flags, uint32_t cpu) {
  constexpr uint32_t width = PPC_CPU_32 | PPC_CPU_64;
  if ((row_flags & cpu & ~width) == 0) return false;
  // A row tied to one word width exists only in implementations of that
  // width, unless the bridge lets 64-bit implementations run 32-bit code.
  if ((row_flags & width) != 0 && (row_flags & width) != (cpu & width) && !(cpu & PPC_CPU_64_BRIDGE))
    return false;
  if ((row_flags & PPC_CPU_BOOKE64) && !(cpu & PPC_CPU_BOOKE64) && (cpu & PPC_CPU_BOOKE)) return false;
  // The two hint encodings of the hinted branches exclude each other.
  if ((row_flags & (PPC_CPU_POWER4 | PPC_CPU_NOT_POWER4)) != 0 &&
      (row_flags & PPC_CPU_POWER4) != (cpu & PPC_CPU_POWER4))
    return false;
  return true;
}

bool ppc_macro_usable(uint32_t macro_flags, uint32_t cpu) { return (macro_flags & cpu) != 0; }
