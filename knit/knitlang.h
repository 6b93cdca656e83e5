// The statement tree that plans a link: statements with a shared header in
// lists, input-file statements, output-section statements and memory
// regions, all from one statement pool that lives until exit; and the
// constructors through which the script grammar adds to it.
#pragma once

#include <cstddef>
#include <cstdint>

struct tarn_descriptor;
struct tarn_section;
struct tarn_symbol;
struct tarn_reloc_howto;
struct lexp_node;

enum statement_kind : int {
  STATEMENT_OUTPUT_SECTION = 0,
  STATEMENT_ASSIGNMENT = 1,
  STATEMENT_INPUT_FILE = 2,
  STATEMENT_ADDRESS = 3,
  STATEMENT_WILD = 4,
  STATEMENT_INPUT_SECTION = 5,
  STATEMENT_OBJECT_SYMBOLS = 6,
  STATEMENT_FILL = 7,
  STATEMENT_DATA = 8,
  STATEMENT_RELOC = 9,
  STATEMENT_TARGET = 10,
  STATEMENT_OUTPUT = 11,
  STATEMENT_PADDING = 12,
  STATEMENT_GROUP = 13,
  STATEMENT_INVALID = 14,
  STATEMENT_CONSTRUCTORS = 15,
};

struct statement_header {
  statement_header *next;
  statement_kind kind;
};

// `tail` is where the next element's address goes: `head` of an empty list,
// else the link field of the last element.
struct statement_list {
  statement_header *head;
  statement_header **tail;
};

struct name_list {
  const char *name;
  name_list *next;
};

struct section_pattern {
  section_pattern *next;
  const char *name;  // null matches every section
  name_list *exclude_files;
  bool sorted;
};

struct fill_pattern {
  size_t size;
  unsigned char data[1];  // `size` bytes follow
};

struct memory_region {
  const char *name;
  memory_region *next;
  uint32_t origin;
  uint32_t length;
  uint32_t current;
  uint32_t old_length;
  uint32_t flags;
  uint32_t not_flags;
  uint32_t spare;
};

// Program-header names after ":" of an output section.
struct phdr_name_list {
  phdr_name_list *next;
  const char *name;
  bool used;
};

struct output_section_statement {
  statement_header header;
  lexp_node *address;
  statement_list children;
  void *spare;
  output_section_statement *next_output;
  const char *name;
  bool processed;
  tarn_section *section;
  uint32_t flags;
  int section_type;
  memory_region *region;
  memory_region *load_region;
  int block_value;
  fill_pattern *fill;
  int subsection_alignment;
  int section_alignment;
  lexp_node *load_base;
  lexp_node *update_dot;
  phdr_name_list *phdrs;
  // In a relocatable link, the signature of the section group whose members
  // alone the statement holds (knit/knitgroups.h); null for every other.
  const char *group;
};

struct assignment_statement {
  statement_header header;
  lexp_node *expression;
};

enum input_file_kind : int {
  INPUT_LIBRARY = 0,
  INPUT_JUST_SYMBOLS = 1,
  INPUT_MARKER = 2,
  INPUT_FAKE = 3,
  INPUT_SEARCH_FILE = 4,
  INPUT_FILE = 5,
};

struct input_statement {
  statement_header header;
  const char *filename;
  const char *display_name;
  tarn_descriptor *descriptor;
  tarn_symbol **symbols;
  long symbol_count;
  input_statement *next_loaded;
  input_statement *next_input;
  bool is_library;
  bool search_path;
  bool sysrooted;
  bool just_symbols;
  bool dynamic;
  bool whole_archive;
  bool loaded;
  const char *target;
  bool real;
};

struct address_statement {
  statement_header header;
  const char *section_name;
  lexp_node *address;
};

struct wild_statement {
  statement_header header;
  const char *filename;
  bool filenames_sorted;
  section_pattern *section_list;
  bool keep_sections;
  statement_list children;
};

struct input_section_statement {
  statement_header header;
  tarn_section *section;
  input_statement *file;
};

struct fill_statement {
  statement_header header;
  fill_pattern *fill;
  tarn_section *output_section;
};

struct data_statement {
  statement_header header;
  int type;  // QUAD, SQUAD, LONG, SHORT or BYTE
  lexp_node *expression;
  uint32_t value;
  tarn_section *output_section;
  uint32_t output_offset;
};

struct reloc_statement {
  statement_header header;
  int reloc;
  const tarn_reloc_howto *howto;
  tarn_section *section;
  const char *name;
  lexp_node *addend_expression;
  uint32_t addend_value;
  tarn_section *output_section;
  uint32_t output_offset;
};

struct target_statement {
  statement_header header;
  const char *target;
};

struct output_statement {
  statement_header header;
  const char *name;
};

struct padding_statement {
  statement_header header;
  uint32_t output_offset;
  uint32_t size;
  tarn_section *output_section;
  fill_pattern *fill;
};

struct group_statement {
  statement_header header;
  statement_list children;
};

// A program header of PHDRS, in the order written.
struct phdr_record {
  phdr_record *next;
  const char *name;
  uint32_t type;
  bool filehdr;
  bool phdrs;
  lexp_node *at;
  lexp_node *flags;
};

struct nocrossref_list {
  nocrossref_list *next;
  name_list *list;  // written order
};

// Region attribute bits, the library's section flags that memory_default tests.
constexpr uint32_t REGION_ALLOC = 0x01;
constexpr uint32_t REGION_LOAD = 0x02;
constexpr uint32_t REGION_READONLY = 0x10;
constexpr uint32_t REGION_CODE = 0x20;
constexpr uint32_t REGION_DATA = 0x40;

extern statement_list statement_root;
extern statement_list *statement_current;
extern statement_list input_file_chain;
extern statement_list loaded_file_chain;
extern statement_list output_section_chain;
extern input_statement *first_file;
extern output_section_statement *abs_output_section;
extern output_section_statement *current_output_section;
extern memory_region *memory_region_list;
extern name_list *unique_section_list;
extern phdr_record *phdr_list;
extern nocrossref_list *nocrossref_lists;
extern const char *startup_file_name;

void *statement_alloc(size_t size);
char *statement_strdup(const char *text);
void list_init(statement_list *list);
void lang_append_to_list(statement_list *list, statement_header *statement);
statement_header *new_statement(statement_kind kind, size_t size, statement_list *list);
template <typename T>
T *new_statement_of(statement_kind kind, statement_list *list) {
  return reinterpret_cast<T *>(new_statement(kind, sizeof(T), list));
}

input_statement *new_input_file(const char *name, input_file_kind kind, const char *target,
                                bool add_to_list);
input_statement *add_input_file(const char *name, input_file_kind kind, const char *target);
void knit_lang_init();
void for_each_statement(void (*function)(statement_header *));
void for_each_statement_in(statement_header *first, void (*function)(statement_header *));

memory_region *memory_region_lookup(const char *name);
void set_region_attributes(memory_region *region, const char *letters, bool inverted);
memory_region *memory_default(const tarn_section *section);

output_section_statement *output_section_find(const char *name);
output_section_statement *output_section_lookup(const char *name);
// A statement of that name, appended to the current statement list and to
// the chain of output-section statements, that output_section_find does not
// find: one of several output sections of a name.
output_section_statement *new_output_section_statement(const char *name);
// Makes the statement the current output section, as enter_output_section
// does with the statement of its name.
void open_output_section(output_section_statement *statement, lexp_node *address,
                         int section_type, int block_value, lexp_node *align, lexp_node *subalign,
                         lexp_node *load_base);
void enter_output_section(const char *name, lexp_node *address, int section_type,
                          int block_value, lexp_node *align, lexp_node *subalign,
                          lexp_node *load_base);
void init_output_section(output_section_statement *statement);
void init_sections_in_expression(lexp_node *expression);
bool unique_section_p(const char *name);
bool has_wildcard(const char *text);

// Constructors the grammar calls.
void lang_add_wild_rule(section_pattern *file_spec, section_pattern *patterns, bool keep);
void lang_add_section_address(const char *section_name, lexp_node *address);
void lang_set_entry_symbol(const char *name, bool from_command_line);
void lang_add_target_statement(const char *target);
void lang_add_unique_section(const char *pattern);
void lang_add_fill_statement(fill_pattern *fill);
void lang_add_data_statement(int size_token, lexp_node *expression);
void lang_add_reloc_statement(int reloc, const tarn_reloc_howto *howto, tarn_section *section,
                              const char *name, lexp_node *addend);
void lang_add_assignment_statement(lexp_node *expression);
void lang_add_simple_statement(statement_kind kind);
void lang_set_startup_file(const char *name);
void lang_resolve_regions(memory_region **region, memory_region **load_region,
                          const char *region_name, const char *load_region_name,
                          bool has_load_address);
void lang_close_output_section(fill_pattern *fill, const char *region_name,
                               phdr_name_list *phdrs, const char *load_region_name);
void lang_set_output_format(const char *default_name, const char *big_name,
                            const char *little_name, bool from_script);
void lang_open_group();
void lang_close_group();
void lang_add_phdr(const char *name, lexp_node *type, bool filehdr, bool phdrs, lexp_node *at,
                   lexp_node *flags);
void lang_add_nocrossref_list(name_list *list);
// Hands every program header with its sections to the output; run once the
// addresses are final.
void lang_assign_phdrs();
// The output's program-header request (the ELF back end's tarn_record_phdr);
// none: the output takes no program headers.
using phdr_recorder = bool (*)(tarn_descriptor *output, uint32_t type, bool flags_given,
                               uint32_t flags, bool address_given, uint32_t address,
                               bool filehdr, bool phdrs, unsigned count,
                               tarn_section **sections);
extern phdr_recorder lang_record_phdr;
void lang_abs_symbol_at_start_of(const char *section_name, const char *symbol_name);
void lang_abs_symbol_at_end_of(const char *section_name, const char *symbol_name);
void lang_open_overlay(lexp_node *start);
void lang_open_overlay_section(const char *name);
void lang_close_overlay_section(fill_pattern *fill, phdr_name_list *phdrs);
void lang_close_overlay(lexp_node *load_address, bool nocrossrefs, fill_pattern *fill,
                        const char *region_name, phdr_name_list *phdrs,
                        const char *load_region_name);
