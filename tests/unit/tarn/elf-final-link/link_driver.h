// A small linker for the tests of the ELF final link: objects assembled by
// llvm-mc are opened through the PowerPC vector and entered into the
// output's link table; each input section goes to the output section of
// its name in input order, the output sections are given consecutive
// addresses, and the output's final_link writes the file, which
// /usr/bin/python3 with elftools then reads back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/descriptor.h"
#include "tarn/error.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "tarn/tarn-test-command.h"
#include "tarn/tarn-test-files.h"
#include "tarn/tarn.h"

namespace final_link_test {

// The command's standard output; *status gets its exit status, -1 when it
// did not exit.
inline std::string run(const std::string &command, int *status = nullptr) {
  // The start value -1 has its low seven bits set, so WIFEXITED rejects it and a command whose
  // status was never stored also reports -1.
  int result = -1;
  std::string output = tarn_test::run(command, &result);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

// The shell's own "command -v" does the lookup; its output is thrown away, so the exit status
// alone decides.
inline bool have(const char *program) {
  int status = -1;
  run(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The process id keeps test processes that run side by side out of each other's files. Within one
// process the same name gives the same path, so a second use overwrites the first. The result of
// mkdir is ignored because the directory usually exists already.
inline std::string scratch(const std::string &name) {
  mkdir(KAVO_TEST_TMP_DIR, 0755);
  return std::string(KAVO_TEST_TMP_DIR) + "/final-link-" + std::to_string(getpid()) + "-" + name;
}

// The object llvm-mc makes of the source, or "".
inline std::string assemble(const std::string &name, const std::string &source) {
  std::string source_path = scratch(name + ".s");
  std::string object = scratch(name + ".o");
  if (!write_whole_file(source_path, source)) return "";
  return tarn_test::llvm_mc_assemble(source_path, object) ? object : "";
}

// Symbols, sections and relocations of an ELF file, one line each:
//   section INDEX NAME ADDR TYPE
//   symbol INDEX NAME VALUE SHNDX BIND TYPE
//   reloc SECTION OFFSET TYPE SYMBOL-INDEX SYMBOL-NAME ADDEND
//   info SYMTAB-INFO
inline std::string dump(const std::string &path) {
  // Empty names and missing addends are printed as "-" so that every field keeps its place on the
  // line. Addends are masked to 32 bits: -8 comes out as 0xfffffff8.
  static const char *const script = R"(
import sys
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
with open(sys.argv[1], 'rb') as f:
    e = ELFFile(f)
    for i, s in enumerate(e.iter_sections()):
        print('section', i, s.name or '-', hex(s['sh_addr']), s['sh_type'])
    st = e.get_section_by_name('.symtab')
    if st is not None:
        print('info', st['sh_info'])
        for i, y in enumerate(st.iter_symbols()):
            print('symbol', i, y.name or '-', hex(y['st_value']), y['st_shndx'],
                  y['st_info']['bind'], y['st_info']['type'])
    for s in e.iter_sections():
        if isinstance(s, RelocationSection):
            syms = e.get_section(s['sh_link'])
            for r in s.iter_relocations():
                n = r['r_info_sym']
                name = (syms.get_symbol(n).name or '-') if n and syms.name else '-'
                print('reloc', s.name, hex(r['r_offset']), r['r_info_type'], n, name,
                      hex(r['r_addend'] & 0xffffffff) if r.is_RELA() else '-')
)";
  std::string script_path = scratch("dump.py");
  write_whole_file(script_path, script);
  // Standard error is joined in, so a Python traceback ends up in the returned text, where a
  // failing test can show it.
  return run("/usr/bin/python3 " + script_path + " " + path + " 2>&1");
}

// The word and one space must open the line, and both are cut off: for "reloc", the line "reloc
// .rela.text 0x0 ..." comes back as ".rela.text 0x0 ...".
inline std::vector<std::string> lines_starting(const std::string &text, const std::string &word) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, word.size() + 1, word + " ") == 0)
      out.push_back(line.substr(word.size() + 1));
  return out;
}

// What llvm-readelf --all says on standard error.
inline std::string readelf_warnings(const std::string &path) {
  // The order of the redirections matters: standard error is first pointed at the captured stream,
  // then standard output alone is dropped. The other way round both would be lost.
  return run("llvm-readelf --all " + path + " 2>&1 >/dev/null");
}

// One link from start to end: construct, add the objects, call lay_out, then link. The callbacks
// find the driver through the static self(), so only one driver may be alive at a time.
class link_driver {
 public:
  // When the output cannot be opened, both output and info.hash stay null, which the destructor
  // allows for; a test has to check output before it goes on.
  explicit link_driver(const std::string &name, bool relocatable = false)
      : output_path_(scratch(name)) {
    self() = this;
    // The text is static and outlives a driver, so messages of the link before are dropped here.
    messages().clear();
    previous_ = tarn_install_error_handler(capture);
    info.relocatable = relocatable;
    info.callbacks = &callbacks;
    output = tarn_open_for_write(output_path_.c_str(), "elf32-powerpc");
    if (!output) return;
    // Kept apart because link() sets output to null, while the destructor still needs the vector
    // to free the hash table.
    output_target_ = output->target;
    tarn_declare_format(output, TARN_FORMAT_OBJECT);
    output->target->set_arch_mach(output, TARN_ARCH_POWERPC, 0);
    if (!relocatable) output->flags |= TARN_EXECUTABLE | TARN_DEMAND_PAGED;
    info.hash = output->target->link_hash_table_create(output);
  }

  ~link_driver() {
    // The output is still set here only if link() was not called or the final link failed; what
    // there is of it is then discarded.
    if (output) tarn_close_without_writing(output);
    if (info.hash) output_target_->link_hash_table_free(info.hash);
    for (tarn_descriptor *d : inputs_) tarn_close_descriptor(d);
    tarn_install_error_handler(previous_);
    self() = nullptr;
  }
  // A copy would close the same descriptors and free the same table a second time.
  link_driver(const link_driver &) = delete;
  link_driver &operator=(const link_driver &) = delete;

  // Opens the object and adds its symbols; null on failure.
  tarn_descriptor *add_object(const std::string &path) {
    tarn_descriptor *d = tarn_open_for_read(strdup_kept(path), "elf32-powerpc");
    if (!d) return nullptr;
    // Recorded before the probe, so that the destructor closes the descriptor even when a later
    // step fails and null is returned.
    inputs_.push_back(d);
    if (!tarn_probe_format(d, TARN_FORMAT_OBJECT)) return nullptr;
    d->link_next = nullptr;
    // Walking pointers to the links, not the nodes, lets the first object go straight into
    // info.input_list and keeps the list in the order of adding.
    tarn_descriptor **tail = &info.input_list;
    while (*tail) tail = &(*tail)->link_next;
    *tail = d;
    if (!d->target->link_add_symbols(d, &info)) return nullptr;
    return d;
  }

  tarn_descriptor *add(const std::string &name, const std::string &source) {
    std::string path = assemble(name, source);
    return path.empty() ? nullptr : add_object(path);
  }

  // Every input section goes to the output section of its name, in input
  // order; allocated output sections follow each other from the base.
  void lay_out(uint32_t base = 0x10010000) {
    // Call this after the last add. Sections that are groups or excluded get no output section,
    // and one that already has an output section is left as it is, so a test may place sections
    // beforehand.
    for (tarn_descriptor *d : inputs_) {
      for (tarn_section *s = d->sections; s; s = s->next) {
        if (s->flags & (TARN_SEC_GROUP | TARN_SEC_EXCLUDE)) continue;
        if (s->output_section) continue;
        if (discarded.count(s->name)) {
          // The absolute section as output section marks the input section as discarded; it gets
          // no link order and adds no size.
          s->output_section = &tarn_absolute_section;
          continue;
        }
        tarn_section *out = tarn_find_section(output, s->name);
        if (!out) {
          out = tarn_make_section(output, s->name);
          // The first input section of a name sets the flags, entry size and the 0x2 format bit of
          // the output section; later ones only add size and may raise the alignment.
          out->flags = s->flags & ~TARN_SEC_RELOC;
          out->format_bits = uint8_t((out->format_bits & ~0x2) | (s->format_bits & 0x2));
          out->entry_size = s->entry_size;
        }
        uint32_t align = 1u << s->alignment_power;
        if (s->alignment_power > out->alignment_power) out->alignment_power = s->alignment_power;
        // Rounds the size so far up to the section's alignment: with 6 bytes placed and an
        // alignment power of 2, the offset is (6 + 3) & ~3 = 8.
        uint32_t offset = (out->raw_size + align - 1) & ~(align - 1);
        s->output_section = out;
        s->output_offset = offset;
        out->raw_size = offset + s->raw_size;
        // The link order ties this range of the output section to the input section that supplies
        // its bytes.
        tarn_link_order *order = tarn_new_link_order(output, out);
        order->kind = TARN_LINK_ORDER_INDIRECT;
        order->offset = offset;
        order->size = s->raw_size;
        order->u.indirect.section = s;
      }
    }
    uint32_t address = base;
    for (tarn_section *out = output->sections; out; out = out->next) {
      // A relocatable link gives out no addresses, and unallocated sections such as debug
      // information take up no address space.
      if (info.relocatable || !(out->flags & TARN_SEC_ALLOC)) continue;
      uint32_t align = 1u << out->alignment_power;
      // If a first section of 0x16 bytes starts at 0x10010000 and the next is aligned to 8, the
      // next starts at 0x10010018.
      address = (address + align - 1) & ~(align - 1);
      out->vma = out->lma = address;
      address += out->raw_size;
    }
    if (tarn_link_hash_entry *start =
            tarn_link_hash_lookup(info.hash, "_start", false, false, true);
        start && start->kind == TARN_LINK_DEFINED) {
      tarn_section *s = start->u.defined.section;
      // A _start at value 4 in an input section at offset 8 of an output section at 0x10010000
      // gives 0x1001000c. Without a defined _start the start address is left alone.
      output->start_address = start->u.defined.value + s->output_offset + s->output_section->vma;
    }
  }

  // The final link and, when it succeeds, the closing of the output.
  bool link() {
    bool ok = output->target->final_link(output, &info);
    // The output stays set on failure, so the destructor discards it.
    if (!ok) return false;
    tarn_descriptor *d = output;
    // Cleared before the close, so that the destructor does not close it again, even if this close
    // fails.
    output = nullptr;
    return tarn_close_descriptor(d);
  }

  const std::string &path() const { return output_path_; }

  tarn_link_info info{};
  tarn_descriptor *output = nullptr;
  // One line for each callback made, in order, such as "undefined foo".
  std::vector<std::string> calls;
  // Input sections of these names are discarded by lay_out.
  std::set<std::string> discarded;
  static std::string &messages() {
    static std::string text;
    return text;
  }

 private:
  static link_driver *&self() {
    static link_driver *current = nullptr;
    return current;
  }
  // A deque does not move its elements when it grows at the end, so the pointers handed out
  // earlier stay valid. In a vector short strings would move and leave them dangling.
  const char *strdup_kept(const std::string &s) { return names_.emplace_back(s).c_str(); }

  // The handler gets no context argument, hence the static text. A message longer than 1023
  // characters is cut off.
  static void capture(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    messages() += buffer;
    messages() += '\n';
  }
  // Needs a live driver, since self() is null otherwise.
  static bool record(const std::string &line) {
    self()->calls.push_back(line);
    return true;
  }
  static bool on_undefined(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *,
                           uint32_t, bool) {
    return record(std::string("undefined ") + name);
  }
  static bool on_warning(tarn_link_info *, const char *text, const char *, tarn_descriptor *,
                         tarn_section *, uint32_t) {
    return record(std::string("warning ") + text);
  }
  static bool on_overflow(tarn_link_info *, const char *name, const char *howto, uint32_t,
                          tarn_descriptor *, tarn_section *, uint32_t) {
    return record(std::string("overflow ") + (name ? name : "-") + " " + howto);
  }
  static bool on_unwritten(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *,
                           uint32_t) {
    return record(std::string("unwritten ") + name);
  }
  static bool on_multiple(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *,
                          uint32_t, tarn_descriptor *, tarn_section *, uint32_t) {
    return record(std::string("multiple ") + name);
  }
  static bool on_dangerous(tarn_link_info *, const char *message, tarn_descriptor *, tarn_section *,
                           uint32_t) {
    return record(std::string("dangerous ") + message);
  }
  // The arguments are not read, so the line is just "error".
  static bool on_error(const char *, ...) { return record("error"); }
  static bool on_member(tarn_link_info *, tarn_descriptor *, const char *name) {
    return record(std::string("member ") + name);
  }
  static bool on_common(tarn_link_info *, const char *name, tarn_descriptor *, tarn_link_entry_kind,
                        uint32_t, tarn_descriptor *, tarn_link_entry_kind, uint32_t) {
    return record(std::string("common ") + name);
  }
  static bool on_set(tarn_link_info *, tarn_link_hash_entry *, tarn_reloc_code, tarn_descriptor *,
                     tarn_section *, uint32_t) {
    return record("set");
  }
  static bool on_constructor(tarn_link_info *, bool, const char *name, tarn_descriptor *,
                             tarn_section *, uint32_t) {
    return record(std::string("constructor ") + name);
  }
  static bool on_notice(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *,
                        uint32_t) {
    return record(std::string("notice ") + name);
  }

  // The order must be that of the fields of tarn_link_callbacks. The compiler cannot catch every
  // mix-up: on_dangerous, on_unwritten and on_notice have the same signature.
  static constexpr tarn_link_callbacks callbacks{
      on_member,    on_multiple, on_common,    on_set,       on_constructor, on_warning,
      on_undefined, on_overflow, on_dangerous, on_unwritten, on_notice,      on_error,
  };

  std::string output_path_;
  const tarn_target_vector *output_target_ = nullptr;
  std::vector<tarn_descriptor *> inputs_;
  std::deque<std::string> names_;
  tarn_error_handler previous_ = nullptr;
};

}  // namespace final_link_test
