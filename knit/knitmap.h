// The link map's own part: the memory configuration and the statement tree
// annotated with the addresses and sizes the link gave it. Earlier parts of
// the map (archive members, constructor sets, common symbols) are written by
// the phases that know them.
#pragma once

#include "knit/knitlang.h"

void print_map();
void print_statements(statement_list *list, output_section_statement *output_statement);
void print_statement(statement_header *statement, output_section_statement *output_statement);
// A developer's aid: the list (count below 0) or its first `count`
// statements on standard error.
void debug_print_statements(statement_list *list, int count);
