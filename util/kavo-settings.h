// Build settings of one target system. Each program links the settings
// library of its system, generated from kavo-config.h.in, so that every
// configured value is read from this one record.
#pragma once

struct kavo_build_settings {
  const char *system;             // "freebsd" or "openbsd"
  const char *triplet;            // canonical target triplet, the default target
  const char *target_alias;       // "powerpc-freebsd"
  const char *version;            // version text of the programs
  const char *tarn_version;       // version text of the object-file library
  const char *prefix;             // installation prefix
  const char *bindir;             // configured binary directory
  const char *target_dir;         // prefix + "/" + target alias
  const char *script_libdir;      // LIBDIR of the built-in linker scripts
  const char *localedir;          // message-catalogue directory
  const char *default_vector;     // name of the object-file library's default vector
  const char *default_emulation;  // the linker's default emulation
  const char *const *emulations;  // the linker's emulations, null-terminated
  const char *copyright;          // first notice line of the version texts
  const char *license;            // second notice line
  const char *bug_report;         // where the help texts send bug reports
};

extern const kavo_build_settings kavo_settings;
