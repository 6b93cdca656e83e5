// The XCOFF vectors for RS/6000 ("aixcoff-rs6000", in the target list) and
// PowerPC ("xcoff-powermac", built but never selectable). For now they
// carry their describing words and recognizers that tell XCOFF objects and
// AIX archives from every other file; the XCOFF reader, writer and linker
// fill the remaining slots.
#include <cstring>

#include "tarn/archive.h"
#include "tarn/error.h"
#include "tarn/reader.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "tarn/xcoff-archive.h"

namespace {

// What the recognizers need of the XCOFF back-end record.
struct xcoff_backend {
  unsigned aux_header_size;  // the full form
  unsigned file_magic;
  tarn_architecture default_arch;
  unsigned default_mach;
};

constexpr xcoff_backend rs6000_backend = {72, 0x1df, TARN_ARCH_RS6000, TARN_MACH_RS6K};
constexpr xcoff_backend powermac_backend = {72, 0x1df, TARN_ARCH_POWERPC, TARN_MACH_PPC};

constexpr size_t FILE_HEADER_SIZE = 20;

constexpr unsigned accepted_magics[] = {0x1df, 0x1d8, 0x1dd};

// Reads the first bytes of a probe. A file too short to hold them is simply
// not of this format, so that recognition goes on to the later vectors; a
// failing system call ends it with its own error.
bool read_probe_header(tarn_descriptor *descriptor, void *buffer, size_t size) {
  if (tarn_io_read(buffer, size, descriptor) == size) return true;
  if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return false;
}

const xcoff_backend &backend_of(const tarn_descriptor *descriptor) {
  return *static_cast<const xcoff_backend *>(descriptor->target->back_end);
}

bool is_xcoff_magic(unsigned magic) {
  for (unsigned accepted : accepted_magics)
    if (magic == accepted) return true;
  return false;
}

const tarn_target_vector *xcoff_probe_object(tarn_descriptor *descriptor) {
  const xcoff_backend &backend = backend_of(descriptor);
  unsigned char header[FILE_HEADER_SIZE];
  if (!read_probe_header(descriptor, header, sizeof header)) return nullptr;
  tarn_reader reader(header, sizeof header, true);
  uint16_t magic = 0;
  uint16_t aux_size = 0;
  reader.get_u16(0, magic);
  reader.get_u16(16, aux_size);
  if (!is_xcoff_magic(magic) || aux_size > backend.aux_header_size) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  // An XCOFF object, but its sections and symbols cannot be read yet.
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return nullptr;
}

bool xcoff_no_local_labels(tarn_descriptor *, const char *) { return false; }

constexpr tarn_target_vector xcoff_vector(const char *name, const xcoff_backend *backend) {
  tarn_target_vector v{.name = name,
          .flavour = TARN_FLAVOUR_XCOFF,
          .byte_order = TARN_ENDIAN_BIG,
          .header_byte_order = TARN_ENDIAN_BIG,
          .object_flags = 0xff,
          .section_flags = 0x267,
          .archive_pad_char = '/',
          .archive_name_max = 15,
          .probe_format = {_tarn_not_this_format, xcoff_probe_object, _tarn_not_this_format,
                           _tarn_not_this_format},
          .is_local_label = xcoff_no_local_labels,
          .other_endian_vector = nullptr,
          .back_end = backend};
  xcoff_set_archive_slots(v);
  return v;
}

}  // namespace

extern const tarn_target_vector tarn_aixcoff_rs6000_vec =
    xcoff_vector("aixcoff-rs6000", &rs6000_backend);
extern const tarn_target_vector tarn_xcoff_powermac_vec =
    xcoff_vector("xcoff-powermac", &powermac_backend);
