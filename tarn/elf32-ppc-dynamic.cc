// The PowerPC dynamic sections: turning the counts of the relocation scan
// into the sizes of the GOT, the PLT and the dynamic relocation sections,
// and writing the GOT's header once the link is done.
//
// The GOT starts with a blrl, so that code can branch-and-link to
// _GLOBAL_OFFSET_TABLE_-4 to learn the table's address; the next word holds
// the address of ".dynamic", two more are the loader's. Entries follow: the
// local-dynamic pair, the global symbols, then each input's locals.

#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-link.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/elf32-ppc.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"

namespace {

// Turns the reference counts of a link into section sizes, then fills the sized sections.
// ppc_elf_settle_dynamic_symbol first chooses PLT, GOT or copy for a symbol,
// ppc_elf_size_dynamic_contents assigns offsets and allocates contents,
// ppc_elf_emit_dynamic_symbol writes a symbol's relocations, and ppc_elf_complete_dynamic_sections
// patches the dynamic entries and the GOT header. They share the link table and the plt and got
// fields of the symbols, which hold a count before sizing and an offset afterwards, with -1 for
// none. Sizing must therefore run once: a second run would take offsets for counts.
constexpr uint32_t DF_TEXTREL = 0x4;
constexpr uint32_t GOT_BLRL = 0x4e800021;
constexpr uint32_t PLT_HEADER_SIZE = 72;
constexpr uint32_t PLT_ENTRY_SIZE = 12;
constexpr uint32_t PLT_SLOT_SIZE = 8;
constexpr uint32_t PLT_SMALL_ENTRIES = 8192;

constexpr int32_t DT_PLTRELSZ = 2;
constexpr int32_t DT_PLTGOT = 3;
constexpr int32_t DT_RELA = 7;
constexpr int32_t DT_RELASZ = 8;
constexpr int32_t DT_RELAENT = 9;
constexpr int32_t DT_PLTREL = 20;
constexpr int32_t DT_DEBUG = 21;
constexpr int32_t DT_TEXTREL = 22;
constexpr int32_t DT_JMPREL = 23;

// A section without an output section counts from address 0, so the result is then just its
// offset.
uint32_t output_address(const tarn_section *section) {
  return (section->output_section ? section->output_section->vma : 0) + section->output_offset;
}

// The sizes before and after relaxation stay equal: nothing here relaxes.
void grow(tarn_section *section, uint32_t bytes) {
  // A null section takes no bytes, so callers can pass a table's section without testing it first.
  if (!section) return;
  section->raw_size += bytes;
  section->cooked_size = section->raw_size;
}

// An input section dropped from the link is mapped to the absolute section. One that is absolute
// itself does not count as dropped.
bool is_discarded(const tarn_section *section) {
  return section->output_section && tarn_is_absolute_section(section->output_section) &&
         !tarn_is_absolute_section(section);
}

// Both flags must be set: a read-only section that is not loaded is of no concern to the loader.
bool read_only_output(const tarn_section *section) {
  const tarn_section *os = section->output_section;
  return os && (os->flags & (TARN_SEC_READONLY | TARN_SEC_ALLOC)) ==
                   (TARN_SEC_READONLY | TARN_SEC_ALLOC);
}

// An index of -1 means none was given yet. A symbol made local stays out of the dynamic symbol
// table, so it gets none here.
bool needs_dynamic_index(const tarn_elf_link_hash_entry *entry) {
  return entry->dynamic_index == -1 && !(entry->flags & ELF_LINK_MADE_LOCAL);
}

// Bytes of GOT an entry of these kinds takes.
uint32_t got_entry_size(uint8_t kinds) {
  // An ordinary entry is one address word. A thread-local one takes the sum of its kinds:
  // TLS_KIND_GD with TLS_KIND_TPREL gives 8 + 4 = 12 bytes, while the two TPREL kinds share a
  // single word.
  if (!(kinds & TLS_KIND_ANY)) return 4;
  uint32_t size = 0;
  if (kinds & TLS_KIND_LD) size += 8;
  if (kinds & TLS_KIND_GD) size += 8;
  if (kinds & (TLS_KIND_TPREL | TLS_KIND_TPREL_FROM_GD)) size += 4;
  if (kinds & TLS_KIND_DTPREL) size += 4;
  return size;
}

// Passed through the hash walk's untyped pointer. The failed member carries an error out of the
// callback to the code that started the walk.
struct allocate_walk {
  tarn_link_info *info;
  ppc_elf_link_table *table;
  bool failed;
};

// Replaces the symbol's PLT count by its slot offset, or by -1 with the needed flag cleared if it
// gets no entry. False means only that no dynamic index could be given.
bool allocate_plt(allocate_walk &walk, tarn_elf_link_hash_entry *entry) {
  tarn_link_info *info = walk.info;
  ppc_elf_link_table *table = walk.table;
  if (table->elf.dynamic_sections_created && entry->plt > 0) {
    if (needs_dynamic_index(entry) && !elf_give_dynamic_index(info, entry)) return false;
    if (info->shared || (!(entry->flags & ELF_LINK_MADE_LOCAL) && entry->dynamic_index != -1)) {
      tarn_section *plt = table->plt;
      // The first entry pays for the header, so a PLT without entries stays at size 0 and is
      // dropped from the output.
      if (plt->raw_size == 0) grow(plt, PLT_HEADER_SIZE);
      // The section grows in 12-byte units, but slot offsets advance by 8 bytes per unit. The
      // third entry finds a size of 72 + 24 = 96, so its offset is 72 + 8 * 2 = 88.
      entry->plt = int(PLT_HEADER_SIZE + PLT_SLOT_SIZE * ((plt->raw_size - PLT_HEADER_SIZE) /
                                                            PLT_ENTRY_SIZE));
      // The loader's code for a call refers to its PLT slot: the
      // executable's undefined function lives there.
      if (!info->shared && !(entry->flags & ELF_LINK_REGULAR_DEFINITION)) {
        // Weakness survives the change: an undefined weak symbol becomes defined weak, not plainly
        // defined.
        entry->root.kind = entry->root.kind == TARN_LINK_UNDEFINED_WEAK ||
                                   entry->root.kind == TARN_LINK_DEFINED_WEAK
                               ? TARN_LINK_DEFINED_WEAK
                               : TARN_LINK_DEFINED;
        entry->root.u.defined.section = plt;
        entry->root.u.defined.value = uint32_t(entry->plt);
      }
      grow(plt, PLT_ENTRY_SIZE);
      // Once 8192 entries exist, each further one takes a second unit. The first of these starts
      // at unit 8192 and leaves the count at 8194, so the next offset is 16 bytes higher instead
      // of 8.
      if ((plt->raw_size - PLT_HEADER_SIZE) / PLT_ENTRY_SIZE > PLT_SMALL_ENTRIES)
        grow(plt, PLT_ENTRY_SIZE);
      // One record per entry, even where the entry takes two units.
      grow(table->rela_plt, ELF32_RELA_SIZE);
      return true;
    }
  }
  entry->plt = -1;
  entry->flags &= uint16_t(~ELF_LINK_PLT_NEEDED);
  return true;
}

bool allocate_got(allocate_walk &walk, tarn_elf_link_hash_entry *entry) {
  tarn_link_info *info = walk.info;
  ppc_elf_link_table *table = walk.table;
  // A count of 0 or less means that no GOT reference is left.
  if (entry->got <= 0) {
    entry->got = -1;
    return true;
  }
  bool dynamic = table->elf.dynamic_sections_created;
  if (dynamic && needs_dynamic_index(entry) && !elf_give_dynamic_index(info, entry)) return false;
  uint8_t kinds = ppc_entry(entry)->tls_kinds;
  // The kinds must be exactly these two. A further kind needs words of its own, and a symbol
  // defined by a shared object belongs to another module than the one the shared pair describes.
  if (kinds == (TLS_KIND_ANY | TLS_KIND_LD) && !(entry->flags & ELF_LINK_DYNAMIC_DEFINITION)) {
    // The link's single local-dynamic pair serves it.
    entry->got = -1;
    return true;
  }
  tarn_section *got = table->got;
  if (!got) TARN_FATAL();
  entry->got = int(got->raw_size);
  uint32_t size = got_entry_size(kinds);
  grow(got, size);
  if (info->shared ||
      (dynamic && !(entry->flags & ELF_LINK_MADE_LOCAL) && entry->dynamic_index != -1)) {
    // Each word needs a record, except that a TLS_KIND_LD pair needs one for both its words. With
    // TLS_KIND_GD as well, 16 bytes give 4 - 1 = 3 records.
    uint32_t records = size / 4;
    if (kinds & TLS_KIND_LD) records -= 1;
    grow(table->rela_got, records * ELF32_RELA_SIZE);
  }
  return true;
}

bool allocate_dynamic_relocs(allocate_walk &walk, tarn_elf_link_hash_entry *entry) {
  tarn_link_info *info = walk.info;
  // A reference to the entry's own list head: clearing or unlinking here also hides those
  // relocations from ppc_find_readonly_dynamic_reloc later.
  ppc_dyn_reloc_count *&counts = ppc_entry(entry)->dynamic_reloc_counts;
  if (!counts) return true;
  if (!info->shared) {
    // In an executable the relocations stay only for a shared object's symbol whose non-GOT flag
    // is clear, as ppc_elf_settle_dynamic_symbol leaves it when the loader is to resolve the
    // references. Otherwise the whole list is dropped.
    bool keep = !(entry->flags & ELF_LINK_NON_GOT_REFERENCE) &&
                (entry->flags & ELF_LINK_DYNAMIC_DEFINITION) &&
                !(entry->flags & ELF_LINK_REGULAR_DEFINITION);
    if (keep && needs_dynamic_index(entry) && !elf_give_dynamic_index(info, entry)) return false;
    if (!keep || entry->dynamic_index == -1) {
      counts = nullptr;
      return true;
    }
  } else if ((entry->flags & ELF_LINK_REGULAR_DEFINITION) &&
             ((entry->flags & ELF_LINK_MADE_LOCAL) || info->symbolic)) {
    // Calls and branches that stay inside the output need nothing.
    for (ppc_dyn_reloc_count **link = &counts; *link;) {
      (*link)->count -= (*link)->pc_count;
      (*link)->pc_count = 0;
      // A record with nothing left is unlinked through the pointer that led to it, so the list
      // head needs no special case. With a count of 5, a pc_count of 5 removes the record and a
      // pc_count of 3 leaves 2 relocations.
      if ((*link)->count == 0)
        *link = (*link)->next;
      else
        link = &(*link)->next;
    }
  }
  // Space is charged to the relocation section that serves the section holding the references, not
  // the one defining the symbol.
  for (ppc_dyn_reloc_count *p = counts; p; p = p->next)
    grow(tarn_elf_section_of(p->section)->dynamic_reloc_section, p->count * ELF32_RELA_SIZE);
  return true;
}

bool ppc_allocate_symbol_dynamic_space(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<allocate_walk *>(data);
  // An indirect entry gets no space itself, while a warning entry stands for the symbol it wraps.
  if (link_entry->kind == TARN_LINK_INDIRECT) return true;
  if (link_entry->kind == TARN_LINK_WARNING) link_entry = link_entry->u.indirect.target;
  auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(link_entry);
  // A step may give the symbol its dynamic index, which the later steps then find set.
  if (!allocate_plt(walk, entry) || !allocate_got(walk, entry) ||
      !allocate_dynamic_relocs(walk, entry)) {
    walk.failed = true;
    return false;
  }
  return true;
}

bool ppc_find_readonly_dynamic_reloc(tarn_link_hash_entry *link_entry, void *data) {
  if (link_entry->kind == TARN_LINK_WARNING) link_entry = link_entry->u.indirect.target;
  auto *entry = reinterpret_cast<ppc_elf_link_entry *>(link_entry);
  for (ppc_dyn_reloc_count *p = entry->dynamic_reloc_counts; p; p = p->next)
    if (read_only_output(p->section)) {
      static_cast<tarn_link_info *>(data)->dt_flags |= DF_TEXTREL;
      // One hit is enough for the flag, so false here ends the search and does not report an
      // error.
      return false;
    }
  return true;
}

// The link's local-dynamic pair, allocated on first need.
void allocate_ld_pair(tarn_link_info *info, ppc_elf_link_table *table) {
  // The offset is taken before the section grows, and it overwrites the reference count kept in
  // the same field.
  table->tls_ld_got = int(table->got->raw_size);
  grow(table->got, 8);
  if (info->shared) grow(table->rela_got, ELF32_RELA_SIZE);
}

void allocate_local_dynamic_relocs(tarn_link_info *info, tarn_descriptor *input) {
  for (tarn_section *s = input->sections; s; s = s->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(s);
    if (!record) continue;
    for (auto *p = static_cast<ppc_dyn_reloc_count *>(record->local_dynamic_relocs); p;
         p = p->next) {
      // Relocations in a dropped section do not reach the output, so they get no space.
      if (is_discarded(p->section) || p->count == 0) continue;
      grow(tarn_elf_section_of(p->section)->dynamic_reloc_section, p->count * ELF32_RELA_SIZE);
      // Once set here, the flag also spares the later walk over the global symbols.
      if (read_only_output(p->section)) info->dt_flags |= DF_TEXTREL;
    }
  }
}

void allocate_local_got(tarn_link_info *info, ppc_elf_link_table *table, tarn_descriptor *input) {
  int32_t *words = ppc_local_got_words(input);
  if (!words) return;
  uint8_t *kinds = ppc_local_tls_kinds(input);
  // In an ELF symbol table header, info is the index of the first non-local symbol and so the
  // number of local ones, which bounds both arrays.
  uint32_t count = tarn_elf_object_of(input)->symtab_header.info;
  tarn_section *got = table->got;
  for (uint32_t i = 0; i < count; ++i) {
    if (words[i] <= 0) {
      words[i] = -1;
      continue;
    }
    if (kinds[i] == (TLS_KIND_ANY | TLS_KIND_LD)) {
      // Step 2 of the sizing left -1 if nothing had counted the pair. The first local that needs
      // it then allocates it, and later ones find the offset set.
      if (table->tls_ld_got == -1) allocate_ld_pair(info, table);
      words[i] = -1;
      continue;
    }
    words[i] = int32_t(got->raw_size);
    // A local symbol never has a local-dynamic pair of its own.
    uint32_t size = got_entry_size(uint8_t(kinds[i] & ~TLS_KIND_LD));
    grow(got, size);
    // A shared object's load address is unknown at link time, so each word needs a record. In an
    // executable the link can settle local values itself.
    if (info->shared) grow(table->rela_got, (size / 4) * ELF32_RELA_SIZE);
  }
}

bool is_elf_object(const tarn_descriptor *d) {
  // The ELF tables read during sizing exist only in such inputs, so the others are passed over.
  return d->target->flavour == TARN_FLAVOUR_ELF && d->format == TARN_FORMAT_OBJECT &&
         d->private_data != nullptr;
}

bool is_defined(const tarn_link_hash_entry *entry) {
  return entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK;
}

bool has(const tarn_elf_link_hash_entry *entry, uint16_t flag) { return (entry->flags & flag) != 0; }

// A call binds inside the output: the PLT is not needed.
bool calls_locally(const tarn_link_info *info, const tarn_elf_link_hash_entry *entry) {
  if (!has(entry, ELF_LINK_REGULAR_DEFINITION)) return false;
  // With a regular definition the call stays inside for an executable, a symbolic link, a symbol
  // without a dynamic index, or one whose visibility, the low two bits of other, is not the
  // default.
  return !info->shared || info->symbolic || entry->dynamic_index == -1 || (entry->other & 3) != 0;
}

// The record of a PLT offset in ".rela.plt": slots above 8192 take two
// 12-byte units each, so record n always describes entry n.
uint32_t plt_record_index(uint32_t plt_offset) {
  // Offsets count units, not entries. Entry 8193 sits at unit 8194, and 8194 - (8194 - 8192) / 2
  // gives 8193 again.
  uint32_t index = (plt_offset - PLT_HEADER_SIZE) / PLT_SLOT_SIZE;
  if (index > PLT_SMALL_ENTRIES) index -= (index - PLT_SMALL_ENTRIES) / 2;
  return index;
}

bool write_dynamic_reloc(tarn_descriptor *output, tarn_section *relocs, uint32_t index,
                         uint32_t offset, uint32_t info) {
  // A record beyond the reserved size means that sizing and emission disagree about the symbol. It
  // is reported as an error instead of being written past the contents.
  if (!relocs || !relocs->contents || uint64_t(index + 1) * ELF32_RELA_SIZE > relocs->raw_size) {
    TARN_ASSERT(false);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  // The addend is 0, since jump-slot and copy relocations are described by their place and symbol
  // alone.
  tarn_elf_internal_reloc record{offset, info, 0};
  tarn_elf32_swap_reloca_out(output, &record, relocs->contents + index * ELF32_RELA_SIZE);
  return true;
}

// Rounds down: 12 gives 3, and both 0 and 1 give 0.
unsigned floor_log2(uint32_t value) {
  unsigned power = 0;
  while (value >>= 1) ++power;
  return power;
}

}  // namespace

bool ppc_elf_size_dynamic_contents(tarn_descriptor *, tarn_link_info *info) {
  ppc_elf_link_table *table = ppc_link_table(info);
  tarn_descriptor *dynamic_object = table->elf.dynamic_object;
  TARN_ASSERT(dynamic_object != nullptr);
  if (!dynamic_object) return true;
  bool dynamic = table->elf.dynamic_sections_created;

  // 1. The program interpreter of an executable.
  if (dynamic && !info->shared) {
    static const char INTERPRETER[] = "/usr/lib/ld.so.1";
    tarn_section *interp = tarn_find_section(dynamic_object, ".interp");
    TARN_ASSERT(interp != nullptr);
    if (interp) {
      interp->contents =
          static_cast<uint8_t *>(tarn_pool_alloc(dynamic_object, sizeof INTERPRETER));
      if (!interp->contents) return false;
      memcpy(interp->contents, INTERPRETER, sizeof INTERPRETER);
      // The size includes the terminating null, which the path in ".interp" must have.
      interp->raw_size = interp->cooked_size = sizeof INTERPRETER;
    }
  }

  // 2. The local-dynamic pair.
  if (table->got && table->tls_ld_got > 0)
    allocate_ld_pair(info, table);
  else
    table->tls_ld_got = -1;

  // 3. The inputs' relocations against locals and their local GOT entries.
  for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
    if (!is_elf_object(input)) continue;
    allocate_local_dynamic_relocs(info, input);
    if (table->got) allocate_local_got(info, table, input);
  }

  // 4. The global symbols.
  allocate_walk walk{info, table, false};
  // Running after the inputs puts the global GOT entries above the local ones. The walk is also
  // the last step that grows these sections, so their contents can be allocated next.
  tarn_link_hash_walk(info->hash, ppc_allocate_symbol_dynamic_space, &walk);
  if (walk.failed) return false;

  // 5. Contents for what is not empty; the rest leaves the output.
  bool relocs = false;
  for (tarn_section *s = dynamic_object->sections; s; s = s->next) {
    bool small_data = (table->small_data && s == table->small_data->section) ||
                      (table->small_data2 && s == table->small_data2->section);
    if (small_data) {
      // The base symbols are defined in these sections, so an empty one
      // stays; one the linker made for pointers gets its contents.
      if (s->raw_size != 0 && !s->contents && (s->flags & TARN_SEC_IN_MEMORY)) {
        s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(dynamic_object, s->raw_size));
        if (!s->contents) return false;
      }
      continue;
    }
    if (!(s->flags & TARN_SEC_LINKER_CREATED)) continue;
    if (strncmp(s->name, ".rela", 5) == 0) {
      if (s->raw_size != 0) {
        relocs = true;
        // From here on this is the index of the next free record, which
        // ppc_elf_emit_dynamic_symbol advances for copy relocations.
        s->reloc_count = 0;
      }
    } else if (s != table->plt && s != table->got) {
      continue;
    }
    if (s->raw_size == 0) {
      tarn_exclude_section_from_output(info, s);
      continue;
    }
    // Zero filling makes a reserved but unwritten record a relocation of type 0, which does
    // nothing.
    s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(dynamic_object, s->raw_size));
    if (!s->contents) return false;
  }

  // 6. The dynamic entries of the PowerPC sections.
  if (!dynamic) return true;
  auto add = [info](int32_t tag, uint32_t value) {
    return elf_link_append_dynamic_entry(info, tag, value);
  };
  if (!info->shared && !add(DT_DEBUG, 0)) return false;
  // The entries must be added now because they take room in ".dynamic", but addresses are not
  // known yet. ppc_elf_complete_dynamic_sections replaces the zeros of DT_PLTGOT, DT_PLTRELSZ and
  // DT_JMPREL.
  if (table->plt && table->plt->raw_size != 0 &&
      (!add(DT_PLTGOT, 0) || !add(DT_PLTRELSZ, 0) || !add(DT_PLTREL, DT_RELA) ||
       !add(DT_JMPREL, 0)))
    return false;
  // Any non-empty ".rela" section counts here, the PLT's included.
  if (relocs && (!add(DT_RELA, 0) || !add(DT_RELASZ, 0) || !add(DT_RELAENT, ELF32_RELA_SIZE)))
    return false;
  if (!(info->dt_flags & DF_TEXTREL))
    tarn_link_hash_walk(info->hash, ppc_find_readonly_dynamic_reloc, info);
  if ((info->dt_flags & DF_TEXTREL) && !add(DT_TEXTREL, 0)) return false;
  return true;
}

// Must run before sizing, which reads the PLT count, the non-GOT flag and the copy section sizes
// that are changed here.
bool ppc_elf_settle_dynamic_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *entry) {
  ppc_elf_link_table *table = ppc_link_table(info);
  tarn_descriptor *dynamic_object = table->elf.dynamic_object;
  // 1.
  TARN_ASSERT(dynamic_object != nullptr &&
              (has(entry, ELF_LINK_PLT_NEEDED) || entry->weak_definition != nullptr ||
               (has(entry, ELF_LINK_DYNAMIC_DEFINITION) && has(entry, ELF_LINK_REGULAR_REFERENCE) &&
                !has(entry, ELF_LINK_REGULAR_DEFINITION))));

  // 2. Functions: a PLT entry unless the call binds locally.
  if (entry->type == STT_FUNC || has(entry, ELF_LINK_PLT_NEEDED)) {
    // A positive count that passes this test is left alone for allocate_plt to turn into an
    // offset.
    if (!table->elf.dynamic_sections_created || calls_locally(info, entry) || entry->plt <= 0) {
      entry->plt = -1;
      entry->flags &= uint16_t(~ELF_LINK_PLT_NEEDED);
    }
    return true;
  }
  entry->plt = -1;

  // 3. A weak alias of a definition lives where the definition does.
  if (tarn_elf_link_hash_entry *weak = entry->weak_definition) {
    TARN_ASSERT(is_defined(&weak->root));
    entry->root.u.defined.section = weak->root.u.defined.section;
    entry->root.u.defined.value = weak->root.u.defined.value;
    // The alias takes over the definition's non-GOT flag, so that allocate_dynamic_relocs treats
    // both names alike.
    entry->flags = uint16_t((entry->flags & ~ELF_LINK_NON_GOT_REFERENCE) |
                            (weak->flags & ELF_LINK_NON_GOT_REFERENCE));
    return true;
  }

  // 4. References through the GOT, or dynamic relocations in writable
  // sections, let the loader find the shared object's copy.
  if (info->shared || !has(entry, ELF_LINK_NON_GOT_REFERENCE)) return true;
  bool read_only = false;
  for (ppc_dyn_reloc_count *p = ppc_entry(entry)->dynamic_reloc_counts; p; p = p->next)
    if (read_only_output(p->section)) read_only = true;
  // Clearing the flag makes allocate_dynamic_relocs keep the relocations. With nocopyreloc that
  // includes those in read-only sections, which then lead to a DT_TEXTREL entry.
  if (!read_only || info->nocopyreloc) {
    entry->flags &= uint16_t(~ELF_LINK_NON_GOT_REFERENCE);
    return true;
  }

  // 5. A copy relocation: the executable holds the variable and the shared
  // object's references reach it there.
  bool small = entry->size <= tarn_small_data_limit(dynamic_object);
  // ppc_elf_emit_dynamic_symbol repeats this size test to find the relocation section, so the two
  // tests must stay the same.
  tarn_section *copy = small ? table->dynsbss : table->dynbss;
  tarn_section *copy_relocs = small ? table->rela_sbss : table->rela_bss;
  TARN_ASSERT(copy != nullptr);
  if (!copy) return true;
  tarn_section *defined_in = entry->root.u.defined.section;
  // A record is reserved only if the defining section is loaded. The flag set with it is what
  // makes ppc_elf_emit_dynamic_symbol write that record.
  if (defined_in && (defined_in->flags & TARN_SEC_ALLOC)) {
    grow(copy_relocs, ELF32_RELA_SIZE);
    entry->flags |= ELF_LINK_COPY_NEEDED;
  }
  // The alignment follows from the size, up to 16 bytes. A variable of 12 bytes gets power 3, so
  // in a section of 20 bytes it starts at 24 and the section ends at 36.
  unsigned power = floor_log2(entry->size);
  if (power > 4) power = 4;
  uint64_t aligned = (uint64_t(copy->raw_size) + (1u << power) - 1) & ~uint64_t((1u << power) - 1);
  copy->raw_size = copy->cooked_size = aligned > UINT32_MAX ? UINT32_MAX : uint32_t(aligned);
  if (copy->alignment_power < power) copy->alignment_power = power;
  // The symbol now counts as defined in the executable, at the aligned end of the section before
  // its own bytes are added.
  entry->root.u.defined.section = copy;
  entry->root.u.defined.value = copy->raw_size;
  grow(copy, entry->size);
  return true;
}

bool ppc_elf_emit_dynamic_symbol(tarn_descriptor *output, tarn_link_info *info,
                                 tarn_elf_link_hash_entry *entry, tarn_elf_internal_symbol *symbol) {
  ppc_elf_link_table *table = ppc_link_table(info);
  TARN_ASSERT(table->elf.dynamic_object != nullptr);

  // 1. The loader resolves the call and writes the PLT slot.
  if (entry->plt != -1) {
    TARN_ASSERT(entry->dynamic_index != -1 && table->plt && table->rela_plt);
    if (!table->plt) return true;
    uint32_t plt_offset = uint32_t(entry->plt);
    // The record's place follows from the slot offset and not from a running counter, so symbols
    // can be emitted in any order.
    if (!write_dynamic_reloc(output, table->rela_plt, plt_record_index(plt_offset),
                             output_address(table->plt) + plt_offset,
                             elf32_reloc_info(uint32_t(entry->dynamic_index), R_PPC_JMP_SLOT)))
      return false;
    if (!has(entry, ELF_LINK_REGULAR_DEFINITION)) {
      // The slot is the executable's address of the function only while
      // a regular object takes it; otherwise the symbol stays undefined.
      symbol->shndx = 0;
      if (!has(entry, ELF_LINK_STRONG_REGULAR_REFERENCE) ||
          !has(entry, ELF_LINK_REGULAR_REFERENCE))
        symbol->value = 0;
    }
  }

  // 2. The copy of a shared object's variable.
  if (has(entry, ELF_LINK_COPY_NEEDED)) {
    TARN_ASSERT(entry->dynamic_index != -1);
    bool small = entry->size <= tarn_small_data_limit(table->elf.dynamic_object);
    tarn_section *relocs = small ? table->rela_sbss : table->rela_bss;
    TARN_ASSERT(relocs != nullptr);
    tarn_section *section = entry->root.u.defined.section;
    uint32_t address = entry->root.u.defined.value + output_address(section);
    // Copy records, in contrast, are placed in order of arrival, and the counter moves on only
    // after a successful write.
    if (!relocs || !write_dynamic_reloc(output, relocs, relocs->reloc_count, address,
                                        elf32_reloc_info(uint32_t(entry->dynamic_index),
                                                         R_PPC_COPY)))
      return false;
    ++relocs->reloc_count;
  }

  // 3. The link's own tables are absolute in the symbol table.
  const char *name = tarn_link_entry_name(&entry->root);
  if (strcmp(name, "_DYNAMIC") == 0 || strcmp(name, "_GLOBAL_OFFSET_TABLE_") == 0 ||
      strcmp(name, "_PROCEDURE_LINKAGE_TABLE_") == 0)
    symbol->shndx = SHN_ABS;
  return true;
}

bool ppc_elf_complete_dynamic_sections(tarn_descriptor *output, tarn_link_info *info) {
  ppc_elf_link_table *table = ppc_link_table(info);
  tarn_descriptor *dynamic_object = table->elf.dynamic_object;
  tarn_section *dynamic_section =
      dynamic_object ? tarn_find_section(dynamic_object, ".dynamic") : nullptr;

  if (table->elf.dynamic_sections_created) {
    TARN_ASSERT(table->plt != nullptr && dynamic_section != nullptr);
    if (dynamic_section && dynamic_section->contents) {
      for (uint32_t at = 0; at + ELF32_DYN_SIZE <= dynamic_section->raw_size;
           at += ELF32_DYN_SIZE) {
        tarn_elf_dyn dyn;
        uint8_t *where = dynamic_section->contents + at;
        tarn_elf32_swap_dyn_in(output, where, &dyn);
        switch (dyn.tag) {
          case DT_PLTGOT:
            if (table->plt) dyn.value = output_address(table->plt);
            break;
          case DT_PLTRELSZ:
            if (table->rela_plt) dyn.value = tarn_section_size(table->rela_plt);
            break;
          case DT_JMPREL:
            if (table->rela_plt) dyn.value = output_address(table->rela_plt);
            break;
          default:
            // Skips the write below, so a tag that is not handled here keeps its bytes.
            continue;
        }
        tarn_elf32_swap_dyn_out(output, &dyn, where);
      }
    }
  }

  tarn_section *got = table->got;
  // The size test covers the two words written here: the blrl at 0 and the address of ".dynamic"
  // at 4, or 0 if that section is not in the output.
  if (got && got->contents && got->raw_size >= 8) {
    output->target->put32(GOT_BLRL, got->contents);
    output->target->put32(dynamic_section && dynamic_section->output_section
                              ? output_address(dynamic_section)
                              : 0,
                          got->contents + 4);
    if (got->output_section) got->output_section->entry_size = 4;
  }
  return true;
}
