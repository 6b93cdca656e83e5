// Constructor sets: the lists of values (constructors, destructors and other
// set symbols) that many inputs add elements to and the output holds as one
// table each. The link callbacks collect the elements while inputs load;
// build_constructor_sets turns them into statements of the constructor
// statement list, which the script's CONSTRUCTORS places.
#pragma once

#include <cstdint>

#include "knit/knitlang.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"

struct set_element {
  set_element *next;
  const char *name;  // null for elements added without a symbol name
  tarn_section *section;
  uint32_t value;
};

struct constructor_set {
  constructor_set *next;
  tarn_link_hash_entry *entry;
  tarn_reloc_code reloc;
  unsigned count;
  set_element *elements;  // in order of addition
};

// Newest set first.
extern constructor_set *constructor_sets;
// The statements the sets become; CONSTRUCTORS in the script places them.
extern statement_list constructor_list;
extern bool constructor_sets_built;

void add_set_element(tarn_link_hash_entry *entry, tarn_reloc_code reloc, const char *name,
                     tarn_section *section, uint32_t value);
// Runs once; a second call does nothing.
void build_constructor_sets();
// The priority written into a constructor's name, or -1 for a name without one.
int constructor_priority(const char *name);
