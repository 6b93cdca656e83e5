// The default linker scripts of the PowerPC ELF emulations: eight kinds of
// link, all made from one template, either handed to the lexer as built-in
// texts or written as the "knitscripts/" files that some emulations read.
#pragma once

#include <string>

enum ppc_script_kind : int {
  PPC_SCRIPT_UR = 0,                // -Ur
  PPC_SCRIPT_R = 1,                 // -r
  PPC_SCRIPT_N_OMAGIC = 2,          // -N
  PPC_SCRIPT_N_NMAGIC = 3,          // -n
  PPC_SCRIPT_SHARED_COMBRELOC = 4,  // -shared
  PPC_SCRIPT_SHARED = 5,            // -shared -z nocombreloc
  PPC_SCRIPT_COMBRELOC = 6,         // a plain executable
  PPC_SCRIPT_DEFAULT = 7,           // -z nocombreloc
};
constexpr int PPC_SCRIPT_KINDS = 8;

struct ppc_script_link {
  bool relocatable;
  bool build_constructors;
  bool text_read_only;
  bool demand_paged;
  bool shared;
  bool combreloc;
};

// The suffix of the kind's script file: ".xu", ".xr", ".xbn", ...
const char *ppc_script_suffix(ppc_script_kind kind);
ppc_script_kind ppc_choose_script(const ppc_script_link &link);
// The text of a kind for a library directory (LIBDIR of SEARCH_DIR).
std::string ppc_script_text(ppc_script_kind kind, const char *libdir);
// The built-in text of this build, made once.
const char *ppc_builtin_script(ppc_script_kind kind);
