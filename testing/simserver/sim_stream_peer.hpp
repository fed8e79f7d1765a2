#pragma once
// A data server that streams at the wire's limit: it greets the client,
// acknowledges its first subscription and from then on writes ready-made
// frames from a ring encoded beforehand, as fast as the socket takes them.
// Encoding costs the peer nothing while streaming, so the reading side sets
// the pace; a plain socket reading the same stream (readRawStream) gives the
// baseline a client is measured against.
//
// Before the subscription it answers a get of the server revision and
// refuses any other request with an error reply; requests after it are read
// and dropped, unanswered.

#include "simserver/sim_raw_peer.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::simserver {

// Whole frames written over and over, and what one pass of them holds.
struct StreamRing {
  std::vector<uint8_t> bytes;
  uint64_t messages = 0;
  uint64_t samples = 0;  // value count summed over the messages
};

// Node-value messages of `samplesPerMessage` demodulator samples of `path`,
// at least `minimumBytes` of them.
StreamRing demodSampleRing(const std::string& path, uint32_t samplesPerMessage, std::size_t minimumBytes);
// The same for several paths, one message of each in turn.
StreamRing demodSampleRing(const std::vector<std::string>& paths, uint32_t samplesPerMessage,
                           std::size_t minimumBytes);
// Single time-stamped doubles of `paths` nodes in turn
// ("/dev8000/sigouts/<n>/amplitudes/0" ...), at least `minimumBytes` of them.
StreamRing smallValueRing(uint32_t paths, std::size_t minimumBytes);

class StreamPeer {
 public:
  explicit StreamPeer(std::shared_ptr<const StreamRing> ring);
  uint16_t port() const noexcept { return peer_.port(); }
  const StreamRing& ring() const noexcept { return *ring_; }

 private:
  std::shared_ptr<const StreamRing> ring_;
  RawPeer peer_;
};

// What a plain socket read of a stream peer's stream took.
struct RawReadFigures {
  uint64_t bytes = 0;
  double seconds = 0;
};

// How the plain reader reads. The defaults are the best plain reader found
// on loopback (bench_io's BM_RawReadSize compares the choices in turns
// against the default): the kernel's receive autotuning left on, and 8 MiB
// per recv. Against a stream peer of 256 KiB messages, load average 10 to
// 25 on 16 cores, bytes per second of each reader over those of the 8 MiB
// one in the same turns, medians of 3 in two runs: the reader the
// benchmarks used before (SO_RCVBUF of 1 MiB, which turns autotuning off,
// and 1 MiB reads) 0.94 and 0.91, the lowest both times; 256 KiB 0.98 and
// 0.92; 512 KiB 0.74 and 1.01; 1 MiB 0.84 and 1.00; 2 MiB 0.82 and 0.93;
// 4 MiB 0.97 and 0.97; the 8 MiB reader against itself 0.95 and 1.08, the
// spread of the noise. The CPU per byte of the reading thread ranks them
// alike.
struct RawReadOptions {
  std::size_t readBytes = std::size_t{8} << 20;
  // SO_RCVBUF set before connecting when not 0 (which turns autotuning off).
  int receiveBuffer = 0;
};

// Greets the server on `port` (a stream peer or the simulated data server)
// as a client does, subscribes to `path` and reads everything that arrives
// for `duration`; bytes and seconds of that read.
RawReadFigures readRawStream(uint16_t port, const std::string& path, std::chrono::milliseconds duration,
                             const RawReadOptions& options = RawReadOptions{});

// A data server of one slow stream, for the delay a value takes to reach
// its reader: it greets like StreamPeer, then writes `samples` messages of
// one demodulator sample of `path`, one every `period`, each stamped with
// the steady clock's count in nanoseconds when it is written (the sample's
// time stamp). Requests after the subscription are left unread.
class StampPeer {
 public:
  StampPeer(std::string path, std::chrono::nanoseconds period, uint32_t samples);
  uint16_t port() const noexcept { return peer_.port(); }

 private:
  RawPeer peer_;
};

// The steady clock's count in nanoseconds, as a StampPeer stamps.
uint64_t steadyStamp();

// What a plain reader saw of a StampPeer's stream: for each sample the
// nanoseconds from its stamp to the return of the recv that brought it.
struct StampedRead {
  std::vector<double> delays;
  double cpuSeconds = 0;  // the reading thread's, from subscription to the last sample
};

// Greets the StampPeer on `port` as readRawStream does, subscribes to
// `path` and reads with poll and recv until `samples` samples came or
// `limit` passed.
StampedRead readStampedStream(uint16_t port, const std::string& path, uint32_t samples,
                              std::chrono::milliseconds limit);

}  // namespace orvex::simserver
