// The link: the output's link hash table with one entry per global name,
// the link information the linker hands to every link operation, the
// callbacks through which the library reports link events, the generic
// symbol intake and archive search of the formats without a linker of their
// own, and the link orders from which an output section is written.
//
// The ELF back end extends the hash table and its entries by records that
// begin with the ones here, and reuses _tarn_generic_link_add_one_symbol.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/hash.h"
#include "tarn/reloc.h"

struct tarn_descriptor;
struct tarn_section;
struct tarn_symbol;
struct tarn_target_vector;
struct tarn_link_info;
struct tarn_output_section_inputs;

enum tarn_link_entry_kind : uint32_t {
  TARN_LINK_NEW = 0,
  TARN_LINK_UNDEFINED = 1,
  TARN_LINK_UNDEFINED_WEAK = 2,
  TARN_LINK_DEFINED = 3,
  TARN_LINK_DEFINED_WEAK = 4,
  TARN_LINK_COMMON = 5,
  TARN_LINK_INDIRECT = 6,
  TARN_LINK_WARNING = 7,
};

// Kept apart from the entry so that the entry's value stays two words.
struct tarn_link_common_record {
  unsigned alignment_power;
  tarn_section *section;
};

struct tarn_link_hash_entry {
  tarn_hash_entry root;  // key: the symbol name
  tarn_link_entry_kind kind;
  // The next entry on the table's undefined list; an entry that points at
  // itself is off the list but has been referenced.
  tarn_link_hash_entry *next_undefined;
  union {
    struct {
      tarn_descriptor *descriptor;  // the first to reference it
    } undefined;                    // also undefined weak
    struct {
      uint32_t value;
      tarn_section *section;
    } defined;  // also defined weak
    struct {
      uint32_t size;
      tarn_link_common_record *record;
    } common;
    struct {
      tarn_link_hash_entry *target;
      const char *warning;  // warning entries only; null once given
    } indirect;             // also warning
  } u;
};

inline const char *tarn_link_entry_name(const tarn_link_hash_entry *entry) {
  return entry->root.key;
}

// The entry of the generic linker's tables.
struct tarn_generic_link_entry {
  tarn_link_hash_entry root;
  bool written;         // the symbol is in the output's symbol table
  tarn_symbol *symbol;  // the symbol that stands for it in the output
};

inline tarn_generic_link_entry *tarn_generic_entry_of(tarn_link_hash_entry *entry) {
  return reinterpret_cast<tarn_generic_link_entry *>(entry);
}

enum tarn_link_table_kind : int {
  TARN_LINK_TABLE_GENERIC = 0,
  TARN_LINK_TABLE_ELF = 1,
};

struct tarn_link_hash_table {
  tarn_hash_table table;
  const tarn_target_vector *creator;  // the output's target
  tarn_link_hash_entry *undefined_head;
  tarn_link_hash_entry *undefined_tail;
  tarn_link_table_kind table_kind;
};

// Callbacks: each gives true to let the library go on; false makes the
// operation that called it fail.
struct tarn_link_callbacks {
  bool (*on_archive_member_included)(tarn_link_info *info, tarn_descriptor *member,
                                     const char *symbol_name);
  bool (*on_multiple_definition)(tarn_link_info *info, const char *name,
                                 tarn_descriptor *old_descriptor, tarn_section *old_section,
                                 uint32_t old_value, tarn_descriptor *new_descriptor,
                                 tarn_section *new_section, uint32_t new_value);
  bool (*on_multiple_common)(tarn_link_info *info, const char *name,
                             tarn_descriptor *old_descriptor, tarn_link_entry_kind old_kind,
                             uint32_t old_size, tarn_descriptor *new_descriptor,
                             tarn_link_entry_kind new_kind, uint32_t new_size);
  bool (*on_set_element)(tarn_link_info *info, tarn_link_hash_entry *entry, tarn_reloc_code code,
                         tarn_descriptor *descriptor, tarn_section *section, uint32_t value);
  bool (*on_constructor)(tarn_link_info *info, bool constructor, const char *name,
                         tarn_descriptor *descriptor, tarn_section *section, uint32_t value);
  bool (*on_warning)(tarn_link_info *info, const char *warning, const char *name,
                     tarn_descriptor *descriptor, tarn_section *section, uint32_t address);
  bool (*on_undefined_reference)(tarn_link_info *info, const char *name,
                                 tarn_descriptor *descriptor, tarn_section *section,
                                 uint32_t address, bool fatal);
  bool (*on_reloc_overflow)(tarn_link_info *info, const char *name, const char *howto_name,
                            uint32_t addend, tarn_descriptor *descriptor, tarn_section *section,
                            uint32_t address);
  bool (*on_dangerous_reloc)(tarn_link_info *info, const char *message, tarn_descriptor *descriptor,
                             tarn_section *section, uint32_t address);
  bool (*on_reloc_to_unwritten_symbol)(tarn_link_info *info, const char *name,
                                       tarn_descriptor *descriptor, tarn_section *section,
                                       uint32_t address);
  bool (*on_symbol_notice)(tarn_link_info *info, const char *name, tarn_descriptor *descriptor,
                           tarn_section *section, uint32_t value);
  bool (*on_error)(const char *format, ...);
};

enum tarn_strip_mode : int {
  TARN_STRIP_NONE = 0,
  TARN_STRIP_DEBUGGER = 1,
  TARN_STRIP_SOME = 2,  // all but the names of the keep table
  TARN_STRIP_ALL = 3,
};

enum tarn_discard_mode : int {
  TARN_DISCARD_SEC_MERGE = 0,  // local labels in mergeable sections of a final link
  TARN_DISCARD_NONE = 1,
  TARN_DISCARD_LOCAL_LABELS = 2,
  TARN_DISCARD_ALL = 3,
};

// A name of the garbage-collection roots (the entry symbol and the names
// given as undefined).
struct tarn_link_root {
  tarn_link_root *next;
  const char *name;
};

// Filled by the linker; the library reads it. The flag bits lie in the
// order of their bytes: byte 0 the kind of output, byte 1 symbol
// resolution, byte 2 ELF output details. A record made with {} holds the
// settings the linker starts from before reading its command line, which
// the ELF link relies on when no option changes them.
struct tarn_link_info {
  // Byte 0.
  unsigned relocatable : 1 = 0;         // 0x1
  unsigned emit_relocs : 1 = 0;         // 0x2
  unsigned task_link : 1 = 0;           // 0x4
  unsigned shared : 1 = 0;              // 0x8
  unsigned symbolic : 1 = 0;            // 0x10
  unsigned export_dynamic : 1 = 0;      // 0x20
  unsigned static_link : 1 = 0;         // 0x40
  unsigned traditional_format : 1 = 0;  // 0x80
  // Byte 1.
  unsigned optimize : 1 = 0;                   // 0x1
  unsigned no_undefined : 1 = 0;               // 0x2
  unsigned allow_shlib_undefined : 1 = 1;      // 0x4
  unsigned allow_multiple_definition : 1 = 0;  // 0x8
  unsigned allow_undefined_version : 1 = 1;    // 0x10
  unsigned keep_memory : 1 = 1;                // 0x20
  unsigned notice_all : 1 = 0;                 // 0x40
  unsigned nocopyreloc : 1 = 0;                // 0x80
  // Byte 2.
  unsigned new_dtags : 1 = 0;          // 0x1
  unsigned combreloc : 1 = 1;          // 0x2
  unsigned eh_frame_hdr : 1 = 0;       // 0x4: make ".eh_frame_hdr"
  unsigned strip_discarded : 1 = 1;    // 0x8
  unsigned relax_final_round : 1 = 0;  // 0x10

  tarn_strip_mode strip = TARN_STRIP_NONE;
  tarn_discard_mode discard = TARN_DISCARD_SEC_MERGE;
  const tarn_link_callbacks *callbacks = nullptr;
  tarn_link_hash_table *hash = nullptr;
  tarn_hash_table *keep_hash = nullptr;
  tarn_hash_table *notice_hash = nullptr;
  tarn_hash_table *wrap_hash = nullptr;
  tarn_descriptor *input_list = nullptr;  // the others follow through link_next
  // Each input with a section placed here gets a file symbol.
  tarn_section *object_symbols_section = nullptr;

  // Read by the ELF back end only.
  tarn_link_root *gc_roots = nullptr;
  const char *init_function = "_init";
  const char *fini_function = "_fini";
  unsigned mpc860c0_window = 0;  // bytes of the branch-prediction window, 0: off
  unsigned spare_dynamic_tags = 5;
  uint32_t dt_flags = 0;
  uint32_t dt_flags_1 = 0;

  // Non-zero: the archive search also tries "__imp_" + name.
  int import_retry = -1;

  // Which input sections go to which output section, gathered by the
  // first tarn_exclude_section_from_output of the link.
  std::shared_ptr<tarn_output_section_inputs> output_section_inputs;
};

// Link hash tables.
tarn_hash_entry *_tarn_link_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                           const char *name);
tarn_hash_entry *_tarn_generic_link_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                              const char *name);
bool _tarn_init_link_hash_table(tarn_link_hash_table *table, tarn_descriptor *output,
                                tarn_hash_entry_constructor constructor);
// The generic link_hash_table_create and link_hash_table_free slots.
tarn_link_hash_table *_tarn_generic_link_hash_table_create(tarn_descriptor *output);
void _tarn_generic_link_hash_table_free(tarn_link_hash_table *table);

// With follow, indirect and warning entries lead to their final target.
tarn_link_hash_entry *tarn_link_hash_lookup(tarn_link_hash_table *table, const char *name,
                                            bool create, bool copy, bool follow);
// The lookup that "--wrap" changes: a wrapped f is looked up as
// "__wrap_f", and "__real_f" as f.
tarn_link_hash_entry *tarn_link_hash_lookup_wrapped(tarn_descriptor *descriptor,
                                                    tarn_link_info *info, const char *name,
                                                    bool create, bool copy, bool follow);
// Stops at the first false.
void tarn_link_hash_walk(tarn_link_hash_table *table,
                         bool (*fn)(tarn_link_hash_entry *entry, void *data), void *data);
void tarn_link_hash_add_undefined(tarn_link_hash_table *table, tarn_link_hash_entry *entry);

// Symbol intake. The generic link_add_symbols slot, and its twin that
// collects constructors.
bool _tarn_generic_link_add_symbols(tarn_descriptor *descriptor, tarn_link_info *info);
bool _tarn_generic_link_add_symbols_collect(tarn_descriptor *descriptor, tarn_link_info *info);
// The generic link_just_symbols slot.
void _tarn_generic_link_just_symbols(tarn_section *section, tarn_link_info *info);
bool _tarn_generic_link_read_symbols(tarn_descriptor *descriptor);
bool _tarn_generic_link_add_symbol_list(tarn_descriptor *descriptor, tarn_link_info *info,
                                        int count, tarn_symbol **symbols, bool collect);
// *entry may be null; a non-null entry there is used without lookup. On
// return *entry holds the entry dealt with (null when the lookup failed).
bool _tarn_generic_link_add_one_symbol(tarn_link_info *info, tarn_descriptor *descriptor,
                                       const char *name, uint32_t flags, tarn_section *section,
                                       uint32_t value, const char *string, bool copy, bool collect,
                                       tarn_link_hash_entry **entry);

// Archive search. The member test tells whether the link needs the member
// and, when it does, adds the member's symbols.
using tarn_member_test = bool (*)(tarn_descriptor *member, tarn_link_info *info, bool *needed);
bool _tarn_generic_link_pull_from_archive(tarn_descriptor *archive, tarn_link_info *info,
                                          tarn_member_test test);
bool _tarn_generic_link_check_member(tarn_descriptor *member, tarn_link_info *info, bool *needed);

// Link orders: the pieces an output section is written from.
enum tarn_link_order_kind : int {
  TARN_LINK_ORDER_NONE = 0,
  TARN_LINK_ORDER_INDIRECT = 1,  // an input section
  TARN_LINK_ORDER_DATA = 2,      // a fill pattern
  TARN_LINK_ORDER_SECTION_RELOC = 3,
  TARN_LINK_ORDER_SYMBOL_RELOC = 4,
};

struct tarn_link_order_reloc {
  tarn_reloc_code reloc_code;
  union {
    tarn_section *section;  // section relocations
    const char *name;       // symbol relocations
  } target;
  uint32_t addend;
};

struct tarn_link_order {
  tarn_link_order *next;
  tarn_link_order_kind kind;
  uint32_t offset;  // in the output section, in addressable units
  uint32_t size;    // in bytes
  union {
    struct {
      tarn_section *section;
    } indirect;
    struct {
      unsigned fill_size;
      const uint8_t *fill;
    } data;
    struct {
      tarn_link_order_reloc *p;
    } reloc;
  } u;
};

// A zeroed order of kind none at the end of the section's list.
tarn_link_order *tarn_new_link_order(tarn_descriptor *output, tarn_section *section);
// The generic final_link slot.
bool _tarn_generic_final_link(tarn_descriptor *output, tarn_link_info *info);
// capacity counts the entries the output's symbol array has room for.
bool _tarn_generic_link_output_symbols(tarn_descriptor *output, tarn_descriptor *input,
                                       tarn_link_info *info, unsigned *capacity);
void set_symbol_from_hash(tarn_symbol *symbol, tarn_link_hash_entry *entry);
// What the walk that writes the remaining globals carries along.
struct tarn_generic_write_global_data {
  tarn_descriptor *output;
  tarn_link_info *info;
  unsigned *capacity;
};
// The data is a tarn_generic_write_global_data.
bool _tarn_generic_link_write_global_symbol(tarn_link_hash_entry *entry, void *data);
// A null symbol stores the terminator without counting it.
bool _tarn_generic_add_output_symbol(tarn_descriptor *output, unsigned *capacity,
                                     tarn_symbol *symbol);
bool _tarn_generic_reloc_link_order(tarn_descriptor *output, tarn_link_info *info,
                                    tarn_section *section, tarn_link_order *order);
bool _tarn_default_link_order(tarn_descriptor *output, tarn_link_info *info, tarn_section *section,
                              tarn_link_order *order);
bool default_indirect_link_order(tarn_descriptor *output, tarn_link_info *info,
                                 tarn_section *section, tarn_link_order *order,
                                 bool generic_linker);
unsigned _tarn_count_reloc_link_orders(const tarn_link_order *first);
// The generic link_split_section slot: sections are never split.
bool _tarn_generic_link_split_section(tarn_descriptor *descriptor, tarn_section *section);

// The relocated contents of a link order's input section, through the
// get_relocated_section_contents slot of the section owner's target (the
// output's target for other orders).
uint8_t *tarn_get_relocated_contents(tarn_descriptor *output, tarn_link_info *info,
                                     tarn_link_order *order, uint8_t *buffer, bool relocatable,
                                     tarn_symbol **symbols);

// The link slots of the formats without a linker of their own (the raw and
// text formats), for their vectors' designated initializers, after
// set_section_contents.
#define TARN_GENERIC_LINK_SLOTS                                     \
  .link_hash_table_create = _tarn_generic_link_hash_table_create,   \
  .link_hash_table_free = _tarn_generic_link_hash_table_free,       \
  .link_add_symbols = _tarn_generic_link_add_symbols,               \
  .link_just_symbols = _tarn_generic_link_just_symbols,             \
  .final_link = _tarn_generic_final_link,                           \
  .link_split_section = _tarn_generic_link_split_section
