// Fragments: runs of output bytes of one subsection. A frag is a fixed part
// whose bytes are known now, followed by an optional variable tail (padding,
// .org, .space with a later-known size, LEB128) settled by relaxation. The
// header and its bytes are allocated together from the frchain's stack: the
// open frag grows in place until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>

struct symbol;
struct listing_line;
struct object_stack;

// The numbers are stored in frags; type 0 marks the open frag.
enum frag_type : uint32_t {
  frag_open = 0,
  frag_fill = 1,
  frag_align = 2,
  frag_align_code = 3,
  frag_align_test = 4,
  frag_org = 5,
  frag_reserved = 6,
  frag_machine_dependent = 7,
  frag_space = 8,
  frag_leb128 = 9,
  frag_cfa = 10,
  frag_dwarf2_line = 11,
};

struct frag {
  uint32_t address;
  uint32_t last_address;
  int32_t fixed_size;
  int32_t variable_size;
  // Fill repeat count, alignment power, .org target offset or LEB128 size.
  int32_t offset;
  symbol *var_symbol;
  uint8_t *opcode;
  frag *next;
  const char *file;
  unsigned line;
  listing_line *listing;
  uint32_t flags;
  uint32_t type;
  // Maximum skip of an alignment, signedness of a LEB128, or the target's.
  uint32_t subtype;

  // The bytes follow the header directly.
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(this + 1); }
};

constexpr uint32_t FRAG_RELAX_MARKER = 0x1;

// Both are static fill frags at address 0; zero_frag is the frag of every
// absolute and undefined symbol.
extern frag zero_frag;
extern frag predefined_frag;

void frag_module_init();
frag *frag_header_new(object_stack *stack);
void frag_grow_room(size_t n);
void frag_new(int reserved);
uint8_t *frag_reserve(size_t n);
uint8_t *frag_close_variable(frag_type type, int max_chars, int variable_size, uint32_t subtype,
                             symbol *sym, int32_t offset, uint8_t *opcode);
uint8_t *frag_close_variant(frag_type type, int max_chars, int variable_size, uint32_t subtype,
                            symbol *sym, int32_t offset, uint8_t *opcode);
void frag_to_fixed_fill(frag *f);
void frag_align_byte(int power, int fill, int max_skip);
void frag_align_with_pattern(int power, const uint8_t *pattern, int length, int max_skip);
void frag_align_for_code(int power, int max_skip);
int32_t frag_current_offset_octets();
inline int32_t frag_current_offset() { return frag_current_offset_octets(); }
void frag_put_byte(int c);

// The bytes of the open frag so far (fixed part plus anything reserved).
size_t frag_bytes_so_far(const frag *f);
