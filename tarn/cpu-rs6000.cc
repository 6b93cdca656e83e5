// The RS/6000 architecture list.
#include "tarn/archures.h"
#include "tarn/error.h"

namespace {

constexpr tarn_arch_info rs6000(unsigned mach, const char *printable_name, bool is_default,
                                const tarn_arch_info *next) {
  return {32, 32, 8, TARN_ARCH_RS6000, mach, "rs6000", printable_name, 3, is_default,
          tarn_rs6000_compatible, tarn_default_scan, next};
}

}  // namespace

extern const tarn_arch_info tarn_rs6000_arch_list[4] = {
    rs6000(TARN_MACH_RS6K,     "rs6000:6000", true,  &tarn_rs6000_arch_list[1]),
    rs6000(TARN_MACH_RS6K_RS1, "rs6000:rs1",  false, &tarn_rs6000_arch_list[2]),
    rs6000(TARN_MACH_RS6K_RSC, "rs6000:rsc",  false, &tarn_rs6000_arch_list[3]),
    rs6000(TARN_MACH_RS6K_RS2, "rs6000:rs2",  false, nullptr),
};

// A PowerPC record combines with an RS/6000 one only through the PowerPC
// rule, which accepts "powerpc:common"; seen from the RS/6000 side a PowerPC
// record would need machine 6000, which none has.
const tarn_arch_info *tarn_rs6000_compatible(const tarn_arch_info *record,
                                             const tarn_arch_info *other) {
  TARN_ASSERT(record->arch == TARN_ARCH_RS6000);
  if (other->arch == TARN_ARCH_RS6000) return tarn_default_compatible(record, other);
  if (other->arch != TARN_ARCH_POWERPC) return nullptr;
  return other->mach == TARN_MACH_RS6K ? other : nullptr;
}
