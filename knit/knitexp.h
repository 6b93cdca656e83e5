// Linker expressions: trees built by the script grammar and folded again in
// each phase of the link, since their values hang on section addresses that
// become known step by step.
#pragma once

#include <cstdint>
#include <vector>

struct output_section_statement;
struct tarn_section;
struct fill_pattern;

enum lexp_node_class : int {
  NODE_BINARY = 0,
  NODE_TERNARY = 1,
  NODE_UNARY = 2,
  NODE_NAME = 3,
  NODE_ASSIGN = 4,
  NODE_PROVIDE = 5,
  NODE_PROVIDED = 6,
  NODE_VALUE = 9,
  NODE_ASSERT = 10,
  NODE_SECTION_RELATIVE = 11,
};

// Where a script wrote an expression, for the messages of its folds during
// the link: the script file (null for the built-in script), the line, and
// the text of a --defsym option (null for a script).
struct lexp_position {
  const char *file;
  unsigned line;
  const char *defsym;
};

struct lexp_node {
  int code;
  lexp_node_class node_class;
  lexp_position position;
  union {
    struct {
      lexp_node *left;
      lexp_node *right;
    } binary;
    struct {
      lexp_node *condition;
      lexp_node *then_part;
      lexp_node *else_part;
    } ternary;
    struct {
      lexp_node *operand;
    } unary;
    struct {
      const char *name;
    } name;
    struct {
      const char *destination;
      lexp_node *source;
    } assign;  // also provide and provided
    struct {
      uint32_t value;
      const char *big_number;
    } value;
    struct {
      lexp_node *condition;
      const char *message;
    } assertion;
    struct {
      tarn_section *section;
      uint32_t offset;
    } relative;
  };
};

struct lexp_result {
  uint32_t value;
  const char *big_number;
  output_section_statement *section;
  bool valid;
};

enum lexp_phase : int {
  PHASE_FIRST = 0,
  PHASE_ALLOCATING = 1,
  PHASE_FINAL = 2,
};

enum data_segment_phase : int {
  SEG_NONE = 0,
  SEG_ALIGN_SEEN = 1,
  SEG_END_SEEN = 2,
  SEG_ADJUST = 3,
};

struct data_segment_state {
  data_segment_phase phase;
  uint32_t base;
  uint32_t end;
  uint32_t page_size;
};

extern data_segment_state data_segment;

lexp_node *lexp_int(uint32_t value);
lexp_node *lexp_bigint(uint32_t value, const char *text);
lexp_node *lexp_binary(int code, lexp_node *left, lexp_node *right);
lexp_node *lexp_unary(int code, lexp_node *operand);
lexp_node *lexp_ternary(int code, lexp_node *condition, lexp_node *then_part,
                        lexp_node *else_part);
lexp_node *lexp_name(int code, const char *name);
lexp_node *lexp_assign(int code, const char *destination, lexp_node *source);
lexp_node *lexp_provide(const char *destination, lexp_node *source);
lexp_node *lexp_assert(lexp_node *condition, const char *message);
lexp_node *lexp_section_relative(tarn_section *section, uint32_t offset);

lexp_result lexp_fold(lexp_node *tree, output_section_statement *current, lexp_phase phase,
                      uint32_t dot, uint32_t *dot_out);
lexp_result lexp_fold_no_dot(lexp_node *tree, output_section_statement *current,
                             lexp_phase phase);

uint32_t lexp_get_address(lexp_node *tree, uint32_t fallback, const char *use, lexp_phase phase);
int lexp_get_int(lexp_node *tree, int fallback, const char *use, lexp_phase phase);
fill_pattern *lexp_get_fill(lexp_node *tree, fill_pattern *fallback, const char *use,
                            lexp_phase phase);
uint32_t lexp_get_abs_int(lexp_node *tree, int ignored, const char *use, lexp_phase phase);
uint32_t lexp_align_up(uint32_t value, uint32_t alignment);
void lexp_print(lexp_node *tree);

// The position "%S" cites while an expression is folded and its result
// checked; none while scripts are read, when the lexer's position holds.
extern const lexp_position *lexp_folding_position;

class lexp_position_guard {
 public:
  explicit lexp_position_guard(const lexp_node *tree) : saved_(lexp_folding_position) {
    if (tree != nullptr) lexp_folding_position = &tree->position;
  }
  ~lexp_position_guard() { lexp_folding_position = saved_; }
  lexp_position_guard(const lexp_position_guard &) = delete;
  lexp_position_guard &operator=(const lexp_position_guard &) = delete;

 private:
  const lexp_position *saved_;
};
void lexp_print_token(int code);

// Calls visit(node) for the tree and every operand below it, left to right,
// on a stack of its own: a long sum nests as deep as it has terms. The
// source of an assignment is walked when visit returns true for it.
template <typename Visit>
void lexp_walk(lexp_node *tree, Visit visit) {
  std::vector<lexp_node *> pending{tree};
  while (!pending.empty()) {
    lexp_node *node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    bool descend = visit(node);
    switch (node->node_class) {
      case NODE_BINARY:
        pending.push_back(node->binary.right);
        pending.push_back(node->binary.left);
        break;
      case NODE_TERNARY:
        pending.push_back(node->ternary.else_part);
        pending.push_back(node->ternary.then_part);
        pending.push_back(node->ternary.condition);
        break;
      case NODE_UNARY:
        pending.push_back(node->unary.operand);
        break;
      case NODE_ASSIGN:
      case NODE_PROVIDE:
      case NODE_PROVIDED:
        if (descend) pending.push_back(node->assign.source);
        break;
      default:
        break;
    }
  }
}
