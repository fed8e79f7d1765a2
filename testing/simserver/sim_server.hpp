#pragma once
// The simulated data server: a test peer that speaks the binary-message
// protocol as a data server does, on 127.0.0.1. Constructing a SimServer
// starts it on a thread of its own; destroying it stops every connection and
// joins every thread, so a test cannot leave it running.
//
// It can misbehave on purpose, to exercise the client's error handling.

#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_awg_sweep.hpp"
#include "simserver/sim_impedance_load.hpp"
#include "simserver/sim_mds.hpp"
#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_resonant_demods.hpp"
#include "simserver/sim_signal_streams.hpp"
#include "simserver/sim_streams.hpp"
#include "simserver/sim_trq_sweep.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex::simserver {

enum class Misbehaviour {
  none,
  refuseHello,          // answers the protocol line with an error message
  refuseHelloAndClose,  // the same, then closes at once
  stallBeforeBanner,    // accepts, then sends nothing at all
  stallAfterBanner,     // sends the banner, never answers the protocol line
  stallReplies,         // greets, then reads requests and never answers
  stopReading,          // greets, then stops reading (the client's writes back up)
  dropAfterHello,       // greets, then closes on the first request
  truncateReply,        // sends the first half of the first reply, then closes
  answerThenClose,      // sends the whole first reply, then closes at once
  badLength,            // answers the first request with a header declaring `badLength`
  injectBytes,          // answers the first request with `injectedBytes` verbatim
};

// "oxDataServer V23.02 revision 230241338, simulated data server\r\n"
std::string defaultBanner(uint64_t revision = 230241338);
// The banner of the old server generation, which serves KT2 instruments:
// errors carry their code alone, and there are no transactions or
// multi-node reads.
std::string kt2Banner(uint64_t revision = 230241338);

struct SimServerOptions {
  uint16_t port = 0;  // 0: any free port
  std::string banner = defaultBanner();
  Misbehaviour misbehaviour = Misbehaviour::none;
  uint16_t refuseCode = 0x800C;  // refuseHello, refuseHelloAndClose
  std::string refuseText;        // the same; empty: the code alone
  uint32_t badLength = 0;
  std::vector<uint8_t> injectedBytes;
  // Every reply is written in pieces of this many bytes (0: whole), with a
  // pause between pieces, so that it reaches the client over many reads.
  std::size_t writeChunk = 0;
  std::chrono::milliseconds chunkPause{0};
  // The answers to gets (status and value) go out this long after the
  // request, while streaming goes on: a reply that waits behind a stream.
  std::chrono::milliseconds getReplyDelay{0};
  // Value messages of gets carry time stamps (value types 32, 33, 38).
  bool timestampedValues = true;
  SimNodeTree tree = SimNodeTree::demo();
  // Listing a branch without the recursive flag gives its children, as a
  // data server does; off, every node below it (which the example client
  // shows).
  bool branchListing = false;
  // Samples per second of every subscribed demodulator, auxiliary-input,
  // DIO, impedance and counter node; 0 streams as fast as the client takes
  // them. Above 0 these streams run on their device's clock, which every
  // connection shares: it starts at kSimClockStart with the server and runs
  // with real time, and the samples of a stream lie on the grid of its rate
  // from that start, the same samples on every connection; a stream
  // subscribed begins at the clock's now, and a single read gives the sample
  // of now. A demodulator's "rate" node, once written, is its stream's rate.
  // At 0 each stream of a connection counts its own samples from
  // kSimClockStart, whenever it was subscribed.
  double streamRate = 1000;
  // Scope shots per second of every subscribed scope node; 0: as fast as taken.
  double scopeShotRate = 10;
  // Most samples in one streamed message.
  uint32_t streamBatch = 4096;
  // Lost samples and shifted grids of every streamed sample node.
  std::vector<StreamJump> streamJumps;
  // Streams on the device clock (by lower-case path) whose samples go out
  // this long after they are due, as one that a busy link or device holds
  // back: the others of the connection run ahead of it by that much.
  std::map<std::string, std::chrono::milliseconds> lateStreams;
  // What streamed demodulator samples hold.
  DemodSignal demodSignal = DemodSignal{};
  // Devices (lower-case serials) whose demodulators look at a resonance
  // (sim_resonant_demods) instead of demodSignal. Their filters follow the
  // samples' time stamps: with streamRate 0, set stampRate too.
  std::map<std::string, SimResonantDevice> resonantDevices;
  // With streamRate 0, the sampling rate the time stamps of streamed samples
  // follow (0: one tick apart): every streamed message then holds exactly
  // streamBatch samples on a grid of this rate.
  double stampRate = 0;
  // Shape of the streamed scope shots (sequence and time stamps advance).
  ScopeShotSpec scopeShot = ScopeShotSpec{};
  // Frames per streamed scope packet (0: a whole shot in one packet): a shot
  // longer than one event holds must come in several packets.
  uint32_t scopeFramesPerPacket = 0;
  // Records per second of every subscribed PWA, trigger and vector node (a
  // wave, a batch of trigger samples, a whole vector transfer); 0: as fast
  // as taken.
  double recordRate = 10;
  SignalStreamSpec signalShape = SignalStreamSpec{};
  // Seconds of samples, at the unit's "stream/rate", in the block of PID
  // error samples that answers each sync (sim_pid_loop).
  double pidErrorBlockSeconds = 0.02;
  // The group lock and the instruments' answers to the synchronisation
  // procedures; shared with the test, which sets up cables and faults.
  std::shared_ptr<SimMds> mds;
  // Paths (lower case) whose value a multi-node read answers with a count
  // that its bytes do not hold, as a faulty device might.
  std::set<std::string> undecodableValues;
  // Single-value reads join the write record as "get <path>", so that a
  // test sees reads and writes in one order.
  bool recordReads = false;
  // What the "elf/progress" node of an AWG core does after an image upload.
  SimElfProgress elfProgress = SimElfProgress::untouched;
  // Loads on the impedance analysers, by device name (sim_impedance_load):
  // impedance channel 0 and its voltage and current demodulators stream
  // what the load gives (SimServer::setImpedanceLoad changes them).
  std::map<std::string, SimImpedanceLoad> impedanceLoads;
  // How the AWG sweepers of the devices step by themselves (sim_awg_sweep).
  SimAwgSweepSpec awgSweep;
  // Values that reach a connection as poll data (a subscribed node's
  // changes, a get as poll data) carry the device time of the samples the
  // connection streams of that device, the time the next one will have, so
  // that a sweep can settle from the moment a written value showed.
  // Off, they carry the tree's own write counter.
  bool valuesOnDeviceClock = false;
  // TRQ lock-ins whose demodulators stream the resonance on the device
  // clock (sim_trq_sweep); their nodes come from addTrqSweepDevice. Their
  // vectors go out at recordRate, each holding the samples due since the
  // last.
  std::vector<SimTrqSweepDevice> trqSweepDevices;
  // Told, on the connection's thread, why a client was dropped during the
  // greeting: a protocol line of an API level the server does not take, or
  // none at all (a client that refused the old generation's greeting
  // itself). The text names the levels the server accepts. A data server
  // drops such a client without a word; the oxsimserver program prints it.
  std::function<void(const std::string&)> reportRefusedClient;
  // Not 0: only the first connection meets this server; every later one is
  // relayed, byte for byte, to 127.0.0.1 at this port (a test orchestrator,
  // say), so that a client that gives up on this server's greeting or hello
  // and tries another protocol at the same address finds one there.
  uint16_t relayLaterConnectionsTo = 0;
};

// The API levels whose protocol lines a server of `banner` accepts, as a
// text: "0, 1, 4, 5 or 6", or for the old generation "0 or 1".
std::string acceptedApiLevels(const std::string& banner);

class SimConnection;

class SimServer {
 public:
  explicit SimServer(SimServerOptions options = SimServerOptions{});
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  uint16_t port() const noexcept { return port_; }
  // The devices' clock now, in ticks from kSimClockStart at the server's
  // start (sim_streams.hpp).
  uint64_t deviceNow() const;
  // Stops accepting, closes every connection and joins every thread.
  void stop();
  // The sessions' threads not yet joined: those still serving and those
  // whose connection ended within the last few tens of milliseconds.
  std::size_t sessionThreads() const;

  SimNodeTree& tree() noexcept { return options_.tree; }
  const SimServerOptions& options() const noexcept { return options_; }
  std::size_t acceptedConnections() const noexcept { return accepted_.load(); }
  // The protocol line of the most recent client, without its line feed.
  std::string lastClientLine() const;
  // Total payload bytes received in requests, over all connections.
  uint64_t receivedBytes() const noexcept { return receivedBytes_.load(); }
  // Vector chunks received, transactions ended, device (dis)connections.
  uint64_t vectorChunks() const noexcept { return vectorChunks_.load(); }
  uint64_t transactionsEnded() const noexcept { return transactionsEnded_.load(); }
  std::vector<std::string> connectedDevices() const;
  // Samples and scope shots streamed, over all connections.
  uint64_t streamedSamples() const noexcept { return streamedSamples_.load(); }
  // Every write and sync that reached the server, in order of arrival:
  // "set <path> <value>" (asynchronous double), "syncset", "setint",
  // "syncsetint", "setcomplex <path> <real> <imag>", "setbytes <path> <n>",
  // "vector <path> <type> <count>" when a vector upload completes, "sync";
  // with recordReads also "get <path>".
  // Paths as the client sent them; numbers in the shortest exact form.
  std::vector<std::string> writeRecord() const;
  void clearWriteRecord();
  // Puts another load on a device's impedance analyser (none: takes it
  // away); streamed samples show it from their next message on. Starts as
  // the options' impedanceLoads.
  void setImpedanceLoad(const std::string& serial, std::optional<SimImpedanceLoad> load);
  std::map<std::string, SimImpedanceLoad> impedanceLoads() const;
  // A change that the instrument makes itself (a sequencer that stops, say):
  // the node takes the value and every connection's subscribers of it are
  // told; the write record does not list it.
  void instrumentSetInt(const std::string& path, int64_t value);

 private:
  friend class SimConnection;
  void acceptLoop();
  void joinEndedSessions();
  void setLastClientLine(const std::string& line);
  void setDeviceConnected(const std::string& serial, bool connected);
  void recordWrite(std::string entry);
  // Node writes, in order, with the connection that made them.
  void noteChange(const SimConnection* origin, const std::string& path);
  std::size_t changeCount() const;
  // The paths written since `cursor` by connections other than `reader`;
  // moves the cursor past them.
  std::vector<std::string> changesSince(std::size_t& cursor, const SimConnection* reader) const;
  // Moves `cursor` past every change noted so far.
  void skipChanges(std::size_t& cursor) const;
  // The rate written to the demodulator of the sample stream `path`, as
  // every connection streams it; 0 while none was.
  void setWrittenRate(const std::string& samplePath, double rate);
  double writtenRate(const std::string& samplePath) const;

  SimServerOptions options_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<uint64_t> receivedBytes_{0};
  std::atomic<uint64_t> vectorChunks_{0};
  std::atomic<uint64_t> transactionsEnded_{0};
  std::atomic<uint64_t> streamedSamples_{0};
  std::vector<std::string> connectedDevices_;
  mutable std::mutex mutex_;
  std::string lastClientLine_;
  // Deques, so that a long run of writes never moves what was recorded:
  // moving ten thousand entries in one write showed in the tail of the
  // round trips.
  std::deque<std::string> writeRecord_;
  std::map<std::string, SimImpedanceLoad> impedanceLoads_;
  std::deque<std::pair<const SimConnection*, std::string>> changes_;
  std::map<std::string, double> writtenRates_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // The threads of the sessions not yet joined, by their connection's
  // number, and the numbers of those whose connection has ended.
  std::map<std::size_t, std::thread> sessions_;
  std::vector<std::size_t> endedSessions_;
  std::thread acceptor_;
};

}  // namespace orvex::simserver
