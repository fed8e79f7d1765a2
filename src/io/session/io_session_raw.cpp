/*
 * Joins the transport, the frame parser and the buffer release into one session. receive() first
 * hands back the buffers of consumed messages, then lets transport_ read and engine_ parse into
 * the queue, and last records the new messages in releasing_, on which the release of the next
 * call depends. Outgoing payloads are built in outgoing_ through outgoingPayload(), queued by
 * sendMessage() and written by flush(). The waits and the peer check go straight to transport_.
 */
#include "io/session/io_session_raw.hpp"

#include "io/session/server_hello.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

namespace orvex {

using logging::Severity;
namespace asio = boost::asio;

namespace {
constexpr uint16_t kFirstTemporaryId = 32768;
constexpr int kSocketBufferSize = 1048576;
constexpr const char* kVerifyText =
    " Verify that:\n - Server is running;\n - Destination host is reachable;\n"
    " - Ports are open in firewalls;\n - Server OPEN mode is ON.";
}  // namespace

IoSessionRaw::IoSessionRaw(const asio::ip::tcp::endpoint& endpoint, const IoSessionOptions& options)
    : transport_(options.timeouts, options.maxMessageLength),
      engine_(kFirstTemporaryId, options.maxMessageLength) {
  // A throw from this body skips the session's own destructor, but the members built before it,
  // transport_ among them, are still destroyed.
  try {
    OX_LOG(Severity::status) << "Opening session: " << endpoint.address();
    transport_.connect(endpoint);
    auto& socket = transport_.handle().socket();
    // Both buffers are fixed at 1 MiB, which the session's reads and
    // gathered writes are sized for. A fixed receive buffer turns the
    // kernel's receive autotuning off; on loopback that costs some 5 % more
    // CPU per byte of a demodulator stream (bench_api_c) against a reader
    // that leaves it on.
    socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferSize));
    socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferSize));
    asio::socket_base::send_buffer_size sendSize;
    asio::socket_base::receive_buffer_size receiveSize;
    asio::ip::tcp::no_delay noDelay;
    // The options are read back because the kernel may round, double or cap a requested buffer
    // size; the log shows what it reports.
    socket.get_option(sendSize);
    socket.get_option(receiveSize);
    socket.get_option(noDelay);
    OX_LOG(Severity::debug) << "Send buffer size (SOL_SOCKET/SO_SNDBUF): " << sendSize.value();
    OX_LOG(Severity::debug) << "Receive buffer size (SOL_SOCKET/SO_RCVBUF): " << receiveSize.value();
    OX_LOG(Severity::debug) << "No delay (IPPROTO_TCP/TCP_NODELAY): " << (noDelay.value() ? 1 : 0);
  } catch (const boost::system::system_error& e) {
    OX_LOG(Severity::error) << "System error " << e.code().category().name() << ':' << e.code().value()
                            << " (" << e.code().message() << ") encountered during connection."
                            << kVerifyText;
    OX_THROW(OXSocketException(e.code().message()));
  } catch (const OXSocketException&) {
    // Refused, unreachable or timed out: the text says which, keep it.
    OX_LOG(Severity::error) << "An error encountered during connection." << kVerifyText;
    throw;
  } catch (const boost::exception&) {
    // boost::exception has no what(), so the exception thrown from here goes out without a text.
    OX_LOG(Severity::error) << "An error encountered during connection." << kVerifyText;
    OX_THROW(OXSocketException());
  }
}

IoSessionRaw::~IoSessionRaw() = default;

bool IoSessionRaw::sendHello() {
  const bool v4 = binmsg::sendHelloMsg(*this);
  helloResult_ = v4 ? 1 : 0;
  return v4;
}

void IoSessionRaw::receive(session_protocol::ReceiveQueue& queue) {
  // After a framing error the stream cannot be resynchronised.
  if (engine_.isBroken()) OX_THROW(OXIOInternalException(engine_.failure()));
  releasing_.releaseBuffers(queue, [this](uint16_t id) {
    // An id belongs either to a read buffer of transport_ or to a temporary buffer of engine_;
    // ownership decides which of them takes it back.
    if (transport_.ownsBuffer(id)) {
      transport_.handBack(id);
    } else {
      engine_.releaseTemporaryBuffer(id);
    }
  });
  try {
    transport_.readAvailable(engine_, queue);
  } catch (...) {
    // Messages completed before the failure are already in the queue. They need their runs as
    // well, since releaseBuffers() looks at recorded runs only.
    releasing_.noteAppended(queue);
    // Only a broken engine closes the transport here; other read failures are just passed on.
    if (engine_.isBroken()) transport_.close();
    throw;
  }
  releasing_.noteAppended(queue);
}

void IoSessionRaw::waitForInput(std::chrono::milliseconds limit) { transport_.waitReadable(limit); }

void IoSessionRaw::checkPeerOpen() { transport_.checkPeerOpen(); }

void IoSessionRaw::waitForStream(std::chrono::milliseconds limit) { transport_.waitForStream(limit); }

std::string IoSessionRaw::readLine() { return transport_.readLine(); }

// The payload has to be in outgoing_ before this call; a message without one needs it empty.
void IoSessionRaw::sendMessage(uint16_t type, uint16_t tag) { transport_.queueMessage(type, tag, outgoing_); }

void IoSessionRaw::writeRaw(const uint8_t* data, std::size_t size) { transport_.queueRaw(data, size); }

void IoSessionRaw::flush() { transport_.flush(); }

// False until sendHello() has succeeded with a v4 client, as helloResult_ starts at 0 and a hello
// that throws leaves it unchanged.
bool IoSessionRaw::helloV4Enabled() const { return (helloResult_ & 0xFF) != 0; }

uint64_t IoSessionRaw::auxiliaryValue() const { return auxiliary_; }

std::vector<uint8_t>& IoSessionRaw::outgoingPayload() { return outgoing_; }

bool IoSessionRaw::isCongested() { return transport_.isCongested(); }

}  // namespace orvex
