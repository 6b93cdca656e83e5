// Placing orphans, the input sections that no statement of the script
// claimed: beside an output section of the same name when the flags fit,
// else in a new output section put right after the most fitting section of
// the script, so that an orphan lands among sections of its own kind.
#pragma once

struct input_statement;
struct output_section_statement;
struct statement_header;
struct statement_list;
struct tarn_section;

// Where the orphans of one kind go. The links move forward with each orphan
// placed here, so that the orphans of an anchor follow each other in the
// order they came, all after the anchor's own output section.
struct orphan_anchor {
  output_section_statement *os;
  tarn_section **section_link;
  statement_header **statement_link;
  output_section_statement **os_link;
};

enum orphan_anchor_kind : int {
  ORPHAN_TEXT = 0,
  ORPHAN_RODATA = 1,
  ORPHAN_DATA = 2,
  ORPHAN_SDATA = 3,
  ORPHAN_BSS = 4,
  ORPHAN_REL = 5,
  ORPHAN_INTERP = 6,
  ORPHAN_ANCHOR_COUNT = 7,
};

// Each emulation keeps one of these for the whole run.
struct orphan_state {
  orphan_anchor anchors[ORPHAN_ANCHOR_COUNT] = {};
  int orphan_name_counter = 1;
};

// The input pass's placement rule, through which an orphan joins an output
// section statement; it must be set before the first orphan is placed.
using orphan_section_adder = void (*)(statement_list *children, tarn_section *section,
                                      output_section_statement *output_statement,
                                      input_statement *file);
extern orphan_section_adder orphan_add_section;

// Always true: the generic placement of the link never runs after it.
bool place_orphan(orphan_state &state, input_statement *file, tarn_section *s);
output_section_statement *find_rel_anchor(const tarn_section *s);
