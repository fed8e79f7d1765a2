// The register tables of the channel-based device types: 8 reaches the
// oscillator frequency of each readout channel; 16 and 32 share one table
// with the sine phase and oscillator frequencies of each signal channel.
// None of their entries is dedicated.

#include "oxAWG/oxAWGCompilerLib/RegisterTableRows.hpp"

namespace orvex::awg {

namespace {

// Columns of every row: path template, values of the index letters N, M
// and K, address with every index at 0, address stride per letter,
// valueType, dedicated, target with every index at 0, target stride per
// letter.
// clang-format off
constexpr detail::RegisterRow kType8Rows[] = {
    {"qachannels/N/oscs/0/freq", {{0, 3}}, 0x83600, {0x20}, 4, 0, 0, {}},
};
// clang-format on

// clang-format off
constexpr detail::RegisterRow kType16Rows[] = {
    {"sgchannels/N/sines/0/phaseshift", {{0, 7}}, 0x9001c, {0x40}, 5, 0, 0, {}},
    {"sgchannels/N/oscs/M/freq", {{0, 7}, {0, 7}}, 0x91400, {0x80, 0x10}, 4, 0, 0, {}},
};
// clang-format on

}  // namespace

std::unique_ptr<NodeRegisterMap> buildRegisterTableType8() { return detail::makeRegisterTable(kType8Rows); }

std::unique_ptr<NodeRegisterMap> buildRegisterTableType16() { return detail::makeRegisterTable(kType16Rows); }

}  // namespace orvex::awg
