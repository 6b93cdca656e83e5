// Motorola S-records, plain ("srec") and preceded by a block of symbol
// lines ("symbolsrec"). Reading makes one section per run of contiguous
// data records; writing keeps every piece of loadable contents in memory,
// sorted by address, and writes the whole file when the descriptor closes.
#include "tarn/srec.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tarn/archive.h"
#include "tarn/linker.h"
#include "tarn/targets.h"
#include "tarn/text-input.h"
#include "tarn/text-output.h"
#include "util/char-class.h"

// Data bytes per record when writing. write_srec_file forces it into 1 to 253 minus the record
// type before use.
unsigned tarn_srec_record_length = 16;
// Read each time contents are stored, so it must be set before the first store. A file with no
// stored contents keeps type 1 whatever this says.
bool tarn_srec_force_s3 = false;

namespace {

// One symbol read from a symbol line. The record and its name both live in the descriptor's pool.
struct tarn_srec_symbol {
  tarn_srec_symbol *next;
  const char *name;
  uint32_t value;
};

// Private data of an S-record descriptor for reading and writing alike: the scan fills the symbol
// list, storing contents fills the chunks and raises the type.
struct tarn_srec_data {
  tarn_text_chunk_list chunks;
  unsigned type;  // of the data records written: 1, 2 or 3
  tarn_srec_symbol *symbols;
  tarn_srec_symbol *symbol_tail;
  // Array built from the list on the first request and then reused, so that pointers handed out
  // earlier stay good.
  tarn_symbol *canonical;
  int symbol_count;
};

tarn_srec_data *srec_data_of(const tarn_descriptor *d) {
  return static_cast<tarn_srec_data *>(d->private_data);
}

// Zeroed memory gives empty lists. The type starts at the narrowest, 1, and
// tarn_srec_store_contents widens it as addresses require.
bool make_srec_data(tarn_descriptor *d) {
  auto *data = static_cast<tarn_srec_data *>(tarn_pool_zalloc(d, sizeof(tarn_srec_data)));
  if (!data) return false;
  data->type = 1;
  d->private_data = data;
  return true;
}

// A negative value is the end of input, or a byte above 0x7f where char is signed. It is turned
// away before hex_value sees it.
bool is_hex(int c) { return c >= 0 && hex_value(c) != not_a_hex_digit; }
unsigned hex_byte(const char *text) {
  // The mask keeps the result within one byte whatever hex_value returns for the two characters.
  return (hex_value(text[0]) << 4 | hex_value(text[1])) & 0xff;
}

// Address bytes of the record types; 0 for types that carry no address we
// read.
constexpr unsigned address_bytes[10] = {0, 2, 3, 4, 0, 0, 0, 4, 3, 2};

// ---------------------------------------------------------------------------
// Scanning.

class srec_scanner {
 public:
  srec_scanner(tarn_descriptor *d, tarn_srec_data *data) : d_(d), data_(data), in_(d) {}

  // Dispatches on the first character of each line or record. Reaching the end of input without a
  // termination record is still success, unless the reader failed. After a termination record
  // nothing further is read.
  bool run() {
    if (!in_.seek(0)) return false;
    for (;;) {
      int c = in_.get();
      if (c < 0) return !in_.failed();
      switch (c) {
        case '\n': ++line_; break;
        case '\r': break;
        case '$':
          // A comment or symbol line ends the current section. decode_section later reads a
          // section as one unbroken run of data records and stops at anything else, so a run must
          // not continue across such a line.
          building_ = nullptr;
          if (!skip_comment()) return false;
          break;
        case ' ':
          building_ = nullptr;
          if (!read_symbol_line()) return false;
          break;
        case 'S': {
          bool finished = false;
          if (!read_record(&finished)) return false;
          if (finished) return true;
          break;
        }
        default: return bad_character(c);
      }
    }
  }

 private:
  bool bad_character(int c) {
    char shown[5];
    tarn_show_character(c, shown);
    tarn_current_error_handler()(
        dgettext("tarn", "%s:%d: Unexpected character `%s' in S-record file\n"),
        tarn_file_display_name(d_), line_, shown);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  bool truncated() { return in_.fail_short(); }

  bool skip_comment() {
    int c;
    while ((c = in_.get()) != '\n')
      if (c < 0) return truncated();
    ++line_;
    return true;
  }

  int skip_blanks(int c) {
    while (c == ' ' || c == '\t') c = in_.get();
    return c;
  }

  // Reads any number of name and value pairs from one line; run has already taken the leading
  // blank. For "  main $1a4" it adds main with value 0x1a4. The "$" is optional, and a name with
  // no digits after it gets value 0.
  bool read_symbol_line() {
    for (;;) {
      int c = skip_blanks(in_.get());
      if (c < 0) return truncated();
      if (c == '\n') {
        ++line_;
        return true;
      }
      // The newline after a carriage return is left to run, which counts the line there. Counting
      // here too would put later error messages one line off.
      if (c == '\r') return true;
      std::string name;
      while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        name.push_back(static_cast<char>(c));
        c = in_.get();
      }
      c = skip_blanks(c);
      if (c == '$') c = in_.get();
      uint32_t value = 0;
      while (is_hex(c)) {
        // Only the low 32 bits survive when there are more than eight digits.
        value = value << 4 | hex_value(c);
        c = in_.get();
      }
      if (c < 0) return truncated();
      if (!add_symbol(name, value)) return false;
      // Another pair may follow. If only blanks remain, the next pass meets the line end and
      // returns.
      if (c == ' ' || c == '\t') continue;
      if (c == '\n') {
        ++line_;
        return true;
      }
      if (c == '\r') return true;
      return bad_character(c);
    }
  }

  // Appends at the tail, so the symbols keep their file order. The name is copied because the
  // caller's string dies with its loop pass.
  bool add_symbol(const std::string &name, uint32_t value) {
    auto *copy = static_cast<char *>(tarn_pool_alloc(d_, name.size() + 1));
    auto *symbol = static_cast<tarn_srec_symbol *>(tarn_pool_zalloc(d_, sizeof(tarn_srec_symbol)));
    if (!copy || !symbol) return false;
    memcpy(copy, name.c_str(), name.size() + 1);
    symbol->name = copy;
    symbol->value = value;
    if (data_->symbol_tail)
      data_->symbol_tail->next = symbol;
    else
      data_->symbols = symbol;
    data_->symbol_tail = symbol;
    ++data_->symbol_count;
    return true;
  }

  bool read_record(bool *finished) {
    // The "S" is already consumed, so one is subtracted. A section's file position must point at
    // the "S" itself, where decode_section starts reading.
    uint32_t where = in_.offset() - 1;
    char head[3];
    if (!in_.get_text(head, 3)) return false;
    // The casts in these three checks keep bytes above 0x7f positive for the message.
    if (!is_hex(head[1])) return bad_character(static_cast<unsigned char>(head[1]));
    if (!is_hex(head[2])) return bad_character(static_cast<unsigned char>(head[2]));
    if (head[0] < '0' || head[0] > '9') return bad_character(static_cast<unsigned char>(head[0]));
    unsigned type = unsigned(head[0] - '0');
    unsigned count = hex_byte(head + 1);
    // The count is one byte, at most 255, and each byte takes two digits, so the largest record
    // fits.
    char body[2 * 255];
    if (!in_.get_text(body, 2 * count)) return false;

    if (type == 0 || type == 5) {
      // Header and count records end the run, because decode_section accepts only types 1 to 3.
      building_ = nullptr;
      return true;
    }
    unsigned width = address_bytes[type];
    if (width == 0) return true;
    // The count covers the address and the checksum; one too small for
    // them is refused rather than read beyond.
    if (count < width + 1) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return false;
    }
    uint32_t address = 0;
    for (unsigned i = 0; i < width; ++i) address = address << 8 | hex_byte(body + 2 * i);
    // Types 7, 8 and 9 carry the start address and end the scan.
    if (type >= 7) {
      d_->start_address = address;
      *finished = true;
      return true;
    }
    // What remains after the address and checksum. A type 1 record with count 0x13 holds 19 - 2 -
    // 1 = 16 data bytes.
    uint32_t bytes = count - width - 1;
    // The record extends the section only if it begins exactly where the section ends: after 16
    // bytes at 0x100 the next address must be 0x110. A gap, an overlap or a step backwards starts
    // a new section.
    if (building_ && building_->vma + building_->raw_size == address) {
      building_->raw_size += bytes;
      return true;
    }
    return start_section(address, bytes, where);
  }

  // Names sections by position, ".sec1" first. The name is copied to the pool because a section
  // keeps only the pointer. Just the size and file position are recorded; the data is decoded when
  // asked for.
  bool start_section(uint32_t address, uint32_t bytes, uint32_t where) {
    char name[24];
    snprintf(name, sizeof name, ".sec%d", d_->section_count + 1);
    auto *copy = static_cast<char *>(tarn_pool_alloc(d_, strlen(name) + 1));
    if (!copy) return false;
    strcpy(copy, name);
    tarn_section *section = tarn_make_section(d_, copy);
    if (!section) return false;
    section->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC;
    section->vma = section->lma = address;
    section->raw_size = bytes;
    section->file_position = where;
    building_ = section;
    return true;
  }

  tarn_descriptor *d_;
  tarn_srec_data *data_;
  tarn_text_input in_;
  int line_ = 1;
  tarn_section *building_ = nullptr;
};

// Shared by both probes once the first bytes match. The whole file is scanned, so a bad record
// anywhere means no match, and the guard is told to keep the new state only after the scan
// succeeds.
const tarn_target_vector *scan_file(tarn_descriptor *d) {
  tarn_probe_guard guard;
  if (!guard.begin(d)) return nullptr;
  if (!make_srec_data(d)) return nullptr;
  uint32_t start = d->start_address;
  srec_scanner scanner(d, srec_data_of(d));
  if (!scanner.run()) {
    d->start_address = start;
    return nullptr;
  }
  guard.keep();
  d->symbol_count = srec_data_of(d)->symbol_count;
  if (d->symbol_count > 0) d->flags |= TARN_HAS_SYMBOLS;
  return d->target;
}

const tarn_target_vector *tarn_srec_probe(tarn_descriptor *d) {
  unsigned char first[4];
  if (!tarn_read_probe_bytes(d, first, sizeof first)) return nullptr;
  // A cheap test on the type and count digits. The type is only checked as a hex digit here;
  // read_record insists on 0 to 9.
  if (first[0] != 'S' || !is_hex(first[1]) || !is_hex(first[2]) || !is_hex(first[3])) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  return scan_file(d);
}

const tarn_target_vector *tarn_symbolsrec_probe(tarn_descriptor *d) {
  unsigned char first[2];
  if (!tarn_read_probe_bytes(d, first, sizeof first)) return nullptr;
  // The "$$" opens the symbol block that write_symbol_block produces.
  if (first[0] != '$' || first[1] != '$') {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  return scan_file(d);
}

bool tarn_srec_declare(tarn_descriptor *d) { return make_srec_data(d); }

// ---------------------------------------------------------------------------
// Section contents.

// Decodes the run of data records that starts at the section's file
// position. Nothing is stored beyond the section's size, whatever the file
// says now.
bool decode_section(tarn_descriptor *d, tarn_section *section, uint8_t *contents) {
  tarn_text_input in(d);
  if (!in.seek(section->file_position)) return false;
  uint32_t size = section->raw_size;
  uint32_t done = 0;
  // A full section ends there: what follows it (a comment line, say) is
  // not its business.
  while (done < size) {
    int c = in.get();
    // Line ends between records are skipped, so both "\n" and "\r\n" files decode.
    if (c == '\r' || c == '\n') continue;
    if (c < 0) {
      if (in.failed()) return false;
      break;
    }
    if (c != 'S') {
      TARN_ASSERT(false);
      break;
    }
    char head[3];
    if (!in.get_text(head, 3)) break;
    if (!is_hex(head[1]) || !is_hex(head[2])) break;
    // A character below "0" wraps to a huge unsigned number and is refused by the upper bound in
    // the next check.
    unsigned type = unsigned(head[0] - '0');
    if (type < 1 || type > 3) break;
    unsigned count = hex_byte(head + 1);
    unsigned width = address_bytes[type];
    char body[2 * 255];
    // The count is checked first, so that the subtraction giving the data length cannot wrap below
    // zero.
    if (count < width + 1 || !in.get_text(body, 2 * count)) break;
    uint32_t address = 0;
    for (unsigned i = 0; i < width; ++i) address = address << 8 | hex_byte(body + 2 * i);
    // Each record must continue exactly where the decoded bytes end, the same condition under
    // which the scan joined it to the section.
    if (address != section->vma + done) break;
    uint32_t bytes = count - width - 1;
    if (bytes > size - done) {
      TARN_ASSERT(false);
      bytes = size - done;
    }
    for (uint32_t i = 0; i < bytes; ++i)
      contents[done + i] = uint8_t(hex_byte(body + 2 * (width + i)));
    done += bytes;
  }
  TARN_ASSERT(done == size);
  return true;
}

bool tarn_srec_read_contents(tarn_descriptor *d, tarn_section *section, void *buffer,
                             uint32_t offset, uint32_t count) {
  // decode_section always decodes the section from its start; offset and count are left to the
  // shared helper.
  return tarn_read_decoded_contents(d, section, buffer, offset, count, decode_section);
}

// ---------------------------------------------------------------------------
// Writing.

bool tarn_srec_store_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                              uint32_t offset, uint32_t count) {
  // Sections that are not both allocated and loaded have no place in the file and are accepted
  // without effect. Leaving on a zero count also keeps the last address below from falling before
  // the first.
  if (count == 0 || !(section->flags & TARN_SEC_ALLOC) || !(section->flags & TARN_SEC_LOAD))
    return true;
  if (!tarn_text_addresses_fit(d, section, section->lma, offset, count)) return false;
  tarn_srec_data *data = srec_data_of(d);
  if (!tarn_keep_text_chunk(d, data->chunks, section->lma + offset, buffer, count)) return false;

  // The record type only grows, so that every data record of the file has
  // the same address width.
  uint64_t last = uint64_t(section->lma) + offset + count - 1;
  // An end at 0x12345 needs type 2 and one at 0x1000000 type 3. A later chunk ending at 0x20000
  // then keeps type 3, and one ending at or below 0xffff changes nothing. The sum is taken in 64
  // bits so that it cannot wrap.
  if (tarn_srec_force_s3 || last > 0xffffff || (last > 0xffff && data->type > 2))
    data->type = 3;
  else if (last > 0xffff)
    data->type = 2;
  return true;
}

bool write_text(tarn_descriptor *d, const std::string &text) {
  return tarn_io_write(text.data(), text.size(), d) == text.size();
}

// Types 1 to 3 and 7 to 9 carry an address of 2 to 4 bytes, type 0 one of
// 2 bytes.
bool write_record(tarn_descriptor *d, unsigned type, uint32_t address, const uint8_t *bytes,
                  uint32_t count) {
  // Type 0 has no width in the table, since the reader takes no address from it, so its two bytes
  // are given here.
  unsigned width = type == 0 ? 2 : address_bytes[type];
  // Must fit in one byte. write_header's limit of 40 and the clamp in write_srec_file see to that.
  unsigned length = width + count + 1;
  std::string line = "S";
  line.push_back(char('0' + type));
  tarn_put_hex_byte(line, length);
  unsigned sum = length;
  for (unsigned i = width; i-- > 0;) {
    unsigned byte = (address >> (8 * i)) & 0xff;
    tarn_put_hex_byte(line, byte);
    sum += byte;
  }
  for (uint32_t i = 0; i < count; ++i) {
    tarn_put_hex_byte(line, bytes[i]);
    sum += bytes[i];
  }
  // The complement of the low byte of the sum over length, address and data. Type 1 at address
  // 0x0010 with bytes 01 02 has length 5, sum 0x18 and checksum 0xe7.
  tarn_put_hex_byte(line, 255 - (sum & 0xff));
  line += "\r\n";
  return write_text(d, line);
}

// The records name the file the output becomes, its file name, not the
// temporary path it may be written under.
bool write_header(tarn_descriptor *d) {
  const char *name = d->file_name ? d->file_name : "";
  size_t length = strlen(name);
  if (length > 40) length = 40;
  return write_record(d, 0, 0, reinterpret_cast<const uint8_t *>(name), uint32_t(length));
}

// Writes what read_symbol_line reads back: each symbol line starts with blanks, and the "$$" lines
// around them pass as comments. Local labels and debugging symbols are left out.
bool write_symbol_block(tarn_descriptor *d) {
  std::string text = "$$ ";
  text += d->file_name ? d->file_name : "";
  text += "\r\n";
  for (int i = 0; i < d->symbol_count; ++i) {
    const tarn_symbol *symbol = d->symbols[i];
    if (!symbol || tarn_symbol_is_local_label(d, symbol) || (symbol->flags & TARN_SYM_DEBUGGING))
      continue;
    const tarn_section *section = symbol->section;
    uint32_t value = symbol->value;
    if (section) {
      const tarn_section *output = section->output_section ? section->output_section : section;
      // Turns a section-relative value into a load address: value 0x10 in a section at offset
      // 0x200 of an output section loaded at 0x8000 gives 0x8210. A section without an output
      // section counts as its own.
      value += output->lma + section->output_offset;
    }
    char digits[16];
    snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(value));
    const char *shown = digits;
    while (shown[0] == '0' && shown[1] != 0) ++shown;
    text += "  ";
    text += symbol->name ? symbol->name : "";
    text += " $";
    text += shown;
    text += "\r\n";
  }
  text += "$$ \r\n";
  return write_text(d, text);
}

bool write_srec_file(tarn_descriptor *d, bool with_symbols) {
  tarn_srec_data *data = srec_data_of(d);
  // With no symbols the block is left out, and the file starts with the type 0 record as a plain
  // one does.
  if (with_symbols && d->symbol_count > 0 && d->symbols && !write_symbol_block(d)) return false;
  if (!write_header(d)) return false;

  // A length of zero would make every piece empty and the loop below endless.
  if (tarn_srec_record_length == 0) tarn_srec_record_length = 1;
  // The length byte covers type + 1 address bytes, the data and the checksum, and may not exceed
  // 255. Type 3 leaves 255 - 4 - 1 = 250 bytes for data.
  if (tarn_srec_record_length > 253 - data->type) tarn_srec_record_length = 253 - data->type;
  unsigned octets = tarn_octets_per_unit(d);
  if (octets == 0) octets = 1;
  for (const tarn_text_chunk *chunk = data->chunks.head; chunk; chunk = chunk->next) {
    for (uint32_t done = 0; done < chunk->size;) {
      uint32_t piece = chunk->size - done;
      if (piece > tarn_srec_record_length) piece = tarn_srec_record_length;
      if (!write_record(d, data->type, chunk->where + done / octets, chunk->data + done, piece))
        return false;
      done += piece;
    }
  }
  // The termination type pairs with the data type, 1 with 9, 2 with 8 and 3 with 7, so both have
  // the same address width.
  return write_record(d, 10 - data->type, d->start_address, nullptr, 0);
}

bool tarn_srec_write(tarn_descriptor *d) { return write_srec_file(d, false); }
bool tarn_symbolsrec_write(tarn_descriptor *d) { return write_srec_file(d, true); }

// ---------------------------------------------------------------------------
// Symbols and architecture.

long tarn_srec_symtab_upper_bound(tarn_descriptor *d) {
  // One slot more than the symbols, for the null that ends the array.
  return long(d->symbol_count + 1) * long(sizeof(tarn_symbol *));
}

// Fills the caller's array, which needs room for count + 1 pointers. Returns the count, or -1 when
// memory runs out.
long tarn_srec_symbol_array(tarn_descriptor *d, tarn_symbol **array) {
  tarn_srec_data *data = srec_data_of(d);
  int count = data ? data->symbol_count : 0;
  if (count > 0 && !data->canonical) {
    auto *symbols =
        static_cast<tarn_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_symbol) * size_t(count)));
    if (!symbols) return -1;
    int i = 0;
    for (const tarn_srec_symbol *s = data->symbols; s && i < count; s = s->next, ++i) {
      symbols[i].owner = d;
      symbols[i].name = s->name;
      symbols[i].value = s->value;
      symbols[i].flags = TARN_SYM_GLOBAL;
      // The file gives plain addresses tied to no section, so each symbol is absolute and its
      // value is the address.
      symbols[i].section = &tarn_absolute_section;
    }
    data->canonical = symbols;
  }
  for (int i = 0; i < count; ++i) array[i] = &data->canonical[i];
  array[count] = nullptr;
  return count;
}

void tarn_srec_show_symbol(tarn_descriptor *d, FILE *stream, tarn_symbol *symbol,
                           tarn_print_symbol_style style) {
  if (style == TARN_PRINT_SYMBOL_NAME) {
    fprintf(stream, "%s", symbol->name);
    return;
  }
  tarn_print_symbol_value_and_flags(d, stream, symbol);
  // The padding of five columns matches "*ABS*", the section of symbols read from these files.
  fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "", symbol->name);
}

// S-records name no architecture, so unknown is accepted directly; others go through the generic
// check.
bool tarn_srec_choose_arch(tarn_descriptor *d, tarn_architecture arch, unsigned mach) {
  if (arch == TARN_ARCH_UNKNOWN) {
    d->arch_info = &tarn_unknown_arch;
    return true;
  }
  return tarn_generic_set_arch_mach(d, arch, mach);
}

// Builds both vectors, which differ only in name, probe and writer. Archives can be declared and
// written through the shared archive code, but are not recognised by these probes.
constexpr tarn_target_vector srec_vector(const char *name, tarn_probe_fn probe,
                                         tarn_descriptor_fn write) {
  return {
      .name = name,
      .flavour = TARN_FLAVOUR_SREC,
      .byte_order = TARN_ENDIAN_UNKNOWN,
      .header_byte_order = TARN_ENDIAN_UNKNOWN,
      .object_flags = 0x1bf,
      .section_flags = 0x2e7,
      .probe_format = {_tarn_not_this_format, probe, _tarn_not_this_format, _tarn_not_this_format},
      .declare_format = {_tarn_invalid_false, tarn_srec_declare, tarn_archive_declare,
                         _tarn_invalid_false},
      .write_file_contents = {_tarn_invalid_false, write, tarn_archive_write, _tarn_invalid_false},
      .get_section_contents = tarn_srec_read_contents,
      .stat_member = tarn_archive_member_stat,
      .symtab_upper_bound = tarn_srec_symtab_upper_bound,
      .canonicalize_symtab = tarn_srec_symbol_array,
      .print_symbol = tarn_srec_show_symbol,
      .set_arch_mach = tarn_srec_choose_arch,
      .set_section_contents = tarn_srec_store_contents,
      TARN_GENERIC_LINK_SLOTS};
}

}  // namespace

// A const object at namespace scope is local to its source file by default; extern makes it
// visible to others.
extern const tarn_target_vector tarn_srec_vec =
    srec_vector("srec", tarn_srec_probe, tarn_srec_write);
extern const tarn_target_vector tarn_symbolsrec_vec =
    srec_vector("symbolsrec", tarn_symbolsrec_probe, tarn_symbolsrec_write);
