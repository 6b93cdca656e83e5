// Constructor sets and the statements they become.
#include "knit/knitctor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

constructor_set *constructor_sets = nullptr;
// The tail points at the list's own head, which is the form of an empty list.
statement_list constructor_list = {nullptr, &constructor_list.head};
bool constructor_sets_built = false;

namespace {

// Compares entry addresses, not names, so each link hash entry has one set.
constructor_set *find_set(tarn_link_hash_entry *entry) {
  for (constructor_set *set = constructor_sets; set != nullptr; set = set->next)
    if (set->entry == entry) return set;
  return nullptr;
}

// Gives null when the section, its owner or the target is missing. add_set_element then has
// nothing to compare and accepts the element.
const char *target_name_of(const tarn_section *section) {
  if (section == nullptr || section->owner == nullptr || section->owner->target == nullptr)
    return nullptr;
  return section->owner->target->name;
}

// Equal priorities keep the order the inputs gave, so that constructors of
// one priority run in link order.
void sort_by_priority(constructor_set *set) {
  // The list is copied to a vector for sorting and its links are then rewritten in the new order,
  // with the last one set to null.
  std::vector<set_element *> elements;
  for (set_element *e = set->elements; e != nullptr; e = e->next) elements.push_back(e);
  // Higher numbers come first and names without a priority, at -1, come last: 100, none and 65535
  // become 65535, 100, none. An element without a name counts as one without a priority.
  std::stable_sort(elements.begin(), elements.end(), [](set_element *a, set_element *b) {
    return constructor_priority(a->name != nullptr ? a->name : "") >
           constructor_priority(b->name != nullptr ? b->name : "");
  });
  set_element **link = &set->elements;
  for (set_element *e : elements) {
    *link = e;
    link = &e->next;
  }
  *link = nullptr;
}

// Chooses the data statement whose width matches the relocation, so that each table word is as
// wide as the field the relocation fills.
int data_type_for(const tarn_reloc_howto *howto, const char *set_name) {
  switch (tarn_get_reloc_size(howto)) {
    case 1: return BYTE;
    case 2: return SHORT;
    case 4: return LONG;
    case 8: return howto->complain_on_overflow == TARN_OVERFLOW_SIGNED ? SQUAD : QUAD;
    default:
      error_msg(_("%P%X: Unsupported size %d for set %s\n"),
                static_cast<int>(tarn_get_reloc_size(howto)), set_name);
      // A usable type is returned after the message, so building can go on and report further
      // problems.
      return LONG;
  }
}

const tarn_reloc_howto *set_howto(const constructor_set *set, const char *set_name) {
  tarn_descriptor *output = knit_config.output;
  const tarn_reloc_howto *howto = tarn_lookup_howto(output, set->reloc);
  if (howto != nullptr) return howto;
  // A final link may still write the elements with the input's own
  // relocation; a relocatable output has to describe it itself.
  tarn_descriptor *owner = set->elements->section->owner;
  // Reads the first element without a test, as add_set_element gives a new set its first element
  // at once.
  tarn_descriptor *other = !link_info.relocatable && owner != nullptr ? owner : output;
  if (other != output) howto = tarn_lookup_howto(other, set->reloc);
  if (howto == nullptr)
    error_msg(_("%P%X: %s does not support reloc %s for set %s\n"), other->target->name,
              tarn_reloc_code_name(set->reloc), set_name);
  return howto;
}

bool map_heading_printed = false;

// Writes one map line per element, under a heading printed for the first one only.
void map_element(const char *set_name, const set_element *element) {
  if (knit_config.map_file == nullptr) return;
  if (!map_heading_printed) {
    map_msg(_("\nSet                 Symbol\n\n"));
    map_heading_printed = true;
  }
  map_msg("%s", set_name);
  size_t column = strlen(set_name);
  // Names of up to 18 characters are padded to column 20, which leaves at least two spaces. A
  // longer name keeps its own line and the symbol starts at column 20 of the next.
  if (column > 18) {
    map_newline();
    column = 0;
  }
  for (; column < 20; ++column) map_space();
  if (element->name != nullptr)
    map_msg("%T\n", element->name);
  else
    map_msg("%G\n", element->section->owner, element->section, element->value);
}

// Alignment padding, the set symbol, the element count, one word per
// element and a terminating zero.
void build_set(constructor_set *set) {
  const char *set_name = tarn_link_entry_name(set->entry);
  const tarn_reloc_howto *howto = set_howto(set, set_name);
  // set_howto has already reported the problem, so the set is just left out.
  if (howto == nullptr) return;
  int type = data_type_for(howto, set_name);
  uint32_t size = tarn_get_reloc_size(howto);
  // Pads to the element size before the symbol is defined: with 4-byte elements a location of
  // 0x1002 becomes 0x1004.
  lang_add_assignment_statement(lexp_assign('=', ".", lexp_unary(ALIGN_K, lexp_int(size))));
  // Defined before the count is laid down, so the symbol addresses the count word and the elements
  // start one word later.
  lang_add_assignment_statement(lexp_assign('=', set_name, lexp_name(NAME, ".")));
  lang_add_data_statement(type, lexp_int(set->count));
  for (set_element *element = set->elements; element != nullptr; element = element->next) {
    map_element(set_name, element);
    // The table is about to refer to this section, so it is marked to be kept. The absolute
    // section is left unmarked.
    if (!tarn_is_absolute_section(element->section)) element->section->flags |= TARN_SEC_KEEP;
    // A relocatable output keeps a relocation per element because addresses are not final yet; a
    // final link writes the address itself.
    if (link_info.relocatable)
      lang_add_reloc_statement(set->reloc, howto, element->section, element->name,
                               lexp_int(element->value));
    else
      lang_add_data_statement(type, lexp_section_relative(element->section, element->value));
  }
  // Two 4-byte elements thus take 16 bytes: the count 2, both values and this zero.
  lang_add_data_statement(type, lexp_int(0));
}

}  // namespace

// Appends one value to the set of this symbol, creating the set when needed. A mismatch is
// reported and the element dropped, which leaves the set as it was.
void add_set_element(tarn_link_hash_entry *entry, tarn_reloc_code reloc, const char *name,
                     tarn_section *section, uint32_t value) {
  constructor_set *set = find_set(entry);
  if (set != nullptr) {
    // One relocation describes the whole table, and build_set takes the width of each word from
    // it.
    if (set->reloc != reloc) {
      error_msg(_("%P%X: Different relocs used in set %s\n"), tarn_link_entry_name(entry));
      return;
    }
    // Only the first element is compared, and an unknown format on either side passes.
    const char *first = set->elements != nullptr ? target_name_of(set->elements->section) : nullptr;
    const char *added = target_name_of(section);
    if (first != nullptr && added != nullptr && strcmp(first, added) != 0) {
      error_msg(_("%P%X: Different object file formats composing set %s\n"),
                tarn_link_entry_name(entry));
      return;
    }
  } else {
    set = static_cast<constructor_set *>(statement_alloc(sizeof(constructor_set)));
    *set = {constructor_sets, entry, reloc, 0, nullptr};
    constructor_sets = set;
  }
  auto *element = static_cast<set_element *>(statement_alloc(sizeof(set_element)));
  *element = {nullptr, name, section, value};
  // Walks to the end so that elements stay in the order they were added.
  set_element **link = &set->elements;
  while (*link != nullptr) link = &(*link)->next;
  *link = element;
  // build_set writes this number into the output, so it must match the length of the list.
  ++set->count;
}

// Takes `_GLOBAL_.I.00100` as an example: the underscores are skipped, the separators at 7 and 9
// agree, position 8 holds I, and the digits from position 10 give 100. `_GLOBAL_$I$main` has no
// digit there and gives -1.
int constructor_priority(const char *name) {
  while (*name == '_') ++name;
  if (strncmp(name, "GLOBAL_", 7) != 0) return -1;
  // The separator around I or D differs between targets ('.', '$' or '_').
  if (strlen(name) < 11) return -1;
  if (name[7] != name[9] || (name[8] != 'I' && name[8] != 'D')) return -1;
  if (name[10] < '0' || name[10] > '9') return -1;
  long priority = 0;
  for (const char *p = name + 10; *p >= '0' && *p <= '9'; ++p) {
    priority = priority * 10 + (*p - '0');
    // A value above this limit ends the scan and is reported as the limit.
    if (priority > 0x7fffffff) return 0x7fffffff;
  }
  return static_cast<int>(priority);
}

void build_constructor_sets() {
  if (constructor_sets_built) return;
  constructor_sets_built = true;
  if (knit_config.constructors_sorted)
    for (constructor_set *set = constructor_sets; set != nullptr; set = set->next)
      if (set->elements != nullptr) sort_by_priority(set);
  // The lang_add_ calls in build_set append to the current list, so it is switched to
  // constructor_list for the loop and put back afterwards.
  statement_list *saved = statement_current;
  statement_current = &constructor_list;
  list_init(&constructor_list);
  for (constructor_set *set = constructor_sets; set != nullptr; set = set->next) {
    tarn_link_entry_kind kind = set->entry->kind;
    // A symbol that already has a definition keeps it, and no table is built for it.
    if (kind == TARN_LINK_DEFINED || kind == TARN_LINK_DEFINED_WEAK) continue;
    build_set(set);
  }
  statement_current = saved;
}
