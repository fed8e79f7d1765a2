#pragma once
// A client session on the simulated data server for the compensation
// tests, with the device nodes the compensation guards and steps touch,
// and the server's write record split into path and value.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace orvex::impedance::test {

// One write as the server recorded it: "setint", "set" and so on, the
// path and the value read back as a number.
struct Write {
  std::string kind;
  std::string path;
  double value = 0;
};

inline bool operator==(const Write& a, const Write& b) {
  return a.kind == b.kind && a.path == b.path && a.value == b.value;
}

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << w.kind << " " << w.path << " " << w.value;
}

inline simserver::SimServerOptions compensationServerOptions(const std::string& device) {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(device);
  return options;
}

struct CompensationLoopback {
  explicit CompensationLoopback(const std::string& device = "dev3000")
      : device(device), server(compensationServerOptions(device)) {
    session.connect();
  }

  // Records of writes only ("set", "setint", ...), in order.
  std::vector<Write> writes() const {
    std::vector<Write> out;
    for (const std::string& line : server.writeRecord()) {
      const auto first = line.find(' ');
      const auto second = line.find(' ', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      Write w;
      w.kind = line.substr(0, first);
      w.path = line.substr(first + 1, second - first - 1);
      w.value = std::strtod(line.c_str() + second + 1, nullptr);
      out.push_back(w);
    }
    return out;
  }

  std::string node(const std::string& relative) const { return "/" + device + "/" + relative; }
  void setInt(const std::string& relative, int64_t value) { server.tree().setInteger(node(relative), value); }
  void setDouble(const std::string& relative, double value) {
    server.tree().setDouble(node(relative), value);
  }
  double value(const std::string& relative) {
    const auto v = server.tree().get(node(relative));
    if (!v) return -12345.0;
    return v->kind == simserver::SimValue::Kind::Integer ? static_cast<double>(v->i) : v->d;
  }

  std::string device;
  simserver::SimServer server;
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6, orvex::testing::recordingServices()};
};

}  // namespace orvex::impedance::test
