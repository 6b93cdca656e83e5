// Writing ELF objects. ELF fixes the whole layout at the first call that
// writes section contents: that call builds every section header, numbers
// the sections, builds the symbol table and assigns every file offset, so
// that from then on each contents call can go straight to its place in the
// file. Closing writes what was kept in memory and the headers last.
#include "tarn/elf-write.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tarn/elf-strtab.h"
#include "tarn/generic-ops.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

// Marks a header whose file offset is still to be decided. _tarn_elf_align_file_position also
// returns it when rounding up passes 32 bits.
constexpr uint32_t NOT_PLACED = 0xffffffff;
constexpr uint32_t FILE_ALIGNMENT = 4;
constexpr uint32_t HASH_ENTRY_SIZE = 4;

// Copy marks of the copier: an absolute symbol that stood for one of the
// input's own tables stands for the output's.
constexpr uint32_t SHN_COPY_SYMTAB = 0xff40;
// The five marks must stay one unbroken run from SHN_COPY_SYMTAB to SHN_COPY_SHNDX.
// symbol_writer::place tests just the two ends of the range, and a value inside it without a case
// in copy_mark_index would be written as section 0.
constexpr uint32_t SHN_COPY_DYNSYM = 0xff41;
constexpr uint32_t SHN_COPY_STRTAB = 0xff42;
constexpr uint32_t SHN_COPY_SHSTRTAB = 0xff43;
constexpr uint32_t SHN_COPY_SHNDX = 0xff44;

bool begins(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// The length test comes first, since for a name shorter than the suffix name + n - m would point
// before the string.
bool ends(const char *name, const char *suffix) {
  size_t n = strlen(name), m = strlen(suffix);
  return n >= m && strcmp(name + n - m, suffix) == 0;
}

// Accepts the string section of each stab section, so both ".stabstr" and ".stab.indexstr" match
// while ".stab" does not.
bool is_stab_strings(const char *name) { return begins(name, ".stab") && ends(name, "str"); }

// One row of a name table: with prefix set, name need only begin the section's name, otherwise it
// must equal it. The row supplies the header's type and entsize together.
struct type_by_name {
  const char *name;
  bool prefix;
  uint32_t type;
  uint32_t entry_size;
};

// First match wins; relocation names and the rest need the section's
// flags and the back end and are decided in section_type.
// clang-format off
constexpr type_by_name named_types[] = {
    {".dynstr",        false, SHT_STRTAB,        0},
    {".hash",          false, SHT_HASH,          HASH_ENTRY_SIZE},
    {".dynsym",        false, SHT_DYNSYM,        ELF32_SYMBOL_SIZE},
    {".dynamic",       false, SHT_DYNAMIC,       ELF32_DYN_SIZE},
};
// The exact rows and the dotted prefix rows are both needed: ".init_array.5" matches the prefix
// row alone, and a name such as ".init_arrayx" matches neither and falls through to the later
// tests.
constexpr type_by_name named_types_after_relocs[] = {
    {".init_array",    false, SHT_INIT_ARRAY,    0},
    {".fini_array",    false, SHT_FINI_ARRAY,    0},
    {".preinit_array", false, SHT_PREINIT_ARRAY, 0},
    // An array of one priority, kept apart by a relocatable link.
    {".init_array.",   true,  SHT_INIT_ARRAY,    0},
    {".fini_array.",   true,  SHT_FINI_ARRAY,    0},
    {".preinit_array.", true, SHT_PREINIT_ARRAY, 0},
    {".note",          true,  SHT_NOTE,          0},
};
// These rows must be exact matches, because ".gnu.version" is also the beginning of the other two
// names and would claim them as a prefix.
constexpr type_by_name version_types[] = {
    {".gnu.version",   false, SHT_GNU_versym,    ELF_VERSYM_SIZE},
    {".gnu.version_d", false, SHT_GNU_verdef,    0},
    {".gnu.version_r", false, SHT_GNU_verneed,   0},
};
// clang-format on

template <size_t N>
const type_by_name *match(const type_by_name (&table)[N], const char *name) {
  // Rows are tried in table order. The result points into a table with static storage, so it stays
  // valid after the return, and null tells the caller to try its next rule.
  for (const type_by_name &row : table)
    if (row.prefix ? begins(name, row.name) : strcmp(name, row.name) == 0) return &row;
  return nullptr;
}

// Decides type and entsize by name first and by flags last. A named section therefore keeps its
// type whatever its flags say: ".dynamic" without contents is still SHT_DYNAMIC, not SHT_NOBITS.
void section_type(const tarn_elf_backend *be, const tarn_section *s, tarn_elf_section_header &h) {
  const char *name = s->name;
  const type_by_name *row = match(named_types, name);
  // ".rela" has to be tried before ".rel", because each name that begins with the first also
  // begins with the second. A back end that allows neither form lets such names go on to the tests
  // below.
  if (!row && begins(name, ".rela") && tarn_elf_backend_has(be, ELF_BE_RELA_ALLOWED)) {
    h.type = SHT_RELA;
    h.entsize = ELF32_RELA_SIZE;
    return;
  }
  if (!row && begins(name, ".rel") && tarn_elf_backend_has(be, ELF_BE_REL_ALLOWED)) {
    h.type = SHT_REL;
    h.entsize = ELF32_REL_SIZE;
    return;
  }
  if (!row) row = match(named_types_after_relocs, name);
  if (!row && is_stab_strings(name)) {
    h.type = SHT_STRTAB;
    h.entsize = 0;
    return;
  }
  if (!row) row = match(version_types, name);
  if (row) {
    h.type = row->type;
    h.entsize = row->entry_size;
    return;
  }
  h.entsize = 0;
  // For an unnamed kind the flags decide. A section with ALLOC alone, as a bss has, becomes
  // NOBITS, and so does an allocated one marked NEVER_LOAD. ALLOC with LOAD and HAS_CONTENTS gives
  // PROGBITS, and so does a section that is not allocated.
  if (s->flags & TARN_SEC_GROUP) {
    h.type = SHT_GROUP;
    h.entsize = 4;
  } else if ((s->flags & TARN_SEC_ALLOC) &&
             (!(s->flags & (TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS)) ||
              (s->flags & TARN_SEC_NEVER_LOAD))) {
    h.type = SHT_NOBITS;
  } else {
    h.type = SHT_PROGBITS;
  }
}

// Takes the furthest end rather than the end of the last order, so the list need not be sorted.
// Orders at 0 with size 8 and at 16 with size 4 give 20; an empty list gives 0.
uint32_t largest_link_order_end(const tarn_section *s) {
  uint32_t end = 0;
  for (const tarn_link_order *o = s->first_link_order; o; o = o->next)
    if (o->offset + o->size > end) end = o->offset + o->size;
  return end;
}

bool is_executable_or_shared(const tarn_descriptor *d) {
  return (d->flags & (TARN_EXECUTABLE | TARN_DYNAMIC)) != 0;
}

// Core files are excluded as well, so _tarn_elf_place_sections lays them out through the segment
// plan like executables.
bool is_relocatable_output(const tarn_descriptor *d) {
  return !is_executable_or_shared(d) && d->format != TARN_FORMAT_CORE;
}

// Returns 0 when there is no such section. That is the number of the null header, so a link set
// from it then refers to no section.
int record_index_by_name(tarn_descriptor *d, const char *name) {
  tarn_section *s = tarn_find_section(d, name);
  return s ? tarn_elf_section_of(s)->index : 0;
}

// Must be true before tarn_elf_object_of is used on a foreign descriptor: an input of a copy may
// have another flavour, or no private data.
bool is_elf_descriptor(const tarn_descriptor *d) {
  return d && d->target->flavour == TARN_FLAVOUR_ELF && d->private_data;
}

// The cast relies on a tarn_elf_symbol holding its tarn_symbol at its start. Symbols whose owner
// is not ELF, or that have no owner, give null, and callers then use defaults such as size 0.
tarn_elf_symbol *elf_data_of(tarn_symbol *symbol) {
  return is_elf_descriptor(symbol->owner) ? reinterpret_cast<tarn_elf_symbol *>(symbol) : nullptr;
}

// Inside the library section numbers step over the reserved range, as the
// reader's slot table does; the file itself numbers its headers without a
// gap, as every other ELF reader expects, so each number stored into the
// file is turned into the header's position first.
uint32_t file_section_index(uint32_t slot) {
  // With a reserved range of 0xff00 to 0xffff, slot 0x10000 becomes header position 0xff00. Slots
  // below the range stay as they are, and so do special numbers inside it such as SHN_ABS, which
  // callers pass through here too.
  return slot > SHN_HIRESERVE ? slot - ELF_RESERVED_SLOTS : slot;
}

// _tarn_elf_map_symbols stores the symbol's position in the output table in user_data, counted
// from 1, so 0 means that no position was given.
uintptr_t symbol_index_word(const tarn_symbol *symbol) {
  return reinterpret_cast<uintptr_t>(symbol->user_data);
}

// A group section read in is named after its signature, so that the
// linker's link-once rules see one name per group; a copy gives the header
// back the name it had in the input.
const char *header_name(const tarn_section *s) {
  // The section's own name is used when there is no copied group, when the input is not ELF, or
  // when the input's string table yields no name or an empty one.
  tarn_section *from = tarn_elf_section_of(s)->copied_group;
  if (!from || !is_elf_descriptor(from->owner)) return s->name;
  tarn_descriptor *input = from->owner;
  const char *name = tarn_elf_string_at(input, tarn_elf_object_of(input)->file_header.shstrndx,
                                        tarn_elf_section_of(from)->header.name);
  return name && *name ? name : s->name;
}

// The signature of a copied group: the input's symbol that its header
// names, when the copy kept it in this output's symbol table.
uint32_t copied_group_signature(tarn_descriptor *d, const tarn_section *s) {
  tarn_section *from = tarn_elf_section_of(s)->copied_group;
  if (!from || !is_elf_descriptor(from->owner)) return 0;
  tarn_elf_object_record *in = tarn_elf_object_of(from->owner);
  // The info word counts the null symbol, which symbol_records does not hold, so symbol k is found
  // at k - 1. A k of 0 or one past the last record comes from the input file and gives no
  // signature.
  uint32_t k = tarn_elf_section_of(from)->header.info;
  if (k == 0 || k > in->symbol_record_count || !in->symbol_records) return 0;
  tarn_symbol *signature = &in->symbol_records[k - 1].symbol;
  uintptr_t index = symbol_index_word(signature);
  // The user word is only this output's index when the symbol stands at
  // that place in this output's table.
  if (index == 0 || index > uintptr_t(d->symbol_count) || d->symbols[index - 1] != signature)
    return 0;
  return uint32_t(index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Vector slots.

bool tarn_elf_set_section_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                                   uint32_t offset, uint32_t count) {
  // The first call fixes the layout, with a null info because no link drives it. From then on
  // section sizes and the symbol table must not change, since the offsets used below were computed
  // from them.
  if (!d->output_begun && !_tarn_elf_compute_file_positions(d, nullptr)) return false;
  // Tested after the layout and not before it, so an empty write also begins the output.
  if (count == 0) return true;
  tarn_elf_section_header &h = tarn_elf_section_of(section)->header;
  if (tarn_io_seek(d, long(h.offset) + long(offset), SEEK_SET) != 0) return false;
  _tarn_elf_take_field_addends(d, section, static_cast<const unsigned char *>(buffer), offset,
                               count);
  return tarn_io_write(buffer, count, d) == count;
}

// Program headers are counted only for an output that is not relocatable; a relocatable one places
// its first section straight after the file header.
int tarn_elf_header_size(tarn_descriptor *d, bool relocatable) {
  int size = int(ELF32_FILE_HEADER_SIZE);
  if (!relocatable) size += int(get_program_header_size(d));
  return size;
}

// The same path serves core files. What differs is the file type, which _tarn_elf_prepare_headers
// takes from the format, and the branch chosen in _tarn_elf_place_sections.
bool tarn_elf_write_core(tarn_descriptor *d) { return tarn_elf_write_object(d); }

// ---------------------------------------------------------------------------
// The file header and section headers.

bool _tarn_elf_prepare_headers(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  // Owned by the object record until drop_section_names frees it after a failure. The name fields
  // filled from it hold entry indices at first; _tarn_elf_number_sections turns them into string
  // offsets.
  o->section_name_strings = elf_string_table_create();
  if (!o->section_name_strings) return false;

  tarn_elf_file_header &fh = o->file_header;
  memset(fh.ident, 0, sizeof fh.ident);
  fh.ident[0] = 0x7f;
  fh.ident[1] = 'E';
  fh.ident[2] = 'L';
  fh.ident[3] = 'F';
  fh.ident[EI_CLASS] = be->size_info->elf_class;
  fh.ident[EI_DATA] = d->target->byte_order == TARN_ENDIAN_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  fh.ident[EI_VERSION] = EV_CURRENT;
  // The order matters for an output that carries both flags: TARN_DYNAMIC is tested first, so it
  // becomes ET_DYN and not ET_EXEC.
  if (d->flags & TARN_DYNAMIC)
    fh.type = ET_DYN;
  else if (d->flags & TARN_EXECUTABLE)
    fh.type = ET_EXEC;
  else if (d->format == TARN_FORMAT_CORE)
    fh.type = ET_CORE;
  else
    fh.type = ET_REL;
  // An output with no architecture or an unknown one gets machine 0 instead of the back end's
  // code.
  bool known = d->arch_info && d->arch_info->arch != TARN_ARCH_UNKNOWN;
  fh.machine = uint16_t(known ? be->machine_code : 0);
  fh.version = EV_CURRENT;
  fh.ehsize = ELF32_FILE_HEADER_SIZE;
  fh.phoff = 0;
  fh.phentsize = 0;
  fh.phnum = 0;
  fh.entry = d->start_address;
  fh.shentsize = ELF32_SECTION_HEADER_SIZE;

  elf_string_table *names = o->section_name_strings;
  // These three names are entered before it is known whether the output has symbols.
  // _tarn_elf_number_sections counts references afresh and refers to the symbol table names only
  // if it does.
  o->symtab_header.name = elf_string_table_add(names, ".symtab", false);
  o->strtab_header.name = elf_string_table_add(names, ".strtab", false);
  o->shstrtab_header.name = elf_string_table_add(names, ".shstrtab", false);
  return o->symtab_header.name != uint32_t(-1) && o->strtab_header.name != uint32_t(-1) &&
         o->shstrtab_header.name != uint32_t(-1);
}

// Prepares the header of the relocation section that goes with a section. Its link and info are
// filled in by _tarn_elf_number_sections, and its offset is settled in
// _tarn_elf_place_reloc_sections unless the segment plan placed it.
bool _tarn_elf_init_reloc_header(tarn_descriptor *d, tarn_elf_section_header *h,
                                 tarn_section *section, bool rela) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const char *prefix = rela ? ".rela" : ".rel";
  // For ".rela" and ".text" this is 5 + 5 + 1 = 11 bytes, the last for the terminating null. The
  // block comes from the descriptor's pool, so the failure return below has nothing to free.
  size_t length = strlen(prefix) + strlen(section->name) + 1;
  auto *name = static_cast<char *>(tarn_pool_alloc(d, length));
  if (!name) return false;
  strcpy(name, prefix);
  strcat(name, section->name);
  h->name = elf_string_table_add(o->section_name_strings, name, false);
  if (h->name == uint32_t(-1)) return false;
  h->type = rela ? SHT_RELA : SHT_REL;
  h->entsize = rela ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
  h->addralign = FILE_ALIGNMENT;
  h->flags = 0;
  h->addr = 0;
  h->size = 0;
  h->offset = 0;
  h->info = 0;
  return true;
}

// Callback for tarn_map_over_sections, which gives it no way to end the walk. The shared flag
// stands in for that: once one section has failed, each later call returns at once and lay_out
// sees the flag afterwards.
void tarn_elf_fake_section_header(tarn_descriptor *d, tarn_section *s, void *failed_word) {
  bool *failed = static_cast<bool *>(failed_word);
  if (*failed) return;
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  tarn_elf_section_record *record = tarn_elf_section_of(s);
  tarn_elf_section_header &h = record->header;

  h.name = elf_string_table_add(o->section_name_strings, header_name(s), true);
  if (h.name == uint32_t(-1)) {
    *failed = true;
    return;
  }
  h.flags = 0;
  // A section that is not allocated still keeps its address when one was given explicitly;
  // otherwise its header says 0.
  bool addressed = (s->flags & TARN_SEC_ALLOC) || (s->state & TARN_SEC_STATE_ADDRESS_GIVEN);
  h.addr = addressed ? s->vma : 0;
  h.offset = 0;
  h.size = s->raw_size;
  h.link = 0;
  // A power of 4 gives an alignment of 16. Shifting a 32-bit value by 32 or more is undefined, so
  // such powers are written as 0.
  h.addralign = s->alignment_power < 32 ? uint32_t(1) << s->alignment_power : 0;
  h.section = s;
  // Null means that the bytes do not come from memory held by the header: write_object skips such
  // headers, and the contents reach the file through tarn_elf_set_section_contents.
  h.contents = nullptr;

  section_type(be, s, h);
  // For both version sections info holds the number of entries. It is not cleared above with the
  // other fields, because a value already there is kept and merely checked against the count.
  if (h.type == SHT_GNU_verdef || h.type == SHT_GNU_verneed) {
    unsigned count = h.type == SHT_GNU_verdef ? o->version_definition_count : o->version_need_count;
    if (h.info == 0)
      h.info = count;
    else
      TARN_ASSERT(count == 0 || h.info == count);
  }

  if (s->flags & TARN_SEC_ALLOC) h.flags |= SHF_ALLOC;
  // Write permission is derived from the absence of READONLY, so a section that says nothing about
  // it is marked writable.
  if (!(s->flags & TARN_SEC_READONLY)) h.flags |= SHF_WRITE;
  if (s->flags & TARN_SEC_CODE) h.flags |= SHF_EXECINSTR;
  // This replaces the entsize chosen by section_type, since merging works in units of the
  // section's own entry size.
  if (s->flags & TARN_SEC_MERGE) {
    h.flags |= SHF_MERGE;
    h.entsize = s->entry_size;
  }
  if (s->flags & TARN_SEC_STRINGS) h.flags |= SHF_STRINGS;
  // Members of a group carry the flag; the group section itself does not, even though it too may
  // have a group name.
  if (!(s->flags & TARN_SEC_GROUP) && record->group.name) h.flags |= SHF_GROUP;
  if (s->flags & TARN_SEC_THREAD_LOCAL) {
    h.flags |= SHF_TLS;
    // A thread-local bss section of a link is sized by what was put in it.
    if (s->raw_size == 0 && !(s->flags & TARN_SEC_HAS_CONTENTS)) {
      // raw_size is still 0 here, so the size has to come from the link orders. Without it the
      // header would describe an empty section and the type would not be forced to NOBITS.
      h.size = largest_link_order_end(s);
      if (h.size != 0) h.type = SHT_NOBITS;
    }
  }

  // Runs after the generic fields are set, so the back end sees them complete and can override
  // them.
  if (be->fake_section_header && !be->fake_section_header(d, &h, s)) {
    *failed = true;
    return;
  }
  if ((s->flags & TARN_SEC_RELOC) &&
      !_tarn_elf_init_reloc_header(d, &record->reloc_header, s,
                                   (s->format_bits & TARN_SEC_FORMAT_RELA) != 0))
    *failed = true;
}

// ---------------------------------------------------------------------------
// Numbering.

namespace {

// Gives out the next slot and jumps the reserved range: after 0xfeff comes 0x10000. The counter
// therefore never rests inside the range between two calls, which the count in
// _tarn_elf_number_sections depends on.
uint32_t take_number(uint32_t &next) {
  if (next == SHN_LORESERVE) next = SHN_HIRESERVE + 1;
  return next++;
}

// Fills in the links that follow from a section's type. It needs the numbers of all sections to be
// assigned, and it stores slot numbers, which the last loop of _tarn_elf_number_sections converts.
void set_links_by_type(tarn_descriptor *d, tarn_elf_object_record *o, tarn_section *s) {
  tarn_elf_section_record *record = tarn_elf_section_of(s);
  tarn_elf_section_header &h = record->header;
  switch (h.type) {
    case SHT_STRTAB:
      if (is_stab_strings(s->name)) {
        // Dropping "str" from ".stabstr" leaves 5 characters, and the loop looks for the section
        // named exactly ".stab". The strncmp must come first: once it has matched, t->name is
        // known to reach index length.
        size_t length = strlen(s->name) - 3;
        for (tarn_section *t = d->sections; t; t = t->next) {
          if (strncmp(t->name, s->name, length) != 0 || t->name[length] != '\0') continue;
          tarn_elf_section_header &stab = tarn_elf_section_of(t)->header;
          // The link goes from the stab section to its strings, not the other way round. If no
          // entry size is set yet, 32 address bits give 4 + 32 / 4 = 12 bytes.
          stab.link = uint32_t(record->index);
          if (stab.entsize == 0)
            stab.entsize = 4 + tarn_elf_backend_of(d)->size_info->address_bits / 4;
          break;
        }
      }
      break;
    case SHT_REL:
    case SHT_RELA: {
      // This handles relocation sections that exist as sections of their own, which refer to
      // dynamic symbols. The ones made from a section's reloc_header are linked to the ordinary
      // symbol table instead.
      h.link = uint32_t(record_index_by_name(d, ".dynsym"));
      // Skipping the prefix leaves the name of the section relocated: ".rela.plt" gives ".plt".
      // When no section has that name, info is left unchanged.
      const char *target = s->name + (h.type == SHT_RELA ? 5 : 4);
      if (tarn_section *t = tarn_find_section(d, target))
        h.info = uint32_t(tarn_elf_section_of(t)->index);
      break;
    }
    case SHT_HASH:
    case SHT_GNU_versym:
      h.link = uint32_t(record_index_by_name(d, ".dynsym"));
      break;
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      h.link = uint32_t(record_index_by_name(d, ".dynstr"));
      break;
    case SHT_GROUP:
      // A group's info is an index into the symbol table, so its link must name that table. It is
      // 0 when the output has no symbols.
      h.link = o->symtab_index;
      break;
    default:
      break;
  }
}

}  // namespace

// Works in an order that must be kept: hand out slots, fix the section names, build the slot
// table, set the links, then convert names and section numbers to their form in the file. Slot 0
// is the null header.
bool _tarn_elf_number_sections(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  elf_string_table *names = o->section_name_strings;
  // Names were entered for headers that may get no slot. Counting again from zero leaves
  // references just for the headers numbered below.
  elf_string_table_clear_refs(names);
  uint32_t next = 1;

  for (tarn_section *s = d->sections; s; s = s->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(s);
    // A section's relocation sections take the slots right after it, so .text with relocations
    // followed by .data gives .text 1, its relocations 2 and .data 3.
    record->index = int(take_number(next));
    elf_string_table_addref(names, record->header.name);
    if (s->flags & TARN_SEC_RELOC) {
      record->reloc_index = int(take_number(next));
      elf_string_table_addref(names, record->reloc_header.name);
    } else {
      record->reloc_index = 0;
    }
    if (record->reloc_header2) {
      record->reloc_index2 = int(take_number(next));
      elf_string_table_addref(names, record->reloc_header2->name);
    } else {
      record->reloc_index2 = 0;
    }
  }

  o->shstrtab_index = take_number(next);
  elf_string_table_addref(names, o->shstrtab_header.name);

  o->symtab_index = o->symtab_shndx_index = o->strtab_index = 0;
  if (d->symbol_count > 0) {
    o->symtab_index = take_number(next);
    elf_string_table_addref(names, o->symtab_header.name);
    // Symbols need extended indices only once sections can be numbered
    // past the reserved range.
    if (next > SHN_LORESERVE - 1) {
      // The test holds when the next free slot is already 0xff00 or beyond. The table then takes a
      // slot between the symbol table and its strings.
      o->symtab_shndx_index = take_number(next);
      o->symtab_shndx_header.name = elf_string_table_add(names, ".symtab_shndx", false);
      if (o->symtab_shndx_header.name == uint32_t(-1)) return false;
    }
    o->strtab_index = take_number(next);
    elf_string_table_addref(names, o->strtab_header.name);
  }

  elf_string_table_finalize(names);
  o->shstrtab_header.size = elf_string_table_size(names);

  uint32_t slots = next;
  o->section_slot_count = slots;
  // The slot count includes the unused reserved range and the header count does not. If slot
  // 0x10000 is the last one used, slots is 0x10001 and the file has 0xff01 headers. At exactly
  // 0xff00 the range has not been crossed, so nothing is subtracted.
  o->file_header.shnum = slots > SHN_LORESERVE ? slots - ELF_RESERVED_SLOTS : slots;

  auto **table = static_cast<tarn_elf_section_header **>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_section_header *) * slots));
  if (!table) return false;
  auto *header0 =
      static_cast<tarn_elf_section_header *>(tarn_pool_zalloc(d, sizeof(tarn_elf_section_header)));
  if (!header0) {
    tarn_pool_release(d, table);
    return false;
  }
  o->section_headers = table;
  table[0] = header0;
  table[o->shstrtab_index] = &o->shstrtab_header;
  if (o->symtab_index) {
    table[o->symtab_index] = &o->symtab_header;
    if (o->symtab_shndx_index) {
      table[o->symtab_shndx_index] = &o->symtab_shndx_header;
      o->symtab_shndx_header.link = o->symtab_index;
    }
    table[o->strtab_index] = &o->strtab_header;
    o->symtab_header.link = o->strtab_index;
  }
  for (tarn_section *s = d->sections; s; s = s->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(s);
    table[record->index] = &record->header;
    if (record->reloc_index) {
      // The relocation header's link names the symbol table that its entries refer to, and its
      // info names the section that they change.
      table[record->reloc_index] = &record->reloc_header;
      record->reloc_header.link = o->symtab_index;
      record->reloc_header.info = uint32_t(record->index);
    }
    if (record->reloc_index2) {
      table[record->reloc_index2] = record->reloc_header2;
      record->reloc_header2->link = o->symtab_index;
      record->reloc_header2->info = uint32_t(record->index);
    }
  }
  // Must stay before the next loop, which converts link values from slots to header positions; a
  // link set after it would keep its slot number.
  for (tarn_section *s = d->sections; s; s = s->next) set_links_by_type(d, o, s);

  for (uint32_t i = 1; i < slots; ++i) {
    // Slots that got no header, such as those in the reserved range, share the null header, so
    // that code indexing the table finds no null pointer.
    if (!table[i]) {
      table[i] = header0;
      continue;
    }
    tarn_elf_section_header *h = table[i];
    // Replaces the entry index by the string's offset in the finished table, so it must happen
    // once per header. Info is converted for relocation types alone, because in other types it may
    // be a count or a symbol index.
    h->name = elf_string_table_offset(names, h->name);
    h->link = file_section_index(h->link);
    if (h->type == SHT_REL || h->type == SHT_RELA) h->info = file_section_index(h->info);
  }
  o->file_header.shstrndx = file_section_index(o->shstrtab_index);
  return true;
}

// Finds the slot of a section in this output. A section numbered here answers from its own record,
// the standard sections map to special numbers, and others are searched for in the slot table.
// Failure gives -1 with an error recorded.
int tarn_elf_section_index(tarn_descriptor *d, tarn_section *section) {
  int index = -1;
  // The owner is checked because a section of an input file has an index too, but it counts in
  // that file's table. An index of 0 means that numbering has not reached the section.
  if (section->private_data && section->owner == d && tarn_elf_section_of(section)->index != 0)
    return tarn_elf_section_of(section)->index;
  if (tarn_is_absolute_section(section)) {
    index = int(SHN_ABS);
  } else if (tarn_is_common_section(section)) {
    index = int(SHN_COMMON);
  } else if (tarn_is_undefined_section(section)) {
    index = int(SHN_UNDEF);
  } else {
    tarn_elf_object_record *o = tarn_elf_object_of(d);
    for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
      if (o->section_headers[i]->section == section) {
        index = int(i);
        break;
      }
    }
    const tarn_elf_backend *be = tarn_elf_backend_of(d);
    int hooked;
    // The hook is asked even when the search above succeeded, and its answer replaces the one
    // found.
    if (be->section_index && be->section_index(d, section, &hooked)) index = hooked;
  }
  if (index == -1) tarn_record_error(TARN_ERR_NONREPRESENTABLE_SECTION);
  return index;
}

// ---------------------------------------------------------------------------
// Symbols.

bool _tarn_elf_symbol_is_global(tarn_descriptor *d, tarn_symbol *symbol) {
  // A back end's rule replaces the generic one completely. Generically, undefined and common
  // symbols count as global without a flag, in line with info_byte, which does not bind them as
  // local unless they are section symbols.
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (be->symbol_is_global) return be->symbol_is_global(d, symbol);
  return (symbol->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) ||
         tarn_is_undefined_section(symbol->section) || tarn_is_common_section(symbol->section);
}

// Replaces the descriptor's symbols by a new table with locals before globals, as ELF requires,
// and adds the section symbols that the caller did not supply. Given global a, local b and global
// c, the order becomes b, a, c.
bool _tarn_elf_map_symbols(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  // Sized by the largest index and not by the number of sections, so gaps in the indices do no
  // harm.
  int slots = 0;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (s->index + 1 > slots) slots = s->index + 1;
  auto **section_symbols =
      static_cast<tarn_symbol **>(tarn_pool_zalloc(d, sizeof(tarn_symbol *) * (slots + 1)));
  if (!section_symbols) return false;
  o->section_symbols = section_symbols;
  o->section_symbol_count = slots;

  tarn_symbol **given = d->symbols;
  int given_count = d->symbol_count;
  for (int i = 0; i < given_count; ++i) {
    tarn_symbol *symbol = given[i];
    tarn_section *s = symbol->section;
    // A symbol stands for its section only at value 0. Sections without an owner are passed over,
    // as they have no slot in this array.
    if (!(symbol->flags & TARN_SYM_SECTION) || symbol->value != 0 || !s || !s->owner) continue;
    if (s->owner != d) {
      // An input section's symbol can stand for the output section only if the input lies at its
      // very start; at another offset it would mark a place in the middle.
      if (s->output_offset != 0 || !s->output_section || !s->output_section->owner) continue;
      s = s->output_section;
      TARN_ASSERT(s->owner == d);
      if (s->owner != d) continue;
    }
    if (s->index >= 0 && s->index < slots) section_symbols[s->index] = symbol;
  }

  // The conditions here must match those of the filling loops below exactly, since the counts size
  // the block and set the border between locals and globals.
  int local_count = 0, global_count = 0;
  for (int i = 0; i < given_count; ++i)
    (_tarn_elf_symbol_is_global(d, given[i]) ? global_count : local_count)++;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (!section_symbols[s->index] && s->symbol)
      (_tarn_elf_symbol_is_global(d, s->symbol) ? global_count : local_count)++;

  int total = local_count + global_count;
  auto **mapped =
      static_cast<tarn_symbol **>(tarn_pool_alloc(d, sizeof(tarn_symbol *) * (total + 1)));
  if (!mapped) return false;
  int position = 0;
  for (bool globals : {false, true}) {
    for (int i = 0; i < given_count; ++i)
      if (_tarn_elf_symbol_is_global(d, given[i]) == globals) mapped[position++] = given[i];
    // An empty slot in section_symbols means that the caller gave no symbol for the section, so
    // its own is added. The array must therefore not change between the counting and this loop.
    for (tarn_section *s = d->sections; s; s = s->next)
      if (!section_symbols[s->index] && s->symbol &&
          _tarn_elf_symbol_is_global(d, s->symbol) == globals)
        mapped[position++] = s->symbol;
  }
  mapped[total] = nullptr;
  // The empty slots can be filled now that both passes have used them as the sign of a missing
  // symbol. tarn_elf_set_group_contents reads the completed array.
  for (tarn_section *s = d->sections; s; s = s->next)
    if (!section_symbols[s->index]) section_symbols[s->index] = s->symbol;
  // Numbering starts at 1 because index 0 belongs to the null symbol. Group signatures are later
  // read back from this word.
  for (int i = 0; i < total; ++i) mapped[i]->user_data = reinterpret_cast<void *>(uintptr_t(i + 1));
  if (!tarn_set_output_symbols(d, mapped, total)) return false;
  o->local_symbol_count = local_count;
  o->global_symbol_count = global_count;
  return true;
}

namespace {

// Turns one symbol after another into its form in the file. Names are added to strings, which
// belongs to the caller, and section numbers must already have been assigned.
struct symbol_writer {
  tarn_descriptor *d;
  tarn_elf_object_record *o;
  tarn_string_table *strings;
  bool relocatable;

  // Gives a slot number, or 0 when the output lacks that table or the mark is unknown.
  uint32_t copy_mark_index(uint32_t mark) const {
    switch (mark) {
      case SHN_COPY_SYMTAB:
        return o->symtab_index;
      case SHN_COPY_DYNSYM:
        return o->dynsym_index;
      case SHN_COPY_STRTAB:
        return o->strtab_index;
      case SHN_COPY_SHSTRTAB:
        return o->shstrtab_index;
      case SHN_COPY_SHNDX:
        return o->symtab_shndx_index;
      default:
        return 0;
    }
  }

  // Sets value, size and section number of a symbol that is not common. Value 0x10 in an input
  // placed at offset 0x20 becomes 0x30 in a relocatable file; with the output section at 0x1000 an
  // executable gets 0x1030.
  bool place(tarn_symbol *symbol, tarn_elf_symbol *elf, tarn_elf_internal_symbol &out) {
    tarn_section *s = symbol->section;
    uint32_t value = symbol->value;
    if (s && s->output_section) {
      value += s->output_offset;
      s = s->output_section;
    }
    if (!relocatable && s) value += s->vma;
    out.value = value;
    out.size = elf ? elf->internal.size : 0;
    // An absolute symbol read from ELF keeps the number it came with, unless that is a copy mark,
    // which is turned into the position of this output's table.
    if (s && tarn_is_absolute_section(s) && elf && elf->internal.shndx != 0) {
      uint32_t mark = elf->internal.shndx;
      uint32_t mapped = copy_mark_index(mark);
      out.shndx =
          mark >= SHN_COPY_SYMTAB && mark <= SHN_COPY_SHNDX ? file_section_index(mapped) : mark;
      return true;
    }
    int index = s ? tarn_elf_section_index(d, s) : -1;
    // The symbol's section may belong to another descriptor and have no output section. A section
    // of the same name in this output then takes its place; without one the symbol cannot be
    // written and the call fails.
    if (index == -1 && s) {
      if (tarn_section *same = tarn_find_section(d, s->name)) {
        index = tarn_elf_section_index(d, same);
        TARN_ASSERT(index != -1);
      } else {
        tarn_current_error_handler()(
            _("Unable to find equivalent output section for symbol '%s' from section '%s'"),
            symbol->name && *symbol->name ? symbol->name : "<Local sym>", s->name);
        tarn_record_error(TARN_ERR_INVALID_OPERATION);
        return false;
      }
    }
    // A symbol with no section at all is written as undefined.
    out.shndx = file_section_index(uint32_t(index == -1 ? 0 : index));
    return true;
  }

  // For a common symbol ELF keeps the alignment in value and the size in size. An alignment known
  // from the input is kept; otherwise it is the largest power of two not above the size, at most
  // 16. Size 10 gives 8, and size 100 gives 16.
  static void common(tarn_symbol *symbol, tarn_elf_symbol *elf, tarn_elf_internal_symbol &out) {
    out.size = symbol->value;
    if (elf && elf->internal.value != 0)
      out.value = elf->internal.value;
    else if (out.size >= 16)
      out.value = 16;
    else
      out.value = uint32_t(1) << tarn_floor_log2(out.size);
    out.shndx = SHN_COMMON;
  }

  // The tests are ordered by precedence: section, common, undefined and file symbols are settled
  // before the binding flags are looked at. Among those LOCAL wins over WEAK and WEAK over GLOBAL,
  // and a symbol with none of them is local.
  uint8_t info_byte(tarn_symbol *symbol, bool global, int type) const {
    uint32_t f = symbol->flags;
    if (f & TARN_SYM_SECTION) return elf_symbol_info(global ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
    if (tarn_is_common_section(symbol->section)) return elf_symbol_info(STB_GLOBAL, unsigned(type));
    if (tarn_is_undefined_section(symbol->section))
      return elf_symbol_info((f & TARN_SYM_WEAK) ? STB_WEAK : STB_GLOBAL, unsigned(type));
    if (f & TARN_SYM_FILE) return elf_symbol_info(STB_LOCAL, STT_FILE);
    unsigned binding = (f & TARN_SYM_LOCAL)    ? STB_LOCAL
                       : (f & TARN_SYM_WEAK)   ? STB_WEAK
                       : (f & TARN_SYM_GLOBAL) ? STB_GLOBAL
                                               : STB_LOCAL;
    return elf_symbol_info(binding, unsigned(type));
  }

  bool write(tarn_symbol *symbol, unsigned char *external, unsigned char *shndx_external) {
    bool global = _tarn_elf_symbol_is_global(d, symbol);
    tarn_elf_internal_symbol out{};
    // A local section symbol is written without a name, since its section already identifies it.
    if ((symbol->flags & TARN_SYM_SECTION) && !global) {
      out.name = 0;
    } else {
      out.name = _tarn_string_table_add(strings, symbol->name ? symbol->name : "", true, false);
      if (out.name == uint32_t(-1)) return false;
    }
    tarn_elf_symbol *elf = elf_data_of(symbol);
    bool is_common = tarn_is_common_section(symbol->section);
    if (is_common)
      common(symbol, elf, out);
    else if (!place(symbol, elf, out))
      return false;

    int type = (symbol->flags & TARN_SYM_FUNCTION) ? STT_FUNC
               : (symbol->flags & TARN_SYM_OBJECT) ? STT_OBJECT
                                                   : STT_NOTYPE;
    // Thread-local storage overrides function and object, whether the symbol or its section says
    // so. The back end has the last word, but only for symbols that carry ELF data.
    if ((symbol->flags & TARN_SYM_THREAD_LOCAL) || (symbol->section && (symbol->section->flags & TARN_SEC_THREAD_LOCAL)))
      type = STT_TLS;
    const tarn_elf_backend *be = tarn_elf_backend_of(d);
    if (elf && be->symbol_type) type = be->symbol_type(&elf->internal, type);
    out.info = info_byte(symbol, global, type);
    out.other = elf ? elf->internal.other : 0;
    // A real section at a header position inside the reserved range is
    // named through the extended-index table.
    uint32_t position = out.shndx;
    // SHN_ABS and SHN_COMMON also lie at or above SHN_LORESERVE, so the value alone cannot tell
    // them from a real position; the tests on the section do. A real section at position 0xff05 is
    // written as SHN_XINDEX with 0xff05 in the side table.
    bool escaped = !is_common && symbol->section && !tarn_is_standard_section(symbol->section) &&
                   position >= SHN_LORESERVE && shndx_external;
    if (escaped) out.shndx = SHN_XINDEX;
    tarn_elf32_swap_symbol_out(d, &out, external, shndx_external);
    // Done after the swap, which is handed the same word, so that the real position is what
    // remains there.
    if (escaped) d->target->put32(position, shndx_external);
    return true;
  }
};

}  // namespace

// Builds the symbol table in memory and its string table beside it. Sections must be numbered
// first. On success the string table passes to the caller, who must free it; on failure it is
// freed here.
bool _tarn_elf_write_symbols(tarn_descriptor *d, tarn_string_table **strings_out,
                             bool relocatable) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  if (!_tarn_elf_map_symbols(d)) return false;
  tarn_string_table *strings = _tarn_string_table_create();
  if (!strings) return false;
  // The empty string must be the first entry, since name 0 is used for symbols without a name.
  TARN_ASSERT(_tarn_string_table_add(strings, "", true, false) == 0);

  // Read after _tarn_elf_map_symbols, which may have added section symbols to the count.
  uint32_t count = uint32_t(d->symbol_count);
  tarn_elf_section_header &symtab = o->symtab_header;
  symtab.type = SHT_SYMTAB;
  symtab.entsize = ELF32_SYMBOL_SIZE;
  symtab.size = (count + 1) * ELF32_SYMBOL_SIZE;
  // ELF wants the index of the first global symbol here. With 3 locals and the null symbol in slot
  // 0 that is 4.
  symtab.info = uint32_t(o->local_symbol_count) + 1;
  symtab.addralign = FILE_ALIGNMENT;
  symtab.contents = static_cast<unsigned char *>(tarn_pool_zalloc(d, symtab.size));
  if (!symtab.contents) {
    _tarn_string_table_free(strings);
    return false;
  }
  o->strtab_header.type = SHT_STRTAB;

  unsigned char *shndx = nullptr;
  if (o->symtab_shndx_index) {
    tarn_elf_section_header &h = o->symtab_shndx_header;
    h.size = (count + 1) * 4;
    h.contents = static_cast<unsigned char *>(tarn_pool_zalloc(d, h.size));
    if (!h.contents) {
      _tarn_string_table_free(strings);
      return false;
    }
    h.type = SHT_SYMTAB_SHNDX;
    h.addralign = 4;
    h.entsize = 4;
    shndx = h.contents;
  }

  // Slot 0 stays the null symbol the zeroed block already holds.
  symbol_writer writer{d, o, strings, relocatable};
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char *external = symtab.contents + (i + 1) * ELF32_SYMBOL_SIZE;
    if (!writer.write(d->symbols[i], external, shndx ? shndx + (i + 1) * 4 : nullptr)) {
      _tarn_string_table_free(strings);
      return false;
    }
  }

  *strings_out = strings;
  tarn_elf_section_header &strtab = o->strtab_header;
  // The size is not known before the loop above has added the last name.
  strtab.size = _tarn_string_table_size(strings);
  strtab.type = SHT_STRTAB;
  strtab.flags = strtab.addr = strtab.entsize = strtab.link = strtab.info = 0;
  strtab.addralign = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Groups.

namespace {

// The output headers that a group lists, in ring order. A group of the
// assembler lists its own sections; a copied or linked group lists the
// output sections of its input members, each followed by its relocation
// section, as the input listed them. A member that has no place in this
// output is left out.
struct group_members {
  tarn_descriptor *d;
  // True when the ring links input sections, whose output sections are to be listed; false when it
  // links sections of this output directly.
  bool from_inputs;
  // One unit a member: its index, then its relocation section's.
  std::vector<std::vector<uint32_t>> units;

  // Leaves out a member that was dropped, that went to another output or that has no index. A
  // relocation section is added here only for input members, and its header gets SHF_GROUP because
  // it now belongs to the group as well.
  void add(tarn_section *m) {
    tarn_section *target = from_inputs ? m->output_section : m;
    if (!target || target->owner != d) return;
    int index = tarn_elf_section_index(d, target);
    if (index <= 0) return;
    std::vector<uint32_t> unit{file_section_index(uint32_t(index))};
    tarn_elf_section_record *record = tarn_elf_section_of(target);
    if (from_inputs && record && (target->flags & TARN_SEC_RELOC) && record->reloc_index > 0) {
      unit.push_back(file_section_index(uint32_t(record->reloc_index)));
      record->reloc_header.flags |= SHF_GROUP;
    }
    units.push_back(std::move(unit));
  }
  // A ring runs from the member read (or assembled) last to the first, so
  // the list is the ring backwards.
  std::vector<uint32_t> listed() const {
    // The members are reversed, but each unit keeps its own order, so a section still comes before
    // its relocations: units {3} and {5, 6} are listed as 5, 6, 3.
    std::vector<uint32_t> out;
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit)
      out.insert(out.end(), unit->begin(), unit->end());
    return out;
  }
  // A ring read from a damaged file, or one that a section put in two
  // groups joined to another, may never come back to its start: the walk
  // stops at the first section it has already seen.
  void add_ring(tarn_section *first, const tarn_section *group) {
    // The list of seen sections is kept per ring. Besides a repeat, the walk ends at a null link,
    // at the group section itself, or at a member whose output section is the group.
    std::vector<const tarn_section *> seen;
    for (tarn_section *m = first; m && m != group && m->output_section != group;) {
      if (std::find(seen.begin(), seen.end(), m) != seen.end()) break;
      seen.push_back(m);
      add(m);
      m = m->private_data ? tarn_elf_section_of(m)->next_in_group : nullptr;
    }
  }
};

}  // namespace

// Callback for tarn_map_over_sections that settles a group's signature and fills its contents.
// lay_out runs it after the symbols are written, because the signature is read from the positions
// stored by _tarn_elf_map_symbols.
void tarn_elf_set_group_contents(tarn_descriptor *d, tarn_section *s, void *failed_word) {
  bool *failed = static_cast<bool *>(failed_word);
  tarn_elf_section_record *record = tarn_elf_section_of(s);
  tarn_elf_section_header &h = record->header;
  if (*failed || h.type != SHT_GROUP) return;
  tarn_elf_object_record *o = tarn_elf_object_of(d);

  // The signature is looked for in turn: the group's own symbol, the one the input's header named,
  // the symbol of the group section, and finally the section's number.
  uint32_t symbol_index =
      record->group.symbol ? uint32_t(symbol_index_word(record->group.symbol)) : 0;
  if (symbol_index == 0) symbol_index = copied_group_signature(d, s);
  if (symbol_index == 0) {
    if (o->section_symbols && s->index < o->section_symbol_count && o->section_symbols[s->index])
      symbol_index = uint32_t(symbol_index_word(o->section_symbols[s->index]));
    else
      symbol_index = uint32_t(record->index);
  }
  h.info = symbol_index;

  // Contents supplied beforehand have a size that must be respected; without them the block is
  // made here. The same test gives the first guess whether the ring holds input sections.
  bool made_here = s->contents == nullptr;
  group_members members{d, made_here, {}};
  members.add_ring(record->next_in_group, s);
  for (tarn_link_order *order = s->first_link_order; order; order = order->next) {
    if (order->kind != TARN_LINK_ORDER_INDIRECT) continue;
    tarn_section *input = order->u.indirect.section;
    if (!input || !input->private_data) continue;
    // Each indirect order brings in an input group section, so its ring consists of input sections
    // whatever was assumed above.
    members.from_inputs = true;
    members.add_ring(tarn_elf_section_of(input)->next_in_group, nullptr);
  }

  // Contents made here are sized by what is listed: members dropped by a
  // copy leave no empty words, and added relocation sections get room.
  // Layout has not placed any section yet, so the size may still change.
  if (made_here) {
    // One flag word plus one word for each listed section: units {3} and {5, 6} make 4 words, or
    // 16 bytes.
    size_t words = 1;
    for (const auto &unit : members.units) words += unit.size();
    auto size = uint32_t(4 * words);
    // Both sizes must change together: the header took its copy of raw_size earlier, and the
    // placing of sections reads the header.
    s->raw_size = size;
    h.size = size;
    s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(d, size));
    if (!s->contents) {
      *failed = true;
      return;
    }
  }
  // Attaching the block to the header is what makes write_object write it.
  h.contents = s->contents;
  std::vector<uint32_t> indices = members.listed();

  // The assembler reserved one word per member besides the flag word; a
  // ring that does not fit (a member listed in two groups joins their
  // rings) must stop the program, not write past the block.
  uint32_t size = s->raw_size;
  if (size < 4 || size % 4 != 0) TARN_FATAL();
  if (indices.size() > size / 4 - 1)
    _tarn_fatal_internal_error(__FILE_NAME__, __LINE__, __func__);
  unsigned char *start = s->contents;
  d->target->put32((s->flags & TARN_SEC_LINK_ONCE) ? GRP_COMDAT : 0, start);
  // Reserved words that no member fills are written as 0, so the block holds no leftover values.
  for (size_t i = 0; i < size / 4 - 1; ++i)
    d->target->put32(i < indices.size() ? indices[i] : 0, start + 4 * (i + 1));
}

// ---------------------------------------------------------------------------
// File offsets.

uint32_t _tarn_elf_align_file_position(uint32_t offset, uint32_t alignment) {
  // Rounds up by division, so the alignment need not be a power of two: 13 with alignment 4 gives
  // 16. The sum is made in 64 bits, so 0xfffffffe with alignment 4 is seen to pass the limit and
  // not wrapped to 0.
  if (alignment <= 1) return offset;
  uint64_t aligned = (uint64_t(offset) + alignment - 1) / alignment * alignment;
  return aligned > 0xffffffffu ? NOT_PLACED : uint32_t(aligned);
}

// Places one header and returns the next free offset. Offset 0x41 with alignment 16 and size 0x20
// puts it at 0x50 and returns 0x70. A NOBITS section gets an offset but takes no room in the file.
uint32_t _tarn_elf_place_section_header(tarn_elf_section_header *h, uint32_t offset, bool align) {
  if (align && h->addralign > 1) offset = _tarn_elf_align_file_position(offset, h->addralign);
  h->offset = offset;
  if (h->section) h->section->file_position = offset;
  return h->type == SHT_NOBITS ? offset : offset + h->size;
}

namespace {

// Relocation sections wait until write_object has run the back end's write_relocs. The symbol
// table and its companions are placed by lay_out, after the section header table.
bool placed_later(const tarn_elf_object_record *o, uint32_t index,
                  const tarn_elf_section_header *h) {
  return h->type == SHT_REL || h->type == SHT_RELA || index == o->symtab_index ||
         (o->symtab_shndx_index && index == o->symtab_shndx_index) || index == o->strtab_index;
}

}  // namespace

bool _tarn_elf_place_sections(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  uint32_t offset;
  if (is_relocatable_output(d)) {
    // Sections begin right behind the file header, in slot order, as no program headers come
    // between.
    offset = o->file_header.ehsize;
    for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
      tarn_elf_section_header *h = o->section_headers[i];
      if (placed_later(o, i, h))
        h->offset = NOT_PLACED;
      else
        offset = _tarn_elf_place_section_header(h, offset, true);
    }
  } else {
    // The segment plan goes first and records positions in the sections it covers; the loop then
    // copies these and places what is left behind them.
    if (!_tarn_elf_place_segments(d)) return false;
    offset = o->next_file_position;
    for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
      tarn_elf_section_header *h = o->section_headers[i];
      // Position 0 can serve as "not placed", since the file header occupies the start of the
      // file.
      if (h->section && h->section->file_position != 0) {
        h->offset = h->section->file_position;
      } else if (h->flags & SHF_ALLOC) {
        // An empty section the segment plan left out loads nothing.
        if (h->size != 0)
          tarn_current_error_handler()(_("%s: warning: allocated section `%s' not in segment"),
                                       tarn_file_display_name(d),
                                       h->section ? h->section->name : "*unknown*");
        uint32_t modulus = (d->flags & TARN_DEMAND_PAGED) ? be->maximum_page_size : h->addralign;
        // Moves the offset forward until it agrees with the address modulo the page size. With
        // address 0x12345, offset 0x1000 and modulus 0x1000, 0x345 is added and the section lands
        // at 0x1345.
        if (modulus > 1) offset += (h->addr - offset) % modulus;
        offset = _tarn_elf_place_section_header(h, offset, false);
      } else if (placed_later(o, i, h)) {
        h->offset = NOT_PLACED;
      } else {
        offset = _tarn_elf_place_section_header(h, offset, true);
      }
    }
  }
  offset = _tarn_elf_align_file_position(offset, FILE_ALIGNMENT);
  o->file_header.shoff = offset;
  // The section header table gets its place before symbols and relocations do, so those follow it
  // in the file.
  o->next_file_position = offset + o->file_header.shnum * ELF32_SECTION_HEADER_SIZE;
  return true;
}

namespace {

// ELF32's file offsets are 32 bits wide: an output whose sections or
// headers would end past 4 GiB cannot be described, and is refused before
// its contents are written. Offsets are added in 32 bits, so the section
// whose end first crossed the limit shows as one that ends past it, even
// where the sections placed after it wrapped to small offsets.
bool file_offsets_fit(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  uint64_t end = uint64_t(o->file_header.shoff) +
                 uint64_t(o->file_header.shnum) * ELF32_SECTION_HEADER_SIZE;
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    const tarn_elf_section_header *h = o->section_headers[i];
    // NOT_PLACED is the largest 32-bit value and would make an output seem too big if it were
    // counted, so waiting headers are passed over, as are NOBITS sections, which have no bytes in
    // the file.
    if (h->offset != NOT_PLACED && h->type != SHT_NOBITS)
      end = std::max(end, uint64_t(h->offset) + h->size);
  }
  if (end <= UINT32_MAX) return true;
  tarn_record_error(TARN_ERR_TOO_BIG);
  return false;
}

}  // namespace

// Must run after the back end's write_relocs. Tables that already received an offset, for instance
// from the segment plan, are left where they are.
bool _tarn_elf_place_reloc_sections(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  uint32_t offset = o->next_file_position;
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    tarn_elf_section_header *h = o->section_headers[i];
    // An empty table is not aligned: the file may end at the current
    // offset, and no header may point past its end.
    if ((h->type == SHT_REL || h->type == SHT_RELA) && h->offset == NOT_PLACED)
      offset = _tarn_elf_place_section_header(h, offset, h->size != 0);
  }
  o->next_file_position = offset;
  // Checked again because the relocation tables have just made the file longer than it was at
  // layout.
  return file_offsets_fit(d);
}

// ---------------------------------------------------------------------------
// Layout and writing.

namespace {

// Carries out the layout in its required order: headers, section numbers, symbols, groups, then
// offsets. With a link info the symbols and group contents are not built here, so no string table
// exists and the symbol table gets no offset here.
bool lay_out(tarn_descriptor *d, tarn_link_info *info) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (be->begin_write) be->begin_write(d, info);
  if (!_tarn_elf_prepare_headers(d)) return false;
  if (be->post_process_headers) be->post_process_headers(d, info);

  bool failed = false;
  tarn_map_over_sections(d, tarn_elf_fake_section_header, &failed);
  if (failed) return false;
  if (!_tarn_elf_number_sections(d)) return false;

  tarn_string_table *strings = nullptr;
  // Symbols need the section numbers from the step above, and the groups below need the symbol
  // positions that this call assigns.
  if (!info && d->symbol_count > 0 &&
      !_tarn_elf_write_symbols(d, &strings, !is_executable_or_shared(d)))
    return false;
  if (!info) {
    tarn_map_over_sections(d, tarn_elf_set_group_contents, &failed);
    if (failed) {
      _tarn_string_table_free(strings);
      return false;
    }
  }

  tarn_elf_section_header &shstrtab = o->shstrtab_header;
  shstrtab.type = SHT_STRTAB;
  shstrtab.flags = 0;
  shstrtab.addr = 0;
  shstrtab.size = elf_string_table_size(o->section_name_strings);
  shstrtab.entsize = 0;
  shstrtab.link = 0;
  shstrtab.info = 0;
  shstrtab.addralign = 1;

  if (!_tarn_elf_place_sections(d)) {
    _tarn_string_table_free(strings);
    return false;
  }

  if (strings) {
    // The symbol tables follow the section header table. Only the strings are written at once,
    // because their table is freed here; the symbols stay in their header's contents until
    // write_object.
    uint32_t offset = o->next_file_position;
    offset = _tarn_elf_place_section_header(&o->symtab_header, offset, true);
    if (o->symtab_shndx_header.size != 0)
      offset = _tarn_elf_place_section_header(&o->symtab_shndx_header, offset, true);
    offset = _tarn_elf_place_section_header(&o->strtab_header, offset, true);
    o->next_file_position = offset;
    // The size check comes first, so nothing is written at an offset that has wrapped.
    bool written = file_offsets_fit(d) &&
                   tarn_io_seek(d, long(o->strtab_header.offset), SEEK_SET) == 0 &&
                   _tarn_string_table_write(d, strings);
    _tarn_string_table_free(strings);
    return written;
  }
  return file_offsets_fit(d);
}

// A failed layout or write leaves no table of its own behind, so that the
// owner can drop the descriptor without writing (which frees no format data)
// or try again, without leaking the section names.
void drop_section_names(tarn_descriptor *d) {
  // A layout that fails inside write_object leads here twice, the second time with the null
  // pointer stored by the first. _tarn_elf_prepare_headers makes a new table if the write is tried
  // again.
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  elf_string_table_free(o->section_name_strings);
  o->section_name_strings = nullptr;
}

bool write_object(tarn_descriptor *d) {
  // An output for which no contents call was made has no layout yet and gets it now.
  if (!d->output_begun && !_tarn_elf_compute_file_positions(d, nullptr)) return false;
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);

  bool failed = false;
  // The relocations have to be converted before their sections are placed, and placed before the
  // loop below writes them.
  tarn_map_over_sections(d, be->size_info->write_relocs, &failed);
  if (failed || !_tarn_elf_place_reloc_sections(d)) return false;

  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    tarn_elf_section_header *h = o->section_headers[i];
    // The hook sees each header before its contents are written and before the header table is, so
    // its changes reach the file.
    if (be->process_section_header) be->process_section_header(d, h);
    if (h->contents && h->type != SHT_NOBITS && h->size != 0 &&
        (tarn_io_seek(d, long(h->offset), SEEK_SET) != 0 ||
         tarn_io_write(h->contents, h->size, d) != h->size))
      return false;
  }
  // The section names are kept in their string table and not in the header's contents, so the loop
  // above has not written them.
  if (tarn_io_seek(d, long(o->shstrtab_header.offset), SEEK_SET) != 0 ||
      !elf_string_table_write(d, o->section_name_strings))
    return false;
  if (be->final_write) be->final_write(d, o->linker_output);
  // The headers go last because the steps before it, the back end's hooks among them, may still
  // change them.
  return be->size_info->write_headers(d);
}

}  // namespace

bool _tarn_elf_compute_file_positions(tarn_descriptor *d, tarn_link_info *info) {
  // Makes repeated calls harmless: offsets already in use by earlier contents calls must not be
  // computed anew.
  if (d->output_begun) return true;
  if (!lay_out(d, info)) {
    drop_section_names(d);
    return false;
  }
  // Set only after the whole layout has succeeded, so a failed one can be tried again from the
  // start.
  d->output_begun = true;
  return true;
}

bool tarn_elf_write_object(tarn_descriptor *d) {
  if (write_object(d)) return true;
  drop_section_names(d);
  return false;
}
