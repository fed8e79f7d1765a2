#pragma once
// What the named columns of a wave hold in memory: each map node with its
// name and the column's values, as far as they are allocated.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orvex {

// A map node's links and colour beside its key and value.
inline constexpr std::size_t kMapNodeLinks = 32;

template <class T>
std::size_t columnsMemorySize(const std::map<std::string, std::vector<T>>& columns) noexcept {
  std::size_t bytes = 0;
  for (const auto& [name, values] : columns) {
    bytes += kMapNodeLinks + sizeof(std::string) + sizeof(std::vector<T>) + values.capacity() * sizeof(T);
    if (name.capacity() >= sizeof(std::string)) bytes += name.capacity() + 1;
  }
  return bytes;
}

}  // namespace orvex
