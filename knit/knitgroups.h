// The output sections of a relocatable link that hold the members of one
// section group alone. A later link that drops a duplicate group drops every
// section the group lists: merged with the unit's own sections of the same
// name, a member would take them along. So each member goes to an output
// section of its own, of the member's name, which the group then lists.
#pragma once

struct output_section_statement;
struct tarn_section;

// Whether the section is a group's member that this link keeps apart: any
// member in a relocatable link.
bool keeps_group_apart(const tarn_section *member);

// Whether the script's rules keep a group's members apart too: the rules of
// a script given with -T place every section they match as they say.
bool rules_keep_groups_apart();

// The statement of the member's group and name beside `host`, the output
// section the member would have joined, made on first use right after the
// host and after the statements made for it before; with no host, the
// statement made at the end of the current list and of the chain, for the
// orphan placement to move.
output_section_statement *group_output_section(output_section_statement *host,
                                               const tarn_section *member);
// The statement of the member's group and name made before with no host,
// or null.
output_section_statement *find_group_output_section(const tarn_section *member);

// Once every section is placed: each group's output section follows, in the
// output's section list, the section of the statement it follows.
void order_group_sections();
