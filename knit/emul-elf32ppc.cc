// The PowerPC ELF emulations. They are instances of one template and
// differ only in their name, in whether their default scripts are built in
// or read from "knitscripts/" files, and in the interpreter one of them
// writes.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "knit/knit.h"
#include "knit/knitemul.h"
#include "knit/knitexp.h"
#include "knit/knitfile.h"
#include "knit/knitlang.h"
#include "knit/knitlink.h"
#include "knit/knitmsg.h"
#include "knit/knitorphan.h"
#include "knit/knitver.h"
#include "knit/ppc-elf-scripts.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/elf-link.h"
#include "tarn/elf32-ppc-link.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"
#include "util/alloc.h"
#include "util/intl.h"
#include "util/options.h"

namespace {

// The codes begin above the range of a character, so none can equal 'z', which handle_option()
// switches on in the same statement.
enum : int {
  OPTION_NO_TLS_OPTIMIZE = 301,
  OPTION_DISABLE_NEW_DTAGS = 400,
  OPTION_ENABLE_NEW_DTAGS = 401,
  OPTION_GROUP = 402,
  OPTION_EH_FRAME_HDR = 403,
};

// The last field is the code that handle_option() receives. The null entry at the end must stay
// last: add_options() copies the whole table, and this entry then ends the merged one.
constexpr long_option ppc_long_options[] = {
    {"disable-new-dtags", OPTION_NO_ARGUMENT, nullptr, OPTION_DISABLE_NEW_DTAGS},
    {"enable-new-dtags",  OPTION_NO_ARGUMENT, nullptr, OPTION_ENABLE_NEW_DTAGS},
    {"eh-frame-hdr",      OPTION_NO_ARGUMENT, nullptr, OPTION_EH_FRAME_HDR},
    {"Bgroup",            OPTION_NO_ARGUMENT, nullptr, OPTION_GROUP},
    {"no-tls-optimize",   OPTION_NO_ARGUMENT, nullptr, OPTION_NO_TLS_OPTIMIZE},
    {nullptr,             0,                  nullptr, 0},
};

// One -z keyword: bits to OR into the two dynamic flag words, and an optional function for
// settings that are not flag bits. A null effect means that the bits are all there is.
struct z_keyword {
  const char *keyword;
  uint32_t dt_flags;
  uint32_t dt_flags_1;
  void (*effect)();
};

// "now" and "origin" set a bit in both flag words. The last five have no bits and work only
// through their functions. Flag bits are only added, so no later keyword takes one back, while
// combreloc and nocombreloc overwrite the same field and the one handled last wins.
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

// The lines are kept apart from the option and keyword tables, so a new option or keyword needs
// its own line here to show up in the help.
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

// A keyword that is not in the table leaves the loop without effect or message, which is what the
// help text promises for "-z KEYWORD". The match is exact, including case.
void apply_z_keyword(const char *keyword) {
  for (const z_keyword &z : z_keywords) {
    if (strcmp(z.keyword, keyword) != 0) continue;
    link_info.dt_flags |= z.dt_flags;
    link_info.dt_flags_1 |= z.dt_flags_1;
    if (z.effect != nullptr) z.effect();
    return;
  }
}

// The settings are read afresh on each call, so an option such as "-z nocombreloc" changes the
// script only if it was handled before get_script() asks.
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

// A link-time warning section prints its text once, before allocation, and
// is then emptied so that nothing of it reaches the output.
void give_link_time_warning(input_statement *file) {
  // Inputs taken only for their symbols, and inputs that were never opened, have no warning to
  // give.
  if (file->just_symbols || file->descriptor == nullptr) return;
  tarn_section *section = tarn_find_section(file->descriptor, ".gnu.warning");
  if (section == nullptr) return;
  if ((section->state & TARN_SEC_STATE_RELOCATED) != 0)
    _tarn_fatal_internal_error(__FILE_NAME__, __LINE__, __func__);
  uint32_t size = section->raw_size;
  // The section need not end in a NUL, so one more byte is allocated for it: a section of 20 bytes
  // gets a buffer of 21, with the terminator at index 20.
  auto *text = static_cast<char *>(alloc_or_die(size + 1));
  if (!tarn_read_section_contents(file->descriptor, section, text, 0, size))
    error_msg(_("%F%B: Can't read contents of section .gnu.warning: %E\n"), file->descriptor);
  text[size] = '\0';
  if (!link_info.callbacks->on_warning(&link_info, text, nullptr, file->descriptor, nullptr, 0))
    KNIT_INTERNAL_ERROR();
  free(text);
  section->raw_size = 0;
}

// Symbols that the linker script assigns must be known to the ELF code before it sizes the dynamic
// sections, so before_allocation() runs this over the statements first. The location counter "."
// is assigned in the same way but is not a symbol, and is left out.
void record_assigned_symbols(lexp_node *tree) {
  lexp_walk(tree, [](lexp_node *node) {
    if (node->node_class != NODE_ASSIGN && node->node_class != NODE_PROVIDE) return false;
    const char *name = node->assign.destination;
    if (strcmp(name, ".") == 0) return true;
    bool provide = node->node_class == NODE_PROVIDE;
    // A PROVIDE that nothing refers to defines nothing.
    if (provide && tarn_link_hash_lookup(link_info.hash, name, false, false, false) == nullptr)
      return false;
    if (!tarn_elf32_record_script_symbol(knit_config.output, &link_info, name, provide))
      error_msg(_("%P%F: failed to record assignment to %s: %E\n"), name);
    return true;
  });
}

// Callback for for_each_statement(). The kind must be tested before the cast, since only an
// assignment statement has an expression at that place.
void record_statement_symbols(statement_header *statement) {
  if (statement->kind == STATEMENT_ASSIGNMENT)
    record_assigned_symbols(reinterpret_cast<assignment_statement *>(statement)->expression);
}

// The size counts the terminating NUL, which belongs to the section's contents:
// "/usr/libexec/ld-elf.so.1" has 24 characters and gives 25 bytes. The section gets a copy of the
// path, and a second call simply replaces the first one's contents and sizes.
void set_interpreter(tarn_section *interp, const char *path) {
  interp->contents =
      reinterpret_cast<uint8_t *>(statement_strdup(path));
  interp->raw_size = interp->cooked_size = static_cast<uint32_t>(strlen(path) + 1);
}


// The result points into the argument and lives no longer than it does. "/usr/lib/libm.so.6" gives
// "libm.so.6", a name without a slash comes back whole, and a path that ends in a slash gives an
// empty string.
const char *after_last_slash(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The name an input is known by as a needed library: its recorded
// DT_NEEDED name, else its file's base name.
const char *library_name(input_statement *file) {
  // The descriptor must not be null; both callers test it first.
  const char *needed = tarn_elf_get_needed_name(file->descriptor);
  return needed != nullptr ? needed : after_last_slash(file->descriptor->file_name);
}

// Length of the name up to and including ".so.", or 0 when a versioned
// shared-library name it is not (a path, or no ".so.").
size_t versioned_prefix(const char *name) {
  if (strchr(name, '/') != nullptr) return 0;
  const char *so = strstr(name, ".so.");
  // For "libc.so.6" the match is at offset 4, so the result is 8, the length of "libc.so.". Two
  // names that agree in those 8 bytes are versions of one library. Plain "libc.so" gives 0.
  return so != nullptr ? size_t(so - name) + 4 : 0;
}

// The state of the search for one needed library.
struct needed_search {
  tarn_link_needed_list *needed;  // the entry being searched
  // Used for two questions in turn: whether an input already is the needed library, and later, for
  // each candidate, whether it is the same file as an input.
  bool found;
  // Its device and inode numbers identify the candidate whatever path it was found under.
  struct stat candidate;
  tarn_link_needed_list *candidate_needed;  // what the candidate needs itself
  // Set when the candidate needs another version of a linked library; worked out only in the round
  // that is not forced.
  bool conflict;
};

// One instance of the template per emulation, each with its own state.
template <const char *Name, bool BuiltinScripts, const char *Interpreter>
struct ppc_elf {
  // Set by --no-tls-optimize and read in prepare_tls().
  static inline bool no_tls_optimize = false;
  static inline orphan_state orphans;

  // Gives the shared place_orphan() this emulation's own state, which the hook's signature has no
  // room for.
  static bool place_orphan_hook(input_statement *file, tarn_section *section) {
    return place_orphan(orphans, file, section);
  }

  // False when the TLS optimisation failed: the rest of the preparation is
  // skipped and the link fails at its end.
  static bool prepare_tls() {
    const tarn_target_vector *creator = link_info.hash->creator;
    // The PowerPC TLS code is only for a symbol table that one of the two PowerPC ELF targets
    // created. With any other table there is nothing to do, which counts as success.
    if (creator != &tarn_elf32_powerpc_vec && creator != &tarn_elf32_powerpcle_vec) return true;
    // The initialisation runs even when optimisation is turned off; the option is looked at only
    // afterwards. A false result from the initialisation means that there is nothing to optimise
    // and is not an error.
    if (!ppc_elf_tls_init(knit_config.output, &link_info) || no_tls_optimize) return true;
    if (ppc_elf_tls_optimize(knit_config.output, &link_info)) return true;
    error_msg(_("%X%P: TLS problem %E\n"));
    return false;
  }

  // The order matters: TLS optimisation and the symbols from the script affect what the dynamic
  // sections must hold, so both come before the sizing. The interpreter section is known only
  // after it.
  static void before_allocation() {
    if (!prepare_tls()) return;
    for_each_statement(record_statement_symbols);
    // -rpath takes precedence over the environment. With neither, run_path stays null.
    const char *run_path = knit_config.rpath != nullptr ? knit_config.rpath : getenv("LD_RUN_PATH");
    tarn_section *interp = nullptr;
    if (!tarn_elf32_size_dynamic_sections(
            knit_config.output, knit_config.soname, run_path, knit_config.filter_shlib,
            knit_config.auxiliary_filters, &link_info, &interp, version_list))
      error_msg(_("%P%F: failed to set dynamic section sizes: %E\n"));
    if (interp != nullptr) {
      // The emulation's own path goes in first, so that one given by the user replaces it. With
      // neither, the contents stay as the sizing left them.
      if (Interpreter != nullptr) set_interpreter(interp, Interpreter);
      if (knit_config.interpreter != nullptr) set_interpreter(interp, knit_config.interpreter);
    }
    for_each_input_file(give_link_time_warning);
  }

  // Dropping exception-frame and stabs entries of discarded sections shrinks
  // sections, so everything is placed again.
  static void finish() {
    // False means that nothing was removed, so the layout already made still holds.
    if (!tarn_elf_prune_eh_frame_and_stabs(knit_config.output, &link_info)) return;
    // The regions still carry the fill positions of the first layout. Without the reset, the
    // second pass would place sections after the space already counted.
    reset_memory_regions();
    size_sections(&statement_root, abs_output_section, &statement_root.head, nullptr, 0, nullptr,
                  true);
    emul_after_allocation();
    // Symbols computed from "." or from section addresses still have the values of the old layout,
    // so they are evaluated again once the new addresses are known.
    do_assignments(statement_root.head, abs_output_section, nullptr, 0);
  }

  static void before_parse() {
    const tarn_arch_info *record = tarn_find_arch_by_name("powerpc:common");
    if (record != nullptr) {
      output_architecture = record->arch;
      output_machine = record->mach;
    } else {
      // Without the architecture record only the architecture is set, and output_machine keeps the
      // value it had.
      output_architecture = TARN_ARCH_POWERPC;
    }
    knit_config.dynamic_link = true;
    knit_config.has_shared = true;
  }

  // The callbacks given to for_each_input_file() receive nothing but the file, so the search
  // passes its state through this variable. Only one search can be under way at a time.
  static inline needed_search search;

  // An input that already is the needed library.
  static void find_loaded(input_statement *file) {
    // The walk cannot be stopped from a callback, so once there is an answer the remaining files
    // are passed over here.
    if (search.found) return;
    const char *name = search.needed->name;
    // A file named outright must match the whole name, while one found through -l matches by its
    // base name: "/usr/lib/libfoo.so" from "-lfoo" satisfies a need for "libfoo.so".
    if (file->filename != nullptr &&
        (strcmp(file->filename, name) == 0 ||
         (file->is_library && strcmp(after_last_slash(file->filename), name) == 0))) {
      search.found = true;
      return;
    }
    // The file name may differ from the name recorded for the library: a file libm.so recorded as
    // "libm.so.6" satisfies a need for the latter.
    if (file->descriptor != nullptr) {
      const char *needed = tarn_elf_get_needed_name(file->descriptor);
      if (needed != nullptr && strcmp(needed, name) == 0) search.found = true;
    }
  }

  // A candidate that needs another version of a shared input (libc.so.5
  // while libc.so.6 is linked) is passed over in the first round.
  static void find_version_conflict(input_statement *file) {
    // Only shared inputs count, since an ordinary object or archive member is not loaded as a
    // version of a library at run time.
    if (search.conflict || file->descriptor == nullptr ||
        (file->descriptor->flags & TARN_DYNAMIC) == 0)
      return;
    const char *name = library_name(file);
    for (tarn_link_needed_list *l = search.candidate_needed; l != nullptr; l = l->next) {
      size_t prefix = versioned_prefix(l->name);
      // With libc.so.6 linked and libc.so.5 on the list, the names differ but share the 8 bytes
      // "libc.so.", which is a conflict. The same version on both sides fails the first comparison
      // and is accepted.
      if (prefix != 0 && strcmp(name, l->name) != 0 && strncmp(name, l->name, prefix) == 0) {
        search.conflict = true;
        return;
      }
    }
  }

  static void find_same_file(input_statement *file) {
    if (search.found || file->descriptor == nullptr) return;
    struct stat status;
    // An input whose status cannot be read is reported and then treated as a different file, so
    // the walk goes on.
    if (tarn_stat(file->descriptor, &status) < 0) {
      error_msg("%P:%B: tarn_stat failed: %E\n", file->descriptor);
      return;
    }
    // Catches one file reached by two paths, such as a symbolic link libm.so to libm.so.6, which
    // would otherwise be added twice.
    if (status.st_dev == search.candidate.st_dev && status.st_ino == search.candidate.st_ino) {
      search.found = true;
      return;
    }
    const char *needed = search.needed->name;
    size_t prefix = versioned_prefix(needed);
    if (prefix == 0) return;
    const char *name = library_name(file);
    // Needing libm.so.6 while libm.so.5 is linked gives this warning. It leaves search.found
    // alone, so the candidate is still added unless some input turns out to be the same file.
    if (strncmp(name, needed, prefix) == 0)
      error_msg("%P: warning: %s, needed by %B, may conflict with %s\n", needed,
                search.needed->by, name);
  }

  // True ends the search for this library, because the candidate was added or is already among the
  // inputs; false sends the caller to the next directory. The candidate is closed on each return
  // except after its symbols were added, when the link goes on using it.
  static bool try_needed(const char *file, bool force) {
    tarn_descriptor *candidate = tarn_open_for_read(file, knit_config.output->target->name);
    if (candidate == nullptr) return false;
    // A file of the right name may still be no object, not shared, or built for another target.
    // Such a file is passed over without a message, so a later directory can supply the right one.
    if (!tarn_probe_format(candidate, TARN_FORMAT_OBJECT) ||
        (candidate->flags & TARN_DYNAMIC) == 0 ||
        candidate->target != knit_config.output->target) {
      tarn_close_descriptor(candidate);
      return false;
    }
    if (!force) {
      // Both results belong to one candidate and must be cleared, or a conflict found in an
      // earlier directory would rule out this one too.
      search.candidate_needed = nullptr;
      if (!tarn_elf_get_tarn_needed_list(candidate, &search.candidate_needed))
        error_msg(_("%F%P:%B: tarn_elf_get_tarn_needed_list failed: %E\n"), candidate);
      search.conflict = false;
      if (search.candidate_needed != nullptr) for_each_input_file(find_version_conflict);
      if (search.conflict) {
        tarn_close_descriptor(candidate);
        return false;
      }
    }
    // Fills in the identity that find_same_file() compares, so it must come before that walk.
    if (tarn_stat(candidate, &search.candidate) < 0)
      error_msg(_("%F%P:%B: tarn_stat failed: %E\n"), candidate);
    const char *name = after_last_slash(file);
    if (knit_config.verbose) info_msg(_("found %s at %s\n"), name, file);

    // From here on the flag asks about this candidate.
    search.found = false;
    for_each_input_file(find_same_file);
    if (search.found) {
      tarn_close_descriptor(candidate);
      return true;
    }
    // Its DT_NEEDED entry is made once one of its definitions is used.
    tarn_elf_set_needed_name(candidate, "");
    tarn_elf_set_needed_name_on_use(candidate, name);
    if (!candidate->target->link_add_symbols(candidate, &link_info))
      error_msg(_("%F%B: could not read symbols: %E\n"), candidate);
    return true;
  }

  // Searches a colon-separated path. An absolute name is tried as it stands and the path is
  // ignored. A null or empty path has no directories at all, whereas an empty element within a
  // path means the current directory.
  static bool search_needed(const char *path, const char *name, bool force) {
    if (name[0] == '/') return try_needed(name, force);
    if (path == nullptr || *path == '\0') return false;
    for (const char *start = path;;) {
      const char *end = strchr(start, ':');
      size_t length = end != nullptr ? size_t(end - start) : strlen(start);
      // With path "/a::/b" and name "libm.so.6", the files tried are "/a/libm.so.6", "libm.so.6"
      // and "/b/libm.so.6".
      std::string file = length == 0 ? std::string(name)
                                     : std::string(start, length) + "/" + name;
      // The string ends with this pass of the loop, so try_needed() gets a copy that outlives it;
      // the base name it records for the library points into that copy.
      if (try_needed(statement_strdup(file.c_str()), force)) return true;
      if (end == nullptr) return false;
      start = end + 1;
    }
  }

  static bool find_needed(const char *name, bool force) {
    // Directories from -rpath-link come first, so they can override the default ones.
    if (search_needed(knit_config.rpath_link, name, force)) return true;
    // Directories of the command line are not searched for needed libraries.
    for (search_dir *dir = search_head; dir != nullptr; dir = dir->next) {
      if (dir->from_cmdline) continue;
      std::string file = std::string(dir->name) + "/" + name;
      if (try_needed(statement_strdup(file.c_str()), force)) return true;
    }
    return false;
  }

  // The libraries that the linked shared libraries need, searched in
  // -rpath-link and then the default directories.
  static void after_open() {
    // Needed libraries are looked up only when an executable is linked.
    if (link_info.relocatable || link_info.shared) return;
    tarn_link_needed_list *list = tarn_elf_link_needed_list(knit_config.output, &link_info);
    for (tarn_link_needed_list *l = list; l != nullptr; l = l->next) {
      // Several libraries may need the same one. Only the first entry for a name is handled, so it
      // is searched for once and a message names the first library that needs it.
      bool earlier = false;
      for (tarn_link_needed_list *e = list; e != l && !earlier; e = e->next)
        earlier = strcmp(e->name, l->name) == 0;
      if (earlier) continue;
      // Clears what the previous library left behind, above all its found flag, which would make
      // find_loaded() return at once.
      search = {};
      search.needed = l;
      for_each_input_file(find_loaded);
      if (search.found) continue;
      if (knit_config.verbose) info_msg(_("%s needed by %B\n"), l->name, l->by);
      // All directories are tried for a candidate without a version conflict before any
      // conflicting one is accepted. If /a holds one that needs libc.so.5 and /b one that needs
      // the linked libc.so.6, the first round takes /b; with /a alone, the second round takes
      // that.
      if (find_needed(l->name, false) || find_needed(l->name, true)) continue;
      // A missing library is only a warning here, and the loop goes on with the next one.
      error_msg("%P: warning: %s, needed by %B, not found (try using -rpath or -rpath-link)\n",
                l->name, l->by);
    }
  }

  // "-lNAME" finds libNAME.so before libNAME.a in each directory.
  static bool open_dynamic_archive(const char *arch, search_dir *dir, input_statement *entry) {
    if (!entry->is_library) return false;
    // For "-lfoo" in /usr/lib with an empty arch this gives "/usr/lib/libfoo.so"; a non-empty arch
    // goes between the name and ".so".
    std::string path = std::string(dir->name) + "/lib" + entry->filename + arch + ".so";
    char *file = statement_strdup(path.c_str());
    if (!try_open_input(file, entry)) return false;
    // The entry now holds the path in place of the bare library name, which is why find_loaded()
    // compares base names for libraries. The path is a lasting copy because the entry keeps the
    // pointer.
    entry->filename = file;
    tarn_descriptor *opened = entry->descriptor;
    // A file ending in ".so" need not be a shared object; it may be a linker script, for example.
    // It is still accepted as the input but gets no needed name.
    if (tarn_probe_format(opened, TARN_FORMAT_OBJECT) && (opened->flags & TARN_DYNAMIC) != 0) {
      if (!entry->search_path) KNIT_INTERNAL_ERROR();
      // Only the base name is recorded, so that the directory searched at link time does not end
      // up in the output's list of needed libraries.
      tarn_elf_set_needed_name(opened, after_last_slash(file));
    }
    return true;
  }

  // The flag tells the caller how to take the result: 0 for the text of a script, 1 for the name
  // of a file that holds one.
  static const char *get_script(int *is_file) {
    ppc_script_kind kind = script_kind();
    if (BuiltinScripts) {
      *is_file = 0;
      return ppc_builtin_script(kind);
    }
    // Static because the returned pointer must stay valid after the return. The next call
    // overwrites the name.
    static std::string file_name;
    file_name = std::string("knitscripts/") + Name + ppc_script_suffix(kind);
    *is_file = 1;
    return file_name.c_str();
  }

  // Both arrays are reallocated, so they must come from the heap, and the caller's pointers are
  // updated. The two lengths say where the additions start.
  static void add_options(int short_length, char **short_options, int long_count,
                          long_option **long_options, int, long_option **) {
    *short_options = static_cast<char *>(realloc_or_die(*short_options, short_length + 3));
    // The colon means that -z takes an argument. The 3 bytes include the NUL: with short_length 10
    // the string grows to 13 bytes, "z:" at 10 and 11 and the terminator at 12.
    memcpy(*short_options + short_length, "z:", 3);
    // Six entries, the five options and the terminator. With long_count 100 the array has room for
    // 106, and the terminator lands at index 105.
    constexpr size_t added = sizeof ppc_long_options / sizeof ppc_long_options[0];
    *long_options = static_cast<long_option *>(
        realloc_or_die(*long_options, (long_count + added) * sizeof(long_option)));
    memcpy(*long_options + long_count, ppc_long_options, sizeof ppc_long_options);
  }

  // Returns false for a code that is not one of this emulation's, so that the caller can deal with
  // it.
  static bool handle_option(int code) {
    switch (code) {
      case 'z': apply_z_keyword(opt_argument); return true;
      case OPTION_NO_TLS_OPTIMIZE: no_tls_optimize = true; return true;
      case OPTION_DISABLE_NEW_DTAGS: link_info.new_dtags = 0; return true;
      case OPTION_ENABLE_NEW_DTAGS: link_info.new_dtags = 1; return true;
      case OPTION_GROUP:
        // Group lookup confines a library's references to its group, so undefined symbols are
        // disallowed as well, as with "-z defs".
        link_info.dt_flags_1 |= 0x4;
        link_info.no_undefined = 1;
        return true;
      case OPTION_EH_FRAME_HDR: link_info.eh_frame_hdr = 1; return true;
      default: return false;
    }
  }

  static void list_options(FILE *stream) {
    // The lines are translated as they are printed, since the table itself is a compile-time
    // constant.
    for (const char *line : ppc_help_lines) fputs(_(line), stream);
  }

  // The table of hooks through which the linker reaches this instance. A null entry is a hook that
  // the emulation does not supply. The initialisers must stay in the order in which knit_emulation
  // declares its members.
  static constexpr knit_emulation record = {
      .before_parse = before_parse,
      .syslib = default_syslib,
      .hll = default_hll,
      .after_parse = default_after_parse,
      .after_open = after_open,
      .after_allocation = default_after_allocation,
      .set_output_arch = default_set_output_arch,
      .choose_target = default_choose_target,
      .before_allocation = before_allocation,
      .get_script = get_script,
      .name = Name,
      .target_name = "elf32-powerpc",
      .finish = finish,
      .create_output_sections = nullptr,
      .open_dynamic_archive = open_dynamic_archive,
      .place_orphan = place_orphan_hook,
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

// A string literal cannot be a template argument, so each name is an array with static storage.
// The names also form the script file names in get_script(), so renaming one of the last two
// changes the file that is looked for.
constexpr char name_elf32ppc_fbsd[] = "elf32ppc_fbsd";
constexpr char name_elf32ppc[] = "elf32ppc";
constexpr char name_elf32ppclinux[] = "elf32ppclinux";
constexpr char name_elf32ppcsim[] = "elf32ppcsim";
constexpr char freebsd_interpreter[] = "/usr/libexec/ld-elf.so.1";
// Makes before_allocation() skip the built-in interpreter, so only a path from the user replaces
// what the sizing put there.
constexpr const char *no_interpreter = nullptr;

}  // namespace

// A const object at namespace scope is private to its source file unless an earlier declaration
// makes it extern, so each of these needs one in a header included above. They are copied from
// constant records and do not depend on the order of initialisation at startup.
const knit_emulation emulation_elf32ppc_fbsd = ppc_elf<name_elf32ppc_fbsd, true, freebsd_interpreter>::record;
const knit_emulation emulation_elf32ppc = ppc_elf<name_elf32ppc, true, no_interpreter>::record;
// With false as the second argument, this one and the next read their default scripts from files.
const knit_emulation emulation_elf32ppclinux = ppc_elf<name_elf32ppclinux, false, no_interpreter>::record;
const knit_emulation emulation_elf32ppcsim = ppc_elf<name_elf32ppcsim, false, no_interpreter>::record;
