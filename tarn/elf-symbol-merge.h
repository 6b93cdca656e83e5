// How a global symbol of an ELF object or shared object meets the entry the
// link hash table already holds for its name, before the generic
// add-one-symbol applies its own table of actions: which side keeps the
// definition, how commons seen in shared objects are sized, which entry
// flags record that a shared object defines or references the name, and
// whether a change of ELF type or size may pass without a warning.
#pragma once

#include <cstdint>

#include "tarn/elf.h"

// Returns false only when the lookup, the multiple-common callback or the
// recording in the dynamic symbol table fails. *skip: the symbol must not be
// added at all; *override: it no longer counts as a definition (the merge
// has then changed *section and maybe *value). *entry is the entry the
// caller goes on with.
bool elf_link_merge_incoming_symbol(tarn_descriptor *descriptor, tarn_link_info *info,
                                    const char *name, const tarn_elf_internal_symbol *symbol,
                                    tarn_section **section, uint32_t *value,
                                    tarn_elf_link_hash_entry **entry, bool *skip, bool *override,
                                    bool *type_change_allowed, bool *size_change_allowed,
                                    bool needed_when_used);

// A default-version definition (a name with "@@" before its version) also
// answers to the plain name and to the name with a single "@": each is made
// an indirect entry to the versioned one, or the versioned one to it when a
// regular definition of the plain name overrides the shared object's.
// *make_dynamic is set when one of those names needs the dynamic table.
bool elf_link_add_version_aliases(tarn_descriptor *descriptor, tarn_link_info *info,
                                  tarn_elf_link_hash_entry *entry, const char *name,
                                  const tarn_elf_internal_symbol *symbol, tarn_section **section,
                                  uint32_t *value, bool *make_dynamic, bool override,
                                  bool needed_when_used);
