// What the record-at-a-time text formats share when writing: every piece
// of loadable contents kept, in load-address order, until the descriptor
// closes and the whole file is written; and the upper-case hex digits of
// their records.
#pragma once

#include <libintl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"

struct tarn_text_chunk {
  tarn_text_chunk *next;
  uint8_t *data;
  uint32_t where;  // load address of the first byte
  uint32_t size;
};

struct tarn_text_chunk_list {
  tarn_text_chunk *head;
  tarn_text_chunk *tail;
};

// Keeps a copy of count bytes loaded at where, in the descriptor's pool;
// false when the pool has no room. Contents mostly come in address order,
// so a piece at or past the last one goes on the end without a walk.
inline bool tarn_keep_text_chunk(tarn_descriptor *d, tarn_text_chunk_list &list, uint32_t where,
                                 const void *buffer, uint32_t count) {
  auto *chunk = static_cast<tarn_text_chunk *>(tarn_pool_zalloc(d, sizeof(tarn_text_chunk)));
  auto *bytes = static_cast<uint8_t *>(tarn_pool_alloc(d, count));
  if (!chunk || !bytes) return false;
  memcpy(bytes, buffer, count);
  chunk->data = bytes;
  chunk->where = where;
  chunk->size = count;
  if (!list.tail || chunk->where >= list.tail->where) {
    if (list.tail)
      list.tail->next = chunk;
    else
      list.head = chunk;
    list.tail = chunk;
    return true;
  }
  tarn_text_chunk **link = &list.head;
  while ((*link)->where < chunk->where) link = &(*link)->next;
  chunk->next = *link;
  *link = chunk;
  return true;
}

// The records carry 32-bit addresses: bytes placed past 0xffffffff would
// wrap to 0, or never end a run of records. False, with "Bad value" and a
// message naming the section, when count bytes at base + offset do not fit.
inline bool tarn_text_addresses_fit(tarn_descriptor *d, const tarn_section *section, uint32_t base,
                                    uint32_t offset, uint32_t count) {
  if (uint64_t(base) + offset + count <= uint64_t(1) << 32) return true;
  tarn_current_error_handler()(
      dgettext("tarn", "%s: section `%s' has addresses past 0xffffffff, which %s cannot hold"),
      tarn_file_display_name(d), section->name, d->target->name);
  tarn_record_error(TARN_ERR_BAD_VALUE);
  return false;
}

inline void tarn_put_hex_byte(std::string &line, unsigned byte) {
  constexpr char upper_digits[] = "0123456789ABCDEF";
  line.push_back(upper_digits[(byte >> 4) & 0xf]);
  line.push_back(upper_digits[byte & 0xf]);
}
