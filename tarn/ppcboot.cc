// The PowerPC boot image: a 1024-byte little-endian boot header (a PC
// compatibility area, a partition table and the image's entry and length)
// followed by the big-endian image, read as one section. Output places the
// contents by address and writes no header.
#include <libintl.h>

#include <cstdio>
#include <cstring>

#include "tarn/archive.h"
#include "tarn/binary.h"
#include "tarn/reader.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "tarn/linker.h"

namespace {

// Bytes before this offset are header and bytes from it on are contents, so the same constant
// sizes the saved copy, the probe's minimum file size and the shift added to section offsets when
// reading.
constexpr uint32_t HEADER_SIZE = 1024;
constexpr size_t COMPATIBILITY_AREA = 446;
// The table starts where the compatibility area stops, and its four 16-byte entries end at 446 + 4
// * 16 = 510, exactly where the signature begins. A change to one of these numbers has to keep
// that chain intact.
constexpr size_t PARTITION_TABLE = 446;
constexpr size_t PARTITION_ENTRY_SIZE = 16;
constexpr int PARTITION_COUNT = 4;
constexpr size_t SIGNATURE = 510;
// Byte 4 of the first partition entry, 446 + 4, which the probe tests together with the signature.
constexpr size_t FIRST_END_INDICATOR = 450;
constexpr size_t ENTRY_OFFSET = 512;
constexpr size_t LOAD_LENGTH = 516;
constexpr size_t FLAGS = 520;
constexpr size_t OS_ID = 521;
constexpr size_t PARTITION_NAME = 522;
constexpr size_t PARTITION_NAME_SIZE = 32;

// Lives in the descriptor's pool. The header is kept as raw file bytes and decoded only when
// printed; section stays null on a descriptor that was declared for output instead of probed.
struct tarn_ppcboot_data {
  unsigned char header[HEADER_SIZE];
  tarn_section *section;
};

tarn_ppcboot_data *ppcboot_data_of(const tarn_descriptor *d) {
  return static_cast<tarn_ppcboot_data *>(d->private_data);
}

// Expects a full HEADER_SIZE buffer. A single nonzero byte in the first 446 rejects the header
// before the signature is looked at.
bool is_boot_header(const unsigned char *header) {
  for (size_t i = 0; i < COMPATIBILITY_AREA; ++i)
    if (header[i] != 0) return false;
  return header[SIGNATURE] == 0x55 && header[SIGNATURE + 1] == 0xaa &&
         header[FIRST_END_INDICATOR] == 0x41;
}

// Recognises the image and builds its single section. The private data is attached only after the
// allocation and the section have both succeeded, so a failure on the way leaves d->private_data
// as it was.
const tarn_target_vector *tarn_ppcboot_probe(tarn_descriptor *d) {
  if (d->target_defaulted) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  long size;
  if (!tarn_image_file_size(d, &size)) return nullptr;
  // A file of exactly 1024 bytes is accepted and gets a section of size 0.
  if (size < long(HEADER_SIZE)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  unsigned char header[HEADER_SIZE];
  if (tarn_io_read(header, sizeof header, d) != sizeof header) {
    // A short read means the file is of another format, but a system call error is kept so that
    // the real I/O failure is what gets reported.
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (!is_boot_header(header)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  auto *data = static_cast<tarn_ppcboot_data *>(tarn_pool_zalloc(d, sizeof(tarn_ppcboot_data)));
  if (!data) return nullptr;
  tarn_section *section = tarn_make_section(d, ".data");
  if (!section) return nullptr;
  // Must agree with the 3 in tarn_ppcboot_symtab_upper_bound, which sizes the caller's array.
  d->symbol_count = 3;
  section->flags =
      TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_DATA | TARN_SEC_CODE | TARN_SEC_HAS_CONTENTS;
  // What follows the header is contents: a 5120-byte file gives 5120 - 1024 = 4096 bytes, starting
  // at file position 1024.
  section->raw_size = uint32_t(size - long(HEADER_SIZE));
  section->file_position = HEADER_SIZE;
  memcpy(data->header, header, sizeof header);
  data->section = section;
  d->private_data = data;
  // A failed lookup is tolerated: the image is still recognised and the descriptor keeps the
  // architecture it had.
  if (const tarn_arch_info *powerpc = tarn_lookup_arch(TARN_ARCH_POWERPC, 0))
    tarn_set_arch_info(d, powerpc);
  return d->target;
}

bool tarn_ppcboot_declare(tarn_descriptor *d) {
  if (!d->private_data) d->private_data = tarn_pool_zalloc(d, sizeof(tarn_ppcboot_data));
  return true;
}

// An unknown architecture is taken as PowerPC before the check, so leaving it unspecified works
// while naming a different one fails.
bool tarn_ppcboot_choose_arch(tarn_descriptor *d, tarn_architecture arch, unsigned mach) {
  if (arch == TARN_ARCH_UNKNOWN) arch = TARN_ARCH_POWERPC;
  if (arch != TARN_ARCH_POWERPC) return false;
  return tarn_generic_set_arch_mach(d, arch, mach);
}

// Section offsets count from the end of the header, so offset 16 is read at file position 1040.
// The section argument is ignored because the probe makes just one. A short read counts as
// failure.
bool tarn_ppcboot_read_contents(tarn_descriptor *d, tarn_section *, void *buffer, uint32_t offset,
                                uint32_t count) {
  if (tarn_io_seek(d, long(offset) + long(HEADER_SIZE), SEEK_SET) != 0) return false;
  return tarn_io_read(buffer, count, d) == count;
}

long tarn_ppcboot_symtab_upper_bound(tarn_descriptor *) {
  return (3 + 1) * long(sizeof(tarn_symbol *));
}

// Without private data a null section is handed on, as it also is for a declared descriptor.
long tarn_ppcboot_symbol_array(tarn_descriptor *d, tarn_symbol **array) {
  tarn_ppcboot_data *data = ppcboot_data_of(d);
  return tarn_image_symbol_array(d, data ? data->section : nullptr, "_ppcboot_%s_%s", array);
}

bool tarn_ppcboot_store_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                                 uint32_t offset, uint32_t count) {
  // The first store fixes the layout for the whole output: the lowest vma goes to file position 0
  // and the other sections follow at their distance from it. With vmas 0x1000 and 0x1800 the
  // positions are 0 and 0x800. Addresses must therefore be final before the first store, as later
  // changes are not picked up.
  if (!d->output_begun) {
    bool found = false;
    uint32_t low = 0;
    for (const tarn_section *s = d->sections; s; s = s->next) {
      // The found flag lets the first section set low; comparing against the initial 0 alone would
      // keep low at 0 for any set of addresses.
      if (!found || s->vma < low) low = s->vma;
      found = true;
    }
    for (tarn_section *s = d->sections; s; s = s->next) s->file_position = s->vma - low;
    d->output_begun = true;
  }
  return _tarn_generic_set_section_contents(d, section, buffer, offset, count);
}

int tarn_ppcboot_header_size(tarn_descriptor *, bool) { return int(HEADER_SIZE); }

bool tarn_ppcboot_print_header(tarn_descriptor *d, FILE *stream) {
  tarn_ppcboot_data *data = ppcboot_data_of(d);
  if (!data) return true;
  // The false selects little-endian decoding, since the header's byte order differs from that of
  // the big-endian contents.
  tarn_reader header(data->header, sizeof data->header, false);
  auto get_signed = [&](size_t offset) {
    int32_t value = 0;
    header.get_s32(offset, value);
    return long(value);
  };
  auto get_byte = [&](size_t offset) {
    uint8_t value = 0;
    header.get_u8(offset, value);
    return unsigned(value);
  };

  fputs(dgettext("tarn", "\nppcboot header:\n"), stream);
  long entry = get_signed(ENTRY_OFFSET);
  long length = get_signed(LOAD_LENGTH);
  fprintf(stream, dgettext("tarn", "Entry offset        = 0x%.8lx (%ld)\n"), entry, entry);
  fprintf(stream, dgettext("tarn", "Length              = 0x%.8lx (%ld)\n"), length, length);
  if (get_byte(FLAGS) != 0)
    fprintf(stream, dgettext("tarn", "Flag field          = 0x%.2x\n"), get_byte(FLAGS));
  if (get_byte(OS_ID) != 0) fprintf(stream, "OS_ID               = 0x%.2x\n", get_byte(OS_ID));
  // One byte more than the field and zeroed, so a name that fills all 32 bytes is still terminated
  // for the %s below.
  char name[PARTITION_NAME_SIZE + 1] = {};
  header.get_bytes(PARTITION_NAME, name, PARTITION_NAME_SIZE);
  fprintf(stream, dgettext("tarn", "Partition name      = \"%s\"\n"), name);

  for (int i = 0; i < PARTITION_COUNT; ++i) {
    size_t entry_at = PARTITION_TABLE + PARTITION_ENTRY_SIZE * size_t(i);
    // An entry counts as empty only when its 16 bytes are all zero. Skipped entries keep their
    // index, so the printed numbers match the slots in the table.
    bool empty = true;
    for (size_t b = 0; b < PARTITION_ENTRY_SIZE; ++b) empty = empty && get_byte(entry_at + b) == 0;
    if (empty) continue;
    auto at = [&](size_t b) { return get_byte(entry_at + b); };
    long sector = get_signed(entry_at + 8);
    long count = get_signed(entry_at + 12);
    fprintf(stream,
            dgettext("tarn", "\nPartition[%d] start  = { 0x%.2x, 0x%.2x, 0x%.2x, 0x%.2x }\n"), i,
            at(0), at(1), at(2), at(3));
    fprintf(stream, dgettext("tarn", "Partition[%d] end    = { 0x%.2x, 0x%.2x, 0x%.2x, 0x%.2x }\n"),
            i, at(4), at(5), at(6), at(7));
    fprintf(stream, dgettext("tarn", "Partition[%d] sector = 0x%.8lx (%ld)\n"), i, sector, sector);
    fprintf(stream, dgettext("tarn", "Partition[%d] length = 0x%.8lx (%ld)\n"), i, count, count);
  }
  fputs("\n", stream);
  return true;
}

}  // namespace

// The probe, declare and write tables use the same slot for this format, and the other slots
// refuse. The write slot has nothing left to do because tarn_ppcboot_store_contents has already
// placed the bytes.
extern const tarn_target_vector tarn_ppcboot_vec = {
    .name = "ppcboot",
    .flavour = TARN_FLAVOUR_UNKNOWN,
    .byte_order = TARN_ENDIAN_BIG,
    .header_byte_order = TARN_ENDIAN_LITTLE,
    .object_flags = 0x2,
    .section_flags = 0x2f3,
    .header_get64 = tarn_get_le64,
    .header_get_signed64 = tarn_get_le_signed64,
    .header_put64 = tarn_put_le64,
    .header_get32 = tarn_get_le32,
    .header_get_signed32 = tarn_get_le_signed32,
    .header_put32 = tarn_put_le32,
    .header_get16 = tarn_get_le16,
    .header_get_signed16 = tarn_get_le_signed16,
    .header_put16 = tarn_put_le16,
    .probe_format = {_tarn_not_this_format, tarn_ppcboot_probe, _tarn_not_this_format,
                     _tarn_not_this_format},
    .declare_format = {_tarn_invalid_false, tarn_ppcboot_declare, _tarn_invalid_false,
                       _tarn_invalid_false},
    .write_file_contents = {_tarn_invalid_false, _tarn_always_true, _tarn_invalid_false,
                            _tarn_invalid_false},
    .get_section_contents = tarn_ppcboot_read_contents,
    .print_private_descriptor_data = tarn_ppcboot_print_header,
    .stat_member = tarn_archive_member_stat,
    .symtab_upper_bound = tarn_ppcboot_symtab_upper_bound,
    .canonicalize_symtab = tarn_ppcboot_symbol_array,
    .set_arch_mach = tarn_ppcboot_choose_arch,
    .set_section_contents = tarn_ppcboot_store_contents,
    .header_size = tarn_ppcboot_header_size,
    TARN_GENERIC_LINK_SLOTS,
};
