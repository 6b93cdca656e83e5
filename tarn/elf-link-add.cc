// The ELF link's symbol intake: each input object or shared object enters
// its global symbols into the ELF link hash table, an archive gives the
// members whose symbols the link needs, and the intake gathers what later
// phases read (DT_NEEDED and run-path lists, weak aliases, the relocation
// scan, stabs and mergeable sections, the list of loaded inputs). Also the
// link's dynamic sections, the dynamic-entry append and the reader of an
// input section's relocations in internal form.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn/archive.h"
#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf-symbol-merge.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/merge.h"
#include "tarn/section.h"
#include "tarn/stabs.h"
#include "tarn/syms.h"
#include "tarn/tarnio.h"
#include "util/intl.h"
#include "util/path.h"

namespace {

// Diagnostics of this unit name it as the ELF linker.
#define LINK_ASSERT(condition) ((condition) ? (void)0 : _tarn_report_assertion("elflink", __LINE__))
#define LINK_FATAL() _tarn_fatal_internal_error("elflink", __LINE__, __func__)

constexpr int32_t DT_RPATH = 15;
constexpr int32_t DT_SONAME = 14;
constexpr int32_t DT_RUNPATH = 29;

constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;

constexpr uint32_t DYNAMIC_SECTION_FLAGS = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS |
                                           TARN_SEC_IN_MEMORY | TARN_SEC_LINKER_CREATED;

// Buffers held this way come from tarn_checked_malloc or tarn_elf_read_symbols_raw and go back
// through free, not delete. tarn_elf32_load_internal_relocs can hand one of them to its caller,
// and tarn_elf32_release_internal_relocs later frees it with plain free, so the deleter and that
// call have to stay in step.
struct free_deleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using heap_array = std::unique_ptr<T, free_deleter>;

// Lets a caller record its own error and leave in one statement. A plain "return false" elsewhere
// passes on the failure of a callee and leaves whatever error that callee recorded in place.
bool fail(tarn_error_code code) {
  tarn_record_error(code);
  return false;
}

inline bool is_shared_object(const tarn_descriptor *d) { return (d->flags & TARN_DYNAMIC) != 0; }

// The cast relies on root being the first member and on the entry having been made by an ELF
// table. Where the table may be generic, code after this cast must keep to the root part.
inline tarn_elf_link_hash_entry *elf_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
}

bool has_elf_table(const tarn_link_info *info) {
  return info->hash->table_kind == TARN_LINK_TABLE_ELF;
}

tarn_elf_link_hash_table *elf_table_of(tarn_link_info *info) {
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
}

// The ELF rules need ELF entries: a generic table (of the generic ELF
// vectors) only gets the plain intake, whatever its creator.
bool creator_is_elf(const tarn_link_info *info) {
  return info->hash->creator->flavour == TARN_FLAVOUR_ELF && has_elf_table(info);
}

// An indirect or warning entry keeps its target in the same union that holds a definition's
// section and value. Callers therefore follow the chain before they read u.defined or u.common.
tarn_elf_link_hash_entry *follow_links(tarn_elf_link_hash_entry *entry) {
  while (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING)
    entry = elf_entry(entry->root.u.indirect.target);
  return entry;
}

bool is_defined(const tarn_link_hash_entry *entry) {
  return entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK;
}

// The name of the file behind an earlier definition, for the warnings; a
// definition in the absolute section has none.
const char *owner_name(const tarn_descriptor *owner) {
  return owner ? tarn_file_display_name(owner) : "*ABS*";
}

// Rounds down: 16 and 24 both give 4. The inputs 0 and 1 both give 0, so a common symbol that
// states no alignment counts as aligned to one byte.
unsigned floor_log2(uint32_t value) {
  unsigned power = 0;
  while (value > 1) {
    value >>= 1;
    ++power;
  }
  return power;
}

// A copy of the string in the descriptor's pool.
char *pool_copy(tarn_descriptor *d, const char *text, size_t length) {
  // The length excludes the terminator, for which one more byte is taken. The pool owns the copy,
  // so callers do not free it.
  auto *copy = static_cast<char *>(tarn_pool_alloc(d, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A section read whole has its size checked against the file first, so
// that a lying header cannot make the reader allocate.
bool contents_lie_in_file(tarn_descriptor *input, const tarn_section *s) {
  // The sum is made in 64 bits because a 32-bit one could wrap: position 0xfffffff0 with size 0x20
  // would come out as 0x10 and pass. The origin is added because the file position counts from the
  // start of the input, which need not be the start of the file. An unknown file size counts as a
  // failure.
  long file_size = tarn_io_size(input);
  return file_size >= 0 &&
         uint64_t(s->file_position) + s->raw_size + input->origin <= uint64_t(file_size);
}

// ---------------------------------------------------------------------------
// Warning sections.

constexpr char WARNING_PREFIX[] = ".gnu.warning.";

bool add_warning_sections(tarn_descriptor *input, tarn_link_info *info, bool collect) {
  const size_t prefix = sizeof WARNING_PREFIX - 1;
  for (tarn_section *s = input->sections; s; s = s->next) {
    if (strncmp(s->name, WARNING_PREFIX, prefix) != 0) continue;
    // The symbol to warn about is the rest of the section name: ".gnu.warning.gets" attaches its
    // text to "gets".
    const char *name = s->name + prefix;
    // A shared object warns about its own definition only when nothing
    // defined the name before it.
    if (is_shared_object(input) && info->hash->creator == input->target) {
      tarn_link_hash_entry *h = tarn_link_hash_lookup(info->hash, name, false, false, true);
      if (h && is_defined(h)) {
        s->raw_size = 0;
        s->cooked_size = 0;
        continue;
      }
    }
    if (s->state & TARN_SEC_STATE_RELOCATED) LINK_FATAL();
    uint32_t size = s->raw_size;
    if (size && !contents_lie_in_file(input, s)) return fail(TARN_ERR_TRUNCATED);
    // The size is widened before 1 is added, so that 0xffffffff does not wrap to a request for
    // nothing. The extra byte takes the terminator, and an empty section yields an empty text.
    auto *text = static_cast<char *>(tarn_pool_alloc(input, uint64_t(size) + 1));
    if (!text) return false;
    if (size && !tarn_read_section_contents(input, s, text, 0, size)) return false;
    text[size] = '\0';
    if (!_tarn_generic_link_add_one_symbol(info, input, name, TARN_SYM_WARNING, s, 0, text, false,
                                           collect, nullptr))
      return false;
    // The text went into the table; the section itself is not output.
    if (!info->relocatable) {
      s->raw_size = 0;
      s->cooked_size = 0;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shared objects: DT_NEEDED, DT_SONAME and the run paths.

tarn_link_needed_list *new_needed_record(tarn_descriptor *input, const char *name) {
  // The record and its name both lie in the pool of the input, yet they are linked into lists of
  // the hash table, so the input has to live as long as those lists are read. The zeroed
  // allocation also gives the null next pointer on which append_list depends.
  auto *n =
      static_cast<tarn_link_needed_list *>(tarn_pool_zalloc(input, sizeof(tarn_link_needed_list)));
  if (!n) return nullptr;
  n->by = input;
  n->name = pool_copy(input, name, strlen(name));
  return n->name ? n : nullptr;
}

// The tail may be a whole chain or null; a null tail leaves the list as it was, which is what
// happens for an object without run paths.
void append_list(tarn_link_needed_list **list, tarn_link_needed_list *tail) {
  while (*list) list = &(*list)->next;
  *list = tail;
}

// Reads the shared object's ".dynamic": DT_SONAME names the object, each
// DT_NEEDED joins the table's list, and DT_RUNPATH, which wins over
// DT_RPATH, joins the run paths.
bool read_shared_dynamic(tarn_descriptor *input, tarn_link_info *info, const char **name) {
  // A missing ".dynamic" is no error: the name the caller chose stays and nothing joins the lists.
  tarn_section *s = tarn_find_section(input, ".dynamic");
  if (!s) return true;
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  const tarn_elf32_size_info *size_info = tarn_elf_backend_of(input)->size_info;
  uint32_t size = s->raw_size;
  if (size && !contents_lie_in_file(input, s)) return fail(TARN_ERR_TRUNCATED);
  // The spare byte keeps the request above zero for an empty section, so a null result can be
  // taken as a failed allocation.
  heap_array<unsigned char> contents(static_cast<unsigned char *>(tarn_checked_malloc(size + 1)));
  if (!contents) return false;
  if (size && !tarn_read_section_contents(input, s, contents.get(), 0, size)) return false;
  // The section's link field holds the index of the string table that the entries' values point
  // into. It is checked before the loop, because each string lookup below uses it as a section
  // index.
  uint32_t link = tarn_elf_section_of(s)->header.link;
  if (link == 0 || link >= o->section_slot_count || elf_index_is_reserved(link))
    return fail(TARN_ERR_WRONG_FORMAT);

  tarn_elf_link_hash_table *table = elf_table_of(info);
  tarn_link_needed_list *runpath = nullptr, *rpath = nullptr;
  tarn_link_needed_list **runpath_tail = &runpath, **rpath_tail = &rpath;
  // An incomplete entry at the end is left unread: with 8-byte entries, a size of 20 gives two
  // entries and the last 4 bytes are ignored.
  for (uint32_t at = 0; at + ELF32_DYN_SIZE <= size; at += ELF32_DYN_SIZE) {
    tarn_elf_dyn dyn;
    size_info->swap_dyn_in(input, contents.get() + at, &dyn);
    if (dyn.tag != DT_SONAME && dyn.tag != DT_NEEDED && dyn.tag != DT_RUNPATH &&
        dyn.tag != DT_RPATH)
      continue;
    const char *text = tarn_elf_string_at(input, link, dyn.value);
    if (!text) return false;
    if (dyn.tag == DT_SONAME) {
      *name = text;
      continue;
    }
    // Order matters in one direction here. For the sequence RPATH /a, RUNPATH /b, RPATH /c, the
    // first goes to rpath, the second to runpath, and the third is dropped at once. After the loop
    // the runpath list holds /b and is the one appended, so /a is dropped as well.
    if (dyn.tag == DT_RPATH && runpath) continue;
    tarn_link_needed_list *n = new_needed_record(input, text);
    if (!n) return false;
    if (dyn.tag == DT_NEEDED) {
      append_list(&table->needed, n);
    } else if (dyn.tag == DT_RUNPATH) {
      *runpath_tail = n;
      runpath_tail = &n->next;
    } else {
      *rpath_tail = n;
      rpath_tail = &n->next;
    }
  }
  append_list(&table->runpath, runpath ? runpath : rpath);
  return true;
}

// Whether ".dynamic" of the dynamic object holds DT_NEEDED with the string.
bool has_needed_entry(tarn_link_info *info, uint32_t string_index) {
  // Compares string indexes, not text. This works because adding a string that the table already
  // holds gives back its existing index. The offsets 0 and 4 match the layout that
  // elf_link_append_dynamic_entry writes, with the same byte order taken from the creator.
  tarn_elf_link_hash_table *table = elf_table_of(info);
  tarn_section *s = tarn_find_section(table->dynamic_object, ".dynamic");
  if (!s || !s->contents) return false;
  const tarn_target_vector *v = info->hash->creator;
  for (uint32_t at = 0; at + ELF32_DYN_SIZE <= s->raw_size; at += ELF32_DYN_SIZE)
    if (int32_t(v->get32(s->contents + at)) == DT_NEEDED &&
        v->get32(s->contents + at + 4) == string_index)
      return true;
  return false;
}

// The steps of a shared object before its symbols. *already: the object was
// added before (its DT_NEEDED entry exists), so nothing more is to be done.
bool add_shared_object(tarn_descriptor *input, tarn_link_info *info, bool *needed_when_used,
                       bool *already) {
  *already = false;
  if (!has_elf_table(info)) return fail(TARN_ERR_INVALID_OPERATION);
  if (input->sections && tarn_elf_section_info_kind(input->sections) == ELF_INFO_SYMBOLS_ONLY)
    return fail(TARN_ERR_INVALID_OPERATION);
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  const char *name = input->file_name;
  bool add_needed = true;
  // There are three cases. Without a preset name the file name is the start value. A non-empty
  // preset name replaces it. An empty one means that the object gets no DT_NEEDED entry now; it
  // may still earn one through add_needed_on_use if a name for that purpose was set.
  if (o->needed_name) {
    name = o->needed_name;
    if (*name == '\0') {
      add_needed = false;
      *needed_when_used = o->needed_name_on_use != nullptr;
    }
  }
  // Has to run before the section list is reset, because it finds ".dynamic" through that list. A
  // DT_SONAME replaces the name chosen so far, even a preset one.
  if (!read_shared_dynamic(input, info, &name)) return false;

  // None of a shared object's sections is output.
  tarn_reset_section_list(input);

  // The dynamic sections come after the reset because this input may itself become the dynamic
  // object. The later search for ".dynamic" in that object must find the section made by the
  // linker, not the one read from the file. This step also creates dynamic_strings, which the code
  // below uses without a check.
  tarn_elf_link_hash_table *table = elf_table_of(info);
  if (!table->dynamic_sections_created && !elf_link_make_dynamic_sections(input, info))
    return false;

  if (add_needed) {
    elf_string_table *strings = table->dynamic_strings;
    // An unchanged count after the add shows that the string was there before. That alone does not
    // prove a repeated object, since the same text may have been entered for another purpose, so
    // has_needed_entry decides. For a repeated object the reference just taken is given back.
    uint32_t before = strings->count;
    uint32_t index = elf_string_table_add(strings, name, false);
    if (index == uint32_t(-1)) return false;
    if (strings->count == before && has_needed_entry(info, index)) {
      elf_string_table_delref(strings, index);
      *already = true;
      return true;
    }
    if (!elf_link_append_dynamic_entry(info, DT_NEEDED, index)) return false;
  }
  // Reached with an empty name when the preset name was empty and no DT_SONAME replaced it. The
  // path "/usr/lib/libx.so" then gives "libx.so".
  if (*name == '\0') name = path_base_name(input->file_name);
  o->needed_name = name;
  return true;
}

// ---------------------------------------------------------------------------
// One input's symbols.

// The symbol table read for the intake and what goes with it.
struct symbol_source {
  tarn_elf_section_header *header = nullptr;
  uint32_t first = 0;  // index of the first external symbol
  uint32_t count = 0;  // external symbols
  heap_array<tarn_elf_internal_symbol> symbols;
  heap_array<unsigned char> versions;  // 2-byte entries, from the first external
};

bool read_symbol_source(tarn_descriptor *input, symbol_source *src) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  // A shared object is read through its dynamic symbol table. One that has none falls back to the
  // ordinary table, as relocatable objects do.
  bool dynamic = is_shared_object(input) && o->dynsym_index != 0;
  src->header = dynamic ? &o->dynsym_header : &o->symtab_header;
  uint32_t total = src->header->size / ELF32_SYMBOL_SIZE;
  // The header's info field is the index of the first symbol that is not local. With 16-byte
  // symbols, a size of 160 and an info of 4 give a total of 10, a first of 4 and a count of 6. A
  // table that is not split this way is read from 0, and read_incoming then drops its local
  // symbols.
  src->first = o->symtab_not_split ? 0 : src->header->info;
  if (src->first > total) return fail(TARN_ERR_WRONG_FORMAT);
  src->count = total - src->first;
  // No external symbols is a success with a null array, which is fine because the loops over the
  // symbols run up to count.
  if (src->count == 0) return true;
  src->symbols.reset(tarn_elf_read_symbols_raw(input, src->header, src->count, src->first, nullptr,
                                               nullptr, nullptr));
  if (!src->symbols) return false;

  if (!is_shared_object(input)) return true;
  if (!o->version_definitions && !o->version_needs && !tarn_elf_read_version_tables(input))
    return false;
  if (o->versym_index == 0) return true;
  const tarn_elf_section_header &h = o->versym_header;
  // The version table runs parallel to the full symbol table, locals included, so it must reach
  // first + count entries: 20 bytes for a first of 4 and a count of 6. The 64-bit product cannot
  // wrap past the test.
  if ((uint64_t(src->first) + src->count) * ELF_VERSYM_SIZE > h.size)
    return fail(TARN_ERR_WRONG_FORMAT);
  uint32_t bytes = src->count * ELF_VERSYM_SIZE;
  src->versions.reset(static_cast<unsigned char *>(tarn_checked_malloc(bytes)));
  if (!src->versions) return false;
  // The read starts behind the local entries, so entry i of versions belongs to entry i of
  // symbols, with no offset between the two.
  if (tarn_io_seek(input, long(h.offset + src->first * ELF_VERSYM_SIZE), SEEK_SET) != 0 ||
      tarn_io_read(src->versions.get(), bytes, input) != bytes)
    return fail(TARN_ERR_TRUNCATED);
  return true;
}

// The section a symbol's index names, with the value made section-relative.
tarn_section *symbol_section(tarn_descriptor *input, const tarn_elf_internal_symbol &sym,
                             uint32_t *value) {
  if (sym.shndx == SHN_UNDEF) return &tarn_undefined_section;
  if (sym.shndx == SHN_ABS) return &tarn_absolute_section;
  // For a common symbol the size travels as the value. Its alignment stays in the original
  // symbol's value field, where add_one_symbol and warn_alignment read it.
  if (sym.shndx == SHN_COMMON) {
    *value = sym.size;
    return &tarn_common_section;
  }
  // Null is not yet a failure for a reserved index that has no meaning here. The back end's hook
  // may still choose a section, and read_incoming rejects the symbol if the section is null after
  // that.
  if (elf_index_is_reserved(sym.shndx)) return nullptr;
  tarn_section *s = tarn_elf_section_from_index(input, sym.shndx);
  if (!s) return &tarn_absolute_section;
  // Symbol values in shared objects and executables are addresses, while those in relocatable
  // objects are already offsets. An address of 0x8048124 in a section at 0x8048100 becomes 0x24.
  if (input->flags & (TARN_DYNAMIC | TARN_EXECUTABLE)) *value -= s->vma;
  return s;
}

// The first thread-local common symbol of an input makes the section and later ones find it by
// name, so an input gets one such section at most from here.
tarn_section *thread_common_section(tarn_descriptor *input) {
  if (tarn_section *s = tarn_find_section(input, ".tcommon")) return s;
  tarn_section *s = tarn_make_section(input, ".tcommon");
  if (!s || !tarn_set_section_flags(input, s,
                                    TARN_SEC_ALLOC | TARN_SEC_THREAD_LOCAL | TARN_SEC_IS_COMMON |
                                        TARN_SEC_LINKER_CREATED))
    return nullptr;
  return s;
}

// The state of one object's intake, shared by the steps.
struct object_intake {
  tarn_descriptor *input;
  tarn_link_info *info;
  const tarn_elf_backend *back_end;
  bool collect;
  bool dynamic;
  // True for a shared object that has no DT_NEEDED entry yet but should get one on use. It can
  // change in the middle of the symbol loop: add_needed_on_use clears it, and later symbols are
  // merged with the new value.
  bool needed_when_used;
  symbol_source src;
  // Runs parallel to src.symbols, with links already followed; a slot stays null when its symbol
  // was skipped early. The array lies in the input's pool and is also reachable through the object
  // record, so it outlives this struct.
  tarn_elf_link_hash_entry **entries = nullptr;
  // Until pair_weak_aliases takes the list apart, weak_definition of a listed entry holds the link
  // to the next one and not an alias. Code that runs during the symbol loop has to tell the two
  // meanings apart, which is what new_weak_alias is for.
  tarn_elf_link_hash_entry *weaks = nullptr;  // threaded through weak_definition
  std::vector<tarn_elf_link_hash_entry *> non_default;
};

// sym@VER or sym@@VER for a symbol with a version; *name unchanged without.
bool decorate_versioned_name(object_intake &in, const tarn_elf_internal_symbol &sym,
                             tarn_section *section, uint16_t version, const char **name) {
  // The low bits of the version word are the index and the top bit marks a version that is not the
  // default. If definition 3 is named V2, the word 0x0003 turns "foo" into "foo@@V2" and 0x8003
  // turns it into "foo@V2". Indexes 0 and 1 without the hidden bit leave the name alone.
  unsigned index = version & VERSYM_VERSION;
  bool hidden = (version & VERSYM_HIDDEN) != 0;
  if (!hidden && (index <= 1 || tarn_is_absolute_section(section))) return true;
  tarn_elf_object_record *o = tarn_elf_object_of(in.input);
  const char *version_name = nullptr;
  if (sym.shndx == SHN_UNDEF) {
    // An undefined symbol's index refers to the versions the object needs from others, so it is
    // searched in those lists. A definition's index refers to the object's own version definitions
    // and is used as an array position.
    for (unsigned n = 0; n < o->version_need_count && !version_name; ++n)
      for (tarn_elf_vernaux *a = o->version_needs[n].aux; a; a = a->next)
        if (a->other == index) {
          version_name = a->node_name;
          break;
        }
    if (!version_name) {
      tarn_current_error_handler()(_("%s: %s: invalid needed version %d"),
                                   tarn_file_display_name(in.input), *name, int(index));
      return fail(TARN_ERR_BAD_VALUE);
    }
  } else {
    // The array's length, not the header's count, bounds the index: a table
    // with repeated or missing indices is shorter than it says.
    if (index > o->version_definition_count ||
        (index > 1 && !o->version_definitions[index - 1].node_name)) {
      tarn_current_error_handler()(_("%s: %s: invalid version %u (max %d)"),
                                   tarn_file_display_name(in.input), *name, index,
                                   int(o->version_definition_count));
      return fail(TARN_ERR_BAD_VALUE);
    }
    // Index 0 or 1 gets this far with the hidden bit set. The version is then empty and the name
    // becomes "foo@", which keeps it apart from the plain "foo".
    version_name = index <= 1 ? "" : o->version_definitions[index - 1].node_name;
  }
  const char *separator = !hidden && sym.shndx != SHN_UNDEF ? "@@" : "@";
  size_t length = strlen(*name) + strlen(separator) + strlen(version_name);
  auto *decorated = static_cast<char *>(tarn_pool_alloc(in.input, length + 1));
  if (!decorated) return false;
  snprintf(decorated, length + 1, "%s%s%s", *name, separator, version_name);
  *name = decorated;
  return true;
}

// Compares a common symbol's alignment with that of the definition it met, both as powers of two.
// A definition at offset 0x1004 has 2 trailing zero bits. Against a common symbol aligned to 16,
// power 4, that is too little, and the warning reports 4 as smaller than 16.
void warn_alignment(const object_intake &in, const char *name, tarn_elf_link_hash_entry *h,
                    const tarn_elf_internal_symbol &sym, unsigned old_alignment,
                    tarn_descriptor *old_object) {
  if (!is_defined(&h->root)) return;
  uint32_t value = h->root.u.defined.value;
  // A value of 0 is aligned without limit, until the section limits it.
  unsigned normal = value == 0 ? 32 : unsigned(__builtin_ctz(value));
  tarn_section *section = h->root.u.defined.section;
  // The value is an offset into the section, so the symbol can be no better aligned than the
  // section's start. Offset 0x40 suggests power 6, but in a section of power 2 it counts as 2.
  if (section && section->owner && !is_shared_object(section->owner) &&
      normal > section->alignment_power)
    normal = section->alignment_power;
  unsigned common;
  const tarn_descriptor *common_file, *normal_file;
  // A non-zero old alignment means that the table held the common symbol and the input brings the
  // definition. Otherwise the roles are swapped, and the common alignment comes from the incoming
  // symbol.
  if (old_alignment) {
    common = old_alignment;
    common_file = old_object;
    normal_file = in.input;
  } else {
    common = floor_log2(sym.value);
    common_file = in.input;
    normal_file = old_object;
  }
  // The 32 given to offset 0 is not used as a shift count as long as common is at most 31, the
  // largest result of floor_log2.
  if (normal < common)
    tarn_current_error_handler()(
        _("Warning: alignment %u of symbol `%s' in %s is smaller than %u in %s"), 1u << normal,
        name, owner_name(normal_file), 1u << common, owner_name(common_file));
}

void merge_visibility(tarn_elf_link_hash_entry *h, uint8_t other, bool definition) {
  // Zero is the default visibility and yields to a stated one; of two stated ones the lower number
  // is the stricter and wins. Hidden (2) against 3 gives 2, and default (0) against hidden gives
  // 2.
  unsigned symbol_visibility = other & 3, entry_visibility = h->other & 3;
  unsigned visibility = symbol_visibility && entry_visibility
                            ? std::min(symbol_visibility, entry_visibility)
                            : symbol_visibility | entry_visibility;
  // The bits above the visibility belong to the definition: an incoming definition replaces them,
  // while a reference leaves the entry's bits alone.
  uint8_t upper = definition ? (other & ~3) : (h->other & ~3);
  h->other = uint8_t(upper | visibility);
}

// The first definition of a symbol that a regular object needs makes a
// shared object loaded as a dependency a DT_NEEDED entry of the output.
bool add_needed_on_use(object_intake &in) {
  // Cleared before anything else, so that further definitions from the same object do not append a
  // second entry.
  in.needed_when_used = false;
  if (!has_elf_table(in.info)) return false;
  tarn_elf_link_hash_table *table = elf_table_of(in.info);
  tarn_elf_object_record *o = tarn_elf_object_of(in.input);
  uint32_t before = table->dynamic_strings->count;
  uint32_t index = elf_string_table_add(table->dynamic_strings, o->needed_name_on_use, false);
  if (index == uint32_t(-1)) return false;
  // Finding the string already present is acceptable, but a DT_NEEDED entry that uses it is not
  // expected at this point. The assertion reports that case and the append below still takes
  // place.
  if (table->dynamic_strings->count == before) LINK_ASSERT(!has_needed_entry(in.info, index));
  return elf_link_append_dynamic_entry(in.info, DT_NEEDED, index);
}

// One external symbol on its way into the table, and what the merge found
// about the entry it meets.
struct incoming_symbol {
  const tarn_elf_internal_symbol *sym;
  unsigned binding;
  unsigned type;
  const char *name;
  uint32_t flags;
  tarn_section *section;
  uint32_t value;
  bool definition;
  // Set by the merge when the entry already in the table prevails. The symbol then stops counting
  // as a definition for the steps that follow.
  bool override = false;
  bool type_change_allowed;
  bool size_change_allowed = false;
  // The alignment power of a common entry that the symbol meets. Zero means that there was none,
  // or that it had byte alignment, and the two are treated alike.
  unsigned old_alignment = 0;
  tarn_descriptor *old_object = nullptr;
  // Set when the entry has just been put on the weaks list. Its weak_definition is then a list
  // link and must not be read as an alias.
  bool new_weak_alias = false;
};

// Flags, section and name of the symbol, as the back end may change them.
// *skip: the symbol does not enter the table.
bool read_incoming(object_intake &in, incoming_symbol *s, bool *skip) {
  const tarn_elf_internal_symbol &sym = *s->sym;
  s->binding = elf_symbol_binding(sym.info);
  s->type = elf_symbol_type(sym.info);
  *skip = s->binding == STB_LOCAL;
  // Local symbols turn up here when the symbol table was not split and was read from its start.
  if (*skip) return true;
  s->flags = 0;
  if (s->binding == STB_GLOBAL) {
    // Undefined and common symbols go on with no flags; their section alone tells the generic
    // intake what they are.
    if (sym.shndx != SHN_UNDEF && sym.shndx != SHN_COMMON) s->flags = TARN_SYM_GLOBAL;
  } else if (s->binding == STB_WEAK) {
    s->flags = TARN_SYM_WEAK;
  }
  s->value = sym.value;
  s->section = symbol_section(in.input, sym, &s->value);
  s->name = tarn_elf_string_at(in.input, in.src.header->link, sym.name);
  if (!s->name) return false;

  // Thread-local common symbols are settled here and do not pass through the back end's hook. For
  // other symbols the hook may replace name, flags, section and value, or keep the symbol out by
  // setting the name to null.
  if (tarn_is_common_section(s->section) && s->type == STT_TLS) {
    s->section = thread_common_section(in.input);
    if (!s->section) return false;
  } else if (in.back_end->add_symbol_hook) {
    if (!in.back_end->add_symbol_hook(in.input, in.info, &sym, &s->name, &s->flags, &s->section,
                                      &s->value))
      return false;
    *skip = s->name == nullptr;
    if (*skip) return true;
  }
  if (!s->section) return fail(TARN_ERR_BAD_VALUE);
  // A common symbol does not count as a definition. This is why note_origin files one from a
  // regular object as a reference.
  s->definition = !tarn_is_undefined_section(s->section) && !tarn_is_common_section(s->section);
  s->type_change_allowed = tarn_elf_backend_has(in.back_end, ELF_BE_TYPE_CHANGE_ALLOWED);
  return true;
}

// The version decoration and the ELF merge rules, before the generic
// intake sees the symbol. *skip: the merge keeps the symbol out.
bool merge_incoming(object_intake &in, uint32_t i, incoming_symbol *s, bool *skip) {
  tarn_descriptor *input = in.input;
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  unsigned version_index = 0;
  if (in.src.versions) {
    uint16_t version = input->target->header_get16(in.src.versions.get() + i * ELF_VERSYM_SIZE);
    version_index = version & VERSYM_VERSION;
    if (!decorate_versioned_name(in, *s->sym, s->section, version, &s->name)) return false;
  }
  // Runs after the decoration, because the entry is sought under the full name: "foo@V1" and "foo"
  // are different entries. It fills entries[i], which add_one_symbol then hands to the generic
  // intake. It may also change section and value.
  if (!elf_link_merge_incoming_symbol(input, in.info, s->name, s->sym, &s->section, &s->value,
                                      &in.entries[i], skip, &s->override, &s->type_change_allowed,
                                      &s->size_change_allowed, in.needed_when_used))
    return false;
  if (*skip) return true;
  if (s->override) s->definition = false;
  // The earlier owner and alignment are copied now because the generic intake may overwrite the
  // entry. The warnings in settle_entry come after that and could no longer find them.
  tarn_elf_link_hash_entry *h = follow_links(in.entries[i]);
  if (is_defined(&h->root)) {
    s->old_object = h->root.u.defined.section ? h->root.u.defined.section->owner : nullptr;
  } else if (h->root.kind == TARN_LINK_COMMON && h->root.u.common.record) {
    tarn_section *common = h->root.u.common.record->section;
    s->old_object = common ? common->owner : nullptr;
    s->old_alignment = h->root.u.common.record->alignment_power;
  }
  // Version indexes count from 1 and the array from 0, hence the subtraction. Indexes 0 and 1 name
  // no version of their own, so those symbols get no version record.
  if (o->version_definitions && !s->override && version_index > 1 && s->definition &&
      version_index <= o->version_definition_count)
    h->version_info = &o->version_definitions[version_index - 1];
  return true;
}

void note_size_and_type(object_intake &in, const incoming_symbol &s, tarn_elf_link_hash_entry *h) {
  const tarn_elf_internal_symbol &sym = *s.sym;
  // A definition that the entry did not take (a weak one after a strong
  // one) may warn, but the size and type stay those of the definition kept.
  const bool taken = s.definition && is_defined(&h->root) && h->root.u.defined.section == s.section;
  // A reference supplies a size just when the entry has none. Suppose the entry has size 4 from a
  // strong definition and a weak one of size 8 arrives: the sizes differ, so the warning may
  // appear, but taken is false and the entry stays at 4.
  if (sym.size != 0 && (s.definition || h->size == 0)) {
    if (h->size != 0 && h->size != sym.size && !s.size_change_allowed)
      tarn_current_error_handler()(
          _("Warning: size of symbol `%s' changed from %lu in %s to %lu in %s"), s.name,
          static_cast<unsigned long>(h->size), owner_name(s.old_object),
          static_cast<unsigned long>(sym.size), tarn_file_display_name(in.input));
    if (taken || h->size == 0) h->size = sym.size;
  }
  // A common entry takes the size kept in the table, which reflects the merge of several common
  // symbols and can differ from that of the symbol just read.
  if (h->root.kind == TARN_LINK_COMMON) h->size = h->root.u.common.size;

  if (s.type != STT_NOTYPE && (s.definition || h->type == STT_NOTYPE)) {
    if (h->type != STT_NOTYPE && h->type != s.type && !s.type_change_allowed)
      tarn_current_error_handler()(_("Warning: type of symbol `%s' changed from %d to %d in %s"),
                                   s.name, int(h->type), int(s.type),
                                   tarn_file_display_name(in.input));
    if (taken || h->type == STT_NOTYPE) h->type = uint8_t(s.type);
  }
}

// The entry's regular and dynamic flags; true when the symbol must go into
// the dynamic symbol table.
bool note_origin(object_intake &in, const incoming_symbol &s, tarn_elf_link_hash_entry *h) {
  // Each side tests the flags of the other: a regular input looks for earlier dynamic flags, and a
  // shared object looks for earlier regular ones. The symbol thus becomes dynamic when the second
  // kind of file meets it, whichever came first. A shared output needs no such meeting for its
  // regular symbols.
  const uint16_t old_flags = h->flags;
  if (!in.dynamic) {
    if (s.definition) {
      h->flags |= ELF_LINK_REGULAR_DEFINITION;
    } else {
      h->flags |= ELF_LINK_REGULAR_REFERENCE;
      // A weak reference leaves this flag unset, so an entry that has just weak regular references
      // can be told from one that a regular object strongly needs.
      if (s.binding != STB_WEAK) h->flags |= ELF_LINK_STRONG_REGULAR_REFERENCE;
    }
    return in.info->shared ||
           (old_flags & (ELF_LINK_DYNAMIC_REFERENCE | ELF_LINK_DYNAMIC_DEFINITION)) != 0;
  }
  h->flags |= s.definition ? ELF_LINK_DYNAMIC_DEFINITION : ELF_LINK_DYNAMIC_REFERENCE;
  // The second test lets a weak symbol follow the strong definition it was paired with by an
  // earlier input: if that one is already dynamic, this one has to be too.
  return (old_flags & (ELF_LINK_REGULAR_REFERENCE | ELF_LINK_REGULAR_DEFINITION)) != 0 ||
         (h->weak_definition && !s.new_weak_alias && h->weak_definition->dynamic_index != -1);
}

bool record_dynamic(object_intake &in, const incoming_symbol &s, tarn_elf_link_hash_entry *h) {
  // An index of -1 means that the entry is not in the dynamic symbol table. A weak alias takes its
  // strong definition along, so the two do not end up on different sides of that table.
  if (h->dynamic_index == -1) {
    if (!elf_give_dynamic_index(in.info, h)) return false;
    if (h->weak_definition && !s.new_weak_alias && h->weak_definition->dynamic_index == -1 &&
        !elf_give_dynamic_index(in.info, h->weak_definition))
      return false;
    return true;
  }
  // The entry got an index earlier, and the visibility merged since then may forbid one. The back
  // end then makes the symbol local again.
  unsigned visibility = h->other & 3;
  if ((visibility == STV_INTERNAL || visibility == STV_HIDDEN) && in.back_end->hide_symbol)
    in.back_end->hide_symbol(in.info, h, true);
  return true;
}

// What the ELF link records about the entry once the symbol is in.
bool settle_entry(object_intake &in, incoming_symbol &s, tarn_elf_link_hash_entry *h) {
  // A common symbol met something that is not common, in either order, and the definition won. The
  // test uses the kind after the intake, because just then is it known which of the two stayed.
  if ((tarn_is_common_section(s.section) || s.old_alignment) && h->root.kind != TARN_LINK_COMMON)
    warn_alignment(in, s.name, h, *s.sym, s.old_alignment, s.old_object);
  note_size_and_type(in, s, h);
  if (!in.dynamic && s.sym->other != 0) merge_visibility(h, s.sym->other, s.definition);

  // The result is passed by address to the version aliases below, which may change it, so
  // record_dynamic has to wait until after that call.
  bool dynsym = note_origin(in, s, h);
  if ((s.definition || h->root.kind == TARN_LINK_COMMON) &&
      !elf_link_add_version_aliases(in.input, in.info, h, s.name, s.sym, &s.section, &s.value,
                                    &dynsym, s.override, in.needed_when_used))
    return false;
  // Collects names such as "foo@V1" but not "foo@@V1", whose second character after the name is
  // another "@". They are settled after the loop, since the plain "foo" may come later in the
  // table.
  if (s.definition && !in.dynamic) {
    const char *at = strchr(s.name, '@');
    if (at && at[1] != '@') in.non_default.push_back(h);
  }
  if (dynsym && !record_dynamic(in, s, h)) return false;
  // The regular reference may be from an earlier input; note_origin has left it in the flags. It
  // is tested after the symbol has entered, so the definition is in place when the object becomes
  // needed.
  if (in.needed_when_used && s.definition && (h->flags & ELF_LINK_REGULAR_REFERENCE) &&
      !add_needed_on_use(in))
    return false;
  return true;
}

// One external symbol of the input, in table order.
bool add_one_symbol(object_intake &in, uint32_t i) {
  // The rest of the record is filled in stages: read_incoming sets what the file says,
  // merge_incoming what the table says. Fields without an initial value must not be read before
  // read_incoming has succeeded.
  incoming_symbol s{&in.src.symbols.get()[i]};
  bool skip = false;
  if (!read_incoming(in, &s, &skip)) return false;
  if (skip) return true;
  const bool elf_rules = creator_is_elf(in.info);
  if (elf_rules) {
    if (!merge_incoming(in, i, &s, &skip)) return false;
    if (skip) return true;
  }

  // With the ELF rules the slot already holds the entry found by the merge. Without them it is
  // still null from the zeroed allocation and the intake fills it.
  tarn_elf_link_hash_entry **slot = &in.entries[i];
  if (!_tarn_generic_link_add_one_symbol(in.info, in.input, s.name, s.flags, s.section, s.value,
                                         nullptr, false, in.collect,
                                         reinterpret_cast<tarn_link_hash_entry **>(slot)))
    return false;
  tarn_elf_link_hash_entry *h = follow_links(*slot);
  *slot = h;

  // A weak data definition in a shared object may be a second name for a strong one, which may
  // come later in the table. It is put on the list now and matched when all slots are filled. An
  // entry that already has a link or an alias is left as it is.
  if (in.dynamic && s.definition && s.binding == STB_WEAK && s.type != STT_FUNC && elf_rules &&
      h->weak_definition == nullptr) {
    h->weak_definition = in.weaks;
    in.weaks = h;
    s.new_weak_alias = true;
  }
  // The intake is given a common symbol's size but not its alignment, so the alignment is set
  // here. The stricter one wins: a value of 16 gives power 4, which replaces an earlier 3 but not
  // an earlier 5.
  if (tarn_is_common_section(s.section) && h->root.kind == TARN_LINK_COMMON &&
      h->root.u.common.record)
    h->root.u.common.record->alignment_power = std::max(floor_log2(s.sym->value), s.old_alignment);
  return !elf_rules || settle_entry(in, s, h);
}

// A regular definition of sym@VER that equals the plain sym makes sym an
// indirect name of it.
void settle_non_default_versions(object_intake &in) {
  // Handles an object that defines both "foo@V1" and "foo" at one place, for example at offset
  // 0x40 of the same section. Left alone they would remain two separate symbols. If kind, value or
  // section differs, they are distinct definitions and both stay.
  for (tarn_elf_link_hash_entry *h : in.non_default) {
    if (!is_defined(&h->root)) continue;
    const char *name = tarn_link_entry_name(&h->root);
    const char *at = strchr(name, '@');
    std::string plain(name, size_t(at - name));
    tarn_link_hash_entry *found =
        tarn_link_hash_lookup(in.info->hash, plain.c_str(), false, false, false);
    if (!found) continue;
    tarn_elf_link_hash_entry *hi = elf_entry(found);
    // The kind is compared first: since h is known to be defined, an equal kind makes it valid to
    // read u.defined of hi.
    if (hi->root.kind != h->root.kind || hi->root.u.defined.value != h->root.u.defined.value ||
        hi->root.u.defined.section != h->root.u.defined.section)
      continue;
    // The plain entry is hidden while it still is a definition. After the lines below, its union
    // holds a link, and the section and value are gone.
    if (in.back_end->hide_symbol) in.back_end->hide_symbol(in.info, hi, true);
    hi->root.kind = TARN_LINK_INDIRECT;
    hi->root.u.indirect.target = &h->root;
    hi->root.u.indirect.warning = nullptr;
    if (in.back_end->copy_indirect_symbol)
      in.back_end->copy_indirect_symbol(in.back_end, h, hi);
    else
      tarn_elf_copy_indirect_symbol(in.back_end, h, hi);
    // The slot of the plain name is moved to the versioned entry, so that entries keeps naming
    // real definitions. pair_weak_aliases compares the kinds of these entries and would pass over
    // an indirect one.
    for (uint32_t j = 0; j < in.src.count; ++j)
      if (in.entries[j] == hi) {
        in.entries[j] = h;
        break;
      }
  }
}

// A shared object's weak data definition is an alias of the strong one at
// the same place, so that both reach the dynamic symbol table together.
bool pair_weak_aliases(object_intake &in) {
  // Pops one entry at a time and clears its link before looking for a partner, so an entry without
  // one ends with a null alias. A weak symbol at offset 0x20 of a section pairs with the first
  // strong definition at 0x20 of that same section.
  while (in.weaks) {
    tarn_elf_link_hash_entry *look = in.weaks;
    in.weaks = look->weak_definition;
    look->weak_definition = nullptr;
    tarn_link_entry_kind kind = look->root.kind;
    LINK_ASSERT(kind == TARN_LINK_DEFINED || kind == TARN_LINK_DEFINED_WEAK ||
                kind == TARN_LINK_COMMON || kind == TARN_LINK_INDIRECT);
    // The assertion above reports unexpected kinds without stopping, and this test then keeps
    // everything but definitions away from the read of u.defined.
    if (!is_defined(&look->root)) continue;
    tarn_section *section = look->root.u.defined.section;
    uint32_t value = look->root.u.defined.value;
    for (uint32_t j = 0; j < in.src.count; ++j) {
      tarn_elf_link_hash_entry *h = in.entries[j];
      if (!h || h == look || h->root.kind != TARN_LINK_DEFINED ||
          h->root.u.defined.section != section || h->root.u.defined.value != value)
        continue;
      look->weak_definition = h;
      // If one of the two already has a dynamic index, the other gets one too. The two tests cover
      // both directions, and when neither is dynamic nothing is added.
      if (look->dynamic_index != -1 && h->dynamic_index == -1 &&
          !elf_give_dynamic_index(in.info, h))
        return false;
      if (h->dynamic_index != -1 && look->dynamic_index == -1 &&
          !elf_give_dynamic_index(in.info, look))
        return false;
      break;
    }
  }
  return true;
}

bool strips_debugging(const tarn_link_info *info) {
  return info->strip == TARN_STRIP_ALL || info->strip == TARN_STRIP_DEBUGGER;
}

bool scan_relocations(object_intake &in) {
  tarn_descriptor *input = in.input;
  // The back end's scan works on entries of its own kind of table, so an input of another target
  // is passed over, as is a shared object, whose relocations are not the link's to apply.
  if (in.dynamic || input->target != in.info->hash->creator || !in.back_end->check_relocs)
    return true;
  for (tarn_section *s = input->sections; s; s = s->next) {
    // Sections without relocations have to be filtered out first: the loader returns null for
    // them, and null counts as a failure below.
    if (!(s->flags & TARN_SEC_RELOC) || s->reloc_count == 0 ||
        tarn_is_absolute_section(s->output_section) ||
        ((s->flags & TARN_SEC_DEBUGGING) && strips_debugging(in.info)))
      continue;
    tarn_elf_internal_reloc *relocs =
        tarn_elf32_load_internal_relocs(input, s, nullptr, nullptr, in.info->keep_memory);
    if (!relocs) return false;
    bool ok = in.back_end->check_relocs(input, in.info, s, relocs);
    // Released before the result is looked at, so that a failed scan does not leak the buffer.
    // Relocations cached on the section survive this call.
    tarn_elf32_release_internal_relocs(s, relocs, nullptr);
    if (!ok) return false;
  }
  return true;
}

bool merge_stabs(object_intake &in) {
  tarn_link_info *info = in.info;
  if (in.dynamic || info->traditional_format || !creator_is_elf(info) || !has_elf_table(info) ||
      strips_debugging(info))
    return true;
  // Stabs need both the records and their strings; an input that lacks either is left as it is. A
  // section flagged as mergeable is left to merge_sections.
  tarn_section *stab = tarn_find_section(in.input, ".stab");
  if (!stab || (stab->flags & TARN_SEC_MERGE) || tarn_is_absolute_section(stab->output_section))
    return true;
  tarn_section *strings = tarn_find_section(in.input, ".stabstr");
  if (!strings) return true;
  if (!contents_lie_in_file(in.input, stab) || !contents_lie_in_file(in.input, strings))
    return fail(TARN_ERR_TRUNCATED);
  tarn_elf_section_record *rec = tarn_elf_section_of(stab);
  if (!tarn_stab_link_section(in.input, &elf_table_of(info)->stab_info, stab, strings, &rec->info))
    return false;
  // The kind tells later readers how to interpret info, so it is set just when the call produced a
  // record. The same holds for the merged sections below.
  if (rec->info) tarn_elf_set_section_info_kind(stab, ELF_INFO_STABS);
  return true;
}

bool merge_sections(object_intake &in) {
  tarn_link_info *info = in.info;
  // Relocatable output keeps its mergeable sections unmerged.
  if (info->relocatable || in.dynamic || !has_elf_table(info)) return true;
  for (tarn_section *s = in.input->sections; s; s = s->next) {
    if (!(s->flags & TARN_SEC_MERGE) || tarn_is_absolute_section(s->output_section)) continue;
    // Without contents, or with entries wider than the section, there is
    // nothing to merge: the section is linked as it is.
    if (!(s->flags & TARN_SEC_HAS_CONTENTS) || s->entry_size > s->raw_size) continue;
    if (!contents_lie_in_file(in.input, s)) return fail(TARN_ERR_TRUNCATED);
    tarn_elf_section_record *rec = tarn_elf_section_of(s);
    if (!tarn_merge_section_add(in.input, &elf_table_of(info)->merge_info, s, &rec->info))
      return false;
    if (rec->info) tarn_elf_set_section_info_kind(s, ELF_INFO_MERGED);
  }
  return true;
}

bool push_loaded(tarn_descriptor *input, tarn_link_info *info) {
  if (!has_elf_table(info)) return true;
  // The record goes in front, so the list runs from the last loaded input to the first. It lies in
  // the input's pool and must not be read after that input is closed. Objects that fail earlier,
  // or that were recognised as already added, do not get here.
  auto *record =
      static_cast<tarn_elf_link_loaded *>(tarn_pool_zalloc(input, sizeof(tarn_elf_link_loaded)));
  if (!record) return false;
  tarn_elf_link_hash_table *table = elf_table_of(info);
  record->input = input;
  record->next = tarn_elf_loaded_inputs(table);
  table->loaded = record;
  return true;
}

// ---------------------------------------------------------------------------
// The archive pass.

bool is_global_binding(unsigned binding) { return binding == STB_GLOBAL || binding >= 10; }

// A map entry's name in the table, trying sym@@V, then sym@V, then sym.
tarn_link_hash_entry *lookup_map_name(tarn_link_info *info, const char *name) {
  // For "foo@@V1" the tries are "foo@@V1", then "foo@V1", then "foo". A reference is decorated
  // with a single "@", so the second form finds references to the default version and the third
  // finds those without a version. A name without "@@" gets the first try alone.
  tarn_link_hash_entry *h = tarn_link_hash_lookup(info->hash, name, false, false, false);
  if (h) return h;
  const char *at = strstr(name, "@@");
  if (!at) return nullptr;
  std::string single(name, size_t(at - name) + 1);
  single += at + 2;
  h = tarn_link_hash_lookup(info->hash, single.c_str(), false, false, false);
  if (h) return h;
  std::string plain(name, size_t(at - name));
  return tarn_link_hash_lookup(info->hash, plain.c_str(), false, false, false);
}

bool pull_member(tarn_descriptor *archive, tarn_link_info *info, const tarn_map_entry &entry) {
  tarn_descriptor *member = _tarn_archive_member_at_offset(archive, entry.file_offset);
  if (!member || !tarn_probe_format(member, TARN_FORMAT_OBJECT)) return false;
  // A non-zero pass marks a member whose symbols have already been entered. Entering them again
  // would define each one twice.
  if (member->archive_pass != 0) {
    // The index names the member for a symbol it did not define when it
    // came in: the index no longer fits the members.
    tarn_current_error_handler()(_("%s: member %s is named again by an out-of-date index"),
                                 tarn_file_display_name(archive), tarn_file_display_name(member));
    return fail(TARN_ERR_BAD_VALUE);
  }
  // Marked before the symbols go in. elf_archive_member_defines_symbol also reads the mark and
  // does not offer such a member again.
  member->archive_pass = -1;
  if (!info->callbacks->on_archive_member_included(info, member, entry.name)) return false;
  return elf_link_add_object_symbols(member, info);
}

}  // namespace

// ---------------------------------------------------------------------------
// The operations.

bool elf_symbol_is_global_data_definition(tarn_descriptor *, const tarn_elf_internal_symbol *sym) {
  // Functions are left out on purpose: when the table holds a common symbol, a data definition of
  // that name can replace it, whereas a function that shares the name should not bring its member
  // into the link.
  unsigned binding = elf_symbol_binding(sym->info);
  return is_global_binding(binding) && elf_symbol_type(sym->info) != STT_FUNC &&
         sym->shndx != SHN_UNDEF && sym->shndx != SHN_COMMON &&
         (sym->shndx < SHN_LORESERVE || sym->shndx > 0xfff0);
}

// Answers whether a member is worth pulling for a name that is so far common. The first symbol of
// that name decides, even when the answer is no. Failures to open or read the member also come
// back as false, so the caller moves on to the next entry.
bool elf_archive_member_defines_symbol(tarn_descriptor *archive, const tarn_map_entry *entry) {
  tarn_descriptor *member = _tarn_archive_member_at_offset(archive, entry->file_offset);
  if (!member || !tarn_probe_format(member, TARN_FORMAT_OBJECT)) return false;
  if (member->archive_pass != 0 || !member->private_data) return false;
  tarn_elf_object_record *o = tarn_elf_object_of(member);
  bool dynamic = is_shared_object(member) && o->dynsym_index != 0;
  tarn_elf_section_header *header = dynamic ? &o->dynsym_header : &o->symtab_header;
  uint32_t total = header->size / ELF32_SYMBOL_SIZE;
  uint32_t first = o->symtab_not_split ? 0 : header->info;
  if (first >= total) return false;
  heap_array<tarn_elf_internal_symbol> symbols(
      tarn_elf_read_symbols_raw(member, header, total - first, first, nullptr, nullptr, nullptr));
  if (!symbols) return false;
  for (uint32_t i = 0; i < total - first; ++i) {
    const char *name = tarn_elf_string_at(member, header->link, symbols.get()[i].name);
    if (name && strcmp(name, entry->name) == 0)
      return elf_symbol_is_global_data_definition(member, &symbols.get()[i]);
  }
  return false;
}

bool elf_link_pull_archive_members(tarn_descriptor *archive, tarn_link_info *info) {
  tarn_archive_record *record = tarn_archive_record_of(archive);
  if (!archive->has_symbol_map || !record) {
    // An archive without an index is acceptable if it is empty: asking for its first member must
    // fail with the "no more members" error. With members but no index the link cannot choose,
    // which is an error.
    tarn_descriptor *first = archive->target->next_member(archive, nullptr);
    if (!first) return tarn_last_error() == TARN_ERR_NO_MORE_MEMBERS;
    return fail(TARN_ERR_NO_ARCHIVE_INDEX);
  }
  const uint32_t count = record->map_count;
  if (count == 0) return true;
  // The two arrays settle entries for good: defined means that the name needs no member, included
  // that the entry's member is in. Entries that are unknown, weakly undefined or common stay open,
  // because a member pulled later may change their state.
  std::vector<bool> defined(count), included(count);
  const tarn_map_entry *map = record->map_entries;

  bool again = true;
  while (again) {
    again = false;
    // Reset for each pass to a value that no file offset has. Within a pass it lets the entries
    // that follow a pulled member be marked without a lookup.
    int64_t last = -1;
    for (uint32_t i = 0; i < count; ++i) {
      if (defined[i] || included[i]) continue;
      if (int64_t(map[i].file_offset) == last) {
        included[i] = true;
        continue;
      }
      tarn_link_hash_entry *h = lookup_map_name(info, map[i].name);
      if (!h) continue;
      if (h->kind == TARN_LINK_COMMON) {
        if (!elf_archive_member_defines_symbol(archive, &map[i])) continue;
      } else if (h->kind == TARN_LINK_UNDEFINED_WEAK) {
        // A weak reference does not pull a member, but the entry stays open in case a strong
        // reference turns up.
        continue;
      } else if (h->kind != TARN_LINK_UNDEFINED) {
        defined[i] = true;
        continue;
      }
      // A moved tail means that the member brought new undefined symbols. Entries earlier in the
      // map may satisfy them, so another pass is needed; entries further on are met in the current
      // one.
      tarn_link_hash_entry *tail = info->hash->undefined_tail;
      if (!pull_member(archive, info, map[i])) return false;
      if (info->hash->undefined_tail != tail) again = true;
      // Map entries of one member lie together.
      for (int64_t j = i; j >= 0 && map[j].file_offset == map[i].file_offset; --j)
        included[j] = true;
      last = map[i].file_offset;
    }
  }
  return true;
}

bool elf_link_add_object_symbols(tarn_descriptor *input, tarn_link_info *info) {
  // The positions follow the members of object_intake: input, info, back end, collect, dynamic and
  // needed_when_used. A new member placed among these would shift the values silently.
  object_intake in{input, info, tarn_elf_backend_of(input), false, is_shared_object(input), false};
  in.collect = tarn_elf_backend_has(in.back_end, ELF_BE_COLLECT);
  if (in.dynamic && (info->relocatable || info->hash->creator != input->target))
    return fail(TARN_ERR_INVALID_OPERATION);
  if (!_tarn_sections_fit_file(input)) return false;
  // Runs before the object's own symbols enter, since for a shared object the test is whether an
  // earlier input defined the name. It also has to precede add_shared_object, which resets the
  // section list this step walks.
  if (!info->shared && !add_warning_sections(input, info, in.collect)) return false;

  if (in.dynamic) {
    bool already = false;
    if (!add_shared_object(input, info, &in.needed_when_used, &already)) return false;
    // A repeated shared object ends here with success: its symbols are not entered twice and it
    // does not join the list of loaded inputs.
    if (already) return true;
  } else if (info->shared && has_elf_table(info) && !elf_table_of(info)->dynamic_sections_created &&
             info->hash->creator == input->target && !elf_link_make_dynamic_sections(input, info)) {
    return false;
  }

  if (!read_symbol_source(input, &in.src)) return false;
  // One slot more than needed keeps the request above zero for an input without external symbols.
  // The zeroing matters, since a null slot means that no entry has been found yet.
  in.entries = static_cast<tarn_elf_link_hash_entry **>(
      tarn_pool_zalloc(input, sizeof(tarn_elf_link_hash_entry *) * (in.src.count + 1)));
  if (!in.entries) return false;
  tarn_elf_object_of(input)->symbol_entries = in.entries;

  for (uint32_t i = 0; i < in.src.count; ++i)
    if (!add_one_symbol(in, i)) return false;
  // The order is fixed: slots of plain names are moved to their versioned entries first, and the
  // weak aliases are then matched against the final slots. The relocation scan follows, when the
  // symbols a relocation may name have their entries.
  settle_non_default_versions(in);
  if (!pair_weak_aliases(in)) return false;
  if (!scan_relocations(in) || !merge_stabs(in) || !merge_sections(in)) return false;
  return push_loaded(input, info);
}

bool tarn_elf32_link_add_symbols(tarn_descriptor *input, tarn_link_info *info) {
  // Files of other formats, including those not yet probed, are refused.
  switch (input->format) {
    case TARN_FORMAT_OBJECT:
      return elf_link_add_object_symbols(input, info);
    case TARN_FORMAT_ARCHIVE:
      return elf_link_pull_archive_members(input, info);
    default:
      return fail(TARN_ERR_WRONG_FORMAT);
  }
}

// ---------------------------------------------------------------------------
// Dynamic sections.

namespace {

// A negative alignment leaves the section with whatever tarn_make_section gave it; otherwise the
// number is a power of two, so 2 means 4 bytes.
tarn_section *make_dynamic_section(tarn_descriptor *dynobj, const char *name, uint32_t flags,
                                   int alignment) {
  tarn_section *s = tarn_make_section(dynobj, name);
  if (!s || !tarn_set_section_flags(dynobj, s, flags)) return nullptr;
  if (alignment >= 0) s->alignment_power = unsigned(alignment);
  return s;
}

}  // namespace

bool elf_link_make_dynamic_sections(tarn_descriptor *descriptor, tarn_link_info *info) {
  if (!has_elf_table(info)) return false;
  tarn_elf_link_hash_table *table = elf_table_of(info);
  // May be called for input after input; once it has succeeded, later calls do nothing. The first
  // input to arrive becomes the dynamic object unless one was chosen before, and the sections
  // below are attached to it.
  if (table->dynamic_sections_created) return true;
  if (!table->dynamic_object) table->dynamic_object = descriptor;
  tarn_descriptor *dynobj = table->dynamic_object;
  const tarn_elf_backend *back_end = tarn_elf_backend_of(dynobj);
  const uint32_t flags = DYNAMIC_SECTION_FLAGS | TARN_SEC_READONLY;

  // The interpreter's path belongs in a program that is started directly, so a shared output gets
  // no such section.
  if (!info->shared && !make_dynamic_section(dynobj, ".interp", flags, -1)) return false;
  if (!info->traditional_format && creator_is_elf(info)) {
    tarn_section *s = make_dynamic_section(dynobj, ".eh_frame_hdr", flags, 2);
    if (!s) return false;
    table->eh_frame_hdr_info.section = s;
  }
  if (!make_dynamic_section(dynobj, ".gnu.version_d", flags, 2) ||
      !make_dynamic_section(dynobj, ".gnu.version", flags, 1) ||
      !make_dynamic_section(dynobj, ".gnu.version_r", flags, 2) ||
      !make_dynamic_section(dynobj, ".dynsym", flags, 2) ||
      !make_dynamic_section(dynobj, ".dynstr", flags, -1))
    return false;
  if (!table->dynamic_strings) {
    table->dynamic_strings = elf_string_table_create();
    if (!table->dynamic_strings) return false;
  }

  // Made without the read-only flag, unlike the other sections here, because a run-time loader may
  // write into it, as it does for DT_DEBUG.
  tarn_section *dynamic = make_dynamic_section(dynobj, ".dynamic", DYNAMIC_SECTION_FLAGS, 2);
  if (!dynamic) return false;
  tarn_link_hash_entry *added = nullptr;
  // Defines "_DYNAMIC" at offset 0 of the section, by which start-up code finds the dynamic
  // entries. Since no object file supplied it, the regular-definition flag and the type are set by
  // hand.
  if (!_tarn_generic_link_add_one_symbol(info, dynobj, "_DYNAMIC", TARN_SYM_GLOBAL, dynamic, 0,
                                         nullptr, false,
                                         tarn_elf_backend_has(back_end, ELF_BE_COLLECT), &added))
    return false;
  tarn_elf_link_hash_entry *h = elf_entry(added);
  h->flags |= ELF_LINK_REGULAR_DEFINITION;
  h->type = STT_OBJECT;
  if (info->shared && !elf_give_dynamic_index(info, h)) return false;

  tarn_section *hash = make_dynamic_section(dynobj, ".hash", flags, 2);
  if (!hash) return false;
  // The entry size is stored in the section's ELF record, so it can be set just when the section
  // has one.
  if (hash->private_data)
    tarn_elf_section_of(hash)->header.entsize = back_end->size_info->hash_entry_size;

  if (back_end->create_dynamic_sections && !back_end->create_dynamic_sections(dynobj, info))
    return false;
  // Set last, so a call that failed part of the way does not pass for a finished one.
  table->dynamic_sections_created = true;
  return true;
}

bool elf_link_append_dynamic_entry(tarn_link_info *info, int32_t tag, uint32_t value) {
  if (!has_elf_table(info)) return false;
  tarn_elf_link_hash_table *table = elf_table_of(info);
  tarn_section *s =
      table->dynamic_object ? tarn_find_section(table->dynamic_object, ".dynamic") : nullptr;
  // Calling this before the dynamic sections exist is an error of the caller: it is reported, and
  // the call then fails without writing.
  LINK_ASSERT(s != nullptr);
  if (!s) return false;
  // Grows the contents by one entry per call: with two 8-byte entries present, the size goes from
  // 16 to 24, the tag lands at 16 and the value at 20. The entries keep the order of the calls.
  // The old buffer stays in the pool until the pool goes.
  uint32_t size = s->raw_size + ELF32_DYN_SIZE;
  // The contents live in the dynamic object's pool, as the other linker-made
  // sections' do.
  auto *grown = static_cast<uint8_t *>(tarn_pool_alloc(table->dynamic_object, size));
  if (!grown) return false;
  if (s->contents && s->raw_size) memcpy(grown, s->contents, s->raw_size);
  const tarn_target_vector *v = info->hash->creator;
  v->put32(uint32_t(tag), grown + s->raw_size);
  v->put32(value, grown + s->raw_size + 4);
  s->contents = grown;
  s->raw_size = size;
  return true;
}

// ---------------------------------------------------------------------------
// Relocations in internal form.

uint32_t tarn_elf_symbol_table_count(tarn_descriptor *input) {
  return tarn_elf_object_of(input)->symtab_header.size / ELF32_SYMBOL_SIZE;
}

namespace {

// A missing or empty header counts as no entries. An unknown entry size does too, which also rules
// out a division by zero.
unsigned header_entry_count(const tarn_elf_section_header *h) {
  if (!h || h->size == 0) return 0;
  if (h->entsize != ELF32_REL_SIZE && h->entsize != ELF32_RELA_SIZE) return 0;
  return h->size / h->entsize;
}

}  // namespace

unsigned tarn_elf32_internal_reloc_count(tarn_descriptor *input, tarn_section *section) {
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  // One entry of the file may become several internal records: 3 entries in the first header and 2
  // in the second, at 3 records each, need room for 15. A back end that states 0 is taken to mean
  // 1.
  unsigned per = tarn_elf_backend_of(input)->size_info->relocs_per_entry;
  return (header_entry_count(&rec->reloc_header) + header_entry_count(rec->reloc_header2)) *
         (per ? per : 1);
}

namespace {

// One relocation header's entries into internal form; every symbol index
// is checked against the symbol table, so that no later reader goes past it.
bool elf_link_read_reloc_block(tarn_descriptor *input, tarn_section *section,
                               const tarn_elf_section_header *header, void *external,
                               tarn_elf_internal_reloc *internal) {
  if (header->entsize != ELF32_REL_SIZE && header->entsize != ELF32_RELA_SIZE)
    return fail(TARN_ERR_WRONG_FORMAT);
  // The external buffer must hold header->size bytes. A short read that is not a system error is
  // recorded as a truncated file.
  if (tarn_io_seek(input, long(header->offset), SEEK_SET) != 0 ||
      tarn_io_read(external, header->size, input) != header->size) {
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  const tarn_elf_backend *back_end = tarn_elf_backend_of(input);
  const tarn_elf32_size_info *size_info = back_end->size_info;
  unsigned per = size_info->relocs_per_entry ? size_info->relocs_per_entry : 1;
  unsigned count = header->size / header->entsize;
  uint32_t symbols = tarn_elf_symbol_table_count(input);
  const auto *x = static_cast<const unsigned char *>(external);
  for (unsigned i = 0; i < count; ++i) {
    // Entries are spread by the number of internal records each takes; the first is filled from
    // the file and the others are zeroed, so that no stale memory is read from them.
    tarn_elf_internal_reloc *r = internal + size_t(i) * per;
    if (header->entsize == ELF32_REL_SIZE)
      size_info->swap_reloc_in(input, x + size_t(i) * ELF32_REL_SIZE, r);
    else
      size_info->swap_reloca_in(input, x + size_t(i) * ELF32_RELA_SIZE, r);
    for (unsigned k = 1; k < per; ++k) r[k] = tarn_elf_internal_reloc{};
    uint32_t symbol = elf32_reloc_symbol(r->info);
    // Index 0 stands for "no symbol" in ELF and is accepted even when the input has no symbol
    // table, where the count is 0 and the first comparison alone would reject it.
    if (symbol >= symbols && symbol != 0) {
      tarn_current_error_handler()(_("%s(%s): relocation %u has invalid symbol index %lu"),
                                   tarn_file_display_name(input), section->name, i,
                                   static_cast<unsigned long>(symbol));
      return fail(TARN_ERR_WRONG_FORMAT);
    }
  }
  return true;
}

}  // namespace

tarn_elf_internal_reloc *tarn_elf32_load_internal_relocs(tarn_descriptor *input,
                                                         tarn_section *section,
                                                         void *external_buffer,
                                                         tarn_elf_internal_reloc *internal_buffer,
                                                         bool keep) {
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  if (!rec) return nullptr;
  // Cached relocations are returned even if the caller passed a buffer, which then stays
  // untouched. Callers must use the returned pointer and not assume that it is their own buffer.
  if (rec->cached_relocs) return rec->cached_relocs;
  if (!(section->flags & TARN_SEC_RELOC) || section->reloc_count == 0) return nullptr;

  const tarn_elf_section_header *first = &rec->reloc_header;
  const tarn_elf_section_header *second = rec->reloc_header2;
  for (const tarn_elf_section_header *h : {first, second})
    if (h && h->size != 0 && h->entsize != ELF32_REL_SIZE && h->entsize != ELF32_RELA_SIZE) {
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return nullptr;
    }
  unsigned per = tarn_elf_backend_of(input)->size_info->relocs_per_entry;
  if (per == 0) per = 1;
  unsigned count1 = header_entry_count(first), count2 = header_entry_count(second);
  // Computed in 64 bits, because two counts from the file and the multiplier could exceed 32. A
  // caller that passes its own internal buffer must have room for this many records.
  uint64_t total = uint64_t(count1 + uint64_t(count2)) * per;
  if (total == 0) return nullptr;

  // The headers must lie inside the file before anything is allocated for
  // them.
  long file_size = tarn_io_size(input);
  for (const tarn_elf_section_header *h : {first, second})
    if (h && h->size &&
        (file_size < 0 || uint64_t(h->offset) + h->size + input->origin > uint64_t(file_size))) {
      tarn_record_error(TARN_ERR_TRUNCATED);
      return nullptr;
    }

  heap_array<tarn_elf_internal_reloc> heap_internal;
  tarn_elf_internal_reloc *internal = internal_buffer;
  // Who owns the result depends on the choice made here: the caller's buffer stays the caller's, a
  // kept one belongs to the input's pool, and the remaining case is a heap block that the caller
  // must give to tarn_elf32_release_internal_relocs. The unique_ptr frees the heap block on the
  // error returns below.
  if (!internal) {
    size_t bytes = size_t(total) * sizeof(tarn_elf_internal_reloc);
    if (keep) {
      internal = static_cast<tarn_elf_internal_reloc *>(tarn_pool_alloc(input, bytes));
    } else {
      heap_internal.reset(static_cast<tarn_elf_internal_reloc *>(tarn_checked_malloc(bytes)));
      internal = heap_internal.get();
    }
    if (!internal) return nullptr;
  }
  heap_array<unsigned char> heap_external;
  void *external = external_buffer;
  if (!external) {
    // One buffer serves both blocks, the second behind the first. With 5 entries of 8 bytes and 2
    // of 12, it takes 64 bytes; the second block starts at byte 40 and, at one record per entry,
    // at internal record 5.
    size_t bytes = size_t(first->size) + (second ? second->size : 0);
    heap_external.reset(static_cast<unsigned char *>(tarn_checked_malloc(bytes ? bytes : 1)));
    if (!heap_external) return nullptr;
    external = heap_external.get();
  }

  if (first->size && !elf_link_read_reloc_block(input, section, first, external, internal))
    return nullptr;
  if (second && second->size &&
      !elf_link_read_reloc_block(input, section, second,
                                 static_cast<unsigned char *>(external) + first->size,
                                 internal + size_t(count1) * per))
    return nullptr;
  // Callers walk reloc_count entries; it must be the count read.
  section->reloc_count = count1 + count2;
  // Cached after both blocks have been read and checked, so a failed read does not leave
  // half-filled relocations behind. A caller's own buffer is not cached, since its lifetime is
  // unknown here.
  if (keep && !internal_buffer) rec->cached_relocs = internal;
  heap_internal.release();
  return internal;
}

void tarn_elf32_release_internal_relocs(tarn_section *section, tarn_elf_internal_reloc *relocs,
                                        const tarn_elf_internal_reloc *caller_buffer) {
  // Can be called with whatever the loader returned, null included. The caller's buffer and the
  // section's cached relocations are left alone; what remains is the heap block from a load that
  // was not kept.
  if (!relocs || relocs == caller_buffer) return;
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  if (rec && rec->cached_relocs == relocs) return;
  free(relocs);
}
