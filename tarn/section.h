// Sections of a descriptor: the record, the four shared standard sections,
// the per-descriptor name table and the operations that find, make and size
// sections and read and write their contents within bounds.
#pragma once

#include <cstdint>

struct tarn_descriptor;
struct tarn_hash_entry;
struct tarn_hash_table;
struct tarn_line_record;
struct tarn_link_info;
struct tarn_link_order;
struct tarn_reloc_entry;
struct tarn_symbol;

// Section flags.
constexpr uint32_t TARN_SEC_NO_FLAGS = 0x0;
constexpr uint32_t TARN_SEC_ALLOC = 0x1;
constexpr uint32_t TARN_SEC_LOAD = 0x2;
constexpr uint32_t TARN_SEC_RELOC = 0x4;
constexpr uint32_t TARN_SEC_ROM = 0x8;  // the contents go to read-only memory
constexpr uint32_t TARN_SEC_READONLY = 0x10;
constexpr uint32_t TARN_SEC_CODE = 0x20;
constexpr uint32_t TARN_SEC_DATA = 0x40;
constexpr uint32_t TARN_SEC_XCOFF_GC_MARK = 0x80;
constexpr uint32_t TARN_SEC_ZERO_FILLED = 0x100;  // read as zeros without bounds check
constexpr uint32_t TARN_SEC_HAS_CONTENTS = 0x200;
constexpr uint32_t TARN_SEC_NEVER_LOAD = 0x400;
constexpr uint32_t TARN_SEC_SHARED_LIBRARY = 0x800;
constexpr uint32_t TARN_SEC_THREAD_LOCAL = 0x1000;
constexpr uint32_t TARN_SEC_IS_COMMON = 0x8000;
constexpr uint32_t TARN_SEC_DEBUGGING = 0x10000;
constexpr uint32_t TARN_SEC_IN_MEMORY = 0x20000;
constexpr uint32_t TARN_SEC_EXCLUDE = 0x40000;
constexpr uint32_t TARN_SEC_LINK_ONCE = 0x100000;
constexpr uint32_t TARN_SEC_LINK_DUPLICATES = 0x600000;
constexpr uint32_t TARN_SEC_LINK_DUPLICATES_DISCARD = 0x0;
constexpr uint32_t TARN_SEC_LINK_DUPLICATES_ONE_ONLY = 0x200000;
constexpr uint32_t TARN_SEC_LINK_DUPLICATES_SAME_SIZE = 0x400000;
constexpr uint32_t TARN_SEC_LINK_DUPLICATES_SAME_CONTENTS = 0x600000;
constexpr uint32_t TARN_SEC_LINKER_CREATED = 0x800000;
constexpr uint32_t TARN_SEC_KEEP = 0x1000000;
constexpr uint32_t TARN_SEC_SMALL_DATA = 0x2000000;
// The entries must stay in their order (ELF SHT_ORDERED); the linker keeps
// the output section's size a multiple of 128.
constexpr uint32_t TARN_SEC_SORT_ENTRIES = 0x8000000;
constexpr uint32_t TARN_SEC_MERGE = 0x20000000;
constexpr uint32_t TARN_SEC_STRINGS = 0x40000000;
constexpr uint32_t TARN_SEC_GROUP = 0x80000000;

// Bits of the state byte.
constexpr uint8_t TARN_SEC_STATE_ADDRESS_GIVEN = 0x1;
constexpr uint8_t TARN_SEC_STATE_RELOCATED = 0x2;  // from now on the size is the cooked size
constexpr uint8_t TARN_SEC_STATE_LINKED = 0x4;
constexpr uint8_t TARN_SEC_STATE_HAS_INPUT = 0x8;
constexpr uint8_t TARN_SEC_STATE_GC_KEPT = 0x10;
// Of a file linked for its symbols only: its sections go to the absolute
// section as a discarded one does, but their symbols stay defined.
constexpr uint8_t TARN_SEC_STATE_SYMBOLS_ONLY = 0x20;

// Bits of the format byte.
constexpr uint8_t TARN_SEC_FORMAT_INFO_HIGH = 0x1;
constexpr uint8_t TARN_SEC_FORMAT_RELA = 0x2;

struct tarn_section {
  const char *name;  // not copied: the creator keeps it alive
  int id;            // unique in the process
  int index;         // position in the descriptor's section list
  tarn_section *next;
  uint32_t flags;
  uint8_t state;
  uint8_t format_bits;
  uint32_t vma;
  uint32_t lma;
  uint32_t cooked_size;  // size after relaxation
  uint32_t raw_size;
  uint32_t output_offset;
  tarn_section *output_section;
  unsigned alignment_power;
  tarn_reloc_entry *relocations;          // input relocations, cached by the format
  tarn_reloc_entry **output_relocations;  // relocations to write for an output section
  unsigned reloc_count;
  uint32_t file_position;
  uint32_t reloc_file_position;
  uint32_t line_file_position;
  void *user_data;
  uint8_t *contents;
  tarn_line_record *line_numbers;
  unsigned line_count;
  unsigned entry_size;  // of a mergeable section
  int output_index;     // number in the output file
  void *private_data;
  tarn_descriptor *owner;  // null for the standard sections
  tarn_symbol *symbol;
  tarn_symbol **symbol_ref;  // the address of symbol
  tarn_link_order *first_link_order;
  tarn_link_order *last_link_order;
};

// The standard sections, shared by every descriptor. Symbol code tells
// undefined, common, absolute and indirect symbols by identity against them.
extern tarn_section tarn_common_section;     // "*COM*", id 0
extern tarn_section tarn_undefined_section;  // "*UND*", id 1
extern tarn_section tarn_absolute_section;   // "*ABS*", id 2
extern tarn_section tarn_indirect_section;   // "*IND*", id 3

inline bool tarn_is_standard_section(const tarn_section *section) {
  return section == &tarn_common_section || section == &tarn_undefined_section ||
         section == &tarn_absolute_section || section == &tarn_indirect_section;
}
inline bool tarn_is_undefined_section(const tarn_section *section) {
  return section == &tarn_undefined_section;
}
inline bool tarn_is_absolute_section(const tarn_section *section) {
  return section == &tarn_absolute_section;
}
inline bool tarn_is_indirect_section(const tarn_section *section) {
  return section == &tarn_indirect_section;
}
inline bool tarn_is_common_section(const tarn_section *section) {
  return section != nullptr && (section->flags & TARN_SEC_IS_COMMON) != 0;
}

// The size that bounds contents access: the cooked size once the contents
// were read relocated, else the raw size.
inline uint32_t tarn_section_size(const tarn_section *section) {
  return (section->state & TARN_SEC_STATE_RELOCATED) ? section->cooked_size : section->raw_size;
}

// Entry constructor of a descriptor's section name table: the section
// record lives inside its table entry.
tarn_hash_entry *_tarn_section_entry_new(tarn_hash_entry *entry, tarn_hash_table *table,
                                         const char *key);
tarn_section *_tarn_init_new_section(tarn_descriptor *descriptor, tarn_section *section);
void tarn_reset_section_list(tarn_descriptor *descriptor);

tarn_section *tarn_find_section(tarn_descriptor *descriptor, const char *name);
// The name of the section group (an ELF group's signature) that a member
// section belongs to; null outside any group.
const char *tarn_section_group_key(const tarn_section *section);
// A new name: the template, ".", and the first number from *counter (1
// without a counter) that no section uses; *counter gets the next number.
char *tarn_get_unique_section_name(tarn_descriptor *descriptor, const char *templ, int *counter);
tarn_section *tarn_make_section_or_standard(tarn_descriptor *descriptor, const char *name);
tarn_section *tarn_make_section(tarn_descriptor *descriptor, const char *name);
tarn_section *tarn_make_section_always(tarn_descriptor *descriptor, const char *name);
// A new section that lookups by name never find, whether or not the name
// is taken: one of several of a name, which must not stand for the others.
tarn_section *tarn_make_section_apart(tarn_descriptor *descriptor, const char *name);

bool tarn_set_section_flags(tarn_descriptor *descriptor, tarn_section *section, uint32_t flags);
void tarn_map_over_sections(tarn_descriptor *descriptor,
                            void (*fn)(tarn_descriptor *descriptor, tarn_section *section,
                                       void *data),
                            void *data);
bool tarn_set_section_size(tarn_descriptor *descriptor, tarn_section *section, uint32_t size);
bool tarn_set_section_contents(tarn_descriptor *descriptor, tarn_section *section,
                               const void *buffer, uint32_t offset, uint32_t count);
bool tarn_read_section_contents(tarn_descriptor *descriptor, tarn_section *section, void *buffer,
                                uint32_t offset, uint32_t count);
// Whether the file can hold the contents a section's header claims, for
// formats whose contents lie at the section's file position: a reader asks
// before it makes room for them, as a size the file cannot hold is the lie
// of a damaged header (false, "File truncated").
bool _tarn_section_fits_file(tarn_descriptor *descriptor, const tarn_section *section);
// The same of every section of an input, asked as it enters a link: the
// link sizes its buffers from the largest input section, so one lying header
// would cost gigabytes long before its contents are read.
bool _tarn_sections_fit_file(tarn_descriptor *descriptor);

// The generic discard_group slot: nothing to do.
bool _tarn_generic_discard_group(tarn_descriptor *descriptor, tarn_section *group);

// Keeps the section out of the output, and its output section too when no
// other input section of the link goes there.
void tarn_exclude_section_from_output(tarn_link_info *info, tarn_section *section);
