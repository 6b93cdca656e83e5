// Sizing and address assignment: one walk over the statement tree gives
// every output section its address and size, every input section its
// offset and every gap its padding statement (and relaxes input sections
// when asked); a second walk evaluates assignments, data values and reloc
// addends in the final phase. Afterwards the load ranges are checked for
// overlap.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "knit/knit.h"
#include "knit/knitctor.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitlex.h"
#include "knit/knitlink.h"
#include "knit/knitmsg.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// The state one sizing walk carries down the tree.
struct sizing_walk {
  // Null when the walk only sizes. Otherwise it is set to true when a target's relaxing asks for
  // another pass; the walk does not clear it.
  bool *relax_again;
  bool check_regions;
};

// Section and pad sizes count octets while dot counts address units, so callers multiply or divide
// by this. It is used as a divisor, hence 1 in place of 0.
unsigned octets() {
  unsigned n = tarn_arch_mach_octets_per_unit(output_architecture, output_machine);
  return n != 0 ? n : 1;
}

// A cooked size of 0 means that none has been set, so the raw size counts.
uint32_t size_of(const tarn_section *section) {
  return section->cooked_size != 0 ? section->cooked_size : section->raw_size;
}

// Rounds up to a multiple of 2 to the `power`: 0x1003 with power 4 gives (0x1003 + 0xf) & ~0xf =
// 0x1010. An aligned value stays as it is. `power` must be below 32, the width of the shifted
// word.
uint32_t align_power(uint32_t value, unsigned power) {
  uint32_t mask = (uint32_t{1} << power) - 1;
  return (value + mask) & ~mask;
}

// A result tied to an output section is an offset from that section's start, so the section's
// address is added; one without a section is taken as it stands.
uint32_t absolute_value(const lexp_result &result) {
  uint32_t value = result.value;
  if (result.section != nullptr && result.section->section != nullptr)
    value += result.section->section->vma;
  return value;
}

// One zero byte, made at the first call and shared by the pads that were given no fill, so a
// change to it would show in all of them.
fill_pattern *default_fill() {
  static fill_pattern *zero = [] {
    auto *fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern)));
    fill->size = 1;
    fill->data[0] = 0;
    return fill;
  }();
  return zero;
}

bool is_default_region(const memory_region *region) {
  return strcmp(region->name, "*default*") == 0;
}

// The warning about a section without a region makes sense only when the script has other regions
// to choose from.
bool only_default_region() {
  return memory_region_list == nullptr ||
         (memory_region_list->next == nullptr && is_default_region(memory_region_list));
}

// The result is in octets, not address units; for data statements the callers raise it to at least
// one unit.
unsigned data_size(int type) {
  switch (type) {
    case QUAD:
    case SQUAD: return 8;
    case LONG: return 4;
    case SHORT: return 2;
    case BYTE: return 1;
    default: KNIT_INTERNAL_ERROR();
  }
}

// A padding statement from an earlier pass is reused where it stands.
void insert_pad(statement_header **link, statement_header *reusable, fill_pattern *fill,
                uint32_t size, tarn_section *output_section, uint32_t dot) {
  // Reuse keeps a repeated walk from adding a second pad at the same place. A reused pad keeps the
  // fill it was made with; only its offset and size are set anew.
  padding_statement *pad = nullptr;
  if (reusable != nullptr && reusable->kind == STATEMENT_PADDING &&
      reinterpret_cast<padding_statement *>(reusable)->output_section == output_section) {
    pad = reinterpret_cast<padding_statement *>(reusable);
  } else {
    pad = static_cast<padding_statement *>(statement_alloc(sizeof(padding_statement)));
    memset(pad, 0, sizeof *pad);
    pad->header.kind = STATEMENT_PADDING;
    pad->header.next = *link;
    *link = &pad->header;
    pad->output_section = output_section;
    pad->fill = fill != nullptr ? fill : default_fill();
  }
  // `dot` is still the address before the gap, which is where the pad starts.
  pad->output_offset = dot - output_section->vma;
  pad->size = size;
  output_section->raw_size += size;
}

void region_check(output_section_statement *os, memory_region *region, lexp_node *address,
                  uint32_t base) {
  // This wraps to a large number when current lies below the origin, so the next line tests that
  // first. A region may be filled completely: origin 0x1000 with length 0x100 accepts 0x1100 but
  // not 0x1101.
  uint32_t used = region->current - region->origin;
  if (region->current >= region->origin && used <= region->length) return;
  // The end of a region at the top of the address space wraps to 0, as in 0xffffff00 + 0x100. A
  // current of 0 then means exactly full, unless the section itself began at 0.
  if (region->current == region->origin + region->length && base != 0) return;
  if (address != nullptr)
    error_msg(_("%X%P: address 0x%v of %B section %s is not within region %s\n"), region->current,
              knit_config.output, os->section->name, region->name);
  else
    error_msg(_("%X%P: region %s is full (%B section %s)\n"), region->name, knit_config.output,
              os->section->name);
  // Starting over keeps this overflow from being counted against the sections placed in the region
  // later.
  region->current = region->origin;
}

// Declared ahead because size_list and size_output_section call each other.
uint32_t size_list(statement_header **head, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing_walk &walk);

// Picks the start address, lets size_list place the children from there, then rounds the size and
// moves the region on. The result is the dot for the statement that follows.
uint32_t size_output_section(output_section_statement *os, uint32_t dot,
                             const sizing_walk &walk) {
  tarn_section *section = os->section;
  // A statement that got no section is passed all the same: its size, 0,
  // may be asked after its place (an empty start-up array's).
  if (section == nullptr) {
    os->processed = true;
    return dot;
  }
  const unsigned units = octets();

  // Such a section keeps the address and size that its single input already has, and dot does not
  // move.
  if ((section->flags & TARN_SEC_SHARED_LIBRARY) != 0) {
    statement_header *only = os->children.head;
    if (only == nullptr || only->next != nullptr || only->kind != STATEMENT_INPUT_SECTION) {
      error_msg(_("%P%X: Internal error on COFF shared library section %s\n"), os->name);
      return dot;
    }
    tarn_section *input = reinterpret_cast<input_section_statement *>(only)->section;
    section->vma = section->lma = input->vma;
    section->state |= TARN_SEC_STATE_ADDRESS_GIVEN;
    section->raw_size = input->raw_size;
    return dot;
  }

  // The children are laid out at the running dot. With vma at 0, offsets taken against this
  // section equal addresses.
  if (section == &tarn_absolute_section) {
    if (section->vma != 0) KNIT_INTERNAL_ERROR();
    return size_list(&os->children.head, os, os->fill, dot, walk);
  }

  const bool allocated = (section->flags & (TARN_SEC_ALLOC | TARN_SEC_LOAD)) != 0;
  if (os->address == nullptr) {
    // The default region is only a fallback: for an allocated section memory_default chooses
    // again, so a region named in the script is the one that stays.
    if (os->region == nullptr || (allocated && is_default_region(os->region)))
      os->region = memory_default(section);
    if (allocated && (section->flags & TARN_SEC_NEVER_LOAD) == 0 && !link_info.relocatable &&
        walk.check_regions && is_default_region(os->region) && !only_default_region())
      error_msg(_("%P: warning: no memory region specified for section `%s'\n"), os->name);
    // Without an address of its own the section starts where the previous one in its region ended,
    // whatever dot was before.
    dot = os->region->current;
    // -1 means that no alignment was given, so the section's own one applies. A given alignment is
    // applied further down instead.
    if (os->section_alignment == -1) {
      uint32_t aligned = align_power(dot, section->alignment_power);
      if (aligned != dot && knit_config.warn_section_align)
        error_msg(_("%P: warning: changing start of section %s by %u bytes\n"), os->name,
                  aligned - dot);
      dot = aligned;
    }
  } else {
    lexp_position_guard position(os->address);
    lexp_result result = lexp_fold(os->address, abs_output_section, PHASE_ALLOCATING, dot, &dot);
    if (!result.valid)
      error_msg(_("%F%S: non constant address expression for section %s\n"), os->name);
    // An explicit address is not rounded to the section's own alignment; only an alignment given
    // in the statement still moves it.
    dot = absolute_value(result);
  }
  if (os->section_alignment != -1)
    dot = align_power(dot, static_cast<unsigned>(os->section_alignment));

  // The load address starts out equal to the run address; do_assignments replaces it when the
  // statement has a load base.
  section->vma = section->lma = dot;
  section->state |= TARN_SEC_STATE_ADDRESS_GIVEN;
  section->output_offset = 0;

  // The returned dot is not needed: the children have added their sizes to raw_size, from which
  // the end is computed below.
  size_list(&os->children.head, os, os->fill, dot, walk);

  uint32_t end = section->vma + section->raw_size / units;
  // A block of 0 or less counts as 1, which changes nothing. Dividing and multiplying also suits
  // blocks that are no power of two: end 0x1234 with block 0x100 becomes 0x1333 / 0x100 * 0x100 =
  // 0x1300.
  uint32_t block = static_cast<uint32_t>(os->block_value > 0 ? os->block_value : 1);
  end = (end + block - 1) / block * block;
  // Thread-local data without contents takes no room in the address space of a final link, so the
  // next section may start at the same address. A relocatable link keeps the size.
  if ((section->flags & TARN_SEC_THREAD_LOCAL) != 0 &&
      (section->flags & TARN_SEC_HAS_CONTENTS) == 0 && !link_info.relocatable)
    section->raw_size = 0;
  else
    section->raw_size = (end - section->vma) * units;

  dot = section->vma + section->raw_size / units;
  os->processed = true;
  // This expression runs after the section's end is known and may move dot further; the region
  // then goes on from the moved dot.
  if (os->update_dot != nullptr)
    lexp_fold(os->update_dot, abs_output_section, PHASE_ALLOCATING, dot, &dot);

  memory_region *region = os->region;
  // A section that is neither allocated nor loaded and is marked never-load uses up no room in its
  // region.
  const bool never_load_only = (section->flags & TARN_SEC_NEVER_LOAD) != 0 &&
                               (section->flags & (TARN_SEC_ALLOC | TARN_SEC_LOAD)) == 0;
  if (region != nullptr && !never_load_only) {
    region->current = dot;
    if (walk.check_regions) region_check(os, region, os->address, section->vma);
    // With neither a load region nor a load base given, the section loads where it runs, and the
    // test below leaves the load region alone.
    if (os->load_region == nullptr && os->load_base == nullptr) os->load_region = region;
    if (os->load_region != nullptr && os->load_region != region) {
      memory_region *load = os->load_region;
      // The load address is the next free one of the load region. It is kept as a constant
      // expression, since lma itself is set only in do_assignments, and it is computed afresh on
      // each walk.
      os->load_base = lexp_int(load->current);
      load->current += section->raw_size / units;
      if (walk.check_regions) region_check(os, load, nullptr, section->lma);
    }
  }
  return dot;
}

// The input-section statement at *link; a pad put before it moves *link
// so that it still points at the statement.
uint32_t size_input_section(statement_header **&link, statement_header *previous,
                            output_section_statement *os, fill_pattern *fill, uint32_t dot) {
  auto *statement = reinterpret_cast<input_section_statement *>(*link);
  tarn_section *input = statement->section;
  tarn_section *out = os->section;
  const unsigned units = octets();
  // Only the symbols of such a file are used: the offset is chosen so that the section keeps its
  // own address, and it takes no room.
  if (statement->file != nullptr && statement->file->just_symbols) {
    input->output_offset = input->vma - out->vma;
    return dot;
  }
  // The statement's alignment for its inputs replaces the input's own, even when it is smaller.
  if (os->subsection_alignment != -1)
    input->alignment_power = static_cast<unsigned>(os->subsection_alignment);
  // The output section ends up with the strictest alignment among its inputs.
  if (input->alignment_power > out->alignment_power) out->alignment_power = input->alignment_power;
  // The gap goes into a pad: dot 0x1002 with alignment power 2 gives 0x1004 and a pad of 2 units.
  // `previous` is offered for reuse, as a pad from an earlier walk stands right before the input.
  uint32_t aligned = align_power(dot, input->alignment_power);
  if (aligned != dot) {
    statement_header **at = link;
    insert_pad(at, previous, fill, (aligned - dot) * units, out, dot);
    // A new pad now stands at *link, so link moves past it to the input. With a reused pad *link
    // is still the input and must stay.
    if (*at != &statement->header) link = &(*at)->next;
    dot = aligned;
  }
  input->output_offset = dot - out->vma;
  dot += size_of(input) / units;
  // Computed from dot as a whole rather than added, so it covers the pad before the input as well.
  out->raw_size = (dot - out->vma) * units;
  return dot;
}

// A move of dot inside an output section becomes a pad right after the
// assignment; the walk then steps over that pad.
uint32_t size_assignment(statement_header *s, output_section_statement *os, fill_pattern *fill,
                         uint32_t dot, statement_header **&link) {
  uint32_t new_dot = dot;
  lexp_fold(reinterpret_cast<assignment_statement *>(s)->expression, os, PHASE_ALLOCATING, dot,
            &new_dot);
  if (new_dot == dot) return dot;
  // Outside output sections there is nothing to pad. The default region is moved instead, because
  // sections without an address start from their region and not from dot.
  if (os == abs_output_section) {
    memory_region_lookup("*default*")->current = new_dot;
  } else {
    insert_pad(&s->next, s->next, fill, (new_dot - dot) * octets(), os->section, dot);
    // The loop in size_list then goes on after the pad. Were the pad visited in this walk, its
    // size would be reset to 0.
    link = &s->next;
  }
  return new_dot;
}

// Runs dot through the list and returns where it ends. `fill` is passed by value: a fill statement
// holds for the rest of its list and the lists nested there, but not for the list around it.
uint32_t size_list(statement_header **head, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing_walk &walk) {
  const unsigned units = octets();
  statement_header *previous = nullptr;
  for (statement_header **link = head; *link != nullptr;
       previous = *link, link = &(*link)->next) {
    statement_header *s = *link;
    switch (s->kind) {
      case STATEMENT_OUTPUT_SECTION:
        dot = size_output_section(reinterpret_cast<output_section_statement *>(s), dot, walk);
        break;
      case STATEMENT_ASSIGNMENT:
        dot = size_assignment(s, os, fill, dot, link);
        break;
      case STATEMENT_WILD:
        dot = size_list(&reinterpret_cast<wild_statement *>(s)->children.head, os, fill, dot,
                        walk);
        break;
      case STATEMENT_GROUP:
        dot = size_list(&reinterpret_cast<group_statement *>(s)->children.head, os, fill, dot,
                        walk);
        break;
      case STATEMENT_CONSTRUCTORS:
        dot = size_list(&constructor_list.head, os, fill, dot, walk);
        break;
      case STATEMENT_OBJECT_SYMBOLS:
        link_info.object_symbols_section = os->section;
        break;
      case STATEMENT_INPUT_SECTION: {
        tarn_section *input = reinterpret_cast<input_section_statement *>(s)->section;
        // Without relaxing, the raw size becomes the cooked one unless an earlier pass has already
        // set that.
        if (walk.relax_again == nullptr) {
          if (input->cooked_size == 0) input->cooked_size = input->raw_size;
        } else {
          bool again = false;
          if (!input->owner->target->relax_section(input->owner, input, &link_info, &again))
            error_msg(_("%P%F: can't relax section: %E\n"));
          if (again) *walk.relax_again = true;
        }
        dot = size_input_section(link, previous, os, fill, dot);
        break;
      }
      case STATEMENT_FILL: {
        // Pads made from here on take this fill; the ones already made keep theirs.
        auto *statement = reinterpret_cast<fill_statement *>(s);
        statement->output_section = os->section;
        fill = statement->fill;
        break;
      }
      case STATEMENT_DATA: {
        auto *data = reinterpret_cast<data_statement *>(s);
        tarn_section *out = os->section;
        data->output_offset = dot - out->vma;
        data->output_section = out;
        unsigned size = data_size(data->type);
        // Data takes at least one address unit: a BYTE on a machine with 2 octets per unit adds 2
        // to the size and 1 to dot.
        if (size < units) size = units;
        dot += size / units;
        out->raw_size += size;
        // Data needs bytes in the output, so the section gains contents even if no input has any,
        // and it is loaded unless the statement says never.
        out->flags |= TARN_SEC_HAS_CONTENTS;
        if ((os->flags & TARN_SEC_NEVER_LOAD) == 0) out->flags |= TARN_SEC_ALLOC | TARN_SEC_LOAD;
        break;
      }
      case STATEMENT_RELOC: {
        auto *reloc = reinterpret_cast<reloc_statement *>(s);
        tarn_section *out = os->section;
        reloc->output_offset = dot - out->vma;
        reloc->output_section = out;
        unsigned size = tarn_get_reloc_size(reloc->howto);
        dot += size / units;
        out->raw_size += size;
        break;
      }
      case STATEMENT_PADDING: {
        auto *pad = reinterpret_cast<padding_statement *>(s);
        // A pad left from an earlier walk starts out empty. If the input after it still needs a
        // gap, insert_pad gives it a size again; if not, it stays at 0.
        pad->size = 0;
        pad->output_offset = dot - pad->output_section->vma;
        break;
      }
      case STATEMENT_ADDRESS:
      case STATEMENT_INPUT_FILE:
      case STATEMENT_TARGET:
      case STATEMENT_OUTPUT:
        break;
      default:
        KNIT_INTERNAL_ERROR();
    }
  }
  return dot;
}

// Dot must advance here exactly as in size_list, or expressions evaluated later would see other
// addresses than those laid out.
void assign_data(data_statement *data, uint32_t &dot) {
  lexp_result result = lexp_fold(data->expression, abs_output_section, PHASE_FINAL, dot, &dot);
  if (!result.valid) error_msg(_("%F%P: invalid data statement\n"));
  data->value = absolute_value(result);
  unsigned size = data_size(data->type);
  if (size < octets()) size = octets();
  dot += size / octets();
}

void assign_reloc(reloc_statement *reloc, uint32_t &dot) {
  lexp_result result =
      lexp_fold(reloc->addend_expression, abs_output_section, PHASE_FINAL, dot, &dot);
  if (!result.valid) error_msg(_("%F%P: invalid reloc statement\n"));
  reloc->addend_value = absolute_value(result);
  dot += tarn_get_reloc_size(reloc->howto) / octets();
}

}  // namespace

// The walk starts at list_head; the list itself is not needed.
uint32_t size_sections(statement_list *, output_section_statement *output_statement,
                       statement_header **list_head, fill_pattern *fill, uint32_t dot,
                       bool *relax_again, bool check_regions) {
  const sizing_walk walk{relax_again, check_regions};
  data_segment.phase = SEG_NONE;
  uint32_t result = size_list(list_head, output_statement, fill, dot, walk);
  // A second walk is worth it only if the partial pages at both ends fit into one. With page
  // 0x1000, base 0x1f00 and end 0x3200, first is 0x100 and last 0x200; they lie on different pages
  // and sum to 0x300, so the segment is adjusted.
  if (data_segment.phase == SEG_END_SEEN && data_segment.page_size != 0) {
    uint32_t page = data_segment.page_size;
    // The distance from base up to the next page boundary, 0 when base is on one. The wrapped
    // subtraction is exact for page sizes that are powers of two.
    uint32_t first = (0u - data_segment.base) % page;
    uint32_t last = data_segment.end % page;
    if (first != 0 && last != 0 && data_segment.base / page != data_segment.end / page &&
        first + last <= page) {
      data_segment.phase = SEG_ADJUST;
      result = size_list(list_head, output_statement, fill, dot, walk);
    }
  }
  return result;
}

// Needs the addresses and sizes that size_sections has settled. It follows the same statements
// with dot but changes no layout; it stores values, addends and load addresses.
uint32_t do_assignments(statement_header *first, output_section_statement *output_statement,
                        fill_pattern *fill, uint32_t dot) {
  const unsigned units = octets();
  for (statement_header *s = first; s != nullptr; s = s->next) {
    switch (s->kind) {
      case STATEMENT_OUTPUT_SECTION: {
        auto *os = reinterpret_cast<output_section_statement *>(s);
        if (os->section == nullptr) break;
        dot = os->section->vma;
        do_assignments(os->children.head, os, os->fill, dot);
        // Taken from the section and not from the children's dot, since the size may have been
        // rounded up to a block or set to 0 for thread-local data.
        dot = os->section->vma + os->section->raw_size / units;
        if (os->load_base != nullptr)
          os->section->lma = lexp_get_abs_int(os->load_base, 0, "load base", PHASE_FINAL);
        break;
      }
      case STATEMENT_ASSIGNMENT:
        lexp_fold(reinterpret_cast<assignment_statement *>(s)->expression, output_statement,
                  PHASE_FINAL, dot, &dot);
        break;
      case STATEMENT_WILD:
        dot = do_assignments(reinterpret_cast<wild_statement *>(s)->children.head,
                             output_statement, fill, dot);
        break;
      case STATEMENT_GROUP:
        dot = do_assignments(reinterpret_cast<group_statement *>(s)->children.head,
                             output_statement, fill, dot);
        break;
      case STATEMENT_CONSTRUCTORS:
        dot = do_assignments(constructor_list.head, output_statement, fill, dot);
        break;
      case STATEMENT_INPUT_SECTION:
        dot += size_of(reinterpret_cast<input_section_statement *>(s)->section) / units;
        break;
      case STATEMENT_PADDING:
        // Alignment gaps and moves of dot are already pads with sizes, so nothing is aligned again
        // in this walk.
        dot += reinterpret_cast<padding_statement *>(s)->size / units;
        break;
      case STATEMENT_FILL:
        fill = reinterpret_cast<fill_statement *>(s)->fill;
        break;
      case STATEMENT_DATA:
        assign_data(reinterpret_cast<data_statement *>(s), dot);
        break;
      case STATEMENT_RELOC:
        assign_reloc(reinterpret_cast<reloc_statement *>(s), dot);
        break;
      case STATEMENT_INVALID:
        KNIT_INTERNAL_ERROR();
      default:
        break;
    }
  }
  return dot;
}

// Prepares for sizing anew: regions are empty again and sizes return to 0, because data, relocs
// and pads add to raw_size. old_length keeps how much of the region was used.
void reset_memory_regions() {
  for (memory_region *r = memory_region_list; r != nullptr; r = r->next) {
    r->old_length = r->current - r->origin;
    r->current = r->origin;
  }
  for (tarn_section *s = knit_config.output->sections; s != nullptr; s = s->next) s->raw_size = 0;
}

namespace {

// Whether no two of the ranges [start, end] overlap, found by sorting them
// by start; a range that wraps past the top of the address space is left
// to the pairwise comparison.
bool ranges_apart(std::vector<std::pair<uint32_t, uint32_t>> &ranges) {
  for (const auto &range : ranges)
    if (range.second < range.first) return false;
  std::sort(ranges.begin(), ranges.end());
  // After sorting, comparing neighbours is enough: if each range ends before the next begins, no
  // two can meet. Ends are inclusive, so an end of 0x1ff and a start of 0x200 are apart.
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first <= ranges[i - 1].second) return false;
  return true;
}

}  // namespace

void check_section_addresses() {
  const unsigned units = octets();
  constexpr uint32_t loaded = TARN_SEC_ALLOC | TARN_SEC_LOAD;
  auto placed = [&](const tarn_section *s) {
    // Empty sections are left out, which also keeps the end computed below from falling before the
    // start.
    return (s->flags & loaded) == loaded && s->raw_size != 0;
  };
  auto range = [&](const tarn_section *s) {
    // Load addresses are compared, not run addresses. The end is the last unit used: 0x1000 with
    // 0x200 units ends at 0x11ff.
    return std::pair<uint32_t, uint32_t>(s->lma, s->lma + s->raw_size / units - 1);
  };
  // Sections seldom overlap: only then is each compared with those before it.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (tarn_section *s = knit_config.output->sections; s != nullptr; s = s->next)
    if (placed(s)) ranges.push_back(range(s));
  if (ranges_apart(ranges)) return;
  for (tarn_section *s = knit_config.output->sections; s != nullptr; s = s->next) {
    if (!placed(s)) continue;
    auto [start, end] = range(s);
    for (tarn_section *earlier = knit_config.output->sections; earlier != s;
         earlier = earlier->next) {
      if (!placed(earlier)) continue;
      auto [earlier_start, earlier_end] = range(earlier);
      if (earlier_start > end || earlier_end < start) continue;
      error_msg(_("%X%P: section %s [%V -> %V] overlaps section %s [%V -> %V]\n"), s->name, start,
                end, earlier->name, earlier_start, earlier_end);
      // One message for a section is enough, even if it overlaps several earlier ones.
      break;
    }
  }
}
