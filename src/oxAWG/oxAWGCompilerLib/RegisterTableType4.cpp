// The register table of device type 4: oscillator 0, scope, inputs and
// outputs, the AWG core, auxiliary outputs, trigger lines and the
// integration length of the readout unit.

#include "oxAWG/oxAWGCompilerLib/RegisterTableRows.hpp"

namespace orvex::awg {

namespace {

// Columns of every row: path template, values of the index letters N, M
// and K, address with every index at 0, address stride per letter,
// valueType, dedicated, target with every index at 0, target stride per
// letter.
//
// Addresses in hexadecimal, targets in decimal, as the device documents
// them.
// clang-format off
constexpr detail::RegisterRow kRows[] = {
    {"oscs/0/freq", {}, 0x1400, {}, 4, 1, 0, {}},
    {"scopes/0/enable", {}, 0x1a00, {}, 0, 0, 0, {}},
    {"scopes/0/time", {}, 0x1a04, {}, 0, 0, 0, {}},
    {"scopes/0/trigenable", {}, 0x1a08, {}, 0, 0, 0, {}},
    {"scopes/0/trigrising", {}, 0x1a0c, {}, 0, 0, 0, {}},
    {"scopes/0/trigfalling", {}, 0x1a10, {}, 0, 0, 0, {}},
    {"scopes/0/triglevel", {}, 0x1a14, {}, 2, 0, 0, {}},
    {"scopes/0/length", {}, 0x1a18, {}, 0, 0, 0, {}},
    {"scopes/0/trigholdoff", {}, 0x1a1c, {}, 2, 0, 0, {}},
    {"scopes/0/trigchannel", {}, 0x1a24, {}, 0, 0, 0, {}},
    {"scopes/0/channels/N/inputselect", {{0, 1}}, 0x1a28, {0x8}, 0, 0, 0, {}},
    {"scopes/0/channels/N/bwlimit", {{0, 1}}, 0x1a2c, {0x8}, 0, 0, 0, {}},
    {"scopes/0/segments/count", {}, 0x1a38, {}, 0, 0, 0, {}},
    {"scopes/0/channel", {}, 0x1a3c, {}, 0, 0, 0, {}},
    {"scopes/0/single", {}, 0x1a40, {}, 0, 0, 0, {}},
    {"scopes/0/trighysteresis/absolute", {}, 0x1a50, {}, 2, 0, 0, {}},
    {"scopes/0/cont", {}, 0x1a54, {}, 0, 0, 0, {}},
    {"scopes/0/trighysteresis/relative", {}, 0x1a5c, {}, 2, 0, 0, {}},
    {"scopes/0/trighysteresis/mode", {}, 0x1a60, {}, 0, 0, 0, {}},
    {"scopes/0/trigforce", {}, 0x1a64, {}, 0, 0, 0, {}},
    {"scopes/0/segments/counts/enable", {}, 0x1a6c, {}, 0, 0, 0, {}},
    {"scopes/0/trigstate", {}, 0x1a78, {}, 0, 0, 0, {}},
    {"scopes/0/triggate/enable", {}, 0x1a80, {}, 0, 0, 0, {}},
    {"scopes/0/triggate/inputselect", {}, 0x1a84, {}, 0, 0, 0, {}},
    {"scopes/0/trigreference", {}, 0x1a88, {}, 2, 0, 0, {}},
    {"scopes/0/trigdelay", {}, 0x1a8c, {}, 2, 0, 0, {}},
    {"scopes/0/trigholdofftriggerenable", {}, 0x1a90, {}, 0, 0, 0, {}},
    {"scopes/0/trigholdofftrigger", {}, 0x1a94, {}, 0, 0, 0, {}},
    {"scopes/0/channels/N/limitlower", {{0, 1}}, 0x1aa0, {0xc}, 2, 0, 0, {}},
    {"scopes/0/channels/N/limitupper", {{0, 1}}, 0x1aa4, {0xc}, 2, 0, 0, {}},
    {"sigins/N/ac", {{0, 1}}, 0x1d04, {0x80}, 0, 0, 0, {}},
    {"sigins/N/imp50", {{0, 1}}, 0x1d08, {0x80}, 0, 0, 0, {}},
    {"sigins/N/bw", {{0, 1}}, 0x1d20, {0x80}, 0, 0, 0, {}},
    {"sigins/N/on", {{0, 1}}, 0x1d24, {0x80}, 0, 0, 0, {}},
    {"sigins/N/range", {{0, 1}}, 0x1d28, {0x80}, 0, 0, 0, {}},
    {"sigins/N/diff", {{0, 1}}, 0x1d3c, {0x80}, 0, 0, 0, {}},
    {"sigins/N/autorange", {{0, 1}}, 0x1d40, {0x80}, 0, 0, 0, {}},
    {"sigins/N/scaling", {{0, 1}}, 0x1d44, {0x80}, 2, 0, 0, {}},
    {"sigouts/N/on", {{0, 1}}, 0x1e00, {0x40}, 0, 0, 0, {}},
    {"sigouts/N/range", {{0, 1}}, 0x1e04, {0x40}, 2, 0, 0, {}},
    {"sigouts/N/imp50", {{0, 1}}, 0x1e14, {0x40}, 0, 0, 0, {}},
    {"sigouts/N/autorange", {{0, 1}}, 0x1e20, {0x40}, 0, 0, 0, {}},
    {"sigouts/N/offset", {{0, 1}}, 0x1e30, {0x40}, 2, 0, 0, {}},
    {"sigouts/N/enables/M", {{0, 1}, {0, 7}}, 0x2000, {0x40, 0x8}, 0, 0, 0, {}},
    {"sigouts/N/amplitudes/M", {{0, 1}, {0, 7}}, 0x2004, {0x40, 0x8}, 2, 0, 0, {}},
    {"awgs/0/enable", {}, 0x5000, {}, 0, 0, 0, {}},
    {"awgs/0/single", {}, 0x5004, {}, 0, 0, 0, {}},
    {"awgs/0/time", {}, 0x5008, {}, 0, 0, 0, {}},
    {"awgs/0/userregs/N", {{0, 15}}, 0x5060, {0x4}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/level", {{0, 1}}, 0x5200, {0x40}, 2, 0, 0, {}},
    {"awgs/0/triggers/N/hysteresis/absolute", {{0, 1}}, 0x5204, {0x40}, 2, 0, 0, {}},
    {"awgs/0/triggers/N/hysteresis/relative", {{0, 1}}, 0x5208, {0x40}, 2, 0, 0, {}},
    {"awgs/0/triggers/N/hysteresis/mode", {{0, 1}}, 0x520c, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/rising", {{0, 1}}, 0x5210, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/falling", {{0, 1}}, 0x5214, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/channel", {{0, 1}}, 0x5218, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/force", {{0, 1}}, 0x521c, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/state", {{0, 1}}, 0x5220, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/gate/enable", {{0, 1}}, 0x5224, {0x40}, 0, 0, 0, {}},
    {"awgs/0/triggers/N/gate/inputselect", {{0, 1}}, 0x5228, {0x40}, 0, 0, 0, {}},
    {"awgs/0/auxtriggers/N/channel", {{0, 1}}, 0x5300, {0x10}, 0, 0, 0, {}},
    {"awgs/0/auxtriggers/N/rising", {{0, 1}}, 0x5304, {0x10}, 0, 0, 0, {}},
    {"awgs/0/auxtriggers/N/falling", {{0, 1}}, 0x5308, {0x10}, 0, 0, 0, {}},
    {"awgs/0/auxtriggers/N/state", {{0, 1}}, 0x530c, {0x10}, 0, 0, 0, {}},
    {"awgs/0/outputs/N/amplitude", {{0, 1}}, 0x5500, {0x40}, 2, 0, 0, {}},
    {"awgs/0/outputs/N/mode", {{0, 1}}, 0x5504, {0x40}, 0, 0, 0, {}},
    {"qas/0/integration/length", {}, 0x673c, {}, 0, 1, 52, {}},
    {"auxouts/N/preoffset", {{0, 3}}, 0xd700, {0x40}, 3, 0, 0, {}},
    {"auxouts/N/offset", {{0, 3}}, 0xd708, {0x40}, 2, 0, 0, {}},
    {"auxouts/N/scale", {{0, 3}}, 0xd710, {0x40}, 2, 0, 0, {}},
    {"auxouts/N/limitlower", {{0, 3}}, 0xd720, {0x40}, 2, 0, 0, {}},
    {"auxouts/N/limitupper", {{0, 3}}, 0xd724, {0x40}, 2, 0, 0, {}},
    {"auxouts/N/outputselect", {{0, 3}}, 0xd734, {0x40}, 0, 0, 0, {}},
    {"auxouts/N/demodselect", {{0, 3}}, 0xd738, {0x40}, 0, 0, 0, {}},
    {"triggers/in/N/imp50", {{0, 3}}, 0xd900, {0x20}, 0, 0, 0, {}},
    {"triggers/in/N/level", {{0, 3}}, 0xd904, {0x20}, 0, 0, 0, {}},
    {"triggers/in/N/dcc_fedge", {{0, 3}}, 0xd910, {0x20}, 0, 0, 0, {}},
    {"triggers/out/N/srcsel", {{0, 3}}, 0xda00, {0x20}, 0, 0, 0, {}},
    {"triggers/out/N/dir", {{0, 3}}, 0xda04, {0x20}, 0, 0, 0, {}},
    {"triggers/out/N/static_value", {{0, 3}}, 0xda08, {0x20}, 0, 0, 0, {}},
    {"triggers/out/N/hold", {{0, 3}}, 0xda10, {0x20}, 0, 0, 0, {}},
    {"triggers/out/N/delay", {{0, 3}}, 0xda14, {0x20}, 2, 0, 0, {}},
    {"scopes/0/stream/enables/N", {{0, 1}}, 0xec00, {0x4}, 0, 0, 0, {}},
    {"scopes/0/stream/rate", {}, 0xec08, {}, 0, 0, 0, {}},
};
// clang-format on

}  // namespace

// Each call expands the rows into a new table that the caller owns. Families may interleave:
// inputselect of scope channels 0 and 1 lies at 0x1a28 and 0x1a30, bwlimit at 0x1a2c and 0x1a34.
// The enables and amplitudes of an output form eight pairs of 8 bytes, which exactly fill the
// stride of 0x40; enables/7 of output 1 is at 0x2000 + 0x40 + 0x38 = 0x2078, so an eighth value of
// M would run into the next output. Only oscs/0/freq, with target 0, and qas/0/integration/length,
// with target 52, are dedicated.
std::unique_ptr<NodeRegisterMap> buildRegisterTableType4() { return detail::makeRegisterTable(kRows); }

}  // namespace orvex::awg
