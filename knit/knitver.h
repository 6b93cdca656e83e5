// Versions of a version script: nodes with their global and local patterns
// and dependencies, which the ELF back end turns into version definitions
// and symbol binding, and the matching of a pattern in C, C++ and Java.
#pragma once

struct version_node;

struct version_pattern {
  version_pattern *next;
  const char *pattern;
  int (*match)(version_pattern *pattern, const char *symbol);
  unsigned symbol_version : 1;
  unsigned script : 1;
};

struct version_dependency {
  version_dependency *next;
  version_node *version;
};

struct version_node {
  version_node *next;
  const char *name;
  int version_number;
  version_pattern *globals;
  version_pattern *locals;
  version_dependency *dependencies;
  int name_index;
  int used;
};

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
