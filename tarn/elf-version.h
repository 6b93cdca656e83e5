// The version script as the linker hands it to the ELF link: version nodes
// with their global and local patterns and the versions they depend on.
// The linker builds the list; the library reads it, marks what it used and
// may append nodes for versions that an executable's objects define.
#pragma once

struct tarn_version_node;

struct tarn_version_pattern {
  tarn_version_pattern *next;
  const char *pattern;
  int (*match)(tarn_version_pattern *pattern, const char *symbol);
  // Set when name@version or name@@version is defined by a regular object.
  unsigned symbol_version : 1;
  // Set when a symbol with no version of its own was bound through this.
  unsigned script : 1;
  // Set when the pattern matches only the name that is its own text, so
  // that the link may look symbols up by it.
  unsigned literal : 1;
};

struct tarn_version_dependency {
  tarn_version_dependency *next;
  tarn_version_node *version;
};

struct tarn_version_node {
  tarn_version_node *next;
  const char *name;
  // 0 for the anonymous version, which is the first node when present and
  // is never written.
  int version_number;
  tarn_version_pattern *globals;
  tarn_version_pattern *locals;
  tarn_version_dependency *dependencies;
  int name_index;  // in the dynamic string table; -1 until written
  int used;        // some symbol was bound to it
};
