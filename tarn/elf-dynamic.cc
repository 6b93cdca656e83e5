// Linker-made dynamic sections, dynamic symbol indices and linker sections
// of the ELF link, shared by the machine back ends.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-strtab.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "util/intl.h"

namespace {

constexpr uint32_t DATA_FLAGS = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS |
                                TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED;
constexpr uint32_t RELOC_FLAGS = DATA_FLAGS | TARN_SEC_READONLY;

// ELF symbol visibilities in the low bits of the other byte.
constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;

// The cast is unchecked, so info->hash must already be an ELF table. elf_give_local_dynamic_index
// and elf_local_dynamic_index test table_kind first; the other users here rely on their callers
// for it.
tarn_elf_link_hash_table *elf_table_of(tarn_link_info *info) {
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
}

// The alignment power of one address: the GOT and relocation sections hold
// nothing narrower.
bool pointer_alignment(const tarn_elf_backend *back_end, unsigned *power) {
  switch (back_end->size_info->address_bits) {
    case 32:
      *power = 2;
      return true;
    case 64:
      *power = 3;
      return true;
  }
  tarn_record_error(TARN_ERR_BAD_VALUE);
  return false;
}

tarn_section *make_linker_section(tarn_descriptor *dynamic_object, const char *name, uint32_t flags,
                                  unsigned alignment) {
  tarn_section *section = tarn_make_section(dynamic_object, name);
  if (!section || !tarn_set_section_flags(dynamic_object, section, flags)) return nullptr;
  section->alignment_power = alignment;
  return section;
}

// A global symbol the linker defines in one of its sections, as a regular
// object defining data would.
tarn_elf_link_hash_entry *define_section_symbol(tarn_link_info *info,
                                                tarn_descriptor *dynamic_object, const char *name,
                                                tarn_section *section, uint32_t value) {
  const tarn_elf_backend *back_end = tarn_elf_backend_of(dynamic_object);
  tarn_link_hash_entry *entry = nullptr;
  if (!_tarn_generic_link_add_one_symbol(info, dynamic_object, name, TARN_SYM_GLOBAL, section,
                                         value, nullptr, false,
                                         tarn_elf_backend_has(back_end, ELF_BE_COLLECT), &entry))
    return nullptr;
  auto *elf_entry = reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
  elf_entry->type = STT_OBJECT;
  return elf_entry;
}

// Marks the symbol as defined by a regular object and, in a shared output, gives it a dynamic
// index at once. *defined is written only on success, and the pointer may be null when the caller
// has no use for the entry.
bool define_table_symbol(tarn_link_info *info, tarn_descriptor *dynamic_object, const char *name,
                         tarn_section *section, uint32_t value,
                         tarn_elf_link_hash_entry **defined) {
  tarn_elf_link_hash_entry *entry =
      define_section_symbol(info, dynamic_object, name, section, value);
  if (!entry) return false;
  entry->flags |= ELF_LINK_REGULAR_DEFINITION;
  if (info->shared && !elf_give_dynamic_index(info, entry)) return false;
  if (defined) *defined = entry;
  return true;
}

bool is_defined(const tarn_elf_link_hash_entry *entry) {
  tarn_link_entry_kind kind = entry->root.kind;
  return kind != TARN_LINK_NEW && kind != TARN_LINK_UNDEFINED && kind != TARN_LINK_UNDEFINED_WEAK;
}

// Adding the mask and clearing the low bits rounds up to a multiple of 2^power: 13 with power 2
// has mask 3, and 16 & ~3 is 16. A value already aligned is returned unchanged.
uint32_t align_up(uint32_t value, unsigned power) {
  uint32_t mask = (uint32_t(1) << power) - 1;
  return (value + mask) & ~mask;
}

}  // namespace

// ---------------------------------------------------------------------------
// The GOT, the PLT and their companions.

bool elf_make_got_sections(tarn_descriptor *dynamic_object, tarn_link_info *info) {
  // A second call ends here, so the GOT header is reserved once however often this runs. The flag
  // is tested because a .got without it is not the table made here.
  tarn_section *existing = tarn_find_section(dynamic_object, ".got");
  if (existing && (existing->flags & TARN_SEC_LINKER_CREATED)) return true;

  const tarn_elf_backend *back_end = tarn_elf_backend_of(dynamic_object);
  unsigned alignment;
  if (!pointer_alignment(back_end, &alignment)) return false;

  tarn_section *section = make_linker_section(dynamic_object, ".got", DATA_FLAGS, alignment);
  if (!section) return false;
  if (tarn_elf_backend_has(back_end, ELF_BE_GOT_PLT_SECTION)) {
    // From here on section means .got.plt where the back end has one, so the symbol and the
    // reserved header below go there and .got itself gets no header.
    section = make_linker_section(dynamic_object, ".got.plt", DATA_FLAGS, alignment);
    if (!section) return false;
  }

  if (tarn_elf_backend_has(back_end, ELF_BE_GOT_SYMBOL)) {
    // The symbol lies in the section that holds the GOT's header, so that
    // code reaching the table through it finds the reserved words there.
    tarn_elf_link_hash_entry *entry = nullptr;
    if (!define_table_symbol(info, dynamic_object, "_GLOBAL_OFFSET_TABLE_", section,
                             back_end->got_symbol_offset, &entry))
      return false;
    elf_table_of(info)->got_entry = entry;
  }

  // Reserves the header by growing the section. With a header of 12 bytes and a symbol offset of
  // 0, an empty section becomes 12 bytes long and the first free slot is at 12.
  return tarn_set_section_size(
      dynamic_object, section,
      section->raw_size + back_end->got_header_size + back_end->got_symbol_offset);
}

// Makes the PLT and its relocations, then the GOT, then the copy area, stopping at the first
// failure with the earlier sections left in place. Unlike elf_make_got_sections it has no test for
// an earlier run, so it is meant to run once per dynamic object.
bool elf_make_dynamic_link_sections(tarn_descriptor *dynamic_object, tarn_link_info *info) {
  const tarn_elf_backend *back_end = tarn_elf_backend_of(dynamic_object);
  unsigned alignment;
  if (!pointer_alignment(back_end, &alignment)) return false;
  bool rela = tarn_elf_backend_has(back_end, ELF_BE_RELA_DEFAULT);

  uint32_t plt_flags = DATA_FLAGS | TARN_SEC_CODE;
  // An unloaded PLT replaces the flags instead of adding to them: it keeps its place in memory but
  // loses the load, contents and code bits. The read-only bit is decided afterwards so that it
  // survives this replacement.
  if (tarn_elf_backend_has(back_end, ELF_BE_PLT_UNLOADED))
    plt_flags = TARN_SEC_ALLOC | TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED;
  if (tarn_elf_backend_has(back_end, ELF_BE_PLT_READ_ONLY)) plt_flags |= TARN_SEC_READONLY;
  tarn_section *plt = make_linker_section(dynamic_object, ".plt", plt_flags,
                                          tarn_elf_backend_plt_alignment(back_end));
  if (!plt) return false;
  if (tarn_elf_backend_has(back_end, ELF_BE_PLT_SYMBOL) &&
      !define_table_symbol(info, dynamic_object, "_PROCEDURE_LINKAGE_TABLE_", plt, 0, nullptr))
    return false;

  if (!make_linker_section(dynamic_object, rela ? ".rela.plt" : ".rel.plt", RELOC_FLAGS, alignment))
    return false;
  if (!elf_make_got_sections(dynamic_object, info)) return false;

  if (tarn_elf_backend_has(back_end, ELF_BE_DYNBSS_WANTED)) {
    // Copied data from shared objects lands here; it takes no file space.
    if (!make_linker_section(dynamic_object, ".dynbss", TARN_SEC_ALLOC, 0)) return false;
    // A shared object has no copy relocations of its own.
    if (!info->shared && !make_linker_section(dynamic_object, rela ? ".rela.bss" : ".rel.bss",
                                              RELOC_FLAGS, alignment))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Dynamic symbol indices.

bool elf_give_dynamic_index(tarn_link_info *info, tarn_elf_link_hash_entry *entry) {
  if (entry->dynamic_index != -1) return true;

  // A hidden definition is resolved inside the output and never exported;
  // a hidden reference still needs the dynamic linker.
  unsigned visibility = entry->other & 3;
  if ((visibility == STV_INTERNAL || visibility == STV_HIDDEN) && is_defined(entry)) {
    // Success is returned with dynamic_index still -1, so a caller that needs a number must look
    // at the index and not at the result alone.
    entry->flags |= ELF_LINK_MADE_LOCAL;
    return true;
  }

  tarn_elf_link_hash_table *table = elf_table_of(info);
  // This number is provisional. elf_renumber_dynamic_symbols later overwrites it and relies only
  // on its not being -1.
  entry->dynamic_index = int(table->dynamic_symbol_count);
  ++table->dynamic_symbol_count;

  if (!table->dynamic_strings) {
    table->dynamic_strings = elf_string_table_create();
    if (!table->dynamic_strings) return false;
  }

  // ".dynstr" holds the bare name; the version after the at-sign goes to
  // the version sections.
  const char *name = tarn_link_entry_name(&entry->root);
  const char *at = strchr(name, '@');
  std::unique_ptr<char, decltype(&free)> cut(nullptr, free);
  if (at) {
    // For foo@VERS_1 the at-sign is at index 3, so three characters and a NUL are copied and
    // .dynstr gets foo. A name with @@ is cut at the first sign too.
    size_t length = size_t(at - name);
    cut.reset(static_cast<char *>(tarn_checked_malloc(length + 1)));
    if (!cut) return false;
    memcpy(cut.get(), name, length);
    cut.get()[length] = '\0';
  }
  // The last argument is true just when the name sits in the temporary buffer, which is freed when
  // this function returns.
  uint32_t index =
      elf_string_table_add(table->dynamic_strings, cut ? cut.get() : name, at != nullptr);
  if (index == uint32_t(-1)) return false;
  entry->dynamic_name_offset = index;
  return true;
}

namespace {

elf_local_dynamic_entry *find_local_entry(tarn_elf_link_hash_table *table, tarn_descriptor *input,
                                          long input_index) {
  for (auto *e = static_cast<elf_local_dynamic_entry *>(table->dynamic_locals); e; e = e->next)
    if (e->input == input && e->input_index == input_index) return e;
  return nullptr;
}

// A symbol whose section the link dropped has nothing to export.
bool in_discarded_section(tarn_descriptor *input, const tarn_elf_internal_symbol &symbol) {
  // An index without a section counts as discarded. Standard sections such as the absolute one are
  // exempt, because the mark of a dropped section is that its output section is the absolute
  // section.
  tarn_section *section = tarn_elf_section_from_index(input, symbol.shndx);
  if (!section) return true;
  return !tarn_is_standard_section(section) && section->output_section &&
         tarn_is_absolute_section(section->output_section);
}

}  // namespace

// Adds a local symbol to the list that elf_renumber_dynamic_symbols later numbers. True does not
// prove that an entry exists: a symbol in a discarded section is skipped with success, and
// elf_local_dynamic_index then gives -1 for it.
bool elf_give_local_dynamic_index(tarn_link_info *info, tarn_descriptor *input, long input_index) {
  if (info->hash->table_kind != TARN_LINK_TABLE_ELF) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  tarn_elf_link_hash_table *table = elf_table_of(info);
  if (find_local_entry(table, input, input_index)) return true;
  if (input_index < 0) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }

  tarn_elf_object_record *record = tarn_elf_object_of(input);
  tarn_elf_internal_symbol symbol;
  unsigned char external[ELF32_SYMBOL_SIZE];
  unsigned char shndx[4];
  if (!tarn_elf_read_symbols_raw(input, &record->symtab_header, 1, uint32_t(input_index), &symbol,
                                 external, shndx))
    return false;
  if (in_discarded_section(input, symbol)) return true;

  if (!table->dynamic_strings) {
    table->dynamic_strings = elf_string_table_create();
    if (!table->dynamic_strings) return false;
  }
  const char *name = tarn_elf_string_at(input, record->symtab_header.link, symbol.name);
  if (!name) return false;
  uint32_t index = elf_string_table_add(table->dynamic_strings, name, true);
  if (index == uint32_t(-1)) return false;

  auto *entry = static_cast<elf_local_dynamic_entry *>(
      tarn_pool_zalloc(input, sizeof(elf_local_dynamic_entry)));
  if (!entry) return false;
  entry->input = input;
  entry->input_index = input_index;
  entry->dynamic_index = 0;
  entry->symbol = symbol;
  entry->symbol.name = index;
  entry->symbol.info = elf_symbol_info(STB_LOCAL, elf_symbol_type(symbol.info));
  // New entries go to the head, so renumbering visits them last added first.
  entry->next = static_cast<elf_local_dynamic_entry *>(table->dynamic_locals);
  table->dynamic_locals = entry;
  ++table->dynamic_symbol_count;
  return true;
}

// Between adding and renumbering the result is 0 for a known symbol, so it is meaningful only
// after elf_renumber_dynamic_symbols; -1 means there is no entry or no ELF table.
long elf_local_dynamic_index(tarn_link_info *info, tarn_descriptor *input, long input_index) {
  if (info->hash->table_kind != TARN_LINK_TABLE_ELF) return -1;
  elf_local_dynamic_entry *entry = find_local_entry(elf_table_of(info), input, input_index);
  return entry ? entry->dynamic_index : -1;
}

bool elf_renumber_one_dynamic_symbol(tarn_link_hash_entry *link_entry, void *data) {
  auto *count = static_cast<unsigned long *>(data);
  // A warning entry stands in the table for the symbol it warns about,
  // which is not in the table itself.
  if (link_entry->kind == TARN_LINK_WARNING) link_entry = link_entry->u.indirect.target;
  auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(link_entry);
  // The increment comes first, so numbering goes on from the last number used and index 0 is not
  // given out. Symbols at -1 stay out of the table.
  if (entry->dynamic_index != -1) entry->dynamic_index = int(++*count);
  return true;
}

// Gives out the final indices in one run and returns the table size. In a shared output with 3
// kept sections, 2 local entries and 4 globals, the sections take 1 to 3, the locals 4 and 5, the
// globals 6 to 9, and the result is 10.
unsigned long elf_renumber_dynamic_symbols(tarn_descriptor *output, tarn_link_info *info) {
  tarn_elf_link_hash_table *table = elf_table_of(info);
  unsigned long count = 0;
  // The section symbols come first so that the locals precede the globals.
  if (info->shared) {
    for (tarn_section *s = output->sections; s; s = s->next)
      if (!(s->flags & TARN_SEC_EXCLUDE)) tarn_elf_section_of(s)->dynamic_index = int(++count);
  }
  for (auto *e = static_cast<elf_local_dynamic_entry *>(table->dynamic_locals); e; e = e->next)
    e->dynamic_index = long(++count);
  tarn_link_hash_walk(info->hash, elf_renumber_one_dynamic_symbol, &count);
  if (count != 0) ++count;  // the null symbol at index 0
  table->dynamic_symbol_count = unsigned(count);
  return count;
}

// ---------------------------------------------------------------------------
// Linker sections and their pointers.

elf_linker_section *elf_make_linker_section(tarn_descriptor *input, tarn_link_info *info, int kind,
                                            const elf_linker_section *defaults) {
  if (kind < 0 || kind >= ELF_LINKER_SECTION_KINDS) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return nullptr;
  }
  tarn_elf_link_hash_table *table = elf_table_of(info);
  // The first input to ask becomes the dynamic object if the link has none, and later calls from
  // other inputs share its sections.
  if (!table->dynamic_object) table->dynamic_object = input;
  tarn_descriptor *dynamic_object = table->dynamic_object;
  tarn_elf_object_record *object = tarn_elf_object_of(dynamic_object);
  if (object->linker_sections[kind])
    return static_cast<elf_linker_section *>(object->linker_sections[kind]);

  auto *record = static_cast<elf_linker_section *>(
      tarn_pool_alloc(dynamic_object, sizeof(elf_linker_section)));
  if (!record) return nullptr;
  *record = *defaults;
  record->kind = kind;
  record->hole_written = false;

  tarn_section *section = tarn_find_section(dynamic_object, record->name);
  // All the wanted flags must be present, though others may be too. Such a section is shared, and
  // its alignment is raised but not lowered.
  if (section && (section->flags & defaults->flags) == defaults->flags) {
    if (section->alignment_power < defaults->alignment)
      section->alignment_power = defaults->alignment;
  } else {
    // A section of that name without the flags belongs to an input; the
    // linker's own stands beside it.
    section = tarn_make_section_always(dynamic_object, record->name);
    if (!section || !tarn_set_section_flags(dynamic_object, section, defaults->flags))
      return nullptr;
    section->alignment_power = defaults->alignment;
  }
  record->section = section;
  if (!tarn_set_section_size(dynamic_object, section,
                             align_up(section->raw_size, section->alignment_power)))
    return nullptr;

  // The hole is appended at the aligned end: at size 40 a hole of 16 gets offset 40 and the
  // section grows to 56. The limit is tested on the hole's start, not its end.
  if (record->hole_size) {
    record->hole_offset = section->raw_size;
    if (!tarn_set_section_size(dynamic_object, section, section->raw_size + record->hole_size))
      return nullptr;
    if (record->hole_offset > record->max_hole_offset) {
      tarn_current_error_handler()(_("%s: Section %s is too large to add hole of %ld bytes"),
                                   tarn_file_display_name(input), record->name,
                                   long(record->hole_size));
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
    }
  }

  if (record->symbol_name) {
    auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(
        tarn_link_hash_lookup(info->hash, record->symbol_name, false, false, false));
    // A definition already in the link wins: it is left untouched, and symbol_entry is then not
    // set here.
    if (!entry || !is_defined(entry)) {
      // The symbol is placed relative to the start of the hole, 56 - 16 = 40 in the example above,
      // or to the section start when there is no hole.
      uint32_t base = record->hole_size ? section->raw_size - record->hole_size : 0;
      entry = define_section_symbol(info, dynamic_object, record->symbol_name, section,
                                    base + record->symbol_offset);
      if (!entry) return nullptr;
      // The small-data bases belong to the output being linked.
      if (kind != 3 && kind != 4) entry->flags |= ELF_LINK_DYNAMIC_DEFINITION;
      if (info->shared && !elf_give_dynamic_index(info, entry)) return nullptr;
      record->symbol_entry = entry;
    }
  }
  // Stored last, so a call that failed midway leaves the slot empty and the next one starts again.
  object->linker_sections[kind] = record;
  return record;
}

elf_linker_pointer *elf_find_linker_pointer(elf_linker_pointer *list, int32_t addend, int kind) {
  for (; list; list = list->next)
    if (list->addend == addend && list->kind == kind) return list;
  return nullptr;
}

// Records with the same reloc_name share one section, which is looked up by name before it is
// made. The cached pointer makes later calls for this record return at once.
bool elf_make_linker_section_relocs(tarn_descriptor *dynamic_object, elf_linker_section *record,
                                    unsigned alignment) {
  if (record->reloc_section) return true;
  tarn_section *section = tarn_find_section(dynamic_object, record->reloc_name);
  if (!section) {
    section = make_linker_section(dynamic_object, record->reloc_name, RELOC_FLAGS, alignment);
    if (!section) return false;
  }
  record->reloc_section = section;
  return true;
}
