// The register table of device type 2: oscillator frequencies and phase
// reset, sine generators, signal outputs, the four AWG cores with their
// carrier modulation, and the modulation units, whose second index is
// written in parentheses after the leaf.

#include "oxAWG/oxAWGCompilerLib/RegisterTableRows.hpp"

namespace orvex::awg {

namespace {

// Columns of every row: path template, values of the index letters N, M
// and K, address with every index at 0, address stride per letter,
// valueType, dedicated, target with every index at 0, target stride per
// letter.
//
// Addresses in hexadecimal, targets in decimal, as the device documents
// them. The sine generators' dedicated targets depend on the parity of the
// generator, hence one row per parity.
// clang-format off
constexpr detail::RegisterRow kRows[] = {
    {"oscs/N/freq", {{0, 15}}, 0x1408, {0x10}, 4, 1, 0, {8}},
    {"sines/N/enables/M", {{0, 7}, {0, 1}}, 0x1500, {0x40, 0x4}, 0, 0, 0, {}},
    {"sines/N/amplitudes/M", {{0, 7}, {0, 1}}, 0x1508, {0x40, 0x4}, 2, 0, 0, {}},
    {"sines/N/oscselect", {{0, 6, 2}}, 0x1510, {0x40}, 0, 1, 156, {}},
    {"sines/N/phaseshift", {{0, 6, 2}}, 0x1514, {0x40}, 5, 1, 160, {}},
    {"sines/N/harmonic", {{0, 6, 2}}, 0x1518, {0x40}, 0, 1, 164, {}},
    {"sines/N/oscselect", {{1, 7, 2}}, 0x1510, {0x40}, 0, 1, 168, {}},
    {"sines/N/phaseshift", {{1, 7, 2}}, 0x1514, {0x40}, 5, 1, 172, {}},
    {"sines/N/harmonic", {{1, 7, 2}}, 0x1518, {0x40}, 0, 1, 176, {}},
    {"__setDIO/dios/0/output", {}, 0x1a0c, {}, 0, 0, 0, {}},
    {"sigouts/N/on", {{0, 7}}, 0x1b00, {0x80}, 0, 0, 0, {}},
    {"sigouts/N/range", {{0, 7}}, 0x1b04, {0x80}, 2, 0, 0, {}},
    {"sigouts/N/direct", {{0, 7}}, 0x1b1c, {0x80}, 0, 0, 0, {}},
    {"sigouts/N/offset", {{0, 7}}, 0x1b30, {0x80}, 2, 0, 0, {}},
    {"sigouts/N/filter", {{0, 7}}, 0x1b38, {0x80}, 0, 0, 0, {}},
    {"sigouts/N/delay", {{0, 7}}, 0x1b4c, {0x80}, 2, 0, 0, {}},
    {"awgs/N/enable", {{0, 3}}, 0x5000, {0x200}, 0, 0, 0, {}},
    {"awgs/N/single", {{0, 3}}, 0x5004, {0x200}, 0, 0, 0, {}},
    {"awgs/N/time", {{0, 3}}, 0x5008, {0x200}, 0, 0, 0, {}},
    {"awgs/N/userregs/M", {{0, 3}, {0, 15}}, 0x5060, {0x200, 0x4}, 0, 0, 0, {}},
    {"modulation/N/gain(M)", {{0, 3}, {0, 1}}, 0x6c00, {0x80, 0x40}, 2, 0, 0, {}},
    {"modulation/N/modulation_mode(M)", {{0, 3}, {0, 1}}, 0x6c08, {0x80, 0x40}, 0, 0, 0, {}},
    {"modulation/N/hold(M)", {{0, 3}, {0, 1}}, 0x6c0c, {0x80, 0x40}, 0, 0, 0, {}},
    {"modulation/N/gain_0(M)", {{0, 3}, {0, 1}}, 0x6c14, {0x80, 0x40}, 2, 0, 0, {}},
    {"modulation/N/gain_1(M)", {{0, 3}, {0, 1}}, 0x6c1c, {0x80, 0x40}, 2, 0, 0, {}},
    {"oscs/phasereset", {}, 0xdcac, {}, 0, 1, 136, {}},
    {"awgs/N/outputs/M/modulation/carriers/K/oscselect",
      {{0, 3}, {0, 1}, {0, 3}}, 0x43000, {0x100, 0x80, 0x20}, 0, 0, 0, {}},
    {"awgs/N/outputs/M/modulation/carriers/K/phaseshift",
      {{0, 3}, {0, 1}, {0, 3}}, 0x43004, {0x100, 0x80, 0x20}, 2, 0, 0, {}},
    {"awgs/N/outputs/M/modulation/carriers/K/harmonic",
      {{0, 3}, {0, 1}, {0, 3}}, 0x43008, {0x100, 0x80, 0x20}, 0, 0, 0, {}},
};
// clang-format on

}  // namespace

std::unique_ptr<NodeRegisterMap> buildRegisterTableType2() { return detail::makeRegisterTable(kRows); }

}  // namespace orvex::awg
