/*
 * Gathers the commands of an MRI script into lists keyed by name, and mri_finish_script turns them
 * into output sections. Most commands just record an entry, while those for input files, the
 * output name, the format and public symbols act at once. At the end the order list is completed
 * from the others and then drives the output, one section per entry. It runs once, until mri_clear
 * empties the lists for another script.
 */
#include "knit/knitmri.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "knit/knitopts.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// One shape serves all six lists: each command fills the field it needs and leaves the rest null.
// Names and expressions are borrowed, so they must live until mri_finish_script has run.
struct mri_entry {
  mri_entry *next;
  const char *name;
  const char *alias_target;
  lexp_node *base;
  lexp_node *alignment;
  lexp_node *subalignment;
  bool may_load;
};

mri_entry *sections;
mri_entry *order;
mri_entry *load_only;
mri_entry *aliases;
mri_entry *alignments;
mri_entry *subalignments;
lexp_node *mri_base;
bool done;
int truncate_setting;

// A repeated command for a name replaces the earlier entry and moves it to
// the end of its list.
mri_entry **mri_find_or_append(const char *name, mri_entry **list) {
  // Holding the address of the link rather than the entry lets the first entry be removed like any
  // other.
  mri_entry **link = list;
  while (*link != nullptr) {
    if (strcmp((*link)->name, name) == 0) {
      mri_entry *gone = *link;
      *link = gone->next;
      // The link already leads to the successor now, so it is not advanced in this branch.
      free(gone);
    } else {
      link = &(*link)->next;
    }
  }
  *link = static_cast<mri_entry *>(calloc_or_die(1, sizeof(mri_entry)));
  // The new entry is zeroed and still has no name; the caller must set one before the list is
  // searched again, as strcmp reads it.
  return link;
}

void mri_set_entry(mri_entry **list, const char *name, lexp_node *base, const char *alias_target,
                   lexp_node *alignment, lexp_node *subalignment) {
  mri_entry *entry = *mri_find_or_append(name, list);
  entry->name = name;
  entry->base = base;
  entry->alias_target = alias_target;
  entry->alignment = alignment;
  entry->subalignment = subalignment;
  entry->may_load = false;
}

mri_entry *find(mri_entry *list, const char *name) {
  for (; list != nullptr; list = list->next)
    if (strcmp(list->name, name) == 0) return list;
  return nullptr;
}

// The entry's own next must be null, since it becomes the end of the list.
void append(mri_entry **list, mri_entry *entry) {
  while (*list != nullptr) list = &(*list)->next;
  *list = entry;
}

section_pattern *one_pattern(const char *name) {
  auto *pattern = static_cast<section_pattern *>(calloc_or_die(1, sizeof(section_pattern)));
  pattern->name = name;
  return pattern;
}

}  // namespace

void mri_sect_command(const char *name, lexp_node *base) {
  mri_set_entry(&sections, name, base, nullptr, nullptr, nullptr);
}

void mri_order_command(const char *name) {
  mri_set_entry(&order, name, nullptr, nullptr, nullptr, nullptr);
}

void mri_absolute_command(const char *name) {
  mri_set_entry(&load_only, name, nullptr, nullptr, nullptr, nullptr);
}

// The entry is keyed by the input section and its alias_target is the output section: alias
// ".text" with name ".code" puts input .code into output .text. A later alias for .code replaces
// this one. Without a name the number serves, so 5 becomes "5".
void mri_alias(const char *alias, const char *name, int number) {
  // Copied because the temporary string is gone after this statement.
  if (name == nullptr) name = statement_strdup(std::to_string(number).c_str());
  mri_set_entry(&aliases, name, nullptr, alias, nullptr, nullptr);
}

void mri_align_command(const char *name, lexp_node *alignment) {
  mri_set_entry(&alignments, name, nullptr, nullptr, alignment, nullptr);
}

void mri_alignmod_command(const char *name, lexp_node *subalignment) {
  mri_set_entry(&subalignments, name, nullptr, nullptr, nullptr, subalignment);
}

void mri_base_command(lexp_node *base) { mri_base = base; }

void mri_load_command(const char *file_name) {
  // A base given before this command is dropped.
  mri_base = nullptr;
  add_input_file(file_name, INPUT_FILE, nullptr);
}

void mri_name_command(const char *name) {
  set_output_name(name, true);
}

void mri_format_command(const char *word) {
  const char *target = nullptr;
  if (strcmp(word, "S") == 0)
    target = "srec";
  else if (strcmp(word, "IEEE") == 0)
    target = "ieee";
  else if (strcmp(word, "COFF") == 0)
    target = "coff-m68k";
  else
    error_msg(_("%P%F: unknown format type %s\n"), word);
  // Reached only with a known format, because %F in the message above ends the run.
  lang_set_output_format(target, nullptr, nullptr, true);
}

void mri_public_command(const char *name, lexp_node *value) {
  lang_add_assignment_statement(lexp_assign('=', name, value));
}

void mri_truncate_command(int number) { truncate_setting = number; }

void mri_finish_script() {
  if (done) return;
  // Without an order command, the sections come out in the order of their list.
  if (sections != nullptr && order == nullptr) {
    for (mri_entry *s = sections; s != nullptr; s = s->next)
      mri_set_entry(&order, s->name, nullptr, nullptr, nullptr, nullptr);
  }
  // Gives the ordered entries their bases and appends sections the order left out. With order b
  // and sections a at 0x100 and b at 0x200, the result is b at 0x200, then a at 0x100.
  for (mri_entry *s = sections; s != nullptr; s = s->next) {
    mri_entry *entry = find(order, s->name);
    if (entry != nullptr) {
      entry->base = s->base;
    } else {
      auto *fresh = static_cast<mri_entry *>(calloc_or_die(1, sizeof(mri_entry)));
      fresh->name = s->name;
      fresh->base = s->base;
      append(&order, fresh);
    }
  }
  // Once any name is in load_only, just the named sections are marked for loading; with an empty
  // list all are. If nothing else named a section, load_only itself supplies the order.
  if (load_only != nullptr) {
    if (order == nullptr)
      for (mri_entry *s = load_only; s != nullptr; s = s->next)
        mri_set_entry(&order, s->name, nullptr, nullptr, nullptr, nullptr);
    for (mri_entry *s = order; s != nullptr; s = s->next)
      if (find(load_only, s->name) != nullptr) s->may_load = true;
  } else {
    for (mri_entry *s = order; s != nullptr; s = s->next) s->may_load = true;
  }
  for (mri_entry *s = order; s != nullptr; s = s->next) {
    mri_entry *alignment = find(alignments, s->name);
    mri_entry *subalignment = find(subalignments, s->name);
    lexp_node *base = mri_base;
    // A pending mri_base wins over the section's own base; with neither, the section starts at the
    // current location.
    if (base == nullptr) base = s->base != nullptr ? s->base : lexp_name(NAME, ".");
    enter_output_section(s->name, base, s->may_load ? 0 : 3, 1,
                         alignment != nullptr ? alignment->alignment : nullptr,
                         subalignment != nullptr ? subalignment->subalignment : nullptr, nullptr);
    // The base applies to the first section only; later ones use their own or follow on.
    mri_base = nullptr;
    // The rules join the section that is open, so they must come between entering and closing it.
    // The section's own name goes first, then its aliases.
    lang_add_wild_rule(nullptr, one_pattern(s->name), false);
    for (mri_entry *a = aliases; a != nullptr; a = a->next)
      if (a->alias_target != nullptr && strcmp(a->alias_target, s->name) == 0)
        lang_add_wild_rule(nullptr, one_pattern(a->name), false);
    lang_close_output_section(nullptr, "*default*", nullptr, nullptr);
  }
  done = true;
}

// Frees the entries but not the names and expressions they point to.
void mri_clear() {
  for (mri_entry **list : {&sections, &order, &load_only, &aliases, &alignments, &subalignments}) {
    while (*list != nullptr) {
      mri_entry *next = (*list)->next;
      free(*list);
      *list = next;
    }
  }
  mri_base = nullptr;
  done = false;
}
