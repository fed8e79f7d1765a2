#pragma once
// A connection handle of the exported interface, connected at API level 6
// to a server on loopback and destroyed with the benchmark's scope.

#include "oxAPI.h"

#include <cstdint>

namespace orvex {

struct CHandle {
  explicit CHandle(uint16_t port) {
    oxAPIInit(&handle);
    ok = oxAPIConnectEx(handle, "127.0.0.1", port, OX_API_LEVEL_6, nullptr) == OX_SUCCESS;
  }
  ~CHandle() { oxAPIDestroy(handle); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  OXConnectionHandle handle = nullptr;
  bool ok = false;
};

}  // namespace orvex
