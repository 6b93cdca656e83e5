// The PowerPC target as the assembler core needs it until the full encoder
// and the PowerPC directives are built: options, byte order, output name and
// the hooks that are a line or two.
#include "anvil/config/tc-ppc.h"

#include <cstring>

#include "anvil/config/atof-ieee.h"
#include "anvil/messages.h"
#include "anvil/read.h"
#include "tarn/archures.h"
#include "tarn/section.h"
#include "util/intl.h"

const char md_short_options[] = "b:l:usm:K:VQ:";

const char *comment_chars = "#";
const char line_comment_chars[] = "#";
const char line_separator_chars[] = ";";

int target_big_endian = 1;

const pseudo_op_entry md_pseudo_table[] = {
    {nullptr, nullptr, 0},
};

namespace {

// The processor and mode words of "-m"; the processor words choose
// instruction sets, which the encoder reads.
const char *const m_words[] = {
    "pwrx", "pwr2", "pwr", "601", "ppc", "ppc32", "603", "604", "403", "405", "7400", "7410", "7450",
    "7455", "altivec", "e500", "e500x2", "spe", "ppc64", "620", "ppc64bridge", "booke", "booke32",
    "booke64", "power4", "com", "any", "regnames", "no-regnames", "relocatable", "relocatable-lib",
    "emb", "solaris", "no-solaris", nullptr,
};

const char *const usage_texts[] = {
    N_("PowerPC options:\n-u\t\t\tignored\n-mpwrx, -mpwr2\t\tgenerate code for POWER/2 (RIOS2)\n-mpwr\t\t\tgenerate code for POWER (RIOS1)\n-m601\t\t\tgenerate code for PowerPC 601\n-mppc, -mppc32, -m603, -m604\n\t\t\tgenerate code for PowerPC 603/604\n-m403, -m405            generate code for PowerPC 403/405\n-m7400, -m7410, -m7450, -m7455\n\t\t\tgenerate code For PowerPC 7400/7410/7450/7455\n-mppc64, -m620\t\tgenerate code for PowerPC 620/625/630\n-mppc64bridge\t\tgenerate code for PowerPC 64, including bridge insns\n-mbooke64\t\tgenerate code for 64-bit PowerPC BookE\n-mbooke, mbooke32\tgenerate code for 32-bit PowerPC BookE\n-mpower4\t\tgenerate code for Power4 architecture\n-maltivec\t\tgenerate code for AltiVec\n-mcom\t\t\tgenerate code Power/PowerPC common instructions\n-many\t\t\tgenerate code for any architecture (PWR/PWRX/PPC)\n-mregnames\t\tAllow symbolic names for registers\n-mno-regnames\t\tDo not allow symbolic names for registers\n"),
    N_("-me500, -me500x2\tgenerate code for Motorola e500 core complex\n-mspe\t\t\tgenerate code for Motorola SPE instructions\n"),
    N_("-mrelocatable\t\tsupport for Quillon's -mrelocatble option\n-mrelocatable-lib\tsupport for Quillon's -mrelocatble-lib option\n-memb\t\t\tset PPC_EMB bit in ELF flags\n-mlittle, -mlittle-endian\n\t\t\tgenerate code for a little endian machine\n-mbig, -mbig-endian\tgenerate code for a big endian machine\n-msolaris\t\tgenerate code for Solaris\n-mno-solaris\t\tdo not generate code for Solaris\n-V\t\t\tprint assembler version number\n-Qy, -Qn\t\tignored\n"),
};

}  // namespace

int md_parse_option(int letter, const char *argument) {
  switch (letter) {
  case 'a':
    if (argument && strcmp(argument, "32") == 0)
      return 1;
    if (argument && strcmp(argument, "64") == 0)
      msg_fatal(_("%s unsupported"), "-a64");
    return 0;
  case 'u':
  case 's':
  case 'Q':
    return 1;
  case 'V':
    print_version_banner();
    return 1;
  case 'K':
    return argument && (strcmp(argument, "PIC") == 0 || strcmp(argument, "pic") == 0);
  case 'l':
  case 'b':
    if (!argument || strcmp(argument, "e") != 0)
      return 0;
    target_big_endian = letter == 'b';
    return 1;
  case 'm':
    if (!argument)
      return 0;
    if (strcmp(argument, "little") == 0 || strcmp(argument, "little-endian") == 0) {
      target_big_endian = 0;
      return 1;
    }
    if (strcmp(argument, "big") == 0 || strcmp(argument, "big-endian") == 0) {
      target_big_endian = 1;
      return 1;
    }
    if (strcmp(argument, "solaris") == 0)
      comment_chars = "#!";
    else if (strcmp(argument, "no-solaris") == 0)
      comment_chars = "#";
    for (const char *const *word = m_words; *word; ++word)
      if (strcmp(argument, *word) == 0)
        return 1;
    msg_error(_("invalid switch -m%s"), argument);
    return 0;
  default:
    return 0;
  }
}

void md_print_usage(FILE *stream) {
  for (const char *text : usage_texts)
    fputs(_(text), stream);
}

const char *md_target_format() { return target_big_endian ? "elf32-powerpc" : "elf32-powerpcle"; }

int md_target_arch() { return TARN_ARCH_POWERPC; }

unsigned long md_target_mach() { return TARN_MACH_PPC; }

void md_begin() {}

void md_assemble(char *statement) {
  char *end = statement;
  while (*end && *end != ' ')
    ++end;
  char saved = *end;
  *end = '\0';
  msg_error(_("Unrecognized opcode: `%s'"), statement);
  *end = saved;
}

void md_flush_apuinfo() {}

symbol *md_supply_symbol(const char *) { return nullptr; }

int md_parse_cr_name(const char *, expression *) { return 0; }

void md_store_number(char *buffer, valueT value, int n) {
  for (int i = 0; i < n; ++i) {
    int shift = 8 * (target_big_endian ? n - 1 - i : i);
    buffer[i] = (char)(shift < 64 ? (value >> shift) & 0xff : 0);
  }
}

const char *md_atof(int type, char *buffer, int *size) {
  int words;
  switch (type) {
  case 'd': words = IEEE_DOUBLE_WORDS; break;
  case 'f': words = IEEE_SINGLE_WORDS; break;
  default:
    *size = 0;
    return "bad call to md_atof";
  }
  uint16_t value[IEEE_MAX_WORDS];
  char *end = convert_ieee_literal(input_cursor, type, value);
  if (end)
    input_cursor = end;
  *size = 2 * words;
  for (int i = 0; i < words; ++i) {
    uint16_t word = value[target_big_endian ? i : words - 1 - i];
    md_store_number(buffer + 2 * i, word, 2);
  }
  return nullptr;
}

valueT md_round_section_size(tarn_section *section, valueT size) {
  valueT unit = (valueT)1 << section->alignment_power;
  return (size + unit - 1) & ~(unit - 1);
}

int md_estimate_size_before_relax(frag *, tarn_section *) {
  msg_internal_abort("config/tc-ppc", __LINE__, "md_estimate_size_before_relax");
}

void md_convert_frag(tarn_descriptor *, tarn_section *, frag *) {
  msg_internal_abort("config/tc-ppc", __LINE__, "md_convert_frag");
}

long md_pcrel_base(fix *) { return 0; }

int md_force_reloc(fix *) { return 0; }

int md_fix_may_use_section_symbol(fix *) { return 0; }

void md_apply_fix3(fix *, valueT *, tarn_section *) {}

tarn_reloc_entry *md_make_reloc(tarn_section *, fix *) { return nullptr; }

void md_symbols_before_adjust() {}
