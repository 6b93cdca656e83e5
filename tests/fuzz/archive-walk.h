// The part of the archive fuzz targets that follows a recognised archive:
// every member's contents and status, every symbol-map entry's member, and
// a rewrite of the members through the given function.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "tarn/tarn.h"

template <typename Rewrite>
void fuzz_walk_archive(tarn_descriptor *archive, Rewrite rewrite) {
  constexpr int max_members = 256;
  tarn_descriptor *first = nullptr;
  tarn_descriptor *last = nullptr;
  int count = 0;
  for (tarn_descriptor *m = tarn_next_archive_member(archive, nullptr); m && count < max_members;
       m = tarn_next_archive_member(archive, m), ++count) {
    char buffer[512];
    tarn_io_seek(m, 0, SEEK_SET);
    tarn_io_read(buffer, sizeof buffer, m);
    struct stat st;
    m->target->stat_member(m, &st);
    if (!first) first = m;
    if (last) last->next_member = m;
    last = m;
  }
  tarn_map_entry *entry;
  for (long i = tarn_symbol_map_next(archive, -1, &entry); i >= 0 && i < max_members;
       i = tarn_symbol_map_next(archive, i, &entry))
    archive->target->member_at_index(archive, static_cast<uint32_t>(i));
  rewrite(first);
  // The members belong to the archive: unchain them before it closes them.
  for (tarn_descriptor *m = first; m;) {
    tarn_descriptor *next = m->next_member;
    m->next_member = nullptr;
    m = next;
  }
}
