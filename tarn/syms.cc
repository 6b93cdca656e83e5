// Generic symbol operations, symbol classification, the flag printer, stab
// type names and the nearest-line search over ".stab" and ".stabstr".
#include "tarn/syms.h"

#include <libintl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/generic-ops.h"
#include "tarn/reader.h"
#include "tarn/reloc.h"
#include "tarn/section.h"
#include "tarn/targets.h"

tarn_symbol *_tarn_generic_make_empty_symbol(tarn_descriptor *descriptor) {
  auto symbol = static_cast<tarn_symbol *>(tarn_pool_zalloc(descriptor, sizeof(tarn_symbol)));
  if (symbol) symbol->owner = descriptor;
  return symbol;
}

// Global, weak and section symbols are never local labels, whatever their names look like; for the
// rest the target decides by name alone.
bool tarn_symbol_is_local_label(tarn_descriptor *descriptor, const tarn_symbol *symbol) {
  if (symbol->flags & (TARN_SYM_GLOBAL | TARN_SYM_WEAK | TARN_SYM_SECTION)) return false;
  if (!symbol->name) return false;
  return descriptor->target->is_local_label(descriptor, symbol->name);
}

bool _tarn_generic_is_local_label(tarn_descriptor *descriptor, const char *name) {
  char prefix = descriptor->target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == prefix;
}

// Accepts symbols only for an object, and not for a descriptor opened for reading or for both
// directions. The array is kept by pointer and not copied, so it must stay valid for as long as
// the descriptor uses it.
bool tarn_set_output_symbols(tarn_descriptor *descriptor, tarn_symbol **symbols, int count) {
  if (descriptor->format != TARN_FORMAT_OBJECT || descriptor->direction == TARN_DIR_READ ||
      descriptor->direction == TARN_DIR_BOTH) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return false;
  }
  descriptor->symbols = symbols;
  descriptor->symbol_count = count;
  return true;
}

namespace {

struct section_letter {
  const char *prefix;
  char letter;
};

// Tried in order; a row matches a section name that begins with its text.
constexpr section_letter section_letters[] = {
    {".bss",      'b'},
    {"code",      't'},
    {".data",     'd'},
    {"*DEBUG*",   'N'},
    {".debug",    'N'},
    {".drectve",  'i'},
    {".edata",    'e'},
    {".fini",     't'},
    {".idata",    'i'},
    {".init",     't'},
    {".pdata",    'p'},
    {".rdata",    'r'},
    {".rodata",   'r'},
    {".sbss",     's'},
    {".scommon",  'c'},
    {".sdata",    'g'},
    {".text",     't'},
    {"vars",      'd'},
    {"zerovars",  'b'},
};

// ".text.hot" gives 't' through the ".text" row, and ".init_array" gives 't' through ".init". A
// '?' tells the caller to fall back on the section's flags.
char letter_of_section_name(const char *name) {
  for (const section_letter &row : section_letters)
    if (strncmp(name, row.prefix, strlen(row.prefix)) == 0) return row.letter;
  return '?';
}

char letter_of_section_flags(const tarn_section *section) {
  uint32_t flags = section->flags;
  if (flags & TARN_SEC_CODE) return 't';
  if (flags & TARN_SEC_DATA) {
    if (flags & TARN_SEC_READONLY) return 'r';
    return (flags & TARN_SEC_SMALL_DATA) ? 'g' : 'd';
  }
  if (!(flags & TARN_SEC_HAS_CONTENTS)) return (flags & TARN_SEC_SMALL_DATA) ? 's' : 'b';
  return (flags & TARN_SEC_DEBUGGING) ? 'N' : '?';
}

}  // namespace

// Finds the one-letter class as listed by nm. The special sections are tested before the flags
// because they settle the letter alone, or with the weak and object flags for undefined symbols.
// Weak comes before the local and global test because a weak symbol need carry neither of those
// flags. Otherwise the section gives a lower-case letter, which a global symbol turns into upper
// case: a global in ".text" is 'T', a local one 't'.
char tarn_symbol_type_letter(const tarn_symbol *symbol) {
  const tarn_section *section = symbol->section;
  uint32_t flags = symbol->flags;
  bool weak = (flags & TARN_SYM_WEAK) != 0;
  bool object = (flags & TARN_SYM_OBJECT) != 0;

  if (tarn_is_common_section(section)) return 'C';
  if (tarn_is_undefined_section(section)) return weak ? (object ? 'v' : 'w') : 'U';
  if (tarn_is_indirect_section(section)) return 'I';
  if (weak) return object ? 'V' : 'W';
  if (!(flags & (TARN_SYM_LOCAL | TARN_SYM_GLOBAL))) return '?';

  char letter;
  if (tarn_is_absolute_section(section)) {
    letter = 'a';
  } else if (!section) {
    letter = '?';
  } else {
    letter = letter_of_section_name(section->name);
    if (letter == '?') letter = letter_of_section_flags(section);
  }
  if (flags & TARN_SYM_GLOBAL)
    letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
  return letter;
}

bool tarn_is_undefined_type_letter(char letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

// A defined symbol's value is made absolute by adding the section's address: 0x20 in a section at
// 0x1000 gives 0x1020. Undefined symbols have no address and show 0.
void tarn_fill_symbol_info(const tarn_symbol *symbol, tarn_symbol_info *info) {
  info->type = tarn_symbol_type_letter(symbol);
  if (tarn_is_undefined_type_letter(info->type))
    info->value = 0;
  else
    info->value = (symbol->section ? symbol->section->vma : 0) + symbol->value;
  info->name = symbol->name;
}

void _tarn_generic_symbol_info(tarn_descriptor *, tarn_symbol *symbol, tarn_symbol_info *info) {
  tarn_fill_symbol_info(symbol, info);
}

// Prints the address and then a space and seven fixed columns, with a blank for each flag that is
// not set. A global function with no other flags gives "g", five blanks and "F".
void tarn_print_symbol_value_and_flags(tarn_descriptor *descriptor, FILE *stream,
                                       const tarn_symbol *symbol) {
  uint32_t address = symbol->value + (symbol->section ? symbol->section->vma : 0);
  tarn_print_address(descriptor, stream, address);

  uint32_t flags = symbol->flags;
  auto has = [flags](uint32_t bit) { return (flags & bit) != 0; };
  char scope = ' ';
  if (has(TARN_SYM_LOCAL) && has(TARN_SYM_GLOBAL))
    scope = '!';
  else if (has(TARN_SYM_LOCAL))
    scope = 'l';
  else if (has(TARN_SYM_GLOBAL))
    scope = 'g';
  char debug = has(TARN_SYM_DEBUGGING) ? 'd' : has(TARN_SYM_DYNAMIC) ? 'D' : ' ';
  char kind = has(TARN_SYM_FUNCTION) ? 'F'
              : has(TARN_SYM_FILE)   ? 'f'
              : has(TARN_SYM_OBJECT) ? 'O'
                                     : ' ';
  fprintf(stream, " %c%c%c%c%c%c%c", scope, has(TARN_SYM_WEAK) ? 'w' : ' ',
          has(TARN_SYM_CONSTRUCTOR) ? 'C' : ' ', has(TARN_SYM_WARNING) ? 'W' : ' ',
          has(TARN_SYM_INDIRECT) ? 'I' : ' ', debug, kind);
}

// On success with a nonzero size bound the caller owns the malloc'ed array and frees it. When the
// bound is 0 the function returns 0 without touching the outputs, so they need initial values. A
// failure gives -1 and records TARN_ERR_NO_SYMBOLS, even if a more exact error was recorded
// before.
long _tarn_generic_read_compact_symbols(tarn_descriptor *descriptor, bool dynamic,
                                        void **array_out, unsigned *element_size_out) {
  const tarn_target_vector *target = descriptor->target;
  long size = dynamic ? target->dynamic_symtab_upper_bound(descriptor)
                      : target->symtab_upper_bound(descriptor);
  if (size == 0) return 0;
  if (size > 0) {
    auto symbols = static_cast<tarn_symbol **>(tarn_checked_malloc(static_cast<size_t>(size)));
    if (symbols) {
      long count = dynamic ? target->canonicalize_dynamic_symtab(descriptor, symbols)
                           : target->canonicalize_symtab(descriptor, symbols);
      if (count >= 0) {
        *array_out = symbols;
        // The compact form of a symbol is its pointer, whatever a pointer
        // measures on the host.
        *element_size_out = sizeof(tarn_symbol *);
        return count;
      }
      free(symbols);
    }
  }
  tarn_record_error(TARN_ERR_NO_SYMBOLS);
  return -1;
}

tarn_symbol *_tarn_generic_compact_symbol(tarn_descriptor *, bool, const void *element,
                                          tarn_symbol *) {
  tarn_symbol *symbol;
  // Copied bytewise because the element arrives as an untyped pointer, with no promise about its
  // alignment. The result is the original symbol, and the last parameter is not used.
  memcpy(&symbol, element, sizeof symbol);
  return symbol;
}

namespace {

struct stab_name {
  int type;
  const char *name;
};

constexpr stab_name stab_names[] = {
    {0x0a, "INDR"},   {0x14, "SETA"},   {0x16, "SETT"},   {0x18, "SETD"},
    {0x1a, "SETB"},   {0x1c, "SETV"},   {0x1e, "WARNING"}, {0x20, "GSYM"},
    {0x22, "FNAME"},  {0x24, "FUN"},    {0x26, "STSYM"},  {0x28, "LCSYM"},
    {0x2a, "MAIN"},   {0x2c, "ROSYM"},  {0x30, "PC"},     {0x32, "NSYMS"},
    {0x34, "NOMAP"},  {0x38, "OBJ"},    {0x3c, "OPT"},    {0x40, "RSYM"},
    {0x42, "M2C"},    {0x44, "SLINE"},  {0x46, "DSLINE"}, {0x48, "BSLINE"},
    {0x4a, "DEFD"},   {0x4c, "FLINE"},  {0x50, "EHDECL"}, {0x54, "CATCH"},
    {0x60, "SSYM"},   {0x62, "ENDM"},   {0x64, "SO"},     {0x6c, "ALIAS"},
    {0x80, "LSYM"},   {0x82, "BINCL"},  {0x84, "SOL"},    {0xa0, "PSYM"},
    {0xa2, "EINCL"},  {0xa4, "ENTRY"},  {0xc0, "LBRAC"},  {0xc2, "EXCL"},
    {0xc4, "SCOPE"},  {0xe0, "RBRAC"},  {0xe2, "BCOMM"},  {0xe4, "ECOMM"},
    {0xe8, "ECOML"},  {0xea, "WITH"},   {0xf0, "NBTEXT"}, {0xf2, "NBDATA"},
    {0xf4, "NBBSS"},  {0xf6, "NBSTS"},  {0xf8, "NBLCS"},  {0xfe, "LENG"},
};

}  // namespace

const char *tarn_stab_type_name(int type) {
  for (const stab_name &row : stab_names)
    if (row.type == type) return row.name;
  return nullptr;
}

// Nearest line from stabs. The ".stab" section is read once, relocated in
// memory, and indexed by the start address of every function and of every
// source file without functions; a lookup finds its index entry by binary
// search and walks the line stabs up to the next entry.
namespace {

constexpr uint32_t STAB_SIZE = 12;
constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_DSLINE = 0x46;
constexpr uint8_t N_BSLINE = 0x48;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_SOL = 0x84;

// One address range, which runs up to the address of the next entry in the sorted index. The three
// names point into the loaded string section and are not owned.
struct stab_index_entry {
  uint32_t address;
  uint32_t stab;          // offset of the stab in ".stab"
  uint32_t string_start;  // start of the unit's part of ".stabstr"
  const char *directory;
  const char *file;
  const char *function;  // null also when the name cannot be read
  bool is_function;
};

struct stab_record {
  uint32_t string_offset;
  uint8_t type;
  uint16_t description;
  uint32_t value;
};

}  // namespace

// State kept between lookups in one descriptor. It starts zeroed, and the null pointers mean that
// nothing is cached or joined yet. cached_entry points into index, which is not moved once filled.
struct tarn_stab_search_info {
  tarn_section *stab_section;  // null: the descriptor has no stabs
  tarn_section *string_section;
  uint8_t *stabs;
  uint32_t stab_size;
  uint8_t *strings;
  uint32_t string_size;
  stab_index_entry *index;
  unsigned index_count;
  // The last answer.
  const stab_index_entry *cached_entry;
  uint32_t cached_line_address;
  uint32_t cached_line_stab;
  const char *cached_file;
  // directory + file of the last answer that needed joining.
  char *joined;
  size_t joined_capacity;
  const char *joined_directory;
  const char *joined_file;
};

namespace {

class stab_reader {
 public:
  stab_reader(const tarn_descriptor *descriptor, const tarn_stab_search_info *info)
      : stabs_(info->stabs, info->stab_size, descriptor->target->byte_order == TARN_ENDIAN_BIG),
        strings_(info->strings), string_size_(info->string_size) {}

  uint32_t end() const { return static_cast<uint32_t>(stabs_.size() / STAB_SIZE * STAB_SIZE); }

  stab_record at(uint32_t offset) const {
    stab_record stab{};
    stabs_.get_u32(offset, stab.string_offset);
    stabs_.get_u8(offset + 4, stab.type);
    stabs_.get_u16(offset + 6, stab.description);
    stabs_.get_u32(offset + 8, stab.value);
    return stab;
  }

  uint8_t type_at(uint32_t offset) const {
    uint8_t type = 0;
    // Past the end the answer is 0, so looking one stab ahead from the last one needs no check in
    // the caller.
    return offset + STAB_SIZE <= end() && stabs_.get_u8(offset + 4, type) ? type : 0;
  }

  // The name at string_offset of the unit that starts at base; null when it
  // does not lie, NUL-terminated, inside ".stabstr".
  const char *name(uint32_t base, uint32_t string_offset) const {
    // Added in 64 bits, since the sum of two 32-bit offsets could wrap and land back inside the
    // strings.
    uint64_t start = uint64_t{base} + string_offset;
    if (start >= string_size_) return nullptr;
    const void *nul = memchr(strings_ + start, '\0', string_size_ - start);
    return nul ? reinterpret_cast<const char *>(strings_ + start) : nullptr;
  }

 private:
  tarn_reader stabs_;
  const uint8_t *strings_;
  uint32_t string_size_;
};

// Applies the ".stab" section's relocations to its contents in memory.
// Only plain 32-bit absolute words occur in stabs.
bool relocate_stabs(tarn_descriptor *descriptor, tarn_stab_search_info *info,
                    tarn_symbol **symbols) {
  const tarn_target_vector *target = descriptor->target;
  long size = target->reloc_upper_bound(descriptor, info->stab_section);
  if (size < 0) return false;
  if (size == 0) return true;
  auto relocs = static_cast<tarn_reloc_entry **>(tarn_checked_malloc(static_cast<size_t>(size)));
  if (!relocs) return false;
  long count = target->canonicalize_reloc(descriptor, info->stab_section, relocs, symbols);
  bool ok = count >= 0;
  for (long i = 0; ok && i < count; ++i) {
    const tarn_reloc_entry *reloc = relocs[i];
    const tarn_reloc_howto *howto = reloc->howto;
    // A relocation of another kind ends the loop with an error, and build_stab_info then gives up
    // before it indexes addresses that are only partly adjusted.
    if (!howto || howto->rightshift != 0 || howto->size != TARN_RELOC_SIZE_4 ||
        howto->bitsize != 32 || howto->pc_relative || howto->bitpos != 0 ||
        howto->dst_mask != 0xffffffff) {
      tarn_current_error_handler()(dgettext("tarn", "Unsupported .stab relocation"));
      tarn_record_error(TARN_ERR_INVALID_OPERATION);
      ok = false;
      break;
    }
    const tarn_symbol *symbol = reloc->symbol_ref ? *reloc->symbol_ref : nullptr;
    // Testing stab_size first keeps stab_size - 4 from wrapping. With 24 bytes the last address
    // accepted is 20.
    if (info->stab_size < 4 || reloc->address > info->stab_size - 4 || !symbol) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      ok = false;
      break;
    }
    uint8_t *word = info->stabs + reloc->address;
    // src_mask picks out an addend stored in the word itself; a mask of 0 ignores the word. With
    // 0x10 stored and a full mask, a symbol value of 0x20, a section at 0x1000 and no further
    // addend, the word becomes 0x1030. The sum wraps at 32 bits.
    uint32_t value = (target->get32(word) & howto->src_mask) + symbol->value +
                     (symbol->section ? symbol->section->vma : 0) + reloc->addend;
    target->put32(value, word);
  }
  free(relocs);
  return ok;
}

// Walks the stabs in order, keeping track of where the current unit's
// strings begin: a stab of type 0 opens a unit whose string size is its
// value.
template <typename Fn>
void walk_stabs(const stab_reader &reader, uint32_t string_size, Fn visit) {
  uint32_t base = 0;
  uint32_t unit_size = 0;
  for (uint32_t offset = 0; offset < reader.end(); offset += STAB_SIZE) {
    stab_record stab = reader.at(offset);
    if (stab.type == 0) {
      // A header moves base by the size of the unit before it: sizes 40 and 25 put the first two
      // units at 0 and 40. A header that would put base outside the strings is ignored, and later
      // names go on being looked up in the previous unit.
      if (uint64_t{base} + unit_size < string_size) {
        base += unit_size;
        unit_size = stab.value;
      }
      continue;
    }
    // visit returns the offset of the last stab it used up, and the loop then moves one stab past
    // that. This lets a visitor swallow a second stab by returning a later offset. Unit headers
    // are not passed on.
    offset = visit(offset, stab, base);
  }
}

// Counts the room fill_index needs, so the two have to treat stabs alike. The result may be too
// high, as function end stabs are counted here but get no entry; it must not be too low, because
// fill_index drops entries beyond it.
unsigned count_index_entries(const stab_reader &reader, uint32_t string_size) {
  unsigned count = 0;
  bool fun_since_so = true;
  walk_stabs(reader, string_size, [&](uint32_t offset, const stab_record &stab, uint32_t) {
    if (stab.type == N_FUN) {
      fun_since_so = true;
      ++count;
    } else if (stab.type == N_SO && stab.string_offset != 0) {
      if (!fun_since_so) ++count;
      fun_since_so = false;
      // A directory SO and its file SO make one source file.
      if (reader.type_at(offset + STAB_SIZE) == N_SO) offset += STAB_SIZE;
    }
    return offset;
  });
  if (!fun_since_so) ++count;
  return count == 0 ? 0 : count + 1;  // and the end marker
}

// Walks the stabs once more and writes the entries. A source file is held back in pending and
// entered only if no named function follows before the next N_SO or the end, since functions cover
// the addresses otherwise.
void fill_index(const stab_reader &reader, tarn_stab_search_info *info) {
  unsigned capacity = info->index_count - 1;  // the end marker's place is kept
  unsigned n = 0;
  const char *directory = nullptr;
  const char *file = nullptr;
  bool file_pending = false;  // a source file without function so far
  stab_index_entry pending{};
  auto add = [&](const stab_index_entry &entry) {
    if (n < capacity) info->index[n++] = entry;
  };

  walk_stabs(reader, info->string_size, [&](uint32_t offset, const stab_record &stab,
                                            uint32_t base) {
    switch (stab.type) {
      case N_FUN: {
        if (stab.string_offset == 0) break;  // the end of a function
        file_pending = false;
        add({stab.value, offset, base, directory, file, reader.name(base, stab.string_offset),
             true});
        break;
      }
      case N_SO: {
        if (file_pending) add(pending);
        file_pending = false;
        directory = nullptr;
        file = nullptr;
        if (stab.string_offset == 0) break;  // the end of a source file
        file = reader.name(base, stab.string_offset);
        pending = {stab.value, offset, base, nullptr, nullptr, nullptr, false};
        // Two N_SO in a row are a directory and a file, such as "/src/" and "a.c"; the name read
        // first then turns out to be the directory.
        if (reader.type_at(offset + STAB_SIZE) == N_SO) {
          offset += STAB_SIZE;
          directory = file;
          file = reader.name(base, reader.at(offset).string_offset);
        }
        pending.directory = directory;
        pending.file = file;
        file_pending = true;
        break;
      }
      case N_SOL:
        file = reader.name(base, stab.string_offset);
        break;
      default:
        break;
    }
    return offset;
  });
  if (file_pending) add(pending);
  // The marker closes the last real range: lookups read the address and the stab of entry + 1,
  // which must exist for every real entry.
  info->index[n++] = {0xffffffff, reader.end(), 0, nullptr, nullptr, nullptr, false};
  info->index_count = n;
  // The marker was added last with the highest possible address, so a stable sort leaves it at the
  // end. Among equal addresses the order in ".stab" is kept, and find_index_entry picks the last
  // of them.
  std::stable_sort(info->index, info->index + n,
                   [](const stab_index_entry &a, const stab_index_entry &b) {
                     return a.address < b.address;
                   });
}

// Reads, relocates and indexes the stabs of a descriptor. False only when
// reading or memory failed.
bool build_stab_info(tarn_descriptor *descriptor, tarn_symbol **symbols,
                     tarn_stab_search_info *info) {
  // The sizes come from the section headers: a lying header must not size
  // an allocation the file's bytes could never fill.
  if (!_tarn_section_fits_file(descriptor, info->stab_section) ||
      !_tarn_section_fits_file(descriptor, info->string_section))
    return false;
  info->stab_size = info->stab_section->raw_size;
  info->string_size = info->string_section->raw_size;
  info->stabs = static_cast<uint8_t *>(tarn_pool_alloc(descriptor, info->stab_size));
  info->strings = static_cast<uint8_t *>(tarn_pool_alloc(descriptor, info->string_size));
  if (!info->stabs || !info->strings) return false;
  if (!tarn_read_section_contents(descriptor, info->stab_section, info->stabs, 0,
                                  info->stab_size) ||
      !tarn_read_section_contents(descriptor, info->string_section, info->strings, 0,
                                  info->string_size))
    return false;
  // Index addresses come from the stab values, so relocation has to come before counting and
  // filling.
  if (!relocate_stabs(descriptor, info, symbols)) return false;

  stab_reader reader(descriptor, info);
  info->index_count = count_index_entries(reader, info->string_size);
  if (info->index_count == 0) return true;
  info->index = static_cast<stab_index_entry *>(
      tarn_pool_alloc(descriptor, sizeof(stab_index_entry) * info->index_count));
  if (!info->index) return false;
  fill_index(reader, info);
  return true;
}

// Finds the entry whose range holds the address; null when it lies below the first one. With
// starts 0x1000, 0x1040 and the marker, 0x1010 is tried against 0x1040, which lowers high to 1,
// and then falls between entries 0 and 1, giving entry 0. middle + 1 never exceeds high, so it
// stays inside the array. index_count must not be 0.
const stab_index_entry *find_index_entry(const tarn_stab_search_info *info, uint32_t address) {
  unsigned low = 0;
  unsigned high = info->index_count - 1;
  while (low < high) {
    unsigned middle = (low + high) / 2;
    if (info->index[middle].address <= address) {
      if (address < info->index[middle + 1].address) return &info->index[middle];
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

bool is_absolute_name(const char *name) {
  return name[0] == '\0' || name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
}

// directory + file in the info's buffer, reused while it holds that pair.
const char *joined_name(tarn_descriptor *descriptor, tarn_stab_search_info *info,
                        const char *directory, const char *file) {
  if (info->joined && info->joined_directory == directory && info->joined_file == file)
    return info->joined;
  // "/src/" and "a.c" need 5 + 3 + 1 = 9 bytes. No slash is put between them, so the directory has
  // to end in one.
  size_t length = strlen(directory) + strlen(file) + 1;
  if (length > info->joined_capacity) {
    info->joined = static_cast<char *>(tarn_pool_alloc(descriptor, length));
    if (!info->joined) {
      info->joined_capacity = 0;
      return nullptr;
    }
    info->joined_capacity = length;
  }
  // Writing here can change the text an earlier caller was given, so a joined name holds only
  // until a lookup joins another pair.
  strcpy(info->joined, directory);
  strcat(info->joined, file);
  info->joined_directory = directory;
  info->joined_file = file;
  return info->joined;
}

}  // namespace

// Returning true with *found false means that there is no answer; false means failure. The caller
// keeps *info_in_out between calls, starting from null, so the stabs are loaded once.
bool _tarn_stab_find_nearest_line(tarn_descriptor *descriptor, tarn_symbol **symbols,
                                  tarn_section *section, uint32_t offset, bool *found,
                                  const char **file, const char **function, unsigned *line,
                                  tarn_stab_search_info **info_in_out) {
  *found = false;
  *file = descriptor->file_name;
  *function = nullptr;
  *line = 0;

  tarn_stab_search_info *info = *info_in_out;
  if (!info) {
    info = static_cast<tarn_stab_search_info *>(
        tarn_pool_zalloc(descriptor, sizeof(tarn_stab_search_info)));
    if (!info) return false;
    tarn_section *stab = tarn_find_section(descriptor, ".stab");
    tarn_section *strings = tarn_find_section(descriptor, ".stabstr");
    // A descriptor without both sections still gets its info stored, with stab_section null, so
    // the search for them is not repeated. After a failed build nothing is stored and the next
    // call starts again.
    if (stab && strings) {
      info->stab_section = stab;
      info->string_section = strings;
      if (!build_stab_info(descriptor, symbols, info)) return false;
    }
    *info_in_out = info;
  }
  if (!info->stab_section || info->index_count == 0) return true;

  stab_reader reader(descriptor, info);
  uint32_t address = offset + section->vma;
  const stab_index_entry *entry;
  uint32_t position;
  const char *file_name;
  // The last answer's place is reused when the address lies at or above that line and still in the
  // same entry. Lookups at rising addresses then go on from the last line stab and do not repeat
  // the walk from the start of the entry.
  if (info->cached_entry && info->cached_line_address <= address &&
      address < (info->cached_entry + 1)->address) {
    entry = info->cached_entry;
    position = info->cached_line_stab;
    file_name = info->cached_file;
  } else {
    entry = find_index_entry(info, address);
    if (!entry) return true;
    position = entry->stab + STAB_SIZE;
    file_name = entry->file;
  }

  bool saw_line = false;
  bool saw_function = false;
  uint32_t limit = std::min((entry + 1)->stab, reader.end());
  for (; position < limit; position += STAB_SIZE) {
    stab_record stab = reader.at(position);
    bool done = false;
    switch (stab.type) {
      case N_SOL:
        // An include stab applies only from its own address on. The line found so far belongs to
        // the previous file and is cleared.
        if (stab.value <= address) {
          file_name = reader.name(entry->string_start, stab.string_offset);
          *line = 0;
        }
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        // Line values are relative to the function they belong to.
        uint32_t line_address = stab.value + (entry->is_function ? entry->address : 0);
        // The first line stab counts even when it comes late, after the
        // code it describes.
        if (!saw_line || line_address <= address) {
          *line = stab.description;
          // Remembers the line stab itself and not the one after it, so a resumed walk reads it
          // again and sets *line anew.
          info->cached_entry = entry;
          info->cached_line_address = line_address;
          info->cached_line_stab = position;
          info->cached_file = file_name;
        }
        if (line_address > address) done = true;
        saw_line = true;
        break;
      }
      case N_FUN:
      case N_SO:
        // One such stab may pass, because after a directory's N_SO the walk starts on the N_SO of
        // its file. A second one, or one after a line, belongs to something else.
        if (saw_line || saw_function) done = true;
        saw_function = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *found = true;
  if (!file_name || is_absolute_name(file_name) || !entry->directory) {
    *file = file_name;
  } else {
    const char *joined = joined_name(descriptor, info, entry->directory, file_name);
    if (!joined) return false;
    *file = joined;
  }
  if (entry->function) {
    // The name ends at its type information.
    char *colon = strchr(const_cast<char *>(entry->function), ':');
    // The cut is made in the loaded string itself, turning "main:F1" into "main"; a later lookup
    // finds no colon and returns the same text.
    if (colon) *colon = '\0';
    *function = entry->function;
  }
  return true;
}
