/*
 * Builds the list of version nodes from a script's patterns, or from the .exports sections of the
 * loaded files, and matches symbols against patterns. Patterns are first chained with
 * lang_add_version_pattern, then joined into a node, and lang_record_version checks the node
 * against those in version_list before appending it. Dependencies are looked up in that same list,
 * so a version must be recorded before another can name it. Problems with names and patterns are
 * reported through error_msg, and the code is written to go on after them.
 */
#include "knit/knitver.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitmsg.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/section.h"
#include "util/alloc.h"
#include "util/demangle.h"
#include "util/intl.h"
#include "util/wildcard.h"

// In the order of recording; new nodes go to the end.
version_node *version_list;
int version_count;
version_pattern *(*version_pattern_hook)(version_pattern *pattern);

namespace {

// A lone "*" matches without the cost of demangling. A symbol that cannot be demangled is compared
// under its plain name.
int match_demangled(version_pattern *pattern, const char *symbol, int options) {
  if (strcmp(pattern->pattern, "*") == 0) return 1;
  char *demangled = demangle_symbol(symbol, options);
  int matched = wildcard_match(pattern->pattern, demangled != nullptr ? demangled : symbol, 0) == 0;
  free(demangled);
  return matched;
}

// Compares the text of the patterns, not what they match, and ignores their language.
bool listed(const version_pattern *list, const char *text) {
  for (; list != nullptr; list = list->next)
    if (strcmp(list->pattern, text) == 0) return true;
  return false;
}

// Only a clash of global with local counts, so the same pattern may be global in two versions. The
// new node is not in the list yet and is compared with earlier ones only.
void report_duplicates(const version_pattern *patterns, bool globals) {
  for (const version_pattern *p = patterns; p != nullptr; p = p->next)
    for (const version_node *v = version_list; v != nullptr; v = v->next)
      if (listed(globals ? v->locals : v->globals, p->pattern))
        error_msg(_("%X%P: duplicate expression `%s' in version information\n"), p->pattern);
}

}  // namespace

int version_match_c(version_pattern *pattern, const char *symbol) {
  if (strcmp(pattern->pattern, "*") == 0) return 1;
  return wildcard_match(pattern->pattern, symbol, 0) == 0;
}

int version_match_cplus(version_pattern *pattern, const char *symbol) {
  return match_demangled(pattern, symbol, DEMANGLE_PARAMS | DEMANGLE_ANSI);
}

int version_match_java(version_pattern *pattern, const char *symbol) {
  return match_demangled(pattern, symbol, DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_JAVA);
}

// Puts the new pattern in front, so a list is in reverse order of the calls. The text is not
// copied here and must outlive the entry.
version_pattern *lang_add_version_pattern(version_pattern *list, const char *pattern,
                                          const char *language) {
  auto *entry = static_cast<version_pattern *>(calloc_or_die(1, sizeof(version_pattern)));
  entry->next = list;
  entry->pattern = pattern;
  if (language == nullptr || strcasecmp(language, "C") == 0) {
    entry->match = version_match_c;
  } else if (strcasecmp(language, "C++") == 0) {
    entry->match = version_match_cplus;
  } else if (strcasecmp(language, "Java") == 0) {
    entry->match = version_match_java;
  } else {
    error_msg(_("%X%P: unknown language `%s' in version information\n"), language);
    // The entry still gets a matcher, so it can be called like the others after the error.
    entry->match = version_match_c;
  }
  // The hook comes before the literal test, since it may return a different entry or change this
  // one.
  if (version_pattern_hook != nullptr) entry = version_pattern_hook(entry);
  // A C pattern without wildcards or escapes matches its own text alone.
  entry->literal = entry->match == version_match_c && strpbrk(entry->pattern, "*?[\\") == nullptr;
  return entry;
}

version_node *lang_make_version_node(version_pattern *globals, version_pattern *locals) {
  auto *node = static_cast<version_node *>(calloc_or_die(1, sizeof(version_node)));
  node->globals = globals;
  node->locals = locals;
  // Index 0 would look like a real one, so -1 marks that none is set. The name stays null until
  // lang_record_version.
  node->name_index = -1;
  return node;
}

version_dependency *lang_add_version_dependency(version_dependency *list, const char *name) {
  auto *cell = static_cast<version_dependency *>(calloc_or_die(1, sizeof(version_dependency)));
  cell->next = list;
  for (version_node *v = version_list; v != nullptr; v = v->next)
    if (strcmp(v->name, name) == 0) cell->version = v;
  // The cell is returned even so, with a null version.
  if (cell->version == nullptr)
    error_msg(_("%X%P: unable to find version dependency `%s'\n"), name);
  return cell;
}

void lang_record_version(const char *name, version_node *node,
                         version_dependency *dependencies) {
  if (name == nullptr) name = "";
  // An unnamed version must be the only one, whichever comes first. The refused node is freed, so
  // the caller must not use it afterwards.
  if ((*name == '\0' && version_list != nullptr) ||
      (version_list != nullptr && *version_list->name == '\0')) {
    error_msg(_("%X%P: anonymous version tag cannot be combined with other version tags\n"));
    free(node);
    return;
  }
  for (version_node *v = version_list; v != nullptr; v = v->next)
    if (strcmp(v->name, name) == 0) error_msg(_("%X%P: duplicate version tag `%s'\n"), name);
  report_duplicates(node->globals, true);
  report_duplicates(node->locals, false);
  node->dependencies = dependencies;
  node->name = name;
  // Named versions count from 1 in the order recorded; the unnamed one is 0.
  node->version_number = *name != '\0' ? ++version_count : 0;
  version_node **tail = &version_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

void lang_do_version_exports_section(const char *version_name) {
  version_pattern *globals = nullptr;
  for (statement_header *s = loaded_file_chain.head; s != nullptr;) {
    auto *file = reinterpret_cast<input_statement *>(s);
    // Fetched before the checks below, as each `continue` relies on it to move on.
    s = reinterpret_cast<statement_header *>(file->next_loaded);
    if (file->descriptor == nullptr) continue;
    tarn_section *section = tarn_find_section(file->descriptor, ".exports");
    if (section == nullptr) continue;
    if (section->state & TARN_SEC_STATE_RELOCATED) _tarn_fatal_internal_error("knitlang", __LINE__, __func__);
    uint32_t size = section->raw_size;
    // The extra zero ends the last name when the section does not.
    std::vector<char> contents(size + 1, '\0');
    if (!tarn_read_section_contents(file->descriptor, section, contents.data(), 0, size)) {
      error_msg(_("%X%P: unable to read .exports section contents\n"));
      continue;
    }
    // Names are separated by zero bytes and empty ones are skipped: "foo", an empty name and "bar"
    // start at 0, 4 and 5.
    for (uint32_t at = 0; at < size;) {
      const char *text = contents.data() + at;
      size_t length = strlen(text);
      // Copied because `contents` is gone after this file, while the pattern keeps the pointer.
      if (length > 0) globals = lang_add_version_pattern(globals, strdup_or_die(text), nullptr);
      at += static_cast<uint32_t>(length) + 1;
    }
    tarn_set_section_flags(file->descriptor, section, section->flags | TARN_SEC_EXCLUDE);
  }
  // Whatever no file exports becomes local; with no .exports section at all, that pattern stands
  // alone.
  version_pattern *locals = lang_add_version_pattern(nullptr, "*", nullptr);
  lang_record_version(version_name, lang_make_version_node(globals, locals), nullptr);
}
