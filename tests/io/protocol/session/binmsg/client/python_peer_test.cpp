// The client against a second, independent peer written in Python, so that
// a byte-order or layout mistake shared by the client and the simulated
// server cannot pass unnoticed.
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace orvex {
namespace {

struct PythonPeer {
  PythonPeer() {
    const std::string script = std::string(OX_SOURCE_ROOT) + "/testing/simserver/pypeer.py";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"python3", script.c_str(), nullptr};
    if (posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[128] = {};
    unsigned value = 0;
    if (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr &&
        std::sscanf(line, "listening on 127.0.0.1:%u", &value) == 1) {
      port = static_cast<uint16_t>(value);
    }
    if (lines != nullptr) std::fclose(lines);
  }
  ~PythonPeer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
  uint16_t port = 0;
};

TEST(PythonPeer, AgreesOnTheHelloAndTheValueLayouts) {
  PythonPeer peer;
  ASSERT_NE(peer.port, 0) << "python3 peer did not start";
  BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port, 6);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev1/x")), 1.25);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1/n")), -7);
  EXPECT_EQ(connection.setDoubleData(NodePath("/dev1/x"), -3.5e-9, SetValueMode::Sync), -3.5e-9);
  EXPECT_EQ(connection.setIntegerData(NodePath("/dev1/n"), 1LL << 40, SetValueMode::Sync), 1LL << 40);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev1/x")), -3.5e-9);
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev1/none")), ApiNotFoundException);
  EXPECT_THROW(connection.listNodes(NodePaths("/dev1"), 0), ApiServerException);
  connection.disconnect();
}

}  // namespace
}  // namespace orvex
