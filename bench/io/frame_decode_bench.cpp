// Frame decode throughput of the raw session against a plain read of the
// same byte stream: a loopback peer streams one message over and over, the
// session cuts it into messages (and hands its buffers back as they are
// consumed), and a plain socket on a second connection to an identical peer
// just reads the bytes as the best plain reader of sim_stream_peer.hpp does
// (receive autotuning on, its read size). Reported: messages/s and MB/s of
// the session, MB/s of the plain read, and decode_vs_read = session MB/s /
// plain MB/s.
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/session/io_session_raw.hpp"
#include "simserver/sim_codec.hpp"
#include "simserver/sim_raw_peer.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/address_v4.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using orvex::session_protocol::ReceiveQueue;
using orvex::session_protocol::SequenceCursor;

std::vector<uint8_t> valueMessage(std::size_t dataBytes) {
  orvex::simserver::Encoder e;
  e.u16(dataBytes <= 8 ? 32 : 38).u32(1).str("/dev8000/demods/0/sample").u64(1);
  if (dataBytes <= 8) {
    e.f64(0.25);
  } else {
    std::vector<uint8_t> bytes(dataBytes, 0x3c);
    e.u32(static_cast<uint32_t>(bytes.size())).raw(bytes.data(), bytes.size());
  }
  return orvex::simserver::encodeFrame(15, 0, e.bytes());
}

// Streams `message` back to back until the benchmark ends.
orvex::simserver::RawPeer::Script streamer(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> blob;
  while (blob.size() < (4u << 20)) blob.insert(blob.end(), message.begin(), message.end());
  return [blob](orvex::simserver::SimLink& link) {
    while (link.writeAll(blob)) {
    }
  };
}

void BM_FrameDecodeVsRead(benchmark::State& state) {
  const auto message = valueMessage(static_cast<std::size_t>(state.range(0)));
  const std::size_t perIteration = state.range(0) <= 8 ? 20000 : 16;
  const std::size_t bytesPerIteration = perIteration * message.size();

  orvex::simserver::RawPeer sessionPeer(streamer(message));
  orvex::simserver::RawPeer plainPeer(streamer(message));
  orvex::IoSessionRaw session({boost::asio::ip::address_v4::loopback(), sessionPeer.port()});
  const orvex::simserver::RawReadOptions best;
  const int plain = orvex::simserver::connectLoopback(plainPeer.port(), best.receiveBuffer);
  if (plain < 0) {
    state.SkipWithError("plain connection failed");
    return;
  }
  std::vector<uint8_t> readBuffer(best.readBytes);
  ReceiveQueue queue;
  SequenceCursor cursor;

  double sessionSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t got = 0;
    while (got < perIteration) {
      session.receive(queue);
      cursor.sync(queue);
      while (cursor.hasMore(queue.size()) && got < perIteration) {
        auto& m = queue[cursor.position()];
        benchmark::DoNotOptimize(m.data());
        m.markConsumed();
        cursor.advance();
        ++got;
      }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    sessionSeconds += elapsed;
    state.SetIterationTime(elapsed);

    start = Clock::now();
    std::size_t bytes = 0;
    while (bytes < bytesPerIteration) {
      const ssize_t n =
          ::recv(plain, readBuffer.data(), std::min(readBuffer.size(), bytesPerIteration - bytes), 0);
      if (n <= 0) break;
      bytes += static_cast<std::size_t>(n);
    }
    plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  ::close(plain);

  const double totalBytes = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(perIteration * state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(totalBytes));
  state.counters["read_MBps"] = totalBytes / plainSeconds / 1e6;
  state.counters["decode_MBps"] = totalBytes / sessionSeconds / 1e6;
  state.counters["decode_vs_read"] = plainSeconds / sessionSeconds;
}

BENCHMARK(BM_FrameDecodeVsRead)->Arg(8)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
