// Dynamic section sizing, before the linker allocates sections: symbols the
// linker script defines; then the dynamic entries and their order, the
// version definitions of the version script and the version references to
// shared objects, the version table, the dynamic symbol table, the bucket
// count of ".hash" and the final dynamic string table. Every global symbol
// is settled on the way: its flags, its version, and whether the back end
// gives it a PLT entry or a copy relocation.

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/elf-dynamic.h"
#include "tarn/elf-eh-frame.h"
#include "tarn/elf-final-link.h"
#include "tarn/elf-link.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf-version.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// The values come from the ELF specification and its GNU extensions and are stored in the output,
// so they cannot be renumbered. Entries whose value is an address are appended with 0 in this
// phase, since no section has an address yet. DT_STRSZ and the tags that name a string are
// rewritten by elf_link_finish_dynstr.
constexpr int32_t DT_NULL = 0;
constexpr int32_t DT_NEEDED = 1;
constexpr int32_t DT_HASH = 4;
constexpr int32_t DT_STRTAB = 5;
constexpr int32_t DT_SYMTAB = 6;
constexpr int32_t DT_STRSZ = 10;
constexpr int32_t DT_SYMENT = 11;
constexpr int32_t DT_INIT = 12;
constexpr int32_t DT_FINI = 13;
constexpr int32_t DT_SONAME = 14;
constexpr int32_t DT_RPATH = 15;
constexpr int32_t DT_SYMBOLIC = 16;
constexpr int32_t DT_INIT_ARRAY = 25;
constexpr int32_t DT_FINI_ARRAY = 26;
constexpr int32_t DT_INIT_ARRAYSZ = 27;
constexpr int32_t DT_FINI_ARRAYSZ = 28;
constexpr int32_t DT_RUNPATH = 29;
constexpr int32_t DT_FLAGS = 30;
constexpr int32_t DT_PREINIT_ARRAY = 32;
constexpr int32_t DT_PREINIT_ARRAYSZ = 33;
constexpr int32_t DT_VERSYM = 0x6ffffff0;
constexpr int32_t DT_FLAGS_1 = 0x6ffffffb;
constexpr int32_t DT_VERDEF = 0x6ffffffc;
constexpr int32_t DT_VERDEFNUM = 0x6ffffffd;
constexpr int32_t DT_VERNEED = 0x6ffffffe;
constexpr int32_t DT_VERNEEDNUM = 0x6fffffff;
constexpr int32_t DT_AUXILIARY = 0x7ffffffd;
constexpr int32_t DT_FILTER = 0x7fffffff;

constexpr uint32_t DF_SYMBOLIC = 0x2;
constexpr uint32_t DF_STATIC_TLS = 0x10;
// Meaningful for a shared object only: no-delete, init-first, no-open.
constexpr uint32_t DF_1_SHARED_ONLY = 0x8 | 0x20 | 0x40;

constexpr uint16_t VER_FLG_BASE = 0x1;
constexpr uint16_t VER_FLG_WEAK = 0x2;

constexpr uint32_t SHT_PREINIT_ARRAY = 16;
constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;
constexpr uint8_t STT_OBJECT = 1;

bool creator_is_elf(const tarn_link_info *info) {
  return info->hash && info->hash->creator->flavour == TARN_FLAVOUR_ELF;
}

// The cast checks nothing. It is valid only after creator_is_elf or a test of table_kind has shown
// that the table is an ELF one.
tarn_elf_link_hash_table *elf_table(tarn_link_info *info) {
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
}

// Relies on root being the first member of the ELF entry, so that both pointers have the same
// address.
tarn_elf_link_hash_entry *elf_entry(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
}

// A warning entry stands in the table for the symbol it warns about.
tarn_elf_link_hash_entry *past_warning(tarn_link_hash_entry *entry) {
  // Follows a single link, so the result can still be an indirect entry.
  if (entry->kind == TARN_LINK_WARNING) entry = entry->u.indirect.target;
  return elf_entry(entry);
}

// True when at least one bit of the mask is set, not when all are. Callers pass ORed masks to ask
// "either of these".
bool has(const tarn_elf_link_hash_entry *entry, uint16_t flag) { return (entry->flags & flag) != 0; }

bool is_defined(const tarn_link_hash_entry *entry) {
  return entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK;
}

bool is_elf_descriptor(const tarn_descriptor *descriptor) {
  return descriptor && descriptor->target->flavour == TARN_FLAVOUR_ELF;
}

// A path without a slash comes back whole. The result points into the argument and lives no longer
// than it.
const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A pattern with a star names no single symbol, so mark_versioned_definitions and
// report_undefined_versions pass over it.
bool has_star(const tarn_version_pattern *pattern) {
  return strchr(pattern->pattern, '*') != nullptr;
}

// The version nodes that are written: an anonymous first node is not.
tarn_version_node *written_nodes(tarn_version_node *versions) {
  // Only the head is tested, so an anonymous node, numbered 0, has to come first in the list. If
  // it is the sole node the result is null and no definitions are written.
  if (versions && versions->version_number == 0) return versions->next;
  return versions;
}

// A list of version patterns with those that match only a name of their
// own text in a table by that text: a symbol looks its name up there and
// asks only the other patterns, yet meets its matches in list order.
class pattern_index {
 public:
  // Numbers the patterns across both groups, so that find can merge them back into list order. The
  // keys are views of the pattern text and the entries are plain pointers, so the list has to
  // outlive the index and stay unchanged. A null list gives an index that matches nothing.
  explicit pattern_index(tarn_version_pattern *list) {
    unsigned position = 0;
    for (tarn_version_pattern *p = list; p; p = p->next, ++position) {
      // The same literal text can occur more than once, hence a vector per key. Positions ascend
      // within each vector and within others_, which the merge in find depends on.
      if (p->literal)
        literals_[p->pattern].push_back({position, p});
      else
        others_.push_back({position, p});
    }
  }

  // Calls `visit` with each pattern that matches the name, in list order,
  // until it returns true; true when one did.
  template <typename Visit>
  bool find(const char *name, Visit visit) const {
    const std::vector<numbered> *named = nullptr;
    if (!literals_.empty()) {
      auto found = literals_.find(name);
      if (found != literals_.end()) named = &found->second;
    }
    size_t next_named = 0;
    // Merges two sorted sequences: before the pattern at one position is tried, the literals with
    // smaller positions are visited. For the list foo, f*, foo and the name foo, the visits come
    // at positions 0, 1 and 2.
    for (const numbered &other : others_) {
      for (; named && next_named < named->size() && (*named)[next_named].position < other.position;
           ++next_named)
        if (visit((*named)[next_named].pattern)) return true;
      if (other.pattern->match(other.pattern, name) && visit(other.pattern)) return true;
    }
    // What is left are the literals behind the last non-literal pattern, or all of them when the
    // list has only literals.
    for (; named && next_named < named->size(); ++next_named)
      if (visit((*named)[next_named].pattern)) return true;
    return false;
  }

  bool any(const char *name) const {
    return find(name, [](tarn_version_pattern *) { return true; });
  }

 private:
  struct numbered {
    unsigned position;
    tarn_version_pattern *pattern;
  };
  std::unordered_map<std::string_view, std::vector<numbered>> literals_;
  std::vector<numbered> others_;
};

void hide(tarn_link_info *info, tarn_elf_link_hash_entry *entry, bool force_local) {
  // The back end is that of the dynamic object, so one must exist before this is called. Without a
  // hide_symbol hook the symbol stays as it is.
  const tarn_elf_backend *back_end = tarn_elf_backend_of(elf_table(info)->dynamic_object);
  if (back_end->hide_symbol) back_end->hide_symbol(info, entry, force_local);
}

// A local version makes the symbol local when it would otherwise be
// exported from the shared object.
void make_local_if_exported(tarn_link_info *info, tarn_elf_link_hash_entry *entry) {
  // An index of -1 means the symbol is not in the dynamic symbol table, so there is nothing to
  // withdraw. In an executable, or with export_dynamic, the symbol stays exported although a local
  // pattern matched it.
  if (entry->dynamic_index != -1 && info->shared && !info->export_dynamic) hide(info, entry, true);
}

// ---------------------------------------------------------------------------
// The walks over the link table.

struct version_walk {
  // New version nodes and reference records are allocated from this descriptor's pool.
  tarn_descriptor *output;
  tarn_link_info *info;
  // append_version can extend this list and even set its head when the script gave no nodes. Later
  // steps must therefore read the head from here, not from the argument the walk was started with.
  tarn_version_node *versions;
  // Stays 0 until size_version_references sets it, since the first number depends on how many
  // definitions were written.
  unsigned next_reference;  // of the version references
  // A callback ends the walk by returning false, but the steps that start a walk look only at this
  // flag. A failing callback therefore has to set it before it returns.
  bool failed;
  // Keyed by the head of a pattern list and filled on first use. Nodes without patterns share the
  // entry for null.
  std::unordered_map<const tarn_version_pattern *, pattern_index> indexes = {};

  // The lists do not change while the symbols are walked.
  const pattern_index &patterns(tarn_version_pattern *list) {
    // The returned reference stays valid while further lists are indexed, because an unordered_map
    // does not move its elements when it grows.
    auto found = indexes.find(list);
    if (found == indexes.end()) found = indexes.emplace(list, pattern_index(list)).first;
    return found->second;
  }
};

// Settles what the intake could not know: who defines the symbol in the
// end, regular objects or shared ones. False ends the walk.
bool elf_link_settle_symbol_flags(tarn_elf_link_hash_entry *entry, version_walk &walk) {
  // Called from both the version walk and the prepare walk. Most of what it does is to add flag
  // bits, and the decisions in those walks rest on them.
  tarn_link_info *info = walk.info;
  // For a symbol from a file of another object format the flags are deduced from where the symbol
  // ended up. If it is undefined, or defined in a section of an ELF file, the foreign file can
  // only have referred to it. Otherwise the definition counts as a regular one.
  if (has(entry, ELF_LINK_FOREIGN_FORMAT)) {
    tarn_link_hash_entry *target = &entry->root;
    while (target->kind == TARN_LINK_INDIRECT) target = target->u.indirect.target;
    auto *t = elf_entry(target);
    if (!is_defined(target)) {
      t->flags |= ELF_LINK_REGULAR_REFERENCE | ELF_LINK_STRONG_REGULAR_REFERENCE;
    } else {
      tarn_section *section = target->u.defined.section;
      if (section && is_elf_descriptor(section->owner))
        t->flags |= ELF_LINK_REGULAR_REFERENCE | ELF_LINK_STRONG_REGULAR_REFERENCE;
      else
        t->flags |= ELF_LINK_REGULAR_DEFINITION;
    }
    if (entry->dynamic_index == -1 &&
        has(entry, ELF_LINK_DYNAMIC_DEFINITION | ELF_LINK_DYNAMIC_REFERENCE) &&
        !elf_give_dynamic_index(info, entry)) {
      walk.failed = true;
      return false;
    }
  } else if (is_defined(&entry->root) && !has(entry, ELF_LINK_REGULAR_DEFINITION)) {
    // A symbol the linker itself defines, in a script or an absolute one.
    tarn_section *section = entry->root.u.defined.section;
    // An owner that is not ELF is enough by itself. Without an owner, the section has to be the
    // absolute one and no shared object may define the symbol, as the absolute value could then be
    // the shared object's.
    tarn_descriptor *owner = section ? section->owner : nullptr;
    if ((owner && !is_elf_descriptor(owner)) ||
        (!owner && tarn_is_absolute_section(section) &&
         !has(entry, ELF_LINK_DYNAMIC_DEFINITION)))
      entry->flags |= ELF_LINK_REGULAR_DEFINITION;
  }

  // A common symbol that this link allocates.
  if (entry->root.kind == TARN_LINK_DEFINED && !has(entry, ELF_LINK_REGULAR_DEFINITION) &&
      has(entry, ELF_LINK_REGULAR_REFERENCE) && !has(entry, ELF_LINK_DYNAMIC_DEFINITION)) {
    // Regular objects refer to the symbol, nothing has marked it as defined, and yet it is defined
    // now. Without the flag elf_link_bind_symbol_version would pass it over and it would get no
    // version from the script. A section that belongs to a shared object is left out.
    tarn_section *section = entry->root.u.defined.section;
    if (!section || !section->owner || !(section->owner->flags & TARN_DYNAMIC))
      entry->flags |= ELF_LINK_REGULAR_DEFINITION;
  }

  // A call that binds inside the shared object needs no PLT entry.
  unsigned visibility = entry->other & 3;
  // This value is also the force_local argument below. With info->symbolic alone the call binds
  // inside the object, but the symbol is not forced local, as other modules may still refer to it.
  bool hidden = visibility == STV_INTERNAL || visibility == STV_HIDDEN;
  if (has(entry, ELF_LINK_PLT_NEEDED) && info->shared &&
      info->hash->table_kind == TARN_LINK_TABLE_ELF && has(entry, ELF_LINK_REGULAR_DEFINITION) &&
      (info->symbolic || hidden))
    hide(info, entry, hidden);

  // The field links a weak symbol to its strong partner in a shared object, so the local variable
  // named weak holds the strong one.
  if (tarn_elf_link_hash_entry *weak = entry->weak_definition) {
    tarn_link_hash_entry *self = &entry->root;
    while (self->kind == TARN_LINK_INDIRECT) self = self->u.indirect.target;
    ELFLINK_ASSERT(is_defined(self));
    ELFLINK_ASSERT(is_defined(&weak->root) && has(weak, ELF_LINK_DYNAMIC_DEFINITION));
    // Once a regular object defines the partner, the two names no longer stand for one place in
    // the shared object, and the link is dropped. Otherwise what was gathered on this entry is
    // passed on to the partner, so that the back end sees the needs of both.
    if (has(weak, ELF_LINK_REGULAR_DEFINITION)) {
      entry->weak_definition = nullptr;
    } else {
      const tarn_elf_backend *back_end = tarn_elf_backend_of(elf_table(info)->dynamic_object);
      if (back_end->copy_indirect_symbol)
        back_end->copy_indirect_symbol(back_end, weak, entry);
      else
        tarn_elf_copy_indirect_symbol(back_end, weak, entry);
    }
  }
  return true;
}

bool elf_link_export_by_version_script(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<version_walk *>(data);
  if (link_entry->kind == TARN_LINK_INDIRECT) return true;
  tarn_elf_link_hash_entry *entry = past_warning(link_entry);
  // Symbols already in the dynamic table need no decision, and those that only shared objects
  // mention are not this output's to export.
  if (entry->dynamic_index != -1 ||
      !has(entry, ELF_LINK_REGULAR_DEFINITION | ELF_LINK_REGULAR_REFERENCE))
    return true;
  const char *name = tarn_link_entry_name(&entry->root);
  // Without version nodes every symbol that gets this far is exported. With nodes, the first one
  // that matches decides, and its global patterns are asked before its local ones. A symbol that
  // no node matches is not exported.
  bool record = walk.versions == nullptr;
  for (tarn_version_node *node = walk.versions; node; node = node->next) {
    if (walk.patterns(node->globals).any(name)) {
      record = true;
      break;
    }
    if (walk.patterns(node->locals).any(name)) break;
  }
  if (record && !elf_give_dynamic_index(walk.info, entry)) {
    walk.failed = true;
    return false;
  }
  return true;
}

tarn_version_node *find_version(tarn_version_node *versions, const char *name) {
  for (tarn_version_node *node = versions; node; node = node->next)
    if (strcmp(node->name, name) == 0) return node;
  return nullptr;
}

// A node for a version that an executable's objects define but the script
// does not name.
tarn_version_node *append_version(version_walk &walk, const char *name) {
  // Zeroed memory leaves the pattern lists, the dependencies and the next pointer empty.
  // name_index needs its -1 set explicitly, and used keeps size_version_definitions from marking
  // the node weak for having no patterns.
  auto *node = static_cast<tarn_version_node *>(
      tarn_pool_zalloc(walk.output, sizeof(tarn_version_node)));
  if (!node) return nullptr;
  node->name = name;
  node->name_index = -1;
  node->used = 1;
  // An anonymous node does not count. With nodes 1 and 2 in the list the new one becomes 3, and
  // size_version_definitions writes it with index 4, because index 1 belongs to the base
  // definition.
  int before = 0;
  tarn_version_node **link = &walk.versions;
  for (; *link; link = &(*link)->next)
    if ((*link)->version_number != 0) ++before;
  node->version_number = before + 1;
  *link = node;
  return node;
}

// name@VERSION (hidden) or name@@VERSION (the default) of a regular object.
// False ends the walk with an error.
bool bind_decorated_name(tarn_elf_link_hash_entry *entry, const char *at, version_walk &walk) {
  tarn_link_info *info = walk.info;
  // In foo@V1 the character after the first at-sign is V, so the version is hidden and starts one
  // past it. In foo@@V1 it is another at-sign and the version starts two past it. For a name that
  // ends in a single at-sign this reads the terminating null, which is still inside the string.
  bool hidden = at[1] != '@';
  const char *version = at + (hidden ? 1 : 2);
  if (*version == '\0') {
    if (hidden) entry->flags |= ELF_LINK_VERSION_HIDDEN;
    return true;
  }
  tarn_version_node *node = find_version(walk.versions, version);
  if (node) {
    entry->version_info = node;
    // The node now has a definition, so it will not be written as weak even if its pattern lists
    // are empty.
    node->used = 1;
    const char *name = tarn_link_entry_name(&entry->root);
    // The patterns are written for the plain name, foo for foo@V1, so the decoration is cut off
    // before they are asked. A global match keeps the symbol exported even if a local pattern
    // matches too.
    std::string bare(name, size_t(at - name));
    if (!walk.patterns(node->globals).any(bare.c_str()) &&
        walk.patterns(node->locals).any(bare.c_str()))
      make_local_if_exported(info, entry);
  } else if (!info->shared) {
    // A symbol outside the dynamic symbol table gets no version entry in the output, so no node is
    // made for its sake.
    if (entry->dynamic_index == -1) return true;
    // The node keeps the name; the entry's name lives as long as the link.
    node = append_version(walk, version);
    if (!node) return false;
    entry->version_info = node;
  } else {
    // The versions of a shared object are an interface that the script has to declare, so an
    // unknown name is an error here, while an executable gets a node made for it.
    tarn_current_error_handler()(_("%s: undefined versioned symbol name %s"),
                                 tarn_file_display_name(walk.output),
                                 tarn_link_entry_name(&entry->root));
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  if (hidden) entry->flags |= ELF_LINK_VERSION_HIDDEN;
  return true;
}

// A symbol without a version of its own takes the one whose patterns match.
void bind_by_patterns(tarn_elf_link_hash_entry *entry, version_walk &walk) {
  const char *name = tarn_link_entry_name(&entry->root);
  tarn_version_node *local_version = nullptr;
  for (tarn_version_node *node = walk.versions; node; node = node->next) {
    bool matched = false;
    // A pattern with symbol_version set only notes that it matched, and the search goes on. The
    // first other match binds the symbol and sets script, which report_undefined_versions reads
    // after the walk.
    bool bound = walk.patterns(node->globals).find(name, [&](tarn_version_pattern *p) {
      if (p->symbol_version) {
        // name@VERSION is defined too: that one carries the version.
        matched = true;
        return false;
      }
      entry->version_info = node;
      p->script = 1;
      return true;
    });
    if (bound) return;
    // In this node the name is served only by decorated definitions, so the plain symbol is
    // hidden. The loop still continues, because a later node may bind it.
    if (matched) hide(walk.info, entry, true);
    bool decided = false;
    walk.patterns(node->locals).find(name, [&](tarn_version_pattern *p) {
      local_version = node;
      // "*" yields to a more specific pattern of a later node.
      if (strcmp(p->pattern, "*") != 0) decided = true;
      return true;
    });
    if (decided) break;
  }
  // Reached only when no global pattern bound the symbol. Take a first node V1 with the local
  // pattern "*" and a second node V2 with the global foo. foo has V1 as its candidate, is then
  // bound to V2 and returns above. bar is matched by the star alone and ends up here with V1.
  if (local_version) {
    entry->version_info = local_version;
    make_local_if_exported(walk.info, entry);
  }
}

// Whether the version information is a version definition of a shared
// input: a later shared definition of a symbol that a regular object
// defines leaves its record there, and a regular definition is bound to a
// node of the script instead.
bool is_shared_version_definition(tarn_link_info *info, const void *version_info) {
  // version_info is an untyped pointer, so the only way to tell the two kinds apart is to test
  // whether the address lies inside the definition array of a loaded input.
  for (tarn_elf_link_loaded *l = tarn_elf_loaded_inputs(elf_table(info)); l; l = l->next) {
    tarn_elf_object_record *record = tarn_elf_object_of(l->input);
    if (!record || !record->version_definitions) continue;
    const tarn_elf_verdef *first = record->version_definitions;
    if (version_info >= first && version_info < first + record->version_definition_count)
      return true;
  }
  return false;
}

bool elf_link_bind_symbol_version(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<version_walk *>(data);
  tarn_elf_link_hash_entry *entry = past_warning(link_entry);
  if (!elf_link_settle_symbol_flags(entry, walk)) return false;
  // Only regular definitions take a version from the script. A symbol that comes from a shared
  // object keeps the pointer to that object's own definition, which elf_link_collect_version_need
  // reads later.
  if (!has(entry, ELF_LINK_REGULAR_DEFINITION)) return true;
  if (entry->version_info && is_shared_version_definition(walk.info, entry->version_info))
    entry->version_info = nullptr;

  const char *at = strchr(tarn_link_entry_name(&entry->root), '@');
  if (at && !entry->version_info) {
    if (!bind_decorated_name(entry, at, walk)) {
      walk.failed = true;
      return false;
    }
  }
  if (!entry->version_info && walk.versions) bind_by_patterns(entry, walk);
  return true;
}

// Picks out the symbols that may need a PLT entry or a copy relocation and hands each to the back
// end's adjust_dynamic_symbol. It calls itself for the strong partner of a weak symbol, so it has
// to cope with being reached twice for one entry.
bool elf_link_prepare_dynamic_symbol(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<version_walk *>(data);
  tarn_link_info *info = walk.info;
  if (info->hash->table_kind != TARN_LINK_TABLE_ELF) {
    walk.failed = true;
    return false;
  }
  tarn_elf_link_hash_table *table = elf_table(info);
  if (link_entry->kind == TARN_LINK_WARNING) {
    // The warning entry itself gets neither a GOT nor a PLT entry, so both fields are reset, and
    // the rest of the work is done on the symbol behind it.
    elf_entry(link_entry)->got = elf_entry(link_entry)->plt = table->initial_offset;
    link_entry = link_entry->u.indirect.target;
  }
  if (link_entry->kind == TARN_LINK_INDIRECT) return true;
  tarn_elf_link_hash_entry *entry = elf_entry(link_entry);
  if (!elf_link_settle_symbol_flags(entry, walk)) return false;

  // What shared objects do not define needs nothing from the loader.
  bool weak_partner_dynamic = entry->weak_definition && entry->weak_definition->dynamic_index != -1;
  // A reference from a regular object is normally required. The exception is a weak symbol whose
  // partner is in the dynamic symbol table: the two share one place in the shared object and have
  // to be handled together.
  if (!has(entry, ELF_LINK_PLT_NEEDED) &&
      (has(entry, ELF_LINK_REGULAR_DEFINITION) || !has(entry, ELF_LINK_DYNAMIC_DEFINITION) ||
       (!has(entry, ELF_LINK_REGULAR_REFERENCE) && !weak_partner_dynamic))) {
    // The field may still hold a count of references from the intake. Resetting it keeps the back
    // end from taking that count for a PLT offset.
    entry->plt = table->initial_offset;
    return true;
  }
  // The flag is set before the partner is visited, so a symbol reaches the back end at most once,
  // whether the walk or the recursion gets to it first.
  if (has(entry, ELF_LINK_DYNAMIC_PREPARED)) return true;
  entry->flags |= ELF_LINK_DYNAMIC_PREPARED;

  // The partner is settled first: a copy relocation of the strong symbol
  // must also serve the weak one.
  if (tarn_elf_link_hash_entry *weak = entry->weak_definition) {
    // A use of the weak symbol is also a use of its partner. Without this flag the partner could
    // take the early return above and never reach the back end.
    weak->flags |= ELF_LINK_REGULAR_REFERENCE;
    if (!elf_link_prepare_dynamic_symbol(&weak->root, data)) return false;
  }
  // A copy relocation reserves as many bytes as the symbol's size, so a size of 0 without a type
  // is suspicious. It is only a warning and the link goes on.
  if (entry->size == 0 && entry->type == 0 && !has(entry, ELF_LINK_PLT_NEEDED))
    tarn_current_error_handler()(_("warning: type and size of dynamic symbol `%s' are not defined"),
                                 tarn_link_entry_name(&entry->root));
  const tarn_elf_backend *back_end = tarn_elf_backend_of(table->dynamic_object);
  if (back_end->adjust_dynamic_symbol && !back_end->adjust_dynamic_symbol(info, entry)) {
    walk.failed = true;
    return false;
  }
  return true;
}

bool elf_link_collect_version_need(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<version_walk *>(data);
  tarn_elf_link_hash_entry *entry = past_warning(link_entry);
  // The test for a regular definition also guards the cast that follows: for such a symbol
  // version_info points to a node of the script, not to a tarn_elf_verdef.
  if (!has(entry, ELF_LINK_DYNAMIC_DEFINITION) || has(entry, ELF_LINK_REGULAR_DEFINITION) ||
      entry->dynamic_index == -1 || !entry->version_info)
    return true;
  auto *definition = static_cast<tarn_elf_verdef *>(entry->version_info);
  tarn_elf_object_record *output = tarn_elf_object_of(walk.output);

  tarn_elf_verneed *need = output->version_needs;
  for (; need; need = need->next)
    if (need->owner == definition->owner) break;
  if (need) {
    // Names are compared by address, not by text. Symbols bound to the same definition share its
    // node_name, so one auxiliary serves them all.
    for (tarn_elf_vernaux *aux = need->aux; aux; aux = aux->next)
      if (aux->node_name == definition->node_name) return true;
  } else {
    need = static_cast<tarn_elf_verneed *>(tarn_pool_zalloc(walk.output, sizeof *need));
    if (!need) {
      walk.failed = true;
      return false;
    }
    need->owner = definition->owner;
    // New records go to the front, here and in the list of auxiliaries, so the section lists
    // objects and versions in the reverse order of their discovery.
    need->next = output->version_needs;
    output->version_needs = need;
  }
  auto *aux = static_cast<tarn_elf_vernaux *>(tarn_pool_zalloc(walk.output, sizeof(tarn_elf_vernaux)));
  if (!aux) {
    walk.failed = true;
    return false;
  }
  aux->node_name = definition->node_name;
  aux->flags = definition->flags;
  aux->next = need->aux;
  need->aux = aux;
  // The version index in the output is one more than this number. With a base definition and two
  // nodes, indexes 1 to 3 are taken, next_reference starts at 3 and the first reference gets 4.
  // Without definitions it starts at 1 and the first gets 2, because 0 and 1 are reserved for
  // local and global symbols.
  definition->exported_reference = walk.next_reference++;
  aux->other = uint16_t(definition->exported_reference + 1);
  return true;
}

// ---------------------------------------------------------------------------
// The hash table's bucket count.

bool elf_link_collect_hash_value(tarn_link_hash_entry *link_entry, void *data) {
  auto &values = *static_cast<std::vector<uint32_t> *>(data);
  tarn_elf_link_hash_entry *entry = past_warning(link_entry);
  if (entry->dynamic_index == -1) return true;
  // The version after the at-sign is not part of the name the loader hashes.
  const char *name = tarn_link_entry_name(&entry->root);
  const char *at = strchr(name, '@');
  // The value is kept on the entry as well as collected, so the walk has a lasting effect besides
  // filling the vector.
  entry->hash_value = at ? tarn_elf_hash(std::string(name, size_t(at - name)).c_str())
                         : tarn_elf_hash(name);
  values.push_back(entry->hash_value);
  return true;
}

}  // namespace

// Takes the largest listed size that does not exceed the symbol count: 40 symbols give 37, 16 give
// 3, and 0 gives 1. Above 32771 the size no longer grows. The 0 at the end of the list only stops
// the loop.
unsigned elf_hash_bucket_count_for(unsigned long symbol_count) {
  static constexpr unsigned primes[] = {1,    3,    17,   37,   67,   97,    131,   197,   263,
                                        521,  1031, 2053, 4099, 8209, 16411, 32771, 0};
  unsigned best = 1;
  for (const unsigned *p = primes; *p != 0 && *p <= symbol_count; ++p) best = *p;
  return best;
}

// The size s of the search's range with the lowest cost: the chains'
// sum of squares plus the table's own words, weighted by (s / 1024 + 1)^2
// so that a large table must earn its memory. A size whose cost cannot
// beat the best even with the hash values spread evenly is passed over,
// and counting stops once the partial cost reaches the best; both only
// skip sizes that could not win, so the choice is that of the full search.
unsigned elf_hash_bucket_count_optimized(const std::vector<uint32_t> &values) {
  uint64_t n = values.size();
  // No hashed names at all: one empty bucket, not a size of 0.
  if (n == 0) return 1;
  // For fewer than four values n / 4 is 0, and a size of 0 would divide by zero below. For eight
  // values the search covers 2 to 15, and the preset result of 16 lies just past that range.
  uint64_t first = n / 4 > 1 ? n / 4 : 1;
  unsigned result = unsigned(2 * n);
  uint64_t best = UINT64_MAX;
  std::vector<uint32_t> counts;
  for (uint64_t s = first; s < 2 * n; ++s) {
    // The factor is 1 for sizes below 1024, 4 from 1024 to 2047 and 9 from 2048 to 3071.
    uint64_t weight = (s / 1024 + 1) * (s / 1024 + 1);
    uint64_t q = n / s, r = n % s;
    // An even spread puts q + 1 values in r chains and q in the others, which is the least
    // possible sum of squares. For n = 8 and s = 3, q and r are both 2, so the sum is 4 + 9 + 9 =
    // 22. With the base of 4 * 10 = 40 the lower bound is 62.
    uint64_t lowest = (4 * (n + 2) + q * q * (s - r) + (q + 1) * (q + 1) * r) * weight;
    if (lowest >= best) continue;
    counts.assign(s, 0);
    uint64_t squares = 0;
    uint64_t limit = best / weight;  // a cost reaching best needs squares past this
    bool beaten = false;
    for (uint32_t value : values) {
      uint32_t &c = counts[value % s];
      // A chain that grows from c to c + 1 adds (c + 1)^2 - c^2 = 2c + 1, so the running total is
      // a valid sum of squares after each value and can be tested against the limit at once.
      squares += 2 * uint64_t(c) + 1;
      ++c;
      if (4 * (n + 2) + squares > limit) {
        // (base + squares) * weight >= (limit + 1) * weight > best.
        beaten = true;
        break;
      }
    }
    if (beaten) continue;
    uint64_t cost = (4 * (n + 2) + squares) * weight;
    // Sizes are tried in ascending order and only a strictly lower cost replaces the best, so a
    // tie goes to the smaller table.
    if (cost < best) {
      best = cost;
      result = unsigned(s);
    }
  }
  return result;
}

namespace {

unsigned elf_link_choose_bucket_count(tarn_link_info *info) {
  tarn_elf_link_hash_table *table = elf_table(info);
  std::vector<uint32_t> values;
  values.reserve(table->dynamic_symbol_count);
  // The walk is needed even without info->optimize, because it also stores hash_value on each
  // dynamic entry. The simple choice uses only the symbol count, the optimized one the collected
  // values.
  tarn_link_hash_walk(info->hash, elf_link_collect_hash_value, &values);
  if (!info->optimize) return elf_hash_bucket_count_for(table->dynamic_symbol_count);
  return elf_hash_bucket_count_optimized(values);
}

// ---------------------------------------------------------------------------
// The dynamic string table.

struct dynstr_walk {
  elf_string_table *strings;
};

bool elf_link_renumber_dynstr_entry(tarn_link_hash_entry *link_entry, void *data) {
  auto &walk = *static_cast<dynstr_walk *>(data);
  tarn_elf_link_hash_entry *entry = past_warning(link_entry);
  // The field holds an index into the string table before this and a byte offset after it. The
  // walk must therefore run exactly once, and only after the table is finalized, or an offset
  // would be looked up as an index.
  if (entry->dynamic_index != -1)
    entry->dynamic_name_offset = elf_string_table_offset(walk.strings, entry->dynamic_name_offset);
  return true;
}

// The string of a field of a record in contents, from index to offset.
void translate_word(tarn_descriptor *output, elf_string_table *strings, uint8_t *field) {
  // The record is already in its external form, so it is read and written through the target to
  // keep the output's byte order.
  uint32_t index = output->target->get32(field);
  output->target->put32(elf_string_table_offset(strings, index), field);
}

void translate_version_definitions(tarn_descriptor *output, elf_string_table *strings,
                                   tarn_section *section) {
  // Records are chained by offsets relative to their own start, and a next_offset of 0 ends the
  // chain. Both loops also check that a whole record fits in the section before they read it.
  for (uint32_t at = 0; at + ELF_VERDEF_SIZE <= section->raw_size;) {
    tarn_elf_verdef def;
    tarn_elf_swap_verdef_in(output, section->contents + at, &def);
    uint32_t aux_at = at + def.aux_offset;
    for (unsigned i = 0; i < def.aux_count && aux_at + ELF_VERDAUX_SIZE <= section->raw_size;
         ++i) {
      tarn_elf_verdaux aux;
      tarn_elf_swap_verdaux_in(output, section->contents + aux_at, &aux);
      // The name is the first word of the auxiliary, hence no offset is added. The definition
      // record itself holds no string.
      translate_word(output, strings, section->contents + aux_at);
      if (aux.next_offset == 0) break;
      aux_at += aux.next_offset;
    }
    if (def.next_offset == 0) break;
    at += def.next_offset;
  }
}

void translate_version_needs(tarn_descriptor *output, elf_string_table *strings,
                             tarn_section *section) {
  for (uint32_t at = 0; at + ELF_VERNEED_SIZE <= section->raw_size;) {
    tarn_elf_verneed need;
    tarn_elf_swap_verneed_in(output, section->contents + at, &need);
    // The file name follows two 16-bit fields, the version and the auxiliary count, so it sits at
    // byte 4.
    translate_word(output, strings, section->contents + at + 4);
    uint32_t aux_at = at + need.aux_offset;
    for (unsigned i = 0; i < need.aux_count && aux_at + ELF_VERNAUX_SIZE <= section->raw_size;
         ++i) {
      tarn_elf_vernaux aux;
      tarn_elf_swap_vernaux_in(output, section->contents + aux_at, &aux);
      // The name follows a 32-bit hash and two 16-bit fields, the flags and the version index, so
      // it sits at byte 8.
      translate_word(output, strings, section->contents + aux_at + 8);
      if (aux.next_offset == 0) break;
      aux_at += aux.next_offset;
    }
    if (need.next_offset == 0) break;
    at += need.next_offset;
  }
}

bool elf_link_finish_dynstr(tarn_descriptor *output, tarn_link_info *info) {
  tarn_elf_link_hash_table *table = elf_table(info);
  elf_string_table *strings = table->dynamic_strings;
  tarn_descriptor *dynamic_object = table->dynamic_object;
  // String offsets and the total size exist only from here on. Everything stored earlier is an
  // index, and the rest of the function converts each place that holds one. A string added after
  // this call would have no place in the layout.
  elf_string_table_finalize(strings);
  uint32_t size = elf_string_table_size(strings);

  if (tarn_section *dynamic = tarn_find_section(dynamic_object, ".dynamic");
      dynamic && dynamic->contents) {
    for (uint32_t at = 0; at + ELF32_DYN_SIZE <= dynamic->raw_size; at += ELF32_DYN_SIZE) {
      tarn_elf_dyn dyn;
      tarn_elf32_swap_dyn_in(output, dynamic->contents + at, &dyn);
      switch (dyn.tag) {
        case DT_STRSZ: dyn.value = size; break;
        case DT_NEEDED:
        case DT_SONAME:
        case DT_RPATH:
        case DT_RUNPATH:
        case DT_AUXILIARY:
        case DT_FILTER: dyn.value = elf_string_table_offset(strings, dyn.value); break;
        // The continue belongs to the for loop, so an entry that holds no string is left untouched
        // and the write below is skipped.
        default: continue;
      }
      tarn_elf32_swap_dyn_out(output, &dyn, dynamic->contents + at);
    }
  }

  // Local dynamic symbols are kept on a list of their own, which the walk over the global link
  // table does not reach.
  for (auto *e = static_cast<elf_local_dynamic_entry *>(table->dynamic_locals); e; e = e->next)
    e->symbol.name = elf_string_table_offset(strings, e->symbol.name);
  dynstr_walk walk{strings};
  tarn_link_hash_walk(info->hash, elf_link_renumber_dynstr_entry, &walk);

  // The counts are set only after the matching section has been written, so a nonzero count means
  // there are records to convert.
  tarn_elf_object_record *record = tarn_elf_object_of(output);
  if (record->version_definition_count != 0)
    if (tarn_section *s = tarn_find_section(dynamic_object, ".gnu.version_d"); s && s->contents)
      translate_version_definitions(output, strings, s);
  if (record->version_need_count != 0)
    if (tarn_section *s = tarn_find_section(dynamic_object, ".gnu.version_r"); s && s->contents)
      translate_version_needs(output, strings, s);

  // Only the size is settled here; no contents are allocated for the section.
  if (tarn_section *dynstr = tarn_find_section(dynamic_object, ".dynstr"))
    dynstr->raw_size = dynstr->cooked_size = size;
  return true;
}

// ---------------------------------------------------------------------------
// The steps of the sizing.

bool add_entry(tarn_link_info *info, int32_t tag, uint32_t value) {
  return elf_link_append_dynamic_entry(info, tag, value);
}

// A string for ".dynstr", or -1.
uint32_t add_string(tarn_link_info *info, const char *text, bool copy) {
  return elf_string_table_add(elf_table(info)->dynamic_strings, text, copy);
}

bool add_string_entry(tarn_link_info *info, int32_t tag, const char *text) {
  uint32_t index = add_string(info, text, true);
  return index != uint32_t(-1) && add_entry(info, tag, index);
}

// Every global pattern naming a version that its symbol's own decoration
// (name@VERSION) also defines.
void mark_versioned_definitions(tarn_link_info *info, tarn_version_node *versions) {
  for (tarn_version_node *node = versions; node; node = node->next)
    for (tarn_version_pattern *p = node->globals; p; p = p->next) {
      // A pattern that is already marked needs no second lookup.
      if (p->symbol_version || has_star(p)) continue;
      auto lookup = [&](const char *separator) {
        std::string name = std::string(p->pattern) + separator + node->name;
        return tarn_link_hash_lookup(info->hash, name.c_str(), false, false, false);
      };
      // For the pattern foo in node V1 this tries foo@V1 and, if that is not defined, foo@@V1. A
      // definition that comes from a shared object does not count as one of this output.
      tarn_link_hash_entry *found = lookup("@");
      if (!found || !is_defined(found)) found = lookup("@@");
      if (found && is_defined(found) && !has(elf_entry(found), ELF_LINK_DYNAMIC_DEFINITION))
        p->symbol_version = 1;
    }
}

// A pattern is accounted for by symbol_version or by script, so both mark_versioned_definitions
// and the version walk have to run before this. The loop does not stop at the first unmatched
// pattern, so one link reports them all.
bool report_undefined_versions(tarn_version_node *versions) {
  bool reported = false;
  for (tarn_version_node *node = versions; node; node = node->next)
    for (tarn_version_pattern *p = node->globals; p; p = p->next) {
      if (p->symbol_version || p->script || has_star(p)) continue;
      tarn_current_error_handler()(_("%s: undefined version: %s"), p->pattern, node->name);
      reported = true;
    }
  if (reported) tarn_record_error(TARN_ERR_BAD_VALUE);
  return !reported;
}

bool names_symbol_seen(tarn_link_info *info, const char *name) {
  if (!name) return false;
  tarn_link_hash_entry *found = tarn_link_hash_lookup(info->hash, name, false, false, false);
  // A name that only shared objects mention does not count, so DT_INIT and DT_FINI are not added
  // for a function that the regular objects neither define nor use.
  return found && has(elf_entry(found), ELF_LINK_REGULAR_REFERENCE | ELF_LINK_REGULAR_DEFINITION);
}

bool add_array_entries(tarn_descriptor *output, tarn_link_info *info) {
  if (tarn_find_section(output, ".preinit_array")) {
    // The loader runs preinit functions only for the executable, so a shared object that carries
    // them is refused. Each ELF input with such a section is named once, as the break leaves its
    // section list after the first hit.
    if (info->shared) {
      for (tarn_descriptor *input = info->input_list; input; input = input->link_next) {
        if (!is_elf_descriptor(input)) continue;
        for (tarn_section *s = input->sections; s; s = s->next)
          if (s->private_data && tarn_elf_section_of(s)->header.type == SHT_PREINIT_ARRAY) {
            tarn_current_error_handler()(_("%s: .preinit_array section is not allowed in DSO"),
                                         tarn_file_display_name(input));
            break;
          }
      }
      tarn_record_error(TARN_ERR_NONREPRESENTABLE_SECTION);
      return false;
    }
    if (!add_entry(info, DT_PREINIT_ARRAY, 0) || !add_entry(info, DT_PREINIT_ARRAYSZ, 0))
      return false;
  }
  if (tarn_find_section(output, ".init_array") &&
      (!add_entry(info, DT_INIT_ARRAY, 0) || !add_entry(info, DT_INIT_ARRAYSZ, 0)))
    return false;
  if (tarn_find_section(output, ".fini_array") &&
      (!add_entry(info, DT_FINI_ARRAY, 0) || !add_entry(info, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

// Step 5: the entries and symbol settling that the back end's sizing
// builds on.
bool size_generic_entries(tarn_descriptor *output, const char *soname, const char *run_path,
                          const char *filter, const char *const *auxiliary_filters,
                          tarn_link_info *info, version_walk &walk) {
  tarn_elf_link_hash_table *table = elf_table(info);
  tarn_descriptor *dynamic_object = table->dynamic_object;

  if (soname && !add_string_entry(info, DT_SONAME, soname)) return false;
  if (info->symbolic) {
    if (!add_entry(info, DT_SYMBOLIC, 0)) return false;
    // Only recorded here; the DT_FLAGS entry is written in step 7, after the back end has run.
    info->dt_flags |= DF_SYMBOLIC;
  }
  if (run_path) {
    uint32_t index = add_string(info, run_path, true);
    if (index == uint32_t(-1)) return false;
    // DT_RPATH and DT_RUNPATH will both hold this index, so the second use gets a reference of its
    // own.
    if (info->new_dtags) elf_string_table_addref(table->dynamic_strings, index);
    if (!add_entry(info, DT_RPATH, index)) return false;
    if (info->new_dtags && !add_entry(info, DT_RUNPATH, index)) return false;
  }
  if (filter && !add_string_entry(info, DT_FILTER, filter)) return false;
  for (const char *const *name = auxiliary_filters; name && *name; ++name)
    if (!add_string_entry(info, DT_AUXILIARY, *name)) return false;

  // The order of these walks matters. Exporting comes first, because the version walk hides only
  // symbols that have a dynamic index and makes nodes only for them. Marking comes before binding,
  // which reads symbol_version. The check for undefined versions follows binding, which sets
  // script. The back end sees the symbols last, when versions and hiding are settled.
  if (info->export_dynamic) {
    tarn_link_hash_walk(info->hash, elf_link_export_by_version_script, &walk);
    if (walk.failed) return false;
  }
  mark_versioned_definitions(info, walk.versions);
  tarn_link_hash_walk(info->hash, elf_link_bind_symbol_version, &walk);
  if (walk.failed) return false;
  if (!info->allow_undefined_version && !report_undefined_versions(walk.versions)) return false;
  tarn_link_hash_walk(info->hash, elf_link_prepare_dynamic_symbol, &walk);
  if (walk.failed) return false;

  if (names_symbol_seen(info, info->init_function) && !add_entry(info, DT_INIT, 0)) return false;
  if (names_symbol_seen(info, info->fini_function) && !add_entry(info, DT_FINI, 0)) return false;
  if (!add_array_entries(output, info)) return false;

  // An output section that is the absolute one means .dynstr is left out of the output, and then
  // the tags for the tables are left out too. DT_STRSZ gets the size reached so far, which
  // elf_link_finish_dynstr replaces.
  tarn_section *dynstr = tarn_find_section(dynamic_object, ".dynstr");
  if (dynstr && !tarn_is_absolute_section(dynstr->output_section) &&
      (!add_entry(info, DT_HASH, 0) || !add_entry(info, DT_STRTAB, 0) ||
       !add_entry(info, DT_SYMTAB, 0) ||
       !add_entry(info, DT_STRSZ, elf_string_table_size(table->dynamic_strings)) ||
       !add_entry(info, DT_SYMENT, ELF32_SYMBOL_SIZE)))
    return false;
  return true;
}

// The version symbol of a node: an absolute definition in the dynamic
// object that the loader finds in ".dynsym".
tarn_elf_link_hash_entry *add_version_symbol(tarn_link_info *info, tarn_version_node *node) {
  tarn_descriptor *dynamic_object = elf_table(info)->dynamic_object;
  const tarn_elf_backend *back_end = tarn_elf_backend_of(dynamic_object);
  tarn_link_hash_entry *added = nullptr;
  // The symbol is defined in the absolute section with value 0: it only names the version and
  // stands for no storage.
  if (!_tarn_generic_link_add_one_symbol(info, dynamic_object, node->name, TARN_SYM_GLOBAL,
                                         &tarn_absolute_section, 0, nullptr, false,
                                         tarn_elf_backend_has(back_end, ELF_BE_COLLECT), &added))
    return nullptr;
  tarn_elf_link_hash_entry *entry = elf_entry(added);
  // The walks that settle flags are already over, so the flags are set by hand. The regular
  // definition flag also makes elf_link_collect_version_need skip this symbol, whose version_info
  // is a node of the script.
  entry->flags &= uint16_t(~ELF_LINK_FOREIGN_FORMAT);
  entry->flags |= ELF_LINK_REGULAR_DEFINITION;
  entry->type = STT_OBJECT;
  entry->version_info = node;
  // This also puts the name in the dynamic string table, where size_version_definitions picks up
  // its index through dynamic_name_offset.
  if (!elf_give_dynamic_index(info, entry)) return nullptr;
  return entry;
}

// ".gnu.version_d": the base definition names the output, then one
// definition per node with its dependencies as further auxiliaries.
bool size_version_definitions(tarn_descriptor *output, const char *soname, tarn_link_info *info,
                              tarn_version_node *versions) {
  tarn_elf_link_hash_table *table = elf_table(info);
  tarn_section *section = tarn_find_section(table->dynamic_object, ".gnu.version_d");
  tarn_version_node *nodes = written_nodes(versions);
  if (!nodes) {
    if (section) tarn_exclude_section_from_output(info, section);
    return true;
  }
  ELFLINK_ASSERT(section != nullptr);
  if (!section) return true;

  // The sizes must match what the writing loop below puts out. With the ELF sizes of 20 for a
  // definition and 8 for an auxiliary, the base takes 28 bytes and a node with one dependency 36,
  // so together they need 64.
  uint32_t size = ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE;
  unsigned definitions = 1;
  for (tarn_version_node *node = nodes; node; node = node->next, ++definitions) {
    size += ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE;
    for (tarn_version_dependency *d = node->dependencies; d; d = d->next)
      size += ELF_VERDAUX_SIZE;
  }
  auto *contents = static_cast<uint8_t *>(tarn_pool_zalloc(output, size));
  if (!contents) return false;
  section->contents = contents;
  section->raw_size = section->cooked_size = size;

  const char *base = soname ? soname : base_name(output->file_name);
  uint32_t base_index = add_string(info, base, soname != nullptr);
  if (base_index == uint32_t(-1)) return false;
  uint8_t *at = contents;
  auto put_definition = [&](const tarn_elf_verdef &def) {
    tarn_elf_swap_verdef_out(output, &def, at);
    at += ELF_VERDEF_SIZE;
  };
  auto put_aux = [&](uint32_t name, uint32_t next) {
    tarn_elf_verdaux aux{};
    aux.name_offset = name;
    aux.next_offset = next;
    tarn_elf_swap_verdaux_out(output, &aux, at);
    at += ELF_VERDAUX_SIZE;
  };

  tarn_elf_verdef def{};
  def.version = 1;
  def.flags = VER_FLG_BASE;
  def.index = 1;
  def.aux_count = 1;
  def.hash = tarn_elf_hash(base);
  def.aux_offset = ELF_VERDEF_SIZE;
  // Can be set without a test, because the function returned earlier if there were no nodes, so a
  // definition always follows the base.
  def.next_offset = ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE;
  put_definition(def);
  put_aux(base_index, 0);

  for (tarn_version_node *node = nodes; node; node = node->next) {
    // Adds a dynamic symbol per node, so this whole step has to come before size_symbol_tables
    // numbers and counts them.
    tarn_elf_link_hash_entry *symbol = add_version_symbol(info, node);
    if (!symbol) return false;
    unsigned dependencies = 0;
    for (tarn_version_dependency *d = node->dependencies; d; d = d->next) ++dependencies;
    // Weak is a node that has no patterns and that no definition uses, so that it exists in name
    // only.
    def.flags = !node->globals && !node->locals && !node->used ? VER_FLG_WEAK : 0;
    // Index 1 belongs to the base definition, so node 1 is written as 2.
    def.index = uint16_t(node->version_number + 1);
    def.aux_count = uint16_t(dependencies + 1);
    def.hash = tarn_elf_hash(node->name);
    // The distance to the next definition spans this one's auxiliaries: with two dependencies it
    // is 20 + 8 * 3 = 44. The last definition gets 0, which is where translate_version_definitions
    // stops.
    def.next_offset =
        node->next ? ELF_VERDEF_SIZE + ELF_VERDAUX_SIZE * (dependencies + 1) : 0;
    put_definition(def);
    // The symbol and this record both hold the string, so it gets another reference. The index is
    // also kept on the node for the versions that depend on it.
    elf_string_table_addref(table->dynamic_strings, symbol->dynamic_name_offset);
    node->name_index = int(symbol->dynamic_name_offset);
    put_aux(symbol->dynamic_name_offset, dependencies ? ELF_VERDAUX_SIZE : 0);
    for (tarn_version_dependency *d = node->dependencies; d; d = d->next) {
      uint32_t name = 0;
      // A node gets its name index when its own record is written, so a version has to come after
      // those it depends on for their names to be found here.
      if (d->version && d->version->name_index != -1) {
        name = uint32_t(d->version->name_index);
        elf_string_table_addref(table->dynamic_strings, name);
      }
      put_aux(name, d->next ? ELF_VERDAUX_SIZE : 0);
    }
  }
  if (!add_entry(info, DT_VERDEF, 0) || !add_entry(info, DT_VERDEFNUM, definitions)) return false;
  // The count includes the base. size_version_references starts its numbering from it, and
  // size_symbol_tables keeps ".gnu.version" if it is nonzero.
  tarn_elf_object_of(output)->version_definition_count = definitions;
  return true;
}

// ".gnu.version_r": one record per shared object whose versions the
// output's dynamic symbols use, with an auxiliary per version.
bool size_version_references(tarn_descriptor *output, tarn_link_info *info, version_walk &walk) {
  tarn_elf_link_hash_table *table = elf_table(info);
  tarn_section *section = tarn_find_section(table->dynamic_object, ".gnu.version_r");
  ELFLINK_ASSERT(section != nullptr);
  tarn_elf_object_record *record = tarn_elf_object_of(output);
  // Numbers go on after the definitions, so this step must follow size_version_definitions.
  walk.next_reference = record->version_definition_count ? record->version_definition_count : 1;
  tarn_link_hash_walk(info->hash, elf_link_collect_version_need, &walk);
  if (walk.failed) return false;
  if (!record->version_needs) {
    if (section) tarn_exclude_section_from_output(info, section);
    return true;
  }
  if (!section) return true;

  // Both record kinds take 16 bytes in ELF, so a shared object with two versions in use needs 48.
  uint32_t size = 0;
  unsigned needs = 0;
  for (tarn_elf_verneed *need = record->version_needs; need; need = need->next, ++needs) {
    size += ELF_VERNEED_SIZE;
    for (tarn_elf_vernaux *aux = need->aux; aux; aux = aux->next) size += ELF_VERNAUX_SIZE;
  }
  auto *contents = static_cast<uint8_t *>(tarn_pool_zalloc(output, size));
  if (!contents) return false;
  section->contents = contents;
  section->raw_size = section->cooked_size = size;

  uint8_t *at = contents;
  for (tarn_elf_verneed *need = record->version_needs; need; need = need->next) {
    unsigned count = 0;
    for (tarn_elf_vernaux *aux = need->aux; aux; aux = aux->next) ++count;
    // The loader matches this name against the names of the objects it has loaded, so the recorded
    // needed name is preferred to the one the file was opened under.
    const char *file = tarn_elf_object_of(need->owner)->needed_name;
    if (!file) file = base_name(need->owner->file_name);
    uint32_t file_index = add_string(info, file, false);
    if (file_index == uint32_t(-1)) return false;
    need->version = 1;
    need->aux_count = uint16_t(count);
    // Still an index into the string table, as is name_offset below. elf_link_finish_dynstr
    // converts the copies in the section contents.
    need->file_offset = file_index;
    need->aux_offset = ELF_VERNEED_SIZE;
    need->next_offset = need->next ? ELF_VERNEED_SIZE + ELF_VERNAUX_SIZE * count : 0;
    tarn_elf_swap_verneed_out(output, need, at);
    at += ELF_VERNEED_SIZE;
    for (tarn_elf_vernaux *aux = need->aux; aux; aux = aux->next) {
      aux->hash = tarn_elf_hash(aux->node_name);
      uint32_t name = add_string(info, aux->node_name, false);
      if (name == uint32_t(-1)) return false;
      aux->name_offset = name;
      aux->next_offset = aux->next ? ELF_VERNAUX_SIZE : 0;
      tarn_elf_swap_vernaux_out(output, aux, at);
      at += ELF_VERNAUX_SIZE;
    }
  }
  if (!add_entry(info, DT_VERNEED, 0) || !add_entry(info, DT_VERNEEDNUM, needs)) return false;
  record->version_need_count = needs;
  return true;
}

// The word size of ".hash" depends on the target, as a few 64-bit ones use 8-byte words. A size
// outside the four cases is fatal.
void put_hash_word(tarn_descriptor *output, unsigned size, uint64_t value, uint8_t *where) {
  switch (size) {
    case 1: *where = uint8_t(value); break;
    case 2: output->target->put16(uint16_t(value), where); break;
    case 4: output->target->put32(uint32_t(value), where); break;
    case 8: output->target->put64(value, where); break;
    default: ELFLINK_FATAL();
  }
}

// Steps 5 to 9 of the finishing: the version table, ".dynsym", ".hash",
// ".dynstr" and the spare entries.
bool size_symbol_tables(tarn_descriptor *output, tarn_link_info *info) {
  tarn_elf_link_hash_table *table = elf_table(info);
  tarn_descriptor *dynamic_object = table->dynamic_object;
  tarn_elf_object_record *record = tarn_elf_object_of(output);

  unsigned long count = elf_renumber_dynamic_symbols(output, info);
  tarn_section *versym = tarn_find_section(dynamic_object, ".gnu.version");
  // ".gnu.version" only has meaning next to definitions or references. Leaving a section out can
  // change which dynamic symbols are needed, so they are numbered again and the tables below use
  // the new count.
  if (count == 0 || (record->version_definition_count == 0 && record->version_need_count == 0)) {
    if (versym) tarn_exclude_section_from_output(info, versym);
    count = elf_renumber_dynamic_symbols(output, info);
  } else if (versym) {
    // The table runs parallel to ".dynsym", with one version index per symbol, so it must use the
    // same count.
    versym->raw_size = versym->cooked_size = uint32_t(count * ELF_VERSYM_SIZE);
    versym->contents = static_cast<uint8_t *>(tarn_pool_zalloc(output, versym->raw_size));
    if (!versym->contents || !add_entry(info, DT_VERSYM, 0)) return false;
  }

  tarn_section *dynsym = tarn_find_section(dynamic_object, ".dynsym");
  ELFLINK_ASSERT(dynsym != nullptr);
  if (dynsym) {
    // The allocation below asks for one byte more than this, so that even a count of 0 is a real
    // request and null still means failure.
    dynsym->raw_size = dynsym->cooked_size = uint32_t(count * ELF32_SYMBOL_SIZE);
    // Zeroed contents make entry 0 the null symbol.
    dynsym->contents = static_cast<uint8_t *>(tarn_pool_zalloc(output, dynsym->raw_size + 1));
    if (!dynsym->contents) return false;
  }

  unsigned buckets = elf_link_choose_bucket_count(info);
  if (buckets == 0) return false;
  tarn_section *hash = tarn_find_section(dynamic_object, ".hash");
  ELFLINK_ASSERT(hash != nullptr);
  if (hash) {
    unsigned entry_size = tarn_elf_backend_of(output)->size_info->hash_entry_size;
    // The two extra words are the bucket count and the chain count at the start. With 40 symbols,
    // 37 buckets and 4-byte words this is 79 words or 316 bytes.
    hash->raw_size = hash->cooked_size = uint32_t((count + buckets + 2) * entry_size);
    hash->contents = static_cast<uint8_t *>(tarn_pool_zalloc(output, hash->raw_size));
    if (!hash->contents) return false;
    put_hash_word(output, entry_size, buckets, hash->contents);
    // The chain array is indexed by symbol number, so its length is the number of dynamic symbols,
    // the null symbol included.
    put_hash_word(output, entry_size, count, hash->contents + entry_size);
  }
  table->hash_bucket_count = buckets;

  ELFLINK_ASSERT(tarn_find_section(dynamic_object, ".dynstr") != nullptr);
  // String indexes in ".dynamic" are converted here, so only entries that hold no string may be
  // appended afterwards.
  if (!elf_link_finish_dynstr(output, info)) return false;

  // Runs once more than the number of spare tags, so even with none there is the DT_NULL that ends
  // the array for the loader.
  for (unsigned i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!add_entry(info, DT_NULL, 0)) return false;
  return true;
}

}  // namespace

bool tarn_elf32_record_script_symbol(tarn_descriptor *, tarn_link_info *info, const char *name,
                                     bool provide) {
  if (!creator_is_elf(info)) return true;
  auto *entry = reinterpret_cast<tarn_elf_link_hash_entry *>(
      tarn_link_hash_lookup(info->hash, name, true, true, false));
  if (!entry) return false;
  // The lookup has just made this entry for the script, so elf_link_settle_symbol_flags must not
  // treat it as one that a foreign file brought in.
  if (entry->root.kind == TARN_LINK_NEW) entry->flags &= uint16_t(~ELF_LINK_FOREIGN_FORMAT);

  // A definition from a shared object gives way to the script's.
  if ((entry->flags & ELF_LINK_DYNAMIC_DEFINITION) &&
      !(entry->flags & ELF_LINK_REGULAR_DEFINITION)) {
    // PROVIDE takes effect only for a symbol that is not defined, so the shared definition is
    // turned into an undefined symbol. A plain assignment overrides it anyway, and only the
    // version of the shared object has to go.
    if (provide)
      entry->root.kind = TARN_LINK_UNDEFINED;
    else
      entry->version_info = nullptr;
  }
  entry->flags |= ELF_LINK_REGULAR_DEFINITION;

  // The loader has to see the symbol if a shared object defines or uses it, or if the output is a
  // shared object itself. Its strong partner goes into the table as well, so that the two names
  // can be handled together.
  if (((entry->flags & (ELF_LINK_DYNAMIC_DEFINITION | ELF_LINK_DYNAMIC_REFERENCE)) ||
       info->shared) &&
      entry->dynamic_index == -1) {
    if (!elf_give_dynamic_index(info, entry)) return false;
    tarn_elf_link_hash_entry *weak = entry->weak_definition;
    if (weak && weak->dynamic_index == -1 && !elf_give_dynamic_index(info, weak)) return false;
  }
  return true;
}

// Turns the linked symbols into sized dynamic sections. Symbols are settled before the back end
// sizes its own sections, since its PLT and copy relocation decisions depend on them. The version
// sections follow, as they add symbols and strings. The symbol table, the hash table and the
// string table come last, when nothing can change their counts. A link that is not ELF returns
// true with nothing done.
bool tarn_elf32_size_dynamic_sections(tarn_descriptor *output, const char *soname,
                                      const char *run_path, const char *filter,
                                      const char *const *auxiliary_filters, tarn_link_info *info,
                                      tarn_section **interp, tarn_version_node *versions) {
  // 1.
  if (interp) *interp = nullptr;
  if (!creator_is_elf(info) || info->hash->table_kind != TARN_LINK_TABLE_ELF) return true;
  tarn_elf_link_hash_table *table = elf_table(info);

  // 2. Entries made from now on start with an offset, not a count.
  table->initial_count = table->initial_offset;

  // 3.
  const tarn_elf_backend *back_end = tarn_elf_backend_of(output);
  // Runs before the test for a dynamic object, so the back end gets this call in a static link
  // too.
  if (back_end->always_size_sections && !back_end->always_size_sections(output, info))
    return false;

  // 4.
  if (!table->dynamic_object) return true;
  if (!tarn_elf_keep_eh_frame_hdr(info)) return false;

  // 5. The generic entries, and every symbol settled.
  version_walk walk{output, info, versions, 0, false};
  // A dynamic object can exist without dynamic sections, for instance to hold linker-made ones.
  // The back end's sizing then still runs, and the steps after it are skipped.
  bool dynamic = table->dynamic_sections_created;
  if (dynamic) {
    tarn_section *found = tarn_find_section(table->dynamic_object, ".interp");
    // A shared object names no interpreter, so only an executable has to have the section.
    ELFLINK_ASSERT(found != nullptr || info->shared);
    if (interp) *interp = found;
    if (!size_generic_entries(output, soname, run_path, filter, auxiliary_filters, info, walk))
      return false;
  }

  // 6. The back end sizes its linker-made sections and adds its entries.
  if (back_end->size_dynamic_sections && !back_end->size_dynamic_sections(output, info))
    return false;
  if (!dynamic) return true;

  // 7. Versions, the symbol tables and the flags.
  if (!size_version_definitions(output, soname, info, walk.versions)) return false;
  // Without new_dtags the entry is written only if the static TLS bit is set, but it then carries
  // the whole flag word.
  if (((info->new_dtags && info->dt_flags != 0) || (info->dt_flags & DF_STATIC_TLS)) &&
      !add_entry(info, DT_FLAGS, info->dt_flags))
    return false;
  if (info->dt_flags_1 != 0) {
    if (!info->shared) info->dt_flags_1 &= ~DF_1_SHARED_ONLY;
    if (!add_entry(info, DT_FLAGS_1, info->dt_flags_1)) return false;
  }
  // Follows the definitions, whose count gives the first free version number, and comes before the
  // string table is finalized, as it still adds file and version names.
  if (!size_version_references(output, info, walk)) return false;
  return size_symbol_tables(output, info);
}
