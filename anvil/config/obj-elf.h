// The ELF object format's hooks as the assembler core calls them.
#pragma once

struct symbol;
struct tarn_section;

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
