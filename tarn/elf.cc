// Reading ELF objects: turning section headers into library sections,
// attaching relocation sections to their targets and members to their
// groups, string lookup, the symbol tables, relocations, version tables and
// the queries of the ELF vectors; also the private records of objects and
// sections and the ELF link hash table base.
//
// Everything read from the file is checked against what was read before it
// is used: a link or index that names no section, a count that runs past
// its section or a string without its NUL makes the file "in wrong format"
// rather than send the reader outside its buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tarn/dwarf1.h"
#include "tarn/dwarf2.h"
#include "tarn/elf.h"
#include "tarn/elf-strtab.h"
#include "tarn/elf-write.h"
#include "tarn/merge.h"
#include "tarn/reader.h"
#include "tarn/stabs.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

// Temporary buffers in this code come from malloc-style allocation, so they must go back through
// free, not delete. Results that have to outlive the call are placed in the descriptor's pool
// instead and need no release of their own here.
struct free_deleter {
  void operator()(void *p) const { free(p); }
};
using heap_buffer = std::unique_ptr<unsigned char, free_deleter>;

// Returns false so that a bool function can record the error and fail in one statement. Functions
// that return a pointer call it and then return null themselves.
bool wrong_format() {
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return false;
}

tarn_elf_object_record *record(tarn_descriptor *d) { return tarn_elf_object_of(d); }

// Section numbers used here are slots of section_headers, and the slot numbering steps over the
// reserved range. An index below section_slot_count can therefore still name no section, which is
// why both tests are needed.
bool valid_index(const tarn_elf_object_record *o, uint32_t index) {
  return o->section_headers && index < o->section_slot_count && !elf_index_is_reserved(index);
}

// Counts the bytes from the descriptor's origin to the end of the file, because ELF offsets are
// relative to that origin. A file of 1000 bytes with origin 200 gives 800. An unknown size or an
// origin past the end gives 0, which makes the bounds tests refuse every non-empty read.
uint64_t contents_size(tarn_descriptor *d) {
  long size = tarn_io_size(d);
  if (size <= 0) return 0;
  return uint64_t(size) > d->origin ? uint64_t(size) - d->origin : 0;
}

// Reads [offset, offset + size) of the file into a heap buffer.
heap_buffer read_heap(tarn_descriptor *d, uint32_t offset, uint32_t size) {
  // The sum is formed in 64 bits: offset 0xfffffff0 plus size 0x20 is 0x100000010 and is refused,
  // where 32 bits would wrap to 0x10 and pass. The test stands before the allocation, so a false
  // size in a header does not cost memory.
  if (uint64_t(offset) + size > contents_size(d)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  // An empty range still gets one byte, so that a null buffer means failure and nothing else to
  // the callers.
  heap_buffer buffer(static_cast<unsigned char *>(tarn_checked_malloc(size ? size : 1)));
  if (!buffer) return nullptr;
  if (size != 0 && (tarn_io_seek(d, long(offset), SEEK_SET) != 0 ||
                    tarn_io_read(buffer.get(), size, d) != size))
    return nullptr;
  return buffer;
}

bool is_debugging_name(const char *name) {
  return strncmp(name, ".debug", 6) == 0 || strncmp(name, ".gnu.linkonce.wi.", 17) == 0 ||
         strncmp(name, ".line", 5) == 0 || strncmp(name, ".stab", 5) == 0;
}

// Headers reached through links are made on demand, which can recurse; a
// file whose links form a cycle or a chain deeper than any real object
// needs is malformed.
constexpr int MAX_SECTION_DEPTH = 32;
// Together with sections_in_progress this is a stack of the header indices whose
// tarn_elf_section_from_header calls have not returned yet. Entries below section_depth are live,
// the rest are left over.
int section_depth = 0;
uint32_t sections_in_progress[MAX_SECTION_DEPTH];

// Pushes an index for the lifetime of the guard. If section 5 leads to 7 and 7 leads back to 5,
// the second guard for 5 finds it on the stack and ok becomes false. A refused guard pushed
// nothing, so its destructor must not pop, or it would drop the entry of an outer call.
struct depth_guard {
  bool ok = true;
  explicit depth_guard(uint32_t index) {
    for (int i = 0; i < section_depth; ++i)
      if (sections_in_progress[i] == index) ok = false;
    if (section_depth == MAX_SECTION_DEPTH) ok = false;
    if (ok) sections_in_progress[section_depth++] = index;
  }
  ~depth_guard() {
    if (ok) --section_depth;
  }
};

}  // namespace

// Messages take the handler's printf form.
#define ELF_MESSAGE(...) tarn_current_error_handler()(__VA_ARGS__)

// ---------------------------------------------------------------------------
// Private records.

bool tarn_elf_make_object_record(tarn_descriptor *d) {
  // The record must start zeroed. The code below takes symtab_index, dynsym_index and the other
  // indices as "none yet" while they are 0, and a group_count of 0 as "groups not loaded yet".
  void *o = tarn_pool_zalloc(d, sizeof(tarn_elf_object_record));
  if (!o) return false;
  d->private_data = o;
  return true;
}

bool tarn_elf_make_core_record(tarn_descriptor *d) { return tarn_elf_make_object_record(d); }

bool tarn_elf_new_section_hook(tarn_descriptor *d, tarn_section *section) {
  // A record already in place is kept, so the hook can run on a section that has one. A new record
  // is zeroed, and the null next_in_group and reloc_header2 in it are what the group and
  // relocation code test later.
  if (!section->private_data) {
    section->private_data = tarn_pool_zalloc(d, sizeof(tarn_elf_section_record));
    if (!section->private_data) return false;
  }
  // This is just the back end's default form. When a non-empty relocation section is attached to
  // the section, reloc_section_from_header sets or clears the bit again from that section's real
  // type.
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (be && tarn_elf_backend_has(be, ELF_BE_RELA_DEFAULT))
    section->format_bits |= TARN_SEC_FORMAT_RELA;
  else
    section->format_bits &= ~TARN_SEC_FORMAT_RELA;
  return true;
}

// The kind is a three-bit number split over two fields: its low two bits are bits 6 and 7 of
// state, its high bit sits in format_bits. Kind 5 (binary 101) is stored as 0x40 in state and 1 in
// format_bits, and reads back as 1 | (1 << 2) = 5.
int tarn_elf_section_info_kind(const tarn_section *section) {
  return ((section->state >> 6) & 0x3) | ((section->format_bits & TARN_SEC_FORMAT_INFO_HIGH) << 2);
}

// Keeps the other bits of both fields. Kinds range from 0 to 7, since higher bits of the argument
// are masked away. The high bit is stored as the value 1, so TARN_SEC_FORMAT_INFO_HIGH has to be
// the lowest bit for the getter's shift by two to restore it.
void tarn_elf_set_section_info_kind(tarn_section *section, int kind) {
  section->state = uint8_t((section->state & ~0xc0) | ((kind & 0x3) << 6));
  section->format_bits =
      uint8_t((section->format_bits & ~TARN_SEC_FORMAT_INFO_HIGH) | ((kind >> 2) & 0x1));
}

// ---------------------------------------------------------------------------
// Blocks and strings.

void *_tarn_elf_read_block(tarn_descriptor *d, uint32_t offset, uint32_t size) {
  // Unlike read_heap, this places the bytes in the descriptor's pool, so pointers into the block,
  // such as the strings handed out by tarn_elf_string_at, stay good after the call.
  if (uint64_t(offset) + size > contents_size(d)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  // One byte more, so that even an empty block is a real one.
  auto *block = static_cast<unsigned char *>(tarn_pool_alloc(d, uint64_t(size) + 1));
  if (!block) return nullptr;
  // The extra byte is a NUL that lies outside the declared size. The string lookup tests for
  // terminators within the size alone and does not count on this one.
  block[size] = 0;
  if (size == 0) return block;
  if (tarn_io_seek(d, long(offset), SEEK_SET) != 0 || tarn_io_read(block, size, d) != size) {
    // A system error recorded by the failed seek or read tells more than "File truncated" would,
    // so it is kept.
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  return block;
}

unsigned char *tarn_elf_load_string_section(tarn_descriptor *d, unsigned index) {
  tarn_elf_object_record *o = record(d);
  if (!valid_index(o, index)) {
    wrong_format();
    return nullptr;
  }
  tarn_elf_section_header *h = o->section_headers[index];
  // The bytes are cached in the header, so a table is read once however many strings are taken
  // from it. The cache pointer travels along when point_slot_at_copy moves the header to another
  // place.
  if (!h->contents)
    h->contents = static_cast<unsigned char *>(_tarn_elf_read_block(d, h->offset, h->size));
  return h->contents;
}

namespace {

// A name for a message: never reports, never fails.
const char *quiet_section_name(tarn_descriptor *d, uint32_t offset) {
  tarn_elf_object_record *o = record(d);
  uint32_t n = o->file_header.shstrndx;
  if (!valid_index(o, n)) return "";
  tarn_elf_section_header *h = o->section_headers[n];
  // Consults a name table that is already in memory and does not load one. Loading could record an
  // error, and going through tarn_elf_string_at could lead back to the very message this name is
  // wanted for.
  if (!h->contents || offset >= h->size) return "";
  const void *nul = memchr(h->contents + offset, 0, h->size - offset);
  return nul ? reinterpret_cast<const char *>(h->contents + offset) : "";
}

}  // namespace

// There are three outcomes. Offset 0 gives an empty string without looking at the table or even
// the index; an offset past the end gives a message and an empty string, so reading goes on; a
// table that cannot be read or a string without its end gives null, which callers treat as
// failure. The pointer leads into the cached table, so it must not be freed.
const char *tarn_elf_string_at(tarn_descriptor *d, unsigned index, uint32_t offset) {
  if (offset == 0) return "";
  unsigned char *contents = tarn_elf_load_string_section(d, index);
  if (!contents) return nullptr;
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *h = o->section_headers[index];
  // Offset 0 was dealt with above, so passing this test also proves that the size is not zero,
  // which the size - 1 below depends on. A table of 10 bytes accepts offsets 1 to 9.
  if (offset >= h->size) {
    // If the bad offset is the name of the section name table itself, looking that name up would
    // fail in the same way, so the message uses the fixed text.
    const char *name = index == o->file_header.shstrndx && offset == h->name
                           ? ".shstrtab"
                           : quiet_section_name(d, h->name);
    ELF_MESSAGE(_("%s: invalid string offset %u >= %lu for section `%s'"),
                tarn_file_display_name(d), offset, static_cast<unsigned long>(h->size), name);
    return "";
  }
  // A table that ends in a terminator ends every string in it.
  if (contents[h->size - 1] != 0 && !memchr(contents + offset, 0, h->size - offset)) {
    wrong_format();
    return nullptr;
  }
  return reinterpret_cast<const char *>(contents + offset);
}

tarn_section *tarn_elf_section_from_index(tarn_descriptor *d, unsigned index) {
  tarn_elf_object_record *o = record(d);
  // Null means either that the index is no slot or that no library section has been made for that
  // header; nothing is created on demand. The range test does not cover the reserved numbers,
  // which the symbol reader and the section cache below rule out before they call.
  if (!o || !o->section_headers || index >= o->section_slot_count) return nullptr;
  return o->section_headers[index]->section;
}

tarn_elf_section_header *tarn_elf_find_section_header(tarn_descriptor *d, const char *name) {
  tarn_elf_object_record *o = record(d);
  if (!o || !o->section_headers) return nullptr;
  // Slot 0 is the null header and is passed over. A header whose name cannot be read is skipped,
  // and among headers of the same name the lowest slot wins.
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    const char *n = tarn_elf_string_at(d, o->file_header.shstrndx, o->section_headers[i]->name);
    if (n && strcmp(n, name) == 0) return o->section_headers[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Raw symbols and their names.

tarn_elf_internal_symbol *tarn_elf_read_symbols_raw(tarn_descriptor *d,
                                                    tarn_elf_section_header *header,
                                                    uint32_t count, uint32_t first,
                                                    tarn_elf_internal_symbol *internal,
                                                    void *external, void *shndx_external) {
  // With nothing to read, the caller's own pointer comes back, which is null if null was passed. A
  // caller that lets this function allocate must therefore test for an empty table first, as
  // tarn_elf32_read_symbols does, or it would take the null for a failure.
  if (count == 0) return internal;
  tarn_elf_object_record *o = record(d);
  const tarn_elf32_size_info *size_info = tarn_elf_backend_of(d)->size_info;
  // The symbols asked for must lie inside their table.
  if (uint64_t(first) + count > header->size / ELF32_SYMBOL_SIZE) {
    wrong_format();
    return nullptr;
  }
  // The extended index table belongs to the static symbol table, which is recognized by the
  // address of its header in the object record. A caller that goes through section_headers gets
  // that address once symbol_table_header has redirected the slot.
  bool with_shndx = header == &o->symtab_header && o->symtab_shndx_header.size != 0;
  if (with_shndx && uint64_t(first) + count > o->symtab_shndx_header.size / 4) {
    wrong_format();
    return nullptr;
  }
  // Both positions are computed in 64 bits and compared with the 32-bit limit before they are
  // narrowed. With the table at 0x1000 and first 10, the symbols of 16 bytes start at 0x10a0, and
  // the extended indices of 4 bytes start 40 bytes into their own table.
  uint64_t offset = uint64_t(header->offset) + uint64_t(first) * ELF32_SYMBOL_SIZE;
  uint64_t shndx_offset = uint64_t(o->symtab_shndx_header.offset) + uint64_t(first) * 4;
  if (offset > UINT32_MAX || (with_shndx && shndx_offset > UINT32_MAX)) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return nullptr;
  }
  heap_buffer own_external, own_shndx;
  // A caller that reads single symbols passes its own raw buffers and spares the heap. Otherwise
  // the raw bytes live in own_external and own_shndx and go away on return; the converted symbols
  // alone survive.
  if (!external) {
    own_external = read_heap(d, uint32_t(offset), count * ELF32_SYMBOL_SIZE);
    if (!own_external) return nullptr;
    external = own_external.get();
  } else if (tarn_io_seek(d, long(offset), SEEK_SET) != 0 ||
             tarn_io_read(external, count * ELF32_SYMBOL_SIZE, d) != count * ELF32_SYMBOL_SIZE) {
    return nullptr;
  }
  if (with_shndx) {
    if (!shndx_external) {
      own_shndx = read_heap(d, uint32_t(shndx_offset), count * 4);
      if (!own_shndx) return nullptr;
      shndx_external = own_shndx.get();
    } else if (tarn_io_seek(d, long(shndx_offset), SEEK_SET) != 0 ||
               tarn_io_read(shndx_external, count * 4, d) != count * 4) {
      return nullptr;
    }
  }
  // An array allocated here belongs to the caller, who releases it with free.
  if (!internal) {
    internal = static_cast<tarn_elf_internal_symbol *>(
        tarn_checked_malloc(sizeof(tarn_elf_internal_symbol) * count));
    if (!internal) return nullptr;
  }
  const auto *x = static_cast<const unsigned char *>(external);
  const auto *xs = static_cast<const unsigned char *>(shndx_external);
  for (uint32_t i = 0; i < count; ++i) {
    tarn_elf_internal_symbol &s = internal[i];
    size_info->swap_symbol_in(d, x + i * ELF32_SYMBOL_SIZE, xs ? xs + i * 4 : nullptr, &s);
    // Only an extended index can name a header past the reserved range.
    const unsigned char *field = x + i * ELF32_SYMBOL_SIZE + 14;
    // The raw 16-bit field is looked at again because a converted value in or above the reserved
    // range can also be a special number such as SHN_ABS or SHN_COMMON, which has to stay as it
    // is. A number that came from the extended table counts sections as the file does and is
    // turned into a slot.
    if (xs && s.shndx >= SHN_LORESERVE && d->target->header_get16(field) == SHN_XINDEX)
      s.shndx = elf_slot_of_file_index(o->section_slot_count, o->file_header.shnum, s.shndx);
  }
  return internal;
}

const char *tarn_elf_local_symbol_name(tarn_descriptor *d, const tarn_elf_internal_symbol *s) {
  tarn_elf_object_record *o = record(d);
  // Section symbols commonly carry no name of their own, so the name of their section is used. An
  // index that names no section gives an empty string, not a failure.
  if (s->name == 0 && elf_symbol_type(s->info) == STT_SECTION) {
    if (!valid_index(o, s->shndx)) return "";
    return tarn_elf_string_at(d, o->file_header.shstrndx, o->section_headers[s->shndx]->name);
  }
  return tarn_elf_string_at(d, o->symtab_header.link, s->name);
}

const char *_tarn_elf_group_name(tarn_descriptor *d, tarn_elf_section_header *group) {
  // Processing the linked header first is more than a check: it redirects the slot to
  // symtab_header, and by that address tarn_elf_read_symbols_raw knows that extended indices
  // apply. The slot must thus be fetched after this call.
  if (!tarn_elf_section_from_header(d, group->link)) return nullptr;
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *symtab = o->section_headers[group->link];
  if (symtab->type != SHT_SYMTAB && symtab->type != SHT_DYNSYM) {
    wrong_format();
    return nullptr;
  }
  // The group's info field is the index of its signature symbol, whose name serves as the group's
  // name. Just that one symbol is read, into buffers on the stack.
  tarn_elf_internal_symbol symbol;
  unsigned char external[ELF32_SYMBOL_SIZE];
  unsigned char shndx[4];
  if (!tarn_elf_read_symbols_raw(d, symtab, 1, group->info, &symbol, external, shndx))
    return nullptr;
  return tarn_elf_local_symbol_name(d, &symbol);
}

// ---------------------------------------------------------------------------
// Groups.

namespace {

// A group section is an array of 32-bit words, a flag word and then one section index for each
// member. A size of 20 means 5 words, hence 4 members.
unsigned group_words(const tarn_elf_section_header *h) { return h->size / 4; }

// A group's flag word and member headers, converted once from its
// contents. The converted blocks stand in the groups array after the
// headers, so that the header's own cached contents are never mistaken for
// them.
struct group_view {
  // In block, each word of the file has been widened to the size of a host pointer. Slot 0 holds
  // the flags in its first 4 bytes, and slots 1 to members() hold header pointers; with 8-byte
  // pointers member 2 lies at byte 16. A view whose block is null has a header only, and flags()
  // and member() must not be called on it.
  tarn_elf_section_header *header;
  unsigned char *block;
  uint32_t flags() const {
    uint32_t f;
    memcpy(&f, block, 4);
    return f;
  }
  tarn_elf_section_header *member(unsigned i) const {
    tarn_elf_section_header *m;
    memcpy(&m, block + sizeof(void *) * i, sizeof m);
    return m;
  }
  unsigned members() const { return group_words(header) - 1; }
};

// The groups array has twice group_count entries, headers in the first half and the converted
// blocks, cast to the same pointer type, in the second. With 3 groups, group 1 has its header at
// entry 1 and its block at entry 4.
group_view group_at(tarn_elf_object_record *o, unsigned g) {
  return {o->groups[g], reinterpret_cast<unsigned char *>(o->groups[o->group_count + g])};
}

// The loaded view of a group header, or one without a block.
group_view group_of(tarn_elf_object_record *o, tarn_elf_section_header *h) {
  // A count of 0 means that the groups have not been loaded and ~0u that the object was searched
  // and has none. Either way there is no array to look through.
  if (o->group_count != 0 && o->group_count != ~0u)
    for (unsigned g = 0; g < o->group_count; ++g)
      if (o->groups[g] == h) return group_at(o, g);
  return {h, nullptr};
}

bool load_groups(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  unsigned count = 0;
  uint64_t total = 0;
  // Groups with no room for the flag word and one member are ignored. The second loop applies the
  // same condition, and the two must agree, because the array is sized by the count taken here.
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i))
    if (o->section_headers[i]->type == SHT_GROUP && o->section_headers[i]->size >= 8) {
      ++count;
      total += o->section_headers[i]->size;
    }
  if (count == 0) {
    // Remembers the fruitless search, so that setup_group does not scan the headers again for the
    // next section that claims to be in a group.
    o->group_count = ~0u;
    return true;
  }
  // Groups of a real file do not share bytes; tables that overlap could
  // make us convert the same bytes over and over.
  if (total > contents_size(d)) return wrong_format();
  o->groups = static_cast<tarn_elf_section_header **>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_section_header *) * count * 2));
  if (!o->groups) return false;
  unsigned g = 0;
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    tarn_elf_section_header *h = o->section_headers[i];
    if (h->type != SHT_GROUP || h->size < 8) continue;
    heap_buffer raw = read_heap(d, h->offset, h->size);
    if (!raw) return false;
    unsigned words = group_words(h);
    // Converted in place in the original: here into a separate block wide
    // enough for host pointers, flag word first.
    auto *block = static_cast<unsigned char *>(tarn_pool_zalloc(d, sizeof(void *) * words));
    if (!block) return false;
    uint32_t flags = d->target->header_get32(raw.get());
    memcpy(block, &flags, 4);
    // Word 0 is the flag word, already stored above, so the loop stops at 1. The size test
    // guarantees at least two words.
    for (unsigned w = words - 1; w >= 1; --w) {
      uint32_t index = elf_slot_of_file_index(o->section_slot_count, o->file_header.shnum,
                                              d->target->header_get32(raw.get() + 4 * w));
      tarn_elf_section_header *member = o->section_headers[0];
      // A bad entry costs a message but not the group. The member falls back to header 0, so
      // member() still yields a pointer that can be followed, and the other members are used as
      // usual.
      if (index >= o->section_slot_count) {
        ELF_MESSAGE(_("%s: invalid SHT_GROUP entry"), tarn_file_display_name(d));
      } else {
        member = o->section_headers[index];
      }
      memcpy(block + sizeof(void *) * w, &member, sizeof member);
    }
    o->groups[g] = h;
    o->groups[count + g] = reinterpret_cast<tarn_elf_section_header *>(block);
    ++g;
    // This catches a group whose section was made before the groups were loaded. In the opposite
    // order group_from_header sets the flag itself.
    if (h->section && (flags & GRP_COMDAT)) h->section->flags |= TARN_SEC_LINK_ONCE;
  }
  // The count is set last. After a failure it is still 0, so a later call starts over and does not
  // use a half-filled array.
  o->group_count = count;
  return true;
}

bool setup_group(tarn_descriptor *d, tarn_elf_section_header *header, tarn_section *section) {
  tarn_elf_object_record *o = record(d);
  // Groups are loaded at the first section that has SHF_GROUP set; later sections reuse the
  // result.
  if (o->group_count == 0 && !load_groups(d)) return false;
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  if (o->group_count != ~0u) {
    for (unsigned g = 0; g < o->group_count; ++g) {
      group_view group = group_at(o, g);
      bool found = false;
      for (unsigned m = 1; m <= group.members(); ++m)
        if (group.member(m) == header) found = true;
      if (!found) continue;
      // Members already made into sections form a ring through next_in_group. Look for one of them
      // to join; a member whose next_in_group is still null is not part of a ring yet.
      tarn_section *ring = nullptr;
      for (unsigned m = 1; m <= group.members(); ++m) {
        tarn_section *s = group.member(m)->section;
        if (s && s != section && tarn_elf_section_of(s)->next_in_group) {
          ring = s;
          break;
        }
      }
      // The new section is inserted right after the one found and shares its group name. If A, B
      // and C arrive in that order and A is listed first, the ring grows from A to A-B and then to
      // A-C-B, and from there back to A.
      if (ring) {
        tarn_elf_section_record *r = tarn_elf_section_of(ring);
        rec->group.name = r->group.name;
        rec->next_in_group = r->next_in_group;
        r->next_in_group = section;
      } else {
        rec->group.name = _tarn_elf_group_name(d, group.header);
        if (!rec->group.name) return false;
        // The first member points at itself, so that the ring is closed from the start and the
        // insertion above needs no special case.
        rec->next_in_group = section;
      }
      // The group's own section leads to the member that joined last. If that section does not
      // exist yet, group_from_header finds a member of the ring when it makes it.
      if (group.header->section)
        tarn_elf_section_of(group.header->section)->next_in_group = section;
      break;
    }
  }
  // A section that claims membership but is listed by no group is reported and kept as an ordinary
  // section.
  if (!rec->group.name)
    ELF_MESSAGE(_("%s: no group info for section %s"), tarn_file_display_name(d), section->name);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sections.

bool tarn_elf_make_section_from_header(tarn_descriptor *d, tarn_elf_section_header *h,
                                       const char *name) {
  // Sections are reached both by number and through links, so a second request for the same header
  // must be harmless. It leaves the existing section as it is.
  if (h->section) {
    TARN_ASSERT(strcmp(h->section->name, name) == 0);
    return true;
  }
  tarn_section *s = tarn_make_section_always(d, name);
  if (!s) return false;
  // The header knows its section from here on, so that a group ring built
  // below can find it.
  h->section = s;
  s->file_position = h->offset;
  // The load address starts out equal to the virtual address and is replaced below if the program
  // headers give physical addresses.
  s->vma = s->lma = h->addr;
  s->state |= TARN_SEC_STATE_ADDRESS_GIVEN;
  if (!tarn_set_section_size(d, s, h->size)) return false;
  // An alignment of 16 gives power 4. Zero means no constraint in ELF and gives power 0.
  s->alignment_power = h->addralign ? unsigned(tarn_floor_log2(h->addralign)) : 0;

  uint32_t flags = TARN_SEC_NO_FLAGS;
  if (h->type != SHT_NOBITS) flags |= TARN_SEC_HAS_CONTENTS;
  if (h->type == SHT_GROUP) flags |= TARN_SEC_GROUP | TARN_SEC_EXCLUDE;
  // An allocated section without bytes in the file, such as .bss, gets TARN_SEC_ALLOC but neither
  // TARN_SEC_LOAD nor TARN_SEC_HAS_CONTENTS. For that reason it is not marked as data below
  // either.
  if (h->flags & SHF_ALLOC) {
    flags |= TARN_SEC_ALLOC;
    if (h->type != SHT_NOBITS) flags |= TARN_SEC_LOAD;
  }
  if (!(h->flags & SHF_WRITE)) flags |= TARN_SEC_READONLY;
  if (h->flags & SHF_EXECINSTR)
    flags |= TARN_SEC_CODE;
  else if (flags & TARN_SEC_LOAD)
    flags |= TARN_SEC_DATA;
  if (h->flags & SHF_MERGE) {
    flags |= TARN_SEC_MERGE;
    s->entry_size = h->entsize;
    if (h->flags & SHF_STRINGS) flags |= TARN_SEC_STRINGS;
  }
  // The flags are stored before the group setup because loading the groups can add
  // TARN_SEC_LINK_ONCE to the section itself. That bit is merged back into the local copy further
  // down; without the merge the final store would wipe it out.
  s->flags = flags;
  if ((h->flags & SHF_GROUP) && !setup_group(d, h, s)) return false;
  if (h->flags & SHF_TLS) flags |= TARN_SEC_THREAD_LOCAL;
  if (is_debugging_name(name)) flags |= TARN_SEC_DEBUGGING;
  // Link-once by name is the scheme for sections outside groups; for a member the group decides
  // about duplicates. The test reads next_in_group and so has to follow setup_group.
  if (strncmp(name, ".gnu.linkonce", 13) == 0 && !tarn_elf_section_of(s)->next_in_group)
    flags |= TARN_SEC_LINK_ONCE;
  // A group may have marked the section link-once meanwhile.
  flags |= s->flags & TARN_SEC_LINK_ONCE;
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  // The back end sees the flags after the generic rules have been applied and may change them or
  // reject the section.
  if (be->section_flags && !be->section_flags(&flags, h)) return false;
  s->flags = flags;

  tarn_elf_object_record *o = record(d);
  const tarn_elf_file_header &fh = o->file_header;
  if ((flags & TARN_SEC_ALLOC) && o->program_headers) {
    // If the physical address is zero in all program headers, the fields are taken as not filled
    // in, and the load address stays equal to the virtual one.
    bool any_physical = false;
    for (uint32_t i = 0; i < fh.phnum; ++i) any_physical |= o->program_headers[i].paddr != 0;
    for (uint32_t i = 0; any_physical && i < fh.phnum; ++i) {
      const tarn_elf_program_header &p = o->program_headers[i];
      uint64_t sec_end = uint64_t(h->offset) + h->size;
      if (p.type != PT_LOAD || h->offset < p.offset || sec_end > uint64_t(p.offset) + p.memsz)
        continue;
      bool loaded = (flags & TARN_SEC_LOAD) != 0;
      if (loaded && sec_end > uint64_t(p.offset) + p.filesz) continue;
      // A loaded section is placed by its distance in the file: offset 0x1200 in a segment with
      // offset 0x1000 and physical address 0x8000 gives 0x8200. A section without file bytes has
      // no meaningful offset, so its distance in memory counts: address 0x3100 against vaddr
      // 0x2000 gives 0x9100.
      s->lma = loaded ? p.paddr + (h->offset - p.offset) : p.paddr + (h->addr - p.vaddr);
      // A fit by file offset alone is provisional. The search goes on until a segment also covers
      // the section's virtual addresses; if none does, the last fit by offset remains.
      if (h->addr >= p.vaddr && uint64_t(h->addr) + h->size <= uint64_t(p.vaddr) + p.memsz) break;
    }
  }
  // The record gets its own copy of the header, taken after section was set in it, which
  // is_dynamic_reloc_section relies on. Later changes to the header have to be made in both
  // places, as dynamic_from_header does for the link.
  tarn_elf_section_of(s)->header = *h;
  return true;
}

namespace {

// Moves a header into a field of the object or section record and makes the slot lead there, so
// that access by number and by field meet in one header. Pointers fetched earlier still lead to
// the old header, so callers must read the slot again. The move has to come before the section is
// made, or the copy in use would not know its section.
tarn_elf_section_header *point_slot_at_copy(tarn_elf_object_record *o, unsigned n,
                                            tarn_elf_section_header *copy) {
  *copy = *o->section_headers[n];
  o->section_headers[n] = copy;
  return copy;
}

bool symbol_table_header(tarn_descriptor *d, unsigned n, bool dynamic) {
  tarn_elf_object_record *o = record(d);
  unsigned &index = dynamic ? o->dynsym_index : o->symtab_index;
  // Links lead to the same table many times, and a table already adopted is left alone. Index 0
  // stands for none, since slot 0 is the null header.
  if (index == n) return true;
  tarn_elf_section_header *h = o->section_headers[n];
  TARN_ASSERT(h->entsize == ELF32_SYMBOL_SIZE);
  TARN_ASSERT(index == 0);
  index = n;
  point_slot_at_copy(o, n, dynamic ? &o->dynsym_header : &o->symtab_header);
  d->flags |= TARN_HAS_SYMBOLS;
  return true;
}

// An entsize that is neither of the two known ones, zero included, counts as ELF32_REL_SIZE, so
// the divisions by this result cannot divide by zero. A table of 24 bytes holds 2 entries at
// entsize 12 and 3 at entsize 8 or 0.
unsigned reloc_entry_size(const tarn_elf_section_header &h) {
  return h.entsize == ELF32_RELA_SIZE || h.entsize == ELF32_REL_SIZE ? h.entsize : ELF32_REL_SIZE;
}

bool reloc_section_from_header(tarn_descriptor *d, unsigned n, const char *name) {
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *h = o->section_headers[n];
  // A relocation section with an unusable link is reported and kept as an ordinary section, so its
  // contents can still be read.
  if (elf_index_is_reserved(h->link) || h->link >= o->section_slot_count) {
    ELF_MESSAGE(_("%s: invalid link %lu for reloc section %s (index %u)"),
                tarn_file_display_name(d), static_cast<unsigned long>(h->link), name, n);
    return tarn_elf_make_section_from_header(d, h, name);
  }
  uint32_t linked_type = o->section_headers[h->link]->type;
  if (linked_type != SHT_SYMTAB && linked_type != SHT_DYNSYM) {
    // The link names something other than a symbol table. If the file has exactly one symbol
    // table, that must be the one meant, and the link is corrected; with none or several there is
    // no telling, and the link stays.
    unsigned found = 0, count = 0;
    for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
      uint32_t t = o->section_headers[i]->type;
      if (t == SHT_SYMTAB || t == SHT_DYNSYM) {
        found = i;
        ++count;
      }
    }
    if (count == 1) h->link = found;
  }
  // Adopts the static symbol table first. The comparison below needs symtab_index, which is still
  // 0 if the relocation section comes before the table in the file.
  if (o->section_headers[h->link]->type == SHT_SYMTAB &&
      !tarn_elf_section_from_header(d, h->link))
    return false;
  // Relocations against the dynamic symbols, or for no particular section, do not belong to one
  // target. They become sections of their own, and those linked to the dynamic symbol table are
  // found again by is_dynamic_reloc_section.
  if (h->link != o->symtab_index || h->info == 0)
    return tarn_elf_make_section_from_header(d, h, name);
  // The target must exist before anything can be attached to it, and it may come later in the
  // file. An info field that names this very section is caught by the depth guard.
  if (!tarn_elf_section_from_header(d, h->info)) return false;
  tarn_section *target = o->section_headers[h->info]->section;
  // Processing a header can succeed without making a section, for a null header or the section
  // name table for example. Such a target cannot carry relocations.
  if (!target) return wrong_format();
  tarn_elf_section_record *rec = tarn_elf_section_of(target);
  tarn_elf_section_header *slot;
  // A section can have two relocation sections, such as one of each form. The first uses the
  // header inside the record, the second gets an allocated one.
  if ((target->flags & TARN_SEC_RELOC) && target->reloc_count != 0) {
    TARN_ASSERT(rec->reloc_header2 == nullptr);
    slot = static_cast<tarn_elf_section_header *>(
        tarn_pool_zalloc(d, sizeof(tarn_elf_section_header)));
    if (!slot) return false;
    rec->reloc_header2 = slot;
  } else {
    slot = &rec->reloc_header;
  }
  point_slot_at_copy(o, n, slot);
  // The count adds up over both tables: 24 bytes of 8-byte entries and 24 bytes of 12-byte entries
  // make 3 + 2 = 5. The file position is simply overwritten, so with two tables it is that of the
  // one attached last.
  target->reloc_count += slot->size / reloc_entry_size(*slot);
  target->flags |= TARN_SEC_RELOC;
  target->relocations = nullptr;
  target->reloc_file_position = slot->offset;
  // An empty table says nothing about the form in use, so it leaves the back end's default or the
  // other table's choice in place.
  if (slot->size != 0) {
    if (slot->type == SHT_RELA)
      target->format_bits |= TARN_SEC_FORMAT_RELA;
    else
      target->format_bits &= ~TARN_SEC_FORMAT_RELA;
  }
  d->flags |= TARN_HAS_RELOCS;
  return true;
}

bool string_table_from_header(tarn_descriptor *d, unsigned n, const char *name) {
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *h = o->section_headers[n];
  if (h->section) return true;
  // The section name table serves the reader alone and gets no library section.
  if (n == o->file_header.shstrndx) {
    o->shstrtab_index = n;
    point_slot_at_copy(o, n, &o->shstrtab_header);
    return true;
  }
  // What a string table is for shows in the section that links to it. That section is processed
  // first, because symtab_index and dynsym_index are set by doing so and are compared right after.
  for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i)) {
    if (i == n || o->section_headers[i]->link != n) continue;
    if (!tarn_elf_section_from_header(d, i)) return false;
    if (i == o->symtab_index) {
      o->strtab_index = n;
      point_slot_at_copy(o, n, &o->strtab_header);
      return true;
    }
    // The dynamic strings are part of the loaded image, so unlike the static ones they also become
    // a section; the break leads to the call below, which reads the redirected slot.
    if (i == o->dynsym_index) {
      point_slot_at_copy(o, n, &o->dynstr_header);
      break;
    }
  }
  return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
}

bool dynamic_from_header(tarn_descriptor *d, unsigned n, const char *name) {
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *h = o->section_headers[n];
  if (!tarn_elf_make_section_from_header(d, h, name)) return false;
  // The link has to name the string table that holds the names of the needed libraries. If it does
  // not, the link of the dynamic symbol table is borrowed, since the two share their strings.
  if (valid_index(o, h->link) && o->section_headers[h->link]->type == SHT_STRTAB) return true;
  uint32_t link = 0;
  if (o->dynsym_index != 0) {
    link = o->section_headers[o->dynsym_index]->link;
  } else {
    for (uint32_t i = 1; i < o->section_slot_count; i = elf_next_section_index(i))
      if (o->section_headers[i]->type == SHT_DYNSYM) {
        link = o->section_headers[i]->link;
        break;
      }
  }
  // What the corrected link names is checked where it is used.
  h->link = link;
  // The section's record took its copy of the header when the section was made, before this
  // correction. tarn_elf_get_tarn_needed_list reads the link from that copy.
  tarn_elf_section_of(h->section)->header.link = link;
  return true;
}

bool group_from_header(tarn_descriptor *d, unsigned n) {
  tarn_elf_object_record *o = record(d);
  tarn_elf_section_header *h = o->section_headers[n];
  if (h->section) return true;
  const char *name = _tarn_elf_group_name(d, h);
  if (!name || !tarn_elf_make_section_from_header(d, h, name)) return false;
  group_view group = group_of(o, h);
  // Without a block the groups have not been loaded, or this one is too small to have members. In
  // the first case load_groups and setup_group will set the link-once flag and the ring pointer
  // later, because the header now knows its section.
  if (!group.block) return true;
  if (group.flags() & GRP_COMDAT) h->section->flags |= TARN_SEC_LINK_ONCE;
  for (unsigned m = 1; m <= group.members(); ++m) {
    tarn_section *s = group.member(m)->section;
    if (s && tarn_elf_section_of(s)->next_in_group) {
      tarn_elf_section_of(h->section)->next_in_group = s;
      break;
    }
  }
  return true;
}

}  // namespace

// Turns one header into whatever the library keeps for it: a section, a table in the object
// record, relocations attached to a target, or nothing. The helpers call back into this function
// for the headers they depend on, so headers can be processed in any order, and repeating one does
// no harm as the helpers recognize finished work.
bool tarn_elf_section_from_header(tarn_descriptor *d, unsigned n) {
  tarn_elf_object_record *o = record(d);
  if (!valid_index(o, n)) return wrong_format();
  // The guard must live until the function returns, as it covers the nested calls made from the
  // switch.
  depth_guard guard(n);
  if (!guard.ok) return wrong_format();
  tarn_elf_section_header *h = o->section_headers[n];
  const char *name = tarn_elf_string_at(d, o->file_header.shstrndx, h->name);
  if (!name) return false;

  switch (h->type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      return tarn_elf_make_section_from_header(d, h, name);
    case SHT_SYMTAB:
      if (!symbol_table_header(d, n, false)) return false;
      // The static symbol table is normally no section. In a dynamic object that loads it into
      // memory it is also part of the image and becomes one.
      if ((h->flags & SHF_ALLOC) && (d->flags & TARN_DYNAMIC))
        return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
      return true;
    case SHT_DYNSYM:
      if (!symbol_table_header(d, n, true)) return false;
      return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
    case SHT_SYMTAB_SHNDX:
      if (o->symtab_shndx_index == n) return true;
      // The symbol table is adopted first so that symtab_index can be compared. Extended indices
      // for any other table are refused, since tarn_elf_read_symbols_raw applies them to the
      // static table.
      if (!tarn_elf_section_from_header(d, h->link)) return false;
      if (h->link != o->symtab_index) return wrong_format();
      o->symtab_shndx_index = n;
      point_slot_at_copy(o, n, &o->symtab_shndx_header);
      return true;
    case SHT_STRTAB:
      return string_table_from_header(d, n, name);
    case SHT_RELA:
    case SHT_REL:
      return reloc_section_from_header(d, n, name);
    case SHT_DYNAMIC:
      return dynamic_from_header(d, n, name);
    case SHT_GROUP:
      return group_from_header(d, n);
    case SHT_GNU_verdef:
      o->verdef_index = n;
      // For the three version tables the slot is redirected first and then read again for the
      // section, so that the header kept in the object record is the one that knows its section.
      point_slot_at_copy(o, n, &o->verdef_header);
      return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
    case SHT_GNU_verneed:
      o->verneed_index = n;
      point_slot_at_copy(o, n, &o->verneed_header);
      return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
    case SHT_GNU_versym:
      o->versym_index = n;
      point_slot_at_copy(o, n, &o->versym_header);
      return tarn_elf_make_section_from_header(d, o->section_headers[n], name);
    default: {
      const tarn_elf_backend *be = tarn_elf_backend_of(d);
      // Types unknown here belong to the back end. Without a hook the header is accepted and no
      // section is made.
      if (be->section_from_header) return be->section_from_header(d, h, name);
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// Symbols.

long tarn_elf32_read_symbols(tarn_descriptor *d, tarn_symbol **symbols, bool dynamic) {
  tarn_elf_object_record *o = record(d);
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  tarn_elf_section_header *table;
  tarn_elf_section_header *versions = nullptr;
  if (dynamic) {
    table = &o->dynsym_header;
    if (o->versym_index != 0) versions = &o->versym_header;
    // The version tables are parsed at the first request for dynamic symbols and kept. Damage in
    // them makes the whole request fail.
    if ((o->verdef_index != 0 && !o->version_definitions) ||
        (o->verneed_index != 0 && !o->version_needs)) {
      if (!tarn_elf_read_version_tables(d)) return -1;
    }
  } else {
    table = &o->symtab_header;
  }

  // This count includes the null symbol at index 0, while the number returned does not.
  uint32_t count = table->size / ELF32_SYMBOL_SIZE;
  tarn_elf_symbol *records = nullptr;
  long result = 0;
  if (count != 0) {
    std::unique_ptr<tarn_elf_internal_symbol, free_deleter> raw(
        tarn_elf_read_symbols_raw(d, table, count, 0, nullptr, nullptr, nullptr));
    if (!raw) return -1;
    records = static_cast<tarn_elf_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_elf_symbol) * count));
    if (!records) return -1;
    heap_buffer version_bytes;
    // The version table has one 2-byte entry for each symbol, the null symbol included. If the
    // numbers differ, entries cannot be matched to symbols, so the versions are dropped and the
    // symbols are still read.
    if (versions && versions->size / 2 != count) {
      ELF_MESSAGE(_("%s: version count (%ld) does not match symbol count (%ld)"), d->file_name,
                  long(versions->size / 2), long(count));
      versions = nullptr;
    } else if (versions) {
      version_bytes = read_heap(d, versions->offset, versions->size);
      if (!version_bytes) return -1;
    }
    // Starting at 1 leaves out the null symbol, so file symbol i ends up in records[i - 1]. The
    // relocation reader relies on this shift when it looks up symbols[index - 1].
    for (uint32_t i = 1; i < count; ++i) {
      const tarn_elf_internal_symbol &isym = raw.get()[i];
      tarn_elf_symbol &es = records[result];
      tarn_symbol &sym = es.symbol;
      es.internal = isym;
      sym.owner = d;
      sym.name = tarn_elf_string_at(d, table->link, isym.name);
      if (!sym.name) return -1;
      sym.value = isym.value;
      if (isym.shndx == SHN_UNDEF) {
        sym.section = &tarn_undefined_section;
      } else if (isym.shndx < SHN_LORESERVE || isym.shndx > SHN_HIRESERVE) {
        sym.section = tarn_elf_section_from_index(d, isym.shndx);
        // A symbol may name a header that has no library section, such as a string table. It is
        // kept as absolute so that sym.section is not null.
        if (!sym.section) sym.section = &tarn_absolute_section;
      } else if (isym.shndx == SHN_COMMON) {
        sym.section = &tarn_common_section;
        // For a common symbol the library keeps the size as the value. What the file had in the
        // value field remains available in es.internal.
        sym.value = isym.size;
      } else {
        sym.section = &tarn_absolute_section;
      }
      // In executables and shared objects ELF stores addresses, while library symbols hold offsets
      // into their section. Value 0x8049010 in a section at 0x8049000 becomes 0x10. The standard
      // sections have no address to subtract.
      if ((d->flags & (TARN_EXECUTABLE | TARN_DYNAMIC)) && !tarn_is_standard_section(sym.section))
        sym.value -= sym.section->vma;

      switch (elf_symbol_binding(isym.info)) {
        case STB_LOCAL: sym.flags |= TARN_SYM_LOCAL; break;
        case STB_GLOBAL:
          // For undefined and common symbols the section already tells the whole story, so they
          // get no binding flag.
          if (isym.shndx != SHN_UNDEF && isym.shndx != SHN_COMMON) sym.flags |= TARN_SYM_GLOBAL;
          break;
        case STB_WEAK: sym.flags |= TARN_SYM_WEAK; break;
      }
      switch (elf_symbol_type(isym.info)) {
        case STT_SECTION: sym.flags |= TARN_SYM_SECTION | TARN_SYM_DEBUGGING; break;
        case STT_FILE: sym.flags |= TARN_SYM_FILE | TARN_SYM_DEBUGGING; break;
        case STT_FUNC: sym.flags |= TARN_SYM_FUNCTION; break;
        case STT_OBJECT: sym.flags |= TARN_SYM_OBJECT; break;
      }
      if (dynamic) sym.flags |= TARN_SYM_DYNAMIC;
      // Here the index is i and not result, because the version table has an entry for the null
      // symbol too.
      if (version_bytes) tarn_elf_swap_versym_in(d, version_bytes.get() + 2 * i, &es.version);
      if (be->process_symbol) be->process_symbol(d, &sym);
      ++result;
    }
  }
  // The hook runs before the records are published, so a failure leaves the object record as it
  // was. It is also called for an empty table, with null records and a count of 0.
  if (be->process_symbol_table && !be->process_symbol_table(d, records, unsigned(result)))
    return -1;
  // Just the static table is remembered in the object record; a request for dynamic symbols must
  // not replace it.
  if (!dynamic) {
    o->symbol_records = records;
    o->symbol_record_count = uint32_t(result);
  }
  // The caller's array needs one entry more than the result for the final null, which is what the
  // upper-bound functions allow for.
  if (symbols) {
    for (long i = 0; i < result; ++i) symbols[i] = &records[i].symbol;
    symbols[result] = nullptr;
  }
  return result;
}

namespace {

// A table a header places past the end of its file is the lie of a damaged
// header: nothing is allocated for its entries ("File truncated").
bool table_in_file(tarn_descriptor *d, const tarn_elf_section_header &h) {
  uint64_t file_size = uint64_t(std::max(tarn_io_size(d), 0L));
  // Adds the origin on the left because the size is that of the whole file. All terms are 64 bits
  // wide, so a large offset and size cannot wrap into range. An empty table passes wherever it
  // claims to be.
  if (h.size == 0 || uint64_t(h.offset) + d->origin + h.size <= file_size) return true;
  tarn_record_error(TARN_ERR_TRUNCATED);
  return false;
}

}  // namespace

long tarn_elf_symtab_upper_bound(tarn_descriptor *d) {
  if (!table_in_file(d, record(d)->symtab_header)) return -1;
  long count = record(d)->symtab_header.size / ELF32_SYMBOL_SIZE;
  // The null symbol's slot holds the final null.
  return count > 0 ? count * long(sizeof(tarn_symbol *)) : long(sizeof(tarn_symbol *));
}

long tarn_elf_dynamic_symtab_upper_bound(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  // A missing dynamic symbol table is an error here rather than an empty list, so a caller can
  // tell the two apart.
  if (o->dynsym_index == 0) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  if (!table_in_file(d, o->dynsym_header)) return -1;
  long count = o->dynsym_header.size / ELF32_SYMBOL_SIZE;
  return count > 0 ? count * long(sizeof(tarn_symbol *)) : long(sizeof(tarn_symbol *));
}

long tarn_elf_canonicalize_symtab(tarn_descriptor *d, tarn_symbol **symbols) {
  long count = tarn_elf_backend_of(d)->size_info->read_symbols(d, symbols, false);
  // The relocation reader takes this count as the limit for symbol indices, so symbols have to be
  // read before the relocations that refer to them. A failed read leaves the old count.
  if (count >= 0) d->symbol_count = int(count);
  return count;
}

long tarn_elf_canonicalize_dynamic_symtab(tarn_descriptor *d, tarn_symbol **symbols) {
  long count = tarn_elf_backend_of(d)->size_info->read_symbols(d, symbols, true);
  if (count >= 0) d->dynamic_symbol_count = int(count);
  return count;
}

tarn_symbol *tarn_elf_make_empty_symbol(tarn_descriptor *d) {
  auto *s = static_cast<tarn_elf_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_elf_symbol)));
  if (!s) return nullptr;
  s->symbol.owner = d;
  // The symbol is handed out as the library type, and code such as _tarn_elf_find_function casts
  // it back. This works as long as symbol is the first member of tarn_elf_symbol.
  return &s->symbol;
}

void tarn_elf_symbol_info(tarn_descriptor *, tarn_symbol *symbol, tarn_symbol_info *info) {
  tarn_fill_symbol_info(symbol, info);
}

bool tarn_elf_is_local_label(tarn_descriptor *, const char *name) {
  return strncmp(name, ".L", 2) == 0 || strncmp(name, "..", 2) == 0 ||
         strncmp(name, "_.L_", 4) == 0;
}

// ---------------------------------------------------------------------------
// Relocations.

bool tarn_elf32_read_reloc_table(tarn_descriptor *d, tarn_section *section,
                                 tarn_elf_section_header *header, unsigned count,
                                 tarn_reloc_entry *entries, tarn_symbol **symbols, bool dynamic) {
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  TARN_ASSERT(header->entsize == ELF32_REL_SIZE || header->entsize == ELF32_RELA_SIZE);
  unsigned entry_size = reloc_entry_size(*header);
  // The product is formed in 64 bits. Passing this test means that the loop below stays inside the
  // buffer, which has the size the header states.
  if (uint64_t(count) * entry_size > header->size) return wrong_format();
  heap_buffer raw = read_heap(d, header->offset, header->size);
  if (!raw) return false;
  // The limit is the number of symbols the caller read earlier into the same array. Without an
  // array it becomes 0, and relocations that name a symbol are then reported and refer to the
  // absolute section.
  long limit = dynamic ? d->dynamic_symbol_count : d->symbol_count;
  if (!symbols) limit = 0;
  // Linked files store addresses in their relocations, but a section's own relocations are kept as
  // offsets into it, so the section's address is taken off. Dynamic relocations apply to the whole
  // image and keep the address.
  bool relative = (d->flags & (TARN_EXECUTABLE | TARN_DYNAMIC)) && !dynamic;
  for (unsigned i = 0; i < count; ++i) {
    tarn_elf_internal_reloc r;
    const unsigned char *x = raw.get() + size_t(i) * entry_size;
    if (entry_size == ELF32_RELA_SIZE)
      tarn_elf32_swap_reloca_in(d, x, &r);
    else
      tarn_elf32_swap_reloc_in(d, x, &r);
    tarn_reloc_entry &e = entries[i];
    e.address = relative ? r.offset - section->vma : r.offset;
    long index = long(elf32_reloc_symbol(r.info));
    if (index == 0) {
      e.symbol_ref = tarn_absolute_section.symbol_ref;
    } else if (index > limit) {
      ELF_MESSAGE(_("%s(%s): relocation %d has invalid symbol index %ld"), d->file_name,
                  section->name, int(i), index);
      e.symbol_ref = tarn_absolute_section.symbol_ref;
    } else {
      // The array leaves out the null symbol, so index 1 is symbols[0]. With a limit of 10, index
      // 10 is the last one accepted and reads symbols[9].
      tarn_symbol **ref = &symbols[index - 1];
      tarn_symbol *s = *ref;
      // A symbol that stands for a section is replaced by the section's own reference, so that
      // relocations against one section share one symbol.
      if ((s->flags & TARN_SYM_SECTION) && s->section && s->section->symbol_ref)
        ref = s->section->symbol_ref;
      e.symbol_ref = ref;
    }
    e.addend = uint32_t(r.addend);
    // The hook normally follows the entry's form, and if the back end has just one of the two
    // hooks, that one serves both forms. If it has neither, the entry is left without a hook call.
    if ((entry_size == ELF32_RELA_SIZE && be->rela_to_howto) || !be->rel_to_howto) {
      if (be->rela_to_howto) be->rela_to_howto(d, &e, &r);
    } else {
      be->rel_to_howto(d, &e, &r);
    }
  }
  return true;
}

bool tarn_elf32_read_relocs(tarn_descriptor *d, tarn_section *section, tarn_symbol **symbols,
                            bool dynamic) {
  // Relocations are converted once and kept with the section; a later call with another symbol
  // array gets the first result.
  if (section->relocations) return true;
  tarn_elf_section_record *rec = tarn_elf_section_of(section);
  tarn_elf_section_header *first;
  tarn_elf_section_header *second = nullptr;
  unsigned count, count2 = 0;
  // A normal section has its relocations described by one or two headers in its record. In the
  // dynamic case the section is itself the relocation table, so its own header describes the
  // entries.
  if (!dynamic) {
    if (!(section->flags & TARN_SEC_RELOC) || section->reloc_count == 0) return true;
    first = &rec->reloc_header;
    count = first->size / reloc_entry_size(*first);
    second = rec->reloc_header2;
    if (second) count2 = second->size / reloc_entry_size(*second);
    TARN_ASSERT(count + count2 == section->reloc_count);
    TARN_ASSERT(section->reloc_file_position == first->offset ||
                (second && section->reloc_file_position == second->offset));
    // The array and the count must agree whatever happened to the count.
    section->reloc_count = count + count2;
  } else {
    if (tarn_section_size(section) == 0) return true;
    first = &rec->header;
    count = first->size / reloc_entry_size(*first);
  }
  uint64_t total = uint64_t(count) + count2;
  auto *entries = static_cast<tarn_reloc_entry *>(
      tarn_pool_zalloc(d, sizeof(tarn_reloc_entry) * (total ? total : 1)));
  if (!entries) return false;
  if (!tarn_elf32_read_reloc_table(d, section, first, count, entries, symbols, dynamic))
    return false;
  // The entries of the second table follow those of the first in one array, which is how
  // reloc_count covers both.
  if (second &&
      !tarn_elf32_read_reloc_table(d, section, second, count2, entries + count, symbols, dynamic))
    return false;
  // Stored after both tables have been converted, so that a failure is not mistaken for a finished
  // result by the test at the top.
  section->relocations = entries;
  // A dynamic relocation section has no count from its header processing.
  // tarn_elf_canonicalize_dynamic_reloc loops up to the value set here.
  if (dynamic) section->reloc_count = count;
  return true;
}

long tarn_elf_reloc_upper_bound(tarn_descriptor *d, tarn_section *section) {
  // The count of a section read from a file comes from its relocation
  // headers' sizes.
  if (d->direction == TARN_DIR_READ && section->private_data) {
    const tarn_elf_section_record *rec = tarn_elf_section_of(section);
    if (!table_in_file(d, rec->reloc_header) ||
        (rec->reloc_header2 && !table_in_file(d, *rec->reloc_header2)))
      return -1;
  }
  // One pointer more than there are relocations, for the null that ends the list: 3 relocations
  // need 4 pointers.
  return (long(section->reloc_count) + 1) * long(sizeof(tarn_reloc_entry *));
}

long tarn_elf_canonicalize_reloc(tarn_descriptor *d, tarn_section *section,
                                 tarn_reloc_entry **relocs, tarn_symbol **symbols) {
  if (!tarn_elf_backend_of(d)->size_info->read_relocs(d, section, symbols, false)) return -1;
  // A section without relocations succeeds above with a null array, and the list is then just the
  // final null.
  unsigned count = section->relocations ? section->reloc_count : 0;
  for (unsigned i = 0; i < count; ++i) relocs[i] = &section->relocations[i];
  relocs[count] = nullptr;
  return long(count);
}

namespace {

bool is_dynamic_reloc_section(tarn_elf_object_record *o, tarn_section *s) {
  // The test on h.section confirms that the header in the record was filled in for this very
  // section. Callers make sure that dynsym_index is not 0, as a link of 0 would match it
  // otherwise.
  const tarn_elf_section_header &h = tarn_elf_section_of(s)->header;
  return (h.type == SHT_REL || h.type == SHT_RELA) && h.link == o->dynsym_index &&
         h.section == s;
}

}  // namespace

long tarn_elf_dynamic_reloc_upper_bound(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  if (o->dynsym_index == 0) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  // Starts at 1 for the final null. The sizes are rounded down in the same way as in
  // tarn_elf32_read_relocs, so the bound and the later count agree.
  long total = 1;
  for (tarn_section *s = d->sections; s; s = s->next)
    if (is_dynamic_reloc_section(o, s)) {
      const tarn_elf_section_header &h = tarn_elf_section_of(s)->header;
      if (!table_in_file(d, h)) return -1;
      total += h.size / reloc_entry_size(h);
    }
  return total * long(sizeof(tarn_reloc_entry *));
}

long tarn_elf_canonicalize_dynamic_reloc(tarn_descriptor *d, tarn_reloc_entry **relocs,
                                         tarn_symbol **symbols) {
  tarn_elf_object_record *o = record(d);
  if (o->dynsym_index == 0) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  long total = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    if (!is_dynamic_reloc_section(o, s)) continue;
    if (!tarn_elf_backend_of(d)->size_info->read_relocs(d, s, symbols, true)) return -1;
    // An empty section succeeds without an array and adds nothing to the list.
    if (!s->relocations) continue;
    for (unsigned i = 0; i < s->reloc_count; ++i) relocs[total++] = &s->relocations[i];
  }
  relocs[total] = nullptr;
  return total;
}

// ---------------------------------------------------------------------------
// Version tables.

namespace {

// A string of a linked string section; a link that names no section, or a
// string that is not there, makes the table malformed.
const char *linked_string(tarn_descriptor *d, uint32_t link, uint32_t offset) {
  // The link is tested here because tarn_elf_string_at answers offset 0 without looking at the
  // table, which would let a bad link through.
  if (!valid_index(record(d), link)) {
    wrong_format();
    return nullptr;
  }
  return tarn_elf_string_at(d, link, offset);
}

// The bytes of one record inside a table, or null when it does not fit.
const unsigned char *record_at(const tarn_reader &table, uint64_t at, unsigned size) {
  // Positions add up offsets from the file in 64 bits, so they are compared with the table's size
  // before being narrowed to size_t.
  return at <= table.size() ? table.bytes_at(size_t(at), size) : nullptr;
}

// Works in two passes over the chain of records. The first validates the chain and finds the
// highest version index, the second fills an array in which version n stands at position n - 1, so
// that a version number from a symbol can be looked up directly.
bool read_version_definitions(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  const tarn_elf_section_header &h = o->verdef_header;
  heap_buffer raw = read_heap(d, h.offset, h.size);
  if (!raw) return false;
  tarn_reader table(raw.get(), h.size, d->target->header_byte_order == TARN_ENDIAN_BIG);

  unsigned length = 0;
  uint64_t at = 0;
  for (uint32_t i = 0; i < h.info; ++i) {
    const unsigned char *x = record_at(table, at, ELF_VERDEF_SIZE);
    if (!x) return wrong_format();
    tarn_elf_verdef v;
    tarn_elf_swap_verdef_in(d, x, &v);
    unsigned index = v.index & VERSYM_VERSION;
    // The index is used minus one as a position, so 0 has no place in the array.
    if (index == 0) return wrong_format();
    if (index > length) length = index;
    // A record that points at itself while more are due would have the loop convert the same bytes
    // again and again.
    if (i + 1 < h.info && v.next_offset == 0) return wrong_format();
    at += v.next_offset;
  }
  if (length == 0) return true;
  // The array is sized by the highest index, not by the number of records. Indices 1, 2 and 5 give
  // five entries, and the two for 3 and 4 stay zeroed.
  o->version_definitions =
      static_cast<tarn_elf_verdef *>(tarn_pool_zalloc(d, sizeof(tarn_elf_verdef) * length));
  if (!o->version_definitions) return false;
  o->version_definition_count = length;

  at = 0;
  for (uint32_t i = 0; i < h.info; ++i) {
    tarn_elf_verdef v{};
    // The first pass walked the same positions over the same bytes, so record_at is known to find
    // the record here.
    tarn_elf_swap_verdef_in(d, record_at(table, at, ELF_VERDEF_SIZE), &v);
    unsigned position = (v.index & VERSYM_VERSION) - 1;
    tarn_elf_verdef &slot = o->version_definitions[position];
    slot = v;
    slot.owner = d;
    if (v.aux_count != 0) {
      auto *aux = static_cast<tarn_elf_verdaux *>(
          tarn_pool_zalloc(d, sizeof(tarn_elf_verdaux) * v.aux_count));
      if (!aux) return false;
      // Offsets of the name records count from the start of their definition, and each further one
      // from the record before it.
      uint64_t aux_at = at + v.aux_offset;
      for (unsigned a = 0; a < v.aux_count; ++a) {
        const unsigned char *x = record_at(table, aux_at, ELF_VERDAUX_SIZE);
        if (!x) return wrong_format();
        tarn_elf_swap_verdaux_in(d, x, &aux[a]);
        aux[a].name = linked_string(d, h.link, aux[a].name_offset);
        if (!aux[a].name) return false;
        if (a > 0) aux[a - 1].next = &aux[a];
        aux_at += aux[a].next_offset;
      }
      slot.aux = aux;
      // The first name record holds the name of the version itself; the ones after it name the
      // versions it builds on.
      slot.node_name = aux[0].name;
    }
    // Next pointers only ever lead to higher positions, so a walk along
    // them ends even when the indices repeat.
    slot.next = i + 1 < h.info && position + 1 < length ? &o->version_definitions[position + 1]
                                                        : nullptr;
    at += v.next_offset;
  }
  return true;
}

bool read_version_needs(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  const tarn_elf_section_header &h = o->verneed_header;
  heap_buffer raw = read_heap(d, h.offset, h.size);
  if (!raw) return false;
  // Each need takes at least its own record's bytes.
  if (uint64_t(h.info) * ELF_VERNEED_SIZE > h.size) return wrong_format();
  tarn_reader table(raw.get(), h.size, d->target->header_byte_order == TARN_ENDIAN_BIG);
  o->version_needs = static_cast<tarn_elf_verneed *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_verneed) * (h.info ? h.info : 1)));
  if (!o->version_needs) return false;
  o->version_need_count = h.info;
  uint64_t at = 0;
  // Unlike the definitions, the needs are stored in file order, so one pass is enough and each
  // next pointer leads to the following array entry.
  for (uint32_t i = 0; i < h.info; ++i) {
    const unsigned char *x = record_at(table, at, ELF_VERNEED_SIZE);
    if (!x) return wrong_format();
    tarn_elf_verneed &need = o->version_needs[i];
    tarn_elf_swap_verneed_in(d, x, &need);
    need.owner = d;
    need.file_name = linked_string(d, h.link, need.file_offset);
    if (!need.file_name) return false;
    if (need.aux_count != 0) {
      auto *aux = static_cast<tarn_elf_vernaux *>(
          tarn_pool_zalloc(d, sizeof(tarn_elf_vernaux) * need.aux_count));
      if (!aux) return false;
      uint64_t aux_at = at + need.aux_offset;
      for (unsigned a = 0; a < need.aux_count; ++a) {
        const unsigned char *x = record_at(table, aux_at, ELF_VERNAUX_SIZE);
        if (!x) return wrong_format();
        tarn_elf_swap_vernaux_in(d, x, &aux[a]);
        aux[a].node_name = linked_string(d, h.link, aux[a].name_offset);
        if (!aux[a].node_name) return false;
        if (a > 0) aux[a - 1].next = &aux[a];
        aux_at += aux[a].next_offset;
      }
      need.aux = aux;
    }
    need.next = i + 1 < h.info ? &o->version_needs[i + 1] : nullptr;
    // As for the definitions, a next offset of zero is accepted on the last record only.
    if (i + 1 < h.info && need.next_offset == 0) return wrong_format();
    at += need.next_offset;
  }
  return true;
}

}  // namespace

bool tarn_elf_read_version_tables(tarn_descriptor *d) {
  tarn_elf_object_record *o = record(d);
  if (o->verdef_index != 0 && !read_version_definitions(d)) return false;
  if (o->verneed_index != 0 && !read_version_needs(d)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Nearest line.

namespace {

// The caller casts the symbol to tarn_elf_symbol, so the symbol must come from an ELF descriptor.
// Symbols of a different back end are turned away as well.
bool is_elf_symbol(tarn_descriptor *d, const tarn_symbol *s) {
  return s->owner && s->owner->target && s->owner->target->flavour == TARN_FLAVOUR_ELF &&
         s->owner->target->back_end == d->target->back_end;
}

void complete_function(tarn_descriptor *d, tarn_section *section, tarn_symbol **symbols,
                       uint32_t offset, const char **file, const char **function) {
  // Debug information can supply a line without a function name. The name is then taken from the
  // symbol table, while a file name already found is kept.
  if (*function || !symbols) return;
  const char *found_file = nullptr;
  if (_tarn_elf_find_function(d, section, symbols, offset, &found_file, function) && !*file)
    *file = found_file;
}

}  // namespace

bool _tarn_elf_find_function(tarn_descriptor *d, tarn_section *section, tarn_symbol **symbols,
                             uint32_t offset, const char **file, const char **function) {
  const char *file_name = nullptr;
  tarn_symbol *best = nullptr;
  uint32_t best_value = 0;
  for (tarn_symbol **p = symbols; p && *p; ++p) {
    tarn_symbol *s = *p;
    if (!is_elf_symbol(d, s)) continue;
    unsigned type = elf_symbol_type(reinterpret_cast<tarn_elf_symbol *>(s)->internal.info);
    if (type == STT_FILE) {
      file_name = s->name;
      continue;
    }
    if (s->section != section || (type != STT_NOTYPE && type != STT_FUNC)) continue;
    // Picks the nearest symbol at or below the offset: with symbols at 0x10 and 0x40, offset 0x30
    // belongs to the first. Of several symbols at the same value, the last in the array wins.
    if (s->value >= best_value && s->value <= offset) {
      best = s;
      best_value = s->value;
    }
  }
  // The outputs are untouched in this case, so the caller's earlier values survive.
  if (!best) return false;
  *file = file_name;
  *function = best->name;
  return true;
}

bool tarn_elf_find_nearest_line(tarn_descriptor *d, tarn_section *section,
                                tarn_symbol **symbols, uint32_t offset, const char **file,
                                const char **function, unsigned *line) {
  tarn_elf_object_record *o = record(d);
  *file = nullptr;
  *function = nullptr;
  *line = 0;
  // Sources are tried from the most to the least precise: DWARF 1, DWARF 2, stabs, then the plain
  // symbol table. The state kept in the object record spares later lookups from parsing the debug
  // sections again.
  if (_tarn_dwarf1_find_nearest_line(d, section, symbols, offset, file, function, line,
                                     &o->dwarf1_state) ||
      _tarn_dwarf2_find_nearest_line(d, section, symbols, offset, file, function, line, 0,
                                     &o->dwarf2_state)) {
    complete_function(d, section, symbols, offset, file, function);
    return true;
  }
  bool found = false;
  auto **stab_state = reinterpret_cast<tarn_stab_search_info **>(&o->stab_line_cache);
  // The return value tells whether the stabs could be searched at all, and found whether they had
  // a match. A failed search ends the lookup, while no match falls through to the symbols.
  if (!_tarn_stab_find_nearest_line(d, symbols, section, offset, &found, file, function, line,
                                    stab_state))
    return false;
  // A match with neither a function nor a line is of no use to the caller, so the symbols are
  // tried instead.
  if (found && (*function || *line)) return true;
  if (!symbols) return false;
  *line = 0;
  return _tarn_elf_find_function(d, section, symbols, offset, file, function);
}

// ---------------------------------------------------------------------------
// Local-symbol section cache.

tarn_section *tarn_elf_symbol_section_cached(tarn_descriptor *d,
                                             tarn_elf_symbol_section_cache *cache,
                                             tarn_section *default_section, unsigned long index) {
  // A small direct-mapped cache in which symbols 32 apart compete for one slot: index 5 and index
  // 37 both use slot 5, and the later one replaces the earlier.
  unsigned slot = unsigned(index % 32);
  if (cache->descriptor == d && cache->indices[slot] == index) return cache->sections[slot];
  tarn_elf_object_record *o = record(d);
  tarn_elf_internal_symbol symbol;
  unsigned char external[ELF32_SYMBOL_SIZE];
  unsigned char shndx[4];
  if (index > 0xffffffffu ||
      !tarn_elf_read_symbols_raw(d, &o->symtab_header, 1, uint32_t(index), &symbol, external,
                                 shndx))
    return nullptr;
  // The cache serves one descriptor at a time. On a change every slot is invalidated, because
  // equal indices mean different symbols in another file. This comes after the read, so a failed
  // read leaves the cache as it was.
  if (cache->descriptor != d) {
    for (unsigned long &i : cache->indices) i = ~0ul;
    cache->descriptor = d;
  }
  cache->indices[slot] = index;
  // The default stands for symbols with a reserved index or without a library section, and it is
  // cached too. A later hit returns the default of the call that filled the slot.
  cache->sections[slot] = default_section;
  if (!elf_index_is_reserved(symbol.shndx))
    if (tarn_section *s = tarn_elf_section_from_index(d, symbol.shndx)) cache->sections[slot] = s;
  return cache->sections[slot];
}

// ---------------------------------------------------------------------------
// Needed lists.

namespace {

bool is_elf_object(const tarn_descriptor *d) {
  // private_data holds an ELF object record just when flavour and format agree, so both are tested
  // before record() is applied.
  return d->target->flavour == TARN_FLAVOUR_ELF && d->format == TARN_FORMAT_OBJECT &&
         d->private_data;
}

}  // namespace

void tarn_elf_set_needed_name(tarn_descriptor *d, const char *name) {
  // The pointer itself is stored, so the caller's string has to live as long as the descriptor
  // uses it. Other kinds of descriptors are ignored silently.
  if (is_elf_object(d)) record(d)->needed_name = name;
}

void tarn_elf_set_needed_name_on_use(tarn_descriptor *d, const char *name) {
  if (is_elf_object(d)) record(d)->needed_name_on_use = name;
}

const char *tarn_elf_get_needed_name(tarn_descriptor *d) {
  return is_elf_object(d) ? record(d)->needed_name : nullptr;
}

// Answers 1 if addresses are sign-extended, 0 if not, and -1 with an error for a format about
// which nothing is known.
int tarn_backend_address_flag(const tarn_descriptor *d) {
  if (d->target->flavour == TARN_FLAVOUR_ELF)
    return tarn_elf_backend_has(tarn_elf_backend_of(d), ELF_BE_SIGN_EXTEND_ADDRESSES) ? 1 : 0;
  if (strncmp(d->target->name, "coff-go32", 9) == 0) return 1;
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return -1;
}

bool tarn_use_alternate_machine_code(tarn_descriptor *d, int choice) {
  if (d->target->flavour != TARN_FLAVOUR_ELF || d->format != TARN_FORMAT_OBJECT ||
      !d->private_data || d->direction == TARN_DIR_READ)
    return false;
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  uint32_t code = choice == 0   ? be->machine_code
                  : choice == 1 ? be->alternate_machine_code_1
                  : choice == 2 ? be->alternate_machine_code_2
                                : 0;
  // A code of 0 means that the back end has no such alternate, and a choice outside 0 to 2 ends up
  // here as well.
  if (code == 0) return false;
  // The header is filled when the layout is fixed; the code goes in after.
  if (!d->output_begun && !_tarn_elf_compute_file_positions(d, nullptr)) return false;
  record(d)->file_header.machine = uint16_t(code);
  return true;
}

long tarn_elf_group_members(tarn_descriptor *d, const tarn_section *group, tarn_section **members,
                            uint32_t *signature_index) {
  if (!is_elf_object(d) || group->owner != d || !(group->flags & TARN_SEC_GROUP) ||
      !group->private_data) {
    tarn_record_error(TARN_ERR_INVALID_OPERATION);
    return -1;
  }
  const tarn_elf_section_record *rec = tarn_elf_section_of(group);
  // The info field of a group header is the index of its signature symbol.
  if (signature_index) *signature_index = rec->header.info;
  // The members form a ring. A damaged file may join rings into a loop that
  // never comes back to the first member, so the walk takes no more
  // members than the object has sections.
  long count = 0;
  tarn_section *first = rec->next_in_group;
  // The members array must have room for as many entries as the object has sections, which is the
  // most this loop stores.
  for (tarn_section *m = first; m && m != group && count < d->section_count;) {
    members[count++] = m;
    m = m->private_data ? tarn_elf_section_of(m)->next_in_group : nullptr;
    if (m == first) break;
  }
  return count;
}

tarn_link_needed_list *tarn_elf_link_needed_list(tarn_descriptor *, tarn_link_info *info) {
  // The cast is valid for a table set up by tarn_elf_link_hash_table_init, which marks it with
  // this kind. A link into another format has a different table and gets an empty list.
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return nullptr;
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash)->needed;
}

tarn_link_needed_list *tarn_elf_link_runpath_list(tarn_descriptor *, tarn_link_info *info) {
  if (!info->hash || info->hash->table_kind != TARN_LINK_TABLE_ELF) return nullptr;
  return reinterpret_cast<tarn_elf_link_hash_table *>(info->hash)->runpath;
}

bool tarn_elf_get_tarn_needed_list(tarn_descriptor *d, tarn_link_needed_list **list) {
  *list = nullptr;
  // Having nothing to report is a success with an empty list; false is kept for real failures.
  if (!is_elf_object(d)) return true;
  tarn_section *dynamic = tarn_find_section(d, ".dynamic");
  if (!dynamic || tarn_section_size(dynamic) == 0) return true;
  const tarn_elf_section_header &h = tarn_elf_section_of(dynamic)->header;
  heap_buffer raw = read_heap(d, uint32_t(dynamic->file_position), dynamic->raw_size);
  if (!raw) return false;
  tarn_elf_object_record *o = record(d);
  if (!valid_index(o, h.link) || o->section_headers[h.link]->type != SHT_STRTAB)
    return wrong_format();
  const tarn_elf32_size_info *size_info = tarn_elf_backend_of(d)->size_info;
  // Stops at DT_NULL or after the last whole entry. With entries of 8 bytes, a section of 20 bytes
  // gives two, and the remaining 4 bytes are ignored.
  for (uint32_t at = 0; at + ELF32_DYN_SIZE <= dynamic->raw_size; at += ELF32_DYN_SIZE) {
    tarn_elf_dyn dyn;
    size_info->swap_dyn_in(d, raw.get() + at, &dyn);
    if (dyn.tag == DT_NULL) break;
    if (dyn.tag != DT_NEEDED) continue;
    const char *name = tarn_elf_string_at(d, h.link, dyn.value);
    if (!name) return false;
    auto *entry =
        static_cast<tarn_link_needed_list *>(tarn_pool_zalloc(d, sizeof(tarn_link_needed_list)));
    if (!entry) return false;
    entry->by = d;
    entry->name = name;
    // Entries are put in front, so the list runs in the reverse order of the file: libraries a and
    // b come out as b, a.
    entry->next = *list;
    *list = entry;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The ELF link hash table base.

tarn_hash_entry *tarn_elf_link_hash_new_entry(tarn_hash_entry *entry, tarn_hash_table *table,
                                              const char *name) {
  // A constructor for a larger derived entry allocates it and passes it in; memory is taken here
  // only when called directly for the base entry.
  if (!entry) {
    entry = static_cast<tarn_hash_entry *>(
        tarn_hash_pool_alloc(table, sizeof(tarn_elf_link_hash_entry)));
    if (!entry) return nullptr;
  }
  entry = _tarn_link_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *e = reinterpret_cast<tarn_elf_link_hash_entry *>(entry);
  auto *elf_table = reinterpret_cast<tarn_elf_link_hash_table *>(table);
  // An index of -1 means none has been given. tarn_elf_copy_indirect_symbol and
  // tarn_elf_hide_symbol test dynamic_index for exactly this value.
  e->symbol_index = -1;
  e->dynamic_index = -1;
  e->dynamic_name_offset = 0;
  e->hash_value = 0;
  e->weak_definition = nullptr;
  e->linker_section_pointer = nullptr;
  e->version_info = nullptr;
  e->vtable_entries_size = 0;
  e->vtable_entries_used = nullptr;
  e->vtable_parent = nullptr;
  // The start value depends on whether the back end counts references, so the table must have been
  // initialized before its first entry is made.
  e->got = e->plt = elf_table->initial_count;
  e->size = 0;
  e->type = 0;
  e->other = 0;
  // The ELF symbol intake clears this for the entries it touches.
  e->flags = ELF_LINK_FOREIGN_FORMAT;
  return entry;
}

bool tarn_elf_link_hash_table_init(tarn_elf_link_hash_table *table, tarn_descriptor *output,
                                   tarn_hash_entry_constructor constructor) {
  const tarn_elf_backend *be = tarn_elf_backend_of(output);
  table->dynamic_sections_created = false;
  table->dynamic_object = nullptr;
  // Gives 0 for a back end that counts references, where counting starts from nothing, and -1 for
  // one that does not.
  table->initial_count = (tarn_elf_backend_has(be, ELF_BE_REFERENCE_COUNTS) ? 1 : 0) - 1;
  table->initial_offset = -1;
  // Counting starts at 1 because index 0 of a dynamic symbol table is the null symbol.
  table->dynamic_symbol_count = 1;
  table->dynamic_strings = nullptr;
  table->hash_bucket_count = 0;
  table->needed = nullptr;
  table->got_entry = nullptr;
  table->stab_info = nullptr;
  table->merge_info = nullptr;
  memset(&table->eh_frame_hdr_info, 0, sizeof table->eh_frame_hdr_info);
  table->dynamic_locals = nullptr;
  table->runpath = nullptr;
  table->tls_segment = nullptr;
  table->loaded = nullptr;
  if (!_tarn_init_link_hash_table(&table->root, output, constructor)) return false;
  // The kind is set after the base initializer has run, so that the ELF mark is what remains in
  // the root. Functions that cast from the root back to the ELF table test it first.
  table->root.table_kind = TARN_LINK_TABLE_ELF;
  return true;
}

tarn_link_hash_table *tarn_elf_link_hash_table_create(tarn_descriptor *output) {
  auto *table = static_cast<tarn_elf_link_hash_table *>(
      tarn_checked_zalloc(sizeof(tarn_elf_link_hash_table)));
  if (!table) return nullptr;
  if (!tarn_elf_link_hash_table_init(table, output, tarn_elf_link_hash_new_entry)) {
    free(table);
    return nullptr;
  }
  // The caller gets the address of the root and ELF code casts it back to the full table, so root
  // has to stay the first member.
  return &table->root;
}

// Releases what hangs off the table but not the table itself. Each pointer is cleared after its
// release, so a second call finds nothing left to do.
void tarn_elf_release_link_side_tables(tarn_link_hash_table *hash) {
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(hash);
  if (table->merge_info) tarn_merge_release(table->merge_info);
  table->merge_info = nullptr;
  if (auto *stabs = static_cast<stab_link_info *>(table->stab_info)) {
    if (stabs->strings) _tarn_string_table_free(stabs->strings);
    stabs->strings = nullptr;
    tarn_hash_table_release(&stabs->includes);
  }
  table->stab_info = nullptr;
  if (table->dynamic_strings) elf_string_table_free(table->dynamic_strings);
  table->dynamic_strings = nullptr;
}

void tarn_elf_copy_indirect_symbol(const tarn_elf_backend *be, tarn_elf_link_hash_entry *dst,
                                   tarn_elf_link_hash_entry *ind) {
  dst->flags |= ind->flags & (ELF_LINK_REGULAR_REFERENCE | ELF_LINK_DYNAMIC_REFERENCE |
                              ELF_LINK_STRONG_REGULAR_REFERENCE | ELF_LINK_NON_GOT_REFERENCE);
  // For an entry that is not indirect, just the reference flags are passed on; it keeps its own
  // counts and its dynamic index.
  if (ind->root.kind != TARN_LINK_INDIRECT) return;
  int limit = tarn_elf_backend_has(be, ELF_BE_REFERENCE_COUNTS) ? 1 : 0;
  // With reference counts the limit is 1, so a destination at 0 and an indirect entry at 3 end up
  // as 3 and 0. Without them the limit is 0 and -1 marks an unused field. If the destination is in
  // use already, the indirect entry must not be, as the two values are not added.
  auto swap_field = [limit](int &d, int &i) {
    if (d < limit) {
      int old = d;
      d = i;
      i = old;
    } else {
      TARN_ASSERT(i < limit);
    }
  };
  swap_field(dst->got, ind->got);
  swap_field(dst->plt, ind->plt);
  // The dynamic index and its name offset move together and are cleared in the old entry, so that
  // one dynamic symbol is not claimed by two entries.
  if (dst->dynamic_index == -1) {
    dst->dynamic_index = ind->dynamic_index;
    dst->dynamic_name_offset = ind->dynamic_name_offset;
    ind->dynamic_index = -1;
    ind->dynamic_name_offset = 0;
  } else {
    TARN_ASSERT(ind->dynamic_index == -1);
  }
}

void tarn_elf_hide_symbol(tarn_link_info *info, tarn_elf_link_hash_entry *entry,
                          bool force_local) {
  auto *table = reinterpret_cast<tarn_elf_link_hash_table *>(info->hash);
  // Resets the procedure linkage entry to the "no offset" value, which is -1, and withdraws the
  // request for one. This happens even if the symbol is not forced local.
  entry->plt = table->initial_offset;
  entry->flags &= ~ELF_LINK_PLT_NEEDED;
  if (force_local) {
    entry->flags |= ELF_LINK_MADE_LOCAL;
    // Leaving the dynamic symbol table also gives up the reference to the name in the dynamic
    // strings. The test for -1 makes sure that the reference is dropped once, even if the symbol
    // is hidden again.
    if (entry->dynamic_index != -1) {
      entry->dynamic_index = -1;
      if (table->dynamic_strings)
        elf_string_table_delref(table->dynamic_strings, entry->dynamic_name_offset);
    }
  }
}
