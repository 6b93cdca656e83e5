// Every opcode row that llvm-mc knows is assembled by llvm-mc and by these
// tables, and the two words must agree. llvm-mc is no judge of three things,
// which the rows it is not asked about (and the words computed by hand in
// ppc_words_test.cc) cover: it encodes every hinted branch in the POWER4 form,
// so the rows of the older hint encoding are left out; it encodes mftb as
// mfspr; and it accepts every instruction under every CPU, so the usability
// rule is tested apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc.h"
#include "ppc_encode.h"

namespace {

using namespace ppc_opnd;

// A sample value for each operand: distinct registers, so that a field put
// into the wrong place shows, and values that every insert routine accepts.
int64_t sample_value(unsigned char op) {
  switch (op) {
    case RT: return 6;
    case RA: case RA_LOAD_UPDATE: case RA_LOAD_MULTIPLE: case RA_STORE_UPDATE: return 4;
    case RB: return 5;
    case FRT: case VD: return 1;
    case FRA: case VA: return 2;
    case FRB: case VB: return 3;
    case FRC: case VC: return 4;
    case BF: case BF_OPT: case CR_OPT: case CRFD: return 1;
    case BFA: case CRFS: return 2;
    case BT: return 5;
    case BA: case BI: return 6;
    case BB: return 7;
    case BO: case BO_HINTED: return 12;
    case CRB6: case SR: case U: case SHB: return 3;
    case D: case DS: case BD: case BD_MINUS: case BD_PLUS: case EV_UIMM2: case EV_UIMM4: case NB: return 8;
    case DE: case DES: case LI: case EV_UIMM8: return 16;
    case BD_ABS: case BD_ABS_MINUS: case BD_ABS_PLUS: case LI_ABS: return 0x100;
    case FLM: case FXM: return 0x81;
    case MB: case MB_OR_MASK: return 6;
    case ME: return 25;
    case MB64: return 40;
    case SH: return 7;
    case SH64: return 33;
    case SI: return -5;
    case SI_NEG: case UIMM: case EV_UIMM: return 5;
    case SI_OR_UI: return 0x1234;
    case SPR: return 273;
    case SPR_SPRG: case STRM: return 2;
    case TBR: return 269;
    case TO: return 4;
    case UI: return 7;
    case SIMM: return -3;
    default: return 1;
  }
}

// The row's operands as source text: "6,8(4)" for a displacement and base.
std::string sample_operands(const ppc_opcode_entry &row, std::vector<int64_t> *values) {
  std::string text;
  bool close = false;
  for (const unsigned char *o = row.operands; *o; ++o) {
    const ppc_operand_entry &op = ppc_operands[*o];
    if (op.flags & PPC_OPERAND_FAKE) continue;
    int64_t v = sample_value(*o);
    values->push_back(v);
    if (!text.empty() && !close) text += ",";
    text += std::to_string(v);
    if (close) {
      text += ")";
      close = false;
    } else if (op.flags & PPC_OPERAND_PARENS) {
      text += "(";
      close = true;
    }
  }
  return text;
}

const char *llvm_cpu(uint32_t flags) {
  if (flags & PPC_CPU_ALTIVEC) return "7400";
  if (flags & (PPC_CPU_SPE | PPC_CPU_EFS | PPC_CPU_ISEL | PPC_CPU_BRANCH_LOCK | PPC_CPU_PMR |
               PPC_CPU_CACHE_LOCK | PPC_CPU_MACHINE_CHECK | PPC_CPU_BOOKE | PPC_CPU_BOOKE64))
    return "e500";
  if (flags & PPC_CPU_403) return "440";
  if (flags & PPC_CPU_64) return "pwr4";
  if (flags & PPC_CPU_601) return "601";
  return "ppc";
}

// Rows where llvm-mc means something else by the name, and the table's
// encoding holds: llvm-mc gives the Book E registers DEAR, ESR, TCR and PID
// the 403 numbers and the 403 PID the Book E number, writes SPRG4-7 to their
// read-only numbers, knows only the PowerPC DEC, reads the time-base halves
// through mfspr as it does mftb, keeps one bit of the 403 TLB word select,
// and places evfscfui at 650, where the processor manual has 656 (64 below
// efscfui, as for every other pair).
const std::set<std::string> llvm_means_otherwise = {
    "mfdear", "mtdear", "mfesr", "mtesr", "mftcr", "mttcr", "mfpid", "mtpid", "mtsprg4", "mtsprg5",
    "mtsprg6", "mtsprg7", "mfdec", "mftbl", "mftbu", "tlbre", "tlbwe", "evfscfui"};

struct sample {
  int row;
  std::string line;
  uint32_t word;
};

bool run(const std::string &command) { return std::system(command.c_str()) != -1; }

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Assembles the lines with llvm-mc; the words of the lines it accepted, by
// line index.
std::map<int, uint32_t> llvm_words(const std::vector<sample> &lines, const std::string &cpu) {
  std::string base = std::string(KAVO_TEST_TMP_DIR) + "/ppc-llvm-" + cpu;
  {
    std::ofstream out(base + ".s");
    for (const sample &s : lines) out << s.line << "\n";
  }
  run("llvm-mc -triple=powerpc -mcpu=" + cpu + " -show-encoding " + base + ".s >" + base + ".out 2>" + base +
      ".err");
  std::set<int> rejected;
  std::istringstream err(read_file(base + ".err"));
  std::string line;
  std::string prefix = base + ".s:";
  while (std::getline(err, line))
    if (line.compare(0, prefix.size(), prefix) == 0 && line.find("error") != std::string::npos)
      rejected.insert(std::atoi(line.c_str() + prefix.size()) - 1);
  std::map<int, uint32_t> words;
  std::istringstream out(read_file(base + ".out"));
  int next = 0;
  while (std::getline(out, line)) {
    size_t at = line.find("encoding: [");
    if (at == std::string::npos) continue;
    while (rejected.count(next)) ++next;
    unsigned b[4];
    if (std::sscanf(line.c_str() + at, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]) == 4)
      words[next] = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    ++next;
  }
  return words;
}

bool have_llvm_mc() { return std::system("llvm-mc --version >/dev/null 2>&1") == 0; }

TEST(PpcLlvmMc, EveryRowLlvmKnowsEncodesAlike) {
  if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc not found";
  // The insert routines look only at the POWER4 bit, which llvm's hint
  // encoding needs.
  const uint32_t cpu = PPC_CPU_PPC | PPC_CPU_CLASSIC | PPC_CPU_32 | PPC_CPU_POWER4;
  std::map<std::string, std::vector<sample>> by_cpu;
  for (int i = 0; i < ppc_num_opcodes; ++i) {
    const ppc_opcode_entry &row = ppc_opcodes[i];
    if (row.flags & PPC_CPU_NOT_POWER4) continue;
    if (row.opcode == 0x7c0002e6) continue;  // mftb: llvm writes mfspr
    std::vector<int64_t> values;
    std::string ops = sample_operands(row, &values);
    sample s{i, std::string(row.name) + (ops.empty() ? "" : " " + ops), 0};
    std::string message;
    ASSERT_TRUE(ppc_test::encode_row(row, values, cpu, &s.word, &message)) << s.line;
    ASSERT_EQ(message, "") << s.line;
    by_cpu[llvm_cpu(row.flags)].push_back(s);
  }
  int compared = 0, unknown = 0;
  std::set<std::string> unknown_names, differing;
  for (const auto &[llcpu, lines] : by_cpu) {
    std::map<int, uint32_t> words = llvm_words(lines, llcpu);
    for (size_t k = 0; k < lines.size(); ++k) {
      auto w = words.find(static_cast<int>(k));
      if (w == words.end()) {
        ++unknown;
        unknown_names.insert(ppc_opcodes[lines[k].row].name);
        continue;
      }
      ++compared;
      const char *name = ppc_opcodes[lines[k].row].name;
      if (w->second != lines[k].word && llvm_means_otherwise.count(name)) {
        differing.insert(name);
        continue;
      }
      EXPECT_EQ(w->second, lines[k].word)
          << std::hex << "-mcpu=" << llcpu << " \"" << lines[k].line << "\": llvm-mc " << w->second << ", table "
          << lines[k].word;
    }
  }
  std::string names;
  for (const std::string &n : unknown_names) names += " " + n;
  std::printf("compared with llvm-mc: %d rows; unknown to llvm-mc: %d rows:%s\n", compared, unknown, names.c_str());
  EXPECT_GT(compared, 1300);
  EXPECT_EQ(differing, llvm_means_otherwise);
}

}  // namespace
