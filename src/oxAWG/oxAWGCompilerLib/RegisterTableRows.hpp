#pragma once
// The register tables as the device documentation states them: rows of node
// families, each a path template whose index letters N, M and K run over
// their values, with a base address and a stride per letter. One routine
// expands rows into a NodeRegisterMap; the tables themselves hold only rows.

#include "oxAWG/oxAWGCompilerLib/NodeRegister.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex::awg::detail {

// The values first, first + step, ... up to last of one index letter.
struct IndexValues {
  uint8_t first = 0;
  uint8_t last = 0;
  uint8_t step = 1;
};

// Index letters in the order of `indices` and of both stride lists.
inline constexpr char kIndexLetters[] = {'N', 'M', 'K'};
inline constexpr std::size_t kIndexLetterCount = sizeof(kIndexLetters);

// A row without index letters is a single entry. `address` and `target` are
// those of the entry with every index at 0; each index adds its value times
// its stride.
struct RegisterRow {
  const char* path;
  IndexValues indices[kIndexLetterCount];
  uint32_t address;
  uint32_t addressStrides[kIndexLetterCount];
  uint32_t valueType;
  bool dedicated;
  uint32_t target;
  uint32_t targetStrides[kIndexLetterCount];
};

// Inserts every entry of the rows into `table`, a later entry of a path
// replacing an earlier one.
void expandRegisterRows(const RegisterRow* rows, std::size_t count, NodeRegisterMap& table);

// A new table of the entries of all given row arrays.
template <std::size_t... N>
std::unique_ptr<NodeRegisterMap> makeRegisterTable(const RegisterRow (&... rows)[N]) {
  auto table = std::make_unique<NodeRegisterMap>();
  (expandRegisterRows(rows, N, *table), ...);
  return table;
}

}  // namespace orvex::awg::detail
