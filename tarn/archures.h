// Architecture records: the processor family and machine of a descriptor,
// its word, address and byte sizes, and how two architectures combine in a
// link. The RS/6000 and PowerPC lists are the only ones of this system.
#pragma once

#include <cstdint>

struct tarn_descriptor;

// Architecture numbers. Only PowerPC and RS/6000 have records here; the
// name scanner still translates processor numbers of other families
// (2, 8, 10, 32) so that "68000" and its kin name no record of ours.
enum tarn_architecture : int {
  TARN_ARCH_UNKNOWN = 0,
  TARN_ARCH_POWERPC = 22,
  TARN_ARCH_RS6000 = 23,
};

// Machine numbers.
constexpr unsigned TARN_MACH_PPC = 32;  // "powerpc:common"
constexpr unsigned TARN_MACH_PPC64 = 64;
constexpr unsigned TARN_MACH_PPC_403 = 403;
constexpr unsigned TARN_MACH_PPC_601 = 601;
constexpr unsigned TARN_MACH_PPC_603 = 603;
constexpr unsigned TARN_MACH_PPC_EC603E = 6031;
constexpr unsigned TARN_MACH_PPC_604 = 604;
constexpr unsigned TARN_MACH_PPC_620 = 620;
constexpr unsigned TARN_MACH_PPC_630 = 630;
constexpr unsigned TARN_MACH_PPC_A35 = 35;
constexpr unsigned TARN_MACH_PPC_RS64II = 642;
constexpr unsigned TARN_MACH_PPC_RS64III = 643;
constexpr unsigned TARN_MACH_PPC_7400 = 7400;
constexpr unsigned TARN_MACH_PPC_E500 = 500;
constexpr unsigned TARN_MACH_PPC_860 = 860;
constexpr unsigned TARN_MACH_RS6K = 6000;  // "rs6000:6000"
constexpr unsigned TARN_MACH_RS6K_RS1 = 6001;
constexpr unsigned TARN_MACH_RS6K_RS2 = 6002;
constexpr unsigned TARN_MACH_RS6K_RSC = 6003;

struct tarn_arch_info {
  unsigned bits_per_word;
  unsigned bits_per_address;
  unsigned bits_per_byte;
  tarn_architecture arch;
  unsigned mach;
  const char *arch_name;
  const char *printable_name;  // "arch:machine", shown to users
  unsigned section_align_power;
  bool is_default;  // the architecture's default machine
  // The record to use for both, or null when they cannot be combined.
  const tarn_arch_info *(*compatible)(const tarn_arch_info *record, const tarn_arch_info *other);
  // True when the text names this record.
  bool (*scan)(const tarn_arch_info *record, const char *text);
  const tarn_arch_info *next;  // next record of the same list
};

// The record every new descriptor starts with; it stands in no list.
extern const tarn_arch_info tarn_unknown_arch;
// The two lists, chained through next from their first records and
// searched RS/6000 first.
extern const tarn_arch_info tarn_rs6000_arch_list[];
extern const tarn_arch_info tarn_powerpc_arch_list[];

const tarn_arch_info *tarn_find_arch_by_name(const char *text);
// A malloc'd, null-terminated array of every record's printable name in
// list order; null with "Memory exhausted".
const char **tarn_list_arch_names();
// mach 0 asks for the architecture's default machine.
const tarn_arch_info *tarn_lookup_arch(tarn_architecture arch, unsigned mach);
// False with "Bad value" (and the "unknown" record) for an unlisted pair.
bool tarn_generic_set_arch_mach(tarn_descriptor *descriptor, tarn_architecture arch,
                                unsigned mach);

void tarn_set_arch_info(tarn_descriptor *descriptor, const tarn_arch_info *record);
const tarn_arch_info *tarn_arch_info_of(const tarn_descriptor *descriptor);
tarn_architecture tarn_descriptor_arch(const tarn_descriptor *descriptor);
unsigned tarn_descriptor_mach(const tarn_descriptor *descriptor);
unsigned tarn_bits_per_byte(const tarn_descriptor *descriptor);
unsigned tarn_address_bits(const tarn_descriptor *descriptor);
const char *tarn_arch_printable_name(const tarn_descriptor *descriptor);
// "UNKNOWN!" when no record matches.
const char *tarn_arch_mach_printable_name(tarn_architecture arch, unsigned mach);
unsigned tarn_octets_per_unit(const tarn_descriptor *descriptor);
unsigned tarn_arch_mach_octets_per_unit(tarn_architecture arch, unsigned mach);

// The record under which the two descriptors can be linked, or null.
const tarn_arch_info *tarn_compatible_arch(const tarn_descriptor *first,
                                           const tarn_descriptor *second, bool accept_unknown);

const tarn_arch_info *tarn_default_compatible(const tarn_arch_info *record,
                                              const tarn_arch_info *other);
bool tarn_default_scan(const tarn_arch_info *record, const char *text);
const tarn_arch_info *tarn_powerpc_compatible(const tarn_arch_info *record,
                                              const tarn_arch_info *other);
const tarn_arch_info *tarn_rs6000_compatible(const tarn_arch_info *record,
                                             const tarn_arch_info *other);
