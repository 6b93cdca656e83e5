// A small encoder over the opcode tables for the tests: it builds a word
// from numeric operands the way the assembler does (optional operands left
// out when fewer are given, the "next" operand row taking over for a left-out
// operand that has one, fake operands filled by their routines, the range
// check first).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "opcodes/ppc.h"

namespace ppc_test {

inline int source_operand_count(const ppc_opcode_entry &row) {
  int n = 0;
  for (const unsigned char *o = row.operands; *o; ++o)
    if (!(ppc_operands[*o].flags & PPC_OPERAND_FAKE)) ++n;
  return n;
}

inline uint32_t insert(uint32_t word, const ppc_operand_entry &op, int64_t value, uint32_t cpu,
                       std::string *message) {
  int64_t min, max;
  int64_t tested = (op.flags & PPC_OPERAND_NEGATIVE) ? -value : value;
  if (ppc_operand_range(op, &min, &max) && (tested < min || tested > max) && message->empty())
    *message = "operand out of range";
  if (op.insert) {
    const char *text = nullptr;
    word = op.insert(word, value, cpu, &text);
    if (text && message->empty()) *message = text;
    return word;
  }
  return word | ((static_cast<uint32_t>(value) & ((1u << op.bits) - 1)) << op.shift);
}

// The word of one row from the values of its source operands; false when
// the number of values does not fit the row.
inline bool encode_row(const ppc_opcode_entry &row, const std::vector<int64_t> &values, uint32_t cpu,
                       uint32_t *word, std::string *message) {
  bool skip_optional = static_cast<int>(values.size()) < source_operand_count(row);
  uint32_t w = row.opcode;
  size_t next = 0;
  for (const unsigned char *o = row.operands; *o; ++o) {
    const ppc_operand_entry &op = ppc_operands[*o];
    if (op.flags & PPC_OPERAND_FAKE) {
      w = insert(w, op, 0, cpu, message);
      continue;
    }
    if (skip_optional && (op.flags & PPC_OPERAND_OPTIONAL)) {
      if (op.flags & PPC_OPERAND_NEXT) {
        if (next >= values.size()) return false;
        w = insert(w, ppc_operands[*o + 1], values[next++], cpu, message);
        ++o;
        if (!*o) break;
      } else if (op.insert) {
        w = insert(w, op, 0, cpu, message);
      }
      continue;
    }
    if (next >= values.size()) return false;
    w = insert(w, op, values[next++], cpu, message);
  }
  if (next != values.size()) return false;
  *word = w;
  return true;
}

// The earlier usable row of a mnemonic, as the assembler's hash holds it.
inline const ppc_opcode_entry *find_usable(const std::string &name, uint32_t cpu) {
  for (int i = 0; i < ppc_num_opcodes; ++i)
    if (name == ppc_opcodes[i].name && ppc_opcode_usable(ppc_opcodes[i].flags, cpu)) return &ppc_opcodes[i];
  return nullptr;
}

// "mnemonic a,b,d(r)" with numeric operands.
inline bool parse_line(const std::string &line, std::string *name, std::vector<int64_t> *values) {
  size_t space = line.find(' ');
  *name = line.substr(0, space);
  values->clear();
  if (space == std::string::npos) return true;
  std::string rest = line.substr(space + 1);
  for (char &c : rest)
    if (c == '(' || c == ')') c = ',';
  const char *p = rest.c_str();
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    char *end;
    values->push_back(std::strtoll(p, &end, 0));
    if (end == p) return false;
    p = end;
  }
  return true;
}

// Encodes one line under a CPU selection; false when the mnemonic is not
// usable or the operands do not fit. *message gets the first operand error.
inline bool encode_line(const std::string &line, uint32_t cpu, uint32_t *word, std::string *message) {
  std::string name;
  std::vector<int64_t> values;
  message->clear();
  if (!parse_line(line, &name, &values)) return false;
  const ppc_opcode_entry *row = find_usable(name, cpu);
  return row && encode_row(*row, values, cpu, word, message);
}

}  // namespace ppc_test
