// The XCOFF final link.
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/xcofflink.h"

int xcoff_header_size(tarn_descriptor *d, bool) {
  const xcoff_backend &backend = coff_backend(d);
  xcoff_object_record *r = xcoff_record(d);
  bool full = r && r->full_aux_header;
  return int(backend.file_header_size + (full ? backend.aux_header_size : backend.small_aux_header_size) +
             backend.section_header_size * unsigned(d->section_count));
}

bool _tarn_xcoff_tarn_final_link(tarn_descriptor *, tarn_link_info *) {
  tarn_record_error(TARN_ERR_INVALID_OPERATION);
  return false;
}
