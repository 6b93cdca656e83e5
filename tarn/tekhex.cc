// Tektronix extended hex. Contents live in 8 KB chunks indexed by address
// both when reading and when writing, so a section is transferred by its
// addresses and not by file positions; symbol records carry the section
// ranges and the symbols. The whole file is written when the descriptor
// closes. Chunks are made only for addresses that hold bytes, so that a
// section range of gigabytes with a few bytes in it costs a few chunks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tarn/archive.h"
#include "tarn/targets.h"
#include "tarn/text-input.h"
#include "tarn/text-output.h"
#include "tarn/linker.h"
#include "util/char-class.h"

namespace {

constexpr uint32_t CHUNK_SIZE = 8192;
constexpr uint32_t CHUNK_MASK = CHUNK_SIZE - 1;
constexpr uint32_t BLOCK_SIZE = 32;  // data bytes per record written

struct tarn_tekhex_chunk {
  uint8_t data[CHUNK_SIZE];
  uint8_t set[CHUNK_SIZE];
  uint32_t base;  // a multiple of the chunk size
  tarn_tekhex_chunk *next;
};

struct tarn_tekhex_symbol {
  tarn_symbol symbol;
  tarn_tekhex_symbol *previous;
};

struct tarn_tekhex_data {
  tarn_tekhex_symbol *symbols;  // newest first
  tarn_tekhex_chunk *chunks;    // newest first
  // The chunks again, hashed by base address (open addressing, at most half
  // full), so that finding one costs the same however many there are.
  tarn_tekhex_chunk **index;
  uint32_t index_size;  // a power of two, or 0 before the first chunk
  uint32_t chunk_count;
};

// The checksum adds these values of the record's characters.
constexpr std::array<unsigned char, 256> tarn_tekhex_digit_value = [] {
  std::array<unsigned char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c - 'A' + 10);
  table['$'] = 36;
  table['%'] = 37;
  table['.'] = 38;
  table['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 'a' + 40);
  return table;
}();

// Digits of the symbol entries: '1' is a section range, the rest symbols.
bool is_global_symbol_digit(char c) { return c == '0' || c == '2' || c == '3' || c == '4'; }
bool is_local_symbol_digit(char c) { return c == '6' || c == '7' || c == '8'; }

bool is_hex(int c) { return c >= 0 && hex_value(c) != not_a_hex_digit; }

tarn_tekhex_data *tekhex_data_of(const tarn_descriptor *d) {
  return static_cast<tarn_tekhex_data *>(d->private_data);
}

bool make_tekhex_data(tarn_descriptor *d) {
  d->private_data = tarn_pool_zalloc(d, sizeof(tarn_tekhex_data));
  return d->private_data != nullptr;
}

tarn_tekhex_chunk **index_slot(const tarn_tekhex_data *data, uint32_t base) {
  uint32_t mask = data->index_size - 1;
  for (uint32_t i = (base / CHUNK_SIZE * 2654435761u) & mask;; i = (i + 1) & mask)
    if (!data->index[i] || data->index[i]->base == base) return &data->index[i];
}

// A table twice the size, filled again from the list; the old one stays in
// the pool, which the sizes' doubling keeps to less than the new one.
void grow_index(tarn_descriptor *d, tarn_tekhex_data *data) {
  uint32_t size = data->index_size ? data->index_size * 2 : 64;
  data->index =
      static_cast<tarn_tekhex_chunk **>(tarn_pool_zalloc(d, size * sizeof(tarn_tekhex_chunk *)));
  if (!data->index) TARN_FATAL();
  data->index_size = size;
  for (tarn_tekhex_chunk *chunk = data->chunks; chunk; chunk = chunk->next)
    *index_slot(data, chunk->base) = chunk;
}

tarn_tekhex_chunk *find_chunk(tarn_descriptor *d, uint32_t address, bool create) {
  tarn_tekhex_data *data = tekhex_data_of(d);
  uint32_t base = address & ~CHUNK_MASK;
  if (data->index_size != 0) {
    if (tarn_tekhex_chunk *found = *index_slot(data, base)) return found;
  }
  if (!create) return nullptr;
  if (2 * (data->chunk_count + 1) > data->index_size) grow_index(d, data);
  auto *chunk = static_cast<tarn_tekhex_chunk *>(tarn_pool_zalloc(d, sizeof(tarn_tekhex_chunk)));
  if (!chunk) TARN_FATAL();
  chunk->base = base;
  chunk->next = data->chunks;
  data->chunks = chunk;
  ++data->chunk_count;
  *index_slot(data, base) = chunk;
  return chunk;
}

// Calls visit(base, at, done, length) for each piece of the count bytes
// from address that lies in one chunk: the chunk's base, the piece's offset
// in the chunk and in the run, and its length. Addresses wrap at 4 GiB.
template <typename Visit>
void for_each_piece(uint32_t address, uint32_t count, Visit visit) {
  for (uint32_t done = 0; done < count;) {
    uint32_t here = address + done;
    uint32_t at = here & CHUNK_MASK;
    uint32_t length = std::min(CHUNK_SIZE - at, count - done);
    visit(here & ~CHUNK_MASK, at, done, length);
    done += length;
  }
}

// ---------------------------------------------------------------------------
// Reading records.

// A payload being decoded. A field that the payload does not hold whole
// ends the record: nothing after it is trusted.
class payload_cursor {
 public:
  explicit payload_cursor(const char *text) : p_(text) {}

  bool at_end() const { return *p_ == 0; }
  char peek() const { return *p_; }
  void advance() { ++p_; }

  bool number(uint32_t *value) {
    unsigned digits;
    if (!length_digit(&digits)) return false;
    uint32_t result = 0;
    for (unsigned i = 0; i < digits; ++i, ++p_) {
      if (!is_hex(static_cast<unsigned char>(*p_))) return false;
      result = result << 4 | hex_value(static_cast<unsigned char>(*p_));
    }
    *value = result;
    return true;
  }

  bool name(std::string *text) {
    unsigned length;
    if (!length_digit(&length)) return false;
    text->clear();
    for (unsigned i = 0; i < length; ++i, ++p_) {
      if (*p_ == 0) return false;
      text->push_back(*p_);
    }
    return true;
  }

  bool byte(uint8_t *value) {
    if (!is_hex(static_cast<unsigned char>(p_[0])) || !is_hex(static_cast<unsigned char>(p_[1])))
      return false;
    *value = uint8_t(hex_value(static_cast<unsigned char>(p_[0])) << 4 |
                     hex_value(static_cast<unsigned char>(p_[1])));
    p_ += 2;
    return true;
  }

 private:
  bool length_digit(unsigned *value) {
    if (!is_hex(static_cast<unsigned char>(*p_))) return false;
    *value = hex_value(static_cast<unsigned char>(*p_++));
    if (*value == 0) *value = 16;
    return true;
  }

  const char *p_;
};

const char *pool_copy(tarn_descriptor *d, const std::string &text) {
  auto *copy = static_cast<char *>(tarn_pool_alloc(d, text.size() + 1));
  if (!copy) TARN_FATAL();
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void data_record(tarn_descriptor *d, payload_cursor &in) {
  uint32_t address;
  if (!in.number(&address)) return;
  uint8_t bytes[128];  // a payload holds fewer than 128 bytes
  uint32_t count = 0;
  while (count < sizeof bytes && in.byte(&bytes[count])) ++count;
  for_each_piece(address, count, [&](uint32_t base, uint32_t at, uint32_t done, uint32_t length) {
    tarn_tekhex_chunk *chunk = find_chunk(d, base, true);
    memcpy(chunk->data + at, bytes + done, length);
    memset(chunk->set + at, 1, length);
  });
}

// False only for a record no file of the format can hold: a range that ends
// below its start would make a section of nearly 4 GiB out of a few bytes.
bool symbol_record(tarn_descriptor *d, payload_cursor &in) {
  std::string text;
  if (!in.name(&text)) return true;
  tarn_section *section = tarn_find_section(d, text.c_str());
  if (!section) section = tarn_make_section_or_standard(d, pool_copy(d, text));
  if (!section) TARN_FATAL();
  while (!in.at_end()) {
    char kind = in.peek();
    in.advance();
    if (kind == '1') {
      uint32_t start, end;
      if (!in.number(&start) || !in.number(&end)) return true;
      if (end < start) {
        tarn_record_error(TARN_ERR_WRONG_FORMAT);
        return false;
      }
      // The standard sections are shared by every descriptor.
      if (tarn_is_standard_section(section)) continue;
      section->vma = section->lma = start;
      section->raw_size = end - start;
      section->flags = TARN_SEC_HAS_CONTENTS | TARN_SEC_LOAD | TARN_SEC_ALLOC;
    } else if (is_global_symbol_digit(kind) || is_local_symbol_digit(kind)) {
      uint32_t value;
      if (!in.name(&text) || !in.number(&value)) return true;
      auto *symbol =
          static_cast<tarn_tekhex_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_tekhex_symbol)));
      if (!symbol) TARN_FATAL();
      symbol->symbol.owner = d;
      symbol->symbol.name = pool_copy(d, text);
      symbol->symbol.flags = is_global_symbol_digit(kind) ? TARN_SYM_GLOBAL : TARN_SYM_LOCAL;
      symbol->symbol.section = section;
      symbol->symbol.value = value - section->vma;
      tarn_tekhex_data *data = tekhex_data_of(d);
      symbol->previous = data->symbols;
      data->symbols = symbol;
      ++d->symbol_count;
      d->flags |= TARN_HAS_SYMBOLS;
    } else {
      return true;
    }
  }
  return true;
}

bool first_phase(tarn_descriptor *d, char type, const char *payload) {
  payload_cursor in(payload);
  if (type == '6')
    data_record(d, in);
  else if (type == '3')
    return symbol_record(d, in);
  return true;
}

// A record cut short (or with a length below its own header) is an error:
// while the format is still being guessed it only means "not this format",
// but for a descriptor whose target was named it is a truncated file.
bool truncated_record(tarn_descriptor *d, const tarn_text_input &in) {
  if (in.failed()) return false;
  tarn_record_error(d->target_defaulted ? TARN_ERR_WRONG_FORMAT : TARN_ERR_TRUNCATED);
  return false;
}

bool pass_over(tarn_descriptor *d) {
  tarn_text_input in(d);
  if (!in.seek(0)) return false;
  for (;;) {
    int c;
    while ((c = in.get()) != '%')
      if (c < 0) return !in.failed();
    char head[5];
    for (char &h : head) {
      int next = in.get();
      if (next < 0) return truncated_record(d, in);
      h = static_cast<char>(next);
    }
    if (!is_hex(static_cast<unsigned char>(head[0])) ||
        !is_hex(static_cast<unsigned char>(head[1])))
      return true;
    unsigned length = hex_value(static_cast<unsigned char>(head[0])) << 4 |
                      hex_value(static_cast<unsigned char>(head[1]));
    if (length < 5) return truncated_record(d, in);
    char payload[256];
    for (unsigned i = 0; i < length - 5; ++i) {
      int next = in.get();
      if (next < 0) return truncated_record(d, in);
      payload[i] = static_cast<char>(next);
    }
    payload[length - 5] = 0;
    if (!first_phase(d, head[2], payload)) return false;
  }
}

const tarn_target_vector *tarn_tekhex_probe(tarn_descriptor *d) {
  unsigned char first[4];
  if (!tarn_read_probe_bytes(d, first, sizeof first)) return nullptr;
  if (first[0] != '%' || !is_hex(first[1]) || !is_hex(first[2]) || !is_hex(first[3])) {
    tarn_record_error(TARN_ERR_WRONG_FORMAT);
    return nullptr;
  }
  tarn_probe_guard guard;
  if (!guard.begin(d)) return nullptr;
  int symbol_count = d->symbol_count;
  if (!make_tekhex_data(d)) return nullptr;
  if (!pass_over(d)) {
    d->symbol_count = symbol_count;
    return nullptr;
  }
  guard.keep();
  return d->target;
}

bool tarn_tekhex_declare(tarn_descriptor *d) { return make_tekhex_data(d); }

// ---------------------------------------------------------------------------
// Section contents.

// The chunks are indexed by address: a section's bytes lie at its address
// plus their offset. Sections without an address range (neither loaded nor
// allocated) hold no bytes.
bool has_addresses(const tarn_section *section) {
  return (section->flags & (TARN_SEC_LOAD | TARN_SEC_ALLOC)) != 0;
}

bool tarn_tekhex_read_contents(tarn_descriptor *d, tarn_section *section, void *buffer,
                               uint32_t offset, uint32_t count) {
  if (!has_addresses(section)) return false;
  auto *out = static_cast<uint8_t *>(buffer);
  for_each_piece(section->vma + offset, count,
                 [&](uint32_t base, uint32_t at, uint32_t done, uint32_t length) {
                   const tarn_tekhex_chunk *chunk = find_chunk(d, base, false);
                   if (!chunk) {
                     memset(out + done, 0, length);
                     return;
                   }
                   for (uint32_t i = 0; i < length; ++i)
                     out[done + i] = chunk->set[at + i] ? chunk->data[at + i] : 0;
                 });
  return true;
}

// count is at most a chunk's size.
bool all_zero(const uint8_t *bytes, uint32_t count) {
  static const uint8_t zeros[CHUNK_SIZE] = {};
  return memcmp(bytes, zeros, count) == 0;
}

// The bytes of a section without addresses are dropped, as the other text
// formats drop them, so that copying an object whose comment or debugging
// sections have contents does not fail.
bool tarn_tekhex_store_contents(tarn_descriptor *d, tarn_section *section, const void *buffer,
                                uint32_t offset, uint32_t count) {
  if (!has_addresses(section)) return true;
  if (!tarn_text_addresses_fit(d, section, section->vma, offset, count)) return false;
  // Zero bytes are not written: where no chunk holds bytes yet, they need
  // none.
  auto *in = static_cast<const uint8_t *>(buffer);
  for_each_piece(section->vma + offset, count,
                 [&](uint32_t base, uint32_t at, uint32_t done, uint32_t length) {
                   tarn_tekhex_chunk *chunk = find_chunk(d, base, false);
                   if (!chunk && all_zero(in + done, length)) return;
                   if (!chunk) chunk = find_chunk(d, base, true);
                   for (uint32_t i = 0; i < length; ++i) {
                     chunk->data[at + i] = in[done + i];
                     chunk->set[at + i] = in[done + i] != 0;
                   }
                 });
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

constexpr char upper_digits[] = "0123456789ABCDEF";

void put_number(std::string &payload, uint32_t value) {
  char digits[9];
  int count = 0;
  do {
    digits[count++] = upper_digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  payload.push_back(upper_digits[count & 0xf]);
  while (count > 0) payload.push_back(digits[--count]);
}

void put_name(std::string &payload, const char *name) {
  size_t length = name ? strlen(name) : 0;
  if (length == 0) {
    payload += "1$";
    return;
  }
  if (length > 16) length = 16;
  payload.push_back(upper_digits[length & 0xf]);
  payload.append(name, length);
}

bool out(tarn_descriptor *d, char type, const std::string &payload) {
  unsigned length = unsigned(payload.size()) + 5;
  char head[3] = {upper_digits[(length >> 4) & 0xf], upper_digits[length & 0xf], type};
  unsigned sum = 0;
  for (char c : head) sum += tarn_tekhex_digit_value[static_cast<unsigned char>(c)];
  for (char c : payload) sum += tarn_tekhex_digit_value[static_cast<unsigned char>(c)];
  std::string record = "%";
  record.append(head, 3);
  record.push_back(upper_digits[(sum >> 4) & 0xf]);
  record.push_back(upper_digits[sum & 0xf]);
  record += payload;
  record.push_back('\n');
  if (tarn_io_write(record.data(), record.size(), d) != record.size()) TARN_FATAL();
  return true;
}

// Type digits of the symbol classes the format knows.
struct class_digit {
  char letter;
  char digit;
};
constexpr class_digit class_digits[] = {
    {'A', '2'}, {'a', '6'}, {'T', '3'}, {'t', '7'}, {'D', '4'},
    {'B', '4'}, {'O', '4'}, {'d', '8'}, {'b', '8'}, {'o', '8'},
};

bool is_undefined_weak_letter(char letter) { return letter == 'v' || letter == 'w'; }

// The type digit of a symbol's class letter; 0 for letters that cannot be
// written and -1 for letters that are skipped. Undefined and common symbols
// have no address to write; an undefined weak one resolves to 0 and is
// written as an absolute 0, as the other text formats write it. Other
// classes the format has no digit for are written as plain global ('0') or
// local data ('8') symbols, which the reader understands.
int symbol_type_digit(char letter) {
  if (letter == '?') return -1;
  if (is_undefined_weak_letter(letter)) return '2';
  for (const class_digit &row : class_digits)
    if (row.letter == letter) return row.digit;
  if (letter == 'C' || letter == 'U' || letter == 'I') return 0;
  return letter >= 'a' && letter <= 'z' ? '8' : '0';
}

// Refuses a symbol the format has no digit for, naming it and its kind.
bool refuse_symbol(tarn_descriptor *d, const tarn_symbol *symbol, char letter) {
  const char *message =
      letter == 'C'   ? dgettext("tarn", "%s: common symbol `%s' has no address, which %s cannot hold")
      : letter == 'I' ? dgettext("tarn", "%s: indirect symbol `%s' has no address, which %s cannot hold")
                      : dgettext("tarn", "%s: undefined symbol `%s' has no address, which %s cannot hold");
  tarn_current_error_handler()(message, tarn_file_display_name(d), symbol->name, d->target->name);
  tarn_record_error(TARN_ERR_WRONG_FORMAT);
  return false;
}

// Whether the walk that gives a loaded section its chunks reaches the chunk
// at base: it starts at the chunk of the section's address and steps by one
// byte less than a chunk while below the section's end, so it may skip the
// chunk of the last bytes.
bool walk_reaches(const tarn_section *s, uint32_t base) {
  uint64_t first = s->vma & ~CHUNK_MASK;
  uint64_t end = uint64_t(s->vma) + tarn_section_size(s);
  if (base < first || base >= end) return false;
  uint64_t steps = (base - first + CHUNK_SIZE - 2) / (CHUNK_SIZE - 1);
  return first + steps * (CHUNK_SIZE - 1) < end;
}

// The chunks in the order they are written. Files have them in the order of
// a list, newest first, that got a chunk for every loaded section's walk
// (section by section, from low addresses up) before the first byte was
// stored, and then the chunks of bytes stored outside those walks. Chunks
// are now made only for stored bytes, and this rebuilds that order for
// them: each chunk is ranked by the first section whose walk reaches it.
std::vector<const tarn_tekhex_chunk *> chunks_in_file_order(const tarn_descriptor *d) {
  const tarn_tekhex_data *data = tekhex_data_of(d);
  std::vector<const tarn_tekhex_chunk *> newest_first;
  for (const tarn_tekhex_chunk *chunk = data->chunks; chunk; chunk = chunk->next)
    newest_first.push_back(chunk);
  std::vector<const tarn_tekhex_chunk *> by_base = newest_first;
  std::sort(by_base.begin(), by_base.end(),
            [](const tarn_tekhex_chunk *a, const tarn_tekhex_chunk *b) { return a->base < b->base; });
  // next[i]: the first chunk from i on (by base) that no section has taken,
  // so that overlapping sections do not walk the same chunks again.
  std::vector<size_t> next(by_base.size() + 1);
  for (size_t i = 0; i < next.size(); ++i) next[i] = i;
  auto untaken = [&](size_t i) {
    size_t root = i;
    while (next[root] != root) root = next[root];
    while (next[i] != root) i = std::exchange(next[i], root);
    return root;
  };
  std::vector<const tarn_tekhex_chunk *> walked;
  for (const tarn_section *s = d->sections; s; s = s->next) {
    if (!(s->flags & TARN_SEC_LOAD)) continue;
    auto from = std::lower_bound(by_base.begin(), by_base.end(), s->vma & ~CHUNK_MASK,
                                 [](const tarn_tekhex_chunk *c, uint32_t b) { return c->base < b; });
    for (size_t i = untaken(size_t(from - by_base.begin())); i < by_base.size();
         i = untaken(i + 1)) {
      if (by_base[i]->base >= uint64_t(s->vma) + tarn_section_size(s)) break;
      if (!walk_reaches(s, by_base[i]->base)) continue;
      walked.push_back(by_base[i]);
      next[i] = i + 1;
    }
  }
  std::vector<const tarn_tekhex_chunk *> order;
  std::vector<const tarn_tekhex_chunk *> walked_sorted = walked;
  std::sort(walked_sorted.begin(), walked_sorted.end());
  for (const tarn_tekhex_chunk *chunk : newest_first)
    if (!std::binary_search(walked_sorted.begin(), walked_sorted.end(), chunk))
      order.push_back(chunk);
  order.insert(order.end(), walked.rbegin(), walked.rend());
  return order;
}

bool tekhex_write_object_contents(tarn_descriptor *d) {
  for (const tarn_tekhex_chunk *chunk : chunks_in_file_order(d)) {
    for (uint32_t block = 0; block < CHUNK_SIZE; block += BLOCK_SIZE) {
      bool any = false;
      for (uint32_t i = 0; i < BLOCK_SIZE && !any; ++i) any = chunk->set[block + i] != 0;
      if (!any) continue;
      std::string payload;
      put_number(payload, chunk->base + block);
      for (uint32_t i = 0; i < BLOCK_SIZE; ++i) {
        payload.push_back(upper_digits[chunk->data[block + i] >> 4]);
        payload.push_back(upper_digits[chunk->data[block + i] & 0xf]);
      }
      out(d, '6', payload);
    }
  }
  // A section whose bytes were dropped gets no range either: read back, the
  // range would make a loaded section of zeros.
  for (const tarn_section *s = d->sections; s; s = s->next) {
    if (!has_addresses(s)) continue;
    std::string payload;
    put_name(payload, s->name);
    payload.push_back('1');
    put_number(payload, s->vma);
    put_number(payload, s->vma + tarn_section_size(s));
    out(d, '3', payload);
  }
  for (int i = 0; i < d->symbol_count && d->symbols; ++i) {
    const tarn_symbol *symbol = d->symbols[i];
    if (!symbol) continue;
    char letter = tarn_symbol_type_letter(symbol);
    int digit = symbol_type_digit(letter);
    if (digit < 0) continue;
    if (digit == 0) return refuse_symbol(d, symbol, letter);
    std::string payload;
    if (is_undefined_weak_letter(letter)) {
      put_name(payload, tarn_absolute_section.name);
      payload.push_back(static_cast<char>(digit));
      put_name(payload, symbol->name);
      put_number(payload, 0);
      out(d, '3', payload);
      continue;
    }
    // After a link (or a copy) a symbol still belongs to its input section:
    // it is written in the output section that section went to, at the
    // output section's address plus the input's offset in it.
    const tarn_section *section = symbol->section;
    const tarn_section *output = section->output_section ? section->output_section : section;
    put_name(payload, output->name);
    payload.push_back(static_cast<char>(digit));
    put_name(payload, symbol->name);
    put_number(payload, symbol->value + output->vma + section->output_offset);
    out(d, '3', payload);
  }
  static const char terminator[] = "%0781010\n";
  if (tarn_io_write(terminator, sizeof terminator - 1, d) != sizeof terminator - 1) TARN_FATAL();
  return true;
}

// ---------------------------------------------------------------------------
// Symbols.

tarn_symbol *tarn_tekhex_make_symbol(tarn_descriptor *d) {
  auto *symbol = static_cast<tarn_tekhex_symbol *>(tarn_pool_zalloc(d, sizeof(tarn_tekhex_symbol)));
  if (!symbol) return nullptr;
  symbol->symbol.owner = d;
  return &symbol->symbol;
}

long tarn_tekhex_symtab_upper_bound(tarn_descriptor *d) {
  return long(d->symbol_count + 1) * long(sizeof(tarn_symbol *));
}

long tarn_tekhex_symbol_array(tarn_descriptor *d, tarn_symbol **array) {
  tarn_tekhex_data *data = tekhex_data_of(d);
  std::vector<tarn_symbol *> newest_first;
  for (tarn_tekhex_symbol *s = data ? data->symbols : nullptr; s; s = s->previous)
    newest_first.push_back(&s->symbol);
  long count = long(newest_first.size());
  for (long i = 0; i < count; ++i) array[i] = newest_first[size_t(count - 1 - i)];
  array[count] = nullptr;
  return count;
}

void tarn_tekhex_show_symbol(tarn_descriptor *d, FILE *stream, tarn_symbol *symbol,
                             tarn_print_symbol_style style) {
  if (style == TARN_PRINT_SYMBOL_NAME) {
    fprintf(stream, "%s", symbol->name);
  } else if (style == TARN_PRINT_SYMBOL_ALL) {
    tarn_print_symbol_value_and_flags(d, stream, symbol);
    fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "", symbol->name);
  }
}

}  // namespace

extern const tarn_target_vector tarn_tekhex_vec = {
    .name = "tekhex",
    .flavour = TARN_FLAVOUR_TEKHEX,
    .byte_order = TARN_ENDIAN_UNKNOWN,
    .header_byte_order = TARN_ENDIAN_UNKNOWN,
    .object_flags = 0x1bf,
    .section_flags = 0x2e7,
    .probe_format = {_tarn_not_this_format, tarn_tekhex_probe, _tarn_not_this_format,
                     _tarn_not_this_format},
    .declare_format = {_tarn_invalid_false, tarn_tekhex_declare, tarn_archive_declare,
                       _tarn_invalid_false},
    .write_file_contents = {_tarn_invalid_false, tekhex_write_object_contents, tarn_archive_write,
                            _tarn_invalid_false},
    .get_section_contents = tarn_tekhex_read_contents,
    .stat_member = tarn_archive_member_stat,
    .symtab_upper_bound = tarn_tekhex_symtab_upper_bound,
    .canonicalize_symtab = tarn_tekhex_symbol_array,
    .make_empty_symbol = tarn_tekhex_make_symbol,
    .print_symbol = tarn_tekhex_show_symbol,
    .set_section_contents = tarn_tekhex_store_contents,
    TARN_GENERIC_LINK_SLOTS,
};
