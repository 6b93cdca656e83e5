// The PowerPC target's configuration of the assembler: options and help,
// the default processor, the output's name, architecture and machine,
// start-up, the PowerPC directives, the ".section" hooks and the APU note.
#include "anvil/config/tc-ppc.h"

#include <cstring>
#include <string>

#include "anvil/as.h"
#include "anvil/config/atof-ieee.h"
#include "anvil/config/obj-elf.h"
#include "anvil/directives.h"
#include "anvil/dwarf2dbg.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/hash.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "opcodes/ppc.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"
#include "util/kavo-settings.h"

// In getopt form, a colon marks a letter that takes an argument, so "-be" arrives in
// md_parse_option as letter 'b' with argument "e", and "-mppc" as 'm' with "ppc".
const char md_short_options[] = "b:l:usm:K:VQ:";

const char *comment_chars = "#";
const char line_comment_chars[] = "#";
const char line_separator_chars[] = ";";

// Big-endian until an option says otherwise. The output name, the number writer, the float writer
// and the placing of data fix-ups all read this, so it must be settled before the first byte is
// emitted.
int target_big_endian = 1;
int ppc_obj64;
int ppc_relocatable_mode;
// Options only OR bits into this word. md_begin passes it to the output descriptor, and only when
// it is nonzero and Solaris mode is off.
uint32_t ppc_elf_flags;

namespace {

// Set by the first call of set_byte_order. It tells md_begin that an option chose the order, so
// the big-endian default must not replace it.
bool byte_order_fixed;
bool solaris_mode;

// The "-m" words that choose the CPU word outright; the last one wins.
struct cpu_choice {
  const char *word;
  uint32_t cpu;
};
// A match assigns the whole word instead of adding to it, so order on the command line matters:
// "-m601 -maltivec" keeps the AltiVec bit, "-maltivec -m601" loses it. The "com" and "any" rows
// name neither PPC_CPU_PPC nor PPC_CPU_POWER, which is why md_target_arch has a fallback on the
// configured processor.
constexpr cpu_choice cpu_choices[] = {
    {"pwrx",        PPC_CPU_POWER | PPC_CPU_POWER2 | PPC_CPU_32},
    {"pwr2",        PPC_CPU_POWER | PPC_CPU_POWER2 | PPC_CPU_32},
    {"pwr",         PPC_CPU_POWER | PPC_CPU_32},
    {"601",         PPC_CPU_PPC | PPC_CPU_601 | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"ppc",         PPC_CPU_PPC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"ppc32",       PPC_CPU_PPC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"603",         PPC_CPU_PPC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"604",         PPC_CPU_PPC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"403",         PPC_CPU_PPC | PPC_CPU_403 | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"405",         PPC_CPU_PPC | PPC_CPU_403 | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"7400",        PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"7410",        PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"7450",        PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"7455",        PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_32 | PPC_CPU_CLASSIC},
    {"e500",        PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_32 | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS |
                    PPC_CPU_BRANCH_LOCK | PPC_CPU_PMR | PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK},
    {"e500x2",      PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_32 | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS |
                    PPC_CPU_BRANCH_LOCK | PPC_CPU_PMR | PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK},
    {"ppc64",       PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_CLASSIC},
    {"620",         PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_CLASSIC},
    {"ppc64bridge", PPC_CPU_PPC | PPC_CPU_64_BRIDGE | PPC_CPU_64 | PPC_CPU_CLASSIC},
    {"booke",       PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_32},
    {"booke32",     PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_32},
    {"booke64",     PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_BOOKE64 | PPC_CPU_64},
    {"power4",      PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_CLASSIC},
    {"com",         PPC_CPU_COMMON | PPC_CPU_32},
    {"any",         PPC_CPU_ANY | PPC_CPU_32},
};

// N_ only marks the texts for translation, as a static initialiser cannot call the translator;
// md_print_usage translates each one when it prints it.
const char *const usage_texts[] = {
    N_("PowerPC options:\n-u\t\t\tignored\n-mpwrx, -mpwr2\t\tgenerate code for POWER/2 (RIOS2)\n-mpwr\t\t\tgenerate code for POWER (RIOS1)\n-m601\t\t\tgenerate code for PowerPC 601\n-mppc, -mppc32, -m603, -m604\n\t\t\tgenerate code for PowerPC 603/604\n-m403, -m405            generate code for PowerPC 403/405\n-m7400, -m7410, -m7450, -m7455\n\t\t\tgenerate code For PowerPC 7400/7410/7450/7455\n-mppc64, -m620\t\tgenerate code for PowerPC 620/625/630\n-mppc64bridge\t\tgenerate code for PowerPC 64, including bridge insns\n-mbooke64\t\tgenerate code for 64-bit PowerPC BookE\n-mbooke, mbooke32\tgenerate code for 32-bit PowerPC BookE\n-mpower4\t\tgenerate code for Power4 architecture\n-maltivec\t\tgenerate code for AltiVec\n-mcom\t\t\tgenerate code Power/PowerPC common instructions\n-many\t\t\tgenerate code for any architecture (PWR/PWRX/PPC)\n-mregnames\t\tAllow symbolic names for registers\n-mno-regnames\t\tDo not allow symbolic names for registers\n"),
    N_("-me500, -me500x2\tgenerate code for Motorola e500 core complex\n-mspe\t\t\tgenerate code for Motorola SPE instructions\n"),
    N_("-mrelocatable\t\tsupport for Quillon's -mrelocatble option\n-mrelocatable-lib\tsupport for Quillon's -mrelocatble-lib option\n-memb\t\t\tset PPC_EMB bit in ELF flags\n-mlittle, -mlittle-endian\n\t\t\tgenerate code for a little endian machine\n-mbig, -mbig-endian\tgenerate code for a big endian machine\n-msolaris\t\tgenerate code for Solaris\n-mno-solaris\t\tdo not generate code for Solaris\n-V\t\t\tprint assembler version number\n-Qy, -Qn\t\tignored\n"),
};

void set_byte_order(bool big) {
  target_big_endian = big;
  byte_order_fixed = true;
}

bool is(const char *argument, const char *word) { return strcmp(argument, word) == 0; }

// Returns 1 when the word was taken and 0 after reporting an unknown one. The CPU table is tried
// first; the words below it adjust single settings.
int parse_m_option(const char *argument) {
  for (const cpu_choice &choice : cpu_choices)
    if (is(argument, choice.word)) {
      ppc_cpu = choice.cpu;
      return 1;
    }
  if (is(argument, "altivec")) {
    // With a CPU already chosen the feature is added to it. Without one, a PowerPC base is
    // supplied, and since the word is then nonzero, ppc_set_default_cpu no longer derives a
    // processor from the triplet. "-mspe" works the same way.
    ppc_cpu = ppc_cpu ? ppc_cpu | PPC_CPU_ALTIVEC : PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_CLASSIC;
  } else if (is(argument, "spe")) {
    ppc_cpu = ppc_cpu ? ppc_cpu | PPC_CPU_SPE : PPC_CPU_PPC | PPC_CPU_SPE | PPC_CPU_EFS;
  } else if (is(argument, "regnames")) {
    ppc_allow_register_names = 1;
  } else if (is(argument, "no-regnames")) {
    ppc_allow_register_names = 0;
  } else if (is(argument, "relocatable")) {
    ppc_relocatable_mode = PPC_RELOCATABLE;
    // The mode is replaced by a later option while the flag bits accumulate: "-mrelocatable
    // -mrelocatable-lib" ends with one mode and with both 0x10000 and 0x8000 set.
    ppc_elf_flags |= 0x10000;
  } else if (is(argument, "relocatable-lib")) {
    ppc_relocatable_mode = PPC_RELOCATABLE;
    ppc_elf_flags |= 0x8000;
  } else if (is(argument, "emb")) {
    ppc_elf_flags |= 0x80000000;
  } else if (is(argument, "little") || is(argument, "little-endian")) {
    set_byte_order(false);
  } else if (is(argument, "big") || is(argument, "big-endian")) {
    set_byte_order(true);
  } else if (is(argument, "solaris")) {
    solaris_mode = true;
    // "!" starts a comment only in Solaris mode. The pointer is swapped rather than the text
    // edited, because both strings are constant.
    comment_chars = "#!";
  } else if (is(argument, "no-solaris")) {
    solaris_mode = false;
    comment_chars = "#";
  } else {
    msg_error(_("invalid switch -m%s"), argument);
    return 0;
  }
  return 1;
}

// The processor and system names of the configured triplet.
void configured_names(std::string *cpu, std::string *os) {
  // Works on a copy, with a built-in triplet when none is configured. The processor is the text
  // before the first dash and the system all the text after the second:
  // "powerpc-unknown-linux-gnu" gives "powerpc" and "linux-gnu". With a single dash, as in
  // "powerpc-aix5", the remainder "aix5" is the system.
  std::string triplet = kavo_settings.triplet ? kavo_settings.triplet : "powerpc-unknown-freebsd";
  size_t first = triplet.find('-');
  *cpu = triplet.substr(0, first);
  *os = "";
  // Without a dash the whole triplet is the processor and the system stays empty; going on would
  // make first + 1 wrap round to 0 and return the processor as the system too.
  if (first == std::string::npos) return;
  std::string rest = triplet.substr(first + 1);
  size_t second = rest.find('-');
  *os = second == std::string::npos ? rest : rest.substr(second + 1);
}

// The scanner took the letter and its argument as one of ours, so it has
// said nothing; the word is refused in the scanner's own words.
int unrecognized_option(int letter, const char *argument) {
  fprintf(stderr, _("%s: unrecognized option `-%c%s'\n"), program_name, letter, argument ? argument : "");
  return 0;
}

}  // namespace

// Returns 1 for an option that was consumed and 0 for one that was refused.
int md_parse_option(int letter, const char *argument) {
  switch (letter) {
    case 'a':
      if (argument && is(argument, "32")) {
        ppc_obj64 = 0;
        return 1;
      }
      // Nothing in this function makes ppc_obj64 nonzero: "-a32" clears it and "-a64" ends in a
      // fatal message.
      if (argument && is(argument, "64")) msg_fatal(_("%s unsupported"), "-a64");
      return 0;
    case 'u':
    case 's':
    case 'Q': return 1;
    case 'V': print_version_banner(); return 1;
    case 'K':
      if (!argument || !(is(argument, "PIC") || is(argument, "pic"))) return unrecognized_option(letter, argument);
      // Position-independent code sets the same flag bit as "-mrelocatable-lib" but selects a
      // different mode.
      ppc_relocatable_mode = PPC_RELOCATABLE_PIC;
      ppc_elf_flags |= 0x8000;
      return 1;
    case 'l':
    case 'b':
      if (!argument || !is(argument, "e")) return unrecognized_option(letter, argument);
      // Both letters accept only the argument "e", so "-be" selects big-endian and "-le"
      // little-endian. As with "-mbig" and "-mlittle", the last one given wins.
      set_byte_order(letter == 'b');
      return 1;
    case 'm':
      if (!argument) return 0;
      return parse_m_option(argument);
    default: return 0;
  }
}

void md_print_usage(FILE *stream) {
  for (const char *text : usage_texts) fputs(_(text), stream);
}

// Does nothing once the word is nonzero, so md_target_arch and md_begin can both call it, in
// either order, without disturbing an option's choice.
void ppc_set_default_cpu() {
  if (ppc_cpu != 0) return;
  std::string cpu;
  std::string os;
  configured_names(&cpu, &os);
  // The order of the tests decides. The system is looked at before the processor, so
  // "powerpc-unknown-aix5" gets the common subset and not the PowerPC set, and "aix3" gets POWER.
  // The processor test is by prefix: "powerpc64" adds PPC_CPU_64, while plain "powerpc" compares
  // an empty remainder with "64", fails, and adds PPC_CPU_32. The prefix match also guarantees
  // that position 7 is valid for the second compare.
  if (ppc_obj64)
    ppc_cpu = PPC_CPU_PPC | PPC_CPU_CLASSIC | PPC_CPU_64;
  else if (os.compare(0, 3, "aix") == 0 && os.size() > 3 && os[3] >= '4' && os[3] <= '9')
    ppc_cpu = PPC_CPU_COMMON | PPC_CPU_32;
  else if (os.compare(0, 4, "aix3") == 0)
    ppc_cpu = PPC_CPU_POWER | PPC_CPU_32;
  else if (cpu == "rs6000")
    ppc_cpu = PPC_CPU_POWER | PPC_CPU_32;
  else if (cpu.compare(0, 7, "powerpc") == 0)
    ppc_cpu = PPC_CPU_PPC | PPC_CPU_CLASSIC | (cpu.compare(7, 2, "64") == 0 ? PPC_CPU_64 : PPC_CPU_32);
  else
    msg_fatal(_("Unknown default cpu = %s, os = %s"), cpu.c_str(), os.c_str());
}

// Reads the byte order at the time of the call, so the options must have been parsed first. The
// later default in md_begin cannot contradict it, as the variable already starts as big-endian.
const char *md_target_format() { return target_big_endian ? "elf32-powerpc" : "elf32-powerpcle"; }

// Fills in the default processor itself, so it can be called before md_begin. PowerPC is tested
// before POWER, so a word holding both flags counts as PowerPC.
int md_target_arch() {
  ppc_set_default_cpu();
  if (ppc_cpu & PPC_CPU_PPC) return TARN_ARCH_POWERPC;
  if (ppc_cpu & PPC_CPU_POWER) return TARN_ARCH_RS6000;
  // The common and "any" selections fit both architectures, so the configured processor decides:
  // "-mcom" gives RS6000 on an rs6000 triplet and POWERPC on a powerpc one.
  if (ppc_cpu & (PPC_CPU_COMMON | PPC_CPU_ANY)) {
    std::string cpu;
    std::string os;
    configured_names(&cpu, &os);
    if (cpu == "rs6000") return TARN_ARCH_RS6000;
    if (cpu.compare(0, 7, "powerpc") == 0) return TARN_ARCH_POWERPC;
  }
  // Nothing is returned after this call, so the function depends on msg_fatal not coming back.
  msg_fatal("%s", _("Neither Power nor PowerPC opcodes were selected."));
}

unsigned long md_target_mach() {
  if (ppc_obj64) return 64;
  return md_target_arch() == TARN_ARCH_RS6000 ? 6000 : TARN_MACH_PPC;
}

// Must run after option parsing: the CPU word decides which rows enter the opcode and macro
// tables, and a later change of that word would not rebuild them.
void md_begin() {
  ppc_set_default_cpu();
  if (ppc_elf_flags != 0 && !solaris_mode && output_descriptor != nullptr)
    output_descriptor->target->set_private_flags(output_descriptor, ppc_elf_flags);

  // Duplicates are noted rather than fatal at once, so that every clash in both tables is reported
  // before the abort below.
  bool failed = false;
  ppc_opcode_hash = hash_create();
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    if (!ppc_opcode_usable(row.flags, ppc_cpu)) continue;
    // The reference is bound to the table row, so the hash receives a pointer into ppc_opcodes
    // itself, not to a copy local to the loop. A non-null result means that the name was already
    // present.
    if (hash_add(ppc_opcode_hash, row.name, const_cast<ppc_opcode_entry *>(&row)) != nullptr) {
      // The 601 takes the POWER rows too; where both define a name the
      // PowerPC row, earlier in the table, stays.
      if ((ppc_cpu & PPC_CPU_601) && (row.flags & PPC_CPU_POWER)) continue;
      msg_error(_("Internal assembler error for instruction %s"), row.name);
      failed = true;
    }
  }
  ppc_macro_hash = hash_create();
  for (int i = 0; i < ppc_num_macros; ++i) {
    const ppc_macro_entry &macro = ppc_macros[i];
    // Filtered by the CPU word like the opcodes, but with no exception for the 601: two usable
    // macros of one name are always an error.
    if (!ppc_macro_usable(macro.flags, ppc_cpu)) continue;
    if (hash_add(ppc_macro_hash, macro.name, const_cast<ppc_macro_entry *>(&macro)) != nullptr) {
      msg_error(_("Internal assembler error for macro %s"), macro.name);
      failed = true;
    }
  }
  if (failed) msg_internal_abort("config/tc-ppc", __LINE__, "md_begin");
  if (!byte_order_fixed) set_byte_order(true);
}

namespace {

// Declared ahead because ppc_byte hands its numeric form to it.
void ppc_elf_cons(int nbytes);

// ".byte" takes a string without escapes, a doubled quote standing for one.
void ppc_byte(int) {
  // The quote must be the very next character for the string form; otherwise the operands are
  // ordinary one-byte values, with relocation suffixes allowed.
  if (*input_cursor != '"') {
    ppc_elf_cons(1);
    return;
  }
  ++input_cursor;
  for (;;) {
    // Bounds the scan when no closing quote turns up on the line.
    if (input_cursor >= buffer_limit || *input_cursor == '\n') break;
    char c = *input_cursor++;
    if (c == '"') {
      // The character after a quote decides: another quote is skipped and one is stored, anything
      // else ends the string. "a""b" thus emits the three bytes a, " and b.
      if (*input_cursor != '"') break;
      ++input_cursor;
    }
    frag_put_byte(c);
  }
  require_end_of_statement();
}

// Data whose values may carry a relocation suffix.
void ppc_elf_cons(int nbytes) {
  // A directive with no operands emits nothing and is accepted.
  if (is_end_of_line(*input_cursor)) {
    require_end_of_statement();
    return;
  }
  // Every "continue" in this loop jumps to the loop condition, which consumes the comma, so a
  // value that was refused emits no bytes but the values after it are still processed.
  do {
    expression exp;
    expression_parse(&exp);
    int code = TARN_RELOC_UNUSED;
    // A constant with a half suffix is folded here and leaves no relocation: ".long 0x12345678@h"
    // emits 0x1234 in four bytes. A suffix on a symbol must wait for the linker, so it becomes a
    // relocation code instead.
    int64_t half = exp.number;
    // The halves of a number are numbers, as in an operand.
    if (exp.op == op_constant && *input_cursor == '@' && ppc_fold_half_suffix(&input_cursor, &exp, &half))
      exp.number = static_cast<int32_t>(half);
    if (exp.op == op_symbol && *input_cursor == '@')
      code = ppc_parse_reloc_suffix(&input_cursor, &exp);
    // Covers constants, folded halves and symbols without a suffix.
    if (code == TARN_RELOC_UNUSED) {
      emit_expression_bytes(&exp, nbytes);
      continue;
    }
    const tarn_reloc_howto *howto = tarn_lookup_howto(output_descriptor, static_cast<tarn_reloc_code>(code));
    if (howto == nullptr) {
      msg_error(_("%s relocation not supported by object file format"), ppc_relocation_display_name(code).c_str());
      continue;
    }
    int size = static_cast<int>(tarn_get_reloc_size(howto));
    // A field wider than the datum would reach into the bytes of the next value.
    if (size > nbytes) {
      msg_error(_("%s relocations do not fit in %d bytes\n"), howto->name, nbytes);
      continue;
    }
    uint8_t *p = frag_reserve(static_cast<size_t>(nbytes));
    // The relocated field may be narrower than the datum, so the bytes it does not cover must be
    // zero.
    memset(p, 0, static_cast<size_t>(nbytes));
    // Puts the field over the least significant bytes. For a 2-byte relocation in a ".long",
    // big-endian adds 4 - 2 = 2 to the offset, while little-endian adds nothing.
    auto where = static_cast<int32_t>(p - current_frag->bytes()) + (target_big_endian ? nbytes - size : 0);
    fix *fixup = fix_from_expr(current_frag, where, size, &exp, 0, code);
    if (fixup != nullptr && ppc_reloc_skips_overflow_check(code)) fixup->flags |= FIX_NO_OVERFLOW;
  } while (*input_cursor++ == ',');
  // The loop condition steps past one character even when it is not a comma; this gives that
  // character back for the end-of-statement check.
  --input_cursor;
  require_end_of_statement();
}

// ".rdata" and ".rodata": the read-only data section.
void ppc_elf_rdata(int) {
  obj_elf_section_by_name(".rodata");
  require_end_of_statement();
}

// Reserves zeroed space in .bss for a local symbol, from "name, size[, alignment]". The operands
// and the symbol are checked before the current section is changed, so the early returns have no
// section to restore.
void ppc_elf_lcomm(int) {
  char *name = input_cursor;
  char saved = terminate_symbol_name();
  // The name must be copied while the terminator is in place; the next line restores the character
  // it overwrote, which is needed to look for the comma.
  std::string symbol_name = name;
  *input_cursor = saved;
  while (*input_cursor == ' ' || *input_cursor == '\t') ++input_cursor;
  if (*input_cursor != ',') {
    msg_error("%s", _("Expected comma after symbol-name: rest of line ignored."));
    skip_rest_of_statement();
    return;
  }
  ++input_cursor;
  int32_t size = parse_constant();
  if (size < 0) {
    msg_warning(_(".COMMon length (%ld.) <0! Ignored."), static_cast<long>(size));
    skip_rest_of_statement();
    return;
  }
  // Used when no alignment is given, and again when the given one is zero or negative.
  int32_t align = 8;
  while (*input_cursor == ' ' || *input_cursor == '\t') ++input_cursor;
  if (*input_cursor == ',') {
    ++input_cursor;
    align = parse_constant();
    if (align <= 0) {
      msg_warning("%s", _("ignoring bad alignment"));
      align = 8;
    }
  }
  symbol *sym = symbol_find_or_create(symbol_name.c_str());
  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    msg_error(_("Ignoring attempt to re-define symbol `%s'."), S_GET_NAME(sym));
    skip_rest_of_statement();
    return;
  }
  // A symbol that passed the check above may already carry a length as its value. Zero or the same
  // length is accepted; a different one is reported and the old one kept.
  if (S_GET_VALUE(sym) != 0 && S_GET_VALUE(sym) != static_cast<uint32_t>(size)) {
    msg_error(_("Length of .lcomm \"%s\" is already %ld. Not changed to %ld."), S_GET_NAME(sym),
              static_cast<long>(S_GET_VALUE(sym)), static_cast<long>(size));
    skip_rest_of_statement();
    return;
  }
  // Finds the smallest power of two that is not below the alignment: 8 gives 3, while 12 gives 4,
  // and 16 != 12 is then refused. The limit of 31 ends the search for values above 1 << 30.
  int power = 0;
  while ((1 << power) < align && power < 31) ++power;
  if ((1 << power) != align) {
    msg_error("%s", _("Common alignment not a power of 2"));
    skip_rest_of_statement();
    return;
  }
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  // Both steps are needed: the section's own alignment must be at least this large for the aligned
  // offset inside it to hold in the linked program.
  section_raise_alignment(bss_section, power);
  subseg_switch(bss_section, 0);
  if (power != 0) frag_align_byte(power, 0, 0);
  // A symbol placed before no longer ends the reservation of its old frag.
  if (S_GET_SEGMENT(sym) == bss_section && S_GET_FRAG(sym) != nullptr) S_GET_FRAG(sym)->var_symbol = nullptr;
  // The position is taken after aligning and before the frag is closed. The frag_org reservation
  // below is measured from the symbol, so the symbol must already have its place.
  S_SET_FRAG(sym, current_frag);
  S_SET_VALUE(sym, static_cast<uint32_t>(frag_current_offset()));
  uint8_t *p = frag_close_variable(frag_org, 1, 1, 0, sym, size, nullptr);
  *p = 0;
  // The ELF size is kept as an expression that outlives this function, hence the allocation rather
  // than a local.
  auto *elf_size = static_cast<expression *>(notes_alloc(sizeof(expression)));
  *elf_size = {};
  elf_size->op = op_constant;
  elf_size->number = size;
  S_GET_OBJ_DATA(sym)->size = elf_size;
  S_SET_SEGMENT(sym, bss_section);
  subseg_switch(old_section, old_subsection);
  require_end_of_statement();
}

// Steps over the entry's name, such as "foo[TC]" in ".tc foo[TC],bar", aligns, and emits the
// values after the comma. The name itself is not recorded.
void ppc_tc(int) {
  while (is_part_of_name(*input_cursor) || *input_cursor == '[' || *input_cursor == ']' ||
         *input_cursor == '{' || *input_cursor == '}')
    ++input_cursor;
  // Log2 of the entry size: 4-byte entries, or 8-byte ones for 64-bit objects. It must agree with
  // the size given to emit_value_list.
  int power = ppc_obj64 ? 3 : 2;
  frag_align_byte(power, 0, 0);
  section_raise_alignment(current_section, power);
  // Without a comma the directive only aligns.
  if (*input_cursor != ',') {
    require_end_of_statement();
    return;
  }
  ++input_cursor;
  emit_value_list(ppc_obj64 ? 8 : 4);
}

// Accepted but without effect: the processor stays the one chosen by the options or the triplet.
void ppc_machine(int) { discard_to_end_of_line(); }

}  // namespace

// The third column is the argument passed to the handler; for ppc_elf_cons it is the width in
// bytes, so ".word" is 2 bytes here and ".long" 4. The row of nulls ends the table and must stay
// last.
const pseudo_op_entry md_pseudo_table[] = {
    {"byte",    ppc_byte,      0},
    {"llong",   ppc_elf_cons,  8},
    {"quad",    ppc_elf_cons,  8},
    {"long",    ppc_elf_cons,  4},
    {"word",    ppc_elf_cons,  2},
    {"short",   ppc_elf_cons,  2},
    {"rdata",   ppc_elf_rdata, 0},
    {"rodata",  ppc_elf_rdata, 0},
    {"lcomm",   ppc_elf_lcomm, 0},
    {"file",    s_dwarf2_file, 0},
    {"loc",     s_dwarf2_loc,  0},
    {"tc",      ppc_tc,        0},
    {"machine", ppc_machine,   0},
    {nullptr,   nullptr,       0},
};

// On success *message is left untouched, so callers must judge by the result and not by the
// message.
uint32_t ppc_section_letter(int letter, const char **message) {
  if (letter == 'e') return PPC_SECTION_ATTR_EXCLUDE;
  *message = _("Bad .section directive: want a,e,w,x,M,S,G,T in string");
  return 0;
}

// The word comes with a length and need not end in a zero. Testing the length first also keeps
// longer words such as "excluded" from matching on their first seven letters.
uint32_t ppc_section_word(const char *word, size_t length) {
  return length == 7 && strncmp(word, "exclude", 7) == 0 ? PPC_SECTION_ATTR_EXCLUDE : 0;
}

int ppc_section_type(const char *word, size_t length) {
  return length == 7 && strncmp(word, "ordered", 7) == 0 ? PPC_SECTION_TYPE_ORDERED : 0;
}

// Only adds to the flags it is given, so bits chosen by the generic directive survive.
uint32_t ppc_section_flags(uint32_t flags, uint32_t attributes, int type) {
  if (type == PPC_SECTION_TYPE_ORDERED) flags |= TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_SORT_ENTRIES;
  if (attributes & PPC_SECTION_ATTR_EXCLUDE) flags |= TARN_SEC_EXCLUDE;
  return flags;
}

void md_flush_apuinfo() {
  // No section is created when no APU was recorded.
  if (ppc_apu_count() == 0) return;
  tarn_section *old_section = current_section;
  uint32_t old_subsection = current_subsection;
  tarn_section *apuinfo = subseg_open(".PPC.EMB.apuinfo", 0);
  tarn_set_section_flags(output_descriptor, apuinfo, TARN_SEC_HAS_CONTENTS | TARN_SEC_READONLY);
  // Goes through md_store_number so that each word of the note has the target's byte order, not
  // the host's.
  auto put_word = [](uint32_t value) { md_store_number(reinterpret_cast<char *>(frag_reserve(4)), value, 4); };
  put_word(8);
  put_word(static_cast<uint32_t>(ppc_apu_count()));
  put_word(2);
  // The name with its terminating zero fills the 8 bytes.
  memcpy(frag_reserve(8), "APUinfo", 8);
  // One word for each recorded unit, its number in the upper half: number 0x100 with version 1 is
  // stored as 0x01000001.
  for (size_t i = 0; i < ppc_apu_count(); ++i) put_word(ppc_apu_entry(i));
  frag_align_byte(2, 0, 0);
  subseg_switch(old_section, old_subsection);
}

// Null for every name: the target creates no symbols on demand.
symbol *md_supply_symbol(const char *) { return nullptr; }

// Writes the low n bytes of the value in target order. For 0x11223344 and n = 4, the first byte is
// 0x11 in big-endian (shift 24) and 0x44 in little-endian (shift 0).
void md_store_number(char *buffer, valueT value, int n) {
  for (int i = 0; i < n; ++i) {
    int shift = 8 * (target_big_endian ? n - 1 - i : i);
    // A shift by the width of the type or more is undefined in C++, so byte positions from bit 64
    // upwards are written as zero.
    buffer[i] = static_cast<char>(shift < 64 ? (value >> shift) & 0xff : 0);
  }
}

// Returns null on success or the text to report for an unsupported type, with *size then 0. The
// bytes go to the caller's buffer, which must hold 2 * words bytes.
const char *md_atof(int type, char *buffer, int *size) {
  int words;
  switch (type) {
    case 'd': words = IEEE_DOUBLE_WORDS; break;
    case 'f': words = IEEE_SINGLE_WORDS; break;
    default: *size = 0; return _("bad call to md_atof");
  }
  uint16_t value[IEEE_MAX_WORDS];
  char *end = convert_ieee_literal(input_cursor, type, value);
  if (end) input_cursor = end;
  *size = 2 * words;
  for (int i = 0; i < words; ++i) {
    // Words run from the most significant down. Little-endian takes them in reverse and
    // md_store_number swaps the bytes within each, so the whole number is reversed: the double 1.0
    // is 3F F0 followed by six zero bytes in big-endian, and six zero bytes followed by F0 3F in
    // little-endian.
    uint16_t word = value[target_big_endian ? i : words - 1 - i];
    md_store_number(buffer + 2 * i, word, 2);
  }
  return nullptr;
}

// Only code is padded: a data section such as .init_array is an array the
// program walks to its end, so padding would add null entries; pieces of
// .init and .fini run straight through each other, so they must end aligned.
valueT md_round_section_size(tarn_section *section, valueT size) {
  if (!section_is_code(section)) return size;
  valueT unit = static_cast<valueT>(1) << section->alignment_power;
  // Rounds up to a multiple of the unit, which the mask requires to be a power of two. With
  // alignment_power 2 and size 10, (10 + 3) & ~3 gives 12; a size of 12 stays 12.
  return (size + unit - 1) & ~(unit - 1);
}

// Being asked for a size estimate during relaxation is treated as an internal error, as is the
// conversion hook below.
int md_estimate_size_before_relax(frag *, tarn_section *) {
  msg_internal_abort("config/tc-ppc", __LINE__, "md_estimate_size_before_relax");
}

void md_convert_frag(tarn_descriptor *, tarn_section *, frag *) {
  msg_internal_abort("config/tc-ppc", __LINE__, "md_convert_frag");
}

void md_symbols_before_adjust() {}
