// Segments and program headers of executables, shared objects and core
// files: how many program headers an output needs, the plan of segments
// (from the linker, from the copier's rebuild of an input's segments, or
// from the automatic rules), and the placement that gives every allocated
// section a file offset agreeing with its segment.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarn/elf-write.h"
#include "tarn/generic-ops.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t PF_R = 4;
// Alignment for an entry without sections, unless it is a demand-paged PT_LOAD or brings an
// alignment of its own from a copied header.
constexpr uint32_t FILE_ALIGNMENT = 4;

bool loaded(const tarn_section *s) { return (s->flags & TARN_SEC_LOAD) != 0; }
bool allocated(const tarn_section *s) { return (s->flags & TARN_SEC_ALLOC) != 0; }
bool thread_local_section(const tarn_section *s) { return (s->flags & TARN_SEC_THREAD_LOCAL) != 0; }
bool writable(const tarn_section *s) { return !(s->flags & TARN_SEC_READONLY); }
bool demand_paged(const tarn_descriptor *d) { return (d->flags & TARN_DEMAND_PAGED) != 0; }

// Takes 64 bits so that adding page - 1 cannot wrap for a 32-bit address, and clamps the result:
// with a page of 0x1000, 0x1001 gives 0x2000 and 0xfffff001 gives 0xffffffff. A page of 0 or 1
// returns the value as it is, which also keeps the division from dividing by zero.
uint64_t round_up(uint64_t value, uint64_t page) {
  if (page <= 1) return value;
  uint64_t rounded = (value + page - 1) / page * page;
  return rounded > 0xffffffffu ? 0xffffffffu : rounded;
}
uint32_t round_down(uint32_t value, uint32_t page) {
  return page <= 1 ? value : value / page * page;
}
// (a - b) mod m in the unsigned arithmetic of 32-bit addresses.
uint32_t gap_mod(uint32_t a, uint32_t b, uint32_t m) { return m <= 1 ? 0 : (a - b) % m; }

int output_index(const tarn_section *s) { return tarn_elf_section_of(s)->index; }

// The struct already holds one section pointer, so space is added for count - 1 more. The entry's
// own count stays zero; callers raise it as they fill the array, and must not go past the count
// given here.
tarn_elf_segment_map *new_entry(tarn_descriptor *d, uint32_t type, unsigned count) {
  size_t bytes =
      sizeof(tarn_elf_segment_map) + sizeof(tarn_section *) * (count > 1 ? count - 1 : 0);
  auto *m = static_cast<tarn_elf_segment_map *>(tarn_pool_zalloc(d, bytes));
  if (m) m->type = type;
  return m;
}

tarn_elf_segment_map *entry_with(tarn_descriptor *d, uint32_t type, tarn_section *s) {
  tarn_elf_segment_map *m = new_entry(d, type, 1);
  if (m) {
    m->sections[0] = s;
    m->count = 1;
  }
  return m;
}

// A prefix test, not a test for equality: ".note" also accepts ".note.ABI-tag".
bool name_begins(const tarn_section *s, const char *prefix) {
  return strncmp(s->name, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Gives the bytes to set aside for the program header table. The first answer is kept, because
// addresses may already depend on it; _tarn_elf_place_segments later refuses a plan that needs
// more. Without a plan the count is an estimate that follows the cases of
// _tarn_elf_map_sections_to_segments. With .interp and .dynamic that is 2 + 2 + 1 = 5 headers, or
// 160 bytes. An estimate that is too high does no harm: the spare headers are written as zeros.
uint32_t get_program_header_size(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  if (o->program_header_bytes != 0) return o->program_header_bytes;
  unsigned count = 0;
  if (o->segment_map) {
    for (tarn_elf_segment_map *m = o->segment_map; m; m = m->next) ++count;
  } else {
    // Two PT_LOAD entries are assumed, as for one read-only and one writable segment.
    count = 2;
    tarn_section *interp = tarn_find_section(d, ".interp");
    // PT_PHDR and PT_INTERP are planned together, so .interp adds two.
    if (interp && loaded(interp)) count += 2;
    if (tarn_find_section(d, ".dynamic")) ++count;
    if (o->eh_frame_hdr) ++count;
    bool any_tls = false;
    for (tarn_section *s = d->sections; s; s = s->next) {
      if (loaded(s) && name_begins(s, ".note")) ++count;
      if (thread_local_section(s)) any_tls = true;
    }
    // One PT_TLS covers the thread-local sections together, however many there are, while each
    // loaded note section counts for itself.
    if (any_tls) ++count;
    const tarn_elf_backend *be = tarn_elf_backend_of(d);
    if (be->additional_program_headers) {
      int extra = be->additional_program_headers(d);
      // The backend hook reports failure as -1, which must not be added to an unsigned count.
      if (extra == -1) TARN_FATAL();
      count += unsigned(extra);
    }
  }
  o->program_header_bytes = count * ELF32_PROGRAM_HEADER_SIZE;
  return o->program_header_bytes;
}

// Order of sections inside the plan and inside an entry. The load address leads, since segments
// are cut along it. The later keys settle sections that share an address, and the output index at
// the end makes the result independent of the order of the input list.
bool _tarn_elf_compare_sections(const tarn_section *a, const tarn_section *b) {
  if (a->lma != b->lma) return a->lma < b->lma;
  if (a->vma != b->vma) return a->vma < b->vma;
  bool a_takes_room = loaded(a) || thread_local_section(a);
  bool b_takes_room = loaded(b) || thread_local_section(b);
  // At equal addresses, sections with bytes in the file go before those like .bss, because a
  // segment's file bytes must come before its zero-filled tail.
  if (a_takes_room != b_takes_room) return a_takes_room;
  if (!a_takes_room && output_index(a) != output_index(b)) return output_index(a) < output_index(b);
  // A section that is not loaded counts as size 0 here, so at one address .tbss sorts before
  // .tdata if that has contents. Likewise an empty section goes before a full one and does not
  // seem to lie behind its end.
  uint32_t a_size = loaded(a) ? a->raw_size : 0;
  uint32_t b_size = loaded(b) ? b->raw_size : 0;
  if (a_size != b_size) return a_size < b_size;
  return output_index(a) < output_index(b);
}

// Builds a PT_LOAD from the half-open range first to end of the sorted array. The flags are left
// invalid on purpose: place_entry then derives them from the sections.
tarn_elf_segment_map *_tarn_elf_make_load_segment(tarn_descriptor *d, tarn_section **sections,
                                                  unsigned first, unsigned end,
                                                  bool includes_headers) {
  tarn_elf_segment_map *m = new_entry(d, PT_LOAD, end - first);
  if (!m) return nullptr;
  for (unsigned i = first; i < end; ++i) m->sections[m->count++] = sections[i];
  // The headers sit at the start of the file, so just the entry that begins with the lowest
  // section can hold them.
  if (first == 0 && includes_headers)
    m->bits |= ELF_SEGMENT_INCLUDES_FILE_HEADER | ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS;
  return m;
}

// Makes the automatic plan, and leaves an existing one alone. The order of entries matters: ELF
// wants PT_PHDR and PT_INTERP ahead of the PT_LOAD entries. The list is built on the side and
// stored at the end, so a failed allocation leaves the object without a half-made plan.
bool _tarn_elf_map_sections_to_segments(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (o->segment_map || d->section_count == 0) return true;

  std::vector<tarn_section *> sorted;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (allocated(s)) sorted.push_back(s);
  std::stable_sort(sorted.begin(), sorted.end(), _tarn_elf_compare_sections);

  tarn_elf_segment_map *head = nullptr;
  tarn_elf_segment_map **tail = &head;
  // Takes the result of an allocation directly; a null entry makes it return false and leaves the
  // list as it was.
  auto append = [&](tarn_elf_segment_map *m) {
    if (!m) return false;
    *tail = m;
    tail = &m->next;
    return true;
  };

  tarn_section *interp = tarn_find_section(d, ".interp");
  if (interp && loaded(interp)) {
    // Has no sections. Its offset comes from place_entry, and its addresses from the second pass
    // of _tarn_elf_place_segments, once the load segment that holds the table is placed.
    tarn_elf_segment_map *phdr = new_entry(d, PT_PHDR, 0);
    if (!append(phdr)) return false;
    phdr->flags = PF_R | PF_X;
    phdr->bits |= ELF_SEGMENT_FLAGS_VALID | ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS;
    if (!append(entry_with(d, PT_INTERP, interp))) return false;
  }

  uint32_t page = be->maximum_page_size;
  uint32_t header_bytes =
      o->program_header_bytes != 0 ? o->program_header_bytes : ELF32_PROGRAM_HEADER_SIZE;
  // The headers can share the first segment if there is room for them below the first section,
  // both in the address space and within its page. With 160 bytes (0xa0) and a page of 0x1000, a
  // start at 0x080480d4 qualifies since 0xd4 >= 0xa0; a start at 0x08048000 does not, since its
  // offset in the page is 0.
  bool headers_in_first = !sorted.empty() && demand_paged(d) && sorted[0]->lma >= header_bytes &&
                          sorted[0]->lma % page >= header_bytes % page;

  if (!sorted.empty()) {
    unsigned first = 0;
    tarn_section *last = sorted[0];
    // Tells whether the segment being gathered already holds a writable section; once it does,
    // another writable one is no reason to split.
    bool any_writable = writable(last);
    for (unsigned j = 1; j < sorted.size(); ++j) {
      tarn_section *s = sorted[j];
      // The last test below keeps read-only pages apart from writable ones, but only where a page
      // boundary allows it. If read-only data ends at 0x1234, a writable section at 0x1238 shares
      // its page and stays in the segment; one at 0x2000 opens a new segment. Files that are not
      // demand paged skip this test.
      bool starts_new;
      // One header has one vaddr and one paddr, so the distance between the two must be the same
      // for its sections. The next tests split at a gap that skips a page (an end at 0x1234 and a
      // start at 0x3000 split, a start at 0x2000 does not) and where loaded data follows a section
      // without file bytes, which must form the tail of a segment.
      if (last->lma - last->vma != s->lma - s->vma)
        starts_new = true;
      else if (round_up(uint64_t(last->lma) + last->raw_size, page) < round_up(s->lma, page))
        starts_new = true;
      else if (!loaded(last) && loaded(s))
        starts_new = true;
      else if (!demand_paged(d))
        starts_new = false;
      else
        starts_new = !any_writable && writable(s) &&
                     round_down(last->lma + last->raw_size - 1, page) != round_down(s->lma, page);
      // An empty section has nothing to load: one that would open a segment
      // of its own (an empty linker-made ".sdata2" after ".sbss") stays out
      // of the plan, so the count SIZEOF_HEADERS reserved still holds.
      if (starts_new && s->raw_size == 0) {
        // The step back of j cancels the loop's increment, so the section that moved into this
        // slot is looked at next. `last` stays the section before the erased one.
        sorted.erase(sorted.begin() + j--);
        continue;
      }
      if (!starts_new) {
        if (writable(s)) any_writable = true;
      } else {
        // Closes the run from first up to but not including j; s begins the next one.
        if (!append(_tarn_elf_make_load_segment(d, sorted.data(), first, j, headers_in_first)))
          return false;
        first = j;
        any_writable = writable(s);
      }
      last = s;
    }
    // The last run is still open when the loop ends, and holds at least one section.
    if (!append(_tarn_elf_make_load_segment(d, sorted.data(), first, unsigned(sorted.size()),
                                            headers_in_first)))
      return false;
  }

  tarn_section *dynamic = tarn_find_section(d, ".dynamic");
  if (dynamic && loaded(dynamic) && !append(entry_with(d, PT_DYNAMIC, dynamic))) return false;

  // One PT_NOTE for each loaded note section, to agree with the count in get_program_header_size.
  for (tarn_section *s = d->sections; s; s = s->next)
    if (loaded(s) && name_begins(s, ".note") && !append(entry_with(d, PT_NOTE, s))) return false;

  unsigned tls_count = 0;
  tarn_section *first_tls = nullptr;
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (!thread_local_section(s)) continue;
    if (!first_tls) first_tls = s;
    ++tls_count;
  }
  // PT_TLS describes one stretch, so the thread-local sections must be neighbours in the section
  // list. The walk starts at the first and takes tls_count in a row; the assertion reports a
  // foreign section in between.
  if (tls_count) {
    tarn_elf_segment_map *tls = new_entry(d, PT_TLS, tls_count);
    if (!append(tls)) return false;
    // Fixed as read-only even though .tdata is writable: the segment is the template from which
    // each thread's own copy is made.
    tls->flags = PF_R;
    tls->bits |= ELF_SEGMENT_FLAGS_VALID;
    tarn_section *s = first_tls;
    for (unsigned i = 0; i < tls_count && s; ++i, s = s->next) {
      TARN_ASSERT(thread_local_section(s));
      tls->sections[tls->count++] = s;
    }
  }

  if (o->eh_frame_hdr) {
    // The entry is made for the output section that received the header table, not for the
    // linker's own input section. No entry is made if there is no output section or it is not
    // loaded.
    tarn_section *out = o->eh_frame_hdr->output_section;
    if (out && loaded(out) && !append(entry_with(d, PT_GNU_EH_FRAME, out))) return false;
  }
  o->segment_map = head;
  return true;
}

namespace {

// Where the file header and the program header table end up in memory. place_entry fills this in,
// and the second pass of _tarn_elf_place_segments reads it for entries without sections, such as
// PT_PHDR, which may stand before the load segment that settles the address.
struct header_addresses {
  uint32_t file_vaddr = 0, file_paddr = 0;
  uint32_t phdr_vaddr = 0, phdr_paddr = 0;
};

// Size implied by the link orders: the furthest end of any of them, or 0 if there are none. The
// list need not be sorted by offset.
uint32_t largest_link_order_end(const tarn_section *s) {
  uint32_t end = 0;
  for (const tarn_link_order *o = s->first_link_order; o; o = o->next)
    if (o->offset + o->size > end) end = o->offset + o->size;
  return end;
}

// Moves the file offset O on by `by`; false with "File too big" where
// ELF32's offsets cannot reach, as a gap between load addresses may ask.
bool advance(uint32_t &O, uint32_t by) {
  // The sum is made in 64 bits, as a 32-bit one would wrap to a small offset: 0xfffffff0 + 0x20 is
  // rejected, and O keeps its value.
  if (uint64_t(O) + by > UINT32_MAX) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  O += by;
  return true;
}

// Lays out the sections of one entry from offset O on; false after a
// message when the entry cannot be placed.
bool place_entry(tarn_descriptor *d, tarn_elf_segment_map *m, tarn_elf_program_header &p,
                 uint32_t &O, unsigned reserved, header_addresses &headers) {
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  uint32_t page = be->maximum_page_size;
  bool core = o->file_header.type == ET_CORE;
  bool core_note = m->type == PT_NOTE && d->format == TARN_FORMAT_CORE;
  bool flags_valid = m->bits & ELF_SEGMENT_FLAGS_VALID;
  bool paddr_valid = m->bits & ELF_SEGMENT_PADDR_VALID;
  bool with_file_header = m->bits & ELF_SEGMENT_INCLUDES_FILE_HEADER;
  bool with_phdrs = m->bits & ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS;

  // Sections are placed by rising address. The notes of a core file keep their order, since the
  // first one there carries the contents for the whole entry.
  if (m->count > 1 && !(m->type == PT_NOTE && core))
    std::stable_sort(m->sections, m->sections + m->count, _tarn_elf_compare_sections);
  tarn_section *first = m->count ? m->sections[0] : nullptr;

  p = {};
  p.type = m->type;
  p.flags = m->flags;
  if (m->type == PT_LOAD && first && allocated(first)) {
    if (demand_paged(d)) {
      // A page can be mapped only if file offset and address agree modulo the page size. With vma
      // 0x08049f14, O = 0x1234 and a page of 0x1000, the gap is 0xce0 and O becomes 0x1f14.
      O += gap_mod(first->vma, O, page);
    } else {
      unsigned power = 0;
      for (unsigned i = 0; i < m->count; ++i)
        power = std::max(power, m->sections[i]->alignment_power);
      // Without demand paging it is enough to agree modulo the strictest alignment among the
      // sections. A power of 32 or more does not fit the shift and gives modulus 0, for which
      // gap_mod adds nothing.
      O += gap_mod(first->vma, O, power < 32 ? uint32_t(1) << power : 0);
    }
  }
  p.vaddr = first ? first->vma : 0;
  p.paddr = paddr_valid ? m->paddr : (first ? first->lma : 0);
  // Other entries that have sections start at 0 here; the loop below raises that to their
  // strictest section alignment.
  p.align = m->type == PT_LOAD && demand_paged(d) ? page : (!first ? FILE_ALIGNMENT : 0);
  // An entry copied from an input header by segment_rebuild that has no sections keeps its address
  // and alignment, as there is no section to take them from.
  if (!first && (m->bits & ELF_SEGMENT_VADDR_VALID)) {
    p.vaddr = m->vaddr;
    p.align = m->align;
  }

  if (with_file_header) {
    if (!flags_valid) p.flags |= PF_R;
    p.filesz = p.memsz = ELF32_FILE_HEADER_SIZE;
    if (first) {
      TARN_ASSERT(m->type == PT_LOAD);
      // The segment has to start O bytes below its first section to take in the headers. Below
      // address 0 there is no room, and the subtraction that follows would wrap.
      if (p.vaddr < O) {
        tarn_current_error_handler()(
            _("%s: Not enough room for program headers, try linking with -N"),
            tarn_file_display_name(d));
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      // p.offset stays 0, so the start of the segment maps the start of the file. With five
      // headers O is 52 + 160 = 0xd4, and a first section at 0x080480d4 puts the segment at
      // 0x08048000. A physical address that was asked for is not moved.
      p.vaddr -= O;
      if (!paddr_valid) p.paddr -= O;
    }
    if (m->type == PT_LOAD) {
      headers.file_vaddr = p.vaddr;
      headers.file_paddr = p.paddr;
    }
  }
  if (with_phdrs) {
    if (!flags_valid) p.flags |= PF_R;
    if (with_file_header) {
      if (m->type == PT_LOAD) {
        // The table directly follows the file header in the file, and so also in memory.
        headers.phdr_vaddr = p.vaddr + ELF32_FILE_HEADER_SIZE;
        headers.phdr_paddr = p.paddr + ELF32_FILE_HEADER_SIZE;
      }
    } else {
      // Here the segment begins at the table and leaves out the file header, so it moves down by
      // that much less.
      p.offset = ELF32_FILE_HEADER_SIZE;
      if (first) {
        TARN_ASSERT(m->type == PT_LOAD);
        p.vaddr -= O - ELF32_FILE_HEADER_SIZE;
        if (!paddr_valid) p.paddr -= O - ELF32_FILE_HEADER_SIZE;
      }
      if (m->type == PT_LOAD) {
        headers.phdr_vaddr = p.vaddr;
        headers.phdr_paddr = p.paddr;
      } else {
        // A provisional address for a PT_PHDR; a PT_LOAD placed after it that holds the table
        // replaces it.
        headers.phdr_vaddr = page + ELF32_FILE_HEADER_SIZE;
      }
    }
    // Counts the reserved headers, not just those in use, since the whole reserved table is
    // written.
    p.filesz += reserved * ELF32_PROGRAM_HEADER_SIZE;
    p.memsz += reserved * ELF32_PROGRAM_HEADER_SIZE;
  }
  if (m->type == PT_LOAD || core_note) {
    if (!with_file_header && !with_phdrs) {
      p.offset = O;
    } else {
      // Stretches the segment from the end of the headers to the first section, including any
      // bytes skipped to make offset and address agree. Headers that end at 0xd4 with O at 0x114
      // add 0x40.
      uint32_t grow = O - (p.offset + p.filesz);
      p.filesz += grow;
      p.memsz += grow;
    }
  }

  // V follows O but also counts sections like .bss, which take up address space and no file bytes.
  // It serves to find the padding such sections need.
  uint32_t V = O;
  for (unsigned i = 0; i < m->count; ++i) {
    tarn_section *s = m->sections[i];
    uint32_t a = s->alignment_power < 32 ? uint32_t(1) << s->alignment_power : 0;
    // Closes the gap between the end of the segment so far and the load address of s. With paddr
    // 0x1000, memsz 0x234 and lma 0x1240 the gap is 0xc. In a load segment O moves along, so
    // offsets and addresses keep step; filesz grows only if s is loaded or thread-local.
    if (p.paddr + p.memsz < s->lma) {
      uint32_t gap = s->lma - (p.paddr + p.memsz);
      p.memsz += gap;
      if (m->type == PT_LOAD || core_note) {
        if (!advance(O, gap)) return false;
        V += gap;
      }
      if (loaded(s) || thread_local_section(s)) p.filesz += gap;
    }
    if (m->type == PT_LOAD) {
      uint32_t adjust = 0;
      if (loaded(s)) {
        uint32_t end = p.paddr + p.memsz;
        adjust = s->lma > end ? s->lma - end : 0;
      } else if (allocated(s)) {
        // A section without file bytes still gets an offset that agrees with its address, modulo
        // the page or its own alignment.
        adjust = gap_mod(s->vma, V, demand_paged(d) ? page : a);
      }
      if (adjust != 0) {
        // The start of the segment was derived from its first section, so padding in front of that
        // one means that the two disagree; it cannot be filled.
        if (i == 0) {
          tarn_current_error_handler()(_("Error: First section in segment (%s) starts at 0x%x "
                                         "whereas the segment starts at 0x%x"),
                                       s->name, unsigned(s->lma), unsigned(p.paddr));
          return false;
        }
        p.memsz += adjust;
        if (!advance(O, adjust)) return false;
        V += adjust;
        if (loaded(s)) p.filesz += adjust;
      }
      s->file_position = O;
      // .bss leaves O where it is, so what follows in the file takes the same offset.
      if ((loaded(s) || (s->flags & TARN_SEC_HAS_CONTENTS)) && !advance(O, s->raw_size))
        return false;
      // .tbss takes no address space in a load segment; its room is set aside per thread. What
      // follows it may start at the same address.
      if (allocated(s) && (loaded(s) || !thread_local_section(s))) V += s->raw_size;
    }
    if (core_note) {
      // The first section stands for the complete note data of a core file. The others are
      // emptied, so that their bytes are not written a second time.
      if (i == 0) {
        s->file_position = O;
        p.filesz = s->raw_size;
        if (!advance(O, s->raw_size)) return false;
        V += s->raw_size;
      } else {
        s->file_position = 0;
        s->raw_size = 0;
        s->flags = 0;
      }
      p.memsz = 0;
      p.align = 1;
    } else {
      // The size of .tbss counts in the memory size of PT_TLS and of no other entry, in line with
      // V above.
      if (loaded(s) || !thread_local_section(s) || m->type == PT_TLS) p.memsz += s->raw_size;
      if (loaded(s)) p.filesz += s->raw_size;
      // Such a section can have size 0 while its link orders already say how far it reaches;
      // PT_TLS must still reserve that much for each thread.
      if (m->type == PT_TLS && thread_local_section(s) && s->raw_size == 0 &&
          !(s->flags & TARN_SEC_HAS_CONTENTS))
        p.memsz += largest_link_order_end(s);
      // A demand-paged PT_LOAD keeps the page size as its alignment, even if a section asks for
      // more.
      if (a > p.align && !(m->type == PT_LOAD && demand_paged(d))) p.align = a;
    }
    // Without flags given from outside, the entry gets the union of what its sections need: .text
    // alone gives read and execute, and a writable section added to it gives all three.
    if (!flags_valid) {
      p.flags |= PF_R;
      if (s->flags & TARN_SEC_CODE) p.flags |= PF_X;
      if (writable(s)) p.flags |= PF_W;
    }
  }
  return true;
}

}  // namespace

// Settles the plan, places its entries one after the other, then writes the table. Section
// addresses must be final by now, since offsets are derived from them. O runs through the whole
// list, so the order of the entries decides the order in the file.
bool _tarn_elf_place_segments(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (o->segment_map) {
    // A plan made elsewhere may name sections that take no memory. They are dropped from the load
    // entries in place; the other entry types keep theirs.
    for (tarn_elf_segment_map *m = o->segment_map; m; m = m->next) {
      if (m->type != PT_LOAD) continue;
      unsigned kept = 0;
      for (unsigned i = 0; i < m->count; ++i)
        if (allocated(m->sections[i])) m->sections[kept++] = m->sections[i];
      m->count = kept;
    }
  } else if (!_tarn_elf_map_sections_to_segments(d)) {
    return false;
  }
  if (be->modify_segment_map && !be->modify_segment_map(d)) return false;

  // Counted after the backend hook, which may have changed the list.
  unsigned count = 0;
  for (tarn_elf_segment_map *m = o->segment_map; m; m = m->next) ++count;
  tarn_elf_file_header &fh = o->file_header;
  fh.phoff = ELF32_FILE_HEADER_SIZE;
  fh.phentsize = ELF32_PROGRAM_HEADER_SIZE;
  fh.phnum = count;
  // Without segments the sections still follow the file header.
  if (count == 0) {
    o->next_file_position = ELF32_FILE_HEADER_SIZE;
    return true;
  }

  // If room was set aside earlier, the addresses of the sections rest on it and the table cannot
  // grow: 160 bytes hold 5 headers, so a plan of 6 fails. A plan of 4 leaves one zeroed header,
  // which readers skip as PT_NULL.
  unsigned reserved = o->program_header_bytes / ELF32_PROGRAM_HEADER_SIZE;
  if (reserved != 0 && reserved < count) {
    tarn_current_error_handler()(
        _("%s: Not enough room for program headers (allocated %u, need %u)"),
        tarn_file_display_name(d), reserved, count);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  if (reserved == 0) reserved = count;

  auto *headers = static_cast<tarn_elf_program_header *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_program_header) * reserved));
  if (!headers) return false;
  // Contents start behind the complete reserved table, for 5 headers at 52 + 160 = 212.
  uint32_t O = ELF32_FILE_HEADER_SIZE + reserved * ELF32_PROGRAM_HEADER_SIZE;
  header_addresses addresses;
  unsigned n = 0;
  for (tarn_elf_segment_map *m = o->segment_map; m; m = m->next, ++n)
    if (!place_entry(d, m, headers[n], O, reserved, addresses)) return false;

  // A second pass is needed because entries such as PT_INTERP come before the PT_LOAD that gives
  // their sections a file position, and PT_PHDR before the one that holds the table.
  n = 0;
  for (tarn_elf_segment_map *m = o->segment_map; m; m = m->next, ++n) {
    tarn_elf_program_header &p = headers[n];
    bool paddr_valid = m->bits & ELF_SEGMENT_PADDR_VALID;
    if (m->type != PT_LOAD && m->count > 0) {
      TARN_ASSERT(
          !(m->bits & (ELF_SEGMENT_INCLUDES_FILE_HEADER | ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS)));
      p.offset = m->sections[0]->file_position;
    } else if (m->count == 0 && !(m->bits & ELF_SEGMENT_VADDR_VALID)) {
      // The file header is tested first: an entry that includes both starts there, and not at the
      // table.
      if (m->bits & ELF_SEGMENT_INCLUDES_FILE_HEADER) {
        p.vaddr = addresses.file_vaddr;
        if (!paddr_valid) p.paddr = addresses.file_paddr;
      } else if (m->bits & ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS) {
        p.vaddr = addresses.phdr_vaddr;
        if (!paddr_valid) p.paddr = addresses.phdr_paddr;
      }
    }
  }

  o->program_headers = headers;
  // The first offset behind the placed segments; sections outside them can follow from here.
  o->next_file_position = O;
  if (tarn_io_seek(d, ELF32_FILE_HEADER_SIZE, SEEK_SET) != 0) return false;
  // Writes the reserved number of headers, to fill the space that place_entry counted, while phnum
  // in the file header gives the number in use.
  return be->size_info->write_program_headers(d, headers, reserved) == 0;
}

// ---------------------------------------------------------------------------
// Program headers the linker asks for (PHDRS); they replace the automatic
// plan, in the order asked.

bool tarn_record_phdr(tarn_descriptor *d, uint32_t type, bool flags_valid, uint32_t flags,
                      bool address_valid, uint32_t address, bool includes_file_header,
                      bool includes_program_headers, unsigned count, tarn_section **sections) {
  // Other formats have no program headers; the request is ignored and counts as success.
  if (d->target->flavour != TARN_FLAVOUR_ELF) return true;
  tarn_elf_segment_map *m = new_entry(d, type, count);
  if (!m) return false;
  m->flags = flags;
  m->paddr = address;
  // Flags and address are stored in either case; these bits tell place_entry whether to use them
  // or to work out its own.
  m->bits = (flags_valid ? ELF_SEGMENT_FLAGS_VALID : 0) |
            (address_valid ? ELF_SEGMENT_PADDR_VALID : 0) |
            (includes_file_header ? ELF_SEGMENT_INCLUDES_FILE_HEADER : 0) |
            (includes_program_headers ? ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS : 0);
  m->count = count;
  for (unsigned i = 0; i < count; ++i) m->sections[i] = sections[i];
  // Added at the end, to keep the order of the calls. Once the list has an entry, the automatic
  // plan is not made.
  tarn_elf_segment_map **tail = &tarn_elf_object_of(d)->segment_map;
  while (*tail) tail = &(*tail)->next;
  *tail = m;
  return true;
}

// ---------------------------------------------------------------------------
// Queries.

long tarn_elf_program_header_upper_bound(tarn_descriptor *d) {
  if (d->target->flavour != TARN_FLAVOUR_ELF) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return -1;
  }
  return long(tarn_elf_object_of(d)->file_header.phnum) * ELF32_PROGRAM_HEADER_SIZE;
}

// Returns the number of headers, or -1 for another format. The buffer must have room for phnum
// records of the in-memory type.
int tarn_elf_get_program_headers(tarn_descriptor *d, tarn_elf_program_header *buffer) {
  if (d->target->flavour != TARN_FLAVOUR_ELF) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return -1;
  }
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  unsigned count = o->file_header.phnum;
  if (count && o->program_headers)
    memcpy(buffer, o->program_headers, sizeof(tarn_elf_program_header) * count);
  return int(count);
}

// ---------------------------------------------------------------------------
// The copier.

namespace {

bool both_elf(const tarn_descriptor *a, const tarn_descriptor *b) {
  return a->target->flavour == TARN_FLAVOUR_ELF && b->target->flavour == TARN_FLAVOUR_ELF;
}

}  // namespace

bool tarn_elf_copy_private_section_data(tarn_descriptor *input, tarn_section *input_section,
                                        tarn_descriptor *output, tarn_section *output_section) {
  if (!both_elf(input, output)) return true;
  tarn_elf_object_record *in = tarn_elf_object_of(input);
  tarn_elf_object_record *out = tarn_elf_object_of(output);
  // The segments are rebuilt once, at the last allocated input section, because belongs() passes
  // over sections that have no output section yet. The map stored then keeps later calls from
  // doing it again.
  if (!out->segment_map && in->program_headers && in->file_header.phnum) {
    bool later_allocated = false;
    for (tarn_section *s = input_section->next; s; s = s->next)
      if (allocated(s)) later_allocated = true;
    if (!later_allocated && !copy_private_tarn_data(input, output)) return false;
  }
  tarn_elf_section_record *from = tarn_elf_section_of(input_section);
  tarn_elf_section_record *to = tarn_elf_section_of(output_section);
  to->header.entsize = from->header.entsize;
  uint32_t type = from->header.type;
  // In these types sh_info is a count or a symbol index that holds for the copied contents. In
  // others, such as relocation sections, it can be a section index of the input, which would be
  // wrong in the output.
  if (type == SHT_SYMTAB || type == SHT_DYNSYM || type == SHT_GNU_verneed || type == SHT_GNU_verdef)
    to->header.info = from->header.info;
  to->group = from->group;
  to->next_in_group = from->next_in_group;
  if (type == SHT_GROUP) {
    // A group section read in carries no symbol of its own; the writer
    // finds the signature through the input's header.
    to->group.symbol = nullptr;
    to->copied_group = input_section;
  }
  // Takes over just the RELA bit; the output section's other format bits stay.
  output_section->format_bits = uint8_t((output_section->format_bits & ~TARN_SEC_FORMAT_RELA) |
                                        (input_section->format_bits & TARN_SEC_FORMAT_RELA));
  return true;
}

// An absolute symbol may carry the index of a section such as the symbol table, which the output
// can number differently. The index is replaced by a mark that names the table's role; any other
// index is copied unchanged.
bool tarn_elf_copy_private_symbol_data(tarn_descriptor *input, tarn_symbol *input_symbol,
                                       tarn_descriptor *output, tarn_symbol *output_symbol) {
  if (!both_elf(input, output)) return true;
  // The casts below are valid only for symbols that belong to an ELF file, so both are checked and
  // others are left alone.
  auto is_elf_symbol = [](const tarn_symbol *s) {
    return s->owner && s->owner->target->flavour == TARN_FLAVOUR_ELF && s->owner->private_data;
  };
  if (!is_elf_symbol(input_symbol) || !is_elf_symbol(output_symbol)) return true;
  if (!tarn_is_absolute_section(input_symbol->section)) return true;
  tarn_elf_object_record *in = tarn_elf_object_of(input);
  uint32_t index = reinterpret_cast<tarn_elf_symbol *>(input_symbol)->internal.shndx;
  uint32_t mark = index;
  // Index 0 is kept out of the comparisons, so it cannot match a table whose recorded index is 0.
  if (index != 0) {
    if (index == in->symtab_index)
      mark = 0xff40;
    else if (index == in->dynsym_index)
      mark = 0xff41;
    else if (index == in->strtab_index)
      mark = 0xff42;
    else if (index == in->shstrtab_index)
      mark = 0xff43;
    else if (index == in->symtab_shndx_index)
      mark = 0xff44;
  }
  reinterpret_cast<tarn_elf_symbol *>(output_symbol)->internal.shndx = mark;
  return true;
}

namespace {

// The rebuild of an input's segments for the output of a copy.
struct segment_rebuild {
  tarn_descriptor *input;
  tarn_descriptor *output;
  // Page size of the output, since that is where the new segments must work.
  uint32_t page;
  bool zero_physical;
  uint32_t header_size;  // the input's file header
  uint32_t phdrs_size;   // the input's program header table

  // Uses the larger size because either can be: .bss makes memsz exceed filesz, while a core note
  // has memsz 0.
  static uint32_t end_from(const tarn_elf_program_header &g, uint32_t start) {
    return start + std::max(g.filesz, g.memsz);
  }
  // .tbss takes up room in PT_TLS alone. Elsewhere its full size could push it past the end of a
  // segment that it belongs to.
  static uint32_t size_in(const tarn_section *s, const tarn_elf_program_header &g) {
    if (thread_local_section(s) && !(s->flags & TARN_SEC_HAS_CONTENTS) && g.type != PT_TLS)
      return 0;
    return s->raw_size;
  }
  // The end is inclusive, so an empty section at the very end still belongs: with a segment from
  // 0x1000 to 0x1200, one at 0x1200 of size 0 is in. The sum is made in 64 bits so that it cannot
  // wrap.
  static bool in_by_address(const tarn_section *s, const tarn_elf_program_header &g) {
    return s->vma >= g.vaddr && uint64_t(s->vma) + size_in(s, g) <= end_from(g, g.vaddr);
  }
  static bool in_by_load_address(const tarn_section *s, const tarn_elf_program_header &g,
                                 uint32_t base) {
    return s->lma >= base && uint64_t(s->lma) + size_in(s, g) <= end_from(g, base);
  }
  // Notes in a core file have no addresses, so they are matched by their place in the file.
  bool core_note(const tarn_section *s, const tarn_elf_program_header &g) const {
    return g.type == PT_NOTE && input->format == TARN_FORMAT_CORE && s->vma == 0 && s->lma == 0 &&
           s->file_position >= g.offset &&
           uint64_t(s->file_position) + s->raw_size <= uint64_t(g.offset) + g.filesz;
  }
  // Decides by the input's addresses whether s goes with header g. A paddr of 0 is taken as not
  // set, and the virtual address is used instead. Sections that are not copied, or that
  // distribute() has already marked, are left out.
  bool belongs(const tarn_section *s, const tarn_elf_program_header &g) const {
    bool contained = g.paddr != 0 ? in_by_load_address(s, g, g.paddr) : in_by_address(s, g);
    if (!((contained && allocated(s)) || core_note(s, g))) return false;
    if (!s->output_section) return false;
    if (g.type == PT_TLS && !thread_local_section(s)) return false;
    if (thread_local_section(s) && g.type != PT_LOAD && g.type != PT_TLS) return false;
    return !(s->state & ELF_SEC_STATE_SEGMENT_MARK);
  }
  // Half-open ranges: one that ends at 0x2000 does not overlap one that starts there.
  static bool ranges_overlap(uint32_t a, uint32_t a_end, uint32_t b, uint32_t b_end) {
    return a < b_end && b < a_end;
  }
  static bool overlap(const tarn_elf_program_header &g, const tarn_elf_program_header &h) {
    // Both address ranges must overlap, so segments that share just one of them stay apart.
    return ranges_overlap(g.vaddr, end_from(g, g.vaddr), h.vaddr, end_from(h, h.vaddr)) &&
           ranges_overlap(g.paddr, end_from(g, g.paddr), h.paddr, end_from(h, h.paddr));
  }

  // Works on run()'s copy of the headers and makes them fit for matching: it gives an address to a
  // PT_INTERP that has none, and joins overlapping load headers, so that a section is not claimed
  // by two of them.
  void merge_overlapping_loads(tarn_elf_program_header *ph, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      tarn_elf_program_header &g = ph[i];
      if (g.type == PT_INTERP && g.vaddr == 0 && g.paddr == 0 && g.memsz == 0 && g.filesz != 0) {
        for (tarn_section *s = input->sections; s; s = s->next) {
          if (!(s->flags & TARN_SEC_HAS_CONTENTS) || s->raw_size == 0) continue;
          if (s->file_position < g.offset ||
              uint64_t(s->file_position) + s->raw_size > uint64_t(g.offset) + g.filesz)
            continue;
          // Taken from the section whose bytes lie in the header's file range, so that belongs()
          // can find it by address afterwards.
          g.vaddr = s->vma;
          break;
        }
      }
      if (g.type != PT_LOAD) continue;
      for (unsigned j = 0; j < i; ++j) {
        tarn_elf_program_header &h = ph[j];
        if (h.type != PT_LOAD || !overlap(h, g)) continue;
        uint32_t g_end = end_from(g, g.vaddr), h_end = end_from(h, h.vaddr);
        // The header with the lower address survives and grows by what the other reaches beyond
        // it. For h from 0x1000 to 0x3000 and g from 0x2000 to 0x4000, h gains 0x1000 and g
        // becomes PT_NULL, which run() skips.
        if (h.vaddr < g.vaddr) {
          if (g_end > h_end) {
            h.filesz += g_end - h_end;
            h.memsz += g_end - h_end;
          }
          g.type = PT_NULL;
          // The loop's increment wraps this to 0. It comes to an end because each merge removes a
          // load header.
          i = unsigned(-1);  // start again: the grown header may overlap others now
        } else {
          if (h_end > g_end) {
            g.filesz += h_end - g_end;
            g.memsz += h_end - g_end;
          }
          h.type = PT_NULL;
        }
        break;
      }
    }
  }

  // With these bits set, place_entry keeps the input's flags and physical address and does not
  // derive them from the sections.
  tarn_elf_segment_map *entry_like(const tarn_elf_program_header &g, unsigned room) {
    tarn_elf_segment_map *m = new_entry(output, g.type, room);
    if (!m) return nullptr;
    m->flags = g.flags;
    m->bits = ELF_SEGMENT_FLAGS_VALID | ELF_SEGMENT_PADDR_VALID | ELF_SEGMENT_VADDR_VALID;
    m->paddr = g.paddr;
    m->vaddr = g.vaddr;
    m->align = g.align;
    return m;
  }

  // Bytes the headers take at the front of the entry; the first section is expected right behind
  // them.
  uint32_t included_sizes(const tarn_elf_segment_map *m) const {
    return ((m->bits & ELF_SEGMENT_INCLUDES_FILE_HEADER) ? header_size : 0) +
           ((m->bits & ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS) ? phdrs_size : 0);
  }

  // Returns false so that callers can report and fail in one statement.
  bool cannot_rebuild(const tarn_section *s) {
    tarn_current_error_handler()(_("%s: cannot rebuild the segment that holds section `%s'"),
                                 tarn_file_display_name(input), s->name);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  // Splits the sections of one input header over as many entries as their
  // load addresses need; appends them at *tail.
  bool distribute(const tarn_elf_program_header &g, tarn_elf_segment_map *m,
                  std::vector<tarn_section *> &rest, uint32_t suggestion,
                  tarn_elf_segment_map ***tail) {
    // Each round fills one entry with the sections that fit and leaves the rest for the next. Load
    // addresses of the output decide, as the copier may have moved sections.
    for (;;) {
      bool first_skipped = true;
      tarn_section *previous = nullptr;
      std::vector<tarn_section *> kept;
      for (tarn_section *s : rest) {
        tarn_section *out = s->output_section;
        bool fits = in_by_load_address(out, g, m->paddr) || core_note(s, g);
        bool taken = false;
        if (fits && !previous) {
          // The first section fixes the start of the segment, so it must lie exactly at paddr plus
          // the included headers. Core notes have no address to compare.
          if (out->lma != m->paddr + included_sizes(m) && !core_note(s, g))
            return cannot_rebuild(s);
          taken = true;
        } else if (fits) {
          // The next section must not overlap the previous one nor skip a page. With a previous
          // end of 0x1234 and a page of 0x1000, one at 0x1800 is taken; one at 0x3000 is left for
          // another entry.
          uint32_t previous_end = previous->lma + previous->raw_size;
          taken =
              round_up(previous_end, page) >= round_up(out->lma, page) && previous_end <= out->lma;
        }
        if (taken) {
          s->state |= ELF_SEC_STATE_SEGMENT_MARK;
          m->sections[m->count++] = out;
          previous = out;
        } else {
          // The first section left over gives the next entry its load address, which satisfies the
          // check on the first section above.
          if (first_skipped) suggestion = out->lma;
          first_skipped = false;
          kept.push_back(s);
        }
      }
      TARN_ASSERT(m->count > 0);
      // A round that takes nothing would repeat without end, so it is an error.
      if (m->count == 0) return cannot_rebuild(rest.front());
      **tail = m;
      *tail = &m->next;
      rest.swap(kept);
      if (rest.empty()) return true;
      // The new entry has no header bits: the headers stay with the first one.
      m = entry_like(g, unsigned(rest.size()));
      if (!m) return false;
      m->paddr = suggestion;
    }
  }

  bool run() {
    tarn_elf_object_record *in = tarn_elf_object_of(input);
    const tarn_elf_file_header &fh = in->file_header;
    unsigned count = fh.phnum;
    // Marks left by an earlier copy of the same input would hide sections from belongs().
    for (tarn_section *s = input->sections; s; s = s->next)
      s->state &= uint8_t(~ELF_SEC_STATE_SEGMENT_MARK);
    // A copy, because merging changes the headers and the input's own table must stay as it was
    // read.
    std::vector<tarn_elf_program_header> ph(in->program_headers, in->program_headers + count);
    merge_overlapping_loads(ph.data(), count);

    tarn_elf_segment_map *head = nullptr;
    tarn_elf_segment_map **tail = &head;
    unsigned entries = 0;
    bool phdrs_in_load = false;
    tarn_elf_segment_map *estimated = nullptr;
    for (const tarn_elf_program_header &g : ph) {
      if (g.type == PT_NULL) continue;
      std::vector<tarn_section *> belonging;
      for (tarn_section *s = input->sections; s; s = s->next)
        if (belongs(s, g)) belonging.push_back(s);
      tarn_elf_segment_map *m = entry_like(g, unsigned(belonging.size()));
      if (!m) return false;
      // A segment holds the file header if it starts at offset 0 and has enough file bytes for it.
      if (g.offset == 0 && g.filesz >= header_size) m->bits |= ELF_SEGMENT_INCLUDES_FILE_HEADER;
      // Just the first load segment that covers the whole table is given it. PT_PHDR, being no
      // load segment, may still claim it too.
      if (!(g.type == PT_LOAD && phdrs_in_load) && g.offset <= fh.phoff &&
          uint64_t(g.offset) + g.filesz >= uint64_t(fh.phoff) + phdrs_size) {
        m->bits |= ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS;
        if (g.type == PT_LOAD) phdrs_in_load = true;
      }
      if (belonging.empty()) {
        // A load segment of the headers alone is no mistake of the input.
        if (g.type == PT_LOAD && !(m->bits & (ELF_SEGMENT_INCLUDES_FILE_HEADER |
                                               ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS)))
          tarn_current_error_handler()(
              _("%s: warning: Empty loadable segment detected, is this intentional ?\n"),
              tarn_file_display_name(input));
        *tail = m;
        tail = &m->next;
        continue;
      }

      unsigned matched = 0;
      uint32_t matched_lma = 0, suggestion = 0;
      bool suggested = false;
      for (tarn_section *s : belonging) {
        tarn_section *out = s->output_section;
        // The input left paddr at 0 although its sections have load addresses. If the section lies
        // right at the start of the segment, the virtual address serves as the physical one.
        // Backends that really use zero physical addresses are exempt.
        if (g.paddr == 0 && g.vaddr != 0 && !zero_physical && matched == 0 && out->lma != 0 &&
            out->vma == g.vaddr + included_sizes(m))
          m->paddr = g.vaddr;
        // belongs() used the input's addresses; this asks whether the output section still fits
        // under the header after the copier's changes.
        if (in_by_load_address(out, g, m->paddr) || core_note(s, g) ||
            (zero_physical && in_by_address(out, g))) {
          if (matched++ == 0) matched_lma = out->lma;
          m->sections[m->count++] = out;
        } else if (!suggested) {
          // Load address of the first section that does not fit, the starting point if none does.
          suggestion = out->lma;
          suggested = true;
        }
      }
      // A complete entry marks nothing: its sections may belong to later
      // headers too (a thread-local section to its load segment and to
      // PT_TLS). Only sections spread over new entries are marked.
      if (matched == belonging.size()) {
        *tail = m;
        tail = &m->next;
        continue;
      }
      // Moves the start so that the first section comes right behind the included headers:
      // 0x080480d4 less 0xd4 gives 0x08048000.
      m->paddr = (matched ? matched_lma : suggestion) - included_sizes(m);
      if (m->bits & ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS) estimated = m;
      // The sections stored so far are dropped; distribute() fills the entry anew.
      m->count = 0;
      if (!distribute(g, m, belonging, suggestion, &tail)) return false;
    }

    bool all_zero = true;
    for (tarn_elf_segment_map *m = head; m; m = m->next) {
      ++entries;
      if (m->paddr != 0) all_zero = false;
    }
    // If no entry has a physical address, zero means unset, and place_entry is left to use the
    // load addresses of the sections.
    if (all_zero)
      for (tarn_elf_segment_map *m = head; m; m = m->next)
        m->bits &= uint8_t(~ELF_SEGMENT_PADDR_VALID);
    tarn_elf_object_of(output)->segment_map = head;
    // Splitting adds headers, and the larger table needs room in front of the first section. The
    // estimate used the input's table, so going from 3 to 5 entries lowers the start by 2 * 32 =
    // 64 bytes.
    if (estimated && entries > count) estimated->paddr -= (entries - count) * fh.phentsize;
    return true;
  }
};

}  // namespace

bool copy_private_tarn_data(tarn_descriptor *input, tarn_descriptor *output) {
  if (!both_elf(input, output)) return true;
  tarn_elf_object_record *in = tarn_elf_object_of(input);
  // A relocatable object has no program headers, so there is nothing to rebuild and the copy goes
  // on.
  if (!in || !in->program_headers || in->file_header.phnum == 0) return true;
  const tarn_elf_backend *in_be = tarn_elf_backend_of(input);
  // Sizes of the headers come from the input, whose layout is being read; the page size comes from
  // the output.
  segment_rebuild rebuild{input,
                          output,
                          tarn_elf_backend_of(output)->maximum_page_size,
                          tarn_elf_backend_has(in_be, ELF_BE_ZERO_PHYSICAL_ADDRESSES),
                          in->file_header.ehsize,
                          in->file_header.phnum * in->file_header.phentsize};
  return rebuild.run();
}
