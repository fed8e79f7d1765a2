#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "io/interface/ethernet/read_buffer_tcp_ip.hpp"
#include "io/interface/ethernet/write_transfer_tcp_ip.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_raw_peer.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace orvex {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

tcp::endpoint loopback(uint16_t port) { return {boost::asio::ip::address_v4::loopback(), port}; }

TcpTimeouts shortTimeouts() {
  TcpTimeouts t;
  t.connect = 300ms;
  t.transferWarning = 100ms;
  t.transferLimit = 400ms;
  return t;
}

std::shared_ptr<HandleTcpIp> connectedHandle(uint16_t port, const TcpTimeouts& timeouts = shortTimeouts()) {
  auto handle = std::make_shared<HandleTcpIp>(timeouts);
  handle->connect(loopback(port), timeouts.connect);
  return handle;
}

TEST(HandleTcpIp, ConnectSetsOptionsAndReportsRefusal) {
  simserver::RawPeer peer([](simserver::SimLink& link) { link.drain(); });
  auto handle = connectedHandle(peer.port());
  int value = 0;
  socklen_t size = sizeof value;
  ASSERT_EQ(::getsockopt(handle->socket().native_handle(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
  EXPECT_NE(value, 0);
  ASSERT_EQ(::getsockopt(handle->socket().native_handle(), SOL_SOCKET, SO_REUSEADDR, &value, &size), 0);
  EXPECT_NE(value, 0);

  uint16_t freePort = 0;
  {
    const int fd = simserver::listenLoopback(0, freePort);
    ::close(fd);  // nothing listens there any more
  }
  HandleTcpIp refused(shortTimeouts());
  EXPECT_THAT(thrownBy<OXSocketException>([&] { refused.connect(loopback(freePort), 1000ms); }),
              Threw<OXSocketException>("Connection refused"));
}

TEST(HandleTcpIp, ConnectThatNeverCompletesIsBounded) {
  // A listener that never accepts and whose backlog is full leaves further
  // connection attempts unanswered.
  uint16_t port = 0;
  const int listener = simserver::listenLoopback(0, port, 0);
  HandleTcpIp first(shortTimeouts());
  first.connect(loopback(port), 1000ms);
  HandleTcpIp second(shortTimeouts());
  const auto started = std::chrono::steady_clock::now();
  const std::string text = thrownBy([&] { second.connect(loopback(port), 200ms); }).what;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(text, "No TCP connection to 127.0.0.1:" + std::to_string(port) + " within 200 ms.");
  ::close(listener);
}

TEST(ReadBufferTcpIp, MisuseIsRefused) {
  simserver::RawPeer peer([](simserver::SimLink& link) { link.drain(); });
  auto handle = connectedHandle(peer.port());
  ReadBufferTcpIp buffer(handle, 1024);
  EXPECT_EQ(thrownBy([&] { buffer.readAsync(1025); }).what, "Requested a too large data package.");
  EXPECT_FALSE(buffer.isPending()) << "left idle";
  buffer.readAsync(1024);
  EXPECT_EQ(thrownBy([&] { buffer.readAsync(16); }).what, "Transfer is still pending!");
  handle->close();
}

TEST(ReadBufferTcpIp, ReceiveCompletesWithWhatArrived) {
  simserver::RawPeer peer([](simserver::SimLink& link) {
    link.writeAll(std::vector<uint8_t>(300, 0x5a));
    link.drain();
  });
  auto handle = connectedHandle(peer.port());
  ReadBufferTcpIp buffer(handle, 1048576);
  buffer.readAsync(1048576);
  buffer.waitAsync();
  EXPECT_EQ(buffer.count(), 300u);
  EXPECT_EQ(buffer.cursor(), 0u);
  EXPECT_EQ(buffer.begin()[299], 0x5a);
  buffer.setCursor(10);
  buffer.waitAsync();  // nothing started since: only the stored state
  EXPECT_EQ(buffer.count(), 300u);
  EXPECT_EQ(buffer.cursor(), 0u);
}

TEST(ReadBufferTcpIp, SlowTransferIsWaitedForPastTheWarning) {
  simserver::RawPeer peer([](simserver::SimLink& link) {
    std::this_thread::sleep_for(250ms);
    link.writeAll(std::string("late"));
    link.drain();
  });
  auto handle = connectedHandle(peer.port());
  ReadBufferTcpIp buffer(handle, 64);
  buffer.readAsync(64);
  buffer.waitAsync();
  EXPECT_EQ(buffer.count(), 4u);
}

// A peer that closes, while the read is waited for or before it starts,
// is said to have closed the connection.
TEST(ReadBufferTcpIp, PeerClosingIsReportedAsTheServerClosingTheConnection) {
  for (const auto delay : {50ms, 0ms}) {
    SCOPED_TRACE(delay.count());
    simserver::RawPeer peer([delay](simserver::SimLink& link) {
      std::this_thread::sleep_for(delay);
      link.close();
    });
    auto handle = connectedHandle(peer.port());
    ReadBufferTcpIp buffer(handle, 64);
    buffer.readAsync(64);
    EXPECT_THAT(thrownBy<OXIOConnectionResetException>([&] { buffer.waitAsync(); }),
                Threw<OXIOConnectionResetException>("Connection lost. The server closed the connection."));
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_THROW(buffer.waitAsync(), OXIOConnectionResetException) << "the stored error again";
  }
}

TEST(WriteTransferTcpIp, WriteToAPeerThatStoppedReadingIsBounded) {
  simserver::RawPeer peer([](simserver::SimLink& link) { link.waitForStop(); });
  auto handle = connectedHandle(peer.port());
  const std::vector<uint8_t> block(64 << 20, 1);  // far beyond both socket buffers
  WriteTransferTcpIp write;
  write.setHandle(handle);
  write.startWrite({boost::asio::buffer(block)});
  const std::string text = thrownBy([&] { write.waitAsync(); }).what;
  EXPECT_EQ(text, "Connection lost. Write did not complete within 400 ms during waitAsync().");
  EXPECT_TRUE(write.isFinished()) << "the write ended before its block could go";
  EXPECT_FALSE(handle->socket().is_open());
}

// The error's own message, in its own category: the end of a stream and a
// missing file share the value 2.
TEST(TransferErrors, TextsSayWhatHappenedAndNameTheOperation) {
  const auto system = [](int value) {
    return boost::system::error_code(value, boost::system::system_category());
  };
  EXPECT_EQ(thrownBy([] { handleTransferError(boost::asio::error::eof, "Read"); }).what,
            "Connection lost. The server closed the connection.");
  EXPECT_EQ(thrownBy([&] { handleTransferError(system(ECONNRESET), "Read"); }).what,
            "Connection lost. Connection reset by peer during Read.");
  EXPECT_EQ(thrownBy([&] { handleTransferError(system(EPIPE), "Write"); }).what,
            "Connection lost. Broken pipe during Write.");
  EXPECT_EQ(thrownBy([&] { handleTransferError(system(ENOENT), "Read"); }).what,
            "Connection lost. No such file or directory during Read.");
  EXPECT_THROW(handleTransferError(boost::asio::error::eof, "Read"), OXIOConnectionResetException);
  EXPECT_THROW(handleTransferError(system(ECONNRESET), "Read"), OXIOConnectionResetException);
  EXPECT_THROW(handleTransferError(system(EPIPE), "Write"), OXIOInternalException);
}

}  // namespace
}  // namespace orvex
