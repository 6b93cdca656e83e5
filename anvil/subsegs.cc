// Sections, subsections and frag chains. frchain_list keeps every section's
// frchains together and in ascending subsection order, so that the object
// writer can join them by walking the list once.
#include "anvil/subsegs.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "anvil/as.h"
#include "anvil/messages.h"
#include "anvil/symbols.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"

// Tracks where output goes: a section, a subsection, the frag chain for that pair and the frag
// being filled. subseg_set_rest makes the move: it stores the current frag in the chain being
// left, finds or creates the target chain and resumes at its last frag. The open functions first
// turn a name into a section, while subseg_switch skips the move when already there. subseg_init
// must run before them, and subseg_finish_all closes the listed chains. The list, the index and
// each section's first_frchain describe the same chains and must change together.
tarn_section *current_section;
uint32_t current_subsection;
frchain *current_frchain;
frag *current_frag;
frchain *frchain_list;
// Serves the absolute section and is not linked into frchain_list, so walks over the list do not
// meet it.
frchain absolute_chain;
// Gives current_frag a valid target between subseg_init and the first section.
frag start_frag;
int32_t absolute_location;
int frchains_joined;
symbol *mri_common_symbol;

tarn_section *text_section;
tarn_section *data_section;
tarn_section *bss_section;
tarn_section *absolute_section = &tarn_absolute_section;
tarn_section *undefined_section = &tarn_undefined_section;

namespace {

// Frchains themselves; never freed.
object_stack frchain_stack;
// Keeps a second subseg_init from starting the stack again while chains of an earlier run still
// live on it.
bool frchain_stack_ready;

// The standard sections are shared by every descriptor, so their records
// cannot live in the section's user-data word.
section_info absolute_info;
section_info undefined_info;
// The records of all other sections. They are read to the end of the run,
// after the library has freed its sections, and with them the user-data
// word, when the output was closed; so the module owns them.
std::vector<std::unique_ptr<section_info>> section_infos;

// Every frchain by its place in frchain_list, so that a switch finds its
// chain, or the chain a new one goes after, without walking the list: files
// of one section for each function have as many chains as sections.
using frchain_key = std::pair<int, uint32_t>;
// Sorted by section id and then subsection, the same order as the list, so the neighbour before a
// key is the chain to link a new one after.
std::map<frchain_key, frchain *> frchain_index;

void chunk_free(void *chunk) { free(chunk); }

void begin_stack(object_stack *stack) {
  // Frag headers hold pointers, so chunks keep them aligned for the host.
  object_stack_begin(stack, 0, alignof(frag), alloc_or_die, chunk_free);
}

// The frag being filled must be the last of its chain, or frags added after a return would be
// linked in ahead of existing ones. The undefined and absolute sections are exempt.
void check_current_frag_is_last() {
  if (current_frchain == nullptr || current_section == undefined_section || current_section == absolute_section ||
      current_frchain->last_frag == current_frag)
    return;
  msg_assert_failed("subsegs", __LINE__, "subseg_set_rest");
}

// Section order is the section's identity; within a section, ascending
// subsection numbers.
frchain_key frchain_place(const tarn_section *section, uint32_t subsection) {
  return {section->id, subsection};
}

// Each record is allocated by itself, so its address holds while the vector grows; user_data and
// the callers keep plain pointers to it.
section_info *new_section_info(tarn_section *section) {
  section_info *info = section_infos.emplace_back(std::make_unique<section_info>()).get();
  info->section = section;
  section->user_data = info;
  return info;
}

}  // namespace

// Puts the lists and the current place back to their starting state for a run. The records in
// section_infos are left alone.
void subseg_init() {
  if (!frchain_stack_ready) {
    begin_stack(&frchain_stack);
    frchain_stack_ready = true;
  }
  frchain_list = nullptr;
  frchain_index.clear();
  current_frchain = nullptr;
  current_frag = &start_frag;
  current_section = nullptr;
  current_subsection = 0;
  absolute_location = 0;
  frchains_joined = 0;
  mri_common_symbol = nullptr;
  absolute_info = {};
  absolute_info.section = absolute_section;
  undefined_info = {};
  undefined_info.section = undefined_section;
  absolute_chain = {};
  absolute_chain.section = absolute_section;
  absolute_chain.first_frag = &zero_frag;
  absolute_chain.last_frag = &zero_frag;
  absolute_chain.current_frag = &zero_frag;
}

// Null for a null section, for standard sections other than absolute and undefined, and for a
// section that has no record yet.
section_info *section_info_of(tarn_section *section) {
  if (section == nullptr) return nullptr;
  if (section == absolute_section) return &absolute_info;
  if (section == undefined_section) return &undefined_info;
  if (tarn_is_standard_section(section)) return nullptr;
  return static_cast<section_info *>(section->user_data);
}

// Searching for the section's lowest possible key finds its first chain or, if it has none, a
// chain of a later section; the comparison turns that case into null.
frchain *section_first_frchain(const tarn_section *section) {
  auto first = frchain_index.lower_bound(frchain_place(section, 0));
  if (first == frchain_index.end()) return nullptr;
  return first->second->section == section ? first->second : nullptr;
}

// Looks beyond the highest possible subsection and steps back one. With subsections 0 and 5 this
// lands on 5; a section without chains lands on an earlier section's chain, hence the comparison.
frchain *section_last_frchain(const tarn_section *section) {
  auto after = frchain_index.upper_bound(frchain_place(section, UINT32_MAX));
  if (after == frchain_index.begin()) return nullptr;
  frchain *last = std::prev(after)->second;
  return last->section == section ? last : nullptr;
}

// Changes only the section and subsection, not the chain or frag, so a caller must bring those
// into line itself. A section seen for the first time gets its record here.
section_info *subseg_note_current(tarn_section *section, uint32_t subsection) {
  current_section = section;
  current_subsection = subsection;
  if (section == absolute_section) return nullptr;
  section_info *info = section_info_of(section);
  if (info == nullptr && !tarn_is_standard_section(section)) info = new_section_info(section);
  return info;
}

void subseg_set_rest(tarn_section *section, uint32_t subsection) {
  mri_common_symbol = nullptr;
  // Must happen before current_frchain changes: the chain keeps the frag it was left at, and a
  // later switch back reads it from there.
  if (current_frag != nullptr && current_frchain != nullptr) current_frchain->current_frag = current_frag;
  check_current_frag_is_last();
  section_info *info = subseg_note_current(section, subsection);
  if (section == absolute_section) {
    current_frchain = &absolute_chain;
    current_frag = &zero_frag;
    return;
  }
  check_current_frag_is_last();

  frchain_key place = frchain_place(section, subsection);
  // lower_bound gives the wanted chain or the first one beyond it, which is the successor a new
  // chain needs. With subsections 0 and 5 present, asking for 2 gives 5, and the new chain is
  // linked between them.
  auto after = frchain_index.lower_bound(place);
  frchain *found = after != frchain_index.end() ? after->second : nullptr;
  if (found == nullptr || found->section != section || found->subsection != subsection) {
    auto *chain = static_cast<frchain *>(object_stack_alloc(&frchain_stack, sizeof(frchain)));
    memset(chain, 0, sizeof *chain);
    chain->section = section;
    chain->subsection = subsection;
    // A stack for each chain lets its last frag go on growing after other chains have been filled
    // in between.
    begin_stack(&chain->stack);
    frag *first = frag_header_new(&chain->stack);
    first->type = frag_fill;
    chain->first_frag = first;
    chain->last_frag = first;
    chain->current_frag = first;
    chain->next = found;
    frchain **link =
        after == frchain_index.begin() ? &frchain_list : &std::prev(after)->second->next;
    *link = chain;
    frchain_index.emplace_hint(after, place, chain);
    // A new chain placed ahead of the section's first one takes over that role, as when subsection
    // 0 is added to a section that had only 5.
    if (info != nullptr && (info->first_frchain == nullptr || (found != nullptr && info->first_frchain == found)))
      info->first_frchain = chain;
    found = chain;
  }
  current_frchain = found;
  current_frag = found->current_frag;
  if (current_frag != found->last_frag) msg_assert_failed("subsegs", __LINE__, "subseg_set_rest");
}

// The current section is tried first, which saves both the lookup and another copy of the name. A
// nonzero always_new bypasses this, so several sections can carry one name.
tarn_section *subseg_find_section(const char *name, int always_new) {
  if (!always_new && current_section != nullptr &&
      (current_section->name == name || strcmp(current_section->name, name) == 0))
    return current_section;
  // The library keeps the name without copying it, and ours may point into
  // an input buffer.
  const char *saved = symbol_save_name(name);
  tarn_section *section = always_new ? tarn_make_section_always(output_descriptor, saved)
                                     : tarn_make_section_or_standard(output_descriptor, saved);
  if (section == nullptr) {
    msg_perror("%s", name);
    msg_fatal(_("can't create section %s"), name);
  }
  // A section without a record is new to this module. It starts as its own output section and gets
  // its record now, so that code opening it can rely on one.
  if (section_info_of(section) == nullptr) {
    section->output_section = section;
    new_section_info(section);
  }
  return section;
}

static tarn_section *open_found(tarn_section *section, uint32_t subsection) {
  subseg_set_rest(section, subsection);
  section_info *info = section_info_of(section);
  if (info != nullptr && info->first_frchain == nullptr && section != absolute_section)
    info->first_frchain = current_frchain;
  return section;
}

tarn_section *subseg_open(const char *name, uint32_t subsection) {
  return open_found(subseg_find_section(name, 0), subsection);
}

tarn_section *subseg_open_new(const char *name, uint32_t subsection) {
  return open_found(subseg_find_section(name, 1), subsection);
}

// Nothing moves when the place is unchanged, but mri_common_symbol is cleared in either case.
void subseg_switch(tarn_section *section, uint32_t subsection) {
  if (section != current_section || subsection != current_subsection) subseg_set_rest(section, subsection);
  mri_common_symbol = nullptr;
}

// The symbol is made on the first request and then kept in the section's record; asking for a
// section that has no record is an internal error.
symbol *section_symbol(tarn_section *section) {
  section_info *info = section_info_of(section);
  if (info == nullptr) msg_internal_abort("subsegs", __LINE__, "section_symbol");
  if (info->section_symbol != nullptr) return info->section_symbol;

  symbol *sym;
  // Once symbols are frozen, one is built without a lookup. Before that, an undefined symbol with
  // the section's name is turned into the section symbol, so that earlier references to the name
  // reach it.
  if (symbols_frozen) {
    sym = symbol_build(section->name, section, 0, &zero_frag);
  } else {
    sym = symbol_lookup(section->name);
    if (sym == nullptr) {
      sym = symbol_new(section->name, section, 0, &zero_frag);
    } else if (S_GET_SEGMENT(sym) == undefined_section) {
      S_SET_SEGMENT(sym, section);
      S_SET_FRAG(sym, &zero_frag);
    }
  }
  // What follows attaches or changes a library symbol, so a local record is first converted into a
  // full symbol.
  if (symbol_is_local_record(sym)) sym = local_symbol_convert(as_local_symbol(sym));
  S_CLEAR_EXTERNAL(sym);
  // An owned section has a library symbol already, and the two are made to point at each other.
  // Without an owner, the symbol's own library symbol is marked as a section symbol instead.
  if (section->owner != nullptr) {
    S_SET_TARNSYM(sym, section->symbol);
    section->symbol->user_data = sym;
  } else {
    S_GET_TARNSYM(sym)->flags |= TARN_SYM_SECTION;
  }
  info->section_symbol = sym;
  return sym;
}

int section_is_code(tarn_section *section) { return (section->flags & TARN_SEC_CODE) != 0; }

// Rules out the four pseudo sections: absolute, undefined, register and expression.
bool section_is_ordinary(const tarn_section *section) {
  return section != absolute_section && section != undefined_section && section != reg_section &&
         section != expr_section;
}

// Common symbols get their storage only at link time, so a common section has no places to refer
// to either.
bool section_has_places(const tarn_section *section) {
  return section_is_ordinary(section) && !tarn_is_common_section(section);
}

// Ends each chain with an alignment and a fill frag without fixed bytes. The switch has to come
// first because the frag functions work on the current frag. Once errors have been reported the
// power stays 0, so no padding is asked for.
void subseg_finish_all() {
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next) {
    subseg_switch(chain->section, chain->subsection);
    tarn_section *section = chain->section;
    int power = 0;
    if (errors_reported() == 0) {
      // Only the last subsection of a code section pads to the section's
      // alignment; data keeps the size of its contents (see
      // md_round_section_size).
      if ((chain->next == nullptr || chain->next->section != section) && section_is_code(section))
        power = section == absolute_section ? 0 : static_cast<int>(section->alignment_power);
      // Mergeable sections are aligned to the lowest set bit of their entry size: 16 gives power
      // 4, 12 gives power 2, and the larger of the two powers wins. Size 0 must be excluded
      // because __builtin_ctz is undefined for it.
      if ((section->flags & TARN_SEC_MERGE) != 0 && section->entry_size != 0) {
        int entry_power = __builtin_ctz(section->entry_size);
        if (entry_power > power) power = entry_power;
      }
    }
    if (section_is_code(section))
      frag_align_for_code(power, 0);
    else
      frag_align_byte(power, 0, 0);
    frag_to_fixed_fill(current_frag);
    current_frag->fixed_size = 0;
  }
}

// Counts only the frags of subsection 0 and passes over names that begin with '*', as the pseudo
// sections' names do.
void subseg_print_statistics(FILE *stream) {
  fprintf(stream, "frag chains:\n");
  for (frchain *chain = frchain_list; chain != nullptr; chain = chain->next) {
    if (chain->subsection != 0 || chain->section->name[0] == '*') continue;
    int count = 0;
    for (frag *f = chain->first_frag; f != nullptr; f = f->next) ++count;
    fprintf(stream, "\n");
    fprintf(stream, "\t%p %-10s\t%10d frags\n", static_cast<void *>(chain), chain->section->name, count);
  }
}

// Leaves expr_section current, so a caller has to switch before it emits anything. The results for
// *ABS* and *UND* are dropped because both pointers are set from the start.
void subseg_make_standard_sections() {
  // The sections take only the flags the output format can represent.
  uint32_t allowed = output_descriptor ? output_descriptor->target->section_flags : ~0u;
  text_section = subseg_open(".text", 0);
  data_section = subseg_open(".data", 0);
  bss_section = subseg_open(".bss", 0);
  tarn_set_section_flags(output_descriptor, text_section, allowed & 0x37);
  tarn_set_section_flags(output_descriptor, data_section, allowed & 0x47);
  tarn_set_section_flags(output_descriptor, bss_section, allowed & 0x1);
  section_info_of(bss_section)->flags |= SECTION_INFO_NO_CONTENTS;
  subseg_open("*ABS*", 0);
  subseg_open("*UND*", 0);
  reg_section = subseg_open("*SMELT `reg' section*", 0);
  expr_section = subseg_open("*SMELT `expr' section*", 0);
}

// Alignment only grows: a section at power 4, 16 bytes, stays there when 2 is asked for. The power
// must not be negative, since the comparison is unsigned.
void section_raise_alignment(tarn_section *section, int power) {
  if (section == nullptr || section == absolute_section) return;
  if (section->alignment_power < static_cast<unsigned>(power)) section->alignment_power = static_cast<unsigned>(power);
}

// Null and the absolute section report 0, in step with section_raise_alignment, which ignores
// them.
int section_alignment(tarn_section *section) {
  if (section == nullptr || section == absolute_section) return 0;
  return static_cast<int>(section->alignment_power);
}
