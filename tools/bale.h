// The archiver and its index-only twin. Both read every member of an
// archive into a list (linked through the members' next_member, starting at
// the archive descriptor's own next_member), edit that list in memory and
// write a whole new archive under a temporary name beside the old one,
// which then replaces it.
#pragma once

#include <cstdio>
#include <string>

struct tarn_descriptor;

enum archive_operation : int {
  OPERATION_NONE = 0,
  OPERATION_DELETE = 1,        // "d"
  OPERATION_REPLACE = 2,       // "r"
  OPERATION_TABLE = 3,         // "t"
  OPERATION_PRINT = 4,         // "p"
  OPERATION_EXTRACT = 5,       // "x"
  OPERATION_MOVE = 6,          // "m"
  OPERATION_QUICK_APPEND = 7,  // "q"
};

enum member_position : int {
  POSITION_DEFAULT = 0,
  POSITION_BEFORE = 1,  // "b" or "i"
  POSITION_AFTER = 2,   // "a"
  POSITION_END = 3,
};

// The process-wide settings of one run, all 0 or none at start.
struct archiver_settings {
  archive_operation operation;
  bool alters_archive;  // a missing archive is created instead of reported
  bool silent_create;
  bool verbose;
  bool preserve_dates;
  bool newer_only;
  int write_map;  // 1 "s", -1 "S", 0 neither: a map unless -1
  member_position position;
  const char *position_name;
  bool counted_name;
  long name_count;
  bool truncate_names;
  bool full_path;
  bool mri_mode;
  // The archive being written, which the exit handler closes.
  tarn_descriptor *output_archive;
  // The file of an archive this run created empty because it was missing
  // (owned): a remembered temporary (util/temp-file.h) until the run wrote
  // it or had nothing to write.
  char *created_archive_name;
  // A member was refused extraction: the run ends with status 1.
  bool extraction_refused;
};

extern archiver_settings archiver;

// The emulation's hooks; the default emulation has no options of its own.
struct archiver_emulation {
  void (*usage)(FILE *stream);
  bool (*append)(tarn_descriptor **link, const char *file_name, bool verbose);
  bool (*replace)(tarn_descriptor **link, const char *file_name, bool verbose);
  bool (*create)(tarn_descriptor **link, const char *archive_name, const char *first_file);
  bool (*argument)(const char *text);
};

extern const archiver_emulation default_archiver_emulation;

// The dispatchers: each calls the current emulation's slot when it is set,
// and otherwise does nothing and gives false.
bool emulation_usage(FILE *stream);
bool emulation_append(tarn_descriptor **link, const char *file_name, bool verbose);
bool emulation_replace(tarn_descriptor **link, const char *file_name, bool verbose);
bool emulation_create(tarn_descriptor **link, const char *archive_name, const char *first_file);
bool emulation_argument(const char *text);

// mode_word: 0 archiver, 1 indexer, negative: the program's name decides.
int bale_main(int argc, char **argv, int mode_word);
// Whether a program of this name is the indexer.
bool named_as_indexer(const char *program_name);
[[noreturn]] void bale_usage(bool help);

// The archive of name, its members read into its list; null when it is
// missing and the operation only reads (after the system's message, status
// 9 on the command line).
tarn_descriptor *open_archive(const char *name, const char *first_file);
void write_archive(tarn_descriptor *archive);
// The archive this run created stays.
void keep_created_archive();

using member_action = void (*)(tarn_descriptor *member);
void for_each_member(tarn_descriptor *archive, member_action action, char **names, int count);

std::string normalize_member_name(const char *name, const tarn_descriptor *archive);
tarn_descriptor **find_insert_link(tarn_descriptor **list, member_position default_position,
                                   const char *default_name);

void delete_members(tarn_descriptor *archive, char **names);
void move_members(tarn_descriptor *archive, char **names);
void replace_members(tarn_descriptor *archive, char **names, bool quick);
void rebuild_symbol_map(const char *name);
void touch_symbol_map(const char *name);

void print_member_contents(tarn_descriptor *member);
void extract_member(tarn_descriptor *member);
void print_member_line(tarn_descriptor *member);

void remove_temporary_output();
[[noreturn]] void maybe_quit();
