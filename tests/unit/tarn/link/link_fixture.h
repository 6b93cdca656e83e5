// Shared pieces of the link tests: a target vector of in-memory objects
// whose symbols and section contents the test makes, an output of the same
// vector with a generic link hash table, and callbacks that record each
// call as one line of text.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tarn/linker.h"
#include "tarn/targets.h"
#include "tarn/tarn.h"

namespace link_test {

// The symbols of a mock object, kept in its private data.
struct mock_symbols {
  // Held in the order symbol() made them, which becomes the order of the canonical table. The
  // symbols themselves belong to the descriptor's pool.
  std::vector<tarn_symbol *> list;
};

// The result is in bytes and includes the closing null: 3 symbols need 4 pointers, or 32 bytes
// where a pointer takes 8.
inline long mock_upper_bound(tarn_descriptor *d) {
  auto *m = static_cast<mock_symbols *>(d->private_data);
  return long((m ? m->list.size() : 0) + 1) * long(sizeof(tarn_symbol *));
}

// The array must have room for one pointer more than the count returned, which is what
// mock_upper_bound asks for. A descriptor without private data gives an empty table, not an error.
inline long mock_canonicalize(tarn_descriptor *d, tarn_symbol **array) {
  auto *m = static_cast<mock_symbols *>(d->private_data);
  size_t n = m ? m->list.size() : 0;
  for (size_t i = 0; i < n; ++i) array[i] = m->list[i];
  array[n] = nullptr;
  return long(n);
}

// The input section's own bytes, unrelocated.
inline uint8_t *mock_relocated_contents(tarn_descriptor *, tarn_link_info *, tarn_link_order *order,
                                        uint8_t *buffer, bool, tarn_symbol **) {
  // Copies raw_size bytes whatever the order's size is, so the buffer must hold at least that
  // many. Bytes past them, or the whole buffer if the section has no contents, keep what the
  // caller put there.
  tarn_section *s = order->u.indirect.section;
  if (s->contents) memcpy(buffer, s->contents, s->raw_size);
  return buffer;
}

// Section writes are accepted without a backing file, and tests look at the bytes in memory. No
// howto lookup is set here; a test that needs relocation codes copies the vector and adds one.
inline constexpr tarn_target_vector mock_link_vector{
    .name = "link-mock",
    .symtab_upper_bound = mock_upper_bound,
    .canonicalize_symtab = mock_canonicalize,
    .set_section_contents = _tarn_always_true,
    .get_relocated_section_contents = mock_relocated_contents,
    .link_hash_table_create = _tarn_generic_link_hash_table_create,
    .link_hash_table_free = _tarn_generic_link_hash_table_free,
    .link_add_symbols = _tarn_generic_link_add_symbols,
    .link_just_symbols = _tarn_generic_link_just_symbols,
    .final_link = _tarn_generic_final_link,
    .link_split_section = _tarn_generic_link_split_section,
};

// Library messages printed during a test.
inline std::string &printed() {
  // A static local of an inline function is a single object for the whole program, so a test and
  // the handler see the same text.
  static std::string text;
  return text;
}

// The handler is a plain function with no context argument, hence the shared string. A message is
// cut after 511 characters and given a newline, which expected texts must include.
inline void capture_message(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printed() += buffer;
  printed() += '\n';
}

class link_fixture;
// The callbacks are static functions, and they find the fixture to record in through this pointer.
inline link_fixture *&current_fixture() {
  static link_fixture *fixture = nullptr;
  return fixture;
}

// Owns the descriptors and name tables it hands out and frees them at the end, so pointers to
// entries, symbols and sections must not outlive it. The newest fixture receives the callbacks,
// even while an older one is alive.
class link_fixture {
 public:
  // The output must exist before the hash table, which is created from it. Clearing the printed
  // text first keeps messages of an earlier test or fixture out of this one.
  link_fixture() {
    current_fixture() = this;
    printed().clear();
    previous_handler_ = tarn_install_error_handler(capture_message);
    output = descriptor("out", TARN_DIR_WRITE);
    info.callbacks = &callbacks;
    info.hash = _tarn_generic_link_hash_table_create(output);
  }

  // The hash table goes before the descriptors, since it was made for the output. Afterwards no
  // fixture is current, not even an older one still alive, so callbacks must not be made until
  // another is built.
  ~link_fixture() {
    _tarn_generic_link_hash_table_free(info.hash);
    for (tarn_descriptor *d : descriptors_) _tarn_free_descriptor(d);
    for (tarn_hash_table *t : tables_) tarn_hash_table_release(t);
    tarn_install_error_handler(previous_handler_);
    current_fixture() = nullptr;
  }

  // A copy would free the same descriptors and tables a second time, and current_fixture would
  // still point at the original.
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

  // An object of the mock vector with a ".text" section.
  tarn_descriptor *descriptor(const char *name, tarn_direction direction = TARN_DIR_READ) {
    tarn_descriptor *d = _tarn_new_descriptor();
    d->file_name = name;
    d->target = &mock_link_vector;
    d->format = TARN_FORMAT_OBJECT;
    d->direction = direction;
    // A deque keeps its elements in place when it grows at the end, so the private_data pointers
    // of earlier descriptors stay valid.
    symbols_.emplace_back();
    d->private_data = &symbols_.back();
    tarn_section *text = tarn_make_section(d, ".text");
    text->flags = TARN_SEC_ALLOC | TARN_SEC_LOAD | TARN_SEC_HAS_CONTENTS;
    descriptors_.push_back(d);
    return d;
  }

  // Appends at the tail, so the final link meets the inputs in the order of these calls. Symbols
  // are not added to the hash table here; that takes a call to add once they are made.
  tarn_descriptor *input(const char *name) {
    tarn_descriptor *d = descriptor(name);
    d->link_next = nullptr;
    // Following the address of the link, not the descriptor, lets the empty list and the longer
    // one share the same code.
    tarn_descriptor **tail = &info.input_list;
    while (*tail) tail = &(*tail)->link_next;
    *tail = d;
    return d;
  }

  static tarn_section *text(tarn_descriptor *d) { return tarn_find_section(d, ".text"); }

  // Call this before add, which reads the list. The name is kept as a pointer, so its text must
  // last as long as the symbol; string literals do.
  tarn_symbol *symbol(tarn_descriptor *d, const char *name, uint32_t flags, tarn_section *section,
                      uint32_t value = 0) {
    auto *s = static_cast<tarn_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_symbol)));
    s->owner = d;
    s->name = name;
    s->flags = flags;
    s->section = section;
    s->value = value;
    static_cast<mock_symbols *>(d->private_data)->list.push_back(s);
    return s;
  }

  bool add(tarn_descriptor *d) { return _tarn_generic_link_add_symbols(d, &info); }

  // Looks up without creating, so a name not yet seen gives null. With follow set, indirect and
  // warning entries lead on to the entry they stand for.
  tarn_link_hash_entry *entry(const char *name, bool follow = false) {
    return tarn_link_hash_lookup(info.hash, name, false, false, follow);
  }

  // A name table such as the wrap, keep or notice table.
  tarn_hash_table *name_table(std::initializer_list<const char *> names) {
    // The tables live in a deque so that their addresses hold when more are made; the destructor
    // releases them through the list of pointers.
    tables_.push_back(&table_storage_.emplace_back());
    tarn_hash_table *t = tables_.back();
    tarn_hash_table_init_sized(t, tarn_hash_new_entry, 61);
    for (const char *n : names) tarn_hash_lookup(t, n, true, true);
    return t;
  }

  tarn_link_info info{};
  tarn_descriptor *output;
  // One line for each callback, in the order made. Tests compare whole lines, so a change of
  // format below means changing the expected texts.
  std::vector<std::string> calls;
  bool answer = true;  // what every callback gives

 private:
  // Needs a living fixture, as the pointer is not checked.
  static link_fixture &self() { return *current_fixture(); }

  // Absolute sections have no owner, which is why a conflict of absolute values reads
  // "-:*ABS*:0x5".
  static std::string name_of(const tarn_descriptor *d) { return d ? d->file_name : "-"; }
  static std::string name_of(const tarn_section *s) { return s ? s->name : "-"; }
  // With "%#x" a zero prints as "0", without the prefix, while 16 prints as "0x10".
  static std::string hex(uint32_t v) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%#x", v);
    return buffer;
  }
  static const char *kind_name(tarn_link_entry_kind k) {
    // Indexed by the kind's value, so the names must stay in the order of the enumeration.
    static const char *const names[] = {"new",          "undefined", "undefined-weak", "defined",
                                        "defined-weak", "common",    "indirect",       "warning"};
    return names[k];
  }
  // The callbacks end here, so setting answer to false makes the next one refuse.
  static bool record(const std::string &line) {
    self().calls.push_back(line);
    return self().answer;
  }

  static bool member_included(tarn_link_info *, tarn_descriptor *m, const char *name) {
    return record(std::string("member ") + name_of(m) + " " + name);
  }
  static bool multiple_definition(tarn_link_info *, const char *name, tarn_descriptor *od,
                                  tarn_section *os, uint32_t ov, tarn_descriptor *nd,
                                  tarn_section *ns, uint32_t nv) {
    return record(std::string("multiple-definition ") + name + " " + name_of(od) + ":" +
                  name_of(os) + ":" + hex(ov) + " " + name_of(nd) + ":" + name_of(ns) + ":" +
                  hex(nv));
  }
  static bool multiple_common(tarn_link_info *, const char *name, tarn_descriptor *od,
                              tarn_link_entry_kind ok, uint32_t os, tarn_descriptor *nd,
                              tarn_link_entry_kind nk, uint32_t ns) {
    // Gives lines such as "multiple-common a in1:common:0x4 in2:common:0x10".
    return record(std::string("multiple-common ") + name + " " + name_of(od) + ":" + kind_name(ok) +
                  ":" + hex(os) + " " + name_of(nd) + ":" + kind_name(nk) + ":" + hex(ns));
  }
  static bool set_element(tarn_link_info *, tarn_link_hash_entry *h, tarn_reloc_code code,
                          tarn_descriptor *d, tarn_section *s, uint32_t v) {
    return record(std::string("set-element ") + tarn_link_entry_name(h) +
                  (code == TARN_RELOC_CTOR ? " ctor " : " ? ") + name_of(d) + ":" + name_of(s) +
                  ":" + hex(v));
  }
  static bool constructor(tarn_link_info *, bool ctor, const char *name, tarn_descriptor *d,
                          tarn_section *s, uint32_t v) {
    return record(std::string(ctor ? "constructor " : "destructor ") + name);
  }
  static bool warning(tarn_link_info *, const char *text, const char *name, tarn_descriptor *d,
                      tarn_section *s, uint32_t a) {
    // Text and name may be null here and are replaced by an empty text and "-".
    return record(std::string("warning '") + (text ? text : "") + "' " + (name ? name : "-") + " " +
                  name_of(d));
  }
  static bool undefined_reference(tarn_link_info *, const char *name, tarn_descriptor *d,
                                  tarn_section *, uint32_t, bool) {
    return record(std::string("undefined ") + name + " " + name_of(d));
  }
  static bool reloc_overflow(tarn_link_info *, const char *name, const char *howto, uint32_t,
                             tarn_descriptor *, tarn_section *, uint32_t) {
    return record(std::string("overflow ") + name + " " + howto);
  }
  static bool dangerous_reloc(tarn_link_info *, const char *message, tarn_descriptor *,
                              tarn_section *, uint32_t) {
    return record(std::string("dangerous ") + message);
  }
  static bool unwritten(tarn_link_info *, const char *name, tarn_descriptor *, tarn_section *,
                        uint32_t) {
    return record(std::string("unwritten ") + name);
  }
  static bool notice(tarn_link_info *, const char *name, tarn_descriptor *d, tarn_section *s,
                     uint32_t v) {
    return record(std::string("notice ") + name + " " + name_of(d) + ":" + name_of(s) + ":" +
                  hex(v));
  }
  static bool error(const char *, ...) { return record("error"); }

  // Filled by position, so the order must match the members of tarn_link_callbacks.
  // dangerous_reloc, unwritten and notice share one signature, and swapping them would still
  // compile.
  static constexpr tarn_link_callbacks callbacks{
      member_included,     multiple_definition, multiple_common, set_element, constructor, warning,
      undefined_reference, reloc_overflow,      dangerous_reloc, unwritten,   notice,      error,
  };

  // Put back by the destructor, so that the capturing handler does not outlast the test.
  tarn_error_handler previous_handler_;
  std::deque<mock_symbols> symbols_;
  std::vector<tarn_descriptor *> descriptors_;
  std::deque<tarn_hash_table> table_storage_;
  std::vector<tarn_hash_table *> tables_;
};

}  // namespace link_test
