/*
 * Answers lookups between instruction names and opcode words, and gives the cycles and register
 * usage of an opcode. All answers come from one Tables object, built from kRows on first use and
 * unchanged from then on. The lookups by opcode go through find and fall back to an empty name or
 * 0 when the word has no row.
 */
#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"

#include <unordered_map>

namespace orvex::awg {
namespace {

struct OpcodeRow {
  const char* name;
  uint32_t opcode;
  uint32_t cycles;
  uint32_t usage;
};

// The last two numbers are the cycles and the RegisterUsageBit sum: 3 is reads and writes, and 7
// adds the two-operand form. A new instruction needs only a row here, in any position, since both
// maps are derived from the rows.
constexpr OpcodeRow kRows[] = {
    {"prf", op::prf, 1, 1},       {"wprf", op::wprf, 1, 0},     {"wvf", op::wvf, 1, 1},
    {"wvfi", op::wvfi, 1, 1},     {"wvfs", op::wvfs, 1, 1},     {"wvfe", op::wvfe, 1, 1},
    {"wvfei", op::wvfei, 1, 1},   {"wvfet", op::wvfet, 1, 1},   {"wwvf", op::wwvf, 1, 0},
    {"cwvf", op::cwvf, 1, 0},     {"cwvfr", op::cwvfr, 1, 1},   {"brz", op::brz, 3, 1},
    {"brnz", op::brnz, 3, 1},     {"brgz", op::brgz, 3, 1},     {"addi", op::addi, 1, 3},
    {"addiu", op::addiu, 1, 3},   {"addr", op::addr, 1, 7},     {"subr", op::subr, 1, 7},
    {"andi", op::andi, 1, 3},     {"andiu", op::andiu, 1, 3},   {"andr", op::andr, 1, 7},
    {"ori", op::ori, 1, 3},       {"oriu", op::oriu, 1, 3},     {"orr", op::orr, 1, 7},
    {"xnori", op::xnori, 1, 3},   {"xnoriu", op::xnoriu, 1, 3}, {"xnorr", op::xnorr, 1, 7},
    {"ssl", op::ssl, 1, 7},       {"ssr", op::ssr, 1, 7},       {"xorr", op::xorr, 1, 7},
    {"ld", op::ld, 1, 2},         {"st", op::st, 1, 1},         {"wtrig", op::wtrig, 1, 1},
    {"wtrigi", op::wtrigi, 1, 0}, {"jmp", op::jmp, 1, 0},       {"trap", op::trap, 1, 0},
    {"irpt", op::irpt, 1, 0},     {"end", op::end, 0, 0},       {"nop", op::nop, 1, 0},
    {"wwvfq", op::wwvfq, 1, 0},   {"sync", op::sync, 1, 0},
};

struct OpcodeInfo {
  std::string name;
  uint32_t cycles;
  uint32_t usage;
};

struct Tables {
  std::map<std::string, uint32_t> byName;
  // Derived from byName in name order, so that a shared opcode keeps the
  // first name.
  std::unordered_map<uint32_t, OpcodeInfo> byOpcode;

  Tables() {
    for (const auto& row : kRows) byName.emplace(row.name, row.opcode);
    for (const auto& [name, opcode] : byName) {
      for (const auto& row : kRows) {
        // emplace keeps an entry that already exists. For 0xF0000000, wprf comes before wwvfq in
        // name order, so wprf stays and wwvfq is dropped from this map, though byName holds both.
        if (row.name == name) byOpcode.emplace(opcode, OpcodeInfo{name, row.cycles, row.usage});
      }
    }
  }
};

// Never destroyed: a compile may run on another thread while the process
// exits.
const Tables& tables() {
  static const Tables* instance = new const Tables;
  return *instance;
}

// Built while the library loads, so that compiling threads only read it.
[[maybe_unused]] const Tables& builtAtLoad = tables();

// Matches the whole word: 0x40000000 finds addi, but 0x40000005 finds nothing, so operand bits
// have to be cleared before a lookup. The pointer stays valid because the tables are never
// destroyed.
const OpcodeInfo* find(uint32_t opcode) {
  const auto& byOpcode = tables().byOpcode;
  const auto found = byOpcode.find(opcode);
  return found == byOpcode.end() ? nullptr : &found->second;
}

}  // namespace

const std::map<std::string, uint32_t>& mnemonicTable() { return tables().byName; }

const std::string& mnemonicOf(uint32_t opcode) {
  // The result is a reference, so the empty name needs an object that lives as long as the tables
  // do.
  static const std::string* none = new const std::string;
  const auto* info = find(opcode);
  return info ? info->name : *none;
}

uint32_t opcodeCycles(uint32_t opcode) {
  const auto* info = find(opcode);
  // A 0 can also mean the end instruction, which has a row with 0 cycles.
  return info ? info->cycles : 0;
}

uint32_t registerUsage(uint32_t opcode) {
  const auto* info = find(opcode);
  return info ? info->usage : 0;
}

}  // namespace orvex::awg
