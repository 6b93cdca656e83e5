// The archive slots of the ELF vectors, for test vectors that read and
// write "!<arch>\n" archives the way those do: the System V symbol map and
// long-name table, member names ended by '/'. The other slots are the
// caller's.
#pragma once

#include "tarn/archive.h"
#include "tarn/targets.h"
#include "tarn/tarn.h"

constexpr tarn_target_vector with_elf_archive_slots(tarn_target_vector v) {
  tarn_set_sysv_archive_slots(v);
  return v;
}
