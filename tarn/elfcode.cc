// The 32-bit ELF file format: conversion of every record between the file
// form and the internal form, the recognition of ELF objects, and the
// writers of the file header, the section and program header tables and
// one section's relocation entries. All byte order goes through the target
// vector's header accessors, so one body serves both byte orders.
#include <cstdlib>
#include <cstring>

#include "tarn/elf-core.h"
#include "tarn/elf.h"
#include "tarn/tarnio.h"
#include "util/intl.h"

namespace {

const tarn_target_vector &vec(tarn_descriptor *d) { return *d->target; }

uint32_t get32(tarn_descriptor *d, const unsigned char *p) { return vec(d).header_get32(p); }
uint16_t get16(tarn_descriptor *d, const unsigned char *p) { return vec(d).header_get16(p); }
void put32(tarn_descriptor *d, uint32_t v, unsigned char *p) { vec(d).header_put32(v, p); }
// Keeps the low 16 bits, so 0x10001 would be stored as 1; a count or index that can be larger has
// to be replaced by an escape value before it gets here, as the file header and symbol writers do.
void put16(tarn_descriptor *d, uint32_t v, unsigned char *p) {
  vec(d).header_put16(static_cast<uint16_t>(v), p);
}

// Addresses are read signed only for back ends that ask for it.
uint32_t get_address(tarn_descriptor *d, const unsigned char *p) {
  // A descriptor without a back end reads addresses unsigned.
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  if (be && tarn_elf_backend_has(be, ELF_BE_SIGN_EXTEND_ADDRESSES))
    return static_cast<uint32_t>(vec(d).header_get_signed32(p));
  return vec(d).header_get32(p);
}

const unsigned char *in(const void *p) { return static_cast<const unsigned char *>(p); }
unsigned char *out(void *p) { return static_cast<unsigned char *>(p); }

}  // namespace

// ---------------------------------------------------------------------------
// Record conversion.

void tarn_elf32_swap_file_header_in(tarn_descriptor *d, const void *external,
                                    tarn_elf_file_header *h) {
  // The external record must hold 52 bytes, since the last field is two bytes at 50. shnum and
  // shstrndx are kept as read, escapes included; tarn_elf32_recognize_object replaces them later
  // from section header 0.
  const unsigned char *x = in(external);
  // The identification is a run of single bytes with no byte order, so it is copied and not
  // converted.
  memcpy(h->ident, x, EI_NIDENT);
  h->type = get16(d, x + 16);
  h->machine = get16(d, x + 18);
  h->version = get32(d, x + 20);
  h->entry = get_address(d, x + 24);
  h->phoff = get32(d, x + 28);
  h->shoff = get32(d, x + 32);
  h->flags = get32(d, x + 36);
  h->ehsize = get16(d, x + 40);
  h->phentsize = get16(d, x + 42);
  h->phnum = get16(d, x + 44);
  h->shentsize = get16(d, x + 46);
  h->shnum = get16(d, x + 48);
  h->shstrndx = get16(d, x + 50);
}

void tarn_elf32_swap_file_header_out(tarn_descriptor *d, const tarn_elf_file_header *h,
                                     void *external) {
  unsigned char *x = out(external);
  // The internal header holds the real counts; the escapes are applied on the way out and h itself
  // is left alone.
  memcpy(x, h->ident, EI_NIDENT);
  put16(d, h->type, x + 16);
  put16(d, h->machine, x + 18);
  put32(d, h->version, x + 20);
  put32(d, h->entry, x + 24);
  put32(d, h->phoff, x + 28);
  put32(d, h->shoff, x + 32);
  put32(d, h->flags, x + 36);
  put16(d, h->ehsize, x + 40);
  put16(d, h->phentsize, x + 42);
  put16(d, h->phnum, x + 44);
  put16(d, h->shentsize, x + 46);
  // Counts and indices that do not fit escape to section header 0.
  put16(d, h->shnum >= SHN_LORESERVE ? 0 : h->shnum, x + 48);
  // With SHN_LORESERVE at 0xff00, a file of 70000 sections gets 0 here for shnum, and a name table
  // at 70000 gets SHN_XINDEX. The true numbers reach the file through the size and link of header
  // 0, which tarn_elf32_write_headers fills in.
  put16(d, h->shstrndx >= SHN_LORESERVE ? SHN_XINDEX : h->shstrndx, x + 50);
}

void tarn_elf32_swap_section_header_in(tarn_descriptor *d, const void *external,
                                       tarn_elf_section_header *h) {
  const unsigned char *x = in(external);
  h->name = get32(d, x + 0);
  h->type = get32(d, x + 4);
  h->flags = get32(d, x + 8);
  h->addr = get_address(d, x + 12);
  h->offset = get32(d, x + 16);
  h->size = get32(d, x + 20);
  h->link = get32(d, x + 24);
  h->info = get32(d, x + 28);
  h->addralign = get32(d, x + 32);
  h->entsize = get32(d, x + 36);
  // These two have no counterpart in the file. Clearing them matters for a header read into plain
  // stack storage, such as header0 in tarn_elf32_recognize_object, which is then copied into the
  // object's table.
  h->section = nullptr;
  h->contents = nullptr;
}

void tarn_elf32_swap_section_header_out(tarn_descriptor *d, const tarn_elf_section_header *h,
                                        void *external) {
  unsigned char *x = out(external);
  put32(d, h->name, x + 0);
  put32(d, h->type, x + 4);
  put32(d, h->flags, x + 8);
  put32(d, h->addr, x + 12);
  put32(d, h->offset, x + 16);
  put32(d, h->size, x + 20);
  put32(d, h->link, x + 24);
  put32(d, h->info, x + 28);
  put32(d, h->addralign, x + 32);
  put32(d, h->entsize, x + 36);
}

void tarn_elf32_swap_program_header_in(tarn_descriptor *d, const void *external,
                                       tarn_elf_program_header *h) {
  // In the 32-bit record the flags follow memsz, while the 64-bit record has them right after the
  // type, so these offsets cannot be shared with a 64-bit reader.
  const unsigned char *x = in(external);
  h->type = get32(d, x + 0);
  h->offset = get32(d, x + 4);
  h->vaddr = get_address(d, x + 8);
  h->paddr = get_address(d, x + 12);
  h->filesz = get32(d, x + 16);
  h->memsz = get32(d, x + 20);
  h->flags = get32(d, x + 24);
  h->align = get32(d, x + 28);
}

void tarn_elf32_swap_program_header_out(tarn_descriptor *d, const tarn_elf_program_header *h,
                                        void *external) {
  unsigned char *x = out(external);
  put32(d, h->type, x + 0);
  put32(d, h->offset, x + 4);
  put32(d, h->vaddr, x + 8);
  put32(d, h->paddr, x + 12);
  put32(d, h->filesz, x + 16);
  put32(d, h->memsz, x + 20);
  put32(d, h->flags, x + 24);
  put32(d, h->align, x + 28);
}

void tarn_elf32_swap_symbol_in(tarn_descriptor *d, const void *external,
                               const void *external_shndx, tarn_elf_internal_symbol *s) {
  const unsigned char *x = in(external);
  s->name = get32(d, x + 0);
  s->value = get_address(d, x + 4);
  s->size = get32(d, x + 8);
  s->info = x[12];
  s->other = x[13];
  s->shndx = get16(d, x + 14);
  // The 16-bit field is an escape when it holds SHN_XINDEX, and the real index is the 32-bit word
  // in the extended table. Without an extended entry the escape value itself stays in shndx, and
  // the caller has to cope with it.
  if (s->shndx == SHN_XINDEX && external_shndx) s->shndx = get32(d, in(external_shndx));
}

void tarn_elf32_swap_symbol_out(tarn_descriptor *d, const tarn_elf_internal_symbol *s,
                                void *external, void *external_shndx) {
  unsigned char *x = out(external);
  put32(d, s->name, x + 0);
  put32(d, s->value, x + 4);
  put32(d, s->size, x + 8);
  x[12] = s->info;
  x[13] = s->other;
  uint32_t shndx = s->shndx;
  // Values from SHN_LORESERVE to SHN_HIRESERVE are special indices such as SHN_ABS and go out as
  // they are. A larger one, say 0x10005, goes to the extended slot and leaves SHN_XINDEX in the
  // symbol. For the rest the extended slot is not touched.
  if (shndx > SHN_HIRESERVE) {
    // The writer never asks for a large index without an extended slot.
    if (!external_shndx) TARN_FATAL();
    put32(d, shndx, out(external_shndx));
    shndx = SHN_XINDEX;
  }
  put16(d, shndx, x + 14);
}

void tarn_elf32_swap_reloc_in(tarn_descriptor *d, const void *external,
                              tarn_elf_internal_reloc *r) {
  const unsigned char *x = in(external);
  r->offset = get32(d, x + 0);
  r->info = get32(d, x + 4);
  // A REL record has no addend of its own; by the format it lies in the field being relocated.
  // Zero keeps the internal form defined until someone reads that field.
  r->addend = 0;
}

void tarn_elf32_swap_reloc_out(tarn_descriptor *d, const tarn_elf_internal_reloc *r,
                               void *external) {
  unsigned char *x = out(external);
  // r->addend is dropped here, so a caller using REL must have its addend in the section contents
  // already.
  put32(d, r->offset, x + 0);
  put32(d, r->info, x + 4);
}

void tarn_elf32_swap_reloca_in(tarn_descriptor *d, const void *external,
                               tarn_elf_internal_reloc *r) {
  const unsigned char *x = in(external);
  r->offset = get32(d, x + 0);
  r->info = get32(d, x + 4);
  // The addend is read signed: the word 0xfffffffc becomes -4.
  r->addend = vec(d).header_get_signed32(x + 8);
}

void tarn_elf32_swap_reloca_out(tarn_descriptor *d, const tarn_elf_internal_reloc *r,
                                void *external) {
  unsigned char *x = out(external);
  put32(d, r->offset, x + 0);
  put32(d, r->info, x + 4);
  put32(d, static_cast<uint32_t>(r->addend), x + 8);
}

void tarn_elf32_swap_dyn_in(tarn_descriptor *d, const void *external, tarn_elf_dyn *dyn) {
  const unsigned char *x = in(external);
  // The tag is a signed word in the format, unlike the value beside it, which serves as number or
  // address and is kept unsigned.
  dyn->tag = vec(d).header_get_signed32(x + 0);
  dyn->value = get32(d, x + 4);
}

void tarn_elf32_swap_dyn_out(tarn_descriptor *d, const tarn_elf_dyn *dyn, void *external) {
  unsigned char *x = out(external);
  put32(d, static_cast<uint32_t>(dyn->tag), x + 0);
  put32(d, dyn->value, x + 4);
}

void tarn_elf_swap_verdef_in(tarn_descriptor *d, const void *external, tarn_elf_verdef *v) {
  // The version records have the same layout in 32-bit and 64-bit ELF, hence no 32 in these names.
  // The offsets to the auxiliary and next records are stored as read, and following them is left
  // to the caller.
  const unsigned char *x = in(external);
  v->version = get16(d, x + 0);
  v->flags = get16(d, x + 2);
  v->index = get16(d, x + 4);
  v->aux_count = get16(d, x + 6);
  v->hash = get32(d, x + 8);
  v->aux_offset = get32(d, x + 12);
  v->next_offset = get32(d, x + 16);
}

void tarn_elf_swap_verdef_out(tarn_descriptor *d, const tarn_elf_verdef *v, void *external) {
  unsigned char *x = out(external);
  put16(d, v->version, x + 0);
  put16(d, v->flags, x + 2);
  put16(d, v->index, x + 4);
  put16(d, v->aux_count, x + 6);
  put32(d, v->hash, x + 8);
  put32(d, v->aux_offset, x + 12);
  put32(d, v->next_offset, x + 16);
}

void tarn_elf_swap_verdaux_in(tarn_descriptor *d, const void *external, tarn_elf_verdaux *v) {
  const unsigned char *x = in(external);
  v->name_offset = get32(d, x + 0);
  v->next_offset = get32(d, x + 4);
}

void tarn_elf_swap_verdaux_out(tarn_descriptor *d, const tarn_elf_verdaux *v, void *external) {
  unsigned char *x = out(external);
  put32(d, v->name_offset, x + 0);
  put32(d, v->next_offset, x + 4);
}

void tarn_elf_swap_verneed_in(tarn_descriptor *d, const void *external, tarn_elf_verneed *v) {
  const unsigned char *x = in(external);
  v->version = get16(d, x + 0);
  v->aux_count = get16(d, x + 2);
  v->file_offset = get32(d, x + 4);
  v->aux_offset = get32(d, x + 8);
  v->next_offset = get32(d, x + 12);
}

void tarn_elf_swap_verneed_out(tarn_descriptor *d, const tarn_elf_verneed *v, void *external) {
  unsigned char *x = out(external);
  put16(d, v->version, x + 0);
  put16(d, v->aux_count, x + 2);
  put32(d, v->file_offset, x + 4);
  put32(d, v->aux_offset, x + 8);
  put32(d, v->next_offset, x + 12);
}

void tarn_elf_swap_vernaux_in(tarn_descriptor *d, const void *external, tarn_elf_vernaux *v) {
  const unsigned char *x = in(external);
  v->hash = get32(d, x + 0);
  v->flags = get16(d, x + 4);
  v->other = get16(d, x + 6);
  v->name_offset = get32(d, x + 8);
  v->next_offset = get32(d, x + 12);
}

void tarn_elf_swap_vernaux_out(tarn_descriptor *d, const tarn_elf_vernaux *v, void *external) {
  unsigned char *x = out(external);
  put32(d, v->hash, x + 0);
  put16(d, v->flags, x + 4);
  put16(d, v->other, x + 6);
  put32(d, v->name_offset, x + 8);
  put32(d, v->next_offset, x + 12);
}

void tarn_elf_swap_versym_in(tarn_descriptor *d, const void *external, uint16_t *v) {
  *v = get16(d, in(external));
}

void tarn_elf_swap_versym_out(tarn_descriptor *d, const uint16_t *v, void *external) {
  put16(d, *v, out(external));
}

// A const object at namespace scope is local to its file unless declared extern, so the keyword is
// what lets other files link to this table. It bundles record sizes, format constants and
// converters, and a size here must agree with the bytes its converter touches.
extern const tarn_elf32_size_info tarn_elf32_size_info_record = {
    .file_header_size = ELF32_FILE_HEADER_SIZE,
    .program_header_size = ELF32_PROGRAM_HEADER_SIZE,
    .section_header_size = ELF32_SECTION_HEADER_SIZE,
    .rel_size = ELF32_REL_SIZE,
    .rela_size = ELF32_RELA_SIZE,
    .symbol_size = ELF32_SYMBOL_SIZE,
    .dyn_size = ELF32_DYN_SIZE,
    .note_size = ELF_NOTE_HEADER_SIZE + 1,
    .hash_entry_size = 4,
    .relocs_per_entry = 1,
    .address_bits = 32,
    .file_alignment = 4,
    .elf_class = ELFCLASS32,
    .elf_version = EV_CURRENT,
    .write_program_headers = tarn_elf32_write_program_headers,
    .write_headers = tarn_elf32_write_headers,
    .write_relocs = tarn_elf32_write_relocs,
    .swap_symbol_in = tarn_elf32_swap_symbol_in,
    .swap_symbol_out = tarn_elf32_swap_symbol_out,
    .read_relocs = tarn_elf32_read_relocs,
    .read_symbols = tarn_elf32_read_symbols,
    .swap_dyn_in = tarn_elf32_swap_dyn_in,
    .swap_dyn_out = tarn_elf32_swap_dyn_out,
    .swap_reloc_in = tarn_elf32_swap_reloc_in,
    .swap_reloc_out = tarn_elf32_swap_reloc_out,
    .swap_reloca_in = tarn_elf32_swap_reloca_in,
    .swap_reloca_out = tarn_elf32_swap_reloca_out,
};

// Compares single bytes, so it works before the byte order is known. The caller must supply at
// least four bytes.
bool tarn_elf32_check_magic(const unsigned char *ident) {
  return ident[0] == 0x7f && ident[1] == 'E' && ident[2] == 'L' && ident[3] == 'F';
}

// The System V symbol hash. Its values are stored in ELF files, so the arithmetic must not change.
// Bytes are taken as unsigned, or a name with bytes above 0x7f would hash differently where char
// is signed. For "ab": 0x61, then 0x610 + 0x62 = 0x672. An empty name gives 0.
uint32_t tarn_elf_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t top = h & 0xf0000000u;
    // The top four bits are folded into bits 4 to 7 and then cleared, so the next shift loses
    // nothing and the result stays below 2^28. For example 0x10000041 becomes 0x10000051 and then
    // 0x51.
    if (top) h ^= top >> 24;
    h &= ~top;
  }
  return h;
}

// ---------------------------------------------------------------------------
// Recognition.

namespace {

// Where a failure after the state was saved puts the descriptor back.
struct probe_state {
  tarn_descriptor *descriptor;
  tarn_saved_state saved;
  // Becomes true once the state is saved. Before that there is nothing to put back, so the early
  // checks can use the same exits.
  bool active = false;

  // Leaves the recorded error as the failing callee set it, and returns null so that a caller can
  // return the result directly.
  const tarn_target_vector *fail() {
    if (active) tarn_restore_descriptor_state(descriptor, &saved);
    active = false;
    return nullptr;
  }
  // The exit for a file that is not of this format, where no callee has recorded a reason.
  const tarn_target_vector *wrong_format() {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return fail();
  }
};

// A zero alternate code means the back end has none, so machine 0 in a file cannot match through
// an empty alternate. It does match a back end whose main code is 0.
bool claims_machine(const tarn_elf_backend *be, uint32_t machine) {
  if (be->machine_code == machine) return true;
  return (be->alternate_machine_code_1 != 0 && be->alternate_machine_code_1 == machine) ||
         (be->alternate_machine_code_2 != 0 && be->alternate_machine_code_2 == machine);
}

bool machine_accepted(const tarn_elf_backend *be, uint32_t machine) {
  if (claims_machine(be, machine)) return true;
  // A back end with a machine code of its own takes no other machine; past this line the back end
  // is a generic one.
  if (be->machine_code != 0) return false;
  // The generic vectors take a file only when no specific vector exists
  // for its machine.
  for (const tarn_target_vector *const *v = tarn_target_list; *v; ++v) {
    // The flavour is tested before the cast because back_end is untyped, and under another flavour
    // it need not be an ELF back end.
    if ((*v)->flavour != TARN_FLAVOUR_ELF || !(*v)->back_end) continue;
    const auto *other = static_cast<const tarn_elf_backend *>((*v)->back_end);
    // Other generic vectors, with code 0, are passed over, so they do not stand in each other's
    // way.
    if (other->machine_code != 0 && claims_machine(other, machine)) return false;
  }
  return true;
}

// The bytes of the descriptor's own contents, for bounding what a header
// asks to be allocated.
uint64_t contents_size(tarn_descriptor *d) {
  // An unknown or empty size counts as 0, which makes the table checks below refuse the file.
  long size = tarn_io_size(d);
  if (size <= 0) return 0;
  // The origin is where this descriptor's contents begin in the underlying file: with 1000 bytes
  // and origin 200, 800 remain. An origin at or past the end gives 0 instead of wrapping to a huge
  // number.
  return uint64_t(size) > d->origin ? uint64_t(size) - d->origin : 0;
}

bool read_at(tarn_descriptor *d, uint64_t offset, void *buffer, size_t size) {
  // The seek takes a long, which may have 32 bits; a larger offset would turn negative in the
  // cast.
  if (offset > 0x7fffffff) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  if (tarn_io_seek(d, long(offset), SEEK_SET) != 0) return false;
  return tarn_io_read(buffer, size, d) == size;
}

uint32_t header_index_of_slot(uint32_t slot) {
  // The in-memory table is indexed by slot, and slots leave a gap where the reserved indices lie.
  // Slots below the gap equal the file's index, those inside it stand for header 0, and those
  // above it are moved down by the width of the gap.
  if (slot < SHN_LORESERVE) return slot;
  if (slot <= SHN_HIRESERVE) return 0;
  return slot - ELF_RESERVED_SLOTS;
}

bool read_section_headers(tarn_descriptor *d, tarn_elf_object_record *o,
                          const tarn_elf_section_header &header0) {
  const tarn_elf_backend *be = tarn_elf_backend_of(d);
  tarn_elf_file_header &fh = o->file_header;
  // The count can be any 32-bit value, since it may have come from header 0's size. The sum below
  // is therefore done in 64 bits, where it cannot wrap round to something small.
  uint32_t count = fh.shnum;
  // A lying count must not make us allocate more than the file can hold.
  if (uint64_t(fh.shoff) + uint64_t(count) * ELF32_SECTION_HEADER_SIZE > contents_size(d)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  // A count equal to SHN_LORESERVE still needs no gap, because its last index is one below the
  // reserved range.
  uint32_t slots = count > SHN_LORESERVE ? count + ELF_RESERVED_SLOTS : count;
  // The headers lie together in file order, while the second array maps slots to them. Both come
  // from the descriptor's pool, so the failure paths here free nothing.
  auto *headers = static_cast<tarn_elf_section_header *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_section_header) * count));
  auto *table = static_cast<tarn_elf_section_header **>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_section_header *) * slots));
  if (!headers || !table) return false;
  o->section_headers = table;
  o->section_slot_count = slots;
  // Reserved slots point at header 0, so a lookup with a reserved index finds a header and not a
  // null pointer.
  for (uint32_t slot = 0; slot < slots; ++slot) table[slot] = &headers[header_index_of_slot(slot)];
  // Needs a count of at least 1, which the caller has checked. This entry skips the conversions
  // below, so its link stays as read.
  headers[0] = header0;
  unsigned char external[ELF32_SECTION_HEADER_SIZE];
  // The reads are sequential. The caller has just read entry 0, which leaves the file at entry 1;
  // nothing may move the position in between.
  for (uint32_t i = 1; i < count; ++i) {
    if (tarn_io_read(external, sizeof external, d) != sizeof external) return false;
    tarn_elf_section_header &h = headers[i];
    tarn_elf32_swap_section_header_in(d, external, &h);
    // An alignment is 0 or a power of two. Taken as the power below it, a
    // stray value pads a copy of a small file out to gigabytes.
    if ((h.addralign & (h.addralign - 1)) != 0) {
      // For 24, 24 & 23 is 16 and the file is refused; 16 & 15 is 0, and an alignment of 0 also
      // gives 0, so both pass.
      tarn_record_error(TARN_ERR_WRONG_FORMAT);
      return false;
    }
    // From here on link is a slot and can index section_headers directly.
    h.link = elf_slot_of_file_index(slots, count, h.link);
    // In relocation headers info names the section they apply to. Elsewhere it can be something
    // else, such as the symbol table's count of local symbols, which a conversion would corrupt.
    if (h.type == SHT_REL || h.type == SHT_RELA) h.info = elf_slot_of_file_index(slots, count, h.info);
    // Paging straight from the file needs address and offset to agree modulo the page size. With
    // pages of 0x1000, address 0x8048100 at offset 0x100 agrees; at offset 0x120 the remainder is
    // 0xfe0 and the flag goes. NOBITS sections occupy no file bytes and are exempt. The caller
    // must set the flag before this loop, or clearing it has no effect.
    if (h.size != 0 && (h.flags & SHF_ALLOC) && h.type != SHT_NOBITS &&
        (h.addr - h.offset) % be->maximum_page_size != 0)
      d->flags &= ~TARN_DEMAND_PAGED;
  }
  return true;
}

bool read_program_headers(tarn_descriptor *d, tarn_elf_object_record *o) {
  tarn_elf_file_header &fh = o->file_header;
  // Computed in 64 bits so that it cannot wrap. Passing also shows that phoff fits a long, because
  // the contents size came from one, and the cast for the seek below relies on that.
  if (uint64_t(fh.phoff) + uint64_t(fh.phnum) * ELF32_PROGRAM_HEADER_SIZE > contents_size(d)) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return false;
  }
  auto *headers = static_cast<tarn_elf_program_header *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_program_header) * fh.phnum));
  if (!headers) return false;
  if (tarn_io_seek(d, long(fh.phoff), SEEK_SET) != 0) return false;
  unsigned char external[ELF32_PROGRAM_HEADER_SIZE];
  for (uint32_t i = 0; i < fh.phnum; ++i) {
    if (tarn_io_read(external, sizeof external, d) != sizeof external) return false;
    tarn_elf32_swap_program_header_in(d, external, &headers[i]);
  }
  // Stored once all the headers are read, so a failure part way leaves the record's pointer unset.
  o->program_headers = headers;
  return true;
}

// The relocation tables of a real file do not share bytes. Tables that
// overlap could make a small file expand into any amount of memory when
// its relocations are read.
bool reloc_tables_fit(tarn_descriptor *d) {
  // The sum is compared, not each pair of tables. Two tables claiming 600 bytes each in a file of
  // 1000 make 1200 and are refused. An overlap whose sum still fits passes, since what it can
  // expand to is then bounded by the file's size.
  uint64_t total = 0;
  for (tarn_section *s = d->sections; s; s = s->next) {
    const tarn_elf_section_record *rec = tarn_elf_section_of(s);
    total += rec->reloc_header.size;
    // A section can have a second relocation table, and both count.
    if (rec->reloc_header2) total += rec->reloc_header2->size;
  }
  return total <= contents_size(d);
}

// Relocation sections of debugging sections are debugging sections too.
void mark_debugging_relocs(tarn_elf_object_record *o) {
  for (uint32_t slot = 1; slot < o->section_slot_count; slot = elf_next_section_index(slot)) {
    tarn_elf_section_header *h = o->section_headers[slot];
    // An info of 0 means the relocations belong to no single section, and a header for which no
    // section was made has nothing to flag.
    if ((h->type != SHT_REL && h->type != SHT_RELA) || !h->section || h->info == 0) continue;
    // info is a slot by now but still derives from the file, so it is bounded before indexing. A
    // reserved slot would lead to header 0 and not to a real target.
    if (h->info >= o->section_slot_count || elf_index_is_reserved(h->info)) continue;
    tarn_section *target = o->section_headers[h->info]->section;
    if (target && (target->flags & TARN_SEC_DEBUGGING))
      h->section->flags |= TARN_SEC_DEBUGGING;
  }
}

}  // namespace

const tarn_target_vector *tarn_elf32_recognize_object(tarn_descriptor *d) {
  probe_state probe{d, {}};
  const tarn_elf_backend *be = tarn_elf_backend_of(d);

  unsigned char external[ELF32_FILE_HEADER_SIZE];
  if (tarn_io_read(external, sizeof external, d) != sizeof external) {
    // A genuine I/O failure keeps its own error; a file that is just too short is reported as not
    // being of this format.
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  if (!tarn_elf32_check_magic(external) || external[EI_VERSION] != EV_CURRENT ||
      external[EI_CLASS] != ELFCLASS32)
    return probe.wrong_format();
  // The data encoding is a single byte, so it can be read before any multi-byte field is
  // converted.
  tarn_byte_order wanted = external[EI_DATA] == ELFDATA2LSB   ? TARN_ENDIAN_LITTLE
                           : external[EI_DATA] == ELFDATA2MSB ? TARN_ENDIAN_BIG
                                                              : TARN_ENDIAN_UNKNOWN;
  // A file of the other byte order is left to the vector for that order; this one's accessors
  // would read its fields swapped. The back end is checked here because it is dereferenced further
  // down.
  if (wanted == TARN_ENDIAN_UNKNOWN || wanted != d->target->header_byte_order || !be)
    return probe.wrong_format();

  auto *o = static_cast<tarn_elf_object_record *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_object_record)));
  if (!o) return nullptr;
  if (!tarn_save_descriptor_state(d, &probe.saved)) {
    // The record was allocated before the save, so on this path it has to be released by hand.
    tarn_pool_release(d, o);
    return nullptr;
  }
  // The save came after the allocation, so the mark is moved back to the record itself. From the
  // next line on, failures must leave through probe.
  probe.saved.pool_mark = o;
  probe.active = true;
  d->private_data = o;
  tarn_elf_file_header &fh = o->file_header;
  tarn_elf32_swap_file_header_in(d, external, &fh);

  // Core files are handled by tarn_elf32_recognize_core.
  if (fh.type == ET_CORE) return probe.wrong_format();
  // A relocatable object without section headers has nothing to offer; an executable may well lack
  // them.
  if (fh.shoff == 0 && fh.type == ET_REL) return probe.wrong_format();
  // The table is read in steps of the fixed record size, so another entry size cannot be followed.
  // A count of 0 passes here even with a table present, since it may be the escape resolved below.
  if (fh.shentsize != ELF32_SECTION_HEADER_SIZE && fh.shnum != 0) return probe.wrong_format();
  if (fh.shoff == 0 && fh.shnum != 0) return probe.wrong_format();
  if (!machine_accepted(be, fh.machine)) return probe.wrong_format();

  if (fh.type == ET_EXEC) d->flags |= TARN_EXECUTABLE;
  if (fh.type == ET_DYN) d->flags |= TARN_DYNAMIC;
  // Provisional: read_section_headers clears it again when a section's address and offset do not
  // agree, so this has to come first.
  if (fh.phnum != 0) d->flags |= TARN_DEMAND_PAGED;
  // An architecture that cannot be set is fatal to a back end with its own machine code, while a
  // generic one carries on without it.
  if (!tarn_generic_set_arch_mach(d, be->architecture, 0) && be->machine_code != 0)
    return probe.fail();
  d->start_address = fh.entry;

  if (fh.shoff != 0) {
    tarn_elf_section_header header0;
    unsigned char sh[ELF32_SECTION_HEADER_SIZE];
    if (!read_at(d, fh.shoff, sh, sizeof sh)) return probe.fail();
    tarn_elf32_swap_section_header_in(d, sh, &header0);
    // Undoes the escapes of the file header: a stored 0 with header 0's size at 70000 means 70000
    // sections. Both must be resolved before the table is read and the index turned into a slot.
    if (fh.shnum == 0) fh.shnum = header0.size;
    if (fh.shstrndx == SHN_XINDEX) fh.shstrndx = header0.link;
    if (fh.shnum != 0 && !read_section_headers(d, o, header0)) return probe.fail();
    // shstrndx is a slot from here on. If the count is still 0 there are no slots, and a nonzero
    // index is refused just below.
    fh.shstrndx = elf_slot_of_file_index(o->section_slot_count, fh.shnum, fh.shstrndx);
    // The name table must be a real section of this file.
    if (fh.shstrndx != 0 &&
        (fh.shstrndx >= o->section_slot_count || elf_index_is_reserved(fh.shstrndx)))
      return probe.wrong_format();
  }
  // The name table's section is made before the others, because the names of the rest are offsets
  // into its strings.
  if (fh.shstrndx != 0 && fh.shoff != 0 && !tarn_elf_section_from_header(d, fh.shstrndx))
    return probe.fail();
  if (fh.phnum != 0 && !read_program_headers(d, o)) return probe.fail();

  // Without a name table no sections are made from the headers, and the file can still be
  // accepted.
  if (fh.shstrndx != 0 && fh.shoff != 0) {
    if (!tarn_elf_load_string_section(d, fh.shstrndx)) return probe.fail();
    // This walk reaches the name table's slot a second time, so tarn_elf_section_from_header has
    // to accept a slot it has already handled.
    for (uint32_t slot = 1; slot < o->section_slot_count; slot = elf_next_section_index(slot))
      if (!tarn_elf_section_from_header(d, slot)) return probe.fail();
  }
  // Walks the sections made above, so it cannot come earlier.
  if (!reloc_tables_fit(d)) return probe.wrong_format();
  if (be->accept_object && !be->accept_object(d)) return probe.wrong_format();
  // Needs all sections in place, since a relocation header may come before the one it applies to.
  mark_debugging_relocs(o);

  // Past this point the changes to the descriptor stay.
  tarn_drop_saved_state(d, &probe.saved);
  return d->target;
}

const tarn_target_vector *tarn_elf32_recognize_core(tarn_descriptor *d) {
  probe_state probe{d, {}};
  const tarn_elf_backend *be = tarn_elf_backend_of(d);

  unsigned char external[ELF32_FILE_HEADER_SIZE];
  if (tarn_io_read(external, sizeof external, d) != sizeof external) {
    if (tarn_last_error() != TARN_ERR_SYSTEM_CALL) tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  // Core dumpers are not careful with the identification version.
  if (!tarn_elf32_check_magic(external) || external[EI_CLASS] != ELFCLASS32)
    return probe.wrong_format();
  tarn_byte_order wanted = external[EI_DATA] == ELFDATA2LSB   ? TARN_ENDIAN_LITTLE
                           : external[EI_DATA] == ELFDATA2MSB ? TARN_ENDIAN_BIG
                                                              : TARN_ENDIAN_UNKNOWN;
  if (wanted == TARN_ENDIAN_UNKNOWN || wanted != d->target->byte_order || !be)
    return probe.wrong_format();

  auto *o = static_cast<tarn_elf_object_record *>(
      tarn_pool_zalloc(d, sizeof(tarn_elf_object_record)));
  if (!o) return nullptr;
  if (!tarn_save_descriptor_state(d, &probe.saved)) {
    tarn_pool_release(d, o);
    return nullptr;
  }
  // Same order as for objects: allocate, save, move the mark, and then fail only through probe.
  probe.saved.pool_mark = o;
  probe.active = true;
  d->private_data = o;
  tarn_elf_file_header &fh = o->file_header;
  tarn_elf32_swap_file_header_in(d, external, &fh);

  if (!machine_accepted(be, fh.machine)) return probe.wrong_format();
  // A core file is described by its program headers, so a table must be named and its entries must
  // have the size this reader steps by.
  if (fh.phoff == 0 || fh.type != ET_CORE || fh.phentsize != ELF32_PROGRAM_HEADER_SIZE)
    return probe.wrong_format();
  // An offset that cannot be reached counts as the wrong format here, before read_program_headers
  // does its own seek.
  if (fh.phoff > 0x7fffffff || tarn_io_seek(d, long(fh.phoff), SEEK_SET) != 0)
    return probe.wrong_format();
  if (fh.phnum != 0 && !read_program_headers(d, o)) return probe.fail();
  if (!tarn_generic_set_arch_mach(d, be->architecture, 0) && be->machine_code != 0)
    return probe.fail();
  // A core's sections are made from its program headers, each passed with its position in the
  // table. With a count of 0 the file is accepted without any.
  for (uint32_t i = 0; i < fh.phnum; ++i)
    if (!tarn_elf_section_from_program_header(d, &o->program_headers[i], int(i)))
      return probe.fail();
  d->start_address = fh.entry;
  if (be->accept_object && !be->accept_object(d)) return probe.wrong_format();

  tarn_drop_saved_state(d, &probe.saved);
  return d->target;
}

// ---------------------------------------------------------------------------
// Writing.

bool tarn_elf32_write_headers(tarn_descriptor *d) {
  tarn_elf_object_record *o = tarn_elf_object_of(d);
  tarn_elf_file_header &fh = o->file_header;
  unsigned char external[ELF32_FILE_HEADER_SIZE];
  // Counts that do not fit go out as escapes; the matching values are put into header 0 below.
  tarn_elf32_swap_file_header_out(d, &fh, external);
  if (tarn_io_seek(d, 0, SEEK_SET) != 0 ||
      tarn_io_write(external, sizeof external, d) != sizeof external)
    return false;
  // Without sections the file header is all there is to write.
  if (fh.shnum == 0) return true;

  tarn_elf_section_header *header0 = o->section_headers[0];
  // The same threshold as in tarn_elf32_swap_file_header_out, and the two must stay in step: a
  // count escaped there and not stored here would be lost. It has to happen before the table is
  // converted.
  if (fh.shnum > SHN_LORESERVE - 1) header0->size = fh.shnum;
  if (fh.shstrndx > SHN_LORESERVE - 1) header0->link = fh.shstrndx;
  size_t bytes = size_t(fh.shnum) * ELF32_SECTION_HEADER_SIZE;
  auto *table = static_cast<unsigned char *>(tarn_pool_alloc(d, bytes));
  if (!table) return false;
  unsigned char *p = table;
  uint32_t written = 0;
  // The end is decided by the number of headers written and not by the slot, because slots jump
  // over the reserved range and run ahead of the count.
  for (uint32_t slot = 0; written < fh.shnum; slot = elf_next_section_index(slot), ++written) {
    tarn_elf32_swap_section_header_out(d, o->section_headers[slot], p);
    p += ELF32_SECTION_HEADER_SIZE;
  }
  return tarn_io_seek(d, long(fh.shoff), SEEK_SET) == 0 && tarn_io_write(table, bytes, d) == bytes;
}

int tarn_elf32_write_program_headers(tarn_descriptor *d, const tarn_elf_program_header *headers,
                                     unsigned count) {
  // Writes at the current file position, so the caller must seek first. A count of 0 writes
  // nothing and succeeds.
  unsigned char external[ELF32_PROGRAM_HEADER_SIZE];
  for (unsigned i = 0; i < count; ++i) {
    tarn_elf32_swap_program_header_out(d, &headers[i], external);
    if (tarn_io_write(external, sizeof external, d) != sizeof external) return -1;
  }
  return 0;
}

void tarn_elf32_write_relocs(tarn_descriptor *d, tarn_section *section, void *failed_word) {
  // The flag is shared between calls for different sections. Once it is set, later calls return at
  // once, and nothing here clears it.
  bool *failed = static_cast<bool *>(failed_word);
  if (*failed || !(section->flags & TARN_SEC_RELOC) || section->reloc_count == 0) return;
  tarn_elf_section_header &rh = tarn_elf_section_of(section)->reloc_header;
  bool rela = rh.type == SHT_RELA;
  // The caller must have chosen the table's type already; it decides the entry size and whether
  // addends are stored.
  if (!rela && rh.type != SHT_REL) TARN_FATAL();
  unsigned entry_size = rela ? ELF32_RELA_SIZE : ELF32_REL_SIZE;
  // Three RELA entries of 12 bytes make 36. The table is built in memory and left in rh.contents;
  // this function does no file output itself.
  rh.size = entry_size * section->reloc_count;
  rh.contents = static_cast<unsigned char *>(tarn_pool_alloc(d, rh.size));
  if (!rh.contents) {
    *failed = true;
    return;
  }
  // Entries hold offsets within the section, while executables and dynamic objects record virtual
  // addresses: offset 0x10 in a section at 0x8048000 is written as 0x8048010.
  uint32_t address_offset = (d->flags & (TARN_EXECUTABLE | TARN_DYNAMIC)) ? section->vma : 0;
  tarn_symbol *last_symbol = nullptr;
  int last_index = 0;
  unsigned char *p = rh.contents;
  for (unsigned i = 0; i < section->reloc_count; ++i, p += entry_size) {
    tarn_reloc_entry *entry = section->output_relocations[i];
    // A type the back end has no description for was read without one; it
    // has no number to write back, so the object cannot be written.
    if (!entry->howto) {
      tarn_record_error(TARN_ERR_BAD_VALUE);
      *failed = true;
      return;
    }
    tarn_symbol *symbol = *entry->symbol_ref;
    int index;
    // Relocations often come in runs against one symbol, so the last index is reused. The test on
    // i keeps the initial null from matching.
    if (i > 0 && symbol == last_symbol) {
      index = last_index;
    } else if (tarn_is_absolute_section(symbol->section) && symbol->value == 0) {
      // An absolute symbol of value 0 adds nothing, and symbol index 0 expresses just that without
      // needing an entry in the symbol table.
      index = 0;
    } else {
      index = _tarn_elf_symbol_index(d, entry->symbol_ref);
      if (index < 0) {
        *failed = true;
        return;
      }
    }
    last_symbol = symbol;
    last_index = index;
    // A symbol from another format brings that format's relocation type. Validation may replace
    // the howto and adjust the addend, so it must run before the record below is built from them.
    if (symbol->owner && symbol->owner->target != d->target &&
        !_tarn_elf_validate_reloc(d, entry)) {
      *failed = true;
      return;
    }
    // The info word carries the symbol index above the low eight bits and the type in them: index
    // 5 with type 1 is 0x501.
    tarn_elf_internal_reloc r{entry->address + address_offset,
                              elf32_reloc_info(uint32_t(index), entry->howto->type),
                              int32_t(entry->addend)};
    if (rela)
      tarn_elf32_swap_reloca_out(d, &r, p);
    else
      tarn_elf32_swap_reloc_out(d, &r, p);
  }
}

int _tarn_elf_symbol_index(tarn_descriptor *d, tarn_symbol **symbol_ref) {
  tarn_symbol *symbol = *symbol_ref;
  // The symbol's number in the output table is kept as an integer in user_data, and 0 means that
  // none was given. The numbers must therefore be assigned before relocations are written.
  auto index = reinterpret_cast<uintptr_t>(symbol->user_data);
  if (index == 0 && (symbol->flags & TARN_SYM_SECTION) && symbol->section) {
    tarn_elf_object_record *o = tarn_elf_object_of(d);
    tarn_section *section = symbol->section;
    // A section symbol of an input file stands for the output section its section was placed in,
    // so the symbol made for that output section lends its number.
    int n = section->output_section ? section->output_section->index : section->index;
    if (n >= 0 && n < o->section_symbol_count && o->section_symbols &&
        o->section_symbols[n] != nullptr) {
      index = reinterpret_cast<uintptr_t>(o->section_symbols[n]->user_data);
      // Kept on the symbol so that the next relocation against it skips this search.
      symbol->user_data = reinterpret_cast<void *>(index);
    }
  }
  // Also reached when the section's own symbol has no number. The caller sees -1 and must not
  // write a relocation.
  if (index == 0) {
    tarn_current_error_handler()(_("%s: symbol `%s' required but not present"),
                                 tarn_file_display_name(d), symbol->name ? symbol->name : "");
    tarn_record_error(TARN_ERR_NO_SYMBOLS);
    return -1;
  }
  return int(index);
}

namespace {

// Maps a field width to the neutral relocation codes, one for pc-relative use and one for the
// rest.
struct validation_row {
  unsigned bit_size;
  tarn_reloc_code pc_relative;
  tarn_reloc_code other;
};

// Marks a width and kind with no counterpart, which _tarn_elf_validate_reloc ends up rejecting.
constexpr tarn_reloc_code NONE = TARN_RELOC_UNINITIALIZED;
// Each width has one row, so the search can stop at the first match.
constexpr validation_row validation_table[] = {
    {8,  TARN_RELOC_8_PCREL,  TARN_RELOC_8},
    {12, TARN_RELOC_12_PCREL, NONE},
    {14, NONE,                TARN_RELOC_14},
    {16, TARN_RELOC_16_PCREL, TARN_RELOC_16},
    {24, TARN_RELOC_24_PCREL, NONE},
    {26, NONE,                TARN_RELOC_26},
    {32, TARN_RELOC_32_PCREL, TARN_RELOC_32},
    {64, TARN_RELOC_64_PCREL, TARN_RELOC_64},
};

// Whether a relocation comes from another format and keeps its addend in
// the field (XCOFF's do: the field holds the target's address).
bool has_foreign_field_addend(const tarn_descriptor *d, const tarn_reloc_entry *entry) {
  const tarn_symbol *symbol = entry->symbol_ref ? *entry->symbol_ref : nullptr;
  return entry->howto && entry->howto->partial_inplace && symbol && symbol->owner &&
         symbol->owner->target != d->target;
}

bool is_coff_owned(const tarn_symbol *symbol) {
  // A symbol without an owner belongs to no known format and so is not COFF's.
  tarn_flavour flavour = symbol->owner ? symbol->owner->target->flavour : TARN_FLAVOUR_UNKNOWN;
  return flavour == TARN_FLAVOUR_COFF || flavour == TARN_FLAVOUR_XCOFF;
}

// A field whose contents are summed byte by byte into the addend: a whole
// word, added and not negated, which needs no sign taken from bits a piece
// may not hold.
bool is_whole_word(const tarn_reloc_howto *howto) {
  return howto->size == TARN_RELOC_SIZE_4 && howto->bitsize == 32 && howto->rightshift == 0 &&
         howto->bitpos == 0;
}

}  // namespace

void _tarn_elf_take_field_addends(tarn_descriptor *d, tarn_section *section,
                                  const unsigned char *bytes, uint32_t offset, uint32_t count) {
  // bytes holds the piece of the section from offset to offset + count. Each piece must be passed
  // once, since a repeat would add its bits again, and before validation replaces the howto, whose
  // mask and shape are needed here.
  tarn_elf_section_record *record = tarn_elf_section_of(section);
  if (!section->output_relocations || record->reloc_header.type != SHT_RELA) return;
  // An earlier scan found nothing in this same array with this same count, so the loop can be
  // skipped. Both are compared, so a new array or a changed count brings a fresh scan.
  if (record->no_field_addends == section->output_relocations &&
      record->no_field_addends_count == section->reloc_count)
    return;
  bool found = false;
  for (unsigned i = 0; i < section->reloc_count; ++i) {
    tarn_reloc_entry *entry = section->output_relocations[i];
    if (!has_foreign_field_addend(d, entry) || !is_whole_word(entry->howto)) continue;
    found = true;
    // The field is still in the byte order of the format it came from, not necessarily that of the
    // output.
    bool big = (*entry->symbol_ref)->owner->target->byte_order == TARN_ENDIAN_BIG;
    // Each byte of the field adds its own bits, so the pieces of a field
    // that two writes cut are added as they come.
    for (uint64_t k = entry->address; k < uint64_t(entry->address) + 4; ++k) {
      // Skips bytes of the field outside this piece; they are added when their own piece arrives.
      // k has 64 bits so that a field near the top of the address range does not wrap.
      if (k < offset || k >= uint64_t(offset) + count) continue;
      // For the big-endian field 00 00 12 34, the third byte is shifted by 8 and the last by 0,
      // giving 0x1200 + 0x34 = 0x1234. In a little-endian field the third byte is shifted by 16.
      unsigned shift = 8 * unsigned(big ? 3 - (k - entry->address) : k - entry->address);
      uint32_t bits = (uint32_t(bytes[k - offset]) << shift) & entry->howto->src_mask;
      entry->addend = uint32_t(entry->addend) + bits;
    }
  }
  // Remembered for the whole section; a found entry keeps the scan alive even if this piece did
  // not overlap it.
  if (!found) {
    record->no_field_addends = section->output_relocations;
    record->no_field_addends_count = section->reloc_count;
  }
}

bool _tarn_elf_validate_reloc(tarn_descriptor *d, tarn_reloc_entry *entry) {
  tarn_symbol *symbol = *entry->symbol_ref;
  // A relocation native to the output's target needs no translation.
  if (symbol->owner && symbol->owner->target == d->target) return true;
  const tarn_reloc_howto *old = entry->howto;
  if (!old) {
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  // An output of unknown architecture is written with machine 0, under
  // which the target's relocation numbers name nothing.
  bool known = d->arch_info && d->arch_info->arch != TARN_ARCH_UNKNOWN;
  const tarn_reloc_howto *replacement = nullptr;
  for (const validation_row &row : validation_table) {
    if (row.bit_size != old->bitsize) continue;
    tarn_reloc_code code = old->pc_relative ? row.pc_relative : row.other;
    // The width and kind pass through a neutral code, for which this target is asked for its own
    // howto. The lookup may find none, which ends in the error below.
    if (code != NONE && known) replacement = tarn_lookup_howto(d, code);
    // COFF's kinds of relocation share shapes with other meanings (a TOC
    // offset looks like a 16-bit address, a negated word like a word), so
    // one stands for the code only where its own format gives that kind
    // for it; and an addend kept in the field was taken into the entry
    // only from a whole word.
    if (replacement && ((is_coff_owned(symbol) && tarn_lookup_howto(symbol->owner, code) != old) ||
                        (has_foreign_field_addend(d, entry) && !is_whole_word(old))))
      replacement = nullptr;
    break;
  }
  // The entry has not been touched yet, so a rejected relocation keeps its howto and addend.
  if (!replacement) {
    tarn_current_error_handler()(_("%s: unsupported relocation type %s"),
                                 tarn_file_display_name(d), old->name ? old->name : "");
    tarn_record_error(TARN_ERR_BAD_VALUE);
    return false;
  }
  // The formats may differ on whether the addend already accounts for the field's own address.
  // With address 0x10 and addend -4, a replacement that has pcrel_offset set gets 12; one without
  // it, replacing a howto that had it, gets -20.
  if (old->pc_relative && old->pcrel_offset != replacement->pcrel_offset) {
    if (replacement->pcrel_offset)
      entry->addend += entry->address;
    else
      entry->addend -= entry->address;
  }
  // The entry is changed in place, and tarn_elf32_write_relocs then takes the type number from the
  // new howto.
  entry->howto = replacement;
  return true;
}
