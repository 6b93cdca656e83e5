// Sections, subsections and frag chains. Every (section, subsection) pair
// owns one frchain; directives make a pair current and all emitting code
// appends to the current frag of the current frchain. The object writer later
// joins the frchains of a section in ascending subsection order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "anvil/frags.h"
#include "util/object-stack.h"

struct tarn_section;
struct symbol;
struct fix;

struct frchain {
  frag *first_frag;
  frag *last_frag;
  frchain *next;
  tarn_section *section;
  uint32_t subsection;
  fix *first_fix;
  fix *last_fix;
  // Holds this chain's frags and their bytes.
  object_stack stack;
  // The frag that was current when another pair became current.
  frag *current_frag;
};

// The assembler's own data of one library section.
struct section_info {
  frchain *first_frchain;
  uint32_t flags;
  void *format_word;
  fix *first_fix;
  fix *last_fix;
  void *cleared_word;
  void *line_words[2];
  tarn_section *section;
  symbol *section_symbol;
  // Stabs: the current size of a string section, or the address of a stab
  // section's 12-byte header entry.
  uintptr_t stabs_word;
};

// The stabs code has set this stab section up.
constexpr uint32_t SECTION_INFO_STAB_READY = 0x1;
// No contents (.bss and no-bits sections); never given has-contents.
constexpr uint32_t SECTION_INFO_NO_CONTENTS = 0x2;

extern tarn_section *current_section;
extern uint32_t current_subsection;
extern frchain *current_frchain;
extern frag *current_frag;
extern frchain *frchain_list;
extern frchain absolute_chain;
extern frag start_frag;
// The location counter while the absolute section is current; nothing is
// stored there, directives only advance it.
extern int32_t absolute_location;
extern int frchains_joined;
// The pending MRI common symbol of the reader: while set, data directives
// grow it instead of emitting.
extern symbol *mri_common_symbol;

// The standard sections the driver opens before the first line (the
// register and expression sections are declared with the driver). The
// absolute and undefined sections are the library's shared ones.
extern tarn_section *text_section;
extern tarn_section *data_section;
extern tarn_section *bss_section;
extern tarn_section *absolute_section;
extern tarn_section *undefined_section;

void subseg_init();
section_info *subseg_note_current(tarn_section *section, uint32_t subsection);
void subseg_set_rest(tarn_section *section, uint32_t subsection);
tarn_section *subseg_find_section(const char *name, int always_new);
tarn_section *subseg_open(const char *name, uint32_t subsection);
tarn_section *subseg_open_new(const char *name, uint32_t subsection);
void subseg_switch(tarn_section *section, uint32_t subsection);
section_info *section_info_of(tarn_section *section);
// The frchains of a section lie together in frchain_list: the first is
// that of its lowest subsection, the last that of its highest; null when
// the section has none.
frchain *section_first_frchain(const tarn_section *section);
frchain *section_last_frchain(const tarn_section *section);
symbol *section_symbol(tarn_section *section);
int section_is_code(tarn_section *section);
void subseg_finish_all();
void subseg_print_statistics(FILE *stream);

// A section's alignment power, raised by directives that need more; the
// absolute section has none.
void section_raise_alignment(tarn_section *section, int power);
int section_alignment(tarn_section *section);

// Neither absolute, undefined, register nor expression section.
bool section_is_ordinary(const tarn_section *section);

// An ordinary section whose symbols have places in this object: the
// common section's have none until the link (their values are sizes), so
// their differences and order are not numbers.
bool section_has_places(const tarn_section *section);

// Makes .text, .data and .bss (with the flags the output can hold), the
// absolute and undefined sections and the assembler's two private ones.
void subseg_make_standard_sections();
