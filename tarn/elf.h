// The 32-bit ELF back end's shared vocabulary: the internal form of every
// ELF record and the routines that convert it from and to the file form,
// the size record every ELF vector points to, the back-end record through
// which a machine plugs into the generic ELF code, and the private records
// the ELF code hangs on descriptors, sections and symbols.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarn/linker.h"
#include "tarn/reader.h"
#include "tarn/targets.h"

struct elf_string_table;
struct tarn_elf_link_hash_entry;
struct tarn_elf_link_hash_table;
struct tarn_elf_symbol;
struct tarn_version_node;

// ---------------------------------------------------------------------------
// Constants of the file format.

constexpr unsigned ELF32_FILE_HEADER_SIZE = 52;
constexpr unsigned ELF32_PROGRAM_HEADER_SIZE = 32;
constexpr unsigned ELF32_SECTION_HEADER_SIZE = 40;
constexpr unsigned ELF32_SYMBOL_SIZE = 16;
constexpr unsigned ELF32_REL_SIZE = 8;
constexpr unsigned ELF32_RELA_SIZE = 12;
constexpr unsigned ELF32_DYN_SIZE = 8;
constexpr unsigned ELF_NOTE_HEADER_SIZE = 12;
constexpr unsigned ELF_VERSYM_SIZE = 2;
constexpr unsigned ELF_VERDEF_SIZE = 20;
constexpr unsigned ELF_VERDAUX_SIZE = 8;
constexpr unsigned ELF_VERNEED_SIZE = 16;
constexpr unsigned ELF_VERNAUX_SIZE = 16;

// Identification bytes.
constexpr int EI_CLASS = 4;
constexpr int EI_DATA = 5;
constexpr int EI_VERSION = 6;
constexpr int EI_NIDENT = 16;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t ELFDATA2MSB = 2;
constexpr uint8_t EV_CURRENT = 1;

// File types.
constexpr unsigned ET_NONE = 0;
constexpr unsigned ET_REL = 1;
constexpr unsigned ET_EXEC = 2;
constexpr unsigned ET_DYN = 3;
constexpr unsigned ET_CORE = 4;

// Section types.
constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_HASH = 5;
constexpr uint32_t SHT_DYNAMIC = 6;
constexpr uint32_t SHT_NOTE = 7;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t SHT_SHLIB = 10;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16;
constexpr uint32_t SHT_GROUP = 17;
constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
constexpr uint32_t SHT_GNU_versym = 0x6fffffff;

// Section flags.
constexpr uint32_t SHF_WRITE = 0x1;
constexpr uint32_t SHF_ALLOC = 0x2;
constexpr uint32_t SHF_EXECINSTR = 0x4;
constexpr uint32_t SHF_MERGE = 0x10;
constexpr uint32_t SHF_STRINGS = 0x20;
constexpr uint32_t SHF_GROUP = 0x200;
constexpr uint32_t SHF_TLS = 0x400;

constexpr uint32_t GRP_COMDAT = 0x1;

// Special section indices. 0xff00 to 0xffff are never section numbers.
constexpr uint32_t SHN_UNDEF = 0;
constexpr uint32_t SHN_LORESERVE = 0xff00;
constexpr uint32_t SHN_ABS = 0xfff1;
constexpr uint32_t SHN_COMMON = 0xfff2;
constexpr uint32_t SHN_XINDEX = 0xffff;
constexpr uint32_t SHN_HIRESERVE = 0xffff;
constexpr uint32_t ELF_RESERVED_SLOTS = 0x100;

inline bool elf_index_is_reserved(uint32_t index) {
  return index >= SHN_LORESERVE && index <= SHN_HIRESERVE;
}
// The next section index after i, stepping over the reserved range.
inline uint32_t elf_next_section_index(uint32_t i) {
  return i + 1 == SHN_LORESERVE ? SHN_HIRESERVE + 1 : i + 1;
}

// A file numbers its section headers by position, without a gap; the
// library's slots skip the reserved range. Only a file with more headers
// than 0xff00 has numbers that differ.
inline uint32_t elf_slot_of_file_index(uint32_t slot_count, uint32_t header_count,
                                       uint32_t file_index) {
  return slot_count > header_count && file_index >= SHN_LORESERVE
             ? file_index + ELF_RESERVED_SLOTS
             : file_index;
}

// Program header types.
constexpr uint32_t PT_NULL = 0;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_NOTE = 4;
constexpr uint32_t PT_SHLIB = 5;
constexpr uint32_t PT_PHDR = 6;
constexpr uint32_t PT_TLS = 7;

// Symbol bindings and types.
constexpr unsigned STB_LOCAL = 0;
constexpr unsigned STB_GLOBAL = 1;
constexpr unsigned STB_WEAK = 2;
constexpr unsigned STT_NOTYPE = 0;
constexpr unsigned STT_OBJECT = 1;
constexpr unsigned STT_FUNC = 2;
constexpr unsigned STT_SECTION = 3;
constexpr unsigned STT_FILE = 4;
constexpr unsigned STT_TLS = 6;
inline unsigned elf_symbol_binding(uint8_t info) { return info >> 4; }
inline unsigned elf_symbol_type(uint8_t info) { return info & 0xf; }
inline uint8_t elf_symbol_info(unsigned binding, unsigned type) {
  return static_cast<uint8_t>((binding << 4) | (type & 0xf));
}

// Relocation info word: symbol index above, type in the low byte.
inline uint32_t elf32_reloc_symbol(uint32_t info) { return info >> 8; }
inline uint32_t elf32_reloc_type(uint32_t info) { return info & 0xff; }
inline uint32_t elf32_reloc_info(uint32_t symbol, uint32_t type) {
  return (symbol << 8) | (type & 0xff);
}

// Dynamic tags used by the reading code.
constexpr int32_t DT_NULL = 0;
constexpr int32_t DT_NEEDED = 1;

// Version-symbol entries.
constexpr uint16_t VERSYM_HIDDEN = 0x8000;
constexpr uint16_t VERSYM_VERSION = 0x7fff;

// ---------------------------------------------------------------------------
// Internal records.

struct tarn_elf_file_header {
  unsigned char ident[EI_NIDENT];
  uint32_t entry;
  uint32_t phoff;
  uint32_t shoff;
  uint32_t version;
  uint32_t flags;
  uint16_t type;
  uint16_t machine;
  // Widened from the file's 16-bit fields; count and string index hold the
  // true values also when the file escapes them through section header 0.
  uint32_t ehsize;
  uint32_t phentsize;
  uint32_t phnum;
  uint32_t shentsize;
  uint32_t shnum;
  uint32_t shstrndx;
};

struct tarn_elf_section_header {
  uint32_t name;
  uint32_t type;
  uint32_t flags;
  uint32_t addr;
  uint32_t size;
  uint32_t entsize;
  uint32_t link;
  uint32_t info;
  uint32_t offset;
  uint32_t addralign;
  tarn_section *section;   // made from this header, or null
  unsigned char *contents;  // cached copy of the section's bytes, or null
};

struct tarn_elf_program_header {
  uint32_t type;
  uint32_t flags;
  uint32_t offset;
  uint32_t vaddr;
  uint32_t paddr;
  uint32_t filesz;
  uint32_t memsz;
  uint32_t align;
};

struct tarn_elf_internal_symbol {
  uint32_t value;
  uint32_t size;
  uint32_t name;
  uint8_t info;
  uint8_t other;
  uint32_t shndx;  // 32 bits: holds extended indices
};

struct tarn_elf_internal_reloc {
  uint32_t offset;
  uint32_t info;
  int32_t addend;  // 0 for an entry read from a REL table
};

struct tarn_elf_dyn {
  int32_t tag;
  uint32_t value;
};

struct tarn_elf_verdaux;
struct tarn_elf_vernaux;

struct tarn_elf_verdef {
  uint16_t version;
  uint16_t flags;
  uint16_t index;
  uint16_t aux_count;
  uint32_t hash;
  uint32_t aux_offset;
  uint32_t next_offset;
  // In memory only.
  tarn_descriptor *owner;
  const char *node_name;
  tarn_elf_verdef *next;
  tarn_elf_verdaux *aux;
  tarn_version_node *node;  // set by the linker
  // The output's version index less one for symbols bound to this
  // definition, set when the link collects its version references.
  unsigned exported_reference;
};

struct tarn_elf_verdaux {
  uint32_t name_offset;
  uint32_t next_offset;
  const char *name;
  tarn_elf_verdaux *next;
};

struct tarn_elf_verneed {
  uint16_t version;
  uint16_t aux_count;
  uint32_t file_offset;
  uint32_t aux_offset;
  uint32_t next_offset;
  tarn_descriptor *owner;
  const char *file_name;
  tarn_elf_vernaux *aux;
  tarn_elf_verneed *next;
};

struct tarn_elf_vernaux {
  uint32_t hash;
  uint16_t flags;
  uint16_t other;
  uint32_t name_offset;
  uint32_t next_offset;
  const char *node_name;
  tarn_elf_vernaux *next;
};

// ---------------------------------------------------------------------------
// The size record.

struct tarn_elf32_size_info {
  unsigned char file_header_size;
  unsigned char program_header_size;
  unsigned char section_header_size;
  unsigned char rel_size;
  unsigned char rela_size;
  unsigned char symbol_size;
  unsigned char dyn_size;
  unsigned char note_size;
  unsigned char hash_entry_size;
  unsigned char relocs_per_entry;
  unsigned char address_bits;
  unsigned char file_alignment;
  unsigned char elf_class;
  unsigned char elf_version;

  int (*write_program_headers)(tarn_descriptor *descriptor,
                               const tarn_elf_program_header *headers, unsigned count);
  bool (*write_headers)(tarn_descriptor *descriptor);
  void (*write_relocs)(tarn_descriptor *descriptor, tarn_section *section, void *failed);
  void (*swap_symbol_in)(tarn_descriptor *descriptor, const void *external,
                         const void *external_shndx, tarn_elf_internal_symbol *internal);
  void (*swap_symbol_out)(tarn_descriptor *descriptor, const tarn_elf_internal_symbol *internal,
                          void *external, void *external_shndx);
  bool (*read_relocs)(tarn_descriptor *descriptor, tarn_section *section, tarn_symbol **symbols,
                      bool dynamic);
  long (*read_symbols)(tarn_descriptor *descriptor, tarn_symbol **symbols, bool dynamic);
  void (*swap_dyn_in)(tarn_descriptor *descriptor, const void *external, tarn_elf_dyn *internal);
  void (*swap_dyn_out)(tarn_descriptor *descriptor, const tarn_elf_dyn *internal, void *external);
  void (*swap_reloc_in)(tarn_descriptor *descriptor, const void *external,
                        tarn_elf_internal_reloc *internal);
  void (*swap_reloc_out)(tarn_descriptor *descriptor, const tarn_elf_internal_reloc *internal,
                         void *external);
  void (*swap_reloca_in)(tarn_descriptor *descriptor, const void *external,
                         tarn_elf_internal_reloc *internal);
  void (*swap_reloca_out)(tarn_descriptor *descriptor, const tarn_elf_internal_reloc *internal,
                          void *external);
};

extern const tarn_elf32_size_info tarn_elf32_size_info_record;

// ---------------------------------------------------------------------------
// The back-end record.

// Bits of tarn_elf_backend::flag_bits.
constexpr uint32_t ELF_BE_COLLECT = 1u << 0;
constexpr uint32_t ELF_BE_TYPE_CHANGE_ALLOWED = 1u << 1;
constexpr uint32_t ELF_BE_REL_ALLOWED = 1u << 2;
constexpr uint32_t ELF_BE_RELA_ALLOWED = 1u << 3;
constexpr uint32_t ELF_BE_RELA_DEFAULT = 1u << 4;
constexpr uint32_t ELF_BE_RELA_ADDEND_ADJUST = 1u << 5;
constexpr uint32_t ELF_BE_SIGN_EXTEND_ADDRESSES = 1u << 6;
constexpr uint32_t ELF_BE_GOT_PLT_SECTION = 1u << 7;
constexpr uint32_t ELF_BE_PLT_READ_ONLY = 1u << 8;
constexpr uint32_t ELF_BE_PLT_SYMBOL = 1u << 9;
constexpr uint32_t ELF_BE_PLT_UNLOADED = 1u << 10;
constexpr int ELF_BE_PLT_ALIGNMENT_SHIFT = 11;  // four bits
constexpr uint32_t ELF_BE_PLT_ALIGNMENT_MASK = 0xfu << ELF_BE_PLT_ALIGNMENT_SHIFT;
constexpr uint32_t ELF_BE_GC_SUPPORTED = 1u << 15;
constexpr uint32_t ELF_BE_REFERENCE_COUNTS = 1u << 16;
constexpr uint32_t ELF_BE_GOT_SYMBOL = 1u << 17;
constexpr uint32_t ELF_BE_DYNBSS_WANTED = 1u << 18;
constexpr uint32_t ELF_BE_ZERO_PHYSICAL_ADDRESSES = 1u << 19;

// One note of a core file as the note hooks see it.
struct tarn_elf_note {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  const char *name;
  tarn_reader desc;  // the desc_size bytes of the descriptor, in the file's byte order
  uint32_t desc_file_position;
};

struct tarn_elf_backend {
  tarn_architecture architecture;
  uint32_t machine_code;
  uint32_t maximum_page_size;
  void (*rela_to_howto)(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                        const tarn_elf_internal_reloc *internal);
  void (*rel_to_howto)(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                       const tarn_elf_internal_reloc *internal);
  bool (*symbol_is_global)(tarn_descriptor *descriptor, tarn_symbol *symbol);
  bool (*accept_object)(tarn_descriptor *descriptor);
  void (*process_symbol)(tarn_descriptor *descriptor, tarn_symbol *symbol);
  bool (*process_symbol_table)(tarn_descriptor *descriptor, tarn_elf_symbol *symbols,
                               unsigned count);
  int (*symbol_type)(tarn_elf_internal_symbol *symbol, int type);
  bool (*process_section_header)(tarn_descriptor *descriptor, tarn_elf_section_header *header);
  bool (*section_from_header)(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                              const char *name);
  bool (*section_flags)(uint32_t *flags, tarn_elf_section_header *header);
  bool (*section_from_program_header)(tarn_descriptor *descriptor,
                                      tarn_elf_program_header *header, int index);
  bool (*fake_section_header)(tarn_descriptor *descriptor, tarn_elf_section_header *header,
                              tarn_section *section);
  bool (*section_index)(tarn_descriptor *descriptor, tarn_section *section, int *index);
  // Link-time hooks; their callers come with the ELF linker.
  bool (*add_symbol_hook)(tarn_descriptor *input, tarn_link_info *info,
                          const tarn_elf_internal_symbol *symbol, const char **name,
                          uint32_t *flags, tarn_section **section, uint32_t *value);
  bool (*output_symbol_hook)(tarn_descriptor *output, tarn_link_info *info, const char *name,
                             tarn_elf_internal_symbol *symbol, tarn_section *section);
  bool (*create_dynamic_sections)(tarn_descriptor *dynamic_object, tarn_link_info *info);
  bool (*check_relocs)(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                       const tarn_elf_internal_reloc *relocs);
  bool (*adjust_dynamic_symbol)(tarn_link_info *info, tarn_elf_link_hash_entry *entry);
  bool (*always_size_sections)(tarn_descriptor *output, tarn_link_info *info);
  bool (*size_dynamic_sections)(tarn_descriptor *output, tarn_link_info *info);
  bool (*relocate_section)(tarn_descriptor *output, tarn_link_info *info, tarn_descriptor *input,
                           tarn_section *section, uint8_t *contents,
                           tarn_elf_internal_reloc *relocs, tarn_elf_internal_symbol *local_symbols,
                           tarn_section **local_sections);
  bool (*finish_dynamic_symbol)(tarn_descriptor *output, tarn_link_info *info,
                                tarn_elf_link_hash_entry *entry,
                                tarn_elf_internal_symbol *symbol);
  bool (*finish_dynamic_sections)(tarn_descriptor *output, tarn_link_info *info);
  void (*begin_write)(tarn_descriptor *descriptor, tarn_link_info *info);
  void (*final_write)(tarn_descriptor *descriptor, bool linker_output);
  int (*additional_program_headers)(tarn_descriptor *descriptor);
  bool (*modify_segment_map)(tarn_descriptor *descriptor);
  tarn_section *(*gc_mark_hook)(tarn_section *section, tarn_link_info *info,
                                tarn_elf_internal_reloc *reloc, tarn_elf_link_hash_entry *entry,
                                tarn_elf_internal_symbol *symbol);
  bool (*gc_sweep_hook)(tarn_descriptor *input, tarn_link_info *info, tarn_section *section,
                        const tarn_elf_internal_reloc *relocs);
  void (*post_process_headers)(tarn_descriptor *descriptor, tarn_link_info *info);
  const char *(*print_symbol_all)(tarn_descriptor *descriptor, FILE *stream,
                                  tarn_symbol *symbol);
  bool (*output_local_symbols)(tarn_descriptor *output, tarn_link_info *info, void *data,
                               bool (*emit)(void *data, const char *name,
                                            tarn_elf_internal_symbol *symbol,
                                            tarn_section *section));
  void (*copy_indirect_symbol)(const tarn_elf_backend *back_end,
                               tarn_elf_link_hash_entry *destination,
                               tarn_elf_link_hash_entry *indirect);
  void (*hide_symbol)(tarn_link_info *info, tarn_elf_link_hash_entry *entry, bool force_local);
  bool (*emit_relocs)(tarn_descriptor *output, tarn_section *section,
                      tarn_elf_section_header *reloc_header,
                      tarn_elf_internal_reloc *relocs);
  unsigned (*count_relocs)(tarn_section *section, tarn_elf_internal_reloc *relocs);
  bool (*read_status_note)(tarn_descriptor *core, tarn_elf_note *note);
  bool (*read_process_note)(tarn_descriptor *core, tarn_elf_note *note);
  void (*format_address)(tarn_descriptor *descriptor, char *buffer, uint32_t value);
  void (*print_address)(tarn_descriptor *descriptor, FILE *stream, uint32_t value);
  int (*reloc_class)(const tarn_elf_internal_reloc *reloc);
  bool (*discard_info)(tarn_descriptor *input, void *cookie, tarn_link_info *info);
  bool (*ignore_discarded_relocs)(tarn_section *section);
  bool (*write_section)(tarn_descriptor *output, tarn_section *section, uint8_t *contents);
  void *unused_hook_47;
  void *unused_hook_48;
  void *unused_hook_49;
  uint32_t alternate_machine_code_1;
  uint32_t alternate_machine_code_2;
  const tarn_elf32_size_info *size_info;
  uint32_t got_symbol_offset;
  uint32_t got_header_size;
  uint32_t plt_header_size;
  uint32_t flag_bits;
};

inline const tarn_elf_backend *tarn_elf_backend_of(const tarn_descriptor *descriptor) {
  return static_cast<const tarn_elf_backend *>(descriptor->target->back_end);
}
inline bool tarn_elf_backend_has(const tarn_elf_backend *back_end, uint32_t bit) {
  return (back_end->flag_bits & bit) != 0;
}
inline unsigned tarn_elf_backend_plt_alignment(const tarn_elf_backend *back_end) {
  return (back_end->flag_bits & ELF_BE_PLT_ALIGNMENT_MASK) >> ELF_BE_PLT_ALIGNMENT_SHIFT;
}

// The generic defaults of the back-end hooks that have one.
void tarn_elf32_generic_rela_to_howto(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                                      const tarn_elf_internal_reloc *internal);
void tarn_elf32_generic_rel_to_howto(tarn_descriptor *descriptor, tarn_reloc_entry *entry,
                                     const tarn_elf_internal_reloc *internal);
int tarn_elf_reloc_class_normal(const tarn_elf_internal_reloc *reloc);
void tarn_elf_format_address(tarn_descriptor *descriptor, char *buffer, uint32_t value);
void tarn_elf_print_address_hook(tarn_descriptor *descriptor, FILE *stream, uint32_t value);

// ---------------------------------------------------------------------------
// Private records.

// One planned segment: a fixed part followed by `count` section pointers.
struct tarn_elf_segment_map {
  tarn_elf_segment_map *next;
  uint32_t type;
  uint32_t flags;
  uint32_t paddr;
  uint8_t bits;
  // A segment that the copier rebuilt from an input program header keeps
  // that header's address and alignment for when it holds no section (the
  // program header table's own segment, the one loading the headers).
  uint32_t vaddr;
  uint32_t align;
  unsigned count;
  tarn_section *sections[1];
};
constexpr uint8_t ELF_SEGMENT_FLAGS_VALID = 0x1;
constexpr uint8_t ELF_SEGMENT_PADDR_VALID = 0x2;
constexpr uint8_t ELF_SEGMENT_INCLUDES_FILE_HEADER = 0x4;
constexpr uint8_t ELF_SEGMENT_INCLUDES_PROGRAM_HEADERS = 0x8;
constexpr uint8_t ELF_SEGMENT_VADDR_VALID = 0x10;

// A DT_NEEDED or run-path record.
struct tarn_link_needed_list {
  tarn_link_needed_list *next;
  tarn_descriptor *by;
  const char *name;
};

struct tarn_elf_object_record {
  tarn_elf_file_header file_header;
  tarn_elf_section_header **section_headers;
  tarn_elf_program_header *program_headers;
  tarn_elf_segment_map *segment_map;
  elf_string_table *section_name_strings;
  int local_symbol_count;
  int global_symbol_count;
  unsigned section_slot_count;
  int section_symbol_count;
  tarn_symbol **section_symbols;
  tarn_elf_section_header symtab_header;
  tarn_elf_section_header shstrtab_header;
  tarn_elf_section_header strtab_header;
  tarn_elf_section_header dynsym_header;
  tarn_elf_section_header dynstr_header;
  tarn_elf_section_header versym_header;
  tarn_elf_section_header verneed_header;
  tarn_elf_section_header verdef_header;
  tarn_elf_section_header symtab_shndx_header;
  unsigned symtab_index;
  unsigned shstrtab_index;
  unsigned strtab_index;
  unsigned dynsym_index;
  unsigned symtab_shndx_index;
  unsigned versym_index;
  unsigned verdef_index;
  unsigned verneed_index;
  uint32_t next_file_position;
  uint32_t gp_value;
  uint32_t small_data_limit;
  tarn_elf_section_header **groups;
  unsigned group_count;  // 0 until counted; all ones when there are none
  int core_signal;
  int core_pid;
  int core_lwpid;
  const char *core_program;
  const char *core_command;
  bool linker_output;
  tarn_elf_link_hash_entry **symbol_entries;
  void *local_got;
  void *local_pointer_lists;
  const char *needed_name;
  const char *needed_name_on_use;
  bool symtab_not_split;
  uint32_t program_header_bytes;
  void *stab_line_cache;
  // The local symbols in internal form, kept by the link when it keeps memory.
  tarn_elf_internal_symbol *local_symbols;
  void *dwarf1_state;
  void *dwarf2_state;
  void *unused_2;
  tarn_section *eh_frame_hdr;
  bool flags_initialised;
  unsigned version_definition_count;
  unsigned version_need_count;
  tarn_elf_verdef *version_definitions;
  tarn_elf_verneed *version_needs;
  void *linker_sections[5];
  void *unused_3[4];
  // The records of the last reading of the symbol table, in table order
  // (index i at i - 1): a copied group finds its signature symbol here.
  tarn_elf_symbol *symbol_records;
  uint32_t symbol_record_count;
};

inline tarn_elf_object_record *tarn_elf_object_of(const tarn_descriptor *descriptor) {
  return static_cast<tarn_elf_object_record *>(descriptor->private_data);
}

struct tarn_elf_section_record {
  tarn_elf_section_header header;
  tarn_elf_section_header reloc_header;
  tarn_elf_section_header *reloc_header2;
  unsigned reloc_count;
  unsigned reloc_count2;
  int index;
  int reloc_index;
  int reloc_index2;
  int dynamic_index;
  tarn_elf_link_hash_entry **reloc_entries;
  tarn_elf_internal_reloc *cached_relocs;
  void *local_dynamic_relocs;
  tarn_section *dynamic_reloc_section;
  // The group's name for a member read in; the naming symbol for a group
  // section being written.
  union {
    const char *name;
    tarn_symbol *symbol;
  } group;
  tarn_section *next_in_group;
  void *info;
  // For a group section of a copy: the input group section it was made
  // from, whose header names the signature symbol and the header's name.
  tarn_section *copied_group;
  // The relocation table (and its length) last found to hold no addend
  // kept in a field of another format's: an assembler writes a section's
  // contents a piece at a time, and each piece need not scan it again.
  tarn_reloc_entry **no_field_addends;
  unsigned no_field_addends_count;
};

inline tarn_elf_section_record *tarn_elf_section_of(const tarn_section *section) {
  return static_cast<tarn_elf_section_record *>(section->private_data);
}

// The information kind kept in bits 0x40 and 0x80 of a section's state and
// bit 0x1 of its format bits.
enum tarn_elf_section_info_kind : int {
  ELF_INFO_NONE = 0,
  ELF_INFO_STABS = 1,
  ELF_INFO_MERGED = 2,
  ELF_INFO_EH_FRAME = 3,
  ELF_INFO_SYMBOLS_ONLY = 4,
};
constexpr uint8_t ELF_SEC_STATE_SEGMENT_MARK = 0x20;
int tarn_elf_section_info_kind(const tarn_section *section);
void tarn_elf_set_section_info_kind(tarn_section *section, int kind);

struct tarn_elf_symbol {
  tarn_symbol symbol;
  tarn_elf_internal_symbol internal;
  uint32_t back_end_word;
  uint16_t version;  // bit 15: hidden
};

// ---------------------------------------------------------------------------
// The ELF link hash table base.

struct tarn_elf_link_hash_table {
  tarn_link_hash_table root;  // kind TARN_LINK_TABLE_ELF
  bool dynamic_sections_created;
  tarn_descriptor *dynamic_object;
  int initial_count;
  int initial_offset;
  unsigned dynamic_symbol_count;
  elf_string_table *dynamic_strings;
  unsigned hash_bucket_count;
  tarn_link_needed_list *needed;
  tarn_elf_link_hash_entry *got_entry;
  void *stab_info;
  void *merge_info;
  struct {
    tarn_section *section;
    void *array;
    unsigned fde_count;
    unsigned array_count;
    uint32_t offset;
    bool table;
  } eh_frame_hdr_info;
  void *dynamic_locals;
  tarn_link_needed_list *runpath;
  void *tls_segment;
  void *loaded;
};

constexpr uint16_t ELF_LINK_REGULAR_REFERENCE = 0x1;
constexpr uint16_t ELF_LINK_REGULAR_DEFINITION = 0x2;
constexpr uint16_t ELF_LINK_DYNAMIC_REFERENCE = 0x4;
constexpr uint16_t ELF_LINK_DYNAMIC_DEFINITION = 0x8;
constexpr uint16_t ELF_LINK_STRONG_REGULAR_REFERENCE = 0x10;
constexpr uint16_t ELF_LINK_DYNAMIC_PREPARED = 0x20;
constexpr uint16_t ELF_LINK_COPY_NEEDED = 0x40;
constexpr uint16_t ELF_LINK_PLT_NEEDED = 0x80;
constexpr uint16_t ELF_LINK_FOREIGN_FORMAT = 0x100;
constexpr uint16_t ELF_LINK_VERSION_HIDDEN = 0x200;
constexpr uint16_t ELF_LINK_MADE_LOCAL = 0x400;
constexpr uint16_t ELF_LINK_NON_GOT_REFERENCE = 0x1000;
constexpr uint16_t ELF_LINK_SEEN_IN_DYNAMIC = 0x2000;
constexpr uint16_t ELF_LINK_WEAK_IN_DYNAMIC = 0x4000;

struct tarn_elf_link_hash_entry {
  tarn_link_hash_entry root;
  int symbol_index;
  int dynamic_index;
  uint32_t dynamic_name_offset;
  uint32_t hash_value;
  tarn_elf_link_hash_entry *weak_definition;
  void *linker_section_pointer;
  void *version_info;
  unsigned vtable_entries_size;
  void *vtable_entries_used;
  tarn_elf_link_hash_entry *vtable_parent;
  int got;
  int plt;
  uint32_t size;
  uint8_t type;
  uint8_t other;
  uint16_t flags;
};

tarn_hash_entry *tarn_elf_link_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                              const char *name);
bool tarn_elf_link_hash_table_init(tarn_elf_link_hash_table *table, tarn_descriptor *output,
                                   tarn_hash_entry_constructor constructor);
tarn_link_hash_table *tarn_elf_link_hash_table_create(tarn_descriptor *output);
// The tables the ELF symbol intake makes beside the link hash table, which
// only a final link releases: the stab strings and include list (and, in a
// link that is not relocatable, the merge groups and the dynamic strings).
// For a link that ends without one.
void tarn_elf_release_link_side_tables(tarn_link_hash_table *hash);
void tarn_elf_copy_indirect_symbol(const tarn_elf_backend *back_end,
                                   tarn_elf_link_hash_entry *destination,
                                   tarn_elf_link_hash_entry *indirect);
void tarn_elf_hide_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *entry,
                          bool force_local);

// ---------------------------------------------------------------------------
// Record conversion (elfcode).

void tarn_elf32_swap_file_header_in(tarn_descriptor *descriptor, const void *external,
                                    tarn_elf_file_header *internal);
void tarn_elf32_swap_file_header_out(tarn_descriptor *descriptor,
                                     const tarn_elf_file_header *internal, void *external);
void tarn_elf32_swap_section_header_in(tarn_descriptor *descriptor, const void *external,
                                       tarn_elf_section_header *internal);
void tarn_elf32_swap_section_header_out(tarn_descriptor *descriptor,
                                        const tarn_elf_section_header *internal, void *external);
void tarn_elf32_swap_program_header_in(tarn_descriptor *descriptor, const void *external,
                                       tarn_elf_program_header *internal);
void tarn_elf32_swap_program_header_out(tarn_descriptor *descriptor,
                                        const tarn_elf_program_header *internal, void *external);
void tarn_elf32_swap_symbol_in(tarn_descriptor *descriptor, const void *external,
                               const void *external_shndx, tarn_elf_internal_symbol *internal);
void tarn_elf32_swap_symbol_out(tarn_descriptor *descriptor,
                                const tarn_elf_internal_symbol *internal, void *external,
                                void *external_shndx);
void tarn_elf32_swap_reloc_in(tarn_descriptor *descriptor, const void *external,
                              tarn_elf_internal_reloc *internal);
void tarn_elf32_swap_reloc_out(tarn_descriptor *descriptor,
                               const tarn_elf_internal_reloc *internal, void *external);
void tarn_elf32_swap_reloca_in(tarn_descriptor *descriptor, const void *external,
                               tarn_elf_internal_reloc *internal);
void tarn_elf32_swap_reloca_out(tarn_descriptor *descriptor,
                                const tarn_elf_internal_reloc *internal, void *external);
void tarn_elf32_swap_dyn_in(tarn_descriptor *descriptor, const void *external,
                            tarn_elf_dyn *internal);
void tarn_elf32_swap_dyn_out(tarn_descriptor *descriptor, const tarn_elf_dyn *internal,
                             void *external);
void tarn_elf_swap_verdef_in(tarn_descriptor *descriptor, const void *external,
                             tarn_elf_verdef *internal);
void tarn_elf_swap_verdef_out(tarn_descriptor *descriptor, const tarn_elf_verdef *internal,
                              void *external);
void tarn_elf_swap_verdaux_in(tarn_descriptor *descriptor, const void *external,
                              tarn_elf_verdaux *internal);
void tarn_elf_swap_verdaux_out(tarn_descriptor *descriptor, const tarn_elf_verdaux *internal,
                               void *external);
void tarn_elf_swap_verneed_in(tarn_descriptor *descriptor, const void *external,
                              tarn_elf_verneed *internal);
void tarn_elf_swap_verneed_out(tarn_descriptor *descriptor, const tarn_elf_verneed *internal,
                               void *external);
void tarn_elf_swap_vernaux_in(tarn_descriptor *descriptor, const void *external,
                              tarn_elf_vernaux *internal);
void tarn_elf_swap_vernaux_out(tarn_descriptor *descriptor, const tarn_elf_vernaux *internal,
                               void *external);
void tarn_elf_swap_versym_in(tarn_descriptor *descriptor, const void *external,
                             uint16_t *internal);
void tarn_elf_swap_versym_out(tarn_descriptor *descriptor, const uint16_t *internal,
                              void *external);

bool tarn_elf32_check_magic(const unsigned char *ident);
uint32_t tarn_elf_hash(const char *name);
// The probe_format slot for objects of every ELF vector.
const tarn_target_vector *tarn_elf32_recognize_object(tarn_descriptor *descriptor);
const tarn_target_vector *tarn_elf32_recognize_core(tarn_descriptor *descriptor);
int tarn_elf32_write_program_headers(tarn_descriptor *descriptor,
                                     const tarn_elf_program_header *headers, unsigned count);
bool tarn_elf32_write_headers(tarn_descriptor *descriptor);
// failed points at the caller's bool.
void tarn_elf32_write_relocs(tarn_descriptor *descriptor, tarn_section *section, void *failed);
int _tarn_elf_symbol_index(tarn_descriptor *descriptor, tarn_symbol **symbol_ref);
bool _tarn_elf_validate_reloc(tarn_descriptor *descriptor, tarn_reloc_entry *entry);
// Adds to the addends of the section's relocations from another format
// the field contents that the bytes [offset, offset + count) hold, as the
// section's contents are written: ELF keeps an addend in the entry.
void _tarn_elf_take_field_addends(tarn_descriptor *descriptor, tarn_section *section,
                                  const unsigned char *bytes, uint32_t offset, uint32_t count);

// ---------------------------------------------------------------------------
// Back-end defaults and private records (elf).

bool tarn_elf_make_object_record(tarn_descriptor *descriptor);
bool tarn_elf_make_core_record(tarn_descriptor *descriptor);
bool tarn_elf_new_section_hook(tarn_descriptor *descriptor, tarn_section *section);

// ---------------------------------------------------------------------------
// Reading (elf).

bool tarn_elf_section_from_header(tarn_descriptor *descriptor, unsigned index);
bool tarn_elf_make_section_from_header(tarn_descriptor *descriptor,
                                       tarn_elf_section_header *header, const char *name);
tarn_section *tarn_elf_section_from_index(tarn_descriptor *descriptor, unsigned index);
tarn_elf_section_header *tarn_elf_find_section_header(tarn_descriptor *descriptor,
                                                      const char *name);
void *_tarn_elf_read_block(tarn_descriptor *descriptor, uint32_t offset, uint32_t size);
unsigned char *tarn_elf_load_string_section(tarn_descriptor *descriptor, unsigned index);
const char *tarn_elf_string_at(tarn_descriptor *descriptor, unsigned index, uint32_t offset);
tarn_elf_internal_symbol *tarn_elf_read_symbols_raw(tarn_descriptor *descriptor,
                                                    tarn_elf_section_header *header,
                                                    uint32_t count, uint32_t first,
                                                    tarn_elf_internal_symbol *internal_buffer,
                                                    void *external_buffer, void *shndx_buffer);
const char *tarn_elf_local_symbol_name(tarn_descriptor *descriptor,
                                       const tarn_elf_internal_symbol *symbol);
const char *_tarn_elf_group_name(tarn_descriptor *descriptor,
                                 tarn_elf_section_header *group_header);

// Local-symbol section cache of the PowerPC relocation scan.
struct tarn_elf_symbol_section_cache {
  tarn_descriptor *descriptor;
  unsigned long indices[32];
  tarn_section *sections[32];
};
tarn_section *tarn_elf_symbol_section_cached(tarn_descriptor *descriptor,
                                             tarn_elf_symbol_section_cache *cache,
                                             tarn_section *default_section, unsigned long index);

long tarn_elf32_read_symbols(tarn_descriptor *descriptor, tarn_symbol **symbols, bool dynamic);
bool tarn_elf32_read_relocs(tarn_descriptor *descriptor, tarn_section *section,
                            tarn_symbol **symbols, bool dynamic);
bool tarn_elf32_read_reloc_table(tarn_descriptor *descriptor, tarn_section *section,
                                 tarn_elf_section_header *header, unsigned count,
                                 tarn_reloc_entry *entries, tarn_symbol **symbols, bool dynamic);
bool tarn_elf_read_version_tables(tarn_descriptor *descriptor);

// Vector slots.
long tarn_elf_symtab_upper_bound(tarn_descriptor *descriptor);
long tarn_elf_canonicalize_symtab(tarn_descriptor *descriptor, tarn_symbol **symbols);
long tarn_elf_dynamic_symtab_upper_bound(tarn_descriptor *descriptor);
long tarn_elf_canonicalize_dynamic_symtab(tarn_descriptor *descriptor, tarn_symbol **symbols);
long tarn_elf_reloc_upper_bound(tarn_descriptor *descriptor, tarn_section *section);
long tarn_elf_canonicalize_reloc(tarn_descriptor *descriptor, tarn_section *section,
                                 tarn_reloc_entry **relocs, tarn_symbol **symbols);
long tarn_elf_dynamic_reloc_upper_bound(tarn_descriptor *descriptor);
long tarn_elf_canonicalize_dynamic_reloc(tarn_descriptor *descriptor, tarn_reloc_entry **relocs,
                                         tarn_symbol **symbols);
tarn_symbol *tarn_elf_make_empty_symbol(tarn_descriptor *descriptor);
void tarn_elf_symbol_info(tarn_descriptor *descriptor, tarn_symbol *symbol,
                          tarn_symbol_info *info);
bool tarn_elf_is_local_label(tarn_descriptor *descriptor, const char *name);
bool tarn_elf_find_nearest_line(tarn_descriptor *descriptor, tarn_section *section,
                                tarn_symbol **symbols, uint32_t offset, const char **file,
                                const char **function, unsigned *line);
bool _tarn_elf_find_function(tarn_descriptor *descriptor, tarn_section *section,
                             tarn_symbol **symbols, uint32_t offset, const char **file,
                             const char **function);

// The members of a section group, in the order of its ring, with the index
// of its signature in the symbol table: the count stored in members (which
// has room for one a section of the object), or -1 with "Invalid operation"
// for a section that is no group of an ELF object.
long tarn_elf_group_members(tarn_descriptor *descriptor, const tarn_section *group,
                            tarn_section **members, uint32_t *signature_index);

// For the linker.
void tarn_elf_set_needed_name(tarn_descriptor *descriptor, const char *name);
void tarn_elf_set_needed_name_on_use(tarn_descriptor *descriptor, const char *name);
const char *tarn_elf_get_needed_name(tarn_descriptor *descriptor);
tarn_link_needed_list *tarn_elf_link_needed_list(tarn_descriptor *descriptor,
                                                 tarn_link_info *info);
tarn_link_needed_list *tarn_elf_link_runpath_list(tarn_descriptor *descriptor,
                                                  tarn_link_info *info);
bool tarn_elf_get_tarn_needed_list(tarn_descriptor *descriptor, tarn_link_needed_list **list);
