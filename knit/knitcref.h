// The cross-reference record: for every symbol the library tells the linker
// about, which input files define, reference or hold it as common. It feeds
// the "--cref" table and the NOCROSSREFS check.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarn/hash.h"

struct tarn_descriptor;
struct tarn_section;

struct cref_ref {
  cref_ref *next;
  tarn_descriptor *file;
  bool defined;
  bool common;
  bool undefined;
};

struct cref_entry {
  tarn_hash_entry root;  // key: the symbol name
  char *demangled;        // set while the report is written
  cref_ref *refs;         // newest first
};

void add_cref(const char *name, tarn_descriptor *file, tarn_section *section, uint32_t value);
void write_cref_report(FILE *stream);
void check_nocrossrefs();
// Forgets every recorded mention; a new link (or test) starts afresh.
void reset_cref_table();
