#pragma once
// The machine's own IPv4 addresses, from which discovery requests are sent.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// Kinds of local address, used as bits of a kind mask.
inline constexpr std::uint32_t kLocalAddressLoopback = 1;
inline constexpr std::uint32_t kLocalAddressOther = 8;

struct LocalAddress {
  std::uint32_t kind = 0;
  // Dotted decimal.
  std::string text;

  friend bool operator==(const LocalAddress& a, const LocalAddress& b) {
    return a.kind == b.kind && a.text == b.text;
  }
  friend bool operator<(const LocalAddress& a, const LocalAddress& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.text < b.text;
  }
};

// The IPv4 addresses of the machine's interfaces whose kind is in
// `kindMask`, each once, ordered by kind (loopback first) and then by text.
// Empty when the interface list cannot be read.
std::vector<LocalAddress> localAddresses(std::uint32_t kindMask);

}  // namespace orvex
