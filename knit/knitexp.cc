/*
 * Builds, evaluates and prints the expression trees of the linker script. Most builders try to
 * fold a node at once in PHASE_FIRST, so constant parts shrink to plain values, while names and
 * whatever depends on layout stay as trees for later phases. lexp_fold bundles phase, section and
 * location into a context and fold dispatches on the node class; a result that cannot be known yet
 * is marked invalid and passed upwards. Valid results are offsets within an output section, and
 * the lexp_get_ functions turn them into numbers or fill bytes. Folding also defines symbols and
 * moves the location counter.
 */
#include "knit/knitexp.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "knit/knit.h"
#include "knit/knitlang.h"
#include "knit/knitlex.h"
#include "knit/knitmsg.h"
#include "tarn/archures.h"
#include "tarn/descriptor.h"
#include "tarn/linker.h"
#include "tarn/section.h"
#include "tarn/targets.h"
#include "util/intl.h"

// Shared by the two DATA_SEGMENT operators across folds. While allocating, the align operator
// records base and page size and moves to SEG_ALIGN_SEEN, then the end operator records the end
// and moves to SEG_END_SEEN. In SEG_ADJUST neither changes the recorded values.
data_segment_state data_segment;

namespace {

lexp_node *new_node(int code, lexp_node_class node_class) {
  auto *node = static_cast<lexp_node *>(statement_alloc(sizeof(lexp_node)));
  // Zeroes the whole node, so fields the builder does not set read as null or zero.
  memset(node, 0, sizeof *node);
  node->code = code;
  node->node_class = node_class;
  // Remembers where the expression was written, since most folding happens long after parsing. The
  // text being scanned is kept only for a symbol definition from outside a script.
  node->position = {script_file_name, script_line, parsing_defsym ? lex_string : nullptr};
  return node;
}

// A missing statement, or one without a section yet, counts as address 0.
uint32_t output_address(const output_section_statement *statement) {
  return statement != nullptr && statement->section != nullptr ? statement->section->vma : 0;
}

lexp_result absolute(uint32_t value) { return {value, nullptr, abs_output_section, true}; }

lexp_result relative(uint32_t value, const char *text, output_section_statement *section) {
  return {value, text, section, true};
}

// Turns an address into an offset: 0x1010 in a section at 0x1000 becomes 0x10. make_absolute does
// the reverse.
lexp_result from_section(uint32_t address, output_section_statement *section) {
  return relative(address - output_address(section), nullptr, section);
}

// Adds the section's address and drops the tie to it, so 0x10 in a section at 0x1000 becomes the
// plain 0x1010.
void make_absolute(lexp_result &result) {
  result.value += output_address(result.section);
  result.section = abs_output_section;
}

// Stands for a value that is not known yet, which is not an error in itself. Callers must look at
// valid and decide whether their phase can accept that.
const lexp_result invalid{};

bool is_absolute(const output_section_statement *section) { return section == abs_output_section; }

// Handed down unchanged through one fold. A new location goes out through dot_out, which may be
// null, and does not alter dot for the rest of the same tree.
struct fold_context {
  output_section_statement *current;
  lexp_phase phase;
  uint32_t dot;
  uint32_t *dot_out;
};

lexp_result fold(lexp_node *tree, const fold_context &context);

// Reading a symbol uses the wrapped lookup, so renaming by "--wrap" applies, and that path does
// not create entries. Assignments look up the name as written and may create it.
tarn_link_hash_entry *lookup_symbol(const char *name, bool create, bool wrapped) {
  if (link_info.hash == nullptr) return nullptr;
  if (wrapped)
    return tarn_link_hash_lookup_wrapped(knit_config.output, &link_info, name, false, false, true);
  return tarn_link_hash_lookup(link_info.hash, name, create, false, false);
}

lexp_result fold_symbol(const char *name, const fold_context &context) {
  // Symbols are not settled during parsing, so a name stays in the tree.
  if (context.phase == PHASE_FIRST) return invalid;
  tarn_link_hash_entry *entry = lookup_symbol(name, false, true);
  if (entry != nullptr &&
      (entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK)) {
    tarn_section *section = entry->u.defined.section;
    uint32_t value = entry->u.defined.value;
    if (section == nullptr || tarn_is_absolute_section(section)) return absolute(value);
    if (section->output_section != nullptr) {
      // The symbol's value counts from its input section. With value 8 and the input section
      // placed at 0x20, the offset in the output section is 0x28.
      uint32_t offset = value + section->output_offset;
      output_section_statement *statement = output_section_find(section->output_section->name);
      if (statement != nullptr) return relative(offset, nullptr, statement);
      // Without a statement there is nothing to be relative to, so the section address is added
      // here.
      return absolute(offset + section->output_section->vma);
    }
    error_msg(_("%X%S: unresolvable symbol `%s' referenced in expression\n"), name);
    return invalid;
  }
  // Earlier phases stay quiet, since a later assignment may still define the symbol.
  if (context.phase == PHASE_FINAL)
    error_msg(_("%F%S: undefined symbol `%s' referenced in expression\n"), name);
  return invalid;
}

// Looks up a section whose size or address an expression needs. It must exist and must already
// have been processed, or its figures would not be known; both failures are fatal, and the
// dereference after the first message depends on that.
output_section_statement *section_used(const char *use, const char *name) {
  output_section_statement *statement = output_section_find(name);
  if (statement == nullptr) error_msg(_("%F%P: %s uses undefined section %s\n"), use, name);
  if (!statement->processed) error_msg(_("%F%P: %s forward reference of section %s\n"), use, name);
  return statement;
}

lexp_result fold_name(lexp_node *tree, const fold_context &context) {
  const char *name = tree->name.name;
  if (context.phase == PHASE_FIRST) return invalid;
  switch (tree->code) {
    case NAME:
      // The location counter is returned as an offset in the current section, so that it moves
      // along with the section.
      if (strcmp(name, ".") == 0) return from_section(context.dot, context.current);
      return fold_symbol(name, context);
    // Answers 0 for an unknown symbol instead of reporting it. A common symbol counts as defined
    // here, although fold_symbol has no value for it.
    case DEFINED: {
      tarn_link_hash_entry *entry = lookup_symbol(name, false, true);
      bool defined = entry != nullptr &&
                     (entry->kind == TARN_LINK_DEFINED || entry->kind == TARN_LINK_DEFINED_WEAK ||
                      entry->kind == TARN_LINK_COMMON);
      return absolute(defined ? 1 : 0);
    }
    case SIZEOF_HEADERS: {
      tarn_descriptor *output = knit_config.output;
      if (output == nullptr) return absolute(0);
      return absolute(static_cast<uint32_t>(
          output->target->header_size(output, link_info.relocatable != 0)));
    }
    case SIZEOF: {
      output_section_statement *statement = section_used("SIZEOF", name);
      uint32_t size = statement->section != nullptr ? statement->section->raw_size : 0;
      // Sizes are held in octets but reported in the target's address units: 64 octets at two per
      // unit give 32.
      unsigned octets = knit_config.output != nullptr ? tarn_octets_per_unit(knit_config.output) : 1;
      return absolute(size / (octets != 0 ? octets : 1));
    }
    case ADDR:
      // Offset zero of the section; its address is added when the result is made absolute.
      return relative(0, nullptr, section_used("ADDR", name));
    case LOADADDR: {
      output_section_statement *statement = section_used("LOADADDR", name);
      // Without a load address of its own a section loads where it runs, so the answer is the same
      // as for ADDR.
      if (statement->load_base == nullptr) return relative(0, nullptr, statement);
      return lexp_fold_no_dot(statement->load_base, abs_output_section, context.phase);
    }
    default:
      KNIT_INTERNAL_ERROR();
  }
}

// Folds the operand first and passes an invalid one upwards. The arithmetic operators then work on
// the full address, not on the offset within a section.
lexp_result fold_unary(lexp_node *tree, const fold_context &context) {
  lexp_result result = fold(tree->unary.operand, context);
  if (!result.valid) return invalid;
  switch (tree->code) {
    case '!':
      make_absolute(result);
      result.value = result.value == 0 ? 1 : 0;
      return result;
    case '-':
      make_absolute(result);
      // Unsigned subtraction wraps without undefined behaviour: 1 becomes 0xffffffff.
      result.value = 0u - result.value;
      return result;
    case '~':
      make_absolute(result);
      result.value = ~result.value;
      return result;
    case ALIGN_K:
      if (context.phase == PHASE_FIRST) return invalid;
      // The operand is the alignment and the location counter is what gets aligned: at 0x1234,
      // ALIGN(0x1000) gives 0x2000, which is then expressed as an offset in the current section.
      return from_section(lexp_align_up(context.dot, result.value), context.current);
    case NEXT:
      // Has a value only while sections are being placed, and that value is absolute.
      if (context.phase != PHASE_ALLOCATING) return invalid;
      make_absolute(result);
      result.value = lexp_align_up(context.dot, result.value);
      return result;
    case ABSOLUTE:
      if (context.phase == PHASE_FIRST) return invalid;
      make_absolute(result);
      return result;
    case DATA_SEGMENT_END:
      // Has a meaning only between output sections, where the current section is the absolute one.
      if (context.phase == PHASE_FIRST || !is_absolute(context.current)) return invalid;
      if (context.phase == PHASE_ALLOCATING) {
        if (data_segment.phase != SEG_ALIGN_SEEN && data_segment.phase != SEG_ADJUST)
          return invalid;
        // The end is recorded in the measuring pass only. In SEG_ADJUST the operand is returned
        // and the record stays as it is.
        if (data_segment.phase == SEG_ALIGN_SEEN) {
          data_segment.phase = SEG_END_SEEN;
          data_segment.end = result.value;
        }
      }
      return result;
    default:
      KNIT_INTERNAL_ERROR();
  }
}

// Chooses where the data segment starts. With dot 0x12345, maximum 0x10000 and common 0x1000, the
// first pass gives 0x20000 + 0x2345 = 0x22345, which keeps the offset within the page. In
// SEG_ADJUST it gives 0x20000 + (0x13344 & 0xf000) = 0x23000, which is aligned to the common page.
// The masks need both sizes to be powers of two.
lexp_result fold_data_segment_align(const lexp_result &maximum, const lexp_result &common,
                                    const fold_context &context) {
  if (context.phase == PHASE_FIRST || !is_absolute(context.current)) return invalid;
  // While allocating, a second align operator is refused once the first has been recorded.
  if (context.phase == PHASE_ALLOCATING && data_segment.phase != SEG_NONE &&
      data_segment.phase != SEG_ADJUST)
    return invalid;
  uint32_t dot = context.dot;
  uint32_t value = lexp_align_up(dot, maximum.value);
  if (data_segment.phase != SEG_ADJUST) {
    value += dot & (maximum.value - 1);
    if (context.phase == PHASE_ALLOCATING) {
      data_segment.phase = SEG_ALIGN_SEEN;
      data_segment.base = value;
      data_segment.page_size = common.value;
    }
  } else if (common.value < maximum.value) {
    value += (dot + common.value - 1) & (maximum.value - common.value);
  }
  return absolute(value);
}

// Signed division in 32 bits; the most negative value divided by -1 wraps
// instead of trapping.
uint32_t signed_divide(uint32_t left, uint32_t right) {
  if (left == 0x80000000u && right == 0xffffffffu) return 0x80000000u;
  // The casts make the division signed, with truncation towards zero: -7 by 2 gives -3. The caller
  // must have ruled out a zero divisor.
  return static_cast<uint32_t>(static_cast<int32_t>(left) / static_cast<int32_t>(right));
}

uint32_t signed_remainder(uint32_t left, uint32_t right) {
  // The remainder that belongs to the wrapped quotient; computing it directly would overflow just
  // as the division does.
  if (left == 0x80000000u && right == 0xffffffffu) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(left) % static_cast<int32_t>(right));
}

// Folding follows a chain of left operands on a stack of its own (see
// left_spine) and any other nesting by recursion, which is refused past
// this depth rather than allowed to exhaust the machine's stack.
constexpr int MAX_NESTING = 2000;
// Counts all folds in progress, including the separate lexp_fold that LOADADDR starts, so nesting
// through load addresses is bounded too.
int nesting_depth = 0;

struct nesting_guard {
  nesting_guard() {
    if (++nesting_depth > MAX_NESTING) error_msg(_("%F%S: expression nested too deeply\n"));
  }
  // Gives the level back on each return path of fold, including the early ones.
  ~nesting_guard() { --nesting_depth; }
  // A copy would be counted down without having been counted up.
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;
};

// The binary nodes down the left operands from tree, tree first: a long
// sum or chain of any left-associative operator nests as deep as it has
// terms, so folding follows it with a stack of its own.
std::vector<lexp_node *> left_spine(lexp_node *tree) {
  std::vector<lexp_node *> spine;
  // For a + b + c this collects the outer sum and then a + b, and stops at a, which is not binary.
  for (lexp_node *node = tree; node != nullptr && node->node_class == NODE_BINARY;
       node = node->binary.left)
    spine.push_back(node);
  return spine;
}

lexp_result combine(lexp_node *tree, lexp_result left, lexp_result right,
                    const fold_context &context);

lexp_result fold_binary(lexp_node *tree, const fold_context &context) {
  lexp_node *first = tree->binary.left;
  // The common short case needs no vector. The right operand is folded only when the left one is
  // valid.
  if (first == nullptr || first->node_class != NODE_BINARY) {
    lexp_result left = fold(first, context);
    if (!left.valid) return invalid;
    lexp_result right = fold(tree->binary.right, context);
    if (!right.valid) return invalid;
    return combine(tree, left, right, context);
  }
  std::vector<lexp_node *> spine = left_spine(tree);
  // Starts at the deepest left operand and works outwards. For 1 + 2 + 3 left begins as 1, becomes
  // 3 at the inner node and 6 at the outer one, in the same order as recursion would give.
  lexp_result left = fold(spine.back()->binary.left, context);
  for (auto node = spine.rbegin(); node != spine.rend(); ++node) {
    if (!left.valid) return invalid;
    lexp_result right = fold((*node)->binary.right, context);
    if (!right.valid) return invalid;
    left = combine(*node, left, right, context);
  }
  return left;
}

// One binary node over its folded operands.
lexp_result combine(lexp_node *tree, lexp_result left, lexp_result right,
                    const fold_context &context) {
  int code = tree->code;

  // The two arguments of this operator arrive as a binary node, but it needs the context and its
  // own rules.
  if (code == DATA_SEGMENT_ALIGN) return fold_data_segment_align(left, right, context);

  bool right_absolute = is_absolute(right.section);
  bool left_absolute = is_absolute(left.section);
  // Inside an output section, adding or subtracting an absolute amount keeps the result tied to
  // its section: ADDR(.data) + SIZEOF(.data) with a size of 0x40 is offset 0x40 in .data. When
  // only the left side is absolute, the sum takes the section of the right side.
  if (!is_absolute(context.current) && (code == '+' || code == '-') &&
      (right_absolute || (left_absolute && code == '+'))) {
    if (!right_absolute) {
      right.value = code == '+' ? left.value + right.value : left.value - right.value;
      return right;
    }
  } else if (left.section != right.section || is_absolute(context.current)) {
    make_absolute(left);
    make_absolute(right);
  }

  uint32_t a = left.value;
  uint32_t b = right.value;
  // The result inherits the left operand's section. The digit text is dropped because it would no
  // longer match the new value.
  lexp_result result = left;
  result.big_number = nullptr;
  switch (code) {
    case '+': result.value = a + b; break;
    case '-': result.value = a - b; break;
    case '*': result.value = a * b; break;
    case '/':
      // The fatal message has to end the run here, as the division that follows cannot take a
      // zero.
      if (b == 0) error_msg(_("%F%S / by zero\n"));
      result.value = signed_divide(a, b);
      break;
    case '%':
      if (b == 0) error_msg(_("%F%S %% by zero\n"));
      result.value = signed_remainder(a, b);
      break;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so the count is reduced first: a
    // shift by 33 acts as a shift by 1.
    case LSHIFT: result.value = a << (b % 32); break;
    // Fills with zeros from the left, unlike the division above, which treats its operands as
    // signed.
    case RSHIFT: result.value = a >> (b % 32); break;
    case EQ: result.value = a == b; break;
    case NE: result.value = a != b; break;
    // Comparisons are unsigned, as suits addresses: 0xffffffff is greater than 1.
    case '<': result.value = a < b; break;
    case '>': result.value = a > b; break;
    case LE: result.value = a <= b; break;
    case GE: result.value = a >= b; break;
    case '&': result.value = a & b; break;
    case '^': result.value = a ^ b; break;
    case '|': result.value = a | b; break;
    // Both operands have been folded by now, so an unknown right side makes the whole expression
    // unknown even when the left side would settle it.
    case ANDAND: result.value = a != 0 && b != 0; break;
    case OROR: result.value = a != 0 || b != 0; break;
    // Returns the chosen operand whole, with its section and digit text. On a tie the left one is
    // taken.
    case MAX_K: return b > a ? right : left;
    case MIN_K: return b < a ? right : left;
    default:
      KNIT_INTERNAL_ERROR();
  }
  return result;
}

lexp_result fold_assignment_to_dot(lexp_node *tree, const fold_context &context) {
  if (tree->node_class != NODE_ASSIGN)
    error_msg(_("%F%S can not PROVIDE assignment to location counter\n"));
  // Inside an output section the counter moves only while allocating. Between sections the final
  // pass repeats the assignment too; in other phases it has no effect.
  bool runs = context.phase == PHASE_ALLOCATING ||
              (context.phase == PHASE_FINAL && is_absolute(context.current));
  if (!runs) return invalid;
  lexp_result result = fold(tree->assign.source, context);
  if (!result.valid) error_msg(_("%F%S invalid assignment to location counter\n"));
  if (context.current == nullptr)
    error_msg(_("%F%S assignment to location counter invalid outside of SECTION\n"));
  // The result may be relative to some section, whereas the counter is an address.
  uint32_t new_dot = result.value + output_address(result.section);
  // Moving back inside a section would overlay contents already placed. Between sections it is
  // allowed.
  if (new_dot < context.dot && !is_absolute(context.current))
    error_msg(_("%F%S cannot move location counter backwards (from %V to %V)\n"), context.dot,
              new_dot);
  if (context.dot_out != nullptr) *context.dot_out = new_dot;
  return result;
}

lexp_result fold_assignment(lexp_node *tree, const fold_context &context) {
  if (strcmp(tree->assign.destination, ".") == 0) return fold_assignment_to_dot(tree, context);
  // Folded before the symbol is looked up, so an unknown value leaves the symbol untouched.
  lexp_result result = fold(tree->assign.source, context);
  if (!result.valid) return result;
  // PROVIDE does not create an entry, so a name that nothing in the link has mentioned stays
  // undefined.
  bool create = tree->node_class == NODE_ASSIGN;
  tarn_link_hash_entry *entry = lookup_symbol(tree->assign.destination, create, false);
  if (entry == nullptr) {
    if (create) error_msg(_("%P%F:%s: hash creation failed\n"), tree->assign.destination);
    return result;
  }
  // A weak reference asks for the symbol too: the C library finds its
  // constructor and destructor tables through weak references to the
  // bounds that the default scripts PROVIDE.
  if (tree->node_class == NODE_PROVIDE && entry->kind != TARN_LINK_UNDEFINED &&
      entry->kind != TARN_LINK_UNDEFINED_WEAK && entry->kind != TARN_LINK_COMMON)
    return result;
  // A plain assignment gets here even when an input defined the symbol, and replaces that
  // definition.
  entry->kind = TARN_LINK_DEFINED;
  entry->u.defined.value = result.value;
  tarn_section *section = result.section != nullptr ? result.section->section : nullptr;
  // The value is an offset, so the symbol has to be tied to the section it counts from. A result
  // without a section becomes absolute, and a section without an output section of its own is used
  // directly.
  entry->u.defined.section = section != nullptr ? section->output_section : &tarn_absolute_section;
  if (entry->u.defined.section == nullptr) entry->u.defined.section = section;
  // Marks the definition as the script's own. Later phases then skip the test above and update the
  // value, where otherwise they would take it for one made by an input.
  if (tree->node_class == NODE_PROVIDE) tree->node_class = NODE_PROVIDED;
  return result;
}

lexp_result fold(lexp_node *tree, const fold_context &context) {
  if (tree == nullptr) return invalid;
  // Counts this level until the function returns; longer left-hand chains do not add levels.
  nesting_guard nesting;
  switch (tree->node_class) {
    case NODE_VALUE:
      // A plain number counts from the current section, so `. = 0x10` in an output section at
      // 0x1000 moves the location to 0x1010.
      return relative(tree->value.value, tree->value.big_number, context.current);
    case NODE_SECTION_RELATIVE: {
      // Addresses of input sections are settled only in the final phase. A section at output
      // address 0x1000, placed at 0x200, with offset 8 gives 0x1208.
      if (context.phase != PHASE_FINAL) return invalid;
      tarn_section *section = tree->relative.section;
      uint32_t base = section->output_section != nullptr ? section->output_section->vma : 0;
      return relative(base + section->output_offset + tree->relative.offset, nullptr,
                      context.current);
    }
    case NODE_ASSERT: {
      lexp_result result = fold(tree->assertion.condition, context);
      // Speaks up only for a known zero; a condition that cannot be folded yet passes quietly.
      if (result.valid && result.value == 0) error_msg(_("%F%P: %s\n"), tree->assertion.message);
      return result;
    }
    case NODE_NAME:
      return fold_name(tree, context);
    case NODE_UNARY:
      return fold_unary(tree, context);
    case NODE_BINARY:
      return fold_binary(tree, context);
    case NODE_TERNARY: {
      lexp_result condition = fold(tree->ternary.condition, context);
      if (!condition.valid) return invalid;
      // Only the chosen branch is folded, so an unknown name in the other one does no harm.
      return fold(condition.value != 0 ? tree->ternary.then_part : tree->ternary.else_part,
                  context);
    }
    case NODE_ASSIGN:
    case NODE_PROVIDE:
    case NODE_PROVIDED:
      return fold_assignment(tree, context);
  }
  KNIT_INTERNAL_ERROR();
}

// Constant parts of the tree fold when it is built.
lexp_node *folded_or(lexp_node *node, output_section_statement *current) {
  // Swaps the node for a plain number when it folds. Only the value is kept, which is enough
  // because names and the location counter do not fold in this phase.
  lexp_result result = lexp_fold_no_dot(node, current, PHASE_FIRST);
  return result.valid ? lexp_int(result.value) : node;
}

// An operator node that its builder left as it is did not fold in the first
// phase, and folding it there again gives the same invalid result with no
// other effect. A parent whose first operand is such a node cannot fold
// either: skipping that fold keeps a long sum of names linear to build.
bool stayed_unfolded(const lexp_node *node) {
  switch (node->node_class) {
    case NODE_BINARY:
    case NODE_UNARY:
    case NODE_TERNARY:
    case NODE_NAME: return true;
    default: return false;
  }
}

struct token_name {
  int code;
  const char *text;
};

// Operators of one character are not listed, since lexp_print_token prints their code as the
// character.
constexpr token_name token_names[] = {
    {INT, "int"},
    {NAME, "NAME"},
    {PLUSEQ, "+="},
    {MINUSEQ, "-="},
    {MULTEQ, "*="},
    {DIVEQ, "/="},
    {LSHIFTEQ, "<<="},
    {RSHIFTEQ, ">>="},
    {ANDEQ, "&="},
    {OREQ, "|="},
    {OROR, "||"},
    {ANDAND, "&&"},
    {EQ, "=="},
    {NE, "!="},
    {LE, "<="},
    {GE, ">="},
    {LSHIFT, "<<"},
    {RSHIFT, ">>"},
    {ALIGN_K, "ALIGN"},
    {BLOCK, "BLOCK"},
    {QUAD, "QUAD"},
    {SQUAD, "SQUAD"},
    {LONG, "LONG"},
    {SHORT, "SHORT"},
    {BYTE, "BYTE"},
    {SECTIONS, "SECTIONS"},
    {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {MEMORY, "MEMORY"},
    {DEFINED, "DEFINED"},
    {TARGET_K, "TARGET"},
    {SEARCH_DIR, "SEARCH_DIR"},
    {MAP, "MAP"},
    {ENTRY, "ENTRY"},
    {NEXT, "NEXT"},
    {SIZEOF, "SIZEOF"},
    {ADDR, "ADDR"},
    {LOADADDR, "LOADADDR"},
    {MAX_K, "MAX_K"},
    {REL, "relocateable"},
    {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_END, "DATA_SEGMENT_END"},
};

// Expressions go to the map when there is one and to the error stream otherwise.
FILE *print_stream() {
  return knit_config.map_file != nullptr ? knit_config.map_file : stderr;
}

}  // namespace

const lexp_position *lexp_folding_position = nullptr;

lexp_node *lexp_int(uint32_t value) { return lexp_bigint(value, nullptr); }

// The digit text preserves what 32 bits cannot hold, and lexp_get_fill reads long fill patterns
// from it. It is null when only the value matters.
lexp_node *lexp_bigint(uint32_t value, const char *text) {
  lexp_node *node = new_node(INT, NODE_VALUE);
  node->value.value = value;
  node->value.big_number = text;
  return node;
}

lexp_node *lexp_binary(int code, lexp_node *left, lexp_node *right) {
  lexp_node *node = new_node(code, NODE_BINARY);
  node->binary.left = left;
  node->binary.right = right;
  // The left operand folds first; a plain value has no effect to keep.
  if (stayed_unfolded(left) || (left->node_class == NODE_VALUE && stayed_unfolded(right)))
    return node;
  // A constant such as 4 * 1024 leaves here as the single value 4096.
  return folded_or(node, abs_output_section);
}

lexp_node *lexp_unary(int code, lexp_node *operand) {
  lexp_node *node = new_node(code, NODE_UNARY);
  node->unary.operand = operand;
  if (stayed_unfolded(operand)) return node;
  return folded_or(node, abs_output_section);
}

lexp_node *lexp_ternary(int code, lexp_node *condition, lexp_node *then_part,
                        lexp_node *else_part) {
  lexp_node *node = new_node(code, NODE_TERNARY);
  node->ternary.condition = condition;
  node->ternary.then_part = then_part;
  node->ternary.else_part = else_part;
  // A constant condition can settle the whole node: `1 ? 5 : name` becomes 5 even though the name
  // is unknown.
  return folded_or(node, nullptr);
}

lexp_node *lexp_name(int code, const char *name) {
  lexp_node *node = new_node(code, NODE_NAME);
  node->name.name = name;
  // Names do not fold in the first phase, so the node comes back as it was built.
  return folded_or(node, nullptr);
}

// Not folded when built, unlike the operators: folding an assignment defines a symbol or moves the
// location counter, which must wait for the proper phase.
lexp_node *lexp_assign(int code, const char *destination, lexp_node *source) {
  lexp_node *node = new_node(code, NODE_ASSIGN);
  node->assign.destination = destination;
  node->assign.source = source;
  return node;
}

lexp_node *lexp_provide(const char *destination, lexp_node *source) {
  lexp_node *node = new_node('=', NODE_PROVIDE);
  node->assign.destination = destination;
  node->assign.source = source;
  return node;
}

// Left unfolded, so the condition is judged when the statement is evaluated and not while it is
// parsed.
lexp_node *lexp_assert(lexp_node *condition, const char *message) {
  lexp_node *node = new_node('!', NODE_ASSERT);
  node->assertion.condition = condition;
  node->assertion.message = message;
  return node;
}

lexp_node *lexp_section_relative(tarn_section *section, uint32_t offset) {
  lexp_node *node = new_node(REL, NODE_SECTION_RELATIVE);
  node->relative.section = section;
  node->relative.offset = offset;
  return node;
}

lexp_result lexp_fold(lexp_node *tree, output_section_statement *current, lexp_phase phase,
                      uint32_t dot, uint32_t *dot_out) {
  // Established before folding so that messages raised below can name the place of this
  // expression.
  lexp_position_guard position(tree);
  return fold(tree, fold_context{current, phase, dot, dot_out});
}

// The location counter reads as 0 here, so this suits expressions that do not depend on it.
lexp_result lexp_fold_no_dot(lexp_node *tree, output_section_statement *current,
                             lexp_phase phase) {
  return lexp_fold(tree, current, phase, 0, nullptr);
}

uint32_t lexp_get_address(lexp_node *tree, uint32_t fallback, const char *use, lexp_phase phase) {
  // An absent expression is normal and means that the caller's default applies.
  if (tree == nullptr) return fallback;
  lexp_position_guard position(tree);
  lexp_result result = lexp_fold_no_dot(tree, abs_output_section, phase);
  // Fatal only when the caller names a use. With a null use an unknown value passes without a
  // message.
  if (!result.valid && use != nullptr) error_msg(_("%F%S nonconstant expression for %s\n"), use);
  return result.value;
}

int lexp_get_int(lexp_node *tree, int fallback, const char *use, lexp_phase phase) {
  // The fallback goes through unsigned and back, so -1 passes as 0xffffffff and returns as -1.
  return static_cast<int>(lexp_get_address(tree, static_cast<uint32_t>(fallback), use, phase));
}

fill_pattern *lexp_get_fill(lexp_node *tree, fill_pattern *fallback, const char *use,
                            lexp_phase phase) {
  if (tree == nullptr) return fallback;
  lexp_position_guard position(tree);
  lexp_result result = lexp_fold_no_dot(tree, abs_output_section, phase);
  if (!result.valid && use != nullptr) error_msg(_("%F%S nonconstant expression for %s\n"), use);
  const char *digits = result.big_number;
  if (digits != nullptr && *digits != '\0') {
    size_t count = strlen(digits);
    // Two hex digits make a byte and an odd digit is rounded up to one: "123" takes two bytes, 01
    // and 23. Leading zeros count, so the pattern is as long as it was written.
    size_t size = (count + 1) / 2;
    auto *fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + size));
    fill->size = size;
    auto nibble = [](char c) -> unsigned {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return 0;
    };
    size_t at = 0;
    size_t byte = 0;
    // The lone first digit fills the low half of the first byte, which leaves an even number for
    // the pairs.
    if (count % 2 == 1) fill->data[byte++] = static_cast<unsigned char>(nibble(digits[at++]));
    for (; at < count; at += 2)
      fill->data[byte++] = static_cast<unsigned char>(nibble(digits[at]) << 4 | nibble(digits[at + 1]));
    return fill;
  }
  // Without digit text the value becomes four bytes, highest first: 0x90 gives 00 00 00 90.
  auto *fill = static_cast<fill_pattern *>(statement_alloc(sizeof(fill_pattern) + 4));
  fill->size = 4;
  for (int i = 0; i < 4; ++i) fill->data[i] = static_cast<unsigned char>(result.value >> (24 - 8 * i));
  return fill;
}

uint32_t lexp_get_abs_int(lexp_node *tree, int, const char *use, lexp_phase phase) {
  lexp_position_guard position(tree);
  lexp_result result = lexp_fold_no_dot(tree, abs_output_section, phase);
  // There is no fallback here, so an unknown value is fatal whatever the use.
  if (!result.valid) error_msg(_("%F%S non constant expression for %s\n"), use);
  // Turns an offset in a section into an address before it is returned.
  make_absolute(result);
  return result.value;
}

uint32_t lexp_align_up(uint32_t value, uint32_t alignment) {
  // Alignment 1 changes nothing, and 0 would divide by zero below.
  if (alignment <= 1) return value;
  // Uses division, so the alignment need not be a power of two: 25 aligned to 12 gives 36.
  return (value + alignment - 1) / alignment * alignment;
}

void lexp_print_token(int code) {
  FILE *stream = print_stream();
  for (const token_name &row : token_names) {
    if (row.code == code) {
      fputs(row.text, stream);
      return;
    }
  }
  // Codes up to 126 are characters and print as themselves; a larger code missing from the table
  // is shown as a number.
  if (code <= 126)
    fputc(code, stream);
  else
    fprintf(stream, "<code %d>", code);
}

namespace {

// One step of printing a tree: a subtree, or text that goes between the
// subtrees of an operator.
struct print_step {
  enum kind_t { NODE, TOKEN, TEXT } kind;
  lexp_node *node = nullptr;
  int code = 0;
  const char *text = nullptr;
};

// Prints the node's own text and leaves the steps of its operands, and of
// the text between them, on the stack, last first.
void print_node(lexp_node *tree, std::vector<print_step> &steps, FILE *stream) {
  auto later = [&](std::initializer_list<print_step> parts) {
    // Inserted in reverse, because the step at the end of the vector is taken first.
    steps.insert(steps.end(), std::rbegin(parts), std::rend(parts));
  };
  auto node = [](lexp_node *n) { return print_step{print_step::NODE, n}; };
  auto token = [](int code) { return print_step{print_step::TOKEN, nullptr, code}; };
  auto text = [](const char *t) { return print_step{print_step::TEXT, nullptr, 0, t}; };
  if (tree == nullptr) {
    fputs("NULL TREE\n", stream);
    return;
  }
  switch (tree->node_class) {
    case NODE_BINARY:
      fputc('(', stream);
      // For a + b the opening bracket is already out, and the stack then yields a, a space, the
      // operator, a space, b and the closing bracket, which prints `(a + b)`. An operand that is a
      // tree adds its own steps on top, so it is finished before the operator appears.
      later({node(tree->binary.left), text(" "), token(tree->code), text(" "),
             node(tree->binary.right), text(")")});
      break;
    case NODE_TERNARY:
      later({node(tree->ternary.condition), text("?"), node(tree->ternary.then_part), text(":"),
             node(tree->ternary.else_part)});
      break;
    case NODE_UNARY:
      lexp_print_token(tree->code);
      fputs(" (", stream);
      later({node(tree->unary.operand), text(")")});
      break;
    case NODE_NAME:
      if (tree->code == NAME) {
        fputs(tree->name.name, stream);
      } else {
        lexp_print_token(tree->code);
        // Operators that take no name have a null one and print as the bare keyword.
        if (tree->name.name != nullptr) fprintf(stream, " (%s)", tree->name.name);
      }
      break;
    case NODE_ASSIGN:
      fputs(tree->assign.destination, stream);
      fputc(' ', stream);
      lexp_print_token(tree->code);
      fputc(' ', stream);
      later({node(tree->assign.source)});
      break;
    case NODE_PROVIDE:
    case NODE_PROVIDED:
      fprintf(stream, "PROVIDE (%s, ", tree->assign.destination);
      later({node(tree->assign.source), text(")")});
      break;
    case NODE_VALUE:
      // Prints the value only, not the digit text kept with a long number.
      stream_msg(stream, "0x%v", tree->value.value);
      break;
    case NODE_ASSERT:
      fputs("ASSERT (", stream);
      later({node(tree->assertion.condition), text(", "), text(tree->assertion.message),
             text(")")});
      break;
    case NODE_SECTION_RELATIVE: {
      tarn_section *section = tree->relative.section;
      // The file name is put in front only when the section belongs to a file.
      if (section->owner != nullptr) stream_msg(stream, "%B:", section->owner);
      stream_msg(stream, "%s+0x%v", section->name, tree->relative.offset);
      break;
    }
    default:
      if (tree->node_class == 7)
        fputs("????????", stream);
      else
        KNIT_INTERNAL_ERROR();
      break;
  }
}

}  // namespace

// Printed on a stack of its own: any expression the parser took prints,
// however deep it nests.
void lexp_print(lexp_node *tree) {
  FILE *stream = print_stream();
  lexp_position_guard position(tree);
  std::vector<print_step> steps{{print_step::NODE, tree}};
  while (!steps.empty()) {
    // Copied before it is removed, because print_node adds to the same vector and may move its
    // contents.
    print_step step = steps.back();
    steps.pop_back();
    switch (step.kind) {
      case print_step::NODE: print_node(step.node, steps, stream); break;
      case print_step::TOKEN: lexp_print_token(step.code); break;
      case print_step::TEXT: fputs(step.text, stream); break;
    }
  }
}
