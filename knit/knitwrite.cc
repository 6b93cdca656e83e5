// The link-order writer: the statement tree becomes link orders on the
// output sections, which the output target's final link then writes.
#include "knit/knitwrite.h"

#include <cstdint>
#include <cstring>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/byteorder.h"
#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/alloc.h"
#include "util/intl.h"

namespace {

// Big enough for the widest data statement, QUAD.
constexpr unsigned DATA_BUFFER_SIZE = 8;
// Clone names keep this much of the original name, as short section names
// are all that some object formats can hold.
constexpr size_t CLONE_NAME_PREFIX = 5;

tarn_descriptor *output_descriptor() { return knit_config.output; }

// Every statement that makes a link order must place into the output.
void check_owned(const tarn_section *output_section) {
  if (output_section == nullptr || output_section->owner != output_descriptor())
    KNIT_INTERNAL_ERROR();
}

tarn_link_order *new_order(tarn_section *output_section) {
  tarn_link_order *order = tarn_new_link_order(output_descriptor(), output_section);
  if (order == nullptr) error_msg(_("%P%F: tarn_new_link_order failed\n"));
  return order;
}

uint32_t size_of(const tarn_section *section) {
  return section->cooked_size != 0 ? section->cooked_size : section->raw_size;
}

// A target without a byte order of its own (the byte-oriented formats)
// takes the one asked for on the command line, else the one of the inputs.
bool data_is_big_endian(bool *swap) {
  *swap = false;
  switch (output_descriptor()->target->byte_order) {
    case TARN_ENDIAN_BIG: return true;
    case TARN_ENDIAN_LITTLE: return false;
    default: break;
  }
  if (knit_config.endian_choice == 1) return true;
  bool big = true;
  if (knit_config.endian_choice == 2) {
    big = false;
  } else {
    for (statement_header *s = loaded_file_chain.head; s != nullptr;) {
      auto *file = reinterpret_cast<input_statement *>(s);
      if (file->descriptor != nullptr) {
        big = file->descriptor->target->byte_order != TARN_ENDIAN_LITTLE;
        break;
      }
      s = reinterpret_cast<statement_header *>(file->next_loaded);
    }
  }
  // Such a target's accessors store big-endian; reversing the value first
  // leaves its bytes in little-endian order.
  *swap = !big;
  return big;
}

uint32_t swapped(int type, uint32_t value) {
  uint8_t buffer[4];
  switch (type) {
    case QUAD:
    case SQUAD:
    case LONG:
      tarn_put_le32(value, buffer);
      return tarn_get_be32(buffer);
    case SHORT:
      tarn_put_le16(uint16_t(value), buffer);
      return tarn_get_be16(buffer);
    case BYTE:
      return value;
    default:
      knit_abort(__FILE_NAME__, __LINE__, "build_link_order");
  }
}

void build_data_order(data_statement *statement) {
  check_owned(statement->output_section);
  tarn_link_order *order = new_order(statement->output_section);
  // Kept with the script's statements: the link order reads it when the
  // output is written.
  auto *contents = static_cast<uint8_t *>(statement_alloc(DATA_BUFFER_SIZE));
  memset(contents, 0, DATA_BUFFER_SIZE);
  order->kind = TARN_LINK_ORDER_DATA;
  order->offset = statement->output_offset;
  order->u.data.fill = contents;

  bool swap;
  bool big_endian = data_is_big_endian(&swap);
  uint32_t value = statement->value;
  if (swap) value = swapped(statement->type, value);

  const tarn_target_vector *target = output_descriptor()->target;
  switch (statement->type) {
    case QUAD:
    case SQUAD: {
      // The sign comes from the value as written, not from its reversed bytes.
      uint32_t high =
          statement->type == SQUAD && (statement->value & 0x80000000u) != 0 ? 0xffffffffu : 0;
      target->put32(high, contents + (big_endian ? 0 : 4));
      target->put32(value, contents + (big_endian ? 4 : 0));
      order->size = 8;
      break;
    }
    case LONG:
      target->put32(value, contents);
      order->size = 4;
      break;
    case SHORT:
      target->put16(uint16_t(value), contents);
      order->size = 2;
      break;
    case BYTE:
      contents[0] = uint8_t(value);
      order->size = 1;
      break;
    default:
      knit_abort(__FILE_NAME__, __LINE__, "build_link_order");
  }
  // A pattern exactly as long as the order is its literal contents.
  order->u.data.fill_size = order->size;
}

void build_reloc_order(reloc_statement *statement) {
  check_owned(statement->output_section);
  tarn_link_order *order = new_order(statement->output_section);
  order->offset = statement->output_offset;
  order->size = tarn_get_reloc_size(statement->howto);
  auto *reloc = static_cast<tarn_link_order_reloc *>(alloc_or_die(sizeof(tarn_link_order_reloc)));
  reloc->reloc_code = tarn_reloc_code(statement->reloc);
  reloc->addend = statement->addend_value;
  if (statement->name != nullptr) {
    order->kind = TARN_LINK_ORDER_SYMBOL_RELOC;
    reloc->target.name = statement->name;
  } else {
    order->kind = TARN_LINK_ORDER_SECTION_RELOC;
    tarn_section *section = statement->section;
    if (section->owner == output_descriptor()) {
      reloc->target.section = section;
    } else {
      reloc->target.section = section->output_section;
      reloc->addend += section->output_offset;
    }
  }
  order->u.reloc.p = reloc;
}

void build_input_section_order(input_section_statement *statement) {
  if (statement->file != nullptr && statement->file->just_symbols) return;
  tarn_section *input = statement->section;
  tarn_section *output = input->output_section;
  check_owned(output);
  bool written = (output->flags & TARN_SEC_HAS_CONTENTS) != 0 ||
                 ((output->flags & TARN_SEC_LOAD) != 0 &&
                  (output->flags & TARN_SEC_THREAD_LOCAL) != 0);
  if (!written) return;
  tarn_link_order *order = new_order(output);
  if ((input->flags & TARN_SEC_NEVER_LOAD) != 0) {
    // A section that is never loaded still takes its room in an output that
    // is written: zeros.
    static const uint8_t zero = 0;
    order->kind = TARN_LINK_ORDER_DATA;
    order->u.data.fill = &zero;
    order->u.data.fill_size = 1;
  } else {
    order->kind = TARN_LINK_ORDER_INDIRECT;
    order->u.indirect.section = input;
  }
  order->size = size_of(input);
  order->offset = input->output_offset;
}

void build_padding_order(padding_statement *statement) {
  check_owned(statement->output_section);
  if ((statement->output_section->flags & TARN_SEC_HAS_CONTENTS) == 0) return;
  tarn_link_order *order = new_order(statement->output_section);
  order->kind = TARN_LINK_ORDER_DATA;
  order->offset = statement->output_offset;
  order->size = statement->size;
  if (statement->fill != nullptr) {
    order->u.data.fill = statement->fill->data;
    order->u.data.fill_size = unsigned(statement->fill->size);
  }
}

// What an order adds to the limits of "--split-by-reloc" and
// "--split-by-file".
struct split_counts {
  uint64_t relocs = 0;
  uint64_t lines = 0;
  uint64_t bytes = 0;
};

split_counts counts_of(const tarn_link_order *order, const tarn_link_info *info) {
  split_counts counts;
  if (order->kind == TARN_LINK_ORDER_INDIRECT) {
    const tarn_section *input = order->u.indirect.section;
    if (info->strip == TARN_STRIP_NONE || info->strip == TARN_STRIP_SOME)
      counts.lines = input->line_count;
    if (info->relocatable) counts.relocs = input->reloc_count;
    counts.bytes = size_of(input);
  } else if (info->relocatable && (order->kind == TARN_LINK_ORDER_SECTION_RELOC ||
                                   order->kind == TARN_LINK_ORDER_SYMBOL_RELOC)) {
    counts.relocs = 1;
  }
  return counts;
}

bool stays(const split_counts &totals, const split_counts &add) {
  return totals.relocs + add.relocs < knit_config.split_by_reloc &&
         totals.lines + add.lines < knit_config.split_by_reloc &&
         totals.bytes + add.bytes < knit_config.split_by_file;
}

// Moves `order` and every order after it from `current` (where `previous`
// comes before it) into a clone, and returns the clone.
tarn_section *split_before(tarn_descriptor *output, tarn_section *current,
                           tarn_link_order *previous, tarn_link_order *order,
                           const char *original_name, int *counter, uint32_t *address) {
  tarn_section *clone = clone_section(output, current, original_name, counter);
  clone->first_link_order = order;
  clone->last_link_order = current->last_link_order;
  current->last_link_order = previous;
  previous->next = nullptr;

  uint32_t shift = order->offset;
  if (current->cooked_size != 0) {
    clone->cooked_size = current->cooked_size - shift;
    current->cooked_size = shift;
  }
  if (current->raw_size != 0) {
    clone->raw_size = current->raw_size - shift;
    current->raw_size = shift;
  }
  *address += shift;
  clone->vma = *address;
  clone->lma = *address;

  for (tarn_link_order *moved = order; moved != nullptr; moved = moved->next) {
    moved->offset -= shift;
    if (moved->kind == TARN_LINK_ORDER_INDIRECT) {
      moved->u.indirect.section->output_section = clone;
      moved->u.indirect.section->output_offset = moved->offset;
    }
  }
  return clone;
}

void split_one_section(tarn_descriptor *output, tarn_section *original, tarn_link_info *info) {
  int counter = 1;
  split_counts totals;
  tarn_section *current = original;
  uint32_t address = original->vma;
  tarn_link_order *previous = nullptr;
  for (tarn_link_order *order = current->first_link_order; order != nullptr;) {
    split_counts add = counts_of(order, info);
    if (previous != nullptr && !stays(totals, add)) {
      current =
          split_before(output, current, previous, order, original->name, &counter, &address);
      totals = split_counts{};
    }
    totals.relocs += add.relocs;
    totals.lines += add.lines;
    totals.bytes += add.bytes;
    previous = order;
    order = order->next;
  }
}

}  // namespace

void build_link_order(statement_header *statement) {
  switch (statement->kind) {
    case STATEMENT_DATA:
      build_data_order(reinterpret_cast<data_statement *>(statement));
      break;
    case STATEMENT_RELOC:
      build_reloc_order(reinterpret_cast<reloc_statement *>(statement));
      break;
    case STATEMENT_INPUT_SECTION:
      build_input_section_order(reinterpret_cast<input_section_statement *>(statement));
      break;
    case STATEMENT_PADDING:
      build_padding_order(reinterpret_cast<padding_statement *>(statement));
      break;
    default:
      break;
  }
}

tarn_section *clone_section(tarn_descriptor *output, tarn_section *section, const char *name,
                            int *counter) {
  char prefix[CLONE_NAME_PREFIX + 1] = {};
  strncpy(prefix, name, CLONE_NAME_PREFIX);
  char *unique = tarn_get_unique_section_name(output, prefix, counter);
  tarn_section *clone = unique != nullptr ? tarn_make_section_always(output, unique) : nullptr;
  tarn_link_hash_entry *entry =
      clone != nullptr ? tarn_link_hash_lookup(link_info.hash, unique, true, true, false)
                       : nullptr;
  if (entry == nullptr) error_msg(_("%F%P: clone section failed: %E\n"));
  entry->kind = TARN_LINK_DEFINED;
  entry->u.defined.value = 0;
  entry->u.defined.section = clone;

  clone->flags = section->flags;
  clone->vma = section->vma;
  clone->state = uint8_t((clone->state & ~TARN_SEC_STATE_ADDRESS_GIVEN) |
                         (section->state & TARN_SEC_STATE_ADDRESS_GIVEN));
  clone->lma = section->lma;
  clone->cooked_size = 0;
  clone->raw_size = 0;
  clone->output_offset = section->output_offset;
  clone->output_section = clone;
  clone->output_relocations = nullptr;
  clone->reloc_count = 0;
  clone->line_count = 0;
  clone->alignment_power = section->alignment_power;
  return clone;
}

void split_sections(tarn_descriptor *output, tarn_link_info *info) {
  // Clones go to the end of the list and are already within the limits.
  int originals = output->section_count;
  for (tarn_section *section = output->sections; section != nullptr && originals > 0;
       section = section->next, --originals)
    split_one_section(output, section, info);
}

void knit_write() {
  tarn_record_error(TARN_ERR_NONE);
  for_each_statement(build_link_order);
  if (knit_config.split_by_reloc != ~0u || knit_config.split_by_file != ~0u)
    split_sections(knit_config.output, &link_info);
  tarn_descriptor *output = knit_config.output;
  if (output->target->final_link(output, &link_info)) return;
  // An output too big for its format's offsets is refused by its name.
  if (tarn_last_error() == TARN_ERR_TOO_BIG)
    error_msg(_("%F%P: final link failed: %s: %E\n"), knit_config.output_file.name);
  // Without a library error the failure was reported where it happened.
  if (tarn_last_error() != TARN_ERR_NONE) error_msg(_("%F%P: final link failed: %E\n"));
  exit_after_cleanup(1);
}
