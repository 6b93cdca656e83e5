// The link phases between reading the script and writing the output: the
// input side (the output file, the inputs and their symbols, the mapping of
// input sections to output-section statements), the sizing and address
// assignment of the statement tree, and the driver that runs them in order.
#pragma once

#include <cstdint>
#include <string>

#include "knit/knitlang.h"

struct fill_pattern;
struct tarn_descriptor;
struct tarn_link_root;
struct tarn_section;

// Input side.
extern const char *current_target;
// The output-section statement that receives the common symbols.
extern output_section_statement *default_common_section;

void open_output_statements(statement_header *statement);
tarn_descriptor *open_output(const char *name);
void open_input_files(statement_header *first, bool force);
bool load_symbols(input_statement *file, statement_list *place);
input_statement *lookup_input_file(const char *name);
void add_loaded_file(input_statement *file);
void add_undefined(const char *name);
void insert_undefined(const char *name);
void place_undefineds();
// The entry symbol followed by the "-u" names: the roots of garbage
// collection.
tarn_link_root *link_roots();
void already_linked_table_init();
void already_linked_table_free();
void map_input_to_output_sections(statement_header *first, const char *target,
                                  output_section_statement *output_statement);
void strip_excluded_output_sections();
void add_section(statement_list *children, tarn_section *section,
                 output_section_statement *output_statement, input_statement *file);
using wild_callback = void (*)(wild_statement *wild, section_pattern *pattern,
                               tarn_section *section, input_statement *file, void *data);
void walk_wild(wild_statement *wild, wild_callback callback, void *data);
// The key by whose byte order SORT places section names: the names' bytes,
// except that two names that differ only in a numeric last part
// (".init_array.101", ".init_array.1000") go by its value, since the
// priorities of constructor arrays are written without leading zeros. A
// comparison of two names alone cannot give that order: with a number's
// prefix followed by a digit elsewhere (".x.2" < ".x.10" < ".x.1z" <
// ".x.2" pair by pair) it is no order at all, and the sorts of different
// inputs would disagree; the keys are a total order that agrees with it
// wherever it is one.
std::string section_name_key(const char *name);
// How close a target name is to another once "big" and "little" are taken
// out: the common prefix, or ten times the length for equal names.
int endian_name_score(const char *candidate, const char *original);
// Refuses an input that is the output file itself, before the output is
// created and would truncate it.
void refuse_input_as_output(const char *output_name);

// Sizing and address assignment.
uint32_t size_sections(statement_list *list, output_section_statement *output_statement,
                       statement_header **list_head, fill_pattern *fill, uint32_t dot,
                       bool *relax_again, bool check_regions);
uint32_t do_assignments(statement_header *first, output_section_statement *output_statement,
                        fill_pattern *fill, uint32_t dot);
void reset_memory_regions();
void check_section_addresses();

// The driver and its finishing phases.
void knit_link();
void check_inputs();
void allocate_commons();
void lang_place_orphans();
void define_startof_sizeof();
void set_entry_address();
void gc_sections();
void for_each_input_file(void (*function)(input_statement *file));
void for_each_loaded_file(void (*function)(input_statement *file));
