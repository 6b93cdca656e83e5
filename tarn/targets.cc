// The target list, the default vector and target lookup by name, by
// configuration triplet and through KAVOTARGET.
#include "tarn/targets.h"

#include <cstdlib>
#include <cstring>

#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "util/wildcard.h"

// Search order of recognition. Raw binary stands in the list for lookup
// and listing, but recognition passes it over.
extern const tarn_target_vector *const tarn_target_list[TARN_TARGET_LIST_COUNT + 1] = {
    &tarn_elf32_powerpc_vec,
    &tarn_aixcoff_rs6000_vec,
    &tarn_elf32_powerpcle_vec,
    &tarn_ppcboot_vec,
    &tarn_elf32_little_vec,
    &tarn_elf32_big_vec,
    &tarn_srec_vec,
    &tarn_symbolsrec_vec,
    &tarn_tekhex_vec,
    &tarn_binary_vec,
    &tarn_ihex_vec,
    nullptr,
};

extern const tarn_target_vector *const tarn_associated_vectors[] = {nullptr};

// Also the first entry of tarn_target_list, so the fallback in tarn_resolve_target gives the same
// vector until a program selects another.
const tarn_target_vector *tarn_default_vector = &tarn_elf32_powerpc_vec;

namespace {

// A row without a vector takes the vector of the next row that has one.
struct triplet_row {
  const char *pattern;
  const tarn_target_vector *vector;
};

// Row order carries meaning twice: the first matching pattern wins, and a null row borrows from
// the rows below it. Putting a row with a vector inside a run of null rows therefore changes the
// answer of the null rows above it. The last row must have a vector, or the null rows just before
// it would have nothing to borrow.
constexpr triplet_row triplet_table[] = {
    {"powerpc-*-aix5*",        &tarn_aixcoff_rs6000_vec},
    {"powerpc-*-aix*",         nullptr},
    {"powerpc-*-beos*",        nullptr},
    {"rs6000-*-*",             &tarn_aixcoff_rs6000_vec},
    {"powerpc-*-*bsd*",        nullptr},
    {"powerpc-*-elf*",         nullptr},
    {"powerpc-*-sysv4*",       nullptr},
    {"powerpc-*-eabi*",        nullptr},
    {"powerpc-*-solaris2*",    nullptr},
    {"powerpc-*-linux-gnu*",   nullptr},
    {"powerpc-*-rtems*",       nullptr},
    {"powerpc-*-chorus*",      nullptr},
    {"powerpc-*-vxworks*",     nullptr},
    {"powerpc-*-windiss*",     &tarn_elf32_powerpc_vec},
    {"powerpc-*-kaos*",        &tarn_elf32_powerpc_vec},
    {"powerpc-*-netware*",     &tarn_elf32_powerpc_vec},
    {"powerpc-*-nto*",         &tarn_elf32_powerpc_vec},
    {"powerpcle-*-nto*",       &tarn_elf32_powerpcle_vec},
    {"powerpcle-*-elf*",       nullptr},
    {"powerpcle-*-sysv4*",     nullptr},
    {"powerpcle-*-eabi*",      nullptr},
    {"powerpcle-*-solaris2*",  nullptr},
    {"powerpcle-*-linux-gnu*", nullptr},
    {"powerpcle-*-vxworks*",   nullptr},
    {"powerpcle-*-rtems*",     &tarn_elf32_powerpcle_vec},
};

// For "powerpc-unknown-linux-gnu" the "powerpc-*-linux-gnu*" row matches but has no vector; the
// scan goes on past the rtems, chorus and vxworks rows and returns the windiss row's
// tarn_elf32_powerpc_vec.
const tarn_target_vector *lookup_triplet(const char *name) {
  constexpr size_t rows = sizeof triplet_table / sizeof triplet_table[0];
  for (size_t i = 0; i < rows; ++i) {
    if (wildcard_match(triplet_table[i].pattern, name, 0) != 0) continue;
    // Starts at the matching row itself, so a row with its own vector answers at once; the
    // patterns of later rows are not tested.
    for (size_t j = i; j < rows; ++j)
      if (triplet_table[j].vector) return triplet_table[j].vector;
  }
  return nullptr;
}

}  // namespace

// Exact vector names come before triplet patterns, and the error is recorded only when both fail.
// The name must not be null, as it goes straight to strcmp.
const tarn_target_vector *_tarn_lookup_target(const char *name) {
  for (const tarn_target_vector *const *vector = tarn_target_list; *vector; ++vector)
    if (strcmp(name, (*vector)->name) == 0) return *vector;
  if (const tarn_target_vector *vector = lookup_triplet(name)) return vector;
  tarn_record_error(TARN_ERR_BAD_TARGET);
  return nullptr;
}

// An unknown name leaves the current default in place, with the error recorded by the lookup. The
// word "default" has no special meaning here, unlike in tarn_resolve_target.
bool tarn_select_default_target(const char *name) {
  if (tarn_default_vector && strcmp(tarn_default_vector->name, name) == 0) return true;
  const tarn_target_vector *vector = _tarn_lookup_target(name);
  if (!vector) return false;
  tarn_default_vector = vector;
  return true;
}

const tarn_target_vector *tarn_resolve_target(const char *name, tarn_descriptor *descriptor) {
  // The environment is read only for a null name, so passing "default" explicitly bypasses
  // KAVOTARGET.
  if (!name) name = getenv("KAVOTARGET");
  const tarn_target_vector *vector;
  if (name && strcmp(name, "default") != 0) {
    // Set before the lookup, so after a failed one the flag is already false while
    // descriptor->target keeps its earlier value.
    descriptor->target_defaulted = false;
    vector = _tarn_lookup_target(name);
    if (!vector) return nullptr;
  } else {
    descriptor->target_defaulted = true;
    vector = tarn_default_vector ? tarn_default_vector : tarn_target_list[0];
  }
  descriptor->target = vector;
  return vector;
}

const char **tarn_list_target_names() {
  // Room for every list entry and the closing null; skipped repeats only leave slots unused at the
  // end.
  auto names = static_cast<const char **>(
      tarn_checked_malloc((TARN_TARGET_LIST_COUNT + 1) * sizeof(const char *)));
  if (!names) return nullptr;
  int n = 0;
  // Repeats are judged against the list's first entry, not tarn_default_vector, so selecting
  // another default does not change the names.
  for (int i = 0; tarn_target_list[i]; ++i) {
    // The default may stand in the list twice; it is named once.
    if (i > 0 && tarn_target_list[i] == tarn_target_list[0]) continue;
    names[n++] = tarn_target_list[i]->name;
  }
  names[n] = nullptr;
  return names;
}

// Returns the first vector in list order for which the predicate gives nonzero. Finding none
// yields null without recording an error, unlike _tarn_lookup_target.
const tarn_target_vector *tarn_find_target_matching(
    int (*predicate)(const tarn_target_vector *vector, void *data), void *data) {
  for (const tarn_target_vector *const *vector = tarn_target_list; *vector; ++vector)
    if (predicate(*vector, data)) return *vector;
  return nullptr;
}
