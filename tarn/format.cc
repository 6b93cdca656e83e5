// Format recognition of descriptors opened for reading and format
// declaration of descriptors being written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

namespace {

// Full matches fill the first half of the candidate block, near matches the
// second; the target list never overflows either.
constexpr int CANDIDATE_HALF = 12;
constexpr int CANDIDATE_SLOTS = 2 * CANDIDATE_HALF;
static_assert(TARN_TARGET_LIST_COUNT < CANDIDATE_HALF);


bool is_valid_kind(int kind) { return kind >= TARN_FORMAT_UNKNOWN && kind <= TARN_FORMAT_CORE; }

// Runs one recognizer from the start of the file. False (with the seek's
// error) only when the file cannot be positioned.
bool probe_with(tarn_descriptor *descriptor, const tarn_target_vector *vector,
                tarn_format_kind kind, const tarn_target_vector **result) {
  descriptor->target = vector;
  if (tarn_io_seek(descriptor, 0, SEEK_SET) != 0) return false;
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  *result = vector->probe_format[kind](descriptor);
  return true;
}

bool is_near_miss(tarn_error_code error) {
  return error == TARN_ERR_WRONG_MEMBER_FORMAT || error == TARN_ERR_AMBIGUOUS;
}

}  // namespace

bool tarn_probe_format(tarn_descriptor *descriptor, tarn_format_kind kind) {
  return tarn_probe_format_matches(descriptor, kind, nullptr);
}

bool tarn_probe_format_matches(tarn_descriptor *descriptor, tarn_format_kind kind,
                               const char ***candidates_out) {
  return _tarn_probe_format_over(descriptor, kind, candidates_out, tarn_target_list);
}

bool _tarn_probe_format_over(tarn_descriptor *descriptor, tarn_format_kind kind,
                             const char ***candidates_out, const tarn_target_vector *const *list) {
  if ((descriptor->direction != TARN_DIR_READ && descriptor->direction != TARN_DIR_BOTH) ||
      descriptor->format > TARN_FORMAT_CORE || !is_valid_kind(kind)) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (descriptor->format != TARN_FORMAT_UNKNOWN) return descriptor->format == kind;

  const tarn_target_vector **candidates = nullptr;
  if (candidates_out) {
    *candidates_out = nullptr;
    candidates = static_cast<const tarn_target_vector **>(
        tarn_checked_zalloc(CANDIDATE_SLOTS * sizeof(const tarn_target_vector *)));
    if (!candidates) return false;
  }
  const tarn_target_vector *saved_target = descriptor->target;
  descriptor->format = kind;

  auto fail = [&](bool restore_target) {
    if (restore_target) descriptor->target = saved_target;
    descriptor->format = TARN_FORMAT_UNKNOWN;
    free(candidates);
    return false;
  };

  // A named target is asked first and wins when it matches.
  if (!descriptor->target_defaulted) {
    if (tarn_io_seek(descriptor, 0, SEEK_SET) != 0) return fail(false);
    if (const tarn_target_vector *match = saved_target->probe_format[kind](descriptor)) {
      descriptor->target = match;
      free(candidates);
      return true;
    }
    // Raw binary reads any file as an object, but no file as an archive.
    if (kind == TARN_FORMAT_ARCHIVE && saved_target == &tarn_binary_vec) {
      tarn_record_error(TARN_ERR_NOT_RECOGNIZED);
      return fail(false);
    }
  }

  void *saved_private_data = descriptor->private_data;
  const tarn_target_vector *last_match = nullptr;  // its recognizer's state is the one kept
  const tarn_target_vector *right = nullptr;  // the match, when there is one
  int match_count = 0;
  int full_count = 0;
  int near_count = 0;
  const tarn_target_vector *near_choice = nullptr;
  for (const tarn_target_vector *const *vector = list; *vector; ++vector) {
    if (*vector == &tarn_binary_vec) continue;
    const tarn_target_vector *result;
    if (!probe_with(descriptor, *vector, kind, &result)) return fail(true);
    if (result) {
      right = result;
      last_match = *vector;
      if (result == tarn_default_vector) {
        // The default vector ends the search.
        match_count = 1;
        break;
      }
      if (candidates) candidates[full_count] = result;
      ++full_count;
      ++match_count;
      continue;
    }
    tarn_error_code error = tarn_last_error();
    if (is_near_miss(error)) {
      if (candidates) candidates[CANDIDATE_HALF + near_count] = *vector;
      ++near_count;
      if (near_choice != tarn_default_vector) near_choice = *vector;
    } else if (error != TARN_ERR_WRONG_FORMAT) {
      // A read failure is not hidden behind "not recognized".
      return fail(true);
    }
  }

  if (match_count == 0) {
    if (near_choice && near_choice == tarn_default_vector) {
      right = near_choice;
      match_count = 1;
    } else {
      match_count = near_count;
      if (near_count == 1) right = near_choice;
      if (candidates && near_count >= 2)
        memmove(candidates, candidates + CANDIDATE_HALF, near_count * sizeof *candidates);
    }
  }

  // Among several candidates, the configuration's associated vectors are
  // preferred in their own order.
  if (match_count > 1 && candidates) {
    for (const tarn_target_vector *const *a = tarn_associated_vectors; *a && match_count > 1; ++a)
      for (int i = 0; i < match_count; ++i)
        if (candidates[i] == *a) {
          right = *a;
          match_count = 1;
          break;
        }
  }

  if (match_count == 1) {
    descriptor->target = right;
    free(candidates);
    return true;
  }

  // No match is taken: what the last matching recognizer made (the members
  // an archive recognizer opened) goes with it.
  if (last_match) {
    descriptor->target = last_match;
    last_match->close_and_free(descriptor);
    descriptor->private_data = saved_private_data;
  }
  descriptor->target = saved_target;
  descriptor->format = TARN_FORMAT_UNKNOWN;
  if (match_count == 0) {
    tarn_record_error(TARN_ERR_NOT_RECOGNIZED);
    free(candidates);
    return false;
  }
  tarn_record_error(TARN_ERR_AMBIGUOUS);
  if (candidates) {
    // The block goes to the caller as a null-terminated list of names.
    auto names = reinterpret_cast<const char **>(candidates);
    for (int i = 0; i < match_count; ++i) names[i] = candidates[i]->name;
    names[match_count] = nullptr;
    *candidates_out = names;
  }
  return false;
}

bool tarn_declare_format(tarn_descriptor *descriptor, tarn_format_kind kind) {
  if (descriptor->direction == TARN_DIR_READ || descriptor->direction == TARN_DIR_BOTH ||
      descriptor->format > TARN_FORMAT_CORE || !is_valid_kind(kind)) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (descriptor->format != TARN_FORMAT_UNKNOWN) return descriptor->format == kind;
  descriptor->format = kind;
  if (descriptor->target->declare_format[kind](descriptor)) return true;
  descriptor->format = TARN_FORMAT_UNKNOWN;
  return false;
}

const char *tarn_format_kind_name(tarn_format_kind kind) {
  switch (kind) {
    case TARN_FORMAT_UNKNOWN: return "unknown";
    case TARN_FORMAT_OBJECT: return "object";
    case TARN_FORMAT_ARCHIVE: return "archive";
    case TARN_FORMAT_CORE: return "core";
  }
  return "invalid";
}
