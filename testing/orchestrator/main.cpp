// A data server split into kernels, as a program: an orchestrator, its own
// kernel and two device kernels (dev1234 on the first, dev8123 on the
// second). Prints "listening on 127.0.0.1:PORT" (the orchestrator's port)
// once all accept connections and runs until SIGINT or SIGTERM.
#include "capnpkernel/test_kernel.hpp"
#include "orchestrator/test_orchestrator.hpp"

#include <csignal>
#include <iostream>

namespace {

orvex::simserver::SimNodeTree treeOf(const char* device) {
  orvex::simserver::SimNodeTree tree;
  tree.addDevice(device);
  return tree;
}

}  // namespace

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    orvex::testing::TestKernel self;
    orvex::testing::TestKernel low(treeOf("dev1234"));
    orvex::testing::TestKernel high(treeOf("dev8123"));
    orvex::testing::TestOrchestrator orchestrator(orvex::testing::kernelAt(self.port(), 0xAA));
    orchestrator.addDevice("DEV1234", orvex::testing::kernelAt(low.port(), 0x10));
    orchestrator.addDevice("DEV8123", orvex::testing::kernelAt(high.port(), 0xF0));
    std::cout << "listening on 127.0.0.1:" << orchestrator.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "oxorchestrator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
