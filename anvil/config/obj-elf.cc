// The ELF object format's hooks as the assembler core needs them until the
// ELF directives are built.
#include "anvil/config/obj-elf.h"

#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"

namespace {

const pseudo_op_entry elf_pseudo_table[] = {
    {nullptr, nullptr, 0},
};

}  // namespace

void obj_elf_begin() {
  symbol_hash_enter(section_symbol(text_section));
  symbol_hash_enter(section_symbol(data_section));
  symbol_hash_enter(section_symbol(bss_section));
}

void obj_elf_read_begin() {}

void obj_elf_add_pseudo_ops() { pseudo_op_table_add(elf_pseudo_table); }

void obj_elf_make_file_symbol(const char *) {}

void obj_elf_symbol_init(symbol *sym) {
  if (symbol_is_local_record(sym))
    return;
  sym->obj.size = nullptr;
  sym->obj.versioned_name = nullptr;
}

void obj_elf_inherit_symbol_attributes(symbol *, symbol *) {}

void obj_elf_before_adjust() {}

void obj_elf_finish_symbol(symbol *, int *) {}

void obj_elf_finish_file() {}

void obj_elf_after_relocs() {}

void obj_elf_stab_section_start(tarn_section *) {}

int obj_elf_separate_stabs() { return 1; }

int obj_elf_section_symbol_allowed(tarn_section *) { return 1; }
