// Versions of a version script: nodes with their global and local patterns
// and dependencies, which the ELF back end turns into version definitions
// and symbol binding, and the matching of a pattern in C, C++ and Java.
#pragma once

#include "tarn/elf-version.h"

// The records are the library's: it reads the list the script builds.
using version_node = tarn_version_node;
using version_pattern = tarn_version_pattern;
using version_dependency = tarn_version_dependency;

extern version_node *version_list;
extern int version_count;  // named versions registered
// The emulation's hook for a new pattern; it returns the pattern to keep.
extern version_pattern *(*version_pattern_hook)(version_pattern *pattern);

version_pattern *lang_add_version_pattern(version_pattern *list, const char *pattern,
                                          const char *language);
version_node *lang_make_version_node(version_pattern *globals, version_pattern *locals);
version_dependency *lang_add_version_dependency(version_dependency *list, const char *name);
void lang_record_version(const char *name, version_node *node,
                         version_dependency *dependencies);
void lang_do_version_exports_section(const char *version_name);
int version_match_c(version_pattern *pattern, const char *symbol);
int version_match_cplus(version_pattern *pattern, const char *symbol);
int version_match_java(version_pattern *pattern, const char *symbol);
