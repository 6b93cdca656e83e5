// ELF core files: every program header becomes one or two sections so that
// tools can list and read a core's segments, and the notes of its note
// segments become register pseudo-sections and the facts the core queries
// answer.
#include "tarn/elf-core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/elf.h"
#include "tarn/error.h"
#include "tarn/reader.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarnio.h"

namespace {

// Turns program headers and notes into sections, and builds notes for writing. Each header is
// matched against a prefix table, then offered to the backend, then named generically; a note
// segment also has its contents read and walked note by note. The owner name of a note picks the
// NetBSD, QNX or generic reader, which either creates a section pointing back into the file or
// stores facts in the ELF object record. Process and thread ids stored by one note shape the
// section names of later ones, so notes must be handled in file order. The query functions read
// that same record, and the writers append notes in the layout the reader parses.
constexpr uint32_t NOTE_HEADER_SIZE = 12;
constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t NT_PRSTATUS = 1;
constexpr uint32_t NT_FPREGSET = 2;
constexpr uint32_t NT_PRPSINFO = 3;
constexpr uint32_t NT_PSINFO = 13;
constexpr uint32_t NT_PRXFPREG = 0x46e62b7f;

// Maps a program header type to the stem of its section name, so a load segment at index 2 becomes
// "load2". Types without a row go to the backend, or to the stem "segment".
struct segment_prefix {
  uint32_t type;
  const char *prefix;
};

constexpr segment_prefix SEGMENT_PREFIXES[] = {
    {0, "null"},
    {1, "load"},
    {2, "dynamic"},
    {3, "interp"},
    {4, "note"},
    {5, "shlib"},
    {6, "phdr"},
    {PT_GNU_EH_FRAME, "eh_frame_hdr"},
};

// A rounding that would wrap gives all ones, which no buffer can hold.
uint64_t round4(uint64_t value) { return (value + 3) & ~uint64_t(3); }

// The format must take a string, an int and a string, in that order. The result is allocated from
// the descriptor's pool, so nobody frees it; null means the allocation failed.
char *pool_printf_name(tarn_descriptor *descriptor, const char *format, const char *prefix,
                       int index, const char *suffix) {
  char buffer[64];
  // Output beyond 63 characters is cut, and the length is then taken from the buffer itself, so
  // the copy matches what was really written.
  snprintf(buffer, sizeof buffer, format, prefix, index, suffix);
  size_t length = strlen(buffer) + 1;
  auto *name = static_cast<char *>(tarn_pool_alloc(descriptor, length));
  if (name) memcpy(name, buffer, length);
  return name;
}

// Packs the thread id above the process id to give each thread its own section suffix: lwpid 2 and
// pid 100 give 0x20000 + 100 = 131172. With no thread id recorded the result is just the pid.
// Unsigned arithmetic keeps the shift and sum defined for large ids.
int core_pid_of(tarn_descriptor *descriptor) {
  const tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  return int((uint32_t(o->core_lwpid) << 16) + uint32_t(o->core_pid));
}

// The section records where the descriptor lies in the file instead of holding its bytes, because
// the buffer the notes were parsed from is freed after the walk. Alignment power 2 means four
// bytes.
tarn_section *make_note_section(tarn_descriptor *descriptor, const char *name, uint32_t size,
                                uint32_t file_position) {
  tarn_section *s = tarn_make_section_always(descriptor, name);
  if (!s) return nullptr;
  s->flags = TARN_SEC_HAS_CONTENTS;
  s->alignment_power = 2;
  s->raw_size = s->cooked_size = size;
  s->file_position = file_position;
  return s;
}

// "<name>/<thread>", and the plain name for the first thread seen.
bool make_threaded_section(tarn_descriptor *descriptor, const char *name, int thread,
                           uint32_t size, uint32_t file_position) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s/%d", name, thread);
  size_t length = strlen(buffer) + 1;
  auto *threaded = static_cast<char *>(tarn_pool_alloc(descriptor, length));
  if (!threaded) return false;
  memcpy(threaded, buffer, length);
  if (!make_note_section(descriptor, threaded, size, file_position)) return false;
  // The threaded section is made first, then the plain name if it is still free. Threads 5 and 6
  // thus yield ".reg/5", ".reg" and ".reg/6", with ".reg" covering the same bytes as ".reg/5".
  if (tarn_find_section(descriptor, name)) return true;
  return make_note_section(descriptor, name, size, file_position) != nullptr;
}

bool note_pseudo_section(tarn_descriptor *descriptor, const char *name,
                         const tarn_elf_note &note) {
  return _tarn_elf_core_make_pseudo_section(descriptor, name, note.desc_size,
                                            note.desc_file_position);
}

// Types with no case are skipped with true, since false would end the walk over the whole segment.
// The backend hooks know the status and process layouts; their outcome does not affect the walk.
bool read_generic_note(tarn_descriptor *descriptor, tarn_elf_note &note) {
  const tarn_elf_backend *be = tarn_elf_backend_of(descriptor);
  switch (note.type) {
    case NT_PRSTATUS:
      if (be && be->read_status_note) be->read_status_note(descriptor, &note);
      return true;
    case NT_FPREGSET:
      return note_pseudo_section(descriptor, ".reg2", note);
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (be && be->read_process_note) be->read_process_note(descriptor, &note);
      return true;
    case NT_PRXFPREG:
      // The six bytes include the terminating NUL, which is how tarn_elf_write_xfpregs_note stores
      // the name. The size is tested first so that memcmp stays inside the note.
      if (note.name_size == 6 && memcmp(note.name, "LINUX", 6) == 0)
        return note_pseudo_section(descriptor, ".reg-xfp", note);
      return true;
    default:
      return true;
  }
}

// The descriptor must hold `count` bytes at `offset` for a field to be read.
bool desc_has(const tarn_elf_note &note, uint32_t offset, uint32_t count) {
  // Adding in 64 bits keeps a large offset from wrapping round to a small sum that would pass.
  return uint64_t(offset) + count <= note.desc_size;
}

// Handles the process-information note (type 1) and the register notes (type 32 and up); types
// between are ignored. A thread id may follow '@' in the owner name, and must be stored before any
// register section is made because core_pid_of puts it in the section name.
bool read_netbsd_note(tarn_descriptor *descriptor, tarn_elf_note &note) {
  tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  const char *at = static_cast<const char *>(memchr(note.name, '@', note.name_size));
  if (at) {
    // The name need not end in a NUL inside its note.
    const char *end = note.name + note.name_size;
    // "NetBSD-CORE@12" gives 12, and an '@' without digits gives 0. The arithmetic is unsigned
    // because overflowing an int would be undefined.
    int lwpid = 0;
    for (const char *p = at + 1; p < end && *p >= '0' && *p <= '9'; ++p)
      lwpid = int(unsigned(lwpid) * 10 + unsigned(*p - '0'));
    o->core_lwpid = lwpid;
  }

  if (note.type == 1) {
    // A process-information note too short for its fields is not one.
    uint32_t signal, pid;
    // Both fields are read into locals before the record is touched, so a short note leaves the
    // recorded signal and pid as they were. A descriptor of exactly 0x7c bytes passes and yields
    // an empty command.
    if (!desc_has(note, 0x7c, 0) || !note.desc.get_u32(0x08, signal) ||
        !note.desc.get_u32(0x50, pid))
      return true;
    o->core_signal = int(signal);
    o->core_pid = int(pid);
    o->core_command = _tarn_elf_core_strndup(descriptor, note.desc, 0x7c, 31);
    return o->core_command != nullptr;
  }
  if (note.type < 32) return true;
  // Register notes are numbered after the architecture's own machine
  // dependent types; two architectures start them one lower.
  uint32_t architecture = descriptor->arch_info ? uint32_t(descriptor->arch_info->arch) : 0;
  // With a first type of 33, type 33 becomes ".reg", 35 becomes ".reg2" and 34 is skipped; with 32
  // the pair is 32 and 34.
  uint32_t first = (architecture == 7 || architecture == 33) ? 32 : 33;
  if (note.type == first) return note_pseudo_section(descriptor, ".reg", note);
  if (note.type == first + 2) return note_pseudo_section(descriptor, ".reg2", note);
  return true;
}

// The thread of the last status note carries over to the register notes
// that follow it.
int qnx_thread = 0;

// A status note (type 8) must come before the register note (type 9) of its thread, since the
// latter carries no thread id here and uses the one remembered.
bool read_qnx_note(tarn_descriptor *descriptor, tarn_elf_note &note) {
  tarn_elf_object_record *o = tarn_elf_object_of(descriptor);
  switch (note.type) {
    case 7:
      return note_pseudo_section(descriptor, ".qnx_core_info", note);
    case 8: {
      uint32_t pid, lwpid;
      uint16_t signal;
      // Sixteen bytes cover the last field used, the 16-bit signal at offset 14. A shorter note is
      // skipped without changing the record or the remembered thread.
      if (!desc_has(note, 0, 16) || !note.desc.get_u32(0, pid) || !note.desc.get_u32(4, lwpid) ||
          !note.desc.get_u16(14, signal))
        return true;
      o->core_pid = int(pid);
      o->core_lwpid = int(lwpid);
      o->core_signal = signal;
      qnx_thread = o->core_lwpid;
      return make_threaded_section(descriptor, ".qnx_core_status", qnx_thread, note.desc_size,
                                   note.desc_file_position);
    }
    case 9:
      return make_threaded_section(descriptor, ".reg", qnx_thread, note.desc_size,
                                   note.desc_file_position);
    case 10:
      return note_pseudo_section(descriptor, ".reg2", note);
    default:
      return true;
  }
}

// Compares without the prefix's NUL, so "NetBSD-CORE@12" still matches "NetBSD-CORE". The name may
// lack a terminator, hence the length test before memcmp.
bool starts_with(const tarn_elf_note &note, const char *prefix) {
  size_t length = strlen(prefix);
  return note.name_size >= length && memcmp(note.name, prefix, length) == 0;
}

}  // namespace

// The suffix comes from the ids in the record at the time of the call, so a status reader must
// store pid and lwpid before calling this.
bool _tarn_elf_core_make_pseudo_section(tarn_descriptor *descriptor, const char *name,
                                        uint32_t size, uint32_t file_position) {
  return make_threaded_section(descriptor, name, core_pid_of(descriptor), size, file_position);
}

// Copies up to the first NUL, the maximum or the end of the bytes, whichever comes first, and adds
// a terminator. An offset outside the bytes gives an empty string, so null means the pool
// allocation failed.
char *_tarn_elf_core_strndup(tarn_descriptor *descriptor, const tarn_reader &bytes, size_t offset,
                             size_t maximum) {
  size_t room = bytes.contains(offset, 0) ? bytes.size() - offset : 0;
  if (maximum > room) maximum = room;
  const unsigned char *text = maximum ? bytes.bytes_at(offset, maximum) : nullptr;
  size_t length = 0;
  while (text && length < maximum && text[length]) ++length;
  auto *copy = static_cast<char *>(tarn_pool_alloc(descriptor, length + 1));
  if (!copy) return nullptr;
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

bool tarn_elf_make_section_from_program_header(tarn_descriptor *descriptor,
                                               tarn_elf_program_header *header, int index,
                                               const char *prefix) {
  // A segment larger in memory than in the file is split when it has some file bytes. With filesz
  // 0x1000 and memsz 0x1800, index 2 gives "load2a" of 0x1000 bytes and "load2b" of 0x800 bytes
  // starting 0x1000 higher.
  bool split = header->memsz != 0 && header->filesz != 0 && header->filesz < header->memsz;
  char *name = pool_printf_name(descriptor, "%s%d%s", prefix, index, split ? "a" : "");
  if (!name) return false;
  tarn_section *s = tarn_make_section(descriptor, name);
  if (!s) return false;
  s->vma = header->vaddr;
  s->lma = header->paddr;
  s->raw_size = s->cooked_size = header->filesz;
  s->file_position = header->offset;
  s->flags |= TARN_SEC_HAS_CONTENTS;
  if (header->type == PT_LOAD) {
    s->flags |= TARN_SEC_ALLOC | TARN_SEC_LOAD;
    if (header->flags & PF_X) s->flags |= TARN_SEC_CODE;
  }
  if (!(header->flags & PF_W)) s->flags |= TARN_SEC_READONLY;
  if (!split) return true;

  name = pool_printf_name(descriptor, "%s%d%s", prefix, index, "b");
  if (!name) return false;
  s = tarn_make_section(descriptor, name);
  if (!s) return false;
  s->vma = header->vaddr + header->filesz;
  s->lma = header->paddr + header->filesz;
  s->raw_size = s->cooked_size = header->memsz - header->filesz;
  // This part has no bytes in the file, so it gets neither the contents flag nor the load flag,
  // and no file position; it still occupies memory.
  if (header->type == PT_LOAD) {
    s->flags |= TARN_SEC_ALLOC;
    if (header->flags & PF_X) s->flags |= TARN_SEC_CODE;
  }
  if (!(header->flags & PF_W)) s->flags |= TARN_SEC_READONLY;
  return true;
}

// The table takes precedence over the backend hook. For a note segment the section is made first
// and then its notes are read, so a malformed note makes the whole call fail even though the
// section exists.
bool tarn_elf_section_from_program_header(tarn_descriptor *descriptor,
                                          tarn_elf_program_header *header, int index) {
  for (const segment_prefix &row : SEGMENT_PREFIXES) {
    if (row.type != header->type) continue;
    if (!tarn_elf_make_section_from_program_header(descriptor, header, index, row.prefix))
      return false;
    if (header->type == PT_NOTE)
      return _tarn_elf_core_read_notes(descriptor, header->offset, header->filesz);
    return true;
  }
  const tarn_elf_backend *be = tarn_elf_backend_of(descriptor);
  if (be && be->section_from_program_header)
    return be->section_from_program_header(descriptor, header, index);
  return tarn_elf_make_section_from_program_header(descriptor, header, index, "segment");
}

// Reads the segment into a temporary buffer and dispatches each note. The names and descriptors
// handed to the note readers point into that buffer, so whatever they keep must be copied, as
// _tarn_elf_core_strndup does. False stops at the first failure; results of earlier notes remain.
bool _tarn_elf_core_read_notes(tarn_descriptor *descriptor, uint32_t offset, uint32_t size) {
  if (size == 0) return true;
  // A segment that claims more than the file holds is refused before
  // anything is allocated for it.
  long file_size = tarn_io_size(descriptor);
  // The sum is taken in 64 bits so it cannot wrap. The file size is reduced by the descriptor's
  // origin to be comparable with an offset relative to it; a negative size skips the test.
  if (file_size >= 0 && uint64_t(offset) + size > uint64_t(file_size) - descriptor->origin) {
    tarn_record_error(TARN_ERR_TRUNCATED);
    return false;
  }
  // The seek takes a long, which may have 32 bits, so a larger offset could turn negative.
  if (offset > 0x7fffffff || tarn_io_seek(descriptor, long(offset), SEEK_SET) != 0) return false;
  auto *buffer = static_cast<unsigned char *>(malloc(size));
  if (!buffer) {
    tarn_record_error(TARN_ERR_NO_MEMORY);
    return false;
  }
  bool ok = tarn_io_read(buffer, size, descriptor) == size;
  const tarn_target_vector &v = *descriptor->target;
  tarn_reader bytes(buffer, size, v.header_byte_order == TARN_ENDIAN_BIG);
  uint64_t at = 0;
  // Fewer than 12 bytes left cannot hold a header and are ignored. Each step moves at least 12
  // bytes on, so the loop ends even when the name and descriptor are empty.
  while (ok && at + NOTE_HEADER_SIZE <= size) {
    tarn_elf_note note;
    bytes.get_u32(size_t(at), note.name_size);
    bytes.get_u32(size_t(at + 4), note.desc_size);
    bytes.get_u32(size_t(at + 8), note.type);
    uint64_t name_at = at + NOTE_HEADER_SIZE;
    // Both the descriptor and the next note start on four-byte boundaries. For a note at 0 with a
    // 5-byte name and a 10-byte descriptor, the name ends at 17, the descriptor starts at 20 and
    // the next note at 32.
    uint64_t desc_at = round4(name_at + note.name_size);
    uint64_t next = round4(desc_at + note.desc_size);
    // A note whose name or descriptor reaches past its segment is a lie.
    if (!bytes.contains(size_t(name_at), note.name_size) ||
        !bytes.contains(size_t(desc_at), note.desc_size) || desc_at > size) {
      tarn_record_error(TARN_ERR_TRUNCATED);
      ok = false;
      break;
    }
    note.name = reinterpret_cast<const char *>(bytes.bytes_at(size_t(name_at), note.name_size));
    // An ELF file has one byte order for its headers and its data.
    note.desc = bytes.sub(size_t(desc_at), note.desc_size);
    // Sections made from the note need a position in the file, not in the buffer: a segment at
    // 0x200 with a descriptor at 20 gives 0x214.
    note.desc_file_position = uint32_t(offset + desc_at);
    // The owner is tested before the type because the numbers overlap: type 1 is process
    // information for NetBSD but a status note in the generic reader.
    if (starts_with(note, "NetBSD-CORE"))
      ok = read_netbsd_note(descriptor, note);
    else if (starts_with(note, "QNX"))
      ok = read_qnx_note(descriptor, note);
    else
      ok = read_generic_note(descriptor, note);
    at = next;
  }
  free(buffer);
  return ok;
}

const char *tarn_elf32_core_failing_command(tarn_descriptor *core) {
  return tarn_elf_object_of(core)->core_command;
}

int tarn_elf32_core_failing_signal(tarn_descriptor *core) {
  return tarn_elf_object_of(core)->core_signal;
}

// Compares the recorded program name with the last path component of the executable, so "ls"
// matches "/usr/bin/ls". A core without a recorded name matches any executable of the same target;
// differing targets record an error as well.
bool tarn_elf32_core_matches_executable(tarn_descriptor *core, tarn_descriptor *executable) {
  if (core->target != executable->target) {
    tarn_record_error(TARN_ERR_SYSTEM_CALL);
    return false;
  }
  const char *program = tarn_elf_object_of(core)->core_program;
  if (!program) return true;
  const char *name = executable->file_name ? executable->file_name : "";
  const char *slash = strrchr(name, '/');
  return strcmp(program, slash ? slash + 1 : name) == 0;
}

// Appends one note to a growing buffer and returns its possibly moved address, which replaces the
// caller's pointer. The buffer may start as null with a size of 0. On null the old buffer and
// *size are unchanged, and the caller still owns the buffer.
char *tarn_elf_write_note(tarn_descriptor *descriptor, char *buffer, int *size, const char *name,
                          int type, const void *bytes, int bytes_size) {
  const tarn_target_vector &v = *descriptor->target;
  size_t name_size = name ? strlen(name) + 1 : 0;
  // The outer remainder turns a padding of 4 into 0 when the name already fits. "CORE" takes 5
  // bytes with its NUL and 3 of padding, so with 108 descriptor bytes the note adds 12 + 8 + 108 =
  // 128.
  size_t padding = (4 - name_size % 4) % 4;
  size_t old_size = size_t(*size);
  size_t grown = old_size + NOTE_HEADER_SIZE + name_size + padding + size_t(bytes_size);
  auto *out = static_cast<char *>(realloc(buffer, grown));
  if (!out) return nullptr;
  char *p = out + old_size;
  // The header carries the unpadded name size; a reader rounds up by itself to find the
  // descriptor.
  v.header_put32(uint32_t(name_size), p);
  v.header_put32(uint32_t(bytes_size), p + 4);
  v.header_put32(uint32_t(type), p + 8);
  p += NOTE_HEADER_SIZE;
  if (name_size) memcpy(p, name, name_size);
  // realloc leaves the new space uninitialised, so the padding is cleared to keep stray memory out
  // of the output.
  memset(p + name_size, 0, padding);
  p += name_size + padding;
  if (bytes_size > 0) memcpy(p, bytes, size_t(bytes_size));
  *size = int(grown);
  return out;
}

// The owner must be "LINUX": read_generic_note ignores this type under any other name.
char *tarn_elf_write_xfpregs_note(tarn_descriptor *descriptor, char *buffer, int *size,
                                  const void *bytes, int bytes_size) {
  return tarn_elf_write_note(descriptor, buffer, size, "LINUX", int(NT_PRXFPREG), bytes,
                             bytes_size);
}

// Read back by read_generic_note, this note becomes the ".reg2" section.
char *tarn_elf_write_fpregs_note(tarn_descriptor *descriptor, char *buffer, int *size,
                                 const void *bytes, int bytes_size) {
  return tarn_elf_write_note(descriptor, buffer, size, "CORE", int(NT_FPREGSET), bytes,
                             bytes_size);
}
