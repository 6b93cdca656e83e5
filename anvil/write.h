// Relaxation, fix-ups and writing the object file.
#pragma once

#include <cstdio>

void write_object();
void write_print_statistics(FILE *stream);
