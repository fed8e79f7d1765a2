// The simulated data server as a program:
//   oxsimserver [--port N]
// Prints "listening on 127.0.0.1:PORT" once it accepts connections and runs
// until SIGINT or SIGTERM.
#include "simserver/sim_server.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  orvex::simserver::SimServerOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      options.port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::cerr << "usage: " << argv[0] << " [--port N]\n";
      return 2;
    }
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
