// The link hash table and symbol resolution: every global name of a link
// has one entry, and each symbol an input adds moves that entry from kind to
// kind through one table of actions; the generic symbol intake and the
// archive search that pulls the members a link needs.
#include "tarn/linker.h"

#include <cstdlib>
#include <cstring>

#include "tarn/archive.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// The class of a symbol as the action table sees it.
enum symbol_class : int {
  CLASS_UNDEFINED = 0,
  CLASS_UNDEFINED_WEAK = 1,
  CLASS_DEFINED = 2,
  CLASS_DEFINED_WEAK = 3,
  CLASS_COMMON = 4,
  CLASS_INDIRECT = 5,
  CLASS_WARNING = 6,
  CLASS_SET_ELEMENT = 7,
};
constexpr int CLASS_COUNT = 8;
constexpr int KIND_COUNT = 8;

enum link_action : unsigned char {
  FAIL = 0,    // impossible combination
  UND = 1,     // make undefined and put on the undefined list
  WEAK = 2,    // make undefined weak
  DEF = 3,     // make defined
  DEFW = 4,    // make defined weak
  COM = 5,     // make common
  REF = 6,     // mark referenced
  CDEF = 7,    // common meets a definition, which stays
  DEFC = 8,    // a definition replaces a common
  NOACT = 9,   // nothing
  BIG = 10,    // common meets common: the larger wins
  MDEF = 11,   // multiple definition
  MIND = 12,   // indirect meets indirect
  IND = 13,    // make indirect
  CIND = 14,   // a common becomes indirect
  SET = 15,    // set element
  MWARN = 16,  // make a warning entry
  WARN = 17,   // give the warning now
  CWARN = 18,  // give the warning when referenced, else make a warning entry
  CYCLE = 19,  // go on with the entry this one stands for
  REFC = 20,   // mark referenced, then go on with the target
  WARNC = 21,  // give a stored warning once, then go on with the target
};

// Row: symbol class. Column: entry kind new, undefined, undefined weak,
// defined, defined weak, common, indirect, warning.
// clang-format off
constexpr link_action action_table[CLASS_COUNT][KIND_COUNT] = {
    /* undefined      */ {UND,   NOACT, UND,   REF,   REF,   NOACT, REFC,  WARNC},
    /* undefined weak */ {WEAK,  NOACT, NOACT, REF,   REF,   NOACT, REFC,  WARNC},
    /* defined        */ {DEF,   DEF,   DEF,   MDEF,  DEF,   DEFC,  MDEF,  CYCLE},
    /* defined weak   */ {DEFW,  DEFW,  DEFW,  NOACT, NOACT, NOACT, NOACT, CYCLE},
    /* common         */ {COM,   COM,   COM,   CDEF,  COM,   BIG,   REFC,  WARNC},
    /* indirect       */ {IND,   IND,   IND,   MDEF,  IND,   CIND,  MIND,  CYCLE},
    /* warning        */ {MWARN, WARN,  WARN,  CWARN, CWARN, WARN,  CWARN, NOACT},
    /* set element    */ {SET,   SET,   SET,   SET,   SET,   SET,   CYCLE, CYCLE},
};
// clang-format on

constexpr uint32_t INTERESTING_FLAGS =
    TARN_SYM_INDIRECT | TARN_SYM_WARNING | TARN_SYM_GLOBAL | TARN_SYM_CONSTRUCTOR | TARN_SYM_WEAK;

// Alignment of a common: the largest power of two not above its size, at
// most 16 bytes.
constexpr unsigned MAX_COMMON_ALIGNMENT_POWER = 4;

bool is_interesting(const tarn_symbol *symbol) {
  return (symbol->flags & INTERESTING_FLAGS) != 0 || tarn_is_undefined_section(symbol->section) ||
         tarn_is_common_section(symbol->section) || tarn_is_indirect_section(symbol->section);
}

bool is_indirect_symbol(uint32_t flags, const tarn_section *section) {
  return tarn_is_indirect_section(section) || (flags & TARN_SYM_INDIRECT) != 0;
}

symbol_class classify(uint32_t flags, const tarn_section *section) {
  if (is_indirect_symbol(flags, section)) return CLASS_INDIRECT;
  if (flags & TARN_SYM_WARNING) return CLASS_WARNING;
  if (flags & TARN_SYM_CONSTRUCTOR) return CLASS_SET_ELEMENT;
  if (tarn_is_undefined_section(section))
    return (flags & TARN_SYM_WEAK) ? CLASS_UNDEFINED_WEAK : CLASS_UNDEFINED;
  if (flags & TARN_SYM_WEAK) return CLASS_DEFINED_WEAK;
  if (tarn_is_common_section(section)) return CLASS_COMMON;
  return CLASS_DEFINED;
}

unsigned common_alignment_power(uint32_t size) {
  unsigned power = static_cast<unsigned>(tarn_floor_log2(size));
  return power > MAX_COMMON_ALIGNMENT_POWER ? MAX_COMMON_ALIGNMENT_POWER : power;
}

// Where a common of the adding descriptor is allocated: the generic common
// section becomes its "COMMON" section, and another descriptor's common
// section its own section of the same name.
tarn_section *common_section_for(tarn_descriptor *adder, tarn_section *section) {
  if (section->owner == adder && section != &tarn_common_section) return section;
  const char *name = section == &tarn_common_section ? "COMMON" : section->name;
  tarn_section *own = tarn_make_section_or_standard(adder, name);
  if (own) own->flags |= TARN_SEC_ALLOC;
  return own;
}

bool is_marked_referenced(const tarn_link_hash_table *table, const tarn_link_hash_entry *h) {
  return h->next_undefined != nullptr || table->undefined_tail == h;
}

void mark_referenced(tarn_link_hash_table *table, tarn_link_hash_entry *h) {
  if (!is_marked_referenced(table, h)) h->next_undefined = h;
}

tarn_link_hash_entry *follow(tarn_link_hash_entry *h) {
  while (h->kind == TARN_LINK_INDIRECT || h->kind == TARN_LINK_WARNING) h = h->u.indirect.target;
  return h;
}

// The descriptor a warning about h names: whoever referenced or defined
// the entry the warning stands for.
tarn_descriptor *descriptor_of(tarn_link_hash_entry *h) {
  while (h->kind == TARN_LINK_WARNING) h = h->u.indirect.target;
  switch (h->kind) {
    case TARN_LINK_UNDEFINED:
    case TARN_LINK_UNDEFINED_WEAK:
      return h->u.undefined.descriptor;
    case TARN_LINK_DEFINED:
    case TARN_LINK_DEFINED_WEAK:
      return h->u.defined.section->owner;
    case TARN_LINK_COMMON:
      return h->u.common.record->section->owner;
    default:
      return nullptr;
  }
}

// "_GLOBAL_$I$init", "__GLOBAL_.D.fini": '_', more '_', "GLOBAL", any
// character, then a separator, 'I' or 'D', and the same separator again.
// Gives 'I', 'D' or 0.
char constructor_kind(const char *name) {
  if (*name != '_') return 0;
  while (*name == '_') ++name;
  if (strncmp(name, "GLOBAL", 6) != 0) return 0;
  name += 6;
  if (name[0] == '\0' || name[1] == '\0') return 0;
  char separator = name[1];
  char kind = name[2];
  if ((kind != 'I' && kind != 'D') || name[3] != separator) return 0;
  return kind;
}

// One call of _tarn_generic_link_add_one_symbol.
struct symbol_addition {
  tarn_link_info *info;
  tarn_descriptor *adder;
  const char *name;
  uint32_t flags;
  tarn_section *section;
  uint32_t value;
  const char *string;
  bool copy;
  bool collect;
};

bool make_defined(const symbol_addition &a, tarn_link_hash_entry *h, tarn_link_entry_kind kind) {
  tarn_link_entry_kind old_kind = h->kind;
  h->kind = kind;
  h->u.defined.value = a.value;
  h->u.defined.section = a.section;
  if (!a.collect) return true;
  char ctor = constructor_kind(a.name);
  if (!ctor) return true;
  if (old_kind == TARN_LINK_DEFINED_WEAK) TARN_FATAL();
  return a.info->callbacks->on_constructor(a.info, ctor == 'I', a.name, a.adder, a.section,
                                           a.value);
}

bool make_common(const symbol_addition &a, tarn_link_hash_entry *h) {
  tarn_link_hash_table *table = a.info->hash;
  if (h->kind == TARN_LINK_NEW) tarn_link_hash_add_undefined(table, h);
  auto *record = static_cast<tarn_link_common_record *>(
      tarn_hash_pool_alloc(&table->table, sizeof(tarn_link_common_record)));
  if (!record) return false;
  h->kind = TARN_LINK_COMMON;
  h->u.common.record = record;
  h->u.common.size = a.value;
  record->alignment_power = common_alignment_power(a.value);
  record->section = common_section_for(a.adder, a.section);
  return record->section != nullptr;
}

bool report_multiple_definition(const symbol_addition &a, tarn_link_hash_entry *h) {
  if (a.info->allow_multiple_definition) return true;
  tarn_section *old_section;
  uint32_t old_value;
  switch (h->kind) {
    case TARN_LINK_DEFINED:
      old_section = h->u.defined.section;
      old_value = h->u.defined.value;
      break;
    case TARN_LINK_INDIRECT:
      old_section = &tarn_indirect_section;
      old_value = 0;
      break;
    default:
      TARN_FATAL();
  }
  // Two absolute definitions of one value do not conflict.
  if (tarn_is_absolute_section(old_section) && tarn_is_absolute_section(a.section) &&
      old_value == a.value)
    return true;
  return a.info->callbacks->on_multiple_definition(a.info, a.name, old_section->owner, old_section,
                                                   old_value, a.adder, a.section, a.value);
}

// True when following from 'from' reaches h: making h indirect to 'from'
// would close a loop.
bool leads_to(tarn_link_hash_entry *from, tarn_link_hash_entry *h) {
  for (tarn_link_hash_entry *e = from;; e = e->u.indirect.target) {
    if (e == h) return true;
    if (e->kind != TARN_LINK_INDIRECT && e->kind != TARN_LINK_WARNING) return false;
  }
}

// Makes h stand for the entry named by the string. *again asks for one
// more round as an undefined reference through the now indirect h.
bool make_indirect(const symbol_addition &a, tarn_link_hash_entry *h, bool *again) {
  tarn_link_hash_entry *target =
      tarn_link_hash_lookup_wrapped(a.adder, a.info, a.string, true, a.copy, false);
  if (!target) return false;
  if (leads_to(target, h)) {
    tarn_current_error_handler()(_("%s: indirect symbol `%s' to `%s' is a loop"),
                                 tarn_file_display_name(a.adder), a.name, a.string);
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  if (target->kind == TARN_LINK_NEW) {
    target->kind = TARN_LINK_UNDEFINED;
    target->u.undefined.descriptor = a.adder;
    tarn_link_hash_add_undefined(a.info->hash, target);
  }
  // A name already referenced or defined must now pull its target in.
  *again = h->kind != TARN_LINK_NEW;
  h->kind = TARN_LINK_INDIRECT;
  h->u.indirect.target = target;
  return true;
}

// A new entry of the table's own kind takes h's place in its chain and
// carries the warning; h becomes its target.
bool make_warning(const symbol_addition &a, tarn_link_hash_entry **hp) {
  tarn_link_hash_table *table = a.info->hash;
  tarn_link_hash_entry *h = *hp;
  auto *sub = reinterpret_cast<tarn_link_hash_entry *>(
      table->table.new_entry(nullptr, &table->table, h->root.key));
  if (!sub) return false;
  *sub = *h;
  sub->kind = TARN_LINK_WARNING;
  sub->u.indirect.target = h;
  const char *text = a.string;
  if (a.copy && text) {
    size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(tarn_hash_pool_alloc(&table->table, length));
    if (!copy) return false;
    memcpy(copy, text, length);
    text = copy;
  }
  sub->u.indirect.warning = text;
  tarn_hash_replace(&table->table, &h->root, &sub->root);
  *hp = sub;
  return true;
}

bool issue_warning(const symbol_addition &a, tarn_link_hash_entry *h) {
  return a.info->callbacks->on_warning(a.info, a.string, a.name, descriptor_of(h), nullptr, 0);
}

bool is_on_notice(const tarn_link_info *info, const char *name) {
  if (info->notice_all) return true;
  return info->notice_hash && tarn_hash_lookup(info->notice_hash, name, false, false);
}

// Runs the action table from entry *hp until an action ends the round.
bool resolve(const symbol_addition &a, symbol_class cls, tarn_link_hash_entry **hp) {
  tarn_link_info *info = a.info;
  tarn_link_hash_table *table = info->hash;
  const tarn_link_callbacks *cb = info->callbacks;
  tarn_link_hash_entry *h = *hp;
  for (;;) {
    if (h->kind >= KIND_COUNT) TARN_FATAL();
    bool again = false;
    switch (action_table[cls][h->kind]) {
      case FAIL:
        TARN_FATAL();
      case UND:
        h->kind = TARN_LINK_UNDEFINED;
        h->u.undefined.descriptor = a.adder;
        tarn_link_hash_add_undefined(table, h);
        break;
      case WEAK:
        h->kind = TARN_LINK_UNDEFINED_WEAK;
        h->u.undefined.descriptor = a.adder;
        break;
      case DEF:
        if (!make_defined(a, h, TARN_LINK_DEFINED)) return false;
        break;
      case DEFW:
        if (!make_defined(a, h, TARN_LINK_DEFINED_WEAK)) return false;
        break;
      case COM:
        if (!make_common(a, h)) return false;
        break;
      case REF:
        mark_referenced(table, h);
        break;
      case CDEF: {
        tarn_descriptor *definer =
            (h->kind == TARN_LINK_DEFINED || h->kind == TARN_LINK_DEFINED_WEAK)
                ? h->u.defined.section->owner
                : nullptr;
        if (!cb->on_multiple_common(info, a.name, definer, h->kind, 0, a.adder, TARN_LINK_COMMON,
                                    a.value))
          return false;
        break;
      }
      case DEFC:
        TARN_ASSERT(h->kind == TARN_LINK_COMMON);
        if (!cb->on_multiple_common(info, a.name, h->u.common.record->section->owner,
                                    TARN_LINK_COMMON, h->u.common.size, a.adder, TARN_LINK_DEFINED,
                                    0))
          return false;
        if (!make_defined(a, h, TARN_LINK_DEFINED)) return false;
        break;
      case NOACT:
        break;
      case BIG: {
        TARN_ASSERT(h->kind == TARN_LINK_COMMON);
        tarn_link_common_record *record = h->u.common.record;
        if (!cb->on_multiple_common(info, a.name, record->section->owner, TARN_LINK_COMMON,
                                    h->u.common.size, a.adder, TARN_LINK_COMMON, a.value))
          return false;
        if (a.value > h->u.common.size) {
          h->u.common.size = a.value;
          record->alignment_power = common_alignment_power(a.value);
          record->section = common_section_for(a.adder, a.section);
          if (!record->section) return false;
        }
        break;
      }
      case MDEF:
        if (!report_multiple_definition(a, h)) return false;
        break;
      case MIND:
        if (a.string && strcmp(tarn_link_entry_name(h->u.indirect.target), a.string) != 0 &&
            !report_multiple_definition(a, h))
          return false;
        break;
      case CIND:
        TARN_ASSERT(h->kind == TARN_LINK_COMMON);
        if (!cb->on_multiple_common(info, a.name, h->u.common.record->section->owner,
                                    TARN_LINK_COMMON, h->u.common.size, a.adder, TARN_LINK_INDIRECT,
                                    0))
          return false;
        [[fallthrough]];
      case IND:
        if (!make_indirect(a, h, &again)) return false;
        if (again) cls = CLASS_UNDEFINED;
        break;
      case SET:
        if (!cb->on_set_element(info, h, TARN_RELOC_CTOR, a.adder, a.section, a.value))
          return false;
        break;
      case MWARN:
        if (!make_warning(a, &h)) return false;
        *hp = h;
        break;
      case WARN:
        if (!issue_warning(a, h)) return false;
        break;
      case CWARN:
        if (is_marked_referenced(table, h)) {
          if (!issue_warning(a, h)) return false;
        } else {
          if (!make_warning(a, &h)) return false;
          *hp = h;
        }
        break;
      case CYCLE:
        h = h->u.indirect.target;
        again = true;
        break;
      case REFC:
        mark_referenced(table, h);
        h = h->u.indirect.target;
        again = true;
        break;
      case WARNC:
        // Each warning is given once: at the first reference.
        if (h->u.indirect.warning) {
          if (!cb->on_warning(info, h->u.indirect.warning, a.name, a.adder, nullptr, 0))
            return false;
          h->u.indirect.warning = nullptr;
        }
        h = h->u.indirect.target;
        again = true;
        break;
    }
    if (!again) return true;
  }
}

bool check_member(tarn_descriptor *member, tarn_link_info *info, bool *needed, bool collect) {
  *needed = false;
  if (!_tarn_generic_link_read_symbols(member)) return false;
  tarn_symbol **symbols = member->symbols;
  int count = member->symbol_count;
  for (int i = 0; i < count; ++i) {
    tarn_symbol *p = symbols[i];
    bool common = tarn_is_common_section(p->section);
    if ((p->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK | TARN_SYM_INDIRECT)) == 0 && !common)
      continue;
    // A reference of the member's own satisfies nothing.
    if (tarn_is_undefined_section(p->section)) continue;
    tarn_link_hash_entry *h = tarn_link_hash_lookup(info->hash, p->name, false, false, true);
    if (!h || (h->kind != TARN_LINK_UNDEFINED && h->kind != TARN_LINK_COMMON)) continue;

    if (!common) {
      if (!info->callbacks->on_archive_member_included(info, member, p->name)) return false;
      if (!_tarn_generic_link_add_symbol_list(member, info, count, symbols, collect)) return false;
      *needed = true;
      return true;
    }

    uint32_t size = p->value + p->section->vma;
    if (h->kind == TARN_LINK_UNDEFINED) {
      tarn_descriptor *referrer = h->u.undefined.descriptor;
      // Made undefined from outside the library (by the linker's option
      // that names an undefined symbol): only the member can define it.
      if (!referrer) {
        if (!info->callbacks->on_archive_member_included(info, member, p->name)) return false;
        *needed = true;
        return true;
      }
      // The common is allocated by the referrer; the member is not needed
      // for it.
      auto *record = static_cast<tarn_link_common_record *>(
          tarn_hash_pool_alloc(&info->hash->table, sizeof(tarn_link_common_record)));
      if (!record) return false;
      h->kind = TARN_LINK_COMMON;
      h->u.common.size = size;
      h->u.common.record = record;
      record->alignment_power = common_alignment_power(size);
      const char *name = p->section == &tarn_common_section ? "COMMON" : p->section->name;
      record->section = tarn_make_section_or_standard(referrer, name);
      if (!record->section) return false;
      record->section->flags |= TARN_SEC_ALLOC;
    } else if (size > h->u.common.size) {
      h->u.common.size = size;
    }
  }
  return true;
}

bool check_member_collecting(tarn_descriptor *member, tarn_link_info *info, bool *needed) {
  return check_member(member, info, needed, true);
}

// The archive's symbol map by name: every position in the map where a name
// stands, in map order.
struct map_position {
  map_position *next;
  uint32_t index;
};

struct map_name_entry {
  tarn_hash_entry root;
  map_position *first;
  map_position *last;
};

tarn_hash_entry *map_name_entry_new(tarn_hash_entry *entry, tarn_hash_table *table,
                                    const char *key) {
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(map_name_entry)));
    if (!entry) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, key);
  auto *e = reinterpret_cast<map_name_entry *>(entry);
  e->first = nullptr;
  e->last = nullptr;
  return entry;
}

bool build_map_table(tarn_descriptor *archive, tarn_hash_table *table) {
  if (!tarn_hash_table_init(table, map_name_entry_new)) return false;
  const tarn_archive_record *record = tarn_archive_record_of(archive);
  uint32_t count = record ? record->map_count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto *e = reinterpret_cast<map_name_entry *>(
        tarn_hash_lookup(table, record->map_entries[i].name, true, false));
    if (!e) return false;
    auto *node = static_cast<map_position *>(tarn_hash_pool_alloc(table, sizeof(map_position)));
    if (!node) return false;
    node->next = nullptr;
    node->index = i;
    if (e->last)
      e->last->next = node;
    else
      e->first = node;
    e->last = node;
  }
  return true;
}

constexpr char IMPORT_PREFIX[] = "__imp_";

map_name_entry *find_in_map(tarn_hash_table *map, const tarn_link_info *info, const char *name) {
  auto *e = reinterpret_cast<map_name_entry *>(tarn_hash_lookup(map, name, false, false));
  if (e || !info->import_retry) return e;
  size_t length = strlen(name);
  char *import = static_cast<char *>(tarn_checked_malloc(sizeof IMPORT_PREFIX + length));
  if (!import) return nullptr;
  memcpy(import, IMPORT_PREFIX, sizeof IMPORT_PREFIX - 1);
  memcpy(import + sizeof IMPORT_PREFIX - 1, name, length + 1);
  e = reinterpret_cast<map_name_entry *>(tarn_hash_lookup(map, import, false, false));
  free(import);
  return e;
}

bool still_wanted(const tarn_link_hash_entry *h) {
  return h->kind == TARN_LINK_UNDEFINED || h->kind == TARN_LINK_COMMON;
}

bool search_undefined_list(tarn_descriptor *archive, tarn_link_info *info, tarn_hash_table *map,
                           tarn_member_test test, int *pass) {
  tarn_link_hash_table *table = info->hash;
  // Members pulled in append to the list while it is walked, so their
  // references are searched in the same walk.
  tarn_link_hash_entry **link = &table->undefined_head;
  while (*link) {
    tarn_link_hash_entry *h = *link;
    if (!still_wanted(h)) {
      // The tail stays so that appending still works.
      if (h != table->undefined_tail)
        *link = h->next_undefined;
      else
        link = &h->next_undefined;
      continue;
    }
    map_name_entry *e = find_in_map(map, info, tarn_link_entry_name(h));
    for (map_position *node = e ? e->first : nullptr; node && still_wanted(h); node = node->next) {
      tarn_descriptor *member = archive->target->member_at_index(archive, node->index);
      if (!member) return false;
      if (member->archive_pass == -1 || member->archive_pass == *pass) continue;
      if (!tarn_probe_format(member, TARN_FORMAT_OBJECT)) {
        member->archive_pass = -1;
        continue;
      }
      bool needed = false;
      if (!test(member, info, &needed)) return false;
      if (needed) {
        member->archive_pass = -1;
        // Members already tested must be looked at again: the new member
        // may have references of its own.
        ++*pass;
      } else {
        member->archive_pass = *pass;
      }
    }
    link = &h->next_undefined;
  }
  return true;
}

bool archive_has_members(tarn_descriptor *archive, bool *has) {
  tarn_descriptor *first = archive->target->next_member(archive, nullptr);
  *has = first != nullptr;
  return first || tarn_last_error() == TARN_ERR_NO_MORE_MEMBERS;
}

bool add_symbols(tarn_descriptor *descriptor, tarn_link_info *info, bool collect) {
  switch (descriptor->format) {
    case TARN_FORMAT_OBJECT:
      if (!_tarn_sections_fit_file(descriptor) || !_tarn_generic_link_read_symbols(descriptor))
        return false;
      return _tarn_generic_link_add_symbol_list(descriptor, info, descriptor->symbol_count,
                                                descriptor->symbols, collect);
    case TARN_FORMAT_ARCHIVE:
      return _tarn_generic_link_pull_from_archive(
          descriptor, info, collect ? check_member_collecting : _tarn_generic_link_check_member);
    default:
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return false;
  }
}

}  // namespace

tarn_hash_entry *_tarn_link_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                           const char *name) {
  if (!entry) {
    entry =
        static_cast<tarn_hash_entry *>(tarn_hash_pool_alloc(table, sizeof(tarn_link_hash_entry)));
    if (!entry) return nullptr;
  }
  entry = tarn_hash_new_entry(entry, table, name);
  auto *h = reinterpret_cast<tarn_link_hash_entry *>(entry);
  h->kind = TARN_LINK_NEW;
  h->next_undefined = nullptr;
  h->u.indirect.target = nullptr;
  h->u.indirect.warning = nullptr;
  return entry;
}

tarn_hash_entry *_tarn_generic_link_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                              const char *name) {
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(tarn_generic_link_entry)));
    if (!entry) return nullptr;
  }
  entry = _tarn_link_hash_new_entry(entry, table, name);
  auto *g = reinterpret_cast<tarn_generic_link_entry *>(entry);
  g->written = false;
  g->symbol = nullptr;
  return entry;
}

bool _tarn_init_link_hash_table(tarn_link_hash_table *table, tarn_descriptor *output,
                                tarn_hash_entry_constructor constructor) {
  table->creator = output->target;
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  table->table_kind = TARN_LINK_TABLE_GENERIC;
  return tarn_hash_table_init(&table->table, constructor);
}

tarn_link_hash_table *_tarn_generic_link_hash_table_create(tarn_descriptor *output) {
  auto *table =
      static_cast<tarn_link_hash_table *>(tarn_checked_zalloc(sizeof(tarn_link_hash_table)));
  if (!table) return nullptr;
  if (!_tarn_init_link_hash_table(table, output, _tarn_generic_link_new_entry)) {
    free(table);
    return nullptr;
  }
  return table;
}

void _tarn_generic_link_hash_table_free(tarn_link_hash_table *table) {
  if (!table) return;
  tarn_hash_table_release(&table->table);
  free(table);
}

tarn_link_hash_entry *tarn_link_hash_lookup(tarn_link_hash_table *table, const char *name,
                                            bool create, bool copy, bool follow_links) {
  auto *h =
      reinterpret_cast<tarn_link_hash_entry *>(tarn_hash_lookup(&table->table, name, create, copy));
  if (h && follow_links) h = follow(h);
  return h;
}

tarn_link_hash_entry *tarn_link_hash_lookup_wrapped(tarn_descriptor *descriptor,
                                                    tarn_link_info *info, const char *name,
                                                    bool create, bool copy, bool follow_links) {
  if (!info->wrap_hash) return tarn_link_hash_lookup(info->hash, name, create, copy, follow_links);

  char leading = descriptor ? descriptor->target->symbol_leading_char : 0;
  const char *l = name;
  if (leading && *l == leading) ++l;

  static constexpr char WRAP[] = "__wrap_";
  static constexpr char REAL[] = "__real_";
  const char *rest = nullptr;  // the name to look up, after the leading character
  const char *prefix = "";
  if (tarn_hash_lookup(info->wrap_hash, l, false, false)) {
    rest = l;
    prefix = WRAP;
  } else if (strncmp(l, REAL, sizeof REAL - 1) == 0 &&
             tarn_hash_lookup(info->wrap_hash, l + sizeof REAL - 1, false, false)) {
    rest = l + sizeof REAL - 1;
  }
  if (!rest) return tarn_link_hash_lookup(info->hash, name, create, copy, follow_links);

  size_t prefix_length = strlen(prefix);
  size_t rest_length = strlen(rest);
  char *wrapped = static_cast<char *>(tarn_checked_malloc(2 + prefix_length + rest_length));
  if (!wrapped) return nullptr;
  char *p = wrapped;
  if (leading) *p++ = leading;
  memcpy(p, prefix, prefix_length);
  memcpy(p + prefix_length, rest, rest_length + 1);
  tarn_link_hash_entry *h = tarn_link_hash_lookup(info->hash, wrapped, create, true, follow_links);
  free(wrapped);
  return h;
}

namespace {

struct walk_closure {
  bool (*fn)(tarn_link_hash_entry *entry, void *data);
  void *data;
};

bool walk_one(tarn_hash_entry *entry, void *data) {
  auto *closure = static_cast<walk_closure *>(data);
  return closure->fn(reinterpret_cast<tarn_link_hash_entry *>(entry), closure->data);
}

}  // namespace

void tarn_link_hash_walk(tarn_link_hash_table *table,
                         bool (*fn)(tarn_link_hash_entry *entry, void *data), void *data) {
  walk_closure closure{fn, data};
  tarn_hash_for_each(&table->table, walk_one, &closure);
}

void tarn_link_hash_add_undefined(tarn_link_hash_table *table, tarn_link_hash_entry *entry) {
  TARN_ASSERT(entry->next_undefined == nullptr);
  if (table->undefined_tail)
    table->undefined_tail->next_undefined = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

bool _tarn_generic_link_add_symbols(tarn_descriptor *descriptor, tarn_link_info *info) {
  return add_symbols(descriptor, info, false);
}

bool _tarn_generic_link_add_symbols_collect(tarn_descriptor *descriptor, tarn_link_info *info) {
  return add_symbols(descriptor, info, true);
}

void _tarn_generic_link_just_symbols(tarn_section *section, tarn_link_info *) {
  section->output_section = &tarn_absolute_section;
  section->output_offset = section->vma;
  section->state |= TARN_SEC_STATE_SYMBOLS_ONLY;
}

bool _tarn_generic_link_read_symbols(tarn_descriptor *descriptor) {
  if (descriptor->symbols) return true;
  long size = descriptor->target->symtab_upper_bound(descriptor);
  if (size < 0) return false;
  // Room for the terminating null even when the format reports none.
  if (static_cast<unsigned long>(size) < sizeof(tarn_symbol *)) size = sizeof(tarn_symbol *);
  auto *array = static_cast<tarn_symbol **>(tarn_pool_alloc(descriptor, size));
  if (!array) return false;
  array[0] = nullptr;
  long count = descriptor->target->canonicalize_symtab(descriptor, array);
  if (count < 0) return false;
  descriptor->symbols = array;
  descriptor->symbol_count = static_cast<int>(count);
  return true;
}

bool _tarn_generic_link_add_symbol_list(tarn_descriptor *descriptor, tarn_link_info *info,
                                        int count, tarn_symbol **symbols, bool collect) {
  for (int i = 0; i < count; ++i) {
    tarn_symbol *p = symbols[i];
    if (!is_interesting(p)) continue;

    const char *name = p->name;
    const char *string = nullptr;
    if (is_indirect_symbol(p->flags, p->section)) {
      // The symbol it stands for comes next; one that stands last names
      // nothing.
      if (i + 1 >= count) {
        tarn_record_error(TARN_ERR_WRONG_FORMAT);
        return false;
      }
      string = symbols[++i]->name;
    } else if (p->flags & TARN_SYM_WARNING) {
      // The warning symbol's name is the text; the symbol it warns about
      // comes next.
      string = name;
      if (i + 1 < count) name = symbols[++i]->name;
    }

    tarn_link_hash_entry *h = nullptr;
    if (!_tarn_generic_link_add_one_symbol(info, descriptor, name, p->flags, p->section, p->value,
                                           string, false, collect, &h))
      return false;

    // A constructor the linker did nothing with passes through as it is
    // (in a relocatable link).
    if ((p->flags & TARN_SYM_CONSTRUCTOR) && h->kind == TARN_LINK_NEW) {
      p->user_data = nullptr;
      continue;
    }
    // Only the generic linker's own entries have room for a symbol.
    if (info->hash->table_kind == TARN_LINK_TABLE_GENERIC) {
      tarn_generic_link_entry *g = tarn_generic_entry_of(h);
      // Keep the symbol that says most: never let an undefined reference
      // or a common replace a definition.
      bool keep_this = (info->hash->creator == descriptor->target && !g->symbol) ||
                       (!tarn_is_undefined_section(p->section) &&
                        (!tarn_is_common_section(p->section) ||
                         (g->symbol && tarn_is_undefined_section(g->symbol->section))));
      if (keep_this) {
        g->symbol = p;
        if (tarn_is_common_section(p->section)) p->flags |= TARN_SYM_OLD_COMMON;
      }
    }
    p->user_data = h;
  }
  return true;
}

bool _tarn_generic_link_add_one_symbol(tarn_link_info *info, tarn_descriptor *descriptor,
                                       const char *name, uint32_t flags, tarn_section *section,
                                       uint32_t value, const char *string, bool copy, bool collect,
                                       tarn_link_hash_entry **entry) {
  symbol_class cls = classify(flags, section);
  tarn_link_hash_entry *h = entry ? *entry : nullptr;
  if (!h) {
    if (cls == CLASS_UNDEFINED || cls == CLASS_UNDEFINED_WEAK)
      h = tarn_link_hash_lookup_wrapped(descriptor, info, name, true, copy, false);
    else
      h = tarn_link_hash_lookup(info->hash, name, true, copy, false);
    if (!h) {
      if (entry) *entry = nullptr;
      return false;
    }
  }

  if (is_on_notice(info, name) &&
      !info->callbacks->on_symbol_notice(info, tarn_link_entry_name(h), descriptor, section, value))
    return false;

  tarn_link_hash_entry *local = h;
  tarn_link_hash_entry **hp = entry ? entry : &local;
  *hp = h;
  symbol_addition a{info, descriptor, name, flags, section, value, string, copy, collect};
  return resolve(a, cls, hp);
}

bool _tarn_generic_link_pull_from_archive(tarn_descriptor *archive, tarn_link_info *info,
                                          tarn_member_test test) {
  if (!archive->has_symbol_map) {
    bool has_members = false;
    if (!archive_has_members(archive, &has_members)) return false;
    if (!has_members) return true;
    tarn_record_error(TARN_ERR_NO_ARCHIVE_INDEX);
    return false;
  }

  tarn_hash_table map{};
  if (!build_map_table(archive, &map)) {
    tarn_hash_table_release(&map);
    return false;
  }
  int pass = archive->archive_pass + 1;
  bool ok = search_undefined_list(archive, info, &map, test, &pass);
  tarn_hash_table_release(&map);
  if (!ok) return false;
  archive->archive_pass = pass;
  return true;
}

bool _tarn_generic_link_check_member(tarn_descriptor *member, tarn_link_info *info, bool *needed) {
  return check_member(member, info, needed, false);
}
