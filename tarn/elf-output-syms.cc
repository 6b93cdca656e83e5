// The symbols of an ELF final link: which global entries reach `.symtab`,
// with which binding, section and value; the undefined and wrongly hidden
// symbols reported; each dynamic entry's `.dynsym` slot, `.hash` chain and
// `.gnu.version` entry; and the one buffer through which every output
// symbol, local or global, streams into `.symtab` and its string table.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn/descriptor.h"
#include "tarn/elf-final-link.h"
#include "tarn/elf-link.h"
#include "tarn/elf-version.h"
#include "tarn/elf-write.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/hash.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

// Turns link hash entries into output symbols, one callback per entry. An entry is checked for
// unresolved or wrongly hidden use, tested for stripping, given its section and value, and offered
// to the back end; then its dynamic copy is written, and after that its `.symtab` copy. The
// `.symtab` side goes through one emitter that collects symbols in a buffer and uses the
// descriptor's symbol_count as the next index. The same state must therefore serve all symbols of
// a link, and one more flush is needed after the last. ELF puts local symbols ahead of global
// ones, so entries made local have a pass of their own.
constexpr unsigned STV_DEFAULT = 0;
constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;
// Masks off the other bits of the byte: 0x82 gives 2, which is STV_HIDDEN.
inline unsigned visibility(uint8_t other) { return other & 3; }

// Holds only for entries of an ELF link table, where the generic entry is the start of the ELF
// one.
inline tarn_elf_link_hash_entry *elf_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
}

// True if at least one of the given flags is set, so a mask of two asks for either and not for
// both.
inline bool has(const tarn_elf_link_hash_entry *h, uint16_t flags) {
  return (h->flags & flags) != 0;
}

bool is_undefined_kind(tarn_link_entry_kind kind) {
  return kind == TARN_LINK_UNDEFINED || kind == TARN_LINK_UNDEFINED_WEAK;
}
bool is_defined_kind(tarn_link_entry_kind kind) {
  return kind == TARN_LINK_DEFINED || kind == TARN_LINK_DEFINED_WEAK;
}

// Without a keep table no name counts as kept.
bool is_kept(const tarn_link_info *info, const char *name) {
  return info->keep_hash && tarn_hash_lookup(info->keep_hash, name, false, false);
}

// The width is a parameter because the back end chooses the size of a `.hash` word. The value is
// cut to that width, and a width without a case is fatal.
void put_word(tarn_descriptor *d, unsigned size, uint64_t value, unsigned char *at) {
  switch (size) {
    case 1:
      *at = uint8_t(value);
      break;
    case 2:
      d->target->put16(uint16_t(value), at);
      break;
    case 4:
      d->target->put32(uint32_t(value), at);
      break;
    case 8:
      d->target->put64(value, at);
      break;
    default:
      ELFLINK_FATAL();
  }
}

// Widened to 64 bits, so that one caller can handle each supported width.
uint64_t get_word(tarn_descriptor *d, unsigned size, const unsigned char *at) {
  switch (size) {
    case 1:
      return *at;
    case 2:
      return d->target->get16(at);
    case 4:
      return d->target->get32(at);
    case 8:
      return d->target->get64(at);
    default:
      ELFLINK_FATAL();
  }
}

// Undefined symbols that only shared objects reference, and
// symbols made local that a shared object still needs.
bool check_dynamic_references(elf_link_output_state *state, tarn_elf_link_hash_entry *h) {
  tarn_link_info *info = state->info;
  // A relocatable link leaves such references for a later link, and a shared one may allow them by
  // option.
  if (info->relocatable || (info->shared && info->allow_shlib_undefined)) return true;
  const char *name = tarn_link_entry_name(&h->root);
  // The order of the tests matters: the search through the loaded shared objects runs only for
  // names that shared objects alone refer to, and the callback reports only when that search finds
  // no excuse.
  if (h->root.kind == TARN_LINK_UNDEFINED && has(h, ELF_LINK_DYNAMIC_REFERENCE) &&
      !has(h, ELF_LINK_REGULAR_REFERENCE) && !elf_link_check_versioned_symbol(info, h) &&
      !info->callbacks->on_undefined_reference(info, name, h->root.u.undefined.descriptor, nullptr,
                                               0, true))
    return false;
  constexpr uint16_t watched = ELF_LINK_MADE_LOCAL | ELF_LINK_DYNAMIC_REFERENCE |
                               ELF_LINK_SEEN_IN_DYNAMIC | ELF_LINK_WEAK_IN_DYNAMIC;
  // Comparing under the mask demands that the first two flags are set and the other two clear. A
  // symbol made local that was also seen in a shared object, or is weak there, passes.
  if ((h->flags & watched) == (ELF_LINK_MADE_LOCAL | ELF_LINK_DYNAMIC_REFERENCE) &&
      !elf_link_check_versioned_symbol(info, h)) {
    unsigned v = visibility(h->other);
    const char *kind = v == STV_INTERNAL ? "internal" : v == STV_HIDDEN ? "hidden" : "local";
    // An entry that is not defined has no section to name an owner, and the message then says
    // *unknown*.
    tarn_section *section = is_defined_kind(h->root.kind) ? h->root.u.defined.section : nullptr;
    tarn_descriptor *owner = section ? section->owner : nullptr;
    tarn_current_error_handler()(_("%s: %s symbol `%s' in %s is referenced by DSO"),
                                 tarn_file_display_name(state->output), kind, name,
                                 owner ? tarn_file_display_name(owner) : "*unknown*");
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

// Whether the entry stays out of `.symtab`.
bool is_stripped(const tarn_link_info *info, const tarn_elf_link_hash_entry *h) {
  // Set by elf_reloc_link_order for a symbol that a relocation names. It outranks the strip
  // options, since the relocation needs an index to refer to.
  if (h->symbol_index == -2) return false;
  // The name was met in shared objects alone, so no regular input needs it in `.symtab`.
  if (has(h, ELF_LINK_DYNAMIC_DEFINITION | ELF_LINK_DYNAMIC_REFERENCE) &&
      !has(h, ELF_LINK_REGULAR_DEFINITION | ELF_LINK_REGULAR_REFERENCE))
    return true;
  if (info->strip == TARN_STRIP_ALL) return true;
  if (info->strip == TARN_STRIP_SOME && !is_kept(info, tarn_link_entry_name(&h->root))) return true;
  return info->strip_discarded && is_defined_kind(h->root.kind) &&
         elf_link_section_is_discarded(h->root.u.defined.section);
}

// The section and value of a defined entry: false when the link must stop.
bool place_defined(elf_link_output_state *state, tarn_elf_link_hash_entry *h,
                   tarn_elf_internal_symbol &sym) {
  // An input section without an output section is expected for a shared object's definition; seen
  // from the output that symbol is undefined.
  tarn_section *input = h->root.u.defined.section;
  tarn_section *out = input->output_section;
  if (!out) {
    ELFLINK_ASSERT(!input->owner || elf_link_is_shared_object(input->owner));
    sym.shndx = SHN_UNDEF;
    return true;
  }
  int index = tarn_elf_section_index(state->output, out);
  if (index < 0) {
    tarn_current_error_handler()(_("%s: could not find output section %s for input section %s"),
                                 tarn_file_display_name(state->output), out->name, input->name);
    return false;
  }
  sym.shndx = uint32_t(index);
  // In a relocatable link this offset within the output section is the final value. Otherwise the
  // address is added: value 8, input offset 0x20 and vma 0x1000 give 0x1028.
  sym.value = h->root.u.defined.value + input->output_offset;
  if (!state->info->relocatable) {
    sym.value += out->vma;
    // Thread-local values count from the start of the thread-local data, so 0x3010 with the first
    // such section at 0x3000 becomes 0x10.
    if (h->type == STT_TLS) {
      ELFLINK_ASSERT(state->first_tls_section != nullptr);
      if (state->first_tls_section) sym.value -= state->first_tls_section->vma;
    }
  }
  return true;
}

// The `.gnu.version` entry of a dynamic symbol: a regular definition's
// version node, or the reference to a shared object's version definition
// that the dynamic sizing numbered.
uint16_t version_entry(const tarn_elf_link_hash_entry *h) {
  // Without version information a definition gets 1, the base version, and a reference gets 0. The
  // version_info pointer has a different type in each branch, so the definition flag must agree
  // with what was stored there. A node numbered 1 is written as 2, because 1 is taken.
  uint16_t version;
  if (has(h, ELF_LINK_REGULAR_DEFINITION))
    version = h->version_info == nullptr
                  ? 1
                  : uint16_t(static_cast<const tarn_version_node *>(h->version_info)
                                 ->version_number + 1);
  else
    version = h->version_info == nullptr
                  ? 0
                  : uint16_t(static_cast<const tarn_elf_verdef *>(h->version_info)
                                 ->exported_reference + 1);
  // Turns version 2 into 0x8002, for example.
  if (has(h, ELF_LINK_VERSION_HIDDEN)) version |= VERSYM_HIDDEN;
  return version;
}

// The entry's slot in `.dynsym`, its `.hash` chain and its version.
void output_dynamic(elf_link_output_state *state, tarn_elf_link_hash_entry *h,
                    const tarn_elf_internal_symbol &sym) {
  tarn_descriptor *output = state->output;
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(state->info->hash);
  auto index = uint32_t(h->dynamic_index);
  tarn_section *dynsym = state->dynsym;
  // The index must lie inside the space reserved earlier: index 4 with 16-byte symbols needs 80
  // bytes.
  if (!dynsym || !dynsym->contents ||
      (uint64_t(index) + 1) * ELF32_SYMBOL_SIZE > dynsym->raw_size) {
    ELFLINK_ASSERT(false);
    return;
  }
  // A copy, because the caller goes on to write the same symbol to `.symtab` with another name
  // offset and section number.
  tarn_elf_internal_symbol dynamic = sym;
  dynamic.name = h->dynamic_name_offset;
  dynamic.shndx = elf_link_file_section_index(dynamic.shndx);
  // No extended-index word is passed for `.dynsym`, so a section number in the reserved range
  // cannot be expressed and is written as absolute.
  if (elf_index_is_reserved(dynamic.shndx) && dynamic.shndx != SHN_ABS &&
      dynamic.shndx != SHN_COMMON)
    dynamic.shndx = SHN_ABS;
  tarn_elf32_swap_symbol_out(output, &dynamic, dynsym->contents + index * ELF32_SYMBOL_SIZE,
                             nullptr);

  tarn_section *hash = state->hash;
  unsigned buckets = table->hash_bucket_count;
  if (hash && hash->contents && buckets != 0) {
    unsigned size = tarn_elf_backend_of(output)->size_info->hash_entry_size;
    // The table is two count words, the buckets, then one chain word per dynamic symbol. With
    // 4-byte words, 3 buckets, hash value 7 and index 5, the bucket is number 1 at byte 12 and the
    // chain word is at byte 40.
    uint64_t bucket_at = (2 + uint64_t(h->hash_value % buckets)) * size;
    uint64_t chain_at = (2 + uint64_t(buckets) + index) * size;
    if (bucket_at + size <= hash->raw_size && chain_at + size <= hash->raw_size) {
      unsigned char *bucket = hash->contents + bucket_at;
      // The symbol becomes the head of its bucket's list and the old head moves into its chain
      // word. The section must start out zeroed, since 0 ends a chain, and a symbol may come here
      // once only: a second time would make its chain circular.
      uint64_t previous = get_word(output, size, bucket);
      put_word(output, size, index, bucket);
      put_word(output, size, previous, hash->contents + chain_at);
    } else {
      ELFLINK_ASSERT(false);
    }
  }

  tarn_section *versym = state->versym;
  if (versym && versym->contents && (uint64_t(index) + 1) * ELF_VERSYM_SIZE <= versym->raw_size) {
    uint16_t version = version_entry(h);
    tarn_elf_swap_versym_out(output, &version, versym->contents + index * ELF_VERSYM_SIZE);
  }
}

}  // namespace

bool elf_link_output_extsym(tarn_link_hash_entry *entry, void *data) {
  // A false return is meant to stop the table walk, and walk->failed records that it stopped on an
  // error. Entries that need no output return true, so that the walk goes on.
  auto *walk = static_cast<elf_link_extsym_walk *>(data);
  elf_link_output_state *state = walk->state;
  tarn_link_info *info = state->info;
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  auto fail = [walk] {
    walk->failed = true;
    return false;
  };

  tarn_elf_link_hash_entry *h = elf_entry(entry);
  // A warning entry wraps the real one, so the work continues on its target. A target that is
  // still new has nothing to write.
  if (h->root.kind == TARN_LINK_WARNING) {
    h = elf_entry(h->root.u.indirect.target);
    if (h->root.kind == TARN_LINK_NEW) return true;
  }
  // Splits the table between the two passes without overlap: an entry whose flag does not match
  // this pass is left for the other one.
  if (has(h, ELF_LINK_MADE_LOCAL) != walk->local_pass) return true;

  if (!check_dynamic_references(state, h)) return fail();

  bool strip = is_stripped(info, h);
  // A stripped entry may still need its `.dynsym` slot, and one made local may still need the back
  // end's hook, so these go on.
  if (strip && h->dynamic_index == -1 && !has(h, ELF_LINK_MADE_LOCAL)) return true;

  tarn_elf_internal_symbol sym{};
  sym.size = h->size;
  sym.other = h->other;
  // Being made local outranks weakness: a weak definition made local is written as a local symbol.
  unsigned binding =
      has(h, ELF_LINK_MADE_LOCAL) ? STB_LOCAL
      : (h->root.kind == TARN_LINK_UNDEFINED_WEAK || h->root.kind == TARN_LINK_DEFINED_WEAK)
          ? STB_WEAK
          : STB_GLOBAL;
  sym.info = elf_symbol_info(binding, h->type);
  tarn_section *section = nullptr;
  switch (h->root.kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK:
      sym.shndx = SHN_UNDEF;
      section = &tarn_undefined_section;
      break;
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      section = h->root.u.defined.section;
      if (!place_defined(state, h, sym)) return fail();
      break;
    case TARN_LINK_COMMON:
      section = h->root.u.common.record->section;
      sym.shndx = SHN_COMMON;
      // ELF keeps the alignment of a common symbol in its value: a power of 4 gives 16.
      sym.value = uint32_t(1) << h->root.u.common.record->alignment_power;
      break;
    case TARN_LINK_INDIRECT:
    // An entry that was looked up (a script's PROVIDE of a name nobody
    // uses) but never defined or referenced has nothing to write.
    case TARN_LINK_NEW:
      return true;
    default:
      ELFLINK_FATAL();
  }

  const tarn_elf_backend *be = tarn_elf_backend_of(state->output);
  // Runs before anything is written because the hook gets a pointer to the symbol and may change
  // it. Entries made local are offered to it in a shared link only.
  if ((h->dynamic_index != -1 || has(h, ELF_LINK_MADE_LOCAL)) &&
      (info->shared || !has(h, ELF_LINK_MADE_LOCAL)) && table->dynamic_sections_created &&
      be->finish_dynamic_symbol && !be->finish_dynamic_symbol(state->output, info, h, &sym))
    return fail();

  unsigned bound = elf_symbol_binding(sym.info);
  // The regular inputs decide the binding of an undefined symbol: global if one of them refers to
  // it strongly, otherwise weak.
  if (sym.shndx == SHN_UNDEF && has(h, ELF_LINK_REGULAR_REFERENCE) &&
      (bound == STB_GLOBAL || bound == STB_WEAK)) {
    bound = has(h, ELF_LINK_STRONG_REGULAR_REFERENCE) ? STB_GLOBAL : STB_WEAK;
    sym.info = elf_symbol_info(bound, elf_symbol_type(sym.info));
  }

  unsigned v = visibility(sym.other);
  // Visibility other than the default requires a definition inside the output, so a final link
  // cannot leave the symbol undefined unless it is weak. The test uses the binding adjusted just
  // above, so it has to follow that step.
  if (!info->relocatable && v != STV_DEFAULT && bound != STB_WEAK &&
      is_undefined_kind(h->root.kind) && !has(h, ELF_LINK_REGULAR_DEFINITION)) {
    const char *kind = v == 3 ? "protected" : v == STV_INTERNAL ? "internal" : "hidden";
    tarn_current_error_handler()(_("%s: %s symbol `%s' isn't defined"),
                                 tarn_file_display_name(state->output), kind,
                                 tarn_link_entry_name(&h->root));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return fail();
  }

  // Comes before the strip test, so that symbols stripped from `.symtab` still reach `.dynsym`.
  if (h->dynamic_index != -1 && table->dynamic_sections_created) output_dynamic(state, h, sym);

  if (strip || (section && (section->flags & TARN_SEC_EXCLUDE))) return true;
  // The emitter appends at symbol_count and then raises it, so the index has to be taken before
  // the call.
  h->symbol_index = state->output->symbol_count;
  if (!elf_link_emit_symbol(state, tarn_link_entry_name(&h->root), &sym, section)) return fail();
  return true;
}

// Adds one symbol to the buffer. The caller's symbol is changed: its name becomes a string table
// offset, and the back end's hook may alter more.
bool elf_link_emit_symbol(elf_link_output_state *state, const char *name,
                          tarn_elf_internal_symbol *symbol, tarn_section *section) {
  tarn_descriptor *output = state->output;
  const tarn_elf_backend *be = tarn_elf_backend_of(output);
  if (be->output_symbol_hook && !be->output_symbol_hook(output, state->info, name, symbol, section))
    return false;

  // Offset 0 of an ELF string table is the empty string.
  if (!name || !*name || (section && (section->flags & TARN_SEC_EXCLUDE))) {
    symbol->name = 0;
  } else {
    symbol->name = _tarn_string_table_add(state->symbol_strings, name, true, false);
    // The string table signals failure with all bits set, which must not be stored as an offset.
    if (symbol->name == uint32_t(-1)) return false;
  }

  // The buffer is emptied when a new symbol finds it full, so the last batch waits for a separate
  // call to elf_link_flush_symbols.
  if (state->symbols_buffered >= state->symbol_buffer_capacity && !elf_link_flush_symbols(state))
    return false;

  auto count = uint32_t(output->symbol_count);
  unsigned char *shndx = nullptr;
  if (state->shndx_buffer) {
    // This table stays in memory whole, with one 4-byte word per symbol from index 0, so it is
    // indexed by the total count and not by the buffered one. Doubling once is enough because the
    // count rises by one at a time.
    if (count >= state->shndx_buffer_capacity) {
      unsigned grown = state->shndx_buffer_capacity * 2;
      auto *bigger = static_cast<unsigned char *>(
          tarn_checked_realloc(state->shndx_buffer, size_t(grown) * 4));
      if (!bigger) return false;
      // Zero is the right word for a symbol that needs no extended index, and realloc leaves the
      // added part undefined.
      memset(bigger + size_t(state->shndx_buffer_capacity) * 4, 0,
             size_t(grown - state->shndx_buffer_capacity) * 4);
      state->shndx_buffer = bigger;
      state->shndx_buffer_capacity = grown;
    }
    shndx = state->shndx_buffer + size_t(count) * 4;
  }

  // Inside the library a real section's number is its slot; the file
  // numbers headers without the reserved gap and names a header whose
  // number falls in the reserved range through the extended-index table.
  tarn_elf_internal_symbol external = *symbol;
  // Undefined and reserved numbers, such as the one for absolute symbols, are not slots and pass
  // through unconverted.
  bool real = symbol->shndx != SHN_UNDEF && !elf_index_is_reserved(symbol->shndx);
  uint32_t position = real ? elf_link_file_section_index(symbol->shndx) : symbol->shndx;
  // A header at position 0xff05 is written as SHN_XINDEX in the symbol, with 0xff05 in the table
  // beside it.
  bool escaped = real && position >= SHN_LORESERVE;
  if (escaped && !shndx) ELFLINK_FATAL();
  external.shndx = escaped ? SHN_XINDEX : position;
  unsigned char *slot = state->symbol_buffer + size_t(state->symbols_buffered) * ELF32_SYMBOL_SIZE;
  tarn_elf32_swap_symbol_out(output, &external, slot, shndx);
  // Follows the swap, which is also given this word, so that the position is what remains in it.
  if (escaped) output->target->put32(position, shndx);

  ++state->symbols_buffered;
  ++output->symbol_count;
  return true;
}

// Appends the buffer to `.symtab` in the file. The header's size doubles as the write position and
// is raised only after a complete write, so a failure leaves both the size and the buffered count
// as they were.
bool elf_link_flush_symbols(elf_link_output_state *state) {
  if (state->symbols_buffered == 0) return true;
  tarn_descriptor *output = state->output;
  tarn_elf_section_header &symtab = tarn_elf_object_of(output)->symtab_header;
  uint32_t bytes = state->symbols_buffered * ELF32_SYMBOL_SIZE;
  // With the section at 0x400 and three 16-byte symbols written, the next batch goes to 0x430.
  if (tarn_io_seek(output, long(symtab.offset) + long(symtab.size), SEEK_SET) != 0 ||
      tarn_io_write(state->symbol_buffer, bytes, output) != bytes)
    return false;
  symtab.size += bytes;
  state->symbols_buffered = 0;
  return true;
}

// ---------------------------------------------------------------------------
// The versioned-symbol excuse.

namespace {

// Whether the shared object defines the name under its hidden base version
// (version index 2 with the hidden bit), which lets an undefined reference
// through another shared object stand.
bool defines_hidden_base_version(tarn_descriptor *d, const char *name) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  tarn_elf_section_header &dynsym = o->dynsym_header;
  uint32_t total = dynsym.size / ELF32_SYMBOL_SIZE;
  // The info field of a symbol table header is the index of the first symbol that is not local, so
  // the local ones are not read.
  uint32_t first = dynsym.info;
  // Each symbol needs a version entry, or the lookup in the loop would run past the table.
  if (first >= total || o->versym_header.size / ELF_VERSYM_SIZE < total) return false;
  uint32_t count = total - first;

  struct free_deleter {
    void operator()(void *p) const { free(p); }
  };
  std::unique_ptr<tarn_elf_internal_symbol, free_deleter> symbols(
      tarn_elf_read_symbols_raw(d, &dynsym, count, first, nullptr, nullptr, nullptr));
  if (!symbols) return false;
  // This block comes from the descriptor and is released by hand at the end, unlike the symbols,
  // so a return added in between would have to release it too.
  auto *versions = static_cast<unsigned char *>(
      _tarn_elf_read_block(d, o->versym_header.offset, o->versym_header.size));
  if (!versions) return false;

  bool excused = false;
  for (uint32_t i = 0; i < count && !excused; ++i) {
    const tarn_elf_internal_symbol &s = symbols.get()[i];
    if (elf_symbol_binding(s.info) == STB_LOCAL || s.shndx == SHN_UNDEF) continue;
    const char *n = tarn_elf_string_at(d, dynsym.link, s.name);
    if (!n || strcmp(n, name) != 0) continue;
    uint16_t version;
    // The version table counts from symbol 0 but the symbols read start at first: with first 3 and
    // i 2, entry 5 is the one.
    tarn_elf_swap_versym_in(d, versions + size_t(first + i) * ELF_VERSYM_SIZE, &version);
    // A visible definition does not excuse the reference; the reference
    // is then reported as any other undefined symbol.
    if (!(version & VERSYM_HIDDEN)) continue;
    excused = (version & VERSYM_VERSION) == 2;
  }
  tarn_pool_release(d, versions);
  return excused;
}

}  // namespace

bool elf_link_check_versioned_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *h) {
  // The list of loaded inputs used below exists only in an ELF link table.
  if (info->hash->creator->flavour != TARN_FLAVOUR_ELF) return false;
  tarn_descriptor *input = nullptr;
  switch (h->root.kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK:
      input = h->root.u.undefined.descriptor;
      // An undefined name can be excused only if its reference came from a shared object that has
      // needed_name_on_use set.
      if (!input || !elf_link_is_shared_object(input) ||
          !tarn_elf_object_of(input)->needed_name_on_use)
        return false;
      break;
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      input = h->root.u.defined.section->owner;
      break;
    case TARN_LINK_COMMON:
      input = h->root.u.common.record->section->owner;
      break;
    default:
      break;
  }
  // An entry of another kind leaves no input to start from and gets no excuse.
  ELFLINK_ASSERT(input != nullptr);
  if (!input) return false;

  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  const char *name = tarn_link_entry_name(&h->root);
  for (tarn_elf_link_loaded *l = tarn_elf_loaded_inputs(table); l; l = l->next) {
    tarn_descriptor *d = l->input;
    // The input that brought in the name cannot excuse itself, so it is passed over, as are files
    // that are not ELF shared objects.
    if (d == input || !elf_link_is_shared_object(d) || d->target->flavour != TARN_FLAVOUR_ELF)
      continue;
    if (tarn_elf_object_of(d)->versym_index == 0) continue;
    if (defines_hidden_base_version(d, name)) return true;
  }
  return false;
}
