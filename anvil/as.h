// Process-wide settings of the assembler, written only while the command
// line is parsed and read by every module afterwards, and the driver's
// entry points.
#pragma once

#include <cstdint>
#include <cstdio>

struct tarn_descriptor;
struct tarn_section;
struct string_buffer;

// Values the assembler computes with are address-sized numbers of the
// 32-bit target held in the widest host type, so ".quad" data still fits.
using valueT = uint64_t;

// Listing option bits of "-a" (the listing reads them).
enum : int {
  LISTING_LISTING = 0x01,
  LISTING_SYMBOLS = 0x02,
  LISTING_NOFORM = 0x04,
  LISTING_HLL = 0x08,
  LISTING_NODEBUG = 0x10,
  LISTING_NOCOND = 0x20,
  LISTING_MACEXP = 0x40,
  LISTING_DEFAULT = LISTING_LISTING | LISTING_HLL | LISTING_SYMBOLS,
};

// Kinds of debugging output chosen with "--gstabs" and "--gdwarf2".
enum : int {
  DEBUG_UNSPECIFIED = 0,
  DEBUG_STABS = 2,
  DEBUG_DWARF2 = 5,
};

extern const char *output_file_name;
extern int listing_flags;
extern const char *listing_file_name;
extern int listing_lhs_width;
extern int listing_lhs_width_second;
extern int listing_cont_lines;
extern int listing_rhs_width;
extern int keep_locals;
extern int mri_mode;
extern unsigned char data_in_text;
extern int no_warnings;
extern int fatal_warnings;
extern unsigned char always_write_object;
extern unsigned char no_preprocessing;
extern int strip_local_absolute;
extern int traditional_format;
extern unsigned char print_statistics;
extern int debug_kind;

// "--defsym" entries, pushed at the head; the name points into the argument
// vector, cut at its "=".
struct defsym_entry {
  defsym_entry *next;
  const char *name;
  valueT value;
};
extern defsym_entry *defsym_list;

extern const char *program_name;

// The object being written; live from output_create to output_close.
extern tarn_descriptor *output_descriptor;

// The register and expression sections: internal, never written.
extern tarn_section *reg_section;
extern tarn_section *expr_section;

int anvil_main(int argc, char **argv);
void parse_assembler_options(int *argc, char ***argv);
void assemble_inputs(int argc, char **argv);
int macro_expression_value(const char *message, int index, string_buffer *buffer, int *value);
void output_create(const char *name);
void output_close(const char *name);
// The closed object takes its name (output_install) or is dropped
// (output_discard); an object written in place, to a device or a FIFO, stays.
void output_install(const char *name);
void output_discard();
void print_version_banner();
void print_usage(FILE *stream);
void print_run_statistics();
