/*
 * Turns the state of the lexer and parser into text that tests can compare. Parsing helpers choose
 * the input and its kind, then run the parser, which fills the global statement tree; dump_tree()
 * walks that tree and formats one statement a line. Expressions are formatted by the linker's own
 * printer, with its map file redirected into memory for the moment. Since the tree, settings and
 * lexer state are global, a test calls reset_link() first and the helpers cannot be used from
 * several threads at once.
 */
#include "knit_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "knit/knitfile.h"
#include "knit/knitgram.h"

namespace knit_test {

namespace {

// Codes below 256 are the characters themselves and are printed in quotes. Keywords and operators
// without a case here appear as their number, so the expected strings in the lexer tests depend on
// the grammar's token numbering.
std::string token_text(int token) {
  const script_token_value &v = script_token_value_of;
  switch (token) {
    case INT: {
      std::string text = "INT " + std::to_string(v.integer);
      // The digit string is added only where the lexer kept one: 0x100 can read "INT 256 big 100".
      if (v.big_number != nullptr) text += std::string(" big ") + v.big_number;
      return text;
    }
    case NAME: return std::string("NAME ") + v.text;
    case LNAME: return std::string("LNAME ") + v.text;
    case VERS_TAG: return std::string("VERS_TAG ") + v.text;
    case VERS_IDENTIFIER: return std::string("VERS_IDENTIFIER ") + v.text;
    case NEWLINE: return "NEWLINE";
    default:
      if (token < 256) return std::string("'") + static_cast<char>(token) + "'";
      return "token " + std::to_string(token);
  }
}

void dump_list(std::string &out, statement_header *first, int depth);

// Null names stand for "no restriction" and get a visible mark: *(.text) has no file name and
// prints as "wild <any> (.text)". An exclusion list is printed before the pattern it belongs to.
std::string wild_text(wild_statement *wild) {
  std::string text = "wild ";
  text += wild->filename != nullptr ? wild->filename : "<any>";
  if (wild->filenames_sorted) text += " sorted";
  if (wild->keep_sections) text += " keep";
  text += " (";
  for (section_pattern *p = wild->section_list; p != nullptr; p = p->next) {
    if (p != wild->section_list) text += " ";
    if (p->exclude_files != nullptr) {
      text += "EXCLUDE[";
      for (name_list *e = p->exclude_files; e != nullptr; e = e->next) {
        text += e->name;
        if (e->next != nullptr) text += " ";
      }
      text += "] ";
    }
    text += p->name != nullptr ? p->name : "<all>";
    if (p->sorted) text += " sorted";
  }
  return text + ")";
}

// The kind decides which statement type the header is cast to, so a wrong kind would read the
// wrong structure. Optional parts are printed only if they are set, which lets a test notice a
// part that should not be there.
std::string statement_text(statement_header *s) {
  switch (s->kind) {
    case STATEMENT_OUTPUT_SECTION: {
      auto *os = reinterpret_cast<output_section_statement *>(s);
      std::string text = std::string("section ") + os->name;
      if (os->address != nullptr) text += " addr " + print_expression(os->address);
      if (os->section_type != 0) text += " type " + std::to_string(os->section_type);
      if (os->load_base != nullptr) text += " at " + print_expression(os->load_base);
      if (os->region != nullptr) text += std::string(" region ") + os->region->name;
      if (os->load_region != nullptr) text += std::string(" load-region ") + os->load_region->name;
      for (phdr_name_list *p = os->phdrs; p != nullptr; p = p->next) text += std::string(" :") + p->name;
      if (os->fill != nullptr) {
        text += " fill";
        // A space, two hex digits and the terminating zero fill the four bytes exactly.
        char byte[4];
        for (size_t i = 0; i < os->fill->size; ++i) {
          snprintf(byte, sizeof byte, " %02x", os->fill->data[i]);
          text += byte;
        }
      }
      if (os->update_dot != nullptr) text += " then " + print_expression(os->update_dot);
      return text;
    }
    case STATEMENT_ASSIGNMENT:
      return "assign " + print_expression(reinterpret_cast<assignment_statement *>(s)->expression);
    case STATEMENT_INPUT_FILE: {
      auto *f = reinterpret_cast<input_statement *>(s);
      return std::string("input ") + (f->display_name != nullptr ? f->display_name : "<marker>");
    }
    case STATEMENT_WILD:
      return wild_text(reinterpret_cast<wild_statement *>(s));
    case STATEMENT_DATA: {
      auto *d = reinterpret_cast<data_statement *>(s);
      return "data " + std::to_string(d->type) + " " + print_expression(d->expression);
    }
    case STATEMENT_FILL: {
      auto *f = reinterpret_cast<fill_statement *>(s);
      return "fill " + std::to_string(f->fill->size) + " bytes";
    }
    case STATEMENT_TARGET:
      return std::string("target ") + reinterpret_cast<target_statement *>(s)->target;
    case STATEMENT_GROUP: return "group";
    case STATEMENT_OBJECT_SYMBOLS: return "object-symbols";
    case STATEMENT_CONSTRUCTORS: return "constructors";
    // An unlisted kind still gives a line, so an unexpected statement shows up as a difference
    // instead of vanishing.
    default: return "kind " + std::to_string(s->kind);
  }
}

void dump_list(std::string &out, statement_header *first, int depth) {
  for (statement_header *s = first; s != nullptr; s = s->next) {
    // The first file entry is left out as long as it is not a real input, and the absolute output
    // section is left out below, so expected texts need not mention them.
    if (s->kind == STATEMENT_INPUT_FILE &&
        reinterpret_cast<input_statement *>(s) == first_file && !first_file->real)
      continue;
    if (s->kind == STATEMENT_OUTPUT_SECTION &&
        reinterpret_cast<output_section_statement *>(s) == abs_output_section)
      continue;
    out += std::string(2 * depth, ' ') + statement_text(s) + "\n";
    // Output sections and groups are the kinds whose children are followed; each level indents by
    // two more spaces.
    if (s->kind == STATEMENT_OUTPUT_SECTION)
      dump_list(out, reinterpret_cast<output_section_statement *>(s)->children.head, depth + 1);
    else if (s->kind == STATEMENT_GROUP)
      dump_list(out, reinterpret_cast<group_statement *>(s)->children.head, depth + 1);
  }
}

}  // namespace

// The settings are replaced before the language state is set up. The input-file flag is cleared
// last, so that whatever the initialization does to it cannot pass for the effect of a script. A
// program name set earlier is lost, so callers set it afterwards.
void reset_link() {
  knit_config = knit_settings{};
  knit_lang_init();
  knit_config.had_input_files = false;
}

void parse_text(script_input kind, const char *text) {
  // Without a file name, messages call the input "built in linker script". The text and its kind
  // must both be in place before the parser asks for its first token.
  script_file_name = nullptr;
  script_input_kind = kind;
  lex_include_string(text);
  script_parse();
}

void parse_file(script_input kind, const char *path) {
  open_script_file(path);
  script_input_kind = kind;
  script_parse();
}

std::vector<std::string> tokens(lex_mode mode, const char *text) {
  // The mode is pushed before the text is included, so the first token is already read in it, and
  // popped after the end of input.
  switch (mode) {
    case MODE_SCRIPT: lex_push_script_mode(); break;
    case MODE_EXPRESSION: lex_push_expression_mode(); break;
    case MODE_SCRIPT_EXPRESSION: lex_push_script_expression_mode(); break;
    case MODE_DEFSYM: lex_push_defsym_mode(); break;
    case MODE_MRI: lex_push_mri_mode(); break;
    case MODE_VERSION_START: lex_push_version_start_mode(); break;
    case MODE_VERSION_SCRIPT: lex_push_version_script_mode(); break;
    default: break;
  }
  lex_include_string(text);
  std::vector<std::string> result;
  // Token 0 marks the end of input. Each token becomes text at once because the next yylex() call
  // may overwrite the shared value.
  for (int token = yylex(); token != 0; token = yylex()) result.push_back(token_text(token));
  lex_pop_mode();
  return result;
}

// The printer writes to the map file, so that stream is swapped for one in memory and put back
// afterwards. The buffer and size are dependable only after fclose(), and the buffer then belongs
// to this function, which frees it.
std::string print_expression(lexp_node *tree) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  FILE *saved = knit_config.map_file;
  knit_config.map_file = stream;
  lexp_print(tree);
  knit_config.map_file = saved;
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string dump_tree() {
  std::string out;
  dump_list(out, statement_root.head, 0);
  return out;
}

// Looks at the top-level list only and returns null if it has no assignment. The node is the
// assignment itself; the right-hand side is its assign.source.
lexp_node *first_assignment() {
  for (statement_header *s = statement_root.head; s != nullptr; s = s->next)
    if (s->kind == STATEMENT_ASSIGNMENT)
      return reinterpret_cast<assignment_statement *>(s)->expression;
  return nullptr;
}

std::string write_file(const std::string &name, const std::string &contents) {
  std::string path = std::string(KAVO_TEST_TMP_DIR) + "/knit-" + name;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path) << contents;
  return path;
}

}  // namespace knit_test
