// The link-order writer: once every address and size of the statement tree
// is final, the tree becomes the object-file library's description of each
// output section's contents (a chain of link orders per section), output
// sections may be split into numbered clones, and the output target's final
// link reads, relocates and writes everything.
#pragma once

struct statement_header;
struct tarn_descriptor;
struct tarn_link_info;
struct tarn_section;

// The callback for for_each_statement: the link orders of one statement.
void build_link_order(statement_header *statement);
// Splits output sections whose relocations, line numbers or bytes reach the
// "--split-by-reloc" or "--split-by-file" limits.
void split_sections(tarn_descriptor *output, tarn_link_info *info);
// A new, empty output section like `section`, named from the first five
// characters of `name` with a number counted up from *counter.
tarn_section *clone_section(tarn_descriptor *output, tarn_section *section, const char *name,
                            int *counter);
// The whole step: link orders, splitting, and the final link.
void knit_write();
