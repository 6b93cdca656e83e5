/*
 * Supplies linker callback tests with a small in-memory object format and a clean linker state.
 * The target vector's functions serve symbols and relocations from an object_contents reached
 * through the descriptor's private data, so no object file is read. SetUp rebuilds the global
 * settings, link information and hash table for each test, and TearDown removes pointers to the
 * fixture's objects before those objects are destroyed.
 */
#include "callbacks_fixture.h"

#include <cstdlib>

#include "knit/knitcallbacks.h"
#include "knit/knitcref.h"
#include "knit/knitctor.h"
#include "knit/knitlang.h"

namespace callbacks_test {

// Width in bytes of the constructor relocation that lookup offers. A negative value makes lookup
// find none, and SetUp restores 4.
int ctor_reloc_size = 4;

namespace {

object_contents *contents_of(tarn_descriptor *d) {
  return static_cast<object_contents *>(d->private_data);
}

// The bound is in bytes and includes the closing null: three symbols need four pointers, or 32
// bytes where a pointer takes 8.
long upper_bound(tarn_descriptor *d) {
  return long(contents_of(d)->symbols.size() + 1) * long(sizeof(tarn_symbol *));
}

long canonicalize(tarn_descriptor *d, tarn_symbol **array) {
  auto &symbols = contents_of(d)->symbols;
  for (size_t i = 0; i < symbols.size(); ++i) array[i] = symbols[i];
  array[symbols.size()] = nullptr;
  return long(symbols.size());
}

// The relocations in object_contents belong to the descriptor's first section; for another section
// the functions below report none.
bool first_section(tarn_descriptor *d, tarn_section *s) { return d->sections == s; }

long reloc_bound(tarn_descriptor *d, tarn_section *s) {
  size_t count = first_section(d, s) ? contents_of(d)->relocs.size() : 0;
  return long(count + 1) * long(sizeof(tarn_reloc_entry *));
}

long canonicalize_relocs(tarn_descriptor *d, tarn_section *s, tarn_reloc_entry **array,
                         tarn_symbol **) {
  if (!first_section(d, s)) return 0;
  auto &relocs = contents_of(d)->relocs;
  for (size_t i = 0; i < relocs.size(); ++i) array[i] = relocs[i];
  return long(relocs.size());
}

tarn_reloc_howto howto_of_size(int size) {
  tarn_reloc_howto howto{};
  howto.size = size;
  howto.name = "TEST";
  return howto;
}

// The table is static because callers receive pointers into it, which must stay valid after the
// return. Sizes other than 1 and 2 fall through to the 4-byte entry.
const tarn_reloc_howto *lookup(tarn_descriptor *, int code) {
  static const tarn_reloc_howto sized[] = {howto_of_size(TARN_RELOC_SIZE_1),
                                           howto_of_size(TARN_RELOC_SIZE_2),
                                           howto_of_size(TARN_RELOC_SIZE_4)};
  if (code != TARN_RELOC_CTOR || ctor_reloc_size < 0) return nullptr;
  switch (ctor_reloc_size) {
    case 1: return &sized[0];
    case 2: return &sized[1];
    default: return &sized[2];
  }
}

}  // namespace

const tarn_target_vector test_vector{
    .name = "callback-test",
    .symtab_upper_bound = upper_bound,
    .canonicalize_symtab = canonicalize,
    .reloc_upper_bound = reloc_bound,
    .canonicalize_reloc = canonicalize_relocs,
    .lookup_howto = lookup,
    .link_hash_table_create = _tarn_generic_link_hash_table_create,
    .link_hash_table_free = _tarn_generic_link_hash_table_free,
};

// Copies test_vector during static initialisation, so it must stay below that definition in the
// same file.
const tarn_target_vector underscore_vector = [] {
  tarn_target_vector v = test_vector;
  v.name = "callback-test-underscore";
  v.symbol_leading_char = '_';
  return v;
}();

void callbacks_fixture::SetUp() {
  knit_config = knit_settings{};
  knit_config.program_name = "knit";
  link_info = tarn_link_info{};
  link_info.callbacks = &knit_link_callbacks;
  knit_lang_init();
  reset_link_callbacks();
  reset_cref_table();
  callback_hooks = {};
  constructor_sets = nullptr;
  constructor_sets_built = false;
  ctor_reloc_size = 4;
  output.file_name = "a.out";
  output.target = &test_vector;
  output.format = TARN_FORMAT_OBJECT;
  // The output descriptor already has its target at this point, before the hash table is created
  // from it.
  knit_config.output = &output;
  link_info.hash = _tarn_generic_link_hash_table_create(&output);
  ASSERT_NE(link_info.hash, nullptr);
}

void callbacks_fixture::TearDown() {
  _tarn_generic_link_hash_table_free(link_info.hash);
  link_info.hash = nullptr;
  reset_link_callbacks();
  reset_cref_table();
  // Nothing of this test's objects may outlive it in the linker's globals.
  callback_hooks = {};
  constructor_sets = nullptr;
  constructor_sets_built = false;
  list_init(&constructor_list);
  knit_config.output = nullptr;
  // Closing the memory stream can still update the buffer pointer, so the buffer is freed only
  // after this.
  if (knit_config.map_file != nullptr) fclose(knit_config.map_file);
  knit_config.map_file = nullptr;
  free(map_buffer_);
}

// The fixture owns all three parts. Each is allocated separately, so the returned pointer and the
// links between the parts stay valid as the containers grow.
tarn_descriptor *callbacks_fixture::object(const char *name, const tarn_target_vector *target) {
  auto &d = descriptors_.emplace_back(std::make_unique<tarn_descriptor>());
  auto &text = sections_.emplace_back(std::make_unique<tarn_section>());
  auto &c = contents_.emplace_back(std::make_unique<object_contents>());
  text->name = ".text";
  text->owner = d.get();
  d->file_name = name;
  d->target = target;
  d->format = TARN_FORMAT_OBJECT;
  d->sections = text.get();
  d->private_data = c.get();
  return d.get();
}

tarn_link_hash_entry *callbacks_fixture::entry(const char *name) {
  return tarn_link_hash_lookup(link_info.hash, name, true, true, false);
}

void callbacks_fixture::start_map() {
  knit_config.map_file = open_memstream(&map_buffer_, &map_size_);
}

std::string callbacks_fixture::map_text() {
  // A memory stream brings its buffer and size up to date only on a flush or close, so this must
  // precede the read. start_map has to have been called first.
  fflush(knit_config.map_file);
  return std::string(map_buffer_, map_size_);
}

}  // namespace callbacks_test
