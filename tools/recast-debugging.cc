/*
 * Carries debugging information through a copy. The reader turns the input's information into a
 * model that the caller owns, and the writer picks the format by the output's flavour: IEEE has
 * its own emitter, while COFF and ELF get stabs, built in memory and stored in two new sections. A
 * failed reading only sets a flag in the shared recast state; a failed writing returns false.
 */
#include "tools/recast-debugging.h"

#include <cstdlib>

#include "tarn/tarn.h"
#include "tools/debug/ieee-writer.h"
#include "tools/debug/read-debug.h"
#include "tools/debug/stabs-writer.h"
#include "tools/recast.h"
#include "tools/tool-helpers.h"
#include "util/intl.h"

namespace {

constexpr uint32_t debugging_section_flags =
    TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY | TARN_SEC_DEBUGGING;

struct free_block {
  void operator()(unsigned char *block) const { free(block); }
};
using owned_block = std::unique_ptr<unsigned char, free_block>;

// Creates, sizes and flags the section in that order. A failure at any of the three steps gives
// one message and null, so callers only test the pointer.
tarn_section *make_debugging_section(tarn_descriptor *output, const char *name, uint32_t size,
                                     unsigned alignment_power) {
  tarn_section *section = tarn_make_section(output, name);
  if (!section || !tarn_set_section_size(output, section, size) ||
      !tarn_set_section_flags(output, section, debugging_section_flags)) {
    tool_error(_("%s: can't create debugging section: %s"), tarn_file_display_name(output),
               tarn_error_text(tarn_last_error()));
    return nullptr;
  }
  section->alignment_power = alignment_power;
  return section;
}

// The file the output becomes: an archive's member is written under a
// temporary directory.
const char *final_name(tarn_descriptor *output) {
  return recast.output_final_name ? recast.output_final_name : output->file_name;
}

bool write_stabs(tarn_descriptor *output, debug_handle *model) {
  const char *file_name = final_name(output);
  unsigned char *entries, *strings;
  uint32_t entries_size, strings_size;
  if (!emit_stabs_debugging_info(output, file_name, model, &entries, &entries_size, &strings,
                                 &strings_size))
    return false;
  // The emitter hands over two heap blocks. Owning them from here on frees both at each return
  // below, whether the sections were written or not.
  owned_block entries_block(entries), strings_block(strings);
  tarn_section *stab = make_debugging_section(output, ".stab", entries_size, 2);
  if (!stab) return false;
  tarn_section *stabstr = make_debugging_section(output, ".stabstr", strings_size, 0);
  if (!stabstr) return false;
  if (!tarn_set_section_contents(output, stab, entries, 0, entries_size) ||
      !tarn_set_section_contents(output, stabstr, strings, 0, strings_size)) {
    tool_error(_("%s: can't set debugging section contents: %s"), tarn_file_display_name(output),
               tarn_error_text(tarn_last_error()));
    return false;
  }
  return true;
}

}  // namespace

debug_model read_debugging_info(tarn_descriptor *input, tarn_symbol **symbols, long count) {
  debug_read_result result;
  debug_model model(load_debugging_info(input, symbols, count, &result));
  // The result is tested apart from the model, because an input with nothing to read is no failure
  // and must not set the flag.
  if (result == DEBUG_READ_FAILED) recast.debugging_failed = true;
  return model;
}

bool write_debugging_info(tarn_descriptor *output, debug_handle *model) {
  switch (output->target->flavour) {
    case TARN_FLAVOUR_IEEE: return emit_ieee_debugging_info(output, final_name(output), model);
    case TARN_FLAVOUR_COFF:
    case TARN_FLAVOUR_ELF: return write_stabs(output, model);
    default:
      tool_error(_("%s: don't know how to write debugging information for %s"),
                 tarn_file_display_name(output), output->target->name);
      return false;
  }
}
