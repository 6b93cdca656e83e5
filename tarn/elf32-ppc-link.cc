// The PowerPC ELF link table and the relocation scan: which symbols need a
// GOT or PLT entry, how many dynamic relocations each input section will
// produce, which thread-local access kinds each symbol is used with; the
// linker-made GOT and dynamic sections; the small-data sections and small
// commons; and the TLS relaxation decided before allocation.

#include <cstdlib>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-link.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/elf32-ppc.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "util/intl.h"

namespace {

// The DT_FLAGS bit that tells the dynamic loader this object needs its thread-local block in the
// static TLS area. The scan sets it in shared links for relocations that use thread-pointer
// offsets, since such an offset has to be settled when the object is loaded.
constexpr uint32_t DF_STATIC_TLS = 0x10;

// TARN_SEC_READONLY is left out, unlike in the relocation sections below, because the loader
// writes resolved addresses into the GOT at run time.
constexpr uint32_t GOT_FLAGS = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_CODE |
                               TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY |
                               TARN_SEC_LINKER_CREATED;
constexpr uint32_t RELOC_SECTION_FLAGS = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_READONLY |
                                         TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY |
                                         TARN_SEC_LINKER_CREATED;

// Relocations whose value is a distance from the place being patched. Moving the whole object
// leaves such a distance unchanged when both ends lie in it, which is why a shared link can often
// do without a dynamic relocation for them. A type not listed is treated as absolute and so
// counted more readily.
bool is_pc_relative(unsigned type) {
  switch (type) {
    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_REL32:
      return true;
    default:
      return false;
  }
}

// Walks indirect and warning links to the entry that carries the symbol's real state. A null
// entry, as global_entry gives for a local symbol, passes through as null.
tarn_elf_link_hash_entry *follow(tarn_elf_link_hash_entry *entry) {
  while (entry && (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING))
    entry = reinterpret_cast<tarn_elf_link_hash_entry *>(entry->root.u.indirect.target);
  return entry;
}

// Compares by name, so it works before the GOT exists and before the symbol is defined.
bool is_got_symbol(const tarn_elf_link_hash_entry *entry) {
  return strcmp(tarn_link_entry_name(&entry->root), "_GLOBAL_OFFSET_TABLE_") == 0;
}

// The input's link entry of a relocation's global symbol, without following
// indirect links; null for a local symbol.
tarn_elf_link_hash_entry *global_entry(tarn_descriptor *input, uint32_t symbol_index) {
  tarn_elf_object_record *object = tarn_elf_object_of(input);
  // The symbol table header's info field is the index of the first non-local symbol, and
  // symbol_entries starts there. With info 5, symbol 7 is symbol_entries[2], while symbol 4 is
  // local and gives null.
  uint32_t local_count = object->symtab_header.info;
  if (symbol_index < local_count || !object->symbol_entries) return nullptr;
  return object->symbol_entries[symbol_index - local_count];
}

// The number of internal relocation records, which is what the loops over a relocs array must use:
// the section's own count is in file entries, and one of those may expand to several internal
// records.
unsigned reloc_count_of(tarn_descriptor *input, tarn_section *section) {
  return section->reloc_count * tarn_elf_backend_of(input)->size_info->relocs_per_entry;
}

// The first input that needs a linker-made section becomes the owner of them all. Once chosen the
// owner is kept, so later inputs add to the same sections and find them by name there.
tarn_descriptor *dynamic_object_for(tarn_link_info *info, tarn_descriptor *input) {
  tarn_elf_link_hash_table *table = &ppc_link_table(info)->elf;
  if (!table->dynamic_object) table->dynamic_object = input;
  return table->dynamic_object;
}

bool ensure_got(tarn_link_info *info, tarn_descriptor *input) {
  if (ppc_link_table(info)->got) return true;
  return ppc_elf_create_got(dynamic_object_for(info, input), info);
}

// An existing section is returned as it stands: flags and alignment apply just to a new one. The
// alignment is a power of two, so 2 means 4 bytes and 0 means no constraint. Null means the
// section could not be made or flagged.
tarn_section *make_or_find(tarn_descriptor *owner, const char *name, uint32_t flags,
                           unsigned alignment) {
  if (tarn_section *existing = tarn_find_section(owner, name)) return existing;
  tarn_section *section = tarn_make_section(owner, name);
  if (!section || !tarn_set_section_flags(owner, section, flags)) return nullptr;
  section->alignment_power = alignment;
  return section;
}

}  // namespace

// The check to make before ppc_link_table is applied to a link whose output format is not known:
// the table can be read as a PowerPC one just when one of the two PowerPC targets, big or little
// endian, created it. A link without a table gives false.
bool ppc_elf_is_link_table(const tarn_link_info *info) {
  return info->hash && (info->hash->creator == &tarn_elf32_powerpc_vec ||
                        info->hash->creator == &tarn_elf32_powerpcle_vec);
}

// ---------------------------------------------------------------------------
// The link table.

tarn_hash_entry *ppc_elf_new_link_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                        const char *name) {
  // A caller that extends this entry type passes storage it has already allocated. Otherwise the
  // space must be that of the PowerPC entry, not of the generic ELF entry, because the fields set
  // below lie past the generic part.
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(ppc_elf_link_entry)));
    if (!entry) return nullptr;
  }
  // The generic constructor runs first and may fail; the PowerPC fields are set after it.
  entry = tarn_elf_link_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *ppc = reinterpret_cast<ppc_elf_link_entry *>(entry);
  ppc->dynamic_reloc_counts = nullptr;
  ppc->tls_kinds = 0;
  return entry;
}

tarn_link_hash_table *ppc_elf_create_link_table(tarn_descriptor *output) {
  // Zeroed memory matters: the GOT and small-data pointers are made on first use and tested
  // against null, and tls_ld_got is counted up from zero.
  auto *table = static_cast<ppc_elf_link_table *>(tarn_checked_zalloc(sizeof(ppc_elf_link_table)));
  if (!table) return nullptr;
  // Handing over ppc_elf_new_link_entry makes the table's entries PowerPC entries, which the
  // ppc_entry casts throughout this code depend on.
  if (!tarn_elf_link_hash_table_init(&table->elf, output, ppc_elf_new_link_entry)) {
    free(table);
    return nullptr;
  }
  return &table->elf.root;
}

// Moves what was learned about source onto destination when both turn out to be one symbol. The
// PowerPC data, relocation counts and TLS kinds, is merged here on both paths; the generic fields
// are left to the ELF code unless the destination has already been prepared.
void ppc_elf_copy_indirect_symbol(const tarn_elf_backend *back_end,
                                  tarn_elf_link_hash_entry *destination,
                                  tarn_elf_link_hash_entry *source) {
  ppc_elf_link_entry *to = ppc_entry(destination);
  ppc_elf_link_entry *from = ppc_entry(source);
  if (from->dynamic_reloc_counts) {
    if (to->dynamic_reloc_counts) {
      // An indirect symbol has not been scanned yet: its counts come from
      // no section.
      if (source->root.kind == TARN_LINK_INDIRECT) TARN_FATAL();
      // Joins two lists keyed by section without leaving two records for one section. With source
      // A:2, B:1 and destination A:3, C:1, the A record is added into the destination (A:5) and
      // unlinked, B stays, and the destination's list is hung behind it: B:1, A:5, C:1. The link
      // pointer lets a record be unlinked without tracking its predecessor, and ends at the tail
      // where the lists are joined.
      ppc_dyn_reloc_count **link = &from->dynamic_reloc_counts;
      while (ppc_dyn_reloc_count *p = *link) {
        ppc_dyn_reloc_count *q = to->dynamic_reloc_counts;
        for (; q; q = q->next)
          if (q->section == p->section) break;
        if (q) {
          q->count += p->count;
          q->pc_count += p->pc_count;
          *link = p->next;
        } else {
          link = &p->next;
        }
      }
      *link = to->dynamic_reloc_counts;
    }
    to->dynamic_reloc_counts = from->dynamic_reloc_counts;
    // The source must give up the list, or the same records would be reachable from two entries
    // and be counted twice.
    from->dynamic_reloc_counts = nullptr;
  }
  // TLS kinds are a bit mask, so the union keeps each access kind seen under either name. It
  // precedes the early return below so that both paths get it.
  to->tls_kinds |= from->tls_kinds;

  if (source->root.kind != TARN_LINK_INDIRECT &&
      (destination->flags & ELF_LINK_DYNAMIC_PREPARED)) {
    // The real symbol was settled already; only its reference flags may
    // still grow.
    destination->flags |= source->flags & (ELF_LINK_REGULAR_REFERENCE | ELF_LINK_DYNAMIC_REFERENCE |
                                           ELF_LINK_STRONG_REGULAR_REFERENCE);
    // Leaving here keeps the generic copy from disturbing decisions already taken for the
    // destination.
    return;
  }
  tarn_elf_copy_indirect_symbol(back_end, destination, source);
}

// ---------------------------------------------------------------------------
// Linker-made sections.

bool ppc_elf_create_got(tarn_descriptor *dynamic_object, tarn_link_info *info) {
  // Makes .got and .rela.got once per link; when the table already records a GOT the call does
  // nothing, so the scan can ask for it at each relocation that needs one.
  ppc_elf_link_table *table = ppc_link_table(info);
  if (table->got) return true;
  if (!elf_make_got_sections(dynamic_object, info)) return false;
  tarn_section *got = tarn_find_section(dynamic_object, ".got");
  // The generic code has just reported success, so a missing .got is an internal inconsistency and
  // not an input error.
  if (!got) TARN_FATAL();
  // The first word is a blrl the program may branch to.
  if (!tarn_set_section_flags(dynamic_object, got, GOT_FLAGS)) return false;
  table->got = got;
  table->rela_got = make_or_find(dynamic_object, ".rela.got", RELOC_SECTION_FLAGS, 2);
  return table->rela_got != nullptr;
}

// Completes the set of linker-made sections for a dynamic link and records them in the table. The
// GOT is made first, or reused if the scan already made it; the generic code then makes the common
// dynamic sections, which are looked up by name, while the small-data counterparts are added here.
bool ppc_elf_create_dynamic_sections(tarn_descriptor *dynamic_object, tarn_link_info *info) {
  ppc_elf_link_table *table = ppc_link_table(info);
  if (!ppc_elf_create_got(dynamic_object, info)) return false;
  if (!elf_make_dynamic_link_sections(dynamic_object, info)) return false;

  table->dynbss = tarn_find_section(dynamic_object, ".dynbss");
  // Space for small variables copied out of shared objects, kept apart from .dynbss so that they
  // can stay within reach of the small-data base.
  table->dynsbss = make_or_find(dynamic_object, ".dynsbss", TARN_SEC_ALLOC, 0);
  if (!table->dynsbss) return false;
  // Copy relocations belong to executables: a shared object refers to another object's variable
  // through the GOT or a dynamic relocation, so it needs no section for them.
  if (!info->shared) {
    table->rela_bss = tarn_find_section(dynamic_object, ".rela.bss");
    table->rela_sbss = make_or_find(dynamic_object, ".rela.sbss", RELOC_SECTION_FLAGS, 2);
    if (!table->rela_sbss) return false;
  }
  table->rela_plt = tarn_find_section(dynamic_object, ".rela.plt");
  table->plt = tarn_find_section(dynamic_object, ".plt");
  if (!table->plt) TARN_FATAL();
  // The loader fills the PLT: it has neither contents nor a file image.
  return tarn_set_section_flags(dynamic_object, table->plt,
                                TARN_SEC_ALLOC | TARN_SEC_CODE | TARN_SEC_IN_MEMORY |
                                    TARN_SEC_LINKER_CREATED);
}

// ---------------------------------------------------------------------------
// The relocation scan.

bool ppc_note_local_got_use(tarn_descriptor *input, const tarn_elf_section_header *symtab,
                            uint32_t symbol_index, uint8_t kinds) {
  // Local symbols have no link entry, so their GOT counts and TLS kinds live in arrays on the
  // input, indexed by symbol number. The caller passes the index of a local symbol, below
  // symtab->info.
  tarn_elf_object_record *object = tarn_elf_object_of(input);
  if (!object->local_got) {
    // Five bytes per local symbol, a 32-bit count and a one-byte kind mask, in a single block: 100
    // local symbols take 500 bytes. The block is zeroed, so counting starts from nothing, and it
    // is made at the first local GOT use, so an input without any keeps a null pointer.
    object->local_got = tarn_pool_zalloc(input, 5ul * symtab->info);
    if (!object->local_got) return false;
  }
  ppc_local_got_words(input)[symbol_index] += 1;
  ppc_local_tls_kinds(input)[symbol_index] |= kinds;
  return true;
}

// Reports the error and records it but does not stop the link; callers return false themselves. A
// type without a howto is printed as "?".
void ppc_report_shared_only_reloc(tarn_descriptor *input, unsigned type) {
  const tarn_reloc_howto *howto = ppc_elf_howto_for_type(type);
  tarn_current_error_handler()(_("%s: relocation %s cannot be used when making a shared object"),
                               tarn_file_display_name(input), howto ? howto->name : "?");
  tarn_record_error(TARN_ERR_BAD_VALUE);
}

namespace {

// What one scan call carries from relocation to relocation.
struct scan_state {
  tarn_descriptor *input;
  tarn_link_info *info;
  tarn_section *section;
  ppc_elf_link_table *table;
  // Stays null until a relocation in the section needs a dynamic one, so a section that needs none
  // does not cause a ".rela" section to be made.
  tarn_section *dynamic_relocs;  // found once per call
};

// The ".rela<name>" section of the dynamic object that receives the input
// section's dynamic relocations.
tarn_section *dynamic_reloc_section_for(scan_state &scan) {
  if (scan.dynamic_relocs) return scan.dynamic_relocs;
  tarn_descriptor *input = scan.input;
  tarn_elf_object_record *object = tarn_elf_object_of(input);
  tarn_elf_section_record *record = tarn_elf_section_of(scan.section);
  // The name comes from the input's own relocation section header, so .rela.data of each input
  // leads to one .rela.data in the dynamic object. The assertion checks that the header really
  // belongs to the section being scanned.
  const char *name =
      tarn_elf_string_at(input, object->file_header.shstrndx, record->reloc_header.name);
  if (!name) return nullptr;
  TARN_ASSERT(strncmp(name, ".rela", 5) == 0 && strcmp(name + 5, scan.section->name) == 0);

  tarn_descriptor *dynamic_object = dynamic_object_for(scan.info, input);
  tarn_section *reloc_section = tarn_find_section(dynamic_object, name);
  if (!reloc_section) {
    uint32_t flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY | TARN_SEC_IN_MEMORY |
                     TARN_SEC_LINKER_CREATED;
    // Relocations for a section that is not loaded, such as debugging data, go to a section that
    // is not loaded either.
    if (scan.section->flags & TARN_SEC_ALLOC) flags |= TARN_SEC_ALLOC | TARN_SEC_LOAD;
    reloc_section = tarn_make_section(dynamic_object, name);
    if (!reloc_section || !tarn_set_section_flags(dynamic_object, reloc_section, flags))
      return nullptr;
    reloc_section->alignment_power = 2;
  }
  // Kept on the input section's record too, because the scan state ends with the call.
  record->dynamic_reloc_section = reloc_section;
  scan.dynamic_relocs = reloc_section;
  return reloc_section;
}

// Decides cautiously, as definitions may still turn up in later inputs. In a shared link an
// absolute relocation counts even against a local symbol, since the load address is unknown; a
// PC-relative one counts when the global symbol might be resolved outside this object. With
// -Bsymbolic (info->symbolic) that leaves weak definitions and symbols no regular input has
// defined so far. In an executable just such symbols count, and just in allocated sections.
bool may_need_dynamic_reloc(const scan_state &scan, unsigned type,
                            const tarn_elf_link_hash_entry *entry) {
  const tarn_link_info *info = scan.info;
  if (info->shared)
    return !is_pc_relative(type) ||
           (entry && (!info->symbolic || entry->root.kind == TARN_LINK_DEFINED_WEAK ||
                      !(entry->flags & ELF_LINK_REGULAR_DEFINITION)));
  return (scan.section->flags & TARN_SEC_ALLOC) && entry &&
         (entry->root.kind == TARN_LINK_DEFINED_WEAK ||
          !(entry->flags & ELF_LINK_REGULAR_DEFINITION));
}

bool count_dynamic_reloc(scan_state &scan, unsigned type, uint32_t symbol_index,
                         tarn_elf_link_hash_entry *entry) {
  if (!may_need_dynamic_reloc(scan, type, entry)) return true;
  // This must come before the allocation below: it also settles which object is the dynamic one,
  // and the records are taken from that object's pool.
  if (!dynamic_reloc_section_for(scan)) return false;

  ppc_dyn_reloc_count **head;
  if (entry) {
    head = &ppc_entry(entry)->dynamic_reloc_counts;
  } else {
    // Relocations against a local symbol are counted at the section that
    // holds it, so that discarding that section drops them.
    tarn_section *holder = tarn_elf_symbol_section_cached(
        scan.input, &scan.table->local_section_cache, scan.section, symbol_index);
    if (!holder) return false;
    head = reinterpret_cast<ppc_dyn_reloc_count **>(
        &tarn_elf_section_of(holder)->local_dynamic_relocs);
  }
  ppc_dyn_reloc_count *record = *head;
  // Looking at the head alone is enough because a section's relocations are scanned in one
  // uninterrupted call, so its record, once added, stays in front. In a shared link, three ADDR32
  // and one REL32 against an undefined global give one record with count 4 and pc_count 1.
  if (!record || record->section != scan.section) {
    record = static_cast<ppc_dyn_reloc_count *>(
        tarn_pool_zalloc(scan.table->elf.dynamic_object, sizeof(ppc_dyn_reloc_count)));
    if (!record) return false;
    record->next = *head;
    record->section = scan.section;
    *head = record;
  }
  record->count += 1;
  // The PC-relative share is held apart from the total so that it can be subtracted if the symbol
  // later proves to be local to the output.
  if (is_pc_relative(type)) record->pc_count += 1;
  return true;
}

bool count_got_use(scan_state &scan, uint32_t symbol_index, tarn_elf_link_hash_entry *entry,
                   uint8_t kinds) {
  // The GOT is made before the use is counted, so a nonzero count implies that there is a section
  // to hold the entry.
  if (!ensure_got(scan.info, scan.input)) return false;
  if (entry) {
    entry->got += 1;
    ppc_entry(entry)->tls_kinds |= kinds;
    return true;
  }
  return ppc_note_local_got_use(scan.input, &tarn_elf_object_of(scan.input)->symtab_header,
                                symbol_index, kinds);
}

// A GOT entry of one of the TLS kinds; the section is marked so that the
// TLS optimisation pass looks at its relocations.
bool count_tls_got_use(scan_state &scan, uint32_t symbol_index, tarn_elf_link_hash_entry *entry,
                       uint8_t kind) {
  scan.section->format_bits |= PPC_SEC_FORMAT_HAS_TLS_RELOC;
  // TLS_KIND_ANY goes in with the specific kind and outlives it: when relaxation clears
  // TLS_KIND_GD from a symbol's mask, TLS_KIND_ANY still tells it from a symbol with plain GOT
  // uses, whose mask is 0.
  return count_got_use(scan, symbol_index, entry, TLS_KIND_ANY | kind);
}

// Both records exist by the time this is called, because ppc_elf_scan_relocs makes them before its
// loop.
elf_linker_section *small_data_record(ppc_elf_link_table *table, int kind) {
  return kind == PPC_SMALL_DATA_KIND ? table->small_data : table->small_data2;
}

// Sorts one relocation into the counts it affects. False stops the scan of the section, and what
// was counted before it stays counted.
bool scan_one(scan_state &scan, const tarn_elf_internal_reloc &reloc) {
  tarn_link_info *info = scan.info;
  uint32_t symbol_index = elf32_reloc_symbol(reloc.info);
  unsigned type = elf32_reloc_type(reloc.info);
  tarn_elf_link_hash_entry *entry = global_entry(scan.input, symbol_index);

  // A reference to the GOT symbol itself needs the section to exist, even if no relocation asks
  // for an entry in it.
  if (entry && is_got_symbol(entry) && !ensure_got(info, scan.input)) return false;

  switch (type) {
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA:
      // Local-dynamic code asks for the module and not for one symbol, so its uses are also
      // totalled for the whole link, beside the per-symbol count made next.
      scan.table->tls_ld_got += 1;
      return count_tls_got_use(scan, symbol_index, entry, TLS_KIND_LD);
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
      return count_tls_got_use(scan, symbol_index, entry, TLS_KIND_GD);
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO:
    case R_PPC_GOT_TPREL16_HI:
    case R_PPC_GOT_TPREL16_HA:
      // Initial-exec access reads a thread-pointer offset from the GOT, which in a shared object
      // holds just if its TLS block is in the static area.
      if (info->shared) info->dt_flags |= DF_STATIC_TLS;
      return count_tls_got_use(scan, symbol_index, entry, TLS_KIND_TPREL);
    case R_PPC_GOT_DTPREL16:
    case R_PPC_GOT_DTPREL16_LO:
    case R_PPC_GOT_DTPREL16_HI:
    case R_PPC_GOT_DTPREL16_HA:
      return count_tls_got_use(scan, symbol_index, entry, TLS_KIND_DTPREL);
    case R_PPC_GOT16:
    case R_PPC_GOT16_LO:
    case R_PPC_GOT16_HI:
    case R_PPC_GOT16_HA:
      return count_got_use(scan, symbol_index, entry, 0);

    case R_PPC_EMB_SDAI16:
    case R_PPC_EMB_SDA2I16:
      // The small-data pointer forms are refused in a shared object; otherwise the pointer is
      // reserved in the record of the matching base, r13's for SDAI16 and r2's for SDA2I16.
      if (info->shared) {
        ppc_report_shared_only_reloc(scan.input, type);
        return false;
      }
      return tarn_elf32_reserve_section_pointer(
          scan.input, info,
          small_data_record(scan.table, type == R_PPC_EMB_SDAI16 ? PPC_SMALL_DATA_KIND
                                                                 : PPC_SMALL_DATA2_KIND),
          entry, &reloc);

    case R_PPC_SDAREL16:
    case R_PPC_EMB_NADDR32:
    case R_PPC_EMB_NADDR16:
    case R_PPC_EMB_NADDR16_LO:
    case R_PPC_EMB_NADDR16_HI:
    case R_PPC_EMB_NADDR16_HA:
    case R_PPC_EMB_SDA2REL:
    case R_PPC_EMB_SDA21:
    case R_PPC_EMB_RELSDA:
      if (info->shared) {
        ppc_report_shared_only_reloc(scan.input, type);
        return false;
      }
      // Outside a shared link these resolve at link time, so there is nothing to count.
      return true;

    case R_PPC_PLTREL24:
    case R_PPC_PLT32:
    case R_PPC_PLTREL32:
    case R_PPC_PLT16_LO:
    case R_PPC_PLT16_HI:
    case R_PPC_PLT16_HA:
      // A PLT entry is made for a link entry, and a local symbol has none, so this input is
      // rejected as bad.
      if (!entry) {
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      entry->flags |= ELF_LINK_PLT_NEEDED;
      // The flag says a PLT entry was asked for outright; the count alone also rises for plain
      // references, which may turn out not to need one.
      entry->plt += 1;
      return true;

    case R_PPC_GNU_VTINHERIT:
      return tarn_elf32_note_vtable_parent(scan.input, scan.section, entry, reloc.offset);
    case R_PPC_GNU_VTENTRY:
      // A virtual-table entry names the table's global symbol; a local one
      // comes from a damaged file.
      if (!entry) {
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      return tarn_elf32_note_vtable_entry(scan.input, scan.section, entry,
                                          uint32_t(reloc.addend));

    case R_PPC_TPREL32:
    case R_PPC_TPREL16:
    case R_PPC_TPREL16_LO:
    case R_PPC_TPREL16_HI:
    case R_PPC_TPREL16_HA:
      // A thread-pointer offset written straight into code or data ties a shared object to the
      // static TLS area, just as the GOT form does.
      if (info->shared) info->dt_flags |= DF_STATIC_TLS;
      return count_dynamic_reloc(scan, type, symbol_index, entry);
    case R_PPC_DTPMOD32:
    case R_PPC_DTPREL32:
      return count_dynamic_reloc(scan, type, symbol_index, entry);

    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_REL32:
      // The distance to a local symbol or to the GOT is fixed once the output is laid out, so no
      // PLT entry or dynamic relocation can be needed. Against other globals the reference
      // continues as an absolute one would, and count_dynamic_reloc tells the two apart by type.
      if (!entry || is_got_symbol(entry)) return true;
      [[fallthrough]];
    case R_PPC_ADDR32:
    case R_PPC_ADDR24:
    case R_PPC_ADDR16:
    case R_PPC_ADDR16_LO:
    case R_PPC_ADDR16_HI:
    case R_PPC_ADDR16_HA:
    case R_PPC_ADDR14:
    case R_PPC_ADDR14_BRTAKEN:
    case R_PPC_ADDR14_BRNTAKEN:
    case R_PPC_UADDR32:
    case R_PPC_UADDR16:
      if (entry && !info->shared) {
        // A function of a shared object reached this way may want a PLT
        // entry to stand for its address.
        entry->plt += 1;
        entry->flags |= ELF_LINK_NON_GOT_REFERENCE;
      }
      return count_dynamic_reloc(scan, type, symbol_index, entry);

    default:
      return true;
  }
}

}  // namespace

bool ppc_elf_scan_relocs(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                         const tarn_elf_internal_reloc *relocs) {
  // In a relocatable link the relocations are passed on to the output, so nothing is allocated for
  // them. Otherwise each section must be scanned once: counts are added up, and a second scan
  // would double them.
  if (info->relocatable || !ppc_elf_is_link_table(info)) return true;
  ppc_elf_link_table *table = ppc_link_table(info);
  // Both records are made at the first section scanned, whether or not it uses small data, and
  // shared by the rest of the link.
  if (!table->small_data) {
    table->small_data = ppc_elf_make_small_data_record(input, info, PPC_SMALL_DATA_KIND);
    if (!table->small_data) return false;
  }
  if (!table->small_data2) {
    table->small_data2 = ppc_elf_make_small_data_record(input, info, PPC_SMALL_DATA2_KIND);
    if (!table->small_data2) return false;
  }
  scan_state scan{input, info, section, table, nullptr};
  unsigned count = reloc_count_of(input, section);
  for (unsigned i = 0; i < count; ++i)
    if (!scan_one(scan, relocs[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Garbage collection.

tarn_section *ppc_elf_gc_target_section(tarn_section *section, tarn_link_info *,
                                        tarn_elf_internal_reloc *reloc,
                                        tarn_elf_link_hash_entry *entry,
                                        tarn_elf_internal_symbol *symbol) {
  // Tells garbage collection which section a relocation keeps alive. A local symbol names its
  // section by index in the symbol itself.
  if (!entry) return tarn_elf_section_from_index(section->owner, symbol->shndx);
  switch (elf32_reloc_type(reloc->info)) {
    case R_PPC_GNU_VTINHERIT:
    case R_PPC_GNU_VTENTRY:
      // Virtual-table notes describe tables and do not use them, so they must not keep the
      // target's section.
      return nullptr;
  }
  switch (entry->root.kind) {
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      return entry->root.u.defined.section;
    case TARN_LINK_COMMON:
      // A common symbol has no definition yet; the section set aside for it stands in.
      return entry->root.u.common.record->section;
    default:
      return nullptr;
  }
}

namespace {

// Removes the whole record at once, however many relocations it counted. Later relocations of the
// same section against that symbol find nothing and change nothing.
void drop_count_record(ppc_elf_link_entry *entry, const tarn_section *section) {
  for (ppc_dyn_reloc_count **link = &entry->dynamic_reloc_counts; *link; link = &(*link)->next)
    if ((*link)->section == section) {
      *link = (*link)->next;
      return;
    }
}

// Stops at zero, so a use that was not counted cannot drive a count negative.
void lower_positive(int &count) {
  if (count > 0) count -= 1;
}

}  // namespace

// Takes back, for a section that garbage collection drops, what the scan counted from its
// relocations. Counts are lowered one relocation at a time, while dynamic relocation records go as
// a whole.
bool ppc_elf_gc_forget_relocs(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                              const tarn_elf_internal_reloc *relocs) {
  if (!ppc_elf_is_link_table(info)) return true;
  ppc_elf_link_table *table = ppc_link_table(info);
  // These are the counts against local symbols held by this section, which disappear along with
  // it.
  tarn_elf_section_of(section)->local_dynamic_relocs = nullptr;
  // Null when the input had no GOT use of a local symbol, hence the test before indexing it below.
  int32_t *local_got = ppc_local_got_words(input);
  unsigned count = reloc_count_of(input, section);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t symbol_index = elf32_reloc_symbol(relocs[i].info);
    unsigned type = elf32_reloc_type(relocs[i].info);
    tarn_elf_link_hash_entry *entry = global_entry(input, symbol_index);
    if (entry) drop_count_record(ppc_entry(entry), section);
    switch (type) {
      case R_PPC_GOT_TLSLD16:
      case R_PPC_GOT_TLSLD16_LO:
      case R_PPC_GOT_TLSLD16_HI:
      case R_PPC_GOT_TLSLD16_HA:
        table->tls_ld_got -= 1;
        // A local-dynamic use was counted twice by the scan, in the link-wide total and at the
        // symbol, so both are lowered.
        [[fallthrough]];
      case R_PPC_GOT16:
      case R_PPC_GOT16_LO:
      case R_PPC_GOT16_HI:
      case R_PPC_GOT16_HA:
      case R_PPC_GOT_TLSGD16:
      case R_PPC_GOT_TLSGD16_LO:
      case R_PPC_GOT_TLSGD16_HI:
      case R_PPC_GOT_TLSGD16_HA:
      case R_PPC_GOT_TPREL16:
      case R_PPC_GOT_TPREL16_LO:
      case R_PPC_GOT_TPREL16_HI:
      case R_PPC_GOT_TPREL16_HA:
      case R_PPC_GOT_DTPREL16:
      case R_PPC_GOT_DTPREL16_LO:
      case R_PPC_GOT_DTPREL16_HI:
      case R_PPC_GOT_DTPREL16_HA:
        if (entry)
          lower_positive(entry->got);
        else if (local_got)
          lower_positive(local_got[symbol_index]);
        break;
      case R_PPC_REL24:
      case R_PPC_REL14:
      case R_PPC_REL14_BRTAKEN:
      case R_PPC_REL14_BRNTAKEN:
      case R_PPC_REL32:
        // The scan leaves PC-relative references to local symbols and to the GOT symbol uncounted,
        // so there is nothing to take back for them.
        if (entry && !is_got_symbol(entry)) lower_positive(entry->plt);
        break;
      case R_PPC_ADDR32:
      case R_PPC_ADDR24:
      case R_PPC_ADDR16:
      case R_PPC_ADDR16_LO:
      case R_PPC_ADDR16_HI:
      case R_PPC_ADDR16_HA:
      case R_PPC_ADDR14:
      case R_PPC_ADDR14_BRTAKEN:
      case R_PPC_ADDR14_BRNTAKEN:
      case R_PPC_PLTREL24:
      case R_PPC_UADDR32:
      case R_PPC_UADDR16:
      case R_PPC_PLT32:
      case R_PPC_PLT16_LO:
      case R_PPC_PLT16_HI:
      case R_PPC_PLT16_HA:
        if (entry) lower_positive(entry->plt);
        break;
      default:
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Small data.

elf_linker_section *ppc_elf_make_small_data_record(tarn_descriptor *input, tarn_link_info *info,
                                                   int kind) {
  constexpr uint32_t FLAGS =
      TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS | TARN_SEC_IN_MEMORY;
  elf_linker_section defaults{};
  switch (kind) {
    case PPC_SMALL_DATA_KIND:
      defaults.name = ".sdata";
      defaults.reloc_name = ".rela.sdata";
      defaults.common_name = ".sbss";
      defaults.symbol_name = "_SDA_BASE_";
      defaults.flags = FLAGS;
      break;
    case PPC_SMALL_DATA2_KIND:
      defaults.name = ".sdata2";
      defaults.reloc_name = ".rela.sdata2";
      defaults.common_name = ".sbss2";
      defaults.symbol_name = "_SDA2_BASE_";
      defaults.flags = FLAGS | TARN_SEC_READONLY;
      break;
    default:
      tarn_current_error_handler()(_("%s: unknown special linker type %d"), input->file_name,
                                   kind);
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return nullptr;
  }
  // A signed 16-bit displacement from the base then reaches all of the
  // first 64 KiB of the section.
  defaults.symbol_offset = 0x8000;
  defaults.alignment = 2;

  // The records are looked up at the dynamic object, so whichever input asks, the link has one
  // record for each kind.
  tarn_descriptor *dynamic_object = dynamic_object_for(info, input);
  void *existing = tarn_elf_object_of(dynamic_object)->linker_sections[kind];
  if (existing) return static_cast<elf_linker_section *>(existing);
  return elf_make_linker_section(input, info, kind, &defaults);
}

// Redirects a small common symbol from the general common section to the small-data one while its
// input's symbols are read. Returning true without touching the outputs leaves the symbol as an
// ordinary common; false means a failure. A symbol exactly as large as the limit still qualifies.
bool ppc_elf_small_common_hook(tarn_descriptor *input, tarn_link_info *info,
                               const tarn_elf_internal_symbol *symbol, const char **,
                               uint32_t *, tarn_section **section, uint32_t *value) {
  // Only a PowerPC link has small-data sections to move commons into.
  if (symbol->shndx != SHN_COMMON || info->relocatable ||
      symbol->size > tarn_small_data_limit(input) || !ppc_elf_is_link_table(info))
    return true;

  ppc_elf_link_table *table = ppc_link_table(info);
  // Symbols are read before relocations are scanned, so the record may not exist yet; the scan
  // then finds it made.
  if (!table->small_data) {
    table->small_data = ppc_elf_make_small_data_record(input, info, PPC_SMALL_DATA_KIND);
    if (!table->small_data) return false;
  }
  elf_linker_section *record = table->small_data;
  if (!record->common_section) {
    // Not a section of any input: the symbol intake gives each input that
    // defines such a common a ".sbss" of its own, which the script places.
    auto *common = static_cast<tarn_section *>(tarn_pool_zalloc(input, sizeof(tarn_section)));
    auto *section_symbol = static_cast<tarn_symbol *>(tarn_pool_zalloc(input, sizeof(tarn_symbol)));
    auto *slot = static_cast<tarn_symbol **>(tarn_pool_zalloc(input, sizeof(tarn_symbol *)));
    if (!common || !section_symbol || !slot) return false;
    common->name = ".sbss";
    // The common flag makes the symbol intake treat symbols placed here as commons still to be
    // merged and allocated, not as definitions.
    common->flags = TARN_SEC_IS_COMMON;
    // The section is its own output section, as the standard common section is, because no input
    // section list or script places it.
    common->output_section = common;
    section_symbol->name = ".sbss";
    section_symbol->flags = TARN_SYM_SECTION;
    section_symbol->section = common;
    *slot = section_symbol;
    common->symbol = section_symbol;
    common->symbol_ref = slot;
    record->common_section = common;
  }
  *section = record->common_section;
  *value = symbol->size;
  return true;
}

// ---------------------------------------------------------------------------
// Thread-local storage.

bool ppc_elf_tls_init(tarn_descriptor *output, tarn_link_info *info) {
  // Finds what the TLS passes need: the entry of __tls_get_addr and the first output section that
  // is both thread-local and loaded. It must run before ppc_elf_tls_optimize, which recognises
  // calls by comparing with that entry. False means no such section was found.
  ppc_elf_link_table *table = ppc_link_table(info);
  table->tls_get_addr_entry = ppc_entry(reinterpret_cast<tarn_elf_link_hash_entry *>(
      tarn_link_hash_lookup(info->hash, "__tls_get_addr", false, false, true)));
  table->tls_section = nullptr;
  for (tarn_section *s = output->sections; s; s = s->next)
    if ((s->flags & (TARN_SEC_THREAD_LOCAL | TARN_SEC_LOAD)) ==
        (TARN_SEC_THREAD_LOCAL | TARN_SEC_LOAD)) {
      table->tls_section = s;
      break;
    }
  return table->tls_section != nullptr;
}

namespace {

bool defined_by_shared_object(const tarn_elf_link_hash_entry *entry) {
  return (entry->flags & ELF_LINK_DYNAMIC_DEFINITION) != 0;
}

// The relaxation pass over one section's relocations.
struct tls_walk {
  tarn_descriptor *input;
  tarn_link_info *info;
  ppc_elf_link_table *table;
};

// Rewrites a symbol's kind mask, setting bits first and then clearing. An empty set means the
// access no longer uses the GOT, so one use is taken off the count; a nonempty set means another
// kind of GOT entry replaces the old one and the count stays. For a local symbol: ANY|GD with set
// 0 and clear GD becomes ANY, and a count of 2 becomes 1.
bool apply_kinds(tls_walk &walk, uint32_t symbol_index, tarn_elf_link_hash_entry *entry,
                 uint8_t set, uint8_t clear) {
  if (entry) {
    if (set == 0 && entry->got > 0) entry->got -= 1;
    ppc_entry(entry)->tls_kinds = uint8_t((ppc_entry(entry)->tls_kinds | set) & ~clear);
    return true;
  }
  int32_t *words = ppc_local_got_words(walk.input);
  // A local symbol with a TLS GOT relocation was counted by the scan, which made these arrays, so
  // null here is an internal inconsistency.
  if (!words) TARN_FATAL();
  if (set == 0 && words[symbol_index] > 0) words[symbol_index] -= 1;
  uint8_t *kinds = ppc_local_tls_kinds(walk.input) + symbol_index;
  *kinds = uint8_t((*kinds | set) & ~clear);
  return true;
}

// Applies the relaxation decisions to the counts and masks; neither the instructions nor the
// relocations are altered here. Each relocation lowers a count by one, as each raised it by one in
// the scan, so an _HA and _LO pair takes off two.
bool relax_section(tls_walk &walk, tarn_section *section) {
  tarn_elf_internal_reloc *relocs = tarn_elf32_load_internal_relocs(
      walk.input, section, nullptr, nullptr, walk.info->keep_memory);
  if (!relocs) return false;
  bool ok = true;
  // True just after a general-dynamic or local-dynamic GOT relocation, and cleared by other types,
  // so a call is matched if its relocation comes directly next. For GOT_TLSGD16 x, REL24
  // __tls_get_addr, the second lowers the PLT count of __tls_get_addr.
  bool expecting_call = false;
  unsigned count = reloc_count_of(walk.input, section);
  // Failure ends the loop through ok instead of a return, so the relocations are still released
  // below.
  for (unsigned i = 0; i < count && ok; ++i) {
    uint32_t symbol_index = elf32_reloc_symbol(relocs[i].info);
    unsigned type = elf32_reloc_type(relocs[i].info);
    // Links are followed here, unlike in the scan, because by now a name may have been made an
    // alias of another and the merged counts sit on the final entry.
    tarn_elf_link_hash_entry *entry = follow(global_entry(walk.input, symbol_index));
    // Just a definition in a shared object makes a symbol foreign; an undefined one is treated as
    // local.
    bool local = !entry || !defined_by_shared_object(entry);
    switch (type) {
      case R_PPC_GOT_TLSLD16:
      case R_PPC_GOT_TLSLD16_LO:
      case R_PPC_GOT_TLSLD16_HI:
      case R_PPC_GOT_TLSLD16_HA:
        walk.table->tls_ld_got -= 1;
        if (!local) {
          expecting_call = false;
          continue;
        }
        ok = apply_kinds(walk, symbol_index, entry, 0, TLS_KIND_LD);
        expecting_call = true;
        continue;
      case R_PPC_GOT_TLSGD16:
      case R_PPC_GOT_TLSGD16_LO:
      case R_PPC_GOT_TLSGD16_HI:
      case R_PPC_GOT_TLSGD16_HA:
        // To local exec when the symbol is ours, else to initial exec.
        ok = apply_kinds(walk, symbol_index, entry,
                         local ? 0 : TLS_KIND_ANY | TLS_KIND_TPREL_FROM_GD, TLS_KIND_GD);
        expecting_call = true;
        continue;
      case R_PPC_GOT_TPREL16:
      case R_PPC_GOT_TPREL16_LO:
      case R_PPC_GOT_TPREL16_HI:
      case R_PPC_GOT_TPREL16_HA:
        expecting_call = false;
        // Local exec writes the offset into the instruction, so the GOT entry goes. A foreign
        // symbol's offset is known at load time, so its entry stays.
        if (local) ok = apply_kinds(walk, symbol_index, entry, 0, TLS_KIND_TPREL);
        continue;
      case R_PPC_REL24:
      case R_PPC_REL14:
      case R_PPC_REL14_BRTAKEN:
      case R_PPC_REL14_BRNTAKEN:
        // The call of __tls_get_addr that a relaxed sequence no longer makes.
        if (expecting_call && entry && ppc_entry(entry) == walk.table->tls_get_addr_entry &&
            entry->plt > 0)
          entry->plt -= 1;
        expecting_call = false;
        continue;
      default:
        expecting_call = false;
        continue;
    }
  }
  tarn_elf32_release_internal_relocs(section, relocs, nullptr);
  return ok;
}

}  // namespace

// Lowers the GOT and PLT counts for thread-local accesses that can use a cheaper form. It has to
// run after the scan, which makes the counts and marks the sections, and before space is allocated
// from them.
bool ppc_elf_tls_optimize(tarn_descriptor *, tarn_link_info *info) {
  // The cheaper forms rely on the output being the executable, whose own TLS block lies at a fixed
  // distance from the thread pointer. A shared object lacks that guarantee.
  if (info->relocatable || info->shared) return true;
  ppc_elf_link_table *table = ppc_link_table(info);
  for (tarn_elf_link_loaded *loaded = tarn_elf_loaded_inputs(&table->elf); loaded;
       loaded = loaded->next) {
    tarn_descriptor *input = loaded->input;
    tls_walk walk{input, info, table};
    for (tarn_section *s = input->sections; s; s = s->next) {
      // The mark is set by count_tls_got_use, so sections without TLS GOT relocations are passed
      // over without loading theirs. A section assigned to the absolute section is left out as
      // well.
      if (!(s->format_bits & PPC_SEC_FORMAT_HAS_TLS_RELOC) ||
          (s->output_section && tarn_is_absolute_section(s->output_section)))
        continue;
      if (!relax_section(walk, s)) return false;
    }
  }
  return true;
}
