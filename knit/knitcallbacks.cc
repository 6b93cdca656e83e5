// The link callbacks. Each answers true: the linker reports problems itself
// (with %X when they fail the link) and never asks the library to stop.
#include "knit/knitcallbacks.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "knit/knit.h"
#include "knit/knitcref.h"
#include "knit/knitctor.h"
#include "knit/knitlang.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/hash.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"

// The hook starts out null and reset_link_callbacks leaves it alone, so once set it stays in place
// across a reset.
link_callback_hooks callback_hooks = {nullptr};

namespace {

// A run of undefined references to one name is cut short after five.
struct undefined_state {
  // An own copy of the name, so comparing it with a later report does not depend on how long the
  // library keeps its string.
  std::string last_name;
  // False until the first report, so the first name starts a run even if it is the empty string
  // that last_name begins with.
  bool has_last = false;
  // Counts the repeats after the first report of a run, so it is 0 while the first reference is
  // being printed.
  unsigned count = 0;
  // True once the table below is initialised; both the first use and the release depend on it.
  bool warned_ready = false;
  tarn_hash_table warned{};
};
undefined_state undefined;
bool archive_heading_printed = false;

// The referring file and symbol start at column 30. Names are kept on the same line only up to 28
// characters, so at least two spaces separate them from what follows.
constexpr size_t MEMBER_COLUMN = 30;
constexpr size_t MEMBER_TEXT_MAX = 28;

bool is_defined_kind(tarn_link_entry_kind kind) {
  return kind == TARN_LINK_DEFINED || kind == TARN_LINK_DEFINED_WEAK;
}

// The file a symbol comes from, for the map's list of archive members.
tarn_descriptor *descriptor_of(const tarn_link_hash_entry *entry) {
  // A null entry, or a kind that records no file, gives null, and callers must allow for that. An
  // undefined symbol yields the descriptor stored in its entry; a defined or common one yields the
  // owner of its section, when it has a section.
  if (entry == nullptr) return nullptr;
  switch (entry->kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK: return entry->u.undefined.descriptor;
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      return entry->u.defined.section != nullptr ? entry->u.defined.section->owner : nullptr;
    case TARN_LINK_COMMON:
      return entry->u.common.record != nullptr && entry->u.common.record->section != nullptr
                 ? entry->u.common.record->section->owner
                 : nullptr;
    default: return nullptr;
  }
}

// Writes one map entry: the member, then the file and symbol that pulled it in. The symbol is
// looked up in the link's hash table to find the file; if there is no table or no entry, only the
// bare name is printed. The heading is printed once, before the first entry, until
// reset_link_callbacks rearms it.
void print_member_reason(tarn_descriptor *member, const char *symbol_name) {
  tarn_link_hash_entry *entry =
      link_info.hash != nullptr ? tarn_link_hash_lookup(link_info.hash, symbol_name, false, false, true)
                                : nullptr;
  tarn_descriptor *referrer = descriptor_of(entry);
  if (!archive_heading_printed) {
    map_msg(_("Archive member included because of file (symbol)\n\n"));
    archive_heading_printed = true;
  }
  std::string text = member->containing_archive != nullptr
                         ? std::string(member->containing_archive->file_name) + "(" +
                               member->file_name + ")"
                         : std::string(member->file_name);
  map_msg("%s", text.c_str());
  size_t column = text.size();
  // For example, "libm.a(sin.o)" is 13 characters and gets 17 spaces. A text of 29 characters gets
  // a line of its own, and the next line is indented by the full 30.
  if (column > MEMBER_TEXT_MAX) {
    map_newline();
    column = 0;
  }
  for (; column < MEMBER_COLUMN; ++column) map_space();
  if (referrer != nullptr) map_msg("%B ", referrer);
  if (entry != nullptr)
    map_msg("(%T)\n", tarn_link_entry_name(entry));
  else
    map_msg("(%s)\n", symbol_name);
}

// Wraps the member in an input-file statement, so that later passes can treat it like a file named
// as input. The hook receives it before anything is printed; the map entry and the trace line are
// independent of each other and of the hook.
bool on_archive_member_included(tarn_link_info *, tarn_descriptor *member,
                                const char *symbol_name) {
  auto *file = static_cast<input_statement *>(statement_alloc(sizeof(input_statement)));
  // The cleared fields matter: a null symbols pointer is how input_symbols knows that a statement
  // has no cached table yet.
  memset(file, 0, sizeof *file);
  file->header.kind = STATEMENT_INPUT_FILE;
  file->filename = member->file_name;
  file->display_name = member->file_name;
  file->descriptor = member;
  if (callback_hooks.add_loaded_file != nullptr) callback_hooks.add_loaded_file(file);

  if (knit_config.map_file != nullptr) print_member_reason(member, symbol_name);
  if (knit_config.trace_files || knit_config.verbose) info_msg("%I\n", file);
  return true;
}

// A dropped link-once copy: its output section is the absolute section.
bool is_discarded(const tarn_section *section) {
  // A section that is itself the absolute section does not count as dropped, and neither does one
  // that has no output section yet.
  return section != nullptr && section->output_section != nullptr &&
         !tarn_is_absolute_section(section) && tarn_is_absolute_section(section->output_section);
}

bool on_multiple_definition(tarn_link_info *, const char *name, tarn_descriptor *first_descriptor,
                            tarn_section *first_section, uint32_t first_value,
                            tarn_descriptor *new_descriptor, tarn_section *new_section,
                            uint32_t new_value) {
  // If either copy was dropped, only one definition reaches the output, so there is no conflict to
  // report. This test has to come before the message, because its %X would otherwise fail the
  // link.
  if (is_discarded(first_section) || is_discarded(new_section)) return true;
  error_msg(_("%X%C: multiple definition of `%T'\n"), new_descriptor, new_section, new_value, name);
  if (first_descriptor != nullptr)
    error_msg(_("%D: first defined here\n"), first_descriptor, first_section, first_value);
  if (knit_config.relax) {
    error_msg(_("%P: Disabling relaxation: it will not work with multiple definitions\n"));
    // Clearing the setting also keeps the notice from being repeated for later duplicates.
    knit_config.relax = false;
  }
  return true;
}

bool is_definition_kind(tarn_link_entry_kind kind) {
  return is_defined_kind(kind) || kind == TARN_LINK_INDIRECT;
}

// Chooses a pair of messages, the first about the new file and the second about the earlier one.
// At least one side must be a common symbol: if one is a definition, the other has to be common,
// and any other pairing is an internal error. None of the messages carries %X, so they are
// warnings only.
bool on_multiple_common(tarn_link_info *, const char *name, tarn_descriptor *first_descriptor,
                        tarn_link_entry_kind first_kind, uint32_t first_size,
                        tarn_descriptor *new_descriptor, tarn_link_entry_kind new_kind,
                        uint32_t new_size) {
  if (!knit_config.warn_common) return true;
  const char *first_message;
  const char *second_message;
  if (is_definition_kind(new_kind)) {
    if (first_kind != TARN_LINK_COMMON) KNIT_INTERNAL_ERROR();
    first_message = _("%B: warning: definition of `%T' overriding common\n");
    second_message = _("%B: warning: common is here\n");
  } else if (is_definition_kind(first_kind)) {
    if (new_kind != TARN_LINK_COMMON) KNIT_INTERNAL_ERROR();
    first_message = _("%B: warning: common of `%T' overridden by definition\n");
    second_message = _("%B: warning: defined here\n");
  } else {
    if (first_kind != TARN_LINK_COMMON || new_kind != TARN_LINK_COMMON) KNIT_INTERNAL_ERROR();
    // With both sides common, the sizes decide the wording. An earlier 8 bytes against a new 4
    // says the new common is overridden by a larger one; 4 against 8 says it overrides a smaller
    // one; equal sizes are reported as multiple commons.
    if (first_size > new_size) {
      first_message = _("%B: warning: common of `%T' overridden by larger common\n");
      second_message = _("%B: warning: larger common is here\n");
    } else if (first_size < new_size) {
      first_message = _("%B: warning: common of `%T' overriding smaller common\n");
      second_message = _("%B: warning: smaller common is here\n");
    } else {
      first_message = _("%B: warning: multiple common of `%T'\n");
      second_message = _("%B: warning: previous common is here\n");
    }
  }
  error_msg(first_message, new_descriptor, name);
  if (first_descriptor != nullptr) error_msg(second_message, first_descriptor);
  return true;
}

bool on_set_element(tarn_link_info *, tarn_link_hash_entry *entry, tarn_reloc_code code,
                    tarn_descriptor *descriptor, tarn_section *section, uint32_t value) {
  // The warning is given before the build_constructors test, so it appears even when no set is
  // going to be built.
  if (knit_config.warn_constructors)
    error_msg(_("%P: warning: global constructor %s used\n"), tarn_link_entry_name(entry));
  if (!knit_config.build_constructors) return true;
  add_set_element(entry, code, nullptr, section, value);
  // An entry that is still new has no state of its own. Making it undefined records which file
  // needs the symbol, and that file is what descriptor_of returns for it.
  if (entry->kind == TARN_LINK_NEW) {
    entry->kind = TARN_LINK_UNDEFINED;
    entry->u.undefined.descriptor = descriptor;
  }
  return true;
}

// Turns a constructor or destructor into an element of a named set, the same mechanism
// on_set_element uses, but passes the function's name along with the element.
bool on_constructor(tarn_link_info *, bool is_constructor, const char *name,
                    tarn_descriptor *descriptor, tarn_section *section, uint32_t value) {
  if (knit_config.warn_constructors)
    error_msg(_("%P: warning: global constructor %s used\n"), name);
  if (!knit_config.build_constructors) return true;
  // The output format is asked for the relocation first. The input's own format is accepted as a
  // substitute only in a final link; a relocatable link needs support from the output format.
  if (tarn_lookup_howto(knit_config.output, TARN_RELOC_CTOR) == nullptr &&
      (link_info.relocatable || tarn_lookup_howto(descriptor, TARN_RELOC_CTOR) == nullptr))
    error_msg(_("%P%F: TARN backend error: TARN_RELOC_CTOR unsupported\n"));

  std::string set_name;
  // The set's name follows the input format's naming. With a leading character of '_', a
  // constructor goes to "___CTOR_LIST__"; with 0, nothing is put in front.
  char leading = descriptor->target->symbol_leading_char;
  if (leading != 0) set_name += leading;
  set_name += is_constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  tarn_link_hash_entry *entry =
      link_info.hash != nullptr
          ? tarn_link_hash_lookup(link_info.hash, set_name.c_str(), true, true, true)
          : nullptr;
  // The %F message must not return, since the entry is dereferenced right after it.
  if (entry == nullptr) error_msg(_("%P%F: tarn_link_hash_lookup failed: %E\n"));
  if (entry->kind == TARN_LINK_NEW) {
    entry->kind = TARN_LINK_UNDEFINED;
    entry->u.undefined.descriptor = descriptor;
  }
  add_set_element(entry, TARN_RELOC_CTOR, name, section, value);
  return true;
}

// The symbol table of an input, from the cache of its input-file statement
// when it has one; an uncached table belongs to the caller.
struct symbol_table {
  // Valid in both cases, whether the table is cached or owned; readers use this pointer and leave
  // the other to the destructor.
  tarn_symbol **symbols = nullptr;
  std::unique_ptr<tarn_symbol *, decltype(&free)> owned{nullptr, free};
};

// Returns the cached table if the statement has one, and otherwise reads the symbols and caches
// them there, so later warnings about the same file skip the reading. Without a statement, the
// result's owned pointer frees the table, so the result must outlive every use of its symbols.
symbol_table input_symbols(tarn_descriptor *descriptor) {
  symbol_table table;
  auto *file = static_cast<input_statement *>(descriptor->user_data);
  if (file != nullptr && file->symbols != nullptr) {
    table.symbols = file->symbols;
    return table;
  }
  // The format first gives an upper bound in bytes, which sizes the buffer, and then fills it and
  // returns the actual count. A negative value from either call is a fatal error.
  long size = descriptor->target->symtab_upper_bound(descriptor);
  if (size < 0) error_msg(_("%B%F: could not read symbols: %E\n"), descriptor);
  // Room for the terminating null even when the format reports no symbols.
  if (static_cast<size_t>(size) < sizeof(tarn_symbol *)) size = sizeof(tarn_symbol *);
  auto *symbols = static_cast<tarn_symbol **>(alloc_or_die(size));
  long count = descriptor->target->canonicalize_symtab(descriptor, symbols);
  if (count < 0) {
    free(symbols);
    error_msg(_("%B%F: could not read symbols: %E\n"), descriptor);
  }
  table.symbols = symbols;
  if (file != nullptr) {
    file->symbols = symbols;
    file->symbol_count = count;
  } else {
    table.owned.reset(symbols);
  }
  return table;
}

// The first relocation against the symbol tells where the warned-about
// reference is.
bool warn_at_first_reference(tarn_descriptor *descriptor, tarn_section *section,
                             tarn_symbol **symbols, const char *symbol, const char *text) {
  // Returns true only if it printed the warning, which lets the caller stop at the first section
  // with a match. A size of 0 means there is nothing to search. The relocation array is freed on
  // return, while the symbols stay with the caller.
  long size = tarn_reloc_buffer_size(descriptor, section);
  if (size < 0) error_msg(_("%B%F: could not read relocs: %E\n"), descriptor);
  if (size == 0) return false;
  std::unique_ptr<tarn_reloc_entry *, decltype(&free)> relocs(
      static_cast<tarn_reloc_entry **>(alloc_or_die(size)), free);
  long count = tarn_load_section_relocs(descriptor, section, relocs.get(), symbols);
  if (count < 0) error_msg(_("%B%F: could not read relocs: %E\n"), descriptor);
  for (long i = 0; i < count; ++i) {
    tarn_reloc_entry *entry = relocs.get()[i];
    // A relocation may have no symbol attached, so both pointers are checked before the name is
    // read.
    if (entry->symbol_ref == nullptr || *entry->symbol_ref == nullptr) continue;
    const char *name = (*entry->symbol_ref)->name;
    if (name != nullptr && strcmp(name, symbol) == 0) {
      error_msg("%C: %s\n", descriptor, section, entry->address, text);
      return true;
    }
  }
  return false;
}

// Reports the warning at the most exact place available: the given section and address, else the
// first relocation against the symbol, else the file, else just the text.
bool on_warning(tarn_link_info *, const char *text, const char *symbol,
                tarn_descriptor *descriptor, tarn_section *section, uint32_t address) {
  if (!knit_config.warn_multiple_gp && strcmp(text, "using multiple gp values") == 0) return true;
  if (section != nullptr) {
    error_msg("%C: %s\n", descriptor, section, address, text);
  } else if (descriptor == nullptr) {
    error_msg("%P: %s\n", text);
  } else if (symbol == nullptr) {
    error_msg("%B: %s\n", descriptor, text);
  } else {
    // The table is held here for the whole loop, because an uncached one is freed when this
    // variable goes out of scope.
    symbol_table table = input_symbols(descriptor);
    for (tarn_section *s = descriptor->sections; s != nullptr; s = s->next)
      if (warn_at_first_reference(descriptor, s, table.symbols, symbol, text)) return true;
    // No section has a relocation against the symbol, so the file alone is named.
    error_msg("%B: %s\n", descriptor, text);
  }
  return true;
}

// With "--warn-once": true when the name was reported before.
bool warned_before(const char *name) {
  // The table is set up on first use, so a link without "--warn-once" reports never creates it.
  if (!undefined.warned_ready) {
    if (!tarn_hash_table_init(&undefined.warned, tarn_hash_new_entry))
      error_msg(_("%F%P: tarn_hash_table_init failed: %E\n"));
    undefined.warned_ready = true;
  }
  // Looking up without adding first is what tells an old name from a new one; the second lookup
  // then adds the name, and a null result there is a failure.
  if (tarn_hash_lookup(&undefined.warned, name, false, false) != nullptr) return true;
  if (tarn_hash_lookup(&undefined.warned, name, true, true) == nullptr)
    error_msg(_("%F%P: tarn_hash_lookup failed: %E\n"));
  return false;
}

bool on_undefined_reference(tarn_link_info *, const char *name, tarn_descriptor *descriptor,
                            tarn_section *section, uint32_t address, bool fatal) {
  // With "--warn-once" a name gets past this line only once, so its run never grows and the "more
  // undefined references" line is not reached.
  if (knit_config.warn_once && warned_before(name)) return true;
  // Only consecutive reports form a run: references to a, b and a again start three runs, each
  // counted from 0.
  if (!undefined.has_last || undefined.last_name != name) {
    undefined.last_name = name;
    undefined.has_last = true;
    undefined.count = 0;
  } else {
    ++undefined.count;
  }
  // Counts 0 to 4 print five full reports, count 5 prints the "follow" line for the sixth, and
  // later ones in the run are silent.
  if (undefined.count < 5) {
    if (section != nullptr)
      error_msg(_("%C: undefined reference to `%T'\n"), descriptor, section, address, name);
    else
      error_msg(_("%B: undefined reference to `%T'\n"), descriptor, name);
    // This prints no text; %X only marks the link as failed.
    if (fatal) error_msg("%X");
  } else if (undefined.count == 5) {
    if (section != nullptr)
      error_msg(_("%D: more undefined references to `%T' follow\n"), descriptor, section, address,
                name);
    else
      error_msg(_("%B: more undefined references to `%T' follow\n"), descriptor, name);
  }
  return true;
}

// Begins a report line without ending it; the callers add the problem and the newline. Both forms
// carry %X, so each relocation problem reported through here fails the link. A null descriptor
// means the relocation has no input file to name.
void print_reloc_place(tarn_descriptor *descriptor, tarn_section *section, uint32_t address) {
  if (descriptor != nullptr)
    error_msg("%X%C:", descriptor, section, address);
  else
    error_msg("%P%X: generated");
}

bool on_reloc_overflow(tarn_link_info *, const char *name, const char *reloc_name,
                       uint32_t addend, tarn_descriptor *descriptor, tarn_section *section,
                       uint32_t address) {
  print_reloc_place(descriptor, section, address);
  error_msg(_(" relocation truncated to fit: %s %T"), reloc_name, name);
  // The addend is shown only when it is not zero, and the newline comes separately so that it ends
  // the line in both cases.
  if (addend != 0) error_msg("+%v", addend);
  error_msg("\n");
  return true;
}

bool on_dangerous_reloc(tarn_link_info *, const char *message, tarn_descriptor *descriptor,
                        tarn_section *section, uint32_t address) {
  print_reloc_place(descriptor, section, address);
  error_msg(_("dangerous relocation: %s\n"), message);
  return true;
}

bool on_reloc_to_unwritten_symbol(tarn_link_info *, const char *name,
                                  tarn_descriptor *descriptor, tarn_section *section,
                                  uint32_t address) {
  print_reloc_place(descriptor, section, address);
  error_msg(_(" reloc refers to symbol `%T' which is not being output\n"), name);
  return true;
}

bool on_symbol_notice(tarn_link_info *info, const char *name, tarn_descriptor *descriptor,
                      tarn_section *section, uint32_t value) {
  // With notice_all off, each notice is taken as one to trace. With it on, notices also arrive for
  // names nobody asked to trace, so the name must be found in notice_hash.
  bool traced = !info->notice_all ||
                (info->notice_hash != nullptr &&
                 tarn_hash_lookup(info->notice_hash, name, false, false) != nullptr);
  if (traced) {
    if (tarn_is_undefined_section(section))
      stream_msg(stderr, _("%B: reference to %s\n"), descriptor, name);
    else
      stream_msg(stderr, _("%B: definition of %s\n"), descriptor, name);
  }
  // Recorded whether or not the symbol is traced, since the cross-reference table and the
  // nocrossref checks need the other symbols too.
  if (knit_config.cref || nocrossref_lists != nullptr) add_cref(name, descriptor, section, value);
  return true;
}

// The library's error slot has no code argument; the linker's printer
// ignores the code anyway.
bool on_error(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  format_message(stderr, format, arguments);
  va_end(arguments);
  return true;
}

}  // namespace

// The entries are matched to the slots of tarn_link_callbacks by position, so their order must
// follow that struct. The functions are local to this unit and are reached from outside through
// this table.
const tarn_link_callbacks knit_link_callbacks = {
    on_archive_member_included,
    on_multiple_definition,
    on_multiple_common,
    on_set_element,
    on_constructor,
    on_warning,
    on_undefined_reference,
    on_reloc_overflow,
    on_dangerous_reloc,
    on_reloc_to_unwritten_symbol,
    on_symbol_notice,
    on_error,
};

void reset_link_callbacks() {
  // The table must be released before the state is overwritten, or its memory would be lost. The
  // fresh state has warned_ready false, so the next use initialises a new table.
  if (undefined.warned_ready) tarn_hash_table_release(&undefined.warned);
  undefined = undefined_state{};
  archive_heading_printed = false;
}
