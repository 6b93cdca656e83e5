// The archive slots of the ELF vectors, for test vectors that read and
// write "!<arch>\n" archives the way those do: the System V symbol map and
// long-name table, member names ended by '/'. The other slots are the
// caller's.
#pragma once

#include "tarn/archive.h"
#include "tarn/targets.h"
#include "tarn/tarn.h"

constexpr tarn_target_vector with_elf_archive_slots(tarn_target_vector v) {
  v.archive_pad_char = '/';
  v.archive_name_max = 15;
  v.probe_format[TARN_FORMAT_ARCHIVE] = tarn_archive_probe;
  v.declare_format[TARN_FORMAT_ARCHIVE] = tarn_archive_declare;
  v.write_file_contents[TARN_FORMAT_ARCHIVE] = tarn_archive_write;
  v.read_symbol_map = tarn_archive_read_symbol_map;
  v.read_extended_names = tarn_archive_read_long_names;
  v.build_extended_names = tarn_sysv_long_name_table;
  v.truncate_arname = tarn_dont_truncate_arname;
  v.write_symbol_map = tarn_write_sysv_symbol_map;
  v.read_member_header = tarn_archive_read_member_header;
  v.next_member = tarn_archive_next_member;
  v.member_at_index = tarn_archive_member_at_index;
  v.stat_member = tarn_archive_member_stat;
  v.update_symbol_map_timestamp = _tarn_always_true;
  return v;
}
