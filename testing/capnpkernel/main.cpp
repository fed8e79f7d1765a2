// The test kernel as a program: serves the session protocol over the
// simulated node tree of one device. Prints "listening on 127.0.0.1:PORT"
// once it accepts connections and runs until SIGINT or SIGTERM.
#include "capnpkernel/test_kernel.hpp"

#include <csignal>
#include <iostream>

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    orvex::testing::TestKernel kernel;
    std::cout << "listening on 127.0.0.1:" << kernel.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "oxcapnpkernel: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
