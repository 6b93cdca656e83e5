// ELF core files: sections made from program headers, notes read into
// register pseudo-sections and process facts, and the note writer.
#ifndef TARN_ELF_CORE_H
#define TARN_ELF_CORE_H

#include <cstddef>
#include <cstdint>

#include "tarn/reader.h"

struct tarn_descriptor;
struct tarn_elf_program_header;
struct tarn_target_vector;

bool tarn_elf_section_from_program_header(tarn_descriptor *descriptor,
                                          tarn_elf_program_header *header, int index);
bool tarn_elf_make_section_from_program_header(tarn_descriptor *descriptor,
                                               tarn_elf_program_header *header, int index,
                                               const char *prefix);
bool _tarn_elf_core_read_notes(tarn_descriptor *descriptor, uint32_t offset, uint32_t size);

// For back ends' status and process note hooks.
bool _tarn_elf_core_make_pseudo_section(tarn_descriptor *descriptor, const char *name,
                                        uint32_t size, uint32_t file_position);
// The text at offset of the bytes, up to its NUL, the end of the bytes or
// maximum characters, copied into the descriptor's pool.
char *_tarn_elf_core_strndup(tarn_descriptor *descriptor, const tarn_reader &bytes, size_t offset,
                             size_t maximum);

const char *tarn_elf32_core_failing_command(tarn_descriptor *core);
int tarn_elf32_core_failing_signal(tarn_descriptor *core);
bool tarn_elf32_core_matches_executable(tarn_descriptor *core, tarn_descriptor *executable);

// The buffer is grown with realloc; on failure null is returned and the old
// buffer and its size are left as they were.
char *tarn_elf_write_note(tarn_descriptor *descriptor, char *buffer, int *size, const char *name,
                          int type, const void *bytes, int bytes_size);
char *tarn_elf_write_xfpregs_note(tarn_descriptor *descriptor, char *buffer, int *size,
                                  const void *bytes, int bytes_size);
char *tarn_elf_write_fpregs_note(tarn_descriptor *descriptor, char *buffer, int *size,
                                 const void *bytes, int bytes_size);

#endif
