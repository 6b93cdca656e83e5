// The object-copy engine: copies one object, or every member of an archive,
// through the library into a new file, dropping, keeping, renaming and
// moving sections and symbols on the way. Strip mode and copy mode only fill
// the option state below and call copy_file_by_format.
#pragma once

#include <cstdint>
#include <vector>

struct tarn_descriptor;
struct tarn_section;

enum strip_level : int {
  STRIP_UNDEF = 0,
  STRIP_NONE = 1,
  STRIP_DEBUG = 2,
  STRIP_UNNEEDED = 3,
  STRIP_ALL = 4,
};

enum discard_level : int {
  LOCALS_UNDEF = 0,
  LOCALS_START_L = 1,  // the library's local labels
  LOCALS_ALL = 2,
};

enum address_change_kind : int {
  CHANGE_IGNORE = 0,
  CHANGE_MODIFY = 1,  // add the value
  CHANGE_SET = 2,
};

struct symbol_list_node {
  const char *name;
  symbol_list_node *next;
};

struct redefinition_node {
  const char *old_name;
  const char *new_name;
  redefinition_node *next;
};

// One record per section name that an option named; "used" gathers the
// marks of every file copied.
struct section_option_record {
  const char *name;
  bool used;
  bool remove;
  bool copy;
  address_change_kind change_vma;
  uint32_t vma_value;
  address_change_kind change_lma;
  uint32_t lma_value;
  bool set_flags;
  uint32_t flags;
  section_option_record *next;
};

struct section_rename_node {
  const char *old_name;
  const char *new_name;
  long flags;  // -1: the section keeps its own flags
  section_rename_node *next;
};

struct added_section_node {
  const char *name;
  const char *file_name;
  uint32_t size;
  unsigned char *contents;
  tarn_section *output_section;
  added_section_node *next;
};

struct copy_options {
  strip_level strip = STRIP_UNDEF;
  discard_level discard = LOCALS_UNDEF;
  symbol_list_node *strip_symbols = nullptr;
  symbol_list_node *keep_symbols = nullptr;
  symbol_list_node *localize_symbols = nullptr;
  symbol_list_node *keepglobal_symbols = nullptr;
  symbol_list_node *weaken_symbols = nullptr;
  bool weaken_all = false;
  redefinition_node *redefinitions = nullptr;
  bool change_leading_char = false;
  bool remove_leading_char = false;
  const char *symbol_prefix = nullptr;
  section_option_record *section_records = nullptr;
  bool sections_removed = false;
  bool sections_copied = false;
  section_rename_node *section_renames = nullptr;
  const char *section_prefix = nullptr;
  const char *alloc_section_prefix = nullptr;
  added_section_node *added_sections = nullptr;
  uint32_t change_section_address = 0;
  bool set_start_set = false;
  uint32_t set_start = 0;
  uint32_t change_start = 0;
  bool gap_fill_set = false;
  unsigned char gap_fill = 0;
  bool pad_to_set = false;
  uint32_t pad_to = 0;
  int copy_byte = -1;
  int interleave = 4;
  int alt_machine_code = 0;
  bool convert_debugging = false;
  // Reading the debugging information stopped on what it found: the copy
  // completes without the conversion, and the program reports failure.
  bool debugging_failed = false;
  // The name of an archive's member that the output becomes while it is
  // written in the temporary directory; null when the output's own name is
  // the one. Converted debugging information names the output by it.
  const char *output_final_name = nullptr;
  // The name the output is known by when it is written under another (its
  // descriptor's file name, which messages and S-record headers give): the
  // file the user asked for, never the temporary file.
  const char *output_message_name = nullptr;
  bool preserve_dates = false;
  bool verbose = false;
  // 0, or 1 once anything failed while copying the current file.
  int status = 0;
};

extern copy_options recast;

// Option-state builders.
section_option_record *section_option_find(const char *name, bool create);
void symbol_list_add(const char *name, symbol_list_node **list);
void symbol_list_add_file(const char *file_name, symbol_list_node **list);
void redefinition_add(const char *old_name, const char *new_name);
// False when an earlier rename of the same section says the same: the list
// then keeps the earlier names, not these.
bool rename_list_add(const char *old_name, const char *new_name, long flags);
uint32_t parse_section_flag_words(const char *text);

// The bytes at copy_byte, copy_byte + interleave, ... moved to the front;
// the count kept.
uint32_t select_interleaved_bytes(unsigned char *bytes, uint32_t size, int copy_byte,
                                  int interleave);

void copy_object_file(tarn_descriptor *input, tarn_descriptor *output);
void copy_archive_file(tarn_descriptor *input, tarn_descriptor *output, const char *output_target);
void copy_file_by_format(const char *input_name, const char *output_name,
                         const char *input_target, const char *output_target);
