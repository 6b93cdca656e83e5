/*
 * Builds the tree of statements that a linker script is read into, with the chains of input files,
 * output sections, memory regions and program headers beside it. New statements go to the list
 * statement_current points at: opening an output section or a group turns it to that statement's
 * children, and closing turns it back to the root. knit_lang_init has to run first, since a list
 * can take no element until its tail is set. Later steps work on the result: init_output_section
 * ties a statement to a section of the output, and lang_assign_phdrs hands over each program
 * header with its sections.
 */
#include "knit/knitlang.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "knit/knit.h"
#include "knit/knitctor.h"
#include "knit/knitexp.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "util/alloc.h"
#include "util/object-stack.h"
#include "util/intl.h"
#include "util/wildcard.h"

statement_list statement_root;
statement_list *statement_current = &statement_root;
statement_list input_file_chain;
statement_list loaded_file_chain;
statement_list output_section_chain;
// The marker knit_lang_init puts at the head of input_file_chain; lang_set_startup_file turns it
// into a real file, which is thereby first in the chain.
input_statement *first_file;
output_section_statement *abs_output_section;
output_section_statement *current_output_section;
memory_region *memory_region_list;
name_list *unique_section_list;
phdr_record *phdr_list;
nocrossref_list *nocrossref_lists;
const char *startup_file_name;
// May stay null: lang_assign_phdrs then still matches sections to headers and reports unknown
// names, but records nothing.
phdr_recorder lang_record_phdr;

namespace {

// The output-section statements by name. Each name has one statement, made
// by output_section_lookup, and statements never leave the chain (orphan
// placement only moves them), so the index answers for the whole chain:
// a link with thousands of orphans looks each up without walking it.
std::unordered_map<std::string_view, output_section_statement *> output_sections_by_name;

object_stack statement_pool;
bool pool_started = false;
// The slots the next region and the next program header are stored in. Appending keeps both lists
// in the order of making, which memory_default depends on when several regions would do.
memory_region **memory_region_tail = &memory_region_list;
phdr_record **phdr_tail = &phdr_list;

// Chains other than statement lists link through a field of their own.
void append_through(statement_list *list, statement_header *element, void *link_field) {
  *list->tail = element;
  // The element's own link is not cleared here, so it must already be null or a walk would run
  // past the end; the callers pass zeroed memory.
  list->tail = static_cast<statement_header **>(link_field);
}

void *alloc_chunk(size_t size) { return alloc_or_die(size); }

// The member cells of the overlay being read, newest first.
struct overlay_member {
  overlay_member *next;
  output_section_statement *section;
};

// What the overlay calls share from lang_open_overlay to lang_close_overlay. `start` is at first
// the address given, then ADDR of the first member; `size` is an expression that grows with each
// member.
struct overlay_state {
  bool open;
  lexp_node *start;
  lexp_node *size;
  overlay_member *members;
};
overlay_state overlay;

// Rounds up to an exponent: 8 gives 3, 12 gives 4 (16 is the first power that is enough), and 0
// and 1 give 0. A negative value means no alignment was given and stays -1.
int power_of_two_at_least(int value) {
  if (value < 0) return -1;
  for (int p = 0; p < 32; ++p)
    if ((uint64_t{1} << p) >= static_cast<uint32_t>(value)) return p;
  return 0;
}

}  // namespace

// Memory for statements and the names they hold, from a pool started on first use. Pieces are not
// freed one by one, so `free` must not be called on them, unlike the cells here that come from
// alloc_or_die.
void *statement_alloc(size_t size) {
  if (!pool_started) {
    object_stack_begin(&statement_pool, 1000, 0, alloc_chunk, free);
    pool_started = true;
  }
  return object_stack_alloc(&statement_pool, size);
}

char *statement_strdup(const char *text) {
  size_t length = strlen(text);
  auto *copy = static_cast<char *>(statement_alloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

// An empty list's tail points at its own head, so appending needs no special case for the first
// element. For the same reason a list must not be copied or moved while empty: the tail would
// still point into the old one.
void list_init(statement_list *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

void lang_append_to_list(statement_list *list, statement_header *statement) {
  append_through(list, statement, &statement->next);
}

// Makes a statement of `size` bytes, which must cover at least the header, and appends it to
// `list`. No constructor runs: every field starts as zero bytes, and callers rely on that for the
// null pointers and false flags they don't set.
statement_header *new_statement(statement_kind kind, size_t size, statement_list *list) {
  auto *statement = static_cast<statement_header *>(statement_alloc(size));
  memset(statement, 0, size);
  statement->kind = kind;
  statement->next = nullptr;
  lang_append_to_list(list, statement);
  return statement;
}

// Each file joins input_file_chain, but only with `add_to_list` does it also become a statement at
// the current place of the script. `name` is kept as a pointer, so its text must outlive the file.
input_statement *new_input_file(const char *name, input_file_kind kind, const char *target,
                                bool add_to_list) {
  input_statement *file;
  if (add_to_list) {
    file = new_statement_of<input_statement>(STATEMENT_INPUT_FILE, statement_current);
  } else {
    file = static_cast<input_statement *>(statement_alloc(sizeof(input_statement)));
    memset(file, 0, sizeof *file);
    file->header.kind = STATEMENT_INPUT_FILE;
  }
  knit_config.had_input_files = true;
  file->filename = name;
  file->display_name = name;
  file->target = target;
  file->real = true;
  switch (kind) {
    case INPUT_LIBRARY: {
      std::string shown = std::string("-l") + (name != nullptr ? name : "");
      // `shown` dies at the end of this block, so the display name needs a copy in the pool;
      // `filename` keeps the bare name without the "-l".
      file->display_name = statement_strdup(shown.c_str());
      file->is_library = true;
      file->search_path = true;
      break;
    }
    case INPUT_JUST_SYMBOLS:
      file->just_symbols = true;
      break;
    case INPUT_MARKER:
      file->search_path = true;
      file->real = false;
      break;
    case INPUT_FAKE:
      file->real = false;
      break;
    case INPUT_SEARCH_FILE:
      file->search_path = true;
      file->sysrooted = script_sysrooted;
      break;
    case INPUT_FILE:
      break;
    default:
      KNIT_INTERNAL_ERROR();
  }
  // Takes the option values in force at this moment, so a later change of either option affects
  // just the files added after it.
  file->dynamic = knit_config.dynamic_link;
  file->whole_archive = knit_config.whole_archive;
  append_through(&input_file_chain, &file->header, &file->next_input);
  return file;
}

input_statement *add_input_file(const char *name, input_file_kind kind, const char *target) {
  return new_input_file(name, kind, target, true);
}

// Resets the lists and makes the two entries everything else expects. The order matters:
// add_input_file appends to the statement list and the input chain, and output_section_lookup uses
// the output chain and the name index, so all of these must be set up before the last three
// statements.
void knit_lang_init() {
  statement_alloc(0);
  list_init(&statement_root);
  statement_current = &statement_root;
  list_init(&input_file_chain);
  list_init(&output_section_chain);
  output_sections_by_name.clear();
  list_init(&loaded_file_chain);
  memory_region_list = nullptr;
  memory_region_tail = &memory_region_list;
  phdr_list = nullptr;
  phdr_tail = &phdr_list;
  nocrossref_lists = nullptr;
  startup_file_name = nullptr;
  overlay = overlay_state{};
  current_output_section = nullptr;
  first_file = add_input_file(nullptr, INPUT_MARKER, nullptr);
  // The lookup makes the statement, as the index was just emptied. With its section set here,
  // init_output_section returns at once for it and makes nothing in the output.
  abs_output_section = output_section_lookup("*ABS*");
  abs_output_section->section = &tarn_absolute_section;
}

// Walks depth first, calling `function` on a statement before its children. The children's head
// and the next link are read after the call, so statements the function appends there are visited
// too, but it must not release the one it is given.
void for_each_statement_in(statement_header *first, void (*function)(statement_header *)) {
  for (statement_header *s = first; s != nullptr; s = s->next) {
    function(s);
    switch (s->kind) {
      case STATEMENT_OUTPUT_SECTION:
        for_each_statement_in(reinterpret_cast<output_section_statement *>(s)->children.head,
                              function);
        break;
      case STATEMENT_WILD:
        for_each_statement_in(reinterpret_cast<wild_statement *>(s)->children.head, function);
        break;
      case STATEMENT_GROUP:
        for_each_statement_in(reinterpret_cast<group_statement *>(s)->children.head, function);
        break;
      case STATEMENT_CONSTRUCTORS:
        // The constructors live in one shared list, not under the statement, so a second such
        // statement would have them visited again.
        for_each_statement_in(constructor_list.head, function);
        break;
      case STATEMENT_INVALID:
        KNIT_INTERNAL_ERROR();
      default:
        // Kinds without children need no case of their own. The test relies on
        // STATEMENT_CONSTRUCTORS being the highest kind: one numbered above it stops the walk
        // until it gets a case.
        if (s->kind > STATEMENT_CONSTRUCTORS) KNIT_INTERNAL_ERROR();
        break;
    }
  }
}

void for_each_statement(void (*function)(statement_header *)) {
  for_each_statement_in(statement_root.head, function);
}

// Finds a region or makes it on first mention, so a region may be named before it is defined, and
// the result is null only for a null name. A new region starts at origin 0 with no flags and the
// largest 32-bit length, 0xffffffff.
memory_region *memory_region_lookup(const char *name) {
  if (name == nullptr) return nullptr;
  for (memory_region *r = memory_region_list; r != nullptr; r = r->next)
    if (strcmp(r->name, name) == 0) return r;
  auto *region = static_cast<memory_region *>(statement_alloc(sizeof(memory_region)));
  *region = memory_region{};
  region->name = statement_strdup(name);
  region->length = ~uint32_t{0};
  *memory_region_tail = region;
  memory_region_tail = &region->next;
  return region;
}

void set_region_attributes(memory_region *region, const char *letters, bool inverted) {
  for (const char *p = letters; *p != '\0'; ++p) {
    uint32_t bit = 0;
    switch (*p) {
      case 'A': case 'a': bit = REGION_ALLOC; break;
      case 'I': case 'i': case 'L': case 'l': bit = REGION_LOAD; break;
      case 'R': case 'r': bit = REGION_READONLY; break;
      case 'W': case 'w': bit = REGION_DATA; break;
      case 'X': case 'x': bit = REGION_CODE; break;
      default: error_msg(_("%P%F: invalid syntax in flags\n"));
    }
    (inverted ? region->not_flags : region->flags) |= bit;
  }
}

// A non-allocated read-only section gets no writable bit and so falls to
// "*default*" unless a region asks for read-only sections.
memory_region *memory_default(const tarn_section *section) {
  uint32_t flags = section->flags;
  // An allocated section that is neither read-only nor code counts as writable data, so a region
  // with the attribute "w" accepts it even if its own flags lack the data bit.
  if ((flags & (REGION_ALLOC | REGION_READONLY | REGION_CODE)) == REGION_ALLOC)
    flags |= REGION_DATA;
  if ((flags & REGION_ALLOC) == 0 && (flags & REGION_READONLY) != 0)
    return memory_region_lookup("*default*");
  // One shared flag is enough and one excluded flag rules a region out; the earliest region made
  // wins. A region without flags can't match here.
  for (memory_region *r = memory_region_list; r != nullptr; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0) return r;
  return memory_region_lookup("*default*");
}

// Returns null for an unknown name and makes nothing. Statements made for section groups are not
// in the index, so this doesn't find them.
output_section_statement *output_section_find(const char *name) {
  auto found = output_sections_by_name.find(name);
  return found != output_sections_by_name.end() ? found->second : nullptr;
}

// Adds a statement to the current list and to the output chain but not to the name index.
// group_output_section calls it directly, which is how several statements can share one name.
// `name` is not copied and must stay valid.
output_section_statement *new_output_section_statement(const char *name) {
  auto *statement =
      new_statement_of<output_section_statement>(STATEMENT_OUTPUT_SECTION, statement_current);
  list_init(&statement->children);
  statement->name = name;
  statement->block_value = 1;
  statement->subsection_alignment = -1;
  statement->section_alignment = -1;
  append_through(&output_section_chain, &statement->header,
                 &statement->next_output);
  return statement;
}

output_section_statement *output_section_lookup(const char *name) {
  output_section_statement *found = output_section_find(name);
  if (found != nullptr) return found;
  output_section_statement *statement = new_output_section_statement(name);
  // The key is a view of the statement's own name, so that text must not change or go away while
  // the index holds it.
  output_sections_by_name.emplace(statement->name, statement);
  return statement;
}

void enter_output_section(const char *name, lexp_node *address, int section_type,
                          int block_value, lexp_node *align, lexp_node *subalign,
                          lexp_node *load_base) {
  open_output_section(output_section_lookup(name), address, section_type, block_value, align,
                      subalign, load_base);
}

// A section opened twice keeps its children and goes on appending to them, and the first address
// given stays. The type, flags, block value, alignments and load address are replaced by those of
// the latest opening.
void open_output_section(output_section_statement *statement, lexp_node *address,
                         int section_type, int block_value, lexp_node *align, lexp_node *subalign,
                         lexp_node *load_base) {
  current_output_section = statement;
  if (statement->address == nullptr) statement->address = address;
  statement->section_type = section_type;
  statement->flags = section_type == 3 ? 0x400 : 0;
  statement->block_value = block_value == 0 ? 1 : block_value;
  statement_current = &statement->children;
  statement->subsection_alignment =
      power_of_two_at_least(lexp_get_int(subalign, -1, "subsection alignment", PHASE_FIRST));
  statement->section_alignment =
      power_of_two_at_least(lexp_get_int(align, -1, "section alignment", PHASE_FIRST));
  statement->load_base = load_base;
}

// Gives the statement its section in the output, making it if needed. Calling it again is
// harmless, since a statement that has a section is left alone.
void init_output_section(output_section_statement *statement) {
  if (statement->section != nullptr) return;
  if (strcmp(statement->name, "/DISCARD/") == 0)
    error_msg(_("%P%F: Illegal use of `%s' section\n"), statement->name);
  void *user_data = statement_alloc(sizeof(void *));
  memset(user_data, 0, sizeof(void *));
  tarn_descriptor *output = knit_config.output;
  tarn_section *section = nullptr;
  if (output != nullptr && statement->group != nullptr) {
    // One of several output sections of the name: the others, and the
    // lookups by name that stand for them, must never find this one.
    section = tarn_make_section_apart(output, statement->name);
  } else if (output != nullptr) {
    section = tarn_find_section(output, statement->name);
    if (section == nullptr) section = tarn_make_section(output, statement->name);
  }
  if (section == nullptr)
    error_msg(_("%P%F: output format %s cannot represent section called %s\n"),
              knit_config.output_target != nullptr ? knit_config.output_target : "",
              statement->name);
  // Set before the expressions below are walked: an address that refers back to this section,
  // directly or through another one, then finds it done, and the recursion ends.
  statement->section = section;
  section->output_section = section;
  section->output_offset = 0;
  section->user_data = user_data;
  if (statement->address != nullptr) init_sections_in_expression(statement->address);
  if (statement->load_base != nullptr) init_sections_in_expression(statement->load_base);
}

// SIZEOF, ADDR and LOADADDR need a section to ask about, so each statement named in the expression
// gets one first. A name without a statement is passed over; mentioning it doesn't create an
// output section.
void init_sections_in_expression(lexp_node *expression) {
  lexp_walk(expression, [](lexp_node *node) {
    if (node->node_class == NODE_NAME &&
        (node->code == SIZEOF || node->code == ADDR || node->code == LOADADDR)) {
      output_section_statement *statement = output_section_find(node->name.name);
      if (statement != nullptr && statement->section == nullptr) init_output_section(statement);
    }
    return node->node_class == NODE_ASSIGN;
  });
}

bool has_wildcard(const char *text) { return strpbrk(text, "?*[") != nullptr; }

// Tells whether a name fits an entry of the unique list. Entries with ?, * or [ go through
// wildcard_match, where 0 means a match; others must be equal.
bool unique_section_p(const char *name) {
  for (name_list *p = unique_section_list; p != nullptr; p = p->next) {
    if (has_wildcard(p->name) ? wildcard_match(p->name, name, 0) == 0 : strcmp(p->name, name) == 0)
      return true;
  }
  return false;
}

// Constructors of the grammar.

void lang_add_wild_rule(section_pattern *file_spec, section_pattern *patterns, bool keep) {
  section_pattern *written = nullptr;
  // Reverses the pattern list in place: c, b, a becomes a, b, c. The caller's pointer then refers
  // to the last pattern.
  while (patterns != nullptr) {
    section_pattern *next = patterns->next;
    patterns->next = written;
    written = patterns;
    patterns = next;
  }
  const char *filename = file_spec != nullptr ? file_spec->name : nullptr;
  // The file pattern "*" excludes no file, so it is stored as null, just like a rule without a
  // file pattern.
  if (filename != nullptr && strcmp(filename, "*") == 0) filename = nullptr;
  // A plain name asks for that very file, so it counts as an input file; a wildcard only selects
  // among files named elsewhere.
  if (filename != nullptr && !has_wildcard(filename)) knit_config.had_input_files = true;
  auto *wild = new_statement_of<wild_statement>(STATEMENT_WILD, statement_current);
  wild->filename = filename;
  wild->filenames_sorted = file_spec != nullptr && file_spec->sorted;
  wild->section_list = written;
  wild->keep_sections = keep;
  list_init(&wild->children);
  // Of the file pattern only its name and order are kept.
  free(file_spec);
}

void lang_add_section_address(const char *section_name, lexp_node *address) {
  auto *statement = new_statement_of<address_statement>(STATEMENT_ADDRESS, statement_current);
  statement->section_name = section_name;
  statement->address = address;
}

// An entry from the command line beats one from a script, whichever comes first. Between two from
// the same source, the later one wins.
void lang_set_entry_symbol(const char *name, bool from_command_line) {
  if (knit_config.entry_symbol != nullptr && !from_command_line &&
      knit_config.entry_from_command_line)
    return;
  knit_config.entry_symbol_text = name;
  // Points into the string's own buffer, so it has to be taken again after every assignment to
  // entry_symbol_text.
  knit_config.entry_symbol = knit_config.entry_symbol_text.c_str();
  knit_config.entry_from_command_line = from_command_line;
}

void lang_add_target_statement(const char *target) {
  new_statement_of<target_statement>(STATEMENT_TARGET, statement_current)->target = target;
}

void lang_add_unique_section(const char *pattern) {
  for (name_list *p = unique_section_list; p != nullptr; p = p->next)
    if (strcmp(p->name, pattern) == 0) return;
  auto *cell = static_cast<name_list *>(alloc_or_die(sizeof(name_list)));
  cell->name = strdup_or_die(pattern);
  cell->next = unique_section_list;
  unique_section_list = cell;
}

void lang_add_fill_statement(fill_pattern *fill) {
  new_statement_of<fill_statement>(STATEMENT_FILL, statement_current)->fill = fill;
}

void lang_add_data_statement(int size_token, lexp_node *expression) {
  auto *data = new_statement_of<data_statement>(STATEMENT_DATA, statement_current);
  data->type = size_token;
  data->expression = expression;
}

void lang_add_reloc_statement(int reloc, const tarn_reloc_howto *howto, tarn_section *section,
                              const char *name, lexp_node *addend) {
  auto *statement = new_statement_of<reloc_statement>(STATEMENT_RELOC, statement_current);
  statement->reloc = reloc;
  statement->howto = howto;
  statement->section = section;
  statement->name = name;
  statement->addend_expression = addend;
}

void lang_add_assignment_statement(lexp_node *expression) {
  new_statement_of<assignment_statement>(STATEMENT_ASSIGNMENT, statement_current)->expression =
      expression;
}

void lang_add_simple_statement(statement_kind kind) {
  new_statement(kind, sizeof(statement_header), statement_current);
}

void lang_set_startup_file(const char *name) {
  if (startup_file_name != nullptr) error_msg(_("%P%Fmultiple STARTUP files\n"));
  first_file->filename = name;
  first_file->display_name = name;
  first_file->real = true;
  startup_file_name = name;
}

// A load region given without a region serves as both: "*default*" with the load region ROM puts
// the section in ROM twice over. With no load region, *load_region is null. `region_name` must not
// be null when a load region is named, as it is compared.
void lang_resolve_regions(memory_region **region, memory_region **load_region,
                          const char *region_name, const char *load_region_name,
                          bool has_load_address) {
  *load_region = memory_region_lookup(load_region_name);
  if (load_region_name != nullptr && strcmp(region_name, "*default*") == 0)
    *region = *load_region;
  else
    *region = memory_region_lookup(region_name);
  if (has_load_address && load_region_name != nullptr)
    error_msg(_("%X%P:%S: section has both a load address and a load region\n"));
}

void lang_close_output_section(fill_pattern *fill, const char *region_name,
                               phdr_name_list *phdrs, const char *load_region_name) {
  output_section_statement *statement = current_output_section;
  lang_resolve_regions(&statement->region, &statement->load_region, region_name,
                       load_region_name, statement->load_base != nullptr);
  statement->fill = fill;
  statement->phdrs = phdrs;
  statement_current = &statement_root;
}

// A script's format gives way to one already set, while a call from elsewhere replaces it.
// endian_choice 1 picks the big-endian name and 2 the little-endian one, falling back on the
// default when that name is null.
void lang_set_output_format(const char *default_name, const char *big_name,
                            const char *little_name, bool from_script) {
  if (knit_config.output_target != nullptr && from_script) return;
  const char *chosen = default_name;
  if (knit_config.endian_choice == 1 && big_name != nullptr) chosen = big_name;
  if (knit_config.endian_choice == 2 && little_name != nullptr) chosen = little_name;
  knit_config.output_target_text = chosen;
  knit_config.output_target = knit_config.output_target_text.c_str();
}

void lang_open_group() {
  auto *group = new_statement_of<group_statement>(STATEMENT_GROUP, statement_current);
  list_init(&group->children);
  statement_current = &group->children;
}

void lang_close_group() { statement_current = &statement_root; }

// The type is evaluated at once, but `at` and `flags` are kept as expressions until
// lang_assign_phdrs, when addresses can be known.
void lang_add_phdr(const char *name, lexp_node *type, bool filehdr, bool phdrs, lexp_node *at,
                   lexp_node *flags) {
  auto *record = static_cast<phdr_record *>(statement_alloc(sizeof(phdr_record)));
  *record = phdr_record{};
  record->name = name;
  record->type = static_cast<uint32_t>(lexp_get_int(type, 0, "program header type", PHASE_FINAL));
  record->filehdr = filehdr;
  record->phdrs = phdrs;
  record->at = at;
  record->flags = flags;
  *phdr_tail = record;
  phdr_tail = &record->next;
}

void lang_add_nocrossref_list(name_list *list) {
  auto *cell = static_cast<nocrossref_list *>(alloc_or_die(sizeof(nocrossref_list)));
  cell->list = list;
  cell->next = nocrossref_lists;
  nocrossref_lists = cell;
  link_info.notice_all = 1;
}

void lang_open_overlay(lexp_node *start) {
  if (overlay.open) KNIT_INTERNAL_ERROR();
  overlay.open = true;
  overlay.start = start;
}

// The first member starts at the overlay's address; from then on the start is ADDR of that member,
// so the others land on the same address. After .a, .b and .c the size is MAX(MAX(SIZEOF(.a),
// SIZEOF(.b)), SIZEOF(.c)).
void lang_open_overlay_section(const char *name) {
  enter_output_section(name, overlay.start, 0, 0, nullptr, nullptr, nullptr);
  if (overlay.members == nullptr) overlay.start = lexp_name(ADDR, name);
  auto *member = static_cast<overlay_member *>(alloc_or_die(sizeof(overlay_member)));
  member->section = current_output_section;
  member->next = overlay.members;
  overlay.members = member;
  lexp_node *size = lexp_name(SIZEOF, name);
  overlay.size = overlay.size == nullptr ? size : lexp_binary(MAX_K, overlay.size, size);
}

void lang_close_overlay_section(fill_pattern *fill, phdr_name_list *phdrs) {
  const char *name = current_output_section->name;
  // The regions set here are placeholders that lang_close_overlay replaces. Closing first also
  // returns to the root list, so the two assignments below follow the section instead of becoming
  // its children.
  lang_close_output_section(fill, "*default*", phdrs, nullptr);
  // Keeps only letters, digits and underscores: .text1 yields __load_start_text1 and
  // __load_stop_text1.
  std::string clean;
  for (const char *p = name; *p != '\0'; ++p)
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
        *p == '_')
      clean += *p;
  std::string start = "__load_start_" + clean;
  std::string stop = "__load_stop_" + clean;
  lang_add_assignment_statement(
      lexp_assign('=', statement_strdup(start.c_str()), lexp_name(LOADADDR, name)));
  lang_add_assignment_statement(
      lexp_assign('=', statement_strdup(stop.c_str()),
                  lexp_binary('+', lexp_name(LOADADDR, name), lexp_name(SIZEOF, name))));
}

void lang_close_overlay(lexp_node *load_address, bool nocrossrefs, fill_pattern *fill,
                        const char *region_name, phdr_name_list *phdrs,
                        const char *load_region_name) {
  memory_region *region = nullptr;
  memory_region *load_region = nullptr;
  lang_resolve_regions(&region, &load_region, region_name, load_region_name,
                       load_address != nullptr);
  // The newest member heads the list, so the last section of the overlay moves the dot past the
  // largest one. With sizes 0x100, 0x300 and 0x200 at 0x1000, the dot ends at 0x1300.
  if (overlay.members != nullptr)
    overlay.members->section->update_dot =
        lexp_assign('=', ".", lexp_binary('+', overlay.start, overlay.size));
  name_list *names = nullptr;
  for (overlay_member *member = overlay.members; member != nullptr;) {
    output_section_statement *section = member->section;
    if (section->fill == nullptr) section->fill = fill;
    section->region = region;
    section->load_region = load_region;
    // The cell without a successor is the first section, which takes the load address given. Each
    // other one loads right after the section before it: with the sizes above and a load address
    // of 0x4000, at 0x4000, 0x4100 and 0x4400. When a load region is named, this chaining is left
    // out.
    if (member->next == nullptr) {
      section->load_base = load_address;
    } else if (load_region_name == nullptr) {
      const char *previous = member->next->section->name;
      section->load_base =
          lexp_binary('+', lexp_name(LOADADDR, previous), lexp_name(SIZEOF, previous));
    }
    if (section->phdrs == nullptr) section->phdrs = phdrs;
    if (nocrossrefs) {
      // Prepending while walking from newest to oldest leaves the names in script order.
      auto *cell = static_cast<name_list *>(alloc_or_die(sizeof(name_list)));
      cell->name = section->name;
      cell->next = names;
      names = cell;
    }
    overlay_member *next = member->next;
    free(member);
    member = next;
  }
  if (names != nullptr) lang_add_nocrossref_list(names);
  // Clears `open` and the members, whose cells are freed by now, so that another overlay can
  // begin.
  overlay = overlay_state{};
}

namespace {

output_section_statement *next_output_statement(output_section_statement *statement) {
  return statement->next_output;
}

output_section_statement *first_output_statement() {
  return reinterpret_cast<output_section_statement *>(output_section_chain.head);
}

}  // namespace

// For each program header, collects the sections that name it and hands them to the recorder. It
// needs sections already tied to their statements, and it evaluates expressions in the final
// phase, so it belongs after layout.
void lang_assign_phdrs() {
  for (phdr_record *record = phdr_list; record != nullptr; record = record->next) {
    std::vector<tarn_section *> sections;
    sections.reserve(10);
    phdr_name_list *remembered = nullptr;
    for (output_section_statement *os = first_output_statement(); os != nullptr;
         os = next_output_statement(os)) {
      phdr_name_list *list = os->phdrs;
      if (list != nullptr) {
        // An allocated section without a list of its own inherits the last one seen: with .text in
        // "text" and nothing on .data, both go there. The list is remembered even if its statement
        // has no section, so those that follow still get it.
        remembered = list;
      } else {
        if (os->section == nullptr) continue;
        if ((os->section->flags & TARN_SEC_ALLOC) == 0 || os->section_type == 3) continue;
        list = remembered;
      }
      if (os->section == nullptr) continue;
      for (phdr_name_list *name = list; name != nullptr; name = name->next) {
        if (strcmp(name->name, record->name) != 0) continue;
        sections.push_back(os->section);
        // Marks the name as known, for the check at the end; an inheriting section marks it too,
        // since the list is shared.
        name->used = true;
      }
    }
    uint32_t flags = record->flags != nullptr
                         ? lexp_get_address(record->flags, 0, "phdr flags", PHASE_FINAL)
                         : 0;
    uint32_t at = record->at != nullptr
                      ? lexp_get_address(record->at, 0, "phdr load address", PHASE_FINAL)
                      : 0;
    // Whether flags and a load address were given is passed apart from their values, so that an
    // explicit 0 differs from none.
    if (lang_record_phdr != nullptr &&
        !lang_record_phdr(knit_config.output, record->type, record->flags != nullptr, flags,
                          record->at != nullptr, at, record->filehdr, record->phdrs,
                          static_cast<unsigned>(sections.size()), sections.data()))
      error_msg(_("%F%P: tarn_record_phdr failed: %E\n"));
  }
  // Runs after all headers are done, as a name is unknown only once no header has claimed it.
  // "NONE" is exempt: it is a way to put a section, and those inheriting from it, in no segment.
  for (output_section_statement *os = first_output_statement(); os != nullptr;
       os = next_output_statement(os)) {
    if (os->section == nullptr) continue;
    for (phdr_name_list *name = os->phdrs; name != nullptr; name = name->next)
      if (!name->used && strcmp(name->name, "NONE") != 0)
        error_msg(_("%X%P: section `%s' assigned to non-existent phdr `%s'\n"), os->name,
                  name->name);
  }
}

namespace {

// Defines a symbol at a section's start or end as an absolute value, making the hash entry if
// there is none. If the output lacks the section, the value is 0.
void define_absolute(const char *section_name, const char *symbol_name, bool at_end) {
  tarn_link_hash_entry *entry =
      link_info.hash != nullptr
          ? tarn_link_hash_lookup(link_info.hash, symbol_name, true, true, true)
          : nullptr;
  if (entry == nullptr) error_msg(_("%P%F: tarn_link_hash_lookup failed: %E\n"));
  // Only a symbol that is new or still undefined is set; one that has any other kind already keeps
  // it.
  if (entry->kind != TARN_LINK_NEW && entry->kind != TARN_LINK_UNDEFINED) return;
  entry->kind = TARN_LINK_DEFINED;
  tarn_section *section =
      knit_config.output != nullptr ? tarn_find_section(knit_config.output, section_name) : nullptr;
  uint32_t value = 0;
  if (section != nullptr) {
    value = section->vma;
    if (at_end) {
      if (section->state & TARN_SEC_STATE_RELOCATED)
        _tarn_fatal_internal_error("knitlang", __LINE__, __func__);
      unsigned octets = tarn_octets_per_unit(knit_config.output);
      // raw_size counts octets while addresses count the target's units: with vma 0x2000 and size
      // 0x40 the end is 0x2040 at one octet per unit and 0x2020 at two.
      value += section->raw_size / (octets != 0 ? octets : 1);
    }
  }
  entry->u.defined.value = value;
  entry->u.defined.section = &tarn_absolute_section;
}

}  // namespace

void lang_abs_symbol_at_start_of(const char *section_name, const char *symbol_name) {
  define_absolute(section_name, symbol_name, false);
}

void lang_abs_symbol_at_end_of(const char *section_name, const char *symbol_name) {
  define_absolute(section_name, symbol_name, true);
}
