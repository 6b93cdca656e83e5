// The ELF final link: once the linker has placed every input section and
// turned its plan into link orders, the output's relocations are counted
// and the file laid out; the local symbols of each input are written and
// its sections relocated through the back end and written; the globals go
// to `.symtab`, `.dynsym`, `.hash` and `.gnu.version`; the relocations of
// a relocatable output get their symbols' final indices; and the dynamic
// sections, groups, merged stabs strings and `.eh_frame_hdr` are written.
// The output is closed (and its headers written) by the linker.
#include "tarn/elf-final-link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-eh-frame.h"
#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf-write.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/hash.h"
#include "tarn/linker.h"
#include "tarn/merge.h"
#include "tarn/section.h"
#include "tarn/stabs.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

// Dynamic tags the final link fills in.
namespace {

constexpr int32_t DT_HASH = 4;
constexpr int32_t DT_STRTAB = 5;
constexpr int32_t DT_SYMTAB = 6;
constexpr int32_t DT_RELA = 7;
constexpr int32_t DT_RELASZ = 8;
constexpr int32_t DT_INIT = 12;
constexpr int32_t DT_FINI = 13;
constexpr int32_t DT_REL = 17;
constexpr int32_t DT_RELSZ = 18;
constexpr int32_t DT_INIT_ARRAY = 25;
constexpr int32_t DT_FINI_ARRAY = 26;
constexpr int32_t DT_INIT_ARRAYSZ = 27;
constexpr int32_t DT_FINI_ARRAYSZ = 28;
constexpr int32_t DT_PREINIT_ARRAY = 32;
constexpr int32_t DT_PREINIT_ARRAYSZ = 33;
constexpr int32_t DT_VERSYM = 0x6ffffff0;
constexpr int32_t DT_RELACOUNT = 0x6ffffff9;
constexpr int32_t DT_RELCOUNT = 0x6ffffffa;
constexpr int32_t DT_VERDEF = 0x6ffffffc;
constexpr int32_t DT_VERNEED = 0x6ffffffe;

// The entries whose value is an output section's address or size.
struct section_tag {
  int32_t tag;
  const char *section;
  // True makes the entry take the section's raw_size, false its vma.
  bool size;
};
// clang-format off
constexpr section_tag SECTION_TAGS[] = {
    {DT_HASH,            ".hash",           false},
    {DT_STRTAB,          ".dynstr",         false},
    {DT_SYMTAB,          ".dynsym",         false},
    {DT_VERSYM,          ".gnu.version",    false},
    {DT_VERDEF,          ".gnu.version_d",  false},
    {DT_VERNEED,         ".gnu.version_r",  false},
    {DT_PREINIT_ARRAY,   ".preinit_array",  false},
    {DT_INIT_ARRAY,      ".init_array",     false},
    {DT_FINI_ARRAY,      ".fini_array",     false},
    {DT_PREINIT_ARRAYSZ, ".preinit_array",  true},
    {DT_INIT_ARRAYSZ,    ".init_array",     true},
    {DT_FINI_ARRAYSZ,    ".fini_array",     true},
};
// clang-format on

constexpr unsigned SYMBOL_BUFFER_ENTRIES = 20;

// The cast holds only for an ELF table; tarn_elf32_final_link checks table_kind before it makes a
// final_link.
tarn_elf_link_hash_table *elf_table(tarn_link_info *info) {
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
}

// An ELF object of another class than the output fails this test and goes through the default link
// order instead. The private data is tested first because the file header is reached through the
// ELF object record.
bool is_elf_input(const tarn_descriptor *d, const tarn_descriptor *output) {
  return d && d->target->flavour == TARN_FLAVOUR_ELF && d->private_data &&
         d->format == TARN_FORMAT_OBJECT &&
         tarn_elf_object_of(d)->file_header.ident[EI_CLASS] ==
             tarn_elf_backend_of(output)->size_info->elf_class;
}

// A cooked size of 0 counts as not set: raw 100 with cooked 80 gives 80, raw 100 with cooked 0
// gives 100.
uint32_t input_size(const tarn_section *s) { return s->cooked_size ? s->cooked_size : s->raw_size; }

// Without a keep table no name is kept, so TARN_STRIP_SOME then drops every local it is asked
// about.
bool is_kept(const tarn_link_info *info, const char *name) {
  return info->keep_hash && tarn_hash_lookup(info->keep_hash, name, false, false);
}

// The symbols of an input that the final link treats as locals: all of a
// table that does not keep its locals first.
uint32_t local_symbol_count(tarn_descriptor *input) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  // In a split table `info` is the index of the first non-local symbol and so the number of
  // locals, null symbol included. In an unsplit one a size of 160 bytes at 16 per symbol gives 10,
  // globals among them.
  return o->symtab_not_split ? o->symtab_header.size / ELF32_SYMBOL_SIZE : o->symtab_header.info;
}

// The largest needs of one input, which size the scratch buffers.
struct input_needs {
  uint32_t contents = 0;
  uint32_t locals = 0;
  // Grows only for inputs that have an extended-index table, so the index buffer is not made when
  // there is none.
  uint32_t shndx_locals = 0;
  uint32_t external_relocs = 0;
  uint32_t relocs = 0;
  bool merged = false;
};

}  // namespace

// A discarded section is one mapped to the absolute output section. Merged and symbols-only
// sections can be mapped there too without being lost, so their kind exempts them. Null and the
// standard sections are not discarded.
bool elf_link_section_is_discarded(const tarn_section *s) {
  if (!s || tarn_is_standard_section(s)) return false;
  int kind = tarn_elf_section_info_kind(s);
  return s->output_section == &tarn_absolute_section && kind != ELF_INFO_MERGED &&
         kind != ELF_INFO_SYMBOLS_ONLY;
}

bool elf_link_is_shared_object(const tarn_descriptor *d) {
  return d && (d->flags & TARN_DYNAMIC) != 0;
}

// Returns the entry at the end of the chain of indirect and warning entries, or null for null. The
// chain must end, since nothing here stops a cycle.
tarn_elf_link_hash_entry *elf_link_follow(tarn_elf_link_hash_entry *h) {
  while (h && (h->root.kind == TARN_LINK_INDIRECT || h->root.kind == TARN_LINK_WARNING))
    h = reinterpret_cast<tarn_elf_link_hash_entry *>(h->root.u.indirect.target);
  return h;
}

// Slots above the reserved range are moved down by ELF_RESERVED_SLOTS to give the section number
// used in the file; lower slots are their own number.
uint32_t elf_link_file_section_index(uint32_t slot) {
  return slot > SHN_HIRESERVE ? slot - ELF_RESERVED_SLOTS : slot;
}

// Hash walk callback: moves a definition inside a merged section to the place its bytes have after
// merging. It returns true on every path, so the walk reaches the whole table.
bool elf_link_fix_merged_symbol_value(tarn_link_hash_entry *entry, void *data) {
  auto *output = static_cast<tarn_descriptor *>(data);
  if (entry->kind != TARN_LINK_DEFINED && entry->kind != TARN_LINK_DEFINED_WEAK) return true;
  tarn_section *section = entry->u.defined.section;
  if (!section || tarn_is_standard_section(section) ||
      tarn_elf_section_info_kind(section) != ELF_INFO_MERGED)
    return true;
  // The call gets the address of `section` and may point it at another section, so value and
  // section are stored back as a pair; a new value with the old section would name a wrong
  // address.
  entry->u.defined.value = _tarn_merged_section_offset(
      output, &section, tarn_elf_section_of(section)->info, entry->u.defined.value, 0);
  entry->u.defined.section = section;
  return true;
}

namespace {

// One run of tarn_elf32_final_link. Its steps follow the order in which the
// output is written; every buffer it makes is freed by release().
class final_link {
 public:
  final_link(tarn_descriptor *output, tarn_link_info *info)
      : output_(output), info_(info), table_(elf_table(info)), be_(tarn_elf_backend_of(output)) {
    state_.info = info;
    state_.output = output;
  }
  // A copy would own the same buffers, and two destructors would free them twice.
  final_link(const final_link &) = delete;
  final_link &operator=(const final_link &) = delete;
  // run() returns early from many places; freeing here covers all of them.
  ~final_link() { release(); }

  bool run();
  // Called from write_link_orders, at most once per input in a run.
  bool elf_link_relocate_input_object(tarn_descriptor *input);

 private:
  bool count_relocations();
  void name_group_members();
  bool size_reloc_headers();
  void start_symtab();
  bool allocate_symbol_buffers();
  bool write_section_symbols();
  bool allocate_scratch_buffers();
  bool record_tls_segment();
  bool write_link_orders();
  bool walk_globals(bool local_pass);
  void write_dynamic_locals();
  bool write_back_end_symbols();
  bool write_symtab_tail();
  void renumber_relocations();
  bool patch_dynamic_section(unsigned relative, tarn_section *sorted);
  bool write_dynamic_object_sections();
  bool write_local_signatures();
  bool write_groups_and_tables();
  void release();

  // Per input.
  bool read_local_symbols(tarn_descriptor *input, uint32_t count);
  bool is_local_written(tarn_descriptor *input, uint32_t index);
  bool write_local_symbol(tarn_descriptor *input, uint32_t index);
  bool check_discarded_targets(tarn_descriptor *input, tarn_section *section,
                               tarn_elf_internal_reloc *relocs, unsigned count);
  bool emit_relocations(tarn_descriptor *input, tarn_section *section,
                        tarn_elf_internal_reloc *relocs);
  bool write_input_section(tarn_section *section, uint8_t *contents);

  tarn_descriptor *output_;
  tarn_link_info *info_;
  tarn_elf_link_hash_table *table_;
  const tarn_elf_backend *be_;
  // Starts zeroed, so release() can free pointers whose buffers were never made.
  elf_link_output_state state_{};
  // Whether input relocations are copied to the output: in relocatable links, on request, or when
  // the back end has its own emitting hook. It decides the counting, the need for a symbol table
  // and the copying.
  bool emit_relocs_ = false;
  // Filled by count_relocations, then read when the buffers are made and again as a bound when an
  // input is read into them.
  input_needs needs_;
  // Of the input being relocated.
  uint32_t local_count_ = 0;
  // The symbol index that entry 0 of the input's symbol_entries stands for: local_count_ in a
  // split table, 0 in an unsplit one, whose entries cover the whole table.
  uint32_t external_offset_ = 0;
  // Of a relocatable link: the group sections whose signature no global
  // names, and the index of the local symbol written for each.
  std::vector<std::pair<tarn_section *, uint32_t>> local_signatures_;
};

// Stops at the first step that fails. The order is binding: relocations are counted before the
// layout, buffers are sized from the counts, symbols are all flushed before the string table is
// placed behind them, and relocations are renumbered once the globals have their indices.
bool final_link::run() {
  tarn_elf_object_record *o = tarn_elf_object_of(output_);
  if (info_->shared) output_->flags |= TARN_DYNAMIC;
  emit_relocs_ = info_->relocatable || info_->emit_relocs || be_->emit_relocs != nullptr;

  // The symbol strings, the dynamic tables and the first TLS section.
  state_.symbol_strings = _tarn_string_table_create();
  if (!state_.symbol_strings) return false;
  // The empty name must land at offset 0, which in ELF means a symbol without a name; any other
  // answer, a failure included, ends the link.
  if (_tarn_string_table_add(state_.symbol_strings, "", true, false) != 0) return false;
  tarn_descriptor *dynamic_object = table_->dynamic_object;
  if (table_->dynamic_sections_created && dynamic_object) {
    state_.dynsym = tarn_find_section(dynamic_object, ".dynsym");
    state_.hash = tarn_find_section(dynamic_object, ".hash");
    // Both sections are required once the dynamic sections exist; `.gnu.version` is optional, and
    // its pointer may stay null.
    ELFLINK_ASSERT(state_.dynsym && state_.hash);
    state_.versym = tarn_find_section(dynamic_object, ".gnu.version");
  }
  for (tarn_section *s = output_->sections; s; s = s->next)
    if ((s->flags & TARN_SEC_THREAD_LOCAL) && (s->flags & TARN_SEC_ALLOC)) {
      // This section starts the thread-local segment, and its address is subtracted from the
      // values of thread-local symbols.
      state_.first_tls_section = s;
      break;
    }

  if (!count_relocations()) return false;
  name_group_members();
  // Globals are moved before anything reads their values. Locals get the same treatment input by
  // input in elf_link_relocate_input_object. The walk is saved when no linked section is
  // mergeable.
  if (!info_->relocatable && needs_.merged)
    tarn_link_hash_walk(info_->hash, elf_link_fix_merged_symbol_value, output_);

  // A symbol table is laid out unless nothing will be written to it;
  // relocations that are emitted need one even when all symbols are
  // stripped.
  bool no_symbols = info_->strip == TARN_STRIP_ALL && !emit_relocs_;
  // Here the count only tells the layout whether there will be symbols. start_symtab sets it back
  // to 0, and from then on it is the index of the next symbol.
  output_->symbol_count = no_symbols ? 0 : 1;
  ELFLINK_ASSERT(!output_->output_begun);
  if (!_tarn_elf_compute_file_positions(output_, info_)) return false;

  if (!size_reloc_headers()) return false;
  start_symtab();
  if (!allocate_symbol_buffers()) return false;
  if (!no_symbols && !write_section_symbols()) return false;
  if (!allocate_scratch_buffers()) return false;
  if (!record_tls_segment()) return false;

  // Inputs and link orders, then the globals: those made local first.
  if (!write_link_orders()) return false;
  if (!walk_globals(true)) return false;
  if (!no_symbols && !write_local_signatures()) return false;
  // Taken between the two global passes, because the header's info is the index of the first
  // symbol after the local part. With 30 symbols written so far, numbered 0 to 29, it becomes 30.
  o->symtab_header.info = uint32_t(output_->symbol_count);
  if (table_->dynamic_sections_created && state_.dynsym &&
      state_.dynsym->output_section != &tarn_absolute_section)
    write_dynamic_locals();
  if (!walk_globals(false)) return false;
  if (!write_back_end_symbols()) return false;

  if (!write_symtab_tail()) return false;

  // Needs the indices that the global passes gave, and the reloc_entries arrays, which release()
  // frees later.
  renumber_relocations();
  unsigned relative = 0;
  tarn_section *sorted = nullptr;
  // The count stays 0 when relocations are not combined, and patch_dynamic_section then leaves the
  // null entries alone.
  if (table_->dynamic_sections_created && info_->combreloc && dynamic_object)
    relative = elf_link_order_dynamic_relocs(output_, info_, &sorted);
  if (table_->dynamic_sections_created && dynamic_object &&
      !patch_dynamic_section(relative, sorted))
    return false;

  // The entries patched above are still only in memory; this step writes them out. It depends on
  // the dynamic object alone, not on whether the dynamic sections were created.
  if (dynamic_object && !write_dynamic_object_sections()) return false;
  return write_groups_and_tables();
}

// An output section of a relocatable link that holds members of one group
// alone is a member of that group: the flag tells the next link to drop it
// with the group. One that holds anything else is no member. Sections
// without contents have no link orders: the inputs are asked.
void final_link::name_group_members() {
  if (!info_->relocatable) return;
  // A marker that the second loop recognises by its address, not by its text.
  constexpr const char *mixed = "";
  std::unordered_map<const tarn_section *, const char *> groups;
  for (tarn_descriptor *d = info_->input_list; d; d = d->link_next)
    for (tarn_section *s = d->sections; s; s = s->next) {
      tarn_section *out = s->output_section;
      // Passes over input sections without an output section, those mapped to a section the output
      // does not own, such as the absolute one, and those that go into a group section itself.
      if (!out || out->owner != output_ || (out->flags & TARN_SEC_GROUP)) continue;
      const char *key = tarn_section_group_key(s);
      // emplace leaves an entry that is already there unchanged, so the first input sets the key
      // and later ones can only confirm or spoil it. Inputs of groups "f" and "f" leave "f"; "f"
      // and "g", or "f" and an input of no group, leave the marker, whichever comes first.
      auto [at, first] = groups.emplace(out, key ? key : mixed);
      if (!first && (!key || strcmp(at->second, key) != 0)) at->second = mixed;
    }
  for (tarn_section *out = output_->sections; out; out = out->next) {
    auto found = groups.find(out);
    if (found == groups.end() || found->second == mixed) continue;
    // Data or relocations that the linker itself places in the section belong to no group and
    // disqualify it. A section without link orders passes on the strength of its inputs.
    bool only_inputs = true;
    for (tarn_link_order *p = out->first_link_order; p; p = p->next)
      if (p->kind != TARN_LINK_ORDER_INDIRECT) only_inputs = false;
    // Stores the key pointer itself, so the string must live as long as the output's section
    // record.
    if (only_inputs) tarn_elf_section_of(out)->group.name = found->second;
  }
}

// The relocations each output section will hold, by form, and the
// largest input, which sizes the buffers.
bool final_link::count_relocations() {
  // Totals are built per output section, split into reloc_count for the section's own form and
  // reloc_count2 for the other one. The same pass marks the linked input sections and collects
  // needs_.
  for (tarn_section *out = output_->sections; out; out = out->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(out);
    out->reloc_count = 0;
    record->reloc_count = record->reloc_count2 = 0;
    // The form the output section prefers; relocations that come from link orders are counted in
    // it.
    unsigned form = (out->format_bits & TARN_SEC_FORMAT_RELA) ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
    for (tarn_link_order *p = out->first_link_order; p; p = p->next) {
      if (p->kind == TARN_LINK_ORDER_SECTION_RELOC || p->kind == TARN_LINK_ORDER_SYMBOL_RELOC) {
        ++out->reloc_count;
        ++record->reloc_count;
        continue;
      }
      if (p->kind != TARN_LINK_ORDER_INDIRECT) continue;
      tarn_section *s = p->u.indirect.section;
      tarn_descriptor *input = s->owner;
      // is_local_written and elf_link_relocate_input_object read this mark to tell which sections
      // reached the output, so this pass must come before any input is written.
      s->state |= TARN_SEC_STATE_LINKED;
      if (s->flags & TARN_SEC_MERGE) needs_.merged = true;
      bool elf = is_elf_input(input, output_);
      tarn_elf_section_record *in = elf ? tarn_elf_section_of(s) : nullptr;

      unsigned count = 0;
      // When everything is copied the input's own count is right. Otherwise only the back end's
      // hook can say how many relocations will stay, and it has to see them.
      if (emit_relocs_) {
        count = s->reloc_count;
      } else if (be_->count_relocs && elf && (s->flags & TARN_SEC_RELOC) && s->reloc_count) {
        // The scratch buffers do not exist yet, hence the null pointers; the relocations are
        // released as soon as the hook has counted them.
        tarn_elf_internal_reloc *relocs =
            tarn_elf32_load_internal_relocs(input, s, nullptr, nullptr, info_->keep_memory);
        if (!relocs) return false;
        count = be_->count_relocs(s, relocs);
        tarn_elf32_release_internal_relocs(s, relocs, nullptr);
      }

      // Takes the larger of both sizes: contents are read at raw size, while an edited section may
      // have a different cooked one.
      needs_.contents = std::max({needs_.contents, s->raw_size, s->cooked_size});
      // Shared objects are left out because their symbols and relocations are never read by this
      // link step; they would only inflate the buffers.
      if (elf && !elf_link_is_shared_object(input)) {
        uint32_t locals = local_symbol_count(input);
        needs_.locals = std::max(needs_.locals, locals);
        if (tarn_elf_object_of(input)->symtab_shndx_header.size != 0)
          needs_.shndx_locals = std::max(needs_.shndx_locals, locals);
        if ((s->flags & TARN_SEC_RELOC) && s->reloc_count) {
          uint32_t external =
              in->reloc_header.size + (in->reloc_header2 ? in->reloc_header2->size : 0);
          needs_.external_relocs = std::max(needs_.external_relocs, external);
          needs_.relocs = std::max(needs_.relocs, s->reloc_count);
        }
      }
      if (count == 0) continue;

      out->reloc_count += count;
      // A foreign input has no ELF relocation headers to tell the form by, so its relocations
      // count in the output section's own.
      if (!in) {
        record->reloc_count += count;
        continue;
      }
      tarn_elf_section_header *first = &in->reloc_header;
      ELFLINK_ASSERT(first->entsize == ELF32_REL_SIZE || first->entsize == ELF32_RELA_SIZE);
      // With a RELA output section, whose entries have 12 bytes, 5 relocations from an 8-byte REL
      // header go to reloc_count2.
      bool same_form = first->entsize == form;
      (same_form ? record->reloc_count : record->reloc_count2) += count;
      if (tarn_elf_section_header *second = in->reloc_header2) {
        // The two headers of one input section must differ in form, since the split below moves
        // the second one's share to the other counter.
        ELFLINK_ASSERT(second->entsize != first->entsize &&
                       (second->entsize == ELF32_REL_SIZE || second->entsize == ELF32_RELA_SIZE));
        ELFLINK_ASSERT(be_->count_relocs == nullptr);
        // All relocations were first counted in the first header's form. With 10 in total and a
        // second header of 24 bytes at 8 each, 3 are moved across, leaving 7 and 3.
        unsigned moved = second->entsize ? second->size / second->entsize : 0;
        unsigned &from = same_form ? record->reloc_count : record->reloc_count2;
        unsigned &to = same_form ? record->reloc_count2 : record->reloc_count;
        // Keeps the unsigned subtraction from wrapping when the header claims more entries than
        // were counted.
        moved = std::min(moved, from);
        from -= moved;
        to += moved;
      }
    }
    // The flag is decided afresh from the total, since size_reloc_headers and renumber_relocations
    // go by it alone.
    if (out->reloc_count)
      out->flags |= TARN_SEC_RELOC;
    else
      out->flags &= ~TARN_SEC_RELOC;
    // An unloaded section has no address unless one was given. Its vma is later added to symbol
    // values and relocation offsets, which therefore stay offsets into the section.
    if (!(out->flags & TARN_SEC_ALLOC) && !(out->state & TARN_SEC_STATE_ADDRESS_GIVEN))
      out->vma = 0;
  }
  return true;
}

// Relocation headers get their memory; the counts restart for the copy.
bool final_link::size_reloc_headers() {
  for (tarn_section *out = output_->sections; out; out = out->next) {
    if (!(out->flags & TARN_SEC_RELOC)) continue;
    tarn_elf_section_record *record = tarn_elf_section_of(out);
    // Sizing has to come before the second loop clears the counts.
    if (!elf_link_size_reloc_header(output_, &record->reloc_header, out)) return false;
    if (record->reloc_header2 && !elf_link_size_reloc_header(output_, record->reloc_header2, out))
      return false;
  }
  // From here on the two counts say how many relocations have been written; emit_relocations adds
  // them up to find the next free slot of reloc_entries.
  for (tarn_section *out = output_->sections; out; out = out->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(out);
    record->reloc_count = record->reloc_count2 = 0;
  }
  return _tarn_elf_place_reloc_sections(output_);
}

// `.symtab` starts empty after the relocation sections and grows
// as the symbol buffer is flushed.
void final_link::start_symtab() {
  tarn_elf_object_record *o = tarn_elf_object_of(output_);
  output_->symbol_count = 0;
  tarn_elf_section_header &symtab = o->symtab_header;
  symtab.type = SHT_SYMTAB;
  symtab.entsize = ELF32_SYMBOL_SIZE;
  symtab.addralign = be_->size_info->file_alignment;
  symtab.size = 0;
  // The returned position is dropped because the size is still 0; write_symtab_tail works out the
  // end from offset and size once the table is complete.
  _tarn_elf_place_section_header(&symtab, o->next_file_position, true);
}

bool final_link::allocate_symbol_buffers() {
  tarn_elf_object_record *o = tarn_elf_object_of(output_);
  unsigned capacity = SYMBOL_BUFFER_ENTRIES;
  // With memory to spare the buffer takes all locals of the largest input at once; otherwise it
  // holds 20 symbols and is flushed more often.
  if (info_->keep_memory && needs_.locals >= SYMBOL_BUFFER_ENTRIES) capacity = needs_.locals;
  state_.symbol_buffer_capacity = capacity;
  state_.symbol_buffer =
      static_cast<unsigned char *>(tarn_checked_malloc(size_t(capacity) * ELF32_SYMBOL_SIZE));
  if (!state_.symbol_buffer) return false;
  // The layout made an extended-index table when sections are numbered
  // past the reserved range.
  if (o->symtab_shndx_index != 0) {
    // Computed in 64 bits so that the sum cannot wrap. 70000 slots and 500 locals give 70000 +
    // 1000 + 1000 = 72000 words, or 288000 bytes.
    uint64_t words = uint64_t(o->section_slot_count) + 2 * uint64_t(needs_.locals) + 1000;
    // The bound keeps the size in bytes, four per word, below 2 GiB.
    if (words > UINT32_MAX / 8) {
      tarn_record_error(TARN_ERR_NO_MEMORY);
      return false;
    }
    state_.shndx_buffer_capacity = unsigned(words);
    // Zeroed because the extended table holds 0 for a symbol whose section number fits in the
    // symbol itself.
    state_.shndx_buffer = static_cast<unsigned char *>(tarn_checked_zalloc(size_t(words) * 4));
    if (!state_.shndx_buffer) return false;
  }
  return true;
}

// The null symbol and one section symbol per section index.
bool final_link::write_section_symbols() {
  tarn_elf_object_record *o = tarn_elf_object_of(output_);
  tarn_elf_internal_symbol null_symbol{};
  // ELF reserves index 0 for this symbol, so it has to be the first one out.
  if (!elf_link_emit_symbol(&state_, nullptr, &null_symbol, &tarn_undefined_section)) return false;
  // The step function is used instead of an increment because the slot numbering has a reserved
  // range.
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    // A header may have no section behind it; it still gets its symbol, with value 0.
    tarn_section *s = o->section_headers[i]->section;
    tarn_elf_internal_symbol sym{};
    // Symbol values are relative to the section in a relocatable output and addresses in a final
    // one.
    sym.value = info_->relocatable || !s ? 0 : s->vma;
    sym.info = elf_symbol_info(STB_LOCAL, STT_SECTION);
    sym.shndx = i;
    // The count before the symbol is emitted is the index it will get. emit_relocations reads it
    // for relocations against section symbols, and it cannot be 0, since the null symbol took
    // that.
    if (s) s->output_index = output_->symbol_count;
    if (!elf_link_emit_symbol(&state_, nullptr, &sym, s)) return false;
  }
  return true;
}

// Buffers for the largest input, made once.
bool final_link::allocate_scratch_buffers() {
  // A back end that states 0 is treated as one internal relocation per external entry. The entry
  // count is the larger of the relocation count and the external bytes over 8: 10 RELA entries
  // take 120 bytes, so room is made for 15.
  unsigned per_entry = std::max<unsigned>(be_->size_info->relocs_per_entry, 1);
  // Every external entry is at least a REL entry long.
  size_t internal = std::max<size_t>(needs_.relocs, needs_.external_relocs / ELF32_REL_SIZE);
  // A need of zero bytes gives null, which the loop below does not take for a failure.
  auto alloc = [](size_t bytes) { return bytes ? tarn_checked_malloc(bytes) : nullptr; };
  // The slots point into state_, so buffers made before a failing one are freed by release() like
  // the rest.
  struct {
    void **slot;
    size_t bytes;
  } const buffers[] = {
      {reinterpret_cast<void **>(&state_.contents), needs_.contents},
      {&state_.external_relocs, needs_.external_relocs},
      {reinterpret_cast<void **>(&state_.internal_relocs),
       internal * per_entry * sizeof(tarn_elf_internal_reloc)},
      {&state_.external_symbols, size_t(needs_.locals) * ELF32_SYMBOL_SIZE},
      {&state_.symbol_shndx, size_t(needs_.shndx_locals) * 4},
      {reinterpret_cast<void **>(&state_.internal_symbols),
       size_t(needs_.locals) * sizeof(tarn_elf_internal_symbol)},
      {reinterpret_cast<void **>(&state_.local_indices), size_t(needs_.locals) * sizeof(long)},
      {reinterpret_cast<void **>(&state_.local_sections),
       size_t(needs_.locals) * sizeof(tarn_section *)},
  };
  for (const auto &b : buffers) {
    *b.slot = alloc(b.bytes);
    if (b.bytes && !*b.slot) return false;
  }
  return true;
}

// The thread-local segment is the run of thread-local sections
// that starts at the first one.
bool final_link::record_tls_segment() {
  tarn_section *first = state_.first_tls_section;
  if (!first) return true;
  unsigned alignment = 0;
  // The end is carried along as an address, not as a sum of sizes, so that alignment gaps count.
  // Sections at 0x1000 of size 0x14 and at 0x1020 of size 0x10 end at 0x1030, and the segment has
  // 0x30 bytes.
  uint32_t end = first->vma;
  for (tarn_section *s = first; s && (s->flags & TARN_SEC_THREAD_LOCAL); s = s->next) {
    // The value is a power of two's exponent; the strictest section sets it for the whole segment.
    alignment = std::max(alignment, s->alignment_power);
    uint32_t size = s->raw_size;
    // A section without contents may have no size recorded. The furthest end of its link orders is
    // used then: orders at 0 of size 8 and at 8 of size 16 give 24.
    if (size == 0 && !(s->flags & TARN_SEC_HAS_CONTENTS)) {
      for (const tarn_link_order *p = s->first_link_order; p; p = p->next)
        size = std::max(size, p->offset + p->size);
    }
    end = s->vma + size;
  }
  // Comes from the output's pool because the hash table keeps the pointer after this object is
  // gone; release() must not free it.
  auto *segment =
      static_cast<tarn_elf_tls_segment *>(tarn_pool_zalloc(output_, sizeof(tarn_elf_tls_segment)));
  if (!segment) return false;
  segment->start = first->vma;
  segment->size = end - first->vma;
  segment->alignment_power = alignment;
  table_->tls_segment = segment;
  return true;
}

// Every link order in order; an ELF input is relocated and written
// whole the first time one of its sections is reached.
bool final_link::write_link_orders() {
  // On inputs the flag serves as the mark for an input already written, so it has to start clear.
  for (tarn_descriptor *d = info_->input_list; d; d = d->link_next) d->output_begun = false;
  for (tarn_section *out = output_->sections; out; out = out->next) {
    for (tarn_link_order *p = out->first_link_order; p; p = p->next) {
      bool ok = true;
      if (p->kind == TARN_LINK_ORDER_INDIRECT &&
          is_elf_input(p->u.indirect.section->owner, output_)) {
        tarn_descriptor *input = p->u.indirect.section->owner;
        // Later link orders for the same input do nothing, since its linked sections were all
        // handled at the first one, including those that go to other output sections.
        if (!input->output_begun) {
          ok = elf_link_relocate_input_object(input);
          input->output_begun = true;
        }
      } else if (p->kind == TARN_LINK_ORDER_SECTION_RELOC ||
                 p->kind == TARN_LINK_ORDER_SYMBOL_RELOC) {
        ok = elf_reloc_link_order(output_, info_, out, p);
      } else {
        // Takes fill data and the sections of inputs that are not ELF of the output's class.
        ok = _tarn_default_link_order(output_, info_, out, p);
      }
      if (!ok) return false;
    }
  }
  return true;
}

// Runs once for the globals made local and once for the rest. The callback reports trouble in
// walk.failed, which is the result used here, not the walk's own.
bool final_link::walk_globals(bool local_pass) {
  elf_link_extsym_walk walk{&state_, local_pass, false};
  tarn_link_hash_walk(info_->hash, elf_link_output_extsym, &walk);
  return !walk.failed;
}

// The local part of `.dynsym`: section symbols of a shared
// object, then the locals that dynamic relocations need.
void final_link::write_dynamic_locals() {
  tarn_section *dynsym = state_.dynsym;
  if (!dynsym->contents) return;
  // The end is computed in 64 bits so that a large index cannot wrap. A section of 64 bytes holds
  // indices 0 to 3: index 3 ends at 64 and fits, index 4 would end at 80. An index outside the
  // section trips the assertion and is not written.
  auto put = [&](long index, const tarn_elf_internal_symbol &sym) {
    if (index < 0 || (uint64_t(index) + 1) * ELF32_SYMBOL_SIZE > dynsym->raw_size) {
      ELFLINK_ASSERT(false);
      return;
    }
    tarn_elf32_swap_symbol_out(output_, &sym, dynsym->contents + index * ELF32_SYMBOL_SIZE,
                               nullptr);
  };
  long last_local = 0;
  if (info_->shared) {
    for (tarn_section *s = output_->sections; s; s = s->next) {
      tarn_elf_section_record *record = tarn_elf_section_of(s);
      tarn_elf_internal_symbol sym{};
      sym.value = s->vma;
      sym.info = elf_symbol_info(STB_LOCAL, STT_SECTION);
      // An excluded section was given no dynamic index.
      if (record->dynamic_index <= 0) continue;
      ELFLINK_ASSERT(record->index > 0);
      sym.shndx = elf_link_file_section_index(uint32_t(record->index));
      put(record->dynamic_index, sym);
    }
    last_local = output_->section_count;
  }
  for (auto *e = static_cast<elf_local_dynamic_entry *>(table_->dynamic_locals); e; e = e->next) {
    // A copy, so the recorded entry keeps its input section number and value.
    tarn_elf_internal_symbol sym = e->symbol;
    // Undefined symbols and those with a reserved index, such as absolute ones, have no input
    // section to move with and go out as recorded.
    if (sym.shndx != SHN_UNDEF && !elf_index_is_reserved(sym.shndx)) {
      tarn_section *in = tarn_elf_section_from_index(e->input, sym.shndx);
      tarn_section *out = in ? in->output_section : nullptr;
      if (out && !tarn_is_standard_section(out)) {
        sym.shndx = elf_link_file_section_index(uint32_t(tarn_elf_section_of(out)->index));
        // Turns an offset in the input section into an address: value 0x10 at output offset 0x40
        // of a section at 0x2000 gives 0x2050.
        sym.value += out->vma + in->output_offset;
      }
    }
    put(e->dynamic_index, sym);
    last_local = std::max(last_local, e->dynamic_index);
  }
  // As in `.symtab`, info is one more than the last local index: after a last local of 5 it is 6.
  if (tarn_section *out = dynsym->output_section; out && !tarn_is_standard_section(out))
    tarn_elf_section_of(out)->header.info = uint32_t(last_local + 1);
}

// Fits elf_link_emit_symbol to the callback type the back end expects; `data` must be the
// elf_link_output_state that write_back_end_symbols passes.
bool emit_for_back_end(void *data, const char *name, tarn_elf_internal_symbol *symbol,
                       tarn_section *section) {
  return elf_link_emit_symbol(static_cast<elf_link_output_state *>(data), name, symbol, section);
}

// The back end's own symbols come last.
bool final_link::write_back_end_symbols() {
  if (be_->output_local_symbols &&
      !be_->output_local_symbols(output_, info_, &state_, emit_for_back_end))
    return false;
  // Nothing may stay buffered past this point, because write_symtab_tail takes the size of
  // `.symtab` as final.
  return elf_link_flush_symbols(&state_);
}

// The extended-index table and `.strtab` follow `.symtab`,
// whose size is known now.
bool final_link::write_symtab_tail() {
  tarn_elf_object_record *o = tarn_elf_object_of(output_);
  uint32_t next = o->symtab_header.offset + o->symtab_header.size;
  tarn_elf_section_header &shndx = o->symtab_shndx_header;
  // The table exists only when the layout reserved a slot for it and gave its header a name.
  if (o->symtab_shndx_index != 0 && shndx.name != 0) {
    shndx.type = SHT_SYMTAB_SHNDX;
    shndx.entsize = 4;
    shndx.addralign = 4;
    // One word for each symbol written, in the same order as `.symtab`.
    shndx.size = uint32_t(output_->symbol_count) * 4;
    next = _tarn_elf_place_section_header(&shndx, next, true);
    if (shndx.size != 0 && state_.shndx_buffer &&
        (tarn_io_seek(output_, long(shndx.offset), SEEK_SET) != 0 ||
         tarn_io_write(state_.shndx_buffer, shndx.size, output_) != shndx.size))
      return false;
  }
  tarn_elf_section_header &strtab = o->strtab_header;
  strtab.type = SHT_STRTAB;
  strtab.flags = strtab.addr = strtab.link = strtab.info = strtab.entsize = 0;
  strtab.addralign = 1;
  // Names are added as symbols are emitted, so the size is right only after the last one.
  strtab.size = _tarn_string_table_size(state_.symbol_strings);
  next = _tarn_elf_place_section_header(&strtab, next, true);
  // Whatever is placed in the file next starts behind the string table.
  o->next_file_position = next;
  if (output_->symbol_count > 0 && (tarn_io_seek(output_, long(strtab.offset), SEEK_SET) != 0 ||
                                    !_tarn_string_table_write(output_, state_.symbol_strings)))
    return false;
  return true;
}

// Relocations against globals get the globals' `.symtab` indices. The
// relocation contents made here are written as they stand
// when the output is closed: the writer converts only sections that still
// count relocations.
void final_link::renumber_relocations() {
  for (tarn_section *out = output_->sections; out; out = out->next) {
    // Sections that count no relocations are passed over; the flag was settled by
    // count_relocations.
    if (!(out->flags & TARN_SEC_RELOC)) continue;
    tarn_elf_section_record *record = tarn_elf_section_of(out);
    if (record->reloc_entries) {
      elf_link_adjust_relocs(output_, &record->reloc_header, record->reloc_count,
                             record->reloc_entries);
      if (record->reloc_header2)
        elf_link_adjust_relocs(output_, record->reloc_header2, record->reloc_count2,
                               record->reloc_entries + record->reloc_count);
    }
    out->reloc_count = 0;
  }
}

// The address-like values of `.dynamic`.
bool final_link::patch_dynamic_section(unsigned relative, tarn_section *sorted) {
  tarn_section *dynamic = tarn_find_section(table_->dynamic_object, ".dynamic");
  ELFLINK_ASSERT(dynamic != nullptr);
  // Without contents there is nothing to patch, which is not an error.
  if (!dynamic || !dynamic->contents) return true;
  const tarn_elf32_size_info *si = be_->size_info;
  uint32_t count = input_size(dynamic) / ELF32_DYN_SIZE;
  bool count_written = false;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char *at = dynamic->contents + size_t(i) * ELF32_DYN_SIZE;
    tarn_elf_dyn dyn;
    si->swap_dyn_in(output_, at, &dyn);
    switch (dyn.tag) {
      // With 20 entries of which the last two are null, entry 18 becomes the count and entry 19
      // stays null to end the list.
      case DT_NULL:
        // The spare entries at the end stay: only one that another entry
        // follows may become the relative-relocation count.
        if (relative == 0 || count_written || i + 1 == count) continue;
        dyn.tag = tarn_elf_section_of(sorted)->header.type == SHT_RELA ? DT_RELACOUNT : DT_RELCOUNT;
        dyn.value = relative;
        count_written = true;
        break;
      case DT_INIT:
      case DT_FINI: {
        const char *name = dyn.tag == DT_INIT ? info_->init_function : info_->fini_function;
        tarn_link_hash_entry *h =
            name ? tarn_link_hash_lookup(info_->hash, name, false, false, true) : nullptr;
        // If the function has no name or no definition the entry keeps the value it already has.
        if (!h || (h->kind != TARN_LINK_DEFINED && h->kind != TARN_LINK_DEFINED_WEAK)) continue;
        tarn_section *s = h->u.defined.section;
        // Value 0x10 in a section at output offset 0x100 of an output section at 0x8000 gives
        // 0x8110; a section with no output section gives 0.
        dyn.value =
            s->output_section ? h->u.defined.value + s->output_offset + s->output_section->vma : 0;
        break;
      }
      case DT_REL:
      case DT_RELA:
      case DT_RELSZ:
      case DT_RELASZ: {
        uint32_t type = dyn.tag == DT_REL || dyn.tag == DT_RELSZ ? SHT_REL : SHT_RELA;
        bool size = dyn.tag == DT_RELSZ || dyn.tag == DT_RELASZ;
        uint32_t value = 0;
        bool found = false;
        // The start is the lowest address and the size the sum over all loaded sections of that
        // type: 0x60 bytes at 0x400 and 0x30 bytes at 0x460 give 0x400 and 0x90. The pair
        // describes a single run, so these sections have to be adjacent.
        for (tarn_section *s = output_->sections; s; s = s->next) {
          const tarn_elf_section_header &h = tarn_elf_section_of(s)->header;
          // Relocation sections that are not loaded, such as copied input relocations, must not
          // count for the run-time linker.
          if (h.type != type || !(h.flags & SHF_ALLOC)) continue;
          if (size)
            value += s->raw_size;
          else if (!found || s->vma < value)
            value = s->vma;
          found = true;
        }
        dyn.value = value;
        break;
      }
      default: {
        const section_tag *tag =
            std::find_if(std::begin(SECTION_TAGS), std::end(SECTION_TAGS),
                         [&](const section_tag &t) { return t.tag == dyn.tag; });
        // Tags outside the table keep the value they were created with.
        if (tag == std::end(SECTION_TAGS)) continue;
        tarn_section *s = tarn_find_section(output_, tag->section);
        if (!s) {
          tarn_current_error_handler()(_("%s: could not find output section %s"),
                                       tarn_file_display_name(output_), tag->section);
          return false;
        }
        if (tag->size) {
          dyn.value = s->raw_size;
          if (dyn.value == 0)
            tarn_current_error_handler()(_("warning: %s section has zero size"), tag->section);
        } else {
          dyn.value = s->vma;
        }
        break;
      }
    }
    // Reached only by cases that set something; those that `continue` leave the entry's bytes
    // untouched.
    si->swap_dyn_out(output_, &dyn, at);
  }
  return true;
}

// The back end finishes the dynamic sections; the linker-made ones are
// written.
bool final_link::write_dynamic_object_sections() {
  // Runs before the loop so that what the back end changes in the section contents is still
  // written.
  if (be_->finish_dynamic_sections && !be_->finish_dynamic_sections(output_, info_)) return false;
  for (tarn_section *s = table_->dynamic_object->sections; s; s = s->next) {
    tarn_section *out = s->output_section;
    uint32_t size = input_size(s);
    // ".dynstr" is written from the string table: it has no contents.
    bool dynstr = strcmp(s->name, ".dynstr") == 0;
    // Only sections the linker made itself, with bytes to write and a real output section, are
    // handled here; those from input files were written with their input.
    if (!(s->flags & TARN_SEC_HAS_CONTENTS) || !(s->flags & TARN_SEC_LINKER_CREATED) ||
        (!s->contents && !dynstr) || size == 0 || !out || tarn_is_standard_section(out))
      continue;
    // The strings live in the table's own structure, so they are written directly at the section's
    // file offset.
    if (dynstr && tarn_elf_section_of(out)->header.type == SHT_STRTAB) {
      if (tarn_io_seek(output_, long(tarn_elf_section_of(out)->header.offset), SEEK_SET) != 0 ||
          !elf_string_table_write(output_, table_->dynamic_strings))
        return false;
    } else if (!tarn_set_section_contents(output_, out, s->contents, s->output_offset, size)) {
      return false;
    }
  }
  return true;
}

// Other linkers find a group's signature through the symbol its header
// names, so a group whose signature no global stands for gets a local
// symbol of that name at the start of the group section, as an assembler
// makes for a signature it never sees defined.
bool final_link::write_local_signatures() {
  if (!info_->relocatable) return true;
  for (tarn_section *s = output_->sections; s; s = s->next) {
    // A group section bears its signature as its name, so looking that name up tells whether a
    // global stands for it.
    if (!(s->flags & TARN_SEC_GROUP) ||
        tarn_link_hash_lookup(info_->hash, s->name, false, false, false))
      continue;
    int index = tarn_elf_section_index(output_, s);
    if (index < 0) continue;
    tarn_elf_internal_symbol sym{};
    sym.info = elf_symbol_info(STB_LOCAL, STT_NOTYPE);
    sym.shndx = uint32_t(index);
    // The count before emission is the index the symbol will have; write_groups_and_tables puts it
    // into the group's header. This step runs before run() records the end of the local part.
    local_signatures_.emplace_back(s, uint32_t(output_->symbol_count));
    // The symbol's section number is set: it is written without its
    // section, since a symbol of an excluded section, as group sections
    // are, loses its name.
    if (!elf_link_emit_symbol(&state_, s->name, &sym, nullptr)) return false;
  }
  return true;
}

bool final_link::write_groups_and_tables() {
  if (info_->relocatable) {
    bool failed = false;
    // The callback has no result of its own and reports failure through the flag.
    tarn_map_over_sections(output_, tarn_elf_set_group_contents, &failed);
    if (failed) return false;
    // A linked group is named after its signature.
    for (tarn_section *s = output_->sections; s; s = s->next) {
      if (!(s->flags & TARN_SEC_GROUP)) continue;
      // In ELF a group header's info holds the symbol index of its signature.
      uint32_t &signature = tarn_elf_section_of(s)->header.info;
      auto *h = reinterpret_cast<tarn_elf_link_hash_entry *>(
          tarn_link_hash_lookup(info_->hash, s->name, false, false, false));
      // Only an index above 0 belongs to a symbol that was written; negative values mark globals
      // without one. The global passes must therefore have run.
      if (h && h->symbol_index > 0) signature = uint32_t(h->symbol_index);
    }
    // A group without a global of its signature got a local symbol of it.
    for (const auto &[group, index] : local_signatures_)
      tarn_elf_section_of(group)->header.info = index;
  }
  // Follows the writing of the inputs, because their stabs sections are written through the same
  // stab_info.
  if (table_->stab_info && !tarn_stab_write_strings(output_, &table_->stab_info)) return false;
  // Also after the inputs, whose exception-frame records the search table describes.
  if (info_->eh_frame_hdr && !tarn_elf_write_eh_frame_hdr(output_, info_)) return false;
  return true;
}

// On success and on failure alike.
void final_link::release() {
  // Pointers are cleared after they are freed, so a second call finds nothing left to free.
  if (state_.symbol_strings) _tarn_string_table_free(state_.symbol_strings);
  state_.symbol_strings = nullptr;
  for (void **p : {reinterpret_cast<void **>(&state_.contents), &state_.external_relocs,
                   reinterpret_cast<void **>(&state_.internal_relocs), &state_.external_symbols,
                   &state_.symbol_shndx, reinterpret_cast<void **>(&state_.internal_symbols),
                   reinterpret_cast<void **>(&state_.local_indices),
                   reinterpret_cast<void **>(&state_.local_sections),
                   reinterpret_cast<void **>(&state_.symbol_buffer),
                   reinterpret_cast<void **>(&state_.shndx_buffer)}) {
    free(*p);
    *p = nullptr;
  }
  for (tarn_section *s = output_->sections; s; s = s->next) {
    tarn_elf_section_record *record = tarn_elf_section_of(s);
    if (!record) continue;
    // These arrays hang on the output's section records, not on state_, so they need a loop of
    // their own.
    free(record->reloc_entries);
    record->reloc_entries = nullptr;
  }
}

// ---------------------------------------------------------------------------
// One input object.

bool final_link::read_local_symbols(tarn_descriptor *input, uint32_t count) {
  // Returns before the buffers are used, since they may be null when no input has locals.
  if (count == 0) return true;
  // The buffers were sized in count_relocations; a larger table now would run past them.
  if (count > needs_.locals) {
    ELFLINK_ASSERT(false);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  return tarn_elf_read_symbols_raw(
             input, &o->symtab_header, count, 0, state_.internal_symbols, state_.external_symbols,
             o->symtab_shndx_header.size ? state_.symbol_shndx : nullptr) != nullptr;
}

// Whether the local symbol goes to `.symtab`.
bool final_link::is_local_written(tarn_descriptor *input, uint32_t i) {
  // Reads the symbol and section arrays of the current input, so both must be filled. A symbol
  // turned down here can still be written later, when emit_relocations meets a relocation that
  // needs it.
  const tarn_elf_internal_symbol &sym = state_.internal_symbols[i];
  tarn_section *s = state_.local_sections[i];
  // The null symbol and the section symbols of the output were written by write_section_symbols.
  if (i == 0 || elf_symbol_type(sym.info) == STT_SECTION) return false;
  if (info_->strip == TARN_STRIP_ALL || info_->discard == TARN_DISCARD_ALL) return false;
  // A symbol whose section cannot be named in the output has no place.
  if (!s) return false;
  bool ordinary = !tarn_is_standard_section(s);
  // A symbol goes with its section: it is dropped if the section has contents but was not linked,
  // or if it is excluded from a final link.
  if (ordinary && ((!(s->state & TARN_SEC_STATE_LINKED) && (s->flags & TARN_SEC_HAS_CONTENTS)) ||
                   (!info_->relocatable && (s->flags & TARN_SEC_EXCLUDE))))
    return false;
  const char *name = tarn_elf_local_symbol_name(input, &sym);
  if (!name) return false;
  if (info_->strip == TARN_STRIP_SOME && !is_kept(info_, name)) return false;
  // Local labels go either everywhere or, with the second setting, only in mergeable sections of a
  // final link.
  if ((info_->discard == TARN_DISCARD_LOCAL_LABELS ||
       (info_->discard == TARN_DISCARD_SEC_MERGE && (s->flags & TARN_SEC_MERGE) &&
        !info_->relocatable)) &&
      input->target->is_local_label(input, name))
    return false;
  return true;
}

// Also called by emit_relocations for a local that was left out at first. It notes the new index
// in local_indices, which keeps the symbol from being written again.
bool final_link::write_local_symbol(tarn_descriptor *input, uint32_t i) {
  tarn_section *s = state_.local_sections[i];
  tarn_elf_internal_symbol sym = state_.internal_symbols[i];
  tarn_section *out = tarn_is_standard_section(s) ? s : s->output_section;
  int index = out ? tarn_elf_section_index(output_, out) : -1;
  // A missing output section and one without a number in the file both end here.
  if (index < 0) {
    tarn_record_error(TARN_ERR_NONREPRESENTABLE_SECTION);
    return false;
  }
  sym.shndx = uint32_t(index);
  if (!tarn_is_standard_section(s)) {
    // Value 0x20 at output offset 0x100 becomes 0x120, which is enough in a relocatable output;
    // with the section at 0x8000 a final link makes it 0x8120.
    sym.value += s->output_offset;
    if (!info_->relocatable) {
      sym.value += out->vma;
      if (elf_symbol_type(sym.info) == STT_TLS) {
        ELFLINK_ASSERT(state_.first_tls_section != nullptr);
        // Thread-local symbols count from the start of the thread-local segment: 0x8120 with a
        // first such section at 0x8000 gives 0x120.
        if (state_.first_tls_section) sym.value -= state_.first_tls_section->vma;
      }
    }
  }
  state_.local_indices[i] = output_->symbol_count;
  // The name is looked up with the input's own symbol, because the section number in the copy is
  // already the output's.
  return elf_link_emit_symbol(
      &state_, tarn_elf_local_symbol_name(input, &state_.internal_symbols[i]), &sym, s);
}

namespace {

// A pair of two zero words ends a list of address ranges or locations, so
// a pair of a discarded function must not become one: it becomes (1, 1),
// an empty range that no reader takes for the end, and the live ranges
// after it stay in the list.
bool ends_list_at_zero_pair(const tarn_section *section) {
  return strcmp(section->name, ".debug_ranges") == 0 || strcmp(section->name, ".debug_loc") == 0;
}

}  // namespace

// Relocations whose target was discarded. In a debugging section one
// loses its symbol and resolves to 0, or to 1 where 0 could end a list.
bool final_link::check_discarded_targets(tarn_descriptor *input, tarn_section *section,
                                         tarn_elf_internal_reloc *relocs, unsigned count) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  bool debugging = (section->flags & TARN_SEC_DEBUGGING) != 0;
  bool pair_list = debugging && ends_list_at_zero_pair(section);
  // Keeps the relocation type, so the field is still written at its proper width, now with symbol
  // 0 and addend 1.
  auto resolve_to_placeholder = [&](tarn_elf_internal_reloc &r) {
    r.info = elf32_reloc_info(0, elf32_reloc_type(r.info));
    r.addend = 1;
  };
  for (unsigned k = 0; k < count; ++k) {
    tarn_elf_internal_reloc &r = relocs[k];
    uint32_t index = elf32_reloc_symbol(r.info);
    // In an unsplit table globals also have an index below local_count_; their null section tells
    // them apart and sends them to the hash entry part below.
    if (index < local_count_ && (!o->symtab_not_split || state_.local_sections[index])) {
      tarn_section *target = state_.local_sections[index];
      if (!elf_link_section_is_discarded(target)) continue;
      if (pair_list) {
        resolve_to_placeholder(r);
        continue;
      }
      // Copies of link-once code are expected to be dropped, so a reference to one resolves to 0
      // without a message, as in debugging sections.
      if (debugging || (target->flags & TARN_SEC_LINK_ONCE)) {
        ELFLINK_ASSERT(index != 0);
        r.info = elf32_reloc_info(0, elf32_reloc_type(r.info));
        r.addend = 0;
        continue;
      }
      // Other references to a dropped local are reported under this made-up name; the link goes on
      // unless the callback returns false.
      std::string text = std::string(_("local symbols in discarded section ")) + target->name;
      if (!info_->callbacks->on_undefined_reference(info_, text.c_str(), input, section, r.offset,
                                                    true))
        return false;
      continue;
    }
    if (index < external_offset_ || !o->symbol_entries) continue;
    tarn_elf_link_hash_entry *h = elf_link_follow(o->symbol_entries[index - external_offset_]);
    if (!h || (h->root.kind != TARN_LINK_DEFINED && h->root.kind != TARN_LINK_DEFINED_WEAK) ||
        !elf_link_section_is_discarded(h->root.u.defined.section))
      continue;
    if (pair_list) {
      resolve_to_placeholder(r);
      continue;
    }
    if (debugging) {
      // Clears offset and type too, where the local case above keeps them and drops only symbol
      // and addend.
      r = tarn_elf_internal_reloc{};
      continue;
    }
    if (!info_->callbacks->on_undefined_reference(info_, tarn_link_entry_name(&h->root), input,
                                                  section, r.offset, true))
      return false;
  }
  return true;
}

// The input's relocations, moved to the output section's
// addresses and pointed at output symbols, are copied into the output.
bool final_link::emit_relocations(tarn_descriptor *input, tarn_section *section,
                                  tarn_elf_internal_reloc *relocs) {
  tarn_elf_object_record *o = tarn_elf_object_of(input);
  tarn_elf_section_record *in = tarn_elf_section_of(section);
  tarn_section *out = section->output_section;
  tarn_elf_section_record *out_record = tarn_elf_section_of(out);
  unsigned per_entry = std::max<unsigned>(be_->size_info->relocs_per_entry, 1);
  // Entries below this number come from the first header, the rest from the second; the test
  // avoids a division by an entry size of 0.
  unsigned first_entries =
      in->reloc_header.entsize ? in->reloc_header.size / in->reloc_header.entsize : 0;
  // One slot per external entry. It stays unset unless the entry refers to a global, and
  // elf_link_adjust_relocs later goes by it.
  tarn_elf_link_hash_entry **slot =
      out_record->reloc_entries + out_record->reloc_count + out_record->reloc_count2;
  // With output offset 0x40 and the section at 0x8000, a relocation at 0x10 moves to 0x50 in a
  // relocatable output and to 0x8050 in a final one.
  uint32_t base = section->output_offset + (info_->relocatable ? 0 : out->vma);
  uint32_t last_offset = base;
  for (unsigned e = 0; e < section->reloc_count; ++e, ++slot) {
    // The form decides whether there is an addend field to adjust, and it can differ between the
    // entries of one section.
    bool rela = (e < first_entries
                     ? in->reloc_header.entsize
                     : (in->reloc_header2 ? in->reloc_header2->entsize : 0)) == ELF32_RELA_SIZE;
    for (unsigned j = 0; j < per_entry; ++j) {
      tarn_elf_internal_reloc &r = relocs[size_t(e) * per_entry + j];
      // Sections edited by the linker have bytes in new places; the call maps the old offset to
      // the new one or answers that it has none.
      uint32_t offset = tarn_elf_section_offset(output_, info_, section, r.offset);
      // An entry that stabs or exception-frame editing deleted stays as a
      // null relocation where the last one was.
      if (offset == uint32_t(-1) || offset == uint32_t(-2)) {
        r = tarn_elf_internal_reloc{last_offset, 0, 0};
        continue;
      }
      r.offset = offset + base;
      last_offset = r.offset;

      uint32_t index = elf32_reloc_symbol(r.info);
      uint32_t new_index = 0;
      if (index == 0) {
        // The null symbol stays the null symbol.
      } else if (index >= local_count_ || (o->symtab_not_split && !state_.local_sections[index])) {
        if (index < external_offset_ || !o->symbol_entries) {
          tarn_record_error(TARN_ERR_BAD_VALUE);
          return false;
        }
        tarn_elf_link_hash_entry *h = elf_link_follow(o->symbol_entries[index - external_offset_]);
        if (!h) {
          tarn_record_error(TARN_ERR_BAD_VALUE);
          return false;
        }
        *slot = h;
        ELFLINK_ASSERT(h->symbol_index < 0);
        // The global's index is not known before the global passes. The mark asks for the symbol
        // to be written, the relocation gets index 0 for now, and renumber_relocations puts the
        // real one in through the slot.
        h->symbol_index = -2;
      } else if (elf_symbol_type(state_.internal_symbols[index].info) == STT_SECTION) {
        tarn_section *target = state_.local_sections[index];
        if (!target) {
          tarn_record_error(TARN_ERR_BAD_VALUE);
          return false;
        }
        // Targets at the absolute section have no section symbol to refer to and keep index 0.
        if (!tarn_is_absolute_section(target) &&
            !tarn_is_absolute_section(target->output_section)) {
          tarn_section *target_out = target->output_section;
          if (!target_out || !target_out->owner) {
            tarn_record_error(TARN_ERR_BAD_VALUE);
            return false;
          }
          new_index = uint32_t(target_out->output_index);
          ELFLINK_ASSERT(new_index != 0);
          // The relocation now counts from the start of the output section, so the input section's
          // place in it is added: addend 4 at output offset 0x40 becomes 0x44. Only entries with
          // an addend field, on back ends that ask for it, are changed.
          if (tarn_elf_backend_has(be_, ELF_BE_RELA_ADDEND_ADJUST) && rela)
            r.addend += int32_t(target->output_offset);
        }
      } else {
        // The value -1 was set when the input's symbols were read and means not written so far.
        if (state_.local_indices[index] == -1) {
          // A local needed only by a relocation is written now.
          if (info_->strip == TARN_STRIP_ALL) {
            tarn_record_error(TARN_ERR_INVALID_OPERATION);
            return false;
          }
          if (!state_.local_sections[index]) {
            tarn_record_error(TARN_ERR_BAD_VALUE);
            return false;
          }
          if (!write_local_symbol(input, index)) return false;
        }
        new_index = uint32_t(state_.local_indices[index]);
      }
      // Only the symbol changes; the type stays as the input had it.
      r.info = elf32_reloc_info(new_index, elf32_reloc_type(r.info));
    }
  }

  // The back end's hook writes them in final links; relocatable and
  // emit-relocation links copy them as they are.
  auto emit = be_->emit_relocs && !info_->relocatable && !info_->emit_relocs
                  ? be_->emit_relocs
                  : elf_link_output_relocs;
  if (!emit(output_, section, &in->reloc_header, relocs)) return false;
  // The second header's relocations start after those of the first: with 7 entries and one
  // internal relocation each, at relocs + 7.
  if (in->reloc_header2 && in->reloc_header2->size != 0 &&
      !emit(output_, section, in->reloc_header2, relocs + size_t(first_entries) * per_entry))
    return false;
  return true;
}

bool final_link::write_input_section(tarn_section *section, uint8_t *contents) {
  // A true result means the back end has written the section itself; otherwise the ordinary ways
  // follow.
  if (be_->write_section && be_->write_section(output_, section, contents)) return true;
  tarn_elf_section_record *record = tarn_elf_section_of(section);
  // These kinds were rewritten by the linker, so their own writers must put them out; copying the
  // input bytes would undo the editing.
  switch (tarn_elf_section_info_kind(section)) {
    case ELF_INFO_MERGED:
      return tarn_write_merged_section(output_, section, record->info);
    case ELF_INFO_STABS:
      return tarn_stab_write_section(output_, &table_->stab_info, section, &record->info, contents);
    case ELF_INFO_EH_FRAME:
      return tarn_elf_write_eh_frame(output_, info_, section, contents);
    default:
      break;
  }
  if (section->flags & TARN_SEC_EXCLUDE) return true;
  tarn_section *out = section->output_section;
  // Discarded sections are mapped to the absolute section, which the output does not own; nothing
  // is written for them.
  if (!out || out->owner != output_) return true;
  return tarn_set_section_contents(output_, out, contents, section->output_offset,
                                   input_size(section));
}

bool final_link::elf_link_relocate_input_object(tarn_descriptor *input) {
  // A shared object is linked against, not copied, so it adds no locals and no contents.
  if (elf_link_is_shared_object(input)) return true;
  tarn_elf_object_record *o = tarn_elf_object_of(input);

  // The local symbols and their sections.
  local_count_ = local_symbol_count(input);
  external_offset_ = o->symtab_not_split ? 0 : local_count_;
  if (!read_local_symbols(input, local_count_)) return false;
  for (uint32_t i = 0; i < local_count_; ++i) {
    tarn_elf_internal_symbol &sym = state_.internal_symbols[i];
    // Entries must be reset for every input, since the array is reused and old indices would look
    // like written symbols.
    state_.local_indices[i] = -1;
    tarn_section *&s = state_.local_sections[i];
    s = nullptr;
    // A global in an unsplit table keeps a null section, the sign by which the relocation code
    // sends it to symbol_entries.
    if (o->symtab_not_split && elf_symbol_binding(sym.info) != STB_LOCAL) continue;
    if (sym.shndx == SHN_UNDEF) {
      s = &tarn_undefined_section;
    } else if (!elf_index_is_reserved(sym.shndx)) {
      s = tarn_elf_section_from_index(input, sym.shndx);
      // A section symbol stands for the whole section, not for one merged piece, so its value is
      // left alone. For others the call may also change the entry in local_sections, because `s`
      // is a reference to it.
      if (s && elf_symbol_type(sym.info) != STT_SECTION &&
          tarn_elf_section_info_kind(s) == ELF_INFO_MERGED)
        sym.value =
            _tarn_merged_section_offset(output_, &s, tarn_elf_section_of(s)->info, sym.value, 0);
    } else if (sym.shndx == SHN_ABS) {
      s = &tarn_absolute_section;
    } else if (sym.shndx == SHN_COMMON) {
      s = &tarn_common_section;
    }
  }

  // Comes before the relocations, which need the indices of the locals they name.
  for (uint32_t i = 0; i < local_count_; ++i)
    if (is_local_written(input, i) && !write_local_symbol(input, i)) return false;

  // Each section that reached the output, relocated and written.
  for (tarn_section *s = input->sections; s; s = s->next) {
    bool has_relocs = (s->flags & TARN_SEC_RELOC) && s->reloc_count != 0;
    // Sections that the linker made are skipped because write_dynamic_object_sections puts them
    // out. One of size 0 is still visited if it has relocations.
    if (!(s->state & TARN_SEC_STATE_LINKED) || !(s->flags & TARN_SEC_HAS_CONTENTS) ||
        (s->raw_size == 0 && !has_relocs) || (s->flags & TARN_SEC_LINKER_CREATED))
      continue;
    tarn_elf_section_record *record = tarn_elf_section_of(s);

    // Contents already in memory are used in place; otherwise the shared buffer is filled, and it
    // is overwritten by the next section.
    uint8_t *contents = record->header.contents;
    if (!contents) {
      // Guards the buffer, whose size was fixed from the sections seen in count_relocations.
      if (s->raw_size > needs_.contents) {
        ELFLINK_ASSERT(false);
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      contents = state_.contents;
      if (s->raw_size && !tarn_read_section_contents(input, s, contents, 0, s->raw_size))
        return false;
    }

    tarn_elf_internal_reloc *relocs = nullptr;
    if (has_relocs) {
      uint32_t external =
          record->reloc_header.size + (record->reloc_header2 ? record->reloc_header2->size : 0);
      if (external > needs_.external_relocs) {
        ELFLINK_ASSERT(false);
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return false;
      }
      relocs = tarn_elf32_load_internal_relocs(input, s, state_.external_relocs,
                                               state_.internal_relocs, false);
      if (!relocs) return false;
      unsigned count = s->reloc_count * std::max<unsigned>(be_->size_info->relocs_per_entry, 1);
      // A relocatable link keeps its relocations for the next one, so targets are checked only in
      // final links, and not in sections that may refer to discarded code.
      if (!info_->relocatable && !elf_section_tolerates_discarded_relocs(s) &&
          !check_discarded_targets(input, s, relocs, count))
        return false;
    }

    // Called even without relocations, with a null array. A back end without the hook can link
    // only sections that have none.
    if (be_->relocate_section) {
      if (!be_->relocate_section(output_, info_, input, s, contents, relocs,
                                 state_.internal_symbols, state_.local_sections))
        return false;
    } else if (has_relocs) {
      tarn_record_error(TARN_ERR_INVALID_OPERATION);
      return false;
    }

    // Must follow relocate_section: emit_relocations overwrites the same array with output offsets
    // and symbol indices, while the back end needs those of the input.
    if (emit_relocs_ && has_relocs && !emit_relocations(input, s, relocs)) return false;
    if (!write_input_section(s, contents)) return false;
  }
  return true;
}

}  // namespace

bool tarn_elf32_final_link(tarn_descriptor *output, tarn_link_info *info) {
  // Rejects other tables before the constructor casts the pointer to the ELF type.
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return false;
  bool ok;
  {
    // The inner block ends the object's life, and with it the buffers, before the result is used.
    final_link link(output, info);
    ok = link.run();
  }
  // Set only after a complete link; a failed one leaves the record's flag as it was.
  if (ok) tarn_elf_object_of(output)->linker_output = true;
  return ok;
}
