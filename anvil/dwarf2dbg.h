// DWARF 2 line information: rows from ".loc" directives or, with
// "--gdwarf2", from every instruction line, written as .debug_line (and in
// the assembler's own mode also .debug_info, .debug_abbrev and
// .debug_aranges for one compilation unit).
#pragma once

#include <cstdint>
#include <vector>

struct frag;

// The ".file" and ".loc" directives of the target's table.
void s_dwarf2_file(int);
void s_dwarf2_loc(int);

// After each instruction of `n` bytes.
void dwarf2_record_insn_line(int n);
// The per-line hook of the DWARF 2 kind: rows come from instructions.
void dwarf2_line_hook();

// The relaxation hooks of line-advance frags.
int dwarf2dbg_estimate_size(frag *f);
int dwarf2dbg_relax_size_change(frag *f);
void dwarf2dbg_convert_frag(frag *f);

void dwarf2_finish_sections();

// The line-program bytes that advance the line by `line_delta` and the
// address by `address_delta` bytes (`DWARF2_END_SEQUENCE` as line delta ends
// the sequence instead).
constexpr int DWARF2_END_SEQUENCE = 0x7fffffff;
std::vector<uint8_t> dwarf2_encode_advance(int line_delta, uint32_t address_delta);
int dwarf2_advance_size(int line_delta, uint32_t address_delta);
// The file-table index of `name`, entering it under `number` (0: found or
// added).
unsigned dwarf2_file_number(const char *name, unsigned number);

// Forgets rows, files and caches (a new run or test).
void dwarf2_reset();
