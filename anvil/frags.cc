// Fragments. A frag's header and bytes come from its frchain's object stack:
// the header first, its bytes growing right after it. Only the open frag
// grows, and frag_grow_room makes sure the room is there before it does, so
// no finished byte ever moves.
#include "anvil/frags.h"

#include <cstring>

#include "anvil/input-file.h"
#include "anvil/messages.h"
#include "anvil/subsegs.h"
#include "util/intl.h"
#include "util/object-stack.h"

frag zero_frag;
frag predefined_frag;

namespace {

object_stack *current_stack() { return &current_frchain->stack; }

void record_position(frag *f) {
  const char *file;
  unsigned line;
  input_current_location(&file, &line);
  f->file = file;
  f->line = line;
}

uint8_t *next_free_byte() { return reinterpret_cast<uint8_t *>(current_stack()->next_free); }

// The absolute section has no storage at all; data meant for it goes to
// .text subsection 0 after the report.
void leave_absolute_section() {
  if (current_section != absolute_section) return;
  msg_error("%s", _("attempt to allocate data in absolute section"));
  subseg_switch(text_section, 0);
}

// Gives the current frag its variable part and starts the next frag;
// gives back p, where the variable part's bytes begin.
uint8_t *close_current_frag(uint8_t *p, frag_type type, int max_chars, int variable_size,
                            uint32_t subtype, symbol *sym, int32_t offset, uint8_t *opcode) {
  frag *f = current_frag;
  f->variable_size = variable_size;
  f->type = type;
  f->subtype = subtype;
  f->var_symbol = sym;
  f->offset = offset;
  f->opcode = opcode;
  record_position(f);
  frag_new(max_chars);
  return p;
}

}  // namespace

void frag_module_init() {
  zero_frag.type = frag_fill;
  predefined_frag.type = frag_fill;
}

frag *frag_header_new(object_stack *stack) {
  object_stack_finish(stack);
  // No padding after the header: the frag's bytes start right behind it.
  size_t saved_mask = stack->alignment_mask;
  stack->alignment_mask = 0;
  auto *f = static_cast<frag *>(object_stack_alloc(stack, sizeof(frag)));
  stack->alignment_mask = saved_mask;
  memset(f, 0, sizeof *f);
  return f;
}

size_t frag_bytes_so_far(const frag *f) {
  return static_cast<size_t>(next_free_byte() - f->bytes());
}

void frag_grow_room(size_t n) {
  object_stack *stack = current_stack();
  if (object_stack_room(stack) >= n) return;
  size_t saved_chunk_size = stack->chunk_size;
  // Big enough for the frag header and twice the request, so one big
  // emission gets a chunk of its own.
  if (n > (SIZE_MAX - sizeof(frag)) / 2) msg_fatal(_("can't extend frag %u chars"), static_cast<unsigned>(n));
  size_t enlarged = 2 * n + sizeof(frag);
  if (enlarged > stack->chunk_size) stack->chunk_size = enlarged;
  while (object_stack_room(stack) < n) {
    frag_to_fixed_fill(current_frag);
    frag_new(0);
    if (stack->chunk_size < n) break;
  }
  stack->chunk_size = saved_chunk_size;
  if (object_stack_room(stack) < n) msg_fatal(_("can't extend frag %u chars"), static_cast<unsigned>(n));
}

void frag_new(int reserved) {
  if (current_frchain->last_frag != current_frag) msg_assert_failed("frags", __LINE__, "frag_new");
  object_stack *stack = current_stack();
  frag *old = current_frag;
  old->fixed_size = static_cast<int32_t>(frag_bytes_so_far(old)) - reserved;
  if (old->type == frag_open) msg_assert_failed("frags", __LINE__, "frag_new");
  frag *f = frag_header_new(stack);
  record_position(f);
  old->next = f;
  current_frchain->last_frag = f;
  current_frag = f;
}

uint8_t *frag_reserve(size_t n) {
  leave_absolute_section();
  if (mri_common_symbol != nullptr) {
    msg_error("%s", _("attempt to allocate data in common section"));
    mri_common_symbol = nullptr;
  }
  frag_grow_room(n);
  uint8_t *p = next_free_byte();
  object_stack_reserve(current_stack(), n);
  return p;
}

uint8_t *frag_close_variable(frag_type type, int max_chars, int variable_size, uint32_t subtype,
                             symbol *sym, int32_t offset, uint8_t *opcode) {
  leave_absolute_section();
  frag_grow_room(static_cast<size_t>(max_chars));
  uint8_t *p = next_free_byte();
  object_stack_reserve(current_stack(), static_cast<size_t>(max_chars));
  return close_current_frag(p, type, max_chars, variable_size, subtype, sym, offset, opcode);
}

uint8_t *frag_close_variant(frag_type type, int max_chars, int variable_size, uint32_t subtype,
                            symbol *sym, int32_t offset, uint8_t *opcode) {
  return close_current_frag(next_free_byte(), type, max_chars, variable_size, subtype, sym, offset,
                            opcode);
}

void frag_to_fixed_fill(frag *f) {
  f->type = frag_fill;
  f->offset = 0;
  f->variable_size = 0;
}

void frag_align_byte(int power, int fill, int max_skip) {
  if (current_section == absolute_section) {
    uint32_t mask = (1u << power) - 1;
    uint32_t aligned = (static_cast<uint32_t>(absolute_location) + mask) & ~mask;
    uint32_t skipped = aligned - static_cast<uint32_t>(absolute_location);
    if (max_skip == 0 || skipped <= static_cast<uint32_t>(max_skip)) absolute_location = static_cast<int32_t>(aligned);
    return;
  }
  uint8_t *p = frag_close_variable(frag_align, 1, 1, static_cast<uint32_t>(max_skip), nullptr, power, nullptr);
  *p = static_cast<uint8_t>(fill);
}

void frag_align_with_pattern(int power, const uint8_t *pattern, int length, int max_skip) {
  uint8_t *p =
      frag_close_variable(frag_align, length, length, static_cast<uint32_t>(max_skip), nullptr, power, nullptr);
  memcpy(p, pattern, static_cast<size_t>(length));
}

void frag_align_for_code(int power, int max_skip) {
  // Room for the 4-byte no-op written when the frag is converted.
  uint8_t *p = frag_close_variable(frag_align_code, 4, 1, static_cast<uint32_t>(max_skip), nullptr, power, nullptr);
  *p = 0;
}

int32_t frag_current_offset_octets() {
  if (current_section == absolute_section) return absolute_location;
  return static_cast<int32_t>(frag_bytes_so_far(current_frag));
}

void frag_put_byte(int c) {
  leave_absolute_section();
  if (object_stack_room(current_stack()) < 2) {
    frag_to_fixed_fill(current_frag);
    frag_new(0);
  }
  object_stack_grow_byte(current_stack(), static_cast<char>(c));
}
