// The PowerPC architecture list.
#include "tarn/archures.h"
#include "tarn/error.h"

namespace {

// Builds a constant table of PowerPC machine records and decides which record, if any, a PowerPC
// one combines with. Each entry is made by one helper that fills in the shared fields and hooks,
// among them the compatibility function defined at the end. The entries are chained in array
// order, so a walk from the first reaches them all and stops at null.
constexpr tarn_arch_info powerpc(unsigned bits, unsigned mach, const char *printable_name,
                                 bool is_default, const tarn_arch_info *next) {
  return {bits, bits, 8, TARN_ARCH_POWERPC, mach, "powerpc", printable_name, 3, is_default,
          tarn_powerpc_compatible, tarn_default_scan, next};
}

}  // namespace

// Each entry's link names the next index, so inserting one in the middle means renumbering the
// links after it and raising the array size. Only the first entry is marked as the default.
extern const tarn_arch_info tarn_powerpc_arch_list[15] = {
    powerpc(32, TARN_MACH_PPC,         "powerpc:common",   true,  &tarn_powerpc_arch_list[1]),
    powerpc(64, TARN_MACH_PPC64,       "powerpc:common64", false, &tarn_powerpc_arch_list[2]),
    powerpc(32, TARN_MACH_PPC_603,     "powerpc:603",      false, &tarn_powerpc_arch_list[3]),
    powerpc(32, TARN_MACH_PPC_EC603E,  "powerpc:EC603e",   false, &tarn_powerpc_arch_list[4]),
    powerpc(32, TARN_MACH_PPC_604,     "powerpc:604",      false, &tarn_powerpc_arch_list[5]),
    powerpc(32, TARN_MACH_PPC_403,     "powerpc:403",      false, &tarn_powerpc_arch_list[6]),
    powerpc(32, TARN_MACH_PPC_601,     "powerpc:601",      false, &tarn_powerpc_arch_list[7]),
    powerpc(64, TARN_MACH_PPC_620,     "powerpc:620",      false, &tarn_powerpc_arch_list[8]),
    powerpc(64, TARN_MACH_PPC_630,     "powerpc:630",      false, &tarn_powerpc_arch_list[9]),
    powerpc(64, TARN_MACH_PPC_A35,     "powerpc:a35",      false, &tarn_powerpc_arch_list[10]),
    powerpc(64, TARN_MACH_PPC_RS64II,  "powerpc:rs64ii",   false, &tarn_powerpc_arch_list[11]),
    powerpc(64, TARN_MACH_PPC_RS64III, "powerpc:rs64iii",  false, &tarn_powerpc_arch_list[12]),
    powerpc(32, TARN_MACH_PPC_7400,    "powerpc:7400",     false, &tarn_powerpc_arch_list[13]),
    powerpc(32, TARN_MACH_PPC_E500,    "powerpc:e500",     false, &tarn_powerpc_arch_list[14]),
    powerpc(32, TARN_MACH_PPC_860,     "powerpc:MPC8XX",   false, nullptr),
};

// Only "powerpc:common" takes an RS/6000 partner: it is the subset both
// families run.
const tarn_arch_info *tarn_powerpc_compatible(const tarn_arch_info *record,
                                              const tarn_arch_info *other) {
  // The tests below look only at other's family, so record must already be PowerPC.
  TARN_ASSERT(record->arch == TARN_ARCH_POWERPC);
  if (other->arch == TARN_ARCH_POWERPC) return tarn_default_compatible(record, other);
  // The result is the PowerPC record, not the RS/6000 one: "powerpc:common" with "rs6000:rs1"
  // gives "powerpc:common", while "powerpc:603" with it gives null.
  if (other->arch == TARN_ARCH_RS6000) return record->mach == TARN_MACH_PPC ? record : nullptr;
  return nullptr;
}
