/*
 * Keeps a table of which input files mention each symbol and uses it for a printed report and for
 * a check of forbidden references. add_cref creates the table on the first mention and merges
 * later mentions of the same file. write_cref_report and check_nocrossrefs walk the entries and
 * look each name up again in the main link hash table, so symbols must be resolved and sections
 * placed in the output before either runs. reset_cref_table must come last, as it frees what the
 * entries own and returns the shared state to empty.
 */
#include "knit/knitcref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Created on the first mention, so that a link without "--cref" or
// NOCROSSREFS never pays for it.
tarn_hash_table cref_table;
bool cref_initialized = false;
// Counts the entries cref_new_entry made. The report reserves its vector by it and insists that
// the table walk finds exactly this many.
unsigned cref_symbol_count = 0;

// Counted from zero. The heading and the rows both pad to it, so the file names line up under
// "File".
constexpr size_t FILE_COLUMN = 50;

// Creation callback of the hash table. A null entry asks for storage, which must have the size of
// the whole cref_entry because the table itself deals only in tarn_hash_entry. The casts between
// the two rely on root being the first member.
tarn_hash_entry *cref_new_entry(tarn_hash_entry *entry, tarn_hash_table *table, const char *key) {
  if (entry == nullptr) {
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(cref_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, key);
  if (entry == nullptr) return nullptr;
  auto *cref = reinterpret_cast<cref_entry *>(entry);
  cref->demangled = nullptr;
  cref->refs = nullptr;
  // Raised only once the base entry is set up, so a failed creation does not upset the count the
  // report compares with.
  ++cref_symbol_count;
  return entry;
}

cref_entry *cref_lookup(const char *name, bool create) {
  return reinterpret_cast<cref_entry *>(tarn_hash_lookup(&cref_table, name, create, false));
}

// Follows indirect and warning links the way the output sees the symbol.
tarn_link_hash_entry *main_table_entry(const char *name) {
  tarn_link_hash_entry *entry = nullptr;
  if (link_info.hash != nullptr)
    entry = tarn_link_hash_lookup(link_info.hash, name, false, false, true);
  // Covers both a missing table and an unknown name, and then returns null. write_entry still
  // lists such a symbol, while check_entry skips it.
  if (entry == nullptr) error_msg(_("%P: symbol `%T' missing from main hash table\n"), name);
  return entry;
}

// Walk callback that gives the entry its demangled name and appends it to the vector passed in
// data. Returning true keeps the walk going.
bool collect_entry(tarn_hash_entry *entry, void *data) {
  auto *entries = static_cast<std::vector<cref_entry *> *>(data);
  auto *cref = reinterpret_cast<cref_entry *>(entry);
  // A name left from an earlier report would be overwritten and lost, so a table can be reported
  // once until reset_cref_table clears it.
  if (cref->demangled != nullptr) KNIT_INTERNAL_ERROR();
  cref->demangled = demangle_name(cref->root.key);
  entries->push_back(cref);
  return true;
}

// A symbol defined in a shared object and only mentioned by shared objects
// is none of the link's business; discarded definitions are not listed either.
bool omitted_from_report(cref_entry *cref, tarn_link_hash_entry *symbol) {
  // Only strong definitions can be left out. Weak, common and undefined symbols, and names absent
  // from the main table, are listed.
  if (symbol == nullptr || symbol->kind != TARN_LINK_DEFINED) return false;
  tarn_section *section = symbol->u.defined.section;
  if (section->output_section == nullptr) return true;
  if (section->owner == nullptr || (section->owner->flags & TARN_DYNAMIC) == 0) return false;
  // One mention by an ordinary object is enough to keep the symbol in the report.
  for (cref_ref *ref = cref->refs; ref != nullptr; ref = ref->next)
    if ((ref->file->flags & TARN_DYNAMIC) == 0) return false;
  return true;
}

// Pads from the current column and then sets it to zero, so the first file stands beside the
// symbol and later ones stand alone beneath it. After "main " the column is 5 and 45 spaces
// follow; a text that reaches column 50 gets none.
void write_reference(FILE *stream, size_t *column, tarn_descriptor *file) {
  for (; *column < FILE_COLUMN; ++*column) fputc(' ', stream);
  stream_msg(stream, "%B\n", file);
  *column = 0;
}

void write_entry(FILE *stream, cref_entry *cref) {
  tarn_link_hash_entry *symbol = main_table_entry(cref->root.key);
  if (omitted_from_report(cref, symbol)) return;
  fprintf(stream, "%s ", cref->demangled);
  size_t column = strlen(cref->demangled) + 1;
  // Two passes put the defining files first. A file that both defines and mentions the symbol is
  // printed once, in this pass.
  for (cref_ref *ref = cref->refs; ref != nullptr; ref = ref->next)
    if (ref->defined) write_reference(stream, &column, ref->file);
  for (cref_ref *ref = cref->refs; ref != nullptr; ref = ref->next)
    if (!ref->defined) write_reference(stream, &column, ref->file);
}

bool list_has(const nocrossref_list *list, const char *name) {
  for (const name_list *n = list->list; n != nullptr; n = n->next)
    if (strcmp(n->name, name) == 0) return true;
  return false;
}

// Returns the canonical symbols of a file, cached in its input_statement so that the many checks
// of one file read them once. A file without a statement has no place for the cache, and *owned
// then tells the caller to free the array.
tarn_symbol **read_symbols(tarn_descriptor *file, bool *owned) {
  auto *statement = static_cast<input_statement *>(file->user_data);
  *owned = false;
  if (statement != nullptr && statement->symbols != nullptr) return statement->symbols;
  long size = file->target->symtab_upper_bound(file);
  if (size < 0) error_msg(_("%B%F: could not read symbols; %E\n"), file);
  // A bound of zero still gets room for one pointer, so the buffer is not empty.
  auto **symbols = static_cast<tarn_symbol **>(
      alloc_or_die(size > 0 ? static_cast<size_t>(size) : sizeof(tarn_symbol *)));
  long count = file->target->canonicalize_symtab(file, symbols);
  if (count < 0) error_msg(_("%B%F: could not read symbols: %E\n"), file);
  if (statement != nullptr) {
    statement->symbols = symbols;
    statement->symbol_count = count;
  } else {
    *owned = true;
  }
  return symbols;
}

// Works in two modes. With a name, the relocation must refer to a symbol of that name; with null,
// it must refer to a section symbol belonging to defsec, which is how check_local_references finds
// references that carry no global name.
bool prohibited(const tarn_reloc_entry *reloc, const char *name, tarn_section *defsec) {
  if (reloc->symbol_ref == nullptr || *reloc->symbol_ref == nullptr) return false;
  const tarn_symbol *symbol = *reloc->symbol_ref;
  if (name != nullptr) return symbol->name != nullptr && strcmp(symbol->name, name) == 0;
  return (symbol->flags & TARN_SYM_SECTION) != 0 && symbol->section == defsec;
}

void check_section_relocs(const char *name, tarn_section *defsec, tarn_descriptor *file,
                          tarn_section *section, tarn_symbol **symbols) {
  long size = tarn_reloc_buffer_size(file, section);
  if (size < 0) error_msg(_("%B%F: could not read relocs: %E\n"), file);
  if (size == 0) return;
  // One slot more than the reported size needs, all null at first, so the loop below finds an end
  // even if it reaches past the loaded entries.
  std::vector<tarn_reloc_entry *> relocs(static_cast<size_t>(size) / sizeof(tarn_reloc_entry *) + 1,
                                         nullptr);
  long count = tarn_load_section_relocs(file, section, relocs.data(), symbols);
  if (count < 0) error_msg(_("%B%F: could not read relocs: %E\n"), file);
  for (long i = 0; i < count && relocs[i] != nullptr; ++i) {
    const tarn_reloc_entry *reloc = relocs[i];
    if (!prohibited(reloc, name, defsec)) continue;
    // `%C` takes three arguments here: file, section and address. The symbol can be dereferenced
    // because prohibited has turned down relocations without one.
    error_msg(_("%X%C: prohibited cross reference from %s to `%T' in %s\n"), file, section,
              reloc->address, section->output_section->name, (*reloc->symbol_ref)->name,
              defsec->output_section->name);
  }
}

// Every relocation of `file` outside defsec's output section but inside the
// list that lands on the symbol `name` (or, with no name, on a section
// symbol of defsec) crosses a boundary the script forbids.
void check_refs(const char *name, tarn_section *defsec, tarn_descriptor *file,
                const nocrossref_list *list) {
  bool owned = false;
  tarn_symbol **symbols = read_symbols(file, &owned);
  // defsec must have an output section; both callers test that before they get here.
  const char *defining = defsec->output_section->name;
  for (tarn_section *s = file->sections; s != nullptr; s = s->next) {
    if (s->output_section == nullptr) continue;
    const char *output_name = s->output_section->name;
    // References inside the defining output section are allowed. Names are compared because the
    // script's lists hold section names, not sections.
    if (strcmp(output_name, defining) == 0 || !list_has(list, output_name)) continue;
    check_section_relocs(name, defsec, file, s, symbols);
  }
  if (owned) free(symbols);
}

// Walk callback for named symbols. With a list naming .text and .data and a symbol defined in
// .data, each file that mentioned the symbol is searched for relocations in .text that refer to
// it. It returns true even after a finding, so the remaining symbols are checked as well.
bool check_entry(tarn_hash_entry *entry, void *data) {
  auto *cref = reinterpret_cast<cref_entry *>(entry);
  tarn_link_hash_entry *symbol = main_table_entry(cref->root.key);
  if (symbol == nullptr) return true;
  // Undefined and common symbols have no defining section to compare with.
  if (symbol->kind != TARN_LINK_DEFINED && symbol->kind != TARN_LINK_DEFINED_WEAK) return true;
  tarn_section *defsec = symbol->u.defined.section;
  if (defsec->output_section == nullptr) return true;
  for (nocrossref_list *list = nocrossref_lists; list != nullptr; list = list->next) {
    if (!list_has(list, defsec->output_section->name)) continue;
    for (cref_ref *ref = cref->refs; ref != nullptr; ref = ref->next)
      check_refs(cref->root.key, defsec, ref->file, list);
  }
  return true;
}

// Handles references through section symbols, which check_entry does not look for. Each section of
// a loaded file is taken as the target in turn, and only that same file is searched, since a
// section symbol is local to its file.
void check_local_references() {
  for (statement_header *s = loaded_file_chain.head; s != nullptr;) {
    auto *file = reinterpret_cast<input_statement *>(s);
    // Advanced before the test below, so that an input without a descriptor does not hold up the
    // loop.
    s = reinterpret_cast<statement_header *>(file->next_loaded);
    tarn_descriptor *descriptor = file->descriptor;
    if (descriptor == nullptr) continue;
    for (tarn_section *section = descriptor->sections; section != nullptr;
         section = section->next) {
      if (section->output_section == nullptr) continue;
      for (nocrossref_list *list = nocrossref_lists; list != nullptr; list = list->next)
        if (list_has(list, section->output_section->name))
          check_refs(nullptr, section, descriptor, list);
    }
  }
}

// Frees what was allocated outside the table's pool: the demangled name and the references. The
// entry itself goes with the table.
bool release_entry(tarn_hash_entry *entry, void *) {
  auto *cref = reinterpret_cast<cref_entry *>(entry);
  free(cref->demangled);
  for (cref_ref *ref = cref->refs; ref != nullptr;) {
    cref_ref *next = ref->next;
    free(ref);
    ref = next;
  }
  return true;
}

}  // namespace

void add_cref(const char *name, tarn_descriptor *file, tarn_section *section, uint32_t value) {
  if (!cref_initialized) {
    // A failed set-up leaves cref_initialized false, so the next mention tries again.
    if (!tarn_hash_table_init(&cref_table, cref_new_entry)) {
      error_msg(_("%X%P: tarn_hash_table_init of cref table failed: %E\n"));
      return;
    }
    cref_initialized = true;
  }
  cref_entry *cref = cref_lookup(name, true);
  if (cref == nullptr) {
    error_msg(_("%X%P: cref_hash_lookup failed: %E\n"));
    return;
  }
  // One record per file: repeated mentions only add flags. A file that first references and later
  // defines a symbol ends with both undefined and defined set.
  cref_ref *ref = cref->refs;
  while (ref != nullptr && ref->file != file) ref = ref->next;
  if (ref == nullptr) {
    ref = static_cast<cref_ref *>(alloc_or_die(sizeof(cref_ref)));
    *ref = cref_ref{cref->refs, file, false, false, false};
    cref->refs = ref;
  }
  // The section decides the kind of mention. Whatever is neither undefined nor common counts as a
  // definition, absolute symbols included.
  if (tarn_is_undefined_section(section))
    ref->undefined = true;
  else if (tarn_is_common_section(section))
    ref->common = true;
  else
    ref->defined = true;
}

void write_cref_report(FILE *stream) {
  stream_msg(stream, _("\nCross Reference Table\n\n"));
  const char *heading = _("Symbol");
  fputs(heading, stream);
  for (size_t column = strlen(heading); column < FILE_COLUMN; ++column) fputc(' ', stream);
  stream_msg(stream, _("File\n"));
  if (!cref_initialized) {
    stream_msg(stream, _("No symbols\n"));
    return;
  }
  std::vector<cref_entry *> entries;
  entries.reserve(cref_symbol_count);
  tarn_hash_for_each(&cref_table, collect_entry, &entries);
  if (entries.size() != cref_symbol_count) KNIT_INTERNAL_ERROR();
  // Orders by the demangled text the reader sees, byte by byte. Entries with equal text come out
  // in no fixed order.
  std::sort(entries.begin(), entries.end(), [](const cref_entry *a, const cref_entry *b) {
    return strcmp(a->demangled, b->demangled) < 0;
  });
  for (cref_entry *cref : entries) write_entry(stream, cref);
}

// Looks for crossings by symbol name first and by section symbol second. Sections must already
// have their output sections, as those without one are passed over.
void check_nocrossrefs() {
  if (!cref_initialized) return;
  tarn_hash_for_each(&cref_table, check_entry, nullptr);
  check_local_references();
}

void reset_cref_table() {
  if (cref_initialized) {
    // The references can be reached only through the entries, so they are freed before the table
    // is released.
    tarn_hash_for_each(&cref_table, release_entry, nullptr);
    tarn_hash_table_release(&cref_table);
  }
  cref_initialized = false;
  cref_symbol_count = 0;
}
