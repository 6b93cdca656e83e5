// Architecture lookup, compatibility and the descriptor's architecture
// accessors.
#include "tarn/archures.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/targets.h"

// Two chains of records, RS/6000 before PowerPC, are walked by first_record, which stops at the
// first record its predicate accepts, so list order settles ties. Name lookup hands the text to
// the record's own scan hook, and number lookup compares arch and mach. A descriptor holds a bare
// pointer to a record, and the accessors read through it without a null check, which is why a
// failed tarn_generic_set_arch_mach stores this unknown record and not null. Joining two
// descriptors goes through the records' compatible hooks.
extern const tarn_arch_info tarn_unknown_arch = {
    32, 32, 8, TARN_ARCH_UNKNOWN, 0, "unknown", "unknown", 2, true,
    tarn_default_compatible, tarn_default_scan, nullptr};

namespace {

const tarn_arch_info *const arch_lists[] = {tarn_rs6000_arch_list, tarn_powerpc_arch_list};

// A predicate that returns false for every record turns the search into a plain walk, as
// tarn_list_arch_names does.
template <typename Fn>
const tarn_arch_info *first_record(Fn accept) {
  for (const tarn_arch_info *list : arch_lists)
    for (const tarn_arch_info *record = list; record; record = record->next)
      if (accept(record)) return record;
  return nullptr;
}

// A processor number named alone ("6000", "68020") as the pair it stands
// for. Only 6000 names a record of this system; the other families'
// numbers are still known so that they name nothing here.
struct processor_number {
  unsigned long number;
  int arch;
  unsigned mach;  // 0: the number itself
};

// The scan stops at the first row with the number, so a number may stand here once. Row 6000 has
// mach 0 and therefore stands for machine 6000; 7410 gives architecture 32, which no record
// carries.
constexpr processor_number processor_numbers[] = {
    {6000,  TARN_ARCH_RS6000, 0},
    {1,     2,  0}, {3,     2,  0}, {4,     2,  0}, {5,     2,  0},
    {6,     2,  0}, {7,     2,  0}, {8,     2,  0},
    {3000,  8,  0}, {4000,  8,  0},
    {5200,  2,  9}, {5206,  2,  10}, {5307,  2,  11}, {5407,  2,  12},
    {7410,  32, 45}, {7708,  32, 48}, {7729,  32, 61}, {7750,  32, 64},
    {32000, 10, 0},
    {68000, 2,  1}, {68010, 2,  3}, {68020, 2,  4}, {68030, 2,  5},
    {68040, 2,  6}, {68060, 2,  7}, {68332, 2,  8},
};

bool scan_processor_number(const tarn_arch_info *record, const char *text) {
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  unsigned long number = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    number = number * 10 + static_cast<unsigned long>(*text - '0');
    // Tested after each digit, so the product stays near ten million at most and a long digit
    // string cannot wrap round to a known number.
    if (number > 1000000) return false;  // larger than every known number
  }
  for (const processor_number &row : processor_numbers) {
    if (row.number != number) continue;
    unsigned mach = row.mach ? row.mach : static_cast<unsigned>(number);
    return row.arch == record->arch && mach == record->mach;
  }
  return false;
}

}  // namespace

// Tries the full spellings first, ignoring case, and then the looser form: part of the
// architecture name, an optional colon and a processor number.
bool tarn_default_scan(const tarn_arch_info *record, const char *text) {
  if (strcasecmp(text, record->arch_name) == 0 && record->is_default) return true;
  if (strcasecmp(text, record->printable_name) == 0) return true;

  const char *colon = strchr(record->printable_name, ':');
  if (!colon) {
    // A printable name without a colon may also follow the architecture name, directly or after a
    // colon: "a:b" and "ab" both fit arch_name "a" with printable_name "b".
    size_t arch_length = strlen(record->arch_name);
    if (strncasecmp(text, record->arch_name, arch_length) == 0) {
      const char *rest = text + arch_length;
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, record->printable_name) == 0) return true;
    }
  } else {
    // "powerpc603" names "powerpc:603".
    size_t n = static_cast<size_t>(colon - record->printable_name);
    if (strncasecmp(text, record->printable_name, n) == 0 && strcasecmp(text + n, colon + 1) == 0)
      return true;
  }

  const char *arch_name = record->arch_name;
  // This prefix match heeds case, unlike the ones above. With arch_name "rs6000", "rs:6000" is cut
  // to "6000" and goes on to the number table, while text used up here names the default machine.
  while (*text && *text == *arch_name) {
    ++text;
    ++arch_name;
  }
  if (*text == ':') ++text;
  if (*text == '\0') return record->is_default;
  return scan_processor_number(record, text);
}

const tarn_arch_info *tarn_default_compatible(const tarn_arch_info *record,
                                              const tarn_arch_info *other) {
  if (record->arch != other->arch || record->bits_per_word != other->bits_per_word)
    return nullptr;
  // Machine numbers serve as the ranking: 601 with 603 gives the 603 record, and equal numbers
  // give the first argument.
  return other->mach > record->mach ? other : record;
}

const tarn_arch_info *tarn_find_arch_by_name(const char *text) {
  return first_record([text](const tarn_arch_info *r) { return r->scan(r, text); });
}

const char **tarn_list_arch_names() {
  size_t count = 0;
  // The comma expression counts and then yields false, so the walk reaches the last record. The
  // second pass below fills the slots in the same order.
  first_record([&count](const tarn_arch_info *) { return ++count, false; });
  auto names = static_cast<const char **>(tarn_checked_malloc((count + 1) * sizeof(char *)));
  if (!names) return nullptr;
  size_t i = 0;
  first_record([&](const tarn_arch_info *r) { return names[i++] = r->printable_name, false; });
  names[i] = nullptr;
  return names;
}

const tarn_arch_info *tarn_lookup_arch(tarn_architecture arch, unsigned mach) {
  return first_record([arch, mach](const tarn_arch_info *r) {
    return r->arch == arch && (r->mach == mach || (mach == 0 && r->is_default));
  });
}

bool tarn_generic_set_arch_mach(tarn_descriptor *descriptor, tarn_architecture arch,
                                unsigned mach) {
  const tarn_arch_info *record = tarn_lookup_arch(arch, mach);
  if (!record) {
    descriptor->arch_info = &tarn_unknown_arch;
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  descriptor->arch_info = record;
  return true;
}

// Keeps the pointer, not a copy, so the record must outlive the descriptor.
void tarn_set_arch_info(tarn_descriptor *descriptor, const tarn_arch_info *record) {
  descriptor->arch_info = record;
}

const tarn_arch_info *tarn_arch_info_of(const tarn_descriptor *descriptor) {
  return descriptor->arch_info;
}

tarn_architecture tarn_descriptor_arch(const tarn_descriptor *descriptor) {
  return descriptor->arch_info->arch;
}

unsigned tarn_descriptor_mach(const tarn_descriptor *descriptor) {
  return descriptor->arch_info->mach;
}

unsigned tarn_bits_per_byte(const tarn_descriptor *descriptor) {
  return descriptor->arch_info->bits_per_byte;
}

unsigned tarn_address_bits(const tarn_descriptor *descriptor) {
  return descriptor->arch_info->bits_per_address;
}

const char *tarn_arch_printable_name(const tarn_descriptor *descriptor) {
  return descriptor->arch_info->printable_name;
}

const char *tarn_arch_mach_printable_name(tarn_architecture arch, unsigned mach) {
  const tarn_arch_info *record = tarn_lookup_arch(arch, mach);
  return record ? record->printable_name : "UNKNOWN!";
}

unsigned tarn_arch_mach_octets_per_unit(tarn_architecture arch, unsigned mach) {
  const tarn_arch_info *record = tarn_lookup_arch(arch, mach);
  return record ? record->bits_per_byte / 8 : 1;
}

// Searches by number instead of reading the descriptor's record; an unknown architecture finds
// nothing and gets 1, the same as its 8-bit byte gives.
unsigned tarn_octets_per_unit(const tarn_descriptor *descriptor) {
  return tarn_arch_mach_octets_per_unit(tarn_descriptor_arch(descriptor),
                                        tarn_descriptor_mach(descriptor));
}

const tarn_arch_info *tarn_compatible_arch(const tarn_descriptor *first,
                                           const tarn_descriptor *second, bool accept_unknown) {
  // An unknown architecture (raw binary input, for one) joins anything when
  // the caller allows it; the result is then the unknown record itself.
  const tarn_descriptor *const both[] = {first, second};
  // The first descriptor with an unknown architecture decides the result alone. Null descriptors
  // are passed over here, so an unknown one beside a null still gets its answer before the null
  // test below.
  for (const tarn_descriptor *d : both) {
    if (!d || d->arch_info->arch != TARN_ARCH_UNKNOWN) continue;
    bool binary = d->target && strcmp(d->target->name, "binary") == 0;
    return accept_unknown || binary ? d->arch_info : nullptr;
  }
  if (!first || !second) return nullptr;
  const tarn_arch_info *a = first->arch_info, *b = second->arch_info;
  if (const tarn_arch_info *record = a->compatible(a, b)) return record;
  // AIX compilers mark their objects RS/6000, and an XCOFF output takes the
  // linker's "powerpc:common": the RS/6000 rule refuses that pair, the PowerPC
  // rule accepts it the other way round. Between two XCOFF descriptors the
  // order does not matter; elsewhere the pair stays refused, so that a link
  // of another format still passes over AIX libraries.
  if (first->target && second->target && first->target->flavour == TARN_FLAVOUR_XCOFF &&
      second->target->flavour == TARN_FLAVOUR_XCOFF)
    return b->compatible(b, a);
  return nullptr;
}
