// The PowerPC section relocator: applies the RELA relocations of one input
// section during a final link, rewrites the thread-local sequences that the
// TLS pass relaxed, sets the static branch-prediction bit, fills the GOT
// entries on first use and emits the dynamic relocations the run-time
// loader must finish.

#include <cstdio>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-link.h"
#include "tarn/elf-write.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/elf32-ppc.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// Walks one section's relocations in order, with a single relocator object carrying the current
// symbol, value and error flag from step to step. For each relocation, one() resolves the symbol,
// lets rewrite_tls() alter the instruction and retype the relocation, adjusts value and addend by
// type, then has the field written. got_value() and dynamic_reloc() append loader records, so the
// GOT and the record sections must already be sized and allocated. Order matters: a TLS rewrite
// also edits the following relocation, and a filled GOT slot is marked in its low bit so that
// later uses, from other sections too, leave it alone.
constexpr uint32_t BRANCH_PREDICT_BIT = 0x00200000;
constexpr uint32_t NOP = 0x60000000;
constexpr uint32_t ADD_3_3_2 = 0x7c631214;
constexpr uint32_t ADDIS_3_2_0 = 0x3c620000;
constexpr uint32_t ADDI_3_3_0 = 0x38630000;

// ELF visibility values, compared with the low two bits of a symbol's other byte.
constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;

// Decides in dynamic_reloc() whether a field depends on the load address. The remaining
// pc-relative types, such as R_PPC_PLTREL24 and R_PPC_LOCAL24PC, are not listed because one()
// never sends them there.
bool is_pc_relative_type(unsigned type) {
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

// The branch forms accepted as the call that ends a general or local dynamic sequence. With any
// other type in the next relocation, rewrite_tls() leaves the sequence as it is.
bool is_call_type(unsigned type) {
  switch (type) {
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_REL24:
    case R_PPC_PLTREL24:
      return true;
    default:
      return false;
  }
}

// The GOT_TPREL16 relocation of the same form (plain, _LO, _HI, _HA) as a
// GOT_TLSGD16 or GOT_TLSLD16 one.
unsigned tprel_form_of(unsigned type) { return ((type - 3) & 3) + R_PPC_GOT_TPREL16; }

// Indirect and warning entries only point at the real symbol, so flags, GOT offsets and kinds must
// be read from the end of the chain. Null stays null.
tarn_elf_link_hash_entry *follow(tarn_elf_link_hash_entry *entry) {
  while (entry && (entry->root.kind == TARN_LINK_INDIRECT || entry->root.kind == TARN_LINK_WARNING))
    entry = reinterpret_cast<tarn_elf_link_hash_entry *>(entry->root.u.indirect.target);
  return entry;
}

// This can be true together with a regular definition, so callers that need a symbol defined
// solely by a shared object test ELF_LINK_REGULAR_DEFINITION as well.
bool defined_by_shared_object(const tarn_elf_link_hash_entry *entry) {
  return (entry->flags & ELF_LINK_DYNAMIC_DEFINITION) != 0;
}

bool is_defined(const tarn_elf_link_hash_entry *entry) {
  return entry->root.kind == TARN_LINK_DEFINED || entry->root.kind == TARN_LINK_DEFINED_WEAK;
}

// The link-time address of a defined entry. A null or undefined entry gives 0, so subtracting the
// base of a small-data record that does not exist leaves the addend unchanged.
uint32_t entry_value(const tarn_elf_link_hash_entry *entry) {
  if (!entry || !is_defined(entry)) return 0;
  const tarn_section *section = entry->root.u.defined.section;
  uint32_t base = section->output_section ? section->output_section->vma : 0;
  return entry->root.u.defined.value + base + section->output_offset;
}

// ".sdata" or ".sbss", alone or followed by a dot and more.
bool is_small_data_name(const char *name) {
  // The character after the base name must end it or be a dot: ".sdata.x" matches, while ".sdata2"
  // fails on the '2' and is left to is_small_data2_name().
  for (const char *base : {".sdata", ".sbss"}) {
    size_t n = strlen(base);
    if (strncmp(name, base, n) == 0 && (name[n] == '\0' || name[n] == '.')) return true;
  }
  return false;
}

// A plain prefix test, so whatever follows the 2 is accepted.
bool is_small_data2_name(const char *name) {
  return strncmp(name, ".sdata2", 7) == 0 || strncmp(name, ".sbss2", 6) == 0;
}

// What became of one relocation: done (next), to be resolved anew (again),
// or the whole call ends (stop).
enum class step { next, again, stop };
// What the dynamic-relocation step leaves: the field to apply, nothing more
// to do, or the end of the call.
enum class outcome { apply, done, stop };

// Both ranges are inclusive and rely on the GOT relocation numbers being consecutive between their
// ends.
bool is_got_type(unsigned type) {
  return (type >= R_PPC_GOT16 && type <= R_PPC_GOT16_HA) ||
         (type >= R_PPC_GOT_TLSGD16 && type <= R_PPC_GOT_DTPREL16_HA);
}

// One call's state, carried from relocation to relocation.
struct relocator {
  tarn_descriptor *output;
  tarn_link_info *info;
  tarn_descriptor *input;
  tarn_section *section;
  uint8_t *contents;
  tarn_elf_internal_reloc *relocs;
  // Counts internal relocations, which can be several per external entry.
  unsigned count;
  tarn_elf_internal_symbol *local_symbols;
  tarn_section **local_sections;
  ppc_elf_link_table *table;
  // Symbol indexes below this are local; the others index entries after it is subtracted.
  uint32_t local_count;
  tarn_elf_link_hash_entry **entries;
  // Null when the input has no local GOT array; local_kinds is then null too.
  int32_t *local_got;
  uint8_t *local_kinds;
  // The halfword of a 16-bit field inside its instruction word: 2 in a
  // big-endian word, 0 in a little-endian one.
  uint32_t half;
  // It can be cached because one relocator serves exactly one input section.
  tarn_section *dynamic_relocs;  // found on first need
  // Cleared by reported errors that do not end the loop, so one run can report several; it becomes
  // the function's result.
  bool ok = true;

  // The current relocation's symbol.
  tarn_elf_link_hash_entry *entry = nullptr;
  // Set for local symbols only, as entry is for global ones.
  tarn_elf_internal_symbol *symbol = nullptr;
  // Stays null for an undefined global, which several later steps test.
  tarn_section *symbol_section = nullptr;
  const char *name = nullptr;
  // The symbol's address without the addend, until a type's own rule replaces it.
  uint32_t value = 0;
  // The symbol's section has no output section. It is cleared when a PLT entry, a GOT entry or a
  // loader record takes over the reference.
  bool unresolved = false;
  // The undefined reference has already been reported, so a later overflow of the same field is
  // not reported again.
  bool warned = false;

  uint32_t get32(uint32_t offset) const { return output->target->get32(contents + offset); }
  void put32(uint32_t word, uint32_t offset) const {
    output->target->put32(word, contents + offset);
  }
  // Subtracts instead of computing offset + 4, which could wrap. With a raw size of 16, offset 12
  // fits and offset 13 does not, since only three bytes remain.
  bool word_fits(uint32_t offset) const {
    return offset <= section->raw_size && section->raw_size - offset >= 4;
  }
  // The address the byte at this input offset has in the output, used as the origin of pc-relative
  // distances and as the offset of loader records.
  uint32_t place(uint32_t offset) const {
    uint32_t base = section->output_section ? section->output_section->vma : 0;
    return base + section->output_offset + offset;
  }
  const char *shown_name() const { return name ? name : "(null)"; }
  const char *input_name() const { return tarn_file_display_name(input); }
  // The format must take two strings and an unsigned long, in that order. Only ok changes; the
  // caller decides whether to go on.
  void fail_at(const char *format, uint32_t offset) {
    tarn_current_error_handler()(format, input_name(), section->name, (unsigned long)offset);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    ok = false;
  }

  bool resolve(tarn_elf_internal_reloc &reloc);
  uint8_t symbol_kinds(uint32_t symbol_index) const;
  uint8_t kinds_of(uint32_t symbol_index, unsigned type) const;
  bool rewrite_tls(unsigned i, unsigned &type, uint8_t kinds, bool &again);
  bool binds_locally() const;
  outcome dynamic_reloc(tarn_elf_internal_reloc &reloc, unsigned type, uint32_t &value,
                        uint32_t &addend);
  bool got_value(tarn_elf_internal_reloc &reloc, unsigned type, uint32_t symbol_index,
                 uint32_t &value);
  step one(unsigned i);
};

// Sets the current symbol's fields from scratch, so it can run twice for one relocation after a
// rewrite changed its symbol. It returns false only when the whole call must end: for a global
// index without an entry, or when the undefined-reference callback refuses to go on.
bool relocator::resolve(tarn_elf_internal_reloc &reloc) {
  uint32_t symbol_index = elf32_reloc_symbol(reloc.info);
  entry = nullptr;
  symbol = nullptr;
  symbol_section = nullptr;
  name = nullptr;
  value = 0;
  unresolved = false;
  warned = false;
  if (symbol_index < local_count) {
    symbol = &local_symbols[symbol_index];
    symbol_section = local_sections[symbol_index];
    name = tarn_elf_local_symbol_name(input, symbol);
    // A merged section symbol's addend is rewritten to reach its entity.
    if (symbol_section) value = tarn_elf_rela_local_symbol(output, symbol, symbol_section, &reloc);
    return true;
  }
  // An input without global entries ends up in the error below, as does a null slot.
  entry = entries ? follow(entries[symbol_index - local_count]) : nullptr;
  if (!entry) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  name = tarn_link_entry_name(&entry->root);
  if (is_defined(entry)) {
    symbol_section = entry->root.u.defined.section;
    // There is no address to compute here, so value stays 0 and the decision is postponed: a PLT,
    // GOT or loader record may still satisfy the reference.
    if (!symbol_section->output_section)
      unresolved = true;
    else
      value = entry->root.u.defined.value + symbol_section->output_section->vma +
              symbol_section->output_offset;
    return true;
  }
  // An undefined weak symbol is no error and resolves to address 0.
  if (entry->root.kind == TARN_LINK_UNDEFINED_WEAK) return true;
  // A shared object may leave a symbol of default visibility for the loader to find, unless the
  // link forbids undefined symbols. Any other undefined symbol is reported.
  if (info->shared && !info->no_undefined && (entry->other & 3) == 0) return true;
  if (!info->callbacks->on_undefined_reference(info, name, input, section, reloc.offset, true))
    return false;
  warned = true;
  return true;
}

// Global symbols keep their kinds in the link entry, local ones in the byte array behind the local
// GOT words. No array means no kinds.
uint8_t relocator::symbol_kinds(uint32_t symbol_index) const {
  if (entry) return ppc_entry(entry)->tls_kinds;
  if (local_kinds && symbol_index < local_count) return local_kinds[symbol_index];
  return 0;
}

// The kinds that decide the rewrites: only thread-local relocations have
// them.
uint8_t relocator::kinds_of(uint32_t symbol_index, unsigned type) const {
  if (type < R_PPC_TLS || type > R_PPC_GOT_DTPREL16_HA) return 0;
  return symbol_kinds(symbol_index);
}

// The rewrites of the TLS sequences the relaxation pass decided. type may
// change; again asks for the relocation to be resolved anew (its symbol
// changed). False when the input's instructions cannot be rewritten.
bool relocator::rewrite_tls(unsigned i, unsigned &type, uint8_t kinds, bool &again) {
  // Taken by reference: the new type, symbol, addend and offset must be stored back, because one()
  // reads the relocation again afterwards.
  tarn_elf_internal_reloc &reloc = relocs[i];
  uint32_t symbol_index = elf32_reloc_symbol(reloc.info);
  switch (type) {
    case R_PPC_TLS: {
      // An initial-exec access is kept, so the register already holds the offset loaded from the
      // GOT and the instruction must stay an indexed one.
      if (kinds & TLS_KIND_TPREL) return true;
      if (!word_fits(reloc.offset)) break;
      uint32_t insn = get32(reloc.offset);
      // The target and base registers in their D-form positions. The thread pointer r2 may be
      // either operand; if it is RA, the other register moves up from the RB field by five bits to
      // become the base.
      uint32_t rt_ra;
      if ((insn & 0x7c00f800) == 0x7c001000)  // X-form with RB = r2
        rt_ra = insn & 0x03ff0000;
      else if ((insn & 0x7c1f0000) == 0x7c020000)  // RA = r2
        rt_ra = (insn & 0x03e00000) | ((insn & 0xf800) << 5);
      else
        break;
      // The low 16 bits become the displacement, filled in afterwards by the retyped relocation.
      // For example, add 9,9,2 (0x7d291214) gives rt_ra 0x01290000 and ends as addi 9,9,0
      // (0x39290000).
      uint32_t opcode;
      if ((insn & 0x7fe) == 0x214) {  // add -> addi
        opcode = 0x38000000;
      } else if ((insn & 0x3e) == 0x2e &&
                 ((insn & 0x7c0) < 0x380 || ((insn & 0x7c0) >= 0x400 && (insn & 0x7c0) <= 0x5ff))) {
        // An indexed load or store becomes its D-form.
        opcode = (32 | ((insn >> 6) & 31)) << 26;
      } else if ((insn & 0x3e) == 0x2a && (insn & 0x680) == 0) {
        // Doubleword forms: ldx and ldux become opcode 58, stdx and stdux opcode 62, and the low
        // bit carries over the update form.
        opcode = ((58 | ((insn >> 6) & 4)) << 26) | ((insn >> 6) & 1);
      } else if ((insn & 0x3e) == 0x2a && (insn & 0x7fe) == 0x2aa) {
        // lwax becomes lwa, which shares opcode 58 and is told apart by its low bits.
        opcode = 0xe8000002;
      } else {
        // Anything else has no known displacement form, so the input is rejected with the
        // instruction untouched.
        break;
      }
      put32(opcode | rt_ra, reloc.offset);
      // The relocation named the whole word; now it fills only the low halfword, hence the step by
      // half. The high part comes from the addis that replaces the matching GOT load.
      type = R_PPC_TPREL16_LO;
      reloc.info = elf32_reloc_info(symbol_index, type);
      reloc.offset += half;
      return true;
    }

    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO: {
      bool general = type == R_PPC_GOT_TLSGD16 || type == R_PPC_GOT_TLSGD16_LO;
      // The kind bit still being set means the relaxation pass kept this model for the symbol, so
      // the code stays as written.
      if (kinds & (general ? TLS_KIND_GD : TLS_KIND_LD)) return true;
      uint8_t to_initial_exec = general ? TLS_KIND_TPREL_FROM_GD : 0;
      // The argument setup and the call are rewritten as a pair. If the next relocation is not a
      // call to the recorded TLS entry, both are left alone.
      if (i + 1 >= count) return true;
      tarn_elf_internal_reloc &call = relocs[i + 1];
      uint32_t call_symbol = elf32_reloc_symbol(call.info);
      if (call_symbol < local_count || !is_call_type(elf32_reloc_type(call.info)) || !entries)
        return true;
      tarn_elf_link_hash_entry *callee = follow(entries[call_symbol - local_count]);
      if (!callee || ppc_entry(callee) != table->tls_get_addr_entry) return true;
      // Both words are checked before either is changed, so a failure cannot leave a
      // half-rewritten sequence. The GOT relocation points at the halfword, so its instruction
      // starts half bytes earlier.
      if (reloc.offset < half || !word_fits(reloc.offset - half) || !word_fits(call.offset)) break;

      uint32_t insn1 = get32(reloc.offset - half);
      // Saved because call.offset may move to the halfword below, while the new instruction goes
      // to the start of the word.
      uint32_t call_offset = call.offset;
      uint32_t insn2;
      // To initial exec: the setup loads the tp offset from the GOT and the call becomes an add of
      // the thread pointer. For example, addi 3,31,0 (0x387f0000) becomes lwz 3,0(31)
      // (0x807f0000). The call's relocation turns into R_PPC_NONE so that the loop does not patch
      // a branch target into the add.
      if (kinds & to_initial_exec) {
        insn1 = (insn1 & 0x03ffffff) | 0x80000000;  // lwz
        insn2 = ADD_3_3_2;
        call.info = elf32_reloc_info(call_symbol, R_PPC_NONE);
        type = tprel_form_of(type);
        reloc.info = elf32_reloc_info(symbol_index, type);
      } else {
        // To local exec: addis and addi build the address from r2 in two halves, so the setup's
        // relocation takes the high part and the call's relocation the low part.
        insn1 = ADDIS_3_2_0;
        insn2 = ADDI_3_3_0;
        if (!general) {
          // The module's own block: tp + 0x1000, whatever the symbol.
          symbol_index = 0;
          uint32_t dtp = (table->tls_section ? table->tls_section->vma : 0) + PPC_DTP_OFFSET;
          // R_PPC_TPREL16 handling later subtracts the TLS base plus 0x7000, so this addend of
          // base plus 0x8000 leaves 0x1000.
          reloc.addend = int32_t(dtp);
          call.addend = int32_t(dtp);
          // The symbol is now index 0, so the entry and value found for the old one no longer
          // apply. The second pass sees R_PPC_TPREL16_HA, which has no rewrite, and so cannot ask
          // for another round.
          again = true;
        }
        type = R_PPC_TPREL16_HA;
        reloc.info = elf32_reloc_info(symbol_index, type);
        call.info = elf32_reloc_info(symbol_index, R_PPC_TPREL16_LO);
        // The low-part relocation fills a halfword, unlike the branch relocation it replaces. The
        // main loop reaches it next and applies it in this new form.
        call.offset += half;
      }
      put32(insn1, reloc.offset - half);
      put32(insn2, call_offset);
      return true;
    }

    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA: {
      bool general = type == R_PPC_GOT_TLSGD16_HI || type == R_PPC_GOT_TLSGD16_HA;
      if (kinds & (general ? TLS_KIND_GD : TLS_KIND_LD)) return true;
      uint8_t to_initial_exec = general ? TLS_KIND_TPREL_FROM_GD : 0;
      // To initial exec, the high part is still needed to reach the GOT word, so only the
      // relocation's form changes.
      if (kinds & to_initial_exec) {
        type = tprel_form_of(type);
      } else {
        // The high half is no longer needed: the instruction goes.
        if (reloc.offset < half || !word_fits(reloc.offset - half)) break;
        // The no-op replaces the whole instruction, so the offset goes back from the halfword to
        // the start of the word.
        reloc.offset -= half;
        put32(NOP, reloc.offset);
        type = R_PPC_NONE;
      }
      reloc.info = elf32_reloc_info(symbol_index, type);
      return true;
    }

    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO: {
      if (kinds & TLS_KIND_TPREL) return true;
      if (reloc.offset < half || !word_fits(reloc.offset - half)) break;
      // The GOT load becomes addis rt,2,sym@tprel@ha.
      uint32_t insn = get32(reloc.offset - half);
      // Only the target register survives; the base becomes r2. The low part is added by the
      // instruction marked R_PPC_TLS, so both must be relaxed under the same TLS_KIND_TPREL test.
      put32((insn & 0x03e00000) | 0x3c020000, reloc.offset - half);
      type = R_PPC_TPREL16_HA;
      reloc.info = elf32_reloc_info(symbol_index, type);
      return true;
    }

    default:
      return true;
  }
  // Reached by the breaks above. one() then skips this relocation and the loop goes on, with the
  // call as a whole failing at the end.
  fail_at(_("%s(%s+0x%lx): cannot relax this thread-local access: unexpected instruction"),
          reloc.offset);
  return false;
}

// Whether a reference ends at this output's own definition. Local symbols do. A global one needs a
// regular definition and, in a shared object, something that prevents another module from
// overriding it: a symbolic link, no dynamic index, or internal or hidden visibility.
bool relocator::binds_locally() const {
  if (!entry) return true;
  unsigned visibility = entry->other & 3;
  return (entry->flags & ELF_LINK_REGULAR_DEFINITION) &&
         (!info->shared || info->symbolic || entry->dynamic_index == -1 ||
          visibility == STV_INTERNAL || visibility == STV_HIDDEN);
}

// A dynamic relocation for the loader, or nothing when the link resolves
// the field itself. next: the field was left to the loader entirely.
outcome relocator::dynamic_reloc(tarn_elf_internal_reloc &reloc, unsigned type, uint32_t &value,
                                 uint32_t &addend) {
  // Symbol index 0 names no symbol, as after a local dynamic rewrite, so the loader has nothing to
  // add.
  if (elf32_reloc_symbol(reloc.info) == 0) return outcome::apply;
  bool pc_relative = is_pc_relative_type(type);
  bool has_index = entry && entry->dynamic_index != -1;
  bool wanted;
  // A shared object's load address is unknown, so an absolute field needs the loader. A
  // pc-relative one needs it only if the target may come from another module. An executable asks
  // for help only in loaded sections, for symbols that a shared object alone defines and whose
  // ELF_LINK_NON_GOT_REFERENCE flag is clear.
  if (info->shared)
    wanted = !pc_relative ||
             (has_index && (!info->symbolic || !(entry->flags & ELF_LINK_REGULAR_DEFINITION)));
  else
    wanted = (section->flags & TARN_SEC_ALLOC) && has_index &&
             !(entry->flags & ELF_LINK_NON_GOT_REFERENCE) && defined_by_shared_object(entry) &&
             !(entry->flags & ELF_LINK_REGULAR_DEFINITION);
  if (!wanted) return outcome::apply;

  // The record section is found by the name of the input's own relocation section, such as
  // ".rela.data" for ".data", first in the dynamic object and then through the section's record.
  if (!dynamic_relocs) {
    tarn_elf_object_record *object = tarn_elf_object_of(input);
    tarn_elf_section_record *record = tarn_elf_section_of(section);
    const char *reloc_name =
        tarn_elf_string_at(input, object->file_header.shstrndx, record->reloc_header.name);
    if (!reloc_name) return outcome::stop;
    TARN_ASSERT(strncmp(reloc_name, ".rela", 5) == 0 &&
                strcmp(reloc_name + 5, section->name) == 0);
    tarn_descriptor *dynamic_object = table->elf.dynamic_object;
    dynamic_relocs = dynamic_object ? tarn_find_section(dynamic_object, reloc_name) : nullptr;
    if (!dynamic_relocs) dynamic_relocs = record->dynamic_reloc_section;
    if (!dynamic_relocs) {
      TARN_ASSERT(false);
      tarn_record_error(TARN_ERR_BAD_VALUE);
      return outcome::stop;
    }
  }

  // Starts as all zeros, which reads as R_PPC_NONE. If the field has no output offset, this empty
  // record is still written and takes up its slot.
  tarn_elf_internal_reloc out{};
  uint32_t offset = tarn_elf_section_offset(output, info, section, reloc.offset);
  // The two largest offsets are markers: -1 means the field is not to be written at all, -2 that
  // it is still applied at link time.
  int skip = offset == uint32_t(-1) ? -1 : offset == uint32_t(-2) ? -2 : 0;
  if (skip == 0) {
    out.offset = place(offset);
    if (binds_locally()) {
      // The target is fixed relative to this module, so the record carries the full link-time
      // address and needs no symbol lookup.
      out.addend = int32_t(value + addend);
      if (type == R_PPC_ADDR32) {
        out.info = elf32_reloc_info(0, R_PPC_RELATIVE);
      } else {
        // Against the output section's symbol: the loader adds the
        // section's run-time address, so the addend is the offset in it.
        tarn_section *target = entry ? entry->root.u.defined.section : symbol_section;
        // Stays 0 for an absolute target, whose addend is then the whole value.
        uint32_t index = 0;
        if (!target || (!tarn_is_absolute_section(target) && !target->owner)) {
          tarn_record_error(TARN_ERR_BAD_VALUE);
          return outcome::stop;
        }
        if (!tarn_is_absolute_section(target)) {
          tarn_section *os = target->output_section;
          // A section the script discarded has no output section to name.
          if (os && !tarn_elf_section_of(os)) {
            tarn_record_error(TARN_ERR_BAD_VALUE);
            return outcome::stop;
          }
          index = os ? uint32_t(tarn_elf_section_of(os)->dynamic_index) : 0;
          TARN_ASSERT(index > 0);
          // For example, a target at 0x10010024 in an output section at 0x10010000 leaves an
          // addend of 0x24.
          if (os) out.addend = int32_t(uint32_t(out.addend) - os->vma);
        }
        out.info = elf32_reloc_info(index, type);
      }
    } else {
      // The loader looks the symbol up, so only the addend is recorded and a missing link-time
      // address no longer matters.
      out.info = elf32_reloc_info(uint32_t(entry->dynamic_index), type);
      out.addend = int32_t(addend);
      unresolved = false;
    }
  }

  // Records are appended at the running count. With 12-byte records and a count of 3, the slot
  // starts at 36 and the section needs at least 48 bytes; running past the reserved space ends the
  // call instead of writing outside it.
  uint32_t slot = dynamic_relocs->reloc_count * ELF32_RELA_SIZE;
  if (!dynamic_relocs->contents || slot > dynamic_relocs->raw_size ||
      dynamic_relocs->raw_size - slot < ELF32_RELA_SIZE) {
    TARN_ASSERT(false);
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return outcome::stop;
  }
  tarn_elf32_swap_reloca_out(output, &out, dynamic_relocs->contents + slot);
  ++dynamic_relocs->reloc_count;

  if (skip == -1) return outcome::done;
  // The link-time value still goes into the field in these cases. A relative record for a section
  // that is not loaded does not replace it.
  if (skip == -2 ||
      (!(section->flags & TARN_SEC_ALLOC) && elf32_reloc_type(out.info) == R_PPC_RELATIVE))
    return outcome::apply;
  // The loader computes the field; keep a predictable value in it.
  const tarn_reloc_howto *howto = ppc_elf_howto_for_type(type);
  // For a pc-relative field the value is its own address, so that subtracting the place gives
  // zero.
  value = howto && howto->pc_relative ? out.offset : 0;
  addend = 0;
  return outcome::apply;
}

// The GOT entry of a GOT-referencing relocation, filled on first use;
// value becomes its offset from _GLOBAL_OFFSET_TABLE_.
bool relocator::got_value(tarn_elf_internal_reloc &reloc, unsigned type, uint32_t symbol_index,
                          uint32_t &got_offset) {
  // The kind of entry this relocation refers to; 0 stands for a plain address.
  uint8_t want = 0;
  if (type >= R_PPC_GOT_TLSGD16 && type <= R_PPC_GOT_TLSGD16_HA)
    want = TLS_KIND_ANY | TLS_KIND_GD;
  else if (type >= R_PPC_GOT_TLSLD16 && type <= R_PPC_GOT_TLSLD16_HA)
    want = TLS_KIND_ANY | TLS_KIND_LD;
  else if (type >= R_PPC_GOT_TPREL16 && type <= R_PPC_GOT_TPREL16_HA)
    want = TLS_KIND_ANY | TLS_KIND_TPREL;
  else if (type >= R_PPC_GOT_DTPREL16 && type <= R_PPC_GOT_DTPREL16_HA)
    want = TLS_KIND_ANY | TLS_KIND_DTPREL;
  tarn_section *got = table->got;
  if (!got) TARN_FATAL();

  bool shared_definition = entry && defined_by_shared_object(entry);
  uint8_t kinds = symbol_kinds(symbol_index);
  int *slot;
  bool ld_slot = false;
  uint32_t index = 0;
  // Local dynamic accesses share one pair for the whole link, except for a symbol defined by a
  // shared object, which has the pair in its own slot.
  if ((want & TLS_KIND_LD) && !shared_definition) {
    slot = &table->tls_ld_got;
    ld_slot = true;
  } else if (entry) {
    bool dynamic = table->elf.dynamic_sections_created;
    bool made_local = entry->flags & ELF_LINK_MADE_LOCAL;
    if (dynamic && (info->shared || !made_local) && (entry->dynamic_index != -1 || made_local) &&
        !(info->shared && binds_locally())) {
      // A nonzero index means that the loader looks the symbol up for this entry. It stays 0 when
      // the link can settle the value, including locally bound symbols of a shared object.
      index = uint32_t(entry->dynamic_index);
      unresolved = false;
    }
    slot = &entry->got;
  } else {
    if (!local_got) TARN_FATAL();
    slot = &local_got[symbol_index];
  }

  // GOT offsets are multiples of four, so bit 0 is free to mark a written slot: 0x11 is offset
  // 0x10, already filled. The unused value -1 becomes -2 here, which is what the next test looks
  // for.
  int offset = *slot & ~1;
  if (offset == -2 || uint32_t(offset) > got->raw_size) {
    fail_at(_("%s(%s+0x%lx): the relocation's symbol has no GOT entry"), reloc.offset);
    return false;
  }

  uint32_t tls_base = table->tls_section ? table->tls_section->vma : 0;
  // Only the first relocation to reach the slot fills it. Filling again would append duplicate
  // loader records and use up space reserved for others.
  if ((*slot & 1) == 0) {
    uint8_t fill = kinds & (TLS_KIND_GD | TLS_KIND_LD | TLS_KIND_TPREL | TLS_KIND_DTPREL |
                            TLS_KIND_TPREL_FROM_GD);
    if (ld_slot)
      fill = TLS_KIND_LD;
    else if (!shared_definition)
      fill &= uint8_t(~TLS_KIND_LD);
    // A plain address has no kind bits, so the loop body must run once even when fill is 0. The
    // two tp-relative kinds share one word and come last, so they clear fill together.
    uint32_t at = uint32_t(offset);
    // Every entry of the slot is filled at once, in the order the sizing
    // laid them out.
    do {
      uint8_t kind = 0;
      if (fill & TLS_KIND_LD) {
        kind = TLS_KIND_LD;
        fill &= uint8_t(~TLS_KIND_LD);
      } else if (fill & TLS_KIND_GD) {
        kind = TLS_KIND_GD;
        fill &= uint8_t(~TLS_KIND_GD);
      } else if (fill & TLS_KIND_DTPREL) {
        kind = TLS_KIND_DTPREL;
        fill &= uint8_t(~TLS_KIND_DTPREL);
      } else if (fill & (TLS_KIND_TPREL | TLS_KIND_TPREL_FROM_GD)) {
        kind = TLS_KIND_TPREL;
        fill = 0;
      }
      uint32_t size = kind & (TLS_KIND_LD | TLS_KIND_GD) ? 8 : 4;
      if (!got->contents || at > got->raw_size || got->raw_size - at < size) {
        fail_at(_("%s(%s+0x%lx): the relocation's GOT entry lies outside the GOT"),
                reloc.offset);
        return false;
      }
      // In a shared object even a local entry needs a loader record, since neither its address nor
      // its module number is known yet.
      if (info->shared || index != 0) {
        tarn_section *rela_got = table->rela_got;
        auto emit = [&](uint32_t where, unsigned rtype, uint32_t raddend) {
          uint32_t at_slot = rela_got ? rela_got->reloc_count * ELF32_RELA_SIZE : 0;
          if (!rela_got || !rela_got->contents || at_slot > rela_got->raw_size ||
              rela_got->raw_size - at_slot < ELF32_RELA_SIZE) {
            TARN_ASSERT(false);
            return;
          }
          tarn_elf_internal_reloc out{};
          out.offset = (got->output_section ? got->output_section->vma : 0) +
                       got->output_offset + where;
          out.info = elf32_reloc_info(index, rtype);
          out.addend = int32_t(raddend);
          tarn_elf32_swap_reloca_out(output, &out, rela_got->contents + at_slot);
          ++rela_got->reloc_count;
        };
        // Without a dynamic symbol the last record carries the value.
        uint32_t last = 0;
        if (index == 0) {
          last = value;
          // Thread-local records carry an offset from the start of the block: a symbol at
          // 0x10020010 with the block at 0x10020000 gives 0x10.
          if (kind & (TLS_KIND_GD | TLS_KIND_DTPREL | TLS_KIND_TPREL)) last -= tls_base;
        }
        switch (kind) {
          case TLS_KIND_LD: emit(at, R_PPC_DTPMOD32, last); break;
          case TLS_KIND_GD:
            // The pair takes two records, first the module number, then the offset within that
            // module's block.
            emit(at, R_PPC_DTPMOD32, 0);
            emit(at + 4, R_PPC_DTPREL32, last);
            break;
          case TLS_KIND_DTPREL: emit(at, R_PPC_DTPREL32, last); break;
          case TLS_KIND_TPREL: emit(at, R_PPC_TPREL32, last); break;
          default: emit(at, index ? R_PPC_GLOB_DAT : R_PPC_RELATIVE, last); break;
        }
      } else {
        // Without the loader the words are final. The executable is module 1, and offsets are
        // biased: a symbol 0x10 into the block gets 0xffff8010 module-relative and 0xffff9010
        // tp-relative.
        uint8_t *words = got->contents;
        switch (kind) {
          case TLS_KIND_LD: output->target->put32(1, words + at); break;
          case TLS_KIND_GD:
            output->target->put32(1, words + at);
            output->target->put32(value - (tls_base + PPC_DTP_OFFSET), words + at + 4);
            break;
          case TLS_KIND_DTPREL:
            output->target->put32(value - (tls_base + PPC_DTP_OFFSET), words + at);
            break;
          case TLS_KIND_TPREL:
            output->target->put32(value - (tls_base + PPC_TP_OFFSET), words + at);
            break;
          default: output->target->put32(value, words + at); break;
        }
      }
      at += size;
    } while (fill != 0);
    *slot |= 1;
  }

  // The relocation's own entry inside the slot.
  uint32_t at = uint32_t(offset);
  // Skips the entries laid out before the wanted one, in the same order as the fill loop; the two
  // must change together. With a general dynamic pair and a tp-relative word in a slot at 0x10,
  // the pair is at 0x10 and the word at 0x18.
  if (want != (TLS_KIND_ANY | TLS_KIND_LD) && want != 0) {
    if ((kinds & TLS_KIND_LD) && shared_definition) at += 8;
    if (want != (TLS_KIND_ANY | TLS_KIND_GD)) {
      if (kinds & TLS_KIND_GD) at += 8;
      if (want != (TLS_KIND_ANY | TLS_KIND_DTPREL) && (kinds & TLS_KIND_DTPREL)) at += 4;
    }
  }
  // The GOT symbol lies four bytes into the output section, so an entry at 0x10 of a GOT placed at
  // its start gives 0x0c.
  got_offset = got->output_offset + at - 4;
  return true;
}

// Takes one relocation from symbol to written field. It returns next even after most reported
// errors, having cleared ok, and stop when a callback refuses to continue or the state is
// unusable.
step relocator::one(unsigned i) {
  tarn_elf_internal_reloc &reloc = relocs[i];
  if (!resolve(reloc)) return step::stop;
  uint32_t symbol_index = elf32_reloc_symbol(reloc.info);
  unsigned type = elf32_reloc_type(reloc.info);

  uint8_t kinds = kinds_of(symbol_index, type);
  if (kinds != 0) {
    bool again = false;
    // The error is already reported and recorded in ok.
    if (!rewrite_tls(i, type, kinds, again)) return step::next;
    if (again) return step::again;
  }

  // The static prediction bit: the hint the programmer wrote, inverted for
  // a backward branch, whose default prediction is taken.
  if (type == R_PPC_ADDR14_BRTAKEN || type == R_PPC_REL14_BRTAKEN ||
      type == R_PPC_ADDR14_BRNTAKEN || type == R_PPC_REL14_BRNTAKEN) {
    if (word_fits(reloc.offset)) {
      // Any hint already in the instruction is dropped first, so the relocation type alone
      // decides.
      uint32_t insn = get32(reloc.offset) & ~BRANCH_PREDICT_BIT;
      if (type == R_PPC_ADDR14_BRTAKEN || type == R_PPC_REL14_BRTAKEN) insn |= BRANCH_PREDICT_BIT;
      // A branch at 0x1010 to 0x1000 has a negative distance, so for a taken hint the bit is set
      // and then cleared again.
      if (int32_t(value + uint32_t(reloc.addend) - place(reloc.offset)) < 0)
        insn ^= BRANCH_PREDICT_BIT;
      put32(insn, reloc.offset);
    }
  }

  const tarn_reloc_howto *howto = ppc_elf_howto_for_type(type);
  // The arithmetic is on 32-bit words and wraps, as the fields do.
  uint32_t addend = uint32_t(reloc.addend);
  uint32_t tls_base = table->tls_section ? table->tls_section->vma : 0;
  // Passes value and addend by reference, so the step can replace both when the loader is to
  // compute the field. It must run after a type's own adjustments, because a locally bound record
  // takes their sum.
  auto dynamic = [&] { return dynamic_reloc(reloc, type, value, addend); };
  // Falls back to the type number when the type has no howto to name it.
  auto not_supported = [&]() {
    char number[16];
    snprintf(number, sizeof number, "R_PPC_%u", type);
    tarn_current_error_handler()(_("%s: relocation %s is not yet supported for symbol %s."),
                                 input_name(), howto ? howto->name : number, shown_name());
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    ok = false;
  };
  auto wrong_section = [&](const char *output_name) {
    tarn_current_error_handler()(
        _("%s: the target (%s) of a %s relocation is in the wrong output section (%s)"),
        input_name(), shown_name(), howto->name, output_name);
  };
  const char *output_name = symbol_section && symbol_section->output_section
                                ? symbol_section->output_section->name
                                : "";

  // Stays at apply for types that do not consult the loader.
  outcome s = outcome::apply;
  switch (type) {
    // Markers without a field to fill; any TLS rewrite has already been done or judged
    // unnecessary.
    case R_PPC_NONE:
    case R_PPC_TLS:
    case R_PPC_EMB_MRKREF:
    case R_PPC_GNU_VTINHERIT:
    case R_PPC_GNU_VTENTRY:
      return step::next;

    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_REL32:
      // The distance to a target within this output does not change at load time, so these
      // references skip the loader step.
      if (!entry || strcmp(name, "_GLOBAL_OFFSET_TABLE_") == 0 || binds_locally()) break;
      s = dynamic();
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
    case R_PPC_UADDR32:
    case R_PPC_UADDR16:
      s = dynamic();
      break;

    case R_PPC_PLTREL24:
      TARN_ASSERT(entry != nullptr);
      // With a PLT entry the branch goes there instead of to the symbol, which also settles a
      // symbol without a link-time address. Otherwise it goes straight to the symbol.
      if (entry && entry->plt != -1 && table->plt) {
        value = (table->plt->output_section ? table->plt->output_section->vma : 0) +
                table->plt->output_offset + uint32_t(entry->plt);
        unresolved = false;
      }
      break;

    case R_PPC_COPY:
    case R_PPC_GLOB_DAT:
    case R_PPC_JMP_SLOT:
    case R_PPC_RELATIVE:
    case R_PPC_PLT32:
    case R_PPC_PLTREL32:
    case R_PPC_PLT16_LO:
    case R_PPC_PLT16_HI:
    case R_PPC_PLT16_HA:
    case 37:
    case R_PPC_EMB_RELSEC16:
    case R_PPC_EMB_RELST_LO:
    case R_PPC_EMB_RELST_HI:
    case R_PPC_EMB_RELST_HA:
    case R_PPC_EMB_BIT_FLD:
      not_supported();
      return step::next;

    case R_PPC_LOCAL24PC:
      // A local call cannot reach a symbol of another object.
      if (unresolved) {
        if (!info->callbacks->on_undefined_reference(info, shown_name(), input, section,
                                                     reloc.offset, true))
          return step::stop;
        return step::next;
      }
      break;

    case R_PPC_SDAREL16:
      TARN_ASSERT(symbol_section != nullptr);
      if (!is_small_data_name(output_name)) wrong_section(output_name);
      // The field holds a distance from the small-data base, so the base symbol's address is taken
      // off.
      addend -= entry_value(table->small_data ? table->small_data->symbol_entry : nullptr);
      break;

    case R_PPC_EMB_SDA2REL:
      if (!is_small_data2_name(output_name)) {
        wrong_section(output_name);
        tarn_record_error(TARN_ERR_BAD_VALUE);
        ok = false;
        return step::next;
      }
      addend -= entry_value(table->small_data2 ? table->small_data2->symbol_entry : nullptr);
      break;

    case R_PPC_EMB_SDA21:
    case R_PPC_EMB_RELSDA: {
      // The output section decides which register the instruction addresses through, since each
      // small-data area has its own base. Register 0 as a base reads as the number zero, so that
      // area's addend stays unadjusted.
      uint32_t base_register;
      if (is_small_data_name(output_name)) {
        base_register = 13;
        addend -= entry_value(table->small_data ? table->small_data->symbol_entry : nullptr);
      } else if (is_small_data2_name(output_name)) {
        base_register = 2;
        addend -= entry_value(table->small_data2 ? table->small_data2->symbol_entry : nullptr);
      } else if (strcmp(output_name, ".PPC.EMB.sdata0") == 0 ||
                 strcmp(output_name, ".PPC.EMB.sbss0") == 0) {
        base_register = 0;
      } else {
        wrong_section(output_name);
        tarn_record_error(TARN_ERR_BAD_VALUE);
        ok = false;
        return step::next;
      }
      // The mask clears the base register field before the new number goes in: lwz 3,0(0)
      // (0x80600000) with register 13 becomes 0x806d0000. R_PPC_EMB_RELSDA changes the
      // displacement alone.
      if (type == R_PPC_EMB_SDA21 && word_fits(reloc.offset))
        put32((get32(reloc.offset) & 0xffe0ffff) | (base_register << 16), reloc.offset);
      break;
    }

    case R_PPC_SECTOFF:
    case R_PPC_SECTOFF_LO:
    case R_PPC_SECTOFF_HI:
    case R_PPC_SECTOFF_HA:
      TARN_ASSERT(symbol_section != nullptr);
      // The result is an offset from the start of the output section, not of the input section.
      if (symbol_section && symbol_section->output_section)
        addend -= symbol_section->output_section->vma;
      break;

    case R_PPC_DTPMOD32:
      // The executable is module 1. In a shared object dynamic_reloc() replaces this placeholder,
      // because the loader assigns the number.
      value = 1;
      addend = 0;
      s = dynamic();
      break;
    case R_PPC_TPREL16:
    case R_PPC_TPREL16_LO:
    case R_PPC_TPREL16_HI:
    case R_PPC_TPREL16_HA:
    case R_PPC_TPREL32:
      // Turns an address into an offset from the thread pointer: a symbol 0x10 into the block ends
      // up as 0x10 - 0x7000, or 0xffff9010.
      addend -= tls_base + PPC_TP_OFFSET;
      s = dynamic();
      break;
    case R_PPC_DTPREL16:
    case R_PPC_DTPREL16_LO:
    case R_PPC_DTPREL16_HI:
    case R_PPC_DTPREL16_HA:
      // The offset within the module's own block does not depend on where the module is loaded, so
      // no loader record is made.
      addend -= tls_base + PPC_DTP_OFFSET;
      break;
    case R_PPC_DTPREL32:
      addend -= tls_base + PPC_DTP_OFFSET;
      s = dynamic();
      break;

    case R_PPC_EMB_NADDR32:
    case R_PPC_EMB_NADDR16:
    case R_PPC_EMB_NADDR16_LO:
    case R_PPC_EMB_NADDR16_HI:
    case R_PPC_EMB_NADDR16_HA:
      // The helper adds value later, so taking it off twice leaves the addend minus the symbol.
      // With value 0x100 and addend 4, it gives 4 - 0x200 + 0x100 = -0xfc.
      addend -= 2 * value;
      break;

    case R_PPC_EMB_SDAI16:
    case R_PPC_EMB_SDA2I16: {
      elf_linker_section *record =
          type == R_PPC_EMB_SDAI16 ? table->small_data : table->small_data2;
      TARN_ASSERT(record != nullptr);
      // The pointer section is described by this record, so without one the relocation fails and
      // the loop moves on.
      if (!record) {
        ok = false;
        return step::next;
      }
      value = tarn_elf32_fill_section_pointer(output, input, info, record, entry, value, &reloc,
                                              R_PPC_RELATIVE);
      break;
    }

    case R_PPC_TOC16:
      TARN_ASSERT(symbol_section != nullptr);
      if (symbol_section) {
        TARN_ASSERT(tarn_is_undefined_section(symbol_section) ||
                    strcmp(symbol_section->name, ".got") == 0 ||
                    strcmp(symbol_section->name, ".cgot") == 0);
        uint32_t base = symbol_section->output_section ? symbol_section->output_section->vma : 0;
        // The base lies 0x8000 past the section's start, so a signed 16-bit field spans 64K of it;
        // a symbol at offset 0x10 gives -0x7ff0.
        addend -= base + symbol_section->output_offset + 0x8000;
      }
      break;

    default:
      if (is_got_type(type)) {
        uint32_t got_offset;
        if (!got_value(reloc, type, symbol_index, got_offset)) return step::next;
        value = got_offset;
        // A nonzero addend is reported but does not clear ok, and it still goes into the field.
        if (addend != 0)
          tarn_current_error_handler()(
              _("%s(%s+0x%lx): non-zero addend on %s reloc against `%s'"), input_name(),
              section->name, (unsigned long)reloc.offset, howto->name, shown_name());
        break;
      }
      tarn_current_error_handler()(_("%s: unknown relocation type %d for symbol %s"),
                                   input_name(), int(type), shown_name());
      tarn_record_error(TARN_ERR_BAD_VALUE);
      ok = false;
      return step::next;
  }
  if (s == outcome::stop) return step::stop;
  // The loader step has finished with this field, so it must not be written here.
  if (s == outcome::done) return step::next;

  // Example: 0x12348765 has a low half that sign-extends to -0x789b, so the high half must be
  // 0x1235, not 0x1234. Adding 0x8000 before the shift gives that. An undefined symbol has no
  // section and is left out.
  switch (type) {
    case R_PPC_ADDR16_HA:
    case R_PPC_GOT16_HA:
    case R_PPC_SECTOFF_HA:
    case R_PPC_TPREL16_HA:
    case R_PPC_DTPREL16_HA:
    case R_PPC_GOT_TLSGD16_HA:
    case R_PPC_GOT_TLSLD16_HA:
    case R_PPC_GOT_TPREL16_HA:
    case R_PPC_GOT_DTPREL16_HA:
    case R_PPC_EMB_NADDR16_HA:
      // The high half compensates for the sign-extended low half.
      if (symbol_section) addend += 0x8000;
      break;
    default:
      break;
  }

  // Debugging sections may refer to a symbol that a shared object defines without an error. In
  // other cases ok is cleared, but the field is still written below.
  if (unresolved && !((section->flags & TARN_SEC_DEBUGGING) && entry &&
                      defined_by_shared_object(entry))) {
    tarn_current_error_handler()(_("%s(%s+0x%lx): unresolvable %s relocation against symbol `%s'"),
                                 input_name(), section->name, (unsigned long)reloc.offset,
                                 howto->name, shown_name());
    ok = false;
  }

  tarn_reloc_status status = _tarn_apply_final_relocation(howto, input, section, contents,
                                                          reloc.offset, value, addend);
  if (status == TARN_RSTAT_OK) return step::next;
  if (status == TARN_RSTAT_OVERFLOW) {
    // After a reported undefined symbol, or for an undefined weak one in a pc-relative field, the
    // target is address 0. It may well be out of reach, and a second message would only distract.
    if (warned || (entry && entry->root.kind == TARN_LINK_UNDEFINED_WEAK && howto->pc_relative))
      return step::next;
    // The callback gets the relocation's original addend, not the adjusted one, and can end the
    // call by returning false.
    if (!info->callbacks->on_reloc_overflow(info, shown_name(), howto->name,
                                            uint32_t(reloc.addend), input, section, reloc.offset))
      return step::stop;
    return step::next;
  }
  tarn_current_error_handler()(_("%s(%s+0x%lx): %s reloc against `%s': error %d"), input_name(),
                               section->name, (unsigned long)reloc.offset, howto->name,
                               shown_name(), int(status));
  ok = false;
  return step::next;
}

}  // namespace

bool ppc_elf_relocate_section(tarn_descriptor *output, tarn_link_info *info,
                              tarn_descriptor *input, tarn_section *section, uint8_t *contents,
                              tarn_elf_internal_reloc *relocs,
                              tarn_elf_internal_symbol *local_symbols,
                              tarn_section **local_sections) {
  // A relocatable link changes nothing here; its relocations stay for a later link.
  if (info->relocatable) return true;
  // The counts and the GOT live in the PowerPC link table.
  if (!ppc_elf_is_link_table(info)) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  tarn_elf_object_record *object = tarn_elf_object_of(input);
  // The entry array, local GOT words and kinds belong to the input object, while the table is
  // shared by the whole link; GOT slots marked here are therefore seen as filled by later calls.
  relocator r{
      .output = output,
      .info = info,
      .input = input,
      .section = section,
      .contents = contents,
      .relocs = relocs,
      .count = section->reloc_count * tarn_elf_backend_of(input)->size_info->relocs_per_entry,
      .local_symbols = local_symbols,
      .local_sections = local_sections,
      .table = ppc_link_table(info),
      .local_count = object->symtab_header.info,
      .entries = object->symbol_entries,
      .local_got = ppc_local_got_words(input),
      .local_kinds = ppc_local_tls_kinds(input),
      .half = output->target->byte_order == TARN_ENDIAN_BIG ? 2u : 0u,
      .dynamic_relocs = nullptr,
  };
  // Must run forwards, one by one, because rewriting a TLS setup changes the relocation that
  // follows before it is reached.
  for (unsigned i = 0; i < r.count; ++i) {
    step s;
    while ((s = r.one(i)) == step::again) {
    }
    // Fields already handled stay changed, so after a false result the contents are only partly
    // relocated.
    if (s == step::stop) return false;
  }
  return r.ok;
}
