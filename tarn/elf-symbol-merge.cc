// The merge of one incoming ELF global with the link hash table's entry.
#include "tarn/elf-symbol-merge.h"

#include <libintl.h>

#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/syms.h"

namespace {

constexpr unsigned STV_DEFAULT = 0;
constexpr unsigned STV_PROTECTED = 3;
inline unsigned visibility(uint8_t other) { return other & 3; }

// Diagnostics of this unit name it as the ELF linker.
#define MERGE_ASSERT(condition) \
  ((condition) ? (void)0 : _tarn_report_assertion("elflink", __LINE__))

inline bool is_shared_object(const tarn_descriptor *descriptor) {
  return descriptor != nullptr && (descriptor->flags & TARN_DYNAMIC) != 0;
}

inline tarn_elf_link_hash_entry *elf_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
}

tarn_elf_link_hash_entry *follow_links(tarn_elf_link_hash_entry *entry) {
  while (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING)
    entry = elf_entry(entry->root.u.indirect.target);
  return entry;
}

// The section the entry's definition or common lives in, or null.
tarn_section *entry_section(const tarn_elf_link_hash_entry *entry) {
  switch (entry->root.kind) {
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      return entry->root.u.defined.section;
    case TARN_LINK_COMMON:
      return entry->root.u.common.record ? entry->root.u.common.record->section : nullptr;
    default:
      return nullptr;
  }
}

tarn_descriptor *old_object(const tarn_elf_link_hash_entry *entry) {
  switch (entry->root.kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK:
      return entry->root.u.undefined.descriptor;
    default: {
      tarn_section *section = entry_section(entry);
      return section ? section->owner : nullptr;
    }
  }
}

// Without an owning object only the section's own symbol can tell that the
// definition came from a shared object.
bool old_is_dynamic(const tarn_elf_link_hash_entry *entry, const tarn_descriptor *old) {
  if (old != nullptr) return is_shared_object(old);
  tarn_section *section = entry_section(entry);
  return section != nullptr && section->symbol != nullptr &&
         (section->symbol->flags & TARN_SYM_DYNAMIC) != 0;
}

inline bool allocated_not_loaded(const tarn_section *section) {
  return section != nullptr && (section->flags & TARN_SEC_ALLOC) != 0 &&
         (section->flags & TARN_SEC_LOAD) == 0;
}

// The old definition goes; the entry keeps the old section's owner as its
// first reference.
void undefine_entry(tarn_elf_link_hash_entry *entry) {
  tarn_descriptor *owner = entry->root.u.defined.section->owner;
  entry->root.kind = TARN_LINK_UNDEFINED;
  entry->root.u.undefined.descriptor = owner;
}

void copy_indirect(const tarn_descriptor *descriptor, tarn_elf_link_hash_entry *destination,
                   tarn_elf_link_hash_entry *indirect) {
  const tarn_elf_backend *back_end = tarn_elf_backend_of(descriptor);
  if (back_end->copy_indirect_symbol)
    back_end->copy_indirect_symbol(back_end, destination, indirect);
  else
    tarn_elf_copy_indirect_symbol(back_end, destination, indirect);
}

// An alias that became indirect hands its flags to its target, and may
// show that the symbol must go into the dynamic table.
void settle_indirect_alias(const tarn_descriptor *descriptor, tarn_link_info *info,
                           tarn_elf_link_hash_entry *alias, tarn_elf_link_hash_entry *target,
                           bool *make_dynamic) {
  // An alias only becomes indirect when no definition of it was seen.
  MERGE_ASSERT((alias->flags & (ELF_LINK_REGULAR_DEFINITION | ELF_LINK_DYNAMIC_DEFINITION)) == 0);
  copy_indirect(descriptor, target, alias);
  if (*make_dynamic) return;
  if (!is_shared_object(descriptor)) {
    if (info->shared || (alias->flags & ELF_LINK_DYNAMIC_REFERENCE)) *make_dynamic = true;
  } else if (alias->flags & ELF_LINK_REGULAR_REFERENCE) {
    *make_dynamic = true;
  }
}

bool add_indirect_alias(tarn_descriptor *descriptor, tarn_link_info *info, const char *alias,
                        const char *target, tarn_elf_link_hash_entry **result) {
  const bool collect = tarn_elf_backend_has(tarn_elf_backend_of(descriptor), ELF_BE_COLLECT);
  tarn_link_hash_entry *added = nullptr;
  if (!_tarn_generic_link_add_one_symbol(info, descriptor, alias, TARN_SYM_INDIRECT,
                                         &tarn_indirect_section, 0, target, false, collect,
                                         &added))
    return false;
  *result = elf_entry(added);
  return true;
}

// True when the versioned name already leads to the entry: a regular
// definition made it indirect before, and there is nothing left to alias.
bool versioned_name_leads_to(tarn_link_info *info, const char *name,
                             const tarn_elf_link_hash_entry *entry) {
  tarn_link_hash_entry *at = tarn_link_hash_lookup(info->hash, name, true, false, false);
  MERGE_ASSERT(at != nullptr);
  for (; at != nullptr; at = at->u.indirect.target) {
    if (at == &entry->root) return true;
    if (at->kind != TARN_LINK_INDIRECT && at->kind != TARN_LINK_WARNING) break;
  }
  return false;
}

}  // namespace

bool elf_link_merge_incoming_symbol(tarn_descriptor *descriptor, tarn_link_info *info,
                                    const char *name, const tarn_elf_internal_symbol *symbol,
                                    tarn_section **section, uint32_t *value,
                                    tarn_elf_link_hash_entry **entry, bool *skip, bool *override,
                                    bool *type_change_allowed, bool *size_change_allowed,
                                    bool needed_when_used) {
  *skip = false;
  *override = false;
  tarn_section *sec = *section;

  tarn_link_hash_entry *found =
      tarn_is_undefined_section(sec)
          ? tarn_link_hash_lookup_wrapped(descriptor, info, name, true, false, false)
          : tarn_link_hash_lookup(info->hash, name, true, false, false);
  if (found == nullptr) return false;
  tarn_elf_link_hash_entry *looked_up = elf_entry(found);
  *entry = looked_up;
  if (info->hash->creator != descriptor->target) return true;

  tarn_elf_link_hash_entry *h = follow_links(looked_up);
  if (h->root.kind == TARN_LINK_NEW) {
    h->flags &= ~ELF_LINK_FOREIGN_FORMAT;
    return true;
  }

  tarn_descriptor *old = old_object(h);
  if (old == descriptor &&
      !(is_shared_object(descriptor) && (h->flags & ELF_LINK_REGULAR_DEFINITION)))
    return true;

  const bool new_dynamic = is_shared_object(descriptor);
  const bool old_dynamic = old_is_dynamic(h, old);
  bool new_definition = !tarn_is_undefined_section(sec) && !tarn_is_common_section(sec);
  bool old_definition = h->root.kind != TARN_LINK_UNDEFINED &&
                        h->root.kind != TARN_LINK_UNDEFINED_WEAK &&
                        h->root.kind != TARN_LINK_COMMON;
  const bool weak = elf_symbol_binding(symbol->info) == STB_WEAK;

  if (new_dynamic && !(h->flags & ELF_LINK_SEEN_IN_DYNAMIC)) {
    if (!tarn_is_undefined_section(sec)) {
      h->flags |= ELF_LINK_SEEN_IN_DYNAMIC;
    } else if (!(h->flags & ELF_LINK_DYNAMIC_REFERENCE)) {
      if (weak) h->flags |= ELF_LINK_WEAK_IN_DYNAMIC;
    } else if (!weak) {
      h->flags &= ~ELF_LINK_WEAK_IN_DYNAMIC;
    }
  }

  // A name the output keeps to itself cannot be bound to a shared object's
  // definition; the shared object only counts as referring to it.
  if (new_dynamic && visibility(h->other) != STV_DEFAULT && !tarn_is_undefined_section(sec)) {
    *skip = true;
    h->flags |= ELF_LINK_DYNAMIC_REFERENCE;
    if (visibility(h->other) == STV_PROTECTED && !elf_give_dynamic_index(info, h)) return false;
    return true;
  }

  // A regular symbol of restricted visibility throws out what a shared
  // object defined, so that the generic code sees a fresh name.
  if (!new_dynamic && visibility(symbol->other) != STV_DEFAULT &&
      (h->flags & ELF_LINK_DYNAMIC_DEFINITION)) {
    tarn_elf_link_hash_entry *reset =
        looked_up->root.kind == TARN_LINK_INDIRECT ? looked_up : h;
    reset->root.kind = TARN_LINK_NEW;
    reset->root.u.undefined.descriptor = nullptr;
    if (reset->flags & ELF_LINK_DYNAMIC_DEFINITION) {
      reset->flags &= ~ELF_LINK_DYNAMIC_DEFINITION;
      reset->flags |= ELF_LINK_DYNAMIC_REFERENCE;
    }
    reset->flags |= ELF_LINK_SEEN_IN_DYNAMIC;
    reset->size = 0;
    reset->type = 0;
    return true;
  }

  // Weakness keeps its static-link meaning on both sides: a strong
  // definition, from a shared object too, takes over from a weak one (unless
  // the shared object was only loaded as another's dependency), and a weak
  // definition never throws out a strong one.
  const bool new_weak_over_definition = weak && old_definition;
  const bool new_weak_over_reference = weak && !old_definition;
  const bool old_weak_definition = h->root.kind == TARN_LINK_DEFINED_WEAK;
  const bool old_weak_reference = h->root.kind == TARN_LINK_UNDEFINED_WEAK;
  const bool new_weak = new_weak_over_definition || new_weak_over_reference;

  bool new_dynamic_common = new_dynamic && new_definition && allocated_not_loaded(sec) &&
                            symbol->size != 0 && !new_weak &&
                            elf_symbol_type(symbol->info) != STT_FUNC;
  bool old_dynamic_common = old_dynamic && old_definition && h->root.kind == TARN_LINK_DEFINED &&
                            (h->flags & ELF_LINK_DYNAMIC_DEFINITION) &&
                            allocated_not_loaded(h->root.u.defined.section) && h->size != 0 &&
                            h->type != STT_FUNC;

  if ((old_weak_definition && !needed_when_used) || old_weak_reference || new_weak)
    *type_change_allowed = true;
  if (*type_change_allowed || h->root.kind == TARN_LINK_UNDEFINED) *size_change_allowed = true;

  if (new_dynamic_common && old_dynamic_common && symbol->size != h->size) {
    if (!info->callbacks->on_multiple_common(info, name, old, TARN_LINK_COMMON, h->size,
                                             descriptor, TARN_LINK_COMMON, symbol->size))
      return false;
    if (symbol->size > h->size) h->size = symbol->size;
    *size_change_allowed = true;
  }

  // A shared object's definition yields to what the table already holds.
  if (new_dynamic && new_definition &&
      (old_definition || (h->root.kind == TARN_LINK_COMMON &&
                          (new_weak || elf_symbol_type(symbol->info) == STT_FUNC))) &&
      (!old_weak_definition || needed_when_used || new_weak)) {
    *override = true;
    new_definition = false;
    new_dynamic_common = false;
    *section = sec = &tarn_undefined_section;
    *size_change_allowed = true;
    if (h->root.kind == TARN_LINK_COMMON) *type_change_allowed = true;
  }

  // A shared object's common-like data meeting a common becomes a common
  // itself, so that the generic code sizes the two together.
  if (new_dynamic_common && h->root.kind == TARN_LINK_COMMON) {
    *override = true;
    new_definition = false;
    *section = sec = &tarn_common_section;
    *value = symbol->size;
    *size_change_allowed = true;
  }

  tarn_elf_link_hash_entry *flip = nullptr;
  auto flip_or_clear_version = [&] {
    if (looked_up->root.kind == TARN_LINK_INDIRECT)
      flip = looked_up;
    else
      h->version_info = nullptr;
  };

  // A regular definition throws out a shared object's.
  if (!new_dynamic &&
      (new_definition ||
       (tarn_is_common_section(sec) && (old_weak_definition || h->type == STT_FUNC))) &&
      old_dynamic && old_definition && (h->flags & ELF_LINK_DYNAMIC_DEFINITION) &&
      (!new_weak || old_weak_definition)) {
    undefine_entry(h);
    old_definition = false;
    old_dynamic_common = false;
    *size_change_allowed = true;
    if (tarn_is_common_section(sec)) *type_change_allowed = true;
    flip_or_clear_version();
  }

  // A regular common meeting a shared object's common-like data: the common
  // takes the larger size and the shared definition goes.
  if (!new_dynamic && tarn_is_common_section(sec) && old_dynamic_common) {
    if (!info->callbacks->on_multiple_common(info, name, old, TARN_LINK_COMMON, h->size,
                                             descriptor, TARN_LINK_COMMON, symbol->size))
      return false;
    if (h->size > *value) *value = h->size;
    undefine_entry(h);
    old_definition = false;
    *size_change_allowed = true;
    *type_change_allowed = true;
    flip_or_clear_version();
  }

  // The versioned name that the lookup reached through an indirect entry
  // takes over the undefined state; the followed entry now points at it.
  if (flip != nullptr) {
    flip->root.kind = h->root.kind;
    tarn_descriptor *first_reference = h->root.u.undefined.descriptor;
    h->root.kind = TARN_LINK_INDIRECT;
    h->root.u.indirect.target = &flip->root;
    h->root.u.indirect.warning = nullptr;
    copy_indirect(descriptor, flip, h);
    flip->root.u.undefined.descriptor = first_reference;
    if (h->flags & ELF_LINK_DYNAMIC_DEFINITION) {
      h->flags &= ~ELF_LINK_DYNAMIC_DEFINITION;
      flip->flags |= ELF_LINK_DYNAMIC_REFERENCE;
    }
  }

  // A weak regular definition and a strong one from a shared object: the
  // generic code is to see an undefined-looking entry that the shared
  // definition replaces.
  if (old_definition && !needed_when_used && old_weak_definition && new_definition &&
      new_dynamic && !new_weak) {
    if (h->flags & ELF_LINK_REGULAR_DEFINITION)
      h->flags |= ELF_LINK_REGULAR_REFERENCE;
    else if (h->flags & ELF_LINK_DYNAMIC_DEFINITION)
      h->flags |= ELF_LINK_DYNAMIC_REFERENCE;
    h->flags &= ~(ELF_LINK_REGULAR_DEFINITION | ELF_LINK_DYNAMIC_DEFINITION);
    *entry = h;
  }

  // A regular weak definition does not take a shared object's strong one.
  if (old_definition && old_dynamic && !old_weak_definition && new_definition && !new_dynamic &&
      new_weak)
    *override = true;

  return true;
}

bool elf_link_add_version_aliases(tarn_descriptor *descriptor, tarn_link_info *info,
                                  tarn_elf_link_hash_entry *entry, const char *name,
                                  const tarn_elf_internal_symbol *symbol, tarn_section **section,
                                  uint32_t *value, bool *make_dynamic, bool override,
                                  bool needed_when_used) {
  const char *at = std::strchr(name, '@');
  if (at == nullptr || at[1] != '@') return true;
  if (override && versioned_name_leads_to(info, name, entry)) return true;

  const size_t base_length = static_cast<size_t>(at - name);
  const size_t name_length = std::strlen(name);

  // The plain name.
  auto *plain = static_cast<char *>(tarn_hash_pool_alloc(&info->hash->table, base_length + 1));
  if (plain == nullptr) return false;
  std::memcpy(plain, name, base_length);
  plain[base_length] = '\0';

  // Each alias merges with a copy of the section but the caller's own value,
  // which a common-sizing merge may raise; the change flags are its own.
  tarn_elf_link_hash_entry *alias = nullptr;
  bool skip = false;
  auto merge_alias = [&](const char *alias_name) {
    tarn_section *alias_section = *section;
    bool type_change = false, size_change = false;
    return elf_link_merge_incoming_symbol(descriptor, info, alias_name, symbol, &alias_section,
                                          value, &alias, &skip, &override, &type_change,
                                          &size_change, needed_when_used);
  };
  if (!merge_alias(plain)) return false;

  if (!skip) {
    if (!override) {
      if (!add_indirect_alias(descriptor, info, plain, name, &alias)) return false;
    } else {
      // A regular definition of the plain name overrides the shared
      // object's: references to the versioned name in the shared object
      // must reach the regular definition.
      tarn_elf_link_hash_entry *target = follow_links(alias);
      entry->root.kind = TARN_LINK_INDIRECT;
      entry->root.u.indirect.target = &target->root;
      entry->root.u.indirect.warning = nullptr;
      if (entry->flags & ELF_LINK_DYNAMIC_DEFINITION) {
        entry->flags &= ~ELF_LINK_DYNAMIC_DEFINITION;
        target->flags |= ELF_LINK_DYNAMIC_REFERENCE;
        if ((target->flags & (ELF_LINK_REGULAR_REFERENCE | ELF_LINK_REGULAR_DEFINITION)) &&
            !elf_give_dynamic_index(info, target))
          return false;
      }
      alias = entry;
    }
    if (alias->root.kind == TARN_LINK_INDIRECT)
      settle_indirect_alias(descriptor, info, alias,
                            elf_entry(alias->root.u.indirect.target), make_dynamic);
  }

  // The non-default name: sym@VER from sym@@VER.
  auto *hidden = static_cast<char *>(tarn_hash_pool_alloc(&info->hash->table, name_length));
  if (hidden == nullptr) return false;
  std::memcpy(hidden, name, base_length + 1);
  std::memcpy(hidden + base_length + 1, at + 2, name_length - base_length - 1);

  if (!merge_alias(hidden)) return false;
  if (skip) return true;

  if (override) {
    if (alias->root.kind != TARN_LINK_DEFINED && alias->root.kind != TARN_LINK_DEFINED_WEAK)
      tarn_current_error_handler()(
          dgettext("tarn",
                   "%s: warning: unexpected redefinition of indirect versioned symbol `%s'"),
          tarn_file_display_name(descriptor), hidden);
    return true;
  }
  if (!add_indirect_alias(descriptor, info, hidden, name, &alias)) return false;
  if (alias->root.kind == TARN_LINK_INDIRECT)
    settle_indirect_alias(descriptor, info, alias, entry, make_dynamic);
  return true;
}
