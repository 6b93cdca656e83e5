#include "tools/recast.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "tarn/elf.h"
#include "tarn/tarn.h"
#include "tools/recast-debugging.h"
#include "tools/tool-helpers.h"
#include "util/alloc.h"
#include "util/concat.h"
#include "util/intl.h"
#include "util/path.h"

copy_options recast;

namespace {

constexpr uint32_t max_gap_buffer = 8192;

struct free_deleter {
  void operator()(unsigned char *block) const { free(block); }
};
using byte_buffer = std::unique_ptr<unsigned char[], free_deleter>;

// The per-object state: freed when the next object begins.
struct object_state {
  std::vector<tarn_symbol *> input_symbols;
  std::vector<tarn_symbol *> output_symbols;
  std::unordered_set<const tarn_symbol *> kept_by_relocs;
  std::unordered_set<const tarn_symbol *> group_signatures;  // of the groups kept
  std::vector<std::string> names;  // new symbol names the output table points at
  std::vector<tarn_section *> sorted_sections;
  std::vector<uint32_t> gaps;
  uint32_t largest_gap = 0;
  debug_model debugging;  // read from the input under --debugging

  void clear() { *this = object_state(); }
};

object_state current;

bool symbol_list_has(const symbol_list_node *list, const char *name) {
  for (; list; list = list->next)
    if (strcmp(list->name, name) == 0) return true;
  return false;
}

section_rename_node *find_rename(const char *name) {
  for (section_rename_node *r = recast.section_renames; r; r = r->next)
    if (strcmp(r->old_name, name) == 0) return r;
  return nullptr;
}

bool strips_debugging() {
  return recast.strip == STRIP_DEBUG || recast.strip == STRIP_UNNEEDED ||
         recast.strip == STRIP_ALL || recast.discard == LOCALS_ALL || recast.convert_debugging;
}

bool is_stripped_debug_section(const tarn_section *section) {
  return (section->flags & TARN_SEC_DEBUGGING) && strips_debugging();
}

// Whether the options keep the section out of the output.
bool is_removed_section(const tarn_section *section) {
  if (is_stripped_debug_section(section)) return true;
  section_option_record *record = section_option_find(section->name, false);
  if (recast.sections_removed && record && record->remove) return true;
  if (recast.sections_copied && !(record && record->copy)) return true;
  return false;
}

// The members of a section group and the index of its signature symbol;
// no members for a section that is no group.
std::vector<tarn_section *> group_members(tarn_descriptor *input, const tarn_section *group,
                                          uint32_t *signature_index) {
  std::vector<tarn_section *> members(size_t(input->section_count));
  long count = tarn_elf_group_members(input, group, members.data(), signature_index);
  members.resize(count > 0 ? size_t(count) : 0);
  return members;
}

// A group whose members are all removed goes with them: an empty group
// would still claim its signature in a link.
bool group_loses_all_members(tarn_section *group) {
  if (!(group->flags & TARN_SEC_GROUP)) return false;
  uint32_t signature;
  std::vector<tarn_section *> members = group_members(group->owner, group, &signature);
  return !members.empty() && std::all_of(members.begin(), members.end(), is_removed_section);
}

// A kept group needs its signature symbol: without it readers and linkers
// cannot tell which groups are the same, whatever the strip level says.
void note_group_signatures(tarn_descriptor *input) {
  for (tarn_section *isec = input->sections; isec; isec = isec->next) {
    if (!isec->output_section || !(isec->flags & TARN_SEC_GROUP)) continue;
    uint32_t k = 0;
    group_members(input, isec, &k);
    // The table holds every symbol but the null one, in file order.
    if (k == 0 || k >= current.input_symbols.size()) continue;
    if (tarn_symbol *signature = current.input_symbols[k - 1])
      current.group_signatures.insert(signature);
  }
}

void fail_on(const char *name) {
  report_tarn_error(name);
  recast.status = 1;
}

void fail_on_output(const tarn_descriptor *output) { fail_on(tarn_file_display_name(output)); }

// --- sections ---------------------------------------------------------------

uint32_t selected_size(uint32_t size) {
  if (recast.copy_byte < 0) return size;
  auto n = static_cast<uint32_t>(recast.interleave);
  return size / n + (size % n > static_cast<uint32_t>(recast.copy_byte) ? 1 : 0);
}

uint32_t changed_address(uint32_t address, address_change_kind kind, uint32_t value) {
  switch (kind) {
    case CHANGE_MODIFY: return address + value;
    case CHANGE_SET: return value;
    default: return address + recast.change_section_address;
  }
}

void prepare_output_section(tarn_descriptor *input, tarn_section *isec, tarn_descriptor *output) {
  if (is_stripped_debug_section(isec)) return;
  section_option_record *record = section_option_find(isec->name, false);
  if (record) record->used = true;
  if (recast.sections_removed && record && record->remove) return;
  if (recast.sections_copied && !(record && record->copy)) return;
  if (group_loses_all_members(isec)) return;

  const char *name = isec->name;
  uint32_t flags = isec->flags;
  if (section_rename_node *rename = find_rename(name)) {
    name = rename->new_name;
    if (rename->flags != -1)
      flags = static_cast<uint32_t>(rename->flags) |
              (isec->flags & (TARN_SEC_HAS_CONTENTS | TARN_SEC_RELOC));
  }
  const char *prefix = recast.alloc_section_prefix && (isec->flags & TARN_SEC_ALLOC)
                           ? recast.alloc_section_prefix
                           : recast.section_prefix;
  if (prefix) {
    // The output section keeps its name as long as the output lives.
    std::string joined = std::string(prefix) + name;
    auto *copy = static_cast<char *>(tarn_pool_alloc(output, joined.size() + 1));
    if (!copy) {
      recast.status = 1;
      return;
    }
    memcpy(copy, joined.c_str(), joined.size() + 1);
    name = copy;
  }

  auto failed = [&](const char *stage) {
    tool_error(_("%s: section `%s': error in %s: %s"), tarn_file_display_name(input), isec->name,
               _(stage), tarn_error_text(tarn_last_error()));
    recast.status = 1;
  };
  tarn_section *osec = tarn_make_section_always(output, name);
  if (!osec) return failed(N_("making"));
  if (!tarn_set_section_size(output, osec, selected_size(tarn_section_size(isec))))
    return failed(N_("size"));

  uint32_t vma = changed_address(isec->vma, record ? record->change_vma : CHANGE_IGNORE,
                                 record ? record->vma_value : 0);
  osec->vma = vma;
  osec->lma = vma;
  osec->state |= TARN_SEC_STATE_ADDRESS_GIVEN;
  osec->lma = changed_address(isec->lma, record ? record->change_lma : CHANGE_IGNORE,
                              record ? record->lma_value : 0);
  osec->alignment_power = isec->alignment_power;

  if (record && record->set_flags)
    flags = record->flags | (isec->flags & (TARN_SEC_HAS_CONTENTS | TARN_SEC_RELOC));
  if (!tarn_set_section_flags(output, osec, flags)) return failed(N_("flags"));
  osec->entry_size = isec->entry_size;
  isec->output_section = osec;
  isec->output_offset = 0;
  if (!input->target->copy_private_section_data(input, isec, output, osec))
    return failed(N_("private data"));
}

bool add_sections(tarn_descriptor *output) {
  for (added_section_node *added = recast.added_sections; added; added = added->next) {
    added->output_section = tarn_make_section(output, added->name);
    tarn_section *osec = added->output_section;
    if (!osec) {
      tool_error(_("can't create section `%s': %s"), added->name,
                 tarn_error_text(tarn_last_error()));
      recast.status = 1;
      return false;
    }
    if (!tarn_set_section_size(output, osec, added->size)) {
      fail_on_output(output);
      return false;
    }
    section_option_record *record = section_option_find(added->name, false);
    if (record) record->used = true;
    uint32_t flags = record && record->set_flags
                         ? record->flags | TARN_SEC_HAS_CONTENTS
                         : TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY | TARN_SEC_DATA;
    if (!tarn_set_section_flags(output, osec, flags)) {
      fail_on_output(output);
      return false;
    }
    if (record) {
      if (record->change_vma != CHANGE_IGNORE) {
        osec->vma = osec->lma = record->vma_value;
        osec->state |= TARN_SEC_STATE_ADDRESS_GIVEN;
      }
      if (record->change_lma != CHANGE_IGNORE) osec->lma = record->lma_value;
    }
  }
  return true;
}

bool loads_contents(const tarn_section *section) {
  return (section->flags & TARN_SEC_HAS_CONTENTS) && (section->flags & TARN_SEC_LOAD);
}

void sort_output_sections(tarn_descriptor *output) {
  current.sorted_sections.clear();
  for (tarn_section *s = output->sections; s; s = s->next) current.sorted_sections.push_back(s);
  std::sort(current.sorted_sections.begin(), current.sorted_sections.end(),
            [](const tarn_section *a, const tarn_section *b) {
              bool a_loads = loads_contents(a), b_loads = loads_contents(b);
              if (a_loads != b_loads) return !a_loads;
              if (a->lma != b->lma) return a->lma < b->lma;
              return tarn_section_size(a) < tarn_section_size(b);
            });
  current.gaps.assign(current.sorted_sections.size(), 0);
}

void fill_gaps_and_pad(tarn_descriptor *output) {
  sort_output_sections(output);
  std::vector<tarn_section *> &sorted = current.sorted_sections;
  if (sorted.empty()) return;
  if (recast.gap_fill_set) {
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      tarn_section *s = sorted[i];
      if (!loads_contents(s)) continue;
      uint32_t size = tarn_section_size(s);
      uint32_t next_lma = sorted[i + 1]->lma;
      if (s->lma + size >= next_lma) continue;
      uint32_t gap = next_lma - (s->lma + size);
      if (!tarn_set_section_size(output, s, size + gap)) {
        tool_error(_("Can't fill gap after %s: %s"), s->name, tarn_error_text(tarn_last_error()));
        recast.status = 1;
        break;
      }
      current.gaps[i] = gap;
      current.largest_gap = std::max(current.largest_gap, gap);
    }
  }
  if (recast.pad_to_set) {
    tarn_section *last = sorted.back();
    uint32_t size = tarn_section_size(last);
    if (last->lma + size < recast.pad_to) {
      if (!tarn_set_section_size(output, last, recast.pad_to - last->lma)) {
        tool_error(_("Can't add padding to %s: %s"), last->name,
                   tarn_error_text(tarn_last_error()));
        recast.status = 1;
      } else {
        uint32_t gap = recast.pad_to - (last->lma + size);
        current.gaps.back() = gap;
        current.largest_gap = std::max(current.largest_gap, gap);
      }
    }
  }
}

bool write_gap_fill(tarn_descriptor *output) {
  uint32_t buffer_size = std::min(current.largest_gap, max_gap_buffer);
  std::vector<unsigned char> fill(buffer_size, recast.gap_fill);
  for (size_t i = 0; i < current.sorted_sections.size(); ++i) {
    uint32_t gap = current.gaps[i];
    if (gap == 0) continue;
    tarn_section *s = current.sorted_sections[i];
    uint32_t size = tarn_section_size(s);
    for (uint32_t offset = size - gap; offset < size;) {
      uint32_t piece = std::min(size - offset, buffer_size);
      if (!tarn_set_section_contents(output, s, fill.data(), offset, piece)) {
        fail_on_output(output);
        return false;
      }
      offset += piece;
    }
  }
  return true;
}

// --- symbols ----------------------------------------------------------------

// Strip level all drops every symbol but those of the keep list, so only
// then are relocations against the others let go.
void mark_symbols_used_in_relocations(tarn_descriptor *input) {
  for (tarn_section *isec = input->sections; isec; isec = isec->next) {
    if (!isec->output_section) continue;
    long size = tarn_reloc_buffer_size(input, isec);
    if (size < 0) report_tarn_error_and_exit(tarn_file_display_name(input));
    if (size == 0) continue;
    std::vector<tarn_reloc_entry *> relocs(static_cast<size_t>(size) / sizeof(tarn_reloc_entry *) +
                                           1);
    long count = tarn_load_section_relocs(input, isec, relocs.data(), current.input_symbols.data());
    if (count < 0) report_tarn_error_and_exit(tarn_file_display_name(input));
    for (long i = 0; i < count; ++i) {
      tarn_symbol **ref = relocs[static_cast<size_t>(i)]->symbol_ref;
      if (!ref || !*ref) continue;
      const tarn_symbol *symbol = *ref;
      if (symbol == tarn_common_section.symbol || symbol == tarn_absolute_section.symbol ||
          symbol == tarn_undefined_section.symbol)
        continue;
      current.kept_by_relocs.insert(symbol);
    }
  }
}

bool symbols_need_filtering() {
  return recast.strip == STRIP_DEBUG || recast.strip == STRIP_UNNEEDED ||
         recast.strip == STRIP_ALL || recast.discard != LOCALS_UNDEF || recast.strip_symbols ||
         recast.keep_symbols || recast.localize_symbols || recast.keepglobal_symbols ||
         recast.weaken_symbols || recast.symbol_prefix || recast.sections_removed ||
         recast.sections_copied || recast.convert_debugging || recast.change_leading_char ||
         recast.remove_leading_char || recast.redefinitions || recast.weaken_all;
}

const char *redefined_name(const char *name) {
  for (redefinition_node *r = recast.redefinitions; r; r = r->next)
    if (strcmp(r->old_name, name) == 0) return r->new_name;
  return name;
}

const char *keep_name(std::string text) {
  current.names.push_back(std::move(text));
  return current.names.back().c_str();
}

const char *leading_char_name(tarn_descriptor *input, tarn_descriptor *output,
                              const tarn_symbol *symbol, const char *name) {
  char in_char = input->target->symbol_leading_char;
  char out_char = output->target->symbol_leading_char;
  uint32_t flags = symbol->flags;
  bool global_like = (flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) ||
                     tarn_is_undefined_section(symbol->section) ||
                     tarn_is_common_section(symbol->section);
  bool remove = name[0] != '\0' && name[0] == in_char &&
                (recast.change_leading_char || (recast.remove_leading_char && global_like));
  bool add = recast.change_leading_char && out_char != '\0' &&
             (in_char == '\0' || name[0] == in_char);
  if (remove && add && !recast.symbol_prefix) {
    std::string changed(name);
    changed[0] = out_char;
    return keep_name(std::move(changed));
  }
  if (remove) ++name;
  if (!add && !recast.symbol_prefix) return name;
  std::string built;
  if (add) built += out_char;
  if (recast.symbol_prefix) built += recast.symbol_prefix;
  built += name;
  return keep_name(std::move(built));
}

bool keeps_by_rules(tarn_descriptor *input, tarn_symbol *symbol, bool relocatable) {
  if (current.group_signatures.count(symbol)) return true;
  if (recast.strip == STRIP_ALL) return false;
  // Contents are copied whatever their symbols: the symbol that places
  // them in their section goes with them.
  if (input->target->symbol_holds_contents(input, symbol)) return true;
  uint32_t flags = symbol->flags;
  if (current.kept_by_relocs.count(symbol)) return true;
  if ((flags & TARN_SYM_SECTION) && symbol->section &&
      current.kept_by_relocs.count(symbol->section->symbol))
    return true;
  if (relocatable && (flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK))) return true;
  if (tarn_symbol_type_letter(symbol) == 'I') return true;
  if ((flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) || tarn_is_undefined_section(symbol->section) ||
      tarn_is_common_section(symbol->section))
    return recast.strip != STRIP_UNNEEDED;
  if (flags & TARN_SYM_DEBUGGING)
    return recast.strip != STRIP_DEBUG && recast.strip != STRIP_UNNEEDED &&
           !recast.convert_debugging;
  if (symbol->section && (symbol->section->flags & TARN_SEC_LINK_ONCE)) return true;
  if (recast.strip == STRIP_UNNEEDED || recast.discard == LOCALS_ALL) return false;
  if (recast.discard == LOCALS_START_L && tarn_symbol_is_local_label(input, symbol)) return false;
  return true;
}

bool filter_symbol_table(tarn_descriptor *input, tarn_descriptor *output) {
  // A relocatable object keeps its globals even when it has no relocations
  // at all (a data-only object such as a character table): another object
  // still links against them.
  bool relocatable = !(input->flags & (TARN_EXECUTABLE | TARN_DYNAMIC));
  current.names.reserve(current.input_symbols.size());  // keeps c_str() pointers stable
  for (tarn_symbol *symbol : current.input_symbols) {
    if (!symbol) break;
    const char *name = symbol->name ? symbol->name : "";
    name = redefined_name(name);
    name = leading_char_name(input, output, symbol, name);
    bool keep = keeps_by_rules(input, symbol, relocatable);
    if (keep && symbol_list_has(recast.strip_symbols, name)) {
      // Contents are copied whatever their symbols, and without the symbol
      // that places them they would lie in no csect: refused, not dropped.
      if (input->target->symbol_holds_contents(input, symbol) &&
          !is_removed_section(symbol->section)) {
        tool_error(_("%s: symbol `%s' holds contents and cannot be stripped"),
                   tarn_file_display_name(input), name);
        recast.status = 1;
        return false;
      }
      keep = false;
    }
    if (!keep && symbol_list_has(recast.keep_symbols, name)) keep = true;
    if (keep && symbol->section && !tarn_is_standard_section(symbol->section) &&
        is_removed_section(symbol->section))
      keep = false;
    if (!keep) continue;
    symbol->name = name;
    if ((symbol->flags & TARN_SYM_GLOBAL) &&
        (recast.weaken_all || symbol_list_has(recast.weaken_symbols, name))) {
      symbol->flags &= ~TARN_SYM_GLOBAL;
      symbol->flags |= TARN_SYM_WEAK;
    }
    if ((symbol->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) &&
        !tarn_is_undefined_section(symbol->section) &&
        (symbol_list_has(recast.localize_symbols, name) ||
         (recast.keepglobal_symbols && !symbol_list_has(recast.keepglobal_symbols, name)))) {
      symbol->flags &= ~(TARN_SYM_GLOBAL | TARN_SYM_WEAK);
      symbol->flags |= TARN_SYM_LOCAL;
    }
    current.output_symbols.push_back(symbol);
  }
  current.output_symbols.push_back(nullptr);
  return true;
}

bool read_symbols(tarn_descriptor *input, tarn_descriptor *output) {
  long size = input->target->symtab_upper_bound(input);
  if (size < 0) {
    fail_on(tarn_file_display_name(input));
    return false;
  }
  current.input_symbols.assign(static_cast<size_t>(size) / sizeof(tarn_symbol *) + 1, nullptr);
  long count = input->target->canonicalize_symtab(input, current.input_symbols.data());
  if (count < 0) {
    fail_on(tarn_file_display_name(input));
    return false;
  }
  current.input_symbols.resize(static_cast<size_t>(count));
  current.input_symbols.push_back(nullptr);
  if (recast.convert_debugging)
    current.debugging = read_debugging_info(input, current.input_symbols.data(), count);
  if (symbols_need_filtering()) {
    if (recast.strip != STRIP_ALL) mark_symbols_used_in_relocations(input);
    note_group_signatures(input);
    if (!filter_symbol_table(input, output)) return false;
  } else {
    current.output_symbols = current.input_symbols;
  }
  return true;
}

// --- contents ---------------------------------------------------------------

bool copy_relocations(tarn_descriptor *input, tarn_section *isec, tarn_descriptor *output,
                      tarn_section *osec) {
  if (output->format == TARN_FORMAT_CORE) {
    tarn_set_section_relocs(output, osec, nullptr, 0);
    return true;
  }
  long size = tarn_reloc_buffer_size(input, isec);
  if (size < 0) {
    fail_on(tarn_file_display_name(input));
    return false;
  }
  if (size == 0) {
    tarn_set_section_relocs(output, osec, nullptr, 0);
    osec->flags &= ~TARN_SEC_RELOC;
    return true;
  }
  // The array must outlive the copy: the output writes it when closed.
  auto relocs = static_cast<tarn_reloc_entry **>(
      tarn_pool_alloc(output, static_cast<unsigned long>(size) + sizeof(tarn_reloc_entry *)));
  if (!relocs) {
    fail_on_output(output);
    return false;
  }
  long count = tarn_load_section_relocs(input, isec, relocs, current.input_symbols.data());
  if (count < 0) {
    fail_on(tarn_file_display_name(input));
    return false;
  }
  if (recast.strip == STRIP_ALL) {
    long kept = 0;
    for (long i = 0; i < count; ++i) {
      tarn_symbol **ref = relocs[i]->symbol_ref;
      if (ref && *ref && (*ref)->name && symbol_list_has(recast.keep_symbols, (*ref)->name))
        relocs[kept++] = relocs[i];
    }
    count = kept;
  }
  // A relocation of a type the back end does not know cannot be written
  // again; copying it would leave the output's writer without its howto.
  for (long i = 0; i < count; ++i)
    if (!relocs[i]->howto) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      fail_on(tarn_file_display_name(input));
      return false;
    }
  tarn_set_section_relocs(output, osec, count ? relocs : nullptr, static_cast<unsigned>(count));
  // Without relocations left the output gets no empty relocation section.
  if (count == 0) osec->flags &= ~TARN_SEC_RELOC;
  return true;
}

bool section_is_copied(const tarn_section *isec) {
  if ((isec->flags & TARN_SEC_GROUP) || is_removed_section(isec)) return false;
  return tarn_section_size(isec) != 0 && isec->output_section != nullptr;
}

// Every section's relocations are settled before the first contents are
// written: the first write fixes the output's layout, and a section left
// without relocations must have lost its relocation flag by then.
void copy_section_relocations(tarn_descriptor *input, tarn_section *isec,
                              tarn_descriptor *output) {
  if (recast.status != 0 || !section_is_copied(isec)) return;
  if (!copy_relocations(input, isec, output, isec->output_section)) return;
  isec->cooked_size = isec->raw_size;
  isec->state |= TARN_SEC_STATE_RELOCATED;
}

// Contents go over in pieces: a lying header that claims gigabytes fails at
// the first piece its file does not hold, before anything large is
// allocated, and a big section needs no more memory than one piece.
constexpr uint32_t COPY_PIECE = 1u << 20;

void copy_section_contents(tarn_descriptor *input, tarn_section *isec, tarn_descriptor *output) {
  if (recast.status != 0 || !section_is_copied(isec)) return;
  tarn_section *osec = isec->output_section;
  if ((isec->flags & TARN_SEC_HAS_CONTENTS) && (osec->flags & TARN_SEC_HAS_CONTENTS)) {
    uint32_t size = tarn_section_size(isec);
    // A piece holds whole rounds of the interleave, so that the bytes kept
    // from each piece are those kept from the whole.
    uint32_t piece = COPY_PIECE;
    if (recast.copy_byte >= 0) {
      auto round = static_cast<uint32_t>(recast.interleave);
      piece = round >= COPY_PIECE ? round : COPY_PIECE - COPY_PIECE % round;
    }
    piece = std::min(piece, std::max(size, 1u));
    byte_buffer bytes(static_cast<unsigned char *>(tarn_checked_malloc(piece)));
    if (!bytes) {
      fail_on(tarn_file_display_name(input));
      return;
    }
    uint32_t written = 0;
    for (uint64_t done = 0; done < size; done += piece) {
      auto count = uint32_t(std::min<uint64_t>(piece, size - done));
      if (!tarn_read_section_contents(input, isec, bytes.get(), uint32_t(done), count)) {
        fail_on(tarn_file_display_name(input));
        return;
      }
      if (recast.copy_byte >= 0)
        count = select_interleaved_bytes(bytes.get(), count, recast.copy_byte, recast.interleave);
      if (!tarn_set_section_contents(output, osec, bytes.get(), written, count)) {
        fail_on_output(output);
        return;
      }
      written += count;
    }
  } else if (osec->flags & TARN_SEC_HAS_CONTENTS) {
    uint32_t size = tarn_section_size(osec);
    uint32_t piece = std::min(COPY_PIECE, std::max(size, 1u));
    byte_buffer zeros(static_cast<unsigned char *>(tarn_checked_zalloc(piece)));
    if (!zeros) fail_on_output(output);
    for (uint64_t done = 0; zeros && done < size; done += piece)
      if (!tarn_set_section_contents(output, osec, zeros.get(), uint32_t(done),
                                     uint32_t(std::min<uint64_t>(piece, size - done)))) {
        fail_on_output(output);
        return;
      }
  }
}

bool write_added_sections(tarn_descriptor *output) {
  for (added_section_node *added = recast.added_sections; added; added = added->next)
    if (!tarn_set_section_contents(output, added->output_section, added->contents, 0,
                                   added->size)) {
      fail_on_output(output);
      return false;
    }
  return true;
}

// --- archives ---------------------------------------------------------------

// A member's name as it may appear inside the temporary directory: never a
// path that leads out of it.
const char *member_file_name(const char *name) {
  const char *base = path_base_name(name ? name : "");
  if (base[0] == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return "member";
  return base;
}

char *make_temp_dir(const char *beside) {
  temp_signals_blocked blocked;
  char *dir = make_sibling_temp_dir(beside);
  if (!dir)
    tool_fatal(_("cannot mkdir %s for archive copying (error: %s)"), beside, strerror(errno));
  remember_temp_file(dir);
  return dir;
}

struct archive_temp {
  char *path;
  bool is_dir;
  tarn_descriptor *opened;
};

}  // namespace

// --- option-state builders --------------------------------------------------

section_option_record *section_option_find(const char *name, bool create) {
  for (section_option_record *r = recast.section_records; r; r = r->next)
    if (strcmp(r->name, name) == 0) return r;
  if (!create) return nullptr;
  auto *record = static_cast<section_option_record *>(alloc_or_die(sizeof(section_option_record)));
  *record = section_option_record{};
  record->name = name;
  record->next = recast.section_records;
  recast.section_records = record;
  return record;
}

void symbol_list_add(const char *name, symbol_list_node **list) {
  auto *node = static_cast<symbol_list_node *>(alloc_or_die(sizeof(symbol_list_node)));
  node->name = name;
  node->next = *list;
  *list = node;
}

void symbol_list_add_file(const char *file_name, symbol_list_node **list) {
  struct stat status;
  if (stat(file_name, &status) != 0)
    tool_fatal(_("cannot stat: %s: %s"), file_name, strerror(errno));
  if (status.st_size == 0) return;
  FILE *file = fopen(file_name, "r");
  if (!file) tool_fatal(_("cannot open: %s: %s"), file_name, strerror(errno));
  auto size = static_cast<size_t>(status.st_size);
  auto *text = static_cast<char *>(alloc_or_die(size + 2));
  size_t got = fread(text, 1, size, file);
  if (got == 0 || ferror(file)) tool_fatal(_("%s: fread failed"), file_name);
  fclose(file);
  text[got] = '\0';
  text[got + 1] = '\0';

  int line_number = 1;
  for (char *line = text; *line;) {
    char *end = line;
    while (*end && *end != '\n' && *end != '\r') ++end;
    char *next = end;
    if (*next == '\n' || *next == '\r') {
      char first = *next++;
      if ((*next == '\n' || *next == '\r') && *next != first) ++next;
    }
    *end = '\0';
    if (char *comment = strchr(line, '#')) *comment = '\0';
    char *name = line;
    while (*name == ' ' || *name == '\t') ++name;
    char *name_end = name;
    while (*name_end && *name_end != ' ' && *name_end != '\t') ++name_end;
    char *rest = name_end;
    while (*rest == ' ' || *rest == '\t') ++rest;
    *name_end = '\0';
    if (*rest != '\0')
      tool_error(_("Ignoring rubbish found on line %d of %s"), line_number, file_name);
    if (*name) symbol_list_add(name, list);
    line = next;
    ++line_number;
  }
}

void redefinition_add(const char *old_name, const char *new_name) {
  redefinition_node **tail = &recast.redefinitions;
  for (; *tail; tail = &(*tail)->next) {
    if (strcmp((*tail)->old_name, old_name) == 0)
      tool_fatal(_("%s: Multiple redefinition of symbol \"%s\""), "--redefine-sym", old_name);
    if (strcmp((*tail)->new_name, new_name) == 0)
      tool_fatal(_("%s: Symbol \"%s\" is target of more than one redefinition"),
                 "--redefine-sym", new_name);
  }
  auto *node = static_cast<redefinition_node *>(alloc_or_die(sizeof(redefinition_node)));
  node->old_name = strdup_or_die(old_name);
  node->new_name = strdup_or_die(new_name);
  node->next = nullptr;
  *tail = node;
}

bool rename_list_add(const char *old_name, const char *new_name, long flags) {
  if (section_rename_node *existing = find_rename(old_name)) {
    if (strcmp(existing->new_name, new_name) == 0 && existing->flags == flags) return false;
    tool_fatal(_("Multiple renames of section %s"), old_name);
  }
  auto *node = static_cast<section_rename_node *>(alloc_or_die(sizeof(section_rename_node)));
  node->old_name = old_name;
  node->new_name = new_name;
  node->flags = flags;
  node->next = recast.section_renames;
  recast.section_renames = node;
  return true;
}

namespace {

struct section_flag_word {
  const char *name;
  uint32_t flag;
};

constexpr section_flag_word section_flag_words[] = {
    {"alloc",    TARN_SEC_ALLOC},
    {"load",     TARN_SEC_LOAD},
    {"noload",   TARN_SEC_NEVER_LOAD},
    {"readonly", TARN_SEC_READONLY},
    {"debug",    TARN_SEC_DEBUGGING},
    {"code",     TARN_SEC_CODE},
    {"data",     TARN_SEC_DATA},
    {"rom",      TARN_SEC_ROM},
    {"share",    TARN_SEC_SHARED_LIBRARY},
    {"contents", TARN_SEC_HAS_CONTENTS},
};

}  // namespace

uint32_t parse_section_flag_words(const char *text) {
  uint32_t flags = 0;
  for (const char *word = text;;) {
    const char *comma = strchr(word, ',');
    size_t length = comma ? static_cast<size_t>(comma - word) : strlen(word);
    const section_flag_word *found = nullptr;
    for (const section_flag_word &candidate : section_flag_words)
      if (strncasecmp(candidate.name, word, length) == 0) {
        found = &candidate;
        break;
      }
    if (!found) {
      std::string copy(word, length);
      tool_error(_("unrecognized section flag `%s'"), copy.c_str());
      tool_fatal(_("supported flags: %s"),
                 "alloc, load, noload, readonly, debug, code, data, rom, share, contents");
    }
    flags |= found->flag;
    if (!comma) break;
    word = comma + 1;
  }
  return flags;
}

uint32_t select_interleaved_bytes(unsigned char *bytes, uint32_t size, int copy_byte,
                                  int interleave) {
  auto n = static_cast<uint32_t>(interleave);
  uint32_t kept = 0;
  for (uint32_t from = static_cast<uint32_t>(copy_byte); from < size; from += n)
    bytes[kept++] = bytes[from];
  return kept;
}

// --- copying ------------------------------------------------------------------

void copy_object_file(tarn_descriptor *input, tarn_descriptor *output) {
  tarn_byte_order in_order = input->target->byte_order;
  tarn_byte_order out_order = output->target->byte_order;
  if (in_order != TARN_ENDIAN_UNKNOWN && out_order != TARN_ENDIAN_UNKNOWN &&
      in_order != out_order)
    tool_fatal(_("Unable to change endianness of input file(s)"));

  if (!tarn_declare_format(output, input->format)) return fail_on_output(output);
  if (recast.verbose)
    printf(_("copy from %s(%s) to %s(%s)\n"), tarn_file_display_name(input), input->target->name,
           tarn_file_display_name(output), output->target->name);

  uint32_t start = (recast.set_start_set ? recast.set_start : input->start_address) +
                   recast.change_start;
  if (output->format != TARN_FORMAT_CORE) {
    if (!tarn_set_entry_address(output, start) ||
        !tarn_set_descriptor_flags(output, input->flags & output->target->object_flags))
      return fail_on(tarn_file_display_name(input));
  }
  if (!output->target->set_arch_mach(output, tarn_descriptor_arch(input),
                                     tarn_descriptor_mach(input)) &&
      (input->target_defaulted || tarn_descriptor_arch(input) != tarn_descriptor_arch(output)))
    tool_error(_("Warning: Output file cannot represent architecture %s"),
               tarn_arch_printable_name(input));
  if (!tarn_declare_format(output, input->format)) return fail_on(tarn_file_display_name(input));

  current.clear();
  for (tarn_section *isec = input->sections; isec; isec = isec->next) {
    prepare_output_section(input, isec, output);
    if (recast.status != 0) return;
  }
  if (!add_sections(output)) return;
  if (recast.gap_fill_set || recast.pad_to_set) {
    fill_gaps_and_pad(output);
    if (recast.status != 0) return;
  }
  if (!read_symbols(input, output)) return;
  if (!tarn_set_output_symbols(output, current.output_symbols.data(),
                               static_cast<int>(current.output_symbols.size()) - 1))
    return fail_on_output(output);
  // After the symbol table: writing the sections' contents fixes the layout.
  if (current.debugging && !write_debugging_info(output, current.debugging.get())) {
    recast.status = 1;
    return;
  }
  for (tarn_section *isec = input->sections; isec; isec = isec->next)
    copy_section_relocations(input, isec, output);
  for (tarn_section *isec = input->sections; isec; isec = isec->next)
    copy_section_contents(input, isec, output);
  if (recast.status != 0) return;
  if (!write_added_sections(output)) return;
  if ((recast.gap_fill_set || recast.pad_to_set) && !write_gap_fill(output)) return;
  if (!input->target->copy_private_descriptor_data(input, output)) {
    tool_error(_("%s: error copying private TARN data: %s"), tarn_file_display_name(output),
               tarn_error_text(tarn_last_error()));
    recast.status = 1;
    return;
  }
  if (recast.alt_machine_code != 0 &&
      !tarn_use_alternate_machine_code(output, recast.alt_machine_code))
    tool_error(_("unknown alternate machine code, ignored"));
}

void copy_archive_file(tarn_descriptor *input, tarn_descriptor *output, const char *output_target) {
  // The descriptors keep the names they were opened with, which outlive them.
  const char *input_name = input->file_name;
  const char *output_name = output->file_name;
  char *dir = make_temp_dir(tarn_file_path(output));
  output->has_symbol_map = input->has_symbol_map;
  std::vector<archive_temp> temps;

  tarn_descriptor *member = tarn_next_archive_member(input, nullptr);
  if (!tarn_declare_format(output, TARN_FORMAT_ARCHIVE)) {
    fail_on(output_name);
    member = nullptr;
  }
  tarn_descriptor **tail = &output->first_member;
  while (recast.status == 0 && member) {
    // A core member is refused as a lone core is, before its copy exists.
    bool is_object = tarn_probe_format(member, TARN_FORMAT_OBJECT);
    if (!is_object && tarn_probe_format(member, TARN_FORMAT_CORE)) {
      tool_error(_("%s: cannot copy a core file"), tarn_file_display_name(member));
      recast.status = 1;
      break;
    }
    char *name = join_strings(dir, "/", member_file_name(member->file_name), nullptr);
    struct stat existing;
    if (stat(name, &existing) == 0) {
      char *clash_dir = make_temp_dir(name);
      temps.push_back({clash_dir, true, nullptr});
      free(name);
      name = join_strings(clash_dir, "/", member_file_name(member->file_name), nullptr);
    }
    // The copy is known by the member of the output it becomes.
    std::string shown = std::string(output_name) + "(" + member_file_name(member->file_name) + ")";
    // Remembered before it exists: no signal can come between.
    remember_temp_file(name);
    tarn_descriptor *out = tarn_open_for_write_as(name, shown.c_str(), output_target);
    struct stat member_status;
    bool have_status = false;
    if (recast.preserve_dates) {
      have_status = member->target->stat_member(member, &member_status) == 0;
      if (!have_status) tool_error(_("internal stat error on %s"), member->file_name);
    }
    temps.push_back({name, false, nullptr});
    if (!out) {
      fail_on(shown.c_str());
      break;
    }
    if (is_object) {
      const char *archive_final_name = recast.output_final_name;
      recast.output_final_name = member_file_name(member->file_name);
      copy_object_file(member, out);
      recast.output_final_name = archive_final_name;
    }
    if (!tarn_close_or_discard(out)) {
      fail_on(shown.c_str());
      break;
    }
    if (have_status) set_file_times(name, &member_status);
    tarn_descriptor *copied = tarn_open_for_read(name, output_target);
    if (!copied) {
      fail_on(shown.c_str());
      break;
    }
    temps.back().opened = copied;
    *tail = copied;
    tail = &copied->next_member;
    // Input members stay open: the archive closes them all, and the next
    // member is found from the previous one.
    member = tarn_next_archive_member(input, member);
  }
  *tail = nullptr;

  // After a failure the partial archive is not written; the driver removes
  // the output, and the member files go with the directory either way.
  if (recast.status == 0) {
    if (!tarn_close_or_discard(output)) fail_on(output_name);
  } else {
    tarn_close_without_writing(output);
  }
  if (!tarn_close_or_discard(input) && recast.status == 0) fail_on(input_name);
  for (auto it = temps.rbegin(); it != temps.rend(); ++it) {
    if (it->is_dir) {
      rmdir(it->path);
    } else {
      if (it->opened) tarn_close_or_discard(it->opened);
      unlink(it->path);
    }
    forget_temp_file(it->path);
    free(it->path);
  }
  rmdir(dir);
  forget_temp_file(dir);
  free(dir);
}

void copy_file_by_format(const char *input_name, const char *output_name,
                         const char *input_target, const char *output_target) {
  tarn_descriptor *input = tarn_open_for_read(input_name, input_target);
  if (!input) return fail_on(input_name);
  auto give_up = [&](const char *name) {
    fail_on(name);
    tarn_close_without_writing(input);
  };
  // A temporary output is known by the name of the file it becomes.
  const char *user_name = recast.output_message_name ? recast.output_message_name : output_name;

  if (tarn_probe_format(input, TARN_FORMAT_ARCHIVE)) {
    const char *target = output_target ? output_target : input->target->name;
    tarn_descriptor *output = tarn_open_for_write_as(output_name, user_name, target);
    if (!output) return give_up(user_name);
    copy_archive_file(input, output, target);
    return;
  }

  const char **object_candidates = nullptr;
  const char **core_candidates = nullptr;
  tarn_error_code object_error = TARN_ERR_NONE;
  bool is_object = tarn_probe_format_matches(input, TARN_FORMAT_OBJECT, &object_candidates);
  if (!is_object) object_error = tarn_last_error();
  if (is_object || tarn_probe_format_matches(input, TARN_FORMAT_CORE, &core_candidates)) {
    free(object_candidates);
    free(core_candidates);
    // A core file has no symbol table for the copy to set, so its copy
    // could only fail halfway: it is refused before any output exists.
    if (!is_object) {
      tool_error(_("%s: cannot copy a core file"), input_name);
      tarn_close_without_writing(input);
      recast.status = 1;
      return;
    }
    const char *target = output_target ? output_target : input->target->name;
    tarn_descriptor *output = tarn_open_for_write_as(output_name, user_name, target);
    if (!output) return give_up(user_name);
    copy_object_file(input, output);
    // A failed copy was reported, and its output is removed whatever
    // closing it gives.
    if (recast.status != 0) {
      tarn_close_or_discard(output);
      tarn_close_or_discard(input);
      return;
    }
    if (!tarn_close_or_discard(output)) return give_up(user_name);
    if (!tarn_close_or_discard(input)) fail_on(input_name);
    return;
  }

  tarn_error_code core_error = tarn_last_error();
  if (core_error != object_error) tarn_record_error(object_error);
  report_tarn_error(input_name);
  if (object_error == TARN_ERR_AMBIGUOUS && object_candidates)
    print_matching_formats(object_candidates);
  if (core_error == TARN_ERR_AMBIGUOUS && core_candidates) print_matching_formats(core_candidates);
  free(object_candidates);
  free(core_candidates);
  tarn_close_without_writing(input);
  recast.status = 1;
}
