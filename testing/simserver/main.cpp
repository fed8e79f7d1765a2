// The simulated data server as a program:
//   oxsimserver [--port N] [--device devNNNN]... [--rate SAMPLES_PER_S]
//               [--scope-rate SHOTS_PER_S] [--kt2]
// Each --device adds an instrument with settings and streaming nodes
// (default dev8000); --rate 0 streams as fast as the client reads. Prints
// "listening on 127.0.0.1:PORT" once it accepts connections and runs until
// SIGINT or SIGTERM.
#include "simserver/sim_server.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {
int usage(const char* program) {
  std::cerr
      << "usage: " << program
      << " [--port N] [--device devNNNN]... [--rate SAMPLES_PER_S] [--scope-rate SHOTS_PER_S] [--kt2]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  orvex::simserver::SimServerOptions options;
  std::vector<std::string> devices;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
      options.port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--device") == 0 && hasValue) {
      devices.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--rate") == 0 && hasValue) {
      options.streamRate = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--scope-rate") == 0 && hasValue) {
      options.scopeShotRate = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--kt2") == 0) {
      options.banner = orvex::simserver::kt2Banner();
    } else {
      return usage(argv[0]);
    }
  }
  if (!devices.empty()) {
    options.tree = orvex::simserver::SimNodeTree::demo(devices.front());
    for (std::size_t d = 1; d < devices.size(); ++d) options.tree.addDevice(devices[d]);
  }
  // An instrument without installed options, so that clients can read its
  // full type (a module that picks its work by the device family does).
  for (const std::string& device : options.tree.devices()) {
    const std::string path = "/" + device + "/features/options";
    options.tree.setString(path, "");
  }
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    orvex::simserver::SimServer server(options);
    std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "oxsimserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
