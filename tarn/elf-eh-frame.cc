/*
 * Shrinks the .eh_frame sections of a link, rewrites the records that stay, and builds the sorted
 * address table of .eh_frame_hdr. Shrinking parses an input section, marks dead FDEs and unused or
 * repeated CIEs as removed, and hangs the resulting record list on the section, where offset
 * mapping and writing find it. Link-wide state on the hash table carries the last kept CIE, the
 * FDE count and the address pairs from section to section. The header is kept or dropped before
 * shrinking, which may switch its table off; frames are written after all are shrunk, and the
 * header last.
 */
#include "tarn/elf-eh-frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/linker.h"
#include "tarn/reader.h"
#include "tarn/section.h"
#include "tarn/targets.h"

namespace {

constexpr uint32_t POINTER_SIZE = 4;  // ELF class 32
constexpr uint32_t ENTRY_GROWTH = 100;
constexpr uint32_t MINIMAL_CIE_SIZE = 16;

struct header_state {
  tarn_elf_link_hash_table *table;
  eh_hdr_state *extra;
};

// The link's header state, or null outside an ELF link (or when memory
// runs out for the record that goes with it).
bool link_state(tarn_link_info *info, header_state &state) {
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return false;
  state.table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  auto &hdr = state.table->eh_frame_hdr_info;
  // Made zeroed on first use, so a last_cie.length of 0 means that no CIE has been kept yet and
  // pairs is null. tarn_elf_eh_frame_release frees it.
  if (!hdr.array) hdr.array = tarn_checked_zalloc(sizeof(eh_hdr_state));
  state.extra = static_cast<eh_hdr_state *>(hdr.array);
  return state.extra != nullptr;
}

// LEB128 numbers, read within the reader's bytes.
bool eh_frame_read_uleb128(const tarn_reader &r, size_t &at, uint32_t &value) {
  value = 0;
  for (unsigned shift = 0;; shift += 7) {
    uint8_t byte;
    if (!r.get_u8(at++, byte)) return false;
    // Seven bits a byte, lowest first: 0x80 0x01 gives 0 + (1 << 7) = 128. Bits past the 32nd are
    // dropped but their bytes are still consumed, so at ends behind the number.
    if (shift < 32) value |= uint32_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
}

bool eh_frame_read_sleb128(const tarn_reader &r, size_t &at, int32_t &value) {
  uint32_t result = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    if (!r.get_u8(at++, byte)) return false;
    if (shift < 32) result |= uint32_t(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 0x40 of the last byte is the sign. For the single byte 0x7c the result is 0x7c, shift is
  // 7, and filling the bits above gives 0xfffffffc, which is -4.
  if (shift < 32 && (byte & 0x40)) result |= ~uint32_t(0) << shift;
  value = int32_t(result);
  return true;
}

// Widens to 64 bits so that the same arithmetic serves all widths; signed narrow values are
// sign-extended. Callers turn away a width of 0 beforehand, since unsupported widths run into the
// assertion.
uint64_t eh_read_encoded(const tarn_descriptor *d, const uint8_t *bytes, uint32_t width,
                         bool is_signed) {
  const tarn_target_vector *t = d->target;
  switch (width) {
    case 2: {
      uint16_t v = t->get16(bytes);
      return is_signed ? uint64_t(int64_t(int16_t(v))) : v;
    }
    case 4: {
      uint32_t v = t->get32(bytes);
      return is_signed ? uint64_t(int64_t(int32_t(v))) : v;
    }
    case 8:
      return t->get64(bytes);
  }
  TARN_ASSERT(false);
  return 0;
}

void eh_write_encoded(const tarn_descriptor *d, uint8_t *bytes, uint64_t value, uint32_t width) {
  const tarn_target_vector *t = d->target;
  switch (width) {
    case 2:
      t->put16(uint16_t(value), bytes);
      return;
    case 4:
      t->put32(uint32_t(value), bytes);
      return;
    case 8:
      t->put64(value, bytes);
      return;
  }
  TARN_ASSERT(false);
}

// Relocations of the section, in offset order, from the cookie's cursor.
struct reloc_cursor {
  // The cursor only moves forward here and is shared with the discard test through the cookie, so
  // the records must be visited in offset order.
  tarn_elf_reloc_cookie *cookie;

  bool any_before(uint64_t limit) const {
    return cookie->current < cookie->end && cookie->current->offset < limit;
  }
  bool at(uint64_t offset) const {
    return cookie->current < cookie->end && cookie->current->offset == offset;
  }
  void skip_before(uint64_t limit) {
    while (any_before(limit)) ++cookie->current;
  }
};

// The personality routine a relocation names, when it is a global symbol.
tarn_elf_link_hash_entry *personality_of(const tarn_elf_reloc_cookie *cookie) {
  uint32_t symbol = elf32_reloc_symbol(cookie->current->info);
  if (symbol < cookie->local_count || symbol < cookie->first_external || !cookie->symbol_entries)
    return nullptr;
  tarn_elf_link_hash_entry *entry = cookie->symbol_entries[symbol - cookie->first_external];
  while (entry && (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING))
    entry = reinterpret_cast<tarn_elf_link_hash_entry *>(entry->root.u.indirect.target);
  return entry;
}

struct parser {
  tarn_descriptor *input;
  tarn_link_info *info;
  tarn_section *section;
  tarn_reader r;
  reloc_cursor relocs;
};

// Parses the CIE whose record is [start, end) into the summary.
bool parse_cie(parser &p, size_t start, size_t end, eh_cie_info &cie) {
  memset(&cie, 0, sizeof cie);
  cie.personality_encoding = cie.lsda_encoding = cie.fde_encoding = EH_PE_OMIT;
  uint32_t length;
  p.r.get_u32(start, length);
  cie.length = length;
  size_t at = start + 8;
  if (!p.r.get_u8(at++, cie.version) || cie.version != 1) return false;
  const char *augmentation = p.r.cstring_at(at);
  if (!augmentation || strlen(augmentation) >= EH_CIE_AUGMENTATION_MAX) return false;
  strcpy(cie.augmentation, augmentation);
  at += strlen(augmentation) + 1;
  bool eh_word = augmentation[0] == 'e' && augmentation[1] == 'h';
  if (eh_word) {
    at += POINTER_SIZE;
    p.relocs.skip_before(at);
  }
  if (!eh_frame_read_uleb128(p.r, at, cie.code_alignment) ||
      !eh_frame_read_sleb128(p.r, at, cie.data_alignment) ||
      !eh_frame_read_uleb128(p.r, at, cie.return_address_column))
    return false;
  if (!eh_word && augmentation[0] == 'z') {
    if (!eh_frame_read_uleb128(p.r, at, cie.augmentation_size)) return false;
    for (const char *letter = augmentation + 1; *letter; ++letter) {
      switch (*letter) {
        case 'L':
          if (!p.r.get_u8(at++, cie.lsda_encoding)) return false;
          break;
        case 'R':
          if (!p.r.get_u8(at++, cie.fde_encoding)) return false;
          break;
        case 'P': {
          if (!p.r.get_u8(at++, cie.personality_encoding)) return false;
          uint32_t width = eh_pointer_width(cie.personality_encoding, POINTER_SIZE);
          if (width == 0) return false;
          // The reader covers the whole section, so at is a section offset and the padding is
          // counted from the section start: at 18 with width 4 moves to 20.
          if ((cie.personality_encoding & 0x70) == EH_PE_ALIGNED)
            at = (at + width - 1) / width * width;
          if (p.relocs.any_before(at)) return false;
          if (p.relocs.at(at)) {
            cie.personality = personality_of(p.relocs.cookie);
            ++p.relocs.cookie->current;
          }
          at += width;
          break;
        }
        default:
          return false;
      }
    }
  }
  if (at > end || p.relocs.any_before(at)) return false;
  // Absolute pointers in a shared output would need dynamic relocations, so they are marked to be
  // made pc-relative when written. The omitted FDE encoding is turned into absolute only after
  // this test: a CIE without an R letter has no encoding byte to change and must not be marked.
  if (p.info->shared && (cie.fde_encoding & 0xf0) == EH_PE_ABSOLUTE) cie.make_relative = true;
  if (p.info->shared && (cie.lsda_encoding & 0xf0) == EH_PE_ABSOLUTE) cie.make_lsda_relative = true;
  if (cie.fde_encoding == EH_PE_OMIT) cie.fde_encoding = EH_PE_ABSOLUTE;
  cie.initial_instructions_size = uint32_t(end - at);
  if (cie.initial_instructions_size <= EH_CIE_INSTRUCTIONS_MAX)
    p.r.get_bytes(at, cie.initial_instructions, cie.initial_instructions_size);
  return !p.relocs.any_before(end);
}

struct shrink_state {
  eh_cie_info cie;
  bool have_cie = false;
  size_t cie_entry = 0;
  unsigned usage = 0;
  uint32_t new_size = 0;
};

// Called when the next CIE or the section end is reached, since only then is it known whether any
// live FDE used this CIE.
void close_cie(const parser &p, header_state &link, shrink_state &s,
               std::vector<eh_entry> &entries) {
  if (!s.have_cie) return;
  eh_entry &e = entries[s.cie_entry];
  eh_hdr_state *extra = link.extra;
  bool same = !p.info->relocatable && extra->last_cie.length != 0 &&
              eh_cie_differs(s.cie, extra->last_cie) == 0;
  if (same || s.usage == 0) {
    s.new_size -= e.size;
    e.flags |= EH_ENTRY_REMOVED;
    // A removed CIE points to its replacement: the section holding it and its offset. If that
    // section is this one, the offset is still the input offset, and assign_new_offsets translates
    // it.
    e.cie_section = extra->last_cie.length ? extra->last_cie_section : nullptr;
    e.new_offset = link.table->eh_frame_hdr_info.offset;
  } else {
    extra->last_cie = s.cie;
    extra->last_cie_section = p.section;
    // The input offset for now; assign_new_offsets replaces it with the new one before another
    // section can read it.
    link.table->eh_frame_hdr_info.offset = e.offset;
    if (s.cie.make_relative) e.flags |= EH_ENTRY_MAKE_RELATIVE;
    if (s.cie.make_lsda_relative) e.flags |= EH_ENTRY_MAKE_LSDA_RELATIVE;
    if ((s.cie.personality_encoding & 0x70) == EH_PE_PCREL) e.flags |= EH_ENTRY_PERSONALITY_PCREL;
  }
  s.have_cie = false;
}

bool parse_fde(parser &p, header_state &link, shrink_state &s, eh_entry &e,
               tarn_elf_discarded_test discarded) {
  size_t start = e.offset, end = e.offset + e.size;
  // The initial location must be relocated, and nothing before it may be, because the relocation
  // there is what the discard test is asked about.
  if (p.relocs.any_before(start + 8) || !p.relocs.at(start + 8)) return false;
  bool dead = discarded(uint32_t(start + 8), p.relocs.cookie);
  uint32_t width = eh_pointer_width(s.cie.fde_encoding, POINTER_SIZE);
  if (width == 0 || start + 8 + 2 * width > end) return false;
  if (dead) {
    s.new_size -= e.size;
    e.flags |= EH_ENTRY_REMOVED;
  } else {
    uint8_t application = s.cie.fde_encoding & 0xf0;
    // One live FDE whose location stays absolute or aligned in a shared output switches the
    // address table off for the whole link.
    if (p.info->shared &&
        ((application == EH_PE_ABSOLUTE && !s.cie.make_relative) || application == EH_PE_ALIGNED))
      link.table->eh_frame_hdr_info.table = false;
    ++s.usage;
    ++link.table->eh_frame_hdr_info.fde_count;
  }
  // Measured from the initial location, not the record start. With width 4 and a one-byte
  // augmentation size, location and range take 8 bytes and the offset is 9, so the pointer is at
  // byte 17 of the record.
  if (s.cie.lsda_encoding != EH_PE_OMIT) {
    uint32_t lsda_offset = 2 * width;
    if (s.cie.augmentation[0] == 'z') {
      size_t at = start + 8 + 2 * width;
      uint32_t ignored;
      if (!eh_frame_read_uleb128(p.r, at, ignored)) return false;
      lsda_offset = uint32_t(at - (start + 8));
    }
    if (lsda_offset > 0xff || start + 8 + lsda_offset > end) return false;
    e.lsda_offset = uint8_t(lsda_offset);
  }
  p.relocs.skip_before(end);
  return true;
}

// The section then goes out unshrunk with FDEs that were not all counted, so the table could not
// be complete. Clearing the length keeps later sections from merging into a CIE recorded while
// parsing it.
void forget_on_failure(header_state &link) {
  link.table->eh_frame_hdr_info.table = false;
  link.extra->last_cie.length = 0;
}

// Gives each kept record its place and settles the relative flags.
void assign_new_offsets(tarn_section *section, header_state &link, std::vector<eh_entry> &entries) {
  eh_hdr_state *extra = link.extra;
  uint8_t running = 0;
  // No CIE of this section was kept, so its FDEs belong to one of an earlier section and take
  // their relative flags from that one.
  if (extra->last_cie.length != 0 && extra->last_cie_section != section) {
    if (extra->last_cie.make_relative) running |= EH_ENTRY_MAKE_RELATIVE;
    if (extra->last_cie.make_lsda_relative) running |= EH_ENTRY_MAKE_LSDA_RELATIVE;
  }
  const uint8_t relative = EH_ENTRY_MAKE_RELATIVE | EH_ENTRY_MAKE_LSDA_RELATIVE;
  uint32_t offset = 0;
  const eh_entry *last_kept_cie = nullptr;
  for (eh_entry &e : entries) {
    if (e.flags & EH_ENTRY_REMOVED) {
      if ((e.flags & EH_ENTRY_CIE) && e.cie_section == section) {
        // A CIE merged within the section holds the input offset of its replacement, which must be
        // the kept CIE met last; here it becomes the new offset.
        TARN_ASSERT(last_kept_cie && last_kept_cie->offset == e.new_offset);
        e.new_offset = last_kept_cie ? last_kept_cie->new_offset : 0;
      }
      continue;
    }
    // Kept records close up: with a CIE of 24 bytes, a removed FDE of 20 and a kept FDE of 20, the
    // last moves from 44 to 24.
    e.new_offset = offset;
    offset += e.size;
    if (e.flags & EH_ENTRY_CIE) {
      running = e.flags & relative;
      last_kept_cie = &e;
      if (extra->last_cie_section == section && link.table->eh_frame_hdr_info.offset == e.offset)
        link.table->eh_frame_hdr_info.offset = e.new_offset;
    } else {
      e.flags = uint8_t((e.flags & ~(relative | EH_ENTRY_PERSONALITY_PCREL)) | running);
    }
  }
}

bool is_exception_frame(const tarn_section *section) {
  return tarn_elf_section_info_kind(section) == ELF_INFO_EH_FRAME && section->private_data &&
         tarn_elf_section_of(section)->info;
}

uint32_t output_address(const tarn_section *section) {
  return section->output_section->vma + section->output_offset;
}

}  // namespace

uint32_t eh_pointer_width(uint8_t encoding, uint32_t pointer_size) {
  // Application values 0x60 and 0x70 are refused, and with them the omitted encoding 0xff. The
  // sign bit is masked off below, so 0x1b gives format 3 and four bytes. Variable-length formats
  // give 0, which callers treat as unsupported.
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case 0:
      return pointer_size;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
  }
  return 0;
}

int eh_cie_differs(const eh_cie_info &a, const eh_cie_info &b) {
  if (a.length != b.length || a.version != b.version ||
      strcmp(a.augmentation, b.augmentation) != 0 || a.code_alignment != b.code_alignment ||
      a.data_alignment != b.data_alignment || a.return_address_column != b.return_address_column ||
      a.augmentation_size != b.augmentation_size || a.personality != b.personality ||
      a.personality_encoding != b.personality_encoding || a.lsda_encoding != b.lsda_encoding ||
      a.fde_encoding != b.fde_encoding ||
      a.initial_instructions_size != b.initial_instructions_size)
    return 1;
  // The old exception-table word of "eh" is not kept, so such CIEs never
  // compare equal; neither do instructions too long to keep.
  if (a.augmentation[0] == 'e' && a.augmentation[1] == 'h') return 1;
  if (a.initial_instructions_size > EH_CIE_INSTRUCTIONS_MAX) return 1;
  return memcmp(a.initial_instructions, b.initial_instructions, a.initial_instructions_size) != 0;
}

// Returns true only when the size changed. False covers both a section parsed without gain and one
// left alone, so the record list, not the result, tells whether it was parsed.
bool tarn_elf_shrink_eh_frame(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                              tarn_elf_discarded_test discarded, tarn_elf_reloc_cookie *cookie) {
  if (section->raw_size == 0 || !section->output_section ||
      tarn_is_absolute_section(section->output_section) || !section->private_data)
    return false;
  header_state link;
  if (!link_state(info, link)) return false;
  std::vector<uint8_t> bytes(section->raw_size);
  if (!tarn_read_section_contents(input, section, bytes.data(), 0, section->raw_size)) {
    forget_on_failure(link);
    return false;
  }
  parser p{input, info, section,
           tarn_reader(bytes.data(), bytes.size(), input->target->byte_order == TARN_ENDIAN_BIG),
           reloc_cursor{cookie}};
  uint32_t first_word = 1;
  if (bytes.size() >= 4 && p.r.get_u32(0, first_word) && first_word == 0 &&
      cookie->first == cookie->end)
    return false;

  tarn_error_code previous_error = tarn_last_error();
  std::vector<eh_entry> entries;
  entries.reserve(ENTRY_GROWTH);
  shrink_state s;
  s.new_size = section->raw_size;
  size_t at = 0;
  bool failed = false;
  for (;;) {
    bool end_of_section = at >= bytes.size();
    uint32_t length = 0, id = 0;
    if (!end_of_section) {
      // The sum is taken in 64 bits so that a huge length cannot wrap past the bound. A length of
      // 0xffffffff introduces the 64-bit format, which is not handled.
      if (!p.r.get_u32(at, length) || length == 0xffffffff ||
          uint64_t(at) + 4 + length > bytes.size()) {
        failed = true;
        break;
      }
      eh_entry e{};
      e.offset = uint32_t(at);
      e.size = length + 4;
      entries.push_back(e);
      if (length == 0) {
        // A terminator may only end the section.
        bool reloc_inside = false;
        for (auto *r = cookie->current; r < cookie->end && r->offset < at + 4; ++r)
          if (r->info != 0) reloc_inside = true;
        if (at + 4 != bytes.size() || reloc_inside) {
          failed = true;
          break;
        }
        end_of_section = true;
      } else if (!p.r.get_u32(at + 4, id) || id == 0xffffffff) {
        failed = true;
        break;
      }
    }

    // The old CIE has to be closed before parse_cie overwrites s.cie below; at the section end
    // this closes the last one.
    if (end_of_section || id == 0) close_cie(p, link, s, entries);
    if (end_of_section) {
      if (!entries.empty() && entries.back().size == 4) {
        entries.back().fde_encoding = s.cie.fde_encoding;
        entries.back().lsda_encoding = s.cie.lsda_encoding;
      }
      break;
    }

    eh_entry &e = entries.back();
    if (id == 0) {
      e.flags |= EH_ENTRY_CIE;
      s.usage = 0;
      if (!parse_cie(p, at, at + e.size, s.cie)) {
        failed = true;
        break;
      }
      s.have_cie = true;
      s.cie_entry = entries.size() - 1;
    } else {
      // The id is the distance back to the FDE's CIE, the current one.
      if (!s.have_cie || uint64_t(at) + 4 - id != entries[s.cie_entry].offset ||
          !parse_fde(p, link, s, e, discarded)) {
        // An FDE at 24 with id 28 points to 24 + 4 - 28 = 0, so the current CIE must have started
        // at 0; another distance fails the section.
        failed = true;
        break;
      }
    }
    e.fde_encoding = s.cie.fde_encoding;
    e.lsda_encoding = s.cie.lsda_encoding;
    at += e.size;
  }
  if (failed) {
    // A malformed section is only left as it is: not an error of the link.
    tarn_record_error(previous_error);
    forget_on_failure(link);
    return false;
  }

  assign_new_offsets(section, link, entries);
  auto *section_info =
      static_cast<eh_section_info *>(tarn_pool_zalloc(input, sizeof(eh_section_info)));
  auto *array = static_cast<eh_entry *>(
      tarn_pool_alloc(input, sizeof(eh_entry) * std::max<size_t>(entries.size(), 1)));
  if (!section_info || !array) {
    forget_on_failure(link);
    return false;
  }
  std::copy(entries.begin(), entries.end(), array);
  section_info->count = section_info->allocated = unsigned(entries.size());
  section_info->entries = array;
  tarn_elf_section_of(section)->info = section_info;
  tarn_elf_set_section_info_kind(section, ELF_INFO_EH_FRAME);

  // With every record removed the section is not left empty; the writer fills these 16 bytes with
  // a minimal CIE.
  if (s.new_size == 0) s.new_size = MINIMAL_CIE_SIZE;
  section->cooked_size = s.new_size;
  return s.new_size != section->raw_size;
}

bool tarn_elf_size_eh_frame_hdr(tarn_descriptor *output, tarn_link_info *info) {
  header_state link;
  if (!link_state(info, link)) return false;
  auto &hdr = link.table->eh_frame_hdr_info;
  if (!hdr.section) return false;
  // Needs the final FDE count, so every section must be shrunk first. Three FDEs take 12 + 8 * 3 =
  // 36 bytes; without the table only the first 8 bytes remain.
  hdr.section->cooked_size = hdr.table ? 12 + 8 * hdr.fde_count : 8;
  if (tarn_elf_object_record *record = tarn_elf_object_of(output)) {
    record->program_header_bytes = 0;
    record->eh_frame_hdr = hdr.section;
  }
  return true;
}

namespace {

bool eh_compare_initial_locations(const eh_table_pair &a, const eh_table_pair &b) {
  return a.initial_location < b.initial_location;
}

bool some_input_has_frames(tarn_link_info *info) {
  for (tarn_descriptor *d = info->input_list; d; d = d->link_next) {
    tarn_section *frames = tarn_find_section(d, ".eh_frame");
    if (frames && frames->raw_size > 8 && frames->output_section &&
        !tarn_is_absolute_section(frames->output_section))
      return true;
  }
  return false;
}

}  // namespace

bool tarn_elf_keep_eh_frame_hdr(tarn_link_info *info) {
  header_state link;
  if (!link_state(info, link)) return true;
  auto &hdr = link.table->eh_frame_hdr_info;
  if (!hdr.section) return true;
  if (hdr.section->output_section && tarn_is_absolute_section(hdr.section->output_section)) {
    hdr.section = nullptr;
    return true;
  }
  if (!info->eh_frame_hdr || !some_input_has_frames(info)) {
    tarn_exclude_section_from_output(info, hdr.section);
    hdr.section = nullptr;
    return true;
  }
  // Must come before shrinking, which only ever clears this flag; setting it later would undo
  // that.
  hdr.table = true;
  return true;
}

uint32_t tarn_elf_eh_frame_offset(tarn_descriptor *, tarn_section *section, uint32_t offset) {
  if (!is_exception_frame(section)) return offset;
  if (offset >= section->raw_size) return offset - (section->raw_size - section->cooked_size);
  auto *info = static_cast<eh_section_info *>(tarn_elf_section_of(section)->info);
  // Binary search over [low, high). The records are sorted and cover the section without gaps, so
  // an offset below raw_size lies in one of them and the assertion after the loop is not reached.
  unsigned low = 0, high = info->count;
  while (low < high) {
    unsigned middle = (low + high) / 2;
    const eh_entry &e = info->entries[middle];
    if (offset < e.offset) {
      high = middle;
    } else if (offset >= e.offset + e.size) {
      low = middle + 1;
    } else {
      if (e.flags & EH_ENTRY_REMOVED) return EH_OFFSET_REMOVED;
      bool fde = !(e.flags & EH_ENTRY_CIE);
      // Fields made pc-relative while writing need no dynamic relocation.
      if (fde && (e.flags & EH_ENTRY_MAKE_RELATIVE) && offset == e.offset + 8)
        return EH_OFFSET_NO_DYNAMIC;
      if (fde && (e.flags & EH_ENTRY_MAKE_LSDA_RELATIVE) && offset == e.offset + 8 + e.lsda_offset)
        return EH_OFFSET_NO_DYNAMIC;
      return offset - e.offset + e.new_offset;
    }
  }
  TARN_ASSERT(false);
  return offset;
}

namespace {

// Sets the 0x10 bit of the FDE and LSDA encodings, and moves the
// personality pointer with its record, in a kept CIE.
void rewrite_cie(tarn_descriptor *output, uint8_t *record, const eh_entry &e) {
  tarn_reader r(record, e.size, output->target->byte_order == TARN_ENDIAN_BIG);
  size_t at = 9;
  const char *augmentation = r.cstring_at(at);
  if (!augmentation) return;
  at += strlen(augmentation) + 1;
  uint32_t ignored;
  int32_t signed_ignored;
  if (augmentation[0] == 'e' && augmentation[1] == 'h') at += POINTER_SIZE;
  if (!eh_frame_read_uleb128(r, at, ignored) || !eh_frame_read_sleb128(r, at, signed_ignored) ||
      !eh_frame_read_uleb128(r, at, ignored))
    return;
  if (augmentation[0] != 'z' || !eh_frame_read_uleb128(r, at, ignored)) return;
  for (const char *letter = augmentation + 1; *letter && at < e.size; ++letter) {
    switch (*letter) {
      case 'L':
        if (e.flags & EH_ENTRY_MAKE_LSDA_RELATIVE) {
          TARN_ASSERT(record[at] == e.lsda_encoding);
          // The flag was set only for an absolute encoding, so adding the bit turns 0x0b into
          // 0x1b, for one; rewrite_fde changes the matching pointers.
          record[at] |= EH_PE_PCREL;
        }
        ++at;
        break;
      case 'R':
        if (e.flags & EH_ENTRY_MAKE_RELATIVE) {
          TARN_ASSERT(record[at] == e.fde_encoding);
          record[at] |= EH_PE_PCREL;
        }
        ++at;
        break;
      case 'P': {
        uint8_t encoding = record[at++];
        uint32_t width = eh_pointer_width(encoding, POINTER_SIZE);
        if (width == 0) return;
        if ((encoding & 0x70) == EH_PE_ALIGNED) {
          // The padding was laid out for the input position, so it is counted from the old offset,
          // as parse_cie did, though the record has moved.
          size_t absolute = e.offset + at;
          at += (absolute + width - 1) / width * width - absolute;
        }
        if (at + width > e.size) return;
        if (e.flags & EH_ENTRY_PERSONALITY_PCREL) {
          uint64_t value = eh_read_encoded(output, record + at, width, encoding & EH_PE_SIGNED);
          // The distance grows by as much as the record moved towards the start: going from 100 to
          // 60, it gains 40.
          eh_write_encoded(output, record + at, value + e.offset - e.new_offset, width);
        }
        at += width;
        break;
      }
      default:
        return;
    }
  }
}

struct fde_context {
  tarn_descriptor *output;
  tarn_section *section;
  header_state *link;
  bool collect;
};

void rewrite_fde(fde_context &c, uint8_t *record, const eh_entry &e, uint32_t cie_offset) {
  tarn_descriptor *output = c.output;
  // The id counts back from its own field to the CIE. It is computed modulo 2^32, which lets
  // cie_offset lie before this section.
  output->target->put32(e.new_offset + 4 - cie_offset, record + 4);
  uint32_t width = eh_pointer_width(e.fde_encoding, POINTER_SIZE);
  if (width == 0 || 8 + 2 * width > e.size) return;
  uint32_t base = output_address(c.section);
  uint64_t value = eh_read_encoded(output, record + 8, width, e.fde_encoding & EH_PE_SIGNED);
  // A zero location adds no pair, so array_count stays below fde_count and the header is later
  // written without its table.
  if (value != 0) {
    uint64_t address = value;
    switch (e.fde_encoding & 0x70) {
      case EH_PE_PCREL:
        // The stored distance was made for the input position, so the old offset gives the
        // absolute address, while the value itself is corrected by the move.
        address = value + base + e.offset + 8;
        value += int64_t(e.offset) - int64_t(e.new_offset);
        break;
      case EH_PE_DATAREL: {
        tarn_section *got = tarn_find_section(output, ".got");
        TARN_ASSERT(got != nullptr);
        if (got) address += got->vma;
        break;
      }
      case EH_PE_TEXTREL:
        TARN_ASSERT(!c.collect);
        break;
    }
    if (e.fde_encoding & EH_PE_INDIRECT) TARN_ASSERT(!c.collect);
    // An absolute value becomes a distance from its field at the new place: 0x8048400 with base
    // 0x8050000 and new offset 0x20 gives 0x8048400 - 0x8050028 = -0x7c28.
    if (e.flags & EH_ENTRY_MAKE_RELATIVE) value -= base + e.new_offset + 8;
    eh_write_encoded(output, record + 8, value, width);
    auto &hdr = c.link->table->eh_frame_hdr_info;
    if (c.collect && c.link->extra->pairs && hdr.array_count < hdr.fde_count)
      c.link->extra->pairs[hdr.array_count++] = {uint32_t(address), base + e.new_offset};
  }

  if (e.lsda_encoding == EH_PE_OMIT) return;
  bool pcrel = (e.lsda_encoding & 0x70) == EH_PE_PCREL;
  if (!pcrel && !(e.flags & EH_ENTRY_MAKE_LSDA_RELATIVE)) return;
  uint32_t lsda_width = eh_pointer_width(e.lsda_encoding, POINTER_SIZE);
  uint32_t at = 8 + e.lsda_offset;
  if (lsda_width == 0 || at + lsda_width > e.size) return;
  uint64_t lsda = eh_read_encoded(output, record + at, lsda_width, e.lsda_encoding & EH_PE_SIGNED);
  // Zero means that the function has no LSDA; making it relative would turn it into a false
  // pointer.
  if (lsda == 0) return;
  if (pcrel)
    lsda += int64_t(e.offset) - int64_t(e.new_offset);
  else
    lsda -= base + e.new_offset + at;
  eh_write_encoded(output, record + at, lsda, lsda_width);
}

}  // namespace

bool tarn_elf_write_eh_frame(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                             uint8_t *contents) {
  if (!is_exception_frame(section))
    return tarn_set_section_contents(output, section->output_section, contents,
                                     section->output_offset, section->raw_size);
  header_state link;
  if (!link_state(info, link)) return false;
  auto &hdr = link.table->eh_frame_hdr_info;
  bool collect = hdr.table && hdr.section;
  // Allocated once for the whole link and sized by the FDE count, so no section may be shrunk
  // after the first is written.
  if (collect && !link.extra->pairs && hdr.fde_count != 0) {
    link.extra->pairs =
        static_cast<eh_table_pair *>(tarn_checked_zalloc(sizeof(eh_table_pair) * hdr.fde_count));
    if (!link.extra->pairs) return false;
  }

  // Work on a copy: a section whose records all went keeps room for a
  // minimal CIE, which may be more than its own bytes.
  auto *section_info = static_cast<eh_section_info *>(tarn_elf_section_of(section)->info);
  std::vector<uint8_t> buffer(std::max(section->raw_size, section->cooked_size));
  memcpy(buffer.data(), contents, section->raw_size);
  fde_context c{output, section, &link, collect};
  uint32_t cie_offset = 0;
  uint32_t to = 0;
  for (unsigned i = 0; i < section_info->count; ++i) {
    const eh_entry &e = section_info->entries[i];
    if (e.flags & EH_ENTRY_REMOVED) {
      // FDEs after a merged CIE refer to its replacement. If that lies in an earlier section the
      // difference wraps: a replacement at 0x1010 with this section at 0x1100 gives -0xf0, and an
      // FDE at 0x20 gets the id 0x24 + 0xf0 = 0x114.
      if (e.flags & EH_ENTRY_CIE)
        cie_offset = e.cie_section
                         ? output_address(e.cie_section) + e.new_offset - output_address(section)
                         : 0;
      continue;
    }
    TARN_ASSERT(to == e.new_offset);
    uint8_t *record = buffer.data() + to;
    // Records only move towards the start, so the copy may overlap its source but does not reach a
    // record still to be moved.
    memmove(record, buffer.data() + e.offset, e.size);
    if (e.flags & EH_ENTRY_CIE) {
      cie_offset = e.new_offset;
      if (e.flags &
          (EH_ENTRY_MAKE_RELATIVE | EH_ENTRY_MAKE_LSDA_RELATIVE | EH_ENTRY_PERSONALITY_PCREL))
        rewrite_cie(output, record, e);
    } else if (e.size > 4) {
      rewrite_fde(c, record, e, cie_offset);
    } else {
      TARN_ASSERT(i + 1 == section_info->count);
    }
    to += e.size;
  }

  // Zeros stand for the id, which marks a CIE, and for the empty augmentation; the length is 16 -
  // 4 = 12 and byte 8 is the version.
  if (to == 0 && section->cooked_size == MINIMAL_CIE_SIZE) {
    memset(buffer.data(), 0, MINIMAL_CIE_SIZE);
    output->target->put32(12, buffer.data());
    buffer[8] = 1;
  }
  return tarn_set_section_contents(output, section->output_section, buffer.data(),
                                   section->output_offset, section->cooked_size);
}

bool tarn_elf_write_eh_frame_hdr(tarn_descriptor *output, tarn_link_info *info) {
  header_state link;
  if (!link_state(info, link)) return false;
  auto &hdr = link.table->eh_frame_hdr_info;
  tarn_section *section = hdr.section;
  if (!section) return true;
  tarn_section *frames = tarn_find_section(output, ".eh_frame");
  if (!frames) return false;

  std::vector<uint8_t> bytes(std::max<uint32_t>(section->cooked_size, 8));
  uint32_t base = output_address(section);
  // A short table would hide functions from the unwinder, so it is written only if every counted
  // FDE gave a pair.
  bool table = hdr.table && link.extra->pairs && hdr.array_count == hdr.fde_count;
  const tarn_target_vector *t = output->target;
  bytes[0] = 1;
  // These bytes tell how the fields below are encoded: 0x1b is a signed four-byte pc-relative
  // pointer, 0x03 an unsigned four-byte count, 0x3b signed four-byte entries relative to the
  // header start, and 0xff means absent.
  bytes[1] = 0x1b;
  bytes[2] = table ? 0x03 : 0xff;
  bytes[3] = table ? 0x3b : 0xff;
  t->put32(frames->vma - (base + 4), bytes.data() + 4);
  if (table && bytes.size() >= 12 + 8 * size_t(hdr.fde_count)) {
    eh_table_pair *pairs = link.extra->pairs;
    std::sort(pairs, pairs + hdr.fde_count, eh_compare_initial_locations);
    t->put32(hdr.fde_count, bytes.data() + 8);
    // Entries are eight bytes each from byte 12 on; both words are distances from the header
    // start, so they stay right when the output is loaded at another address.
    for (unsigned i = 0; i < hdr.fde_count; ++i) {
      t->put32(pairs[i].initial_location - base, bytes.data() + 12 + 8 * i);
      t->put32(pairs[i].fde - base, bytes.data() + 16 + 8 * i);
    }
  }
  return tarn_set_section_contents(output, section->output_section, bytes.data(),
                                   section->output_offset, section->cooked_size);
}

void tarn_elf_eh_frame_release(tarn_link_info *info) {
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return;
  auto &hdr = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash)->eh_frame_hdr_info;
  if (auto *extra = static_cast<eh_hdr_state *>(hdr.array)) {
    free(extra->pairs);
    free(extra);
  }
  // Cleared so that a second release finds nothing to free and a later link_state makes a fresh
  // record.
  hdr.array = nullptr;
}
