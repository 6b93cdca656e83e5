/*
 * Walks the statement tree after layout and writes it as text, with addresses and sizes beside the
 * placed pieces. print_map lists the memory regions, then gives the root list to print_statements;
 * print_statement picks a printer by kind, and printers of statements with children call
 * print_statements again. The printers share print_dot: those for placed pieces leave it at the
 * end address and print_assignment evaluates with it, so statements must be printed in list order.
 * Text goes out through map_msg or direct_stream, which choose the same stream and so can be mixed
 * within a line.
 */
#include "knit/knitmap.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "knit/knit.h"
#include "knit/knitctor.h"
#include "knit/knitexp.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/archures.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "util/intl.h"

namespace {

// Assignments to "." show their values only if the printer follows the
// location counter the way the link moved it.
uint32_t print_dot;

FILE *direct_stream() { return knit_config.map_file != nullptr ? knit_config.map_file : stdout; }

// Callers divide by this, so a missing output or a reported zero counts as one octet per byte.
unsigned octets_per_byte() {
  unsigned octets = knit_config.output != nullptr ? tarn_octets_per_unit(knit_config.output) : 1;
  return octets != 0 ? octets : 1;
}

// Writes nothing when the column is already at or past the target.
void pad_to(size_t column, size_t target) {
  for (; column < target; ++column) map_space();
}

void print_blanks(int count) {
  for (int i = 0; i < count; ++i) map_space();
}

// Letters in the order the attributes are listed, not in bit order.
struct region_letter {
  uint32_t bit;
  char letter;
};
constexpr region_letter region_letters[] = {
  {REGION_ALLOC,    'a'},
  {REGION_CODE,     'x'},
  {REGION_READONLY, 'r'},
  {REGION_DATA,     'w'},
  {REGION_LOAD,     'l'},
};

// Bits without a row in the table are skipped; REGION_CODE with REGION_ALLOC prints "ax" whichever
// bit is higher.
void print_region_letters(uint32_t bits) {
  for (const region_letter &row : region_letters)
    if ((bits & row.bit) != 0) {
      // map_msg has no directive for a single character, so the letter travels as a one-letter
      // string.
      const char text[2] = {row.letter, '\0'};
      map_msg("%s", text);
    }
}

void print_memory_region(memory_region *region) {
  FILE *stream = direct_stream();
  fprintf(stream, "%-16s ", region->name);
  // The origin is eight digits wide, so pad_to adds eight blanks and the length starts in column
  // 36, under the heading that print_map writes with widths 16 and 18.
  char digits[16];
  snprintf(digits, sizeof digits, "%08" PRIx32, region->origin);
  map_msg("0x%s ", digits);
  pad_to(strlen(digits), 16);
  map_msg("0x%V", region->length);
  if (region->flags != 0 || region->not_flags != 0) {
    // The length takes 10 of its 18 columns; these 8 blanks and the one before the letters or the
    // "!" reach the attributes column.
    print_blanks(8);
    if (region->flags != 0) {
      map_space();
      print_region_letters(region->flags);
    }
    if (region->not_flags != 0) {
      map_msg(" !");
      print_region_letters(region->not_flags);
    }
  }
  map_newline();
}

void print_output_section(output_section_statement *statement) {
  // This entry holds what stands outside real output sections, so its children are printed without
  // a heading, and print_dot is left alone.
  if (statement == abs_output_section) {
    print_statements(&statement->children, statement);
    return;
  }
  map_msg("\n%s", statement->name);
  tarn_section *section = statement->section;
  if (section != nullptr) {
    // Set before the children are printed, so that assignments inside the section start from its
    // address.
    print_dot = section->vma;
    size_t column = strlen(statement->name);
    // Addresses start in column 16. A name such as ".text" gets 11 blanks after it, while one of
    // 15 or more characters has the line to itself and the address goes on the next.
    if (column > 14) {
      map_newline();
      column = 0;
    }
    pad_to(column, 16);
    map_msg("0x%V %W", section->vma, section->raw_size);
    if (statement->load_base != nullptr)
      map_msg(" load address 0x%V",
              lexp_get_abs_int(statement->load_base, 0, "load base", PHASE_FINAL));
  }
  map_newline();
  print_statements(&statement->children, statement);
}

void print_assignment(assignment_statement *statement, output_section_statement *output) {
  print_blanks(16);
  lexp_node *tree = statement->expression;
  // The right-hand side is evaluated again here, with print_dot as the location counter, because a
  // script may assign to "." many times and each line needs the value at its own place.
  lexp_result result = lexp_fold(tree->assign.source, output, PHASE_FINAL, print_dot, nullptr);
  if (result.valid) {
    uint32_t value = result.value;
    // A result with a section is relative to it, so 0x10 in a section at 0x1000 is shown as
    // 0x1010.
    if (result.section != nullptr && result.section->section != nullptr)
      value += result.section->section->vma;
    map_msg("0x%V", value);
    if (strcmp(tree->assign.destination, ".") == 0) print_dot = value;
  } else {
    // Ten characters, as wide as "0x" and eight digits, so the expression stays in its column.
    // print_dot keeps its old value.
    map_msg("*undef*   ");
  }
  print_blanks(16);
  lexp_print(tree);
  map_newline();
}

// Rebuilds the script's own notation, such as " *(.text SORT(.data))", then prints the input
// sections the rule collected. A null file or section name means that anything matches and is
// shown as "*".
void print_wild(wild_statement *statement, output_section_statement *output) {
  map_space();
  if (statement->filenames_sorted) map_msg("SORT(");
  map_msg("%s", statement->filename != nullptr ? statement->filename : "*");
  if (statement->filenames_sorted) map_msg(")");
  map_msg("(");
  for (section_pattern *p = statement->section_list; p != nullptr; p = p->next) {
    if (p->sorted) map_msg("SORT(");
    if (p->exclude_files != nullptr) {
      map_msg("EXCLUDE_FILE(%s", p->exclude_files->name);
      for (name_list *n = p->exclude_files->next; n != nullptr; n = n->next)
        map_msg(" %s", n->name);
      map_msg(") ");
    }
    map_msg("%s", p->name != nullptr ? p->name : "*");
    if (p->sorted) map_msg(")");
    if (p->next != nullptr) map_space();
  }
  map_msg(")");
  map_newline();
  print_statements(&statement->children, output);
}

// The defined symbols of each input section, in the order of a walk over
// the link table: gathered in one walk for the whole map.
using section_symbols =
    std::unordered_map<const tarn_section *, std::vector<tarn_link_hash_entry *>>;

// Points into the living map_symbols_scope, and is null when there is none.
const section_symbols *map_symbols;

bool gather_one_symbol(tarn_link_hash_entry *entry, void *data) {
  // The kind is tested first because u.defined is only read for these two kinds; entries of other
  // kinds have no place in a section's list.
  if (entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK)
    (*static_cast<section_symbols *>(data))[entry->u.defined.section].push_back(entry);
  return true;
}

// Keeps the gathered symbols for the printing of one map; without one,
// each input section gathers them again.
class map_symbols_scope {
 public:
  // The walk happens here, so symbols defined later in the scope's life are not listed. Without a
  // link table the map stays empty.
  map_symbols_scope() : saved_(map_symbols) {
    if (link_info.hash != nullptr)
      tarn_link_hash_walk(link_info.hash, gather_one_symbol, &symbols_);
    map_symbols = &symbols_;
  }
  // Putting the old pointer back lets scopes nest, and it happens before symbols_ is destroyed, so
  // map_symbols does not dangle.
  ~map_symbols_scope() { map_symbols = saved_; }
  // map_symbols holds the address of this object's own member, which a copy would not share.
  map_symbols_scope(const map_symbols_scope &) = delete;
  map_symbols_scope &operator=(const map_symbols_scope &) = delete;

 private:
  const section_symbols *saved_;
  section_symbols symbols_;
};

// Symbol values are offsets within the input section, so base must be that section's final
// address: base 0x1000 and value 0x24 give 0x1024.
void print_section_symbols(const tarn_section *section, uint32_t base) {
  if (link_info.hash == nullptr) return;
  section_symbols gathered;
  if (map_symbols == nullptr) tarn_link_hash_walk(link_info.hash, gather_one_symbol, &gathered);
  const section_symbols &symbols = map_symbols != nullptr ? *map_symbols : gathered;
  auto found = symbols.find(section);
  if (found == symbols.end()) return;
  for (tarn_link_hash_entry *entry : found->second) {
    print_blanks(16);
    map_msg("0x%V   ", base + entry->u.defined.value);
    map_msg("             %T\n", tarn_link_entry_name(entry));
  }
}

void print_input_section(input_section_statement *statement) {
  tarn_section *section = statement->section;
  // A nonzero cooked_size is the size after relaxing and takes precedence. When both sizes are
  // zero the section is left out along with its symbols, and print_dot does not move.
  uint32_t size = section->cooked_size != 0 ? section->cooked_size : section->raw_size;
  if (size == 0) return;
  map_space();
  map_msg("%s", section->name);
  // The extra one counts the blank written before the name, so names of 14 or more characters
  // wrap.
  size_t column = strlen(section->name) + 1;
  if (column > 14) {
    map_newline();
    column = 0;
  }
  pad_to(column, 16);
  // The offset is relative to the output section; without one it is printed as it stands.
  uint32_t address = section->output_offset;
  if (section->output_section != nullptr) address += section->output_section->vma;
  unsigned octets = octets_per_byte();
  // Sizes are kept in octets and addresses in bytes of the target, so 8 octets at 2 per byte take
  // up 4 addresses.
  map_msg("0x%V %W %B\n", address, size / octets, section->owner);
  if (section->cooked_size != 0 && section->cooked_size != section->raw_size) {
    // Column 27 is where the size above begins: 16 for the name, 10 for the address and one blank.
    print_blanks(27);
    map_msg(_("%W (size before relaxing)\n"), section->raw_size);
  }
  print_section_symbols(section, address);
  print_dot = address + size / octets;
}

// Uses the stream directly because map_msg has no two-digit hex directive. Bytes 0x0f and 0xa0
// come out as "0fa0".
void print_fill(fill_statement *statement) {
  FILE *stream = direct_stream();
  fputs(" FILL mask 0x", stream);
  for (size_t i = 0; i < statement->fill->size; ++i)
    fprintf(stream, "%02x", statement->fill->data[i]);
  fputc('\n', stream);
}

// Ties a script keyword's token to its spelling and its size in octets. The size is a uint32_t
// because it is passed to %W, which reads exactly that type.
struct data_keyword {
  int type;
  const char *name;
  uint32_t size;
};
constexpr data_keyword data_keywords[] = {
  {QUAD,  "QUAD",  8},
  {SQUAD, "SQUAD", 8},
  {LONG,  "LONG",  4},
  {SHORT, "SHORT", 2},
  {BYTE,  "BYTE",  1},
};

void print_data(data_statement *statement) {
  const data_keyword *keyword = nullptr;
  for (const data_keyword &row : data_keywords)
    if (row.type == statement->type) keyword = &row;
  // A type outside the table has no size to print or to move print_dot by, so the run ends here.
  if (keyword == nullptr) knit_abort(__FILE_NAME__, __LINE__, "print_data_statement");
  print_blanks(16);
  uint32_t address = statement->output_offset;
  if (statement->output_section != nullptr) address += statement->output_section->vma;
  map_msg("0x%V %W %s 0x%v", address, keyword->size, keyword->name, statement->value);
  // A plain constant has already been shown as the value; anything else is added in its source
  // form.
  if (statement->expression->node_class != NODE_VALUE) {
    map_space();
    lexp_print(statement->expression);
  }
  map_newline();
  print_dot = address + keyword->size / octets_per_byte();
}

void print_reloc(reloc_statement *statement) {
  print_blanks(16);
  uint32_t address = statement->output_offset;
  if (statement->output_section != nullptr) address += statement->output_section->vma;
  uint32_t size = tarn_get_reloc_size(statement->howto);
  map_msg("0x%V %W RELOC %s ", address, size, statement->howto->name);
  // A relocation without a symbol name is against a section, whose name is shown instead.
  map_msg("%s+", statement->name != nullptr ? statement->name : statement->section->name);
  lexp_print(statement->addend_expression);
  map_newline();
  print_dot = address + size / octets_per_byte();
}

void print_padding(padding_statement *statement) {
  FILE *stream = direct_stream();
  fputs(" *fill*", stream);
  // Seven characters of " *fill*" and these nine blanks reach column 16, where the address
  // belongs.
  fputs("         ", stream);
  uint32_t address = statement->output_offset;
  if (statement->output_section != nullptr) address += statement->output_section->vma;
  map_msg("0x%V %W ", address, statement->size);
  if (statement->fill != nullptr)
    for (size_t i = 0; i < statement->fill->size; ++i)
      fprintf(stream, "%02x", statement->fill->data[i]);
  fputc('\n', stream);
  print_dot = address + statement->size / octets_per_byte();
}

void print_output_statement(output_statement *statement) {
  map_msg("OUTPUT(%s", statement->name);
  if (knit_config.output_target != nullptr) map_msg(" %s", knit_config.output_target);
  map_msg(")\n");
}

void print_group(group_statement *statement, output_section_statement *output) {
  fputs("START GROUP\n", direct_stream());
  print_statements(&statement->children, output);
  fputs("END GROUP\n", direct_stream());
}

// The constructors sit in one global list and are printed at the place of the CONSTRUCTORS
// statement. An empty list leaves no line at all.
void print_constructors(output_section_statement *output) {
  if (constructor_list.head == nullptr) return;
  map_msg(knit_config.constructors_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
  print_statements(&constructor_list, output);
}

// The cast checks nothing, so it may be used only after the statement's kind has been matched to
// T.
template <typename T>
T *as(statement_header *statement) {
  return reinterpret_cast<T *>(statement);
}

}  // namespace

void print_map() {
  // Must outlive the print_statements call below, or each input section would walk the whole link
  // table again.
  map_symbols_scope symbols;
  map_msg(_("\nMemory Configuration\n\n"));
  // Goes to the stream directly because map_msg understands no field widths.
  fprintf(direct_stream(), "%-16s %-18s %-18s %s\n", _("Name"), _("Origin"), _("Length"),
          _("Attributes"));
  for (memory_region *region = memory_region_list; region != nullptr; region = region->next)
    print_memory_region(region);
  fputs(_("\nLinker script and memory map\n\n"), direct_stream());
  print_statements(&statement_root, abs_output_section);
}

void print_statements(statement_list *list, output_section_statement *output_statement) {
  for (statement_header *s = list->head; s != nullptr; s = s->next)
    print_statement(s, output_statement);
}

// The output section passed in is the enclosing one. It is handed on to nested lists and to
// assignments, which are evaluated in its context; a nested output section replaces it with
// itself.
void print_statement(statement_header *statement, output_section_statement *output_statement) {
  switch (statement->kind) {
    case STATEMENT_OUTPUT_SECTION:
      print_output_section(as<output_section_statement>(statement));
      break;
    case STATEMENT_ASSIGNMENT:
      print_assignment(as<assignment_statement>(statement), output_statement);
      break;
    case STATEMENT_INPUT_FILE: {
      auto *file = as<input_statement>(statement);
      if (file->filename != nullptr) fprintf(direct_stream(), "LOAD %s\n", file->filename);
      break;
    }
    case STATEMENT_ADDRESS: {
      auto *address = as<address_statement>(statement);
      map_msg(_("Address of section %s set to "), address->section_name);
      lexp_print(address->address);
      map_newline();
      break;
    }
    case STATEMENT_WILD:
      print_wild(as<wild_statement>(statement), output_statement);
      break;
    case STATEMENT_INPUT_SECTION:
      print_input_section(as<input_section_statement>(statement));
      break;
    case STATEMENT_OBJECT_SYMBOLS:
      map_msg(" CREATE_OBJECT_SYMBOLS\n");
      break;
    case STATEMENT_FILL:
      print_fill(as<fill_statement>(statement));
      break;
    case STATEMENT_DATA:
      print_data(as<data_statement>(statement));
      break;
    case STATEMENT_RELOC:
      print_reloc(as<reloc_statement>(statement));
      break;
    case STATEMENT_TARGET:
      fprintf(direct_stream(), "TARGET(%s)\n", as<target_statement>(statement)->target);
      break;
    case STATEMENT_OUTPUT:
      print_output_statement(as<struct output_statement>(statement));
      break;
    case STATEMENT_PADDING:
      print_padding(as<padding_statement>(statement));
      break;
    case STATEMENT_GROUP:
      print_group(as<group_statement>(statement), output_statement);
      break;
    case STATEMENT_CONSTRUCTORS:
      print_constructors(output_statement);
      break;
    case STATEMENT_INVALID:
      KNIT_INTERNAL_ERROR();
    default:
      // The unknown kind is written before the internal error ends the run, as that error reports
      // only a source position.
      fprintf(direct_stream(), _("Fail with %d\n"), static_cast<int>(statement->kind));
      KNIT_INTERNAL_ERROR();
  }
}

void debug_print_statements(statement_list *list, int count) {
  FILE *saved = knit_config.map_file;
  // Both map_msg and direct_stream look at map_file on each call, so this one change redirects all
  // the printers; it is undone at the end.
  knit_config.map_file = stderr;
  map_symbols_scope symbols;
  if (count < 0) {
    print_statements(list, abs_output_section);
  } else {
    statement_header *s = list->head;
    // A count larger than the list stops at its end, and a count of 0 prints nothing.
    for (int i = 0; i < count && s != nullptr; ++i, s = s->next)
      print_statement(s, abs_output_section);
  }
  knit_config.map_file = saved;
}
