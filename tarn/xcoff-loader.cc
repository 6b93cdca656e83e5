// The loader section of an XCOFF output, with its imports and exports: the
// calls a linker front end for XCOFF makes between symbol intake and the
// final link (imports, exports, set sizes, counted relocations, script
// assignments, the run-time-initialisation object), and the sizer that
// marks or collects csects from the entry point, lays out the glue code,
// linker-made TOC entries and function descriptors, builds the loader
// symbols and fills the fixed parts of ".loader" and ".debug".
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/tarnio.h"
#include "tarn/xcofflink.h"
#include "util/intl.h"

namespace {

bool is_xcoff_output(const tarn_descriptor *output) {
  return output->target->flavour == TARN_FLAVOUR_XCOFF;
}

bool defined_or_common(const xcoff_link_hash_entry *h) {
  return xcoff_is_defined(h) || h->root.kind == TARN_LINK_COMMON;
}

// These sections are made by the link itself and filled after marking, so no relocation reaches
// them and the sweep must spare them by this test. A slot that is still null matches nothing,
// since s is a real section.
bool is_table_section(const xcoff_link_hash_table *t, const tarn_section *s) {
  return s == t->debug_section || s == t->loader_section || s == t->linkage_section ||
         s == t->toc_section || s == t->descriptor_section;
}

// --- marking ------------------------------------------------------------------------------

bool xcoff_mark_section(tarn_link_info *info, tarn_section *section);

// Sets the kept flag before following anything, so that symbols and csects that refer to each
// other in a ring end the recursion. It then keeps the section that defines the symbol and the one
// that holds its TOC entry; the absolute section belongs to no input and is passed over. False
// means that reading relocations failed further down.
bool xcoff_mark_symbol(tarn_link_info *info, xcoff_link_hash_entry *h) {
  if (h->flags & XCOFF_LINK_KEPT) return true;
  h->flags |= XCOFF_LINK_KEPT;
  if (xcoff_is_defined(h) && !tarn_is_absolute_section(h->root.u.defined.section) &&
      !xcoff_mark_section(info, h->root.u.defined.section))
    return false;
  return !h->toc_section || xcoff_mark_section(info, h->toc_section);
}

// Calls to imported or shared functions go through glue code and need no
// loader relocation of their own.
bool goes_through_glue(const xcoff_link_hash_entry *h) {
  // First case: a called, still undefined ".name" whose descriptor comes from a shared object. The
  // second case, below, is a symbol that is imported and has no regular definition.
  if ((h->flags & XCOFF_LINK_CALLED) && xcoff_is_undefined(h) && xcoff_entry_name(h)[0] == '.' &&
      h->descriptor && (h->descriptor->flags & XCOFF_LINK_DEFINED_DYNAMIC))
    return true;
  return (h->flags & XCOFF_LINK_IMPORTED) && !(h->flags & XCOFF_LINK_DEFINED);
}

// Decides whether one relocation of a kept csect must be repeated for the system loader.
// TOC-relative types are left out and address types are counted whatever they refer to. Other
// types count only against a symbol that is neither defined nor common and is not reached through
// glue. The total sizes ".loader", so it has to agree with what the final link writes.
void count_loader_reloc(tarn_link_info *info, const coff_reloc &r, xcoff_link_hash_entry *h) {
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  if (xcoff_is_toc_reloc(r.type)) return;
  if (!xcoff_is_address_reloc(r.type) && (!h || defined_or_common(h) || goes_through_glue(h)))
    return;
  ++t->loader_reloc_count;
  if (h) h->flags |= XCOFF_LINK_NEEDS_LOADER_RELOC;
}

// Keeps a section and, depth first, what it refers to. The mark is set before the walk, so a
// section is walked once and its relocations are counted once, even when it is reached along
// several paths.
bool xcoff_mark_section(tarn_link_info *info, tarn_section *section) {
  if (tarn_is_standard_section(section) || (section->flags & TARN_SEC_XCOFF_GC_MARK)) return true;
  section->flags |= TARN_SEC_XCOFF_GC_MARK;
  tarn_descriptor *owner = section->owner;
  xcoff_csect_record *csect = xcoff_csect_of(section);
  // A section without an owner, of another format or without a csect record is kept, but its
  // references cannot be followed from here.
  if (!owner || owner->target != info->hash->creator || !csect) return true;
  xcoff_object_record *record = xcoff_record(owner);
  if (!record->link_hash_entries) return true;
  // The range is half open: a csect opened at entry 10 and closed at entry 16 covers 10 to 15.
  // Keeping a csect keeps the external symbols inside it. Slots of auxiliary entries and local
  // symbols can be null, hence the test of h.
  for (long i = csect->first_symbol; i < csect->last_symbol && i < long(record->entry_count); ++i) {
    tarn_link_hash_entry *h = record->link_hash_entries[i];
    if (h && !(xcoff_entry(h)->flags & XCOFF_LINK_KEPT) && !xcoff_mark_symbol(info, xcoff_entry(h)))
      return false;
  }
  if (!section->reloc_count) return true;
  // For a csect this returns a slice of the relocations cached for its enclosing section, so the
  // result is not freed here.
  coff_reloc *relocs = xcoff_read_csect_relocs(owner, section, true, nullptr, false, nullptr);
  if (!relocs) return false;
  for (unsigned i = 0; i < section->reloc_count; ++i) {
    const coff_reloc &r = relocs[i];
    xcoff_link_hash_entry *h = nullptr;
    // A relocation without a usable symbol index leaves h null and is still passed to the count
    // below, where its type alone decides.
    if (r.symbol_index >= 0 && uint32_t(r.symbol_index) < record->entry_count) {
      h = xcoff_entry(record->link_hash_entries[r.symbol_index]);
      if (h && !(h->flags & XCOFF_LINK_KEPT) && !xcoff_mark_symbol(info, h)) return false;
      // A local symbol has no hash entry, so its csect is found through the per-entry table.
      // Without this step a csect referred to only by local symbols would be swept.
      tarn_section *target = record->csects ? record->csects[r.symbol_index] : nullptr;
      if (target && !(target->flags & TARN_SEC_XCOFF_GC_MARK) && !xcoff_mark_section(info, target))
        return false;
    }
    count_loader_reloc(info, r, h);
  }
  return true;
}

void xcoff_sweep_sections(tarn_link_info *info) {
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  for (tarn_descriptor *in = info->input_list; in; in = in->link_next)
    for (tarn_section *s = in->sections; s; s = s->next) {
      // Marked sections stay as they are. Unmarked csects are emptied rather than unlinked, so
      // pointers to them from symbols and records stay valid while they add no bytes, relocations
      // or line numbers to the output.
      if (s->flags & TARN_SEC_XCOFF_GC_MARK) continue;
      if (in->target == info->hash->creator && !is_table_section(t, s) &&
          strcmp(s->name, ".debug") != 0) {
        s->raw_size = 0;
        s->cooked_size = 0;
        s->reloc_count = 0;
        s->line_count = 0;
      } else {
        // Foreign sections, the linker's own tables and ".debug" are not judged by reachability.
        // They get the mark too, because later steps read a missing mark as "collected".
        s->flags |= TARN_SEC_XCOFF_GC_MARK;
      }
    }
}

// Used when nothing is collected. Marking still has to run, since it is also what counts the
// loader relocations and sets the flags that ask for loader symbols.
bool mark_every_section(tarn_link_info *info) {
  for (tarn_descriptor *in = info->input_list; in; in = in->link_next)
    for (tarn_section *s = in->sections; s; s = s->next)
      if (!(s->flags & TARN_SEC_XCOFF_GC_MARK) && !xcoff_mark_section(info, s)) return false;
  return true;
}

}  // namespace

// --- the front end's calls ------------------------------------------------------------

bool xcoff_link_record_set_size(tarn_descriptor *output, tarn_link_info *info,
                                tarn_link_hash_entry *entry, uint32_t size) {
  // For an output of another flavour the call succeeds and does nothing. The test comes first
  // because the table and entry are treated as XCOFF ones below.
  if (!is_xcoff_output(output)) return true;
  auto *r = static_cast<xcoff_size_record *>(tarn_pool_zalloc(output, sizeof(xcoff_size_record)));
  if (!r) return false;
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  r->entry = xcoff_entry(entry);
  r->size = size;
  // Records are pushed at the front, so the list runs from newest to oldest, and a symbol recorded
  // twice has two records.
  r->next = t->sized_symbols;
  t->sized_symbols = r;
  r->entry->flags |= XCOFF_LINK_HAS_SIZE;
  return true;
}

namespace {

// The number, counted from 1, of the import file with these names; a new
// record at the end when none matches.
long import_file_number(tarn_descriptor *output, xcoff_link_hash_table *t, const char *path,
                        const char *file, const char *member) {
  // Counting starts at 1 because entry 0 of the import table is the library path, written first by
  // lay_out_loader. A number is a position in the list, so records must be appended and not
  // reordered. With two records that do not match, the loop ends with number 3 and link at the
  // tail.
  long number = 1;
  xcoff_import_file **link = &t->imports;
  for (; *link; link = &(*link)->next, ++number) {
    const xcoff_import_file *f = *link;
    if (strcmp(f->path, path) == 0 && strcmp(f->file, file) == 0 && strcmp(f->member, member) == 0)
      return number;
  }
  auto *f = static_cast<xcoff_import_file *>(tarn_pool_zalloc(output, sizeof(xcoff_import_file)));
  if (!f) return -1;
  // The pointers are stored without copying the text, so the three strings must live until the
  // loader section is laid out.
  f->path = path;
  f->file = file;
  f->member = member;
  *link = f;
  return number;
}

// The descriptor of a code symbol: its name without the '.'.
xcoff_link_hash_entry *descriptor_of(tarn_link_info *info, xcoff_link_hash_entry *code) {
  // The pairing of code and descriptor is kept in both directions, and an existing pair is
  // returned as it is. Otherwise code must be undefined, since its undefined record is read below,
  // and its name must start with '.', since one character is skipped.
  if (code->descriptor) return code->descriptor;
  xcoff_link_hash_entry *d = xcoff_link_lookup(info, xcoff_entry_name(code) + 1, true);
  if (!d) return nullptr;
  // A fresh entry becomes an ordinary undefined symbol, charged to the same input as the code
  // symbol, so that later steps can resolve or import it.
  if (d->root.kind == TARN_LINK_NEW) {
    d->root.kind = TARN_LINK_UNDEFINED;
    d->root.u.undefined.descriptor = code->root.u.undefined.descriptor;
    tarn_link_hash_add_undefined(info->hash, &d->root);
  }
  TARN_ASSERT(!(d->flags & XCOFF_LINK_CALLED));
  TARN_ASSERT(!(code->flags & XCOFF_LINK_DESCRIPTOR));
  d->flags |= XCOFF_LINK_DESCRIPTOR;
  d->descriptor = code;
  code->descriptor = d;
  return d;
}

}  // namespace

bool xcoff_link_import_symbol(tarn_descriptor *output, tarn_link_info *info,
                              tarn_link_hash_entry *entry, uint32_t value, const char *path,
                              const char *file, const char *member, uint32_t extra_flags) {
  if (!is_xcoff_output(output)) return true;
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  xcoff_link_hash_entry *h = xcoff_entry(entry);
  // An import without an address, shown by value -1, is moved from the code symbol to its
  // descriptor: importing ".foo" flags "foo" instead. If "foo" is already defined, the import
  // stays on ".foo".
  if (xcoff_entry_name(h)[0] == '.' && xcoff_is_undefined(h) && value == uint32_t(-1)) {
    xcoff_link_hash_entry *d = descriptor_of(info, h);
    if (!d) return false;
    if (xcoff_is_undefined(d)) h = d;
  }
  h->flags |= extra_flags | XCOFF_LINK_IMPORTED;
  if (value != uint32_t(-1)) {
    // An import at a fixed address conflicts with an earlier definition unless that one is
    // absolute with the same value: importing at 0x1000 twice passes silently, 0x1000 and then
    // 0x2000 is reported. If the callback lets the link go on, the new address replaces the old
    // one.
    bool elsewhere =
        h->root.kind == TARN_LINK_DEFINED &&
        (!tarn_is_absolute_section(h->root.u.defined.section) || h->root.u.defined.value != value);
    if (elsewhere) {
      tarn_section *s = h->root.u.defined.section;
      if (!info->callbacks->on_multiple_definition(info, xcoff_entry_name(h), s->owner, s,
                                                   h->root.u.defined.value, output,
                                                   &tarn_absolute_section, value))
        return false;
    }
    h->root.kind = TARN_LINK_DEFINED;
    h->root.u.defined.section = &tarn_absolute_section;
    h->root.u.defined.value = value;
  }
  // Until the loader symbol is built, loader_index holds the import file number; afterwards it
  // holds the symbol's own index. An import made after building would overwrite that index.
  TARN_ASSERT(!h->loader_symbol && !(h->flags & XCOFF_LINK_LOADER_SYMBOL_BUILT));
  if (!path) {
    h->loader_index = -1;
    return true;
  }
  // Null names become empty strings because the search compares them with strcmp.
  long number = import_file_number(output, t, path, file ? file : "", member ? member : "");
  if (number < 0) return false;
  h->loader_index = number;
  return true;
}

bool xcoff_link_export_symbol(tarn_descriptor *output, tarn_link_info *info,
                              tarn_link_hash_entry *entry) {
  if (!is_xcoff_output(output)) return true;
  xcoff_link_hash_entry *h = xcoff_entry(entry);
  h->flags |= XCOFF_LINK_EXPORTED;
  const char *name = xcoff_entry_name(h);
  // When "foo" is exported and ".foo" is defined code of class XMC_PR, "foo" is taken as its
  // descriptor. The pairing lets build_loader_symbol make a descriptor if no input defines one.
  if (!(h->flags & XCOFF_LINK_DESCRIPTOR) && name[0] != '.') {
    std::string dotted = std::string(".") + name;
    xcoff_link_hash_entry *code =
        xcoff_entry(tarn_link_hash_lookup(info->hash, dotted.c_str(), false, false, false));
    if (code && code->storage_class == XMC_PR && xcoff_is_defined(code)) {
      h->flags |= XCOFF_LINK_DESCRIPTOR;
      h->descriptor = code;
      code->descriptor = h;
    }
  }
  // Exports are roots of the collection, so the symbol and its paired code are marked now. This
  // must happen before sizing sweeps the unmarked csects.
  if (!xcoff_mark_symbol(info, h)) return false;
  return !(h->flags & XCOFF_LINK_DESCRIPTOR) || !h->descriptor ||
         xcoff_mark_symbol(info, h->descriptor);
}

bool xcoff_link_count_reloc(tarn_descriptor *output, tarn_link_info *info, const char *name) {
  if (!is_xcoff_output(output)) return true;
  tarn_link_hash_entry *entry =
      tarn_link_hash_lookup_wrapped(output, info, name, false, false, false);
  if (!entry) {
    tarn_current_error_handler()(_("%s: no such symbol"), name);
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return false;
  }
  xcoff_link_hash_entry *h = xcoff_entry(entry);
  // The caller announces one loader relocation against this symbol, so each call adds one,
  // repeated names included. The symbol is marked as well, so that the target of the relocation
  // survives collection.
  h->flags |= XCOFF_LINK_REFERENCED | XCOFF_LINK_NEEDS_LOADER_RELOC;
  ++xcoff_hash_table(info)->loader_reloc_count;
  return xcoff_mark_symbol(info, h);
}

bool xcoff_link_record_assignment(tarn_descriptor *output, tarn_link_info *info, const char *name) {
  if (!is_xcoff_output(output)) return true;
  xcoff_link_hash_entry *h = xcoff_link_lookup(info, name, true);
  if (!h) return false;
  // Only the flag is set, not a value: the symbol counts as regularly defined before the script's
  // expression has been evaluated.
  h->flags |= XCOFF_LINK_DEFINED;
  return true;
}

bool xcoff_link_make_rtinit(tarn_descriptor *d, const char *init, const char *fini,
                            bool run_time_linking) {
  // Turns d into an object held in memory: it is opened for writing, the backend writes the object
  // into it, and it is then rewound and set to reading. The buffer comes from d's own pool and so
  // lives as long as d.
  auto *buffer = static_cast<tarn_memory_buffer *>(tarn_pool_zalloc(d, sizeof(tarn_memory_buffer)));
  if (!buffer) return false;
  d->stream = buffer;
  d->flags |= TARN_IN_MEMORY;
  d->direction = TARN_DIR_WRITE;
  d->format = TARN_FORMAT_OBJECT;
  d->link_next = nullptr;
  d->position = 0;
  if (!coff_backend(d).build_run_time_init(d, init, fini, run_time_linking)) return false;
  // The format goes back to unknown so that the finished object can be probed and read like any
  // other input.
  d->format = TARN_FORMAT_UNKNOWN;
  d->direction = TARN_DIR_READ;
  d->position = 0;
  return true;
}

// --- sizing ------------------------------------------------------------------------------

namespace {

// Shared by the steps of one sizing run. The result of the table walk is not looked at, so a
// failure inside it is carried out in the failed member. The symbol count serves both as the
// header's total and as the source of the next index.
struct sizing_state {
  bool failed = false;
  tarn_descriptor *output;
  tarn_link_info *info;
  bool export_defineds;
  long loader_symbol_count = 0;
  xcoff_loader_state strings{};
};

xcoff_link_hash_table *table_of(sizing_state &st) { return xcoff_hash_table(st.info); }

bool kept_or_no_collection(sizing_state &st, const xcoff_link_hash_entry *h) {
  return !table_of(st)->gc_done || (h->flags & XCOFF_LINK_KEPT);
}

// Looks for a shared member in the archive that h's definition came from; automatic export passes
// such symbols by. The symbol must be defined, since its section is read without a test.
bool defined_by_archive_with_shared_member(const xcoff_link_hash_entry *h) {
  tarn_section *s = h->root.u.defined.section;
  tarn_descriptor *owner = s ? s->owner : nullptr;
  tarn_descriptor *archive = owner ? owner->containing_archive : nullptr;
  if (!archive) return false;
  for (tarn_descriptor *m = archive->first_member; m; m = m->next_member)
    if (m->flags & TARN_DYNAMIC) return true;
  return false;
}

bool build_loader_symbol(sizing_state &st, xcoff_link_hash_entry *h);

// Defines h at the end of a linker-made section, which grows by size.
void define_at_end(xcoff_link_hash_entry *h, tarn_section *s, uint8_t smclass, uint32_t size) {
  h->root.kind = TARN_LINK_DEFINED;
  h->root.u.defined.section = s;
  // Read before the section grows: with 36 bytes present and a size of 12, h gets value 36 and the
  // section then ends at 48.
  h->root.u.defined.value = s->raw_size;
  h->storage_class = smclass;
  h->flags |= XCOFF_LINK_DEFINED;
  s->raw_size += size;
}

// Glue code for a call to an imported or shared function, and a TOC
// entry for the descriptor it loads.
bool make_glue(sizing_state &st, xcoff_link_hash_entry *h) {
  xcoff_link_hash_table *t = table_of(st);
  define_at_end(h, t->linkage_section, XMC_GL, coff_backend(st.output).glue_size);
  xcoff_link_hash_entry *d = h->descriptor;
  TARN_ASSERT(!xcoff_is_defined(d));
  d->flags |= XCOFF_LINK_KEPT;
  // Glue code that loads the same descriptor shares one TOC entry. A new entry holds an address
  // known only at load time, so it costs one relocation in the TOC section and one in ".loader".
  if (!d->toc_section) {
    unsigned width = xcoff_toc_entry_size(st.output);
    if (width == 0) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      st.failed = true;
      return false;
    }
    tarn_section *tc = t->toc_section;
    d->toc_section = tc;
    d->toc_offset = tc->raw_size;
    tc->raw_size += width;
    ++t->loader_reloc_count;
    ++tc->reloc_count;
    d->output_index = -2;
    d->flags |= XCOFF_LINK_HAS_TOC_ENTRY | XCOFF_LINK_NEEDS_LOADER_RELOC;
  }
  // Built at once, because the walk may have passed d before it was flagged as needing a loader
  // relocation. If the walk reaches d later, the built flag prevents a second loader symbol.
  return build_loader_symbol(st, d);
}

// Settles one symbol in a fixed order: complete its flags, make glue or a descriptor, give common
// storage a size, then decide on a loader symbol. The earlier steps can define the symbol, and the
// later tests depend on that.
bool build_loader_symbol(sizing_state &st, xcoff_link_hash_entry *h) {
  if (h->root.kind == TARN_LINK_WARNING) h = xcoff_entry(h->root.u.indirect.target);
  // The run-time-initialisation symbol already has its loader symbol from make_rtinit_symbol.
  if (h->root.kind == TARN_LINK_NEW || (h->flags & XCOFF_LINK_RUNTIME_INIT)) return true;
  xcoff_link_hash_table *t = table_of(st);
  const uint32_t regular = XCOFF_LINK_DEFINED | XCOFF_LINK_DEFINED_DYNAMIC;
  // Intake sets the defined flag for inputs of the output's own format. A definition that came
  // another way is given the flag here, unless its section belongs to a shared object.
  if (xcoff_is_defined(h) && (h->flags & XCOFF_LINK_REFERENCED) && !(h->flags & regular)) {
    tarn_section *s = h->root.u.defined.section;
    if (tarn_is_absolute_section(s) || !s->owner || !(s->owner->flags & TARN_DYNAMIC))
      h->flags |= XCOFF_LINK_DEFINED;
  }
  if (st.export_defineds && (h->flags & XCOFF_LINK_DEFINED) && xcoff_is_defined(h) &&
      xcoff_entry_name(h)[0] != '.' && !defined_by_archive_with_shared_member(h))
    h->flags |= XCOFF_LINK_EXPORTED;
  // Marking does not follow sections of other formats or those without an owner, so their symbols
  // would look collected. They are treated as kept.
  if (t->gc_done && xcoff_is_defined(h) && !(h->flags & XCOFF_LINK_KEPT)) {
    tarn_section *s = h->root.u.defined.section;
    if (!s->owner || s->owner->target != st.info->hash->creator) h->flags |= XCOFF_LINK_KEPT;
  }
  if ((h->flags & XCOFF_LINK_CALLED) && xcoff_is_undefined(h) && xcoff_entry_name(h)[0] == '.' &&
      h->descriptor &&
      ((h->descriptor->flags & XCOFF_LINK_DEFINED_DYNAMIC) ||
       ((h->descriptor->flags & XCOFF_LINK_IMPORTED) &&
        !(h->descriptor->flags & XCOFF_LINK_DEFINED))) &&
      kept_or_no_collection(st, h) && !make_glue(st, h))
    return false;
  if ((h->flags & XCOFF_LINK_EXPORTED) &&
      !(h->flags & (XCOFF_LINK_IMPORTED | XCOFF_LINK_DEFINED | XCOFF_LINK_DEFINED_DYNAMIC)) &&
      xcoff_is_undefined(h)) {
    // An exported descriptor that no input defines is made in ".ds" when its code is defined. It
    // takes two relocations, for the code address and the TOC address. Without such code the
    // export is dropped with a warning and the link goes on.
    if ((h->flags & XCOFF_LINK_DESCRIPTOR) && h->descriptor && xcoff_is_defined(h->descriptor)) {
      define_at_end(h, t->descriptor_section, XMC_DS,
                    coff_backend(st.output).function_descriptor_size);
      t->loader_reloc_count += 2;
      t->descriptor_section->reloc_count += 2;
    } else {
      tarn_current_error_handler()(_("warning: attempt to export undefined symbol `%s'"),
                                   xcoff_entry_name(h));
      return true;
    }
  }
  if (h->root.kind == TARN_LINK_COMMON && kept_or_no_collection(st, h)) {
    tarn_section *s = h->root.u.common.record->section;
    TARN_ASSERT(tarn_is_common_section(s));
    // Intake left the csect of an external common symbol at size 0. Only the csect that the
    // surviving entry points to gets storage, so one symbol seen in several inputs is allocated
    // once.
    if (s->raw_size == 0) s->raw_size = h->root.u.common.size;
  }
  // Exported symbols and the entry point get a loader symbol in any case. Others need one only
  // when a loader relocation refers to them and they are neither defined nor common.
  bool exported_or_entry = h->flags & (XCOFF_LINK_EXPORTED | XCOFF_LINK_ENTRY);
  if (!exported_or_entry && (!(h->flags & XCOFF_LINK_NEEDS_LOADER_RELOC) || defined_or_common(h)))
    return true;
  if (!kept_or_no_collection(st, h)) return true;
  if (h->flags & XCOFF_LINK_LOADER_SYMBOL_BUILT) return true;
  TARN_ASSERT(!h->loader_symbol);
  auto *ls =
      static_cast<xcoff_loader_symbol *>(tarn_pool_zalloc(st.output, sizeof(xcoff_loader_symbol)));
  if (!ls) {
    st.failed = true;
    return false;
  }
  // The import file number has to be copied out before loader_index is reused for the symbol's own
  // index.
  if (h->flags & XCOFF_LINK_IMPORTED) ls->import_file = uint32_t(h->loader_index);
  h->loader_symbol = ls;
  h->loader_index = st.loader_symbol_count + XCOFF_FIRST_LOADER_SYMBOL;
  ++st.loader_symbol_count;
  if (!coff_backend(st.output).store_loader_name(st.output, &st.strings, ls, xcoff_entry_name(h))) {
    st.failed = true;
    return false;
  }
  h->flags |= XCOFF_LINK_LOADER_SYMBOL_BUILT;
  return true;
}

bool build_loader_symbol_walk(tarn_link_hash_entry *entry, void *data) {
  auto &st = *static_cast<sizing_state *>(data);
  return build_loader_symbol(st, xcoff_entry(entry)) && !st.failed;
}

bool make_rtinit_symbol(sizing_state &st) {
  tarn_link_info *info = st.info;
  xcoff_link_hash_entry *h =
      xcoff_entry(tarn_link_hash_lookup(info->hash, "__rtinit", false, false, true));
  if (!h) {
    tarn_current_error_handler()(_("error: undefined symbol __rtinit"));
    return false;
  }
  // Marked ahead of the sweep, so that the initialisation object is kept even if nothing refers to
  // it.
  if (!xcoff_mark_symbol(info, h)) return false;
  h->flags |= XCOFF_LINK_RUNTIME_INIT | XCOFF_LINK_DEFINED;
  auto *ls =
      static_cast<xcoff_loader_symbol *>(tarn_pool_zalloc(st.output, sizeof(xcoff_loader_symbol)));
  if (!ls) return false;
  ls->section_number = 2;
  ls->type_byte = XTY_SD;
  ls->smclass = XMC_RW;
  h->loader_symbol = ls;
  // This symbol takes the first index, and the count starts at 1 for it. The function must
  // therefore run before the walk of the table hands out further indexes.
  h->loader_index = XCOFF_FIRST_LOADER_SYMBOL;
  st.loader_symbol_count = 1;
  if (!coff_backend(st.output).store_loader_name(st.output, &st.strings, ls, "__rtinit"))
    return false;
  h->flags |= XCOFF_LINK_KEPT;
  h->root.kind = TARN_LINK_DEFINED;
  h->root.u.defined.value = 0;
  return true;
}

bool names_existing(tarn_link_info *info, const char *name) {
  return name && tarn_link_hash_lookup(info->hash, name, false, false, true);
}

// The header, the import-file table and the strings; the symbols and
// relocations between them are written by the final link.
bool lay_out_loader(sizing_state &st, const char *library_path) {
  xcoff_link_hash_table *t = table_of(st);
  const xcoff_backend &backend = coff_backend(st.output);
  std::string imports;
  auto add = [&](const char *s) {
    imports += s ? s : "";
    imports += '\0';
  };
  // Each entry of the import table is three strings with their terminators. Entry 0 is the library
  // path and two empty strings, so "/usr/lib" gives 8 + 1 + 1 + 1 = 11 bytes. That entry is why
  // import_count starts at 1.
  add(library_path);
  add("");
  add("");
  uint32_t import_count = 1;
  for (xcoff_import_file *f = t->imports; f; f = f->next, ++import_count) {
    add(f->path);
    add(f->file);
    add(f->member);
  }
  xcoff_loader_header &h = t->loader_header;
  h = {};
  h.version = backend.loader_version;
  h.symbol_count = uint32_t(st.loader_symbol_count);
  h.reloc_count = t->loader_reloc_count;
  h.import_table_length = uint32_t(imports.size());
  h.import_file_count = import_count;
  // Summed in 64 bits so that the limit below can be tested before narrowing. For example, a
  // 32-byte header, 2 symbols of 24 bytes and 3 relocations of 12 put the import table at 32 + 48
  // + 36 = 116.
  uint64_t offset = backend.loader_header_size +
                    uint64_t(h.symbol_count) * backend.loader_symbol_size +
                    uint64_t(h.reloc_count) * backend.loader_reloc_size;
  h.string_table_length = uint32_t(st.strings.strings_used);
  uint64_t size = offset + imports.size() + st.strings.strings_used;
  if (size > 0xffffffffu) {
    tarn_record_error(TARN_ERR_TOO_BIG);
    return false;
  }
  h.import_table_offset = uint32_t(offset);
  // A link without long names has no string table, which the header shows by offset 0.
  h.string_table_offset = h.string_table_length ? uint32_t(offset + imports.size()) : 0;
  tarn_section *loader = t->loader_section;
  // Cleared memory: the gap between the header and the import table stays zero until the final
  // link writes the symbols and relocations there.
  auto *contents = static_cast<uint8_t *>(tarn_pool_zalloc(st.output, size));
  if (!contents) return false;
  backend.encode_loader_header(st.output, &h, contents);
  memcpy(contents + offset, imports.data(), imports.size());
  if (st.strings.strings_used)
    memcpy(contents + offset + imports.size(), st.strings.strings, st.strings.strings_used);
  TARN_ASSERT(offset + imports.size() + h.string_table_length == size);
  loader->contents = contents;
  loader->raw_size = uint32_t(size);
  loader->flags |= TARN_SEC_IN_MEMORY | TARN_SEC_HAS_CONTENTS;
  t->loader_sized = true;
  return true;
}

bool allocate_made_contents(sizing_state &st) {
  xcoff_link_hash_table *t = table_of(st);
  // Must follow the walk, which is what makes these sections grow. Sections that stayed empty get
  // no buffer.
  for (tarn_section *s : {t->linkage_section, t->toc_section, t->descriptor_section}) {
    if (!s || s->raw_size == 0) continue;
    s->contents = static_cast<uint8_t *>(tarn_pool_zalloc(st.output, s->raw_size));
    if (!s->contents) return false;
  }
  return true;
}

}  // namespace

// Names of debugging symbols that stay go into the output's ".debug"; each
// input records the index of each such name.
bool xcoff_collect_debug_strings(tarn_link_info *info) {
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  t->debug_collected = true;
  bool drop = info->strip == TARN_STRIP_ALL || info->strip == TARN_STRIP_DEBUGGER ||
              info->discard == TARN_DISCARD_ALL;
  for (tarn_descriptor *in = info->input_list; in; in = in->link_next) {
    if (in->target != info->hash->creator) continue;
    tarn_section *debug = tarn_find_section(in, ".debug");
    // The link's own ".debug" section also hangs on an input and is the destination here, so it
    // must not be taken for a source.
    if (!debug || debug == t->debug_section || debug->raw_size == 0 ||
        !(debug->flags & TARN_SEC_HAS_CONTENTS))
      continue;
    if (drop) {
      debug->raw_size = 0;
      continue;
    }
    xcoff_object_record *r = xcoff_record(in);
    if (!xcoff_contents_in_file(in, debug) || !coff_load_raw_symbols(in)) return false;
    r->debug_indices =
        static_cast<long *>(tarn_pool_alloc(in, uint64_t(r->entry_count) * sizeof(long) + 1));
    if (!r->debug_indices) return false;
    // -1 means that the entry has no name in the output's ".debug".
    for (uint32_t e = 0; e < r->entry_count; ++e) r->debug_indices[e] = -1;
    std::string contents(debug->raw_size, '\0');
    if (!tarn_read_section_contents(in, debug, contents.data(), 0, debug->raw_size)) return false;
    // A terminator is added so that a last name without one still ends inside the copy.
    contents += '\0';
    const xcoff_backend &backend = coff_backend(in);
    for (uint32_t e = 0; e < r->entry_count;) {
      coff_syment s{};
      backend.decode_symbol(in, r->raw_symbols + size_t(e) * backend.symbol_size, &s);
      // The auxiliary entries must fit in what is left of the table: with 10 entries, a symbol at
      // entry 8 may have one but not two.
      if (s.aux_count >= r->entry_count - e) {
        tarn_record_error(TARN_ERR_WRONG_FORMAT);
        return false;
      }
      tarn_section *csect = r->csects ? r->csects[e] : nullptr;
      // Names of collected csects are left out. The test needs the marks and gc_done, so this step
      // comes after the sweep.
      bool kept = csect && (tarn_is_absolute_section(csect) || !t->gc_done ||
                            (csect->flags & TARN_SEC_XCOFF_GC_MARK));
      if (s.name.ref.zeroes == 0 && backend.name_in_debug(in, &s) && kept &&
          s.name.ref.offset < debug->raw_size) {
        uint32_t index = _tarn_string_table_add(t->debug_strings,
                                                contents.c_str() + s.name.ref.offset, true, true);
        if (index == uint32_t(-1)) return false;
        r->debug_indices[e] = long(index);
      }
      e += 1 + s.aux_count;
    }
    // The names now live in the merged table, so the input's section must add nothing of its own.
    // The saved indexes remain after the raw tables are released.
    debug->raw_size = 0;
    coff_release_raw_tables(in);
  }
  // Taken after the last input, when the merged table has its final size.
  if (info->strip != TARN_STRIP_ALL && t->debug_section)
    t->debug_section->raw_size = _tarn_string_table_size(t->debug_strings);
  return true;
}

bool xcoff_size_loader_sections(tarn_descriptor *output, tarn_link_info *info,
                                const char *library_path, const char *entry, uint32_t file_align,
                                uint32_t max_stack, uint32_t max_data, bool gc,
                                uint16_t module_type, bool text_read_only, bool export_defineds,
                                tarn_section **special_sections, bool run_time_linking) {
  if (!is_xcoff_output(output)) {
    for (int i = 0; i < 6; ++i) special_sections[i] = nullptr;
    return true;
  }
  xcoff_link_hash_table *t = xcoff_hash_table(info);
  xcoff_object_record *r = xcoff_record(output);
  r->max_stack = max_stack;
  r->max_data = max_data;
  r->module_type = module_type;
  t->file_align = file_align;
  t->text_read_only = text_read_only;

  sizing_state st;
  st.output = output;
  st.info = info;
  st.export_defineds = export_defineds;
  // Frees the loader string buffer on each way out. lay_out_loader copies the strings into the
  // section, so nothing points into the buffer afterwards.
  struct strings_guard {
    xcoff_loader_state *s;
    ~strings_guard() { free(s->strings); }
  } guard{&st.strings};

  xcoff_link_hash_entry *entry_symbol =
      entry ? xcoff_entry(tarn_link_hash_lookup(info->hash, entry, false, false, true)) : nullptr;
  if (entry_symbol) entry_symbol->flags |= XCOFF_LINK_ENTRY;
  // The init and fini names of the link information count only when the
  // link has such a symbol: their defaults name functions of ELF.
  if ((names_existing(info, info->init_function) || names_existing(info, info->fini_function) ||
       run_time_linking) &&
      !make_rtinit_symbol(st))
    return false;

  // Collection needs a defined entry point to start from and is not done for relocatable output.
  // Exports, counted relocations and the initialisation symbol have been marked before this point
  // and act as further roots.
  if (!info->relocatable && gc && entry_symbol && xcoff_is_defined(entry_symbol)) {
    if (!xcoff_mark_symbol(info, entry_symbol)) return false;
    xcoff_sweep_sections(info);
    t->gc_done = true;
  } else {
    t->gc_done = false;
    if (!mark_every_section(info)) return false;
  }
  for (int i = 0; i < 6; ++i) {
    tarn_section *s = t->special_sections[i];
    // A special section that was swept is reported as null, so the caller does not define a symbol
    // on an emptied csect.
    special_sections[i] = s && t->gc_done && !(s->flags & TARN_SEC_XCOFF_GC_MARK) ? nullptr : s;
  }
  if (!info->input_list) return true;
  tarn_link_hash_walk(info->hash, build_loader_symbol_walk, &st);
  if (st.failed) return false;
  // Intake makes the loader section with the first input of the output's own format. Without such
  // an input there is nothing to lay out.
  if (!t->loader_section) return true;
  return lay_out_loader(st, library_path) && allocate_made_contents(st) &&
         xcoff_collect_debug_strings(info);
}
