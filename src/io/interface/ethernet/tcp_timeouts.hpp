#pragma once
// Upper bounds of the blocking steps of a TCP session. A peer that is not a
// data server (or one that stopped reading) must not hold the caller for
// ever, so every step that waits on the peer has a limit. Tests shorten them.

#include <chrono>

namespace orvex {

struct TcpTimeouts {
  // Establishing the TCP connection.
  std::chrono::milliseconds connect{15000};
  // Waiting for one text line of the hello.
  std::chrono::milliseconds line{15000};
  // A transfer still running after this long is logged once; the wait goes on.
  std::chrono::milliseconds transferWarning{10000};
  // A transfer still running after this long breaks the connection.
  std::chrono::milliseconds transferLimit{15000};
};

}  // namespace orvex
