// Intel hex. Reading makes one section per run of contiguous data records;
// writing keeps every piece of loadable contents in memory, sorted by
// address, and writes the whole file when the descriptor closes, choosing
// segment or linear base records as the addresses need.
#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tarn/archive.h"
#include "tarn/targets.h"
#include "tarn/text-input.h"
#include "tarn/text-output.h"
#include "tarn/linker.h"
#include "util/char-class.h"

namespace {

// Per-file state: the contents handed over so far, waiting for tarn_ihex_write. Both the probe and
// the declare function allocate it zeroed, so the list starts out empty.
struct tarn_ihex_data {
  tarn_text_chunk_list chunks;
};

constexpr size_t HEADER_CHARS = 8;  // length, offset and type after the ':'

// The sign test comes first, so a negative value such as end of input never reaches hex_value.
bool is_hex(int c) { return c >= 0 && hex_value(c) != not_a_hex_digit; }
// Joins two digits, high one first: '3' and 'A' give 0x3a. It does not check the characters
// itself; the mask keeps the result in 0..255 whatever they are, and the callers' buffer sizes
// depend on that.
unsigned hex_byte(const char *text) {
  return (hex_value(text[0]) << 4 | hex_value(text[1])) & 0xff;
}

struct record_header {
  unsigned length;
  unsigned offset;
  unsigned type;
};

// Takes the eight characters after the ':'. "10010000" gives length 0x10, offset 0x0100 and type
// 0. The length cannot exceed 255 and the offset cannot exceed 0xffff.
record_header decode_header(const char *text) {
  return {hex_byte(text), hex_byte(text + 2) << 8 | hex_byte(text + 4), hex_byte(text + 6)};
}

// ---------------------------------------------------------------------------
// Scanning.

class ihex_scanner {
 public:
  explicit ihex_scanner(tarn_descriptor *d) : d_(d), in_(d) {}

  // Walks the file record by record. Carriage returns and empty lines are skipped between records,
  // so either line ending works. The scan stops at an end record and ignores what follows;
  // reaching end of input without one also succeeds unless reading failed.
  bool run() {
    if (!in_.seek(0)) return false;
    // Must be zero before the first record: some start records add to this value, and the end
    // record fills it in only while it is still zero.
    d_->start_address = 0;
    for (;;) {
      int c = in_.get();
      if (c < 0) return !in_.failed();
      if (c == '\r') continue;
      if (c == '\n') {
        ++line_;
        continue;
      }
      if (c != ':') return bad_character(c);
      bool finished = false;
      if (!read_record(&finished)) return false;
      if (finished) return true;
    }
  }

 private:
  bool bad_character(int c) {
    char shown[5];
    tarn_show_character(c, shown);
    tarn_current_error_handler()(
        dgettext("tarn", "%s:%d: unexpected character `%s' in Intel Hex file\n"),
        tarn_file_display_name(d_), line_, shown);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  bool bad_value(const char *message) {
    tarn_current_error_handler()(message, tarn_file_display_name(d_), unsigned(line_));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  // Fills the buffer without a terminator and insists that each character is a hex digit, so
  // hex_byte can be used on it afterwards. A line break inside a record therefore counts as a bad
  // character.
  bool read_hex(char *buffer, size_t count) {
    if (!in_.get_text(buffer, count)) return false;
    for (size_t i = 0; i < count; ++i)
      if (!is_hex(static_cast<unsigned char>(buffer[i])))
        return bad_character(static_cast<unsigned char>(buffer[i]));
    return true;
  }

  bool read_record(bool *finished) {
    // The ':' has already been consumed, so one is subtracted to point back at it.
    // ihex_read_section later seeks to this position and expects to find the ':' there.
    uint32_t where = in_.offset() - 1;
    char head[HEADER_CHARS];
    if (!read_hex(head, sizeof head)) return false;
    record_header h = decode_header(head);
    // Room for the longest record: 255 data bytes make 510 digits, and the checksum adds two.
    char body[2 * 255 + 2];
    if (!read_hex(body, 2 * h.length + 2)) return false;

    // The checksum is the low byte of the negated sum of the preceding bytes. For ":00000001FF"
    // the sum is 1, so 0xff is expected.
    unsigned sum = h.length + (h.offset >> 8) + (h.offset & 0xff) + h.type;
    for (unsigned i = 0; i < h.length; ++i) sum += hex_byte(body + 2 * i);
    unsigned expected = (0u - sum) & 0xff;
    unsigned found = hex_byte(body + 2 * h.length);
    if (expected != found) {
      tarn_current_error_handler()(
          dgettext("tarn", "%s:%u: bad checksum in Intel Hex file (expected %u, found %u)"),
          tarn_file_display_name(d_), unsigned(line_), expected, found);
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    // Reads the i-th 16-bit value of the data, high byte first. Each case below checks the record
    // length before using it.
    auto word = [&](unsigned i) {
      return hex_byte(body + 4 * i) << 8 | hex_byte(body + 4 * i + 2);
    };

    // Records that set a base or a start address also clear building_, so the next data record
    // with bytes in it opens a new section even if its address follows on directly.
    switch (h.type) {
      case 0: return data_record(h, where);
      case 1:
        // An address in the end record counts only if no earlier record supplied a nonzero start.
        if (d_->start_address == 0) d_->start_address = h.offset;
        *finished = true;
        return true;
      case 2:
        if (h.length != 2)
          return bad_value(
              dgettext("tarn", "%s:%u: bad extended address record length in Intel Hex file"));
        // The value counts in units of 16 bytes: 0x1000 gives a base of 0x10000.
        segment_base_ = word(0) << 4;
        building_ = nullptr;
        return true;
      case 3:
        if (h.length != 4)
          return bad_value(
              dgettext("tarn", "%s:%u: bad extended start address length in Intel Hex file"));
        // A segment and an offset within it: 0x1000 and 0x0123 give 0x10123. The result is added
        // to what is already there, so an upper half from an earlier two-byte type 5 record is
        // retained.
        d_->start_address += (word(0) << 4) + word(1);
        building_ = nullptr;
        return true;
      case 4:
        if (h.length != 2)
          return bad_value(dgettext(
              "tarn", "%s:%u: bad extended linear address record length in Intel Hex file"));
        // Supplies the upper 16 bits of the address: 0x0800 gives 0x08000000. The segment base is
        // left as it was and still counts.
        linear_base_ = word(0) << 16;
        building_ = nullptr;
        return true;
      case 5:
        // Two bytes carry only the upper half and are added; four bytes carry the whole address
        // and replace what was there.
        if (h.length == 2)
          d_->start_address += word(0) << 16;
        else if (h.length == 4)
          d_->start_address = word(0) << 16 | word(1);
        else
          return bad_value(dgettext(
              "tarn", "%s:%u: bad extended linear start address length in Intel Hex file"));
        building_ = nullptr;
        return true;
      default:
        tarn_current_error_handler()(
            dgettext("tarn", "%s:%u: unrecognized ihex type %u in Intel Hex file\n"),
            tarn_file_display_name(d_), unsigned(line_), h.type);
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
    }
  }

  // Records where the bytes lie but does not keep them. With 16-byte records at 0x100 and 0x110,
  // the first makes a section and the second extends it to 32 bytes; a third at 0x200 starts
  // another section.
  bool data_record(const record_header &h, uint32_t where) {
    uint32_t address = linear_base_ + segment_base_ + h.offset;
    if (building_ && building_->vma + building_->raw_size == address) {
      building_->raw_size += h.length;
      return true;
    }
    // An empty record that continues nothing must not create an empty section. building_ is kept,
    // so the run can still go on after it.
    if (h.length == 0) return true;
    char name[24];
    snprintf(name, sizeof name, ".sec%d", d_->section_count + 1);
    // The local array ends with this call, so the section is given a copy from the descriptor's
    // pool.
    auto *copy = static_cast<char *>(tarn_pool_alloc(d_, strlen(name) + 1));
    if (!copy) return false;
    strcpy(copy, name);
    tarn_section *section = tarn_make_section(d_, copy);
    if (!section) return false;
    section->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC;
    section->vma = section->lma = address;
    section->raw_size = h.length;
    // Position of the first record's ':'; the later records of the run are found by reading on
    // from there.
    section->file_position = where;
    building_ = section;
    return true;
  }

  tarn_descriptor *d_;
  tarn_text_input in_;
  // Used in messages only. It advances on each newline seen between records.
  int line_ = 1;
  // Both bases are added to a data record's offset, and a record that sets one leaves the other
  // alone.
  uint32_t segment_base_ = 0;
  uint32_t linear_base_ = 0;
  // The section that the next data record may extend, or null when it has to start a new one.
  tarn_section *building_ = nullptr;
};

// Checks the first nine characters cheaply, then scans the whole file, since only a complete scan
// yields the sections. A bad beginning is reported as a wrong format, while an error found later
// leaves the error that the scan recorded.
const tarn_target_vector *tarn_ihex_probe(tarn_descriptor *d) {
  unsigned char first[1 + HEADER_CHARS];
  if (!tarn_read_probe_bytes(d, first, sizeof first)) return nullptr;
  bool hex = first[0] == ':';
  for (size_t i = 1; hex && i < sizeof first; ++i) hex = is_hex(first[i]);
  // Index 7 holds the type digits, after the ':', two length digits and four offset digits. Types
  // above 5 are refused here.
  if (!hex || hex_byte(reinterpret_cast<const char *>(first) + 7) > 5) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  tarn_probe_guard guard;
  if (!guard.begin(d)) return nullptr;
  auto *data = static_cast<tarn_ihex_data *>(tarn_pool_zalloc(d, sizeof(tarn_ihex_data)));
  if (!data) return nullptr;
  d->private_data = data;
  // The scan overwrites start_address at once, so the old value is saved and put back by hand on
  // failure.
  uint32_t start = d->start_address;
  ihex_scanner scanner(d);
  if (!scanner.run()) {
    d->start_address = start;
    return nullptr;
  }
  guard.keep();
  return d->target;
}

bool tarn_ihex_declare(tarn_descriptor *d) {
  d->private_data = tarn_pool_zalloc(d, sizeof(tarn_ihex_data));
  return d->private_data != nullptr;
}

// ---------------------------------------------------------------------------
// Section contents.

bool ihex_read_section(tarn_descriptor *d, tarn_section *section, uint8_t *contents) {
  // Decodes the section again from its first record. The caller must provide room for raw_size
  // bytes, and raw_size must not be zero.
  tarn_text_input in(d);
  if (!in.seek(section->file_position)) return false;
  uint32_t size = section->raw_size;
  uint32_t done = 0;
  auto fail = [&](const char *message) {
    tarn_current_error_handler()(message, tarn_file_display_name(d));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  };
  for (;;) {
    int c = in.get();
    if (c == '\r' || c == '\n') continue;
    if (c < 0) {
      if (in.failed()) return false;
      return fail(dgettext("tarn", "%s: bad section length in ihex_read_section"));
    }
    char head[HEADER_CHARS];
    if (c != ':' || !in.get_text(head, sizeof head))
      return fail(dgettext("tarn", "%s: bad section length in ihex_read_section"));
    record_header h = decode_header(head);
    // In the scan, base and start records end a run, so only data records can occur before the
    // section is complete.
    if (h.type != 0) return fail(dgettext("tarn", "%s: internal error in ihex_read_section"));
    char body[2 * 255];
    if (!in.get_text(body, 2 * h.length))
      return fail(dgettext("tarn", "%s: bad section length in ihex_read_section"));
    // Whole records are stored; one that would reach past the section means
    // the file changed since it was scanned.
    if (h.length > size - done)
      return fail(dgettext("tarn", "%s: bad section length in ihex_read_section"));
    for (unsigned i = 0; i < h.length; ++i) contents[done + i] = uint8_t(hex_byte(body + 2 * i));
    done += h.length;
    // The section is complete here, so the last record's checksum is not read.
    if (done == size) return true;
    // Checksums were compared during the scan; here the digits are only stepped over to reach the
    // next record.
    char checksum[2];
    if (!in.get_text(checksum, 2))
      return fail(dgettext("tarn", "%s: bad section length in ihex_read_section"));
  }
}

bool tarn_ihex_read_contents(tarn_descriptor *d, tarn_section *section, void *buffer,
                             uint32_t offset, uint32_t count) {
  // An empty section has no records to look for.
  auto decode = [](tarn_descriptor *in, tarn_section *s, uint8_t *contents) {
    return s->raw_size == 0 || ihex_read_section(in, s, contents);
  };
  // The decoder can produce only a whole section, so the requested range is passed on for
  // tarn_read_decoded_contents to deal with.
  return tarn_read_decoded_contents(d, section, buffer, offset, count, decode);
}

// ---------------------------------------------------------------------------
// Writing.

bool tarn_ihex_store_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                              uint32_t offset, uint32_t count) {
  // Only sections that are both allocated and loaded have a place in the file. Others are accepted
  // and dropped, so callers need not treat them specially.
  if (count == 0 || !(section->flags & TARN_SEC_ALLOC) || !(section->flags & TARN_SEC_LOAD))
    return true;
  // Checked before anything is kept, because the chunk address is a 32-bit sum. It is based on the
  // load address: lma 0x8000 with offset 0x20 is stored at 0x8020.
  if (!tarn_text_addresses_fit(d, section, section->lma, offset, count)) return false;
  auto *data = static_cast<tarn_ihex_data *>(d->private_data);
  return tarn_keep_text_chunk(d, data->chunks, section->lma + offset, buffer, count);
}

// Builds one complete line and writes it in a single call; a short write returns false. The count
// must fit in a byte and the offset in 16 bits. With a count of zero the bytes pointer is not used
// and may be null.
bool write_record(tarn_descriptor *d, unsigned type, unsigned offset, const uint8_t *bytes,
                  unsigned count) {
  std::string line = ":";
  tarn_put_hex_byte(line, count);
  tarn_put_hex_byte(line, offset >> 8);
  tarn_put_hex_byte(line, offset & 0xff);
  tarn_put_hex_byte(line, type);
  unsigned sum = count + (offset >> 8) + (offset & 0xff) + type;
  for (unsigned i = 0; i < count; ++i) {
    tarn_put_hex_byte(line, bytes[i]);
    sum += bytes[i];
  }
  tarn_put_hex_byte(line, (0u - sum) & 0xff);
  line += "\r\n";
  return tarn_io_write(line.data(), line.size(), d) == line.size();
}

// Goes through the sorted chunks and tracks the bases a reader would hold at each point, emitting
// a new base record when an address passes out of reach. The start address and the end record
// follow the data.
bool tarn_ihex_write(tarn_descriptor *d) {
  auto *data = static_cast<tarn_ihex_data *>(d->private_data);
  uint32_t segment_base = 0;
  uint32_t linear_base = 0;
  for (const tarn_text_chunk *chunk = data->chunks.head; chunk; chunk = chunk->next) {
    for (uint32_t done = 0; done < chunk->size;) {
      uint32_t where = chunk->where + done;
      // The current bases reach 64 KiB. With both at zero, 0xffff needs no base record but 0x10000
      // does. Addresses only rise, so falling below the base need not be tested.
      if (uint64_t(where) > uint64_t(linear_base) + segment_base + 0xffff) {
        if (where <= 0xfffff) {
          // Chunks come in address order, so a linear base is never
          // followed by a segment one.
          TARN_ASSERT(linear_base == 0);
          // For 0x12345 the base is 0x10000, written as bytes 0x10 and 0x00. A reader shifts
          // 0x1000 left by four to get it back, and the data offset is 0x2345.
          segment_base = where & 0xf0000;
          const uint8_t segment[2] = {uint8_t(segment_base >> 12), 0};
          if (!write_record(d, 2, 0, segment, 2)) return false;
        } else {
          // A reader adds both bases, so an earlier segment base has to be cancelled before a
          // linear one takes effect.
          if (segment_base != 0) {
            const uint8_t zero[2] = {0, 0};
            if (!write_record(d, 2, 0, zero, 2)) return false;
            segment_base = 0;
          }
          // For 0x08001234 the record carries 0x08 and 0x00, and the data offset is 0x1234.
          linear_base = where & 0xffff0000;
          const uint8_t linear[2] = {uint8_t(linear_base >> 24), uint8_t(linear_base >> 16)};
          if (!write_record(d, 4, 0, linear, 2)) return false;
        }
      }
      uint32_t offset = where - linear_base - segment_base;
      uint32_t piece = chunk->size - done;
      if (piece > 16) piece = 16;
      // A record must not run past the 64 KiB window. At offset 0xfff8 only 8 bytes are written,
      // and the next pass emits a new base. The piece is at least one byte, so the loop advances.
      if (piece > 0x10000 - offset) piece = 0x10000 - offset;
      if (!write_record(d, 0, offset, chunk->data + done, piece)) return false;
      done += piece;
    }
  }
  // Zero stands for no start address, and then no start record is written.
  uint32_t start = d->start_address;
  if (start != 0) {
    if (start <= 0xfffff) {
      // Splits the address into segment and offset: 0x12345 becomes 10 00 23 45, which reads back
      // as 0x10000 plus 0x2345.
      const uint8_t bytes[4] = {uint8_t((start & 0xf0000) >> 12), 0, uint8_t(start >> 8),
                                uint8_t(start)};
      if (!write_record(d, 3, 0, bytes, 4)) return false;
    } else {
      const uint8_t bytes[4] = {uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8),
                                uint8_t(start)};
      if (!write_record(d, 5, 0, bytes, 4)) return false;
    }
  }
  return write_record(d, 1, 0, nullptr, 0);
}

// An unknown architecture is accepted even when the generic setter refuses it; any other refusal
// stands.
bool tarn_ihex_choose_arch(tarn_descriptor *d, tarn_architecture arch, unsigned mach) {
  if (tarn_generic_set_arch_mach(d, arch, mach)) return true;
  return arch == TARN_ARCH_UNKNOWN;
}

}  // namespace

// A namespace-scope const has internal linkage by default, hence the extern. The four-entry tables
// have one slot per file format: the hex functions fill the second, while the third lets archives
// be declared and written but not probed.
extern const tarn_target_vector tarn_ihex_vec = {
    .name = "ihex",
    .flavour = TARN_FLAVOUR_IHEX,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0,
    .section_flags = 0x203,
    .probe_format = {_tarn_not_this_format, tarn_ihex_probe, _tarn_not_this_format,
                     _tarn_not_this_format},
    .declare_format = {_tarn_invalid_false, tarn_ihex_declare, tarn_archive_declare,
                       _tarn_invalid_false},
    .write_file_contents = {_tarn_invalid_false, tarn_ihex_write, tarn_archive_write,
                            _tarn_invalid_false},
    .get_section_contents = tarn_ihex_read_contents,
    .stat_member = tarn_archive_member_stat,
    .symbol_info = _tarn_do_nothing,
    .is_local_label = _tarn_invalid_false,
    .set_arch_mach = tarn_ihex_choose_arch,
    .set_section_contents = tarn_ihex_store_contents,
    TARN_GENERIC_LINK_SLOTS,
};
