// Relaxation, fix-ups and writing the object file.
#pragma once

#include <cstdio>

#include "anvil/as.h"

struct fix;

void write_object();
void write_print_statistics(FILE *stream);
// Whether a fix-up must stay a relocation by the generic rule: the two
// vtable records always, else by its symbol.
int fix_needs_reloc_default(fix *fixup);
// The low n bytes of value, most or least significant byte first.
void number_to_chars_bigendian(char *buffer, valueT value, int n);
void number_to_chars_littleendian(char *buffer, valueT value, int n);
