#pragma once
// The sequencer's instruction names and opcode words, and what the later
// stages need to know per opcode: how many cycles it costs before any
// waiting and which register fields it reads and writes.

#include <cstdint>
#include <map>
#include <string>

namespace orvex::awg {

// Opcode words of the sequencer's instructions.
namespace op {
inline constexpr uint32_t end = 0x00000000;
inline constexpr uint32_t nop = 0x00000001;
inline constexpr uint32_t prf = 0x10000000;
inline constexpr uint32_t wvf = 0x20000000;
inline constexpr uint32_t wvfi = 0x30000000;
inline constexpr uint32_t wvfs = 0x30000001;
inline constexpr uint32_t addi = 0x40000000;
inline constexpr uint32_t addiu = 0x50000000;
inline constexpr uint32_t addr = 0x60000000;
inline constexpr uint32_t subr = 0x60000001;
inline constexpr uint32_t andr = 0x60000002;
inline constexpr uint32_t orr = 0x60000003;
inline constexpr uint32_t xnorr = 0x60000004;
inline constexpr uint32_t ssl = 0x60000005;
inline constexpr uint32_t ssr = 0x60000006;
inline constexpr uint32_t xorr = 0x60000007;
inline constexpr uint32_t andi = 0x70000000;
inline constexpr uint32_t andiu = 0x80000000;
inline constexpr uint32_t ori = 0x90000000;
inline constexpr uint32_t oriu = 0xA0000000;
inline constexpr uint32_t xnori = 0xB0000000;
inline constexpr uint32_t xnoriu = 0xC0000000;
inline constexpr uint32_t ld = 0xD0000000;
inline constexpr uint32_t wtrig = 0xE0000000;
// wprf and wwvfq share one word.
inline constexpr uint32_t wprf = 0xF0000000;
inline constexpr uint32_t wwvfq = 0xF0000000;
inline constexpr uint32_t wwvf = 0xF1000000;
inline constexpr uint32_t cwvf = 0xF2000000;
inline constexpr uint32_t brz = 0xF3000000;
inline constexpr uint32_t brnz = 0xF4000000;
inline constexpr uint32_t brgz = 0xF5000000;
inline constexpr uint32_t st = 0xF6000000;
inline constexpr uint32_t trap = 0xF7000000;
inline constexpr uint32_t irpt = 0xF8000000;
inline constexpr uint32_t cwvfr = 0xF9000000;
inline constexpr uint32_t wvfe = 0xFA000000;
inline constexpr uint32_t wvfei = 0xFB000000;
inline constexpr uint32_t wvfet = 0xFC000000;
inline constexpr uint32_t wtrigi = 0xFD000000;
inline constexpr uint32_t jmp = 0xFE000000;
inline constexpr uint32_t sync = 0xFF000000;

// Record codes of list entries that are no instruction.
inline constexpr uint32_t noInstruction = 0xFFFFFFFF;
inline constexpr uint32_t labelRecord = 2;
inline constexpr uint32_t messageRecord = 3;
}  // namespace op

// Register usage bits: reads regC (and regB), writes a register, and the
// two-operand form in which regB is both operand and destination.
enum RegisterUsageBit : uint32_t {
  eREG_READS = 1,
  eREG_WRITES = 2,
  eREG_TWO_OPERAND = 4,
};

// Name to opcode word, built while the library loads and only read after.
const std::map<std::string, uint32_t>& mnemonicTable();

// The first name in name order with that opcode ("wprf" for 0xF0000000);
// empty for record codes and unknown words.
const std::string& mnemonicOf(uint32_t opcode);
// Sequencer cycles before any waiting: 3 for the conditional branches, 0
// for end and anything that is no instruction, 1 otherwise.
uint32_t opcodeCycles(uint32_t opcode);
// A combination of RegisterUsageBit; 0 for anything that is no instruction.
uint32_t registerUsage(uint32_t opcode);

}  // namespace orvex::awg
