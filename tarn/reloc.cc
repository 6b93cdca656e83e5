// The generic relocation engine: the overflow test, applying relocations
// for final and relocatable links and for the format relocators, the names
// of the relocation codes and the default howto lookup.

#include "tarn/reloc.h"

#include <libintl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/syms.h"
#include "tarn/targets.h"
#include "util/intl.h"

namespace {

// Indexed directly by the code in tarn_reloc_code_name, so the entries must stay in the order of
// the enumeration, including the first one and the two that follow the list.
constexpr const char *reloc_code_names[TARN_RELOC_CODE_COUNT] = {
    "@@uninitialized@@",
#define TARN_RELOC_NAME(suffix) "TARN_RELOC_" #suffix,
    TARN_RELOC_CODE_LIST(TARN_RELOC_NAME)
#undef TARN_RELOC_NAME
    "TARN_RELOC_RESERVED_786",
    "@@overflow: TARN_RELOC_UNUSED@@",
};

// What a 32-bit target without a table entry of its own gets for a
// constructor-table word.
constexpr tarn_reloc_howto generic_32bit_howto = {
    .type = 0,
    .rightshift = 0,
    .size = TARN_RELOC_SIZE_4,
    .bitsize = 32,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = TARN_OVERFLOW_BITFIELD,
    .special_function = nullptr,
    .name = "VRT32",
    .partial_inplace = false,
    .src_mask = 0xffffffff,
    .dst_mask = 0xffffffff,
    .pcrel_offset = true,
};

// The low w bits set, as a 32-bit word (all of them from 32 bits on).
constexpr uint32_t ones(unsigned w) { return w >= 32 ? 0xffffffff : (uint32_t{1} << w) - 1; }

// Shifts that stay defined for any count a howto may hold.
constexpr uint32_t shift_right(uint32_t value, unsigned count) {
  return count >= 32 ? 0 : value >> count;
}
constexpr uint32_t shift_left(uint32_t value, unsigned count) {
  return count >= 32 ? 0 : value << count;
}

// Bytes a field of this size code occupies; 0 for codes without a width,
// which the appliers then refuse as unsupported.
unsigned field_bytes(int size) {
  switch (size) {
    case TARN_RELOC_SIZE_1: return 1;
    case TARN_RELOC_SIZE_2:
    case TARN_RELOC_SIZE_2_NEGATED: return 2;
    case TARN_RELOC_SIZE_4:
    case TARN_RELOC_SIZE_4_NEGATED: return 4;
    case TARN_RELOC_SIZE_8: return 8;
    case TARN_RELOC_SIZE_16: return 16;
    default: return 0;
  }
}

// Such a relocation occupies no bytes for the range check, which lets it stand exactly at the end
// of a section.
bool writes_no_bits(const tarn_reloc_howto *howto) {
  return howto->size == TARN_RELOC_SIZE_NONE || howto->dst_mask == 0;
}

// A common symbol contributes 0 whatever its value field holds; its address then comes from the
// section's output placement and the addend.
uint32_t symbol_value_or_zero(const tarn_symbol *symbol) {
  return tarn_is_common_section(symbol->section) ? 0 : symbol->value;
}

uint32_t output_address_of(const tarn_section *section) {
  return section->output_section != nullptr ? section->output_section->vma : 0;
}

// The old field contents merged with the value under the howto's masks.
uint32_t merge_field(const tarn_reloc_howto *howto, uint32_t x, uint32_t value) {
  // Only bits in dst_mask change, and a carry out of them is dropped. With both masks 0xffff, x =
  // 0x12340004 and value = 0x10 the result is 0x12340014; a low half of 0xffff plus 1 becomes 0
  // and leaves 0x1234 alone.
  return (((x & howto->src_mask) + value) & howto->dst_mask) | (x & ~howto->dst_mask);
}

// Applies an already shifted value to a 1-, 2- or 4-byte field in the
// target's data byte order; a negated size code subtracts it.
tarn_reloc_status apply_to_field(const tarn_reloc_howto *howto, const tarn_target_vector *target,
                                 uint8_t *location, uint32_t value) {
  switch (howto->size) {
    case TARN_RELOC_SIZE_1:
      *location = static_cast<uint8_t>(merge_field(howto, *location, value));
      return TARN_RSTAT_OK;
    case TARN_RELOC_SIZE_2:
    case TARN_RELOC_SIZE_2_NEGATED: {
      // Adding the two's complement subtracts modulo 2^32: a value of 4 becomes 0xfffffffc, so a
      // field of 0x10 ends up as 0x0c.
      uint32_t v = howto->size < 0 ? 0 - value : value;
      target->put16(static_cast<uint16_t>(merge_field(howto, target->get16(location), v)),
                    location);
      return TARN_RSTAT_OK;
    }
    case TARN_RELOC_SIZE_4:
    case TARN_RELOC_SIZE_4_NEGATED: {
      uint32_t v = howto->size < 0 ? 0 - value : value;
      target->put32(merge_field(howto, target->get32(location), v), location);
      return TARN_RSTAT_OK;
    }
    case TARN_RELOC_SIZE_NONE:
      return TARN_RSTAT_OK;
    default:
      return TARN_RSTAT_NOT_SUPPORTED;
  }
}

// COFF keeps a partial-in-place addend in the contents only; the Intel
// COFF variants keep it in the entry like everybody else.
bool addend_lives_in_contents(const tarn_descriptor *output) {
  const tarn_target_vector *target = output->target;
  return target->flavour == TARN_FLAVOUR_COFF &&
         std::string_view(target->name) != "coff-Intel-little" &&
         std::string_view(target->name) != "coff-Intel-big";
}

}  // namespace

const char *tarn_reloc_code_name(int code) {
  if (code < 0 || code >= TARN_RELOC_CODE_COUNT) return nullptr;
  return reloc_code_names[code];
}

// Gives the number of bytes to allocate for the pointer array that tarn_load_section_relocs fills,
// or -1 with an error for a descriptor that is not an object file. Callers must test for a
// negative result before allocating.
long tarn_reloc_buffer_size(tarn_descriptor *descriptor, tarn_section *section) {
  if (descriptor->format != TARN_FORMAT_OBJECT) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  return descriptor->target->reloc_upper_bound(descriptor, section);
}

// The array needs the room that tarn_reloc_buffer_size reported. The result is the number of
// entries, negative on failure.
long tarn_load_section_relocs(tarn_descriptor *descriptor, tarn_section *section,
                              tarn_reloc_entry **array, tarn_symbol **symbols) {
  if (descriptor->format != TARN_FORMAT_OBJECT) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  return descriptor->target->canonicalize_reloc(descriptor, section, array, symbols);
}

// Stores the pointer and does not copy the array, so the array must stay alive as long as the
// section's output relocations are in use.
void tarn_set_section_relocs(tarn_descriptor *, tarn_section *section, tarn_reloc_entry **array,
                             unsigned count) {
  section->output_relocations = array;
  section->reloc_count = count;
}

unsigned tarn_get_reloc_size(const tarn_reloc_howto *howto) {
  switch (howto->size) {
    case TARN_RELOC_SIZE_1: return 1;
    case TARN_RELOC_SIZE_2: return 2;
    case TARN_RELOC_SIZE_4:
    case TARN_RELOC_SIZE_4_NEGATED: return 4;
    case TARN_RELOC_SIZE_NONE: return 0;
    case TARN_RELOC_SIZE_8: return 8;
    case TARN_RELOC_SIZE_16: return 16;
    default: TARN_FATAL();
  }
}

// The whole field must lie inside the section: checking only its start
// would let a relocation at the last byte write past the contents.
bool _tarn_reloc_field_fits(const tarn_reloc_howto *howto, uint32_t address, unsigned octets,
                            uint32_t size) {
  // The product is taken in 64 bits so that a huge address cannot wrap into range: 0xffffffff plus
  // a 4-byte field is 0x100000003 and fails, where 32-bit arithmetic would give 3.
  uint64_t start = uint64_t{address} * octets;
  uint64_t bytes = writes_no_bits(howto) ? 0 : field_bytes(howto->size);
  return start + bytes <= size;
}

// Judges whether value, once shifted right, fits a field of bitsize bits. It looks at the value
// alone and knows nothing of an addend already in the field; _tarn_relocate_contents makes that
// combined check itself.
tarn_reloc_status tarn_check_overflow(tarn_overflow_mode how, unsigned bitsize,
                                      unsigned rightshift, unsigned address_bits,
                                      uint32_t value) {
  uint32_t fieldmask = ones(bitsize);
  // Bits above the address width are ignored, so that a value that wrapped around at that width
  // still passes. The field's own bits are added for fields wider than an address.
  uint32_t addrmask = ones(address_bits) | fieldmask;
  bool overflow = false;
  switch (how) {
    case TARN_OVERFLOW_NONE:
      break;
    case TARN_OVERFLOW_SIGNED: {
      uint32_t a = shift_right(value & addrmask, rightshift);
      uint32_t signmask = ~(fieldmask >> 1);
      uint32_t s = a & signmask;
      // The bits from the sign bit up must be all clear or all set. For 16 bits 0x7fff passes,
      // 0x8000 fails and 0xffff8000 passes. The comparison mask is shifted too, because the shift
      // brings in zeros: -4 shifted by 2 is 0x3fffffff, whose upper bits must match those of
      // 0x3fffffff and not of 0xffffffff.
      overflow = s != 0 && s != (shift_right(addrmask, rightshift) & signmask);
      break;
    }
    case TARN_OVERFLOW_UNSIGNED: {
      uint32_t a = shift_right(value & addrmask, rightshift);
      // For an 8-bit field 0xff passes, while 0x1ff leaves 0x100 above the field and fails.
      overflow = (a & ~fieldmask) != 0;
      break;
    }
    case TARN_OVERFLOW_BITFIELD: {
      // Either a signed or an unsigned reading of the field may hold it.
      uint32_t a = shift_right(value, rightshift);
      uint32_t s = a & ~fieldmask;
      // Only the bits above the field are compared, so an 8-bit field takes -256 to 255:
      // 0xffffff00 passes, 0x100 and 0xfffffeff do not.
      overflow = s != 0 && s != (shift_right(0xffffffff, rightshift) & ~fieldmask);
      break;
    }
    default:
      TARN_FATAL();
  }
  return overflow ? TARN_RSTAT_OVERFLOW : TARN_RSTAT_OK;
}

namespace {

// A relocation whose type the format could not describe on reading: nothing
// is known of its field, so it is reported instead of applied.
tarn_reloc_status refuse_undescribed(const char **message) {
  if (message != nullptr) *message = dgettext("tarn", "unsupported relocation type");
  return TARN_RSTAT_DANGEROUS;
}

}  // namespace

// Serves two kinds of link. With a null output it resolves the symbol to its final address and
// patches data; with an output it moves the entry to its place in the output section and touches
// data only for partial-in-place howtos. The entry is modified in both cases, so it must not be
// passed through twice.
tarn_reloc_status tarn_perform_relocation(tarn_descriptor *input, tarn_reloc_entry *entry,
                                          uint8_t *data, tarn_section *input_section,
                                          tarn_descriptor *output, const char **message) {
  const tarn_reloc_howto *howto = entry->howto;
  if (howto == nullptr) return refuse_undescribed(message);
  unsigned octets = tarn_octets_per_unit(input);
  // The field stays where the entry pointed before a relocatable link
  // moves the entry into its output section.
  uint64_t field_offset = uint64_t{entry->address} * octets;
  tarn_symbol *symbol = *entry->symbol_ref;

  // An absolute symbol does not move in a relocatable link, so only the entry's address changes
  // and its addend and the contents stay as they are.
  if (tarn_is_absolute_section(symbol->section) && output != nullptr) {
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }

  tarn_reloc_status flag = TARN_RSTAT_OK;
  // The undefined status is remembered, not returned: the field is still filled in, with the
  // symbol counted at its value. A weak symbol may stay undefined, and a relocatable link leaves
  // the matter to a later one.
  if (tarn_is_undefined_section(symbol->section) && (symbol->flags & TARN_SYM_WEAK) == 0 &&
      output == nullptr)
    flag = TARN_RSTAT_UNDEFINED;

  // The format's own function goes first and may finish the job; only TARN_RSTAT_CONTINUE hands
  // the entry to the generic steps. It runs ahead of the range check, which covers just the
  // generic path.
  if (howto->special_function != nullptr) {
    tarn_reloc_status status =
        howto->special_function(input, entry, symbol, data, input_section, output, message);
    if (status != TARN_RSTAT_CONTINUE) return status;
  }

  if (!_tarn_reloc_field_fits(howto, entry->address, octets, input_section->cooked_size))
    return TARN_RSTAT_OUT_OF_RANGE;

  // In a final link the target is value + output vma + output offset + addend: 0x10 + 0x1000 +
  // 0x200 + 4 = 0x1214. A relocatable link leaves out the vma unless the howto is
  // partial-in-place.
  uint32_t relocation = symbol_value_or_zero(symbol);
  if ((output == nullptr || howto->partial_inplace) && symbol->section->output_section != nullptr)
    relocation += symbol->section->output_section->vma;
  relocation += symbol->section->output_offset;
  relocation += entry->addend;

  if (howto->pc_relative) {
    // Turns the address into a distance from the field. If the input section lands at 0x1040 and
    // the entry is at 8, then 0x1214 becomes 0x1214 - 0x1040 - 8 = 0x1cc. This must come before
    // the entry's address is moved below.
    relocation -= output_address_of(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= entry->address;
  }

  if (output == nullptr) {
    entry->addend = 0;
  } else {
    entry->address += input_section->output_offset;
    // The entry carries the whole value here, so the contents need no patching and no overflow
    // test applies yet.
    if (!howto->partial_inplace) {
      entry->addend = relocation;
      return flag;
    }
    if (addend_lives_in_contents(output)) {
      // The contents already hold the addend, and the merge below adds to them; leaving it in the
      // value would count it twice.
      relocation -= entry->addend;
      entry->addend = 0;
    } else {
      entry->addend = relocation;
    }
  }

  // An undefined symbol skips this test, so its status is not replaced by an overflow computed
  // from a placeholder address.
  if (howto->complain_on_overflow != TARN_OVERFLOW_NONE && flag == TARN_RSTAT_OK)
    flag = tarn_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                               tarn_address_bits(input), relocation);

  // Drops the low bits the field does not store and moves the rest into position: with both shifts
  // 2, 0x1237 becomes 0x1234. Stray high bits are removed later by dst_mask.
  relocation = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  if (howto->size == TARN_RELOC_SIZE_8) TARN_FATAL();
  // A field that receives no bits may stand at the very end of the
  // section, so it is not even read.
  if (howto->dst_mask == 0) return flag;
  tarn_reloc_status applied = apply_to_field(howto, input->target, data + field_offset, relocation);
  // An unsupported field size takes precedence over an overflow or undefined status found earlier.
  return applied == TARN_RSTAT_OK ? flag : applied;
}

// Prepares a new entry for relocatable output, where the caller may hold only part of the section:
// data_start points at the byte that lies data_start_offset bytes into it. Undefined symbols are
// not reported, as output is still to be linked.
tarn_reloc_status tarn_install_relocation(tarn_descriptor *output, tarn_reloc_entry *entry,
                                          uint8_t *data_start, uint32_t data_start_offset,
                                          tarn_section *input_section, const char **message) {
  const tarn_reloc_howto *howto = entry->howto;
  if (howto == nullptr) return refuse_undescribed(message);
  unsigned octets = tarn_octets_per_unit(output);
  tarn_symbol *symbol = *entry->symbol_ref;

  if (tarn_is_absolute_section(symbol->section)) {
    entry->address += input_section->output_offset;
    return TARN_RSTAT_OK;
  }

  if (howto->special_function != nullptr) {
    // The function gets a pointer to where the section would start, so that it can index by the
    // entry's address as it does under tarn_perform_relocation.
    tarn_reloc_status status =
        howto->special_function(output, entry, symbol, data_start - data_start_offset,
                                input_section, output, message);
    if (status != TARN_RSTAT_CONTINUE) return status;
  }

  if (!_tarn_reloc_field_fits(howto, entry->address, octets, input_section->cooked_size))
    return TARN_RSTAT_OUT_OF_RANGE;
  // Rebases the field onto the caller's piece: address 0x104 with a piece starting at 0x100 gives
  // data_start + 4. The difference is computed in signed 64-bit arithmetic.
  uint8_t *location =
      data_start + (static_cast<int64_t>(uint64_t{entry->address} * octets) - data_start_offset);

  uint32_t relocation = symbol_value_or_zero(symbol);
  if (howto->partial_inplace && symbol->section->output_section != nullptr)
    relocation += symbol->section->output_section->vma;
  relocation += symbol->section->output_offset;
  relocation += entry->addend;

  if (howto->pc_relative) {
    relocation -= output_address_of(input_section) + input_section->output_offset;
    // The field's own address is taken off only when the value goes into the contents; otherwise
    // the entry's addend is left without it.
    if (howto->pcrel_offset && howto->partial_inplace) relocation -= entry->address;
  }

  entry->address += input_section->output_offset;
  if (!howto->partial_inplace) {
    entry->addend = relocation;
    return TARN_RSTAT_OK;
  }
  if (addend_lives_in_contents(output)) {
    relocation -= entry->addend;
    entry->addend = 0;
  } else {
    entry->addend = relocation;
  }

  tarn_reloc_status flag = TARN_RSTAT_OK;
  if (howto->complain_on_overflow != TARN_OVERFLOW_NONE)
    flag = tarn_check_overflow(howto->complain_on_overflow, howto->bitsize, howto->rightshift,
                               tarn_address_bits(output), relocation);

  relocation = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  if (howto->dst_mask == 0) return flag;
  const tarn_target_vector *target = output->target;
  switch (howto->size) {
    // The shared helper stops at 4 bytes, so the 8-byte merge is done here in 64 bits. The
    // relocation itself is a 32-bit value and is zero-extended.
    case TARN_RELOC_SIZE_8: {
      uint64_t x = target->get64(location);
      uint64_t dst = howto->dst_mask;
      target->put64((((x & howto->src_mask) + relocation) & dst) | (x & ~dst), location);
      return flag;
    }
    case TARN_RELOC_SIZE_2_NEGATED:
      return TARN_RSTAT_NOT_SUPPORTED;
    default: {
      tarn_reloc_status applied = apply_to_field(howto, target, location, relocation);
      return applied == TARN_RSTAT_OK ? flag : applied;
    }
  }
}

// For linkers that have worked out the symbol's address themselves and pass it as value. The
// address is a plain byte offset into contents, checked against raw_size, and no relocation entry
// is involved or changed.
tarn_reloc_status _tarn_apply_final_relocation(const tarn_reloc_howto *howto,
                                               tarn_descriptor *input,
                                               tarn_section *input_section, uint8_t *contents,
                                               uint32_t address, uint32_t value,
                                               uint32_t addend) {
  if (!_tarn_reloc_field_fits(howto, address, 1, input_section->raw_size))
    return TARN_RSTAT_OUT_OF_RANGE;
  uint32_t relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= output_address_of(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) relocation -= address;
  }
  return _tarn_relocate_contents(howto, input, relocation, contents + address);
}

tarn_reloc_status _tarn_relocate_contents(const tarn_reloc_howto *howto,
                                          tarn_descriptor *descriptor, uint32_t relocation,
                                          uint8_t *location) {
  // Negated before the overflow test, so that the test judges the number that is really added to
  // the field.
  if (howto->size < 0) relocation = 0 - relocation;

  // A field that receives no bits may stand at the very end of the
  // section, so it is neither read nor written.
  const tarn_target_vector *target = descriptor->target;
  bool touched = howto->dst_mask != 0;
  uint32_t x = 0;
  switch (tarn_get_reloc_size(howto)) {
    case 1: if (touched) x = *location; break;
    case 2: if (touched) x = target->get16(location); break;
    case 4: if (touched) x = target->get32(location); break;
    default: TARN_FATAL();
  }

  bool overflow = false;
  if (howto->complain_on_overflow != TARN_OVERFLOW_NONE) {
    uint32_t fieldmask = ones(howto->bitsize);
    uint32_t addrmask = ones(tarn_address_bits(descriptor)) | fieldmask;
    uint32_t b = x & howto->src_mask;
    // The top bit of the source mask: an in-place addend is signed.
    uint32_t signbit = (~howto->src_mask >> 1) & howto->src_mask;
    uint32_t rightshift = howto->rightshift;
    uint32_t bitpos = howto->bitpos;
    switch (howto->complain_on_overflow) {
      case TARN_OVERFLOW_SIGNED: {
        uint32_t a = shift_right(relocation & addrmask, rightshift);
        uint32_t signmask = ~(fieldmask >> 1);
        uint32_t s = a & signmask;
        if (s != 0 && s != (shift_right(addrmask, rightshift) & signmask)) overflow = true;
        // Flipping the sign bit and subtracting it extends the sign: a stored 0xfffc becomes
        // 0x7ffc - 0x8000, that is -4. The shift by bitpos then lines the addend up with the
        // shifted relocation.
        uint32_t addend = shift_right(((b ^ signbit) - signbit) & addrmask, bitpos);
        uint32_t sum = a + addend;
        // Adding two numbers of one sign gave the other sign.
        uint32_t topbit = howto->bitsize == 0 ? 0 : shift_left(1, howto->bitsize - 1);
        // Catches sums that overflow although both parts fit: in 16 bits 0x7fff + 1 gives 0x8000,
        // which differs in the top bit from two operands that agree there.
        if (((sum ^ a) & ~(a ^ addend) & topbit) != 0) overflow = true;
        break;
      }
      case TARN_OVERFLOW_BITFIELD: {
        uint32_t a = shift_right(relocation, rightshift);
        uint32_t s = a & ~fieldmask;
        if (s != 0 && s != (shift_right(0xffffffff, rightshift) & ~fieldmask)) overflow = true;
        uint32_t addend = shift_right((b ^ signbit) - signbit, bitpos);
        uint32_t sum = a + addend;
        // Looks at the bit just above the field, since a bitfield may use its full width unsigned:
        // in 8 bits 0xff + 1 sets bit 8 and is reported. For a 32-bit field fieldmask + 1 wraps to
        // 0 and the sum is not tested.
        if (((sum ^ a) & ~(a ^ addend) & (fieldmask + 1) & addrmask) != 0) overflow = true;
        break;
      }
      case TARN_OVERFLOW_UNSIGNED: {
        uint32_t a = shift_right(relocation & addrmask, rightshift);
        uint32_t addend = shift_right(b & addrmask, bitpos);
        uint32_t sum = (a + addend) & addrmask;
        // The operands are tested along with the sum because the sum may wrap at the address width
        // back into the field: 0xffffffff + 1 is 0, and only the first operand shows the overflow.
        if (((a | addend | sum) & ~fieldmask) != 0) overflow = true;
        break;
      }
      default:
        TARN_FATAL();
    }
  }

  uint32_t value = shift_left(shift_right(relocation, howto->rightshift), howto->bitpos);
  if (!touched) return overflow ? TARN_RSTAT_OVERFLOW : TARN_RSTAT_OK;
  // The field is written even after an overflow, with the excess bits cut off; the caller decides
  // from the status what to do about it.
  x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + value) & howto->dst_mask);
  switch (tarn_get_reloc_size(howto)) {
    case 1: *location = static_cast<uint8_t>(x); break;
    case 2: target->put16(static_cast<uint16_t>(x), location); break;
    default: target->put32(x, location); break;
  }
  return overflow ? TARN_RSTAT_OVERFLOW : TARN_RSTAT_OK;
}

const tarn_reloc_howto *tarn_lookup_howto(tarn_descriptor *descriptor, tarn_reloc_code code) {
  return descriptor->target->lookup_howto(descriptor, code);
}

// The fallback for targets without a table of their own. It knows only the constructor-table code,
// and a null result means there is no howto.
const tarn_reloc_howto *_tarn_default_lookup_howto(tarn_descriptor *descriptor, int code) {
  if (code != TARN_RELOC_CTOR) {
    TARN_ASSERT(false);
    return nullptr;
  }
  switch (tarn_address_bits(descriptor)) {
    case 32:
      return &generic_32bit_howto;
    case 64:
      TARN_ASSERT(false);
      return &generic_32bit_howto;
    default:
      TARN_ASSERT(false);
      return nullptr;
  }
}

// Clearing again tells the caller that no further relaxation pass is needed; the section is left
// unchanged.
bool _tarn_generic_relax_section(tarn_descriptor *, tarn_section *, tarn_link_info *,
                                 bool *again) {
  *again = false;
  return true;
}

bool _tarn_generic_gc_sections(tarn_descriptor *, tarn_link_info *) { return true; }

bool _tarn_generic_merge_sections(tarn_descriptor *, tarn_link_info *) { return true; }

namespace {

// A reference to a symbol whose section the link discarded has nothing to
// resolve to. Debugging sections and discarded duplicates of a link-once
// section resolve such references to 0, as the ELF link does.
bool refers_to_discarded(const tarn_section *referring, const tarn_symbol *symbol) {
  const tarn_section *target = symbol->section;
  // An absolute output section is the mark of a discarded input section. Standard sections are
  // ruled out first, as a symbol in one of them was not discarded.
  if (tarn_is_standard_section(target) || !tarn_is_absolute_section(target->output_section))
    return false;
  if ((target->state & TARN_SEC_STATE_SYMBOLS_ONLY) || (target->flags & TARN_SEC_LINK_ONCE) ||
      (referring->flags & TARN_SEC_DEBUGGING))
    return false;
  return true;
}

}  // namespace

// Reads one input section into data, applies its relocations there and returns data, or null on
// failure. The buffer must hold raw_size bytes. For a relocatable link the adjusted entries are
// also collected on the output section.
uint8_t *tarn_generic_get_relocated_section_contents(tarn_descriptor *output,
                                                     tarn_link_info *link_info,
                                                     tarn_link_order *link_order, uint8_t *data,
                                                     bool relocatable, tarn_symbol **symbols) {
  tarn_section *section = link_order->u.indirect.section;
  tarn_descriptor *input = section->owner;

  long buffer_size = tarn_reloc_buffer_size(input, section);
  if (buffer_size < 0) return nullptr;
  // Owns just the array of pointers, which is freed on every return path; the entries it points to
  // are not freed here and can go on to the output section.
  std::unique_ptr<tarn_reloc_entry *, decltype(&free)> relocs(nullptr, free);
  if (buffer_size > 0) {
    relocs.reset(static_cast<tarn_reloc_entry **>(tarn_checked_malloc(buffer_size)));
    if (!relocs) return nullptr;
  }

  if (!tarn_read_section_contents(input, section, data, 0, section->raw_size)) return nullptr;
  // tarn_perform_relocation checks fields against cooked_size, so this must be set before the
  // loop.
  section->cooked_size = section->raw_size;
  section->state |= TARN_SEC_STATE_RELOCATED;

  long count = tarn_load_section_relocs(input, section, relocs.get(), symbols);
  if (count < 0) return nullptr;

  const tarn_link_callbacks *callbacks = link_info->callbacks;
  for (long i = 0; i < count; ++i) {
    tarn_reloc_entry *entry = relocs.get()[i];
    const char *message = nullptr;
    tarn_reloc_status status =
        !relocatable && refers_to_discarded(section, *entry->symbol_ref)
            ? TARN_RSTAT_UNDEFINED
            : tarn_perform_relocation(input, entry, data, section,
                                      relocatable ? output : nullptr, &message);
    if (relocatable) {
      tarn_section *out = section->output_section;
      // Appended after the call above has moved the address and addend. The output array must
      // already have room for the entries of the sections that go into it, since the count is not
      // checked here.
      out->output_relocations[out->reloc_count++] = entry;
    }
    const char *name = (*entry->symbol_ref)->name;
    bool go_on = true;
    switch (status) {
      case TARN_RSTAT_OK:
        break;
      case TARN_RSTAT_OVERFLOW:
        // The howto can be used without a null test, because an entry lacking one comes back as
        // dangerous.
        go_on = callbacks->on_reloc_overflow(link_info, name, entry->howto->name, entry->addend,
                                             input, section, entry->address);
        break;
      case TARN_RSTAT_UNDEFINED: {
        const tarn_symbol *symbol = *entry->symbol_ref;
        // Declared outside the inner block because name may point into its text, which must
        // survive until the callback has returned.
        std::string local;
        if (!(symbol->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK)) &&
            !tarn_is_undefined_section(symbol->section)) {
          local = std::string(_("local symbols in discarded section ")) + symbol->section->name;
          name = local.c_str();
        }
        go_on = callbacks->on_undefined_reference(link_info, name, input, section,
                                                  entry->address, true);
        break;
      }
      case TARN_RSTAT_DANGEROUS:
        TARN_ASSERT(message != nullptr);
        go_on = callbacks->on_dangerous_reloc(link_info, message, input, section,
                                              entry->address);
        break;
      case TARN_RSTAT_OUT_OF_RANGE:
      case TARN_RSTAT_NOT_SUPPORTED:
        // A damaged input: a relocation past its section's end, or of a
        // kind its own target cannot apply.
        tarn_record_error(TARN_ERR_BAD_VALUE);
        return nullptr;
      default:
        TARN_FATAL();
    }
    // A callback that returns false stops the work on this section; otherwise the loop goes on, so
    // one pass can report several problems.
    if (!go_on) return nullptr;
  }
  return data;
}
