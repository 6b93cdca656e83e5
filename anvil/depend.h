// The dependency file ("--MD"): a make rule naming the object as target and
// every source file the run read as prerequisites.
#pragma once

#include <cstdio>

void dependency_start(const char *name);
// The file named with "--MD", or null.
const char *dependency_output_name();
void dependency_add(const char *name);
void dependency_write();
// Writes `name` quoted for make (only counts with a null stream) and returns
// the quoted length.
int make_quote(FILE *stream, const char *name);
