// The operations every ELF vector shares that belong to no other part of
// the ELF code: printing private data and symbols, copying private
// descriptor data, closing, setting the architecture, groups and merged
// sections in a link, sections taken for their symbols only, and the small
// generic hooks of the generic back end.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn/elf-eh-frame.h"
#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf-write.h"
#include "tarn/generic-ops.h"
#include "tarn/merge.h"
#include "tarn/stabs.h"
#include "util/intl.h"

// Serves the vector slots that ELF targets share: text dumps of program headers, the dynamic
// section, version tables and symbols, and small hooks for copying, closing and linking. The
// private-data dump loads the version tables into the descriptor's object record if they are not
// there yet and prints from that record, while the symbol printer looks versions up in the same
// record and loads nothing itself. The link hooks work through a section's output placement and
// its info kind, which selects how an offset or a local symbol is translated.
#define TARN_TEXT(text) dgettext("tarn", text)

namespace {

constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t PF_R = 4;

// Both howto hooks of the generic back end hand out this one static object, so nobody has to free
// it. Zero sizes and masks describe a field of no bits, with no overflow check and no special
// function.
constexpr tarn_reloc_howto unknown_howto{
    .type = 0,
    .rightshift = 0,
    .size = 0,
    .bitsize = 0,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = TARN_OVERFLOW_NONE,
    .special_function = nullptr,
    .name = "UNKNOWN",
    .partial_inplace = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

// One row of a lookup table. The comparison in name_of is on unsigned 32-bit values, which is why
// dynamic tags are cast to uint32_t before the lookup.
struct named_type {
  uint32_t type;
  const char *name;
};

// clang-format off
constexpr named_type program_header_names[] = {
    {PT_NULL,         "NULL"},
    {PT_LOAD,         "LOAD"},
    {PT_DYNAMIC,      "DYNAMIC"},
    {PT_INTERP,       "INTERP"},
    {PT_NOTE,         "NOTE"},
    {PT_SHLIB,        "SHLIB"},
    {PT_PHDR,         "PHDR"},
    {PT_TLS,          "TLS"},
    {PT_GNU_EH_FRAME, "EH_FRAME"},
};

// The rows need no particular order because name_of scans them one by one. A tag without a row,
// such as 31, is shown by print_dynamic as 0x1f. Whether a value is text is decided by
// string_valued_tags instead, so a new tag with a string value needs an entry there too.
constexpr named_type dynamic_tag_names[] = {
    {1,          "NEEDED"},
    {2,          "PLTRELSZ"},
    {3,          "PLTGOT"},
    {4,          "HASH"},
    {5,          "STRTAB"},
    {6,          "SYMTAB"},
    {7,          "RELA"},
    {8,          "RELASZ"},
    {9,          "RELAENT"},
    {10,         "STRSZ"},
    {11,         "SYMENT"},
    {12,         "INIT"},
    {13,         "FINI"},
    {14,         "SONAME"},
    {15,         "RPATH"},
    {16,         "SYMBOLIC"},
    {17,         "REL"},
    {18,         "RELSZ"},
    {19,         "RELENT"},
    {20,         "PLTREL"},
    {21,         "DEBUG"},
    {22,         "TEXTREL"},
    {23,         "JMPREL"},
    {24,         "BIND_NOW"},
    {25,         "INIT_ARRAY"},
    {26,         "FINI_ARRAY"},
    {27,         "INIT_ARRAYSZ"},
    {28,         "FINI_ARRAYSZ"},
    {29,         "RUNPATH"},
    {30,         "FLAGS"},
    {32,         "PREINIT_ARRAY"},
    {33,         "PREINIT_ARRAYSZ"},
    {0x6ffffdf8, "CHECKSUM"},
    {0x6ffffdf9, "PLTPADSZ"},
    {0x6ffffdfa, "MOVEENT"},
    {0x6ffffdfb, "MOVESZ"},
    {0x6ffffdfc, "FEATURE"},
    {0x6ffffdfd, "POSFLAG_1"},
    {0x6ffffdfe, "SYMINSZ"},
    {0x6ffffdff, "SYMINENT"},
    {0x6ffffefa, "CONFIG"},
    {0x6ffffefb, "DEPAUDIT"},
    {0x6ffffefc, "AUDIT"},
    {0x6ffffefd, "PLTPAD"},
    {0x6ffffefe, "MOVETAB"},
    {0x6ffffeff, "SYMINFO"},
    {0x6ffffff0, "VERSYM"},
    {0x6ffffff9, "RELACOUNT"},
    {0x6ffffffa, "RELCOUNT"},
    {0x6ffffffb, "FLAGS_1"},
    {0x6ffffffc, "VERDEF"},
    {0x6ffffffd, "VERDEFNUM"},
    {0x6ffffffe, "VERNEED"},
    {0x6fffffff, "VERNEEDNUM"},
    {0x7ffffffd, "AUXILIARY"},
    {0x7ffffffe, "USED"},
    {0x7fffffff, "FILTER"},
};

// Tags whose value is an offset into the dynamic string table.
constexpr uint32_t string_valued_tags[] = {
    1, 14, 15, 29, 0x7ffffffd, 0x7fffffff, 0x6ffffefa, 0x6ffffefb, 0x6ffffefc,
};
// clang-format on

template <size_t N>
const char *name_of(const named_type (&table)[N], uint32_t type) {
  // Taking the array by reference makes its length part of the type, so the tables need no
  // terminating row.
  for (const named_type &row : table)
    if (row.type == type) return row.name;
  // Null tells the caller to format the number itself.
  return nullptr;
}

bool is_elf(const tarn_descriptor *d) { return d->target->flavour == TARN_FLAVOUR_ELF; }

void print_address(tarn_descriptor *d, FILE *f, uint32_t value) { tarn_print_address(d, f, value); }

// Expects that the caller has checked that the header array exists; the loop reads it without a
// test of its own.
void print_program_headers(tarn_descriptor *d, FILE *f) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  fprintf(f, "%s", TARN_TEXT("\nProgram Header:\n"));
  for (uint32_t i = 0; i < o->file_header.phnum; ++i) {
    const tarn_elf_program_header &p = o->program_headers[i];
    char other[20];
    const char *name = name_of(program_header_names, p.type);
    if (!name) {
      snprintf(other, sizeof other, "0x%lx", static_cast<unsigned long>(p.type));
      name = other;
    }
    fprintf(f, "%8s off    0x", name);
    print_address(d, f, p.offset);
    fprintf(f, " vaddr 0x");
    print_address(d, f, p.vaddr);
    fprintf(f, " paddr 0x");
    print_address(d, f, p.paddr);
    // The alignment is stored as a byte count and shown as a power of two: 0x1000 prints as 2**12.
    fprintf(f, " align 2**%u\n", unsigned(tarn_floor_log2(p.align)));
    fprintf(f, "         filesz 0x");
    print_address(d, f, p.filesz);
    fprintf(f, " memsz 0x");
    print_address(d, f, p.memsz);
    fprintf(f, " flags %c%c%c", (p.flags & PF_R) ? 'r' : '-', (p.flags & PF_W) ? 'w' : '-',
            (p.flags & PF_X) ? 'x' : '-');
    // Bits beyond r, w and x have no letter, so they follow in hex: flags of 0x100005 print as
    // "r-x 100000".
    if (p.flags & ~(PF_R | PF_W | PF_X))
      fprintf(f, " %lx", static_cast<unsigned long>(p.flags & ~(PF_R | PF_W | PF_X)));
    fprintf(f, "\n");
  }
}

// Reads the whole section into a temporary buffer, finds the string table through the section
// header, then decodes entries up to DT_NULL or the end. False means that the memory, the
// contents, the header index or a string could not be had; a missing string is noticed after
// earlier rows are already on the stream.
bool print_dynamic(tarn_descriptor *d, FILE *f, tarn_section *dynamic) {
  uint32_t size = dynamic->raw_size;
  // An empty section still asks for one byte, because an allocation of zero bytes may return null
  // and would then look like a lack of memory.
  std::unique_ptr<unsigned char, decltype(&free)> bytes(
      static_cast<unsigned char *>(tarn_checked_malloc(size ? size : 1)), free);
  if (!bytes) return false;
  if (!tarn_read_section_contents(d, dynamic, bytes.get(), 0, size)) return false;
  int index = tarn_elf_section_index(d, dynamic);
  if (index == -1) return false;
  // The link field of the dynamic section's header is the index of the section that holds its
  // strings.
  uint32_t link = tarn_elf_object_of(d)->section_headers[index]->link;
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  fprintf(f, "%s", TARN_TEXT("\nDynamic Section:\n"));
  // A trailing piece shorter than one entry is ignored: with 8-byte entries and a size of 20, the
  // entries at 0 and 8 are read and the last 4 bytes are not.
  for (uint32_t at = 0; at + ELF32_DYN_SIZE <= size; at += ELF32_DYN_SIZE) {
    tarn_elf_dyn entry;
    be->size_info->swap_dyn_in(d, bytes.get() + at, &entry);
    if (entry.tag == DT_NULL) break;
    const char *name = name_of(dynamic_tag_names, uint32_t(entry.tag));
    char other[20];
    if (!name) {
      // Going through uint32_t keeps a tag with its top bit set to eight digits even where long
      // has 64 bits, so the prefix, digits and terminator take at most 11 of the 20 bytes.
      snprintf(other, sizeof other, "0x%lx", static_cast<unsigned long>(uint32_t(entry.tag)));
      name = other;
    }
    fprintf(f, "  %-11s ", name);
    bool stringy = false;
    // Tag 14 matches the second item, so its value is looked up as a string; tag 12 matches none
    // and prints as a number.
    for (uint32_t tag : string_valued_tags) stringy |= uint32_t(entry.tag) == tag;
    if (stringy) {
      const char *text = tarn_elf_string_at(d, link, entry.value);
      if (!text) return false;
      fprintf(f, "%s", text);
    } else {
      fprintf(f, "0x%lx", static_cast<unsigned long>(entry.value));
    }
    fprintf(f, "\n");
  }
  return true;
}

// Prints what the object record holds and reads nothing from the file, so the tables must have
// been loaded before. Null names print as empty strings.
void print_versions(tarn_elf_object_record *o, FILE *f) {
  if (o->version_definitions) {
    fprintf(f, "%s", TARN_TEXT("\nVersion definitions:\n"));
    for (tarn_elf_verdef *v = o->version_definitions; v; v = v->next) {
      fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", v->index, v->flags,
              static_cast<unsigned long>(v->hash), v->node_name ? v->node_name : "");
      // In an ELF version definition the first auxiliary entry is the version's own name, which
      // the row already shows. The entries after it are the versions it inherits from, and they
      // get a line when there is at least one.
      if (v->aux && v->aux->next) {
        fprintf(f, "\t");
        for (tarn_elf_verdaux *a = v->aux->next; a; a = a->next)
          fprintf(f, "%s ", a->name ? a->name : "");
        fprintf(f, "\n");
      }
    }
  }
  if (o->version_needs) {
    fprintf(f, "%s", TARN_TEXT("\nVersion References:\n"));
    for (tarn_elf_verneed *n = o->version_needs; n; n = n->next) {
      fprintf(f, TARN_TEXT("  required from %s:\n"), n->file_name ? n->file_name : "");
      for (tarn_elf_vernaux *a = n->aux; a; a = a->next)
        fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->hash), a->flags,
                a->other, a->node_name ? a->node_name : "");
    }
  }
}

// The name of a symbol's version as the symbol printer shows it.
const char *version_name(tarn_elf_object_record *o, uint16_t version) {
  // The hidden bit is masked off first, so 0x8002 and 0x0002 both look for index 2.
  unsigned index = version & VERSYM_VERSION;
  if (index == 0) return "";
  if (index == 1) return "Base";
  // An index up to the definition count is searched for among the definitions alone, and a larger
  // one among the needed versions. With three definitions, index 3 is a definition and index 4 a
  // reference.
  if (index <= o->version_definition_count) {
    for (tarn_elf_verdef *v = o->version_definitions; v; v = v->next)
      if (v->index == index) return v->node_name ? v->node_name : "";
    return "";
  }
  for (tarn_elf_verneed *n = o->version_needs; n; n = n->next)
    for (tarn_elf_vernaux *a = n->aux; a; a = a->next)
      if ((a->other & VERSYM_VERSION) == index) return a->node_name ? a->node_name : "";
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks of the generic back end.

void tarn_elf32_generic_rela_to_howto(tarn_descriptor *, tarn_reloc_entry *entry,
                                      const tarn_elf_internal_reloc *) {
  // The relocation itself is ignored, so all types look alike, but the entry ends up with a usable
  // howto and not a null pointer.
  entry->howto = &unknown_howto;
}

void tarn_elf32_generic_rel_to_howto(tarn_descriptor *, tarn_reloc_entry *entry,
                                     const tarn_elf_internal_reloc *) {
  entry->howto = &unknown_howto;
}

// Zero equals RELOC_CLASS_NORMAL in the dynamic relocation sort, so with this hook no relocation
// counts as relative there.
int tarn_elf_reloc_class_normal(const tarn_elf_internal_reloc *) { return 0; }

// The result is eight digits and a terminator, so the buffer must have room for nine bytes.
void tarn_elf_format_address(tarn_descriptor *, char *buffer, uint32_t value) {
  sprintf(buffer, "%08lx", static_cast<unsigned long>(value));
}

void tarn_elf_print_address_hook(tarn_descriptor *, FILE *stream, uint32_t value) {
  fprintf(stream, "%08lx", static_cast<unsigned long>(value));
}

// ---------------------------------------------------------------------------
// Vector slots.

bool tarn_elf32_generic_link_add_symbols(tarn_descriptor *input, tarn_link_info *info) {
  // The first section with relocations refuses the whole input, before any of its symbols enter
  // the link, because the generic back end has no howto that could apply them.
  for (tarn_section *s = input->sections; s; s = s->next) {
    if (!(s->flags & TARN_SEC_RELOC)) continue;
    tarn_current_error_handler()(_("%s: Relocations in generic ELF (EM: %d)"),
                                 tarn_file_display_name(input),
                                 int(tarn_elf_object_of(input)->file_header.machine));
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  return tarn_elf32_link_add_symbols(input, info);
}

// When either side is not ELF the copy succeeds without doing anything, since there is no ELF
// record to copy from or to. Flags the output already holds are asserted to equal the input's.
bool tarn_elf_copy_private_descriptor_data(tarn_descriptor *input, tarn_descriptor *output) {
  if (!is_elf(input) || !is_elf(output)) return true;
  tarn_elf_object_record *in = tarn_elf_object_of(input);
  tarn_elf_object_record *out = tarn_elf_object_of(output);
  if (out->flags_initialised) TARN_ASSERT(out->file_header.flags == in->file_header.flags);
  out->gp_value = in->gp_value;
  out->file_header.flags = in->file_header.flags;
  // From here on a further copy into the same output compares flags first.
  out->flags_initialised = true;
  return true;
}

// Stops with false at the first part that cannot be read, with the earlier parts already printed.
// A file that lacks a part skips it without failing.
bool tarn_elf_print_private_data(tarn_descriptor *d, FILE *f) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  if (o->program_headers && o->file_header.phnum) print_program_headers(d, f);
  if (tarn_section *dynamic = tarn_find_section(d, ".dynamic"))
    if (!print_dynamic(d, f, dynamic)) return false;
  bool have_tables =
      tarn_find_section(d, ".gnu.version_d") || tarn_find_section(d, ".gnu.version_r");
  // Once either list is filled, a later call prints from it without reading the file again.
  if (have_tables && !o->version_definitions && !o->version_needs &&
      !tarn_elf_read_version_tables(d))
    return false;
  print_versions(o, f);
  return true;
}

void tarn_elf_print_symbol(tarn_descriptor *d, FILE *f, tarn_symbol *symbol,
                           tarn_print_symbol_style how) {
  // The cast requires a symbol that is embedded at the start of a tarn_elf_symbol, so the symbol
  // must come from an ELF descriptor.
  auto *elf = reinterpret_cast<tarn_elf_symbol *>(symbol);
  switch (how) {
    case TARN_PRINT_SYMBOL_NAME:
      fprintf(f, "%s", symbol->name ? symbol->name : "");
      return;
    case TARN_PRINT_SYMBOL_MORE:
      fprintf(f, "elf ");
      print_address(d, f, symbol->value);
      fprintf(f, " %lx", static_cast<unsigned long>(symbol->flags));
      return;
    case TARN_PRINT_SYMBOL_ALL:
      break;
    default:
      return;
  }
  const char *section_name = symbol->section ? symbol->section->name : "(*none*)";
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  const char *name = nullptr;
  // The back end may supply a different name to show; a null result falls back to the symbol's own
  // name.
  if (be->print_symbol_all) name = be->print_symbol_all(d, f, symbol);
  if (!name) name = symbol->name ? symbol->name : "";
  tarn_print_symbol_value_and_flags(d, f, symbol);
  fprintf(f, " %s\t", section_name);
  // In ELF the value field of a common symbol holds its alignment, so this column shows the
  // alignment for those and the size for others.
  print_address(d, f,
                tarn_is_common_section(symbol->section) ? elf->internal.value : elf->internal.size);
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  if (o->versym_index != 0 && (o->verdef_index != 0 || o->verneed_index != 0)) {
    const char *version = version_name(o, elf->version);
    if (elf->version & VERSYM_HIDDEN) {
      fprintf(f, " (%s)", version);
      // Keeps the following columns aligned. A hidden version takes three characters plus a name
      // padded to ten, the same 13 as two spaces and an 11-wide field; "V1" is followed by eight
      // spaces.
      for (int pad = 10 - int(strlen(version)); pad > 0; --pad) fputc(' ', f);
    } else {
      fprintf(f, "  %-11s", version);
    }
  }
  // The low two bits are the visibility and the rest of the byte is printed raw after it, so 0x82
  // shows as ".hidden 0x80".
  switch (elf->internal.other & 0x3) {
    case 0:
      break;
    case 1:
      fprintf(f, " .internal");
      break;
    case 2:
      fprintf(f, " .hidden");
      break;
    case 3:
      fprintf(f, " .protected");
      break;
  }
  if (elf->internal.other & ~0x3u) fprintf(f, " 0x%02x", unsigned(elf->internal.other));
  fprintf(f, " %s", name);
}

bool tarn_elf_close_and_free(tarn_descriptor *d) {
  // A core file is written through the object writer, which makes the
  // table of section names for it too.
  if ((d->format == TARN_FORMAT_OBJECT || d->format == TARN_FORMAT_CORE) && d->private_data) {
    tarn_elf_object_record *o = tarn_elf_object_of(d);
    // Freed and cleared together, so that a second close does not pass the old table to the free
    // again.
    elf_string_table_free(o->section_name_strings);
    o->section_name_strings = nullptr;
  }
  return true;
}

// Refuses an architecture other than the back end's, unless one of the two is unknown. A back end
// with an unknown architecture therefore takes any request.
bool tarn_elf_set_arch_mach(tarn_descriptor *d, tarn_architecture architecture, unsigned machine) {
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (architecture != be->architecture && architecture != TARN_ARCH_UNKNOWN &&
      be->architecture != TARN_ARCH_UNKNOWN)
    return false;
  return tarn_generic_set_arch_mach(d, architecture, machine);
}

tarn_line_record *_tarn_elf_get_lineno(tarn_descriptor *, tarn_symbol *) { TARN_FATAL(); }

// A back end that has relocations to decode must put its own function in this slot, since reaching
// this one is fatal.
void _tarn_elf_no_info_to_howto(tarn_descriptor *, tarn_reloc_entry *,
                                const tarn_elf_internal_reloc *) {
  TARN_FATAL();
}

// Sends the members to the absolute section, so that none of them gets a place in an ordinary
// output section.
bool tarn_elf_discard_group(tarn_descriptor *, tarn_section *group) {
  if (!group->private_data) return true;
  // The members form a ring of their own, which may or may not pass
  // through the group section.
  tarn_section *first = tarn_elf_section_of(group)->next_in_group;
  // The walk ends at a null link, at the group section, at a member without private data, or back
  // at the first member. Testing for the group section alone would loop forever on a ring that
  // does not contain it.
  for (tarn_section *s = first; s && s != group;) {
    s->output_section = &tarn_absolute_section;
    if (!s->private_data) break;
    s = tarn_elf_section_of(s)->next_in_group;
    if (s == first) break;
  }
  return true;
}

// False means that the link does not use an ELF table. A link without merged data succeeds with
// nothing to do.
bool tarn_elf_merge_sections(tarn_descriptor *output, tarn_link_info *info) {
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return false;
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  if (table->merge_info != nullptr)
    return tarn_merge_section_groups(output, table->merge_info, _tarn_elf_unmerge_hook);
  return true;
}

// After the reset, tarn_elf_rela_local_symbol treats the section as ordinary data and leaves
// addends alone.
void _tarn_elf_unmerge_hook(tarn_descriptor *, tarn_section *section) {
  TARN_ASSERT(tarn_elf_section_info_kind(section) == ELF_INFO_MERGED);
  tarn_elf_set_section_info_kind(section, ELF_INFO_NONE);
}

// The absolute section starts at address zero, so an output offset equal to the section's own vma
// gives each symbol back its original address: 0 + 0x8000 for a section at 0x8000.
void tarn_elf_link_just_symbols(tarn_section *section, tarn_link_info *info) {
  section->output_section = &tarn_absolute_section;
  section->output_offset = section->vma;
  section->state |= TARN_SEC_STATE_SYMBOLS_ONLY;
  if (info->hash && info->hash->table_kind == TARN_LINK_TABLE_ELF)
    tarn_elf_set_section_info_kind(section, ELF_INFO_SYMBOLS_ONLY);
}

tarn_reloc_status tarn_elf_reloc_ok(tarn_descriptor *, tarn_reloc_entry *, tarn_symbol *, void *,
                                    tarn_section *, tarn_descriptor *, const char **) {
  return TARN_RSTAT_OK;
}

// Returns the symbol's final address without the addend. For merged data it also rewrites the
// addend, so that the returned value plus the new addend lands on the copy that was kept.
uint32_t tarn_elf_rela_local_symbol(tarn_descriptor *output, const tarn_elf_internal_symbol *symbol,
                                    tarn_section *section, tarn_elf_internal_reloc *reloc) {
  uint32_t base = section->output_section ? section->output_section->vma : 0;
  uint32_t value = base + section->output_offset + symbol->value;
  // A section symbol of merged data: the addend picks the entity, which may
  // now live elsewhere (in the section that kept the one copy).
  if ((section->flags & TARN_SEC_MERGE) && elf_symbol_type(symbol->info) == STT_SECTION &&
      tarn_elf_section_info_kind(section) == ELF_INFO_MERGED) {
    // The lookup gets the address of a separate variable because it may switch to another section,
    // while section still describes where the symbol was.
    tarn_section *holder = section;
    uint32_t offset = _tarn_merged_section_offset(output, &holder, tarn_elf_section_of(section)->info,
                                                  symbol->value, reloc->addend);
    uint32_t holder_base = holder->output_section ? holder->output_section->vma : 0;
    // The old address is subtracted because the caller adds it back. With value 0x1000 and the
    // entity at offset 0x20 of a holder at 0x2000 + 0x100, the addend becomes 0x1120, and the sum
    // is 0x2120.
    reloc->addend = int32_t(offset - value + holder->output_offset + holder_base);
  }
  return value;
}

uint32_t tarn_elf_rel_local_symbol(tarn_descriptor *, const tarn_elf_internal_symbol *symbol,
                                   tarn_section **, uint32_t addend) {
  return symbol->value + addend;
}

// Stabs and exception-frame sections are edited during the link; an offset
// inside one moves with the entry it belongs to.
uint32_t tarn_elf_section_offset(tarn_descriptor *output, tarn_link_info *info,
                                 tarn_section *section, uint32_t offset) {
  // Other kinds of section are not edited entry by entry here, so their offsets come back
  // unchanged. The stabs case reads the link table as an ELF one, so that kind must not be set in
  // a link with another table.
  switch (tarn_elf_section_info_kind(section)) {
    case ELF_INFO_STABS: {
      auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
      return tarn_stab_offset(output, &table->stab_info, section,
                              &tarn_elf_section_of(section)->info, offset);
    }
    case ELF_INFO_EH_FRAME:
      return tarn_elf_eh_frame_offset(output, section, offset);
    default:
      return offset;
  }
}
