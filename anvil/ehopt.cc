// Call-frame advance optimisation. Compilers advance the location in
// .eh_frame and .debug_frame with DW_CFA_advance_loc4 and a difference of
// two labels; the watcher follows each record's layout value by value and
// rewrites the advance in the shortest form. Every form's operand is
// multiplied by the CIE's code alignment factor when read, so a shorter form
// stores the delta divided by the factor; a delta the factor does not divide
// (or a negative one) keeps the four-byte form the compiler wrote.
#include "anvil/ehopt.h"

#include <cstring>

#include "anvil/as.h"
#include "anvil/config/tc-ppc.h"
#include "anvil/expr.h"
#include "anvil/fix.h"
#include "anvil/frags.h"
#include "anvil/messages.h"
#include "anvil/subsegs.h"
#include "anvil/symbols.h"
#include "tarn/section.h"

namespace {

// Values offered to the watcher drive one state machine per section, from a record's length
// through its header to its call-frame instructions. An advance opcode has its place remembered,
// and the value after it decides the outcome: a constant delta is shrunk on the spot, a difference
// of symbols becomes a variable frag. That frag carries the alignment factor and current operand
// size in its subtype, which the relaxation hooks update until the convert hook writes the final
// bytes. Both routes choose the form through ehopt_advance_size.
constexpr uint8_t DW_CFA_advance_loc = 0x40;
constexpr uint8_t DW_CFA_advance_loc1 = 0x02;
constexpr uint8_t DW_CFA_advance_loc2 = 0x03;
constexpr uint8_t DW_CFA_advance_loc4 = 0x04;

// Phases run in numeric order through a record, except that the two augmentation phases are
// skipped without a "z" augmentation and the last two alternate with each advance. Giving up lasts
// until the record's end label is defined.
enum ehopt_phase {
  ehopt_idle = 0,
  ehopt_length_seen = 1,
  ehopt_cie_pointer_seen = 2,
  ehopt_initial_location_seen = 3,
  ehopt_augmentation_length = 4,
  ehopt_augmentation_data = 5,
  ehopt_waiting_for_advance = 6,
  ehopt_advance_seen = 7,
  ehopt_given_up = 8,
};

// A code_alignment of 0 means the factor is unknown, which makes ehopt_advance_size answer 4 for
// every delta.
struct cie_info {
  uint32_t code_alignment;
  bool z_augmentation;
};

// The cie part is read once and serves all later records of the section. opcode_frag and
// opcode_offset mean something only in ehopt_advance_seen.
struct ehopt_state {
  ehopt_phase state;
  bool cie_read;
  cie_info cie;
  symbol *end_symbol;
  frag *opcode_frag;
  int32_t opcode_offset;
  uint32_t augmentation_left;
  int augmentation_shift;
};

// Separate states let a source switch between the two sections in mid-record without either losing
// its place.
ehopt_state eh_frame_state;
ehopt_state debug_frame_state;

// The section's bytes as the watcher sees them so far: the fixed parts of
// its first frchain's frags, the open frag up to its last byte.
class section_reader {
 public:
  explicit section_reader(frchain *chain) : chain_(chain), frag_(chain->first_frag) {}

  bool get_byte(uint8_t *byte) {
    // A loop, not a single test, because several frags in a row may have no fixed bytes.
    while (frag_ != nullptr && position_ >= frag_size(frag_)) {
      frag_ = frag_->next;
      position_ = 0;
    }
    if (frag_ == nullptr) return false;
    *byte = frag_->bytes()[position_++];
    return true;
  }

  bool skip(int n) {
    uint8_t byte;
    for (int i = 0; i < n; ++i)
      if (!get_byte(&byte)) return false;
    return true;
  }

  bool get_u32(uint32_t *value) {
    uint8_t b[4];
    for (uint8_t &byte : b)
      if (!get_byte(&byte)) return false;
    *value = target_big_endian ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                               : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
    return true;
  }

  // The size of the fix-up that starts at the next byte, 4 when none does.
  int fix_size_here() {
    // Steps over used-up frags as get_byte does; otherwise a fix-up at offset 0 of the next frag
    // would not match.
    while (frag_ != nullptr && position_ >= frag_size(frag_)) {
      frag_ = frag_->next;
      position_ = 0;
    }
    // Once the frchains are joined the fix-ups are looked up on the section's list instead of the
    // chain's own.
    fix *first = frchains_joined ? section_info_of(chain_->section)->first_fix : chain_->first_fix;
    for (fix *f = first; f != nullptr; f = f->next)
      if (f->frag_of == frag_ && f->where == position_) return f->fx_size;
    return 4;
  }

 private:
  // The last frag is still being filled, so its size is measured up to the stack's next free byte
  // instead of taken from fixed_size.
  int32_t frag_size(const frag *f) const {
    if (f == chain_->last_frag)
      return static_cast<int32_t>(reinterpret_cast<const uint8_t *>(chain_->stack.next_free) - f->bytes());
    return f->fixed_size;
  }

  frchain *chain_;
  frag *frag_;
  int32_t position_ = 0;
};

// The CIE that starts the current section.
bool ehopt_read_cie(cie_info *info, bool debug_frame) {
  section_info *section = section_info_of(current_section);
  if (section == nullptr || section->first_frchain == nullptr) return false;
  section_reader reader(section->first_frchain);
  uint32_t id;
  if (!reader.skip(4) || !reader.get_u32(&id)) return false;
  // A CIE is marked by an id of all ones in .debug_frame and by 0 in .eh_frame.
  if (id != (debug_frame ? 0xffffffffu : 0)) return false;
  uint8_t version;
  if (!reader.get_byte(&version) || version != 1) return false;

  char augmentation[10] = {};
  size_t length = 0;
  for (;;) {
    uint8_t c;
    if (!reader.get_byte(&c)) return false;
    if (c == 0) break;
    // Characters past the ninth are read but not kept, so the array stays terminated and the
    // reader still reaches the factor.
    if (length < sizeof augmentation - 1) augmentation[length++] = static_cast<char>(c);
  }
  // The "eh" augmentation puts an address-sized value before the factor. Its width comes from its
  // fix-up, since the bytes alone don't show it.
  if (strcmp(augmentation, "eh") == 0) {
    if (!reader.skip(reader.fix_size_here())) return false;
  } else if (augmentation[0] != '\0' && augmentation[0] != 'z') {
    return false;
  }

  uint8_t factor;
  if (!reader.get_byte(&factor)) return false;
  // A factor of more than one LEB128 byte is not followed.
  info->code_alignment = (factor & 0x80) == 0 ? factor : 0;
  info->z_augmentation = augmentation[0] == 'z';
  return true;
}

bool is_constant(const expression *e) { return e->op == op_constant; }

// The advance operand an `ehopt_advance_size` of 1 or 2 stores.
uint32_t advance_operand(int32_t delta, uint32_t code_alignment) {
  // Needs a non-zero factor that divides a non-negative delta, which a size of 0, 1 or 2
  // guarantees.
  return static_cast<uint32_t>(delta) / code_alignment;
}

// The advance that follows the opcode byte, known at once.
int shrink_known_advance(ehopt_state *state, expression *e, int *size) {
  int32_t delta = e->number;
  uint32_t ca = state->cie.code_alignment;
  // The opcode byte was already emitted as DW_CFA_advance_loc4, so it is patched in place. With a
  // factor of 4, a delta of 16 is 4 units: the opcode becomes 0x44 and the return of 1 drops the
  // operand.
  uint8_t *opcode = state->opcode_frag->bytes() + state->opcode_offset;
  switch (ehopt_advance_size(delta, ca)) {
    case 0: *opcode = static_cast<uint8_t>(DW_CFA_advance_loc | advance_operand(delta, ca)); return 1;
    case 1:
      *opcode = DW_CFA_advance_loc1;
      e->number = static_cast<int32_t>(advance_operand(delta, ca));
      *size = 1;
      return 0;
    case 2:
      *opcode = DW_CFA_advance_loc2;
      e->number = static_cast<int32_t>(advance_operand(delta, ca));
      *size = 2;
      return 0;
    default: return 0;
  }
}

// The advance that only relaxation can size: the opcode's frag keeps the
// opcode byte, a variable frag the four bytes the operand may need.
int defer_advance(ehopt_state *state, expression *e) {
  symbol *difference = expr_make_symbol(e);
  // The low three bits hold the operand size, starting at 4, and the rest the factor: a factor of
  // 4 gives 4 << 3 | 4 = 36.
  uint32_t subtype = state->cie.code_alignment << 3 | 4;
  frag_close_variable(frag_cfa, 4, 0, subtype, difference, state->opcode_offset,
                      state->opcode_frag->bytes() + state->opcode_offset);
  return 1;
}

int watch(ehopt_state *state, expression *e, int *size, bool debug_frame) {
  // Tested before the switch, so the value that follows a finished record can itself be taken as
  // the next record's length.
  if (state->state != ehopt_idle && state->end_symbol != nullptr && S_IS_DEFINED(state->end_symbol))
    state->state = ehopt_idle;

  switch (state->state) {
    case ehopt_idle:
      // Only a length written with a still undefined end label opens a record, as that label later
      // tells where the record ends.
      if (*size == 4 && (e->op == op_symbol || e->op == op_subtract) && e->add_symbol != nullptr &&
          !S_IS_DEFINED(e->add_symbol)) {
        state->end_symbol = e->add_symbol;
        state->state = ehopt_length_seen;
      }
      return 0;
    case ehopt_length_seen: state->state = ehopt_cie_pointer_seen; return 0;
    case ehopt_cie_pointer_seen: state->state = ehopt_initial_location_seen; return 0;
    case ehopt_initial_location_seen:
      // The value at hand is the address range, which needs no check. The CIE is read this late
      // because an FDE's CIE has been emitted by now.
      if (!state->cie_read) {
        if (!ehopt_read_cie(&state->cie, debug_frame)) {
          state->state = ehopt_given_up;
          return 0;
        }
        state->cie_read = true;
      }
      if (state->cie.z_augmentation) {
        state->augmentation_left = 0;
        state->augmentation_shift = 0;
        state->state = ehopt_augmentation_length;
      } else {
        state->state = ehopt_waiting_for_advance;
      }
      return 0;
    case ehopt_augmentation_length:
      if (*size == -1 && is_constant(e)) {
        state->augmentation_left = static_cast<uint32_t>(e->number);
        state->state = ehopt_augmentation_data;
      } else if (*size == 1 && is_constant(e)) {
        // The length may also come as single LEB128 bytes, seven bits each, low group first: 0x84
        // then 0x01 gives 4 + 128 = 132. Groups from bit 32 up are dropped, as shifting that far
        // is undefined.
        if (state->augmentation_shift < 32)
          state->augmentation_left |= (static_cast<uint32_t>(e->number) & 0x7f) << state->augmentation_shift;
        state->augmentation_shift += 7;
        if ((e->number & 0x80) == 0) state->state = ehopt_augmentation_data;
      } else {
        state->state = ehopt_given_up;
      }
      // An empty augmentation must be passed over here, or the first instruction would be counted
      // as its data.
      if (state->state == ehopt_augmentation_data && state->augmentation_left == 0)
        state->state = ehopt_waiting_for_advance;
      return 0;
    case ehopt_augmentation_data:
      // A LEB128 value has no known size here, and one that overruns the augmentation means the
      // layout was misread.
      if (*size < 0 || static_cast<uint32_t>(*size) > state->augmentation_left) {
        state->state = ehopt_given_up;
      } else {
        state->augmentation_left -= static_cast<uint32_t>(*size);
        if (state->augmentation_left == 0) state->state = ehopt_waiting_for_advance;
      }
      return 0;
    case ehopt_waiting_for_advance:
      if (*size == 1 && is_constant(e) && e->number == DW_CFA_advance_loc4) {
        // The opcode is not stored yet. Making room first ensures that the frag and offset noted
        // next are where the byte will land.
        frag_grow_room(1);
        state->opcode_frag = current_frag;
        state->opcode_offset = frag_current_offset();
        state->state = ehopt_advance_seen;
      }
      return 0;
    case ehopt_advance_seen:
      state->state = ehopt_waiting_for_advance;
      if (*size != 4) return 0;
      if (is_constant(e)) return shrink_known_advance(state, e, size);
      if (e->op == op_subtract) return defer_advance(state, e);
      return 0;
    case ehopt_given_up: return 0;
  }
  return 0;
}

void assert_advance(bool condition, int line) {
  if (!condition) msg_assert_failed("ehopt", line, "eh_frame_convert_frag");
}

}  // namespace

// The zero test must come first, as it guards the division. With a factor of 4, a delta of 252 is
// 63 units and fits the opcode, 256 takes one byte, 1024 two, 262144 four, and 6 stays at four
// because it does not divide.
int ehopt_advance_size(int32_t delta, uint32_t code_alignment) {
  if (code_alignment == 0 || delta < 0 || static_cast<uint32_t>(delta) % code_alignment != 0) return 4;
  uint32_t units = static_cast<uint32_t>(delta) / code_alignment;
  if (units <= 0x3f) return 0;
  if (units <= 0xff) return 1;
  if (units <= 0xffff) return 2;
  return 4;
}

int ehopt_watch_expression(expression *e, int *size) {
  if (traditional_format || current_section == nullptr || current_section->name == nullptr) return 0;
  if (strcmp(current_section->name, ".eh_frame") == 0) return watch(&eh_frame_state, e, size, false);
  if (strcmp(current_section->name, ".debug_frame") == 0) return watch(&debug_frame_state, e, size, true);
  return 0;
}

int ehopt_estimate_advance(frag *f) {
  int32_t delta = static_cast<int32_t>(resolve_symbol_value(f->var_symbol));
  int size = ehopt_advance_size(delta, f->subtype >> 3);
  // Replaces only the size bits; the factor must survive for the next pass and for the final
  // conversion.
  f->subtype = (f->subtype & ~7u) | static_cast<uint32_t>(size);
  return size;
}

int ehopt_relax_advance(frag *f) {
  // Must be read before the estimate overwrites it. The result is negative when the operand
  // shrinks, for example 1 - 4 = -3.
  int previous = static_cast<int>(f->subtype & 7);
  return ehopt_estimate_advance(f) - previous;
}

void eh_frame_convert_frag(frag *f) {
  int32_t delta = static_cast<int32_t>(resolve_symbol_value(f->var_symbol));
  uint32_t ca = f->subtype >> 3;
  int size = ehopt_advance_size(delta, ca);
  // The operand goes right after the fixed part, while the opcode lies before it and is reached
  // through f->opcode.
  uint8_t *operand = f->bytes() + f->fixed_size;
  switch (size) {
    case 0:
      assert_advance(ca > 0 && static_cast<uint32_t>(delta) % ca == 0 && advance_operand(delta, ca) <= 0x3f, __LINE__);
      *f->opcode = static_cast<uint8_t>(DW_CFA_advance_loc | advance_operand(delta, ca));
      break;
    case 1:
      assert_advance(advance_operand(delta, ca) < 0x100, __LINE__);
      *f->opcode = DW_CFA_advance_loc1;
      *operand = static_cast<uint8_t>(advance_operand(delta, ca));
      break;
    case 2:
      assert_advance(advance_operand(delta, ca) <= 0xffff, __LINE__);
      *f->opcode = DW_CFA_advance_loc2;
      md_store_number(reinterpret_cast<char *>(operand), advance_operand(delta, ca), 2);
      break;
    // The long form keeps its opcode and stores the delta as it is, not divided by the factor.
    default: md_store_number(reinterpret_cast<char *>(operand), static_cast<uint32_t>(delta), 4); break;
  }
  // The operand joins the fixed bytes and the frag becomes a plain fill with no variable part; for
  // size 0 nothing is added.
  f->fixed_size += size;
  f->type = frag_fill;
  f->subtype = 0;
  f->offset = 0;
  f->variable_size = 0;
}

// Also drops the pointers to symbols and frags of the finished run; the zero value of the state is
// ehopt_idle.
void ehopt_reset() { eh_frame_state = {}; debug_frame_state = {}; }
