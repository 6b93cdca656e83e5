// The PowerPC ELF emulations. They are instances of one template and
// differ only in their name, in whether their default scripts are built in
// or read from "knitscripts/" files, and in the interpreter one of them
// writes.
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitemul.h"
#include "knit/knitfile.h"
#include "knit/ppc-elf-scripts.h"
#include "tarn/archures.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/options.h"

namespace {

enum : int {
  OPTION_NO_TLS_OPTIMIZE = 301,
  OPTION_DISABLE_NEW_DTAGS = 400,
  OPTION_ENABLE_NEW_DTAGS = 401,
  OPTION_GROUP = 402,
  OPTION_EH_FRAME_HDR = 403,
};

constexpr long_option ppc_long_options[] = {
    {"disable-new-dtags", OPTION_NO_ARGUMENT, nullptr, OPTION_DISABLE_NEW_DTAGS},
    {"enable-new-dtags",  OPTION_NO_ARGUMENT, nullptr, OPTION_ENABLE_NEW_DTAGS},
    {"eh-frame-hdr",      OPTION_NO_ARGUMENT, nullptr, OPTION_EH_FRAME_HDR},
    {"Bgroup",            OPTION_NO_ARGUMENT, nullptr, OPTION_GROUP},
    {"no-tls-optimize",   OPTION_NO_ARGUMENT, nullptr, OPTION_NO_TLS_OPTIMIZE},
    {nullptr,             0,                  nullptr, 0},
};

struct z_keyword {
  const char *keyword;
  uint32_t dt_flags;
  uint32_t dt_flags_1;
  void (*effect)();
};

constexpr z_keyword z_keywords[] = {
    {"initfirst",    0x0, 0x20,   nullptr},
    {"interpose",    0x0, 0x400,  nullptr},
    {"loadfltr",     0x0, 0x10,   nullptr},
    {"nodefaultlib", 0x0, 0x800,  nullptr},
    {"nodelete",     0x0, 0x8,    nullptr},
    {"nodlopen",     0x0, 0x40,   nullptr},
    {"nodump",       0x0, 0x1000, nullptr},
    {"now",          0x8, 0x1,    nullptr},
    {"origin",       0x1, 0x80,   nullptr},
    {"defs",         0x0, 0x0,    [] { link_info.no_undefined = 1; }},
    {"muldefs",      0x0, 0x0,    [] { link_info.allow_multiple_definition = 1; }},
    {"combreloc",    0x0, 0x0,    [] { link_info.combreloc = 1; }},
    {"nocombreloc",  0x0, 0x0,    [] { link_info.combreloc = 0; }},
    {"nocopyreloc",  0x0, 0x0,    [] { link_info.nocopyreloc = 1; }},
};

constexpr const char *ppc_help_lines[] = {
    "  -Bgroup\t\tSelects group name lookup rules for DSO\n",
    "  --disable-new-dtags\tDisable new dynamic tags\n",
    "  --enable-new-dtags\tEnable new dynamic tags\n",
    "  --eh-frame-hdr\tCreate .eh_frame_hdr section\n",
    "  -z combreloc\t\tMerge dynamic relocs into one section and sort\n",
    "  -z defs\t\tDisallows undefined symbols\n",
    "  -z initfirst\t\tMark DSO to be initialized first at runtime\n",
    "  -z interpose\t\tMark object to interpose all DSOs but executable\n",
    "  -z loadfltr\t\tMark object requiring immediate process\n",
    "  -z muldefs\t\tAllow multiple definitions\n",
    "  -z nocombreloc\tDon't merge dynamic relocs into one section\n",
    "  -z nocopyreloc\tDon't create copy relocs\n",
    "  -z nodefaultlib\tMark object not to use default search paths\n",
    "  -z nodelete\t\tMark DSO non-deletable at runtime\n",
    "  -z nodlopen\t\tMark DSO not available to dlopen\n",
    "  -z nodump\t\tMark DSO not available to dldump\n",
    "  -z now\t\tMark object non-lazy runtime binding\n",
    "  -z origin\t\tMark object requiring immediate $ORIGIN processing\n\t\t\t  at runtime\n",
    "  -z KEYWORD\t\tIgnored for Solaris compatibility\n",
    "  --no-tls-optimize     Don't try to optimize TLS accesses.\n",
};

void apply_z_keyword(const char *keyword) {
  for (const z_keyword &z : z_keywords) {
    if (strcmp(z.keyword, keyword) != 0) continue;
    link_info.dt_flags |= z.dt_flags;
    link_info.dt_flags_1 |= z.dt_flags_1;
    if (z.effect != nullptr) z.effect();
    return;
  }
}

ppc_script_kind script_kind() {
  return ppc_choose_script({
      .relocatable = link_info.relocatable != 0,
      .build_constructors = knit_config.build_constructors,
      .text_read_only = knit_config.text_read_only,
      .demand_paged = knit_config.demand_paged,
      .shared = link_info.shared != 0,
      .combreloc = link_info.combreloc != 0,
  });
}

// One instance of the template per emulation, each with its own state.
template <const char *Name, bool BuiltinScripts>
struct ppc_elf {
  static inline bool no_tls_optimize = false;

  static void before_parse() {
    const tarn_arch_info *record = tarn_find_arch_by_name("powerpc:common");
    if (record != nullptr) {
      output_architecture = record->arch;
      output_machine = record->mach;
    } else {
      output_architecture = TARN_ARCH_POWERPC;
    }
    knit_config.dynamic_link = true;
    knit_config.has_shared = true;
  }

  // The search for the libraries that shared inputs need belongs to the
  // link, which stops before it reaches this point.
  static void after_open() {}

  static const char *get_script(int *is_file) {
    ppc_script_kind kind = script_kind();
    if (BuiltinScripts) {
      *is_file = 0;
      return ppc_builtin_script(kind);
    }
    static std::string file_name;
    file_name = std::string("knitscripts/") + Name + ppc_script_suffix(kind);
    *is_file = 1;
    return file_name.c_str();
  }

  static void add_options(int short_length, char **short_options, int long_count,
                          long_option **long_options, int, long_option **) {
    *short_options = static_cast<char *>(realloc_or_die(*short_options, short_length + 3));
    memcpy(*short_options + short_length, "z:", 3);
    constexpr size_t added = sizeof ppc_long_options / sizeof ppc_long_options[0];
    *long_options = static_cast<long_option *>(
        realloc_or_die(*long_options, (long_count + added) * sizeof(long_option)));
    memcpy(*long_options + long_count, ppc_long_options, sizeof ppc_long_options);
  }

  static bool handle_option(int code) {
    switch (code) {
      case 'z': apply_z_keyword(opt_argument); return true;
      case OPTION_NO_TLS_OPTIMIZE: no_tls_optimize = true; return true;
      case OPTION_DISABLE_NEW_DTAGS: link_info.new_dtags = 0; return true;
      case OPTION_ENABLE_NEW_DTAGS: link_info.new_dtags = 1; return true;
      case OPTION_GROUP:
        link_info.dt_flags_1 |= 0x4;
        link_info.no_undefined = 1;
        return true;
      case OPTION_EH_FRAME_HDR: link_info.eh_frame_hdr = 1; return true;
      default: return false;
    }
  }

  static void list_options(FILE *stream) {
    for (const char *line : ppc_help_lines) fputs(_(line), stream);
  }

  static constexpr knit_emulation record = {
      .before_parse = before_parse,
      .syslib = default_syslib,
      .hll = default_hll,
      .after_parse = default_after_parse,
      .after_open = after_open,
      .after_allocation = default_after_allocation,
      .set_output_arch = default_set_output_arch,
      .choose_target = default_choose_target,
      // The dynamic-section preparation, the finish step, the shared-library
      // search and the orphan placement come with the link itself.
      .before_allocation = nullptr,
      .get_script = get_script,
      .name = Name,
      .target_name = "elf32-powerpc",
      .finish = nullptr,
      .create_output_sections = nullptr,
      .open_dynamic_archive = nullptr,
      .place_orphan = nullptr,
      .set_symbols = nullptr,
      .parse_args = nullptr,
      .add_options = add_options,
      .handle_option = handle_option,
      .unrecognized_file = nullptr,
      .list_options = list_options,
      .recognized_file = nullptr,
      .find_potential_libraries = nullptr,
      .new_version_pattern = nullptr,
  };
};

constexpr char name_elf32ppc_fbsd[] = "elf32ppc_fbsd";
constexpr char name_elf32ppc[] = "elf32ppc";
constexpr char name_elf32ppclinux[] = "elf32ppclinux";
constexpr char name_elf32ppcsim[] = "elf32ppcsim";

}  // namespace

const knit_emulation emulation_elf32ppc_fbsd = ppc_elf<name_elf32ppc_fbsd, true>::record;
const knit_emulation emulation_elf32ppc = ppc_elf<name_elf32ppc, true>::record;
const knit_emulation emulation_elf32ppclinux = ppc_elf<name_elf32ppclinux, false>::record;
const knit_emulation emulation_elf32ppcsim = ppc_elf<name_elf32ppcsim, false>::record;
