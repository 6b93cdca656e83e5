// The ELF object format's directives and hooks as the assembler core calls
// them.
#pragma once

#include <cstdint>

struct symbol;
struct tarn_section;

// The hooks the core calls at fixed moments of a run, in slot order; an
// empty slot is one ELF has no use for.
struct object_format_hooks {
  int flavour;
  int leading_underscore;
  int emit_section_symbols;
  void (*begin)();
  void (*make_file_symbol)(const char *name);
  void (*finish_symbol)(symbol *sym, int *drop);
  void (*finish_file)();
  void (*before_adjust)();
  void (*before_fixups)();
  void (*after_relocs)();
  uint32_t (*get_size)(symbol *sym);
  void (*set_size)(symbol *sym, uint32_t size);
  uint32_t (*get_align)(symbol *sym);
  void (*set_align)(symbol *sym, uint32_t align);
  int (*get_other)(symbol *sym);
  void (*set_other)(symbol *sym, int other);
  int (*get_desc)(symbol *sym);
  void (*set_desc)(symbol *sym, int desc);
  int (*get_type)(symbol *sym);
  void (*set_type)(symbol *sym, int type);
  void (*copy_symbol_attributes)(symbol *destination, symbol *source);
  void (*generate_line_numbers)();
  void (*process_stab)(int kind, const char *text, int type, int other, int desc);
  int (*separate_stab_sections)();
  void (*init_stab_section)(tarn_section *section);
  int (*section_symbol_allowed)(tarn_section *section);
  void (*add_pseudo_ops)();
  void (*ecoff_set_external)(symbol *sym);
  void (*read_begin)();
  void (*symbol_init)(symbol *sym);
};

extern const object_format_hooks obj_elf_format_hooks;

void obj_elf_begin();
void obj_elf_read_begin();
void obj_elf_add_pseudo_ops();
void obj_elf_make_file_symbol(const char *name);
void obj_elf_symbol_init(symbol *sym);
void obj_elf_inherit_symbol_attributes(symbol *destination, symbol *source);
void obj_elf_before_adjust();
void obj_elf_finish_symbol(symbol *sym, int *drop);
void obj_elf_finish_file();
void obj_elf_after_relocs();
void obj_elf_stab_section_start(tarn_section *section);
int obj_elf_separate_stabs();
int obj_elf_section_symbol_allowed(tarn_section *section);

// The ELF words of a symbol's library record: its size, the alignment of a
// common symbol, and the "other" byte (its low two bits the visibility).
uint32_t obj_elf_get_size(symbol *sym);
void obj_elf_set_size(symbol *sym, uint32_t size);
uint32_t obj_elf_get_align(symbol *sym);
void obj_elf_set_align(symbol *sym, uint32_t align);
int obj_elf_get_other(symbol *sym);
void obj_elf_set_other(symbol *sym, int other);

// The ".section" directive; push 1 saves the current state on the section
// stack first (".pushsection").
void obj_elf_section(int push);
// A section change as ".section name" would make it, for the target's
// directives that stand for one (".rodata").
void obj_elf_section_by_name(const char *name);
// The section and subsection before the last change, for ".previous".
void obj_elf_remember_previous_section();

// For the tests: no previous section, an empty section stack, no ".comment".
void obj_elf_reset_for_testing();
