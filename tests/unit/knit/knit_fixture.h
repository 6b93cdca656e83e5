// Helpers for the linker-script tests: parse a text or a file as one of the
// script languages, list the tokens of a lexer mode, and dump the statement
// tree in a compact form that the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"

namespace knit_test {

// Resets the statement tree and the settings a script changes.
void reset_link();
// Parses `text` (a text in memory, like a built-in script).
void parse_text(script_input kind, const char *text);
// Parses the file at `path` the way "-T" does.
void parse_file(script_input kind, const char *path);
// The tokens of `text` read in `mode`, as "NAME x", "INT 16", "';'" and so on.
std::vector<std::string> tokens(lex_mode mode, const char *text);
// The statement tree, one statement a line, children indented.
std::string dump_tree();
std::string print_expression(lexp_node *tree);
// The expression of the first assignment statement of the top-level list.
lexp_node *first_assignment();
// Writes a file under the test directory and returns its path.
std::string write_file(const std::string &name, const std::string &contents);

}  // namespace knit_test
