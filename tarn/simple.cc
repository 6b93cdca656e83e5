// The contents of one section of an input object with that section's
// relocations applied, outside any real link: the debugging readers need
// references between debugging sections resolved before they can follow
// them. A throw-away link places every section at its own address and runs
// the object's own relocated-contents operation.
#include <cstdlib>
#include <memory>
#include <vector>

#include "tarn/dwarf1.h"
#include "tarn/elf.h"
#include "tarn/elf-link.h"
#include "tarn/tarn.h"

namespace {

// Nothing a debugging reader could do about a link event: go on.
bool accept_warning(tarn_link_info *, const char *, const char *, tarn_descriptor *, tarn_section *,
                    uint32_t) {
  return true;
}
// A damaged object may define a symbol twice: the first definition stands.
bool accept_multiple_definition(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *,
                                uint32_t, tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
bool accept_multiple_common(tarn_link_info *, const char *, tarn_descriptor *, tarn_link_entry_kind,
                            uint32_t, tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
  return true;
}
bool accept_undefined(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t,
                      bool) {
  return true;
}
bool accept_overflow(tarn_link_info *, const char *, const char *, uint32_t, tarn_descriptor *,
                     tarn_section *, uint32_t) {
  return true;
}
bool accept_dangerous(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}
bool accept_unwritten(tarn_link_info *, const char *, tarn_descriptor *, tarn_section *, uint32_t) {
  return true;
}

constexpr tarn_link_callbacks accepting_callbacks = {
    .on_multiple_definition = accept_multiple_definition,
    .on_multiple_common = accept_multiple_common,
    .on_warning = accept_warning,
    .on_undefined_reference = accept_undefined,
    .on_reloc_overflow = accept_overflow,
    .on_dangerous_reloc = accept_dangerous,
    .on_reloc_to_unwritten_symbol = accept_unwritten,
};

// What the throw-away link changes on each section. An ELF ".stab" section
// also gets the link's stab data: the input may be in a real link (the
// linker looks up source lines for its messages), whose data must survive.
struct saved_placement {
  uint32_t output_offset;
  tarn_section *output_section;
  void *elf_info;
  int elf_info_kind;
};

bool has_elf_record(const tarn_section *section) {
  return section->owner->target->flavour == TARN_FLAVOUR_ELF && section->private_data;
}

void place_at_own_address(tarn_descriptor *, tarn_section *section, void *data) {
  auto *saved = static_cast<std::vector<saved_placement> *>(data);
  saved_placement p{section->output_offset, section->output_section, nullptr, ELF_INFO_NONE};
  if (has_elf_record(section)) {
    p.elf_info = tarn_elf_section_of(section)->info;
    p.elf_info_kind = tarn_elf_section_info_kind(section);
  }
  saved->push_back(p);
  section->output_offset = 0;
  section->output_section = section;
}

struct restore_cursor {
  const std::vector<saved_placement> *saved;
  size_t next;
};

void restore_placement(tarn_descriptor *, tarn_section *section, void *data) {
  auto *cursor = static_cast<restore_cursor *>(data);
  if (cursor->next >= cursor->saved->size()) return;
  const saved_placement &p = (*cursor->saved)[cursor->next++];
  section->output_offset = p.output_offset;
  section->output_section = p.output_section;
  if (has_elf_record(section)) {
    tarn_elf_section_of(section)->info = p.elf_info;
    tarn_elf_set_section_info_kind(section, p.elf_info_kind);
  }
}

// A throw-away link releases with its table what the intake made beside it
// and only a final link would release.
void release_link(tarn_descriptor *d, tarn_link_hash_table *hash) {
  if (hash->table_kind == TARN_LINK_TABLE_ELF) tarn_elf_release_link_side_tables(hash);
  d->target->link_hash_table_free(hash);
}

// The ELF symbol intake points the object at the entries of the table it
// fills; an object that is also in a real link keeps that link's entries.
class kept_symbol_entries {
 public:
  explicit kept_symbol_entries(tarn_descriptor *d)
      : object_(d->target->flavour == TARN_FLAVOUR_ELF && d->format == TARN_FORMAT_OBJECT &&
                        d->private_data
                    ? tarn_elf_object_of(d)
                    : nullptr),
        entries_(object_ ? object_->symbol_entries : nullptr) {}
  ~kept_symbol_entries() {
    if (object_) object_->symbol_entries = entries_;
  }
  kept_symbol_entries(const kept_symbol_entries &) = delete;
  kept_symbol_entries &operator=(const kept_symbol_entries &) = delete;

 private:
  tarn_elf_object_record *object_;
  tarn_elf_link_hash_entry **entries_;
};

uint8_t *buffer_for(tarn_section *section, uint8_t *given) {
  if (given) return given;
  return static_cast<uint8_t *>(tarn_checked_malloc(section->raw_size));
}

}  // namespace

uint8_t *tarn_simple_get_relocated_section_contents(tarn_descriptor *d, tarn_section *section,
                                                    uint8_t *buffer, tarn_symbol **symbols) {
  if (section->state & TARN_SEC_STATE_RELOCATED) TARN_FATAL();

  if (!(section->flags & TARN_SEC_RELOC)) {
    uint8_t *data = buffer_for(section, buffer);
    if (!data) return nullptr;
    if (tarn_read_section_contents(d, section, data, 0, section->raw_size)) return data;
    if (data != buffer) free(data);
    return nullptr;
  }

  tarn_link_info info{};
  info.callbacks = &accepting_callbacks;
  info.input_list = d;
  // Nothing is output, so the link is relocatable: the symbol intake then
  // neither scans relocations (which would make dynamic sections and GOT
  // counts on the object itself), nor merges sections, nor empties the
  // object's warning sections.
  info.relocatable = true;
  info.hash = d->target->link_hash_table_create(d);
  if (!info.hash) return nullptr;

  tarn_link_order order{};
  order.kind = TARN_LINK_ORDER_INDIRECT;
  order.size = section->raw_size;
  order.u.indirect.section = section;

  uint8_t *data = buffer_for(section, buffer);
  if (!data) {
    release_link(d, info.hash);
    return nullptr;
  }

  std::vector<saved_placement> saved;
  saved.reserve(static_cast<size_t>(d->section_count > 0 ? d->section_count : 0));
  tarn_map_over_sections(d, place_at_own_address, &saved);

  uint8_t *result = nullptr;
  bool symbols_ready = true;
  if (!symbols) {
    // Relocation entries cached on the section point into the symbol array,
    // so it lives as long as the descriptor: in its pool.
    // Applying relocations needs only the symbols themselves, so a vector
    // that cannot add them to a link table still gets its contents.
    symbols_ready = false;
    kept_symbol_entries kept(d);
    d->target->link_add_symbols(d, &info);
    long bound = d->target->symtab_upper_bound(d);
    if (bound >= 0) {
      symbols = static_cast<tarn_symbol **>(tarn_pool_alloc(
          d, static_cast<unsigned long>(bound > 0 ? bound : sizeof(tarn_symbol *))));
      if (symbols && d->target->canonicalize_symtab(d, symbols) >= 0) symbols_ready = true;
    }
  }
  if (symbols_ready) result = tarn_get_relocated_contents(d, &info, &order, data, false, symbols);
  if (!result && data != buffer) free(data);

  restore_cursor cursor{&saved, 0};
  tarn_map_over_sections(d, restore_placement, &cursor);
  TARN_ASSERT(!result || section->cooked_size == section->raw_size);
  section->state &= static_cast<uint8_t>(~TARN_SEC_STATE_RELOCATED);
  release_link(d, info.hash);
  return result;
}
